#pragma once
// The fetch benchmarks' shared peers: the TDS test server's replay result (1,000,000 rows of 10
// mixed columns, encoded once and sent as fast as the loopback takes it), a bare engine client,
// the reader that only discards packets, the engine's token decoding and FreeTDS db-lib, each
// reporting rows/s (wall clock) and cpu_ns/row (this process, every thread).
#include <benchmark/benchmark.h>
#include <sybdb.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "../tests/interop/TdsTestServer.h"
#include "tds/Tds7Session.h"

namespace lorq::bench {

using namespace lorq;

// LORQ_FETCH_ROWS sets a smaller answer for profiling runs (callgrind).
inline const int kRows = [] {
  const char* e = std::getenv("LORQ_FETCH_ROWS");
  return e && std::atoi(e) > 0 ? std::atoi(e) : 1000000;
}();
inline constexpr int kColumns = 10;
inline constexpr char16_t kQuery[] = u"SELECT * FROM replay";

inline lorq::test::TTdsTestServer& Server() {
  static lorq::test::TTdsTestServer s({"--encryption", "NOT_SUP", "--packet-size", "32767",
                                       "--replay-rows", std::to_string(kRows)});
  if (s.Port() == 0) throw std::runtime_error("the TDS test server did not start");
  return s;
}

inline double ProcessCpuNs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

struct TLorqClient {
  TTDS7Session S;
  TTDS7Context C{&S};
  TLorqClient() {
    TTDSSessionSettings s;
    s.Server = u"127.0.0.1";
    s.Port = Server().Port();
    s.UserName = u"sa";
    s.Password = u"Secret#1";
    s.ReceiveTimeout = 600; // the first answer waits for the server to encode the replay
    S.SetPacketSize(32767);
    S.Connect(s, false, nullptr, nullptr, nullptr);
  }
  void Send() {
    TTdsWriteBuffer& w = C.WriteBuffer();
    w.Clear();
    w.Advance(TTDSSession::HeaderSize);
    w.WriteUInt32(22);
    w.WriteUInt32(18);
    w.WriteUInt16(2);
    w.WriteInt64(0);
    w.WriteUInt32(1);
    w.WriteUnicodeText(kQuery);
    C.ReadStream().StopAndReset();
    C.SendMessage(TTDSSession::PT_SQLBATCH, 0);
  }
};

inline void Report(benchmark::State& State, int64_t Rows, double CpuNs) {
  State.counters["rows/s"] = benchmark::Counter(double(Rows), benchmark::Counter::kIsRate);
  State.counters["cpu_ns/row"] = CpuNs / double(Rows);
}

inline void BM_LorqFetch(benchmark::State& State) {
  const bool readAhead = State.range(0) != 0;
  TLorqClient c;
  int64_t rows = 0, sum = 0, values = 0;
  c.C.ReadRowsInLoop = true;
  c.C.ConvertCharsByCollation = State.range(1) != 0;
  // Every value passes through OnNullValue first (NULL or not), then, unless NULL, OnValue.
  c.C.OnNullValue = [&](int32_t A, int32_t, bool IsNull) {
    sum += A + IsNull;
    ++values;
  };
  c.C.OnValue = [&](int32_t, int32_t, const Variant& V) { sum += V.VarType(); };
  c.Send(); // the first answer encodes the replay: not timed
  c.C.ReadAnswer();
  double cpu = 0;
  for (auto _ : State) {
    values = 0;
    const double t0 = ProcessCpuNs();
    c.Send();
    if (readAhead) c.S.ReadAhead().Start(c.C.ReadStream());
    c.C.ReadAnswer();
    cpu += ProcessCpuNs() - t0;
    if (c.C.RowsAffected != kRows || values != int64_t(kRows) * kColumns)
      State.SkipWithError("short answer");
    rows += c.C.RowsAffected;
  }
  benchmark::DoNotOptimize(sum);
  Report(State, rows, cpu);
}

inline void BM_DiscardReader(benchmark::State& State) {
  TLorqClient c;
  c.Send();
  c.C.ReadAnswer();
  int64_t rows = 0;
  double cpu = 0;
  for (auto _ : State) {
    const double t0 = ProcessCpuNs();
    c.Send();
    while (!c.C.ReadStream().DiscardPacket()) {
    }
    cpu += ProcessCpuNs() - t0;
    rows += kRows;
  }
  Report(State, rows, cpu);
}

inline int FreeTdsError(DBPROCESS*, int, int, int, char* Text, char*) {
  std::fprintf(stderr, "db-lib: %s\n", Text);
  return INT_CANCEL;
}

inline void BM_FreeTdsFetch(benchmark::State& State) {
  static bool init = (dbinit(), dberrhandle(FreeTdsError), true);
  (void)init;
  LOGINREC* login = dblogin();
  DBSETLUSER(login, "sa");
  DBSETLPWD(login, "Secret#1");
  DBSETLAPP(login, "bench");
  DBSETLVERSION(login, DBVERSION_74);
  DBSETLPACKET(login, 32767);
  // Text converted to UTF-8 from the server's code page, as the converting Lorq runs do, or
  // FreeTDS's default client charset.
  if (State.range(0) != 0) DBSETLCHARSET(login, "UTF-8");
  const std::string server = "127.0.0.1:" + std::to_string(Server().Port());
  DBPROCESS* p = dbopen(login, server.c_str());
  dbloginfree(login);
  if (!p) {
    State.SkipWithError("FreeTDS did not connect");
    return;
  }
  int64_t rows = 0, sum = 0, values = 0;
  auto fetch = [&] {
    int64_t n = 0;
    values = 0;
    dbcmd(p, "SELECT * FROM replay");
    if (dbsqlexec(p) != SUCCEED) return n;
    while (dbresults(p) != NO_MORE_RESULTS) {
      const int cols = dbnumcols(p);
      while (dbnextrow(p) != NO_MORE_ROWS) {
        for (int c = 1; c <= cols; ++c) {
          const BYTE* d = dbdata(p, c);
          const DBINT len = dbdatlen(p, c);
          sum += len + (d && len > 0 ? d[0] : 0);
          ++values;
        }
        ++n;
      }
    }
    return n;
  };
  fetch();
  double cpu = 0;
  for (auto _ : State) {
    const double t0 = ProcessCpuNs();
    const int64_t n = fetch();
    cpu += ProcessCpuNs() - t0;
    if (n != kRows || values != int64_t(kRows) * kColumns) State.SkipWithError("short answer");
    rows += n;
  }
  dbclose(p);
  benchmark::DoNotOptimize(sum);
  Report(State, rows, cpu);
}

} // namespace lorq::bench
