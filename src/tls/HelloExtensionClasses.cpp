/*
 * Encodes and decodes the bodies of TLS hello extensions. For each kind, WriteData appends the
 * body to a THandshakeMessage, ReadData parses a received body into fields, and AssignTo copies
 * the state to another object of the same class. The type code and the outer body length are not
 * written here, and some readers leave surplus bytes for their caller to notice. Where client and
 * server bodies differ, FSide picks the form, so it must be right before either call. Key shares,
 * pre-shared keys and renegotiation data hold state that other handshake steps use, so the order
 * of calls matters there.
 */
#include "tls/HelloExtensionClasses.h"

#include <algorithm>

#include "rtl/Exception.h"
#include "rtl/Strings.h"
#include "security/VyCryptoFactory.h"
#include "security/VyError.h"
#include "security/VyUtils.h"
#include "tls/platform/TdsCipherSuites.h"
#include "tls/platform/SecurityTexts.h"

namespace lorq {

namespace {

using Code = TVyErrorCode;

[[noreturn]] void WrongData() {
  throw EVyError(Code::seWrongExtensionData);
}

[[noreturn]] void Fail(Code C) {
  throw EVyError(C);
}

[[noreturn]] void IndexError(int Index) {
  throw EListError(Format(SListIndexError, Index));
}

// True for a dotted IPv4 address or anything that can only be an IPv6 literal; SNI names DNS
// hosts only (RFC 6066 section 3).
bool IsIPLiteral(StringView Name) {
  // A colon cannot occur in a DNS host name, so one is enough to call the name IPv6. A leading
  // bracket covers the form used in URLs.
  if (Name.find(u':') != StringView::npos || (!Name.empty() && Name.front() == u'[')) return true;
  // parts counts the dots seen, while digits and value describe the current octet and restart at
  // each dot.
  int parts = 0, digits = 0, value = 0;
  for (Char c : Name) {
    if (c == u'.') {
      if (digits == 0) return false;
      ++parts;
      digits = value = 0;
    } else if (c >= u'0' && c <= u'9') {
      value = value * 10 + (c - u'0');
      if (++digits > 3 || value > 255) return false;
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0;
}

// Reads a u16-length list of u16 codes, as signature_algorithms and supported_groups carry them.
template <class F> void ReadCodeList(THandshakeMessage& Message, F&& Take) {
  // An empty body is taken as an empty list, without trying to read a length.
  if (Message.Remaining() == 0) return;
  // Clearing the low bit rounds an odd length down. A length of 5 gives two codes and leaves the
  // fifth byte unread in the message.
  int length = Message.ReadUInt16() & ~1;
  for (int i = 0; i < length / 2; ++i)
    Take(Message.ReadUInt16());
}

// Opens an AssignTo body. It declares d as the destination cast to Cls, hands a destination of
// another class to the base version, and returns on self-assignment, so the lines after it can
// copy fields through d without further checks. It relies on the parameter being named Dest, and
// its last statement takes the semicolon from the place of use.
#define LORQ_ASSIGN_FROM(Cls)                                                                      \
  auto* d = dynamic_cast<Cls*>(&Dest);                                                             \
  if (!d) {                                                                                        \
    THelloExtension::AssignTo(Dest);                                                               \
    return;                                                                                        \
  }                                                                                                \
  if (d == this) return

} // namespace

// ---- Unknown ----

void TUnknownExtension::WriteData(THandshakeMessage& Message) {
  Message.WriteBytes(FData);
}

// The body is kept as raw bytes, so WriteData can send it back unchanged.
void TUnknownExtension::ReadData(THandshakeMessage& Message) {
  FData = Message.ReadBytes(Message.Remaining());
}

void TUnknownExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TUnknownExtension);
  // One class stands for many extension types here, so the type code has to travel with the data.
  d->FExtensionType = FExtensionType;
  d->FData = FData;
}

// ---- server_name ----

bool TServerNameExtension::ShouldWrite() const {
  // The server's body is empty, so it needs no names to be worth writing. A client needs at least
  // one name that WriteData will not skip, otherwise it would send an empty list. Keep this filter
  // the same as the one in WriteData.
  if (FSide == TConnectionSide::csServer) return true;
  return std::any_of(FServerNames.begin(), FServerNames.end(),
                     [](const String& n) { return !n.empty() && !IsIPLiteral(n); });
}

void TServerNameExtension::WriteData(THandshakeMessage& Message) {
  if (FSide == TConnectionSide::csServer) return;
  // The list length is known only once the names are encoded, so two bytes are held back and
  // patched at the end. The patched value leaves out those two bytes.
  int at = Message.Reserve(2);
  for (const String& name : FServerNames) {
    if (name.empty() || IsIPLiteral(name)) continue;
    Message.WriteUInt8(0); // host_name
    Message.WriteBytes16(StringToUtf8Bytes(name));
  }
  Message.PatchUInt16(at, static_cast<uint16_t>(Message.WritePosition() - at - 2));
}

void TServerNameExtension::ReadData(THandshakeMessage& Message) {
  FServerNames.clear();
  // An empty body is a valid acknowledgement and leaves the name list empty.
  if (Message.Remaining() == 0) return;
  int total = Message.ReadUInt16();
  while (total > 0) {
    if (Message.ReadUInt8() != 0) WrongData();
    TBytes name = Message.ReadBytes16();
    FServerNames.push_back(Utf8ToString(name.data(), name.size()));
    // Each entry costs one type byte, two length bytes and the name: "a.com" takes 8. A name that
    // runs past the stated list length drives total below zero, which is refused after the loop.
    total -= static_cast<int>(name.size()) + 3;
  }
  if (total < 0) WrongData();
}

void TServerNameExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TServerNameExtension);
  d->FServerNames = FServerNames;
}

