#include "tls/ClientHandshakeLayer.h"

#include <algorithm>
#include <cstring>

#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "security/VyUtils.h"
#include "tls/HelloExtensionClasses.h"
#include "tls/RecordLayer.h"
#include "tls/TLS13ProtocolLayer.h"
#include "tls/TlsSecrets.h"
#include "tls/platform/Certificates.h"
#include "tls/platform/SecurityTexts.h"

namespace lorq {

namespace {

using Code = TVyErrorCode;
using AD = TAlertDescription;

// The suite's key exchange, as the registry records it.
TKeyExchange KeyExchangeOf(TCipherSuite Suite) {
  return TCipherSuites::Definition(Suite).KeyExchange;
}
bool IsAnonDH(TCipherSuite Suite) {
  return KeyExchangeOf(Suite) == TKeyExchange::kxDH_anon;
}
bool IsDHE(TCipherSuite Suite) {
  return KeyExchangeOf(Suite) == TKeyExchange::kxDHE_RSA;
}
bool IsECDHE(TCipherSuite Suite) {
  const TKeyExchange kx = KeyExchangeOf(Suite);
  return kx == TKeyExchange::kxECDHE_RSA || kx == TKeyExchange::kxECDHE_ECDSA;
}
bool IsTLS13Suite(TCipherSuite Suite) {
  return KeyExchangeOf(Suite) == TKeyExchange::kxTLS13;
}

// The largest Diffie-Hellman prime accepted: far beyond any real group, small enough that a
// hostile server cannot make the client spin on huge exponentiations.
constexpr int MaxDHPrimeBytes = 10000 / 8;
// Fresh private values tried before a DH exchange whose shared secret keeps coming out short
// is given up (a sound group needs one or two).
constexpr int MaxDHAttempts = 64;

EVyError Unsupported(const char* ClassName) {
  return EVyError(Format(SUnsupportedExtension, Utf8ToString(ClassName)),
                  Code::seUnsupportedExtension);
}

// A received extension of a type that no class knows.
void RefuseUnknown(const THelloExtension& Extension) {
  if (const auto* unknown = dynamic_cast<const TUnknownExtension*>(&Extension))
    throw EVyError(Format(SUnknownExtensionClass, static_cast<int>(unknown->ExtensionType())),
                   Code::seUnknownExtensionClass);
}

int PublicValueLength(TVyEllipticCurve Curve) {
  if (Curve == TVyEllipticCurve::cvCurve25519) return 32;
  if (Curve == TVyEllipticCurve::cvX448) return 56;
  return 1 + 2 * TCipherSuites::CurveInfo(Curve).Size;
}

} // namespace

TClientHandshakeLayer::~TClientHandshakeLayer() {
  TClientHandshakeLayer::ClearSessionData();
}

void TClientHandshakeLayer::ClearSessionData() {
  THandshakeLayer::ClearSessionData();
  FClientECKey.reset();
  FServerECPoint.reset();
  FServerDHParams = TDHParams();
}

// ---- ClientHello ------------------------------------------------------------------------------

void TClientHandshakeLayer::PrepareHelloExtensions() {
  THelloExtensions& list = *FOptions->ClientHelloExtensions;
  bool ecOrTLS13 = false;
  for (TCipherSuite s : FOptions->CipherSuites()) {
    const TCipherDefinition& d = TCipherSuites::Definition(s);
    if ((d.Versions.Bits() & FOptions->Versions.Bits()) == 0) continue;
    if (IsECDHE(s) || IsTLS13Suite(s)) ecOrTLS13 = true;
  }
  if (!ecOrTLS13) {
    list.Remove<TECPointFormatsExtension>();
    list.Remove<TSupportedGroupsExtension>();
    return;
  }
  list.FindOrAdd<TECPointFormatsExtension>()->Formats =
      TVyECPointFormats{TVyECPointFormat::pfUncompressed};
  auto* groups = list.FindOrAdd<TSupportedGroupsExtension>();
  groups->Grease = RandomGreaseIndex();
  list.FindOrAdd<TGreaseExtension>();
  if (groups->Count() != 0) return;
  for (int c : {0, 10, 8, 11, 24, 25, 22, 23, 20, 21, 9})
    groups->Add(static_cast<TVyEllipticCurve>(c));
  if (FOptions->Versions.Contains(TTLSVersion::tvTLS13)) {
    for (int g = 0; g < FFDHEGroupCount; ++g)
      groups->Add(static_cast<TFFDHEGroup>(g));
    auto* shares = list.FindOrAdd<TKeyShareExtension>();
    if (shares->Count() == 0) shares->Add(TVyEllipticCurve::cvCurve25519);
    shares->Grease = groups->Grease;
  }
}

void TClientHandshakeLayer::OfferPreSharedKey(const TTLSSessionTicket& Ticket) {
  THelloExtensions& list = *FOptions->ClientHelloExtensions;
  list.FindOrAdd<TPskKeyExchangeModesExtension>();
  auto* psk = list.FindOrAdd<TPreSharedKeyExtension>();
  psk->HashAlgorithm = TCipherSuites::Definition(FSession->CipherSuite).Hash;
  psk->Clear();
  psk->AddIdentity(Ticket);
}

void TClientHandshakeLayer::StartHandshake() {
  THelloExtensions* list = FOptions->ClientHelloExtensions;
  if (list == nullptr) throw EVyError(Code::seInvalidInputArgs);
  FinishedSent = false;
  FCertificateRequested = false;
  ExtendedMasterSecret = false;
  const TTLSVersions versions = FOptions->Versions;
  const bool tls13Enabled = versions.Contains(TTLSVersion::tvTLS13);

  if (!ParametersFixed) PrepareHelloExtensions();
  if (!ParametersFixed && FSession->Resumable) {
    // The resumed session's version is what the ClientHello must offer.
    SetProtocolVersion(FSession->Version);
    FProtocolLayer->SetMasterSecret(FSession->Secret());
    ParametersFixed = true;
    Abbreviated = true;
  } else {
    Abbreviated = false;
  }

  uint16_t versionWire;
  std::vector<uint16_t> suites;
  TBytes compression;
  if (!ParametersFixed) {
    TTLSVersion highest;
    if (!HighestVersion(versions, highest)) throw EVyError(Code::seInvalidCipherAlgorithm);
    versionWire = TLSVersionToWire(highest);
    for (TCipherSuite s : FOptions->CipherSuites())
      if ((TCipherSuites::Definition(s).Versions.Bits() & versions.Bits()) != 0)
        suites.push_back(TCipherSuites::WireId(s));
    if (suites.empty()) throw EVyError(Code::seInvalidCipherAlgorithm);
    compression = CompressionMethods(FOptions->CompressionMode);
    if (list->Find<TCookieExtension>() != nullptr)
      throw EVyError(Code::seCookiesInInitialClientHello);
  } else {
    versionWire = TLSVersionToWire(GetVersion());
    suites.push_back(TCipherSuites::WireId(FSession->CipherSuite));
    compression = CompressionMethods(FSession->Compression);
  }
  // TLS 1.3 is offered through supported_versions; the legacy field stays at TLS 1.2.
  versionWire = std::min<uint16_t>(versionWire, 0x0303);

  if (!ParametersFixed && tls13Enabled) {
    FSession->SessionID.assign(32, 0);
    FRandom->Random(FSession->SessionID.data(), 0, 32);
  }

  const bool fixed13 = ParametersFixed && GetVersion() == TTLSVersion::tvTLS13;
  if ((!ParametersFixed && tls13Enabled) || fixed13) {
    auto* sv = list->FindOrAdd<TSupportedVersionsExtension>();
    sv->Versions = TTLSVersions{TTLSVersion::tvTLS13};
    if (!ParametersFixed && versions.Contains(TTLSVersion::tvTLS12))
      sv->Versions.Include(TTLSVersion::tvTLS12);
  }

  const TTLSSessionTicket* ticket = nullptr;
  if (ParametersFixed && !FHelloRetryReceived && tls13Enabled && FSession->Tickets.Count() > 0 &&
      GetVersion() == TTLSVersion::tvTLS13) {
    const TTLSSessionTicket* first = FSession->Tickets.Items(0);
    const uint32_t age = static_cast<uint32_t>(static_cast<uint32_t>(GetUnixTime()) -
                                               static_cast<uint32_t>(first->IssueTime));
    if (age < first->Lifetime) {
      ticket = first;
      OfferPreSharedKey(*first);
    }
  }
  // A TLS 1.2 session resumed from a ticket sends the ticket back in session_ticket.
  if (ParametersFixed && GetVersion() != TTLSVersion::tvTLS13 && FSession->Tickets.Count() > 0)
    if (auto* st = list->Find<TSessionTicketExtension>())
      if (st->Ticket.empty()) st->Ticket = FSession->Tickets.Items(0)->Ticket;

  FMessage.Begin(THandshakeType::htClientHello);
  FMessage.WriteUInt16(versionWire);
  // The second ClientHello after a HelloRetryRequest repeats the first one's random.
  if (!FHelloRetryReceived) {
    const TBytes time = GetUnixTimeBytes();
    std::copy(time.begin(), time.end(), Randoms.begin());
    FRandom->Random(Randoms.data(), 4, 28);
  }
  FMessage.WriteBytes(Randoms.data(), 32);
  FMessage.WriteBytes8(FSession->SessionID);
  FMessage.WriteUInt16(static_cast<uint16_t>(suites.size() * 2));
  for (uint16_t id : suites)
    FMessage.WriteUInt16(id);
  FMessage.WriteBytes8(compression);
  list->WriteTo(FMessage, TConnectionSide::csClient, TTLSVersion::tvTLS12);
  FMessage.Complete();
  if (ticket != nullptr) {
    auto* layer = dynamic_cast<TTLS13ProtocolLayer*>(FProtocolLayer.get());
    LORQ_ASSERT(layer != nullptr);
    layer->ComputePskBinder(FMessage, FSession->Secret(), ticket->Nonce);
  }
  FProtocolLayer->AddToTranscript(FMessage);
  FRecordLayer->SendHandshakeMessage(FMessage);
  FState = THandshakeType::htClientHello;
}

void TClientHandshakeLayer::CheckRenegotiation() {
  if (FHandshaking) return;
  if (auto* info = FOptions->ClientHelloExtensions != nullptr
                       ? FOptions->ClientHelloExtensions->Find<TRenegotiationInfoExtension>()
                       : nullptr)
    info->StartRenegotiation();
  // Handshaking starts with the ServerHello: data the server sent before it saw our
  // ClientHello is still application data.
  StartHandshake();
}

// ---- ServerHello ------------------------------------------------------------------------------

void TClientHandshakeLayer::ProcessServerHello(THandshakeMessage& Message) {
  THelloExtensions* received = FOptions->ServerHelloExtensions;
  THelloExtensions* own = FOptions->ClientHelloExtensions;
  if (received == nullptr || own == nullptr) throw EVyError(Code::seInvalidInputArgs);
  KeyUpdatePending = false;
  SetHandshaking(true);

  const uint8_t major = Message.ReadUInt8();
  const uint8_t minor = Message.ReadUInt8();
  if (major <= 2) SendAlert(AD::adProtocolVersion, Code::seNotAgreeOnProtocol);
  TTLSVersion legacy;
  if (!TLSVersionFromWire(major, minor, legacy))
    SendAlert(AD::adProtocolVersion, Code::seNotAgreeOnProtocol);

  const TBytes random = Message.ReadBytes(32);
  std::copy(random.begin(), random.end(), Randoms.begin() + 32);
  const bool retry = std::equal(random.begin(), random.end(), HelloRetryRequestRandom.begin());
  if (retry) {
    if (FHelloRetryReceived) SendAlert(AD::adUnexpectedMessage, Code::seUnexpectedPacketType);
    FHelloRetryReceived = true;
  } else {
    FHelloRetryReceived = false;
  }

  const int idLength = Message.ReadUInt8();
  if (idLength > 32) throw EVyError(Code::seInvalidMessage);
  const TBytes echoedID = Message.ReadBytes(idLength);

  TCipherSuite suite;
  const uint16_t suiteWire = Message.ReadUInt16();
  const auto& offered = FOptions->CipherSuites();
  if (!TCipherSuites::FromWireId(suiteWire, suite) ||
      std::find(offered.begin(), offered.end(), suite) == offered.end() ||
      (TCipherSuites::Definition(suite).Versions.Bits() & FOptions->Versions.Bits()) == 0)
    SendAlert(AD::adIllegalParameter, Code::seVerifyEncAlgFailed);

  const TTLSCompressionMode compression = CompressionModeFromMethod(Message.ReadUInt8());
  if (FOptions->CompressionMode != TTLSCompressionMode::tcmAllowed &&
      compression != FOptions->CompressionMode)
    SendAlert(AD::adIllegalParameter, Code::seVerifyCompressAlgFailed);
  if (compression == tcmUnknown) SendAlert(AD::adIllegalParameter, Code::seVerifyCompressAlgFailed);

  if (!ParametersFixed) {
    FSession->CipherSuite = suite;
    FSession->Compression = compression;
    FSession->NoEmptyFragment = FOptions->NoEmptyFragment;
  } else {
    if (suite != FSession->CipherSuite)
      SendAlert(AD::adIllegalParameter, Code::seVerifyEncAlgFailed);
    if (compression != FSession->Compression)
      SendAlert(AD::adIllegalParameter, Code::seVerifyCompressAlgFailed);
  }

  auto* ownInfo = own->Find<TRenegotiationInfoExtension>();
  received->Clear();
  if (Message.Remaining() > 0) {
    try {
      received->ReadFrom(Message, TConnectionSide::csClient);
    } catch (const ETLSAlert&) {
      throw;
    } catch (const EVyError& e) {
      if (e.ErrorCode() == Code::seInvalidMessage)
        SendAlert(AD::adDecodeError, Code::seInvalidMessage);
      SendAlert(AD::adIllegalParameter, e.ErrorCode());
    } catch (const std::exception&) {
      SendAlert(AD::adDecodeError, Code::seInvalidMessage);
    }
  }

  TTLSVersion negotiated = legacy;
  CheckServerHelloExtensions(negotiated, legacy);
  const bool infoReceived = received->Find<TRenegotiationInfoExtension>() != nullptr;

  SetProtocolVersion(negotiated);

  if (negotiated == TTLSVersion::tvTLS13) {
    if (infoReceived) throw EVyError(Code::seRenegotiationDenied);
    if (echoedID != FSession->SessionID)
      SendAlert(AD::adIllegalParameter, Code::seIllegalSessionIDParameter);
    Abbreviated = received->Find<TPreSharedKeyExtension>() != nullptr;
    if (FSession->Resumable && !Abbreviated) ParametersFixed = false;
  } else {
    // The server resumes exactly when it echoes the session ID we sent: a renegotiation
    // offers the current session, and the server may take it up.
    if (!FSession->SessionID.empty() && FSession->Resumable) {
      Abbreviated = echoedID == FSession->SessionID;
      if (Abbreviated) FProtocolLayer->SetMasterSecret(FSession->Secret());
    }
    FSession->SessionID = echoedID;
    FHelloRetryReceived = false;
    if (ParametersFixed && FSession->ExtendedMasterSecret != ExtendedMasterSecret)
      throw Unsupported(TExtendedMasterSecretExtension::kClassName);
    FSession->ExtendedMasterSecret = ExtendedMasterSecret;
    if (ownInfo != nullptr && ownInfo->SecureRenegotiation() && !infoReceived)
      throw EVyError(Code::seRenegotiationDenied);
  }

  if (!ParametersFixed)
    FSession->Version = negotiated;
  else if (negotiated != FSession->Version)
    SendAlert(AD::adIllegalParameter, Code::seNotAgreeOnProtocol);

  if (!retry) {
    const uint8_t* tail = Randoms.data() + 64 - 8;
    const bool is12 =
        std::equal(DowngradeSentinelTLS12.begin(), DowngradeSentinelTLS12.end(), tail);
    const bool is11 =
        std::equal(DowngradeSentinelTLS11.begin(), DowngradeSentinelTLS11.end(), tail);
    if (FOptions->Versions.Contains(TTLSVersion::tvTLS13) && negotiated != TTLSVersion::tvTLS13) {
      if (is12 || is11) SendAlert(AD::adIllegalParameter, Code::seIllegalRandomParameter);
    } else if (FOptions->Versions.Contains(TTLSVersion::tvTLS12) &&
               static_cast<int>(negotiated) < static_cast<int>(TTLSVersion::tvTLS12)) {
      if (is11) SendAlert(AD::adIllegalParameter, Code::seIllegalRandomParameter);
    }
  }

  if (!TCipherSuites::Definition(suite).Versions.Contains(negotiated))
    throw EVyError(Code::seInvalidCipherAlgorithm);

  if (negotiated == TTLSVersion::tvTLS13 && !ParametersFixed) {
    FProtocolLayer->SaveTranscriptHash();
    FProtocolLayer->DeriveEarlySecret(TBytes{});
    if (retry) FProtocolLayer->InsertMessageHash();
  }
  ParametersFixed = true;
}

void TClientHandshakeLayer::ApplyFragmentExtension(const THelloExtension& Received,
                                                   bool& SeenMaxFragment, bool& SeenRecordLimit) {
  if (const auto* mfl = dynamic_cast<const TMaxFragmentLengthExtension*>(&Received)) {
    const auto* mine = FOptions->ClientHelloExtensions->Find<TMaxFragmentLengthExtension>();
    if (SeenRecordLimit || mine == nullptr || mine->MaxFragmentLength != mfl->MaxFragmentLength)
      SendAlert(AD::adIllegalParameter, Code::seWrongExtensionData);
    SeenMaxFragment = true;
    FRecordLayer->SetMaxFragmentLength(mfl->MaxFragmentSize());
  } else if (const auto* rsl = dynamic_cast<const TRecordSizeLimitExtension*>(&Received)) {
    if (SeenMaxFragment) SendAlert(AD::adIllegalParameter, Code::seWrongExtensionData);
    SeenRecordLimit = true;
    // In TLS 1.3 the limit counts the content-type byte; and a limit above what the protocol
    // allows never raises records past 2^14 bytes (RFC 8449 section 4).
    int limit = rsl->RecordSizeLimit();
    if (GetVersion() == TTLSVersion::tvTLS13) --limit;
    FRecordLayer->SetMaxFragmentLength(std::min(limit, 16384));
  }
}

void TClientHandshakeLayer::CheckServerHelloExtensions(TTLSVersion& Negotiated,
                                                       TTLSVersion Legacy) {
  THelloExtensions& received = *FOptions->ServerHelloExtensions;
  THelloExtensions& own = *FOptions->ClientHelloExtensions;
  bool seenMaxFragment = false, seenRecordLimit = false;
  for (int i = 0; i < received.Count(); ++i) {
    THelloExtension* e = received.Items(i);
    RefuseUnknown(*e);
    if (dynamic_cast<TSignatureAlgorithmsExtension*>(e) != nullptr ||
        dynamic_cast<TPostHandshakeAuthExtension*>(e) != nullptr)
      throw Unsupported(e->ClassName());
    if (auto* cookie = dynamic_cast<TCookieExtension*>(e)) {
      if (!FHelloRetryReceived) throw Unsupported(e->ClassName());
      if (own.Find<TCookieExtension>() != nullptr)
        throw EVyError(Code::seCookiesInInitialClientHello);
      auto copy = std::make_unique<TCookieExtension>();
      copy->Assign(*cookie);
      own.Add(std::move(copy));
      continue;
    }
    if (own.Find(e->ClassType()) == nullptr) throw Unsupported(e->ClassName());
    if (auto* sv = dynamic_cast<TSupportedVersionsExtension*>(e)) {
      if (Legacy != TTLSVersion::tvTLS12 && Legacy != TTLSVersion::tvTLS13)
        throw EVyError(Format(SUnsupportedExtension, Format(u"%d", 43)),
                       Code::seUnsupportedExtension);
      if (sv->SelectedVersion != TTLSVersion::tvTLS13) throw EVyError(Code::seWrongExtensionData);
      Negotiated = TTLSVersion::tvTLS13;
    } else if (dynamic_cast<TExtendedMasterSecretExtension*>(e) != nullptr) {
      ExtendedMasterSecret = true;
    } else if (dynamic_cast<TMaxFragmentLengthExtension*>(e) != nullptr ||
               dynamic_cast<TRecordSizeLimitExtension*>(e) != nullptr) {
      ApplyFragmentExtension(*e, seenMaxFragment, seenRecordLimit);
    } else if (auto* info = dynamic_cast<TRenegotiationInfoExtension*>(e)) {
      own.Find<TRenegotiationInfoExtension>()->Check(*info);
    }
  }
}

// ---- Dispatch ---------------------------------------------------------------------------------

bool TClientHandshakeLayer::MessageAllowed(THandshakeType Type) const {
  using H = THandshakeType;
  const H s = FState;
  if (GetVersion() == TTLSVersion::tvTLS13) {
    switch (Type) {
    case H::htServerHello:
      return s == H::htClientHello;
    case H::htNewSessionTicket:
      return s == H::htFinished || s == H::htNewSessionTicket || (FinishedSent && !FHandshaking);
    case H::htEncryptedExtensions:
      return s == H::htServerHello;
    case H::htCertificate:
      return s == H::htEncryptedExtensions || s == H::htCertificateRequest;
    case H::htCertificateRequest:
      if (!FinishedSent) return s == H::htEncryptedExtensions;
      return PostHandshakeAuthOffered();
    case H::htCertificateVerify:
      return s == H::htCertificate;
    case H::htFinished:
      return Abbreviated ? s == H::htEncryptedExtensions : s == H::htCertificateVerify;
    case H::htKeyUpdate:
      return FinishedSent;
    default:
      return false;
    }
  }
  switch (Type) {
  case H::htHelloRequest:
    return s == H::htFinished;
  case H::htServerHello:
    return s == H::htClientHello;
  case H::htNewSessionTicket:
    return Abbreviated ? s == H::htServerHello : s == H::htServerHelloDone;
  case H::htCertificate:
    return s == H::htServerHello;
  case H::htServerKeyExchange:
    return IsAnonDH(FSession->CipherSuite) ? s == H::htServerHello : s == H::htCertificate;
  case H::htCertificateRequest:
    return s == H::htCertificate || s == H::htServerKeyExchange;
  case H::htServerHelloDone:
    return s == H::htCertificate || s == H::htServerKeyExchange || s == H::htCertificateRequest;
  case H::htFinished:
    return s == hsChangeCipherSpecReceived;
  default:
    return false;
  }
}

void TClientHandshakeLayer::ProcessHandshakeMessage(THandshakeMessage& Message) {
  using H = THandshakeType;
  const H type = Message.MessageType();
  if (!MessageAllowed(type)) SendAlert(AD::adUnexpectedMessage, Code::seUnexpectedPacketType);
  switch (type) {
  case H::htHelloRequest:
    ProcessHelloRequest(Message);
    break;
  case H::htServerHello:
    ProcessServerHello(Message);
    break;
  case H::htNewSessionTicket:
    ProcessNewSessionTicket(Message);
    break;
  case H::htEncryptedExtensions:
    ProcessEncryptedExtensions(Message);
    break;
  case H::htCertificate:
    ProcessCertificate(Message);
    break;
  case H::htServerKeyExchange:
    ProcessServerKeyExchange(Message);
    break;
  case H::htCertificateRequest:
    ProcessCertificateRequest(Message);
    break;
  case H::htServerHelloDone:
    ProcessServerHelloDone(Message);
    break;
  case H::htCertificateVerify:
    ProcessCertificateVerify(Message);
    break;
  case H::htFinished:
    ProcessFinished(Message);
    break;
  case H::htKeyUpdate:
    ProcessKeyUpdate(Message);
    break;
  default:
    SendAlert(AD::adUnexpectedMessage, Code::seUnexpectedPacketType);
  }
}

void TClientHandshakeLayer::AfterHandshakeMessage(THandshakeType MessageType) {
  using H = THandshakeType;
  switch (MessageType) {
  case H::htHelloRequest:
    CheckRenegotiation();
    break;
  case H::htServerHello:
    if (GetVersion() != TTLSVersion::tvTLS13) break;
    SendChangeCipherSpec();
    if (FHelloRetryReceived) {
      ProcessHelloRetryRequest();
      StartHandshake();
    } else {
      ProcessKeyShare();
    }
    break;
  case H::htCertificateRequest:
    if (FinishedSent) AnswerPostHandshakeCertificateRequest();
    break;
  case H::htServerHelloDone:
    SendClientFlight();
    break;
  case H::htFinished:
    AfterServerFinished();
    break;
  case H::htKeyUpdate:
    if (ReceivedKeyUpdateRequest == TKeyUpdateRequest::kuUpdateRequested)
      SendKeyUpdate(TKeyUpdateRequest::kuUpdateNotRequested);
    break;
  default:
    break;
  }
}

// ---- Server flights of TLS 1.2 and older ------------------------------------------------------

void TClientHandshakeLayer::ProcessCertificateRequest(THandshakeMessage& Message) {
  std::unique_ptr<TVyDistinguishedNameList> authorities =
      FProtocolLayer->ReadCertificateRequest(Message);
  OwnCertificates.Clear();
  if (authorities && FOptions->OnGetCertificate)
    FOptions->OnGetCertificate(this, *authorities, OwnCertificates);
  // A post-handshake request is answered even on a resumed session.
  FCertificateRequested = !Abbreviated || FinishedSent;
}

void TClientHandshakeLayer::ProcessServerKeyExchange(THandshakeMessage& Message) {
  const TCipherSuite suite = FSession->CipherSuite;
  const bool anon = IsAnonDH(suite);
  if (!anon) {
    if (!IsDHE(suite) && !IsECDHE(suite))
      throw EVyError(Code::seErrorServerKeyExchangeNonExportable);
    if (!ServerCertificate) throw EVyError(Code::seServerCertificateNotReceived);
  }
  if (anon || IsDHE(suite)) {
    FServerDHParams = TDHParams();
    const int minimum = FOptions->MinDHKeyLength / 8;
    auto readValue = [&](bool checkLength) {
      const int length = Message.ReadUInt16();
      if (checkLength && length < minimum) throw EVyError(Code::seErrorDiffieHelmanKeyLength);
      if (length > MaxDHPrimeBytes) throw EVyError(Code::seErrorDiffieHelmanKeyLength);
      return TBigInteger(Message.ReadBytes(length));
    };
    FServerDHParams.P = readValue(true);
    FServerDHParams.G = readValue(false);
    FServerDHParams.Ys = readValue(true);
    FServerDHParams.Present = true;
  } else {
    if (Message.ReadUInt8() != 3) throw EVyError(Code::seECurveDomainTypeNotSupported);
    const uint16_t groupWire = Message.ReadUInt16();
    TVyEllipticCurve curve;
    const auto* groups = FOptions->ClientHelloExtensions->Find<TSupportedGroupsExtension>();
    bool offered = false;
    if (TCipherSuites::CurveFromWire(groupWire, curve) && groups != nullptr)
      for (int i = 0; i < groups->Count(); ++i)
        offered = offered || groups->Items(i) == NamedGroupOf(curve);
    if (!offered) SendAlert(AD::adIllegalParameter, Code::seVerifyKeyExAlgFailed);
    const int expected = PublicValueLength(curve);
    if (Message.Remaining() < 1 || Message.ReadUInt8() != expected ||
        Message.Remaining() < expected)
      throw EVyError(Code::seInvalidMessage);
    const TBytes point = Message.ReadBytes(expected);
    FClientECKey = std::make_unique<TVyECKey>(curve);
    try {
      FServerECPoint = TVyECKey::DecodePoint(curve, point);
    } catch (const EVyError&) {
      SendAlert(AD::adIllegalParameter, Code::seIllegalKeyShareParameters);
    }
  }
  if (!anon) FProtocolLayer->VerifyServerKeyExchange(Message, ServerCertificate.get());
  if (FServerDHParams.Present) {
    // 1 < Ys < p - 1: the other values give a shared secret an attacker knows.
    try {
      if (FServerDHParams.P.BitCount() < 3 || FServerDHParams.G.BitCount() < 2)
        throw EVyError(Code::seWrongExtensionData);
      TVyDHKey::CheckPublicValue(FServerDHParams.Ys, FServerDHParams.P);
    } catch (const EVyError&) {
      SendAlert(AD::adIllegalParameter, Code::seIllegalKeyShareParameters);
    }
  }
}

void TClientHandshakeLayer::ProcessServerHelloDone(THandshakeMessage& Message) {
  if (Message.Remaining() != 0) throw EVyError(Code::seInvalidMessage);
  Abbreviated = false;
  const TCipherSuite suite = FSession->CipherSuite;
  // Ephemeral suites cannot make a pre-master secret without the server's parameters.
  if (((IsAnonDH(suite) || IsDHE(suite)) && !FServerDHParams.Present) ||
      (IsECDHE(suite) && (!FClientECKey || !FServerECPoint)))
    SendAlert(AD::adUnexpectedMessage, Code::seUnexpectedPacketType);
}

void TClientHandshakeLayer::SendClientFlight() {
  if (FCertificateRequested) SendCertificate(&OwnCertificates);
  SendClientKeyExchange();
  if (FCertificateRequested && !OwnCertificates.Empty())
    SendCertificateVerify(OwnCertificates.First());
  SendChangeCipherSpec();
  SendFinished();
  const TSymmetricAlgorithm* cipher = FRecordLayer->WriteCipher();
  if (cipher != nullptr && cipher->Mode() == TCipherMode::cmCBC && !FOptions->NoEmptyFragment)
    FRecordLayer->SendRecord(nullptr, 0, TRecordContentType::ctApplicationData);
}

void TClientHandshakeLayer::SendClientKeyExchange() {
  const TCipherSuite suite = FSession->CipherSuite;
  FMessage.Begin(THandshakeType::htClientKeyExchange);
  TSecretBytes preMaster;
  if (IsAnonDH(suite) || IsDHE(suite)) {
    const TBigInteger& p = FServerDHParams.P;
    const int length = (p.BitCount() + 7) / 8;
    const int privateLength = p.BitCount() < 2048 ? 64 : 128;
    TSecretBytes x(TBytes(static_cast<size_t>(privateLength)));
    TBytes yc;
    for (int attempt = 0;; ++attempt) {
      if (attempt == MaxDHAttempts)
        SendAlert(AD::adIllegalParameter, Code::seIllegalKeyShareParameters);
      FRandom->Random(x->data(), 0, x->size());
      if ((*x)[0] & 0x80) (*x)[0] = static_cast<uint8_t>((*x)[0] >> 1);
      if ((*x)[0] == 0) (*x)[0] = 1;
      const TBigInteger X(*x);
      TSecretBytes z(FServerDHParams.Ys.ModPow(X, p).GetBytes());
      if (static_cast<int>(z->size()) != length) continue;
      yc = FServerDHParams.G.ModPow(X, p).GetBytes(length);
      *preMaster = *z;
      break;
    }
    FMessage.WriteBytes16(yc);
  } else if (IsECDHE(suite)) {
    FMessage.WriteBytes8(FClientECKey->EncodePublicPoint());
    try {
      *preMaster = FClientECKey->SharedSecret(*FServerECPoint);
    } catch (const EVyError&) {
      // X25519 with a low-order point gives the all-zero secret.
      throw EVyError(Code::seIllegalKeyShareParameters);
    }
  } else {
    if (!ServerCertificate) throw EVyError(Code::seServerCertificateNotReceived);
    preMaster->resize(48);
    FRandom->Random(preMaster->data(), 0, 48);
    TTLSVersion highest = TTLSVersion::tvTLS12;
    HighestVersion(FOptions->Versions, highest);
    // The highest version a TLS 1.3 client can name here is TLS 1.2.
    const uint16_t wire = std::min<uint16_t>(TLSVersionToWire(highest), 0x0303);
    (*preMaster)[0] = static_cast<uint8_t>(wire >> 8);
    (*preMaster)[1] = static_cast<uint8_t>(wire);
    const TBytes encrypted =
        ServerCertificate->Key().Encrypt(*preMaster, TVyPaddingMode::pmPKCS1Encryption);
    if (GetVersion() == TTLSVersion::tvSSL3)
      FMessage.WriteBytes(encrypted);
    else
      FMessage.WriteBytes16(encrypted);
  }
  SendMessage(true);
  FProtocolLayer->ComputeMasterSecret(*preMaster);
}

void TClientHandshakeLayer::ProcessFinished(THandshakeMessage& Message) {
  const int start = Message.Position(), count = Message.Remaining();
  if (auto* info = FOptions->ClientHelloExtensions != nullptr
                       ? FOptions->ClientHelloExtensions->Find<TRenegotiationInfoExtension>()
                       : nullptr)
    info->SetServerVerifyData(Message.Data(), start, count);
  FProtocolLayer->VerifyFinished(Message.Data().data(), start, count);
}

void TClientHandshakeLayer::ProcessHelloRequest(THandshakeMessage& Message) {
  if (Message.Remaining() != 0) throw EVyError(Code::seInvalidMessage);
  if (!FHandshaking) {
    const auto* info = FOptions->ClientHelloExtensions != nullptr
                           ? FOptions->ClientHelloExtensions->Find<TRenegotiationInfoExtension>()
                           : nullptr;
    if (info == nullptr || !info->SecureRenegotiation())
      throw EVyError(Code::seRenegotiationDenied);
  }
}

void TClientHandshakeLayer::ProcessNewSessionTicket(THandshakeMessage& Message) {
  if (GetVersion() != TTLSVersion::tvTLS13 && !ServerOffersSessionTicket())
    throw EVyError(Code::seSessionTicketDenied);
  FProtocolLayer->ReadNewSessionTicket(Message, *FSession);
  if (GetVersion() == TTLSVersion::tvTLS13) FSession->Resumable = true;
}

void TClientHandshakeLayer::AfterServerFinished() {
  if (GetVersion() == TTLSVersion::tvTLS13) {
    FProtocolLayer->DeriveApplicationSecrets();
    if (!FinishedSent) SendFinalFlight(true);
    InstallKeys(TKeyMaterialKind::kmBoth);
  } else {
    if (!FinishedSent) {
      SendChangeCipherSpec();
      SendFinished();
    }
    SetHandshaking(false);
    // A session that the server named or sealed into a ticket can be resumed.
    if (!FSession->SessionID.empty() || FSession->Tickets.Count() > 0) FSession->Resumable = true;
  }
  ClearSessionData();
  // While the server may still ask for a certificate, every request is answered over the
  // handshake's messages, so they are kept (even when one was asked for during the handshake).
  if (!PostHandshakeAuthOffered())
    ClearTranscript();
  else
    FHandshakeTranscriptLength = FProtocolLayer->TranscriptLength();
}

// ---- TLS 1.3 ----------------------------------------------------------------------------------

void TClientHandshakeLayer::ProcessHelloRetryRequest() {
  auto refuse = [this]() { SendAlert(AD::adIllegalParameter, Code::seVerifyKeyExAlgFailed); };
  THelloExtensions& own = *FOptions->ClientHelloExtensions;
  auto* mine = own.Find<TKeyShareExtension>();
  const auto* theirs = FOptions->ServerHelloExtensions->Find<TKeyShareExtension>();
  // A server that only wants its cookie back names no group: the shares stay as they are.
  if (theirs == nullptr && mine != nullptr &&
      FOptions->ServerHelloExtensions->Find<TCookieExtension>() != nullptr)
    return;
  if (mine == nullptr || theirs == nullptr || theirs->Count() != 1) refuse();
  const TNamedGroup selected = theirs->Groups(0);
  auto* groups = own.Find<TSupportedGroupsExtension>();
  if (groups == nullptr) refuse();
  bool listed = false;
  for (int i = 0; i < groups->Count(); ++i)
    listed = listed || groups->Items(i) == selected;
  if (!listed) refuse();
  for (int i = 0; i < mine->Count(); ++i)
    if (mine->Groups(i) == selected) refuse();
  groups->Clear();
  groups->Add(selected);
  mine->Clear();
  mine->Add(selected);
}

void TClientHandshakeLayer::ProcessKeyShare() {
  auto refuse = [this](Code c = Code::seIllegalKeyShareParameters) {
    SendAlert(AD::adIllegalParameter, c);
  };
  const auto* mine = FOptions->ClientHelloExtensions->Find<TKeyShareExtension>();
  const auto* theirs = FOptions->ServerHelloExtensions->Find<TKeyShareExtension>();
  if (mine == nullptr || theirs == nullptr || theirs->Count() != 1) refuse();
  const TNamedGroup group = theirs->Groups(0);
  int index = -1;
  for (int i = 0; i < mine->Count() && index < 0; ++i)
    if (mine->Groups(i) == group) index = i;
  if (index < 0) refuse();
  TSecretBytes shared;
  if (IsEllipticCurveGroup(group)) {
    const TVyECKey* key = mine->Keys(index);
    const TVyECPoint* point = theirs->PeerKeys(0);
    if (key == nullptr || point == nullptr) refuse();
    try {
      *shared = key->SharedSecret(*point);
    } catch (const EVyError&) {
      refuse();
    }
  } else {
    const TBigInteger& x = mine->DHPrivateKeys(index);
    const TBigInteger& y = theirs->DHPublicKeys(0);
    const TBigInteger& p = FFDHEPrime(FFDHEGroupOf(group));
    if (x.IsZero() || y.IsZero()) refuse();
    // Not p - 1 either: it has order 2 and gives a secret anyone can guess.
    try {
      TVyDHKey::CheckPublicValue(y, p);
    } catch (const EVyError&) {
      refuse(Code::seWrongExtensionData);
    }
    *shared = y.ModPow(x, p).GetBytes(p.BitCount() / 8);
  }
  FProtocolLayer->DeriveHandshakeSecret(*shared);
  InstallKeys(TKeyMaterialKind::kmBoth);
}

void TClientHandshakeLayer::ProcessEncryptedExtensions(THandshakeMessage& Message) {
  THelloExtensions& received = *FOptions->ServerHelloExtensions;
  THelloExtensions& own = *FOptions->ClientHelloExtensions;
  try {
    received.ReadFrom(Message, TConnectionSide::csClient);
  } catch (const ETLSAlert&) {
    throw;
  } catch (const std::exception&) {
    SendAlert(AD::adIllegalParameter, Code::seWrongExtensionData);
  }
  bool seenMaxFragment = false, seenRecordLimit = false;
  for (int i = 0; i < received.Count(); ++i) {
    THelloExtension* e = received.Items(i);
    RefuseUnknown(*e);
    if (own.Find(e->ClassType()) == nullptr) throw Unsupported(e->ClassName());
    ApplyFragmentExtension(*e, seenMaxFragment, seenRecordLimit);
  }
}

void TClientHandshakeLayer::SendFinalFlight(bool EndsHandshake) {
  if (FCertificateRequested) {
    SendCertificate(&OwnCertificates);
    if (!OwnCertificates.Empty()) SendCertificateVerify(OwnCertificates.First());
  }
  SendFinished();
  SetHandshaking(false);
  if (EndsHandshake) FProtocolLayer->DeriveResumptionSecret();
}

void TClientHandshakeLayer::AnswerPostHandshakeCertificateRequest() {
  SendFinalFlight(false);
  // Back to the handshake's messages for the next request.
  FProtocolLayer->TruncateTranscript(FHandshakeTranscriptLength);
}

} // namespace lorq
