#pragma once
// TRastov: the TCP stream. Connects directly or to a proxy (on a TConnector thread when a
// connection time-out is set), applies the socket settings, reads and writes with recv/send,
// and hands over to the proxy handshakes. Also the plain socket functions of the unit.
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "common/vio/VioStream.h"
#include "common/vio/VioOptions.h"
#include "common/vio/platform/NorwicSocket.h"

namespace lorq {

enum class TQxConnectMode : uint8_t { cmBind = 0, cmConnect = 1 };

inline constexpr Char SUnknownSocketError[] = u"Unknown socket error";
inline constexpr Char SWSAStartupFailed[] = u"WSAStartup failed.\r\nSocket Error Code: %d";
inline constexpr Char SUnknownHost[] = u"Unknown host '%s'.\r\nSocket Error Code: %d($%X)";
inline constexpr Char SCannotCreateSocket[] =
    u"Cannot create TCP/IP socket:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr Char SCannotBind[] =
    u"Cannot bind to address '%s':\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr Char SCannotConnect[] =
    u"Cannot connect to server on host '%s':\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr Char SConnectionTimeout[] =
    u"Cannot connect to server on host '%s': Connection timed out";
inline constexpr Char SErrorOnListening[] =
    u"Error on listening for incoming connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr Char SErrorOnAccepting[] =
    u"Error on accepting of incoming connection attempt:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr Char SErrorOnSettingOptions[] =
    u"Error on setting socket options:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr Char SErrorOnRetrievingOptions[] =
    u"Error on retrieving socket options:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr Char SErrorOnDataReading[] =
    u"Error on data reading from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr Char SErrorOnDataWriting[] =
    u"Error on data writing to the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr Char SInvalidDataWriting[] =
    u"Error on data writing to the connection: Invalid socket";
inline constexpr Char SSocketErrWithErr[] = u"Socket error.\r\nSocket Error Code = %d($%X)";
inline constexpr Char SHttpResponseTooLarge[] = u"HTTP response is too large";
inline constexpr Char SUnknownHttpVersion[] = u"Unknown HTTP version: ";
inline constexpr Char SHttpError[] = u"HTTP error: ";
inline constexpr Char SSocksAccessDenided[] = u"Socks access denided";
inline constexpr Char SSocksResponseTooLarge[] = u"Socks response is too large";
inline constexpr Char SUnknownSocksAddressType[] = u"Unknown Socks address type";
inline constexpr Char SUnsupportedCommandType[] = u"Unsupported Socks command type";
inline constexpr Char SUnsupportedAuthType[] = u"Unsupported Socks auth type";
inline constexpr Char SUnknownSocksVersion[] = u"Unknown Socks version";
// Refusals of requests that could not be sent or read intact.
inline constexpr Char SInvalidProxyRequestChar[] = u"Invalid character in the proxy request";
inline constexpr Char SSocksHostNameTooLong[] = u"Socks host name is too long";
inline constexpr Char SSocksCredentialTooLong[] = u"Socks user name or password is too long";
inline constexpr Char SSocksRequestTooLarge[] = u"Socks request is too large";

// ---- Plain socket functions -------------------------------------------------------------------

int GetSocketError();
// The POSIX calls; a missing value is replaced by a zero integer of length 0.
int setsockopt(int Socket, int Level, int OptionName, const void* OptionValue, socklen_t OptionLen);
int getsockopt(int Socket, int Level, int OptionName, void* OptionValue, socklen_t* OptionLen);
bool IsAddressIPv6(const String& Text);
// getaddrinfo for a TCP stream of the family of IPVersion; the list is freed with freeaddrinfo.
int GetHostAddrInfo(const String& HostName, TIPVersion IPVersion, addrinfo** AddrList);
// Each applies a positive value to a valid socket and returns the setsockopt result (else 0).
int Set_SendTimeout(int Socket, int32_t Seconds);
int Set_ReceiveTimeout(int Socket, int32_t Seconds);
int Set_SendBuffer(int Socket, int32_t Size);
int Set_ReceiveBuffer(int Socket, int32_t Size);
int SocketFastsend(int Socket);
int SocketKeepalive(int Socket, bool On);
int SocketBroadcast(int Socket, bool On);
int SocketCreate(int Family, int Type, int Protocol);
int SocketShutdown(int Socket, int How);
int SocketClose(int Socket);
// Whether the socket is readable within Timeout ms (negative: no limit); ErrorCode is errno of
// a failed wait, else 0.
bool SocketWaitForData(int Socket, int32_t Timeout, int& ErrorCode);
void GetIPInterfaces(std::vector<String>& List);
String GetHostName();

// A socket address block: sockaddr_in or sockaddr_in6.
using PSockAddr = std::unique_ptr<sockaddr_storage>;

class TRastov;

// Runs one connect on a thread of its own, so that the stream can stop waiting for it.
class TConnector : public TThread {
public:
  TConnector(const String& Hostname, int32_t Port, TRastov* Vio);
  ~TConnector() override;

protected:
  void Execute() override;

private:
  friend class TRastov;
  TRastov* FOwner; // not owned; cleared under FLock when the owner abandons the connect
  TCriticalSection FLock;
  std::atomic<bool> FAborted{false};
  String FHostname;
  int32_t FPort;
  TIPVersion FIPVersion;
  TQxConnectMode FConnectMode;
  int FSd = -1; // changed under FLock; closed only by this thread
};

class TRastov : public TNorwicSocket {
public:
  TRastov();
  TRastov(const TProxyOptions* ProxyOptions, const String& ProviderName, const String& Hostname,
          int32_t Port, TIPVersion IPVersion);
  ~TRastov() override;

