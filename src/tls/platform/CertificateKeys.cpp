#include "tls/platform/CertificateKeys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <mutex>

#include "security/VyCryptoFactory.h"
#include "security/VyError.h"
#include "security/platform/CryptoLib.h"
#include "tls/platform/TdsCipherSuites.h"
#include "tls/platform/SecurityTexts.h"

namespace lorq {

namespace {

using Code = TVyErrorCode;

[[noreturn]] void Fail(Code c) {
  ERR_clear_error();
  throw EVyError(c);
}

struct BnCtx {
  BN_CTX* p = BN_CTX_new_ex(crypto::LibContext());
  ~BnCtx() { BN_CTX_free(p); }
};
struct Bn {
  BIGNUM* p = BN_new();
  ~Bn() { BN_clear_free(p); }
};
struct PkeyCtx {
  EVP_PKEY_CTX* p;
  explicit PkeyCtx(EVP_PKEY* key)
      : p(EVP_PKEY_CTX_new_from_pkey(crypto::LibContext(), key, nullptr)) {
    if (!p) Fail(Code::seCSPError);
  }
  ~PkeyCtx() { EVP_PKEY_CTX_free(p); }
};

std::mutex gRandomLock;
std::shared_ptr<IVyRandom>& RandomSlot() {
  static std::shared_ptr<IVyRandom> slot = GetSystemRandom();
  return slot;
}

// The random source to use: the given one, else the process-wide one.
std::shared_ptr<IVyRandom> SourceOr(IVyRandom* Random) {
  if (Random) return std::shared_ptr<IVyRandom>(std::shared_ptr<IVyRandom>(), Random);
  auto r = GetDefaultRandom();
  if (!r) throw Exception(SInternalError);
  return r;
}

const char* DigestName(TVyHashAlgorithm Hash) {
  switch (Hash) {
  case TVyHashAlgorithm::haSHA1:
    return "SHA1";
  case TVyHashAlgorithm::haSHA224:
    return "SHA224";
  case TVyHashAlgorithm::haSHA256:
    return "SHA256";
  case TVyHashAlgorithm::haSHA384:
    return "SHA384";
  case TVyHashAlgorithm::haSHA512:
    return "SHA512";
  case TVyHashAlgorithm::haMD5:
    return "MD5";
  default:
    Fail(Code::seInvalidHashAlgorithm);
  }
}

bool IsX448(TVyEllipticCurve Curve) {
  return Curve == TVyEllipticCurve::cvX448;
}

bool FindCurveByName(const char* Name, TVyEllipticCurve& Curve) {
  int nid = OBJ_sn2nid(Name);
  if (nid == NID_undef) nid = EC_curve_nist2nid(Name);
  if (nid == NID_undef) return false;
  for (const auto& info : EllipticCurveInfos) {
    if (info.Curve == TVyEllipticCurve::cvCurve25519 || IsX448(info.Curve)) continue;
    if (OBJ_sn2nid(info.OpenSSLName) == nid) {
      Curve = info.Curve;
      return true;
    }
  }
  return false;
}

int CurveNid(TVyEllipticCurve Curve) {
  const TEllipticCurveInfo& info = TCipherSuites::CurveInfo(Curve);
  int nid = OBJ_sn2nid(info.OpenSSLName);
  if (nid == NID_undef) Fail(Code::seUnknownEllipticCurveId);
  return nid;
}

// The group of a named curve, created once per curve and shared (read-only use is thread-safe).
const EC_GROUP* CurveGroup(TVyEllipticCurve Curve) {
  static std::mutex lock;
  static EC_GROUP* groups[EllipticCurveCount] = {};
  static bool tried[EllipticCurveCount] = {};
  auto i = static_cast<size_t>(Curve);
  if (i == 0 || i >= EllipticCurveCount) Fail(Code::seUnknownEllipticCurveId);
  std::lock_guard<std::mutex> g(lock);
  if (!tried[i]) {
    tried[i] = true;
    groups[i] = EC_GROUP_new_by_curve_name_ex(crypto::LibContext(), nullptr, CurveNid(Curve));
    ERR_clear_error();
  }
  if (!groups[i]) Fail(Code::seUnknownEllipticCurveId);
  return groups[i];
}

int FieldBytes(const EC_GROUP* Group) {
  return (EC_GROUP_get_degree(Group) + 7) / 8;
}

TBytes BnBytes(const BIGNUM* Value, int Length) {
  TBytes out(static_cast<size_t>(Length));
  if (BN_bn2binpad(Value, out.data(), Length) != Length) Fail(Code::seInternalError);
  return out;
}

TBigInteger ToBig(const BIGNUM* Value) {
  TBytes b(static_cast<size_t>(BN_num_bytes(Value)));
  if (!b.empty()) BN_bn2bin(Value, b.data());
  TBigInteger r(b);
  crypto::WipeBytes(b);
  return r;
}

struct Pkey {
  EVP_PKEY* p = nullptr;
  ~Pkey() { EVP_PKEY_free(p); }
};

// X448 runs on libcrypto's raw keys: 56-byte private and public values.
TBytes X448Public(const TBytes& Private) {
  Pkey k;
  k.p = EVP_PKEY_new_raw_private_key_ex(crypto::LibContext(), "X448", nullptr, Private.data(),
                                        Private.size());
  TBytes pub(56);
  size_t n = pub.size();
  if (!k.p || !EVP_PKEY_get_raw_public_key(k.p, pub.data(), &n) || n != 56)
    Fail(Code::seInternalError);
  return pub;
}

TBytes X448Shared(const TBytes& Private, const TBytes& PeerPublic) {
  Pkey k, peer;
  k.p = EVP_PKEY_new_raw_private_key_ex(crypto::LibContext(), "X448", nullptr, Private.data(),
                                        Private.size());
  peer.p = EVP_PKEY_new_raw_public_key_ex(crypto::LibContext(), "X448", nullptr, PeerPublic.data(),
                                          PeerPublic.size());
  if (!k.p || !peer.p) Fail(Code::seWrongECPointFormat);
  PkeyCtx ctx(k.p);
  TBytes out(56);
  size_t n = out.size();
  // libcrypto refuses the all-zero result of a low-order peer point here.
  if (EVP_PKEY_derive_init(ctx.p) <= 0 || EVP_PKEY_derive_set_peer(ctx.p, peer.p) <= 0 ||
      EVP_PKEY_derive(ctx.p, out.data(), &n) <= 0 || n != 56)
    Fail(Code::seWrongECPointFormat);
  return out;
}

struct EcPoint {
  EC_POINT* p;
  explicit EcPoint(const EC_GROUP* Group) : p(EC_POINT_new(Group)) {
    if (!p) Fail(Code::seInternalError);
  }
  ~EcPoint() { EC_POINT_free(p); }
};

// Reads a peer's point of a named curve into X, Y and Q: only the uncompressed form (the one
// offered in ec_point_formats) of the exact length, coordinates inside the field, on the curve.
void ReadPeerPoint(const EC_GROUP* Group, const TBytes& Data, BN_CTX* Ctx, BIGNUM* X, BIGNUM* Y,
                   EC_POINT* Q) {
  const int fb = FieldBytes(Group);
  if (Data.size() != static_cast<size_t>(1 + 2 * fb) || Data[0] != 0x04)
    Fail(Code::seWrongECPointFormat);
  BN_bin2bn(Data.data() + 1, fb, X);
  BN_bin2bn(Data.data() + 1 + fb, fb, Y);
  if (EC_GROUP_get_field_type(Group) == NID_X9_62_prime_field) {
    const BIGNUM* p = EC_GROUP_get0_field(Group);
    if (BN_cmp(X, p) >= 0 || BN_cmp(Y, p) >= 0) Fail(Code::seWrongECPointFormat);
  } else {
    const int degree = EC_GROUP_get_degree(Group);
    if (BN_num_bits(X) > degree || BN_num_bits(Y) > degree) Fail(Code::seWrongECPointFormat);
  }
  if (!EC_POINT_set_affine_coordinates(Group, Q, X, Y, Ctx) ||
      EC_POINT_is_on_curve(Group, Q, Ctx) != 1)
    Fail(Code::seWrongECPointFormat);
  if (EC_POINT_is_at_infinity(Group, Q)) Fail(Code::sePointInfinitive);
}

} // namespace

std::shared_ptr<IVyRandom> GetDefaultRandom() {
  std::lock_guard<std::mutex> g(gRandomLock);
  return RandomSlot();
}

void SetDefaultRandom(std::shared_ptr<IVyRandom> Random) {
  std::lock_guard<std::mutex> g(gRandomLock);
  RandomSlot() = std::move(Random);
}

// ---- TVyAsymmetricKey ----

TVyAsymmetricKey::~TVyAsymmetricKey() {
  EVP_PKEY_free(FKey);
  crypto::Wipe(FEdSecret.data(), FEdSecret.size());
}

void TVyAsymmetricKey::Describe() {
  switch (EVP_PKEY_get_base_id(FKey)) {
  case EVP_PKEY_RSA:
    FAlgorithm = TVyAsymmetricAlgorithm::aaRSA;
    FKeyPadding = TVyPaddingMode::pmPKCS1Signature;
    break;
  case EVP_PKEY_RSA_PSS:
    FAlgorithm = TVyAsymmetricAlgorithm::aaRSA;
    FKeyPadding = TVyPaddingMode::pmPSS;
    break;
  case EVP_PKEY_EC: {
    FAlgorithm = TVyAsymmetricAlgorithm::aaEC;
    FKeyPadding = TVyPaddingMode::pmNone;
    char name[80] = {0};
    size_t len = 0;
    if (!EVP_PKEY_get_group_name(FKey, name, sizeof name, &len) || !FindCurveByName(name, FCurve))
      Fail(Code::seUnsupportedECParameters);
    break;
  }
  case EVP_PKEY_ED25519: {
    FAlgorithm = TVyAsymmetricAlgorithm::aaEC;
    FKeyPadding = TVyPaddingMode::pmNone;
    FCurve = TVyEllipticCurve::cvCurve25519;
    FEd25519 = true;
    size_t n = 32;
    if (!EVP_PKEY_get_raw_public_key(FKey, FEdPublic.data(), &n) || n != 32)
      Fail(Code::seBadKeyData);
    if (FPrivate) {
      n = 32;
      if (!EVP_PKEY_get_raw_private_key(FKey, FEdSecret.data(), &n) || n != 32)
        Fail(Code::seBadKeyData);
    }
    break;
  }
  default:
    Fail(Code::seInvalidPublicKeyAlgorithm);
  }
  FBits = FEd25519 ? 256 : EVP_PKEY_get_bits(FKey);
  if (FBits <= 0) Fail(Code::seBadKeyData);
}

std::unique_ptr<TVyAsymmetricKey> TVyAsymmetricKey::FromPublicKeyInfo(const TBytes& Der) {
  std::unique_ptr<TVyAsymmetricKey> key(new TVyAsymmetricKey());
  const unsigned char* p = Der.data();
  key->FKey =
      d2i_PUBKEY_ex(nullptr, &p, static_cast<long>(Der.size()), crypto::LibContext(), nullptr);
  if (!key->FKey || p != Der.data() + Der.size()) Fail(Code::seBadKeyData);
  key->Describe();
  return key;
}

std::unique_ptr<TVyAsymmetricKey> TVyAsymmetricKey::FromPrivateKey(const TBytes& Der) {
  std::unique_ptr<TVyAsymmetricKey> key(new TVyAsymmetricKey());
  const unsigned char* p = Der.data();
  key->FKey = d2i_AutoPrivateKey_ex(nullptr, &p, static_cast<long>(Der.size()),
                                    crypto::LibContext(), nullptr);
  if (!key->FKey || p != Der.data() + Der.size()) Fail(Code::seBadKeyData);
  key->FPrivate = true;
  key->Describe();
  return key;
}

TVyEllipticCurve TVyAsymmetricKey::Curve() const {
  LORQ_ASSERT(FAlgorithm == TVyAsymmetricAlgorithm::aaEC);
  return FCurve;
}

TBytes TVyAsymmetricKey::PublicKeyInfo() const {
  unsigned char* out = nullptr;
  int n = i2d_PUBKEY(FKey, &out);
  if (n <= 0) Fail(Code::seBadKeyData);
  TBytes r(out, out + n);
  OPENSSL_free(out);
  return r;
}

TBytes TVyAsymmetricKey::Encrypt(const TBytes& Data, TVyPaddingMode Padding) const {
  if (FAlgorithm != TVyAsymmetricAlgorithm::aaRSA) Fail(Code::seECCannotEncrypt);
  if (Padding != TVyPaddingMode::pmPKCS1Encryption) Fail(Code::seImproperPaddingMode);
  PkeyCtx ctx(FKey);
  size_t n = 0;
  if (EVP_PKEY_encrypt_init(ctx.p) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.p, RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_encrypt(ctx.p, nullptr, &n, Data.data(), Data.size()) <= 0)
    Fail(Code::seInvalidInputArgs);
  TBytes out(n);
  if (EVP_PKEY_encrypt(ctx.p, out.data(), &n, Data.data(), Data.size()) <= 0)
    Fail(Code::seInvalidInputArgs);
  out.resize(n);
  return out;
}

TBytes TVyAsymmetricKey::Decrypt(const TBytes& Data, TVyPaddingMode Padding) const {
  if (FAlgorithm != TVyAsymmetricAlgorithm::aaRSA) Fail(Code::seECCannotEncrypt);
  if (Padding != TVyPaddingMode::pmPKCS1Encryption) Fail(Code::seImproperPaddingMode);
  if (!FPrivate) Fail(Code::seKeyNotPrivate);
  PkeyCtx ctx(FKey);
  size_t n = 0;
  if (EVP_PKEY_decrypt_init(ctx.p) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.p, RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_decrypt(ctx.p, nullptr, &n, Data.data(), Data.size()) <= 0)
    Fail(Code::seCannotDecryptData);
  TBytes out(n);
  if (EVP_PKEY_decrypt(ctx.p, out.data(), &n, Data.data(), Data.size()) <= 0) {
    crypto::WipeBytes(out);
    Fail(Code::seCannotDecryptData);
  }
  out.resize(n);
  return out;
}

namespace {

// Sets up a sign or verify context for the padding and hash.
void ConfigureSignature(EVP_PKEY_CTX* Ctx, TVyAsymmetricAlgorithm Algorithm,
                        TVyPaddingMode KeyPadding, TVyHashAlgorithm Hash, TVyPaddingMode Padding,
                        int SaltLength) {
  if (Algorithm == TVyAsymmetricAlgorithm::aaRSA) {
    if (Padding == TVyPaddingMode::pmPKCS1Signature) {
      if (KeyPadding == TVyPaddingMode::pmPSS) Fail(Code::seImproperPaddingMode);
      if (EVP_PKEY_CTX_set_rsa_padding(Ctx, RSA_PKCS1_PADDING) <= 0) Fail(Code::seCSPError);
      // Without a hash the digest is signed bare (no DigestInfo).
      if (Hash != TVyHashAlgorithm::haNone &&
          EVP_PKEY_CTX_set_signature_md(Ctx, crypto::FetchDigest(DigestName(Hash))) <= 0)
        Fail(Code::seInvalidHashAlgorithm);
    } else if (Padding == TVyPaddingMode::pmPSS) {
      const EVP_MD* md = crypto::FetchDigest(DigestName(Hash));
      if (EVP_PKEY_CTX_set_rsa_padding(Ctx, RSA_PKCS1_PSS_PADDING) <= 0 ||
          EVP_PKEY_CTX_set_signature_md(Ctx, md) <= 0 ||
          EVP_PKEY_CTX_set_rsa_mgf1_md(Ctx, md) <= 0 ||
          EVP_PKEY_CTX_set_rsa_pss_saltlen(Ctx, SaltLength < 0 ? RSA_PSS_SALTLEN_DIGEST
                                                               : SaltLength) <= 0)
        Fail(Code::seImproperPaddingMode);
    } else {
      Fail(Code::seImproperPaddingMode);
    }
  } else {
    if (Padding != TVyPaddingMode::pmNone) Fail(Code::seImproperPaddingMode);
  }
}

size_t DigestSizeOf(TVyHashAlgorithm Hash) {
  return static_cast<size_t>(TVyCryptoFactory::GetHashSize(Hash));
}

} // namespace

bool TVyAsymmetricKey::VerifyHashSign(const TBytes& Digest, const TBytes& Signature,
                                      TVyHashAlgorithm Hash, TVyPaddingMode Padding,
                                      int SaltLength) const {
  if (FEd25519) Fail(Code::sePreHashTypeNotSupported);
  if (FAlgorithm == TVyAsymmetricAlgorithm::aaDSA) Fail(Code::seInvalidPublicKeyAlgorithm);
  if (Hash != TVyHashAlgorithm::haNone && Digest.size() != DigestSizeOf(Hash))
    Fail(Code::seInvalidInputArgs);
  if (Digest.empty()) Fail(Code::seInvalidInputArgs);
  PkeyCtx ctx(FKey);
  if (EVP_PKEY_verify_init(ctx.p) <= 0) Fail(Code::seCSPError);
  ConfigureSignature(ctx.p, FAlgorithm, FKeyPadding, Hash, Padding, SaltLength);
  int r = EVP_PKEY_verify(ctx.p, Signature.data(), Signature.size(), Digest.data(), Digest.size());
  ERR_clear_error();
  return r == 1;
}

bool TVyAsymmetricKey::VerifySign(const TBytes& Data, const TBytes& Signature,
                                  TVyHashAlgorithm Hash, TVyPaddingMode Padding,
                                  int SaltLength) const {
  if (FEd25519) {
    if (Padding != TVyPaddingMode::pmNone) Fail(Code::seImproperPaddingMode);
    return Ed25519Verify(Data, Signature, FEdPublic);
  }
  TBytes digest = TVyCryptoFactory::CreateHash(Hash)->ComputeHash(Data);
  return VerifyHashSign(digest, Signature, Hash, Padding, SaltLength);
}

TBytes TVyAsymmetricKey::SignHash(const TBytes& Digest, TVyHashAlgorithm Hash,
                                  TVyPaddingMode Padding, int SaltLength) const {
  if (!FPrivate) Fail(Code::seKeyNotPrivate);
  if (FEd25519) Fail(Code::sePreHashTypeNotSupported);
  if (FAlgorithm == TVyAsymmetricAlgorithm::aaDSA) Fail(Code::seInvalidPublicKeyAlgorithm);
  if (Digest.empty() || (Hash != TVyHashAlgorithm::haNone && Digest.size() != DigestSizeOf(Hash)))
    Fail(Code::seInvalidInputArgs);
  PkeyCtx ctx(FKey);
  if (EVP_PKEY_sign_init(ctx.p) <= 0) Fail(Code::seCSPError);
  ConfigureSignature(ctx.p, FAlgorithm, FKeyPadding, Hash, Padding, SaltLength);
  size_t n = 0;
  if (EVP_PKEY_sign(ctx.p, nullptr, &n, Digest.data(), Digest.size()) <= 0)
    Fail(Code::seErrorSigningData);
  TBytes out(n);
  if (EVP_PKEY_sign(ctx.p, out.data(), &n, Digest.data(), Digest.size()) <= 0)
    Fail(Code::seErrorSigningData);
  out.resize(n);
  return out;
}

TBytes TVyAsymmetricKey::Sign(const TBytes& Data, TVyHashAlgorithm Hash, TVyPaddingMode Padding,
                              int SaltLength) const {
  if (!FPrivate) Fail(Code::seKeyNotPrivate);
  if (FEd25519) {
    if (Padding != TVyPaddingMode::pmNone) Fail(Code::seImproperPaddingMode);
    return Ed25519Sign(Data, FEdSecret, FEdPublic);
  }
  TBytes digest = TVyCryptoFactory::CreateHash(Hash)->ComputeHash(Data);
  return SignHash(digest, Hash, Padding, SaltLength);
}

// ---- Elliptic-curve keys ----

bool IsECCurveSupported(TVyEllipticCurve Curve) {
  if (Curve == TVyEllipticCurve::cvCurve25519 || IsX448(Curve)) return true;
  try {
    CurveGroup(Curve);
    return true;
  } catch (const EVyError&) {
    return false;
  }
}

TVyECKey::TVyECKey(TVyEllipticCurve Curve, IVyRandom* Random) : FCurve(Curve) {
  auto random = SourceOr(Random);
  if (Curve == TVyEllipticCurve::cvCurve25519) {
    T32ByteArray priv, pub;
    static const T32ByteArray base = {9};
    random->Random(priv.data(), 0, 32);
    Curve25519ScalarMult(pub, priv, base);
    FPrivate.assign(priv.begin(), priv.end());
    FPublic.assign(pub.begin(), pub.end());
    crypto::Wipe(priv.data(), priv.size());
    return;
  }
  if (IsX448(Curve)) {
    FPrivate.resize(56);
    random->Random(FPrivate.data(), 0, FPrivate.size());
    FPublic = X448Public(FPrivate);
    return;
  }
  const EC_GROUP* group = CurveGroup(Curve);
  BnCtx ctx;
  const BIGNUM* order = EC_GROUP_get0_order(group);
  int bits = BN_num_bits(order);
  size_t len = static_cast<size_t>((bits + 7) / 8);
  TBytes buf(len);
  Bn d;
  // Rejection sampling gives a uniform scalar in 1 .. n - 1.
  for (int tries = 0;; ++tries) {
    if (tries == 256) Fail(Code::seIllegalRandomParameter);
    random->Random(buf.data(), 0, len);
    if (bits % 8) buf[0] &= static_cast<uint8_t>(0xFF >> (8 - bits % 8));
    if (!BN_bin2bn(buf.data(), static_cast<int>(len), d.p)) Fail(Code::seInternalError);
    if (!BN_is_zero(d.p) && BN_cmp(d.p, order) < 0) break;
  }
  crypto::WipeBytes(buf);
  EC_POINT* pub = EC_POINT_new(group);
  TBytes enc;
  bool ok = pub && EC_POINT_mul(group, pub, d.p, nullptr, nullptr, ctx.p);
  if (ok) {
    size_t n = EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, ctx.p);
    enc.resize(n);
    ok = n &&
         EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, enc.data(), n, ctx.p) == n;
  }
  EC_POINT_free(pub);
  if (!ok) Fail(Code::seInternalError);
  FPrivate = BnBytes(d.p, static_cast<int>(len));
  FPublic = std::move(enc);
}

