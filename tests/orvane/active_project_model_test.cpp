// The start-up object on the host stand-in: a project's model is built when the project
// becomes active and thrown away when it is switched or closed; the tool's own package being
// installed attaches it; a hidden window gets a dormant model; a project change that leaves no
// project clears the open state with the model; failures stay inside the tool.
#include <gtest/gtest.h>

#include "ModelTestKit.h"
#include "orvane/ActiveProjectModel.h"
#include "orvane/ConfigurationService.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// A model that writes down what the start-up object asks of it.
class TFakeList : public IVeskDataSetList {
public:
  // The call list belongs to the fixture and is shared by the models it makes, so it shows the
  // order of calls across them. It must outlive the model.
  explicit TFakeList(std::vector<std::string>* calls) : Calls(calls) {}
  std::vector<std::string>* Calls;
  String ProjectName = u"Project1.dpr";
  // Makes BuildDataSetList throw, after it has recorded the call.
  bool FailBuild = false;
  void Call(std::string c) { Calls->push_back(std::move(c)); }

  TDataSetAttrPtr IntfGetItem(int) override { return {}; }
  int GetCount() override { return 0; }
  // A null sink is written as "none", so registering nothing does not pass for a real registration
  // when Calls is compared.
  void RegisterEvents(const IVeskEventsPtr& e) override { Call(e ? "RegisterEvents" : "none"); }
  void BuildDataSetList(bool clear) override {
    Call(clear ? "BuildDataSetList clear" : "BuildDataSetList");
    if (FailBuild) throw Exception(u"the form cannot be read");
  }
  void SetActiveDesignerModified() override {}
  void EnableEvents(uint8_t) override {}
  void DisableEvents(uint8_t) override {}
  void IntfRegisterProjectNotifier() override { Call("RegisterProjectNotifier"); }
  TDataSetAttrPtr IntfGetMasterDataSet(const TDataSetAttrPtr&) override { return {}; }
  void SelectFieldDefs(const TFieldDefsAttrPtr&, bool) override {}
  void IntfDestroyObject() override { Call("DestroyObject"); }
  void IntfPreferencesWasChanged() override {}
  TControlType IntfGetClassTypeByName(const String&) override { return TControlType::ctOther; }
  void IntfRegisterConfigurationService(const IVeskConfigurationServicePtr& s) override {
    Call(s ? "RegisterConfigurationService" : "RegisterConfigurationService none");
  }
  TVeskSelectionListPtr IntfCreateSelectionList() override { return {}; }
  void IntfSetSelections(const TVeskSelectionListPtr&) override {}
  String GetActiveProjectName() override { return ProjectName; }
  bool IsModuleFromProject(const String&) override { return false; }
  void GoDormant() override { Call("GoDormant"); }
  void Resurrect() override {}
  void CreateDefaultControl(const String&, const String&) override {}
  int GetConnectionCount() override { return 0; }
  TConnectionAttrPtr GetConnectionItem(int) override { return {}; }
};

