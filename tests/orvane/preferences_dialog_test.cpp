// The options dialog: the control-type tree of the active personality, the assigned and
// installed control lists, adding (a class name compared whole, letter case ignored), removing
// and choosing the default, column sorts, the display options with their samples, and closing
// with and without changes, checked in the configuration file afterwards.
#include <gtest/gtest.h>

#include "ModelTestKit.h"
#include "ide/DialogScript.h"
#include "ide/IdeHost.h"
#include "orvane/IdeControlList.h"
#include "orvane/PreferencesDialog.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// The model, hearing only whether the preferences changed.
class TPreferencesModel : public IVeskDataSetList {
public:
  // Tells a saved dialog, which raises it to 1, from one that was cancelled or left unchanged,
  // which leaves it at 0.
  int Changed = 0;
  void IntfPreferencesWasChanged() override { ++Changed; }

  // The remaining methods exist only to satisfy the interface. They return empty pointers, zero or
  // nothing, so a dialog that came to depend on one of them would see an empty model.
  TDataSetAttrPtr IntfGetItem(int) override { return {}; }
  int GetCount() override { return 0; }
  void RegisterEvents(const IVeskEventsPtr&) override {}
  void BuildDataSetList(bool) override {}
  void SetActiveDesignerModified() override {}
  void EnableEvents(uint8_t) override {}
  void DisableEvents(uint8_t) override {}
  void IntfRegisterProjectNotifier() override {}
  TDataSetAttrPtr IntfGetMasterDataSet(const TDataSetAttrPtr&) override { return {}; }
  void SelectFieldDefs(const TFieldDefsAttrPtr&, bool) override {}
  void IntfDestroyObject() override {}
  TControlType IntfGetClassTypeByName(const String&) override { return TControlType::ctOther; }
  void IntfRegisterConfigurationService(const IVeskConfigurationServicePtr&) override {}
  TVeskSelectionListPtr IntfCreateSelectionList() override { return {}; }
  void IntfSetSelections(const TVeskSelectionListPtr&) override {}
  String GetActiveProjectName() override { return {}; }
  bool IsModuleFromProject(const String&) override { return false; }
  void GoDormant() override {}
  void Resurrect() override {}
  void CreateDefaultControl(const String&, const String&) override {}
  int GetConnectionCount() override { return 0; }
  TConnectionAttrPtr GetConnectionItem(int) override { return {}; }
};

// Hands the dialog its three partners: the model that counts changes, a real control list and the
// configuration. The first two are typed as their concrete classes so that tests can read members
// such as Changed directly.
class TInterop : public IVeskInteropServices {
public:
  IVeskDataSetListPtr GetDataSetList() override { return Model; }
  IVeskIDEControlListPtr GetIDECtrlList() override { return Controls; }
  IVeskConfigurationServicePtr GetConfigurationService() override { return Config; }
  void RegisterConfigurationService(const IVeskConfigurationServicePtr& s) override { Config = s; }
  void CreateObjects() override {}
  std::shared_ptr<TPreferencesModel> Model = std::make_shared<TPreferencesModel>();
  std::shared_ptr<TIDEControlList> Controls = std::make_shared<TIDEControlList>();
  // Empty until SetUp assigns it, because the service can only be made after the configuration
  // file has been written.
  IVeskConfigurationServicePtr Config;
};

// Keeps the topic of each help request and ignores the first argument.
class THelpLog : public IVeskHelpService {
public:
  void ShowHelp(StringView, StringView topic) override { Topics.push_back(StringToUtf8(topic)); }
  std::vector<std::string> Topics;
};

// The dialog takes its starting type as a plain int because -1, which is no field type, selects
// the data set node.
int TypeNumber(TFieldType t) {
  return static_cast<int>(t);
}

