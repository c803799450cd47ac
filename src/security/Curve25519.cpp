#include "security/Curve25519.h"

#include <cstring>
#include <memory>

#include "security/Curve25519Arith.h"
#include "security/VyCryptoFactory.h"
#include "security/VyError.h"
#include "security/platform/CryptoLib.h"

namespace lorq {

using namespace ostrel;

namespace {

// Overwrites a byte range when the scope ends, on the way out of an exception too.
class TWipeOnExit {
public:
  TWipeOnExit(void* p, size_t n) : FP(p), FN(n) {}
  TWipeOnExit(const TWipeOnExit&) = delete;
  TWipeOnExit& operator=(const TWipeOnExit&) = delete;
  ~TWipeOnExit() { crypto::Wipe(FP, FN); }

private:
  void* FP;
  size_t FN;
};

// The hash object keeps a copy of its last digest until the next one replaces (and frees) it;
// here the digests are secret, so that copy is overwritten as soon as it has been taken.
void WipeLastDigest(THashAlgorithm& hash) {
  const TBytes& last = hash.Hash();
  crypto::Wipe(const_cast<uint8_t*>(last.data()), last.size());
}

std::unique_ptr<THashAlgorithm> NewSha512() {
  return TVyCryptoFactory::CreateHash(TVyHashAlgorithm::haSHA512);
}

// SHA-512 of a secret key, clamped: az[0..31] is the secret scalar a, az[32..63] the nonce
// prefix. Wiped when it goes.
struct TExpandedKey {
  uint8_t az[64];

  TExpandedKey(THashAlgorithm& hash, const T32ByteArray& SecretKey) {
    TBytes h = hash.ComputeHash(SecretKey.data(), SecretKey.size());
    WipeLastDigest(hash);
    LORQ_ASSERT(h.size() == 64);
    std::memcpy(az, h.data(), 64);
    crypto::WipeBytes(h);
    az[0] &= 248;
    az[31] = static_cast<uint8_t>((az[31] & 63) | 64);
  }
  TExpandedKey(const TExpandedKey&) = delete;
  TExpandedKey& operator=(const TExpandedKey&) = delete;
  ~TExpandedKey() { crypto::Wipe(az, sizeof az); }

  // The encoding of a*B.
  void PublicKey(uint8_t* out) const {
    TExtendedGE A;
    ScalarMultBase(A, az);
    ExtendedToBytes(out, A);
  }
};

// SHA-512(first || second || Message) reduced modulo L into its first 32 bytes (second may be
// null). Fed piece by piece, so the message is never copied next to secret bytes.
TBytes HashModL(THashAlgorithm& hash, const uint8_t* first, const uint8_t* second,
                const TBytes& Message) {
  hash.Initialize();
  hash.TransformBlock(first, 0, 32);
  if (second) hash.TransformBlock(second, 0, 32);
  TBytes h = hash.TransformFinalBlock(Message.data(), 0, Message.size());
  WipeLastDigest(hash);
  LORQ_ASSERT(h.size() == 64);
  ScalarReduce(h.data());
  return h;
}

// Key pairs this thread has already checked, so that signing many messages with one key derives
// its public key once rather than per signature. An entry holds no key: only a one-way tag of the
// secret key with the public key, and a pair is taken as checked only when its tag is found.
class TCheckedKeyPairs {
public:
  TCheckedKeyPairs() = default;
  TCheckedKeyPairs(const TCheckedKeyPairs&) = delete;
  TCheckedKeyPairs& operator=(const TCheckedKeyPairs&) = delete;
  ~TCheckedKeyPairs() { crypto::Wipe(FTags, sizeof FTags); }

