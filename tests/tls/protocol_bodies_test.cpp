// Version-specific message bodies: TLS 1.2 signature schemes and TLS 1.3 CertificateVerify
// checked against signatures made by openssl, TLS 1.3 Certificate refusals, and the SSL 3.0
// Finished against an independent computation.
#include <gtest/gtest.h>

#include "CertTestPki.h"
#include "RecordTestHelpers.h"
#include "security/platform/QxHash.h"
#include "tls/SSL3ProtocolLayer.h"
#include "tls/TLS13ProtocolLayer.h"
#include "tls/TLS1xProtocolLayer.h"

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

class ProtocolBodies : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Pki = new TPki;
    Pki->Key("rsa", "rsa");
    Pki->Cert("rsa", "/CN=lorq.test", "", "leaf", -1, 30, "sha256", "rsa");
    Pki->Cert("ec", "/CN=lorq.test", "", "leaf");
  }
  static void TearDownTestSuite() {
    delete Pki;
    Pki = nullptr;
  }
  void SetUp() override { ASSERT_EQ(Pki->Failure, ""); }

  // Data signed by openssl dgst with Key and the extra options.
  static TBytes OpenSSLSign(const std::string& Key, const std::string& Options,
                            const TBytes& Data) {
    Pki->Dir.Write("data.bin", std::string(Data.begin(), Data.end()));
    EXPECT_TRUE(
        Pki->Run("openssl dgst " + Options + " -sign " + Key + ".key -out sig.bin data.bin"));
    return Pki->Dir.Read("sig.bin");
  }

  static TPki* Pki;
};
TPki* ProtocolBodies::Pki = nullptr;

struct SchemeCase {
  uint16_t Wire;
  const char* Key;
  const char* Options;
};

TEST_F(ProtocolBodies, TLS12ServerKeyExchangeSchemes) {
  const SchemeCase cases[] = {
      {0x0401, "rsa", "-sha256"},
      {0x0501, "rsa", "-sha384"},
      {0x0201, "rsa", "-sha1"}, // known and matching the key: accepted
      {0x0804, "rsa", "-sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32"},
      {0x0806, "rsa", "-sha512 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:64"},
      {0x0403, "ec", "-sha256"},
      {0x0503, "ec", "-sha384"},
  };
  for (const SchemeCase& c : cases) {
    SCOPED_TRACE(c.Wire);
    TRecordPair pair;
    THandshakeLayer& h = *pair.Client->HandshakeLayer();
    h.SetProtocolVersion(TTLSVersion::tvTLS12);
    TProtocolLayer& p = *h.ProtocolLayer();
    auto certificate = std::shared_ptr<TVyCertificate>(Pki->Load(c.Key).release());
    for (size_t i = 0; i < 64; ++i)
      h.Randoms[i] = static_cast<uint8_t>(i * 7);
    const TBytes params = Sample(71, 5);
    TBytes input(h.Randoms.begin(), h.Randoms.end());
    input.insert(input.end(), params.begin(), params.end());
    TBytes signature = OpenSSLSign(c.Key, c.Options, input);
    ASSERT_FALSE(signature.empty());
    auto verify = [&](uint16_t wire, const TBytes& sig) {
      THandshakeMessage kx;
      kx.Begin(THandshakeType::htServerKeyExchange);
      kx.WriteBytes(params);
      kx.WriteUInt16(wire);
      kx.WriteBytes16(sig);
      kx.Complete();
      THandshakeMessage in = Received(kx);
      in.Skip(static_cast<int>(params.size()));
      return AlertCode([&] { p.VerifyServerKeyExchange(in, certificate.get()); });
    };
    EXPECT_EQ(verify(c.Wire, signature), TVyErrorCode::seSuccess);
    // The scheme of the other key kind, then a damaged signature, then an unknown scheme.
    const uint16_t other = std::string(c.Key) == "rsa" ? 0x0403 : 0x0401;
    EXPECT_EQ(verify(other, signature), TVyErrorCode::seHashVerificationNotCorrespond);
    EXPECT_EQ(AlertBetween(*pair.Client, *pair.Server), 51);
    signature[signature.size() / 3] ^= 0x10;
    EXPECT_EQ(verify(c.Wire, signature), TVyErrorCode::seHashVerificationNotCorrespond);
    EXPECT_EQ(verify(0x0999, signature), TVyErrorCode::seInvalidSignatureSchemeAlgorithm);
  }
}

