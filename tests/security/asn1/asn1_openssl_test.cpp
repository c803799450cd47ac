// Structures made by the openssl command load into their kinds: every node agrees with
// `openssl asn1parse` on offset, header size, length, type and value, and encoding the tree gives
// the input back.
#include <openssl/objects.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "Asn1TestUtil.h"
#include "rtl/TextConvert.h"

using namespace lorq;
using namespace lorq::asn1test;

namespace {
using K = TVyASN1Kind;
namespace fs = std::filesystem;

class TempDir {
public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "lorq-asn1-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    FPath = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  const fs::path& Path() const { return FPath; }
  std::string operator/(const std::string& name) const { return (FPath / name).string(); }

private:
  fs::path FPath;
};

// One line of `openssl asn1parse`.
struct TEntry {
  int64_t Offset = 0, HeaderLength = 0, Length = 0;
  bool Constructed = false;
  std::string Type, Value;
};

class Material : public testing::Test {
protected:
  TempDir Dir;

  // Runs cmd in the folder; its output goes to log.txt unless cmd sends it elsewhere.
  void Run(const std::string& cmd, const std::string& output = "log.txt") {
    std::string full =
        "cd '" + Dir.Path().string() + "' && (" + cmd + ") >>" + output + " 2>>log.txt";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  TBytes Read(const std::string& name) {
    std::ifstream f(Dir / name, std::ios::binary);
    return TBytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  std::string Write(const TBytes& data) {
    std::string name = "blob" + std::to_string(++FBlobs) + ".der";
    std::ofstream(Dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return name;
  }

  void MakeRsaCertificate() {
    Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -days 30 "
        "-subj '/CN=test rsa/O=Lorq/C=DE' -addext 'subjectAltName=DNS:a.example,IP:127.0.0.1' "
        "-addext 'keyUsage=critical,digitalSignature,keyCertSign,cRLSign' "
        "-addext 'extendedKeyUsage=serverAuth,clientAuth'");
    Run("openssl x509 -in rsa.pem -outform DER -out rsa.der");
  }

  // Entries by offset in file, moved by shift.
  std::map<int64_t, TEntry> Parse(const std::string& file, int64_t shift = 0) {
    std::string out = "asn1parse" + std::to_string(++FBlobs) + ".txt";
    Run("openssl asn1parse -inform DER -in " + file, out);
    std::ifstream f(Dir / out);
    std::map<int64_t, TEntry> entries;
    static const std::regex line(
        R"(^\s*(\d+):d=\s*\d+\s+hl=\s*(\d+)\s+l=\s*(\d+)\s+(prim|cons):\s*([\s\S]*)$)");
    std::string text;
    TEntry* last = nullptr;
    while (std::getline(f, text)) {
      std::smatch m;
      if (!std::regex_match(text, m, line)) {
        if (last) last->Value += "\n" + text; // a printable value with a line break
        continue;
      }
      TEntry e;
      e.Offset = std::stoll(m[1]) + shift;
      e.HeaderLength = std::stoll(m[2]);
      e.Length = std::stoll(m[3]);
      e.Constructed = m[4] == "cons";
      std::string rest = m[5];
      size_t colon = rest.find(':');
      e.Type = rest.substr(0, colon);
      if (colon != std::string::npos) e.Value = rest.substr(colon + 1);
      const std::string dump = "[HEX DUMP]";
      if (size_t at = e.Type.find(dump); at != std::string::npos) {
        e.Type.erase(at);
        e.Value = dump + ":" + e.Value;
      }
      while (!e.Type.empty() && e.Type.back() == ' ')
        e.Type.pop_back();
      last = &(entries[e.Offset] = e);
    }
    return entries;
  }

  // Loads data into kind and compares the whole tree with asn1parse; the loaded codec is kept.
  void Check(K kind, const TBytes& data, TVyASN1Compiler& codec) {
    ASSERT_FALSE(data.empty());
    ASSERT_TRUE(codec.Load(kind, data)) << static_cast<int>(kind);
    FEntries = Parse(Write(data));
    FExplained.clear();
    FOpaque.clear();
    Walk(*codec.TopNode()->Parent());
    for (auto& [offset, e] : FEntries) {
      bool inside = false;
      for (auto& [from, to] : FOpaque)
        inside |= offset >= from && offset < to;
      EXPECT_TRUE(FExplained.count(offset) || inside)
          << "kind " << static_cast<int>(kind) << ": no node for the " << e.Type << " at "
          << offset;
    }
    EXPECT_EQ(codec.Encode(), data) << "kind " << static_cast<int>(kind);
  }
  void Check(K kind, const TBytes& data) {
    TVyASN1Compiler codec;
    Check(kind, data, codec);
  }

private:
  int FBlobs = 0;
  std::map<int64_t, TEntry> FEntries;
  std::set<int64_t> FExplained;
  std::vector<std::pair<int64_t, int64_t>> FOpaque;

  static const char* TypeName(DT t) {
    switch (t) {
    case DT::dtBool:
      return "BOOLEAN";
    case DT::dtInt:
      return "INTEGER";
    case DT::dtBit:
      return "BIT STRING";
    case DT::dtOctStr:
      return "OCTET STRING";
    case DT::dtNull:
      return "NULL";
    case DT::dtOID:
      return "OBJECT";
    case DT::dtEnum:
      return "ENUMERATED";
    case DT::dtUTF8Str:
      return "UTF8STRING";
    case DT::dtNumericStr:
      return "NUMERICSTRING";
    case DT::dtPrintableStr:
      return "PRINTABLESTRING";
    case DT::dtTeletexStr:
      return "T61STRING";
    case DT::dtIA5Str:
      return "IA5STRING";
    case DT::dtVisibleStr:
      return "VISIBLESTRING";
    case DT::dtBMPStr:
      return "BMPSTRING";
    case DT::dtUniversalStr:
      return "UNIVERSALSTRING";
    case DT::dtUTCTime:
      return "UTCTIME";
    case DT::dtGenTime:
      return "GENERALIZEDTIME";
    case DT::dtSeq:
      return "SEQUENCE";
    case DT::dtSet:
      return "SET";
    default:
      return "?";
    }
  }

  const TEntry* At(int64_t offset, TVyLexemInfo& n) {
    auto it = FEntries.find(offset);
    if (it == FEntries.end()) {
      ADD_FAILURE() << "asn1parse has no element at " << offset << " for \""
                    << StringToUtf8(n.Name()) << "\"";
      return nullptr;
    }
    FExplained.insert(offset);
    return &it->second;
  }

  void Walk(TVyLexemInfo& n) {
    auto* c = n.AsContainer();
    if (n.ClassType() == TVyLexemClass::lcRoot) {
      for (auto& child : c->Children())
        if (!child->IsEmpty()) Walk(*child);
      return;
    }
    if (n.DataType() == DT::dtChoice && c) {
      ASSERT_GE(c->Selected(), 0) << StringToUtf8(n.Name());
      Walk(*c->Child(c->Selected()));
      return;
    }
    const TVyLexemValue& v = n.Value();
    if (n.Value().HeaderSize == 0) { // an array instance: one element without a header of its own
      const TEntry* e = At(v.Offset, n);
      if (e) {
        EXPECT_EQ(e->HeaderLength + e->Length, v.Size) << "instance at " << v.Offset;
      }
      for (auto& child : c->Children())
        if (!child->IsEmpty()) Walk(*child);
      return;
    }
    // The node's headers: an explicit wrapper (or two) and the element's own.
    int64_t pos = v.Offset, headers = v.HeaderSize;
    const TEntry* e = nullptr;
    while (headers > 0) {
      e = At(pos, n);
      if (!e) return;
      headers -= e->HeaderLength;
      pos += e->HeaderLength;
      EXPECT_EQ(e->Length, headers + v.Size) << StringToUtf8(n.Name()) << " at " << e->Offset;
    }
    EXPECT_EQ(headers, 0) << StringToUtf8(n.Name());
    const bool implicit = n.Status().Contains(TVyLexemStatus::lsImplicit);
    const bool wrapped = e->Type.rfind("cont [", 0) == 0;
    if (implicit || wrapped) {
      // An implicit tag, or an ANY that keeps its wrapper.
      EXPECT_TRUE(wrapped) << StringToUtf8(n.Name()) << ": " << e->Type;
    } else {
      EXPECT_EQ(e->Type, TypeName(n.DataType())) << StringToUtf8(n.Name()) << " at " << e->Offset;
      CheckValue(n, *e);
    }
    if (!c || c->ChildCount() == 0) { // content not matched: a leaf, or an ANY
      FOpaque.push_back({pos, pos + v.Size});
      return;
    }
    if (c->ClassType() == TVyLexemClass::lcArray) {
      for (int i = 0; i < n.Count(); ++i)
        Walk(*n.Items(i));
      return;
    }
    if (n.DataType() == DT::dtOctStr || n.DataType() == DT::dtBit) {
      // Encapsulated elements: asn1parse shows them when given the content alone.
      const bool bit = n.DataType() == DT::dtBit;
      auto inner = Parse(Write(n.AsBytes()), pos + (bit ? 1 : 0));
      FEntries.insert(inner.begin(), inner.end());
    }
    int64_t end = pos + (n.DataType() == DT::dtBit ? 1 : 0);
    for (auto& child : c->Children())
      if (!child->IsEmpty()) {
        Walk(*child);
        end = std::max(end, ElementEnd(*child));
      }
    // Elements after the last one the schema knows are not matched.
    if (end < pos + v.Size) FOpaque.push_back({end, pos + v.Size});
  }

  static int64_t ElementEnd(TVyLexemInfo& n) {
    if (n.DataType() == DT::dtChoice && n.IsContainer())
      return ElementEnd(*n.AsContainer()->Child(n.AsContainer()->Selected()));
    return n.Value().Offset + n.Value().HeaderSize + n.Value().Size;
  }

  void CheckValue(TVyLexemInfo& n, const TEntry& e) {
    const std::string name = StringToUtf8(n.Name());
    switch (n.DataType()) {
    case DT::dtInt:
      if (e.Value.rfind("-", 0) != 0) {
        EXPECT_EQ(StringToUtf8(BytesToHexStr(n.AsBigInteger())), e.Value) << name;
      }
      break;
    case DT::dtEnum:
      EXPECT_EQ(StringToUtf8(n.AsString()), e.Value) << name;
      break;
    case DT::dtBool:
      EXPECT_EQ(n.AsBoolean(), e.Value != "0") << name;
      break;
    case DT::dtOID: {
      ASN1_OBJECT* obj = OBJ_txt2obj(StringToUtf8(n.AsOID()).c_str(), 1);
      ASSERT_NE(obj, nullptr) << name;
      char text[128];
      OBJ_obj2txt(text, sizeof text, obj, 0);
      ASN1_OBJECT_free(obj);
      EXPECT_EQ(std::string(text), e.Value) << name;
      break;
    }
    case DT::dtUTCTime:
    case DT::dtGenTime: {
      int y, mo, d, h, mi, s, ms;
      DecodeDateTime(n.AsDateTime(), y, mo, d, h, mi, s, ms);
      String text = n.DataType() == DT::dtUTCTime ? Format(u"%.2d", y % 100) : Format(u"%.4d", y);
      text += Format(u"%.2d%.2d%.2d%.2d%.2dZ", mo, d, h, mi, s);
      EXPECT_EQ(StringToUtf8(text), e.Value) << name;
      break;
    }
    case DT::dtOctStr:
      if (n.AsContainer()->ChildCount() == 0) {
        const TBytes bytes = n.AsBytes();
        if (e.Value.rfind("[HEX DUMP]:", 0) == 0)
          EXPECT_EQ("[HEX DUMP]:" + StringToUtf8(BytesToHexStr(bytes)), e.Value) << name;
        else
          EXPECT_EQ(std::string(bytes.begin(), bytes.end()), e.Value) << name;
      }
      break;
    default:
      if (IsStringType(n.DataType())) {
        EXPECT_EQ(StringToUtf8(n.AsString()), e.Value) << name;
      }
      break;
    }
  }
};

} // namespace

// Lookups from the codec's root skip the tree search for names at one fixed place: every name of
// the schema (and its upper-case form) must still give the node the search gives, over loads of
// different certificates into one codec, and once a node is added where the search finds it first.
TEST_F(Material, RootLookupsAgreeWithTheTreeSearch) {
  MakeRsaCertificate();
  Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key "
      "-out ec.pem -days 9000 -subj '/CN=test ec/emailAddress=ec@example.org'");
  Run("openssl x509 -in ec.pem -outform DER -out ec.der");
  TVyASN1Compiler codec;
  codec.Load(K::akCertificate);
  std::vector<String> names;
  auto collect = [&](auto& self, TVyLexemInfo& n) -> void {
    if (TVyLexemContainer* c = n.AsContainer())
      for (const auto& child : c->Children()) {
        names.push_back(child->Name());
        String upper = child->Name();
        for (Char& ch : upper)
          if (ch >= u'a' && ch <= u'z') ch = static_cast<Char>(ch - 32);
        names.push_back(upper);
        self(self, *child);
      }
  };
  collect(collect, *codec.TopNode()->Parent());
  ASSERT_GT(names.size(), 40u);
  names.push_back(u"NoSuchNode");
  auto searched = [](TVyASN1Compiler& c, const String& name) -> TVyLexemInfo* {
    try {
      return c.TopNode()->Parent()->GetNode(name);
    } catch (const EVyError&) {
      return nullptr;
    }
  };
  auto looked = [](TVyASN1Compiler& c, const String& name) -> TVyLexemInfo* {
    try {
      return c[name];
    } catch (const EVyError&) {
      return nullptr;
    }
  };
  for (const char* file : {"rsa.der", "ec.der", "rsa.der", "ec.der"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(codec.Load(K::akCertificate, Read(file)));
    for (const String& name : names)
      EXPECT_EQ(looked(codec, name), searched(codec, name)) << StringToUtf8(name);
  }
  // A serial number added beside TBSCertificate is met before the one inside it.
  TVyLexemInfo* inner = codec[u"SerialNumber"];
  const String extra = u"\"SerialNumber\" INT";
  codec.ParseSchema(extra, 1, static_cast<int>(extra.size()), *codec.TopNode()->AsContainer());
  EXPECT_NE(codec[u"SerialNumber"], inner);
  EXPECT_EQ(codec[u"SerialNumber"], searched(codec, u"SerialNumber"));
  // The next load brings the template's shape back.
  ASSERT_TRUE(codec.Load(K::akCertificate, Read("rsa.der")));
  EXPECT_EQ(codec[u"SerialNumber"], searched(codec, u"SerialNumber"));
  EXPECT_EQ(codec[u"SerialNumber"]->Parent()->Name(), u"TBSCertificate");
}

TEST_F(Material, Certificates) {
  MakeRsaCertificate();
  Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key "
      "-out ec.pem -days 9000 -subj '/CN=test ec/emailAddress=ec@example.org'");
  Run("openssl x509 -in ec.pem -outform DER -out ec.der");
  Run("openssl req -x509 -newkey ed25519 -nodes -keyout ed.key -out ed.pem -days 30 -subj "
      "'/CN=test ed'");
  Run("openssl x509 -in ed.pem -outform DER -out ed.der");
  for (const char* file : {"rsa.der", "ec.der", "ed.der"}) {
    SCOPED_TRACE(file);
    TVyASN1Compiler cert;
    Check(K::akCertificate, Read(file), cert);
    EXPECT_EQ(cert[u"Version"]->AsInteger(), 2);
    // Each extension value in its own kind.
    TVyLexemInfo* exts = cert[u"Extensions"];
    ASSERT_GT(exts->Count(), 0);
    for (int i = 0; i < exts->Count(); ++i) {
      String oid = exts->Items(i)->Nodes(u"ExtnID")->AsOID();
      TBytes value = exts->Items(i)->Nodes(u"ExtnValue")->AsBytes();
      static const std::map<String, K> kinds = {
          {u"2.5.29.14", K::akSubjectKeyIdentifier},   {u"2.5.29.15", K::akKeyUsage},
          {u"2.5.29.17", K::akGeneralNames},           {u"2.5.29.19", K::akBasicConstraints},
          {u"2.5.29.35", K::akAuthorityKeyIdentifier}, {u"2.5.29.37", K::akExtendedKeyUsage}};
      auto k = kinds.find(oid);
      ASSERT_NE(k, kinds.end()) << StringToUtf8(oid);
      TVyASN1Compiler ext;
      Check(k->second, value, ext);
      if (oid == u"2.5.29.17") {
        TVyLexemInfo* names = ext.TopNode();
        ASSERT_EQ(names->Count(), 2);
        EXPECT_EQ(names->Items(0)->Nodes(u"Name")->Name(), u"DNSName");
        EXPECT_EQ(names->Items(0)->Nodes(u"Name")->AsString(), u"a.example");
        EXPECT_EQ(names->Items(1)->Nodes(u"Name")->Name(), u"IPAddress");
        EXPECT_EQ(ToHex(names->Items(1)->Nodes(u"Name")->AsBytes()), "7F 00 00 01");
      }
    }
  }
  // A validity beyond 2049 is a GeneralizedTime.
  TVyASN1Compiler ec;
  ASSERT_TRUE(ec.Load(K::akCertificate, Read("ec.der")));
  EXPECT_EQ(ec[u"NotAfter"]->DataType(), DT::dtGenTime);
  EXPECT_EQ(ec[u"NotBefore"]->DataType(), DT::dtUTCTime);
  // Public keys on their own.
  Run("openssl pkey -in rsa.key -pubout -outform DER -out rsapub.der");
  Check(K::akSubjectPublicKeyInfo, Read("rsapub.der"));
  TVyASN1Compiler rsaPub;
  Check(K::akRSASubjectPublicKeyInfo, Read("rsapub.der"), rsaPub);
  Run("openssl rsa -in rsa.key -noout -modulus > modulus.txt");
  TBytes modulus = Read("modulus.txt");
  EXPECT_EQ("Modulus=" + StringToUtf8(BytesToHexStr(rsaPub[u"PubMod"]->AsBigInteger())) + "\n",
            std::string(modulus.begin(), modulus.end()));
  EXPECT_EQ(rsaPub[u"PubExp"]->AsInteger(), 65537);
}

TEST_F(Material, OneCodecLoadingManyCertificatesAgreesWithAsn1parseEachTime) {
  // A codec that loads the same kind again reuses its tree and its array instances: each load
  // must still agree node for node with asn1parse, whatever the loads before it left behind
  // (more or fewer names and extensions, a failed load, values set, a node added, the empty
  // template).
  MakeRsaCertificate();
  Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key "
      "-out ec.pem -days 30 -subj '/CN=test ec/OU=a/OU=b/O=Lorq/L=Here/C=DE'");
  Run("openssl x509 -in ec.pem -outform DER -out ec.der");
  const TBytes rsa = Read("rsa.der"), ec = Read("ec.der");
  TBytes garbled = rsa;
  garbled[3] ^= 0x01; // the certificate's length
  TVyASN1Compiler codec;
  // Data that does not fit (false) or is malformed (seWrongDataFormat) fails either way.
  auto ExpectLoadFails = [&](const TBytes& data) {
    try {
      EXPECT_FALSE(codec.Load(K::akCertificate, data));
    } catch (const EVyError& e) {
      EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seWrongDataFormat);
    }
  };
  const std::vector<std::pair<const char*, std::function<void()>>> before = {
      {"nothing", [] {}},
      {"same certificate", [&] { ASSERT_TRUE(codec.Load(K::akCertificate, rsa)); }},
      {"more names, fewer extensions", [&] { ASSERT_TRUE(codec.Load(K::akCertificate, ec)); }},
      {"a garbled load", [&] { ExpectLoadFails(garbled); }},
      {"a truncated load", [&] { ExpectLoadFails(TBytes(rsa.begin(), rsa.end() - 40)); }},
      {"values set",
       [&] {
         ASSERT_TRUE(codec.Load(K::akCertificate, ec));
         codec[u"SerialNumber"]->SetAsInteger(7);
         codec[u"Subject"]->SetCount(9);
       }},
      {"a child added",
       [&] {
         ASSERT_TRUE(codec.Load(K::akCertificate, rsa));
         codec[u"Validity"]->AsContainer()->AddChild(DT::dtInt, false);
       }},
      {"the empty template", [&] { ASSERT_TRUE(codec.Load(K::akCertificate)); }},
      {"another kind", [&] { ASSERT_TRUE(codec.Load(K::akExtensions)); }},
  };
  for (const auto& [what, step] : before) {
    for (const TBytes* cert : {&rsa, &ec}) {
      SCOPED_TRACE(std::string(what) + (cert == &rsa ? ", then rsa" : ", then ec"));
      step();
      Check(K::akCertificate, *cert, codec);
      TVyASN1Compiler fresh;
      ASSERT_TRUE(fresh.Load(K::akCertificate, *cert));
      EXPECT_EQ(codec[u"Subject"]->Count(), fresh[u"Subject"]->Count());
      EXPECT_EQ(codec[u"Extensions"]->Count(), fresh[u"Extensions"]->Count());
      EXPECT_EQ(codec[u"SerialNumber"]->AsBigInteger(), fresh[u"SerialNumber"]->AsBigInteger());
    }
  }
  // The empty template after loads: nothing of them is left to encode.
  ASSERT_TRUE(codec.Load(K::akCertificate, ec));
  ASSERT_TRUE(codec.Load(K::akCertificate));
  TVyASN1Compiler fresh;
  ASSERT_TRUE(fresh.Load(K::akCertificate));
  EXPECT_EQ(codec[u"Subject"]->Count(), 0);
  EXPECT_TRUE(codec[u"SerialNumber"]->IsEmpty());
  EXPECT_EQ(codec[u"SerialNumber"]->Value().Offset, fresh[u"SerialNumber"]->Value().Offset);
}

