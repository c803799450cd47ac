// Creating data-aware controls for a data set, a field or a field definition on a designed
// form: the controls, their labels, and the data source they are bound to.
#include "orvane/ControlCreation.h"

#include <exception>

#include "ide/DataSetDesigner.h"
#include "ide/DialogScript.h"
#include "orvane/FieldWrappers.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

// The designer of the target's form, the active one when that form is not open.
TIntf<IDesigner> TargetDesigner(TComponent* target) {
  if (auto designer = FindRootDesigner(target)) return designer;
  return ActiveDesigner();
}

String NotInstalled(const String& className) {
  return Format(u"Visual control %s is not installed in IDE", className);
}

// Sets the control's data link; a control that does not publish it is left as it is.
void BindControl(TComponent* control, TDataSource* source, const String& fieldName) {
  // The first exception ends the whole attempt: if setting DataSource throws, DataField is not
  // tried either.
  try {
    if (control->ClassInfo().FindProperty("DataSource"))
      control->SetComponentProp("DataSource", source);
    if (control->ClassInfo().FindProperty("DataField"))
      control->SetStrProp("DataField", StringToUtf8(fieldName));
  } catch (const Exception&) {
    // The control stays without its link.
  }
}

// Turns off the model's selection handling and the sink's child refreshes for a scope.
class TEventsOff {
public:
  explicit TEventsOff(IVeskDataSetModel* model) : FModel(model) {
    // Without a model the guard does nothing, here and in the destructor, so callers may pass
    // null.
    if (!FModel) return;
    FModel->SetSelectionEventsEnabled(false);
    FModel->SetChildRefreshEventsEnabled(false);
  }
  // Turns both kinds of events on, whatever their state was at the start, so two of these scopes
  // must not nest on one model: the inner one would end the outer one's quiet.
  ~TEventsOff() {
    if (!FModel) return;
    FModel->SetSelectionEventsEnabled(true);
    FModel->SetChildRefreshEventsEnabled(true);
  }
  // A copy would turn the events back on at its own end, while the first guard's scope is still
  // running.
  TEventsOff(const TEventsOff&) = delete;
  TEventsOff& operator=(const TEventsOff&) = delete;

private:
  // Not owned; the model must outlive the guard.
  IVeskDataSetModel* FModel;
};

} // namespace

// A component that is not a TControl gives 0 just as null does, and callers read 0 as "nothing was
// made". A control with Top 40 and Height 21 gives 61.
int BottomOf(const TComponent* control) {
  auto* c = dynamic_cast<const TControl*>(control);
  return c ? c->Top() + c->Height() : 0;
}

// Looks for an existing data source first on the data set's own form, then on the designer's form,
// and creates one on the latter when both searches fail. Null means there was no data set or
// designer, or that the created component is not a TDataSource.
TDataSource* DataSourceFor(const TIntf<IDesigner>& designer, TDataSet* dataSet, TComponent* dest,
                           int x, int y) {
  if (!dataSet || !designer) return nullptr;
  TIntf<IDesigner> own = FindRootDesigner(dataSet);
  if (!own) throw EAssertionFailed(u"The data set's form has no designer (Orvane\\VeskClasses)");
  if (TDataSource* found = DataSourceOn(own->Root(), dataSet)) return found;
  if (TDataSource* found = DataSourceOn(designer->Root(), dataSet)) return found;
  // The offsets are added to the given point as it is: (10, 20) puts the new data source at (28,
  // 43), 30 pixels square.
  auto* made = dynamic_cast<TDataSource*>(
      designer->CreateComponent(FindClass("TDataSource"), dest, x + kDataSourceOffsetX,
                                y + kDataSourceOffsetY, kDataSourceSize, kDataSourceSize));
  if (!made) return nullptr;
  made->SetComponentProp("DataSet", dataSet);
  // Reached just for a newly created data source; reusing an existing one returns above without
  // marking the form as modified.
  designer->Modified();
  return made;
}

