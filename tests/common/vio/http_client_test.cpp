// The HTTP client against a scripted loopback server: framing of bodies, malformed and hostile
// answers, time-outs, aborts from another thread, credentials, the proxy form and I/O handlers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "HttpTestServer.h"
#include "TcpIOHandler.h"
#include "TunnelTest.h"
#include "common/vio/platform/QxHttp.h"
#include "rtl/Strings.h"

using namespace lorq;
using namespace lorq::test;

namespace {

std::string ReadAll(TQxHttpWebResponse& Response, int32_t Step = 7) {
  std::string out;
  std::vector<uint8_t> buf(static_cast<size_t>(Step));
  for (int guard = 0; guard < 100000; ++guard) {
    int32_t n = Response.ReadBuffer(buf.data(), 0, Step);
    out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
    if (n < Step) break;
  }
  return out;
}

// Sends the answer in pieces with short pauses, so that the client meets every boundary
// between two transport reads.
void SendSlowly(TPeer& Peer, const std::string& Answer, size_t Piece) {
  for (size_t i = 0; i < Answer.size(); i += Piece) {
    Peer.Send(Answer.substr(i, Piece));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::unique_ptr<TQxHttpWebRequest> Get(const THttpTestServer& Server,
                                       const std::string& Path = "/x.php") {
  auto r = std::make_unique<TQxHttpWebRequest>(U(Server.Url(Path)));
  r->SetReadWriteTimeout(5);
  return r;
}

} // namespace

TEST(HttpClient, BodiesOfEveryFramingArriveWhole) {
  struct Case {
    const char* Name;
    std::string Answer;
    size_t Piece;
  };
  const std::string body = "hello, tunnel world";
  const Case cases[] = {
      {"content length", THttpTestServer::Answer(body), 1000},
      {"content length, bytewise", THttpTestServer::Answer(body), 1},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"
       "e;note=1\r\n, tunnel world\r\n0\r\nX-Trailer: y\r\n\r\n",
       1000},
      {"chunked, bytewise",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n13\r\nhello, tunnel world\r\n"
       "0\r\n\r\n",
       1},
      {"chunked wins over a length",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "13\r\nhello, tunnel world\r\n0\r\n\r\n",
       1000},
      {"to the end of the connection", "HTTP/1.0 200 OK\r\n\r\n" + body, 4},
      {"after an interim answer", "HTTP/1.1 100 Continue\r\n\r\n" + THttpTestServer::Answer(body),
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    THttpTestServer server(
        [&](const THttpRequestSeen&, TPeer& peer) { SendSlowly(peer, c.Answer, c.Piece); });
    auto request = Get(server);
    auto response = request->GetResponse();
    EXPECT_EQ(response->StatusCode(), 200);
    EXPECT_EQ(ReadAll(*response), body);
    EXPECT_TRUE(response->AtEnd());
    EXPECT_FALSE(response->WaitForData(0));
  }
}

TEST(HttpClient, RequestHeadCarriesMethodCredentialsAndBody) {
  THttpTestServer server(
      [](const THttpRequestSeen&, TPeer& peer) { peer.Send(THttpTestServer::Answer("OK:")); });
  TQxHttpWebRequest request(U(server.Url("/dir/x.php?a=w&port=17")));
  request.SetMethod(TVyRequestMethod::rmPOST);
  request.SetContentType(u"application/octet-stream");
  request.SetCredentials(u"user", u"p\u00E4ss:word");
  request.SetNoCache(true);
  const std::string body(40000, 'b');
  request.SetContentLength(static_cast<int64_t>(body.size()));
  request.WriteBuffer(reinterpret_cast<const uint8_t*>(body.data()), 0,
                      static_cast<int32_t>(body.size()));
  auto response = request.GetResponse();
  ASSERT_EQ(server.RequestCount(), 1u);
  THttpRequestSeen seen = server.Requests()[0];
  EXPECT_EQ(seen.Method, "POST");
  EXPECT_EQ(seen.Target, "/dir/x.php?a=w&port=17");
  EXPECT_EQ(seen.Header("host"), "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(seen.Header("content-length"), "40000");
  EXPECT_EQ(seen.Header("content-type"), "application/octet-stream");
  EXPECT_EQ(seen.Header("connection"), "close");
  EXPECT_EQ(seen.Header("cache-control"), "no-cache");
  // base64("user:pässword" in UTF-8, the password's colon kept)
  EXPECT_EQ(seen.Header("authorization"), "Basic dXNlcjpww6Rzczp3b3Jk");
  EXPECT_EQ(seen.Body, body);
}

TEST(HttpClient, TargetThatCouldBreakTheRequestLineIsEscaped) {
  THttpTestServer server(
      [](const THttpRequestSeen&, TPeer& peer) { peer.Send(THttpTestServer::Answer("")); });
  TQxHttpWebRequest request(U(server.Url("/a b\r\nX-Injected: 1")));
  request.GetResponse();
  THttpRequestSeen seen = server.Requests().at(0);
  EXPECT_EQ(seen.Target, "/a%20b%0D%0AX-Injected:%201");
  EXPECT_TRUE(seen.Header("x-injected").empty());
}

TEST(HttpClient, ProxyGetsTheAbsoluteFormAndItsOwnCredentials) {
  THttpTestServer proxy(
      [](const THttpRequestSeen&, TPeer& peer) { peer.Send(THttpTestServer::Answer("via")); });
  // The target name is never looked up: only the proxy is connected to.
  TQxHttpWebRequest request(u"http://script.invalid:8080/t.php?a=r");
  request.SetProxy(u"127.0.0.1", proxy.Port(), u"pu", u"pp");
  request.SetCredentials(u"su", u"sp");
  auto response = request.GetResponse();
  EXPECT_EQ(ReadAll(*response), "via");
  THttpRequestSeen seen = proxy.Requests().at(0);
  EXPECT_EQ(seen.Target, "http://script.invalid:8080/t.php?a=r");
  EXPECT_EQ(seen.Header("host"), "script.invalid:8080");
  EXPECT_EQ(seen.Header("proxy-authorization"), "Basic cHU6cHA=");
  EXPECT_EQ(seen.Header("authorization"), "Basic c3U6c3A=");
}

TEST(HttpClient, MalformedAndHostileAnswersRaiseWithoutHugeAllocations) {
  struct Case {
    const char* Name;
    std::string Answer;
    bool FailsInHead; // else when the body is read
    const char16_t* Message;
  };
  std::string manyHeaders = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 150; ++i)
    manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
  manyHeaders += "\r\n";
  const Case cases[] = {
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", true, u"Invalid HTTP response: bad status line"},
      {"bad status code", "HTTP/1.1 2x0 OK\r\n\r\n", true,
       u"Invalid HTTP response: bad status code"},
      {"bad content length", "HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\n", true,
       u"Invalid HTTP response: bad content length"},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
       true, u"Invalid HTTP response: conflicting content lengths"},
      {"folded header", "HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n", true,
       u"Invalid HTTP response: bad header line"},
      {"too many headers", manyHeaders, true, u"Invalid HTTP response: header section too large"},
      {"endless interim answers",
       [] {
         std::string s;
         for (int i = 0; i < 12; ++i)
           s += "HTTP/1.1 100 Continue\r\n\r\n";
         return s;
       }(),
       true, u"Invalid HTTP response: too many interim responses"},
      {"closed in the head", "HTTP/1.1 200 OK\r\nContent-", true,
       u"HTTP connection closed by the server"},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", false,
       u"HTTP connection closed by the server"},
      {"absurd length, short body",
       "HTTP/1.1 200 OK\r\nContent-Length: 999999999999999999\r\n\r\nxyz", false,
       u"HTTP connection closed by the server"},
      {"absurd chunk size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffff\r\nab", false,
       u"HTTP connection closed by the server"},
      {"chunk size too long",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1ffffffffffffffff\r\n", false,
       u"Invalid HTTP response: bad chunk size"},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       u"Invalid HTTP response: bad chunk size"},
      // Only chunked is decoded; anything else would reach the caller still encoded.
      {"gzip under chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true,
       u"Invalid HTTP response: unsupported transfer coding"},
      {"gzip in a second field",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", true,
       u"Invalid HTTP response: unsupported transfer coding"},
      {"gzip alone", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc", true,
       u"Invalid HTTP response: unsupported transfer coding"},
      {"chunked twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", true,
       u"Invalid HTTP response: unsupported transfer coding"},
      {"chunk without its line end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabcd\r\n0\r\n\r\n", false,
       u"Invalid HTTP response: chunk not ended by a line break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    THttpTestServer server([&](const THttpRequestSeen&, TPeer& peer) { peer.Send(c.Answer); });
    auto request = Get(server);
    if (c.FailsInHead) {
      EXPECT_EQ(HttpFailure([&] { request->GetResponse(); }), String(c.Message));
      continue;
    }
    auto response = request->GetResponse();
    try {
      ReadAll(*response, 4096);
      ADD_FAILURE() << "no failure";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.Message(), String(c.Message));
    }
  }
}

