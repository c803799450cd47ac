// The TDS 7 record set against the TDS test server: every type family at TDS 7.1-7.4 read into
// the record store and compared value by value with what python3-tds reads from the same
// queries; several results, empty results and results after an error; server cursors of each
// kind (the type granted, the fetch directions, changes through the cursor, a row deleted by
// another connection); the fetch of all rows on a worker, cancelled and closed at any moment.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <pthread.h>

#include <thread>

#include "TdsTestServer.h"
#include "TdsTokenClient.h"
#include "rtl/Strings.h"
#include "rtl/Time.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/Tds7RecordSet.h"
#include "sqlserver/Tds7RecordSetCommand.h"
#include "tds/Tds7Session.h"

using namespace lorq;
using lorq::test::TTdsTestServer;

namespace {

// Runs Body on another thread and reports a failure if it has not finished in time. get() rethrows
// what Body threw, so an unexpected exception reaches the calling test. An ASSERT inside Body
// leaves only Body, and the code after it in the test still runs.
template <class F> void WithinSeconds(int Seconds, F&& Body) {
  auto f = std::async(std::launch::async, std::forward<F>(Body));
  ASSERT_EQ(f.wait_for(std::chrono::seconds(Seconds)), std::future_status::ready) << "hung";
  f.get();
}

// Sets the properties without connecting; each caller connects itself. No database is named, so
// the tables are made in whichever one the login starts in.
void Configure(TMSSQLConnection& C, int Port) {
  C.SetServer(u"127.0.0.1");
  C.SetPort(Port);
  C.SetUsername(u"sa");
  C.SetPassword(u"Secret#1");
  C.SetProp(prConnectionTimeout, Variant(int32_t(10)));
}

// Two lower-case digits per byte, the high half first: the byte 175 gives "af". No bytes give an
// empty text.
std::string Hex(const uint8_t* d, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string r;
  for (size_t i = 0; i < n; ++i) {
    r += digits[d[i] >> 4];
    r += digits[d[i] & 15];
  }
  return r;
}

// The tag in front keeps types apart in the comparison: the text zz becomes "s:zz", while a number
// starts with "i:".
std::string StrCanon(const String& S) {
  const std::string u = StringToUtf8(S);
  return test::Shown("s", u, test::EscapedText(u));
}

std::string BytesCanon(const TBytes& B) {
  return test::Shown("x", std::string(B.begin(), B.end()), Hex(B.data(), B.size()));
}

// Makes equal values equal texts whatever their scale. Zeros are cut only behind a decimal point,
// so "12.500" becomes "12.5" and "100.00" becomes "100", but "100" is left alone. "-0.00" shrinks
// to "-0" and is then written as "0".
std::string DecimalCanon(std::string S) {
  if (S.find('.') != std::string::npos) {
    while (!S.empty() && S.back() == '0')
      S.pop_back();
    if (!S.empty() && S.back() == '.') S.pop_back();
  }
  if (S == "-0" || S.empty()) S = "0";
  return "d:" + S;
}

// The buffer holds 127 characters and snprintf cuts off anything longer; the formats used here
// stay well below that. The arguments are not converted to fit the format, so callers cast
// integers to long long for %lld.
std::string Printf(const char* Fmt, auto... Args) {
  char b[128];
  std::snprintf(b, sizeof b, Fmt, Args...);
  return b;
}

// The tag follows the type held in the variant, not the column. Integers of all widths share "i:",
// so the comparison checks the value and not the width. A type not handled here gives "?" and its
// number, which names the type in the failure.
std::string VariantCanon(const Variant& V) {
  switch (V.VarType()) {
  case varEmpty:
  case varNull:
    return "NULL";
  case varBoolean:
    return Printf("b:%d", V.AsBoolean() ? 1 : 0);
  case varShortInt:
  case varByte:
  case varSmallint:
  case varWord:
  case varInteger:
  case varLongWord:
  case varInt64:
    return Printf("i:%lld", static_cast<long long>(V.AsInt64()));
  case varSingle:
  case varDouble:
    return Printf("f:%.17g", V.AsDouble());
  case varCurrency:
    return DecimalCanon(StringToUtf8(V.AsCurrency().ToString()));
  case varFMTBcd:
    return DecimalCanon(StringToUtf8(V.AsDecimal().ToString()));
  case varUString:
  case varString:
  case varOleStr:
    return StrCanon(V.AsString());
  default:
    if (V.IsArray()) return BytesCanon(V.AsBytes());
    return "?" + std::to_string(V.VarType());
  }
}

// A value of the store in the peer's canonical text.
std::string Canon(TTDS7RecordSet& RS, int No, const TRecordView& R) {
  // Null is checked first, so the getters below are called only for a field that has a value.
  if (RS.GetNull(No, R)) return "NULL";
  const TFieldDesc& f = RS.Field(No);
  switch (f.DataType) {
  case dtInt8:
  case dtInt16:
  case dtInt32:
  case dtInt64:
  case dtUInt8:
  case dtUInt16:
  case dtUInt32:
    return Printf("i:%lld", static_cast<long long>(RS.GetInt64(No, R)));
  case dtBoolean:
    return Printf("b:%d", RS.GetBoolean(No, R) ? 1 : 0);
  case dtSingle:
  case dtFloat:
    // Seventeen significant digits tell any two doubles apart, so equal texts mean the same value
    // down to the last bit.
    return Printf("f:%.17g", RS.GetDouble(No, R));
  case dtCurrency:
  case dtBCD:
    return DecimalCanon(StringToUtf8(RS.GetCurrency(No, R).ToString()));
  case dtFMTBCD:
    return DecimalCanon(StringToUtf8(RS.GetDecimal(No, R).ToString()));
  case dtDateTime: {
    int y, m, d, h, mi, s, ms;
    DecodeDateTime(RS.GetDouble(No, R), y, m, d, h, mi, s, ms);
    return Printf("t:%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, mi, s, ms);
  }
  case dtDate: {
    int y, m, d, h, mi, s, ms;
    DecodeDateTime(RS.GetDouble(No, R), y, m, d, h, mi, s, ms);
    return Printf("D:%04d-%02d-%02d", y, m, d);
  }
  case dtTime: {
    // The value is a fraction of a day, and a day has 86400 x 10,000,000 = 864000000000 ticks of
    // 100 ns. Rounding is needed because most times have no exact double. Half a second past noon
    // gives 432005000000 ticks, so 43200 seconds and a rest of 5000000, printed as
    // 12:00:00.500000. The seventh digit is dropped.
    const long long ticks = std::llround(RS.GetDouble(No, R) * 864000000000.0);
    const long long sec = ticks / 10000000;
    return Printf("T:%02lld:%02lld:%02lld.%06lld", sec / 3600, sec / 60 % 60, sec % 60,
                  ticks % 10000000 / 10);
  }
  case dtSQLTimeStamp: {
    const TSQLTimeStamp t = RS.GetSQLTimeStamp(No, R);
    // Fractions counts billionths of a second, so dividing by 1000 leaves the six digits printed.
    return Printf("u:%04d-%02d-%02d %02d:%02d:%02d.%06u", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                  t.Second, t.Fractions / 1000);
  }
  case dtSQLTimeStampOffset: {
    const TSQLTimeStampOffset t = RS.GetSQLTimeStampOffset(No, R);
    // Gives the offset in minutes with one sign. The hour decides it, so the sign of the minutes
    // does not matter: -3 and 30, or -3 and -30, both give -210, printed as -03:30. With hour 0
    // only the minutes can carry the sign: -30 gives -00:30.
    int total = t.TimeZoneHour < 0   ? t.TimeZoneHour * 60 - std::abs(t.TimeZoneMinute)
                : t.TimeZoneHour > 0 ? t.TimeZoneHour * 60 + std::abs(t.TimeZoneMinute)
                                     : t.TimeZoneMinute;
    return Printf("o:%04d-%02d-%02d %02d:%02d:%02d.%06u%c%02d:%02d", t.Year, t.Month, t.Day, t.Hour,
                  t.Minute, t.Second, t.Fractions / 1000, total < 0 ? '-' : '+',
                  std::abs(total) / 60, std::abs(total) % 60);
  }
  case dtGuid: {
    std::string g = StringToUtf8(RS.GetString(No, R));
    // A text of 38 characters is the 36 of the GUID with a brace at each end. The braces are cut
    // and the letters raised, so that only the digits are compared.
    if (g.size() == 38) g = g.substr(1, 36);
    for (char& c : g)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "g:" + g;
  }
  case dtBytes:
  case dtVarBytes:
  case dtExtVarBytes:
    return BytesCanon(RS.GetBytes(No, R));
  case dtBlob: {
    const TBlob* b = RS.GetBlob(No, R);
    TBytes data(static_cast<size_t>(b->Size()));
    // For an empty blob data() may be null, so nothing is read.
    if (!data.empty()) b->Read(0, b->Size(), data.data());
    return BytesCanon(data);
  }
  case dtMemo:
  case dtWideMemo:
  case dtXML: {
    // The cast is not checked at run time, so a type may join these cases only if its blob really
    // is a TMemoryBlob.
    const auto* b = static_cast<const TMemoryBlob*>(RS.GetBlob(No, R));
    return StrCanon(b->AsWideString());
  }
  case dtVariant:
    return VariantCanon(RS.GetFieldAsVariant(No, R));
  default:
    return StrCanon(RS.GetString(No, R));
  }
}

// Every row of the store, one line each.
void PrintRows(TTDS7RecordSet& RS, std::vector<std::string>& Out) {
  // The whole result is brought into the store first, then read from its start, so rows visited
  // earlier are printed too. A row looks like "R", a tab, "i:2", a tab, "s:zz". Lines are added to
  // Out, which is not cleared.
  RS.FetchAll();
  RS.SetToBegin();
  TRecordView r;
  while (RS.GetNextRecord(r)) {
    std::string line = "R";
    for (int i = 1; i <= RS.FieldCount(); ++i)
      line += "\t" + Canon(RS, i, r);
    Out.push_back(line);
  }
}

// The order of the members matters: the command points to the connection and the record set to the
// command. They are destroyed in reverse, so each goes before the one it uses.
struct TClient {
  TMSSQLConnection Conn;
  TTDS7RecordSetCommand Cmd{&Conn};
  TTDS7RecordSet RS;
  explicit TClient(int Port) {
    Configure(Conn, Port);
    Conn.Connect(String());
    // Lets decimals arrive as dtFMTBCD; the field descriptor test below expects that type for
    // decimal(12,3).
    Cmd.SetEnableFMTBCD(true);
    RS.SetSource(&Cmd);
  }
  // The command and the record set are reused for each query. A cursor type has to be set before
  // this call, since the query is executed here.
  void Open(const String& Sql) {
    Cmd.SetSQL(Sql);
    RS.Execute();
  }
  // Every result of a query, as the peer prints them.
  std::vector<std::string> Run(const String& Sql) {
    std::vector<std::string> out;
    Open(Sql);
    do {
      // Marks the start of a result, so that an empty one still leaves a line. The first result is
      // there after Execute, so NextResult is asked only after printing.
      out.push_back("S");
      PrintRows(RS, out);
    } while (RS.NextResult());
    RS.Close();
    return out;
  }
  std::vector<Variant> Row() {
    std::vector<Variant> v;
    if (!RS.HasCurrent()) return v;
    const TRecordView r = RS.Current();
    for (int i = 1; i <= RS.FieldCount(); ++i)
      v.push_back(RS.GetFieldAsVariant(i, r));
    return v;
  }
};

// Empty parts are kept: two separators in a row give an empty part between them, and an empty text
// gives one empty part. Column numbers therefore stay aligned with the fields.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> r(1);
  for (char c : s)
    if (c == sep)
      r.emplace_back();
    else
      r.back() += c;
  return r;
}

} // namespace

