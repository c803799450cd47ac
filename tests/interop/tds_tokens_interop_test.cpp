// Token decoding against the TDS test server: every type family at TDS 7.1-7.4 and packet sizes
// 512 and 32767, compared value by value with what python3-tds decodes from the same answers;
// several results, errors, row counts and the DONE family; INFO and ERROR fields.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "TdsTestServer.h"
#include "TdsTokenClient.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// Runs Body on a second thread and gives it Seconds to finish. The ASSERT returns only from this
// function, and an ASSERT inside Body returns only from Body, so the calling test goes on after
// either. A caller that needs to stop must check for itself.
template <class F> void WithinSeconds(int Seconds, F&& Body) {
  auto f = std::async(std::launch::async, std::forward<F>(Body));
  ASSERT_EQ(f.wait_for(std::chrono::seconds(Seconds)), std::future_status::ready) << "hung";
  // Rethrows here what Body threw on its own thread, so a failed connect or decode reaches the
  // test instead of being lost with the future.
  f.get();
}

// Keeps empty fields: "R\t\ti:2" gives three entries, and an empty string gives one empty entry.
// Field counts therefore stay comparable between two decoders even where a value is empty.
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

// The lines a peer command prints; the peer must succeed.
// Runs the python3-tds peer: it fills the server and prints its decoding of each query.
std::vector<std::pair<std::string, std::vector<std::string>>> PeerResults(int Port,
                                                                          const char* Version) {
  std::string script =
      (std::filesystem::path(__FILE__).parent_path() / "tds_tokens_peer.py").string();
  // The quotes keep a script path with spaces as one shell argument; the port and version follow
  // as plain words.
  std::string cmd = "/usr/bin/python3 '" + script + "' " + std::to_string(Port) + " " + Version;
  std::vector<std::pair<std::string, std::vector<std::string>>> r;
  for (std::string& line : PeerLines(cmd, "python3-tds")) {
    // A "Q" line opens a new entry and the lines after it belong to that entry until the next "Q".
    // Lines printed before the first "Q" have no query to belong to and are dropped.
    if (line.rfind("Q\t", 0) == 0)
      r.emplace_back(line.substr(2), std::vector<std::string>{});
    else if (!r.empty())
      r.back().second.push_back(std::move(line));
  }
  return r;
}

std::string JsonString(const std::string& s) {
  std::string r = "\"";
  // The byte must be unsigned: as a signed char, a UTF-8 byte from 0x80 up would be negative and
  // fall into the control character branch.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += char(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      r += b;
    } else {
      r += char(c);
    }
  }
  return r + "\"";
}

// Runs the tedious peer over Queries and returns its lines ("Q", "S", "R" as the python3-tds
// peer prints them; "E\t<message>" for a query tedious failed on).
std::vector<std::string> TediousLines(int Port, const char* Version, int PacketSize,
                                      const std::vector<std::string>& Queries) {
  const auto here = std::filesystem::path(__FILE__).parent_path();
  // The queries travel in a file, so their quotes never meet the shell. The port in the name keeps
  // runs against different servers apart.
  const auto argsFile =
      std::filesystem::temp_directory_path() / ("lorq_tedious_" + std::to_string(Port) + ".json");
  {
    // The inner block closes the stream, which flushes it, before node is started to read the
    // file.
    std::ofstream f(argsFile);
    f << "{\"port\": " << Port << ", \"tdsVersion\": \"" << Version
      << "\", \"packetSize\": " << PacketSize << ", \"queries\": [";
    for (size_t i = 0; i < Queries.size(); ++i)
      f << (i ? ", " : "") << JsonString(Queries[i]);
    f << "]}";
  }
  const std::string cmd =
      "node '" + (here / "tds_tokens_tedious_peer.js").string() + "' '" + argsFile.string() + "'";
  std::vector<std::string> r = PeerLines(cmd, "tedious");
  std::filesystem::remove(argsFile);
  return r;
}

// Ours against tedious's "n:" (a JavaScript number): the same number to a few ulps.
bool SameNumber(const std::string& Ours, const std::string& Theirs) {
  // Ours must be one type letter (i, d or f), a colon and at least one more character. Theirs is
  // not checked here; the caller has already seen its "n:" prefix.
  if (Ours.size() < 3 || Ours[1] != ':' || std::string("idf").find(Ours[0]) == std::string::npos)
    return false;
  const double a = std::strtod(Ours.c_str() + 2, nullptr);
  const double b = std::strtod(Theirs.c_str() + 2, nullptr);
  // The tolerance is relative above 1 and absolute below it: for 1000 it is 1e-11, for 0.5 it is
  // 1e-14.
  return std::fabs(a - b) <= 1e-14 * std::max(1.0, std::fabs(a));
}

} // namespace

