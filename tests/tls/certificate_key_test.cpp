// A certificate's private key: the forms it is read from, the pairing check with the
// certificate's public key, and a TLS 1.3 client CertificateVerify signed with it under the
// server's signature_algorithms.
#include <gtest/gtest.h>

#include "CertTestPki.h"
#include "KeyTestHelpers.h"
#include "RecordTestHelpers.h"
#include "security/platform/QxHash.h"
#include "tls/TLS13ProtocolLayer.h"
#include "tls/platform/CertificateKeys.h"

namespace lorq::test {
namespace {

using certtest::TPki;
using Code = TVyErrorCode;

// Tests share one set of generated key and certificate files, made once for the suite. A test
// loads its own certificate object from them, so a key imported in one test does not reach
// another.
class CertificateKeys : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Pki = new TPki;
    for (const std::string kind : {"rsa", "ec"}) {
      Pki->Key(kind, kind);
      // A second key of the same kind with no certificate of its own: it parses as a private key
      // but must fail the pairing check.
      Pki->Key(kind + "2", kind);
      Pki->Cert(kind, "/CN=lorq.test", "", "leaf");
      // Without -traditional openssl writes PKCS #8, so the files made from one key differ in
      // encoding but hold the same key.
      Pki->Run("openssl pkey -in " + kind + ".key -outform DER -out " + kind + ".p8.der");
      Pki->Run("openssl pkey -in " + kind + ".key -traditional -out " + kind + ".trad.pem");
      Pki->Run("openssl pkey -in " + kind + ".key -traditional -outform DER -out " + kind +
               ".trad.der");
      Pki->Run("openssl pkey -in " + kind + ".key -pubout -outform DER -out " + kind + ".spki");
    }
  }
  static void TearDownTestSuite() {
    delete Pki;
    Pki = nullptr;
  }
  // A failed setup step shows up as text in Failure. A fatal assertion in SetUp makes gtest skip
  // the test body, so tests do not run on files that are not there.
  void SetUp() override { ASSERT_EQ(Pki->Failure, ""); }
  // True when the certificate's private key signs what its public key verifies.
  static bool SignsForItself(const TVyCertificate& Certificate) {
    const TBytes data = Sample(100, 3);
    // RSA needs a padding mode named for signing and checking, while an EC signature has none.
    // Both calls must pick the same mode and hash, or a matching pair would fail to verify.
    const TBytes signature =
        Certificate.PrivateKey().Sign(data, TVyHashAlgorithm::haSHA256,
                                      Certificate.Key().Algorithm() == TVyAsymmetricAlgorithm::aaRSA
                                          ? TVyPaddingMode::pmPKCS1Signature
                                          : TVyPaddingMode::pmNone);
    return Certificate.Key().VerifySign(data, signature, TVyHashAlgorithm::haSHA256,
                                        Certificate.Key().Algorithm() ==
                                                TVyAsymmetricAlgorithm::aaRSA
                                            ? TVyPaddingMode::pmPKCS1Signature
                                            : TVyPaddingMode::pmNone);
  }
  static TPki* Pki;
};
TPki* CertificateKeys::Pki = nullptr;

TEST_F(CertificateKeys, EveryKeyFormPairsWithItsCertificate) {
  // PKCS #8 and the traditional PKCS #1 / SEC 1 forms, each as PEM and as DER.
  for (const std::string kind : {"rsa", "ec"})
    for (const std::string form : {".key", ".p8.der", ".trad.pem", ".trad.der"}) {
      SCOPED_TRACE(kind + form);
      // A fresh certificate for this form, so a key accepted from an earlier form cannot make this
      // one pass.
      auto certificate = Pki->Load(kind);
      EXPECT_FALSE(certificate->HasPrivateKey());
      ASSERT_NO_THROW(certificate->ImportPrivateKey(Pki->Dir.Read(kind + form)));
      ASSERT_TRUE(certificate->HasPrivateKey());
      EXPECT_TRUE(SignsForItself(*certificate));
    }
}

// One certificate object per kind goes through the whole sequence: refusals while it has no key, a
// good import, a refusal on top of that, then a change of certificate. The order matters, because
// the later checks depend on the key imported midway.
TEST_F(CertificateKeys, KeysThatCannotSignForTheCertificateAreRefused) {
  for (const std::string kind : {"rsa", "ec"}) {
    SCOPED_TRACE(kind);
    auto certificate = Pki->Load(kind);
    const std::string other = kind == "rsa" ? "ec" : "rsa";
    struct Refusal {
      std::string File;
      Code Expected;
    };
    // The expected codes separate two failures: a readable private key that does not match gives
    // seBrokenKey, and a file with no private key in it gives seBadKeyData.
    for (const Refusal& r : {Refusal{kind + "2.key", Code::seBrokenKey},    // same kind, other key
                             Refusal{other + ".key", Code::seBrokenKey},    // other algorithm
                             Refusal{kind + ".spki", Code::seBadKeyData},   // public key only
                             Refusal{kind + ".pem", Code::seBadKeyData}}) { // no key block
      SCOPED_TRACE(r.File);
      EXPECT_EQ(CodeOf([&] { certificate->ImportPrivateKey(Pki->Dir.Read(r.File)); }), r.Expected);
      EXPECT_FALSE(certificate->HasPrivateKey());
    }
    // SetPrivateKey takes an already parsed key, so the public key data is valid here and the
    // complaint is that the key is not private, unlike the seBadKeyData from ImportPrivateKey on
    // the same file.
    EXPECT_EQ(CodeOf([&] {
                certificate->SetPrivateKey(
                    TVyAsymmetricKey::FromPublicKeyInfo(Pki->Dir.Read(kind + ".spki")));
              }),
              Code::seKeyNotPrivate);
    // With no key accepted so far, asking for it throws instead of handing back an empty key.
    EXPECT_EQ(CodeOf([&] { certificate->PrivateKey(); }), Code::seKeyNotPrivate);
    // A refused key leaves an accepted one in place.
    certificate->ImportPrivateKey(Pki->Dir.Read(kind + ".key"));
    EXPECT_EQ(CodeOf([&] { certificate->ImportPrivateKey(Pki->Dir.Read(kind + "2.key")); }),
              Code::seBrokenKey);
    // Signing shows that the key kept is the matching one, which HasPrivateKey alone would not
    // tell.
    EXPECT_TRUE(SignsForItself(*certificate));
    // Importing another certificate drops the key that signed for the old one.
    certificate->ImportFrom(Pki->Der(other));
    EXPECT_FALSE(certificate->HasPrivateKey());
  }
}

