#pragma once
// The component model the IDE tools see: a run-time class registry with published properties,
// components with owner, name and state, and the controls, data sets, fields, data sources,
// menus, actions, timers and bitmaps of the IDE's class library as far as the tools use them.
// A component keeps its published values as streamed values, in the order they were set, so a
// form saves back as it was loaded.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ide/FormFiles.h"
#include "rtl/Exception.h"
#include "rtl/Persistent.h"

namespace lorq {

LORQ_DECLARE_EXCEPTION(EClassNotFound, Exception);
LORQ_DECLARE_EXCEPTION(EComponentError, Exception);

class TComponent;
class TClassInfo;

// Names of classes, components and properties compare with ASCII letter case ignored.
bool SameName(std::string_view a, std::string_view b);

// Kinds of published properties, as run-time type information names them.
enum class TTypeKind : uint8_t {
  tkUnknown,
  tkInteger,
  tkChar,
  tkEnumeration,
  tkFloat,
  tkString,
  tkSet,
  tkClass,
  tkMethod,
  tkWChar,
  tkLString,
  tkWString,
  tkVariant,
  tkArray,
  tkRecord,
  tkInterface,
  tkInt64,
  tkDynArray,
  tkUString,
};

struct TPropInfo {
  std::string Name;
  TTypeKind Kind = TTypeKind::tkUnknown;
  std::string ClassType; // for tkClass: the class of the property's object
};

// Makes the C++ object of a class; a class without one uses its parent's.
using TComponentFactory = std::function<std::unique_ptr<TComponent>(const TClassInfo& Class)>;

// One registered class: name, parent, own published properties in declaration order, a factory
// and the size a new control of the class takes.
class TClassInfo {
public:
  std::string Name;
  const TClassInfo* Parent = nullptr;
  std::vector<TPropInfo> Properties;
  TComponentFactory Create;
  int DefaultWidth = 0;
  int DefaultHeight = 0;
  // The class group it belongs to (the IDE keeps the VCL's and FireMonkey's classes apart);
  // empty: its parent's group.
  std::string Group;

  bool InheritsFrom(std::string_view className) const; // letter case ignored
  // Published properties of the class and its parents, the parents' first.
  std::vector<TPropInfo> AllProperties() const;
  const TPropInfo* FindProperty(std::string_view name) const; // letter case ignored
};

// The process-wide class registry; the IDE's own classes are registered on first use.
class TClassRegistry {
public:
  static TClassRegistry& Instance();
  // Registers a class under its parent (which must be registered); registering a name again
  // replaces the entry's properties and factory but keeps the entry, so pointers stay valid.
  const TClassInfo& Register(std::string name, std::string_view parent,
                             std::vector<TPropInfo> props, TComponentFactory create = {});
  // A class of no group or of the active group (letter case ignored).
  const TClassInfo* Find(std::string_view name) const;
  const TClassInfo& Get(std::string_view name) const; // EClassNotFound "Class %s not found"
  // Puts the registered class (and the classes below it that have no group of their own) into
  // the group.
  void SetClassGroup(std::string_view className, std::string group);
  // The class's own group or its nearest parent's; empty when none has one.
  static const std::string& GroupOf(const TClassInfo& cls);
  // Makes the group of the named class (registered in any group) the active one; the VCL's
  // group ("VCL", that of TControl) is active at first.
  void ActivateClassGroup(std::string_view className);
  const std::string& ActiveClassGroup() const { return FActiveGroup; }

private:
  TClassRegistry();
  const TClassInfo* FindInAnyGroup(std::string_view name) const;
  std::vector<std::unique_ptr<TClassInfo>> FClasses;
  std::string FActiveGroup;
};

inline const TClassInfo* GetClass(std::string_view name) {
  return TClassRegistry::Instance().Find(name);
}
inline const TClassInfo& FindClass(std::string_view name) {
  return TClassRegistry::Instance().Get(name);
}
inline void ActivateClassGroup(std::string_view className) {
  TClassRegistry::Instance().ActivateClassGroup(className);
}

// Component state flags.
enum TComponentStateFlag : uint16_t {
  csLoading = 1 << 0,
  csReading = 1 << 1,
  csWriting = 1 << 2,
  csDestroying = 1 << 3,
  csDesigning = 1 << 4,
  csAncestor = 1 << 5,
  csUpdating = 1 << 6,
  csFixups = 1 << 7,
  csFreeNotification = 1 << 8,
  csInline = 1 << 9,
  csDesignInstance = 1 << 10,
};

class TComponent : public TPersistent {
public:
  explicit TComponent(const TClassInfo& cls) : FClass(&cls) {}
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const TClassInfo& ClassInfo() const { return *FClass; }
  // A number given at creation, larger for every later component of the process.
  uint64_t SerialNumber() const { return FSerial; }
  const char* ClassName() const override { return FClass->Name.c_str(); }
  bool InheritsFrom(std::string_view className) const { return FClass->InheritsFrom(className); }

