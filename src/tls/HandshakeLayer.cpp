#include "tls/HandshakeLayer.h"

#include <cstring>

#include "rtl/Format.h"
#include "security/VyUtils.h"
#include "tls/CertificateVerifier.h"
#include "tls/HelloExtensionClasses.h"
#include "tls/RecordLayer.h"
#include "tls/SSL3ProtocolLayer.h"
#include "tls/TLS13ProtocolLayer.h"
#include "tls/TLS1xProtocolLayer.h"
#include "tls/TlsSecrets.h"
#include "tls/platform/CertificateKeys.h"
#include "tls/platform/SecurityTexts.h"

namespace lorq {

namespace {

constexpr int32_t MaxSessionTicketLifetime = 604800; // seven days

// The version the first records carry: TLS 1.0 whenever an older-than-1.3 version is enabled
// (what servers of every age accept), TLS 1.3 when it is the only one.
TTLSVersion InitialVersion(TTLSVersions Versions) {
  for (TTLSVersion v : {TTLSVersion::tvTLS10, TTLSVersion::tvTLS11, TTLSVersion::tvTLS12,
                        TTLSVersion::tvSSL3, TTLSVersion::tvTLS13})
    if (Versions.Contains(v)) return v;
  return TTLSVersion::tvTLS12; // no version at all: the channel refuses to connect
}

void CopySession(const TTLSSessionState& From, TTLSSessionState& To) {
  To.Resumable = From.Resumable;
  To.CipherSuite = From.CipherSuite;
  To.Compression = From.Compression;
  To.Version = From.Version;
  To.NoEmptyFragment = From.NoEmptyFragment;
  To.SessionID = From.SessionID;
  To.ExtendedMasterSecret = From.ExtendedMasterSecret;
  To.PeerCertificate = From.PeerCertificate;
  To.Tickets.Assign(From.Tickets);
  To.SetSecret(From.Secret());
}

} // namespace

std::unique_ptr<TProtocolLayer> CreateProtocolLayer(TTLSVersion Version, THandshakeLayer* Owner,
                                                    TProtocolLayer* Previous) {
  const TConnectionSide side = Owner->Side();
  auto make = [&](auto* tag) -> std::unique_ptr<TProtocolLayer> {
    using T = std::remove_pointer_t<decltype(tag)>;
    if (Previous != nullptr) return std::make_unique<T>(Previous, side);
    return std::make_unique<T>(Owner, side);
  };
  switch (Version) {
  case TTLSVersion::tvSSL3:
    return make(static_cast<TSSL3ProtocolLayer*>(nullptr));
  case TTLSVersion::tvTLS10:
    return make(static_cast<TTLS10ProtocolLayer*>(nullptr));
  case TTLSVersion::tvTLS11:
    return make(static_cast<TTLS11ProtocolLayer*>(nullptr));
  case TTLSVersion::tvTLS12:
    return make(static_cast<TTLS12ProtocolLayer*>(nullptr));
  case TTLSVersion::tvTLS13:
    return make(static_cast<TTLS13ProtocolLayer*>(nullptr));
  default:
    break;
  }
  AssertionFailed("protocol layer for this version", "Elvark", __LINE__);
}

THandshakeLayer::THandshakeLayer(TRecordLayer* RecordLayer, TTLSOptions* Options)
    : FOptions(Options), FRecordLayer(RecordLayer) {
  if (RecordLayer == nullptr || Options == nullptr)
    throw EVyError(TVyErrorCode::seInvalidInputArgs);
  FRandom = GetDefaultRandom();
  if (!FRandom) throw Exception(SInternalError);
  FSession = std::make_unique<TTLSSessionState>();
  FMessageBuffer.resize(32768);
  if (FOptions->SessionTicketLifetime > MaxSessionTicketLifetime)
    FOptions->SessionTicketLifetime = MaxSessionTicketLifetime;
  if (FOptions->Session != nullptr && FOptions->Session->Resumable)
    CopySession(*FOptions->Session, *FSession);
  FProtocolLayer = CreateProtocolLayer(InitialVersion(FOptions->Versions), this, nullptr);
  THandshakeLayer::ResetState();
}

THandshakeLayer::~THandshakeLayer() {
  ClearTranscript();
  ClearSessionData();
  if (FBufferedLength > 0) crypto::Wipe(FMessageBuffer.data(), FBufferedLength);
}

void THandshakeLayer::ResetState() {
  ChangeCipherSpecSent = false;
  Abbreviated = false;
}

void THandshakeLayer::ClearSessionData() {
  crypto::Wipe(Randoms.data(), Randoms.size());
  FKeyMaterial.reset();
}

void THandshakeLayer::ClearTranscript() {
  if (FProtocolLayer) FProtocolLayer->Clear();
}

void THandshakeLayer::SendAlert(TAlertDescription Description, TVyErrorCode Code) {
  // Every alert that ends the connection goes out fatal, whatever its usual level.
  const uint8_t alert[2] = {static_cast<uint8_t>(TAlertLevel::alFatal),
                            AlertDescriptionToWire(Description)};
  // An alert whose own record fails (the pipe refusing it) is not sent again.
  if (!FSendingAlert) {
    FSendingAlert = true;
    try {
      FRecordLayer->SendRecord(alert, 2, TRecordContentType::ctAlert);
    } catch (const std::exception&) {
      // The failure being reported matters more than the alert that could not be queued.
    }
    FSendingAlert = false;
  }
  throw ETLSAlert(Code);
}

void THandshakeLayer::SetHandshaking(bool Value) {
  if (FHandshaking == Value) return;
  FHandshaking = Value;
  if (Value)
    FRecordLayer->HandshakeEvent().ResetEvent();
  else
    FRecordLayer->HandshakeEvent().SetEvent();
}

std::unique_ptr<THandshakeMessage> THandshakeLayer::ParseMessage(const uint8_t* Bytes, int Start,
                                                                 int End) {
  if (Start + HandshakeHeaderSize > End) return nullptr;
  const int length = (Bytes[Start + 1] << 16) | (Bytes[Start + 2] << 8) | Bytes[Start + 3];
  if (Start + HandshakeHeaderSize + length > End) return nullptr;
  return std::make_unique<THandshakeMessage>(Bytes + Start,
                                             static_cast<size_t>(HandshakeHeaderSize + length));
}

int THandshakeLayer::ProcessHandshakeRecord(const uint8_t* Data, int Count) {
  if (Count <= 0) SendAlert(TAlertDescription::adDecodeError, TVyErrorCode::seInvalidMessage);
  std::lock_guard<std::recursive_mutex> guard(FRecordLayer->WriteLock());

  const int buffered = FBufferedLength;
  const uint8_t* base = Data;
  int end = Count;
  if (buffered > 0) {
    const size_t needed = static_cast<size_t>(buffered) + Count;
    if (needed > FMessageBuffer.size()) FMessageBuffer.resize(needed);
    std::memcpy(FMessageBuffer.data() + buffered, Data, Count);
    base = FMessageBuffer.data();
    end = static_cast<int>(needed);
  }

  int pos = 0;
  while (end - pos >= HandshakeHeaderSize) {
    const int length = (base[pos + 1] << 16) | (base[pos + 2] << 8) | base[pos + 3];
    if (length > MaxHandshakeMessageLength)
      SendAlert(TAlertDescription::adDecodeError, TVyErrorCode::seInvalidMessageLength);
    std::unique_ptr<THandshakeMessage> message = ParseMessage(base, pos, end);
    if (!message) break;
    const THandshakeType type = message->MessageType();
    const bool startsRecord = buffered == 0 && pos == 0;
    if (type == THandshakeType::htClientHello || type == THandshakeType::htServerHello ||
        type == THandshakeType::htEndOfEarlyData || type == THandshakeType::htKeyUpdate) {
      if (!startsRecord)
        SendAlert(TAlertDescription::adUnexpectedMessage, TVyErrorCode::seUnexpectedPacketType);
    } else if (type == THandshakeType::htFinished && buffered > 0) {
      SendAlert(TAlertDescription::adUnexpectedMessage, TVyErrorCode::seUnexpectedPacketType);
    }
    ProcessHandshakeMessage(*message);
    FState = type;
    // TLS 1.3 tickets come after the handshake and belong to no transcript: a later
    // post-handshake CertificateRequest is answered over the handshake's messages only.
    const bool postHandshakeTicket =
        type == THandshakeType::htNewSessionTicket && GetVersion() == TTLSVersion::tvTLS13;
    if (type != THandshakeType::htHelloRequest && type != THandshakeType::htKeyUpdate &&
        !postHandshakeTicket)
      FProtocolLayer->AddToTranscript(*message);
    AfterHandshakeMessage(type);
    pos += HandshakeHeaderSize + length;
    // In TLS 1.3 the keys change after these messages: whatever follows them in the same
    // record was protected under the old keys.
    if (pos < end && GetVersion() == TTLSVersion::tvTLS13 &&
        (type == THandshakeType::htServerHello || type == THandshakeType::htFinished ||
         type == THandshakeType::htKeyUpdate))
      SendAlert(TAlertDescription::adUnexpectedMessage, TVyErrorCode::seUnexpectedPacketType);
  }

  const int rest = end - pos;
  if (rest > 0) {
    if (static_cast<size_t>(rest) > FMessageBuffer.size()) FMessageBuffer.resize(rest);
    std::memmove(FMessageBuffer.data(), base + pos, rest);
  }
  FBufferedLength = rest;
  return 0;
}

void THandshakeLayer::EnsureKeyMaterial() {
  if (!FKeyMaterial)
    FKeyMaterial = FProtocolLayer->CreateKeyMaterial(
        TCipherSuites::Definition(FSession->CipherSuite), TKeyMaterialKind::kmBoth);
}

int THandshakeLayer::ProcessChangeCipherSpec(const uint8_t* Data, int Count) {
  if (Count != 1 || Data[0] != 1)
    SendAlert(TAlertDescription::adDecodeError, TVyErrorCode::seInvalidMessage);
  if (GetVersion() != TTLSVersion::tvTLS13) {
    bool fits;
    if (Side() == TConnectionSide::csServer) {
      if (Abbreviated)
        fits = FState == THandshakeType::htClientHello;
      else if (ClientCertificateReceived)
        fits = FState == THandshakeType::htCertificateVerify;
      else
        fits = FState == THandshakeType::htClientKeyExchange;
    } else if (Abbreviated) {
      fits =
          FState == THandshakeType::htServerHello || FState == THandshakeType::htNewSessionTicket;
    } else {
      fits = FState == THandshakeType::htServerHelloDone ||
             FState == THandshakeType::htNewSessionTicket;
    }
    if (!fits)
      SendAlert(TAlertDescription::adUnexpectedMessage, TVyErrorCode::seUnexpectedPacketType);
    EnsureKeyMaterial();
    FRecordLayer->InstallReadCipher(std::move(FKeyMaterial->ReadCipher), FKeyMaterial->ReadIV,
                                    std::move(FKeyMaterial->ReadMAC));
    DropSecret(FKeyMaterial->ReadIV);
    FState = hsChangeCipherSpecReceived;
  } else if (FState != THandshakeType::htClientHello && FState != THandshakeType::htServerHello) {
    // TLS 1.3's compatibility record is only tolerated around the hellos.
    SendAlert(TAlertDescription::adUnexpectedMessage, TVyErrorCode::seUnexpectedPacketType);
  }
  return 2;
}

void THandshakeLayer::SendChangeCipherSpec() {
  if (ChangeCipherSpecSent) return;
  const uint8_t one = 1;
  FRecordLayer->SendRecord(&one, 1, TRecordContentType::ctChangeCipherSpec);
  ChangeCipherSpecSent = true;
  if (GetVersion() != TTLSVersion::tvTLS13) {
    EnsureKeyMaterial();
    FRecordLayer->InstallWriteCipher(std::move(FKeyMaterial->WriteCipher), FKeyMaterial->WriteIV,
                                     std::move(FKeyMaterial->WriteMAC));
    DropSecret(FKeyMaterial->WriteIV);
  }
}

void THandshakeLayer::InstallKeys(TKeyMaterialKind Kind) {
  FKeyMaterial =
      FProtocolLayer->CreateKeyMaterial(TCipherSuites::Definition(FSession->CipherSuite), Kind);
  if (Kind != TKeyMaterialKind::kmRead) {
    FRecordLayer->InstallWriteCipher(std::move(FKeyMaterial->WriteCipher), FKeyMaterial->WriteIV,
                                     std::move(FKeyMaterial->WriteMAC));
    DropSecret(FKeyMaterial->WriteIV);
  }
  if (Kind != TKeyMaterialKind::kmWrite) {
    FRecordLayer->InstallReadCipher(std::move(FKeyMaterial->ReadCipher), FKeyMaterial->ReadIV,
                                    std::move(FKeyMaterial->ReadMAC));
    DropSecret(FKeyMaterial->ReadIV);
  }
}

int THandshakeLayer::ProcessAlert(const uint8_t* Data, int Count) {
  if (Count != 2) SendAlert(TAlertDescription::adDecodeError, TVyErrorCode::seInvalidMessage);
  const TAlertDescription description = AlertDescriptionFromWire(Data[1]);
  bool fatal = Data[0] != static_cast<uint8_t>(TAlertLevel::alWarning);
  // TLS 1.3 knows only two warnings; any other alert ends the connection whatever its level.
  if (GetVersion() == TTLSVersion::tvTLS13 && description != TAlertDescription::adCloseNotify &&
      description != TAlertDescription::adUserCanceled)
    fatal = true;
  if (fatal)
    throw EVyError(Format(SFailureAlert, static_cast<int>(Data[1])), TVyErrorCode::seFailureAlert);
  if (description != TAlertDescription::adCloseNotify) return 0;
  {
    std::lock_guard<std::recursive_mutex> guard(FStateLock);
    if (FState == hsCloseNotifySent || FState == hsClosed) {
      FState = hsClosed;
      return 3;
    }
    FState = hsCloseNotifyReceived;
  }
  SendCloseNotify();
  return 3;
}

void THandshakeLayer::SendCloseNotify() {
  {
    std::lock_guard<std::recursive_mutex> guard(FStateLock);
    if (FState == hsCloseNotifySent || FState == hsClosed) return;
    FState = FState == hsCloseNotifyReceived ? hsClosed : hsCloseNotifySent;
  }
  const uint8_t alert[2] = {static_cast<uint8_t>(TAlertLevel::alWarning),
                            AlertDescriptionToWire(TAlertDescription::adCloseNotify)};
  FRecordLayer->SendRecord(alert, 2, TRecordContentType::ctAlert);
}

void THandshakeLayer::RequestKeyUpdate() {
  if (FHandshaking || KeyUpdatePending) return;
  KeyUpdatePending = true;
  if (GetVersion() == TTLSVersion::tvTLS13)
    SendKeyUpdate(TKeyUpdateRequest::kuUpdateRequested);
  else
    CheckRenegotiation();
}

void THandshakeLayer::SendMessage(bool AddToTranscript) {
  FMessage.Complete();
  if (AddToTranscript) FProtocolLayer->AddToTranscript(FMessage);
  FRecordLayer->SendHandshakeMessage(FMessage);
}

void THandshakeLayer::SendKeyUpdate(TKeyUpdateRequest Request) {
  FMessage.Begin(THandshakeType::htKeyUpdate);
  FMessage.WriteUInt8(static_cast<uint8_t>(Request));
  SendMessage(false);
  if (Side() == TConnectionSide::csClient)
    FProtocolLayer->UpdateTrafficSecret();
  else
    FProtocolLayer->UpdatePeerTrafficSecret();
  InstallKeys(TKeyMaterialKind::kmWrite);
}

void THandshakeLayer::ProcessKeyUpdate(THandshakeMessage& Message) {
  if (Message.BodyLength() != 1)
    SendAlert(TAlertDescription::adDecodeError, TVyErrorCode::seInvalidMessage);
  KeyUpdatePending = false;
  const uint8_t request = Message.ReadUInt8();
  if (request > 1) SendAlert(TAlertDescription::adIllegalParameter, TVyErrorCode::seInvalidMessage);
  ReceivedKeyUpdateRequest = static_cast<TKeyUpdateRequest>(request);
  if (Side() == TConnectionSide::csClient)
    FProtocolLayer->UpdatePeerTrafficSecret();
  else
    FProtocolLayer->UpdateTrafficSecret();
  InstallKeys(TKeyMaterialKind::kmRead);
}

void THandshakeLayer::SendFinished() {
  FMessage.Begin(THandshakeType::htFinished);
  FProtocolLayer->WriteFinished(FMessage);
  // Our verify data, for the renegotiation_info of a later handshake.
  const bool server = Side() == TConnectionSide::csServer;
  THelloExtensions* own =
      server ? FOptions->ServerHelloExtensions : FOptions->ClientHelloExtensions;
  if (own != nullptr) {
    if (auto* info = own->Find<TRenegotiationInfoExtension>()) {
      const int start = FMessage.BodyStart(), count = FMessage.WritePosition() - start;
      if (server)
        info->SetServerVerifyData(FMessage.Data(), start, count);
      else
        info->SetClientVerifyData(FMessage.Data(), start, count);
    }
  }
  SendMessage(true);
  FinishedSent = true;
  ChangeCipherSpecSent = false;
}

void THandshakeLayer::SendCertificate(const TVyCertificateList* List) {
  FMessage.Begin(THandshakeType::htCertificate);
  FProtocolLayer->WriteCertificate(FMessage, List);
  SendMessage(true);
}

void THandshakeLayer::SendCertificateVerify(const TVyCertificate* Certificate) {
  FMessage.Begin(THandshakeType::htCertificateVerify);
  FProtocolLayer->SignCertificateVerify(FMessage, Certificate);
  SendMessage(true);
}

void THandshakeLayer::ProcessCertificateVerify(THandshakeMessage& Message) {
  FProtocolLayer->VerifyCertificateVerify(Message, ServerCertificate.get());
}

void THandshakeLayer::ProcessCertificate(THandshakeMessage& Message) {
  ServerCertificate.reset();
  TVyCertificateList list;
  FProtocolLayer->ReadCertificate(Message, list);
  if (list.Empty()) {
    if (Side() == TConnectionSide::csClient)
      SendAlert(TAlertDescription::adDecodeError, TVyErrorCode::sePeerCertificateNotReceived);
    if (FOptions->OnServerCertificateValidation) {
      TVyCertificateStatuses errors;
      FOptions->OnServerCertificateValidation(this, nullptr, list, errors);
      if (!errors.Empty())
        SendAlert(TAlertDescription::adBadCertificate, TVyErrorCode::seCertificateNotValid);
    }
    return;
  }
  TVyCertificate* leaf = list.First();
  const TVyAsymmetricKey& key = leaf->Key();
  if (key.Algorithm() == TVyAsymmetricAlgorithm::aaDSA)
    SendAlert(TAlertDescription::adHandshakeFailure, TVyErrorCode::seInvalidPublicKeyAlgorithm);
  if (key.Algorithm() == TVyAsymmetricAlgorithm::aaRSA && !key.IsEd25519() && key.BitCount() < 1024)
    SendAlert(TAlertDescription::adInsufficientSecurity, TVyErrorCode::seErrorPublicKeyLength);

  bool validate = true;
  if (FOptions->OnQueryCertificateValidation) FOptions->OnQueryCertificateValidation(validate);
  if (validate && !FOptions->TrustServerCertificate) {
    TVyCertificateStatuses status;
    CheckServerCertificateChain(list, status);
    // The most serious failing status decides the code.
    for (int s = static_cast<int>(TVyCertificateStatus::csInvalidSignature);
         s >= static_cast<int>(TVyCertificateStatus::csOtherError); --s) {
      const auto st = static_cast<TVyCertificateStatus>(s);
      if (!status.Contains(st)) continue;
      const bool ignored =
          (FOptions->IgnoreServerCertificateValidity &&
           (st == TVyCertificateStatus::csOtherError || st == TVyCertificateStatus::csExpired)) ||
          (FOptions->IgnoreServerCertificateConstraints &&
           (st == TVyCertificateStatus::csInvalidBasicConstraints ||
            st == TVyCertificateStatus::csInvalidKeyUsage)) ||
          (FOptions->IgnoreServerCertificateInsecurity &&
           st == TVyCertificateStatus::csInsecureSignature);
      if (!ignored)
        SendAlert(TAlertDescription::adBadCertificate, CertificateStatusToErrorCode(st));
    }
  }
  // The chain check may reorder the list; the leaf is the certificate read first.
  ServerCertificate = std::shared_ptr<TVyCertificate>(list.Extract(list.IndexOf(leaf)));
  FSession->PeerCertificate = ServerCertificate;
}

void THandshakeLayer::CheckServerCertificateChain(TVyCertificateList& List,
                                                  TVyCertificateStatuses& Status) {
  if (List.Empty())
    SendAlert(TAlertDescription::adHandshakeFailure, TVyErrorCode::seCertificateNotExists);
  FOptions->SortCertificateChain = true;
  // The owner's host name stands unless the hello named the server itself: a host given as an
  // IP literal sends no server_name and must still be checked.
  String name = GetServerName();
  if (!name.empty()) FOptions->ServerName = name;
  Status = TCertificateVerifier::CheckServerChain(List, *FOptions);
}

void THandshakeLayer::SetProtocolVersion(TTLSVersion Version) {
  if (ParametersFixed) {
    if (Version != GetVersion())
      SendAlert(TAlertDescription::adProtocolVersion, TVyErrorCode::seNotAgreeOnProtocol);
    return;
  }
  if (!FOptions->Versions.Contains(Version))
    SendAlert(TAlertDescription::adProtocolVersion, TVyErrorCode::seNotAgreeOnProtocol);
  if (Version != GetVersion())
    SetProtocolLayer(CreateProtocolLayer(Version, this, FProtocolLayer.get()));
}

void THandshakeLayer::SetProtocolLayer(std::unique_ptr<TProtocolLayer> Layer) {
  FProtocolLayer = std::move(Layer);
  FSession->Version = FProtocolLayer->GetVersion();
}

String THandshakeLayer::GetServerName() const {
  if (FOptions->ClientHelloExtensions == nullptr) return String();
  const auto* names = FOptions->ClientHelloExtensions->Find<TServerNameExtension>();
  if (names == nullptr || names->ServerNames().empty()) return String();
  return names->ServerNames().back();
}

bool THandshakeLayer::PostHandshakeAuthOffered() const {
  return GetVersion() == TTLSVersion::tvTLS13 && FOptions->ClientHelloExtensions != nullptr &&
         FOptions->ClientHelloExtensions->Find<TPostHandshakeAuthExtension>() != nullptr;
}

bool THandshakeLayer::ServerOffersSessionTicket() const {
  return FOptions->ServerHelloExtensions != nullptr &&
         FOptions->ServerHelloExtensions->Find<TSessionTicketExtension>() != nullptr;
}

TBytes THandshakeLayer::GetUnixTimeBytes() const {
  const uint32_t t = static_cast<uint32_t>(GetUnixTime());
  return TBytes{static_cast<uint8_t>(t >> 24), static_cast<uint8_t>(t >> 16),
                static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t)};
}

} // namespace lorq
