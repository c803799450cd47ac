// The record set fetching the TDS test server's replay result (1,000,000 rows of 10 mixed
// columns) into its store over loopback, side by side in one run with: a reader that only
// discards the packets (what the server and the loopback deliver at most), the bare engine's
// token decoding (every value a Variant, 8-bit text converted from its code page), FreeTDS
// db-lib and python3-tds reading the same rows from the same server. The record set decodes
// every value from its bytes into typed slots, 8-bit text converted from the column's code
// page, and keeps every row. Counters: rows/s (wall clock) and cpu_ns/row (the reading
// process, every thread).
#include <cstdio>
#include <filesystem>

#include "FetchBenchPeers.h"
#include "sqlserver/Tds7RecordSet.h"
#include "sqlserver/Tds7RecordSetCommand.h"

using namespace lorq;
using namespace lorq::bench;

namespace {

void BM_RecordSetFetch(benchmark::State& State) {
  TMSSQLConnection conn;
  conn.SetServer(u"127.0.0.1");
  conn.SetPort(Server().Port());
  conn.SetUsername(u"sa");
  conn.SetPassword(u"Secret#1");
  conn.SetProp(prPacketSize, Variant(int32_t(32767)));
  // The login's time-out is the receive time-out too: the first answer waits for the server
  // to encode the replay.
  conn.SetProp(prConnectionTimeout, Variant(int32_t(600)));
  conn.Connect(String());
  TTDS7RecordSetCommand cmd(&conn);
  cmd.SetEnableFMTBCD(true);
  cmd.SetSQL(kQuery);
  TTDS7RecordSet rs;
  rs.SetSource(&cmd);
  rs.SetFetchRows(1000);
  int64_t rows = 0;
  double cpu = 0;
  auto fetch = [&] {
    rs.Execute();
    rs.FetchAll();
    const int64_t n = rs.RecordCount();
    if (n != kRows || rs.FieldCount() != kColumns) State.SkipWithError("short answer");
    return n;
  };
  fetch(); // the first answer encodes the replay: not timed
  for (auto _ : State) {
    // Freeing the last fetch's rows is no part of this one.
    State.PauseTiming();
    rs.Close();
    State.ResumeTiming();
    const double t0 = ProcessCpuNs();
    rows += fetch();
    cpu += ProcessCpuNs() - t0;
  }
  Report(State, rows, cpu);
}

void BM_PythonTdsFetch(benchmark::State& State) {
  const std::string script =
      (std::filesystem::path(__FILE__).parent_path() / "pytds_fetch.py").string();
  const std::string cmd = "/usr/bin/python3 '" + script + "' " + std::to_string(Server().Port()) +
                          " 'SELECT * FROM replay'";
  int64_t rows = 0;
  double cpu = 0;
  for (auto _ : State) {
    FILE* p = ::popen(cmd.c_str(), "r");
    long long n = 0, values = 0;
    double wall = 0, cpuSeconds = 0;
    const int got = p ? std::fscanf(p, "%lld %lld %lf %lf", &n, &values, &wall, &cpuSeconds) : 0;
    if (!p || ::pclose(p) != 0 || got != 4 || n != kRows || values != int64_t(kRows) * kColumns) {
      State.SkipWithError("python3-tds did not read the rows");
      return;
    }
    // The time of the fetch itself, as python3-tds measured it (its start-up left out).
    State.SetIterationTime(wall);
    rows += n;
    cpu += cpuSeconds * 1e9;
  }
  Report(State, rows, cpu);
}

} // namespace

BENCHMARK(BM_DiscardReader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LorqFetch)
    ->ArgNames({"read_ahead", "convert"})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_RecordSetFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FreeTdsFetch)
    ->ArgName("utf8")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_PythonTdsFetch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

BENCHMARK_MAIN();
