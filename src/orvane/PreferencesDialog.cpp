// The options dialog.
#include "orvane/PreferencesDialog.h"

#include <algorithm>

#include "ide/DialogScript.h"
#include "orvane/VeskConst.h"
#include "orvane/VeskUtils.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

constexpr StringView kDefaultMark = u"<Default>";
// Indexed by the page number, which ShowPage keeps within 0 and 1.
constexpr StringView kPageCaptions[] = {u"Customize controls", u"Options"};
constexpr StringView kGeneralPage = u"DisplayOptionsGeneral";

// A preference read as a Boolean; def when missing or not a Boolean.
bool BoolPreference(IVeskPreferences& prefs, StringView name, bool def) {
  const String v = prefs.GetValueByName(name);
  if (SameText(v, u"True")) return true;
  if (SameText(v, u"False")) return false;
  return def;
}

int CompareNoCase(StringView a, StringView b) {
  return CompareText(AnsiUpperCase(a), AnsiUpperCase(b));
}

int IndexOfCaption(const std::vector<TPreferencesItem>& items, StringView caption) {
  for (size_t i = 0; i < items.size(); ++i)
    if (AnsiSameText(items[i].Caption, caption)) return static_cast<int>(i);
  return -1;
}

// Clears no other item, so it is meant for a list that has just been filled.
void SelectFirst(std::vector<TPreferencesItem>& items) {
  if (items.empty()) return;
  items[0].Selected = true;
  items[0].Focused = true;
}

} // namespace

TfmPreferences::TfmPreferences(IVeskInteropServices* interop,
                               IVeskConfigurationServicePtr configuration, int componentDataType,
                               IVeskHelpService* help)
    : FInterop(interop), FConfiguration(std::move(configuration)), FHelp(help),
      FComponentDataType(componentDataType) {
  // The installed controls are made current before the lists show them.
  if (FInterop)
    if (auto controls = FInterop->GetIDECtrlList()) {
      controls->Clear();
      controls->Load();
    }
  // Without a personality the tree keeps its fixed nodes, the assigned list stays empty, and
  // adding, removing and setting a default do nothing.
  FPersonality = FConfiguration ? FConfiguration->GetCurrentPersonality() : nullptr;
  LoadComponentTypes();

  // The form's creation event.
  FOptionsTree.push_back(
      {u"Display Options", 0, TControlType::ctOther, 2, 2, String(kGeneralPage)});
  FOptionsTree.push_back({u"General", 1, TControlType::ctOther, -1, 0, String(kGeneralPage)});
  FNotebookPage = String(kGeneralPage);
  ShowPage(0);
  LoadOptionsPage();
}

// ---- the control-type tree ----

void TfmPreferences::LoadComponentTypes() {
  FComponentTypes.clear();
  FSelectedType = -1;
  const auto personality = FConfiguration
                               ? static_cast<TPersonality>(FConfiguration->GetActivePersonality())
                               : TPersonality::prVCL;
  FComponentTypes.push_back(
      {String(PersonalityName(personality)), 0, TControlType::ctOther, 3, 3, {}});
  FComponentTypes.push_back({u"DataSets", 1, TControlType::ctDataSet, 1, 2, {}});
  FComponentTypes.push_back({u"Field Types", 1, TControlType::ctOther, 3, 3, {}});
  if (!FPersonality) return;
  // The groups are appended last to first. The first two characters of each name are cut off for
  // display, and SelectedFieldGroup puts "ft" back in front to find the group again, so the names
  // must start with it.
  for (int i = FPersonality->FieldGroupCount() - 1; i >= 0; --i)
    FComponentTypes.push_back(
        {FPersonality->GetFieldGroup(i).substr(2), 2, TControlType::ctField, 1, 2, {}});
}

// A negative type stands for data sets. Otherwise the type's name loses its first two characters
// to match the tree's captions, so a name such as "ftString" selects "String"; a name of two
// characters or fewer is looked up whole.
void TfmPreferences::SetComponentDataType(int fieldType) {
  if (fieldType < 0) {
    SelectNode(u"DataSets");
    return;
  }
  const StringView name = FieldTypeName(fieldType);
  SelectNode(name.size() > 2 ? name.substr(2) : name);
}

