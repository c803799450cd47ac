#pragma once
// What a signature scheme asks of a key: its parts, the PSS salt length, and whether a
// certificate key can make or check signatures of the scheme.
#include "security/VyCryptoFactory.h"
#include "tls/HelloExtensionClasses.h"
#include "tls/platform/CertificateKeys.h"

namespace lorq {

inline const TTLSSignatureAndHashAlgorithm& SchemeParts(TSignatureScheme Scheme) {
  return SignatureSchemeParts[static_cast<size_t>(Scheme)];
}

// The digest size for a PSS scheme, -1 for the others.
inline int SchemeSaltLength(TSignatureScheme Scheme) {
  const auto& parts = SchemeParts(Scheme);
  if (parts.Padding != TVyPaddingMode::pmPSS) return -1;
  return TVyCryptoFactory::GetHashClass(parts.Hash)->GetHashSize();
}

// The key's algorithm (Ed25519 apart from ECDSA) and, where the scheme names one, its padding.
inline bool SchemeFitsKey(const TVyAsymmetricKey& Key, TSignatureScheme Scheme) {
  const auto& parts = SchemeParts(Scheme);
  if (parts.Signature != Key.Algorithm()) return false;
  if (Key.Algorithm() == TVyAsymmetricAlgorithm::aaEC &&
      (Scheme == TSignatureScheme::ssEd25519) != Key.IsEd25519())
    return false;
  return parts.KeyPadding == TVyPaddingMode::pmNone || parts.KeyPadding == Key.KeyPadding();
}

// The first scheme of Extensions' signature_algorithms that fits Key and does not hash with
// SHA-1; Scheme stays as it is when none does, or when there is no such list.
inline void PickListedScheme(const THelloExtensions* Extensions, const TVyAsymmetricKey& Key,
                             TSignatureScheme& Scheme) {
  if (Extensions == nullptr) return;
  const auto* algorithms = Extensions->Find<TSignatureAlgorithmsExtension>();
  if (algorithms == nullptr) return;
  for (int i = 0; i < algorithms->Count(); ++i) {
    const TSignatureScheme s = algorithms->Items(i);
    if (SchemeFitsKey(Key, s) && SchemeParts(s).Hash != TVyHashAlgorithm::haSHA1) {
      Scheme = s;
      return;
    }
  }
}

} // namespace lorq
