/*
 * Keeps a set of wrappers in step with one data set of a designed form and turns commands on it
 * into calls on the IDE's designers. Lookups search FFieldsList and FFieldDefsList, while FFields
 * and FFieldDefs hold further shared references to wrappers. A field is created or deleted between
 * BeginDesign and EndDesign, then announced with deFieldListChange; after a creation the model
 * refreshes the wrappers, and the new one is found by name. Outside TCustomKqDataSet,
 * SaveFieldDefsInfo must run before such a change and RestoreFieldDefsInfo after it, because the
 * control choices sit in definition wrappers that the refresh may replace. Methods that can set
 * off a refresh hold a shared pointer to their own wrapper until they return.
 */
#include "orvane/DataSetWrapper.h"

#include <algorithm>

#include "ide/DataSetDesigner.h"
#include "ide/DialogScript.h"
#include "orvane/ControlCreation.h"
#include "orvane/FieldWrappers.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

// A function-local static is built on first use, so a factory can be installed before this unit's
// own statics would exist. Until then it is an empty function, which IntfPreviewData tests before
// calling.
TDataPreviewFactory& PreviewFactory() {
  static TDataPreviewFactory factory;
  return factory;
}

TIntf<IOTAModuleServices> Modules() {
  return Supports<IOTAModuleServices>(BorlandIDEServices());
}

// Answers the first file editor that is a form editor; a module with source editors alone gives an
// empty interface, as does an empty module.
TIntf<IOTAFormEditor> FormEditorOfModule(const TIntf<IOTAModule>& module) {
  if (!module) return {};
  for (int i = 0; i < module->GetModuleFileCount(); ++i)
    if (auto editor = Supports<IOTAFormEditor>(module->GetModuleFileEditor(i))) return editor;
  return {};
}

// The family's data set, SQL and script components have a connection and a session.
bool IsFamilyComponent(const TComponent* c) {
  return c && (c->InheritsFrom("TCustomKqSQL") || c->InheritsFrom("TCustomKqDataSet") ||
               c->InheritsFrom("TKqScript"));
}

String ListIndexMessage(int index) {
  return Format(u"List index out of bounds (%d)", index);
}

// The cast gives null for an element of another type, and callers dereference the result untested,
// so each list must hold only wrappers of the type asked for. The pointer is borrowed and lasts
// while the list or another owner holds the wrapper.
template <class T> T* AttrAt(const TVeskObjectList& list, int i) {
  return dynamic_cast<T*>(list.Get(i).get());
}

// Shares ownership, so the wrapper stays alive for the caller even when a refresh drops it from
// the list.
template <class T> std::shared_ptr<T> SharedAt(const TVeskObjectList& list, int i) {
  return std::dynamic_pointer_cast<T>(list.Get(i));
}

void ShowError(const String& message) {
  TDialogScript::Instance().MessageDlg(message, TMsgDlgType::mtError, mbOK);
}

// The data set's designer: the open fields editor, else a temporary one for this operation.
class TDesignerFor {
public:
  // An open designer is borrowed; a temporary one belongs to FTemporary and dies with this object.
  // FDesigner points at whichever was chosen, so it must not be kept past this object's scope. The
  // data set is dereferenced at once and must not be null.
  explicit TDesignerFor(TDataSet* dataSet) {
    if (TDSDesigner* open = dataSet->Designer())
      FDesigner = open;
    else
      FDesigner = (FTemporary = std::make_unique<TVeskDataSetDesigner>(dataSet)).get();
  }
  TDSDesigner* operator->() const { return FDesigner; }
  TDSDesigner* Get() const { return FDesigner; }

private:
  std::unique_ptr<TVeskDataSetDesigner> FTemporary;
  TDSDesigner* FDesigner;
};

} // namespace

// This is the default for a model that does not override it: the rules of DataSourceFor apply
// unchanged.
TDataSource* IVeskDataSetModel::GetDataSource(const TIntf<IDesigner>& designer, TDataSet* dataSet,
                                              TComponent* dest, int x, int y) {
  return DataSourceFor(designer, dataSet, dest, x, y);
}

// A wrapper that has already made its preview form keeps it; the new factory serves wrappers that
// have none yet.
void SetDataPreviewFactory(TDataPreviewFactory factory) {
  PreviewFactory() = std::move(factory);
}

// The returned maker captures the model as a plain pointer, so the model must outlive both the
// maker and the wrappers it makes.
TComponentAttrClass DataSetAttrClass(IVeskDataSetModel* dataSetList) {
  return [dataSetList](TCustomComponentAttr* owner, const TClassInfo* cls, IVeskSvcManager* svc) {
    return std::make_shared<TDataSetAttr>(owner, cls, svc, dataSetList);
  };
}

TDataSetAttr::TDataSetAttr(TCustomComponentAttr* owner, const TClassInfo* componentClass,
                           IVeskSvcManager* svcManager, IVeskDataSetModel* dataSetList)
    : TCustomComponentAttr(owner, componentClass, svcManager), FDataSetList(dataSetList) {
  FCtrlCreationMode = TCtrlCreationMode::ccmDataGridView;
}