// Clicks the first node with that text, letter case ignored. When there is none it returns -1 and
// the current selection and lists stay as they are.
int TfmPreferences::SelectNode(StringView name) {
  for (size_t i = 0; i < FComponentTypes.size(); ++i)
    if (AnsiSameText(FComponentTypes[i].Text, name)) {
      ClickComponentType(static_cast<int>(i));
      return static_cast<int>(i);
    }
  return -1;
}

// An index outside the tree clears the selection, which counts as ctOther and so empties both
// lists.
void TfmPreferences::ClickComponentType(int nodeIndex) {
  FSelectedType =
      nodeIndex >= 0 && nodeIndex < static_cast<int>(FComponentTypes.size()) ? nodeIndex : -1;
  SetActiveCtrlListType(FSelectedType < 0
                            ? TControlType::ctOther
                            : FComponentTypes[static_cast<size_t>(FSelectedType)].Data);
}

void TfmPreferences::SetActiveCtrlListType(TControlType type) {
  // The installed controls depend on the type alone, so going from one field group to another
  // keeps that list and reloads the assigned one. Passing through ctOther changes FCntType, which
  // makes the next real type fill the emptied list again.
  if (type != FCntType) LoadControlList(type);
  // Must be set before LoadCurrentCtrlList, which chooses its source and its pictures by FCntType.
  FCntType = type;
  if (type == TControlType::ctOther) {
    FCurrCtrlList.clear();
    FAviableCtrlList.clear();
  } else {
    LoadCurrentCtrlList();
  }
}

int TfmPreferences::SelectedFieldGroup() const {
  if (!FPersonality || FSelectedType < 0) return -1;
  return FPersonality->GetFieldGroupIndex(u"ft" +
                                          FComponentTypes[static_cast<size_t>(FSelectedType)].Text);
}

// ---- the two lists ----

int TfmPreferences::AddImage(const String& className) {
  // The picture is recorded by class name, and the position returned is what items keep as
  // ImageIndex. It holds until LoadControlList clears the names.
  FCtrlImageList.push_back(className);
  return static_cast<int>(FCtrlImageList.size()) - 1;
}

void TfmPreferences::LoadControlList(TControlType type) {
  // This invalidates the image positions of the assigned items too. SetActiveCtrlListType
  // therefore rebuilds or clears the assigned list right after loading.
  FCtrlImageList.clear();
  FAviableCtrlList.clear();
  auto controls = FInterop ? FInterop->GetIDECtrlList() : nullptr;
  if (!controls) return;
  if (!controls->IsLoaded()) controls->Load();
  const bool dataSets = type == TControlType::ctDataSet;
  if (!dataSets && type != TControlType::ctField) return;
  const int count = dataSets ? controls->GetDataSetCtrlCount() : controls->GetFieldCtrlCount();
  for (int i = 0; i < count; ++i) {
    auto c = dataSets ? controls->GetDataSetCtrl(i) : controls->GetFieldCtrl(i);
    // Missing controls are passed over, so a position in the list can differ from the control's
    // index.
    if (!c) continue;
    TPreferencesItem item{c->GetControlName(), {c->GetPackageName()}};
    // An item whose picture cannot be taken goes without one.
    item.ImageIndex = c->GetImage().Width() > 0 ? AddImage(item.Caption) : -1;
    FAviableCtrlList.push_back(std::move(item));
  }
  SelectFirst(FAviableCtrlList);
}