// The configuration text with the string group's choices replaced.
String WithStringChoices(const String& choices) {
  String text = DefaultConfigurationText();
  // The search text includes the line break and the ten spaces of indentation, so it must match
  // the layout of the default configuration exactly.
  const String open = u"<ftString>\r\n          <CtrlClassNames";
  size_t at = text.find(open); // the first personality's (prVCL) group
  const size_t end = text.find(u"/>", at);
  // Replaces what lies between the tag name and its closing mark. The added spaces keep the new
  // attributes apart from both.
  return text.replace(at + open.size(), end - at - open.size(), u" " + choices + u" ");
}

class PreferencesDialog : public ::testing::Test {
protected:
  void SetUp() override {
    // TDBEditX is the test's own class. Its name begins with that of TDBEdit, which lets the tests
    // tell a whole-name comparison from a prefix match.
    TClassRegistry::Instance().Register("TDBEditX", "TDBEdit", {});
    TDialogScript::Instance().Reset();
    // Points the configuration path at the test's own directory, and has to be set before the
    // service is created below.
    Host.Registry.Values[u"Software\\Halvor\\Orvane\\BDS\\20.0|ConfigFilePath"] = Host.UPath("");
    // The string group starts with TDBEditX as default and TDBText. TDBEdit is left out on
    // purpose: it is installed but not assigned, so there is something to add.
    WriteConfig(
        WithStringChoices(u"DBEditX=\"TDBEditX\" DBText=\"TDBText\" DefaultClass=\"TDBEditX\""));
    Interop.Config = std::make_shared<TVeskConfigurationService>();
    Ide = TIdeHost::Install();
    // The mix matters: the two grids are offered only for data sets, the other four only for
    // fields, so each node of the tree shows a different installed list.
    TIdePalette& p = Ide->Palette();
    const TBitmap icon(16, 16, 0x00FF00);
    p.AddComponent(u"Data Controls", u"TDBGrid", u"dcldb260.bpl", &icon);
    p.AddComponent(u"Data Controls", u"TDBEdit", u"dcldb260.bpl", &icon);
    p.AddComponent(u"Data Controls", u"TDBText", u"dcldb260.bpl", &icon);
    p.AddComponent(u"Data Controls", u"TDBCtrlGrid", u"dcldb260.bpl", &icon);
    p.AddComponent(u"Extra Controls", u"TDBEditX", u"dclextra.bpl", &icon);
    // Added last but to the first page, so it is listed before TDBEditX. The installed list
    // follows the pages of the palette, not the order of these calls.
    p.AddComponent(u"Data Controls", u"TDBCheckBox", u"dcldb260.bpl", &icon);
  }
  void TearDown() override {
    // The script is shared by all dialog tests, so calls and answers left in it are cleared here
    // as well as in SetUp.
    TIdeHost::Uninstall();
    TDialogScript::Instance().Reset();
  }
  void WriteConfig(const String& text) {
    const TBytes b = EncodeConfigurationText(text);
    // The string is built from the byte range, so zero bytes in the encoded text do not cut it
    // short.
    Host.Write("Orvane.cfg", std::string(b.begin(), b.end()));
  }
  std::string File() const {
    const TBytes b = Host.Read("Orvane.cfg");
    return StringToUtf8(DecodeConfigurationText(b));
  }
  // The line of the prVCL string group's choices in the file.
  std::string StringChoicesInFile() const {
    const std::string f = File();
    // The first match belongs to prVCL, which is the first personality in the file.
    const size_t at = f.find("<ftString>");
    const size_t from = f.find("<CtrlClassNames", at);
    // The 2 added to the length keeps the closing mark in the result, so tests compare the
    // complete tag.
    return f.substr(from, f.find("/>", from) + 2 - from);
  }
  std::unique_ptr<TfmPreferences> Open(int type) {
    // The dialog is given plain pointers to the fixture's Interop and Help, so it must not outlive
    // the test body.
    auto dialog = std::make_unique<TfmPreferences>(&Interop, Interop.Config, type, &Help);
    dialog->Show();
    return dialog;
  }
  // Rows are found by caption because their numbers change with the node and the sort order. A
  // missing caption marks the test as failed and returns row 0 so that it can go on.
  size_t Installed(const TfmPreferences& d, StringView caption) const {
    const auto& items = d.Items(TPreferencesList::plInstalled);
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].Caption == caption) return i;
    ADD_FAILURE() << "no installed " << StringToUtf8(String(caption));
    return 0;
  }

  TTestHost Host;
  TInterop Interop;
  THelpLog Help;
  TIntf<TIdeHost> Ide;
};

