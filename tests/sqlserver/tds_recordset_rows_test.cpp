// Rows of a default result set decoded into the record set's store, from answers written byte
// by byte: every column kind whole and cut into packets at every offset, NULLs in ROW and
// NBCROW rows, PLP and text-pointer values, 8-bit text of one- and two-byte code pages, values
// across the read stream's block boundary, results of other layouts one after another, and the
// store's row blocks reused after a fetch that held blobs.
#include <gtest/gtest.h>

#include <cstdio>

#include "../tds/TokenFixture.h"
#include "rtl/Strings.h"
#include "sqlserver/Tds7RecordSet.h"
#include "sqlserver/platform/MSDataTypeMap.h"
#include "sqlserver/platform/MSParser.h"

using namespace lorq;
using namespace lorq::test;

namespace {

constexpr uint32_t V74 = 0x74000004;
const TBytes kLatin1 = {0x09, 0x04, 0xD0, 0x00, 0x34};   // Latin1_General_CI_AS (cp 1252)
const TBytes kCyrillic = {0x19, 0x04, 0xD0, 0x00, 0x00}; // LCID 0x419 (cp 1251)
const TBytes kGreek = {0x08, 0x04, 0xD0, 0x00, 0x00};    // LCID 0x408 (cp 1253)
const TBytes kJapanese = {0x11, 0x04, 0xD0, 0x00, 0x00}; // LCID 0x411 (cp 932, two-byte)

TBytes Str(const char* s) {
  return TBytes(s, s + std::strlen(s));
}
TBytes Utf16(StringView s) {
  TWire w;
  w.Text(s);
  return w.B;
}
TBytes Dbl(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return Le(u, 8);
}
TBytes Flt(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return Le(u, 4);
}
// A PLP value in chunks of the sizes given (the rest in the last one), with its total known.
TBytes Plp(const TBytes& Data, std::initializer_list<size_t> Chunks, bool KnownTotal = true) {
  TBytes r = KnownTotal ? Le(Data.size(), 8) : Le(0xFFFFFFFFFFFFFFFEull, 8);
  size_t at = 0;
  for (size_t c : Chunks) {
    r = Cat({r, Le(c, 4), TBytes(Data.begin() + at, Data.begin() + at + c)});
    at += c;
  }
  if (at < Data.size())
    r = Cat({r, Le(Data.size() - at, 4), TBytes(Data.begin() + at, Data.end())});
  return Cat({r, Le(0, 4)});
}
const TBytes kPlpNull = Le(0xFFFFFFFFFFFFFFFFull, 8);
// text, ntext, image: a 16-byte text pointer and an 8-byte time stamp before the length.
TBytes TextPtr(const TBytes& Data) {
  return Cat({{16}, TBytes(16, 0xAB), TBytes(8, 1), Le(Data.size(), 4), Data});
}

class TTextCommand : public TQxCommand {
public:
  TSQLParserClass GetParserClass() const override { return MSParserClass(); }
  void Execute() override {}
};

// One column of COLMETADATA: user type, flags, type byte, the rest of TYPE_INFO, name.
TBytes Column(uint8_t Type, const TBytes& TypeInfo, StringView Name) {
  TWire w;
  w.U32(0).U16(0x0009).U8(Type).Raw(TypeInfo).BVar(Name);
  return w.B;
}

struct TCol {
  uint8_t Type;
  TBytes Info;
};
struct TRow {
  std::vector<TBytes> Values; // one per column, in wire form
  std::vector<bool> NbcNull;  // non-empty: an NBCROW, these columns NULL (their Values unused)
};
struct TResult {
  std::vector<TCol> Cols;
  std::vector<TRow> Rows;
};

TBytes Answer(const std::vector<TResult>& Results) {
  TWire w;
  for (size_t r = 0; r < Results.size(); ++r) {
    const TResult& res = Results[r];
    w.U8(0x81).U16(uint16_t(res.Cols.size()));
    for (size_t i = 0; i < res.Cols.size(); ++i)
      w.Raw(Column(res.Cols[i].Type, res.Cols[i].Info, u"c" + IntToStr(int64_t(i))));
    for (const TRow& row : res.Rows) {
      if (row.NbcNull.empty()) {
        w.U8(0xD1);
        for (const TBytes& v : row.Values)
          w.Raw(v);
        continue;
      }
      w.U8(0xD2);
      TBytes bitmap((res.Cols.size() + 7) / 8, 0);
      for (size_t i = 0; i < res.Cols.size(); ++i)
        if (row.NbcNull[i]) bitmap[i / 8] |= uint8_t(1 << (i % 8));
      w.Raw(bitmap);
      for (size_t i = 0; i < res.Cols.size(); ++i)
        if (!row.NbcNull[i]) w.Raw(row.Values[i]);
    }
    const bool more = r + 1 < Results.size();
    w.Done(0xFD, uint16_t(0x10 | (more ? 1 : 0)), 0xC1, res.Rows.size());
  }
  return w.B;
}

std::string Hex(const TBytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b)
    s += d[c >> 4], s += d[c & 15];
  return s;
}

