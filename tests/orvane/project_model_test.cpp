// The project model on the host stand-in and its manual clock: the build from the project's open
// forms (ordered by the components' serial numbers), units opened, closed and renamed, bursts of
// designer deletions collapsed into one deferred refresh, renames of data sets and connections,
// insertions while awake and dormant, selection mirrored both ways, the project's own closing,
// and a model that has been told to end its work.
#include <gtest/gtest.h>

#include "ModelTestKit.h"
#include "orvane/ConfigurationService.h"
#include "orvane/Events.h"
#include "orvane/ProjectModel.h"

using namespace lorq;
using namespace lorq::test;

namespace {

class DataSetList : public ::testing::Test {
protected:
  void SetUp() override {
    WriteProject(Host);
    VeskConfigurationService() = std::make_shared<TVeskConfigurationService>();
    Ide = TIdeHost::Install();
    ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project1.dpr"), true));
  }
  void TearDown() override {
    List.reset();
    TIdeHost::Uninstall();
    Ide = {};
    VeskConfigurationService().reset();
  }
  void Open(const char* unit) { ASSERT_TRUE(Ide->OpenFile(Host.UPath(unit))); }
  // A model of the active project, built and listening.
  void Attach() {
    List = std::make_shared<TDataSetList>();
    List->IntfRegisterConfigurationService(VeskConfigurationService());
    List->RegisterEvents(Events);
    List->BuildDataSetList(true);
    List->IntfRegisterProjectNotifier();
  }
  std::vector<std::string> DataSets() const {
    std::vector<std::string> names;
    for (int i = 0; i < List->GetCount(); ++i)
      names.push_back(Name(List->IntfGetItem(i)));
    return names;
  }
  TIntf<IDesigner> DesignerOf(const char* unit) {
    auto editor =
        TSvcManager::GetEditorInterface<IOTAFormEditor>(Ide->FindModule(Host.UPath(unit)));
    return editor ? editor->Designer() : nullptr;
  }
  TComponent* Component(const char* unit, const char* name) {
    return DesignerOf(unit)->GetComponent(name);
  }
  static void Tick(uint64_t ms) { TManualClock::Instance().Advance(ms); }

  TTestHost Host;
  TIntf<TIdeHost> Ide;
  std::shared_ptr<TRecordingEvents> Events = std::make_shared<TRecordingEvents>();
  std::shared_ptr<TDataSetList> List;
};

} // namespace

TEST_F(DataSetList, TheBuildWrapsTheProjectsOpenFormsInCreationOrder) {
  Open("Unit2.pas"); // its table is made first
  Open("Unit1.pas");
  Open("Unit3.pas"); // not part of the project
  Attach();
  EXPECT_EQ(DataSets(),
            (std::vector<std::string>{"DataModule2.MSTable1", "Form1.MSQuery1", "Form1.MSQuery2"}));
  for (int i = 0; i < List->GetCount(); ++i)
    EXPECT_EQ(List->IntfGetItem(i)->Index(), i);
  ASSERT_EQ(List->GetConnectionCount(), 1);
  EXPECT_EQ(Name(List->GetConnectionItem(0)), "Form1.MSConnection1");
  EXPECT_EQ(List->FormItems().Count(), 2);
  TDataSetAttrPtr query = List->IntfGetItem(1);
  EXPECT_EQ(query->FieldCount(), 5);
  EXPECT_EQ(query->SessionName(), u"MSConnection1");
  EXPECT_EQ(query->GetSessionName(), u"MSConnection1 {Form1}");
  EXPECT_EQ(List->IntfGetItem(0)->GetSessionName(), u"{Unassigned}");
  EXPECT_EQ(Base(query->ComponentUnitName()), "Unit1.pas");
  EXPECT_EQ(List->IndexOfName(u"Form1", u"MSQuery2"), 2);
  EXPECT_EQ(List->IndexOfName(u"form1", u"MSQuery2"), -1);
  EXPECT_EQ(List->IndexOfObject(Component("Unit1.pas", "MSQuery2")), 2);
  EXPECT_EQ(List->IndexOfObject(Component("Unit3.pas", "MSQuery9")), -1);
  EXPECT_EQ(Events->Take(), std::vector<std::string>{"ProjectOpened"});
  EXPECT_EQ(List->GetActiveProjectName(), u"Project1.dpr");
  // A second build with clearing gives the same model.
  List->BuildDataSetList(true);
  EXPECT_EQ(List->GetCount(), 3);
}