// Each link is cut only if the other side still points back. Two wrappers may find the same
// ancestor: the later one takes over its FDescendant, and destroying the earlier one must leave
// that link alone.
TDataSetAttr::~TDataSetAttr() {
  // Neither link may outlive this wrapper.
  if (FAncestor && FAncestor->FDescendant == this) FAncestor->FDescendant = nullptr;
  if (FDescendant && FDescendant->FAncestor == this) FDescendant->FAncestor = nullptr;
  FList.clear();
  FFieldDefsList.Clear();
  FFieldDefs.Clear();
  FFieldsList.Clear();
  FFields.Clear();
  FDataPreview.reset();
}

// Null stands both for no component and for a component that is not a data set, so callers need
// one test for the two cases.
TDataSet* TDataSetAttr::DataSetComponent() {
  return dynamic_cast<TDataSet*>(GetComponent());
}

// Answers 0 without a data set even if definition wrappers remain; IntfGetFieldDef checks its
// index against the list itself.
int TDataSetAttr::FieldDefsCount() {
  return DataSetComponent() ? FFieldDefsList.Count() : 0;
}

void TDataSetAttr::SetIsMasterSourcePresent(bool value) {
  if (value == FIsMasterSourcePresent) return;
  // Stored before the report, so a sink that reads the flag back sees the new value.
  FIsMasterSourcePresent = value;
  if (FDataSetList) FDataSetList->OnRefreshDatasetList(FUnitName, TVeskRefreshMode::rmAdd);
}

// Asks the stored class rather than the live component, so it can answer when there is no
// component; without a class it is false.
bool TDataSetAttr::InheritsFrom(StringView className) const {
  return FClassType && FClassType->InheritsFrom(StringToUtf8(className));
}

String TDataSetAttr::ComponentClassName() const {
  return FClassType ? Utf8ToString(FClassType->Name) : String();
}

// The two getters are called for their side effect: the model makes its form and connection
// wrappers if it has none. Their results are not needed here.
void TDataSetAttr::SetComponent(TComponent* component) {
  TCustomComponentAttr::SetComponent(component);
  IntfGetFormAttr();
  IntfGetConnectionAttr();
}

// Links the wrapper to its counterpart on an ancestor form. The base method runs first, because
// the model's search is given this wrapper and must meet it under its new name.
void TDataSetAttr::SetComponentName(const String& name) {
  TCustomComponentAttr::SetComponentName(name);
  TDataSetAttr* ancestor = FDataSetList ? FDataSetList->FindDataSetAncestor(*this) : nullptr;
  if (ancestor == this) ancestor = nullptr;
  // On a change of ancestor the old one is released, but only if no other wrapper has taken its
  // FDescendant meanwhile.
  if (FAncestor && FAncestor != ancestor && FAncestor->FDescendant == this)
    FAncestor->FDescendant = nullptr;
  FAncestor = ancestor;
  if (!ancestor) return;
  ancestor->FDescendant = this;
  // The session text is taken over from the first ancestor found and never again, so a later
  // renaming does not overwrite a text set since. The flag stays set while no ancestor is found.
  if (FTryExtractAcnestorProp) {
    FSessionName = ancestor->FSessionName;
    FTryExtractAcnestorProp = false;
  }
}

void TDataSetAttr::SetFormName(const String& name) {
  for (int i = 0; i < FFieldsList.Count(); ++i)
    AttrAt<TCustomComponentAttr>(FFieldsList, i)->SetFormName(name);
  TCustomComponentAttr::SetFormName(name);
}

// The component's owner is taken as the form. The model is asked by name first and creates a
// wrapper only if that finds none, which avoids a second wrapper of the same form.
TFormAttr* TDataSetAttr::IntfGetFormAttr() {
  TComponent* c = GetComponent();
  if (!FDataSetList || !c || !c->Owner()) return nullptr;
  TFormAttr* form = FDataSetList->GetFormAttr(Utf8ToString(c->Owner()->Name()));
  return form ? form : FDataSetList->CreateFormAttr(c->Owner());
}

TConnectionAttr* TDataSetAttr::IntfGetConnectionAttr() {
  TComponent* connection = TVeskUtils::ExtractConnection(GetComponent());
  if (!FDataSetList || !connection) return nullptr;
  // Looked up on the connection's own form: one on a data module is not on the data set's form,
  // and a lookup there would make another wrapper of it on every call.
  TConnectionAttr* attr = FDataSetList->GetConnectionAttr(TVeskUtils::GetOwnerName(connection),
                                                          Utf8ToString(connection->Name()));
  return attr ? attr : FDataSetList->CreateConnectionAttr(connection);
}

String TDataSetAttr::GetSessionName() {
  TComponent* c = GetComponent();
  // A component being destroyed is answered here, before its connection is looked at.
  if (!c || c->HasState(csDestroying) || !IsFamilyComponent(c)) return u"Others";
  String result;
  TComponent* connection = TVeskUtils::ExtractConnection(c);
  // The text before the braces is FSessionName, not the connection's component name: with session
  // text Main and a connection owned by DataModule1 the result is "Main {DataModule1}". Without a
  // connection, an owner for it or a session text it is "{Unassigned}".
  if (connection && connection->Owner() && !FSessionName.empty())
    result = FSessionName + u" {" + Utf8ToString(connection->Owner()->Name()) + u"}";
  return result.empty() ? String(u"{Unassigned}") : result;
}

