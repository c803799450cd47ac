#pragma once
// The system's trusted root certificates: a storage read from a CA bundle file or a folder of
// PEM files, and the process-wide store that answers whether a trusted root issued a
// certificate.
#include "tls/platform/Certificates.h"

namespace lorq {

class TVyCryptoAPIStorage : public TVyCertificateStorage {
public:
  TVyCryptoAPIStorage() = default;

  // Adds every certificate of Path: a file of PEM blocks (or one DER certificate), or a folder
  // whose files are read in name order. A certificate seen before and blocks that do not read
  // as certificates are skipped; a missing path adds nothing. Returns the number added.
  int Open(StringView Path);
  const String& Location() const { return FLocation; }

  // 0 (csValid) when a trusted root of the system store whose subject is Certificate's issuer
  // signed it and is within its validity period now; otherwise the status of the best failing
  // candidate: csExpired (a root that signed it has expired or is not yet valid),
  // csInvalidSignature (a root of that name did not sign it), csUntrustedRoot (no root of that
  // name).
  static int CheckTrustCertificateByIssuer(const TVyCertificate& Certificate);
  // The same against this storage at a given UTC time.
  int CheckIssuer(const TVyCertificate& Certificate, TDateTime UtcNow) const;

  // The process-wide system store, opened on first use from the setting, else from
  // SSL_CERT_FILE and SSL_CERT_DIR, else the distribution's bundle
  // "/etc/ssl/certs/ca-certificates.crt", else the folder "/etc/ssl/certs".
  static std::shared_ptr<const TVyCryptoAPIStorage> SystemRoots();
  // Sets the location of the system store (a file or folder; empty restores the default
  // search). The store is opened again on its next use; stores already handed out stay valid.
  static void SetSystemRootLocation(StringView Path);

private:
  void AddDer(const TBytes& Der, int& Added);
  void AddFile(const std::string& Path, int& Added);

  String FLocation;
};

} // namespace lorq
