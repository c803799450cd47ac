#include "tls/TLS1xProtocolLayer.h"

#include <openssl/crypto.h>

#include "security/VyCryptoFactory.h"
#include "security/platform/QxHMAC.h"
#include "security/platform/QxHash.h"
#include "tls/HandshakeLayer.h"
#include "tls/MD5SHA1Hash.h"
#include "tls/TlsSecrets.h"

namespace lorq {

TVyHashAlgorithm TTLS1xProtocolLayer::SuiteHash() const {
  return TCipherSuites::Definition(GetCipherSuite()).Hash;
}

std::unique_ptr<TKeyMaterial>
TTLS1xProtocolLayer::CreateKeyMaterial(const TCipherDefinition& Definition, TKeyMaterialKind Kind) {
  (void)Kind;
  if (Definition.CipherClass == nullptr) throw EVyError(TVyErrorCode::seInvalidCipherAlgorithm);
  auto material = std::make_unique<TKeyMaterial>();
  std::unique_ptr<TSymmetricAlgorithm> client = Definition.CipherClass->Create();
  std::unique_ptr<TSymmetricAlgorithm> server = Definition.CipherClass->Create();

  const auto& randoms = FHandshakeLayer->Randoms;
  // server_random || client_random, built in place (no reallocation leaves a copy behind).
  TSecretBytes seed(TBytes(64));
  std::copy(randoms.begin() + 32, randoms.begin() + 64, seed->begin());
  std::copy(randoms.begin(), randoms.begin() + 32, seed->begin() + 32);
  std::unique_ptr<TTLSPRF> prf =
      GetPRFClass()(FMasterSecret, LabelBytes("key expansion"), *seed, Definition.Hash);

  THashAlgorithmClass macClass = nullptr;
  int macLength = 0;
  if (!Definition.IsAEAD()) {
    macClass = TVyCryptoFactory::GetHashClass(Definition.Hash);
    macLength = macClass->GetHashSize();
  }
  TSecretBytes clientMac(prf->GetBytes(macLength));
  TSecretBytes serverMac(prf->GetBytes(macLength));
  TSecretBytes clientKey(prf->GetBytes(Definition.KeyLength));
  TSecretBytes serverKey(prf->GetBytes(Definition.KeyLength));
  TSecretBytes clientIV(prf->GetBytes(Definition.IVLength));
  TSecretBytes serverIV(prf->GetBytes(Definition.IVLength));

  client->SetMode(Definition.Mode);
  server->SetMode(Definition.Mode);
  client->SetKey(*clientKey);
  server->SetKey(*serverKey);
  if (!Definition.IsAEAD() && Definition.IVLength > 0) {
    client->Set_IV(*clientIV);
    server->Set_IV(*serverIV);
  }
  const bool isClient = FSide == TConnectionSide::csClient;
  material->WriteCipher = std::move(isClient ? client : server);
  material->ReadCipher = std::move(isClient ? server : client);
  if (Definition.IsAEAD()) {
    material->WriteIV = isClient ? *clientIV : *serverIV;
    material->ReadIV = isClient ? *serverIV : *clientIV;
  } else {
    material->WriteMAC = std::make_unique<THMAC>(macClass, isClient ? *clientMac : *serverMac);
    material->ReadMAC = std::make_unique<THMAC>(macClass, isClient ? *serverMac : *clientMac);
  }
  return material;
}

void TTLS1xProtocolLayer::ComputeMasterSecret(const TBytes& PreMaster, const TBytes& Seed,
                                              const TBytes& Label) {
  std::unique_ptr<TTLSPRF> prf = GetPRFClass()(PreMaster, Label, Seed, SuiteHash());
  TSecretBytes master(prf->GetBytes(48));
  SetMasterSecret(*master);
}

TBytes TTLS1xProtocolLayer::VerifyData(bool Client) {
  TBytes hash = GetTranscriptHash();
  std::unique_ptr<TTLSPRF> prf = GetPRFClass()(
      FMasterSecret, LabelBytes(Client ? "client finished" : "server finished"), hash, SuiteHash());
  return prf->GetBytes(12);
}

void TTLS1xProtocolLayer::WriteFinished(THandshakeMessage& Message) {
  Message.WriteBytes(VerifyData(FSide == TConnectionSide::csClient));
}

void TTLS1xProtocolLayer::VerifyFinished(const uint8_t* Bytes, int Offset, int Count) {
  if (Count != 12)
    FHandshakeLayer->SendAlert(TAlertDescription::adDecodeError, TVyErrorCode::seInvalidMessage);
  const TBytes expected = VerifyData(FSide != TConnectionSide::csClient);
  if (CRYPTO_memcmp(expected.data(), Bytes + Offset, 12) != 0)
    FHandshakeLayer->SendAlert(TAlertDescription::adDecryptError,
                               TVyErrorCode::seHashVerificationNotCorrespond);
}

std::unique_ptr<THashAlgorithm> TTLS10ProtocolLayer::CreateHandshakeHash() {
  return std::make_unique<TMD5SHA1Hash>();
}

std::unique_ptr<THashAlgorithm> TTLS11ProtocolLayer::CreateHandshakeHash() {
  return std::make_unique<TMD5SHA1Hash>();
}

std::unique_ptr<THashAlgorithm> TTLS12ProtocolLayer::CreateHandshakeHash() {
  if (SuiteHash() == TVyHashAlgorithm::haSHA384) return std::make_unique<THash_SHA2_384>();
  return std::make_unique<THash_SHA2_256>();
}

} // namespace lorq
