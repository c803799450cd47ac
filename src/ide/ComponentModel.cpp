// The class registry with the IDE's own classes, and the component model.
#include "ide/ComponentModel.h"

#include <algorithm>

#include "ide/ImageList.h"
#include "rtl/Strings.h"

namespace lorq {

// Compares names without regard to case for ASCII letters only; other bytes must match exactly.
// The length test comes first because std::equal reads as many characters from b as a has.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
           return up(x) == up(y);
         });
}

namespace {

// Accepts ASCII letters and underscores, and digits after the first character: "Edit1" passes,
// while "1Edit" and an empty string do not.
bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// The factory receives the class being created, which may be a descendant of the one it was
// registered for. NewComponent relies on this to build a TButton with TControl's factory and still
// give it TButton's class info.
template <class T> TComponentFactory Make() {
  return [](const TClassInfo& c) { return std::make_unique<T>(c); };
}

// The class name is needed for tkClass properties and stays empty for the other kinds in the
// tables below.
TPropInfo P(const char* name, TTypeKind kind, const char* cls = "") {
  return {name, kind, cls};
}

// Short names keep the registration tables readable. E and B stand for the same kind, since a
// Boolean property is listed as an enumeration; the two names only tell a reader of the tables
// which one is meant.
constexpr TTypeKind I = TTypeKind::tkInteger, E = TTypeKind::tkEnumeration,
                    S = TTypeKind::tkUString, C = TTypeKind::tkClass, B = TTypeKind::tkEnumeration,
                    St = TTypeKind::tkSet, M = TTypeKind::tkMethod;

struct FieldClass {
  const char* Name;
  TFieldType Type;
};
// One table serves two purposes: the registry constructor registers each row as a child of TField,
// and FieldTypeOfClass maps the class name back to its type. A new row covers both.
const FieldClass kFieldClasses[] = {
    {"TStringField", TFieldType::ftString},     {"TSmallintField", TFieldType::ftSmallint},
    {"TIntegerField", TFieldType::ftInteger},   {"TWordField", TFieldType::ftWord},
    {"TBooleanField", TFieldType::ftBoolean},   {"TFloatField", TFieldType::ftFloat},
    {"TCurrencyField", TFieldType::ftCurrency}, {"TBCDField", TFieldType::ftBCD},
    {"TDateField", TFieldType::ftDate},         {"TTimeField", TFieldType::ftTime},
    {"TDateTimeField", TFieldType::ftDateTime}, {"TBytesField", TFieldType::ftBytes},
    {"TVarBytesField", TFieldType::ftVarBytes}, {"TAutoIncField", TFieldType::ftAutoInc},
    {"TBlobField", TFieldType::ftBlob},         {"TMemoField", TFieldType::ftMemo},
    {"TGraphicField", TFieldType::ftGraphic},   {"TWideStringField", TFieldType::ftWideString},
    {"TLargeintField", TFieldType::ftLargeint}, {"TVariantField", TFieldType::ftVariant},
    {"TGuidField", TFieldType::ftGuid},         {"TSQLTimeStampField", TFieldType::ftTimeStamp},
    {"TFMTBCDField", TFieldType::ftFMTBcd},     {"TWideMemoField", TFieldType::ftWideMemo},
    {"TLongWordField", TFieldType::ftLongWord}, {"TShortintField", TFieldType::ftShortint},
    {"TByteField", TFieldType::ftByte},         {"TExtendedField", TFieldType::ftExtended},
    {"TSingleField", TFieldType::ftSingle},     {"TADTField", TFieldType::ftADT},
    {"TArrayField", TFieldType::ftArray},
};

// Indexed by the numeric value of TFieldType, so the order must follow the enumeration. DefsOf
// searches the same table to turn a stored name into a type, and a shifted entry would corrupt
// both directions.
const char* const kFieldTypeNames[kFieldTypeCount] = {
    "ftUnknown",      "ftString",      "ftSmallint", "ftInteger",       "ftWord",
    "ftBoolean",      "ftFloat",       "ftCurrency", "ftBCD",           "ftDate",
    "ftTime",         "ftDateTime",    "ftBytes",    "ftVarBytes",      "ftAutoInc",
    "ftBlob",         "ftMemo",        "ftGraphic",  "ftFmtMemo",       "ftParadoxOle",
    "ftDBaseOle",     "ftTypedBinary", "ftCursor",   "ftFixedChar",     "ftWideString",
    "ftLargeint",     "ftADT",         "ftArray",    "ftReference",     "ftDataSet",
    "ftOraBlob",      "ftOraClob",     "ftVariant",  "ftInterface",     "ftIDispatch",
    "ftGuid",         "ftTimeStamp",   "ftFMTBcd",   "ftFixedWideChar", "ftWideMemo",
    "ftOraTimeStamp", "ftOraInterval", "ftLongWord", "ftShortint",      "ftByte",
    "ftExtended",     "ftConnection",  "ftParams",   "ftStream",        "ftTimeStampOffset",
    "ftObject",       "ftSingle",
};

} // namespace

const char* FieldTypeName(TFieldType t) {
  // A negative value becomes a very large one in this cast, so the single upper bound below
  // rejects it too and an empty name is returned.
  auto i = static_cast<size_t>(t);
  return i < kFieldTypeCount ? kFieldTypeNames[i] : "";
}

// ---- classes ----

bool TClassInfo::InheritsFrom(std::string_view className) const {
  // The walk starts at the class itself, so a class counts as inheriting from its own name.
  for (const TClassInfo* c = this; c; c = c->Parent)
    if (SameName(c->Name, className)) return true;
  return false;
}

std::vector<TPropInfo> TClassInfo::AllProperties() const {
  // Ancestors come first, so the result runs from the oldest class to this one. AfterOpen,
  // published by TDataSet and again by TCustomKqDataSet, appears once, in the ancestor's place but
  // with the descendant's data.
  std::vector<TPropInfo> all = Parent ? Parent->AllProperties() : std::vector<TPropInfo>{};
  for (const auto& p : Properties) {
    auto same = std::find_if(all.begin(), all.end(),
                             [&](const TPropInfo& q) { return SameName(q.Name, p.Name); });
    if (same == all.end())
      all.push_back(p);
    else
      *same = p; // republished with another type
  }
  return all;
}

const TPropInfo* TClassInfo::FindProperty(std::string_view name) const {
  // The nearest class wins, so a republished property hides the inherited one. The pointer leads
  // into that class's Properties and does not survive a new registration of the class.
  for (const TClassInfo* c = this; c; c = c->Parent)
    for (const auto& p : c->Properties)
      if (SameName(p.Name, name)) return &p;
  return nullptr;
}

