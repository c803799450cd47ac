#include "orvane/ProjectModel.h"

#include <algorithm>

#include "orvane/ActiveProjectModel.h"
#include "orvane/ConfigurationService.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

bool IsDataSetFamily(const TComponent* c) {
  return c && (c->InheritsFrom("TDataSet") || c->InheritsFrom("TCustomKqSQL") ||
               c->InheritsFrom("TKqScript"));
}

bool IsConnection(const TComponent* c) {
  return c && c->InheritsFrom("TCustomKqConnection");
}

bool IsComponentLayer(const TComponent* c) {
  return c && (c->InheritsFrom("TCustomKqDataSet") || c->InheritsFrom("TCustomKqSQL") ||
               c->InheritsFrom("TKqScript"));
}

String NameOf(const TComponent* c) {
  return c ? Utf8ToString(c->Name()) : String();
}

template <class T> std::shared_ptr<T> At(const TVeskObjectList& list, int i) {
  return std::dynamic_pointer_cast<T>(list.Get(i));
}

TDataSetAttrPtr SharedOf(TDataSetAttr& attr) {
  return std::static_pointer_cast<TDataSetAttr>(attr.shared_from_this());
}

// The data source the data set's MasterSource names; none when it has none.
TComponent* GetMasterSource(const TComponent* c) {
  try {
    if (!c->ClassInfo().FindProperty("MasterSource")) return nullptr;
    return dynamic_cast<TDataSource*>(c->GetComponentProp("MasterSource"));
  } catch (const Exception&) {
    return nullptr;
  }
}

constexpr const char* kDataSetFamily[] = {"TDataSet", "TCustomKqSQL", "TKqScript"};

} // namespace

// Deferred callbacks ----------------------------------------------------------------------------

TDefferedCallback::TDefferedCallback(TDataSetList* dataSetList, uint32_t interval)
    : FDataSetList(dataSetList), FTimer(NewComponent(FindClass("TTimer"))) {
  auto* timer = static_cast<TTimer*>(FTimer.get());
  timer->SetEnabled(false);
  timer->SetInterval(interval);
  timer->OnTimer = [this](TTimer*) { OnTimer(); };
}

TDefferedCallback::~TDefferedCallback() = default;

bool TDefferedCallback::Pending() const {
  return static_cast<TTimer*>(FTimer.get())->Enabled();
}

void TDefferedCallback::StopTimer() {
  static_cast<TTimer*>(FTimer.get())->SetEnabled(false);
}

void TDefferedCallback::Cancel() {
  StopTimer();
}

void TDefferedCallback::ResetTimer() {
  StopTimer();
  if (!FDataSetList->SvcManager().ProjectDestroyed())
    static_cast<TTimer*>(FTimer.get())->SetEnabled(true);
}

void TDefferdDeleteDataSet::AddItem(const TCustomComponentAttrPtr& item, bool) {
  ResetTimer();
  if (item) item->SetDeleted(true);
  ++FCount;
}

void TDefferdDeleteDataSet::OnTimer() {
  StopTimer();
  VeskGuard(u"TDefferdDeleteDataSet.Timer", [&] {
    struct TReset {
      int& Count;
      ~TReset() { Count = 0; }
    } reset{FCount};
    if (FCount > 0) {
      if (FDataSetList->Events()) FDataSetList->Events()->OnComponentDelete();
      FDataSetList->DeleteItems();
    }
  });
}

void TDefferedFieldCallback::AddItem(const TCustomComponentAttrPtr& item, bool) {
  ResetTimer();
  auto dataSet = std::dynamic_pointer_cast<TDataSetAttr>(item);
  if (dataSet && std::find(FDataSetAttrList.begin(), FDataSetAttrList.end(), dataSet) ==
                     FDataSetAttrList.end())
    FDataSetAttrList.push_back(dataSet);
}

void TDefferedFieldCallback::OnTimer() {
  StopTimer();
  const IVeskEventsPtr events = FDataSetList->Events();
  if (!events || FDataSetAttrList.empty()) return;
  // The list is taken first, so that it is empty afterwards whatever happens.
  std::vector<TDataSetAttrPtr> queued = std::exchange(FDataSetAttrList, {});
  VeskGuard(u"TDefferedAddField.Timer", [&] {
    struct TClose {
      IVeskEvents& Events;
      bool Sort;
      ~TClose() {
        try {
          Events.EndUpdate(Sort);
        } catch (...) {
          // The window's own failures are kept inside the event fan-out.
        }
      }
    };
    events->BeginUpdate();
    TClose close{*events, FAction == caAdditionsDone};
    for (const TDataSetAttrPtr& dataSet : queued) {
      events->OnRefershChildObject(dataSet, String(), FAction);
      if (FAction != caDeletionsDone) continue;
      events->BeginDelete();
      const TVeskObjectList& fields = dataSet->FieldsList();
      for (int i = fields.Count() - 1; i >= 0; --i) {
        auto field = At<TCustomComponentAttr>(fields, i);
        // The field itself is gone: only its address is compared, never read (a field is a
        // component by single inheritance, so both addresses are one).
        if (field && field->IsDeleted())
          dataSet->DeleteField(reinterpret_cast<const TField*>(field->GetFComponent()));
      }
      dataSet->UpdateFieldDefs(false);
      events->OnRefreshFieldDefs(dataSet);
      events->EndDelete();
    }
  });
}

void TDefferedOnSessionChange::AddItem(const TCustomComponentAttrPtr& item, bool immediate) {
  auto dataSet = std::dynamic_pointer_cast<TDataSetAttr>(item);
  if (!dataSet) return;
  dataSet->SetSessionChanged(true);
  if (immediate)
    OnTimer();
  else
    ResetTimer();
}

void TDefferedOnSessionChange::OnTimer() {
  StopTimer();
  VeskGuard(u"TDefferedOnSessionChange.OnTimer", [&] {
    if (FDataSetList->Events()) FDataSetList->Events()->OnSessionChanged();
  });
  FDataSetList->EnableEvents(static_cast<uint8_t>(TDsListDisabledEvent::deOnItemModified));
}

void TDefferedDescendantFieldCallBack::AddItem(TField* field, int action) {
  if (!field) return;
  TComponent* root = field->Root();
  FFieldList.push_back({field, field->Name(), root ? root->Name() : std::string()});
  FActionList.push_back(action);
  ResetTimer();
}

