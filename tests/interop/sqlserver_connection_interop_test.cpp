// TMSSQLConnection against the TDS test server: logins at each TDS version and encryption
// setting, named instances through the server's Browser, the session settings batch as the
// server received it, Ping, CheckIsValid, ChangePassword, GetLastInsertID, transactions by SQL
// text (TDS 7.1) and by transaction-manager requests (7.2 and later), and the failures of a
// login, each within the time-out and with the connection usable afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "InteropPeers.h"
#include "ProxyPeers.h"
#include "TdsTestServer.h"
#include "common/vio/TunnelScript.h"
#include "rtl/Strings.h"
#include "sqlserver/LoopbackPeers.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/Tds7Connector.h"
#include "sqlserver/Tds7Transaction.h"
#include "tds/Tds7Session.h"

using namespace lorq;
using lorq::test::TTdsTestServer;
using lorq::test::TTempDir;
using lorq::test::Utf16Hex;

namespace {

using Clock = std::chrono::steady_clock;

// Sets the options a login to the loopback test server needs. Tests call it first and then
// override single settings, so a later SetServer, SetPort or SetProp wins over the values given
// here.
void Configure(TMSSQLConnection& C, int Port, const char16_t* User = u"sa",
               const char16_t* Password = u"Secret#1") {
  C.SetServer(u"127.0.0.1");
  C.SetPort(Port);
  C.SetUsername(User);
  C.SetPassword(Password);
  C.SetProp(prConnectionTimeout, Variant(int32_t(10)));
  // Accepts the server's certificate without checking its chain, so in the TLS cases the outcome
  // depends on the encryption settings alone.
  C.SetProp(prTrustServerCertificate, Variant(true));
}

// Reads the first column of the first row as an integer. No row, an empty value and NULL give -1,
// which none of the counts compared here can be, so a missing answer fails the comparison and does
// not pass as 0.
int64_t Scalar(TMSSQLConnection& C, const String& Sql) {
  const std::vector<Variant> row = C.SelectFirstRow(Sql);
  if (row.empty() || row[0].IsEmptyOrNull()) return -1;
  return row[0].AsInt64();
}

std::string Text(const Exception& E) {
  return StringToUtf8(E.Message());
}

// The failure Fn raises (with its text), or "" when it raises nothing.
template <class F> std::string Failure(F&& Fn) {
  // Only the library's Exception is turned into text; anything else that is thrown goes on to the
  // test framework and fails the test there.
  try {
    Fn();
  } catch (const Exception& e) {
    return Text(e);
  }
  return "";
}

// Reads a text file into its non-empty lines. A file that cannot be opened gives an empty list,
// which a comparison with the expected batches then reports.
std::vector<std::string> Lines(const std::string& Path) {
  std::vector<std::string> r;
  std::ifstream f(Path);
  for (std::string l; std::getline(f, l);)
    if (!l.empty()) r.push_back(l);
  return r;
}

// A port that nothing listens on.
int ClosedPort() {
  // Zero lets the system pick a free port, which BindLoopback hands back through this variable.
  // The socket is closed at once, so a later connect to that port is refused and does not have to
  // wait for a time-out.
  int port = 0;
  ::close(lorq::test::BindLoopback(SOCK_STREAM, port));
  return port;
}

// A server that takes the connection and the client's bytes and never answers.
class TStallingServer {
public:
  // The socket listens before the thread starts, so a client's connect succeeds even if accept has
  // not run yet. The thread takes one client only; a second one would stay in the backlog.
  TStallingServer() {
    FSocket = lorq::test::BindLoopback(SOCK_STREAM, FPort);
    ::listen(FSocket, 4);
    FThread = std::thread([this] {
      // Received bytes are thrown away. The loop ends when the client closes (recv gives 0), when
      // recv fails, or when FStop is seen after a read, so a client gets past the connect and then
      // waits for a login answer until its own time-out.
      int c = ::accept(FSocket, nullptr, nullptr);
      char buf[4096];
      while (c >= 0 && !FStop && ::recv(c, buf, sizeof buf, 0) > 0) {
      }
      if (c >= 0) ::close(c);
    });
  }
  // The order matters: the flag is set first, then shutting the listening socket wakes an accept
  // that no client has ended, and only then is the thread joined. A client that is still connected
  // would keep recv waiting, so the connections must be gone before this object is.
  ~TStallingServer() {
    FStop = true;
    ::shutdown(FSocket, SHUT_RDWR);
    ::close(FSocket);
    FThread.join();
  }
  int Port() const { return FPort; }

private:
  int FSocket = -1;
  int FPort = 0;
  // Written by the destructor and read in the receiving thread, hence atomic.
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// The query the connection sends right after a login to learn the edition. It is compared with the
// server's log character by character, so the run of spaces after the first column is part of the
// expected text.
const String kProbe = u"SELECT CAST(SERVERPROPERTY('EDITION') AS VARCHAR(128)),       "
                      u"CAST(SERVERPROPERTY('ENGINEEDITION') AS INT)";

} // namespace

TEST(MSSQLConnectionInterop, ConnectAtEachTdsVersion) {
  const std::pair<const char*, uint32_t> versions[] = {{"7.0", TDS70},   {"7.1", TDS71rev1},
                                                       {"7.2", TDS72},   {"7.3A", TDS73A},
                                                       {"7.3B", TDS73B}, {"7.4", TDS74}};
  // The client is never told which version to use: each server is started for one version and the
  // session must report that one after the login.
  for (const auto& [name, version] : versions) {
    TTdsTestServer srv({"--tds-version", name, "--encryption", "NOT_SUP"});
    ASSERT_NE(srv.Port(), 0);
    TMSSQLConnection c;
    Configure(c, srv.Port());
    c.Connect(String());
    ASSERT_TRUE(c.GetConnected()) << name;
    EXPECT_EQ(c.Session().TdsVersion(), version) << name;
    EXPECT_EQ(c.ServerMajorVer(), 16) << name;
    EXPECT_EQ(StringToUtf8(c.GetServerVersion()), "16.0.1000") << name;
    c.Ping();
    EXPECT_EQ(Scalar(c, u"SELECT 6 * 7"), 42) << name;
    c.Disconnect();
    // The second half of each pass shows that a disconnect ends the session but not the connector,
    // so a repeated Connect has to start from a clean state on the same object.
    EXPECT_FALSE(c.GetConnected());
    EXPECT_EQ(c.GetConnector()->Owner(), &c); // kept for the next Connect
    c.Connect(String());                      // again, on the same connector
    EXPECT_TRUE(c.CheckIsValid()) << name;
    c.Disconnect();
  }
}

// Runs all eight pairs of server setting and client option. Just one pair is refused, a client
// that demands encryption from a server set to NOT_SUP; the other seven connect, with or without
// lasting TLS.
TEST(MSSQLConnectionInterop, EachEncryptionSetting) {
  for (const char* setting : {"OFF", "ON", "REQ", "NOT_SUP"}) {
    TTdsTestServer srv({"--encryption", setting});
    ASSERT_NE(srv.Port(), 0);
    for (bool encrypt : {false, true}) {
      TMSSQLConnection c;
      Configure(c, srv.Port());
      c.SetProp(prEncrypt, Variant(encrypt));
      const bool refused = encrypt && std::string(setting) == "NOT_SUP";
      const std::string e = Failure([&] { c.Connect(String()); });
      if (refused) {
        EXPECT_EQ(e, StringToUtf8(SEncryptionNotSupported)) << setting;
        EXPECT_FALSE(c.GetConnected());
        continue;
      }
      ASSERT_EQ(e, "") << setting << " encrypt=" << encrypt;
      // Either side can force TLS for the whole session. With OFF on the server, encrypt=false
      // must end in a state other than esTLS while encrypt=true gives esTLS; with ON or REQ the
      // client's option makes no difference.
      const bool tls = encrypt || std::string(setting) == "ON" || std::string(setting) == "REQ";
      EXPECT_EQ(c.Session().EncryptionState() == TTDS7Session::TEncryptionState::esTLS, tls)
          << setting << " encrypt=" << encrypt;
      c.Ping();
      c.Disconnect();
    }
  }
}

TEST(MSSQLConnectionInterop, PacketSizeClampedAndLanguageSent) {
  TTdsTestServer srv({});
  ASSERT_NE(srv.Port(), 0);
  // Pairs of the size asked for and the size the session ends up with. The range is 512 to 16384,
  // so 32767 comes down to 16384, 100 goes up to 512, and 8000 lies inside and is kept.
  for (auto [asked, used] : {std::pair{32767, 16384}, std::pair{100, 512}, std::pair{8000, 8000}}) {
    TMSSQLConnection c;
    Configure(c, srv.Port());
    c.SetProp(prPacketSize, Variant(int32_t(asked)));
    c.SetProp(prLanguage, Variant(u"us_english"));
    // One pass asks for another language, so the answer of @@LANGUAGE has to follow the property
    // and cannot match merely because the server has one fixed language.
    if (asked == 8000) c.SetProp(prLanguage, Variant(u"Deutsch"));
    c.Connect(String());
    EXPECT_EQ(c.Session().PacketSize(), used) << asked;
    EXPECT_EQ(StringToUtf8(c.SelectFirstRow(u"SELECT @@LANGUAGE").at(0).AsString()),
              asked == 8000 ? "Deutsch" : "us_english");
    c.Disconnect();
  }
}

TEST(MSSQLConnectionInterop, NamedInstancesThroughTheBrowser) {
  TTdsTestServer srv({"--instance", "INST", "--browser-port", "0"});
  ASSERT_NE(srv.Port(), 0);
  // The server was started with Browser port 0 and so chooses one itself; it has to be read from
  // the server's output before any lookup can be sent there.
  const int browser = srv.ReadPort("browser port ");
  ASSERT_NE(browser, 0);
  const String port = IntToStr(srv.Port());
  // Each row is a way to write the server name together with the port option and the Browser port.
  // A row with BrowserPort 1 would fail if it did a lookup, and a row with PortOption 1433 or 0
  // can reach the server only if the port came from the Browser or from the server string.
  struct {
    String Server;
    int32_t PortOption;
    int32_t BrowserPort; // 1: nothing answers there
  } ok[] = {
      {u"127.0.0.1\\inst", 1433, browser},
      {u"127.0.0.1\\INST", 0, browser},
      {u"(LOCAL)\\inst", 1433, browser},
      {u".\\inst", 1433, browser},
      {u"127.0.0.1\\inst," + port, 1433, 1}, // a port of its own: no lookup
      {u"tcp:127.0.0.1," + port, 1433, 1},
      {u"(local)", srv.Port(), 1},
      {u".", srv.Port(), 1},
  };
  // Both spellings, inst and INST, must find the instance, so the name is matched without regard
  // to case. The port option is no obstacle to a lookup when it holds 1433, the usual SQL Server
  // port, or 0.
  for (const auto& x : ok) {
    TMSSQLConnection c;
    Configure(c, x.PortOption);
    c.SetServer(x.Server);
    c.BrowserPort = x.BrowserPort;
    EXPECT_EQ(Failure([&] { c.Connect(String()); }), "") << StringToUtf8(x.Server);
    // The port check needs a live connection. A failed login has already been reported above, and
    // the remaining rows still run.
    if (c.GetConnected()) {
      EXPECT_EQ(c.GetTDS7Connector()->Settings().Port, srv.Port()) << StringToUtf8(x.Server);
      c.Ping();
    }
  }
  // An instance the Browser does not name: a clear error, fast, and the object still works.
  TMSSQLConnection c;
  Configure(c, 1433);
  c.SetServer(u"127.0.0.1\\nope");
  c.BrowserPort = browser;
  const auto t0 = Clock::now();
  const std::string e = Failure([&] { c.Connect(String()); });
  EXPECT_NE(e.find("nope"), std::string::npos) << e;
  // Five seconds is well below the 10 of Configure, so the error cannot be the result of waiting
  // out the connection time-out.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  EXPECT_FALSE(c.GetConnected());
  c.SetServer(u"127.0.0.1\\inst");
  c.Connect(String());
  EXPECT_TRUE(c.GetConnected());
}

TEST(MSSQLConnectionInterop, SessionSettingsBatchAsTheServerGotIt) {
  // A case gives extra server options, a function that changes the connection before the login,
  // and the exact batch expected. The statements come in a fixed order: NO_BROWSETABLE,
  // QUOTED_IDENTIFIER, LOCK_TIMEOUT, isolation level, each ended by a semicolon and a carriage
  // return and left out when not needed.
  struct {
    const char* What;
    std::vector<std::string> Server;
    std::function<void(TMSSQLConnection&)> Set;
    bool Probe;
    String Batch; // empty: none sent
  } cases[] = {
      {"defaults", {}, nullptr, true, u"SET NO_BROWSETABLE ON;\r"},
      {"direct provider",
       {},
       [](TMSSQLConnection& c) { c.SetProvider(TMSProvider::prDirect); },
       true,
       u"SET NO_BROWSETABLE ON;\r"},
      {"quoted identifiers off",
       {},
       [](TMSSQLConnection& c) { c.SetProp(prQuotedIdentifier, Variant(false)); },
       true,
       u"SET NO_BROWSETABLE ON;\rSET QUOTED_IDENTIFIER OFF;\r"},
      {"lock time-out: the default one, not LockTimeout",
       {},
       [](TMSSQLConnection& c) {
         c.SetProp(prSetLockTimeout, Variant(true));
         c.SetProp(prDefaultLockTimeout, Variant(int32_t(5000)));
         c.SetProp(prLockTimeout, Variant(int32_t(100)));
       },
       true,
       u"SET NO_BROWSETABLE ON;\rSET LOCK_TIMEOUT 5000;\r"},
      {"isolation level",
       {},
       [](TMSSQLConnection& c) { c.SetIsolationLevel(TQxIsolationLevel::ilSnapshot); },
       true,
       u"SET NO_BROWSETABLE ON;\rSET TRANSACTION ISOLATION LEVEL SNAPSHOT;\r"},
      {"isolation level of the internal transaction",
       {},
       [](TMSSQLConnection& c) {
         // The level is set on the transaction and not on the connection, yet it must reach the
         // session batch: the session setup reads it from the internal transaction. The value 2 is
         // repeatable read, as the expected text shows.
         c.GetInternalTransaction()->SetProp(prIsolationLevel, Variant(int32_t(2)));
       },
       true,
       u"SET NO_BROWSETABLE ON;\rSET TRANSACTION ISOLATION LEVEL REPEATABLE READ;\r"},
      {"everything",
       {},
       [](TMSSQLConnection& c) {
         c.SetProp(prQuotedIdentifier, Variant(false));
         // No default lock time-out is given here, so the batch shows the built-in one, 2000.
         c.SetProp(prSetLockTimeout, Variant(true));
         c.SetIsolationLevel(TQxIsolationLevel::ilRepeatableRead);
       },
       true,
       u"SET NO_BROWSETABLE ON;\rSET QUOTED_IDENTIFIER OFF;\rSET LOCK_TIMEOUT 2000;\rSET "
       u"TRANSACTION ISOLATION LEVEL REPEATABLE READ;\r"},
      {"serverless pool, auto provider: nothing to send",
       {"--engine-edition", "11"},
       nullptr,
       true,
       u""},
      {"serverless pool, direct provider",
       {"--engine-edition", "11"},
       [](TMSSQLConnection& c) { c.SetProvider(TMSProvider::prDirect); },
       true,
       u"SET NO_BROWSETABLE ON;\r"},
      {"Synapse: no isolation level",
       {"--engine-edition", "6"},
       [](TMSSQLConnection& c) { c.SetIsolationLevel(TQxIsolationLevel::ilIsolated); },
       true,
       u"SET NO_BROWSETABLE ON;\r"},
  };
  for (const auto& x : cases) {
    // A fresh directory and server for each case, so the log holds the batches of a single login
    // and can be compared as a whole.
    TTempDir dir;
    const std::string log = dir.File("batches.txt");
    std::vector<std::string> options = {"--batch-log", log};
    options.insert(options.end(), x.Server.begin(), x.Server.end());
    TTdsTestServer srv(options);
    ASSERT_NE(srv.Port(), 0);
    TMSSQLConnection c;
    Configure(c, srv.Port());
    // A case without changes holds an empty function, and calling that would throw. The changes
    // have to come before Connect, because the batch is sent as part of it.
    if (x.Set) x.Set(c);
    c.Connect(String());
    // The probe comes first in every case, since its answer decides what follows: an engine
    // edition of 11 with the automatic provider leaves nothing to send, and the log then holds the
    // probe alone. The log is in hexadecimal, so the carriage returns inside a batch do not split
    // its lines.
    std::vector<std::string> want = {Utf16Hex(kProbe)};
    if (!x.Batch.empty()) want.push_back(Utf16Hex(x.Batch));
    EXPECT_EQ(Lines(log), want) << x.What;
    EXPECT_EQ(StringToUtf8(c.LastSessionSettings()), StringToUtf8(x.Batch)) << x.What;
    c.Disconnect();
  }
}

TEST(MSSQLConnectionInterop, SessionSettingsTakeEffect) {
  TTdsTestServer srv({});
  ASSERT_NE(srv.Port(), 0);
  TMSSQLConnection c;
  Configure(c, srv.Port());
  c.SetProp(prSetLockTimeout, Variant(true));
  c.SetProp(prDefaultLockTimeout, Variant(int32_t(5000)));
  c.Connect(String());
  EXPECT_EQ(Scalar(c, u"SELECT @@LOCK_TIMEOUT"), 5000);
  // On an open connection the setter changes the session at once. A negative value is brought to
  // -1, which SQL Server takes as waiting without limit, so -5 reads back as -1.
  c.SetLockTimeout(-5);
  EXPECT_EQ(Scalar(c, u"SELECT @@LOCK_TIMEOUT"), -1);
  // The database switch names the database as an identifier, whatever it holds.
  c.SetDatabase(u"tempdb");
  EXPECT_EQ(StringToUtf8(c.SelectFirstRow(u"SELECT DB_NAME()").at(0).AsString()), "tempdb");
  EXPECT_THROW(c.SetDatabase(u"x]; SELECT 1; --"), EMSError);
  // A refused switch must leave the property at the last database that worked; otherwise the login
  // further down would ask for the bad name.
  EXPECT_EQ(StringToUtf8(c.GetDatabase()), "tempdb");
  EXPECT_THROW(c.SetDatabase(u""), EDatabaseError);
  // A new login goes to the database in use, not to the one refused.
  c.Disconnect();
  c.Connect(String());
  EXPECT_EQ(StringToUtf8(c.SelectFirstRow(u"SELECT DB_NAME()").at(0).AsString()), "tempdb");
  // A server error comes with its number; the connection goes on.
  try {
    c.ExecuteSQL(u"SELECT * FROM no_such_table");
    ADD_FAILURE() << "no error";
  } catch (const EMSError& e) {
    // 208 is SQL Server's number for an invalid object name. An error of this kind belongs to the
    // statement, so the session has to stay open.
    EXPECT_EQ(e.Number(), 208);
  }
  c.Ping();
}

TEST(MSSQLConnectionInterop, CheckIsValidAfterTheServerCloses) {
  // Held by pointer so that the server can be stopped in the middle of the test while the
  // connection object lives on.
  auto srv = std::make_unique<TTdsTestServer>(std::vector<std::string>{});
  ASSERT_NE(srv->Port(), 0);
  const int port = srv->Port();
  TMSSQLConnection c;
  Configure(c, port);
  c.Connect(String());
  EXPECT_TRUE(c.CheckIsValid());
  srv.reset(); // the server goes, and its connections with it
  const auto t0 = Clock::now();
  // The check reports a dead session by returning false, within its time limit, whereas Ping on
  // the same session raises.
  EXPECT_FALSE(c.CheckIsValid());
  EXPECT_FALSE(c.GetIsValid());
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
  EXPECT_THROW(c.Ping(), Exception);
  // Reconnecting to a server that is up again works with the same object.
  c.Disconnect();
  TTdsTestServer again({});
  // The new server listens on a port of its own, so the old number has to be replaced before the
  // login.
  c.SetPort(again.Port());
  c.Connect(String());
  EXPECT_TRUE(c.CheckIsValid());
}

// The server's password for ann goes from old#1 to new#2 to third#3 within each pass. Separate
// connections log in with the new and the old password, so the change is proved on the server and
// not just in the object's own property.
TEST(MSSQLConnectionInterop, ChangePassword) {
  for (const char* version : {"7.2", "7.4"}) {
    TTdsTestServer srv({"--tds-version", version, "--login", "ann:old#1"});
    ASSERT_NE(srv.Port(), 0);
    TMSSQLConnection c;
    Configure(c, srv.Port(), u"ann", u"old#1");
    c.ChangePassword(u"new#2");
    EXPECT_FALSE(c.GetConnected()) << version; // closed before, closed after
    EXPECT_EQ(StringToUtf8(c.GetPassword()), "new#2");
    Variant v;
    // Once the change is done the old password can be neither read as a property nor found in the
    // options.
    EXPECT_FALSE(c.GetProp(prOldPassword, v));
    EXPECT_TRUE(c.Options().OldPassword.empty());
    TMSSQLConnection fresh;
    Configure(fresh, srv.Port(), u"ann", u"new#2");
    EXPECT_EQ(Failure([&] { fresh.Connect(String()); }), "") << version;
    TMSSQLConnection stale;
    Configure(stale, srv.Port(), u"ann", u"old#1");
    EXPECT_THROW(stale.Connect(String()), EMSError) << version;
    // Connected before: connected after, on the new password.
    c.Connect(String());
    c.ChangePassword(u"third#3");
    EXPECT_TRUE(c.GetConnected());
    c.Ping();
    // A wrong current password: the change fails and the old password is back.
    TMSSQLConnection wrong;
    // The server expects third#3 by now, so the login that carries the change is refused. The
    // property must then hold bad again, not x#4, or the object would go on with a password that
    // was never set.
    Configure(wrong, srv.Port(), u"ann", u"bad");
    EXPECT_THROW(wrong.ChangePassword(u"x#4"), EMSError);
    EXPECT_EQ(StringToUtf8(wrong.GetPassword()), "bad");
    EXPECT_FALSE(wrong.GetConnected());
  }
  // Below TDS 7.2 a login cannot carry the new password: a clear error, nothing changed.
  TTdsTestServer old({"--tds-version", "7.1", "--login", "ann:old#1"});
  TMSSQLConnection c;
  Configure(c, old.Port(), u"ann", u"old#1");
  const std::string e = Failure([&] { c.ChangePassword(u"new#2"); });
  EXPECT_NE(e.find("TDS 7.2"), std::string::npos) << e;
  EXPECT_EQ(StringToUtf8(c.GetPassword()), "old#1");
  EXPECT_FALSE(c.GetConnected());
  // Logging in with old#1 shows that the refused change left the account on the server as it was.
  c.Connect(String());
  EXPECT_TRUE(c.GetConnected());
}

TEST(MSSQLConnectionInterop, LastInsertID) {
  TTdsTestServer srv({});
  ASSERT_NE(srv.Port(), 0);
  TMSSQLConnection c;
  Configure(c, srv.Port());
  c.Connect(String());
  EXPECT_EQ(c.GetLastInsertID(), 0); // @@IDENTITY is NULL
  // The identity starts at 10 and grows by 5, so the two inserts give 10 and 15, values that a row
  // count or a default start of 1 could not produce.
  c.ExecuteSQL(u"CREATE TABLE ids (id INT IDENTITY(10,5) PRIMARY KEY, v INT)");
  c.ExecuteSQL(u"INSERT INTO ids (v) VALUES (1)");
  EXPECT_EQ(c.GetLastInsertID(), 10);
  c.ExecuteSQL(u"INSERT INTO ids (v) VALUES (2)");
  Variant v;
  ASSERT_TRUE(c.GetProp(prLastInsertId, v));
  EXPECT_EQ(v.AsInt64(), 15);
  // Past 2^53 a value through a double would lose its last digit.
  c.ExecuteSQL(u"CREATE TABLE big (id BIGINT IDENTITY(9007199254740993,1), v INT)");
  c.ExecuteSQL(u"INSERT INTO big (v) VALUES (1)");
  // The number is 2^53 + 1, the smallest positive integer a double cannot hold; rounding would
  // give 9007199254740992.
  EXPECT_EQ(c.GetLastInsertID(), int64_t(9007199254740993));
}

namespace {

// The server's view after each step of a transaction: @@TRANCOUNT and the rows of t.
struct TServerView {
  int64_t TranCount;
  int64_t Rows;
};

// Asks over the given connection, so it sees that session's own transaction count and also its
// rows not yet committed. This is why a count can rise inside a transaction and fall back after a
// rollback.
TServerView View(TMSSQLConnection& C) {
  return {Scalar(C, u"SELECT @@TRANCOUNT"), Scalar(C, u"SELECT COUNT(*) FROM t")};
}

// sys.dm_exec_sessions' numbers of the levels, by TIsolationLevel.
const int64_t kServerLevel[] = {2, 1, 3, 4, 5};

// Plays one sequence of transactions at the given TDS version and checks the server's view after
// each step. The row counts build on each other: rows 1 and 3 stay from the first part, the level
// loop adds none, and row 5 makes three at the end. A new step has to keep these numbers and the
// count of begins in line.
void RunTransactions(const char* Version) {
  SCOPED_TRACE(Version);
  TTempDir dir;
  const std::string log = dir.File("batches.txt");
  TTdsTestServer srv({"--tds-version", Version, "--batch-log", log});
  ASSERT_NE(srv.Port(), 0);
  TMSSQLConnection c;
  Configure(c, srv.Port());
  c.Connect(String());
  c.ExecuteSQL(u"CREATE TABLE t (v INT)");
  TFravel f;
  f.AddConnection(&c);
  // A reference to the transaction inside f, so starting through f or through t acts on the same
  // object.
  TTDS7Transaction& t = f.Transaction();

  t.StartTransaction();
  EXPECT_TRUE(t.GetActive());
  c.ExecuteSQL(u"INSERT INTO t VALUES (1)");
  EXPECT_EQ(View(c).TranCount, 1);
  t.Commit();
  EXPECT_FALSE(t.GetActive());
  EXPECT_EQ(View(c).TranCount, 0);
  EXPECT_EQ(View(c).Rows, 1);

  t.StartTransaction();
  c.ExecuteSQL(u"INSERT INTO t VALUES (2)");
  EXPECT_EQ(View(c).Rows, 2);
  t.Rollback();
  EXPECT_EQ(View(c).TranCount, 0);
  EXPECT_EQ(View(c).Rows, 1);

  t.StartTransaction();
  c.ExecuteSQL(u"INSERT INTO t VALUES (3)");
  t.Savepoint(u"sp]1"); // a bracket inside the name
  c.ExecuteSQL(u"INSERT INTO t VALUES (4)");
  EXPECT_EQ(View(c).Rows, 3);
  // Takes back row 4 only. Rows 1 and 3 remain, hence 2, and the transaction itself is still open
  // with a count of 1 until the commit.
  t.RollbackToSavepoint(u"sp]1");
  EXPECT_EQ(View(c).TranCount, 1);
  EXPECT_EQ(View(c).Rows, 2);
  t.Commit();
  EXPECT_EQ(View(c).TranCount, 0);
  EXPECT_EQ(Scalar(c, u"SELECT SUM(v) FROM t"), 4); // 1 and 3

  // Committing what the server already ended sends nothing and fails nothing.
  t.StartTransaction();
  // Ends the transaction behind the object's back: the server's count is 0 while t still believes
  // it is active.
  c.ExecuteSQL(u"IF @@TRANCOUNT > 0 COMMIT TRANSACTION");
  EXPECT_EQ(View(c).TranCount, 0);
  t.Commit();
  EXPECT_FALSE(t.GetActive());

  for (TIsolationLevel l : {TIsolationLevel::ilReadCommitted, TIsolationLevel::ilReadUnCommitted,
                            TIsolationLevel::ilRepeatableRead, TIsolationLevel::ilIsolated,
                            TIsolationLevel::ilSnapshot}) {
    // The level is set before the start because it applies to the transaction being opened. The
    // insert and rollback that follow leave the table at 2 rows for the next level.
    f.SetIsolationLevel(l);
    t.StartTransaction();
    EXPECT_EQ(View(c).TranCount, 1) << int(l);
    // The transaction's own level, whatever the connection's.
    EXPECT_EQ(Scalar(c, u"SELECT transaction_isolation_level FROM sys.dm_exec_sessions WHERE "
                        u"session_id = @@SPID"),
              kServerLevel[static_cast<int>(l)])
        << int(l);
    c.ExecuteSQL(u"INSERT INTO t VALUES (10)");
    t.Rollback();
    EXPECT_EQ(View(c).TranCount, 0) << int(l);
    EXPECT_EQ(View(c).Rows, 2) << int(l);
  }

  // Two connections in one transaction: refused before anything is sent.
  TMSSQLConnection other;
  Configure(other, srv.Port());
  other.Connect(String());
  f.AddConnection(&other);
  EXPECT_THROW(f.StartTransaction(), EKqError);
  EXPECT_EQ(View(c).TranCount, 0);
  EXPECT_EQ(View(other).TranCount, 0);
  // With c taken out, one connection remains and the start is accepted. The work now runs in the
  // session of other alone, so the count of c stays 0.
  f.RemoveConnection(&c);
  f.StartTransaction();
  other.ExecuteSQL(u"INSERT INTO t VALUES (5)");
  EXPECT_EQ(View(other).TranCount, 1);
  // (c's reads of t would wait for other's lock on it.)
  EXPECT_EQ(Scalar(c, u"SELECT @@TRANCOUNT"), 0);
  f.Commit();
  EXPECT_EQ(View(c).Rows, 3);
  // From TDS 7.2 the transactions went as transaction-manager requests, never as SQL text.
  const bool byText = std::string(Version) == "7.1";
  // The log covers both connections. Ten transactions start: commit, rollback, savepoint, the one
  // ended by the server, five isolation levels, and the last on other. The refused start adds
  // none, so 7.1 logs 10 begins and the later versions log 0.
  int begins = 0;
  for (const std::string& l : Lines(log))
    if (l.find(Utf16Hex(u"BEGIN TRANSACTION")) != std::string::npos) ++begins;
  EXPECT_EQ(begins, byText ? 10 : 0);
}

} // namespace

TEST(MSSQLConnectionInterop, TransactionsBySqlTextAt71) {
  RunTransactions("7.1");
}

TEST(MSSQLConnectionInterop, TransactionsByRequestsFrom72) {
  for (const char* v : {"7.2", "7.3B", "7.4"})
    RunTransactions(v);
}

TEST(MSSQLConnectionInterop, LoginFailuresAreClearAndLeaveTheObjectUsable) {
  TTdsTestServer srv({});
  ASSERT_NE(srv.Port(), 0);
  // Declared outside the loop so that it outlives each connection made there, which lets its
  // thread finish when the object is destroyed. Only one case connects to it, as it serves a
  // single client.
  TStallingServer stall;
  const int closed = ClosedPort();
  struct {
    const char* What;
    std::function<void(TMSSQLConnection&)> Set;
    // A part of the message to look for. An empty text is found in any message, so for the server
    // that is down just the check that some error was raised counts.
    std::string Expect;
  } cases[] = {
      {"wrong password", [](TMSSQLConnection& c) { c.SetPassword(u"wrong"); },
       "Login failed for user 'sa'."},
      {"unknown database", [](TMSSQLConnection& c) { c.SetDatabase(u"nodb"); },
       "Cannot open database \"nodb\""},
      {"server down", [&](TMSSQLConnection& c) { c.SetPort(closed); }, ""},
      {"server stalls in the login", [&](TMSSQLConnection& c) { c.SetPort(stall.Port()); },
       "time-out"},
  };
  for (const auto& x : cases) {
    TMSSQLConnection c;
    Configure(c, srv.Port());
    // Lowers the 10 seconds of Configure to 2, so the stalled login ends soon; the bound of 6
    // leaves room for a slow machine and would still catch a time-out that was ignored.
    c.SetProp(prConnectionTimeout, Variant(int32_t(2)));
    x.Set(c);
    const auto t0 = Clock::now();
    const std::string e = Failure([&] { c.Connect(String()); });
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(6)) << x.What;
    EXPECT_NE(e, "") << x.What;
    EXPECT_NE(e.find(x.Expect), std::string::npos) << x.What << ": " << e;
    EXPECT_FALSE(c.GetConnected()) << x.What;
    // The same object, set right, connects.
    c.SetPort(srv.Port());
    c.SetPassword(u"Secret#1");
    c.SetDatabase(u"master");
    EXPECT_EQ(Failure([&] { c.Connect(String()); }), "") << x.What;
    EXPECT_TRUE(c.GetConnected()) << x.What;
  }
}