TEST(HttpClient, ErrorStatusRaisesWithTheStatus) {
  THttpTestServer server([](const THttpRequestSeen&, TPeer& peer) {
    peer.Send(THttpTestServer::Answer("missing", "404 Not\x01"
                                                 "Found"));
  });
  auto request = Get(server);
  try {
    request->GetResponse();
    FAIL() << "no failure";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusCode(), 404);
    EXPECT_EQ(e.Message(), u"HTTP error 404: Not?Found"); // a control character is not echoed
  }
  EXPECT_EQ(request->GetStatusCode(), 404);
}

TEST(HttpClient, TimeOutsEndSilentServersInTime) {
  // One server is silent after the request, the other stops in the middle of the body.
  THttpTestServer silent([&](const THttpRequestSeen&, TPeer&) { silent.Hold(); });
  THttpTestServer stalled([&](const THttpRequestSeen&, TPeer& peer) {
    peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345");
    stalled.Hold();
  });

  auto request = Get(silent);
  request->SetReadWriteTimeoutMs(300);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpFailure([&] { request->GetResponse(); }), String(SHttpTimeout));
  int64_t waited = MsSince(start);
  EXPECT_GE(waited, 250);
  EXPECT_LT(waited, 3000);

  auto second = Get(stalled);
  second->SetReadWriteTimeoutMs(300);
  auto response = second->GetResponse();
  uint8_t buf[10];
  start = std::chrono::steady_clock::now();
  EXPECT_THROW(response->ReadBuffer(buf, 0, 10), HttpException);
  EXPECT_LT(MsSince(start), 3000);
}