  const String& ProviderName() const { return FProviderName; }
  TProxyOptions& ProxyOptions() { return FProxyOptions; }

  int32_t GetAvailable() override;
  // Connects (or binds, in bind mode) to the target; false with LastError set on failure.
  bool TryConnect() override;
  // TryConnect, raising SocketException on failure, then the proxy handshake when a proxy is set.
  void Connect() override;
  void Close() override;
  void Abandon() override;
  int32_t ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  int32_t WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  void CloseSocket() override;
  // Whether the connector ends within the time-out. AConnector only names the connect; it may
  // be released by another thread meanwhile.
  virtual bool WaitForConnect(TConnector* AConnector, int32_t AConnectionTimeoutMSec,
                              String& AErrorDesc);

  // Resolves Hostname, makes a socket when Sd is -1 and connects or binds it. Every change of Sd
  // is made under SdLock when one is given, so that another thread may shut it down.
  static bool InternalConnect(const String& Hostname, int32_t Port, TIPVersion IPVersion,
                              TQxConnectMode ConnectMode, const std::atomic<bool>& Aborted, int& Sd,
                              PSockAddr& SockAddr, String& ErrorDesc, int32_t& ErrorCode,
                              TCriticalSection* SdLock = nullptr);

  // ---- Listening side and SOCKS server side (TcpStreamListen.cpp) ----