TEST_F(DataSetList, UnitsOpenedClosedAndRenamedReachTheModel) {
  Open("Unit1.pas");
  Attach();
  Events->Take();
  Open("Unit2.pas");
  EXPECT_EQ(List->GetCount(), 3);
  EXPECT_EQ(Events->Take(), std::vector<std::string>{"RefreshDatasetList Unit2.pas 0"});
  Ide->FindModule(Host.UPath("Unit2.pas"))->Rename(Host.UPath("Tables.pas"));
  EXPECT_EQ(
      Base(List->IntfGetItem(List->IndexOfName(u"DataModule2", u"MSTable1"))->ComponentUnitName()),
      "Tables.pas");
  ASSERT_TRUE(Ide->CloseFile(Host.UPath("Unit1.pas")));
  EXPECT_EQ(DataSets(), std::vector<std::string>{"DataModule2.MSTable1"});
  // Its designer closed with it, clearing its selection.
  EXPECT_EQ(Events->Take(),
            (std::vector<std::string>{"RefreshDatasetList Unit1.pas 1", "SelectionChanged"}));
  // A unit outside the project changes nothing.
  Open("Unit3.pas");
  EXPECT_EQ(List->GetCount(), 1);
  EXPECT_TRUE(Events->Take().empty());
}

TEST_F(DataSetList, FiveQuickDeletesGiveOneRefresh) {
  Open("Unit1.pas");
  Attach();
  TDataSetAttrPtr query = List->IntfGetItem(List->IndexOfName(u"Form1", u"MSQuery1"));
  TIntf<IDesigner> designer = DesignerOf("Unit1.pas");
  Events->Take();
  for (const char* f :
       {"MSQuery1ID", "MSQuery1Name", "MSQuery1Price", "MSQuery1Qty", "MSQuery1Note"}) {
    designer->DeleteComponent(designer->GetComponent(f));
    Tick(10);
  }
  // Marked, not yet removed: the timer runs 50 ms after the last deletion.
  EXPECT_EQ(query->FieldCount(), 5);
  EXPECT_TRUE(Events->Take().empty());
  Tick(39);
  EXPECT_TRUE(Events->Take().empty());
  Tick(1);
  EXPECT_EQ(Events->Take(),
            (std::vector<std::string>{"BeginUpdate", "RefreshChild '' 4", "BeginDelete",
                                      "RefreshFieldDefs", "EndDelete", "EndUpdate"}));
  EXPECT_EQ(query->FieldCount(), 0);
  ASSERT_EQ(Events->DataSets.size(), 2u);
  EXPECT_EQ(Events->DataSets[0], query);
  // Each timer fires once.
  Tick(1000);
  EXPECT_TRUE(Events->Take().empty());
}

TEST_F(DataSetList, AMultipleDeletionIsBracketedOnce) {
  Open("Unit1.pas");
  Attach();
  TIntf<IDesigner> designer = DesignerOf("Unit1.pas");
  TIntf<IDesignerSelections> two = CreateSelectionList();
  two->Add(designer->GetComponent("MSQuery1ID"));
  two->Add(designer->GetComponent("MSQuery1Name"));
  designer->SetSelections(two);
  Events->Take();
  // The designer deletes the selection one item at a time; the bracket opens with the first
  // and closes with the last, and the selection is not heard while it shrinks.
  designer->DeleteComponent(designer->GetComponent("MSQuery1ID"));
  EXPECT_FALSE(List->IsEventEnabled(TDsListDisabledEvent::deSelectionChanged));
  designer->DeleteComponent(designer->GetComponent("MSQuery1Name"));
  EXPECT_TRUE(List->IsEventEnabled(TDsListDisabledEvent::deSelectionChanged));
  // Between the two, the designer's modification pass saw the remaining fields move up.
  EXPECT_EQ(Events->Take(), (std::vector<std::string>{
                                "BeginUpdate", "FieldIndexModified 1 0", "FieldIndexModified 2 1",
                                "FieldIndexModified 3 2", "FieldIndexModified 4 3", "EndUpdate"}));
  Tick(50);
  EXPECT_EQ(Events->Take(),
            (std::vector<std::string>{"BeginUpdate", "RefreshChild '' 4", "BeginDelete",
                                      "RefreshFieldDefs", "EndDelete", "EndUpdate"}));
  EXPECT_EQ(List->IntfGetItem(0)->FieldCount(), 3);
}

