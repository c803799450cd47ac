/*
 * Resolves a wrapper's stored form, unit and component names to a component in the designer, and
 * runs type queries, selection and component editor verbs on the result. A second strand of state
 * is the control choice: FCtrlClassName, FCtrlIndex and FCtrlCreationMode describe it together,
 * and EnumDBControlList and GetCurrentMenuItem bring it into line with the choices in
 * FCtrlMenuItems. TComponentList produces the wrappers: its factory must be set before
 * BuildComponentList scans a form, and AddOrReplace or AddToExisting then passes the scanned
 * wrappers on to a longer-lived list.
 */
#include "orvane/ComponentWrappers.h"

#include "ide/FormFiles.h"
#include "orvane/DataSetWrapper.h"
#include "orvane/DesignerMenuItem.h"
#include "rtl/Exception.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

// A null class gives an empty name, so the log lines still work for a wrapper made without a
// class.
String ClassNameOf(const TClassInfo* cls) {
  return cls ? Utf8ToString(cls->Name) : String();
}

// A module can hold several files, such as source and form; the first one that offers the form
// editor interface is taken. A null module gives none, so callers can pass on a failed lookup
// unchecked.
TIntf<IOTAFormEditor> FormEditorOf(const TIntf<IOTAModule>& module) {
  if (!module) return {};
  for (int i = 0; i < module->GetModuleFileCount(); ++i)
    if (auto editor = Supports<IOTAFormEditor>(module->GetModuleFileEditor(i))) return editor;
  return {};
}

TIntf<IOTAModuleServices> ModuleServices() {
  return Supports<IOTAModuleServices>(BorlandIDEServices());
}

// The project's entry of the form or unit, opened; none when the project has neither.
TIntf<IOTAModule> OpenProjectModule(const IOTAModuleServices& modules, const String& formName,
                                    const String& unitName) {
  auto project = modules.GetActiveProject();
  if (!project) return {};
  for (int i = 0; i < project->GetModuleCount(); ++i) {
    auto info = project->GetModule(i);
    if (!info) continue;
    // Either name is enough, but an empty one is left out of the test; otherwise a wrapper without
    // a form name would match the first project entry that has no form. The first match decides:
    // if it fails to open, later entries are not tried.
    if ((!formName.empty() && SameText(info->FormName(), formName)) ||
        (!unitName.empty() && SameText(info->FileName(), unitName))) {
      try {
        return info->OpenModule();
      } catch (const Exception&) {
        return {}; // a module that will not open leaves the stored component in place
      }
    }
  }
  return {};
}

bool IsPseudoChoice(StringView className) {
  return SameText(className, kNoneControl) || SameText(className, kDetailsControl);
}

// Whether the list offers a control class; the lists always end in the pseudo choices, so a
// group without choices holds "None" alone.
bool HasChoices(const IVeskBindableControlInfoList& list) {
  for (int i = 0; i < list.GetCount(); ++i)
    if (!IsPseudoChoice(list.GetItem(i)->GetClassName())) return true;
  return false;
}

} // namespace

TCustomComponentAttr::TCustomComponentAttr(TCustomComponentAttr* owner,
                                           const TClassInfo* componentClass,
                                           IVeskSvcManager* svcManager)
    : FClassType(componentClass), FSvcManager(svcManager), FOwner(owner) {
  TVeskUtils::AddLogMessage(u"Try Create " + ClassNameOf(componentClass) + u" wrapper...");
  // Without a manager or a configuration service the personality settings stay null, and
  // GetDefaultMenuItem then offers no default.
  if (svcManager)
    if (auto config = svcManager->ConfigurationService())
      FPersonalityUISettions = config->GetCurrentPersonality();
  // These two names, also given to descendants of the classes, are markers rather than controls:
  // GetCurrentMenuItem treats them like an empty choice and asks for the default.
  if (componentClass && componentClass->InheritsFrom("TCustomKqSQL"))
    FCtrlClassName = u"TCustomKqSQL";
  else if (componentClass && componentClass->InheritsFrom("TKqScript"))
    FCtrlClassName = u"TKqScript";
  // Wrappers made without a manager all get 0, so the number tells wrappers apart only under one
  // manager.
  FGuid = svcManager ? svcManager->GetUniqueValue() : 0;
  TVeskUtils::AddLogMessage(u"Wrapper created");
}

// The class info is read once more here, so it must outlive the wrapper.
TCustomComponentAttr::~TCustomComponentAttr() {
  TVeskUtils::AddLogMessage(u"Destroy " + ClassNameOf(FClassType) + u" wrapper");
}

