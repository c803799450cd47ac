// Value codecs: DER content octets to and from booleans, integers, OIDs, strings and times.
#include <cstdlib>
#include <ctime>

#include "Asn1TestUtil.h"
#include "rtl/TextConvert.h"
#include "security/VyCryptoFactory.h"
#include "security/asn1/Asn1Values.h"

using namespace lorq;
using namespace lorq::asn1test;

namespace {

// A value record over content octets held in a stream of their own.
struct TContent {
  std::shared_ptr<TBytesStream> Stream;
  TVyLexemValue Value;
  TContent(DT type, const TBytes& content) : Stream(std::make_shared<TBytesStream>(content)) {
    Value.DataType = type;
    Value.Size = static_cast<int64_t>(content.size());
  }
};

String ReadString(DT t, const char* hex) {
  TContent c(t, Hex(hex));
  return TVyASN1Reader::ReadString(c.Stream.get(), c.Value);
}

TBytes Written(DT t, auto&& write) {
  TVyLexemValue v;
  v.DataType = t;
  write(v);
  return v.Data;
}

TDateTime UTC(int y, int mo, int d, int h, int mi, int s) {
  return EncodeDateTime(y, mo, d, h, mi, s, 0);
}

} // namespace

TEST(ASN1Codecs, ReadStringByType) {
  struct Case {
    DT type;
    const char* hex;
    String text;
  } cases[] = {
      {DT::dtInt, "00 FF", u"00FF"},
      {DT::dtEnum, "01", u"01"},
      {DT::dtOctStr, "01 02", u"01 02"},
      {DT::dtSeq, "30 00", u"30 00"},
      {DT::dtBit, "00 AB", u"AB"},
      {DT::dtBit, "00", u""},
      {DT::dtBool, "FF", u"True"},
      {DT::dtBool, "00", u"False"},
      {DT::dtNull, "", u""},
      {DT::dtOID, "2A 86 48 86 F7 0D 01 01 01", u"1.2.840.113549.1.1.1"},
      {DT::dtUTF8Str, "C3 A9 74 C3 A9", u"\u00e9t\u00e9"},
      {DT::dtPrintableStr, "41 42 20 31", u"AB 1"},
      {DT::dtIA5Str, "61 40 62", u"a@b"},
      {DT::dtBMPStr, "00 41 04 1F", u"A\u041f"},
      {DT::dtUniversalStr, "00 00 00 41 00 01 F6 00", u"A\U0001F600"},
      {DT::dtUTCTime, "34 39 31 32 33 31 32 33 35 39 35 39 5A", u"2049-12-31 23:59:59"},
      {DT::dtGenTime, "32 30 35 30 30 31 30 31 30 30 30 30 30 30 5A", u"2050-01-01"},
  };
  for (auto& c : cases)
    EXPECT_EQ(ReadString(c.type, c.hex), c.text) << c.hex;
}

TEST(ASN1Codecs, WriteStringByType) {
  struct Case {
    DT type;
    String text;
    const char* hex;
  } cases[] = {
      {DT::dtBool, u"True", "01"},
      {DT::dtBool, u"false", "00"},
      {DT::dtInt, u"00FF", "00 FF"},
      {DT::dtBit, u"AB", "00 AB"},
      {DT::dtNull, u"ignored", ""},
      {DT::dtOID, u"2.5.4.3", "55 04 03"},
      {DT::dtUTF8Str, u"\u00e9", "C3 A9"},
      {DT::dtIA5Str, u"ab", "61 62"},
      {DT::dtBMPStr, u"A\u041f", "00 41 04 1F"},
      {DT::dtUniversalStr, u"A\U0001F600", "00 00 00 41 00 01 F6 00"},
      {DT::dtUTCTime, u"2049-12-31 23:59:59", "34 39 31 32 33 31 32 33 35 39 35 39 5A"},
      // The other types take hexadecimal pairs, each optionally followed by a blank or a colon.
      {DT::dtOctStr, u"3A 0F", "3A 0F"},
      {DT::dtOctStr, u"3A:0F", "3A 0F"},
      {DT::dtOctStr, u"3A0F", "3A 0F"},
      {DT::dtOctStr, u"3A0F1", "3A 0F"},
      {DT::dtSeq, u"zz", "00"},
  };
  for (auto& c : cases)
    EXPECT_EQ(
        ToHex(Written(c.type, [&](TVyLexemValue& v) { TVyASN1Writer::WriteString(v, c.text); })),
        ToHex(Hex(c.hex)))
        << StringToUtf8(c.text);
}

