#include "tls/ProtocolLayer.h"

#include <algorithm>
#include <cstring>

#include "security/VyError.h"
#include "tls/HandshakeLayer.h"
#include "tls/TLSPRF.h"
#include "tls/TlsSecrets.h"

namespace lorq {

TProtocolLayer::TProtocolLayer(THandshakeLayer* HandshakeLayer, TConnectionSide Side)
    : FHandshakeLayer(HandshakeLayer), FSide(Side) {}

TProtocolLayer::TProtocolLayer(TProtocolLayer* Previous, TConnectionSide Side)
    : FHandshakeLayer(nullptr), FSide(Side) {
  if (Previous == nullptr) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  FHandshakeLayer = Previous->FHandshakeLayer;
  FTranscript = std::move(Previous->FTranscript);
  FTranscriptLength = Previous->FTranscriptLength;
  FMasterSecret = std::move(Previous->FMasterSecret);
  Previous->FTranscript.clear();
  Previous->FTranscriptLength = 0;
  Previous->FMasterSecret.clear();
}

TProtocolLayer::~TProtocolLayer() {
  Clear();
  WipeBytes(FTranscriptHash);
}

void TProtocolLayer::Clear() {
  if (FTranscriptLength > 0) crypto::Wipe(FTranscript.data(), FTranscriptLength);
  FTranscriptLength = 0;
  FHashedLength = -1;
  DropSecret(FMasterSecret);
}

void TProtocolLayer::AddToTranscript(const THandshakeMessage& Message) {
  // The header and body as they travel.
  AppendTranscript(Message.Data().data(), 0, Message.WritePosition());
}

void TProtocolLayer::AppendTranscript(const uint8_t* Bytes, int Offset, int Count) {
  if (Count <= 0) return;
  const size_t needed = static_cast<size_t>(FTranscriptLength) + Count;
  if (needed > FTranscript.size()) {
    size_t grown = FTranscript.empty() ? 16384 : FTranscript.size() + FTranscript.size() / 2;
    TBytes bigger(std::max(needed, grown));
    if (FTranscriptLength > 0) {
      std::memcpy(bigger.data(), FTranscript.data(), FTranscriptLength);
      crypto::Wipe(FTranscript.data(), FTranscriptLength);
    }
    FTranscript = std::move(bigger);
  }
  std::memcpy(FTranscript.data() + FTranscriptLength, Bytes + Offset, Count);
  FTranscriptLength += Count;
}

const TBytes& TProtocolLayer::GetTranscriptHash() {
  if (!FHandshakeHash) FHandshakeHash = CreateHandshakeHash();
  if (FHashedLength != FTranscriptLength) {
    FTranscriptHash = FHandshakeHash->ComputeHash(FTranscript.data(), FTranscriptLength);
    FHashedLength = FTranscriptLength;
  }
  return FTranscriptHash;
}

void TProtocolLayer::ComputeMasterSecret(const TBytes& PreMaster) {
  THandshakeLayer* h = FHandshakeLayer;
  if (h->ExtendedMasterSecret) {
    TBytes seed = GetTranscriptHash();
    ComputeMasterSecret(PreMaster, seed, LabelBytes("extended master secret"));
  } else {
    TBytes seed(h->Randoms.begin(), h->Randoms.end());
    ComputeMasterSecret(PreMaster, seed, LabelBytes("master secret"));
  }
  if (h->ServerOffersSessionTicket() || !h->Session().SessionID.empty())
    h->Session().SetSecret(FMasterSecret);
}

void TProtocolLayer::SetMasterSecret(const TBytes& Secret) {
  WipeBytes(FMasterSecret);
  FMasterSecret = Secret;
}

TCipherSuite TProtocolLayer::GetCipherSuite() const {
  return FHandshakeLayer->Session().CipherSuite;
}

} // namespace lorq
