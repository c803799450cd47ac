// The tool window on the host stand-in with the real start-up object and model, on its own tree
// view: the tree drawn for each grouping, the grouping kept in the preferences, the refresh and
// show messages, the exports, and the tree after each model event.
#include <gtest/gtest.h>

#include "ToolWindowKit.h"
#include "orvane/ProjectModel.h"
#include "orvane/TreeView.h"
#include "orvane/VeskExpert.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// The five fields of MSQuery1 at the given depth of the tree.
std::string Query1Fields(int depth) {
  std::string out;
  const std::string pad(2 * depth, ' ');
  out += pad + "Fields [blank]\n";
  for (const char* f : {"0 - ID{MSQuery1ID}", "1 - Name{MSQuery1Name}", "2 - Price{MSQuery1Price}",
                        "3 - Qty{MSQuery1Qty}", "4 - Note{MSQuery1Note}"})
    out += pad + "  " + f + " [field]\n";
  return out;
}

const std::string kUngrouped = "Project1.dpr [root]\n"
                               "  DataModule2.MSTable1 [ds]\n"
                               "  Form1.MSQuery1 [ds]\n" +
                               Query1Fields(2) + "  Form1.MSQuery2 [ds]\n";
const std::string kByForm = "Project1.dpr [root]\n"
                            "  DataModule2 [form]\n"
                            "    MSTable1 [ds]\n"
                            "  Form1 [form]\n"
                            "    MSQuery1 [ds]\n" +
                            Query1Fields(3) + "    MSQuery2 [ds]\n";
const std::string kByConnection = "Project1.dpr [root]\n"
                                  "  MSConnection1 {Form1} [conn]\n"
                                  "    Form1.MSQuery1 [ds]\n" +
                                  Query1Fields(3) +
                                  "    Form1.MSQuery2 [ds]\n"
                                  "  {Unassigned} [blank]\n"
                                  "    DataModule2.MSTable1 [ds]\n";

// The snapshot one level deeper.
std::string Indent(const std::string& text) {
  std::string out;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out += (start ? "  " : "") + text.substr(start, end - start + 1);
  return out;
}

} // namespace

TEST_F(ToolWindow, EachGroupingDrawsItsTreeAndKeepsTheChoice) {
  EXPECT_EQ(Tree(), "<No active projects> [root]\n");
  // The rows are those of the window's own tree view.
  ASSERT_TRUE(Window->DataSetView());
  EXPECT_EQ(Window->DataSetView()->Snapshot(),
            "  <No active projects> [35..159] bold\nbutton hidden\n");
  EXPECT_FALSE(Window->Action("acProperties")->Enabled);
  OpenProject();
  EXPECT_TRUE(Window->Action("acProperties")->Enabled);
  EXPECT_EQ(Tree(), kUngrouped);
  Group(TGroupMode::gmForm);
  EXPECT_EQ(Tree(), kByForm);
  EXPECT_EQ(Window->GroupingImage(), 10);
  EXPECT_EQ(VeskConfigurationService()->GetPreferences()->GetValueByName(u"GroupMode"), u"1");
  Group(TGroupMode::gmSession);
  EXPECT_EQ(Tree(), kByConnection);
  EXPECT_TRUE(Window->Action("acGroupByConnection")->Checked);
  EXPECT_FALSE(Window->Action("acGroupByForm")->Checked);
  EXPECT_FALSE(Window->Action("acGroupByNone")->Checked);
  // The grouping button steps round: connection, none, form.
  Window->GroupingClick();
  EXPECT_EQ(Window->GroupMode(), TGroupMode::gmNone);
  EXPECT_EQ(Tree(), kUngrouped);
  Window->GroupingClick();
  EXPECT_EQ(Tree(), kByForm);
  // The choice was written to the configuration file.
  const std::string cfg(reinterpret_cast<const char*>(Host.Read("Orvane.cfg").data()),
                        Host.Read("Orvane.cfg").size());
  EXPECT_NE(cfg.find("<GroupMode>1</GroupMode>"), std::string::npos) << cfg;

  // A window made afterwards starts in the kept grouping; a value it cannot use gives none.
  for (const auto& [value, mode] :
       {std::pair{u"2", TGroupMode::gmSession}, std::pair{u"7", TGroupMode::gmNone},
        std::pair{u"x", TGroupMode::gmNone}, std::pair{u"", TGroupMode::gmNone}}) {
    VeskConfigurationService()->GetPreferences()->SetValueByName(u"GroupMode", value);
    Window.reset();
    MakeWindow();
    Window->FormCreate();
    EXPECT_EQ(Window->GroupMode(), mode) << StringToUtf8(value);
    // Only a kept grouping draws; otherwise the tree waits for the next refresh.
    EXPECT_EQ(Tree(),
              mode == TGroupMode::gmSession ? kByConnection : "<No active projects> [root]\n");
  }
}

