// Attributes, relative and full distinguished names (look-up, comparison, text, DER both ways)
// and general names.
#include "X509TestUtil.h"

using namespace lorq;
using namespace lorq::x509test;

namespace {

using DT = TVyASN1DataType;

const char16_t* const CN = u"2.5.4.3";
const char16_t* const OU = u"2.5.4.11";

// AttributeTypeAndValue, RDN and Name in DER.
TBytes Atv(StringView Oid, uint8_t Tag, std::string_view Text) {
  return Seq({x509test::Oid(Oid), Der(Tag, Bytes(Text))});
}
TBytes Rdn(std::initializer_list<TBytes> Attributes) {
  return Der(0x31, Attributes);
}
TBytes Name(std::initializer_list<TBytes> Rdns) {
  return Der(0x30, Rdns);
}

std::unique_ptr<TVyDistinguishedName> Decode(const TBytes& Der) {
  auto n = std::make_unique<TVyDistinguishedName>();
  n->Decode(Der, 0, static_cast<int>(Der.size()));
  return n;
}

// C=DE, then one RDN holding O and CN.
TBytes TwoRdns() {
  return Name({Rdn({Atv(u"2.5.4.6", 0x13, "DE")}),
               Rdn({Atv(u"2.5.4.10", 0x0C, "Lorq"), Atv(CN, 0x0C, "Host Name")})});
}

std::unique_ptr<TVyRelativeDistinguishedName>
MakeRdn(std::initializer_list<std::pair<const char16_t*, const char*>> Items,
        DT Type = DT::dtUTF8Str) {
  auto r = std::make_unique<TVyRelativeDistinguishedName>();
  for (auto& [oid, text] : Items)
    r->Add(oid, Utf8ToString(text), Type);
  return r;
}

TEST(Attributes, TypeAndValueEncodesAndReads) {
  TVyAttributeTypeAndValue a(CN, u"Example", DT::dtPrintableStr);
  EXPECT_EQ(ToHex(a.Encode()), ToHex(Cat({x509test::Oid(CN), Hex("13 07"), Bytes("Example")})));
  EXPECT_EQ(U8(a.AsString()), "Example");
  // Values of other types keep their octets and read as their type's text.
  TVyAttributeTypeAndValue bmp(CN, u"\u00e9t\u00e9", DT::dtBMPStr);
  EXPECT_EQ(ToHex(bmp.Value()), "00 E9 00 74 00 E9");
  EXPECT_EQ(U8(bmp.AsString()), "\xc3\xa9t\xc3\xa9");
  TVyAttributeTypeAndValue bits(u"2.5.4.45", Hex("03 A8"), DT::dtBit); // 5 bits of A8
  EXPECT_EQ(ToHex(bits.Encode()), ToHex(Cat({x509test::Oid(u"2.5.4.45"), Hex("03 02 03 A8")})));
}

TEST(Attributes, EqualityIgnoresTheTypeOid) {
  TVyAttributeTypeAndValue a(CN, u"x", DT::dtUTF8Str), b(OU, u"x", DT::dtUTF8Str),
      c(CN, u"x", DT::dtPrintableStr), d(CN, u"X", DT::dtUTF8Str);
  EXPECT_TRUE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(&c));
  EXPECT_FALSE(a.Equals(&d));
  EXPECT_FALSE(a.Equals(nullptr));
}

