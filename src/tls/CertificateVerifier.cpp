#include "tls/CertificateVerifier.h"

#include <arpa/inet.h>

#include "rtl/Strings.h"
#include "security/VyUtils.h"

namespace lorq {

namespace {

using S = TVyCertificateStatus;

Char FoldAscii(Char C) {
  return C >= u'A' && C <= u'Z' ? static_cast<Char>(C + 32) : C;
}

bool SameAscii(StringView A, StringView B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (FoldAscii(A[i]) != FoldAscii(B[i])) return false;
  return true;
}

// The leftmost certificate label Pattern, holding one star, against the host label Label.
bool MatchWildcardLabel(StringView Label, StringView Pattern) {
  size_t star = Pattern.find(u'*');
  StringView prefix = Pattern.substr(0, star), suffix = Pattern.substr(star + 1);
  if (suffix.find(u'*') != StringView::npos) return false;
  // A partial wildcard inside an A-label would match by accident of the encoding.
  if (Pattern.size() > 1 &&
      SameAscii(Pattern.substr(0, std::min<size_t>(4, Pattern.size())), u"xn--"))
    return false;
  if (Label.size() < prefix.size() + suffix.size()) return false;
  return SameAscii(Label.substr(0, prefix.size()), prefix) &&
         SameAscii(Label.substr(Label.size() - suffix.size()), suffix);
}

// Hexadecimal octets separated by blanks, as the general names give an IP address.
TBytes HexOctets(StringView Text) {
  TBytes out;
  int nibbles = 0;
  uint8_t acc = 0;
  for (Char c : Text) {
    int v = c >= u'0' && c <= u'9'   ? c - u'0'
            : c >= u'A' && c <= u'F' ? c - u'A' + 10
            : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                     : -1;
    if (v < 0) continue;
    acc = static_cast<uint8_t>(acc << 4 | v);
    if (++nibbles == 2) {
      out.push_back(acc);
      nibbles = 0;
      acc = 0;
    }
  }
  return out;
}

bool HostNameMatches(const TVyCertificate& Leaf, const String& ServerName) {
  auto* san = Leaf.Find<TVyCertSubjectAlternativeNameExtension>();
  const TVyGeneralNames* names = san ? san->Names() : nullptr;

  // An IP literal is compared only with the iPAddress entries: a DNS name or common name that
  // spells the address is not an address the issuer vouched for.
  TBytes ip = TCertificateVerifier::ParseIPLiteral(ServerName);
  if (!ip.empty()) {
    for (int i = 0; names && i < names->Count(); ++i)
      if (SameText(names->Items(i)->NameType(), u"IPAddress") &&
          HexOctets(names->Items(i)->Value()) == ip)
        return true;
    return false;
  }

  bool sawDNSName = false;
  for (int i = 0; names && i < names->Count(); ++i) {
    const TVyGeneralName& name = *names->Items(i);
    if (!SameText(name.NameType(), u"DNSName")) continue;
    sawDNSName = true;
    if (TCertificateVerifier::MatchHostName(ServerName, name.Value())) return true;
  }
  if (sawDNSName) return false;
  // Without DNS names the subject's common name stands for the host; a subject without one
  // raises seDistinguishedNameNotFound.
  return TCertificateVerifier::MatchHostName(ServerName,
                                             Leaf.SubjectName().GetAttributeValue(u"2.5.4.3"));
}

} // namespace

bool TCertificateVerifier::MatchHostName(StringView HostName, StringView CertificateName) {
  std::vector<String> host, cert;
  SplitDelimitedText(&host, HostName, u'.', false);
  SplitDelimitedText(&cert, CertificateName, u'.', false);
  if (host.size() != cert.size()) return false;
  for (size_t i = 0; i < cert.size(); ++i) {
    bool wildcard = cert[i].find(u'*') != String::npos;
    if (!wildcard) {
      if (!SameAscii(host[i], cert[i])) return false;
    } else if (i != 0 || cert.size() < 3 || !MatchWildcardLabel(host[i], cert[i])) {
      return false;
    }
  }
  return true;
}

TBytes TCertificateVerifier::ParseIPLiteral(StringView Host) {
  std::string text = StringToUtf8(Host);
  // Brackets belong to IPv6 literals only (RFC 3986 host syntax).
  bool bracketed = text.size() > 2 && text.front() == '[' && text.back() == ']';
  if (bracketed) text = text.substr(1, text.size() - 2);
  uint8_t buffer[16];
  if (!bracketed && inet_pton(AF_INET, text.c_str(), buffer) == 1)
    return TBytes(buffer, buffer + 4);
  if (inet_pton(AF_INET6, text.c_str(), buffer) == 1) return TBytes(buffer, buffer + 16);
  return {};
}

TVyCertificateStatuses TCertificateVerifier::CheckServerChain(TVyCertificateList& Certificates,
                                                              const TTLSOptions& Options) {
  if (Certificates.Empty()) throw EVyError(TVyErrorCode::seCertificateNotExists);

  // The chain refers to the certificates; it owns none.
  TVyCertificateList chain(false);
  TVyCertificate* current = Certificates.First();
  chain.Add(current);
  if (!Options.SortCertificateChain) {
    for (int i = 1; i < Certificates.Count(); ++i)
      chain.Add(Certificates.Items(i));
  } else if (!current->IssuerName().Equals(&current->SubjectName())) {
    for (int p = 1; p < Certificates.Count(); ++p) {
      int found = -1;
      for (int i = p; i < Certificates.Count() && found < 0; ++i)
        if (Certificates.Items(i)->SubjectName().Equals(&current->IssuerName())) found = i;
      if (found < 0) break;
      Certificates.Move(found, p);
      TVyCertificate* next = Certificates.Items(p);
      // A root sent by the server is not taken on its word: the store decides about the top.
      if (next->IsSelfIssued()) break;
      chain.Add(next);
      current = next;
    }
  }

  // The cross-signed ISRG root: its issuer's root has expired, and the store holds the
  // self-signed ISRG Root X1 that issued the certificate below it.
  if (chain.Count() > 1 && SameText(chain.Last()->IssuerCommonName(), u"DST Root CA X3") &&
      SameText(chain.Last()->SubjectCommonName(), u"ISRG Root X1"))
    chain.Delete(chain.Count() - 1);

  TVyCertificate* last = chain.Last();
  TVyCertificateStatuses status;
  if (chain.Count() == 1 && last->IsSelfSigned()) {
    if (!Options.TrustSelfSignedCertificate) {
      // Trusted when the root store holds it (a root of its name and key): then its own
      // validity and extensions are checked as any anchor's; otherwise it is untrusted.
      if (TVyCryptoAPIStorage::CheckTrustCertificateByIssuer(*last) == 0) {
        TVyCertificateChain::VerifyChain(Options.OnGetCRL, chain, status);
      } else {
        status.Include(S::csOtherError);
        status.Include(S::csUntrustedRoot);
      }
    }
  } else if (Options.CACertificate) {
    chain.Add(Options.CACertificate);
    TVyCertificateChain::VerifyChain(Options.OnGetCRL, chain, status);
    chain.Remove(Options.CACertificate);
  } else {
    if (Options.CertificateStorage)
      if (TVyCertificate* issuer =
              Options.CertificateStorage->FindBySubjectName(last->IssuerName()))
        chain.Add(issuer);
    TVyCertificateChain::VerifyChain(Options.OnGetCRL, chain, status);
    int answer = TVyCryptoAPIStorage::CheckTrustCertificateByIssuer(*last);
    if (answer == 0)
      status.Exclude(S::csUntrustedRoot);
    else if (answer >= 1 && answer <= 15)
      status.Include(static_cast<S>(answer));
  }

  TVyCertificate* leaf = chain.First();
  if (!Options.ServerName.empty() && !HostNameMatches(*leaf, Options.ServerName))
    status.Include(S::csInvalidSubjectName);

  if (auto* ku = leaf->Find<TVyCertKeyUsageExtension>())
    if (!ku->KeyUsage().Contains(TVyKeyUsageFlag::kuDigitalSignature))
      status.Include(S::csInvalidKeyUsage);

  if (auto* eku = leaf->Find<TVyCertExtendedKeyUsageExtension>(); eku && eku->Critical()) {
    bool serverAuth = false;
    for (int i = 0; eku->Usages() && i < eku->Usages()->Count() && !serverAuth; ++i)
      serverAuth = eku->Usages()->Items(i)->Value() == u"1.3.6.1.5.5.7.3.1";
    if (!serverAuth) status.Include(S::csInvalidKeyUsage);
  }

  if (Options.OnServerCertificateValidation)
    Options.OnServerCertificateValidation(nullptr, leaf, chain, status);
  return status;
}

} // namespace lorq
