// The TLS vocabulary against the registries: wire codes, the RFC 7919 primes (compared with the
// openssl command's built-in groups), the RFC 8446 markers, and the cipher-suite rows (compared
// with what the openssl command says of the same suites).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>

#include "rtl/Strings.h"
#include "security/SecurityTest.h"
#include "security/VyCryptoFactory.h"
#include "security/platform/QxHash.h"
#include "tls/TlsTestHelpers.h"
#include "tls/platform/TdsCipherSuites.h"
#include "tls/platform/TdsSSLTypes.h"

namespace lorq {
namespace {

using test::H;

TEST(TlsTypes, VersionsRoundTripAndHighest) {
  for (int v = 0; v < TLSVersionCount; ++v) {
    uint16_t w = TLSVersionToWire(static_cast<TTLSVersion>(v));
    EXPECT_EQ(w, 0x0300 + v);
    TTLSVersion back;
    ASSERT_TRUE(TLSVersionFromWire(uint8_t(w >> 8), uint8_t(w), back));
    EXPECT_EQ(back, static_cast<TTLSVersion>(v));
  }
  TTLSVersion out;
  for (auto [major, minor] : {std::pair{2, 0}, {3, 5}, {0x7F, 0x1C}, {4, 3}})
    EXPECT_FALSE(TLSVersionFromWire(uint8_t(major), uint8_t(minor), out)) << major << minor;

  EXPECT_FALSE(HighestVersion(TTLSVersions{}, out));
  ASSERT_TRUE(HighestVersion(TTLSVersions::FromBits(15), out));
  EXPECT_EQ(out, TTLSVersion::tvTLS12);
  ASSERT_TRUE(HighestVersion(TTLSVersions{TTLSVersion::tvSSL3, TTLSVersion::tvTLS13}, out));
  EXPECT_EQ(out, TTLSVersion::tvTLS13);
}

TEST(TlsTypes, HandshakeAndContentTypesMatchRegistry) {
  // IANA "TLS HandshakeType" values, in the enumeration's order.
  const uint8_t iana[HandshakeTypeCount] = {0, 1, 2, 4, 5, 8, 11, 12, 13, 14, 15, 16, 20, 24, 254};
  for (int i = 0; i < HandshakeTypeCount; ++i) {
    auto t = static_cast<THandshakeType>(i);
    EXPECT_EQ(HandshakeTypeToWire(t), iana[i]) << i;
    EXPECT_EQ(HandshakeTypeFromWire(iana[i]), t) << i;
  }
  for (uint8_t unknown : {3, 6, 7, 9, 17, 23, 25, 255})
    EXPECT_EQ(HandshakeTypeFromWire(unknown), htUnknown) << int(unknown);

  for (int i = 0; i < 4; ++i) {
    auto t = static_cast<TRecordContentType>(i);
    EXPECT_EQ(ContentTypeToWire(t), 20 + i);
    EXPECT_EQ(ContentTypeFromWire(uint8_t(20 + i)), t);
  }
  for (uint8_t unknown : {0, 19, 24, 255})
    EXPECT_GE(static_cast<int>(ContentTypeFromWire(unknown)), 4) << int(unknown);
}

TEST(TlsTypes, AlertsMatchRegistry) {
  // IANA "TLS Alerts" without no_certificate (41), in protocol order.
  const std::pair<const char*, int> iana[AlertDescriptionCount] = {
      {"close_notify", 0},
      {"unexpected_message", 10},
      {"bad_record_mac", 20},
      {"decryption_failed", 21},
      {"record_overflow", 22},
      {"decompression_failure", 30},
      {"handshake_failure", 40},
      {"bad_certificate", 42},
      {"unsupported_certificate", 43},
      {"certificate_revoked", 44},
      {"certificate_expired", 45},
      {"certificate_unknown", 46},
      {"illegal_parameter", 47},
      {"unknown_ca", 48},
      {"access_denied", 49},
      {"decode_error", 50},
      {"decrypt_error", 51},
      {"export_restriction", 60},
      {"protocol_version", 70},
      {"insufficient_security", 71},
      {"internal_error", 80},
      {"inappropriate_fallback", 86},
      {"user_canceled", 90},
      {"no_renegotiation", 100},
      {"missing_extension", 109},
      {"unsupported_extension", 110},
      {"certificate_unobtainable", 111},
      {"unrecognized_name", 112},
      {"bad_certificate_status_response", 113},
      {"bad_certificate_hash_value", 114},
      {"unknown_psk_identity", 115},
      {"certificate_required", 116},
      {"no_application_protocol", 120},
  };
  for (int i = 0; i < AlertDescriptionCount; ++i) {
    auto d = static_cast<TAlertDescription>(i);
    EXPECT_EQ(AlertDescriptionToWire(d), iana[i].second) << iana[i].first;
    EXPECT_EQ(AlertDescriptionFromWire(uint8_t(iana[i].second)), d) << iana[i].first;
  }
  EXPECT_EQ(AlertDescriptionFromWire(41), adUnknown);
  EXPECT_EQ(AlertLevelOf(TAlertDescription::adCloseNotify), TAlertLevel::alWarning);
  EXPECT_EQ(AlertLevelOf(TAlertDescription::adNoRenegotiation), TAlertLevel::alWarning);
  EXPECT_EQ(AlertLevelOf(TAlertDescription::adDecodeError), TAlertLevel::alFatal);
}

TEST(TlsTypes, SignatureSchemesAndGroupsMatchRegistry) {
  const uint16_t schemes[SignatureSchemeCount] = {0x0401 /*rsa_pkcs1_sha256*/,
                                                  0x0501 /*rsa_pkcs1_sha384*/,
                                                  0x0601 /*rsa_pkcs1_sha512*/,
                                                  0x0403 /*ecdsa_secp256r1*/,
                                                  0x0503 /*ecdsa_secp384r1*/,
                                                  0x0603 /*ecdsa_secp521r1*/,
                                                  0x0804 /*rsa_pss_rsae_sha256*/,
                                                  0x0805 /*rsa_pss_rsae_sha384*/,
                                                  0x0806 /*rsa_pss_rsae_sha512*/,
                                                  0x0809 /*rsa_pss_pss_sha256*/,
                                                  0x080A /*rsa_pss_pss_sha384*/,
                                                  0x080B /*rsa_pss_pss_sha512*/,
                                                  0x0807 /*ed25519*/,
                                                  0x0201 /*rsa_pkcs1_sha1*/,
                                                  0x0203 /*ecdsa_sha1*/};
  for (int i = 0; i < SignatureSchemeCount; ++i) {
    EXPECT_EQ(SignatureSchemeWire[size_t(i)], schemes[i]) << i;
    TSignatureScheme s;
    ASSERT_TRUE(TCipherSuites::SignatureSchemeFromWire(schemes[i], s));
    EXPECT_EQ(static_cast<int>(s), i);
  }
  TSignatureScheme s;
  EXPECT_FALSE(TCipherSuites::SignatureSchemeFromWire(0x0808, s)); // ed448: not offered

  // IANA "TLS Supported Groups" codes by curve name; the enumeration names the curves.
  const std::map<std::string, uint16_t> iana = {
      {"sect163k1", 1},        {"X448", 30},      {"sect163r2", 3},        {"sect193r1", 4},
      {"sect193r2", 5},        {"sect233k1", 6},  {"sect233r1", 7},        {"sect239k1", 8},
      {"sect283k1", 9},        {"sect283r1", 10}, {"sect571r1", 14},       {"secp160k1", 15},
      {"secp160r1", 16},       {"secp160r2", 17}, {"secp192k1", 18},       {"prime192v1", 19},
      {"secp224k1", 20},       {"secp224r1", 21}, {"secp256k1", 22},       {"prime256v1", 23},
      {"secp384r1", 24},       {"secp521r1", 25}, {"brainpoolP256r1", 26}, {"brainpoolP384r1", 27},
      {"brainpoolP512r1", 28}, {"X25519", 29}};
  for (const auto& info : EllipticCurveInfos) {
    auto it = iana.find(info.OpenSSLName);
    ASSERT_NE(it, iana.end()) << info.OpenSSLName;
    EXPECT_EQ(info.WireCode, it->second) << info.OpenSSLName;
    EXPECT_EQ(NamedGroupWire[size_t(info.Curve)], it->second) << info.OpenSSLName;
    TVyEllipticCurve c;
    ASSERT_TRUE(TCipherSuites::CurveFromWire(it->second, c));
    EXPECT_EQ(c, info.Curve);
  }
  for (int g = 0; g < FFDHEGroupCount; ++g) {
    EXPECT_EQ(NamedGroupWire[size_t(EllipticCurveCount + g)], 256 + g);
    TNamedGroup ng;
    ASSERT_TRUE(TCipherSuites::NamedGroupFromWire(uint16_t(256 + g), ng));
    EXPECT_EQ(ng, NamedGroupOf(static_cast<TFFDHEGroup>(g)));
    TVyEllipticCurve c;
    EXPECT_FALSE(TCipherSuites::CurveFromWire(uint16_t(256 + g), c));
  }
  TNamedGroup ng;
  EXPECT_FALSE(TCipherSuites::NamedGroupFromWire(0x2A2A, ng)); // GREASE
  EXPECT_FALSE(TCipherSuites::NamedGroupFromWire(31, ng));     // brainpoolP256r1tls13
}

TEST(TlsTypes, FFDHEPrimesEqualOpenSSLGroups) {
  const int bits[FFDHEGroupCount] = {2048, 3072, 4096, 6144, 8192};
  for (int g = 0; g < FFDHEGroupCount; ++g) {
    // The group's prime as python3-cryptography reads it from the openssl command's parameters.
    std::string hex = test::CommandOutput(
        "openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe" + std::to_string(bits[g]) +
        " 2>/dev/null | python3 -c \"import sys; from cryptography.hazmat.primitives.serialization "
        "import load_pem_parameters as l; n = l(sys.stdin.buffer.read()).parameter_numbers(); "
        "print('%x' % n.p)\"");
    while (!hex.empty() && !std::isxdigit(static_cast<unsigned char>(hex.back())))
      hex.pop_back();
    ASSERT_FALSE(hex.empty());
    TBigInteger expected(H(hex));
    const TBigInteger& p = FFDHEPrime(static_cast<TFFDHEGroup>(g));
    EXPECT_EQ(p.BitCount(), bits[g]);
    EXPECT_TRUE(p == expected) << bits[g];
  }
  EXPECT_EQ(FFDHEGenerator().ToHex(), u"2");
}

TEST(TlsTypes, Rfc8446Markers) {
  THash_SHA2_256 sha;
  TBytes hrr = sha.ComputeHash(test::T("HelloRetryRequest"));
  EXPECT_EQ(TBytes(HelloRetryRequestRandom.begin(), HelloRetryRequestRandom.end()), hrr);
  EXPECT_EQ(TBytes(DowngradeSentinelTLS12.begin(), DowngradeSentinelTLS12.end()),
            H("444F574E47524401"));
  EXPECT_EQ(TBytes(DowngradeSentinelTLS11.begin(), DowngradeSentinelTLS11.end()),
            H("444F574E47524400"));
}

TEST(TlsTypes, CompressionMethods) {
  EXPECT_EQ(CompressionMethods(TTLSCompressionMode::tcmNone), TBytes{0});
  EXPECT_EQ(CompressionMethods(TTLSCompressionMode::tcmAllowed), (TBytes{1, 0}));
  EXPECT_EQ(CompressionMethods(TTLSCompressionMode::tcmRequired), TBytes{1});
  EXPECT_EQ(CompressionModeFromMethod(0), TTLSCompressionMode::tcmNone);
  EXPECT_EQ(CompressionModeFromMethod(1), TTLSCompressionMode::tcmRequired);
  EXPECT_EQ(CompressionModeFromMethod(64), tcmUnknown);
}

// ---- Cipher suites ----

bool IsOffered(int Ordinal) {
  return (Ordinal >= 10 && Ordinal <= 16) || (Ordinal >= 18 && Ordinal <= 24) ||
         (Ordinal >= 27 && Ordinal <= 33) || (Ordinal >= 36 && Ordinal <= 42);
}

TEST(TlsCipherSuites, RowsAgreeWithOpenSSL) {
  // "0xC0,0x2C - TLS_ECDHE_... - ECDHE-... TLSv1.2 Kx=ECDH Au=ECDSA Enc=AESGCM(256) Mac=AEAD"
  std::string list =
      test::CommandOutput("openssl ciphers -stdname -V 'ALL:COMPLEMENTOFALL:@SECLEVEL=0'");
  std::regex line("0x([0-9A-F]{2}),0x([0-9A-F]{2}) - (\\S+) .* Kx=(\\S+)\\s+Au=(\\S+)\\s+"
                  "Enc=(\\S+)\\s+Mac=(\\S+)");
  struct Seen {
    uint16_t id;
    std::string kx, au, enc, mac;
  };
  std::map<std::string, Seen> openssl;
  for (auto it = std::sregex_iterator(list.begin(), list.end(), line); it != std::sregex_iterator();
       ++it) {
    const auto& m = *it;
    openssl[m[3]] = {uint16_t(std::stoi(m[1], nullptr, 16) << 8 | std::stoi(m[2], nullptr, 16)),
                     m[4], m[5], m[6], m[7]};
  }
  ASSERT_GT(openssl.size(), 50u);

  // The suites this OpenSSL no longer lists, by their IANA codes.
  const std::map<std::string, uint16_t> retired = {
      {"TLS_RSA_WITH_RC4_128_MD5", 0x0004},
      {"TLS_DH_anon_WITH_RC4_128_MD5", 0x0018},
      {"TLS_DH_anon_WITH_3DES_EDE_CBC_SHA", 0x001B},
      {"TLS_RSA_WITH_RC4_128_SHA", 0x0005},
      {"TLS_RSA_WITH_DES_CBC_SHA", 0x0009},
      {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", 0x000A},
      {"TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA", 0x0016},
      {"TLS_DHE_RSA_WITH_DES_CBC_SHA", 0x0015},
      {"TLS_ECDHE_RSA_WITH_RC4_128_SHA", 0xC011},
      {"TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", 0xC012},
      {"TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", 0xC007},
      {"TLS_ECDHE_ECDSA_WITH_3DES_EDE_CBC_SHA", 0xC008},
  };
  int compared = 0;
  for (int i = 0; i < CipherSuiteCount; ++i) {
    const TCipherDefinition& d = TCipherSuites::Definition(static_cast<TCipherSuite>(i));
    EXPECT_EQ(static_cast<int>(d.Suite), i);
    TCipherSuite back;
    ASSERT_TRUE(TCipherSuites::FromWireId(d.WireId, back));
    EXPECT_EQ(back, d.Suite) << d.Name;
    auto it = openssl.find(d.Name);
    // Every suite the TDS engine offers, and every TLS 1.3 suite, must be known to OpenSSL.
    if (it == openssl.end()) {
      auto r = retired.find(d.Name);
      ASSERT_NE(r, retired.end()) << d.Name;
      EXPECT_EQ(d.WireId, r->second) << d.Name;
      continue;
    }
    ++compared;
    const Seen& s = it->second;
    EXPECT_EQ(d.WireId, s.id) << d.Name;
    EXPECT_EQ(d.IsAEAD(), s.mac == "AEAD") << d.Name;
    int keyBits = s.enc == "None" ? 0 : std::stoi(s.enc.substr(s.enc.find('(') + 1));
    EXPECT_EQ(d.KeyLength * 8, s.enc.rfind("3DES", 0) == 0 ? 168 : keyBits) << d.Name;
    if (!d.IsAEAD()) {
      TVyHashAlgorithm mac = s.mac == "SHA1"     ? TVyHashAlgorithm::haSHA1
                             : s.mac == "SHA256" ? TVyHashAlgorithm::haSHA256
                             : s.mac == "SHA384" ? TVyHashAlgorithm::haSHA384
                                                 : TVyHashAlgorithm::haMD5;
      EXPECT_EQ(d.Hash, mac) << d.Name;
    }
    const char* kx = d.KeyExchange == TKeyExchange::kxRSA       ? "RSA"
                     : d.KeyExchange == TKeyExchange::kxDHE_RSA ? "DH"
                     : d.KeyExchange == TKeyExchange::kxDH_anon ? "DH"
                     : d.KeyExchange == TKeyExchange::kxTLS13   ? "any"
                                                                : "ECDH";
    EXPECT_EQ(s.kx, kx) << d.Name;
    const char* au = d.KeyExchange == TKeyExchange::kxECDHE_ECDSA ? "ECDSA"
                     : d.KeyExchange == TKeyExchange::kxDH_anon   ? "None"
                     : d.KeyExchange == TKeyExchange::kxTLS13     ? "any"
                                                                  : "RSA";
    EXPECT_EQ(s.au, au) << d.Name;
  }
  EXPECT_EQ(compared + static_cast<int>(retired.size()), CipherSuiteCount);
  TCipherSuite none;
  EXPECT_FALSE(TCipherSuites::FromWireId(0x00FF, none)); // the renegotiation SCSV
}

TEST(TlsCipherSuites, OfferedOrdinalsAreStrongAndAeadFirst) {
  for (int group : {10, 18, 27, 36}) {
    for (int i = group; i < group + 7; ++i) {
      const TCipherDefinition& d = TCipherSuites::Definition(static_cast<TCipherSuite>(i));
      std::string name = d.Name;
      EXPECT_EQ(name.find("NULL"), std::string::npos) << name;
      EXPECT_EQ(name.find("anon"), std::string::npos) << name;
      EXPECT_EQ(name.find("EXPORT"), std::string::npos) << name;
      EXPECT_EQ(name.find("RC4"), std::string::npos) << name;
      EXPECT_EQ(name.find("DES_CBC"), std::string::npos) << name; // single DES
      EXPECT_TRUE(d.CipherClass != nullptr) << name;
      EXPECT_EQ(d.IsAEAD(), i < group + 2) << name;
      EXPECT_TRUE(d.Versions.Contains(TTLSVersion::tvTLS12)) << name;
    }
  }
  // The ordinal groups the handshake relies on.
  for (int i = 1; i <= 6; ++i)
    EXPECT_EQ(TCipherSuites::Definition(TCipherSuite(i)).KeyExchange, TKeyExchange::kxDH_anon);
  for (int i = 17; i <= 25; ++i)
    EXPECT_EQ(TCipherSuites::Definition(TCipherSuite(i)).KeyExchange, TKeyExchange::kxDHE_RSA);
  for (int i = 26; i <= 43; ++i) {
    auto kx = TCipherSuites::Definition(TCipherSuite(i)).KeyExchange;
    EXPECT_TRUE(kx == TKeyExchange::kxECDHE_RSA || kx == TKeyExchange::kxECDHE_ECDSA) << i;
  }
  for (int i = 44; i <= 46; ++i) {
    const auto& d = TCipherSuites::Definition(TCipherSuite(i));
    EXPECT_EQ(d.KeyExchange, TKeyExchange::kxTLS13);
    EXPECT_EQ(d.Versions, TTLSVersions{TTLSVersion::tvTLS13});
    EXPECT_EQ(d.IVLength, 12);
  }
  for (int i : {0, 7, 26, 35, 17, 34, 43})
    EXPECT_FALSE(IsOffered(i)); // RC4 and ChaCha20
  EXPECT_THROW(TCipherSuites::Definition(static_cast<TCipherSuite>(47)), EVyError);
}

TEST(TlsCipherSuites, CurveDataReachesTheAlgorithmFactory) {
  TCipherSuites::InstallCurveLookup();
  EXPECT_EQ(TCipherSuites::GetCurveName(TVyEllipticCurve::cvSecp256r1), u"nistp256");
  EXPECT_EQ(TCipherSuites::GetCurveName(TVyEllipticCurve::cvBrainpoolP256r1), u"");
  EXPECT_EQ(TVyCryptoFactory::PublicKeyAlgorithmToSSHName(TVyAsymmetricAlgorithm::aaEC,
                                                          TVyEllipticCurve::cvSecp384r1),
            u"ecdsa-sha2-nistp384");
  EXPECT_EQ(TVyCryptoFactory::GetPublicKeyHash(TVyAsymmetricAlgorithm::aaEC,
                                               TVyEllipticCurve::cvSecp521r1),
            TVyHashAlgorithm::haSHA512);
  test::ExpectVyError(TVyErrorCode::seUnknownEllipticCurveId, [] {
    TVyCryptoFactory::PublicKeyAlgorithmToSSHName(TVyAsymmetricAlgorithm::aaEC,
                                                  TVyEllipticCurve::cvSecp256k1);
  });
}

TEST(TlsSession, TicketListCopiesDeeplyAndStateWipesSecret) {
  TTLSSessionList list;
  auto t = std::make_unique<TTLSSessionTicket>();
  t->IssueTime = 1700000000;
  t->Lifetime = 600;
  t->AgeAdd = 0xDEADBEEF;
  t->Nonce = {1, 2};
  t->Ticket = {3, 4, 5};
  t->Binder = {6};
  list.Add(std::move(t));
  TTLSSessionList copy;
  copy.Add(std::make_unique<TTLSSessionTicket>());
  copy.Assign(list);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_NE(copy.Items(0), list.Items(0));
  EXPECT_EQ(copy.Items(0)->AgeAdd, 0xDEADBEEFu);
  EXPECT_EQ(copy.Items(0)->Ticket, (TBytes{3, 4, 5}));
  EXPECT_THROW(copy.Items(1), EListError);
  EXPECT_THROW(copy.Items(-1), EListError);

  TTLSSessionState state;
  state.SetSecret(TBytes(48, 0xAB));
  state.Tickets.Assign(list);
  state.Clear();
  EXPECT_TRUE(state.Secret().empty());
  EXPECT_EQ(state.Tickets.Count(), 0);
}

} // namespace
} // namespace lorq
