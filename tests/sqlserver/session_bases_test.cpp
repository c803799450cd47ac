// The TDS connector and loader bases, the session statements, the script processor and the UDP
// transport.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "LoopbackPeers.h"
#include "rtl/Strings.h"
#include "sqlserver/platform/KqScript.h"
#include "sqlserver/platform/MSParser.h"
#include "sqlserver/platform/MSSQLGenerator.h"
#include "sqlserver/platform/NorwicUdp.h"
#include "sqlserver/platform/TdsClasses.h"
#include "tds/MSSQLInfo.h"

using namespace lorq;

namespace {

// A session that logs in without a network: it records the settings it was given and, when
// told, answers like a server that refuses the login.
class TFakeSession : public TTDSSession {
public:
  // Static because the connector creates and owns the session, leaving the test no object to ask.
  // The values outlast a test, so each test sets Refuse for itself.
  static inline TTDSSessionSettings Seen;
  static inline bool SeenEncrypt = false;
  static inline bool Refuse = false;
  static inline int Disconnects = 0;
  void Connect(const TTDSSessionSettings& S, bool Encrypt, TTDSErrorHandler,
               TTDSMessageHandler Info, TTDSMessageHandler Error) override {
    Seen = S;
    SeenEncrypt = Encrypt;
    TTdsMessage m;
    m.Number = 5701;
    m.Text = u"Changed database context to 'master'.";
    // Sent before the outcome is decided, so an accepted and a refused login both deliver this
    // message.
    Info(m);
    if (!Refuse) return;
    m.Number = 18456;
    m.State = 1;
    m.Severity = 14;
    m.Text = u"Login failed for user 'sa'.";
    m.ServerName = u"SRV";
    m.LineNumber = 1;
    m.IsError = true;
    // The handler gets the full message before the throw. The exception carries only text, number,
    // severity and state, so the server's name can reach the caller only through this call.
    Error(m);
    throw ETdsError(m.Text, m.Number, m.Severity, m.State);
  }
  void Disconnect() override { ++Disconnects; }
};

// Logs the order in which the base calls its overrides. Each of them supplies a value that the
// test then looks for in what the session was given.
class TTestConnector : public TTDSConnector {
public:
  using TTDSConnector::TTDSConnector;
  std::vector<String> Steps;

protected:
  std::unique_ptr<TTDSSession> CreateSession() override {
    Steps.push_back(u"session");
    return std::make_unique<TFakeSession>();
  }
  TIPVersion GetIPVersion() const override { return TIPVersion::ivIPv6; }
  bool GetEncrypt() const override { return true; }
  void InitConnectionSettings() override {
    Steps.push_back(u"settings");
    FSettings.Server = u"db.example";
    FSettings.UserName = u"sa";
  }
  void InitProtocolSettings() override {
    // Records whether the session exists at this point, since protocol settings may need one to
    // act on.
    Steps.push_back(FSession ? u"protocol with session" : u"protocol without session");
  }
};

} // namespace

TEST(TdsConnector, ConnectsTheSessionItCreates) {
  TTestConnector c(nullptr);
  std::vector<int> infos;
  // Set before Connect, because the message arrives during the login.
  c.OnInfoMessage = [&](const TTdsMessage& m) { infos.push_back(m.Number); };
  TFakeSession::Refuse = false;
  c.Connect();
  EXPECT_TRUE(c.Connected());
  // The order matters: settings are filled before the session is made, and the protocol step runs
  // once there is a session to work with.
  EXPECT_EQ(c.Steps, (std::vector<String>{u"settings", u"session", u"protocol with session"}));
  EXPECT_EQ(TFakeSession::Seen.Server, u"db.example");
  EXPECT_EQ(TFakeSession::Seen.IPVersion, TIPVersion::ivIPv6);
  EXPECT_TRUE(TFakeSession::SeenEncrypt);
  EXPECT_EQ(infos, std::vector<int>{5701});
  // The count runs on across tests, so only its change is compared.
  const int before = TFakeSession::Disconnects;
  c.Disconnect();
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(TFakeSession::Disconnects, before + 1);
}

