#pragma once
// The options dialog: on "Customize controls" the control bindings of the active personality
// (which control classes may be created for data sets and for each field group, and which is
// the default), on "Options" the display preferences of the tool window's tree with live
// samples. On close it saves, asks, or reloads the configuration.
#include <memory>
#include <string>
#include <vector>

#include "ide/ComponentModel.h"
#include "ide/DialogScript.h"
#include "orvane/ComponentWrappers.h"
#include "orvane/ConfigurationService.h"
#include "orvane/ModelInterfaces.h"

namespace lorq {

class IVeskHelpService;

enum class TSortOrder : uint8_t { soNone, soAsc, soDesc };
enum class TAddRemoveMode : uint8_t { armAll, armSelected };

// A node of the dialog's trees.
struct TPreferencesNode {
  String Text;
  int Level = 0;
  TControlType Data = TControlType::ctOther;
  int ImageIndex = -1, SelectedIndex = -1;
  String PageName; // of an options tree node
};

// An item of the dialog's list views.
struct TPreferencesItem {
  String Caption;
  std::vector<String> SubItems;
  int ImageIndex = -1;
  bool Selected = false, Focused = false;
};

enum class TPreferencesList : uint8_t { plAssigned, plInstalled };
enum class TPreferencesBox : uint8_t { cbFieldsType, cbFieldsObjectName, cbDataFieldsType };

// The dialog as a view model: the user's clicks are its methods, what they see its snapshot.
class TfmPreferences : public TModalView {
public:
  // interop: the start-up object's interop services, none when absent (then the installed
  // controls are not refreshed and the options are neither read nor written). configuration:
  // the service whose active personality is edited. help: the family's help service, or none.
  TfmPreferences(IVeskInteropServices* interop, IVeskConfigurationServicePtr configuration,
                 int componentDataType, IVeskHelpService* help = nullptr);
  TfmPreferences(const TfmPreferences&) = delete;
  TfmPreferences& operator=(const TfmPreferences&) = delete;

  // The form is shown: the node of the data type given at creation is selected.
  void Show() { SetComponentDataType(FComponentDataType); }
  // Shows it modally (the dialog script plays the user) and answers how it was closed.
  int ShowModal();
  String ViewCaption() const override { return FCaption; }
  int ViewModalResult() const override { return FModalResult; }
  int ComponentDataType() const { return FComponentDataType; }
  TControlType ActiveCtrlListType() const { return FCntType; }
  bool IsModified() const { return FIsModified; }
  const String& Caption() const { return FCaption; }

  // Selects the data set node (-1) or the field group node of that field type.
  void SetComponentDataType(int fieldType);
  // The index of the first node of the control-type tree whose text is the name (case
  // ignored), now selected; -1 when none.
  int SelectNode(StringView name);
  void ClickComponentType(int nodeIndex);
  void SetActiveCtrlListType(TControlType type);
  const std::vector<TPreferencesNode>& ComponentTypes() const { return FComponentTypes; }

  const std::vector<TPreferencesItem>& Items(TPreferencesList list) const {
    return list == TPreferencesList::plAssigned ? FCurrCtrlList : FAviableCtrlList;
  }
  // The user selects those items (the first focused); a click where no item lies sets the
  // selection back to the focus state.
  void SelectItems(TPreferencesList list, const std::vector<int>& indexes);
  void ClickEmpty(TPreferencesList list);
  // Double clicks: an installed item is added, an assigned one made the default.
  void DoubleClick(TPreferencesList list, int index);
  // Items of the source list dropped onto the target list; accepted only from the other list.
  bool DropOn(TPreferencesList target, TPreferencesList source);
  void acAddExecute();
  void acRemoveExecute();
  void acSetDefaultExecute();
  bool AddEnabled() const;
  bool RemoveEnabled() const;
  bool SetDefaultEnabled() const { return RemoveEnabled(); }
  void ColumnClick(TPreferencesList list, int column);

  // The "Options" page.
  void ShowPage(int pageIndex); // 0 "Customize controls", 1 "Options"
  void ClickOptionsNode(int nodeIndex);
  const std::vector<TPreferencesNode>& OptionsTree() const { return FOptionsTree; }
  const String& NotebookPage() const { return FNotebookPage; }
  void ClickCheckBox(TPreferencesBox box);
  bool Checked(TPreferencesBox box) const { return FChecked[static_cast<size_t>(box)]; }
  const String& FieldSample() const { return FFieldSample; }
  const String& DataFieldSample() const { return FDataFieldSample; }

  void ResetClick() { LoadDefaultConfiguration(); }
  void HelpClick();
  // Enter closes with OK, Escape with Cancel; the answer is the modal result (0: still open).
  int KeyPress(char16_t key);
  // The form is closed with that result; runs the close event and answers the result.
  int Close(int modalResult);

  // Page, tree and both lists as the user sees them.
  std::string Snapshot() const;

private:
  void LoadComponentTypes();
  void LoadControlList(TControlType type);
  void LoadCurrentCtrlList();
  void AddCurrentCtrlItem(const String& className);
  int FindImageIndexByClassName(const String& className);
  int AddImage(const String& className);
  void LoadDefaultConfiguration();
  void LoadOptionsPage();
  void RefreshSamplePanels();
  int SelectedFieldGroup() const;
  std::vector<TPreferencesItem>& List(TPreferencesList list) {
    return list == TPreferencesList::plAssigned ? FCurrCtrlList : FAviableCtrlList;
  }
  void FormClose(int modalResult);

  IVeskInteropServices* FInterop;
  IVeskConfigurationServicePtr FConfiguration;
  IVeskPersonalityUISettingsPtr FPersonality;
  IVeskHelpService* FHelp;
  int FComponentDataType;
  TControlType FCntType = TControlType::ctOther;
  TSortOrder FAssignedSortOrder = TSortOrder::soAsc, FAviableSortOrder = TSortOrder::soAsc;
  int FSortDirection = 1; // shared by both lists' column sorts
  bool FIsModified = false;
  bool FDisplayFieldsClick = false;
  bool FClosed = false;
  int FModalResult = 0;
  String FCaption;
  int FPage = 0;
  std::vector<TPreferencesNode> FComponentTypes;
  int FSelectedType = -1;
  std::vector<TPreferencesNode> FOptionsTree;
  int FSelectedOption = -1;
  String FNotebookPage;
  std::vector<TPreferencesItem> FCurrCtrlList, FAviableCtrlList;
  std::vector<String> FCtrlImageList; // the class each picture was taken for
  bool FChecked[3] = {false, false, false};
  String FFieldSample, FDataFieldSample;
};

} // namespace lorq
