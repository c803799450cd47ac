#pragma once
// The wrapper of a data set component of a designed form: the wrappers of its persistent fields
// and of its field definitions (object fields and arrays walked into), its connection and the
// session text the tool window groups it by, the link to the same data set on an ancestor
// form, field creation and deletion through the IDE's data set designer, the data preview, and
// control creation for the whole data set.
#include <memory>
#include <vector>

#include "orvane/ComponentWrappers.h"

namespace lorq {

LORQ_DECLARE_EXCEPTION(EOrvaneException, Exception);

class TDataSet;
class TDataSource;
class TField;
struct TFieldDef;
class TDSDesigner;
class TDataSetAttr;
class TCommonFieldAttr;
class TFieldAttr;
class TFieldDefsAttr;
using TDataSetAttrPtr = std::shared_ptr<TDataSetAttr>;
using TCommonFieldAttrPtr = std::shared_ptr<TCommonFieldAttr>;
using TFieldAttrPtr = std::shared_ptr<TFieldAttr>;
using TFieldDefsAttrPtr = std::shared_ptr<TFieldDefsAttr>;

// Which name of a field wrapper a lookup compares.
enum class TSearchMode : uint8_t { smName, smDisplayName, smFieldName };
enum class TVeskRefreshMode : uint8_t { rmAdd, rmRemove, rmFullRefresh };

// The child-object actions the model reports (0 a field was added).
inline constexpr int kChildAdded = 0;

// What the data set and field wrappers need of the model that holds them and of its event
// sink. The model implements it; the wrappers keep no other link to it.
class IVeskDataSetModel {
public:
  virtual ~IVeskDataSetModel() = default;
  // The model's wrapper of the same data set on the ancestor form, for a component that comes
  // from an ancestor form (csAncestor); none otherwise.
  virtual TDataSetAttr* FindDataSetAncestor(TDataSetAttr& attr) = 0;
  // The model's form wrapper of that name (letter case ignored); none when it has none.
  virtual TFormAttr* GetFormAttr(const String& formName) = 0;
  virtual TFormAttr* CreateFormAttr(TComponent* root) = 0;
  // The model's connection wrapper of that form and name (letter case ignored).
  virtual TConnectionAttr* GetConnectionAttr(const String& formName,
                                             const String& connectionName) = 0;
  virtual TConnectionAttr* CreateConnectionAttr(TComponent* connection) = 0;
  // Brings the field wrappers in step with the data set, then its field definitions; reports
  // the data set's children changed when notify is set or the definitions changed.
  virtual void InternalUpdateFieldDefs(TDataSetAttr& attr, bool notify, bool noClear) = 0;
  // A data source of the data set, existing or new; see DataSourceFor.
  virtual TDataSource* GetDataSource(const TIntf<IDesigner>& designer, TDataSet* dataSet,
                                     TComponent* dest, int x, int y);
  // Moves the designer's selection to the wrappers (an empty list changes nothing).
  virtual void IntfSetSelections(const TVeskSelectionList& list) = 0;
  // The model's handling of the designer's selection changes, off while the wrappers move it.
  virtual void SetSelectionEventsEnabled(bool enabled) = 0;
  // The design notification's selection of fields the designer creates, off while the tool
  // creates one.
  virtual void SetFieldSelectionsEnabled(bool enabled) = 0;
  // The event sink's forwarding of child-object refreshes, off while controls are created.
  virtual void SetChildRefreshEventsEnabled(bool enabled) = 0;
  // Reports to the event sink (nothing without one).
  virtual void OnRefreshDatasetList(const String& fileName, TVeskRefreshMode mode) = 0;
  virtual void OnRefershChildObject(TDataSetAttr& attr, const String& childName, int action) = 0;
  virtual void OnSessionChanged() = 0;
};

// A data source of dataSet for controls created on dest: an existing one on the data set's form
// (a missing designer of that form is a broken invariant), else on the designer's form; else a
// new one created with the designer on dest at (x + 18, y + 23), 30 by 30, the form then marked
// modified.
TDataSource* DataSourceFor(const TIntf<IDesigner>& designer, TDataSet* dataSet, TComponent* dest,
                           int x, int y);

// The data preview form the wrapper shows its data set in.
class IVeskDataPreview {
public:
  virtual ~IVeskDataPreview() = default;
  virtual void SetDataSet(TDataSet* dataSet) = 0;
  virtual void SetCaption(const String& caption) = 0;
  virtual void Show() = 0;
};
using TDataPreviewFactory = std::function<std::unique_ptr<IVeskDataPreview>()>;
// Installs the maker of preview forms (the tool window's); unset, previews show nothing.
void SetDataPreviewFactory(TDataPreviewFactory factory);

class TDataSetAttr : public TCustomComponentAttr, public IVeskBindingTarget {
public:
  TDataSetAttr(TCustomComponentAttr* owner, const TClassInfo* componentClass,
               IVeskSvcManager* svcManager, IVeskDataSetModel* dataSetList);
  ~TDataSetAttr() override;

