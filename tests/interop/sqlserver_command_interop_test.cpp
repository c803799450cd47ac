// TTDS7Command against the TDS test server: plain SQL, sp_executesql with each parameter type,
// stored procedures by name with output parameters and return value, prepare/execute/
// unprepare, array DML landing in the server, the procedure catalog, the describes, server
// errors with their fields, non-blocking execution on several connections, cancel and
// time-out with the connection (and the command) usable afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "InteropPeers.h"
#include "TdsCapture.h"
#include "TdsTestServer.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "rtl/Time.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/Tds7Command.h"
#include "sqlserver/Tds7Connector.h"
#include "tds/TdsTypeMaps.h"

using namespace lorq;
using lorq::test::TTdsTestServer;
using lorq::test::TTempDir;
using lorq::test::Utf16Hex;

namespace {

using Clock = std::chrono::steady_clock;

std::string U8(const String& S) {
  return StringToUtf8(S);
}

// Opens a new session on each call, which the lock tests need: a writer and a reader that block
// each other must sit on two connections. The caller owns the result. Commands are given it as a
// bare pointer, so it has to outlive those made on it.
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

// The lines of the server's batch log (upper-case hex of each batch's UTF-16 text).
std::vector<std::string> HexLines(const std::string& Path) {
  std::vector<std::string> r;
  // A log that cannot be opened gives no lines and no error, so a caller sees an empty list and
  // its own check fails.
  std::ifstream f(Path);
  for (std::string l; std::getline(f, l);) {
    // Upper case makes the lines comparable with the text of Utf16Hex. The cast to unsigned char
    // is needed because toupper is undefined for negative values of a signed char.
    for (char& c : l)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!l.empty()) r.push_back(l);
  }
  return r;
}

// Collects the rows of the command's answers.
struct TRowSink {
  // One inner vector per row, as wide as the answer's column list. Rows of later executions are
  // added behind the earlier ones, so a test that runs a command twice and counts rows clears this
  // in between.
  TRows Rows;
  // The handlers keep the address of this sink and of the command. Neither may be moved or
  // destroyed while the command can still deliver rows, which for a non-blocking command means
  // until the wait for it has returned.
  void Attach(TTDS7Command& Cmd) {
    TTDSRowValueHandlers h;
    // This handler alone starts rows, so the sink relies on it being called for column 0 before
    // that row's values come through OnValue. It also records NULL apart from a merely empty
    // Variant, which the type test uses to tell "(null)" from a value.
    h.OnNullValue = [this, &Cmd](int32_t A, int32_t, bool IsNull) {
      // The width is taken from the column list when the row starts, not when the sink is
      // attached, since one batch can give several results of different shapes.
      if (A == 0) Rows.emplace_back(Cmd.Context().Columns.size());
      if (!Rows.empty() && size_t(A) < Rows.back().size())
        Rows.back()[size_t(A)] = IsNull ? Variant::Null() : Variant();
    };
    h.OnValue = [this](int32_t A, int32_t, const Variant& V) {
      // The value replaces the placeholder left by OnNullValue. The checks drop a value that comes
      // before a row or beyond its width instead of writing out of bounds.
      if (!Rows.empty() && size_t(A) < Rows.back().size()) Rows.back()[size_t(A)] = V;
    };
    Cmd.SetRowValueHandlers(h);
  }
};

// Returns a command whose text has been parsed already, so Params() holds one entry per distinct
// marker and the caller can bind right away. Types and values are still missing at that point.
std::unique_ptr<TTDS7Command> Command(TMSSQLConnection& C, const String& SQL) {
  auto cmd = std::make_unique<TTDS7Command>();
  cmd->SetConnection(&C);
  cmd->SetSQL(SQL);
  cmd->ParseSQL(true);
  return cmd;
}

// Runs the text on a fresh command in blocking mode, so the rows are complete on return. Many
// tests end with a call of this to prove that the connection is still usable: an answer left
// pending would make it fail as busy.
TRows Query(TMSSQLConnection& C, const String& SQL) {
  auto cmd = Command(C, SQL);
  TRowSink sink;
  sink.Attach(*cmd);
  cmd->Execute();
  return sink.Rows;
}

// Gives a parameter its type, size and value and marks it as bound. Size matters where the value
// cannot show it, as with a NULL passed for an nvarchar output, where 20 leaves room for the text
// that comes back.
void Bind(TParamDesc& P, uint16_t DataType, const Variant& Value, int32_t Size = 0) {
  P.SetDataType(DataType);
  P.SetSize(Size);
  // NULL is set through the flag rather than as a value. The parameter keeps its declared type
  // this way, so a NULL int still goes as an int.
  if (Value.IsEmptyOrNull())
    P.SetNull(true);
  else
    P.SetValue(Value);
  // A NULL counts as bound too. Bound with NULL and not bound at all are different requests: the
  // first sends NULL, the second lets a procedure use its own default.
  P.SetIsBound(true);
}

