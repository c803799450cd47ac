// Column metadata and value decoding: TYPE_INFO per family, value framing (PLP, lengths, text
// pointers), the date and time codecs and sql_variant payloads.
#include <gtest/gtest.h>

#include <cmath>

#include "TokenFixture.h"
#include "rtl/Exception.h"

using namespace lorq;
using namespace lorq::test;

namespace {

constexpr uint32_t V70 = 0x70000000, V71 = 0x71000001, V72 = 0x72090002, V74 = 0x74000004;
// The first two bytes are the LCID, low byte first (0x0409 and 0x0419), and the last is the sort
// id. It is 0 in kCyrillic, so there the code page has to be found through the LCID.
const TBytes kLatin1 = {0x09, 0x04, 0xD0, 0x00, 0x34};   // Latin1_General_CI_AS (cp 1252)
const TBytes kCyrillic = {0x19, 0x04, 0xD0, 0x00, 0x00}; // LCID 0x419 (cp 1251)

// One column of COLMETADATA at 7.2: user type, flags, type byte, rest of TYPE_INFO, name.
TWire Column(uint8_t Type, const TBytes& TypeInfo, StringView Name = u"c", uint32_t UserType = 0) {
  TWire w;
  w.U32(UserType).U16(1).U8(Type).Raw(TypeInfo).BVar(Name);
  return w;
}

// COLMETADATA of one column, one ROW with Value, DONE.
TBytes OneValue(uint8_t Type, const TBytes& TypeInfo, const TBytes& Value) {
  // Value must bring its own length prefix. The DONE behind it is part of the check: a value read
  // too long or too short takes the reader off the token boundary.
  TWire w;
  w.U8(0x81).U16(1).Raw(Column(Type, TypeInfo).B).U8(0xD1).Raw(Value).Done(0xFD, 0x10, 0xC1, 1);
  return w.B;
}

std::string Fails(TTokenReader& R, const TBytes& Answer) {
  try {
    R.Run(Answer);
  } catch (const EAssertionFailed&) {
    // A broken invariant yields one fixed word, so the tests can ask for it without depending on
    // the assertion's own message. That is why it is caught before the general handler.
    return "assertion";
  } catch (const Exception& e) {
    return e.what();
  }
  return "no failure";
}

} // namespace

TEST(ColumnMetadata, CountsAndTheReuseForm) {
  TTokenReader r;
  r.Login(V74);
  TWire w;
  w.U8(0x81).U16(2).Raw(Column(0x38, {}, u"a").B).Raw(Column(0x26, {4}, u"b").B);
  w.U8(0xD1).U32(1).U8(4).U32(2);
  r.Run(w.B);
  ASSERT_EQ(r.C.Columns.size(), 2u);
  EXPECT_TRUE(r.C.RowsInResult);
  EXPECT_EQ(r.C.Columns[1].Name, u"b");
  EXPECT_EQ(r.C.Columns[1].ColumnOrdinal, 1);
  EXPECT_EQ(r.C.Columns[1].FieldOrdinal, 1);
  // 0xFFFF keeps the description; only the row state starts over.
  r.Run(TWire().U8(0x81).U16(0xFFFF).B);
  EXPECT_EQ(r.C.Columns.size(), 2u);
  EXPECT_TRUE(r.C.HasResultSet);
  EXPECT_FALSE(r.C.RowsInResult);
  // 0 columns: the description goes, the result flag stays.
  r.C.HasResultSet = false;
  r.Run(TWire().U8(0x81).U16(0).B);
  EXPECT_TRUE(r.C.Columns.empty());
  EXPECT_FALSE(r.C.HasResultSet);
}

