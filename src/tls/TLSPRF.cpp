#include "tls/TLSPRF.h"

#include <algorithm>
#include <cstring>

#include "security/VyError.h"
#include "security/platform/QxHash.h"
#include "tls/TlsSecrets.h"

namespace lorq {

TBytes LabelBytes(const char* Label) {
  return TBytes(reinterpret_cast<const uint8_t*>(Label),
                reinterpret_cast<const uint8_t*>(Label) + std::strlen(Label));
}

// ---- TPHash -----------------------------------------------------------------------------------

TPHash::TPHash(THashAlgorithmClass HashClass, const TBytes& Secret, const TBytes& Seed) {
  if (HashClass == nullptr || Seed.empty()) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  FHMAC = std::make_unique<THMAC>(HashClass, Secret);
  FDigestSize = FHMAC->GetHashSize();
  FSeed = Seed;
  FA = FHMAC->ComputeHash(FSeed); // A(1)
  NextBlock();
}

TPHash::~TPHash() {
  WipeBytes(FSeed);
  WipeBytes(FBlock);
  WipeBytes(FA);
}

void TPHash::NextBlock() {
  FHMAC->TransformBlock(FA.data(), 0, FA.size());
  WipeBytes(FBlock);
  FBlock = FHMAC->TransformFinalBlock(FSeed.data(), 0, FSeed.size());
  TBytes next = FHMAC->ComputeHash(FA);
  WipeBytes(FA);
  FA = std::move(next);
  FPosition = 0;
}

void TPHash::GetBytes(uint8_t* Out, size_t Count) {
  ReadBlockStream(Out, Count, FBlock, FPosition, [this] { NextBlock(); });
}

TBytes TPHash::GetBytes(int Count) {
  if (Count < 0) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  TBytes out(static_cast<size_t>(Count));
  GetBytes(out.data(), out.size());
  return out;
}

// ---- PRFs -------------------------------------------------------------------------------------

TTLSPRF::~TTLSPRF() = default;

namespace {
TBytes Concat(const TBytes& A, const TBytes& B) {
  TBytes r;
  r.reserve(A.size() + B.size());
  r.insert(r.end(), A.begin(), A.end());
  r.insert(r.end(), B.begin(), B.end());
  return r;
}
} // namespace

TTLS10PRF::TTLS10PRF(const TBytes& Secret, const TBytes& Label, const TBytes& Seed,
                     TVyHashAlgorithm Hash)
    : TTLSPRF(Hash) {
  TTLS10PRF::Init(Secret, Label, Seed);
}

std::unique_ptr<TTLSPRF> TTLS10PRF::Create(const TBytes& Secret, const TBytes& Label,
                                           const TBytes& Seed, TVyHashAlgorithm Hash) {
  return std::make_unique<TTLS10PRF>(Secret, Label, Seed, Hash);
}

void TTLS10PRF::Init(const TBytes& Secret, const TBytes& Label, const TBytes& Seed) {
  const size_t half = (Secret.size() + 1) / 2;
  TSecretBytes s1(TBytes(Secret.begin(), Secret.begin() + half));
  TSecretBytes s2(TBytes(Secret.end() - half, Secret.end()));
  TSecretBytes labelSeed(Concat(Label, Seed));
  FMD5 = std::make_unique<TPHash>(THash_MD5::Class(), *s1, *labelSeed);
  FSHA1 = std::make_unique<TPHash>(THash_SHA1::Class(), *s2, *labelSeed);
}

TBytes TTLS10PRF::GetBytes(int Count) {
  TBytes a = FMD5->GetBytes(Count);
  TSecretBytes b(FSHA1->GetBytes(Count));
  for (size_t i = 0; i < a.size(); ++i)
    a[i] ^= (*b)[i];
  return a;
}

TTLS12PRF::TTLS12PRF(const TBytes& Secret, const TBytes& Label, const TBytes& Seed,
                     TVyHashAlgorithm Hash)
    : TTLSPRF(Hash) {
  TTLS12PRF::Init(Secret, Label, Seed);
}

std::unique_ptr<TTLSPRF> TTLS12PRF::Create(const TBytes& Secret, const TBytes& Label,
                                           const TBytes& Seed, TVyHashAlgorithm Hash) {
  return std::make_unique<TTLS12PRF>(Secret, Label, Seed, Hash);
}

void TTLS12PRF::Init(const TBytes& Secret, const TBytes& Label, const TBytes& Seed) {
  THashAlgorithmClass cls =
      Hash() == TVyHashAlgorithm::haSHA384 ? THash_SHA2_384::Class() : THash_SHA2_256::Class();
  TSecretBytes labelSeed(Concat(Label, Seed));
  FStream = std::make_unique<TPHash>(cls, Secret, *labelSeed);
}

TBytes TTLS12PRF::GetBytes(int Count) {
  return FStream->GetBytes(Count);
}

} // namespace lorq
