// Chain verification and the server chain check against chains made by openssl at test time;
// each chain case is also run through `openssl verify`, whose verdict the statuses follow.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "CertTestPki.h"
#include "RecordTestHelpers.h"
#include "tls/CertificateVerifier.h"
#include "tls/HelloExtensionClasses.h"

namespace lorq {
namespace {

using certtest::Ordinals;
using certtest::TPki;
using S = TVyCertificateStatus;

class CertificateChain : public testing::Test {
protected:
  static void SetUpTestSuite() {
    Pki = new TPki();
    TPki& p = *Pki;
    p.Cert("root", "/O=Lorq Test/CN=Lorq Test Root", "", "root", -2, 365);
    p.Cert("int", "/O=Lorq Test/CN=Lorq Test Intermediate", "root", "int");
    p.Cert("leaf", "/CN=lorq.test", "int", "leaf");
    p.Cert("expired", "/CN=lorq.test", "int", "leaf", -60, -30);
    p.Cert("future", "/CN=lorq.test", "int", "leaf", 10, 40);
    p.Cert("notca", "/CN=Not A CA", "root", "not_ca");
    p.Cert("leaf_notca", "/CN=lorq.test", "notca", "leaf");
    p.Cert("int0", "/CN=Path Length Zero", "root", "int_pathlen0");
    p.Cert("int0sub", "/CN=Below Path Length Zero", "int0", "int");
    p.Cert("leaf_deep", "/CN=lorq.test", "int0sub", "leaf");
    p.Cert("nosign", "/CN=No Cert Sign", "root", "no_cert_sign");
    p.Cert("leaf_nosign", "/CN=lorq.test", "nosign", "leaf");
    p.Cert("leaf_critical", "/CN=lorq.test", "int", "leaf_critical");
    p.Key("rsaint", "rsa");
    p.Cert("rsaint", "/CN=RSA Intermediate", "root", "int");
    p.Cert("leaf_md5", "/CN=lorq.test", "rsaint", "leaf", -1, 30, "md5");
    p.Cert("revoked", "/CN=lorq.test", "int", "leaf");
    p.Revoke("revoked", "int");
    p.GenCRL("int");
    p.GenCRL("root");
    p.GenCRL("int", "int_only_ca", "crl_only_ca");
    p.GenCRL("int", "int_other_point", "crl_other_point");
    p.GenCRL("int", "int_own_point", "crl_own_point");
    p.GenCRL("int", "int_unknown", "crl_unknown_critical");
    for (const char* crl :
         {"int", "int_only_ca", "int_other_point", "int_own_point", "int_unknown"})
      p.Run(std::string("cat ") + crl + ".crl.pem root.crl.pem >crls_" + crl + ".pem");
    if (p.Failure.empty()) {
      // The leaf with the last byte of its signature changed.
      TBytes der = p.Der("leaf");
      der.back() ^= 0x01;
      p.Dir.Write("tampered.der", std::string(der.begin(), der.end()));
      p.Run("openssl x509 -inform DER -in tampered.der -out tampered.pem");
    }
  }
  static void TearDownTestSuite() {
    delete Pki;
    Pki = nullptr;
    TVyCryptoAPIStorage::SetSystemRootLocation(u"");
  }
  void SetUp() override { ASSERT_TRUE(Pki->Failure.empty()) << Pki->Failure; }

