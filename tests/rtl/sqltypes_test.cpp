#include <gtest/gtest.h>

#include <algorithm>

#include "rtl/Rtl.h"

using namespace lorq;

TEST(Decimal, ThirtyEightDigitsExactBothWays) {
  const char16_t* texts[] = {u"0",
                             u"-1",
                             u"12345678901234567890123456789012345678",
                             u"-99999999999999999999999999999999999999",
                             u"0.00000000000000000000000000000000000001",
                             u"-1234567890.1234567890123456789012345678",
                             u"0.5"};
  for (const char16_t* t : texts) {
    TDecimal d = TDecimal::Parse(t);
    EXPECT_EQ(d.ToString(), t);
    uint8_t bytes[16];
    d.MagnitudeBytes(bytes);
    EXPECT_EQ(TDecimal(d.Negative(), TDecimal::MagnitudeFromBytes(bytes, 16), d.Scale()), d);
  }
  // Every width of little-endian magnitude, the wire's 4, 8, 12 and 16 among them: byte i
  // weighs 256^i, and bytes past the 16th are not read.
  uint8_t wide[17];
  for (int i = 0; i < 17; ++i)
    wide[i] = static_cast<uint8_t>(0xA1 + 7 * i);
  for (size_t n = 0; n <= 17; ++n) {
    TDecimal::UInt128 want = 0;
    for (size_t i = std::min<size_t>(n, 16); i-- > 0;)
      want = (want << 8) | wide[i];
    EXPECT_TRUE(TDecimal::MagnitudeFromBytes(wide, n) == want) << n;
  }
  for (int k = 0; k <= 38; ++k) {
    TDecimal::UInt128 p = 1;
    for (int i = 0; i < k; ++i)
      p *= 10;
    EXPECT_TRUE(TDecimal::Pow10(k) == p) << k;
  }
  EXPECT_EQ(TDecimal::Parse(u"12345678901234567890123456789012345678").Precision(), 38);
  TDecimal d;
  EXPECT_FALSE(TDecimal::TryParse(u"123456789012345678901234567890123456789", d)); // 39 digits
  EXPECT_FALSE(TDecimal::TryParse(u"1.2.3", d));
  EXPECT_FALSE(TDecimal::TryParse(u"", d));
  EXPECT_FALSE(TDecimal::TryParse(u"-", d));
  EXPECT_TRUE(TDecimal::TryParse(u"000000000000000000000000000000000000000001", d));
  EXPECT_THROW(TDecimal::Parse(u"x"), EConvertError);
  // Same number at different scales; negative zero is zero.
  EXPECT_EQ(TDecimal::Parse(u"1.50"), TDecimal::Parse(u"1.5"));
  EXPECT_EQ(TDecimal::Parse(u"-0.00"), TDecimal::Parse(u"0"));
  EXPECT_FALSE(TDecimal::Parse(u"1.51") == TDecimal::Parse(u"1.5"));
  EXPECT_EQ(TDecimal::FromInt64(INT64_MIN).ToString(), u"-9223372036854775808");
}

TEST(Decimal, RescaleRoundsHalfAwayAndRefusesOverflow) {
  struct {
    const char16_t* In;
    int Scale;
    const char16_t* Out;
  } cases[] = {{u"1.25", 1, u"1.3"}, {u"-1.25", 1, u"-1.3"},   {u"1.24", 1, u"1.2"},
               {u"2", 3, u"2.000"},  {u"0.0005", 3, u"0.001"}, {u"9.99", 0, u"10"}};
  for (auto c : cases)
    EXPECT_EQ(TDecimal::Parse(c.In).Rescale(c.Scale).ToString(), c.Out) << c.Scale;
  EXPECT_THROW(TDecimal::Parse(u"12345678901234567890123456789012345678").Rescale(1),
               EConvertError);
}

TEST(Currency, UnitsOfTenThousandths) {
  EXPECT_EQ(Currency::FromDouble(1.23455).Value, 12346);
  EXPECT_EQ(Currency::FromDouble(-0.00005).Value, -1);
  EXPECT_EQ(Currency{-9223372036854775807 - 1}.ToString(), u"-922337203685477.5808");
  EXPECT_EQ(Currency{12345}.ToString(), u"1.2345");
  EXPECT_THROW(Currency::FromDouble(1e16), EConvertError);
}

