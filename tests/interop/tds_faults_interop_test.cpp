// Faults against the TDS test server: cancelling a request (the acknowledgement inside the
// cancelled answer or after it), PLP values whose chunks disagree with their total, and the
// connection cut or stalled after every few bytes the server sends, through plain and TLS
// logins, PLP values, output parameters and MARS.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "TdsTestServer.h"
#include "TdsTokenClient.h"
#include "tds/TdsTypeMaps.h"

using namespace lorq;
using namespace lorq::test;

namespace {

template <class F> void WithinSeconds(int Seconds, F&& Body) {
  auto f = std::async(std::launch::async, std::forward<F>(Body));
  ASSERT_EQ(f.wait_for(std::chrono::seconds(Seconds)), std::future_status::ready) << "hung";
  f.get();
}

std::string Message(const std::exception& E) {
  if (auto* e = dynamic_cast<const Exception*>(&E)) return StringToUtf8(e->Message());
  return E.what();
}

bool SawAttentionDone(const TCanonContext& C) {
  for (auto& [tok, status, cmd, rows] : C.Dones)
    if (status & TTDSContext::DONE_ATTN) return true;
  return false;
}

} // namespace

TEST(TdsCancel, TheAcknowledgementIsReadWhereverItComes) {
  struct Case {
    const char* What;
    bool Late;      // the server finishes the statement and acknowledges afterwards
    bool MidAnswer; // cancelled after the first row, else after the whole answer
  };
  const Case cases[] = {
      {"in the cancelled answer", false, true},
      {"after the answer the statement finished", true, true},
      {"after an answer already read", false, false},
      {"after an answer already read, late server", true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    std::vector<std::string> opts = {"--encryption", "NOT_SUP", "--packet-size", "512"};
    if (k.Late) opts.insert(opts.end(), {"--fault-late-attention", "--fault-match", "big"});
    TTdsTestServer srv(opts);
    ASSERT_GT(srv.Port(), 0);
    WithinSeconds(60, [&] {
      TTokenClient c;
      c.Connect(srv.Port(), 512);
      c.Run(u"CREATE TABLE big (i int, pad nvarchar(100))");
      c.Run(u"INSERT INTO big VALUES (1, N'" + String(100, u'p') + u"')");
      for (int i = 0; i < 9; ++i) // 512 rows, about 200 packets
        c.Run(u"INSERT INTO big SELECT i + 1, pad FROM big");
      c.C.Dones.clear();
      if (k.MidAnswer) {
        c.Values.assign(2, Variant());
        c.Nulls.assign(2, false);
        c.Send(u"SELECT i, pad FROM big");
        c.C.ReadAnswer();
        ASSERT_TRUE(c.C.ReadPendingRow());
        EXPECT_FALSE(c.C.EndOfMessage()) << "the answer should still be coming";
      } else {
        EXPECT_EQ(c.Run(u"SELECT 7 AS seven FROM big WHERE i = 1"),
                  (std::vector<std::string>{"S", "R\ti:7"}));
      }
      c.C.Cancel();
      EXPECT_TRUE(SawAttentionDone(c.C));
      EXPECT_TRUE(c.C.EndOfMessage());
      // The next requests read their own answers, not the ones before them.
      EXPECT_EQ(c.Run(u"SELECT 42 AS x"), (std::vector<std::string>{"S", "R\ti:42"}));
      EXPECT_EQ(c.Run(u"SELECT 43 AS y"), (std::vector<std::string>{"S", "R\ti:43"}));
      EXPECT_FALSE(SawAttentionDone(c.C));
    });
  }
}

TEST(TdsCancel, AServerThatNeverAcknowledgesLosesTheConnectionWithinTheTimeOut) {
  TTdsTestServer srv({"--encryption", "NOT_SUP", "--fault-late-attention", "--fault-delay", "8",
                      "--fault-match", "slow"});
  ASSERT_GT(srv.Port(), 0);
  WithinSeconds(60, [&] {
    TTokenClient c;
    c.Connect(srv.Port(), 4096, 1);
    c.Send(u"SELECT 'slow' AS s");
    const auto start = std::chrono::steady_clock::now();
    try {
      c.C.Cancel();
      ADD_FAILURE() << "no acknowledgement came, yet the cancel ended normally";
    } catch (const std::exception& e) {
      EXPECT_FALSE(Message(e).empty());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    // The same session logs in again and works.
    c.Connect(srv.Port(), 4096);
    EXPECT_EQ(c.Run(u"SELECT 1 AS one"), (std::vector<std::string>{"S", "R\ti:1"}));
  });
}

TEST(TdsPlp, ChunksThatDisagreeWithTheTotalAreAProtocolError) {
  for (const char* skew : {"3", "-2"}) {
    SCOPED_TRACE(skew);
    TTdsTestServer srv({"--encryption", "NOT_SUP", "--plp-chunk", "7", "--fault-plp-total-skew",
                        skew, "--fault-match", "max"});
    ASSERT_GT(srv.Port(), 0);
    WithinSeconds(60, [&] {
      TTokenClient c;
      c.Connect(srv.Port(), 4096);
      try {
        c.Run(u"SELECT CAST(N'twenty characters...' AS nvarchar(max)) AS v");
        ADD_FAILURE() << "the value was taken";
      } catch (const ETdsError& e) {
        EXPECT_NE(Message(e).find("PLP value announced"), std::string::npos) << Message(e);
      }
    });
  }
  // The same value with a true total reads as it is.
  TTdsTestServer srv({"--encryption", "NOT_SUP", "--plp-chunk", "7"});
  ASSERT_GT(srv.Port(), 0);
  WithinSeconds(60, [&] {
    TTokenClient c;
    c.Connect(srv.Port(), 4096);
    EXPECT_EQ(c.Run(u"SELECT CAST(N'twenty characters...' AS nvarchar(max)) AS v"),
              (std::vector<std::string>{"S", "R\ts:twenty characters..."}));
  });
}

// ---- The connection cut or stalled at every point of an exchange ---------------------------

namespace {

// A loopback proxy in front of the test server that copies the server's bytes to the client
// until Limit of them have passed on the connection, then cuts the connection or stalls it
// (passes nothing more, keeps it open until the client gives up). It keeps what the server
// sent, for finding the frames in it.
class TFaultProxy {
public:
  explicit TFaultProxy(int TargetPort) : FTarget(TargetPort) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FListen, 16);
    socklen_t n = sizeof a;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &n);
    FPort = ntohs(a.sin_port);
    FAccept = std::thread([this] { AcceptLoop(); });
  }
  ~TFaultProxy() {
    FStop = true;
    FAccept.join();
    for (auto& t : FConnections)
      t.join();
    ::close(FListen);
  }
  TFaultProxy(const TFaultProxy&) = delete;
  TFaultProxy& operator=(const TFaultProxy&) = delete;

  int Port() const { return FPort; }
  // For connections accepted from now on; a negative limit passes everything.
  void Arm(int64_t Limit, bool Stall) {
    std::lock_guard<std::mutex> g(FLock);
    FLimit = Limit;
    FStall = Stall;
    FSeen.clear();
  }
  // What the server sent on the connections since Arm.
  std::string Seen() {
    std::lock_guard<std::mutex> g(FLock);
    return FSeen;
  }

private:
  void AcceptLoop() {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(FTarget));
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      int64_t limit;
      bool stall;
      {
        std::lock_guard<std::mutex> g(FLock);
        limit = FLimit;
        stall = FStall;
      }
      FConnections.emplace_back([=, this] { Pump(client, server, limit, stall); });
    }
  }

  void Pump(int Client, int Server, int64_t Limit, bool Stall) {
    int64_t passed = 0;
    bool stalled = false;
    char buf[65536];
    while (!FStop) {
      pollfd p[2] = {{Client, POLLIN, 0}, {Server, stalled ? short(0) : short(POLLIN), 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      if (p[0].revents) {
        ssize_t n = ::recv(Client, buf, sizeof buf, 0);
        if (n <= 0) break; // the client is gone
        if (!stalled && ::send(Server, buf, size_t(n), MSG_NOSIGNAL) != n) break;
      }
      if (p[1].revents) {
        ssize_t n = ::recv(Server, buf, sizeof buf, 0);
        if (n <= 0) break;
        if (Limit >= 0 && passed + n >= Limit) n = Limit - passed;
        {
          std::lock_guard<std::mutex> g(FLock);
          FSeen.append(buf, size_t(n));
        }
        if (n > 0 && ::send(Client, buf, size_t(n), MSG_NOSIGNAL) != n) break;
        passed += n;
        if (Limit >= 0 && passed >= Limit) {
          if (!Stall) break;
          stalled = true;
        }
      }
    }
    ::close(Client);
    ::close(Server);
  }

  int FTarget;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FAccept;
  std::vector<std::thread> FConnections; // touched by the accept thread only, then joined
  std::mutex FLock;
  int64_t FLimit = -1;
  bool FStall = false;
  std::string FSeen;
};

// The byte offsets where the server's frames end: TDS packets (PRELOGIN and replies), SMP
// frames and TLS records, whichever the stream holds at each point; with each frame's header
// size.
struct TFrame {
  int64_t Start, HeaderSize, End;
};
std::vector<TFrame> Frames(const std::string& B) {
  std::vector<TFrame> r;
  auto at = [&](size_t i) { return static_cast<uint8_t>(B[i]); };
  for (size_t pos = 0; pos < B.size();) {
    size_t header, length;
    const uint8_t kind = at(pos);
    if (kind == 0x53 && pos + 16 <= B.size()) {
      header = 16;
      length = at(pos + 4) | at(pos + 5) << 8 | at(pos + 6) << 16 | size_t(at(pos + 7)) << 24;
    } else if (kind >= 0x14 && kind <= 0x17 && pos + 5 <= B.size()) {
      header = 5;
      length = 5 + (at(pos + 3) << 8 | at(pos + 4));
    } else if ((kind == 0x04 || kind == 0x12) && pos + 8 <= B.size()) {
      header = 8;
      length = at(pos + 2) << 8 | at(pos + 3);
    } else {
      ADD_FAILURE() << "no frame at offset " << pos;
      break;
    }
    if (length < header) length = header;
    r.push_back({int64_t(pos), int64_t(header), int64_t(std::min(pos + length, B.size()))});
    pos += length;
  }
  return r;
}

// Cut points: inside each frame's header, right after it, in the middle of its payload, its
// last byte and its end.
std::vector<int64_t> CutPoints(const std::vector<TFrame>& F) {
  std::set<int64_t> r;
  for (const TFrame& f : F)
    for (int64_t p : {f.Start + 1, f.Start + f.HeaderSize - 1, f.Start + f.HeaderSize,
                      (f.Start + f.HeaderSize + f.End) / 2, f.End - 1, f.End})
      if (p >= 1 && p <= F.back().End) r.insert(p);
  return {r.begin(), r.end()};
}

size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

TTDSSessionSettings Through(int Port, bool Mars = false) {
  TTDSSessionSettings s;
  s.Server = u"127.0.0.1";
  s.Port = Port;
  s.UserName = u"sa";
  s.Password = u"Secret#1";
  s.ApplicationName = u"lorq-faults";
  s.ReceiveTimeout = 1; // a stalled server is given up on after a second
  s.ConnectionTimeout = 2;
  s.MultipleActiveResultSets = Mars;
  s.MarsRequired = Mars;
  s.TrustServerCertificate = true;
  return s;
}

[[noreturn]] void Wrong(const std::string& What) {
  throw std::runtime_error("wrong result: " + What);
}

// Reads the answer of C's request to its end; raises its first error.
void ReadToEnd(TTDS7Context& C) {
  C.ReadRowsInLoop = true;
  while (!(C.EndOfMessage() && !C.ReadStream().HasData()))
    C.ReadAnswer();
  C.RaiseErrors();
}

// ExecuteSql on C with its Params, the answer read to its end.
void Execute(TTDS7Context& C) {
  C.ReadStream().StopAndReset();
  C.ExecuteSql(false);
  ReadToEnd(C);
}

// One SQL batch on C, read to its end; answers the rows' first values as text.
std::vector<std::string> Batch(TTDS7Context& C, const String& Sql) {
  std::vector<std::string> values;
  C.OnValue = [&](int32_t A, int32_t, const Variant& V) {
    if (A == 0)
      values.push_back(V.VarType() == varString ? V.AsAnsiString() : StringToUtf8(V.AsString()));
  };
  C.CommandText = Sql;
  C.Params.clear();
  Execute(C);
  return values;
}

struct TScenario {
  const char* What;
  bool Tls;
  std::function<void(TTDS7Session&, int Port)> Run; // raises on failure
};

const String LongText(1500, u'p');

std::vector<TScenario> Scenarios() {
  return {
      {"plain login", false,
       [](TTDS7Session& S, int Port) {
         S.Connect(Through(Port), false, nullptr, nullptr, nullptr);
         TTDS7Context c(&S);
         if (Batch(c, u"SELECT 'one' AS a") != std::vector<std::string>{"one"}) Wrong("SELECT");
       }},
      {"TLS login", true,
       [](TTDS7Session& S, int Port) {
         S.Connect(Through(Port), true, nullptr, nullptr, nullptr);
         TTDS7Context c(&S);
         if (Batch(c, u"SELECT 'two' AS a") != std::vector<std::string>{"two"}) Wrong("SELECT");
       }},
      {"PLP values", false,
       [](TTDS7Session& S, int Port) {
         S.Connect(Through(Port), false, nullptr, nullptr, nullptr);
         TTDS7Context c(&S);
         auto v = Batch(c, u"SELECT CAST(N'" + LongText +
                               u"' AS nvarchar(max)) AS a, "
                               u"CAST('" +
                               String(700, u'q') + u"' AS varchar(max)) AS b");
         if (v != std::vector<std::string>{StringToUtf8(LongText)}) Wrong("PLP");
       }},
      {"RPC with output parameters", false,
       [](TTDS7Session& S, int Port) {
         S.Connect(Through(Port), false, nullptr, nullptr, nullptr);
         TTDS7Context c(&S);
         std::vector<Variant> bound = {Variant(int32_t(21)), Variant::Null()};
         Variant out;
         c.GetParamValue = [&](int32_t Id) { return bound.at(size_t(Id)); };
         c.OnValue = [&](int32_t A, int32_t B, const Variant& V) {
           if (B == 1 && A == 1) out = V;
         };
         c.CommandText = u"SET @o = @i * 2";
         c.Params.clear();
         for (int i = 0; i < 2; ++i) {
           TTDSParamInfo p;
           p.Name = i == 0 ? u"i" : u"o";
           p.Direction = i == 0 ? 1 : 2;
           p.TdsFieldType = DataTypeToTdsTypeFor(S.TdsVersion())[9];
           p.UserType = DataTypeToUserType[9];
           p.HasValue = true;
           p.ParamId = i;
           c.Params.push_back(p);
         }
         Execute(c);
         if (out.IsEmpty() || out.AsInt64() != 42) Wrong("output parameter");
       }},
      {"MARS exchange", false,
       [](TTDS7Session& S, int Port) {
         S.Connect(Through(Port, true), false, nullptr, nullptr, nullptr);
         TTDS7Context a(&S), b(&S);
         // Two requests in flight at once, each answered on its own SMP session.
         for (auto [c, sql] : {std::pair{&a, u"SELECT N'" + LongText + u"' AS a"},
                               std::pair{&b, String(u"SELECT 'bee' AS b")}}) {
           c->CommandText = sql;
           c->Params.clear();
           c->ReadStream().StopAndReset();
           TTdsWriteBuffer& w = c->WriteBuffer();
           w.Clear();
           w.Advance(TTDSSession::HeaderSize);
           c->WriteAllHeaders();
           w.WriteUnicodeText(sql);
           c->SendMessage(TTDSSession::PT_SQLBATCH, 0);
         }
         for (TTDS7Context* c : {&b, &a}) {
           std::vector<std::string> values;
           c->OnValue = [&](int32_t, int32_t, const Variant& V) {
             values.push_back(V.VarType() == varString ? V.AsAnsiString()
                                                       : StringToUtf8(V.AsString()));
           };
           ReadToEnd(*c);
           const std::string want = c == &a ? StringToUtf8(LongText) : "bee";
           if (values != std::vector<std::string>{want}) Wrong("MARS answer");
         }
       }},
  };
}

// Runs the scenario through the proxy with the server's bytes limited to Limit; answers the
// error text, empty when it succeeded.
std::string RunLimited(const TScenario& Sc, TTDS7Session& S, TFaultProxy& P, int64_t Limit,
                       bool Stall, std::string* Exchange = nullptr) {
  P.Arm(Limit, Stall);
  // The packet size the last login agreed on would change this one's bytes: each run asks the
  // same, as a connector does.
  S.SetPacketSize(4096);
  std::string error;
  try {
    Sc.Run(S, P.Port());
    // What the work needed, without what the goodbye brings.
    if (Exchange) *Exchange = P.Seen();
  } catch (const std::runtime_error& e) {
    error = std::string("(runtime) ") + e.what();
  } catch (const std::exception& e) {
    error = Message(e);
    if (error.empty()) error = "(an error without a message)";
  }
  S.Disconnect();
  return error;
}

// After a failed run the same session object logs in again and works.
void ConnectsAgain(const TScenario& Sc, TTDS7Session& S, TFaultProxy& P) {
  std::string e = RunLimited(Sc, S, P, -1, false);
  EXPECT_EQ(e, "") << "the session could not connect again";
}

// One scenario's sweep: the whole exchange once, then a cut at every point, then stalls at a
// sample of them (each on a proxy and session of its own, all at once: each waits for the
// time-out).
void Sweep(const TScenario& Sc, int ServerPort) {
  SCOPED_TRACE(Sc.What);
  TFaultProxy proxy(ServerPort);
  TTDS7Session s;
  std::string exchange;
  ASSERT_EQ(RunLimited(Sc, s, proxy, -1, false, &exchange), "");
  const std::vector<TFrame> frames = Frames(exchange);
  ASSERT_FALSE(frames.empty());
  const int64_t total = frames.back().End;
  // A TLS exchange varies by a byte or two from run to run (the server's signatures): cuts
  // that close to the end may come after all of a shorter run.
  const int64_t mustFail = Sc.Tls ? total - 8 : total - 1;
  const std::vector<int64_t> cuts = CutPoints(frames);
  std::mutex lock;
  std::map<std::string, int> errors; // what the runs ended with, for the log
  auto note = [&](const std::string& E) {
    std::lock_guard<std::mutex> g(lock);
    ++errors[E.empty() ? "(success)" : E];
  };
  for (int64_t n : cuts) {
    SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(total));
    const auto start = std::chrono::steady_clock::now();
    const std::string e = RunLimited(Sc, s, proxy, n, false);
    note(e);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // Success is only for a run that got all it needed, and then with the right results.
    EXPECT_EQ(e.find("(runtime)"), std::string::npos) << e;
    if (n <= mustFail) {
      EXPECT_NE(e, "") << "a cut exchange reported success";
    }
    if (n >= total && !Sc.Tls) {
      EXPECT_EQ(e, "") << "the whole exchange failed";
    }
    if (!e.empty()) ConnectsAgain(Sc, s, proxy);
  }
  std::vector<std::thread> stalls;
  const size_t step = std::max<size_t>(1, cuts.size() / 6);
  for (size_t i = 0; i < cuts.size(); i += step) {
    const int64_t n = cuts[i];
    if (n > mustFail) continue;
    stalls.emplace_back([&, n] {
      SCOPED_TRACE(std::string(Sc.What) + ": stall after " + std::to_string(n) + " of " +
                   std::to_string(total));
      TFaultProxy own(ServerPort);
      TTDS7Session session;
      const auto start = std::chrono::steady_clock::now();
      const std::string e = RunLimited(Sc, session, own, n, true);
      note("stall: " + e);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
      EXPECT_NE(e, "") << "a stalled exchange reported success";
      // Said as a time-out, except where TLS reports its own read failure.
      if (!Sc.Tls) {
        EXPECT_NE(e.find("time-out"), std::string::npos) << e;
      }
      EXPECT_EQ(e.find("(runtime)"), std::string::npos) << e;
      ConnectsAgain(Sc, session, own);
    });
  }
  for (auto& t : stalls)
    t.join();
  std::string log = std::string(Sc.What) + ": " + std::to_string(cuts.size()) + " cuts, " +
                    std::to_string(stalls.size()) + " stalls over " + std::to_string(total) +
                    " bytes;";
  for (auto& [e, count] : errors)
    log += " [" + e + "] x" + std::to_string(count);
  std::printf("%s\n", log.c_str());
}

} // namespace

TEST(TdsFaultInjection, EveryCutAndStallEndsInAClearErrorAndTheSessionRecovers) {
  const size_t threadsBefore = ThreadCount();
  {
    TTdsTestServer plain({"--encryption", "NOT_SUP", "--packet-size", "512", "--plp-chunk", "300"});
    TTdsTestServer tls({"--packet-size", "512"});
    ASSERT_GT(plain.Port(), 0);
    ASSERT_GT(tls.Port(), 0);
    const std::vector<TScenario> scenarios = Scenarios();
    std::vector<std::thread> sweeps;
    for (const TScenario& sc : scenarios)
      sweeps.emplace_back([&] { Sweep(sc, sc.Tls ? tls.Port() : plain.Port()); });
    for (auto& t : sweeps)
      t.join();
  }
  // Every thread the runs started has ended.
  EXPECT_EQ(ThreadCount(), threadsBefore);
}
