// Fuzzes the X.509 classes: the first byte picks an extension OID (or, past the table, a whole
// certificate), the rest is the value. Decoding may only succeed or raise one of the system's
// errors; what decodes must give its text, clone to the same text and survive assignment to
// itself.
#include <cstdlib>
#include <iterator>

#include "rtl/Exception.h"
#include "security/asn1/Asn1Codec.h"
#include "security/x509/X509.h"

using namespace lorq;

namespace {

const char16_t* const Oids[] = {u"2.5.29.19",
                                u"2.5.29.10",
                                u"2.5.29.15",
                                u"2.5.29.37",
                                u"2.5.29.14",
                                u"2.5.29.35",
                                u"2.5.29.1",
                                u"2.5.29.17",
                                u"2.5.29.18",
                                u"2.5.29.9",
                                u"2.5.29.32",
                                u"2.5.29.33",
                                u"2.5.29.31",
                                u"2.5.29.46",
                                u"1.3.6.1.5.5.7.1.1",
                                u"1.3.6.1.5.5.7.1.11",
                                u"2.5.29.20",
                                u"2.5.29.27",
                                u"2.5.29.28",
                                u"2.5.29.21",
                                u"2.5.29.24",
                                u"2.5.29.29",
                                u"1.3.6.1.4.1.11129.2.4.2"};

void Extension(const char16_t* Oid, const TBytes& Value) {
  std::unique_ptr<TVyCertificateExtension> e = CreateCertificateExtension(Oid, true, Value);
  String text = e->ToString();
  auto clone = e->Clone();
  if (static_cast<TVyCertificateExtension&>(*clone).ToString() != text) std::abort();
  e->Assign(e.get());
  if (e->ToString() != text) std::abort();
}

void Certificate(const TBytes& Der) {
  TVyASN1Compiler codec;
  if (!codec.Load(TVyASN1Kind::akCertificate, Der)) return;
  TVyDistinguishedName subject;
  TVyASN1Binding::ReadDistinguishedName(subject, codec.Nodes(u"Subject"));
  (void)subject.ToString();
  TBytes encoded = subject.Encode();
  TVyDistinguishedName again;
  again.Decode(encoded, 0, static_cast<int>(encoded.size()));
  if (!again.Equals(&subject)) std::abort();
  TVyExtensions extensions;
  TVyASN1Binding::ReadExtensions(extensions, codec.Nodes(u"Extensions"));
  for (int i = 0; i < extensions.Count(); ++i)
    (void)extensions.Items(i)->ToString();
  TVySignatureAlgorithmIdentifier signature;
  TVyASN1Binding::ReadAlgorithmIdentifier(signature, codec.Nodes(u"SignatureAlgorithm"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t pick = data[0];
  const TBytes value(data + 1, data + size);
  try {
    if (pick < std::size(Oids))
      Extension(Oids[pick], value);
    else
      Certificate(value);
  } catch (const EAssertionFailed&) {
    __builtin_trap();  // a broken invariant is a finding, not a refusal
  } catch (const Exception&) {
    // refused: EVyError of the codec or the classes, or a platform conversion error
  }
  return 0;
}