  // Certificates loaded once per test and kept alive for the chains that refer to them.
  TVyCertificate* Cert(const std::string& Name) {
    auto& slot = Loaded[Name];
    if (!slot) slot = Pki->Load(Name);
    return slot.get();
  }
  TVyCertificateList Refs(std::initializer_list<const char*> Names) {
    TVyCertificateList list(false);
    for (const char* n : Names)
      list.Add(Cert(n));
    return list;
  }
  // A received list owning fresh copies.
  static TVyCertificateList Received(std::initializer_list<const char*> Names) {
    TVyCertificateList list;
    for (const char* n : Names)
      list.Add(Pki->Load(n));
    return list;
  }
  // The CRL callback of a test: serves the root's CRL and, when IntCrl is not empty, the
  // intermediate's CRL read from IntCrl.crl, by distribution point.
  static TVyGetCRLEvent CRLs(const std::string& IntCrl) {
    std::map<String, std::shared_ptr<TVyCRL>> byUrl;
    byUrl[u"http://crl.test/root.crl"] = TVyCRL::FromDer(Pki->Dir.Read("root.crl"));
    if (!IntCrl.empty())
      byUrl[u"http://crl.test/int.crl"] = TVyCRL::FromDer(Pki->Dir.Read(IntCrl + ".crl"));
    return [byUrl](void*, const TVyGeneralNames& Points, bool, std::shared_ptr<TVyCRL>& Crl) {
      for (int i = 0; i < Points.Count(); ++i)
        if (auto it = byUrl.find(Points.Items(i)->Value()); it != byUrl.end()) Crl = it->second;
    };
  }