TEST(Attributes, AttributeValuesCloneEncodeAndRead) {
  TVyASN1Attribute a;
  a.SetType(TVyOid(u"1.3.6.1.5.5.7.9.4"));
  a.AddValue(u"DE", DT::dtPrintableStr);
  a.SetType(TVyOid(u"1.3.6.1.5.5.7.9.5"));
  a.AddValue(Hex("4652"), DT::dtPrintableStr);
  // Values keep the type the attribute had when they were added.
  EXPECT_EQ(U8(a.Values(0)->Type().Value()), "1.3.6.1.5.5.7.9.4");
  EXPECT_EQ(U8(a.Values(1)->Type().Value()), "1.3.6.1.5.5.7.9.5");
  auto clone = a.Clone();
  auto& copy = static_cast<TVyASN1Attribute&>(*clone);
  ASSERT_EQ(copy.ValueCount(), 2);
  EXPECT_NE(copy.Values(0), a.Values(0));
  EXPECT_TRUE(copy.Values(1)->Equals(a.Values(1)));
  // Assigning an attribute to itself keeps its values.
  a.Assign(&a);
  EXPECT_EQ(a.ValueCount(), 2);

  TBytes der = a.Encode();
  EXPECT_EQ(ToHex(der), ToHex(Seq({x509test::Oid(u"1.3.6.1.5.5.7.9.5"),
                                   Der(0x31, {Der(0x13, Bytes("DE")), Der(0x13, Bytes("FR"))})})));
  TVyASN1Attributes list;
  list.Add(a.Clone());
  auto noValues = std::make_unique<TVyASN1Attribute>();
  noValues->SetType(TVyOid(CN));
  list.Add(std::move(noValues)); // an empty SET of values
  TBytes set = list.Encode();
  EXPECT_EQ(ToHex(set), ToHex(Der(0x31, {der, Seq({x509test::Oid(CN), Hex("31 00")})})));

  TVyASN1Compiler codec;
  ASSERT_TRUE(codec.Load(TVyASN1Kind::akAttributes, Der(0x31, {der})));
  TVyASN1Attributes read;
  read.ReadFromNode(codec.TopNode());
  ASSERT_EQ(read.Count(), 1);
  EXPECT_EQ(U8(read.Items(0)->Values(1)->AsString()), "FR");

  EXPECT_EQ(ToHex(TVyASN1Attributes().Encode()), "31 00");
  EXPECT_VY(seInvalidInputArgs, a.AddValue(nullptr));
  EXPECT_VY(seInvalidInputArgs, a.SetValue(0, nullptr));
  EXPECT_VY(seInvalidInputArgs, list.SetItems(0, nullptr));
  EXPECT_EQ(a.ValueCount(), 2);
}

TEST(DistinguishedName, ReadsRdnsAndLooksUpAttributes) {
  auto name = Decode(TwoRdns());
  TVyDistinguishedName& n = *name;
  EXPECT_EQ(n.Count(), 2);
  EXPECT_EQ(n.AttributeCount(), 3);
  EXPECT_EQ(U8(n.Names(2)), "CN");
  EXPECT_EQ(U8(n.ValuesByIndex(1)), "Lorq");
  EXPECT_EQ(U8(n.Values(u"2.5.4.3")), "Host Name");
  EXPECT_EQ(U8(n.Values(u"cn")), "Host Name");
  EXPECT_EQ(n.IndexOf(u"O"), 1);
  EXPECT_EQ(n.IndexOf(u"L"), -1);
  EXPECT_EQ(U8(n.ToString()), "C=DE; O=Lorq, CN=Host Name");
  EXPECT_EQ(U8(n.RDNs(1)->ToString()), "O=Lorq, CN=Host Name");

  try {
    n.Values(u"STREET");
    ADD_FAILURE() << "no error";
  } catch (const EVyError& e) {
    EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seDistinguishedNameNotFound);
    EXPECT_NE(e.Message().find(u"STREET"), String::npos);
  }
  for (int bad : {-1, 3}) {
    try {
      n.Names(bad);
      ADD_FAILURE() << bad;
    } catch (const EVyError&) {
      ADD_FAILURE() << "an EVyError for the index " << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(U8(e.Message()), "List index out of bounds (" + std::to_string(bad) + ")");
    }
  }
  n.RDNs(1)->Remove(u"cn");
  EXPECT_EQ(U8(n.ToString()), "C=DE; O=Lorq");
}

TEST(DistinguishedName, DecodeReadsOnlyItsBytesAndKeepsContentsOnMismatch) {
  TBytes name = TwoRdns();
  TBytes buffer = Cat({Hex("FF FF FF"), name, Name({Rdn({Atv(CN, 0x0C, "after")})})});
  TVyDistinguishedName n;
  n.Decode(buffer, 3, static_cast<int>(name.size()));
  EXPECT_EQ(U8(n.ToString()), "C=DE; O=Lorq, CN=Host Name");
  n.Decode(Hex("04 02 00 00"), 0, 4); // not a Name
  EXPECT_EQ(n.AttributeCount(), 3);
  EXPECT_VY(seWrongDataFormat, n.Decode(Hex("30 05 31"), 0, 3)); // cut inside a header
  EXPECT_VY(seInvalidInputArgs, n.Decode(name, 2, static_cast<int>(name.size())));
  EXPECT_EQ(n.AttributeCount(), 3);
}