TEST_F(PreferencesDialog, TheTreeOfThePersonalityAndTheNodeOfTheGivenType) {
  auto d = Open(TypeNumber(TFieldType::ftInteger));
  const auto& nodes = d->ComponentTypes();
  // The checks below index the nodes directly, so a shorter tree has to end the test here.
  ASSERT_GE(nodes.size(), 5u);
  EXPECT_EQ(nodes[0].Text, u"prVCL");
  EXPECT_EQ(nodes[1].Text, u"DataSets");
  EXPECT_EQ(nodes[2].Text, u"Field Types");
  // The groups from the personality's last to its first, without "ft".
  auto personality = Interop.Config->GetCurrentPersonality();
  // Three fixed nodes come first, the personality, DataSets and Field Types, followed by one node
  // for each field group.
  EXPECT_EQ(nodes.size(), 3u + static_cast<size_t>(personality->FieldGroupCount()));
  EXPECT_EQ(u"ft" + nodes[3].Text, personality->GetFieldGroup(personality->FieldGroupCount() - 1));
  EXPECT_EQ(u"ft" + nodes.back().Text, personality->GetFieldGroup(0));
  EXPECT_EQ(d->ActiveCtrlListType(), TControlType::ctField);
  // The built-in choices of the integer group, the installed field controls in palette order.
  EXPECT_EQ(d->Snapshot(), "Orvane - Customize controls\n"
                           "selected: Integer\n"
                           "assigned:\n"
                           ">* TDBEdit | <Default> (image TDBEdit)\n"
                           "   TDBText (image TDBText)\n"
                           "   TDBComboBox (image TDBComboBox)\n"
                           "   TDBCheckBox (image TDBCheckBox)\n"
                           "   TDBRadioGroup (image TDBRadioGroup)\n"
                           "   None (image None)\n"
                           "installed:\n"
                           ">* TDBEdit | dcldb260.bpl (image TDBEdit)\n"
                           "   TDBText | dcldb260.bpl (image TDBText)\n"
                           "   TDBCheckBox | dcldb260.bpl (image TDBCheckBox)\n"
                           "   TDBEditX | dclextra.bpl (image TDBEditX)\n"
                           "Add on, Remove on, Set Default on\n");

  // The data set node: the data set controls; nothing else selected empties both lists.
  d->SetComponentDataType(-1);
  // TQxDBGrid is assigned without being in the palette: the assigned list comes from the
  // configuration and does not depend on what is installed.
  EXPECT_EQ(d->Snapshot(), "Orvane - Customize controls\n"
                           "selected: DataSets\n"
                           "assigned:\n"
                           ">* TDBGrid | <Default> (image TDBGrid)\n"
                           "   TQxDBGrid (image TQxDBGrid)\n"
                           "   TDBCtrlGrid (image TDBCtrlGrid)\n"
                           "   None (image None)\n"
                           "   Details (image Details)\n"
                           "installed:\n"
                           ">* TDBGrid | dcldb260.bpl (image TDBGrid)\n"
                           "   TDBCtrlGrid | dcldb260.bpl (image TDBCtrlGrid)\n"
                           "Add on, Remove on, Set Default on\n");
  // Node texts are matched without regard to case. The result is the node's index, here 2, or -1
  // when there is no such node.
  EXPECT_EQ(d->SelectNode(u"field types"), 2);
  // This node only groups the field types and has no control list of its own, so there is nothing
  // to add to or remove from.
  EXPECT_EQ(d->ActiveCtrlListType(), TControlType::ctOther);
  EXPECT_TRUE(d->Items(TPreferencesList::plAssigned).empty());
  EXPECT_TRUE(d->Items(TPreferencesList::plInstalled).empty());
  EXPECT_FALSE(d->AddEnabled());
  EXPECT_FALSE(d->RemoveEnabled());
  EXPECT_EQ(d->SelectNode(u"NoSuchGroup"), -1);
  EXPECT_EQ(d->Close(mrCancel), mrCancel);
  EXPECT_TRUE(TDialogScript::Instance().Calls().empty()); // nothing changed, nothing asked
  EXPECT_FALSE(d->IsModified());
  EXPECT_EQ(Interop.Model->Changed, 0);
}

