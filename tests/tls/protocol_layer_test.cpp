// The protocol layers: transcript keeping, the TLS 1.0-1.2 master secret, key block and
// Finished against openssl's TLS1-PRF, the TLS 1.3 Finished and traffic-secret updates, and the
// combined MD5 || SHA-1 hash.
#include <gtest/gtest.h>

#include "KeyTestHelpers.h"
#include "RecordTestHelpers.h"
#include "tls/MD5SHA1Hash.h"
#include "tls/TLS13KeySchedule.h"

namespace lorq {
namespace {

using test::AlertBetween;
using test::AlertCode;
using test::Hex;
using test::OpenSSLKdf;
using test::Recording;
using test::Sample;
using test::ToHex;
using test::TRecordPair;

TBytes Tls1Prf(const char* digest, const TBytes& secret, const std::string& label,
               const TBytes& seed, int length) {
  TBytes labelSeed(label.begin(), label.end());
  labelSeed.insert(labelSeed.end(), seed.begin(), seed.end());
  return OpenSSLKdf("TLS1-PRF", length,
                    std::string("-kdfopt digest:") + digest + " -kdfopt hexsecret:" +
                        ToHex(secret) + " -kdfopt hexseed:" + ToHex(labelSeed));
}

// A hash that counts how often it is finished.
class TCountingHash : public THash_SHA2_256 {
public:
  static inline int Finishes = 0;

protected:
  TBytes HashFinal() override {
    ++Finishes;
    return THash_SHA2_256::HashFinal();
  }
};

class TCountingLayer : public TTLS12ProtocolLayer {
public:
  using TTLS12ProtocolLayer::TTLS12ProtocolLayer;
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override {
    return std::make_unique<TCountingHash>();
  }
};

TEST(ProtocolLayer, TranscriptGrowthAndCachedHash) {
  TRecordPair pair;
  THandshakeLayer& h = *pair.Client->HandshakeLayer();
  h.SetProtocolLayer(std::make_unique<TCountingLayer>(h.ProtocolLayer(), h.Side()));
  TProtocolLayer& p = *h.ProtocolLayer();
  EXPECT_EQ(p.TranscriptCapacity(), 0);
  const TBytes chunk = Sample(10000);
  std::vector<int> capacities;
  for (int i = 0; i < 3; ++i) {
    p.AppendTranscript(chunk.data(), 0, 10000);
    capacities.push_back(p.TranscriptCapacity());
  }
  EXPECT_EQ(capacities, (std::vector<int>{16384, 24576, 36864}));
  const TBytes big = Sample(70000);
  p.AppendTranscript(big.data(), 0, 70000); // past one and a half: straight to the need
  EXPECT_EQ(p.TranscriptCapacity(), 100000);

  TCountingHash::Finishes = 0;
  TBytes all(chunk.begin(), chunk.end());
  for (int i = 0; i < 2; ++i)
    all.insert(all.end(), chunk.begin(), chunk.end());
  all.insert(all.end(), big.begin(), big.end());
  EXPECT_EQ(p.GetTranscriptHash(), THash_SHA2_256().ComputeHash(all));
  p.GetTranscriptHash();
  EXPECT_EQ(TCountingHash::Finishes, 1);
  p.AppendTranscript(chunk.data(), 0, 1);
  p.GetTranscriptHash();
  EXPECT_EQ(TCountingHash::Finishes, 2);

  // A new layer takes the transcript and master secret over; the old one keeps none.
  p.SetMasterSecret(TBytes(48, 7));
  h.SetProtocolVersion(TTLSVersion::tvTLS13);
  EXPECT_EQ(h.ProtocolLayer()->TranscriptLength(), 100001);
  EXPECT_EQ(h.ProtocolLayer()->MasterSecret(), TBytes(48, 7));
  EXPECT_THROW(TTLS12ProtocolLayer(static_cast<TProtocolLayer*>(nullptr), h.Side()), EVyError);
}

struct Tls1xCase {
  const char* name;
  TTLSVersion version;
  TCipherSuite suite;
  const char* prfDigest;
};

class Tls1xLayer : public ::testing::TestWithParam<Tls1xCase> {};

// Randoms, master secret, key block and Finished of one layer against openssl's TLS1-PRF.
TEST_P(Tls1xLayer, MatchesOpenSSLPrf) {
  const Tls1xCase c = GetParam();
  TRecordPair pair;
  THandshakeLayer& h = *pair.Client->HandshakeLayer();
  h.Session().CipherSuite = c.suite;
  h.SetProtocolVersion(c.version);
  for (size_t i = 0; i < 64; ++i)
    h.Randoms[i] = static_cast<uint8_t>(200 - i);
  const TBytes randoms(h.Randoms.begin(), h.Randoms.end());
  TBytes swapped(randoms.begin() + 32, randoms.end());
  swapped.insert(swapped.end(), randoms.begin(), randoms.begin() + 32);
  const TBytes preMaster = Sample(48, 5);
  TProtocolLayer& p = *h.ProtocolLayer();

  p.ComputeMasterSecret(preMaster);
  const TBytes master = Tls1Prf(c.prfDigest, preMaster, "master secret", randoms, 48);
  EXPECT_EQ(ToHex(p.MasterSecret()), ToHex(master));

  // Key block: MAC keys (none for AEAD), keys, IVs.
  const TCipherDefinition& def = TCipherSuites::Definition(c.suite);
  const int macLength = def.IsAEAD() ? 0 : TVyCryptoFactory::GetHashClass(def.Hash)->GetHashSize();
  const int total = 2 * (macLength + def.KeyLength + def.IVLength);
  const TBytes block = Tls1Prf(c.prfDigest, master, "key expansion", swapped, total);
  std::unique_ptr<TKeyMaterial> km = p.CreateKeyMaterial(def, TKeyMaterialKind::kmBoth);
  auto at = [&](int offset, int length) {
    return TBytes(block.begin() + offset, block.begin() + offset + length);
  };
  const TBytes clientKey = at(2 * macLength, def.KeyLength);
  if (def.IsAEAD()) {
    EXPECT_EQ(km->WriteMAC, nullptr);
    EXPECT_EQ(km->WriteIV, at(2 * macLength + 2 * def.KeyLength, def.IVLength));
    EXPECT_EQ(km->ReadIV, at(2 * macLength + 2 * def.KeyLength + def.IVLength, def.IVLength));
  } else {
    ASSERT_NE(km->WriteMAC, nullptr);
    EXPECT_EQ(km->WriteMAC->GetHashSize(), macLength);
    EXPECT_EQ(static_cast<TKeyedHashAlgorithm&>(*km->WriteMAC).Key(), at(0, macLength));
    EXPECT_EQ(static_cast<TKeyedHashAlgorithm&>(*km->ReadMAC).Key(), at(macLength, macLength));
  }
  // The client writes with the client key: the same block under a cipher keyed from the block
  // comes out the same.
  auto reference = def.CipherClass->Create();
  reference->SetMode(TCipherMode::cmECB);
  reference->SetKey(clientKey);
  TBytes one(16, 0x33), two(16, 0x33);
  reference->EncodeBuffer(one, 0, 16, one, 0);
  km->WriteCipher->SetMode(TCipherMode::cmECB);
  km->WriteCipher->EncodeBuffer(two, 0, 16, two, 0);
  EXPECT_EQ(one, two);

  // Finished over the transcript: 12 bytes of the PRF over its hash.
  const TBytes transcript = Sample(300, 77);
  p.AppendTranscript(transcript.data(), 0, 300);
  TBytes hash = c.version == TTLSVersion::tvTLS12 ? (def.Hash == TVyHashAlgorithm::haSHA384
                                                         ? THash_SHA2_384().ComputeHash(transcript)
                                                         : THash_SHA2_256().ComputeHash(transcript))
                                                  : TMD5SHA1Hash().ComputeHash(transcript);
  THandshakeMessage m;
  m.Begin(THandshakeType::htFinished);
  p.WriteFinished(m);
  m.Complete();
  EXPECT_EQ(ToHex(TBytes(m.Data().begin() + 4, m.Data().end())),
            ToHex(Tls1Prf(c.prfDigest, master, "client finished", hash, 12)));
  TBytes server = Tls1Prf(c.prfDigest, master, "server finished", hash, 12);
  p.VerifyFinished(server.data(), 0, 12);
  server[11] ^= 1;
  EXPECT_EQ(AlertCode([&] { p.VerifyFinished(server.data(), 0, 12); }),
            TVyErrorCode::seHashVerificationNotCorrespond);
  EXPECT_EQ(AlertBetween(*pair.Client, *pair.Server), 51); // decrypt_error
  EXPECT_EQ(AlertCode([&] { p.VerifyFinished(server.data(), 0, 11); }),
            TVyErrorCode::seInvalidMessage);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, Tls1xLayer,
    ::testing::Values(Tls1xCase{"Tls10Cbc", TTLSVersion::tvTLS10,
                                TCipherSuite::csRSA_WITH_AES_128_CBC_SHA, "MD5-SHA1"},
                      Tls1xCase{"Tls11Cbc", TTLSVersion::tvTLS11,
                                TCipherSuite::csRSA_WITH_AES_256_CBC_SHA, "MD5-SHA1"},
                      // An SHA-1 MAC suite: SHA-256 PRF and handshake hash, 20-byte MAC keys.
                      Tls1xCase{"Tls12Sha1Mac", TTLSVersion::tvTLS12,
                                TCipherSuite::csRSA_WITH_AES_128_CBC_SHA, "SHA256"},
                      Tls1xCase{"Tls12Gcm", TTLSVersion::tvTLS12,
                                TCipherSuite::csECDHE_RSA_WITH_AES_128_GCM_SHA256, "SHA256"},
                      Tls1xCase{"Tls12Sha384", TTLSVersion::tvTLS12,
                                TCipherSuite::csECDHE_RSA_WITH_AES_256_GCM_SHA384, "SHA384"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProtocolLayer, ExtendedMasterSecretUsesTheTranscriptHash) {
  TRecordPair pair;
  THandshakeLayer& h = *pair.Client->HandshakeLayer();
  h.Session().CipherSuite = TCipherSuite::csECDHE_RSA_WITH_AES_128_GCM_SHA256;
  h.SetProtocolVersion(TTLSVersion::tvTLS12);
  h.ExtendedMasterSecret = true;
  const TBytes transcript = Sample(500, 3);
  h.ProtocolLayer()->AppendTranscript(transcript.data(), 0, 500);
  const TBytes preMaster = Sample(48, 9);
  h.ProtocolLayer()->ComputeMasterSecret(preMaster);
  EXPECT_EQ(ToHex(h.ProtocolLayer()->MasterSecret()),
            ToHex(Tls1Prf("SHA256", preMaster, "extended master secret",
                          THash_SHA2_256().ComputeHash(transcript), 48)));
}

TEST(Tls13ProtocolLayer, FinishedKeysAndTrafficUpdates) {
  TRecordPair pair;
  pair.Install(TCipherSuite::csTLS_AES_128_GCM_SHA256, TTLSVersion::tvTLS13);
  auto& client = static_cast<TTLS13ProtocolLayer&>(*pair.Client->HandshakeLayer()->ProtocolLayer());
  auto& server = static_cast<TTLS13ProtocolLayer&>(*pair.Server->HandshakeLayer()->ProtocolLayer());
  const THashAlgorithmClass sha = THash_SHA2_256::Class();
  const TBytes th = THash_SHA2_256().ComputeHash(TBytes{});

  // The server's Finished checks out on the client; a wrong byte or length does not.
  const TBytes serverHandshake = server.ServerTrafficSecret();
  THandshakeMessage m;
  m.Begin(THandshakeType::htFinished);
  server.WriteFinished(m);
  m.Complete();
  const TBytes verify(m.Data().begin() + 4, m.Data().end());
  THMAC mac(sha, HkdfExpandLabel(sha, serverHandshake, "finished", TBytes{}, 32));
  EXPECT_EQ(verify, mac.ComputeHash(th));
  TBytes bad = verify;
  bad[0] ^= 1;
  {
    TRecordPair other;
    other.Install(TCipherSuite::csTLS_AES_128_GCM_SHA256, TTLSVersion::tvTLS13);
    auto& c2 = *other.Client->HandshakeLayer()->ProtocolLayer();
    EXPECT_EQ(AlertCode([&] { c2.VerifyFinished(bad.data(), 0, 32); }),
              TVyErrorCode::seHashVerificationNotCorrespond);
  }
  {
    TRecordPair other;
    other.Install(TCipherSuite::csTLS_AES_128_GCM_SHA256, TTLSVersion::tvTLS13);
    auto& c2 = *other.Client->HandshakeLayer()->ProtocolLayer();
    EXPECT_EQ(AlertCode([&] { c2.VerifyFinished(verify.data(), 0, 31); }),
              TVyErrorCode::seInvalidMessage);
  }
  client.VerifyFinished(verify.data(), 0, 32);

  // Application secrets; a post-handshake Finished is keyed from the traffic secret.
  client.DeriveApplicationSecrets();
  const TBytes clientApp = client.ClientApplicationSecret();
  const TBytes serverApp = client.ServerApplicationSecret();
  THandshakeMessage first, later;
  first.Begin(THandshakeType::htFinished);
  client.WriteFinished(first); // uses and clears the client handshake secret
  later.Begin(THandshakeType::htFinished);
  client.WriteFinished(later);
  later.Complete();
  THMAC postMac(sha, HkdfExpandLabel(sha, clientApp, "finished", TBytes{}, 32));
  EXPECT_EQ(TBytes(later.Data().begin() + 4, later.Data().end()),
            postMac.ComputeHash(client.GetTranscriptHash()));

  // A KeyUpdate renews one side only.
  client.UpdateTrafficSecret();
  EXPECT_EQ(client.ClientApplicationSecret(),
            HkdfExpandLabel(sha, clientApp, "traffic upd", TBytes{}, 32));
  EXPECT_EQ(client.ClientTrafficSecret(), client.ClientApplicationSecret());
  EXPECT_EQ(client.ServerApplicationSecret(), serverApp);
  client.UpdatePeerTrafficSecret();
  EXPECT_EQ(client.ServerTrafficSecret(),
            HkdfExpandLabel(sha, serverApp, "traffic upd", TBytes{}, 32));

  client.DeriveResumptionSecret();
  EXPECT_EQ(client.ResumptionSecret().size(), 32u);
  EXPECT_NE(client.ResumptionSecret(), client.ClientApplicationSecret());

  EXPECT_THROW(
      client.CreateKeyMaterial(TCipherSuites::Definition(TCipherSuite::csRSA_WITH_AES_128_CBC_SHA),
                               TKeyMaterialKind::kmBoth),
      EVyError);
}

TEST(Tls13ProtocolLayer, MessageHashReplacesTheTranscript) {
  TRecordPair pair;
  THandshakeLayer& h = *pair.Client->HandshakeLayer();
  h.Session().CipherSuite = TCipherSuite::csTLS_AES_256_GCM_SHA384;
  h.SetProtocolVersion(TTLSVersion::tvTLS13);
  TProtocolLayer& p = *h.ProtocolLayer();
  const TBytes hello = Sample(200, 4);
  p.AppendTranscript(hello.data(), 0, 200);
  p.SaveTranscriptHash();
  p.InsertMessageHash();
  TBytes expected{254, 0, 0, 48};
  const TBytes digest = THash_SHA2_384().ComputeHash(hello);
  expected.insert(expected.end(), digest.begin(), digest.end());
  EXPECT_EQ(TBytes(p.TranscriptData(), p.TranscriptData() + p.TranscriptLength()), expected);
  EXPECT_EQ(p.GetTranscriptHash(), THash_SHA2_384().ComputeHash(expected));
}

TEST(MD5SHA1Hash, BothModes) {
  const TBytes data = Sample(1000, 8);
  TMD5SHA1Hash h;
  EXPECT_EQ(h.GetHashSize(), 36);
  TBytes expected = THash_MD5().ComputeHash(data);
  const TBytes sha1 = THash_SHA1().ComputeHash(data);
  expected.insert(expected.end(), sha1.begin(), sha1.end());
  EXPECT_EQ(h.ComputeHash(data), expected);

  h.SetVersion(TTLSVersion::tvSSL3);
  EXPECT_EQ(h.GetHashSize(), 36);
  EXPECT_THROW(h.ComputeHash(data), EVyError); // SSL 3.0 mode needs the master secret
  h.SetMasterSecret(TBytes(48, 1));
  const TBytes a = h.ComputeHash(data);
  h.SetMasterSecret(TBytes(48, 2));
  const TBytes b = h.ComputeHash(data);
  EXPECT_NE(a, b);
  EXPECT_NE(a, expected);
  // Each half is the SSL 3.0 construction of its hash.
  THash_MD5 md5;
  TSSL3HandshakeHash wrap(TVyHashAlgorithm::haMD5, &md5, TBytes(48, 2));
  EXPECT_EQ(TBytes(b.begin(), b.begin() + 16), wrap.ComputeHash(data));
}

} // namespace
} // namespace lorq