// One server lives for the whole suite, while each test gets a new connection. Tables and
// procedures therefore outlast the test that made them, and a new test has to pick names that no
// other test here uses.
class CommandTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Server = new TTdsTestServer({}); }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }
  void SetUp() override {
    // A server that did not start has no port. The fatal check ends the test here, before a
    // connection attempt that could only fail less clearly.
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
  // The doubled quote in the last row is part of the literal. The parser must skip over it without
  // taking the string as ended, or the rest of the text would be read wrongly.
  auto ins = Command(*Conn, u"INSERT INTO plain1 VALUES (1, N'one'), (2, N'two'), (3, N'x''y')");
  ins->Execute();
  EXPECT_EQ(ins->GetRowsAffected(), 3);
  auto upd = Command(*Conn, u"UPDATE plain1 SET name = N'z' WHERE id > 1; DELETE FROM plain1 "
                            u"WHERE id = 1");
  // The UPDATE changes ids 2 and 3 and the DELETE removes id 1, so the batch's count is 2 + 1 = 3.
  upd->Execute();
  // The counts of the batch's statements add up.
  EXPECT_EQ(upd->GetRowsAffected(), 3);
  const TRows rows = Query(*Conn, u"SELECT id, name FROM plain1 ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].AsInteger(), 2);
  EXPECT_EQ(U8(rows[1][1].AsString()), "z");
  // The same command runs again.
  upd->Execute();
  // Ids 2 and 3 are left, so the UPDATE counts 2 again and the DELETE finds nothing: 2 + 0 = 2. A
  // count carried over from the first run would give 5.
  EXPECT_EQ(upd->GetRowsAffected(), 2);
}

TEST_F(CommandTest, ExecuteSqlParameterTypes) {
  // Some values are chosen to show a loss on the way. 9007199254740993 is 2^53 + 1, which a double
  // cannot hold. Currency counts ten-thousandths, so 123456789 reads back as 12345.6789 and -15000
  // as -1.5.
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
      {dtSingle, Variant(0.25f), "0.25"},
      {dtCurrency, Variant(Currency{123456789}), "12345.6789"},
      {dtFMTBCD, Variant(TDecimal::Parse(u"-12345.678")), "-12345.678"},
      {dtBCD, Variant(Currency{-15000}), "-1.5"},
      {dtDateTime, Variant::FromDate(EncodeDateTime(2024, 2, 29, 13, 45, 30, 500)),
       "2024-02-29 13:45:30.500"},
      {dtSQLTimeStamp, Variant(TSQLTimeStamp{2001, 12, 31, 23, 59, 58, 123000000}),
       "2001-12-31 23:59:58.123"},
      {dtDate, Variant::FromDate(EncodeDateTime(1999, 1, 2, 0, 0, 0, 0)), "1999-01-02"},
      {dtSQLTimeStampOffset,
       // The row reader gives a datetimeoffset column as its UTC instant.
       Variant(TSQLTimeStampOffset{2020, 6, 1, 10, 0, 0, 0, 2, 30}), "2020-06-01 07:30:00.000"},
      {dtGuid, Variant(String(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}")),
       "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
      {dtBlob, Variant(TBytes(9000, 0xAB)), std::string(9000, '\xAB')},
      {dtMemo, Variant(AnsiString(9000, 'm')), std::string(9000, 'm')},
  };
  // Each value goes out as a parameter and returns as a column of the same statement, so a case
  // checks the writing of the type, its declaration and the reading at once.
  for (const auto& c : cases) {
    auto cmd = Command(*Conn, u"SELECT :v AS v");
    ASSERT_EQ(cmd->Params().Count(), 1);
    Bind(cmd->Params()[0], c.Type, c.Value);
    TRowSink sink;
    sink.Attach(*cmd);
    cmd->Execute();
    // Fatal, because the next line indexes the first row.
    ASSERT_EQ(sink.Rows.size(), 1u) << c.Type;
    const Variant& v = sink.Rows[0][0];
    std::string got;
    // Brings the value to text by the type that came back, not by the type sent: dates in a fixed
    // layout with milliseconds, byte arrays as raw bytes, the rest through AsString.
    if (v.IsNull())
      got = "(null)";
    else if (v.VarType() == varDate) {
      int y, mo, d, h, mi, se, ms;
      DecodeDateTime(v.AsDateTime(), y, mo, d, h, mi, se, ms);
      got = U8(Format(u"%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d", y, mo, d, h, mi, se, ms));
      // A date-only value has a time of zero after decoding, and the expected text does not carry
      // it. The first 10 characters are the date.
      if (c.Type == dtDate) got = got.substr(0, 10);
    } else if (v.VarType() == (varArray | varByte))
      got.assign(v.AsBytes().begin(), v.AsBytes().end());
    else
      got = U8(v.AsString());
    // Texts over 60 bytes are compared by length and first five bytes, which keeps a failure
    // message readable. The 5000 letters of the wide memo become "5000wwwww" on both sides.
    EXPECT_EQ(got.size() > 60 ? std::to_string(got.size()) + got.substr(0, 5) : got,
              c.Expected.size() > 60 ? std::to_string(c.Expected.size()) + c.Expected.substr(0, 5)
                                     : c.Expected)
        << "type " << c.Type;
  }
}

TEST_F(CommandTest, NamedAndPositionalMarkers) {
  Command(*Conn, u"CREATE TABLE mk (a int, b nvarchar(10))")->Execute();
  auto ins = Command(*Conn, u"INSERT INTO mk VALUES (?, ?)");
  // Two question marks are two parameters, numbered from left to right, unlike a repeated name.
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
  // The text has no marker, so the parameter is put into the list by hand. That gives it a name
  // the parser did not produce, which the command has to check by itself before it builds a
  // request.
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
  // The line breaks inside the text matter. RAISERROR stands on the third line of the procedure,
  // and that is the line the error has to report below.
  Command(*Conn, u"CREATE PROCEDURE failing AS BEGIN\r\n  SELECT 1\r\n  RAISERROR('went wrong %d', "
                 u"16, 3, 42)\r\nEND")
      ->Execute();
  auto cmd = Command(*Conn, u"EXEC failing");
  try {
    cmd->Execute();
    FAIL() << "nothing raised";
  } catch (const EMSError& e) {
    // The server gives number 50000 to a RAISERROR with free text. Its next two arguments, 16 and
    // 3, come back as class and state, and 42 fills the %d of the message.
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
  // With this set, Execute stops at the first result instead of reading the whole answer. The
  // error of the third statement is therefore raised by ReadAnswerToEnd and not by Execute.
  cmd->SetRequestResultSet(true);
  TRowSink sink;
  sink.Attach(*cmd);
  cmd->Execute();
  // The answer waits at its first result; what comes before the error is read, then it.
  try {
    cmd->ReadAnswerToEnd();
    FAIL() << "nothing raised";
  } catch (const EMSError& e) {
    // 208 is the server's number for an unknown object name, here the missing table.
    EXPECT_EQ(e.Number(), 208);
  }
  // The row read before the error stays in the sink, and the last SELECT adds none because the
  // error ended the batch.
  ASSERT_EQ(sink.Rows.size(), 1u);
  EXPECT_EQ(sink.Rows[0][0].AsInteger(), 1);
  EXPECT_EQ(Query(*Conn, u"SELECT COUNT(*) FROM midb")[0][0].AsInteger(), 1);
}

TEST_F(CommandTest, StoredProcedureOutputAndReturnValue) {
  Command(*Conn, u"CREATE PROCEDURE doubler @a int, @b int OUTPUT, @c nvarchar(20) OUTPUT AS "
                 u"BEGIN SET @b = @a * 2 SET @c = N'got ' + CAST(@a AS nvarchar(10)) RETURN 5 END")
      ->Execute();
  auto cmd = std::make_unique<TTDS7Command>();
  cmd->SetConnection(Conn.get());
  // The procedure's parameters are read from the server's catalog, so the procedure must exist by
  // now. The returned text has colon markers, while GetSQL holds the same call with the server's @
  // names.
  const String call = cmd->CreateProcCall(u"doubler", true, false);
  EXPECT_EQ(U8(call), "EXEC :RETURN_VALUE = [doubler] :a, :b, :c");
  EXPECT_EQ(U8(cmd->GetSQL()), "EXEC @RETURN_VALUE = [doubler] @a, @b, @c");
  // The return value takes index 0, and the three declared parameters follow in their order. Code
  // that goes by index has to allow for that shift.
  ASSERT_EQ(cmd->Params().Count(), 4);
  EXPECT_EQ(cmd->Params()[0].GetParamType(), TParamDirection::pdResult);
  EXPECT_EQ(cmd->Params()[1].GetParamType(), TParamDirection::pdInput);
  EXPECT_EQ(cmd->Params()[2].GetParamType(), TParamDirection::pdInputOutput);
  EXPECT_EQ(cmd->Params()[2].GetDataType(), dtInt32);
  EXPECT_EQ(cmd->Params()[3].GetDataType(), dtWideString);
  // Sends the call as an RPC by procedure name instead of running the text.
  cmd->SetProp(prIsStoredProc, Variant(true));
  // Two rounds on one command. The first leaves its results in b and c, so both are bound to NULL
  // again before the second, or the old values would go out as input. With 21 the outputs are 42
  // and "got 21".
  for (int32_t a : {21, 4}) {
    TParamDesc* pa = cmd->Params().FindParam(u"a");
    ASSERT_NE(pa, nullptr);
    Bind(*pa, dtInt32, Variant(a));
    // Outputs go as NULL; an unbound one would ask for the procedure's default.
    Bind(*cmd->Params().FindParam(u"b"), dtInt32, Variant::Null());
    Bind(*cmd->Params().FindParam(u"c"), dtWideString, Variant::Null(), 20);
    cmd->Execute();
    EXPECT_EQ(cmd->Params().FindParam(u"b")->GetValue().AsInteger(), 2 * a);
    EXPECT_EQ(U8(cmd->Params().FindParam(u"c")->GetValue().AsString()), "got " + std::to_string(a));
    // The RETURN value can be read in two places, the parameter at index 0 and ReturnStatus, and
    // both must agree.
    EXPECT_EQ(cmd->Params()[0].GetValue().AsInteger(), 5);
    EXPECT_EQ(cmd->ReturnStatus(), 5);
  }
}

TEST_F(CommandTest, CatalogLeavesDefaultedParameterUnbound) {
  Command(*Conn, u"CREATE PROCEDURE defaulted @x int = 7, @y int AS SELECT @x + @y")->Execute();
  auto cmd = std::make_unique<TTDS7Command>();
  cmd->SetConnection(Conn.get());
  cmd->CreateProcCall(u"defaulted", true, false);
  TParamDesc* x = cmd->Params().FindParam(u"x");
  ASSERT_NE(x, nullptr);
  // The catalog knows that x has a default but does not turn it into a value. Leaving x unbound is
  // what makes the server apply its 7, so that the sum becomes 7 + 100 = 107.
  EXPECT_FALSE(x->GetIsBound());
  EXPECT_TRUE(x->GetValue().IsEmptyOrNull());
  Bind(*cmd->Params().FindParam(u"y"), dtInt32, Variant(int32_t(100)));
  cmd->SetProp(prIsStoredProc, Variant(true));
  TRowSink sink;
  sink.Attach(*cmd);
  cmd->Execute();
  // The procedure's own default went, not a text the catalog gave.
  ASSERT_EQ(sink.Rows.size(), 1u);
  EXPECT_EQ(sink.Rows[0][0].AsInteger(), 107);
}

TEST_F(CommandTest, CatalogNumberedTemporaryAndSystemProcedures) {
  Command(*Conn, u"CREATE PROCEDURE grp;2 @g int AS SELECT @g * 10")->Execute();
  auto cmd = std::make_unique<TTDS7Command>();
  cmd->SetConnection(Conn.get());
  // The number after the semicolon stays outside the brackets. Inside, "grp;2" would be the name
  // of another procedure.
  EXPECT_EQ(U8(cmd->CreateProcCall(u"grp;2", true, false)), "EXEC :RETURN_VALUE = [grp];2 :g");
  ASSERT_NE(cmd->Params().FindParam(u"g"), nullptr);
  Bind(*cmd->Params().FindParam(u"g"), dtInt32, Variant(int32_t(4)));
  cmd->SetProp(prIsStoredProc, Variant(true));
  TRowSink sink;
  sink.Attach(*cmd);
  cmd->Execute();
  ASSERT_EQ(sink.Rows.size(), 1u);
  EXPECT_EQ(sink.Rows[0][0].AsInteger(), 40);

  // A call without parameters ends with one blank; a name with a "]" is bracketed with it
  // doubled, so it cannot end the bracket.
  auto none = std::make_unique<TTDS7Command>();
  none->SetConnection(Conn.get());
  EXPECT_EQ(U8(none->CreateProcCall(u"dbo.[odd]]name]", false, false)), "EXEC [dbo].[odd]]name] ");
  EXPECT_EQ(U8(none->GetSQL()), "EXEC [dbo].[odd]]name] ");
}

TEST_F(CommandTest, PrepareExecuteUnprepare) {
  Command(*Conn, u"CREATE TABLE prep (a int, b nvarchar(10))")->Execute();
  auto ins = Command(*Conn, u"INSERT INTO prep VALUES (:a, :b)");
  // Types are bound before Prepare because the prepared statement is declared with them. Later
  // bindings change the values but keep the same types.
  Bind(ins->Params()[0], dtInt32, Variant(int32_t(1)));
  Bind(ins->Params()[1], dtWideString, Variant(String(u"one")));
  ins->Prepare();
  EXPECT_TRUE(ins->GetPrepared());
  EXPECT_GT(ins->PreparedHandle(), 0);
  ins->Execute();
  Bind(ins->Params()[0], dtInt32, Variant(int32_t(2)));
  Bind(ins->Params()[1], dtWideString, Variant(String(u"two")));
  ins->Execute();
  // The count is that of the latest execution, not the sum of the two runs.
  EXPECT_EQ(ins->GetRowsAffected(), 1);
  // Read before Unprepare, so that the test can afterwards try the released handle by hand.
  const int32_t handle = ins->PreparedHandle();
  ins->Unprepare();
  EXPECT_FALSE(ins->GetPrepared());
  const TRows rows = Query(*Conn, u"SELECT a, b FROM prep ORDER BY a");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(U8(rows[1][1].AsString()), "two");
  // The handle is gone at the server.
  auto again = Command(*Conn, u"EXEC sp_execute " + IntToStr(handle) + u", 3, N'x'");
  // The server has to refuse the handle. If Unprepare had cleared the state on the client alone,
  // this would insert a third row without an error.
  EXPECT_THROW(again->Execute(), EMSError);
}

namespace {

// An array execution of SQL with Rows rows: parameter i of row r is Value(i, r).
void RunArray(TMSSQLConnection& C, const String& SQL, int32_t Rows,
              const std::function<Variant(int, int32_t)>& Value, int32_t& Affected) {
  auto cmd = Command(C, SQL);
  for (int i = 0; i < cmd->Params().Count(); ++i) {
    // Row 0 goes through Bind, since that also sets the type and the bound flag. The later rows
    // add their values to a parameter that is set up already.
    const Variant v0 = Value(i, 0);
    // A String is sent as wide text and anything else as a 32-bit integer, so Value may return
    // just these two kinds, and the same kind for all rows of one parameter.
    Bind(cmd->Params()[i], v0.VarType() == varUString ? dtWideString : dtInt32, v0);
    for (int32_t r = 1; r < Rows; ++r)
      cmd->SetParamValue(i, r, Value(i, r));
  }
  cmd->SetBatchIters(Rows);
  cmd->Execute();
  Affected = cmd->GetRowsAffected();
}

} // namespace

TEST_F(CommandTest, ArrayDmlRowsLandInServer) {
  Command(*Conn, u"CREATE TABLE arr (id int, a int, s nvarchar(20))")->Execute();
  int32_t affected = 0;
  // 1, 2 and many rows; 700 rows of 3 parameters go as two requests of 350 rows.
  int32_t next = 0;
  for (int32_t rows : {1, 2, 700}) {
    // Ids go on across the runs: 0, then 1 and 2, then 3 to 702. The lambda adds the base to the
    // row number, so a row sent twice or left out shows in the totals below.
    const int32_t base = next;
    RunArray(
        *Conn, u"INSERT INTO arr (id, a, s) VALUES (:id, :a, :s)", rows,
        [&](int i, int32_t r) {
          if (i == 0) return Variant(int32_t(base + r));
          if (i == 1) return Variant(int32_t((base + r) * 3));
          return Variant(u"row " + IntToStr(base + r));
        },
        affected);
    EXPECT_EQ(affected, rows);
    next += rows;
  }
  TRows check = Query(*Conn, u"SELECT COUNT(*), SUM(a), MIN(id), MAX(id) FROM arr");
  EXPECT_EQ(check[0][0].AsInteger(), 703);
  // a is three times the id, and the ids 0 to 702 add up to 246753, so the sum is 740259.
  EXPECT_EQ(check[0][1].AsInt64(), int64_t(3) * (702 * 703 / 2));
  EXPECT_EQ(check[0][3].AsInteger(), 702);
  // Id 500 is row 497 of the last run, which puts it into the second request of 350 rows. It shows
  // that the values continue at the right row after the split.
  EXPECT_EQ(U8(Query(*Conn, u"SELECT s FROM arr WHERE id = 500")[0][0].AsString()), "row 500");

  // UPDATE of many rows: the statement repeated; its counts add up.
  RunArray(
      *Conn, u"UPDATE arr SET a = :a WHERE id = :id", 300,
      [](int i, int32_t r) { return i == 0 ? Variant(int32_t(-1)) : Variant(int32_t(r * 2)); },
      affected);
  // The ids are the even numbers 0 to 598, all present, so each repetition of the statement hits
  // one row.
  EXPECT_EQ(affected, 300);
  EXPECT_EQ(Query(*Conn, u"SELECT COUNT(*) FROM arr WHERE a = -1")[0][0].AsInteger(), 300);
  // DELETE of 2 rows, one of which matches nothing.
  RunArray(
      *Conn, u"DELETE FROM arr WHERE id = :id", 2,
      [](int, int32_t r) { return Variant(int32_t(r == 0 ? 1 : 100000)); }, affected);
  // Id 1 exists and id 100000 does not. The count is of rows changed, not of parameter rows sent.
  EXPECT_EQ(affected, 1);
  EXPECT_EQ(Query(*Conn, u"SELECT COUNT(*) FROM arr")[0][0].AsInteger(), 702);
}

TEST_F(CommandTest, ArrayDmlNearTheParameterLimit) {
  // 700 markers: 2000 div 700 = 2 rows per request (1400 parameters, under the server's 2100);
  // 5 rows go as 2, 2 and 1.
  String cols, marks;
  for (int i = 0; i < 700; ++i) {
    cols += (i ? u", c" : u"c") + IntToStr(i) + u" int";
    marks += (i ? u", :p" : u":p") + IntToStr(i);
  }
  Command(*Conn, u"CREATE TABLE wide (" + cols + u")")->Execute();
  // This command is never run. It is asked how many of the 5 rows fit into one request.
  auto probe = Command(*Conn, u"INSERT INTO wide VALUES (" + marks + u")");
  EXPECT_EQ(probe->GetBatchIters(5), 2);
  int32_t affected = 0;
  RunArray(
      *Conn, u"INSERT INTO wide VALUES (" + marks + u")", 5,
      [](int i, int32_t r) { return Variant(int32_t(i + r * 1000)); }, affected);
  EXPECT_EQ(affected, 5);
  TRows check = Query(*Conn, u"SELECT COUNT(*), SUM(c699), SUM(c0) FROM wide");
  EXPECT_EQ(check[0][0].AsInteger(), 5);
  // The value is the column number plus 1000 times the row, so column 699 gives 5 * 699 + 1000 *
  // 10 = 13495. A row lost or repeated at a request border would change the thousands.
  EXPECT_EQ(check[0][1].AsInt64(), 5 * 699 + 1000 * (0 + 1 + 2 + 3 + 4));
  EXPECT_EQ(check[0][2].AsInt64(), 1000 * 10);
}

TEST_F(CommandTest, DescribeUndeclaredParameters) {
  Command(*Conn, u"CREATE TABLE descr (a int, b nvarchar(30), c datetime2(3))")->Execute();
  auto cmd = Command(*Conn, u"SELECT a FROM descr WHERE a = :a AND b = :b AND c < :c");
  ASSERT_EQ(cmd->Params().Count(), 3);
  // Without the rebuild the parsed list stays, and the server's types, sizes and scales are filled
  // into it.
  cmd->DescribeParams(false);
  EXPECT_EQ(cmd->Params()[0].GetDataType(), dtInt32);
  EXPECT_EQ(cmd->Params()[1].GetDataType(), dtWideString);
  EXPECT_EQ(cmd->Params()[1].GetSize(), 60); // the TDS length: bytes
  EXPECT_EQ(cmd->Params()[2].GetDataType(), dtSQLTimeStamp);
  EXPECT_EQ(cmd->Params()[2].GetScale(), 3);
  EXPECT_EQ(cmd->Params()[0].GetParamType(), TParamDirection::pdInput);
  EXPECT_TRUE(static_cast<TTDS7ParamDesc&>(cmd->Params()[0]).Described);

  // With Rebuild the list is the server's, named as it names them.
  auto rebuilt = Command(*Conn, u"UPDATE descr SET b = :nb WHERE a = :k");
  rebuilt->DescribeParams(true);
  ASSERT_EQ(rebuilt->Params().Count(), 2);
  EXPECT_EQ(U8(rebuilt->Params()[0].GetName()), "nb");
  EXPECT_EQ(rebuilt->Params()[1].GetDataType(), dtInt32);
  for (const TKqParamInfo& i : rebuilt->ParamsInfo())
    EXPECT_EQ(i.ParamRef, nullptr);

  // Untyped parameters are described on the way: the value is bound, its type the server's.
  Command(*Conn, u"INSERT INTO descr (a, b) VALUES (1, N'x')")->Execute();
  auto sel = Command(*Conn, u"SELECT b FROM descr WHERE a = :a");
  // Bind is left out on purpose, because it would set a type. The value alone is given, and
  // Execute has to ask the server for the type before it can send the parameter.
  sel->Params()[0].SetValue(Variant(int32_t(1)));
  sel->Params()[0].SetIsBound(true);
  TRowSink sink;
  sink.Attach(*sel);
  sel->Execute();
  ASSERT_EQ(sink.Rows.size(), 1u);
  EXPECT_EQ(U8(sink.Rows[0][0].AsString()), "x");
  EXPECT_EQ(sel->Params()[0].GetDataType(), dtInt32);
}

TEST_F(CommandTest, DescribeColumnsWithoutRunning) {
  Command(*Conn, u"CREATE TABLE shape (id int, name nvarchar(40), amount decimal(10,2))")
      ->Execute();
  Command(*Conn, u"INSERT INTO shape VALUES (1, N'a', 2.5)")->Execute();
  auto cmd = Command(*Conn, u"SELECT id, name, amount FROM shape WHERE id = :id");
  Bind(cmd->Params()[0], dtInt32, Variant(int32_t(1)));
  TRowSink sink;
  sink.Attach(*cmd);
  // Prepares the statement and takes the column list that comes with it, so the command holds a
  // server handle afterwards, which the test releases at the end.
  cmd->DescribePrepared();
  const std::vector<TTdsColumnInfo>& cols = cmd->Context().Columns;
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(U8(cols[1].Name), "name");
  EXPECT_EQ(cols[0].TdsFieldType, 0x26); // INTN of 4 bytes
  EXPECT_EQ(cols[0].Size, 4);
  EXPECT_EQ(TdsTypeToDataType[cols[1].TdsFieldType], dtWideString);
  EXPECT_EQ(cols[2].Precision, 10);
  EXPECT_EQ(cols[2].Scale, 2);
  EXPECT_TRUE(sink.Rows.empty()); // nothing ran
  EXPECT_TRUE(cmd->GetPrepared());
  cmd->Unprepare();

  // sp_describe_first_result_set: one row per column; a quote in the text stays one literal.
  auto first = Command(*Conn, u"SELECT name AS [it's], amount FROM shape WHERE name <> 'x'");
  TRowSink rows;
  rows.Attach(*first);
  first->DescribeFirstResultSet();
  // The rows here describe columns and are not data of the table. The statement selects two
  // columns, so there are two rows although the table has one and the WHERE was not applied.
  ASSERT_EQ(rows.Rows.size(), 2u);
  int nameCol = -1, typeCol = -1;
  const std::vector<TTdsColumnInfo>& meta = first->Context().Columns;
  // The columns of this answer are found by name, so the test does not depend on their order or
  // number.
  for (size_t i = 0; i < meta.size(); ++i) {
    if (U8(meta[i].Name) == "name") nameCol = int(i);
    if (U8(meta[i].Name) == "system_type_name") typeCol = int(i);
  }
  ASSERT_GE(nameCol, 0);
  ASSERT_GE(typeCol, 0);
  EXPECT_EQ(U8(rows.Rows[0][size_t(nameCol)].AsString()), "it's");
  EXPECT_EQ(U8(rows.Rows[1][size_t(typeCol)].AsString()), "decimal(10,2)");
  EXPECT_EQ(Query(*Conn, u"SELECT COUNT(*) FROM shape")[0][0].AsInteger(), 1);
}

TEST(CommandTds73, DescribeThroughFmtOnly) {
  TTempDir dir;
  const std::string log = dir.File("batches.log");
  // The server is held to TDS 7.3, where the description works through SET FMTONLY. It logs the
  // batches it gets, so the test can compare the exact text. The folder is declared first and so
  // outlives the server that writes into it.
  TTdsTestServer server({"--tds-version", "7.3", "--batch-log", log});
  ASSERT_GT(server.Port(), 0);
  auto conn = Connect(server.Port());
  Command(*conn, u"CREATE TABLE old (a int, b nvarchar(30), c datetime)")->Execute();
  auto cmd = Command(*conn, u"UPDATE old SET b = :b, c = :c WHERE a = :a");
  cmd->DescribeParams(false);
  // The names are read as the table's columns.
  EXPECT_EQ(cmd->Params()[0].GetDataType(), dtWideString);
  // This way of describing gives the length in characters, 30, while the describe in
  // DescribeUndeclaredParameters gives the same kind of column as 60 bytes.
  EXPECT_EQ(cmd->Params()[0].GetSize(), 30);
  EXPECT_EQ(cmd->Params()[1].GetDataType(), dtDateTime);
  EXPECT_EQ(cmd->Params()[1].GetScale(), 3);
  EXPECT_EQ(cmd->Params()[2].GetDataType(), dtInt32);
  // A name with a closing bracket stays one bracketed name in the describing statement.
  auto odd = Command(*conn, u"DELETE FROM old WHERE a = :[a]]) DROP TABLE old --]");
  ASSERT_EQ(odd->Params().Count(), 1);
  // Inside brackets a doubled "]" stands for one, so the name runs up to the last bracket and
  // includes the DROP text as plain characters.
  EXPECT_EQ(U8(odd->Params()[0].GetName()), "a]) DROP TABLE old --");
  // Either outcome is accepted, as the check is on the text that was sent and not on the answer.
  try {
    odd->DescribeParams(false);
  } catch (const EMSError&) {
    // No such column: the server may say so.
  }
  bool seen = false;
  for (const std::string& line : HexLines(log))
    seen = seen || line == Utf16Hex(u"SET FMTONLY ON SELECT [a]]) DROP TABLE old --] FROM old "
                                    u"WHERE 1=2 SET FMTONLY OFF");
  EXPECT_TRUE(seen);
  // The count succeeds only if the table still exists, so the DROP in the name was not run as a
  // statement.
  EXPECT_EQ(Query(*conn, u"SELECT COUNT(*) FROM old")[0][0].AsInteger(), 0);
}

namespace {

// The message of what Fn raises ("" when nothing).
template <class F> std::string Failure(F&& Fn) {
  try {
    Fn();
  } catch (const Exception& e) {
    return U8(e.Message());
  }
  return "";
}

// The steady clock does not jump when the system time is set, so the limits in the tests hold.
double Seconds(Clock::time_point Since) {
  return std::chrono::duration<double>(Clock::now() - Since).count();
}

} // namespace

TEST_F(CommandTest, NonBlockingOnSeveralConnectionsAtOnce) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  // Both vectors have their full size before the threads start, and each thread writes its own
  // element. No lock is needed as long as nothing resizes them, and they are read after the joins.
  std::vector<int64_t> got(kThreads, -1);
  std::vector<std::string> failures(kThreads);
  const auto start = Clock::now();
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      try {
        auto conn = Connect(Server->Port());
        auto cmd = Command(*conn, u"WAITFOR DELAY '00:00:00.500' SELECT :k * 2");
        Bind(cmd->Params()[0], dtInt32, Variant(int32_t(t + 10)));
        cmd->SetProp(prNonBlocking, Variant(true));
        TRowSink sink;
        sink.Attach(*cmd);
        for (int round = 0; round < 2; ++round) {
          sink.Rows.clear();
          cmd->Execute(); // returns while the server waits
          // Must be checked before the wait. The half-second delay in the batch makes it certain
          // enough that the command is still running here.
          if (!cmd->ExecutingLocked()) failures[t] = "not running after Execute";
          cmd->WaitForExecution();
          if (sink.Rows.size() != 1) failures[t] = "rows: " + std::to_string(sink.Rows.size());
        }
        got[t] = sink.Rows.empty() ? -1 : sink.Rows[0][0].AsInt64();
      } catch (const Exception& e) {
        failures[t] = U8(e.Message());
      }
    });
  for (auto& th : threads)
    th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], "") << t;
    // Each thread sends its own number, 10 to 13, and expects the double of it, so an answer that
    // reached the wrong connection would show.
    EXPECT_EQ(got[t], 2 * (t + 10)) << t;
  }
  // Eight waits of half a second ran side by side, not one after another.
  EXPECT_LT(Seconds(start), 3.0);
}