// ---- max_fragment_length ----

void TMaxFragmentLengthExtension::WriteData(THandshakeMessage& Message) {
  auto v = static_cast<int>(MaxFragmentLength);
  // The enum values 0 to 3 map to the wire codes 1 to 4. Any higher value means no limit was
  // chosen and has no code to send.
  if (v > 3) Fail(Code::seInvalidInputArgs);
  Message.WriteUInt8(static_cast<uint8_t>(v + 1));
}

void TMaxFragmentLengthExtension::ReadData(THandshakeMessage& Message) {
  uint8_t v = Message.ReadUInt8();
  if (v < 1 || v > 4) WrongData();
  MaxFragmentLength = static_cast<TMaxFragmentLength>(v - 1);
}

int TMaxFragmentLengthExtension::MaxFragmentSize() const {
  auto v = static_cast<int>(MaxFragmentLength);
  // Values 0 to 3 give 512, 1024, 2048 and 4096 bytes. Anything else gives 16384, the normal TLS
  // plaintext limit.
  return v <= 3 ? 512 << v : 16384;
}

void TMaxFragmentLengthExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TMaxFragmentLengthExtension);
  d->MaxFragmentLength = MaxFragmentLength;
}

// ---- record_size_limit ----

void TRecordSizeLimitExtension::SetRecordSizeLimit(uint16_t Value) {
  // The upper bound is 16384 bytes of plaintext plus one, as TLS 1.3 counts the content type byte
  // in the limit.
  if (Value < 64 || Value > 16385) WrongData();
  FRecordSizeLimit = Value;
}

void TRecordSizeLimitExtension::WriteData(THandshakeMessage& Message) {
  Message.WriteUInt16(FRecordSizeLimit);
}

void TRecordSizeLimitExtension::ReadData(THandshakeMessage& Message) {
  // The old limit is dropped first, so a refused value leaves 0 and not the limit of an earlier
  // message.
  FRecordSizeLimit = 0;
  SetRecordSizeLimit(Message.ReadUInt16());
}

void TRecordSizeLimitExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TRecordSizeLimitExtension);
  d->FRecordSizeLimit = FRecordSizeLimit;
}

// ---- empty and skipped bodies ----

template <TExtensionKind Kind> void TEmptyExtension<Kind>::ReadData(THandshakeMessage& Message) {
  if (Message.Remaining() != 0) WrongData();
}

template <TExtensionKind Kind> void TEmptyExtension<Kind>::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TEmptyExtension<Kind>);
}

template <TExtensionKind Kind> void TSkippedExtension<Kind>::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TSkippedExtension<Kind>);
}

// The template bodies live in this source file, so other units can link only against the kinds
// instantiated here. A new kind that uses these bodies needs its own line.
template class TEmptyExtension<TExtensionKind::ekExtendedMasterSecret>;
template class TEmptyExtension<TExtensionKind::ekPostHandshakeAuth>;
template class TSkippedExtension<TExtensionKind::ekSignedCertificateTimestamp>;
template class TSkippedExtension<TExtensionKind::ekChannelID>;

// ---- session_ticket ----

void TSessionTicketExtension::WriteData(THandshakeMessage& Message) {
  // The ticket fills the whole body with no length prefix of its own. An empty ticket therefore
  // gives an empty body, which is how a client asks for a new one.
  Message.WriteBytes(Ticket);
}

void TSessionTicketExtension::ReadData(THandshakeMessage& Message) {
  Ticket = Message.ReadBytes(Message.Remaining());
}

void TSessionTicketExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TSessionTicketExtension);
  d->Ticket = Ticket;
}

// ---- signature_algorithms ----

namespace {
using H = TVyHashAlgorithm;
using A = TVyAsymmetricAlgorithm;
using P = TVyPaddingMode;
} // namespace

// Indexed by the numeric value of TSignatureScheme, as is SignatureSchemeWire in WriteData. The
// rows must stay in enum order, and Add depends on that order too when several rows share a hash
// and a key type.
const std::array<TTLSSignatureAndHashAlgorithm, SignatureSchemeCount> SignatureSchemeParts = {{
    {H::haSHA256, A::aaRSA, P::pmPKCS1Signature, P::pmNone},
    {H::haSHA384, A::aaRSA, P::pmPKCS1Signature, P::pmNone},
    {H::haSHA512, A::aaRSA, P::pmPKCS1Signature, P::pmNone},
    {H::haSHA256, A::aaEC, P::pmNone, P::pmNone},
    {H::haSHA384, A::aaEC, P::pmNone, P::pmNone},
    {H::haSHA512, A::aaEC, P::pmNone, P::pmNone},
    {H::haSHA256, A::aaRSA, P::pmPSS, P::pmPKCS1Signature},
    {H::haSHA384, A::aaRSA, P::pmPSS, P::pmPKCS1Signature},
    {H::haSHA512, A::aaRSA, P::pmPSS, P::pmPKCS1Signature},
    {H::haSHA256, A::aaRSA, P::pmPSS, P::pmPSS},
    {H::haSHA384, A::aaRSA, P::pmPSS, P::pmPSS},
    {H::haSHA512, A::aaRSA, P::pmPSS, P::pmPSS},
    {H::haNone, A::aaEC, P::pmNone, P::pmNone},
    {H::haSHA1, A::aaRSA, P::pmPKCS1Signature, P::pmNone},
    {H::haSHA1, A::aaEC, P::pmNone, P::pmNone},
}};

