#pragma once
// The IDE's open tools and designer services as the tools reach them through
// BorlandIDEServices: notifiers, modules, form editors, projects, the designer and its
// selections, menus, the component palette and component editors.
#include <functional>
#include <string>

#include "ide/ComponentModel.h"
#include "ide/RefCountedInterface.h"
#include "rtl/Types.h"

namespace lorq {

class IOTAProject;
class IOTAModule;
class IDesigner;

// ---- notifiers ----

class IOTANotifier : public virtual IInterface {
public:
  virtual void AfterSave() = 0;
  virtual void BeforeSave() = 0;
  virtual void Destroyed() = 0;
  virtual void Modified() = 0;
};

// An expert or a package's wizard: the object behind its menu entry.
enum TWizardStateFlag : uint8_t { wsEnabled = 1 << 0, wsChecked = 1 << 1 };
using TWizardState = uint8_t; // TWizardStateFlag bits

class IOTAWizard : public virtual IOTANotifier {
public:
  virtual String GetIDString() = 0;
  virtual String GetName() = 0;
  virtual TWizardState GetState() = 0;
  virtual void Execute() = 0;
};

// A notifier that does nothing; notifier classes override what they need.
class TNotifierObject : public virtual IOTANotifier {
public:
  void AfterSave() override {}
  void BeforeSave() override {}
  void Destroyed() override {}
  void Modified() override {}
};

enum class TOTAFileNotification : int {
  ofnFileOpening = 0,
  ofnFileOpened = 1,
  ofnFileClosing = 2,
  ofnDefaultDesktopLoad = 3,
  ofnDefaultDesktopSave = 4,
  ofnProjectDesktopLoad = 5,
  ofnProjectDesktopSave = 6,
  ofnPackageInstalled = 7,
  ofnPackageUninstalled = 8,
  ofnActiveProjectChanged = 9,
};
// The IDE's name of a code ("ofnFileOpened").
const char* FileNotificationName(TOTAFileNotification code);

class IOTAIDENotifier : public virtual IOTANotifier {
public:
  virtual void FileNotification(TOTAFileNotification code, const String& fileName,
                                bool& cancel) = 0;
  virtual void BeforeCompile(const TIntf<IOTAProject>& project, bool& cancel) = 0;
  virtual void AfterCompile(bool succeeded) = 0;
};

class IOTAModuleNotifier : public virtual IOTANotifier {
public:
  virtual bool CheckOverwrite() = 0;
  virtual void ModuleRenamed(const String& newName) = 0;
};

class IOTAFormNotifier : public virtual IOTANotifier {
public:
  virtual void FormActivated() = 0;
  virtual void FormSaving() = 0;
  virtual void ComponentRenamed(TComponent* handle, const String& oldName,
                                const String& newName) = 0;
};

class IOTAPaletteNotifier : public virtual IOTANotifier {};

// The notifier service: registration answers an index that removal takes back.
class IOTAServices : public virtual IInterface {
public:
  virtual int AddNotifier(const TIntf<IOTAIDENotifier>& notifier) = 0;
  virtual void RemoveNotifier(int index) = 0;
};

// ---- modules, editors, projects ----

class IOTAEditor : public virtual IInterface {
public:
  virtual String FileName() const = 0;
  virtual TIntf<IOTAModule> Module() const = 0;
  virtual void Show() = 0;
  virtual bool Modified() const = 0;
};

// A source editor (the unit text).
class IOTASourceEditor : public virtual IOTAEditor {
public:
  virtual std::string Text() const = 0;
};

// A component of a designed form, found again by name on every use.
class IOTAComponent : public virtual IInterface {
public:
  virtual String ComponentType() const = 0;
  virtual TComponent* ComponentHandle() const = 0; // none once the component is gone
};

class IOTAFormEditor : public virtual IOTAEditor {
public:
  virtual TIntf<IOTAComponent> GetRootComponent() = 0;
  virtual TIntf<IOTAComponent> FindComponent(const String& name) = 0;
  virtual TIntf<IOTAComponent> CreateComponent(const TIntf<IOTAComponent>& container,
                                               const String& typeName, int x, int y, int w,
                                               int h) = 0;
  virtual int GetSelCount() = 0;
  virtual TIntf<IOTAComponent> GetSelComponent(int index) = 0;
  virtual void MarkModified() = 0;
  // The designer of the form (the IDE's native form editor gives it).
  virtual TIntf<IDesigner> Designer() = 0;
  virtual int AddNotifier(const TIntf<IOTAFormNotifier>& notifier) = 0;
  virtual void RemoveNotifier(int index) = 0;
};

class IOTAModule : public virtual IInterface {
public:
  virtual String FileName() const = 0;
  virtual int GetModuleFileCount() const = 0;
  virtual TIntf<IOTAEditor> GetModuleFileEditor(int index) const = 0;
  virtual TIntf<IOTAEditor> CurrentEditor() const = 0;
  virtual int GetOwnerCount() const = 0;
  virtual TIntf<IOTAProject> GetOwner(int index) const = 0;
  virtual int AddNotifier(const TIntf<IOTAModuleNotifier>& notifier) = 0;
  virtual void RemoveNotifier(int index) = 0;
  // Saves the module's files; false when it cannot.
  virtual bool Save(bool changeName, bool forceSave) = 0;
  virtual bool Close() = 0;
  virtual void Rename(const String& newFileName) = 0;
};

enum class TOTAModuleType : uint8_t { omtForm, omtDataModule, omtProjUnit, omtUnit, omtOther };

class IOTAModuleInfo : public virtual IInterface {
public:
  virtual String FileName() const = 0;
  virtual String FormName() const = 0;
  virtual TOTAModuleType ModuleType() const = 0;
  virtual TIntf<IOTAModule> OpenModule() = 0;
};

class IOTAProject : public virtual IOTAModule {
public:
  virtual String GetPersonality() const = 0; // "Delphi.Personality", "CPlusPlusBuilder.Personality"
  virtual String FrameworkType() const = 0;  // "VCL", "FMX"
  virtual int GetModuleCount() const = 0;
  virtual TIntf<IOTAModuleInfo> GetModule(int index) const = 0;
};

class IOTAProjectGroup : public virtual IOTAModule {
public:
  virtual TIntf<IOTAProject> ActiveProject() const = 0;
  virtual int ProjectCount() const = 0;
  virtual TIntf<IOTAProject> Projects(int index) const = 0;
};

class IOTAModuleServices : public virtual IInterface {
public:
  virtual int ModuleCount() const = 0;
  virtual TIntf<IOTAModule> Modules(int index) const = 0;
  virtual TIntf<IOTAModule> CurrentModule() const = 0;
  virtual TIntf<IOTAModule> FindModule(const String& fileName) const = 0; // letter case ignored
  virtual TIntf<IOTAModule> FindFormModule(const String& formName) const = 0;
  virtual TIntf<IOTAProject> GetActiveProject() const = 0;
  virtual TIntf<IOTAProjectGroup> MainProjectGroup() const = 0;
  virtual bool CloseAll() = 0;
};

class IOTAActionServices : public virtual IInterface {
public:
  virtual bool OpenFile(const String& fileName) = 0;
  virtual bool OpenProject(const String& projectName, bool newProjGroup) = 0;
  virtual bool ReloadFile(const String& fileName) = 0;
  virtual bool CloseFile(const String& fileName) = 0;
  virtual bool SaveFile(const String& fileName) = 0;
};

// The IDE's main menu and action list.
class INTAServices : public virtual IInterface {
public:
  virtual TMenu* MainMenu() = 0;
  // Inserts item next to (or, asChild, into) the item named targetName; an unknown target
  // appends item to the main menu's top level.
  virtual void InsertMenuItem(TMenuItem* item, const std::string& targetName, bool insertAfter,
                              bool asChild) = 0;
};

// ---- the designer ----

class IDesignerSelections : public virtual IInterface {
public:
  virtual int Count() const = 0;
  virtual TComponent* Get(int index) const = 0;
  virtual int Add(TComponent* item) = 0;
};
TIntf<IDesignerSelections> CreateSelectionList();

class IDesigner : public virtual IInterface {
public:
  virtual TComponent* Root() const = 0;
  // A new component of the class owned by the root, streamed inside parent (the root when
  // none), named uniquely; a control is placed at (left, top) and given width and height (its
  // class's default size when 0; a left or top of -1 lets the designer place it).
  virtual TComponent* CreateComponent(const TClassInfo& cls, TComponent* parent, int left, int top,
                                      int width, int height) = 0;
  virtual void DeleteComponent(TComponent* c) = 0;
  virtual TComponent* GetComponent(const std::string& name) const = 0;
  virtual void GetSelections(const TIntf<IDesignerSelections>& list) const = 0;
  virtual void SetSelections(const TIntf<IDesignerSelections>& list) = 0;
  virtual void SelectComponent(TComponent* c) = 0;
  virtual void ClearSelection() = 0;
  virtual void Modified() = 0;
  virtual void Activate() = 0;
  virtual TIntf<IDesigner> GetAncestorDesigner() const = 0;
  virtual bool IsComponentLinkable(TComponent* c) const = 0;
  virtual void MakeComponentLinkable(TComponent* c) = 0;
  virtual std::string UniqueName(const std::string& baseName) const = 0;
};

class IDesignNotification : public virtual IInterface {
public:
  virtual void ItemDeleted(const TIntf<IDesigner>& designer, TComponent* item) = 0;
  virtual void ItemInserted(const TIntf<IDesigner>& designer, TComponent* item) = 0;
  virtual void ItemsModified(const TIntf<IDesigner>& designer) = 0;
  virtual void SelectionChanged(const TIntf<IDesigner>& designer,
                                const TIntf<IDesignerSelections>& selection) = 0;
  virtual void DesignerOpened(const TIntf<IDesigner>& designer, bool resurrecting) = 0;
  virtual void DesignerClosed(const TIntf<IDesigner>& designer, bool goingDormant) = 0;
};

void RegisterDesignNotification(const TIntf<IDesignNotification>& n);
void UnregisterDesignNotification(const TIntf<IDesignNotification>& n);
// The designer of the form the user works on, or none.
TIntf<IDesigner> ActiveDesigner();
// The designer of the open form that holds the component, or none.
TIntf<IDesigner> FindRootDesigner(TComponent* component);

// ---- designer menus and component editors ----

class IMenuItem;

class IMenuItems : public virtual IInterface {
public:
  virtual int Count() const = 0;
  virtual TIntf<IMenuItem> GetItem(int index) const = 0;
  virtual void Clear() = 0;
  virtual TIntf<IMenuItem> AddItem(const String& caption, int shortCut, bool checked, bool enabled,
                                   std::function<void()> onClick, int helpContext,
                                   const String& name) = 0;
  virtual TIntf<IMenuItem> InsertItem(int index, const String& caption, int shortCut, bool checked,
                                      bool enabled, std::function<void()> onClick, int helpContext,
                                      const String& name) = 0;
  virtual TIntf<IMenuItem> AddActionItem(TAction* action, const String& name) = 0;
  virtual TIntf<IMenuItem> AddLine(const String& name) = 0;
  virtual TIntf<IMenuItem> InsertLine(int index, const String& name) = 0;
};

class IMenuItem : public virtual IMenuItems {
public:
  virtual String GetCaption() const = 0;
  virtual void SetCaption(const String& c) = 0;
  virtual bool GetChecked() const = 0;
  virtual void SetChecked(bool b) = 0;
  virtual bool GetEnabled() const = 0;
  virtual void SetEnabled(bool b) = 0;
  virtual bool GetVisible() const = 0;
  virtual void SetVisible(bool b) = 0;
  virtual String GetName() const = 0;
  virtual int GetMenuIndex() const = 0;
  virtual bool IsLine() const = 0;
};

class IComponentEditor : public virtual IInterface {
public:
  virtual TComponent* Component() const = 0;
  virtual TIntf<IDesigner> Designer() const = 0;
  virtual int GetVerbCount() = 0;
  virtual String GetVerb(int index) = 0;
  virtual void ExecuteVerb(int index) = 0;
  virtual void PrepareItem(int index, const TIntf<IMenuItem>& item) = 0;
  virtual void Edit() = 0; // the default action
};

// A component editor with no verbs; editors derive from it.
class TComponentEditor : public virtual IComponentEditor {
public:
  TComponentEditor(TComponent* c, TIntf<IDesigner> d) : FComponent(c), FDesigner(std::move(d)) {}
  TComponent* Component() const override { return FComponent; }
  TIntf<IDesigner> Designer() const override { return FDesigner; }
  int GetVerbCount() override { return 0; }
  String GetVerb(int) override { return {}; }
  void ExecuteVerb(int) override {}
  void PrepareItem(int, const TIntf<IMenuItem>&) override {}
  void Edit() override {
    if (GetVerbCount() > 0) ExecuteVerb(0);
  }

private:
  TComponent* FComponent;
  TIntf<IDesigner> FDesigner;
};

using TComponentEditorFactory =
    std::function<TIntf<IComponentEditor>(TComponent*, const TIntf<IDesigner>&)>;
// The editor registered last for the nearest class of the component wins.
void RegisterComponentEditor(const std::string& className, TComponentEditorFactory factory);
TIntf<IComponentEditor> GetComponentEditor(TComponent* c, const TIntf<IDesigner>& designer);

// ---- the component palette ----

class IOTAPaletteItem : public virtual IInterface {};

class IOTAPaletteGroup : public virtual IOTAPaletteItem {
public:
  virtual int Count() const = 0;
  virtual TIntf<IOTAPaletteItem> Items(int index) const = 0;
};

class IOTAComponentPaletteItem : public virtual IOTAPaletteItem {
public:
  virtual String ClassName() const = 0;
  virtual String PackageName() const = 0; // the design package's file name
};

class INTAPalettePaintIcon : public virtual IInterface {
public:
  virtual void Paint(TBitmap& canvas, int x, int y) = 0;
};

class IOTAPaletteServices : public virtual IInterface {
public:
  virtual TIntf<IOTAPaletteGroup> BaseGroup() const = 0;
  virtual int AddNotifier(const TIntf<IOTAPaletteNotifier>& notifier) = 0;
  virtual void RemoveNotifier(int index) = 0;
  // Brackets around a walk of the palette, called in this order.
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void PurgeCache() = 0;
  // Loads the design package that provides the item's component, unless it is loaded.
  virtual void EnsurePackageLoaded(const TIntf<IOTAComponentPaletteItem>& item) = 0;
};

// The one door to the IDE's services: Supports<IOTAModuleServices>(BorlandIDEServices()) and so
// on. Unset until a host is installed.
TIntf<IInterface>& BorlandIDEServices();

} // namespace lorq