TEST_F(CommandTest, CancelLockWaitFromAnotherThread) {
  auto writer = Connect(Server->Port());
  writer->ExecuteSQL(u"CREATE TABLE lk (a int)");
  // The transaction stays open on the writer's connection, and its lock on the new row holds up
  // the reader. The table was made in a statement of its own before, so it exists whatever happens
  // to the transaction.
  writer->ExecuteSQL(u"BEGIN TRAN INSERT INTO lk VALUES (1)");
  auto reader = Command(*Conn, u"SELECT a FROM lk");
  TRowSink sink;
  sink.Attach(*reader);
  // A plain string, written by the thread and read after the join, while the flag beside it is
  // atomic because it is read during the run.
  std::string failure = "(running)";
  std::atomic<bool> done{false};
  std::thread t([&] {
    failure = Failure([&] { reader->Execute(); });
    done = true;
  });
  // Gives the request time to reach the server and block there. Without the pause the cancel could
  // come before there was anything to cancel.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(done.load()); // waiting for the writer's lock
  const auto start = Clock::now();
  reader->BreakExec();
  reader->BreakExec(); // a second cancel while the first is pending does nothing
  t.join();
  EXPECT_LT(Seconds(start), 5.0);
  EXPECT_EQ(failure, "The command was cancelled");
  EXPECT_FALSE(reader->ExecutingLocked());
  // The connection and the command go on: once the writer is done, the same command reads.
  EXPECT_EQ(Query(*Conn, u"SELECT 11")[0][0].AsInteger(), 11);
  writer->ExecuteSQL(u"COMMIT");
  sink.Rows.clear();
  reader->Execute();
  ASSERT_EQ(sink.Rows.size(), 1u);
  EXPECT_EQ(sink.Rows[0][0].AsInteger(), 1);
}

