// The listening side of the TCP stream (bind, listen, accept, options, addresses) and its SOCKS
// server side against scripted SOCKS clients.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/un.h>

#include <optional>

#include "ScriptedPeer.h"
#include "common/vio/TcpStream.h"
#include "rtl/Strings.h"

using namespace lorq;
using namespace lorq::test;

namespace {

std::string U8(const String& s) {
  return StringToUtf8(s);
}

// A stream bound and listening on an ephemeral loopback port.
std::unique_ptr<TRastov> MakeListener(TIPVersion Version = TIPVersion::ivIPv4) {
  auto l = std::make_unique<TRastov>();
  l->SetBindAddress(Version == TIPVersion::ivIPv4 ? u"127.0.0.1" : u"::1");
  l->SetPort(0);
  l->SetIPVersion(Version);
  l->Bind();
  l->Listen(8);
  return l;
}

// Accepts one connection within two seconds and wraps it.
std::unique_ptr<TRastov> AcceptOne(TRastov& Listener) {
  if (!Listener.WaitForData(2000)) return nullptr;
  int sd = -1;
  PSockAddr from;
  Listener.Accept(sd, from);
  return Listener.CreateNew(sd, std::move(from));
}

int LocalPortOf(const TPeer& Peer) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getsockname(Peer.Sd(), reinterpret_cast<sockaddr*>(&a), &len);
  return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                 : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

} // namespace

TEST(ListenSide, AcceptedStreamCarriesDataAndKnowsBothAddresses) {
  struct Case {
    TIPVersion version;
    int family;
    const char16_t* ip;
  } cases[] = {
      {TIPVersion::ivIPv4, AF_INET, u"127.0.0.1"},
      {TIPVersion::ivIPv6, AF_INET6, u"0000:0000:0000:0000:0000:0000:0000:0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.ip));
    auto listener = MakeListener(c.version);
    int port = listener->GetLocalPort();
    ASSERT_GT(port, 0);
    EXPECT_EQ(listener->GetLocalIP(), c.ip);
    TPeer client = ConnectLoopback(port, c.family);
    ASSERT_TRUE(client.Valid());
    auto vio = AcceptOne(*listener);
    ASSERT_TRUE(vio);
    EXPECT_TRUE(vio->Connected());
    EXPECT_EQ(vio->IPVersion(), c.version);
    EXPECT_EQ(vio->GetRemoteIP(), c.ip);
    EXPECT_EQ(vio->GetRemotePort(), LocalPortOf(client));
    EXPECT_EQ(vio->GetLocalIP(), c.ip);
    EXPECT_EQ(vio->GetLocalPort(), port);

    client.Send("ping");
    uint8_t buf[4] = {};
    EXPECT_EQ(vio->Read(buf, 0, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "ping");
    EXPECT_EQ(vio->Write(reinterpret_cast<const uint8_t*>("pong"), 0, 4), 4);
    EXPECT_EQ(client.Receive(4), "pong");
    vio->ShutDown(SHUT_WR);
    EXPECT_EQ(client.Receive(1), "") << "the peer sees the end after ShutDown";
  }
}

TEST(ListenSide, AcceptedStreamTakesTheListenersKeepAliveAndSendsAtOnce) {
  for (int keepAlive : {0, 1}) {
    auto listener = MakeListener();
    listener->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, keepAlive);
    EXPECT_EQ(listener->GetSocketOption(SOL_SOCKET, SO_KEEPALIVE), keepAlive);
    TPeer client = ConnectLoopback(listener->GetLocalPort());
    auto vio = AcceptOne(*listener);
    ASSERT_TRUE(vio);
    EXPECT_EQ(vio->GetSocketOption(SOL_SOCKET, SO_KEEPALIVE) != 0, keepAlive != 0);
    EXPECT_NE(vio->GetSocketOption(IPPROTO_TCP, TCP_NODELAY), 0);
  }
}

TEST(ListenSide, ListeningSocketLingers) {
  auto listener = MakeListener();
  linger l{};
  socklen_t len = sizeof l;
  ASSERT_EQ(::getsockopt(listener->GetSocket(), SOL_SOCKET, SO_LINGER, &l, &len), 0);
  EXPECT_EQ(l.l_onoff, 1);
  EXPECT_EQ(l.l_linger, 5);
}

TEST(ListenSide, EmptyBindAddressIsTheWildcardOfTheFamily) {
  // A listener on the loopback address holds the port, so that the wildcard bind is refused and
  // nothing listens beyond the loopback address; the refusal names the address tried.
  struct Case {
    TIPVersion version;
    int family;
    const char16_t* wildcard;
  } cases[] = {{TIPVersion::ivIPv4, AF_INET, u"0.0.0.0"},
               {TIPVersion::ivIPv6, AF_INET6, u"::"},
               {TIPVersion::ivIPBoth, AF_INET6, u"::"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.wildcard));
    TListener taken(c.family);
    TRastov vio;
    vio.SetIPVersion(c.version);
    vio.SetPort(taken.Port());
    EXPECT_FALSE(vio.TryBind());
    EXPECT_EQ(vio.BindAddress(), c.wildcard);
    EXPECT_EQ(vio.LastError(),
              Format(SCannotBind, c.wildcard, SysErrorMessage(EADDRINUSE), EADDRINUSE, EADDRINUSE));
    EXPECT_EQ(vio.LastErrorCode(), EADDRINUSE);
    EXPECT_EQ(vio.GetSocket(), -1);
    EXPECT_EQ(RaisedText([&] { vio.Bind(); }), vio.LastError());
  }
}