std::unique_ptr<TSignatureAlgorithmsExtension> TSignatureAlgorithmsExtension::CreateDefault() {
  auto e = std::make_unique<TSignatureAlgorithmsExtension>();
  // Schemes are sent in the order they are added, and that order states preference. All fifteen
  // are offered, with 12 moved to the end.
  for (int s : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 12})
    e->AddScheme(static_cast<TSignatureScheme>(s));
  return e;
}

// Takes the first row that matches both values. SHA-256 with RSA matches rows 0, 6 and 9 and so
// yields scheme 0, the PKCS #1 one; the PSS schemes can be added only through AddScheme.
void TSignatureAlgorithmsExtension::Add(TVyHashAlgorithm Hash, TVyAsymmetricAlgorithm Signature) {
  for (int s = 0; s < SignatureSchemeCount; ++s) {
    const auto& parts = SignatureSchemeParts[size_t(s)];
    if (parts.Hash == Hash && parts.Signature == Signature) {
      AddScheme(static_cast<TSignatureScheme>(s));
      return;
    }
  }
  Fail(Code::seInvalidSignatureSchemeAlgorithm);
}

void TSignatureAlgorithmsExtension::AddScheme(TSignatureScheme Scheme) {
  for (int i = 0; i < FCount; ++i)
    if (FSchemes[size_t(i)] == Scheme) Fail(Code::seDuplicateKExNamedGroup);
  // Fifteen distinct schemes exist, so a sixteenth cannot get here.
  FSchemes[size_t(FCount++)] = Scheme;
}

TSignatureScheme TSignatureAlgorithmsExtension::Items(int Index) const {
  if (Index < 0 || Index >= FCount) IndexError(Index);
  return FSchemes[size_t(Index)];
}

void TSignatureAlgorithmsExtension::WriteData(THandshakeMessage& Message) {
  // The length counts bytes, two for each scheme, so all fifteen give 30.
  Message.WriteUInt16(static_cast<uint16_t>(FCount * 2));
  for (int i = 0; i < FCount; ++i)
    Message.WriteUInt16(SignatureSchemeWire[size_t(FSchemes[size_t(i)])]);
}

void TSignatureAlgorithmsExtension::ReadData(THandshakeMessage& Message) {
  FCount = 0;
  ReadCodeList(Message, [this](uint16_t code) {
    TSignatureScheme s;
    // Codes that are not recognised are dropped without error. Repeated codes are not filtered
    // out, so the count check is what keeps a long list from running past the array.
    if (FCount < SignatureSchemeCount && TCipherSuites::SignatureSchemeFromWire(code, s))
      FSchemes[size_t(FCount++)] = s;
  });
}

void TSignatureAlgorithmsExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TSignatureAlgorithmsExtension);
  d->FCount = FCount;
  d->FSchemes = FSchemes;
}

// ---- status_request ----

void TStatusRequestExtension::WriteData(THandshakeMessage& Message) {
  Message.WriteUInt8(1);  // ocsp
  // One 32-bit zero stands for two empty lists, each with a 16-bit length of 0.
  Message.WriteUInt32(0); // no responder IDs, no request extensions
}

void TStatusRequestExtension::ReadData(THandshakeMessage& Message) {
  // A server's acknowledgement is empty; a request or a TLS 1.3 certificate status starts with
  // its type. The rest is not used.
  if (Message.Remaining() == 0) return;
  Message.ReadUInt8();
  Message.Skip(Message.Remaining());
}

void TStatusRequestExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TStatusRequestExtension);
}

// ---- ALPN ----

void TALPNExtension::WriteData(THandshakeMessage& Message) {
  // Reserves the 16-bit list length and patches it after the names are written. "h2" and
  // "http/1.1" take 3 and 9 bytes with their length bytes, so the patched value is 12.
  int at = Message.Reserve(2);
  for (const String& p : FProtocols)
    Message.WriteBytes8(StringToUtf8Bytes(p));
  Message.PatchUInt16(at, static_cast<uint16_t>(Message.WritePosition() - at - 2));
}

void TALPNExtension::ReadData(THandshakeMessage& Message) {
  FProtocols.clear();
  if (Message.Remaining() == 0) return;
  int total = Message.ReadUInt16();
  while (total > 0) {
    TBytes name = Message.ReadBytes8();
    FProtocols.push_back(Utf8ToString(name.data(), name.size()));
    // Counts the name and its one length byte. If the last name overruns the list, total turns
    // negative and the body is refused below.
    total -= static_cast<int>(name.size()) + 1;
  }
  if (total < 0) WrongData();
}

void TALPNExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TALPNExtension);
  d->FProtocols = FProtocols;
}

// ---- supported_groups ----

