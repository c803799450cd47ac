// The services manager on the host stand-in: which files get notifiers (once each), what a unit's
// closing removes from the model, renames of the project and of units, the project's
// destruction, the dormant model, and a manager that has gone hearing nothing more.
#include <gtest/gtest.h>

#include "ModelTestKit.h"
#include "orvane/SvcManager.h"

using namespace lorq;
using namespace lorq::test;

namespace {

class TFakeModel : public IVeskSvcManagerOwner {
public:
  bool Dormant = false;
  std::vector<std::string> Calls;
  bool IsDormant() const override { return Dormant; }
  void PrepareDelete(const String& fileName) override {
    Calls.push_back("PrepareDelete " + Base(fileName));
  }
  void DeleteItems() override { Calls.push_back("DeleteItems"); }
};

class SvcManager : public ::testing::Test {
protected:
  void SetUp() override {
    // The project files have to be on disk before the IDE is asked to open one.
    WriteProject(Host);
    Ide = TIdeHost::Install();
    ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project1.dpr"), true));
  }
  void TearDown() override {
    // The manager goes first, so its destructor runs while the IDE it watches is still installed.
    Manager.reset();
    TIdeHost::Uninstall();
    Ide = {};
  }
  void Create() {
    Manager = std::make_unique<TSvcManager>(Events, &Model);
    // The last parameter is left untouched, so the recorder does not influence the IDE's
    // operation.
    Manager->OnFileNotification = [this](void*, TOTAFileNotification code, const String& f, bool&) {
      Forwarded.push_back(std::string(FileNotificationName(code)) + " " + Base(f));
    };
  }
  // The names (without folder) of the manager's notifiers, empty slots left out.
  std::vector<std::string> NotifierNames() const {
    std::vector<std::string> names;
    // A slot stays in the count after its notifier has left it, so the index range includes null
    // entries. The names come out in slot order, which the tests compare exactly.
    for (int i = 0; i < Manager->Notifiers().Count(); ++i)
      if (auto* n = Manager->Notifiers().Items(i)) names.push_back(Base(n->Name()));
    return names;
  }

  TTestHost Host;
  TIntf<TIdeHost> Ide;
  std::shared_ptr<TRecordingEvents> Events = std::make_shared<TRecordingEvents>();
  TFakeModel Model;
  // Declared after the model and the events it is given, so those outlive it even without the
  // reset in TearDown.
  std::unique_ptr<TSvcManager> Manager;
  std::vector<std::string> Forwarded;
};

} // namespace

TEST_F(SvcManager, UniqueValuesStartAtOne) {
  Create();
  EXPECT_EQ(Manager->GetUniqueValue(), 1);
  EXPECT_EQ(Manager->GetUniqueValue(), 2);
  EXPECT_EQ(Manager->GetUniqueValue(), 3);
}

TEST_F(SvcManager, AProjectUnitGetsOneFormAndOneModuleNotifier) {
  Create();
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit1.pas")));
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit3.pas"))); // not part of the project
  // Unit1 adds its form and its module to the IDE's own notifier, three in all; Unit3 would have
  // made it five.
  EXPECT_EQ(NotifierNames(), (std::vector<std::string>{"IDENotifier", "Unit1.dfm", "Unit1.pas"}));
  // The IDE reports the unit opened again: nothing new.
  Ide->FileNotification(TOTAFileNotification::ofnFileOpened, Host.UPath("Unit1.pas"));
  // The form's name leads to the same unit, so a repeated report under either name must not add a
  // second pair.
  Ide->FileNotification(TOTAFileNotification::ofnFileOpened, Host.UPath("Unit1.dfm"));
  EXPECT_EQ(NotifierNames().size(), 3u);
  // Every notification went on to the model, whatever its file.
  EXPECT_EQ(Forwarded,
            (std::vector<std::string>{"ofnFileOpening Unit1.pas", "ofnFileOpened Unit1.pas",
                                      "ofnFileOpened Unit1.dfm", "ofnFileOpening Unit3.pas",
                                      "ofnFileOpened Unit3.pas", "ofnFileOpened Unit3.dfm",
                                      "ofnFileOpened Unit1.pas", "ofnFileOpened Unit1.dfm"}));
}

TEST_F(SvcManager, AFormFileLeadsToItsUnitsModule) {
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit2.pas")));
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit3.pas")));
  Create(); // after the units opened: only the form file's notification reaches it
  // The form file's unit is open but outside the project, so it gets no notifier; Unit2 below
  // differs only in belonging to the project.
  Ide->FileNotification(TOTAFileNotification::ofnFileOpened, Host.UPath("Unit3.dfm"));
  EXPECT_EQ(NotifierNames(), std::vector<std::string>{"IDENotifier"});
  Ide->FileNotification(TOTAFileNotification::ofnFileOpened, Host.UPath("Unit2.dfm"));
  EXPECT_EQ(NotifierNames(), (std::vector<std::string>{"IDENotifier", "Unit2.dfm", "Unit2.pas"}));
}