TEST_F(PreferencesDialog, AddTakesAClassWhoseNameOnlyBeginsLikeAnAssignedOneAndSavesOnOk) {
  // The file's text before any change, for showing later that adding a control alone does not
  // write it.
  const std::string before = File();
  auto d = Open(TypeNumber(TFieldType::ftString));
  // TDBEditX is assigned: TDBEdit is another class and is added; TDBEditX and TDBText not again.
  d->SelectItems(TPreferencesList::plInstalled, {static_cast<int>(Installed(*d, u"TDBEditX")),
                                                 static_cast<int>(Installed(*d, u"TDBEdit")),
                                                 static_cast<int>(Installed(*d, u"TDBText"))});
  d->acAddExecute();
  // Of the three selected classes only TDBEdit is new. It goes after the real controls and before
  // None, and the default stays where it was.
  EXPECT_EQ(d->Snapshot().substr(0, d->Snapshot().find("installed:")),
            "Orvane - Customize controls\n"
            "selected: String\n"
            "assigned:\n"
            ">* TDBEditX | <Default> (image TDBEditX)\n"
            "   TDBText (image TDBText)\n"
            "   TDBEdit (image TDBEdit)\n"
            "   None (image None)\n");
  EXPECT_EQ(File(), before); // nothing written before the dialog closes
  // Enter closes the dialog as OK, which saves at once without asking.
  EXPECT_EQ(d->KeyPress(u'\r'), mrOk);
  EXPECT_TRUE(d->IsModified());
  EXPECT_EQ(Interop.Model->Changed, 1);
  EXPECT_TRUE(TDialogScript::Instance().Calls().empty());
  // Each attribute is named after the class without its leading T, so TDBEdit is written as
  // DBEdit. None appears in the dialog but gets no attribute.
  EXPECT_EQ(StringChoicesInFile(), "<CtrlClassNames DBEditX=\"TDBEditX\" DBText=\"TDBText\" "
                                   "DBEdit=\"TDBEdit\" DefaultClass=\"TDBEditX\" />");
}

TEST_F(PreferencesDialog, AddedDataSetControlGoesBeforeNoneAndTheModelKeepsItBeforeDetails) {
  auto d = Open(-1);
  // An installed class assigned in other letter case is not added a second time.
  d->DoubleClick(TPreferencesList::plInstalled, static_cast<int>(Installed(*d, u"TDBGrid")));
  // Still five rows, three grids plus None and Details, so the double click added nothing.
  EXPECT_EQ(d->Items(TPreferencesList::plAssigned).size(), 5u);
  auto list = Interop.Config->GetCurrentPersonality()->GetDataSetBindCtrlInfoList();
  // Deletes from the model's list behind the dialog's back, which leaves the rows on screen out of
  // date.
  list->Delete(u"TDBCtrlGrid");
  // Leaving the node and coming back refills the rows from the model, which brings them from five
  // to four.
  d->SelectNode(u"String");
  d->SelectNode(u"DataSets");
  ASSERT_EQ(d->Items(TPreferencesList::plAssigned).size(), 4u);
  // Dropped from the installed list onto the assigned one.
  d->SelectItems(TPreferencesList::plInstalled, {static_cast<int>(Installed(*d, u"TDBCtrlGrid"))});
  // A drop on the list the items came from is refused; only a drop across the two lists does
  // something.
  EXPECT_FALSE(d->DropOn(TPreferencesList::plInstalled, TPreferencesList::plInstalled));
  EXPECT_TRUE(d->DropOn(TPreferencesList::plAssigned, TPreferencesList::plInstalled));
  std::vector<std::string> shown, model;
  for (const auto& item : d->Items(TPreferencesList::plAssigned))
    shown.push_back(StringToUtf8(item.Caption));
  for (int i = 0; i < list->GetCount(); ++i)
    model.push_back(StringToUtf8(list->GetItem(i)->GetClassName()));
  // The new control takes the third place in both lists, ahead of both pseudo entries, although
  // the two lists hold those in opposite order.
  EXPECT_EQ(shown,
            (std::vector<std::string>{"TDBGrid", "TQxDBGrid", "TDBCtrlGrid", "None", "Details"}));
  // The model keeps its pseudo entries as "Details", "None".
  EXPECT_EQ(model,
            (std::vector<std::string>{"TDBGrid", "TQxDBGrid", "TDBCtrlGrid", "Details", "None"}));
  // The caption given to the added control is its class name without the leading T.
  EXPECT_EQ(StringToUtf8(list->ItemByClassName(u"TDBCtrlGrid")->GetCaption()), "DBCtrlGrid");
}

