// Token decoding against the TDS test server: every type family at TDS 7.1-7.4 and packet sizes
// 512 and 32767, compared value by value with what python3-tds decodes from the same answers;
// several results, errors, row counts and the DONE family; INFO and ERROR fields.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>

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

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> r;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      r.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  r.push_back(cur);
  return r;
}

// Runs the python3-tds peer: it fills the server and prints its decoding of each query.
std::vector<std::pair<std::string, std::vector<std::string>>> PeerResults(int Port,
                                                                          const char* Version) {
  std::string script =
      (std::filesystem::path(__FILE__).parent_path() / "tds_tokens_peer.py").string();
  std::string cmd = "/usr/bin/python3 '" + script + "' " + std::to_string(Port) + " " + Version;
  std::vector<std::pair<std::string, std::vector<std::string>>> r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::string line;
  int c;
  while ((c = std::fgetc(p)) != EOF) {
    if (c != '\n') {
      line += char(c);
      continue;
    }
    if (line.rfind("Q\t", 0) == 0)
      r.emplace_back(line.substr(2), std::vector<std::string>{});
    else if (!r.empty())
      r.back().second.push_back(line);
    line.clear();
  }
  EXPECT_EQ(::pclose(p), 0) << "the python3-tds peer failed";
  return r;
}

} // namespace

TEST(TdsTokens, EveryTypeFamilyDecodesAsPythonTdsDecodesIt) {
  const char* versions[] = {"7.1", "7.2", "7.3", "7.4"};
  for (const char* v : versions) {
    for (int packet : {512, 32767}) {
      SCOPED_TRACE(std::string("TDS ") + v + ", packet size " + std::to_string(packet));
      TTdsTestServer srv({"--tds-version", v == std::string("7.3") ? "7.3B" : v, "--encryption",
                          "NOT_SUP", "--packet-size", std::to_string(packet)});
      ASSERT_GT(srv.Port(), 0) << "the TDS test server did not start";
      auto expected = PeerResults(srv.Port(), v);
      ASSERT_EQ(expected.size(), 5u);
      TTokenClient client;
      WithinSeconds(120, [&] {
        client.Connect(srv.Port(), uint16_t(packet));
        EXPECT_EQ(client.S.PacketSize(), packet);
        for (auto& [sql, want] : expected) {
          std::vector<std::string> got = client.Run(Utf8ToString(sql));
          EXPECT_TRUE(client.C.Errors().empty()) << sql;
          ASSERT_EQ(got.size(), want.size()) << sql;
          for (size_t i = 0; i < got.size(); ++i) {
            if (got[i] == want[i]) continue;
            auto g = Split(got[i], '\t'), w = Split(want[i], '\t');
            ASSERT_EQ(g.size(), w.size()) << sql << " line " << i;
            for (size_t k = 1; k < g.size(); ++k)
              EXPECT_EQ(g[k], w[k])
                  << "row " << i << ", column " << StringToUtf8(client.C.Columns[k - 1].Name)
                  << " of " << sql.substr(0, 40);
          }
        }
      });
    }
  }
}

TEST(TdsTokens, ResultsCountsErrorsAndMessagesAsTheServerSendsThem) {
  for (const char* v : {"7.1", "7.4"}) {
    SCOPED_TRACE(v);
    TTdsTestServer srv({"--tds-version", v, "--encryption", "NOT_SUP", "--server-name", "TOKSRV"});
    ASSERT_GT(srv.Port(), 0) << "the TDS test server did not start";
    TTokenClient c;
    WithinSeconds(60, [&] {
      c.Connect(srv.Port(), 4096);
      c.Run(u"CREATE TABLE t (a int)");
      c.C.Dones.clear();
      auto out = c.Run(u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); "
                       u"UPDATE t SET a = a + 1; SELECT a FROM t ORDER BY a; "
                       u"SELECT a FROM t WHERE a > 9");
      EXPECT_EQ(out, (std::vector<std::string>{"S", "R\ti:2", "R\ti:3", "S"}));
      ASSERT_EQ(c.C.Dones.size(), 5u);
      const int64_t counts[] = {1, 1, 2, 2, 0};
      for (size_t i = 0; i < 5; ++i) {
        auto [tok, status, cmd, rows] = c.C.Dones[i];
        EXPECT_EQ(rows, counts[i]) << i;
        EXPECT_TRUE(status & 0x10) << i;
        EXPECT_EQ((status & 0x01) != 0, i < 4) << "DONE_MORE on all but the last, " << i;
      }
      EXPECT_EQ(std::get<2>(c.C.Dones[3]), 0xC1);
      EXPECT_EQ(c.C.RowsAffected, 0);

      // An error between statements: the statements before it still answer.
      c.C.Dones.clear();
      out = c.Run(u"SELECT 1 AS x; SELECT * FROM missing_table");
      EXPECT_EQ(out, (std::vector<std::string>{"S", "R\ti:1"}));
      ASSERT_EQ(c.C.Errors().size(), 1u);
      const TTdsMessage& e = c.C.Errors()[0];
      EXPECT_EQ(e.Number, 208);
      EXPECT_EQ(e.Severity, 16);
      EXPECT_EQ(e.Text, u"Invalid object name 'missing_table'.");
      EXPECT_EQ(e.ServerName, u"TOKSRV");
      EXPECT_GE(e.LineNumber, 1);
      ASSERT_FALSE(c.C.Dones.empty());
      EXPECT_TRUE(std::get<1>(c.C.Dones.back()) & 0x02) << "the last DONE carries DONE_ERROR";

      // INFO with its fields, from a database change.
      c.Infos.clear();
      c.Run(u"USE tempdb");
      ASSERT_FALSE(c.Infos.empty());
      EXPECT_EQ(c.Infos.back().Number, 5701);
      EXPECT_EQ(c.Infos.back().ServerName, u"TOKSRV");
      EXPECT_EQ(c.Infos.back().Text, u"Changed database context to 'tempdb'.");
    });
  }
}