void TfmPreferences::LoadCurrentCtrlList() {
  FCurrCtrlList.clear();
  if (!FPersonality) return;
  IVeskBindableControlInfoListPtr list;
  // Field controls are kept per group. A node that matches no group leaves list null, and the
  // assigned list ends up empty.
  if (FCntType == TControlType::ctDataSet)
    list = FPersonality->GetDataSetBindCtrlInfoList();
  else if (FCntType == TControlType::ctField && SelectedFieldGroup() >= 0)
    list = FPersonality->GetFieldBindCtrlInfoList(SelectedFieldGroup());
  if (!list) return;
  const auto def = list->GetDefaultItem();
  for (int i = 0; i < list->GetCount(); ++i) {
    const String className = list->GetItem(i)->GetClassName();
    AddCurrentCtrlItem(className);
    // The item is looked up by name because AddCurrentCtrlItem may have put it before the last
    // position, so the loop index does not tell where it is.
    if (def && AnsiSameText(def->GetClassName(), className))
      FCurrCtrlList[static_cast<size_t>(IndexOfCaption(FCurrCtrlList, className))].SubItems = {
          String(kDefaultMark)};
  }
  SelectFirst(FCurrCtrlList);
}

void TfmPreferences::AddCurrentCtrlItem(const String& className) {
  // A new control goes in front of kNoneControl, or of kDetailsControl when the first is absent,
  // or else at the end. With A, kNoneControl, kDetailsControl in the list, adding B gives A, B,
  // kNoneControl, kDetailsControl.
  int at = IndexOfCaption(FCurrCtrlList, kNoneControl);
  if (at < 0) at = IndexOfCaption(FCurrCtrlList, kDetailsControl);
  if (at < 0) at = static_cast<int>(FCurrCtrlList.size());
  TPreferencesItem item{className, {}};
  item.ImageIndex = FindImageIndexByClassName(className);
  FCurrCtrlList.insert(FCurrCtrlList.begin() + at, std::move(item));
}

int TfmPreferences::FindImageIndexByClassName(const String& className) {
  // A match among the installed controls settles the matter, even when that item has no picture
  // and the result is -1.
  if (int i = IndexOfCaption(FAviableCtrlList, className); i >= 0)
    return FAviableCtrlList[static_cast<size_t>(i)].ImageIndex;
  auto controls = FInterop ? FInterop->GetIDECtrlList() : nullptr;
  if (!controls) return -1;
  // A lookup that throws counts as having no picture, and the search goes on to the "Default" one.
  try {
    if (controls->GetImageByClassName(className, FCntType).Width() > 0) return AddImage(className);
  } catch (const Exception&) {
  }
  // These two entries do not borrow the "Default" picture, which would make them look like
  // ordinary controls.
  if (SameText(className, kNoneControl) || SameText(className, kDetailsControl)) return -1;
  try {
    if (controls->GetImageByClassName(u"Default", FCntType).Width() > 0)
      return AddImage(u"Default");
  } catch (const Exception&) {
  }
  return -1;
}

void TfmPreferences::SelectItems(TPreferencesList list, const std::vector<int>& indexes) {
  auto& items = List(list);
  for (auto& item : items)
    item.Selected = item.Focused = false;
  // A bad index throws std::out_of_range here, after the old selection is gone. The focus line
  // below can index unchecked because its position has passed this test. An empty list of indexes
  // deselects everything.
  for (int i : indexes)
    items.at(static_cast<size_t>(i)).Selected = true;
  if (!indexes.empty()) items[static_cast<size_t>(indexes.front())].Focused = true;
}

// A click beside the items reduces the selection to the focused item, if there is one.
void TfmPreferences::ClickEmpty(TPreferencesList list) {
  for (auto& item : List(list))
    item.Selected = item.Focused;
}

void TfmPreferences::DoubleClick(TPreferencesList list, int index) {
  // The clicked item replaces the whole selection first, because the actions work on whatever is
  // selected: an installed control is assigned, an assigned one becomes the default.
  SelectItems(list, {index});
  if (list == TPreferencesList::plInstalled)
    acAddExecute();
  else
    acSetDefaultExecute();
}

// Dropping acts on the selection of the list dragged from: onto the assigned list it adds, onto
// the installed list it removes. True means the drop was accepted, even if the action found
// nothing to do.
bool TfmPreferences::DropOn(TPreferencesList target, TPreferencesList source) {
  if (target == source) return false;
  if (target == TPreferencesList::plAssigned)
    acAddExecute();
  else
    acRemoveExecute();
  return true;
}