  static TPki* Pki;
  std::map<std::string, std::unique_ptr<TVyCertificate>> Loaded;
};
TPki* CertificateChain::Pki = nullptr;

struct ChainCase {
  const char* Name;
  std::initializer_list<const char*> Chain; // leaf first, ending with the trusted root
  const char* Untrusted;                    // openssl's -untrusted certificates
  const char* Crls;    // null: no revocation check; else the intermediate's CRL ("": none)
  const char* OpenSSL; // what openssl verify prints for the case
  TVyCertificateStatuses Expected;
};

TEST_F(CertificateChain, VerifyChainFollowsOpenSSLVerify) {
  // clang-format off
  const ChainCase cases[] = {
      {"valid", {"leaf", "int", "root"}, "int", nullptr, ": OK", {}},
      {"expired", {"expired", "int", "root"}, "int", nullptr, "error 10 ", {S::csExpired}},
      {"not yet valid", {"future", "int", "root"}, "int", nullptr, "error 9 ", {S::csExpired}},
      {"CA:FALSE issuer", {"leaf_notca", "notca", "root"}, "notca", nullptr, "error 79 ",
       {S::csInvalidBasicConstraints}},
      {"path length exceeded", {"leaf_deep", "int0sub", "int0", "root"}, "int0sub int0", nullptr,
       "error 25 ", {S::csInvalidBasicConstraints}},
      {"issuer without keyCertSign", {"leaf_nosign", "nosign", "root"}, "nosign", nullptr,
       "error 32 ", {S::csInvalidKeyUsage}},
      {"unknown critical extension", {"leaf_critical", "int", "root"}, "int", nullptr,
       "error 34 ", {S::csUnknownCriticalExtension}},
      {"MD5 signature", {"leaf_md5", "rsaint", "root"}, "rsaint", nullptr, "error 68 ",
       {S::csInsecureSignature}},
      {"bad signature", {"tampered", "int", "root"}, "int", nullptr, "error 7 ",
       {S::csInvalidSignature}},
      {"issuer missing", {"leaf", "root"}, "", nullptr, "error 20 ",
       {S::csIssuerNotEqualSubject, S::csInvalidSignature}},
      {"CRLs, not revoked", {"leaf", "int", "root"}, "int", "int", ": OK", {}},
      {"revoked", {"revoked", "int", "root"}, "int", "int", "error 23 ",
       {S::csCertificateIsRevoked}},
      {"CRL missing", {"leaf", "int", "root"}, "int", "", "error 3 ", {S::csCRLNotFound}},
      // A CRL that does not cover the certificate is no CRL for it, even where it lists it
      // (openssl: "different CRL scope").
      {"CRL of CA certificates only", {"revoked", "int", "root"}, "int", "int_only_ca",
       "error 44 ", {S::csCRLNotFound}},
      {"CRL of another distribution point", {"revoked", "int", "root"}, "int",
       "int_other_point", "error 44 ", {S::csCRLNotFound}},
      {"CRL of its own distribution point", {"revoked", "int", "root"}, "int", "int_own_point",
       "error 23 ", {S::csCertificateIsRevoked}},
      {"CRL with unknown critical extension", {"leaf", "int", "root"}, "int", "int_unknown",
       "error 36 ", {S::csCRLIsNotValid}},
  };
  // clang-format on
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string extra = "-auth_level 1";
    if (c.Crls)
      extra += std::string(" -crl_check_all -CRLfile ") +
               (*c.Crls ? std::string("crls_") + c.Crls + ".pem" : "root.crl.pem");
    std::string leaf = *c.Chain.begin();
    EXPECT_NE(Pki->Verify(leaf, "root", c.Untrusted, extra).find(c.OpenSSL), std::string::npos)
        << Pki->Verify(leaf, "root", c.Untrusted, extra);

    TVyCertificateList chain(false);
    for (const char* n : c.Chain)
      chain.Add(Cert(n));
    TVyGetCRLEvent onGetCRL;
    if (c.Crls) onGetCRL = CRLs(c.Crls);
    TVyCertificateStatuses status{S::csOtherError}; // set whole, not added to
    TVyCertificateChain::VerifyChain(onGetCRL, chain, status);
    EXPECT_EQ(Ordinals(status), Ordinals(c.Expected));
  }
}

TEST_F(CertificateChain, ChainWithoutSelfSignedTopIsUntrusted) {
  TVyCertificateStatuses status;
  TVyCertificateChain::VerifyChain({}, Refs({"leaf", "int"}), status);
  EXPECT_EQ(Ordinals(status), Ordinals({S::csUntrustedRoot}));
  // A self-issued top whose signature is not its own is no anchor either.
  TBytes der = Pki->Der("root");
  der.back() ^= 0x01;
  auto forged = TVyCertificate::FromDer(der);
  EXPECT_TRUE(forged->IsSelfIssued());
  EXPECT_FALSE(forged->IsSelfSigned());
  EXPECT_TRUE(Cert("root")->IsSelfSigned());
  TVyCertificateList chain = Refs({"leaf", "int"});
  chain.Add(forged.get());
  TVyCertificateChain::VerifyChain({}, chain, status);
  EXPECT_TRUE(status.Contains(S::csUntrustedRoot)) << Ordinals(status);
}

// Everything an import reads, as text, for comparing two imports of one certificate.
std::string ImportedFields(const TVyCertificate& c) {
  auto hex = [](const TBytes& b) { return StringToUtf8(BytesToHexStr(b)); };
  std::string out = std::to_string(c.Version()) + "|" + hex(c.GetRawData()) + "|" +
                    hex(c.TBSCertificate()) + "|" + hex(c.SignatureValue()) + "|" +
                    hex(c.SubjectPublicKeyInfo()) + "|" + hex(c.SerialNumber()) + "|" +
                    std::to_string(c.NotBefore()) + "|" + std::to_string(c.NotAfter()) + "|" +
                    StringToUtf8(c.IssuerCommonName()) + "|" + StringToUtf8(c.SubjectCommonName()) +
                    "|" + StringToUtf8(c.SignatureAlgorithm().Algorithm().Value()) + "|" +
                    hex(c.SignatureAlgorithm().Parameters());
  for (int i = 0; i < c.Extensions().Count(); ++i) {
    const auto* e = static_cast<const TVyCertificateExtension*>(c.Extensions().Items(i));
    out += "|" + StringToUtf8(e->ExtnID().Value()) + (e->Critical() ? "!" : "") + "=" +
           hex(e->ExtnValue()) + ":" + std::to_string(static_cast<int>(e->DecodeError())) + ":" +
           StringToUtf8(e->ToString());
  }
  return out;
}

TEST_F(CertificateChain, ImportsOnOneThreadReadWhatAFreshThreadReads) {
  // A thread reuses its codecs from import to import: certificates of other shapes, failed
  // imports of cut and damaged bytes and the same certificate again must each read as they do
  // on a thread that never imported anything.
  const char* names[] = {"root",       "leaf",          "int0",   "leaf_critical", "rsaint",
                         "leaf_md5",   "leaf_critical", "nosign", "root",          "leaf_deep",
                         "leaf_notca", "expired",       "leaf"};
  for (const char* name : names) {
    const TBytes der = Pki->Der(name);
    std::string fresh;
    std::thread([&] { fresh = ImportedFields(*TVyCertificate::FromDer(der)); }).join();
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(ImportedFields(*TVyCertificate::FromDer(der)), fresh) << name;
    // A failed import between two good ones.
    TBytes cut(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(der.size() / 2));
    EXPECT_THROW(TVyCertificate::FromDer(cut), EVyError) << name;
    TBytes damaged = der;
    damaged[der.size() / 3] ^= 0xFF;
    try {
      (void)TVyCertificate::FromDer(damaged); // may still read: only the outcome after counts
    } catch (const EVyError&) {
    }
    EXPECT_EQ(ImportedFields(*TVyCertificate::FromDer(der)), fresh) << name << " after failures";
  }
}

TEST_F(CertificateChain, CRLsThatCannotBeTrusted) {
  // The CRL signed by another CA than the certificate's issuer.
  std::shared_ptr<TVyCRL> rootCrl = TVyCRL::FromDer(Pki->Dir.Read("root.crl"));
  TVyGetCRLEvent wrongIssuer = [&](void*, const TVyGeneralNames&, bool,
                                   std::shared_ptr<TVyCRL>& Crl) { Crl = rootCrl; };
  TVyCertificateStatuses status;
  TVyCertificateChain::VerifyChain(wrongIssuer, Refs({"leaf", "int", "root"}), status);
  EXPECT_EQ(Ordinals(status), Ordinals({S::csCRLIsNotValid}));

  // The right CRL after its next update.
  TVyCertificateChain::VerifyChainAt(CRLs("int"), Refs({"leaf", "int", "root"}), NowUTC() + 40,
                                     status);
  EXPECT_TRUE(status.Contains(S::csCRLIsNotValid)) << Ordinals(status);
}

// ---- the server chain check ----

class ServerChain : public CertificateChain {
protected:
  void SetUp() override {
    CertificateChain::SetUp();
    Pki->Dir.Run("mkdir -p roots empty && cp root.pem roots/");
    TrustRoot(true);
  }
  void TrustRoot(bool Yes) {
    TVyCryptoAPIStorage::SetSystemRootLocation(
        Utf8ToString((Pki->Dir.Path() / (Yes ? "roots" : "empty")).string()));
  }
  // Options with a callback that records the chain it is shown.
  std::unique_ptr<TTLSOptions> Options(const char* ServerName = "lorq.test") {
    auto o = std::make_unique<TTLSOptions>();
    o->SortCertificateChain = true;
    o->ServerName = Utf8ToString(ServerName);
    o->OnServerCertificateValidation = [this](void*, TVyCertificate* Leaf,
                                              TVyCertificateList& Chain, TVyCertificateStatuses&) {
      Seen.clear();
      SeenLeaf = Leaf;
      for (int i = 0; i < Chain.Count(); ++i)
        Seen.push_back(StringToUtf8(Chain[i]->SubjectCommonName()));
    };
    return o;
  }
  static std::vector<std::string> CommonNames(const TVyCertificateList& List) {
    std::vector<std::string> n;
    for (int i = 0; i < List.Count(); ++i)
      n.push_back(StringToUtf8(List[i]->SubjectCommonName()));
    return n;
  }

