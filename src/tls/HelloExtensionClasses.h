#pragma once
// The 24 hello extension classes, one per TExtensionKind: each keeps one extension's data,
// writes its body for the side in FSide and parses a received body. Unacceptable contents raise
// EVyError seWrongExtensionData unless another code is named.
#include <array>
#include <memory>
#include <vector>

#include "security/VyCryptoTypes.h"
#include "security/platform/QxBigInteger.h"
#include "tls/HelloExtensions.h"
#include "tls/TLSOptions.h"
#include "tls/platform/CertificateKeys.h"

namespace lorq {

class TUnknownExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TUnknownExtension)
public:
  TExtensionKind GetKind() const override { return TExtensionKind::ekUnknown; }
  uint16_t GetExtensionType() const override { return FExtensionType; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;
  uint16_t ExtensionType() const { return FExtensionType; }
  const TBytes& Data() const { return FData; }

  uint16_t FExtensionType = 0;
  TBytes FData;

protected:
  void AssignTo(TPersistent& Dest) const override;
};

// server_name (RFC 6066). A client writes only DNS host names: IP literals and empty names are
// left out, and with no name left the extension is not written at all.
class TServerNameExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TServerNameExtension)
public:
  TExtensionKind GetKind() const override { return TExtensionKind::ekServerName; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;
  bool ShouldWrite() const override;
  std::vector<String>& ServerNames() { return FServerNames; }
  const std::vector<String>& ServerNames() const { return FServerNames; }

private:
  std::vector<String> FServerNames;

protected:
  void AssignTo(TPersistent& Dest) const override;
};

enum class TMaxFragmentLength : uint8_t { mfl512 = 0, mfl1024 = 1, mfl2048 = 2, mfl4096 = 3 };

class TMaxFragmentLengthExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TMaxFragmentLengthExtension)
public:
  TExtensionKind GetKind() const override { return TExtensionKind::ekMaxFragmentLength; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;
  // 512 .. 4096 for the four members, 16384 for any other value.
  int MaxFragmentSize() const;

  TMaxFragmentLength MaxFragmentLength = TMaxFragmentLength::mfl512;

protected:
  void AssignTo(TPersistent& Dest) const override;
};

class TRecordSizeLimitExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TRecordSizeLimitExtension)
public:
  TExtensionKind GetKind() const override { return TExtensionKind::ekRecordSizeLimit; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;
  uint16_t RecordSizeLimit() const { return FRecordSizeLimit; }
  // 64 .. 16385, else seWrongExtensionData.
  void SetRecordSizeLimit(uint16_t Value);

private:
  uint16_t FRecordSizeLimit = 16384;

protected:
  void AssignTo(TPersistent& Dest) const override;
};

// An extension with an empty body; a non-empty body is refused.
template <TExtensionKind Kind> class TEmptyExtension : public THelloExtension {
public:
  TExtensionKind GetKind() const override { return Kind; }
  void WriteData(THandshakeMessage&) override {}
  void ReadData(THandshakeMessage& Message) override;

protected:
  void AssignTo(TPersistent& Dest) const override;
};

class TExtendedMasterSecretExtension
    : public TEmptyExtension<TExtensionKind::ekExtendedMasterSecret> {
  LORQ_HELLO_EXTENSION(TExtendedMasterSecretExtension)
};

class TPostHandshakeAuthExtension : public TEmptyExtension<TExtensionKind::ekPostHandshakeAuth> {
  LORQ_HELLO_EXTENSION(TPostHandshakeAuthExtension)
};

class TSessionTicketExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TSessionTicketExtension)
public:
  TExtensionKind GetKind() const override { return TExtensionKind::ekSessionTicket; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;

  TBytes Ticket;

protected:
  void AssignTo(TPersistent& Dest) const override;
};

// The parts of a signature scheme: hash, key algorithm, signature padding and the padding the
// certificate's key must have (none: any).
struct TTLSSignatureAndHashAlgorithm {
  TVyHashAlgorithm Hash;
  TVyAsymmetricAlgorithm Signature;
  TVyPaddingMode Padding;
  TVyPaddingMode KeyPadding;
};
extern const std::array<TTLSSignatureAndHashAlgorithm, SignatureSchemeCount> SignatureSchemeParts;

class TSignatureAlgorithmsExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TSignatureAlgorithmsExtension)
public:
  // All 15 schemes, preference order 0 to 11, 13, 14, 12.
  static std::unique_ptr<TSignatureAlgorithmsExtension> CreateDefault();
  TExtensionKind GetKind() const override { return TExtensionKind::ekSignatureAlgorithms; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;

  // The first scheme of the table with this hash and key algorithm
  // (seInvalidSignatureSchemeAlgorithm when none).
  void Add(TVyHashAlgorithm Hash, TVyAsymmetricAlgorithm Signature);
  // A scheme already held raises seDuplicateKExNamedGroup.
  void AddScheme(TSignatureScheme Scheme);
  void Clear() { FCount = 0; }
  int Count() const { return FCount; }
  // An index outside 0 .. Count - 1 raises EListError.
  TSignatureScheme Items(int Index) const;

protected:
  void AssignTo(TPersistent& Dest) const override;

private:
  std::array<TSignatureScheme, SignatureSchemeCount> FSchemes{};
  int FCount = 0;
};

