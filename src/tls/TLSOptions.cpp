#include "tls/TLSOptions.h"

namespace lorq {

void TTLSOptions::AssignTo(TPersistent& Dest) const {
  auto* d = dynamic_cast<TTLSOptions*>(&Dest);
  if (!d) {
    TPersistent::AssignTo(Dest);
    return;
  }
  if (d == this) return;
  d->SetCipherSuites(FCipherSuites);
  d->CompressionMode = CompressionMode;
  d->Versions = Versions;
  d->Side = Side;
  d->OnGetCertificate = OnGetCertificate;
  d->OnServerCertificateValidation = OnServerCertificateValidation;
  d->OnGetCRL = OnGetCRL;
  d->OnQueryCertificateValidation = OnQueryCertificateValidation;
  d->CACertificate = CACertificate;
  d->CertificateStorage = CertificateStorage;
  d->IgnoreServerCertificateConstraints = IgnoreServerCertificateConstraints;
  d->IgnoreServerCertificateInsecurity = IgnoreServerCertificateInsecurity;
  d->IgnoreServerCertificateValidity = IgnoreServerCertificateValidity;
  d->TrustSelfSignedCertificate = TrustSelfSignedCertificate;
  d->TrustServerCertificate = TrustServerCertificate;
  d->ServerName = ServerName;
  d->SortCertificateChain = SortCertificateChain;
  d->NoEmptyFragment = NoEmptyFragment;
  d->KeepOpenOnDestroy = KeepOpenOnDestroy;
  d->AsynchronousRead = AsynchronousRead;
  d->DeferHandshake = DeferHandshake;
  d->MinDHKeyLength = MinDHKeyLength;
  d->ClientKeyRenewal = ClientKeyRenewal;
  d->Timeout = Timeout;
  d->RenegotiationMode = RenegotiationMode;
  d->ClientHelloExtensions = ClientHelloExtensions;
  d->ServerHelloExtensions = ServerHelloExtensions;
  d->Session = Session;
  d->CertificateAuthorities = CertificateAuthorities;
  d->SessionTicketLifetime = SessionTicketLifetime;
  d->NamedGroups = NamedGroups;
  d->OnGetTicketKeys = OnGetTicketKeys;
  d->OnFindTicketKey = OnFindTicketKey;
  d->OnEncryptTicket = OnEncryptTicket;
  d->OnDecryptTicket = OnDecryptTicket;
}

std::unique_ptr<TTLSSessionTicket> TTLSSession::NewInstance() const {
  return std::make_unique<TTLSSession>();
}

void TTLSSession::AssignTo(TPersistent& Dest) const {
  if (auto* d = dynamic_cast<TTLSSession*>(&Dest); d && d != this)
    d->FExtensions.Assign(FExtensions);
  TTLSSessionTicket::AssignTo(Dest);
}

} // namespace lorq