TEST_F(CommandTest, CancelNonBlockingWaitsForWorker) {
  auto writer = Connect(Server->Port());
  writer->ExecuteSQL(u"CREATE TABLE lk2 (a int)");
  writer->ExecuteSQL(u"BEGIN TRAN INSERT INTO lk2 VALUES (2)");
  auto reader = Command(*Conn, u"SELECT a FROM lk2");
  reader->SetProp(prNonBlocking, Variant(true));
  reader->Execute();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_NE(reader->Executor(), nullptr);
  EXPECT_FALSE(reader->Executor()->Finished());
  reader->BreakExec();
  // Back from the cancel only once the worker has read the acknowledgement and ended.
  ASSERT_NE(reader->Executor(), nullptr);
  EXPECT_TRUE(reader->Executor()->Finished());
  // The cancel itself does not raise in the calling thread. The worker's failure is kept and
  // raised by the wait.
  EXPECT_EQ(Failure([&] { reader->WaitForExecution(); }), "The command was cancelled");
  writer->ExecuteSQL(u"ROLLBACK");
  TRowSink sink;
  sink.Attach(*reader);
  reader->Execute();
  reader->WaitForExecution();
  // The rollback took the row away but not the table, so the same command now runs to its end and
  // finds nothing.
  EXPECT_TRUE(sink.Rows.empty());
}