TClassRegistry& TClassRegistry::Instance() {
  // Built on first use, with the built-in classes registered by the constructor. The constructor
  // must work through its own object, since calling Instance during this initialization would
  // enter it again.
  static TClassRegistry registry;
  return registry;
}

const TClassInfo& TClassRegistry::Register(std::string name, std::string_view parent,
                                           std::vector<TPropInfo> props, TComponentFactory create) {
  const TClassInfo* base = nullptr;
  if (!parent.empty()) {
    // The parent is looked up in any group, so a class can derive from one that Find would
    // currently hide. An unknown parent throws before the registry is changed.
    base = FindInAnyGroup(parent);
    if (!base) throw EClassNotFound(Format(u"Class %s not found", std::string(parent)));
  }
  for (auto& c : FClasses) {
    if (SameName(c->Name, name)) {
      // A second registration updates the existing entry in place, because descendants point to it
      // through Parent. Its group and default size stay as they were.
      c->Parent = base;
      c->Properties = std::move(props);
      // Without a new factory the earlier one is kept.
      if (create) c->Create = std::move(create);
      return *c;
    }
  }
  auto c = std::make_unique<TClassInfo>();
  c->Name = std::move(name);
  c->Parent = base;
  c->Properties = std::move(props);
  c->Create = std::move(create);
  // The default size is copied once, at registration: TForm gets 320 by 240 from TCustomForm here.
  // A later change to the parent does not reach classes already registered.
  if (base) {
    c->DefaultWidth = base->DefaultWidth;
    c->DefaultHeight = base->DefaultHeight;
  }
  // The list holds pointers to separately allocated entries, so references to a class stay valid
  // while the list grows.
  FClasses.push_back(std::move(c));
  return *FClasses.back();
}

const TClassInfo* TClassRegistry::FindInAnyGroup(std::string_view name) const {
  for (const auto& c : FClasses)
    if (SameName(c->Name, name)) return c.get();
  return nullptr;
}

const TClassInfo* TClassRegistry::Find(std::string_view name) const {
  const TClassInfo* c = FindInAnyGroup(name);
  if (!c) return nullptr;
  const std::string& group = GroupOf(*c);
  // A class without a group of its own or an inherited one is visible under whatever group is
  // active. TDataSet is such a class, while TLabel inherits the group of TControl and is found
  // only while that group is active.
  return group.empty() || group == FActiveGroup ? c : nullptr;
}

void TClassRegistry::SetClassGroup(std::string_view className, std::string group) {
  const TClassInfo* c = FindInAnyGroup(className);
  if (!c) throw EClassNotFound(Format(u"Class %s not found", std::string(className)));
  // Only the named class is marked; descendants pick the group up through GroupOf when they are
  // looked up, including those registered later.
  const_cast<TClassInfo*>(c)->Group = std::move(group);
}

const std::string& TClassRegistry::GroupOf(const TClassInfo& cls) {
  // The nearest class that has a group decides, so a descendant can override the group of its
  // ancestor.
  for (const TClassInfo* c = &cls; c; c = c->Parent)
    if (!c->Group.empty()) return c->Group;
  // A static string gives the returned reference something lasting to refer to.
  static const std::string none;
  return none;
}

void TClassRegistry::ActivateClassGroup(std::string_view className) {
  const TClassInfo* c = FindInAnyGroup(className);
  if (!c) throw EClassNotFound(Format(u"Class %s not found", std::string(className)));
  // Activating a class that has no group makes the active group empty, and Find then returns just
  // the classes without a group.
  FActiveGroup = GroupOf(*c);
}

const TClassInfo& TClassRegistry::Get(std::string_view name) const {
  const TClassInfo* c = Find(name);
  if (!c) throw EClassNotFound(Format(u"Class %s not found", std::string(name)));
  return *c;
}

