#include "tls/WorkerThreads.h"

#include <algorithm>
#include <mutex>

#include "rtl/Exception.h"
#include "rtl/MainThread.h"
#include "tls/TlsStrings.h"

namespace lorq {

namespace {

// Hands a worker's failure to the application's handler. A handler that raises in turn has
// nowhere further to report to: its exception is dropped, so that the worker keeps serving the
// callbacks still queued.
void ReportException(const std::exception_ptr& E) noexcept {
  try {
    HandleApplicationException(E);
  } catch (...) {
  }
}

} // namespace

// ---- interval timer

TIntervalTimerThread::TIntervalTimerThread() : FEvent(CreateEvent(false)) {
  Start();
}

TIntervalTimerThread::~TIntervalTimerThread() {
  Terminate();
  {
    TLockGuard g(FLock);
    FEnabled = false;
  }
  FEvent->SetEvent();
  WaitFor();
}

void TIntervalTimerThread::TerminatedSet() {
  FEvent->SetEvent();
}

bool TIntervalTimerThread::Enabled() const {
  TLockGuard g(FLock);
  return FEnabled;
}

uint32_t TIntervalTimerThread::Interval() const {
  TLockGuard g(FLock);
  return FInterval;
}

TIntervalTimerThread::TTimerEvent TIntervalTimerThread::OnTimer() const {
  TLockGuard g(FLock);
  return FOnTimer;
}

void TIntervalTimerThread::SetEnabled(bool value) {
  {
    TLockGuard g(FLock);
    if (FEnabled == value) return;
    FEnabled = value;
  }
  Update();
}

void TIntervalTimerThread::SetInterval(uint32_t value) {
  {
    TLockGuard g(FLock);
    if (FInterval == value) return;
    FInterval = value;
  }
  Update();
}

void TIntervalTimerThread::SetOnTimer(TTimerEvent value) {
  {
    TLockGuard g(FLock);
    // The object counts too: the same method of another object is another callback.
    if (FOnTimer == value) return;
    FOnTimer = value;
  }
  Update();
}

void TIntervalTimerThread::Update() {
  TLockGuard g(FLock);
  if (FInterval != 0 && FEnabled && FOnTimer) FEvent->SetEvent();
}

void TIntervalTimerThread::Execute() {
  try {
    while (!Terminated()) {
      uint32_t interval;
      bool active;
      {
        TLockGuard g(FLock);
        interval = FInterval;
        active = FInterval != 0 && FEnabled && FOnTimer;
      }
      if (active) {
        if (FEvent->WaitFor(interval) == TWaitResult::wrTimeout) {
          TTimerEvent callback;
          {
            TLockGuard g(FLock);
            if (FEnabled) callback = FOnTimer;
          }
          if (callback && !Terminated()) callback(this);
        }
      } else {
        FEvent->WaitFor(INFINITE);
      }
      FEvent->ResetEvent();
    }
  } catch (...) {
    HandleApplicationException(std::current_exception());
  }
}

// ---- asynchronous event processor

TAsyncEventProcessorThread::TAsyncEventProcessorThread(TAsyncEventProcessor* processor)
    : FProcessor(processor) {
  Start();
}

TAsyncEventProcessorThread::~TAsyncEventProcessorThread() {
  Terminate();
  // The thread may be waiting for the main thread to run a callback; on the main thread keep
  // serving it until the thread has seen the request to stop.
  if (IsMainThread())
    while (!Finished())
      CheckSynchronize(1);
  WaitFor();
}

void TAsyncEventProcessorThread::TerminatedSet() {
  FProcessor->FWorkEvent->SetEvent();
}

void TAsyncEventProcessorThread::Execute() {
  while (!Terminated()) {
    FProcessor->FWorkEvent->WaitFor(INFINITE);
    if (Terminated()) break;
    try {
      FProcessor->ProcessNext(true);
    } catch (...) {
      // Callbacks' failures are reported inside; what gets here is the queue's own (an
      // allocation failure). It is reported and the loop goes on, so queued callbacks still run.
      ReportException(std::current_exception());
    }
  }
}

TAsyncEventProcessor::TAsyncEventProcessor() : FWorkEvent(CreateEvent(false)), FMethods(32) {
  FThread = std::make_unique<TAsyncEventProcessorThread>(this);
}

TAsyncEventProcessor::~TAsyncEventProcessor() {
  FThread.reset();
}

int32_t TAsyncEventProcessor::Count() const {
  TLockGuard g(FLock);
  return FCount;
}

int32_t TAsyncEventProcessor::Capacity() const {
  TLockGuard g(FLock);
  return static_cast<int32_t>(FMethods.size());
}

bool TAsyncEventProcessor::Register(TCallback method) {
  if (!method) return false;
  TLockGuard g(FLock);
  auto end = FMethods.begin() + FCount;
  if (std::find(FMethods.begin(), end, method) != end) return false;
  if (FCount == static_cast<int32_t>(FMethods.size())) FMethods.resize(FMethods.size() * 2);
  FMethods[FCount++] = method;
  FWorkEvent->SetEvent();
  return true;
}

void TAsyncEventProcessor::Unregister(TCallback method) {
  std::unique_lock<TCriticalSection> g(FLock);
  auto end = FMethods.begin() + FCount;
  auto it = std::find(FMethods.begin(), end, method);
  if (it != end) {
    std::move(it + 1, end, it);
    FMethods[--FCount] = {};
  }
  if (!method) return;
  const TThreadID self = GetCurrentThreadID();
  std::vector<uint64_t> running;
  for (TRunning* r : FRunning) {
    if (!(r->Method == method)) continue;
    if (r->ThreadID == 0)
      // Taken but not started (perhaps waiting for the main thread, which may be the caller):
      // it must not run any more.
      r->Dropped = true;
    else if (r->ThreadID != self) // a callback unregistering itself returns at once
      running.push_back(r->Serial);
  }
  // Waiting releases the queue, so a running callback may register and unregister meanwhile.
  for (uint64_t serial : running)
    FIdle.wait(g, [&] { return !IsRunning(serial); });
}

bool TAsyncEventProcessor::IsRunning(uint64_t serial) const {
  return std::any_of(FRunning.begin(), FRunning.end(),
                     [&](const TRunning* r) { return r->Serial == serial; });
}

void TAsyncEventProcessor::Run(TRunning& running) {
  TCallback method;
  {
    TLockGuard g(FLock);
    if (running.Dropped) return;
    running.ThreadID = GetCurrentThreadID();
    method = running.Method;
  }
  method();
}

void TAsyncEventProcessor::ProcessNext(bool synchronized) {
  TRunning running;
  {
    TLockGuard g(FLock);
    if (FCount < 1) {
      FWorkEvent->ResetEvent();
      return;
    }
    running.Method = FMethods[0];
    running.Serial = ++FSerial;
    std::move(FMethods.begin() + 1, FMethods.begin() + FCount, FMethods.begin());
    FMethods[--FCount] = {};
    FRunning.push_back(&running);
  }
  try {
    if (synchronized)
      SynchronizeWithMainThread([&] { Run(running); });
    else
      Run(running);
  } catch (const EAbort&) {
    // An abort is a callback's way to stop quietly.
  } catch (...) {
    ReportException(std::current_exception());
  }
  {
    TLockGuard g(FLock);
    FRunning.erase(std::find(FRunning.begin(), FRunning.end(), &running));
  }
  FIdle.notify_all();
}

void TAsyncEventProcessor::ProcessAll(void*) {
  if (FProcessing.exchange(true)) return;
  try {
    while (Count() > 0)
      ProcessNext(false);
  } catch (...) {
    FProcessing = false;
    throw;
  }
  FProcessing = false;
}

// ---- the unit's process-wide state

namespace {

constinit std::atomic<bool> gUnitFinalized{false};

struct TWorkerUnit {
  TCriticalSection Lock; // serialises the creation of the processor
  std::atomic<TAsyncEventProcessor*> Processor{nullptr};
  std::mutex PendingLock;
  std::vector<std::shared_ptr<TAsyncNotifier>> Pending; // notifiers queued and not delivered

