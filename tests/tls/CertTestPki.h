#pragma once
// A test PKI made with the openssl command in a scratch folder: keys, CA and leaf certificates
// with chosen extensions, dates and digests, CRLs, and `openssl verify` runs to compare with.
#include <ctime>
#include <string>

#include "security/x509/X509TestUtil.h"
#include "tls/platform/Certificates.h"

namespace lorq::certtest {

using x509test::TempDir;

inline const char* const CAConfig = R"([ca]
default_ca = CA_default
[CA_default]
dir = .
database = index.txt
new_certs_dir = .
serial = serial
crlnumber = crlnumber
default_md = sha256
default_crl_days = 30
policy = policy_any
preserve = yes
unique_subject = no
copy_extensions = none
email_in_dn = no
[policy_any]
commonName = optional
organizationName = optional
[req]
distinguished_name = dn
[dn]
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[int]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
crlDistributionPoints = URI:http://crl.test/root.crl
[int_pathlen0]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
crlDistributionPoints = URI:http://crl.test/root.crl
[not_ca]
basicConstraints = critical,CA:FALSE
keyUsage = critical,keyCertSign,cRLSign
[no_cert_sign]
basicConstraints = critical,CA:TRUE
keyUsage = critical,digitalSignature,cRLSign
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:lorq.test,DNS:*.lorq.test
crlDistributionPoints = URI:http://crl.test/int.crl
[leaf_critical]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
subjectAltName = DNS:lorq.test
1.2.3.4 = critical,ASN1:NULL
[plain]
basicConstraints = CA:FALSE
[crl_only_ca]
issuingDistributionPoint = critical,@idp_only_ca
[idp_only_ca]
onlyCA = TRUE
[crl_other_point]
issuingDistributionPoint = critical,@idp_other_point
[idp_other_point]
fullname = URI:http://crl.test/other.crl
[crl_own_point]
issuingDistributionPoint = critical,@idp_own_point
[idp_own_point]
fullname = URI:http://crl.test/int.crl
onlyuser = TRUE
[crl_unknown_critical]
1.2.3.4 = critical,ASN1:NULL
)";

// YYMMDDHHMMSSZ for now plus Days (negative: in the past).
inline std::string Date(int Days) {
  std::time_t t = std::time(nullptr) + static_cast<std::time_t>(Days) * 86400;
  std::tm tm;
  gmtime_r(&t, &tm);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%y%m%d%H%M%SZ", &tm);
  return buffer;
}

class TPki {
public:
  TPki() {
    Dir.Write("ca.cnf", CAConfig);
    Run("touch index.txt && echo 1000 >serial && echo 1000 >crlnumber");
  }

  // Runs a step; the first failing one is kept in Failure with the log.
  bool Run(const std::string& Command) {
    if (!Failure.empty()) return false;
    if (!Dir.Run(Command)) Failure = Command + "\n" + Dir.Log();
    return Failure.empty();
  }

  // A key: "ec" (P-256) or "rsa" (2048 bits).
  void Key(const std::string& Name, const std::string& Type = "ec") {
    Run(Type == "rsa"
            ? "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + Name + ".key"
            : "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + Name +
                  ".key");
  }

  // Name.pem for subject Subject with key Name.key (made when missing), signed by Issuer
  // (empty: self-signed) with the extension section Section, valid from From to To days from
  // now, with digest Md.
  void Cert(const std::string& Name, const std::string& Subject, const std::string& Issuer,
            const std::string& Section, int From = -1, int To = 30,
            const std::string& Md = "sha256", const std::string& KeyName = "") {
    const std::string key = KeyName.empty() ? Name : KeyName;
    Run("test -f " + key +
        ".key || openssl genpkey -algorithm EC -pkeyopt "
        "ec_paramgen_curve:P-256 -out " +
        key + ".key");
    Run("openssl req -new -config ca.cnf -key " + key + ".key -subj '" + Subject + "' -out " +
        Name + ".csr");
    std::string signer = Issuer.empty() ? "-selfsign -keyfile " + key + ".key"
                                        : "-cert " + Issuer + ".pem -keyfile " + Issuer + ".key";
    Run("openssl ca -batch -notext -config ca.cnf " + signer + " -in " + Name + ".csr -out " +
        Name + ".pem -extfile ca.cnf -extensions " + Section + " -md " + Md + " -startdate " +
        Date(From) + " -enddate " + Date(To));
  }

  // Revokes Name.pem, which Issuer signed.
  void Revoke(const std::string& Name, const std::string& Issuer) {
    Run("openssl ca -batch -config ca.cnf -cert " + Issuer + ".pem -keyfile " + Issuer +
        ".key -revoke " + Name + ".pem");
  }
  // Issuer's CRL as Out.crl (DER) and Out.crl.pem (Out defaults to Issuer), with the CRL
  // extensions of the section Exts.
  void GenCRL(const std::string& Issuer, const std::string& Out = "",
              const std::string& Exts = "") {
    const std::string out = Out.empty() ? Issuer : Out;
    Run("openssl ca -batch -config ca.cnf -gencrl -cert " + Issuer + ".pem -keyfile " + Issuer +
        ".key" + (Exts.empty() ? "" : " -crlexts " + Exts) + " -out " + out +
        ".crl.pem && openssl crl -in " + out + ".crl.pem -outform DER -out " + out + ".crl");
  }

  TBytes Der(const std::string& Name) {
    TBytes pem = Dir.Read(Name + ".pem");
    std::vector<TBytes> blocks = ReadPemCertificates(std::string(pem.begin(), pem.end()));
    if (blocks.size() != 1) throw std::runtime_error("no single certificate in " + Name + ".pem");
    return blocks[0];
  }
  std::unique_ptr<TVyCertificate> Load(const std::string& Name) {
    return TVyCertificate::FromDer(Der(Name), Utf8ToString(Name));
  }

  // The output of `openssl verify` for Leaf against the trusted Root, with the untrusted
  // certificates Untrusted (space-separated names) and Extra options.
  std::string Verify(const std::string& Leaf, const std::string& Root, const std::string& Untrusted,
                     const std::string& Extra = "") {
    std::string untrusted;
    if (!Untrusted.empty()) {
      Dir.Run("rm -f untrusted.pem");
      size_t at = 0;
      while (at < Untrusted.size()) {
        size_t sp = Untrusted.find(' ', at);
        std::string one = Untrusted.substr(at, sp == std::string::npos ? sp : sp - at);
        Dir.Run("cat " + one + ".pem >>untrusted.pem");
        if (sp == std::string::npos) break;
        at = sp + 1;
      }
      untrusted = " -untrusted untrusted.pem";
    }
    Dir.Run("rm -f verify.txt");
    Dir.Run("openssl verify -no-CApath -no-CAstore -CAfile " + Root + ".pem" + untrusted + " " +
            Extra + " " + Leaf + ".pem >verify.txt 2>&1 || true");
    TBytes out = Dir.Read("verify.txt");
    return std::string(out.begin(), out.end());
  }

  TempDir Dir;
  std::string Failure;
};

// A status set as its ordinals, for readable failures.
inline std::string Ordinals(TVyCertificateStatuses Status) {
  std::string s;
  for (int i = 0; i < 16; ++i)
    if (Status.Contains(static_cast<TVyCertificateStatus>(i)))
      s += (s.empty() ? "" : ",") + std::to_string(i);
  return "{" + s + "}";
}

} // namespace lorq::certtest
