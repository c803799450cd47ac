#pragma once
// The wrappers of designed components: each remembers its component's form, unit and names and
// finds the live component again through the IDE on every use, since the designer may have
// recreated it; the small wrappers of forms and connections; the scan that wraps the components
// of one form and merges them into a model list; and the list of selected wrappers.
#include <functional>
#include <memory>
#include <vector>

#include "ide/ToolsApi.h"
#include "orvane/ConfigurationService.h"
#include "orvane/VeskUtils.h"
#include "rtl/Types.h"

namespace lorq {

class TCustomComponentAttr;
class TDataSetList;
using TCustomComponentAttrPtr = std::shared_ptr<TCustomComponentAttr>;

// What the wrappers need of the model's services manager.
class IVeskSvcManager {
public:
  virtual ~IVeskSvcManager() = default;
  // A number no other caller of this manager has been given.
  virtual int GetUniqueValue() = 0;
  // The model's configuration service; null when there is none.
  virtual IVeskConfigurationServicePtr ConfigurationService() = 0;
  // The project model the wrappers belong to; none outside a model.
  virtual TDataSetList* DataSetList() { return nullptr; }
};

// The control index codes of the pseudo choices; any other index is a position in the list.
inline constexpr int kDetailsCtrlIndex = 2024;
inline constexpr int kNoneCtrlIndex = 2025;

// The tool window's menu list that the wrappers fill.
class IVeskMenu {
public:
  virtual ~IVeskMenu() = default;
  virtual void Clear() = 0;
  virtual void AddItem(const String& name, const String& className, int index) = 0;
  virtual void AddSubItem(const String& name, const String& className, int index,
                          int parentIndex) = 0;
};

enum class TCtrlCreationMode : uint8_t { ccmDataGridView, ccmDetails, ccmNone };
enum class TControlType : uint8_t { ctDataSet, ctField, ctComponent, ctOther };

class TCustomComponentAttr : public IVeskListedWrapper,
                             public std::enable_shared_from_this<TCustomComponentAttr> {
public:
  TCustomComponentAttr(TCustomComponentAttr* owner, const TClassInfo* componentClass,
                       IVeskSvcManager* svcManager);
  ~TCustomComponentAttr() override;

  TCustomComponentAttr* Owner() const { return FOwner; }
  const TClassInfo* ComponentClass() const { return FClassType; }
  const String& ComponentName() const { return FComponentName; }
  virtual void SetComponentName(const String& name) { FComponentName = name; }
  const String& ComponentFormName() const { return FFormName; }
  virtual void SetFormName(const String& name) { FFormName = name; }
  const String& ComponentUnitName() const { return FUnitName; }
  void SetUnitName(const String& name) { FUnitName = name; }
  // The live component, found again through the IDE; the one last found when the IDE does not
  // find it.
  virtual TComponent* GetComponent();
  virtual void SetComponent(TComponent* component) {
    FComponent = component;
    FComponentSerial = component ? component->SerialNumber() : 0;
  }
  // The stored component, not looked for again.
  TComponent* GetFComponent() const { return FComponent; }
  // Whether the unit's module is open and its form editor finds the component.
  bool IsValid() const;
  bool InheritsFrom(std::string_view className);
  TCtrlCreationMode CtrlCreationMode() const { return FCtrlCreationMode; }

  // IVeskListedWrapper
  int Index() const override { return FIndex; }
  void SetIndex(int index) override { FIndex = index; }
  const void* Component() const override { return FComponent; }
  // Taken when the component is set or found again, so that a list holding the wrapper of a
  // component the designer has just freed still sorts without reading it.
  uint64_t ComponentSerial() const override { return FComponentSerial; }

  virtual bool IntfInheritsFrom(StringView className);
  virtual String IntfComponentClassName();
  virtual String IntfComponentName(bool addFormName);
  String IntfFormName() const { return FFormName; }
  String IntfUnitName() const { return FUnitName; }
  TCustomComponentAttr* IntfGetOwner() const { return FOwner; }
  virtual void IntfSetCtrlCreationMode(TCtrlCreationMode mode) { FCtrlCreationMode = mode; }
  TCtrlCreationMode IntfGetCtrlCreationMode() const { return FCtrlCreationMode; }
  virtual int IntfGetControlType();

  // The control choice: derived on first need from the choices the descendants list.
  IVeskBindableControlInfoPtr GetCurrentMenuItem();
  String IntfGetCurrentCtrlClassName();
  int IntfGetCtrlIndex();
  // 2024 and 2025 choose "Details" and "None"; any other index must be a position in the
  // choices (EListError otherwise, nothing changed).
  void IntfSetCtrlIndex(int index);
  // The choices whose class the IDE knows (and the pseudo ones), each tagged with its index.
  void GetCtrlMenu(IVeskMenu& list);
  // Fills the choices (descendants) and derives the choice; reset forgets the current one.
  virtual void EnumDBControlList(bool reset);
  // Selects the component in the active designer.
  void IntfSelect(bool addToSelection);
  // The component editor's verbs, but the tool's own, each with the editor's index and
  // followed by the sub-items the editor gives it.
  void IntfGetMenu(IVeskMenu& list);
  // Runs the verb, then the sub-item the editor gives it at subMenuIndex, when it gives any.
  void IntfExecuteVerb(int verbId, int subMenuIndex);
  // The component editor's default action.
  virtual void IntfEdit();
  // What the designer selects for the wrapper: the resolved component.
  virtual TPersistent* IntfGetPersistent() { return GetComponent(); }
  // Base: shows the form editor of the form named formName and creates nothing (0).
  virtual int IntfCreateControl(const String& targetName, const String& formName, int x, int y,
                                bool createLabel);
  // The managed designers' drops: never accepted, nothing created.
  virtual bool IntfDotNetAcceptedDragAndDrop(intptr_t) { return false; }
  virtual int IntfDotNetCreateControl(intptr_t, int, int, bool) { return 0; }
  // The component a control is created in: the component targetName of the form formName, or
  // the open form named targetName; the active form editor's root otherwise.
  static TComponent* GetTargetComponent(const String& targetName, const String& formName);
  int GetGuid() const { return FGuid; }
  bool GetSelected() const { return FSelected; }
  void SetSelected(bool value) { FSelected = value; }
  bool IsDeleted() const { return FDeleted; }
  void SetDeleted(bool value) { FDeleted = value; }
  bool IsInserted() const { return FIsInserted; }
  void SetIsInserted(bool value) { FIsInserted = value; }

protected:
  // The form editor's component named like the wrapper, opening the form's module when it is
  // part of the active project but not open; none when not found.
  TIntf<IOTAComponent> GetOTAComponent() const;
  // The designer of the resolved component's form; the active one when that form is not open.
  TIntf<IDesigner> GetComponentDesigner();
  TIntf<IComponentEditor> VeskGetComponentEditor();
  void NeedCtrlMenuItems() { EnumDBControlList(false); }
  // The personality's default choice for this wrapper; none unless it is a binding target.
  virtual IVeskBindableControlInfoPtr GetDefaultMenuItem();
  int CandidateCtrlIndex() const;

  String FComponentName;
  String FFormName;
  String FUnitName;
  const TClassInfo* FClassType;
  TComponent* FComponent = nullptr; // not owned
  uint64_t FComponentSerial = 0;
  IVeskSvcManager* FSvcManager;
  TCustomComponentAttr* FOwner;
  TCtrlCreationMode FCtrlCreationMode = TCtrlCreationMode::ccmDataGridView;
  IVeskPersonalityUISettingsPtr FPersonalityUISettions;
  IVeskBindableControlInfoListPtr FCtrlMenuItems; // filled by the descendants
  String FCtrlClassName;
  int FCtrlIndex = 0;
  int FGuid;
  int FIndex = -1;
  bool FSelected = false;
  bool FDeleted = false;
  bool FIsInserted = false;
};

// A form or data module.
class TFormAttr : public TCustomComponentAttr {
public:
  using TCustomComponentAttr::TCustomComponentAttr;
  // Shows the form editor of the wrapper's unit.
  void IntfEdit() override;
};

class TConnectionAttr : public TCustomComponentAttr {
public:
  using TCustomComponentAttr::TCustomComponentAttr;
  // Also remembers whether the connection is connected.
  void SetComponent(TComponent* component) override;
  bool Connected() const { return FConnected; }
  // "<connection> {<form>}"; empty when either name is unknown.
  String GetSessionName();

private:
  bool FConnected = false;
};

// The way a scan creates wrappers of the class it was given.
using TComponentAttrClass = std::function<TCustomComponentAttrPtr(
    TCustomComponentAttr* owner, const TClassInfo* componentClass, IVeskSvcManager* svcManager)>;

template <class T> TComponentAttrClass ComponentAttrClass() {
  return [](TCustomComponentAttr* owner, const TClassInfo* cls, IVeskSvcManager* svc) {
    return std::make_shared<T>(owner, cls, svc);
  };
}

// Wraps the components of one form that are of the given classes.
class TComponentList {
public:
  explicit TComponentList(IVeskSvcManager* svcManager) : FSvcManager(svcManager) {}
  ~TComponentList() { Clear(); }
  TComponentList(const TComponentList&) = delete;
  TComponentList& operator=(const TComponentList&) = delete;

