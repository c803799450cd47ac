#pragma once
// The SSL 3.0 protocol layer (RFC 6101): its own key stream, record MAC and Finished.
#include "tls/ProtocolLayer.h"

namespace lorq {

class TSSL3ProtocolLayer : public TProtocolLayer {
public:
  using TProtocolLayer::ComputeMasterSecret;
  using TProtocolLayer::TProtocolLayer;

  // Always both directions.
  std::unique_ptr<TKeyMaterial> CreateKeyMaterial(const TCipherDefinition& Definition,
                                                  TKeyMaterialKind Kind) override;
  // The label is not used: SSL 3.0 has none.
  void ComputeMasterSecret(const TBytes& PreMaster, const TBytes& Seed,
                           const TBytes& Label) override;
  void WriteFinished(THandshakeMessage& Message) override;
  void VerifyFinished(const uint8_t* Bytes, int Offset, int Count) override;
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  TTLSVersion GetVersion() const override { return TTLSVersion::tvSSL3; }

private:
  // The 36 bytes of a Finished: MD5 then SHA-1 over the transcript and the sender.
  TBytes FinishedValue(bool Client);
};

} // namespace lorq
