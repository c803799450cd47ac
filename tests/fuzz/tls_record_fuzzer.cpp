// Fuzzes the record layer's read side. The first byte picks the protection (none, or a suite
// at a version, with or without compression) and whether the rest arrives as raw records or as
// plaintext that a peer protects and the fuzzer then damages. Every refusal must be an EVyError
// (an alert); anything else escapes and is reported.
#include <memory>

#include "rtl/Exception.h"
#include "security/VyError.h"
#include "tls/HandshakeLayer.h"
#include "tls/RecordLayer.h"

using namespace lorq;

namespace {

// Accepts whatever handshake messages arrive; KeyUpdates renew the read keys.
class TFuzzHandshakeLayer : public THandshakeLayer {
public:
  using THandshakeLayer::THandshakeLayer;
  void StartHandshake() override {}
  void CheckRenegotiation() override {}
  void ProcessHandshakeMessage(THandshakeMessage& Message) override {
    if (Message.MessageType() == THandshakeType::htKeyUpdate &&
        GetVersion() == TTLSVersion::tvTLS13)
      ProcessKeyUpdate(Message);
  }
  void AfterHandshakeMessage(THandshakeType) override {}
};

struct Setup {
  TCipherSuite Suite;
  TTLSVersion Version;
};

const Setup kSetups[] = {
    {TCipherSuite::csRSA_WITH_RC4_128_SHA, TTLSVersion::tvTLS10},
    {TCipherSuite::csRSA_WITH_AES_128_CBC_SHA, TTLSVersion::tvTLS10},
    {TCipherSuite::csRSA_WITH_3DES_EDE_CBC_SHA, TTLSVersion::tvTLS11},
    {TCipherSuite::csRSA_WITH_AES_256_CBC_SHA256, TTLSVersion::tvTLS12},
    {TCipherSuite::csECDHE_RSA_WITH_AES_128_GCM_SHA256, TTLSVersion::tvTLS12},
    {TCipherSuite::csECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256, TTLSVersion::tvTLS12},
    {TCipherSuite::csTLS_AES_128_GCM_SHA256, TTLSVersion::tvTLS13},
    {TCipherSuite::csTLS_CHACHA20_POLY1305_SHA256, TTLSVersion::tvTLS13},
};
constexpr int kSetupCount = sizeof kSetups / sizeof kSetups[0];

void Install(TRecordLayer& r, const Setup& s, bool compress) {
  THandshakeLayer& h = *r.HandshakeLayer();
  h.Session().CipherSuite = s.Suite;
  h.Session().Compression = compress && s.Version != TTLSVersion::tvTLS13
                                ? TTLSCompressionMode::tcmRequired
                                : TTLSCompressionMode::tcmNone;
  for (size_t i = 0; i < 64; ++i)
    h.Randoms[i] = static_cast<uint8_t>(i);
  h.SetProtocolVersion(s.Version);
  const TBytes secret(48, 0x21);
  if (s.Version == TTLSVersion::tvTLS13) {
    h.ProtocolLayer()->DeriveEarlySecret(TBytes{});
    h.ProtocolLayer()->DeriveHandshakeSecret(secret);
    h.ProtocolLayer()->DeriveApplicationSecrets();
  } else {
    h.ProtocolLayer()->SetMasterSecret(secret);
  }
  h.InstallKeys(TKeyMaterialKind::kmBoth);
}

TBytes Drain(TRecordLayer& r) {
  TBytes out;
  TPipeReadResult res;
  if (r.PipeReader().TryRead(res)) {
    if (res.Buffer) {
      out = res.Buffer->ToArray();
      r.PipeReader().AdvanceTo(res.Buffer->End());
    } else {
      r.PipeReader().AdvanceTo(TPipePosition{});
    }
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const int setup = mode % (kSetupCount + 1) - 1; // -1: no keys
  const bool compress = (mode & 0x40) != 0;
  const bool sealed = (mode & 0x80) != 0 && setup >= 0;
  const bool handshaking = (data[1] & 1) != 0;
  data += 2;
  size -= 2;

  TTLSOptions clientOptions, serverOptions;
  clientOptions.Versions = serverOptions.Versions = {TTLSVersion::tvTLS10, TTLSVersion::tvTLS11,
                                                     TTLSVersion::tvTLS12, TTLSVersion::tvTLS13};
  serverOptions.Side = TConnectionSide::csServer;
  TRecordLayer client(&clientOptions, HandshakeLayerClassOf<TFuzzHandshakeLayer>());
  TRecordLayer server(&serverOptions, HandshakeLayerClassOf<TFuzzHandshakeLayer>());
  if (setup >= 0) {
    Install(client, kSetups[setup], compress);
    Install(server, kSetups[setup], compress);
  }
  server.SetHandshaking(handshaking);
  client.SetHandshaking(handshaking);

  TBytes wire;
  if (sealed) {
    // Chunks of plaintext: [type, length, bytes...], protected by the client; the last two
    // input bytes, when left over, say where to flip a bit.
    size_t pos = 0;
    while (pos + 2 <= size) {
      const auto type = static_cast<TRecordContentType>(data[pos] % 4);
      const size_t n = std::min<size_t>(data[pos + 1] * 8, size - pos - 2);
      client.SendRecord(data + pos + 2, static_cast<int>(n), type);
      pos += 2 + n;
    }
    wire = Drain(client);
    if (!wire.empty() && size >= 2 && (data[size - 1] & 1)) {
      const size_t at = ((data[size - 2] << 8) | data[size - 1]) % wire.size();
      wire[at] ^= static_cast<uint8_t>(1u << (data[size - 2] % 8));
    }
  } else {
    wire.assign(data, data + size);
  }

  TRecordBuffer in;
  TReceiveBuffer received(16384);
  try {
    // Arrives in pieces as a transport would hand them over.
    size_t pos = 0;
    const size_t piece = 1 + (wire.empty() ? 0 : wire[0] % 97);
    while (pos < wire.size()) {
      const size_t n = std::min(piece * 53, wire.size() - pos);
      in.Append(wire.data() + pos, static_cast<int>(n));
      pos += n;
      int need = 0;
      if (server.ProcessRecords(in, received, need) == 3) break;
    }
  } catch (const EVyError&) {
    // refused with an alert, or a fatal alert from the "peer"
  }
  return 0;
}