TVyECKey::~TVyECKey() {
  crypto::WipeBytes(FPrivate);
}

TBytes TVyECKey::EncodePublicPoint() const {
  return FPublic;
}

std::unique_ptr<TVyECPoint> TVyECKey::DecodePoint(const TBytes& Data) const {
  return DecodePoint(FCurve, Data);
}

std::unique_ptr<TVyECPoint> TVyECKey::DecodePoint(TVyEllipticCurve Curve, const TBytes& Data) {
  auto point = std::make_unique<TVyECPoint>();
  point->Curve = Curve;
  if (Curve == TVyEllipticCurve::cvCurve25519) {
    if (Data.size() != 32) Fail(Code::seWrongECPointFormat);
    TBytes be(Data.rbegin(), Data.rend());
    point->X = TBigInteger(be);
    point->Encoded = Data;
    return point;
  }
  if (IsX448(Curve)) {
    if (Data.size() != 56) Fail(Code::seWrongECPointFormat);
    point->X = TBigInteger(TBytes(Data.rbegin(), Data.rend()));
    point->Encoded = Data;
    return point;
  }
  const EC_GROUP* group = CurveGroup(Curve);
  BnCtx ctx;
  Bn x, y;
  EcPoint q(group);
  ReadPeerPoint(group, Data, ctx.p, x.p, y.p, q.p);
  point->X = ToBig(x.p);
  point->Y = ToBig(y.p);
  point->Encoded = Data;
  return point;
}