String TDataSetAttr::IntfComponentName(bool addFormName) {
  return addFormName ? FFormName + u"." + FComponentName : FComponentName;
}

// One branch at most applies, and it runs before the base method. SQL and script classes get a
// fixed class name for their controls; any other class gets menu items for its bindings, if the
// personality settings are there.
void TDataSetAttr::EnumDBControlList(bool reset) {
  if (FClassType && FClassType->InheritsFrom("TCustomKqSQL"))
    FCtrlClassName = u"TCustomKqSQL";
  else if (FClassType && FClassType->InheritsFrom("TKqScript"))
    FCtrlClassName = u"TKqScript";
  else if (FPersonalityUISettions)
    FCtrlMenuItems = FPersonalityUISettions->EnumBindClassList(*this);
  TCustomComponentAttr::EnumDBControlList(reset);
}

// ---- fields ----

void TDataSetAttr::IntfUpdateFields() {
  TDataSet* ds = DataSetComponent();
  if (!ds) return;
  // The lists are emptied only once the data set is found, so without one the old wrappers stay.
  // Plain pointers to wrappers held from before this point may dangle afterwards.
  FFields.Clear();
  FFieldsList.Clear();
  AddFields(nullptr, ds->Fields(), ds);
}

// Walks the fields depth first, a parent before its children. A null parent marks the top level,
// since the cast of null also gives null and leads to AddField.
void TDataSetAttr::AddFields(TCommonFieldAttr* parent, const std::vector<TField*>& fields,
                             TDataSet* dataSet) {
  for (TField* f : fields) {
    // Persistent fields share the data set's owner, the form; a field made at run time belongs to
    // the data set itself and is passed over. Skipping a field skips its children too.
    if (f->HasState(csDestroying) || f->Owner() != dataSet->Owner()) continue;
    TFieldAttrPtr attr;
    if (auto* parentField = dynamic_cast<TFieldAttr*>(parent)) {
      attr = parentField->AddChild(f);
      // AddField enters its wrapper in FFields itself, so only a wrapper from AddChild needs it
      // done here.
      if (attr) FFields.Add(attr);
    } else {
      attr = AddField(f, Utf8ToString(f->Name()));
    }
    std::vector<TField*> children = f->Fields();
    if (attr && !children.empty()) AddFields(attr.get(), children, dataSet);
  }
}

// InternalAddField enters the wrapper in FFieldsList alone; this method adds it to FFields as
// well.
TFieldAttrPtr TDataSetAttr::AddField(TComponent* component, const String& fieldName) {
  TFieldAttrPtr attr = InternalAddField(this, component, fieldName);
  if (attr) FFields.Add(attr);
  return attr;
}

TFieldAttrPtr TDataSetAttr::InternalAddField(TCustomComponentAttr* owner, TComponent* component,
                                             const String& fieldName) {
  if (!component) return nullptr;
  auto attr =
      std::make_shared<TFieldAttr>(owner, this, &component->ClassInfo(), FSvcManager, FDataSetList);
  attr->SetComponentName(fieldName);
  attr->SetFormName(TVeskUtils::GetOwnerName(component));
  attr->SetUnitName(FUnitName);
  attr->SetComponent(component);
  attr->SetIsInserted(true);
  auto* field = dynamic_cast<TField*>(component);
  int index = field ? field->Index() : -1;
  // An inherited field without an index of its own gets the next position among its siblings. The
  // count is read before the wrapper joins FFieldsList, so with three wrappers present a top-level
  // field gets 3. A field that is not inherited keeps -1.
  if (index == -1 && component->HasState(csAncestor)) {
    auto* parentField = dynamic_cast<TFieldAttr*>(owner);
    index = parentField ? parentField->GetChildCount() : FieldCount();
  }
  attr->SetStoredFieldIndex(index);
  FFieldsList.Add(attr);
  return attr;
}

// The first match wins and letter case is ignored. A deleted wrapper is compared under a fixed
// text instead of its name, so a new field can take the old name without the lookup finding the
// dead one.
TFieldAttrPtr TDataSetAttr::FieldByName(const String& childName, TSearchMode mode) const {
  for (int i = 0; i < FFieldsList.Count(); ++i) {
    auto attr = SharedAt<TFieldAttr>(FFieldsList, i);
    String key;
    if (attr->IsDeleted())
      key = u"Object was deleted!";
    else if (mode == TSearchMode::smName)
      key = attr->ComponentName();
    else if (mode == TSearchMode::smDisplayName)
      key = attr->GetDisplayName();
    else if (mode == TSearchMode::smFieldName)
      key = attr->FullFieldName();
    else
      throw EAssertionFailed(u"Unknown search mode (Orvane\\VeskClasses)");
    if (SameText(key, childName)) return attr;
  }
  return nullptr;
}

// The index is the stored field index, not a list position. With stored indexes 2, 0, 1 in the
// list, index 0 gives the second wrapper, while IntfGetField(0) gives the first.
TFieldAttrPtr TDataSetAttr::GetFieldByIndex(int index) const {
  if (index < 0 || index > FieldCount()) throw EOrvaneException(ListIndexMessage(index));
  for (int i = 0; i < FFieldsList.Count(); ++i) {
    auto attr = SharedAt<TFieldAttr>(FFieldsList, i);
    if (attr->StoredFieldIndex() == index) return attr;
  }
  return nullptr;
}

