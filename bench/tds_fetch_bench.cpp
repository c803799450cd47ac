// Fetches the TDS test server's replay result (1,000,000 rows of 10 mixed columns: int, bigint,
// nvarchar, varchar with NULLs, float, decimal, money, datetime2, bit, varbinary) over loopback,
// side by side: Lorq's token decoding (every value delivered as a Variant), with varchar text
// converted from its collation's code page (ConvertCharsByCollation, what a caller needs for
// non-ASCII text) and without, with and without the read-ahead thread; FreeTDS db-lib (every
// value read through dbdata/dbdatlen, text converted to UTF-8 by its client charset); and a reader
// that only discards the packets (what the server and the loopback can deliver at most).
// Counters: rows/s (wall clock) and cpu_ns/row (this process, every thread). Every side checks
// that it saw every value of every row.
#include "FetchBenchPeers.h"

using namespace lorq::bench;

BENCHMARK(BM_DiscardReader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LorqFetch)
    ->ArgNames({"read_ahead", "convert"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_FreeTdsFetch)
    ->ArgName("utf8")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
