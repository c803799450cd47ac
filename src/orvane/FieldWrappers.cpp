/*
 * Wraps a data set's persistent fields and its field definitions for display and control creation.
 * Both kinds share a base that holds the children and tracks whether the data set is still alive.
 * The real object is looked up again on each call, by GetComponent for a field and by a search
 * through the data set's definitions for a definition. Once it is gone, getters fall back to empty
 * text, -1, 0, the unknown type or a value the wrapper remembers, so callers must expect these.
 */
#include "orvane/FieldWrappers.h"

#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

// The preference as Boolean text; def when it is empty or not Boolean text.
bool BoolPreference(IVeskSvcManager* svc, StringView name, bool def) {
  // A null svc still leads to a lookup, made with a null configuration service.
  const String value =
      GetVeskPreferences(svc ? svc->ConfigurationService() : nullptr)->GetValueByName(name);
  // The words match in any case and the digits exactly: "TRUE" gives true, "0" gives false, and
  // "yes" gives def.
  if (SameText(value, u"True") || value == u"1") return true;
  if (SameText(value, u"False") || value == u"0") return false;
  return def;
}

// Whether def is one of the definitions (at any depth); compared by address, so a definition
// that went with an update of the data set's definitions is never read.
bool HoldsDef(const std::vector<TFieldDef>& defs, const TFieldDef* def) {
  for (const TFieldDef& d : defs)
    if (&d == def || HoldsDef(d.ChildDefs, def)) return true;
  return false;
}

} // namespace

String DataTypeToStr(TFieldType type) {
  const std::string name = FieldTypeName(type);
  // Cuts the two-letter prefix, so ftString is shown as String. A name of two characters or fewer
  // is kept whole.
  return Utf8ToString(name.size() > 2 ? name.substr(2) : name);
}

// ---- the common base ----

TCommonFieldAttr::TCommonFieldAttr(TCustomComponentAttr* owner, TDataSetAttr* dataSetAttr,
                                   const TClassInfo* componentClass, IVeskSvcManager* svcManager,
                                   IVeskDataSetModel* dataSetList)
    : TCustomComponentAttr(owner, componentClass, svcManager), FDataSetAttr(dataSetAttr),
      FDataSetLife(dataSetAttr ? dataSetAttr->weak_from_this()
                               : std::weak_ptr<TCustomComponentAttr>()),
      FDataSetShared(!FDataSetLife.expired()),
      FOwnerLife(owner ? owner->weak_from_this() : std::weak_ptr<TCustomComponentAttr>()),
      FOwnerShared(!FOwnerLife.expired()), FDataSetList(dataSetList) {
  // The initialisers above test for null themselves, so construction gets this far and fails with
  // a clear message.
  if (!dataSetAttr)
    throw EAssertionFailed(u"A field wrapper needs its data set (Orvane\\VeskClasses)");
}

TDataSetAttr* TCommonFieldAttr::DataSetAttr() const {
  // An expired weak pointer proves the data set dead only if it was once alive. When no shared_ptr
  // held the data set at construction, FDataSetShared is false and the raw pointer is returned
  // without a life check. Otherwise the result turns null once the data set has gone, so callers
  // test it.
  return FDataSetShared && FDataSetLife.expired() ? nullptr : FDataSetAttr;
}

int TCommonFieldAttr::GetFieldType() {
  // The base has no type to report; a derived wrapper that lacks its own version fails when asked,
  // not at compile time.
  throw EAssertionFailed(u"Must be overriden");
}

TCommonFieldAttrPtr TCommonFieldAttr::GetChild(int index) const {
  if (index < 0 || index >= FChildList.Count())
    throw EOrvaneException(Format(u"List index out of bounds (%d)", index));
  // Null when the child is not a field wrapper, even though the index is valid.
  return std::dynamic_pointer_cast<TCommonFieldAttr>(FChildList.Get(index));
}

void TCommonFieldAttr::DeleteChild(int index) {
  // A bad index is ignored here, while GetChild throws for it.
  if (index >= 0 && index < FChildList.Count()) FChildList.Delete(index);
}

void TCommonFieldAttr::EnumDBControlList(bool reset) {
  // Fetched anew on each call, whatever reset says, and emptied when there are no personality
  // settings.
  FCtrlMenuItems =
      FPersonalityUISettions ? FPersonalityUISettions->EnumBindClassList(*this) : nullptr;
  TCustomComponentAttr::EnumDBControlList(reset);
}