// Although const, this can change the IDE's state: when no open module has the form, the project's
// module is opened. The unit name matters only in that second step.
TIntf<IOTAComponent> TCustomComponentAttr::GetOTAComponent() const {
  auto modules = ModuleServices();
  if (!modules) return {};
  TIntf<IOTAModule> module = modules->FindFormModule(FFormName);
  if (!module) module = OpenProjectModule(*modules, FFormName, FUnitName);
  auto editor = FormEditorOf(module);
  return editor ? editor->FindComponent(FComponentName) : TIntf<IOTAComponent>();
}

TComponent* TCustomComponentAttr::GetComponent() {
  // Pointer and serial change together and only on success, so a failed lookup keeps the earlier
  // pair. The fields are written directly, without a call to the virtual SetComponent.
  if (TComponent* found = TVeskUtils::ExtractComponent(GetOTAComponent())) {
    FComponent = found;
    FComponentSerial = found->SerialNumber();
  }
  return FComponent;
}

// Looks up the module by unit name and skips the project fallback of GetOTAComponent, so a
// component in a closed form counts as not valid even where GetComponent could still open the
// form.
bool TCustomComponentAttr::IsValid() const {
  auto modules = ModuleServices();
  if (!modules) return false;
  auto editor = FormEditorOf(modules->FindModule(FUnitName));
  return editor && editor->FindComponent(FComponentName);
}

bool TCustomComponentAttr::InheritsFrom(std::string_view className) {
  TComponent* c = GetComponent();
  return c && c->InheritsFrom(className);
}

bool TCustomComponentAttr::IntfInheritsFrom(StringView className) {
  try {
    std::string name = StringToUtf8(className);
    // The name must belong to a registered class first; an unknown name gives false before the
    // component is looked up.
    return GetClass(name) && InheritsFrom(name);
  } catch (const Exception&) {
    return false;
  }
}

String TCustomComponentAttr::IntfComponentClassName() {
  TComponent* c = GetComponent();
  return c ? Utf8ToString(c->ClassName()) : String();
}

String TCustomComponentAttr::IntfComponentName(bool) {
  return FComponentName;
}

// The result is the position in TControlType: 0 for a data set, 1 for a field, 2 for a SQL or
// script component, 3 for anything else or no component.
int TCustomComponentAttr::IntfGetControlType() {
  TComponent* c = GetComponent();
  TControlType type = TControlType::ctOther;
  if (!c)
    type = TControlType::ctOther;
  else if (c->InheritsFrom("TDataSet") || c->InheritsFrom("TCustomKqDataSet"))
    type = TControlType::ctDataSet;
  else if (c->InheritsFrom("TField"))
    type = TControlType::ctField;
  else if (c->InheritsFrom("TCustomKqSQL") || c->InheritsFrom("TKqScript"))
    type = TControlType::ctComponent;
  return static_cast<int>(type);
}

void TCustomComponentAttr::EnumDBControlList(bool reset) {
  if (!FCtrlMenuItems) {
    FCtrlCreationMode = TCtrlCreationMode::ccmNone;
    return;
  }
  if (reset) FCtrlClassName.clear();
  // "Details" and "None" stand as they are. Another name is replaced when it is empty or when the
  // list holds pseudo choices alone: with only "None" listed, a stored grid class becomes "None".
  // A name that is merely absent from a fuller list is kept here and dealt with in
  // GetCurrentMenuItem.
  if (FCtrlClassName != kDetailsControl && !SameText(FCtrlClassName, kNoneControl) &&
      (FCtrlClassName.empty() || !HasChoices(*FCtrlMenuItems))) {
    auto item = HasChoices(*FCtrlMenuItems) ? FCtrlMenuItems->GetDefaultItem() : nullptr;
    FCtrlClassName = item ? item->GetClassName() : String(kNoneControl);
  }
  if (SameText(FCtrlClassName, kDetailsControl))
    FCtrlCreationMode = TCtrlCreationMode::ccmDetails;
  else if (SameText(FCtrlClassName, kNoneControl))
    FCtrlCreationMode = TCtrlCreationMode::ccmNone;
  else
    FCtrlCreationMode = TCtrlCreationMode::ccmDataGridView;
}

IVeskBindableControlInfoPtr TCustomComponentAttr::GetDefaultMenuItem() {
  auto* target = dynamic_cast<IVeskBindingTarget*>(this);
  return target && FPersonalityUISettions ? FPersonalityUISettions->GetDefaultBindClassName(*target)
                                          : nullptr;
}

