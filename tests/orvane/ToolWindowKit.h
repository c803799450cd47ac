#pragma once
// The tool window on the host stand-in with the real start-up object and model, on its own tree
// view: the project opened in the IDE, the grouping chosen by its actions, the model's timers
// run, and the tree as text.
#include <gtest/gtest.h>

#include "ModelTestKit.h"
#include "orvane/ActiveProjectModel.h"
#include "orvane/ConfigurationService.h"
#include "orvane/SvcManager.h"
#include "orvane/ToolWindow.h"
#include "orvane/VeskExpert.h"

namespace lorq::test {

class ToolWindow : public ::testing::Test {
protected:
  void SetUp() override {
    WriteFiles();
    VeskConfigurationService() = std::make_shared<TVeskConfigurationService>();
    Ide = TIdeHost::Install();
    Proxy = std::make_unique<TVeskApiProxy>();
    MakeWindow();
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
  // The project on disk; the model tests' one unless a suite has its own.
  virtual void WriteFiles() { WriteProject(Host); }
  void MakeWindow() {
    Window = std::make_unique<TVeskToolWindow>(Proxy.get());
    Rows = &Window->Tree();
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
  // One line per row, two spaces a level: the text, "[type]" for a row with node data, " *" for
  // a selected one.
  std::string Tree() const {
    static const char* kTypes[] = {"ds", "field", "def", "blank", "root", "form", "conn"};
    std::string out;
    for (TTreeRowRef r : Rows->Rows()) {
      for (TTreeRowRef p = Rows->Parent(r); p; p = Rows->Parent(p))
        out += "  ";
      out += StringToUtf8(Rows->Text(r));
      if (TNodeData* d = Rows->Data(r))
        out += std::string(" [") + kTypes[static_cast<int>(d->NodeType())] + "]";
      if (Rows->IsSelected(r)) out += " *";
      out += "\n";
    }
    return out;
  }
  std::string Selected() const {
    TTreeRowRef s = Rows->Selected();
    return s ? StringToUtf8(Rows->Text(s)) : std::string("<none>");
  }

  TTestHost Host;
  TIntf<TIdeHost> Ide;
  std::unique_ptr<TVeskApiProxy> Proxy;
  IVeskTreeRows* Rows = nullptr;
  std::unique_ptr<TVeskToolWindow> Window;
};

} // namespace lorq::test