TEST(TdsConnector, ARefusedLoginRaisesTheServersError) {
  TTestConnector c(nullptr);
  TFakeSession::Refuse = true;
  try {
    c.Connect();
    FAIL() << "no error";
  } catch (const EMSError& e) {
    EXPECT_EQ(e.Number(), 18456);
    EXPECT_EQ(e.Class(), 14);
    EXPECT_EQ(e.State(), 1);
    EXPECT_EQ(e.Server(), u"SRV");
    EXPECT_EQ(e.Message(), u"Login failed for user 'sa'.");
    // The copy the connector makes for another thread is the same error.
    auto copy = c.CloneException(e);
    EXPECT_STREQ(copy->ClassName(), "EMSError");
  }
  EXPECT_FALSE(c.Connected());
  // Puts the shared flag back, so that later sessions are accepted again.
  TFakeSession::Refuse = false;
}

// Rows are buffered by PutColumnData and sent by DoLoad or Finish. The log shows that each send is
// enclosed by begin and end, even when the rows are refused.
TEST(TdsLoader, IdentityInsertBracketsEveryLoad) {
  class Loader : public TTDSLoader {
  public:
    std::vector<std::string> Log;
    bool FailRows = false;

  protected:
    void BeginIdentityInsert() override { Log.push_back("begin"); }
    void EndIdentityInsert() override { Log.push_back("end"); }
    void LoadRows(const std::vector<std::vector<Variant>>& Rows) override {
      Log.push_back("rows " + std::to_string(Rows.size()));
      // Throws after logging, so the "end" that follows in the log can only come from the loader's
      // cleanup.
      if (FailRows) throw EDatabaseError(u"constraint");
    }
  } l;
  auto col = std::make_unique<TQxLoaderColumn>();
  col->Name = u"id";
  l.AddColumn(std::move(col));
  EXPECT_THROW(l.PutColumnData(0, 1, Variant(int32_t(1))), EDatabaseError); // not prepared
  l.Prepare();
  // Columns count from 0 and rows from 1. A row number may go on only to the next row, so after
  // row 2 the number 4 is refused. Neither refused call leaves a row behind: the load that follows
  // has two.
  l.PutColumnData(0, 1, Variant(int32_t(1)));
  l.PutColumnData(0, 2, Variant(int32_t(2)));
  EXPECT_THROW(l.PutColumnData(0, 4, Variant(int32_t(4))), EDatabaseError); // skips a row
  EXPECT_THROW(l.PutColumnData(1, 3, Variant(int32_t(4))), EDatabaseError); // no such column
  l.DoLoad();
  // The load emptied the buffer and restarted the numbering, so this is row 1 again and the next
  // send holds one row.
  l.PutColumnData(0, 1, Variant(int32_t(3)));
  l.FailRows = true;
  // Finish sends what is still buffered and passes the failure on after the closing "end".
  EXPECT_THROW(l.Finish(), EDatabaseError);
  EXPECT_EQ(l.Log, (std::vector<std::string>{"begin", "rows 2", "end", "begin", "rows 1", "end"}));
}

TEST(MSSQLGenerator, SessionStatements) {
  using G = TCustomMSSQLGenerator;
  EXPECT_EQ(G::GenerateQuotedIdentifierSQL(true), u"SET QUOTED_IDENTIFIER ON");
  EXPECT_EQ(G::GenerateQuotedIdentifierSQL(false), u"SET QUOTED_IDENTIFIER OFF");
  EXPECT_EQ(G::GenerateLockTimeoutSQL(2000), u"SET LOCK_TIMEOUT 2000");
  // Every negative timeout becomes -1, which SQL Server takes as waiting without limit.
  EXPECT_EQ(G::GenerateLockTimeoutSQL(-5), u"SET LOCK_TIMEOUT -1");
  EXPECT_EQ(G::GenerateIsolationLevelSQL(TQxIsolationLevel::ilIsolated),
            u"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE");
  EXPECT_EQ(G::GenerateIsolationLevelSQL(TQxIsolationLevel::ilSnapshot),
            u"SET TRANSACTION ISOLATION LEVEL SNAPSHOT");
  EXPECT_EQ(G::GenerateIsolationLevelSQL(TQxIsolationLevel::ilReadUnCommitted),
            u"SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED");
  // A custom level has no SQL spelling, so it raises rather than yielding an incomplete statement.
  EXPECT_THROW(G::GenerateIsolationLevelSQL(TQxIsolationLevel::ilCustom), EConvertError);
}