TEST_F(ProtocolBodies, TLS12CertificateRequestSchemes) {
  TRecordPair pair;
  THandshakeLayer& h = *pair.Client->HandshakeLayer();
  h.SetProtocolVersion(TTLSVersion::tvTLS12);
  auto& p = *dynamic_cast<TTLS12ProtocolLayer*>(h.ProtocolLayer());
  // Unknown codes are dropped; an odd length leaves its last byte unused.
  THandshakeMessage m = THandshakeMessage::FromBody(nullptr, 0);
  m.WriteUInt16(7);
  for (uint16_t wire : {0x0403, 0x0999, 0x0804})
    m.WriteUInt16(wire);
  m.WriteUInt8(0xAA);
  m.SetPosition(0);
  p.ReadSignatureAlgorithms(m);
  ASSERT_EQ(p.PeerSignatureSchemes().size(), 2u);
  EXPECT_EQ(p.PeerSignatureSchemes()[0], TSignatureScheme::ssEcdsaSecp256r1Sha256);
  EXPECT_EQ(p.PeerSignatureSchemes()[1], TSignatureScheme::ssRsaPssRsaeSha256);
  EXPECT_EQ(m.Remaining(), 0);
  // An RSA certificate fits none of a list of EC schemes.
  THandshakeMessage only = THandshakeMessage::FromBody(nullptr, 0);
  only.WriteUInt16(2);
  only.WriteUInt16(0x0403);
  only.SetPosition(0);
  p.ReadSignatureAlgorithms(only);
  auto rsa = Pki->Load("rsa");
  THandshakeMessage out;
  out.Begin(THandshakeType::htCertificateVerify);
  EXPECT_EQ(AlertCode([&] { p.SignCertificateVerify(out, rsa.get()); }),
            TVyErrorCode::seCertificateNotCorrespondToCertificateRequest);
  EXPECT_EQ(AlertBetween(*pair.Client, *pair.Server), 43);
}

TEST_F(ProtocolBodies, TLS13CertificateVerify) {
  for (const std::string key : {"rsa", "ec"}) {
    SCOPED_TRACE(key);
    TRecordPair pair;
    THandshakeLayer& h = *pair.Client->HandshakeLayer();
    h.Session().CipherSuite = TCipherSuite::csTLS_AES_128_GCM_SHA256;
    h.SetProtocolVersion(TTLSVersion::tvTLS13);
    TProtocolLayer& p = *h.ProtocolLayer();
    const TBytes transcript = Sample(500, 9);
    p.AppendTranscript(transcript.data(), 0, 500);
    TBytes content(64, 0x20);
    const std::string label = "TLS 1.3, server CertificateVerify";
    content.insert(content.end(), label.begin(), label.end());
    content.push_back(0);
    const TBytes hash = THash_SHA2_256().ComputeHash(transcript);
    content.insert(content.end(), hash.begin(), hash.end());
    const bool rsa = key == "rsa";
    const TBytes signature = OpenSSLSign(
        key, rsa ? "-sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32" : "-sha256",
        content);
    auto certificate = Pki->Load(key);
    auto verify = [&](uint16_t wire, const TBytes& sig) {
      THandshakeMessage m;
      m.Begin(THandshakeType::htCertificateVerify);
      m.WriteUInt16(wire);
      m.WriteBytes16(sig);
      m.Complete();
      THandshakeMessage in = Received(m);
      return AlertCode([&] { p.VerifyCertificateVerify(in, certificate.get()); });
    };
    const uint16_t scheme = rsa ? 0x0804 : 0x0403;
    EXPECT_EQ(verify(scheme, signature), TVyErrorCode::seSuccess);
    // SHA-1 schemes are known but refused in TLS 1.3.
    EXPECT_EQ(verify(rsa ? 0x0201 : 0x0203, signature), TVyErrorCode::seInvalidHashAlgorithm);
    EXPECT_EQ(AlertBetween(*pair.Client, *pair.Server), 71);
    EXPECT_EQ(verify(scheme, {}), TVyErrorCode::seInvalidMessage);
    EXPECT_EQ(AlertBetween(*pair.Client, *pair.Server), 50);
    EXPECT_EQ(verify(rsa ? 0x0403 : 0x0804, signature),
              TVyErrorCode::seCertificateNotCorrespondToRequiredSignatureAlgorithms);
    // A signature over the client's context string does not pass for the server's.
    TBytes client = content;
    const std::string clientLabel = "TLS 1.3, client CertificateVerify";
    std::copy(clientLabel.begin(), clientLabel.end(), client.begin() + 64);
    const TBytes wrongSide = OpenSSLSign(
        key, rsa ? "-sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32" : "-sha256",
        client);
    EXPECT_EQ(verify(scheme, wrongSide), TVyErrorCode::seHashVerificationNotCorrespond);
  }
}

