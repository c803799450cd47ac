// The proxy handshakes of TRastov: HTTP CONNECT, SOCKS4 and SOCKS5 (RFC 1928, RFC 1929) over
// the raw socket, and the handshake I/O they share with the SOCKS server side.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "common/vio/TcpStream.h"
#include "common/vio/platform/QxBase64.h"
#include "rtl/Encoding.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

// The working buffer of the HTTP reply and the SOCKS5 exchanges.
constexpr int32_t HandshakeBufferSize = 1024;
// What one length byte of a SOCKS5 field can say.
constexpr size_t MaxSocksFieldLength = 255;

// Overwrites bytes that held a credential, also when the handshake fails.
class TWipeOnExit {
public:
  explicit TWipeOnExit(TBytes& Bytes) : FBytes(Bytes) {}
  TWipeOnExit(const TWipeOnExit&) = delete;
  TWipeOnExit& operator=(const TWipeOnExit&) = delete;
  ~TWipeOnExit() {
    if (!FBytes.empty()) ::explicit_bzero(FBytes.data(), FBytes.size());
  }

private:
  TBytes& FBytes;
};

// Control characters would end a request line or header early and let the rest of the text
// become a header of its own.
bool HasControlChar(StringView Text) {
  for (Char c : Text)
    if (c < u' ' || c == 0x7F) return true;
  return false;
}

// The UTF-8 bytes of a secret, converted in a buffer that never moves.
TBytes SecretUtf8(StringView Text) {
  TBytes out;
  out.reserve(Text.size() * 3);
  AppendUtf8Bytes(out, Text);
  return out;
}

void AppendText(TBytes& Out, StringView Text) {
  TBytes bytes = TEncoding::ANSI().GetBytes(Text);
  Out.insert(Out.end(), bytes.begin(), bytes.end());
}

// A dotted IPv4 address in any form that inet_aton takes ("255.255.255.255" included).
bool ParseIPv4Address(const String& Host, in_addr& Address) {
  if (Host.find(Char(0)) != String::npos) return false;
  return ::inet_aton(StringToUtf8(Host).c_str(), &Address) != 0;
}

} // namespace

// ---- Handshake I/O ------------------------------------------------------------------------------

int32_t TRastov::ReadAtLeast(uint8_t* Buffer, int32_t Offset, int32_t Min, int32_t Max) {
  LORQ_ASSERT(Offset >= 0 && Min >= 0 && Min <= Max);
  // A reply may arrive in any number of TCP segments.
  int32_t got = 0;
  while (got < Min) {
    int32_t n = ReadNoWait(Buffer, Offset + got, Max - got);
    if (n <= 0) throw SocketException(FLastError, FLastErrorCode, 0);
    got += n;
  }
  return got;
}

void TRastov::ReadExactly(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  ReadAtLeast(Buffer, Offset, Count, Count);
}

void TRastov::SendAll(const uint8_t* Buffer, int32_t Count) {
  // A short send would leave the peer waiting for the rest of the request.
  int32_t sent = 0;
  while (sent < Count) {
    int32_t n = WriteNoWait(Buffer, sent, Count - sent);
    if (n <= 0) throw SocketException(FLastError, FLastErrorCode, 0);
    sent += n;
  }
}

void TRastov::ResolveHost(const String& Host, TIPVersion Version, sockaddr_storage& Address) {
  addrinfo* list = nullptr;
  int rc = GetHostAddrInfo(Host, Version, &list);
  if (rc != 0 || !list || list->ai_addrlen > sizeof Address) {
    if (list) ::freeaddrinfo(list);
    FLastErrorCode = GetSocketError();
    FLastError = Format(SUnknownHost, Host, FLastErrorCode.load(), FLastErrorCode.load());
    throw SocketException(FLastError, FLastErrorCode, 0);
  }
  Address = sockaddr_storage{};
  std::memcpy(&Address, list->ai_addr, list->ai_addrlen);
  ::freeaddrinfo(list);
}

// ---- HTTP CONNECT ---------------------------------------------------------------------------