// Parents must be registered before their descendants, since Register throws on an unknown parent.
// Class names inside property entries are plain text and may refer to classes that follow later:
// TControl names TPopupMenu long before it is registered.
TClassRegistry::TClassRegistry() {
  auto reg = [this](const char* name, const char* parent, std::vector<TPropInfo> props,
                    TComponentFactory make = {}, int w = 0, int h = 0) -> TClassInfo& {
    auto& c = const_cast<TClassInfo&>(Register(name, parent, std::move(props), std::move(make)));
    // A zero width means no size was given and leaves the inherited default in place.
    if (w) {
      c.DefaultWidth = w;
      c.DefaultHeight = h;
    }
    return c;
  };
  reg("TComponent", "", {P("Name", S), P("Tag", I)}, Make<TComponent>());
  reg("TControl", "TComponent",
      {P("Left", I), P("Top", I), P("Width", I), P("Height", I), P("Align", E), P("Anchors", St),
       P("Caption", S), P("Color", I), P("Enabled", B), P("Font", C, "TFont"), P("Hint", S),
       P("PopupMenu", C, "TPopupMenu"), P("Visible", B)},
      Make<TControl>());
  // The group is set on TControl alone and reaches its descendants by inheritance. It must be
  // active as well, or Find would not return them.
  SetClassGroup("TControl", "VCL");
  FActiveGroup = "VCL";
  reg("TGraphicControl", "TControl", {});
  reg("TWinControl", "TControl", {P("TabOrder", I), P("TabStop", B)});
  // No factory is given, so NewComponent climbs to TControl's and builds a TControl that carries
  // this class's info. Many of the controls below work the same way.
  reg("TCustomForm", "TWinControl",
      {P("ClientHeight", I), P("ClientWidth", I), P("Menu", C, "TMainMenu"), P("OldCreateOrder", B),
       P("PixelsPerInch", I), P("TextHeight", I), P("OnCreate", M)},
      {}, 320, 240);
  reg("TForm", "TCustomForm", {});
  reg("TFrame", "TWinControl", {}, {}, 320, 240);
  // Height and Width are listed here because a data module descends from TComponent and inherits
  // neither from TControl.
  reg("TDataModule", "TComponent",
      {P("OldCreateOrder", B), P("Height", I), P("Width", I), P("HorizontalOffset", I),
       P("VerticalOffset", I)});
  reg("TLabel", "TGraphicControl", {P("AutoSize", B), P("FocusControl", C, "TWinControl")},
      Make<TLabel>(), 65, 13);
  reg("TButton", "TWinControl", {P("Default", B), P("ModalResult", I), P("OnClick", M)}, {}, 75,
      25);
  reg("TEdit", "TWinControl", {P("Text", S), P("OnChange", M)}, {}, 121, 21);
  reg("TMemo", "TWinControl", {P("Lines", C, "TStrings"), P("ScrollBars", E)}, {}, 185, 89);
  reg("TPanel", "TWinControl", {P("BevelOuter", E)}, {}, 185, 41);
  reg("TCheckBox", "TWinControl", {P("Checked", B)}, {}, 97, 17);
  reg("TComboBox", "TWinControl", {P("Items", C, "TStrings"), P("Text", S)}, {}, 145, 21);
  reg("TTreeView", "TWinControl", {P("Images", C, "TCustomImageList")}, {}, 121, 97);

  // Data-aware controls: each publishes its data source first among its own properties.
  std::vector<TPropInfo> db = {P("DataSource", C, "TDataSource")};
  std::vector<TPropInfo> dbField = {P("DataField", S), P("DataSource", C, "TDataSource")};
  reg("TDBEdit", "TEdit", dbField, {}, 121, 21);
  reg("TDBText", "TGraphicControl", dbField, {}, 65, 17);
  reg("TDBMemo", "TMemo", dbField, {}, 185, 89);
  reg("TDBRichEdit", "TMemo", dbField, {}, 185, 89);
  reg("TDBImage", "TWinControl", dbField, {}, 105, 105);
  reg("TDBCheckBox", "TCheckBox",
      {P("DataField", S), P("DataSource", C, "TDataSource"), P("ValueChecked", S),
       P("ValueUnchecked", S)},
      {}, 97, 17);
  reg("TDBComboBox", "TComboBox", dbField, {}, 145, 21);
  reg("TDBRadioGroup", "TWinControl",
      {P("DataField", S), P("DataSource", C, "TDataSource"), P("Items", C, "TStrings")}, {}, 185,
      105);
  reg("TDBLookupComboBox", "TWinControl",
      {P("DataField", S), P("DataSource", C, "TDataSource"), P("ListSource", C, "TDataSource")}, {},
      145, 21);
  reg("TDBGrid", "TWinControl",
      {P("DataSource", C, "TDataSource"), P("Columns", C, "TDBGridColumns")}, {}, 320, 120);
  reg("TDBCtrlGrid", "TWinControl", db, {}, 200, 220);
  reg("TDBNavigator", "TWinControl", db, {}, 240, 25);

  reg("TDataSet", "TComponent",
      {P("Active", B), P("AutoCalcFields", B), P("FieldDefs", C, "TFieldDefs"), P("Filter", S),
       P("Filtered", B), P("AfterOpen", M)},
      Make<TDataSet>());
  reg("TField", "TComponent",
      {P("Alignment", E), P("DisplayLabel", S), P("DisplayWidth", I), P("FieldKind", E),
       P("FieldName", S), P("Required", B), P("Visible", B), P("Size", I)},
      Make<TField>());
  // The field classes have no factories of their own: objects of them are TField instances, and
  // TField::DataType tells them apart by class name.
  for (const auto& f : kFieldClasses)
    reg(f.Name, "TField", {});
  reg("TDataSource", "TComponent",
      {P("AutoEdit", B), P("DataSet", C, "TDataSet"), P("Enabled", B), P("OnDataChange", M)},
      Make<TDataSource>());

  // The family's and the product's data-access classes, with the published properties a form
  // of them holds: connection settings, the SQL texts and parameters, master/detail links,
  // cached updates and the data set events. The migration wizard keeps a property of an old
  // component only when its new class publishes it.
  std::vector<TPropInfo> dataSetEvents;
  // The events are collected once and appended to the data set properties below. Classes derived
  // from TCustomKqDataSet inherit them through AllProperties and FindProperty.
  for (const char* e :
       {"BeforeOpen",    "AfterOpen",      "BeforeClose",  "AfterClose",   "BeforeInsert",
        "AfterInsert",   "BeforeEdit",     "AfterEdit",    "BeforePost",   "AfterPost",
        "BeforeCancel",  "AfterCancel",    "BeforeDelete", "AfterDelete",  "BeforeScroll",
        "AfterScroll",   "BeforeRefresh",  "AfterRefresh", "OnCalcFields", "OnDeleteError",
        "OnEditError",   "OnFilterRecord", "OnNewRecord",  "OnPostError",  "OnUpdateError",
        "OnUpdateRecord"})
    dataSetEvents.push_back(P(e, M));
  reg("TCustomKqConnection", "TComponent",
      {P("ConnectDialog", C, "TCustomConnectDialog"), P("Connected", B), P("ConnectString", S),
       P("Database", S), P("IsolationLevel", E), P("LoginPrompt", B), P("Password", S),
       P("Pooling", B), P("PoolingOptions", C, "TPoolingOptions"), P("Server", S), P("Username", S),
       P("AfterConnect", M), P("AfterDisconnect", M), P("BeforeConnect", M),
       P("BeforeDisconnect", M), P("OnConnectionLost", M), P("OnError", M)});
  std::vector<TPropInfo> kqDataSet = {P("CachedUpdates", B),
                                      P("Connection", C, "TCustomKqConnection"),
                                      P("DetailFields", S),
                                      P("FetchRows", I),
                                      P("FilterSQL", S),
                                      P("LocalUpdate", B),
                                      P("MasterFields", S),
                                      P("MasterSource", C, "TDataSource"),
                                      P("Options", C, "TDataSetOptions"),
                                      P("ParamData", C, "TParams"),
                                      P("Params", C, "TParams"),
                                      P("ReadOnly", B),
                                      P("RefreshOptions", St),
                                      P("SQL", C, "TStrings"),
                                      P("SQLDelete", C, "TStrings"),
                                      P("SQLInsert", C, "TStrings"),
                                      P("SQLLock", C, "TStrings"),
                                      P("SQLRefresh", C, "TStrings"),
                                      P("SQLUpdate", C, "TStrings"),
                                      P("UniDirectional", B),
                                      P("UpdateObject", C, "TCustomKqUpdateSQL"),
                                      P("UpdatingTable", S)};
  kqDataSet.insert(kqDataSet.end(), dataSetEvents.begin(), dataSetEvents.end());
  // A descendant such as TMSQuery finds no factory before TDataSet, so its objects are TDataSet
  // instances and the data set methods work on them.
  reg("TCustomKqDataSet", "TDataSet", kqDataSet);
  reg("TCustomKqSQL", "TComponent",
      {P("Connection", C, "TCustomKqConnection"), P("ParamData", C, "TParams"),
       P("Params", C, "TParams"), P("SQL", C, "TStrings"), P("AfterExecute", M)});
  reg("TKqScript", "TComponent",
      {P("Connection", C, "TCustomKqConnection"), P("DataSet", C, "TCustomKqDataSet"),
       P("Delimiter", S), P("SQL", C, "TStrings"), P("AfterExecute", M), P("BeforeExecute", M),
       P("OnError", M)});
  reg("TCustomKqUpdateSQL", "TComponent",
      {P("DataSet", C, "TCustomKqDataSet"), P("DeleteSQL", C, "TStrings"),
       P("InsertSQL", C, "TStrings"), P("LockSQL", C, "TStrings"), P("ModifySQL", C, "TStrings"),
       P("RefreshSQL", C, "TStrings")});
  // The connection classes reach no factory before TComponent's, so their objects are plain
  // components whose settings live in stored property values.
  reg("TMSConnection", "TCustomKqConnection",
      {P("Authentication", E), P("ConnectionTimeout", I), P("Options", C, "TMSConnectionOptions"),
       P("Port", I)});
  reg("TMSQuery", "TCustomKqDataSet", {P("CommandTimeout", I), P("LockMode", E)});
  reg("TMSTable", "TCustomKqDataSet", {P("OrderFields", S), P("TableName", S)});
  reg("TMSStoredProc", "TCustomKqDataSet", {P("CommandTimeout", I), P("StoredProcName", S)});
  reg("TMSUpdateSQL", "TCustomKqUpdateSQL", {});
  reg("TMSDataSource", "TDataSource", {});
  reg("TMSSQL", "TCustomKqSQL", {P("CommandTimeout", I)});
  reg("TMSScript", "TKqScript", {});
  reg("TQxBatchMove", "TComponent",
      {P("AbortOnKeyViol", B), P("AbortOnProblem", B), P("Destination", C, "TDataSet"),
       P("Mappings", C, "TStrings"), P("Mode", E), P("RecordCount", I),
       P("Source", C, "TDataSet")});

  // TMenu's constructor looks this class up and casts the result to TMenuItem, so its factory has
  // to build that type.
  reg("TMenuItem", "TComponent",
      {P("Action", C, "TBasicAction"), P("Caption", S), P("Checked", B), P("Enabled", B),
       P("ImageIndex", I), P("ShortCut", I), P("Visible", B), P("OnClick", M)},
      Make<TMenuItem>());
  reg("TMenu", "TComponent", {P("Images", C, "TCustomImageList")}, Make<TMenu>());
  reg("TMainMenu", "TMenu", {});
  reg("TPopupMenu", "TMenu", {P("AutoPopup", B)}, Make<TPopupMenu>());
  // The factory builds a TAction even for the base class, and TAction below inherits it.
  // TMenuItem::Action depends on this, because it casts the linked component to TAction.
  reg("TBasicAction", "TComponent", {P("OnExecute", M)}, Make<TAction>());
  reg("TAction", "TBasicAction",
      {P("Caption", S), P("Category", S), P("Checked", B), P("Enabled", B), P("Hint", S),
       P("ImageIndex", I), P("ShortCut", I), P("Visible", B)});
  reg("TActionList", "TComponent", {P("Images", C, "TCustomImageList")});
  reg("TTimer", "TComponent", {P("Enabled", B), P("Interval", I), P("OnTimer", M)}, Make<TTimer>());
  reg("TCustomImageList", "TComponent", {P("Height", I), P("Width", I)}, Make<TCustomImageList>());
  // Has no factory, so an image list of this class is a TCustomImageList object.
  reg("TImageList", "TCustomImageList", {});
}

