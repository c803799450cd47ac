// Parameter encoding: the bytes of each parameter type, its null, empty and max forms by TDS
// version, the declaration texts, and the type maps and GUID text the encoder relies on.
#include <gtest/gtest.h>

#include "RequestFixture.h"
#include "rtl/Strings.h"
#include "tds/MSParamDesc.h"
#include "tds/TdsTypeMaps.h"

using namespace lorq;
using namespace lorq::test;

namespace {

const char* const Coll = "09 04 D0 00 00"; // the session's collation before any ENVCHANGE

TDateTime Dt(int Y, int M, int D, int H, int N, int S, int Ms) {
  return EncodeDateTime(Y, M, D, H, N, S, Ms);
}

// Gives the parts of a second down to the nanosecond, which the rounding cases need: 499999999
// must round down at scale 0 and 500000000 up. Dt stops at milliseconds.
TSQLTimeStamp Stamp(int16_t Y, uint16_t M, uint16_t D, uint16_t H, uint16_t N, uint16_t S,
                    uint32_t Nanos) {
  return TSQLTimeStamp{Y, M, D, H, N, S, Nanos};
}

// One value to encode and the bytes it must give. The protocol version is part of the case because
// the same value takes different forms: an nvarchar has no collation at 7.0, gains one at 7.1 and
// becomes a max type at 7.2.
struct TParamCase {
  const char* What;
  uint32_t Version;
  uint8_t Type;
  // Chooses the width where one token covers several. For 0x26, user type 5 gives 1 byte, 6 gives
  // 2, 7 gives 4 and 42 gives 8. For 0x6F, 22 gives the 4-byte form and 12 the 8-byte one.
  int32_t UserType;
  // In the byte table this is the number of fraction digits for the time types 0x29 to 0x2B.
  int32_t Scale;
  Variant Value;
  std::string Expected; // the whole entry: name length 0, status 0, type, TYPE_INFO, value
};

// Builds a new rig for every call, so no case sees the state of another. PrepareParam fills in the
// description from the kind and type, the scale is added to it, and WriteParam then writes the
// entry that is returned as hex text.
std::string Encode(const TParamCase& c, uint8_t Kind = 2) {
  TRequestRig r(c.Version);
  TTDSParamInfo p;
  TTDS7Context::PrepareParam(p, Kind, c.Type, uint32_t(c.UserType), 0);
  p.Scale = c.Scale;
  // The returned text must hold this entry alone, so anything already in the buffer is dropped
  // first.
  r.C.WriteBuffer().Clear();
  r.C.WriteParam(p, c.Value);
  return r.Buffer();
}

} // namespace

