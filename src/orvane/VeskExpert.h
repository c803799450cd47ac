#pragma once
// The package as the IDE loads it: the ordered start-up and shut-down of its units, the
// registration that puts the tool into the about box, the wizard list and the Tools menu, and
// the wizard behind that menu item.
#include <cstdint>
#include <memory>
#include <vector>

#include "ide/IdePackages.h"
#include "rtl/Types.h"

namespace lorq {

// The tool window as start-up, shut-down and the menu item reach it; the window installs
// itself here.
class IVeskToolWindow {
public:
  virtual ~IVeskToolWindow() = default;
  virtual void CreateForm() = 0;
  virtual void RemoveForm() = 0;
  virtual void ShowForm() = 0;
};
IVeskToolWindow*& VeskToolWindow();
// Whether the tool window opens by itself when the IDE starts; registration clears it.
bool& ShowOnStart();

class TVeskExpert : public TNotifierObject, public virtual IOTAWizard {
public:
  TVeskExpert();
  // Takes the menu item out of the Tools menu when that can still be found.
  ~TVeskExpert() override;
  String GetIDString() override { return u"Halvor.Orvane"; }
  String GetName() override { return u"Orvane"; }
  uint8_t GetState() override { return wsEnabled; }
  void Execute() override;
  void AddToolsMenuItem();
  String GetMenuText() { return u"Orvane"; }
  void OnExecute(TMenuItem* sender);
  TMenuItem* MenuItem() const { return static_cast<TMenuItem*>(FMenuItem.get()); }

private:
  std::unique_ptr<TComponent> FMenuItem;
};

// The wizard made by Register while the IDE holds it; none otherwise.
TVeskExpert*& DockFrmExpert();

// Called by the IDE once the package is loaded; no failure reaches the IDE.
void Register();

// One unit of the package with code to run at load and at unload.
struct TVeskPackageUnit {
  const char16_t* Name;
  void (*Initialization)();
  void (*Finalization)();
};
// The units in load order; unload runs them backwards.
const std::vector<TVeskPackageUnit>& VeskPackageUnits();
// Loading and unloading the package: every unit's step, each failure caught and logged.
void packageInit();
void packageFini();

} // namespace lorq
