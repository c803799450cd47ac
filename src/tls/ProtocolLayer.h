#pragma once
// The version-specific half of a handshake: the base keeps the transcript and the master secret
// and defines the operations that SSL 3.0, TLS 1.0-1.2 and TLS 1.3 each supply.
#include <memory>

#include "security/platform/QxHashAlgorithm.h"
#include "security/x509/X509Names.h"
#include "tls/HelloExtensions.h"
#include "tls/platform/Certificates.h"
#include "tls/platform/TdsCipherSuites.h"
#include "tls/platform/TdsSSLMessages.h"
#include "tls/platform/TdsSSLTypes.h"

namespace lorq {

class THandshakeLayer;

enum class TKeyMaterialKind : uint8_t { kmWrite = 0, kmRead = 1, kmBoth = 2 };

class TProtocolLayer {
public:
  TProtocolLayer(THandshakeLayer* HandshakeLayer, TConnectionSide Side);
  // Takes over Previous's transcript and master secret (Previous keeps neither); a null
  // Previous raises seInvalidInputArgs.
  TProtocolLayer(TProtocolLayer* Previous, TConnectionSide Side);
  virtual ~TProtocolLayer();
  TProtocolLayer(const TProtocolLayer&) = delete;
  TProtocolLayer& operator=(const TProtocolLayer&) = delete;

  virtual void InsertMessageHash() {}
  virtual std::unique_ptr<TKeyMaterial> CreateKeyMaterial(const TCipherDefinition& Definition,
                                                          TKeyMaterialKind Kind) = 0;
  virtual void SaveTranscriptHash() {}
  virtual void DeriveEarlySecret(const TBytes& PreSharedKey) { (void)PreSharedKey; }
  virtual void DeriveHandshakeSecret(const TBytes& SharedSecret) { (void)SharedSecret; }
  virtual void DeriveApplicationSecrets() {}
  virtual void DeriveResumptionSecret() {}
  // Next client (resp. server) application traffic secret.
  virtual void UpdateTrafficSecret() {}
  virtual void UpdatePeerTrafficSecret() {}
  virtual void ComputeMasterSecret(const TBytes& PreMaster, const TBytes& Seed,
                                   const TBytes& Label) = 0;
  // CertificateRequest of TLS 1.2 and older: rsa_sign and ecdsa_sign, the signature
  // algorithms, and the acceptable authorities (none: an empty list).
  virtual void WriteCertificateRequest(THandshakeMessage& Message,
                                       const TVyDistinguishedNameList* Authorities);
  // The authorities asked for; null when the request names authorities but allows neither
  // RSA nor ECDSA certificates.
  virtual std::unique_ptr<TVyDistinguishedNameList>
  ReadCertificateRequest(THandshakeMessage& Message);
  virtual void WriteSignatureAlgorithms(THandshakeMessage& Message) { (void)Message; }
  virtual void ReadSignatureAlgorithms(THandshakeMessage& Message) { (void)Message; }
  // Certificate bodies of TLS 1.2 and older: a 24-bit total, each DER with a 24-bit length.
  // Read certificates are named by their position ("0", "1", ...).
  virtual void WriteCertificate(THandshakeMessage& Message, const TVyCertificateList* List);
  virtual void ReadCertificate(THandshakeMessage& Message, TVyCertificateList& List);
  // Signatures of SSL 3.0, TLS 1.0 and 1.1: RSA keys sign the MD5 || SHA-1 digest, EC keys
  // its SHA-1 half (RFC 4492). CertificateVerify covers the transcript, ServerKeyExchange the
  // hello randoms and the parameters written (read) so far.
  virtual void SignCertificateVerify(THandshakeMessage& Message, const TVyCertificate* Certificate);
  virtual void SignServerKeyExchange(THandshakeMessage& Message, const TVyCertificate* Certificate);
  virtual void VerifyServerKeyExchange(THandshakeMessage& Message,
                                       const TVyCertificate* Certificate);
  virtual void VerifyCertificateVerify(THandshakeMessage& Message,
                                       const TVyCertificate* Certificate);
  virtual void WriteFinished(THandshakeMessage& Message) = 0;
  virtual void VerifyFinished(const uint8_t* Bytes, int Offset, int Count) = 0;
  // NewSessionTicket of TLS 1.2: a server seals the session; a client keeps the ticket.
  virtual void WriteNewSessionTicket(THandshakeMessage& Message, TTLSSessionState& Session);
  virtual void ReadNewSessionTicket(THandshakeMessage& Message, TTLSSessionState& Session);
  // Server side: resumes from the session_ticket extension's ticket when it opens; Index
  // becomes 0 then, else -1.
  virtual void CheckPreSharedKey(THandshakeMessage& Message, const THelloExtensions& Extensions,
                                 TTLSSessionState& Session, int& Index);
  virtual std::unique_ptr<THashAlgorithm> CreateHandshakeHash() = 0;
  virtual TTLSVersion GetVersion() const = 0;