void TDataSetAttr::SetField(int index, TFieldAttrPtr value) {
  // Checked against the list written, so a position past its end is refused.
  if (index < 0 || index >= FFields.Count()) throw EOrvaneException(ListIndexMessage(index));
  FFields.Put(index, std::move(value));
}

TFieldAttrPtr TDataSetAttr::IntfGetField(int index) const {
  if (index < 0 || index >= FFieldsList.Count()) throw EOrvaneException(ListIndexMessage(index));
  return SharedAt<TFieldAttr>(FFieldsList, index);
}

// The reverse of GetFieldByIndex: it answers a list position. With stored indexes 2, 0, 1, a field
// whose Index is 0 gives 1. A null or unmatched field gives -1.
int TDataSetAttr::FieldIndexByObject(const TField* field) const {
  if (!field) return -1;
  const int wanted = field->Index();
  for (int i = 0; i < FFieldsList.Count(); ++i)
    if (AttrAt<TFieldAttr>(FFieldsList, i)->StoredFieldIndex() == wanted) return i;
  return -1;
}

// Only addresses are compared, so the component is not dereferenced. A null argument finds the
// first wrapper that has no component.
TFieldAttr* TDataSetAttr::FieldAttrByObject(const TComponent* component) const {
  for (int i = 0; i < FFieldsList.Count(); ++i)
    if (AttrAt<TFieldAttr>(FFieldsList, i)->GetFComponent() == component)
      return AttrAt<TFieldAttr>(FFieldsList, i);
  return nullptr;
}

// Unlike FieldByName in its field name mode, this does not set deleted wrappers apart, and the
// pointer it gives is borrowed.
TFieldAttr* TDataSetAttr::GetFieldAttrByFieldName(const String& name) const {
  for (int i = 0; i < FFieldsList.Count(); ++i)
    if (SameText(AttrAt<TFieldAttr>(FFieldsList, i)->FullFieldName(), name))
      return AttrAt<TFieldAttr>(FFieldsList, i);
  return nullptr;
}

// The match is by the sub-field's name, ignoring letter case, not by address; the first object
// field with such a sub-field is taken as the parent.
TFieldAttr* TDataSetAttr::GetParentFieldAttr(const TComponent* component) const {
  auto* field = dynamic_cast<const TField*>(component);
  if (!field) return nullptr;
  for (int i = 0; i < FFieldsList.Count(); ++i) {
    TFieldAttr* candidate = AttrAt<TFieldAttr>(FFieldsList, i);
    TField* object = candidate->GetFieldComponent();
    if (!object) continue;
    for (const TField* sub : object->Fields())
      if (SameName(sub->FieldName(), field->FieldName())) return candidate;
  }
  return nullptr;
}

namespace {

// Removes the first wrapper of the field from the list.
void RemoveWrapperOf(TVeskObjectList& list, const TField* field) {
  for (int i = 0; i < list.Count(); ++i)
    if (AttrAt<TCustomComponentAttr>(list, i)->GetFComponent() == field) {
      list.Delete(i);
      return;
    }
}

} // namespace

// Both lists share ownership, so the wrapper must leave both before it can be freed. The field is
// only compared by address and not dereferenced.
void TDataSetAttr::DeleteField(const TField* field) {
  RemoveWrapperOf(FFields, field);
  RemoveWrapperOf(FFieldsList, field);
}

// Each list is checked against its own length, and an index outside it is ignored, where SetField
// would raise an exception.
void TDataSetAttr::DeleteField(int index) {
  if (index >= 0 && index < FFields.Count()) FFields.Delete(index);
  if (index >= 0 && index < FFieldsList.Count()) FFieldsList.Delete(index);
}

// ---- field definitions ----

bool TDataSetAttr::UpdateFieldDefs(bool) {
  TDataSet* ds = DataSetComponent();
  // Wrappers keep the addresses of definitions inside the data set's list, so they are matched
  // only against an up-to-date list; otherwise they are dropped rather than left pointing at stale
  // definitions.
  if (ds && ds->FieldDefsUpdated()) return AddFieldDefsAttr({}, ds->FieldDefList());
  // Read before the lists are emptied, since it is the answer to whether anything was dropped.
  const bool existed = FFieldDefsList.Count() > 0 || FFieldDefs.Count() > 0;
  FFieldDefsList.Clear();
  FFieldDefs.Clear();
  return existed;
}

// Marks the wrappers met during the walk, then removes the others from FFieldDefsList. With
// wrappers A and B and definitions B and C, B is reused, C is made, A goes, and the answer is
// true; had only A gone, it would be false.
bool TDataSetAttr::AddFieldDefsAttr(const String& parentName, std::vector<TFieldDef>& fieldDefs) {
  std::vector<const TFieldDefsAttr*> met;
  const bool created = WalkFieldDefs(parentName, fieldDefs, met);
  // Runs backwards, so a deletion does not shift the positions still to be visited.
  for (int i = FFieldDefsList.Count() - 1; i >= 0; --i)
    if (std::find(met.begin(), met.end(), AttrAt<TFieldDefsAttr>(FFieldDefsList, i)) == met.end())
      FFieldDefsList.Delete(i);
  return created;
}

