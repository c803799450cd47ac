// Certificate services: reading a certificate, verifying a three-certificate chain (side by
// side with OpenSSL's X509_verify_cert on the same chain), the server chain check with the
// root store, host-name matching and loading the distribution's CA bundle.
#include <benchmark/benchmark.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "rtl/Strings.h"
#include "tls/CertificateVerifier.h"

using namespace lorq;

namespace {

struct TChain {
  TBytes Root, Int, Leaf;
  std::string Folder;
  TChain() {
    char pattern[] = "/tmp/lorq-certbench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    Folder = pattern;
    const std::string script =
        "cd " + Folder +
        " && printf '[v3]\\nbasicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign\\n"
        "[leaf]\\nkeyUsage=critical,digitalSignature\\nsubjectAltName=DNS:bench.lorq.test\\n' "
        ">ext.cnf && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
        "-keyout root.key -subj /CN=Root -out root.pem -days 30"
        " && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout int.key "
        "-subj /CN=Int -out int.csr && openssl x509 -req -in int.csr -CA root.pem -CAkey root.key "
        "-extfile ext.cnf -extensions v3 -days 30 -out int.pem"
        " && openssl req -new -newkey rsa:2048 -nodes -keyout leaf.key -subj /CN=bench.lorq.test "
        "-out leaf.csr && openssl x509 -req -in leaf.csr -CA int.pem -CAkey int.key -extfile "
        "ext.cnf -extensions leaf -days 30 -out leaf.pem && mkdir roots && cp root.pem roots/";
    if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) std::abort();
    Root = Der("root.pem");
    Int = Der("int.pem");
    Leaf = Der("leaf.pem");
  }
  ~TChain() { std::filesystem::remove_all(Folder); }
  TBytes Der(const std::string& Name) const {
    std::ifstream in(Folder + "/" + Name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ReadPemCertificates(text).at(0);
  }
};

const TChain& Chain() {
  static TChain chain;
  return chain;
}

void BM_ImportCertificate(benchmark::State& State) {
  const TBytes& der = Chain().Leaf;
  for (auto _ : State)
    benchmark::DoNotOptimize(TVyCertificate::FromDer(der));
}
BENCHMARK(BM_ImportCertificate);

// Read three certificates and verify the chain (an RSA leaf under two P-256 CAs).
void BM_LorqImportAndVerifyChain(benchmark::State& State) {
  const TChain& c = Chain();
  for (auto _ : State) {
    TVyCertificateList chain;
    chain.Add(TVyCertificate::FromDer(c.Leaf));
    chain.Add(TVyCertificate::FromDer(c.Int));
    chain.Add(TVyCertificate::FromDer(c.Root));
    TVyCertificateStatuses status;
    TVyCertificateChain::VerifyChain({}, chain, status);
    if (!status.Empty()) State.SkipWithError("chain did not verify");
  }
}
BENCHMARK(BM_LorqImportAndVerifyChain);

void BM_OpenSSLImportAndVerifyChain(benchmark::State& State) {
  const TChain& c = Chain();
  auto parse = [](const TBytes& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  };
  for (auto _ : State) {
    X509* leaf = parse(c.Leaf);
    X509* in = parse(c.Int);
    X509* root = parse(c.Root);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, root);
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    sk_X509_push(untrusted, in);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf, untrusted);
    if (X509_verify_cert(ctx) != 1) State.SkipWithError("OpenSSL did not verify");
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    X509_free(root);
    X509_free(in);
    X509_free(leaf);
  }
}
BENCHMARK(BM_OpenSSLImportAndVerifyChain);

// What a handshake pays: the received leaf and intermediate, sorted, verified, the store asked,
// the host name and key usage checked.
void BM_CheckServerChain(benchmark::State& State) {
  const TChain& c = Chain();
  TVyCryptoAPIStorage::SetSystemRootLocation(Utf8ToString(c.Folder + "/roots"));
  TTLSOptions options;
  options.SortCertificateChain = true;
  options.ServerName = u"bench.lorq.test";
  for (auto _ : State) {
    TVyCertificateList received;
    received.Add(TVyCertificate::FromDer(c.Leaf));
    received.Add(TVyCertificate::FromDer(c.Int));
    if (!TCertificateVerifier::CheckServerChain(received, options).Empty())
      State.SkipWithError("chain did not pass");
  }
  TVyCryptoAPIStorage::SetSystemRootLocation(u"");
}
BENCHMARK(BM_CheckServerChain);

void BM_MatchHostName(benchmark::State& State) {
  for (auto _ : State) {
    benchmark::DoNotOptimize(
        TCertificateVerifier::MatchHostName(u"db01.eu-west.example.com", u"*.eu-west.example.com"));
    benchmark::DoNotOptimize(
        TCertificateVerifier::MatchHostName(u"db01.eu-west.example.com", u"db02.example.com"));
  }
}
BENCHMARK(BM_MatchHostName);

void BM_LoadCABundle(benchmark::State& State) {
  for (auto _ : State) {
    TVyCryptoAPIStorage store;
    State.counters["certificates"] = store.Open(u"/etc/ssl/certs/ca-certificates.crt");
  }
}
BENCHMARK(BM_LoadCABundle)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
