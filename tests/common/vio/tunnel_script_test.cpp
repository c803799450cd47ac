// The tunnel stream end to end: through the tunnel script (a child process) to a TCP target.
// Echo round trips, the write chunking, the lease timer, script errors, connect failures,
// credentials, an I/O handler on the way, and reconnecting the same object.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "TcpIOHandler.h"
#include "TunnelScript.h"
#include "TunnelTest.h"
#include "common/vio/HttpTunnel.h"
#include "rtl/Strings.h"

using namespace lorq;
using namespace lorq::test;

namespace {

std::unique_ptr<TTestZelbrin> MakeTunnel(const std::string& Url, int TargetPort,
                                         TQxIOHandler* Handler = nullptr,
                                         const String& User = String(),
                                         const String& Password = String()) {
  THttpOptions http;
  http.SetUrl(U(Url));
  http.SetUsername(User);
  http.SetPassword(Password);
  auto z = std::make_unique<TTestZelbrin>(Handler, &http, nullptr, u"127.0.0.1", TargetPort,
                                          TIPVersion::ivIPv4);
  z->SetConnectionTimeout(5);
  z->SetReceiveTimeout(10);
  return z;
}

std::string RandomBytes(size_t n) {
  std::mt19937 gen(12345);
  std::string s(n, '\0');
  for (auto& c : s)
    c = static_cast<char>(gen());
  return s;
}

// Reads Count bytes with the stream's blocking Read, which may come back short when the script
// had nothing within its wait; bounded in time.
std::string ReadExactly(TNorwic& Stream, size_t Count, int TimeoutMs = 20000) {
  std::string out(Count, '\0');
  size_t done = 0;
  auto start = std::chrono::steady_clock::now();
  while (done < Count && MsSince(start) < TimeoutMs) {
    int32_t n = Stream.Read(reinterpret_cast<uint8_t*>(out.data()), static_cast<int32_t>(done),
                            static_cast<int32_t>(Count - done));
    if (n <= 0 && !Stream.LastError().empty()) break;
    done += static_cast<size_t>(std::max(n, 0));
  }
  out.resize(done);
  return out;
}

int32_t WriteString(TNorwic& Stream, const std::string& Data) {
  return Stream.Write(reinterpret_cast<const uint8_t*>(Data.data()), 0,
                      static_cast<int32_t>(Data.size()));
}

String ConnectFailure(TZelbrin& Z) {
  try {
    Z.Connect();
  } catch (const HttpException& e) {
    EXPECT_EQ(Z.LastError(), e.Message());
    EXPECT_FALSE(Z.Connected());
    return e.Message();
  } catch (const Exception& e) {
    return u"other: " + e.Message();
  }
  return u"connected";
}

} // namespace

TEST(TunnelScript, OneMegabyteEchoesBackWhole) {
  TTunnelScript script;
  ASSERT_NE(script.Port(), 0);
  TTargetServer echo(true);
  auto z = MakeTunnel(script.Url(), echo.Port());
  z->Connect();
  EXPECT_TRUE(z->Connected());
  EXPECT_EQ(z->PortID(), 17);

  const std::string data = RandomBytes(1 << 20);
  EXPECT_EQ(WriteString(*z, data), 1 << 20);
  EXPECT_EQ(z->LastError(), u"");
  EXPECT_TRUE(z->WaitForData(5000));
  std::string back = ReadExactly(*z, data.size());
  EXPECT_EQ(z->LastError(), u"");
  ASSERT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data);
  EXPECT_TRUE(script.WaitForCount("w", 1));
  EXPECT_EQ(script.Count("w"), 1u);
  EXPECT_TRUE(script.WaitForCount("r", 1));
  z->Close();
  EXPECT_FALSE(z->Connected());
  EXPECT_TRUE(script.WaitForCount("x", 1));
  EXPECT_EQ(script.Requests("x").at(0).Port, 17);
}

