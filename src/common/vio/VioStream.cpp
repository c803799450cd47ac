#include "common/vio/VioStream.h"

#include <algorithm>
#include <cstring>

#include "rtl/Time.h"

namespace lorq {

namespace {
constexpr int32_t ReadBufferSize = 0x8000;
constexpr int32_t DirectReadSize = 0x800; // reads of this size or more bypass the buffer
constexpr int WriteTries = 3;
constexpr uint32_t WriteRetryPauseMs = 10;
// A wait for data that fails (no socket yet, say) is retried after this pause, not at once.
constexpr uint32_t FailedWaitPauseMs = 10;
} // namespace

// ---- TAsyncThread ---------------------------------------------------------------------------

TAsyncThread::TAsyncThread(TNorwic* Vio, AsyncCallback CallbackProc, std::shared_ptr<TBytes> Buffer,
                           int32_t Offset, int32_t Size, bool Repeat)
    : FResumedEvent(CreateEvent(false)), FVio(Vio) {
  Restart(Vio, std::move(CallbackProc), std::move(Buffer), Offset, Size, Repeat);
}

TAsyncThread::~TAsyncThread() {
  Terminate(); // also resumes the thread
  WaitFor();
}

void TAsyncThread::Restart(TNorwic* Vio, AsyncCallback CallbackProc, std::shared_ptr<TBytes> Buffer,
                           int32_t Offset, int32_t Size, bool Repeat) {
  // The thread serves one stream for life; it reads FVio without the lock.
  LORQ_ASSERT(Vio == FVio);
  {
    TLockGuard g(FLock);
    FBuffer = std::move(Buffer);
    FOffset = Offset;
    FSize = Size;
    FRepeat = Repeat;
    FCallbackProc = std::move(CallbackProc);
  }
  FResumedEvent->SetEvent();
}

void TAsyncThread::Pause() {
  FResumedEvent->ResetEvent();
  TLockGuard g(FLock);
  FCallbackProc = nullptr;
}

bool TAsyncThread::CallbackAssigned() {
  TLockGuard g(FLock);
  return static_cast<bool>(FCallbackProc);
}

void TAsyncThread::GetReceive(std::shared_ptr<TBytes>& Buffer, int32_t& Offset, int32_t& Size) {
  TLockGuard g(FLock);
  Buffer = FBuffer;
  Offset = FOffset;
  Size = FSize;
}

TAsyncReceiveThread::~TAsyncReceiveThread() {
  Terminate();
  WaitFor();
}

void TAsyncReceiveThread::Execute() {
  std::exception_ptr failure;
  try {
    while (!Terminated()) {
      if (FResumedEvent->WaitFor(INFINITE) != TWaitResult::wrSignaled) continue;
      if (Terminated()) break;
      if (!FVio->WaitForData(-1)) {
        if (!Terminated()) Sleep(FailedWaitPauseMs);
        continue;
      }
      if (Terminated()) break;
      TLockGuard g(FLock);
      if (FCallbackProc) {
        // The callback may Pause (clearing the field) or Restart: call a copy. A single receive
        // is paused before its callback, so that a Restart made inside the callback stands.
        AsyncCallback callback = FCallbackProc;
        if (!FRepeat) FResumedEvent->ResetEvent();
        callback(nullptr);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    FVio->Close();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  {
    TLockGuard g(FLock);
    FCallbackProc = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
}

// ---- TNorwic --------------------------------------------------------------------------------

TNorwic::TNorwic() = default;

TNorwic::~TNorwic() {
  // The concrete stream has closed itself; a receive thread closed from its own callback is
  // still to be joined.
  std::unique_ptr<TAsyncThread> thread;
  {
    std::lock_guard<std::mutex> g(FThreadLock);
    thread = std::move(FReceiveThread);
  }
}

int32_t TNorwic::GetTimeout() {
  return GetReceiveTimeout();
}

void TNorwic::SetTimeout(int32_t Value) {
  SetReceiveTimeout(Value);
  SetConnectionTimeout(Value);
}

int32_t TNorwic::GetAvailable() {
  return WaitForData(0) ? 1 : 0;
}

bool TNorwic::TryConnect() {
  FClosing = false;
  FBufferLen = 0;
  FBufferPos = 0;
  FBuffer.resize(ReadBufferSize);
  return false;
}

TAsyncThread* TNorwic::ReceiveThread() {
  std::lock_guard<std::mutex> g(FThreadLock);
  return FReceiveThread.get();
}

void TNorwic::TerminateThreads() {
  std::unique_ptr<TAsyncThread> thread;
  {
    std::lock_guard<std::mutex> g(FThreadLock);
    if (FReceiveThread && FReceiveThread->ThreadID() != GetCurrentThreadID())
      thread = std::move(FReceiveThread);
  }
  thread.reset(); // terminates, resumes and joins it
}

void TNorwic::Close() {
  bool closedElsewhere = FClosing;
  if (!closedElsewhere) {
    TLockGuard g(FEvClose);
    // Another thread may have closed meanwhile.
    closedElsewhere = FClosing.exchange(true);
  }
  if (closedElsewhere) {
    TerminateThreads();
    return;
  }
  BeforeClosing();
  if (TAsyncThread* thread = ReceiveThread()) {
    thread->Terminate();
    thread->Resume();
  }
  InternalClose();
  TerminateThreads();
  DoOnClose();
}

void TNorwic::Abandon() {
  FAbandoned = true;
  Close();
}

void TNorwic::StopAsync() {
  if (TAsyncThread* thread = ReceiveThread()) {
    thread->Terminate();
    thread->Resume();
  }
}

TNotifyEvent TNorwic::OnClose() {
  TLockGuard g(FEvClose);
  return FOnClose;
}

void TNorwic::SetOnClose(TNotifyEvent Value) {
  TLockGuard g(FEvClose);
  FOnClose = std::move(Value);
}

TNotifyEvent TNorwic::OnAsyncReceive() {
  TLockGuard g(FEvClose);
  return FOnAsyncReceive;
}

void TNorwic::SetOnAsyncReceive(TNotifyEvent Value) {
  TLockGuard g(FEvClose);
  FOnAsyncReceive = std::move(Value);
}

void TNorwic::DoOnClose() {
  TNotifyEvent handler;
  {
    TLockGuard g(FEvClose);
    handler = std::move(FOnClose);
    FOnClose = nullptr;
  }
  if (handler) handler(this);
}

void TNorwic::OnReceive(const IVyAsyncResultPtr&) {
  TNotifyEvent handler = OnAsyncReceive();
  if (handler) handler(this);
}

int32_t TNorwic::ServeFromBuffer(uint8_t* Buffer, int32_t& Offset, int32_t& Count) {
  if (FBufferPos >= FBufferLen) return 0;
  int32_t n = std::min(Count, FBufferLen - FBufferPos);
  std::memcpy(Buffer + Offset, FBuffer.data() + FBufferPos, static_cast<size_t>(n));
  Offset += n;
  Count -= n;
  FBufferPos += n;
  if (FBufferPos == FBufferLen) {
    FBufferPos = 0;
    FBufferLen = 0;
  }
  return n;
}

int32_t TNorwic::Read(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  LORQ_ASSERT(Offset >= 0 && Count >= 0);
  int32_t result = ServeFromBuffer(Buffer, Offset, Count);
  if (Count == 0) return result;
  LORQ_ASSERT(FBufferPos == 0);
  if (Count < DirectReadSize && !FBuffer.empty()) {
    // Nothing read (0 or less) leaves the buffer empty.
    FBufferLen = std::max(ReadNoWait(FBuffer.data(), 0, static_cast<int32_t>(FBuffer.size())), 0);
    if (FBufferLen == 0 && FLastErrorCode != 0) return result;
    result += ServeFromBuffer(Buffer, Offset, Count);
  }
  while (Count > 0) {
    int32_t n = ReadNoWait(Buffer, Offset, Count);
    if (n <= 0) break;
    result += n;
    Offset += n;
    Count -= n;
  }
  return result;
}

int32_t TNorwic::Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  LORQ_ASSERT(Offset >= 0 && Count >= 0);
  int32_t result = 0;
  int tries = WriteTries;
  while (Count > 0) {
    int32_t n = WriteNoWait(Buffer, Offset, Count);
    if (n > 0) {
      result += n;
      Offset += n;
      Count -= n;
      tries = WriteTries;
      continue;
    }
    if (FLastErrorCode != 0) break;
    if (--tries == 0) break;
    Sleep(WriteRetryPauseMs);
  }
  return result;
}

bool TNorwic::WaitForData(int32_t) {
  LORQ_ASSERT(!"WaitForData must be overridden");
  return false;
}

void TNorwic::StartReceive(AsyncCallback Callback, std::shared_ptr<TBytes> Buffer, int32_t Offset,
                           int32_t Size, bool Repeat) {
  // The pointer lock is never held while calling into the thread: its callback, which holds
  // the thread's lock, may itself come here or close the stream.
  TAsyncThread* thread = ReceiveThread();
  if (thread && !thread->Terminated()) {
    thread->Restart(this, std::move(Callback), std::move(Buffer), Offset, Size, Repeat);
    return;
  }
  if (thread) {
    // A thread that was told to end can serve no further receive: replace it, unless this is
    // that very thread (it cannot join itself).
    if (thread->ThreadID() == GetCurrentThreadID()) throw Exception(SVioError);
    std::unique_ptr<TAsyncThread> ended;
    {
      std::lock_guard<std::mutex> g(FThreadLock);
      ended = std::move(FReceiveThread);
    }
  }
  auto fresh = std::make_unique<TAsyncReceiveThread>(this, std::move(Callback), std::move(Buffer),
                                                     Offset, Size, Repeat);
  // Stored before it starts, so that its first callback finds it; started under the lock, so
  // that no other thread joins it half-started.
  std::lock_guard<std::mutex> g(FThreadLock);
  FReceiveThread = std::move(fresh);
  FReceiveThread->Start();
}

IVyAsyncResultPtr TNorwic::BeginReceive(const std::shared_ptr<TBytes>& Buffer, int32_t Offset,
                                        int32_t Size, AsyncCallback Callback, void*) {
  LORQ_ASSERT(Offset >= 0 && Size >= 0);
  LORQ_ASSERT(Size == 0 || (Buffer && static_cast<size_t>(Offset) + static_cast<size_t>(Size) <=
                                          Buffer->size()));
  TAsyncThread* thread = ReceiveThread();
  if (thread && thread->CallbackAssigned()) throw Exception(SVioError);
  StartReceive(std::move(Callback), Buffer, Offset, Size, false);
  return nullptr;
}

int32_t TNorwic::EndReceive(const IVyAsyncResultPtr&) {
  TAsyncThread* thread = ReceiveThread();
  if (!thread || !thread->CallbackAssigned()) throw Exception(SVioError);
  thread->Pause();
  std::shared_ptr<TBytes> buffer;
  int32_t offset = 0, size = 0;
  thread->GetReceive(buffer, offset, size);
  int32_t result = 0;
  if (GetConnected()) result = ReadNoWait(buffer ? buffer->data() : nullptr, offset, size);
  if (result <= 0) {
    thread->Terminate();
    String error = LastError();
    if (!error.empty() && !FClosing) throw SocketException(error, FLastErrorCode, 0);
    return 0;
  }
  return result;
}

void TNorwic::SetNonBlocking(bool Value) {
  if (Value != FNonBlocking) {
    FNonBlocking = Value;
    if (Value) {
      StartReceive([this](const IVyAsyncResultPtr& r) { OnReceive(r); }, nullptr, 0, 0, true);
      return;
    }
  } else if (Value) {
    return;
  }
  if (TAsyncThread* thread = ReceiveThread()) thread->Pause();
}

void TNorwic::SetTransferError(String Text, int32_t Code) {
  std::lock_guard<std::mutex> g(FErrorLock);
  FLastError = std::move(Text);
  FLastErrorCode = Code;
}

void TNorwic::SetTransferError(String Text) {
  std::lock_guard<std::mutex> g(FErrorLock);
  FLastError = std::move(Text);
}

} // namespace lorq
