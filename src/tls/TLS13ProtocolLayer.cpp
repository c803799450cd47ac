#include "tls/TLS13ProtocolLayer.h"

#include <openssl/crypto.h>

#include "security/platform/QxHMAC.h"
#include "security/platform/QxHash.h"
#include "tls/HandshakeLayer.h"
#include "tls/TLS13KeySchedule.h"
#include "tls/TlsSecrets.h"

namespace lorq {

TTLS13ProtocolLayer::~TTLS13ProtocolLayer() {
  for (TBytes* secret : {&FSecret, &FBinderKey, &FBinderFinishedKey, &FClientTrafficSecret,
                         &FServerTrafficSecret, &FClientHandshakeSecret, &FServerHandshakeSecret,
                         &FClientApplicationSecret, &FServerApplicationSecret, &FResumptionSecret})
    DropSecret(*secret);
}

THashAlgorithmClass TTLS13ProtocolLayer::GetHashClass() const {
  if (TCipherSuites::Definition(GetCipherSuite()).Hash == TVyHashAlgorithm::haSHA384)
    return THash_SHA2_384::Class();
  return THash_SHA2_256::Class();
}

const TBytes& TTLS13ProtocolLayer::GetEmptyHash() {
  if (FEmptyHash.empty()) FEmptyHash = GetHashClass()->Create()->ComputeHash(TBytes{});
  return FEmptyHash;
}

TBytes TTLS13ProtocolLayer::HkdfExtract(const TBytes& Salt, const TBytes& Ikm) const {
  return lorq::HkdfExtract(GetHashClass(), Salt, Ikm);
}

TBytes TTLS13ProtocolLayer::HkdfExpandLabel(const TBytes& Secret, const char* Label,
                                            const TBytes& Context, int Length) const {
  if (Context.size() >= 256)
    FHandshakeLayer->SendAlert(TAlertDescription::adDecodeError, TVyErrorCode::seInvalidInputArgs);
  return lorq::HkdfExpandLabel(GetHashClass(), Secret, Label, Context, Length);
}

TBytes TTLS13ProtocolLayer::DeriveSecret(const TBytes& Secret, const char* Label,
                                         const TBytes& TranscriptHash) const {
  return HkdfExpandLabel(Secret, Label, TranscriptHash, GetHashSize());
}

void TTLS13ProtocolLayer::DeriveEarlySecret(const TBytes& PreSharedKey) {
  const bool psk = !PreSharedKey.empty();
  TSecretBytes early(HkdfExtract(TBytes{}, psk ? PreSharedKey : TBytes(GetHashSize(), 0)));
  if (psk) {
    DropSecret(FBinderKey);
    FBinderKey = DeriveSecret(*early, "res binder", GetEmptyHash());
    DropSecret(FBinderFinishedKey);
    FBinderFinishedKey = HkdfExpandLabel(FBinderKey, "finished", TBytes{}, GetHashSize());
  }
  DropSecret(FSecret);
  FSecret = DeriveSecret(*early, "derived", GetEmptyHash());
}

void TTLS13ProtocolLayer::DeriveHandshakeSecret(const TBytes& SharedSecret) {
  TSecretBytes hs(HkdfExtract(FSecret, SharedSecret));
  const TBytes th = GetTranscriptHash();
  DropSecret(FClientHandshakeSecret);
  DropSecret(FServerHandshakeSecret);
  DropSecret(FClientTrafficSecret);
  DropSecret(FServerTrafficSecret);
  FClientHandshakeSecret = DeriveSecret(*hs, "c hs traffic", th);
  FClientTrafficSecret = FClientHandshakeSecret;
  FServerHandshakeSecret = DeriveSecret(*hs, "s hs traffic", th);
  FServerTrafficSecret = FServerHandshakeSecret;
  DropSecret(FSecret);
  FSecret = DeriveSecret(*hs, "derived", GetEmptyHash());
}

void TTLS13ProtocolLayer::DeriveApplicationSecrets() {
  TBytes master = HkdfExtract(FSecret, TBytes(GetHashSize(), 0));
  const TBytes th = GetTranscriptHash();
  DropSecret(FClientApplicationSecret);
  DropSecret(FServerApplicationSecret);
  DropSecret(FClientTrafficSecret);
  DropSecret(FServerTrafficSecret);
  FClientApplicationSecret = DeriveSecret(master, "c ap traffic", th);
  FClientTrafficSecret = FClientApplicationSecret;
  FServerApplicationSecret = DeriveSecret(master, "s ap traffic", th);
  FServerTrafficSecret = FServerApplicationSecret;
  DropSecret(FSecret);
  FSecret = std::move(master);
}

void TTLS13ProtocolLayer::DeriveResumptionSecret() {
  DropSecret(FResumptionSecret);
  FResumptionSecret = DeriveSecret(FSecret, "res master", GetTranscriptHash());
  DropSecret(FSecret);
}

void TTLS13ProtocolLayer::UpdateTrafficSecret() {
  TBytes next = HkdfExpandLabel(FClientApplicationSecret, "traffic upd", TBytes{}, GetHashSize());
  DropSecret(FClientApplicationSecret);
  DropSecret(FClientTrafficSecret);
  FClientApplicationSecret = next;
  FClientTrafficSecret = std::move(next);
}

void TTLS13ProtocolLayer::UpdatePeerTrafficSecret() {
  TBytes next = HkdfExpandLabel(FServerApplicationSecret, "traffic upd", TBytes{}, GetHashSize());
  DropSecret(FServerApplicationSecret);
  DropSecret(FServerTrafficSecret);
  FServerApplicationSecret = next;
  FServerTrafficSecret = std::move(next);
}

std::unique_ptr<TKeyMaterial>
TTLS13ProtocolLayer::CreateKeyMaterial(const TCipherDefinition& Definition, TKeyMaterialKind Kind) {
  if (!Definition.IsAEAD() || Definition.CipherClass == nullptr)
    throw EVyError(TVyErrorCode::seInvalidInputArgs);
  auto material = std::make_unique<TKeyMaterial>();
  const bool client = FSide == TConnectionSide::csClient;
  auto make = [&](const TBytes& secret, std::unique_ptr<TSymmetricAlgorithm>& cipher, TBytes& iv) {
    TSecretBytes key(HkdfExpandLabel(secret, "key", TBytes{}, Definition.KeyLength));
    iv = HkdfExpandLabel(secret, "iv", TBytes{}, 12);
    cipher = Definition.CipherClass->Create();
    cipher->SetMode(TCipherMode::cmGCM);
    cipher->SetKey(*key);
  };
  if (Kind != TKeyMaterialKind::kmRead)
    make(client ? FClientTrafficSecret : FServerTrafficSecret, material->WriteCipher,
         material->WriteIV);
  if (Kind != TKeyMaterialKind::kmWrite)
    make(client ? FServerTrafficSecret : FClientTrafficSecret, material->ReadCipher,
         material->ReadIV);
  return material;
}

TBytes TTLS13ProtocolLayer::FinishedValue(const TBytes& BaseKey) {
  const TBytes th = GetTranscriptHash();
  TSecretBytes finishedKey(
      HkdfExpandLabel(BaseKey, "finished", TBytes{}, static_cast<int>(th.size())));
  THMAC mac(GetHashClass(), *finishedKey);
  return mac.ComputeHash(th);
}

void TTLS13ProtocolLayer::WriteFinished(THandshakeMessage& Message) {
  const bool client = FSide == TConnectionSide::csClient;
  TBytes& handshakeSecret = client ? FClientHandshakeSecret : FServerHandshakeSecret;
  const TBytes& base = !handshakeSecret.empty()
                           ? handshakeSecret
                           : (client ? FClientTrafficSecret : FServerTrafficSecret);
  Message.WriteBytes(FinishedValue(base));
  DropSecret(handshakeSecret);
}

void TTLS13ProtocolLayer::VerifyFinished(const uint8_t* Bytes, int Offset, int Count) {
  const bool client = FSide == TConnectionSide::csClient;
  TBytes& handshakeSecret = client ? FServerHandshakeSecret : FClientHandshakeSecret;
  const TBytes& base = !handshakeSecret.empty()
                           ? handshakeSecret
                           : (client ? FServerTrafficSecret : FClientTrafficSecret);
  const TBytes expected = FinishedValue(base);
  DropSecret(handshakeSecret);
  if (Count != static_cast<int>(expected.size()))
    FHandshakeLayer->SendAlert(TAlertDescription::adDecodeError, TVyErrorCode::seInvalidMessage);
  if (CRYPTO_memcmp(expected.data(), Bytes + Offset, expected.size()) != 0)
    FHandshakeLayer->SendAlert(TAlertDescription::adDecryptError,
                               TVyErrorCode::seHashVerificationNotCorrespond);
}

void TTLS13ProtocolLayer::SaveTranscriptHash() {
  FSavedTranscriptHash = GetTranscriptHash();
}

void TTLS13ProtocolLayer::InsertMessageHash() {
  if (FTranscriptLength > 0) crypto::Wipe(FTranscript.data(), FTranscriptLength);
  FTranscriptLength = 0;
  FHashedLength = -1;
  const uint8_t header[4] = {HandshakeTypeToWire(THandshakeType::htMessageHash), 0, 0,
                             static_cast<uint8_t>(FSavedTranscriptHash.size())};
  AppendTranscript(header, 0, 4);
  AppendTranscript(FSavedTranscriptHash.data(), 0, static_cast<int>(FSavedTranscriptHash.size()));
}

std::unique_ptr<THashAlgorithm> TTLS13ProtocolLayer::CreateHandshakeHash() {
  return GetHashClass()->Create();
}

} // namespace lorq
