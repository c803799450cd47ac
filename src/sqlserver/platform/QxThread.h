#pragma once
// TQxThreadWrapper: runs one piece of work on a thread of its own and hands what happens there
// back to the thread that created it: events sent with SendEvent, and a failure, copied with its
// class and fields, which the creating thread raises again (never the same object on two
// threads).
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "rtl/Exception.h"

namespace lorq {

class TQxThreadWrapper {
public:
  using TExceptionEvent =
      std::function<void(TQxThreadWrapper* Sender, const Exception& E, bool& Fail)>;
  using TTerminateEvent = std::function<void(TQxThreadWrapper* Sender)>;
  using TSendEventEvent = std::function<void(TQxThreadWrapper* Sender, int Event)>;

  TQxThreadWrapper() = default;
  TQxThreadWrapper(const TQxThreadWrapper&) = delete;
  TQxThreadWrapper& operator=(const TQxThreadWrapper&) = delete;
  // Joins the worker. A derived class whose InternalExecute uses its own members calls WaitFor
  // (or Join) in its destructor.
  virtual ~TQxThreadWrapper();

  // Starts the worker; once.
  void Resume();
  bool Started() const { return FThread.joinable() || FJoined; }
  // True on the worker thread.
  bool InThread() const { return std::this_thread::get_id() == FWorkerId; }
  // From the worker: queues an event for the creating thread.
  void SendEvent(int Event);
  // On the creating thread: delivers the queued events; answers whether the worker has ended.
  bool ProcessEvents();
  // On the creating thread: waits for the worker, delivers its events, runs the exception
  // handler and then the termination handler, and raises the kept failure unless the
  // exception handler cleared Fail.
  void WaitFor();
  // Waits for the worker only.
  void Join();
  bool Finished() const;
  // The copy of the worker's failure, or null.
  const Exception* KeptException() const { return FException.get(); }

  void SetOnException(TExceptionEvent E) { FOnException = std::move(E); }
  void SetOnTerminate(TTerminateEvent E) { FOnTerminate = std::move(E); }
  void SetOnSendEvent(TSendEventEvent E) { FOnSendEvent = std::move(E); }

protected:
  virtual void InternalExecute() = 0;
  // The copy of a failure that the creating thread raises.
  virtual std::unique_ptr<Exception> CloneException(const Exception& E) { return E.Clone(); }

private:
  void Run();
  std::thread FThread;
  std::thread::id FWorkerId;
  bool FJoined = false;
  mutable std::mutex FLock;
  std::deque<int> FEvents;
  bool FFinished = false;
  bool FDelivered = false; // the end was handed to the creating thread
  std::unique_ptr<Exception> FException;
  TExceptionEvent FOnException;
  TTerminateEvent FOnTerminate;
  TSendEventEvent FOnSendEvent;
};

} // namespace lorq