TEST_F(ProtocolBodies, TLS13CertificateRefusals) {
  TRecordPair pair;
  THandshakeLayer& h = *pair.Client->HandshakeLayer();
  h.Session().CipherSuite = TCipherSuite::csTLS_AES_128_GCM_SHA256;
  h.SetProtocolVersion(TTLSVersion::tvTLS13);
  TProtocolLayer& p = *h.ProtocolLayer();
  const TBytes der = Pki->Der("rsa");
  auto body = [&](const TBytes& context, const std::vector<TBytes>& entries) {
    THandshakeMessage m;
    m.Begin(THandshakeType::htCertificate);
    m.WriteBytes8(context);
    const int at = m.Reserve(3);
    for (const TBytes& e : entries) {
      m.WriteBytes24(e);
      m.WriteUInt16(0);
    }
    m.PatchUInt24(at, static_cast<uint32_t>(m.WritePosition() - at - 3));
    m.Complete();
    return Received(m);
  };
  {
    TVyCertificateList list;
    THandshakeMessage m = body({}, {der, der});
    EXPECT_EQ(AlertCode([&] { p.ReadCertificate(m, list); }), TVyErrorCode::seSuccess);
    EXPECT_EQ(list.Count(), 2);
  }
  {
    TVyCertificateList list;
    THandshakeMessage m = body({1}, {der});
    EXPECT_EQ(AlertCode([&] { p.ReadCertificate(m, list); }), TVyErrorCode::seInvalidMessage);
    EXPECT_EQ(AlertBetween(*pair.Client, *pair.Server), 50);
  }
  {
    TVyCertificateList list;
    THandshakeMessage m = body({}, {der, TBytes{0x30, 0x03, 1, 2, 3}});
    EXPECT_EQ(AlertCode([&] { p.ReadCertificate(m, list); }), TVyErrorCode::seInvalidMessage);
    EXPECT_EQ(list.Count(), 1); // the good one before the bad one stays
  }
}

// SSL 3.0 Finished, computed here from RFC 6101 with plain MD5 and SHA-1.
TBytes SSL3Finished(const TBytes& Master, const TBytes& Transcript, const char* Sender) {
  auto part = [&](THashAlgorithm& inner, THashAlgorithm& outer, int padLength) {
    TBytes a = Transcript;
    a.insert(a.end(), Sender, Sender + 4);
    a.insert(a.end(), Master.begin(), Master.end());
    a.insert(a.end(), static_cast<size_t>(padLength), 0x36);
    const TBytes innerHash = inner.ComputeHash(a);
    TBytes b = Master;
    b.insert(b.end(), static_cast<size_t>(padLength), 0x5c);
    b.insert(b.end(), innerHash.begin(), innerHash.end());
    return outer.ComputeHash(b);
  };
  THash_MD5 md5a, md5b;
  THash_SHA1 shaa, shab;
  TBytes out = part(md5a, md5b, 48);
  const TBytes sha = part(shaa, shab, 40);
  out.insert(out.end(), sha.begin(), sha.end());
  return out;
}

TEST(SSL3ProtocolLayer, FinishedOfEachSide) {
  TRecordPair pair;
  THandshakeLayer& h = *pair.Client->HandshakeLayer();
  h.SetProtocolVersion(TTLSVersion::tvSSL3);
  TProtocolLayer& p = *h.ProtocolLayer();
  ASSERT_EQ(p.GetVersion(), TTLSVersion::tvSSL3);
  const TBytes master = Sample(48, 4);
  const TBytes transcript = Sample(300, 8);
  p.SetMasterSecret(master);
  p.AppendTranscript(transcript.data(), 0, 300);
  THandshakeMessage m;
  m.Begin(THandshakeType::htFinished);
  p.WriteFinished(m);
  const TBytes written(m.Data().begin() + m.BodyStart(), m.Data().end());
  EXPECT_EQ(written, SSL3Finished(master, transcript, "CLNT"));
  const TBytes server = SSL3Finished(master, transcript, "SRVR");
  EXPECT_EQ(AlertCode([&] { p.VerifyFinished(server.data(), 0, 36); }), TVyErrorCode::seSuccess);
  EXPECT_EQ(AlertCode([&] { p.VerifyFinished(written.data(), 0, 36); }),
            TVyErrorCode::seHashVerificationNotCorrespond);
  EXPECT_EQ(AlertBetween(*pair.Client, *pair.Server), 51);
  EXPECT_EQ(AlertCode([&] { p.VerifyFinished(server.data(), 0, 35); }),
            TVyErrorCode::seInvalidMessage);
}

} // namespace
} // namespace lorq
