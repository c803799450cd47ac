#pragma once
// TVyTcpSocket: a small socket-style surface over one TCP stream, with close notifications that
// chain to the stream's earlier close handler; TVyTcpDataSocket also owns an attached object.
// TVyListenThread: a server loop on a thread of its own that accepts connections and hands each
// one to a callback as a new stream.
#include <atomic>
#include <functional>
#include <memory>

#include "common/vio/TcpStream.h"
#include "rtl/Sync.h"
#include "rtl/Thread.h"

namespace lorq {

// What a socket's Data may hold: an object of any class derived from this one.
class TVySocketData {
public:
  virtual ~TVySocketData() = default;
};

class TVyTcpSocket;
using TVySocketNotifyEvent = std::function<void(TVyTcpSocket* Sender)>;

class TVyTcpSocket {
public:
  // Over a new stream of its own.
  TVyTcpSocket();
  // Over Vio (EVyError seInvalidInputArgs when there is none), whose current close handler is
  // kept and fired after this wrapper's own; the wrapper releases Vio only when OwnsVio is set.
  TVyTcpSocket(TRastov* Vio, bool OwnsVio);
  TVyTcpSocket(const TVyTcpSocket&) = delete;
  TVyTcpSocket& operator=(const TVyTcpSocket&) = delete;
  virtual ~TVyTcpSocket();

  virtual bool IsClosed();

  void Bind() { FVio->Bind(); }
  void Connect() { FVio->Connect(); }
  // Fires OnDisconnect, OnClose and the stream's earlier handler.
  void Close() { FVio->Close(); }
  // What one read of the stream delivers (0 on failure, with LastError set).
  int32_t Read(void* Buffer, int32_t Count);
  int32_t Read(TBytes& Bytes, int32_t Offset, int32_t Count);
  // The stream's blocking, retrying write.
  int32_t Write(const void* Buffer, int32_t Count);
  int32_t Write(const TBytes& Bytes, int32_t Offset, int32_t Count);
  bool WaitForData(int32_t Timeout) { return FVio->WaitForData(Timeout); }

  String LocalIP() { return FVio->GetLocalIP(); }
  int32_t LocalPort() { return FVio->GetLocalPort(); }
  String RemoteIP() { return FVio->GetRemoteIP(); }
  int32_t RemotePort() { return FVio->GetRemotePort(); }
  const sockaddr_storage* LocalSockAddr() { return FVio->GetLocalSockAddr(); }
  const sockaddr_storage* RemoteSockAddr() { return FVio->GetRemoteSockAddr(); }
  String LastError() const { return FVio->LastError(); }
  int32_t LastErrorCode() const { return FVio->LastErrorCode(); }

  const String& BindAddress() const { return FVio->BindAddress(); }
  void SetBindAddress(const String& Value) { FVio->SetBindAddress(Value); }
  const String& Host() const { return FVio->Host(); }
  void SetHost(const String& Value) { FVio->SetHost(Value); }
  int32_t Port() const { return FVio->Port(); }
  void SetPort(int32_t Value) { FVio->SetPort(Value); }
  TIPVersion IPVersion() const { return FVio->IPVersion(); }
  void SetIPVersion(TIPVersion Value) { FVio->SetIPVersion(Value); }
  bool Connected() { return FVio->Connected(); }
  int32_t ConnectionTimeout() { return FVio->GetConnectionTimeout(); }
  void SetConnectionTimeout(int32_t Value) { FVio->SetConnectionTimeout(Value); }
  int32_t SendTimeout() { return FVio->GetSendTimeout(); }
  void SetSendTimeout(int32_t Value) { FVio->SetSendTimeout(Value); }
  int32_t ReceiveTimeout() { return FVio->GetReceiveTimeout(); }
  void SetReceiveTimeout(int32_t Value) { FVio->SetReceiveTimeout(Value); }

