// The tunnel stream's side of the script protocol, against a scripted HTTP server that answers
// each command exactly as a test needs: URLs, success flags, test answers and lease intervals,
// kept read responses, select waits and the lease failure that surfaces later.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "HttpTestServer.h"
#include "TunnelTest.h"
#include "common/vio/HttpTunnel.h"
#include "rtl/Strings.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// A script that holds the start request, answers the test command with TestAnswer and the close
// command with "OK:", and leaves the other commands to OnCommand ("OK:" when none is set).
struct TScriptedTunnel {
  std::string TestAnswer = "OK:17\n60\n";
  std::function<void(const THttpRequestSeen&, TPeer&)> OnCommand;
  THttpTestServer Server{[this](const THttpRequestSeen& r, TPeer& p) { Dispatch(r, p); }};

  void Dispatch(const THttpRequestSeen& r, TPeer& p) {
    std::string a = r.Param("a");
    if (a == "c")
      Server.Hold();
    else if (a == "t")
      // As the real script: no tunnel until its start request has arrived (the client sends the
      // test while the start request may still be on its way).
      p.Send(THttpTestServer::Answer(Started(r.Param("id")) ? TestAnswer : "ER:no tunnel"));
    else if (a == "x" || !OnCommand)
      p.Send(THttpTestServer::Answer("OK:"));
    else
      OnCommand(r, p);
  }
  // A tunnel is open from its start request until its close command.
  bool Started(const std::string& Id) const {
    auto count = [&](const char* Command) {
      return Server.CountMatching([&](const THttpRequestSeen& s) {
        return s.Param("a") == Command && s.Param("id") == Id;
      });
    };
    return count("c") > count("x");
  }
};

std::unique_ptr<TTestZelbrin> Open(const THttpTestServer& Server, bool Connect = true,
                                   const String& Host = u"127.0.0.1") {
  THttpOptions http;
  http.SetUrl(U(Server.Url("/x.php")));
  auto z = std::make_unique<TTestZelbrin>(nullptr, &http, nullptr, Host, 1433, TIPVersion::ivIPv4);
  z->SetConnectionTimeout(5);
  if (Connect) z->Connect();
  return z;
}

} // namespace

TEST(TunnelProtocol, ScriptUrlsAreNormalisedAndTheTargetEscaped) {
  const std::pair<const char16_t*, const char16_t*> urls[] = {
      {u"http://h/t.php", u"http://h/t.php"},      {u"http://h/dir/", u"http://h/dir/"},
      {u"  http://h/t.php \t", u"http://h/t.php"}, {u"http://h/T.PHP", u"http://h/T.PHP/"},
      {u"http://h/dir", u"http://h/dir/"},         {u"http://h/x.phpx", u"http://h/x.phpx/"},
  };
  std::set<String> ids;
  for (const auto& [given, expected] : urls) {
    THttpOptions http;
    http.SetUrl(given);
    TTestZelbrin z(nullptr, &http, nullptr, u"db host&x=1", 1433, TIPVersion::ivIPv4);
    EXPECT_EQ(z.Url(), expected);
    std::string test = StringToUtf8(z.TestUrl());
    std::string base = StringToUtf8(expected);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(test, m,
                         std::regex(std::regex_replace(base, std::regex("[.?]"), "\\$&") +
                                    "\\?a=t&s=db%20host%26x%3D1&p=1433&id=(\\d{1,6}_\\d{1,6})")))
        << test;
    EXPECT_EQ(StringToUtf8(z.StartUrl()),
              base + "?a=c&s=db%20host%26x%3D1&p=1433&id=" + m[1].str() + "&port=0");
    ids.insert(U(m[1].str()));
    EXPECT_FALSE(z.Connected());
  }
  EXPECT_EQ(ids.size(), std::size(urls)); // from the random source: never the same twice here
}

TEST(TunnelProtocol, SuccessFlagsAndScriptErrors) {
  struct Case {
    std::string Body;
    const char16_t* Failure; // null: success
  };
  const Case cases[] = {
      {"OK:", nullptr},
      {"ok:rest", nullptr},
      {"Ok:", nullptr},
      {"ER:disk full", u"disk full"},
      {"er:", u"HTTP script reported error"},
      {"ER:", u"HTTP script reported error"},
      {"XY:abc", u"HTTP script unknown error: XY:abc"},
      {"OK", u"Invalid script response. Failed to read success flag"},
      {"", u"Invalid script response. Failed to read success flag"},
      {"ER:" + std::string(2000, 'e'), nullptr}, // the text is cut after 1024 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Body.substr(0, 20));
    THttpTestServer server(
        [&](const THttpRequestSeen&, TPeer& peer) { peer.Send(THttpTestServer::Answer(c.Body)); });
    auto z = Open(server, false);
    String failure =
        HttpFailure([&] { z->ExecuteGetRequest(z->Url(), ScriptCommands::scLease, false, 5); });
    if (c.Body.size() > 1000)
      EXPECT_EQ(failure, String(1024, u'e'));
    else
      EXPECT_EQ(failure, c.Failure ? String(c.Failure) : u"no failure");
    EXPECT_EQ(server.Requests().at(0).Target, "/x.php?a=l&port=0");
  }
}