TEST_F(DataSetList, ADataSetAndItsConnectionDeletedTogether) {
  Open("Unit1.pas");
  Attach();
  TIntf<IDesigner> designer = DesignerOf("Unit1.pas");
  Events->Take();
  designer->DeleteComponent(designer->GetComponent("MSQuery1"));
  Tick(30);
  designer->DeleteComponent(designer->GetComponent("MSConnection1"));
  EXPECT_EQ(List->GetCount(), 2); // still there, marked deleted
  List->DisableEvents(static_cast<uint8_t>(TDsListDisabledEvent::deOnItemModified));
  Tick(50);
  EXPECT_EQ(Events->Take(), std::vector<std::string>{"SessionChanged"});
  // The session timer switches the modification pass back on.
  EXPECT_TRUE(List->IsEventEnabled(TDsListDisabledEvent::deOnItemModified));
  Tick(50);
  EXPECT_EQ(Events->Take(), std::vector<std::string>{"ComponentDelete"});
  EXPECT_EQ(DataSets(), std::vector<std::string>{"Form1.MSQuery2"});
  EXPECT_EQ(List->GetConnectionCount(), 0);
  EXPECT_EQ(List->IntfGetItem(0)->SessionName(), u"");
  EXPECT_TRUE(List->IntfGetItem(0)->IsSessionChanged());
  Tick(1000);
  EXPECT_TRUE(Events->Take().empty());
}

TEST_F(DataSetList, RenamesOfDataSetsFieldsAndConnections) {
  Open("Unit1.pas");
  Attach();
  TIntf<IDesigner> designer = DesignerOf("Unit1.pas");
  Events->Take();
  Ide->RenameComponent(designer->GetComponent("MSQuery1"), "Orders");
  EXPECT_EQ(Events->Take(), std::vector<std::string>{"ComponentRename MSQuery1 Form1.Orders"});
  EXPECT_EQ(List->IndexOfName(u"Form1", u"Orders"), 0);
  Ide->RenameComponent(designer->GetComponent("MSQuery1ID"), "OrdersID");
  EXPECT_EQ(Events->Take(), std::vector<std::string>{"RefreshChild 'OrdersID' 1"});

  // The connection: selected, renamed, and the modification pass tells the window.
  designer->SelectComponent(designer->GetComponent("MSConnection1"));
  Events->Take();
  Ide->RenameComponent(designer->GetComponent("MSConnection1"), "Conn2");
  EXPECT_EQ(Events->Take(),
            std::vector<std::string>{"SessionRenamed MSConnection1 {Form1} Conn2 {Form1}"});
  EXPECT_EQ(List->IntfGetItem(0)->SessionName(), u"Conn2");
  EXPECT_EQ(List->IntfGetItem(1)->SessionName(), u"Conn2");
  EXPECT_EQ(List->GetConnectionItem(0)->ComponentName(), u"Conn2");
}

TEST_F(DataSetList, InsertionsAwakeAndDormant) {
  Open("Unit1.pas");
  Attach();
  TIntf<IDesigner> designer = DesignerOf("Unit1.pas");
  Events->Take();
  designer->CreateComponent(FindClass("TMSTable"), nullptr, 0, 0, 0, 0);
  EXPECT_EQ(Events->Take(), std::vector<std::string>{"ComponentInsert Form1.MSTable1"});
  EXPECT_EQ(List->GetCount(), 3);
  EXPECT_EQ(Name(List->IntfGetItem(2)), "Form1.MSTable1"); // the newest component comes last
  // A new field reaches its data set's wrapper, reported after the burst.
  TComponent* field = designer->CreateComponent(FindClass("TIntegerField"),
                                                designer->GetComponent("MSQuery2"), 0, 0, 0, 0);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(List->IntfGetItem(1)->FieldCount(), 1);
  Tick(50);
  EXPECT_EQ(Events->Take(),
            (std::vector<std::string>{"BeginUpdate", "RefreshChild '' 3", "EndUpdate sorted"}));

  List->GoDormant();
  designer->CreateComponent(FindClass("TMSQuery"), nullptr, 0, 0, 0, 0);
  EXPECT_EQ(List->GetCount(), 3);
  EXPECT_TRUE(Events->Take().empty());
  List->Resurrect();
  EXPECT_EQ(List->GetCount(), 4);
  EXPECT_EQ(Events->Take(), (std::vector<std::string>{"ProjectOpened", "RefreshDatasetList  2"}));
}