TBytes TVyECKey::SharedSecret(const TVyECPoint& Peer) const {
  if (Peer.Curve != FCurve) Fail(Code::seWrongECPointFormat);
  if (FCurve == TVyEllipticCurve::cvCurve25519) {
    if (Peer.Encoded.size() != 32) Fail(Code::seWrongECPointFormat);
    T32ByteArray priv, u, out;
    std::memcpy(priv.data(), FPrivate.data(), 32);
    std::memcpy(u.data(), Peer.Encoded.data(), 32);
    Curve25519ScalarMult(out, priv, u);
    crypto::Wipe(priv.data(), 32);
    uint8_t acc = 0;
    for (uint8_t c : out)
      acc |= c;
    TBytes r(out.begin(), out.end());
    crypto::Wipe(out.data(), 32);
    // A low-order peer point gives the all-zero secret (RFC 7748 section 6.1).
    if (acc == 0) Fail(Code::seWrongECPointFormat);
    return r;
  }
  if (IsX448(FCurve)) {
    if (Peer.Encoded.size() != 56) Fail(Code::seWrongECPointFormat);
    return X448Shared(FPrivate, Peer.Encoded);
  }
  const EC_GROUP* group = CurveGroup(FCurve);
  BnCtx ctx;
  Bn d, x, y;
  EcPoint q(group);
  // Checked again: the point object may have been built by hand.
  ReadPeerPoint(group, Peer.Encoded, ctx.p, x.p, y.p, q.p);
  BN_bin2bn(FPrivate.data(), static_cast<int>(FPrivate.size()), d.p);
  EC_POINT* r = EC_POINT_new(group);
  bool ok = r && EC_POINT_mul(group, r, nullptr, q.p, d.p, ctx.p) &&
            !EC_POINT_is_at_infinity(group, r) &&
            EC_POINT_get_affine_coordinates(group, r, x.p, y.p, ctx.p);
  EC_POINT_clear_free(r);
  if (!ok) Fail(Code::seWrongECPointFormat);
  return BnBytes(x.p, FieldBytes(group));
}

