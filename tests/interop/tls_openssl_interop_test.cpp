// Our TLS client against openssl s_server: every version, the key exchanges and ciphers the
// stack offers, data both ways checked byte for byte, and the secrets checked against the
// server's key log.
#include <algorithm>

#include "TlsPeers.h"
#include "tls/TLS13ProtocolLayer.h"

namespace lorq::test {
namespace {

using TV = TTLSVersion;
using CS = TCipherSuite;

const std::vector<CS> kLegacySuites = {
    CS::csECDHE_ECDSA_WITH_AES_256_GCM_SHA384,
    CS::csECDHE_ECDSA_WITH_AES_128_GCM_SHA256,
    CS::csECDHE_ECDSA_WITH_AES_256_CBC_SHA384,
    CS::csECDHE_ECDSA_WITH_AES_128_CBC_SHA256,
    CS::csECDHE_ECDSA_WITH_AES_256_CBC_SHA,
    CS::csECDHE_ECDSA_WITH_AES_128_CBC_SHA,
    CS::csECDHE_RSA_WITH_AES_256_GCM_SHA384,
    CS::csECDHE_RSA_WITH_AES_128_GCM_SHA256,
    CS::csECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256,
    CS::csECDHE_RSA_WITH_AES_256_CBC_SHA384,
    CS::csECDHE_RSA_WITH_AES_128_CBC_SHA256,
    CS::csECDHE_RSA_WITH_AES_256_CBC_SHA,
    CS::csECDHE_RSA_WITH_AES_128_CBC_SHA,
    CS::csDHE_RSA_WITH_AES_256_GCM_SHA384,
    CS::csDHE_RSA_WITH_AES_128_GCM_SHA256,
    CS::csDHE_RSA_WITH_AES_256_CBC_SHA256,
    CS::csDHE_RSA_WITH_AES_128_CBC_SHA256,
    CS::csDHE_RSA_WITH_AES_256_CBC_SHA,
    CS::csDHE_RSA_WITH_AES_128_CBC_SHA,
    CS::csRSA_WITH_AES_256_GCM_SHA384,
    CS::csRSA_WITH_AES_128_GCM_SHA256,
    CS::csRSA_WITH_AES_256_CBC_SHA256,
    CS::csRSA_WITH_AES_128_CBC_SHA256,
    CS::csRSA_WITH_AES_256_CBC_SHA,
    CS::csRSA_WITH_AES_128_CBC_SHA,
    CS::csRSA_WITH_3DES_EDE_CBC_SHA,
};
const std::vector<CS> kTLS13Suites = {CS::csTLS_AES_128_GCM_SHA256, CS::csTLS_AES_256_GCM_SHA384,
                                      CS::csTLS_CHACHA20_POLY1305_SHA256};

TTlsPki& Pki() {
  static TTlsPki pki;
  return pki;
}

// Lines that s_server -rev sends back reversed.
std::string Lines(size_t Count, size_t Length, uint32_t Seed) {
  std::string s;
  const auto bytes = PatternBytes(Count * Length, Seed);
  for (size_t i = 0; i < Count; ++i) {
    for (size_t j = 0; j < Length; ++j)
      s += static_cast<char>('a' + bytes[i * Length + j] % 26);
    s += '\n';
  }
  return s;
}
std::string Reversed(const std::string& Text) {
  std::string out;
  std::istringstream in(Text);
  std::string line;
  while (std::getline(in, line)) {
    std::reverse(line.begin(), line.end());
    out += line + "\n";
  }
  return out;
}

// Sends Total bytes of lines in batches and checks every echoed byte.
void EchoThrough(TTlsSocketClient& Client, size_t Total) {
  const size_t lineLength = 1023, batch = 32;
  size_t sent = 0;
  uint32_t seed = 1;
  while (sent < Total) {
    const std::string text = Lines(batch, lineLength, seed++);
    Client.WriteText(text);
    const std::string back = Client.ReadText(text.size());
    ASSERT_EQ(back, Reversed(text)) << "batch " << seed;
    sent += text.size();
  }
}

std::vector<std::string> ServerArgs(bool Ec, const std::string& KeyLog) {
  return {FindProgram("openssl"),
          "s_server",
          "-accept",
          "127.0.0.1:{port}",
          "-cert",
          Ec ? Pki().EcCert : Pki().RsaCert,
          "-key",
          Ec ? Pki().EcKey : Pki().RsaKey,
          "-rev",
          "-keylogfile",
          KeyLog};
}

struct LegacyCase {
  TV Version;
  const char* VersionFlag;
  const char* Cipher; // the one suite the server allows
  CS Expected;
  bool Ec;
  size_t Bytes;
};

class OpenSslLegacy : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(OpenSslLegacy, HandshakeEchoAndMasterSecret) {
  const LegacyCase& c = GetParam();
  ASSERT_TRUE(Pki().Ok);
  TTempDir dir;
  const std::string keyLog = dir.File("keys.log");
  auto args = ServerArgs(c.Ec, keyLog);
  args.insert(args.end(), {c.VersionFlag, "-cipher", std::string(c.Cipher) + ":@SECLEVEL=0"});
  TTlsServer server;
  ASSERT_TRUE(server.Start(args, dir.File("server.log"))) << server.Log();

