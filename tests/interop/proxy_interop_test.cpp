// The TCP stream through real proxies: tinyproxy (HTTP CONNECT, with and without Basic
// credentials) and danted (SOCKS4, SOCKS5 without and with user name and password), each started
// on a free loopback port, reaching a loopback echo server and moving 1 MB both ways.
#include <gtest/gtest.h>
#include <pwd.h>

#include <random>

#include "InteropPeers.h"
#include "ProxyPeers.h"
#include "common/vio/Rastov.h"
#include "rtl/Strings.h"

using namespace lorq;
using namespace lorq::test;

namespace {

constexpr size_t EchoSize = 1 << 20;

std::string U8(const String& s) {
  return StringToUtf8(s);
}

std::string RandomHex(size_t Bytes) {
  std::random_device rd;
  std::string s;
  static const char* digits = "0123456789abcdef";
  for (size_t i = 0; i < Bytes; ++i) {
    unsigned v = rd() & 0xFF;
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

// Sends Size bytes through the stream while reading their echo back, on one thread with a
// bounded number of bytes in flight; the failure, or empty when the echo came back intact.
std::string EchoThrough(TRastov& Vio, size_t Size) {
  const std::vector<uint8_t> data = PatternBytes(Size, 0x5EED);
  std::vector<uint8_t> back(Size);
  const size_t window = 256 * 1024, chunk = 16 * 1024;
  size_t sent = 0, got = 0;
  auto start = std::chrono::steady_clock::now();
  while (got < Size) {
    if (MsSince(start) > 20000) return "timed out after " + std::to_string(got) + " bytes";
    bool mayWrite = sent < Size && sent - got < window;
    if (mayWrite) {
      int32_t n = Vio.Write(data.data(), static_cast<int32_t>(sent),
                            static_cast<int32_t>(std::min(chunk, Size - sent)));
      if (n <= 0) return "write failed: " + U8(Vio.LastError());
      sent += static_cast<size_t>(n);
      mayWrite = sent < Size && sent - got < window;
    }
    if (Vio.WaitForData(mayWrite ? 0 : 5000)) {
      int32_t n =
          Vio.ReadNoWait(back.data(), static_cast<int32_t>(got), static_cast<int32_t>(Size - got));
      if (n <= 0)
        return "echo ended after " + std::to_string(got) + " bytes: " + U8(Vio.LastError());
      got += static_cast<size_t>(n);
    } else if (!mayWrite) {
      return "no echo within 5 s after " + std::to_string(got) + " bytes";
    }
  }
  return back == data ? "" : "the echo differs from what was sent";
}

std::unique_ptr<TRastov> StreamThrough(const TProxyOptions& Proxy, int TargetPort,
                                       const String& TargetHost = u"127.0.0.1") {
  auto vio = std::make_unique<TRastov>(&Proxy, u"Lorq interop", TargetHost, TargetPort,
                                       TIPVersion::ivIPv4);
  vio->SetReceiveTimeout(10);
  return vio;
}

// ---- danted ---------------------------------------------------------------------------------

constexpr const char* SocksUser = "lorqsocks";

// danted checks user names and passwords against the system's accounts, so its username method
// needs a system user: made once when missing (which needs root) and given a fresh password for
// each run. The failure, or empty.
std::string PrepareSocksUser(const std::string& Password) {
  if (::getpwnam(SocksUser) == nullptr) {
    if (::geteuid() != 0) return "the danted test user is missing and only root can create it";
    std::string useradd = FindProgram("useradd");
    if (useradd.empty()) return "useradd is not installed";
    TRunResult r = RunProgram(
        {useradd, "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", SocksUser},
        {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
    if (::getpwnam(SocksUser) == nullptr) return "useradd failed: " + r.Errors;
  }
  if (::geteuid() != 0) return "only root can set the danted test user's password";
  std::string chpasswd = FindProgram("chpasswd");
  if (chpasswd.empty()) return "chpasswd is not installed";
  // The password goes through a pipe, never on a command line.
  FILE* p = ::popen((chpasswd + " 2>&1").c_str(), "w");
  if (!p) return "cannot run chpasswd";
  std::string line = std::string(SocksUser) + ":" + Password + "\n";
  ::fwrite(line.data(), 1, line.size(), p);
  int rc = ::pclose(p);
  ::explicit_bzero(line.data(), line.size());
  return rc == 0 ? "" : "chpasswd failed";
}

} // namespace

TEST(ProxyInterop, TinyproxyWithoutCredentials) {
  TTempDir dir;
  TEchoServer echo;
  TTinyproxy proxy(dir, "");
  ASSERT_TRUE(proxy.Ready());
  auto vio = StreamThrough(HttpProxy(proxy.Port()), echo.Port());
  ASSERT_NO_THROW(vio->Connect());
  EXPECT_EQ(EchoThrough(*vio, EchoSize), "");
}

TEST(ProxyInterop, TinyproxyWithBasicCredentials) {
  TTempDir dir;
  TEchoServer echo;
  const std::string password = RandomHex(12);
  TTinyproxy proxy(dir, "lorq " + password);
  ASSERT_TRUE(proxy.Ready());
  const String pw = Utf8ToString(password);

  auto vio = StreamThrough(HttpProxy(proxy.Port(), u"lorq", pw), echo.Port());
  ASSERT_NO_THROW(vio->Connect());
  EXPECT_EQ(EchoThrough(*vio, EchoSize), "");

  // Without credentials: the proxy's 407 with the rest of its header.
  auto anonymous = StreamThrough(HttpProxy(proxy.Port()), echo.Port());
  String text = RaisedText([&] { anonymous->Connect(); });
  const String head = u"HTTP error: 407 Proxy Authentication Required\r\n";
  EXPECT_EQ(text.substr(0, head.size()), head) << U8(text);
  EXPECT_NE(text.find(u"\r\nProxy-Authenticate: Basic"), String::npos) << U8(text);
  EXPECT_NE(text.substr(text.size() - 2), u"\r\n") << "the empty line is not part of the text";
  EXPECT_EQ(anonymous->GetSocket(), -1);

  // A wrong password (tinyproxy answers a CONNECT with bad credentials with 401): refused, and
  // the password shows nowhere.
  auto wrong = StreamThrough(HttpProxy(proxy.Port(), u"lorq", pw + u"x"), echo.Port());
  text = RaisedText([&] { wrong->Connect(); });
  EXPECT_EQ(text.substr(0, 13), u"HTTP error: 4") << U8(text);
  EXPECT_EQ(text.find(pw), String::npos);
  EXPECT_EQ(wrong->LastError().find(pw), String::npos);
}

TEST(ProxyInterop, DantedSocks4AndSocks5WithoutAuthentication) {
  TTempDir dir;
  TEchoServer echo;
  TDanted proxy(dir, "none");
  ASSERT_TRUE(proxy.Ready());
  struct Case {
    const char* name;
    TQxSocksVersion version;
    bool resolveDNS;
    const char16_t* host;
  } cases[] = {
      {"SOCKS4", TQxSocksVersion::svSocks4, true, u"127.0.0.1"},
      {"SOCKS4, name looked up here", TQxSocksVersion::svSocks4, true, u"localhost"},
      {"SOCKS5, address", TQxSocksVersion::svSocks5, true, u"127.0.0.1"},
      {"SOCKS5, name looked up here", TQxSocksVersion::svSocks5, true, u"localhost"},
      {"SOCKS5, name looked up by the proxy", TQxSocksVersion::svSocks5, false, u"localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto vio =
        StreamThrough(SocksProxy(c.version, proxy.Port(), c.resolveDNS), echo.Port(), c.host);
    ASSERT_NO_THROW(vio->Connect()) << proxy.Log();
    EXPECT_EQ(EchoThrough(*vio, EchoSize), "");
  }
  // A target that refuses the connection: the proxy's reply code.
  auto vio = StreamThrough(SocksProxy(TQxSocksVersion::svSocks5, proxy.Port()), FreeLoopbackPort());
  EXPECT_EQ(RaisedText([&] { vio->Connect(); }), u"Socks access denided [5]");
}

TEST(ProxyInterop, DantedSocks5WithUserNameAndPassword) {
  const std::string password = RandomHex(12);
  ASSERT_EQ(PrepareSocksUser(password), "");
  TTempDir dir;
  TEchoServer echo;
  TDanted proxy(dir, "username");
  ASSERT_TRUE(proxy.Ready());
  const String pw = Utf8ToString(password);
  const String user = Utf8ToString(SocksUser);

  auto vio = StreamThrough(SocksProxy(TQxSocksVersion::svSocks5, proxy.Port(), true, user, pw),
                           echo.Port());
  ASSERT_NO_THROW(vio->Connect()) << proxy.Log();
  EXPECT_EQ(EchoThrough(*vio, EchoSize), "");

  // A wrong password, and no credentials at all (the proxy accepts no method then).
  for (const String& tried : {pw + u"x", String()}) {
    auto refused = StreamThrough(SocksProxy(TQxSocksVersion::svSocks5, proxy.Port(), true,
                                            tried.empty() ? String() : user, tried),
                                 echo.Port());
    String text = RaisedText([&] { refused->Connect(); });
    EXPECT_EQ(text, SSocksAccessDenided);
    EXPECT_EQ(refused->LastError().find(pw), String::npos);
  }
}
