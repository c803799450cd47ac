// Two record layers back to back: every cipher of the registry at every version it allows,
// with and without compression, fragmentation, and the refusals of damaged, replayed, oversize
// and out-of-sequence records with their alerts.
#include <gtest/gtest.h>

#include "RecordTestHelpers.h"

namespace lorq {
namespace {

using test::AlertBetween;
using test::AlertCode;
using test::DrainPipe;
using test::Recording;
using test::Sample;
using test::SplitRecords;
using test::TRecordPair;

struct SuiteVersion {
  TCipherSuite Suite;
  TTLSVersion Version;
};

std::string Name(const SuiteVersion& c) {
  static const char* versions[] = {"SSL30", "TLS10", "TLS11", "TLS12", "TLS13"};
  return std::string(TCipherSuites::Definition(c.Suite).Name) + "_" +
         versions[static_cast<int>(c.Version)];
}

// Every (suite, version) the registry allows that has a cipher.
std::vector<SuiteVersion> AllSuiteVersions() {
  std::vector<SuiteVersion> out;
  for (int s = 0; s < CipherSuiteCount; ++s) {
    const TCipherDefinition& def = TCipherSuites::Definition(static_cast<TCipherSuite>(s));
    if (def.CipherClass == nullptr) continue; // the NULL cipher protects nothing
    for (int v = 0; v < TLSVersionCount; ++v)
      if (def.Versions.Contains(static_cast<TTLSVersion>(v)))
        out.push_back({def.Suite, static_cast<TTLSVersion>(v)});
  }
  return out;
}

class RecordRoundTrip : public ::testing::TestWithParam<SuiteVersion> {};

TEST_P(RecordRoundTrip, BothDirectionsWithAndWithoutCompression) {
  const SuiteVersion c = GetParam();
  for (bool compress : {false, true}) {
    if (compress && c.Version == TTLSVersion::tvTLS13) continue; // TLS 1.3 has no compression
    TRecordPair pair;
    pair.Install(c.Suite, c.Version, compress);
    for (size_t size : {size_t{0}, size_t{1}, size_t{255}, size_t{16384}, size_t{40000}}) {
      const TBytes data = Sample(size, static_cast<uint32_t>(size + 7));
      pair.Client->SendRecord(data.data(), static_cast<int>(data.size()),
                              TRecordContentType::ctApplicationData);
      const TBytes wire = pair.ClientToServer();
      // Nothing of the plaintext shows on the wire (the compressed forms aside).
      if (size >= 255 && !compress) {
        EXPECT_EQ(std::search(wire.begin(), wire.end(), data.begin(), data.begin() + 32),
                  wire.end());
      }
      EXPECT_EQ(pair.ServerProcess(), 0);
      EXPECT_EQ(pair.ServerReceived(), data) << size << (compress ? " compressed" : "");
    }
    // And back, twice, so that chained IVs and nonces move on.
    for (int i = 0; i < 2; ++i) {
      const TBytes data = Sample(1000, 99 + i);
      pair.Server->SendRecord(data.data(), 1000, TRecordContentType::ctApplicationData);
      TBytes wire = DrainPipe(*pair.Server);
      pair.ClientIn.Append(wire.data(), static_cast<int>(wire.size()));
      int need = 0;
      EXPECT_EQ(pair.Client->ProcessRecords(pair.ClientIn, pair.ClientData, need), 0);
      TBytes got(pair.ClientData.DataLength());
      pair.ClientData.Read(got.data(), 0, static_cast<int>(got.size()));
      EXPECT_EQ(got, data);
    }
  }
}

TEST_P(RecordRoundTrip, LastByteFlippedIsBadRecordMac) {
  const SuiteVersion c = GetParam();
  TRecordPair pair;
  pair.Install(c.Suite, c.Version);
  const TBytes data = Sample(100);
  pair.Client->SendRecord(data.data(), 100, TRecordContentType::ctApplicationData);
  TBytes wire = DrainPipe(*pair.Client);
  // SSL 3.0 neither authenticates nor checks its CBC padding: a garbled last block whose padding
  // length still decrypts to the sent one (1 in 256) is a valid record there. The byte before
  // that block lies under the MAC.
  size_t at = wire.size() - 1;
  const TCipherDefinition& def = TCipherSuites::Definition(c.Suite);
  if (c.Version == TTLSVersion::tvSSL3 && def.Mode == TCipherMode::cmCBC)
    at -= static_cast<size_t>(def.IVLength);
  wire[at] ^= 0x01;
  pair.ServerIn.Append(wire.data(), static_cast<int>(wire.size()));
  EXPECT_EQ(AlertCode([&] { pair.ServerProcess(); }), TVyErrorCode::seCorruptMessage);
  EXPECT_EQ(AlertBetween(*pair.Server, *pair.Client), 20); // bad_record_mac
  EXPECT_EQ(pair.ServerData.DataLength(), 0);
}

INSTANTIATE_TEST_SUITE_P(Registry, RecordRoundTrip, ::testing::ValuesIn(AllSuiteVersions()),
                         [](const auto& info) { return Name(info.param); });

// One suite per kind of protection and version: a bit flipped anywhere in the record after the
// length field is refused with bad_record_mac, and nothing is delivered.
class RecordTamper : public ::testing::TestWithParam<SuiteVersion> {};

TEST_P(RecordTamper, EveryFlippedByteIsRefused) {
  const SuiteVersion c = GetParam();
  TRecordPair probe;
  probe.Install(c.Suite, c.Version);
  const TBytes data = Sample(40);
  probe.Client->SendRecord(data.data(), 40, TRecordContentType::ctApplicationData);
  const size_t length = DrainPipe(*probe.Client).size();
  for (size_t at = 0; at < length; ++at) {
    if (at == 3 || at == 4) continue; // the length field: covered by the oversize tests
    // SSL 3.0's MAC leaves out the version bytes; nothing else is unprotected.
    if (c.Version == TTLSVersion::tvSSL3 && (at == 1 || at == 2)) continue;
    TRecordPair pair;
    pair.Install(c.Suite, c.Version);
    pair.Client->SendRecord(data.data(), 40, TRecordContentType::ctApplicationData);
    TBytes wire = DrainPipe(*pair.Client);
    wire[at] ^= static_cast<uint8_t>(1u << (at % 8));
    pair.ServerIn.Append(wire.data(), static_cast<int>(wire.size()));
    try {
      pair.ServerProcess();
      ADD_FAILURE() << "accepted with byte " << at << " flipped";
    } catch (const ETLSAlert& e) {
      const uint8_t alert = AlertBetween(*pair.Server, *pair.Client);
      EXPECT_TRUE(alert == 20 || (at == 0 && alert == 10)) << "byte " << at << " alert " << alert;
      EXPECT_TRUE(e.ErrorCode() == TVyErrorCode::seCorruptMessage ||
                  e.ErrorCode() == TVyErrorCode::seInvalidMessageLength ||
                  e.ErrorCode() == TVyErrorCode::seUnknownMessageType)
          << "byte " << at;
    }
    EXPECT_EQ(pair.ServerData.DataLength(), 0) << "byte " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RecordTamper,
    ::testing::Values(
        SuiteVersion{TCipherSuite::csRSA_WITH_RC4_128_SHA, TTLSVersion::tvTLS10},
        SuiteVersion{TCipherSuite::csRSA_WITH_3DES_EDE_CBC_SHA, TTLSVersion::tvSSL3},
        SuiteVersion{TCipherSuite::csRSA_WITH_AES_128_CBC_SHA, TTLSVersion::tvTLS10},
        SuiteVersion{TCipherSuite::csRSA_WITH_AES_256_CBC_SHA256, TTLSVersion::tvTLS12},
        SuiteVersion{TCipherSuite::csECDHE_RSA_WITH_AES_128_GCM_SHA256, TTLSVersion::tvTLS12},
        SuiteVersion{TCipherSuite::csECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256, TTLSVersion::tvTLS12},
        SuiteVersion{TCipherSuite::csTLS_AES_256_GCM_SHA384, TTLSVersion::tvTLS13},
        SuiteVersion{TCipherSuite::csTLS_CHACHA20_POLY1305_SHA256, TTLSVersion::tvTLS13}),
    [](const auto& info) { return Name(info.param); });

TEST(RecordLayer, ReplayedRecordIsRefused) {
  for (SuiteVersion c :
       {SuiteVersion{TCipherSuite::csRSA_WITH_AES_128_CBC_SHA256, TTLSVersion::tvTLS12},
        SuiteVersion{TCipherSuite::csRSA_WITH_AES_128_GCM_SHA256, TTLSVersion::tvTLS12},
        SuiteVersion{TCipherSuite::csTLS_AES_128_GCM_SHA256, TTLSVersion::tvTLS13}}) {
    TRecordPair pair;
    pair.Install(c.Suite, c.Version);
    const TBytes data = Sample(64);
    pair.Client->SendRecord(data.data(), 64, TRecordContentType::ctApplicationData);
    const TBytes wire = pair.ClientToServer();
    EXPECT_EQ(pair.ServerProcess(), 0);
    pair.ServerIn.Append(wire.data(), static_cast<int>(wire.size()));
    EXPECT_EQ(AlertCode([&] { pair.ServerProcess(); }), TVyErrorCode::seCorruptMessage) << Name(c);
    EXPECT_EQ(AlertBetween(*pair.Server, *pair.Client), 20);
    EXPECT_EQ(pair.ServerReceived(), data); // the first copy only
  }
}

TEST(RecordLayer, LargeWritesSplitAtTheMaximumFragment) {
  TRecordPair pair;
  const TBytes data = Sample(40000);
  pair.Client->SendRecord(data.data(), 40000, TRecordContentType::ctHandshake);
  auto records = SplitRecords(DrainPipe(*pair.Client));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].second.size(), 16384u);
  EXPECT_EQ(records[1].second.size(), 16384u);
  EXPECT_EQ(records[2].second.size(), 7232u);
  // A lowered maximum (max_fragment_length) applies to protected records as well.
  pair.Install(TCipherSuite::csTLS_AES_128_GCM_SHA256, TTLSVersion::tvTLS13);
  pair.Client->SetMaxFragmentLength(512);
  pair.Client->SendRecord(data.data(), 1500, TRecordContentType::ctApplicationData);
  EXPECT_EQ(SplitRecords(pair.ClientToServer()).size(), 3u);
  EXPECT_EQ(pair.ServerProcess(), 0);
  EXPECT_EQ(pair.ServerReceived(), TBytes(data.begin(), data.begin() + 1500));
}

// A record header announcing Length; the fragment follows when Body is set.
TBytes Header(uint8_t type, int length) {
  return TBytes{type, 3, 3, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

TEST(RecordLayer, OversizeRecordsAreRecordOverflow) {
  {
    // Refused from the header alone, before the fragment is read.
    TRecordPair pair;
    TBytes h = Header(23, 18433);
    pair.ServerIn.Append(h.data(), 5);
    EXPECT_EQ(AlertCode([&] { pair.ServerProcess(); }), TVyErrorCode::seInvalidMessageLength);
    EXPECT_EQ(AlertBetween(*pair.Server, *pair.Client), 22); // record_overflow
  }
  {
    // Within the expansion allowance the whole fragment is read, then refused as plaintext.
    TRecordPair pair;
    TBytes h = Header(22, 16385);
    pair.ServerIn.Append(h.data(), 5);
    int need = 0;
    EXPECT_EQ(pair.Server->ProcessRecords(pair.ServerIn, pair.ServerData, need), 2);
    EXPECT_EQ(need, 16385);
    TBytes body(16385, 0);
    pair.ServerIn.Append(body.data(), 16385);
    EXPECT_EQ(AlertCode([&] { pair.ServerProcess(); }), TVyErrorCode::seInvalidMessageLength);
    EXPECT_EQ(AlertBetween(*pair.Server, *pair.Client), 22);
  }
  // With keys the allowance shrinks: 1024 for TLS 1.2 without compression, 256 for TLS 1.3.
  struct Case {
    TCipherSuite suite;
    TTLSVersion version;
    int largest;
  } cases[] = {
      {TCipherSuite::csRSA_WITH_AES_128_CBC_SHA256, TTLSVersion::tvTLS12, 16384 + 1024},
      {TCipherSuite::csTLS_AES_128_GCM_SHA256, TTLSVersion::tvTLS13, 16384 + 256},
  };
  for (const Case& c : cases) {
    TRecordPair pair;
    pair.Install(c.suite, c.version);
    TBytes ok = Header(23, c.largest);
    pair.ServerIn.Append(ok.data(), 5);
    int need = 0;
    EXPECT_EQ(pair.Server->ProcessRecords(pair.ServerIn, pair.ServerData, need), 2);
    EXPECT_EQ(need, c.largest);
    TRecordPair other;
    other.Install(c.suite, c.version);
    TBytes over = Header(23, c.largest + 1);
    other.ServerIn.Append(over.data(), 5);
    EXPECT_EQ(AlertCode([&] { other.ServerProcess(); }), TVyErrorCode::seInvalidMessageLength);
  }
}

TEST(RecordLayer, DecompressedRecordsAreBoundedByTheMaximumFragment) {
  TRecordPair pair;
  pair.Install(TCipherSuite::csRSA_WITH_AES_128_CBC_SHA256, TTLSVersion::tvTLS12, true);
  // A sender with a larger maximum produces a record that inflates past the receiver's.
  pair.Client->SetMaxFragmentLength(16384);
  pair.Server->SetMaxFragmentLength(4096);
  TBytes zeros(8000, 0);
  pair.Client->SendRecord(zeros.data(), 8000, TRecordContentType::ctApplicationData);
  pair.ClientToServer();
  EXPECT_EQ(AlertCode([&] { pair.ServerProcess(); }), TVyErrorCode::seInvalidMessageLength);
  EXPECT_EQ(AlertBetween(*pair.Server, *pair.Client), 22);
  EXPECT_EQ(pair.ServerData.DataLength(), 0);
}

TEST(RecordLayer, SequenceLimits) {
  // A peer that ignores our key update request is given up on at read sequence 0x1000015.
  {
    TRecordPair pair;
    pair.Install(TCipherSuite::csTLS_AES_128_GCM_SHA256, TTLSVersion::tvTLS13);
    pair.Client->SetSequenceNumbers(0, KeyUpdateGiveUpSequence - 1);
    pair.Server->SetSequenceNumbers(KeyUpdateGiveUpSequence - 1, 0);
    pair.Server->HandshakeLayer()->KeyUpdatePending = true;
    const TBytes data = Sample(10);
    pair.Client->SendRecord(data.data(), 10, TRecordContentType::ctApplicationData);
    pair.ClientToServer();
    EXPECT_EQ(AlertCode([&] { pair.ServerProcess(); }), TVyErrorCode::seErrorHandshakeProcedure);
    EXPECT_EQ(AlertBetween(*pair.Server, *pair.Client), 10); // unexpected_message
  }
  // Past 0x1000000 written records a server renews its keys; a client only when asked to.
  for (bool renewal : {false, true}) {
    TRecordPair pair;
    pair.ClientOptions.ClientKeyRenewal = renewal;
    pair.Install(TCipherSuite::csRSA_WITH_AES_128_GCM_SHA256, TTLSVersion::tvTLS12);
    pair.Client->SetSequenceNumbers(0, KeyRenewalSequence);
    pair.Server->SetSequenceNumbers(0, KeyRenewalSequence);
    const TBytes data = Sample(10);
    pair.Client->SendRecord(data.data(), 10, TRecordContentType::ctApplicationData);
    pair.Server->SendRecord(data.data(), 10, TRecordContentType::ctApplicationData);
    EXPECT_EQ(Recording(*pair.Client).Renegotiations, renewal ? 1 : 0);
    EXPECT_EQ(Recording(*pair.Server).Renegotiations, 1);
  }
  // In TLS 1.3 the renewal is a KeyUpdate, after which the peer reads with the new keys.
  {
    TRecordPair pair;
    pair.Install(TCipherSuite::csTLS_AES_128_GCM_SHA256, TTLSVersion::tvTLS13);
    for (TRecordLayer* r : {pair.Client.get(), pair.Server.get()})
      r->HandshakeLayer()->ProtocolLayer()->DeriveApplicationSecrets();
    for (TRecordLayer* r : {pair.Client.get(), pair.Server.get()})
      r->HandshakeLayer()->InstallKeys(TKeyMaterialKind::kmBoth);
    pair.Server->SetSequenceNumbers(0, KeyRenewalSequence);
    pair.Client->SetSequenceNumbers(KeyRenewalSequence, 0);
    const TBytes data = Sample(10);
    pair.Server->SendRecord(data.data(), 10, TRecordContentType::ctApplicationData);
    EXPECT_TRUE(pair.Server->HandshakeLayer()->KeyUpdatePending);
    EXPECT_EQ(pair.Server->WriteSequence(), 0); // new keys, sequence restarted
    TBytes wire = DrainPipe(*pair.Server);
    auto records = SplitRecords(wire);
    ASSERT_EQ(records.size(), 2u); // the data, then the KeyUpdate
    // The client reads the data, the KeyUpdate, and then data under the renewed keys.
    test::Recording(*pair.Client).OnMessage = [&](THandshakeMessage& m) {
      pair.Client->HandshakeLayer()->ProcessKeyUpdate(m);
    };
    pair.ClientIn.Append(wire.data(), static_cast<int>(wire.size()));
    int need = 0;
    EXPECT_EQ(pair.Client->ProcessRecords(pair.ClientIn, pair.ClientData, need), 0);
    pair.Server->SendRecord(data.data(), 10, TRecordContentType::ctApplicationData);
    wire = DrainPipe(*pair.Server);
    pair.ClientIn.Append(wire.data(), static_cast<int>(wire.size()));
    EXPECT_EQ(pair.Client->ProcessRecords(pair.ClientIn, pair.ClientData, need), 0);
    EXPECT_EQ(pair.ClientData.DataLength(), 20);
    EXPECT_EQ(pair.Client->HandshakeLayer()->ReceivedKeyUpdateRequest,
              TKeyUpdateRequest::kuUpdateRequested);
  }
}

TEST(RecordLayer, PlaintextRecordRules) {
  // Application data while the handshake runs.
  {
    TRecordPair pair;
    TBytes r = Header(23, 1);
    r.push_back(7);
    pair.ServerIn.Append(r.data(), static_cast<int>(r.size()));
    EXPECT_EQ(AlertCode([&] { pair.ServerProcess(); }), TVyErrorCode::seErrorHandshakeProcedure);
    EXPECT_EQ(AlertBetween(*pair.Server, *pair.Client), 10);
  }
  // An unknown content type.
  {
    TRecordPair pair;
    TBytes r = Header(30, 1);
    r.push_back(7);
    pair.ServerIn.Append(r.data(), static_cast<int>(r.size()));
    EXPECT_EQ(AlertCode([&] { pair.ServerProcess(); }), TVyErrorCode::seUnknownMessageType);
  }
  // In TLS 1.3 change_cipher_spec passes in plaintext during the handshake, uncounted, even
  // once keys are installed.
  {
    TRecordPair pair;
    pair.Install(TCipherSuite::csTLS_AES_128_GCM_SHA256, TTLSVersion::tvTLS13);
    pair.Client->SetHandshaking(true);
    pair.Server->SetHandshaking(true);
    Recording(*pair.Server).SetState(THandshakeType::htServerHello);
    const uint8_t one = 1;
    pair.Client->SendRecord(&one, 1, TRecordContentType::ctChangeCipherSpec);
    EXPECT_EQ(pair.Client->WriteSequence(), 0);
    const TBytes wire = pair.ClientToServer();
    EXPECT_EQ(wire, (TBytes{20, 3, 3, 0, 1, 1}));
    EXPECT_EQ(pair.ServerProcess(), 2);
    EXPECT_EQ(pair.Server->ReadSequence(), 0);
  }
}

TEST(RecordLayer, InstallationChecksAndReadBeforeWrite) {
  TRecordPair pair;
  EXPECT_THROW(pair.Client->InstallWriteCipher(nullptr, TBytes{}, nullptr), EVyError);
  auto gcm = std::make_unique<TCipher_Rijndael>();
  gcm->SetMode(TCipherMode::cmGCM);
  gcm->SetKey(TBytes(16, 1));
  EXPECT_EQ(AlertCode([&] { pair.Client->InstallWriteCipher(std::move(gcm), TBytes(3), nullptr); }),
            TVyErrorCode::seInvalidInputArgs);
  EXPECT_EQ(AlertBetween(*pair.Client, *pair.Server), 50); // decode_error
  // A CBC record is checked only under a MAC the constant-time check knows (every CBC suite's).
  for (bool withMac : {false, true}) {
    auto cbc = std::make_unique<TCipher_Rijndael>();
    cbc->SetMode(TCipherMode::cmCBC);
    cbc->SetKey(TBytes(16, 1));
    std::unique_ptr<THashAlgorithm> mac;
    if (withMac) mac = std::make_unique<THMAC>(THash_SHA2_512::Class(), TBytes(64, 2));
    try {
      pair.Client->InstallReadCipher(std::move(cbc), TBytes{}, std::move(mac));
      ADD_FAILURE() << "CBC read cipher installed with " << (withMac ? "HMAC-SHA512" : "no MAC");
    } catch (const EVyError& e) {
      EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seInvalidHashAlgorithm);
    }
    EXPECT_EQ(pair.Client->ReadCipher(), nullptr);
  }

  // A resumed TLS 1.2 session installs the read side first.
  TRecordPair resumed;
  THandshakeLayer& h = *resumed.Client->HandshakeLayer();
  h.Session().CipherSuite = TCipherSuite::csRSA_WITH_AES_128_GCM_SHA256;
  h.SetProtocolVersion(TTLSVersion::tvTLS12);
  h.ProtocolLayer()->SetMasterSecret(TBytes(48, 9));
  h.InstallKeys(TKeyMaterialKind::kmRead);
  EXPECT_NE(resumed.Client->ReadCipher(), nullptr);
  EXPECT_EQ(resumed.Client->WriteCipher(), nullptr);
}

} // namespace
} // namespace lorq