  std::vector<std::string> Seen;
  TVyCertificate* SeenLeaf = nullptr;
};

using NameList = std::vector<std::string>;

TEST_F(ServerChain, SortsTheReceivedChainAndLeavesTheServersRootOut) {
  TVyCertificateList received = Received({"leaf", "root", "int"});
  TVyCertificateStatuses status = TCertificateVerifier::CheckServerChain(received, *Options());
  EXPECT_EQ(Ordinals(status), "{}");
  EXPECT_EQ(Seen, (NameList{"lorq.test", "Lorq Test Intermediate"}));
  EXPECT_EQ(SeenLeaf, received[0]);
  EXPECT_EQ(CommonNames(received),
            (NameList{"lorq.test", "Lorq Test Intermediate", "Lorq Test Root"}));

  // Unsorted, the chain is taken as received and the server's root is judged by the store.
  std::unique_ptr<TTLSOptions> unsorted = Options();
  unsorted->SortCertificateChain = false;
  TVyCertificateList asSent = Received({"leaf", "root", "int"});
  status = TCertificateVerifier::CheckServerChain(asSent, *unsorted);
  EXPECT_TRUE(status.Contains(S::csIssuerNotEqualSubject)) << Ordinals(status);
  EXPECT_EQ(Seen.size(), 3u);
}

TEST_F(ServerChain, TheRootStoreDecidesTrust) {
  TVyCertificateList received = Received({"leaf", "int"});
  EXPECT_EQ(Ordinals(TCertificateVerifier::CheckServerChain(received, *Options())), "{}");
  TrustRoot(false);
  EXPECT_EQ(Ordinals(TCertificateVerifier::CheckServerChain(received, *Options())),
            Ordinals({S::csUntrustedRoot}));
  // A server that sends its root as well gains nothing by it.
  TVyCertificateList withRoot = Received({"leaf", "int", "root"});
  EXPECT_EQ(Ordinals(TCertificateVerifier::CheckServerChain(withRoot, *Options())),
            Ordinals({S::csUntrustedRoot}));
}

TEST_F(ServerChain, CACertificateIsUsedAndTakenOutAgain) {
  TrustRoot(false);
  TVyCertificateList received = Received({"leaf", "int"});
  std::unique_ptr<TTLSOptions> o = Options();
  o->CACertificate = Cert("root");
  EXPECT_EQ(Ordinals(TCertificateVerifier::CheckServerChain(received, *o)), "{}");
  EXPECT_EQ(Seen, (NameList{"lorq.test", "Lorq Test Intermediate"}));
  EXPECT_EQ(received.Count(), 2);
}

TEST_F(ServerChain, CertificateStorageSuppliesTheIssuerForVerification) {
  TVyCertificateStorage storage;
  storage.Certificates().Add(Pki->Load("root"));
  std::unique_ptr<TTLSOptions> o = Options();
  o->CertificateStorage = &storage;
  TVyCertificateList received = Received({"leaf", "int"});
  EXPECT_EQ(Ordinals(TCertificateVerifier::CheckServerChain(received, *o)), "{}");
  EXPECT_EQ(Seen, (NameList{"lorq.test", "Lorq Test Intermediate", "Lorq Test Root"}));
  // Trust still comes from the system store, asked about the last received certificate.
  TrustRoot(false);
  EXPECT_EQ(Ordinals(TCertificateVerifier::CheckServerChain(received, *o)),
            Ordinals({S::csUntrustedRoot}));
}

TEST_F(ServerChain, StoreAnswersAddTheirStatus) {
  // The store holds a root of the right name that has expired.
  Pki->Run("mkdir -p oldroots && openssl ca -batch -notext -config ca.cnf -selfsign -keyfile "
           "root.key -in root.csr -out oldroots/root.pem -extfile ca.cnf -extensions root "
           "-startdate " +
           certtest::Date(-400) + " -enddate " + certtest::Date(-10));
  ASSERT_TRUE(Pki->Failure.empty()) << Pki->Failure;
  TVyCryptoAPIStorage::SetSystemRootLocation(Utf8ToString((Pki->Dir.Path() / "oldroots").string()));
  TVyCertificateList received = Received({"leaf", "int"});
  EXPECT_EQ(Ordinals(TCertificateVerifier::CheckServerChain(received, *Options())),
            Ordinals({S::csExpired, S::csUntrustedRoot}));
  // A root of that name (openssl ca wrote it common name first) with another key did not sign
  // it.
  Pki->Run("mkdir -p otherroots && openssl req -x509 -newkey ec -pkeyopt "
           "ec_paramgen_curve:P-256 -nodes -keyout other.key -subj '/CN=Lorq Test Root/O=Lorq "
           "Test' -out otherroots/root.pem -days 30");
  ASSERT_TRUE(Pki->Failure.empty()) << Pki->Failure;
  TVyCryptoAPIStorage::SetSystemRootLocation(
      Utf8ToString((Pki->Dir.Path() / "otherroots").string()));
  EXPECT_EQ(Ordinals(TCertificateVerifier::CheckServerChain(received, *Options())),
            Ordinals({S::csUntrustedRoot, S::csInvalidSignature}));
}

TEST_F(ServerChain, LoneSelfSignedCertificate) {
  Pki->Run("test -f self.pem || openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
           "-nodes -keyout self.key -subj /CN=lorq.test -out self.pem -days 30");
  ASSERT_TRUE(Pki->Failure.empty()) << Pki->Failure;
  TVyCertificateList received = Received({"self"});
  std::unique_ptr<TTLSOptions> o = Options();
  TVyCertificateStatuses status = TCertificateVerifier::CheckServerChain(received, *o);
  EXPECT_EQ(status.Bits(), 0x4002);
  o->TrustSelfSignedCertificate = true;
  EXPECT_EQ(Ordinals(TCertificateVerifier::CheckServerChain(received, *o)), "{}");
  // Trusted, it still has to carry the host's name.
  o->ServerName = u"other.test";
  EXPECT_EQ(Ordinals(TCertificateVerifier::CheckServerChain(received, *o)),
            Ordinals({S::csInvalidSubjectName}));
}

// A self-signed certificate that the root store itself holds is trusted without the blanket
// setting; its validity and the host name still count, and another certificate of that name
// (another key) is not trusted by it.
TEST_F(ServerChain, LoneSelfSignedCertificateInTheRootStore) {
  Pki->Run("test -f self.pem || openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
           "-nodes -keyout self.key -subj /CN=lorq.test -out self.pem -days 30");
  Pki->Run("mkdir -p selfroots && cp self.pem selfroots/ && openssl req -x509 -newkey ec "
           "-pkeyopt ec_paramgen_curve:P-256 -nodes -keyout twin.key -subj /CN=lorq.test "
           "-out twin.pem -days 30");
  Pki->Cert("stale", "/CN=lorq.test", "", "leaf", -400, -10, "sha256", "self");
  ASSERT_TRUE(Pki->Failure.empty()) << Pki->Failure;
  TVyCryptoAPIStorage::SetSystemRootLocation(
      Utf8ToString((Pki->Dir.Path() / "selfroots").string()));
  std::unique_ptr<TTLSOptions> o = Options();
  TVyCertificateList self = Received({"self"});
  EXPECT_EQ(Ordinals(TCertificateVerifier::CheckServerChain(self, *o)), "{}");
  o->ServerName = u"other.test";
  EXPECT_EQ(Ordinals(TCertificateVerifier::CheckServerChain(self, *o)),
            Ordinals({S::csInvalidSubjectName}));
  o->ServerName = u"";
  TVyCertificateList twin = Received({"twin"});
  EXPECT_EQ(TCertificateVerifier::CheckServerChain(twin, *o).Bits(), 0x4002);
  // The same key and name, expired: the store's copy vouches for the key, the dates still fail.
  TVyCertificateList stale = Received({"stale"});
  EXPECT_EQ(Ordinals(TCertificateVerifier::CheckServerChain(stale, *o)), Ordinals({S::csExpired}));
  TVyCryptoAPIStorage::SetSystemRootLocation(u"");
}

// The handshake layer checks the host the owner named unless the ClientHello's server_name
// names one: a host given as an IP literal sends none, and a TDS session sets only the options.
TEST_F(ServerChain, HandshakeKeepsTheOwnersHostUnlessTheHelloNamesOne) {
  Pki->Run("test -f self.pem || openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
           "-nodes -keyout self.key -subj /CN=lorq.test -out self.pem -days 30");
  ASSERT_TRUE(Pki->Failure.empty()) << Pki->Failure;
  struct {
    const char16_t* owner;
    std::vector<String> hello; // server_name entries; none: no extension
    bool hostMatches;
  } cases[] = {
      {u"lorq.test", {}, true},
      {u"other.test", {}, false},
      {u"other.test", {u"lorq.test"}, true},
      {u"lorq.test", {u"other.test"}, false},
  };
  for (const auto& c : cases) {
    test::TRecordPair pair;
    THelloExtensions hello;
    if (!c.hello.empty()) hello.FindOrAdd<TServerNameExtension>()->ServerNames() = c.hello;
    pair.ClientOptions.ClientHelloExtensions = &hello;
    pair.ClientOptions.ServerName = c.owner;
    pair.ClientOptions.TrustSelfSignedCertificate = true;
    TVyCertificateList received = Received({"self"});
    TVyCertificateStatuses status;
    pair.Client->HandshakeLayer()->CheckServerCertificateChain(received, status);
    EXPECT_EQ(Ordinals(status), c.hostMatches ? "{}" : Ordinals({S::csInvalidSubjectName}))
        << StringToUtf8(c.owner);
  }
}

TEST_F(ServerChain, CrossSignedISRGRootIsDropped) {
  TPki& p = *Pki;
  p.Cert("dst", "/CN=DST Root CA X3", "", "root", -2, 365);
  p.Cert("isrg", "/CN=ISRG Root X1", "", "root", -2, 365);
  p.Cert("isrg_cross", "/CN=ISRG Root X1", "dst", "int", -1, 30, "sha256", "isrg");
  p.Cert("le_int", "/CN=R3", "isrg", "int");
  p.Cert("le_leaf", "/CN=lorq.test", "le_int", "leaf");
  p.Run("mkdir -p isrgroots && cp isrg.pem isrgroots/");
  ASSERT_TRUE(p.Failure.empty()) << p.Failure;
  TVyCryptoAPIStorage::SetSystemRootLocation(Utf8ToString((p.Dir.Path() / "isrgroots").string()));
  TVyCertificateList received = Received({"le_leaf", "le_int", "isrg_cross"});
  EXPECT_EQ(Ordinals(TCertificateVerifier::CheckServerChain(received, *Options())), "{}");
  EXPECT_EQ(Seen, (NameList{"lorq.test", "R3"}));
}

TEST_F(ServerChain, HostNames) {
  TPki& p = *Pki;
  p.Run("printf '[ipcn]\\nsubjectAltName = IP:127.0.0.1,IP:::1\\n[dnsother]\\nsubjectAltName = "
        "DNS:other.test,IP:10.1.2.3\\n[dnsip]\\nsubjectAltName = DNS:127.0.0.1\\n' >>ca.cnf");
  p.Cert("h_ip", "/CN=lorq.test", "int", "ipcn");
  p.Cert("h_other", "/CN=lorq.test", "int", "dnsother");
  p.Cert("h_dnsip", "/CN=127.0.0.1", "int", "dnsip");
  p.Cert("h_none", "/CN=127.0.0.1", "int", "plain");
  p.Cert("h_nocn", "/O=No Common Name", "int", "plain");
  ASSERT_TRUE(p.Failure.empty()) << p.Failure;
  struct Case {
    const char* Leaf;
    const char* Host;
    bool Matches;
  } cases[] = {
      {"leaf", "lorq.test", true},
      {"leaf", "LORQ.Test.", true},    // trailing dot, any case
      {"leaf", "www.lorq.test", true}, // the *.lorq.test entry
      {"leaf", "a.b.lorq.test", false},
      {"leaf", "", true},          // no host name, no check
      {"h_ip", "lorq.test", true}, // no DNS name: the common name counts
      {"h_ip", "127.0.0.1", true}, // iPAddress entries
      {"h_ip", "::1", true},
      {"h_ip", "[::1]", true},
      {"h_ip", "0:0:0:0:0:0:0:1", true},
      {"h_ip", "127.0.0.2", false},
      {"h_other", "lorq.test", false}, // DNS names present: the common name does not count
      {"h_other", "other.test", true},
      {"h_other", "10.1.2.3", true},
      {"h_dnsip", "127.0.0.1", false}, // an address never matches a DNS name...
      {"h_none", "127.0.0.1", false},  // ...nor the common name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Leaf) + " / " + c.Host);
    TVyCertificateList received = Received({c.Leaf, "int"});
    TVyCertificateStatuses status =
        TCertificateVerifier::CheckServerChain(received, *Options(c.Host));
    EXPECT_EQ(Ordinals(status), c.Matches ? "{}" : Ordinals({S::csInvalidSubjectName}));
  }
  TVyCertificateList nocn = Received({"h_nocn", "int"});
  try {
    TCertificateVerifier::CheckServerChain(nocn, *Options());
    ADD_FAILURE() << "no exception";
  } catch (const EVyError& e) {
    EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seDistinguishedNameNotFound);
  }
}