TEST(MSSQLConnectionInterop, AssignConnectSharesTheSession) {
  TTdsTestServer srv({});
  ASSERT_NE(srv.Port(), 0);
  // Held by pointer so that the owner can be destroyed while the attached connection still exists.
  auto owner = std::make_unique<TMSSQLConnection>();
  Configure(*owner, srv.Port());
  owner->Connect(String());
  const int64_t spid = Scalar(*owner, u"SELECT @@SPID");
  TMSSQLConnection attached;
  attached.AssignConnect(owner.get());
  EXPECT_TRUE(attached.GetConnected());
  // The same connector and the same @@SPID show that no second login took place: both objects
  // speak over one session.
  EXPECT_EQ(attached.GetConnector(), owner->GetConnector());
  EXPECT_EQ(Scalar(attached, u"SELECT @@SPID"), spid);
  attached.Disconnect(); // only its flag
  EXPECT_FALSE(attached.GetConnected());
  owner->Ping();
  attached.AssignConnect(owner.get());
  owner.reset(); // the owner goes: the shared session is closed, never used after free
  EXPECT_THROW(attached.Ping(), Exception);
}

TEST(MSSQLConnectionInterop, ThroughProxiesAndTheHttpTunnel) {
  TTdsTestServer srv({});
  ASSERT_NE(srv.Port(), 0);
  TTempDir dir;
  lorq::test::TTinyproxy http(dir, "");
  ASSERT_TRUE(http.Ready());
  TTempDir socksDir;
  lorq::test::TDanted socks(socksDir, "none");
  ASSERT_TRUE(socks.Ready()) << socks.Log();
  lorq::test::TTunnelScript script;
  ASSERT_NE(script.Port(), 0);
  // Stands in for a proxy or tunnel that is down. If a setting were ignored, the connection would
  // reach the server directly and the expected failure would not happen.
  const int closed = ClosedPort();
  const std::string tunnelUrl = script.Url();
  const std::string deadUrl = "http://127.0.0.1:" + std::to_string(closed) + "/tunnel.php";
  struct {
    const char* What;
    std::function<void(TMSSQLConnection&, bool Up)> Set;
  } ways[] = {
      {"HTTP CONNECT proxy",
       [&](TMSSQLConnection& c, bool Up) {
         c.ProxyOptions = lorq::test::HttpProxy(Up ? http.Port() : closed);
       }},
      {"SOCKS5 proxy",
       [&](TMSSQLConnection& c, bool Up) {
         c.ProxyOptions =
             lorq::test::SocksProxy(TQxSocksVersion::svSocks5, Up ? socks.Port() : closed);
       }},
      {"HTTP tunnel",
       [&](TMSSQLConnection& c, bool Up) {
         c.HttpOptions.SetUrl(Utf8ToString(Up ? tunnelUrl : deadUrl));
         c.HttpOptions.SetEnabled(true);
       }},
  };
  for (const auto& w : ways) {
    TMSSQLConnection c;
    Configure(c, srv.Port());
    // With the proxy or tunnel down the login fails: it is on the way.
    w.Set(c, false);
    EXPECT_NE(Failure([&] { c.Connect(String()); }), "") << w.What;
    // The same object is switched to the working way, so the failed attempt must leave nothing
    // behind that blocks the next.
    w.Set(c, true);
    ASSERT_EQ(Failure([&] { c.Connect(String()); }), "") << w.What;
    EXPECT_EQ(Scalar(c, u"SELECT 6 * 7"), 42) << w.What;
    c.Disconnect();
  }
  EXPECT_TRUE(script.WaitForCount("c", 1)); // the tunnel's connect request reached the script
}