namespace lorq {
namespace {

// Records built by hand under keys the test knows, for damage a peer's own record layer would
// never produce.
struct Crafted : test::TRecordPair {
  const TBytes Key = TBytes(16, 0x61);
  const TBytes IV = TBytes(16, 0x62);
  const TBytes MacKey = TBytes(20, 0x63);

  std::unique_ptr<TSymmetricAlgorithm> Aes(TCipherMode mode, const TBytes& iv) {
    auto c = std::make_unique<TCipher_Rijndael>();
    c->SetMode(mode);
    c->SetKey(Key);
    if (!iv.empty()) c->Set_IV(iv);
    return c;
  }
  void Feed(const TBytes& header, const TBytes& fragment) {
    TBytes r = header;
    r.insert(r.end(), fragment.begin(), fragment.end());
    ServerIn.Append(r.data(), static_cast<int>(r.size()));
  }
};

TEST(RecordLayer, CraftedCbcPaddingFaults) {
  {
    // TLS 1.2: a padding length byte larger than the fragment.
    Crafted c;
    test::TRecordPair::SetVersion(*c.Server, TTLSVersion::tvTLS12);
    c.Server->InstallReadCipher(c.Aes(TCipherMode::cmCBC, {}), TBytes{},
                                std::make_unique<THMAC>(THash_SHA1::Class(), c.MacKey));
    c.Server->SetHandshaking(false);
    TBytes plain(48, 0x00);
    plain.back() = 0xFF;
    auto enc = c.Aes(TCipherMode::cmCBC, c.IV);
    enc->EncodeBuffer(plain, 0, 48, plain, 0);
    TBytes fragment = c.IV;
    fragment.insert(fragment.end(), plain.begin(), plain.end());
    c.Feed({23, 3, 3, 0, 64}, fragment);
    EXPECT_EQ(AlertCode([&] { c.ServerProcess(); }), TVyErrorCode::seCorruptMessage);
    EXPECT_EQ(AlertBetween(*c.Server, *c.Client), 20);
  }
  {
    // SSL 3.0: with a correct MAC, padding shorter than a block passes and a whole block of
    // padding (which RFC 6101 does not allow) is refused.
    Crafted c;
    test::TRecordPair::SetVersion(*c.Server, TTLSVersion::tvSSL3);
    c.Server->InstallReadCipher(c.Aes(TCipherMode::cmCBC, c.IV), TBytes{},
                                std::make_unique<TSSL3MACHash>(TVyHashAlgorithm::haSHA1, c.MacKey));
    c.Server->SetHandshaking(false);
    // The reader's CBC chain runs on from record to record: a twin cipher follows it.
    auto twin = c.Aes(TCipherMode::cmCBC, c.IV);
    for (int padding : {15, 16}) {
      const int contentLength = padding == 15 ? 12 : 11; // a whole number of blocks in all
      const TBytes content(contentLength, 'q');
      TSSL3MACHash mac(TVyHashAlgorithm::haSHA1, c.MacKey);
      TBytes macInput(8, 0);
      macInput[7] = padding == 15 ? 0 : 1; // sequence number
      macInput.push_back(23);
      macInput.push_back(0);
      macInput.push_back(static_cast<uint8_t>(contentLength));
      macInput.insert(macInput.end(), content.begin(), content.end());
      TBytes plain = content;
      const TBytes m = mac.ComputeHash(macInput);
      plain.insert(plain.end(), m.begin(), m.end());
      plain.insert(plain.end(), padding, 0xAB);
      plain.push_back(static_cast<uint8_t>(padding));
      ASSERT_EQ(plain.size() % 16, 0u);
      twin->EncodeBuffer(plain, 0, static_cast<int>(plain.size()), plain, 0);
      c.Feed({23, 3, 0, 0, static_cast<uint8_t>(plain.size())}, plain);
      if (padding == 15) {
        EXPECT_EQ(c.ServerProcess(), 0);
        EXPECT_EQ(c.ServerReceived(), content);
      } else {
        EXPECT_EQ(AlertCode([&] { c.ServerProcess(); }), TVyErrorCode::seCorruptMessage);
      }
    }
  }
}

TEST(RecordLayer, CraftedTls13InnerPlaintextFaults) {
  struct Case {
    const char* name;
    TBytes inner;
  } cases[] = {{"all zeros", TBytes(20, 0)}, {"change_cipher_spec inside", TBytes{1, 20, 0, 0}}};
  for (const Case& k : cases) {
    Crafted c;
    test::TRecordPair::SetVersion(*c.Server, TTLSVersion::tvTLS13);
    const TBytes fixedIV(12, 0x64);
    c.Server->InstallReadCipher(c.Aes(TCipherMode::cmGCM, {}), fixedIV, nullptr);
    c.Server->SetHandshaking(false);
    const uint8_t length = static_cast<uint8_t>(k.inner.size() + 16);
    const TBytes header{23, 3, 3, 0, length};
    auto enc = c.Aes(TCipherMode::cmGCM, fixedIV); // sequence 0: the fixed IV is the nonce
    enc->SetAAD(header);
    TBytes sealed = k.inner;
    enc->EncodeBuffer(sealed, 0, static_cast<int>(sealed.size()), sealed, 0);
    const TBytes tag = enc->GetAEADTag();
    sealed.insert(sealed.end(), tag.begin(), tag.end());
    c.Feed(header, sealed);
    EXPECT_EQ(AlertCode([&] { c.ServerProcess(); }), TVyErrorCode::seCorruptMessage) << k.name;
  }
}

} // namespace
} // namespace lorq