TEST_F(PreferencesDialog, RemoveAndDefaultThenCancelAnsweredYesSaves) {
  auto d = Open(TypeNumber(TFieldType::ftString));
  // TDBText removed by dropping it onto the installed list; the last item made the default.
  d->SelectItems(TPreferencesList::plAssigned, {1});
  // With TDBText gone, None moves up from row 2 to row 1, the row the double click below relies
  // on.
  EXPECT_TRUE(d->DropOn(TPreferencesList::plInstalled, TPreferencesList::plAssigned));
  d->DoubleClick(TPreferencesList::plAssigned, 1); // None
  EXPECT_EQ(d->Snapshot().substr(0, d->Snapshot().find("installed:")),
            "Orvane - Customize controls\n"
            "selected: String\n"
            "assigned:\n"
            "   TDBEditX (image TDBEditX)\n"
            ">* None | <Default> (image None)\n");
  // A click beside the items leaves only the focused one selected.
  d->SelectItems(TPreferencesList::plAssigned, {0, 1});
  d->ClickEmpty(TPreferencesList::plAssigned);
  EXPECT_TRUE(d->Items(TPreferencesList::plAssigned)[0].Selected);
  EXPECT_FALSE(d->Items(TPreferencesList::plAssigned)[1].Selected);
  d->SelectItems(TPreferencesList::plAssigned, {});
  // Remove needs a selected row, and its action checks this itself, so calling it directly is
  // harmless too.
  EXPECT_FALSE(d->RemoveEnabled());
  d->acRemoveExecute(); // disabled: nothing happens
  EXPECT_EQ(d->Items(TPreferencesList::plAssigned).size(), 2u);

  // The answer has to be in the script before the close that asks for it.
  TDialogScript::Instance().AnswerMessage(mrYes);
  // 27 is the Escape key. The result is still mrCancel although the answer saves the changes, so
  // callers must look at IsModified to learn whether anything was saved.
  EXPECT_EQ(d->KeyPress(27), mrCancel);
  const auto& calls = TDialogScript::Instance().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Text, u"Configuration has been changed. Save changes?");
  EXPECT_EQ(calls[0].Type, TMsgDlgType::mtConfirmation);
  EXPECT_EQ(calls[0].Buttons, mbYes | mbNo);
  EXPECT_TRUE(d->IsModified());
  EXPECT_EQ(Interop.Model->Changed, 1);
  // None can be the default and is then written in DefaultClass, although it has no attribute of
  // its own.
  EXPECT_EQ(StringChoicesInFile(), "<CtrlClassNames DBEditX=\"TDBEditX\" DefaultClass=\"None\" />");
}

