// The client handshakes of HTTP CONNECT, SOCKS4 and SOCKS5 against a scripted proxy that checks
// every byte it receives and answers with scripted (also split, short and oversize) replies.
#include <gtest/gtest.h>

#include <optional>

#include "ScriptedPeer.h"
#include "common/vio/TcpStream.h"
#include "rtl/Strings.h"

using namespace lorq;
using namespace lorq::test;

namespace {

struct ProxyCase {
  const char* Name;
  TQxSocksVersion Version;
  String Host;
  std::vector<TStep> Script;
  std::optional<String> Error = {}; // none: the tunnel opens
  String User = {};
  String Password = {};
  String Agent = {};
  bool ResolveDNS = true;
  TIPVersion IPVersion = TIPVersion::ivIPv4;
  bool ErrorIsPrefix = false;
  bool DataInReply = false; // the script sends the tunnel's first bytes along with the reply
};

constexpr int32_t TargetPort = 1433; // 0x0599

// Runs one case: a tunnel that opens must then carry bytes both ways untouched, and no text that
// the client reports may show the password.
void RunCase(const ProxyCase& c) {
  SCOPED_TRACE(c.Name);
  std::vector<TStep> steps = c.Script;
  if (!c.Error) {
    if (!c.DataInReply) steps.push_back(Send("TUNNEL"));
    steps.push_back(Expect("OK"));
  }
  bool v6 = c.IPVersion == TIPVersion::ivIPv6;
  TScriptedServer proxy(steps, v6 ? AF_INET6 : AF_INET);
  TProxyOptions options;
  options.SetHostname(v6 ? u"::1" : u"127.0.0.1");
  options.SetPort(proxy.Port());
  options.SetSocksVersion(c.Version);
  options.SetUsername(c.User);
  options.SetPassword(c.Password);
  options.SetResolveDNS(c.ResolveDNS);
  TRastov vio(&options, c.Agent, c.Host, TargetPort, c.IPVersion);
  vio.SetReceiveTimeout(2);

  bool raised = false;
  String error;
  try {
    vio.Connect();
  } catch (const SocketException& e) {
    raised = true;
    error = e.Message();
  }
  if (!c.Error) {
    EXPECT_FALSE(raised) << StringToUtf8(error);
    if (!raised) {
      uint8_t data[6] = {};
      EXPECT_EQ(vio.Read(data, 0, 6), 6);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 6), "TUNNEL");
      EXPECT_EQ(vio.Write(reinterpret_cast<const uint8_t*>("OK"), 0, 2), 2);
    }
  } else {
    EXPECT_TRUE(raised);
    if (c.ErrorIsPrefix)
      EXPECT_EQ(error.substr(0, c.Error->size()), *c.Error) << StringToUtf8(error);
    else
      EXPECT_EQ(error, *c.Error) << StringToUtf8(error);
    EXPECT_EQ(vio.GetSocket(), -1) << "a failed handshake leaves the socket open";
  }
  if (!c.Password.empty()) {
    EXPECT_EQ(error.find(c.Password), String::npos);
    EXPECT_EQ(vio.LastError().find(c.Password), String::npos);
  }
  vio.Close();
  EXPECT_EQ(proxy.Join(), "");
}