class ApiProxy : public ::testing::Test {
protected:
  // The order counts: the files and the configuration are on disk before the service and the IDE
  // are made, and the counting factory is in place before the proxy, which could otherwise build a
  // real model.
  void SetUp() override {
    WriteProject(Host);
    WriteProject(Host, "Project2.dpr");
    testfiles::Spit(Host.Path("Project3.cbproj"),
                    "<Project><ItemGroup><CppCompile Include=\"Unit5.cpp\"><Form>Form5</Form>"
                    "</CppCompile></ItemGroup></Project>\r\n");
    Host.Write("Orvane.cfg", "<Orvane><Preferences><DebugMode>True</DebugMode></Preferences>"
                             "</Orvane>\r\n");
    VeskConfigurationService() = std::make_shared<TVeskConfigurationService>();
    Ide = TIdeHost::Install();
    // The factory is shared by the whole process, so TearDown puts the old one back; its
    // replacement captures this fixture and must not outlive it.
    SavedFactory = DataSetListFactory();
    DataSetListFactory() = [this] {
      auto list = std::make_shared<TFakeList>(&Calls);
      // Copied when the model is made, so a test must set the fixture's flag before it opens a
      // project.
      list->FailBuild = FailBuild;
      Lists.push_back(list);
      return list;
    };
    Proxy = std::make_unique<TVeskApiProxy>();
    Proxy->RegisterForm(&Form);
  }
  void TearDown() override {
    // The proxy goes first, while the IDE, the factory and the form it was given are still there.
    Proxy.reset();
    DataSetListFactory() = SavedFactory;
    TIdeHost::Uninstall();
    Ide = {};
    VeskConfigurationService().reset();
  }
  // Whether the model made n-th (from 0) is still held by someone.
  bool Alive(size_t n) const { return n < Lists.size() && !Lists[n].expired(); }
  // Splits the log at its line ends and drops the first 23 characters of each line, so tests
  // compare what follows them. Lines must be at least that long, as the length is an unsigned
  // subtraction. Text after the last line end is left out.
  std::vector<std::string> Log() const {
    const String text = DecodeUtf16le(Host.Read("Orvane_ErrorEvents.log"));
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find(u"\r\n", start)) != String::npos; start = end + 2)
      lines.push_back(StringToUtf8(text.substr(start + 23, end - start - 23)));
    return lines;
  }

  TTestHost Host;
  TIntf<TIdeHost> Ide;
  TDataSetListFactory SavedFactory;
  std::vector<std::string> Calls;
  // Weak pointers in order of creation: they do not keep a model alive, so an expired entry shows
  // that its holders have let go. Alive also gives false for an index not yet reached, which is
  // why tests check the calls or the count as well.
  std::vector<std::weak_ptr<TFakeList>> Lists;
  bool FailBuild = false;
  TRecordingForm Form;
  std::unique_ptr<TVeskApiProxy> Proxy;
};

// The calls of a full attach with the window shown, in order: events are registered before the
// build, the project notifier after it.
const std::vector<std::string> kAttach = {"RegisterConfigurationService", "RegisterEvents",
                                          "BuildDataSetList clear", "RegisterProjectNotifier"};

} // namespace

TEST_F(ApiProxy, AttachSwitchCloseAndReopen) {
  EXPECT_FALSE(Proxy->IsProjectOpened());
  EXPECT_EQ(Proxy->GetActiveProjectName(), u"<No active projects>");
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project1.dpr"), true));
  // Checked straight after OpenProject, with no timer or message run between, so the attach must
  // happen within the opening itself.
  EXPECT_EQ(Calls, kAttach);
  EXPECT_TRUE(Proxy->IsProjectOpened());
  EXPECT_EQ(Proxy->GetActiveProjectName(), u"Project1.dpr");
  EXPECT_EQ(Proxy->ProjectPersonality(), u"Delphi.Personality");
  EXPECT_EQ(Form.Take(),
            (std::vector<std::string>{"OnProjectOpened", "OnProjectRenamed Project1.dpr"}));
  ASSERT_TRUE(Proxy->VeskInteropServices());
  ASSERT_TRUE(Proxy->VeskInteropServices()->GetIDECtrlList());
  EXPECT_TRUE(Proxy->VeskInteropServices()->GetIDECtrlList()->IsLoaded());
  // Compares pointers: the services must hand out the one shared configuration service, not a
  // second one with the same settings.
  EXPECT_EQ(Proxy->VeskInteropServices()->GetConfigurationService(), VeskConfigurationService());

  // A second project of the group becomes active: the first model goes, a new one is built.
  Calls.clear();
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project2.dpr"), false));
  // Indexes follow creation: 0 comes from the first opening, 1 from this switch and 2 from the
  // switch back. Returning to Project1 builds a new model and does not bring back model 0.
  EXPECT_FALSE(Alive(0));
  EXPECT_TRUE(Alive(1));
  EXPECT_EQ(Calls, kAttach);
  // And back.
  Calls.clear();
  ASSERT_TRUE(Ide->ActivateProject(Host.UPath("Project1.dpr")));
  EXPECT_FALSE(Alive(1));
  EXPECT_TRUE(Alive(2));
  EXPECT_EQ(Calls, kAttach);
  // Discards what the two switches told the window, so the comparison after closing sees the
  // closing alone.
  Form.Take();

  // Closing a unit changes nothing; closing the project detaches the model, once.
  ASSERT_TRUE(Ide->OpenFile(Host.UPath("Unit1.pas")));
  ASSERT_TRUE(Ide->CloseFile(Host.UPath("Unit1.pas")));
  EXPECT_TRUE(Proxy->IsProjectOpened());
  ASSERT_TRUE(Ide->CloseFile(Host.UPath("Project1.dpr")));
  EXPECT_FALSE(Proxy->IsProjectOpened());
  EXPECT_FALSE(Alive(2));
  EXPECT_FALSE(Proxy->VeskInteropServices());
  EXPECT_EQ(Form.Take(), std::vector<std::string>{"OnProjectClosed"});
  EXPECT_EQ(Proxy->GetActiveProjectName(), u"<No active projects>");

  Calls.clear();
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project1.dpr"), true));
  EXPECT_EQ(Calls, kAttach);
  EXPECT_TRUE(Proxy->IsProjectOpened());
  // One model each for the opening, the two switches and the reopening. A higher count would mean
  // that closing the unit or the project had built one too.
  EXPECT_EQ(Lists.size(), 4u);
}