TEST(ASN1Codecs, CharacterStringsSurviveARoundTrip) {
  const String text = u"Gr\u00fc\u00dfe \u041f\u0440\u0438 \U0001F600 \u4e2d";
  for (DT t : {DT::dtUTF8Str, DT::dtBMPStr, DT::dtUniversalStr}) {
    TContent c(t, Written(t, [&](TVyLexemValue& v) { TVyASN1Writer::WriteText(v, text); }));
    EXPECT_EQ(TVyASN1Reader::ReadText(c.Stream.get(), c.Value), text) << static_cast<int>(t);
  }
  // UCS-4 needs whole code points; BMP whole code units.
  TContent odd4(DT::dtUniversalStr, Hex("00 00 41"));
  EXPECT_VY(seWrongDataFormat, TVyASN1Reader::ReadString(odd4.Stream.get(), odd4.Value));
  TContent odd2(DT::dtBMPStr, Hex("00 41 00"));
  EXPECT_VY(seWrongDataFormat, TVyASN1Reader::ReadString(odd2.Stream.get(), odd2.Value));
}

TEST(ASN1Codecs, ObjectIdentifiersFollowX690) {
  struct Case {
    const char16_t* oid;
    const char* hex;
  } cases[] = {
      {u"1.2.840.113549.1.1.1", "2A 86 48 86 F7 0D 01 01 01"},
      {u"2.5.4.3", "55 04 03"},
      {u"1.3.6.1.4.1.16384", "2B 06 01 04 01 81 80 00"},
      {u"1.3.6.1.4.1.128", "2B 06 01 04 01 81 00"},
      {u"1.3.101.112", "2B 65 70"},
      {u"0.9.2342.19200300.100.1.25", "09 92 26 89 93 F2 2C 64 01 19"},
      // The first subidentifier 40 * X + Y is base 128 too once it passes 127.
      {u"2.100.3", "81 34 03"},
      {u"2.999", "88 37"},
      {u"2.47", "7F"},
      {u"2.48", "81 00"},
      {u"1.2.4294967295", "2A 8F FF FF FF 7F"},
      // Arcs have no upper bound: a UUID arc, arcs just past 32 and 64 bits, a first
      // subidentifier of 2^64 (encodings from openssl asn1parse -genstr).
      {u"2.25.329800735698586629295641978511506172918",
       "69 83 F0 9D A7 EB CF DE E0 C7 A1 A7 B2 C0 94 8C C8 F9 D7 76"},
      {u"1.2.4294967296", "2A 90 80 80 80 00"},
      {u"1.2.99999999999999999999", "2A 8A EB E3 D7 C5 D6 98 BF FF 7F"},
      {u"2.18446744073709551536", "82 80 80 80 80 80 80 80 80 00"},
      // The last arcs of 8 octets (56 bits) and the first of 9, also as a first subidentifier.
      {u"1.2.72057594037927935", "2A FF FF FF FF FF FF FF 7F"},
      {u"1.2.72057594037927936", "2A 81 80 80 80 80 80 80 80 00"},
      {u"2.72057594037927855", "FF FF FF FF FF FF FF 7F"},
      {u"2.72057594037927856", "81 80 80 80 80 80 80 80 00"},
  };
  for (auto& c : cases) {
    TBytes enc = TVyASN1Writer::EncodeOID(c.oid);
    EXPECT_EQ(ToHex(enc), ToHex(Hex(c.hex))) << StringToUtf8(c.oid);
    EXPECT_EQ(TVyASN1Reader::DecodeOID(enc.data(), enc.size()), c.oid);
  }
  EXPECT_EQ(ToHex(TVyASN1Writer::EncodeOID(u"1.2")), "2A");
  EXPECT_EQ(TVyASN1Reader::DecodeOID(nullptr, 0), u"");
}

// Decoded texts are kept per thread for short encodings: many OIDs that share slots, each read
// several times in turn, and a malformed one between them, all give their own text.
TEST(ASN1Codecs, RepeatedObjectIdentifiersKeepTheirOwnText) {
  for (int round = 0; round < 3; ++round)
    for (uint32_t arc = 0; arc < 300; arc += round + 1) {
      // 1.2.840.113549.1.1.<arc> and a longer sibling that differs only in its last octets.
      TBytes enc = Hex("2A 86 48 86 F7 0D 01 01");
      if (arc >= 128) enc.push_back(static_cast<uint8_t>(0x80 | (arc >> 7)));
      enc.push_back(static_cast<uint8_t>(arc & 0x7F));
      const String want = u"1.2.840.113549.1.1." + UIntToStr(arc);
      ASSERT_EQ(TVyASN1Reader::DecodeOID(enc.data(), enc.size()), want);
      enc.push_back(0x05);
      ASSERT_EQ(TVyASN1Reader::DecodeOID(enc.data(), enc.size()), want + u".5");
      enc.back() = 0x85; // the last arc cut off
      EXPECT_VY(seWrongDataFormat, TVyASN1Reader::DecodeOID(enc.data(), enc.size()));
    }
}