TEST_F(DataSetList, SelectionMirroredBothWays) {
  Open("Unit1.pas");
  Attach();
  TIntf<IDesigner> designer = DesignerOf("Unit1.pas");
  TDataSetAttrPtr q1 = List->IntfGetItem(0), q2 = List->IntfGetItem(1);
  Events->Take();
  // Designer to model.
  designer->SelectComponent(designer->GetComponent("MSQuery2"));
  EXPECT_FALSE(q1->GetSelected());
  EXPECT_TRUE(q2->GetSelected());
  EXPECT_EQ(List->SelectionCache().Count(), 1);
  EXPECT_EQ(q2->Index(), 1); // its place in the model is kept
  EXPECT_EQ(Events->Take(), std::vector<std::string>{"SelectionChanged"});
  designer->SelectComponent(designer->GetComponent("MSConnection1"));
  EXPECT_FALSE(q2->GetSelected());
  EXPECT_TRUE(List->GetConnectionItem(0)->GetSelected());
  Events->Take();

  // Model to designer: two wrappers, the designer's selection follows without an echo.
  TVeskSelectionListPtr sel = List->IntfCreateSelectionList();
  sel->Add(q1);
  sel->Add(q2);
  List->IntfSetSelections(sel);
  TIntf<IDesignerSelections> now = CreateSelectionList();
  designer->GetSelections(now);
  ASSERT_EQ(now->Count(), 2);
  EXPECT_EQ(now->Get(0)->Name(), "MSQuery1");
  EXPECT_EQ(now->Get(1)->Name(), "MSQuery2");
  EXPECT_EQ(Events->Take(), std::vector<std::string>{});
  // One wrapper: selected alone in its own form's designer, which becomes active.
  Open("Unit2.pas");
  sel->Clear();
  sel->Add(q1);
  List->IntfSetSelections(sel);
  EXPECT_EQ(Ide->ActiveDesigner(), designer);
  now = CreateSelectionList();
  designer->GetSelections(now);
  ASSERT_EQ(now->Count(), 1);
  EXPECT_EQ(now->Get(0)->Name(), "MSQuery1");
  Events->Take();
  // The selection event can be switched off and on again.
  List->DisableEvents(17);
  designer->SelectComponent(designer->GetComponent("MSQuery2"));
  EXPECT_TRUE(Events->Take().empty());
  List->EnableEvents(17);
  designer->SelectComponent(designer->GetComponent("MSQuery2"));
  EXPECT_EQ(Events->Take(), std::vector<std::string>{"SelectionChanged"});
  List->DisableEvents(40); // no such event: nothing changes
  designer->SelectComponent(designer->GetComponent("MSQuery1"));
  EXPECT_EQ(Events->Take(), std::vector<std::string>{"SelectionChanged"});
}

TEST_F(DataSetList, ClosingTheProjectEmptiesTheModel) {
  Open("Unit1.pas");
  Attach();
  Events->Take();
  ASSERT_TRUE(Ide->CloseFile(Host.UPath("Project1.dpr")));
  EXPECT_EQ(List->GetCount(), 0);
  EXPECT_EQ(List->GetConnectionCount(), 0);
  EXPECT_EQ(Events->Take(), (std::vector<std::string>{"RefreshDatasetList Unit1.pas 1",
                                                      "ProjectClosed", "ProjectRenamed "}));
  EXPECT_EQ(List->GetActiveProjectName(), u"");
}

TEST_F(DataSetList, AModelToldToEndItsWorkIsClearedAndHearsNothing) {
  Open("Unit1.pas");
  Attach();
  std::weak_ptr<TDataSetList> alive = List;
  std::shared_ptr<TDataSetList> holder = List; // the interop services still hold it
  List->IntfDestroyObject();
  EXPECT_FALSE(alive.expired());
  EXPECT_EQ(List->GetCount(), 0);
  EXPECT_TRUE(List->Detached());
  Events->Take();
  TIntf<IDesigner> designer = DesignerOf("Unit1.pas");
  designer->DeleteComponent(designer->GetComponent("MSQuery1ID"));
  designer->SelectComponent(designer->GetComponent("MSQuery2"));
  Open("Unit2.pas");
  List->BuildDataSetList(true);
  Tick(1000);
  EXPECT_EQ(List->GetCount(), 0);
  EXPECT_TRUE(Events->Take().empty());
  List.reset();
  holder.reset();
  EXPECT_TRUE(alive.expired());
  ASSERT_TRUE(Ide->CloseAll()); // nothing of the model is called any more
}

TEST_F(DataSetList, ClassTypesByName) {
  Attach();
  const struct {
    const char16_t* Class;
    TControlType Type;
  } cases[] = {{u"TButton", TControlType::ctOther},
               {u"TIntegerField", TControlType::ctField},
               {u"TMSQuery", TControlType::ctDataSet},
               {u"TDataSet", TControlType::ctDataSet},
               {u"TNoSuchClass", TControlType::ctOther}};
  for (const auto& c : cases)
    EXPECT_EQ(List->IntfGetClassTypeByName(c.Class), c.Type) << StringToUtf8(c.Class);
}

