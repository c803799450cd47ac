// Signatures of TLS 1.2: every CertificateVerify and ServerKeyExchange names its scheme.
#include "security/VyCryptoFactory.h"
#include "tls/HandshakeLayer.h"
#include "tls/HelloExtensionClasses.h"
#include "tls/SignatureSchemeKeys.h"
#include "tls/TLS1xProtocolLayer.h"
#include "tls/platform/Certificates.h"
#include "tls/platform/CertificateKeys.h"

namespace lorq {

namespace {

using Code = TVyErrorCode;
using AD = TAlertDescription;

// The schemes this layer asks for and accepts: no SHA-1.
constexpr int OfferedSchemeCount = 13;

bool Verify(const TVyAsymmetricKey& Key, TSignatureScheme Scheme, const TBytes& Data,
            const TBytes& Signature) {
  const auto& parts = SchemeParts(Scheme);
  try {
    return Key.VerifySign(Data, Signature, parts.Hash, parts.Padding, SchemeSaltLength(Scheme));
  } catch (const EVyError&) {
    return false; // a signature of the wrong shape for the key
  }
}

TBytes Sign(const TVyAsymmetricKey& Key, TSignatureScheme Scheme, const TBytes& Data) {
  const auto& parts = SchemeParts(Scheme);
  return Key.Sign(Data, parts.Hash, parts.Padding, SchemeSaltLength(Scheme));
}

TBytes TranscriptBytes(const TProtocolLayer& Layer) {
  return TBytes(Layer.TranscriptData(), Layer.TranscriptData() + Layer.TranscriptLength());
}

} // namespace

void TTLS12ProtocolLayer::WriteSignatureAlgorithms(THandshakeMessage& Message) {
  Message.WriteUInt16(OfferedSchemeCount * 2);
  for (int i = 0; i < OfferedSchemeCount; ++i)
    Message.WriteUInt16(SignatureSchemeWire[static_cast<size_t>(i)]);
}

void TTLS12ProtocolLayer::ReadSignatureAlgorithms(THandshakeMessage& Message) {
  FPeerSchemes.clear();
  const int length = Message.ReadUInt16();
  if (length < 1) return;
  for (int i = 0; i < length / 2; ++i) {
    TSignatureScheme scheme;
    if (TCipherSuites::SignatureSchemeFromWire(Message.ReadUInt16(), scheme))
      FPeerSchemes.push_back(scheme);
  }
  // An odd length leaves one byte that no scheme can use.
  if (length % 2 != 0) Message.Skip(1);
}

void TTLS12ProtocolLayer::SignCertificateVerify(THandshakeMessage& Message,
                                                const TVyCertificate* Certificate) {
  if (Certificate == nullptr) throw EVyError(Code::seInvalidInputArgs);
  const TVyAsymmetricKey& key = Certificate->Key();
  const TSignatureScheme* chosen = nullptr;
  for (const TSignatureScheme& s : FPeerSchemes)
    if (SchemeFitsKey(key, s)) {
      chosen = &s;
      break;
    }
  if (chosen == nullptr)
    FHandshakeLayer->SendAlert(AD::adUnsupportedCertificate,
                               Code::seCertificateNotCorrespondToCertificateRequest);
  Message.WriteUInt16(SignatureSchemeWire[static_cast<size_t>(*chosen)]);
  Message.WriteBytes16(Sign(Certificate->PrivateKey(), *chosen, TranscriptBytes(*this)));
}

void TTLS12ProtocolLayer::SignServerKeyExchange(THandshakeMessage& Message,
                                                const TVyCertificate* Certificate) {
  if (Certificate == nullptr) throw EVyError(Code::seServerCertificateNotSpecified);
  const TVyAsymmetricKey& key = Certificate->Key();
  TSignatureScheme scheme;
  if (key.Algorithm() == TVyAsymmetricAlgorithm::aaRSA)
    scheme = TSignatureScheme::ssRsaPkcs1Sha256;
  else if (key.Algorithm() == TVyAsymmetricAlgorithm::aaEC)
    scheme =
        key.IsEd25519() ? TSignatureScheme::ssEd25519 : TSignatureScheme::ssEcdsaSecp256r1Sha256;
  else
    FHandshakeLayer->SendAlert(AD::adUnsupportedCertificate, Code::seCannotSignData);
  PickListedScheme(Side() == TConnectionSide::csServer
                       ? FHandshakeLayer->Options()->ServerHelloExtensions
                       : FHandshakeLayer->Options()->ClientHelloExtensions,
                   key, scheme);
  const TBytes input = KeyExchangeInput(Message, Message.WritePosition());
  Message.WriteUInt16(SignatureSchemeWire[static_cast<size_t>(scheme)]);
  Message.WriteBytes16(Sign(Certificate->PrivateKey(), scheme, input));
}

void TTLS12ProtocolLayer::VerifyServerKeyExchange(THandshakeMessage& Message,
                                                  const TVyCertificate* Certificate) {
  if (Certificate == nullptr) throw EVyError(Code::seServerCertificateNotReceived);
  const int end = Message.Position();
  TSignatureScheme scheme;
  if (!TCipherSuites::SignatureSchemeFromWire(Message.ReadUInt16(), scheme))
    FHandshakeLayer->SendAlert(AD::adDecryptError, Code::seInvalidSignatureSchemeAlgorithm);
  const TVyAsymmetricKey& key = Certificate->Key();
  if (!SchemeFitsKey(key, scheme))
    FHandshakeLayer->SendAlert(AD::adDecryptError, Code::seHashVerificationNotCorrespond);
  const TBytes signature = Message.ReadBytes16();
  if (!Verify(key, scheme, KeyExchangeInput(Message, end), signature))
    FHandshakeLayer->SendAlert(AD::adDecryptError, Code::seHashVerificationNotCorrespond);
}

void TTLS12ProtocolLayer::VerifyCertificateVerify(THandshakeMessage& Message,
                                                  const TVyCertificate* Certificate) {
  if (Certificate == nullptr) throw EVyError(Code::sePeerCertificateNotReceived);
  TSignatureScheme scheme;
  if (!TCipherSuites::SignatureSchemeFromWire(Message.ReadUInt16(), scheme))
    FHandshakeLayer->SendAlert(AD::adDecryptError, Code::seInvalidSignatureSchemeAlgorithm);
  const TVyAsymmetricKey& key = Certificate->Key();
  if (!SchemeFitsKey(key, scheme))
    FHandshakeLayer->SendAlert(AD::adDecryptError,
                               Code::seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  if (static_cast<int>(scheme) >= OfferedSchemeCount)
    FHandshakeLayer->SendAlert(AD::adInsufficientSecurity,
                               Code::seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  const int length = Message.ReadUInt16();
  if (length != Message.Remaining())
    FHandshakeLayer->SendAlert(AD::adDecodeError, Code::seInvalidMessage);
  const TBytes signature = Message.ReadBytes(length);
  if (!Verify(key, scheme, TranscriptBytes(*this), signature))
    FHandshakeLayer->SendAlert(AD::adDecryptError, Code::seHashVerificationNotCorrespond);
}

} // namespace lorq
