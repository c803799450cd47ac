#pragma once
// The host's manual clock: time moves only when a test (or the host's loop) advances it, and
// timers and posted window messages are delivered in a fixed order, so that every run sees the
// same sequence of events.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace lorq {

class TTimer;

class TManualClock {
public:
  using TWindowProc = std::function<void(uint32_t Msg, intptr_t WParam, intptr_t LParam)>;

  static TManualClock& Instance();

  uint64_t Now() const { return FNow; }

  // A window that posted messages are delivered to; handles start at 1 and are never reused.
  intptr_t RegisterWindow(TWindowProc proc);
  void UnregisterWindow(intptr_t handle); // its queued messages are dropped
  // False when no such window exists.
  bool PostMessage(intptr_t handle, uint32_t msg, intptr_t wParam = 0, intptr_t lParam = 0);
  // Delivers queued messages in posting order, also those posted while it runs; answers how many.
  int ProcessMessages();

  // Moves time forward by ms. Every timer due by then fires at its due time, earliest first
  // (of two due at once, the one started first), and the messages it posts are delivered
  // before the next timer fires.
  void Advance(uint64_t ms);

  // Timers report themselves here when they start and stop.
  void Schedule(TTimer* timer);
  void Cancel(TTimer* timer);

private:
  uint64_t FNow = 0;
  uint64_t FSequence = 0;
  std::vector<TTimer*> FTimers;
  intptr_t FNextWindow = 1;
  std::map<intptr_t, TWindowProc> FWindows;
  struct TMessage {
    intptr_t Window;
    uint32_t Msg;
    intptr_t WParam, LParam;
  };
  std::deque<TMessage> FQueue;
};

} // namespace lorq