bool ConfirmFormLink(const TIntf<IDesigner>& designer, TComponent* owned) {
  // With no designer or no component there is nothing to ask, and the answer is true; callers
  // therefore test the designer themselves before they use it.
  if (!designer || !owned || designer->IsComponentLinkable(owned)) return true;
  const String text =
      Format(Utf8ToString(SDSLinkForms), Utf8ToString(designer->Root()->Name()),
             Utf8ToString(owned->Root()->Name()), Utf8ToString(owned->Root()->Name()),
             Utf8ToString(designer->Root()->Name()));
  const int answer = TDialogScript::Instance().MessageDlg(text, TMsgDlgType::mtConfirmation,
                                                          mbYes | mbNo | mbCancel);
  // No and Cancel count alike: the forms stay unlinked and the caller creates nothing.
  if (answer != mrYes) return false;
  designer->MakeComponentLinkable(owned);
  return true;
}

void SupportDevExpressEditors(TComponent* component, TDataSource* dataSource,
                              const String& fieldName) {
  if (!component) return;
  try {
    // The field name is set when SetClassProp reports success, so a component it refuses is left
    // without either value.
    if (SetClassProp(component, "DataBinding", "DataSource", dataSource))
      SetObjectStrProp(component, "DataBinding", "DataField", StringToUtf8(fieldName));
  } catch (const Exception&) {
    // The editor stays without its link.
  }
}

// ---- the whole data set ----

int TDataSetAttr::IntfCreateControl(const String& targetName, const String& formName, int x, int y,
                                    bool createLabel) {
  TCustomComponentAttr::IntfCreateControl(targetName, formName, x, y, createLabel);
  TComponent* target = GetTargetComponent(targetName, formName);
  if (!target) return 0;
  return InternalCreateControl(target, TargetDesigner(target), x, y, createLabel);
}

// Returns the bottom edge of the last control made, or 0 when none was. The creation mode decides
// between one control for the whole data set and a column of controls, one below the other, for
// its fields or field definitions.
int TDataSetAttr::InternalCreateControl(TComponent* target, const TIntf<IDesigner>& designer, int x,
                                        int y, bool createLabel) {
  TDataSet* ds = DataSetComponent();
  if (!designer || !ConfirmFormLink(designer, ds)) return 0;
  // Holds a reference to this wrapper until the method returns, so that it survives if the
  // creation below makes its list drop it.
  auto keep = weak_from_this().lock();
  NeedCtrlMenuItems();
  switch (FCtrlCreationMode) {
  case TCtrlCreationMode::ccmDataGridView: {
    auto item = GetCurrentMenuItem();
    const String className = item ? item->GetClassName() : String();
    // The package has to be loaded before the GetClass lookup below, which would otherwise miss a
    // class that the package registers.
    TVeskUtils::EnsurePackageLoaded(className);
    if (className.empty()) return 0;
    const TClassInfo* cls = GetClass(StringToUtf8(className));
    if (!cls) throw EOrvaneException(NotInstalled(className));
    // A placed control takes its class's default size; the designer sizes one it places.
    const bool placed = x != -1 || y != -1;
    // Just (-1, -1) counts as not placed, and sizes of 0 then leave the size to the designer. A
    // point such as (-1, 40) is a placed one and gets the default size.
    TComponent* control = designer->CreateComponent(
        *cls, target, x, y, placed ? cls->DefaultWidth : 0, placed ? cls->DefaultHeight : 0);
    auto* asControl = dynamic_cast<TControl*>(control);
    // Asked for after the control exists, because a control the designer placed has its real
    // position by now, while x and y may still be -1. A new data source then lands near the
    // control.
    TDataSource* source =
        FDataSetList
            ? FDataSetList->GetDataSource(designer, ds, target, asControl ? asControl->Left() : x,
                                          asControl ? asControl->Top() : y)
            : nullptr;
    // Some grids keep their data link in a separate view component. For a control named Grid1 the
    // view looked up is Grid1DBTableView1, and the link goes into its DataController sub-object.
    if (TComponent* view = designer->GetComponent(control->Name() + "DBTableView1"))
      SetClassProp(view, "DataController", "DataSource", source);
    // The control itself is linked through whichever property is found for the type TDataSource;
    // an empty name means there is none to set.
    const String prop = TVeskUtils::GetPropNameByClassType(control, u"TDataSource");
    if (!prop.empty()) control->SetComponentProp(StringToUtf8(prop), source);
    return BottomOf(control);
  }
  case TCtrlCreationMode::ccmDetails: {
    int bottom = 0;
    // Field wrappers take precedence: the definitions are used when the list of fields is empty,
    // never in addition to it.
    if (FFieldsList.Count() > 0) {
      // The shared pointers are collected first, which keeps the wrappers alive and the loop
      // independent of changes to FFieldsList during creation.
      std::vector<TFieldAttrPtr> fields;
      for (int i = 0; i < FFieldsList.Count(); ++i)
        fields.push_back(std::dynamic_pointer_cast<TFieldAttr>(FFieldsList.Get(i)));
      for (const TFieldAttrPtr& field : fields)
        if (TControl* control = field->CreateControl(target, designer, x, y, createLabel)) {
          bottom = BottomOf(control);
          // With y at 10 and a control whose bottom is at 31, the next one starts at 36. A field
          // that yields no control leaves y where it was.
          y = bottom + kControlSpacing;
        }
      return bottom;
    }
    // Each definition's creation renews the definitions: walk a copy.
    std::vector<TFieldDefsAttrPtr> defs;
    for (int i = 0; i < FFieldDefsList.Count(); ++i)
      defs.push_back(std::dynamic_pointer_cast<TFieldDefsAttr>(FFieldDefsList.Get(i)));
    // A definition takes names instead of pointers and looks the target up again. A target without
    // an owner is treated as the form itself, so its own name serves as both.
    const String targetName = Utf8ToString(target->Name());
    const String formName = target->Owner() ? Utf8ToString(target->Owner()->Name()) : targetName;
    for (const TFieldDefsAttrPtr& def : defs) {
      const int made = def->CreateControl(targetName, formName, designer, x, y, createLabel);
      // A definition that made nothing leaves the place to the next one.
      if (made > 0) {
        bottom = made;
        y = made + kControlSpacing;
      }
    }
    return bottom;
  }
  case TCtrlCreationMode::ccmNone:
    return 0;
  }
  return 0;
}

