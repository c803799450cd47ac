// Certificates decoded per second: the schema-driven DER codec against OpenSSL's template decoder
// given the same certificate schema (RFC 5280's, as plain ASN.1 templates), and against d2i_X509,
// which decodes more (the key, every extension) and caches. Both sides read the same fields:
// serial, names, validity, key and every extension. Lorq_CertificateImport is the import a
// handshake makes: every field read into the certificate's own objects, each extension decoded.
#include <benchmark/benchmark.h>
#include <openssl/asn1t.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "security/asn1/Asn1Codec.h"
#include "tls/platform/Certificates.h"

using namespace lorq;

// RFC 5280's Certificate as OpenSSL ASN.1 templates: the same schema our codec reads, decoded
// eagerly into OpenSSL's own value types.
extern "C" {
struct BCH_ATV {
  ASN1_OBJECT* type;
  ASN1_TYPE* value;
};
struct BCH_ALGOR {
  ASN1_OBJECT* algorithm;
  ASN1_TYPE* parameters;
};
struct BCH_VALIDITY {
  ASN1_TIME* notBefore;
  ASN1_TIME* notAfter;
};
struct BCH_SPKI {
  BCH_ALGOR* algorithm;
  ASN1_BIT_STRING* key;
};
struct BCH_EXT {
  ASN1_OBJECT* id;
  ASN1_BOOLEAN critical;
  ASN1_OCTET_STRING* value;
};
struct BCH_TBS {
  ASN1_INTEGER* version;
  ASN1_INTEGER* serial;
  BCH_ALGOR* signature;
  OPENSSL_STACK* issuer; // SEQUENCE OF SET OF BCH_ATV
  BCH_VALIDITY* validity;
  OPENSSL_STACK* subject;
  BCH_SPKI* spki;
  ASN1_BIT_STRING* issuerUID;
  ASN1_BIT_STRING* subjectUID;
  OPENSSL_STACK* extensions; // of BCH_EXT
};
struct BCH_CERT {
  BCH_TBS* tbs;
  BCH_ALGOR* sigAlg;
  ASN1_BIT_STRING* sig;
};

DECLARE_ASN1_ITEM(BCH_ATV)
DECLARE_ASN1_ITEM(BCH_RDN)
DECLARE_ASN1_ITEM(BCH_NAME)
DECLARE_ASN1_ITEM(BCH_ALGOR)
DECLARE_ASN1_ITEM(BCH_VALIDITY)
DECLARE_ASN1_ITEM(BCH_SPKI)
DECLARE_ASN1_ITEM(BCH_EXT)
DECLARE_ASN1_ITEM(BCH_TBS)
DECLARE_ASN1_ITEM(BCH_CERT)

ASN1_SEQUENCE(BCH_ATV) = {ASN1_SIMPLE(BCH_ATV, type, ASN1_OBJECT),
                          ASN1_SIMPLE(BCH_ATV, value, ASN1_ANY)} ASN1_SEQUENCE_END(BCH_ATV)
    ASN1_ITEM_TEMPLATE(BCH_RDN) = ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SET_OF, 0, RDN, BCH_ATV)
        ASN1_ITEM_TEMPLATE_END(BCH_RDN) ASN1_ITEM_TEMPLATE(BCH_NAME) = ASN1_EX_TEMPLATE_TYPE(
            ASN1_TFLG_SEQUENCE_OF, 0, Name, BCH_RDN) ASN1_ITEM_TEMPLATE_END(BCH_NAME)
            ASN1_SEQUENCE(BCH_ALGOR) = {ASN1_SIMPLE(BCH_ALGOR, algorithm, ASN1_OBJECT),
                                        ASN1_OPT(BCH_ALGOR, parameters,
                                                 ASN1_ANY)} ASN1_SEQUENCE_END(BCH_ALGOR)
                ASN1_SEQUENCE(
                    BCH_VALIDITY) = {ASN1_SIMPLE(BCH_VALIDITY, notBefore, ASN1_TIME),
                                     ASN1_SIMPLE(BCH_VALIDITY, notAfter,
                                                 ASN1_TIME)} ASN1_SEQUENCE_END(BCH_VALIDITY)
                    ASN1_SEQUENCE(BCH_SPKI) =
                        {ASN1_SIMPLE(BCH_SPKI, algorithm, BCH_ALGOR),
                         ASN1_SIMPLE(BCH_SPKI, key, ASN1_BIT_STRING)} ASN1_SEQUENCE_END(BCH_SPKI)
                            ASN1_SEQUENCE(BCH_EXT) =
                                {ASN1_SIMPLE(BCH_EXT, id, ASN1_OBJECT),
                                 ASN1_OPT(BCH_EXT, critical, ASN1_FBOOLEAN),
                                 ASN1_SIMPLE(BCH_EXT, value,
                                             ASN1_OCTET_STRING)} ASN1_SEQUENCE_END(BCH_EXT)
                                    ASN1_SEQUENCE(BCH_TBS) =
                                        {ASN1_EXP_OPT(BCH_TBS, version, ASN1_INTEGER, 0),
                                         ASN1_SIMPLE(BCH_TBS, serial, ASN1_INTEGER),
                                         ASN1_SIMPLE(BCH_TBS, signature, BCH_ALGOR),
                                         ASN1_SIMPLE(BCH_TBS, issuer, BCH_NAME),
                                         ASN1_SIMPLE(BCH_TBS, validity, BCH_VALIDITY),
                                         ASN1_SIMPLE(BCH_TBS, subject, BCH_NAME),
                                         ASN1_SIMPLE(BCH_TBS, spki, BCH_SPKI),
                                         ASN1_IMP_OPT(BCH_TBS, issuerUID, ASN1_BIT_STRING, 1),
                                         ASN1_IMP_OPT(BCH_TBS, subjectUID, ASN1_BIT_STRING, 2),
                                         ASN1_EXP_SEQUENCE_OF_OPT(BCH_TBS, extensions, BCH_EXT,
                                                                  3)} ASN1_SEQUENCE_END(BCH_TBS)
                                            ASN1_SEQUENCE(BCH_CERT) = {
                                                ASN1_SIMPLE(BCH_CERT, tbs, BCH_TBS),
                                                ASN1_SIMPLE(BCH_CERT, sigAlg, BCH_ALGOR),
                                                ASN1_SIMPLE(
                                                    BCH_CERT, sig,
                                                    ASN1_BIT_STRING)} ASN1_SEQUENCE_END(BCH_CERT)
}