// Finds or makes the wrapper of one definition by its full path name. Reusing a wrapper keeps the
// control choice made in it, which a new one would lose.
TFieldDefsAttr* TDataSetAttr::MeetFieldDef(const String& fullName, TFieldDef& def, bool& created,
                                           std::vector<const TFieldDefsAttr*>& met) {
  TFieldDefsAttr* attr = GetFieldDefAttrByFieldName(fullName);
  if (!attr) {
    auto made = std::make_shared<TFieldDefsAttr>(this, this, GetClass("TFieldDef"), FSvcManager,
                                                 FDataSetList);
    made->SetFormName(FFormName);
    made->SetUnitName(FUnitName);
    FFieldDefs.Add(made);
    FFieldDefsList.Add(made);
    attr = made.get();
    created = true;
  }
  // Renewed for a reused wrapper too, because the data set may have rebuilt its definitions at
  // other addresses. The definition must be the element in the data set's own list, not a copy.
  attr->SetFieldDef(&def);
  attr->SetDisplayName(fullName);
  attr->SetComponentName(fullName);
  met.push_back(attr);
  return attr;
}

// Names definitions by their path: a child CITY of ADDR becomes "ADDR.CITY". Each parent is met
// before its children, so it comes first among newly made wrappers.
bool TDataSetAttr::WalkFieldDefs(const String& parentName, std::vector<TFieldDef>& defs,
                                 std::vector<const TFieldDefsAttr*>& met) {
  bool created = false;
  for (TFieldDef& def : defs) {
    const String fullName = parentName + Utf8ToString(def.Name);
    MeetFieldDef(fullName, def, created, met);
    if (def.ChildDefs.empty()) continue;
    // Elements are named by position. An array PHONES of size 3 with two child definitions gives
    // min(3, 2) = 2 elements, "PHONES[0]" and "PHONES[1]"; a negative size counts as 0. Only an
    // object element is walked further, with names such as "PHONES[0].CODE".
    if (def.DataType == TFieldType::ftArray) {
      // One element per position the array's size allows and its definitions hold.
      const size_t count =
          std::min(static_cast<size_t>(std::max(def.Size, 0)), def.ChildDefs.size());
      for (size_t i = 0; i < count; ++i) {
        TFieldDef& element = def.ChildDefs[i];
        const String elementName = Format(u"%s[%d]", fullName, static_cast<int>(i));
        MeetFieldDef(elementName, element, created, met);
        if (element.DataType == TFieldType::ftADT)
          created |= WalkFieldDefs(elementName + u".", element.ChildDefs, met);
      }
    } else if (def.Attributes & faUnNamed) {
      // An unnamed parent gives its children no prefix, and any outer prefix ends here too: CITY
      // below it is just "CITY".
      created |= WalkFieldDefs({}, def.ChildDefs, met);
    } else {
      created |= WalkFieldDefs(fullName + u".", def.ChildDefs, met);
    }
  }
  return created;
}

TFieldDefsAttrPtr TDataSetAttr::IntfGetFieldDef(int index) const {
  if (index < 0 || index >= FFieldDefsList.Count()) throw EOrvaneException(ListIndexMessage(index));
  return SharedAt<TFieldDefsAttr>(FFieldDefsList, index);
}

// Removes the wrappers whose definition the data set no longer has; an empty definition list or a
// missing data set removes them all. The sink is told once at the end, and only if something went
// and there is a data set.
void TDataSetAttr::ValidateFieldDefs() {
  TDataSet* ds = DataSetComponent();
  bool removed = false;
  if (ds && !ds->FieldDefList().empty()) {
    for (int i = FFieldDefsList.Count() - 1; i >= 0; --i) {
      // A copy, because the text is still needed to find the matching entry in FFieldDefs.
      const String name = AttrAt<TFieldDefsAttr>(FFieldDefsList, i)->StoredDisplayName();
      if (ds->FindFieldDef(StringToUtf8(name))) continue;
      for (int j = 0; j < FFieldDefs.Count(); ++j)
        if (SameText(AttrAt<TFieldDefsAttr>(FFieldDefs, j)->StoredDisplayName(), name)) {
          FFieldDefs.Delete(j);
          break;
        }
      FFieldDefsList.Delete(i);
      removed = true;
    }
  } else {
    removed = FFieldDefsList.Count() > 0 || FFieldDefs.Count() > 0;
    FFieldDefsList.Clear();
    FFieldDefs.Clear();
  }
  if (removed && ds && FDataSetList) FDataSetList->OnRefershChildObject(*this, {}, kChildAdded);
}

TFieldDefsAttr* TDataSetAttr::GetFieldDefAttrByFieldName(const String& name) const {
  for (int i = 0; i < FFieldDefsList.Count(); ++i)
    if (SameText(AttrAt<TFieldDefsAttr>(FFieldDefsList, i)->StoredDisplayName(), name))
      return AttrAt<TFieldDefsAttr>(FFieldDefsList, i);
  return nullptr;
}