// A field's value as text, by how the store keeps it.
std::string Canon(TTDS7RecordSet& RS, int No, const TRecordView& R) {
  if (RS.GetNull(No, R)) return "NULL";
  const TFieldDesc& f = RS.Field(No);
  char buf[96];
  switch (f.Kind()) {
  case TValueKind::vkInt:
  case TValueKind::vkUInt:
    return std::to_string(RS.GetInt64(No, R));
  case TValueKind::vkBool:
    return RS.GetBoolean(No, R) ? "true" : "false";
  case TValueKind::vkFloat:
    std::snprintf(buf, sizeof buf, "%.12g", RS.GetDouble(No, R));
    return buf;
  case TValueKind::vkCurrency:
    return std::to_string(RS.GetCurrency(No, R).Value);
  case TValueKind::vkDecimal:
    return StringToUtf8(RS.GetDecimal(No, R).ToString());
  case TValueKind::vkTimeStamp: {
    const TSQLTimeStamp t = RS.GetSQLTimeStamp(No, R);
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t.Year, t.Month, t.Day,
                  t.Hour, t.Minute, t.Second, t.Fractions);
    return buf;
  }
  case TValueKind::vkTimeStampOffset: {
    const TSQLTimeStampOffset t = RS.GetSQLTimeStampOffset(No, R);
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%09u %+d:%02d", t.Year, t.Month,
                  t.Day, t.Hour, t.Minute, t.Second, t.Fractions, t.TimeZoneHour, t.TimeZoneMinute);
    return buf;
  }
  case TValueKind::vkAnsi:
    return "a:" + RS.GetAnsiString(No, R);
  case TValueKind::vkWide:
    return "w:" + StringToUtf8(RS.GetString(No, R));
  case TValueKind::vkBytes:
    return "x:" + Hex(RS.GetBytes(No, R));
  case TValueKind::vkBlob:
    if (f.DataType == dtBlob) return "bx:" + Hex(RS.GetBytes(No, R));
    return "bt:" + StringToUtf8(RS.GetString(No, R));
  default:
    return "v:" + StringToUtf8(RS.GetFieldAsVariant(No, R).AsString());
  }
}

// The rows now in the store, one line each "|" between the fields.
std::vector<std::string> StoreLines(TTDS7RecordSet& RS) {
  std::vector<std::string> out;
  RS.SetToBegin();
  TRecordView r;
  while (RS.GetNextRecord(r)) {
    std::string line;
    for (int i = 1; i <= RS.FieldCount(); ++i)
      line += (i > 1 ? "|" : "") + Canon(RS, i, r);
    out.push_back(line);
  }
  return out;
}

// A record set over a TDS 7.4 context whose server is a byte queue, the answer cut into packets
// of Chunk payload bytes.
class TRows : public TTDSRecordSetSource {
public:
  TRows() {
    // A LOGINACK first: the session then knows the version the DONE tokens are framed in.
    TWire ack;
    ack.U8(1).U8(0x74).U8(0).U8(0).U8(4).BVar(u"srv").U32(0x00000F10);
    TWire w;
    w.Tok(0xAD, ack);
    Bytes = w.B;
    Chunk = 4096;
    OpenResult();
    Command.SetEnableFMTBCD(true);
    RS.SetSource(this);
  }
  TQxCommand& SourceCommand() override { return Command; }
  TTDS7Context& SourceContext() override { return C; }
  TTDS7CursorRequests& SourceCursor() override { return Cursor; }
  void OpenResult() override {
    S.In.clear();
    S.InPos = 0;
    S.Queue(Bytes, Chunk);
    C.ReadStream().StopAndReset();
    C.BeginAnswer();
    C.Columns.clear();
    C.RowValues.clear();
    C.ReadRowsInLoop = false;
    C.ReadAnswer();
  }
  void CloseResult() override {}

