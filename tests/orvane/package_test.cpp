// Loading the package into the IDE, registering it and unloading it: the order of the units'
// steps as the debug log shows them, the about-box entry, the wizard and its Tools menu item,
// and the x87 control word while the package is loaded.
#include <gtest/gtest.h>

#include "TestHost.h"
#include "ide/IdeHost.h"
#include "ide/ImageList.h"
#include "orvane/ActiveProjectModel.h"
#include "orvane/ConfigurationService.h"
#include "orvane/DragDrop.h"
#include "orvane/FpuControl.h"
#include "orvane/PackageResources.h"
#include "orvane/VeskExpert.h"
#include "rtl/Strings.h"

using namespace lorq;
using namespace lorq::test;

namespace {

class TRecordingToolWindow : public IVeskToolWindow {
public:
  void CreateForm() override { Calls.push_back("CreateForm"); }
  void RemoveForm() override { Calls.push_back("RemoveForm"); }
  void ShowForm() override { Calls.push_back("ShowForm"); }
  std::vector<std::string> Calls;
};

class Package : public ::testing::Test {
protected:
  void SetUp() override {
    Host.Write("Orvane.cfg", "<Orvane><Preferences><DebugMode>True</DebugMode></Preferences>"
                             "</Orvane>\r\n");
    Ide = TIdeHost::Install();
    VeskToolWindow() = &Window;
    ShowOnStart() = true;
    ControlWordBefore = Get8087CW();
  }
  void TearDown() override {
    TIdeHost::Uninstall();
    Ide = {};
    packageFini();
    VeskToolWindow() = nullptr;
    Set8087CW(ControlWordBefore);
  }

  // The messages of the debug log, without their time stamps.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    if (!Host.Exists("Orvane_ErrorEvents.log")) return lines;
    const TBytes b = Host.Read("Orvane_ErrorEvents.log");
    const String text = DecodeUtf16le(b);
    size_t start = 0;
    for (size_t end; (end = text.find(u"\r\n", start)) != String::npos; start = end + 2) {
      const String line = text.substr(start, end - start);
      EXPECT_EQ(line.substr(19, 4), u" -\t\t") << StringToUtf8(line);
      lines.push_back(StringToUtf8(line.substr(23)));
    }
    EXPECT_EQ(start, text.size()) << "the log ends with a whole line";
    return lines;
  }
  TMenuItem* ToolsMenu() const { return Ide->MainMenu()->Items()->Items(2); }
  TCustomImageList* MenuImages() const {
    return dynamic_cast<TCustomImageList*>(Ide->MainMenu()->GetComponentProp("Images"));
  }

  TTestHost Host;
  TIntf<TIdeHost> Ide;
  TRecordingToolWindow Window;
  uint16_t ControlWordBefore = 0;
};

// The start-up object's and the drag target's lines, made once the configuration exists.
const std::vector<std::string> kProxyLines = {
    "VeskServicesProxy.Initialization - Try create TVeskApiProxy",
    "***** Orvane is started *****",
    "Notifier TIdeNotifier.Create",
    "VeskServicesProxy.Initialization - success",
    "VeskDragAndDropIntf.Initialization - Try Register DragTarget",
    "VeskDragAndDropIntf.Initialization - success"};
const std::vector<std::string> kRegisterLines = {
    "procedure Register - Enter",
    "procedure Register - Try add product info",
    "procedure Register - Try create TVeskExpert",
    "procedure Register - Try call RegisterPackageWizard",
    "procedure Register - Try DockFrmExpert.AddToolsMeniItem",
    "TVeskExpert.AddToolsMenuItem - Try get IDE TMain menu object",
    "TVeskExpert.AddToolsMenuItem - try find tools menu",
    "TVeskExpert.AddToolsMenuItem - try add Vesk icon in IDE image list",
    "TVeskExpert.AddToolsMenuItem - Create custom menu item",
    "TVeskExpert.AddToolsMenuItem - try insert custom menu item in IDE main menu",
};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

} // namespace

