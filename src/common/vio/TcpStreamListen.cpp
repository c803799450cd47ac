// The listening side of TRastov (bind, listen, accept, socket options, addresses in text form)
// and its SOCKS4/SOCKS5 server side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/vio/TcpStream.h"
#include "rtl/Encoding.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

constexpr int32_t SocksRequestBufferSize = 1024;
// The linger time set on a listening socket, in seconds.
constexpr int ListenLingerSeconds = 5;

String IPv4Text(const void* Address) {
  char text[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, Address, text, sizeof text);
  return Utf8ToString(text);
}

// Eight groups of four digits, zero groups not shortened.
String IPv6Text(const uint8_t* Address) {
  String text;
  for (int i = 0; i < 8; ++i) {
    if (i > 0) text += u':';
    text += IntToHex(static_cast<unsigned>(Address[2 * i] << 8 | Address[2 * i + 1]), 4);
  }
  return text;
}

int32_t BigEndian16(const uint8_t* p) {
  return p[0] << 8 | p[1];
}

} // namespace

// ---- Binding, listening, accepting ----------------------------------------------------------

bool TRastov::TryBind() {
  if (GetSocket() != -1) throw SocketException(SSocketError);
  if (FBindAddress.empty()) FBindAddress = FIPVersion == TIPVersion::ivIPv4 ? u"0.0.0.0" : u"::";
  FConnectMode = TQxConnectMode::cmBind;
  bool result;
  try {
    result = TryConnect();
  } catch (...) {
    FConnectMode = TQxConnectMode::cmConnect;
    throw;
  }
  FConnectMode = TQxConnectMode::cmConnect;
  return result;
}

void TRastov::Bind() {
  if (TryBind()) return;
  if (FLastError.empty()) throw SocketException(SUnknownSocketError);
  throw SocketException(FLastError, FLastErrorCode, 0);
}

void TRastov::Listen(int32_t Backlog) {
  TSocketRef s = UseSocket();
  if (!s) throw SocketException(SSocketNotConnected);
  try {
    linger l{1, ListenLingerSeconds};
    lorq::setsockopt(s->Sd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    if (::listen(s->Sd(), Backlog) != 0) {
      int code = GetSocketError();
      FLastErrorCode = code;
      FLastError = Format(SErrorOnListening, SysErrorMessage(code), code, code);
      throw SocketException(FLastError, FLastErrorCode, 0);
    }
  } catch (...) {
    s.reset(); // so that the descriptor is closed, not only shut down
    CloseSocket();
    throw;
  }
}

void TRastov::Accept(int& NewSd, PSockAddr& From) {
  TSocketRef s = UseSocket();
  if (!s) throw SocketException(SSocketNotConnected);
  socklen_t size = static_cast<socklen_t>(GetSockAddrSize(GetRemoteSockAddr()));
  auto from = std::make_unique<sockaddr_storage>();
  int sd;
  do {
    sd = ::accept4(s->Sd(), reinterpret_cast<sockaddr*>(from.get()), &size, SOCK_CLOEXEC);
  } while (sd < 0 && errno == EINTR);
  if (sd < 0) {
    int code = GetSocketError();
    FLastErrorCode = code;
    FLastError = Format(SErrorOnAccepting, SysErrorMessage(code), code, code);
    throw SocketException(FLastError, FLastErrorCode, 0);
  }
  NewSd = sd;
  From = std::move(from);
}

std::unique_ptr<TRastov> TRastov::CreateNew(int NewSd, PSockAddr From) {
  std::unique_ptr<TRastov> vio;
  try {
    vio = std::make_unique<TRastov>();
  } catch (...) {
    SocketClose(NewSd);
    throw;
  }
  // Reads go through the read-ahead buffer, as on a stream that connected.
  vio->TNorwic::TryConnect();
  vio->SetSocket(NewSd);
  vio->FIPVersion = FIPVersion;
  vio->SetRemoteSockAddr(std::move(From));
  SocketFastsend(NewSd);
  vio->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, GetSocketOption(SOL_SOCKET, SO_KEEPALIVE));
  return vio;
}