  IVeskDataSetModel* DataSetList() const { return FDataSetList; }
  // The resolved component as a data set; none for the family's SQL and script components.
  TDataSet* DataSetComponent();
  const String& SessionName() const { return FSessionName; }
  void SetSessionName(const String& name) { FSessionName = name; }
  int FieldCount() const { return FFieldsList.Count(); }
  int FieldDefsCount();
  bool IsMasterSourcePresent() const { return FIsMasterSourcePresent; }
  // Reports the data set's unit to the sink when the value changes.
  void SetIsMasterSourcePresent(bool value);
  TDataSetAttr* Descendant() const { return FDescendant; }
  TDataSetAttr* Ancestor() const { return FAncestor; }

  // The wrapper's names and component.
  void SetComponentName(const String& name) override;
  void SetComponent(TComponent* component) override;
  void SetFormName(const String& name) override;
  void EnumDBControlList(bool reset) override;
  // "<form>.<component>" when addFormName is set.
  String IntfComponentName(bool addFormName) override;
  // Shows the target's form, then creates the controls for the data set on the target.
  int IntfCreateControl(const String& targetName, const String& formName, int x, int y,
                        bool createLabel) override;

  // IVeskBindingTarget
  bool IsDataSet() const override { return true; }
  bool Deleted() const override { return FDeleted; }
  bool InheritsFrom(StringView className) const override;
  String ComponentClassName() const override;
  int FieldTypeNumber() const override { return 0; }

  // The tool window's operations.
  String IntfGetSessionName() { return GetSessionName(); }
  TFieldAttrPtr IntfFieldByName(const String& childName, TSearchMode mode) {
    return FieldByName(childName, mode);
  }
  TFieldDefsAttrPtr IntfFieldDefsByName(const String& name) { return FieldDefsByName(name); }
  TFieldAttrPtr IntfGetFieldByIndex(int index) { return GetFieldByIndex(index); }
  // The wrapper of the field of that full field name, created through the designer when the
  // data set has none; the control choices of the field definitions survive.
  TFieldAttrPtr IntfCreateFieldComponent(const String& fieldDefName);
  bool AllowCreateField() const { return true; }
  // 1 when the field may not be deleted (inherited), else 0.
  int IntfDeleteFieldComponent(const String& componentName);
  void IntfUpdateFieldDefs() { UpdateFieldDefs(false); }
  TFieldAttrPtr IntfGetField(int index) const;
  int IntfGetFieldCount() const { return FieldCount(); }
  TFieldDefsAttrPtr IntfGetFieldDef(int index) const;
  int IntfGetFieldDefCount() { return FieldDefsCount(); }
  void IntfPreviewData();
  // Rebuilds the field wrappers from the data set's persistent fields.
  void IntfUpdateFields();
  void IntfShowForm();
  void IntfSelectParent(bool show);
  void IntfSelectConnection();
  // The connection's component editor: its default action for -1, else the verb.
  void IntfExecuteConnectionVerb(int index);
  void IntfGetConnectionMenu(IVeskMenu& menu);
  // A field for every definition that has none; the first failure is shown and ends the walk.
  void IntfAddAllFields();
  // The IDE's new-field dialog for the data set; with OK the new field is selected.
  void IntfCreateNewField();
  // The model's wrapper of the connection, made when it has none; none without connection.
  TConnectionAttr* IntfGetConnectionAttr();
  TFormAttr* IntfGetFormAttr();
  TFieldDefsAttrPtr GetFieldDefByFieldName(const String& fieldName) const;
  void ForceUpdateFieldDefs();
  void SetConnection(const String& formName, const String& connectionName);
  bool IsSessionChanged() const { return FSessionChanged; }
  void SetSessionChanged(bool value) { FSessionChanged = value; }