  ~TWorkerUnit() {
    std::vector<std::shared_ptr<TAsyncNotifier>> pending;
    {
      std::lock_guard<std::mutex> g(PendingLock);
      pending.swap(Pending);
    }
    pending.clear();
    gUnitFinalized = true;
    delete Processor.exchange(nullptr);
  }
};

TWorkerUnit* Unit() {
  if (gUnitFinalized) return nullptr;
  static TWorkerUnit unit;
  return &unit;
}

// Takes one pending reference to notifier off the list; the caller releases it.
std::shared_ptr<TAsyncNotifier> TakePending(TWorkerUnit* u, const TAsyncNotifier* notifier) {
  if (!u) return nullptr;
  std::lock_guard<std::mutex> g(u->PendingLock);
  auto it = std::find_if(u->Pending.begin(), u->Pending.end(),
                         [&](const auto& p) { return p.get() == notifier; });
  if (it == u->Pending.end()) return nullptr;
  std::shared_ptr<TAsyncNotifier> taken = std::move(*it);
  u->Pending.erase(it);
  return taken;
}

void DropPending(TWorkerUnit* u, const TAsyncNotifier* notifier) {
  // Released outside the list's lock: the caller still holds a reference.
  std::shared_ptr<TAsyncNotifier> taken = TakePending(u, notifier);
}

} // namespace

TAsyncEventProcessor* AsyncEventProcessor() {
  TWorkerUnit* u = Unit();
  return u ? u->Processor.load() : nullptr;
}

void GetAsyncEventProcessor() {
  TWorkerUnit* u = Unit();
  if (!u || u->Processor.load()) return;
  TLockGuard g(u->Lock);
  if (!u->Processor.load()) u->Processor.store(new TAsyncEventProcessor);
}

void FreeAsyncEventProcessor() {
  if (TWorkerUnit* u = Unit()) delete u->Processor.exchange(nullptr);
}

bool RegisterAsyncEvent(TAsyncEventProcessor::TCallback method) {
  TAsyncEventProcessor* p = AsyncEventProcessor();
  if (!p) throw Exception(SAsyncEventProcessorNotStarted);
  return p->Register(method);
}

void UnregisterAsyncEvent(TAsyncEventProcessor::TCallback method) {
  if (TAsyncEventProcessor* p = AsyncEventProcessor()) p->Unregister(method);
}

// ---- notifier

TAsyncNotifier::~TAsyncNotifier() {
  UnregisterAsyncEvent(DeliverMethod());
}

void TAsyncNotifier::Notify(TVyEventCallMode mode) {
  FMode.store(mode, std::memory_order_relaxed);
  switch (mode) {
  case TVyEventCallMode::cmAsyncProcessor: {
    std::shared_ptr<TAsyncNotifier> self = weak_from_this().lock();
    LORQ_ASSERT(self != nullptr); // only a shared notifier can wait in the queue
    // One reference per queued delivery, added before the delivery can run. When the queue
    // holds the notifier already, the extra reference goes again: left behind it would keep
    // the notifier alive for good.
    TWorkerUnit* u = Unit();
    if (u) {
      std::lock_guard<std::mutex> g(u->PendingLock);
      u->Pending.push_back(self);
    }
    bool queued = false;
    try {
      queued = RegisterAsyncEvent(DeliverMethod());
    } catch (...) {
      DropPending(u, self.get());
      throw;
    }
    if (!queued) DropPending(u, self.get());
    break;
  }
  case TVyEventCallMode::cmMainThread:
    SynchronizeWithMainThread([this] { DoNotify(); });
    break;
  case TVyEventCallMode::cmDirect:
    DoNotify();
    break;
  default:
    AssertionFailed("invalid event call mode", "Vantor", 617);
  }
}

void TAsyncNotifier::Deliver() {
  // Released after DoNotify, also when it raises; this may free the notifier.
  std::shared_ptr<TAsyncNotifier> keep;
  struct TRelease {
    TAsyncNotifier* Self;
    std::shared_ptr<TAsyncNotifier>& Keep;
    ~TRelease() { Keep = TakePending(Unit(), Self); }
  } release{this, keep};
  DoNotify();
}

} // namespace lorq