TEST_F(CommandTest, TimeOutEndsWithAttentionAndConnectionStays) {
  auto writer = Connect(Server->Port());
  writer->ExecuteSQL(u"CREATE TABLE lk3 (a int)");
  writer->ExecuteSQL(u"BEGIN TRAN INSERT INTO lk3 VALUES (3)");
  auto reader = Command(*Conn, u"SELECT a FROM lk3");
  reader->SetProp(prCommandTimeout, Variant(int32_t(1)));
  const auto start = Clock::now();
  EXPECT_EQ(Failure([&] { reader->Execute(); }),
            "The command did not finish within its time-out of 1 s and was cancelled");
  // The lower limit shows that the command waited out its second and did not fail at once. It is
  // 0.9 and not 1 to allow for small differences in timing.
  EXPECT_GE(Seconds(start), 0.9);
  EXPECT_LT(Seconds(start), 5.0);
  // A statement that finishes in time is not touched by the time-out.
  auto quick = Command(*Conn, u"WAITFOR DELAY '00:00:00.200' SELECT 12");
  quick->SetProp(prCommandTimeout, Variant(int32_t(1)));
  TRowSink q;
  q.Attach(*quick);
  quick->Execute();
  ASSERT_EQ(q.Rows.size(), 1u);
  writer->ExecuteSQL(u"COMMIT");
  TRowSink sink;
  sink.Attach(*reader);
  // The reader still has its time-out of 1 s. With the lock gone it finishes within that and reads
  // the committed row.
  reader->Execute();
  ASSERT_EQ(sink.Rows.size(), 1u);
  EXPECT_EQ(sink.Rows[0][0].AsInteger(), 3);
}