TEST(ColumnMetadata, TypeInfoByFamily) {
  struct {
    const char* Name;
    uint32_t Version;
    uint8_t Type;
    TBytes Info;
    // For time types the size follows from the scale: time(3) takes 4 bytes, datetime2(7) takes 5
    // for the time and 3 for the date, and datetimeoffset(0) takes 3, 3 and 2 for time, date and
    // offset.
    int32_t Size;
    uint16_t Precision, Scale;
    TBytes Collation;
  } cases[] = {
      {"int", V74, 0x38, {}, 4, 0, 0, {}},
      {"intn", V74, 0x26, {8}, 8, 0, 0, {}},
      {"decimal", V74, 0x6A, {17, 38, 10}, 17, 38, 10, {}},
      {"date", V74, 0x28, {}, 3, 0, 0, {}},
      {"time(3)", V74, 0x29, {3}, 4, 0, 3, {}},
      {"datetime2(7)", V74, 0x2A, {7}, 8, 0, 7, {}},
      {"datetimeoffset(0)", V74, 0x2B, {0}, 8, 0, 0, {}},
      {"varchar(max)", V74, 0xA7, Cat({Le(0xFFFF, 2), kLatin1}), 0xFFFF, 0, 0, kLatin1},
      {"nchar(5) at 7.1", V71, 0xEF, Cat({Le(10, 2), kCyrillic}), 10, 0, 0, kCyrillic},
      {"varchar at 7.0: no collation", V70, 0xA7, Le(20, 2), 20, 0, 0, {0, 0, 0, 0, 0}},
      {"varbinary(16)", V74, 0xA5, Le(16, 2), 16, 0, 0, {}},
  };
  for (auto& c : cases) {
    TTokenReader r;
    r.Login(c.Version);
    TWire w;
    w.U8(0x81).U16(1);
    if (c.Version >= V72)
      w.U32(0);
    else
      w.U16(0);
    w.U16(0x09).U8(c.Type).Raw(c.Info).BVar(u"name").Done(0xFD, 0, 0, 0, c.Version >= V72);
    r.Run(w.B);
    ASSERT_EQ(r.C.Columns.size(), 1u) << c.Name;
    const TTdsColumnInfo& col = r.C.Columns[0];
    EXPECT_EQ(col.Name, u"name") << c.Name;
    EXPECT_EQ(col.Flags, 0x09) << c.Name;
    EXPECT_EQ(col.Size, c.Size) << c.Name;
    EXPECT_EQ(col.Precision, c.Precision) << c.Name;
    EXPECT_EQ(col.Scale, c.Scale) << c.Name;
    if (!c.Collation.empty()) {
      EXPECT_EQ(TBytes(col.Collation.Bytes, col.Collation.Bytes + 5), c.Collation) << c.Name;
    }
    EXPECT_EQ(r.C.Dones.size(), 1u) << c.Name << ": misframed";
  }
}

TEST(ColumnMetadata, TimestampTablesXmlAndUdtNames) {
  for (uint32_t v : {V71, V74}) {
    TTokenReader r;
    r.Login(v);
    TWire w;
    w.U8(0x81).U16(2);
    // binary(8) with user type 80 (timestamp), 2 bytes wide below 7.2
    if (v >= V72)
      w.U32(80);
    else
      w.U16(80);
    w.U16(0).U8(0xAD).U16(8).BVar(u"ts");
    // text column with its table
    if (v >= V72)
      w.U32(0);
    else
      w.U16(0);
    // The text column's table name comes after the size and collation but before the column name.
    // From 7.2 on it is a part count and the parts, joined to dbo.T; below that it is a single
    // string.
    w.U16(0).U8(0x23).U32(0x7FFFFFFF).Raw(kLatin1);
    if (v >= V72)
      w.U8(2).USVar(u"dbo").USVar(u"T");
    else
      w.USVar(u"T");
    w.BVar(u"txt").Done(0xFD, 0, 0, 0, v >= V72);
    r.Run(w.B);
    ASSERT_EQ(r.C.Columns.size(), 2u);
    EXPECT_TRUE(r.C.Columns[0].IsTimestamp);
    EXPECT_FALSE(r.C.Columns[1].IsTimestamp);
    EXPECT_EQ(r.C.Columns[1].TableName, v >= V72 ? u"dbo.T" : u"T");
    EXPECT_EQ(r.C.Columns[1].Name, u"txt");
  }
  TTokenReader r;
  r.Login(V74);
  TWire w;
  w.U8(0x81).U16(3);
  // The byte after the XML type says whether a schema follows. With 1 come database, schema and
  // collection, the last with a 2-byte length; with 0, as for x2, the column name is next. Reading
  // the wrong number of strings would shift the later names.
  w.U32(0).U16(0).U8(0xF1).U8(1).BVar(u"db").BVar(u"sch").USVar(u"coll").BVar(u"x1");
  w.U32(0).U16(0).U8(0xF1).U8(0).BVar(u"x2");
  w.U32(0).U16(0).U8(0xF0).U16(0xFFFF).BVar(u"d").BVar(u"s").BVar(u"geo").USVar(u"asm");
  w.BVar(u"u");
  w.Done(0xFD, 0, 0, 0);
  r.Run(w.B);
  ASSERT_EQ(r.C.Columns.size(), 3u);
  EXPECT_EQ(r.C.Columns[0].Name, u"x1");
  EXPECT_EQ(r.C.Columns[0].XmlSchemaCollection, u"coll");
  EXPECT_EQ(r.C.Columns[1].Name, u"x2");
  EXPECT_EQ(r.C.Columns[2].UdtTypeName, u"geo");
  EXPECT_EQ(r.C.Columns[2].UdtAssemblyName, u"asm");
  EXPECT_EQ(r.C.Columns[2].Name, u"u");
}

