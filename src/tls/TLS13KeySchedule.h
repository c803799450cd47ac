#pragma once
// HKDF (RFC 5869) and the TLS 1.3 labelled expansion (RFC 8446 section 7.1) that the TLS 1.3
// protocol layer builds its key schedule from.
#include <memory>

#include "security/platform/QxHMAC.h"

namespace lorq {

// The HKDF-Expand stream: T(i) = HMAC(prk, T(i - 1) + info + i), output T(1) + T(2) + ...
// Successive GetBytes continue the stream; it ends after 255 blocks (RFC 5869), and asking for
// more raises seInvalidInputArgs.
class THKDF {
public:
  // A null hash class or an empty key raises seInvalidInputArgs.
  THKDF(THashAlgorithmClass HashClass, const TBytes& Prk, const TBytes& Info);
  ~THKDF();
  THKDF(const THKDF&) = delete;
  THKDF& operator=(const THKDF&) = delete;

  TBytes GetBytes(int Count);

private:
  void NextBlock();

  std::unique_ptr<THMAC> FHMAC;
  TBytes FInfoAndCounter;
  TBytes FBlock;
  int FPosition = 0;
  TBytes FPrevious;
};

// HMAC(salt, ikm); an empty salt is an empty HMAC key (which HMAC pads to zeros).
TBytes HkdfExtract(THashAlgorithmClass HashClass, const TBytes& Salt, const TBytes& Ikm);
TBytes HkdfExpand(THashAlgorithmClass HashClass, const TBytes& Prk, const TBytes& Info, int Length);
// HKDF-Expand-Label(secret, "tls13 " + label, context, length). A context of 256 bytes or more
// raises seInvalidInputArgs (callers that must send an alert check it first).
TBytes HkdfExpandLabel(THashAlgorithmClass HashClass, const TBytes& Secret, const char* Label,
                       const TBytes& Context, int Length);

} // namespace lorq