  const std::string& Name() const { return FName; }
  // A valid identifier, unique among the owner's components (letter case ignored).
  void SetName(const std::string& name);
  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int i) const { return FComponents.at(static_cast<size_t>(i)).get(); }
  TComponent* FindComponent(std::string_view name) const; // letter case ignored
  int ComponentIndex() const;
  // Frees an owned component and the components streamed inside it.
  void DestroyComponent(TComponent* c);
  TComponent* Root(); // the topmost owner

  uint16_t ComponentState() const { return FState; }
  bool HasState(uint16_t flags) const { return (FState & flags) != 0; }
  void SetState(uint16_t flags, bool on);

  // The component this one is streamed inside (a control's parent, a field's data set), or
  // none for a direct child of its root.
  TComponent* StreamParent() const { return FStreamParent; }
  virtual void SetStreamParent(TComponent* p) { FStreamParent = p; }
  // What the stream writes for this component: its class, filer flags and child position.
  virtual TFormObject StreamHeader() const;
  int32_t ChildPos = -1; // the stream's child position, -1 when it gave none

  // Published values as streamed.
  const std::vector<TFormProperty>& StreamedProperties() const { return FProps; }
  const TFormValue* GetPropValue(std::string_view name) const;
  void SetPropValue(const std::string& name, TFormValue v);
  void ClearPropValue(std::string_view name);
  int64_t GetIntProp(std::string_view name, int64_t def = 0) const;
  std::string GetStrProp(std::string_view name) const; // 8-bit or wide, as UTF-8
  void SetIntProp(const std::string& name, int64_t v) {
    SetPropValue(name, TFormValue::Integer(v));
  }
  void SetStrProp(const std::string& name, std::string utf8) {
    SetPropValue(name, TFormValue::Str(std::move(utf8)));
  }
  // A property that names another component (Connection, DataSet, DataSource). One of another
  // form is named with that form's name in front ("DataModule1.DataSource1") and found through
  // the form resolver.
  TComponent* GetComponentProp(std::string_view name) const;
  void SetComponentProp(const std::string& name, TComponent* c);

  // Called with every component that goes away while this one still exists.
  virtual void Notification(TComponent* removed);
  // Called once a form has been read, with every value in place.
  virtual void Loaded() {}

  void Insert(std::unique_ptr<TComponent> c);
  // Moves an owned component to another position among the owner's components.
  void MoveComponent(TComponent* c, int newIndex);

private:
  static uint64_t NextSerialNumber();
  const TClassInfo* FClass;
  uint64_t FSerial = NextSerialNumber();
  TComponent* FOwner = nullptr;
  TComponent* FStreamParent = nullptr;
  std::string FName;
  uint16_t FState = 0;
  std::vector<std::unique_ptr<TComponent>> FComponents;
  std::vector<TFormProperty> FProps;
};

// How a reference to a component of another form finds that form's root by its name; the IDE
// host installs one (unset: such references are not found).
using TFormResolver = std::function<TComponent*(std::string_view rootName)>;
void SetFormResolver(TFormResolver resolver);