TEST_F(Material, RevocationList) {
  MakeRsaCertificate();
  Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key "
      "-out ec.pem -days 30 -subj '/CN=revoked'");
  std::ofstream(Dir / "ca.cnf")
      << "[ca]\ndefault_ca = CA\n[CA]\ndatabase = index.txt\n"
         "crlnumber = crlnumber\ndefault_md = sha256\ndefault_crl_days = 30\n"
         "crl_extensions = ext\n[ext]\nauthorityKeyIdentifier = keyid:always\n";
  Run("touch index.txt && echo 01 > crlnumber");
  Run("openssl ca -config ca.cnf -keyfile rsa.key -cert rsa.pem -revoke ec.pem -crl_reason "
      "keyCompromise");
  Run("openssl ca -config ca.cnf -keyfile rsa.key -cert rsa.pem -revoke rsa.pem");
  Run("openssl ca -config ca.cnf -keyfile rsa.key -cert rsa.pem -gencrl -out crl.pem");
  Run("openssl crl -in crl.pem -outform DER -out crl.der");
  const TBytes crl = Read("crl.der");
  TVyASN1Compiler parsed;
  Check(K::akCRL, crl, parsed);
  EXPECT_EQ(parsed[u"Version"]->AsInteger(), 1);
  EXPECT_FALSE(parsed[u"NextUpdate"]->IsEmpty());
  ASSERT_EQ(parsed[u"RevokedCertificates"]->Count(), 2);
  int withReason = 0;
  for (int i = 0; i < 2; ++i)
    withReason +=
        !parsed[u"RevokedCertificates"]->Items(i)->Nodes(u"CrlEntryExtensions")->IsEmpty();
  EXPECT_EQ(withReason, 1);
  EXPECT_EQ(parsed[u"CrlExtensions"]->Count(), 2);
  Check(K::akCRLUnparsedEntries, crl);
}