// The same reader takes a second answer after the first has failed, so Run has to cope with what a
// failure leaves behind. The second column count is 0xFFFE because 0xFFFF is the reuse form and
// would describe no columns.
TEST(ColumnMetadata, BadMetadataIsRefused) {
  TTokenReader r;
  r.Login(V74);
  EXPECT_EQ(Fails(r, TWire().U8(0x81).U16(1).Raw(Column(0x01, {}).B).B), "Unknown Sql type 1");
  // A column count far beyond what the answer holds ends in the stream's end, not in a huge
  // allocation up front.
  EXPECT_EQ(Fails(r, TWire().U8(0x81).U16(0xFFFE).Raw(Column(0x38, {}).B).B),
            "Unexpected end of message");
}

TEST(Values, LengthFraming) {
  struct {
    const char* Name;
    uint8_t Type;
    // For type 0x22 the info is the size, then a table name of one part, t. A value starts with
    // the length of its text pointer: 16 is followed by 16 pointer bytes, 8 timestamp bytes and a
    // 4-byte data length, while 0 ends the value at once as NULL.
    TBytes Info, Value;
    bool Null;
    size_t Length;
  } cases[] = {
      {"intn length 0 is NULL", 0x26, {4}, {0}, true, 0},
      {"bitn length 0xFF is NULL", 0x68, {1}, {0xFF}, true, 0},
      {"varbinary length 0 is empty", 0xA5, Le(10, 2), Le(0, 2), false, 0},
      {"varbinary 0xFFFF is NULL", 0xA5, Le(10, 2), Le(0xFFFF, 2), true, 0},
      {"text pointer 0 is NULL", 0x22, Cat({Le(100, 4), {1, 1, 0, u't', 0}}), {0}, true, 0},
      {"image with text pointer", 0x22, Cat({Le(100, 4), {1, 1, 0, u't', 0}}),
       Cat({{16}, TBytes(16, 0xAB), TBytes(8, 1), Le(3, 4), {1, 2, 3}}), false, 3},
      {"sql_variant empty is NULL", 0x62, Le(8016, 4), Le(0, 4), true, 0},
  };
  for (auto& c : cases) {
    TTokenReader r;
    r.Login(V74);
    r.C.OnValue = nullptr; // framing only
    r.Run(OneValue(c.Type, c.Info, c.Value));
    ASSERT_EQ(r.C.RowValues.size(), 1u) << c.Name;
    EXPECT_EQ(r.C.RowValues[0].IsNull, c.Null) << c.Name;
    EXPECT_EQ(r.C.RowValues[0].Data.size(), c.Length) << c.Name;
    EXPECT_EQ(r.C.Dones.size(), 1u) << c.Name;
  }
}

TEST(Values, PlpChunks) {
  auto plp = [](uint64_t Total, std::vector<TBytes> Chunks) {
    // The announced total is independent of the chunks, so a case can make them disagree. The zero
    // appended last is the empty chunk that ends the value.
    TBytes b = Le(Total, 8);
    for (auto& c : Chunks)
      b = Cat({b, Le(c.size(), 4), c});
    return Cat({b, Le(0, 4)});
  };
  const TBytes info = Le(0xFFFF, 2);
  struct {
    const char* Name;
    // The two highest totals are markers, not sizes: the one ending in FE means the length is
    // unknown and the chunks decide, the one ending in FF means NULL. NULL has no closing empty
    // chunk, so a reader that looked for one would eat 4 bytes of the DONE.
    TBytes Value;
    bool Null;
    TBytes Data;
  } cases[] = {
      {"unknown length", plp(0xFFFFFFFFFFFFFFFEull, {{1, 2, 3}, {4, 5}}), false, {1, 2, 3, 4, 5}},
      {"NULL reads no chunk", Le(0xFFFFFFFFFFFFFFFFull, 8), true, {}},
      {"empty", plp(0, {}), false, {}},
      {"total that the chunks fill", plp(3, {{1, 2}, {3}}), false, {1, 2, 3}},
  };
  for (auto& c : cases) {
    TTokenReader r;
    r.Login(V74);
    r.C.OnValue = nullptr;
    r.Run(OneValue(0xA5, info, c.Value));
    EXPECT_TRUE(r.C.RowValues[0].IsPlp) << c.Name;
    EXPECT_EQ(r.C.RowValues[0].IsNull, c.Null) << c.Name;
    EXPECT_EQ(r.C.RowValues[0].Data, c.Data) << c.Name;
  }
  TTokenReader r;
  r.Login(V74);
  EXPECT_EQ(Fails(r, OneValue(0xA5, info, plp(0x80000000ull, {{1}}))),
            "Data length 2147483648 exceeds MaxInt");
  // Chunks that disagree with the total: the value, and all after it, would be misread.
  const std::pair<TBytes, const char*> broken[] = {
      {plp(1, {{1, 2}, {3}}), "Broken packet, PLP value announced 1 bytes but its chunks hold 2"},
      {plp(4, {{1, 2}, {3}}), "Broken packet, PLP value announced 4 bytes but its chunks hold 3"},
      // The largest total passes the size check and then fails for want of its bytes.
      {plp(0x7FFFFFFF, {{9}}),
       "Broken packet, PLP value announced 2147483647 bytes but its chunks hold 1"},
  };
  for (auto& [value, text] : broken) {
    TTokenReader b;
    b.Login(V74);
    EXPECT_EQ(Fails(b, OneValue(0xA5, info, value)), text);
  }
  // Below 7.2 the same column is an ordinary 2-byte length.
  TTokenReader old;
  old.Login(V71);
  TWire w;
  // The header uses the 2-byte user type of 7.1. Size 0xFFFF is an ordinary limit of 65535 here,
  // the value's length is 2, and 0x0201 written low byte first gives the bytes 1 and 2.
  w.U8(0x81).U16(1).U16(0).U16(0).U8(0xA5).U16(0xFFFF).BVar(u"c").U8(0xD1).U16(2).U16(0x0201);
  w.Done(0xFD, 0, 0, 0, false);
  old.Run(w.B);
  EXPECT_FALSE(old.C.RowValues[0].IsPlp);
  EXPECT_EQ(old.C.RowValues[0].Data, (TBytes{1, 2}));
}

