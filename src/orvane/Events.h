#pragma once
// The model's event fan-out: every change the model reports goes on to the registered tool
// window, unless that kind of event is switched off; refresh and show requests are posted to the
// window's message queue so that it handles them after the current IDE callback. No failure of
// the window goes back into the model.
#include <cstdint>

#include "orvane/ModelInterfaces.h"

namespace lorq {

// The events the fan-out can switch off (bits of one byte; bits 3 to 7 can be set too but gate
// nothing).
enum class TDisableEvent : uint8_t {
  deComponentInserted,
  deComponentDeleted,
  deOnRefreshChildObject
};

// The window messages posted to the tool window.
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_VESK_REFRESH = WM_USER + 1001; // 2025
inline constexpr uint32_t WM_VESK_SHOW = WM_USER + 1003;    // 2027

class TEvents final : public IVeskEvents {
public:
  void OnProjectOpened() override;
  void OnProjectClosed() override;
  void OnComponentDelete() override;
  void OnComponentInsert(const TCustomComponentAttrPtr& componentAttr) override;
  void OnComponentRename(const String& oldName, const String& newName,
                         const TDataSetAttrPtr& dataSetAttr) override;
  void OnRefreshDatasetList(const String& fileName, TVeskRefreshMode refreshMode) override;
  void OnRefershChildObject(const TDataSetAttrPtr& dataSetAttr, const String& childName,
                            int action) override;
  void OnRefreshFieldDefs(const TDataSetAttrPtr& dataSetAttr) override;
  void OnFieldIndexModified(const TDataSetAttrPtr& dataSetAttr, const TFieldAttrPtr& fieldAttr,
                            int oldIndex, int newIndex) override;
  void OnProjectRenamed(const String& newName) override;
  void RegisterForm(IVeskToolWindowForm* form) override { FOwner = form; }
  void UnRegisterForm() override { FOwner = nullptr; }
  void OnSessionChanged() override;
  void OnFormRenamed(const String& oldName, const String& newName) override;
  void OnSessionRenamed(const String& oldName, const String& newName) override;
  void OnSelectionChanged() override;
  void OnFormSelected(const String& name) override;
  // Both post with parameters 0; the arguments are not passed on.
  void SendRefreshMessage(const String& fileName, TVeskRefreshMode refreshMode) override;
  void ShowMainForm() override;
  // Events 0 to 7 set or clear their bit; larger values are ignored.
  void DisableEvents(uint8_t event) override;
  void EnableEvents(uint8_t event) override;
  void BeginUpdate() override;
  void EndUpdate(bool sort) override;
  void BeginDelete() override;
  void EndDelete() override;

  // True for events above 7, else while the bit is clear.
  bool IsEventEnabled(uint8_t event) const;
  uint8_t DisabledEvents() const { return FDisabledEvents; }
  IVeskToolWindowForm* Owner() const { return FOwner; }

private:
  // Calls the window (when one is registered) under the method's name in the debug log.
  template <class F> void Forward(const char16_t* method, F&& call);
  template <class F> void ForwardIfEnabled(TDisableEvent gate, const char16_t* method, F&& call) {
    if (IsEventEnabled(static_cast<uint8_t>(gate))) Forward(method, static_cast<F&&>(call));
  }
  void Post(const char16_t* method, uint32_t message);

  IVeskToolWindowForm* FOwner = nullptr;
  uint8_t FDisabledEvents = 0;
};

} // namespace lorq