TEST_F(Material, PrivateKeys) {
  MakeRsaCertificate();
  Run("openssl rsa -in rsa.key -traditional -outform DER -out rsa1.der");
  Run("openssl pkcs8 -topk8 -nocrypt -in rsa.key -outform DER -out rsa8.der");
  Run("openssl pkcs8 -topk8 -in rsa.key -v2 aes-256-cbc -passout pass:secret -outform DER -out "
      "rsa8e.der");
  Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key");
  Run("openssl pkcs8 -topk8 -nocrypt -in ec.key -outform DER -out ec8.der");
  Run("openssl ec -in ec.key -outform DER -out ec1.der");
  Run("openssl genpkey -algorithm ED25519 -outform DER -out ed8.der");
  TVyASN1Compiler pkcs1;
  Check(K::akRSAPrivateKey, Read("rsa1.der"), pkcs1);
  TVyASN1Compiler pkcs8;
  Check(K::akPKCS8RSAPrivateKey, Read("rsa8.der"), pkcs8);
  for (const char16_t* part : {u"PubMod", u"PubExp", u"D", u"P", u"Q", u"DP", u"DQ", u"U"})
    EXPECT_EQ(pkcs8[part]->AsBigInteger(), pkcs1[part]->AsBigInteger()) << StringToUtf8(part);
  Check(K::akPKCS8PrivateKey, Read("rsa8.der"));
  TVyASN1Compiler encrypted;
  Check(K::akPKCS8PBES2PrivateKey, Read("rsa8e.der"), encrypted);
  EXPECT_EQ(encrypted[u"Algo"]->AsOID(), u"2.16.840.1.101.3.4.1.42");
  EXPECT_EQ(encrypted[u"IV"]->AsBytes().size(), 16u);
  Check(K::akPKCS8EncryptedPrivateKey, Read("rsa8e.der"));
  TVyASN1Compiler ec;
  Check(K::akPKCS8ECPrivateKey, Read("ec8.der"), ec);
  EXPECT_EQ(ec[u"Parameters"]->AsOID(), u"1.2.840.10045.3.1.7");
  TVyASN1Compiler sec1;
  Check(K::akECPrivateKey, Read("ec1.der"), sec1);
  EXPECT_EQ(sec1[u"Named"]->AsOID(), u"1.2.840.10045.3.1.7");
  EXPECT_EQ(sec1[u"PrivateKey"]->AsBytes(), ec[u"PrivateKey"]->Nodes(u"PrivateKey")->AsBytes());
  TVyASN1Compiler ed;
  Check(K::akPKCS8Ed25519PrivateKey, Read("ed8.der"), ed);
  EXPECT_TRUE(ed[u"Parameters"]->IsEmpty());
  EXPECT_EQ(ed[u"PrivateKeyPoint"]->AsBytes().size(), 32u);
}

