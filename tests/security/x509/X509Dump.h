#pragma once
// The line format in which the tests and compare_bundle.py write what they read from a
// certificate: names with the universal tag of each value, the signature algorithm with its hash
// and padding, and each extension's decoded fields (unknown ones as their value in hexadecimal).
#include <algorithm>

#include "X509TestUtil.h"

namespace lorq::x509test {

inline std::string Escape(const String& s) {
  std::string out;
  for (char c : U8(s)) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// A SET has no order: the attributes are listed sorted (python3-cryptography does not keep the
// order of the DER).
inline std::string DumpRDN(const TVyRelativeDistinguishedName& rdn) {
  std::vector<std::string> attributes;
  for (int i = 0; i < rdn.Count(); ++i) {
    const TVyAttributeTypeAndValue* a = rdn.Items(i);
    attributes.push_back(U8(a->Type().Value()) + "#" + std::to_string(UniversalTag(a->DataType())) +
                         "=" + Escape(a->AsString()));
  }
  std::sort(attributes.begin(), attributes.end());
  std::string s;
  for (size_t i = 0; i < attributes.size(); ++i)
    s += (i ? " + " : "") + attributes[i];
  return s;
}

inline std::string DumpDN(const TVyDistinguishedName& dn) {
  std::string s;
  for (int i = 0; i < dn.Count(); ++i) {
    if (i) s += " / ";
    s += DumpRDN(*dn.RDNs(i));
  }
  return "{" + s + "}";
}

inline std::string DumpName(const TVyGeneralName& n) {
  if (n.NameType() == u"DirectoryName") return "DirectoryName:" + DumpDN(n.DirectoryName());
  if (n.NameType() == u"OtherName") {
    String v = n.Value(); // type id, "=", value
    return "OtherName:" + U8(v.substr(0, v.find(u'=')));
  }
  return U8(n.NameType()) + ":" + Escape(n.Value());
}

inline std::string DumpNames(const TVyGeneralNames* names) {
  std::string s;
  for (int i = 0; names && i < names->Count(); ++i) {
    if (i) s += ", ";
    s += DumpName(*names->Items(i));
  }
  return "[" + s + "]";
}

template <class E> inline std::string Ordinals(TVyFlagSet<E> set, int count) {
  std::string s;
  for (int i = 0; i < count; ++i)
    if (set.Contains(static_cast<E>(i))) s += (s.empty() ? "" : ",") + std::to_string(i);
  return s;
}

inline std::string DumpExtension(const TVyCertificateExtension& e) {
  if (auto* bc = dynamic_cast<const TVyCertBasicConstraintsExtension*>(&e))
    return std::string("ca=") + (bc->CA() ? "1" : "0") + " pathlen=" +
           (bc->HasPathLenConstraint() ? std::to_string(bc->PathLenConstraint()) : "none");
  if (auto* ku = dynamic_cast<const TVyCertKeyUsageExtension*>(&e))
    return "bits=" + Ordinals(ku->KeyUsage(), 9);
  if (auto* eku = dynamic_cast<const TVyCertExtendedKeyUsageExtension*>(&e)) {
    std::string s;
    for (int i = 0; i < eku->Usages()->Count(); ++i)
      s += (i ? "," : "") + U8(eku->Usages()->Items(i)->Value());
    return "oids=" + s;
  }
  if (auto* ski = dynamic_cast<const TVyCertSubjectKeyIdentifierExtension*>(&e))
    return U8(ski->KeyIdentifier());
  if (auto* aki = dynamic_cast<const TVyCertAuthorityKeyIdentifierExtension*>(&e))
    return "keyid=" + U8(aki->KeyIdentifier()) + " issuer=" + DumpNames(aki->Issuer()) +
           " serial=" + U8(aki->SerialNumber());
  if (auto* alt = dynamic_cast<const TVyCertAlternativeNameExtension*>(&e))
    return DumpNames(alt->Names());
  if (auto* cp = dynamic_cast<const TVyCertPoliciesExtension*>(&e)) {
    std::string s;
    for (int i = 0; i < cp->Policies()->Count(); ++i) {
      const TVyPolicyInformation* p = cp->Policies()->Items(i);
      s += (i ? " " : "") + U8(p->PolicyIdentifier) + "{";
      for (size_t j = 0; j < p->Qualifiers.size(); ++j) {
        const TVyPolicyQualifierInfo& q = p->Qualifiers[j];
        s += j ? ";" : "";
        s += q.QualifierId == u"1.3.6.1.5.5.7.2.1"
                 ? "cps=" + Escape(q.CPSuri)
                 : "notice=" + Escape(q.Organization) + "|" + Escape(q.ExplicitText);
      }
      s += "}";
    }
    return s;
  }
  if (auto* dp = dynamic_cast<const TVyCertCRLDistributionPointsExtension*>(&e)) {
    std::string s;
    for (int i = 0; i < dp->DistributionPoints()->Count(); ++i) {
      const TVyDistributionPoint* p = dp->DistributionPoints()->Items(i);
      s += (i ? " ; " : "") + std::string("name=") + DumpNames(&p->DistributionPoint()) +
           " reasons=" + Ordinals(p->Reasons(), 10) + " issuer=" + DumpNames(&p->CRLIssuer());
    }
    return s;
  }
  if (auto* ia = dynamic_cast<const TVyCertInfoAccessExtension*>(&e)) {
    std::string s;
    for (int i = 0; i < ia->AccessDescriptions()->Count(); ++i) {
      const TVyAccessDescription* d = ia->AccessDescriptions()->Items(i);
      s += (i ? " ; " : "") + U8(d->AccessMethod().Value()) + "=" + DumpName(d->AccessLocation());
    }
    return s;
  }
  if (auto* sct = dynamic_cast<const TVyCertSCTListExtension*>(&e)) {
    std::string s;
    for (int i = 0; i < sct->Timestamps()->Count(); ++i) {
      const TVySignedCertificateTimestamp* t = sct->Timestamps()->Items(i);
      int y, mo, d, h, mi, sec, ms;
      DecodeDateTime(LocalToUTC(t->Timestamp()), y, mo, d, h, mi, sec, ms);
      s += (i ? " ; " : "") + std::string("v") + std::to_string(t->Version() + 1) + " " +
           U8(BytesToHexStr(t->LogID())) + " " +
           U8(Format(u"%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d", y, mo, d, h, mi, sec, ms)) + " " +
           U8(LowerCase(TVyCryptoFactory::HashAlgorithmToName(t->HashAlgorithm()))) + " " +
           (t->SignatureAlgorithm()
                ? U8(TVyCryptoFactory::PublicKeyAlgorithmToName(*t->SignatureAlgorithm()))
                : "code" + std::to_string(t->SignatureCode())) +
           " " + U8(BytesToHexStr(t->Signature()));
    }
    return "sct " + s;
  }
  return "raw " + U8(BytesToHexStr(e.ExtnValue()));
}

inline std::string Dump(const TCertificate& c) {
  const TVySignatureAlgorithmIdentifier& sig = c.SignatureAlgorithm;
  TVyHashAlgorithm hash = sig.PaddingMode() == TVyPaddingMode::pmPSS
                              ? sig.PSSParams().HashAlgorithm()
                              : sig.HashAlgorithm();
  std::string s = "subject " + DumpDN(c.Subject) + "\n";
  s += "issuer " + DumpDN(c.Issuer) + "\n";
  s += "signature " + U8(sig.Algorithm().Value()) +
       " hash=" + U8(LowerCase(TVyCryptoFactory::HashAlgorithmToName(hash))) +
       " padding=" + std::to_string(static_cast<int>(sig.PaddingMode())) + "\n";
  for (int i = 0; i < c.Extensions.Count(); ++i) {
    const TVyCertificateExtension* e = c.Extensions.Items(i);
    s += "ext " + U8(e->ExtnID().Value()) + (e->Critical() ? " critical " : " ") +
         DumpExtension(*e) + "\n";
  }
  return s;
}

// The script that writes python3-cryptography's side and compares.
inline std::string CompareScript() {
  return (fs::path(__FILE__).parent_path() / "compare_bundle.py").string();
}

// The lines of one certificate; a certificate that does not decode gives an error line.
inline std::string DumpCertificate(const TBytes& Der) {
  try {
    TCertificate c(Der);
    return Dump(c);
  } catch (const std::exception& e) {
    return std::string("error ") + e.what() + "\n";
  }
}

} // namespace lorq::x509test
