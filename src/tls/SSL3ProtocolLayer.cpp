#include "tls/SSL3ProtocolLayer.h"

#include <openssl/crypto.h>

#include "security/VyCryptoFactory.h"
#include "tls/HandshakeLayer.h"
#include "tls/MD5SHA1Hash.h"
#include "tls/SSL3Hashes.h"
#include "tls/TlsSecrets.h"

namespace lorq {

std::unique_ptr<TKeyMaterial>
TSSL3ProtocolLayer::CreateKeyMaterial(const TCipherDefinition& Definition, TKeyMaterialKind Kind) {
  (void)Kind;
  if (Definition.CipherClass == nullptr) throw EVyError(TVyErrorCode::seInvalidCipherAlgorithm);
  auto material = std::make_unique<TKeyMaterial>();
  std::unique_ptr<TSymmetricAlgorithm> client = Definition.CipherClass->Create();
  std::unique_ptr<TSymmetricAlgorithm> server = Definition.CipherClass->Create();
  const int ivLength = Definition.Mode == TCipherMode::cmECB ? 0 : client->BlockSize();

  const auto& r = FHandshakeLayer->Randoms;
  TSSL3KeyGenerator stream(FMasterSecret, TBytes(r.begin(), r.end()), false);
  const int macLength = TVyCryptoFactory::GetHashClass(Definition.Hash)->GetHashSize();
  TSecretBytes clientMac(stream.GetBytes(macLength));
  TSecretBytes serverMac(stream.GetBytes(macLength));
  TSecretBytes clientKey(stream.GetBytes(Definition.KeyLength));
  TSecretBytes serverKey(stream.GetBytes(Definition.KeyLength));
  TSecretBytes clientIV(stream.GetBytes(ivLength));
  TSecretBytes serverIV(stream.GetBytes(ivLength));

  client->SetMode(Definition.Mode);
  server->SetMode(Definition.Mode);
  client->SetKey(*clientKey);
  server->SetKey(*serverKey);
  if (ivLength > 0) {
    client->Set_IV(*clientIV);
    server->Set_IV(*serverIV);
  }
  const bool isClient = FSide == TConnectionSide::csClient;
  material->WriteCipher = std::move(isClient ? client : server);
  material->ReadCipher = std::move(isClient ? server : client);
  material->WriteMAC =
      std::make_unique<TSSL3MACHash>(Definition.Hash, isClient ? *clientMac : *serverMac);
  material->ReadMAC =
      std::make_unique<TSSL3MACHash>(Definition.Hash, isClient ? *serverMac : *clientMac);
  return material;
}

void TSSL3ProtocolLayer::ComputeMasterSecret(const TBytes& PreMaster, const TBytes& Seed,
                                             const TBytes& Label) {
  (void)Label;
  TSSL3KeyGenerator stream(PreMaster, Seed, true);
  TSecretBytes master(stream.GetBytes(48));
  SetMasterSecret(*master);
}

TBytes TSSL3ProtocolLayer::FinishedValue(bool Client) {
  TMD5SHA1Hash hash;
  hash.SetVersion(TTLSVersion::tvSSL3);
  hash.SetMasterSecret(FMasterSecret);
  TBytes input(FTranscript.begin(), FTranscript.begin() + FTranscriptLength);
  const char* sender = Client ? "CLNT" : "SRVR";
  input.insert(input.end(), sender, sender + 4);
  return hash.ComputeHash(input);
}

void TSSL3ProtocolLayer::WriteFinished(THandshakeMessage& Message) {
  Message.WriteBytes(FinishedValue(FSide == TConnectionSide::csClient));
}

void TSSL3ProtocolLayer::VerifyFinished(const uint8_t* Bytes, int Offset, int Count) {
  if (Count != 36)
    FHandshakeLayer->SendAlert(TAlertDescription::adDecodeError, TVyErrorCode::seInvalidMessage);
  const TBytes expected = FinishedValue(FSide != TConnectionSide::csClient);
  if (CRYPTO_memcmp(expected.data(), Bytes + Offset, 36) != 0)
    FHandshakeLayer->SendAlert(TAlertDescription::adDecryptError,
                               TVyErrorCode::seHashVerificationNotCorrespond);
}

std::unique_ptr<THashAlgorithm> TSSL3ProtocolLayer::CreateHandshakeHash() {
  auto hash = std::make_unique<TMD5SHA1Hash>();
  hash->SetVersion(TTLSVersion::tvSSL3);
  hash->SetMasterSecret(FMasterSecret);
  return hash;
}

} // namespace lorq