TEST_F(PreferencesDialog, CancelAnsweredNoReloadsTheFileAndTellsNobody) {
  const std::string before = File();
  auto d = Open(TypeNumber(TFieldType::ftString));
  // Changes both kinds of setting, the control choices and a display option, so that the reload
  // has to restore each of them.
  d->SelectItems(TPreferencesList::plAssigned, {0, 1});
  d->acRemoveExecute();
  d->ClickCheckBox(TPreferencesBox::cbDataFieldsType);
  TDialogScript::Instance().AnswerMessage(mrNo);
  EXPECT_EQ(d->Close(mrCancel), mrCancel);
  EXPECT_FALSE(d->IsModified());
  EXPECT_EQ(Interop.Model->Changed, 0);
  EXPECT_EQ(File(), before);
  // The settings in memory are the file's again.
  auto p = Interop.Config->GetCurrentPersonality();
  // The list is fetched again after the dialog has closed, so the checks see what the reload left
  // in memory.
  auto list = p->GetFieldBindCtrlInfoList(p->GetFieldGroupIndex(u"ftString"));
  // The three entries are TDBEditX, TDBText and the pseudo entry None.
  EXPECT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->GetDefaultItem()->GetClassName(), u"TDBEditX");
  // The file has no such setting, so an empty value shows that the clicked option was dropped and
  // not kept as True or False.
  EXPECT_EQ(Interop.Config->GetPreferences()->GetValueByName(u"ShowDataFieldType"), u"");
  EXPECT_FALSE(Interop.Config->Modified());
}

TEST_F(PreferencesDialog, ColumnClicksSortDescendingFirstThenAscending) {
  auto d = Open(TypeNumber(TFieldType::ftString));
  // Reads the rows each time it is called, so the same helper shows the order after every click.
  auto captions = [&d] {
    std::string s;
    for (const auto& item : d->Items(TPreferencesList::plInstalled))
      s += StringToUtf8(item.Caption) + " ";
    return s;
  };
  d->ColumnClick(TPreferencesList::plInstalled, 0);
  // The name decides in full: TDBEditX is longer than TDBEdit and so comes before it when
  // descending.
  EXPECT_EQ(captions(), "TDBText TDBEditX TDBEdit TDBCheckBox ");
  d->ColumnClick(TPreferencesList::plInstalled, 0);
  EXPECT_EQ(captions(), "TDBCheckBox TDBEdit TDBEditX TDBText ");
  // By package, descending: the extra package first, the others keep their order.
  d->ColumnClick(TPreferencesList::plInstalled, 1);
  // dclextra sorts after dcldb260, since e follows d at the fourth letter, so TDBEditX leads. The
  // other three share a package and stay as the previous click left them: TDBCheckBox, TDBEdit,
  // TDBText.
  EXPECT_EQ(captions(), "TDBEditX TDBCheckBox TDBEdit TDBText ");
  // The assigned list has its own order: its first click is descending too.
  d->ColumnClick(TPreferencesList::plAssigned, 0);
  EXPECT_EQ(d->Items(TPreferencesList::plAssigned)[0].Caption, u"TDBText");
}

