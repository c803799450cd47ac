// The SQL Server connection without a server: host and instance texts, the Browser's answer,
// option defaults and conversions, server text splitting, provider and authentication checks,
// the collation's locale, and the transaction's checks before anything is sent.
#include <gtest/gtest.h>

#include <chrono>

#include "LoopbackPeers.h"
#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/Tds7Connector.h"
#include "sqlserver/Tds7Transaction.h"
#include "sqlserver/platform/MSConsts.h"

using namespace lorq;

namespace {

template <class E, class F> std::string Raised(F&& Fn) {
  try {
    Fn();
  } catch (const E& e) {
    return StringToUtf8(e.Message());
  }
  return "(nothing raised)";
}

} // namespace

TEST(SqlConnector, HostStrings) {
  struct {
    const char16_t* In;
    const char16_t* Host;
    int32_t Port;
  } cases[] = {
      {u"tcp:srv,1444", u"srv", 1444},
      {u"TCP:srv", u"srv", 0},
      {u"srv,1433", u"srv", 1433},
      {u"srv", u"srv", 0},
      {u" srv , 1500 ", u"srv", 1500},
      {u"127.0.0.1,1500", u"127.0.0.1", 1500},
      {u"db-1.example.com", u"db-1.example.com", 0},
      {u"tcp:db-1.example.com,2000", u"db-1.example.com", 2000},
      {u"(local)", u"(local)", 0},
      {u".", u".", 0},
      {u"tcp", u"tcp", 0},         // a host of that name
      {u"tcp srv", u"tcp srv", 0}, // no colon: not the prefix, the text stays
      {u"srv,x", u"srv", 0},
  };
  for (const auto& c : cases) {
    String host = c.In;
    int32_t port = 0;
    TSqlConnector::ParseHostString(host, port);
    EXPECT_EQ(StringToUtf8(host), StringToUtf8(c.Host)) << StringToUtf8(c.In);
    EXPECT_EQ(port, c.Port) << StringToUtf8(c.In);
  }
}

TEST(SqlConnector, InstanceStrings) {
  struct {
    const char16_t* In;
    const char16_t* Instance;
    int32_t Port; // starts at 7
  } cases[] = {
      {u"inst,1500", u"inst", 1500}, {u" inst , 1501 ", u"inst", 1501}, {u"inst", u"inst", 7},
      {u"inst,abc", u"inst", 0},     {u"inst,1,2", u"inst", 0},         {u",1502", u"", 1502},
  };
  for (const auto& c : cases) {
    String inst = c.In;
    int32_t port = 7;
    TSqlConnector::ParseInstanceString(inst, port);
    EXPECT_EQ(StringToUtf8(inst), StringToUtf8(c.Instance)) << StringToUtf8(c.In);
    EXPECT_EQ(port, c.Port) << StringToUtf8(c.In);
  }
}

TEST(Tds7Connector, BrowserAnswerRecords) {
  const String answer =
      u"ServerName;SRV;InstanceName;OTHER;IsClustered;No;Version;16.0;tcp;1500;;"
      u"ServerName;SRV;InstanceName;INST;IsClustered;No;Version;16.0;np;\\\\srv\\pipe;;"
      u"ServerName;SRV;InstanceName;INST;IsClustered;No;Version;16.0;tcp;1435;;"
      u"ServerName;SRV;InstanceName;MSSQLSERVER;IsClustered;No;Version;16.0;tcp;1433;;"
      u"ServerName;SRV;InstanceName;SHORT;tcp;1999";
  EXPECT_EQ(TTDS7Connector::FindInstancePort(answer, u"inst"), 1435); // not the np record
  EXPECT_EQ(TTDS7Connector::FindInstancePort(answer, u"other"), 1500);
  EXPECT_EQ(TTDS7Connector::FindInstancePort(answer, u""), 1433);
  EXPECT_EQ(TTDS7Connector::FindInstancePort(answer, u"short"), 0); // under 10 fields
  EXPECT_EQ(TTDS7Connector::FindInstancePort(answer, u"nope"), 0);
  EXPECT_EQ(TTDS7Connector::FindInstancePort(u"", u"inst"), 0);
  EXPECT_EQ(TTDS7Connector::FindInstancePort(u"ServerName;", u"inst"), 0);
  EXPECT_THROW(TTDS7Connector::FindInstancePort(
                   u"ServerName;S;InstanceName;INST;IsClustered;No;Version;16;tcp;14x5;;", u"inst"),
               EConvertError);
  EXPECT_THROW(
      TTDS7Connector::FindInstancePort(
          u"ServerName;S;InstanceName;INST;IsClustered;No;Version;16;tcp;70000;;", u"inst"),
      EConvertError);
}

