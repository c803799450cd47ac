#include "security/VyTcpSocket.h"

#include <fcntl.h>
#include <sys/socket.h>

#include "security/VyError.h"

namespace lorq {

namespace {

void CheckRange(const TBytes& Bytes, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count < 0 ||
      static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Bytes.size())
    throw EVyError(TVyErrorCode::seInvalidInputArgs);
}

} // namespace

// ---- TVyTcpSocket ---------------------------------------------------------------------------

TVyTcpSocket::TVyTcpSocket() : FVio(nullptr), FOwnedVio(std::make_unique<TRastov>()) {
  FVio = FOwnedVio.get();
  Attach();
}

TVyTcpSocket::TVyTcpSocket(TRastov* Vio, bool OwnsVio) : FVio(Vio) {
  if (!Vio) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  if (OwnsVio) FOwnedVio.reset(Vio);
  FSavedOnClose = Vio->OnClose();
  Attach();
}

void TVyTcpSocket::Attach() {
  FSelf = std::make_shared<TVyTcpSocket*>(this);
  std::weak_ptr<TVyTcpSocket*> self = FSelf;
  TNotifyEvent saved = FSavedOnClose;
  FVio->SetOnClose([self, saved](TNorwic* Sender) {
    if (auto alive = self.lock())
      (*alive)->DoClose(Sender);
    else if (saved)
      saved(Sender);
  });
}

TVyTcpSocket::~TVyTcpSocket() {
  // An owned stream closes while this wrapper can still take its notifications.
  FOwnedVio.reset();
  FSelf.reset();
}

void TVyTcpSocket::DoClose(TNorwic* Sender) {
  if (FOnDisconnect) FOnDisconnect(this);
  if (FOnClose) FOnClose(this);
  if (FSavedOnClose) FSavedOnClose(Sender);
}

bool TVyTcpSocket::IsClosed() {
  return !FVio->Connected();
}

int32_t TVyTcpSocket::Read(void* Buffer, int32_t Count) {
  return FVio->ReadNoWait(static_cast<uint8_t*>(Buffer), 0, Count);
}

int32_t TVyTcpSocket::Read(TBytes& Bytes, int32_t Offset, int32_t Count) {
  CheckRange(Bytes, Offset, Count);
  return FVio->ReadNoWait(Bytes.data(), Offset, Count);
}

int32_t TVyTcpSocket::Write(const void* Buffer, int32_t Count) {
  return FVio->Write(static_cast<const uint8_t*>(Buffer), 0, Count);
}

int32_t TVyTcpSocket::Write(const TBytes& Bytes, int32_t Offset, int32_t Count) {
  CheckRange(Bytes, Offset, Count);
  return FVio->Write(Bytes.data(), Offset, Count);
}

// ---- TVyTcpDataSocket -----------------------------------------------------------------------

TVyTcpDataSocket::~TVyTcpDataSocket() {
  // Close notifications of the stream, which come later, find no data.
  FData = nullptr;
  FOwnedData.reset();
}

void TVyTcpDataSocket::SetData(TVySocketData* Value) {
  if (Value == FOwnedData.get()) return;
  FData = Value;
  FOwnedData.reset(Value);
}

bool TVyTcpDataSocket::IsClosed() {
  return FData != nullptr && !FVio->Connected();
}

// ---- TVyListenThread ------------------------------------------------------------------------

TVyListenThread::TVyListenThread(const TVyListenHandlers& Handlers, const String& BindAddress,
                                 int32_t Port, TIPVersion IPVersion, int32_t ReceiveTimeout,
                                 bool KeepAlive, int32_t Backlog, int32_t MaxConnections)
    : FStartEvent(CreateEvent(false)), FOnBeforeBind(Handlers.OnBeforeBind),
      FOnStart(Handlers.OnStart), FOnStop(Handlers.OnStop), FOnAccept(Handlers.OnAccept),
      FOnError(Handlers.OnError), FOnCheckStop(Handlers.OnCheckStop),
      FMaxConnections(MaxConnections), FListener(std::make_unique<TRastov>()) {
  FListener->SetBindAddress(BindAddress);
  FListener->SetPort(Port);
  FListener->SetIPVersion(IPVersion);
  FListener->SetReceiveTimeout(ReceiveTimeout);
  if (FOnBeforeBind) FOnBeforeBind(this);
  FListener->Bind();
  FListener->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, KeepAlive ? 1 : 0);
  FListener->Listen(Backlog);
  // A connection that goes away between the wait and accept must not block the thread in accept
  // (accepted sockets do not take the flag over).
  int sd = FListener->GetSocket();
  int flags = ::fcntl(sd, F_GETFL);
  if (flags >= 0) ::fcntl(sd, F_SETFL, flags | O_NONBLOCK);
  TThread::Start();
}

TVyListenThread::~TVyListenThread() {
  TerminateAndWait();
}

bool TVyListenThread::CheckStop() {
  if (FMaxConnections >= 1 && FAcceptedCount >= FMaxConnections) return true;
  bool stop = false;
  if (FOnCheckStop) FOnCheckStop(this, stop);
  return stop;
}

void TVyListenThread::Execute() {
  FStartEvent->WaitFor();
  if (Terminated()) {
    // Released before it was started: nothing was served, so nothing is reported.
    FListener->Close();
    return;
  }
  try {
    if (FOnStart) FOnStart(this);
    while (!Terminated() && !CheckStop()) {
      // A listener closed from another thread ends the loop.
      if (!FListener->Connected()) break;
      try {
        // A short wait, so that termination is noticed without a connection coming in; a
        // listener closed meanwhile wakes it too, and is not asked to accept.
        if (FListener->WaitForData(AcceptPollMs) && !Terminated() && FListener->Connected()) {
          int sd = -1;
          PSockAddr from;
          FListener->Accept(sd, from);
          ++FAcceptedCount;
          std::unique_ptr<TRastov> vio = FListener->CreateNew(sd, std::move(from));
          if (FOnAccept) FOnAccept(this, std::move(vio));
          // else vio goes here, closing the connection
        }
      } catch (const Exception& e) {
        if (FOnError) FOnError(this, e);
      }
    }
  } catch (...) {
    if (FOnStop) FOnStop(this);
    throw;
  }
  FListener->Close();
  if (FOnStop) FOnStop(this);
}

} // namespace lorq
