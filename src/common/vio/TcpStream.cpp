#include "common/vio/TcpStream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "rtl/Strings.h"
#include "rtl/Time.h"

namespace lorq {

// ---- Plain socket functions -------------------------------------------------------------------

int GetSocketError() {
  return errno;
}

int setsockopt(int Socket, int Level, int OptionName, const void* OptionValue,
               socklen_t OptionLen) {
  static const int zero = 0;
  if (!OptionValue) {
    OptionValue = &zero;
    OptionLen = 0;
  }
  return ::setsockopt(Socket, Level, OptionName, OptionValue, OptionLen);
}

int getsockopt(int Socket, int Level, int OptionName, void* OptionValue, socklen_t* OptionLen) {
  int zero = 0;
  socklen_t zeroLen = 0;
  if (!OptionValue) {
    OptionValue = &zero;
    if (!OptionLen) OptionLen = &zeroLen;
    *OptionLen = 0;
  }
  return ::getsockopt(Socket, Level, OptionName, OptionValue, OptionLen);
}

bool IsAddressIPv6(const String& Text) {
  if (Text.empty()) return false;
  bool colon = false;
  for (Char c : Text) {
    bool allowed = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
                   (c >= u'A' && c <= u'Z') || c == u'%' || c == u'/' || c == u':';
    if (!allowed) return false;
    if (c == u':') colon = true;
  }
  return colon;
}

int GetHostAddrInfo(const String& HostName, TIPVersion IPVersion, addrinfo** AddrList) {
  *AddrList = nullptr;
  // A name with a zero character would be looked up cut short at it.
  if (HostName.find(Char(0)) != String::npos) return EAI_NONAME;
  addrinfo hints{};
  switch (IPVersion) {
  case TIPVersion::ivIPv4:
    hints.ai_family = AF_INET;
    break;
  case TIPVersion::ivIPv6:
    hints.ai_family = AF_INET6;
    break;
  case TIPVersion::ivIPBoth:
    hints.ai_family = AF_UNSPEC;
    break;
  }
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  std::string host = StringToUtf8(HostName);
  return ::getaddrinfo(host.c_str(), nullptr, &hints, AddrList);
}

namespace {

int SetTimeval(int Socket, int Option, int32_t Seconds) {
  if (Socket == -1 || Seconds < 1) return 0;
  timeval tv{};
  tv.tv_sec = Seconds;
  return lorq::setsockopt(Socket, SOL_SOCKET, Option, &tv, sizeof tv);
}

int SetInt(int Socket, int Level, int Option, int Value) {
  return lorq::setsockopt(Socket, Level, Option, &Value, sizeof Value);
}

int SetSize(int Socket, int Option, int32_t Size) {
  if (Socket == -1 || Size < 1) return 0;
  return SetInt(Socket, SOL_SOCKET, Option, Size);
}

} // namespace

int Set_SendTimeout(int Socket, int32_t Seconds) {
  return SetTimeval(Socket, SO_SNDTIMEO, Seconds);
}

int Set_ReceiveTimeout(int Socket, int32_t Seconds) {
  return SetTimeval(Socket, SO_RCVTIMEO, Seconds);
}

int Set_SendBuffer(int Socket, int32_t Size) {
  return SetSize(Socket, SO_SNDBUF, Size);
}

int Set_ReceiveBuffer(int Socket, int32_t Size) {
  return SetSize(Socket, SO_RCVBUF, Size);
}

int SocketFastsend(int Socket) {
  // Small requests must go out at once. (An empty IP_TOS value, which other systems refuse
  // before falling back to TCP_NODELAY, is taken as TOS 0 by Linux: set TCP_NODELAY directly.)
  return SetInt(Socket, IPPROTO_TCP, TCP_NODELAY, 1);
}

int SocketKeepalive(int Socket, bool On) {
  return SetInt(Socket, SOL_SOCKET, SO_KEEPALIVE, On ? 1 : 0);
}

int SocketBroadcast(int Socket, bool On) {
  return SetInt(Socket, SOL_SOCKET, SO_BROADCAST, On ? 1 : 0);
}

int SocketCreate(int Family, int Type, int Protocol) {
  // Linux has no SO_NOSIGPIPE: sends pass MSG_NOSIGNAL instead.
  int sd = ::socket(Family, Type | SOCK_CLOEXEC, Protocol);
  return sd < 0 ? -1 : sd;
}

int SocketShutdown(int Socket, int How) {
  return ::shutdown(Socket, How);
}

int SocketClose(int Socket) {
  return Socket == -1 ? 0 : ::close(Socket);
}

bool SocketWaitForData(int Socket, int32_t Timeout, int& ErrorCode) {
  pollfd p{Socket, POLLIN, 0};
  uint32_t start = GetTickCount();
  int wait = Timeout < 0 ? -1 : Timeout;
  for (;;) {
    int r = ::poll(&p, 1, wait);
    if (r >= 0) {
      if (r > 0 && (p.revents & POLLNVAL)) {
        ErrorCode = EBADF;
        return false;
      }
      ErrorCode = 0;
      // As select does, an ended or failed connection counts as readable: the read reports it.
      return r > 0 && (p.revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) != 0;
    }
    if (errno != EINTR) {
      ErrorCode = errno;
      return false;
    }
    if (Timeout >= 0) {
      uint32_t elapsed = GetTickInterval(start, GetTickCount());
      wait = elapsed >= static_cast<uint32_t>(Timeout) ? 0 : Timeout - static_cast<int>(elapsed);
    }
  }
}

void GetIPInterfaces(std::vector<String>& List) {
  List.clear();
}

String GetHostName() {
  char name[64];
  if (::gethostname(name, sizeof name) != 0) return String();
  name[sizeof name - 1] = 0;
  return Utf8ToString(name);
}

// ---- Connecting -------------------------------------------------------------------------------

namespace {

// How often a pending connect looks at its abort flag (a shutdown wakes it sooner).
constexpr int AbortCheckMs = 50;

// Connects without blocking past an abort: the wait polls and checks the flag between slices.
// Returns 0 or the errno of the failure.
int ConnectSocket(int Sd, const sockaddr* Addr, socklen_t Len, const std::atomic<bool>& Aborted) {
  int flags = ::fcntl(Sd, F_GETFL);
  if (flags < 0 || ::fcntl(Sd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  int err = 0;
  if (::connect(Sd, Addr, Len) != 0) {
    err = errno;
    if (err == EINPROGRESS || err == EINTR) {
      for (;;) {
        if (Aborted) {
          err = ECONNABORTED;
          break;
        }
        pollfd p{Sd, POLLOUT, 0};
        int r = ::poll(&p, 1, AbortCheckMs);
        if (r < 0) {
          if (errno == EINTR) continue;
          err = errno;
          break;
        }
        if (r == 0) continue;
        if (Aborted) {
          err = ECONNABORTED;
          break;
        }
        socklen_t len = sizeof err;
        if (::getsockopt(Sd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        break;
      }
    }
  }
  if (::fcntl(Sd, F_SETFL, flags) < 0 && err == 0) err = errno;
  return err;
}

// Abandoned connectors, joined once they have ended (and all of them at process exit), so that
// a caller never waits for a connect that it gave up.
class TConnectorReaper {
public:
  ~TConnectorReaper() {
    std::lock_guard<std::mutex> g(FLock);
    FList.clear();
  }
  void Adopt(std::unique_ptr<TConnector> Connector) {
    std::vector<std::unique_ptr<TConnector>> ended;
    {
      std::lock_guard<std::mutex> g(FLock);
      for (auto it = FList.begin(); it != FList.end();) {
        if ((*it)->Finished()) {
          ended.push_back(std::move(*it));
          it = FList.erase(it);
        } else {
          ++it;
        }
      }
      FList.push_back(std::move(Connector));
    }
    // ended joins here, outside the lock
  }

private:
  std::mutex FLock;
  std::vector<std::unique_ptr<TConnector>> FList;
};

TConnectorReaper& ConnectorReaper() {
  static TConnectorReaper reaper;
  return reaper;
}

} // namespace

bool TRastov::InternalConnect(const String& Hostname, int32_t Port, TIPVersion IPVersion,
                              TQxConnectMode ConnectMode, const std::atomic<bool>& Aborted, int& Sd,
                              PSockAddr& SockAddr, String& ErrorDesc, int32_t& ErrorCode,
                              TCriticalSection* SdLock) {
  auto setSd = [&](int value) {
    if (SdLock) {
      TLockGuard g(*SdLock);
      Sd = value;
    } else {
      Sd = value;
    }
  };
  // Withdraw the number first, so that nobody shuts down a number reused after the close.
  auto closeSd = [&] {
    int sd = Sd;
    setSd(-1);
    SocketClose(sd);
  };

  addrinfo* list = nullptr;
  int rc = GetHostAddrInfo(Hostname, IPVersion, &list);
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> listGuard(list, [](addrinfo* p) {
    if (p) ::freeaddrinfo(p);
  });
  if (rc != 0 || !list) {
    ErrorCode = GetSocketError();
    ErrorDesc = Format(SUnknownHost, Hostname, ErrorCode, ErrorCode);
    return false;
  }
  const addrinfo* entry = list; // only the first address is tried
  if (Aborted) return false;
  if (Sd == -1) {
    if (Aborted) {
      ErrorDesc = SSocketAborted;
      return false;
    }
    int sd = SocketCreate(entry->ai_addr->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (sd == -1) {
      ErrorCode = GetSocketError();
      ErrorDesc = Format(SCannotCreateSocket, SysErrorMessage(ErrorCode), ErrorCode, ErrorCode);
      return false;
    }
    setSd(sd);
    SocketKeepalive(sd, true);
  }
  if (Aborted) {
    closeSd();
    return false;
  }

  sockaddr_storage addr{};
  socklen_t addrLen = entry->ai_addrlen;
  LORQ_ASSERT(addrLen <= sizeof addr);
  std::memcpy(&addr, entry->ai_addr, addrLen);
  if (addr.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(static_cast<uint16_t>(Port));
  else
    reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(static_cast<uint16_t>(Port));
  const auto* sa = reinterpret_cast<const sockaddr*>(&addr);

  int err = 0;
  if (ConnectMode == TQxConnectMode::cmConnect) {
    err = ConnectSocket(Sd, sa, addrLen, Aborted);
    if (err != 0) ErrorDesc = Format(SCannotConnect, Hostname, SysErrorMessage(err), err, err);
  } else {
    SetInt(Sd, SOL_SOCKET, SO_REUSEADDR, 1);
    if (::bind(Sd, sa, addrLen) != 0) {
      err = GetSocketError();
      ErrorDesc = Format(SCannotBind, Hostname, SysErrorMessage(err), err, err);
    }
  }
  if (err != 0) {
    ErrorCode = err;
    closeSd();
    return false;
  }
  if (Aborted) {
    closeSd();
    return true;
  }
  LORQ_ASSERT(!SockAddr);
  SockAddr = std::make_unique<sockaddr_storage>(addr);
  return true;
}

// ---- TConnector -------------------------------------------------------------------------------

TConnector::TConnector(const String& Hostname, int32_t Port, TRastov* Vio)
    : FOwner(Vio), FHostname(Hostname), FPort(Port), FIPVersion(Vio->IPVersion()),
      FConnectMode(Vio->FConnectMode) {}

TConnector::~TConnector() {
  WaitFor();
}

void TConnector::Execute() {
  PSockAddr addr;
  String errorDesc;
  int32_t errorCode = 0;
  try {
    TRastov::InternalConnect(FHostname, FPort, FIPVersion, FConnectMode, FAborted, FSd, addr,
                             errorDesc, errorCode, &FLock);
  } catch (const Exception& e) {
    errorDesc = e.Message();
  } catch (const std::exception& e) {
    errorDesc = Utf8ToString(e.what());
  }
  TLockGuard g(FLock);
  if (FOwner) {
    {
      TLockGuard s(FOwner->FSocketLock);
      FOwner->SetSocket(FSd);
      FSd = -1;
      FOwner->FRemoteSockAddr = std::move(addr);
      FOwner->FLastError = errorDesc;
      FOwner->FLastErrorCode = errorCode;
    }
    FOwner->FEndEvent->SetEvent();
    FOwner = nullptr;
  } else {
    int sd = FSd;
    FSd = -1;
    SocketClose(sd);
  }
}

// ---- TRastov ----------------------------------------------------------------------------------

TRastov::TRastov() : FEndEvent(CreateEvent(false)) {}

TRastov::TRastov(const TProxyOptions* ProxyOptions, const String& ProviderName,
                 const String& Hostname, int32_t Port, TIPVersion IPVersion)
    : TNorwicSocket(Hostname, Port, IPVersion), FProviderName(ProviderName),
      FEndEvent(CreateEvent(false)) {
  if (ProxyOptions) FProxyOptions.Assign(*ProxyOptions);
}

TRastov::~TRastov() {
  try {
    Close();
  } catch (...) {
    // A destructor must not raise; the socket goes with the base.
  }
}

void TRastov::FreeSockAddrs() {
  TLockGuard g(FSocketLock);
  FLocalSockAddr.reset();
  FRemoteSockAddr.reset();
}

void TRastov::CloseSocket() {
  TNorwicSocket::CloseSocket();
  FreeSockAddrs();
}

void TRastov::CloseConnector() {
  std::unique_ptr<TConnector> connector;
  {
    std::lock_guard<std::mutex> g(FConnectorLock);
    connector = std::move(FConnector);
  }
  if (!connector) return;
  bool running = false;
  {
    TLockGuard c(connector->FLock);
    TLockGuard s(FSocketLock);
    if (connector->FOwner) {
      // Still connecting: only the connector closes its socket; a shutdown ends its wait.
      running = true;
      connector->FAborted = true;
      if (connector->FSd != -1) SocketShutdown(connector->FSd, SHUT_RDWR);
      connector->FOwner = nullptr;
      FLastError = SSocketAborted;
    }
  }
  FEndEvent->SetEvent();
  if (running) ConnectorReaper().Adopt(std::move(connector));
  // A connector that has ended is joined here.
}

bool TRastov::WaitForConnect(TConnector*, int32_t AConnectionTimeoutMSec, String& AErrorDesc) {
  AErrorDesc.clear();
  return FEndEvent->WaitFor(static_cast<uint32_t>(AConnectionTimeoutMSec)) ==
         TWaitResult::wrSignaled;
}

bool TRastov::TryConnect() {
  TNorwic::TryConnect();
  CloseConnector();
  // A socket still open from an earlier connection is not reused.
  CloseSocket();
  FAborted = false;
  {
    TLockGuard g(FSocketLock);
    FLastError.clear();
    FLastErrorCode = 0;
  }
  if (FHost.empty()) FHost = u"localhost";
  if (FProxyOptions.SocksVersion() == TQxSocksVersion::svNoSocks && FProxyOptions.DenyHttp())
    FProxyOptions.SetHostname(String());

  String host = FHost;
  int32_t port = FPort;
  if (FConnectMode == TQxConnectMode::cmBind) {
    host = FBindAddress;
  } else if (!FProxyOptions.Hostname().empty()) {
    host = FProxyOptions.Hostname();
    port = FProxyOptions.Port();
  }

  bool result = false;
  if (Abandoned()) {
    TLockGuard g(FSocketLock);
    FLastError = SSocketAborted;
  } else if (GetConnectionTimeout() < 1) {
    int sd = -1;
    PSockAddr addr;
    String errorDesc;
    int32_t errorCode = 0;
    bool ok = InternalConnect(host, port, FIPVersion, FConnectMode, FAborted, sd, addr, errorDesc,
                              errorCode);
    {
      TLockGuard g(FSocketLock);
      FLastError = errorDesc;
      FLastErrorCode = errorCode;
      FRemoteSockAddr = std::move(addr);
      SetSocket(sd);
    }
    result = ok && sd != -1;
  } else {
    FEndEvent->ResetEvent();
    TConnector* connector = nullptr;
    {
      std::lock_guard<std::mutex> g(FConnectorLock);
      if (!FAbandoned) {
        FConnector = std::make_unique<TConnector>(host, port, this);
        connector = FConnector.get();
        connector->Start();
      }
    }
    String text;
    if (!connector) {
      TLockGuard g(FSocketLock);
      FLastError = SSocketAborted;
    } else if (!WaitForConnect(connector, SecondsToWaitMs(GetConnectionTimeout()), text)) {
      FAborted = true;
      CloseConnector();
      TLockGuard g(FSocketLock);
      FLastError = text.empty() ? Format(SConnectionTimeout, host) : text;
    } else {
      TLockGuard g(FSocketLock);
      result = FLastError.empty() && GetSocket() != -1;
    }
  }

  if (!result) {
    CloseSocket();
    return false;
  }
  try {
    TSocketRef s = UseSocket();
    if (FConnectMode == TQxConnectMode::cmConnect) SocketFastsend(s->Sd());
    // The stored value is made to differ for the call, so that the setter applies it.
    auto apply = [this](int32_t& field, auto setter) {
      int32_t saved = field;
      field = -1;
      try {
        (this->*setter)(saved);
      } catch (...) {
        field = saved;
        throw;
      }
      field = saved;
    };
    if (FSendTimeout != 0) apply(FSendTimeout, &TRastov::SetSendTimeout);
    apply(FReceiveTimeout, &TRastov::SetReceiveTimeout);
    if (FSendBuffer != DefaultSocketBufferSize) apply(FSendBuffer, &TRastov::SetSendBuffer);
    if (FReceiveBuffer != DefaultSocketBufferSize)
      apply(FReceiveBuffer, &TRastov::SetReceiveBuffer);
  } catch (...) {
    CloseSocket();
    throw;
  }
  return true;
}

void TRastov::Connect() {
  FConnectMode = TQxConnectMode::cmConnect;
  if (!TryConnect()) {
    if (FLastError.empty()) throw SocketException(SUnknownSocketError);
    throw SocketException(FLastError, FLastErrorCode, 0);
  }
  if (FProxyOptions.Hostname().empty()) return;
  try {
    switch (FProxyOptions.SocksVersion()) {
    case TQxSocksVersion::svNoSocks:
      HttpNegotiate();
      break;
    case TQxSocksVersion::svSocks4:
      Socks4Negotiate();
      break;
    case TQxSocksVersion::svSocks5:
      Socks5Negotiate();
      break;
    }
  } catch (...) {
    CloseSocket();
    throw;
  }
}

void TRastov::Close() {
  CloseConnector();
  TNorwic::Close();
}

void TRastov::Abandon() {
  {
    // Under the connector lock: a connect either sees the mark before it starts its connector,
    // or its connector is there for the Close below to end.
    std::lock_guard<std::mutex> g(FConnectorLock);
    FAbandoned = true;
  }
  Close();
}

int32_t TRastov::GetAvailable() {
  if (GetSocket() == -1) throw SocketException(SSocketNotConnected);
  return WaitForData(0) ? 1 : 0;
}

template <class Call> int32_t TRastov::Transfer(Call SocketCall, const Char* FailureText) {
  TSocketRef s = UseSocket();
  if (!s) throw SocketException(SSocketNotConnected);
  SetTransferError(String(), 0);
  ssize_t n;
  do {
    n = SocketCall(s->Sd());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    int code = GetSocketError();
    SetTransferError(Format(FailureText, SysErrorMessage(code), code, code), code);
    return 0;
  }
  return static_cast<int32_t>(n);
}

int32_t TRastov::ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  LORQ_ASSERT(Offset >= 0 && Count >= 0);
  return Transfer(
      [&](int sd) { return ::recv(sd, Buffer + Offset, static_cast<size_t>(Count), 0); },
      SErrorOnDataReading);
}

int32_t TRastov::WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  LORQ_ASSERT(Offset >= 0 && Count >= 0);
  // Linux has no SO_NOSIGPIPE: a send to a closed connection must not raise SIGPIPE.
  return Transfer(
      [&](int sd) { return ::send(sd, Buffer + Offset, static_cast<size_t>(Count), MSG_NOSIGNAL); },
      SErrorOnDataWriting);
}

int32_t TRastov::Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (GetSocket() == -1) {
    SetTransferError(SInvalidDataWriting, 0);
    return 0;
  }
  return TNorwic::Write(Buffer, Offset, Count);
}

} // namespace lorq
