#pragma once
// The protocol layers of TLS 1.0, 1.1 and 1.2: PRF-based master secret, key block and Finished.
#include "tls/ProtocolLayer.h"
#include <vector>

#include "tls/TLSPRF.h"

namespace lorq {

class TTLS1xProtocolLayer : public TProtocolLayer {
public:
  using TProtocolLayer::ComputeMasterSecret;
  using TProtocolLayer::TProtocolLayer;

  // Always both directions: the key block yields them together.
  std::unique_ptr<TKeyMaterial> CreateKeyMaterial(const TCipherDefinition& Definition,
                                                  TKeyMaterialKind Kind) override;
  void ComputeMasterSecret(const TBytes& PreMaster, const TBytes& Seed,
                           const TBytes& Label) override;
  void WriteFinished(THandshakeMessage& Message) override;
  void VerifyFinished(const uint8_t* Bytes, int Offset, int Count) override;
  virtual TTLSPRFClass GetPRFClass() const = 0;

protected:
  TVyHashAlgorithm SuiteHash() const;
  // The 12-byte verify data of the client's (or the server's) Finished.
  TBytes VerifyData(bool Client);
};

class TTLS10ProtocolLayer : public TTLS1xProtocolLayer {
public:
  using TTLS1xProtocolLayer::TTLS1xProtocolLayer;
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  TTLSVersion GetVersion() const override { return TTLSVersion::tvTLS10; }
  TTLSPRFClass GetPRFClass() const override { return &TTLS10PRF::Create; }
};

class TTLS11ProtocolLayer : public TTLS1xProtocolLayer {
public:
  using TTLS1xProtocolLayer::TTLS1xProtocolLayer;
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  TTLSVersion GetVersion() const override { return TTLSVersion::tvTLS11; }
  TTLSPRFClass GetPRFClass() const override { return &TTLS10PRF::Create; }
};

class TTLS12ProtocolLayer : public TTLS1xProtocolLayer {
public:
  using TTLS1xProtocolLayer::TTLS1xProtocolLayer;
  // SHA-384 for a SHA-384 suite, SHA-256 for all others.
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  TTLSVersion GetVersion() const override { return TTLSVersion::tvTLS12; }
  TTLSPRFClass GetPRFClass() const override { return &TTLS12PRF::Create; }

  // TLS 1.2 names the scheme of every handshake signature.
  void WriteSignatureAlgorithms(THandshakeMessage& Message) override;
  void ReadSignatureAlgorithms(THandshakeMessage& Message) override;
  void SignCertificateVerify(THandshakeMessage& Message,
                             const TVyCertificate* Certificate) override;
  void SignServerKeyExchange(THandshakeMessage& Message,
                             const TVyCertificate* Certificate) override;
  void VerifyServerKeyExchange(THandshakeMessage& Message,
                               const TVyCertificate* Certificate) override;
  void VerifyCertificateVerify(THandshakeMessage& Message,
                               const TVyCertificate* Certificate) override;
  const std::vector<TSignatureScheme>& PeerSignatureSchemes() const { return FPeerSchemes; }

private:
  std::vector<TSignatureScheme> FPeerSchemes;
};

} // namespace lorq
