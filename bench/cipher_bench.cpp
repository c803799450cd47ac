// Symmetric ciphers through TSymmetricAlgorithm next to libcrypto's EVP interface doing the same
// work: AES-256-CTR and Blowfish-CTR over a buffer, and one AEAD message (AES-256-GCM,
// ChaCha20-Poly1305: IV, 13 bytes of additional data, payload, tag) at 1 KB. Each program run
// first checks that both sides give the same bytes. bytes_per_second is the payload rate.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "security/platform/CryptoLib.h"
#include "security/platform/QxCipher.h"

using namespace lorq;

namespace {

const TBytes kKey32(32, 0x42);
const TBytes kKey16(16, 0x24);
const TBytes kIV16 = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                      0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};
const TBytes kIV8 = {0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xf0};
const TBytes kNonce12 = {0, 0, 0, 7, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
const TBytes kAAD = {0, 0, 0, 0, 0, 0, 0, 1, 0x17, 0x03, 0x03, 0x04, 0x00}; // a TLS 1.2 header

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

const EVP_CIPHER* Fetch(const char* name) {
  return crypto::FetchCipher(name); // the same provider context the stand-in uses
}

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "cipher_bench: %s\n", what);
  std::exit(1);
}

void EvpCtr(EVP_CIPHER_CTX* ctx, const uint8_t* in, size_t n, uint8_t* out) {
  int outl = 0;
  if (EVP_EncryptUpdate(ctx, out, &outl, in, static_cast<int>(n)) != 1) Die("EVP CTR");
}

std::unique_ptr<TSymmetricAlgorithm> LorqCtr(TSymmetricAlgorithmClass cls, const TBytes& key,
                                             const TBytes& iv) {
  auto c = cls->Create();
  c->SetMode(TCipherMode::cmCTR);
  c->SetKey(key);
  c->Set_IV(iv);
  return c;
}

CtxPtr EvpCtrCtx(const char* name, const TBytes& key, const TBytes& iv) {
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!EVP_EncryptInit_ex2(ctx.get(), Fetch(name), key.data(), iv.data(), nullptr)) Die("EVP init");
  return ctx;
}

// One AEAD message the way a record layer seals it.
void EvpSeal(EVP_CIPHER_CTX* ctx, const TBytes& nonce, const uint8_t* in, size_t n, uint8_t* out,
             uint8_t* tag) {
  int outl = 0;
  if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1 ||
      EVP_EncryptUpdate(ctx, nullptr, &outl, kAAD.data(), static_cast<int>(kAAD.size())) != 1 ||
      EVP_EncryptUpdate(ctx, out, &outl, in, static_cast<int>(n)) != 1 ||
      EVP_EncryptFinal_ex(ctx, out + n, &outl) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag) != 1)
    Die("EVP seal");
}

bool EvpOpen(EVP_CIPHER_CTX* ctx, const TBytes& nonce, const uint8_t* in, size_t n, uint8_t* out,
             const uint8_t* tag) {
  int outl = 0;
  if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1 ||
      EVP_DecryptUpdate(ctx, nullptr, &outl, kAAD.data(), static_cast<int>(kAAD.size())) != 1 ||
      EVP_DecryptUpdate(ctx, out, &outl, in, static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<uint8_t*>(tag)) != 1)
    Die("EVP open");
  return EVP_DecryptFinal_ex(ctx, out + n, &outl) == 1;
}

void LorqSeal(TSymmetricAlgorithm& c, const TBytes& nonce, const uint8_t* in, size_t n,
              uint8_t* out, uint8_t* tag) {
  c.Set_IV(nonce);
  c.SetAAD(kAAD);
  c.EncodeBuffer(in, 0, n, out, 0);
  c.GetAEADTag(tag, 0);
}

void LorqOpen(TSymmetricAlgorithm& c, const TBytes& nonce, const uint8_t* in, size_t n,
              uint8_t* out, const uint8_t* tag) {
  c.Set_IV(nonce);
  c.SetAAD(kAAD);
  c.SetReceivedTag(tag, 0, 16);
  c.DecodeBuffer(in, 0, n, out, 0);
}