TEST_F(Material, Pkcs12) {
  MakeRsaCertificate();
  Run("openssl pkcs12 -export -in rsa.pem -inkey rsa.key -passout pass:secret -certpbe NONE -out "
      "p.p12");
  TVyASN1Compiler pfx;
  Check(K::akPFX, Read("p.p12"), pfx);
  EXPECT_EQ(pfx[u"Version"]->AsInteger(), 3);
  EXPECT_EQ(pfx[u"MacData"]->Nodes(u"Algorithm")->AsOID(), u"2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(pfx[u"ContentType"]->AsOID(), u"1.2.840.113549.1.7.1");
  TVyASN1Compiler safe;
  Check(K::akAuthenticatedSafe, pfx[u"Content"]->AsBytes(), safe);
  TVyLexemInfo* infos = safe[u"AuthSafes"];
  ASSERT_EQ(infos->Count(), 2);
  int certs = 0, keys = 0;
  for (int i = 0; i < infos->Count(); ++i) {
    ASSERT_EQ(infos->Items(i)->Nodes(u"ContentType")->AsOID(), u"1.2.840.113549.1.7.1");
    TVyASN1Compiler bags;
    Check(K::akSafeContents, infos->Items(i)->Nodes(u"Content")->AsBytes(), bags);
    TVyLexemInfo* list = bags[u"SafeBags"];
    for (int b = 0; b < list->Count(); ++b) {
      String id = list->Items(b)->Nodes(u"BagID")->AsOID();
      TBytes value = list->Items(b)->Nodes(u"BagValue")->AsBytes();
      EXPECT_EQ(list->Items(b)->Nodes(u"AttrId")->AsOID(), u"1.2.840.113549.1.9.21"); // localKeyID
      if (id == u"1.2.840.113549.1.12.10.1.3") {
        TVyASN1Compiler bag;
        Check(K::akSafeBagValue, value, bag);
        EXPECT_EQ(bag[u"TypeID"]->AsOID(), u"1.2.840.113549.1.9.22.1");
        EXPECT_EQ(bag[u"Value"]->AsBytes(), Read("rsa.der"));
        Check(K::akCertificate, bag[u"Value"]->AsBytes());
        ++certs;
      } else {
        EXPECT_EQ(id, u"1.2.840.113549.1.12.10.1.2");
        Check(K::akPKCS8PBES2PrivateKey, value);
        ++keys;
      }
    }
  }
  EXPECT_EQ(certs, 1);
  EXPECT_EQ(keys, 1);
}

TEST_F(Material, CmsSignedAndEnvelopedData) {
  MakeRsaCertificate();
  std::ofstream(Dir / "msg.txt") << "hello\n";
  Run("openssl cms -sign -nodetach -binary -in msg.txt -signer rsa.pem -inkey rsa.key -outform DER "
      "-out signed.der");
  Run("openssl cms -encrypt -binary -aes256 -in msg.txt -recip rsa.pem -outform DER -out "
      "enveloped.der");
  TVyASN1Compiler sig;
  Check(K::akCMSSignedData, Read("signed.der"), sig);
  EXPECT_EQ(sig[u"ContentType"]->AsOID(), u"1.2.840.113549.1.7.2");
  EXPECT_EQ(sig[u"eContent"]->AsBytes(), Bytes("hello\n"));
  ASSERT_EQ(sig[u"Certificates"]->Count(), 1);
  TVyLexemInfo* certificate = sig[u"Certificates"]->Items(0)->Nodes(u"CertificateDesc");
  EXPECT_EQ(certificate->Name(), u"Certificate");
  EXPECT_EQ(certificate->EncodedData(), Read("rsa.der"));
  ASSERT_EQ(sig[u"SignerInfos"]->Count(), 1);
  TVyLexemInfo* signer = sig[u"SignerInfos"]->Items(0);
  EXPECT_EQ(signer->Nodes(u"Sid")->Name(), u"IssuerAndSerialNumber");
  EXPECT_GE(signer->Nodes(u"SignedAttrs")->Count(), 3);
  Check(K::akCMSSignerInfo, signer->EncodedData());
  TVyASN1Compiler env;
  Check(K::akCMSEnvelopedData, Read("enveloped.der"), env);
  ASSERT_EQ(env[u"RecipientInfos"]->Count(), 1);
  TVyLexemInfo* recipient = env[u"RecipientInfos"]->Items(0)->Nodes(u"RecipientInfo");
  EXPECT_EQ(recipient->Name(), u"ktri");
  EXPECT_EQ(env[u"ContentEncryptionAlgorithm"]->Nodes(u"Algorithm")->AsOID(),
            u"2.16.840.1.101.3.4.1.42");
  Check(K::akCMSKeyTransRecipientInfo, recipient->EncodedData());
}

TEST_F(Material, TruncatedAndGarbledInput) {
  MakeRsaCertificate();
  Run("openssl pkcs12 -export -in rsa.pem -inkey rsa.key -passout pass:secret -out p.p12");
  struct Input {
    K kind;
    TBytes der;
  } inputs[] = {{K::akCertificate, Read("rsa.der")}, {K::akPFX, Read("p.p12")}};
  for (auto& in : inputs) {
    for (size_t n = 0; n < in.der.size(); n += 7)
      EXPECT_TRUE(RefusedOrFalse([&] {
        return TVyASN1Compiler().Load(
            in.kind, TBytes(in.der.begin(), in.der.begin() + static_cast<ptrdiff_t>(n)));
      })) << n;
    uint32_t seed = 99;
    for (int round = 0; round < 500; ++round) {
      TBytes bad = in.der;
      for (int k = 0; k < 3; ++k) {
        seed = seed * 1664525 + 1013904223;
        bad[(seed >> 8) % bad.size()] = static_cast<uint8_t>(seed >> 24);
      }
      TVyASN1Compiler c;
      try {
        if (c.Load(in.kind, bad)) {
          EXPECT_NO_THROW(c.Encode());
        }
      } catch (const EVyError& e) {
        EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seWrongDataFormat) << round;
      }
    }
  }
}
