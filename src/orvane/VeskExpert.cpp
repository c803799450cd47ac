/*
 * Runs the package's life inside the IDE: packageInit starts the units in table order, Register
 * adds the about box entry, the wizard and its menu item, and packageFini shuts the units down in
 * reverse. Failures inside a Step are logged and go no further, so one failed unit does not keep
 * the next from running. The tool window is reached through a global slot, which has to be filled
 * before the unit that creates the form starts. The wizard's Execute and its menu item both end in
 * ShowForm.
 */
#include "orvane/VeskExpert.h"

#include "ide/IdeHost.h"
#include "ide/ImageList.h"
#include "orvane/ActiveProjectModel.h"
#include "orvane/ConfigurationService.h"
#include "orvane/DragDrop.h"
#include "orvane/FpuControl.h"
#include "orvane/PackageResources.h"
#include "orvane/VeskUtils.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

void Log(StringView line) {
  TVeskUtils::AddLogMessage(line);
}

// Runs one step of loading, registration or unloading: nothing it raises reaches the IDE.
template <class F> void Step(StringView failedLine, F&& fn) {
  // An Exception is handed to the logger together with the line; anything else leaves just the
  // line.
  try {
    fn();
  } catch (const Exception& e) {
    LogFailureLine(failedLine, e);
  } catch (...) {
    Log(failedLine);
  }
}

// Gives null when there are no menu services, no main menu or no top-level item named ToolsMenu,
// so callers must check. The search runs afresh on each call, so no pointer to an IDE item is
// kept.
TMenuItem* FindToolsMenu() {
  auto services = Supports<INTAServices>(BorlandIDEServices());
  TMenu* menu = services ? services->MainMenu() : nullptr;
  if (!menu) return nullptr;
  for (int i = 0; i < menu->Items()->Count(); ++i)
    if (SameName(menu->Items()->Items(i)->Name(), "ToolsMenu")) return menu->Items()->Items(i);
  return nullptr;
}

uint16_t& SavedControlWord() {
  static uint16_t cw = 0;
  return cw;
}

void InterfacesInitialization() {
  Log(u"");
  Log(u"Try load Orvane....");
  Log(u"VeskInterfaces.Initialization - Try call Set8087CW");
  Step(u"VeskInterfaces.Initialization - Failed", [] {
    // The old control word has to be read before it is changed, or unloading would put back this
    // package's own setting. MCW_EM masks the floating-point exceptions.
    SavedControlWord() = Get8087CW();
    Set8087CW(MCW_EM);
    Log(u"VeskInterfaces.Initialization - success");
  });
}

void InterfacesFinalization() {
  Log(u"VeskInterfaces.finalization - Try call Set8087CW");
  Step(u"VeskInterfaces.finalization - Failed", [] {
    Set8087CW(SavedControlWord());
    Log(u"VeskInterfaces.finalization - success");
  });
}

// Turns an empty slot into an exception, so callers use the window without a check and leave the
// failure to the Step or VeskGuard around them.
IVeskToolWindow& ToolWindow() {
  IVeskToolWindow* window = VeskToolWindow();
  if (!window) throw Exception(u"The tool window is not available");
  return *window;
}

void ExpertInitialization() {
  Log(u"VeskExpert.Initialization - Try create TVeskToolWindow");
  Step(u"VeskExpert.Initialization - failed", [] {
    ToolWindow().CreateForm();
    Log(u"VeskExpert.Initialization - success");
  });
}

void ExpertFinalization() {
  Log(u"");
  Log(u"***** Orvane prepare to destroy *****");
  Log(u"VeskExpert.finalization: Try remove tool window...");
  Step(u"VeskExpert.finalization: failed", [] {
    ToolWindow().RemoveForm();
    Log(u"VeskExpert.finalization: success");
  });
}

// How many units, from the first, have run their initialisation.
size_t& InitializedUnits() {
  static size_t n = 0;
  return n;
}

} // namespace

// Returns the slot by reference so that the window can be installed by assignment. As a
// function-local static it is ready on first use, whatever the order of static initialisation
// between source files.
IVeskToolWindow*& VeskToolWindow() {
  static IVeskToolWindow* window = nullptr;
  return window;
}

bool& ShowOnStart() {
  static bool show = true;
  return show;
}

TVeskExpert*& DockFrmExpert() {
  static TVeskExpert* expert = nullptr;
  return expert;
}

// TVeskExpert -----------------------------------------------------------------------------------

TVeskExpert::TVeskExpert() = default;

TVeskExpert::~TVeskExpert() {
  // Cleared only while it still points to this wizard, so that destroying an older one leaves a
  // newer one in place.
  if (DockFrmExpert() == this) DockFrmExpert() = nullptr;
  try {
    // The item has to leave the menu before the member FMenuItem frees it, or the menu would hold
    // a dangling pointer. An exception escaping a destructor would end the program, hence the
    // catch.
    if (TMenuItem* tools = FindToolsMenu(); tools && FMenuItem) tools->Remove(MenuItem());
  } catch (...) {
    // The IDE is unloading the package; the item goes with the wizard in any case.
  }
}

void TVeskExpert::Execute() {
  VeskGuard(u"TVeskExpert.Execute", [] { ToolWindow().ShowForm(); });
}

void TVeskExpert::OnExecute(TMenuItem* /*sender*/) {
  VeskGuard(u"TVeskExpert.OnExecute", [] { ToolWindow().ShowForm(); });
}

