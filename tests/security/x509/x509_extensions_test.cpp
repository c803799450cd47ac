// The extension base, the factory by OID and the list; every extension class's text for a table
// of values built by hand; malformed values; signed certificate timestamp lists.
#include "X509TestUtil.h"

using namespace lorq;
using namespace lorq::x509test;

namespace {

TBytes operator+(const TBytes& A, const TBytes& B) {
  return Cat({A, B});
}
TBytes Int(std::string_view HexContent) {
  return Der(0x02, Hex(HexContent));
}
TBytes Name(StringView CommonName) {
  return Seq({Der(0x31, {Seq({Oid(u"2.5.4.3"), Der(0x0C, StringToUtf8Bytes(CommonName))})})});
}

// The Extensions SEQUENCE of a certificate, read by the list.
void ReadList(TVyExtensions& List, const TBytes& Der) {
  TVyASN1Compiler codec;
  if (!codec.Load(TVyASN1Kind::akExtensions, Der)) throw std::runtime_error("no Extensions");
  TVyASN1Binding::ReadExtensions(List, codec.TopNode());
}
TBytes Extension(StringView Oid, const TBytes& Value, std::optional<bool> Critical = {}) {
  TBytes flag = Critical ? Der(0x01, TBytes{static_cast<uint8_t>(*Critical ? 0xFF : 0)}) : TBytes{};
  return Seq({x509test::Oid(Oid), flag, Der(0x04, Value)});
}

TEST(ExtensionFactory, ClassByOid) {
  const std::pair<const char16_t*, const char*> rows[] = {
      {u"2.5.29.19", "TVyCertBasicConstraintsExtension"},
      {u"2.5.29.10", "TVyCertBasicConstraintsExtension"},
      {u"2.5.29.15", "TVyCertKeyUsageExtension"},
      {u"2.5.29.37", "TVyCertExtendedKeyUsageExtension"},
      {u"2.5.29.14", "TVyCertSubjectKeyIdentifierExtension"},
      {u"2.5.29.35", "TVyCertAuthorityKeyIdentifierExtension"},
      {u"2.5.29.1", "TVyCertAuthorityKeyIdentifierExtension"},
      {u"2.5.29.17", "TVyCertSubjectAlternativeNameExtension"},
      {u"2.5.29.18", "TVyCertIssuerAlternativeNameExtension"},
      {u"2.5.29.9", "TVyCertSubjectDirectoryAttributesExtension"},
      {u"2.5.29.32", "TVyCertPoliciesExtension"},
      {u"2.5.29.33", "TVyCertPolicyMappingsExtension"},
      {u"2.5.29.31", "TVyCertCRLDistributionPointsExtension"},
      {u"2.5.29.46", "TVyCertFreshestCRLExtension"},
      {u"1.3.6.1.5.5.7.1.1", "TVyCertAuthorityInfoAccessExtension"},
      {u"1.3.6.1.5.5.7.1.11", "TVyCertSubjectInfoAccessExtension"},
      {u"2.5.29.20", "TVyCRLNumberExtension"},
      {u"2.5.29.27", "TVyCRLDeltaIndicatorExtension"},
      {u"2.5.29.28", "TVyCRLIssuingDistributionPointExtension"},
      {u"2.5.29.21", "TVyCRLReasonCodeExtension"},
      {u"2.5.29.24", "TVyCRLInvalidityDateExtension"},
      {u"2.5.29.29", "TVyCRLCertificateIssuerExtension"},
      {u"1.3.6.1.4.1.11129.2.4.2", "TVyCertSCTListExtension"},
      {u"2.5.29.30", "TVyCertificateExtension"},
  };
  // One value that every class decodes is not possible; each gets a value of its own shape.
  const TBytes values[] = {Seq({}),
                           Seq({}),
                           Hex("03 01 00"),
                           Seq({Oid(u"1.2.3")}),
                           Hex("04 01 01"),
                           Seq({}),
                           Seq({}),
                           Seq({}),
                           Seq({}),
                           Der(0x31, {}),
                           Seq({}),
                           Seq({}),
                           Seq({}),
                           Seq({}),
                           Seq({}),
                           Seq({}),
                           Int("01"),
                           Int("01"),
                           Seq({}),
                           Hex("0A 01 01"),
                           Hex("18 0F") + Bytes("20240102030405Z"),
                           Seq({}),
                           Der(0x04, Hex("00 03 00 01 01")),
                           Seq({})};
  static_assert(std::size(rows) == std::size(values));
  TVyExtensions list;
  for (size_t i = 0; i < std::size(rows); ++i) {
    auto e = Ext(rows[i].first, values[i]);
    EXPECT_STREQ(e->ClassName(), rows[i].second) << U8(rows[i].first);
    EXPECT_EQ(e->ExtnID().Value(), rows[i].first); // the old OIDs are kept as read
    list.Add(std::move(e));
  }
  // Exact classes only: the alternative-name base is never found.
  EXPECT_NE(list.FindByClass<TVyCertSubjectAlternativeNameExtension>(), nullptr);
  EXPECT_EQ(list.FindByClass<TVyCertAlternativeNameExtension>(), nullptr);
  EXPECT_EQ(list.FindByClass<TVyCertBasicConstraintsExtension>(), list.Items(0));
  EXPECT_EQ(list.FindByClass<TVyCertificateExtension>(), list.Items(23));
}

TEST(Extensions, ListReadsFlagsAndStopsAtABadValue) {
  TVyExtensions list;
  ReadList(list,
           Seq({Extension(u"2.5.29.15", Hex("03 02 05 A0"), true),
                Extension(u"1.2.3.4", Hex("05 00")), Extension(u"2.5.29.19", Seq({}), false)}));
  ASSERT_EQ(list.Count(), 3);
  EXPECT_TRUE(list.Items(0)->Critical());
  EXPECT_FALSE(list.Items(1)->Critical());
  EXPECT_EQ(U8(list.Items(1)->ToString()), "0500");
  // A clone is of the same class and keeps the flag; it decodes the value again.
  auto clone = list.Items(0)->Clone();
  auto* ku = dynamic_cast<TVyCertKeyUsageExtension*>(clone.get());
  ASSERT_NE(ku, nullptr);
  EXPECT_TRUE(ku->Critical());
  EXPECT_EQ(U8(ku->ToString()), "Digital Signature, Key Encipherment");
}

TEST(Extensions, AValueThatDoesNotDecodeKeepsItsErrorAndLosesNoOther) {
  const String uuidOid = u"2.25.329800735698586629295641978511506172918";
  const struct {
    const char* why;
    TBytes value;
    TVyErrorCode error;
  } bad[] = {
      {"key usage that is no BIT STRING", Hex("04 01 00"), TVyErrorCode::seWrongExtensionData},
      {"path length above INT32_MAX", Seq({Hex("01 01 FF"), Int("00 80 00 00 00")}),
       TVyErrorCode::seWrongExtensionData},
      {"path length of nine octets", Seq({Int("01 00 00 00 00 00 00 00 00")}),
       TVyErrorCode::seCannotConvert},
  };
  for (const auto& b : bad) {
    const char16_t* oid = b.error == TVyErrorCode::seCannotConvert || b.value[0] == 0x30
                              ? u"2.5.29.19"
                              : u"2.5.29.15";
    TVyExtensions list;
    ReadList(list, Seq({Extension(u"2.5.29.14", Hex("04 01 AA")), Extension(oid, b.value, true),
                        Extension(uuidOid, Hex("05 00")),
                        Extension(u"2.5.29.37", Seq({Oid(u"1.3.6.1.5.5.7.3.1")}))}));
    ASSERT_EQ(list.Count(), 4) << b.why;
    EXPECT_STREQ(list.Items(0)->ClassName(), "TVyCertSubjectKeyIdentifierExtension");
    EXPECT_EQ(list.Items(0)->DecodeError(), TVyErrorCode::seSuccess);
    // The one that cannot be held stays, undecoded, with its error, flag and value.
    const TVyCertificateExtension& kept = *list.Items(1);
    EXPECT_STREQ(kept.ClassName(), "TVyCertificateExtension") << b.why;
    EXPECT_EQ(kept.DecodeError(), b.error) << b.why;
    EXPECT_EQ(kept.ExtnID().Value(), oid);
    EXPECT_TRUE(kept.Critical());
    EXPECT_EQ(kept.ExtnValue(), b.value);
    EXPECT_EQ(static_cast<TVyCertificateExtension&>(*kept.Clone()).DecodeError(), b.error);
    // An arc beyond 64 bits reads and prints in full.
    EXPECT_EQ(list.Items(2)->ExtnID().Value(), uuidOid);
    EXPECT_STREQ(list.Items(3)->ClassName(), "TVyCertExtendedKeyUsageExtension");
    EXPECT_EQ(list.FindByClass<TVyCertBasicConstraintsExtension>(), nullptr);
  }
}

TEST(Extensions, TwoOfOneOidAreRefused) {
  TVyExtensions list;
  EXPECT_VY(seWrongExtensionData,
            ReadList(list, Seq({Extension(u"2.5.29.19", Seq({Hex("01 01 FF")})),
                                Extension(u"2.5.29.15", Hex("03 02 05 A0")),
                                Extension(u"2.5.29.19", Seq({}))})));
  EXPECT_EQ(list.Count(), 0);
  // Unknown OIDs count too.
  EXPECT_VY(seWrongExtensionData, ReadList(list, Seq({Extension(u"1.2.3", Hex("05 00")),
                                                      Extension(u"1.2.3", Hex("05 00"))})));
}

TEST(Extensions, AssignDecodesWithTheTargetsClass) {
  auto ku = Ext(u"2.5.29.15", Hex("03 02 01 06"), true); // key and CRL signing
  TVyCertificateExtension plain(u"1.2.3", false, Hex("05 00"));
  plain.Assign(ku.get());
  EXPECT_STREQ(plain.ClassName(), "TVyCertificateExtension");
  EXPECT_EQ(U8(plain.ExtnID().Value()), "2.5.29.15");
  EXPECT_TRUE(plain.Critical());
  EXPECT_EQ(U8(plain.ToString()), "03020106");
  // A value that the target's class cannot decode raises.
  auto bc = Ext(u"2.5.29.19", Seq({}));
  EXPECT_VY(seWrongExtensionData, bc->Assign(ku.get()));
  EXPECT_VY(seAssignError, bc->Assign(nullptr));
  TVyOid oid;
  EXPECT_VY(seAssignError, bc->Assign(&oid));
  // Assigning an extension to itself keeps its values.
  ku->Assign(ku.get());
  EXPECT_EQ(U8(ku->ToString()), "Certificate Signing, CRL Signing");

  // Assigning an issuing distribution point replaces the reasons of the target.
  auto withReasons = Ext(u"2.5.29.28", Seq({Der(0x83, Hex("01 60"))}));
  auto without = Ext(u"2.5.29.28", Seq({Der(0x81, Hex("FF"))}));
  withReasons->Assign(without.get());
  auto& idp = static_cast<TVyCRLIssuingDistributionPointExtension&>(*withReasons);
  EXPECT_TRUE(idp.OnlySomeReasons().Empty());
  EXPECT_TRUE(idp.OnlyContainsUserCerts());
}

// The text of the extension made from OID and value.
std::string Text(StringView Oid, const TBytes& Value) {
  return U8(Ext(Oid, Value)->ToString());
}

const char16_t* const CPS = u"1.3.6.1.5.5.7.2.1";
const char16_t* const Notice = u"1.3.6.1.5.5.7.2.2";

TEST(Extensions, TextForms) {
  const TBytes dir = Name(u"CA");
  const struct {
    const char16_t* Oid;
    TBytes Value;
    const char* Text;
  } rows[] = {
      // key usage
      {u"2.5.29.15", Hex("03 02 05 A0"), "Digital Signature, Key Encipherment"},
      {u"2.5.29.15", Hex("03 03 07 80 80"), "Digital Signature, Decipher Only"},
      {u"2.5.29.15", Hex("03 02 00 7F"),
       "Non-Repudiation, Key Encipherment, Data Encipherment, Key Agreement, Certificate "
       "Signing, CRL Signing, Encipher Only"},
      {u"2.5.29.15", Hex("03 01 00"), ""},
      // basic constraints, also in the old form
      {u"2.5.29.19", Seq({}), "Subject Type=End Entity; Path Length Constraint=None"},
      {u"2.5.29.19", Seq({Hex("01 01 FF"), Int("00")}),
       "Subject Type=CA; Path Length Constraint=0"},
      {u"2.5.29.10", Seq({Hex("03 02 07 80")}), "Subject Type=CA; Path Length Constraint=None"},
      {u"2.5.29.10", Seq({Hex("03 02 06 40"), Int("05")}),
       "Subject Type=End Entity; Path Length Constraint=5"},
      // extended key usage and key identifiers
      {u"2.5.29.37", Seq({Oid(u"1.3.6.1.5.5.7.3.1")}), "Server Authentication (1.3.6.1.5.5.7.3.1)"},
      {u"2.5.29.37", Seq({}), ""},
      {u"2.5.29.14", Hex("04 03 0A 0B 0C"), "0A0B0C"},
      {u"2.5.29.35", Seq({Der(0x80, Hex("01 02"))}), "KeyID=0102"},
      {u"2.5.29.35", Seq({Der(0xA1, {Der(0xA4, {dir})}), Der(0x82, Hex("00 FF"))}),
       "KeyID=; \r\nCertificate Issuer: \r\nDirectory Address: CN=CA; \r\n"
       "Certificate SerialNumber=00FF"},
      {u"2.5.29.1", Seq({Der(0x80, Hex("AA")), Der(0xA1, {dir})}),
       "KeyID=AA; \r\nCertificate Issuer: \r\nCN=CA"},
      // alternative names and subject directory attributes
      {u"2.5.29.17", Seq({Ia5(0x82, "a.example")}), "DNSName=a.example"},
      {u"2.5.29.18", Seq({Ia5(0x81, "ca@example.org"), Ia5(0x86, "http://ca/")}),
       "Rfc822Name=ca@example.org; URL=http://ca/"},
      {u"2.5.29.9",
       Seq({Seq({Oid(u"1.3.6.1.5.5.7.9.3"), Der(0x31, {Ia5(0x13, "F")})}),
            Seq({Oid(u"1.3.6.1.5.5.7.9.4"), Der(0x31, {Ia5(0x13, "DE"), Ia5(0x13, "FR")})})}),
       "Gender: F; \r\nCountry Of Citizenship: DE, FR"},
      {u"2.5.29.9", Der(0x31, {Seq({Oid(u"1.3.6.1.5.5.7.9.3"), Der(0x31, {Ia5(0x13, "M")})})}),
       "Gender: M"},
      // policies
      {u"2.5.29.32", Seq({Seq({Oid(u"2.5.29.32.0")})}),
       "[1]Certificate Policy: \r\nPolicy Identifier=Any Policy"},
      {u"2.5.29.32",
       Seq({Seq({Oid(u"1.2.3"),
                 Seq({Seq({Oid(Notice), Seq({Ia5(0x1E, std::string("\0h\0i", 4))})})})})}),
       "[1]Certificate Policy: \r\nPolicy Identifier=1.2.3; \r\n[1,1]Policy Qualifier Info: "
       "\r\nPolicy Qualifier Id=User Notice; Qualifier: Explicit Text=hi"},
      {u"2.5.29.32",
       Seq({Seq({Oid(u"1.2.3"), Seq({Seq({Oid(CPS), Ia5(0x16, "http://cps/")})})}),
            Seq({Oid(u"1.2.4"),
                 Seq({Seq({Oid(Notice), Seq({Seq({Ia5(0x1A, "Org"), Seq({Int("01")})})})})})})}),
       "[1]Certificate Policy: \r\nPolicy Identifier=1.2.3; \r\n[1,1]Policy Qualifier Info: "
       "\r\nPolicy Qualifier Id=CPS; Qualifier: http://cps/; \r\n[2]Certificate Policy: \r\n"
       "Policy Identifier=1.2.4; \r\n[2,1]Policy Qualifier Info: \r\nPolicy Qualifier Id=User "
       "Notice; Qualifier: Organization=Org; Explicit Text="},
      {u"2.5.29.33", Seq({Seq({Oid(u"2.5.29.32.0"), Oid(u"1.2.3")})}),
       "Issuer Domain Policy=Any Policy, Subject Domain Policy=1.2.3"},
      // distribution points and reasons
      {u"2.5.29.31",
       Seq({Seq({Der(0xA0, {Der(0xA1, {Seq({Oid(u"2.5.4.3"), Ia5(0x0C, "p2")})})})})}),
       "[1]CRL Distribution Point \r\nDistribution Point Name: \r\nRelative Name: CN=p2"},
      {u"2.5.29.31", Seq({Seq({Der(0x81, Hex("05 60"))})}),
       "[1]CRL Distribution Point \r\n; \r\nCRL Reasons=Key Compromise, CA Compromise"},
      {u"2.5.29.31", Seq({Seq({Der(0x81, Hex("07 80"))}), Seq({Der(0xA2, {Der(0xA4, {dir})})})}),
       "[1]CRL Distribution Point \r\n; \r\n[2]CRL Distribution Point \r\n; \r\nCRL Issuer: "
       "\r\nDirectory Address: CN=CA"},
      {u"2.5.29.46", Seq({Seq({Der(0xA0, {Der(0xA0, {Ia5(0x86, "http://d/")})})})}),
       "[1]CRL Distribution Point \r\nDistribution Point Name: \r\nURL=http://d/"},
      // information access
      {u"1.3.6.1.5.5.7.1.1", Seq({Seq({Oid(u"1.3.6.1.5.5.7.48.1"), Ia5(0x86, "http://o/")})}),
       "[1]Authority Info Access \r\nAccess Method=On-line Certificate Status Protocol "
       "(1.3.6.1.5.5.7.48.1); \r\nAlternative Name: URL=http://o/"},
      {u"1.3.6.1.5.5.7.1.11", Seq({Seq({Oid(u"1.2.3.4"), Der(0xA4, {dir})})}),
       "[1]Subject Info Access \r\nAccess Method=1.2.3.4 (1.2.3.4); \r\nAlternative Name: "
       "Directory Address: CN=CA"},
      // CRL and CRL entry extensions
      {u"2.5.29.20", Int("01 00"), "CRL Number: 0100"},
      {u"2.5.29.27", Int("00 80"), "Base CRL Number: 0080"},
      {u"2.5.29.21", Hex("0A 01 00"), "CRL Reason: Unspecified"},
      {u"2.5.29.21", Hex("0A 01 07"), "CRL Reason: Unspecified"},
      {u"2.5.29.21", Hex("0A 01 01"), "CRL Reason: Key Compromise"},
      {u"2.5.29.21", Hex("0A 01 06"), "CRL Reason: Certificate Hold"},
      {u"2.5.29.21", Hex("0A 01 08"), "CRL Reason: Remove From CRL"},
      {u"2.5.29.21", Hex("0A 01 09"), "CRL Reason: Privilege Withdrawn"},
      {u"2.5.29.21", Hex("0A 01 0A"), "CRL Reason: AA Compromise"},
      {u"2.5.29.24", Der(0x18, Bytes("20240102030405Z")), "Invalidity Date: 2024-01-02 03:04:05"},
      {u"2.5.29.24", Der(0x17, Bytes("991231235959Z")), "Invalidity Date: 1999-12-31 23:59:59"},
      {u"2.5.29.29", Seq({Der(0xA4, {dir})}), "Certificate Issuer: \r\nDirectory Address: CN=CA"},
      {u"2.5.29.28", Seq({Der(0x81, Hex("FF"))}),
       "Issuing CRL Distribution Point \r\nOnly Contains User Certs=True; \r\nOnly Contains CA "
       "Certs=False; \r\nIndirect CRL=False; \r\nOnly Contains Attribute Certs=False"},
      {u"2.5.29.28",
       Seq({Der(0xA0, {Der(0xA0, {Ia5(0x86, "http://c/")})}), Der(0x82, Hex("FF")),
            Der(0x83, Hex("07 80")), Der(0x84, Hex("FF")), Der(0x85, Hex("FF"))}),
       "Issuing CRL Distribution Point \r\nDistribution Point Name: \r\nURL=http://c/\r\n"
       "Only Contains User Certs=False; \r\nOnly Contains CA Certs=True; \r\n"
       "Indirect CRL=True; \r\nOnly Contains Attribute Certs=True"},
      // an extension of no known class
      {u"1.2.3.4", Hex("30 03 02 01 2A"), "300302012A"},
  };
  for (const auto& row : rows) {
    try {
      EXPECT_EQ(Text(row.Oid, row.Value), row.Text) << U8(row.Oid) << " " << ToHex(row.Value);
    } catch (const std::exception& e) {
      ADD_FAILURE() << U8(row.Oid) << " " << ToHex(row.Value) << ": " << e.what();
    }
  }
}

TEST(Extensions, DecodedFields) {
  auto idp = Ext(u"2.5.29.28", Seq({Der(0x83, Hex("01 60")), Der(0x84, Hex("FF"))}));
  auto& i = static_cast<TVyCRLIssuingDistributionPointExtension&>(*idp);
  using R = TVyCRLReason;
  EXPECT_EQ(i.OnlySomeReasons(), TVyCRLReasons({R::crKeyCompromise, R::crCACompromise}));
  EXPECT_TRUE(i.IndirectCRL());
  EXPECT_FALSE(i.OnlyContainsCACerts());
  EXPECT_EQ(i.DistributionPoint()->Count(), 0);

  auto bc = Ext(u"2.5.29.19", Seq({Hex("01 01 FF"), Int("7F FF FF FF")}));
  EXPECT_EQ(static_cast<TVyCertBasicConstraintsExtension&>(*bc).PathLenConstraint(), INT32_MAX);
  auto reason = Ext(u"2.5.29.21", Hex("0A 01 0A"));
  EXPECT_EQ(static_cast<TVyCRLReasonCodeExtension&>(*reason).Reason(), R::crAACompromise);
  EXPECT_EQ(U8(TVyDistributionPoint::ReasonsToString({})), "");
  TVyCRLReasons reasons{R::crSuperseded};
  TVyDistributionPoint::ReadReasons(nullptr, reasons);
  EXPECT_EQ(reasons, TVyCRLReasons({R::crSuperseded}));
}

TEST(Extensions, MalformedValuesRaiseWrongExtensionData) {
  const TBytes sctHead = TBytes(1, 0) + TBytes(32, 0x11) + TBytes(8, 0);
  const std::pair<const char16_t*, TBytes> rows[] = {
      {u"2.5.29.19", {}},
      {u"2.5.29.19", Hex("05 00")},
      {u"2.5.29.19", Hex("30 03 01 01")},                // cut short
      {u"2.5.29.19", Hex("30 80 01 01 FF")},             // indefinite without its end
      {u"2.5.29.19", Seq({Hex("01 01 FF"), Int("FF")})}, // path length -1
      {u"2.5.29.19", Seq({Int("01 00 00 00 00")})},      // path length beyond 32 bits
      {u"2.5.29.10", Seq({Der(0x03, TBytes{})})},        // a BIT STRING without its first octet
      {u"2.5.29.15", Hex("04 01 00")},
      {u"2.5.29.15", Hex("03 00")},
      {u"2.5.29.37", Seq({Int("01")})},
      {u"2.5.29.14", Hex("03 01 00")},
      {u"2.5.29.35", Der(0x31, {Der(0x80, Hex("00"))})},
      {u"2.5.29.1", Seq({Der(0xA1, {Seq({Int("01")})})})},
      {u"2.5.29.17", Seq({Ia5(0x89, "x")})},
      {u"2.5.29.17", Hex("31 00")},
      {u"2.5.29.18", Hex("A2 00")},
      {u"2.5.29.9", Int("00")},
      {u"2.5.29.32", Seq({Seq({Int("01")})})},
      // a CPS qualifier that is a user notice, a user notice that is a URI, another qualifier
      {u"2.5.29.32", Seq({Seq({Oid(u"1.2"), Seq({Seq({Oid(CPS), Seq({})})})})})},
      {u"2.5.29.32", Seq({Seq({Oid(u"1.2"), Seq({Seq({Oid(Notice), Ia5(0x16, "x")})})})})},
      {u"2.5.29.32", Seq({Seq({Oid(u"1.2"), Seq({Seq({Oid(u"1.2.3"), Ia5(0x16, "x")})})})})},
      {u"2.5.29.33", Seq({Seq({Oid(u"1.2")})})},
      {u"2.5.29.31", Seq({Seq({Der(0xA0, {Ia5(0x86, "x")})})})},
      {u"2.5.29.46", Seq({Int("01")})},
      {u"1.3.6.1.5.5.7.1.1", Seq({Seq({Oid(u"1.2")})})},
      {u"1.3.6.1.5.5.7.1.11", Seq({Seq({Ia5(0x86, "x")})})},
      {u"2.5.29.20", Seq({})},
      {u"2.5.29.27", Hex("02 00")},
      {u"2.5.29.28", Int("01")},
      {u"2.5.29.21", Int("01")},
      {u"2.5.29.24", Der(0x02, Bytes("20240102030405Z"))},
      {u"2.5.29.29", Hex("30 02 82")},
      // signed certificate timestamp lists
      {u"1.3.6.1.4.1.11129.2.4.2", Seq({})},
      {u"1.3.6.1.4.1.11129.2.4.2", Der(0x04, Hex("00"))},
      {u"1.3.6.1.4.1.11129.2.4.2", Der(0x04, Hex("00 00"))},
      {u"1.3.6.1.4.1.11129.2.4.2", Der(0x04, Hex("00 05 00 01 00"))},    // prefix too long
      {u"1.3.6.1.4.1.11129.2.4.2", Der(0x04, Hex("00 03 00 00 00"))},    // an empty SCT
      {u"1.3.6.1.4.1.11129.2.4.2", Der(0x04, Hex("00 03 00 05 00"))},    // SCT beyond the list
      {u"1.3.6.1.4.1.11129.2.4.2", Der(0x04, Hex("00 04 00 01 01 00"))}, // a lone trailing byte
      {u"1.3.6.1.4.1.11129.2.4.2", SctList({sctHead})},                  // cut after the time
      {u"1.3.6.1.4.1.11129.2.4.2", SctList({sctHead + Hex("00 05 04 03 00 00")})},
      {u"1.3.6.1.4.1.11129.2.4.2", SctList({sctHead + Hex("00 00 04 03 00 00")})}, // no signature
      {u"1.3.6.1.4.1.11129.2.4.2", SctList({sctHead + Hex("00 00 04 03 00 01 AA BB")})}, // extra
  };
  for (const auto& [oid, value] : rows) {
    try {
      Ext(oid, value);
      ADD_FAILURE() << U8(oid) << " " << ToHex(value) << ": decoded";
    } catch (const EVyError& e) {
      EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seWrongExtensionData)
          << U8(oid) << " " << ToHex(value) << ": code " << static_cast<int>(e.ErrorCode());
    }
  }
  // Errors of the value readers pass through: a path length of nine octets, a UTCTime of the
  // wrong length.
  EXPECT_VY(seCannotConvert, Ext(u"2.5.29.19", Seq({Int("01 00 00 00 00 00 00 00 00")})));
  EXPECT_VY(seCannotConvert, Ext(u"2.5.29.24", Der(0x17, Bytes("2401020304Z"))));
}