TEST(HttpClient, AbortFromAnotherThreadEndsEveryStage) {
  THttpTestServer holding([&](const THttpRequestSeen&, TPeer&) { holding.Hold(); });

  // Waiting for the head.
  auto request = Get(holding);
  request->SetReadWriteTimeout(30);
  std::thread aborter([&] {
    WaitUntil([&] { return holding.RequestCount() == 1; });
    request->Abort();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpFailure([&] { request->GetResponse(); }), String(SHttpAborted));
  EXPECT_LT(MsSince(start), 5000);
  aborter.join();

  // An abort that lands while the connect is about to start or under way ends it at once,
  // against a server whose connects would hang until the time-out.
  TListener jammed(AF_INET, 0);
  ASSERT_TRUE(jammed.FillBacklog());
  for (int delayUs = 0; delayUs < 400; delayUs += 20) {
    SCOPED_TRACE(delayUs);
    TQxHttpWebRequest r(U("http://127.0.0.1:" + std::to_string(jammed.Port()) + "/x"));
    r.SetReadWriteTimeout(3);
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
      r.Abort();
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpFailure([&] { r.GetResponse(); }), String(SHttpAborted));
    EXPECT_LT(MsSince(start), 1000);
    t.join();
  }

  // An abort before the exchange fails it at once; Disconnect clears it.
  EXPECT_EQ(HttpFailure([&] { request->GetResponse(); }), String(SHttpAborted));
  EXPECT_EQ(holding.RequestCount(), 1u);
  request->Disconnect();

  // Reading the body, through the request and through the response.
  THttpTestServer trickle([&](const THttpRequestSeen&, TPeer& peer) {
    peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc");
    trickle.Hold();
  });
  for (int viaResponse = 0; viaResponse < 2; ++viaResponse) {
    auto r = Get(trickle);
    r->SetReadWriteTimeout(30);
    auto response = r->GetResponse();
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (viaResponse)
        response->Abort();
      else
        r->Abort();
    });
    uint8_t buf[1000];
    start = std::chrono::steady_clock::now();
    try {
      response->ReadBuffer(buf, 0, 1000);
      ADD_FAILURE() << "no failure";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.Message(), String(SHttpAborted));
    }
    EXPECT_LT(MsSince(start), 5000);
    t.join();
  }
}

