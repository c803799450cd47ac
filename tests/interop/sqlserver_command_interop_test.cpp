// TTDS7Command against the TDS test server: plain SQL, sp_executesql with each parameter type,
// stored procedures by name with output parameters and return value, prepare/execute/
// unprepare, array DML landing in the server, the procedure catalog, the describes, server
// errors with their fields, non-blocking execution on several connections, cancel and
// time-out with the connection (and the command) usable afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TdsTestServer.h"
#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/Tds7Command.h"
#include "sqlserver/Tds7Connector.h"

using namespace lorq;
using lorq::test::TTdsTestServer;

namespace {

using Clock = std::chrono::steady_clock;

std::string U8(const String& S) {
  return StringToUtf8(S);
}

std::unique_ptr<TMSSQLConnection> Connect(int Port) {
  auto c = std::make_unique<TMSSQLConnection>();
  c->SetServer(u"127.0.0.1");
  c->SetPort(Port);
  c->SetUsername(u"sa");
  c->SetPassword(u"Secret#1");
  c->SetProp(prConnectionTimeout, Variant(int32_t(10)));
  c->Connect(String());
  return c;
}

using TRows = std::vector<std::vector<Variant>>;

// Collects the rows of the command's answers.
struct TRowSink {
  TRows Rows;
  void Attach(TTDS7Command& Cmd) {
    TTDSRowValueHandlers h;
    h.OnNullValue = [this, &Cmd](int32_t A, int32_t, bool IsNull) {
      if (A == 0) Rows.emplace_back(Cmd.Context().Columns.size());
      if (!Rows.empty() && size_t(A) < Rows.back().size())
        Rows.back()[size_t(A)] = IsNull ? Variant::Null() : Variant();
    };
    h.OnValue = [this](int32_t A, int32_t, const Variant& V) {
      if (!Rows.empty() && size_t(A) < Rows.back().size()) Rows.back()[size_t(A)] = V;
    };
    Cmd.SetRowValueHandlers(h);
  }
};

std::unique_ptr<TTDS7Command> Command(TMSSQLConnection& C, const String& SQL) {
  auto cmd = std::make_unique<TTDS7Command>();
  cmd->SetConnection(&C);
  cmd->SetSQL(SQL);
  cmd->ParseSQL(true);
  return cmd;
}

TRows Query(TMSSQLConnection& C, const String& SQL) {
  auto cmd = Command(C, SQL);
  TRowSink sink;
  sink.Attach(*cmd);
  cmd->Execute();
  return sink.Rows;
}

void Bind(TParamDesc& P, uint16_t DataType, const Variant& Value, int32_t Size = 0) {
  P.SetDataType(DataType);
  P.SetSize(Size);
  if (Value.IsEmptyOrNull())
    P.SetNull(true);
  else
    P.SetValue(Value);
  P.SetIsBound(true);
}

class CommandTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Server = new TTdsTestServer({}); }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }
  void SetUp() override {
    ASSERT_GT(Server->Port(), 0);
    Conn = Connect(Server->Port());
  }
  static TTdsTestServer* Server;
  std::unique_ptr<TMSSQLConnection> Conn;
};
TTdsTestServer* CommandTest::Server = nullptr;

} // namespace