// NULL and empty must stay distinct, and how they do depends on the length form. With a 1-byte
// length, 0 means NULL. With a 2-byte length, 0 is an empty value and FF FF is NULL. In a max
// type, eight FF bytes are NULL, while an empty value has a zero total length and a zero chunk
// length.
TEST(ParamEncoding, ValueBytesByType) {
  // The max form of "ab": a total of 4 bytes as an 8-byte number, one chunk with its own 4-byte
  // length, the UTF-16 text, and a zero chunk length that ends the value.
  const std::string plpAb = "04 00 00 00 00 00 00 00 04 00 00 00 61 00 62 00 00 00 00 00";
  // Rounding differs by type. For DATETIME, 5 ms is 1.5 ticks of 1/300 second and becomes 2.
  // DATETIME2(0) carries 23:59:59.5 into the next day, but TIME(0) has no day to carry into, so
  // 23:59:59.6 stays at second 86399, bytes 7F 51 01. An offset moves the time to UTC first: 23:00
  // at -01:30 is sent as 00:30 of the next day with an offset of -90 minutes, A6 FF. A sql_variant
  // length counts the base type, the property count, the properties and the data: 1 + 1 + 0 + 4 =
  // 6 for an int.
  const TParamCase cases[] = {
      {"int", RV74, 0x26, 7, 0, Variant(int32_t(0x01020304)), "00 00 26 04 04 04 03 02 01"},
      {"tinyint", RV74, 0x26, 5, 0, Variant(int32_t(200)), "00 00 26 01 01 C8"},
      {"smallint -2", RV74, 0x26, 6, 0, Variant(int32_t(-2)), "00 00 26 02 02 FE FF"},
      {"bigint", RV74, 0x26, 42, 0, Variant(int64_t(-1)), "00 00 26 08 08 FF FF FF FF FF FF FF FF"},
      {"int NULL", RV74, 0x26, 5, 0, Variant::Null(), "00 00 26 01 00"},
      {"bit", RV74, 0x68, 16, 0, Variant(true), "00 00 68 01 01 01"},
      {"real", RV74, 0x6D, 23, 0, Variant(1.5), "00 00 6D 04 04 00 00 C0 3F"},
      {"float", RV74, 0x6D, 8, 0, Variant(1.5), "00 00 6D 08 08 00 00 00 00 00 00 F8 3F"},
      {"money high half first", RV74, 0x6E, 11, 0, Variant(Currency{0x100003A98}),
       "00 00 6E 08 08 01 00 00 00 98 3A 00 00"},
      {"decimal 123.45", RV74, 0x6A, 26, 0, Variant(TDecimal::Parse(u"123.45")),
       "00 00 6A 11 05 02 11 01 39 30 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"decimal -0.5", RV74, 0x6C, 26, 0, Variant(TDecimal::Parse(u"-0.5")),
       "00 00 6C 11 01 01 11 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"decimal NULL without a declared size goes as its declaration, (8,2)", RV74, 0x6A, 26, 0,
       Variant::Null(), "00 00 6A 11 08 02 00"},
      {"smalldatetime noon", RV74, 0x6F, 22, 0, Variant::FromDate(Dt(1900, 1, 1, 12, 0, 0, 0)),
       "00 00 6F 04 04 00 00 D0 02"},
      {"smalldatetime 23:59:29 stays in its day", RV74, 0x6F, 22, 0,
       Variant::FromDate(Dt(1900, 1, 2, 23, 59, 29, 0)), "00 00 6F 04 04 01 00 9F 05"},
      {"smalldatetime 23:59:30 rounds into the next day", RV74, 0x6F, 22, 0,
       Variant::FromDate(Dt(1900, 1, 2, 23, 59, 30, 0)), "00 00 6F 04 04 02 00 00 00"},
      {"datetime 23:59:59.997 stays in its day", RV74, 0x6F, 12, 0,
       Variant::FromDate(Dt(1900, 1, 1, 23, 59, 59, 997)),
       "00 00 6F 08 08 00 00 00 00 FF 81 8B 01"},
      {"datetime 23:59:59.999 rounds into the next day", RV74, 0x6F, 12, 0,
       Variant::FromDate(Dt(1900, 1, 1, 23, 59, 59, 999)),
       "00 00 6F 08 08 01 00 00 00 00 00 00 00"},
      {"datetime .005 rounds to the nearest 1/300 s", RV74, 0x6F, 12, 0,
       Variant::FromDate(Dt(1900, 1, 1, 0, 0, 0, 5)), "00 00 6F 08 08 00 00 00 00 02 00 00 00"},
      {"datetime before the base day", RV74, 0x6F, 12, 0,
       Variant::FromDate(Dt(1899, 12, 29, 6, 0, 0, 0)), "00 00 6F 08 08 FD FF FF FF 80 E0 62 00"},
      {"date", RV74, 0x28, 37, 0, Variant::FromDate(Dt(2000, 1, 1, 13, 0, 0, 0)),
       "00 00 28 03 07 24 0B"},
      {"date NULL", RV74, 0x28, 37, 0, Variant::Null(), "00 00 28 00"},
      {"time(0) rounds", RV74, 0x29, 38, 0, Variant::FromDate(Dt(1899, 12, 30, 12, 0, 0, 600)),
       "00 00 29 00 03 C1 A8 00"},
      {"time(0) keeps its day's last second", RV74, 0x29, 38, 0,
       Variant::FromDate(Dt(1899, 12, 30, 23, 59, 59, 600)), "00 00 29 00 03 7F 51 01"},
      {"time(7)", RV74, 0x29, 38, 7, Variant::FromDate(Dt(1899, 12, 30, 0, 0, 1, 0)),
       "00 00 29 07 05 80 96 98 00 00"},
      {"time NULL keeps its scale", RV74, 0x29, 38, 3, Variant::Null(), "00 00 29 03 00"},
      {"datetime2(0) rounds into the next day", RV74, 0x2A, 0, 0,
       Variant(Stamp(2000, 1, 1, 23, 59, 59, 500000000)), "00 00 2A 00 06 00 00 00 08 24 0B"},
      {"datetime2(0) rounds down", RV74, 0x2A, 0, 0,
       Variant(Stamp(2000, 1, 1, 23, 59, 59, 499999999)), "00 00 2A 00 06 7F 51 01 07 24 0B"},
      {"datetime2(1) carries into the next day", RV74, 0x2A, 0, 1,
       Variant(Stamp(2000, 1, 1, 23, 59, 59, 960000000)), "00 00 2A 01 06 00 00 00 08 24 0B"},
      {"datetime2(2) 45 ms", RV74, 0x2A, 0, 2, Variant(Stamp(2000, 1, 1, 0, 0, 0, 45000000)),
       "00 00 2A 02 06 05 00 00 07 24 0B"},
      {"datetime2(1) 95 ms", RV74, 0x2A, 0, 1, Variant(Stamp(2000, 1, 1, 0, 0, 0, 95000000)),
       "00 00 2A 01 06 01 00 00 07 24 0B"},
      {"datetime2(7) keeps 100 ns", RV74, 0x2A, 0, 7, Variant(Stamp(2000, 1, 1, 0, 0, 0, 1200)),
       "00 00 2A 07 08 0C 00 00 00 00 07 24 0B"},
      {"datetimeoffset is sent in UTC", RV74, 0x2B, 0, 0,
       Variant(TSQLTimeStampOffset{2000, 1, 1, 1, 0, 0, 0, 2, 0}),
       "00 00 2B 00 08 70 43 01 06 24 0B 78 00"},
      {"datetimeoffset negative offset", RV74, 0x2B, 0, 0,
       Variant(TSQLTimeStampOffset{2000, 1, 1, 23, 0, 0, 0, -1, 30}),
       "00 00 2B 00 08 08 07 00 08 24 0B A6 FF"},
      {"guid", RV74, 0x24, 0, 0, Variant(u"6F9619FF-8B86-D011-B42D-00C04FC964FF"),
       "00 00 24 10 10 FF 19 96 6F 86 8B 11 D0 B4 2D 00 C0 4F C9 64 FF"},
      {"nvarchar from 7.2 is a max type", RV74, 0xE7, 0, 0, Variant(u"ab"),
       std::string("00 00 E7 FF FF ") + Coll + " " + plpAb},
      {"nvarchar at 7.1", RV71, 0xE7, 0, 0, Variant(u"ab"),
       std::string("00 00 E7 40 1F ") + Coll + " 04 00 61 00 62 00"},
      {"nvarchar at 7.0 has no collation", RV70, 0xE7, 0, 0, Variant(u"ab"),
       "00 00 E7 40 1F 04 00 61 00 62 00"},
      {"empty nvarchar is not NULL", RV71, 0xE7, 0, 0, Variant(u""),
       std::string("00 00 E7 40 1F ") + Coll + " 00 00"},
      {"nvarchar NULL", RV71, 0xE7, 0, 0, Variant::Null(),
       std::string("00 00 E7 40 1F ") + Coll + " FF FF"},
      {"nvarchar NULL max", RV74, 0xE7, 0, 0, Variant::Null(),
       std::string("00 00 E7 FF FF ") + Coll + " FF FF FF FF FF FF FF FF"},
      {"empty nvarchar max", RV74, 0xE7, 0, 0, Variant(u""),
       std::string("00 00 E7 FF FF ") + Coll + " 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"varchar", RV71, 0xA7, 0, 0, Variant(AnsiString("ab")),
       std::string("00 00 A7 40 1F ") + Coll + " 02 00 61 62"},
      {"varbinary", RV71, 0xA5, 0, 0, Variant(TBytes{1, 2}), "00 00 A5 40 1F 02 00 01 02"},
      {"empty varbinary is not NULL", RV71, 0xA5, 0, 0, Variant(TBytes{}), "00 00 A5 40 1F 00 00"},
      {"varbinary NULL", RV71, 0xA5, 0, 0, Variant::Null(), "00 00 A5 40 1F FF FF"},
      {"empty varbinary max", RV74, 0xA5, 0, 0, Variant(TBytes{}),
       "00 00 A5 FF FF 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"varbinary from UTF-16 text", RV71, 0xA5, 0, 0, Variant(u"a"), "00 00 A5 40 1F 02 00 61 00"},
      {"image", RV71, 0x22, 0, 0, Variant(TBytes{7, 8, 9}),
       "00 00 22 03 00 00 00 03 00 00 00 07 08 09"},
      {"image NULL", RV71, 0x22, 0, 0, Variant::Null(), "00 00 22 00 00 00 00 FF FF FF FF"},
      {"text", RV71, 0x23, 0, 0, Variant(AnsiString("ab")),
       std::string("00 00 23 02 00 00 00 ") + Coll + " 02 00 00 00 61 62"},
      {"ntext", RV71, 0x63, 0, 0, Variant(u"ab"),
       std::string("00 00 63 04 00 00 00 ") + Coll + " 04 00 00 00 61 00 62 00"},
      {"sql_variant int", RV74, 0x62, 0, 0, Variant(int32_t(5)),
       "00 00 62 06 00 00 00 06 00 00 00 38 00 05 00 00 00"},
      {"sql_variant datetime keeps its milliseconds", RV74, 0x62, 0, 0,
       Variant::FromDate(Dt(1900, 1, 1, 0, 0, 1, 500)),
       "00 00 62 0A 00 00 00 0A 00 00 00 3D 00 00 00 00 00 C2 01 00 00"},
      {"sql_variant nvarchar", RV74, 0x62, 0, 0, Variant(u"a"),
       std::string("00 00 62 0B 00 00 00 0B 00 00 00 E7 07 ") + Coll + " 02 00 61 00"},
      {"sql_variant bytes", RV74, 0x62, 0, 0, Variant(TBytes{}),
       "00 00 62 04 00 00 00 04 00 00 00 A5 02 00 00"},
      {"sql_variant NULL", RV74, 0x62, 0, 0, Variant::Null(), "00 00 62 00 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Encode(c), c.Expected) << c.What;
}

// The expected bytes also show how a direction and a missing value turn into the status byte,
// which is 0 for a plain input that has a value.
TEST(ParamEncoding, StatementAndNamesAndNoValue) {
  // The statement text travels as ntext, whose maximum length is its own byte length.
  EXPECT_EQ(Encode({"", RV74, 0x63, 0, 0, Variant(u"ab"), ""}, 0),
            std::string("00 00 63 04 00 00 00 ") + Coll + " 04 00 00 00 61 00 62 00");
  TRequestRig r(RV74);
  r.Add(u"a", 0x26, 7, Variant(), 1);           // input without a value: the default
  r.Add(u"b", 0x26, 7, Variant(), 2);           // output without a value
  r.Add(u"c", 0x26, 7, Variant(int32_t(3)), 3); // input-output with one
  r.Add(u"r", 0x26, 7, Variant(), 4);           // the result: not sent
  // Adding parameters and writing them are separate steps, and only the second one is measured.
  r.C.WriteBuffer().Clear();
  r.C.WriteParameters(true, 0, 0x7FFFFFFF);
  // A name is written as its length in characters, counting the @ sign, and UTF-16 text. In the
  // status byte, 01 marks a parameter that returns a value and 02 one that uses its default, so b
  // has both. An input without a value goes as the NULL type 1F, while an output keeps its real
  // type with a length of 0, because the server needs to know what to return.
  EXPECT_EQ(r.Buffer(), "02 40 00 61 00 02 1F "
                        "02 40 00 62 00 03 26 04 00 "
                        "02 40 00 63 00 01 26 04 04 03 00 00 00");
  r.C.WriteBuffer().Clear();
  // Passing false leaves the name length at 0, for calls that match parameters by position, and
  // the range picks out c alone.
  r.C.WriteParameters(false, 2, 2);
  EXPECT_EQ(r.Buffer(), "00 01 26 04 04 03 00 00 00");
}

// A value that does not fit must raise an error and not be cut down to its low bytes. User type 44
// is two bytes wide and signed, so 40000 is over the limit of 32767. For SMALLDATETIME, 2079-06-07
// would be day 65536, one more than its 16-bit day count can hold. DATETIME2 is checked after
// rounding, which is why a valid stamp on the last day can still fail.
TEST(ParamEncoding, RefusedTypesAndValues) {
  struct {
    const char* What;
    // Its own What and Expected stay empty, since a refused value has no bytes to compare.
    TParamCase Case;
    // The whole message is compared, so rewording an error in the encoder breaks these cases.
    const char* Text;
  } cases[] = {
      {"fixed binary cannot be written",
       {"", RV74, 0xAD, 0, 0, Variant(TBytes{1}), ""},
       "Parameters of TDS type AD with a 4-byte length are not supported"},
      {"an INTN user type without a width",
       {"", RV74, 0x26, 99, 0, Variant(int32_t(1)), ""},
       "GetVarlenSize wrong UserType 99"},
      {"unsigned 16-bit above smallint",
       {"", RV74, 0x26, 44, 0, Variant(int32_t(40000)), ""},
       "The value 40000 does not fit a 2-byte integer"},
      {"a negative tinyint",
       {"", RV74, 0x26, 5, 0, Variant(int32_t(-1)), ""},
       "The value -1 does not fit a 1-byte integer"},
      {"smalldatetime before 1900 (it wrapped to 2029)",
       {"", RV74, 0x6F, 22, 0, Variant::FromDate(Dt(1850, 1, 1, 0, 0, 0, 0)), ""},
       "The value 1850-01-01 00:00:00.000 is outside the range of SMALLDATETIME"},
      {"smalldatetime 0001-01-01",
       {"", RV74, 0x6F, 22, 0, Variant::FromDate(Dt(1, 1, 1, 0, 0, 0, 0)), ""},
       "The value 0001-01-01 00:00:00.000 is outside the range of SMALLDATETIME"},
      {"smalldatetime after 2079-06-06",
       {"", RV74, 0x6F, 22, 0, Variant::FromDate(Dt(2079, 6, 7, 0, 0, 0, 0)), ""},
       "The value 2079-06-07 00:00:00.000 is outside the range of SMALLDATETIME"},
      {"datetime before 1753",
       {"", RV74, 0x6F, 12, 0, Variant::FromDate(Dt(1752, 12, 31, 0, 0, 0, 0)), ""},
       "The value 1752-12-31 00:00:00.000 is outside the range of DATETIME"},
      {"datetime2 rounding past 9999-12-31",
       {"", RV74, 0x2A, 0, 0, Variant(Stamp(9999, 12, 31, 23, 59, 59, 600000000)), ""},
       "The value 9999-12-31 is outside the range of DATETIME2"},
      {"a 7.3 type at 7.2",
       {"", RV72, 0x2A, 0, 0, Variant(Stamp(2000, 1, 1, 0, 0, 0, 0)), ""},
       "TDS type 2A is not available before TDS 7.3"},
      {"plain fixed types are not parameters",
       {"", RV74, 0x38, 0, 0, Variant(int32_t(1)), ""},
       "Unknown lengthType 0"},
      {"a variant of a custom type",
       {"", RV74, 0x62, 0, 0, Variant(Stamp(2000, 1, 1, 0, 0, 0, 0)), ""},
       "Variant type 271 out of VariantTypeToTdsParamType size"},
      {"a decimal variant",
       {"", RV74, 0x62, 0, 0, Variant(TDecimal::Parse(u"1")), ""},
       "Variant type 272 out of VariantTypeToTdsParamType size"},
      {"image from a number",
       {"", RV71, 0x22, 0, 0, Variant(int32_t(1)), ""},
       "Not an array or Blob"},
      {"nvarchar over 4000 characters below 7.2",
       {"", RV71, 0xE7, 0, 0, Variant(String(4001, u'x')), ""},
       "US_VARBYTE size 4001 exceeds max length 4000"},
      {"bad GUID text", {"", RV74, 0x24, 0, 0, Variant(u"x"), ""}, "'x' is not a valid GUID value"},
  };
  // FailureText runs the call and hands back the text of the error. The loop therefore goes on
  // after each refusal, and a case that wrongly succeeds shows up as a different text.
  for (auto& c : cases)
    EXPECT_EQ(FailureText([&] { Encode(c.Case); }), c.Text) << c.What;
}

TEST(ParamEncoding, MaxSizedValuesFitTheirForms) {
  // 4000 characters still fit the 2-byte form; any length goes as PLP from 7.2.
  TRequestRig r(RV71);
  TTDSParamInfo p;
  TTDS7Context::PrepareParam(p, 2, 0xE7, 0, 0);
  r.C.WriteBuffer().Clear();
  r.C.WriteParam(p, Variant(String(4000, u'x')));
  // Name length, status and type take 3 bytes, the maximum length 2, the collation 5 and the value
  // length 2. The text then takes two bytes for each of its 4000 characters.
  EXPECT_EQ(r.C.WriteBuffer().WritePosition(), 3 + 2 + 5 + 2 + 8000);
  TRequestRig m(RV74);
  m.C.WriteBuffer().Clear();
  // The description prepared on the first rig is used again here. The form follows from the
  // version of the context that writes it, not from the description.
  m.C.WriteParam(p, Variant(String(100000, u'y')));
  // The same first ten bytes, then the 8-byte total, a 4-byte chunk length, the text and the
  // 4-byte end mark. A single chunk length means that the value is not split.
  EXPECT_EQ(m.C.WriteBuffer().WritePosition(), 3 + 2 + 5 + 8 + 4 + 200000 + 4);
  // Skips the ten bytes before the value. Twelve bytes print as 35 characters, two digits each
  // with a blank between them, and both lengths must read 200000, which is 0x030D40.
  EXPECT_EQ(m.Buffer(10).substr(0, 35), "40 0D 03 00 00 00 00 00 40 0D 03 00");
}

// Declared lengths are not copied into the text. An NVARCHAR of 3999 is declared as 4000, one of
// 5000 becomes MAX from 7.2 and is held at 4000 before that. A DECIMAL without a size takes it
// from the value, so 123.45 gives (5,2), and falls back to (8,2) for NULL.
TEST(ParamDeclaration, TypeTexts) {
  struct {
    uint32_t Version;
    uint8_t Type;
    // UserType selects the name where a token has several widths: for 0x26, user type 5 is TINYINT
    // and 42 is BIGINT. Size counts characters or bytes for strings and binaries, and digits for
    // decimals.
    int32_t UserType, Size, Scale;
    // 2 and 3 are the output directions and add OUTPUT to the text, except in the row for the NULL
    // type 0x1F.
    uint8_t Direction;
    Variant Value;
    const char* Text;
  } cases[] = {
      {RV74, 0xE7, 0, 3999, 0, 1, Variant(u"a"), "NVARCHAR(4000)"},
      {RV74, 0xE7, 0, 5000, 0, 1, Variant(u"a"), "NVARCHAR(MAX)"},
      {RV71, 0xE7, 0, 5000, 0, 1, Variant(u"a"), "NVARCHAR(4000)"},
      {RV74, 0xA7, 0, 0, 0, 1, Variant(u"a"), "VARCHAR(MAX)"},
      {RV74, 0xA7, 0, 10, 0, 1, Variant(u"a"), "VARCHAR(8000)"},
      {RV74, 0xA5, 0, 10, 0, 1, Variant(TBytes{}), "VARBINARY(MAX)"},
      {RV71, 0xA5, 0, 10, 0, 1, Variant(TBytes{}), "VARBINARY(8000)"},
      {RV74, 0x26, 5, 0, 0, 1, Variant(1), "TINYINT"},
      {RV74, 0x26, 42, 0, 0, 3, Variant(1), "BIGINT OUTPUT"},
      {RV74, 0x6D, 23, 0, 0, 2, Variant(1.0), "REAL OUTPUT"},
      {RV74, 0x6D, 8, 0, 0, 1, Variant(1.0), "FLOAT"},
      {RV74, 0x6F, 22, 0, 0, 1, Variant(1.0), "SMALLDATETIME"},
      {RV74, 0x6F, 12, 0, 0, 1, Variant(1.0), "DATETIME"},
      {RV74, 0x6A, 26, 0, 0, 1, Variant::Null(), "DECIMAL(8,2)"},
      {RV74, 0x6A, 26, 10, 3, 1, Variant::Null(), "DECIMAL(10,3)"},
      {RV74, 0x6C, 26, 0, 0, 1, Variant(TDecimal::Parse(u"123.45")), "NUMERIC(5,2)"},
      {RV74, 0x6A, 26, 38, 10, 3, Variant(TDecimal::Parse(u"1.5")), "DECIMAL(38,10) OUTPUT"},
      {RV74, 0x26, 44, 0, 0, 1, Variant(1), "SMALLINT"},
      {RV74, 0x2A, 0, 0, 7, 1, Variant(), "DATETIME2(7)"},
      {RV74, 0x29, 0, 0, 3, 2, Variant(), "TIME(3) OUTPUT"},
      {RV74, 0x62, 0, 0, 0, 1, Variant(1), "SQL_VARIANT"},
      {RV74, 0x24, 0, 0, 0, 1, Variant(), "UNIQUEIDENTIFIER"},
      {RV74, 0x1F, 0, 0, 0, 2, Variant(), "SQL_VARIANT"},
  };
  for (auto& c : cases) {
    TRequestRig r(c.Version);
    TTDSParamInfo p;
    TTDS7Context::PrepareParam(p, 2, c.Type, uint32_t(c.UserType), 0);
    // The test sets these fields by hand after PrepareParam, which is not given a size, a scale or
    // a direction.
    p.Size = c.Size;
    p.Scale = c.Scale;
    p.Direction = c.Direction;
    std::string got;
    try {
      got = StringToUtf8(r.C.GetParamDeclaration(p, c.Value));
    } catch (const Exception& e) {
      // Turns an error into the text that is compared, so one failing row is reported as a
      // mismatch and the remaining rows still run.
      got = e.what();
    }
    EXPECT_EQ(got, c.Text);
  }
  TRequestRig r(RV74);
  TTDSParamInfo p;
  // An unknown user type leaves no width to name, so the declaration fails instead of guessing
  // one.
  TTDS7Context::PrepareParam(p, 2, 0x26, 99, 0);
  EXPECT_EQ(FailureText([&] { r.C.GetParamDeclaration(p, Variant(1)); }),
            "GetParamDeclaration: Unknown UserType 99");
}

// A decimal parameter travels in the precision and scale it is declared with (its Size and
// Scale), the same ones its declaration text names; a value they cannot hold is refused.
TEST(ParamEncoding, DecimalTravelsInItsDeclaredPrecisionAndScale) {
  // The magnitude always takes 16 bytes in these entries. A value that fits in the first four is
  // followed by these twelve.
  const std::string zeros12 = "00 00 00 00 00 00 00 00 00 00 00 00";
  struct {
    // The declared precision and scale. Zero for both means undeclared, and the value's own digits
    // are used: 12.5 goes as (3,1).
    int32_t Size, Scale;
    // A value is first rounded to the declared scale and then checked against the precision. At
    // (5,2), 1.005 becomes 1.01, magnitude 101 or 0x65. -999.994 becomes -999.99 and fits, but
    // 999.995 becomes 1000.00, which has six digits, and is refused. At (38,10), 1.5 is widened to
    // a magnitude of 15000000000.
    Variant Value;
    // Holds either the bytes of the entry or the text of the error, whichever the case should
    // produce.
    std::string Expected;
  } cases[] = {
      {38, 10, Variant(TDecimal::Parse(u"1.5")),
       "00 00 6A 11 26 0A 11 01 00 D6 11 7E 03 00 00 00 00 00 00 00 00 00 00 00"},
      {38, 10, Variant::Null(), "00 00 6A 11 26 0A 00"},
      {5, 2, Variant(TDecimal::Parse(u"1.005")), "00 00 6A 11 05 02 11 01 65 00 00 00 " + zeros12},
      {5, 2, Variant(TDecimal::Parse(u"-999.994")),
       "00 00 6A 11 05 02 11 00 9F 86 01 00 " + zeros12},
      {5, 2, Variant(TDecimal::Parse(u"1234.5")), "The value 1234.5 does not fit DECIMAL(5,2)"},
      {5, 2, Variant(TDecimal::Parse(u"999.995")), "The value 999.995 does not fit DECIMAL(5,2)"},
      {0, 0, Variant(TDecimal::Parse(u"12.5")), "00 00 6A 11 03 01 11 01 7D 00 00 00 " + zeros12},
  };
  for (auto& c : cases) {
    TRequestRig r(RV74);
    TTDSParamInfo p;
    TTDS7Context::PrepareParam(p, 2, 0x6A, 26, 0);
    p.Size = c.Size;
    p.Scale = c.Scale;
    r.C.WriteBuffer().Clear();
    std::string got = FailureText([&] { r.C.WriteParam(p, c.Value); });
    // FailureText gives this text when nothing was thrown, and only then does the buffer hold a
    // complete entry to compare.
    if (got == "no failure") got = r.Buffer();
    EXPECT_EQ(got, c.Expected) << c.Size << "," << c.Scale;
  }
}

TEST(TypeMaps, TokensAndUserTypesByVersion) {
  // The plain bit token 0x32 and its nullable form 0x68 lead to the same data type, so a column's
  // type does not depend on whether it allows NULL. The NULL type has no data type and gives 0.
  EXPECT_EQ(TdsTypeToDataType[0x32], 26);
  EXPECT_EQ(TdsTypeToDataType[0x68], 26);
  EXPECT_EQ(TdsTypeToDataType[0x1F], 0);
  EXPECT_EQ(TdsTypeToDataType[0xF3], 38);
  struct {
    int DataType;
    // The token expected from each of three maps. There are fewer maps than versions: 7.1 is
    // served by the first and 7.4 by the last.
    uint8_t T70, T72, T73;
  } tokens[] = {
      {21, 0x6F, 0x6F, 0x28}, // date
      {22, 0x6F, 0x6F, 0x29}, // time
      {24, 0x6F, 0x6F, 0x2A}, // SQL time stamp: datetime2 only from 7.3
      {25, 0x00, 0xE7, 0x2B}, // with offset: none below 7.2, text at 7.2
      {31, 0x22, 0xA5, 0xA5}, // blob
      {32, 0x23, 0xA7, 0xA7}, // memo
      {33, 0x63, 0xE7, 0xE7}, // wide memo
      {34, 0xE7, 0x62, 0x62}, // variant
      {39, 0x24, 0x24, 0x24},
  };
  for (auto& t : tokens) {
    // The versions on both sides of a change are checked, since a token that the server's version
    // does not know would make the request unreadable. Dates, for example, go as 0x6F up to 7.2
    // and get their own token 0x28 at 7.3.
    EXPECT_EQ(DataTypeToTdsTypeFor(RV71)[t.DataType], t.T70) << t.DataType;
    EXPECT_EQ(DataTypeToTdsTypeFor(RV72)[t.DataType], t.T72) << t.DataType;
    EXPECT_EQ(DataTypeToTdsTypeFor(RV73)[t.DataType], t.T73) << t.DataType;
    EXPECT_EQ(DataTypeToTdsTypeFor(RV74)[t.DataType], t.T73) << t.DataType;
  }
  // These are the user types that set the integer width during encoding: 44 is written as two
  // bytes and 42 as eight.
  EXPECT_EQ(DataTypeToUserType[12], 44);
  EXPECT_EQ(DataTypeToUserType[10], 42);
  // Every token the maps send that is a parameter type has a type record to encode it by.
  for (auto* map : {&DataTypeToTdsType70, &DataTypeToTdsType72, &DataTypeToTdsType73})
    for (uint8_t tok : *map) {
      // 0 marks a data type without a token in that version, such as 25 in the oldest map, so
      // there is no record to look for.
      if (tok != 0) {
        EXPECT_FALSE(Tds7TypeTable()[tok].TypeName.empty()) << int(tok);
      }
    }
}

TEST(StrToGUID, BracesBlanksAndRefusals) {
  const TGUID g = StrToGUID(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  // The first group is kept as a number and not as bytes in text order. On the wire it goes low
  // byte first, as FF 19 96 6F.
  EXPECT_EQ(g.D1, 0x6F9619FFu);
  // Blanks, tabs and line ends around the text are ignored, lower-case digits are accepted, and
  // the braces are optional. An opening brace without its partner is accepted too.
  for (StringView s :
       {u" 6F9619FF-8B86-D011-B42D-00C04FC964FF ", u"\t{6f9619ff-8b86-d011-b42d-00c04fc964ff}\r\n",
        u"{6F9619FF-8B86-D011-B42D-00C04FC964FF"})
    EXPECT_EQ(StrToGUID(s), g) << StringToUtf8(String(s));
  // The hyphens are required, and no more than one closing brace is taken off. Empty text is an
  // error and not a zero GUID.
  for (StringView s : {u"x", u"", u"{6F9619FF8B86D011B42D00C04FC964FF}",
                       u"6F9619FF-8B86-D011-B42D-00C04FC964FF}}"})
    EXPECT_THROW(StrToGUID(s), EConvertError) << StringToUtf8(String(s));
}
