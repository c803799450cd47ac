// The TCP stream through real proxies: tinyproxy (HTTP CONNECT, with and without Basic
// credentials) and danted (SOCKS4, SOCKS5 without and with user name and password), each started
// on a free loopback port, reaching a loopback echo server and moving 1 MB both ways.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "InteropPeers.h"
#include "ProxyPeers.h"
#include "common/vio/TcpStream.h"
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

// A file that only its owner can read, from its creation on.
std::string WritePrivate(const TTempDir& Dir, const std::string& Name, const std::string& Text) {
  std::string path = Dir.File(Name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return path;
  for (size_t done = 0; done < Text.size();) {
    ssize_t n = ::write(fd, Text.data() + done, Text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return path;
}

// danted checks user names and passwords against the system's accounts. Rather than add one to
// the host, the username test runs danted in a mount namespace of its own where copies of
// /etc/passwd and /etc/shadow holding the test user are mounted over the real files: the host's
// accounts never change, and the copies go with the temporary folder. Needs root (as danted's
// privileged user does anyway). Fills Prefix with the command that danted runs under; the
// failure, or empty.
std::string PrepareSocksUser(const TTempDir& Dir, const std::string& Password,
                             std::vector<std::string>& Prefix) {
  if (::geteuid() != 0) return "the danted username test needs root (for a mount namespace)";
  std::string unshare = FindProgram("unshare"), openssl = FindProgram("openssl");
  if (unshare.empty() || openssl.empty()) return "unshare or openssl is not installed";
  const std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  TRunResult probe = RunProgram({unshare, "--mount", "true"}, env);
  if (probe.ExitCode != 0) return "cannot make a mount namespace: " + probe.Errors;
  // The password reaches openssl in a file only root can read, never on a command line.
  std::string secret = WritePrivate(Dir, "password", Password);
  TRunResult hash = RunProgram({openssl, "passwd", "-6", "-in", secret}, env);
  std::filesystem::remove(secret);
  if (hash.ExitCode != 0 || hash.Output.empty()) return "openssl passwd failed: " + hash.Errors;
  std::string crypted = hash.Output.substr(0, hash.Output.find('\n'));
  // danted still needs root and nobody from the real file; the shadow file it sees holds the
  // test user alone, so no host password hash is copied.
  // An account of that name left by an earlier form of this test is hidden as well.
  std::istringstream real(ReadFile("/etc/passwd"));
  const std::string prefix = std::string(SocksUser) + ":";
  std::string passwd, line;
  while (std::getline(real, line))
    if (line.compare(0, prefix.size(), prefix) != 0) passwd += line + "\n";
  if (passwd.empty()) return "cannot read /etc/passwd";
  passwd += prefix + "x:64999:65534::/nonexistent:/usr/sbin/nologin\n";
  std::string passwdCopy = Dir.Write("passwd", passwd);
  std::string shadowCopy =
      WritePrivate(Dir, "shadow", std::string(SocksUser) + ":" + crypted + ":19000:0:99999:7:::\n");
  Prefix = {unshare,
            "--mount",
            "/bin/sh",
            "-c",
            "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/shadow && shift 2 && "
            "exec \"$@\"",
            "sh",
            passwdCopy,
            shadowCopy};
  return "";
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
  TTempDir dir;
  std::vector<std::string> prefix;
  ASSERT_EQ(PrepareSocksUser(dir, password, prefix), "");
  TEchoServer echo;
  TDanted proxy(dir, "username", prefix);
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
