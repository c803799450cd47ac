// The classes a SQL Server connection makes for the objects that work over it, against the TDS
// test server: each is of the direct provider's class and works over the connection (a command
// runs, a record set opens, a transaction rolls back, a loader loads, metadata answers), the
// connection accepts only its own commands and record sets, and the metadata takes the SQL
// Server 2000 form exactly when the server is version 8 or older.
#include <gtest/gtest.h>

#include "TdsTestConnection.h"
#include "TdsTestServer.h"
#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/Tds7Command.h"
#include "sqlserver/Tds7Loader.h"
#include "sqlserver/Tds7MetaData.h"
#include "sqlserver/Tds7RecordSet.h"
#include "sqlserver/Tds7RecordSetCommand.h"
#include "sqlserver/Tds7Transaction.h"
#include "sqlserver/platform/MSDataTypeMap.h"

using namespace lorq;
using lorq::test::Scalar;
using lorq::test::TTdsTestServer;

namespace {

// A command and a record set of no family, to be refused.
class TForeignCommand : public TQxCommand {
public:
  void Execute() override {}
};
class TForeignRecordSet : public TQxRecordSet {
protected:
  bool InternalFetch(bool) override { return false; }
};

class ConnectionClassesInterop : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(Srv.Port(), 0);
    lorq::test::ConnectToTestServer(Conn, Srv.Port());
    Conn.ExecuteSQL(u"CREATE TABLE t (id INT NOT NULL, name NVARCHAR(20))");
    Conn.ExecuteSQL(u"INSERT INTO t VALUES (1, N'one'), (2, N'two')");
  }
  void TearDown() override {
    if (Conn.GetConnected()) Conn.Disconnect();
  }
  TTdsTestServer Srv{std::vector<std::string>{}};
  TMSSQLConnection Conn;
};

TEST_F(ConnectionClassesInterop, CommandRunsAndIsChecked) {
  std::unique_ptr<TQxCommand> q = Conn.GetCommandClass();
  auto* cmd = dynamic_cast<TTDS7Command*>(q.get());
  ASSERT_NE(cmd, nullptr);

  Conn.SetProp(prConnectionTimeout, Variant(int32_t(7)));
  ASSERT_NE(cmd->CommandTimeout(), 7);
  Conn.InitCommandProp(*cmd);
  EXPECT_EQ(cmd->CommandTimeout(), 7);

  cmd->SetCursorState(TCursorState::csExecuted);
  EXPECT_TRUE(Conn.CheckCommand(*cmd));
  EXPECT_EQ(cmd->GetCursorState(), TCursorState::csInactive);
  // A record set's command is a TDS 7 command too.
  TTDS7RecordSetCommand rsCmd(&Conn);
  EXPECT_TRUE(Conn.CheckCommand(rsCmd));

  TForeignCommand foreign;
  foreign.SetCursorState(TCursorState::csExecuted);
  EXPECT_FALSE(Conn.CheckCommand(foreign));
  EXPECT_EQ(foreign.GetCursorState(), TCursorState::csExecuted);

  cmd->SetConnection(&Conn);
  cmd->SetSQL(u"INSERT INTO t VALUES (3, N'three')");
  cmd->Execute();
  EXPECT_EQ(Scalar(Conn, u"SELECT COUNT(*) FROM t"), 3);
}

TEST_F(ConnectionClassesInterop, RecordSetOpensAndIsChecked) {
  std::unique_ptr<TQxRecordSet> q = Conn.GetRecordSetClass();
  auto* rs = dynamic_cast<TTDS7RecordSet*>(q.get());
  ASSERT_NE(rs, nullptr);
  EXPECT_TRUE(Conn.CheckRecordSet(*rs));
  EXPECT_FALSE(Conn.CheckRecordSet(TForeignRecordSet()));

  TTDS7RecordSetCommand cmd(&Conn);
  rs->SetSource(&cmd);
  cmd.SetSQL(u"SELECT id, name FROM t ORDER BY id");
  rs->Execute();
  rs->FetchAll();
  std::vector<std::pair<int64_t, std::string>> rows;
  rs->SetToBegin();
  TRecordView v;
  while (rs->GetNextRecord(v))
    rows.emplace_back(rs->GetFieldAsVariant(1, v).AsInt64(),
                      StringToUtf8(rs->GetFieldAsVariant(2, v).AsString()));
  rs->Close();
  const std::vector<std::pair<int64_t, std::string>> want = {{1, "one"}, {2, "two"}};
  EXPECT_EQ(rows, want);
}