TEST_F(SvcManager, ACppBuilderFormFileLeadsToItsCppUnit) {
  // A second project whose unit is a .cpp file. Since the unit is opened before the manager is
  // created, the .dfm notification alone has to lead to it, and a lookup that tried only .pas
  // would find nothing.
  testfiles::Spit(Host.Path("Project2.cbproj"),
                  "<Project><ItemGroup><CppCompile Include=\"Unit5.cpp\"><Form>Form5</Form>"
                  "</CppCompile></ItemGroup></Project>\r\n");
  testfiles::Spit(Host.Path("Unit5.cpp"), "#include \"Unit5.h\"\r\n");
  testfiles::Spit(Host.Path("Unit5.dfm"), "object Form5: TForm5\r\nend\r\n");
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project2.cbproj"), true));
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit5.cpp")));
  Create();
  Ide->FileNotification(TOTAFileNotification::ofnFileOpened, Host.UPath("Unit5.dfm"));
  EXPECT_EQ(NotifierNames(), (std::vector<std::string>{"IDENotifier", "Unit5.dfm", "Unit5.cpp"}));
}

TEST_F(SvcManager, ClosingAUnitRemovesItsDataSetsFromTheModel) {
  Create();
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit1.pas")));
  Events->Take();
  // A form file's closing goes to the model unchanged; the unit's empties it.
  Ide->FileNotification(TOTAFileNotification::ofnFileClosing, Host.UPath("Unit1.dfm"));
  EXPECT_TRUE(Model.Calls.empty());
  ASSERT_TRUE(Ide->CloseFile(Host.UPath("Unit1.pas")));
  // The model is told which unit is going before it is asked to delete, so the order of the two
  // calls matters.
  EXPECT_EQ(Model.Calls, (std::vector<std::string>{"PrepareDelete Unit1.pas", "DeleteItems"}));
  EXPECT_EQ(Events->Take(), std::vector<std::string>{"RefreshDatasetList Unit1.pas 1"});
  EXPECT_EQ(Forwarded.back(), "ofnFileClosing Unit1.pas");
  // The IDE destroyed the unit: its notifiers left their slots.
  EXPECT_EQ(NotifierNames(), std::vector<std::string>{"IDENotifier"});
}

TEST_F(SvcManager, DormantOrDisabledOnlyLogs) {
  Create();
  Model.Dormant = true;
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit1.pas")));
  // Dormancy is lifted before notifications are disabled, so each half of the test has just one
  // reason for the silence.
  Model.Dormant = false;
  Manager->DisableFileNotifications();
  ASSERT_TRUE(Ide->CloseFile(Host.UPath("Unit1.pas")));
  EXPECT_TRUE(Forwarded.empty());
  EXPECT_TRUE(Model.Calls.empty());
  EXPECT_EQ(NotifierNames(), std::vector<std::string>{"IDENotifier"});
  Manager->EnableFileNotifications();
  // The unit was closed above, so this is a real opening, and the manager picks it up as if
  // nothing had been suppressed.
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit1.pas")));
  EXPECT_EQ(NotifierNames().size(), 3u);
}

TEST_F(SvcManager, RenamesOfTheProjectAndOfUnits) {
  Create();
  std::vector<std::string> renamed;
  Manager->OnModuleRenamed = [&](void*, const String& o, const String& n) {
    renamed.push_back(Base(o) + " " + Base(n));
  };
  Manager->RegisterProjectNotifier();
  EXPECT_EQ(Manager->ProjectName(), u"Project1.dpr");
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit1.pas")));
  Events->Take();
  // A project's rename is reported through the events object and leaves OnModuleRenamed silent;
  // the unit's rename below does exactly the reverse.
  Ide->GetActiveProject()->Rename(Host.UPath("Orders.dpr"));
  EXPECT_EQ(Manager->ProjectName(), u"Orders.dpr");
  EXPECT_EQ(Events->Take(), std::vector<std::string>{"ProjectRenamed Orders.dpr"});
  EXPECT_TRUE(renamed.empty());
  Ide->FindModule(Host.UPath("Unit1.pas"))->Rename(Host.UPath("Main.pas"));
  EXPECT_EQ(renamed, std::vector<std::string>{"Unit1.pas Main.pas"});
  EXPECT_TRUE(Events->Take().empty());
}

TEST_F(SvcManager, TheProjectsDestructionIsReportedOnce) {
  Create();
  int destroyed = 0;
  Manager->OnProjectDestroyed = [&](void*) { ++destroyed; };
  Manager->RegisterProjectNotifier();
  // If the second call added another notifier, the counter below would reach 2.
  Manager->RegisterProjectNotifier(); // the project file is watched once
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit1.pas")));
  Events->Take();
  ASSERT_TRUE(Ide->CloseFile(Host.UPath("Project1.dpr")));
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(Manager->ProjectDestroyed());
  EXPECT_EQ(Manager->ProjectName(), u"");
  // The unit closed with its project: the model let go of its data sets first.
  EXPECT_EQ(Model.Calls, (std::vector<std::string>{"PrepareDelete Unit1.pas", "DeleteItems"}));
  // The unit's data sets are refreshed first, then the project's name is reported as empty,
  // matching ProjectName after the destruction.
  EXPECT_EQ(Events->Take(),
            (std::vector<std::string>{"RefreshDatasetList Unit1.pas 1", "ProjectRenamed "}));
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project1.dpr"), true));
  // Registering on the reopened project clears the destroyed flag.
  Manager->RegisterProjectNotifier();
  EXPECT_FALSE(Manager->ProjectDestroyed());
}