// ---- components ----

uint64_t TComponent::NextSerialNumber() {
  // Counting starts at 1, so the first number handed out is not 0.
  static uint64_t last = 0;
  return ++last;
}

TComponent::~TComponent() {
  // The flag is raised before the owned components go, because a menu item's destructor reads it
  // from its owner to decide whether it may still touch other items.
  FState |= csDestroying;
  // Components are freed from the end of the list, the last one first.
  while (!FComponents.empty())
    FComponents.pop_back();
}

TComponent* TComponent::Root() {
  // A component without an owner is its own root.
  TComponent* c = this;
  while (c->FOwner)
    c = c->FOwner;
  return c;
}

void TComponent::SetName(const std::string& name) {
  if (name == FName) return;
  // An empty name is allowed and makes the component unnamed; FindComponent will not find it.
  if (!name.empty() && !IsIdentifier(name))
    throw EComponentError(Format(u"\"%s\" is not a valid component name", name));
  if (FOwner && !name.empty()) {
    TComponent* other = FOwner->FindComponent(name);
    // Finding itself is no conflict, so a change of case alone, "edit1" to "Edit1", is accepted.
    // References that other components keep by name are not rewritten here.
    if (other && other != this)
      throw EComponentError(Format(u"A component named %s already exists", name));
  }
  FName = name;
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  // Unnamed components all have the same empty name, so a search for it must not return an
  // arbitrary one of them.
  if (name.empty()) return nullptr;
  // Looks at directly owned components only, not at what those own in turn.
  for (const auto& c : FComponents)
    if (SameName(c->FName, name)) return c.get();
  return nullptr;
}

int TComponent::ComponentIndex() const {
  // A component without an owner has no position, which is reported as -1.
  if (!FOwner) return -1;
  for (size_t i = 0; i < FOwner->FComponents.size(); ++i)
    if (FOwner->FComponents[i].get() == this) return static_cast<int>(i);
  return -1;
}

void TComponent::Insert(std::unique_ptr<TComponent> c) {
  // The check comes before ownership is recorded. On a clash the component is freed together with
  // the argument, so the caller must not keep using a raw pointer to it.
  if (!c->FName.empty() && FindComponent(c->FName))
    throw EComponentError(Format(u"A component named %s already exists", c->FName));
  c->FOwner = this;
  FComponents.push_back(std::move(c));
}

void TComponent::DestroyComponent(TComponent* c) {
  // The components streamed inside it go first, innermost first.
  for (;;) {
    // The search starts afresh after every removal, because the recursive call erases from
    // FComponents and makes earlier iterators invalid.
    auto inner = std::find_if(FComponents.begin(), FComponents.end(),
                              [&](const auto& x) { return x->FStreamParent == c; });
    if (inner == FComponents.end()) break;
    DestroyComponent(inner->get());
  }
  // Looked up only now, for the same reason: an iterator taken before the inner components were
  // removed could be stale.
  auto it = std::find_if(FComponents.begin(), FComponents.end(),
                         [&](const auto& x) { return x.get() == c; });
  if (it == FComponents.end()) throw EComponentError(u"Component is not owned here");
  // The flag and the notifications come while the component is still complete and still in the
  // list, so the others can examine it as they let go of it.
  c->FState |= csDestroying;
  for (const auto& other : FComponents)
    if (other.get() != c) other->Notification(c);
  // Ownership moves to a local first, so the destructor runs at the end of the method, when the
  // list no longer contains the component.
  std::unique_ptr<TComponent> dying = std::move(*it);
  FComponents.erase(it);
}