// A TLS 1.3 CertificateRequest whose signature_algorithms lists Schemes.
THandshakeMessage CertificateRequest13(std::initializer_list<uint16_t> Schemes) {
  THandshakeMessage m = THandshakeMessage::FromBody(nullptr, 0);
  m.WriteUInt8(2); // context
  m.WriteUInt16(0x0102);
  const int list = static_cast<int>(Schemes.size()) * 2;
  // The lengths nest: two schemes give a list of 4 bytes, extension data of 6 with the list's own
  // length, and a block of 10 with the extension's type and length.
  m.WriteUInt16(static_cast<uint16_t>(list + 6));
  m.WriteUInt16(13);
  m.WriteUInt16(static_cast<uint16_t>(list + 2));
  m.WriteUInt16(static_cast<uint16_t>(list));
  for (uint16_t s : Schemes)
    m.WriteUInt16(s);
  // Writing leaves the position at the end; the reader has to start from the context again.
  m.SetPosition(0);
  return m;
}

TEST_F(CertificateKeys, TLS13ClientSignsWithASchemeTheServerListed) {
  struct Case {
    const char* Key;
    std::initializer_list<uint16_t> Offered;
    uint16_t Expected; // 0: none fits
  };
  // The server's order decides; SHA-1 and a P-384 scheme do not fit a P-256 key.
  const Case cases[] = {
      {"rsa", {0x0403, 0x0201, 0x0805, 0x0804}, 0x0805},
      {"ec", {0x0203, 0x0503, 0x0804, 0x0403}, 0x0403},
      {"ec", {0x0503, 0x0804}, 0},
      {"rsa", {0x0403}, 0},
  };
  // Each case builds a new connection pair, feeds the request to the client's protocol layer, then
  // has it sign. The signature is checked against content put together here by hand, not by the
  // library's own verifying side.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + " " + std::to_string(c.Expected));
    TRecordPair pair;
    THandshakeLayer& h = *pair.Client->HandshakeLayer();
    h.Session().CipherSuite = TCipherSuite::csTLS_AES_128_GCM_SHA256;
    // The version is set before the protocol layer is fetched, since the cast below expects the
    // TLS 1.3 one.
    h.SetProtocolVersion(TTLSVersion::tvTLS13);
    auto& p = *dynamic_cast<TTLS13ProtocolLayer*>(h.ProtocolLayer());
    THandshakeMessage request = CertificateRequest13(c.Offered);
    auto authorities = p.ReadCertificateRequest(request);
    ASSERT_NE(authorities, nullptr); // the application is asked, with no names
    // The two context bytes come back without their length byte.
    EXPECT_EQ(p.PeerRequestContext(), TBytes({0x01, 0x02}));
    const TBytes transcript = Sample(300, 5);
    p.AppendTranscript(transcript.data(), 0, 300);
    auto certificate = Pki->Load(c.Key);
    certificate->ImportPrivateKey(Pki->Dir.Read(std::string(c.Key) + ".key"));
    THandshakeMessage out = THandshakeMessage::FromBody(nullptr, 0);
    if (c.Expected == 0) {
      EXPECT_EQ(AlertCode([&] { p.SignCertificateVerify(out, certificate.get()); }),
                Code::seCertificateNotCorrespondToCertificateRequest);
      // Besides raising the error locally, the client must tell the server: 43 is
      // unsupported_certificate.
      EXPECT_EQ(AlertBetween(*pair.Client, *pair.Server), 43);
      continue;
    }
    p.SignCertificateVerify(out, certificate.get());
    out.SetPosition(0);
    EXPECT_EQ(out.ReadUInt16(), c.Expected);
    const TBytes signature = out.ReadBytes16();
    // The signed content of TLS 1.3: 64 spaces, the label, a zero byte and the transcript hash,
    // here 64 + 33 + 1 + 32 = 130 bytes.
    TBytes content(64, 0x20);
    const std::string label = "TLS 1.3, client CertificateVerify";
    content.insert(content.end(), label.begin(), label.end());
    content.push_back(0);
    // The transcript hash follows the cipher suite, SHA-256 here, even when the signature scheme
    // hashes with SHA-384.
    const TBytes hash = THash_SHA2_256().ComputeHash(transcript);
    content.insert(content.end(), hash.begin(), hash.end());
    // The expected schemes fix these parameters: 0x0805 is RSA-PSS with SHA-384, and 0x0403 is
    // ECDSA with SHA-256.
    const bool rsa = std::string(c.Key) == "rsa";
    EXPECT_TRUE(certificate->Key().VerifySign(
        content, signature, rsa ? TVyHashAlgorithm::haSHA384 : TVyHashAlgorithm::haSHA256,
        rsa ? TVyPaddingMode::pmPSS : TVyPaddingMode::pmNone));
  }
}

} // namespace
} // namespace lorq::test
