// Fuzzes the certificate services: the first byte picks what the rest is: a certificate (read,
// then checked as a one- and two-certificate chain and as a server chain), a CRL, a host name
// and a certificate name separated by a zero byte, or PEM text. Reading may only succeed or
// raise one of the system's errors.
#include "rtl/Exception.h"
#include "rtl/Strings.h"
#include "tls/CertificateVerifier.h"

using namespace lorq;

namespace {

void Certificate(const TBytes& Der) {
  std::unique_ptr<TVyCertificate> cert;
  try {
    cert = TVyCertificate::FromDer(Der);
  } catch (const EVyError&) {
    return;
  }
  (void)cert->IsSelfSigned();
  (void)cert->SubjectCommonName();
  TVyCertificateList chain(false);
  chain.Add(cert.get());
  TVyCertificateStatuses status;
  TVyCertificateChain::VerifyChain({}, chain, status);
  chain.Add(cert.get());
  TVyGetCRLEvent none = [](void*, const TVyGeneralNames&, bool, std::shared_ptr<TVyCRL>&) {};
  TVyCertificateChain::VerifyChain(none, chain, status);
  TVyCertificateList received;
  received.Add(std::move(cert));
  TTLSOptions options;
  options.SortCertificateChain = true;
  options.ServerName = u"fuzz.example";
  try {
    TCertificateVerifier::CheckServerChain(received, options);
    options.ServerName = u"127.0.0.1";
    TCertificateVerifier::CheckServerChain(received, options);
  } catch (const EVyError& e) {
    // A subject without a common name and no DNS names.
    if (e.ErrorCode() != TVyErrorCode::seDistinguishedNameNotFound) throw;
  }
}

void Crl(const TBytes& Der) {
  try {
    std::shared_ptr<TVyCRL> crl = TVyCRL::FromDer(Der);
    (void)crl->IsRevoked(TBytes{1});
  } catch (const EVyError&) {
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The store is not what is fuzzed here; keep it empty and quick.
  TVyCryptoAPIStorage::SetSystemRootLocation(u"/nonexistent");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  TBytes rest(Data + 1, Data + Size);
  try {
    switch (Data[0] % 4) {
    case 0:
      Certificate(rest);
      break;
    case 1:
      Crl(rest);
      break;
    case 2: {
      std::string text(rest.begin(), rest.end());
      size_t zero = text.find('\0');
      String host = Utf8ToString(text.substr(0, zero));
      String name = zero == std::string::npos ? String() : Utf8ToString(text.substr(zero + 1));
      (void)TCertificateVerifier::MatchHostName(host, name);
      (void)TCertificateVerifier::ParseIPLiteral(host);
      break;
    }
    default:
      for (const TBytes& der : ReadPemCertificates(std::string(rest.begin(), rest.end())))
        Certificate(der);
    }
  } catch (const EAssertionFailed&) {
    __builtin_trap(); // a broken invariant is a finding, not a refusal
  }
  return 0;
}