void TComponent::SetState(uint16_t flags, bool on) {
  // Several flags can be given at once; those not in the mask keep their value.
  FState = on ? (FState | flags) : (FState & ~flags);
}

TFormObject TComponent::StreamHeader() const {
  TFormObject o;
  o.ClassName = FClass->Name;
  o.Name = FName;
  // An inline component is marked as such even if it also has csAncestor, since the second test is
  // reached only when the first fails.
  if (HasState(csInline))
    o.Flags |= ffInline;
  else if (HasState(csAncestor))
    o.Flags |= ffInherited;
  // A negative position means none was set, while 0 is a real position and is written.
  if (ChildPos >= 0) {
    o.Flags |= ffChildPos;
    o.ChildPos = ChildPos;
  }
  return o;
}

const TFormValue* TComponent::GetPropValue(std::string_view name) const {
  // Null means that no value is stored, which is different from a stored zero or empty text. The
  // pointer leads into FProps and should not be kept across SetPropValue or ClearPropValue.
  for (const auto& p : FProps)
    if (SameName(p.Name, name)) return &p.Value;
  return nullptr;
}

void TComponent::SetPropValue(const std::string& name, TFormValue v) {
  for (auto& p : FProps)
    if (SameName(p.Name, name)) {
      // An existing value is replaced in place and keeps its original spelling and its position
      // among the properties; new ones go to the end.
      p.Value = std::move(v);
      return;
    }
  FProps.push_back({name, std::move(v)});
}

void TComponent::ClearPropValue(std::string_view name) {
  std::erase_if(FProps, [&](const TFormProperty& p) { return SameName(p.Name, name); });
}

int64_t TComponent::GetIntProp(std::string_view name, int64_t def) const {
  const TFormValue* v = GetPropValue(name);
  if (!v) return def;
  // Booleans are stored as their own kinds and read as 1 and 0. Text, identifiers, sets and other
  // kinds give the default, just as a missing value does.
  switch (v->Kind) {
  case TValueType::vaInt8:
  case TValueType::vaInt16:
  case TValueType::vaInt32:
  case TValueType::vaInt64:
    return v->Int;
  case TValueType::vaTrue:
    return 1;
  case TValueType::vaFalse:
    return 0;
  default:
    return def;
  }
}

std::string TComponent::GetStrProp(std::string_view name) const {
  const TFormValue* v = GetPropValue(name);
  if (!v) return {};
  // Wide strings are converted, so callers get UTF-8 for them; for other kinds the Text member is
  // returned as it is.
  if (v->Kind == TValueType::vaWString || v->Kind == TValueType::vaUString)
    return StringToUtf8(v->Wide);
  return v->Text;
}

namespace {

TFormResolver& FormResolver() {
  // Kept inside a function so that it exists at the first call, even one made while other static
  // objects are being initialized.
  static TFormResolver resolver;
  return resolver;
}

} // namespace

void SetFormResolver(TFormResolver resolver) {
  // There is one resolver for the program: a new one replaces the last, and an empty one turns off
  // references to other roots.
  FormResolver() = std::move(resolver);
}

TComponent* TComponent::GetComponentProp(std::string_view name) const {
  const TFormValue* v = GetPropValue(name);
  if (!v || v->Kind != TValueType::vaIdent) return nullptr;
  // References are kept by name and found again each time, so none can dangle.
  const TComponent* root = this;
  while (root->FOwner)
    root = root->FOwner;
  std::string_view ref = v->Text;
  // A dot separates a root name from a component name. Seen from Form1, "Form1.Query1" is cut to
  // "Query1" and found locally, while "Data1.Query1" asks the resolver for Data1 and searches
  // there. Without a resolver, or when it finds nothing, the result is null.
  size_t dot = ref.find('.');
  if (dot != std::string_view::npos) {
    if (!SameName(ref.substr(0, dot), root->FName)) {
      TComponent* other = FormResolver() ? FormResolver()(ref.substr(0, dot)) : nullptr;
      return other ? other->FindComponent(ref.substr(dot + 1)) : nullptr;
    }
    ref = ref.substr(dot + 1);
  }
  // A reference can also name the root itself, which its own FindComponent would not find.
  if (SameName(ref, root->FName)) return const_cast<TComponent*>(root);
  return root->FindComponent(ref);
}

void TComponent::SetComponentProp(const std::string& name, TComponent* c) {
  // Null removes the stored value, so GetComponentProp returns null afterwards.
  if (!c) {
    ClearPropValue(name);
    return;
  }
  TComponent* theirs = c->Root();
  // A component under another root is stored with that root's name, as in "Data1.Query1", which
  // GetComponentProp can split again. Within the same root its own name is enough.
  if (theirs != Root() && theirs != c)
    SetPropValue(name, TFormValue::Ident(theirs->FName + "." + c->FName));
  else
    SetPropValue(name, TFormValue::Ident(c->FName));
}

// DestroyComponent calls this for the components that remain. The base class has nothing to
// release, because property references are names and simply stop resolving.
void TComponent::Notification(TComponent*) {}

std::unique_ptr<TComponent> NewComponent(const TClassInfo& cls) {
  // The nearest class with a factory decides the C++ type, but the requested class is what gets
  // passed on. A TButton therefore becomes a TControl object whose class info says TButton.
  for (const TClassInfo* c = &cls; c; c = c->Parent)
    if (c->Create) return c->Create(cls);
  throw EClassNotFound(Format(u"Class %s cannot be created", cls.Name));
}

TComponent* CreateComponent(const TClassInfo& cls, TComponent* owner) {
  std::unique_ptr<TComponent> c = NewComponent(cls);
  TComponent* raw = c.get();
  if (!owner) throw EComponentError(u"A component needs an owner here");
  // After this the owner holds the component, and the returned pointer is valid until the owner
  // frees it.
  owner->Insert(std::move(c));
  return raw;
}

