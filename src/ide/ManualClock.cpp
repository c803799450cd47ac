// The manual clock and the timers that run on it.
#include "ide/ManualClock.h"

#include <algorithm>

#include "ide/ComponentModel.h"

namespace lorq {

TManualClock& TManualClock::Instance() {
  static TManualClock clock;
  return clock;
}

intptr_t TManualClock::RegisterWindow(TWindowProc proc) {
  intptr_t h = FNextWindow++;
  FWindows.emplace(h, std::move(proc));
  return h;
}

void TManualClock::UnregisterWindow(intptr_t handle) {
  FWindows.erase(handle);
  std::erase_if(FQueue, [&](const TMessage& m) { return m.Window == handle; });
}

bool TManualClock::PostMessage(intptr_t handle, uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (!FWindows.count(handle)) return false;
  FQueue.push_back({handle, msg, wParam, lParam});
  return true;
}

int TManualClock::ProcessMessages() {
  int n = 0;
  while (!FQueue.empty()) {
    TMessage m = FQueue.front();
    FQueue.pop_front();
    auto w = FWindows.find(m.Window);
    if (w == FWindows.end()) continue;
    TWindowProc proc = w->second; // the window may unregister itself while it runs
    proc(m.Msg, m.WParam, m.LParam);
    ++n;
  }
  return n;
}

void TManualClock::Advance(uint64_t ms) {
  uint64_t end = FNow + ms;
  ProcessMessages();
  for (;;) {
    auto next = std::min_element(FTimers.begin(), FTimers.end(), [](TTimer* a, TTimer* b) {
      return a->FDue != b->FDue ? a->FDue < b->FDue : a->FSequence < b->FSequence;
    });
    if (next == FTimers.end() || (*next)->FDue > end) break;
    TTimer* t = *next;
    FNow = t->FDue;
    // The next tick is one interval after this one, unless the handler restarts or stops it.
    t->FDue += t->FInterval;
    if (t->OnTimer) t->OnTimer(t);
    ProcessMessages();
  }
  FNow = end;
}

void TManualClock::Schedule(TTimer* timer) {
  timer->FDue = FNow + timer->FInterval;
  timer->FSequence = ++FSequence;
  if (std::find(FTimers.begin(), FTimers.end(), timer) == FTimers.end()) FTimers.push_back(timer);
}

void TManualClock::Cancel(TTimer* timer) {
  std::erase(FTimers, timer);
}

TTimer::TTimer(const TClassInfo& cls) : TComponent(cls) {
  Reschedule();
}

void TTimer::Loaded() {
  FEnabled = GetIntProp("Enabled", 1) != 0;
  FInterval = static_cast<uint32_t>(GetIntProp("Interval", 1000));
  Reschedule();
}

TTimer::~TTimer() {
  TManualClock::Instance().Cancel(this);
}

void TTimer::SetEnabled(bool on) {
  FEnabled = on;
  SetPropValue("Enabled", TFormValue::Boolean(on));
  Reschedule();
}

void TTimer::SetInterval(uint32_t ms) {
  FInterval = ms;
  SetIntProp("Interval", ms);
  Reschedule();
}

// Like the platform's timer, setting either property starts the count again; an interval of 0
// stops it.
void TTimer::Reschedule() {
  if (FEnabled && FInterval > 0)
    TManualClock::Instance().Schedule(this);
  else
    TManualClock::Instance().Cancel(this);
}

} // namespace lorq