TEST_F(ServerChain, KeyUsages) {
  TPki& p = *Pki;
  p.Run("printf '[ku_enc]\\nkeyUsage = keyEncipherment\\nsubjectAltName = DNS:lorq.test\\n"
        "[eku_client]\\nextendedKeyUsage = clientAuth\\nsubjectAltName = DNS:lorq.test\\n"
        "[eku_client_crit]\\nextendedKeyUsage = critical,clientAuth\\nsubjectAltName = "
        "DNS:lorq.test\\n[eku_both_crit]\\nextendedKeyUsage = critical,clientAuth,serverAuth\\n"
        "subjectAltName = DNS:lorq.test\\n' >>ca.cnf");
  for (const char* s : {"ku_enc", "eku_client", "eku_client_crit", "eku_both_crit"})
    p.Cert(s, "/CN=lorq.test", "int", s);
  ASSERT_TRUE(p.Failure.empty()) << p.Failure;
  const std::pair<const char*, bool> cases[] = {
      {"ku_enc", false}, {"eku_client", true}, {"eku_client_crit", false}, {"eku_both_crit", true}};
  for (auto [leaf, ok] : cases) {
    SCOPED_TRACE(leaf);
    TVyCertificateList received = Received({leaf, "int"});
    EXPECT_EQ(Ordinals(TCertificateVerifier::CheckServerChain(received, *Options())),
              ok ? "{}" : Ordinals({S::csInvalidKeyUsage}));
  }
}