namespace {
using lorq::test::TScriptedUdpPeer;
const std::string kHeader("\x05\x40\x00", 3);
const std::string kInst = "ServerName;SRV;InstanceName;INST;IsClustered;No;Version;16.0;tcp;1435;;";
} // namespace

TEST(Tds7Connector, BrowserLookup) {
  struct {
    const char* What;
    std::vector<std::string> Replies;
    const char16_t* Instance;
    int32_t Port;
    size_t Requests;
  } cases[] = {
      {"one answer", {kHeader + kInst}, u"inst", 1435, 1},
      {"short datagrams are skipped", {"\x05", "\x05\x01", kHeader + kInst}, u"INST", 1435, 3},
      {"answers without ServerName are asked again",
       {kHeader + "junk", kHeader + kInst},
       u"inst",
       1435,
       2},
      {"a header alone", {kHeader, kHeader + kInst}, u"inst", 1435, 2},
      {"never a ServerName: 16 tries", {kHeader + "junk"}, u"inst", 0, 16},
  };
  for (const auto& c : cases) {
    TScriptedUdpPeer b(c.Replies);
    TMSSQLConnection conn;
    conn.BrowserPort = b.Port();
    TTDS7Connector k(&conn);
    EXPECT_EQ(k.GetInstancePort(u"127.0.0.1", c.Instance), c.Port) << c.What;
    EXPECT_EQ(b.Requests(), c.Requests) << c.What;
  }
  // The Browser answers but does not know the instance: the default port would reach another.
  TScriptedUdpPeer b({kHeader + kInst});
  TMSSQLConnection conn;
  conn.BrowserPort = b.Port();
  TTDS7Connector k(&conn);
  EXPECT_NE(Raised<EKqError>([&] { k.GetInstancePort(u"127.0.0.1", u"nope"); }).find("nope"),
            std::string::npos);
  // Nobody listens: no port, at once.
  TMSSQLConnection quiet;
  {
    TScriptedUdpPeer gone({kHeader});
    quiet.BrowserPort = gone.Port();
  }
  TTDS7Connector q(&quiet);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(q.GetInstancePort(u"(local)", u"inst"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST(Tds7Connector, CollationLocale) {
  TMSSQLConnection conn;
  TTDS7Connector k(&conn);
  conn.SetProp(prLocaleIdentifier, Variant(int64_t(0)));
  k.DoCollationChanged({Variant(TBytes{0x09, 0x04, 0xD0, 0x00, 0x34}), Variant(TBytes{})});
  EXPECT_EQ(conn.Options().LocaleIdentifier, 1033u);
  k.DoCollationChanged({Variant(TBytes{0x07, 0x04, 0x0F, 0x00, 0x00})}); // bits 0-19 only
  EXPECT_EQ(conn.Options().LocaleIdentifier, 0xF0407u);
}

TEST(MSSQLConnection, Defaults) {
  TMSSQLConnection c;
  Variant v;
  struct {
    int Id;
    int64_t Value;
  } ints[] = {{prConnectionTimeout, 15},
              {prPacketSize, 4096},
              {prDefaultLockTimeout, 2000},
              {prPort, 1433},
              {prProvider, 0},
              {prAuthentication, 1},
              {prIPVersion, 0}};
  for (const auto& i : ints) {
    ASSERT_TRUE(c.GetProp(i.Id, v)) << i.Id;
    EXPECT_EQ(v.AsInt64(), i.Value) << i.Id;
  }
  EXPECT_TRUE(c.GetProp(prQuotedIdentifier, v) && v.AsBoolean());
  EXPECT_TRUE(c.GetProp(prMultipleConnections, v) && v.AsBoolean());
  EXPECT_TRUE(c.GetProp(prEncrypt, v) && !v.AsBoolean());
  // Stored for the component layer, answered by the base: not here.
  for (int id : {prLockTimeout, prOldPassword, prLocaleIdentifier, prWideMemos}) {
    EXPECT_FALSE(c.GetProp(id, v)) << id;
    EXPECT_TRUE(v.IsEmpty()) << id;
  }
  EXPECT_FALSE(c.GetConnected());
  EXPECT_EQ(c.GetConnector(), nullptr);
}

TEST(MSSQLConnection, SetPropConversions) {
  TMSSQLConnection c;
  EXPECT_TRUE(c.SetProp(prLocaleIdentifier, Variant(int64_t(0x1'0000'0409))));
  EXPECT_EQ(c.Options().LocaleIdentifier, 0x409u); // low 32 bits
  EXPECT_TRUE(c.SetProp(prApplicationIntent, Variant(int32_t(0x101))));
  EXPECT_EQ(c.Options().ApplicationIntent, TApplicationIntent::aiReadOnly); // low byte
  EXPECT_TRUE(c.SetProp(prLanguage, Variant(u"Deutsch")));
  Variant v;
  EXPECT_TRUE(c.GetProp(prLanguage, v));
  EXPECT_EQ(StringToUtf8(v.AsString()), "Deutsch");
  EXPECT_TRUE(c.SetProp(prPort, Variant(int32_t(2000))));
  EXPECT_EQ(c.GetPort(), 2000);
  // Not connected: the quoted-identifier option is stored, nothing runs.
  EXPECT_TRUE(c.SetProp(prQuotedIdentifier, Variant(false)));
  EXPECT_FALSE(c.Options().QuotedIdentifier);
  EXPECT_TRUE(c.SetProp(prDatabase, Variant(u"")));
  EXPECT_FALSE(c.SetProp(9999, Variant(int32_t(1))));
}

TEST(MSSQLConnection, ServerText) {
  struct {
    const char16_t* Server;
    const char16_t* Host;
    const char16_t* Instance;
  } cases[] = {
      {u"srv\\inst", u"srv", u"inst"},
      {u"srv\\inst\\more", u"srv", u"inst\\more"},
      {u"srv", u"srv", u""},
      {u"\\inst", u"", u"inst"},
      {u"srv\\inst,1500", u"srv", u"inst,1500"},
  };
  TMSSQLConnection c;
  for (const auto& x : cases) {
    c.SetServer(x.Server);
    EXPECT_EQ(StringToUtf8(c.GetServer()), StringToUtf8(x.Server));
    EXPECT_EQ(StringToUtf8(c.GetHost()), StringToUtf8(x.Host)) << StringToUtf8(x.Server);
    EXPECT_EQ(StringToUtf8(c.GetInstanceName()), StringToUtf8(x.Instance))
        << StringToUtf8(x.Server);
  }
}

TEST(MSSQLConnection, ProviderChoice) {
  TMSSQLConnection c;
  for (TMSProvider p : {TMSProvider::prSQL, TMSProvider::prNativeClient, TMSProvider::prCompact,
                        TMSProvider::prMSOLEDB}) {
    EXPECT_EQ(Raised<Exception>([&] { c.SetProvider(p); }), StringToUtf8(SOnlyDirectModeSupported));
    EXPECT_EQ(c.GetProvider(), TMSProvider::prAuto);
  }
  c.CreateConnector();
  ASSERT_NE(c.GetConnector(), nullptr);
  c.SetProvider(TMSProvider::prDirect);
  EXPECT_EQ(c.GetProvider(), TMSProvider::prDirect);
  EXPECT_EQ(c.GetConnector(), nullptr); // freed with the change
  c.CreateConnector();
  c.SetProvider(TMSProvider::prDirect); // the same: kept
  EXPECT_NE(c.GetConnector(), nullptr);
}

TEST(MSSQLConnection, OnlySqlLoginsBeforeAnyNetwork) {
  // 192.0.2.1 is a documentation address: a connect attempt would hang, not fail at once.
  for (TMSAuthentication a :
       {TMSAuthentication::auWindows, TMSAuthentication::auADPassword,
        TMSAuthentication::auADIntegrated, TMSAuthentication::auActiveDirectoryMSI,
        TMSAuthentication::auSqlPassword, TMSAuthentication::auADServicePrincipal}) {
    TMSSQLConnection c;
    c.SetServer(u"192.0.2.1");
    c.SetProp(prConnectionTimeout, Variant(int32_t(30)));
    c.SetProp(prAuthentication, Variant(int32_t(a)));
    const auto t0 = std::chrono::steady_clock::now();
    const std::string e = Raised<EKqError>([&] { c.Connect(String()); });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(e, StringToUtf8(a == TMSAuthentication::auWindows
                                  ? String(SWindowsAuthenticationNotSupported)
                                  : String(SSqlLoginOnly)));
    EXPECT_FALSE(c.GetConnected());
  }
}

TEST(MSSQLConnection, ClosedConnectionRefusesWork) {
  TMSSQLConnection c;
  EXPECT_THROW(c.Ping(), EKqError);
  EXPECT_FALSE(c.CheckIsValid()); // never raises
  EXPECT_THROW(c.SetLockTimeout(100), EKqError);
  c.SetIsolationLevel(TQxIsolationLevel::ilSnapshot); // stored for the next login
  EXPECT_EQ(c.GetIsolationLevel(), TQxIsolationLevel::ilSnapshot);
  c.SetDatabase(u""); // closed: an empty name is kept
  EXPECT_TRUE(c.GetDatabase().empty());
}

TEST(Tds7Transaction, ChecksBeforeAnythingIsSent) {
  TTDS7Transaction t;
  EXPECT_EQ(Raised<EKqError>([&] { t.StartTransaction(); }),
            StringToUtf8(SNoConnectionsInTransaction));
  TMSSQLConnection a, b;
  t.AddConnection(&a);
  EXPECT_EQ(Raised<EKqError>([&] { t.Commit(); }), StringToUtf8(SConnectionInTransactionNotActive));
  t.AddConnection(&b);
  EXPECT_EQ(Raised<EKqError>([&] { t.Rollback(); }), StringToUtf8(SMultiConnectionsInTransaction));
  t.RemoveConnection(&b);
  // A name the length byte cannot carry fails first, whatever the connection.
  const String longName(128, u'n');
  EXPECT_NE(Raised<EKqError>([&] { t.Savepoint(longName); }).find("127"), std::string::npos);
  EXPECT_NE(Raised<EKqError>([&] { t.RollbackToSavepoint(longName); }).find("127"),
            std::string::npos);
  EXPECT_EQ(Raised<EKqError>([&] { t.Savepoint(String(127, u'n')); }),
            StringToUtf8(SConnectionInTransactionNotActive));
  EXPECT_FALSE(t.GetActive());
}

TEST(Fravel, KindAndIsolationLevel) {
  TFravel f;
  EXPECT_EQ(static_cast<int>(f.GetTransactionType()), 1);
  for (TIsolationLevel l : {TIsolationLevel::ilSnapshot, TIsolationLevel::ilIsolated,
                            TIsolationLevel::ilReadUnCommitted, TIsolationLevel::ilReadCommitted}) {
    f.SetIsolationLevel(l);
    EXPECT_EQ(f.GetIsolationLevel(), l);
  }
  TMSSQLConnection a, b;
  EXPECT_EQ(f.AddConnection(&a), 0);
  EXPECT_EQ(f.AddConnection(&b), 1);
  EXPECT_EQ(f.AddConnection(&a), 0);
  f.RemoveConnection(&a);
  EXPECT_EQ(f.Transaction().Connections().size(), 1u);
}