void TRastov::HttpNegotiate() {
  String host = FHost;
  if (HasControlChar(host) || host.find(u' ') != String::npos)
    throw SocketException(SInvalidProxyRequestChar);
  // An IPv6 literal is bracketed, or its last group would read as the port.
  if (host.find(u':') != String::npos && host.front() != u'[') host = u"[" + host + u"]";
  String agent;
  if (!Trim(FProviderName).empty()) {
    if (HasControlChar(FProviderName)) throw SocketException(SInvalidProxyRequestChar);
    agent = u"\r\nUser-Agent: " + FProviderName;
  }

  TBytes request;
  TWipeOnExit wipeRequest(request);
  if (FProxyOptions.Username().empty()) {
    AppendText(request, Format(u"CONNECT %s:%d HTTP/1.0%s\r\n\r\n", host, FPort, agent));
  } else {
    const String& user = FProxyOptions.Username();
    const String& password = FProxyOptions.Password();
    TBytes credential;
    TWipeOnExit wipeCredential(credential);
    credential.reserve((user.size() + 1 + password.size()) * 3);
    AppendUtf8Bytes(credential, user);
    credential.push_back(':');
    AppendUtf8Bytes(credential, password);
    TBytes encoded = TBase64::Encode(credential);
    TWipeOnExit wipeEncoded(encoded);
    TBytes head = TEncoding::ANSI().GetBytes(
        Format(u"CONNECT %s:%d HTTP/1.1%s\r\nProxy-Authorization: Basic ", host, FPort, agent));
    // Room for all of it at once: a request that moved would leave a copy of the credential.
    request.reserve(head.size() + encoded.size() + 4);
    request.insert(request.end(), head.begin(), head.end());
    request.insert(request.end(), encoded.begin(), encoded.end());
    AppendText(request, u"\r\n\r\n");
  }
  SendAll(request.data(), static_cast<int32_t>(request.size()));
  ProcessWebResponse(ReadLine());
}

String TRastov::ReadLine() {
  uint8_t buffer[HandshakeBufferSize];
  int32_t n = ReadAtLeast(buffer, 0, 1, 16);
  // s counts how much of CR LF CR LF has been seen.
  int s = 0;
  int32_t scanned = 0;
  auto scan = [&] {
    while (scanned < n && s < 4) {
      uint8_t c = buffer[scanned++];
      if (c == '\r')
        s = s == 2 ? 3 : 1;
      else if (c == '\n')
        s = s == 1 ? 2 : s == 3 ? 4 : 0;
      else
        s = 0;
    }
  };
  scan();
  while (s < 4) {
    if (n + 4 >= HandshakeBufferSize) throw SocketException(SHttpResponseTooLarge);
    // Only as many bytes as can still complete the empty line: the tunnel's data stays unread.
    n += ReadAtLeast(buffer, n, 1, 4 - s);
    scan();
  }
  // Bytes of the first read past the empty line (only a reply shorter than a success reply has
  // them) are not part of the header.
  return TEncoding::ANSI().GetString(buffer, static_cast<size_t>(scanned - 4));
}

void TRastov::ProcessWebResponse(const String& Response) {
  String version = Response.substr(0, 9);
  if (version != u"HTTP/1.1 " && version != u"HTTP/1.0 ")
    throw SocketException(SUnknownHttpVersion + version);
  if (Response.compare(9, 3, u"200") != 0) throw SocketException(SHttpError + Response.substr(9));
}

// ---- SOCKS4 ---------------------------------------------------------------------------------

void TRastov::Socks4Negotiate() {
  in_addr target{};
  if (!ParseIPv4Address(FHost, target)) {
    sockaddr_storage address;
    ResolveHost(FHost, TIPVersion::ivIPv4, address);
    target = reinterpret_cast<const sockaddr_in*>(&address)->sin_addr;
  }
  TBytes user = StringToUtf8Bytes(FProxyOptions.Username());
  // The user id ends at its first zero byte.
  for (uint8_t b : user)
    if (b == 0) throw SocketException(SInvalidProxyRequestChar);

  TBytes request(8 + user.size() + 1);
  request[0] = 4;
  request[1] = 1; // CONNECT
  request[2] = static_cast<uint8_t>(FPort >> 8);
  request[3] = static_cast<uint8_t>(FPort);
  std::memcpy(&request[4], &target.s_addr, 4);
  if (!user.empty()) std::memcpy(&request[8], user.data(), user.size());
  request.back() = 0;
  SendAll(request.data(), static_cast<int32_t>(request.size()));
  ReadExactly(request.data(), 0, 8);
  if (request[1] != 0x5A) throw SocketException(SSocksAccessDenided);
}

