/*
 * Relays the model's notifications to a single tool window, either by a direct call or by a posted
 * message. Forward calls the window on the spot, while Post only queues a message for its handle.
 * Insertions, deletions and child refreshes first pass a switch, kept as a bit in FDisabledEvents.
 * The window is borrowed: RegisterForm and UnRegisterForm mark the span in which notifications
 * reach it, and outside that span they are dropped.
 */
#include "orvane/Events.h"

#include "ide/ManualClock.h"
#include "orvane/VeskUtils.h"

namespace lorq {

// The window is tested inside the guard on each call, so with none registered the call does
// nothing. The body captures by reference and therefore has to run before Forward returns. As the
// template is defined in this file, callers of Forward and ForwardIfEnabled belong here too.
template <class F> void TEvents::Forward(const char16_t* method, F&& call) {
  VeskGuard(String(u"TEvents.") + method, [&] {
    if (FOwner) call(*FOwner);
  });
}

// Runs under the same guard as Forward, but takes the handle at the time of posting and does not
// wait for the window to act.
void TEvents::Post(const char16_t* method, uint32_t message) {
  VeskGuard(String(u"TEvents.") + method, [&] {
    if (FOwner) TManualClock::Instance().PostMessage(FOwner->Handle(), message, 0, 0);
  });
}

void TEvents::OnProjectOpened() {
  Forward(u"OnProjectOpened", [&](IVeskToolWindowForm& w) { w.OnProjectOpened(this); });
}

void TEvents::OnProjectClosed() {
  Forward(u"OnProjectClosed", [](IVeskToolWindowForm& w) { w.OnProjectClosed(); });
}

void TEvents::OnComponentDelete() {
  // The switch is tested before the guard is entered. An event that is switched off is lost, not
  // kept for later, so whoever disables it has to bring the window up to date.
  ForwardIfEnabled(TDisableEvent::deComponentDeleted, u"OnComponentDelete",
                   [&](IVeskToolWindowForm& w) { w.ComponentDeleted(this); });
}

void TEvents::OnComponentInsert(const TCustomComponentAttrPtr& componentAttr) {
  ForwardIfEnabled(TDisableEvent::deComponentInserted, u"OnComponentInsert",
                   [&](IVeskToolWindowForm& w) { w.ComponentInserted(this, componentAttr); });
}

void TEvents::OnComponentRename(const String& oldName, const String& newName,
                                const TDataSetAttrPtr& dataSetAttr) {
  // No switch covers renames; they reach the window even with all eight bits set.
  Forward(u"OnComponentRename",
          [&](IVeskToolWindowForm& w) { w.ComponentRenamed(this, oldName, newName, dataSetAttr); });
}

void TEvents::OnRefreshDatasetList(const String& fileName, TVeskRefreshMode refreshMode) {
  Forward(u"OnRefreshDatasetList", [&](IVeskToolWindowForm& w) {
    w.RefreshDataSetList(this, fileName, refreshMode, false);
  });
}

void TEvents::OnRefershChildObject(const TDataSetAttrPtr& dataSetAttr, const String& childName,
                                   int action) {
  ForwardIfEnabled(
      TDisableEvent::deOnRefreshChildObject, u"OnRefershChildObject",
      [&](IVeskToolWindowForm& w) { w.RefreshFields(this, dataSetAttr, childName, action); });
}

void TEvents::OnRefreshFieldDefs(const TDataSetAttrPtr& dataSetAttr) {
  Forward(u"OnRefreshFieldDefs",
          [&](IVeskToolWindowForm& w) { w.RefreshFieldDefs(this, dataSetAttr); });
}

void TEvents::OnFieldIndexModified(const TDataSetAttrPtr& dataSetAttr,
                                   const TFieldAttrPtr& fieldAttr, int oldIndex, int newIndex) {
  Forward(u"OnFieldIndexModified", [&](IVeskToolWindowForm& w) {
    w.OnFieldIndexModified(this, dataSetAttr, fieldAttr, oldIndex, newIndex);
  });
}

void TEvents::OnProjectRenamed(const String& newName) {
  Forward(u"OnProjectRenamed", [&](IVeskToolWindowForm& w) { w.OnProjectRenamed(this, newName); });
}

void TEvents::OnSessionChanged() {
  Forward(u"OnSessionChanged", [](IVeskToolWindowForm& w) { w.OnSessionChanged(); });
}

void TEvents::OnFormRenamed(const String& oldName, const String& newName) {
  Forward(u"OnFormRenamed", [&](IVeskToolWindowForm& w) { w.OnFormRenamed(oldName, newName); });
}

void TEvents::OnSessionRenamed(const String& oldName, const String& newName) {
  Forward(u"OnSessionRenamed",
          [&](IVeskToolWindowForm& w) { w.OnSessionRenamed(oldName, newName); });
}

void TEvents::OnSelectionChanged() {
  Forward(u"OnSelectionChanged", [](IVeskToolWindowForm& w) { w.OnSelectionChanged(); });
}

void TEvents::OnFormSelected(const String& name) {
  Forward(u"OnFormSelected", [&](IVeskToolWindowForm& w) { w.OnFormSelected(name); });
}

void TEvents::SendRefreshMessage(const String& /*fileName*/, TVeskRefreshMode /*refreshMode*/) {
  // Unlike OnRefreshDatasetList, which calls the window at once with file name and mode, this only
  // leaves a message in the queue.
  Post(u"SendRefreshMessage", WM_VESK_REFRESH);
}

void TEvents::ShowMainForm() {
  Post(u"ShowMainForm", WM_VESK_SHOW);
}

void TEvents::DisableEvents(uint8_t event) {
  // Event 1 on a mask of 0 gives 2. The bits are not counted: disabling an event twice and
  // enabling it once leaves it enabled. The range test keeps the shifted bit inside the byte.
  if (event <= 7) FDisabledEvents = static_cast<uint8_t>(FDisabledEvents | 1u << event);
}

void TEvents::EnableEvents(uint8_t event) {
  // Clears one bit and keeps the rest: event 1 on a mask of 7 leaves 5.
  if (event <= 7) FDisabledEvents = static_cast<uint8_t>(FDisabledEvents & ~(1u << event));
}

bool TEvents::IsEventEnabled(uint8_t event) const {
  // The shift binds tighter than the mask, so this tests one bit: with a mask of 2, event 1 is off
  // and event 0 is on. Events above 7 have no bit and stop at the first test.
  return event > 7 || (FDisabledEvents & 1u << event) == 0;
}

// No depth is kept here, so pairing the calls is up to the caller. A window registered between the
// two gets EndUpdate without having seen BeginUpdate.
void TEvents::BeginUpdate() {
  Forward(u"BeginUpdate", [](IVeskToolWindowForm& w) { w.BeginUpdate(); });
}

void TEvents::EndUpdate(bool sort) {
  Forward(u"EndUpdate", [&](IVeskToolWindowForm& w) { w.EndUpdate(sort); });
}

void TEvents::BeginDelete() {
  Forward(u"BeginDelete", [](IVeskToolWindowForm& w) { w.BeginDelete(); });
}

void TEvents::EndDelete() {
  Forward(u"EndDelete", [](IVeskToolWindowForm& w) { w.EndDelete(); });
}

} // namespace lorq
