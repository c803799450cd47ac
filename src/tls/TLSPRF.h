#pragma once
// The pseudo-random functions of TLS 1.0/1.1 (RFC 2246 section 5) and TLS 1.2 (RFC 5246
// section 5), as byte streams over P_hash.
#include <memory>

#include "security/VyCryptoTypes.h"
#include "security/platform/QxHMAC.h"

namespace lorq {

// P_hash(secret, seed) = HMAC(secret, A(1) + seed) + HMAC(secret, A(2) + seed) + ...,
// A(0) = seed, A(i) = HMAC(secret, A(i - 1)). Successive GetBytes continue the stream.
class TPHash {
public:
  // A null hash class or an empty seed raises seInvalidInputArgs; an empty secret is allowed.
  TPHash(THashAlgorithmClass HashClass, const TBytes& Secret, const TBytes& Seed);
  ~TPHash();
  TPHash(const TPHash&) = delete;
  TPHash& operator=(const TPHash&) = delete;

  TBytes GetBytes(int Count);
  // Fills Count bytes at Out.
  void GetBytes(uint8_t* Out, size_t Count);

private:
  void NextBlock();

  std::unique_ptr<THMAC> FHMAC;
  int FDigestSize = 0;
  TBytes FSeed;
  TBytes FBlock;
  int FPosition = 0;
  TBytes FA;
};

class TTLSPRF;
// A class reference: makes the PRF of secret, label and seed.
using TTLSPRFClass = std::unique_ptr<TTLSPRF> (*)(const TBytes& Secret, const TBytes& Label,
                                                  const TBytes& Seed, TVyHashAlgorithm Hash);

class TTLSPRF {
public:
  virtual ~TTLSPRF();
  TTLSPRF(const TTLSPRF&) = delete;
  TTLSPRF& operator=(const TTLSPRF&) = delete;

  virtual TBytes GetBytes(int Count) = 0;
  TVyHashAlgorithm Hash() const { return FHash; }

protected:
  explicit TTLSPRF(TVyHashAlgorithm Hash) : FHash(Hash) {}
  virtual void Init(const TBytes& Secret, const TBytes& Label, const TBytes& Seed) = 0;

private:
  TVyHashAlgorithm FHash;
};

// P_MD5(S1, label + seed) XOR P_SHA-1(S2, label + seed), S1 and S2 the two halves of the secret
// (sharing the middle byte when its length is odd).
class TTLS10PRF : public TTLSPRF {
public:
  TTLS10PRF(const TBytes& Secret, const TBytes& Label, const TBytes& Seed, TVyHashAlgorithm Hash);
  static std::unique_ptr<TTLSPRF> Create(const TBytes& Secret, const TBytes& Label,
                                         const TBytes& Seed, TVyHashAlgorithm Hash);
  TBytes GetBytes(int Count) override;

protected:
  void Init(const TBytes& Secret, const TBytes& Label, const TBytes& Seed) override;

private:
  std::unique_ptr<TPHash> FMD5;
  std::unique_ptr<TPHash> FSHA1;
};

// P_SHA-384 for a SHA-384 suite, P_SHA-256 for every other.
class TTLS12PRF : public TTLSPRF {
public:
  TTLS12PRF(const TBytes& Secret, const TBytes& Label, const TBytes& Seed, TVyHashAlgorithm Hash);
  static std::unique_ptr<TTLSPRF> Create(const TBytes& Secret, const TBytes& Label,
                                         const TBytes& Seed, TVyHashAlgorithm Hash);
  TBytes GetBytes(int Count) override;

protected:
  void Init(const TBytes& Secret, const TBytes& Label, const TBytes& Seed) override;

private:
  std::unique_ptr<TPHash> FStream;
};

// The ASCII bytes of a label.
TBytes LabelBytes(const char* Label);

} // namespace lorq
