/*
 * Runs InternalExecute on a second thread and carries its events and failure back to the creating
 * thread. Run ends by storing the exception copy and FFinished under FLock. WaitFor joins first,
 * so it can then read FException without the lock.
 */
#include "sqlserver/platform/QxThread.h"

#include <cstring>

namespace lorq {

TQxThreadWrapper::~TQxThreadWrapper() {
  Join();
}

void TQxThreadWrapper::Resume() {
  std::lock_guard<std::mutex> g(FLock);
  if (FThread.joinable() || FJoined) return;
  FThread = std::thread([this] { Run(); });
  FWorkerId = FThread.get_id();
}

void TQxThreadWrapper::Run() {
  std::unique_ptr<Exception> kept;
  try {
    InternalExecute();
  } catch (const Exception& e) {
    try {
      kept = CloneException(e);
    } catch (...) {
      kept = std::make_unique<Exception>(e.Message());
    }
  } catch (const std::exception& e) {
    kept = std::make_unique<Exception>(String(e.what(), e.what() + std::strlen(e.what())));
  } catch (...) {
    kept = std::make_unique<Exception>(u"Unknown failure on a worker thread");
  }
  std::lock_guard<std::mutex> g(FLock);
  FException = std::move(kept);
  FFinished = true;
}

void TQxThreadWrapper::SendEvent(int Event) {
  std::lock_guard<std::mutex> g(FLock);
  FEvents.push_back(Event);
}

bool TQxThreadWrapper::Finished() const {
  std::lock_guard<std::mutex> g(FLock);
  return FFinished;
}

bool TQxThreadWrapper::ProcessEvents() {
  for (;;) {
    int event;
    bool finished;
    {
      // Queue and end flag are read under one lock, so true means ended with nothing left queued.
      // The handler runs after the lock is released and may call SendEvent itself.
      std::lock_guard<std::mutex> g(FLock);
      finished = FFinished;
      if (FEvents.empty()) return finished;
      event = FEvents.front();
      FEvents.pop_front();
    }
    if (FOnSendEvent) FOnSendEvent(this, event);
  }
}

void TQxThreadWrapper::Join() {
  std::thread t;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FThread.joinable() || InThread()) return;
    // The join must happen without FLock, which Run still takes at its end.
    t = std::move(FThread);
    FJoined = true;
  }
  t.join();
}

void TQxThreadWrapper::WaitFor() {
  Join();
  ProcessEvents();
  if (FDelivered) return;
  // Set before the handlers run, so a repeated WaitFor does not run them again.
  FDelivered = true;
  bool fail = FException != nullptr;
  if (FException && FOnException) FOnException(this, *FException, fail);
  if (FOnTerminate) FOnTerminate(this);
  if (fail && FException) {
    std::unique_ptr<Exception> e = std::move(FException);
    e->Raise();
  }
}

} // namespace lorq
