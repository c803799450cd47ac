/*
 * Starts a TDS test server for each case, logs a TTDS7Session in to it and checks what the session
 * reports afterwards or which error it raises. Settings builds the connection data, Watch copies
 * the events raised during the login into a TLoginLog, and WithinSeconds runs the login on a
 * second thread and passes its exceptions back. Two small helper servers stand in the path where
 * the test server cannot play the part: a relay that cuts the answers short and a listener that
 * routes the client elsewhere. Both run one thread, serve one connection and are joined in their
 * destructors.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "InteropPeers.h"
#include "ProxyPeers.h"
#include "TdsCapture.h"
#include "TdsTestServer.h"
#include "common/vio/TunnelScript.h"
#include "rtl/Strings.h"
#include "tds/Tds7Session.h"
#include "tds/TdsSecureChannel.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// These credentials are the ones the test server accepts without further options. The time-outs of
// 10 seconds stay below the 20 and 30 seconds given to WithinSeconds, so a silent server should
// first show up as the session's own error.
TTDSSessionSettings Settings(int Port, const String& Password = u"Secret#1") {
  TTDSSessionSettings s;
  s.Server = u"127.0.0.1";
  s.Port = Port;
  s.UserName = u"sa";
  s.Password = Password;
  s.ApplicationName = u"lorq-interop";
  s.ReceiveTimeout = 10;
  s.ConnectionTimeout = 10;
  return s;
}

// Each list holds the values of the last event of its kind, since Watch assigns and does not
// append. After a routed login that means the second server's values.
struct TLoginLog {
  std::vector<Variant> Database, Language, PacketSize, Collation, Info;
};

// The handlers keep references to log, so it has to be alive during every call that can raise
// these events. Call this before Connect, or the login's own events are missed.
void Watch(TTDS7Session& s, TLoginLog& log) {
  s.OnDatabase = [&](const auto& v) { log.Database = v; };
  s.OnLanguage = [&](const auto& v) { log.Language = v; };
  s.OnPacketSize = [&](const auto& v) { log.PacketSize = v; };
  s.OnCollation = [&](const auto& v) { log.Collation = v; };
  s.OnLoginInfo = [&](const auto& v) { log.Info = v; };
}

// Runs a login on another thread so that a hang fails the test instead of stalling it.
template <class F> void WithinSeconds(int Seconds, F&& Body) {
  auto f = std::async(std::launch::async, std::forward<F>(Body));
  // A failed ASSERT leaves only this function: the calling test goes on with its next statement.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(Seconds)), std::future_status::ready) << "hung";
  // Rethrows on the test's thread whatever Body threw. The try blocks and EXPECT_THROW around
  // WithinSeconds depend on it.
  f.get();
}

} // namespace

TEST(TdsLogin, PlainLoginAtEveryVersionAppliesTheLoginAnswer) {
  struct {
    const char* Name;
    uint32_t Version;
  } versions[] = {{"7.1", 0x71000001},
                  {"7.2", 0x72090002},
                  {"7.3A", 0x730A0003},
                  {"7.3B", 0x730B0003},
                  {"7.4", 0x74000004}};
  for (auto v : versions) {
    TTdsTestServer srv(
        {"--tds-version", v.Name, "--encryption", "NOT_SUP", "--packet-size", "8000"});
    ASSERT_GT(srv.Port(), 0) << "the TDS test server did not start";
    TTDS7Session s;
    // Differs from the server's 8000 on purpose, so that PacketSize() giving 8000 below proves the
    // server's answer was applied.
    s.SetPacketSize(4096);
    TLoginLog log;
    Watch(s, log);
    WithinSeconds(20, [&] { s.Connect(Settings(srv.Port()), false, nullptr, nullptr, nullptr); });
    EXPECT_TRUE(s.LoginAcknowledged()) << v.Name;
    EXPECT_EQ(s.TdsVersion(), v.Version) << v.Name;
    EXPECT_FALSE(s.HasTlsObjects());
    EXPECT_EQ(s.PacketSize(), 8000) << v.Name;
    // A change event brings two values, and the new one is at index 0.
    ASSERT_EQ(log.PacketSize.size(), 2u);
    EXPECT_EQ(log.PacketSize[0].AsString(), u"8000");
    ASSERT_EQ(log.Database.size(), 2u);
    EXPECT_EQ(log.Database[0].AsString(), u"master");
    ASSERT_EQ(log.Language.size(), 2u);
    EXPECT_EQ(log.Language[0].AsString(), u"us_english");
    ASSERT_EQ(log.Collation.size(), 2u) << v.Name;
    EXPECT_EQ(s.CodePage(), 1252);
    // The first of the four values is the server's program name from the LOGINACK token. The
    // routing test uses it to tell two servers apart.
    ASSERT_EQ(log.Info.size(), 4u);
    EXPECT_FALSE(log.Info[0].AsString().empty());
    s.Disconnect();
  }
}

TEST(TdsLogin, Tds70LoginWithoutPrelogin) {
  TTdsTestServer srv({"--tds-version", "7.0", "--encryption", "NOT_SUP"});
  ASSERT_GT(srv.Port(), 0);
  TTDS7Session s;
  // Has to come before Connect, as the version decides whether the exchange starts with PRELOGIN
  // at all.
  s.SetTdsVersion(0x70000000);
  WithinSeconds(20, [&] { s.Connect(Settings(srv.Port()), false, nullptr, nullptr, nullptr); });
  EXPECT_TRUE(s.LoginAcknowledged());
  EXPECT_EQ(s.TdsVersion(), 0x70000000u);
  EXPECT_FALSE(s.HasTlsObjects());
  // Asking for encryption at 7.0 cannot be met.
  TTDS7Session e;
  // Encryption is negotiated in PRELOGIN, which a 7.0 login does without, so the request must end
  // in an error and not in a plain login.
  e.SetTdsVersion(0x70000000);
  try {
    e.Connect(Settings(srv.Port()), true, nullptr, nullptr, nullptr);
    ADD_FAILURE();
  } catch (const ETdsError& x) {
    EXPECT_EQ(x.Message(), SEncryptionNotSupported);
  }
}

TEST(TdsLogin, EncryptionRequestsThatCannotBeMet) {
  {
    // Encryption asked for, the server supports none.
    TTdsTestServer srv({"--encryption", "NOT_SUP"});
    ASSERT_GT(srv.Port(), 0);
    TTDS7Session s;
    try {
      WithinSeconds(20, [&] { s.Connect(Settings(srv.Port()), true, nullptr, nullptr, nullptr); });
      ADD_FAILURE();
    } catch (const ETdsError& e) {
      EXPECT_EQ(e.Message(), SEncryptionNotSupported);
    }
    EXPECT_FALSE(s.LoginAcknowledged());
  }
  // The server wants encryption (login-only or full) and no TLS client is installed: the login
  // stops with a clear error and nothing is sent in plain text.
  SetTdsSecureChannelFactory(nullptr);
  // OFF still encrypts the login packet, so it needs a TLS client as much as ON and REQ do,
  // whether or not the caller asked for encryption.
  for (const char* setting : {"OFF", "ON", "REQ"}) {
    for (bool encrypt : {false, true}) {
      TTdsTestServer srv({"--encryption", setting});
      ASSERT_GT(srv.Port(), 0);
      TTDS7Session s;
      try {
        WithinSeconds(20,
                      [&] { s.Connect(Settings(srv.Port()), encrypt, nullptr, nullptr, nullptr); });
        ADD_FAILURE() << setting;
      } catch (const ETdsError& e) {
        EXPECT_EQ(e.Message(), SNoTlsClient) << setting << encrypt;
      }
      EXPECT_FALSE(s.HasTlsObjects());
    }
  }
  // The factory is shared by the whole process: without this, later tests in the same run would
  // find no TLS client.
  SetTdsSecureChannelFactory(DefaultTdsSecureChannelFactory());
}

TEST(TdsLogin, WrongPasswordGivesTheServersText) {
  TTdsTestServer srv({"--encryption", "NOT_SUP"});
  ASSERT_GT(srv.Port(), 0);
  TTDS7Session s;
  try {
    WithinSeconds(20, [&] {
      s.Connect(Settings(srv.Port(), u"not-the-password"), false, nullptr, nullptr, nullptr);
    });
    ADD_FAILURE();
  } catch (const ETdsError& e) {
    EXPECT_EQ(e.Message(), u"Login failed for user 'sa'.");
    // 18456 is SQL Server's own number for a failed login, so the error carries the server's code
    // along with its text.
    EXPECT_EQ(e.ErrorCode(), 18456);
    EXPECT_EQ(e.Message().find(u"not-the-password"), String::npos);
  }
  EXPECT_FALSE(s.LoginAcknowledged());
}

// A login that carries a new password changes it: the old one stops working, the new one works.
TEST(TdsLogin, NewPasswordIsChangedByTheServer) {
  // One server serves all three logins, because the changed password lives in that server process.
  TTdsTestServer srv({"--encryption", "NOT_SUP"});
  ASSERT_GT(srv.Port(), 0);
  {
    TTDS7Session s;
    // Sent along with the old password from Settings, which still has to be right for this login.
    s.NewPassword = u"Changed#2";
    WithinSeconds(20, [&] { s.Connect(Settings(srv.Port()), false, nullptr, nullptr, nullptr); });
    EXPECT_TRUE(s.LoginAcknowledged());
  }
  TTDS7Session old;
  EXPECT_THROW(
      WithinSeconds(20,
                    [&] { old.Connect(Settings(srv.Port()), false, nullptr, nullptr, nullptr); }),
      ETdsError);
  TTDS7Session changed;
  WithinSeconds(20, [&] {
    changed.Connect(Settings(srv.Port(), u"Changed#2"), false, nullptr, nullptr, nullptr);
  });
  EXPECT_TRUE(changed.LoginAcknowledged());
}

TEST(TdsLogin, WrongLoginAckVersionIsRefused) {
  // The option gets the number in decimal, 1930166275, while the error shows it in hex as
  // 730C0003. It lies just past 7.3B's 0x730B0003, so it looks like a real version but matches
  // none in the list above.
  TTdsTestServer srv(
      {"--encryption", "NOT_SUP", "--fault-loginack-version", std::to_string(0x730C0003)});
  ASSERT_GT(srv.Port(), 0);
  TTDS7Session s;
  try {
    WithinSeconds(20, [&] { s.Connect(Settings(srv.Port()), false, nullptr, nullptr, nullptr); });
    ADD_FAILURE();
  } catch (const ETdsError& e) {
    EXPECT_EQ(e.Message(), u"Unknown server protocol version 730C0003");
  }
}

namespace {

// Relays one connection to the server and hangs up after Limit bytes of the server's answers.
class TCuttingRelay {
public:
  TCuttingRelay(int ServerPort, size_t Limit) : FServerPort(ServerPort), FLimit(Limit) {
    // Started in the body, when all members are built, so Run can use the listener and the limit
    // at once.
    FThread = std::thread([this] { Run(); });
  }
  ~TCuttingRelay() {
    // Run looks at the flag after each poll of at most 50 ms. The join must end before the members
    // Run uses are destroyed.
    FStop = true;
    FThread.join();
  }
  int Port() const { return FListener.Port(); }

private:
  void Run() {
    TPeer client = FListener.Accept(10000);
    if (!client.Valid()) return;
    TPeer server = ConnectLoopback(FServerPort);
    size_t sent = 0;
    char buf[4096];
    while (!FStop) {
      pollfd p[2] = {{client.Sd(), POLLIN, 0}, {server.Sd(), POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      if (p[0].revents) {
        ssize_t n = ::recv(client.Sd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        (void)::send(server.Sd(), buf, n, MSG_NOSIGNAL);
      }
      if (p[1].revents) {
        ssize_t n = ::recv(server.Sd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        // Passes on only what the limit still allows. With a limit of 48, the 43 bytes of the
        // PRELOGIN answer go through whole and then 5 more. With 0 nothing is passed, and the loop
        // ends at the first answer. The subtraction cannot wrap, because the loop stops as soon as
        // sent reaches FLimit.
        size_t take = std::min<size_t>(n, FLimit - sent);
        (void)::send(client.Sd(), buf, take, MSG_NOSIGNAL);
        sent += take;
        if (sent >= FLimit) break;
      }
    }
    client.Close(); // the connection drops here
  }
  TListener FListener;
  int FServerPort;
  size_t FLimit;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

} // namespace

TEST(TdsLogin, DroppedConnectionDuringLoginEndsWithAnError) {
  TTdsTestServer srv({"--encryption", "NOT_SUP"});
  ASSERT_GT(srv.Port(), 0);
  // The PRELOGIN answer is 43 bytes: cut before it, inside it, inside the login answer's
  // header and inside its tokens.
  for (size_t limit : {size_t(0), size_t(20), size_t(43 + 5), size_t(43 + 100)}) {
    TCuttingRelay relay(srv.Port(), limit);
    TTDS7Session s;
    // Stays empty if Connect returns normally, so the one check below catches both a login that
    // succeeded and an error without text. The base class is caught because the kind of error does
    // not matter here.
    String message;
    WithinSeconds(20, [&] {
      try {
        s.Connect(Settings(relay.Port()), false, nullptr, nullptr, nullptr);
      } catch (const Exception& e) {
        message = e.Message();
      }
    });
    EXPECT_FALSE(message.empty()) << limit;
    EXPECT_FALSE(s.LoginAcknowledged()) << limit;
  }
}

TEST(TdsLogin, TsharkDecodesPreloginAndLogin7) {
  TTdsTestServer srv({"--encryption", "NOT_SUP"});
  ASSERT_GT(srv.Port(), 0);
  TTempDir dir;
  // Capturing has to begin before the session connects, or PRELOGIN would be missing from the
  // decoded packets.
  TTdsCapture capture(dir, srv.Port());
  ASSERT_EQ(capture.Problem(), "");
  {
    // The inner block destroys the session before the capture is decoded.
    TTDS7Session s;
    WithinSeconds(20, [&] { s.Connect(Settings(srv.Port()), false, nullptr, nullptr, nullptr); });
    ASSERT_TRUE(s.LoginAcknowledged());
  }
  TRunResult r = capture.Decode({"-Y", "tds"});
  ASSERT_EQ(r.ExitCode, 0) << r.Errors;
  ASSERT_FALSE(r.Output.empty()) << r.Errors << capture.Log();
  EXPECT_NE(r.Output.find("Type: TDS7 pre-login message (18)"), std::string::npos);
  EXPECT_NE(r.Output.find("TDS7 Login Packet"), std::string::npos);
  EXPECT_NE(r.Output.find("Client name: "), std::string::npos);
  EXPECT_NE(r.Output.find("Username: sa"), std::string::npos);
  EXPECT_NE(r.Output.find("App name: lorq-interop"), std::string::npos);
  EXPECT_NE(r.Output.find("Token - LoginAck"), std::string::npos);
  // A packet can be accepted by the test server and still be badly formed, so the dissector must
  // find no malformed parts and no warnings either.
  EXPECT_EQ(r.Output.find("Malformed"), std::string::npos);
  EXPECT_EQ(r.Output.find("Expert Info (Warning"), std::string::npos);
  // The dissector undoes the password encoding: it must find the password we were given.
  EXPECT_NE(r.Output.find("Password: Secret#1"), std::string::npos);
}

TEST(TdsLogin, ThroughEveryProxyKindAndTheTunnel) {
  TTdsTestServer srv({"--encryption", "NOT_SUP"});
  ASSERT_GT(srv.Port(), 0);
  TTempDir dir;
  TTinyproxy http(dir, "");
  ASSERT_TRUE(http.Ready());
  TDanted socks(dir, "none");
  ASSERT_TRUE(socks.Ready());
  TTunnelScript script;
  ASSERT_NE(script.Port(), 0);
  struct {
    // The route only changes how the connection is made. Server and port in the settings remain
    // those of the test server.
    const char* Name;
    std::function<void(TTDSSessionSettings&)> Set;
  } routes[] = {
      {"HTTP CONNECT", [&](auto& s) { s.ProxyOptions = HttpProxy(http.Port()); }},
      {"SOCKS4",
       [&](auto& s) { s.ProxyOptions = SocksProxy(TQxSocksVersion::svSocks4, socks.Port()); }},
      {"SOCKS5",
       [&](auto& s) { s.ProxyOptions = SocksProxy(TQxSocksVersion::svSocks5, socks.Port()); }},
      {"HTTP tunnel",
       [&](auto& s) {
         s.HttpOptions.SetEnabled(true);
         s.HttpOptions.SetUrl(Utf8ToString(script.Url()));
       }},
  };
  for (const auto& r : routes) {
    // Fresh settings for each route, so that one route's proxy options do not carry over into the
    // next.
    TTDSSessionSettings st = Settings(srv.Port());
    r.Set(st);
    TTDS7Session s;
    WithinSeconds(30, [&] { s.Connect(st, false, nullptr, nullptr, nullptr); });
    EXPECT_TRUE(s.LoginAcknowledged()) << r.Name;
    EXPECT_EQ(s.TdsVersion(), 0x74000004u) << r.Name;
    s.Disconnect();
  }
}

namespace {

// A server that answers PRELOGIN (no encryption) and LOGIN7 with a routing ENVCHANGE, a
// LOGINACK and DONE, then hangs up: what a read-only routing listener does.
class TRoutingServer {
public:
  TRoutingServer(const std::u16string& Host, uint16_t Port) {
    // Host is captured by value, since the argument can be a temporary that is gone before the
    // thread reads it.
    FThread = std::thread([this, Host, Port] { Run(Host, Port); });
  }
  // No stop flag is needed: each Accept and Receive in Run has a time limit, so the thread ends
  // even if no client comes.
  ~TRoutingServer() { FThread.join(); }
  int Port() const { return FListener.Port(); }
  int Logins() const { return FLogins; }

private:
  static std::string Packet(const TBytes& Payload) {
    // The length in a TDS header counts the 8 header bytes and is written high byte first: the
    // 18-byte PRELOGIN answer gives 26, sent as 0 and 26. The 1 before it marks the last packet of
    // the message.
    size_t len = Payload.size() + 8;
    std::string p = {4, 1, char(len >> 8), char(len), 0, 0, 1, 0};
    p.append(Payload.begin(), Payload.end());
    return p;
  }
  // Takes one packet as the whole message without looking at its status byte, so PRELOGIN and
  // LOGIN7 must each fit in one packet. A short read gives false.
  static bool ReadMessage(const TPeer& Peer) {
    std::string h = Peer.Receive(8, 5000);
    if (h.size() != 8) return false;
    size_t len = (uint8_t(h[2]) << 8) | uint8_t(h[3]);
    return Peer.Receive(len - 8, 5000).size() == len - 8;
  }
  void Run(const std::u16string& Host, uint16_t Port) {
    TPeer c = FListener.Accept(10000);
    if (!c.Valid() || !ReadMessage(c)) return;
    // Two options of 5 bytes and the 0xFF end mark take 11 bytes, so the 6 version bytes start at
    // offset 11 and the encryption byte at 17. Its value 2 says that encryption is not supported.
    c.Send(Packet({0, 0, 11, 0, 6, 1, 0, 17, 0, 1, 0xFF, 16, 0, 0, 0, 0, 0, 2}));
    if (!ReadMessage(c)) return;
    // Counted before the answer goes out, so the test sees it once Connect has returned.
    ++FLogins;
    // Protocol 0 is TCP. Port and host length are low byte first, and the length counts UTF-16
    // units, not bytes. Its high byte is fixed at 0, so Host must be shorter than 256 units.
    TBytes routing = {0, uint8_t(Port), uint8_t(Port >> 8), uint8_t(Host.size()), 0};
    for (char16_t ch : Host)
      routing.insert(routing.end(), {uint8_t(ch), uint8_t(ch >> 8)});
    TBytes t = {0xE3};
    uint16_t tokenLen = static_cast<uint16_t>(1 + 2 + routing.size() + 2);
    t.insert(t.end(), {uint8_t(tokenLen), uint8_t(tokenLen >> 8), 20, uint8_t(routing.size()),
                       uint8_t(routing.size() >> 8)});
    t.insert(t.end(), routing.begin(), routing.end());
    t.insert(t.end(), {0, 0});
    // The 12 counted bytes are the interface, four version bytes reading 0x74000004, the
    // one-letter name R with its length, and four bytes of program version.
    t.insert(t.end(), {0xAD, 12, 0, 1, 0x74, 0, 0, 4, 1, 'R', 0, 16, 0, 0, 1});
    // Twelve bytes follow the token, as the row count takes 8 of them from TDS 7.2 on. This fits
    // the 7.4 acknowledged above.
    t.insert(t.end(), {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    c.Send(Packet(t));
    c.Receive(1, 2000); // until the client hangs up
  }
  TListener FListener;
  std::atomic<int> FLogins{0};
  std::thread FThread;
};

} // namespace

TEST(TdsLogin, RoutingReconnectsOnceToTheNamedServer) {
  TTdsTestServer srv({"--encryption", "NOT_SUP"});
  ASSERT_GT(srv.Port(), 0);
  TRoutingServer router(u"127.0.0.1", static_cast<uint16_t>(srv.Port()));
  TTDS7Session s;
  TLoginLog log;
  Watch(s, log);
  WithinSeconds(30, [&] { s.Connect(Settings(router.Port()), false, nullptr, nullptr, nullptr); });
  // The router serves a single connection, so a session that returned to it would get no answer.
  // Zero would mean that LOGIN7 never reached it.
  EXPECT_EQ(router.Logins(), 1);
  EXPECT_TRUE(s.LoginAcknowledged());
  EXPECT_EQ(s.RoutingPort(), srv.Port());
  // The second login was the test server's: its answer set the database and packet size.
  ASSERT_EQ(log.Database.size(), 2u);
  EXPECT_EQ(log.Database[0].AsString(), u"master");
  ASSERT_FALSE(log.Info.empty());
  // R is the router's name. Finding another one shows that the second server's LOGINACK replaced
  // it.
  EXPECT_NE(log.Info[0].AsString(), u"R");
}