bool TCommonFieldAttr::InheritsFrom(StringView className) const {
  return FClassType && FClassType->InheritsFrom(StringToUtf8(className));
}

String TCommonFieldAttr::ComponentClassName() const {
  return FClassType ? Utf8ToString(FClassType->Name) : String();
}

// ---- persistent fields ----

TField* TFieldAttr::GetFieldComponent() {
  // Null both when the component is gone and when it is not a field, so one test covers both for
  // the callers.
  return dynamic_cast<TField*>(GetComponent());
}

int TFieldAttr::IntfGetFieldIndex() {
  if (TField* field = GetFieldComponent()) {
    const int index = field->Index();
    // An index of -1 does not replace the remembered one. With 3 remembered, a field reporting -1
    // yields 3, and one reporting 5 yields 5, which is then remembered.
    if (index != -1) FIndex = index;
  }
  return FIndex;
}

String TFieldAttr::IntfGetFieldName() {
  TField* field = GetFieldComponent();
  // Unlike the index, the remembered name is not used as a fallback: a missing field gives empty
  // text.
  if (!field) return {};
  FFieldName = Utf8ToString(field->FieldName());
  return FFieldName;
}

void TFieldAttr::IntfSetFieldIndex(int index) {
  TField* field = GetFieldComponent();
  // The field is touched only when its index really differs. The new index is remembered even
  // without a field, so IntfGetFieldIndex can still return it.
  if (field && field->Index() != index) field->SetIndex(index);
  FIndex = index;
}

String TFieldAttr::FullFieldName() {
  TField* field = GetFieldComponent();
  if (!field) return {};
  std::string name = field->FieldName();
  // Climbs from the field to its outermost parent, putting each name in front: City inside Address
  // inside Customer becomes Customer.Address.City.
  for (const TField* p = field->ParentField(); p; p = p->ParentField())
    name = p->FieldName() + "." + name;
  return Utf8ToString(name);
}

// With the default preferences, field City at index 2 with component name Table1City reads "2 -
// City{Table1City}"; with types shown, a string field reads "2 - City[String]{Table1City}". If the
// field is gone, the index and component name remain and the type reads Unknown.
String TFieldAttr::GetDisplayName() {
  const bool showType = BoolPreference(FSvcManager, u"ShowFieldType", false);
  const bool showObject = BoolPreference(FSvcManager, u"ShowObjectName", true);
  TField* field = GetFieldComponent();
  String text = Format(u"%d - %s", IntfGetFieldIndex(), IntfGetFieldName());
  if (showType)
    text += u"[" + DataTypeToStr(field ? field->DataType() : TFieldType::ftUnknown) + u"]";
  if (showObject) text += u"{" + FComponentName + u"}";
  return text;
}

TFieldAttrPtr TFieldAttr::AddChild(TField* field) {
  TDataSetAttr* dataSet = DataSetAttr();
  if (!dataSet) return nullptr;
  // The data set makes the wrapper, with this one passed as its owner. A null field is handed on
  // with an empty name, and only a wrapper that was really made joins the children.
  TFieldAttrPtr child =
      dataSet->InternalAddField(this, field, field ? Utf8ToString(field->Name()) : String());
  if (child) FChildList.Add(child);
  return child;
}

TCustomComponentAttr* TFieldAttr::IsHasParent() {
  TCustomComponentAttr* owner = LiveOwner();
  // The owner counts as a parent only if it is itself a field wrapper; a field directly under the
  // data set gives null.
  return dynamic_cast<TFieldAttr*>(owner) ? owner : nullptr;
}

int TFieldAttr::IsGetFieldNo() {
  TField* field = GetFieldComponent();
  return field ? field->FieldNo() : -1;
}

int TFieldAttr::GetFieldType() {
  TField* field = GetFieldComponent();
  return static_cast<int>(field ? field->DataType() : TFieldType::ftUnknown);
}

int TFieldAttr::FieldTypeNumber() const {
  // From the class the wrapper was made for: the stored field may be gone.
  return static_cast<int>(FClassType ? FieldTypeOfClass(*FClassType) : TFieldType::ftUnknown);
}

// ---- field definitions ----

void TFieldPrototype::AssignData(TFieldDefsAttr& source) {
  // Each getter looks the definition up again. If it is gone, type, precision and size become 0
  // and only the name survives. Passing true keeps the type suffix out of the name, whatever the
  // preference says.
  FDataType = static_cast<TFieldType>(source.GetFieldType());
  FPrecision = source.GetPrecision();
  FSize = source.GetSize();
  FName = source.GetDisplayName(true);
}