TEST(TunnelProtocol, TestAnswerGivesPortAndLeaseInterval) {
  struct Case {
    std::string Answer;
    int32_t ReceiveTimeout;
    int32_t Interval; // 0: invalid answer
  };
  const Case cases[] = {
      {"17\n60\n", 30, 30000},
      {"17\n100\n", 30, 70000},
      {"17\n10\n", 30, 5000},
      {"17\n1\n", 30, 1000},
      {"17\n60\n", 0, 53000},
      {" 17 \r\n 60 \r\n", 30, 30000},
      {"17\n3000000\n", 30, 2147483647},
      {"17\n60", 30, 0},
      {"17\n" + std::string(70, ' ') + "60\n", 30, 0}, // the line end lies beyond 64 bytes
      {"x\n60\n", 30, 0},
      {"17\n6o\n", 30, 0},
      {"17\n\n", 30, 0},
      {"1\n\n", 30, 0},
      {"17\n", 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Answer);
    THttpTestServer server([&](const THttpRequestSeen&, TPeer& peer) {
      peer.Send(THttpTestServer::Answer("OK:" + c.Answer));
    });
    auto z = Open(server, false);
    z->SetReceiveTimeout(c.ReceiveTimeout);
    String failure = HttpFailure([&] {
      auto response = z->ExecuteGetRequest(z->TestUrl(), ScriptCommands::scTest, true, 5);
      z->CheckTestConnectionResponse(*response);
    });
    if (c.Interval == 0) {
      EXPECT_EQ(failure, u"Invalid HTTP script response on connection");
      continue;
    }
    EXPECT_EQ(failure, u"no failure");
    EXPECT_EQ(z->PortID(), 17);
    EXPECT_EQ(z->LeaseInterval(), c.Interval);
  }
}

TEST(TunnelProtocol, ReadResponseIsKeptUntilItsBodyEnds) {
  // The second part of the body comes late: it must not be dropped with the response.
  const std::string data = [] {
    std::string s;
    for (int i = 0; i < 33768; ++i)
      s += static_cast<char>('a' + i % 26);
    return s;
  }();
  TScriptedTunnel tunnel;
  tunnel.OnCommand = [&](const THttpRequestSeen& r, TPeer& p) {
    if (r.Param("a") != "r") return p.Send(THttpTestServer::Answer("OK:"));
    p.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(data.size() + 3) +
           "\r\n\r\nOK:" + data.substr(0, 32768));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    p.Send(data.substr(32768));
  };
  auto z = Open(tunnel.Server);
  EXPECT_EQ(z->PortID(), 17);
  EXPECT_FALSE(z->WaitForData(0)); // asks nothing
  EXPECT_EQ(tunnel.Server.CountCommand("s"), 0u);

  std::vector<uint8_t> buf(32768);
  EXPECT_EQ(z->ReadNoWait(buf.data(), 0, 32768), 32768);
  EXPECT_EQ(tunnel.Server.CountCommand("r"), 1u);
  EXPECT_EQ(tunnel.Server.Requests().back().Target, "/x.php?a=r&port=17");
  EXPECT_TRUE(z->WaitForData(0)); // the kept response
  EXPECT_EQ(z->ReadNoWait(buf.data(), 0, 32768), 1000);
  EXPECT_EQ(tunnel.Server.CountCommand("r"), 1u); // no new request
  EXPECT_TRUE(std::string(buf.begin(), buf.begin() + 1000) == data.substr(32768));
  EXPECT_TRUE(z->LastError().empty());
}

TEST(TunnelProtocol, FiniteSelectWaitsBackOffAndEndInTime) {
  TScriptedTunnel tunnel;
  std::atomic<bool> hasData{false};
  tunnel.OnCommand = [&](const THttpRequestSeen&, TPeer& p) {
    p.Send(THttpTestServer::Answer(hasData ? "OK:" : "ER:no data"));
  };
  auto z = Open(tunnel.Server);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(z->WaitForData(1000));
  int64_t waited = MsSince(start);
  EXPECT_GE(waited, 950);
  EXPECT_LT(waited, 2500);
  // A script that refuses at once is asked a few times, not hundreds.
  size_t selects = tunnel.Server.CountCommand("s");
  EXPECT_GE(selects, 3u);
  EXPECT_LE(selects, 10u);

  hasData = true;
  EXPECT_TRUE(z->WaitForData(1000));
  EXPECT_EQ(tunnel.Server.CountCommand("s"), selects + 1);
}

