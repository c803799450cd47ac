// TTDS7Loader against the TDS test server: every column type with NULLs and the ends of each
// range, the rows compared with what FreeTDS freebcp loads from the same data; identity kept or
// left to the server with IDENTITY_INSERT switched off on every path; the load options as the
// server receives them; skipped columns; a load refused part-way reporting its committed rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "InteropPeers.h"
#include "TdsTestConnection.h"
#include "TdsTestServer.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/Tds7Loader.h"

using namespace lorq;
using lorq::test::Scalar;
using lorq::test::TTdsTestServer;
using lorq::test::TTempDir;

namespace {

// Answers the first column of the first row as UTF-8. A missing row and a NULL come back as marker
// texts instead of throwing, so a failed comparison prints which of the two it met.
std::string Text(TMSSQLConnection& C, const String& Sql) {
  const std::vector<Variant> row = C.SelectFirstRow(Sql);
  if (row.empty()) return "<no row>";
  if (row[0].IsEmptyOrNull()) return "<null>";
  return StringToUtf8(row[0].AsString());
}

// freebcp with a configuration of its own; answers its exit code and output.
int Freebcp(int Port, const TTempDir& Dir, const std::string& Args, std::string& Output) {
  {
    // The inner block closes the stream, and so writes the file out, before freebcp starts and
    // reads it.
    std::ofstream conf(Dir.File("freetds.conf"));
    conf << "[lorq]\n  host = 127.0.0.1\n  port = " << Port
         << "\n  tds version = 7.4\n  encryption = off\n";
  }
  // HOME points at the temporary directory too, so that a FreeTDS configuration in the user's own
  // home plays no part. The data file is written in UTF-8, hence the locale. 2>&1 puts error
  // messages into the same pipe, where the caller can show them.
  const std::string cmd = "FREETDSCONF='" + Dir.File("freetds.conf") + "' HOME='" + Dir.Path() +
                          "' LANG=C.UTF-8 freebcp " + Args + " -S lorq -U sa -P 'Secret#1' 2>&1";
  // -1 means that the command could not be started; Output is then left as it was.
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  Output.clear();
  // Reads until the pipe is empty before waiting for the child: with the pipe full and nobody
  // reading, freebcp would block and pclose would wait for it.
  while (size_t n = std::fread(buf, 1, sizeof buf, p))
    Output.append(buf, n);
  // This is the wait status as pclose gives it, in which an exit code of 1 reads as 256 on Linux.
  // Zero still means success, which is what the caller compares with.
  return ::pclose(p);
}

// A date alone means midnight. Ns counts nanoseconds, so 997000000 is .997 of a second. The casts
// are needed because braces refuse to narrow an int.
TSQLTimeStamp Stamp(int Y, int Mo, int D, int H = 0, int Mi = 0, int S = 0, uint32_t Ns = 0) {
  return TSQLTimeStamp{int16_t(Y),   uint16_t(Mo), uint16_t(D), uint16_t(H),
                       uint16_t(Mi), uint16_t(S),  Ns};
}

// As Stamp, with the zone in whole hours; the zone's minutes are fixed at 0, so -14 means -14:00.
TSQLTimeStampOffset Offset(int Y, int Mo, int D, int H, int Mi, int S, uint32_t Ns, int Tzh) {
  return TSQLTimeStampOffset{int16_t(Y),  uint16_t(Mo), uint16_t(D),  uint16_t(H), uint16_t(Mi),
                             uint16_t(S), Ns,           int16_t(Tzh), int16_t(0)};
}

// Takes ints so that the table can write plain literals. Each must lie in 0 to 255, since the cast
// keeps the low eight bits: 256 would become 0.
TBytes Bytes(std::initializer_list<int> B) {
  TBytes r;
  for (int b : B)
    r.push_back(static_cast<uint8_t>(b));
  return r;
}

// One column of the type table: its declaration, and per row the value we load and the text
// freebcp reads (empty for NULL; no texts: a column freebcp cannot read from text).
struct TColumnCase {
  // Names the column in both tables and is put unquoted into the queries, so it has to be a plain
  // identifier.
  const char* name;
  const char* decl;
  // One value per row. The cases share a single row count, taken from the first of them, and each
  // holds exactly one NULL, which the test counts.
  std::vector<Variant> values;
  // Either empty or as long as values: the file writer indexes it by row without checking.
  std::vector<std::string> texts;
};

// 9000 characters, beyond the 8000 bytes that a varchar without max can hold.
const String kLongText(9000, u'x');
// Built by a lambda so that the constant can stay const. 2500 pairs give 5000 characters, or 10000
// bytes in UTF-16, beyond the 4000 characters of an nvarchar without max.
const String kLongWide = [] {
  String s;
  for (int i = 0; i < 2500; ++i)
    s += u"\u9867\u5BA2"; // 5000 characters outside Latin-1
  return s;
}();
const TBytes kLongBytes(9000, 0xAB);

// Builds the cases: two values and then a NULL for each column. A new case needs that same shape,
// and texts that mean the same as its values, or no texts at all.
std::vector<TColumnCase> TypeCases() {
  const Variant N = Variant::Null();
  const std::string longText(9000, 'x');
  // The same 2500 pairs as kLongWide, in the UTF-8 of the data file: three bytes per character.
  std::string longWide;
  for (int i = 0; i < 2500; ++i)
    longWide += "\xE9\xA1\xA7\xE5\xAE\xA2";
  // Two hex digits per byte, so the 9000 bytes of kLongBytes become 18000 characters, with no 0x
  // in front.
  const std::string longHex = [] {
    std::string s;
    for (int i = 0; i < 9000; ++i)
      s += "AB";
    return s;
  }();
  // Currency units are ten-thousandths: -15 is -0.0015 and INT32_MIN is -214748.3648, the lower
  // end of smallmoney. The time case carries the date 1899-12-30, and its text gives the time
  // alone. decimal(38,10) is filled with 28 digits before the point and 10 after it.
  return {
      {"c_int",
       "int",
       {Variant(int32_t(7)), Variant(int32_t(INT32_MIN)), N},
       {"7", "-2147483648", ""}},
      {"c_bigint",
       "bigint",
       {Variant(int64_t(-5)), Variant(int64_t(INT64_MAX)), N},
       {"-5", "9223372036854775807", ""}},
      {"c_smallint",
       "smallint",
       {Variant(int16_t(3)), Variant(int16_t(-32768)), N},
       {"3", "-32768", ""}},
      {"c_tinyint", "tinyint", {Variant(int32_t(0)), Variant(int32_t(255)), N}, {"0", "255", ""}},
      {"c_bit", "bit", {Variant(true), Variant(false), N}, {"1", "0", ""}},
      {"c_real", "real", {Variant(0.25), Variant(-1.5), N}, {"0.25", "-1.5", ""}},
      {"c_float", "float", {Variant(1e308), Variant(-2.5e-300), N}, {"1e308", "-2.5e-300", ""}},
      {"c_money",
       "money",
       {Variant(Currency::FromUnits(INT64_MAX)), Variant(Currency::FromUnits(-15)), N},
       {"922337203685477.5807", "-0.0015", ""}},
      {"c_smallmoney",
       "smallmoney",
       {Variant(Currency::FromUnits(INT32_MIN)), Variant(Currency::FromUnits(12345)), N},
       {"-214748.3648", "1.2345", ""}},
      {"c_datetime",
       "datetime",
       {Variant(Stamp(1753, 1, 1)), Variant(Stamp(9999, 12, 31, 23, 59, 59, 997000000)), N},
       {"1753-01-01 00:00:00.000", "9999-12-31 23:59:59.997", ""}},
      {"c_smalldatetime",
       "smalldatetime",
       {Variant(Stamp(1900, 1, 1)), Variant(Stamp(2079, 6, 6, 23, 59)), N},
       {"1900-01-01 00:00:00", "2079-06-06 23:59:00", ""}},
      {"c_dec38",
       "decimal(38,10)",
       {Variant(TDecimal::Parse(u"9999999999999999999999999999.9999999999")),
        Variant(TDecimal::Parse(u"-0.0000000001")), N},
       {"9999999999999999999999999999.9999999999", "-0.0000000001", ""}},
      {"c_dec29",
       "decimal(29,0)",
       {Variant(TDecimal::Parse(u"-99999999999999999999999999999")),
        Variant(TDecimal::Parse(u"12345678901234567890123456789")), N},
       {"-99999999999999999999999999999", "12345678901234567890123456789", ""}},
      {"c_num9",
       "numeric(9,2)",
       {Variant(TDecimal::Parse(u"-9999999.99")), Variant(TDecimal::Parse(u"0.01")), N},
       {"-9999999.99", "0.01", ""}},
      {"c_guid",
       "uniqueidentifier",
       {Variant(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"),
        Variant(u"{00000000-0000-0000-0000-000000000001}"), N},
       {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "00000000-0000-0000-0000-000000000001", ""}},
      {"c_varchar",
       "varchar(20)",
       {Variant(u"plain text"), Variant(u"caf\u00e9"), N},
       {"plain text", "caf\xC3\xA9", ""}},
      {"c_nvarchar",
       "nvarchar(20)",
       {Variant(u"K\u00e4ufer \u9867\u5BA2"), Variant(u"\u00e9t\u00e9"), N},
       {"K\xC3\xA4ufer \xE9\xA1\xA7\xE5\xAE\xA2", "\xC3\xA9t\xC3\xA9", ""}},
      {"c_varbinary",
       "varbinary(10)",
       {Variant(Bytes({0x00, 0xFF})), Variant(Bytes({0x7F})), N},
       {"00FF", "7F", ""}},
      {"c_varcharmax",
       "varchar(max)",
       {Variant(kLongText), Variant(u"short"), N},
       {longText, "short", ""}},
      {"c_nvarcharmax",
       "nvarchar(max)",
       {Variant(kLongWide), Variant(u"\u00e9"), N},
       {longWide, "\xC3\xA9", ""}},
      {"c_varbinarymax",
       "varbinary(max)",
       {Variant(kLongBytes), Variant(Bytes({1, 2, 3})), N},
       {longHex, "010203", ""}},
      {"c_char", "char(5)", {Variant(u"ab"), Variant(u"abcde"), N}, {"ab", "abcde", ""}},
      {"c_nchar",
       "nchar(5)",
       {Variant(u"\u00e9"), Variant(u"\u9867\u5BA2"), N},
       {"\xC3\xA9", "\xE9\xA1\xA7\xE5\xAE\xA2", ""}},
      {"c_binary",
       "binary(4)",
       {Variant(Bytes({1, 2, 3, 4})), Variant(Bytes({0xFF})), N},
       {"01020304", "FF", ""}},
      {"c_text", "text", {Variant(kLongText), Variant(u"short"), N}, {longText, "short", ""}},
      // freebcp's character data reads an empty field as NULL: an empty text is ours only.
      {"c_empty", "varchar(5)", {Variant(u""), Variant(u""), N}, {}},
      {"c_ntext", "ntext", {Variant(kLongWide), Variant(u"\u00e9"), N}, {longWide, "\xC3\xA9", ""}},
      {"c_image", "image", {Variant(kLongBytes), Variant(Bytes({0})), N}, {longHex, "00", ""}},
      {"c_xml", "xml", {Variant(u"<r a=\"1\">\u9867</r>"), Variant(u"<e/>"), N}, {}},
      {"c_variant", "sql_variant", {Variant(int32_t(42)), Variant(u"text"), N}, {}},
      // freebcp reads the years below 100 as 20xx: these ends are read back below, and the
      // comparison takes dates it reads right.
      {"c_date", "date", {Variant(Stamp(1, 1, 1)), Variant(Stamp(9999, 12, 31)), N}, {}},
      {"c_date_mid",
       "date",
       {Variant(Stamp(2024, 2, 29)), Variant(Stamp(1753, 1, 1)), N},
       {"2024-02-29", "1753-01-01", ""}},
      {"c_time",
       "time(7)",
       {Variant(Stamp(1899, 12, 30, 23, 59, 59, 999999900)), Variant(Stamp(1899, 12, 30)), N},
       {"23:59:59.9999999", "00:00:00.0000000", ""}},
      {"c_dto",
       "datetimeoffset(7)",
       {Variant(Offset(1, 1, 1, 0, 0, 0, 0, -14)),
        Variant(Offset(9999, 12, 31, 23, 59, 59, 999999900, 14)), N},
       {}}, // FreeTDS reads no offset from text: checked by reading back
      {"c_datetime2",
       "datetime2(3)",
       {Variant(Stamp(1, 1, 1)), Variant(Stamp(9999, 12, 31, 23, 59, 59, 999000000)), N},
       {}},
      {"c_datetime2_mid",
       "datetime2(7)",
       {Variant(Stamp(2000, 2, 29, 12, 0, 0, 123456700)),
        Variant(Stamp(9999, 12, 31, 23, 59, 59, 999999900)), N},
       {"2000-02-29 12:00:00.1234567", "9999-12-31 23:59:59.9999999", ""}},
  };
}

// The table of the cases, with an id first.
String CreateTable(const String& Name, const std::vector<TColumnCase>& Cases, bool Text) {
  // With Text set, the columns without texts are left out, so the table has exactly the fields
  // that the data file has, in the same order.
  String sql = u"CREATE TABLE " + Name + u" (id int NOT NULL";
  for (const auto& c : Cases)
    if (!Text || !c.texts.empty())
      sql += u", " + Utf8ToString(c.name) + u" " + Utf8ToString(c.decl);
  return sql + u")";
}

} // namespace

// Loads the same rows twice, through the loader into "ours" and through freebcp into "theirs", and
// lets the server compare the tables. Columns that freebcp cannot fill exist in "ours" alone;
// several of them are checked by reading values back.
TEST(TDS7LoaderInterop, EveryTypeLoadsAsFreebcpLoadsIt) {
  TTdsTestServer srv({});
  ASSERT_GT(srv.Port(), 0);
  TMSSQLConnection c;
  lorq::test::ConnectToTestServer(c, srv.Port());
  const auto cases = TypeCases();
  c.ExecuteSQL(CreateTable(u"ours", cases, false));
  c.ExecuteSQL(CreateTable(u"theirs", cases, true));
  // The first case stands for all of them; a case with fewer values would be read past its end
  // below.
  const size_t rows = cases[0].values.size();

  TTDS7Loader l;
  l.SetConnection(&c);
  l.SetTableName(u"ours");
  // No column was added by hand, so Prepare takes them from the table, in table order.
  l.Prepare();
  // Asserted, not just expected, because the column numbers used below rest on it: id is 0 and
  // case k is k + 1.
  ASSERT_EQ(l.ColumnCount(), static_cast<int>(cases.size()) + 1);
  for (size_t r = 0; r < rows; ++r) {
    // Columns count from 0 and rows from 1. The id is what pairs a row of one table with its row
    // in the other.
    l.PutColumnData(0, int(r) + 1, Variant(int32_t(r + 1)));
    for (size_t k = 0; k < cases.size(); ++k)
      l.PutColumnData(int(k) + 1, int(r) + 1, cases[k].values[r]);
  }
  l.DoLoad();
  EXPECT_EQ(l.RowsLoaded(), int64_t(rows));

  // The same rows as character data for freebcp.
  TTempDir dir;
  {
    // Closed at the end of the block, so the file is complete when freebcp opens it.
    std::ofstream f(dir.File("rows.txt"), std::ios::binary);
    for (size_t r = 0; r < rows; ++r) {
      // Tab between fields and newline after each row are the defaults of freebcp's -c format, so
      // no value may contain either. A NULL is written as nothing between two separators.
      f << (r + 1);
      for (const auto& k : cases)
        if (!k.texts.empty()) f << '\t' << k.texts[r];
      f << '\n';
    }
  }
  std::string out;
  // A failure ends the test here, with freebcp's own output as the message; otherwise every column
  // would be reported as different.
  ASSERT_EQ(Freebcp(srv.Port(), dir, "theirs in '" + dir.File("rows.txt") + "' -c", out), 0) << out;
  // The exit status alone would not show how many rows arrived. The 3 is written out, so it must
  // change if the cases get another row.
  ASSERT_NE(out.find("3 rows copied"), std::string::npos) << out;

  EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM ours"), int64_t(rows));
  // EXCEPT treats two NULLs as equal, which a join on = would not. It runs in both directions
  // because one alone misses rows that only the second table has.
  for (const auto& k : cases) {
    const String col = Utf8ToString(k.name);
    // Row 3 is the NULL. A count of 2 or more would mean that a real value, such as the empty text
    // of c_empty, had turned into NULL.
    EXPECT_EQ(Scalar(c, Format(u"SELECT COUNT(*) FROM ours WHERE %s IS NULL", col)), 1) << k.name;
    // Such a column does not exist in "theirs", so the query would fail.
    if (k.texts.empty()) continue;
    // Column by column, so that a difference names its column.
    for (const char16_t* q : {u"SELECT COUNT(*) FROM (SELECT id, %s FROM ours EXCEPT SELECT id, "
                              u"%s FROM theirs) AS d",
                              u"SELECT COUNT(*) FROM (SELECT id, %s FROM theirs EXCEPT SELECT id, "
                              u"%s FROM ours) AS d"})
      EXPECT_EQ(Scalar(c, Format(q, col, col)), 0)
          << k.name << ": ours "
          << Text(c, Format(u"SELECT CAST(%s AS nvarchar(60)) FROM ours WHERE id = 1", col))
          << " / "
          << Text(c, Format(u"SELECT CAST(%s AS nvarchar(60)) FROM ours WHERE id = 2", col))
          << ", freebcp's "
          << Text(c, Format(u"SELECT CAST(%s AS nvarchar(60)) FROM theirs WHERE id = 1", col))
          << " / "
          << Text(c, Format(u"SELECT CAST(%s AS nvarchar(60)) FROM theirs WHERE id = 2", col));
  }
  // A few values read back as they were sent.
  const std::pair<const char16_t*, const char*> readBack[] = {
      {u"SELECT CAST(c_date AS nvarchar(60)) FROM ours WHERE id = 1", "0001-01-01"},
      {u"SELECT CAST(c_date AS nvarchar(60)) FROM ours WHERE id = 2", "9999-12-31"},
      {u"SELECT CAST(c_datetime2 AS nvarchar(60)) FROM ours WHERE id = 1", "0001-01-01 00:00:00"},
      {u"SELECT CAST(c_datetime2 AS nvarchar(60)) FROM ours WHERE id = 2",
       "9999-12-31 23:59:59.999000"},
      {u"SELECT CAST(c_xml AS nvarchar(60)) FROM ours WHERE id = 1", "<r a=\"1\">\xE9\xA1\xA7</r>"},
      {u"SELECT CAST(c_variant AS nvarchar(60)) FROM ours WHERE id = 1", "42"},
      {u"SELECT CAST(SQL_VARIANT_PROPERTY(c_variant, 'BaseType') AS nvarchar(60)) FROM ours "
       u"WHERE id = 1",
       "int"},
      {u"SELECT CAST(c_variant AS nvarchar(60)) FROM ours WHERE id = 2", "text"},
      // The test server keeps microseconds.
      {u"SELECT CAST(c_dto AS nvarchar(60)) FROM ours WHERE id = 1", "0001-01-01 00:00:00 -14:00"},
      {u"SELECT CAST(c_dto AS nvarchar(60)) FROM ours WHERE id = 2",
       "9999-12-31 23:59:59.999999 +14:00"},
  };
  for (const auto& [q, want] : readBack)
    EXPECT_EQ(Text(c, q), want) << StringToUtf8(q);
  // Read as text so that all 38 digits are compared; a double keeps about 17.
  EXPECT_EQ(Text(c, u"SELECT CAST(c_dec38 AS varchar(50)) FROM ours WHERE id = 1"),
            "9999999999999999999999999999.9999999999");
  // 29 nines are more than 96 bits can hold (about 7.9e28), so this checks a value wider than
  // that.
  EXPECT_EQ(Text(c, u"SELECT CAST(c_dec29 AS varchar(50)) FROM ours WHERE id = 1"),
            "-99999999999999999999999999999");
  // Rows 1 and 2 hold the empty text. Row 3 is NULL, which equals nothing, and is not counted.
  EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM ours WHERE c_empty = ''"), 2);
  EXPECT_EQ(Scalar(c, u"SELECT LEN(c_varcharmax) FROM ours WHERE id = 1"), 9000);
  // LEN counts characters, so 5000 is right where the data takes 10000 bytes.
  EXPECT_EQ(Scalar(c, u"SELECT LEN(c_nvarcharmax) FROM ours WHERE id = 1"), 5000);
  EXPECT_EQ(Scalar(c, u"SELECT DATALENGTH(c_varbinarymax) FROM ours WHERE id = 1"), 9000);
  // The pair repeats every two characters, so the even position 5000 holds its second one. A value
  // cut short or shifted by one character fails here.
  EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM ours WHERE c_nvarcharmax = c_nvarcharmax AND id = 1 "
                      u"AND SUBSTRING(c_nvarcharmax, 5000, 1) = N'\u5BA2'"),
            1);
}