TEST(CommandWire, RequestFormsDecodeCleanly) {
  // Encryption is switched off so that the captured packets can be decoded.
  TTdsTestServer server({"--encryption", "NOT_SUP"});
  ASSERT_GT(server.Port(), 0);
  TTempDir dir;
  lorq::test::TTdsCapture capture(dir, server.Port());
  ASSERT_EQ(capture.Problem(), "");
  {
    // The connection lives in this inner block. It closes before the capture is decoded, so that
    // the whole exchange, the release of the prepared handle included, is on the wire by then.
    auto conn = Connect(server.Port());
    Command(*conn, u"CREATE PROCEDURE wire_proc @i int, @o int OUTPUT AS SET @o = @i + 1")
        ->Execute();
    // sp_executesql with a query-notification header.
    auto exec = Command(*conn, u"SELECT :v AS wirecheck");
    Bind(exec->Params()[0], dtInt32, Variant(int32_t(77)));
    exec->SetProp(prNotification, Variant(true));
    exec->SetProp(prNotificationMessage, Variant(u"wire-message"));
    exec->SetProp(prNotificationService, Variant(u"wire-service"));
    exec->SetProp(prNotificationTimeout, Variant(int32_t(60)));
    exec->Execute();
    // The procedure by name.
    auto proc = std::make_unique<TTDS7Command>();
    proc->SetConnection(conn.get());
    proc->CreateProcCall(u"wire_proc", true, false);
    proc->SetProp(prIsStoredProc, Variant(true));
    Bind(*proc->Params().FindParam(u"i"), dtInt32, Variant(int32_t(41)));
    Bind(*proc->Params().FindParam(u"o"), dtInt32, Variant::Null());
    proc->Execute();
    EXPECT_EQ(proc->Params().FindParam(u"o")->GetValue().AsInteger(), 42);
    // Prepared.
    auto prep = Command(*conn, u"SELECT :p AS prepared");
    Bind(prep->Params()[0], dtWideString, Variant(String(u"pp")));
    prep->Prepare();
    prep->Execute();
    prep->Unprepare();
  }
  lorq::test::TRunResult r = capture.Decode({"-Y", "tds"});
  ASSERT_EQ(r.ExitCode, 0) << r.Errors;
  // Without this check an empty decode would pass the searches below that expect not to find
  // something.
  ASSERT_FALSE(r.Output.empty()) << r.Errors << capture.Log();
  const std::string& out = r.Output;
  // Wireshark's dissector expects a text pointer in ntext values, which RPC parameters do not
  // carry (the server reads ours; see the requests capture test of the engine): a request it
  // cannot read in full must break at the ntext statement of sp_executesql or sp_prepare.
  size_t misread = 0;
  for (size_t at = out.find("[Malformed Packet"); at != std::string::npos;
       at = out.find("[Malformed Packet", at + 1)) {
    // Searches backwards from the mark for the nearest type description, which is the value the
    // dissector was reading when it gave up.
    const size_t type = out.rfind("Type info (", at);
    ASSERT_NE(type, std::string::npos);
    EXPECT_EQ(out.substr(type, 21), "Type info (NTEXTTYPE ") << out.substr(type, 200);
    // Takes the text from the start of the frame up to the mark, so the procedure is looked for in
    // the same packet and not in an earlier one.
    const size_t frame = out.rfind("\nFrame ", at);
    const std::string head = out.substr(frame, at - frame);
    EXPECT_TRUE(head.find("sp_executesql (10)") != std::string::npos ||
                head.find("sp_prepare (11)") != std::string::npos)
        << head;
    ++misread;
  }
  EXPECT_LE(misread, 4u);
  EXPECT_EQ(out.find("Expert Info (Warning"), std::string::npos);
  // Each request form, as the dissector names it.
  for (const char* form :
       {"Type: SQL batch (1)", "Stored procedure ID: sp_executesql (10)",
        "Procedure name: [sys].[sp_procedure_params_100_rowset]", "Procedure name: wire_proc",
        "Stored procedure ID: sp_prepare (11)", "Stored procedure ID: sp_execute (12)",
        "Stored procedure ID: sp_unprepare (15)", "Type: Query notifications (0x0001)"})
    EXPECT_NE(out.find(form), std::string::npos) << form;
}

