// Certificates built by hand whose structure or names other X.509 readers handle: what RFC 5280
// and X.690 refuse is refused, and every name value reads, prints and re-encodes as it stands.
#include "X509TestUtil.h"

using namespace lorq;
using namespace lorq::x509test;

namespace {

TBytes Int(std::string_view HexContent) {
  return Der(0x02, Hex(HexContent));
}
TBytes AlgId() {
  return Seq({Oid(u"1.2.840.113549.1.1.11"), Hex("05 00")});
}
TBytes Atv(StringView Type, const TBytes& Value) {
  return Seq({Oid(Type), Value});
}
TBytes CommonName(std::string_view Text) {
  return Seq({Der(0x31, {Atv(u"2.5.4.3", Der(0x0C, Bytes(Text)))})});
}
TBytes Extension(StringView Id, const TBytes& Value) {
  return Seq({Oid(Id), Der(0x04, Value)});
}

struct TParts {
  TBytes Subject = CommonName("leaf");
  std::vector<TBytes> Extensions = {Extension(u"2.5.29.19", Seq({})),
                                    Extension(u"2.5.29.14", Hex("04 01 AA"))};
  TBytes AfterExtensions; // inside TBSCertificate
  TBytes AfterSignature;  // inside Certificate
  TBytes AfterCertificate;
  TBytes InValidity;
};

TBytes Certificate(const TParts& P) {
  TBytes extensions;
  for (const TBytes& e : P.Extensions)
    extensions = Cat({extensions, e});
  TBytes validity =
      Seq({Der(0x17, Bytes("240101000000Z")), Der(0x17, Bytes("340101000000Z")), P.InValidity});
  TBytes spki = Seq({Seq({Oid(u"1.2.840.113549.1.1.1"), Hex("05 00")}), Hex("03 02 00 00")});
  TBytes tbs = Seq({Der(0xA0, {Int("02")}), Int("01"), AlgId(), CommonName("ca"), validity,
                    P.Subject, spki, Der(0xA3, {Der(0x30, extensions)}), P.AfterExtensions});
  return Cat({Seq({tbs, AlgId(), Hex("03 02 00 00"), P.AfterSignature}), P.AfterCertificate});
}

TEST(Certificates, WhatRFC5280AndX690RefuseDoesNotLoad) {
  ASSERT_NO_THROW(TCertificate(Certificate({})));
  const auto tweak = [](auto Change) {
    TParts p;
    Change(p);
    return Certificate(p);
  };
  const std::pair<const char*, TBytes> refused[] = {
      {"a byte after the certificate", tweak([](TParts& p) { p.AfterCertificate = Hex("00"); })},
      {"a second certificate after it",
       tweak([](TParts& p) { p.AfterCertificate = Certificate({}); })},
      {"an element after the extensions",
       tweak([](TParts& p) { p.AfterExtensions = Der(0xA4, {Int("01")}); })},
      {"an element after the signature", tweak([](TParts& p) { p.AfterSignature = Int("01"); })},
      {"a third time in the validity",
       tweak([](TParts& p) { p.InValidity = Der(0x17, Bytes("440101000000Z")); })},
  };
  for (const auto& row : refused) {
    const TBytes& der = row.second;
    EXPECT_VY(seWrongDataFormat, TCertificate{der}) << row.first;
  }

  // Two extensions of one OID: which one holds would be a guess.
  TParts twice;
  twice.Extensions.push_back(Extension(u"2.5.29.19", Seq({Hex("01 01 FF")})));
  EXPECT_VY(seWrongExtensionData, TCertificate{Certificate(twice)});
}

TEST(Certificates, EveryNameValueReadsPrintsAndReencodes) {
  const String uuid = u"2.25.329800735698586629295641978511506172918";
  const TBytes rdns[] = {
      Der(0x31, {Atv(uuid, Der(0x0C, Bytes("uuid")))}),
      // T61String holding ISO 8859-1 ("Müller")
      Der(0x31, {Atv(u"2.5.4.4", Der(0x14, Hex("4D FC 6C 6C 65 72")))}),
      // an explicitly tagged value
      Der(0x31, {Atv(u"2.5.4.10", Der(0xA0, {Der(0x0C, Bytes("tagged"))}))}),
      // universal tag 33 (DATE-TIME), two identifier octets
      Der(0x31, {Atv(u"2.5.4.5", Cat({Hex("1F 21 0E"), Bytes("20240102030405")}))}),
  };
  TParts p;
  p.Subject = Der(0x30, Cat({rdns[0], rdns[1], rdns[2], rdns[3]}));
  p.Extensions.push_back(Extension(uuid, Hex("05 00")));
  TCertificate c(Certificate(p));

  ASSERT_EQ(c.Subject.Count(), 4);
  const TVyAttributeTypeAndValue& id = *c.Subject.RDNs(0)->Items(0);
  EXPECT_EQ(id.Type().Value(), uuid);
  EXPECT_EQ(U8(id.AsString()), "uuid");
  EXPECT_EQ(U8(c.Subject.RDNs(1)->Items(0)->AsString()), "M\xc3\xbcller");
  const TVyAttributeTypeAndValue& tagged = *c.Subject.RDNs(2)->Items(0);
  EXPECT_EQ(tagged.DataType(), TVyASN1DataType::dtUTF8Str);
  EXPECT_EQ(U8(tagged.AsString()), "tagged");
  EXPECT_EQ(U8(c.Subject.RDNs(3)->Items(0)->AsString()), "20240102030405");
  // Each value re-encodes as read: same tags, same octets.
  EXPECT_EQ(ToHex(c.Subject.Encode()), ToHex(p.Subject));
  for (int i = 0; i < 4; ++i) {
    auto copy = c.Subject.RDNs(i)->Clone();
    EXPECT_EQ(ToHex(static_cast<TVyRelativeDistinguishedName&>(*copy).Encode()), ToHex(rdns[i]));
  }
  ASSERT_EQ(c.Extensions.Count(), 3);
  EXPECT_EQ(c.Extensions.Items(2)->ExtnID().Value(), uuid);

  // A T61String written from text is ISO 8859-1 too; what it cannot hold is refused.
  TVyAttributeTypeAndValue written(u"2.5.4.4", u"M\u00fcller", TVyASN1DataType::dtTeletexStr);
  EXPECT_EQ(ToHex(written.Value()), "4D FC 6C 6C 65 72");
  EXPECT_VY(seCannotConvert,
            TVyAttributeTypeAndValue(u"2.5.4.4", u"\u20ac", TVyASN1DataType::dtTeletexStr));
}

TEST(Certificates, OtherNameAndEdiPartyNamePrintTheirInnerValue) {
  TVyGeneralNames names;
  TVyASN1Compiler codec;
  ASSERT_TRUE(codec.Load(TVyASN1Kind::akGeneralNames,
                         Seq({Der(0xA0, {Oid(u"1.3.6.1.4.1.311.20.2.3"),
                                         Der(0xA0, {Der(0x0C, Bytes("upn@example.org"))})}),
                              Der(0xA5, {Der(0xA1, {Der(0x13, Bytes("party"))})})})));
  names.ReadFromNode(codec.TopNode());
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(U8(names.Items(0)->ToString()), "OtherName: 1.3.6.1.4.1.311.20.2.3=upn@example.org");
  EXPECT_EQ(U8(names.Items(1)->ToString()), "EdiPartyName: =party");
}

} // namespace