// The text value claims 0x7FFFFFF0 bytes, just under its column's 0x7FFFFFFF, so the size check
// lets it through and it is the missing bytes that have to end the read.
TEST(Values, LengthsBeyondTheColumnAreRefused) {
  TTokenReader r;
  r.Login(V74);
  EXPECT_EQ(Fails(r, OneValue(0x26, {4}, {8, 1, 2, 3, 4, 5, 6, 7, 8})),
            "Broken packet, data length 8 exceeds field length 4");
  EXPECT_EQ(Fails(r, OneValue(0xA5, Le(4, 2), Cat({Le(10, 2), TBytes(10, 0)}))),
            "Broken packet, data length 10 exceeds field length 4");
  // A text value claiming 2 GB in a short answer fails at the end of the data.
  EXPECT_EQ(Fails(r, OneValue(0x22, Cat({Le(0x7FFFFFFF, 4), {1, 1, 0, u't', 0}}),
                              Cat({{16}, TBytes(24, 0), Le(0x7FFFFFF0, 4), {1}}))),
            "Unexpected end of message");
}

TEST(Values, SkippingMovesOnWithoutData) {
  TTokenReader r;
  r.Login(V74);
  TWire w;
  // Two values and a marker: a 2-byte length 4 with its data, then a PLP value of unknown total
  // with one chunk of 2 bytes and the closing 0. The 0x55 behind them is read at the end only if
  // both were skipped to the exact byte.
  w.U16(4).U32(0x01020304).U64(0xFFFFFFFFFFFFFFFEull).U32(2).U16(7).U32(0).U8(0x55);
  r.Start(w.B);
  TTdsColumnInfo bin;
  bin.TdsFieldType = 0xA5;
  bin.TypeRec = &Tds7TypeTable()[0xA5];
  bin.Size = 8;
  TTdsValueInfo v;
  r.C.ReadValueLength(bin, v, true);
  EXPECT_TRUE(v.Data.empty());
  bin.Size = 0xFFFF;
  r.C.ReadValueLength(bin, v, true);
  EXPECT_TRUE(v.IsPlp);
  EXPECT_TRUE(v.Data.empty());
  EXPECT_EQ(r.C.ReadStream().ReadUInt8(), 0x55);
}