void TDefferedDescendantFieldCallBack::OnTimer() {
  StopTimer();
  const IVeskEventsPtr events = FDataSetList->Events();
  if (!events) return;
  std::vector<TQueuedField> fields = std::exchange(FFieldList, {});
  std::vector<int> actions = std::exchange(FActionList, {});
  auto modules = FDataSetList->SvcManager().GetModuleSvc();
  VeskGuard(u"TDefferedDescendantFieldCallBack.OnTimer", [&] {
    events->BeginUpdate();
    try {
      for (size_t i = 0; i < fields.size(); ++i) {
        // Only a field its form still holds is read.
        auto module = modules ? modules->FindFormModule(Utf8ToString(fields[i].RootName)) : nullptr;
        auto editor = TSvcManager::GetEditorInterface<IOTAFormEditor>(module);
        TComponent* root =
            editor ? TVeskUtils::ExtractComponent(editor->GetRootComponent()) : nullptr;
        if (!root || root->FindComponent(fields[i].Name) != fields[i].Field) continue;
        TField* field = fields[i].Field;
        TDataSetAttrPtr dataSet = FDataSetList->FindDataSetByFieldObj(field);
        if (!dataSet) dataSet = FDataSetList->GetDataSetAttrByObj(field->DataSet());
        if (dataSet) FDataSetList->DoRefreshChildObject(dataSet, actions[i], NameOf(field), field);
      }
    } catch (...) {
      events->EndUpdate(false);
      throw;
    }
    events->EndUpdate(false);
  });
}

// TDataSetList -----------------------------------------------------------------------------------

IVeskDataSetListPtr NewDataSetList() {
  return std::make_shared<TDataSetList>();
}

TDataSetList::TDataSetList() {
  TVeskUtils::AddLogMessage(u"Try create TDataSetList instance...");
  FDefferdDeleteDataSet = std::make_unique<TDefferdDeleteDataSet>(this);
  FDefferedAddField = std::make_unique<TDefferedFieldCallback>(this, caAdditionsDone);
  FDefferedDeleteField = std::make_unique<TDefferedFieldCallback>(this, caDeletionsDone);
  FDefferedOnSessionChange = std::make_unique<TDefferedOnSessionChange>(this);
  FDefferedDescendantFieldCallBack = std::make_unique<TDefferedDescendantFieldCallBack>(this);
  FSvcManager = std::make_unique<TSvcManager>(nullptr, this);
  FSvcManager->SetDataSetList(this);
  TSvcManager& svc = *FSvcManager;
  svc.OnComponentRenamed = [this](TFormNotifier* sender, TComponent* handle, const String& o,
                                  const String& n) { OnComponentRenamed(sender, handle, o, n); };
  svc.OnPackageInstalled = [this](void*) {
    if (IsEventEnabled(TDsListDisabledEvent::dePackageInstalled)) OnPackageInstalled();
  };
  svc.OnFileNotification = [this](void*, TOTAFileNotification code, const String& fileName, bool&) {
    OnFileNotification(code, fileName);
  };
  svc.OnProjectDestroyed = [this](void*) { OnProjectClose(); };
  svc.OnModuleRenamed = [this](void*, const String& o, const String& n) { OnModuleRenamed(o, n); };
  svc.OnSelectionChanged = [this](void*, const TIntf<IDesignerSelections>& s) {
    OnSelectionChanged(s);
  };
  TDesignNotification* dn = svc.DesignNotification();
  dn->OnItemsModified = [this](TDesignNotification*, const TIntf<IDesigner>& d) {
    OnItemModified(d);
  };
  dn->OnItemDeleted = [this](TDesignNotification*, const TIntf<IDesigner>& d, TComponent* item) {
    OnItemDeleted(d, item);
  };
  dn->OnItemInserted = [this](TDesignNotification*, const TIntf<IDesigner>& d, TComponent* item) {
    OnItemInserted(d, item);
  };
  TVeskUtils::AddLogMessage(u"TDataSetList instance created");
}

TDataSetList::~TDataSetList() {
  try {
    // The IDE's objects are told to forget the model before any of it goes.
    Detach();
  } catch (const Exception& e) {
    LogFailureLine(u"TDataSetList.Destroy - failed", e);
  }
}

void TDataSetList::Detach() {
  for (TDefferedCallback* c : std::initializer_list<TDefferedCallback*>{
           FDefferdDeleteDataSet.get(), FDefferedAddField.get(), FDefferedDeleteField.get(),
           FDefferedOnSessionChange.get(), FDefferedDescendantFieldCallBack.get()})
    c->Cancel();
  FSvcManager->Detach();
  FSelectionChache.Clear();
  Clear();
}

void TDataSetList::IntfDestroyObject() {
  // Ends the model's work; the object stays for those who still hold it.
  FDetached = true;
  Detach();
  FEvents.reset();
  FSvcManager->RegisterEvents(nullptr);
}

void TDataSetList::Clear() {
  FItem.Clear();
  FConnectionItem.Clear();
  FFormItem.Clear();
}

bool TDataSetList::IsEventEnabled(TDsListDisabledEvent event) const {
  return (FDisabledEvents & (1u << static_cast<uint32_t>(event))) == 0;
}

void TDataSetList::EnableEvents(uint8_t event) {
  if (event < 32) FDisabledEvents &= ~(1u << event);
}

void TDataSetList::DisableEvents(uint8_t event) {
  if (event < 32) FDisabledEvents |= 1u << event;
}

void TDataSetList::RegisterEvents(const IVeskEventsPtr& events) {
  if (FDetached) return;
  FEvents = events;
  FSvcManager->RegisterEvents(events);
}

void TDataSetList::IntfRegisterConfigurationService(const IVeskConfigurationServicePtr& service) {
  FConfigurationService = service;
  FSvcManager->SetConfigurationService(service);
}

TDataSetAttrPtr TDataSetList::Item(int index) const {
  if (index < 0 || index >= FItem.Count())
    throw EListError(Format(u"List index out of bounds (%d)", index));
  return At<TDataSetAttr>(FItem, index);
}

TDataSetAttrPtr TDataSetList::IntfGetItem(int index) {
  return Item(index);
}

