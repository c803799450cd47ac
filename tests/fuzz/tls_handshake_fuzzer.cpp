// Answers the client's ClientHello with fuzzed server bytes. The first byte picks the versions
// and suites the client enables; the rest is everything the server sends. Every refusal must
// be an EVyError (with or without an alert); anything else escapes and is reported.
#include <algorithm>
#include <memory>

#include "security/VyError.h"
#include "tls/ClientHandshakeLayer.h"
#include "tls/HelloExtensionClasses.h"
#include "tls/SecureChannel.h"

using namespace lorq;

namespace {

using TV = TTLSVersion;
using CS = TCipherSuite;

struct Setup {
  TTLSVersions Versions;
  std::vector<CS> Suites;
};

const Setup& SetupFor(uint8_t Selector) {
  static const Setup setups[] = {
      {{TV::tvTLS10, TV::tvTLS11, TV::tvTLS12},
       {CS::csECDHE_RSA_WITH_AES_128_GCM_SHA256, CS::csDHE_RSA_WITH_AES_128_CBC_SHA,
        CS::csRSA_WITH_AES_128_CBC_SHA, CS::csDH_anon_WITH_AES_128_CBC_SHA}},
      {{TV::tvSSL3, TV::tvTLS10},
       {CS::csRSA_WITH_AES_128_CBC_SHA, CS::csDH_anon_WITH_AES_128_CBC_SHA}},
      {{TV::tvTLS13}, {CS::csTLS_AES_128_GCM_SHA256, CS::csTLS_AES_256_GCM_SHA384}},
      {{TV::tvTLS12, TV::tvTLS13},
       {CS::csTLS_CHACHA20_POLY1305_SHA256, CS::csECDHE_ECDSA_WITH_AES_128_GCM_SHA256,
        CS::csDH_anon_WITH_AES_256_CBC_SHA256}},
  };
  return setups[Selector % 4];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const Setup& setup = SetupFor(Data[0]);
  auto options = std::make_shared<TTLSOptions>();
  options->Versions = setup.Versions;
  options->SetCipherSuites(setup.Suites);
  options->TrustServerCertificate = true;
  THelloExtensions own, received;
  options->ClientHelloExtensions = &own;
  options->ServerHelloExtensions = &received;
  own.FindOrAdd<TRenegotiationInfoExtension>();
  own.FindOrAdd<TExtendedMasterSecretExtension>();
  own.FindOrAdd<TSessionTicketExtension>();
  if (Data[0] & 4) own.FindOrAdd<TPostHandshakeAuthExtension>();

  size_t at = 1;
  TSecureChannel channel(options, HandshakeLayerClassOf<TClientHandshakeLayer>());
  channel.OnWriteData = [](const uint8_t*, int, int) {};
  channel.OnReadData = [&](uint8_t* b, int o, int c) {
    const size_t n = std::min(Size - at, static_cast<size_t>(c));
    std::copy(Data + at, Data + at + n, b + o);
    at += n;
    return static_cast<int>(n);
  };
  try {
    channel.Connect();
    uint8_t buffer[256];
    while (channel.Read(buffer, 0, sizeof buffer) > 0) {
    }
  } catch (const EVyError&) {
  }
  return 0;
}