void TVeskExpert::AddToolsMenuItem() {
  Log(u"TVeskExpert.AddToolsMenuItem - Try get IDE TMain menu object");
  auto services = Supports<INTAServices>(BorlandIDEServices());
  TMenu* menu = services ? services->MainMenu() : nullptr;
  if (!menu) {
    Log(u"TVeskExpert.AddToolsMenuItem - IDE MainMenu not found!");
    return;
  }
  Log(u"TVeskExpert.AddToolsMenuItem - try find tools menu");
  const TBitmap icon = LoadPackageBitmap(kToolIconBitmap);
  Log(u"TVeskExpert.AddToolsMenuItem - try add Vesk icon in IDE image list");
  // The cast gives null both for a missing property and for a component of another type. The throw
  // below ends the registration, as Register's Step catches it.
  auto* images = dynamic_cast<TCustomImageList*>(menu->GetComponentProp("Images"));
  if (!images) throw Exception(u"The IDE's main menu has no image list");
  // The icon goes into the list before the item is made, because the item refers to it by the
  // index returned here.
  const int imageIndex = images->AddMasked(icon, TransparentColor(icon));
  Log(u"TVeskExpert.AddToolsMenuItem - Create custom menu item");
  auto item = NewComponent(FindClass("TMenuItem"));
  auto* menuItem = static_cast<TMenuItem*>(item.get());
  menuItem->SetCaption("Orvane");
  menuItem->SetName("QxOrvane");
  menuItem->SetIntProp("ImageIndex", imageIndex);
  // Capturing this is sound because the wizard owns the item, which is destroyed with it.
  menuItem->OnClick = [this](TMenuItem* sender) { OnExecute(sender); };
  // Moving the owner does not move the object, so menuItem stays valid for the insertion below.
  FMenuItem = std::move(item);
  Log(u"TVeskExpert.AddToolsMenuItem - try insert custom menu item in IDE main menu");
  if (TMenuItem* tools = FindToolsMenu()) {
    // Index 0 makes it the first entry of the Tools menu. Without that menu the item still exists
    // but is shown nowhere.
    tools->Insert(0, menuItem);
    Log(u"TVeskExpert.AddToolsMenuItem - success");
  } else {
    Log(u"TVeskExpert.AddToolsMenuItem - Tools menu not found!");
  }
}

// Register ----------------------------------------------------------------------------------

void Register() {
  Log(u"procedure Register - Enter");
  // One Step covers the whole registration, so the first failure ends it: without about box
  // services, no wizard is registered and no menu item is added.
  Step(u"procedure Register - Failed", [] {
    Log(u"procedure Register - Try add product info");
    {
      const TBitmap picture = LoadPackageBitmap(kAboutBitmap);
      auto about = Supports<IOTAAboutBoxServices>(BorlandIDEServices());
      if (!about) throw Exception(u"The IDE has no about box services");
      TAboutBoxEntry entry;
      entry.Maker = u"Halvor";
      entry.Notice = u"Copyright (c) Halvor. All rights reserved.";
      entry.Title = u"Halvor Orvane";
      entry.Description = entry.Notice +
                          u"\r\nData-aware controls for the data sets of your forms, made by "
                          u"dragging fields from the Orvane window.\r\nWeb: www.halvor.com\r\n"
                          u"Support: support@halvor.com";
      entry.Image = picture;
      entry.LargeImage = picture;
      about->AddProductInfo(entry);
    }
    ShowOnStart() = false;
    Log(u"procedure Register - Try create TVeskExpert");
    // This reference keeps the wizard alive until the end of the block, so the menu item can still
    // be added after the IDE has been given its own reference.
    TIntf<TVeskExpert> expert(new TVeskExpert);
    DockFrmExpert() = expert.Get();
    Log(u"procedure Register - Try call RegisterPackageWizard");
    RegisterPackageWizard(TIntf<IOTAWizard>(expert.Get()));
    Log(u"procedure Register - Try DockFrmExpert.AddToolsMeniItem");
    expert->AddToolsMenuItem();
    Log(u"procedure Register - success");
  });
}

// Loading and unloading ---------------------------------------------------------------------

const std::vector<TVeskPackageUnit>& VeskPackageUnits() {
  // Units whose load and unload do nothing are left out.
  static const std::vector<TVeskPackageUnit> units = {
      {u"VeskInterfaces", InterfacesInitialization, InterfacesFinalization},
      {u"VeskCfgIntf", InitializeVeskConfiguration, FinalizeVeskConfiguration},
      {u"VeskServicesProxy", ServicesProxyInitialization, ServicesProxyFinalization},
      {u"VeskDragAndDropIntf", DragAndDropInitialization, DragAndDropFinalization},
      {u"VeskExpert", ExpertInitialization, ExpertFinalization},
  };
  return units;
}

void packageInit() {
  const auto& units = VeskPackageUnits();
  // i is a reference to the shared counter, so packageFini knows where to begin and a second call
  // here does nothing. A unit whose step failed is counted too and will get its finalisation.
  for (size_t& i = InitializedUnits(); i < units.size(); ++i)
    Step(String(units[i].Name) + u".Initialization - Failed", units[i].Initialization);
}

void packageFini() {
  const auto& units = VeskPackageUnits();
  // With five units the counter starts at 5 and the calls run from units[4] to units[0], so the
  // control word saved first is restored last. It ends at 0, ready for another load.
  for (size_t& i = InitializedUnits(); i > 0; --i)
    Step(String(units[i - 1].Name) + u".finalization - Failed", units[i - 1].Finalization);
}

} // namespace lorq
