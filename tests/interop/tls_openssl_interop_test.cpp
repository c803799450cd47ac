// Our TLS client against openssl s_server: every version, the key exchanges and ciphers the
// stack offers, data both ways checked byte for byte, and the secrets checked against the
// server's key log.
#include <algorithm>
#include <thread>

#include "TlsPeers.h"
#include "tls/TLS13ProtocolLayer.h"

namespace lorq::test {
namespace {

using TV = TTLSVersion;
using CS = TCipherSuite;

// Grouped as ECDHE with ECDSA, ECDHE with RSA, DHE, then plain RSA key exchange. Tests offer the
// whole list and let the server narrow it, so a suite expected by a LegacyCase must be in here or
// the two sides share none.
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
// The TLS 1.3 suites fix only cipher and hash, so they are kept apart from the older list; the
// group and certificate are negotiated separately.
const std::vector<CS> kTLS13Suites = {CS::csTLS_AES_128_GCM_SHA256, CS::csTLS_AES_256_GCM_SHA384,
                                      CS::csTLS_CHACHA20_POLY1305_SHA256};

// Built on the first call and shared by the tests in this process. Setup problems show in Ok,
// which each test asserts before it uses the files.
TTlsPki& Pki() {
  static TTlsPki pki;
  return pki;
}

// Lines that s_server -rev sends back reversed.
std::string Lines(size_t Count, size_t Length, uint32_t Seed) {
  std::string s;
  // One byte for each letter; the newlines are added afterwards, so the result is Count * (Length
  // + 1) characters long.
  const auto bytes = PatternBytes(Count * Length, Seed);
  for (size_t i = 0; i < Count; ++i) {
    // Mapping each byte to a letter from a to z keeps newlines out of the line body. A stray one
    // would split the line and the server would reverse the two halves separately.
    for (size_t j = 0; j < Length; ++j)
      s += static_cast<char>('a' + bytes[i * Length + j] % 26);
    s += '\n';
  }
  return s;
}
// Builds the expected echo: each line is reversed but its newline stays at the end, so "abc\nde\n"
// becomes "cba\ned\n". A last line without a newline would gain one.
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
  // 1023 letters and a newline make 1024 bytes, and 32 lines make a batch of 32768. That is more
  // than the 16384 bytes one TLS record may carry, so every batch spans several records in each
  // direction.
  const size_t lineLength = 1023, batch = 32;
  size_t sent = 0;
  uint32_t seed = 1;
  // Works in whole batches, so Total is rounded up: 1 << 20 takes 32 batches, 1 << 16 takes two,
  // and 1 << 14 or 1 << 12 still sends one full batch.
  while (sent < Total) {
    const std::string text = Lines(batch, lineLength, seed++);
    Client.WriteText(text);
    // Reversing keeps the length, so exactly as many bytes come back as were sent. Reading them
    // before the next batch keeps no more than one batch in flight.
    const std::string back = Client.ReadText(text.size());
    ASSERT_EQ(back, Reversed(text)) << "batch " << seed;
    sent += text.size();
  }
}

// The common command line of the echo tests; callers append version, cipher and group flags. Ec
// chooses certificate and key together, since they must match. With -rev the server echoes by
// itself and needs no typed input.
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

// Cipher and Expected name the same suite, once as OpenSSL spells it and once as our enum. Ec must
// be true exactly for the ECDSA suites, because the server can only sign those with an EC key.
struct LegacyCase {
  TV Version;
  const char* VersionFlag;
  const char* Cipher; // the one suite the server allows
  CS Expected;
  bool Ec;
  // The least number of bytes to echo; EchoThrough rounds it up to whole batches.
  size_t Bytes;
};

class OpenSslLegacy : public ::testing::TestWithParam<LegacyCase> {};

// The client offers three versions and all the older suites while the server allows one of each,
// so what is negotiated must be the case's own. Equal master secrets then show that both sides
// derived the same keys, beyond the data having arrived intact.
TEST_P(OpenSslLegacy, HandshakeEchoAndMasterSecret) {
  const LegacyCase& c = GetParam();
  ASSERT_TRUE(Pki().Ok);
  // Declared before the server, so it is destroyed after it and the key log and server log keep
  // their directory while the server object lives.
  TTempDir dir;
  const std::string keyLog = dir.File("keys.log");
  auto args = ServerArgs(c.Ec, keyLog);
  // The server gets a single suite. Security level 0 is needed because OpenSSL's higher levels can
  // refuse TLS 1.0 and 1.1 and their SHA-1 signatures.
  args.insert(args.end(), {c.VersionFlag, "-cipher", std::string(c.Cipher) + ":@SECLEVEL=0"});
  TTlsServer server;
  ASSERT_TRUE(server.Start(args, dir.File("server.log"))) << server.Log();

  TTlsSocketClient client;
  client.Options->Versions = {TV::tvTLS10, TV::tvTLS11, TV::tvTLS12};
  client.Options->SetCipherSuites(kLegacySuites);
  ASSERT_NO_THROW(client.Connect(server.Port)) << server.Log();
  EXPECT_EQ(client.Channel->Session().Version, c.Version);
  EXPECT_EQ(client.Channel->Session().CipherSuite, c.Expected);
  // With this extension the master secret is bound to the handshake transcript, so the comparison
  // below also covers the transcript hash.
  EXPECT_TRUE(client.Channel->Session().ExtendedMasterSecret);
  EchoThrough(client, c.Bytes);
  // Compared after the echo, when the server has finished the handshake and logged its secret.
  // CLIENT_RANDOM is the key log's label for the master secret up to TLS 1.2.
  EXPECT_EQ(Hex(client.Channel->Session().Secret()),
            KeyLogSecret(ReadFile(keyLog), "CLIENT_RANDOM"));
}

// Each version is covered with RSA, DHE, ECDHE with RSA and ECDHE with ECDSA key exchange. The 1
// << 20 rows push 32 batches through one connection; the 1 << 16 rows push two.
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

// ---- TLS 1.3 ----------------------------------------------------------------------------------

struct ModernCase {
  const char* Suite; // s_server -ciphersuites
  CS Expected;
  const char* Group; // s_server -groups
  // The same group as Group, in our enum; it is compared with the share the server sent.
  TNamedGroup ExpectedGroup;
  bool Retry; // the client's first share (X25519) is not the server's group
};

class OpenSslTLS13 : public ::testing::TestWithParam<ModernCase> {};

// For use after a TLS 1.3 handshake, when the connection's protocol layer is of this type. The
// reference points into the client and is valid only as long as that layer exists.
TTLS13ProtocolLayer& Layer13(TTlsSocketClient& Client) {
  return *dynamic_cast<TTLS13ProtocolLayer*>(Client.Handshake().ProtocolLayer());
}

// The server allows one suite and one group. When the group is not X25519, the client's first
// share is useless to it and the handshake has to go through a HelloRetryRequest, so the case
// covers that path as well.
TEST_P(OpenSslTLS13, HandshakeEchoAndTrafficSecrets) {
  const ModernCase& c = GetParam();
  ASSERT_TRUE(Pki().Ok);
  TTempDir dir;
  const std::string keyLog = dir.File("keys.log");
  auto args = ServerArgs(false, keyLog);
  args.insert(args.end(), {"-tls1_3", "-ciphersuites", c.Suite, "-groups", c.Group});
  TTlsServer server;
  ASSERT_TRUE(server.Start(args, dir.File("server.log"))) << server.Log();

  TTlsSocketClient client;
  // TLS 1.2 is offered too, so the version check below shows that 1.3 was chosen by negotiation.
  client.Options->Versions = {TV::tvTLS12, TV::tvTLS13};
  client.Options->SetCipherSuites(kTLS13Suites);
  ASSERT_NO_THROW(client.Connect(server.Port)) << server.Log();
  EXPECT_EQ(client.Channel->Session().Version, TV::tvTLS13);
  EXPECT_EQ(client.Channel->Session().CipherSuite, c.Expected);
  // After a HelloRetryRequest the client offers the server's group alone.
  const auto* groups = client.ClientExtensions.Find<TSupportedGroupsExtension>();
  ASSERT_NE(groups, nullptr);
  // Tells the two paths apart: with X25519 the list keeps its several groups and Retry is false,
  // while with P-256 it has shrunk to one and Retry is true.
  EXPECT_EQ(groups->Count() == 1, c.Retry);
  const auto* share = client.ServerExtensions.Find<TKeyShareExtension>();
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(share->Groups(0), c.ExpectedGroup);
  // Taken before any application data. The log lines compared below are labelled with a final 0,
  // the first generation, and a key update would replace the secrets in the layer.
  const std::string clientSecret = Hex(Layer13(client).ClientApplicationSecret());
  const std::string serverSecret = Hex(Layer13(client).ServerApplicationSecret());
  EchoThrough(client, 1 << 16);
  // Read once the server has surely written it.
  const std::string log = ReadFile(keyLog);
  EXPECT_EQ(clientSecret, KeyLogSecret(log, "CLIENT_TRAFFIC_SECRET_0"));
  EXPECT_EQ(serverSecret, KeyLogSecret(log, "SERVER_TRAFFIC_SECRET_0"));
}

using NG = TNamedGroup;
// The first three rows run each suite on X25519 without a retry. The others keep mostly to one
// suite and vary the group, each forcing a retry. Suite and Expected, and Group and ExpectedGroup,
// must stay in step.
INSTANTIATE_TEST_SUITE_P(
    Groups, OpenSslTLS13,
    ::testing::Values(ModernCase{"TLS_AES_128_GCM_SHA256", CS::csTLS_AES_128_GCM_SHA256, "X25519",
                                 NG::ngX25519, false},
                      ModernCase{"TLS_AES_256_GCM_SHA384", CS::csTLS_AES_256_GCM_SHA384, "X25519",
                                 NG::ngX25519, false},
                      ModernCase{"TLS_CHACHA20_POLY1305_SHA256", CS::csTLS_CHACHA20_POLY1305_SHA256,
                                 "X25519", NG::ngX25519, false},
                      ModernCase{"TLS_AES_256_GCM_SHA384", CS::csTLS_AES_256_GCM_SHA384, "P-256",
                                 NG::ngSecp256r1, true},
                      ModernCase{"TLS_AES_128_GCM_SHA256", CS::csTLS_AES_128_GCM_SHA256, "P-384",
                                 NG::ngSecp384r1, true},
                      ModernCase{"TLS_AES_128_GCM_SHA256", CS::csTLS_AES_128_GCM_SHA256, "P-521",
                                 NG::ngSecp521r1, true},
                      ModernCase{"TLS_AES_128_GCM_SHA256", CS::csTLS_AES_128_GCM_SHA256, "X448",
                                 NG::ngX448, true},
                      ModernCase{"TLS_AES_128_GCM_SHA256", CS::csTLS_AES_128_GCM_SHA256,
                                 "ffdhe2048", NG::ngFFDHE2048, true},
                      ModernCase{"TLS_AES_128_GCM_SHA256", CS::csTLS_AES_128_GCM_SHA256,
                                 "ffdhe3072", NG::ngFFDHE3072, true},
                      ModernCase{"TLS_AES_128_GCM_SHA256", CS::csTLS_AES_128_GCM_SHA256,
                                 "ffdhe4096", NG::ngFFDHE4096, true},
                      ModernCase{"TLS_AES_128_GCM_SHA256", CS::csTLS_AES_128_GCM_SHA256,
                                 "ffdhe6144", NG::ngFFDHE6144, true},
                      ModernCase{"TLS_AES_128_GCM_SHA256", CS::csTLS_AES_128_GCM_SHA256,
                                 "ffdhe8192", NG::ngFFDHE8192, true}));

// The groups of the default list at TLS 1.2, each served alone by the server.
class OpenSslTLS12Groups : public ::testing::TestWithParam<const char*> {};

// The group is not read back: the server accepts only this one, so a finished ECDHE handshake
// proves it was used. The certificate is RSA, so the curve serves the key exchange alone.
TEST_P(OpenSslTLS12Groups, EcdheOnTheServersCurve) {
  ASSERT_TRUE(Pki().Ok);
  TTempDir dir;
  auto args = ServerArgs(false, dir.File("keys.log"));
  args.insert(args.end(),
              {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-groups", GetParam()});
  TTlsServer server;
  ASSERT_TRUE(server.Start(args, dir.File("server.log"))) << server.Log();
  TTlsSocketClient client;
  client.Options->Versions = {TV::tvTLS10, TV::tvTLS11, TV::tvTLS12};
  client.Options->SetCipherSuites(kLegacySuites);
  ASSERT_NO_THROW(client.Connect(server.Port)) << server.Log();
  EchoThrough(client, 1 << 14);
}

// The brainpool curves, secp256k1 and P-224 are tried only here; the TLS 1.3 table does not list
// them.
INSTANTIATE_TEST_SUITE_P(Curves, OpenSslTLS12Groups,
                         ::testing::Values("X25519", "P-256", "P-384", "P-521", "X448",
                                           "brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1",
                                           "secp256k1", "P-224"));

// s_server without -rev: it prints what it receives and sends the lines typed to it; single
// letters are commands (k, K key updates, r renegotiation, c post-handshake authentication).
struct InteractiveServer {
  // Must stay ahead of Server: members are destroyed in reverse order, so the directory outlives
  // the server that was started with it.
  TTempDir Dir;
  TTlsServer Server;
  // Adds Flags after the RSA certificate and key and starts the server with an input that can be
  // typed into. Callers check the result before they use Server.Port.
  bool Start(std::vector<std::string> Flags) {
    std::vector<std::string> args = {
        FindProgram("openssl"), "s_server", "-accept",   "127.0.0.1:{port}", "-cert",
        Pki().RsaCert,          "-key",     Pki().RsaKey};
    args.insert(args.end(), Flags.begin(), Flags.end());
    return Server.StartWithInput(args, Dir);
  }
  // A one-letter command, given time to run before the next line is typed (the server takes
  // a command only when it is alone in what one read of its input returns).
  void Command(const std::string& Letter) {
    Server.Type(Letter);
    ::usleep(300000);
  }
  size_t Count(const std::string& Text) const {
    const std::string log = Server.Log();
    size_t n = 0;
    for (size_t at = log.find(Text); at != std::string::npos; at = log.find(Text, at + 1))
      ++n;
    return n;
  }
};

// Data both ways after whatever the server just did.
// DelayMs holds the server's line back while the client finishes what the server started.
void StillTalking(InteractiveServer& S, TTlsSocketClient& Client, const std::string& Tag,
                  int DelayMs = 0) {
  try {
    // The line is typed from a second thread so that this one can already be inside ReadText. The
    // client handles key updates, certificate requests and renegotiation while it reads, so it has
    // to be reading when they arrive.
    std::thread typist([&S, Tag, DelayMs] {
      ::usleep(static_cast<useconds_t>(DelayMs) * 1000);
      S.Server.Type("from-server-" + Tag);
    });
    // Joins on every way out, including an exception from ReadText. Destroying a thread that is
    // still joinable would end the process, and the typist uses S by reference, so it must finish
    // before this function returns.
    struct Joiner {
      std::thread& T;
      ~Joiner() { T.join(); }
    } joiner{typist};
    // 13 is the 12 characters of "from-server-" and the newline: with the tag "before", 19 bytes
    // are read. Asking for more would wait for data the server does not send.
    EXPECT_EQ(Client.ReadText(13 + Tag.size()), "from-server-" + Tag + "\n");
    Client.WriteText("from-client-" + Tag + "\n");
    EXPECT_TRUE(S.Server.Printed("from-client-" + Tag)) << S.Server.Log();
  } catch (const std::exception& e) {
    // An exception becomes a failure carrying the tag and the server's log, so the report shows
    // after which step the connection broke.
    ADD_FAILURE() << Tag << ": " << e.what() << "\n" << S.Server.Log();
  }
}

// An update replaces the keys of one direction only. The secrets are compared after StillTalking,
// because the client sees the server's update only when it reads.
TEST(OpenSslTLS13Features, KeyUpdatesFromTheServer) {
  ASSERT_TRUE(Pki().Ok);
  InteractiveServer s;
  ASSERT_TRUE(s.Start({"-tls1_3"})) << s.Server.Log();
  TTlsSocketClient client;
  client.Options->Versions = {TV::tvTLS13};
  client.Options->SetCipherSuites(kTLS13Suites);
  ASSERT_NO_THROW(client.Connect(s.Server.Port)) << s.Server.Log();
  StillTalking(s, client, "before");
  // Copies, not references: the layer's own secrets change during the updates and would otherwise
  // be compared with themselves.
  const TBytes clientSecret = Layer13(client).ClientApplicationSecret();
  const TBytes serverSecret = Layer13(client).ServerApplicationSecret();
  s.Command("k"); // update, no answer asked
  StillTalking(s, client, "k");
  // The server changed only its sending keys, so the client's secret must be untouched while the
  // server's differs.
  EXPECT_EQ(Layer13(client).ClientApplicationSecret(), clientSecret);
  EXPECT_NE(Layer13(client).ServerApplicationSecret(), serverSecret);
  s.Command("K"); // update, answer asked: the client updates its own keys too
  StillTalking(s, client, "K");
  EXPECT_NE(Layer13(client).ClientApplicationSecret(), clientSecret);
}

// Here the server asks for a certificate after the handshake and the client has none set up. With
// -verify the request is optional, so the connection must carry on after each answer.
TEST(OpenSslTLS13Features, PostHandshakeAuthenticationIsAnswered) {
  ASSERT_TRUE(Pki().Ok);
  InteractiveServer s;
  ASSERT_TRUE(s.Start({"-tls1_3", "-verify", "1"})) << s.Server.Log();
  TTlsSocketClient client;
  client.Options->Versions = {TV::tvTLS13};
  client.Options->SetCipherSuites(kTLS13Suites);
  // Has to be added before Connect, since it goes into the ClientHello and a TLS 1.3 server may
  // ask later only if the client offered it.
  client.ClientExtensions.FindOrAdd<TPostHandshakeAuthExtension>();
  ASSERT_NO_THROW(client.Connect(s.Server.Port)) << s.Server.Log();
  StillTalking(s, client, "before");
  // Asking twice shows that the first answer left the client able to give another on the same
  // connection.
  for (int i = 0; i < 2; ++i) {
    s.Command("c");
    // The server checks the client's Finished over the handshake and the request: a wrong
    // one ends the connection with an alert instead of this data.
    StillTalking(s, client, "after" + std::to_string(i));
  }
  EXPECT_TRUE(s.Server.Printed("SSL_do_handshake -> 1")) << s.Server.Log();
}

// Each "r" makes the server start a new handshake inside the running connection, and the client
// takes part in it while it waits in ReadText.
TEST(OpenSslTLS12Features, RenegotiationFromTheServer) {
  ASSERT_TRUE(Pki().Ok);
  InteractiveServer s;
  ASSERT_TRUE(s.Start({"-tls1_2"})) << s.Server.Log();
  TTlsSocketClient client;
  client.Options->Versions = {TV::tvTLS10, TV::tvTLS11, TV::tvTLS12};
  client.Options->SetCipherSuites(kLegacySuites);
  ASSERT_NO_THROW(client.Connect(s.Server.Port)) << s.Server.Log();
  StillTalking(s, client, "before");
  // The second round renegotiates a connection that was itself renegotiated, so the verify data
  // carried over from the first round must be right.
  for (int i = 0; i < 2; ++i) {
    s.Command("r");
    // The typist waits 500 ms more, after the 300 ms of Command, so that the server's line does
    // not fall into the middle of the new handshake.
    StillTalking(s, client, "after" + std::to_string(i), 500);
  }
  const auto* info = client.ClientExtensions.Find<TRenegotiationInfoExtension>();
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->SecureRenegotiation());
}

// A server that asks for a certificate the client does not have gets an empty list.
class OpenSslCertificateRequest : public ::testing::TestWithParam<bool> {};

// Runs once for TLS 1.2 and once for 1.3. The handshake must complete although the client has no
// certificate to send, and data must flow afterwards.
TEST_P(OpenSslCertificateRequest, EmptyCertificateAnswer) {
  ASSERT_TRUE(Pki().Ok);
  const bool tls13 = GetParam();
  TTempDir dir;
  auto args = ServerArgs(false, dir.File("keys.log"));
  // With -verify the server asks but does not insist; -Verify would make it refuse the empty
  // answer.
  args.insert(args.end(), {tls13 ? "-tls1_3" : "-tls1_2", "-verify", "1"});
  TTlsServer server;
  ASSERT_TRUE(server.Start(args, dir.File("server.log"))) << server.Log();
  TTlsSocketClient client;
  client.Options->Versions = {TV::tvTLS12, TV::tvTLS13};
  // The client offers both versions in either run, but the suites must suit the one the server is
  // held to.
  client.Options->SetCipherSuites(tls13 ? kTLS13Suites : kLegacySuites);
  int asked = 0;
  // Counts the call and adds nothing to the list, which is how the application says that it has no
  // certificate.
  client.Options->OnGetCertificate = [&](void*, const TVyDistinguishedNameList&,
                                         TVyCertificateList&) { ++asked; };
  ASSERT_NO_THROW(client.Connect(server.Port)) << server.Log();
  EXPECT_TRUE(client.Handshake().CertificateRequested());
  // TLS 1.3 names no authorities, but the application is asked all the same.
  EXPECT_EQ(asked, 1);
  EchoThrough(client, 1 << 12);
}

INSTANTIATE_TEST_SUITE_P(Versions, OpenSslCertificateRequest, ::testing::Bool());

// Here the client starts the updates. Each echo must be decrypted by the server under the client's
// new keys and come back under keys the client can still follow.
TEST(OpenSslTLS13Features, KeyUpdateFromTheClientKeepsDataFlowing) {
  ASSERT_TRUE(Pki().Ok);
  TTempDir dir;
  const std::string keyLog = dir.File("keys.log");
  auto args = ServerArgs(false, keyLog);
  args.insert(args.end(), {"-tls1_3"});
  TTlsServer server;
  ASSERT_TRUE(server.Start(args, dir.File("server.log"))) << server.Log();
  TTlsSocketClient client;
  client.Options->Versions = {TV::tvTLS13};
  client.Options->SetCipherSuites(kTLS13Suites);
  ASSERT_NO_THROW(client.Connect(server.Port)) << server.Log();
  // Shows that data flows under the first keys, so that a later failure can be put down to an
  // update.
  EchoThrough(client, 1 << 14);
  const TBytes before = Layer13(client).ServerApplicationSecret();
  // Three updates in a row on one connection: each new secret is derived from the one before, so
  // an error in one generation would break the echo that follows it.
  for (int i = 0; i < 3; ++i) {
    client.Channel->UpdateKeys();
    EchoThrough(client, 1 << 14);
  }
  // The server answered each request with its own update.
  EXPECT_NE(Layer13(client).ServerApplicationSecret(), before);
}

// The session a finished connection can be resumed from, as an owner would keep it.
std::unique_ptr<TTLSSessionState> KeepSession(const TTLSSessionState& From) {
  // A separate object that can outlive the first connection, filled field by field. State that
  // resumption comes to depend on has to be copied here too, or the second connection would be
  // offered an incomplete session.
  auto to = std::make_unique<TTLSSessionState>();
  to->Resumable = From.Resumable;
  to->CipherSuite = From.CipherSuite;
  to->Compression = From.Compression;
  to->Version = From.Version;
  to->NoEmptyFragment = From.NoEmptyFragment;
  to->SessionID = From.SessionID;
  to->ExtendedMasterSecret = From.ExtendedMasterSecret;
  to->PeerCertificate = From.PeerCertificate;
  // The tickets and the secret go through their own calls, while the other fields are plain
  // assignments.
  to->Tickets.Assign(From.Tickets);
  to->SetSecret(From.Secret());
  return to;
}

struct ResumeCase {
  const char* Name;
  std::vector<std::string> ServerFlags;
  // Whether this contains TLS 1.3 also decides which suites are offered and whether the secrets of
  // the two connections are compared.
  TTLSVersions Versions;
  bool Tickets; // the client asks for session tickets
};

class OpenSslResumption : public ::testing::TestWithParam<ResumeCase> {};

// Connects twice to one running server. The first connection does a full handshake and leaves a
// session, and the second must be accepted from that session without the server sending its
// certificate again.
TEST_P(OpenSslResumption, SecondConnectionResumes) {
  const ResumeCase& c = GetParam();
  ASSERT_TRUE(Pki().Ok);
  TTempDir dir;
  auto args = ServerArgs(false, dir.File("keys.log"));
  args.insert(args.end(), c.ServerFlags.begin(), c.ServerFlags.end());
  TTlsServer server;
  ASSERT_TRUE(server.Start(args, dir.File("server.log"))) << server.Log();

  // Lives outside the block because the second client is given a plain pointer to it. Being
  // declared before that client, it is also destroyed after it.
  std::unique_ptr<TTLSSessionState> kept;
  TBytes firstSecret;
  {
    // The block ends the first client's life before the second connects, so only the kept copy can
    // carry the session over.
    TTlsSocketClient first;
    first.Options->Versions = c.Versions;
    first.Options->SetCipherSuites(c.Versions.Contains(TV::tvTLS13) ? kTLS13Suites : kLegacySuites);
    // Up to TLS 1.2 a server sends a ticket only to a client that offered this extension, so it is
    // added before Connect.
    if (c.Tickets) first.ClientExtensions.FindOrAdd<TSessionTicketExtension>();
    ASSERT_NO_THROW(first.Connect(server.Port)) << server.Log();
    EchoThrough(first, 1 << 12); // TLS 1.3 tickets arrive with the data
    // Checked after the echo, since a TLS 1.3 session becomes resumable only once a ticket has
    // been read.
    ASSERT_TRUE(first.Channel->Session().Resumable);
    if (c.Tickets) {
      EXPECT_GT(first.Channel->Session().Tickets.Count(), 0);
    }
    // Copied while the first channel still holds its session, before the shutdown and the end of
    // the block.
    kept = KeepSession(first.Channel->Session());
    // A server forgets a session whose connection ended without close_notify.
    first.Channel->Shutdown();
    firstSecret = kept->Secret();
  }
  TTlsSocketClient second;
  second.Options->Versions = c.Versions;
  second.Options->SetCipherSuites(c.Versions.Contains(TV::tvTLS13) ? kTLS13Suites : kLegacySuites);
  if (c.Tickets) second.ClientExtensions.FindOrAdd<TSessionTicketExtension>();
  // Set before Connect, because the session is offered in the ClientHello.
  second.Options->Session = kept.get();
  ASSERT_NO_THROW(second.Connect(server.Port)) << server.Log();
  EXPECT_TRUE(second.Handshake().Abbreviated);
  EXPECT_EQ(second.Handshake().ServerCertificate, nullptr); // no Certificate was sent
  EchoThrough(second, 1 << 12);
  // Up to TLS 1.2 a resumed connection keeps the master secret and derives new keys from it, so
  // both secrets must be equal. TLS 1.3 derives fresh secrets from the ticket's key, so they are
  // not compared.
  if (!c.Versions.Contains(TV::tvTLS13)) {
    EXPECT_EQ(second.Channel->Session().Secret(), firstSecret);
  }
}

// With -no_ticket the server must find the session by its ID; without it, and with the client
// asking, a ticket carries the session. The TLS 1.3 row leaves Tickets false because its tickets
// come without that extension.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OpenSslResumption,
    ::testing::Values(
        ResumeCase{"TLS12SessionID",
                   {"-tls1_2", "-no_ticket"},
                   {TV::tvTLS10, TV::tvTLS11, TV::tvTLS12},
                   false},
        ResumeCase{"TLS12Ticket", {"-tls1_2"}, {TV::tvTLS10, TV::tvTLS11, TV::tvTLS12}, true},
        ResumeCase{"TLS10SessionID",
                   {"-tls1", "-no_ticket", "-cipher", "DEFAULT:@SECLEVEL=0"},
                   {TV::tvTLS10, TV::tvTLS11, TV::tvTLS12},
                   false},
        ResumeCase{"TLS13Psk", {"-tls1_3"}, {TV::tvTLS12, TV::tvTLS13}, false}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace lorq::test
