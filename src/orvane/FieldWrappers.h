#pragma once
// The wrappers of a data set's persistent fields and of its field definitions, the read-only
// object the designer shows for a field definition, and the data set designer the tool uses
// when no fields editor is open.
#include <functional>
#include <memory>

#include "ide/DataSetDesigner.h"
#include "orvane/DataSetWrapper.h"

namespace lorq {

// What field and field-definition wrappers share: their children (an object field's fields, an
// object or array definition's elements) and the data set they belong to.
class TCommonFieldAttr : public TCustomComponentAttr, public IVeskBindingTarget {
public:
  // dataSetAttr is required; it holds the wrapper, but a tree node or a selection may keep the
  // wrapper longer, so the link is let go with the data set's wrapper.
  TCommonFieldAttr(TCustomComponentAttr* owner, TDataSetAttr* dataSetAttr,
                   const TClassInfo* componentClass, IVeskSvcManager* svcManager,
                   IVeskDataSetModel* dataSetList);

  // The data set's wrapper; none once it is gone.
  TDataSetAttr* DataSetAttr() const;
  virtual bool IsHasChild() = 0;
  // The parent wrapper of a nested field or definition; none at the top.
  virtual TCustomComponentAttr* IsHasParent() = 0;
  virtual int IsGetFieldNo() = 0;
  virtual int GetFieldType();
  int GetChildCount() const { return FChildList.Count(); }
  TCommonFieldAttrPtr GetChild(int index) const;
  void DeleteChild(int index);
  TDataSetAttr* GetDataSet() const { return DataSetAttr(); }

  // The field group's choices from the personality, then the base derivation.
  void EnumDBControlList(bool reset) override;

  // IVeskBindingTarget
  bool IsDataSet() const override { return false; }
  bool Deleted() const override { return FDeleted; }
  bool InheritsFrom(StringView className) const override;
  String ComponentClassName() const override;

protected:
  TVeskObjectList FChildList;
  TDataSetAttr* FDataSetAttr;
  std::weak_ptr<TCustomComponentAttr> FDataSetLife; // set when the data set's wrapper is shared
  bool FDataSetShared;
  std::weak_ptr<TCustomComponentAttr> FOwnerLife; // the same for the parent wrapper
  bool FOwnerShared;
  // The parent wrapper (the data set's or a parent field's); none once it is gone.
  TCustomComponentAttr* LiveOwner() const {
    return FOwnerShared && FOwnerLife.expired() ? nullptr : FOwner;
  }
  IVeskDataSetModel* FDataSetList;
};

// The member's name without its "ft" ("Integer").
String DataTypeToStr(TFieldType type);

// A persistent field.
class TFieldAttr : public TCommonFieldAttr {
public:
  using TCommonFieldAttr::TCommonFieldAttr;

  // The resolved component as a field; none when it is not one.
  TField* GetFieldComponent();
  // "<index> - <field name>", then "[<type>]" with ShowFieldType, "{<component>}" with
  // ShowObjectName (on unless set to false).
  String GetDisplayName();
  String IntfGetDisplayName() { return GetDisplayName(); }
  // The field's index as last seen (-1 once reading it failed).
  int IntfGetFieldIndex();
  int GetFieldIndex() { return IntfGetFieldIndex(); }
  void SetStoredFieldIndex(int index) { FIndex = index; }
  int StoredFieldIndex() const { return FIndex; }
  String IntfGetFieldName();
  // The field name as last read.
  const String& StoredFieldName() const { return FFieldName; }
  // Moves the field to index when it is elsewhere.
  void IntfSetFieldIndex(int index);
  // The field's name with its object fields' names in front ("Address.Street").
  String FullFieldName();

  // A child wrapper of a field of this object field.
  TFieldAttrPtr AddChild(TField* field);
  bool IsHasChild() override { return FChildList.Count() > 0; }
  TCustomComponentAttr* IsHasParent() override;
  int IsGetFieldNo() override;
  int GetFieldType() override;
  int FieldTypeNumber() const override;

