// The debug log as a file: its exact bytes for a caught failure, when it is written at all, and
// that nothing about it can make a call from the IDE fail.
#include <gtest/gtest.h>

#include <stdexcept>

#include "TestHost.h"
#include "orvane/ConfigurationService.h"
#include "orvane/VeskUtils.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// UTF-16LE of an ASCII text, spelled out byte by byte.
TBytes Utf16le(const std::string& s) {
  TBytes out;
  for (unsigned char c : s) {
    out.push_back(c);
    out.push_back(0);
  }
  return out;
}

// A service whose preferences are the given lines, installed as the process-wide one.
class DebugLog : public ::testing::Test {
protected:
  void SetUp() override {
    VeskConfigurationService() = std::make_shared<TVeskConfigurationService>();
    Prefs = VeskConfigurationService()->GetPreferences();
  }
  void TearDown() override { VeskConfigurationService().reset(); }
  TTestHost Host;
  IVeskPreferencesPtr Prefs;
};

} // namespace

TEST_F(DebugLog, CaughtFailureWritesTwoLinesInUtf16WithoutByteOrderMark) {
  Prefs->SetValueByName(u"DebugMode", u"true"); // compared without regard to case
  Host.Clock.Time = {2026, 3, 7, 9, 5, 2};
  VeskGuard(u"TVeskObjectList.Clear", [] { throw EListError(u"List index out of bounds (3)"); });
  const TBytes expected =
      Utf16le("07.03.2026 09:05:02 -\t\tTVeskObjectList.Clear - failed!\r\n"
              "07.03.2026 09:05:02 -\t\tException.Message is 'List index out of bounds (3)'\r\n");
  EXPECT_EQ(Host.Read("Orvane_ErrorEvents.log"), expected);

  // Lines are appended; the locale's time separator stands between the time's parts; an empty
  // message leaves the stamp and the tabs.
  Host.Clock.Separator = u'.';
  Host.Clock.Time = {2027, 12, 31, 23, 59, 58};
  TVeskUtils::AddLogMessage(u"");
  TBytes more = expected;
  const TBytes stamp = Utf16le("31.12.2027 23.59.58 -\t\t\r\n");
  more.insert(more.end(), stamp.begin(), stamp.end());
  EXPECT_EQ(Host.Read("Orvane_ErrorEvents.log"), more);
}

TEST_F(DebugLog, NonAsciiAndLongMessagesStandWhole) {
  Prefs->SetValueByName(u"DebugMode", u"True");
  std::filesystem::create_directory(Host.Path("logs"));
  Prefs->SetValueByName(u"DebugPath", Host.UPath("logs")); // the delimiter is added
  const String long300 = String(299, u'x') + u"\u0416";
  TVeskUtils::AddLogMessage(long300);
  const TBytes log = Host.Read("logs/Orvane_ErrorEvents.log");
  // 23 characters of time stamp and tabs, the message, CR LF.
  ASSERT_EQ(log.size(), (23 + 300 + 2) * 2u);
  EXPECT_EQ(log[2 * 23], 'x');
  EXPECT_EQ(log[2 * 322], 0x16); // U+0416, low byte first
  EXPECT_EQ(log[2 * 322 + 1], 0x04);
  EXPECT_EQ(log[2 * 323], '\r');
  EXPECT_EQ(log[2 * 324], '\n');
  EXPECT_FALSE(Host.Exists("Orvane_ErrorEvents.log"));
}

TEST_F(DebugLog, OffUnlessDebugModeIsTrueAndNeverAFailure) {
  for (const char16_t* mode : {u"", u"False", u"1", u"yes"}) {
    Prefs->SetValueByName(u"DebugMode", mode);
    TVeskUtils::AddLogMessage(u"nothing");
    VeskGuard(u"T.M", [] { throw Exception(u"x"); });
  }
  EXPECT_FALSE(Host.Exists("Orvane_ErrorEvents.log"));

  // A folder that cannot be written to is not the caller's problem.
  Prefs->SetValueByName(u"DebugMode", u"True");
  Prefs->SetValueByName(u"DebugPath", Host.UPath("no/such/folder"));
  EXPECT_NO_THROW(TVeskUtils::AddLogMessage(u"lost"));

  // No service: nothing, silently.
  VeskConfigurationService().reset();
  Prefs->SetValueByName(u"DebugPath", u"");
  TVeskUtils::AddLogMessage(u"nothing");
  EXPECT_FALSE(Host.Exists("Orvane_ErrorEvents.log"));
}

TEST_F(DebugLog, OnlyTheSystemsExceptionsAreCaught) {
  Prefs->SetValueByName(u"DebugMode", u"True");
  EXPECT_THROW(VeskGuard(u"T.M", [] { throw std::runtime_error("not ours"); }), std::runtime_error);
  EXPECT_FALSE(Host.Exists("Orvane_ErrorEvents.log"));
  int calls = 0;
  VeskGuard(u"T.M", [&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(Host.Exists("Orvane_ErrorEvents.log"));
}