TEST(TunnelScript, LargeWriteGoesOutInTwoMegabyteBodies) {
  TTunnelScript script;
  TTargetServer sink(false);
  auto z = MakeTunnel(script.Url(), sink.Port());
  z->Connect();
  const std::string data = RandomBytes(5000000);
  EXPECT_EQ(WriteString(*z, data), 5000000);
  EXPECT_EQ(z->LastError(), u"");
  EXPECT_TRUE(script.WaitForCount("w", 3));
  std::vector<size_t> bodies;
  for (const auto& r : script.Requests("w"))
    bodies.push_back(r.Length);
  EXPECT_EQ(bodies, (std::vector<size_t>{2097152, 2097152, 805696}));
  ASSERT_TRUE(WaitUntil([&] { return sink.ReceivedSize() >= data.size(); }, 10000));
  EXPECT_TRUE(sink.Received() == data);
}

TEST(TunnelScript, LeasesKeepAnIdleTunnelAliveAndWaitForQuietTimes) {
  // Lease time 1 second: a lease request after about a second without other requests; the
  // script ends a tunnel after 3 idle seconds.
  TTunnelScript script({"--lease", "1"});
  TTargetServer echo(true);
  auto z = MakeTunnel(script.Url(), echo.Port());
  z->Connect();
  EXPECT_EQ(z->LeaseInterval(), 1000);

  // Busy: a write every 300 ms leaves no room for a lease.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(WriteString(*z, "k"), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(script.Count("l"), 0u);

  // Idle for longer than the script would keep an unleased tunnel.
  std::this_thread::sleep_for(std::chrono::milliseconds(3600));
  std::vector<TScriptRequest> all = script.Requests();
  int leases = 0;
  for (size_t i = 1; i < all.size(); ++i) {
    if (all[i].Command != "l") continue;
    ++leases;
    int64_t quiet = all[i].Time - all[i - 1].Time;
    EXPECT_GE(quiet, 850) << "lease " << leases;
    EXPECT_LE(quiet, 2000) << "lease " << leases;
  }
  EXPECT_GE(leases, 3);
  EXPECT_EQ(WriteString(*z, "alive"), 5);
  EXPECT_EQ(ReadExactly(*z, 11), "kkkkkkalive");
}

TEST(TunnelScript, ScriptErrorsBecomeLastErrorOfReadsAndWrites) {
  TTunnelScript script({"--fail", "w=write refused", "--fail", "r=read refused"});
  TTargetServer echo(true);
  auto z = MakeTunnel(script.Url(), echo.Port());
  z->Connect();
  EXPECT_EQ(WriteString(*z, "abc"), 0);
  EXPECT_EQ(z->LastError(), u"write refused");
  uint8_t buf[100];
  EXPECT_EQ(z->ReadNoWait(buf, 0, 100), 0);
  EXPECT_EQ(z->LastError(), u"read refused");
  EXPECT_TRUE(z->Connected()); // the stream does not close itself
}

TEST(TunnelScript, ConnectFailuresSayWhy) {
  int closedPort;
  {
    TListener gone;
    closedPort = gone.Port();
  }
  TTargetServer echo(true);

  // No web server.
  auto noServer =
      MakeTunnel("http://127.0.0.1:" + std::to_string(closedPort) + "/t.php", echo.Port());
  String m = ConnectFailure(*noServer);
  EXPECT_TRUE(StartsText(
      u"Cannot establish HTTP connection: Cannot connect to server on host '127.0.0.1'", m))
      << StringToUtf8(m);

  TTunnelScript script({"--user", "tunnel", "--password", "right"});
  // Wrong script path.
  auto wrongPath =
      MakeTunnel(script.Url("/nothere.php"), echo.Port(), nullptr, u"tunnel", u"right");
  EXPECT_EQ(ConnectFailure(*wrongPath),
            u"Cannot establish HTTP connection: HTTP error 404: Not Found");

  // Wrong password: refused, and the password is nowhere in the texts.
  auto wrongPassword = MakeTunnel(script.Url(), echo.Port(), nullptr, u"tunnel", u"hunter2");
  m = ConnectFailure(*wrongPassword);
  EXPECT_EQ(m, u"Cannot establish HTTP connection: HTTP error 401: Unauthorized");
  EXPECT_EQ(Pos(u"hunter2", wrongPassword->LastError()), 0u);

  // The script cannot reach the target: its own text; three attempts.
  size_t starts = script.Count("c");
  auto noTarget = MakeTunnel(script.Url(), closedPort, nullptr, u"tunnel", u"right");
  m = ConnectFailure(*noTarget);
  EXPECT_TRUE(StartsText(u"Cannot establish HTTP connection: Cannot connect to 127.0.0.1:" +
                             IntToStr(closedPort) + u":",
                         m))
      << StringToUtf8(m);
  EXPECT_TRUE(script.WaitForCount("c", starts + 3));
  EXPECT_EQ(script.Count("c") - starts, 3u);

  // The right credentials.
  auto good = MakeTunnel(script.Url(), echo.Port(), nullptr, u"tunnel", u"right");
  good->Connect();
  EXPECT_EQ(WriteString(*good, "ping"), 4);
  EXPECT_EQ(ReadExactly(*good, 4), "ping");
}

