// The TLS 1.3 forms of CertificateRequest, Certificate, CertificateVerify, NewSessionTicket and
// the pre-shared-key binder (RFC 8446 sections 4.2.11, 4.3.2, 4.4.2, 4.4.3 and 4.6.1).
#include <openssl/crypto.h>

#include <algorithm>

#include "rtl/Format.h"
#include "security/VyCryptoFactory.h"
#include "security/VyUtils.h"
#include "security/platform/QxHMAC.h"
#include "tls/HandshakeLayer.h"
#include "tls/HelloExtensionClasses.h"
#include "tls/SignatureSchemeKeys.h"
#include "tls/TLS13ProtocolLayer.h"
#include "tls/TLSOptions.h"
#include "tls/TlsSecrets.h"
#include "tls/platform/Certificates.h"
#include "tls/platform/CertificateKeys.h"

namespace lorq {

namespace {

using Code = TVyErrorCode;
using AD = TAlertDescription;

// 64 spaces, the context string, a zero byte and the transcript hash.
TBytes VerifyContent(bool ServerSide, const TBytes& TranscriptHash) {
  const char* label =
      ServerSide ? "TLS 1.3, server CertificateVerify" : "TLS 1.3, client CertificateVerify";
  // Sized once: growing the vector in steps trips g++ 12's array-bounds check at -O3.
  TBytes content(64 + 33 + 1 + TranscriptHash.size(), 0x20);
  std::copy(label, label + 33, content.begin() + 64);
  content[97] = 0;
  std::copy(TranscriptHash.begin(), TranscriptHash.end(), content.begin() + 98);
  return content;
}

} // namespace

void TTLS13ProtocolLayer::WriteCertificateRequest(THandshakeMessage& Message,
                                                  const TVyDistinguishedNameList* Authorities) {
  (void)Authorities;
  FCertificateRequestContext.assign(16, 0);
  FHandshakeLayer->Random().Random(FCertificateRequestContext.data(), 0, 16);
  Message.WriteBytes8(FCertificateRequestContext);
  Message.WriteUInt16(0);
}

std::unique_ptr<TVyDistinguishedNameList>
TTLS13ProtocolLayer::ReadCertificateRequest(THandshakeMessage& Message) {
  FPeerRequestContext = Message.ReadBytes8();
  THelloExtensions extensions;
  extensions.ReadFrom(Message, Side());
  FRequestSchemes.clear();
  if (const auto* algorithms = extensions.Find<TSignatureAlgorithmsExtension>())
    for (int i = 0; i < algorithms->Count(); ++i)
      FRequestSchemes.push_back(algorithms->Items(i));
  // No authorities are read, but the application is still asked for its certificate: an empty
  // list, not null, so a server that wants one can get it.
  return std::make_unique<TVyDistinguishedNameList>();
}

void TTLS13ProtocolLayer::WriteCertificate(THandshakeMessage& Message,
                                           const TVyCertificateList* List) {
  if (List == nullptr) {
    Message.WriteUInt8(0);
    Message.WriteUInt24(0);
    return;
  }
  Message.WriteBytes8(FPeerRequestContext);
  const int totalAt = Message.Reserve(3);
  for (int i = 0; i < List->Count(); ++i) {
    const TVyCertificate* certificate = List->Items(i);
    if (certificate == nullptr) continue;
    Message.WriteBytes24(certificate->GetRawData());
    Message.WriteUInt16(0);
  }
  Message.PatchUInt24(totalAt, static_cast<uint32_t>(Message.WritePosition() - totalAt - 3));
}

void TTLS13ProtocolLayer::ReadCertificate(THandshakeMessage& Message, TVyCertificateList& List) {
  auto bad = [this]() { FHandshakeLayer->SendAlert(AD::adDecodeError, Code::seInvalidMessage); };
  if (Message.ReadBytes8() != FCertificateRequestContext) bad();
  const int total = static_cast<int>(Message.ReadUInt24());
  if (total > Message.Remaining()) bad();
  while (Message.Remaining() > 0) {
    const int length = static_cast<int>(Message.ReadUInt24());
    if (length > Message.Remaining()) bad();
    const TBytes der = Message.ReadBytes(length);
    try {
      List.Add(TVyCertificate::FromDer(der, Format(u"%d", List.Count())));
    } catch (const std::exception&) {
      bad();
    }
    Message.ReadBytes16(); // per-certificate extensions: none of them matters to this client
  }
}

void TTLS13ProtocolLayer::SignCertificateVerify(THandshakeMessage& Message,
                                                const TVyCertificate* Certificate) {
  if (Certificate == nullptr) throw EVyError(Code::seInvalidInputArgs);
  const TVyAsymmetricKey& key = Certificate->Key();
  TSignatureScheme scheme;
  if (key.Algorithm() == TVyAsymmetricAlgorithm::aaRSA)
    scheme = key.KeyPadding() == TVyPaddingMode::pmPSS ? TSignatureScheme::ssRsaPssPssSha256
                                                       : TSignatureScheme::ssRsaPssRsaeSha256;
  else if (key.Algorithm() == TVyAsymmetricAlgorithm::aaEC)
    scheme =
        key.IsEd25519()                                ? TSignatureScheme::ssEd25519
        : key.Curve() == TVyEllipticCurve::cvSecp384r1 ? TSignatureScheme::ssEcdsaSecp384r1Sha384
        : key.Curve() == TVyEllipticCurve::cvSecp521r1 ? TSignatureScheme::ssEcdsaSecp521r1Sha512
                                                       : TSignatureScheme::ssEcdsaSecp256r1Sha256;
  else
    FHandshakeLayer->SendAlert(AD::adUnsupportedCertificate, Code::seCannotSignData);
  if (Side() == TConnectionSide::csClient && !FRequestSchemes.empty()) {
    // The server's list binds: TLS 1.3 ties each ECDSA scheme to its curve, and no SHA-1.
    auto fits = [&](TSignatureScheme s) {
      if (!SchemeFitsKey(key, s) || SchemeParts(s).Hash == TVyHashAlgorithm::haSHA1) return false;
      if (key.Algorithm() != TVyAsymmetricAlgorithm::aaEC || key.IsEd25519()) return true;
      return s == scheme;
    };
    const auto chosen = std::find_if(FRequestSchemes.begin(), FRequestSchemes.end(), fits);
    if (chosen == FRequestSchemes.end())
      FHandshakeLayer->SendAlert(AD::adUnsupportedCertificate,
                                 Code::seCertificateNotCorrespondToCertificateRequest);
    scheme = *chosen;
  }
  if (Side() == TConnectionSide::csServer)
    PickListedScheme(FHandshakeLayer->Options()->ClientHelloExtensions, key, scheme);
  const TBytes content = VerifyContent(Side() == TConnectionSide::csServer, GetTranscriptHash());
  const auto& parts = SchemeParts(scheme);
  Message.WriteUInt16(SignatureSchemeWire[static_cast<size_t>(scheme)]);
  Message.WriteBytes16(
      Certificate->PrivateKey().Sign(content, parts.Hash, parts.Padding, SchemeSaltLength(scheme)));
}

void TTLS13ProtocolLayer::VerifyCertificateVerify(THandshakeMessage& Message,
                                                  const TVyCertificate* Certificate) {
  if (Certificate == nullptr) throw EVyError(Code::sePeerCertificateNotReceived);
  TSignatureScheme scheme;
  if (!TCipherSuites::SignatureSchemeFromWire(Message.ReadUInt16(), scheme))
    FHandshakeLayer->SendAlert(AD::adDecryptError, Code::seInvalidSignatureSchemeAlgorithm);
  const int length = Message.ReadUInt16();
  if (length == 0) FHandshakeLayer->SendAlert(AD::adDecodeError, Code::seInvalidMessage);
  const TBytes signature = Message.ReadBytes(length);
  const TVyAsymmetricKey& key = Certificate->Key();
  if (!SchemeFitsKey(key, scheme))
    FHandshakeLayer->SendAlert(AD::adDecryptError,
                               Code::seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  const auto& parts = SchemeParts(scheme);
  if (parts.Hash == TVyHashAlgorithm::haSHA1)
    FHandshakeLayer->SendAlert(AD::adInsufficientSecurity, Code::seInvalidHashAlgorithm);
  // The transcript hash up to the Certificate this message follows.
  const TBytes content = VerifyContent(Side() != TConnectionSide::csServer, GetTranscriptHash());
  bool good = false;
  try {
    good = key.VerifySign(content, signature, parts.Hash, parts.Padding, SchemeSaltLength(scheme));
  } catch (const EVyError&) {
    good = false;
  }
  if (!good) FHandshakeLayer->SendAlert(AD::adDecryptError, Code::seHashVerificationNotCorrespond);
}

void TTLS13ProtocolLayer::ReadNewSessionTicket(THandshakeMessage& Message,
                                               TTLSSessionState& Session) {
  auto ticket = std::make_unique<TTLSSession>();
  ticket->Lifetime = Message.ReadUInt32();
  ticket->AgeAdd = Message.ReadUInt32();
  ticket->Nonce = Message.ReadBytes8();
  ticket->Ticket = Message.ReadBytes16();
  ticket->Extensions().ReadFrom(Message, Side());
  ticket->IssueTime = GetUnixTime();
  Session.Tickets.Add(std::move(ticket));
  Session.SetSecret(FResumptionSecret);
}

void TTLS13ProtocolLayer::ComputePskBinder(THandshakeMessage& Message, const TBytes& Secret,
                                           const TBytes& Nonce) {
  const int hashLength = GetHashSize();
  TSecretBytes psk(HkdfExpandLabel(Secret, "resumption", Nonce, hashLength));
  DeriveEarlySecret(*psk);
  TBytes& data = Message.Data();
  const int truncated = Message.WritePosition() - (hashLength + 3);
  if (truncated <= 0) throw EVyError(Code::seInvalidInputArgs);
  const TBytes hash = GetHashClass()->Create()->ComputeHash(data.data(), truncated);
  THMAC mac(GetHashClass(), FBinderFinishedKey);
  const TBytes binder = mac.ComputeHash(hash);
  std::copy(binder.begin(), binder.end(), data.end() - hashLength);
}

} // namespace lorq