TEST(ASN1Codecs, TableAndSchemaOIDsKeepTheirOneOctetStart) {
  // With a first subidentifier below 128 the base-128 form is the single octet 40 * X + Y, so
  // the OIDs of the algorithm tables and of the schemas encode as they always did.
  std::vector<String> oids;
  for (int a = 0; a < 9; ++a)
    try {
      oids.push_back(TVyCryptoFactory::HashAlgorithmToOID(static_cast<TVyHashAlgorithm>(a)));
    } catch (const EVyError&) {
    }
  for (int a = 0; a < 20; ++a)
    try {
      oids.push_back(
          TVyCryptoFactory::SignatureAlgorithmToOID(static_cast<TVySignatureAlgorithm>(a)));
    } catch (const EVyError&) {
    }
  for (int a = 0; a < 10; ++a)
    try {
      oids.push_back(
          TVyCryptoFactory::SymmetricAlgorithmToOID(static_cast<TVySymmetricAlgorithm>(a)));
    } catch (const EVyError&) {
    }
  for (const char16_t* fixed :
       {u"1.2.840.113549.1.1.1", u"1.2.840.10040.4.1", u"1.3.101.112", u"1.2.840.10045.2.1",
        u"1.2.840.113549.1.5.13", u"1.2.840.113549.1.5.12"})
    oids.push_back(fixed);
  ASSERT_GE(oids.size(), 30u);
  for (const String& oid : oids) {
    TBytes enc = TVyASN1Writer::EncodeOID(oid);
    ASSERT_FALSE(enc.empty());
    size_t dot = oid.find(u'.'), dot2 = oid.find(u'.', dot + 1);
    int x = std::stoi(StringToUtf8(oid.substr(0, dot)));
    int y = std::stoi(StringToUtf8(oid.substr(dot + 1, dot2 - dot - 1)));
    EXPECT_EQ(enc[0], 40 * x + y) << StringToUtf8(oid);
    EXPECT_EQ(TVyASN1Reader::DecodeOID(enc.data(), enc.size()), oid);
  }
}

TEST(ASN1Codecs, MalformedObjectIdentifiersAreRefused) {
  for (const char* hex : {"2A 86", "2A 86 48 86", "81", "2A 90 80 80 80"})
    EXPECT_VY(seWrongDataFormat, TBytes b = Hex(hex); TVyASN1Reader::DecodeOID(b.data(), b.size()))
        << hex;
  // An arc of 1024 octets reads; a longer one is refused rather than converted at length.
  for (size_t octets : {1024u, 1025u}) {
    TBytes arc(octets, 0xFF);
    arc.back() = 0x7F;
    TBytes oid = Cat({Hex("2A"), arc});
    if (octets == 1024)
      EXPECT_EQ(TVyASN1Reader::DecodeOID(oid.data(), oid.size()).size(), 4 + 2158u);
    else
      EXPECT_VY(seWrongDataFormat, TVyASN1Reader::DecodeOID(oid.data(), oid.size()));
  }
  String longest = u"1.2";
  for (int i = 2; i < 32; ++i)
    longest += u".5";
  EXPECT_EQ(TVyASN1Writer::EncodeOID(longest).size(), 31u);
  for (const char16_t* text :
       {u"1.2.a", u"1,2", u"3.1", u"0.40", u"1.99999999999999999999", u"3.99999999999999999999"})
    EXPECT_VY(seCannotConvert, TVyASN1Writer::EncodeOID(text)) << StringToUtf8(text);
  EXPECT_VY(seCannotConvert, TVyASN1Writer::EncodeOID(longest + u".7"));
  String wide = u"1.2";
  for (int i = 0; i < 26; ++i)
    wide += u".4294967295";
  EXPECT_VY(seCannotConvert, TVyASN1Writer::EncodeOID(wide)); // more than 128 octets
}

