#pragma once
// The IDE's data set designer (the fields editor behind a data set: creating and freeing its
// persistent fields) and its helpers for data-aware controls: the control class for a field,
// the labelled control made for a field, and setting a property of a control's sub-object.
#include <cstdint>
#include <string>

#include "ide/ComponentModel.h"
#include "ide/DialogForm.h"
#include "ide/RefCountedInterface.h"

namespace lorq {

class IDesigner;

// The IDE's resource texts its designers show.
inline constexpr const char* SCantAddToFrame = "New components cannot be added to frame instances.";
inline constexpr const char* SCantDeleteAncestor =
    "A component introduced in an ancestor form cannot be deleted.";
// Filled with the designing form's name and the name of the other form.
inline constexpr const char* SDSLinkForms =
    "%s refers to %s, which it does not use yet. Make %s usable from %s?";

// The field kinds the new-field dialog adds where the data set designer supports them.
inline constexpr const char* SFKInternalCalc = "&InternalCalc";
inline constexpr const char* SFKAggregate = "A&ggregate";

// Data events a data set sends its designer.
inline constexpr int deFieldListChange = 9;

// Attached to its data set for its whole life (the data set's Designer).
class TDSDesigner {
public:
  explicit TDSDesigner(TDataSet* dataSet);
  virtual ~TDSDesigner();
  TDSDesigner(const TDSDesigner&) = delete;
  TDSDesigner& operator=(const TDSDesigner&) = delete;

  TDataSet* DataSet() const { return FDataSet; }
  void BeginDesign() { ++FDesignLevel; }
  void EndDesign() {
    if (FDesignLevel > 0) --FDesignLevel;
  }
  int DesignLevel() const { return FDesignLevel; }
  // A persistent field for the definition of that full name, owned by the data set's form and
  // named after the data set and the field ("Query1CUSTNO", made unique). Raises EDatabaseError
  // "Field '%s' not found" for a name without definition and "Field '%s' already exists" for
  // one the data set has a field of.
  TField* DoCreateField(const std::string& fieldName, const std::string& origin);
  virtual void DataEvent(int event, intptr_t info);
  virtual bool SupportsInternalCalc() const { return false; }
  virtual bool SupportsAggregates() const { return false; }
  int DataEventCount(int event) const;

private:
  TDataSet* FDataSet;
  int FDesignLevel = 0;
  std::vector<int> FEvents;
};

LORQ_DECLARE_EXCEPTION(EDatabaseError, Exception);

// The IDE's new-field dialog: a field's name, component name, type and kind (radio group
// "FieldKind": Data, Calculated, Lookup and what the caller adds), OK and Cancel. With OK the
// field is made on the data set, owned by its form; an empty or taken name keeps the dialog
// open with a message.
class TDefineField {
public:
  TDefineField(TDSDesigner* dataSetDesigner, TIntf<IDesigner> designer);
  void SetDataset(TDataSet* dataSet);
  TDialogForm& Form() { return FForm; }
  TDialogControl& FieldKind() { return FForm["FieldKind"]; }
  int FieldKindColumns = 3;
  int ShowModal() { return FForm.ShowModal(); }
  // The field made with OK; none before or after Cancel.
  TField* NewField() const { return FNewField; }

private:
  void Accept();
  TDSDesigner* FDataSetDesigner;
  TIntf<IDesigner> FDesigner;
  TDataSet* FDataSet = nullptr;
  TDialogForm FForm;
  TField* FNewField = nullptr;
};

// The field class for a data type; TField for one without class of its own.
const TClassInfo& FieldClassOf(TFieldType type);

// Remembers the control class chosen for fields under a name (the field-control registry).
void RegisterFieldControl(const std::string& key, const std::string& controlClassName);
std::string RegisteredFieldControl(const std::string& key);

// A data source of the data set among the root's components; none when it has none.
TDataSource* DataSourceOn(TComponent* root, const TDataSet* dataSet);

// The control class for a field definition of the data set: the class named when it is
// registered, else the one the field's type gets by default (TDBCheckBox, TDBMemo, TDBImage,
// TDBEdit for the rest).
const TClassInfo& CreateControlClass(TDataSet* dataSet, const std::string& fieldName,
                                     const std::string& controlClassName);

// Creates a control of the named class for the field on target with the designer, bound to the
// data source of the field's data set on the data set's form or on the designer's form (as its
// DataSource and its DataField); with createLabel a label of the field's display name at
// (x, y), the control 3 pixels below it; without, the control at (x, y). Answers the control.
TControl* CreateFieldControl(const TIntf<IDesigner>& designer, TField* field,
                             const std::string& controlClassName, TComponent* target, int x, int y,
                             bool createLabel);

// Sets the component reference "<object>.<property>" of a control's published object property
// (as the form text writes it); false when the class publishes no such object property.
bool SetClassProp(TComponent* instance, const std::string& objectProp, const std::string& prop,
                  TComponent* value);
bool SetObjectStrProp(TComponent* instance, const std::string& objectProp, const std::string& prop,
                      const std::string& value);

} // namespace lorq