  // Wipes the transcript and the master secret.
  void Clear();
  // Wipes the transcript's bytes from Length on (Length beyond it changes nothing).
  void TruncateTranscript(int Length);
  void AddToTranscript(const THandshakeMessage& Message);
  void AppendTranscript(const uint8_t* Bytes, int Offset, int Count);
  // The digest of the whole transcript, recomputed only when it grew.
  const TBytes& GetTranscriptHash();
  // The master secret from the pre-master secret: the extended form (RFC 7627) when it was
  // negotiated, else over the hello randoms.
  void ComputeMasterSecret(const TBytes& PreMaster);
  const TBytes& MasterSecret() const { return FMasterSecret; }
  void SetMasterSecret(const TBytes& Secret);
  TCipherSuite GetCipherSuite() const;
  THandshakeLayer* HandshakeLayer() const { return FHandshakeLayer; }
  TConnectionSide Side() const { return FSide; }
  int TranscriptLength() const { return FTranscriptLength; }
  // Bytes reserved for the transcript (it grows by half its size).
  int TranscriptCapacity() const { return static_cast<int>(FTranscript.size()); }
  const uint8_t* TranscriptData() const { return FTranscript.data(); }

  // Session tickets of a server side. EncryptTicket seals the session into a new ticket;
  // DecryptTicket restores a session from one and answers false for any ticket it cannot
  // accept (unknown key, damaged, too old). ObfuscatedAge is the client's ticket age when the
  // ticket arrived with one (TLS 1.3).
  std::unique_ptr<TTLSSessionTicket> EncryptTicket(TTLSSessionState& Session);
  bool DecryptTicket(TTLSSessionTicket& Ticket, TTLSSessionState& Session,
                     const uint32_t* ObfuscatedAge = nullptr);
  // The name and key that new tickets are sealed with.
  void GetTicketKeys(TBytes& Name, TBytes& Key);
  // The key of a ticket whose first bytes are Name; empty when none matches.
  TBytes FindTicketKey(const TBytes& Name);

protected:
  // The digest that the older versions sign for Key: MD5 || SHA-1, or SHA-1 alone for EC.
  TBytes LegacySignatureDigest(const TVyAsymmetricKey& Key, const uint8_t* Data, size_t Count,
                               bool WithMasterSecret);
  TBytes LegacySign(const TVyAsymmetricKey& Key, const TBytes& Digest);
  bool LegacyVerify(const TVyAsymmetricKey& Key, const TBytes& Digest, const TBytes& Signature);
  // Randoms followed by the message body from its start up to End.
  TBytes KeyExchangeInput(const THandshakeMessage& Message, int End) const;

  THandshakeLayer* FHandshakeLayer;
  TConnectionSide FSide;
  TBytes FTranscript;
  int FTranscriptLength = 0;
  int FHashedLength = -1;
  TBytes FTranscriptHash;
  TBytes FMasterSecret;
  std::unique_ptr<THashAlgorithm> FHandshakeHash;
  uint8_t FTicketCounter = 0;
};

// The clock of the built-in ticket protection, in Unix seconds (tests move it).
void SetTicketClock(int64_t (*Clock)());
// Forgets the process-wide ticket keys (tests of the rotation).
void ResetTicketKeys();

} // namespace lorq