// For each version and packet size a new server is filled by the python3-tds peer, which also
// supplies the expected lines; then our client runs the same queries on it.
TEST(TdsTokens, EveryTypeFamilyDecodesAsPythonTdsDecodesIt) {
  const char* versions[] = {"7.1", "7.2", "7.3", "7.4"};
  for (const char* v : versions) {
    for (int packet : {512, 32767}) {
      SCOPED_TRACE(std::string("TDS ") + v + ", packet size " + std::to_string(packet));
      // The server takes 7.3 under the name "7.3B", while the peer is still given plain "7.3".
      TTdsTestServer srv({"--tds-version", v == std::string("7.3") ? "7.3B" : v, "--encryption",
                          "NOT_SUP", "--packet-size", std::to_string(packet)});
      ASSERT_GT(srv.Port(), 0) << "the TDS test server did not start";
      // Must come before our client connects: this run creates the data that the returned queries
      // read.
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
          // Whole lines are compared first; only a differing line is split, so that the failure
          // can name its column.
          for (size_t i = 0; i < got.size(); ++i) {
            if (got[i] == want[i]) continue;
            auto g = Split(got[i], '\t'), w = Split(want[i], '\t');
            ASSERT_EQ(g.size(), w.size()) << sql << " line " << i;
            // Field 0 is the line's kind, so values start at 1 and field k belongs to column k -
            // 1.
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

// The same answers through tedious: every value tedious reads equals ours, exactly except for
// the numbers it holds as doubles (decimal, numeric, money, smallmoney, sql_variant numbers).
TEST(TdsTokens, EveryTypeFamilyDecodesAsTediousDecodesIt) {
  // Each pair holds the version as the server and python3-tds take it, then as tedious spells it.
  const std::pair<const char*, const char*> versions[] = {
      {"7.1", "7_1"}, {"7.2", "7_2"}, {"7.3", "7_3_B"}, {"7.4", "7_4"}};
  for (auto [v, tediousVersion] : versions) {
    for (int packet : {512, 32767}) {
      SCOPED_TRACE(std::string("TDS ") + v + ", packet size " + std::to_string(packet));
      TTdsTestServer srv({"--tds-version", v == std::string("7.3") ? "7.3B" : v, "--encryption",
                          "NOT_SUP", "--packet-size", std::to_string(packet)});
      ASSERT_GT(srv.Port(), 0) << "the TDS test server did not start";
      // Only the queries are used from this result; tedious supplies the expected values in this
      // test.
      auto filled = PeerResults(srv.Port(), v); // fills the server
      ASSERT_EQ(filled.size(), 5u);
      std::vector<std::string> queries;
      for (auto& q : filled)
        queries.push_back(q.first);
      const auto theirs = TediousLines(srv.Port(), tediousVersion, packet, queries);
      TTokenClient client;
      WithinSeconds(120, [&] {
        client.Connect(srv.Port(), uint16_t(packet));
        std::vector<std::string> ours;
        for (auto& q : queries) {
          // Our lines are built in the peer's layout, a "Q" line and then the result lines, so
          // both lists can be compared index by index.
          ours.push_back("Q\t" + q);
          for (auto& line : client.Run(Utf8ToString(q)))
            ours.push_back(line);
          EXPECT_TRUE(client.C.Errors().empty()) << q;
        }
        // Reported before the sizes are compared, because a query tedious failed on may also
        // change the number of lines and would otherwise show only as a size mismatch.
        for (auto& line : theirs)
          if (line.rfind("E\t", 0) == 0) ADD_FAILURE() << "tedious could not read: " << line;
        ASSERT_EQ(ours.size(), theirs.size());
        // Counts the fields accepted by tolerance. Zero at the end would mean that the double
        // comparison was never exercised.
        size_t numeric = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
          if (ours[i] == theirs[i]) continue;
          auto o = Split(ours[i], '\t'), t = Split(theirs[i], '\t');
          ASSERT_EQ(o.size(), t.size()) << "line " << i << ": " << theirs[i].substr(0, 200);
          for (size_t k = 1; k < o.size(); ++k) {
            if (o[k] == t[k]) continue;
            // The tolerance applies only where tedious marks its value "n:"; a difference in any
            // other field is a failure.
            if (t[k].rfind("n:", 0) == 0 && SameNumber(o[k], t[k])) {
              ++numeric;
              continue;
            }
            ADD_FAILURE() << "line " << i << ", field " << k << ": ours " << o[k].substr(0, 80)
                          << ", tedious " << t[k].substr(0, 80);
          }
        }
        EXPECT_GT(numeric, 0u) << "the decimal and money columns compared as numbers";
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
      // Drops what CREATE TABLE left behind, so that index i below is the i-th statement of the
      // batch.
      c.C.Dones.clear();
      auto out = c.Run(u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); "
                       u"UPDATE t SET a = a + 1; SELECT a FROM t ORDER BY a; "
                       u"SELECT a FROM t WHERE a > 9");
      // The INSERTs and the UPDATE give no lines. Each SELECT gives an "S", so the last one, which
      // matches no row, still shows as a result.
      EXPECT_EQ(out, (std::vector<std::string>{"S", "R\ti:2", "R\ti:3", "S"}));
      ASSERT_EQ(c.C.Dones.size(), 5u);
      // One row for each INSERT, two for the UPDATE (1 and 2 become 2 and 3), two for the first
      // SELECT and none for the second.
      const int64_t counts[] = {1, 1, 2, 2, 0};
      for (size_t i = 0; i < 5; ++i) {
        auto [tok, status, cmd, rows] = c.C.Dones[i];
        EXPECT_EQ(rows, counts[i]) << i;
        // Bit 0x10 is DONE_COUNT, which marks the row count as valid. It is set even for the empty
        // SELECT, where the count is 0.
        EXPECT_TRUE(status & 0x10) << i;
        EXPECT_EQ((status & 0x01) != 0, i < 4) << "DONE_MORE on all but the last, " << i;
      }
      EXPECT_EQ(std::get<2>(c.C.Dones[3]), 0xC1);
      // The value left is the last statement's count, 0, and not the sum of the batch, 6.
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
      // The list was cleared just before, so the last message comes from this USE and not from
      // login or an earlier batch.
      c.Run(u"USE tempdb");
      ASSERT_FALSE(c.Infos.empty());
      EXPECT_EQ(c.Infos.back().Number, 5701);
      EXPECT_EQ(c.Infos.back().ServerName, u"TOKSRV");
      EXPECT_EQ(c.Infos.back().Text, u"Changed database context to 'tempdb'.");
    });
  }
}