TEST(Values, DeliveredKinds) {
  // The first three groups of a GUID are stored low byte first, so 33 22 11 00 prints as 00112233.
  // The last eight bytes keep their order.
  const TBytes guid = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  struct {
    const char* Name;
    uint8_t Type;
    TBytes Info, Value;
    // Money comes as its high half, then its low half: -1 and 1 give -4294967296 + 1 =
    // -4294967295. Dates count days from 0001-01-01 and are moved to a scale whose day 0 is
    // 1899-12-30: 3652058 - 693593 = 2958465. In the decimal, sign byte 0 means negative.
    Variant Expected;
  } cases[] = {
      {"tinyint", 0x30, {}, {200}, Variant(uint8_t(200))},
      {"smallint", 0x34, {}, Le(uint16_t(-2), 2), Variant(int16_t(-2))},
      {"bigint", 0x7F, {}, Le(uint64_t(INT64_MIN), 8), Variant(INT64_MIN)},
      {"intn(8)", 0x26, {8}, Cat({{8}, Le(uint64_t(-5), 8)}), Variant(int64_t(-5))},
      {"bit", 0x68, {1}, {1, 1}, Variant(true)},
      {"real", 0x6D, {4}, {4, 0, 0, 0x60, 0x40}, Variant(3.5f)},
      {"money",
       0x6E,
       {8},
       {8, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0},
       Variant(Currency{-4294967295})},
      {"smallmoney", 0x7A, {}, Le(uint32_t(-1), 4), Variant(Currency{-1})},
      {"guid", 0x24, {16}, Cat({{16}, guid}), Variant(u"{00112233-4455-6677-8899-AABBCCDDEEFF}")},
      {"varbinary", 0xA5, Le(4, 2), Cat({Le(2, 2), {9, 8}}), Variant(TBytes{9, 8})},
      {"nvarchar", 0xE7, Cat({Le(20, 2), kLatin1}), Cat({Le(4, 2), {u'h', 0, 0x16, 0x04}}),
       Variant(String(u"h\u0416"))},
      {"varchar cp1251", 0xA7, Cat({Le(20, 2), kCyrillic}), Cat({Le(2, 2), {0xCF, 0xF0}}),
       Variant(AnsiString("\xD0\x9F\xD1\x80"))},
      {"char cp1252", 0xAF, Cat({Le(2, 2), kLatin1}), Cat({Le(2, 2), {0xE9, 0x80}}),
       Variant(AnsiString("\xC3\xA9\xE2\x82\xAC"))},
      {"date 0001-01-01", 0x28, {}, {3, 0, 0, 0}, Variant::FromDate(-693593)},
      {"date 9999-12-31", 0x28, {}, Cat({{3}, Le(3652058, 3)}), Variant::FromDate(2958465)},
      {"decimal(38,0) max",
       0x6A,
       {17, 38, 0},
       Cat({{17, 0}, Le(0x098A223FFFFFFFFFull, 8), Le(0x4B3B4CA85A86C47Aull, 8)}),
       Variant(TDecimal::Parse(u"-99999999999999999999999999999999999999"))},
  };
  for (auto& c : cases) {
    TTokenReader r;
    r.Login(V74);
    // With the flag on, single-byte text is decoded through its column's code page and delivered
    // as UTF-8: 0xCF in cp 1251 becomes D0 9F.
    r.C.ConvertCharsByCollation = true;
    r.Run(OneValue(c.Type, c.Info, c.Value));
    ASSERT_EQ(r.Values.size(), 1u) << c.Name;
    EXPECT_EQ(r.Values[0], c.Expected) << c.Name << ": got " << r.Values[0].VarType();
  }
  // Without the flag, single-byte text keeps its code page's bytes.
  TTokenReader r;
  r.Login(V74);
  r.Run(OneValue(0xA7, Cat({Le(20, 2), kCyrillic}), Cat({Le(2, 2), {0xCF, 0xF0}})));
  EXPECT_EQ(r.Values.at(0), Variant(AnsiString("\xCF\xF0")));
  // An empty varbinary calls no value callback.
  TTokenReader e;
  e.Login(V74);
  e.Run(OneValue(0xA5, Le(4, 2), Le(0, 2)));
  EXPECT_FALSE(e.Nulls.at(0));
  EXPECT_TRUE(e.Values.at(0).IsEmpty());
}

TEST(Values, NbcRowNullsTakeNoBytes) {
  TTokenReader r;
  r.Login(V74);
  TWire w;
  w.U8(0x81).U16(10);
  for (int i = 0; i < 10; ++i)
    w.Raw(Column(0x26, {4}).B);
  // bits set for columns 0, 3 and 9
  w.U8(0xD2).U8(0x09).U8(0x02);
  for (int i : {1, 2, 4, 5, 6, 7, 8})
    w.U8(4).U32(uint32_t(i));
  w.Done(0xFD, 0x10, 0xC1, 1);
  r.Run(w.B);
  ASSERT_EQ(r.Values.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    const bool null = i == 0 || i == 3 || i == 9;
    EXPECT_EQ(r.Nulls[i], null) << i;
    if (!null) {
      EXPECT_EQ(r.Values[i].AsInteger(), i);
    }
  }
}

namespace {

// Takes the time of day out of a day number whatever its sign. Before 1899-12-30 the time is
// subtracted from the date, so -1.25 gives 0.25 just as 1.25 does.
double Frac(double d) {
  return std::fabs(d - std::trunc(d));
}

} // namespace