TFieldDef* TFieldDefsAttr::GetFieldDefComponent() {
  TDataSet* ds = DataSetAttr() ? DataSetAttr()->DataSetComponent() : nullptr;
  // The stored pointer is only compared until it is found among the current definitions. If it is
  // not found, or the data set cannot be reached, it is dropped for good and SetFieldDef has to
  // supply a new one.
  if (FPersistent && ds && HoldsDef(ds->FieldDefList(), FPersistent)) return FPersistent;
  FPersistent = nullptr;
  return nullptr;
}

String TFieldDefsAttr::GetDisplayName(bool fieldNameOnly) {
  String text = FDisplayName;
  // With the preference on, a string definition City reads "City[String]", or "City[Unknown]" once
  // the definition is gone. The default is off.
  if (!fieldNameOnly && BoolPreference(FSvcManager, u"ShowDataFieldType", false)) {
    const TFieldDef* def = GetFieldDefComponent();
    text += u"[" + DataTypeToStr(def ? def->DataType : TFieldType::ftUnknown) + u"]";
  }
  return text;
}

int TFieldDefsAttr::GetFieldType() {
  const TFieldDef* def = GetFieldDefComponent();
  return def ? static_cast<int>(def->DataType) : 0;
}

int TFieldDefsAttr::FieldTypeNumber() const {
  // The type remembered by SetFieldDef, so it outlasts the definition, whereas GetFieldType drops
  // to 0.
  return static_cast<int>(FDataType);
}

void TFieldDefsAttr::SetFieldDef(TFieldDef* def) {
  // The definition stays the data set's property. Passing null clears the link but keeps the last
  // known type.
  FPersistent = def;
  if (def) FDataType = def->DataType;
}

int TFieldDefsAttr::GetPrecision() {
  const TFieldDef* def = GetFieldDefComponent();
  return def ? def->Precision : 0;
}

int TFieldDefsAttr::GetSize() {
  const TFieldDef* def = GetFieldDefComponent();
  return def ? def->Size : 0;
}

int TFieldDefsAttr::GetFieldNo() {
  const TFieldDef* def = GetFieldDefComponent();
  return def ? def->FieldNo : -1;
}

TFieldPrototype* TFieldDefsAttr::GetFieldDefsProxy() {
  // The copy is refilled on each call and lives inside this wrapper, so an earlier result changes
  // with the next call and must not be kept beyond the wrapper's life.
  FFieldDefProxy.AssignData(*this);
  return &FFieldDefProxy;
}

bool TFieldDefsAttr::EnableCreateControl() const {
  // Definitions offer controls only while the data set has no persistent fields; a single field is
  // enough to turn this off, and so is a lost data set.
  return DataSetAttr() && DataSetAttr()->FieldCount() == 0;
}

TFieldDefsAttrPtr TFieldDefsAttr::AddChild(TFieldDef* fieldDef) {
  // The child takes over this wrapper's class and services and has this wrapper as its owner.
  // SetFieldDef then gives it both its definition and its remembered type.
  auto child =
      std::make_shared<TFieldDefsAttr>(this, DataSetAttr(), FClassType, FSvcManager, FDataSetList);
  child->SetFieldDef(fieldDef);
  FChildList.Add(child);
  return child;
}

bool TFieldDefsAttr::IsHasChild() {
  const TFieldDef* def = GetFieldDefComponent();
  // A lost definition counts as having no children, even if FChildList still holds wrappers.
  return def && !def->ChildDefs.empty();
}

TCustomComponentAttr* TFieldDefsAttr::IsHasParent() {
  const TFieldDef* def = GetFieldDefComponent();
  // Past this test the data set is known to be alive, since GetFieldDefComponent returns a
  // definition only after reaching it. That is why DataSetAttr() is used below without a null
  // check.
  if (!def) return nullptr;
  // The parent definition's wrapper; the walk makes the data set the owner of every one.
  if (TFieldDefsAttr* parent = DataSetAttr()->GetParentFieldDefAttr(def)) return parent;
  return nullptr;
}

int TFieldDefsAttr::IsGetFieldNo() {
  const TFieldDef* def = GetFieldDefComponent();
  return def ? def->FieldNo : -1;
}

} // namespace lorq