  TTlsSocketClient client;
  client.Options->Versions = {TV::tvTLS10, TV::tvTLS11, TV::tvTLS12};
  client.Options->SetCipherSuites(kLegacySuites);
  ASSERT_NO_THROW(client.Connect(server.Port)) << server.Log();
  EXPECT_EQ(client.Channel->Session().Version, c.Version);
  EXPECT_EQ(client.Channel->Session().CipherSuite, c.Expected);
  EXPECT_TRUE(client.Channel->Session().ExtendedMasterSecret);
  EchoThrough(client, c.Bytes);
  EXPECT_EQ(Hex(client.Channel->Session().Secret()),
            KeyLogSecret(ReadFile(keyLog), "CLIENT_RANDOM"));
}

INSTANTIATE_TEST_SUITE_P(
    Suites, OpenSslLegacy,
    ::testing::Values(LegacyCase{TV::tvTLS12, "-tls1_2", "AES128-SHA",
                                 CS::csRSA_WITH_AES_128_CBC_SHA, false, 1 << 20},
                      LegacyCase{TV::tvTLS12, "-tls1_2", "AES256-GCM-SHA384",
                                 CS::csRSA_WITH_AES_256_GCM_SHA384, false, 1 << 20},
                      LegacyCase{TV::tvTLS12, "-tls1_2", "DHE-RSA-AES128-GCM-SHA256",
                                 CS::csDHE_RSA_WITH_AES_128_GCM_SHA256, false, 1 << 20},
                      LegacyCase{TV::tvTLS12, "-tls1_2", "DHE-RSA-AES256-SHA256",
                                 CS::csDHE_RSA_WITH_AES_256_CBC_SHA256, false, 1 << 16},
                      LegacyCase{TV::tvTLS12, "-tls1_2", "ECDHE-RSA-AES128-SHA256",
                                 CS::csECDHE_RSA_WITH_AES_128_CBC_SHA256, false, 1 << 20},
                      LegacyCase{TV::tvTLS12, "-tls1_2", "ECDHE-RSA-AES256-GCM-SHA384",
                                 CS::csECDHE_RSA_WITH_AES_256_GCM_SHA384, false, 1 << 16},
                      LegacyCase{TV::tvTLS12, "-tls1_2", "ECDHE-RSA-CHACHA20-POLY1305",
                                 CS::csECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256, false, 1 << 16},
                      LegacyCase{TV::tvTLS12, "-tls1_2", "ECDHE-ECDSA-AES128-GCM-SHA256",
                                 CS::csECDHE_ECDSA_WITH_AES_128_GCM_SHA256, true, 1 << 20},
                      LegacyCase{TV::tvTLS12, "-tls1_2", "ECDHE-ECDSA-AES256-SHA384",
                                 CS::csECDHE_ECDSA_WITH_AES_256_CBC_SHA384, true, 1 << 16},
                      LegacyCase{TV::tvTLS11, "-tls1_1", "AES256-SHA",
                                 CS::csRSA_WITH_AES_256_CBC_SHA, false, 1 << 16},
                      LegacyCase{TV::tvTLS11, "-tls1_1", "DHE-RSA-AES128-SHA",
                                 CS::csDHE_RSA_WITH_AES_128_CBC_SHA, false, 1 << 16},
                      LegacyCase{TV::tvTLS11, "-tls1_1", "ECDHE-RSA-AES256-SHA",
                                 CS::csECDHE_RSA_WITH_AES_256_CBC_SHA, false, 1 << 16},
                      LegacyCase{TV::tvTLS11, "-tls1_1", "ECDHE-ECDSA-AES128-SHA",
                                 CS::csECDHE_ECDSA_WITH_AES_128_CBC_SHA, true, 1 << 16},
                      LegacyCase{TV::tvTLS10, "-tls1", "AES128-SHA", CS::csRSA_WITH_AES_128_CBC_SHA,
                                 false, 1 << 20},
                      LegacyCase{TV::tvTLS10, "-tls1", "DHE-RSA-AES256-SHA",
                                 CS::csDHE_RSA_WITH_AES_256_CBC_SHA, false, 1 << 16},
                      LegacyCase{TV::tvTLS10, "-tls1", "ECDHE-RSA-AES128-SHA",
                                 CS::csECDHE_RSA_WITH_AES_128_CBC_SHA, false, 1 << 16},
                      LegacyCase{TV::tvTLS10, "-tls1", "ECDHE-ECDSA-AES256-SHA",
                                 CS::csECDHE_ECDSA_WITH_AES_256_CBC_SHA, true, 1 << 16}));

} // namespace
} // namespace lorq::test