void TSupportedGroupsExtension::Add(TNamedGroup Group) {
  // The group's number later indexes NamedGroupWire. Together with the duplicate check, this bound
  // also keeps FCount from passing NamedGroupCount.
  LORQ_ASSERT(static_cast<int>(Group) < NamedGroupCount);
  for (int i = 0; i < FCount; ++i)
    if (FGroups[size_t(i)] == Group) Fail(Code::seDuplicateKExNamedGroup);
  FGroups[size_t(FCount++)] = Group;
}

void TSupportedGroupsExtension::Clear() {
  FCount = 0;
  Grease = TGreaseIndex::giNone;
}

TNamedGroup TSupportedGroupsExtension::Items(int Index) const {
  if (Index < 0 || Index >= FCount) IndexError(Index);
  return FGroups[size_t(Index)];
}

void TSupportedGroupsExtension::WriteData(THandshakeMessage& Message) {
  bool grease = Grease != TGreaseIndex::giNone;
  // The GREASE code counts as one more entry: two groups and a GREASE value give (2 + 1) * 2 = 6
  // bytes.
  Message.WriteUInt16(static_cast<uint16_t>((FCount + (grease ? 1 : 0)) * 2));
  if (grease) Message.WriteUInt16(GreaseValue(Grease));
  for (int i = 0; i < FCount; ++i)
    Message.WriteUInt16(NamedGroupWire[size_t(FGroups[size_t(i)])]);
}

void TSupportedGroupsExtension::ReadData(THandshakeMessage& Message) {
  // Only the groups are replaced; Grease keeps its setting, unlike in Clear.
  FCount = 0;
  ReadCodeList(Message, [this](uint16_t code) {
    TNamedGroup g;
    // Unknown codes, GREASE values among them, are passed over. The count check bounds the array
    // when a peer repeats known groups, since repeats are stored as they come.
    if (FCount < NamedGroupCount && TCipherSuites::NamedGroupFromWire(code, g))
      FGroups[size_t(FCount++)] = g;
  });
}

void TSupportedGroupsExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TSupportedGroupsExtension);
  d->Grease = Grease;
  d->FCount = FCount;
  d->FGroups = FGroups;
}

// ---- ec_point_formats ----

void TECPointFormatsExtension::WriteData(THandshakeMessage& Message) {
  if (Formats.Empty()) Formats.Include(TVyECPointFormat::pfUncompressed);
  // Only uncompressed points are sent and accepted.
  Message.WriteUInt8(1);
  Message.WriteUInt8(0);
}

void TECPointFormatsExtension::ReadData(THandshakeMessage& Message) {
  Formats.Clear();
  if (Message.Remaining() == 0) return;
  TBytes list = Message.ReadBytes8();
  for (uint8_t f : list)
    if (f <= 2) Formats.Include(static_cast<TVyECPointFormat>(f));
}

void TECPointFormatsExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TECPointFormatsExtension);
  d->Formats = Formats;
}

// ---- renegotiation_info ----

TRenegotiationInfoExtension::~TRenegotiationInfoExtension() = default;

// Clears the verify data of both ends but leaves FRenegotiating and FSecureRenegotiation as they
// are.
void TRenegotiationInfoExtension::Reset() {
  FClientVerifyData.clear();
  FServerVerifyData.clear();
  FPeerClientVerifyData.clear();
  FPeerServerVerifyData.clear();
}

void TRenegotiationInfoExtension::SetClientVerifyData(const TBytes& Buffer, int Offset, int Count) {
  // The signs are checked first, so the conversions to size_t keep their values and the sum cannot
  // wrap.
  if (Offset < 0 || Count < 0 || size_t(Offset) + size_t(Count) > Buffer.size())
    Fail(Code::seInvalidInputArgs);
  FClientVerifyData.assign(Buffer.begin() + Offset, Buffer.begin() + Offset + Count);
  // What the peer sent belonged to an earlier handshake and must not be compared with the new
  // data.
  FPeerClientVerifyData.clear();
}

void TRenegotiationInfoExtension::SetServerVerifyData(const TBytes& Buffer, int Offset, int Count) {
  if (Offset < 0 || Count < 0 || size_t(Offset) + size_t(Count) > Buffer.size())
    Fail(Code::seInvalidInputArgs);
  FServerVerifyData.assign(Buffer.begin() + Offset, Buffer.begin() + Offset + Count);
  FPeerServerVerifyData.clear();
}

// An initial handshake sends an empty value, a single zero length byte. When renegotiating, the
// client sends its own verify data and the server sends the client's followed by its own.
void TRenegotiationInfoExtension::WriteData(THandshakeMessage& Message) {
  if (!FRenegotiating) {
    Message.WriteUInt8(0);
  } else if (FSide == TConnectionSide::csClient) {
    Message.WriteBytes8(FClientVerifyData);
  } else {
    size_t n = FClientVerifyData.size() + FServerVerifyData.size();
    // The joined length has to fit in one byte. Two values of 12 bytes, the usual size in TLS 1.2,
    // give 24.
    if (n > 255) Fail(Code::seInvalidInputArgs);
    Message.WriteUInt8(static_cast<uint8_t>(n));
    Message.WriteBytes(FClientVerifyData);
    Message.WriteBytes(FServerVerifyData);
  }
}