  void SetComponentAttr(TComponentAttrClass cls) { FCustomComponentAttrClass = std::move(cls); }
  void Clear() { FItem.Clear(); }
  // Wraps every component owned by the form's root, in the root's order, that is of one of the
  // classes; a dormant designer is woken first.
  TVeskObjectList& BuildComponentList(const TIntf<IOTAFormEditor>& formEditor,
                                      const std::vector<std::string>& componentTypes);
  // Adds the wrappers of components the list does not hold yet (same form and component name,
  // letter case significant); the held ones are kept and told their name again.
  void AddOrReplace(TVeskObjectList& baseList);
  void AddToExisting(TVeskObjectList& baseList);
  const TVeskObjectList& Items() const { return FItem; }

private:
  void StrProc(TComponent* component);

  TVeskObjectList FItem;
  IVeskSvcManager* FSvcManager;
  TIntf<IOTAFormEditor> FFormEditor;
  TComponentAttrClass FCustomComponentAttrClass;
};

// The wrappers the user has selected in the tool window.
class TVeskSelectionList {
public:
  TCustomComponentAttrPtr GetItem(int index) const;
  void Add(TCustomComponentAttrPtr item) { FList.push_back(std::move(item)); }
  int Count() const { return static_cast<int>(FList.size()); }
  void Clear() { FList.clear(); }

private:
  std::vector<TCustomComponentAttrPtr> FList;
};

} // namespace lorq
