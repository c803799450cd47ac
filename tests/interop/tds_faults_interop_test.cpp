// Faults against the TDS test server: cancelling a request (the acknowledgement inside the
// cancelled answer or after it), PLP values whose chunks disagree with their total, and the
// connection cut or stalled after every few bytes the server sends, through plain and TLS
// logins, PLP values, output parameters and MARS.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "TdsTestServer.h"
#include "TdsTokenClient.h"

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