TEST_F(ApiProxy, CppBuilderProjectsAreNotScannedAtAttach) {
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project3.cbproj"), true));
  // This is kAttach without the build: the model exists and gets its events, but nothing asks it
  // to fill its list.
  EXPECT_EQ(Calls, (std::vector<std::string>{"RegisterConfigurationService", "RegisterEvents",
                                             "RegisterProjectNotifier"}));
  EXPECT_EQ(Proxy->ProjectPersonality(), u"CPlusPlusBuilder.Personality");
  EXPECT_EQ(VeskConfigurationService()->GetActivePersonality(), 0);
  EXPECT_TRUE(Proxy->IsProjectOpened());
}

TEST_F(ApiProxy, AProjectChangeThatLeavesNoProjectClosesIt) {
  // Closing a C++Builder project file is no project closing to the tool (.cbproj is not a
  // project extension it knows), so the model is still there when the IDE then reports the
  // active project changed with none left.
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project3.cbproj"), true));
  // Drops the events of the opening, so the later comparison holds only the closing.
  Form.Take();
  ASSERT_TRUE(Ide->CloseFile(Host.UPath("Project3.cbproj")));
  EXPECT_TRUE(Proxy->IsProjectOpened());
  // Sent by hand with an empty name. CloseFile alone left the model in place; it is this
  // notification, with no active project, that removes it.
  Ide->FileNotification(TOTAFileNotification::ofnActiveProjectChanged, u"");
  EXPECT_FALSE(Proxy->IsProjectOpened());
  EXPECT_FALSE(Proxy->VeskInteropServices());
  EXPECT_FALSE(Alive(0));
  EXPECT_EQ(Form.Take(), std::vector<std::string>{"OnProjectClosed"});
  // Again: nothing was open, nothing is said.
  Ide->FileNotification(TOTAFileNotification::ofnActiveProjectChanged, u"");
  EXPECT_TRUE(Form.Take().empty());
}

TEST_F(ApiProxy, AHiddenWindowGetsADormantModel) {
  // Set before the project opens, because the attach depends on whether the window is shown.
  Form.Shown = false;
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project1.dpr"), true));
  // GoDormant comes before the events and the build, so the model is already dormant when it is
  // asked to fill its list.
  EXPECT_EQ(Calls,
            (std::vector<std::string>{"RegisterConfigurationService", "GoDormant", "RegisterEvents",
                                      "BuildDataSetList clear", "RegisterProjectNotifier"}));
  // Without a window registered nothing is put to sleep.
  Proxy->UnRegisterForm();
  Calls.clear();
  // Attaches again to the project that is still open. Form.Shown is still false, so the absence of
  // GoDormant comes from no window being registered, not from a visible one.
  Proxy->AttachToProject();
  EXPECT_EQ(Calls, kAttach);
}