std::string UniqueComponentName(const TComponent& root, const TClassInfo& cls) {
  std::string base = cls.Name;
  // TButton gives Button1, then Button2 and so on. A name of one letter keeps it, since the number
  // alone would not be a valid identifier.
  if (base.size() > 1 && (base[0] == 'T' || base[0] == 't')) base.erase(0, 1);
  for (int i = 1;; ++i) {
    std::string name = base + std::to_string(i);
    // The root's own name is checked too, because in a reference GetComponentProp would take it
    // for the root.
    if (!root.FindComponent(name) && !SameName(root.Name(), name)) return name;
  }
}

void TComponent::MoveComponent(TComponent* c, int newIndex) {
  auto it = std::find_if(FComponents.begin(), FComponents.end(),
                         [&](const std::unique_ptr<TComponent>& p) { return p.get() == c; });
  if (it == FComponents.end()) throw EComponentError(u"Not an owned component");
  // The component is held in a local while the list closes up, so it is moved and not freed.
  std::unique_ptr<TComponent> held = std::move(*it);
  FComponents.erase(it);
  // The index counts after the removal. In A, B, C, moving A to 1 gives B, A, C, and an index
  // beyond the end puts it last.
  newIndex = std::clamp(newIndex, 0, static_cast<int>(FComponents.size()));
  FComponents.insert(FComponents.begin() + newIndex, std::move(held));
}

// ---- controls ----

void TControl::SetBounds(int left, int top, int width, int height) {
  // The bounds are ordinary stored properties, so what is set here can be read back through
  // GetIntProp.
  SetIntProp("Left", left);
  SetIntProp("Top", top);
  SetIntProp("Width", width);
  SetIntProp("Height", height);
}

// ---- data sets ----

TDataSet* TField::DataSet() const {
  // Climbs from a nested field to the outermost one, because only that one is tied to the data
  // set. The tie is either its place in the stream or, failing that, its DataSet property.
  const TField* f = this;
  while (TField* parent = f->ParentField())
    f = parent;
  if (auto* ds = dynamic_cast<TDataSet*>(f->StreamParent())) return ds;
  return dynamic_cast<TDataSet*>(f->GetComponentProp("DataSet"));
}

namespace {

// The fields streamed inside parent (a data set or an object field), in their owner's order.
std::vector<TField*> FieldsOf(const TComponent* parent, const TComponent* owner) {
  std::vector<TField*> fields;
  // Fields are found through their owner, so without one there is nothing to search.
  if (!owner) return fields;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* f = dynamic_cast<TField*>(owner->Components(i));
    if (!f) continue;
    // A field belongs to parent when it was streamed inside it. A top-level field may also name a
    // data set in its DataSet property; nested fields are left out of that test, or they would
    // appear both under their parent field and in the data set.
    bool inside =
        f->StreamParent() == parent ||
        (!f->ParentField() && dynamic_cast<const TDataSet*>(parent) && f->DataSet() == parent);
    if (inside) fields.push_back(f);
  }
  return fields;
}

} // namespace

std::vector<TField*> TField::Fields() const {
  return FieldsOf(this, Owner());
}

std::string TField::DisplayName() const {
  std::string label = GetStrProp("DisplayLabel");
  // An empty label counts as none, and the field name is shown in its place.
  return label.empty() ? FieldName() : label;
}

TFieldType FieldTypeOfClass(const TClassInfo& cls) {
  // Ancestors are tried as well, so a class derived from TStringField is still ftString. TField
  // itself is not in the table and gives ftUnknown.
  for (const TClassInfo* c = &cls; c; c = c->Parent)
    for (const auto& f : kFieldClasses)
      if (SameName(c->Name, f.Name)) return f.Type;
  return TFieldType::ftUnknown;
}

TFieldType TField::DataType() const {
  return FieldTypeOfClass(ClassInfo());
}

void TField::SetIndex(int index) {
  std::vector<TField*> siblings;
  if (TField* parent = ParentField())
    siblings = parent->Fields();
  else if (TDataSet* ds = DataSet())
    siblings = ds->Fields();
  const int now = Index();
  // Leaves the order alone when the field is not found among its siblings or has no owner to
  // reorder.
  if (now < 0 || !Owner() || siblings.empty()) return;
  index = std::clamp(index, 0, static_cast<int>(siblings.size()) - 1);
  // Field positions are translated to owner positions. With F0, X, F1, F2 in the owner, where X is
  // no field, moving F0 to index 2 takes the place of F2, which is 3; after F0 is removed this is
  // the end, giving X, F1, F2, F0.
  if (index == now) return;
  // The fields keep their owner's order: take the place of the field now at index.
  Owner()->MoveComponent(this, siblings[static_cast<size_t>(index)]->ComponentIndex());
}

int TField::Index() const {
  std::vector<TField*> siblings;
  if (TField* parent = ParentField())
    siblings = parent->Fields();
  else if (TDataSet* ds = DataSet())
    siblings = ds->Fields();
  // The position counts fields of the same parent only, so it can differ from ComponentIndex; -1
  // means there is no parent or data set that lists the field.
  auto it = std::find(siblings.begin(), siblings.end(), this);
  return it == siblings.end() ? -1 : static_cast<int>(it - siblings.begin());
}

std::vector<TField*> TDataSet::Fields() const {
  return FieldsOf(this, Owner());
}