// ---- SOCKS5 ---------------------------------------------------------------------------------

void TRastov::WriteSocks5Address(TBytes& Buffer, int32_t& Offset, const String& Host,
                                 int32_t Port) {
  auto room = [&](size_t Count) {
    LORQ_ASSERT(Offset >= 0 && static_cast<size_t>(Offset) + Count <= Buffer.size());
  };
  auto put = [&](const void* Data, size_t Count) {
    room(Count);
    std::memcpy(&Buffer[static_cast<size_t>(Offset)], Data, Count);
    Offset += static_cast<int32_t>(Count);
  };
  auto putByte = [&](uint8_t Value) { put(&Value, 1); };

  in_addr v4{};
  if (ParseIPv4Address(Host, v4)) {
    putByte(1);
    put(&v4.s_addr, 4);
  } else if (FProxyOptions.ResolveDNS()) {
    sockaddr_storage address;
    ResolveHost(Host, FIPVersion, address);
    if (address.ss_family == AF_INET6) {
      putByte(4);
      put(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, 16);
    } else {
      putByte(1);
      put(&reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, 4);
    }
  } else {
    TBytes name = TEncoding::ANSI().GetBytes(Host);
    if (name.size() > MaxSocksFieldLength) throw SocketException(SSocksHostNameTooLong);
    putByte(3);
    putByte(static_cast<uint8_t>(name.size()));
    put(name.data(), name.size());
  }
  putByte(static_cast<uint8_t>(Port >> 8));
  putByte(static_cast<uint8_t>(Port));
}

int32_t TRastov::Socks5MessageLength(const uint8_t* Message) {
  switch (Message[3]) {
  case 1:
    return 10;
  case 3:
    return 7 + Message[4];
  case 4:
    return 22;
  default:
    return 0;
  }
}

void TRastov::Socks5Negotiate() {
  TBytes buffer(HandshakeBufferSize);
  TWipeOnExit wipeBuffer(buffer);
  const bool withUser = !FProxyOptions.Username().empty();
  const uint8_t greeting[] = {5, 2, 0, 2};
  if (withUser) {
    SendAll(greeting, 4);
  } else {
    const uint8_t noAuth[] = {5, 1, 0};
    SendAll(noAuth, 3);
  }
  ReadExactly(buffer.data(), 0, 2);
  if (buffer[0] != 5 || buffer[1] == 0xFF) throw SocketException(SSocksAccessDenided);

  if (buffer[1] == 2) {
    TBytes user = StringToUtf8Bytes(FProxyOptions.Username());
    TBytes password = SecretUtf8(FProxyOptions.Password());
    TWipeOnExit wipePassword(password);
    // A length byte cannot say more, and a cut credential would be another credential.
    if (user.size() > MaxSocksFieldLength || password.size() > MaxSocksFieldLength)
      throw SocketException(SSocksCredentialTooLong);
    size_t n = 0;
    buffer[n++] = 1;
    buffer[n++] = static_cast<uint8_t>(user.size());
    if (!user.empty()) std::memcpy(&buffer[n], user.data(), user.size());
    n += user.size();
    buffer[n++] = static_cast<uint8_t>(password.size());
    if (!password.empty()) std::memcpy(&buffer[n], password.data(), password.size());
    n += password.size();
    SendAll(buffer.data(), static_cast<int32_t>(n));
    ::explicit_bzero(buffer.data(), n);
    ReadExactly(buffer.data(), 0, 2);
    if (buffer[1] != 0) throw SocketException(SSocksAccessDenided);
  }

  buffer[0] = 5;
  buffer[1] = 1; // CONNECT
  buffer[2] = 0;
  int32_t offset = 3;
  WriteSocks5Address(buffer, offset, FHost, FPort);
  SendAll(buffer.data(), offset);

  // The first five bytes give the reply's length; only that much is read, so that bytes the
  // target sends at once stay in the socket for the tunnel.
  ReadExactly(buffer.data(), 0, 5);
  if (buffer[1] != 0)
    throw SocketException(SSocksAccessDenided + String(u" [") + IntToStr(buffer[1]) + u"]");
  int32_t expected = Socks5MessageLength(buffer.data());
  if (expected == 0)
    throw SocketException(SUnknownSocksAddressType + String(u" [") + IntToStr(buffer[3]) + u"]");
  ReadExactly(buffer.data(), 5, expected - 5);
}

} // namespace lorq
