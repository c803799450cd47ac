// The whole road on the host stand-in: the start-up object attaches the real model to each
// project the IDE makes active, the model's events reach the tool window through the event
// fan-out, and the window hears of units opened, renamed and closed, of designer bursts once
// the timers have run, and of the project going away.
#include <gtest/gtest.h>

#include "ModelTestKit.h"
#include "orvane/ActiveProjectModel.h"
#include "orvane/ConfigurationService.h"
#include "orvane/ProjectModel.h"

using namespace lorq;
using namespace lorq::test;

namespace {

class ModelLifecycle : public ::testing::Test {
protected:
  void SetUp() override {
    WriteProject(Host);
    WriteProject(Host, "Project2.dpr");
    VeskConfigurationService() = std::make_shared<TVeskConfigurationService>();
    Ide = TIdeHost::Install();
    Proxy = std::make_unique<TVeskApiProxy>();
    Proxy->RegisterForm(&Form);
  }
  void TearDown() override {
    Proxy.reset();
    TIdeHost::Uninstall();
    Ide = {};
    VeskConfigurationService().reset();
  }
  IVeskDataSetListPtr Model() const {
    return Proxy->VeskInteropServices() ? Proxy->VeskInteropServices()->GetDataSetList() : nullptr;
  }
  std::vector<std::string> DataSets() const {
    std::vector<std::string> names;
    for (int i = 0; i < Model()->GetCount(); ++i)
      names.push_back(Name(Model()->IntfGetItem(i)));
    return names;
  }
  TIntf<IDesigner> DesignerOf(const char* unit) {
    return TSvcManager::GetEditorInterface<IOTAFormEditor>(Ide->FindModule(Host.UPath(unit)))
        ->Designer();
  }

  TTestHost Host;
  TIntf<TIdeHost> Ide;
  TRecordingForm Form;
  std::unique_ptr<TVeskApiProxy> Proxy;
};

} // namespace

TEST_F(ModelLifecycle, AttachSwitchCloseAndReopen) {
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project1.dpr"), true));
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit1.pas")));
  ASSERT_TRUE(Proxy->IsProjectOpened());
  EXPECT_EQ(DataSets(), (std::vector<std::string>{"Form1.MSQuery1", "Form1.MSQuery2"}));
  EXPECT_EQ(Proxy->GetActiveProjectName(), u"Project1.dpr");
  EXPECT_EQ(Form.Take(), (std::vector<std::string>{"OnProjectOpened", "OnProjectOpened",
                                                   "OnProjectRenamed Project1.dpr",
                                                   "RefreshDataSetList Unit1.pas 0"}));
  // The control list was loaded for the project.
  EXPECT_TRUE(Proxy->VeskInteropServices()->GetIDECtrlList()->IsLoaded());

  // Another project of the group becomes active: a new model of its own, with the forms that
  // are open and belong to it (Unit1 is listed by both projects).
  std::weak_ptr<IVeskDataSetList> first = Model();
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project2.dpr"), false));
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(DataSets(), (std::vector<std::string>{"Form1.MSQuery1", "Form1.MSQuery2"}));
  EXPECT_EQ(Proxy->GetActiveProjectName(), u"Project2.dpr");
  Form.Take();

  // Units of the project opened, renamed and closed.
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit2.pas")));
  EXPECT_EQ(Model()->GetCount(), 3);
  Ide->FindModule(Host.UPath("Unit2.pas"))->Rename(Host.UPath("Tables.pas"));
  EXPECT_EQ(Base(Model()->IntfGetItem(2)->ComponentUnitName()), "Tables.pas");
  ASSERT_TRUE(Ide->CloseFile(Host.UPath("Tables.pas")));
  EXPECT_EQ(Model()->GetCount(), 2);
  EXPECT_EQ(Form.Take(),
            (std::vector<std::string>{"RefreshDataSetList Unit2.pas 0",
                                      "RefreshDataSetList Tables.pas 1", "OnSelectionChanged"}));

  // The project closes: the model goes and the window hears it once.
  std::weak_ptr<IVeskDataSetList> second = Model();
  ASSERT_TRUE(Ide->CloseFile(Host.UPath("Project2.dpr")));
  EXPECT_FALSE(Proxy->IsProjectOpened());
  EXPECT_TRUE(second.expired());
  // Once: the model's own watch on the project file was silenced as the model went.
  EXPECT_EQ(Form.Take(), std::vector<std::string>{"OnProjectClosed"});
  EXPECT_EQ(Proxy->GetActiveProjectName(), u"<No active projects>");

  // Project1 is still open in the group; opening Project2 again attaches anew.
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project2.dpr"), false));
  ASSERT_TRUE(Proxy->IsProjectOpened());
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit2.pas")));
  EXPECT_EQ(DataSets(),
            (std::vector<std::string>{"Form1.MSQuery1", "Form1.MSQuery2", "DataModule2.MSTable1"}));
}

TEST_F(ModelLifecycle, DesignerBurstsReachTheWindowOnceTheTimersRun) {
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit1.pas")));
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project1.dpr"), true));
  ASSERT_EQ(Model()->GetCount(), 2);
  TIntf<IDesigner> designer = DesignerOf("Unit1.pas");
  Form.Take();
  for (const char* f :
       {"MSQuery1ID", "MSQuery1Name", "MSQuery1Price", "MSQuery1Qty", "MSQuery1Note"})
    designer->DeleteComponent(designer->GetComponent(f));
  EXPECT_TRUE(Form.Take().empty());
  TManualClock::Instance().Advance(50);
  EXPECT_EQ(Form.Take(),
            (std::vector<std::string>{"BeginUpdate", "RefreshFields '' 4", "BeginDelete",
                                      "RefreshFieldDefs", "EndDelete", "EndUpdate"}));
  TManualClock::Instance().Advance(1000);
  EXPECT_TRUE(Form.Take().empty());
  // The window switched child refreshes off: the burst is handled, the window not told.
  Proxy->Events()->DisableEvents(static_cast<uint8_t>(TDisableEvent::deOnRefreshChildObject));
  designer->CreateComponent(FindClass("TIntegerField"), designer->GetComponent("MSQuery2"), 0, 0, 0,
                            0);
  TManualClock::Instance().Advance(50);
  EXPECT_EQ(Form.Take(), (std::vector<std::string>{"BeginUpdate", "EndUpdate sorted"}));
  EXPECT_EQ(Model()->IntfGetItem(1)->FieldCount(), 1);
  // A form activated asks for the window to be shown, by a posted message.
  TSvcManager::GetEditorInterface<IOTAFormEditor>(Ide->FindModule(Host.UPath("Unit1.pas")))->Show();
  EXPECT_TRUE(Form.Take().empty());
  TManualClock::Instance().ProcessMessages();
  EXPECT_EQ(Form.Take(), std::vector<std::string>{"message 2027"});
}
