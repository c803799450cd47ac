#pragma once
// Key services of the TLS stack: public and private keys (RSA, elliptic-curve named curves,
// Ed25519) with encryption, signing and verification; ephemeral elliptic-curve keys with point
// encoding, peer-point validation and the shared secret; finite-field Diffie-Hellman; and the
// process-wide random source. RSA and the named curves run on libcrypto, Curve25519 and Ed25519
// on our own arithmetic. Every failure is EVyError; a signature that does not verify is a false
// answer, not an exception.
#include <memory>

#include "rtl/Types.h"
#include "security/Curve25519.h"
#include "security/VyCryptoTypes.h"
#include "security/platform/QxBigInteger.h"
#include "security/platform/QxRNG.h"
#include "security/x509/X509Oids.h"
#include "tls/platform/TdsSSLTypes.h"

struct evp_pkey_st;

namespace lorq {

// ---- Random source ----------------------------------------------------------------------------

// The process-wide random source (the system source unless replaced); null when it has been
// removed, which the record and handshake layers report as an internal error.
std::shared_ptr<IVyRandom> GetDefaultRandom();
// Replaces it (null removes it); for tests and embedding.
void SetDefaultRandom(std::shared_ptr<IVyRandom> Random);

// ---- Asymmetric keys --------------------------------------------------------------------------

// A public key, or a key pair, of one of the algorithms a certificate can carry. Ed25519 keys
// report algorithm EC on curve Curve25519.
class TVyAsymmetricKey {
public:
  // From a DER SubjectPublicKeyInfo: RSA (rsaEncryption or RSASSA-PSS), EC on a named curve,
  // Ed25519. Anything else raises seInvalidPublicKeyAlgorithm; malformed DER seBadKeyData.
  static std::unique_ptr<TVyAsymmetricKey> FromPublicKeyInfo(const TBytes& Der);
  // From a DER private key: PKCS #8, PKCS #1 RSAPrivateKey or SEC 1 ECPrivateKey (seBadKeyData
  // otherwise).
  static std::unique_ptr<TVyAsymmetricKey> FromPrivateKey(const TBytes& Der);
  ~TVyAsymmetricKey();
  TVyAsymmetricKey(const TVyAsymmetricKey&) = delete;
  TVyAsymmetricKey& operator=(const TVyAsymmetricKey&) = delete;

  TVyAsymmetricAlgorithm Algorithm() const { return FAlgorithm; }
  // The curve of an EC or Ed25519 key (asserted for others).
  TVyEllipticCurve Curve() const;
  bool IsEd25519() const { return FEd25519; }
  // The padding the key is restricted to: pmPSS for an RSASSA-PSS key, pmPKCS1Signature for an
  // rsaEncryption key, pmNone for EC and Ed25519.
  TVyPaddingMode KeyPadding() const { return FKeyPadding; }
  // Modulus bits (RSA), order bits (EC), 256 (Ed25519).
  int BitCount() const { return FBits; }
  bool IsPrivate() const { return FPrivate; }
  // The DER SubjectPublicKeyInfo.
  TBytes PublicKeyInfo() const;

  // RSA encryption with PKCS #1 v1.5 encryption padding (the premaster secret); other keys
  // raise seECCannotEncrypt, other paddings seImproperPaddingMode.
  TBytes Encrypt(const TBytes& Data, TVyPaddingMode Padding) const;
  // The reverse, for a private RSA key (seKeyNotPrivate without one). A padding error raises
  // seCannotDecryptData.
  TBytes Decrypt(const TBytes& Data, TVyPaddingMode Padding) const;

  // Verify a signature over Data (hashed here with Hash) or over an already computed Hash.
  // Paddings: pmPKCS1Signature and pmPSS for RSA (PSS salt SaltLength, -1 for the hash length),
  // pmNone for ECDSA (DER signature) and Ed25519 (which signs the data itself: VerifyHashSign
  // refuses it). Hash haNone with RSA PKCS #1 signs Digest bare, without DigestInfo (the MD5+SHA-1
  // hash of TLS 1.0 and 1.1). Bad arguments raise; a wrong signature answers false.
  bool VerifySign(const TBytes& Data, const TBytes& Signature, TVyHashAlgorithm Hash,
                  TVyPaddingMode Padding, int SaltLength = -1) const;
  bool VerifyHashSign(const TBytes& Digest, const TBytes& Signature, TVyHashAlgorithm Hash,
                      TVyPaddingMode Padding, int SaltLength = -1) const;
  // The same for signing with a private key (seKeyNotPrivate without one).
  TBytes Sign(const TBytes& Data, TVyHashAlgorithm Hash, TVyPaddingMode Padding,
              int SaltLength = -1) const;
  TBytes SignHash(const TBytes& Digest, TVyHashAlgorithm Hash, TVyPaddingMode Padding,
                  int SaltLength = -1) const;

private:
  TVyAsymmetricKey() = default;
  void Describe();