TEST(MSSQLInfo, QuoteNameBracketsAnythingButAPlainIdentifier) {
  struct Case {
    const char16_t* name;
    const char16_t* want;
  };
  // Inside brackets only ] is doubled: "]" becomes [, ]], ] and so "[]]]". A name that already has
  // brackets is quoted again, "[x]" giving "[[x]]]", so callers must pass bare names. Keywords and
  // names that start with a digit get brackets too.
  const std::vector<Case> cases = {
      {u"Orders", u"Orders"},
      {u"_x1", u"_x1"},
      {u"Order Details", u"[Order Details]"},
      {u"a;DROP TABLE t", u"[a;DROP TABLE t]"},
      {u"f(x)", u"[f(x)]"},
      {u"Customer's", u"[Customer's]"},
      {u"1abc", u"[1abc]"},
      {u"select", u"[select]"},
      {u"a]b", u"[a]]b]"},
      {u"]", u"[]]]"},
      {u"[x]", u"[[x]]]"},
      {u"q\"x", u"[q\"x]"},
      {u"--", u"[--]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MSSQLInfo().QuoteName(c.name), c.want) << StringToUtf8(c.name);
  // Nothing SQL Server takes for a name: refused rather than written into a statement.
  EXPECT_THROW(MSSQLInfo().QuoteName(String(u"a\0b", 3)), EConvertError);
  EXPECT_THROW(MSSQLInfo().QuoteName(String(129, u'n')), EConvertError);
  // The limit of 128 applies to the name before quoting; the two brackets come on top, giving 130.
  EXPECT_EQ(MSSQLInfo().QuoteName(String(128, u' ')).size(), 130u);
}

namespace {
class TScript : public TKqScriptProcessor {
public:
  // Statements are blocks while a BEGIN is open; GO ends a batch.
  int Depth = 0;

protected:
  TSQLParserClass GetParserClass() const override { return MSParserClass(); }
  // Without this, a BEGIN left open in one script would hold back the delimiters of the next.
  void Reset() override { Depth = 0; }
  void CheckLexem(int Code, int& StatementType, bool&) override {
    // The comma keeps both effects under the one if: the depth grows and the statement is marked
    // as a block.
    if (Code == lxBEGIN) ++Depth, StatementType = 0x8000;
    if (Code == lxEND) --Depth;
  }
  // Ends the statement without a delimiter, whatever the depth.
  bool GetReady(int Code) override { return Code == lxMSGO; }
  // While this is true a delimiter is plain text. The mark stays after the last END, so the depth
  // decides: in "BEGIN SELECT 1; SELECT 2; END; SELECT 3" it is 1 at the first two semicolons and
  // 0 at the third, where the cut falls.
  bool IsSpecificSQL(int StatementType) const override {
    return StatementType == 0x8000 && Depth > 0;
  }
};
} // namespace

TEST(KqScript, SplitsAtTheDelimiterOutsideBlocks) {
  TScript s;
  // Three of the semicolons are real delimiters; the others sit in a string, comments and a
  // bracketed name. They make four pieces, and the one holding only a comment is dropped.
  EXPECT_EQ(s.Split(u"SELECT 1; SELECT ';' -- ;\n; /* ; */ ;\nSELECT [a;b] FROM t"),
            (std::vector<String>{u"SELECT 1", u"SELECT ';' -- ;", u"SELECT [a;b] FROM t"}));
  EXPECT_EQ(s.Split(u"BEGIN SELECT 1; SELECT 2; END; SELECT 3"),
            (std::vector<String>{u"BEGIN SELECT 1; SELECT 2; END", u"SELECT 3"}));
  // GO cuts in either case, also at the very end without a newline, and is part of neither
  // statement.
  EXPECT_EQ(s.Split(u"CREATE TABLE t(a INT)\nGO\nSELECT 1\ngo"),
            (std::vector<String>{u"CREATE TABLE t(a INT)", u"SELECT 1"}));
  // A new delimiter replaces the old one, so ';' is now ordinary text.
  s.SetDelimiter(u"/");
  EXPECT_EQ(s.Split(u"SELECT 1; SELECT 2 / SELECT 3"),
            (std::vector<String>{u"SELECT 1; SELECT 2", u"SELECT 3"}));
  EXPECT_TRUE(s.Split(u"  -- only a comment\n").empty());
}

TEST(NorwicUdp, OneRequestOneAnswer) {
  // The length is given because the prefix holds a zero byte, which would otherwise end the string
  // early.
  const std::string reply =
      std::string("\x05\x20\x00", 3) +
      "ServerName;SRV;InstanceName;INST;IsClustered;No;Version;16.0;tcp;1435;;";
  lorq::test::TScriptedUdpPeer peer({reply});
  TNorwicUdp u(u"127.0.0.1", peer.Port(), TIPVersion::ivIPv4);
  u.SetReceiveTimeout(2);
  u.Connect();
  const uint8_t req = 0x03;
  ASSERT_EQ(u.Write(&req, 0, 1), 1);
  uint8_t buf[8192];
  // Starts as false, so a true value can only come from Receive.
  bool received = false;
  int32_t n = u.Receive(buf, 0, sizeof buf, received);
  ASSERT_TRUE(received);
  // Compared by the returned length, since the buffer is not terminated and the answer contains a
  // zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)), reply);
  u.Close();
}

TEST(NorwicUdp, SilenceAndRefusalAreNoAnswer) {
  // A port nobody listens on: the refusal comes back as no answer, not as an error.
  int silentPort = 0;
  const int s = lorq::test::BindLoopback(SOCK_DGRAM, silentPort); // bound, never answers
  uint8_t buf[16];
  // Starts as true, so that Receive has to clear it.
  bool received = true;
  {
    // The first half: the port is open but silent, so Receive gives up at its timeout with 0
    // bytes.
    TNorwicUdp u(u"127.0.0.1", silentPort);
    u.SetReceiveTimeout(1);
    u.Connect();
    const uint8_t req = 0x03;
    ASSERT_EQ(u.Write(&req, 0, 1), 1);
    EXPECT_EQ(u.Receive(buf, 0, sizeof buf, received), 0);
    EXPECT_FALSE(received);
  }
  ::close(s); // now closed: the kernel refuses
  {
    TNorwicUdp u(u"127.0.0.1", silentPort);
    u.SetReceiveTimeout(1);
    u.Connect();
    const uint8_t req = 0x03;
    // On a connected UDP socket the refusal usually shows up in a later call, so the result here
    // is not what is tested.
    u.Write(&req, 0, 1);
    // Set again, because the first half left it false and would hide a Receive that does not write
    // it.
    received = true;
    EXPECT_EQ(u.Receive(buf, 0, sizeof buf, received), 0);
    EXPECT_FALSE(received);
  }
  // The .invalid domain is reserved and never resolves. Construction succeeds; the bad name, like
  // port 0 below, is reported by Connect.
  TNorwicUdp bad(u"no-such-host.invalid", 1434);
  EXPECT_THROW(bad.Connect(), SocketException);
  TNorwicUdp badPort(u"127.0.0.1", 0);
  EXPECT_THROW(badPort.Connect(), SocketException);
}