void TRenegotiationInfoExtension::ReadData(THandshakeMessage& Message) {
  if (FSide == TConnectionSide::csServer) {
    FPeerClientVerifyData = Message.ReadBytes8();
    return;
  }
  // Both halves are taken to be equally long, so a length of 24 is split into 12 and 12.
  int n = Message.ReadUInt8();
  // The client's verify data then the server's; an odd length leaves a byte that the list
  // refuses as a malformed body.
  FPeerClientVerifyData = Message.ReadBytes(n / 2);
  FPeerServerVerifyData = Message.ReadBytes(n / 2);
}

// Takes over the values parsed into Received and judges them against this object's own state. An
// initial handshake must bring empty values, and success marks the connection as able to
// renegotiate securely. A renegotiation needs that mark and must repeat the verify data stored by
// the two setters.
void TRenegotiationInfoExtension::Check(const TRenegotiationInfoExtension& Received) {
  FPeerClientVerifyData = Received.FPeerClientVerifyData;
  FPeerServerVerifyData = Received.FPeerServerVerifyData;
  if (FRenegotiating) {
    if (!FSecureRenegotiation) Fail(Code::seRenegotiationDenied);
    if (FPeerClientVerifyData.empty()) Fail(Code::seInvalidMessage);
    if (FPeerClientVerifyData != FClientVerifyData) Fail(Code::seInvalidRenegotiationInfo);
    // Only a client receives the server's half, so a server does not compare it.
    if (FSide == TConnectionSide::csClient && FPeerServerVerifyData != FServerVerifyData)
      Fail(Code::seInvalidRenegotiationInfo);
  } else {
    if (!FPeerClientVerifyData.empty() || !FPeerServerVerifyData.empty())
      Fail(Code::seInvalidMessage);
    FSecureRenegotiation = true;
  }
}

void TRenegotiationInfoExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TRenegotiationInfoExtension);
  d->FRenegotiating = FRenegotiating;
  d->FClientVerifyData = FClientVerifyData;
  d->FServerVerifyData = FServerVerifyData;
  d->FPeerClientVerifyData = FPeerClientVerifyData;
  d->FPeerServerVerifyData = FPeerServerVerifyData;
  d->FSecureRenegotiation = FSecureRenegotiation;
}

// ---- padding ----

void TPaddingExtension::WriteData(THandshakeMessage& Message) {
  // A negative length would not be a size that Reserve can use; zero is allowed and gives an empty
  // body.
  if (FPaddingLength < 0) Fail(Code::seInvalidInputArgs);
  Message.Reserve(FPaddingLength);
}

void TPaddingExtension::ReadData(THandshakeMessage& Message) {
  // The whole body counts as padding. Its length is kept and its content is not looked at.
  FPaddingLength = Message.Remaining();
  Message.Skip(FPaddingLength);
}

void TPaddingExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TPaddingExtension);
  d->FPaddingLength = FPaddingLength;
}

// ---- supported_versions ----

void TSupportedVersionsExtension::WriteData(THandshakeMessage& Message) {
  if (FSide == TConnectionSide::csServer) {
    // The server's answer is a single version with no list length in front.
    Message.WriteUInt16(0x0304);
    return;
  }
  bool tls13 = Versions.Contains(TTLSVersion::tvTLS13);
  bool tls12 = Versions.Contains(TTLSVersion::tvTLS12);
  // TLS 1.3 takes four bytes because it is offered under two codes, and TLS 1.2 takes two, so
  // offering both gives a length of 6. The newest version comes first, as the order states
  // preference.
  Message.WriteUInt8(static_cast<uint8_t>((tls13 ? 4 : 0) + (tls12 ? 2 : 0)));
  if (tls13) {
    Message.WriteUInt16(0x0304);
    Message.WriteUInt16(0x7F1C); // draft 28, for servers of the draft era
  }
  if (tls12) Message.WriteUInt16(0x0303);
}

void TSupportedVersionsExtension::ReadData(THandshakeMessage& Message) {
  if (FSide == TConnectionSide::csServer) {
    Versions.Clear();
    // Reset so that a version chosen from an earlier message does not linger.
    SelectedVersion = TTLSVersion::tvSSL3;
    int n = Message.ReadUInt8();
    for (int i = 0; i < n / 2; ++i) {
      uint8_t major = Message.ReadUInt8(), minor = Message.ReadUInt8();
      // For major 3, the minor numbers 1 to 4 equal the enum values from TLS 1.0 to TLS 1.3, so
      // 0x0303 becomes 3. Other pairs are ignored, including GREASE and the draft code 0x7F1C.
      if (major == 3 && minor >= 1 && minor <= 4) Versions.Include(static_cast<TTLSVersion>(minor));
    }
    // An odd length leaves a byte that the list refuses as a malformed body.
    return;
  }
  uint16_t v = Message.ReadUInt16();
  // The client accepts the two TLS 1.3 codes that WriteData offers and treats both as TLS 1.3.
  if (v != 0x0304 && v != 0x7F1C) WrongData();
  SelectedVersion = TTLSVersion::tvTLS13;
}

void TSupportedVersionsExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TSupportedVersionsExtension);
  d->SelectedVersion = SelectedVersion;
  d->Versions = Versions;
}

// ---- psk_key_exchange_modes ----