void TRastov::ShutDown(int How) {
  if (TSocketRef s = UseSocket()) SocketShutdown(s->Sd(), How);
}

// ---- Socket options -------------------------------------------------------------------------

int32_t TRastov::GetSocketOption(int32_t OptionLevel, int32_t OptionName) {
  TSocketRef s = UseSocket();
  if (!s) throw SocketException(SSocketNotConnected);
  int32_t value = 0;
  socklen_t len = sizeof value;
  if (lorq::getsockopt(s->Sd(), OptionLevel, OptionName, &value, &len) != 0) {
    int code = GetSocketError();
    FLastErrorCode = code;
    FLastError = Format(SErrorOnRetrievingOptions, SysErrorMessage(code), code, code);
    throw SocketException(FLastError, FLastErrorCode, 0);
  }
  return value;
}

void TRastov::SetSocketOption(int32_t OptionLevel, int32_t OptionName, int32_t OptionValue) {
  TSocketRef s = UseSocket();
  if (!s) throw SocketException(SSocketNotConnected);
  lorq::setsockopt(s->Sd(), OptionLevel, OptionName, &OptionValue, sizeof OptionValue);
}

// ---- Addresses ------------------------------------------------------------------------------

int32_t TRastov::GetSockAddrSize(const sockaddr_storage* SockAddr) {
  return SockAddr && SockAddr->ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

const sockaddr_storage* TRastov::GetLocalSockAddr() {
  TLockGuard g(FSocketLock);
  if (!FLocalSockAddr && FRemoteSockAddr) {
    auto block = std::make_unique<sockaddr_storage>();
    socklen_t size = static_cast<socklen_t>(GetSockAddrSize(FRemoteSockAddr.get()));
    TSocketRef s = UseSocket();
    if (!s || ::getsockname(s->Sd(), reinterpret_cast<sockaddr*>(block.get()), &size) != 0) {
      int code = s ? GetSocketError() : EBADF;
      throw SocketException(Format(SSocketErrWithErr, code, code), code, 0);
    }
    FLocalSockAddr = std::move(block);
  }
  if (!FLocalSockAddr) throw SocketException(SSocketNotConnected);
  return FLocalSockAddr.get();
}

const sockaddr_storage* TRastov::GetRemoteSockAddr() {
  TLockGuard g(FSocketLock);
  if (!FRemoteSockAddr) throw SocketException(SSocketNotConnected);
  return FRemoteSockAddr.get();
}

void TRastov::SetLocalSockAddr(PSockAddr Value) {
  TLockGuard g(FSocketLock);
  FLocalSockAddr = std::move(Value);
}

void TRastov::SetRemoteSockAddr(PSockAddr Value) {
  TLockGuard g(FSocketLock);
  FRemoteSockAddr = std::move(Value);
}

String TRastov::GetSockAddrIP(const sockaddr_storage* SockAddr) {
  LORQ_ASSERT(SockAddr);
  switch (SockAddr->ss_family) {
  case AF_INET6:
    return IPv6Text(reinterpret_cast<const sockaddr_in6*>(SockAddr)->sin6_addr.s6_addr);
  case AF_INET:
    return IPv4Text(&reinterpret_cast<const sockaddr_in*>(SockAddr)->sin_addr);
  default:
    throw SocketException(SUnknownSocketError);
  }
}

int32_t TRastov::GetSockAddrPort(const sockaddr_storage* SockAddr) {
  LORQ_ASSERT(SockAddr);
  switch (SockAddr->ss_family) {
  case AF_INET6:
    return ntohs(reinterpret_cast<const sockaddr_in6*>(SockAddr)->sin6_port);
  case AF_INET:
    return ntohs(reinterpret_cast<const sockaddr_in*>(SockAddr)->sin_port);
  default:
    throw SocketException(SUnknownSocketError);
  }
}

// The blocks stay put while the socket lock is held.
String TRastov::GetLocalIP() {
  TLockGuard g(FSocketLock);
  return GetSockAddrIP(GetLocalSockAddr());
}

String TRastov::GetRemoteIP() {
  TLockGuard g(FSocketLock);
  return GetSockAddrIP(GetRemoteSockAddr());
}

int32_t TRastov::GetLocalPort() {
  TLockGuard g(FSocketLock);
  return GetSockAddrPort(GetLocalSockAddr());
}

int32_t TRastov::GetRemotePort() {
  TLockGuard g(FSocketLock);
  return GetSockAddrPort(GetRemoteSockAddr());
}

// ---- SOCKS server side ----------------------------------------------------------------------

void TRastov::ReadSocksRequest(String& AHostname, int32_t& APort) {
  AHostname.clear();
  uint8_t buffer[SocksRequestBufferSize];
  const int32_t size = SocksRequestBufferSize;
  int32_t n = ReadAtLeast(buffer, 0, 2, size);

  if (buffer[0] == 4) {
    // [4, command, port, IPv4 address, user id, 0]
    FSocksVersion = TQxSocksVersion::svSocks4;
    if (n < 9) n += ReadAtLeast(buffer, n, 9 - n, size - n);
    for (int32_t i = 8;; ++i) {
      if (i == n) {
        if (n == size) throw SocketException(SSocksRequestTooLarge);
        n += ReadAtLeast(buffer, n, 1, size - n);
      }
      if (buffer[i] == 0) break;
    }
    if (buffer[1] != 1) throw SocketException(SUnsupportedCommandType);
    APort = BigEndian16(buffer + 2);
    AHostname = IPv4Text(buffer + 4);
    return;
  }
  if (buffer[0] != 5) throw SocketException(SUnknownSocksVersion);

  // Greeting [5, method count, methods...].
  FSocksVersion = TQxSocksVersion::svSocks5;
  const int32_t greeting = buffer[1] + 2;
  if (n < greeting) n += ReadAtLeast(buffer, n, greeting - n, size - n);
  bool noAuthOffered = std::memchr(buffer + 2, 0, static_cast<size_t>(buffer[1])) != nullptr;
  if (!noAuthOffered) {
    // Only "no authentication" is served; a client that needs another method is told so.
    const uint8_t refuse[] = {5, 0xFF};
    SendAll(refuse, 2);
    throw SocketException(SUnsupportedAuthType);
  }
  const uint8_t chosen[] = {5, 0};
  SendAll(chosen, 2);
  // A request sent along with the greeting is kept.
  n -= greeting;
  std::memmove(buffer, buffer + greeting, static_cast<size_t>(n));

  // Request [5, command, 0, address type, address, port].
  if (n < 5) n += ReadAtLeast(buffer, n, 5 - n, size - n);
  if (buffer[0] != 5) throw SocketException(SUnknownSocksVersion);
  if (buffer[1] != 1) throw SocketException(SUnsupportedCommandType);
  const int32_t full = Socks5MessageLength(buffer);
  if (full == 0) throw SocketException(SUnknownSocksAddressType);
  if (n < full) ReadExactly(buffer, n, full - n);
  switch (buffer[3]) {
  case 1:
    AHostname = IPv4Text(buffer + 4);
    break;
  case 3:
    AHostname = TEncoding::ANSI().GetString(buffer + 5, buffer[4]);
    break;
  default:
    AHostname = IPv6Text(buffer + 4);
    break;
  }
  APort = BigEndian16(buffer + full - 2);
}

void TRastov::WriteSocksResponse(const String& AHostname, int32_t APort) {
  TBytes reply;
  switch (FSocksVersion) {
  case TQxSocksVersion::svSocks4:
    reply = {0, 0x5A, 0, 0, 0, 0, 0, 0};
    break;
  case TQxSocksVersion::svSocks5: {
    reply.resize(SocksRequestBufferSize);
    reply[0] = 5;
    int32_t offset = 3;
    WriteSocks5Address(reply, offset, AHostname, APort);
    reply.resize(static_cast<size_t>(offset));
    break;
  }
  default:
    throw SocketException(SUnknownSocksVersion);
  }
  SendAll(reply.data(), static_cast<int32_t>(reply.size()));
}

} // namespace lorq