TEST(TunnelProtocol, SelectFailuresRaiseInsteadOfBeingRetried) {
  // Only "no data" and a select that timed out are asked again; a script that fails every
  // select alike would otherwise keep the wait (and a receive thread) going for ever.
  struct Case {
    const char* Name;
    std::string Answer;
    const char16_t* Message;
  };
  const Case cases[] = {
      {"server error", THttpTestServer::Answer("oops", "500 Internal Server Error"),
       u"HTTP error 500: Internal Server Error"},
      {"no script", THttpTestServer::Answer("gone", "404 Not Found"), u"HTTP error 404: Not Found"},
      {"not HTTP", "garbage\r\n\r\n", u"Invalid HTTP response: bad status line"},
      {"not the protocol", THttpTestServer::Answer("<html>busy</html>"),
       u"HTTP script unknown error: <html>busy</html>"},
      {"flag cut short", THttpTestServer::Answer("OK"),
       u"Invalid script response. Failed to read success flag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedTunnel tunnel;
    tunnel.OnCommand = [&](const THttpRequestSeen& r, TPeer& p) {
      p.Send(r.Param("a") == "s" ? c.Answer : THttpTestServer::Answer("OK:"));
    };
    auto z = Open(tunnel.Server);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpFailure([&] { z->WaitForData(3000); }), String(c.Message));
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_EQ(tunnel.Server.CountCommand("s"), 1u);
    EXPECT_EQ(z->LastError(), String(c.Message));
  }
}

TEST(TunnelProtocol, SelectThatTimesOutIsNoFailure) {
  TScriptedTunnel tunnel;
  tunnel.OnCommand = [&](const THttpRequestSeen& r, TPeer& p) {
    if (r.Param("a") == "s") return tunnel.Server.Hold(2000);
    p.Send(THttpTestServer::Answer("OK:"));
  };
  auto z = Open(tunnel.Server);
  EXPECT_FALSE(z->WaitForData(500));
  EXPECT_TRUE(z->LastError().empty());
}

TEST(TunnelProtocol, CloseOnAnotherThreadEndsAnEndlessWait) {
  TScriptedTunnel tunnel;
  // Selects are held as a script does while no data comes; the lease is answered.
  tunnel.OnCommand = [&](const THttpRequestSeen& r, TPeer& p) {
    if (r.Param("a") == "s") tunnel.Server.Hold();
    p.Send(THttpTestServer::Answer("OK:"));
  };
  auto z = Open(tunnel.Server);
  std::atomic<bool> result{false};
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    result = z->WaitForData(-1);
    returned = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return tunnel.Server.CountCommand("s") == 1; }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned);
  auto start = std::chrono::steady_clock::now();
  z->Close();
  EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, 3000));
  waiter.join();
  EXPECT_LT(MsSince(start), 3000); // not the select's 15 seconds
  EXPECT_TRUE(result);
  EXPECT_FALSE(z->Connected());
  EXPECT_EQ(tunnel.Server.CountCommand("x"), 1u);
  z->Close();
  EXPECT_EQ(tunnel.Server.CountCommand("x"), 1u);
}

TEST(TunnelProtocol, LeaseFailureSurfacesOnTheCallersNextRequest) {
  TScriptedTunnel tunnel;
  tunnel.TestAnswer = "OK:17\n1\n"; // a lease every second
  tunnel.OnCommand = [&](const THttpRequestSeen& r, TPeer& p) {
    p.Send(THttpTestServer::Answer(r.Param("a") == "l" ? "ER:lease refused" : "OK:"));
  };
  auto z = Open(tunnel.Server);
  EXPECT_EQ(z->LeaseInterval(), 1000);
  ASSERT_TRUE(WaitUntil([&] { return tunnel.Server.CountCommand("l") >= 1; }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  uint8_t buf[8];
  size_t reads = tunnel.Server.CountCommand("r");
  EXPECT_EQ(z->ReadNoWait(buf, 0, 8), 0);
  EXPECT_EQ(z->LastError(), u"lease refused");
  EXPECT_EQ(tunnel.Server.CountCommand("r"), reads); // raised before the request
  // The next failure is stored as the kind it was.
  ASSERT_TRUE(WaitUntil([&] { return tunnel.Server.CountCommand("l") >= 2; }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_THROW(z->CheckThreadException(), HttpException);
  EXPECT_NO_THROW(z->CheckThreadException()); // taken out
}

TEST(TunnelProtocol, IPVersionIsFixedWhileConnectedAndConnectTwiceIsABug) {
  TScriptedTunnel tunnel;
  auto z = Open(tunnel.Server, false);
  z->SetIPVersion(TIPVersion::ivIPBoth);
  EXPECT_EQ(z->IPVersion(), TIPVersion::ivIPBoth);
  z->SetIPVersion(TIPVersion::ivIPv4);
  z->Connect();
  EXPECT_THROW(z->SetIPVersion(TIPVersion::ivIPv6), SocketException);
  EXPECT_EQ(z->LastError(), String(SCannotChangeTcpVersion));
  EXPECT_EQ(z->IPVersion(), TIPVersion::ivIPv4);
  EXPECT_THROW(z->Connect(), EAssertionFailed);
  z->Close();
  // Closed, the same object opens a new tunnel.
  z->Connect();
  EXPECT_TRUE(z->Connected());
  // The start request is the server's to finish reading: the client goes on once connected.
  EXPECT_TRUE(WaitUntil([&] { return tunnel.Server.CountCommand("c") == 2u; }, 5000));
}
