// The event fan-out: every model event reaches the registered window with the fan-out as its
// sender, the three switchable events are silenced by their bits and no other, refresh and show
// requests arrive later as posted messages 2025 and 2027, and a window that fails does not take
// the model down with it.
#include <gtest/gtest.h>

#include "ModelTestKit.h"
#include "orvane/ConfigurationService.h"
#include "orvane/Events.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// Sends one of each event.
void SendAll(TEvents& e) {
  // The order and arguments here are mirrored line by line in kAll, so an event added, moved or
  // given other values has to change there as well.
  e.OnProjectOpened();
  e.OnProjectClosed();
  e.OnComponentDelete();
  e.OnComponentInsert(nullptr);
  e.OnComponentRename(u"Query1", u"Form1.Query2", nullptr);
  // The window records only the file name of this path, and the mode as its number:
  // "RefreshDataSetList Unit1.pas 1".
  e.OnRefreshDatasetList(u"/p/Unit1.pas", TVeskRefreshMode::rmRemove);
  e.OnRefershChildObject(nullptr, u"ID", 2);
  e.OnRefreshFieldDefs(nullptr);
  e.OnFieldIndexModified(nullptr, nullptr, 1, 3);
  e.OnProjectRenamed(u"/p/Orders.dpr");
  e.OnSessionChanged();
  e.OnFormRenamed(u"Form1", u"Main");
  e.OnSessionRenamed(u"Conn1 {DataModule1}", u"Conn2 {DataModule1}");
  e.OnSelectionChanged();
  e.OnFormSelected(u"Form1");
  e.BeginUpdate();
  e.EndUpdate(true);
  e.BeginDelete();
  e.EndDelete();
}

// What the recording window notes for one run of SendAll. The tests compare whole vectors, so a
// missing, repeated or reordered event fails as surely as a wrong argument.
const std::vector<std::string> kAll = {"OnProjectOpened",
                                       "OnProjectClosed",
                                       "ComponentDeleted",
                                       "ComponentInserted <none>",
                                       "ComponentRenamed Query1 Form1.Query2",
                                       "RefreshDataSetList Unit1.pas 1",
                                       "RefreshFields 'ID' 2",
                                       "RefreshFieldDefs",
                                       "OnFieldIndexModified 1 3",
                                       "OnProjectRenamed Orders.dpr",
                                       "OnSessionChanged",
                                       "OnFormRenamed Form1 Main",
                                       "OnSessionRenamed Conn1 {DataModule1} Conn2 {DataModule1}",
                                       "OnSelectionChanged",
                                       "OnFormSelected Form1",
                                       "BeginUpdate",
                                       "EndUpdate sorted",
                                       "BeginDelete",
                                       "EndDelete"};

} // namespace

TEST(Events, EveryEventReachesTheRegisteredWindow) {
  TEvents events;
  TRecordingForm form;
  SendAll(events); // no window yet: nothing, silently
  events.ShowMainForm();
  // ShowMainForm posts a message when a window is registered; with none, the queue has to stay
  // empty, so zero messages are dispatched.
  EXPECT_EQ(TManualClock::Instance().ProcessMessages(), 0);
  events.RegisterForm(&form);
  SendAll(events);
  // Take hands over the recorded lines and leaves the form empty, which is why the last check
  // below sees only what arrives after UnRegisterForm.
  EXPECT_EQ(form.Take(), kAll);
  EXPECT_EQ(form.LastSender, &events);
  events.UnRegisterForm();
  SendAll(events);
  EXPECT_TRUE(form.Take().empty());
}

TEST(Events, TheThreeSwitchesSilenceTheirEventsOnly) {
  TEvents events;
  TRecordingForm form;
  events.RegisterForm(&form);
  const struct {
    // A bit's number, not a mask: 0 stands for 1, 1 for 2, 2 for 4.
    uint8_t Bit;
    std::string Silenced;
  } cases[] = {{0, "ComponentInserted <none>"},
               {1, "ComponentDeleted"},
               {2, "RefreshFields 'ID' 2"},
               {3, ""},
               {7, ""}};
  for (const auto& c : cases) {
    events.DisableEvents(c.Bit);
    EXPECT_FALSE(events.IsEventEnabled(c.Bit));
    SendAll(events);
    std::vector<std::string> expected = kAll;
    // Drops the lines equal to the silenced one and keeps the rest in order; where no line
    // matches, the full list is expected.
    std::erase(expected, c.Silenced);
    EXPECT_EQ(form.Take(), expected) << int(c.Bit);
    // Switched on again before the next case, so each case has one bit off and the mask is back at
    // 0 after the loop.
    events.EnableEvents(c.Bit);
    EXPECT_TRUE(events.IsEventEnabled(c.Bit));
  }
  // Only bits 0 to 7 exist. A number beyond them changes nothing when disabled, and such an event
  // counts as enabled.
  events.DisableEvents(9);
  EXPECT_EQ(events.DisabledEvents(), 0);
  EXPECT_TRUE(events.IsEventEnabled(9));
  events.DisableEvents(0);
  events.DisableEvents(1);
  // Bits add up in the mask: 1 for bit 0 plus 2 for bit 1 gives 3. Enabling the out-of-range 200
  // must leave that 3 alone.
  EXPECT_EQ(events.DisabledEvents(), 3);
  events.EnableEvents(200);
  EXPECT_EQ(events.DisabledEvents(), 3);
}

TEST(Events, RefreshAndShowArePostedForLater) {
  TEvents events;
  TRecordingForm form;
  events.RegisterForm(&form);
  events.SendRefreshMessage(u"Unit1.pas", TVeskRefreshMode::rmAdd);
  events.ShowMainForm();
  EXPECT_TRUE(form.Lines.empty()); // not handled inside the call
  // Both posted messages are dispatched in this one call, and the window receives them in the
  // order they were posted.
  EXPECT_EQ(TManualClock::Instance().ProcessMessages(), 2);
  EXPECT_EQ(form.Take(), (std::vector<std::string>{"message 2025", "message 2027"}));
}

TEST(Events, AFailingWindowIsLoggedAndTheCallReturns) {
  TTestHost host;
  // DebugMode has to be on or the failure would leave no log to read. The file is written before
  // the service is made, so the setting is there when the service looks for it.
  host.Write("Orvane.cfg", "<Orvane><Preferences><DebugMode>True</DebugMode></Preferences>"
                           "</Orvane>\r\n");
  VeskConfigurationService() = std::make_shared<TVeskConfigurationService>();
  TEvents events;
  TRecordingForm form;
  events.RegisterForm(&form);
  // Makes just one call fail: the refresh throws inside the window and records no line, so Take
  // later returns OnProjectClosed alone.
  form.FailNext = true;
  EXPECT_NO_THROW(events.OnRefreshDatasetList(u"Unit1.pas", TVeskRefreshMode::rmAdd));
  events.OnProjectClosed(); // the next one goes through
  EXPECT_EQ(form.Take(), std::vector<std::string>{"OnProjectClosed"});
  // The log is UTF-16LE, so it is decoded before searching. Searching for parts of the lines keeps
  // the time stamps out of the comparison.
  const String log = DecodeUtf16le(host.Read("Orvane_ErrorEvents.log"));
  EXPECT_NE(log.find(u"TEvents.OnRefreshDatasetList - failed!"), String::npos);
  EXPECT_NE(log.find(u"Exception.Message is 'the window failed'"), String::npos);
  // The service is process-wide; left in place, it would carry DebugMode into tests that run
  // later.
  VeskConfigurationService().reset();
}