namespace {

// The SQL batches the server received (its --batch-log holds each one's UTF-16 in hex).
std::vector<std::string> Batches(const std::string& Log) {
  // One entry per line of the log, in the order received. A log that cannot be opened gives an
  // empty list.
  std::vector<std::string> r;
  std::ifstream f(Log);
  for (std::string line; std::getline(f, line);) {
    String s;
    // Four hex digits make one UTF-16 unit, low byte first: "5300" is 0x53 | 0x00 << 8, the letter
    // S. Fewer than four digits at the end of a line are ignored.
    for (size_t i = 0; i + 4 <= line.size(); i += 4)
      s += static_cast<Char>(std::stoi(line.substr(i, 2), nullptr, 16) |
                             std::stoi(line.substr(i + 2, 2), nullptr, 16) << 8);
    r.push_back(StringToUtf8(s));
  }
  return r;
}

std::vector<std::string> Matching(const std::vector<std::string>& Batches,
                                  const std::string& Part) {
  // Keeps the order of the batches and also the repeated ones, so a test can compare the whole
  // sequence of statements.
  std::vector<std::string> r;
  for (const auto& b : Batches)
    if (b.find(Part) != std::string::npos) r.push_back(b);
  return r;
}

// The order of the members matters. Log is a path in Dir and Server is started with Log, so each
// needs the one before it. They are destroyed in reverse: the connection goes before the server,
// and the server before the directory of its log.
struct TLoadServer {
  TTempDir Dir;
  std::string Log = Dir.File("batches.log");
  TTdsTestServer Server{{"--batch-log", Log}};
  TMSSQLConnection C;
  TLoadServer() { lorq::test::ConnectToTestServer(C, Server.Port()); }
};

// Numbers the rows from 1 on each call, so every call describes a fresh load. It only hands the
// values over; DoLoad or Finish sends them.
void PutRows(TTDS7Loader& L, const std::vector<std::vector<Variant>>& Rows) {
  for (size_t r = 0; r < Rows.size(); ++r)
    for (size_t k = 0; k < Rows[r].size(); ++k)
      L.PutColumnData(int(k), int(r) + 1, Rows[r][k]);
}

} // namespace