TEST(DistinguishedName, EncodesBackAndEmptyForms) {
  TBytes der = TwoRdns();
  auto n = Decode(der);
  EXPECT_EQ(ToHex(n->Encode()), ToHex(der));
  TVyDistinguishedName built;
  built.Add(u"2.5.4.6", u"DE", DT::dtPrintableStr);
  built.Add(MakeRdn({{u"2.5.4.10", "Lorq"}, {CN, "Host Name"}}));
  EXPECT_EQ(ToHex(built.Encode()), ToHex(der));
  EXPECT_TRUE(built.Equals(n.get()));

  TVyDistinguishedName empty;
  EXPECT_EQ(U8(empty.ToString()), "");
  EXPECT_EQ(ToHex(empty.Encode()), "30 00");
  EXPECT_EQ(ToHex(TVyRelativeDistinguishedName().Encode()), "31 00");
  EXPECT_EQ(Decode(Hex("30 00"))->Count(), 0);
}

TEST(RelativeDistinguishedName, ComparesEveryAttributeOnce) {
  const struct {
    std::unique_ptr<TVyRelativeDistinguishedName> A, B;
    bool Equal;
  } cases[] = {
      {MakeRdn({{u"2.5.4.10", "x"}, {CN, "y"}}), MakeRdn({{CN, "y"}, {u"2.5.4.10", "x"}}), true},
      {MakeRdn({{CN, "y"}}), MakeRdn({{CN, "Y"}}), false},
      {MakeRdn({{CN, "y"}}), MakeRdn({{CN, "y"}}, DT::dtPrintableStr), false},
      {MakeRdn({{CN, "y"}}), MakeRdn({{OU, "y"}}), false},
      {MakeRdn({{CN, "y"}}), MakeRdn({{CN, "y"}, {OU, "z"}}), false},
      // Repeated types: the order does not matter, and no attribute is used twice.
      {MakeRdn({{OU, "a"}, {OU, "b"}}), MakeRdn({{OU, "b"}, {OU, "a"}}), true},
      {MakeRdn({{OU, "a"}, {OU, "a"}}), MakeRdn({{OU, "a"}, {OU, "b"}}), false},
      {MakeRdn({{OU, "a"}, {OU, "b"}}), MakeRdn({{OU, "a"}, {OU, "a"}}), false},
      {MakeRdn({}), MakeRdn({}), true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].A->Equals(cases[i].B.get()), cases[i].Equal) << i;
    EXPECT_EQ(cases[i].B->Equals(cases[i].A.get()), cases[i].Equal) << i;
  }
  EXPECT_FALSE(cases[0].A->Equals(nullptr));
}

TEST(DistinguishedName, EqualityNeedsTheSameRdnOrder) {
  TVyDistinguishedName a, b;
  a.Add(u"2.5.4.6", u"DE", DT::dtPrintableStr);
  a.Add(CN, u"x", DT::dtUTF8Str);
  b.Add(CN, u"x", DT::dtUTF8Str);
  b.Add(u"2.5.4.6", u"DE", DT::dtPrintableStr);
  EXPECT_FALSE(a.Equals(&b));
  auto clone = a.Clone();
  EXPECT_TRUE(static_cast<TVyDistinguishedName&>(*clone).Equals(&a));
  b.Assign(&a);
  EXPECT_TRUE(b.Equals(&a));
  b.Assign(&b);
  EXPECT_TRUE(b.Equals(&a));
  TVyGeneralName notAName;
  EXPECT_VY(seAssignError, b.Assign(&notAName));
  TVyDistinguishedNameList list;
  list.Add(a.Clone());
  EXPECT_VY(seInvalidInputArgs, list.SetItems(0, nullptr));
}

// The GeneralNames of a subject alternative name value, read as the extension reads them.
std::unique_ptr<TVyGeneralNames> ReadNames(const TBytes& Der) {
  TVyASN1Compiler codec;
  if (!codec.Load(TVyASN1Kind::akGeneralNames, Der)) throw std::runtime_error("no GeneralNames");
  auto names = std::make_unique<TVyGeneralNames>();
  names->ReadFromNode(codec.Nodes(u"GeneralNames"));
  return names;
}