std::vector<TStep> Concat(std::vector<std::vector<TStep>> Parts) {
  std::vector<TStep> all;
  for (auto& p : Parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

const std::string Ok10 = "HTTP/1.0 200 Connection established\r\n\r\n";
const auto NoSocks = TQxSocksVersion::svNoSocks;
const auto Socks4 = TQxSocksVersion::svSocks4;
const auto Socks5 = TQxSocksVersion::svSocks5;

} // namespace

TEST(ProxyHandshake, HttpConnect) {
  const std::string header =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"";
  const std::string pad(1100, 'a');
  const std::string fits = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(980, 'b') + "\r\n\r\n";
  ProxyCase cases[] = {
      {"no user: HTTP/1.0 and the empty line",
       NoSocks,
       u"db.example",
       {Expect("CONNECT db.example:1433 HTTP/1.0\r\n\r\n"), Send(Ok10)}},
      {"user agent line",
       NoSocks,
       u"db.example",
       {Expect("CONNECT db.example:1433 HTTP/1.0\r\nUser-Agent: Lorq Test\r\n\r\n"),
        Send("HTTP/1.1 200 OK\r\nVia: 1.1 test\r\n\r\n")},
       {},
       {},
       {},
       u"Lorq Test"},
      {"blank agent sends no agent line",
       NoSocks,
       u"db.example",
       {Expect("CONNECT db.example:1433 HTTP/1.0\r\n\r\n"), Send(Ok10)},
       {},
       {},
       {},
       u"  "},
      {"user: HTTP/1.1 with Basic credentials",
       NoSocks,
       u"db.example",
       {Expect("CONNECT db.example:1433 HTTP/1.1\r\nUser-Agent: A\r\n"
               "Proxy-Authorization: Basic YWxpY2U6czNjcmV0Ong=\r\n\r\n"),
        Send(Ok10)},
       {},
       u"alice",
       u"s3cret:x",
       u"A"},
      {"IPv6 literal is bracketed",
       NoSocks,
       u"2001:db8::5",
       {Expect("CONNECT [2001:db8::5]:1433 HTTP/1.0\r\n\r\n"), Send(Ok10)}},
      {"bracketed literal is kept",
       NoSocks,
       u"[::1]",
       {Expect("CONNECT [::1]:1433 HTTP/1.0\r\n\r\n"), Send(Ok10)}},
      {"reply one byte at a time", NoSocks, u"db.example",
       Concat({{Expect("CONNECT db.example:1433 HTTP/1.0\r\n\r\n")},
               SendBytewise("HTTP/1.0 200 OK\r\n\r\n")})},
      {"tunnel data in the segment of the reply stays for the tunnel",
       NoSocks,
       u"db.example",
       {Expect("CONNECT db.example:1433 HTTP/1.0\r\n\r\n"), Send(Ok10 + "TUNNEL")},
       {},
       {},
       {},
       {},
       true,
       TIPVersion::ivIPv4,
       false,
       true},
      {"header of 1000 bytes fits",
       NoSocks,
       u"db.example",
       {Expect("CONNECT db.example:1433 HTTP/1.0\r\n\r\n"), Send(fits)}},
      {"407 gives the status and the rest of the header",
       NoSocks,
       u"db.example",
       {Expect("CONNECT db.example:1433 HTTP/1.1\r\n"
               "Proxy-Authorization: Basic cHJveHl1c2VyOlBhNTV3b3Jk\r\n\r\n"),
        Send(header + "\r\n\r\n<html>denied</html>")},
       u"HTTP error: 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"",
       u"proxyuser",
       u"Pa55word"},
      {"unknown version",
       NoSocks,
       u"db.example",
       {Expect("CONNECT db.example:1433 HTTP/1.0\r\n\r\n"), Send("HTTP/2.0 200 OK\r\n\r\n")},
       u"Unknown HTTP version: HTTP/2.0 "},
      {"reply shorter than a version",
       NoSocks,
       u"db.example",
       {Expect("CONNECT db.example:1433 HTTP/1.0\r\n\r\n"), Send("HTTP/1\r\n\r\n")},
       u"Unknown HTTP version: HTTP/1"},
      {"header too large",
       NoSocks,
       u"db.example",
       {Expect("CONNECT db.example:1433 HTTP/1.0\r\n\r\n"),
        Send("HTTP/1.1 200 OK\r\nX-Pad: " + pad + "\r\n\r\n")},
       u"HTTP response is too large"},
      {"proxy closes in the middle of the reply: the recorded error, which is empty",
       NoSocks,
       u"db.example",
       {Expect("CONNECT db.example:1433 HTTP/1.0\r\n\r\n"), Send("HTTP/1.0 2")},
       u""},
      {"CR LF in the host is refused before sending",
       NoSocks,
       u"db\r\nX-Injected: 1",
       {ExpectEnd()},
       SInvalidProxyRequestChar},
      {"space in the host is refused",
       NoSocks,
       u"db example",
       {ExpectEnd()},
       SInvalidProxyRequestChar},
      {"line feed in the agent is refused",
       NoSocks,
       u"db.example",
       {ExpectEnd()},
       SInvalidProxyRequestChar,
       {},
       {},
       u"Lorq\nX-Injected: 1"},
  };
  for (const auto& c : cases)
    RunCase(c);
}

TEST(ProxyHandshake, Socks4) {
  const std::string granted = B({0, 0x5A, 0, 0, 0, 0, 0, 0});
  const std::string to10123 = B({4, 1, 0x05, 0x99, 10, 1, 2, 3});
  ProxyCase cases[] = {
      {"IPv4 target, no user id", Socks4, u"10.1.2.3", {Expect(to10123 + B({0})), Send(granted)}},
      {"user id",
       Socks4,
       u"10.1.2.3",
       {Expect(to10123 + "bob" + B({0})), Send(granted)},
       {},
       u"bob"},
      {"a host name is looked up here",
       Socks4,
       u"localhost",
       {Expect(B({4, 1, 0x05, 0x99, 127, 0, 0, 1, 0})), Send(granted)}},
      {"reply split across segments",
       Socks4,
       u"10.1.2.3",
       {Expect(to10123 + B({0})), Send(B({0, 0x5A, 0})), Send(B({0, 0, 0, 0, 0}), 30)}},
      {"request rejected",
       Socks4,
       u"10.1.2.3",
       {Expect(to10123 + B({0})), Send(B({0, 0x5B, 0, 0, 0, 0, 0, 0}))},
       SSocksAccessDenided},
      {"short reply",
       Socks4,
       u"10.1.2.3",
       {Expect(to10123 + B({0})), Send(B({0, 0x5A, 0, 0}))},
       u""},
      {"unknown host: nothing is sent",
       Socks4,
       String(u"bad\0host", 8),
       {ExpectEnd()},
       u"Unknown host 'bad",
       {},
       {},
       {},
       true,
       TIPVersion::ivIPv4,
       true},
      {"zero byte in the user id is refused",
       Socks4,
       u"10.1.2.3",
       {ExpectEnd()},
       SInvalidProxyRequestChar,
       String(u"bo\0b", 4)},
  };
  for (const auto& c : cases)
    RunCase(c);
}

TEST(ProxyHandshake, Socks5) {
  const std::string noAuth = B({5, 1, 0});
  const std::string withAuth = B({5, 2, 0, 2});
  const std::string byName = B({5, 1, 0, 3, 10}) + "db.example" + B({0x05, 0x99});
  const std::string ok = B({5, 0, 0, 1, 127, 0, 0, 1, 0x12, 0x34});
  const std::string u255(255, 'u'), p255(255, 'p');
  const std::string h255(255, 'h');
  const std::string name20(20, 'n');
  ProxyCase cases[] = {
      {"host name sent as address type 3",
       Socks5,
       u"db.example",
       {Expect(noAuth), Send(B({5, 0})), Expect(byName), Send(ok)},
       {},
       {},
       {},
       {},
       false},
      {"IPv4 literal as address type 1",
       Socks5,
       u"10.1.2.3",
       {Expect(noAuth), Send(B({5, 0})), Expect(B({5, 1, 0, 1, 10, 1, 2, 3, 0x05, 0x99})),
        Send(ok)}},
      {"ResolveDNS: looked up here (IPv4)",
       Socks5,
       u"localhost",
       {Expect(noAuth), Send(B({5, 0})), Expect(B({5, 1, 0, 1, 127, 0, 0, 1, 0x05, 0x99})),
        Send(ok)}},
      {"ResolveDNS: an IPv6 result is address type 4",
       Socks5,
       u"::1",
       {Expect(noAuth), Send(B({5, 0})),
        Expect(B({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x05, 0x99})),
        Send(ok)},
       {},
       {},
       {},
       {},
       true,
       TIPVersion::ivIPv6},
      {"user name and password",
       Socks5,
       u"db.example",
       {Expect(withAuth), Send(B({5, 2})), Expect(B({1, 5}) + "alice" + B({6}) + "secret"),
        Send(B({1, 0})), Expect(byName), Send(ok)},
       {},
       u"alice",
       u"secret",
       {},
       false},
      {"user offered, proxy chose no authentication",
       Socks5,
       u"db.example",
       {Expect(withAuth), Send(B({5, 0})), Expect(byName), Send(ok)},
       {},
       u"alice",
       u"secret",
       {},
       false},
      {"empty user name, proxy chose method 2 anyway",
       Socks5,
       u"db.example",
       {Expect(noAuth), Send(B({5, 2})), Expect(B({1, 0, 2}) + "pw"), Send(B({1, 0})),
        Expect(byName), Send(ok)},
       {},
       {},
       u"pw",
       {},
       false},
      {"longest user name and password",
       Socks5,
       u"db.example",
       {Expect(withAuth), Send(B({5, 2})), Expect(B({1, 255}) + u255 + B({255}) + p255),
        Send(B({1, 0})), Expect(byName), Send(ok)},
       {},
       String(255, u'u'),
       String(255, u'p'),
       {},
       false},
      {"longest host name",
       Socks5,
       String(255, u'h'),
       {Expect(noAuth), Send(B({5, 0})), Expect(B({5, 1, 0, 3, 255}) + h255 + B({0x05, 0x99})),
        Send(ok)},
       {},
       {},
       {},
       {},
       false},
      {"host name of 256 bytes is refused, not cut",
       Socks5,
       String(256, u'h'),
       {Expect(noAuth), Send(B({5, 0})), ExpectEnd()},
       SSocksHostNameTooLong,
       {},
       {},
       {},
       false},
      {"user name of 256 bytes is refused",
       Socks5,
       u"db.example",
       {Expect(withAuth), Send(B({5, 2})), ExpectEnd()},
       SSocksCredentialTooLong,
       String(256, u'u'),
       u"pw"},
      {"password of 256 bytes is refused",
       Socks5,
       u"db.example",
       {Expect(withAuth), Send(B({5, 2})), ExpectEnd()},
       SSocksCredentialTooLong,
       u"u",
       String(256, u'p')},
      {"no acceptable method",
       Socks5,
       u"db.example",
       {Expect(noAuth), Send(B({5, 0xFF})), ExpectEnd()},
       SSocksAccessDenided},
      {"wrong version in the method reply",
       Socks5,
       u"db.example",
       {Expect(noAuth), Send(B({4, 0})), ExpectEnd()},
       SSocksAccessDenided},
      {"credentials refused",
       Socks5,
       u"db.example",
       {Expect(withAuth), Send(B({5, 2})), Expect(B({1, 5}) + "alice" + B({6}) + "secret"),
        Send(B({1, 1})), ExpectEnd()},
       SSocksAccessDenided,
       u"alice",
       u"secret",
       {},
       false},
      {"connect refused with its code",
       Socks5,
       u"db.example",
       {Expect(noAuth), Send(B({5, 0})), Expect(byName), Send(B({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}))},
       u"Socks access denided [5]",
       {},
       {},
       {},
       false},
      {"unknown address type",
       Socks5,
       u"db.example",
       {Expect(noAuth), Send(B({5, 0})), Expect(byName), Send(B({5, 0, 0, 7, 0, 0, 0, 0, 0, 0}))},
       u"Unknown Socks address type [7]",
       {},
       {},
       {},
       false},
      {"name reply of 27 bytes",
       Socks5,
       u"db.example",
       {Expect(noAuth), Send(B({5, 0})), Expect(byName),
        Send(B({5, 0, 0, 3, 20}) + name20 + B({0, 80}))},
       {},
       {},
       {},
       {},
       false},
      {"target data in the segment of the reply stays for the tunnel",
       Socks5,
       u"db.example",
       {Expect(noAuth), Send(B({5, 0})), Expect(byName),
        Send(B({5, 0, 0, 3, 20}) + name20 + B({0, 80}) + "TUNNEL")},
       {},
       {},
       {},
       {},
       false,
       TIPVersion::ivIPv4,
       false,
       true},
      {"IPv6 reply of 22 bytes",
       Socks5,
       u"db.example",
       {Expect(noAuth), Send(B({5, 0})), Expect(byName),
        Send(B({5, 0, 0, 4}) + std::string(16, '\0') + B({0, 80}))},
       {},
       {},
       {},
       {},
       false},
      {"replies split across segments",
       Socks5,
       u"db.example",
       {Expect(withAuth), Send(B({5})), Send(B({2}), 30),
        Expect(B({1, 5}) + "alice" + B({6}) + "secret"), Send(B({1})), Send(B({0}), 30),
        Expect(byName), Send(B({5, 0, 0})), Send(B({1, 127, 0}), 30),
        Send(B({0, 1, 0x12, 0x34}), 30)},
       {},
       u"alice",
       u"secret",
       {},
       false},
      {"connect reply one byte at a time",
       Socks5,
       u"db.example",
       Concat({{Expect(noAuth), Send(B({5, 0})), Expect(byName)}, SendBytewise(ok)}),
       {},
       {},
       {},
       {},
       false},
      {"short connect reply",
       Socks5,
       u"db.example",
       {Expect(noAuth), Send(B({5, 0})), Expect(byName), Send(B({5, 0, 0, 1, 127}))},
       u"",
       {},
       {},
       {},
       false},
      {"proxy closes after the greeting", Socks5, u"db.example", {Expect(noAuth)}, u""},
  };
  for (const auto& c : cases)
    RunCase(c);
}

// Random replies (some with a plausible start) end in a tunnel or a SocketException, never in
// another exception, a read past a buffer or a hang.
TEST(ProxyHandshake, RandomRepliesEndInATunnelOrASocketException) {
  uint32_t x = 777;
  auto next = [&] {
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0xFF;
  };
  const TQxSocksVersion versions[] = {NoSocks, Socks4, Socks5};
  for (int round = 0; round < 150; ++round) {
    TQxSocksVersion version = versions[round % 3];
    std::string reply;
    if (version == NoSocks && next() % 2) reply = next() % 2 ? "HTTP/1.1 " : "HTTP/1.0 200";
    if (version == Socks5) reply = B({5, static_cast<int>(next() % 3)});
    size_t n = next() % 2 ? next() % 16 : next() * 5 % 1300;
    for (size_t i = 0; i < n; ++i) {
      int v = next();
      reply.push_back(static_cast<char>(v % 3 == 0 ? "\r\n\x05\x00\x01\x03"[v % 6] : v));
    }
    // The proxy answers at once, then ends the connection.
    TScriptedServer proxy({Send(reply)});
    TProxyOptions options;
    options.SetHostname(u"127.0.0.1");
    options.SetPort(proxy.Port());
    options.SetSocksVersion(version);
    options.SetUsername(u"u");
    options.SetPassword(u"p");
    TRastov vio(&options, u"", u"10.1.2.3", TargetPort, TIPVersion::ivIPv4);
    vio.SetReceiveTimeout(2);
    bool opened = false;
    try {
      vio.Connect();
      opened = true;
    } catch (const SocketException&) {
      EXPECT_EQ(vio.GetSocket(), -1);
    }
    // A reply shorter than the shortest success never opens the tunnel.
    const size_t shortest = version == NoSocks ? 16 : version == Socks4 ? 8 : 9;
    if (reply.size() < shortest) {
      EXPECT_FALSE(opened) << Hex(reply);
    }
    vio.Close();
    proxy.Join();
  }
}
