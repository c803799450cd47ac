// X25519 and Ed25519 operations per second: ours next to OpenSSL's on the same machine.
// items_per_second is operations per second.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>

#include "security/Curve25519.h"
#include "security/Curve25519Arith.h"

using namespace lorq;

namespace {

const T32ByteArray kScalar = {0x77, 0x07, 0x6d, 0x0a, 0x73, 0x18, 0xa5, 0x7d, 0x3c, 0x16, 0xc1,
                              0x72, 0x51, 0xb2, 0x66, 0x45, 0xdf, 0x4c, 0x2f, 0x87, 0xeb, 0xc0,
                              0x99, 0x2a, 0xb1, 0x77, 0xfb, 0xa5, 0x1d, 0xb9, 0x2c, 0x2a};
const T32ByteArray kPeer = {0xde, 0x9e, 0xdb, 0x7d, 0x7b, 0x7d, 0xc1, 0xb4, 0xd3, 0x5b, 0x61,
                            0xc2, 0xec, 0xe4, 0x35, 0x37, 0x3f, 0x83, 0x43, 0xc8, 0x5b, 0x78,
                            0x67, 0x4d, 0xad, 0xfc, 0x7e, 0x14, 0x6f, 0x88, 0x2b, 0x4f};
const TBytes kMessage(64, 0x5A); // about a TLS 1.3 CertificateVerify's worth of input

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

void Lorq_X25519(benchmark::State& state) {
  T32ByteArray q;
  for (auto _ : state) {
    Curve25519ScalarMult(q, kScalar, kPeer);
    benchmark::DoNotOptimize(q);
  }
  state.SetItemsProcessed(state.iterations());
}

// The five-limb field, which processors without BMI2 and ADX run.
void Lorq_X25519Portable(benchmark::State& state) {
  T32ByteArray q;
  for (auto _ : state) {
    ostrel::X25519Portable(q.data(), kScalar.data(), kPeer.data());
    benchmark::DoNotOptimize(q);
  }
  state.SetItemsProcessed(state.iterations());
}

void OpenSSL_X25519(benchmark::State& state) {
  PkeyPtr priv(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, kScalar.data(), 32));
  PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, kPeer.data(), 32));
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new(priv.get(), nullptr),
                                                             EVP_PKEY_CTX_free);
  EVP_PKEY_derive_init(ctx.get());
  EVP_PKEY_derive_set_peer(ctx.get(), peer.get());
  T32ByteArray q;
  for (auto _ : state) {
    size_t len = q.size();
    if (EVP_PKEY_derive(ctx.get(), q.data(), &len) != 1)
      state.SkipWithError("EVP_PKEY_derive failed");
    benchmark::DoNotOptimize(q);
  }
  state.SetItemsProcessed(state.iterations());
}

void Lorq_Ed25519PublicKey(benchmark::State& state) {
  T32ByteArray pk;
  for (auto _ : state) {
    Ed25519PublicKey(kScalar, pk);
    benchmark::DoNotOptimize(pk);
  }
  state.SetItemsProcessed(state.iterations());
}

void OpenSSL_Ed25519PublicKey(benchmark::State& state) {
  T32ByteArray pk;
  for (auto _ : state) {
    PkeyPtr k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kScalar.data(), 32));
    size_t len = pk.size();
    EVP_PKEY_get_raw_public_key(k.get(), pk.data(), &len);
    benchmark::DoNotOptimize(pk);
  }
  state.SetItemsProcessed(state.iterations());
}

void Lorq_Ed25519Sign(benchmark::State& state) {
  T32ByteArray pk;
  Ed25519PublicKey(kScalar, pk);
  for (auto _ : state) {
    TBytes sig = Ed25519Sign(kMessage, kScalar, pk);
    benchmark::DoNotOptimize(sig.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void OpenSSL_Ed25519Sign(benchmark::State& state) {
  PkeyPtr k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kScalar.data(), 32));
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  TBytes sig(64);
  for (auto _ : state) {
    size_t len = sig.size();
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, kMessage.data(), kMessage.size()) != 1)
      state.SkipWithError("EVP_DigestSign failed");
    benchmark::DoNotOptimize(sig.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void Lorq_Ed25519Verify(benchmark::State& state) {
  T32ByteArray pk;
  Ed25519PublicKey(kScalar, pk);
  const TBytes sig = Ed25519Sign(kMessage, kScalar, pk);
  for (auto _ : state) {
    if (!Ed25519Verify(kMessage, sig, pk)) state.SkipWithError("signature rejected");
  }
  state.SetItemsProcessed(state.iterations());
}

void OpenSSL_Ed25519Verify(benchmark::State& state) {
  T32ByteArray pk;
  Ed25519PublicKey(kScalar, pk);
  const TBytes sig = Ed25519Sign(kMessage, kScalar, pk);
  PkeyPtr k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.data(), 32));
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  for (auto _ : state) {
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1 ||
        EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), kMessage.data(), kMessage.size()) != 1)
      state.SkipWithError("signature rejected");
  }
  state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(Lorq_X25519);
BENCHMARK(Lorq_X25519Portable);
BENCHMARK(OpenSSL_X25519);
BENCHMARK(Lorq_Ed25519PublicKey);
BENCHMARK(OpenSSL_Ed25519PublicKey);
BENCHMARK(Lorq_Ed25519Sign);
BENCHMARK(OpenSSL_Ed25519Sign);
BENCHMARK(Lorq_Ed25519Verify);
BENCHMARK(OpenSSL_Ed25519Verify);

BENCHMARK_MAIN();