TEST(ListenSide, BindOnAnOpenStreamIsRefused) {
  auto listener = MakeListener();
  EXPECT_EQ(RaisedText([&] { listener->TryBind(); }), SSocketError);
  EXPECT_NE(listener->GetSocket(), -1);
}

TEST(ListenSide, CallsWithoutASocket) {
  TRastov vio;
  int sd = -1;
  PSockAddr from;
  EXPECT_EQ(RaisedText([&] { vio.Listen(5); }), SSocketNotConnected);
  EXPECT_EQ(RaisedText([&] { vio.Accept(sd, from); }), SSocketNotConnected);
  EXPECT_EQ(RaisedText([&] { vio.GetSocketOption(SOL_SOCKET, SO_KEEPALIVE); }),
            SSocketNotConnected);
  EXPECT_EQ(RaisedText([&] { vio.SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 1); }),
            SSocketNotConnected);
  // No remote address: no getsockname, the not-connected text.
  EXPECT_EQ(RaisedText([&] { vio.GetLocalSockAddr(); }), SSocketNotConnected);
  EXPECT_EQ(RaisedText([&] { vio.GetRemoteIP(); }), SSocketNotConnected);
  EXPECT_EQ(RaisedText([&] { vio.GetLocalPort(); }), SSocketNotConnected);
  EXPECT_FALSE(from);
}

TEST(ListenSide, FailuresRecordTheirTexts) {
  // listen on a connected socket fails; the socket is closed.
  {
    TListener server;
    TRastov vio(nullptr, u"", u"127.0.0.1", server.Port(), TIPVersion::ivIPv4);
    vio.Connect();
    String text = RaisedText([&] { vio.Listen(5); });
    EXPECT_EQ(text, Format(SErrorOnListening, SysErrorMessage(EINVAL), EINVAL, EINVAL));
    EXPECT_EQ(vio.LastErrorCode(), EINVAL);
    EXPECT_EQ(vio.GetSocket(), -1);
  }
  // accept on a bound socket that does not listen fails; the socket stays, no address is handed
  // back.
  {
    TRastov vio;
    vio.SetBindAddress(u"127.0.0.1");
    vio.Bind();
    int sd = -1;
    PSockAddr from;
    String text = RaisedText([&] { vio.Accept(sd, from); });
    EXPECT_EQ(text, Format(SErrorOnAccepting, SysErrorMessage(EINVAL), EINVAL, EINVAL));
    EXPECT_EQ(sd, -1);
    EXPECT_FALSE(from);
    EXPECT_NE(vio.GetSocket(), -1);
  }
  // an option the system does not know
  {
    auto listener = MakeListener();
    String text = RaisedText([&] { listener->GetSocketOption(SOL_SOCKET, 9999); });
    EXPECT_EQ(text, Format(SErrorOnRetrievingOptions, SysErrorMessage(ENOPROTOOPT), ENOPROTOOPT,
                           ENOPROTOOPT));
    EXPECT_EQ(listener->LastError(), text);
    // setting one is not checked
    EXPECT_EQ(RaisedText([&] { listener->SetSocketOption(SOL_SOCKET, 9999, 1); }),
              u"(nothing raised)");
  }
}