TEST_F(ApiProxy, TheToolsOwnPackageBeingInstalledAttaches) {
  EXPECT_EQ(TVeskApiProxy::PackageFileName(), u"Orvane260.bpl");
  // Without a project nothing happens.
  Ide->FileNotification(TOTAFileNotification::ofnPackageInstalled, Host.UPath("Orvane260.bpl"));
  EXPECT_TRUE(Calls.empty());
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project1.dpr"), true));
  Calls.clear();
  // The folder, the kind of separator and the letter case do not count, but the rest of the file
  // name does: ORVANE260.BPL behind backslashes and orvane260.bpl behind slashes both attach,
  // while Orvane250.bpl differs in one digit and does not.
  const struct {
    const char16_t* File;
    bool Attaches;
  } cases[] = {{u"C:\\Program Files\\Halvor\\ORVANE260.BPL", true},
               {u"/packages/orvane260.bpl", true},
               {u"Orvane250.bpl", false},
               {u"dclqx260.bpl", false}};
  for (const auto& c : cases) {
    // A project is already attached, so a match runs the full sequence again instead of keeping
    // the present model.
    Ide->FileNotification(TOTAFileNotification::ofnPackageInstalled, c.File);
    EXPECT_EQ(Calls, c.Attaches ? kAttach : std::vector<std::string>{}) << StringToUtf8(c.File);
    Calls.clear();
  }
  // Uninstalling leaves a line in the log but makes no call on the model, and the project stays
  // open.
  Ide->FileNotification(TOTAFileNotification::ofnPackageUninstalled, u"x\\Orvane260.bpl");
  EXPECT_TRUE(Calls.empty());
  EXPECT_EQ(Log().back(), "***** Uninstal Orvane *****");
  EXPECT_TRUE(Proxy->IsProjectOpened());
}

TEST_F(ApiProxy, OtherPersonalitiesHaveTheirModelEnded) {
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project1.dpr"), true));
  Calls.clear();
  Proxy->UnloadAssembly(); // a Delphi model stays
  EXPECT_TRUE(Calls.empty());
  // Replaces the personality that came with the project, so the same open model now gets the other
  // outcome of UnloadAssembly.
  Proxy->SetProjectPersonality(u"Delphi.NET.Personality");
  Proxy->UnloadAssembly();
  EXPECT_EQ(Calls, std::vector<std::string>{"DestroyObject"});
}

TEST_F(ApiProxy, AFailingBuildIsLoggedAndStaysInsideTheTool) {
  FailBuild = true;
  // The model throws while the IDE is still inside OpenProject; an exception that passed the proxy
  // would come out here.
  EXPECT_NO_THROW(Ide->OpenProject(Host.UPath("Project1.dpr"), true));
  EXPECT_FALSE(Proxy->IsProjectOpened());
  // The second line is the notification's text, which runs over two lines of the file.
  const String text = DecodeUtf16le(Host.Read("Orvane_ErrorEvents.log"));
  // Searched in the raw text because Log() splits at line ends and cuts the start of each line,
  // which would break up the two-line notification.
  const size_t failed = text.find(u"TVeskApiProxy.OnFileNotification - failed!\r\n");
  const size_t what = text.find(u"File Notification: FileName: " + Host.UPath("Project1.dpr") +
                                u",\r\n\t\t\t\t NotifyCode: ofnActiveProjectChanged\r\n");
  const size_t message = text.find(u"Exception.Message is 'the form cannot be read'\r\n");
  // The checks also cover missing texts. String::npos is the largest value, so a missing
  // notification fails the comparison with message, while a missing message would pass it and
  // needs the last check.
  ASSERT_NE(failed, String::npos);
  EXPECT_LT(failed, what);
  EXPECT_LT(what, message);
  EXPECT_NE(message, String::npos);
}

TEST_F(ApiProxy, AProxyThatHasGoneHearsNothing) {
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project1.dpr"), true));
  Proxy.reset();
  // The proxy held the last reference, so its model goes with it.
  EXPECT_FALSE(Alive(0));
  Calls.clear();
  // The recording factory is still installed, so a proxy that went on listening would build a
  // model here and fill Calls.
  ASSERT_TRUE(Ide->OpenProject(Host.UPath("Project2.dpr"), false));
  ASSERT_TRUE(Ide->CloseAll());
  EXPECT_TRUE(Calls.empty());
  const std::vector<std::string> log = Log();
  // The line may stand anywhere in the log, as entries could follow it before the test reads the
  // file.
  EXPECT_NE(std::find(log.begin(), log.end(), "Try destroy TVeskApiProxy object"), log.end());
}