// The same search as GetFieldDefAttrByFieldName, but the result shares ownership and so outlives a
// refresh.
TFieldDefsAttrPtr TDataSetAttr::GetFieldDefByFieldName(const String& fieldName) const {
  for (int i = 0; i < FFieldDefsList.Count(); ++i)
    if (SameText(AttrAt<TFieldDefsAttr>(FFieldDefsList, i)->StoredDisplayName(), fieldName))
      return SharedAt<TFieldDefsAttr>(FFieldDefsList, i);
  return nullptr;
}

// Compares the name that GetDisplayName(false) gives, not the stored one the two lookups above
// use.
TFieldDefsAttrPtr TDataSetAttr::FieldDefsByName(const String& name) const {
  for (int i = 0; i < FFieldDefsList.Count(); ++i)
    if (SameText(AttrAt<TFieldDefsAttr>(FFieldDefsList, i)->GetDisplayName(false), name))
      return SharedAt<TFieldDefsAttr>(FFieldDefsList, i);
  return nullptr;
}

// Children are compared by address, so the definition must be the very element held in its
// parent's ChildDefs; a copy is not found. Only object and array definitions count as parents.
TFieldDefsAttr* TDataSetAttr::GetParentFieldDefAttr(const TFieldDef* def) const {
  for (int i = 0; i < FFieldDefsList.Count(); ++i) {
    TFieldDefsAttr* candidate = AttrAt<TFieldDefsAttr>(FFieldDefsList, i);
    const TFieldDef* parent = candidate->GetFieldDefComponent();
    if (!parent ||
        (parent->DataType != TFieldType::ftADT && parent->DataType != TFieldType::ftArray))
      continue;
    for (const TFieldDef& child : parent->ChildDefs)
      if (&child == def) return candidate;
  }
  return nullptr;
}

// The data set renews its own definitions first; the model then matches the wrappers against them.
// In the other order the wrappers would follow the old definitions.
void TDataSetAttr::ForceUpdateFieldDefs() {
  TDataSet* ds = DataSetComponent();
  if (!ds) return;
  ds->UpdateFieldDefs();
  if (FDataSetList) FDataSetList->InternalUpdateFieldDefs(*this, false, false);
}

// Choices are kept by name rather than by wrapper, since the wrappers may be gone by the time they
// are restored. An earlier unrestored save is discarded.
void TDataSetAttr::SaveFieldDefsInfo() {
  FList.clear();
  for (int i = 0; i < FFieldDefsList.Count(); ++i) {
    TFieldDefsAttr* attr = AttrAt<TFieldDefsAttr>(FFieldDefsList, i);
    FList.push_back({attr->StoredDisplayName(), attr->IntfGetCtrlIndex()});
  }
}

// Puts each saved choice back on the wrapper that now has the same name. Names that vanished and
// records of -1 are passed over, leaving the wrapper's own default.
void TDataSetAttr::RestoreFieldDefsInfo() {
  // Moved to a local list, so a save or restore set off while the choices are applied cannot
  // disturb this loop. The clear that follows gives the moved-from vector a known state.
  std::vector<TFieldDefsCache> saved = std::move(FList);
  FList.clear();
  for (const TFieldDefsCache& record : saved) {
    TFieldDefsAttr* attr = GetFieldDefAttrByFieldName(record.FName);
    if (!attr || record.FImageIndex == -1) continue;
    try {
      attr->IntfSetCtrlIndex(record.FImageIndex);
    } catch (const EListError&) {
      // The definition's type changed and its choices with it: it keeps the new default.
    }
  }
  if (FDataSetList) FDataSetList->OnRefershChildObject(*this, {}, kChildAdded);
}

// ---- creating and deleting fields ----

void TDataSetAttr::CheckFieldAdd(const TDataSet* dataSet) {
  if (dataSet && dataSet->Owner() && dataSet->Owner()->HasState(csInline))
    throw EComponentError(Utf8ToString(SCantAddToFrame));
}

// An inherited field belongs to the ancestor form and cannot be deleted from a descendant. A null
// field is refused as well.
bool TDataSetAttr::CheckFieldDelete(const TField* field) {
  return field && !field->HasState(csAncestor);
}

// Creates the field through the designer and answers the wrapper that the model's refresh made for
// it, or null on failure. With forceCreate the error text goes to the caller, who decides what to
// show; without it the error is shown here.
TFieldAttrPtr TDataSetAttr::CreateFieldComponent(const String& name, bool forceCreate,
                                                 String& errorMessage) {
  errorMessage.clear();
  TDataSet* ds = DataSetComponent();
  if (!ds) throw EAssertionFailed(u"DataSet component not found (Orvane\\VeskClasses)");
  auto keep = weak_from_this().lock(); // the model's refresh may drop this wrapper
  TField* field = nullptr;
  {
    // The inner block ends the temporary designer, if one was made, before the model refreshes its
    // wrappers below.
    TDesignerFor designer(ds);
    if (FDataSetList) FDataSetList->SetFieldSelectionsEnabled(false);
    try {
      // Inside the try, so that the refusal for a frame is reported in the same way as a failed
      // creation.
      CheckFieldAdd(ds);
      designer->BeginDesign();
      try {
        field = designer->DoCreateField(StringToUtf8(name), {});
      } catch (...) {
        // A failed creation must still end the design state that BeginDesign opened; the exception
        // then goes on to the outer handler.
        designer->EndDesign();
        throw;
      }
      designer->EndDesign();
    } catch (const Exception& e) {
      if (forceCreate)
        errorMessage = e.Message();
      else
        ShowError(e.Message());
    }
    if (field) {
      if (auto root = FindRootDesigner(field)) {
        root->ClearSelection();
        root->Modified();
      }
      // Sent only when a field was made, and while the selection of new fields is still switched
      // off.
      designer->DataEvent(deFieldListChange, 0);
    }
    if (FDataSetList) FDataSetList->SetFieldSelectionsEnabled(true);
  }
  if (FDataSetList) FDataSetList->InternalUpdateFieldDefs(*this, false, false);
  // The lookup must follow the refresh, since the wrapper does not exist before it. It goes by the
  // component name the designer gave the field, not by the name passed in.
  return field ? FieldByName(Utf8ToString(field->Name()), TSearchMode::smName) : nullptr;
}

