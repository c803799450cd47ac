#pragma once
// The cipher-suite registry (one row per TCipherSuite with its wire id, key exchange, cipher,
// key and IV lengths, hash and versions), the look-ups from wire codes to signature schemes,
// named groups and curves, the curve table, and the key material of one key set.
#include <array>
#include <cstdint>
#include <memory>

#include "rtl/Types.h"
#include "security/VyCryptoFactory.h"
#include "security/platform/QxHashAlgorithm.h"
#include "security/platform/QxSymmetricAlgorithm.h"
#include "tls/platform/TdsSSLTypes.h"

namespace lorq {

// Ordinal groups: 1-6 anonymous DH, 17-25 DHE, 26-43 ECDHE, 44-46 TLS 1.3. The TDS engine offers
// 10-16 (RSA), 18-24 (DHE_RSA), 27-33 (ECDHE_RSA) and 36-42 (ECDHE_ECDSA), each group AEAD first.
enum class TCipherSuite : uint8_t {
  csRSA_WITH_RC4_128_MD5 = 0,
  csDH_anon_WITH_RC4_128_MD5 = 1,
  csDH_anon_WITH_3DES_EDE_CBC_SHA = 2,
  csDH_anon_WITH_AES_128_CBC_SHA = 3,
  csDH_anon_WITH_AES_256_CBC_SHA = 4,
  csDH_anon_WITH_AES_128_CBC_SHA256 = 5,
  csDH_anon_WITH_AES_256_CBC_SHA256 = 6,
  csRSA_WITH_RC4_128_SHA = 7,
  csRSA_WITH_DES_CBC_SHA = 8,
  csRSA_WITH_NULL_SHA = 9,
  csRSA_WITH_AES_256_GCM_SHA384 = 10,
  csRSA_WITH_AES_128_GCM_SHA256 = 11,
  csRSA_WITH_AES_256_CBC_SHA256 = 12,
  csRSA_WITH_AES_128_CBC_SHA256 = 13,
  csRSA_WITH_AES_256_CBC_SHA = 14,
  csRSA_WITH_AES_128_CBC_SHA = 15,
  csRSA_WITH_3DES_EDE_CBC_SHA = 16,
  csDHE_RSA_WITH_CHACHA20_POLY1305_SHA256 = 17,
  csDHE_RSA_WITH_AES_256_GCM_SHA384 = 18,
  csDHE_RSA_WITH_AES_128_GCM_SHA256 = 19,
  csDHE_RSA_WITH_AES_256_CBC_SHA256 = 20,
  csDHE_RSA_WITH_AES_128_CBC_SHA256 = 21,
  csDHE_RSA_WITH_AES_256_CBC_SHA = 22,
  csDHE_RSA_WITH_AES_128_CBC_SHA = 23,
  csDHE_RSA_WITH_3DES_EDE_CBC_SHA = 24,
  csDHE_RSA_WITH_DES_CBC_SHA = 25,
  csECDHE_RSA_WITH_RC4_128_SHA = 26,
  csECDHE_RSA_WITH_AES_256_GCM_SHA384 = 27,
  csECDHE_RSA_WITH_AES_128_GCM_SHA256 = 28,
  csECDHE_RSA_WITH_AES_256_CBC_SHA384 = 29,
  csECDHE_RSA_WITH_AES_128_CBC_SHA256 = 30,
  csECDHE_RSA_WITH_AES_256_CBC_SHA = 31,
  csECDHE_RSA_WITH_AES_128_CBC_SHA = 32,
  csECDHE_RSA_WITH_3DES_EDE_CBC_SHA = 33,
  csECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256 = 34,
  csECDHE_ECDSA_WITH_RC4_128_SHA = 35,
  csECDHE_ECDSA_WITH_AES_256_GCM_SHA384 = 36,
  csECDHE_ECDSA_WITH_AES_128_GCM_SHA256 = 37,
  csECDHE_ECDSA_WITH_AES_256_CBC_SHA384 = 38,
  csECDHE_ECDSA_WITH_AES_128_CBC_SHA256 = 39,
  csECDHE_ECDSA_WITH_AES_256_CBC_SHA = 40,
  csECDHE_ECDSA_WITH_AES_128_CBC_SHA = 41,
  csECDHE_ECDSA_WITH_3DES_EDE_CBC_SHA = 42,
  csECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256 = 43,
  csTLS_AES_128_GCM_SHA256 = 44,
  csTLS_AES_256_GCM_SHA384 = 45,
  csTLS_CHACHA20_POLY1305_SHA256 = 46,
};
inline constexpr int CipherSuiteCount = 47;

enum class TKeyExchange : uint8_t {
  kxRSA = 0,       // RSA-encrypted premaster secret
  kxDHE_RSA = 1,   // ephemeral finite-field DH signed with RSA
  kxDH_anon = 2,   // unauthenticated finite-field DH
  kxECDHE_RSA = 3, // ephemeral elliptic-curve DH signed with RSA
  kxECDHE_ECDSA = 4,
  kxTLS13 = 5, // key exchange negotiated by extensions
};

// One row of the registry. CipherClass is null only for the NULL cipher (no encryption).
struct TCipherDefinition {
  TCipherSuite Suite;
  uint16_t WireId;
  const char* Name; // the IANA name
  TKeyExchange KeyExchange;
  TSymmetricAlgorithmClass CipherClass;
  TCipherMode Mode; // cmECB stands for a stream cipher, cmGCM for AEAD
  int KeyLength;    // bytes
  // Bytes of IV that the key block yields: the CBC IV (block size), the implicit part of an AEAD
  // nonce (4 for AES-GCM, 12 for ChaCha20-Poly1305 and TLS 1.3), 0 for a stream cipher.
  int IVLength;
  TVyHashAlgorithm Hash; // MAC hash; for AEAD suites the PRF / handshake hash
  TTLSVersions Versions;