TEST(RecordSetInterop, EveryTypeFamilyAsPythonTdsReadsIt) {
  for (const char* v : {"7.1", "7.2", "7.3", "7.4"}) {
    SCOPED_TRACE(std::string("TDS ") + v);
    // The server's option spells this version 7.3B, while the Python peer is given 7.3.
    TTdsTestServer srv({"--tds-version", v == std::string("7.3") ? "7.3B" : v, "--encryption",
                        "NOT_SUP", "--packet-size", "32767"});
    ASSERT_GT(srv.Port(), 0) << "the TDS test server did not start";
    // The script is looked for beside this source file, so the source tree must still be in place
    // when the test runs.
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path() / "recordset_peer.py").string();
    std::vector<std::pair<std::string, std::vector<std::string>>> expected;
    for (std::string& line : test::PeerLines("/usr/bin/python3 '" + script + "' " +
                                                 std::to_string(srv.Port()) + " " + v,
                                             "python3-tds")) {
      // A line starting with Q and a tab opens a new query, and the lines after it are that
      // query's expected output. Anything before the first query is dropped.
      if (line.rfind("Q\t", 0) == 0)
        expected.emplace_back(line.substr(2), std::vector<std::string>{});
      else if (!expected.empty())
        expected.back().second.push_back(std::move(line));
    }
    // Guards against a peer that stopped early: with fewer queries the loop below would compare
    // less and still pass.
    ASSERT_EQ(expected.size(), 5u);
    WithinSeconds(120, [&] {
      TClient c(srv.Port());
      for (auto& [sql, want] : expected) {
        const std::vector<std::string> got = c.Run(Utf8ToString(sql));
        // Fatal, because the loop below uses one index for both lists.
        ASSERT_EQ(got.size(), want.size()) << sql;
        for (size_t i = 0; i < got.size(); ++i) {
          if (got[i] == want[i]) continue;
          const auto g = Split(got[i], '\t'), w = Split(want[i], '\t');
          ASSERT_EQ(g.size(), w.size()) << sql << " line " << i;
          // Part 0 is the tag of the line, so the parts from 1 on carry the same numbers as the
          // fields.
          for (size_t k = 1; k < g.size(); ++k)
            EXPECT_EQ(g[k], w[k]) << "line " << i << ", column " << k << " of "
                                  << sql.substr(0, 40);
        }
      }
    });
  }
}