TEST_F(Package, LoadRegisterUseAndUnloadInTheirOrder) {
  std::vector<std::string> units;
  for (const TVeskPackageUnit& u : VeskPackageUnits())
    units.push_back(StringToUtf8(u.Name));
  EXPECT_EQ(units, (std::vector<std::string>{"VeskInterfaces", "VeskCfgIntf", "VeskServicesProxy",
                                             "VeskDragAndDropIntf", "VeskExpert"}));

  packageInit();
  // The control word's lines come before the configuration exists, so only the start-up
  // object's and the tool window's reach the log: the configuration is made before them.
  EXPECT_EQ(Log(), Join(kProxyLines, {"VeskExpert.Initialization - Try create TVeskToolWindow",
                                      "VeskExpert.Initialization - success"}));
  ASSERT_NE(VeskApiProxy(), nullptr);
  ASSERT_TRUE(VeskConfigurationService());
  EXPECT_TRUE(DragTargetRegistered("TVeskDragDBControl"));
  EXPECT_EQ(Window.Calls, std::vector<std::string>{"CreateForm"});
  if (HasX87ControlWord()) {
    EXPECT_EQ(Get8087CW() & ~0x40, MCW_EM);
  }

  Register();
  const std::vector<std::string> afterInit = Log();
  EXPECT_EQ(std::vector<std::string>(afterInit.begin() + 8, afterInit.end()),
            Join(kRegisterLines,
                 {"TVeskExpert.AddToolsMenuItem - success", "procedure Register - success"}));
  EXPECT_FALSE(ShowOnStart());

  const std::vector<TAboutBoxEntry> about = Ide->Packages().AboutEntries();
  ASSERT_EQ(about.size(), 1u);
  EXPECT_EQ(about[0].Maker, u"Halvor");
  EXPECT_EQ(about[0].Title, u"Halvor Orvane");
  EXPECT_EQ(about[0].Description.substr(0, about[0].Notice.size()), about[0].Notice);
  EXPECT_EQ(about[0].Image, LoadPackageBitmap(kAboutBitmap));
  EXPECT_EQ(about[0].LargeImage, about[0].Image);

  ASSERT_EQ(Ide->Packages().Wizards().size(), 1u);
  TIntf<IOTAWizard> wizard = Ide->Packages().Wizards()[0];
  EXPECT_EQ(wizard->GetIDString(), u"Halvor.Orvane");
  EXPECT_EQ(wizard->GetName(), u"Orvane");
  EXPECT_EQ(wizard->GetState(), wsEnabled);
  EXPECT_EQ(static_cast<IOTAWizard*>(DockFrmExpert()), wizard.Get());

  // The menu item heads the Tools menu with the tool's icon, added to the menu's image list
  // masked by its transparent colour.
  TMenuItem* item = ToolsMenu()->Items(0);
  EXPECT_EQ(ToolsMenu()->Name(), "ToolsMenu");
  EXPECT_EQ(item->Name(), "QxOrvane");
  EXPECT_EQ(item->Caption(), "Orvane");
  EXPECT_EQ(item->Owner(), nullptr);
  ASSERT_EQ(MenuImages()->Count(), 1);
  EXPECT_EQ(item->GetIntProp("ImageIndex", -1), 0);
  const TBitmap icon = LoadPackageBitmap(kToolIconBitmap);
  EXPECT_EQ(MenuImages()->Image(0), icon);
  int transparent = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool magenta = icon.Pixel(x, y) == 0xFF00FF;
      transparent += magenta;
      EXPECT_EQ(MenuImages()->Mask(0).Pixel(x, y), magenta ? 0xFFFFFFu : 0u) << x << "," << y;
    }
  EXPECT_GT(transparent, 0);
  EXPECT_LT(transparent, 256);

  item->Click();
  wizard->Execute();
  EXPECT_EQ(Window.Calls, (std::vector<std::string>{"CreateForm", "ShowForm", "ShowForm"}));

  // Unloading: the IDE releases the wizard, whose item leaves the Tools menu; then the units
  // run backwards, the tool window's first while the log still exists, the control word's last
  // once the configuration is gone.
  wizard = {};
  const int toolsCount = ToolsMenu()->Count();
  Ide->Packages().UnloadWizards();
  EXPECT_EQ(ToolsMenu()->Count(), toolsCount - 1);
  EXPECT_EQ(DockFrmExpert(), nullptr);
  packageFini();
  EXPECT_EQ(Window.Calls.back(), "RemoveForm");
  EXPECT_FALSE(VeskConfigurationService());
  EXPECT_EQ(Get8087CW(), ControlWordBefore);
  const std::vector<std::string> all = Log();
  EXPECT_EQ(
      std::vector<std::string>(all.begin() + static_cast<long>(afterInit.size()), all.end()),
      (std::vector<std::string>{
          "", "***** Orvane prepare to destroy *****",
          "VeskExpert.finalization: Try remove tool window...", "VeskExpert.finalization: success",
          "VeskServicesProxy.finalization: Try free VeskApiProxy object",
          "Try destroy TVeskApiProxy object", "Notifier TIdeNotifier.EraseCallBack",
          "Notifier TIdeNotifier.Destroy", "VeskServicesProxy.finalization: success"}));
  EXPECT_EQ(VeskApiProxy(), nullptr);
  EXPECT_FALSE(DragTargetRegistered("TVeskDragDBControl"));
}