TFieldAttrPtr TDataSetAttr::IntfCreateFieldComponent(const String& fieldDefName) {
  if (TFieldAttrPtr existing = FieldByName(fieldDefName, TSearchMode::smFieldName)) return existing;
  auto keep = weak_from_this().lock();
  const bool family = InheritsFrom(u"TCustomKqDataSet");
  if (!family) SaveFieldDefsInfo();
  String error;
  TFieldAttrPtr made = CreateFieldComponent(fieldDefName, false, error);
  if (!family) {
    // The definition wrappers are brought up to date once more before the choices go back, so that
    // RestoreFieldDefsInfo sets them on the wrappers that remain.
    if (FDataSetList) FDataSetList->InternalUpdateFieldDefs(*this, false, true);
    RestoreFieldDefsInfo();
  }
  return made;
}

void TDataSetAttr::IntfAddAllFields() {
  TDataSet* ds = DataSetComponent();
  if (!ds) return;
  auto keep = weak_from_this().lock();
  if (FDataSetList) FDataSetList->IntfSetSelections(TVeskSelectionList());
  // The names first: creating a field may renew the data set's definitions.
  std::vector<String> names;
  for (const TFieldDef& def : ds->FieldDefList())
    names.push_back(Utf8ToString(def.Name));
  for (const String& name : names) {
    // Each creation refreshes the wrappers, so this sees fields made earlier in the loop as well,
    // and running the command again adds only what is missing.
    if (FieldByName(name, TSearchMode::smFieldName)) continue;
    String error;
    // With forceCreate the error comes back as text, which lets the loop stop after one message
    // instead of showing one for each remaining field.
    CreateFieldComponent(name, true, error);
    if (!error.empty()) {
      ShowError(error);
      break;
    }
  }
}

void TDataSetAttr::IntfCreateNewField() {
  TDataSet* ds = DataSetComponent();
  if (!ds) return;
  auto keep = weak_from_this().lock();
  TDesignerFor designer(ds);
  TIntf<IDesigner> root = FindRootDesigner(ds);
  // The dialog works with this designer, so the designer is declared first and destroyed after it.
  TDefineField dialog(designer.Get(), root);
  dialog.SetDataset(ds);
  int added = 0;
  if (designer->SupportsInternalCalc()) {
    dialog.FieldKind().Items.push_back(Utf8ToString(SFKInternalCalc));
    ++added;
  }
  if (designer->SupportsAggregates()) {
    dialog.FieldKind().Items.push_back(Utf8ToString(SFKAggregate));
    ++added;
  }
  // One more column for each extra kind offered: with both internal calculated and aggregate
  // fields it is 3 + 2 = 5.
  dialog.FieldKindColumns = 3 + added;
  // A cancelled dialog, or one that made no field, leaves the form unmarked and sends no event.
  if (dialog.ShowModal() != mrOk || !dialog.NewField()) return;
  if (root) {
    root->SelectComponent(ds);
    root->Modified();
    root->SelectComponent(dialog.NewField());
  }
  designer->DataEvent(deFieldListChange, 0);
}

int TDataSetAttr::DeleteFieldComponent(TField* field) {
  // Tested before CheckFieldDelete, which would refuse null and so give 1, the answer for an
  // inherited field.
  if (!field) return 0;
  if (!CheckFieldDelete(field)) return 1;
  TDataSet* ds = DataSetComponent();
  if (!ds) throw EAssertionFailed(u"DataSetComponent is nil (Orvane\\VeskClasses)");
  TDesignerFor designer(ds);
  TIntf<IDesigner> root = FindRootDesigner(ds);
  designer->BeginDesign();
  try {
    // Through the form's designer, so that the IDE tells everyone the field is gone.
    if (root)
      root->DeleteComponent(field);
    else
      field->Owner()->DestroyComponent(field);
  } catch (const Exception& e) {
    // The error is shown rather than passed on, so EndDesign below still runs and closes the
    // design state.
    ShowError(e.Message());
  }
  designer->EndDesign();
  if (root) root->Modified();
  designer->DataEvent(deFieldListChange, 0);
  return 0;
}

