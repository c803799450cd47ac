// Schema language and the built-in texts.
#include "Asn1TestUtil.h"
#include "security/asn1/Asn1Values.h"

using namespace lorq;
using namespace lorq::asn1test;

namespace {
using LS = TVyLexemStatus;

TVyLexemContainer& C(TVyLexemInfo* n) {
  EXPECT_NE(n, nullptr);
  EXPECT_TRUE(n->IsContainer());
  return *n->AsContainer();
}

bool Has(TVyLexemInfo* n, LS f) {
  return n->Status().Contains(f);
}

std::unique_ptr<TTestRoot> Builtin(TVyASN1Kind kind) {
  return Parse(SchemaText(kind));
}

TVyASN1Kind Kind(int k) {
  return static_cast<TVyASN1Kind>(k);
}

// Every fixed OID below n, and whether the path from the root to each is present.
void FixedOIDs(TVyLexemInfo& n, std::vector<TVyOIDLexemInfo*>& out) {
  if (n.ClassType() == TVyLexemClass::lcOID &&
      !static_cast<TVyOIDLexemInfo&>(n).FixedValue().empty())
    out.push_back(static_cast<TVyOIDLexemInfo*>(&n));
  if (auto* c = n.AsContainer())
    for (auto& child : c->Children())
      FixedOIDs(*child, out);
}
} // namespace

TEST(ASN1Schema, ElementsGetTheirNodeClassTagAndFlags) {
  auto r = Parse(u"SEQ {\"R\" INT, \"S\" INT}");
  ASSERT_EQ(r->ChildCount(), 1);
  auto& seq = C(r->Child(0));
  EXPECT_EQ(seq.ClassType(), TVyLexemClass::lcContainer);
  EXPECT_EQ(seq.Tag(), 0x30);
  ASSERT_EQ(seq.ChildCount(), 2);
  EXPECT_EQ(seq.Child(0)->Name(), u"R");
  EXPECT_EQ(seq.Child(1)->Name(), u"S");
  for (TVyLexemInfo* n : {seq.Child(0), seq.Child(1)}) {
    EXPECT_EQ(n->ClassType(), TVyLexemClass::lcInfo);
    EXPECT_EQ(n->Tag(), 0x02);
    EXPECT_TRUE(n->IsEmpty());
    EXPECT_EQ(n->Parent(), &seq);
  }

  struct Case {
    String text;
    TVyLexemClass cls;
    DT type;
    uint8_t tag;
    bool optional, implicit, empty;
  } cases[] = {
      {u"\"Version\" OPTIONAL [0] INT", TVyLexemClass::lcInfo, DT::dtInt, 0xA0, true, false, true},
      {u"\"IssuerUniqueID\" OPTIONAL [1] IMPLICIT BIT", TVyLexemClass::lcContainer, DT::dtBit, 0x81,
       true, true, true},
      {u"\"Certificates\" OPTIONAL [0] IMPLICIT SET[] {\"C\" INT}", TVyLexemClass::lcArray,
       DT::dtSet, 0xA0, true, true, true},
      {u"\"Attrs\" ARRAY[] {SEQ {\"T\" OID}}", TVyLexemClass::lcArray, DT::dtArray, 0x3F, false,
       false, true},
      {u"\"Algorithm\" OID(1.2.840.113549.1.1.1)", TVyLexemClass::lcOID, DT::dtOID, 0x06, false,
       false, false},
      {u"\"Parameters\" NULL", TVyLexemClass::lcInfo, DT::dtNull, 0x05, false, false, false},
      {u"\"Value\" [0] ANY", TVyLexemClass::lcContainer, DT::dtAny, 0xA0, false, false, true},
      {u"\"Any\" ANY", TVyLexemClass::lcContainer, DT::dtAny, 0xFF, false, false, true},
      {u"\"Seq\" [2] IMPLICIT SEQ {INT}", TVyLexemClass::lcContainer, DT::dtSeq, 0xA2, false, true,
       true},
      {u"\"Key\" [3] IMPLICIT OCTSTR", TVyLexemClass::lcContainer, DT::dtOctStr, 0x83, false, true,
       true},
      {u"\"Text\" BMPSTR", TVyLexemClass::lcInfo, DT::dtBMPStr, 0x1E, false, false, true},
      {u"\"When\" GENTIME", TVyLexemClass::lcInfo, DT::dtGenTime, 0x18, false, false, true},
  };
  for (auto& c : cases) {
    auto root = Parse(c.text);
    ASSERT_EQ(root->ChildCount(), 1) << StringToUtf8(c.text);
    TVyLexemInfo* n = root->Child(0);
    EXPECT_EQ(n->ClassType(), c.cls) << StringToUtf8(c.text);
    EXPECT_EQ(n->DataType(), c.type) << StringToUtf8(c.text);
    EXPECT_EQ(n->Tag(), c.tag) << StringToUtf8(c.text);
    EXPECT_EQ(Has(n, LS::lsOptional), c.optional) << StringToUtf8(c.text);
    EXPECT_EQ(Has(n, LS::lsImplicit), c.implicit) << StringToUtf8(c.text);
    EXPECT_EQ(n->IsEmpty(), c.empty) << StringToUtf8(c.text);
  }
  auto fixed = Parse(u"SEQ {SEQ {\"Algorithm\" OID(1.2.840.113549.1.1.1)}, \"Other\" INT}");
  auto& outer = C(fixed->Child(0));
  EXPECT_EQ(static_cast<TVyOIDLexemInfo*>(C(outer.Child(0)).Child(0))->FixedValue(),
            u"1.2.840.113549.1.1.1");
  EXPECT_FALSE(fixed->IsEmpty());
  EXPECT_FALSE(outer.IsEmpty());
  EXPECT_FALSE(outer.Child(0)->IsEmpty());
  EXPECT_TRUE(outer.Child(1)->IsEmpty());
}