TEST_F(ToolWindow, TheTreeFollowsTheModelsEvents) {
  OpenProject();
  TIntf<IDesigner> designer = DesignerOf("Unit1.pas");
  const std::string table2 = "  DataModule2.MSTable1 [ds]\n";
  // A data set added to the form.
  designer->CreateComponent(FindClass("TMSTable"), nullptr, 0, 0, 0, 0);
  Tick();
  EXPECT_EQ(Tree(), "Project1.dpr [root]\n" + table2 + "  Form1.MSQuery1 [ds]\n" + Query1Fields(2) +
                        "  Form1.MSQuery2 [ds]\n  Form1.MSTable1 [ds]\n");
  // A rename that changes only the letter case renames the row.
  Ide->RenameComponent(designer->GetComponent("MSQuery2"), "MSQUERY2");
  Tick();
  const std::string renamed = "Project1.dpr [root]\n" + table2 + "  Form1.MSQuery1 [ds]\n" +
                              Query1Fields(2) + "  Form1.MSQUERY2 [ds]\n";
  EXPECT_EQ(Tree(), renamed + "  Form1.MSTable1 [ds]\n");
  // A field added to it, then two of MSQuery1's deleted in one burst.
  designer->CreateComponent(FindClass("TIntegerField"), designer->GetComponent("MSQUERY2"), 0, 0, 0,
                            0);
  Tick();
  const std::string query2Field = "    Fields [blank]\n      0 - {IntegerField1} [field]\n";
  EXPECT_EQ(Tree(), renamed + query2Field + "  Form1.MSTable1 [ds]\n");
  designer->DeleteComponent(designer->GetComponent("MSQuery1Price"));
  designer->DeleteComponent(designer->GetComponent("MSQuery1Qty"));
  Tick();
  const std::string threeLeft = "    Fields [blank]\n"
                                "      0 - ID{MSQuery1ID} [field]\n"
                                "      1 - Name{MSQuery1Name} [field]\n"
                                "      2 - Note{MSQuery1Note} [field]\n";
  const std::string afterDeletion = "Project1.dpr [root]\n" + table2 + "  Form1.MSQuery1 [ds]\n" +
                                    threeLeft + "  Form1.MSQUERY2 [ds]\n" + query2Field;
  EXPECT_EQ(Tree(), afterDeletion + "  Form1.MSTable1 [ds]\n");
  // The data set deleted.
  designer->DeleteComponent(designer->GetComponent("MSTable1"));
  Tick();
  EXPECT_EQ(Tree(), afterDeletion);

  // By connection: the connection deleted moves its data sets under "{Unassigned}" and its
  // group goes.
  Group(TGroupMode::gmSession);
  EXPECT_EQ(Tree(), "Project1.dpr [root]\n  MSConnection1 {Form1} [conn]\n"
                    "    Form1.MSQuery1 [ds]\n  " +
                        Indent(threeLeft) + "    Form1.MSQUERY2 [ds]\n  " + Indent(query2Field) +
                        "  {Unassigned} [blank]\n  " + table2);
  designer->DeleteComponent(designer->GetComponent("MSConnection1"));
  Tick();
  const std::string unassigned = "Project1.dpr [root]\n  {Unassigned} [blank]\n  " + table2 +
                                 "    Form1.MSQuery1 [ds]\n  " + Indent(threeLeft) +
                                 "    Form1.MSQUERY2 [ds]\n  " + Indent(query2Field);
  EXPECT_EQ(Tree(), unassigned);

  // By form: the data module's unit closed and opened again.
  Group(TGroupMode::gmForm);
  const std::string form1 = "  Form1 [form]\n    MSQuery1 [ds]\n  " + Indent(threeLeft) +
                            "    MSQUERY2 [ds]\n  " + Indent(query2Field);
  const std::string dataModule = "  DataModule2 [form]\n    MSTable1 [ds]\n";
  EXPECT_EQ(Tree(), "Project1.dpr [root]\n" + dataModule + form1);
  ASSERT_TRUE(Ide->CloseFile(Host.UPath("Unit2.pas")));
  Tick();
  EXPECT_EQ(Tree(), "Project1.dpr [root]\n" + form1);
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit2.pas")));
  Tick();
  EXPECT_EQ(Tree(), "Project1.dpr [root]\n" + dataModule + form1);

  // The project closed.
  ASSERT_TRUE(Ide->CloseFile(Host.UPath("Project1.dpr")));
  Tick();
  EXPECT_EQ(Tree(), "<No active projects> [root]\n");
  EXPECT_FALSE(Window->Action("acProperties")->Enabled);
}

