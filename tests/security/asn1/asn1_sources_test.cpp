// The codec reads its own copy of a caller's bytes straight from memory and refills that copy on
// the next load; a caller's stream that is not in memory is read byte by byte through the
// stream. Both ways must give the same outcome, the same tree and the same values.
#include <functional>

#include "Asn1TestUtil.h"
#include "PlainStream.h"
#include "security/asn1/Asn1Values.h"

using namespace lorq;
using namespace lorq::asn1test;

namespace {
using K = TVyASN1Kind;

TBytes Oid(const char* hex) {
  return Der(0x06, Hex(hex));
}
TBytes AlgId() {
  return Der(0x30, {Oid("2A 86 48 86 F7 0D 01 01 0B"), Hex("05 00")});
}
TBytes Name(std::initializer_list<const char*> cns) {
  TBytes rdns;
  for (const char* cn : cns)
    rdns = Cat({rdns, Der(0x31, {Der(0x30, {Oid("55 04 03"), Der(0x13, Bytes(cn))})})});
  return Der(0x30, rdns);
}
TBytes Extensions(int count) {
  TBytes list;
  for (int i = 0; i < count; ++i)
    list = Cat({list, Der(0x30, {Oid("55 1D 0E"), i % 2 ? TBytes{} : Hex("01 01 FF"),
                                 Der(0x04, TBytes(static_cast<size_t>(3 + i), 0x40))})});
  return Der(0xA3, {Der(0x30, list)});
}
TBytes Certificate(const TBytes& name, int extensions, bool version = true) {
  const TBytes validity =
      Der(0x30, {Der(0x17, Bytes("240101000000Z")), Der(0x18, Bytes("20500101000000Z"))});
  const TBytes spki =
      Der(0x30, {AlgId(), Der(0x03, Cat({{0x00}, Der(0x30, {Der(0x02, TBytes(129, 0x5A))})}))});
  const TBytes tbs =
      Der(0x30, {version ? Hex("A0 03 02 01 02") : TBytes{}, Hex("02 02 01 23"), AlgId(), name,
                 validity, Name({"leaf"}), spki, extensions ? Extensions(extensions) : TBytes{}});
  return Der(0x30, {tbs, AlgId(), Der(0x03, Cat({{0x00}, TBytes(64, 0x77)}))});
}

// 1 loaded, 0 did not fit, else 2 + the error code.
int Outcome(const std::function<bool()>& load) {
  try {
    return load() ? 1 : 0;
  } catch (const EVyError& e) {
    return 2 + static_cast<int>(e.ErrorCode());
  }
}

// Every node that the load placed, with where it lies and its value as text (or the error code
// reading it raised); instances in their order.
void Placed(TVyLexemInfo& n, std::string& out) {
  out += StringToUtf8(n.Name()) + " t=" + std::to_string(static_cast<int>(n.DataType())) +
         " st=" + std::to_string(n.Status().Bits()) + " @" + std::to_string(n.Value().Offset) +
         "+" + std::to_string(n.Value().HeaderSize) + "+" + std::to_string(n.Value().Size);
  if (!n.IsContainer() && !n.IsEmpty()) {
    try {
      out += " =" + StringToUtf8(n.AsString());
    } catch (const EVyError& e) {
      out += " !" + std::to_string(static_cast<int>(e.ErrorCode()));
    } catch (const std::exception& e) { // a time with digits out of range, for one
      out += std::string(" !") + e.what();
    }
  }
  out += "\n";
  if (TVyLexemContainer* c = n.AsContainer()) {
    for (auto& child : c->Children())
      Placed(*child, out);
    for (int i = 0; i < n.Count(); ++i)
      Placed(*n.Items(i), out);
  }
}
std::string Placed(TVyASN1Compiler& codec) {
  std::string s;
  if (TVyLexemInfo* top = codec.TopNode()) Placed(*top->Parent(), s);
  return s;
}

// Both are loaded from their start, so the offsets agree too. True when the data loaded.
bool ExpectSameAsThroughAStream(K kind, const TBytes& der, const std::string& what) {
  SCOPED_TRACE(what);
  TVyASN1Compiler own, plain;
  const int a = Outcome([&] { return own.Load(kind, der); });
  const int b = Outcome([&] { return plain.Load(kind, std::make_shared<TPlainStream>(der)); });
  EXPECT_EQ(a, b);
  if (a != 1 || b != 1) return false;
  EXPECT_EQ(Placed(own), Placed(plain));
  EXPECT_EQ(own.Encode(), plain.Encode());
  return true;
}
} // namespace

