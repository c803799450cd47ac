/*
 * Makes persistent fields for a data set at design time and binds data-aware controls to fields. A
 * field comes either from an existing definition, through DoCreateField, or from what the user
 * enters in TDefineField; both paths pick the class with FieldClassOf, create the component under
 * the data set's owner and hand it back as a TField. CreateFieldControl takes a field and connects
 * a new control to it through a data source found with DataSourceOn. The field-control registry is
 * shared by the whole program, while the event log belongs to one designer.
 */
#include "ide/DataSetDesigner.h"

#include <algorithm>
#include <map>

#include "ide/ToolsApi.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

TDSDesigner::TDSDesigner(TDataSet* dataSet) : FDataSet(dataSet) {
  if (FDataSet) FDataSet->SetDesigner(this);
}

// Detaches only while the data set still points here, so a designer attached later is not knocked
// off by the end of an older one.
TDSDesigner::~TDSDesigner() {
  if (FDataSet && FDataSet->Designer() == this) FDataSet->SetDesigner(nullptr);
}

// Logs the event code and ignores the second argument. Entries are never removed, so
// DataEventCount counts over the designer's whole life.
void TDSDesigner::DataEvent(int event, intptr_t) {
  FEvents.push_back(event);
}

int TDSDesigner::DataEventCount(int event) const {
  return static_cast<int>(std::count(FEvents.begin(), FEvents.end(), event));
}

namespace {

// The field's full name as the data set's definitions name it.
std::string FullFieldName(const TField* f) {
  std::string name = f->FieldName();
  // Walks outwards and puts each parent in front: ZIP inside CITY inside ADDR becomes "CITY.ZIP",
  // then "ADDR.CITY.ZIP".
  for (const TField* p = f->ParentField(); p; p = p->ParentField())
    name = p->FieldName() + "." + name;
  return name;
}

// Searches depth first; a null parent starts at the data set's top-level fields. Full names are
// compared, so a nested field does not clash with a top-level one that shares its last part.
bool HasField(const TDataSet* dataSet, const TField* parent, std::string_view fullName) {
  std::vector<TField*> fields = parent ? parent->Fields() : dataSet->Fields();
  for (const TField* f : fields)
    if (SameName(FullFieldName(f), fullName) || HasField(dataSet, f, fullName)) return true;
  return false;
}

// Keeps ASCII letters, digits and underscores and drops the rest, so "Cust No." gives "CustNo". A
// leading digit stays, as the caller puts the data set's name in front.
std::string IdentifierPart(std::string_view text) {
  std::string out;
  for (char ch : text)
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
        ch == '_')
      out += ch;
  return out;
}

} // namespace

// Runs all its checks before creating anything, so a refused name leaves no half-made component on
// the owner.
TField* TDSDesigner::DoCreateField(const std::string& fieldName, const std::string&) {
  if (!FDataSet || !FDataSet->Owner())
    throw EDatabaseError(u"The data set of this designer is not on a form");
  TFieldDef* def = FDataSet->FindFieldDef(fieldName);
  if (!def) throw EDatabaseError(Format(u"Field '%s' not found", Utf8ToString(fieldName)));
  if (HasField(FDataSet, nullptr, fieldName))
    throw EDatabaseError(Format(u"Field '%s' already exists", Utf8ToString(fieldName)));
  TComponent* owner = FDataSet->Owner();
  const std::string base = FDataSet->Name() + IdentifierPart(fieldName);
  std::string name = base;
  // The owner's own name counts as taken too. With Query1CUSTNO in use the loop tries
  // Query1CUSTNO_1, then Query1CUSTNO_2, until one is free.
  for (int i = 1; owner->FindComponent(name) || SameName(owner->Name(), name); ++i)
    name = base + "_" + std::to_string(i);
  TComponent* c = CreateComponent(FieldClassOf(def->DataType), owner);
  c->SetName(name);
  c->SetState(csDesigning, true);
  c->SetStrProp("FieldName", fieldName);
  // Size is passed on for string fields alone, and a definition with size 0 leaves the class's own
  // default in place.
  if (def->Size && def->DataType == TFieldType::ftString) c->SetIntProp("Size", def->Size);
  c->SetStreamParent(FDataSet);
  // The unchecked cast relies on FieldClassOf naming nothing but TField and its descendants; a new
  // table entry must keep to that.
  return static_cast<TField*>(c);
}