TEST_F(ToolWindow, ShowOrvaneSelectsTheDataSetsRow) {
  // Without a model nothing happens, not even showing.
  Window->Hide();
  ShowOrvane(u"Form1", u"MSQuery2");
  EXPECT_FALSE(Window->Visible());
  Window->Show();
  OpenProject();
  ShowOrvane(u"Form1", u"MSQuery2");
  EXPECT_TRUE(Window->Visible());
  EXPECT_EQ(Selected(), "Form1.MSQuery2");
  EXPECT_TRUE(Window->Action("acShowForm")->Enabled);
  // The name must match exactly without grouping.
  ShowOrvane(u"Form1", u"msquery1");
  EXPECT_EQ(Selected(), "Form1.MSQuery2");
  // By form: the form's name exactly, the component's ignoring case.
  Group(TGroupMode::gmForm);
  ShowOrvane(u"Form1", u"msquery1");
  EXPECT_EQ(Selected(), "MSQuery1");
  ASSERT_TRUE(Rows->Parent(Rows->Selected()));
  EXPECT_EQ(StringToUtf8(Rows->Text(Rows->Parent(Rows->Selected()))), "Form1");
  ShowOrvane(u"FORM1", u"MSQuery2");
  EXPECT_EQ(Selected(), "MSQuery1");
  ShowOrvane(u"DataModule2", u"MSTable1");
  EXPECT_EQ(Selected(), "MSTable1");
}

TEST_F(ToolWindow, RefreshAndShowMessages) {
  Window->Hide();
  // Without a project, a refresh attaches the start-up object and changes nothing else.
  TManualClock::Instance().PostMessage(Window->Handle(), WM_VESK_REFRESH, 0, 0);
  TManualClock::Instance().ProcessMessages();
  EXPECT_EQ(Tree(), "<No active projects> [root]\n");
  // The show message shows the window only while ShowOnStart is set, and once; registration
  // leaves it clear.
  ShowOnStart() = false;
  TManualClock::Instance().PostMessage(Window->Handle(), WM_VESK_SHOW, 0, 0);
  TManualClock::Instance().ProcessMessages();
  EXPECT_FALSE(Window->Visible());
  ShowOnStart() = true;
  TManualClock::Instance().PostMessage(Window->Handle(), WM_VESK_SHOW, 0, 0);
  TManualClock::Instance().ProcessMessages();
  EXPECT_TRUE(Window->Visible());
  EXPECT_FALSE(ShowOnStart());
  Window->Hide();
  TManualClock::Instance().PostMessage(Window->Handle(), WM_VESK_SHOW, 0, 0);
  TManualClock::Instance().ProcessMessages();
  EXPECT_FALSE(Window->Visible());

  // With a project, the refresh message brings the tree up to date in place, keeping the
  // selection on the same data set.
  Window->Show();
  OpenProject();
  ShowOrvane(u"Form1", u"MSQuery2");
  Rows->SetText(Rows->Selected(), u"stale");
  TManualClock::Instance().PostMessage(Window->Handle(), WM_VESK_REFRESH, 0, 0);
  TManualClock::Instance().ProcessMessages();
  EXPECT_EQ(Tree(), kUngrouped.substr(0, kUngrouped.size() - 1) + " *\n");
  // The Refresh action builds the model again first: the tree still shows each data set once.
  ASSERT_TRUE(Window->Action("acRefresh")->Execute());
  EXPECT_EQ(Tree(), kUngrouped.substr(0, kUngrouped.size() - 1) + " *\n");
  // Scan All asks for every form for that one refresh only.
  ASSERT_TRUE(Window->Action("acScanAll")->Execute());
  EXPECT_EQ(VeskConfigurationService()->GetPreferences()->GetValueByName(u"ScanAllForms"),
            u"False");
}

