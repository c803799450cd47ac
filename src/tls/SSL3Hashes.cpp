#include "tls/SSL3Hashes.h"

#include <algorithm>

#include "rtl/Exception.h"
#include "security/VyError.h"
#include "security/platform/QxHash.h"
#include "tls/TlsSecrets.h"

namespace lorq {

namespace {

// Pad length of RFC 6101: 48 bytes for MD5, 40 for SHA-1. Any other hash is a caller's bug.
size_t PadLength(TVyHashAlgorithm Hash, int line) {
  if (Hash == TVyHashAlgorithm::haMD5) return 48;
  if (Hash == TVyHashAlgorithm::haSHA1) return 40;
  AssertionFailed("MD5 or SHA-1 expected", "Xandel", line);
}

std::unique_ptr<THashAlgorithm> NewHash(TVyHashAlgorithm Hash) {
  if (Hash == TVyHashAlgorithm::haMD5) return std::make_unique<THash_MD5>();
  return std::make_unique<THash_SHA1>();
}

} // namespace

// ---- TSSL3KeyGenerator ------------------------------------------------------------------------

TSSL3KeyGenerator::TSSL3KeyGenerator(const TBytes& Secret, const TBytes& Randoms, bool MasterMode) {
  if (Randoms.size() != 64) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  FSecret = Secret;
  if (MasterMode) {
    FSeed = Randoms;
  } else {
    FSeed.assign(Randoms.begin() + 32, Randoms.end());
    FSeed.insert(FSeed.end(), Randoms.begin(), Randoms.begin() + 32);
  }
  FMD5 = std::make_unique<THash_MD5>();
  FSHA1 = std::make_unique<THash_SHA1>();
  FCounter = 1;
  NextBlock();
}

TSSL3KeyGenerator::~TSSL3KeyGenerator() {
  WipeBytes(FSecret);
  WipeBytes(FBlock);
  WipeBytes(FSeed);
}

void TSSL3KeyGenerator::NextBlock() {
  if (FCounter > 26) throw EVyError(TVyErrorCode::seSsl3PseudoRandomError);
  uint8_t salt[26];
  std::fill_n(salt, FCounter, static_cast<uint8_t>('A' + FCounter - 1));
  FSHA1->Initialize();
  FSHA1->TransformBlock(salt, 0, FCounter);
  FSHA1->TransformBlock(FSecret.data(), 0, FSecret.size());
  TBytes inner = FSHA1->TransformFinalBlock(FSeed.data(), 0, FSeed.size());
  FMD5->Initialize();
  FMD5->TransformBlock(FSecret.data(), 0, FSecret.size());
  WipeBytes(FBlock);
  FBlock = FMD5->TransformFinalBlock(inner.data(), 0, inner.size());
  WipeBytes(inner);
  FPosition = 0;
  ++FCounter;
}

TBytes TSSL3KeyGenerator::GetBytes(int Count) {
  if (Count < 0) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  TBytes out(static_cast<size_t>(Count));
  ReadBlockStream(out.data(), out.size(), FBlock, FPosition, [this] { NextBlock(); });
  return out;
}

// ---- TSSL3MACHash -----------------------------------------------------------------------------

TSSL3MACHash::TSSL3MACHash(TVyHashAlgorithm Hash, const TBytes& MacSecret) : FHash(Hash) {
  size_t pad = PadLength(Hash, __LINE__);
  if (MacSecret.empty()) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  FKey = MacSecret;
  FInner = NewHash(Hash);
  FPad1.assign(pad, 0x36);
  FPad2.assign(pad, 0x5C);
}

TSSL3MACHash::~TSSL3MACHash() = default;

void TSSL3MACHash::Initialize() {
  FInner->Initialize();
  FStarted = false;
}

void TSSL3MACHash::Start() {
  FInner->TransformBlock(FKey.data(), 0, FKey.size());
  FInner->TransformBlock(FPad1.data(), 0, FPad1.size());
  FStarted = true;
}

void TSSL3MACHash::HashCore(const uint8_t* Data, size_t Count) {
  if (!FStarted) Start();
  FInner->TransformBlock(Data, 0, Count);
}

TBytes TSSL3MACHash::HashFinal() {
  if (!FStarted) Start();
  TBytes h = FInner->TransformFinalBlock(nullptr, 0, 0);
  FInner->TransformBlock(FKey.data(), 0, FKey.size());
  FInner->TransformBlock(FPad2.data(), 0, FPad2.size());
  TBytes result = FInner->TransformFinalBlock(h.data(), 0, h.size());
  FStarted = false;
  return result;
}

// ---- TSSL3HandshakeHash -----------------------------------------------------------------------

TSSL3HandshakeHash::TSSL3HandshakeHash(TVyHashAlgorithm Hash, THashAlgorithm* Inner,
                                       const TBytes& MasterSecret)
    : FInner(Inner) {
  size_t pad = PadLength(Hash, __LINE__);
  if (MasterSecret.empty() || Inner == nullptr) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  FKey = MasterSecret;
  FPad1.assign(pad, 0x36);
  FPad2.assign(pad, 0x5C);
}

TSSL3HandshakeHash::~TSSL3HandshakeHash() = default;

void TSSL3HandshakeHash::Initialize() {
  FInner->Initialize();
}

void TSSL3HandshakeHash::HashCore(const uint8_t* Data, size_t Count) {
  FInner->TransformBlock(Data, 0, Count);
}

TBytes TSSL3HandshakeHash::HashFinal() {
  FInner->TransformBlock(FKey.data(), 0, FKey.size());
  TBytes h = FInner->TransformFinalBlock(FPad1.data(), 0, FPad1.size());
  FInner->TransformBlock(FKey.data(), 0, FKey.size());
  FInner->TransformBlock(FPad2.data(), 0, FPad2.size());
  return FInner->TransformFinalBlock(h.data(), 0, h.size());
}

} // namespace lorq