TConnectionAttrPtr TDataSetList::GetConnectionItem(int index) {
  if (index < 0 || index >= FConnectionItem.Count())
    throw EListError(Format(u"List index out of bounds (%d)", index));
  return At<TConnectionAttr>(FConnectionItem, index);
}

String TDataSetList::GetActiveProjectName() {
  FSvcManager->GetActivePrj();
  return FSvcManager->ProjectName();
}

void TDataSetList::SetActiveDesignerModified() {
  if (TIntf<IDesigner> designer = FSvcManager->GetActiveDesigner()) designer->Modified();
}

// ---- the full build ----

void TDataSetList::BuildDataSetList(bool clear) {
  if (FDormant || FDetached) return;
  if (clear) Clear();
  TIntf<IOTAProject> project = FSvcManager->GetActivePrj();
  if (!project) return;
  TComponentList list(FSvcManager.get());
  list.SetComponentAttr(DataSetAttrClass(this));
  FSvcManager->ClearActiveFormEditor();
  FBuildInProgress = true;
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } done{FBuildInProgress};
  TIntf<IOTAModuleServices> modules = FSvcManager->GetModuleSvc();
  if (FConfigurationService && GetVeskScanAll(FConfigurationService)) {
    for (int i = 0; i < project->GetModuleCount(); ++i) {
      TIntf<IOTAModuleInfo> info = project->GetModule(i);
      if (!info || (info->ModuleType() != TOTAModuleType::omtForm &&
                    info->ModuleType() != TOTAModuleType::omtDataModule))
        continue;
      const String ext = TVeskUtils::ExtractFileExt(info->FileName());
      if (!SameText(ext, u".pas") && !SameText(ext, u".CPP")) continue;
      TIntf<IOTAModule> module = modules ? modules->FindModule(info->FileName()) : nullptr;
      if (module) {
        FSvcManager->AddFormNotifier(module);
        FSvcManager->AddModuleNotifier(module);
      } else {
        module = FSvcManager->OpenModule(info);
      }
      if (module) GetDsListFromModule(module, list);
    }
  } else if (modules) {
    std::vector<TIntf<IOTAModule>> open;
    for (int i = 0; i < modules->ModuleCount(); ++i)
      open.push_back(modules->Modules(i));
    for (const TIntf<IOTAModule>& module : open) {
      if (!FSvcManager->IsModuleFromProject(module->FileName())) continue;
      FSvcManager->AddModuleNotifier(module);
      FSvcManager->AddFormNotifier(module);
      GetDsListFromModule(module, list);
    }
  }
  if (IsEventEnabled(TDsListDisabledEvent::deDataSetListLoad) && FEvents)
    FEvents->OnProjectOpened();
}

void TDataSetList::GetDsListFromModule(const TIntf<IOTAModule>& module, TComponentList& list) {
  TIntf<IOTAFormEditor> editor = TSvcManager::GetEditorInterface<IOTAFormEditor>(module);
  if (!FSvcManager->GetActiveFormEditor()) FSvcManager->SetActiveFormEditor(editor);
  if (!editor) return;
  list.SetComponentAttr(DataSetAttrClass(this));
  list.BuildComponentList(editor, {std::begin(kDataSetFamily), std::end(kDataSetFamily)});
  list.AddOrReplace(FItem);
  FItem.Sort();
  TComponentList connections(FSvcManager.get());
  connections.SetComponentAttr(ComponentAttrClass<TConnectionAttr>());
  connections.BuildComponentList(editor, {"TCustomKqConnection"});
  connections.AddOrReplace(FConnectionItem);
}

void TDataSetList::Resurrect() {
  if (!FDormant || FDetached) return;
  FDormant = false;
  BuildDataSetList(true);
  if (FEvents) FEvents->OnRefreshDatasetList(String(), TVeskRefreshMode::rmFullRefresh);
}

// ---- lookups ----

int TDataSetList::IndexOfObject(const TComponent* component) const {
  if (!component) return -1;
  const uint64_t serial = component->SerialNumber();
  int lo = 0, hi = FItem.Count() - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const uint64_t at = FItem.Get(mid)->ComponentSerial();
    if (at < serial)
      lo = mid + 1;
    else if (at > serial)
      hi = mid - 1;
    else {
      // Serials are unique; the wrapper is the one of this very component.
      return FItem.Get(mid)->Component() == component ? mid : -1;
    }
  }
  return -1;
}

TDataSetAttrPtr TDataSetList::GetDataSetAttrByObj(TComponent* dataSet) const {
  const int i = IndexOfObject(dataSet);
  return i >= 0 ? At<TDataSetAttr>(FItem, i) : nullptr;
}

int TDataSetList::IndexOfIntf(const TDataSetAttr* attr) const {
  for (int i = 0; i < FItem.Count(); ++i)
    if (FItem.Get(i).get() == static_cast<const IVeskListedWrapper*>(attr)) return i;
  return -1;
}

int TDataSetList::IndexOfName(const String& formName, const String& dataSetName) const {
  for (int i = 0; i < FItem.Count(); ++i) {
    auto attr = At<TDataSetAttr>(FItem, i);
    if (attr->ComponentName() == dataSetName && attr->ComponentFormName() == formName) return i;
  }
  return -1;
}

TFieldAttrPtr TDataSetList::GetFieldAttrByObj(TComponent* field) const {
  for (int i = 0; i < FItem.Count(); ++i)
    if (TFieldAttr* attr = At<TDataSetAttr>(FItem, i)->FieldAttrByObject(field))
      return std::static_pointer_cast<TFieldAttr>(attr->shared_from_this());
  return nullptr;
}

TDataSetAttrPtr TDataSetList::FindDataSetByFieldObj(TComponent* field) const {
  for (int i = 0; i < FItem.Count(); ++i)
    if (At<TDataSetAttr>(FItem, i)->FieldAttrByObject(field)) return At<TDataSetAttr>(FItem, i);
  return nullptr;
}

TDataSetAttrPtr TDataSetList::GetDataSetAttrByFieldDefObj(const TFieldDef* fieldDef) const {
  TDataSetAttrPtr found;
  for (int i = 0; i < FItem.Count(); ++i) {
    auto attr = At<TDataSetAttr>(FItem, i);
    const TVeskObjectList& defs = attr->FieldDefsList();
    for (int j = 0; j < defs.Count(); ++j)
      if (auto def = At<TFieldDefsAttr>(defs, j); def && def->StoredFieldDef() == fieldDef)
        found = attr;
  }
  return found;
}