TEST(DateTimeCodecs, DecodeDateTime) {
  TTokenReader r;
  r.Login(V74);
  TTDS7Context& c = r.C;
  // A day has 24 times 3600 times 10,000,000 = 864000000000 ticks of 100 ns, so this is the
  // greatest valid time at scale 7.
  const TBytes lastTick = Le(863999999999ull, 5);
  // The last 100 ns of a day stay in the day for a time of day.
  EXPECT_DOUBLE_EQ(c.DecodeDateTime(0x29, 7, lastTick.data(), 5), 86399999.0 / 86400000.0);
  // For a date and time they round up into the next day (2024-02-29 becomes 2024-03-01).
  const int64_t d20240229 = 738944; // days from 0001-01-01
  TBytes dt2 = Cat({lastTick, Le(d20240229, 3)});
  EXPECT_DOUBLE_EQ(c.DecodeDateTime(0x2A, 7, dt2.data(), 8), d20240229 + 1 - 693593);
  // 9999-12-31 has no next day: it keeps its last millisecond.
  TBytes end = Cat({lastTick, Le(3652058, 3)});
  EXPECT_DOUBLE_EQ(c.DecodeDateTime(0x2A, 7, end.data(), 8), 2958465 + 86399999.0 / 86400000.0);
  TSQLTimeStamp ts;
  // This reader fills in nanoseconds, so the same bytes keep their 999999900 and the day is not
  // rounded up. Its length argument comes before the data, the other way round from
  // DecodeDateTime.
  c.ReadDateTimeValue(0x2A, 7, 8, dt2.data(), ts);
  EXPECT_EQ(ts, (TSQLTimeStamp{2024, 2, 29, 23, 59, 59, 999999900}));
  // Scale 0 of 13:45:10 on 0001-01-01; scale 3 with an offset that is not applied.
  TBytes s0 = Cat({Le(49510, 3), Le(0, 3)});
  // Before day 0 the time is subtracted from the date: 49510 seconds are 46800 + 2700 + 10, that
  // is 13:45:10, and the result lies below -693593, not above it.
  EXPECT_DOUBLE_EQ(c.DecodeDateTime(0x2A, 0, s0.data(), 6), -693593 - 49510.0 / 86400);
  TBytes dto = Cat({Le(49510123, 4), Le(d20240229, 3), Le(330, 2)});
  EXPECT_NEAR(Frac(c.DecodeDateTime(0x2B, 3, dto.data(), 9)), 49510123.0 / 86400000, 1e-9);
  c.ReadDateTimeValue(0x2B, 3, 9, dto.data(), ts);
  EXPECT_EQ(ts, (TSQLTimeStamp{2024, 2, 29, 13, 45, 10, 123000000}));
  TBytes t6 = Le(49510123456ull, 5);
  c.ReadDateTimeValue(0x29, 6, 5, t6.data(), ts);
  EXPECT_EQ(ts, (TSQLTimeStamp{1899, 12, 30, 13, 45, 10, 123456000}));
  TBytes last = Cat({lastTick, Le(3652058, 3)});
  c.ReadDateTimeValue(0x2A, 7, 8, last.data(), ts);
  EXPECT_EQ(ts, (TSQLTimeStamp{9999, 12, 31, 23, 59, 59, 999999900}));
  // Lengths and scales outside the type's forms are broken invariants.
  EXPECT_THROW(c.DecodeDateTime(0x29, 7, lastTick.data(), 2), EAssertionFailed);
  EXPECT_THROW(c.DecodeDateTime(0x2A, 8, dt2.data(), 8), EAssertionFailed);
  // At scale 3 the value needs 4 + 3 + 2 = 9 bytes, so a length of 7 cannot be right.
  EXPECT_THROW(c.ReadDateTimeValue(0x2B, 3, 7, dto.data(), ts), EAssertionFailed);

  // A time of a day or more and a date past 9999-12-31 are refused by every reader, never
  // wrapped into a time of day or carried into the date.
  const TBytes wholeDay = Le(864000000000ull, 5);
  const TBytes dayAt0 = Le(86400, 3); // scale 0: a whole day in seconds
  const TBytes afterLast = Le(3652059, 3);
  const TBytes wrapped = Cat({wholeDay, Le(d20240229, 3)});
  const TBytes dateAfterLast = Cat({Le(0, 5), afterLast});
  const TBytes offsetWrapped = Cat({wholeDay, Le(d20240229, 3), Le(0, 2)});
  EXPECT_THROW(c.DecodeDateTime(0x29, 7, wholeDay.data(), 5), ETdsError);
  EXPECT_THROW(c.DecodeDateTime(0x29, 0, dayAt0.data(), 3), ETdsError);
  EXPECT_THROW(c.DecodeDateTime(0x2A, 7, wrapped.data(), 8), ETdsError);
  EXPECT_THROW(c.DecodeDateTime(0x2A, 7, dateAfterLast.data(), 8), ETdsError);
  EXPECT_THROW(c.DecodeDateTime(0x2B, 7, offsetWrapped.data(), 10), ETdsError);
  EXPECT_THROW(c.DecodeDateTime(0x28, 0, afterLast.data(), 3), ETdsError);
  EXPECT_THROW(c.ReadDateTimeValue(0x29, 7, 5, wholeDay.data(), ts), ETdsError);
  EXPECT_THROW(c.ReadDateTimeValue(0x2A, 7, 8, wrapped.data(), ts), ETdsError);
  EXPECT_THROW(c.ReadDateTimeValue(0x2A, 7, 8, dateAfterLast.data(), ts), ETdsError);
  EXPECT_THROW(c.ReadDateTimeValue(0x2B, 7, 10, offsetWrapped.data(), ts), ETdsError);
}

