// The model's notifiers on the host stand-in: what the IDE reports reaches their events, the IDE's
// own destruction of a module or form empties their slots, clearing the list unregisters them,
// and a notifier the IDE calls after its list is gone does nothing.
#include <gtest/gtest.h>

#include "TestHost.h"
#include "ide/IdeHost.h"
#include "ide/TestFiles.h"
#include "orvane/ConfigurationService.h"
#include "orvane/Notifiers.h"
#include "rtl/Strings.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// The tests look up the child MSQuery1 by name, both through the form editor and through the
// designer, so renaming it here breaks them.
const char* const kForm = "object Form1: TForm1\r\n"
                          "  object MSQuery1: TMSQuery\r\n"
                          "  end\r\n"
                          "end\r\n";

class Notifiers : public ::testing::Test {
protected:
  // Both files must be on disk before OpenUnit is called, because opening Unit1.pas brings in
  // Unit1.dfm as well.
  void SetUp() override {
    testfiles::Spit(Host.Path("Unit1.pas"), kFormUnit);
    testfiles::Spit(Host.Path("Unit1.dfm"), kForm);
    Ide = TIdeHost::Install();
  }
  // The host is uninstalled while the fixture still holds a reference to it; only then is that
  // reference dropped.
  void TearDown() override {
    TIdeHost::Uninstall();
    Ide = {};
  }
  // A failed open is recorded by EXPECT_TRUE but does not stop the test. The module is then looked
  // up by the same full path, so the caller gets the object the IDE itself knows.
  TIntf<IOTAModule> OpenUnit() {
    EXPECT_TRUE(Ide->OpenFile(Host.UPath("Unit1.pas")));
    return Supports<IOTAModuleServices>(BorlandIDEServices())->FindModule(Host.UPath("Unit1.pas"));
  }
  // Index 1 is the form's editor: a notifier made on it reports the name Unit1.dfm.
  static TIntf<IOTAFormEditor> FormEditorOf(const TIntf<IOTAModule>& m) {
    return Supports<IOTAFormEditor>(m->GetModuleFileEditor(1));
  }

  TTestHost Host;
  TIntf<TIdeHost> Ide;
  std::vector<std::string> Events;
};

} // namespace

TEST_F(Notifiers, FileNotificationsUntilTheListIsCleared) {
  TNotifierList list;
  auto services = Supports<IOTAServices>(BorlandIDEServices());
  // The test keeps its own reference in n, so the notifier can still be questioned after the list
  // has let go of it.
  TIntf<TIdeNotifier> n(new TIdeNotifier(services, &list));
  EXPECT_EQ(n->Name(), u"IDENotifier");
  EXPECT_EQ(list.IndexOfName(u"IDENotifier"), 0);
  EXPECT_EQ(list.IndexOfName(u"idenotifier"), -1); // letter case counts
  // The handler keeps the part of the path after the last slash. If there is no slash, npos + 1
  // wraps to 0 and the whole name is kept.
  n->OnFileNotification = [&](TIdeNotifier* sender, TOTAFileNotification code, const String& file,
                              bool&) {
    EXPECT_EQ(sender, n.Get());
    Events.push_back(std::string(FileNotificationName(code)) + " " +
                     StringToUtf8(file.substr(file.rfind(u'/') + 1)));
  };
  OpenUnit();
  // One open gives three notifications: the unit is announced before and after loading, the form
  // only after.
  EXPECT_EQ(Events, (std::vector<std::string>{"ofnFileOpening Unit1.pas", "ofnFileOpened Unit1.pas",
                                              "ofnFileOpened Unit1.dfm"}));
  list.Clear();
  EXPECT_FALSE(n->Registered());
  EXPECT_EQ(list.Count(), 0);
  // Even with an event set again, the IDE no longer calls it.
  int calls = 0;
  n->OnFileNotification = [&](TIdeNotifier*, TOTAFileNotification, const String&, bool&) {
    ++calls;
  };
  Ide->CloseAll();
  EXPECT_EQ(calls, 0);
}