  // Every row of every result, one line each, "|" between the fields; "S" opens a result.
  // With FirstOnly the first result's rows stay in the store.
  std::vector<std::string> Read(const TBytes& A, size_t PacketPayload, bool FirstOnly = false) {
    Bytes = A;
    Chunk = PacketPayload;
    std::vector<std::string> out;
    RS.Execute();
    do {
      out.push_back("S");
      RS.FetchAll();
      const std::vector<std::string> rows = StoreLines(RS);
      out.insert(out.end(), rows.begin(), rows.end());
    } while (!FirstOnly && RS.NextResult());
    return out;
  }

  TBytes Bytes;
  size_t Chunk = 4096;
  TTokSession S;
  TTDS7Context C{&S};
  TTDS7CursorRequests Cursor{C};
  TTextCommand Command;
  TTDS7RecordSet RS;
};

struct TKindCase {
  const char* Name;
  TCol Col;
  std::vector<std::pair<TBytes, std::string>> Values; // wire form, value as Canon gives it
};

// g++ 12 at -O3 takes the destruction of this table's temporaries for a use after free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
// Each column kind with values at the ends of their forms, NULL among them.
const std::vector<TKindCase>& KindCases() {
  static const std::vector<TKindCase> cases = {
      {"int",
       {0x26, {4}},
       {{Cat({{4}, Le(uint32_t(-5), 4)}), "-5"},
        {{0}, "NULL"},
        {Cat({{4}, Le(0x7FFFFFFF, 4)}), "2147483647"}}},
      {"bigint",
       {0x26, {8}},
       {{Cat({{8}, Le(0x8000000000000000ull, 8)}), "-9223372036854775808"}, {{0}, "NULL"}}},
      {"tinyint", {0x26, {1}}, {{{1, 0xFF}, "255"}, {{0}, "NULL"}}},
      {"smallint", {0x26, {2}}, {{Cat({{2}, Le(0x8000, 2)}), "-32768"}}},
      {"fixed int", {0x38, {}}, {{Le(123456, 4), "123456"}}},
      {"fixed bigint", {0x7F, {}}, {{Le(uint64_t(-2), 8), "-2"}}},
      {"bit", {0x68, {1}}, {{{1, 1}, "true"}, {{1, 0}, "false"}, {{0}, "NULL"}}},
      {"float",
       {0x6D, {8}},
       {{Cat({{8}, Dbl(-0.5)}), "-0.5"}, {{0}, "NULL"}, {Cat({{8}, Dbl(1e300)}), "1e+300"}}},
      {"real", {0x6D, {4}}, {{Cat({{4}, Flt(1.5f)}), "1.5"}, {{0}, "NULL"}}},
      {"money",
       {0x6E, {8}},
       {{Cat({{8}, Le(0, 4), Le(12345678, 4)}), "12345678"},
        {Cat({{8}, Le(0xFFFFFFFF, 4), Le(0xFFFFFFFF, 4)}), "-1"},
        {{0}, "NULL"}}},
      {"smallmoney", {0x6E, {4}}, {{Cat({{4}, Le(uint32_t(-20000), 4)}), "-20000"}}},
      {"decimal(18,4)",
       {0x6A, {9, 18, 4}},
       {{Cat({{9, 1}, Le(123456789, 8)}), "12345.6789"},
        {Cat({{9, 0}, Le(5, 8)}), "-0.0005"},
        {{0}, "NULL"}}},
      {"decimal(38,0)",
       {0x6A, {17, 38, 0}},
       {{Cat({{17, 1}, Le(~0ull, 8), Le(0, 8)}), "18446744073709551615"}}},
      {"datetime",
       {0x6F, {8}},
       {{Cat({{8}, Le(1, 4), Le(300 * 3600, 4)}), "3.04166666667"}, {{0}, "NULL"}}},
      {"smalldatetime", {0x6F, {4}}, {{Cat({{4}, Le(2, 2), Le(90, 2)}), "4.0625"}}},
      {"datetime2(7)",
       {0x2A, {7}},
       {{Cat({{8}, Le(1, 5), Le(737424, 3)}), "2020-01-01 00:00:00.000000100"},
        {{0}, "NULL"},
        {Cat({{8}, Le(863999999999ull, 5), Le(3652058, 3)}), "9999-12-31 23:59:59.999999900"}}},
      {"datetime2(0)",
       {0x2A, {0}},
       {{Cat({{6}, Le(3661, 3), Le(0, 3)}), "0001-01-01 01:01:01.000000000"}}},
      {"date", {0x28, {}}, {{Cat({{3}, Le(693596, 3)}), "3"}, {{0}, "NULL"}}},
      {"time(7)", {0x29, {7}}, {{Cat({{5}, Le(432000000000ull, 5)}), "0.5"}, {{0}, "NULL"}}},
      {"datetimeoffset(7)",
       {0x2B, {7}},
       {{Cat({{10}, Le(0, 5), Le(737424, 3), Le(uint16_t(-90), 2)}),
         "2019-12-31 22:30:00.000000000 -1:-30"},
        {{0}, "NULL"}}},
      {"uniqueidentifier",
       {0x24, {16}},
       {{Cat({{16},
              {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
               0xEE, 0xFF}}),
         "w:{00112233-4455-6677-8899-AABBCCDDEEFF}"},
        {{0}, "NULL"}}},
      {"nvarchar(40)",
       {0xE7, Cat({Le(80, 2), kLatin1})},
       {{Cat({Le(10, 2), Utf16(u"h\u00e9llo")}), "w:h\xc3\xa9llo"},
        {Le(0, 2), "w:"},
        {Le(0xFFFF, 2), "NULL"}}},
      {"nchar(3)",
       {0xEF, Cat({Le(6, 2), kLatin1})},
       {{Cat({Le(6, 2), Utf16(u"\u4e2d\u6587!")}), "w:\xe4\xb8\xad\xe6\x96\x87!"}}},
      {"varchar(20) 1252",
       {0xA7, Cat({Le(20, 2), kLatin1})},
       {{Cat({Le(4, 2), Str("caf\xe9")}), "a:caf\xc3\xa9"},
        {Cat({Le(3, 2), Str("abc")}), "a:abc"},
        {Le(0, 2), "a:"},
        {Le(0xFFFF, 2), "NULL"},
        {Cat({Le(20, 2), Str("0123456789abcdefghi\x80")}), "a:0123456789abcdefghi\xe2\x82\xac"}}},
      {"varchar 1251",
       {0xA7, Cat({Le(20, 2), kCyrillic})},
       {{Cat({Le(3, 2), Str("\xcf\xf0\xe8")}), "a:\xd0\x9f\xd1\x80\xd0\xb8"}}},
      {"varchar 1253",
       {0xA7, Cat({Le(20, 2), kGreek})},
       {{Cat({Le(5, 2), Str("\xd9\xec\xdd\xe3\xe1")}),
         "a:\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1"}}},
      {"varchar 932",
       {0xA7, Cat({Le(20, 2), kJapanese})},
       {{Cat({Le(4, 2), Str("\x82\xa0\xb1x")}), "a:\xe3\x81\x82\xef\xbd\xb1x"},
        {Cat({Le(2, 2), Str("\x82\xa0")}), "a:\xe3\x81\x82"}}},
      {"char(4)",
       {0xAF, Cat({Le(4, 2), kLatin1})},
       {{Cat({Le(4, 2), Str("\xe9t\xe9 ")}), "a:\xc3\xa9t\xc3\xa9 "}}},
      {"varbinary(16)",
       {0xA5, Le(16, 2)},
       {{Cat({Le(3, 2), {1, 2, 3}}), "x:010203"},
        {Le(0, 2), "x:"},
        {Le(0xFFFF, 2), "NULL"},
        {Cat({Le(16, 2), TBytes(16, 0xEE)}), "x:" + std::string(32, 'E')}}},
      {"binary(4)", {0xAD, Le(4, 2)}, {{Cat({Le(4, 2), {0, 0xFF, 0, 0x7F}}), "x:00FF007F"}}},
      {"nvarchar(max)",
       {0xE7, Cat({Le(0xFFFF, 2), kLatin1})},
       {{Plp(Utf16(u"plp text"), {2, 6}), "bt:plp text"},
        {kPlpNull, "NULL"},
        {Plp(Utf16(u"x"), {}, false), "bt:x"},
        {Plp({}, {}), "bt:"}}},
      {"varchar(max)",
       {0xA7, Cat({Le(0xFFFF, 2), kLatin1})},
       {{Plp(Str("na\xefve"), {1, 1, 1}), "bt:na\xc3\xafve"}, {kPlpNull, "NULL"}}},
      {"varbinary(max)",
       {0xA5, Le(0xFFFF, 2)},
       {{Plp(TBytes(300, 0x5A), {100, 100}, false), "bx:" + Hex(TBytes(300, 0x5A))},
        {kPlpNull, "NULL"}}},
      {"text",
       {0x23, Cat({Le(100, 4), kLatin1, {1, 1, 0, u't', 0}})},
       {{TextPtr(Str("r\xe9sum\xe9")), "bt:r\xc3\xa9sum\xc3\xa9"}, {{0}, "NULL"}}},
      {"ntext",
       {0x63, Cat({Le(100, 4), kLatin1, {1, 1, 0, u't', 0}})},
       {{TextPtr(Utf16(u"wide")), "bt:wide"}, {{0}, "NULL"}}},
      {"image",
       {0x22, Cat({Le(100, 4), {1, 1, 0, u't', 0}})},
       {{TextPtr({9, 8, 7}), "bx:090807"}, {{0}, "NULL"}}},
      {"xml", {0xF1, {0}}, {{Plp(Utf16(u"<a/>"), {4}), "bt:<a/>"}, {kPlpNull, "NULL"}}},
      {"sql_variant int",
       {0x62, Le(8016, 4)},
       {{Cat({Le(6, 4), {0x38, 0}, Le(7, 4)}), "v:7"}, {Le(0, 4), "NULL"}}},
  };
  return cases;
}
#pragma GCC diagnostic pop