  // One labelled control for the field on target; none when the field's group offers no
  // control or the choice is None, or the user declines to link the forms.
  TControl* CreateControl(TComponent* target, const TIntf<IDesigner>& designer, int x, int y,
                          bool createLabel);
  // Shows the form, then creates the control; its bottom edge, 0 when none was created.
  int IntfCreateControl(const String& targetName, const String& formName, int x, int y,
                        bool createLabel) override;

private:
  int FIndex = -1;
  String FFieldName;
};

// Shown by the designer in place of a field definition: data type, precision, size and name,
// which the Object Inspector cannot change.
class TFieldPrototype : public TPersistent {
public:
  const char* ClassName() const override { return "TFieldPrototype"; }
  TFieldType DataType() const { return FDataType; }
  int Precision() const { return FPrecision; }
  int Size() const { return FSize; }
  const String& Name() const { return FName; }
  int Tag() const { return 0; }
  // The published setters ignore what they are given.
  void SetDataType(TFieldType) {}
  void SetPrecision(int) {}
  void SetSize(int) {}
  void SetName(const String&) {}
  void SetTag(int) {}
  void AssignData(TFieldDefsAttr& source);

private:
  int FPrecision = 0;
  int FSize = 0;
  TFieldType FDataType = TFieldType::ftUnknown;
  String FName;
};

// A field definition (also an element of an object or array definition).
class TFieldDefsAttr : public TCommonFieldAttr {
public:
  using TCommonFieldAttr::TCommonFieldAttr;

  // The full name; unless fieldNameOnly, "[<type>]" follows with ShowDataFieldType.
  String GetDisplayName(bool fieldNameOnly);
  const String& StoredDisplayName() const { return FDisplayName; }
  void SetDisplayName(const String& value) { FDisplayName = value; }
  int GetFieldTypeOf() { return GetFieldType(); }
  int GetPrecision();
  int GetSize();
  int GetFieldNo();
  TIntf<IDesigner> IntfGetFormDesigner() { return {}; }
  // The prototype, filled from this wrapper.
  TFieldPrototype* GetFieldDefsProxy();
  // Controls are made for definitions only while the data set has no persistent fields.
  bool EnableCreateControl() const;
  // A definition is no component: the designer selects its prototype.
  TFieldPrototype* IntfGetPersistent() override { return &FFieldDefProxy; }
  int IntfGetControlType() override { return static_cast<int>(TControlType::ctField); }

  // The definition; none once it is no longer among the data set's definitions.
  TFieldDef* GetFieldDefComponent();
  void SetFieldDef(TFieldDef* def);
  TFieldDef* StoredFieldDef() const { return FPersistent; }

  // A child wrapper of a definition of this object or array definition.
  TFieldDefsAttrPtr AddChild(TFieldDef* fieldDef);
  bool IsHasChild() override;
  TCustomComponentAttr* IsHasParent() override;
  int IsGetFieldNo() override;
  int GetFieldType() override;
  int FieldTypeNumber() const override;
  // The component name of a definition is its full name.
  String IntfComponentName(bool) override { return FDisplayName; }

  // A label and a control for the definition on the component targetName of form formName;
  // the control's bottom edge, 0 for ccmNone or when the user declines to link the forms.
  int CreateControl(const String& targetName, const String& formName,
                    const TIntf<IDesigner>& designer, int x, int y, bool createLabel);
  int IntfCreateControl(const String& targetName, const String& formName, int x, int y,
                        bool createLabel) override;

private:
  String FDisplayName;
  TFieldPrototype FFieldDefProxy;
  TFieldDef* FPersistent = nullptr;             // the data set's; not owned
  TFieldType FDataType = TFieldType::ftUnknown; // of the definition last pointed at
};

// The data set designer the tool attaches while it creates or deletes fields and no fields
// editor is open; reports the data events to its handler.
class TVeskDataSetDesigner : public TDSDesigner {
public:
  using TDSDesigner::TDSDesigner;
  std::function<void(int event, intptr_t info)> OnDataEvent;
  void DataEvent(int event, intptr_t info) override {
    TDSDesigner::DataEvent(event, info);
    if (OnDataEvent) OnDataEvent(event, info);
  }
};

} // namespace lorq