namespace {

// The place in this list is the bit number: faRequired is at 2 and stands for the value 4. The
// order must agree with the flag constants, such as faUnNamed, which FindDef tests.
const char* const kFieldAttributeNames[] = {"faHiddenCol", "faReadonly", "faRequired",
                                            "faLink",      "faUnNamed",  "faFixed"};

std::vector<TFieldDef> DefsOf(const TFormValue& v, int depth) {
  std::vector<TFieldDef> defs;
  // A value that is no collection gives an empty list, and so does nesting deeper than
  // kMaxFormDepth, which bounds the recursion.
  if (v.Kind != TValueType::vaCollection || depth > kMaxFormDepth) return defs;
  for (const auto& item : v.Items) {
    TFieldDef d;
    // Numbering starts at 1 and begins again in each nested list.
    d.FieldNo = static_cast<int>(defs.size()) + 1;
    for (const auto& p : item) {
      if (p.Name == "Name")
        d.Name = p.Value.Kind == TValueType::vaWString ? StringToUtf8(p.Value.Wide) : p.Value.Text;
      else if (p.Name == "DataType" && p.Value.Kind == TValueType::vaIdent)
        for (int t = 0; t < kFieldTypeCount; ++t)
          if (p.Value.Text == kFieldTypeNames[t]) d.DataType = static_cast<TFieldType>(t);
      if (p.Name == "Size") d.Size = static_cast<int>(p.Value.Int);
      if (p.Name == "Precision") d.Precision = static_cast<int>(p.Value.Int);
      // Names missing from the table are ignored, so an unknown attribute sets no bit.
      if (p.Name == "Attributes" && p.Value.Kind == TValueType::vaSet)
        for (const std::string& a : p.Value.Set)
          for (size_t bit = 0; bit < std::size(kFieldAttributeNames); ++bit)
            if (a == kFieldAttributeNames[bit]) d.Attributes |= static_cast<uint8_t>(1 << bit);
      // Child definitions are read by the same method one level deeper, which is what the depth
      // limit counts.
      if (p.Name == "ChildDefs") d.ChildDefs = DefsOf(p.Value, depth + 1);
    }
    defs.push_back(std::move(d));
  }
  return defs;
}

TFormValue DefsValue(const std::vector<TFieldDef>& defs) {
  TFormValue v;
  v.Kind = TValueType::vaCollection;
  for (const auto& d : defs) {
    // The counterpart of DefsOf. Name and type are written for each definition, the rest only when
    // it is not zero or empty. FieldNo is left out, because DefsOf derives it from the position.
    std::vector<TFormProperty> item = {{"Name", TFormValue::Str(d.Name)},
                                       {"DataType", TFormValue::Ident(FieldTypeName(d.DataType))}};
    // A value of 5 has bits 0 and 2 set and is written as the set of faHiddenCol and faRequired.
    if (d.Attributes) {
      TFormValue set;
      set.Kind = TValueType::vaSet;
      for (size_t bit = 0; bit < std::size(kFieldAttributeNames); ++bit)
        if (d.Attributes & (1 << bit)) set.Set.push_back(kFieldAttributeNames[bit]);
      item.push_back({"Attributes", std::move(set)});
    }
    if (d.Size) item.push_back({"Size", TFormValue::Integer(d.Size)});
    if (d.Precision) item.push_back({"Precision", TFormValue::Integer(d.Precision)});
    if (!d.ChildDefs.empty()) item.push_back({"ChildDefs", DefsValue(d.ChildDefs)});
    v.Items.push_back(std::move(item));
  }
  return v;
}

} // namespace

std::vector<TFieldDef> TDataSet::FieldDefs() const {
  // Parsed from the stored property on each call, so the result is a separate copy; changing it
  // has no effect until it goes back through SetFieldDefs.
  const TFormValue* v = GetPropValue("FieldDefs");
  return v ? DefsOf(*v, 0) : std::vector<TFieldDef>{};
}

void TDataSet::SetFieldDefs(const std::vector<TFieldDef>& defs) {
  SetPropValue("FieldDefs", DefsValue(defs));
  // FindFieldDef searches the cached list, which would still show the old definitions without this
  // refresh.
  UpdateFieldDefs();
}

TDataSet::~TDataSet() {
  // Set here as well as in the base destructor, which runs later, so the state is already visible
  // while the members of the data set are being destroyed.
  SetState(csDestroying, true);
}

void TDataSet::UpdateFieldDefs() {
  // Replaces the whole list, so pointers that FindFieldDef returned earlier become invalid.
  FFieldDefList = FieldDefs();
  FFieldDefsUpdated = true;
}

void TDataSet::Loaded() {
  // Without a stored property there is nothing to parse, and the cached list and its flag stay as
  // they are.
  if (GetPropValue("FieldDefs")) UpdateFieldDefs();
}

namespace {

// The definition whose full name (as the data set's flat list of definitions names it) is
// fullName: an array's elements are "<array>[i]", the children of an unnamed definition are
// named alone, other children "<parent>.<child>".
TFieldDef* FindDef(std::vector<TFieldDef>& defs, const std::string& prefix,
                   std::string_view fullName, bool arrayElements) {
  for (size_t i = 0; i < defs.size(); ++i) {
    TFieldDef& d = defs[i];
    // Array elements are named by their zero-based position, and their own names are ignored. The
    // first element of Phones is "Phones[0]", and a child City of an object Addr is "Addr.City".
    std::string name = arrayElements ? prefix + "[" + std::to_string(i) + "]" : prefix + d.Name;
    if (SameName(name, fullName)) return &d;
    if (d.ChildDefs.empty()) continue;
    TFieldDef* found = nullptr;
    // The name built so far becomes the prefix for the children: bare for array elements, with a
    // dot for other children, and dropped when this definition is unnamed. An object inside an
    // array therefore gives names such as "Lines[0].Price".
    if (d.DataType == TFieldType::ftArray)
      found = FindDef(d.ChildDefs, name, fullName, true);
    else if (d.Attributes & faUnNamed)
      found = FindDef(d.ChildDefs, {}, fullName, false);
    else
      found = FindDef(d.ChildDefs, name + ".", fullName, false);
    // The search goes depth first and the first match wins, so a duplicate name further on is not
    // reached.
    if (found) return found;
  }
  return nullptr;
}

} // namespace

TFieldDef* TDataSet::FindFieldDef(std::string_view fullName) {
  // Searches the list filled by UpdateFieldDefs, not the stored property. The result points into
  // that list, so a change made through it does not reach the property.
  return FindDef(FFieldDefList, {}, fullName, false);
}

bool TDataSet::Active() const {
  return GetIntProp("Active") != 0;
}

void TDataSet::Open() {
  // Opening an active data set does nothing, so neither the handler runs again nor the cursor
  // moves.
  if (Active()) return;
  // The handler runs while the data set still counts as closed. If it throws, the data set stays
  // inactive and the cursor is left alone.
  if (OnOpen) OnOpen(*this);
  FCursor = 0;
  SetActive(true);
}

int TDataSet::RecNo() const {
  // Record numbers start at 1, so -1 cannot be mistaken for one.
  if (!RecNoKnown) return -1;
  return CurrentIndex() + 1;
}

void TDataSet::MoveBy(int distance) {
  // Leaving early is needed: with no records the upper bound would be -1, below the lower bound,
  // which std::clamp does not allow.
  if (FRecords.empty()) return;
  // Movement stops at the first and last record. With five records and the cursor at 3, moving by
  // 4 ends at 4.
  FCursor = std::clamp(FCursor + distance, 0, static_cast<int>(FRecords.size()) - 1);
}

void TLabel::SetCaption(std::string caption) {
  const bool autoSize = GetIntProp("AutoSize", 1) != 0;
  // The width is measured before the caption is moved away below. It counts UTF-16 units at 6
  // pixels each, so "Name" is 24 wide and an accented letter stored as one unit counts once, not
  // once per UTF-8 byte.
  const int width = static_cast<int>(Utf8ToString(caption).size()) * 6;
  SetStrProp("Caption", std::move(caption));
  // Position is kept and only the size follows the text. AutoSize counts as on when it is not
  // stored.
  if (autoSize) SetBounds(Left(), Top(), width, 13);
}