  const TVySocketNotifyEvent& OnClose() const { return FOnClose; }
  void SetOnClose(TVySocketNotifyEvent Value) { FOnClose = std::move(Value); }
  const TVySocketNotifyEvent& OnDisconnect() const { return FOnDisconnect; }
  void SetOnDisconnect(TVySocketNotifyEvent Value) { FOnDisconnect = std::move(Value); }
  // Not owned here; a TVyTcpDataSocket owns it.
  TVySocketData* Data() const { return FData; }
  virtual void SetData(TVySocketData* Value) { FData = Value; }
  TRastov* Vio() const { return FVio; }

protected:
  // The stream's close handler: OnDisconnect, then OnClose, then the earlier handler.
  void DoClose(TNorwic* Sender);

  TVySocketNotifyEvent FOnClose;
  TVySocketNotifyEvent FOnDisconnect;
  TNotifyEvent FSavedOnClose;
  TVySocketData* FData = nullptr;
  TRastov* FVio;

private:
  std::unique_ptr<TRastov> FOwnedVio; // FVio when OwnsVio
  void Attach();
  // The stream's handler reaches this wrapper through it; once the wrapper is gone the handler
  // fires only the earlier one.
  std::shared_ptr<TVyTcpSocket*> FSelf;
};

class TVyTcpDataSocket : public TVyTcpSocket {
public:
  using TVyTcpSocket::TVyTcpSocket;
  ~TVyTcpDataSocket() override;
  // Without a data object the socket never counts as closed.
  bool IsClosed() override;
  // Takes Value over; the object held before is released (unless it is Value itself).
  void SetData(TVySocketData* Value) override;

private:
  std::unique_ptr<TVySocketData> FOwnedData; // FData
};

class TVyListenThread;

struct TVyListenHandlers {
  std::function<void(TVyListenThread* Sender)> OnBeforeBind;
  std::function<void(TVyListenThread* Sender)> OnStart;
  std::function<void(TVyListenThread* Sender)> OnStop;
  // Takes over the accepted stream.
  std::function<void(TVyListenThread* Sender, std::unique_ptr<TRastov> Vio)> OnAccept;
  std::function<void(TVyListenThread* Sender, bool& Stop)> OnCheckStop;
  std::function<void(TVyListenThread* Sender, const Exception& E)> OnError;
};

// Binds and listens when made; serves from Start until it is terminated (which it notices within
// a poll period), MaxConnections connections have been accepted, OnCheckStop asks it to stop, or
// the listener is closed.
class TVyListenThread final : public TThread {
public:
  TVyListenThread(const TVyListenHandlers& Handlers, const String& BindAddress, int32_t Port,
                  TIPVersion IPVersion, int32_t ReceiveTimeout, bool KeepAlive, int32_t Backlog,
                  int32_t MaxConnections);
  // Ends and joins the thread.
  ~TVyListenThread() override;

  // Lets the thread begin serving; from any thread.
  void Start() { FStartEvent->SetEvent(); }

  const std::function<void(TVyListenThread*)>& OnStart() const { return FOnStart; }
  const std::function<void(TVyListenThread*)>& OnStop() const { return FOnStop; }
  const decltype(TVyListenHandlers::OnAccept)& OnAccept() const { return FOnAccept; }
  const decltype(TVyListenHandlers::OnError)& OnError() const { return FOnError; }
  const decltype(TVyListenHandlers::OnCheckStop)& OnCheckStop() const { return FOnCheckStop; }
  // 0 or less: no limit.
  int32_t MaxConnections() const { return FMaxConnections; }
  int32_t AcceptedCount() const { return FAcceptedCount; }
  TRastov* Listener() const { return FListener.get(); }

  // How long one wait for a connection lasts before the stop checks run again.
  static constexpr int32_t AcceptPollMs = 100;

protected:
  void Execute() override;
  void TerminatedSet() override { FStartEvent->SetEvent(); }

private:
  bool CheckStop();

  std::unique_ptr<TEvent> FStartEvent;
  std::function<void(TVyListenThread*)> FOnBeforeBind;
  std::function<void(TVyListenThread*)> FOnStart;
  std::function<void(TVyListenThread*)> FOnStop;
  decltype(TVyListenHandlers::OnAccept) FOnAccept;
  decltype(TVyListenHandlers::OnError) FOnError;
  decltype(TVyListenHandlers::OnCheckStop) FOnCheckStop;
  int32_t FMaxConnections;
  std::atomic<int32_t> FAcceptedCount{0};
  std::unique_ptr<TRastov> FListener;
};

} // namespace lorq
