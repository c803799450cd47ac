// curl's SOCKS4, SOCKS5 and SOCKS5-with-host-name clients through a small SOCKS relay built from
// the listening thread, the stream's SOCKS server side and a plain relay loop, reaching a
// loopback HTTP responder.
#include <gtest/gtest.h>

#include <mutex>

#include "InteropPeers.h"
#include "common/vio/TcpStream.h"
#include "rtl/Strings.h"
#include "security/VyTcpSocket.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// Accepts SOCKS clients on the listening thread; each connection is served on a thread of its
// own: read the request, connect to the target, answer, then relay both ways until both ends
// have finished.
class TSocksRelay {
public:
  TSocksRelay() {
    TVyListenHandlers h;
    h.OnAccept = [this](TVyListenThread*, std::unique_ptr<TRastov> Vio) {
      std::lock_guard<std::mutex> g(FLock);
      FWorkers.emplace_back([this, vio = std::move(Vio)] { Serve(*vio); });
    };
    h.OnError = [this](TVyListenThread*, const Exception& E) { Note(E.what()); };
    FThread =
        std::make_unique<TVyListenThread>(h, u"127.0.0.1", 0, TIPVersion::ivIPv4, 0, true, 16, 0);
    FPort = FThread->Listener()->GetLocalPort();
    FThread->Start();
  }
  ~TSocksRelay() {
    FStop = true;
    FThread.reset(); // no new workers from here on
    for (auto& w : FWorkers)
      w.join();
  }
  TSocksRelay(const TSocksRelay&) = delete;
  TSocksRelay& operator=(const TSocksRelay&) = delete;

  int Port() const { return FPort; }
  // The targets asked for, as "host:port", and anything that failed.
  std::string Targets() {
    std::lock_guard<std::mutex> g(FLock);
    return FTargets;
  }
  std::string Errors() {
    std::lock_guard<std::mutex> g(FLock);
    return FErrors;
  }

private:
  void Note(const std::string& Error) {
    std::lock_guard<std::mutex> g(FLock);
    FErrors += Error + "\n";
  }

  void Serve(TRastov& Client) {
    try {
      Client.SetReceiveTimeout(5);
      String host;
      int32_t port = 0;
      Client.ReadSocksRequest(host, port);
      {
        std::lock_guard<std::mutex> g(FLock);
        FTargets += StringToUtf8(host) + ":" + std::to_string(port) + " ";
      }
      TRastov target(nullptr, u"", host, port, TIPVersion::ivIPv4);
      target.Connect();
      Client.WriteSocksResponse(target.GetLocalIP(), target.GetLocalPort());
      Relay(Client, target);
    } catch (const Exception& e) {
      Note(e.what());
    }
  }

  // One thread per connection, so that each stream is read and written by one thread only.
  void Relay(TRastov& A, TRastov& B) {
    TRastov* side[2] = {&A, &B};
    bool ended[2] = {false, false};
    std::vector<uint8_t> buf(65536);
    while (!(ended[0] && ended[1]) && !FStop) {
      pollfd fds[2] = {{ended[0] ? -1 : A.GetSocket(), POLLIN, 0},
                       {ended[1] ? -1 : B.GetSocket(), POLLIN, 0}};
      if (::poll(fds, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (ended[i] || !fds[i].revents) continue;
        TRastov& from = *side[i];
        TRastov& to = *side[1 - i];
        int32_t n = from.ReadNoWait(buf.data(), 0, static_cast<int32_t>(buf.size()));
        if (n > 0 && to.Write(buf.data(), 0, n) == n) continue;
        ended[i] = true;
        to.ShutDown(SHUT_WR);
      }
    }
  }

  std::unique_ptr<TVyListenThread> FThread;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::vector<std::thread> FWorkers;
  std::string FTargets;
  std::string FErrors;
};

// Answers every GET with a body that names the path, followed by a long pattern of letters.
class THttpResponder {
public:
  THttpResponder() {
    FThread = std::thread([this] {
      while (!FStop) {
        TPeer peer = FListener.Accept(100);
        if (!peer.Valid()) continue;
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
          std::string more = peer.Receive(1, 2000);
          if (more.empty()) break;
          request += more;
        }
        size_t a = request.find(' '), b = request.find(' ', a + 1);
        std::string path = a == std::string::npos || b == std::string::npos
                               ? "?"
                               : request.substr(a + 1, b - a - 1);
        std::string body = Body(path);
        peer.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      }
    });
  }
  ~THttpResponder() {
    FStop = true;
    FThread.join();
  }
  int Port() const { return FListener.Port(); }

  static std::string Body(const std::string& Path) {
    std::string body = "path=" + Path + "\n";
    for (uint8_t b : PatternBytes(1 << 20, 0xC0FFEE))
      body += static_cast<char>('a' + b % 26);
    return body;
  }

private:
  TListener FListener;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

} // namespace

TEST(SocksServerInterop, CurlReachesAnHttpServerThroughTheRelay) {
  std::string curl = FindProgram("curl");
  ASSERT_FALSE(curl.empty()) << "curl is not installed (scripts/setup installs it)";
  THttpResponder http;
  TSocksRelay relay;
  const std::string hp = std::to_string(http.Port());
  struct Case {
    const char* option;
    std::string url;
    std::string target; // as the relay read it
  } cases[] = {
      {"--socks4", "http://127.0.0.1:" + hp + "/four", "127.0.0.1:" + hp},
      {"--socks5", "http://127.0.0.1:" + hp + "/five", "127.0.0.1:" + hp},
      // curl sends the name; the relay looks it up.
      {"--socks5-hostname", "http://localhost:" + hp + "/name", "localhost:" + hp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    std::string before = relay.Targets();
    TRunResult r = RunProgram({curl, "-q", "-sS", "--max-time", "10", c.option,
                               "127.0.0.1:" + std::to_string(relay.Port()), c.url},
                              {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(r.ExitCode, 0) << r.Errors;
    std::string path = c.url.substr(c.url.rfind('/'));
    EXPECT_TRUE(r.Output == THttpResponder::Body(path))
        << "body of " << r.Output.size() << " bytes differs";
    EXPECT_EQ(relay.Targets().substr(before.size()), c.target + " ");
  }
  EXPECT_EQ(relay.Errors(), "");
}