namespace {

std::vector<int64_t> Ids(TTDS7RecordSet& RS) {
  std::vector<int64_t> r;
  RS.FetchAll();
  RS.SetToBegin();
  TRecordView v;
  while (RS.GetNextRecord(v))
    r.push_back(RS.GetInt64(1, v));
  return r;
}

// -1 stands for no current row; the ids in these tests are positive.
int64_t CurrentId(TTDS7RecordSet& RS) {
  return RS.HasCurrent() ? RS.GetInt64(1, RS.Current()) : -1;
}

// Uses a command and a record set of its own, so it can look at a table while the caller's record
// set is still open on another connection. It reads the first result only and prints no "S" line.
std::vector<std::string> TableRows(TMSSQLConnection& C, const String& Sql) {
  TTDS7RecordSetCommand cmd(&C);
  TTDS7RecordSet rs;
  rs.SetSource(&cmd);
  cmd.SetSQL(Sql);
  rs.Execute();
  std::vector<std::string> out;
  PrintRows(rs, out);
  return out;
}

} // namespace

TEST(RecordSetInterop, SeveralResultsEmptyResultsAndErrors) {
  TTdsTestServer srv({"--encryption", "NOT_SUP"});
  ASSERT_GT(srv.Port(), 0);
  WithinSeconds(60, [&] {
    TClient c(srv.Port());
    c.Conn.ExecuteSQL(u"CREATE TABLE r (id int PRIMARY KEY, s nvarchar(10)) "
                      u"INSERT INTO r VALUES (1, N'a'), (2, N'b'), (3, N'c')");
    // Rows left unread in one result are passed over by the next.
    c.Open(u"SELECT id FROM r ORDER BY id; SELECT id FROM r WHERE id > 5; "
           u"UPDATE r SET s = N'x' WHERE id = 3; SELECT id, s FROM r WHERE id >= 2 ORDER BY id");
    ASSERT_EQ(c.RS.FieldCount(), 1);
    // Called with the three rows of the first result mostly unvisited; NextResult then has to pass
    // over them, or they would turn up in the empty second result.
    ASSERT_TRUE(c.RS.Fetch());
    EXPECT_EQ(CurrentId(c.RS), -1); // fetched into the store, not yet visited
    ASSERT_TRUE(c.RS.NextResult());
    EXPECT_EQ(c.RS.FieldCount(), 1);
    EXPECT_EQ(Ids(c.RS), std::vector<int64_t>{});
    EXPECT_TRUE(c.RS.EndOfResult());
    ASSERT_TRUE(c.RS.NextResult()); // the UPDATE's count is no result
    ASSERT_EQ(c.RS.FieldCount(), 2);
    EXPECT_EQ(Ids(c.RS), (std::vector<int64_t>{2, 3}));
    EXPECT_FALSE(c.RS.NextResult());
    // After the last result there are no fields left, and asking again must keep answering false.
    EXPECT_EQ(c.RS.FieldCount(), 0);
    EXPECT_FALSE(c.RS.NextResult());

    // An error between results is raised by the step that meets it; the next step goes on.
    c.Open(u"SELECT 1 AS a; SELECT 1/0 AS z; SELECT 2 AS b");
    EXPECT_EQ(Ids(c.RS), std::vector<int64_t>{1});
    try {
      c.RS.NextResult();
      ADD_FAILURE() << "the division by zero was not raised";
    } catch (const EMSError& e) {
      EXPECT_EQ(e.Number(), 8134);
      EXPECT_EQ(e.Message(), u"Divide by zero error encountered.");
    }
    ASSERT_TRUE(c.RS.NextResult());
    EXPECT_EQ(c.RS.Field(1).Name, u"b");
    EXPECT_EQ(Ids(c.RS), std::vector<int64_t>{2});
    EXPECT_FALSE(c.RS.NextResult());

    // An error before the first result: raised by Execute, the result kept for NextResult.
    c.Cmd.SetSQL(u"SELECT 1/0 AS z; SELECT 3 AS c");
    // Execute throws, yet the record set has to remain usable: the second SELECT is still waiting
    // in the same answer.
    EXPECT_THROW(c.RS.Execute(), EMSError);
    ASSERT_TRUE(c.RS.NextResult());
    EXPECT_EQ(Ids(c.RS), std::vector<int64_t>{3});
    // An error that ends the answer: raised, and the connection goes on.
    c.Cmd.SetSQL(u"SELECT * FROM missing_table");
    EXPECT_THROW(c.RS.Execute(), EMSError);
    c.RS.Close();
    // Run on the same connection, so it would fail if a remainder of the refused query were still
    // unread.
    EXPECT_EQ(TableRows(c.Conn, u"SELECT COUNT(*) FROM r"), std::vector<std::string>{"R\ti:3"});
  });
}