// The pseudo choices are mapped before the list is asked, because they have positions there too:
// in a list of one grid class and "None", the latter yields 2025, not 1. Without a list, other
// names yield -1.
int TCustomComponentAttr::CandidateCtrlIndex() const {
  if (FCtrlClassName == kDetailsControl) return kDetailsCtrlIndex;
  if (FCtrlClassName == kNoneControl) return kNoneCtrlIndex;
  return FCtrlMenuItems ? FCtrlMenuItems->IndexOf(StringView(FCtrlClassName)) : -1;
}

IVeskBindableControlInfoPtr TCustomComponentAttr::GetCurrentMenuItem() {
  NeedCtrlMenuItems();
  IVeskBindableControlInfoPtr result;
  // A real or pseudo name is looked up in the list; an empty name or one of the constructor's
  // markers goes to the personality's default instead, and to "None" when there is no default.
  if (!FCtrlClassName.empty() && FCtrlClassName != u"TCustomKqSQL" &&
      FCtrlClassName != u"TKqScript") {
    result = FCtrlMenuItems ? FCtrlMenuItems->ItemByClassName(FCtrlClassName) : nullptr;
    FCtrlIndex = CandidateCtrlIndex();
  } else if ((result = GetDefaultMenuItem())) {
    FCtrlClassName = result->GetClassName();
    FCtrlIndex = CandidateCtrlIndex();
  } else {
    FCtrlClassName = kNoneControl;
    FCtrlIndex = kNoneCtrlIndex;
  }
  // The name, stored or default, is not among the choices: fall back to "None" so that name and
  // index still agree.
  if (FCtrlIndex == -1) {
    FCtrlClassName = kNoneControl;
    FCtrlIndex = kNoneCtrlIndex;
    result = nullptr;
  }
  return result;
}

String TCustomComponentAttr::IntfGetCurrentCtrlClassName() {
  if (FCtrlClassName != kNoneControl && FCtrlClassName != kDetailsControl) {
    auto item = GetCurrentMenuItem();
    FCtrlClassName = item ? item->GetClassName() : String(kNoneControl);
  }
  return FCtrlClassName;
}

int TCustomComponentAttr::IntfGetCtrlIndex() {
  NeedCtrlMenuItems();
  // A list without a real control class can only mean "None", whatever position was stored, unless
  // "Details" was chosen.
  if (FCtrlMenuItems && !HasChoices(*FCtrlMenuItems) && FCtrlIndex != kDetailsCtrlIndex)
    FCtrlIndex = kNoneCtrlIndex;
  return FCtrlIndex;
}

void TCustomComponentAttr::IntfSetCtrlIndex(int index) {
  NeedCtrlMenuItems();
  // The pseudo choices sit in the list too: chosen by position they mean their code.
  if (FCtrlMenuItems && index >= 0 && index < FCtrlMenuItems->GetCount()) {
    // With a grid class, "Details" and "None" listed, index 2 finds "None" and becomes 2025, so
    // the branches below treat it just like the code itself.
    const String name = FCtrlMenuItems->GetItem(index)->GetClassName();
    if (SameText(name, kDetailsControl)) index = kDetailsCtrlIndex;
    if (SameText(name, kNoneControl)) index = kNoneCtrlIndex;
  }
  if (index == kDetailsCtrlIndex) {
    FCtrlClassName = kDetailsControl;
    FCtrlCreationMode = TCtrlCreationMode::ccmDetails;
  } else if (index == kNoneCtrlIndex) {
    FCtrlClassName = kNoneControl;
    FCtrlCreationMode = TCtrlCreationMode::ccmNone;
  } else {
    if (!FCtrlMenuItems || index < 0 || index >= FCtrlMenuItems->GetCount())
      throw EListError(Format(u"List index out of bounds (%d)", index));
    FCtrlClassName = FCtrlMenuItems->GetItem(index)->GetClassName();
    FCtrlCreationMode = TCtrlCreationMode::ccmDataGridView;
  }
  FCtrlIndex = index;
}

void TCustomComponentAttr::GetCtrlMenu(IVeskMenu& list) {
  NeedCtrlMenuItems();
  list.Clear();
  if (!FCtrlMenuItems) return;
  for (int i = 0; i < FCtrlMenuItems->GetCount(); ++i) {
    auto item = FCtrlMenuItems->GetItem(i);
    const String name = item->GetClassName();
    // The tag stays the position in the full list even when earlier entries are skipped, so it can
    // be handed to IntfSetCtrlIndex: if entry 0 is left out, entry 1 still carries 1.
    int tag = i;
    if (name == kDetailsControl)
      tag = kDetailsCtrlIndex;
    else if (name == kNoneControl)
      tag = kNoneCtrlIndex;
    else if (!TVeskUtils::ClassIsPresent(name))
      continue;
    list.AddItem(item->GetCaption(), name, tag);
  }
}