// Creates a component of a registered class; owner keeps it when given.
std::unique_ptr<TComponent> NewComponent(const TClassInfo& cls);
TComponent* CreateComponent(const TClassInfo& cls, TComponent* owner);
// A name for a new component of the class: the class name without its T and the first free
// number ("DBEdit1").
std::string UniqueComponentName(const TComponent& root, const TClassInfo& cls);

// ---- controls ----

class TControl : public TComponent {
public:
  using TComponent::TComponent;
  int Left() const { return static_cast<int>(GetIntProp("Left")); }
  int Top() const { return static_cast<int>(GetIntProp("Top")); }
  int Width() const { return static_cast<int>(GetIntProp("Width")); }
  int Height() const { return static_cast<int>(GetIntProp("Height")); }
  void SetBounds(int left, int top, int width, int height);
  TControl* Parent() const { return dynamic_cast<TControl*>(StreamParent()); }
};

// A data set as the tools see it: its fields (persistent field components) and field
// definitions (the FieldDefs collection).
enum class TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
  ftFixedWideChar,
  ftWideMemo,
  ftOraTimeStamp,
  ftOraInterval,
  ftLongWord,
  ftShortint,
  ftByte,
  ftExtended,
  ftConnection,
  ftParams,
  ftStream,
  ftTimeStampOffset,
  ftObject,
  ftSingle,
};
constexpr int kFieldTypeCount = 52;
// The member's name as run-time type information spells it ("ftInteger").
const char* FieldTypeName(TFieldType t);

// The field types of the family's data store beyond TFieldType, by name and number (ftMSXML
// shares its number with the TFieldType member 50).
struct TDataStoreFieldType {
  const char* Name;
  int Number;
};
inline constexpr TDataStoreFieldType kDataStoreFieldTypes[] = {
    {"ftBFile", 100},        {"ftIntervalYM", 103}, {"ftIntervalDS", 104}, {"ftTimeStampTZ", 105},
    {"ftTimeStampLTZ", 106}, {"ftNumber", 107},     {"ftXML", 108},        {"ftMSXML", 50},
};

class TDataSet;

class TField : public TComponent {
public:
  using TComponent::TComponent;
  // The data set it belongs to, also for the child fields of an object field.
  TDataSet* DataSet() const;
  TField* ParentField() const { return dynamic_cast<TField*>(StreamParent()); }
  std::vector<TField*> Fields() const; // child fields, in order
  int FieldNo() const { return Index() + 1; }
  std::string FieldName() const { return GetStrProp("FieldName"); }
  std::string DisplayName() const;
  TFieldType DataType() const; // from the field class (TIntegerField gives ftInteger)
  int Size() const { return static_cast<int>(GetIntProp("Size")); }
  int Index() const; // position among its parent's fields (the data set's or the object field's)
  // Moves the field to that position among its parent's fields.
  void SetIndex(int index);
};

// The data type of a field class (TIntegerField gives ftInteger); ftUnknown for the others.
TFieldType FieldTypeOfClass(const TClassInfo& cls);

// Attributes of a field definition.
enum TFieldAttributeFlag : uint8_t {
  faHiddenCol = 1 << 0,
  faReadonly = 1 << 1,
  faRequired = 1 << 2,
  faLink = 1 << 3,
  faUnNamed = 1 << 4, // its children are named without its name in front
  faFixed = 1 << 5,
};

struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0;
  int Precision = 0;
  uint8_t Attributes = 0;           // TFieldAttributeFlag bits
  int FieldNo = 0;                  // 1-based among its siblings
  std::vector<TFieldDef> ChildDefs; // of an object or array definition
};

class TDSDesigner;