TEST(ASN1Schema, SimpleChoicesCollapse) {
  struct Case {
    String text;
    bool collapses;
    uint8_t tag;
  } cases[] = {
      {u"\"NotBefore\" CHOICE {UTCTIME, GENTIME}", true, 0x3F},
      {u"\"Org\" CHOICE {IA5STR, VISIBLESTR, BMPSTR, UTF8STR}", true, 0x3F},
      {u"\"T\" [2] CHOICE {INT, BOOL, OID}", true, 0xA2},
      {u"\"V\" CHOICE {OCTSTR, IA5STR, ANY}", false, 0x3F},
      {u"\"V\" CHOICE {INT, NULL}", false, 0x3F},
      {u"\"V\" CHOICE {INT, SEQ {INT}}", false, 0x3F},
      {u"\"V\" CHOICE {[0] IMPLICIT INT, BOOL}", false, 0x3F},
      {u"\"V\" CHOICE {INT[], BOOL}", false, 0x3F},
  };
  for (auto& c : cases) {
    auto root = Parse(c.text);
    ASSERT_EQ(root->ChildCount(), 1);
    TVyLexemInfo* n = root->Child(0);
    EXPECT_EQ(n->Tag(), c.tag) << StringToUtf8(c.text);
    EXPECT_EQ(n->Parent(), root.get());
    if (c.collapses) {
      EXPECT_EQ(n->ClassType(), TVyLexemClass::lcInfo) << StringToUtf8(c.text);
      EXPECT_EQ(n->DataType(), DT::dtCollapsedChoice);
      EXPECT_FALSE(n->AllowedTypes().Empty());
    } else {
      EXPECT_EQ(n->ClassType(), TVyLexemClass::lcContainer) << StringToUtf8(c.text);
      EXPECT_EQ(n->DataType(), DT::dtChoice);
      EXPECT_TRUE(n->AllowedTypes().Empty());
    }
  }
  auto t = Parse(u"\"T\" CHOICE {UTCTIME, GENTIME}");
  EXPECT_EQ(t->Child(0)->AllowedTypes(), (TVyASN1DataTypes{DT::dtUTCTime, DT::dtGenTime}));
  EXPECT_EQ(t->Child(0)->Name(), u"T");
}

