// Certificate handling of the handshake and protocol layer bases with certificates made by
// openssl: Certificate bodies, the key checks and the validation policy of ProcessCertificate,
// and MD5 || SHA-1 / SHA-1 signatures checked against signatures made by openssl.
#include <gtest/gtest.h>

#include "CertTestPki.h"
#include "RecordTestHelpers.h"
#include "tls/MD5SHA1Hash.h"

namespace lorq {
namespace {

using certtest::TPki;
using test::AlertBetween;
using test::AlertCode;
using test::Sample;
using test::TRecordPair;

THandshakeMessage Received(const THandshakeMessage& sent) {
  return THandshakeMessage(sent.Data().data(), sent.Data().size());
}

THandshakeMessage CertificateMessage(TProtocolLayer& p, const TVyCertificateList& list) {
  THandshakeMessage m;
  m.Begin(THandshakeType::htCertificate);
  p.WriteCertificate(m, &list);
  m.Complete();
  return Received(m);
}

class HandshakeCertificates : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Pki = new TPki;
    Pki->Key("rsa", "rsa");
    Pki->Cert("rsa", "/CN=lorq.test", "", "leaf", -1, 30, "sha256", "rsa");
    Pki->Cert("ec", "/CN=lorq.test", "", "leaf");
    Pki->Cert("root", "/CN=Lorq Test Root", "", "root", -60, 60);
    Pki->Cert("expired", "/CN=lorq.test", "root", "plain", -30, -1);
    Pki->Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1023 -out weak.key");
    Pki->Cert("weak", "/CN=lorq.test", "", "leaf", -1, 30, "sha256", "weak");
  }
  static void TearDownTestSuite() {
    delete Pki;
    Pki = nullptr;
  }
  void SetUp() override { ASSERT_EQ(Pki->Failure, ""); }

  // Data signed by openssl with Key's private key, without a DigestInfo (RSA) or as ECDSA.
  static TBytes OpenSSLSign(const std::string& key, const TBytes& digest) {
    Pki->Dir.Write("digest.bin", std::string(digest.begin(), digest.end()));
    EXPECT_TRUE(
        Pki->Run("openssl pkeyutl -sign -inkey " + key + ".key -in digest.bin -out sig.bin"));
    return Pki->Dir.Read("sig.bin");
  }

  static TPki* Pki;
};
TPki* HandshakeCertificates::Pki = nullptr;

TEST_F(HandshakeCertificates, CertificateBodiesRoundTripAndNameByPosition) {
  TRecordPair pair;
  TProtocolLayer& p = *pair.Client->HandshakeLayer()->ProtocolLayer();
  TVyCertificateList list;
  list.Add(Pki->Load("rsa"));
  list.Add(Pki->Load("ec"));
  THandshakeMessage m = CertificateMessage(p, list);
  TVyCertificateList read;
  p.ReadCertificate(m, read);
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(StringToUtf8(read[0]->Name()), "0");
  EXPECT_EQ(StringToUtf8(read[1]->Name()), "1");
  EXPECT_EQ(read[0]->GetRawData(), list[0]->GetRawData());
  EXPECT_EQ(read[1]->GetRawData(), list[1]->GetRawData());

  // A total or an entry longer than the message is decode_error.
  for (int patchAt : {4, 7}) {
    THandshakeMessage bad = CertificateMessage(p, list);
    bad.Data()[patchAt] = 0x7F;
    THandshakeMessage again = Received(bad);
    TVyCertificateList none;
    EXPECT_EQ(AlertCode([&] { p.ReadCertificate(again, none); }), TVyErrorCode::seInvalidMessage);
    EXPECT_EQ(AlertBetween(*pair.Client, *pair.Server), 50);
  }
}

TEST_F(HandshakeCertificates, ProcessCertificateKeyChecksAndPolicy) {
  auto process = [&](TRecordPair& pair, const std::vector<std::string>& names) {
    THandshakeLayer& h = *pair.Client->HandshakeLayer();
    TVyCertificateList list;
    for (const std::string& n : names)
      list.Add(Pki->Load(n));
    THandshakeMessage m = CertificateMessage(*h.ProtocolLayer(), list);
    return AlertCode([&] { h.ProcessCertificate(m); });
  };
  {
    TRecordPair pair; // the client needs a certificate
    EXPECT_EQ(process(pair, {}), TVyErrorCode::sePeerCertificateNotReceived);
    EXPECT_EQ(AlertBetween(*pair.Client, *pair.Server), 50);
  }
  {
    // A 1023-bit RSA key is refused even when the certificate is trusted as it stands.
    TRecordPair pair;
    pair.ClientOptions.TrustServerCertificate = true;
    EXPECT_EQ(process(pair, {"weak"}), TVyErrorCode::seErrorPublicKeyLength);
    EXPECT_EQ(AlertBetween(*pair.Client, *pair.Server), 71); // insufficient_security
    EXPECT_EQ(pair.Client->HandshakeLayer()->ServerCertificate, nullptr);
  }
  {
    TRecordPair pair;
    pair.ClientOptions.TrustServerCertificate = true;
    EXPECT_EQ(process(pair, {"rsa"}), TVyErrorCode::seSuccess);
    THandshakeLayer& h = *pair.Client->HandshakeLayer();
    ASSERT_NE(h.ServerCertificate, nullptr);
    EXPECT_EQ(h.ServerCertificate->GetRawData(), Pki->Der("rsa"));
    EXPECT_EQ(h.Session().PeerCertificate, h.ServerCertificate);
  }
  {
    // A certificate whose only fault is its expiry: refused, then accepted when the validity
    // period is ignored.
    std::unique_ptr<TVyCertificate> root = Pki->Load("root");
    TRecordPair pair;
    pair.ClientOptions.CACertificate = root.get();
    EXPECT_EQ(process(pair, {"expired"}),
              CertificateStatusToErrorCode(TVyCertificateStatus::csExpired));
    EXPECT_EQ(AlertBetween(*pair.Client, *pair.Server), 42); // bad_certificate
    TRecordPair lenient;
    lenient.ClientOptions.CACertificate = root.get();
    lenient.ClientOptions.IgnoreServerCertificateValidity = true;
    EXPECT_EQ(process(lenient, {"expired"}), TVyErrorCode::seSuccess);
  }
  {
    // The application may skip the chain check.
    TRecordPair pair;
    pair.ClientOptions.OnQueryCertificateValidation = [](bool& validate) { validate = false; };
    EXPECT_EQ(process(pair, {"expired"}), TVyErrorCode::seSuccess);
  }
}