class TDataSet : public TComponent {
public:
  using TComponent::TComponent;
  ~TDataSet() override;
  std::vector<TField*> Fields() const; // its top-level fields, in order
  // The FieldDefs collection: Name, DataType, Size, Precision, Attributes and ChildDefs of
  // each item. Setting it updates the definitions.
  std::vector<TFieldDef> FieldDefs() const;
  void SetFieldDefs(const std::vector<TFieldDef>& defs);
  // The definitions the data set holds, up to date once it has updated them (a form read with
  // a FieldDefs property, SetFieldDefs, UpdateFieldDefs); each keeps its address until the
  // next update.
  std::vector<TFieldDef>& FieldDefList() { return FFieldDefList; }
  bool FieldDefsUpdated() const { return FFieldDefsUpdated; }
  void UpdateFieldDefs();
  // The definition of that full name ("Address.Street", "Phones[1]"; the children of an
  // unnamed definition by their own names), letter case ignored; none when absent.
  TFieldDef* FindFieldDef(std::string_view fullName);
  void Loaded() override;
  bool Active() const;
  void SetActive(bool active) { SetPropValue("Active", TFormValue::Boolean(active)); }
  // Design-time records, the stand-in for what the data set's connection returns: one text per
  // top-level field. Open runs OnOpen first, which raises as a failing connection or a bad
  // statement does, and leaves the data set inactive then; it starts on the first record.
  void SetRecords(std::vector<std::vector<std::string>> records) { FRecords = std::move(records); }
  std::function<void(TDataSet&)> OnOpen;
  bool RecNoKnown = true; // false: RecNo answers -1, as data sets without record numbers do
  void Open();
  void Close() { SetActive(false); }
  int RecordCount() const { return Active() ? static_cast<int>(FRecords.size()) : 0; }
  // The 1-based number of the current record; 0 when inactive or empty.
  int RecNo() const;
  // The 0-based position of the current record, also where record numbers are not known; -1
  // when inactive or empty.
  int CurrentIndex() const { return Active() && !FRecords.empty() ? FCursor : -1; }
  const std::vector<std::vector<std::string>>& Records() const { return FRecords; }
  void MoveBy(int distance); // stays within the records
  void First() { FCursor = 0; }
  void Last() { FCursor = FRecords.empty() ? 0 : static_cast<int>(FRecords.size()) - 1; }
  // The data set designer attached to it (the open fields editor), or none.
  TDSDesigner* Designer() const { return FDesigner; }
  void SetDesigner(TDSDesigner* designer) { FDesigner = designer; }

private:
  std::vector<TFieldDef> FFieldDefList;
  bool FFieldDefsUpdated = false;
  TDSDesigner* FDesigner = nullptr;
  std::vector<std::vector<std::string>> FRecords;
  int FCursor = 0;
};

// A label sizes itself to its caption (AutoSize): 6 pixels a character, 13 high.
class TLabel : public TControl {
public:
  using TControl::TControl;
  std::string Caption() const { return GetStrProp("Caption"); }
  void SetCaption(std::string caption);
};

class TDataSource : public TComponent {
public:
  using TComponent::TComponent;
  TDataSet* DataSet() const { return dynamic_cast<TDataSet*>(GetComponentProp("DataSet")); }
};

// ---- menus, actions, timers ----

class TAction;
class TCustomImageList;