TEST(RecordSetInterop, ServerCursors) {
  TTdsTestServer srv({"--encryption", "NOT_SUP"});
  ASSERT_GT(srv.Port(), 0);
  WithinSeconds(90, [&] {
    TClient c(srv.Port());
    TMSSQLConnection other;
    Configure(other, srv.Port());
    other.Connect(String());
    c.Conn.ExecuteSQL(u"CREATE TABLE cs (id int PRIMARY KEY, name nvarchar(20), v int) "
                      u"INSERT INTO cs VALUES (1, N'a', 10), (2, N'b', 20), (3, N'c', 30), "
                      u"(4, N'd', 40), (5, N'e', 50)");
    TTDS7RecordSet& rs = c.RS;

    // Keyset: the directions, with a row deleted by another connection skipped.
    rs.SetCursorType(TMSCursorType::ctKeyset);
    c.Open(u"SELECT id, name, v FROM cs");
    EXPECT_EQ(rs.GetCursorType(), TMSCursorType::ctKeyset);
    // Three columns were selected. The fourth, ROWSTAT, comes with the cursor and is marked
    // hidden.
    ASSERT_EQ(rs.FieldCount(), 4);
    EXPECT_EQ(UpperCase(rs.Field(4).Name), u"ROWSTAT");
    EXPECT_TRUE(rs.Field(4).Hidden);
    rs.SetToBegin();
    EXPECT_EQ(CurrentId(rs), 1);
    EXPECT_FALSE(rs.Fetch(true)); // before row 1: nothing is sent
    EXPECT_EQ(CurrentId(rs), 1);
    EXPECT_TRUE(rs.Fetch());
    EXPECT_TRUE(rs.Fetch());
    EXPECT_EQ(CurrentId(rs), 3);
    EXPECT_TRUE(rs.Fetch(true));
    EXPECT_EQ(CurrentId(rs), 2);
    rs.SetToEnd();
    EXPECT_EQ(CurrentId(rs), 5);
    EXPECT_EQ(rs.CurrentRowNo(), 5);
    EXPECT_FALSE(rs.Fetch());
    EXPECT_EQ(CurrentId(rs), 5);
    // The second number is the row's place in the cursor, so this names row 3.
    const TBookmark third{1, 3};
    EXPECT_TRUE(rs.SetToBookmark(third));
    EXPECT_EQ(CurrentId(rs), 3);
    EXPECT_EQ(rs.CompareBookmarks(rs.GetBookmark(), TBookmark{1, 4}), -1);
    // An empty bookmark sorts after a real one.
    EXPECT_EQ(rs.CompareBookmarks(TBookmark{}, third), 1);
    other.ExecuteSQL(u"DELETE FROM cs WHERE id = 4");
    EXPECT_TRUE(rs.Fetch());
    EXPECT_EQ(CurrentId(rs), 5); // row 4 is gone: skipped
    EXPECT_TRUE(rs.Fetch(true));
    EXPECT_EQ(CurrentId(rs), 3); // and skipped going back too

    // Changes through the cursor, and the server's table afterwards.
    rs.SetToBookmark(TBookmark{1, 2});
    auto buf = rs.AllocRecBuf();
    // The buffer gets the current row first, so the fields not set again keep their values: v of
    // row 2 stays 20 in the table below.
    rs.GetRecord(*buf);
    rs.PutString(2, *buf, u"zz");
    rs.UpdateRecord(*buf);
    rs.InitRecord(*buf);
    rs.PutInt64(1, *buf, 6);
    rs.PutString(2, *buf, u"new");
    rs.PutInt64(3, *buf, 60);
    rs.InsertRecord(*buf);
    rs.SetToBegin();
    EXPECT_EQ(CurrentId(rs), 1);
    rs.DeleteRecord();
    EXPECT_EQ(CurrentId(rs), 2); // the next row becomes current
    // Read through the other connection, which shows that the changes reached the table and not
    // just the cursor. Row 1 was deleted here, row 4 by the other connection.
    EXPECT_EQ(TableRows(other, u"SELECT id, name, v FROM cs ORDER BY id"),
              (std::vector<std::string>{"R\ti:2\ts:zz\ti:20", "R\ti:3\ts:c\ti:30",
                                        "R\ti:5\ts:e\ti:50", "R\ti:6\ts:new\ti:60"}));
    // A change to a row another connection deleted is an error, never a success.
    rs.SetToBookmark(TBookmark{1, 3});
    // Places in a keyset do not move up: row 1 is deleted by now, but place 3 still holds id 3.
    EXPECT_EQ(CurrentId(rs), 3);
    other.ExecuteSQL(u"DELETE FROM cs WHERE id = 3");
    rs.GetRecord(*buf);
    rs.PutInt64(3, *buf, 99);
    try {
      rs.UpdateRecord(*buf);
      ADD_FAILURE() << "the update of a deleted row passed";
    } catch (const EMSError& e) {
      EXPECT_EQ(e.Number(), 16934);
    }
    EXPECT_THROW(rs.DeleteRecord(), EMSError);
    rs.Close();

    // A keyset over a join is downgraded to static by the server: the granted type holds.
    rs.SetCursorType(TMSCursorType::ctKeyset);
    c.Open(u"SELECT x.id FROM cs x JOIN cs y ON x.id = y.id");
    EXPECT_EQ(rs.GetCursorType(), TMSCursorType::ctStatic);
    rs.Close();

    // Static: first, last, absolute; read-only, so a change is refused.
    rs.SetCursorType(TMSCursorType::ctStatic);
    c.Open(u"SELECT id FROM cs");
    EXPECT_EQ(rs.GetCursorType(), TMSCursorType::ctStatic);
    // The new result has other fields than the one before, so the old buffer is not reused.
    buf = rs.AllocRecBuf();
    rs.SetToEnd();
    EXPECT_EQ(CurrentId(rs), 6);
    rs.SetToBegin();
    EXPECT_EQ(CurrentId(rs), 2);
    // This cursor was opened after the deletions and numbers what is left, 2, 5 and 6, so place 3
    // is now id 6.
    EXPECT_TRUE(rs.SetToBookmark(TBookmark{1, 3}));
    EXPECT_EQ(CurrentId(rs), 6);
    rs.InitRecord(*buf);
    rs.PutInt64(1, *buf, 7);
    // The refused row must not reach the table; the dynamic cursor below reads 2, 5, 6 and 8, with
    // no 7.
    EXPECT_THROW(rs.InsertRecord(*buf), EMSError);
    rs.Close();

    // Dynamic: the first fetch is relative to the start, then next and prior.
    rs.SetCursorType(TMSCursorType::ctDynamic);
    c.Open(u"SELECT id FROM cs");
    EXPECT_EQ(rs.GetCursorType(), TMSCursorType::ctDynamic);
    EXPECT_TRUE(rs.Fetch());
    EXPECT_EQ(CurrentId(rs), 2);
    EXPECT_TRUE(rs.Fetch());
    EXPECT_EQ(CurrentId(rs), 5);
    other.ExecuteSQL(u"INSERT INTO cs VALUES (8, N'h', 80)");
    EXPECT_TRUE(rs.Fetch());
    EXPECT_EQ(CurrentId(rs), 6);
    EXPECT_TRUE(rs.Fetch());
    EXPECT_EQ(CurrentId(rs), 8); // a dynamic cursor sees the new row
    // Failing at the end leaves the position on id 8, so the step back that follows gives 6 and
    // not 8 again.
    EXPECT_FALSE(rs.Fetch());
    EXPECT_TRUE(rs.Fetch(true));
    EXPECT_EQ(CurrentId(rs), 6);
    rs.Close();

    // The default result set reads forward only and needs no cursor.
    rs.SetCursorType(TMSCursorType::ctDefaultResultSet);
    c.Open(u"SELECT id FROM cs ORDER BY id");
    EXPECT_FALSE(rs.IsServerCursor());
    EXPECT_EQ(Ids(rs), (std::vector<int64_t>{2, 5, 6, 8}));
    EXPECT_FALSE(rs.Fetch(true));
    rs.Close();
  });
}