TEST_F(ConnectionClassesInterop, TransactionRollsBack) {
  std::unique_ptr<TQxTransaction> t = Conn.GetTransactionClass();
  ASSERT_NE(dynamic_cast<TTDS7Transaction*>(t.get()), nullptr);
  // The connection's own transaction comes from the same class.
  EXPECT_NE(dynamic_cast<TTDS7Transaction*>(Conn.GetInternalTransaction()), nullptr);

  t->AddConnection(&Conn);
  t->StartTransaction();
  Conn.ExecuteSQL(u"INSERT INTO t VALUES (9, N'nine')");
  EXPECT_EQ(Scalar(Conn, u"SELECT COUNT(*) FROM t"), 3);
  t->Rollback();
  EXPECT_EQ(Scalar(Conn, u"SELECT COUNT(*) FROM t"), 2);
}

TEST_F(ConnectionClassesInterop, LoaderLoads) {
  std::unique_ptr<TQxLoader> l = Conn.GetLoaderClass();
  ASSERT_NE(dynamic_cast<TTDS7Loader*>(l.get()), nullptr);
  l->SetConnection(&Conn);
  l->SetTableName(u"t");
  l->Prepare();
  ASSERT_EQ(l->ColumnCount(), 2);
  for (int r = 1; r <= 3; ++r) {
    l->PutColumnData(0, r, Variant(int32_t(10 + r)));
    l->PutColumnData(1, r, Variant(String(u"loaded")));
  }
  l->DoLoad();
  l->Finish();
  EXPECT_EQ(Scalar(Conn, u"SELECT COUNT(*) FROM t WHERE name = N'loaded'"), 3);
}

TEST_F(ConnectionClassesInterop, MapRulesStartEmpty) {
  std::unique_ptr<TMSMapRules> m = Conn.GetMapRulesClass();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Count(), 0);
  EXPECT_EQ(m->MapDataType(dtInt32, 4, 0), dtInt32);
}

// The table names a metadata request for tables answers.
std::vector<std::string> TableNames(TQxMetaData& M, TMSSQLConnection& C) {
  TMemData& d = M.GetMetaData(&C, u"Tables", {{u"TABLE_NAME", u"t"}});
  TFieldDesc* f = d.FindField(u"TABLE_NAME");
  EXPECT_NE(f, nullptr);
  if (!f) return {};
  const int field = f->FieldNo;
  std::vector<std::string> names;
  d.SetToBegin();
  TRecordView v;
  while (d.GetNextRecord(v))
    names.push_back(StringToUtf8(d.GetFieldAsVariant(field, v).AsString()));
  return names;
}

TEST(ConnectionClassesVersions, MetaDataFormFollowsTheServerVersion) {
  struct Case {
    std::vector<std::string> Options;
    int Major;
    bool Form2000;
  };
  const Case cases[] = {
      {{"--tds-version", "7.1", "--server-version", "8.0.2039"}, 8, true},
      {{"--tds-version", "7.2", "--server-version", "9.0.1399"}, 9, false},
      {{}, 0, false}, // the test server's own version
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Major);
    TTdsTestServer srv(k.Options);
    ASSERT_NE(srv.Port(), 0);
    TMSSQLConnection c;
    c.SetDatabase(u"lorq");
    lorq::test::ConnectToTestServer(c, srv.Port());
    if (k.Major != 0) {
      EXPECT_EQ(c.ServerMajorVer(), k.Major);
    }
    c.ExecuteSQL(u"CREATE TABLE t (id INT)");
    std::unique_ptr<TQxMetaData> m = c.GetMetaDataClass();
    ASSERT_NE(dynamic_cast<TTDS7MetaData*>(m.get()), nullptr);
    EXPECT_EQ(dynamic_cast<TTDS7MetaData2000*>(m.get()) != nullptr, k.Form2000);
    EXPECT_EQ(TableNames(*m, c), std::vector<std::string>{"t"});
  }
}

} // namespace
