// Our client's certificate against openssl s_server -Verify: RSA and EC client certificates
// issued by a test CA are accepted at TLS 1.0, 1.2 and 1.3 (the server names the subject it
// verified), and a client without one is refused with the server's alert.
#include "TlsPeers.h"
#include "tls/platform/Certificates.h"

namespace lorq::test {
namespace {

using TV = TTLSVersion;
using CS = TCipherSuite;

// A CA and two client certificates it issued, keys as PKCS #8 PEM.
struct TClientPki {
  TTempDir Dir;
  bool Ok = false;
  TClientPki() {
    const std::string script =
        "set -e; cd " + Dir.Path() +
        "; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key"
        " -out ca.pem -subj /CN=lorq-test-ca -days 2 2>/dev/null"
        "; openssl req -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.csr"
        " -subj /CN=lorq-rsa-client 2>/dev/null"
        "; openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key"
        " -out ec.csr -subj /CN=lorq-ec-client 2>/dev/null"
        "; for k in rsa ec; do openssl x509 -req -in $k.csr -CA ca.pem -CAkey ca.key"
        " -CAcreateserial -out $k.pem -days 2 2>/dev/null; done";
    Ok = RunProgram({"/bin/sh", "-c", script}, {}, 30000).ExitCode == 0;
  }
  std::string File(const std::string& Name) const { return Dir.File(Name); }
};

// Self-signed certificates, issued by no CA the server trusts.
TTlsPki& PeerPki() {
  static TTlsPki pki;
  return pki;
}

TClientPki& ClientPki() {
  static TClientPki pki;
  return pki;
}

TBytes FileBytes(const std::string& Path) {
  const std::string text = ReadFile(Path);
  return TBytes(text.begin(), text.end());
}

// A certificate and its key from PEM files.
std::unique_ptr<TVyCertificate> LoadWithKey(const std::string& Cert, const std::string& Key) {
  const TBytes pem = FileBytes(Cert);
  auto certificate =
      TVyCertificate::FromDer(ReadPemCertificates(std::string(pem.begin(), pem.end())).at(0));
  certificate->ImportPrivateKey(FileBytes(Key));
  return certificate;
}

struct Case {
  const char* Name;
  TV Version;
  const char* VersionFlag;
  const char* Key; // "rsa", "ec", or "" for no certificate
  int Alert;       // what the server sends a client without a certificate
};

void PrintTo(const Case& C, std::ostream* Out) {
  *Out << C.Name;
}

class OpenSslClientCertificate : public ::testing::TestWithParam<Case> {};

TEST_P(OpenSslClientCertificate, ServerVerifiesOrRefuses) {
  const Case& c = GetParam();
  ASSERT_TRUE(ClientPki().Ok);
  TTempDir dir;
  TTlsServer server;
  // Without -rev the server prints the verified client certificate's subject.
  ASSERT_TRUE(server.StartWithInput(
      {FindProgram("openssl"), "s_server", "-accept", "127.0.0.1:{port}", "-cert",
       ClientPki().File("ec.pem"), "-key", ClientPki().File("ec.key"), "-Verify", "1", "-CAfile",
       ClientPki().File("ca.pem"), c.VersionFlag, "-cipher", "DEFAULT:@SECLEVEL=0"},
      dir))
      << server.Log();
  TTlsSocketClient client;
  client.Options->Versions = {c.Version};
  client.Options->SetCipherSuites(c.Version == TV::tvTLS13
                                      ? std::vector<CS>{CS::csTLS_AES_128_GCM_SHA256}
                                      : std::vector<CS>{CS::csECDHE_ECDSA_WITH_AES_128_CBC_SHA,
                                                        CS::csECDHE_ECDSA_WITH_AES_128_GCM_SHA256});
  const std::string key = c.Key;
  int asked = 0;
  client.Options->OnGetCertificate = [&](void*, const TVyDistinguishedNameList&,
                                         TVyCertificateList& List) {
    ++asked;
    if (!key.empty())
      List.Add(LoadWithKey(ClientPki().File(key + ".pem"), ClientPki().File(key + ".key")));
  };

  if (!key.empty()) {
    ASSERT_NO_THROW(client.Connect(server.Port)) << server.Log();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(server.Printed("subject=CN = lorq-" + key + "-client")) << server.Log();
    client.WriteText("signed-by-" + key + "\n");
    EXPECT_TRUE(server.Printed("signed-by-" + key)) << server.Log();
    return;
  }
  // TLS 1.2 and older fail in the handshake; TLS 1.3 completes on the client's side first and
  // the alert comes with the next read.
  TVyErrorCode code = TVyErrorCode::seSuccess;
  std::string message;
  try {
    client.Connect(server.Port);
    client.WriteText("unsigned\n");
    client.ReadText(1);
  } catch (const EVyError& e) {
    code = e.ErrorCode();
    message = e.what();
  }
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(code, TVyErrorCode::seFailureAlert) << message << "\n" << server.Log();
  EXPECT_NE(message.find(": " + std::to_string(c.Alert)), std::string::npos) << message;
  EXPECT_EQ(server.Log().find("unsigned"), std::string::npos) << server.Log();
}

INSTANTIATE_TEST_SUITE_P(Versions, OpenSslClientCertificate,
                         ::testing::Values(Case{"TLS10_RSA", TV::tvTLS10, "-tls1", "rsa", 0},
                                           Case{"TLS10_EC", TV::tvTLS10, "-tls1", "ec", 0},
                                           Case{"TLS10_None", TV::tvTLS10, "-tls1", "", 40},
                                           Case{"TLS12_RSA", TV::tvTLS12, "-tls1_2", "rsa", 0},
                                           Case{"TLS12_EC", TV::tvTLS12, "-tls1_2", "ec", 0},
                                           Case{"TLS12_None", TV::tvTLS12, "-tls1_2", "", 40},
                                           Case{"TLS13_RSA", TV::tvTLS13, "-tls1_3", "rsa", 0},
                                           Case{"TLS13_EC", TV::tvTLS13, "-tls1_3", "ec", 0},
                                           Case{"TLS13_None", TV::tvTLS13, "-tls1_3", "", 116}),
                         [](const ::testing::TestParamInfo<Case>& Info) {
                           return std::string(Info.param.Name);
                         });

// After the handshake the server asks again (post-handshake authentication): the client's
// certificate is checked as in the handshake, so one the CA did not issue ends the connection.
TEST(OpenSslClientCertificatePostHandshake, AnsweredWithTheCertificate) {
  ASSERT_TRUE(ClientPki().Ok);
  TTlsPki& selfSigned = PeerPki();
  ASSERT_TRUE(selfSigned.Ok);
  TTempDir dir;
  TTlsServer server;
  ASSERT_TRUE(server.StartWithInput({FindProgram("openssl"), "s_server", "-accept",
                                     "127.0.0.1:{port}", "-cert", ClientPki().File("ec.pem"),
                                     "-key", ClientPki().File("ec.key"), "-verify", "1", "-CAfile",
                                     ClientPki().File("ca.pem"), "-verify_return_error", "-tls1_3"},
                                    dir))
      << server.Log();
  TTlsSocketClient client;
  client.Options->Versions = {TV::tvTLS13};
  client.Options->SetCipherSuites({CS::csTLS_AES_128_GCM_SHA256});
  client.ClientExtensions.FindOrAdd<TPostHandshakeAuthExtension>();
  int asked = 0;
  client.Options->OnGetCertificate = [&](void*, const TVyDistinguishedNameList&,
                                         TVyCertificateList& List) {
    ++asked;
    if (asked == 3)
      List.Add(LoadWithKey(selfSigned.RsaCert, selfSigned.RsaKey));
    else
      List.Add(LoadWithKey(ClientPki().File(asked == 1 ? "rsa.pem" : "ec.pem"),
                           ClientPki().File(asked == 1 ? "rsa.key" : "ec.key")));
  };
  ASSERT_NO_THROW(client.Connect(server.Port)) << server.Log();
  EXPECT_TRUE(server.Printed("subject=CN = lorq-rsa-client")) << server.Log();
  auto talk = [&](const std::string& Tag) {
    server.Type("from-server-" + Tag);
    EXPECT_EQ(client.ReadText(13 + Tag.size()), "from-server-" + Tag + "\n");
    client.WriteText("from-client-" + Tag + "\n");
    EXPECT_TRUE(server.Printed("from-client-" + Tag)) << server.Log();
  };
  try {
    talk("before");
    server.Type("c");
    ::usleep(300000);
    talk("after");
    EXPECT_EQ(asked, 2);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what() << "\n" << server.Log();
  }
  // A certificate the CA did not issue: the server's alert comes instead of its data.
  server.Type("c");
  ::usleep(300000);
  TVyErrorCode code = TVyErrorCode::seSuccess;
  try {
    server.Type("from-server-refused");
    client.ReadText(20);
    client.WriteText("from-client-refused\n");
    client.ReadText(1);
  } catch (const EVyError& e) {
    code = e.ErrorCode();
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what(); // the socket failed before the alert was read
  }
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(code, TVyErrorCode::seFailureAlert) << server.Log();
  EXPECT_EQ(server.Log().find("from-client-refused"), std::string::npos) << server.Log();
}

} // namespace
} // namespace lorq::test
