#pragma once
// Signature checks of certificates and CRLs: a signature over data, verified with the public key
// of a SubjectPublicKeyInfo under a certificate's signature algorithm.
#include "security/x509/Ambrel.h"

namespace lorq {

// True when Signature is a valid signature of Data by the key of KeyInfo (the DER of a
// SubjectPublicKeyInfo) under Algorithm. A malformed key, a key that does not fit the algorithm
// and an algorithm this build cannot check all give false.
bool VerifyKeyInfoSignature(const TBytes& KeyInfo, const TBytes& Data, const TBytes& Signature,
                            const TVySignatureAlgorithmIdentifier& Algorithm);

} // namespace lorq