// Builds the controls and wires the handlers. These capture this object's address, so the dialog
// must stay where it was constructed.
TDefineField::TDefineField(TDSDesigner* dataSetDesigner, TIntf<IDesigner> designer)
    : FDataSetDesigner(dataSetDesigner), FDesigner(std::move(designer)) {
  FForm.Caption = u"New Field";
  FForm.Add("TEdit", "FieldName", nullptr, u"", 64, 16, 120, 21);
  FForm.Add("TEdit", "ComponentName", nullptr, u"", 64, 44, 120, 21);
  TDialogControl& type = FForm.Add("TComboBox", "FieldType", nullptr, u"", 64, 72, 120, 21);
  // Items show the type names without their first two characters. Accept cuts the names the same
  // way to find the type again, so both places must change together.
  for (int t = 1; t < kFieldTypeCount; ++t)
    type.Items.push_back(
        Utf8ToString(std::string(FieldTypeName(static_cast<TFieldType>(t))).substr(2)));
  TDialogControl& kind =
      FForm.Add("TRadioGroup", "FieldKind", nullptr, u"Field type", 8, 100, 300, 40);
  kind.Items = {u"&Data", u"&Calculated", u"&Lookup"};
  kind.Text = u"&Data";
  FForm["FieldName"].OnChange = [this] {
    // Each change of the field name rewrites the component name, so a component name of the user's
    // own has to be entered after it. Without a data set the box is left alone.
    if (FDataSet)
      FForm["ComponentName"].Text = Utf8ToString(FDataSet->Name()) + FForm["FieldName"].Text;
  };
  TDialogControl& ok = FForm.Add("TButton", "OKButton", nullptr, u"OK", 150, 150, 75, 25);
  // OK carries no ModalResult of its own, unlike Cancel: Accept closes the form, and only once the
  // input has passed.
  ok.OnClick = [this] { Accept(); };
  FForm.Add("TButton", "CancelButton", nullptr, u"Cancel", 230, 150, 75, 25).ModalResult = mrCancel;
}

void TDefineField::SetDataset(TDataSet* dataSet) {
  FDataSet = dataSet;
}

// Checks the input in a fixed order and reports just the first problem, returning with the form
// still open and nothing created.
void TDefineField::Accept() {
  const std::string fieldName = StringToUtf8(FForm["FieldName"].Text);
  const std::string componentName = StringToUtf8(FForm["ComponentName"].Text);
  const String typeText = FForm["FieldType"].Text;
  // ftUnknown stands for "no match", which also covers text typed into the box that is not among
  // its items.
  TFieldType type = TFieldType::ftUnknown;
  for (int t = 1; t < kFieldTypeCount; ++t)
    if (SameText(Utf8ToString(std::string(FieldTypeName(static_cast<TFieldType>(t))).substr(2)),
                 typeText))
      type = static_cast<TFieldType>(t);
  TComponent* owner = FDataSet ? FDataSet->Owner() : nullptr;
  String problem;
  if (!owner)
    problem = u"The data set is not on a form";
  else if (fieldName.empty() || componentName.empty())
    problem = u"The field needs a name";
  else if (type == TFieldType::ftUnknown)
    problem = u"The field needs a type";
  else if (owner->FindComponent(componentName) || SameName(owner->Name(), componentName))
    problem = Format(u"A component named %s already exists", Utf8ToString(componentName));
  if (!problem.empty()) {
    TDialogScript::Instance().MessageDlg(problem, TMsgDlgType::mtError, mbOK);
    return;
  }
  TComponent* c = CreateComponent(FieldClassOf(type), owner);
  c->SetName(componentName);
  c->SetState(csDesigning, true);
  c->SetStrProp("FieldName", fieldName);
  const String kind = FForm["FieldKind"].Text;
  // Data needs no assignment. For other kinds the caption is turned into the enumeration name by
  // removing the ampersand, wherever it stands: "&Lookup" gives fkLookup and "A&ggregate" gives
  // fkAggregate.
  if (kind != u"&Data") {
    std::string ident = StringToUtf8(kind);
    std::erase(ident, '&');
    c->SetPropValue("FieldKind", TFormValue::Ident("fk" + ident));
  }
  c->SetStreamParent(FDataSet);
  // Stored before the form closes, so NewField is ready when ShowModal returns.
  FNewField = static_cast<TField*>(c);
  FForm.Close(mrOk);
}

const TClassInfo& FieldClassOf(TFieldType type) {
  static const std::pair<TFieldType, const char*> classes[] = {
      {TFieldType::ftString, "TStringField"},
      {TFieldType::ftSmallint, "TSmallintField"},
      {TFieldType::ftInteger, "TIntegerField"},
      {TFieldType::ftWord, "TWordField"},
      {TFieldType::ftBoolean, "TBooleanField"},
      {TFieldType::ftFloat, "TFloatField"},
      {TFieldType::ftCurrency, "TCurrencyField"},
      {TFieldType::ftBCD, "TBCDField"},
      {TFieldType::ftDate, "TDateField"},
      {TFieldType::ftTime, "TTimeField"},
      {TFieldType::ftDateTime, "TDateTimeField"},
      {TFieldType::ftBytes, "TBytesField"},
      {TFieldType::ftAutoInc, "TAutoIncField"},
      {TFieldType::ftBlob, "TBlobField"},
      {TFieldType::ftMemo, "TMemoField"},
      {TFieldType::ftGraphic, "TGraphicField"},
      {TFieldType::ftWideString, "TWideStringField"},
      {TFieldType::ftLargeint, "TLargeintField"},
      {TFieldType::ftGuid, "TGuidField"},
      {TFieldType::ftFMTBcd, "TFMTBCDField"},
      {TFieldType::ftWideMemo, "TWideMemoField"},
  };
  for (const auto& [t, name] : classes)
    if (t == type) return FindClass(name);
  return FindClass("TField");
}

