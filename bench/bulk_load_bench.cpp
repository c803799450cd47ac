// Loads 1,000,000 rows of 10 columns (int, bigint, nvarchar, varchar with NULLs, float, decimal,
// money, datetime2, bit, varbinary) into the TDS test server, side by side: Lorq's TTDS7Loader
// (the rows put column by column, sent in batches of 100,000) and FreeTDS freebcp (the same rows
// as character data, batches of 100,000). Counters: rows/s (wall clock) and cpu_ns/row of the
// client (this process for Lorq, the freebcp child for freebcp): the test server (Python, SQLite)
// takes most of the wall time, which the client's CPU time shows. Each side checks the count of
// rows in its table. LORQ_BULK_ROWS sets another row count.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "../tests/interop/TdsTestConnection.h"
#include "../tests/interop/TdsTestServer.h"
#include "rtl/Format.h"
#include "sqlserver/Tds7Loader.h"

using namespace lorq;

namespace {

int Rows() {
  const char* e = std::getenv("LORQ_BULK_ROWS");
  return e ? std::atoi(e) : 1000000;
}
constexpr int kBatch = 100000;
const char16_t kColumns[] = u"(a int NOT NULL, b bigint, c nvarchar(20), d varchar(20), e float, "
                            u"f decimal(18,4), g money, h datetime2(3), i bit, j varbinary(16))";

lorq::test::TTdsTestServer& Server() {
  static lorq::test::TTdsTestServer s({"--encryption", "NOT_SUP", "--packet-size", "32767"});
  if (s.Port() == 0) throw std::runtime_error("the TDS test server did not start");
  return s;
}

TMSSQLConnection& Connection() {
  static TMSSQLConnection c;
  if (!c.GetConnected()) {
    c.SetProp(prPacketSize, Variant(int32_t(32767)));
    c.SetProp(prCommandTimeout, Variant(int32_t(3600)));
    lorq::test::ConnectToTestServer(c, Server().Port());
  }
  return c;
}

double ProcessCpuNs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

double ChildrenCpuNs() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e9 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e3;
}

void FreshTable(const String& Name) {
  TMSSQLConnection& c = Connection();
  c.ExecuteSQL(Format(u"IF OBJECT_ID('%s') IS NOT NULL DROP TABLE %s", Name, Name));
  c.ExecuteSQL(u"CREATE TABLE " + Name + u" " + kColumns);
}

void CheckCount(const String& Name, int Want) {
  if (lorq::test::Scalar(Connection(), u"SELECT COUNT(*) FROM " + Name) != Want)
    throw std::runtime_error("a load lost rows");
}

void Report(benchmark::State& State, int64_t Rows, double CpuNs) {
  State.counters["rows/s"] = benchmark::Counter(double(Rows), benchmark::Counter::kIsRate);
  State.counters["cpu_ns/row"] = CpuNs / double(Rows);
}

// A folder of its own for freebcp's files, removed afterwards.
struct TBenchDir {
  std::string Path;
  TBenchDir() {
    char name[] = "/tmp/lorq-bulk-bench-XXXXXX";
    if (!::mkdtemp(name)) throw std::runtime_error("no temporary folder");
    Path = name;
  }
  ~TBenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::string File(const std::string& Name) const { return Path + "/" + Name; }
};

// Row r's values, and the same as character data.
const TBytes kBinary = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02};

void BM_LorqLoad(benchmark::State& State) {
  const int rows = Rows();
  for (auto _ : State) {
    State.PauseTiming();
    FreshTable(u"lorq_rows");
    State.ResumeTiming();
    const double cpu = ProcessCpuNs();
    TTDS7Loader l;
    l.SetConnection(&Connection());
    l.SetTableName(u"lorq_rows");
    l.Prepare();
    int inBatch = 0;
    for (int r = 0; r < rows; ++r) {
      const int row = ++inBatch;
      l.PutColumnData(0, row, Variant(int32_t(r)));
      l.PutColumnData(1, row, Variant(int64_t(r) * 1000003));
      l.PutColumnData(2, row, Variant(u"name \u00e9 " + Format(u"%d", r % 1000)));
      l.PutColumnData(3, row, r % 5 == 0 ? Variant::Null() : Variant(u"text"));
      l.PutColumnData(4, row, Variant(r * 0.5));
      l.PutColumnData(5, row, Variant(TDecimal::FromInt64(r, 2)));
      l.PutColumnData(6, row, Variant(Currency::FromUnits(int64_t(r) * 100)));
      l.PutColumnData(7, row, Variant(TSQLTimeStamp{2024, 1, uint16_t(1 + r % 28), 12, 0, 0, 0}));
      l.PutColumnData(8, row, Variant(r % 2 == 0));
      l.PutColumnData(9, row, Variant(kBinary));
      if (inBatch == kBatch) {
        l.DoLoad();
        inBatch = 0;
      }
    }
    l.Finish();
    const double used = ProcessCpuNs() - cpu;
    State.PauseTiming();
    CheckCount(u"lorq_rows", rows);
    Report(State, rows, used);
    State.ResumeTiming();
  }
}

void BM_FreebcpLoad(benchmark::State& State) {
  const int rows = Rows();
  TBenchDir dir;
  {
    std::ofstream f(dir.File("rows.txt"), std::ios::binary);
    for (int r = 0; r < rows; ++r) {
      char dec[32];
      std::snprintf(dec, sizeof dec, "%d.%02d", r / 100, r % 100);
      f << r << '\t' << int64_t(r) * 1000003 << "\tname \xC3\xA9 " << r % 1000 << '\t'
        << (r % 5 == 0 ? "" : "text") << '\t' << r / 2 << (r % 2 ? ".5" : ".0") << '\t' << dec
        << '\t' << dec << "\t2024-01-" << (1 + r % 28 < 10 ? "0" : "") << 1 + r % 28
        << " 12:00:00.000\t" << (r % 2 == 0 ? 1 : 0) << "\tDEADBEEF0102\n";
    }
    std::ofstream conf(dir.File("freetds.conf"));
    conf << "[lorq]\n  host = 127.0.0.1\n  port = " << Server().Port()
         << "\n  tds version = 7.4\n  encryption = off\n  packet size = 32767\n";
  }
  const std::string cmd = "FREETDSCONF='" + dir.File("freetds.conf") + "' HOME='" + dir.Path +
                          "' LANG=C.UTF-8 freebcp bcp_rows in '" + dir.File("rows.txt") +
                          "' -c -b " + std::to_string(kBatch) + " -S lorq -U sa -P 'Secret#1' > '" +
                          dir.File("out.txt") + "' 2>&1";
  for (auto _ : State) {
    State.PauseTiming();
    FreshTable(u"bcp_rows");
    State.ResumeTiming();
    const double cpu = ChildrenCpuNs();
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("freebcp failed");
    const double used = ChildrenCpuNs() - cpu;
    State.PauseTiming();
    CheckCount(u"bcp_rows", rows);
    // After the Lorq load in the same run: both tables hold the same rows.
    if (lorq::test::Scalar(Connection(), u"SELECT COUNT(*) FROM lorq_rows") == rows &&
        lorq::test::Scalar(Connection(), u"SELECT COUNT(*) FROM (SELECT * FROM lorq_rows EXCEPT "
                                         u"SELECT * FROM bcp_rows) AS d") != 0)
      throw std::runtime_error("the two loads differ");
    Report(State, rows, used);
    State.ResumeTiming();
  }
}

} // namespace

BENCHMARK(BM_LorqLoad)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FreebcpLoad)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK_MAIN();