// Runs three loads on one loader, without keeping, with keeping and failing, then checks the
// table, the session's IDENTITY_INSERT state and the statements the server received.
TEST(TDS7LoaderInterop, IdentityKeptOrLeftToTheServer) {
  TLoadServer s;
  // A closing bracket inside a bracketed name is doubled, so the table is really called "we]ird
  // t". The loader must pass the quoted form through unchanged.
  s.C.ExecuteSQL(u"CREATE TABLE [we]]ird t] (id int IDENTITY(100, 1), v nvarchar(10))");
  s.C.ExecuteSQL(u"CREATE TABLE other (id int IDENTITY, v int)");
  s.C.ExecuteSQL(u"CREATE TABLE plain (v int)");
  TTDS7Loader l;
  l.SetConnection(&s.C);
  l.SetTableName(u"[we]]ird t]");

  // Without keeping: the identity column is skipped and the server numbers the rows.
  l.Prepare();
  // The skipped identity column still counts and keeps its number, so v stays column 1.
  ASSERT_EQ(l.ColumnCount(), 2);
  EXPECT_TRUE(static_cast<TMSLoaderColumn&>(l.Column(0)).Skiped);
  // The ids 5 and 6 are supplied but must be ignored: the sum below expects 100 and 101 from the
  // server.
  PutRows(l, {{Variant(int32_t(5)), Variant(u"a")}, {Variant(int32_t(6)), Variant(u"b")}});
  l.DoLoad();
  // With keeping, on the same loader: the values are the rows'.
  l.SetProp(prKeepIdentity, Variant(true));
  // Prepared again after the property changed, since the columns were set up with the identity
  // skipped.
  l.Prepare();
  EXPECT_FALSE(static_cast<TMSLoaderColumn&>(l.Column(0)).Skiped);
  PutRows(l, {{Variant(int32_t(7)), Variant(u"c")}, {Variant(int32_t(9)), Variant(u"d")}});
  l.DoLoad();
  // A load that fails: too long a value for nvarchar(10).
  PutRows(l, {{Variant(int32_t(20)), Variant(u"far too long a value")}});
  // The text has 20 characters. No Prepare comes before this load: the set-up of the previous one
  // still holds.
  EXPECT_THROW(l.DoLoad(), ELoaderError);
  l.Finish();
  // Two rows from each good load; the refused row is not there, and Finish did not bring it in.
  EXPECT_EQ(Scalar(s.C, u"SELECT COUNT(*) FROM [we]]ird t]"), 4);
  EXPECT_EQ(Scalar(s.C, u"SELECT SUM(id) FROM [we]]ird t]"), 100 + 101 + 7 + 9);

  // IDENTITY_INSERT is off for the table after every load, the failed one included: another
  // table may switch it on, and an explicit identity value is refused here.
  s.C.ExecuteSQL(u"SET IDENTITY_INSERT other ON");
  // SQL Server lets one table per session have the setting on, so the ON just before would have
  // failed had the loader left its own on. It is switched off again to leave the session as it
  // was.
  s.C.ExecuteSQL(u"SET IDENTITY_INSERT other OFF");
  EXPECT_THROW(s.C.ExecuteSQL(u"INSERT INTO [we]]ird t] (id, v) VALUES (1, 'x')"), EMSError);

  // A table without an identity column gets no SET statement.
  TTDS7Loader p;
  p.SetConnection(&s.C);
  p.SetTableName(u"plain");
  p.SetProp(prKeepIdentity, Variant(true));
  p.Prepare();
  PutRows(p, {{Variant(int32_t(1))}});
  // No DoLoad was called: Finish itself loads the rows that are still waiting, as the count of 1
  // shows.
  p.Finish();
  EXPECT_EQ(Scalar(s.C, u"SELECT COUNT(*) FROM plain"), 1);

  const auto batches = Batches(s.Log);
  // Two statements per load. The load without keeping sends OFF before and after, and the two with
  // keeping send ON and then OFF, the failed one as well.
  EXPECT_EQ(Matching(batches, "IDENTITY_INSERT [we]]ird t]"),
            (std::vector<std::string>{
                "SET IDENTITY_INSERT [we]]ird t] OFF", "SET IDENTITY_INSERT [we]]ird t] OFF",
                "SET IDENTITY_INSERT [we]]ird t] ON", "SET IDENTITY_INSERT [we]]ird t] OFF",
                "SET IDENTITY_INSERT [we]]ird t] ON", "SET IDENTITY_INSERT [we]]ird t] OFF"}));
  EXPECT_TRUE(Matching(batches, "IDENTITY_INSERT plain").empty());
  // The skipped column is missing from the first column list. The third statement shows that the
  // failing load had got as far as the bulk insert, so its OFF is part of the clean-up after an
  // error.
  EXPECT_EQ(Matching(batches, "INSERT BULK [we]]ird t]"),
            (std::vector<std::string>{
                "INSERT BULK [we]]ird t] (v nvarchar(10))",
                "INSERT BULK [we]]ird t] (id int, v nvarchar(10)) WITH (KEEP_IDENTITY)",
                "INSERT BULK [we]]ird t] (id int, v nvarchar(10)) WITH (KEEP_IDENTITY)"}));
}

