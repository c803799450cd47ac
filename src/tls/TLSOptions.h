#pragma once
// The settings of one TLS connection that the record layer, the handshake layer and the secure
// channel read. (The full options object with its certificate callbacks and hello extension
// lists comes with the TLS options work; this holds the settings these layers use.)
#include <functional>
#include <vector>

#include "tls/platform/TdsCipherSuites.h"
#include "tls/platform/TdsSSLTypes.h"

namespace lorq {

class TTLSOptions {
public:
  TTLSOptions() = default;
  TTLSOptions(const TTLSOptions&) = delete;
  TTLSOptions& operator=(const TTLSOptions&) = delete;

  void SetCipherSuites(const std::vector<TCipherSuite>& Suites) { CipherSuites = Suites; }

  std::vector<TCipherSuite> CipherSuites;
  TTLSCompressionMode CompressionMode = TTLSCompressionMode::tcmNone;
  TTLSVersions Versions;
  TConnectionSide Side = TConnectionSide::csClient;
  // Supplies the local certificates (server side: required before Connect).
  std::function<void()> OnGetCertificate;
  bool KeepOpenOnDestroy = false;
  bool AsynchronousRead = false;
  bool DeferHandshake = false;
  bool ClientKeyRenewal = false;
  int32_t Timeout = 0; // milliseconds
  TTLSSessionState* Session = nullptr;
  uint32_t SessionTicketLifetime = 600; // seconds
  // Application hooks of session-ticket protection (server side); unassigned: the built-in
  // protection under process-wide rotating keys.
  std::function<void(TBytes& Name, TBytes& Key)> OnGetTicketKeys;
  std::function<TBytes(const TBytes& Name)> OnFindTicketKey;
  std::function<void(TTLSSessionState& Session, TTLSSessionTicket& Ticket)> OnEncryptTicket;
  std::function<bool(TTLSSessionTicket& Ticket, TTLSSessionState& Session)> OnDecryptTicket;
};

} // namespace lorq
