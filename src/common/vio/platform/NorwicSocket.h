#pragma once
// TNorwicSocket: the socket base of the TCP stream. It keeps the connection settings (addresses,
// time-outs in seconds, buffer sizes, address family), the descriptor with the lock that guards
// it, and the abort flag that a pending connect checks.
#include <atomic>
#include <memory>

#include "common/vio/VioStream.h"

namespace lorq {

inline constexpr Char SSocketError[] = u"Socket error: the socket is already open";
inline constexpr Char SSocketNotConnected[] = u"Socket is not connected";

// Buffer size that stands for the system default and is never applied.
inline constexpr int32_t DefaultSocketBufferSize = 8192;

// An open descriptor, closed when its last user lets it go. A stream closed while another thread
// is inside recv, send or poll on it shuts the socket down (which wakes that call) and leaves the
// close to that thread: a closed number can be reused by another socket at once.
class TSocketHandle {
public:
  explicit TSocketHandle(int Sd) : FSd(Sd) {}
  TSocketHandle(const TSocketHandle&) = delete;
  TSocketHandle& operator=(const TSocketHandle&) = delete;
  ~TSocketHandle();
  int Sd() const { return FSd; }

private:
  const int FSd;
};
using TSocketRef = std::shared_ptr<TSocketHandle>;

class TNorwicSocket : public TNorwic {
public:
  TNorwicSocket() = default;
  TNorwicSocket(const String& Hostname, int32_t Port, TIPVersion IPVersion);
  ~TNorwicSocket() override;

  const String& BindAddress() const { return FBindAddress; }
  void SetBindAddress(const String& Value) { FBindAddress = Value; }
  const String& Host() const { return FHost; }
  void SetHost(const String& Value) { FHost = Value; }
  // The port to connect to, and to bind to.
  int32_t Port() const { return FPort; }
  void SetPort(int32_t Value) { FPort = Value; }
  TIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion Value) { FIPVersion = Value; }

  // Time-outs count seconds; a new value is applied to an open socket.
  int32_t GetConnectionTimeout() override { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t Value) override { FConnectionTimeout = Value; }
  int32_t GetSendTimeout() override { return FSendTimeout; }
  void SetSendTimeout(int32_t Value) override;
  int32_t GetReceiveTimeout() override { return FReceiveTimeout; }
  void SetReceiveTimeout(int32_t Value) override;
  int32_t SendBuffer() const { return FSendBuffer; }
  void SetSendBuffer(int32_t Value);
  int32_t ReceiveBuffer() const { return FReceiveBuffer; }
  void SetReceiveBuffer(int32_t Value);

  // Open while not closed and a descriptor is held.
  bool GetConnected() override;
  // Whether data (or the peer's end, or an error) can be read within the time-out in
  // milliseconds; a negative time-out waits without limit.
  bool WaitForData(int32_t MillisecondsTimeout) override;
  // The descriptor, -1 when there is none. Calls on it should hold a UseSocket reference.
  virtual int GetSocket();
  // Releases the descriptor (closing it, or shutting it down while another thread uses it).
  virtual void CloseSocket();

protected:
  void InternalClose() override { CloseSocket(); }
  // The descriptor kept open for one call, or null.
  TSocketRef UseSocket();
  // Takes ownership of Sd as this stream's descriptor; the old one, if any, is released.
  void SetSocket(int Sd);

  TCriticalSection FSocketLock; // guards every change of the descriptor
  std::atomic<bool> FAborted{false};

  String FBindAddress;
  String FHost;
  int32_t FPort = 0;
  int32_t FConnectionTimeout = 0;
  int32_t FSendTimeout = 0;
  int32_t FReceiveTimeout = 0;
  int32_t FSendBuffer = DefaultSocketBufferSize;
  int32_t FReceiveBuffer = DefaultSocketBufferSize;
  TIPVersion FIPVersion = TIPVersion::ivIPv4;

private:
  // Stores a changed value and applies it to an open socket (a default buffer size never).
  void ChangeSetting(int32_t& Field, int32_t Value, int (*Apply)(int, int32_t), bool IsBufferSize);
  TSocketRef FHandle;
};

} // namespace lorq
