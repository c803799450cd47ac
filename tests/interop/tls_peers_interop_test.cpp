// Our TLS client against two more servers: NSS selfserv (the one server that still speaks
// SSL 3.0) and gnutls-serv (3DES suites and a second opinion on TLS 1.2 and 1.3).
#include "TlsPeers.h"

namespace lorq::test {
namespace {

using TV = TTLSVersion;
using CS = TCipherSuite;

TTlsPki& Pki() {
  static TTlsPki pki;
  return pki;
}

// An NSS database in Dir holding the RSA certificate and key as "server".
bool MakeNssDatabase(const TTempDir& Dir) {
  const std::string db = "sql:" + Dir.Path();
  const std::string p12 = Dir.File("server.p12");
  return RunProgram({FindProgram("certutil"), "-N", "-d", db, "--empty-password"}, {}, 30000)
                 .ExitCode == 0 &&
         RunProgram({FindProgram("openssl"), "pkcs12", "-export", "-in", Pki().RsaCert, "-inkey",
                     Pki().RsaKey, "-name", "server", "-passout", "pass:", "-out", p12},
                    {}, 30000)
                 .ExitCode == 0 &&
         RunProgram({FindProgram("pk12util"), "-i", p12, "-d", db, "-W", ""}, {}, 30000).ExitCode ==
             0;
}

struct SslCase {
  CS Suite;
  const char* NssCipher; // selfserv -c
};

class NssSSL3 : public ::testing::TestWithParam<SslCase> {};

TEST_P(NssSSL3, HandshakeAndRequest) {
  ASSERT_TRUE(Pki().Ok);
  ASSERT_FALSE(FindProgram("selfserv").empty()) << "libnss3-tools is not installed";
  TTempDir dir;
  ASSERT_TRUE(MakeNssDatabase(dir));
  TTlsServer server;
  ASSERT_TRUE(
      server.Start({FindProgram("selfserv"), "-d", "sql:" + dir.Path(), "-n", "server", "-p",
                    "{port}", "-V", "ssl3:ssl3", "-H", "1", "-W", "1", "-c", GetParam().NssCipher},
                   dir.File("server.log")))
      << server.Log();
  TTlsSocketClient client;
  client.Options->Versions = {TV::tvSSL3, TV::tvTLS10, TV::tvTLS11, TV::tvTLS12};
  client.Options->SetCipherSuites({GetParam().Suite});
  ASSERT_NO_THROW(client.Connect(server.Port)) << server.Log();
  EXPECT_EQ(client.Channel->Session().Version, TV::tvSSL3);
  client.WriteText("GET / HTTP/1.0\r\n\r\n");
  // selfserv answers with a page that names the protocol it spoke.
  const std::string page = client.ReadText(4096);
  EXPECT_NE(page.find("HTTP/1.0 200"), std::string::npos) << page;
}

INSTANTIATE_TEST_SUITE_P(Suites, NssSSL3,
                         ::testing::Values(SslCase{CS::csRSA_WITH_AES_128_CBC_SHA, ":002F"},
                                           SslCase{CS::csRSA_WITH_3DES_EDE_CBC_SHA, ":000A"},
                                           SslCase{CS::csDHE_RSA_WITH_AES_256_CBC_SHA, ":0039"}));

struct GnuTlsCase {
  TV Version;
  CS Suite;
  const char* Priority;
};

class GnuTls : public ::testing::TestWithParam<GnuTlsCase> {};

TEST_P(GnuTls, HandshakeAndEcho) {
  const GnuTlsCase& c = GetParam();
  ASSERT_TRUE(Pki().Ok);
  ASSERT_FALSE(FindProgram("gnutls-serv").empty());
  TTempDir dir;
  TTlsServer server;
  ASSERT_TRUE(server.Start({FindProgram("gnutls-serv"), "--echo", "-p", "{port}", "--x509certfile",
                            Pki().RsaCert, "--x509keyfile", Pki().RsaKey, "--priority", c.Priority},
                           dir.File("server.log")))
      << server.Log();
  TTlsSocketClient client;
  client.Options->Versions = {TV::tvTLS10, TV::tvTLS11, TV::tvTLS12, TV::tvTLS13};
  client.Options->SetCipherSuites({c.Suite});
  ASSERT_NO_THROW(client.Connect(server.Port)) << server.Log();
  EXPECT_EQ(client.Channel->Session().Version, c.Version);
  EXPECT_EQ(client.Channel->Session().CipherSuite, c.Suite);
  // gnutls-serv echoes text line by line.
  const auto data = PatternBytes(1 << 16, 7);
  for (size_t at = 0; at < data.size(); at += 1024) {
    std::string line;
    for (size_t i = at; i < at + 1023; ++i)
      line += static_cast<char>('a' + data[i] % 26);
    line += '\n';
    client.WriteText(line);
    ASSERT_EQ(client.ReadText(line.size()), line);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Suites, GnuTls,
    ::testing::Values(GnuTlsCase{TV::tvTLS12, CS::csRSA_WITH_3DES_EDE_CBC_SHA,
                                 "NORMAL:+3DES-CBC:+RSA:-VERS-ALL:+VERS-TLS1.2"},
                      GnuTlsCase{TV::tvTLS12, CS::csDHE_RSA_WITH_3DES_EDE_CBC_SHA,
                                 "NORMAL:+3DES-CBC:+DHE-RSA:-VERS-ALL:+VERS-TLS1.2"},
                      GnuTlsCase{TV::tvTLS12, CS::csECDHE_RSA_WITH_3DES_EDE_CBC_SHA,
                                 "NORMAL:+3DES-CBC:-VERS-ALL:+VERS-TLS1.2"},
                      GnuTlsCase{TV::tvTLS12, CS::csECDHE_RSA_WITH_AES_128_GCM_SHA256,
                                 "NORMAL:-VERS-ALL:+VERS-TLS1.2"},
                      GnuTlsCase{TV::tvTLS12, CS::csDHE_RSA_WITH_AES_128_GCM_SHA256,
                                 "NORMAL:+DHE-RSA:-VERS-ALL:+VERS-TLS1.2"},
                      GnuTlsCase{TV::tvTLS13, CS::csTLS_AES_256_GCM_SHA384,
                                 "NORMAL:-VERS-ALL:+VERS-TLS1.3"},
                      GnuTlsCase{TV::tvTLS13, CS::csTLS_CHACHA20_POLY1305_SHA256,
                                 "NORMAL:-VERS-ALL:+VERS-TLS1.3"}));

} // namespace
} // namespace lorq::test