TConnectionAttrPtr TDataSetList::GetConnectionAttrByObj(TComponent* connection) const {
  for (int i = 0; i < FConnectionItem.Count(); ++i)
    if (FConnectionItem.Get(i)->Component() == connection)
      return At<TConnectionAttr>(FConnectionItem, i);
  return nullptr;
}

TFormAttr* TDataSetList::GetFormAttr(const String& formName) {
  for (int i = 0; i < FFormItem.Count(); ++i)
    if (auto form = At<TFormAttr>(FFormItem, i); SameText(form->ComponentName(), formName))
      return form.get();
  return nullptr;
}

TFormAttr* TDataSetList::GetFormAttr(const TComponent* root) const {
  for (int i = 0; i < FFormItem.Count(); ++i)
    if (FFormItem.Get(i)->Component() == root) return At<TFormAttr>(FFormItem, i).get();
  return nullptr;
}

TConnectionAttr* TDataSetList::GetConnectionAttr(const String& formName,
                                                 const String& connectionName) {
  for (int i = 0; i < FConnectionItem.Count(); ++i) {
    auto attr = At<TConnectionAttr>(FConnectionItem, i);
    if (SameText(attr->ComponentFormName(), formName) &&
        SameText(attr->ComponentName(), connectionName))
      return attr.get();
  }
  return nullptr;
}

TFormAttr* TDataSetList::CreateFormAttr(TComponent* root) {
  if (!root) return nullptr;
  auto attr = std::make_shared<TFormAttr>(nullptr, &root->ClassInfo(), FSvcManager.get());
  attr->SetComponent(root);
  attr->SetUnitName(TVeskUtils::ExtractUnitName(root));
  attr->SetFormName(NameOf(root));
  attr->SetComponentName(NameOf(root));
  FFormItem.Add(attr);
  return attr.get();
}

TConnectionAttr* TDataSetList::CreateConnectionAttr(TComponent* connection) {
  if (!connection) return nullptr;
  auto attr =
      std::make_shared<TConnectionAttr>(nullptr, &connection->ClassInfo(), FSvcManager.get());
  attr->SetComponent(connection);
  attr->SetUnitName(TVeskUtils::ExtractUnitName(connection));
  attr->SetFormName(TVeskUtils::GetOwnerName(connection));
  attr->SetComponentName(NameOf(connection));
  FConnectionItem.Add(attr);
  return attr.get();
}

TDataSetAttr* TDataSetList::FindDataSetAncestor(TDataSetAttr& attr) {
  TComponent* c = attr.GetFComponent();
  if (!c || !c->HasState(csAncestor)) return nullptr;
  TIntf<IDesigner> designer = FSvcManager->GetActiveDesigner();
  // The root designer of the data set's own form.
  if (auto modules = FSvcManager->GetModuleSvc())
    if (TComponent* root = c->Owner())
      if (auto module = modules->FindFormModule(NameOf(root)))
        if (auto editor = TSvcManager::GetEditorInterface<IOTAFormEditor>(module))
          designer = editor->Designer();
  TIntf<IDesigner> ancestor = designer ? designer->GetAncestorDesigner() : nullptr;
  TComponent* same = ancestor ? ancestor->GetComponent(c->Name()) : nullptr;
  TDataSetAttrPtr found = GetDataSetAttrByObj(same);
  return found.get();
}

TDataSetAttrPtr TDataSetList::GetMasterDataSet(const TDataSetAttrPtr& dataSetAttr) {
  if (!dataSetAttr) return nullptr;
  TComponent* c = dataSetAttr->GetComponent();
  if (!c || !c->InheritsFrom("TCustomKqDataSet")) return nullptr;
  auto* source = dynamic_cast<TDataSource*>(c->GetComponentProp("DataSource"));
  return source ? GetDataSetAttrByObj(source->DataSet()) : nullptr;
}

TDataSetAttrPtr TDataSetList::IntfGetMasterDataSet(const TDataSetAttrPtr& source) {
  return GetMasterDataSet(source);
}

TControlType TDataSetList::IntfGetClassTypeByName(const String& className) {
  for (const TClassInfo* c = GetClass(StringToUtf8(className)); c; c = c->Parent) {
    if (c->Name == "TDataSet") return TControlType::ctDataSet;
    if (c->Name == "TField") return TControlType::ctField;
  }
  return TControlType::ctOther;
}

void TDataSetList::IntfPreferencesWasChanged() {
  for (int i = 0; i < FItem.Count(); ++i) {
    auto dataSet = At<TDataSetAttr>(FItem, i);
    for (int j = 0; j < dataSet->FieldCount(); ++j)
      At<TCustomComponentAttr>(dataSet->FieldsList(), j)->EnumDBControlList(true);
    for (int j = 0; j < dataSet->FieldDefsList().Count(); ++j)
      At<TCustomComponentAttr>(dataSet->FieldDefsList(), j)->EnumDBControlList(true);
    dataSet->EnumDBControlList(true);
  }
}

void TDataSetList::CreateDefaultControl(const String& formName, const String& dataSetName) {
  VeskGuard(u"TDataSetList.CreateDefaultControl", [&] {
    TIntf<IDesigner> designer = FSvcManager->GetActiveDesigner();
    if (!designer) return;
    TComponent* c = designer->GetComponent(StringToUtf8(dataSetName));
    if (TDataSetAttrPtr attr = GetDataSetAttrByObj(c))
      attr->IntfCreateControl(formName, formName, -1, -1, true);
  });
}

// ---- deletion ----

void TDataSetList::PrepareDelete(const String& fileName) {
  for (int i = 0; i < FItem.Count(); ++i)
    if (auto attr = At<TCustomComponentAttr>(FItem, i);
        SameText(attr->ComponentUnitName(), fileName))
      attr->SetDeleted(true);
}

void TDataSetList::PrepareDelete(const TCustomComponentAttrPtr& attr) {
  if (attr) attr->SetDeleted(true);
}