TEST_F(ToolWindow, SelectionMirroredBetweenTreeAndDesigner) {
  OpenProject();
  TIntf<IDesigner> designer = DesignerOf("Unit1.pas");
  // Designer to tree: the data set's row becomes the tree's selection.
  designer->SelectComponent(designer->GetComponent("MSQuery2"));
  ASSERT_EQ(Rows->Selections().size(), 1u);
  EXPECT_EQ(StringToUtf8(Rows->Text(Rows->Selections()[0])), "Form1.MSQuery2");
  designer->SelectComponent(designer->GetComponent("MSQuery1Name"));
  ASSERT_EQ(Rows->Selections().size(), 1u);
  EXPECT_EQ(StringToUtf8(Rows->Text(Rows->Selections()[0])), "1 - Name{MSQuery1Name}");

  // Tree to designer: two fields' rows selected in the tree become the designer's selection,
  // and the designer's answer does not come back as a new tree selection.
  TTreeRowRef fields = Rows->FindNodeByName(u"Fields", nullptr);
  ASSERT_TRUE(fields);
  Rows->ClearSelection();
  Rows->AddToSelection(Rows->Child(fields, 0));
  Rows->AddToSelection(Rows->Child(fields, 4));
  designer->Activate();
  Window->SelectComponent();
  TIntf<IDesignerSelections> now = CreateSelectionList();
  designer->GetSelections(now);
  ASSERT_EQ(now->Count(), 2);
  EXPECT_EQ(now->Get(0)->Name(), "MSQuery1ID");
  EXPECT_EQ(now->Get(1)->Name(), "MSQuery1Note");
  EXPECT_EQ(Rows->Selections().size(), 2u);
  EXPECT_EQ(Window->StatusText(), u"");
  // One data set: its control class named in the status bar.
  Rows->ClearSelection();
  Rows->Select(Rows->FindNodeByName(u"Form1.MSQuery2", nullptr));
  Window->SelectComponent();
  now = CreateSelectionList();
  designer->GetSelections(now);
  ASSERT_EQ(now->Count(), 1);
  EXPECT_EQ(now->Get(0)->Name(), "MSQuery2");
  EXPECT_EQ(StringToUtf8(Window->StatusText()).rfind("Drag'n'Drop control: ", 0), 0u);

  // A click on a row of the tree view: the window hears the change of row, and the designer
  // gets the data set.
  TVeskTreeView* view = Window->DataSetView();
  ASSERT_TRUE(view);
  const auto* query1 =
      static_cast<const TVeskTreeNode*>(Rows->FindNodeByName(u"Form1.MSQuery1", nullptr));
  ASSERT_TRUE(query1);
  const TTreeRect label = view->TextRect(query1);
  Window->Action("acShowForm")->Enabled = false;
  view->MouseDown((label.Left + label.Right) / 2, (label.Top + label.Bottom) / 2);
  EXPECT_TRUE(Window->Action("acShowForm")->Enabled);
  now = CreateSelectionList();
  designer->GetSelections(now);
  ASSERT_EQ(now->Count(), 1);
  EXPECT_EQ(now->Get(0)->Name(), "MSQuery1");
}

TEST_F(ToolWindow, AFormRenamedInLetterCaseOnlyRenamesItsRows) {
  OpenProject();
  Group(TGroupMode::gmForm);
  Window->OnFormRenamed(u"Form1", u"FORM1");
  EXPECT_NE(Tree().find("  FORM1 [form]\n    MSQuery1 [ds]\n"), std::string::npos) << Tree();
  EXPECT_EQ(Tree().find("Form1"), std::string::npos);
}
