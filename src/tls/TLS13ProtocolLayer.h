#pragma once
// The TLS 1.3 protocol layer's key schedule (RFC 8446 section 7): early, handshake, master and
// resumption secrets, traffic secrets and their updates, traffic keys and Finished.
#include "tls/ProtocolLayer.h"

namespace lorq {

class TTLS13ProtocolLayer : public TProtocolLayer {
public:
  using TProtocolLayer::TProtocolLayer;
  ~TTLS13ProtocolLayer() override;

  void InsertMessageHash() override;
  std::unique_ptr<TKeyMaterial> CreateKeyMaterial(const TCipherDefinition& Definition,
                                                  TKeyMaterialKind Kind) override;
  void SaveTranscriptHash() override;
  void DeriveEarlySecret(const TBytes& PreSharedKey) override;
  void DeriveHandshakeSecret(const TBytes& SharedSecret) override;
  void DeriveApplicationSecrets() override;
  void DeriveResumptionSecret() override;
  void UpdateTrafficSecret() override;
  void UpdatePeerTrafficSecret() override;
  // The TLS 1.3 schedule has no master secret of the older kind.
  void ComputeMasterSecret(const TBytes&, const TBytes&, const TBytes&) override {}
  using TProtocolLayer::ComputeMasterSecret;
  void WriteFinished(THandshakeMessage& Message) override;
  void VerifyFinished(const uint8_t* Bytes, int Offset, int Count) override;
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  TTLSVersion GetVersion() const override { return TTLSVersion::tvTLS13; }

  const TBytes& ClientTrafficSecret() const { return FClientTrafficSecret; }
  const TBytes& ServerTrafficSecret() const { return FServerTrafficSecret; }
  const TBytes& ClientApplicationSecret() const { return FClientApplicationSecret; }
  const TBytes& ServerApplicationSecret() const { return FServerApplicationSecret; }
  const TBytes& ResumptionSecret() const { return FResumptionSecret; }
  const TBytes& BinderKey() const { return FBinderKey; }
  const TBytes& BinderFinishedKey() const { return FBinderFinishedKey; }

protected:
  THashAlgorithmClass GetHashClass() const;
  int GetHashSize() const { return GetHashClass()->GetHashSize(); }
  const TBytes& GetEmptyHash();
  TBytes HkdfExtract(const TBytes& Salt, const TBytes& Ikm) const;
  TBytes HkdfExpandLabel(const TBytes& Secret, const char* Label, const TBytes& Context,
                         int Length) const;
  TBytes DeriveSecret(const TBytes& Secret, const char* Label, const TBytes& TranscriptHash) const;
  TBytes FinishedValue(const TBytes& BaseKey);

  TBytes FEmptyHash;
  TBytes FSavedTranscriptHash;
  TBytes FSecret;
  TBytes FBinderKey;
  TBytes FBinderFinishedKey;
  TBytes FClientTrafficSecret;
  TBytes FServerTrafficSecret;
  TBytes FClientHandshakeSecret;
  TBytes FServerHandshakeSecret;
  TBytes FClientApplicationSecret;
  TBytes FServerApplicationSecret;
  TBytes FResumptionSecret;
  TBytes FCertificateRequestContext;
  TBytes FPeerRequestContext;
};

} // namespace lorq