TResult KindResult(const TKindCase& K) {
  TResult r;
  r.Cols = {K.Col};
  for (const auto& v : K.Values)
    r.Rows.push_back({{v.first}, {}});
  return r;
}

std::vector<std::string> KindExpected(const TKindCase& K) {
  std::vector<std::string> e = {"S"};
  for (const auto& v : K.Values)
    e.push_back(v.second);
  return e;
}

TEST(RecordSetRows, EveryKindWholeAndCutAtEveryOffset) {
  for (const TKindCase& k : KindCases()) {
    const TBytes a = Answer({KindResult(k)});
    // One packet, then packets of 1 byte (every value cut after each of its bytes) and every
    // other size up to the longest row.
    std::vector<size_t> chunks = {4096};
    for (size_t c = 1; c <= 40; ++c)
      chunks.push_back(c);
    for (size_t chunk : chunks) {
      TRows t;
      try {
        EXPECT_EQ(t.Read(a, chunk), KindExpected(k)) << k.Name << ", packets of " << chunk;
      } catch (const Exception& e) {
        ADD_FAILURE() << k.Name << ", packets of " << chunk << ": " << e.what();
      }
    }
  }
}

// Every kind side by side in one row, each row again as an NBCROW with a different set of
// columns NULL, cut into packets of every size up to a row and a half.
TEST(RecordSetRows, AllKindsInOneRowAndNbcRows) {
  TResult r;
  std::vector<std::string> first, expected = {"S"};
  for (const TKindCase& k : KindCases()) {
    r.Cols.push_back(k.Col);
    first.push_back(k.Values[0].second);
  }
  const size_t n = r.Cols.size();
  TRow plain;
  for (const TKindCase& k : KindCases())
    plain.Values.push_back(k.Values[0].first);
  for (size_t pattern = 0; pattern < 4; ++pattern) {
    TRow row = plain;
    std::string line;
    if (pattern > 0) row.NbcNull.assign(n, false);
    for (size_t i = 0; i < n; ++i) {
      // Pattern 1: every second column NULL; 2: every third; 3: all.
      const bool null = pattern == 1 ? i % 2 == 0 : pattern == 2 ? i % 3 == 1 : pattern == 3;
      if (pattern > 0) row.NbcNull[i] = null;
      line += (i ? "|" : "") + (null ? std::string("NULL") : first[i]);
    }
    r.Rows.push_back(row);
    expected.push_back(line);
  }
  const TBytes a = Answer({r});
  for (size_t chunk : {size_t(4096), size_t(1), size_t(2), size_t(7), size_t(13), size_t(64),
                       size_t(255), size_t(511)}) {
    TRows t;
    EXPECT_EQ(t.Read(a, chunk), expected) << "packets of " << chunk;
  }
}