bool TfmPreferences::AddEnabled() const {
  return std::ranges::any_of(FAviableCtrlList, &TPreferencesItem::Selected);
}

bool TfmPreferences::RemoveEnabled() const {
  return std::ranges::any_of(FCurrCtrlList, &TPreferencesItem::Selected);
}

void TfmPreferences::acAddExecute() {
  if (!AddEnabled() || !FPersonality || FCntType == TControlType::ctOther) return;
  const int group = FCntType == TControlType::ctField ? SelectedFieldGroup() : -1;
  for (const auto& item : std::vector<TPreferencesItem>(FAviableCtrlList)) {
    // A class is assigned once: its name compared whole, letter case ignored (a caption that
    // merely begins with it is another class).
    if (!item.Selected || IndexOfCaption(FCurrCtrlList, item.Caption) >= 0) continue;
    // The caption is the class name without its first character, so "TDBEdit" becomes "DBEdit".
    // The min keeps substr from throwing on an empty name.
    const String caption = item.Caption.substr(std::min<size_t>(1, item.Caption.size()));
    if (FCntType == TControlType::ctDataSet)
      FPersonality->AddDataSetInfo(caption, item.Caption);
    else
      FPersonality->AddFieldInfo(group, caption, item.Caption);
    // Adding the item at once also lets the check above catch a second selected entry of the same
    // name later in this loop.
    AddCurrentCtrlItem(item.Caption);
  }
}