TEST(HttpClient, ConnectFailuresAndBadUrlsKeepSecretsOut) {
  int port; // nobody listens there once the listener is gone
  {
    TListener gone;
    port = gone.Port();
  }
  struct Case {
    std::string Url;
    const char16_t* Starts;
  };
  const Case cases[] = {
      {"http://u:topsecret@127.0.0.1:" + std::to_string(port) + "/x", u"Cannot connect to server"},
      {"http://127.0.0.1:" + std::to_string(port) + "/x", u"Cannot connect to server"},
      {"ftp://u:topsecret@127.0.0.1/x", SHttpInvalidUrl},
      {"http://u:topsecret@127.0.0.1:99999/x", SHttpInvalidUrl},
      {"http://[::1/x", SHttpInvalidUrl},
      {"https://u:topsecret@127.0.0.1:1/x", SHttpsNeedsHandler},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Url);
    TQxHttpWebRequest request(U(c.Url));
    request.SetCredentials(u"user", u"hunter2");
    request.SetProxy(String(), 0, u"pu", u"proxysecret");
    String message;
    try {
      request.GetResponse();
    } catch (const Exception& e) {
      message = e.Message();
    }
    EXPECT_TRUE(StartsText(c.Starts, message)) << StringToUtf8(message);
    for (const char16_t* secret : {u"topsecret", u"hunter2", u"proxysecret"})
      EXPECT_EQ(Pos(secret, message), 0u);
  }
}

TEST(HttpClient, BodyMustMatchItsDeclaredLength) {
  THttpTestServer server(
      [](const THttpRequestSeen&, TPeer& peer) { peer.Send(THttpTestServer::Answer("")); });
  auto request = Get(server);
  request->SetMethod(TVyRequestMethod::rmPOST);
  request->SetContentLength(4);
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  EXPECT_THROW(request->WriteBuffer(bytes, 0, 5), HttpException);
  request->WriteBuffer(bytes, 0, 3);
  EXPECT_EQ(HttpFailure([&] { request->GetResponse(); }), String(SHttpBodyLength));
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(HttpClient, WaitForDataSeesBodyBytesAndChunkEnds) {
  THttpTestServer server([&](const THttpRequestSeen&, TPeer& peer) {
    peer.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    peer.Send("3\r\nabc\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    peer.Send("0\r\n\r\n");
  });
  auto request = Get(server);
  auto response = request->GetResponse();
  EXPECT_FALSE(response->WaitForData(50)); // nothing yet, and the time-out is kept
  EXPECT_TRUE(response->WaitForData(3000));
  uint8_t buf[8];
  EXPECT_EQ(response->ReadBuffer(buf, 0, 3), 3);
  EXPECT_FALSE(response->WaitForData(3000)); // the last chunk came: the body has ended
  EXPECT_TRUE(response->AtEnd());
}

TEST(HttpClient, IOHandlerCarriesTheExchangeAndHttpsToo) {
  THttpTestServer server([](const THttpRequestSeen&, TPeer& peer) {
    peer.Send(THttpTestServer::Answer("through the handler"));
  });
  TTcpIOHandler handler;
  for (const char* scheme : {"http", "https"}) {
    // The handler would supply TLS for https; this one is plain, the client cannot tell.
    TQxHttpWebRequest request(
        U(std::string(scheme) + "://127.0.0.1:" + std::to_string(server.Port()) + "/x.php"));
    request.SetIOHandler(&handler);
    int connected = 0;
    request.OnConnected = [&](TQxHttpWebRequest* Sender) {
      EXPECT_EQ(Sender, &request);
      ++connected;
    };
    auto response = request.GetResponse();
    EXPECT_EQ(ReadAll(*response), "through the handler");
    EXPECT_EQ(connected, 1);
  }
  EXPECT_EQ(handler.Connects, 2);
  EXPECT_TRUE(handler.SawSecure);
}