TEST_F(Package, WithoutAToolsMenuTheWizardStaysAndTheIconIsAdded) {
  packageInit();
  ToolsMenu()->SetName("ToolsMenuGone");
  Register();
  const std::vector<std::string> log = Log();
  EXPECT_EQ(std::vector<std::string>(log.begin() + 8, log.end()),
            Join(kRegisterLines, {"TVeskExpert.AddToolsMenuItem - Tools menu not found!",
                                  "procedure Register - success"}));
  EXPECT_EQ(Ide->Packages().Wizards().size(), 1u);
  EXPECT_EQ(MenuImages()->Count(), 1);
  ASSERT_NE(DockFrmExpert(), nullptr);
  EXPECT_EQ(DockFrmExpert()->MenuItem()->ParentItem(), nullptr);
  // The name is looked for without regard to case.
  Ide->Packages().UnloadWizards();
  ToolsMenu()->SetName("TOOLSMENU");
  Register();
  EXPECT_EQ(ToolsMenu()->Items(0)->Name(), "QxOrvane");
}

TEST_F(Package, FailuresAreLoggedAndGoNoFurther) {
  // No tool window: its step fails and loading goes on; a refused about-box entry skips the
  // wizard and the menu item.
  VeskToolWindow() = nullptr;
  packageInit();
  Ide->Packages().RefuseProductInfo = true;
  Register();
  EXPECT_EQ(Log(), Join(kProxyLines,
                        {"VeskExpert.Initialization - Try create TVeskToolWindow",
                         "VeskExpert.Initialization - failed",
                         "Exception.Message is 'The tool window is not available'",
                         "procedure Register - Enter", "procedure Register - Try add product info",
                         "procedure Register - Failed",
                         "Exception.Message is 'The about box takes no more entries'"}));
  EXPECT_TRUE(Ide->Packages().Wizards().empty());
  EXPECT_EQ(MenuImages()->Count(), 0);
  EXPECT_EQ(ToolsMenu()->Count(), 0);
  EXPECT_TRUE(ShowOnStart());

  // A wizard whose window is gone logs the failed call and returns.
  Ide->Packages().RefuseProductInfo = false;
  Register();
  const size_t before = Log().size();
  DockFrmExpert()->Execute();
  const std::vector<std::string> log = Log();
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(before), log.end()),
            (std::vector<std::string>{"TVeskExpert.Execute - failed!",
                                      "Exception.Message is 'The tool window is not available'"}));
}