TEST(ASN1Schema, SeparatorsAndBodies) {
  // Comma and blank, comma alone, blank alone and a trailing comma give the same tree.
  const std::string expected =
      DumpTree(*Parse(u"SEQ {\"A\" INT, \"B\" OCTSTR {\"X\" INT}, \"C\" BOOL}"));
  for (const char16_t* text : {u"SEQ {\"A\" INT,\"B\" OCTSTR {\"X\" INT},\"C\" BOOL}",
                               u"SEQ {\"A\" INT \"B\" OCTSTR {\"X\" INT} \"C\" BOOL}",
                               u"SEQ {\"A\" INT,, \"B\" OCTSTR {\"X\" INT,}\"C\" BOOL,}",
                               u"SEQ {\"A\"INT, \"B\"OCTSTR{\"X\" INT}\"C\" BOOL}"})
    EXPECT_EQ(DumpTree(*Parse(text)), expected) << StringToUtf8(text);
  // Two elements at the top level, and a body directly followed by the next element.
  auto two = Parse(u"\"AttrType\" OID, \"AttrValue\" ANY");
  EXPECT_EQ(two->ChildCount(), 2);
  auto dsa = Parse(u"SEQ {SEQ {\"P\" INT}}BIT {\"Y\" INT}");
  ASSERT_EQ(dsa->ChildCount(), 2);
  EXPECT_EQ(C(dsa->Child(1)).Child(0)->Name(), u"Y");
  // Bodies without braces are allowed for BIT, OCTSTR and ARRAY.
  for (const char16_t* text : {u"BIT", u"OCTSTR", u"\"A\" ARRAY[]"})
    EXPECT_EQ(Parse(text)->ChildCount(), 1) << StringToUtf8(text);
}

TEST(ASN1Schema, MalformedTextsAreRefused) {
  for (const char16_t* text : {
           u"\"Name INT",                      // name without its closing quote
           u"\"A\" [0 INT",                    // tag without its closing bracket
           u"\"A\" SEQ[ {INT}",                // array mark without its closing bracket
           u"\"A\" FOO",                       // keyword outside the table
           u"\"A\" seq {INT}",                 // keywords are upper case
           u"\"A\"",                           // no keyword
           u"\"A\" [0] IMPLICIT CHOICE {INT}", // IMPLICIT CHOICE
           u"\"A\" [0] IMPLICIT ANY", u"\"A\" [0] IMPLICIT ARRAY {INT}",
           u"\"A\" IMPLICIT INT", // IMPLICIT without a tag
           u"\"A\" OID(1.2.3",    // fixed value without its parenthesis
           u"\"A\" SEQ",          // SEQ, SET and CHOICE need a body
           u"\"A\" SET", u"\"A\" CHOICE",
           u"\"A\" SEQ {INT",              // body without its closing brace
           u"SEQ {\"A\" INT,\t\"B\" INT}", // a tab is not a separator
       })
    EXPECT_VY(seWrongDataFormat, Parse(text)) << StringToUtf8(text);
  EXPECT_THROW(Parse(u"\"A\" [x] INT"), EConvertError);
  // Nesting far deeper than any schema is refused instead of exhausting the stack.
  String deep;
  for (int i = 0; i < 200; ++i)
    deep += u"SEQ {";
  deep += u"INT";
  for (int i = 0; i < 200; ++i)
    deep += u"}";
  EXPECT_VY(seWrongDataFormat, Parse(deep));
}

TEST(ASN1Schema, KeywordAndTagLookups) {
  EXPECT_EQ(TVyASN1Compiler::KeywordToType(u"CHOICE"), DT::dtChoice);
  EXPECT_EQ(TVyASN1Compiler::KeywordToType(u"GENTIME"), DT::dtGenTime);
  EXPECT_EQ(TVyASN1Compiler::KeywordToType(u"SET"), DT::dtSet);
  EXPECT_VY(seWrongDataFormat, TVyASN1Compiler::KeywordToType(u"SEQUENCE"));
  EXPECT_EQ(TVyASN1Compiler::TagToType(0x3F), 0);
  EXPECT_EQ(TVyASN1Compiler::TagToType(0x30), 24);
  EXPECT_EQ(TVyASN1Compiler::TagToType(0x17), 22);
  EXPECT_EQ(TVyASN1Compiler::TagToType(0x1E), 21);
  EXPECT_EQ(TVyASN1Compiler::TagToType(0xA0), 26);
  for (int t = 0; t < ASN1DataTypeCount; ++t) {
    if (t == 1 || t == 2 || t == 3) continue; // ARRAY and both CHOICEs share ANY's tag
    EXPECT_EQ(TVyASN1Compiler::TagToType(ASN1ClassInfos[t].No), t);
  }
}