void TPskKeyExchangeModesExtension::WriteData(THandshakeMessage& Message) {
  bool ke = Modes.Contains(TVyPskKeyExchangeMode::pkmPskKe);
  bool dhe = Modes.Contains(TVyPskKeyExchangeMode::pkmPskDheKe);
  if (ke && dhe) {
    Message.WriteUInt8(2);
    Message.WriteUInt8(0);
    Message.WriteUInt8(1);
  } else {
    Message.WriteUInt8(1);
    // With a single mode in the set, that mode is sent. An empty set is written as mode 0.
    Message.WriteUInt8(dhe ? 1 : 0);
  }
}

void TPskKeyExchangeModesExtension::ReadData(THandshakeMessage& Message) {
  Modes.Clear();
  if (Message.Remaining() == 0) return;
  // Modes above 1 are unknown and are skipped, not refused.
  for (uint8_t m : Message.ReadBytes8())
    if (m <= 1) Modes.Include(static_cast<TVyPskKeyExchangeMode>(m));
}

void TPskKeyExchangeModesExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TPskKeyExchangeModesExtension);
  d->Modes = Modes;
}

// ---- pre_shared_key ----

void TPreSharedKeyExtension::AddIdentity(const TTLSSessionTicket& Ticket) {
  auto copy = Ticket.NewInstance();
  copy->Assign(Ticket);
  FIdentities.Add(std::move(copy));
}

// A client writes the identities first and then a binder list of the same length and order. The
// binders are only reserved here, since each is a hash over the hello up to that list and can be
// worked out only when everything before it is final. FBindersPosition records where the list
// starts.
void TPreSharedKeyExtension::WriteData(THandshakeMessage& Message) {
  if (FSide == TConnectionSide::csServer) {
    // The server's body is just the index of the identity it picked.
    Message.WriteUInt16(static_cast<uint16_t>(SelectedIdentity));
    return;
  }
  // Every ticket must still be valid before anything is written.
  const int64_t now = GetUnixTime();
  std::vector<uint32_t> ages;
  for (int i = 0; i < FIdentities.Count(); ++i) {
    const TTLSSessionTicket* t = FIdentities.Items(i);
    int64_t age = now - t->IssueTime;
    if (age < 0 || age > int64_t(t->Lifetime)) Fail(Code::seSesionTicketTimeExpired);
    // The age is sent in milliseconds, masked by AgeAdd and reduced modulo 2^32 by the cast. An
    // AgeAdd of 4294967000 and an age of 1 second give 4294968000, which is sent as 704.
    ages.push_back(static_cast<uint32_t>(t->AgeAdd + uint64_t(age) * 1000u));
  }
  int at = Message.Reserve(2);
  for (int i = 0; i < FIdentities.Count(); ++i) {
    Message.WriteBytes16(FIdentities.Items(i)->Ticket);
    Message.WriteUInt32(ages[size_t(i)]);
  }
  Message.PatchUInt16(at, static_cast<uint16_t>(Message.WritePosition() - at - 2));
  const int h = TVyCryptoFactory::GetHashSize(HashAlgorithm);
  // Points at the list's own length field, not at the first binder. With a 32-byte hash each
  // binder takes 33 bytes, so two identities patch in a length of 66.
  FBindersPosition = Message.Reserve(2);
  for (int i = 0; i < FIdentities.Count(); ++i) {
    Message.WriteUInt8(static_cast<uint8_t>(h));
    Message.Reserve(h);
  }
  Message.PatchUInt16(FBindersPosition,
                      static_cast<uint16_t>(Message.WritePosition() - FBindersPosition - 2));
}

void TPreSharedKeyExtension::ReadData(THandshakeMessage& Message) {
  if (FSide == TConnectionSide::csClient) {
    SelectedIdentity = Message.ReadUInt16();
    return;
  }
  FIdentities.Clear();
  int total = Message.ReadUInt16();
  while (total > 0) {
    auto session = std::make_unique<TTLSSession>();
    session->Ticket = Message.ReadBytes16();
    // The obfuscated age travels in the lifetime field until the ticket is opened.
    session->Lifetime = Message.ReadUInt32();
    // An identity costs two length bytes, the ticket and four age bytes, so a 100-byte ticket
    // takes 106.
    total -= 2 + static_cast<int>(session->Ticket.size()) + 4;
    FIdentities.Add(std::move(session));
  }
  if (total < 0 || FIdentities.Count() == 0) Fail(Code::seInvalidMessage);
  int binders = Message.ReadUInt16();
  int index = 0;
  while (binders > 0) {
    // Checked before the binder is stored, as index would otherwise run past the last identity.
    if (index >= FIdentities.Count()) Fail(Code::seInvalidMessage);
    TBytes binder = Message.ReadBytes8();
    binders -= static_cast<int>(binder.size()) + 1;
    FIdentities.Items(index++)->Binder = std::move(binder);
  }
  // One binder per identity (RFC 8446 section 4.2.11).
  if (binders < 0 || index != FIdentities.Count()) Fail(Code::seInvalidMessage);
}

void TPreSharedKeyExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TPreSharedKeyExtension);
  d->FIdentities.Assign(FIdentities);
  d->SelectedIdentity = SelectedIdentity;
  d->HashAlgorithm = HashAlgorithm;
}

// ---- early_data ----