class TMenuItem : public TComponent {
public:
  using TComponent::TComponent;
  // An item linked to an action shows the action's caption, image, shortcut and states (the
  // class library's action link); its own values count only without one.
  std::string Caption() const;
  void SetCaption(std::string c) { SetStrProp("Caption", std::move(c)); }
  TAction* Action() const;
  void SetAction(TAction* action);
  bool Visible() const;
  void SetVisible(bool on) { SetPropValue("Visible", TFormValue::Boolean(on)); }
  bool Enabled() const;
  void SetEnabled(bool on) { SetPropValue("Enabled", TFormValue::Boolean(on)); }
  bool Checked() const;
  void SetChecked(bool on) { SetPropValue("Checked", TFormValue::Boolean(on)); }
  int ImageIndex() const;
  void SetImageIndex(int index) { SetIntProp("ImageIndex", index); }
  int ShortCut() const;
  void SetShortCut(int shortCut) { SetIntProp("ShortCut", shortCut); }
  int Tag() const { return static_cast<int>(GetIntProp("Tag")); }
  void SetTag(int tag) { SetIntProp("Tag", tag); }
  bool IsLine() const { return Caption() == "-"; }
  int Count() const { return static_cast<int>(FItems.size()); }
  TMenuItem* Items(int i) const { return FItems.at(static_cast<size_t>(i)); }
  TMenuItem* ParentItem() const { return FParent; }
  int MenuIndex() const;
  // Items are owned by the component owner; the menu only links them.
  void Insert(int index, TMenuItem* item);
  void Add(TMenuItem* item) { Insert(Count(), item); }
  void Remove(TMenuItem* item);
  void Click();
  std::function<void(TMenuItem*)> OnClick;
  void SetStreamParent(TComponent* p) override;
  ~TMenuItem() override;

private:
  std::vector<TMenuItem*> FItems;
  TMenuItem* FParent = nullptr;
};

class TMenu : public TComponent {
public:
  explicit TMenu(const TClassInfo& cls);
  TMenuItem* Items() const { return FItems; }
  // The pictures of the items' images: the list given, else the one the form names.
  TCustomImageList* Images() const;
  void SetImages(TCustomImageList* images) { FImages = images; }

private:
  TMenuItem* FItems; // the invisible root item, owned as a component of the menu
  TCustomImageList* FImages = nullptr;
};

// A menu shown at a point of the screen; the stand-in has no screen and notes where and how
// often it was shown.
class TPopupMenu : public TMenu {
public:
  using TMenu::TMenu;
  void Popup(int x, int y);
  int PopupX() const { return FPopupX; }
  int PopupY() const { return FPopupY; }
  int PopupCount() const { return FPopupCount; }

private:
  int FPopupX = 0, FPopupY = 0, FPopupCount = 0;
};

// An action's caption, image, shortcut and states; derived actions may answer them from
// elsewhere.
class TAction : public TComponent {
public:
  using TComponent::TComponent;
  virtual std::string Caption() const { return GetStrProp("Caption"); }
  virtual bool Enabled() const { return GetIntProp("Enabled", 1) != 0; }
  virtual bool Visible() const { return GetIntProp("Visible", 1) != 0; }
  virtual bool Checked() const { return GetIntProp("Checked", 0) != 0; }
  virtual int ImageIndex() const { return static_cast<int>(GetIntProp("ImageIndex", -1)); }
  virtual int ShortCut() const { return static_cast<int>(GetIntProp("ShortCut", 0)); }
  bool Execute(); // false without a handler
  std::function<void(TAction*)> OnExecute;
};

class TManualClock;

// A timer of the host's manual clock; it fires on the clock only, never by itself.
class TTimer : public TComponent {
public:
  // Starts enabled with an interval of 1000 ms, ticking on the manual clock.
  explicit TTimer(const TClassInfo& cls);
  void Loaded() override;
  ~TTimer() override;
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool on);
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t ms);
  std::function<void(TTimer*)> OnTimer;

private:
  friend class TManualClock;
  void Reschedule();
  bool FEnabled = true;
  uint32_t FInterval = 1000;
  uint64_t FDue = 0;
  uint64_t FSequence = 0;
};

// A 32-bit BGRX bitmap: one uint32_t per pixel, blue in the low byte, the top byte unused.
class TBitmap {
public:
  TBitmap() = default;
  TBitmap(int width, int height, uint32_t fill = 0xFFFFFF) { SetSize(width, height, fill); }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetSize(int width, int height, uint32_t fill = 0xFFFFFF);
  uint32_t Pixel(int x, int y) const;
  void SetPixel(int x, int y, uint32_t bgrx);
  const std::vector<uint32_t>& Pixels() const { return FPixels; }
  bool operator==(const TBitmap&) const = default;

private:
  int FWidth = 0;
  int FHeight = 0;
  std::vector<uint32_t> FPixels;
};

} // namespace lorq