// ---- one field ----

TControl* TFieldAttr::CreateControl(TComponent* target, const TIntf<IDesigner>& designer, int x,
                                    int y, bool createLabel) {
  TField* field = GetFieldComponent();
  if (!field || !designer || !ConfirmFormLink(designer, field)) return nullptr;
  // Settings that offer no control for this field end the creation quietly; a class that is chosen
  // but not registered raises an exception further down.
  if (!FPersonalityUISettions || FPersonalityUISettions->GetFieldCtrlCount(*this) < 1)
    return nullptr;
  auto item = GetCurrentMenuItem();
  if (FCtrlCreationMode == TCtrlCreationMode::ccmNone || !item) return nullptr;
  const String className = item->GetClassName();
  TVeskUtils::EnsurePackageLoaded(className);
  // Checked before the data source is requested, so a missing class does not leave a new, unused
  // data source on the form.
  if (!GetClass(StringToUtf8(className))) throw EOrvaneException(NotInstalled(className));
  // CreateFieldControl is not handed this source; it is passed to the DataBinding step after it.
  TDataSource* source = FDataSetList
                            ? FDataSetList->GetDataSource(designer, field->DataSet(), target, x, y)
                            : nullptr;
  RegisterFieldControl("TFieldAttr", StringToUtf8(className));
  TControl* control =
      CreateFieldControl(designer, field, StringToUtf8(className), target, x, y, createLabel);
  SupportDevExpressEditors(control, source, IntfGetFieldName());
  return control;
}

int TFieldAttr::IntfCreateControl(const String& targetName, const String& formName, int x, int y,
                                  bool createLabel) {
  TCustomComponentAttr::IntfCreateControl(targetName, formName, x, y, createLabel);
  TComponent* target = GetTargetComponent(targetName, formName);
  if (!target) return 0;
  // A null control passes through BottomOf as 0, the result for "nothing made".
  return BottomOf(CreateControl(target, TargetDesigner(target), x, y, createLabel));
}

