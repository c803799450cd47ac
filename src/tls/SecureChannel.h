#pragma once
// One TLS connection as its owner sees it: plaintext in and out, TLS records exchanged through
// the owner's read and write callbacks. The channel never touches a socket.
#include <functional>
#include <memory>
#include <mutex>

#include "rtl/Exception.h"
#include "tls/ReceiveBuffer.h"
#include "tls/RecordLayer.h"
#include "tls/TLSOptions.h"
#include "tls/platform/TdsSSLMessages.h"

namespace lorq {

class TSecureChannel;

// Must deliver Count bytes at Buffer + Offset before returning; raises on failure.
using TWriteDataEvent = std::function<void(const uint8_t* Buffer, int Offset, int Count)>;
// Stores 1 to Count bytes at Buffer + Offset and returns how many; 0 or less: transport closed.
using TReadDataEvent = std::function<int(uint8_t* Buffer, int Offset, int Count)>;
using TChannelNotifyEvent = std::function<void(TSecureChannel* Sender)>;

// Bytes asked of the transport at a time while the handshake runs.
inline constexpr int HandshakeReadSize = 36864;

class TSecureChannel {
public:
  TSecureChannel(std::shared_ptr<TTLSOptions> Options, THandshakeLayerClass HandshakeLayerClass);
  virtual ~TSecureChannel();
  TSecureChannel(const TSecureChannel&) = delete;
  TSecureChannel& operator=(const TSecureChannel&) = delete;

  // Runs the handshake to its end or fails.
  virtual void Connect();
  // Sends Count bytes as application data; returns Count.
  int Write(const uint8_t* Buffer, int Offset, int Count);
  // At most Count bytes of received data; 0 only when the peer has closed the connection.
  int Read(uint8_t* Buffer, int Offset, int Count);
  bool WaitForData(int Count, uint32_t TimeoutMs) {
    return FReceiveBuffer->WaitForData(Count, TimeoutMs);
  }
  // Closes without an error; tells OnClose (a second time when the channel was open).
  void Close();
  void Reconnect();
  // New traffic keys: a KeyUpdate in TLS 1.3, a renegotiation before it.
  void UpdateKeys();
  // Sends close_notify.
  void Shutdown();

  TWriteDataEvent OnWriteData;
  TReadDataEvent OnReadData;
  TChannelNotifyEvent OnClose;
  TReceiveBuffer::TReceiveEvent OnReceive() const { return FReceiveBuffer->OnReceive(); }
  void SetOnReceive(TReceiveBuffer::TReceiveEvent Event) {
    FReceiveBuffer->SetOnReceive(std::move(Event));
  }
  TTLSOptions& Options() const { return *FOptions; }
  TTLSSessionState& Session() const { return FRecordLayer->HandshakeLayer()->Session(); }
  int DataLength() const { return FReceiveBuffer->DataLength(); }
  // The stored error (not cleared), or null.
  const Exception* LastError() const;
  bool Closed() const;
  TRecordLayer& RecordLayer() const { return *FRecordLayer; }

protected:
  void CheckError();
  void CloseWithError(const std::exception* E);
  void Flush();
  void ReadFromTransport(int Need);
  int ProcessIncoming();
  int ProcessBuffered();

private:
  bool FClosed = false;
  mutable std::recursive_mutex FLock;
  std::unique_ptr<Exception> FError;
  std::shared_ptr<TTLSOptions> FOptions;
  std::unique_ptr<TRecordBuffer> FRecordBuffer;
  std::unique_ptr<TRecordLayer> FRecordLayer;
  std::unique_ptr<TReceiveBuffer> FReceiveBuffer;
};

} // namespace lorq