void TDataSetList::DeleteItems() {
  for (int i = FItem.Count() - 1; i >= 0; --i)
    if (At<TCustomComponentAttr>(FItem, i)->IsDeleted()) FItem.Delete(i);
  FItem.ResyncIndex(0);
  for (int i = FConnectionItem.Count() - 1; i >= 0; --i)
    if (At<TCustomComponentAttr>(FConnectionItem, i)->IsDeleted()) FConnectionItem.Delete(i);
  FConnectionItem.ResyncIndex(0);
}

// ---- the wrappers' requests ----

void TDataSetList::InternalUpdateFieldDefs(TDataSetAttr& attr, bool notify, bool noClear) {
  FItem.ResyncIndex(0);
  TComponent* c = attr.GetComponent();
  if (c && c->HasState(csDestroying)) return;
  TDataSetAttrPtr shared = SharedOf(attr);
  RefreshFieldAttr(dynamic_cast<TDataSet*>(c), shared, false);
  const bool changed = attr.UpdateFieldDefs(noClear);
  if ((notify || changed) && FEvents) FEvents->OnRefershChildObject(shared, String(), caFieldAdded);
}

void TDataSetList::RefreshFieldAttr(TDataSet* dataSet, const TDataSetAttrPtr& dataSetAttr,
                                    bool onlyExisting) {
  if (!IsEventEnabled(TDsListDisabledEvent::deRefreshFieldAttr) || !FEvents || !dataSet ||
      !dataSetAttr)
    return;
  for (TField* field : dataSet->Fields()) {
    TFieldAttrPtr attr = dataSetAttr->FieldByName(NameOf(field), TSearchMode::smName);
    if (attr) {
      if (attr->StoredFieldIndex() != field->Index()) {
        FEvents->OnFieldIndexModified(dataSetAttr, attr, attr->StoredFieldIndex(), field->Index());
        attr->SetStoredFieldIndex(field->Index());
      }
      attr->SetComponentName(NameOf(field));
    } else if (!onlyExisting && !field->Name().empty()) {
      DoRefreshChildObject(dataSetAttr, caFieldAdded, NameOf(field), field);
    }
  }
}

void TDataSetList::UpdateFieldsInfo(const TDataSetAttrPtr& dataSetAttr) {
  RefreshFieldAttr(dataSetAttr->DataSetComponent(), dataSetAttr, false);
  for (int i = 0; i < dataSetAttr->FieldCount(); ++i) {
    auto field = At<TCustomComponentAttr>(dataSetAttr->FieldsList(), i);
    DoRefreshChildObject(dataSetAttr, caFieldRefreshed, NameOf(field->GetComponent()),
                         field->GetComponent());
  }
}

void TDataSetList::IntfSetSelections(const TVeskSelectionList& list) {
  try {
    TIntf<IDesigner> active = FSvcManager->GetActiveDesigner();
    if (!active) return;
    std::vector<TComponent*> objects;
    for (int i = 0; i < list.Count(); ++i)
      if (auto item = list.GetItem(i); item && !item->IsDeleted())
        if (TComponent* c = item->GetComponent()) objects.push_back(c);
    if (list.Count() == 1 && objects.size() == 1) {
      TIntf<IDesigner> designer = active;
      if (auto modules = FSvcManager->GetModuleSvc())
        if (TComponent* root = objects[0]->Root())
          if (auto module = modules->FindFormModule(NameOf(root)))
            if (auto editor = TSvcManager::GetEditorInterface<IOTAFormEditor>(module))
              designer = editor->Designer();
      designer->Activate();
      Select(objects[0], false);
      return;
    }
    if (objects.empty()) return;
    TIntf<IDesignerSelections> selections = CreateSelectionList();
    for (TComponent* c : objects)
      selections->Add(c);
    DisableEvents(static_cast<uint8_t>(TDsListDisabledEvent::deSelectionChanged));
    struct TEnable {
      TDataSetList& List;
      ~TEnable() {
        List.EnableEvents(static_cast<uint8_t>(TDsListDisabledEvent::deSelectionChanged));
      }
    } enable{*this};
    active->SetSelections(selections);
  } catch (const Exception&) {
    // Moving the designer's selection is a courtesy to the user; it never fails the caller.
  }
}

void TDataSetList::IntfSetSelections(const TVeskSelectionListPtr& selList) {
  if (selList) IntfSetSelections(*selList);
}

TVeskSelectionListPtr TDataSetList::IntfCreateSelectionList() {
  return std::make_shared<TVeskSelectionList>();
}

void TDataSetList::Select(TPersistent* obj, bool addToSelection) {
  DisableEvents(static_cast<uint8_t>(TDsListDisabledEvent::deSelectionChanged));
  struct TEnable {
    TDataSetList& List;
    ~TEnable() {
      List.EnableEvents(static_cast<uint8_t>(TDsListDisabledEvent::deSelectionChanged));
    }
  } enable{*this};
  TVeskUtils::SelectComponent(FSvcManager->GetActiveDesigner(), dynamic_cast<TComponent*>(obj),
                              addToSelection);
}

void TDataSetList::SelectFieldDefs(const TFieldDefsAttrPtr& fieldDef, bool addToSelection) {
  // The designer of this IDE selects components only; a definition's prototype is not one.
  if (fieldDef) Select(fieldDef->GetFieldDefsProxy(), addToSelection);
  SetActiveDesignerModified();
}

void TDataSetList::SetSelectionEventsEnabled(bool enabled) {
  const auto e = static_cast<uint8_t>(TDsListDisabledEvent::deSelectionChanged);
  enabled ? EnableEvents(e) : DisableEvents(e);
}

void TDataSetList::SetFieldSelectionsEnabled(bool enabled) {
  if (TDesignNotification* dn = FSvcManager->DesignNotification())
    dn->EnableFieldSelections = enabled;
}

void TDataSetList::SetChildRefreshEventsEnabled(bool enabled) {
  if (!FEvents) return;
  const auto e = static_cast<uint8_t>(TDisableEvent::deOnRefreshChildObject);
  enabled ? FEvents->EnableEvents(e) : FEvents->DisableEvents(e);
}

void TDataSetList::OnRefreshDatasetList(const String& fileName, TVeskRefreshMode mode) {
  if (FEvents) FEvents->OnRefreshDatasetList(fileName, mode);
}