// ---- Finite-field Diffie-Hellman ----

namespace {

TBigInteger MinusOne(const TBigInteger& P) {
  TBytes b = P.GetBytes();
  LORQ_ASSERT(!b.empty() && (b.back() & 1));
  b.back() = static_cast<uint8_t>(b.back() - 1);
  return TBigInteger(b);
}

} // namespace

TVyDHKey::TVyDHKey(const TBigInteger& P, const TBigInteger& G, int PrivateBytes, IVyRandom* Random)
    : FP(P), FG(G) {
  TBytes pb = P.GetBytes();
  if (pb.empty() || !(pb.back() & 1) || P.BitCount() < 3 || PrivateBytes < 0)
    Fail(Code::seInvalidInputArgs);
  if (G.CompareTo(TBigInteger(TBytes{1})) <= 0 || G.CompareTo(MinusOne(P)) >= 0)
    Fail(Code::seInvalidInputArgs);
  int plen = static_cast<int>(pb.size());
  int n = PrivateBytes ? PrivateBytes : std::max(32, P.BitCount() / 16);
  if (n > plen - 1) n = plen > 1 ? plen - 1 : 1;
  auto random = SourceOr(Random);
  TBytes x(static_cast<size_t>(n));
  do {
    random->Random(x.data(), 0, x.size());
    FPrivate = TBigInteger(x);
  } while (FPrivate.BitCount() < 2);
  crypto::WipeBytes(x);
  FPublic = FG.ModPow(FPrivate, FP);
}

TVyDHKey::~TVyDHKey() = default;

TBytes TVyDHKey::PublicBytes() const {
  return FPublic.GetBytes(static_cast<int>(FP.GetBytes().size()));
}

void TVyDHKey::CheckPublicValue(const TBigInteger& Y, const TBigInteger& P) {
  if (Y.BitCount() < 2 || Y.CompareTo(MinusOne(P)) >= 0) Fail(Code::seWrongExtensionData);
}

TBytes TVyDHKey::SharedSecret(const TBigInteger& PeerY, bool PadToPrime) const {
  CheckPublicValue(PeerY, FP);
  TBigInteger z = PeerY.ModPow(FPrivate, FP);
  return PadToPrime ? z.GetBytes(static_cast<int>(FP.GetBytes().size())) : z.GetBytes();
}

} // namespace lorq
