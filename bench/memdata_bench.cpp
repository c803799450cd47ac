// The record store against a plain std::vector of rows of Variant, side by side: 1,000,000 rows
// of 10 mixed columns appended, then read back, as an application does it (values filled in
// from its own variables, read back into its own variables). Each side runs in a child process
// of its own, so that its peak RSS is its own.
//
//   memdata_bench [rows] [repeats]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rtl/Strings.h"
#include "sqlserver/platform/MemData.h"

using namespace lorq;

namespace {

struct Result {
  double appendSeconds = 0, readSeconds = 0, variantReadSeconds = 0;
  long peakRssKb = 0, baseRssKb = 0;
  uint64_t checksum = 0;
};

// The row's values, from its number: what the application has at hand before it stores them.
struct RowValues {
  int32_t id;
  int64_t big;
  double amount;
  Currency price;
  bool flag;
  TDateTime when;
  String name;     // 12 to 20 characters
  AnsiString code; // 8 characters
  TDecimal total;
  TSQLTimeStamp stamp;
};

RowValues Values(int64_t i) {
  RowValues v;
  v.id = static_cast<int32_t>(i);
  v.big = i * 1000003;
  v.amount = static_cast<double>(i) * 0.25;
  v.price = Currency::FromUnits(i * 125);
  v.flag = (i & 1) != 0;
  v.when = 45000.0 + static_cast<double>(i % 3650) + 0.5;
  v.name = u"Customer " + IntToStr(i);
  if (i % 3 == 0) v.name += u" (gold)";
  char code[16];
  std::snprintf(code, sizeof code, "C%07lld", static_cast<long long>(i % 10000000));
  v.code = code;
  v.total = TDecimal::FromInt64(i * 7 + 13, 4);
  v.stamp = TSQLTimeStamp{2024,
                          static_cast<uint16_t>(1 + i % 12),
                          static_cast<uint16_t>(1 + i % 28),
                          static_cast<uint16_t>(i % 24),
                          static_cast<uint16_t>(i % 60),
                          static_cast<uint16_t>((i / 60) % 60),
                          static_cast<uint32_t>(i % 1000) * 1000};
  return v;
}

uint64_t Mix(uint64_t h, uint64_t v) {
  return (h ^ v) * 1099511628211ull;
}
uint64_t MixString(uint64_t h, StringView s) {
  for (Char c : s)
    h = Mix(h, c);
  return h;
}

// Every value read back goes into the checksum, so that neither side can skip a read.
uint64_t MixRow(uint64_t h, int64_t id, int64_t big, double amount, Currency price, bool flag,
                double when, const String& name, const AnsiString& code, const TDecimal& total,
                const TSQLTimeStamp& stamp) {
  h = Mix(Mix(Mix(Mix(h, static_cast<uint64_t>(id)), static_cast<uint64_t>(big)),
              static_cast<uint64_t>(amount * 4)),
          static_cast<uint64_t>(price.Value));
  h = Mix(Mix(h, flag), static_cast<uint64_t>(when * 2));
  h = MixString(h, name);
  h = Mix(Mix(h, code.size()), static_cast<uint64_t>(total.Magnitude()));
  return Mix(Mix(h, stamp.Fractions), stamp.Second);
}

long RssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

Result RunStore(int64_t rows) {
  Result r;
  r.baseRssKb = RssKb();
  TMemData d;
  const std::pair<const char16_t*, uint16_t> fields[] = {
      {u"id", dtInt32},          {u"big", dtInt64},    {u"amount", dtFloat},
      {u"price", dtCurrency},    {u"flag", dtBoolean}, {u"when", dtDateTime},
      {u"name", dtWideString},   {u"code", dtString},  {u"total", dtFMTBCD},
      {u"stamp", dtSQLTimeStamp}};
  for (auto [name, type] : fields) {
    auto f = std::make_unique<TFieldDesc>();
    f->Name = name;
    f->DataType = type;
    d.AddField(std::move(f));
  }
  d.Open();
  auto t = std::chrono::steady_clock::now();
  auto b = d.AllocRecBuf();
  for (int64_t i = 0; i < rows; ++i) {
    RowValues v = Values(i);
    d.InitRecord(*b);
    d.PutInt64(1, *b, v.id);
    d.PutInt64(2, *b, v.big);
    d.PutDouble(3, *b, v.amount);
    d.PutCurrency(4, *b, v.price);
    d.PutBoolean(5, *b, v.flag);
    d.PutDouble(6, *b, v.when);
    d.PutString(7, *b, v.name);
    d.PutAnsiString(8, *b, v.code);
    d.PutDecimal(9, *b, v.total);
    d.PutSQLTimeStamp(10, *b, v.stamp);
    d.AppendRecord(*b);
  }
  r.appendSeconds = Since(t);
  t = std::chrono::steady_clock::now();
  uint64_t h = 14695981039346656037ull;
  d.SetToBegin();
  TRecordView row;
  while (d.GetNextRecord(row)) {
    const int64_t id = d.GetInt64(1, row);
    const int64_t big = d.GetInt64(2, row);
    const double amount = d.GetDouble(3, row);
    const Currency price = d.GetCurrency(4, row);
    const bool flag = d.GetBoolean(5, row);
    const double when = d.GetDouble(6, row);
    const String name = d.GetString(7, row);
    const AnsiString code = d.GetAnsiString(8, row);
    const TDecimal total = d.GetDecimal(9, row);
    const TSQLTimeStamp stamp = d.GetSQLTimeStamp(10, row);
    h = MixRow(h, id, big, amount, price, flag, when, name, code, total, stamp);
  }
  r.readSeconds = Since(t);
  // The generic path: every value as a Variant.
  t = std::chrono::steady_clock::now();
  uint64_t g = 0;
  d.SetToBegin();
  while (d.GetNextRecord(row)) {
    for (int f = 1; f <= 10; ++f) {
      Variant v = d.GetFieldAsVariant(f, row);
      benchmark::DoNotOptimize(v); // the value is made, not only its type
      g += v.VarType();
    }
  }
  r.variantReadSeconds = Since(t);
  r.checksum = h + (g == 0);
  r.peakRssKb = RssKb();
  return r;
}

Result RunVector(int64_t rows) {
  Result r;
  r.baseRssKb = RssKb();
  std::vector<std::vector<Variant>> data;
  auto t = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < rows; ++i) {
    RowValues v = Values(i);
    std::vector<Variant> row(10);
    row[0] = Variant(v.id);
    row[1] = Variant(v.big);
    row[2] = Variant(v.amount);
    row[3] = Variant(v.price);
    row[4] = Variant(v.flag);
    row[5] = Variant::FromDate(v.when);
    row[6] = Variant(std::move(v.name));
    row[7] = Variant(std::move(v.code));
    row[8] = Variant(v.total);
    row[9] = Variant(v.stamp);
    data.push_back(std::move(row));
  }
  r.appendSeconds = Since(t);
  t = std::chrono::steady_clock::now();
  uint64_t h = 14695981039346656037ull;
  for (const auto& row : data) {
    const int64_t id = row[0].AsInteger();
    const int64_t big = row[1].AsInt64();
    const double amount = row[2].AsDouble();
    const Currency price = row[3].AsCurrency();
    const bool flag = row[4].AsBoolean();
    const double when = row[5].AsDateTime();
    const String name = row[6].AsString();
    const AnsiString code = row[7].AsAnsiString();
    const TDecimal total = row[8].AsDecimal();
    const TSQLTimeStamp stamp = row[9].AsSQLTimeStamp();
    h = MixRow(h, id, big, amount, price, flag, when, name, code, total, stamp);
  }
  r.readSeconds = Since(t);
  t = std::chrono::steady_clock::now();
  uint64_t g = 0;
  for (const auto& row : data)
    for (int f = 0; f < 10; ++f) {
      Variant v = row[static_cast<size_t>(f)];
      benchmark::DoNotOptimize(v);
      g += v.VarType();
    }
  r.variantReadSeconds = Since(t);
  r.checksum = h + (g == 0);
  r.peakRssKb = RssKb();
  return r;
}