TEST_F(CommandTest, PlainSqlRowsAndCounts) {
  auto create = Command(*Conn, u"CREATE TABLE plain1 (id int, name nvarchar(20))");
  create->Execute();
  auto ins = Command(*Conn, u"INSERT INTO plain1 VALUES (1, N'one'), (2, N'two'), (3, N'x''y')");
  ins->Execute();
  EXPECT_EQ(ins->GetRowsAffected(), 3);
  auto upd = Command(*Conn, u"UPDATE plain1 SET name = N'z' WHERE id > 1; DELETE FROM plain1 "
                            u"WHERE id = 1");
  upd->Execute();
  // The counts of the batch's statements add up.
  EXPECT_EQ(upd->GetRowsAffected(), 3);
  const TRows rows = Query(*Conn, u"SELECT id, name FROM plain1 ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].AsInteger(), 2);
  EXPECT_EQ(U8(rows[1][1].AsString()), "z");
  // The same command runs again.
  upd->Execute();
  EXPECT_EQ(upd->GetRowsAffected(), 2);
}

TEST_F(CommandTest, ExecuteSqlParameterTypes) {
  struct {
    uint16_t Type;
    Variant Value;
    std::string Expected; // the value read back, as text
  } cases[] = {
      {dtInt32, Variant(int32_t(-123456)), "-123456"},
      {dtInt16, Variant(int16_t(-1234)), "-1234"},
      {dtUInt8, Variant(uint8_t(200)), "200"},
      {dtInt64, Variant(int64_t(9007199254740993)), "9007199254740993"},
      {dtBoolean, Variant(true), "True"},
      {dtFloat, Variant(2.5), "2.5"},
      {dtWideString, Variant(String(u"h\u00e9llo 'q'")), "h\xc3\xa9llo 'q'"},
      {dtString, Variant(AnsiString("plain")), "plain"},
      {dtWideMemo, Variant(String(5000, u'w')), std::string(5000, 'w')},
      {dtVarBytes, Variant(TBytes{1, 2, 0, 255}), std::string("\x01\x02\x00\xff", 4)},
      {dtInt32, Variant::Null(), "(null)"},
  };
  for (const auto& c : cases) {
    auto cmd = Command(*Conn, u"SELECT :v AS v");
    ASSERT_EQ(cmd->Params().Count(), 1);
    Bind(cmd->Params()[0], c.Type, c.Value);
    TRowSink sink;
    sink.Attach(*cmd);
    cmd->Execute();
    ASSERT_EQ(sink.Rows.size(), 1u) << c.Type;
    const Variant& v = sink.Rows[0][0];
    std::string got;
    if (v.IsNull())
      got = "(null)";
    else if (v.VarType() == (varArray | varByte))
      got.assign(v.AsBytes().begin(), v.AsBytes().end());
    else
      got = U8(v.AsString());
    EXPECT_EQ(got.size() > 60 ? std::to_string(got.size()) + got.substr(0, 5) : got,
              c.Expected.size() > 60 ? std::to_string(c.Expected.size()) + c.Expected.substr(0, 5)
                                     : c.Expected)
        << "type " << c.Type;
  }
}

TEST_F(CommandTest, NamedAndPositionalMarkers) {
  Command(*Conn, u"CREATE TABLE mk (a int, b nvarchar(10))")->Execute();
  auto ins = Command(*Conn, u"INSERT INTO mk VALUES (?, ?)");
  ASSERT_EQ(ins->Params().Count(), 2);
  Bind(ins->Params()[0], dtInt32, Variant(int32_t(7)));
  Bind(ins->Params()[1], dtWideString, Variant(String(u"seven")));
  ins->Execute();
  EXPECT_EQ(ins->GetRowsAffected(), 1);
  // A name used twice is one parameter; a colon inside a string is no marker.
  auto sel = Command(*Conn, u"SELECT b, ':a' FROM mk WHERE a = :a OR a = :a + 0");
  ASSERT_EQ(sel->Params().Count(), 1);
  Bind(sel->Params()[0], dtInt32, Variant(int32_t(7)));
  TRowSink sink;
  sink.Attach(*sel);
  sel->Execute();
  ASSERT_EQ(sink.Rows.size(), 1u);
  EXPECT_EQ(U8(sink.Rows[0][0].AsString()), "seven");
  EXPECT_EQ(U8(sink.Rows[0][1].AsString()), ":a");
}

TEST_F(CommandTest, ParameterNameThatIsNoIdentifierIsRefused) {
  auto cmd = Command(*Conn, u"SELECT 1");
  auto& p = cmd->Params().Add(std::make_unique<TTDS7ParamDesc>());
  p.SetName(u"x int; DROP TABLE t --");
  Bind(p, dtInt32, Variant(int32_t(1)));
  try {
    cmd->Execute();
    FAIL() << "nothing raised";
  } catch (const EKqError& e) {
    EXPECT_NE(U8(e.Message()).find("not a valid name"), std::string::npos) << U8(e.Message());
  }
  // Nothing went: the connection serves the next command.
  EXPECT_EQ(Query(*Conn, u"SELECT 5")[0][0].AsInteger(), 5);
}

TEST_F(CommandTest, ServerErrorCarriesItsFields) {
  Command(*Conn, u"CREATE PROCEDURE failing AS BEGIN\r\n  SELECT 1\r\n  RAISERROR('went wrong %d', "
                 u"16, 3, 42)\r\nEND")
      ->Execute();
  auto cmd = Command(*Conn, u"EXEC failing");
  try {
    cmd->Execute();
    FAIL() << "nothing raised";
  } catch (const EMSError& e) {
    EXPECT_EQ(e.Number(), 50000);
    EXPECT_EQ(e.State(), 3);
    EXPECT_EQ(e.Class(), 16);
    EXPECT_EQ(U8(e.Message()), "went wrong 42");
    EXPECT_EQ(U8(e.Server()), "LORQTDS");
    EXPECT_EQ(U8(e.Procedure()), "failing");
    EXPECT_EQ(e.Line(), 3);
  }
  EXPECT_EQ(Query(*Conn, u"SELECT 6")[0][0].AsInteger(), 6);
}

TEST_F(CommandTest, ErrorMidBatchLeavesEarlierResultsReadable) {
  Command(*Conn, u"CREATE TABLE midb (a int)")->Execute();
  auto cmd = Command(*Conn, u"INSERT INTO midb VALUES (1) SELECT a FROM midb SELECT * FROM "
                            u"no_such_table SELECT 3");
  cmd->SetRequestResultSet(true);
  TRowSink sink;
  sink.Attach(*cmd);
  cmd->Execute();
  // The answer waits at its first result; what comes before the error is read, then it.
  try {
    cmd->ReadAnswerToEnd();
    FAIL() << "nothing raised";
  } catch (const EMSError& e) {
    EXPECT_EQ(e.Number(), 208);
  }
  ASSERT_EQ(sink.Rows.size(), 1u);
  EXPECT_EQ(sink.Rows[0][0].AsInteger(), 1);
  EXPECT_EQ(Query(*Conn, u"SELECT COUNT(*) FROM midb")[0][0].AsInteger(), 1);
}
