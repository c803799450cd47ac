// The tool window on the host stand-in with the real start-up object and model: the tree drawn
// for each grouping, the grouping kept in the preferences, the refresh and show messages, the
// exports, and the tree after each model event.
#include <gtest/gtest.h>

#include <iostream>

#include "ModelTestKit.h"
#include "TreeRowsStandIn.h"
#include "orvane/ApiProxy.h"
#include "orvane/ConfigurationService.h"
#include "orvane/DataSetList.h"
#include "orvane/ToolWindow.h"
#include "orvane/VeskExpert.h"

using namespace lorq;
using namespace lorq::test;

namespace {

class ToolWindow : public ::testing::Test {
protected:
  void SetUp() override {
    WriteProject(Host);
    VeskConfigurationService() = std::make_shared<TVeskConfigurationService>();
    Ide = TIdeHost::Install();
    Proxy = std::make_unique<TVeskApiProxy>();
    auto rows = std::make_unique<TRowsStandIn>();
    Rows = rows.get();
    Window = std::make_unique<TVeskToolWindow>(Proxy.get(), std::move(rows));
    TVeskToolWindow::Instance() = Window.get();
    Window->Show();
  }
  void TearDown() override {
    Window.reset();
    Proxy.reset();
    TIdeHost::Uninstall();
    Ide = {};
    VeskConfigurationService().reset();
    ShowOnStart() = false;
  }
  void OpenProject() {
    ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit1.pas")));
    ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit2.pas")));
    ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project1.dpr"), true));
    ASSERT_TRUE(Proxy->IsProjectOpened());
  }
  IVeskDataSetListPtr Model() const { return Proxy->VeskInteropServices()->GetDataSetList(); }
  TIntf<IDesigner> DesignerOf(const char* unit) {
    return TSvcManager::GetEditorInterface<IOTAFormEditor>(Ide->FindModule(Host.UPath(unit)))
        ->Designer();
  }
  void Group(TGroupMode mode) {
    const char* names[] = {"acGroupByNone", "acGroupByForm", "acGroupByConnection"};
    ASSERT_TRUE(Window->Action(names[static_cast<int>(mode)])->Execute());
  }
  static void Tick() {
    TManualClock::Instance().Advance(1000);
    TManualClock::Instance().ProcessMessages();
  }
  std::string Tree() const { return Rows->Snapshot(); }
  std::string Selected() const {
    TTreeRowRef s = Rows->Selected();
    return s ? StringToUtf8(Rows->Text(s)) : std::string("<none>");
  }

  TTestHost Host;
  TIntf<TIdeHost> Ide;
  std::unique_ptr<TVeskApiProxy> Proxy;
  TRowsStandIn* Rows = nullptr;
  std::unique_ptr<TVeskToolWindow> Window;
};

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

} // namespace

TEST_F(ToolWindow, EachGroupingDrawsItsTreeAndKeepsTheChoice) {
  EXPECT_EQ(Tree(), "<No active projects> [root]\n");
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
    auto rows = std::make_unique<TRowsStandIn>();
    Rows = rows.get();
    Window = std::make_unique<TVeskToolWindow>(Proxy.get(), std::move(rows));
    Window->FormCreate();
    EXPECT_EQ(Window->GroupMode(), mode) << StringToUtf8(value);
    // Only a kept grouping draws; otherwise the tree waits for the next refresh.
    EXPECT_EQ(Tree(),
              mode == TGroupMode::gmSession ? kByConnection : "<No active projects> [root]\n");
  }
}