TEST(ListenSide, AddressBlocksAsText) {
  sockaddr_storage v4{}, v6{}, local{};
  auto* a4 = reinterpret_cast<sockaddr_in*>(&v4);
  a4->sin_family = AF_INET;
  a4->sin_port = htons(8080);
  ::inet_pton(AF_INET, "10.20.30.40", &a4->sin_addr);
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&v6);
  a6->sin6_family = AF_INET6;
  a6->sin6_port = htons(65535);
  ::inet_pton(AF_INET6, "2001:db8::ff00:42:8329", &a6->sin6_addr);
  local.ss_family = AF_UNIX;

  EXPECT_EQ(TRastov::GetSockAddrIP(&v4), u"10.20.30.40");
  EXPECT_EQ(TRastov::GetSockAddrPort(&v4), 8080);
  EXPECT_EQ(TRastov::GetSockAddrIP(&v6), u"2001:0DB8:0000:0000:0000:FF00:0042:8329");
  EXPECT_EQ(TRastov::GetSockAddrPort(&v6), 65535);
  EXPECT_EQ(RaisedText([&] { TRastov::GetSockAddrIP(&local); }), SUnknownSocketError);
  EXPECT_EQ(RaisedText([&] { TRastov::GetSockAddrPort(&local); }), SUnknownSocketError);
  EXPECT_THROW(TRastov::GetSockAddrIP(nullptr), EAssertionFailed);

  EXPECT_EQ(TRastov::GetSockAddrSize(&v4), 16);
  EXPECT_EQ(TRastov::GetSockAddrSize(&v6), 28);
  EXPECT_EQ(TRastov::GetSockAddrSize(&local), 16);
  EXPECT_EQ(TRastov::GetSockAddrSize(nullptr), 16);

  // Setting a block replaces the old one.
  TRastov vio;
  vio.SetRemoteSockAddr(std::make_unique<sockaddr_storage>(v6));
  vio.SetLocalSockAddr(std::make_unique<sockaddr_storage>(v4));
  EXPECT_EQ(vio.GetRemotePort(), 65535);
  EXPECT_EQ(vio.GetLocalIP(), u"10.20.30.40");
  vio.SetLocalSockAddr(std::make_unique<sockaddr_storage>(v6));
  EXPECT_EQ(vio.GetLocalPort(), 65535);
}

// ---- SOCKS server side ----------------------------------------------------------------------

namespace {

struct SocksServerCase {
  const char* Name;
  std::vector<TStep> Client;
  std::optional<String> Error = {}; // none: the request is read and answered
  String Host = {};                 // the target read
  int32_t Port = 0;
  String ReplyHost = u"127.0.0.1"; // what the reply names
  int32_t ReplyPort = 5000;
  TIPVersion Version =
      TIPVersion::ivIPv4; // of the accepted stream: how the reply host is looked up
};

void RunServerCase(const SocksServerCase& c) {
  SCOPED_TRACE(c.Name);
  auto listener = MakeListener();
  TScriptedClient client(listener->GetLocalPort(), c.Client);
  auto vio = AcceptOne(*listener);
  ASSERT_TRUE(vio);
  vio->SetReceiveTimeout(2);
  vio->SetIPVersion(c.Version);
  String host = u"(unset)";
  int32_t port = -1;
  std::optional<String> error;
  try {
    vio->ReadSocksRequest(host, port);
    vio->WriteSocksResponse(c.ReplyHost, c.ReplyPort);
  } catch (const SocketException& e) {
    error = e.Message();
  }
  vio->Close();
  EXPECT_EQ(client.Join(), "");
  if (c.Error) {
    EXPECT_EQ(error.value_or(u"(nothing raised)"), *c.Error);
  } else {
    EXPECT_FALSE(error) << U8(*error);
    EXPECT_EQ(host, c.Host);
    EXPECT_EQ(port, c.Port);
  }
}

const std::string Granted4 = B({0, 0x5A, 0, 0, 0, 0, 0, 0});
const std::string Reply5 = B({5, 0, 0, 1, 127, 0, 0, 1, 0x13, 0x88});

} // namespace

TEST(SocksServerSide, Socks4Requests) {
  const std::string head = B({4, 1, 0x05, 0x99, 10, 1, 2, 3});
  SocksServerCase cases[] = {
      {"request in one segment",
       {Send(head + "usr" + B({0})), Expect(Granted4), ExpectEnd()},
       {},
       u"10.1.2.3",
       1433},
      {"user id in a second segment",
       {Send(head), Send("usr" + B({0}), 30), Expect(Granted4), ExpectEnd()},
       {},
       u"10.1.2.3",
       1433},
      {"header split before the address",
       {Send(B({4, 1, 0x05})), Send(B({0x99, 10, 1, 2, 3, 0}), 30), Expect(Granted4), ExpectEnd()},
       {},
       u"10.1.2.3",
       1433},
      {"BIND command",
       {Send(B({4, 2, 0, 80, 10, 1, 2, 3, 0})), ExpectEnd()},
       SUnsupportedCommandType},
      {"user id without end fills the buffer",
       {Send(head + std::string(1100, 'u')), ExpectEnd()},
       SSocksRequestTooLarge},
      {"client ends inside the user id", {Send(head + "us")}, u""},
  };
  for (const auto& c : cases)
    RunServerCase(c);
}

