// Record-layer throughput: 16 KiB application-data records protected by one record layer and
// opened by its peer, beside libcrypto's bare AES-GCM seal and open of the same bytes (the
// floor any record layer over it can reach).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "tls/HandshakeLayer.h"
#include "tls/RecordLayer.h"

using namespace lorq;

namespace {

class TBenchHandshakeLayer : public THandshakeLayer {
public:
  using THandshakeLayer::THandshakeLayer;
  void StartHandshake() override {}
  void CheckRenegotiation() override {}
  void ProcessHandshakeMessage(THandshakeMessage&) override {}
  void AfterHandshakeMessage(THandshakeType) override {}
};

struct TPair {
  TTLSOptions ClientOptions, ServerOptions;
  std::unique_ptr<TRecordLayer> Client, Server;
  TRecordBuffer In;
  TReceiveBuffer Data{16384};

  TPair(TCipherSuite Suite, TTLSVersion Version) {
    ClientOptions.Versions = ServerOptions.Versions = {Version};
    ServerOptions.Side = TConnectionSide::csServer;
    Client = std::make_unique<TRecordLayer>(&ClientOptions,
                                            HandshakeLayerClassOf<TBenchHandshakeLayer>());
    Server = std::make_unique<TRecordLayer>(&ServerOptions,
                                            HandshakeLayerClassOf<TBenchHandshakeLayer>());
    for (TRecordLayer* r : {Client.get(), Server.get()}) {
      THandshakeLayer& h = *r->HandshakeLayer();
      h.Session().CipherSuite = Suite;
      h.SetProtocolVersion(Version);
      if (Version == TTLSVersion::tvTLS13) {
        h.ProtocolLayer()->DeriveEarlySecret(TBytes{});
        h.ProtocolLayer()->DeriveHandshakeSecret(TBytes(32, 7));
      } else {
        h.ProtocolLayer()->SetMasterSecret(TBytes(48, 7));
      }
      h.InstallKeys(TKeyMaterialKind::kmBoth);
      r->SetHandshaking(false);
    }
  }

  // One record out of the client and into the server.
  void Transfer(const TBytes& Plain, TBytes& Out) {
    Client->SendRecord(Plain.data(), static_cast<int>(Plain.size()),
                       TRecordContentType::ctApplicationData);
    TPipeReadResult r;
    Client->PipeReader().TryRead(r);
    TPipePosition p = r.Buffer->Start();
    TMemorySpan span;
    while (r.Buffer->TryGet(p, span))
      In.Append(span.Data(), span.Count);
    Client->PipeReader().AdvanceTo(r.Buffer->End());
    int need = 0;
    Server->ProcessRecords(In, Data, need);
    Data.Read(Out.data(), 0, static_cast<int>(Out.size()));
  }
};

void Records(benchmark::State& state, TCipherSuite Suite, TTLSVersion Version) {
  TPair pair(Suite, Version);
  const TBytes plain(16384, 0x5A);
  TBytes out(16384);
  for (auto _ : state) {
    pair.Transfer(plain, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * 16384);
}

// Seal and open with libcrypto alone: nonce, AAD, 16 KiB, tag.
void BareAesGcm(benchmark::State& state) {
  const unsigned char key[16] = {7}, iv[12] = {1}, aad[5] = {23, 3, 3, 0x40, 0x11};
  TBytes plain(16384, 0x5A), sealed(16384), opened(16384);
  unsigned char tag[16];
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(enc, EVP_aes_128_gcm(), nullptr, key, nullptr);
  EVP_DecryptInit_ex(dec, EVP_aes_128_gcm(), nullptr, key, nullptr);
  for (auto _ : state) {
    int n = 0;
    EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(enc, nullptr, &n, aad, 5);
    EVP_EncryptUpdate(enc, sealed.data(), &n, plain.data(), 16384);
    EVP_EncryptFinal_ex(enc, sealed.data() + n, &n);
    EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, iv);
    EVP_DecryptUpdate(dec, nullptr, &n, aad, 5);
    EVP_DecryptUpdate(dec, opened.data(), &n, sealed.data(), 16384);
    EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_GCM_SET_TAG, 16, tag);
    if (EVP_DecryptFinal_ex(dec, opened.data() + n, &n) != 1) throw std::runtime_error("tag");
    benchmark::DoNotOptimize(opened.data());
  }
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
  state.SetBytesProcessed(state.iterations() * 16384);
}

} // namespace

BENCHMARK_CAPTURE(Records, Tls13Aes128Gcm, TCipherSuite::csTLS_AES_128_GCM_SHA256,
                  TTLSVersion::tvTLS13);
BENCHMARK_CAPTURE(Records, Tls13ChaCha20Poly1305, TCipherSuite::csTLS_CHACHA20_POLY1305_SHA256,
                  TTLSVersion::tvTLS13);
BENCHMARK_CAPTURE(Records, Tls12Aes128GcmSha256, TCipherSuite::csECDHE_RSA_WITH_AES_128_GCM_SHA256,
                  TTLSVersion::tvTLS12);
BENCHMARK_CAPTURE(Records, Tls12Aes128CbcSha, TCipherSuite::csRSA_WITH_AES_128_CBC_SHA,
                  TTLSVersion::tvTLS12);
BENCHMARK(BareAesGcm);
BENCHMARK_MAIN();