void TEarlyDataExtension::WriteData(THandshakeMessage& Message) {
  // Zero means an empty body, the form used in the hello messages. The four-byte size is the form
  // carried with a session ticket.
  if (MaxEarlyDataSize != 0) Message.WriteUInt32(MaxEarlyDataSize);
}

void TEarlyDataExtension::ReadData(THandshakeMessage& Message) {
  // The body length alone tells the two forms apart. A size sent as an explicit 0 ends up the same
  // as an empty body.
  int n = Message.Remaining();
  if (n == 0)
    MaxEarlyDataSize = 0;
  else if (n == 4)
    MaxEarlyDataSize = Message.ReadUInt32();
  else
    WrongData();
}

void TEarlyDataExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TEarlyDataExtension);
  d->MaxEarlyDataSize = MaxEarlyDataSize;
}

// ---- cookie ----

void TCookieExtension::WriteData(THandshakeMessage& Message) {
  Message.WriteBytes16(Cookie);
}

void TCookieExtension::ReadData(THandshakeMessage& Message) {
  Cookie = Message.ReadBytes16();
}

void TCookieExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TCookieExtension);
  d->Cookie = Cookie;
}

// ---- key_share ----

namespace {

// Throws when no default random source is set, so callers can use the result without a null check.
std::shared_ptr<IVyRandom> RequireRandom() {
  auto r = GetDefaultRandom();
  if (!r) throw Exception(SInternalError);
  return r;
}

int PrimeBytes(TNamedGroup Group) {
  return FFDHEPrime(FFDHEGroupOf(Group)).BitCount() / 8;
}

} // namespace

TKeyShareExtension::~TKeyShareExtension() = default;

// Keeps groups unique within the list. The assertion bounds the value because it indexes
// NamedGroupWire when the share is written.
void TKeyShareExtension::CheckNew(TNamedGroup Group) const {
  LORQ_ASSERT(static_cast<int>(Group) < NamedGroupCount);
  for (int i = 0; i < FCount; ++i)
    if (FEntries[size_t(i)].Group == Group) Fail(Code::seDuplicateKExNamedGroup);
}

void TKeyShareExtension::MakeDHPair(TEntry& Entry) {
  const TBigInteger& p = FFDHEPrime(FFDHEGroupOf(Entry.Group));
  // BitCount / 16 bytes is half the length of the prime: a 2048-bit group gets a 128-byte,
  // 1024-bit exponent. The shorter exponent makes ModPow cheaper.
  TBytes x = RequireRandom()->RandomBytes(size_t(p.BitCount() / 16));
  Entry.DHPrivate = TBigInteger(x);
  // Wipes the raw bytes once the number has been built from them.
  std::fill(x.begin(), x.end(), 0);
  Entry.DHPublic = FFDHEGenerator().ModPow(Entry.DHPrivate, p);
}

void TKeyShareExtension::Add(TVyEllipticCurve Curve) {
  TNamedGroup g = NamedGroupOf(Curve);
  CheckNew(g);
  // The key is made before the entry is touched, so a failure leaves the list as it was. FCount
  // grows last for the same reason.
  auto key = std::make_unique<TVyECKey>(Curve);
  TEntry& e = FEntries[size_t(FCount)];
  e = TEntry{};
  e.Group = g;
  e.Key = std::move(key);
  ++FCount;
}

void TKeyShareExtension::Add(TFFDHEGroup Group) {
  TNamedGroup g = NamedGroupOf(Group);
  CheckNew(g);
  TEntry e;
  e.Group = g;
  MakeDHPair(e);
  FEntries[size_t(FCount++)] = std::move(e);
}

void TKeyShareExtension::Add(TNamedGroup Group) {
  if (IsEllipticCurveGroup(Group))
    Add(CurveOf(Group));
  else
    Add(FFDHEGroupOf(Group));
}

void TKeyShareExtension::Clear() {
  // Resetting the entries, and not just the count, releases the keys they own.
  for (auto& e : FEntries)
    e = TEntry{};
  FCount = 0;
  Grease = TGreaseIndex::giNone;
}

const TKeyShareExtension::TEntry& TKeyShareExtension::Entry(int Index) const {
  if (Index < 0 || Index >= FCount) IndexError(Index);
  return FEntries[size_t(Index)];
}

TNamedGroup TKeyShareExtension::Groups(int Index) const {
  return Entry(Index).Group;
}
TVyECKey* TKeyShareExtension::Keys(int Index) const {
  return Entry(Index).Key.get();
}
TVyECPoint* TKeyShareExtension::PeerKeys(int Index) const {
  return Entry(Index).PeerKey.get();
}
const TBigInteger& TKeyShareExtension::DHPrivateKeys(int Index) const {
  return Entry(Index).DHPrivate;
}
const TBigInteger& TKeyShareExtension::DHPublicKeys(int Index) const {
  return Entry(Index).DHPublic;
}

// Returns the public value to send and makes the key pair first if the entry has none. Entries
// copied by AssignTo carry only a group, so their keys come into being here.
TBytes TKeyShareExtension::KeyBytes(TEntry& E) {
  if (IsEllipticCurveGroup(E.Group)) {
    if (!E.Key) E.Key = std::make_unique<TVyECKey>(CurveOf(E.Group));
    return E.Key->EncodePublicPoint();
  }
  if (E.DHPublic.IsZero()) MakeDHPair(E);
  // Padded to the full length of the prime, as the value may have leading zero bytes. ReadData
  // insists on this exact length.
  return E.DHPublic.GetBytes(PrimeBytes(E.Group));
}