void TDataSetList::OnRefershChildObject(TDataSetAttr& attr, const String& childName, int action) {
  if (FEvents) FEvents->OnRefershChildObject(SharedOf(attr), childName, action);
}

void TDataSetList::OnSessionChanged() {
  if (FEvents) FEvents->OnSessionChanged();
}

// ---- designer events ----

TCustomComponentAttrPtr TDataSetList::DoComponentInserted(TComponent* component,
                                                          const String& unitName,
                                                          const String& name) {
  if (!IsEventEnabled(TDsListDisabledEvent::deComponentInsert) || !FEvents || !component)
    return nullptr;
  const bool projectActive = bool(FSvcManager->GetActivePrj());
  if (IsDataSetFamily(component)) {
    if (!projectActive) return nullptr;
    auto attr =
        std::make_shared<TDataSetAttr>(nullptr, &component->ClassInfo(), FSvcManager.get(), this);
    attr->SetFormName(TVeskUtils::GetOwnerName(component));
    attr->SetUnitName(unitName);
    attr->SetComponent(component);
    attr->SetSessionName(TVeskUtils::ExtractConnectionName(component));
    attr->SetComponentName(name);
    attr->SetSelected(true);
    attr->SetIsInserted(true);
    FItem.Add(attr);
    FItem.Sort();
    FEvents->OnComponentInsert(attr);
    return attr;
  }
  if (IsConnection(component)) {
    if (!projectActive) return nullptr;
    // A data set that names it may have had the wrapper made already.
    TConnectionAttrPtr attr = GetConnectionAttrByObj(component);
    if (!attr) {
      attr = std::make_shared<TConnectionAttr>(nullptr, &component->ClassInfo(), FSvcManager.get());
      attr->SetFormName(TVeskUtils::GetOwnerName(component));
      attr->SetUnitName(unitName);
      attr->SetComponent(component);
      attr->SetComponentName(name);
      FConnectionItem.Add(attr);
    }
    attr->SetSelected(true);
    attr->SetIsInserted(true);
    FEvents->OnComponentInsert(attr);
    return attr;
  }
  if (auto* field = dynamic_cast<TField*>(component)) {
    if (field->HasState(csAncestor)) {
      FDefferedDescendantFieldCallBack->AddItem(field, caInheritedFieldAdded);
    } else if (TDataSetAttrPtr dataSet = GetDataSetAttrByObj(field->DataSet())) {
      DoRefreshChildObject(dataSet, caFieldAdded, name, field);
    }
  }
  return nullptr;
}

void TDataSetList::DoComponentRename(TComponent* component, const String& oldName,
                                     const String& newName) {
  if (!IsEventEnabled(TDsListDisabledEvent::deComponentRename) || !FEvents) return;
  if (IsDataSetFamily(component)) {
    if (TDataSetAttrPtr attr = GetDataSetAttrByObj(component)) {
      FEvents->OnComponentRename(oldName, Format(u"%s.%s", attr->ComponentFormName(), newName),
                                 attr);
      attr->SetComponentName(newName);
    }
  } else if (auto* field = dynamic_cast<TField*>(component)) {
    if (TDataSetAttrPtr dataSet = GetDataSetAttrByObj(field->DataSet()))
      DoRefreshChildObject(dataSet, caFieldRefreshed, newName, field);
  }
}

void TDataSetList::DoComponentDelete(TComponent* component) {
  if (!IsEventEnabled(TDsListDisabledEvent::deComponentDelete)) return;
  FSelectionChache.Clear();
  if (IsDataSetFamily(component)) {
    FItem.ResyncIndex(0);
    if (TDataSetAttrPtr attr = GetDataSetAttrByObj(component))
      FDefferdDeleteDataSet->AddItem(attr, false);
  } else if (IsConnection(component)) {
    TConnectionAttrPtr connection = GetConnectionAttrByObj(component);
    if (!connection) return;
    for (int i = 0; i < FItem.Count(); ++i) {
      auto dataSet = At<TDataSetAttr>(FItem, i);
      if (SameText(dataSet->SessionName(), connection->ComponentName()) &&
          dataSet->ComponentFormName() == connection->ComponentFormName()) {
        FDefferedOnSessionChange->AddItem(dataSet, false);
        dataSet->SetSessionName(String());
      }
    }
    FDefferdDeleteDataSet->AddItem(connection, false);
  }
}

void TDataSetList::DoRefreshChildObject(const TDataSetAttrPtr& dataSetAttr, int action,
                                        const String& name, TComponent* component) {
  if (!IsEventEnabled(TDsListDisabledEvent::deRefershChildObject) || !FEvents) return;
  if (auto* field = dynamic_cast<TField*>(component)) {
    TDataSetAttrPtr dataSet = dataSetAttr;
    if (!dataSet && action == caFieldDeleted) dataSet = FindDataSetByFieldObj(field);
    if (!dataSet) return;
    switch (action) {
    case caFieldAdded:
    case caInheritedFieldAdded:
      if (TFieldAttrPtr attr = dataSet->AddField(field, name)) {
        attr->SetComponentName(name);
        FDefferedAddField->AddItem(dataSet, false);
      }
      break;
    case caFieldRefreshed:
      if (TFieldAttr* attr = dataSet->FieldAttrByObject(field)) {
        attr->SetComponentName(name);
        FEvents->OnRefershChildObject(dataSet, name, caFieldRefreshed);
      }
      break;
    case caFieldDeleted:
      if (TFieldAttr* attr = dataSet->FieldAttrByObject(field)) {
        attr->SetDeleted(true);
        FDefferedDeleteField->AddItem(dataSet, false);
      }
      break;
    default:
      break;
    }
  } else if (component && component->InheritsFrom("TDataSet") && action != caFieldDeleted) {
    if (TDataSetAttrPtr attr = GetDataSetAttrByObj(component)) FEvents->OnRefreshFieldDefs(attr);
  }
}