TEST_F(Notifiers, ModuleAndFormEventsAndTheIdesDestruction) {
  TIntf<IOTAModule> module = OpenUnit();
  TIntf<IOTAFormEditor> editor = FormEditorOf(module);
  TNotifierList list;
  // Both notifiers are held by plain pointers and never deleted here. Once the module is closed
  // the test checks the list alone and no longer touches mn or fn.
  auto* mn = new TModuleNotifier(module, &list);
  auto* fn = new TFormNotifier(editor, &list);
  EXPECT_EQ(mn->Name(), Host.UPath("Unit1.pas"));
  EXPECT_EQ(fn->Name(), Host.UPath("Unit1.dfm"));
  mn->OnModuleRenamed = [&](TModuleNotifier*, const String& oldName, const String& newName) {
    Events.push_back("renamed " + StringToUtf8(oldName.substr(oldName.rfind(u'/') + 1)) + " " +
                     StringToUtf8(newName.substr(newName.rfind(u'/') + 1)));
  };
  mn->OnDestroyed = [&](TModuleNotifier*) { Events.push_back("module destroyed"); };
  fn->OnFormActivated = [&](TFormNotifier*) { Events.push_back("activated"); };
  fn->OnModified = [&](TFormNotifier*) { Events.push_back("modified"); };
  fn->OnDestroyed = [&](TFormNotifier* f) {
    Events.push_back("form destroyed");
    EXPECT_TRUE(f->Registered()); // told before it lets go of the form editor
  };
  fn->OnComponentRenamed = [&](TFormNotifier*, TComponent* c, const String& o, const String& nw) {
    Events.push_back("component " + c->Name() + " " + StringToUtf8(o) + " " + StringToUtf8(nw));
  };

  editor->Show();
  editor->MarkModified();
  TComponent* query = editor->FindComponent(u"MSQuery1")->ComponentHandle();
  // The rename is sent straight to the notifier's IDE-side interface, so the component itself is
  // not renamed. That is why the event shows MSQuery1 twice: first c->Name(), then the old name
  // passed in.
  static_cast<IOTAFormNotifier*>(fn)->ComponentRenamed(query, u"MSQuery1", u"Orders");
  module->Rename(Host.UPath("Orders.pas"));
  // The notifier's name follows the module, so a lookup in the list must use the new path from
  // here on.
  EXPECT_EQ(mn->Name(), Host.UPath("Orders.pas"));
  EXPECT_EQ(list.IndexOfName(Host.UPath("Orders.pas")), 0);

  // The IDE closes the module: both notifiers report it and leave the list.
  ASSERT_TRUE(Ide->CloseFile(Host.UPath("Orders.pas")));
  EXPECT_EQ(Events, (std::vector<std::string>{
                        "activated", "modified", "component MSQuery1 MSQuery1 Orders",
                        "renamed Unit1.pas Orders.pas", "form destroyed", "module destroyed"}));
  // The count stays at 2 because the slots are emptied, not removed. Indexes therefore remain
  // valid, but code that walks the list must expect null items.
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0), nullptr);
  EXPECT_EQ(list.Items(1), nullptr);
  EXPECT_EQ(list.IndexOfName(Host.UPath("Orders.pas")), -1);
}

