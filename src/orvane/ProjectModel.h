#pragma once
// The model of the open project: the wrappers of every data set, connection and form root the
// tool shows, built by scanning the project's forms and kept in step with the designer's and
// the IDE's events. Bursts of designer events (fields inserted, renamed or deleted, data sets
// deleted, connections switched) are collected and handled once by one-shot timers on the
// host's clock.
#include <cstdint>
#include <memory>
#include <vector>

#include "ide/ComponentModel.h"
#include "ide/ToolsApi.h"
#include "orvane/ComponentWrappers.h"
#include "orvane/DataSetWrapper.h"
#include "orvane/FieldWrappers.h"
#include "orvane/ModelInterfaces.h"
#include "orvane/SvcManager.h"
#include "orvane/VeskUtils.h"

namespace lorq {

class TDataSetList;

// The model's events that can be switched off, by bit.
enum class TDsListDisabledEvent : uint8_t {
  deDataSetListLoad,
  deComponentRename,
  deComponentInsert,
  deComponentDelete,
  deRefreshDataSetList,
  deOnItemModified,
  deOnItemInserted,
  deOnItemDeleted,
  deRefreshFieldAttr,
  deRefershChildObject,
  deRefreshFieldDefs,
  deNewSessionAdded,
  deFieldIndexModified,
  deComponentRenamed,
  dePackageInstalled,
  deFileNotification,
  deProjectClose,
  deSelectionChanged,
};

// Child-object actions of OnRefershChildObject.
enum TChildAction : int {
  caFieldAdded = 0,
  caFieldRefreshed = 1,
  caFieldDeleted = 2,
  caAdditionsDone = 3,
  caDeletionsDone = 4,
  caInheritedFieldAdded = 5,
};

// One deferred callback: a one-shot timer on the host's clock, restarted by every new item so
// that a burst is handled once, after its last item.
class TDefferedCallback {
public:
  TDefferedCallback(TDataSetList* dataSetList, uint32_t interval);
  virtual ~TDefferedCallback();
  TDefferedCallback(const TDefferedCallback&) = delete;
  TDefferedCallback& operator=(const TDefferedCallback&) = delete;
  virtual void OnTimer() {}
  virtual void AddItem(const TCustomComponentAttrPtr& /*item*/, bool /*immediate*/) {}
  bool Pending() const;
  // Stops the timer without running it (the model is being torn down).
  void Cancel();

protected:
  // Stops the timer and starts it again, unless the project has been destroyed.
  void ResetTimer();
  void StopTimer();
  TDataSetList* FDataSetList;

private:
  std::unique_ptr<TComponent> FTimer; // a TTimer
};

// Removes the data set and connection wrappers queued for deletion (100 ms).
class TDefferdDeleteDataSet final : public TDefferedCallback {
public:
  explicit TDefferdDeleteDataSet(TDataSetList* dataSetList) : TDefferedCallback(dataSetList, 100) {}
  void OnTimer() override;
  void AddItem(const TCustomComponentAttrPtr& item, bool immediate) override;
  int Count() const { return FCount; }

private:
  int FCount = 0;
};

// Reports the field additions (action 3) or deletions (action 4) of the queued data sets.
class TDefferedFieldCallback final : public TDefferedCallback {
public:
  TDefferedFieldCallback(TDataSetList* dataSetList, int action)
      : TDefferedCallback(dataSetList, 50), FAction(action) {}
  void OnTimer() override;
  void AddItem(const TCustomComponentAttrPtr& item, bool immediate) override;

private:
  std::vector<TDataSetAttrPtr> FDataSetAttrList;
  int FAction;
};

// Tells the window that sessions changed, once per burst.
class TDefferedOnSessionChange final : public TDefferedCallback {
public:
  explicit TDefferedOnSessionChange(TDataSetList* dataSetList)
      : TDefferedCallback(dataSetList, 50) {}
  void OnTimer() override;
  void AddItem(const TCustomComponentAttrPtr& item, bool immediate) override;
};

// Handles the fields added to forms that inherit from another.
class TDefferedDescendantFieldCallBack final : public TDefferedCallback {
public:
  explicit TDefferedDescendantFieldCallBack(TDataSetList* dataSetList)
      : TDefferedCallback(dataSetList, 50) {}
  void OnTimer() override;
  void AddItem(TField* field, int action);

private:
  // A queued field, with the names it is found again by: the designer may free it before the
  // timer runs.
  struct TQueuedField {
    TField* Field;
    std::string Name;
    std::string RootName;
  };
  std::vector<TQueuedField> FFieldList;
  std::vector<int> FActionList;
};

class TDataSetList final : public IVeskDataSetList,
                           public IVeskSvcManagerOwner,
                           public IVeskDataSetModel,
                           public std::enable_shared_from_this<TDataSetList> {
public:
  // Registers its design notification and IDE notifiers.
  TDataSetList();
  ~TDataSetList() override;
  TDataSetList(const TDataSetList&) = delete;
  TDataSetList& operator=(const TDataSetList&) = delete;

  // IVeskDataSetList
  TDataSetAttrPtr IntfGetItem(int index) override;
  int GetCount() override { return FItem.Count(); }
  void RegisterEvents(const IVeskEventsPtr& events) override;
  void BuildDataSetList(bool clear) override;
  void SetActiveDesignerModified() override;
  void EnableEvents(uint8_t event) override;
  void DisableEvents(uint8_t event) override;
  void IntfRegisterProjectNotifier() override { FSvcManager->RegisterProjectNotifier(); }
  TDataSetAttrPtr IntfGetMasterDataSet(const TDataSetAttrPtr& source) override;
  void SelectFieldDefs(const TFieldDefsAttrPtr& fieldDef, bool addToSelection) override;
  void IntfDestroyObject() override;
  void IntfPreferencesWasChanged() override;
  TControlType IntfGetClassTypeByName(const String& className) override;
  void IntfRegisterConfigurationService(const IVeskConfigurationServicePtr& service) override;
  TVeskSelectionListPtr IntfCreateSelectionList() override;
  void IntfSetSelections(const TVeskSelectionListPtr& selList) override;
  String GetActiveProjectName() override;
  bool IsModuleFromProject(const String& fileName) override {
    return FSvcManager->IsModuleFromProject(fileName);
  }
  void GoDormant() override { FDormant = true; }
  void Resurrect() override;
  void CreateDefaultControl(const String& formName, const String& dataSetName) override;
  int GetConnectionCount() override { return FConnectionItem.Count(); }
  TConnectionAttrPtr GetConnectionItem(int index) override;

  // IVeskSvcManagerOwner
  bool IsDormant() const override { return FDormant; }
  void PrepareDelete(const String& fileName) override;
  void DeleteItems() override;

  // Empties the data set, connection and form lists.
  void Clear();
  bool IsEventEnabled(TDsListDisabledEvent event) const;
  const IVeskEventsPtr& Events() const { return FEvents; }
  TSvcManager& SvcManager() const { return *FSvcManager; }
  const IVeskConfigurationServicePtr& ConfigurationService() const { return FConfigurationService; }
  bool BuildInProgress() const { return FBuildInProgress; }
  bool Detached() const { return FDetached; }

  // Selects the object in the active designer, without hearing the selection back.
  void Select(TPersistent* obj, bool addToSelection);
  // The data set wrapper of that form and component name (letter case significant), -1.
  int IndexOfName(const String& formName, const String& dataSetName) const;
  TDataSetAttrPtr GetMasterDataSet(const TDataSetAttrPtr& dataSetAttr);
  TIntf<IOTAModule> OpenModule(const TIntf<IOTAModuleInfo>& info) {
    return FSvcManager->OpenModule(info);
  }
  TIntf<IOTAModule> OpenModule(const String& fileName) { return FSvcManager->OpenModule(fileName); }
  // Lookups answer none rather than raising.
  TFieldAttrPtr GetFieldAttrByObj(TComponent* field) const;
  TDataSetAttrPtr GetDataSetAttrByObj(TComponent* dataSet) const;
  TDataSetAttrPtr GetDataSetAttrByFieldDefObj(const TFieldDef* fieldDef) const;
  TConnectionAttrPtr GetConnectionAttrByObj(TComponent* connection) const;
  TDataSetAttrPtr FindDataSetByFieldObj(TComponent* field) const;
  int IndexOfIntf(const TDataSetAttr* attr) const;
  // The position of the component's data set wrapper (a bisection by serial number), -1.
  int IndexOfObject(const TComponent* component) const;
  TDataSetAttrPtr Item(int index) const;
  // Marks deleted one wrapper.
  void PrepareDelete(const TCustomComponentAttrPtr& attr);
  // IVeskDataSetModel
  TDataSetAttr* FindDataSetAncestor(TDataSetAttr& attr) override;
  // By form name, letter case ignored.
  TFormAttr* GetFormAttr(const String& formName) override;
  TFormAttr* CreateFormAttr(TComponent* root) override;
  // Both names compared with letter case ignored.
  TConnectionAttr* GetConnectionAttr(const String& formName, const String& connectionName) override;
  TConnectionAttr* CreateConnectionAttr(TComponent* connection) override;
  void InternalUpdateFieldDefs(TDataSetAttr& attr, bool notify, bool noClear) override;
  void IntfSetSelections(const TVeskSelectionList& list) override;
  void SetSelectionEventsEnabled(bool enabled) override;
  void SetFieldSelectionsEnabled(bool enabled) override;
  void SetChildRefreshEventsEnabled(bool enabled) override;
  void OnRefreshDatasetList(const String& fileName, TVeskRefreshMode mode) override;
  void OnRefershChildObject(TDataSetAttr& attr, const String& childName, int action) override;
  void OnSessionChanged() override;

  TFormAttr* GetFormAttr(const TComponent* root) const;
  void RefreshFieldAttr(TDataSet* dataSet, const TDataSetAttrPtr& dataSetAttr, bool onlyExisting);
  void UpdateFieldsInfo(const TDataSetAttrPtr& dataSetAttr);

  // The designer's and the IDE's events, as the services manager and the design notification
  // deliver them.
  TCustomComponentAttrPtr DoComponentInserted(TComponent* component, const String& unitName,
                                              const String& name);
  void DoComponentRename(TComponent* component, const String& oldName, const String& newName);
  void DoComponentDelete(TComponent* component);
  void DoRefreshChildObject(const TDataSetAttrPtr& dataSetAttr, int action, const String& name,
                            TComponent* component);
  void OnComponentRenamed(TFormNotifier* sender, TComponent* handle, const String& oldName,
                          const String& newName);
  void OnItemModified(const TIntf<IDesigner>& designer);
  void OnItemDeleted(const TIntf<IDesigner>& designer, TComponent* item);
  void OnItemInserted(const TIntf<IDesigner>& designer, TComponent* item);
  void OnFileNotification(TOTAFileNotification code, const String& fileName);
  void OnProjectClose();
  void OnModuleRenamed(const String& oldName, const String& newName);
  void OnSelectionChanged(const TIntf<IDesignerSelections>& selections);
  void OnPackageInstalled() {}

  // The deferred callbacks.
  TDefferdDeleteDataSet& DefferdDeleteDataSet() { return *FDefferdDeleteDataSet; }
  TDefferedFieldCallback& DefferedAddField() { return *FDefferedAddField; }
  TDefferedFieldCallback& DefferedDeleteField() { return *FDefferedDeleteField; }
  TDefferedOnSessionChange& DefferedOnSessionChange() { return *FDefferedOnSessionChange; }
  TDefferedDescendantFieldCallBack& DefferedDescendantFieldCallBack() {
    return *FDefferedDescendantFieldCallBack;
  }

  // The wrapper lists.
  const TVeskObjectList& Items() const { return FItem; }
  const TVeskObjectList& FormItems() const { return FFormItem; }
  const TVeskObjectList& ConnectionItems() const { return FConnectionItem; }
  const TVeskObjectList& SelectionCache() const { return FSelectionChache; }

private:
  // Stops the timers, silences and unregisters every notifier, lets the wrappers go.
  void Detach();
  void GetDsListFromModule(const TIntf<IOTAModule>& module, TComponentList& list);
  void InternalOnItemModified(const TIntf<IDesigner>& designer,
                              const TIntf<IDesignerSelections>& selection);
  TDataSetAttrPtr EnsureDataSetAttr(const TIntf<IDesigner>& designer, TComponent* component);
  void AddDataSetAttr(const TDataSetAttrPtr& attr);

  TVeskObjectList FItem;
  TVeskObjectList FFormItem;
  TVeskObjectList FConnectionItem;
  std::unique_ptr<TSvcManager> FSvcManager;
  uint32_t FDisabledEvents = 0;
  IVeskEventsPtr FEvents;
  bool FBuildInProgress = false;
  IVeskConfigurationServicePtr FConfigurationService;
  TVeskObjectList FSelectionChache;
  bool FDormant = false;
  bool FDetached = false;
  std::unique_ptr<TDefferdDeleteDataSet> FDefferdDeleteDataSet;
  std::unique_ptr<TDefferedFieldCallback> FDefferedAddField;
  std::unique_ptr<TDefferedFieldCallback> FDefferedDeleteField;
  std::unique_ptr<TDefferedOnSessionChange> FDefferedOnSessionChange;
  std::unique_ptr<TDefferedDescendantFieldCallBack> FDefferedDescendantFieldCallBack;
  bool FNeedEndUpdate = false;
};

// A new model of the active project, as the interop services make it.
IVeskDataSetListPtr NewDataSetList();

} // namespace lorq