// Rows past the read stream's 64 KB block: a long first value fills the block up to a point
// that moves a byte at a time, so that the block ends at every offset of every value of the
// rows after it.
TEST(RecordSetRows, ValuesAcrossTheBlockBoundary) {
  const std::vector<TCol> cols = {{0x26, {4}},
                                  {0x7F, {}},
                                  {0xE7, Cat({Le(80, 2), kLatin1})},
                                  {0xA7, Cat({Le(100, 2), kLatin1})},
                                  {0x6D, {8}},
                                  {0x6A, {9, 18, 4}},
                                  {0x2A, {7}},
                                  {0xA5, Le(16, 2)},
                                  {0xA7, Cat({Le(0xFFFF, 2), kLatin1})}};
  for (size_t shift = 0; shift < 130; ++shift) {
    TResult r;
    r.Cols = cols;
    std::vector<std::string> expected = {"S"};
    for (int i = 0; i < 4; ++i) {
      const std::string name = "row " + std::to_string(i);
      const std::string code = "c\xe9" + std::to_string(i);
      const TBytes bin(1 + i * 5, uint8_t(i));
      const std::string pad(i == 0 ? 65300 - shift : 1, 'p');
      TRow row;
      row.Values = {Cat({{4}, Le(uint32_t(i), 4)}),
                    Le(uint64_t(i) * 3000000007ull, 8),
                    Cat({Le(name.size() * 2, 2), Utf16(Utf8ToString(name))}),
                    Cat({Le(code.size(), 2), Str(code.c_str())}),
                    Cat({{8}, Dbl(i * 0.5)}),
                    Cat({{9, 1}, Le(uint64_t(i) * 10001, 8)}),
                    Cat({{8}, Le(uint64_t(i), 5), Le(737424, 3)}),
                    Cat({Le(bin.size(), 2), bin}),
                    Plp(Str(pad.c_str()), {})};
      r.Rows.push_back(row);
      char stamp[48], num[32], dec[48];
      std::snprintf(stamp, sizeof stamp, "2020-01-01 00:00:00.%09d", i * 100);
      std::snprintf(num, sizeof num, "%.12g", i * 0.5);
      const uint64_t units = uint64_t(i) * 10001;
      // The scale's digits, trailing zeros kept.
      std::snprintf(dec, sizeof dec, "%llu.%04llu", (unsigned long long)(units / 10000),
                    (unsigned long long)(units % 10000));
      expected.push_back(std::to_string(i) + "|" + std::to_string(int64_t(i) * 3000000007ll) +
                         "|w:" + name + "|a:c\xc3\xa9" + std::to_string(i) + "|" + num + "|" + dec +
                         "|" + stamp + "|x:" + Hex(bin) + "|bt:" + pad);
    }
    TRows t;
    ASSERT_EQ(t.Read(Answer({r}), 4000), expected) << "shift " << shift;
  }
}