TIntf<IDesigner> TCustomComponentAttr::GetComponentDesigner() {
  if (auto designer = FindRootDesigner(GetComponent())) return designer;
  return ActiveDesigner();
}

TIntf<IComponentEditor> TCustomComponentAttr::VeskGetComponentEditor() {
  TComponent* c = GetComponent();
  return c ? GetComponentEditor(c, GetComponentDesigner()) : TIntf<IComponentEditor>();
}

void TCustomComponentAttr::IntfSelect(bool addToSelection) {
  TVeskUtils::SelectComponent(ActiveDesigner(), GetComponent(), addToSelection);
}

void TCustomComponentAttr::IntfGetMenu(IVeskMenu& list) {
  list.Clear();
  auto editor = VeskGetComponentEditor();
  if (!editor) return;
  TIntf<TDesignerMenuItem> item(new TDesignerMenuItem);
  for (int i = 0; i < editor->GetVerbCount(); ++i) {
    String verb = editor->GetVerb(i);
    if (SameText(verb, u"Show in Orvane") || SameText(verb, u"Create default control")) continue;
    list.AddItem(verb, {}, i);
    // One item object serves all verbs; without clearing it, sub-items of the previous verb could
    // show up under this one.
    item->Clear();
    editor->PrepareItem(i, item);
    for (int j = 0; j < item->Count(); ++j)
      list.AddSubItem(item->GetItem(j)->GetCaption(), {}, j, i);
  }
}

void TCustomComponentAttr::IntfExecuteVerb(int verbId, int subMenuIndex) {
  auto editor = VeskGetComponentEditor();
  if (!editor) return;
  if (auto designer = editor->Designer()) designer->Activate();
  TIntf<TDesignerMenuItem> item(new TDesignerMenuItem);
  // The sub-items are built afresh, since those made for the menu are gone; subMenuIndex must
  // therefore still name the same entry. An index outside the list, such as -1, runs the verb
  // alone.
  editor->ExecuteVerb(verbId);
  editor->PrepareItem(verbId, item);
  if (subMenuIndex >= 0 && subMenuIndex < item->Count())
    if (auto sub = Supports<TDesignerMenuItem>(item->GetItem(subMenuIndex))) sub->ClickItem();
}

void TCustomComponentAttr::IntfEdit() {
  if (auto editor = VeskGetComponentEditor()) editor->Edit();
}

int TCustomComponentAttr::IntfCreateControl(const String&, const String& formName, int, int, bool) {
  if (auto modules = ModuleServices())
    if (auto editor = FormEditorOf(modules->FindFormModule(formName))) editor->Show();
  return 0;
}

TComponent* TCustomComponentAttr::GetTargetComponent(const String& targetName,
                                                     const String& formName) {
  auto modules = ModuleServices();
  if (!modules) return nullptr;
  for (int i = 0; i < modules->ModuleCount(); ++i) {
    auto editor = FormEditorOf(modules->Modules(i));
    TComponent* root = editor ? TVeskUtils::ExtractComponent(editor->GetRootComponent()) : nullptr;
    if (!root) continue;
    const String rootName = Utf8ToString(root->Name());
    // Both tests are made module by module, so an earlier form named targetName wins over a later
    // form named formName. If the form matches but lacks the component, the search goes on.
    if (!formName.empty() && SameText(formName, rootName))
      if (TComponent* c = TVeskUtils::ExtractComponent(editor->FindComponent(targetName))) return c;
    if (SameText(targetName, rootName)) return root;
  }
  auto active = ActiveDesigner();
  return active ? active->Root() : nullptr;
}

void TFormAttr::IntfEdit() {
  auto modules = ModuleServices();
  if (!modules) return;
  if (auto editor = FormEditorOf(modules->FindModule(FUnitName))) editor->Show();
}

void TConnectionAttr::SetComponent(TComponent* component) {
  TCustomComponentAttr::SetComponent(component);
  // This is a snapshot from the moment the component is set; a component without the property
  // counts as not connected.
  const TFormValue* v = component ? component->GetPropValue("Connected") : nullptr;
  FConnected = v && v->Kind == TValueType::vaTrue;
}

String TConnectionAttr::GetSessionName() {
  TComponent* c = GetComponent();
  // The live names come first, for example "Session1 {MainForm}"; the stored ones serve when the
  // component is not found or its owner has no name.
  if (c && c->Owner() && !c->Owner()->Name().empty())
    return Utf8ToString(c->Name()) + u" {" + Utf8ToString(c->Owner()->Name()) + u"}";
  if (FComponentName.empty() || FFormName.empty()) return {};
  return FComponentName + u" {" + FFormName + u"}";
}