TEST(SocksServerSide, Socks5Requests) {
  const std::string hi = B({5, 1, 0});
  const std::string chosen = B({5, 0});
  const std::string v4 = B({5, 1, 0, 1, 10, 1, 2, 3, 0x05, 0x99});
  SocksServerCase cases[] = {
      {"IPv4 target", {Send(hi), Expect(chosen), Send(v4), Expect(Reply5)}, {}, u"10.1.2.3", 1433},
      {"two-letter name: port at offsets 7 and 8",
       {Send(hi), Expect(chosen), Send(B({5, 1, 0, 3, 2, 'd', 'b', 0x05, 0x99})), Expect(Reply5)},
       {},
       u"db",
       1433},
      {"IPv6 target as eight groups",
       {Send(hi), Expect(chosen),
        Send(B({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80})),
        Expect(Reply5)},
       {},
       u"2001:0DB8:0000:0000:0000:0000:0000:0001",
       80},
      {"reply names an IPv6 address",
       {Send(hi), Expect(chosen), Send(v4),
        Expect(B({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x13, 0x88}))},
       {},
       u"10.1.2.3",
       1433,
       u"::1",
       5000,
       TIPVersion::ivIPBoth},
      {"methods in a second segment",
       {Send(B({5, 3})), Send(B({2, 1, 0}), 30), Expect(chosen), Send(v4), Expect(Reply5)},
       {},
       u"10.1.2.3",
       1433},
      {"request split after the name length",
       {Send(hi), Expect(chosen), Send(B({5, 1, 0, 3, 4})), Send("host" + B({0, 25}), 30),
        Expect(Reply5)},
       {},
       u"host",
       25},
      {"request sent along with the greeting",
       {Send(hi + v4), Expect(chosen), Expect(Reply5)},
       {},
       u"10.1.2.3",
       1433},
      {"only user name and password offered",
       {Send(B({5, 1, 2})), Expect(B({5, 0xFF})), ExpectEnd()},
       SUnsupportedAuthType},
      {"no method offered",
       {Send(B({5, 0})), Expect(B({5, 0xFF})), ExpectEnd()},
       SUnsupportedAuthType},
      {"request of another version",
       {Send(hi), Expect(chosen), Send(B({4, 1, 0, 1, 10, 1, 2, 3, 0, 80})), ExpectEnd()},
       SUnknownSocksVersion},
      {"UDP ASSOCIATE command",
       {Send(hi), Expect(chosen), Send(B({5, 3, 0, 1, 10, 1, 2, 3, 0, 80})), ExpectEnd()},
       SUnsupportedCommandType},
      {"unknown address type",
       {Send(hi), Expect(chosen), Send(B({5, 1, 0, 9, 10, 1, 2, 3, 0, 80})), ExpectEnd()},
       SUnknownSocksAddressType},
      {"client ends inside the request", {Send(hi), Expect(chosen), Send(B({5, 1, 0, 3, 9}))}, u""},
      {"unknown version", {Send(B({6, 1, 0})), ExpectEnd()}, SUnknownSocksVersion},
      {"client ends after one byte", {Send(B({5}))}, u""},
  };
  for (const auto& c : cases)
    RunServerCase(c);
}

TEST(SocksServerSide, ResponseWithoutARequestIsRefused) {
  TRastov vio;
  EXPECT_EQ(RaisedText([&] { vio.WriteSocksResponse(u"127.0.0.1", 80); }), SUnknownSocksVersion);
}

TEST(SocksServerSide, RandomRequestsEndInAnAnswerOrASocketException) {
  // Requests that start like SOCKS4 or SOCKS5 and go on at random, with random lengths fields;
  // the client then ends its side, so that every read ends.
  uint32_t x = 12345;
  auto next = [&] {
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0xFF;
  };
  int answered = 0;
  for (int round = 0; round < 150; ++round) {
    std::string request;
    request.push_back(static_cast<char>(round % 3 == 0 ? 4 : 5));
    size_t n = next() % 2 == 0 ? next() % 12 : next() * 4 % 1400;
    for (size_t i = 0; i < n; ++i) {
      int v = next();
      // Small values keep method counts, commands and address types plausible.
      request.push_back(static_cast<char>(i < 4 && v % 2 ? v % 6 : v));
    }
    auto listener = MakeListener();
    std::thread client([&, port = listener->GetLocalPort()] {
      TPeer peer = ConnectLoopback(port);
      peer.Send(request);
      ::shutdown(peer.Sd(), SHUT_WR);
      peer.Receive(100000, 2000);
    });
    auto vio = AcceptOne(*listener);
    ASSERT_TRUE(vio);
    vio->SetReceiveTimeout(2);
    try {
      String host;
      int32_t port = 0;
      vio->ReadSocksRequest(host, port);
      EXPECT_TRUE(port >= 0 && port <= 65535);
      vio->WriteSocksResponse(u"127.0.0.1", 1);
      ++answered;
    } catch (const SocketException&) {
    }
    vio->Close();
    client.join();
  }
  EXPECT_GT(answered, 0) << "no random request was complete enough to be answered";
}