TEST_F(SvcManager, FormActivationAndSelectionReachTheModel) {
  Create();
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit2.pas")));
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit1.pas")));
  auto unit2 = Ide->FindModule(Host.UPath("Unit2.pas"));
  // The editor can be reached from a module without a manager, or by file name through one, as on
  // the next line.
  auto editor2 = TSvcManager::GetEditorInterface<IOTAFormEditor>(unit2);
  auto editor1 = Manager->GetEditorByFileName<IOTAFormEditor>(Host.UPath("Unit1.pas"));
  Events->Take();
  editor1->Show();
  // Showing Unit1's form and then Unit2's makes the second active and the first the old one; both
  // assertions below depend on this order.
  editor2->Show();
  EXPECT_EQ(Manager->GetActiveFormEditor(), editor2);
  EXPECT_EQ(Manager->GetOldActiveFormEditor(), editor1);
  EXPECT_EQ(Events->Take(), (std::vector<std::string>{"ShowMainForm", "ShowMainForm"}));
  EXPECT_EQ(Manager->GetActiveDesigner(), editor2->Designer());
  EXPECT_TRUE(Manager->FindComponent(u"MSTable1"));
  // Without an editor argument the search covers the active form, here Unit2's. MSQuery1 is on
  // Unit1's form, so it is found only when that editor is passed.
  EXPECT_FALSE(Manager->FindComponent(u"MSQuery1"));
  EXPECT_TRUE(Manager->FindComponent(u"MSQuery1", editor1));

  // Starts at -1 so that a callback that never ran can be told from an empty selection, which
  // would give 0.
  int selected = -1;
  Manager->OnSelectionChanged = [&](void*, const TIntf<IDesignerSelections>& s) {
    selected = s->Count();
  };
  TIntf<IDesigner> designer = editor2->Designer();
  designer->SelectComponent(designer->GetComponent("MSTable1"));
  EXPECT_EQ(selected, 1);
  Manager->ClearActiveFormEditor();
  EXPECT_FALSE(Manager->GetActiveFormEditor());
  Manager->SearchValidFormEditor(); // the IDE's current module is Unit1: Unit2's editor
  EXPECT_EQ(Manager->GetActiveFormEditor(), editor2);
}

TEST_F(SvcManager, ModuleEntriesOfTheProject) {
  Create();
  // File names match whatever their letter case, unlike the form name looked up below.
  EXPECT_TRUE(Manager->IsModuleFromProject(Host.UPath("UNIT1.PAS")));
  EXPECT_FALSE(Manager->IsModuleFromProject(Host.UPath("Unit3.pas")));
  EXPECT_TRUE(Manager->FindModuleInfo(u"DataModule2", u""));
  EXPECT_FALSE(Manager->FindModuleInfo(u"datamodule2", u"")); // letter case counts here
  // Opening through the project's entry also attaches the notifiers, just as opening the file in
  // the IDE does.
  TIntf<IOTAModule> module = Manager->OpenModule(Manager->GetModuleInfo(Host.UPath("Unit2.pas")));
  ASSERT_TRUE(module);
  EXPECT_EQ(NotifierNames(), (std::vector<std::string>{"IDENotifier", "Unit2.dfm", "Unit2.pas"}));
  // A file that does not exist gives an empty result rather than an exception, while Unit3 opens
  // although it is not in the project.
  EXPECT_FALSE(Manager->OpenModule(Host.UPath("Missing.pas")));
  EXPECT_TRUE(Manager->OpenModule(Host.UPath("Unit3.pas")));
}

TEST_F(SvcManager, AManagerThatHasGoneHearsNothing) {
  Create();
  Manager->RegisterProjectNotifier();
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit1.pas")));
  // Fetched while the manager still exists, because the lookup goes through it; the reference
  // keeps the editor usable afterwards.
  auto editor = Manager->GetEditorByFileName<IOTAFormEditor>(Host.UPath("Unit1.pas"));
  Manager.reset();
  // The recorders belong to the fixture and outlive the manager. Emptied here, they would show any
  // notifier that was still attached.
  Forwarded.clear();
  Events->Take();
  // Every IDE object the manager watched reports again: nothing reaches the model.
  editor->Show();
  TIntf<IDesigner> designer = editor->Designer();
  designer->SelectComponent(designer->GetComponent("MSQuery1"));
  Ide->FindModule(Host.UPath("Unit1.pas"))->Rename(Host.UPath("Main.pas"));
  // Closing the project closes its unit too, so this last step covers the file, module and project
  // notifications together.
  ASSERT_TRUE(Ide->CloseFile(Host.UPath("Project1.dpr")));
  EXPECT_TRUE(Forwarded.empty());
  EXPECT_TRUE(Model.Calls.empty());
  EXPECT_TRUE(Events->Take().empty());
}