// A load whose SET IDENTITY_INSERT ON the server refused (another table holds it on) keeps its
// rows: once the other table lets go, the same loader loads them.
TEST(TDS7LoaderInterop, LoadAgainAfterIdentityInsertRefused) {
  // The loader and the test's own statements share one connection, so "other" holds the setting in
  // the very session the loader uses.
  TLoadServer s;
  s.C.ExecuteSQL(u"CREATE TABLE t (id int IDENTITY, v int)");
  s.C.ExecuteSQL(u"CREATE TABLE other (id int IDENTITY, v int)");
  s.C.ExecuteSQL(u"SET IDENTITY_INSERT other ON");
  TTDS7Loader l;
  l.SetConnection(&s.C);
  l.SetTableName(u"t");
  l.SetProp(prKeepIdentity, Variant(true));
  l.Prepare();
  PutRows(l, {{Variant(int32_t(40)), Variant(int32_t(1))},
              {Variant(int32_t(41)), Variant(int32_t(2))}});
  // An EMSError, the server's answer to the SET statement, and not the ELoaderError of a load that
  // broke off.
  EXPECT_THROW(l.DoLoad(), EMSError);
  EXPECT_EQ(Scalar(s.C, u"SELECT COUNT(*) FROM t"), 0);
  s.C.ExecuteSQL(u"SET IDENTITY_INSERT other OFF");
  // No PutRows in between: the rows come from the first attempt.
  EXPECT_NO_THROW(l.DoLoad());
  EXPECT_EQ(Scalar(s.C, u"SELECT COUNT(*) FROM t"), 2);
  // 40 + 41, so the ids are those of the rows and not numbers given by the server.
  EXPECT_EQ(Scalar(s.C, u"SELECT SUM(id) FROM t"), 81);
  // The refused ON is followed by no OFF, as nothing was switched on. The statements for "other"
  // do not contain the text searched for.
  EXPECT_EQ(Matching(Batches(s.Log), "IDENTITY_INSERT t"),
            (std::vector<std::string>{"SET IDENTITY_INSERT t ON", "SET IDENTITY_INSERT t ON",
                                      "SET IDENTITY_INSERT t OFF"}));
}