void TDataSetList::OnComponentRenamed(TFormNotifier* sender, TComponent* handle,
                                      const String& oldName, const String& newName) {
  if (!IsEventEnabled(TDsListDisabledEvent::deComponentRenamed) || FDormant ||
      (oldName.empty() && newName.empty()))
    return;
  try {
    TComponent* component = handle;
    if (!oldName.empty() && !newName.empty()) {
      DoComponentRename(component, oldName, newName);
    } else if (!oldName.empty()) {
      DoComponentDelete(component);
    } else {
      String unitName;
      if (sender && sender->FormEditor())
        if (auto module = sender->FormEditor()->Module()) unitName = module->FileName();
      DoComponentInserted(component, unitName, newName);
    }
  } catch (const Exception& e) {
    LogFailure(u"TDataSetList.OnComponentRenamed", e);
    String classText = sender && sender->FormEditor()
                           ? (handle ? Utf8ToString(handle->ClassName())
                                     : String(u"unable extract component instance"))
                           : String(u"<unable extract - Form editor is not valid>");
    TVeskUtils::AddLogMessage(
        Format(u"Params: OldName is %s, NewName is %s;\r\n\t\t\t\tClassType is %s", oldName,
               newName, classText));
  }
}

TDataSetAttrPtr TDataSetList::EnsureDataSetAttr(const TIntf<IDesigner>& designer,
                                                TComponent* component) {
  if (!component) return nullptr;
  if (TDataSetAttrPtr attr = GetDataSetAttrByObj(component)) return attr;
  String unitName;
  if (designer && designer->Root()) unitName = TVeskUtils::ExtractUnitName(designer->Root());
  DoComponentInserted(component, unitName, NameOf(component));
  return GetDataSetAttrByObj(component);
}

void TDataSetList::OnItemModified(const TIntf<IDesigner>& designer) {
  if (!designer || FDormant || FDetached ||
      !IsEventEnabled(TDsListDisabledEvent::deOnItemModified) || !FSvcManager->GetActivePrj())
    return;
  try {
    TIntf<IDesignerSelections> selection = CreateSelectionList();
    designer->GetSelections(selection);
    InternalOnItemModified(designer, selection);
  } catch (const Exception& e) {
    LogFailure(u"TDataSetList.OnItemModified", e);
    try {
      TIntf<IDesignerSelections> selection = CreateSelectionList();
      designer->GetSelections(selection);
      TVeskUtils::AddLogMessage(u"Contents designer selection is: ");
      for (int i = 0; i < selection->Count(); ++i)
        TVeskUtils::AddLogMessage(Format(u"SelectionList[%d].ClassName: ", i) +
                                  Utf8ToString(selection->Get(i)->ClassName()));
    } catch (const Exception&) {
      // What is logged about a failure may not fail itself.
    }
  }
}

void TDataSetList::InternalOnItemModified(const TIntf<IDesigner>& designer,
                                          const TIntf<IDesignerSelections>& selection) {
  if (!FEvents) return;
  bool bracket = false;
  struct TClose {
    TDataSetList& List;
    bool& Open;
    ~TClose() {
      if (Open && List.FEvents) List.FEvents->EndUpdate(true);
    }
  } close{*this, bracket};
  for (int i = 0; i < selection->Count(); ++i) {
    TComponent* c = selection->Get(i);
    if (!c) continue;
    if (IsDataSetFamily(c)) {
      TDataSetAttrPtr attr = EnsureDataSetAttr(designer, c);
      if (!attr) return;
      const String session = TVeskUtils::ExtractConnectionName(c);
      if (auto* dataSet = dynamic_cast<TDataSet*>(c)) {
        InternalUpdateFieldDefs(*attr, false, false);
        attr->ValidateFieldDefs();
        attr->SetIsMasterSourcePresent(GetMasterSource(dataSet) != nullptr);
      }
      TComponent* connection = TVeskUtils::ExtractConnection(c);
      for (TDataSetAttr* d = attr->Descendant(); d; d = d->Descendant()) {
        TComponent* dc = d->GetComponent();
        if (IsComponentLayer(dc)) {
          if (connection && (d->SessionName().empty() || SameText(d->SessionName(), session))) {
            if (TConnectionAttr* ca = GetConnectionAttr(d->ComponentFormName(), NameOf(connection)))
              TVeskUtils::AssignConnections(dc, ca->GetComponent());
          } else if (!connection && d->SessionName() == session) {
            TVeskUtils::AssignConnections(dc, nullptr);
          }
        }
        if (d->SessionName() != session) {
          d->SetSessionName(session);
          FDefferedOnSessionChange->AddItem(SharedOf(*d), false);
        }
      }
      if (attr->IsInserted() || attr->SessionName() != session) {
        attr->SetSessionName(session);
        FDefferedOnSessionChange->AddItem(attr, false);
      }
      attr->SetIsInserted(false);
    } else if (auto* field = dynamic_cast<TField*>(c)) {
      TDataSetAttrPtr dataSet = EnsureDataSetAttr(designer, field->DataSet());
      if (!dataSet) continue;
      if (TFieldAttr* attr = dataSet->FieldAttrByObject(field)) {
        if (attr->StoredFieldIndex() != field->Index())
          RefreshFieldAttr(field->DataSet(), dataSet, true);
        const String fieldName = Utf8ToString(field->FieldName());
        const String seen = attr->StoredFieldName();
        if (seen != fieldName) {
          attr->IntfGetFieldName(); // takes the new field name
          // A name never read before has not changed.
          if (!seen.empty()) DoRefreshChildObject(dataSet, caFieldRefreshed, NameOf(field), field);
        }
      } else {
        DoRefreshChildObject(dataSet, caFieldAdded, NameOf(field), field);
      }
    } else if (c == c->Root() && (c->InheritsFrom("TCustomForm") ||
                                  c->InheritsFrom("TDataModule") || c->InheritsFrom("TFrame"))) {
      TFormAttr* form = GetFormAttr(c);
      const bool created = !form;
      if (created) form = CreateFormAttr(c);
      if (created || !SameText(form->ComponentName(), NameOf(c))) {
        form->SetComponentName(NameOf(c));
        String oldFormName;
        for (int j = 0; j < FItem.Count(); ++j) {
          auto dataSet = At<TDataSetAttr>(FItem, j);
          TComponent* dc = dataSet->GetFComponent();
          if (dc && dc->Owner() == c && dataSet->ComponentFormName() != NameOf(c)) {
            oldFormName = dataSet->ComponentFormName();
            dataSet->SetFormName(NameOf(c));
          }
        }
        form->SetFormName(NameOf(c));
        if (!oldFormName.empty()) FEvents->OnFormRenamed(oldFormName, NameOf(c));
      }
    } else if (IsConnection(c)) {
      TConnectionAttrPtr connection = GetConnectionAttrByObj(c);
      if (!connection) continue;
      const bool connected = c->GetIntProp("Connected") != 0;
      if (connected != connection->Connected()) {
        connection->SetComponent(c); // remembers the state
        if (!bracket) {
          FEvents->BeginUpdate();
          bracket = true;
        }
        for (int j = 0; j < FItem.Count(); ++j) {
          auto dataSet = At<TDataSetAttr>(FItem, j);
          if (TVeskUtils::ExtractConnection(dataSet->GetFComponent()) == c)
            InternalUpdateFieldDefs(*dataSet, true, false);
        }
      }
      if (connection->IsInserted()) {
        connection->SetIsInserted(false);
      } else if (!SameText(connection->ComponentName(), NameOf(c))) {
        const String oldName = connection->ComponentName();
        const String oldSession = Format(u"%s {%s}", oldName, TVeskUtils::GetOwnerName(c));
        struct TRename {
          TDataSetList& List;
          const TConnectionAttrPtr& Connection;
          const String& OldName;
          TComponent* C;
          ~TRename() {
            for (int j = 0; j < List.FItem.Count(); ++j) {
              auto dataSet = At<TDataSetAttr>(List.FItem, j);
              if (SameText(dataSet->SessionName(), OldName)) dataSet->SetSessionName(NameOf(C));
            }
            Connection->SetComponentName(NameOf(C));
          }
        } rename{*this, connection, oldName, c};
        FEvents->OnSessionRenamed(oldSession,
                                  Format(u"%s {%s}", NameOf(c), TVeskUtils::GetOwnerName(c)));
      }
    }
  }
}

