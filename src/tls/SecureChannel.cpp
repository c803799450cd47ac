#include "tls/SecureChannel.h"

#include "security/VyError.h"

namespace lorq {

namespace {
[[noreturn]] void RaiseClosed() {
  throw EVyError(TVyErrorCode::seConnectionClosed);
}
} // namespace

TSecureChannel::TSecureChannel(std::shared_ptr<TTLSOptions> Options,
                               THandshakeLayerClass HandshakeLayerClass)
    : FOptions(std::move(Options)) {
  if (!FOptions) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  FRecordBuffer = std::make_unique<TRecordBuffer>();
  FRecordLayer = std::make_unique<TRecordLayer>(FOptions.get(), HandshakeLayerClass);
  FReceiveBuffer = std::make_unique<TReceiveBuffer>(16384);
}

TSecureChannel::~TSecureChannel() {
  if (!FOptions->KeepOpenOnDestroy) {
    try {
      Close();
    } catch (const std::exception&) {
      // A close handler's failure has nowhere to go from a destructor.
    }
  }
}

bool TSecureChannel::Closed() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FClosed;
}

const Exception* TSecureChannel::LastError() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FError.get();
}

void TSecureChannel::Connect() {
  if (!OnWriteData || !OnReadData) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  if (FOptions->Versions.Empty()) throw EVyError(TVyErrorCode::seNormalConnectionIsNotSupported);
  if (FOptions->CipherSuites().empty()) throw EVyError(TVyErrorCode::seInvalidCipherAlgorithm);
  const bool server = FOptions->Side == TConnectionSide::csServer;
  if (server && !FOptions->OnGetCertificate)
    throw EVyError(TVyErrorCode::seServerCertificateNotSpecified);
  if (server && FOptions->DeferHandshake) return;
  if (!server) {
    FRecordLayer->StartHandshake();
    Flush();
  }
  while (FRecordLayer->Handshaking()) {
    CheckError(); // a failed flush ends the handshake with its own error
    ReadFromTransport(0);
    ProcessIncoming();
  }
  CheckError();
}

int TSecureChannel::Write(const uint8_t* Buffer, int Offset, int Count) {
  CheckError();
  if (Closed()) RaiseClosed();
  if (FRecordLayer->Handshaking()) {
    const uint32_t timeout = static_cast<uint32_t>(std::max(FOptions->Timeout, 0));
    if (FRecordLayer->HandshakeEvent().WaitFor(timeout) != TWaitResult::wrSignaled || Closed())
      throw EVyError(TVyErrorCode::seTimeoutSession);
  }
  FRecordLayer->SendRecord(Buffer + Offset, Count, TRecordContentType::ctApplicationData);
  Flush();
  CheckError();
  return Count;
}

int TSecureChannel::Read(uint8_t* Buffer, int Offset, int Count) {
  if (FOptions->AsynchronousRead) {
    CheckError();
    FReceiveBuffer->WaitForData(1, static_cast<uint32_t>(std::max(FOptions->Timeout, 0)));
    const int n = FReceiveBuffer->Read(Buffer, Offset, Count);
    CheckError();
    return n;
  }
  int n = FReceiveBuffer->Read(Buffer, Offset, Count);
  int st = 0;
  while (n == 0) {
    ReadFromTransport(TRecordHeader::Size);
    st = ProcessIncoming();
    n = FReceiveBuffer->Read(Buffer, Offset, Count);
    if (n > 0 || st == 3) break;
  }
  if (st == 3) CloseWithError(nullptr);
  return n;
}

void TSecureChannel::ReadFromTransport(int Need) {
  if (Need < 1) {
    if (FRecordBuffer->Available() > 0) return;
    if (Closed()) RaiseClosed();
    uint8_t* at = FRecordBuffer->MakeRoom(HandshakeReadSize);
    const int n = OnReadData(at, 0, HandshakeReadSize);
    if (n <= 0) RaiseClosed();
    FRecordBuffer->Commit(std::min(n, HandshakeReadSize));
    return;
  }
  uint8_t* at = FRecordBuffer->MakeRoom(Need);
  int got = 0;
  while (got < Need) {
    if (Closed()) RaiseClosed();
    const int n = OnReadData(at, got, Need - got);
    if (n < 1) RaiseClosed();
    const int taken = std::min(n, Need - got);
    FRecordBuffer->Commit(taken);
    got += taken;
  }
}

int TSecureChannel::ProcessIncoming() {
  int st;
  try {
    st = ProcessBuffered();
  } catch (...) {
    // The alert queued for the failure must reach the peer before the owner hears of it.
    if (!Closed()) Flush();
    throw;
  }
  if (!Closed()) Flush();
  return st;
}

int TSecureChannel::ProcessBuffered() {
  int need = 0;
  int st = FRecordLayer->ProcessRecords(*FRecordBuffer, *FReceiveBuffer, need);
  while (need > 0) {
    ReadFromTransport(need);
    st = FRecordLayer->ProcessRecords(*FRecordBuffer, *FReceiveBuffer, need);
  }
  return st;
}

void TSecureChannel::Flush() {
  std::lock_guard<std::recursive_mutex> guard(FRecordLayer->FlushLock());
  try {
    TPipeReader& reader = FRecordLayer->PipeReader();
    TPipeReadResult r;
    if (reader.TryRead(r)) {
      if (r.Buffer) {
        TPipePosition p = r.Buffer->Start();
        TMemorySpan span;
        while (r.Buffer->TryGet(p, span))
          if (span.Count > 0) OnWriteData(span.Buffer, span.Offset, span.Count);
        reader.AdvanceTo(r.Buffer->End());
      } else {
        reader.AdvanceTo(TPipePosition{});
      }
    }
  } catch (const std::exception& e) {
    CloseWithError(&e);
  }
}

void TSecureChannel::CheckError() {
  std::unique_ptr<Exception> error;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    error = std::move(FError);
  }
  if (error) error->Raise();
}

void TSecureChannel::CloseWithError(const std::exception* E) {
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (FClosed) return;
    FClosed = true;
    FError = E ? CopyException(*E) : nullptr;
  }
  // Waiters are released even when the close handler raises.
  auto wake = [this] {
    FRecordLayer->SetHandshaking(false);
    FReceiveBuffer->Close();
  };
  if (OnClose) {
    try {
      OnClose(this);
    } catch (...) {
      wake();
      throw;
    }
  }
  wake();
}

void TSecureChannel::Close() {
  CloseWithError(nullptr);
  if (OnClose) OnClose(this);
  OnClose = nullptr;
}

void TSecureChannel::Reconnect() {
  FRecordLayer->Reset();
  Connect();
}

void TSecureChannel::UpdateKeys() {
  if (Closed() || FRecordLayer->Handshaking()) throw EVyError(TVyErrorCode::seInvalidOperation);
  FRecordLayer->RequestKeyUpdate();
  Flush();
  CheckError();
}

void TSecureChannel::Shutdown() {
  CheckError();
  if (Closed()) return;
  if (FRecordLayer->Handshaking()) throw EVyError(TVyErrorCode::seInvalidOperation);
  FRecordLayer->SendCloseNotify();
  Flush();
}

} // namespace lorq