TEST(ASN1Codecs, IntegersAreTwosComplement) {
  struct Case {
    int64_t v;
    const char* hex;
  } cases[] = {
      {0, "00"},
      {1, "01"},
      {127, "7F"},
      {128, "00 80"},
      {255, "00 FF"},
      {256, "01 00"},
      {-1, "FF"},
      {-5, "FB"},
      {-128, "80"},
      {-129, "FF 7F"},
      {-32768, "80 00"},
      {INT64_MAX, "7F FF FF FF FF FF FF FF"},
      {INT64_MIN, "80 00 00 00 00 00 00 00"},
  };
  for (auto& c : cases) {
    TBytes enc = Written(DT::dtInt, [&](TVyLexemValue& v) { TVyASN1Writer::WriteInteger(v, c.v); });
    EXPECT_EQ(ToHex(enc), ToHex(Hex(c.hex))) << c.v;
    TContent back(DT::dtEnum, enc);
    EXPECT_EQ(TVyASN1Reader::ReadInteger(back.Stream.get(), back.Value), c.v);
  }
  TContent empty(DT::dtInt, {});
  EXPECT_EQ(TVyASN1Reader::ReadInteger(empty.Stream.get(), empty.Value), 0);
  TContent nine(DT::dtInt, Hex("00 FF FF FF FF FF FF FF FF"));
  EXPECT_VY(seCannotConvert, TVyASN1Reader::ReadInteger(nine.Stream.get(), nine.Value));
}

TEST(ASN1Codecs, BigIntegersAreUnsignedMagnitudes) {
  auto write = [](const char* hex) {
    return ToHex(
        Written(DT::dtInt, [&](TVyLexemValue& v) { TVyASN1Writer::WriteBigInteger(v, Hex(hex)); }));
  };
  EXPECT_EQ(write("80 01"), "00 80 01");
  EXPECT_EQ(write("7F"), "7F");
  EXPECT_EQ(write("00 00 7F"), "00 00 7F");
  EXPECT_EQ(write(""), "00");
  auto read = [](const char* hex) {
    TContent c(DT::dtInt, Hex(hex));
    return ToHex(TVyASN1Reader::ReadBigInteger(c.Stream.get(), c.Value));
  };
  EXPECT_EQ(read("00 00 7F"), "7F");
  EXPECT_EQ(read("00 80"), "80");
  EXPECT_EQ(read("00"), "00");
  EXPECT_EQ(read(""), "");
}

TEST(ASN1Codecs, TimesReadAsUTC) {
  // Another zone must not move the values: times are UTC both ways.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  struct Case {
    DT type;
    const char* text;
    TDateTime when;
  } cases[] = {
      {DT::dtUTCTime, "491231235959Z", UTC(2049, 12, 31, 23, 59, 59)},
      {DT::dtUTCTime, "500101000000Z", UTC(1950, 1, 1, 0, 0, 0)},
      {DT::dtUTCTime, "000229120000Z", UTC(2000, 2, 29, 12, 0, 0)},
      {DT::dtGenTime, "20500101000000Z", UTC(2050, 1, 1, 0, 0, 0)},
      {DT::dtGenTime, "19491231235959Z", UTC(1949, 12, 31, 23, 59, 59)},
  };
  for (auto& c : cases) {
    TContent in(c.type, Bytes(c.text));
    EXPECT_DOUBLE_EQ(TVyASN1Reader::ReadDateTime(in.Stream.get(), in.Value), c.when) << c.text;
    TBytes out =
        Written(c.type, [&](TVyLexemValue& v) { TVyASN1Writer::WriteDateTime(v, c.when); });
    EXPECT_EQ(out, Bytes(c.text));
  }
  // Milliseconds are dropped.
  TBytes ms = Written(DT::dtGenTime, [&](TVyLexemValue& v) {
    TVyASN1Writer::WriteDateTime(v, EncodeDateTime(2001, 2, 3, 4, 5, 6, 789));
  });
  EXPECT_EQ(ms, Bytes("20010203040506Z"));
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(ASN1Codecs, MalformedTimesAreRefused) {
  struct Case {
    DT type;
    const char* text;
    TVyErrorCode code;
  } cases[] = {
      {DT::dtUTCTime, "4912312359Z", TVyErrorCode::seCannotConvert},       // no seconds
      {DT::dtUTCTime, "491231235959+0100", TVyErrorCode::seCannotConvert}, // offset
      {DT::dtGenTime, "491231235959Z", TVyErrorCode::seCannotConvert},     // two-digit year
      {DT::dtUTCTime, "4912312359590", TVyErrorCode::seWrongDataFormat},   // no Z
      {DT::dtUTCTime, "49123123595AZ", TVyErrorCode::seWrongDataFormat},   // not a digit
      {DT::dtUTCTime, " 91231235959Z", TVyErrorCode::seWrongDataFormat},
      {DT::dtGenTime, "2049-231235959Z", TVyErrorCode::seWrongDataFormat},
  };
  for (auto& c : cases) {
    TContent in(c.type, Bytes(c.text));
    EXPECT_TRUE(RaisesVy([&] { TVyASN1Reader::ReadDateTime(in.Stream.get(), in.Value); }, c.code))
        << c.text;
  }
  TContent month13(DT::dtUTCTime, Bytes("491331235959Z"));
  EXPECT_THROW(TVyASN1Reader::ReadDateTime(month13.Stream.get(), month13.Value), EConvertError);
  TContent empty(DT::dtInt, {});
  EXPECT_EQ(TVyASN1Reader::ReadDateTime(empty.Stream.get(), empty.Value), 0);
}

