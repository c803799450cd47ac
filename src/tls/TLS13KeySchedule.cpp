#include "tls/TLS13KeySchedule.h"

#include <algorithm>
#include <cstring>

#include "security/VyError.h"
#include "tls/TlsSecrets.h"

namespace lorq {

THKDF::THKDF(THashAlgorithmClass HashClass, const TBytes& Prk, const TBytes& Info) {
  if (HashClass == nullptr || Prk.empty()) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  FHMAC = std::make_unique<THMAC>(HashClass, Prk);
  FInfoAndCounter = Info;
  FInfoAndCounter.push_back(0);
}

THKDF::~THKDF() {
  WipeBytes(FBlock);
  WipeBytes(FPrevious);
}

void THKDF::NextBlock() {
  uint8_t& counter = FInfoAndCounter.back();
  if (counter == 255) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  ++counter;
  FHMAC->TransformBlock(FPrevious.data(), 0, FPrevious.size());
  WipeBytes(FPrevious);
  FPrevious = FHMAC->TransformFinalBlock(FInfoAndCounter.data(), 0, FInfoAndCounter.size());
  WipeBytes(FBlock);
  FBlock = FPrevious;
  FPosition = 0;
}

TBytes THKDF::GetBytes(int Count) {
  if (Count < 0) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  TBytes out(static_cast<size_t>(Count));
  ReadBlockStream(out.data(), out.size(), FBlock, FPosition, [this] { NextBlock(); });
  return out;
}

TBytes HkdfExtract(THashAlgorithmClass HashClass, const TBytes& Salt, const TBytes& Ikm) {
  if (HashClass == nullptr) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  THMAC mac(HashClass, Salt);
  return mac.ComputeHash(Ikm);
}

TBytes HkdfExpand(THashAlgorithmClass HashClass, const TBytes& Prk, const TBytes& Info,
                  int Length) {
  THKDF stream(HashClass, Prk, Info);
  return stream.GetBytes(Length);
}

TBytes HkdfExpandLabel(THashAlgorithmClass HashClass, const TBytes& Secret, const char* Label,
                       const TBytes& Context, int Length) {
  static constexpr char kPrefix[] = "tls13 ";
  const size_t labelLength = std::strlen(Label);
  if (Context.size() >= 256 || Length < 0 || Length > 0xFFFF || labelLength > 255 - 6)
    throw EVyError(TVyErrorCode::seInvalidInputArgs);
  TBytes info;
  info.reserve(4 + 6 + labelLength + Context.size());
  info.push_back(static_cast<uint8_t>(Length >> 8));
  info.push_back(static_cast<uint8_t>(Length));
  info.push_back(static_cast<uint8_t>(6 + labelLength));
  info.insert(info.end(), kPrefix, kPrefix + 6);
  info.insert(info.end(), Label, Label + labelLength);
  info.push_back(static_cast<uint8_t>(Context.size()));
  info.insert(info.end(), Context.begin(), Context.end());
  return HkdfExpand(HashClass, Secret, info, Length);
}

} // namespace lorq