void TfmPreferences::acRemoveExecute() {
  if (!RemoveEnabled() || !FPersonality || FCntType == TControlType::ctOther) return;
  const int group = FCntType == TControlType::ctField ? SelectedFieldGroup() : -1;
  // Runs from the end because erasing shifts the items behind. With 0 and 2 selected, 2 goes first
  // and 0 is still in place.
  for (size_t i = FCurrCtrlList.size(); i-- > 0;) {
    if (!FCurrCtrlList[i].Selected) continue;
    if (FCntType == TControlType::ctDataSet)
      FPersonality->DeleteDataSetInfo(FCurrCtrlList[i].Caption);
    else
      FPersonality->DeleteFieldInfo(group, FCurrCtrlList[i].Caption);
    FCurrCtrlList.erase(FCurrCtrlList.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void TfmPreferences::acSetDefaultExecute() {
  if (!SetDefaultEnabled() || !FPersonality || FCntType == TControlType::ctOther) return;
  // The first selected item wins when several are selected. Dereferencing it relies on
  // SetDefaultEnabled having confirmed that there is one.
  auto chosen = std::ranges::find_if(FCurrCtrlList, &TPreferencesItem::Selected);
  for (auto& item : FCurrCtrlList)
    if (&item != &*chosen) item.SubItems.clear();
  if (FCntType == TControlType::ctDataSet)
    FPersonality->SetDefaultDataSetInfo(chosen->Caption);
  else
    FPersonality->SetDefaultFieldInfo(SelectedFieldGroup(), chosen->Caption);
  chosen->SubItems = {String(kDefaultMark)};
}

void TfmPreferences::ColumnClick(TPreferencesList list, int column) {
  // The order is remembered per list, not per column: after an ascending sort by caption, a click
  // on another column sorts that one descending.
  TSortOrder& order = list == TPreferencesList::plAssigned ? FAssignedSortOrder : FAviableSortOrder;
  if (order == TSortOrder::soAsc) {
    order = TSortOrder::soDesc;
    FSortDirection = -1;
  } else {
    order = TSortOrder::soAsc;
    FSortDirection = 1;
  }
  auto text = [column](const TPreferencesItem& item) -> StringView {
    if (column == 0) return item.Caption;
    // Column 1 is sub-item 0. An item without that text compares as empty, so an ascending sort by
    // the mark puts the unmarked controls before the default.
    const auto k = static_cast<size_t>(column - 1);
    return k < item.SubItems.size() ? StringView(item.SubItems[k]) : StringView();
  };
  // The factor -1 reverses the comparison, while the stable sort leaves equal items in their
  // present order in both directions.
  std::ranges::stable_sort(List(list), [&](const TPreferencesItem& a, const TPreferencesItem& b) {
    return CompareNoCase(text(a), text(b)) * FSortDirection < 0;
  });
}

// ---- the options page ----

void TfmPreferences::ShowPage(int pageIndex) {
  FPage = std::clamp(pageIndex, 0, 1);
  FCaption = Format(u"Orvane - %s", kPageCaptions[FPage]);
}

// Selecting a top node gives its first child image 0, and leaving it sets its children back to -1.
// So clicking "Display Options" and then "General" shows the image and hides it again. nodeIndex
// must be a position in the tree, as it is not checked.
void TfmPreferences::ClickOptionsNode(int nodeIndex) {
  auto topOf = [this](int i) {
    while (i > 0 && FOptionsTree[static_cast<size_t>(i)].Level > 0)
      --i;
    return i;
  };
  // The tree is a flat list, so a top node's children are the entries after it up to the next one
  // of level 0.
  auto children = [this](int top, auto&& f) {
    for (size_t i = static_cast<size_t>(top) + 1;
         i < FOptionsTree.size() && FOptionsTree[i].Level > 0; ++i)
      f(FOptionsTree[i], i == static_cast<size_t>(top) + 1);
  };
  if (FSelectedOption >= 0 && FOptionsTree[static_cast<size_t>(FSelectedOption)].Level == 0)
    children(FSelectedOption, [](TPreferencesNode& n, bool) { n.ImageIndex = -1; });
  FSelectedOption = nodeIndex;
  if (FOptionsTree[static_cast<size_t>(nodeIndex)].Level == 0)
    children(topOf(nodeIndex), [](TPreferencesNode& n, bool first) {
      if (first) n.ImageIndex = 0;
    });
  FNotebookPage = FOptionsTree[static_cast<size_t>(nodeIndex)].PageName;
}

void TfmPreferences::LoadOptionsPage() {
  auto prefs = FInterop && FConfiguration ? FConfiguration->GetPreferences() : nullptr;
  // While this is set, ClickCheckBox flips the box but writes no preference, so filling the page
  // cannot count as a change by the user.
  FDisplayFieldsClick = true;
  FChecked[0] = prefs && BoolPreference(*prefs, u"ShowFieldType", false);
  // The object name is shown unless the preference says otherwise. Without preferences at all,
  // this box is off like the other two.
  FChecked[1] = prefs && BoolPreference(*prefs, u"ShowObjectName", true);
  FChecked[2] = prefs && BoolPreference(*prefs, u"ShowDataFieldType", false);
  FDisplayFieldsClick = false;
  RefreshSamplePanels();
}

void TfmPreferences::ClickCheckBox(TPreferencesBox box) {
  FChecked[static_cast<size_t>(box)] = !FChecked[static_cast<size_t>(box)];
  if (FDisplayFieldsClick) return;
  RefreshSamplePanels();
  auto prefs = FInterop && FConfiguration ? FConfiguration->GetPreferences() : nullptr;
  if (!prefs) return;
  auto text = [](bool b) { return String(b ? u"True" : u"False"); };
  // All three values are written at each click, in the "True" and "False" spelling that
  // BoolPreference reads back.
  prefs->SetValueByName(u"ShowFieldType", text(FChecked[0]));
  prefs->SetValueByName(u"ShowObjectName", text(FChecked[1]));
  prefs->SetValueByName(u"ShowDataFieldType", text(FChecked[2]));
}

void TfmPreferences::RefreshSamplePanels() {
  // With both field boxes checked the sample reads "DEPTNO[Integer]{Query1DEPTNO}".
  FFieldSample = u"DEPTNO";
  if (FChecked[0]) FFieldSample += u"[Integer]";
  if (FChecked[1]) FFieldSample += u"{Query1DEPTNO}";
  FDataFieldSample = u"DEPTNO";
  if (FChecked[2]) FDataFieldSample += u"[Integer]";
}

// ---- buttons, keys, closing ----

void TfmPreferences::LoadDefaultConfiguration() {
  if (FConfiguration) FConfiguration->LoadDefault();
  // The selected node stays as it was; its controls and the check boxes are read again from the
  // configuration just loaded.
  LoadCurrentCtrlList();
  LoadOptionsPage();
}

void TfmPreferences::HelpClick() {
  if (FHelp) TVeskUtils::ShowHelp(*FHelp, 10002);
}

// Enter accepts and Escape cancels. Zero for another key means that the dialog stays open.
int TfmPreferences::KeyPress(char16_t key) {
  if (key == u'\r') return Close(mrOk);
  if (key == 27) return Close(mrCancel);
  return 0;
}

int TfmPreferences::Close(int modalResult) {
  // The first call decides the result and runs the closing work once. A later call gets its own
  // argument back but changes nothing.
  if (!FClosed) {
    FModalResult = modalResult;
    FormClose(modalResult);
  }
  return modalResult;
}

int TfmPreferences::ShowModal() {
  Show();
  TDialogScript::Instance().ShowView(*this);
  return FModalResult;
}

void TfmPreferences::FormClose(int modalResult) {
  // Set before anything that can show a message, so a close request arriving meanwhile does not
  // start a second save or question.
  FClosed = true;
  if (!FConfiguration) return;
  FIsModified = FConfiguration->Modified();
  try {
    // Accepting saves changes without asking. Another result asks first, and without changes
    // neither happens.
    if (modalResult == mrOk && FIsModified) {
      FConfiguration->Save();
    } else if (FIsModified) {
      const int answer =
          TDialogScript::Instance().MessageDlg(u"Configuration has been changed. Save changes?",
                                               TMsgDlgType::mtConfirmation, mbYes | mbNo);
      if (answer == mrYes) {
        FConfiguration->Save();
      } else {
        // Any answer but yes discards the edits by reloading. The flag is reset first, so the
        // model is not told of a change even if the reload throws.
        FIsModified = false;
        FConfiguration->Load();
      }
    }
  } catch (const EDialogScriptError&) {
    // Handlers are tried in order, so this one must precede the general one, which would pass the
    // script's error to HandleException instead of the caller.
    throw;
  } catch (const std::exception& e) {
    TDialogScript::Instance().HandleException(e);
  }
  // Reached after a handled save failure as well, with the flag still set, so the model is told of
  // the changed preferences then too.
  if (FIsModified && FInterop)
    if (auto list = FInterop->GetDataSetList()) list->IntfPreferencesWasChanged();
}

// ---- what the user sees ----

std::string TfmPreferences::Snapshot() const {
  std::string s = StringToUtf8(FCaption) + "\n";
  s +=
      "selected: " +
      (FSelectedType < 0 ? std::string("<none>")
                         : StringToUtf8(FComponentTypes[static_cast<size_t>(FSelectedType)].Text)) +
      "\n";
  auto list = [&s, this](const char* title, const std::vector<TPreferencesItem>& items) {
    s += std::string(title) + ":\n";
    for (const auto& item : items) {
      // A focused and selected default control gives a line such as ">* TDBEdit | <Default> (image
      // TDBEdit)". Blanks replace the two marks when they do not apply, which keeps the captions
      // aligned.
      s += std::string(item.Focused ? ">" : " ") + (item.Selected ? "*" : " ") + " " +
           StringToUtf8(item.Caption);
      for (const auto& sub : item.SubItems)
        s += " | " + StringToUtf8(sub);
      s += item.ImageIndex < 0
               ? std::string(" (no image)")
               : " (image " + StringToUtf8(FCtrlImageList[static_cast<size_t>(item.ImageIndex)]) +
                     ")";
      s += "\n";
    }
  };
  list("assigned", FCurrCtrlList);
  list("installed", FAviableCtrlList);
  s += std::string("Add ") + (AddEnabled() ? "on" : "off") + ", Remove " +
       (RemoveEnabled() ? "on" : "off") + ", Set Default " + (SetDefaultEnabled() ? "on" : "off") +
       "\n";
  return s;
}

} // namespace lorq
