#include "tls/platform/TdsCipherSuites.h"

#include "security/VyError.h"
#include "security/platform/CryptoLib.h"
#include "security/platform/QxCipher.h"

namespace lorq {

namespace {

using TV = TTLSVersion;
using CS = TCipherSuite;
using KX = TKeyExchange;
using H = TVyHashAlgorithm;

constexpr TTLSVersions kSSL3To12{TV::tvSSL3, TV::tvTLS10, TV::tvTLS11, TV::tvTLS12};
constexpr TTLSVersions kSSL3To11{TV::tvSSL3, TV::tvTLS10, TV::tvTLS11};
constexpr TTLSVersions kTLS10To12{TV::tvTLS10, TV::tvTLS11, TV::tvTLS12};
constexpr TTLSVersions kTLS12{TV::tvTLS12};
constexpr TTLSVersions kTLS13{TV::tvTLS13};

const TCipherDefinition* Rows() {
  const auto aes = CipherClassOf<TCipher_Rijndael>();
  const auto des3 = CipherClassOf<TCipher_3DES>();
  const auto des = CipherClassOf<TCipher_1DES>();
  const auto rc4 = CipherClassOf<TCipher_RC4>();
  const auto chacha = CipherClassOf<TCipher_ChaCha20Poly1305>();
  const auto ecb = TCipherMode::cmECB, cbc = TCipherMode::cmCBC, aead = TCipherMode::cmGCM;
  static const TCipherDefinition rows[CipherSuiteCount] = {
      {CS::csRSA_WITH_RC4_128_MD5, 0x0004, "TLS_RSA_WITH_RC4_128_MD5", KX::kxRSA, rc4, ecb, 16, 0,
       H::haMD5, kSSL3To12},
      {CS::csDH_anon_WITH_RC4_128_MD5, 0x0018, "TLS_DH_anon_WITH_RC4_128_MD5", KX::kxDH_anon, rc4,
       ecb, 16, 0, H::haMD5, kSSL3To12},
      {CS::csDH_anon_WITH_3DES_EDE_CBC_SHA, 0x001B, "TLS_DH_anon_WITH_3DES_EDE_CBC_SHA",
       KX::kxDH_anon, des3, cbc, 24, 8, H::haSHA1, kSSL3To12},
      {CS::csDH_anon_WITH_AES_128_CBC_SHA, 0x0034, "TLS_DH_anon_WITH_AES_128_CBC_SHA",
       KX::kxDH_anon, aes, cbc, 16, 16, H::haSHA1, kSSL3To12},
      {CS::csDH_anon_WITH_AES_256_CBC_SHA, 0x003A, "TLS_DH_anon_WITH_AES_256_CBC_SHA",
       KX::kxDH_anon, aes, cbc, 32, 16, H::haSHA1, kSSL3To12},
      {CS::csDH_anon_WITH_AES_128_CBC_SHA256, 0x006C, "TLS_DH_anon_WITH_AES_128_CBC_SHA256",
       KX::kxDH_anon, aes, cbc, 16, 16, H::haSHA256, kTLS12},
      {CS::csDH_anon_WITH_AES_256_CBC_SHA256, 0x006D, "TLS_DH_anon_WITH_AES_256_CBC_SHA256",
       KX::kxDH_anon, aes, cbc, 32, 16, H::haSHA256, kTLS12},
      {CS::csRSA_WITH_RC4_128_SHA, 0x0005, "TLS_RSA_WITH_RC4_128_SHA", KX::kxRSA, rc4, ecb, 16, 0,
       H::haSHA1, kSSL3To12},
      {CS::csRSA_WITH_DES_CBC_SHA, 0x0009, "TLS_RSA_WITH_DES_CBC_SHA", KX::kxRSA, des, cbc, 8, 8,
       H::haSHA1, kSSL3To11},
      {CS::csRSA_WITH_NULL_SHA, 0x0002, "TLS_RSA_WITH_NULL_SHA", KX::kxRSA, nullptr, ecb, 0, 0,
       H::haSHA1, kSSL3To12},
      {CS::csRSA_WITH_AES_256_GCM_SHA384, 0x009D, "TLS_RSA_WITH_AES_256_GCM_SHA384", KX::kxRSA, aes,
       aead, 32, 4, H::haSHA384, kTLS12},
      {CS::csRSA_WITH_AES_128_GCM_SHA256, 0x009C, "TLS_RSA_WITH_AES_128_GCM_SHA256", KX::kxRSA, aes,
       aead, 16, 4, H::haSHA256, kTLS12},
      {CS::csRSA_WITH_AES_256_CBC_SHA256, 0x003D, "TLS_RSA_WITH_AES_256_CBC_SHA256", KX::kxRSA, aes,
       cbc, 32, 16, H::haSHA256, kTLS12},
      {CS::csRSA_WITH_AES_128_CBC_SHA256, 0x003C, "TLS_RSA_WITH_AES_128_CBC_SHA256", KX::kxRSA, aes,
       cbc, 16, 16, H::haSHA256, kTLS12},
      {CS::csRSA_WITH_AES_256_CBC_SHA, 0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA", KX::kxRSA, aes, cbc,
       32, 16, H::haSHA1, kSSL3To12},
      {CS::csRSA_WITH_AES_128_CBC_SHA, 0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA", KX::kxRSA, aes, cbc,
       16, 16, H::haSHA1, kSSL3To12},
      {CS::csRSA_WITH_3DES_EDE_CBC_SHA, 0x000A, "TLS_RSA_WITH_3DES_EDE_CBC_SHA", KX::kxRSA, des3,
       cbc, 24, 8, H::haSHA1, kSSL3To12},
      {CS::csDHE_RSA_WITH_CHACHA20_POLY1305_SHA256, 0xCCAA,
       "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256", KX::kxDHE_RSA, chacha, aead, 32, 12,
       H::haSHA256, kTLS12},
      {CS::csDHE_RSA_WITH_AES_256_GCM_SHA384, 0x009F, "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384",
       KX::kxDHE_RSA, aes, aead, 32, 4, H::haSHA384, kTLS12},
      {CS::csDHE_RSA_WITH_AES_128_GCM_SHA256, 0x009E, "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256",
       KX::kxDHE_RSA, aes, aead, 16, 4, H::haSHA256, kTLS12},
      {CS::csDHE_RSA_WITH_AES_256_CBC_SHA256, 0x006B, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256",
       KX::kxDHE_RSA, aes, cbc, 32, 16, H::haSHA256, kTLS12},
      {CS::csDHE_RSA_WITH_AES_128_CBC_SHA256, 0x0067, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256",
       KX::kxDHE_RSA, aes, cbc, 16, 16, H::haSHA256, kTLS12},
      {CS::csDHE_RSA_WITH_AES_256_CBC_SHA, 0x0039, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA",
       KX::kxDHE_RSA, aes, cbc, 32, 16, H::haSHA1, kSSL3To12},
      {CS::csDHE_RSA_WITH_AES_128_CBC_SHA, 0x0033, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA",
       KX::kxDHE_RSA, aes, cbc, 16, 16, H::haSHA1, kSSL3To12},
      {CS::csDHE_RSA_WITH_3DES_EDE_CBC_SHA, 0x0016, "TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA",
       KX::kxDHE_RSA, des3, cbc, 24, 8, H::haSHA1, kSSL3To12},
      {CS::csDHE_RSA_WITH_DES_CBC_SHA, 0x0015, "TLS_DHE_RSA_WITH_DES_CBC_SHA", KX::kxDHE_RSA, des,
       cbc, 8, 8, H::haSHA1, kSSL3To11},
      {CS::csECDHE_RSA_WITH_RC4_128_SHA, 0xC011, "TLS_ECDHE_RSA_WITH_RC4_128_SHA", KX::kxECDHE_RSA,
       rc4, ecb, 16, 0, H::haSHA1, kTLS10To12},
      {CS::csECDHE_RSA_WITH_AES_256_GCM_SHA384, 0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384",
       KX::kxECDHE_RSA, aes, aead, 32, 4, H::haSHA384, kTLS12},
      {CS::csECDHE_RSA_WITH_AES_128_GCM_SHA256, 0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
       KX::kxECDHE_RSA, aes, aead, 16, 4, H::haSHA256, kTLS12},
      {CS::csECDHE_RSA_WITH_AES_256_CBC_SHA384, 0xC028, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384",
       KX::kxECDHE_RSA, aes, cbc, 32, 16, H::haSHA384, kTLS12},
      {CS::csECDHE_RSA_WITH_AES_128_CBC_SHA256, 0xC027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256",
       KX::kxECDHE_RSA, aes, cbc, 16, 16, H::haSHA256, kTLS12},
      {CS::csECDHE_RSA_WITH_AES_256_CBC_SHA, 0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA",
       KX::kxECDHE_RSA, aes, cbc, 32, 16, H::haSHA1, kTLS10To12},
      {CS::csECDHE_RSA_WITH_AES_128_CBC_SHA, 0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA",
       KX::kxECDHE_RSA, aes, cbc, 16, 16, H::haSHA1, kTLS10To12},
      {CS::csECDHE_RSA_WITH_3DES_EDE_CBC_SHA, 0xC012, "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA",
       KX::kxECDHE_RSA, des3, cbc, 24, 8, H::haSHA1, kTLS10To12},
      {CS::csECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256, 0xCCA8,
       "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", KX::kxECDHE_RSA, chacha, aead, 32, 12,
       H::haSHA256, kTLS12},
      {CS::csECDHE_ECDSA_WITH_RC4_128_SHA, 0xC007, "TLS_ECDHE_ECDSA_WITH_RC4_128_SHA",
       KX::kxECDHE_ECDSA, rc4, ecb, 16, 0, H::haSHA1, kTLS10To12},
      {CS::csECDHE_ECDSA_WITH_AES_256_GCM_SHA384, 0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384",
       KX::kxECDHE_ECDSA, aes, aead, 32, 4, H::haSHA384, kTLS12},
      {CS::csECDHE_ECDSA_WITH_AES_128_GCM_SHA256, 0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
       KX::kxECDHE_ECDSA, aes, aead, 16, 4, H::haSHA256, kTLS12},
      {CS::csECDHE_ECDSA_WITH_AES_256_CBC_SHA384, 0xC024, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384",
       KX::kxECDHE_ECDSA, aes, cbc, 32, 16, H::haSHA384, kTLS12},
      {CS::csECDHE_ECDSA_WITH_AES_128_CBC_SHA256, 0xC023, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256",
       KX::kxECDHE_ECDSA, aes, cbc, 16, 16, H::haSHA256, kTLS12},
      {CS::csECDHE_ECDSA_WITH_AES_256_CBC_SHA, 0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA",
       KX::kxECDHE_ECDSA, aes, cbc, 32, 16, H::haSHA1, kTLS10To12},
      {CS::csECDHE_ECDSA_WITH_AES_128_CBC_SHA, 0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA",
       KX::kxECDHE_ECDSA, aes, cbc, 16, 16, H::haSHA1, kTLS10To12},
      {CS::csECDHE_ECDSA_WITH_3DES_EDE_CBC_SHA, 0xC008, "TLS_ECDHE_ECDSA_WITH_3DES_EDE_CBC_SHA",
       KX::kxECDHE_ECDSA, des3, cbc, 24, 8, H::haSHA1, kTLS10To12},
      {CS::csECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256, 0xCCA9,
       "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", KX::kxECDHE_ECDSA, chacha, aead, 32, 12,
       H::haSHA256, kTLS12},
      {CS::csTLS_AES_128_GCM_SHA256, 0x1301, "TLS_AES_128_GCM_SHA256", KX::kxTLS13, aes, aead, 16,
       12, H::haSHA256, kTLS13},
      {CS::csTLS_AES_256_GCM_SHA384, 0x1302, "TLS_AES_256_GCM_SHA384", KX::kxTLS13, aes, aead, 32,
       12, H::haSHA384, kTLS13},
      {CS::csTLS_CHACHA20_POLY1305_SHA256, 0x1303, "TLS_CHACHA20_POLY1305_SHA256", KX::kxTLS13,
       chacha, aead, 32, 12, H::haSHA256, kTLS13},
  };
  return rows;
}

// The enumeration member whose wire code is Code (the first, in ordinal order).
template <class E, size_t N>
bool IndexOf(const std::array<uint16_t, N>& Codes, uint16_t Code, E& Member) {
  for (size_t i = 0; i < N; ++i) {
    if (Codes[i] == Code) {
      Member = static_cast<E>(i);
      return true;
    }
  }
  return false;
}

TVyCurveData LookupCurve(TVyEllipticCurve Curve) {
  if (static_cast<int>(Curve) >= EllipticCurveCount) return {};
  const TEllipticCurveInfo& info = EllipticCurveInfos[static_cast<size_t>(Curve)];
  std::string ssh(info.SSHName);
  return TVyCurveData{String(ssh.begin(), ssh.end()), info.Size};
}

// Installs the curve data as soon as this unit is linked in, so the factory knows the curves
// even before the registry is first asked.
[[maybe_unused]] const bool kCurveLookupInstalled = (TCipherSuites::InstallCurveLookup(), true);

} // namespace

const std::array<TEllipticCurveInfo, EllipticCurveCount> EllipticCurveInfos = {{
    {TVyEllipticCurve::cvCurve25519, 29, 32, "X25519", "ssh-ed25519"},
    {TVyEllipticCurve::cvSecp160k1, 15, 20, "secp160k1", ""},
    {TVyEllipticCurve::cvSecp160r1, 16, 20, "secp160r1", ""},
    {TVyEllipticCurve::cvSecp160r2, 17, 20, "secp160r2", ""},
    {TVyEllipticCurve::cvSecp192k1, 18, 24, "secp192k1", ""},
    {TVyEllipticCurve::cvSecp224k1, 20, 28, "secp224k1", ""},
    {TVyEllipticCurve::cvSect163k1, 1, 21, "sect163k1", ""},
    {TVyEllipticCurve::cvSect571r1, 14, 72, "sect571r1", ""},
    {TVyEllipticCurve::cvSecp384r1, 24, 48, "secp384r1", "nistp384"},
    {TVyEllipticCurve::cvSecp224r1, 21, 28, "secp224r1", ""},
    {TVyEllipticCurve::cvSecp256r1, 23, 32, "prime256v1", "nistp256"},
    {TVyEllipticCurve::cvSecp521r1, 25, 66, "secp521r1", "nistp521"},
    {TVyEllipticCurve::cvSect163r2, 3, 21, "sect163r2", ""},
    {TVyEllipticCurve::cvSect193r1, 4, 25, "sect193r1", ""},
    {TVyEllipticCurve::cvSect193r2, 5, 25, "sect193r2", ""},
    {TVyEllipticCurve::cvSect233k1, 6, 30, "sect233k1", ""},
    {TVyEllipticCurve::cvSect233r1, 7, 30, "sect233r1", ""},
    {TVyEllipticCurve::cvSect239k1, 8, 30, "sect239k1", ""},
    {TVyEllipticCurve::cvSect283k1, 9, 36, "sect283k1", ""},
    {TVyEllipticCurve::cvSect283r1, 10, 36, "sect283r1", ""},
    {TVyEllipticCurve::cvSecp192r1, 19, 24, "prime192v1", ""},
    {TVyEllipticCurve::cvX448, 30, 56, "X448", ""},
    {TVyEllipticCurve::cvBrainpoolP512r1, 28, 64, "brainpoolP512r1", ""},
    {TVyEllipticCurve::cvSecp256k1, 22, 32, "secp256k1", ""},
    {TVyEllipticCurve::cvBrainpoolP256r1, 26, 32, "brainpoolP256r1", ""},
    {TVyEllipticCurve::cvBrainpoolP384r1, 27, 48, "brainpoolP384r1", ""},
}};

const TCipherDefinition& TCipherSuites::Definition(TCipherSuite Suite) {
  int i = static_cast<int>(Suite);
  if (i >= CipherSuiteCount) throw EVyError(TVyErrorCode::seInvalidCipherAlgorithm);
  return Rows()[i];
}

bool TCipherSuites::FromWireId(uint16_t WireId, TCipherSuite& Suite) {
  const TCipherDefinition* rows = Rows();
  for (int i = 0; i < CipherSuiteCount; ++i) {
    if (rows[i].WireId == WireId) {
      Suite = rows[i].Suite;
      return true;
    }
  }
  return false;
}

bool TCipherSuites::SignatureSchemeFromWire(uint16_t Code, TSignatureScheme& Scheme) {
  return IndexOf(SignatureSchemeWire, Code, Scheme);
}

bool TCipherSuites::NamedGroupFromWire(uint16_t Code, TNamedGroup& Group) {
  return IndexOf(NamedGroupWire, Code, Group);
}

bool TCipherSuites::CurveFromWire(uint16_t Code, TVyEllipticCurve& Curve) {
  TNamedGroup g;
  if (!NamedGroupFromWire(Code, g) || !IsEllipticCurveGroup(g)) return false;
  Curve = CurveOf(g);
  return true;
}

String TCipherSuites::GetCurveName(TVyEllipticCurve Curve) {
  return LookupCurve(Curve).SSHName;
}

const TEllipticCurveInfo& TCipherSuites::CurveInfo(TVyEllipticCurve Curve) {
  if (static_cast<int>(Curve) >= EllipticCurveCount)
    throw EVyError(TVyErrorCode::seUnknownEllipticCurveId);
  return EllipticCurveInfos[static_cast<size_t>(Curve)];
}

void TCipherSuites::InstallCurveLookup() {
  TVyCryptoFactory::SetCurveLookup(&LookupCurve);
}

TKeyMaterial::~TKeyMaterial() {
  crypto::WipeBytes(WriteIV);
  crypto::WipeBytes(ReadIV);
}

} // namespace lorq