// Results of different layouts in one answer: each is decoded by its own columns, also when a
// later one repeats an earlier layout.
TEST(RecordSetRows, ResultsOfOtherLayoutsOneAfterAnother) {
  const TKindCase& intCase = KindCases()[0];
  TResult a, b, c;
  a.Cols = {{0x26, {4}}, {0xE7, Cat({Le(80, 2), kLatin1})}};
  a.Rows = {{{Cat({{4}, Le(1, 4)}), Cat({Le(2, 2), Utf16(u"a")})}, {}}};
  // The same positions, other kinds: text where the int was, a money where the text was.
  b.Cols = {{0xA7, Cat({Le(20, 2), kCyrillic})}, {0x6E, {8}}, {0xA5, Le(16, 2)}};
  b.Rows = {
      {{Cat({Le(1, 2), Str("\xcf")}), Cat({{8}, Le(0, 4), Le(10000, 4)}), Cat({Le(1, 2), {7}})},
       {}},
      {{Le(0xFFFF, 2), {0}, Le(0xFFFF, 2)}, {}}};
  c = KindResult(intCase);
  const std::vector<std::string> expected = {
      "S",  "1|w:a", "S",         "a:\xd0\x9f|10000|x:07", "NULL|NULL|NULL", "S",
      "-5", "NULL",  "2147483647"};
  for (size_t chunk : {size_t(4096), size_t(1), size_t(5)}) {
    TRows t;
    EXPECT_EQ(t.Read(Answer({a, b, c}), chunk), expected) << "packets of " << chunk;
  }
}

