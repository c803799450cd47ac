// The HTTP tunnel through a real HTTP proxy: every request of the tunnel stream goes through
// tinyproxy (which wants Basic credentials) to the tunnel script, and on to an echo target.
#include <gtest/gtest.h>

#include "InteropPeers.h"
#include "common/vio/TunnelScript.h"
#include "common/vio/HttpTunnel.h"
#include "rtl/Strings.h"

using namespace lorq;
using namespace lorq::test;

namespace {

std::unique_ptr<TZelbrin> TunnelVia(int ProxyPort, const String& ProxyPassword,
                                    const TTunnelScript& Script, int TargetPort) {
  THttpOptions http;
  http.SetUrl(Utf8ToString(Script.Url()));
  TProxyOptions proxy;
  proxy.SetHostname(u"127.0.0.1");
  proxy.SetPort(ProxyPort);
  proxy.SetUsername(u"tunneluser");
  proxy.SetPassword(ProxyPassword);
  auto z = std::make_unique<TZelbrin>(nullptr, &http, &proxy, u"127.0.0.1", TargetPort,
                                      TIPVersion::ivIPv4);
  z->SetConnectionTimeout(5);
  z->SetReceiveTimeout(10);
  return z;
}

} // namespace

TEST(TunnelInterop, ThroughTinyproxyWithCredentials) {
  TTempDir dir;
  std::string program = FindProgram("tinyproxy");
  ASSERT_FALSE(program.empty()) << "tinyproxy is not installed (scripts/setup installs it)";
  int proxyPort = FreeLoopbackPort();
  std::string conf = "Port " + std::to_string(proxyPort) +
                     "\nListen 127.0.0.1\nTimeout 30\nMaxClients 40\nAllow 127.0.0.1\n"
                     "BasicAuth tunneluser proxypass\n";
  TChildProcess proxy({program, "-d", "-c", dir.Write("tinyproxy.conf", conf)},
                      dir.File("tinyproxy.log"));
  ASSERT_TRUE(proxy.Started() && proxy.WaitListening(proxyPort)) << proxy.Log();

  TTunnelScript script;
  ASSERT_NE(script.Port(), 0);
  TTargetServer echo(true);

  auto refused = TunnelVia(proxyPort, u"wrong-secret", script, echo.Port());
  try {
    refused->Connect();
    ADD_FAILURE() << "connected with a wrong proxy password";
  } catch (const HttpException& e) {
    // tinyproxy answers 401 where a proxy would usually say 407.
    EXPECT_TRUE(StartsText(u"Cannot establish HTTP connection: HTTP error 401", e.Message()) ||
                StartsText(u"Cannot establish HTTP connection: HTTP error 407", e.Message()))
        << StringToUtf8(e.Message());
    EXPECT_EQ(Pos(u"wrong-secret", e.Message()), 0u);
  }
  EXPECT_EQ(script.Count("c"), 0u);

  auto z = TunnelVia(proxyPort, u"proxypass", script, echo.Port());
  z->Connect();
  const std::vector<uint8_t> data = PatternBytes(256 * 1024, 7);
  EXPECT_EQ(z->Write(data.data(), 0, static_cast<int32_t>(data.size())),
            static_cast<int32_t>(data.size()));
  std::vector<uint8_t> back(data.size());
  size_t got = 0;
  auto start = std::chrono::steady_clock::now();
  while (got < back.size() && MsSince(start) < 20000) {
    int32_t n =
        z->Read(back.data(), static_cast<int32_t>(got), static_cast<int32_t>(back.size() - got));
    if (n <= 0 && !z->LastError().empty()) break;
    got += static_cast<size_t>(std::max(n, 0));
  }
  EXPECT_EQ(z->LastError(), u"");
  EXPECT_TRUE(back == data);
  z->Close();
  EXPECT_TRUE(script.WaitForCount("x", 1));
}