// The fetch of all rows on a worker: read while it runs, cancelled and closed at any moment,
// the record set freed while it runs; the after-fetch event runs on the caller's thread.
TEST(RecordSetInterop, BackgroundFetchAll) {
  constexpr int64_t kRows = 60000;
  TTdsTestServer srv({"--encryption", "NOT_SUP", "--packet-size", "32767", "--replay-rows",
                      std::to_string(kRows)});
  ASSERT_GT(srv.Port(), 0);
  WithinSeconds(240, [&] {
    TClient c(srv.Port());
    // Set before the query is opened, so that FetchAll hands the work to a worker instead of
    // reading here.
    c.RS.NonBlocking = true;
    const auto caller = std::this_thread::get_id();
    int events = 0;
    bool elsewhere = false;
    c.RS.SetAfterFetch([&] {
      ++events;
      elsewhere = elsewhere || std::this_thread::get_id() != caller;
    });
    c.Open(u"SELECT * FROM replay");
    c.RS.FetchAll();
    c.RS.ResumeFetch();
    int64_t read = 0;
    TRecordView v;
    // The qualified name skips an override in the record set and rewinds only within the store,
    // while the worker goes on adding rows.
    c.RS.TMemData::SetToBegin();
    for (;;) {
      // GetNextRecord returning false means only that no further row is there yet. The view keeps
      // its place, so the next pass continues behind the last row read.
      while (c.RS.GetNextRecord(v))
        ++read;
      if (c.RS.ProcessFetchEvents()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Rows can arrive between the last false and the moment ProcessFetchEvents reports the end.
    // Without this second loop they would be missing from the count.
    while (c.RS.GetNextRecord(v))
      ++read;
    EXPECT_EQ(read, kRows);
    EXPECT_EQ(c.RS.RecordCount(), kRows);
    EXPECT_GT(events, 0);
    EXPECT_FALSE(elsewhere);
    EXPECT_FALSE(c.RS.FetchingAll());
    c.RS.Close();

    // Stopped at different moments, by a cancel or by closing: each ends at once and the
    // connection answers the next query.
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(round);
      c.Open(u"SELECT * FROM replay");
      c.RS.FetchAll();
      c.RS.ResumeFetch();
      // The waits grow as 0, 3, 12, 27, 48, 75, 108 and 147 ms, so the stop meets the worker at
      // different points. Odd rounds cancel and then close, even rounds just close.
      std::this_thread::sleep_for(std::chrono::milliseconds(round * round * 3));
      if (round % 2) {
        c.RS.BreakFetch();
        EXPECT_FALSE(c.RS.FetchingAll());
        // An upper bound only: the worker may have been stopped early or may have finished
        // already.
        EXPECT_LE(c.RS.RecordCount(), kRows);
      }
      c.RS.Close();
      // Rows left over from the stopped query would show up here or break the answer, so a single
      // 42 shows that the connection was cleared.
      EXPECT_EQ(TableRows(c.Conn, u"SELECT 42"), std::vector<std::string>{"R\ti:42"});
    }
    // Freed while the worker runs.
    for (int round = 0; round < 3; ++round) {
      auto cmd = std::make_unique<TTDS7RecordSetCommand>(&c.Conn);
      auto rs = std::make_unique<TTDS7RecordSet>();
      rs->NonBlocking = true;
      rs->SetSource(cmd.get());
      cmd->SetSQL(u"SELECT * FROM replay");
      rs->Execute();
      rs->FetchAll();
      rs->ResumeFetch();
      std::this_thread::sleep_for(std::chrono::milliseconds(round * 5));
      // The record set goes first because it was given a pointer to the command and its worker may
      // still be running.
      rs.reset();
      cmd.reset();
      EXPECT_EQ(TableRows(c.Conn, u"SELECT 7"), std::vector<std::string>{"R\ti:7"});
    }
  });
}

// A run of rows deleted elsewhere is stepped over in a loop: the fetch runs on a thread with a
// small stack, which a fetch per deleted row on the stack would overflow.
TEST(RecordSetInterop, LongRunOfDeletedRowsSkipped) {
  constexpr int kRows = 3000;
  TTdsTestServer srv({"--encryption", "NOT_SUP"});
  ASSERT_GT(srv.Port(), 0);
  WithinSeconds(200, [&] {
    TClient c(srv.Port());
    c.Conn.ExecuteSQL(u"CREATE TABLE d (id int PRIMARY KEY)");
    // Rows go in blocks of 500 because SQL Server takes at most 1000 rows in one VALUES list. The
    // row count has to be a multiple of 500, or the last block would insert too many.
    for (int from = 1; from <= kRows; from += 500) {
      String values;
      for (int i = from; i < from + 500; ++i)
        values += (i == from ? u"" : u",") + Format(u"(%d)", i);
      c.Conn.ExecuteSQL(u"INSERT INTO d VALUES " + values);
    }
    c.RS.SetCursorType(TMSCursorType::ctKeyset);
    c.Open(u"SELECT id FROM d");
    c.RS.SetToBegin();
    ASSERT_EQ(CurrentId(c.RS), 1);
    TMSSQLConnection other;
    Configure(other, srv.Port());
    other.Connect(String());
    // Leaves only the first and the last row, so a single Fetch has to step over 2998 deleted
    // ones.
    other.ExecuteSQL(Format(u"DELETE FROM d WHERE id > 1 AND id < %d", kRows));
    // Carries the arguments in and the outcome out, since a pthread function takes one pointer. It
    // lives in this scope, which holds because the thread is joined before the scope ends.
    struct TArgs {
      TTDS7RecordSet* RS;
      bool Got = false;
      std::string Failure;
    } args{&c.RS, false, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    auto run = [](void* p) -> void* {
      auto* a = static_cast<TArgs*>(p);
      // An exception leaving a thread function would end the program, so it is carried back as
      // text and checked after the join.
      try {
        a->Got = a->RS->Fetch();
      } catch (const Exception& e) {
        a->Failure = StringToUtf8(e.Message());
      }
      return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &attr, run, &args), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(args.Failure, "");
    EXPECT_TRUE(args.Got);
    EXPECT_EQ(CurrentId(c.RS), kRows);
    // The row number counts the deleted places too: the second row left is still number 3000.
    EXPECT_EQ(c.RS.CurrentRowNo(), kRows);
    c.RS.Close();
  });
}

// Field descriptors of a real result: types, lengths, scales, database type codes, identity,
// nullability and the table.
TEST(RecordSetInterop, FieldDescriptorsOfATable) {
  TTdsTestServer srv({"--encryption", "NOT_SUP"});
  ASSERT_GT(srv.Port(), 0);
  WithinSeconds(60, [&] {
    TClient c(srv.Port());
    c.Conn.ExecuteSQL(u"CREATE TABLE fd (id int IDENTITY(1,1) PRIMARY KEY, "
                      u"name nvarchar(40) NOT NULL, code varchar(8), amount decimal(12,3), "
                      u"price money, at datetime2(4), g uniqueidentifier, note nvarchar(max))");
    c.Open(u"SELECT id, name, code, amount, price, at, g, note FROM fd");
    // The expected descriptor of each column in the order of the SELECT. name and note share
    // database type 321 but differ in data type: nvarchar(40) is a string of length 40,
    // nvarchar(max) a memo of length 0. For decimal(12,3) the length is the precision, 12, and the
    // scale is 3.
    struct Want {
      const char16_t* name;
      uint16_t dataType;
      int32_t length, scale;
      uint16_t dbType;
      bool required, identity;
    } want[] = {
        {u"id", dtInt32, 0, 0, 304, true, true}, // NOT NULL: INT4, not INTN
        {u"name", dtExtWideString, 40, 0, 321, true, false},
        {u"code", dtString, 8, 0, 318, false, false},
        {u"amount", dtFMTBCD, 12, 3, 306, false, false},
        {u"price", dtCurrency, 19, 0, 308, false, false},
        {u"at", dtSQLTimeStamp, 27, 4, 315, false, false},
        {u"g", dtGuid, 38, 0, 327, false, false},
        {u"note", dtWideMemo, 0, 0, 321, false, false},
    };
    ASSERT_EQ(c.RS.FieldCount(), 8);
    for (int i = 0; i < 8; ++i) {
      // Field returns the general descriptor, while the database type code is looked at through
      // the SQL Server one. The cast is unchecked and relies on this record set creating its
      // descriptors as TMSFieldDesc.
      const auto& f = static_cast<const TMSFieldDesc&>(c.RS.Field(i + 1));
      SCOPED_TRACE(StringToUtf8(f.Name));
      EXPECT_EQ(f.Name, want[i].name);
      EXPECT_EQ(f.DataType, want[i].dataType);
      EXPECT_EQ(f.Length, want[i].length);
      EXPECT_EQ(f.Scale, want[i].scale);
      EXPECT_EQ(f.DBType, want[i].dbType);
      EXPECT_EQ(f.Required, want[i].required);
      EXPECT_EQ(f.IsAutoIncrement, want[i].identity);
    }
    c.RS.Close();
  });
}