namespace {

// The map is created on first use, so a registration made during static initialisation elsewhere
// still finds it constructed.
std::map<std::string, std::string>& FieldControls() {
  static std::map<std::string, std::string> registry;
  return registry;
}

const char* DefaultControlFor(TFieldType type) {
  switch (type) {
  case TFieldType::ftBoolean:
    return "TDBCheckBox";
  case TFieldType::ftMemo:
  case TFieldType::ftWideMemo:
  case TFieldType::ftFmtMemo:
    return "TDBMemo";
  case TFieldType::ftGraphic:
    return "TDBImage";
  default:
    return "TDBEdit";
  }
}

} // namespace

// A second registration under the same key replaces the first. Keys are compared exactly,
// including case.
void RegisterFieldControl(const std::string& key, const std::string& controlClassName) {
  FieldControls()[key] = controlClassName;
}

std::string RegisteredFieldControl(const std::string& key) {
  auto it = FieldControls().find(key);
  return it == FieldControls().end() ? std::string() : it->second;
}

// Looks at the root's direct components only; of several matching sources the first in component
// order wins.
TDataSource* DataSourceOn(TComponent* root, const TDataSet* dataSet) {
  if (!root) return nullptr;
  for (int i = 0; i < root->ComponentCount(); ++i)
    if (auto* ds = dynamic_cast<TDataSource*>(root->Components(i)); ds && ds->DataSet() == dataSet)
      return ds;
  return nullptr;
}

const TClassInfo& CreateControlClass(TDataSet* dataSet, const std::string& fieldName,
                                     const std::string& controlClassName) {
  if (const TClassInfo* named = GetClass(controlClassName)) return *named;
  // A missing data set or definition is treated as ftUnknown and so ends up with TDBEdit.
  const TFieldDef* def = dataSet ? dataSet->FindFieldDef(fieldName) : nullptr;
  return FindClass(DefaultControlFor(def ? def->DataType : TFieldType::ftUnknown));
}

TControl* CreateFieldControl(const TIntf<IDesigner>& designer, TField* field,
                             const std::string& controlClassName, TComponent* target, int x, int y,
                             bool createLabel) {
  if (!designer || !field) throw EComponentError(u"A field control needs a designer and a field");
  // The class is resolved before the label is made, so an unknown name raises without leaving a
  // stray label.
  const TClassInfo* cls = GetClass(controlClassName);
  if (!cls) throw EClassNotFound(Format(u"Class %s not found", Utf8ToString(controlClassName)));
  int top = y;
  TLabel* label = nullptr;
  if (createLabel) {
    label =
        dynamic_cast<TLabel*>(designer->CreateComponent(FindClass("TLabel"), target, x, y, 10, 10));
    if (label) {
      label->SetCaption(field->DisplayName());
      // Uses the label's actual position and height after the caption is set: top 20 and height 13
      // put the control at 36. Without a label, top stays at y.
      top = label->Top() + label->Height() + 3;
    }
  }
  auto* control = dynamic_cast<TControl*>(designer->CreateComponent(*cls, target, x, top, 0, 0));
  if (!control) throw EComponentError(Format(u"%s is not a control", Utf8ToString(cls->Name)));
  TDataSet* dataSet = field->DataSet();
  TDataSource* source = DataSourceOn(dataSet ? dataSet->Root() : nullptr, dataSet);
  // The data set's own form goes first, as it may sit on another form than the one being designed.
  // If neither has a source, the reference is set to null.
  if (!source) source = DataSourceOn(designer->Root(), dataSet);
  if (cls->FindProperty("DataSource")) control->SetComponentProp("DataSource", source);
  if (cls->FindProperty("DataField")) control->SetStrProp("DataField", FullFieldName(field));
  // Only a TWinControl can take the focus, so a label beside a purely graphic control gets no
  // FocusControl.
  if (label && label->ClassInfo().FindProperty("FocusControl") &&
      control->InheritsFrom("TWinControl"))
    label->SetComponentProp("FocusControl", control);
  return control;
}

namespace {

// Requires a class-typed property, so the dotted paths built below have an object to lead into. A
// null instance counts as having none.
bool HasObjectProp(const TComponent* instance, const std::string& objectProp) {
  const TPropInfo* p = instance ? instance->ClassInfo().FindProperty(objectProp) : nullptr;
  return p && p->Kind == TTypeKind::tkClass;
}

} // namespace

bool SetClassProp(TComponent* instance, const std::string& objectProp, const std::string& prop,
                  TComponent* value) {
  if (!HasObjectProp(instance, objectProp)) return false;
  // "Properties" and "ListSource" form the path "Properties.ListSource". The result vouches for
  // the object property alone, not for the inner one.
  instance->SetComponentProp(objectProp + "." + prop, value);
  return true;
}

bool SetObjectStrProp(TComponent* instance, const std::string& objectProp, const std::string& prop,
                      const std::string& value) {
  if (!HasObjectProp(instance, objectProp)) return false;
  instance->SetStrProp(objectProp + "." + prop, value);
  return true;
}

} // namespace lorq