TEST(TDS7LoaderInterop, OptionsAndChosenColumns) {
  TLoadServer s;
  s.C.ExecuteSQL(u"CREATE TABLE o (id int IDENTITY, a int NOT NULL, b nvarchar(10) DEFAULT 'dflt', "
                 u"c int DEFAULT 7 CHECK (c > 0))");
  TTDS7Loader l;
  l.SetConnection(&s.C);
  l.SetTableName(u"dbo.o");
  // Three of the four columns, in an order of our own; the identity is the server's. Names
  // that need no brackets go without them.
  for (const char16_t* n : {u"c", u"a", u"b"}) {
    // AddColumn takes over ownership. The order of adding gives the column numbers: c is 0, a is 1
    // and b is 2, and PutRows below follows it.
    auto col = std::make_unique<TMSLoaderColumn>();
    col->Name = n;
    if (String(n) == u"b") col->DataType = dtString;
    l.AddColumn(std::move(col));
  }
  l.Prepare();
  // The wide column declared as an 8-bit string is loaded as a wide one.
  EXPECT_EQ(l.Column(2).DataType, dtWideString);
  EXPECT_TRUE(static_cast<TMSLoaderColumn&>(l.Column(2)).IsWide);
  const Variant N = Variant::Null();
  PutRows(l, {{Variant(int32_t(1)), Variant(int32_t(10)), Variant(u"\u9867\u5BA2")},
              {N, Variant(int32_t(11)), N}});
  l.DoLoad(); // NULLs take the defaults
  for (auto [prop, value] :
       std::vector<std::pair<int, Variant>>{{prKeepNulls, Variant(true)},
                                            {prCheckConstraints, Variant(true)},
                                            {prFireTrigger, Variant(true)},
                                            {prLockTable, Variant(true)},
                                            {prRowsPerBatch, Variant(int32_t(1))},
                                            {prKilobytesPerBatch, Variant(int32_t(64))}}) {
    // Each option must be known to both SetProp and GetProp. The values are compared as text, so
    // the type that comes back may differ from the one set.
    EXPECT_TRUE(l.SetProp(prop, value));
    Variant back;
    EXPECT_TRUE(l.GetProp(prop, back));
    EXPECT_EQ(back.AsString(), value.AsString());
  }
  // The columns are c, a, b again: a row with a = 12 and NULLs in c and b, then one with c = 2 and
  // a = 13. The options apply without another Prepare.
  PutRows(l, {{N, Variant(int32_t(12)), N}, {Variant(int32_t(2)), Variant(int32_t(13)), N}});
  l.DoLoad(); // NULLs kept, one batch per row
  // The count runs on over both loads of this loader: 2 + 2.
  EXPECT_EQ(l.RowsLoaded(), 4);
  EXPECT_EQ(Scalar(s.C, u"SELECT COUNT(*) FROM o WHERE a = 11 AND b = 'dflt' AND c = 7"), 1);
  // The NULL in c passes although constraints are checked: c > 0 is then unknown, and a CHECK
  // refuses only what is false.
  EXPECT_EQ(Scalar(s.C, u"SELECT COUNT(*) FROM o WHERE a = 12 AND b IS NULL AND c IS NULL"), 1);
  EXPECT_EQ(Scalar(s.C, u"SELECT COUNT(*) FROM o WHERE a = 10 AND b = N'\u9867\u5BA2'"), 1);
  const auto bulk = Matching(Batches(s.Log), "INSERT BULK");
  // One statement for the first load and two for the second, whose two rows go in batches of one.
  // Asserted because the entries are indexed next.
  ASSERT_EQ(bulk.size(), 3u);
  // The list is in the table's order a, b, c, not in the order c, a, b in which the columns were
  // added, so each value has to travel with its column.
  EXPECT_EQ(bulk[0], "INSERT BULK dbo.o (a int, b nvarchar(10), c int)");
  EXPECT_EQ(bulk[2], "INSERT BULK dbo.o (a int, b nvarchar(10), c int) WITH "
                     "(KEEP_NULLS, CHECK_CONSTRAINTS, FIRE_TRIGGERS, TABLOCK, ROWS_PER_BATCH = 1, "
                     "KILOBYTES_PER_BATCH = 64)");

  // A column the table does not have is refused before anything is sent.
  TTDS7Loader bad;
  bad.SetConnection(&s.C);
  bad.SetTableName(u"o");
  auto col = std::make_unique<TMSLoaderColumn>();
  col->Name = u"nope";
  bad.AddColumn(std::move(col));
  EXPECT_THROW(bad.Prepare(), EDatabaseError);
}