TVeskObjectList&
TComponentList::BuildComponentList(const TIntf<IOTAFormEditor>& formEditor,
                                   const std::vector<std::string>& componentTypes) {
  // Kept because StrProc derives the unit name from the editor's file name. The returned reference
  // is to the list's own items, which the next scan clears, so merge them before scanning another
  // form.
  FFormEditor = formEditor;
  Clear();
  if (!formEditor) return FItem;
  TComponent* root = TVeskUtils::ExtractComponent(formEditor->GetRootComponent());
  if (!root) return FItem;
  for (int i = 0; i < root->ComponentCount(); ++i) {
    TComponent* c = root->Components(i);
    for (const std::string& type : componentTypes)
      if (c->InheritsFrom(type)) {
        StrProc(c);
        // One wrapper per component, even when it descends from several of the given classes.
        break;
      }
  }
  return FItem;
}

void TComponentList::StrProc(TComponent* component) {
  // Checked first, because calling an empty std::function would throw std::bad_function_call
  // instead of this message.
  if (!FCustomComponentAttrClass)
    throw EAssertionFailed(u"A component scan needs a wrapper class (Orvane\\VeskClasses)");
  TCustomComponentAttrPtr attr =
      FCustomComponentAttrClass(nullptr, &component->ClassInfo(), FSvcManager);
  attr->SetFormName(TVeskUtils::GetOwnerName(component));
  bool cpp = false;
  if (auto modules = ModuleServices())
    if (auto project = modules->GetActiveProject())
      cpp = SameText(project->GetPersonality(), u"CPlusPlusBuilder.Personality");
  // The form's file name with its extension swapped: Unit1.dfm gives Unit1.CPP in a C++Builder
  // project and Unit1.pas otherwise, also when no project is active. IsValid later finds the
  // module by this name.
  attr->SetUnitName(TVeskUtils::ChangeFileExt(FFormEditor->FileName(), cpp ? u".CPP" : u".pas"));
  attr->SetComponent(component);
  attr->SetComponentName(Utf8ToString(component->Name()));
  // Comes after the names and the component are set, so that these steps work on a filled wrapper.
  // A data set wrapper around a component outside TDataSet gets only its session name.
  if (auto* dataSet = dynamic_cast<TDataSetAttr*>(attr.get())) {
    dataSet->SetSessionName(TVeskUtils::ExtractConnectionName(component));
    if (component->InheritsFrom("TDataSet")) {
      dataSet->IntfUpdateFields();
      dataSet->IntfUpdateFieldDefs();
    }
  }
  FItem.Add(attr);
}

// Held wrappers stay in place, so references to them and their state survive a rescan. As new
// wrappers go straight into the searched list, two scanned ones with the same form and component
// name add only one entry.
void TComponentList::AddOrReplace(TVeskObjectList& baseList) {
  for (int i = 0; i < FItem.Count(); ++i) {
    auto scanned = std::dynamic_pointer_cast<TCustomComponentAttr>(FItem.Get(i));
    if (!scanned) continue;
    TCustomComponentAttr* held = nullptr;
    for (int j = 0; j < baseList.Count() && !held; ++j) {
      auto* candidate = dynamic_cast<TCustomComponentAttr*>(baseList.Get(j).get());
      if (candidate && candidate->ComponentFormName() == scanned->ComponentFormName() &&
          candidate->ComponentName() == scanned->ComponentName())
        held = candidate;
    }
    if (held) {
      held->SetComponentName(scanned->ComponentName());
      auto* dataSet = dynamic_cast<TDataSetAttr*>(held);
      if (dataSet && dataSet->DataSetComponent()) dataSet->UpdateFieldDefs(false);
    } else
      baseList.Add(scanned);
  }
}

// Shares the scanned wrappers with the other list and, unlike AddOrReplace, does not look for ones
// already held.
void TComponentList::AddToExisting(TVeskObjectList& baseList) {
  for (int i = 0; i < FItem.Count(); ++i)
    baseList.Add(FItem.Get(i));
}

TCustomComponentAttrPtr TVeskSelectionList::GetItem(int index) const {
  // Negative values must be caught before the cast below, which would turn -1 into a huge unsigned
  // position.
  if (index < 0 || index >= Count())
    throw EListError(Format(u"List index out of bounds (%d)", index));
  return FList[static_cast<size_t>(index)];
}

} // namespace lorq