void TKeyShareExtension::WriteData(THandshakeMessage& Message) {
  // Called only for its check, so a missing random source fails before any key is made or byte
  // written.
  RequireRandom();
  const bool server = FSide == TConnectionSide::csServer;
  // A server answers with one share, taken from entry 0, and writes no list length. A client
  // writes them all.
  const int count = server ? std::min(FCount, 1) : FCount;
  std::vector<TBytes> keys;
  // Encoding the keys up front means that a failure in key generation leaves no half-written body.
  // With GroupOnly just the group code is sent, the form used to request a retry.
  if (!GroupOnly)
    for (int i = 0; i < count; ++i)
      keys.push_back(KeyBytes(FEntries[size_t(i)]));
  int at = -1;
  if (!server) {
    at = Message.Reserve(2);
    if (Grease != TGreaseIndex::giNone) {
      // The GREASE share is a made-up group with a one-byte key of 0, five bytes in all.
      Message.WriteUInt16(GreaseValue(Grease));
      Message.WriteUInt16(1);
      Message.WriteUInt8(0);
    }
  }
  for (int i = 0; i < count; ++i) {
    Message.WriteUInt16(NamedGroupWire[size_t(FEntries[size_t(i)].Group)]);
    if (!GroupOnly) Message.WriteBytes16(keys[size_t(i)]);
  }
  if (at >= 0) Message.PatchUInt16(at, static_cast<uint16_t>(Message.WritePosition() - at - 2));
}

void TKeyShareExtension::ReadData(THandshakeMessage& Message) {
  Clear();
  if (Message.Remaining() == 0) return;
  const bool server = FSide == TConnectionSide::csServer;
  // A server reads a list with its own length, while a client reads a single bare share that fills
  // the rest of the body.
  int total = server ? Message.ReadUInt16() : Message.Remaining();
  while (total > 0) {
    uint16_t code = Message.ReadUInt16();
    total -= 2;
    TNamedGroup group;
    if (!TCipherSuites::NamedGroupFromWire(code, group)) {
      // A client cannot use a group it does not know. A server skips the share together with its
      // key, since peers may offer newer groups or GREASE.
      if (!server) Fail(Code::seInvalidEllipticCurveName);
      if (total >= 2) total -= 2 + static_cast<int>(Message.ReadBytes16().size());
      continue;
    }
    CheckNew(group);
    TEntry& e = FEntries[size_t(FCount)];
    e = TEntry{};
    e.Group = group;
    // An entry whose group code ends the body has no key and is stored with the group alone. This
    // is how a client reads a retry request.
    if (total >= 2) {
      TBytes key = Message.ReadBytes16();
      total -= 2 + static_cast<int>(key.size());
      if (total < 0) WrongData();
      if (IsEllipticCurveGroup(group)) {
        TVyEllipticCurve curve = CurveOf(group);
        e.Key = std::make_unique<TVyECKey>(curve);
        try {
          e.PeerKey = TVyECKey::DecodePoint(curve, key);
        } catch (const EVyError& err) {
          // Gives a point at infinity the same error as other unusable points; other decoding
          // errors pass through unchanged.
          if (err.ErrorCode() == Code::sePointInfinitive) Fail(Code::seWrongECPointFormat);
          throw;
        }
        if (e.PeerKey->X.IsZero()) Fail(Code::seWrongECPointFormat);
      } else {
        // The value must be padded to the prime's length, 256 bytes for a 2048-bit group.
        if (static_cast<int>(key.size()) != PrimeBytes(group)) WrongData();
        // The peer's value goes into DHPublic, the field that MakeDHPair fills with our own value,
        // so KeyBytes would return it for this entry. Elliptic curve entries keep the two apart in
        // Key and PeerKey.
        e.DHPublic = TBigInteger(key);
        // 1 < Y < p - 1 (RFC 7919 section 5.1).
        TVyDHKey::CheckPublicValue(e.DHPublic, FFDHEPrime(FFDHEGroupOf(group)));
      }
    }
    ++FCount;
  }
  // The client must end up with exactly one group, so an answer with several shares is refused.
  if (!server && FCount != 1) Fail(Code::seInvalidEllipticCurveName);
}

void TKeyShareExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TKeyShareExtension);
  // Only the groups and the GREASE setting are copied. Private keys and peer values stay with the
  // source, and the copy makes fresh keys when it is written.
  d->Clear();
  d->Grease = Grease;
  d->FCount = FCount;
  for (int i = 0; i < FCount; ++i)
    d->FEntries[size_t(i)].Group = FEntries[size_t(i)].Group;
}

// ---- GREASE ----

TGreaseExtension::TGreaseExtension() : FValue(GreaseValue(RandomGreaseIndex())) {}

void TGreaseExtension::ReadData(THandshakeMessage& Message) {
  // Allows a body of zero or one byte and ignores its content.
  if (Message.Remaining() >= 2) WrongData();
  Message.Skip(Message.Remaining());
}

// Nothing is copied, so the destination keeps the GREASE value it drew when it was constructed.
void TGreaseExtension::AssignTo(TPersistent& Dest) const {
  LORQ_ASSIGN_FROM(TGreaseExtension);
}

} // namespace lorq