TEST_F(Notifiers, ANotifierCalledAfterItsListIsGoneDoesNothing) {
  // Debug mode is written before the configuration service is made, since the end of the test
  // reads the notifier's steps from the debug log.
  Host.Write("Orvane.cfg", "<Orvane><Preferences><DebugMode>True</DebugMode></Preferences>"
                           "</Orvane>\r\n");
  VeskConfigurationService() = std::make_shared<TVeskConfigurationService>();
  TIntf<IOTAModule> module = OpenUnit();
  TIntf<IOTAFormEditor> editor = FormEditorOf(module);
  // Declared outside the block so that this reference outlives both the list and the model.
  TIntf<TFormNotifier> stale;
  {
    // Declared before the list and therefore destroyed after it. The event below captures only the
    // raw pointer, which dangles once the block ends, so the list has to be cleared while the
    // model still exists.
    auto model = std::make_unique<std::vector<std::string>>();
    TNotifierList list;
    stale = TIntf<TFormNotifier>(new TFormNotifier(editor, &list));
    stale->OnFormActivated = [m = model.get()](TFormNotifier*) { m->push_back("activated"); };
    editor->Show();
    EXPECT_EQ(*model, std::vector<std::string>{"activated"});
    list.Clear(); // the model goes after this
  }
  EXPECT_FALSE(stale->Registered());
  // An event that survived the clearing would write into the freed vector here.
  static_cast<IOTAFormNotifier*>(stale.Get())->FormActivated(); // no model any more: nothing
  static_cast<IOTAFormNotifier*>(stale.Get())->Destroyed();
  editor->Show(); // the form editor no longer knows it
  // Giving up this reference lets the notifier be destroyed, which must happen before the log is
  // read for its Destroy line.
  stale = {};

  const TBytes log = Host.Read("Orvane_ErrorEvents.log");
  const String text = DecodeUtf16le(log);
  const String create = u"Notifier TFormNotifier.Create",
               erase = u"Notifier TFormNotifier.EraseCallBack",
               destroy = u"Notifier TFormNotifier.Destroy";
  ASSERT_NE(text.find(create), String::npos);
  EXPECT_LT(text.find(create), text.find(erase));
  EXPECT_LT(text.find(erase), text.find(destroy));
  // The service is a global, so it is reset to keep debug logging out of later tests.
  VeskConfigurationService().reset();
}

TEST_F(Notifiers, ClearingTheListTellsNoOneOfTheDestruction) {
  // The list has the notifiers unregister as the IDE's destruction would; their own
  // destruction events must not reach the model that is clearing it.
  TIntf<IOTAModule> module = OpenUnit();
  TNotifierList list;
  auto* mn = new TModuleNotifier(module, &list);
  auto* fn = new TFormNotifier(FormEditorOf(module), &list);
  // One counter serves all three events, so a single stray call is enough to fail the test.
  int told = 0;
  mn->OnDestroyed = [&](TModuleNotifier*) { ++told; };
  mn->OnModuleRenamed = [&](TModuleNotifier*, const String&, const String&) { ++told; };
  fn->OnDestroyed = [&](TFormNotifier*) { ++told; };
  list.Clear();
  EXPECT_EQ(told, 0);
  // A rename and a close are what fire these events on registered notifiers, so a count still at 0
  // shows that the IDE has let go of both.
  module->Rename(Host.UPath("Other.pas"));
  Ide->CloseAll();
  EXPECT_EQ(told, 0);
}

TEST_F(Notifiers, TheDesignerAsTheDesignNotificationSeesIt) {
  TIntf<TDesignNotification> dn(new TDesignNotification);
  // Registered before the unit is opened, otherwise the designer's initialization would be missed.
  RegisterDesignNotification(dn);
  TIntf<IDesigner> opened;
  dn->OnDesignerInitialized = [&](TDesignNotification*, const TIntf<IDesigner>& d) { opened = d; };
  int selections = 0;
  dn->OnSelectionChanged = [&](TDesignNotification*, const TIntf<IDesignerSelections>& s) {
    // Adds up selected components rather than calls: selecting MSQuery1 alone brings the sum to 1.
    selections += s->Count();
  };
  bool closed = false;
  dn->OnDesignerClosed = [&](TDesignNotification* n, const TIntf<IDesigner>&) {
    closed = true;
    EXPECT_FALSE(n->Designer()); // forgotten first
  };
  TIntf<IOTAModule> module = OpenUnit();
  TIntf<IDesigner> designer = FormEditorOf(module)->Designer();
  EXPECT_EQ(opened, designer);
  designer->SelectComponent(designer->GetComponent("MSQuery1"));
  EXPECT_EQ(selections, 1);
  EXPECT_EQ(dn->Designer(), designer);
  // The test gives up its own references to the module and the designer, including the one stored
  // by the event, before the IDE closes them.
  module = {};
  designer = {};
  opened = {};
  Ide->CloseAll();
  EXPECT_TRUE(closed);
  // The events capture locals of this test by reference, so the notification is detached before
  // those go out of scope.
  dn->EraseCallback();
  UnregisterDesignNotification(dn);
}