TEST_F(HandshakeCertificates, LegacySignaturesAgreeWithOpenSSL) {
  for (const std::string key : {"rsa", "ec"}) {
    TRecordPair pair;
    THandshakeLayer& h = *pair.Client->HandshakeLayer();
    h.SetProtocolVersion(TTLSVersion::tvTLS10);
    TProtocolLayer& p = *h.ProtocolLayer();
    h.ServerCertificate = std::shared_ptr<TVyCertificate>(Pki->Load(key).release());
    const TBytes transcript = Sample(700, 12);
    p.AppendTranscript(transcript.data(), 0, 700);
    // RSA signs MD5 || SHA-1, EC the SHA-1 digest alone.
    const TBytes digest = key == "rsa" ? TMD5SHA1Hash().ComputeHash(transcript)
                                       : THash_SHA1().ComputeHash(transcript);
    TBytes signature = OpenSSLSign(key, digest);
    ASSERT_FALSE(signature.empty());
    auto verify = [&](const TBytes& sig) {
      THandshakeMessage m;
      m.Begin(THandshakeType::htCertificateVerify);
      m.WriteBytes16(sig);
      m.Complete();
      THandshakeMessage in = Received(m);
      return AlertCode([&] { h.ProcessCertificateVerify(in); });
    };
    EXPECT_EQ(verify(signature), TVyErrorCode::seSuccess) << key;
    signature[signature.size() / 2] ^= 0x40;
    EXPECT_EQ(verify(signature), TVyErrorCode::seHashVerificationNotCorrespond) << key;
    EXPECT_EQ(AlertBetween(*pair.Client, *pair.Server), 51) << key;

    // ServerKeyExchange: randoms and the parameters read so far.
    for (size_t i = 0; i < 64; ++i)
      h.Randoms[i] = static_cast<uint8_t>(i + 1);
    const TBytes params = Sample(69, 3);
    TBytes input(h.Randoms.begin(), h.Randoms.end());
    input.insert(input.end(), params.begin(), params.end());
    const TBytes kxDigest =
        key == "rsa" ? TMD5SHA1Hash().ComputeHash(input) : THash_SHA1().ComputeHash(input);
    THandshakeMessage kx;
    kx.Begin(THandshakeType::htServerKeyExchange);
    kx.WriteBytes(params);
    kx.WriteBytes16(OpenSSLSign(key, kxDigest));
    kx.Complete();
    THandshakeMessage in = Received(kx);
    in.Skip(69);
    EXPECT_EQ(AlertCode([&] { p.VerifyServerKeyExchange(in, h.ServerCertificate.get()); }),
              TVyErrorCode::seSuccess)
        << key;
    THandshakeMessage none = Received(kx);
    none.Skip(69);
    EXPECT_EQ(AlertCode([&] { p.VerifyServerKeyExchange(none, nullptr); }),
              TVyErrorCode::seServerCertificateNotReceived);
  }
}

TEST_F(HandshakeCertificates, CertificateRequestBodies) {
  TRecordPair pair;
  TProtocolLayer& p = *pair.Client->HandshakeLayer()->ProtocolLayer();
  std::unique_ptr<TVyCertificate> ca = Pki->Load("rsa");
  TVyDistinguishedNameList authorities;
  auto name = std::make_unique<TVyDistinguishedName>();
  name->Assign(&ca->SubjectName());
  authorities.Add(std::move(name));
  THandshakeMessage m;
  m.Begin(THandshakeType::htCertificateRequest);
  p.WriteCertificateRequest(m, &authorities);
  m.Complete();
  THandshakeMessage in = Received(m);
  std::unique_ptr<TVyDistinguishedNameList> read = p.ReadCertificateRequest(in);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->Count(), 1);
  EXPECT_TRUE(read->Items(0)->Equals(&ca->SubjectName()));

  // Certificate types: ECDSA alone is enough; neither RSA nor ECDSA gives no list.
  auto withTypes = [&](const TBytes& types) {
    THandshakeMessage r;
    r.Begin(THandshakeType::htCertificateRequest);
    r.WriteBytes8(types);
    const TBytes dn = ca->SubjectName().Encode();
    r.WriteUInt16(static_cast<uint16_t>(dn.size() + 2));
    r.WriteBytes16(dn);
    r.Complete();
    THandshakeMessage rin = Received(r);
    return p.ReadCertificateRequest(rin);
  };
  EXPECT_NE(withTypes({64}), nullptr);
  EXPECT_EQ(withTypes({2, 3}), nullptr);
}

} // namespace
} // namespace lorq