std::unique_ptr<TSymmetricAlgorithm> LorqAead(TSymmetricAlgorithmClass cls) {
  auto c = cls->Create();
  c->SetMode(TCipherMode::cmGCM);
  c->SetKey(kKey32);
  return c;
}

CtxPtr EvpAeadCtx(const char* name, bool encrypt) {
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!EVP_CipherInit_ex2(ctx.get(), Fetch(name), kKey32.data(), nullptr, encrypt, nullptr))
    Die("EVP AEAD init");
  return ctx;
}

// Both sides must agree before anything is timed: CTR over uneven pieces, AEAD both ways.
void CheckAgreement() {
  TBytes plain(4099);
  for (size_t i = 0; i < plain.size(); ++i)
    plain[i] = static_cast<uint8_t>(i * 7 + 3);
  struct Ctr {
    TSymmetricAlgorithmClass Cls;
    const char* Evp;
    const TBytes& Key;
    const TBytes& IV;
  };
  for (const Ctr& t : {Ctr{TCipher_Rijndael::Class(), "AES-256-CTR", kKey32, kIV16},
                       Ctr{TCipher_Blowfish::Class(), nullptr, kKey16, kIV8}}) {
    TBytes ours(plain.size()), ref(plain.size());
    auto c = LorqCtr(t.Cls, t.Key, t.IV);
    for (size_t pos = 0, step = 1; pos < plain.size(); pos += step, step = step * 3 % 97 + 1)
      c->EncodeBuffer(plain.data(), pos, std::min(step, plain.size() - pos), ours.data(), pos);
    if (t.Evp) {
      EvpCtr(EvpCtrCtx(t.Evp, t.Key, t.IV).get(), plain.data(), plain.size(), ref.data());
    } else { // Blowfish: ECB of successive counters
      CtxPtr ecb = EvpCtrCtx("BF-ECB", t.Key, {});
      EVP_CIPHER_CTX_set_padding(ecb.get(), 0);
      TBytes ctr = t.IV, ks(8);
      for (size_t pos = 0; pos < plain.size(); pos += 8) {
        EvpCtr(ecb.get(), ctr.data(), 8, ks.data());
        for (size_t i = 0; i < 8 && pos + i < plain.size(); ++i)
          ref[pos + i] = plain[pos + i] ^ ks[i];
        for (size_t i = 8; i-- > 0;)
          if (++ctr[i]) break;
      }
    }
    if (ours != ref) Die("CTR output differs from libcrypto's");
  }
  for (auto [cls, name] : {std::pair{TCipher_Rijndael::Class(), "AES-256-GCM"},
                           std::pair{TCipher_ChaCha20Poly1305::Class(), "ChaCha20-Poly1305"}}) {
    auto c = LorqAead(cls);
    CtxPtr e = EvpAeadCtx(name, true), d = EvpAeadCtx(name, false);
    TBytes a(1024 + 16), b(1024 + 16), back(1024);
    uint8_t ta[16], tb[16];
    LorqSeal(*c, kNonce12, plain.data(), 1024, a.data(), ta);
    EvpSeal(e.get(), kNonce12, plain.data(), 1024, b.data(), tb);
    if (std::memcmp(a.data(), b.data(), 1024) || std::memcmp(ta, tb, 16))
      Die("AEAD output differs from libcrypto's");
    LorqOpen(*c, kNonce12, b.data(), 1024, back.data(), tb);
    if (std::memcmp(back.data(), plain.data(), 1024)) Die("AEAD open differs");
    if (!EvpOpen(d.get(), kNonce12, a.data(), 1024, back.data(), ta)) Die("EVP open failed");
  }
}

