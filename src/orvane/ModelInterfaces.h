#pragma once
// The interfaces through which the tool's project model, the palette's control list, the
// start-up object and the tool window meet: the model's event sink, the model itself, the
// control list and the access point that hands them out for the attached project.
#include <cstdint>
#include <memory>

#include "ide/ComponentModel.h"
#include "orvane/ConfigurationService.h"
#include "orvane/DataSetWrapper.h"
#include "rtl/Types.h"

namespace lorq {

class IVeskToolWindowForm;
class TVeskSelectionList;
using TConnectionAttrPtr = std::shared_ptr<TConnectionAttr>;
using TVeskSelectionListPtr = std::shared_ptr<TVeskSelectionList>;

// What the model reports; the tool window receives it through TEvents.
class IVeskEvents {
public:
  virtual ~IVeskEvents() = default;
  virtual void OnProjectOpened() = 0;
  virtual void OnProjectClosed() = 0;
  virtual void OnComponentDelete() = 0;
  virtual void OnComponentInsert(const TCustomComponentAttrPtr& componentAttr) = 0;
  virtual void OnComponentRename(const String& oldName, const String& newName,
                                 const TDataSetAttrPtr& dataSetAttr) = 0;
  virtual void OnRefreshDatasetList(const String& fileName, TVeskRefreshMode refreshMode) = 0;
  // Action: 0 field added, 1 renamed or refreshed, 2 deleted, 3 deferred additions done, 4
  // deferred deletions done, 5 added to a form that inherits from another.
  virtual void OnRefershChildObject(const TDataSetAttrPtr& dataSetAttr, const String& childName,
                                    int action) = 0;
  virtual void OnRefreshFieldDefs(const TDataSetAttrPtr& dataSetAttr) = 0;
  virtual void OnFieldIndexModified(const TDataSetAttrPtr& dataSetAttr,
                                    const TFieldAttrPtr& fieldAttr, int oldIndex, int newIndex) = 0;
  virtual void OnProjectRenamed(const String& newName) = 0;
  virtual void RegisterForm(IVeskToolWindowForm* form) = 0;
  virtual void UnRegisterForm() = 0;
  virtual void OnSessionChanged() = 0;
  virtual void OnFormRenamed(const String& oldName, const String& newName) = 0;
  virtual void OnSessionRenamed(const String& oldName, const String& newName) = 0;
  virtual void OnSelectionChanged() = 0;
  virtual void OnFormSelected(const String& name) = 0;
  virtual void SendRefreshMessage(const String& fileName, TVeskRefreshMode refreshMode) = 0;
  virtual void ShowMainForm() = 0;
  virtual void DisableEvents(uint8_t event) = 0;
  virtual void EnableEvents(uint8_t event) = 0;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate(bool sort) = 0;
  virtual void BeginDelete() = 0;
  virtual void EndDelete() = 0;
};
using IVeskEventsPtr = std::shared_ptr<IVeskEvents>;

// The tool window as the event fan-out reaches it (the window implements it); Sender is the
// fan-out object.
class IVeskToolWindowForm {
public:
  virtual ~IVeskToolWindowForm() = default;
  virtual void OnProjectOpened(IVeskEvents* sender) = 0;
  virtual void OnProjectClosed() = 0;
  virtual void ComponentDeleted(IVeskEvents* sender) = 0;
  virtual void ComponentInserted(IVeskEvents* sender, const TCustomComponentAttrPtr& attr) = 0;
  virtual void ComponentRenamed(IVeskEvents* sender, const String& oldName, const String& newName,
                                const TDataSetAttrPtr& dataSetAttr) = 0;
  virtual void RefreshDataSetList(IVeskEvents* sender, const String& fileName,
                                  TVeskRefreshMode refreshMode, bool force) = 0;
  virtual void RefreshFields(IVeskEvents* sender, const TDataSetAttrPtr& dataSetAttr,
                             const String& childName, int action) = 0;
  virtual void RefreshFieldDefs(IVeskEvents* sender, const TDataSetAttrPtr& dataSetAttr) = 0;
  virtual void OnFieldIndexModified(IVeskEvents* sender, const TDataSetAttrPtr& dataSetAttr,
                                    const TFieldAttrPtr& fieldAttr, int oldIndex, int newIndex) = 0;
  virtual void OnProjectRenamed(IVeskEvents* sender, const String& newName) = 0;
  virtual void OnSessionChanged() = 0;
  virtual void OnFormRenamed(const String& oldName, const String& newName) = 0;
  virtual void OnSessionRenamed(const String& oldName, const String& newName) = 0;
  virtual void OnSelectionChanged() = 0;
  virtual void OnFormSelected(const String& name) = 0;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate(bool sort) = 0;
  virtual void BeginDelete() = 0;
  virtual void EndDelete() = 0;
  // The window that posted messages go to (a handle of the host's message loop).
  virtual intptr_t Handle() const = 0;
  virtual bool Visible() const = 0;
};

// One data-aware control of the palette.
class IVeskIDEControlItem {
public:
  virtual ~IVeskIDEControlItem() = default;
  virtual const TBitmap& GetImage() const = 0;
  virtual String GetControlName() const = 0;
  virtual String GetPackageName() const = 0;
};
using IVeskIDEControlItemPtr = std::shared_ptr<IVeskIDEControlItem>;

// The data-aware controls installed in the IDE.
class IVeskIDEControlList {
public:
  virtual ~IVeskIDEControlList() = default;
  virtual void Load() = 0;
  virtual void Clear() = 0;
  // A new 16 x 16 picture that the caller keeps.
  virtual TBitmap GetImageByClassName(const String& className, TControlType ctrlType) = 0;
  virtual IVeskIDEControlItemPtr GetFieldCtrl(int index) = 0;
  virtual int GetFieldCtrlCount() = 0;
  virtual IVeskIDEControlItemPtr GetDataSetCtrl(int index) = 0;
  virtual int GetDataSetCtrlCount() = 0;
  virtual bool IsLoaded() = 0;
  virtual int ImageHeight() = 0;
  virtual int ImageWidth() = 0;
  virtual bool IsVisualControl(const String& className) = 0;
};
using IVeskIDEControlListPtr = std::shared_ptr<IVeskIDEControlList>;

// The model of the attached project: its data sets, connections and forms.
class IVeskDataSetList {
public:
  virtual ~IVeskDataSetList() = default;
  virtual TDataSetAttrPtr IntfGetItem(int index) = 0;
  virtual int GetCount() = 0;
  virtual void RegisterEvents(const IVeskEventsPtr& events) = 0;
  virtual void BuildDataSetList(bool clear) = 0;
  virtual void SetActiveDesignerModified() = 0;
  virtual void EnableEvents(uint8_t event) = 0;
  virtual void DisableEvents(uint8_t event) = 0;
  virtual void IntfRegisterProjectNotifier() = 0;
  virtual TDataSetAttrPtr IntfGetMasterDataSet(const TDataSetAttrPtr& source) = 0;
  virtual void SelectFieldDefs(const TFieldDefsAttrPtr& fieldDef, bool addToSelection) = 0;
  // Ends the model's work: it lets go of its wrappers, its notifiers and its sink; the object
  // itself stays until its last reference goes.
  virtual void IntfDestroyObject() = 0;
  virtual void IntfPreferencesWasChanged() = 0;
  virtual TControlType IntfGetClassTypeByName(const String& className) = 0;
  virtual void IntfRegisterConfigurationService(const IVeskConfigurationServicePtr& service) = 0;
  virtual TVeskSelectionListPtr IntfCreateSelectionList() = 0;
  virtual void IntfSetSelections(const TVeskSelectionListPtr& selList) = 0;
  virtual String GetActiveProjectName() = 0;
  virtual bool IsModuleFromProject(const String& fileName) = 0;
  virtual void GoDormant() = 0;
  virtual void Resurrect() = 0;
  virtual void CreateDefaultControl(const String& formName, const String& dataSetName) = 0;
  virtual int GetConnectionCount() = 0;
  virtual TConnectionAttrPtr GetConnectionItem(int index) = 0;
};
using IVeskDataSetListPtr = std::shared_ptr<IVeskDataSetList>;

// The access point of the attached project's model.
class IVeskInteropServices {
public:
  virtual ~IVeskInteropServices() = default;
  virtual IVeskDataSetListPtr GetDataSetList() = 0;
  virtual IVeskIDEControlListPtr GetIDECtrlList() = 0;
  virtual IVeskConfigurationServicePtr GetConfigurationService() = 0;
  virtual void RegisterConfigurationService(const IVeskConfigurationServicePtr& service) = 0;
  virtual void CreateObjects() = 0;
};
using IVeskInteropServicesPtr = std::shared_ptr<IVeskInteropServices>;

} // namespace lorq