TEST_F(DataSetList, AFieldComingFromTheAncestorFormIsAddedAfterItsBurst) {
  // Form4 inherits Form1; a field the IDE adds to the inherited query comes marked as the
  // ancestor's.
  testfiles::Spit(Host.Path("Project4.dpr"),
                  "program Project4;\r\nuses\r\n  Forms,\r\n"
                  "  Unit1 in 'Unit1.pas' {Form1},\r\n"
                  "  Unit4 in 'Unit4.pas' {Form4};\r\nbegin\r\nend.\r\n");
  testfiles::Spit(Host.Path("Unit4.pas"),
                  "unit Unit4;\r\ninterface\r\nuses Forms, Unit1;\r\ntype\r\n"
                  "  TForm4 = class(TForm1)\r\n  end;\r\nimplementation\r\n"
                  "{$R *.dfm}\r\nend.\r\n");
  testfiles::Spit(Host.Path("Unit4.dfm"), "inherited Form4: TForm4\r\n"
                                          "  inherited MSQuery2: TMSQuery\r\n"
                                          "  end\r\n"
                                          "end\r\n");
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project4.dpr"), true));
  Open("Unit1.pas");
  Open("Unit4.pas");
  Attach();
  const int at = List->IndexOfName(u"Form4", u"MSQuery2");
  ASSERT_GE(at, 0);
  TDataSetAttrPtr inherited = List->IntfGetItem(at);
  TIntf<IDesigner> designer = DesignerOf("Unit4.pas");
  TComponent* query = designer->GetComponent("MSQuery2");
  ASSERT_TRUE(query->HasState(csAncestor));
  Events->Take();
  List->DisableEvents(static_cast<uint8_t>(TDsListDisabledEvent::deComponentInsert));
  TComponent* field = designer->CreateComponent(FindClass("TIntegerField"), query, 0, 0, 0, 0);
  List->EnableEvents(static_cast<uint8_t>(TDsListDisabledEvent::deComponentInsert));
  field->SetState(csAncestor, true);
  List->DoComponentInserted(field, Host.UPath("Unit4.pas"), Utf8ToString(field->Name()));
  EXPECT_EQ(inherited->FieldCount(), 0); // waits for the burst to end
  Tick(50);
  EXPECT_EQ(inherited->FieldCount(), 1);
  EXPECT_EQ(Events->Take(), (std::vector<std::string>{"BeginUpdate", "EndUpdate"}));
  Tick(50);
  EXPECT_EQ(Events->Take(),
            (std::vector<std::string>{"BeginUpdate", "RefreshChild '' 3", "EndUpdate sorted"}));
  Tick(1000);
  EXPECT_TRUE(Events->Take().empty());

  // One the designer frees before the timer runs is passed over.
  List->DisableEvents(static_cast<uint8_t>(TDsListDisabledEvent::deComponentInsert));
  TComponent* gone = designer->CreateComponent(FindClass("TIntegerField"), query, 0, 0, 0, 0);
  List->EnableEvents(static_cast<uint8_t>(TDsListDisabledEvent::deComponentInsert));
  gone->SetState(csAncestor, true);
  List->DoComponentInserted(gone, Host.UPath("Unit4.pas"), Utf8ToString(gone->Name()));
  designer->DeleteComponent(gone);
  Tick(1000);
  EXPECT_EQ(inherited->FieldCount(), 1);
}

TEST_F(DataSetList, WithScanAllFormsTheBuildOpensEveryFormOfTheProject) {
  // The preference is set in the session (a scan of every form never survives a restart).
  VeskConfigurationService()->GetPreferences()->SetValueByName(u"ScanAllForms", u"True");
  ASSERT_TRUE(GetVeskScanAll(VeskConfigurationService()));
  EXPECT_FALSE(Ide->FindModule(Host.UPath("Unit2.pas")));
  Attach();
  EXPECT_TRUE(Ide->FindModule(Host.UPath("Unit2.pas")));
  EXPECT_EQ(List->GetCount(), 3);
  EXPECT_FALSE(Ide->FindModule(Host.UPath("Unit3.pas"))); // not the project's
  // Each opened unit is watched once.
  std::vector<std::string> watched;
  for (int i = 0; i < List->SvcManager().Notifiers().Count(); ++i)
    if (auto* n = List->SvcManager().Notifiers().Items(i)) watched.push_back(Base(n->Name()));
  std::sort(watched.begin(), watched.end());
  EXPECT_EQ(watched, (std::vector<std::string>{"IDENotifier", "Project1.dpr", "Unit1.dfm",
                                               "Unit1.pas", "Unit2.dfm", "Unit2.pas"}));
}