TEST_F(ServerChain, ApplicationMayChangeTheResult) {
  TrustRoot(false);
  std::unique_ptr<TTLSOptions> o = Options();
  o->OnServerCertificateValidation = [](void*, TVyCertificate*, TVyCertificateList&,
                                        TVyCertificateStatuses& Errors) {
    Errors.Exclude(S::csUntrustedRoot);
    Errors.Include(S::csInvalidPolicies);
  };
  TVyCertificateList received = Received({"leaf", "int"});
  EXPECT_EQ(Ordinals(TCertificateVerifier::CheckServerChain(received, *o)),
            Ordinals({S::csInvalidPolicies}));
}

// Handshakes on many threads share the system store and a CA certificate, whose keys and
// self-signature are worked out on first use.
TEST_F(ServerChain, ConcurrentChecksShareTheStoreAndTheCACertificate) {
  std::unique_ptr<TVyCertificate> ca = Pki->Load("root");
  TVyCryptoAPIStorage::SetSystemRootLocation(
      Utf8ToString((Pki->Dir.Path() / "roots").string())); // opened by the first thread to ask
  const TBytes leaf = Pki->Der("leaf"), in = Pki->Der("int");
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      TTLSOptions o;
      o.SortCertificateChain = true;
      o.ServerName = u"lorq.test";
      if (t % 2) o.CACertificate = ca.get();
      for (int i = 0; i < 10; ++i) {
        TVyCertificateList received;
        received.Add(TVyCertificate::FromDer(leaf));
        received.Add(TVyCertificate::FromDer(in));
        if (TCertificateVerifier::CheckServerChain(received, o).Empty()) ++passed;
      }
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(passed.load(), 80);
}

TEST_F(ServerChain, EmptyListRaises) {
  TVyCertificateList empty;
  try {
    TCertificateVerifier::CheckServerChain(empty, *Options());
    ADD_FAILURE() << "no exception";
  } catch (const EVyError& e) {
    EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seCertificateNotExists);
  }
}

} // namespace
} // namespace lorq