  // "Others" for another component family; "<connection> {<its form>}"; "{Unassigned}".
  String GetSessionName();
  int FieldIndexByObject(const TField* field) const;
  TFieldAttr* FieldAttrByObject(const TComponent* component) const;
  TFieldAttrPtr FieldByName(const String& childName, TSearchMode mode) const;
  TFieldDefsAttrPtr FieldDefsByName(const String& name) const;
  // None past the fields; an index below 0 or above the count raises EOrvaneException.
  TFieldAttrPtr GetFieldByIndex(int index) const;
  // Replaces the wrapper at that position of the data set's own field list; an index outside
  // it raises EOrvaneException.
  void SetField(int index, TFieldAttrPtr value);
  TFieldAttrPtr CreateFieldComponent(const String& name, bool forceCreate, String& errorMessage);
  TFieldAttrPtr AddField(TComponent* component, const String& fieldName);
  int DeleteFieldComponent(TField* field);
  // Raises the IDE's message for a data set on an embedded frame.
  static void CheckFieldAdd(const TDataSet* dataSet);
  static bool CheckFieldDelete(const TField* field);
  void DeleteField(const TField* field);
  void DeleteField(int index);
  // Walks the field definitions when they are up to date (else drops every wrapper); answers
  // whether a wrapper was created (or, dropping, existed).
  bool UpdateFieldDefs(bool noClear);
  bool AddFieldDefsAttr(const String& parentName, std::vector<TFieldDef>& fieldDefs);
  TFieldAttrPtr InternalAddField(TCustomComponentAttr* owner, TComponent* component,
                                 const String& fieldName);
  void SaveFieldDefsInfo();
  void RestoreFieldDefsInfo();
  void ValidateFieldDefs();
  TFieldAttr* GetParentFieldAttr(const TComponent* component) const;
  TFieldDefsAttr* GetParentFieldDefAttr(const TFieldDef* def) const;
  TFieldAttr* GetFieldAttrByFieldName(const String& name) const;
  TFieldDefsAttr* GetFieldDefAttrByFieldName(const String& name) const;
  // The data set's controls on target by the creation mode; the bottom edge of the last one
  // created, 0 when none was.
  int InternalCreateControl(TComponent* target, const TIntf<IDesigner>& designer, int x, int y,
                            bool createLabel);

  // For the field wrappers.
  const TVeskObjectList& FieldsList() const { return FFieldsList; }
  const TVeskObjectList& FieldDefsList() const { return FFieldDefsList; }
  const TVeskObjectList& OwnFields() const { return FFields; }

private:
  struct TFieldDefsCache {
    String FName;
    int FImageIndex;
  };
  void AddFields(TCommonFieldAttr* parent, const std::vector<TField*>& fields, TDataSet* dataSet);
  bool WalkFieldDefs(const String& parentName, std::vector<TFieldDef>& defs,
                     std::vector<const TFieldDefsAttr*>& met);
  TFieldDefsAttr* MeetFieldDef(const String& fullName, TFieldDef& def, bool& created,
                               std::vector<const TFieldDefsAttr*>& met);
  void RemoveFieldDefAt(int index);

  TVeskObjectList FFields;
  TVeskObjectList FFieldDefs;
  TVeskObjectList FFieldsList;
  TVeskObjectList FFieldDefsList;
  String FSessionName;
  std::unique_ptr<IVeskDataPreview> FDataPreview;
  bool FIsMasterSourcePresent = false;
  TDataSetAttr* FDescendant = nullptr;
  TDataSetAttr* FAncestor = nullptr;
  std::vector<TFieldDefsCache> FList;
  bool FTryExtractAcnestorProp = true;
  bool FSessionChanged = false;
  IVeskDataSetModel* FDataSetList;

  friend class TFieldDefsAttr;
  friend class TFieldAttr;
};

// How a scan makes data set wrappers for the model.
TComponentAttrClass DataSetAttrClass(IVeskDataSetModel* dataSetList);

} // namespace lorq