  bool IsAEAD() const { return Mode == TCipherMode::cmGCM; }
};

// What the registry knows of a curve: its named-group code, its size in bytes (field element),
// its libcrypto name and its SSH name (empty when it has none).
struct TEllipticCurveInfo {
  TVyEllipticCurve Curve;
  uint16_t WireCode;
  int Size;
  const char* OpenSSLName;
  const char* SSHName;
};
extern const std::array<TEllipticCurveInfo, EllipticCurveCount> EllipticCurveInfos;

class TCipherSuites {
public:
  TCipherSuites() = delete;

  static const TCipherDefinition& Definition(TCipherSuite Suite);
  static uint16_t WireId(TCipherSuite Suite) { return Definition(Suite).WireId; }
  // The suite of a wire id; false when the registry has none.
  static bool FromWireId(uint16_t WireId, TCipherSuite& Suite);

  // Look-ups of received 16-bit codes; false for unknown codes.
  static bool SignatureSchemeFromWire(uint16_t Code, TSignatureScheme& Scheme);
  static bool NamedGroupFromWire(uint16_t Code, TNamedGroup& Group);
  static bool CurveFromWire(uint16_t Code, TVyEllipticCurve& Curve);

  // The curve's SSH name, empty when it has none.
  static String GetCurveName(TVyEllipticCurve Curve);
  static const TEllipticCurveInfo& CurveInfo(TVyEllipticCurve Curve);

  // Installs the curve data into the algorithm factory (done on first use of this unit; safe to
  // call again).
  static void InstallCurveLookup();
};

// The ciphers, MACs and fixed IVs of one key set. The IVs are wiped on release.
class TKeyMaterial {
public:
  TKeyMaterial() = default;
  TKeyMaterial(const TKeyMaterial&) = delete;
  TKeyMaterial& operator=(const TKeyMaterial&) = delete;
  ~TKeyMaterial();

  std::unique_ptr<TSymmetricAlgorithm> WriteCipher;
  std::unique_ptr<TSymmetricAlgorithm> ReadCipher;
  std::unique_ptr<THashAlgorithm> WriteMAC;
  std::unique_ptr<THashAlgorithm> ReadMAC;
  TBytes WriteIV;
  TBytes ReadIV;
};

} // namespace lorq