namespace {

// A self-signed RSA-2048 certificate with the usual server extensions.
TBytes MakeCertificate() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* x = X509_new();
  if (!key || !x) throw std::runtime_error("OpenSSL");
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 0x1234567);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 365L * 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  const unsigned char* parts[][2] = {
      {reinterpret_cast<const unsigned char*>("C"), reinterpret_cast<const unsigned char*>("DE")},
      {reinterpret_cast<const unsigned char*>("O"),
       reinterpret_cast<const unsigned char*>("Lorq Test")},
      {reinterpret_cast<const unsigned char*>("CN"),
       reinterpret_cast<const unsigned char*>("sql.example.org")}};
  for (auto& p : parts)
    X509_NAME_add_entry_by_txt(name, reinterpret_cast<const char*>(p[0]), MBSTRING_ASC, p[1], -1,
                               -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  const char* exts[][2] = {
      {"basicConstraints", "critical,CA:FALSE"},
      {"keyUsage", "critical,digitalSignature,keyEncipherment"},
      {"extendedKeyUsage", "serverAuth"},
      {"subjectKeyIdentifier", "hash"},
      {"subjectAltName", "DNS:sql.example.org,DNS:*.example.org,IP:127.0.0.1"}};
  for (auto& e : exts) {
    X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, e[0], e[1]);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(x, key, EVP_sha256());
  unsigned char* der = nullptr;
  int n = i2d_X509(x, &der);
  TBytes out(der, der + n);
  OPENSSL_free(der);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

const TBytes& Certificate() {
  static const TBytes der = MakeCertificate();
  return der;
}
// Made before any benchmark runs, so that no timing (or profile) includes the key generation.
const bool kCertificateMade = !Certificate().empty();

void LorqLoad(benchmark::State& state) {
  const TBytes& der = Certificate();
  TVyASN1Compiler codec;
  for (auto _ : state) {
    bool ok = codec.Load(TVyASN1Kind::akCertificate, der);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("certificates (" + std::to_string(der.size()) + " bytes)");
}
BENCHMARK(LorqLoad)->Name("Lorq_TemplateLoad");

// Load, then read what a certificate check reads: serial, names, validity, key, extensions.
void LorqLoadAndRead(benchmark::State& state) {
  const TBytes& der = Certificate();
  TVyASN1Compiler c;
  for (auto _ : state) {
    c.Load(TVyASN1Kind::akCertificate, der);
    benchmark::DoNotOptimize(c[u"SerialNumber"]->AsBigInteger());
    for (const char16_t* name : {u"Issuer", u"Subject"}) {
      TVyLexemInfo* rdns = c[name];
      for (int i = 0; i < rdns->Count(); ++i) {
        benchmark::DoNotOptimize(rdns->Items(i)->Nodes(u"AttrType")->AsOID());
        benchmark::DoNotOptimize(rdns->Items(i)->Nodes(u"AttrValue")->AsString());
      }
    }
    benchmark::DoNotOptimize(c[u"NotBefore"]->AsDateTime());
    benchmark::DoNotOptimize(c[u"NotAfter"]->AsDateTime());
    benchmark::DoNotOptimize(c[u"SubjectPublicKey"]->AsBytes());
    TVyLexemInfo* exts = c[u"Extensions"];
    for (int i = 0; i < exts->Count(); ++i) {
      benchmark::DoNotOptimize(exts->Items(i)->Nodes(u"ExtnID")->AsOID());
      benchmark::DoNotOptimize(exts->Items(i)->Nodes(u"ExtnValue")->AsBytes());
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LorqLoadAndRead)->Name("Lorq_TemplateLoadAndRead");

void LorqCertificateImport(benchmark::State& state) {
  const TBytes& der = Certificate();
  for (auto _ : state)
    benchmark::DoNotOptimize(TVyCertificate::FromDer(der));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LorqCertificateImport)->Name("Lorq_CertificateImport");

BCH_CERT* TemplateDecode(const TBytes& der) {
  const unsigned char* p = der.data();
  return reinterpret_cast<BCH_CERT*>(
      ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), ASN1_ITEM_rptr(BCH_CERT)));
}

void TemplateFree(BCH_CERT* c) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(c), ASN1_ITEM_rptr(BCH_CERT));
}