TEST_F(CommandTest, RepeatedNameBeforePositionalMarker) {
  auto cmd = Command(*Conn, u"SELECT :a, ?, :a + 1, ?");
  // The repeated :a keeps one place and each question mark gets its own, so the order is a, first
  // mark, second mark. The columns must then be 1, 20, 1 + 1 = 2 and 300. Counting the second :a
  // would shift the 300.
  ASSERT_EQ(cmd->Params().Count(), 3);
  Bind(cmd->Params()[0], dtInt32, Variant(int32_t(1)));
  Bind(cmd->Params()[1], dtInt32, Variant(int32_t(20)));
  Bind(cmd->Params()[2], dtInt32, Variant(int32_t(300)));
  TRowSink sink;
  sink.Attach(*cmd);
  cmd->Execute();
  ASSERT_EQ(sink.Rows.size(), 1u);
  ASSERT_EQ(sink.Rows[0].size(), 4u);
  EXPECT_EQ(sink.Rows[0][0].AsInteger(), 1);
  EXPECT_EQ(sink.Rows[0][1].AsInteger(), 20);
  EXPECT_EQ(sink.Rows[0][2].AsInteger(), 2);
  EXPECT_EQ(sink.Rows[0][3].AsInteger(), 300);
}

TEST_F(CommandTest, ParametersNameTheProcedureOfACallText) {
  Command(*Conn, u"CREATE PROCEDURE tripler @a int, @b int OUTPUT AS SET @b = 3 * @a")->Execute();
  // "EXEC name markers" goes as an RPC of that procedure; another text as sp_executesql.
  auto cmd = Command(*Conn, u"EXEC tripler :a, :b OUT");
  ASSERT_EQ(cmd->Params().Count(), 2);
  // The word OUT behind the marker is enough for the parser to set the direction. No catalog is
  // read here.
  EXPECT_EQ(cmd->Params()[1].GetParamType(), TParamDirection::pdInputOutput);
  cmd->SetParamsNameProc(true);
  Bind(cmd->Params()[0], dtInt32, Variant(int32_t(5)));
  Bind(cmd->Params()[1], dtInt32, Variant::Null());
  cmd->Execute();
  EXPECT_EQ(cmd->Params()[1].GetValue().AsInteger(), 15);
  // Without the flag the same text goes through sp_executesql, @b declared OUTPUT.
  auto viaText = Command(*Conn, u"EXEC tripler :a, :b OUT");
  Bind(viaText->Params()[0], dtInt32, Variant(int32_t(6)));
  Bind(viaText->Params()[1], dtInt32, Variant::Null());
  viaText->Execute();
  EXPECT_EQ(viaText->Params()[1].GetValue().AsInteger(), 18);
  auto other = Command(*Conn, u"SELECT :a * 2");
  // The text is no EXEC call, so the flag has nothing to name and the statement still runs as
  // plain SQL.
  other->SetParamsNameProc(true);
  Bind(other->Params()[0], dtInt32, Variant(int32_t(8)));
  TRowSink sink;
  sink.Attach(*other);
  other->Execute();
  ASSERT_EQ(sink.Rows.size(), 1u);
  EXPECT_EQ(sink.Rows[0][0].AsInteger(), 16);
}

