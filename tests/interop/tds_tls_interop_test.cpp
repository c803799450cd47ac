/*
 * Logs a TDS 7 client session in to test servers over loopback and checks how encryption is
 * negotiated, which certificates are accepted and how a broken handshake ends. The fixture makes
 * the certificates once and points the static root location at them, so a test that moves the root
 * has to put it back. Each test starts a server, connects under a watchdog, then checks the
 * session state and, where the login succeeds, may send a batch over the same connection. The
 * handshake failures need no certificates: a small socket server plays just enough of PRELOGIN to
 * reach the ClientHello.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "InteropPeers.h"
#include "TdsCapture.h"
#include "TdsTestServer.h"
#include "rtl/Strings.h"
#include "tds/Tds7Session.h"
#include "tls/platform/TdsCryptoAPIStorage.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// Trust stays false unless a test asks otherwise, so a login under full encryption has its
// certificate checked. Both time-outs are shorter than the 20 s the tests allow for a connect.
TTDSSessionSettings Settings(int Port, bool Trust = false) {
  TTDSSessionSettings s;
  s.Server = u"127.0.0.1";
  s.Port = Port;
  s.UserName = u"sa";
  s.Password = u"Secret#1";
  s.ApplicationName = u"lorq-interop";
  s.ReceiveTimeout = 10;
  s.ConnectionTimeout = 10;
  s.TrustServerCertificate = Trust;
  return s;
}

// Body runs on its own thread and f.get() rethrows what it threw into the test. The ASSERT returns
// from this function only, so the caller goes on after a hang. A future from std::async waits in
// its destructor, so Body may capture the caller's locals by reference even when the time is up.
template <class F> void WithinSeconds(int Seconds, F&& Body) {
  auto f = std::async(std::launch::async, std::forward<F>(Body));
  ASSERT_EQ(f.wait_for(std::chrono::seconds(Seconds)), std::future_status::ready) << "hung";
  f.get();
}

// Test certificates made with the openssl command: a root the tests trust, a second root they
// do not, and server certificates for 127.0.0.1, for another host, expired, and from the
// unknown root. The folder goes with the suite.
class TTdsTls : public ::testing::Test {
protected:
  // Runs once for the suite. The outcome goes into static members, because each test checks it
  // later in SetUp.
  static void SetUpTestSuite() {
    Dir = new TTempDir();
    // leaf takes file name, common name, alternative names, start, end and signing root. It signs
    // with "openssl ca" to set both dates, which is how the expired certificate is made.
    // copy_extensions carries the alternative names from the request into the certificate, and
    // unique_subject = no lets several leaves share CN=localhost in one index. set -e stops at the
    // first failing command, so the exit code covers the whole script.
    const std::string script = R"(set -e
cd "$1"
cat > ca.cnf <<'EOF'
[ca]
default_ca = c
[c]
dir = .
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = p
unique_subject = no
copy_extensions = copy
[p]
commonName = supplied
EOF
: > index.txt
echo 01 > serial
root() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 30 \
    -subj "/CN=$2" -addext basicConstraints=critical,CA:true \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
leaf() {
  openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" \
    -addext "subjectAltName=$3" -addext keyUsage=digitalSignature,keyEncipherment \
    -addext extendedKeyUsage=serverAuth 2>/dev/null
  openssl ca -batch -config ca.cnf -cert "$6.pem" -keyfile "$6.key" -in "$1.csr" \
    -out "$1.pem" -startdate "$4" -enddate "$5" -notext 2>/dev/null
}
root root "Lorq Test Root"
root stranger "Lorq Unknown Root"
leaf good localhost "DNS:localhost,IP:127.0.0.1" 20240101000000Z 20991231000000Z root
leaf otherhost other.example "DNS:other.example" 20240101000000Z 20991231000000Z root
leaf expired localhost "DNS:localhost,IP:127.0.0.1" 20200101000000Z 20210101000000Z root
leaf unknown localhost "DNS:localhost,IP:127.0.0.1" 20240101000000Z 20991231000000Z stranger
openssl req -x509 -newkey rsa:2048 -nodes -keyout selfsigned.key -out selfsigned.pem -days 30 \
  -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -addext keyUsage=digitalSignature,keyEncipherment -addext extendedKeyUsage=serverAuth 2>/dev/null
cat root.pem selfsigned.pem > rootandself.pem
)";
    // After -c and the script, "sh" becomes $0 and the folder becomes $1, the directory the script
    // changes to.
    TRunResult r = RunProgram({"/bin/sh", "-c", script, "sh", Dir->Path()},
                              {"PATH=/usr/bin:/bin", "HOME=" + Dir->Path()}, 60000);
    CertsMade = r.ExitCode == 0;
    CertErrors = r.Errors;
    TVyCryptoAPIStorage::SetSystemRootLocation(Utf8ToString(Dir->File("root.pem")));
  }
  static void TearDownTestSuite() {
    // The root location is moved off root.pem before the folder holding that file is deleted.
    TVyCryptoAPIStorage::SetSystemRootLocation(u"");
    delete Dir;
    Dir = nullptr;
  }
  // A fatal failure here keeps the test body from running, so no server starts with missing
  // certificates.
  void SetUp() override { ASSERT_TRUE(CertsMade) << CertErrors; }

  // Adds the certificate pair to a test's own options: Server("good", {"--encryption", "ON"})
  // gives --encryption ON --cert good.pem --key good.key, with both files as paths in Dir.
  static std::vector<std::string> Server(const std::string& Cert, std::vector<std::string> More) {
    More.insert(More.end(),
                {"--cert", Dir->File(Cert + ".pem"), "--key", Dir->File(Cert + ".key")});
    return More;
  }

  static TTempDir* Dir;
  static bool CertsMade;
  static std::string CertErrors;
};
TTempDir* TTdsTls::Dir = nullptr;
bool TTdsTls::CertsMade = false;
std::string TTdsTls::CertErrors;

// One SQL batch after the login: its answer proves the traffic that follows (plain after a
// login-only handshake, inside TLS under full encryption) is read correctly.
bool SelectOne(TTDS7Session& S) {
  TTDS7Context& c = S.SessionContext();
  TTdsWriteBuffer& w = c.WriteBuffer();
  w.Clear();
  // Leaves room for the 8-byte TDS packet header in front of the batch.
  w.Advance(8);
  if (S.TdsVersion() >= TDS72) {
    // ALL_HEADERS with the transaction descriptor header.
    const uint8_t headers[22] = {22, 0, 0, 0, 18, 0, 0, 0, 2, 0, 0,
                                 0,  0, 0, 0, 0,  0, 0, 1, 0, 0, 0};
    // The first 22 is the total: 4 bytes for itself plus one header of 18. That header is 4 bytes
    // of length, 2 of type (2), 8 of transaction descriptor (0) and 4 of outstanding request count
    // (1).
    w.WriteBytes(headers, sizeof headers);
  }
  w.WriteUnicodeText(u"SELECT 1");
  c.SendMessage(TTDSSession::PT_SQLBATCH, 0);
  TTdsReadStream& st = c.ReadStream();
  st.StopAndReset();
  c.BeginAnswer();
  st.FetchAll();
  // Only the bytes not yet read count as the answer, which may be none; the read is then skipped.
  TBytes answer(static_cast<size_t>(st.Size() - st.Position()));
  if (!answer.empty()) st.Read(answer.data(), static_cast<int32_t>(answer.size()));
  // COLMETADATA first, a DONE token last (its row count 64-bit from TDS 7.2).
  const size_t done = S.TdsVersion() >= TDS72 ? 13 : 9;
  // DONE is 1 token byte, 2 of status, 2 of command and a row count of 4 or 8, so 9 or 13 bytes.
  // Requiring more than that keeps the index from going below zero and the first token apart from
  // the last. The selected value itself is not compared.
  return answer.size() > done && answer[0] == 0x81 && answer[answer.size() - done] == 0xFD;
}

// The message an encrypted login fails with; empty when it succeeds.
String EncryptedLoginFailure(TTDS7Session& S, int Port) {
  // Connects with encryption asked for and the certificate not trusted. The exception is caught
  // inside the body, on the worker thread, so an expected refusal does not reach f.get().
  String message;
  WithinSeconds(20, [&] {
    try {
      S.Connect(Settings(Port), true, nullptr, nullptr, nullptr);
    } catch (const Exception& e) {
      message = e.Message();
    }
  });
  return message;
}

std::string ServerLog(const std::string& Path) {
  return ReadFile(Path);
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& Text, const std::string& What) {
  size_t n = 0;
  for (size_t at = Text.find(What); at != std::string::npos; at = Text.find(What, at + 1))
    ++n;
  return n;
}

} // namespace

TEST_F(TTdsTls, LoginOnlyAndFullAtEveryTdsAndTlsVersion) {
  const char* tdsVersions[] = {"7.1", "7.2", "7.3A", "7.3B", "7.4"};
  const char* tlsVersions[] = {"1.0", "1.1", "1.2"};
  for (const char* tds : tdsVersions) {
    for (const char* tls : tlsVersions) {
      SCOPED_TRACE(std::string("TDS ") + tds + " TLS " + tls);
      // One log per pair of versions, so the count at the end sees only this pair's handshakes.
      std::string log = Dir->File(std::string("server-") + tds + "-" + tls + ".log");
      // Equal minimum and maximum pin the server to a single TLS version.
      TTdsTestServer srv(Server("good", {"--tds-version", tds, "--encryption", "OFF", "--tls-min",
                                         tls, "--tls-max", tls, "--log", log}));
      ASSERT_GT(srv.Port(), 0) << "the TDS test server did not start";
      // Not asking for encryption of a server that offers it: TLS for LOGIN7 only.
      {
        TTDS7Session s;
        WithinSeconds(20,
                      [&] { s.Connect(Settings(srv.Port()), false, nullptr, nullptr, nullptr); });
        EXPECT_TRUE(s.LoginAcknowledged());
        EXPECT_EQ(s.EncryptionAnswer(), TTDS7Session::ENCRYPT_OFF);
        EXPECT_FALSE(s.HasTlsObjects());
        EXPECT_TRUE(SelectOne(s)) << "plain TDS after the login-only handshake";
      }
      // Asking for it: everything inside TLS, the certificate checked against the root.
      {
        TTDS7Session s;
        WithinSeconds(20,
                      [&] { s.Connect(Settings(srv.Port()), true, nullptr, nullptr, nullptr); });
        EXPECT_TRUE(s.LoginAcknowledged());
        EXPECT_EQ(s.EncryptionAnswer(), TTDS7Session::ENCRYPT_ON);
        EXPECT_TRUE(s.HasTlsObjects());
        EXPECT_TRUE(SelectOne(s)) << "a batch inside TLS";
      }
      std::string text = ServerLog(log);
      // The server names TLS 1.0 "TLSv1".
      const std::string name = std::string(tls) == "1.0" ? "TLSv1" : std::string("TLSv") + tls;
      // Two lines, one for each login above. The newline belongs to the searched text: without it
      // "TLSv1" would also match "TLSv1.1" and "TLSv1.2".
      EXPECT_EQ(Count(text, "TLS established: " + name + "\n"), 2u) << text;
    }
  }
}

// The answer depends on both sides: OFF turns into ENCRYPT_ON when the client asks, while ON and
// REQ give ENCRYPT_ON either way. In this table TLS objects outlive the login exactly where the
// answer is ENCRYPT_ON.
TEST_F(TTdsTls, EveryEncryptionSettingOfTheServer) {
  struct {
    const char* Setting;
    bool Encrypt;
    uint8_t Answer;
    bool Tls; // TLS objects kept after the login
  } cases[] = {{"ON", false, TTDS7Session::ENCRYPT_ON, true},
               {"ON", true, TTDS7Session::ENCRYPT_ON, true},
               {"REQ", false, TTDS7Session::ENCRYPT_ON, true},
               {"REQ", true, TTDS7Session::ENCRYPT_ON, true},
               {"OFF", false, TTDS7Session::ENCRYPT_OFF, false},
               {"OFF", true, TTDS7Session::ENCRYPT_ON, true},
               {"NOT_SUP", false, TTDS7Session::ENCRYPT_NOT_SUP, false}};
  for (auto c : cases) {
    SCOPED_TRACE(std::string(c.Setting) + (c.Encrypt ? " asked" : " not asked"));
    TTdsTestServer srv(Server("good", {"--encryption", c.Setting}));
    ASSERT_GT(srv.Port(), 0);
    TTDS7Session s;
    WithinSeconds(20,
                  [&] { s.Connect(Settings(srv.Port()), c.Encrypt, nullptr, nullptr, nullptr); });
    EXPECT_TRUE(s.LoginAcknowledged());
    EXPECT_EQ(s.EncryptionAnswer(), c.Answer);
    EXPECT_EQ(s.HasTlsObjects(), c.Tls);
    EXPECT_TRUE(SelectOne(s));
  }
}

TEST_F(TTdsTls, BadCertificatesRefusedUnderFullEncryptionUnlessTrusted) {
  // The TLS stack's own error passes through: it names what is wrong with the certificate.
  struct {
    const char* Cert;
    const char* Why;
    const Char* Message;
  } cases[] = {{"otherhost", "another host", u"Invalid subject name"},
               {"expired", "expired", u"Cert not validity period"},
               {"unknown", "unknown root", u"Cert not trusted"}};
  for (auto c : cases) {
    SCOPED_TRACE(c.Why);
    TTdsTestServer srv(Server(c.Cert, {"--encryption", "ON"}));
    ASSERT_GT(srv.Port(), 0);
    {
      TTDS7Session s;
      EXPECT_EQ(EncryptedLoginFailure(s, srv.Port()), c.Message);
      EXPECT_FALSE(s.LoginAcknowledged());
      EXPECT_FALSE(s.HasTlsObjects());
    }
    {
      TTDS7Session s;
      WithinSeconds(
          20, [&] { s.Connect(Settings(srv.Port(), true), true, nullptr, nullptr, nullptr); });
      EXPECT_TRUE(s.LoginAcknowledged());
      EXPECT_TRUE(SelectOne(s));
    }
  }
  // Login-only encryption does not check the certificate: the login goes through unchecked.
  TTdsTestServer srv(Server("unknown", {"--encryption", "OFF"}));
  ASSERT_GT(srv.Port(), 0);
  TTDS7Session s;
  WithinSeconds(20, [&] { s.Connect(Settings(srv.Port()), false, nullptr, nullptr, nullptr); });
  EXPECT_TRUE(s.LoginAcknowledged());
}

// A self-signed server certificate is trusted under full encryption when the root store holds
// it, and refused as untrusted when it does not.
TEST_F(TTdsTls, SelfSignedCertificateInTheRootStoreIsTrusted) {
  TTdsTestServer srv(Server("selfsigned", {"--encryption", "ON"}));
  ASSERT_GT(srv.Port(), 0);
  {
    TTDS7Session s;
    EXPECT_EQ(EncryptedLoginFailure(s, srv.Port()), u"Cert not trusted");
    EXPECT_FALSE(s.LoginAcknowledged());
  }
  // The new root file holds both the test root and the self-signed certificate. The server keeps
  // running, so the root store is all that differs between the two logins.
  TVyCryptoAPIStorage::SetSystemRootLocation(Utf8ToString(Dir->File("rootandself.pem")));
  {
    TTDS7Session s;
    EXPECT_EQ(EncryptedLoginFailure(s, srv.Port()), u"");
    EXPECT_TRUE(s.LoginAcknowledged());
    EXPECT_TRUE(s.HasTlsObjects());
    EXPECT_TRUE(SelectOne(s));
  }
  // Other tests of the suite expect root.pem alone, in whatever order they run. The checks above
  // are non-fatal, so a failed one still reaches this line.
  TVyCryptoAPIStorage::SetSystemRootLocation(Utf8ToString(Dir->File("root.pem")));
}

namespace {

// A server that agrees to encrypt, reads the ClientHello and then drops the connection, after
// sending Sent bytes of a TLS record inside a PRELOGIN packet (none: nothing); a silent one
// keeps the connection open, answering nothing, until the client goes.
class TDroppingServer {
public:
  // The zeroed address leaves the port at 0, so the system picks a free one and getsockname reads
  // it back. On failure FPort stays 0 and no thread starts, which the test catches by checking the
  // port. Listening begins before the thread does, so a client may connect before accept is
  // reached.
  TDroppingServer(TBytes Sent, bool Silent) : FSent(std::move(Sent)), FSilent(Silent) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(FListen, 1) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  // Shutting the listener down wakes an accept that no client ever reached. The descriptor is
  // closed only after the join, since Serve uses it until then. A silent server's thread ends only
  // once the client has closed its connection.
  ~TDroppingServer() {
    ::shutdown(FListen, SHUT_RDWR);
    if (FThread.joinable()) FThread.join();
    ::close(FListen);
  }
  int Port() const { return FPort; }
  bool SawClientHello() const { return FSawHello; }

private:
  // Reads one whole packet. Bytes 2 and 3 hold the big-endian length including the 8-byte header,
  // so 0x00 0x2F means 47 bytes in total and 39 of payload. False means the peer closed early or
  // the read failed.
  static bool ReadPacket(int Fd, TBytes& Payload) {
    uint8_t h[8];
    if (::recv(Fd, h, 8, MSG_WAITALL) != 8) return false;
    Payload.resize(((h[2] << 8) | h[3]) - 8u);
    return ::recv(Fd, Payload.data(), Payload.size(), MSG_WAITALL) == ssize_t(Payload.size());
  }
  static void SendPacket(int Fd, uint8_t Type, const TBytes& Payload) {
    // The length field counts the header: the 18-byte PRELOGIN answer goes out as 26. Status 1
    // marks the last packet of the message. MSG_NOSIGNAL keeps a client that has already gone from
    // raising SIGPIPE, and the send result is ignored for the same reason.
    size_t len = Payload.size() + 8;
    TBytes p = {Type, 1, uint8_t(len >> 8), uint8_t(len), 0, 0, 1, 0};
    p.insert(p.end(), Payload.begin(), Payload.end());
    (void)!::send(Fd, p.data(), p.size(), MSG_NOSIGNAL);
  }
  void Serve() {
    int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    TBytes in;
    // The answer opens with two 5-byte option entries and the 0xFF terminator, 11 bytes in all.
    // VERSION data therefore starts at offset 11 and ENCRYPTION at 11 + 6 = 17.
    if (ReadPacket(fd, in)) {
      // VERSION (6 bytes) and ENCRYPTION = ON.
      SendPacket(fd, 0x04, {0, 0, 11, 0, 6, 1, 0, 17, 0, 1, 0xFF, 16, 0, 0x03, 0xE8, 0, 0, 1});
      if (ReadPacket(fd, in)) {
        // 0x16 is the TLS handshake record type. The flag is set before anything is sent or
        // closed, so it is already there when the client sees the connection end.
        FSawHello = !in.empty() && in[0] == 0x16;
        if (!FSent.empty()) SendPacket(fd, 0x12, FSent);
        uint8_t b;
        // Discards input until the client closes, which keeps the connection open without
        // answering.
        if (FSilent)
          while (::recv(fd, &b, 1, 0) > 0) {
          }
      }
    }
    ::close(fd);
  }
  TBytes FSent;
  bool FSilent = false;
  int FListen = -1;
  int FPort = 0;
  std::thread FThread;
  // Written by the server thread and read by the test while that thread may still be running.
  std::atomic<bool> FSawHello{false};
};

} // namespace

TEST(TdsTlsDrop, ConnectionDroppedDuringTheHandshakeEndsWithAnError) {
  struct {
    const char* Name;
    // Bytes of a TLS record: type, two of version, two of length, then the body. 0x00 0x40
    // announces 64 bytes of body, of which the cases send three or one; two bytes alone do not
    // even complete the 5-byte header.
    TBytes Sent;
    bool Silent;
  } cases[] = {{"nothing answered", {}, false},
               {"half a record header", {0x16, 0x03}, false},
               {"a record cut short", {0x16, 0x03, 0x03, 0x00, 0x40, 0x02, 0x00, 0x00}, false},
               {"silent, connection kept open", {}, true},
               {"silent after half a record", {0x16, 0x03, 0x03, 0x00, 0x40, 0x02}, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Declared before the session, so the session is destroyed first and its socket cannot keep
    // the server's thread waiting in the join.
    TDroppingServer srv(c.Sent, c.Silent);
    ASSERT_GT(srv.Port(), 0);
    TTDS7Session s;
    TTDSSessionSettings settings = Settings(srv.Port(), true);
    // The expected message below quotes this value, so the two change together.
    settings.ReceiveTimeout = 2;
    String message;
    WithinSeconds(20, [&] {
      try {
        s.Connect(settings, true, nullptr, nullptr, nullptr);
      } catch (const Exception& e) {
        message = e.Message();
      }
    });
    EXPECT_FALSE(message.empty());
    // A closed connection says so; a silent one ends with the read time-out, said as such.
    if (c.Silent)
      EXPECT_EQ(message, u"The server did not answer within the receive time-out of 2 s; the "
                         u"connection is closed");
    else
      EXPECT_EQ(message, u"Connection closed by the server");
    EXPECT_TRUE(srv.SawClientHello());
    EXPECT_FALSE(s.LoginAcknowledged());
    EXPECT_FALSE(s.HasTlsObjects());
  }
}

TEST_F(TTdsTls, TsharkDecodesTheTlsInsideTdsLogin) {
  TTdsTestServer srv(Server("good", {"--encryption", "OFF", "--tls-max", "1.2"}));
  ASSERT_GT(srv.Port(), 0);
  TTempDir dir;
  // The capture has to be running before the login, or the handshake would be absent from it.
  TTdsCapture capture(dir, srv.Port());
  ASSERT_EQ(capture.Problem(), "");
  {
    // Login-only: the handshake inside PRELOGIN, LOGIN7 as TLS records, then plain TDS.
    TTDS7Session s;
    WithinSeconds(20, [&] { s.Connect(Settings(srv.Port()), false, nullptr, nullptr, nullptr); });
    ASSERT_TRUE(s.LoginAcknowledged());
  }
  // Decoded after the session's scope has ended, so the capture covers the login and its answer.
  TRunResult r = capture.Decode();
  ASSERT_EQ(r.ExitCode, 0) << r.Errors;
  // Guards the checks below that expect a text to be absent, which would pass on empty output.
  ASSERT_FALSE(r.Output.empty()) << r.Errors << capture.Log();
  EXPECT_NE(r.Output.find("Type: TDS7 pre-login message (18)"), std::string::npos);
  EXPECT_NE(r.Output.find("Handshake Type: Client Hello (1)"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("Handshake Type: Server Hello (2)"), std::string::npos);
  // The login answer is readable only because TLS ends after LOGIN7 when encryption is OFF.
  EXPECT_NE(r.Output.find("Token - LoginAck"), std::string::npos) << "plain TDS after LOGIN7";
  EXPECT_EQ(r.Output.find("Malformed"), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find("Expert Info (Warning"), std::string::npos) << r.Output;
  // LOGIN7 went inside TLS: the password is nowhere on the wire.
  EXPECT_EQ(r.Output.find("Secret#1"), std::string::npos);
}