std::string OidText(const ASN1_OBJECT* o) {
  char buf[128];
  int n = OBJ_obj2txt(buf, sizeof buf, o, 1);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

TBytes Bytes(const ASN1_STRING* s) {
  return TBytes(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
}

void OpenSSL_TemplateLoad(benchmark::State& state) {
  const TBytes& der = Certificate();
  for (auto _ : state) {
    BCH_CERT* c = TemplateDecode(der);
    if (!c) state.SkipWithError("template decode failed");
    benchmark::DoNotOptimize(c);
    TemplateFree(c);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(OpenSSL_TemplateLoad);

// The same reads as LorqLoadAndRead, on the values the templates decoded: integers and keys as
// bytes, OIDs as dotted text, names as UTF-8, times as broken-down time.
void OpenSSL_TemplateLoadAndRead(benchmark::State& state) {
  const TBytes& der = Certificate();
  for (auto _ : state) {
    BCH_CERT* c = TemplateDecode(der);
    if (!c) {
      state.SkipWithError("template decode failed");
      break;
    }
    BCH_TBS* t = c->tbs;
    benchmark::DoNotOptimize(Bytes(t->serial));
    for (OPENSSL_STACK* name : {t->issuer, t->subject}) {
      for (int i = 0; i < OPENSSL_sk_num(name); ++i) {
        auto* rdn = static_cast<OPENSSL_STACK*>(OPENSSL_sk_value(name, i));
        for (int j = 0; j < OPENSSL_sk_num(rdn); ++j) {
          auto* atv = static_cast<BCH_ATV*>(OPENSSL_sk_value(rdn, j));
          benchmark::DoNotOptimize(OidText(atv->type));
          unsigned char* utf8 = nullptr;
          if (atv->value->type == V_ASN1_PRINTABLESTRING || atv->value->type == V_ASN1_UTF8STRING) {
            int n = ASN1_STRING_to_UTF8(&utf8, atv->value->value.asn1_string);
            benchmark::DoNotOptimize(n);
          }
          OPENSSL_free(utf8);
        }
      }
    }
    struct tm tm;
    ASN1_TIME_to_tm(t->validity->notBefore, &tm);
    benchmark::DoNotOptimize(tm);
    ASN1_TIME_to_tm(t->validity->notAfter, &tm);
    benchmark::DoNotOptimize(tm);
    benchmark::DoNotOptimize(Bytes(t->spki->key));
    for (int i = 0; i < OPENSSL_sk_num(t->extensions); ++i) {
      auto* e = static_cast<BCH_EXT*>(OPENSSL_sk_value(t->extensions, i));
      benchmark::DoNotOptimize(OidText(e->id));
      benchmark::DoNotOptimize(Bytes(e->value));
    }
    TemplateFree(c);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(OpenSSL_TemplateLoadAndRead);

void OpenSSL_d2i_X509(benchmark::State& state) {
  const TBytes& der = Certificate();
  for (auto _ : state) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    benchmark::DoNotOptimize(x);
    X509_free(x);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(OpenSSL_d2i_X509);

} // namespace

BENCHMARK_MAIN();