TEST(ASN1Codecs, UTCTimeOnlyForTwoDigitYears) {
  auto utc = [](TDateTime when) {
    TVyLexemValue v;
    v.DataType = DT::dtUTCTime;
    TVyASN1Writer::WriteDateTime(v, when);
    return v.Data;
  };
  EXPECT_EQ(utc(UTC(1950, 1, 1, 0, 0, 0)), Bytes("500101000000Z"));
  EXPECT_EQ(utc(UTC(2049, 12, 31, 23, 59, 59)), Bytes("491231235959Z"));
  EXPECT_VY(seCannotConvert, utc(UTC(1949, 12, 31, 23, 59, 59)));
  EXPECT_VY(seCannotConvert, utc(UTC(2050, 1, 1, 0, 0, 0)));
}

TEST(ASN1Codecs, ConversionsRefuseOtherTypes) {
  TContent oid(DT::dtOID, Hex("55 04 03"));
  EXPECT_VY(seCannotConvert, TVyASN1Reader::ReadBoolean(oid.Stream.get(), oid.Value));
  EXPECT_VY(seCannotConvert, TVyASN1Reader::ReadInteger(oid.Stream.get(), oid.Value));
  EXPECT_VY(seCannotConvert, TVyASN1Reader::ReadDateTime(oid.Stream.get(), oid.Value));
  TContent num(DT::dtEnum, Hex("01"));
  EXPECT_VY(seCannotConvert, TVyASN1Reader::ReadOID(num.Stream.get(), num.Value));
  EXPECT_VY(seCannotConvert, TVyASN1Reader::ReadBigInteger(num.Stream.get(), num.Value));
  TVyLexemValue v;
  v.DataType = DT::dtOctStr;
  EXPECT_VY(seCannotConvert, TVyASN1Writer::WriteBoolean(v, true));
  EXPECT_VY(seCannotConvert, TVyASN1Writer::WriteInteger(v, 1));
  EXPECT_VY(seCannotConvert, TVyASN1Writer::WriteOID(v, u"1.2"));
  EXPECT_VY(seCannotConvert, TVyASN1Writer::WriteDateTime(v, 1.0));
  v.DataType = DT::dtBool;
  EXPECT_THROW(TVyASN1Writer::WriteString(v, u"maybe"), EConvertError);
  v.DataType = DT::dtInt;
  EXPECT_THROW(TVyASN1Writer::WriteString(v, u"0x12"), EConvertError);
}

TEST(ASN1Codecs, ContentIsReadWithinTheStream) {
  TContent c(DT::dtOctStr, Hex("01 02 03"));
  c.Value.Offset = 1;
  c.Value.Size = 2;
  EXPECT_EQ(ToHex(TVyASN1Reader::ReadBytes(c.Stream.get(), c.Value)), "02 03");
  c.Value.Size = 3; // one octet beyond the end
  EXPECT_VY(seWrongDataFormat, TVyASN1Reader::ReadBytes(c.Stream.get(), c.Value));
  c.Value.Offset = 1LL << 62;
  EXPECT_VY(seWrongDataFormat, TVyASN1Reader::ReadBytes(c.Stream.get(), c.Value));
  EXPECT_VY(seInternalError, TVyASN1Reader::ReadBytes(nullptr, c.Value));
  c.Value.Size = 0;
  EXPECT_TRUE(TVyASN1Reader::ReadBytes(nullptr, c.Value).empty());
}