// ---- menus and actions ----

std::string TMenuItem::Caption() const {
  // A linked action takes precedence over the item's own stored value, here and in the other
  // getters below, so several items can share one state.
  if (const TAction* a = Action()) return a->Caption();
  return GetStrProp("Caption");
}

TAction* TMenuItem::Action() const {
  // Resolved by name at each call; null when nothing is linked, the name is not found or the
  // component is no TAction.
  return dynamic_cast<TAction*>(GetComponentProp("Action"));
}

void TMenuItem::SetAction(TAction* action) {
  SetComponentProp("Action", action);
}

bool TMenuItem::Visible() const {
  if (const TAction* a = Action()) return a->Visible();
  // An item with nothing stored is visible and enabled but not checked, which is why the defaults
  // of these getters differ.
  return GetIntProp("Visible", 1) != 0;
}

bool TMenuItem::Enabled() const {
  if (const TAction* a = Action()) return a->Enabled();
  return GetIntProp("Enabled", 1) != 0;
}

bool TMenuItem::Checked() const {
  if (const TAction* a = Action()) return a->Checked();
  return GetIntProp("Checked", 0) != 0;
}

int TMenuItem::ImageIndex() const {
  if (const TAction* a = Action()) return a->ImageIndex();
  // The default is -1 because 0 is a usable image index.
  return static_cast<int>(GetIntProp("ImageIndex", -1));
}

int TMenuItem::ShortCut() const {
  if (const TAction* a = Action()) return a->ShortCut();
  return static_cast<int>(GetIntProp("ShortCut", 0));
}

int TMenuItem::MenuIndex() const {
  // Insert and Remove change FParent and the parent's FItems together, so an item with a parent is
  // expected in that list.
  if (!FParent) return -1;
  auto it = std::find(FParent->FItems.begin(), FParent->FItems.end(), this);
  return static_cast<int>(it - FParent->FItems.begin());
}

void TMenuItem::Insert(int index, TMenuItem* item) {
  if (!item || item == this) throw EComponentError(u"Invalid menu item");
  // Climbs from this item to the top; finding the new item there would close a loop, and walks
  // along FParent like this one would not end.
  for (TMenuItem* p = this; p; p = p->FParent)
    if (p == item) throw EComponentError(u"A menu item cannot hold its own parent");
  // Leaving the old parent first keeps the item in one list only. It also means that index counts
  // after the removal when the item moves within the same parent.
  if (item->FParent) item->FParent->Remove(item);
  index = std::clamp(index, 0, Count());
  // The list holds plain pointers: linking decides the place in the menu, while the item still
  // belongs to its owner.
  FItems.insert(FItems.begin() + index, item);
  item->FParent = this;
}

void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  // An item that is not a direct child is ignored, and its parent link is left untouched.
  if (it == FItems.end()) return;
  FItems.erase(it);
  item->FParent = nullptr;
}

void TMenuItem::Click() {
  // The item's own handler replaces the action's, so the two do not both run for one click.
  if (OnClick) {
    OnClick(this);
    return;
  }
  if (auto* a = dynamic_cast<TAction*>(GetComponentProp("Action"))) a->Execute();
}

void TMenuItem::SetStreamParent(TComponent* p) {
  TComponent::SetStreamParent(p);
  // Streaming an item inside another makes it a submenu entry; inside a menu it goes under that
  // menu's root item. With another kind of parent it is linked into no menu.
  if (auto* item = dynamic_cast<TMenuItem*>(p))
    item->Add(this);
  else if (auto* menu = dynamic_cast<TMenu*>(p))
    menu->Items()->Add(this);
}

TMenuItem::~TMenuItem() {
  // A menu that is going away with its owner needs no unlinking; one freed alone leaves its
  // parent and frees nobody else.
  bool ownerDying = Owner() && Owner()->HasState(csDestroying);
  // While the owner is freeing its components, the parent or the children may be gone already, so
  // their pointers must not be followed.
  if (!ownerDying) {
    if (FParent) FParent->Remove(this);
    for (TMenuItem* child : FItems)
      child->FParent = nullptr;
  }
}

TMenu::TMenu(const TClassInfo& cls) : TComponent(cls) {
  // Every menu has an invisible root item that holds its top-level entries. The menu owns it, so
  // it is freed with the menu.
  FItems = static_cast<TMenuItem*>(CreateComponent(FindClass("TMenuItem"), this));
}

TCustomImageList* TMenu::Images() const {
  // A list assigned directly comes first; otherwise the stored reference is looked up by name each
  // time.
  if (FImages) return FImages;
  return dynamic_cast<TCustomImageList*>(GetComponentProp("Images"));
}

void TPopupMenu::Popup(int x, int y) {
  // Nothing is drawn: the position and the number of calls are recorded for whoever asks later.
  FPopupX = x;
  FPopupY = y;
  ++FPopupCount;
}

bool TAction::Execute() {
  // The result tells whether a handler was there to run, not whether it succeeded.
  if (!OnExecute) return false;
  OnExecute(this);
  return true;
}

// ---- bitmaps ----

void TBitmap::SetSize(int width, int height, uint32_t fill) {
  // The product is computed in 64 bits so that it cannot overflow before the comparison. The limit
  // is 67108864 pixels: 8192 by 8192 is just accepted, and a zero width or height is allowed.
  if (width < 0 || height < 0 || static_cast<int64_t>(width) * height > (1 << 26))
    throw EComponentError(u"Invalid bitmap size");
  FWidth = width;
  FHeight = height;
  // Earlier pixels are not kept: the whole bitmap is set to fill.
  FPixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), fill);
}

uint32_t TBitmap::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) throw EComponentError(u"Pixel out of range");
  // Pixels are stored row by row: with a width of 10, x 3 and y 2 are at index 23. The checks
  // before this are needed because a too large x would silently reach into the next row.
  return FPixels[static_cast<size_t>(y) * static_cast<size_t>(FWidth) + static_cast<size_t>(x)];
}

void TBitmap::SetPixel(int x, int y, uint32_t bgrx) {
  // Negative coordinates are rejected before the casts below, which would turn them into huge
  // indexes.
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) throw EComponentError(u"Pixel out of range");
  FPixels[static_cast<size_t>(y) * static_cast<size_t>(FWidth) + static_cast<size_t>(x)] = bgrx;
}

} // namespace lorq