// The same failure at row 4 is brought about in two ways, by a constraint on the server and by a
// value too large for its column. Both must report the same committed rows.
TEST(TDS7LoaderInterop, RefusedPartWayReportsTheCommittedRows) {
  TLoadServer s;
  s.C.ExecuteSQL(u"CREATE TABLE r (a int, d decimal(5,2), c int CHECK (c > 0))");
  struct Case {
    const char* what;
    // Replaces the whole row, in the order a, d, c. In the first case c = -1 breaks the CHECK; in
    // the second 1234.5 is beyond the 999.99 that decimal(5,2) can hold.
    std::vector<Variant> bad; // row 4 of 5, batches of two rows
  } cases[] = {
      {"the server refuses a row", {Variant(int32_t(4)), Variant(1.5), Variant(int32_t(-1))}},
      {"a value does not fit",
       {Variant(int32_t(4)), Variant(TDecimal::Parse(u"1234.5")), Variant(int32_t(1))}},
  };
  for (const auto& c : cases) {
    // Both cases use one table and one connection, so the second also shows that the connection
    // still works after a failed load.
    s.C.ExecuteSQL(u"DELETE FROM r");
    TTDS7Loader l;
    l.SetConnection(&s.C);
    l.SetTableName(u"r");
    // A bulk load passes over CHECK constraints unless told otherwise; without this the row with c
    // = -1 would be accepted.
    l.CheckConstraints = true;
    // Five rows make the batches 1-2, 3-4 and 5, so a failure in row 4 leaves exactly the first
    // batch committed.
    l.RowsPerBatch = 2;
    l.Prepare();
    std::vector<std::vector<Variant>> rows;
    for (int i = 1; i <= 5; ++i)
      rows.push_back(
          {Variant(int32_t(i)), Variant(TDecimal::Parse(u"-999.99")), Variant(int32_t(i))});
    // Index 3 is row 4. Row 3 is good but shares its batch, and so must be lost with it.
    rows[3] = c.bad;
    PutRows(l, rows);
    try {
      l.DoLoad();
      // Reached only if DoLoad did not throw, which would otherwise pass unnoticed.
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const ELoaderError& e) {
      EXPECT_EQ(e.RowsLoaded(), 2) << c.what;
      EXPECT_NE(StringToUtf8(e.Message()).find("rows loaded before the failure: 2"),
                std::string::npos)
          << StringToUtf8(e.Message());
    }
    // The loader's own count must agree with the one carried by the exception.
    EXPECT_EQ(l.RowsLoaded(), 2) << c.what;
    // The first batch whole and unchanged, nothing of the others; the connection goes on.
    EXPECT_EQ(Scalar(s.C, u"SELECT COUNT(*) FROM r WHERE d = -999.99 AND a = c AND a <= 2"), 2)
        << c.what;
    // Counted without a condition, so that a stray row 3 or 5 would show.
    EXPECT_EQ(Scalar(s.C, u"SELECT COUNT(*) FROM r"), 2) << c.what;
  }
}