TEST_F(CommandTest, TemporaryProcedureFromTheCatalog) {
  // A temporary procedure is visible just to the session that made it, so creation, catalog lookup
  // and call all have to go over the same connection.
  Command(*Conn, u"CREATE PROCEDURE #tmp_proc @q int AS SELECT @q + 1")->Execute();
  auto cmd = std::make_unique<TTDS7Command>();
  cmd->SetConnection(Conn.get());
  EXPECT_EQ(U8(cmd->CreateProcCall(u"#tmp_proc", true, false)),
            "EXEC :RETURN_VALUE = [#tmp_proc] :q");
  Bind(*cmd->Params().FindParam(u"q"), dtInt32, Variant(int32_t(41)));
  cmd->SetProp(prIsStoredProc, Variant(true));
  TRowSink sink;
  sink.Attach(*cmd);
  cmd->Execute();
  ASSERT_EQ(sink.Rows.size(), 1u);
  EXPECT_EQ(sink.Rows[0][0].AsInteger(), 42);
}

// The parameter is the TDS version as text. Each run starts a server of its own for it instead of
// sharing one as CommandTest does, so the same table and procedure names can be used in all of
// them.
class CommandVersions : public ::testing::TestWithParam<const char*> {};

TEST_P(CommandVersions, ParametersArraysAndOutputs) {
  TTdsTestServer server({"--tds-version", GetParam(), "--encryption", "NOT_SUP"});
  ASSERT_GT(server.Port(), 0);
  auto conn = Connect(server.Port());
  Command(*conn, u"CREATE TABLE ver (a int, s nvarchar(10))")->Execute();
  int32_t affected = 0;
  RunArray(
      *conn, u"INSERT INTO ver VALUES (:a, :s)", 4,
      [](int i, int32_t r) { return i == 0 ? Variant(r) : Variant(u"v" + IntToStr(r)); }, affected);
  EXPECT_EQ(affected, 4);
  auto sel = Command(*conn, u"SELECT s FROM ver WHERE a = :a");
  Bind(sel->Params()[0], dtInt32, Variant(int32_t(2)));
  TRowSink sink;
  sink.Attach(*sel);
  sel->Execute();
  ASSERT_EQ(sink.Rows.size(), 1u);
  EXPECT_EQ(U8(sink.Rows[0][0].AsString()), "v2");
  Command(*conn, u"CREATE PROCEDURE vproc @a int, @b int OUTPUT AS BEGIN SET @b = @a + 1 "
                 u"RETURN 9 END")
      ->Execute();
  auto proc = std::make_unique<TTDS7Command>();
  proc->SetConnection(conn.get());
  proc->CreateProcCall(u"vproc", true, false);
  proc->SetProp(prIsStoredProc, Variant(true));
  Bind(*proc->Params().FindParam(u"a"), dtInt32, Variant(int32_t(1)));
  Bind(*proc->Params().FindParam(u"b"), dtInt32, Variant::Null());
  proc->Execute();
  EXPECT_EQ(proc->Params().FindParam(u"b")->GetValue().AsInteger(), 2);
  EXPECT_EQ(proc->ReturnStatus(), 9);
}

INSTANTIATE_TEST_SUITE_P(Tds, CommandVersions, ::testing::Values("7.1", "7.2", "7.3", "7.4"));

TEST_F(CommandTest, PendingAnswerBlocksOthersUntilReadOrStopped) {
  Command(*Conn, u"CREATE TABLE many (a int, s nvarchar(200))")->Execute();
  int32_t affected = 0;
  RunArray(
      *Conn, u"INSERT INTO many VALUES (:a, :s)", 500,
      [](int i, int32_t r) { return i == 0 ? Variant(r) : Variant(String(150, u'x')); }, affected);
  ASSERT_EQ(affected, 500);
  auto cmd = Command(*Conn, u"SELECT a, s FROM many ORDER BY a");
  cmd->SetRequestResultSet(true);
  TRowSink sink;
  sink.Attach(*cmd);
  // The second round runs the command while its own answer from the first is still unread. That is
  // allowed, whereas another command on the connection is refused as busy.
  for (int round = 0; round < 2; ++round) {
    cmd->Execute(); // the answer (some 150 KB) waits at its first row
    EXPECT_TRUE(sink.Rows.empty());
    // Another command must not read into it.
    EXPECT_NE(Failure([&] { Query(*Conn, u"SELECT 1"); }).find("busy"), std::string::npos);
  }
  // Run again, the command stopped its own pending answer first; read to its end, the
  // answer frees the connection.
  cmd->ReadAnswerToEnd();
  // 500 and not 1000: the answer stopped by the second run delivered no rows to the sink.
  ASSERT_EQ(sink.Rows.size(), 500u);
  EXPECT_EQ(sink.Rows[499][0].AsInteger(), 499);
  EXPECT_EQ(Query(*Conn, u"SELECT 2")[0][0].AsInteger(), 2);
  // A small answer that arrived whole: run again, the rest in the stream is dropped.
  auto small = Command(*Conn, u"SELECT 7 UNION ALL SELECT 8");
  small->SetRequestResultSet(true);
  TRowSink few;
  few.Attach(*small);
  small->Execute();
  small->Execute();
  small->ReadAnswerToEnd();
  // Two executions but two rows, so the rest of the first answer was dropped and not added to the
  // second.
  ASSERT_EQ(few.Rows.size(), 2u);
  EXPECT_EQ(few.Rows[1][0].AsInteger(), 8);
}

TEST_F(CommandTest, CancelWhileALargeRequestIsSentWaitsForItsEnd) {
  // A request of some 8 MB goes out in many packets; the cancel from another thread must not
  // put its attention among them, whatever moment it comes at.
  for (int delayMs : {0, 2, 10, 40}) {
    auto cmd = Command(*Conn, u"SELECT LEN(:big)");
    // 4 Mi characters of two bytes each make the 8 MB, while LEN counts characters and so gives 4
    // * 1024 * 1024.
    Bind(cmd->Params()[0], dtWideMemo, Variant(String(4 * 1024 * 1024, u'b')));
    cmd->SetProp(prNonBlocking, Variant(true));
    TRowSink sink;
    sink.Attach(*cmd);
    cmd->Execute();
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    cmd->BreakExec();
    // An empty text means that the statement finished normally. Which of the two ways it goes
    // depends on timing, so both are accepted and each is checked for its own result.
    const std::string failure = Failure([&] { cmd->WaitForExecution(); });
    // Stopped, or done before the attention reached it: either way whole.
    if (failure.empty()) {
      ASSERT_EQ(sink.Rows.size(), 1u);
      EXPECT_EQ(sink.Rows[0][0].AsInt64(), 4 * 1024 * 1024);
    } else {
      EXPECT_EQ(failure, "The command was cancelled") << delayMs;
    }
    // Shows that the stream is in step again: an attention in the middle of the request, or an
    // acknowledgement left unread, would spoil this next command.
    EXPECT_EQ(Query(*Conn, u"SELECT 3")[0][0].AsInteger(), 3) << delayMs;
  }
}