TEST(GUID, TextAndWireBytes) {
  TGUID g = StringToGUID(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  uint8_t b[16];
  g.ToBytes(b);
  // The first three groups go little-endian on the wire.
  const uint8_t want[16] = {0xFF, 0x19, 0x96, 0x6F, 0x86, 0x8B, 0x11, 0xD0,
                            0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF};
  EXPECT_EQ(0, memcmp(b, want, 16));
  EXPECT_EQ(TGUID::FromBytes(want), g);
  EXPECT_EQ(GUIDToString(g), u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  EXPECT_EQ(StringToGUID(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"), g);
  TGUID x;
  for (const char16_t* bad :
       {u"{6F9619FF-8B86-D011-B42D-00C04FC964F}", u"6F9619FF8B86D011B42D00C04FC964FF",
        u"{6F9619FF-8B86-D011-B42D-00C04FC964FG}", u"[6F9619FF-8B86-D011-B42D-00C04FC964FF]"})
    EXPECT_FALSE(TryStringToGUID(bad, x)) << StringToUtf8(bad);
}

TEST(SQLTimeStamp, DateTimeRulesIncludingNegativeDates) {
  struct {
    TSQLTimeStamp Ts;
    double Dt;
  } cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25}, // before day 0 the time still counts forward
      {{1899, 12, 30, 18, 0, 0, 0}, 0.75},
      {{1900, 1, 1, 12, 0, 0, 0}, 2.5},
      {{1753, 1, 1, 0, 0, 0, 0}, -53688.0},
      {{1, 1, 1, 0, 0, 0, 0}, -693593.0},
  };
  for (auto c : cases) {
    EXPECT_DOUBLE_EQ(SQLTimeStampToDateTime(c.Ts), c.Dt) << c.Dt;
    EXPECT_EQ(DateTimeToSQLTimeStamp(c.Dt), c.Ts) << c.Dt;
  }
  TSQLTimeStamp ts{2024, 2, 29, 23, 59, 59, 123456789};
  EXPECT_EQ(SQLTimeStampToStr(ts, 7), u"2024-02-29 23:59:59.1234567");
  EXPECT_EQ(SQLTimeStampToStr(ts, 0), u"2024-02-29 23:59:59");
  EXPECT_THROW(SQLTimeStampToDateTime({2023, 2, 29, 0, 0, 0, 0}), EConvertError);
  TSQLTimeStampOffset o{};
  o.TimeZoneHour = -5;
  o.TimeZoneMinute = 30;
  EXPECT_EQ(SQLTimeStampOffsetMinutes(o), -330);
}

TEST(Variant, TypeCodesAndConversions) {
  struct {
    Variant V;
    TVarType Type;
  } codes[] = {
      {Variant(), 0x0000},
      {Variant::Null(), 0x0001},
      {Variant(int16_t(1)), 0x0002},
      {Variant(int32_t(1)), 0x0003},
      {Variant(1.5f), 0x0004},
      {Variant(1.5), 0x0005},
      {Variant(Currency{1}), 0x0006},
      {Variant::FromDate(1.0), 0x0007},
      {Variant::FromOleStr(u"a"), 0x0008},
      {Variant(true), 0x000B},
      {Variant(int8_t(1)), 0x0010},
      {Variant(uint8_t(1)), 0x0011},
      {Variant(uint16_t(1)), 0x0012},
      {Variant(uint32_t(1)), 0x0013},
      {Variant(int64_t(1)), 0x0014},
      {Variant(uint64_t(1)), 0x0015},
      {Variant(AnsiString("a")), 0x0100},
      {Variant(String(u"a")), 0x0102},
      {Variant(TBytes{1}), 0x2011},
  };
  for (const auto& c : codes)
    EXPECT_EQ(c.V.VarType(), c.Type) << std::hex << c.Type;
  EXPECT_EQ(Variant(String(u" 42 ")).AsInteger(), 42);
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  EXPECT_EQ(Variant(2.5).AsInt64(), 2); // banker's rounding, as the platform converts
  EXPECT_EQ(Variant(TDecimal::Parse(u"12.34565")).AsCurrency().Value, 123457);
  // Currency to integer rounds half away from zero, exactly even where a double has no
  // ten-thousandths left.
  struct {
    int64_t Units;
    int64_t Integer;
  } money[] = {{25000, 3},
               {-25000, -3},
               {24999, 2},
               {922337203685474999, 92233720368547},
               {-922337203685474999, -92233720368547},
               {INT64_MAX, 922337203685478},
               {INT64_MIN, -922337203685478}};
  for (const auto& m : money)
    EXPECT_EQ(Variant(Currency{m.Units}).AsInt64(), m.Integer) << m.Units;
  EXPECT_EQ(Variant(Currency{15000}).AsString(), u"1.5000");
  EXPECT_EQ(Variant(TDecimal::Parse(u"-0.1")).AsString(), u"-0.1");
  EXPECT_THROW(Variant(String(u"abc")).AsInteger(), EVariantTypeCastError);
  EXPECT_THROW(Variant(uint64_t(UINT64_MAX)).AsInt64(), EVariantTypeCastError);
  EXPECT_THROW(Variant(int64_t(INT64_MAX)).AsInteger(), EVariantTypeCastError);
  EXPECT_THROW(Variant(1e300).AsInt64(), EVariantTypeCastError);
  EXPECT_THROW(Variant::Null().AsString(), EVariantTypeCastError);
  EXPECT_EQ(Variant(String(u"a")), Variant(String(u"a")));
  EXPECT_FALSE(Variant(String(u"a")) == Variant::FromOleStr(u"a"));
}
