#pragma once
// Real proxies for interop tests: tinyproxy (HTTP CONNECT) and danted (SOCKS4 and SOCKS5),
// started on a free loopback port with a configuration in a temporary folder.
#include <gtest/gtest.h>

#include <memory>

#include "InteropPeers.h"
#include "common/vio/VioOptions.h"

namespace lorq::test {

// ---- tinyproxy ------------------------------------------------------------------------------

class TTinyproxy {
public:
  // Credentials "user password", or empty for none.
  TTinyproxy(const TTempDir& Dir, const std::string& BasicAuth) : FPort(FreeLoopbackPort()) {
    std::string program = FindProgram("tinyproxy");
    EXPECT_FALSE(program.empty()) << "tinyproxy is not installed (scripts/setup installs it)";
    if (program.empty()) return;
    std::string conf = "Port " + std::to_string(FPort) +
                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Info\n"
                       "Allow 127.0.0.1\n";
    if (!BasicAuth.empty()) conf += "BasicAuth " + BasicAuth + "\n";
    std::string path = Dir.Write("tinyproxy.conf", conf);
    FChild = std::make_unique<TChildProcess>(std::vector<std::string>{program, "-d", "-c", path},
                                             Dir.File("tinyproxy.log"));
    FReady = FChild->Started() && FChild->WaitListening(FPort);
    EXPECT_TRUE(FReady) << "tinyproxy did not start:\n" << (FChild ? FChild->Log() : "");
  }
  bool Ready() const { return FReady; }
  int Port() const { return FPort; }

private:
  int FPort;
  bool FReady = false;
  std::unique_ptr<TChildProcess> FChild;
};

inline TProxyOptions HttpProxy(int Port, const String& User = {}, const String& Password = {}) {
  TProxyOptions o;
  o.SetHostname(u"127.0.0.1");
  o.SetPort(Port);
  o.SetSocksVersion(TQxSocksVersion::svNoSocks);
  o.SetUsername(User);
  o.SetPassword(Password);
  return o;
}

class TDanted {
public:
  // Method "none" or "username"; Prefix: the command danted runs under, if any.
  TDanted(const TTempDir& Dir, const std::string& Method,
          const std::vector<std::string>& Prefix = {})
      : FPort(FreeLoopbackPort()) {
    std::string program = FindProgram("danted");
    EXPECT_FALSE(program.empty()) << "danted is not installed (scripts/setup installs it)";
    if (program.empty()) return;
    std::string conf = "logoutput: stderr\n"
                       "internal: 127.0.0.1 port = " +
                       std::to_string(FPort) +
                       "\n"
                       "external: 127.0.0.1\n"
                       "socksmethod: " +
                       Method +
                       "\n"
                       "clientmethod: none\n"
                       "user.privileged: root\n"
                       "user.unprivileged: nobody\n"
                       "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                       "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n";
    std::string path = Dir.Write("danted.conf", conf);
    std::vector<std::string> argv = Prefix;
    for (const std::string& a : {program, std::string("-f"), path, std::string("-N"),
                                 std::string("1"), std::string("-p"), Dir.File("danted.pid")})
      argv.push_back(a);
    FChild = std::make_unique<TChildProcess>(argv, Dir.File("danted.log"));
    FReady = FChild->Started() && FChild->WaitListening(FPort);
    EXPECT_TRUE(FReady) << "danted did not start:\n" << (FChild ? FChild->Log() : "");
  }
  bool Ready() const { return FReady; }
  int Port() const { return FPort; }
  std::string Log() const { return FChild ? FChild->Log() : ""; }

private:
  int FPort;
  bool FReady = false;
  std::unique_ptr<TChildProcess> FChild;
};

inline TProxyOptions SocksProxy(TQxSocksVersion Version, int Port, bool ResolveDNS = true,
                                const String& User = {}, const String& Password = {}) {
  TProxyOptions o;
  o.SetHostname(u"127.0.0.1");
  o.SetPort(Port);
  o.SetSocksVersion(Version);
  o.SetResolveDNS(ResolveDNS);
  o.SetUsername(User);
  o.SetPassword(Password);
  return o;
}

} // namespace lorq::test