TEST(ASN1Schema, EveryBuiltinTextParses) {
  int parsed = 0;
  for (int k = 0; k < ASN1KindCount; ++k) {
    std::unique_ptr<TTestRoot> root;
    EXPECT_NO_THROW(root = Builtin(Kind(k))) << k;
    if (!root) continue;
    EXPECT_GE(root->ChildCount(), 1) << k;
    ++parsed;
  }
  EXPECT_EQ(parsed, 80);
  // Kinds 9 and 66 and kinds 47 and 48 share their texts.
  EXPECT_EQ(DumpTree(*Builtin(TVyASN1Kind::akOctetString)),
            DumpTree(*Builtin(TVyASN1Kind::akSCTList)));
  EXPECT_EQ(DumpTree(*Builtin(TVyASN1Kind::akPBEParameters)),
            DumpTree(*Builtin(TVyASN1Kind::akPKCS12PBEParameters)));
  EXPECT_NE(DumpTree(*Builtin(TVyASN1Kind::akRSAPublicKey)),
            DumpTree(*Builtin(TVyASN1Kind::akDSAParameters)));
}

TEST(ASN1Schema, BuiltinCertificateAndKeyStructures) {
  auto cert = Builtin(TVyASN1Kind::akCertificate);
  ASSERT_EQ(cert->ChildCount(), 1);
  auto& top = C(cert->Child(0));
  ASSERT_EQ(top.ChildCount(), 3);
  EXPECT_EQ(top.Child(0)->Name(), u"TBSCertificate");
  EXPECT_EQ(top.Child(1)->Name(), u"SignatureAlgorithm");
  EXPECT_EQ(top.Child(2)->Name(), u"SignatureValue");
  auto& tbs = C(top.Child(0));
  ASSERT_EQ(tbs.ChildCount(), 10);
  EXPECT_EQ(tbs.Child(0)->Name(), u"Version");
  EXPECT_EQ(tbs.Child(0)->Tag(), 0xA0);
  EXPECT_TRUE(Has(tbs.Child(0), LS::lsOptional));
  TVyLexemInfo* exts = tbs.Child(9);
  EXPECT_EQ(exts->Name(), u"Extensions");
  EXPECT_EQ(exts->Tag(), 0xA3);
  EXPECT_EQ(exts->ClassType(), TVyLexemClass::lcArray);
  TVyLexemInfo* notBefore = C(tbs.Child(4)).Child(0);
  EXPECT_EQ(notBefore->DataType(), DT::dtCollapsedChoice);

  // The fixed OID makes its path present before any value is set.
  auto rsa8 = Builtin(TVyASN1Kind::akPKCS8RSAPrivateKey);
  auto& seq = C(rsa8->Child(0));
  EXPECT_FALSE(rsa8->IsEmpty());
  EXPECT_FALSE(seq.IsEmpty());
  EXPECT_FALSE(seq.Child(1)->IsEmpty());             // PrivateKeyAlgorithm
  EXPECT_FALSE(C(seq.Child(1)).Child(0)->IsEmpty()); // Algorithm
  EXPECT_FALSE(C(seq.Child(1)).Child(1)->IsEmpty()); // Parameters NULL
  EXPECT_TRUE(seq.Child(0)->IsEmpty());              // Version
  EXPECT_TRUE(seq.Child(2)->IsEmpty());              // PrivateKey

  auto ed = Builtin(TVyASN1Kind::akPKCS8Ed25519PrivateKey);
  TVyLexemInfo* params = C(C(ed->Child(0)).Child(1)).Child(1);
  EXPECT_EQ(params->Name(), u"Parameters");
  EXPECT_TRUE(Has(params, LS::lsOptional)); // RFC 8410 keys leave it out

  auto ec = Builtin(TVyASN1Kind::akECParameters);
  auto& choice = C(ec->Child(0));
  EXPECT_EQ(choice.DataType(), DT::dtChoice);
  ASSERT_EQ(choice.ChildCount(), 3);
  EXPECT_EQ(choice.Child(0)->Name(), u"Named");
  EXPECT_EQ(choice.Child(1)->Name(), u"Specified");
  EXPECT_EQ(choice.Child(2)->Name(), u"ImplicitCA");
  // "Params" occurs twice; the field parameters come first.
  TVyLexemInfo* fieldParams = C(C(choice.Child(1)).Child(1)).Child(1);
  EXPECT_EQ(ec->GetChild(u"Params"), fieldParams);
}