// Finds the field by component name, not field name, and answers 0 when there is none. The control
// choices are restored on the failing path too, before the exception goes on.
int TDataSetAttr::IntfDeleteFieldComponent(const String& componentName) {
  auto keep = weak_from_this().lock();
  const bool family = InheritsFrom(u"TCustomKqDataSet");
  if (!family) SaveFieldDefsInfo();
  int result = 0;
  try {
    if (TFieldAttrPtr attr = FieldByName(componentName, TSearchMode::smName)) {
      attr->SetComponent(nullptr);
      TField* field = attr->GetFieldComponent();
      result = DeleteFieldComponent(field);
      // The wrapper must not keep the address of a field that is gone.
      if (result == 0) attr->SetComponent(nullptr);
    }
  } catch (...) {
    if (!family) RestoreFieldDefsInfo();
    throw;
  }
  if (!family) RestoreFieldDefsInfo();
  return result;
}

// ---- connection and navigation ----

void TDataSetAttr::SetConnection(const String& formName, const String& connectionName) {
  TComponent* c = GetComponent();
  if (!IsFamilyComponent(c) || !FDataSetList) return;
  TConnectionAttr* attr = FDataSetList->GetConnectionAttr(formName, connectionName);
  TComponent* connection = attr ? attr->GetComponent() : nullptr;
  if (!connection) return;
  TVeskUtils::AssignConnections(c, connection);
  if (auto designer = FindRootDesigner(c)) designer->Modified();
  // Set before the report, so that a sink asking IsSessionChanged gets true.
  FSessionChanged = true;
  FDataSetList->OnSessionChanged();
}

void TDataSetAttr::IntfSelectConnection() {
  TComponent* c = GetComponent();
  if (!IsFamilyComponent(c)) return;
  TComponent* connection = TVeskUtils::ExtractConnection(c);
  auto designer = ActiveDesigner();
  if (connection && designer) TVeskUtils::SelectComponent(designer, connection, false);
}

// The index is a verb position as IntfGetConnectionMenu handed it out. The editor is fetched anew
// for each call, so the position must still mean the same verb.
void TDataSetAttr::IntfExecuteConnectionVerb(int index) {
  TComponent* connection = TVeskUtils::ExtractConnection(GetComponent());
  if (!connection) return;
  auto editor = GetComponentEditor(connection, FindRootDesigner(connection));
  if (!editor) return;
  if (index == -1)
    editor->Edit();
  else
    editor->ExecuteVerb(index);
}

void TDataSetAttr::IntfGetConnectionMenu(IVeskMenu& menu) {
  // Cleared before the tests, so a data set without a connection or component editor gets an empty
  // menu, not the entries of the previous one.
  menu.Clear();
  TComponent* connection = TVeskUtils::ExtractConnection(GetComponent());
  if (!connection) return;
  auto editor = GetComponentEditor(connection, FindRootDesigner(connection));
  if (!editor) return;
  for (int i = 0; i < editor->GetVerbCount(); ++i)
    menu.AddItem(editor->GetVerb(i), {}, i);
}

// Looks for the unit in the active project first, where the module can be opened, then asks the
// IDE for the module by file name. The selection at the end is made even if no module was found,
// but not without module services.
void TDataSetAttr::IntfShowForm() {
  auto modules = Modules();
  if (!modules) return;
  TIntf<IOTAModule> module;
  if (auto project = modules->GetActiveProject())
    for (int i = 0; i < project->GetModuleCount() && !module; ++i)
      if (auto info = project->GetModule(i); info && SameText(info->FileName(), FUnitName))
        module = info->OpenModule();
  if (!module) module = modules->FindModule(FUnitName);
  if (module) {
    auto form = FormEditorOfModule(module);
    TIntf<IOTAEditor> source;
    for (int i = 0; i < module->GetModuleFileCount() && !source; ++i)
      if (auto e = Supports<IOTASourceEditor>(module->GetModuleFileEditor(i))) source = e;
    if (form && source) {
      // The source is shown first so that the form, shown second, ends up in front.
      source->Show();
      form->Show();
    }
  }
  IntfSelect(false);
}

// Needs an owner wrapper and an active designer, or nothing is shown or selected. A data module is
// selected directly through the designer, another owner through the shared helper.
void TDataSetAttr::IntfSelectParent(bool show) {
  auto designer = ActiveDesigner();
  if (!FOwner || !designer) return;
  if (show) IntfShowForm();
  TComponent* owner = FOwner->GetComponent();
  if (!owner) return;
  if (owner->InheritsFrom("TDataModule"))
    designer->SelectComponent(owner);
  else
    TVeskUtils::SelectComponent(designer, owner, false);
}

// The preview form is made at the first call and kept for later ones. If the factory is unset or
// gives none, nothing is shown and the next call tries again.
void TDataSetAttr::IntfPreviewData() {
  TDataSet* ds = DataSetComponent();
  if (!ds) return;
  if (!FDataPreview) {
    if (!PreviewFactory()) return;
    FDataPreview = PreviewFactory()();
    if (!FDataPreview) return;
  }
  // Set on every call, because the kept form may still hold an earlier component. A data set
  // Orders on Form1 is captioned "Data Preview {Form1.Orders}".
  FDataPreview->SetDataSet(ds);
  FDataPreview->SetCaption(
      Format(u"Data Preview {%s.%s}", TVeskUtils::GetOwnerName(ds), Utf8ToString(ds->Name())));
  FDataPreview->Show();
}

} // namespace lorq