void TDataSetList::OnItemDeleted(const TIntf<IDesigner>& designer, TComponent* item) {
  if (!item || !FEvents || FDetached) return;
  const bool field = dynamic_cast<TField*>(item) != nullptr;
  if (!IsDataSetFamily(item) && !field && !IsConnection(item)) return;
  try {
    if (designer) {
      TIntf<IDesignerSelections> selection = CreateSelectionList();
      designer->GetSelections(selection);
      const auto e = static_cast<uint8_t>(TDsListDisabledEvent::deSelectionChanged);
      if (selection->Count() < 2) {
        EnableEvents(e);
        if (FNeedEndUpdate) {
          FNeedEndUpdate = false;
          FEvents->EndUpdate(false);
        }
      } else {
        DisableEvents(e);
        if (!FNeedEndUpdate) {
          FEvents->BeginUpdate();
          FNeedEndUpdate = true;
        }
      }
    }
    if (!IsEventEnabled(TDsListDisabledEvent::deOnItemDeleted) || FDormant || !field) return;
    auto* f = static_cast<TField*>(item);
    TDataSetAttrPtr dataSet = GetDataSetAttrByObj(f->DataSet());
    if (!dataSet) return;
    if (f->HasState(csAncestor)) {
      FItem.ResyncIndex(0);
      if (dataSet->FieldCount() > 0) UpdateFieldsInfo(dataSet);
    }
    DoRefreshChildObject(dataSet, caFieldDeleted, NameOf(f), f);
  } catch (const Exception& e) {
    LogFailureLine(u"TDataSetList.OnItemDeleted failed!", e);
    TVeskUtils::AddLogMessage(u"AItem class name is " + Utf8ToString(item->ClassName()));
  }
}

void TDataSetList::OnItemInserted(const TIntf<IDesigner>&, TComponent*) {
  // Insertions reach the model through the form notifier: nothing to do, switched on or off.
}

void TDataSetList::OnFileNotification(TOTAFileNotification code, const String& fileName) {
  if (!IsEventEnabled(TDsListDisabledEvent::deFileNotification) || !FEvents ||
      code != TOTAFileNotification::ofnFileOpened || FBuildInProgress)
    return;
  const String ext = TVeskUtils::ExtractFileExt(fileName);
  if (!SameText(ext, u".pas") && !SameText(ext, u".CPP")) return;
  if (!FSvcManager->IsModuleFromProject(fileName)) return;
  auto modules = FSvcManager->GetModuleSvc();
  TIntf<IOTAModule> module = modules ? modules->FindModule(fileName) : nullptr;
  if (!module) return;
  TComponentList list(FSvcManager.get());
  list.SetComponentAttr(DataSetAttrClass(this));
  GetDsListFromModule(module, list);
  FEvents->OnRefreshDatasetList(fileName, TVeskRefreshMode::rmAdd);
}

void TDataSetList::OnProjectClose() {
  if (!IsEventEnabled(TDsListDisabledEvent::deProjectClose) || !FEvents) return;
  Clear();
  FEvents->OnProjectClosed();
}

void TDataSetList::OnModuleRenamed(const String& oldName, const String& newName) {
  for (int i = 0; i < FItem.Count(); ++i)
    if (auto attr = At<TCustomComponentAttr>(FItem, i); attr->ComponentUnitName() == oldName)
      attr->SetUnitName(newName);
}

void TDataSetList::OnSelectionChanged(const TIntf<IDesignerSelections>& selections) {
  if (!IsEventEnabled(TDsListDisabledEvent::deSelectionChanged) || !FEvents || !selections) return;
  for (int i = 0; i < FSelectionChache.Count(); ++i)
    At<TCustomComponentAttr>(FSelectionChache, i)->SetSelected(false);
  FSelectionChache.Clear();
  for (int i = 0; i < selections->Count(); ++i) {
    TComponent* c = selections->Get(i);
    TCustomComponentAttrPtr attr;
    if (IsDataSetFamily(c))
      attr = GetDataSetAttrByObj(c);
    else if (dynamic_cast<TField*>(c))
      attr = GetFieldAttrByObj(c);
    else if (IsConnection(c))
      attr = GetConnectionAttrByObj(c);
    if (!attr) continue;
    attr->SetSelected(true);
    // The cache keeps its own order: it is not sorted, so its positions are not the wrappers'.
    const int index = attr->Index();
    FSelectionChache.Add(attr);
    attr->SetIndex(index);
  }
  FEvents->OnSelectionChanged();
}

} // namespace lorq