// The store's row blocks serve the next fill after a close: rows of every fill come back whole
// (more than one block of them), and a blob a caller still holds from an earlier fill keeps
// its content.
TEST(RecordSetRows, RowBlocksReusedAfterAFetchWithBlobs) {
  auto fill = [](int Rows, bool Blobs, int Seed) {
    TResult r;
    r.Cols = {{0x26, {4}}, {0xE7, Cat({Le(200, 2), kLatin1})}};
    if (Blobs) r.Cols.push_back({0xA5, Le(0xFFFF, 2)});
    std::vector<std::string> e = {"S"};
    for (int i = 0; i < Rows; ++i) {
      const std::string text(20 + (i + Seed) % 70, char('a' + (i + Seed) % 26));
      TRow row;
      row.Values = {Cat({{4}, Le(uint32_t(i + Seed), 4)}),
                    Cat({Le(text.size() * 2, 2), Utf16(Utf8ToString(text))})};
      std::string line = std::to_string(i + Seed) + "|w:" + text;
      if (Blobs) {
        const TBytes blob(1 + i % 5, uint8_t(i + Seed));
        row.Values.push_back(i % 7 == 3 ? kPlpNull : Plp(blob, {}));
        line += i % 7 == 3 ? "|NULL" : "|bx:" + Hex(blob);
      }
      r.Rows.push_back(row);
      e.push_back(line);
    }
    return std::make_pair(Answer({r}), e);
  };
  TRows t;
  // About 3 MB of rows: several blocks.
  const auto big = fill(20000, true, 0);
  ASSERT_EQ(t.Read(big.first, 4000, true), big.second);
  t.RS.SetToBegin();
  TRecordView row;
  ASSERT_TRUE(t.RS.GetNextRecord(row));
  TBlob* held = t.RS.GetBlob(3, row);
  ASSERT_NE(held, nullptr);
  held->AddRef();
  struct TRelease {
    TBlob* B;
    ~TRelease() { B->Release(); }
  } release{held};
  const struct {
    int Rows;
    bool Blobs;
    int Seed;
  } fills[] = {{20000, false, 7}, {100, true, 3}, {30000, true, 11}, {1, false, 5}};
  for (const auto& f : fills) {
    t.RS.Close();
    const auto next = fill(f.Rows, f.Blobs, f.Seed);
    EXPECT_EQ(t.Read(next.first, 4000, true), next.second) << f.Rows << " rows, seed " << f.Seed;
    TBytes content(static_cast<size_t>(held->Size()));
    held->Read(0, held->Size(), content.data());
    EXPECT_EQ(content, TBytes(1, 0)) << "the blob held from the first fill";
  }
}