TEST(TunnelScript, TestAnswersThatNeverComeEndEachAttemptInTime) {
  TTunnelScript script({"--fail", "t="});
  TTargetServer echo(true);
  auto z = MakeTunnel(script.Url(), echo.Port());
  z->SetConnectionTimeout(1);
  auto start = std::chrono::steady_clock::now();
  // A test request of the last attempt may itself time out on a loaded machine; its text then
  // follows the usual text after ": ".
  String failure = ConnectFailure(*z);
  EXPECT_TRUE(failure == u"Cannot establish HTTP connection" ||
              failure == u"Cannot establish HTTP connection: HTTP operation timed out")
      << StringToUtf8(failure);
  int64_t waited = MsSince(start);
  EXPECT_GE(waited, 2900);
  EXPECT_LT(waited, 8000);
  EXPECT_TRUE(script.WaitForCount("c", 3));
  EXPECT_EQ(script.Count("c"), 3u);
  // Failed tests are retried with a pause, not as fast as the script answers.
  EXPECT_LE(script.Count("t"), 3u * 25u);
}

TEST(TunnelScript, IOHandlerCarriesEveryRequest) {
  TTunnelScript script;
  TTargetServer echo(true);
  TTcpIOHandler handler;
  auto z = MakeTunnel(script.Url(), echo.Port(), &handler);
  z->Connect();
  EXPECT_EQ(WriteString(*z, "via handler"), 11);
  EXPECT_EQ(ReadExactly(*z, 11), "via handler");
  z->Close();
  ASSERT_TRUE(script.WaitForCount("x", 1));
  EXPECT_EQ(handler.Connects.load(), static_cast<int>(script.Requests().size()));
}

TEST(TunnelScript, ClosedStreamOpensANewTunnel) {
  TTunnelScript script;
  TTargetServer echo(true);
  auto z = MakeTunnel(script.Url(), echo.Port());
  z->Connect();
  EXPECT_EQ(WriteString(*z, "one"), 3);
  EXPECT_EQ(ReadExactly(*z, 3), "one");
  z->Close();
  ASSERT_TRUE(script.WaitForCount("x", 1));
  size_t before = script.Requests().size();
  uint8_t buf[4];
  EXPECT_EQ(z->ReadNoWait(buf, 0, 4), 0); // closed: no request
  EXPECT_EQ(WriteString(*z, "x"), 0);
  EXPECT_FALSE(z->WaitForData(0));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(script.Requests().size(), before);

  z->Connect();
  EXPECT_EQ(z->PortID(), 18);
  EXPECT_EQ(WriteString(*z, "two"), 3);
  EXPECT_EQ(ReadExactly(*z, 3), "two");
  EXPECT_EQ(echo.Accepted(), 2);
  ASSERT_TRUE(script.WaitForCount("w", 2));
  auto writes = script.Requests("w");
  EXPECT_EQ(writes.back().Port, 18);
}
