/*
 * Compares the constant tables that the TDS code reads with literal expected values. Of the two
 * type tables, the one from TdsTypeTable is matched field by field against a list, while the one
 * from Tds7TypeTable is held to a rule worked out from the token number. Code pages are followed
 * further, from a language id to an encoding and then to bytes and back, because a right number
 * with a wrong conversion would still garble text. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "rtl/Encoding.h"
#include "rtl/Format.h"
#include "rtl/Variant.h"
#include "tds/TdsConstTables.h"
#include "tds/platform/Tds7Consts.h"

using namespace lorq;

// The rows are a second copy of the table, kept apart from it on purpose, so a changed entry has
// to be changed here as well.
TEST(TdsConsts, TypeTableRowsAsPublished) {
  // code, TypeName, DisplayName, SqlText, LengthType, MaxSize, Precision, Scale, flags set
  // (C IsCharType, S IsSingleByteChar, 4 Flag4, T HasTableName, P HasTextPointer, D
  // HasPrecisionScale, N IsNullableFixed, M HasMaxLengthParam, F Flag14, L
  // HasLengthInDeclaration, 8 Flag18, 9 Flag19), VariantPropBytes.
  struct Row {
    // Used directly as the index into the type table, so the order of the rows does not matter.
    int Code;
    const char16_t *Name, *Display, *Sql;
    int LengthType, MaxSize, Precision, Scale;
    const char* Flags;
    int Props;
  } rows[] = {
      {0x1F, u"NULLTYPE", u"Null", u"", 0, 0, 0, 0, "", 0},
      {0x22, u"IMAGETYPE", u"Image", u"IMAGE", 3, 134217727, 0, 0, "4TP89", 0},
      {0x23, u"TEXTTYPE", u"Text", u"TEXT", 3, 134217727, 0, 0, "CSTP89", 0},
      {0x25, u"VARBINARYTYPE", u"VarBinary", u"VARBINARY(%s)", 1, 255, 0, 0, "4L89", 2},
      {0x26, u"INTNTYPE", u"", u"INT", 1, 0, 0, 0, "N9", 0},
      {0x27, u"VARCHARTYPE", u"VarChar", u"VARCHAR(%s)", 1, 255, 0, 0, "CSML89", 7},
      {0x2D, u"BINARYTYPE", u"Binary", u"BINARY(%s)", 2, 65536, 0, 0, "4FL89", 2},
      {0x2F, u"CHARTYPE", u"Char", u"CHAR(%s)", 2, 0, 0, 0, "CSFL89", 7},
      {0x30, u"INT1TYPE", u"TinyInt", u"TINYINT", 0, 1, 3, 0, "", 0},
      {0x32, u"BITTYPE", u"Bit", u"BIT", 0, 1, 0, 0, "", 0},
      {0x34, u"INT2TYPE", u"SmallInt", u"SMALLINT", 0, 2, 5, 0, "", 0},
      {0x38, u"INT4TYPE", u"Int", u"INT", 0, 4, 10, 0, "", 0},
      {0x3A, u"DATETIM4TYPE", u"SmallDateTime", u"SMALLDATETIME", 0, 4, 16, 0, "", 0},
      {0x3B, u"FLT4TYPE", u"Real", u"REAL", 0, 4, 24, 0, "", 0},
      {0x3C, u"MONEYTYPE", u"Money", u"MONEY", 0, 8, 19, 4, "", 0},
      {0x3D, u"DATETIMETYPE", u"DateTime", u"DATETIME", 0, 8, 23, 3, "", 0},
      {0x3E, u"FLT8TYPE", u"Float", u"FLOAT", 0, 8, 53, 0, "", 0},
      {0x68, u"BITNTYPE", u"Bit", u"BIT", 1, 1, 1, 0, "N9", 0},
      {0x6A, u"DECIMALNTYPE", u"Decimal", u"DECIMAL(%d,%d)", 1, 17, 38, 38, "D9", 2},
      {0x6C, u"NUMERICNTYPE", u"Numeric", u"NUMERIC(%d,%d)", 1, 17, 38, 38, "D9", 2},
      {0x6D, u"FLTNTYPE", u"Float", u"FLOAT", 1, 0, 0, 0, "N9", 0},
      {0x6E, u"MONEYNTYPE", u"Money", u"MONEY", 1, 8, 19, 4, "N9", 0},
      {0x6F, u"DATETIMNTYPE", u"DateTime", u"DATETIME", 1, 0, 0, 0, "N9", 0},
      {0x7A, u"MONEY4TYPE", u"SmallMoney", u"SMALLMONEY", 0, 4, 10, 4, "", 0},
  };
  const TTdsTypeTable& t = TdsTypeTable();
  int filled = 0;
  // Counting the named entries catches an extra one, which the loop below would miss because it
  // visits listed codes only. The count has to grow with the list.
  for (const auto& r : t)
    filled += !r.TypeName.empty();
  EXPECT_EQ(filled, 24);
  for (const Row& r : rows) {
    const TTdsTypeRec& x = t[r.Code];
    SCOPED_TRACE(r.Code);
    EXPECT_EQ(x.TypeName, r.Name);
    EXPECT_EQ(x.DisplayName, r.Display);
    EXPECT_EQ(x.SqlText, r.Sql);
    EXPECT_EQ(x.LengthType, r.LengthType);
    EXPECT_EQ(x.MaxSize, r.MaxSize);
    EXPECT_EQ(x.Precision, r.Precision);
    EXPECT_EQ(x.Scale, r.Scale);
    EXPECT_EQ(x.VariantPropBytes, r.Props);
    std::string f = r.Flags;
    // A letter that is absent demands that the flag is off, so these comparisons catch extra flags
    // as well as missing ones. For 0x27 the letters are CSML89: HasMaxLengthParam must be true and
    // HasTableName, with no T, must be false.
    auto has = [&](char c) { return f.find(c) != std::string::npos; };
    EXPECT_EQ(x.IsCharType, has('C'));
    EXPECT_EQ(x.IsSingleByteChar, has('S'));
    EXPECT_EQ(x.Flag4, has('4'));
    EXPECT_EQ(x.HasTableName, has('T'));
    EXPECT_EQ(x.HasTextPointer, has('P'));
    EXPECT_EQ(x.HasPrecisionScale, has('D'));
    EXPECT_EQ(x.IsNullableFixed, has('N'));
    EXPECT_EQ(x.HasMaxLengthParam, has('M'));
    EXPECT_EQ(x.Flag14, has('F'));
    EXPECT_EQ(x.HasLengthInDeclaration, has('L'));
    EXPECT_EQ(x.Flag18, has('8'));
    EXPECT_EQ(x.Flag19, has('9'));
    // These flags have no letter in the list because no row of this table sets them.
    EXPECT_FALSE(x.IsWide || x.AlwaysPlp[0] || x.AlwaysPlp[1] || x.MayBePlp || x.IsXml ||
                 x.Flag15 || x.Flag20);
  }
  // 0xE7 is a type in the other table, tested further down, but has no row in this one. An unused
  // slot must read as blank and zero, since an empty TypeName is how the tests tell that a code is
  // unknown.
  const TTdsTypeRec& none = t[0xE7];
  EXPECT_TRUE(none.TypeName.empty() && none.DisplayName.empty() && none.SqlText.empty());
  EXPECT_EQ(none.LengthType + none.MaxSize + none.Precision + none.Scale, 0);
  EXPECT_FALSE(none.IsCharType || none.Flag19 || none.VariantPropBytes);
}

TEST(TdsConsts, SmallTables) {
  // The index is the number of fraction digits, and the value is padded with zeros on the left: 5
  // at three digits is .005, not .5.
  EXPECT_EQ(Format(TdsFractionFormats[3], 123), u".123");
  EXPECT_EQ(Format(TdsFractionFormats[3], 5), u".005");
  EXPECT_EQ(Format(TdsFractionFormats[7], 1234567), u".1234567");
  // Divisor times power of ten gives 10^7 for one scale, the number of 100 ns ticks in a second.
  // At scale 3 that is 10^4 times 10^3.
  EXPECT_EQ(TdsFractionDivisors[0], 10000000);
  EXPECT_EQ(TdsFractionDivisors[7], 1);
  EXPECT_EQ(TdsFractionDivisors[3] * TdsPowersOfTen[3], 10000000);
  EXPECT_EQ(TdsPowersOfTen[8], 100000000);
  // 1 for 0-6, 2 for 7-9, 3 for 10-13, ..., 18 for 60-63.
  const std::pair<int, int> digits[] = {{0, 1},  {6, 1},  {7, 2},   {9, 2},   {10, 3},
                                        {13, 3}, {14, 4}, {59, 17}, {60, 18}, {63, 18}};
  // The steps fall where a power of two reaches the next power of ten: 2^9 is 512 and gives 2,
  // 2^10 is 1024 and gives 3. The lowest entries are held at 1.
  for (auto [i, d] : digits)
    EXPECT_EQ(TdsDigitsForBits[i], d) << i;
  // The blank at the end of two of these names belongs to the table text, so trimming it would
  // fail here.
  EXPECT_EQ(String(TdsEnvChangeNames[3]), u"TDS_ENV_CHARSET ");
  EXPECT_EQ(String(TdsEnvChangeNames[6]), u"");
  EXPECT_EQ(String(TdsEnvChangeNames[10]), u"TDS_ENV_ROLLBACKTRANS ");
  EXPECT_EQ(String(TdsEnvChangeNames[20]), u"TDS_ENV_ROUTING_INFO");
}

TEST(Tds7Consts, CodePagesByLcidAndSortIdConvertText) {
  struct {
    uint16_t Lcid;
    uint16_t CodePage;
  } lcids[] = {{0x0409, 1252}, {0x0411, 932},  {0x0804, 936},  {0x0412, 949},  {0x0404, 950},
               {0x041E, 874},  {0x0405, 1250}, {0x0419, 1251}, {0x0408, 1253}, {0x041F, 1254},
               {0x040D, 1255}, {0x0401, 1256}, {0x0425, 1257}, {0x042A, 1258}, {0x0439, 0}};
  // The last pair expects 0: language 0x0439 has no ANSI code page, and the lookup reports that
  // instead of falling back to 1252.
  for (auto c : lcids)
    EXPECT_EQ(CodePageByLcid(c.Lcid), c.CodePage) << std::hex << c.Lcid;
  EXPECT_EQ(CodePageBySortId(52), 1252); // SQL_Latin1_General_CP1_CI_AS
  EXPECT_EQ(CodePageBySortId(0), 0);
  // Every code page the tables name has an encoding.
  for (int cp :
       {874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 437, 850})
    EXPECT_NO_THROW(TEncoding::GetEncoding(cp)) << cp;

  const TEncoding& sjis = TEncoding::GetEncoding(CodePageByLcid(0x0411));
  String jp = u"\u65e5\u672c\u8a9e\uff76\uff85"; // kanji and half-width katakana
  TBytes b = sjis.GetBytes(jp);
  // Kanji take two bytes and half-width katakana one, so five characters become 3 * 2 + 2 = 8
  // bytes. Mixing both widths shows that the decoder finds the character boundaries again.
  EXPECT_EQ(b, (TBytes{0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA, 0xB6, 0xC5}));
  EXPECT_EQ(sjis.GetString(b), jp);
  const TEncoding& latin = TEncoding::GetEncoding(CodePageByLcid(0x0409));
  String eu = u"\u20ac \u00e9\u00fc \u2122";
  TBytes l = latin.GetBytes(eu);
  // The euro and trade mark signs sit at 0x80 and 0x99, where ISO 8859-1 has control codes, so a
  // plain Latin-1 conversion would not pass.
  EXPECT_EQ(l, (TBytes{0x80, 0x20, 0xE9, 0xFC, 0x20, 0x99}));
  EXPECT_EQ(latin.GetString(l), eu);
}

TEST(Tds7Consts, TypeTableFollowsTheWireClasses) {
  const TTdsTypeTable& t = Tds7TypeTable();
  // The length class of a type token is fixed by the protocol's token ranges.
  for (int code = 0; code < 256; ++code) {
    const TTdsTypeRec& r = t[code];
    if (r.TypeName.empty()) continue;
    SCOPED_TRACE(code);
    int want;
    // The order of the branches matters. These four codes have only bit 0x20 of the mask 0x30 set
    // and would end up as class 1. Codes such as 0xF1 have both bits set and would look fixed if
    // the mask were tried before the range.
    if (code == 0x22 || code == 0x23 || code == 0x62 || code == 0x63)
      want = 3;
    else if (code >= 0xA0 && code <= 0xF1)
      want = 2;
    else if ((code & 0x30) == 0x30 || code == 0x1F || code == 0xF3)
      want = 0; // fixed length (and NULL, TVP)
    else
      want = 1;
    // Runs after the chain so that it overrides the class found from the bits.
    if (code == TDS_DECIMAL || code == TDS_NUMERIC) want = 1; // legacy, length-prefixed
    EXPECT_EQ(r.LengthType, want);
  }
  EXPECT_TRUE(t[TDS_NVARCHAR].IsWide && t[TDS_NVARCHAR].MayBePlp);
  EXPECT_TRUE(t[TDS_XML].IsXml && t[TDS_XML].AlwaysPlp[0]);
  EXPECT_TRUE(t[TDS_BIGVARCHAR].IsSingleByteChar);
  EXPECT_EQ(String(Tds7RpcProcNames[10]), u"sp_executesql");
  EXPECT_EQ(String(Tds7RpcProcNames[15]), u"sp_unprepare");
  // Time takes 3 bytes up to scale 2, 4 up to scale 4 and 5 up to scale 7. DATETIME2 adds 3 bytes
  // of date, so scale 7 gives 5 + 3 = 8. DATETIMEOFFSET adds 2 more for the offset, so scale 0
  // gives 3 + 3 + 2 = 8.
  EXPECT_EQ(TimeLengthByScale[2], 3);
  EXPECT_EQ(TimeLengthByScale[4], 4);
  EXPECT_EQ(DateTime2LengthByScale[7], 8);
  EXPECT_EQ(DateTimeOffsetLengthByScale[0], 8);
  EXPECT_EQ(VariantTypeToTdsParamType(varUString), TDS_NVARCHAR);
  EXPECT_EQ(VariantTypeToTdsParamType(varInt64), TDS_INT8);
  // A variant type with no TDS counterpart maps to 0, which is not a parameter token.
  EXPECT_EQ(VariantTypeToTdsParamType(varDispatch), 0);
}