// A value its field refuses (int columns mapped to smallint fields, the value past their range)
// raises the field's error, and the rest of its row is read past: the rows after it and the
// next result come whole, wherever the value lies in its row and in the packets.
TEST(RecordSetRows, ARefusedValueLeavesTheAnswerReadable) {
  TMSMapRules rules;
  rules.AddRule({305, -1, -1, -1, -1, dtInt16}); // integers (described as bigint) to smallint
  const TCol intCol{0x26, {4}}, wide{0xE7, Cat({Le(80, 2), kLatin1})}, bin{0xA5, Le(16, 2)};
  auto I = [](int32_t v) { return Cat({{4}, Le(uint32_t(v), 4)}); };
  auto W = [](StringView s) { return Cat({Le(s.size() * 2, 2), Utf16(s)}); };
  struct TCase {
    const char* Name;
    TResult First;
    std::vector<std::string> Kept; // the first result's rows but the refused one
  };
  const std::vector<TCase> cases = {
      {"first of three",
       {{intCol, wide, bin},
        {{{I(1), W(u"a"), Cat({Le(1, 2), {1}})}, {}},
         {{I(70000), W(u"bb"), Cat({Le(2, 2), {2, 2}})}, {}},
         {{I(3), W(u"c"), Cat({Le(1, 2), {3}})}, {}}}},
       {"1|w:a|x:01", "3|w:c|x:03"}},
      {"between two texts",
       {{wide, intCol, wide},
        {{{W(u"xx"), I(-40000), W(u"yy")}, {}}, {{W(u"p"), I(-2), W(u"q")}, {}}}},
       {"w:p|-2|w:q"}},
      {"last",
       {{wide, intCol}, {{{W(u"k"), I(5)}, {}}, {{W(u"long text"), I(32768)}, {}}}},
       {"w:k|5"}},
      {"in an NBCROW, NULLs after it",
       {{intCol, wide, intCol, wide},
        {{{I(40000), {}, I(6), W(u"z")}, {false, true, false, false}},
         {{I(8), W(u"e"), {}, {}}, {false, false, true, true}}}},
       {"8|w:e|NULL|NULL"}},
  };
  TResult next;
  next.Cols = {wide, intCol};
  next.Rows = {{{W(u"next"), I(9)}, {}}};
  for (const TCase& c : cases)
    for (size_t chunk : {size_t(4096), size_t(1), size_t(3), size_t(7)}) {
      SCOPED_TRACE(std::string(c.Name) + ", packets of " + std::to_string(chunk));
      TRows t;
      t.RS.MapRules = &rules;
      t.Bytes = Answer({c.First, next});
      t.Chunk = chunk;
      t.RS.Execute();
      EXPECT_THROW(t.RS.FetchAll(), EConvertError);
      try {
        t.RS.FetchAll();
        EXPECT_EQ(StoreLines(t.RS), c.Kept);
        ASSERT_TRUE(t.RS.NextResult());
        t.RS.FetchAll();
        EXPECT_EQ(StoreLines(t.RS), std::vector<std::string>{"w:next|9"});
        EXPECT_FALSE(t.RS.NextResult());
      } catch (const Exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
}

// A result whose description follows the last one's rows with no DONE just before it (a
// message of the statements between them first): its rows are its own, not the earlier
// result's, whether the earlier one was fetched or only read past, and with or without rows.
TEST(RecordSetRows, ANewDescriptionAfterAMessageStartsTheNextResult) {
  auto answer = [](bool SecondRows) {
    TWire w;
    w.U8(0x81).U16(1).Raw(Column(0x26, {4}, u"a"));
    w.U8(0xD1).Raw(Cat({{4}, Le(1, 4)}));
    w.U8(0xD1).Raw(Cat({{4}, Le(2, 4)}));
    w.Done(0xFF, 0x11, 0xC1, 2);
    TWire info;
    info.U32(0).U8(1).U8(0).USVar(u"printed").BVar(u"srv").BVar(u"p").U32(1);
    w.Tok(0xAB, info);
    w.U8(0x81).U16(2).Raw(Column(0xE7, Cat({Le(80, 2), kLatin1}), u"b"));
    w.Raw(Column(0xA5, Le(16, 2), u"c"));
    if (SecondRows) {
      w.U8(0xD1).Raw(Cat({Le(2, 2), Utf16(u"x")})).Raw(Cat({Le(1, 2), {5}}));
      w.U8(0xD2).U8(1).Raw(Cat({Le(1, 2), {6}}));
    }
    w.Done(0xFF, 0x11, 0xC1, SecondRows ? 2 : 0);
    w.Done(0xFE, 0x10, 0xE0, 0);
    return w.B;
  };
  const std::vector<std::string> withRows = {"S", "1", "2", "S", "w:x|x:05", "NULL|x:06"};
  const std::vector<std::string> noRows = {"S", "1", "2", "S"};
  for (size_t chunk : {size_t(4096), size_t(1), size_t(6)}) {
    SCOPED_TRACE("packets of " + std::to_string(chunk));
    TRows t;
    EXPECT_EQ(t.Read(answer(true), chunk), withRows);
    EXPECT_EQ(t.Read(answer(false), chunk), noRows);
    // The first result read past by NextResult, none of its rows fetched.
    t.Bytes = answer(true);
    t.Chunk = chunk;
    t.RS.Execute();
    ASSERT_TRUE(t.RS.NextResult());
    t.RS.FetchAll();
    EXPECT_EQ(StoreLines(t.RS), (std::vector<std::string>{"w:x|x:05", "NULL|x:06"}));
    EXPECT_FALSE(t.RS.NextResult());
  }
}

} // namespace