  // Binds to BindAddress and Port (an empty address is every local one of the family).
  bool TryBind();
  void Bind();
  void Listen(int32_t Backlog);
  // Accepts one connection: its descriptor and the peer's address, which the caller owns.
  void Accept(int& NewSd, PSockAddr& From);
  // A stream for an accepted connection; it takes over NewSd and From.
  std::unique_ptr<TRastov> CreateNew(int NewSd, PSockAddr From);
  void ShutDown(int How);
  int32_t GetSocketOption(int32_t OptionLevel, int32_t OptionName);
  // The result of setsockopt is not checked.
  void SetSocketOption(int32_t OptionLevel, int32_t OptionName, int32_t OptionValue);
  static int32_t GetSockAddrSize(const sockaddr_storage* SockAddr);
  String GetLocalIP();
  String GetRemoteIP();
  int32_t GetLocalPort();
  int32_t GetRemotePort();
  // The local address (asked of the socket on first use); raises when the stream has none.
  const sockaddr_storage* GetLocalSockAddr();
  // The address connected or bound to, or the accepted peer's; raises when there is none.
  const sockaddr_storage* GetRemoteSockAddr();
  void SetLocalSockAddr(PSockAddr Value);
  void SetRemoteSockAddr(PSockAddr Value);
  // IPv4 in dotted decimal, IPv6 as eight groups of four upper-case hexadecimal digits.
  static String GetSockAddrIP(const sockaddr_storage* SockAddr);
  static int32_t GetSockAddrPort(const sockaddr_storage* SockAddr);
  // Reads a SOCKS4 or SOCKS5 client's connect request (answering a SOCKS5 greeting) and returns
  // the target; the version read selects the form of WriteSocksResponse.
  void ReadSocksRequest(String& AHostname, int32_t& APort);
  void WriteSocksResponse(const String& AHostname, int32_t APort);

protected:
  // Abandons a running connector: it is aborted, its socket shut down, and it is joined later.
  void CloseConnector();

  // The proxy handshakes over the raw socket, run by Connect for svNoSocks (HTTP CONNECT),
  // svSocks4 and svSocks5. Each raises SocketException on failure; Connect then closes the socket.
  virtual void HttpNegotiate();
  virtual void Socks4Negotiate();
  virtual void Socks5Negotiate();
  // Reads an HTTP reply header up to its empty line (no byte past it once the first read is
  // done) and returns it without the final empty line.
  String ReadLine();
  // Raises unless Response is an HTTP success reply.
  void ProcessWebResponse(const String& Response);
  // Writes the SOCKS5 address form of Host and Port at Offset and advances it.
  void WriteSocks5Address(TBytes& Buffer, int32_t& Offset, const String& Host, int32_t Port);
  // Handshake I/O. Reads at least Min and at most Max bytes at Offset and returns the number
  // read; a peer that ends (or a read that fails) first raises with the recorded error.
  int32_t ReadAtLeast(uint8_t* Buffer, int32_t Offset, int32_t Min, int32_t Max);
  void ReadExactly(uint8_t* Buffer, int32_t Offset, int32_t Count);
  // Sends all Count bytes, or raises with the recorded error.
  void SendAll(const uint8_t* Buffer, int32_t Count);
  // The full length of a SOCKS5 connect request or reply from its address type (offset 3) and
  // name length (offset 4); 0 for an unknown type.
  static int32_t Socks5MessageLength(const uint8_t* Message);
  // The first address of Host for IPVersion; a failed look-up records and raises SUnknownHost.
  void ResolveHost(const String& Host, TIPVersion IPVersion, sockaddr_storage& Address);

  String FProviderName; // sent as the User-Agent to an HTTP proxy
  TProxyOptions FProxyOptions;
  std::unique_ptr<TEvent> FEndEvent; // the connector has finished or was abandoned
  // Guarded by the socket lock: the connector hands the remote block over on its thread.
  PSockAddr FLocalSockAddr;
  PSockAddr FRemoteSockAddr; // the address connected or bound to, or the accepted peer's
  TQxConnectMode FConnectMode = TQxConnectMode::cmConnect;
  TQxSocksVersion FSocksVersion = TQxSocksVersion::svNoSocks; // of the last SOCKS request read

private:
  friend class TConnector;
  void FreeSockAddrs();
  // One recv or send on the descriptor, recording a failure with FailureText.
  template <class Call> int32_t Transfer(Call SocketCall, const Char* FailureText);
  std::mutex FConnectorLock; // guards the FConnector pointer; taken before any other lock
  std::unique_ptr<TConnector> FConnector;
};

} // namespace lorq