namespace {

// A transaction whose isolation-level property (read by the session setup after each login)
// raises EFailOver, after closing the session when told: a fail-over that did, or did not,
// leave the connection up.
class TFailOverTransaction : public TTDS7Transaction {
public:
  TFailOverTransaction(TMSSQLConnection& C, bool Restored) : FConnection(C), FRestored(Restored) {}
  bool GetProp(int Prop, Variant& Value) const override {
    // Fires once. The flag is cleared before the throw, so the next read of the level gets the
    // real value and a later login can finish.
    if (Prop == prIsolationLevel && Armed) {
      Armed = false;
      // Closes through the connector, beneath the connection object, which therefore has to find
      // out for itself that its session is gone.
      if (!FRestored) FConnection.GetTDS7Connector()->Disconnect();
      throw EFailOver();
    }
    return TTDS7Transaction::GetProp(Prop, Value);
  }
  // Mutable because GetProp is const and still has to disarm the object.
  mutable bool Armed = true;

private:
  TMSSQLConnection& FConnection;
  bool FRestored;
};

} // namespace

TEST(MSSQLConnectionInterop, FailOverIsQuietOnlyWhenTheConnectionIsUp) {
  TTdsTestServer srv({});
  ASSERT_NE(srv.Port(), 0);
  for (bool restored : {true, false}) {
    TMSSQLConnection c;
    Configure(c, srv.Port());
    // The factory has to be in place before Connect, whose session setup asks the internal
    // transaction for its level and so meets the exception.
    c.SetTransactionFactory([&c, restored]() -> std::unique_ptr<TQxTransaction> {
      return std::make_unique<TFailOverTransaction>(c, restored);
    });
    if (restored) {
      EXPECT_NO_THROW(c.Connect(String()));
      EXPECT_TRUE(c.GetConnected());
      c.Ping();
    } else {
      // With the session closed, the exception must reach the caller and the object must count as
      // not connected; with the session up, the same exception is swallowed and Connect returns
      // normally.
      EXPECT_THROW(c.Connect(String()), EFailOver);
      EXPECT_FALSE(c.GetConnected());
      c.Connect(String()); // disarmed: the next login works
      EXPECT_TRUE(c.GetConnected());
    }
  }
}
