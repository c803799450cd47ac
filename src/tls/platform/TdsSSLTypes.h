#pragma once
// The TLS vocabulary: versions, handshake and record types, alerts, signature schemes, named
// groups with the RFC 7919 primes, compression modes, the RFC 8446 markers, and the session
// record that a handshake keeps for resumption. Wire values are those of the TLS RFCs and the
// IANA registries.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "rtl/Persistent.h"
#include "rtl/Types.h"
#include "security/VyCryptoTypes.h"
#include "security/platform/QxBigInteger.h"

namespace lorq {

class TVyCertificate;

// A set over a small enumeration, stored as the bits of Word (bit n = ordinal n).
template <class E, class Word> class TSmallSet {
public:
  constexpr TSmallSet() = default;
  constexpr TSmallSet(std::initializer_list<E> Items) {
    for (E e : Items)
      Include(e);
  }
  static constexpr TSmallSet FromBits(Word Bits) {
    TSmallSet s;
    s.FBits = Bits;
    return s;
  }
  constexpr Word Bits() const { return FBits; }
  constexpr bool Contains(E e) const { return (FBits >> Bit(e)) & 1u; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr void Include(E e) { FBits = static_cast<Word>(FBits | (Word(1) << Bit(e))); }
  constexpr void Exclude(E e) { FBits = static_cast<Word>(FBits & ~(Word(1) << Bit(e))); }
  constexpr void Clear() { FBits = 0; }
  constexpr bool operator==(const TSmallSet&) const = default;

private:
  static constexpr unsigned Bit(E e) { return static_cast<unsigned>(e); }
  Word FBits = 0;
};

// ---- Versions ---------------------------------------------------------------------------------

enum class TTLSVersion : uint8_t { tvSSL3 = 0, tvTLS10 = 1, tvTLS11 = 2, tvTLS12 = 3, tvTLS13 = 4 };
inline constexpr int TLSVersionCount = 5;
using TTLSVersions = TSmallSet<TTLSVersion, uint8_t>;

// The two version bytes (0x0300 for SSL 3.0 ... 0x0304 for TLS 1.3).
uint16_t TLSVersionToWire(TTLSVersion Version);
// The version of two wire bytes; false for any other pair (TLS 1.3 drafts included).
bool TLSVersionFromWire(uint8_t Major, uint8_t Minor, TTLSVersion& Version);
// The highest member of Versions; false for the empty set.
bool HighestVersion(TTLSVersions Versions, TTLSVersion& Version);

// ---- Handshake and record types ---------------------------------------------------------------

enum class THandshakeType : uint8_t {
  htHelloRequest = 0,
  htClientHello = 1,
  htServerHello = 2,
  htNewSessionTicket = 3,
  htEndOfEarlyData = 4,
  htEncryptedExtensions = 5,
  htCertificate = 6,
  htServerKeyExchange = 7,
  htCertificateRequest = 8,
  htServerHelloDone = 9,
  htCertificateVerify = 10,
  htClientKeyExchange = 11,
  htFinished = 12,
  htKeyUpdate = 13,
  htMessageHash = 14,
};
inline constexpr int HandshakeTypeCount = 15;
// What an unknown wire type maps to: outside the enumeration's range.
inline constexpr THandshakeType htUnknown = static_cast<THandshakeType>(0xFF);
uint8_t HandshakeTypeToWire(THandshakeType Type);
THandshakeType HandshakeTypeFromWire(uint8_t Wire);

enum class TRecordContentType : uint8_t {
  ctChangeCipherSpec = 0,
  ctAlert = 1,
  ctHandshake = 2,
  ctApplicationData = 3,
};
inline constexpr TRecordContentType ctUnknown = static_cast<TRecordContentType>(0xFF);
// 20 ... 23.
uint8_t ContentTypeToWire(TRecordContentType Type);
TRecordContentType ContentTypeFromWire(uint8_t Wire);

// ---- Alerts -----------------------------------------------------------------------------------

enum class TAlertLevel : uint8_t { alWarning = 1, alFatal = 2 };

// The alerts in protocol order, without SSL 3.0's no_certificate.
enum class TAlertDescription : uint8_t {
  adCloseNotify = 0,
  adUnexpectedMessage = 1,
  adBadRecordMac = 2,
  adDecryptionFailed = 3,
  adRecordOverflow = 4,
  adDecompressionFailure = 5,
  adHandshakeFailure = 6,
  adBadCertificate = 7,
  adUnsupportedCertificate = 8,
  adCertificateRevoked = 9,
  adCertificateExpired = 10,
  adCertificateUnknown = 11,
  adIllegalParameter = 12,
  adUnknownCA = 13,
  adAccessDenied = 14,
  adDecodeError = 15,
  adDecryptError = 16,
  adExportRestriction = 17,
  adProtocolVersion = 18,
  adInsufficientSecurity = 19,
  adInternalError = 20,
  adInappropriateFallback = 21,
  adUserCanceled = 22,
  adNoRenegotiation = 23,
  adMissingExtension = 24,
  adUnsupportedExtension = 25,
  adCertificateUnobtainable = 26,
  adUnrecognizedName = 27,
  adBadCertificateStatusResponse = 28,
  adBadCertificateHashValue = 29,
  adUnknownPskIdentity = 30,
  adCertificateRequired = 31,
  adNoApplicationProtocol = 32,
};
inline constexpr int AlertDescriptionCount = 33;
inline constexpr TAlertDescription adUnknown = static_cast<TAlertDescription>(0xFF);
uint8_t AlertDescriptionToWire(TAlertDescription Description);
TAlertDescription AlertDescriptionFromWire(uint8_t Wire);
// The level an alert of this description is normally sent with (warning for close_notify,
// user_canceled and no_renegotiation, fatal otherwise).
TAlertLevel AlertLevelOf(TAlertDescription Description);

enum class TConnectionSide : uint8_t { csClient = 0, csServer = 1 };

// ---- Signature schemes ------------------------------------------------------------------------

enum class TSignatureScheme : uint8_t {
  ssRsaPkcs1Sha256 = 0,
  ssRsaPkcs1Sha384 = 1,
  ssRsaPkcs1Sha512 = 2,
  ssEcdsaSecp256r1Sha256 = 3,
  ssEcdsaSecp384r1Sha384 = 4,
  ssEcdsaSecp521r1Sha512 = 5,
  ssRsaPssRsaeSha256 = 6,
  ssRsaPssRsaeSha384 = 7,
  ssRsaPssRsaeSha512 = 8,
  ssRsaPssPssSha256 = 9,
  ssRsaPssPssSha384 = 10,
  ssRsaPssPssSha512 = 11,
  ssEd25519 = 12,
  ssRsaPkcs1Sha1 = 13,
  ssEcdsaSha1 = 14,
};
inline constexpr int SignatureSchemeCount = 15;
// The 16-bit wire codes by ordinal.
extern const std::array<uint16_t, SignatureSchemeCount> SignatureSchemeWire;

// ---- Elliptic curves and named groups ---------------------------------------------------------

// The curves, ordinal 0 Curve25519; the rest are curves of the TLS named-group registry that
// libcrypto provides (sizes, names and codes in the cipher-suite services). Ordinals 0, 8 to 11
// and 20 to 25 are the ones a client offers.
enum class TVyEllipticCurve : uint8_t {
  cvCurve25519 = 0,
  cvSecp160k1 = 1,
  cvSecp160r1 = 2,
  cvSecp160r2 = 3,
  cvSecp192k1 = 4,
  cvSecp224k1 = 5,
  cvSect163k1 = 6,
  cvSect571r1 = 7,
  cvSecp384r1 = 8,
  cvSecp224r1 = 9,
  cvSecp256r1 = 10,
  cvSecp521r1 = 11,
  cvSect163r2 = 12,
  cvSect193r1 = 13,
  cvSect193r2 = 14,
  cvSect233k1 = 15,
  cvSect233r1 = 16,
  cvSect239k1 = 17,
  cvSect283k1 = 18,
  cvSect283r1 = 19,
  cvSecp192r1 = 20,
  cvX448 = 21,
  cvBrainpoolP512r1 = 22,
  cvSecp256k1 = 23,
  cvBrainpoolP256r1 = 24,
  cvBrainpoolP384r1 = 25,
};
inline constexpr int EllipticCurveCount = 26;

// The finite-field groups of RFC 7919.
enum class TFFDHEGroup : uint8_t {
  fgFFDHE2048 = 0,
  fgFFDHE3072 = 1,
  fgFFDHE4096 = 2,
  fgFFDHE6144 = 3,
  fgFFDHE8192 = 4,
};
inline constexpr int FFDHEGroupCount = 5;

// Ordinals 0 to 25 are the curves of the same ordinal, 26 to 30 the finite-field groups.
enum class TNamedGroup : uint8_t {
  ngX25519 = 0,
  ngSecp160k1 = 1,
  ngSecp160r1 = 2,
  ngSecp160r2 = 3,
  ngSecp192k1 = 4,
  ngSecp224k1 = 5,
  ngSect163k1 = 6,
  ngSect571r1 = 7,
  ngSecp384r1 = 8,
  ngSecp224r1 = 9,
  ngSecp256r1 = 10,
  ngSecp521r1 = 11,
  ngSect163r2 = 12,
  ngSect193r1 = 13,
  ngSect193r2 = 14,
  ngSect233k1 = 15,
  ngSect233r1 = 16,
  ngSect239k1 = 17,
  ngSect283k1 = 18,
  ngSect283r1 = 19,
  ngSecp192r1 = 20,
  ngX448 = 21,
  ngBrainpoolP512r1 = 22,
  ngSecp256k1 = 23,
  ngBrainpoolP256r1 = 24,
  ngBrainpoolP384r1 = 25,
  ngFFDHE2048 = 26,
  ngFFDHE3072 = 27,
  ngFFDHE4096 = 28,
  ngFFDHE6144 = 29,
  ngFFDHE8192 = 30,
};
inline constexpr int NamedGroupCount = 31;
using TNamedGroups = TSmallSet<TNamedGroup, uint32_t>;
// The 16-bit wire codes by ordinal.
extern const std::array<uint16_t, NamedGroupCount> NamedGroupWire;

inline constexpr bool IsEllipticCurveGroup(TNamedGroup Group) {
  return static_cast<int>(Group) < EllipticCurveCount;
}
inline constexpr TNamedGroup NamedGroupOf(TVyEllipticCurve Curve) {
  return static_cast<TNamedGroup>(Curve);
}
inline constexpr TNamedGroup NamedGroupOf(TFFDHEGroup Group) {
  return static_cast<TNamedGroup>(EllipticCurveCount + static_cast<int>(Group));
}
// Only for an elliptic-curve group / a finite-field group (asserted).
TVyEllipticCurve CurveOf(TNamedGroup Group);
TFFDHEGroup FFDHEGroupOf(TNamedGroup Group);

// The prime of an RFC 7919 group and the generator those groups share (2).
const TBigInteger& FFDHEPrime(TFFDHEGroup Group);
const TBigInteger& FFDHEGenerator();

// ---- Compression ------------------------------------------------------------------------------

// None: offer and accept the null method only; Allowed: offer DEFLATE and null, accept either;
// Required: offer and accept DEFLATE only.
enum class TTLSCompressionMode : uint8_t { tcmNone = 0, tcmAllowed = 1, tcmRequired = 2 };
inline constexpr TTLSCompressionMode tcmUnknown = static_cast<TTLSCompressionMode>(0xFF);
// The compression-method bytes of a ClientHello, in preference order.
TBytes CompressionMethods(TTLSCompressionMode Mode);
// A method byte of a ServerHello: 0 none, 1 (DEFLATE) required, anything else unknown.
TTLSCompressionMode CompressionModeFromMethod(uint8_t Method);

// ---- RFC 8446 markers -------------------------------------------------------------------------

// The ServerHello random of a HelloRetryRequest: SHA-256 of "HelloRetryRequest".
extern const std::array<uint8_t, 32> HelloRetryRequestRandom;
// The last 8 bytes of a server random that negotiated TLS 1.2 (resp. TLS 1.1 or older) while
// the server could do better.
extern const std::array<uint8_t, 8> DowngradeSentinelTLS12;
extern const std::array<uint8_t, 8> DowngradeSentinelTLS11;

// ---- Session tickets and session state --------------------------------------------------------

// One received (or offered) session ticket. Copies with Assign; NewInstance makes an empty
// object of the same class, so lists can copy tickets of derived classes.
class TTLSSessionTicket : public TPersistent {
public:
  TTLSSessionTicket() = default;
  TTLSSessionTicket(const TTLSSessionTicket&) = delete;
  TTLSSessionTicket& operator=(const TTLSSessionTicket&) = delete;
  ~TTLSSessionTicket() override;

  const char* ClassName() const override { return "TTLSSessionTicket"; }
  virtual std::unique_ptr<TTLSSessionTicket> NewInstance() const;

  int64_t IssueTime = 0; // Unix seconds
  uint32_t Lifetime = 0; // seconds
  uint32_t AgeAdd = 0;
  TBytes Nonce; // wiped on release
  TBytes Ticket;
  TBytes Binder;

protected:
  void AssignTo(TPersistent& Dest) const override;
};

// An owning list of tickets.
class TTLSSessionList {
public:
  TTLSSessionList() = default;
  TTLSSessionList(const TTLSSessionList&) = delete;
  TTLSSessionList& operator=(const TTLSSessionList&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  // An index outside 0 .. Count - 1 raises EListError.
  TTLSSessionTicket* Items(int Index) const;
  int Add(std::unique_ptr<TTLSSessionTicket> Ticket);
  void Delete(int Index);
  // Deep copy: each item becomes a new object of its class with the same contents.
  void Assign(const TTLSSessionList& Source);
  void Clear() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<TTLSSessionTicket>> FItems;
};

enum class TCipherSuite : uint8_t;

// The negotiated session of one handshake layer. The secret is the master secret (TLS 1.2 and
// older) or the resumption secret (TLS 1.3); it is wiped when replaced or released.
class TTLSSessionState {
public:
  TTLSSessionState();
  TTLSSessionState(const TTLSSessionState&) = delete;
  TTLSSessionState& operator=(const TTLSSessionState&) = delete;
  ~TTLSSessionState();

  bool Resumable = false;
  TCipherSuite CipherSuite{};
  TTLSCompressionMode Compression = TTLSCompressionMode::tcmNone;
  TTLSVersion Version = TTLSVersion::tvSSL3;
  bool NoEmptyFragment = false; // copied from the options at a new session
  TBytes SessionID;
  bool ExtendedMasterSecret = false;
  std::shared_ptr<TVyCertificate> PeerCertificate;
  TTLSSessionList Tickets;

  const TBytes& Secret() const { return FSecret; }
  void SetSecret(const TBytes& Secret);
  void SetSecret(const uint8_t* Data, size_t Count);
  // Wipes the secret and forgets the session (tickets and peer certificate included).
  void Clear();

private:
  TBytes FSecret;
};

} // namespace lorq