class TSignatureAlgorithmsCertExtension : public TSignatureAlgorithmsExtension {
  LORQ_HELLO_EXTENSION(TSignatureAlgorithmsCertExtension)
public:
  TExtensionKind GetKind() const override { return TExtensionKind::ekSignatureAlgorithmsCert; }
};

// status_request (RFC 6066): asks for an OCSP response with no responders or extensions named.
class TStatusRequestExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TStatusRequestExtension)
public:
  TExtensionKind GetKind() const override { return TExtensionKind::ekStatusRequest; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;

protected:
  void AssignTo(TPersistent& Dest) const override;
};

// An extension whose body is skipped when read and empty when written.
template <TExtensionKind Kind> class TSkippedExtension : public THelloExtension {
public:
  TExtensionKind GetKind() const override { return Kind; }
  void WriteData(THandshakeMessage&) override {}
  void ReadData(THandshakeMessage& Message) override { Message.Skip(Message.Remaining()); }

protected:
  void AssignTo(TPersistent& Dest) const override;
};

class TSignedCertificateTimestampExtension
    : public TSkippedExtension<TExtensionKind::ekSignedCertificateTimestamp> {
  LORQ_HELLO_EXTENSION(TSignedCertificateTimestampExtension)
};

class TChannelIDExtension : public TSkippedExtension<TExtensionKind::ekChannelID> {
  LORQ_HELLO_EXTENSION(TChannelIDExtension)
};

class TALPNExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TALPNExtension)
public:
  TExtensionKind GetKind() const override { return TExtensionKind::ekALPN; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;
  std::vector<String>& Protocols() { return FProtocols; }
  const std::vector<String>& Protocols() const { return FProtocols; }

private:
  std::vector<String> FProtocols;

protected:
  void AssignTo(TPersistent& Dest) const override;
};

class TSupportedGroupsExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TSupportedGroupsExtension)
public:
  TExtensionKind GetKind() const override { return TExtensionKind::ekSupportedGroups; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;

  // A group already held raises seDuplicateKExNamedGroup.
  void Add(TVyEllipticCurve Curve) { Add(NamedGroupOf(Curve)); }
  void Add(TFFDHEGroup Group) { Add(NamedGroupOf(Group)); }
  void Add(TNamedGroup Group);
  void Clear();
  int Count() const { return FCount; }
  TNamedGroup Items(int Index) const;
  TGreaseIndex Grease = TGreaseIndex::giNone;

protected:
  void AssignTo(TPersistent& Dest) const override;

private:
  std::array<TNamedGroup, NamedGroupCount> FGroups{};
  int FCount = 0;
};

enum class TVyECPointFormat : uint8_t {
  pfUncompressed = 0,
  pfAnsiX962CompressedPrime = 1,
  pfAnsiX962CompressedChar2 = 2,
};
using TVyECPointFormats = TSmallSet<TVyECPointFormat, uint8_t>;

class TECPointFormatsExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TECPointFormatsExtension)
public:
  TExtensionKind GetKind() const override { return TExtensionKind::ekECPointFormats; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;

  TVyECPointFormats Formats{TVyECPointFormat::pfUncompressed};

protected:
  void AssignTo(TPersistent& Dest) const override;
};

// renegotiation_info (RFC 5746).
class TRenegotiationInfoExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TRenegotiationInfoExtension)
public:
  ~TRenegotiationInfoExtension() override;
  TExtensionKind GetKind() const override { return TExtensionKind::ekRenegotiationInfo; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;

  void Reset();
  void StartRenegotiation() { FRenegotiating = true; }
  bool Renegotiating() const { return FRenegotiating; }
  // The verify data of the last handshake's Finished messages.
  void SetClientVerifyData(const TBytes& Buffer, int Offset, int Count);
  void SetServerVerifyData(const TBytes& Buffer, int Offset, int Count);
  // Called on the sent extension with the received one.
  void Check(const TRenegotiationInfoExtension& Received);
  bool SecureRenegotiation() const { return FSecureRenegotiation; }
  const TBytes& PeerClientVerifyData() const { return FPeerClientVerifyData; }
  const TBytes& PeerServerVerifyData() const { return FPeerServerVerifyData; }

protected:
  void AssignTo(TPersistent& Dest) const override;

private:
  bool FRenegotiating = false;
  TBytes FClientVerifyData;
  TBytes FServerVerifyData;
  TBytes FPeerClientVerifyData;
  TBytes FPeerServerVerifyData;
  bool FSecureRenegotiation = false;
};

class TPaddingExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TPaddingExtension)
public:
  TExtensionKind GetKind() const override { return TExtensionKind::ekPadding; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;
  int PaddingLength() const { return FPaddingLength; }

  int FPaddingLength = 0;

protected:
  void AssignTo(TPersistent& Dest) const override;
};

class TSupportedVersionsExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TSupportedVersionsExtension)
public:
  TExtensionKind GetKind() const override { return TExtensionKind::ekSupportedVersions; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;

  TTLSVersion SelectedVersion = TTLSVersion::tvSSL3;
  TTLSVersions Versions;

protected:
  void AssignTo(TPersistent& Dest) const override;
};

enum class TVyPskKeyExchangeMode : uint8_t { pkmPskKe = 0, pkmPskDheKe = 1 };
using TVyPskKeyExchangeModes = TSmallSet<TVyPskKeyExchangeMode, uint8_t>;

class TPskKeyExchangeModesExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TPskKeyExchangeModesExtension)
public:
  TExtensionKind GetKind() const override { return TExtensionKind::ekPskKeyExchangeModes; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;

  TVyPskKeyExchangeModes Modes{TVyPskKeyExchangeMode::pkmPskKe, TVyPskKeyExchangeMode::pkmPskDheKe};

protected:
  void AssignTo(TPersistent& Dest) const override;
};

// pre_shared_key (RFC 8446 section 4.2.11). A client writes its identities with reserved
// binders that the protocol layer fills; a server reads as many binders as identities.
class TPreSharedKeyExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TPreSharedKeyExtension)
public:
  TExtensionKind GetKind() const override { return TExtensionKind::ekPreSharedKey; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;

  // Adds a copy of Ticket (an object of its class).
  void AddIdentity(const TTLSSessionTicket& Ticket);
  void Clear() { FIdentities.Clear(); }
  int Count() const { return FIdentities.Count(); }
  TTLSSessionTicket* Identities(int Index) const { return FIdentities.Items(Index); }
  const TBytes& IdentityData(int Index) const { return FIdentities.Items(Index)->Ticket; }
  // Where the binders list starts in the message last written (for the binder computation).
  int BindersPosition() const { return FBindersPosition; }

  int SelectedIdentity = 0;
  TVyHashAlgorithm HashAlgorithm = TVyHashAlgorithm::haSHA256;

protected:
  void AssignTo(TPersistent& Dest) const override;

private:
  TTLSSessionList FIdentities;
  int FBindersPosition = -1;
};

class TEarlyDataExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TEarlyDataExtension)
public:
  TExtensionKind GetKind() const override { return TExtensionKind::ekEarlyData; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;

  uint32_t MaxEarlyDataSize = 0;

protected:
  void AssignTo(TPersistent& Dest) const override;
};

class TCookieExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TCookieExtension)
public:
  TExtensionKind GetKind() const override { return TExtensionKind::ekCookie; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;

  TBytes Cookie;

protected:
  void AssignTo(TPersistent& Dest) const override;
};

// key_share (RFC 8446 section 4.2.8).
class TKeyShareExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TKeyShareExtension)
public:
  ~TKeyShareExtension() override;
  TExtensionKind GetKind() const override { return TExtensionKind::ekKeyShare; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;

  // A group already held raises seDuplicateKExNamedGroup; the share's key pair is made now.
  void Add(TVyEllipticCurve Curve);
  void Add(TFFDHEGroup Group);
  void Add(TNamedGroup Group);
  void Clear();
  int Count() const { return FCount; }
  // Range-checked as Items of the other lists.
  TNamedGroup Groups(int Index) const;
  TVyECKey* Keys(int Index) const;
  TVyECPoint* PeerKeys(int Index) const;
  const TBigInteger& DHPrivateKeys(int Index) const;
  const TBigInteger& DHPublicKeys(int Index) const;

  bool GroupOnly = false; // the HelloRetryRequest form: only the selected group is written
  TGreaseIndex Grease = TGreaseIndex::giNone;

protected:
  void AssignTo(TPersistent& Dest) const override;

private:
  struct TEntry {
    TNamedGroup Group{};
    std::unique_ptr<TVyECKey> Key;
    std::unique_ptr<TVyECPoint> PeerKey;
    TBigInteger DHPrivate;
    TBigInteger DHPublic;
  };
  const TEntry& Entry(int Index) const;
  void CheckNew(TNamedGroup Group) const;
  static void MakeDHPair(TEntry& Entry);
  TBytes KeyBytes(TEntry& Entry);

  std::array<TEntry, NamedGroupCount> FEntries;
  int FCount = 0;
};

class TGreaseExtension : public THelloExtension {
  LORQ_HELLO_EXTENSION(TGreaseExtension)
public:
  TGreaseExtension();
  TExtensionKind GetKind() const override { return TExtensionKind::ekGrease; }
  uint16_t GetExtensionType() const override { return FValue; }
  void WriteData(THandshakeMessage&) override {}
  void ReadData(THandshakeMessage& Message) override;

  uint16_t FValue;

protected:
  void AssignTo(TPersistent& Dest) const override;
};

} // namespace lorq