TEST(ASN1Sources, MemoryAndStreamReadTheSameHeaders) {
  const TBytes cert = Certificate(Name({"a", "b", "c"}), 5);
  struct Case {
    const char* what;
    K kind;
    TBytes der;
    bool loads;
  } cases[] = {
      {"certificate", K::akCertificate, cert, true},
      {"no version, no extensions", K::akCertificate, Certificate(Name({"x"}), 0, false), true},
      {"trailing byte", K::akCertificate, Cat({cert, Hex("00")}), false},
      {"cut short", K::akCertificate, TBytes(cert.begin(), cert.end() - 1), false},
      // Length forms the reader accepts: long forms, also non-minimal ones, up to eight octets.
      {"81 form", K::akDSASignature, Hex("30 81 06 02 01 01 02 01 02"), true},
      {"82 form", K::akDSASignature, Hex("30 82 00 07 02 81 01 01 02 01 02"), true},
      {"88 form", K::akDSASignature, Hex("30 88 00 00 00 00 00 00 00 08 02 01 01 02 82 00 01 02"),
       true},
      {"89 form", K::akDSASignature, Hex("30 89 00 00 00 00 00 00 00 00 06 02 01 01 02 01 02"),
       false},
      {"length past the end", K::akDSASignature, Hex("30 07 02 01 01 02 01 02"), false},
      {"length octets cut", K::akDSASignature, Hex("30 06 02 83 00 01"), false},
      {"wrapping length", K::akDSASignature, Hex("30 88 80 00 00 00 00 00 00 01 02 01"), false},
      {"primitive indefinite", K::akDSASignature, Hex("30 06 02 80 01 00 00 00"), false},
      {"indefinite", K::akDSASignature, Hex("30 80 02 01 01 02 01 02 00 00"), true},
      {"indefinite without end", K::akDSASignature, Hex("30 80 02 01 01 02 01 02"), false},
      {"one byte", K::akDSASignature, Hex("30"), false},
      // An ANY takes a tag of more than one octet; a typed node does not.
      {"long tag in ANY", K::akAttribute, Hex("30 0A 06 03 55 04 03 31 03 9F 21 00"), true},
      {"long tag cut", K::akAttribute, Hex("30 0A 06 03 55 04 03 31 03 9F A1 80"), false},
      {"long tag for INTEGER", K::akDSASignature, Hex("30 07 1F 02 01 01 02 01 02"), false},
      {"indefinite ANY", K::akAttribute,
       Cat({Hex("30 15 06 03 55 04 03 31 0E"), Hex("30 80 04 01 AA 30 80 02 01 09 00 00 00 00")}),
       true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExpectSameAsThroughAStream(c.kind, c.der, c.what), c.loads) << c.what;
  // Every prefix of a certificate, and every single flipped bit of its first 120 bytes.
  for (size_t n = 0; n < cert.size(); n += 7)
    ExpectSameAsThroughAStream(K::akCertificate, TBytes(cert.begin(), cert.begin() + n),
                               "prefix " + std::to_string(n));
  for (size_t i = 0; i < 120; ++i)
    for (int bit = 0; bit < 8; ++bit) {
      TBytes flipped = cert;
      flipped[i] ^= static_cast<uint8_t>(1 << bit);
      ExpectSameAsThroughAStream(K::akCertificate, flipped,
                                 "flip " + std::to_string(i) + "." + std::to_string(bit));
    }
}

TEST(ASN1Sources, ReloadsRefillTheCopyOnlyWhenNothingElseHoldsIt) {
  const TBytes big = Certificate(Name({"a", "b", "c", "d"}), 6);
  const TBytes small = Certificate(Name({"e"}), 1, false);
  TVyASN1Compiler codec;
  ASSERT_TRUE(codec.Load(K::akCertificate, big));
  // A caller holding the stream keeps the bytes it holds: the next load makes a copy of its own.
  std::shared_ptr<TStream> held = codec.TopNode()->GetStream();
  ASSERT_TRUE(codec.Load(K::akCertificate, small));
  EXPECT_EQ(static_cast<TMemoryStream&>(*held).Bytes(), big);
  EXPECT_NE(codec.TopNode()->GetStream(), held);
  held.reset();

  // Shorter, longer, shorter again, with a failed load and the empty template between them:
  // each load reads as a fresh codec does, and the copy holds exactly the input.
  const std::pair<const char*, TBytes> loads[] = {
      {"small", small},       {"big", big},       {"cut", TBytes(big.begin(), big.begin() + 300)},
      {"small again", small}, {"big again", big},
  };
  for (int round = 0; round < 2; ++round)
    for (const auto& load : loads) {
      const TBytes& der = load.second;
      SCOPED_TRACE(load.first);
      if (round) {
        ASSERT_TRUE(codec.Load(K::akCertificate));
      }
      TVyASN1Compiler fresh;
      const int want = Outcome([&] { return fresh.Load(K::akCertificate, der); });
      ASSERT_EQ(Outcome([&] { return codec.Load(K::akCertificate, der); }), want);
      if (want != 1) continue;
      EXPECT_EQ(Placed(codec), Placed(fresh));
      EXPECT_EQ(static_cast<TMemoryStream&>(*codec.TopNode()->GetStream()).Bytes(), der);
    }

  // Bytes taken from the codec's own copy are copied before that copy is let go.
  ASSERT_TRUE(codec.Load(K::akCertificate, big));
  const TBytes* own = &static_cast<TMemoryStream&>(*codec.TopNode()->GetStream()).Bytes();
  TVyLexemInfo* subject = codec[u"Subject"];
  const int at = static_cast<int>(subject->Value().Offset);
  const int size = static_cast<int>(subject->Value().HeaderSize + subject->Value().Size);
  ASSERT_TRUE(codec.Load(K::akName, *own, at, size));
  EXPECT_EQ(codec.TopNode()->Count(), 1);
  EXPECT_EQ(codec[u"AttrValue"]->AsString(), u"leaf");
  ASSERT_TRUE(codec.Load(K::akCertificate, big));
  own = &static_cast<TMemoryStream&>(*codec.TopNode()->GetStream()).Bytes();
  ASSERT_TRUE(codec.Load(K::akCertificate, *own)); // the whole copy
  TVyASN1Compiler fresh;
  ASSERT_TRUE(fresh.Load(K::akCertificate, big));
  EXPECT_EQ(Placed(codec), Placed(fresh));
}

TEST(ASN1Sources, ValuesReadAlikeFromTheCopyAndFromAStream) {
  // Values of every reader, read from the codec's copy and from a caller's stream; both leave
  // the stream's position after the content, as a read through the stream does.
  const TBytes cert = Certificate(Name({"a", "b"}), 2);
  TVyASN1Compiler own, plain;
  ASSERT_TRUE(own.Load(K::akCertificate, cert));
  ASSERT_TRUE(plain.Load(K::akCertificate, std::make_shared<TPlainStream>(cert)));
  const std::pair<const char16_t*, std::function<std::string(TVyLexemInfo&)>> reads[] = {
      {u"SerialNumber", [](TVyLexemInfo& n) { return ToHex(n.AsBigInteger()); }},
      {u"SerialNumber", [](TVyLexemInfo& n) { return std::to_string(n.AsInteger()); }},
      {u"NotBefore", [](TVyLexemInfo& n) { return std::to_string(n.AsDateTime()); }},
      {u"NotAfter", [](TVyLexemInfo& n) { return StringToUtf8(n.AsString()); }},
      {u"SubjectPublicKey", [](TVyLexemInfo& n) { return ToHex(n.AsBytes()); }},
      {u"SignatureValue", [](TVyLexemInfo& n) { return StringToUtf8(n.AsString()); }},
      {u"SignatureValue", [](TVyLexemInfo& n) { return ToHex(n.EncodedData()); }},
      {u"AttrValue", [](TVyLexemInfo& n) { return StringToUtf8(n.AsWideString()); }},
      {u"AttrType", [](TVyLexemInfo& n) { return StringToUtf8(n.AsOID()); }},
      {u"Critical", [](TVyLexemInfo& n) { return std::to_string(n.AsBoolean()); }},
      {u"ExtnValue", [](TVyLexemInfo& n) { return ToHex(n.AsBytes()); }},
  };
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(StringToUtf8(name));
    TVyLexemInfo& a = *own[name];
    TVyLexemInfo& b = *plain[name];
    EXPECT_EQ(read(a), read(b));
    const int64_t end = a.Value().Offset + a.Value().HeaderSize + a.Value().Size;
    EXPECT_EQ(a.GetStream()->Position(), end);
    EXPECT_EQ(b.GetStream()->Position(), end);
  }
  // A value placed outside the data is refused alike.
  TVyLexemValue outside = own[u"SerialNumber"]->Value();
  outside.Offset = static_cast<int64_t>(cert.size()) - 1;
  for (TVyASN1Compiler* c : {&own, &plain}) {
    TStream* s = c->TopNode()->GetStream().get();
    EXPECT_VY(seWrongDataFormat, TVyASN1Reader::ReadString(s, outside));
    EXPECT_VY(seWrongDataFormat, TVyASN1Reader::ReadBytes(s, outside));
    EXPECT_VY(seWrongDataFormat, TVyASN1Reader::ReadContent(s, outside));
  }
}