TEST_F(PreferencesDialog, DisplayOptionsAndTheirSamples) {
  auto d = Open(-1);
  // ShowObjectName is absent from the file: checked.
  EXPECT_FALSE(d->Checked(TPreferencesBox::cbFieldsType));
  EXPECT_TRUE(d->Checked(TPreferencesBox::cbFieldsObjectName));
  EXPECT_FALSE(d->Checked(TPreferencesBox::cbDataFieldsType));
  // A sample is built from the field name, then the type in square brackets if chosen, then the
  // object name in braces if chosen. With only the object name on, that gives
  // DEPTNO{Query1DEPTNO}.
  EXPECT_EQ(d->FieldSample(), u"DEPTNO{Query1DEPTNO}");
  EXPECT_EQ(d->DataFieldSample(), u"DEPTNO");
  EXPECT_FALSE(Interop.Config->Modified()); // setting the boxes wrote nothing

  d->ShowPage(1);
  // The caption names the page being shown, so it changes from the one for the control lists.
  EXPECT_EQ(d->Caption(), u"Orvane - Options");
  d->ClickCheckBox(TPreferencesBox::cbFieldsType);
  d->ClickCheckBox(TPreferencesBox::cbDataFieldsType);
  EXPECT_EQ(d->FieldSample(), u"DEPTNO[Integer]{Query1DEPTNO}");
  EXPECT_EQ(d->DataFieldSample(), u"DEPTNO[Integer]");
  // This box was checked from the start, so the click clears it and the braces disappear from the
  // sample.
  d->ClickCheckBox(TPreferencesBox::cbFieldsObjectName);
  EXPECT_EQ(d->FieldSample(), u"DEPTNO[Integer]");

  // The options tree: the first child's picture follows its parent being entered and left.
  ASSERT_EQ(d->OptionsTree().size(), 2u);
  // An index of -1 means that the node shows no picture.
  EXPECT_EQ(d->OptionsTree()[1].ImageIndex, -1);
  d->ClickOptionsNode(0);
  EXPECT_EQ(d->OptionsTree()[1].ImageIndex, 0);
  EXPECT_EQ(d->NotebookPage(), u"DisplayOptionsGeneral");
  d->ClickOptionsNode(1);
  EXPECT_EQ(d->OptionsTree()[1].ImageIndex, -1);

  d->HelpClick();
  EXPECT_EQ(Help.Topics.size(), 1u);
  EXPECT_EQ(d->Close(mrOk), mrOk);
  EXPECT_EQ(Interop.Model->Changed, 1);
  const std::string f = File();
  // All three options are written out in full. ShowObjectName was absent from the file and counted
  // as checked, so clearing it has to be stored as an explicit False.
  EXPECT_NE(f.find("<ShowFieldType>True</ShowFieldType>"), std::string::npos) << f;
  EXPECT_NE(f.find("<ShowObjectName>False</ShowObjectName>"), std::string::npos) << f;
  EXPECT_NE(f.find("<ShowDataFieldType>True</ShowDataFieldType>"), std::string::npos) << f;

  // Reopened: the boxes read the file; Reset brings the built-in default back.
  auto again = Open(TypeNumber(TFieldType::ftString));
  // This second dialog reads the saved values: the field type is on and the object name off, the
  // reverse of the first dialog's start.
  EXPECT_TRUE(again->Checked(TPreferencesBox::cbFieldsType));
  EXPECT_FALSE(again->Checked(TPreferencesBox::cbFieldsObjectName));
  again->ResetClick();
  EXPECT_FALSE(again->Checked(TPreferencesBox::cbFieldsType));
  EXPECT_TRUE(again->Checked(TPreferencesBox::cbFieldsObjectName));
  // Reset also restores the control choices: the string group's default is TDBEdit again instead
  // of the TDBEditX from the test's file.
  EXPECT_EQ(StringToUtf8(again->Items(TPreferencesList::plAssigned)[0].Caption), "TDBEdit");
  EXPECT_EQ(again->Items(TPreferencesList::plAssigned)[0].SubItems,
            std::vector<String>{u"<Default>"});
}

TEST_F(PreferencesDialog, WithoutTheInteropServicesTheOptionsAreClearedAndWriteNothing) {
  TfmPreferences d(nullptr, Interop.Config, -1);
  d.Show();
  // With services this box would start checked, because the setting is absent. Without them the
  // options are not read and it stays clear.
  EXPECT_FALSE(d.Checked(TPreferencesBox::cbFieldsObjectName));
  // The click still updates the sample inside the dialog but does not reach the configuration.
  d.ClickCheckBox(TPreferencesBox::cbFieldsType);
  EXPECT_EQ(d.FieldSample(), u"DEPTNO[Integer]");
  EXPECT_FALSE(Interop.Config->Modified());
  // No control list: the installed list is empty, the assigned one still shows the choices.
  EXPECT_TRUE(d.Items(TPreferencesList::plInstalled).empty());
  // The five rows are the three grids, None and Details, read from the configuration, which is
  // passed to the dialog separately from the services.
  EXPECT_EQ(d.Items(TPreferencesList::plAssigned).size(), 5u);
  // Closing works without a model to notify and asks nothing.
  EXPECT_EQ(d.Close(mrOk), mrOk);
  EXPECT_TRUE(TDialogScript::Instance().Calls().empty());
}

} // namespace