// ---- one field definition ----

int TFieldDefsAttr::CreateControl(const String& targetName, const String& formName,
                                  const TIntf<IDesigner>& designer, int x, int y,
                                  bool createLabel) {
  NeedCtrlMenuItems();
  if (FCtrlCreationMode == TCtrlCreationMode::ccmNone) return 0;
  TDataSetAttr* dataSetAttr = DataSetAttr();
  TDataSet* ds = dataSetAttr ? dataSetAttr->DataSetComponent() : nullptr;
  if (!ds) throw EAssertionFailed(u"The field definition's data set is gone (Orvane\\VeskClasses)");
  if (!designer || !ConfirmFormLink(designer, ds)) return 0;
  // The refresh at the end may drop this wrapper and even its data set's.
  auto keep = weak_from_this().lock();
  auto keepDataSet = dataSetAttr->weak_from_this().lock();
  IVeskDataSetModel* model = FDataSetList;
  // Read before any work starts, since the data set may be closed by the time the controls exist;
  // the reopening below depends on this value.
  const bool active = ds->Active();
  const String displayName = FDisplayName;
  int result = 0;
  std::exception_ptr failure;
  {
    TEventsOff off(model);
    // Paired with RestoreFieldDefsInfo near the end. It stands outside the try block, so if saving
    // itself fails, the exception leaves at once and nothing is restored.
    dataSetAttr->SaveFieldDefsInfo();
    try {
      const TClassInfo& cls =
          CreateControlClass(ds, StringToUtf8(displayName), StringToUtf8(FCtrlClassName));
      TComponent* target = GetTargetComponent(targetName, formName);
      int offset = 0;
      if (createLabel) {
        TComponent* label = designer->CreateComponent(FindClass("TLabel"), target, x, y,
                                                      kLabelInitialSize, kLabelInitialSize);
        if (auto* l = dynamic_cast<TLabel*>(label)) {
          // The caption is set before the height is read, because the offset needs the label's
          // final height. A height of 13 gives an offset of 16, so with y at 40 the control's top
          // is at 56.
          l->SetCaption(StringToUtf8(displayName));
          offset = l->Height() + kLabelToControl;
        }
      }
      TDataSource* source = model ? model->GetDataSource(designer, ds, target, x, y) : nullptr;
      TComponent* control = designer->CreateComponent(cls, target, x, y + offset, cls.DefaultWidth,
                                                      cls.DefaultHeight);
      // Both ways of linking are tried: the control's own DataSource and DataField, then a
      // DataBinding sub-object. Each passes over a control that lacks its properties.
      BindControl(control, source, displayName);
      SupportDevExpressEditors(control, source, displayName);
      result = BottomOf(control);
    } catch (...) {
      failure = std::current_exception(); // after the definitions are back in step
    }
  }
  // Runs after the guard's scope has ended, so the model's events are on again when the data set
  // reopens. A data set that was inactive at the start is not opened.
  if (active) {
    try {
      ds->SetActive(true);
    } catch (const Exception&) {
      // It stays closed; the controls are in place.
    }
  }
  if (model) model->InternalUpdateFieldDefs(*dataSetAttr, false, false);
  dataSetAttr->RestoreFieldDefsInfo();
  // Must stay last: throwing earlier would skip the reopening, the update or the restoring above.
  if (failure) std::rethrow_exception(failure);
  return result;
}

int TFieldDefsAttr::IntfCreateControl(const String& targetName, const String& formName, int x,
                                      int y, bool createLabel) {
  TCustomComponentAttr::IntfCreateControl(targetName, formName, x, y, createLabel);
  // Found here to choose the designer and to stop early when it does not exist; CreateControl gets
  // the names and finds it again.
  TComponent* target = GetTargetComponent(targetName, formName);
  if (!target) return 0;
  return CreateControl(targetName, formName, TargetDesigner(target), x, y, createLabel);
}

} // namespace lorq
