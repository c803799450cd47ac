#pragma once
// A scripted loopback peer for handshake tests: a list of steps that check the bytes received
// and send scripted replies, run on a thread of its own against one connection.
#include <netinet/tcp.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "common/vio/VioStream.h"

namespace lorq::test {

// The text of the SocketException that f raises, or "(nothing raised)".
template <class F> String RaisedText(F f) {
  try {
    f();
  } catch (const SocketException& e) {
    return e.Message();
  }
  return u"(nothing raised)";
}

// Bytes from a list of values (SOCKS messages are easier to read that way).
inline std::string B(std::initializer_list<int> Values) {
  std::string s;
  for (int v : Values)
    s.push_back(static_cast<char>(v));
  return s;
}

inline std::string Hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct TStep {
  enum class Kind { Expect, Send, ExpectEnd } What;
  std::string Bytes;
  int DelayMs = 0; // before a send: lets the earlier bytes go out as a segment of their own
};

inline TStep Expect(std::string Bytes) {
  return {TStep::Kind::Expect, std::move(Bytes), 0};
}
inline TStep Send(std::string Bytes, int DelayMs = 0) {
  return {TStep::Kind::Send, std::move(Bytes), DelayMs};
}
// The other side closes without sending anything more.
inline TStep ExpectEnd() {
  return {TStep::Kind::ExpectEnd, {}, 0};
}
// Sends Bytes one at a time, each as a segment of its own.
inline std::vector<TStep> SendBytewise(const std::string& Bytes) {
  std::vector<TStep> steps;
  for (char c : Bytes)
    steps.push_back(Send(std::string(1, c), 2));
  return steps;
}

// Runs a script over one connection and describes every step that went wrong.
inline std::string RunScript(const TPeer& Peer, const std::vector<TStep>& Steps) {
  int one = 1;
  ::setsockopt(Peer.Sd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string failures;
  for (size_t i = 0; i < Steps.size(); ++i) {
    const TStep& step = Steps[i];
    std::string where = "step " + std::to_string(i) + ": ";
    switch (step.What) {
    case TStep::Kind::Expect: {
      std::string got = Peer.Receive(step.Bytes.size());
      if (got != step.Bytes) {
        failures += where + "expected [" + Hex(step.Bytes) + "] got [" + Hex(got) + "]\n";
        return failures;
      }
      break;
    }
    case TStep::Kind::Send:
      if (step.DelayMs > 0) ::usleep(static_cast<useconds_t>(step.DelayMs) * 1000);
      Peer.Send(step.Bytes);
      break;
    case TStep::Kind::ExpectEnd: {
      std::string got = Peer.Receive(1);
      if (!got.empty()) failures += where + "expected the end, got [" + Hex(got) + "]\n";
      break;
    }
    }
  }
  return failures;
}

// Accepts one connection on its own listener and runs the script on it.
class TScriptedServer {
public:
  explicit TScriptedServer(std::vector<TStep> Steps, int Family = AF_INET)
      : FListener(Family), FSteps(std::move(Steps)) {
    FThread = std::thread([this] {
      TPeer peer = FListener.Accept(3000);
      if (!peer.Valid()) {
        FFailures = "no connection\n";
        return;
      }
      FFailures = RunScript(peer, FSteps);
    });
  }
  ~TScriptedServer() { Join(); }
  TScriptedServer(const TScriptedServer&) = delete;
  TScriptedServer& operator=(const TScriptedServer&) = delete;

  int Port() const { return FListener.Port(); }
  // Waits for the script to end; the failures it found (empty when it ran as written).
  const std::string& Join() {
    if (FThread.joinable()) FThread.join();
    return FFailures;
  }

private:
  TListener FListener;
  std::vector<TStep> FSteps;
  std::string FFailures;
  std::thread FThread;
};

// A connection to Port on the loopback address of the family; invalid when refused.
inline TPeer ConnectLoopback(int Port, int Family = AF_INET) {
  TPeer peer(::socket(Family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage a{};
  socklen_t len;
  if (Family == AF_INET6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_loopback;
    a6->sin6_port = htons(static_cast<uint16_t>(Port));
    len = sizeof *a6;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a4->sin_port = htons(static_cast<uint16_t>(Port));
    len = sizeof *a4;
  }
  if (::connect(peer.Sd(), reinterpret_cast<sockaddr*>(&a), len) != 0) peer.Close();
  return peer;
}

// Connects to Port on the loopback address and runs the script on the connection.
class TScriptedClient {
public:
  TScriptedClient(int Port, std::vector<TStep> Steps, int Family = AF_INET)
      : FSteps(std::move(Steps)) {
    FThread = std::thread([this, Port, Family] {
      TPeer peer = ConnectLoopback(Port, Family);
      if (!peer.Valid()) {
        FFailures = "cannot connect\n";
        return;
      }
      FFailures = RunScript(peer, FSteps);
    });
  }
  ~TScriptedClient() { Join(); }
  TScriptedClient(const TScriptedClient&) = delete;
  TScriptedClient& operator=(const TScriptedClient&) = delete;

  const std::string& Join() {
    if (FThread.joinable()) FThread.join();
    return FFailures;
  }

private:
  std::vector<TStep> FSteps;
  std::string FFailures;
  std::thread FThread;
};

} // namespace lorq::test