// Runs one side in a child process and reads its result back through a pipe.
Result InChild(Result (*Run)(int64_t), int64_t rows) {
  int fd[2];
  if (pipe(fd) != 0) std::exit(2);
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    Result r = Run(rows);
    ssize_t n = write(fd[1], &r, sizeof r);
    _exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 3);
  }
  close(fd[1]);
  Result r;
  ssize_t n = read(fd[0], &r, sizeof r);
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n != static_cast<ssize_t>(sizeof r) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "child failed\n");
    std::exit(2);
  }
  return r;
}

} // namespace

int main(int argc, char** argv) {
  const int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  Result best[2];
  for (int k = 0; k < repeats; ++k)
    for (int side = 0; side < 2; ++side) {
      Result r = InChild(side == 0 ? &RunStore : &RunVector, rows);
      Result& b = best[side];
      if (k == 0) {
        b = r;
        continue;
      }
      b.appendSeconds = std::min(b.appendSeconds, r.appendSeconds);
      b.readSeconds = std::min(b.readSeconds, r.readSeconds);
      b.variantReadSeconds = std::min(b.variantReadSeconds, r.variantReadSeconds);
      b.peakRssKb = std::min(b.peakRssKb, r.peakRssKb);
    }
  std::printf("%lld rows x 10 columns, best of %d runs\n", static_cast<long long>(rows), repeats);
  std::printf("%-28s %10s %10s %12s %14s %12s\n", "", "append s", "read s", "Variant s",
              "peak RSS MiB", "data MiB");
  const char* names[2] = {"TMemData", "vector<vector<Variant>>"};
  for (int side = 0; side < 2; ++side)
    std::printf("%-28s %10.3f %10.3f %12.3f %14.1f %12.1f\n", names[side], best[side].appendSeconds,
                best[side].readSeconds, best[side].variantReadSeconds,
                best[side].peakRssKb / 1024.0,
                (best[side].peakRssKb - best[side].baseRssKb) / 1024.0);
  std::printf("store/vector: append %.2fx, read %.2fx, Variant read %.2fx, peak RSS %.2fx\n",
              best[0].appendSeconds / best[1].appendSeconds,
              best[0].readSeconds / best[1].readSeconds,
              best[0].variantReadSeconds / best[1].variantReadSeconds,
              static_cast<double>(best[0].peakRssKb) / static_cast<double>(best[1].peakRssKb));
  if (best[0].checksum != best[1].checksum) {
    std::printf("checksums differ: the two sides did not read the same values\n");
    return 1;
  }
  return 0;
}
