/*
 * Exchanges datagrams with one peer over a connected UDP socket. Connect resolves the host and
 * leaves the descriptor in FSocket, where -1 means closed; sending, waiting and receiving test for
 * that before they touch the socket. Receive lets WaitForData wait for the receive time-out and
 * then reads, and ReadNoWait is the same call without the flag. A failed send is recorded and
 * answered with 0, while a hard receive error is recorded and thrown.
 */
#include "sqlserver/platform/NorwicUdp.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

TNorwicUdp::TNorwicUdp(String Host, int32_t Port, TIPVersion IPVersion)
    : FHost(std::move(Host)), FPort(Port), FIPVersion(IPVersion) {}

TNorwicUdp::~TNorwicUdp() {
  Close();
}

void TNorwicUdp::InternalClose() {
  // Resetting FSocket makes a second call harmless: the descriptor number may by then belong to
  // another file.
  if (FSocket >= 0) ::close(FSocket);
  FSocket = -1;
}

void TNorwicUdp::Connect() {
  TryConnect();
  // The old socket goes first, so a failure further down leaves FSocket at -1, which the test
  // after the loop relies on.
  InternalClose();
  if (FPort <= 0 || FPort > 65535)
    throw SocketException(Format(u"Invalid port %d", FPort), EINVAL, 0);
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_family = FIPVersion == TIPVersion::ivIPv4   ? AF_INET
                    : FIPVersion == TIPVersion::ivIPv6 ? AF_INET6
                                                       : AF_UNSPEC;
  addrinfo* list = nullptr;
  const std::string host = StringToUtf8(FHost), port = std::to_string(FPort);
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0)
    throw SocketException(
        Format(u"Cannot resolve host '%s': %s", FHost, Utf8ToString(::gai_strerror(rc))), rc, 0);
  int lastErrno = 0;
  // Addresses are tried in the resolver's order and the first that connects wins. lastErrno keeps
  // the latest failure for the message if none does.
  for (addrinfo* a = list; a; a = a->ai_next) {
    int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      lastErrno = errno;
      continue;
    }
    // Bound to the peer: datagrams from anyone else are not taken for its answer.
    if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) {
      FSocket = s;
      break;
    }
    lastErrno = errno;
    ::close(s);
  }
  ::freeaddrinfo(list);
  if (FSocket < 0)
    throw SocketException(
        Format(u"Cannot open a UDP socket to '%s': %s", FHost, SysErrorMessage(lastErrno)),
        lastErrno, 0);
}

int32_t TNorwicUdp::WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (FSocket < 0 || Count < 0) return 0;
  ssize_t n;
  // A signal before anything was sent is not a failure, so the send is repeated.
  do
    n = ::send(FSocket, Buffer + Offset, static_cast<size_t>(Count), MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetTransferError(SysErrorMessage(errno), errno);
    return 0;
  }
  return static_cast<int32_t>(n);
}

bool TNorwicUdp::WaitForData(int32_t MillisecondsTimeout) {
  if (FSocket < 0) return false;
  pollfd p{FSocket, POLLIN, 0};
  // A signal ends the poll early: wait only for what is left of the time-out, not all of it.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(std::max(MillisecondsTimeout, 0));
  int rc;
  for (int wait = MillisecondsTimeout < 0 ? -1 : MillisecondsTimeout;;) {
    rc = ::poll(&p, 1, wait);
    if (rc >= 0 || errno != EINTR) break;
    if (MillisecondsTimeout >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // With a time-out of 1000 ms and a signal after 300 ms, the next poll waits about 700 ms.
      // Once the deadline has passed the wait is 0, which still checks the socket once.
      wait = static_cast<int>(std::max<int64_t>(left.count(), 0));
    }
  }
  // poll also reports error conditions as events, so true can mean that the following recv will
  // fail rather than deliver data.
  return rc > 0;
}

int32_t TNorwicUdp::Receive(uint8_t* Buffer, int32_t Offset, int32_t Count, bool& Received) {
  Received = false;
  if (FSocket < 0) throw SocketException(u"Socket is not connected");
  // Zero or less means waiting without limit. The product is taken in 64 bits and capped: 3000000
  // seconds would be 3000000000 ms, too many for int32_t, and become 2147483647.
  const int64_t wait = FReceiveTimeout <= 0 ? -1 : int64_t(FReceiveTimeout) * 1000;
  if (!WaitForData(static_cast<int32_t>(wait > 2147483647 ? 2147483647 : wait))) return 0;
  ssize_t n;
  // A datagram longer than Count is cut to fit and its remainder is lost, so the buffer has to
  // hold the largest answer expected.
  do
    n = ::recv(FSocket, Buffer + Offset, static_cast<size_t>(Count < 0 ? 0 : Count), 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == ECONNREFUSED || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    // Saved at once, since the calls below may change errno before it is used again.
    const int e = errno;
    SetTransferError(SysErrorMessage(e), e);
    throw SocketException(SysErrorMessage(e), e, 0);
  }
  Received = true;
  return static_cast<int32_t>(n);
}

int32_t TNorwicUdp::ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  bool received;
  // The flag is dropped, so a caller here cannot tell an empty datagram from a time-out.
  return Receive(Buffer, Offset, Count, received);
}

} // namespace lorq
