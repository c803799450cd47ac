#pragma once
// A scripted HTTP server on a loopback port for the client and tunnel tests: every connection
// gets its own thread, the request head and a Content-Length body are read, and the test's
// handler writes whatever raw answer it wants (or none). All threads are joined by the
// destructor; a handler that waits should wait on Stopping().
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"

namespace lorq::test {

struct THttpRequestSeen {
  std::string Method;
  std::string Target;
  std::map<std::string, std::string> Headers; // names in lower case
  std::string Body;
  std::string Head; // the raw head, up to its empty line

  std::string Header(const std::string& Name) const {
    auto it = Headers.find(Name);
    return it == Headers.end() ? std::string() : it->second;
  }
  // The value of a query parameter of the target, empty when absent.
  std::string Param(const std::string& Name) const {
    size_t q = Target.find('?');
    if (q == std::string::npos) return std::string();
    std::string query = "&" + Target.substr(q + 1);
    size_t at = query.find("&" + Name + "=");
    if (at == std::string::npos) return std::string();
    size_t start = at + Name.size() + 2;
    return query.substr(start, query.find('&', start) - start);
  }
};

class THttpTestServer {
public:
  using THandler = std::function<void(const THttpRequestSeen& Request, TPeer& Peer)>;

  explicit THttpTestServer(THandler Handler) : FHandler(std::move(Handler)) {
    FAcceptor = std::thread([this] { AcceptLoop(); });
  }
  THttpTestServer(const THttpTestServer&) = delete;
  THttpTestServer& operator=(const THttpTestServer&) = delete;
  ~THttpTestServer() { Stop(); }

  void Stop() {
    FStopping = true;
    if (FAcceptor.joinable()) FAcceptor.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> g(FLock);
      workers.swap(FWorkers);
    }
    for (auto& w : workers)
      w.join();
  }

  int Port() const { return FListener.Port(); }
  std::string Url(const std::string& Path = "/x.php") const {
    return "http://127.0.0.1:" + std::to_string(Port()) + Path;
  }
  bool Stopping() const { return FStopping; }
  int Connections() const { return FConnections; }

  std::vector<THttpRequestSeen> Requests() const {
    std::lock_guard<std::mutex> g(FLock);
    return FRequests;
  }
  size_t RequestCount() const {
    std::lock_guard<std::mutex> g(FLock);
    return FRequests.size();
  }
  // How many requests carried a=<Command> in their query.
  size_t CountMatching(const std::function<bool(const THttpRequestSeen&)>& Pred) const {
    std::lock_guard<std::mutex> g(FLock);
    return std::count_if(FRequests.begin(), FRequests.end(), Pred);
  }

  size_t CountCommand(const std::string& Command) const {
    std::lock_guard<std::mutex> g(FLock);
    return std::count_if(FRequests.begin(), FRequests.end(),
                         [&](const THttpRequestSeen& r) { return r.Param("a") == Command; });
  }

  // Waits (bounded) until the test ends or Ms pass; for handlers that hold a request.
  void Hold(int Ms = 10000) const {
    WaitUntil([this] { return FStopping.load(); }, Ms);
  }

  // A complete answer with a Content-Length body.
  static std::string Answer(const std::string& Body, const std::string& Status = "200 OK") {
    return "HTTP/1.1 " + Status + "\r\nContent-Length: " + std::to_string(Body.size()) +
           "\r\nConnection: close\r\n\r\n" + Body;
  }

private:
  void AcceptLoop() {
    while (!FStopping) {
      TPeer peer = FListener.Accept(50);
      if (!peer.Valid()) continue;
      ++FConnections;
      auto shared = std::make_shared<TPeer>(std::move(peer));
      std::lock_guard<std::mutex> g(FLock);
      FWorkers.emplace_back([this, shared] { Serve(*shared); });
    }
  }

  void Serve(TPeer& Peer) {
    THttpRequestSeen request;
    std::string data;
    size_t headEnd;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      if (data.size() > 0x10000 || std::chrono::steady_clock::now() > deadline || FStopping) return;
      std::string more = Peer.Receive(1, 100);
      data += more;
      // Take whatever else has come with it.
      pollfd p{Peer.Sd(), POLLIN, 0};
      while (!more.empty() && ::poll(&p, 1, 0) > 0) {
        char buf[4096];
        ssize_t n = ::recv(Peer.Sd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
      }
    }
    request.Head = data.substr(0, headEnd);
    std::string rest = data.substr(headEnd + 4);
    size_t lineEnd = request.Head.find("\r\n");
    std::string line = request.Head.substr(0, lineEnd);
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    request.Method = line.substr(0, sp1);
    request.Target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = lineEnd;
    while (pos != std::string::npos && pos + 2 < request.Head.size()) {
      size_t next = request.Head.find("\r\n", pos + 2);
      std::string h = request.Head.substr(pos + 2, next == std::string::npos ? std::string::npos
                                                                             : next - pos - 2);
      size_t colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = h.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        size_t v = h.find_first_not_of(' ', colon + 1);
        request.Headers[name] = v == std::string::npos ? std::string() : h.substr(v);
      }
      pos = next;
    }
    size_t length = 0;
    if (!request.Header("content-length").empty())
      length = std::stoul(request.Header("content-length"));
    if (rest.size() < length) rest += Peer.Receive(length - rest.size(), 10000);
    request.Body = rest;
    {
      std::lock_guard<std::mutex> g(FLock);
      FRequests.push_back(request);
    }
    FHandler(request, Peer);
  }

  THandler FHandler;
  TListener FListener;
  std::atomic<bool> FStopping{false};
  std::atomic<int> FConnections{0};
  std::thread FAcceptor;
  mutable std::mutex FLock;
  std::vector<std::thread> FWorkers;
  std::vector<THttpRequestSeen> FRequests;
};

} // namespace lorq::test