TEST(GeneralNames, EveryForm) {
  TBytes dir = Name({Rdn({Atv(CN, 0x0C, "Dir")})});
  auto names = ReadNames(Seq({
      Ia5(0x82, "a.example"),
      Ia5(0x82, "b.example"),
      Der(0x87, Hex("7F 00 00 01")),
      Ia5(0x81, "x@example.org"),
      Ia5(0x86, "https://example.org/"),
      Der(0x88, TVyASN1Writer::EncodeOID(u"1.2.3.4")),
      Der(0xA4, {dir}),
      Der(0xA0, {x509test::Oid(u"1.3.6.1.4.1.311.20.2.3"), Der(0xA0, {Ia5(0x0C, "upn")})}),
      Der(0xA5, {Der(0xA0, {Ia5(0x0C, "assigner")}), Der(0xA1, {Ia5(0x0C, "party")})}),
      Der(0xA3, {Seq({})}),
  }));
  TVyGeneralNames& n = *names;
  ASSERT_EQ(n.Count(), 10);
  const char* texts[] = {
      "DNSName=a.example",
      "DNSName=b.example",
      "IPAddress=7F 00 00 01",
      "Rfc822Name=x@example.org",
      "URL=https://example.org/",
      "RegisteredID=1.2.3.4",
      "Directory Address: CN=Dir",
      // An explicitly tagged ANY prints its inner value, not the inner tag and length.
      "OtherName: 1.3.6.1.4.1.311.20.2.3=upn",
      "EdiPartyName: assigner=party",
      "X400Address=30 00",
  };
  for (int i = 0; i < n.Count(); ++i)
    EXPECT_EQ(U8(n.Items(i)->ToString()), texts[i]) << i;
  EXPECT_EQ(U8(n.Items(6)->DirectoryName().Values(u"CN")), "Dir");
  EXPECT_EQ(n.FindByNameType(u"ipaddress"), n.Items(2));
  EXPECT_EQ(n.FindByNameType(u"OtherName"), n.Items(7));
  EXPECT_EQ(n.FindByNameType(u"Relative Name"), nullptr);
  EXPECT_EQ(U8(TVyGeneralNames().ToString()), "");
  EXPECT_EQ(U8(ReadNames(Seq({Ia5(0x82, "a"), Ia5(0x82, "b")}))->ToString()),
            "DNSName=a; DNSName=b");
}

TEST(GeneralNames, EqualityNeedsTheSameType) {
  auto name = [](const char16_t* type, const char16_t* value) {
    auto n = std::make_unique<TVyGeneralName>();
    n->SetNameType(type);
    n->SetValue(value);
    return n;
  };
  auto dns = name(u"DNSName", u"Host.Example"), dnsLower = name(u"dnsname", u"host.example"),
       url = name(u"URL", u"host.example");
  EXPECT_TRUE(dns->Equals(dnsLower.get()));
  EXPECT_FALSE(dns->Equals(url.get()));
  EXPECT_FALSE(url->Equals(dns.get()));
  EXPECT_FALSE(dns->Equals(static_cast<const TVyGeneralName*>(nullptr)));

  auto nameA = Decode(TwoRdns()), nameB = Decode(Name({Rdn({Atv(CN, 0x0C, "b")})}));
  TVyDistinguishedName &a = *nameA, &b = *nameB;
  auto dirA = name(u"DirectoryName", u"same text"), dirB = name(u"DirectoryName", u"same text");
  dirA->SetDirectoryName(a);
  dirB->SetDirectoryName(b);
  EXPECT_FALSE(dirA->Equals(dirB.get())); // the names are compared, not their texts
  dirB->SetDirectoryName(a);
  EXPECT_TRUE(dirA->Equals(dirB.get()));

  TVyGeneralNames list, other;
  list.Add(dns->Clone());
  list.Add(dirA->Clone());
  other.Add(dnsLower->Clone());
  other.Add(dirB->Clone());
  EXPECT_TRUE(list.Equals(&other));
  other.Delete(1);
  EXPECT_FALSE(list.Equals(&other));
  EXPECT_TRUE(list.ContainsDirectoryName(&a));
  EXPECT_FALSE(list.ContainsDirectoryName(&b));
  // The empty directory name that a DNS name holds is no directory name.
  TVyDistinguishedName empty;
  EXPECT_FALSE(other.ContainsDirectoryName(&empty));
  EXPECT_FALSE(list.ContainsDirectoryName(nullptr));
  EXPECT_VY(seInvalidInputArgs, list.SetItems(0, nullptr));
  EXPECT_EQ(list.Count(), 2);
}

} // namespace