TEST(ASN1Schema, BuiltinStructuralChecks) {
  // Kinds whose single top-level element has a tag of its own.
  for (int k : {23, 24, 25, 30, 31, 32, 73, 74}) {
    auto r = Builtin(Kind(k));
    ASSERT_EQ(r->ChildCount(), 1) << k;
    EXPECT_GE(r->Child(0)->Tag(), 0x80) << k;
    EXPECT_LE(r->Child(0)->Tag() & 0x1F, 8) << k;
  }
  // Named top-level elements.
  for (int k :
       {2, 18, 26, 34, 41, 44, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65})
    EXPECT_FALSE(Builtin(Kind(k))->Child(0)->Name().empty()) << k;
  EXPECT_EQ(Builtin(TVyASN1Kind::akAttributeTypeAndValue)->ChildCount(), 2);
  // Kinds with fixed OIDs have the whole path to them present.
  for (int k : {11, 12, 13, 14, 15, 36, 37, 38, 39, 40, 46}) {
    auto r = Builtin(Kind(k));
    std::vector<TVyOIDLexemInfo*> fixed;
    FixedOIDs(*r, fixed);
    EXPECT_FALSE(fixed.empty()) << k;
    for (TVyOIDLexemInfo* oid : fixed)
      for (TVyLexemInfo* p = oid; p; p = p->Parent())
        EXPECT_FALSE(p->IsEmpty()) << k;
  }
  for (int k = 0; k < ASN1KindCount; ++k) {
    std::vector<TVyOIDLexemInfo*> fixed;
    auto r = Builtin(Kind(k));
    FixedOIDs(*r, fixed);
    for (TVyOIDLexemInfo* oid : fixed)
      EXPECT_NO_THROW(TVyASN1Writer::EncodeOID(oid->FixedValue())) << k;
  }
  // Kind 54: the string CHOICEs collapse and the notice numbers are unnamed INTs.
  auto policies = Builtin(TVyASN1Kind::akCertificatePolicies);
  EXPECT_EQ(policies->GetChild(u"Organization")->DataType(), DT::dtCollapsedChoice);
  EXPECT_EQ(policies->GetChild(u"ExplicitText")->DataType(), DT::dtCollapsedChoice);
  auto& numbers = C(policies->GetChild(u"NoticeNumbers"));
  EXPECT_EQ(numbers.ClassType(), TVyLexemClass::lcArray);
  ASSERT_EQ(numbers.ChildCount(), 1);
  EXPECT_EQ(numbers.Child(0)->DataType(), DT::dtInt);
  EXPECT_TRUE(numbers.Child(0)->Name().empty());
  // Kind 26 is an ARRAY of attributes whose values are optional.
  auto arr = Builtin(TVyASN1Kind::akAttributeArray);
  EXPECT_EQ(arr->Child(0)->DataType(), DT::dtArray);
  EXPECT_TRUE(Has(arr->GetChild(u"AttrValue"), LS::lsOptional));
  // Kinds 76 and 78: a CHOICE between the wrapped and the direct list.
  for (int k : {76, 78}) {
    auto r = Builtin(Kind(k));
    auto& ch = C(r->Child(0));
    ASSERT_EQ(ch.ChildCount(), 2);
    EXPECT_EQ(ch.Child(0)->DataType(), DT::dtOctStr);
    EXPECT_EQ(ch.Child(1)->DataType(), DT::dtSeq);
    EXPECT_EQ(ch.Child(1)->ClassType(), TVyLexemClass::lcArray);
  }
  // GeneralName: nine alternatives with their tags.
  auto gn = Builtin(TVyASN1Kind::akGeneralNames);
  auto& name = C(gn->GetChild(u"Name"));
  const uint8_t tags[] = {0xA0, 0x81, 0x82, 0xA3, 0xA4, 0xA5, 0x86, 0x87, 0x88};
  ASSERT_EQ(name.ChildCount(), 9);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(name.Child(i)->Tag(), tags[i]) << i;
}
