#pragma once
// Loopback sockets for the tests of the SQL Server layer: a socket bound to 127.0.0.1 on a port
// the system picks, and a UDP peer that answers requests from a script.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace lorq::test {

// A socket of Type bound to 127.0.0.1; Port receives the port it got.
inline int BindLoopback(int Type, int& Port) {
  int s = ::socket(AF_INET, Type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  Port = ntohs(a.sin_port);
  return s;
}

// Answers the n-th one-byte request 0x03 with the n-th reply (the last one repeats) and counts
// the requests.
class TScriptedUdpPeer {
public:
  explicit TScriptedUdpPeer(std::vector<std::string> Replies) : FReplies(std::move(Replies)) {
    FSocket = BindLoopback(SOCK_DGRAM, FPort);
    timeval tv{0, 50000};
    ::setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    FThread = std::thread([this] {
      while (!FStop) {
        char buf[64];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t r =
            ::recvfrom(FSocket, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (r != 1 || buf[0] != 0x03) continue;
        const size_t i = std::min(FRequests.fetch_add(1), FReplies.size() - 1);
        ::sendto(FSocket, FReplies[i].data(), FReplies[i].size(), 0,
                 reinterpret_cast<sockaddr*>(&from), fl);
      }
    });
  }
  ~TScriptedUdpPeer() {
    FStop = true;
    FThread.join();
    ::close(FSocket);
  }
  TScriptedUdpPeer(const TScriptedUdpPeer&) = delete;
  TScriptedUdpPeer& operator=(const TScriptedUdpPeer&) = delete;
  int Port() const { return FPort; }
  size_t Requests() const { return FRequests; }

private:
  std::vector<std::string> FReplies;
  int FSocket = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<size_t> FRequests{0};
  std::thread FThread;
};

} // namespace lorq::test