void Lorq_AES256CTR(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  TBytes buf(n, 0x33);
  auto c = LorqCtr(TCipher_Rijndael::Class(), kKey32, kIV16);
  for (auto _ : state) {
    c->EncodeBuffer(buf.data(), 0, n, buf.data(), 0);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void EVP_AES256CTR(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  TBytes buf(n, 0x33);
  CtxPtr ctx = EvpCtrCtx("AES-256-CTR", kKey32, kIV16);
  for (auto _ : state) {
    EvpCtr(ctx.get(), buf.data(), n, buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void Lorq_BlowfishCTR(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  TBytes buf(n, 0x33);
  auto c = LorqCtr(TCipher_Blowfish::Class(), kKey16, kIV8);
  for (auto _ : state) {
    c->EncodeBuffer(buf.data(), 0, n, buf.data(), 0);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The Blowfish block function alone (ECB over the same length): the floor for its CTR.
void EVP_BlowfishECB(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  TBytes buf(n, 0x33);
  CtxPtr ctx = EvpCtrCtx("BF-ECB", kKey16, {});
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  for (auto _ : state) {
    EvpCtr(ctx.get(), buf.data(), n, buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void Lorq_Aead(benchmark::State& state, bool Seal, TSymmetricAlgorithmClass cls) {
  const size_t n = static_cast<size_t>(state.range(0));
  TBytes in(n + 16, 0x5c), out(n + 16);
  uint8_t tag[16];
  auto c = LorqAead(cls);
  if (!Seal) LorqSeal(*c, kNonce12, in.data(), n, in.data(), tag);
  TBytes nonce = kNonce12;
  for (auto _ : state) {
    if (Seal) {
      ++nonce[11]; // a fresh nonce per record, as a record layer does
      LorqSeal(*c, nonce, in.data(), n, out.data(), tag);
    } else {
      LorqOpen(*c, kNonce12, in.data(), n, out.data(), tag);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void EVP_Aead(benchmark::State& state, bool Seal, const char* name) {
  const size_t n = static_cast<size_t>(state.range(0));
  TBytes in(n + 16, 0x5c), out(n + 16);
  uint8_t tag[16];
  CtxPtr ctx = EvpAeadCtx(name, Seal);
  if (!Seal) EvpSeal(EvpAeadCtx(name, true).get(), kNonce12, in.data(), n, in.data(), tag);
  TBytes nonce = kNonce12;
  for (auto _ : state) {
    if (Seal) {
      ++nonce[11];
      EvpSeal(ctx.get(), nonce, in.data(), n, out.data(), tag);
    } else if (!EvpOpen(ctx.get(), kNonce12, in.data(), n, out.data(), tag)) {
      state.SkipWithError("tag rejected");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

const bool kChecked = (CheckAgreement(), true);

} // namespace

BENCHMARK(Lorq_AES256CTR)->Arg(1024)->Arg(16384);
BENCHMARK(EVP_AES256CTR)->Arg(1024)->Arg(16384);
BENCHMARK(Lorq_BlowfishCTR)->Arg(16384);
BENCHMARK(EVP_BlowfishECB)->Arg(16384);
BENCHMARK_CAPTURE(Lorq_Aead, AES256GCM_Seal, true, TCipher_Rijndael::Class())->Arg(1024);
BENCHMARK_CAPTURE(EVP_Aead, AES256GCM_Seal, true, "AES-256-GCM")->Arg(1024);
BENCHMARK_CAPTURE(Lorq_Aead, AES256GCM_Open, false, TCipher_Rijndael::Class())->Arg(1024);
BENCHMARK_CAPTURE(EVP_Aead, AES256GCM_Open, false, "AES-256-GCM")->Arg(1024);
BENCHMARK_CAPTURE(Lorq_Aead, ChaCha20Poly1305_Seal, true, TCipher_ChaCha20Poly1305::Class())
    ->Arg(1024);
BENCHMARK_CAPTURE(EVP_Aead, ChaCha20Poly1305_Seal, true, "ChaCha20-Poly1305")->Arg(1024);
BENCHMARK_CAPTURE(Lorq_Aead, ChaCha20Poly1305_Open, false, TCipher_ChaCha20Poly1305::Class())
    ->Arg(1024);
BENCHMARK_CAPTURE(EVP_Aead, ChaCha20Poly1305_Open, false, "ChaCha20-Poly1305")->Arg(1024);

BENCHMARK_MAIN();
