// Table-valued parameters against the TDS test server: a table-type record set described by the
// server's catalog, filled locally and sent as an input of sp_executesql and of a procedure
// (every column type, NULLs, no rows, one row, many rows), the rows the server sees checked
// value by value; type names that need quoting; TDS 7.2 refused before anything is sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "InteropPeers.h"
#include "TdsTestConnection.h"
#include "TdsTestServer.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "sqlserver/TableValuedParameter.h"
#include "sqlserver/TableTypeRecordSet.h"
#include "sqlserver/Tds7Command.h"

using namespace lorq;
using lorq::test::TTdsTestServer;
using lorq::test::TTempDir;

namespace {

using TRows = std::vector<std::vector<Variant>>;

// Ns is in nanoseconds, so 123000000 means 123 ms. The casts narrow without a range check, and
// only the year is signed.
TSQLTimeStamp Stamp(int Y, int Mo, int D, int H = 0, int Mi = 0, int S = 0, uint32_t Ns = 0) {
  return TSQLTimeStamp{int16_t(Y),   uint16_t(Mo), uint16_t(D), uint16_t(H),
                       uint16_t(Mi), uint16_t(S),  Ns};
}

// Runs SQL with the parameters given (a batch without any), and answers its rows as text.
std::vector<std::vector<std::string>> Rows(TTDS7Command& Cmd) {
  // OnNullValue builds the shape of the result and OnValue fills it in. A row begins when column 0
  // is reported, so this relies on the null report for a column arriving before its value; a value
  // that came first would land in the previous row or be dropped.
  std::vector<std::vector<std::string>> rows;
  TTDSRowValueHandlers h;
  h.OnNullValue = [&](int32_t A, int32_t, bool IsNull) {
    // Columns is read here, while rows arrive, because the column count is known only once the
    // server has described the result.
    if (A == 0) rows.emplace_back(Cmd.Context().Columns.size());
    // An empty string marks a cell as not null until OnValue overwrites it, so "<null>" in a
    // result always comes from the null flag.
    if (!rows.empty() && size_t(A) < rows.back().size())
      rows.back()[size_t(A)] = IsNull ? "<null>" : "";
  };
  // Values are compared as text, so the expected strings in the tests follow the format of
  // AsString.
  h.OnValue = [&](int32_t A, int32_t, const Variant& V) {
    if (!rows.empty() && size_t(A) < rows.back().size())
      rows.back()[size_t(A)] = StringToUtf8(V.AsString());
  };
  Cmd.SetRowValueHandlers(h);
  Cmd.Execute();
  return rows;
}

// The order of these 19 columns is a contract: FullRow lists its values in the same order, and the
// tests address fields by their position from 1.
const char16_t kAllTypes[] =
    u"CREATE TYPE dbo.AllTypes AS TABLE (id int NOT NULL, name nvarchar(50), amount decimal(10,2), "
    u"big decimal(38,10), d date, t datetime2(7), tm time(7), g uniqueidentifier, b "
    u"varbinary(max), "
    u"v varchar(20), f float, r real, bt bit, m money, dt datetime, n nvarchar(max), ti tinyint, "
    u"si smallint, bi bigint)";

// Row values by field, id first.
std::vector<Variant> FullRow(int Id) {
  // Many values sit at the edge of their type: the first date of date and of datetime, the largest
  // money, 255 for tinyint, the lowest smallint and bigint. The 9000 bytes and 5000 characters
  // (10000 bytes) exceed the 8000 bytes a column can hold without max. Only the id varies between
  // rows.
  return {Variant(int32_t(Id)),
          Variant(u"K\u00e4ufer \u9867\u5BA2"),
          Variant(TDecimal::Parse(u"-12345678.91")),
          Variant(TDecimal::Parse(u"9999999999999999999999999999.9999999999")),
          Variant(Stamp(1, 1, 1)),
          Variant(Stamp(9999, 12, 31, 23, 59, 59, 999999900)),
          Variant(Stamp(1899, 12, 30, 13, 14, 15, 123000000)), // the store keeps ms of a time
          Variant(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"),
          Variant(TBytes(9000, 0x5A)),
          Variant(u"plain"),
          Variant(-2.5e-300),
          Variant(0.25),
          Variant(true),
          Variant(Currency::FromUnits(INT64_MAX)),
          Variant(Stamp(1753, 1, 1, 0, 0, 0, 3000000)),
          Variant(String(5000, u'\u00e9')),
          Variant(int32_t(255)),
          Variant(int32_t(-32768)),
          Variant(int64_t(INT64_MIN))};
}

// Adds one record at the client; nothing here executes a command. InitRecord must come before the
// values and AppendRecord after them. Fields count from 1 while Values counts from 0, hence the +
// 1.
void Append(TTDSTableTypeRecordSet& Rs, const std::vector<Variant>& Values) {
  TDataHelper h(Rs);
  h.InitRecord();
  for (size_t i = 0; i < Values.size(); ++i)
    h.FieldValue(int(i) + 1, Values[i]);
  h.AppendRecord();
}

// Binds a record set to a command as its single parameter t. The connection and the record set are
// held by pointer, so both must outlive this object; the tests therefore build one for each
// statement and keep the record set outside.
struct TTvpCommand {
  TTDS7Command Cmd;
  TMSSQLTableObject Table;
  TTvpCommand(TMSSQLConnection& C, TTDSTableTypeRecordSet& Rs, const String& Type,
              const String& SQL) {
    Cmd.SetConnection(&C);
    Cmd.SetSQL(SQL);
    Table.SetTableTypeName(Type);
    Table.SetData(&Rs);
    auto& p = Cmd.Params().Add(std::make_unique<TTDS7ParamDesc>());
    // The name carries no marker: the statements refer to it as @t, and the procedure call as :t.
    p.SetName(u"t");
    SetTableParam(p, Table);
    Table.AddRef(); // on the stack: the count never reaches zero
  }
};

} // namespace

// Sends the same 51 rows with each statement, first checking aggregates, then single values of one
// full row, then the NULL row.
TEST(TableValuedParamInterop, EveryColumnTypeReachesTheServer) {
  TTdsTestServer srv({});
  ASSERT_GT(srv.Port(), 0);
  TMSSQLConnection c;
  lorq::test::ConnectToTestServer(c, srv.Port());
  c.ExecuteSQL(kAllTypes);

  TTDSTableTypeRecordSet rs(&c, u"AllTypes"); // no schema: dbo, in the current database
  rs.GetCommand()->SetEnableFMTBCD(true);     // exact decimals
  rs.Open();
  ASSERT_EQ(rs.FieldCount(), 19);
  EXPECT_EQ(StringToUtf8(rs.Field(2).Name), "name");
  EXPECT_TRUE(rs.Field(2).DataType == dtWideString || rs.Field(2).DataType == dtExtWideString);
  // Follows from SetEnableFMTBCD, which is set before Open because the field types are fixed when
  // the type is described.
  EXPECT_EQ(rs.Field(4).DataType, dtFMTBCD);
  EXPECT_EQ(rs.Field(2).Length, 50);
  // Required mirrors NOT NULL in the table type: id has it, name does not.
  EXPECT_TRUE(rs.Field(1).Required);
  EXPECT_FALSE(rs.Field(2).Required);

  // Many rows: full ones, and one NULL in every column but the key.
  std::vector<Variant> nulls(19, Variant::Null());
  // id is NOT NULL, so the otherwise empty row needs a key; 0 keeps it apart from the full rows 1
  // to 50.
  nulls[0] = Variant(int32_t(0));
  Append(rs, nulls);
  for (int id = 1; id <= 50; ++id)
    Append(rs, FullRow(id));
  // Moves off the last appended record to a known place, so that the bookmark check below can tell
  // whether sending the table moved the cursor.
  rs.SetToBegin();
  rs.GetNextRecord();
  rs.GetNextRecord();
  const TBookmark before = rs.GetBookmark();

  TTvpCommand q(c, rs, u"dbo.AllTypes",
                u"SELECT COUNT(*), SUM(id), COUNT(name), COUNT(big), COUNT(n) FROM @t");
  // 51 rows are the NULL row plus 50 full ones, and the ids 0 to 50 add up to 1275. COUNT over a
  // column skips NULL, which gives 50 for the others.
  EXPECT_EQ(Rows(q.Cmd), (std::vector<std::vector<std::string>>{{"51", "1275", "50", "50", "50"}}));
  // The record set stands where it stood.
  EXPECT_EQ(rs.CompareBookmarks(rs.GetBookmark(), before), 0);

  // Value by value, as the server holds them.
  const std::pair<const char16_t*, const char*> checks[] = {
      {u"name", "K\xC3\xA4ufer \xE9\xA1\xA7\xE5\xAE\xA2"},
      {u"CAST(amount AS nvarchar(60))", "-12345678.91"},
      {u"CAST(big AS nvarchar(60))", "9999999999999999999999999999.9999999999"},
      {u"CAST(d AS nvarchar(60))", "0001-01-01"},
      // The test server keeps microseconds.
      {u"CAST(t AS nvarchar(60))", "9999-12-31 23:59:59.9999990"},
      {u"CAST(tm AS nvarchar(60))", "13:14:15.1230000"},
      {u"CAST(g AS nvarchar(60))", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
      {u"CAST(DATALENGTH(b) AS nvarchar(60))", "9000"},
      {u"v", "plain"},
      {u"CAST(f AS nvarchar(60))", "-2.5e-300"},
      {u"CAST(r AS nvarchar(60))", "0.25"},
      {u"CAST(bt AS nvarchar(60))", "1"},
      {u"CAST(m AS nvarchar(60))", "922337203685477.5807"},
      {u"CAST(dt AS nvarchar(60))", "1753-01-01 00:00:00.003000"},
      {u"CAST(LEN(n) AS nvarchar(60))", "5000"},
      {u"CAST(ti AS nvarchar(60))", "255"},
      {u"CAST(si AS nvarchar(60))", "-32768"},
      {u"CAST(bi AS nvarchar(60))", "-9223372036854775808"},
  };
  for (const auto& [expr, want] : checks) {
    // Each expression gets its own command, so the whole table is sent again each time. Row 7
    // stands for all the full rows, which differ only in id. The casts let the server do the
    // formatting, so its stored value is checked rather than the client's conversion.
    TTvpCommand one(c, rs, u"AllTypes", Format(u"SELECT %s FROM @t WHERE id = 7", expr));
    const auto got = Rows(one.Cmd);
    ASSERT_EQ(got.size(), 1u) << StringToUtf8(expr);
    EXPECT_EQ(got[0][0], want) << StringToUtf8(expr);
  }
  // Names the 18 columns other than id; a single one that arrived as a value, such as an empty
  // string or zero, would turn the count into 0.
  TTvpCommand nullRow(c, rs, u"AllTypes",
                      u"SELECT COUNT(*) FROM @t WHERE id = 0 AND name IS NULL AND amount IS NULL "
                      u"AND big IS NULL AND d IS NULL AND t IS NULL AND tm IS NULL AND g IS NULL "
                      u"AND b IS NULL AND v IS NULL AND f IS NULL AND r IS NULL AND bt IS NULL "
                      u"AND m IS NULL AND dt IS NULL AND n IS NULL AND ti IS NULL AND si IS NULL "
                      u"AND bi IS NULL");
  EXPECT_EQ(Rows(nullRow.Cmd), (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST(TableValuedParamInterop, ProcedureEmptyAndOneRow) {
  TTdsTestServer srv({});
  TMSSQLConnection c;
  lorq::test::ConnectToTestServer(c, srv.Port());
  // A type name that needs its brackets, in a schema of its own.
  c.ExecuteSQL(u"CREATE TYPE dbo.[Id]]List] AS TABLE (id int NOT NULL, label nvarchar(20))");
  c.ExecuteSQL(u"CREATE PROCEDURE sum_ids @t [Id]]List] READONLY AS SELECT COUNT(*), SUM(id) "
               u"FROM @t");
  TTDSTableTypeRecordSet rs(&c, u"dbo.[Id]]List]");
  rs.Open();
  ASSERT_EQ(rs.FieldCount(), 2);

  // Builds a new command on each call over the same record set, so a row appended between calls is
  // seen by the next one.
  auto call = [&] {
    TTvpCommand p(c, rs, u"dbo.[Id]]List]", u"EXEC sum_ids :t");
    // The procedure name and prIsStoredProc make this a procedure call, while the statement
    // variant below sends plain SQL with the same table.
    p.Cmd.SetStoredProcName(u"sum_ids");
    p.Cmd.SetProp(prIsStoredProc, Variant(true));
    return Rows(p.Cmd);
  };
  auto statement = [&] {
    TTvpCommand p(c, rs, u"dbo.[Id]]List]", u"SELECT COUNT(*), SUM(id) FROM @t");
    return Rows(p.Cmd);
  };
  // With no rows COUNT gives 0 and SUM gives NULL, so an empty table must arrive as a table
  // without rows.
  EXPECT_EQ(call(), (std::vector<std::vector<std::string>>{{"0", "<null>"}}));
  EXPECT_EQ(statement(), (std::vector<std::vector<std::string>>{{"0", "<null>"}}));
  Append(rs, {Variant(int32_t(41)), Variant(u"x")});
  EXPECT_EQ(call(), (std::vector<std::vector<std::string>>{{"1", "41"}}));
  EXPECT_EQ(statement(), (std::vector<std::vector<std::string>>{{"1", "41"}}));

  // A type the server does not know.
  TTDSTableTypeRecordSet unknown(&c, u"NoSuchType");
  // The constructor stands outside the check and must not throw; the missing type shows only at
  // Open, when it is looked up.
  EXPECT_THROW(unknown.Open(), EKqError);
}

TEST(TableValuedParamInterop, RefusedBelowTds73) {
  TTdsTestServer srv({"--tds-version", "7.2"});
  TMSSQLConnection c;
  lorq::test::ConnectToTestServer(c, srv.Port());
  c.ExecuteSQL(u"CREATE TYPE L AS TABLE (v int)");
  TTDSTableTypeRecordSet rs(&c, u"L");
  // Opening still works at 7.2, since describing the type needs no table-valued parameter. The
  // refusal is expected from Execute alone.
  rs.Open();
  TTvpCommand p(c, rs, u"L", u"SELECT COUNT(*) FROM @t");
  try {
    p.Cmd.Execute();
    ADD_FAILURE() << "a table-valued parameter went out at TDS 7.2";
  } catch (const EKqError& e) {
    EXPECT_NE(StringToUtf8(e.Message()).find("need TDS 7.3 or later"), std::string::npos)
        << StringToUtf8(e.Message());
  }
  // The connection goes on.
  EXPECT_EQ(lorq::test::Scalar(c, u"SELECT 5"), 5);
}

namespace {

// Empty lines are dropped, so the size of the result is the number of entries in the log.
std::vector<std::string> LogLines(const std::string& Path) {
  std::vector<std::string> r;
  std::ifstream f(Path);
  for (std::string l; std::getline(f, l);)
    if (!l.empty()) r.push_back(l);
  return r;
}

// Takes two digits per byte, so "26E7" becomes 0x26, 0xE7. A single digit left at the end is
// ignored, and stoi throws if a pair does not start with a hex digit.
std::vector<uint8_t> FromHex(const std::string& H) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < H.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoi(H.substr(i, 2), nullptr, 16)));
  return b;
}

// The TVP bytes with the parts where two writers may differ by design blanked: each column's
// flags, and the collation of a character column. Throws on a type the parse does not know.
std::vector<uint8_t> Comparable(std::vector<uint8_t> B) {
  // B is a copy, so the caller's bytes stay as they were. Reads go through at(), so a truncated
  // parameter throws instead of reading past the end.
  size_t p = 1; // past the type byte
  // Skips the three parts of the type name, each a length byte counting characters and then two
  // bytes per character. An empty part takes 1 byte and "Cmp" takes 7, so with two empty parts
  // before it p goes from 1 to 10.
  for (int part = 0; part < 3; ++part)
    p += 1 + 2 * size_t(B.at(p));
  // The column count is two bytes, low byte first.
  const size_t columns = B.at(p) | size_t(B.at(p + 1)) << 8;
  p += 2;
  for (size_t c = 0; c < columns; ++c) {
    // Steps over the four bytes of the user type that come before the flags.
    p += 4;
    B.at(p) = B.at(p + 1) = 0; // flags
    p += 2;
    // Reads the type code and moves past it; each case then skips exactly the type details that
    // follow that code. A wrong length here would shift every later column, and zeros would land
    // on bytes that should be compared. A column type added to the test below needs a case here if
    // its code is not listed.
    switch (B.at(p++)) {
    case 0x26:
    case 0x68:
      p += 1;
      break;
    case 0x6A:
      p += 3;
      break;
    case 0x28:
      break;
    case 0x2A:
      p += 1;
      break;
    case 0xE7:
      p += 2;
      for (int i = 0; i < 5; ++i)
        B.at(p++) = 0; // collation
      break;
    default:
      throw std::runtime_error("unknown column type in the TVP");
    }
    p += 1 + 2 * size_t(B.at(p)); // the (empty) name
  }
  // The rows after the column descriptions are left untouched, so their values are compared byte
  // for byte.
  return B;
}

} // namespace

// Sends one table twice to the same server, first with this library and then with the Node client
// tedious, and compares the bytes the server logged for each.
TEST(TableValuedParamInterop, BytesAsTediousSendsThem) {
  TTempDir dir;
  const std::string log = dir.File("tvp.log");
  TTdsTestServer srv({"--tvp-log", log});
  ASSERT_GT(srv.Port(), 0);
  TMSSQLConnection c;
  lorq::test::ConnectToTestServer(c, srv.Port());
  // The column types are limited to those Comparable can step over.
  c.ExecuteSQL(u"CREATE TYPE Cmp AS TABLE (id int NOT NULL, label nvarchar(20), amount "
               u"decimal(10,2), flag bit, big bigint, d date, t datetime2(3))");

  TTDSTableTypeRecordSet rs(&c, u"Cmp");
  rs.GetCommand()->SetEnableFMTBCD(true);
  rs.Open();
  const Variant N = Variant::Null();
  Append(rs, {Variant(int32_t(1)), Variant(u"a"), Variant(TDecimal::Parse(u"1.50")), Variant(true),
              Variant(int64_t(5)), Variant(Stamp(2024, 2, 29)),
              Variant(Stamp(2021, 2, 3, 4, 5, 6, 789000000))});
  Append(rs, {Variant(int32_t(2)), N, N, N, N, N, N});
  Append(rs, {Variant(int32_t(3)), Variant(u"b\u00e9"), Variant(TDecimal::Parse(u"-2.25")),
              Variant(false), Variant(int64_t(-7)), Variant(Stamp(1, 1, 1)),
              Variant(Stamp(9999, 12, 31, 23, 59, 59, 999000000))});
  TTvpCommand q(c, rs, u"Cmp", u"SELECT COUNT(*) FROM @t");
  // Besides checking the count, this puts our bytes first in the log, which the comparison and its
  // failure message rely on.
  EXPECT_EQ(Rows(q.Cmd), (std::vector<std::vector<std::string>>{{"3"}}));

  // The same table through tedious.
  const std::string steps =
      R"([{"op":"sql","sql":"SELECT COUNT(*) FROM @t","params":[{"name":"t","type":"TVP",)"
      R"("value":{"name":"Cmp","columns":[{"name":"id","type":"Int"},)"
      R"({"name":"label","type":"NVarChar","length":20},)"
      R"({"name":"amount","type":"Decimal","precision":10,"scale":2},)"
      R"({"name":"flag","type":"Bit"},{"name":"big","type":"BigInt"},)"
      R"({"name":"d","type":"Date"},{"name":"t","type":"DateTime2","scale":3}],)"
      R"("rows":[[1,"a",1.5,true,5,"2024-02-29","2021-02-03T04:05:06.789Z"],)"
      R"([2,null,null,null,null,null,null],)"
      R"([3,"b\u00e9",-2.25,false,-7,"0001-01-01","9999-12-31T23:59:59.999Z"]]}}]}])";
  const std::string args = R"({"port":)" + std::to_string(srv.Port()) +
                           R"(,"user":"sa","password":"Secret#1","encrypt":false,)"
                           R"("tdsVersion":"7_4","batches":null,"steps":)" +
                           steps + "}";
  {
    // The block closes the stream, so the file is complete on disk before the shell reads it.
    std::ofstream f(dir.File("args.json"));
    f << args;
  }
  // Found from the source path: two levels up from this file is the tests directory, then
  // server/js. The source tree must therefore be present where the test runs.
  const std::string js =
      (std::filesystem::path(__FILE__).parent_path().parent_path() / "server" / "js").string();
  // The JSON goes through a file and a quoted cat, so its own quotes need no escaping and it
  // reaches the script as one argument. Error output joins the normal output, so a failure message
  // can show it.
  const std::string cmd = "cd '" + js + "' && node client.js \"$(cat '" + dir.File("args.json") +
                          "')\" > '" + dir.File("out.json") + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream outFile(dir.File("out.json"));
  const std::string out((std::istreambuf_iterator<char>(outFile)),
                        std::istreambuf_iterator<char>());
  // Confirms that the server counted three rows from tedious too, before the logs are compared.
  ASSERT_NE(out.find("[[3]]"), std::string::npos) << out;

  const auto lines = LogLines(log);
  // One line for each table sent; any other number would make the indexes below wrong.
  ASSERT_EQ(lines.size(), 2u);
  // Equal but for the column flags (the table type's nullability here, none from tedious) and
  // the collation of nvarchar (the session's here, none from tedious).
  EXPECT_EQ(Comparable(FromHex(lines[0])), Comparable(FromHex(lines[1])))
      << "ours    " << lines[0] << "\ntedious " << lines[1];
  // Keeps the blanking honest: if the raw lines became equal, Comparable would be hiding nothing
  // and could go.
  EXPECT_NE(lines[0], lines[1]); // they do differ there
}

// ntext goes as nvarchar(max): TDS allows no text types in a table-valued parameter.
TEST(TableValuedParamInterop, LongXmlAndVariantColumns) {
  TTdsTestServer srv({});
  TMSSQLConnection c;
  lorq::test::ConnectToTestServer(c, srv.Port());
  c.ExecuteSQL(u"CREATE TYPE LX AS TABLE (id int, n ntext, x xml, v sql_variant, o "
               u"datetimeoffset(3))");
  TTDSTableTypeRecordSet rs(&c, u"LX");
  rs.Open();
  ASSERT_EQ(rs.FieldCount(), 5);
  // The values follow the column order of the type. The 6000 characters take 12000 bytes, too long
  // for an nvarchar without max, and the last two numbers of the timestamp are the offset in hours
  // and minutes, shown below as -05:00.
  Append(rs, {Variant(int32_t(1)), Variant(String(6000, u'\u9867')), Variant(u"<r a=\"1\"/>"),
              Variant(int32_t(42)),
              Variant(TSQLTimeStampOffset{2024, 2, 29, 10, 20, 30, 123000000, -5, 0})});
  Append(rs,
         {Variant(int32_t(2)), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null()});
  // ORDER BY fixes the order of the two rows, since the result is compared as a whole.
  TTvpCommand q(c, rs, u"LX",
                u"SELECT id, CAST(LEN(n) AS nvarchar(20)), CAST(x AS nvarchar(40)), CAST(v AS "
                u"nvarchar(20)), CAST(o AS nvarchar(40)) FROM @t ORDER BY id");
  EXPECT_EQ(Rows(q.Cmd), (std::vector<std::vector<std::string>>{
                             {"1", "6000", "<r a=\"1\"/>", "42", "2024-02-29 10:20:30.123 -05:00"},
                             {"2", "<null>", "<null>", "<null>", "<null>"}}));
}