TEST(Values, SqlVariantPayloads) {
  auto variant = [](uint8_t Base, TBytes Props, TBytes Data) {
    // The leading 4-byte length covers the base type, the property count, the properties and the
    // data. The data has no length of its own: for the int case it is 6 - 2 - 0 = 4 bytes.
    TBytes p = Cat({{Base, uint8_t(Props.size())}, Props, Data});
    return Cat({Le(p.size(), 4), p});
  };
  const TBytes guid = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  struct {
    const char* Name;
    TBytes Value;
    // In the numeric, sign byte 1 means positive and 0x3039 is 12345, which scale 2 turns into
    // 123.45. The datetimeoffset is sent in UTC and its offset is applied here, unlike in
    // ReadDateTimeValue: 13:45:10 with 60 minutes becomes 14:45:10 at +1:00.
    Variant Expected;
  } cases[] = {
      {"tinyint 200", variant(0x30, {}, {200}), Variant(uint8_t(200))},
      {"int", variant(0x38, {}, Le(uint32_t(-7), 4)), Variant(int32_t(-7))},
      {"bigint", variant(0x7F, {}, Le(1ull << 40, 8)), Variant(int64_t(1) << 40)},
      {"bit", variant(0x32, {}, {1}), Variant(true)},
      {"float", variant(0x3E, {}, Le(0x4010000000000000ull, 8)), Variant(4.0)},
      {"money", variant(0x3C, {}, {0, 0, 0, 0, 0x10, 0x27, 0, 0}), Variant(Currency{10000})},
      {"numeric(5,2)", variant(0x6C, {5, 2}, {1, 0x39, 0x30, 0, 0}),
       Variant(TDecimal::Parse(u"123.45"))},
      {"date", variant(0x28, {}, Le(693595, 3)), Variant::FromDate(2)},
      {"datetime2(2)", variant(0x2A, {2}, Cat({Le(4951012, 4), Le(738944, 3)})),
       Variant(TSQLTimeStamp{2024, 2, 29, 13, 45, 10, 120000000})},
      {"datetimeoffset(0)", variant(0x2B, {0}, Cat({Le(49510, 3), Le(738944, 3), Le(60, 2)})),
       Variant(TSQLTimeStampOffset{2024, 2, 29, 14, 45, 10, 0, 1, 0})},
      {"guid", variant(0x24, {}, guid),
       Variant(AnsiString("00112233-4455-6677-8899-AABBCCDDEEFF"))},
      {"varbinary", variant(0xA5, Le(8, 2), {7, 7, 7}), Variant(TBytes{7, 7, 7})},
      {"bigbinary empty", variant(0xAD, Le(8, 2), {}), Variant(TBytes{})},
      {"nvarchar", variant(0xE7, Cat({kLatin1, Le(10, 2)}), {u'o', 0, u'k', 0}),
       Variant(String(u"ok"))},
      {"varchar cp1251", variant(0xA7, Cat({kCyrillic, Le(10, 2)}), {0xCF}),
       Variant(AnsiString("\xD0\x9F"))},
      {"char", variant(0xAF, Cat({kLatin1, Le(3, 2)}), {u'a', u'b', u' '}),
       Variant(AnsiString("ab "))},
      {"bit, no data", variant(0x68, {}, {}), Variant(false)},
      {"guid, no data", variant(0x24, {}, {}), Variant(u"{00000000-0000-0000-0000-000000000000}")},
  };
  for (auto& c : cases) {
    TTokenReader r;
    r.Login(V74);
    r.C.ConvertCharsByCollation = true;
    r.Run(OneValue(0x62, Le(8016, 4), c.Value));
    ASSERT_EQ(r.Values.size(), 1u) << c.Name;
    EXPECT_EQ(r.Values[0], c.Expected) << c.Name << ": got type " << r.Values[0].VarType();
  }
  struct {
    const char* Name;
    TBytes Value;
    // In the 3-byte payload, A5 and the count 2 leave one byte for two property bytes. For INTN
    // and FLTN the data length selects the number type, so lengths of 3 and 2 have nothing to
    // select.
    const char* Text;
  } refused[] = {
      {"property count", variant(0x38, {0}, {1, 2, 3, 4}), "assertion"},
      {"undefined base type", variant(0x01, {}, {1}), "assertion"},
      {"intn length", variant(0x26, {}, {1, 2, 3}), "TDS_INTNTYPE: unknown DataLen 3"},
      {"fltn length", variant(0x6D, {}, {1, 2}), "TDS_FLTNTYPE: unknown DataLen 2"},
      {"int too short", variant(0x38, {}, {1, 2}), "assertion"},
      {"payload shorter than its properties", Cat({Le(3, 4), {0xA5, 2, 0}}), "assertion"},
      {"four-byte length base type", variant(0x22, {}, {1}), "Unknown LengthType 3 for dtVariant"},
      {"not a variant base type", variant(0x1F, {}, {1}), "Unknown VarFieldInfo.TdsFieldType 31"},
  };
  for (auto& c : refused) {
    TTokenReader r;
    r.Login(V74);
    EXPECT_EQ(Fails(r, OneValue(0x62, Le(8016, 4), c.Value)), c.Text) << c.Name;
  }
}

