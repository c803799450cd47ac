#pragma once
// How far a server's certificate chain can be trusted: chain order, chain verification, the
// system root store, the host name and the key usages.
#include "tls/TLSOptions.h"
#include "tls/platform/TdsCryptoAPIStorage.h"

namespace lorq {

class TCertificateVerifier {
public:
  TCertificateVerifier() = delete;

  // True when HostName matches the DNS name CertificateName: labels compared one by one,
  // ASCII letters without case, empty labels (a trailing dot) dropped. The certificate's
  // leftmost label may hold one "*" (the whole label, or one star within it) that matches
  // within that label only; never over a name of two labels ("*.com") or in an A-label
  // ("xn--"). "?" and "[" are plain characters.
  static bool MatchHostName(StringView HostName, StringView CertificateName);

  // Orders and checks Certificates (the server's own first, then the others as received;
  // the list may be reordered) with the certificate settings of Options. An empty list raises
  // EVyError seCertificateNotExists.
  static TVyCertificateStatuses CheckServerChain(TVyCertificateList& Certificates,
                                                 const TTLSOptions& Options);

  // The 16 bytes of an IPv6 or 4 bytes of an IPv4 literal (brackets allowed around IPv6);
  // empty when Host is not an IP literal.
  static TBytes ParseIPLiteral(StringView Host);
};

} // namespace lorq
