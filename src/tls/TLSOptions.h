#pragma once
// TTLSOptions, the one settings object of a TLS connection that the channel, the record and
// handshake layers and the certificate checks share, and TTLSSession, a received session ticket
// kept with the extensions that came with it.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "rtl/Persistent.h"
#include "security/x509/X509Extensions.h"
#include "security/x509/X509Names.h"
#include "tls/HelloExtensions.h"
#include "tls/platform/TdsCipherSuites.h"
#include "tls/platform/Certificates.h"
#include "tls/platform/TdsSSLTypes.h"

namespace lorq {

// Supplies the local certificates for a CertificateRequest naming these CA names.
using TGetCertificateEvent = std::function<void(
    void* Sender, const TVyDistinguishedNameList& CANames, TVyCertificateList& Certificates)>;
// Asked before the chain check; setting Validate to false skips it.
using TQueryCertificateValidationEvent = std::function<void(bool& Validate)>;
// Session-ticket protection hooks of a server: the current key (name and key), the key for a
// received name (empty when none), sealing a session into Ticket's bytes, and opening a ticket
// into Session (Accepted set when it is good).
using TGetTicketKeysEvent = std::function<void(TBytes& Name, TBytes& Key)>;
using TFindTicketKeyEvent = std::function<void(const TBytes& Name, TBytes& Key)>;
using TEncryptTicketEvent =
    std::function<void(const TTLSSessionState& Session, TTLSSessionTicket& Ticket)>;
using TDecryptTicketEvent =
    std::function<void(const TBytes& Ticket, TTLSSessionState& Session, bool& Accepted)>;

// The three-valued setting the options carry without reading it.
enum class TTLSRenegotiationMode : uint8_t { rmNever = 0, rmOnce = 1, rmFreely = 2 };

class TTLSOptions : public TPersistent {
public:
  TTLSOptions() = default;
  TTLSOptions(const TTLSOptions&) = delete;
  TTLSOptions& operator=(const TTLSOptions&) = delete;

  const char* ClassName() const override { return "TTLSOptions"; }

  const std::vector<TCipherSuite>& CipherSuites() const { return FCipherSuites; }
  // Keeps a copy of Suites, in the same order.
  void SetCipherSuites(const std::vector<TCipherSuite>& Suites) { FCipherSuites = Suites; }

  TTLSCompressionMode CompressionMode = TTLSCompressionMode::tcmNone;
  TTLSVersions Versions;
  TConnectionSide Side = TConnectionSide::csClient;
  TGetCertificateEvent OnGetCertificate;
  TVyServerCertificateValidationEvent OnServerCertificateValidation;
  TVyGetCRLEvent OnGetCRL;
  TQueryCertificateValidationEvent OnQueryCertificateValidation;
  TVyCertificate* CACertificate = nullptr;             // weak
  TVyCertificateStorage* CertificateStorage = nullptr; // weak
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool IgnoreServerCertificateValidity = false;
  bool TrustSelfSignedCertificate = false;
  bool TrustServerCertificate = false;
  String ServerName;
  bool SortCertificateChain = false;
  bool NoEmptyFragment = false;
  bool KeepOpenOnDestroy = false;
  bool AsynchronousRead = false;
  bool DeferHandshake = false;
  int32_t MinDHKeyLength = 1024; // bits
  bool ClientKeyRenewal = false;
  int32_t Timeout = 0; // milliseconds
  TTLSRenegotiationMode RenegotiationMode = TTLSRenegotiationMode::rmOnce;
  THelloExtensions* ClientHelloExtensions = nullptr;                // weak
  THelloExtensions* ServerHelloExtensions = nullptr;                // weak
  TTLSSessionState* Session = nullptr;                              // weak
  std::shared_ptr<TVyDistinguishedNameList> CertificateAuthorities; // shared, not read
  int32_t SessionTicketLifetime = 600;                              // seconds
  TNamedGroups NamedGroups = TNamedGroups::FromBits(0x7FF00F01);
  TGetTicketKeysEvent OnGetTicketKeys;
  TFindTicketKeyEvent OnFindTicketKey;
  TEncryptTicketEvent OnEncryptTicket;
  TDecryptTicketEvent OnDecryptTicket;

protected:
  // Copies every setting; weak references stay weak references to the same objects.
  void AssignTo(TPersistent& Dest) const override;

private:
  std::vector<TCipherSuite> FCipherSuites;
};

// A received session ticket with the extensions that arrived with it.
class TTLSSession : public TTLSSessionTicket {
public:
  TTLSSession() = default;
  const char* ClassName() const override { return "TTLSSession"; }
  std::unique_ptr<TTLSSessionTicket> NewInstance() const override;

  THelloExtensions& Extensions() { return FExtensions; }
  const THelloExtensions& Extensions() const { return FExtensions; }

protected:
  void AssignTo(TPersistent& Dest) const override;

private:
  THelloExtensions FExtensions;
};

} // namespace lorq