  static void Tag(THashAlgorithm& hash, const T32ByteArray& SecretKey,
                  const T32ByteArray& PublicKey, uint8_t (&tag)[32]) {
    static const char kDomain[] = "Lorq Ed25519 checked key pair";
    hash.Initialize();
    hash.TransformBlock(reinterpret_cast<const uint8_t*>(kDomain), 0, sizeof kDomain);
    hash.TransformBlock(SecretKey.data(), 0, SecretKey.size());
    const TBytes& h = hash.TransformFinalBlock(PublicKey.data(), 0, PublicKey.size());
    LORQ_ASSERT(h.size() == 64);
    std::memcpy(tag, h.data(), 32);
    WipeLastDigest(hash);
  }
  // Every entry is compared, whichever matches.
  bool Contains(const uint8_t (&tag)[32]) const {
    int found = 0;
    for (const auto& entry : FTags)
      found |= Verify32(entry, tag) + 1;
    return found != 0;
  }
  void Add(const uint8_t (&tag)[32]) {
    std::memcpy(FTags[FNext], tag, 32);
    FNext = (FNext + 1) % kEntries;
  }

private:
  static constexpr int kEntries = 4;
  // A fresh table holds tags that no hash gives in practice (all zeros).
  uint8_t FTags[kEntries][32] = {};
  int FNext = 0;
};

TCheckedKeyPairs& CheckedKeyPairs() {
  thread_local TCheckedKeyPairs pairs;
  return pairs;
}

} // namespace

void Curve25519ScalarMult(T32ByteArray& Q, const T32ByteArray& N, const T32ByteArray& P) {
#ifdef LORQ_OSTREL_MULX
  // Chosen by what the processor offers, never by the inputs.
  static const bool useMulx = MulxFieldAvailable();
  if (useMulx) {
    X25519Mulx(Q.data(), N.data(), P.data());
    return;
  }
#endif
  X25519Portable(Q.data(), N.data(), P.data());
}

void Ed25519PublicKey(const T32ByteArray& SecretKey, T32ByteArray& PublicKey) {
  auto hash = NewSha512();
  const TExpandedKey key(*hash, SecretKey);
  key.PublicKey(PublicKey.data());
}

TBytes Ed25519Sign(const TBytes& Message, const T32ByteArray& SecretKey,
                   const T32ByteArray& PublicKey) {
  auto hash = NewSha512();
  const TExpandedKey key(*hash, SecretKey);
  const uint8_t* az = key.az;

  // The key goes into the hash of k: a key not of SecretKey would give a second signature of the
  // same nonce r, from which anyone can solve for the secret scalar. A pair is checked by deriving
  // the key, once per thread and pair.
  uint8_t tag[32];
  TWipeOnExit wipeTag(tag, sizeof tag);
  TCheckedKeyPairs::Tag(*hash, SecretKey, PublicKey, tag);
  TCheckedKeyPairs& checked = CheckedKeyPairs();
  if (!checked.Contains(tag)) {
    uint8_t ownKey[32];
    key.PublicKey(ownKey);
    if (Verify32(ownKey, PublicKey.data()) != 0) throw EVyError(TVyErrorCode::seInvalidInputArg);
    checked.Add(tag);
  }

  TBytes r = HashModL(*hash, az + 32, nullptr, Message); // SHA-512(prefix || M) mod L
  TWipeOnExit wipeR(r.data(), r.size());
  TExtendedGE R;
  ScalarMultBase(R, r.data());
  TBytes Sig(64);
  ExtendedToBytes(Sig.data(), R);
  Wipe(R);
  const TBytes k = HashModL(*hash, Sig.data(), PublicKey.data(), Message); // SHA-512(R || A || M)
  ScalarMulAdd(Sig.data() + 32, k.data(), az, r.data());                   // S = (k*a + r) mod L
  return Sig;
}

bool Ed25519Verify(const TBytes& Message, const TBytes& Signature, const T32ByteArray& PublicKey) {
  if (Signature.size() != 64) return false;
  const uint8_t* S = Signature.data() + 32;
  // S must be below L: a verifier that takes S + L accepts a second form of every signature.
  if (!ScalarIsCanonical(S)) return false;
  TExtendedGE A;
  if (!PointFromBytesNegated(A, PublicKey.data())) return false;

  auto hash = NewSha512();
  const TBytes k = HashModL(*hash, Signature.data(), PublicKey.data(), Message);

  // S*B - k*A; R is never decoded, so only its one canonical encoding can match.
  TProjectiveGE check;
  DoubleScalarMultVartime(check, k.data(), A, S);
  uint8_t encoded[32];
  ProjectiveToBytes(encoded, check);
  return Verify32(encoded, Signature.data()) == 0;
}

} // namespace lorq
