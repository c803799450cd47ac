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

  // The message bodies whose TLS 1.3 form differs from the older versions'.
  void WriteCertificateRequest(THandshakeMessage& Message,
                               const TVyDistinguishedNameList* Authorities) override;
  // Always null: TLS 1.3 names no acceptable authorities here.
  std::unique_ptr<TVyDistinguishedNameList>
  ReadCertificateRequest(THandshakeMessage& Message) override;
  void WriteCertificate(THandshakeMessage& Message, const TVyCertificateList* List) override;
  void ReadCertificate(THandshakeMessage& Message, TVyCertificateList& List) override;
  void SignCertificateVerify(THandshakeMessage& Message,
                             const TVyCertificate* Certificate) override;
  void VerifyCertificateVerify(THandshakeMessage& Message,
                               const TVyCertificate* Certificate) override;
  void ReadNewSessionTicket(THandshakeMessage& Message, TTLSSessionState& Session) override;
  // Fills the binder of the complete ClientHello in Message, whose pre_shared_key extension
  // comes last with one identity.
  void ComputePskBinder(THandshakeMessage& Message, const TBytes& Secret, const TBytes& Nonce);
  const TBytes& PeerRequestContext() const { return FPeerRequestContext; }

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
  // The signature_algorithms of the last CertificateRequest read, in the server's order.
  std::vector<TSignatureScheme> FRequestSchemes;
};

} // namespace lorq