  evp_pkey_st* FKey = nullptr; // RSA and EC
  TVyAsymmetricAlgorithm FAlgorithm = TVyAsymmetricAlgorithm::aaRSA;
  TVyEllipticCurve FCurve{};
  TVyPaddingMode FKeyPadding = TVyPaddingMode::pmPKCS1Signature;
  bool FEd25519 = false;
  bool FPrivate = false;
  int FBits = 0;
  T32ByteArray FEdPublic{};
  T32ByteArray FEdSecret{}; // Ed25519 seed of a private key; wiped
};

// ---- Ephemeral elliptic-curve keys ------------------------------------------------------------

// A peer's public point, checked on decoding: for a named curve the uncompressed form of the
// exact length, coordinates below the field prime, on the curve, not the identity; for
// Curve25519 32 bytes, for X448 56 bytes (their low-order points are refused by SharedSecret).
class TVyECPoint {
public:
  TVyEllipticCurve Curve{};
  TBytes Encoded; // the bytes as received
  TBigInteger X;  // the affine coordinates (Curve25519: X is the u-coordinate, Y zero)
  TBigInteger Y;
};

// A key pair on one curve, generated from a random source.
class TVyECKey {
public:
  // A new key pair; a null Random takes the process-wide source (SInternalError when it is
  // missing). An unsupported curve raises seUnknownEllipticCurveId.
  explicit TVyECKey(TVyEllipticCurve Curve, IVyRandom* Random = nullptr);
  ~TVyECKey();
  TVyECKey(const TVyECKey&) = delete;
  TVyECKey& operator=(const TVyECKey&) = delete;

  TVyEllipticCurve Curve() const { return FCurve; }
  // Uncompressed point 04 || X || Y for a named curve, the u-coordinate for X25519 and X448.
  TBytes EncodePublicPoint() const;
  // Decodes and validates a peer's point (seWrongECPointFormat for a malformed encoding or a
  // point off the curve, sePointInfinitive for the identity).
  std::unique_ptr<TVyECPoint> DecodePoint(const TBytes& Data) const;
  static std::unique_ptr<TVyECPoint> DecodePoint(TVyEllipticCurve Curve, const TBytes& Data);
  // The shared secret with a peer point of the same curve: the X coordinate in the curve's size
  // (X25519 and X448: the u-coordinate, an all-zero result raising seWrongECPointFormat).
  TBytes SharedSecret(const TVyECPoint& Peer) const;

private:
  TVyEllipticCurve FCurve;
  TBytes FPrivate; // big-endian scalar (X25519: the 32 little-endian key bytes); wiped
  TBytes FPublic;  // encoded public point
};

// True when the curve can be used for key exchange here.
bool IsECCurveSupported(TVyEllipticCurve Curve);

// ---- Finite-field Diffie-Hellman --------------------------------------------------------------

// One side of a finite-field DH exchange over a prime P with generator G.
class TVyDHKey {
public:
  // A new private value of PrivateBytes random bytes (0: half the prime's length, at least 32);
  // a null Random takes the process-wide source. P must be odd and above 3, G in 2 .. P - 2
  // (seInvalidInputArgs otherwise).
  TVyDHKey(const TBigInteger& P, const TBigInteger& G, int PrivateBytes = 0,
           IVyRandom* Random = nullptr);
  ~TVyDHKey();

  const TBigInteger& Prime() const { return FP; }
  const TBigInteger& PublicValue() const { return FPublic; }
  // The public value as big-endian bytes of the prime's length.
  TBytes PublicBytes() const;
  // Raises seWrongExtensionData unless 1 < Y < P - 1.
  static void CheckPublicValue(const TBigInteger& Y, const TBigInteger& P);
  // Y^x mod P after CheckPublicValue. PadToPrime keeps the prime's length (TLS 1.3); otherwise
  // leading zero bytes are stripped (TLS 1.2 and older).
  TBytes SharedSecret(const TBigInteger& PeerY, bool PadToPrime) const;

private:
  TBigInteger FP;
  TBigInteger FG;
  TBigInteger FPrivate;
  TBigInteger FPublic;
};

} // namespace lorq