TEST(Values, ValuesStraddlePacketsAndBlocks) {
  // One row of mixed columns, cut into packets of every size from 1 to 9 bytes, and a 100,000
  // byte PLP value that crosses the 64 KB block boundary in 512-byte packets.
  TWire w;
  w.U8(0x81).U16(4);
  w.Raw(Column(0x26, {8}).B).Raw(Column(0xE7, Cat({Le(20, 2), kLatin1})).B);
  w.Raw(Column(0x2A, {7}).B).Raw(Column(0xA5, Le(0xFFFF, 2)).B);
  TBytes big(100000);
  // The pattern repeats after 256 bytes, so a byte lost or doubled at a packet or block edge
  // shifts the rest and the comparison fails.
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = uint8_t(i * 7);
  w.U8(0xD1).U8(8).U64(0x1122334455667788ull).U16(6).Text(u"abc");
  w.U8(8).Raw(Le(863999999999ull, 5)).Raw(Le(738944, 3));
  // The total is known here and is sent as two chunks, 40000 + 60000 bytes. The 64 KB boundary
  // falls inside the second chunk, so a block ends in the middle of chunk data.
  w.U64(big.size()).U32(40000).Raw(TBytes(big.begin(), big.begin() + 40000));
  w.U32(60000).Raw(TBytes(big.begin() + 40000, big.end())).U32(0);
  w.Done(0xFD, 0x10, 0xC1, 1);
  // At 1 byte per packet no multi-byte number arrives in one piece, so lengths and counts have to
  // be put together across packets as well as the data.
  for (size_t chunk : {1, 2, 3, 5, 9, 512}) {
    TTokenReader r;
    r.Login(V74);
    r.Run(w.B, chunk);
    ASSERT_EQ(r.Values.size(), 4u) << chunk;
    EXPECT_EQ(r.Values[0].AsInt64(), 0x1122334455667788ll) << chunk;
    EXPECT_EQ(r.Values[1].AsString(), u"abc") << chunk;
    EXPECT_DOUBLE_EQ(r.Values[2].AsDateTime(), 738945 - 693593) << chunk;
    EXPECT_EQ(r.Values[3].AsBytes(), big) << chunk;
  }
}

TEST(Values, LongValuesGoToTheBlobTheReceiverSupplies) {
  TTokenReader r;
  r.Login(V74);
  TMemoryBlob blob;
  std::vector<int32_t> asked;
  r.C.IsBlobField = [](int32_t A, int32_t) { return A == 1; };
  // The pointer returned is to a local blob, which must stay alive while Run writes into it. The
  // recorded calls show later that the blob was asked for once, and for column 1.
  r.C.OnBlobValue = [&](int32_t A, int32_t) {
    asked.push_back(A);
    return &blob;
  };
  TWire w;
  w.U8(0x81).U16(2).Raw(Column(0xE7, Cat({Le(20, 2), kLatin1})).B);
  w.Raw(Column(0xA7, Cat({Le(0xFFFF, 2), kLatin1})).B);
  w.U8(0xD1).U16(2).U16(u'a').U64(3).U32(3).Raw({'x', 'y', 'z'}).U32(0);
  w.Done(0xFD, 0x10, 0xC1, 1);
  r.Run(w.B);
  EXPECT_EQ(asked, std::vector<int32_t>{1});
  EXPECT_EQ(blob.Data(), (TBytes{'x', 'y', 'z'}));
  EXPECT_EQ(r.Values.at(0).AsString(), u"a");
  EXPECT_TRUE(r.Values.at(1).IsEmpty()) << "a blob value is not handed on as a Variant";
}