// A signed certificate timestamp is bounded by its own length: one whose signature length
// points into the next timestamp is refused, though the bytes exist in the list.
TEST(SignedCertificateTimestamps, EachIsBoundedByItsOwnLength) {
  TBytes second = Sct(0, 0x22, 0, {}, 4, 3, Hex("AB CD"));
  TBytes first = Sct(0, 0x11, 0, {}, 4, 3, Hex("01"));
  first[first.size() - 2] = static_cast<uint8_t>(1 + 2 + second.size()); // signature length
  EXPECT_VY(seWrongExtensionData, Ext(u"1.3.6.1.4.1.11129.2.4.2", SctList({first, second})));
}

TEST(SignedCertificateTimestamps, ListFieldsAndText) {
  TBytes a = Sct(0, 0xA1, 0, {}, 4, 3, Hex("30 00"));
  TBytes later = Sct(1, 0xFF, 123, Hex("01"), 1, 1, Hex("FF")); // a version we do not know
  TBytes b = Sct(0, 0xB2, 86400000, Hex("01 02 03"), 9, 7, Hex("AA BB CC"));
  auto ext = Ext(u"1.3.6.1.4.1.11129.2.4.2", SctList({a, later, b}));
  auto& sct = static_cast<TVyCertSCTListExtension&>(*ext);
  const TVySignedCertificateTimestamps& list = *sct.Timestamps();
  ASSERT_EQ(list.Count(), 3);
  const TVySignedCertificateTimestamp &t0 = *list.Items(0), &t1 = *list.Items(1),
                                      &t2 = *list.Items(2);
  EXPECT_EQ(t0.HashAlgorithm(), TVyHashAlgorithm::haSHA256);
  EXPECT_EQ(t0.SignatureAlgorithm(), TVyAsymmetricAlgorithm::aaEC);
  // Time 0 is 1970-01-01 00:00 UTC in local time.
  EXPECT_DOUBLE_EQ(t0.Timestamp(), UTCToLocal(UnixDateDelta));
  EXPECT_EQ(t1.Version(), 1);
  EXPECT_TRUE(t1.LogID().empty());
  EXPECT_TRUE(t1.Signature().empty());
  // A hash code outside the TLS table reads as none; a signature code is no algorithm.
  EXPECT_EQ(t2.HashAlgorithm(), TVyHashAlgorithm::haNone);
  EXPECT_EQ(t2.SignatureAlgorithm(), std::nullopt);
  EXPECT_EQ(t2.SignatureCode(), 7);
  EXPECT_EQ(ToHex(t2.Signature()), "AA BB CC");
  EXPECT_DOUBLE_EQ(LocalToUTC(t2.Timestamp()), UnixDateDelta + 1.0);

  std::string expected0 = "v1\r\n";
  for (int i = 0; i < 32; ++i)
    expected0 += "A1";
  expected0 += "\r\n" + U8(DateTimeToStr(t0.Timestamp())) + "\r\nSHA256\r\nEC\r\n3000\r\n";
  EXPECT_EQ(U8(t0.ToString()), expected0);
  EXPECT_EQ(U8(t1.ToString()).substr(0, 4), "v2\r\n");
  EXPECT_NE(U8(t2.ToString()).find("\r\nNONE\r\nunknown (7)\r\nAABBCC\r\n"), std::string::npos)
      << U8(t2.ToString());
  // The signature octet by octet: RSA, DSA and EC by name; anonymous is not RSA.
  const std::pair<uint8_t, const char*> codes[] = {
      {0, "anonymous"}, {1, "RSA"}, {2, "DSA"}, {3, "EC"}, {4, "unknown (4)"}};
  for (auto [code, name] : codes) {
    auto one = Ext(u"1.3.6.1.4.1.11129.2.4.2", SctList({Sct(0, 0x11, 0, {}, 4, code, Hex("01"))}));
    const auto& only = *static_cast<TVyCertSCTListExtension&>(*one).Timestamps()->Items(0);
    EXPECT_EQ(only.SignatureCode(), code);
    EXPECT_EQ(only.SignatureAlgorithm().has_value(), code >= 1 && code <= 3) << int(code);
    EXPECT_NE(U8(only.ToString()).find(std::string("\r\nSHA256\r\n") + name + "\r\n"),
              std::string::npos)
        << U8(only.ToString());
  }
  EXPECT_EQ(U8(sct.ToString()),
            U8(t0.ToString() + u"\r\n" + t1.ToString() + u"\r\n" + t2.ToString() + u"\r\n"));

  auto clone = t2.Clone();
  auto& copy = static_cast<TVySignedCertificateTimestamp&>(*clone);
  EXPECT_EQ(copy.Signature(), t2.Signature());
  EXPECT_EQ(copy.Timestamp(), t2.Timestamp());
  EXPECT_VY(seAssignError, copy.Assign(nullptr));
}

} // namespace
