// Typed reads from the TDS read stream over an 8 MB answer in 32 KB packets, next to a plain
// memcpy of the same payload (the upper bound: the stream copies each byte once from the
// transport into its blocks, then hands out values).
#include <benchmark/benchmark.h>

#include <cstring>

#include "tds/TdsPacketWriter.h"
#include "tds/platform/TdsProtocol.h"

using namespace lorq;

namespace {

constexpr size_t PayloadSize = 8 << 20;

class TBenchSession : public TTDSSession {
public:
  explicit TBenchSession(const TBytes& Wire) : FWire(Wire) {
    SetPacketSize(32767);
    SetLoggedIn(true);
    FTdsVersion = 0x74000004;
  }
  void Rewind() { FPos = 0; }
  int32_t Read(uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    size_t n = std::min<size_t>(Count, FWire.size() - FPos);
    std::memcpy(Buffer + Offset, FWire.data() + FPos, n);
    FPos += n;
    return static_cast<int32_t>(n);
  }

private:
  const TBytes& FWire;
  size_t FPos = 0;
};

class TBenchContext : public TTDSContext {
public:
  explicit TBenchContext(TTDSSession* S) : TTDSContext(S, std::make_unique<TTDS7PacketWriter>()) {}
  // Only the stream is measured here; no tokens are read.
  void ReadToken(bool&) override { throw ETdsError(u"TBenchContext reads no tokens"); }
};

const TBytes& Wire() {
  static const TBytes wire = [] {
    TBytes w;
    const size_t chunk = 32767 - 8;
    for (size_t pos = 0; pos < PayloadSize; pos += chunk) {
      size_t n = std::min(chunk, PayloadSize - pos);
      bool last = pos + n == PayloadSize;
      size_t len = n + 8;
      w.insert(w.end(), {4, uint8_t(last), uint8_t(len >> 8), uint8_t(len), 0, 0, 1, 0});
      for (size_t i = 0; i < n; ++i)
        w.push_back(static_cast<uint8_t>((pos + i) * 13));
    }
    return w;
  }();
  return wire;
}

template <class T, T (TTdsReadStream::*Reader)()> void BM_ReadStream(benchmark::State& state) {
  TBenchSession session(Wire());
  TBenchContext ctx(&session);
  TTdsReadStream& s = ctx.ReadStream();
  for (auto _ : state) {
    session.Rewind();
    s.StopAndReset();
    ctx.BeginAnswer();
    T sum = 0;
    for (size_t i = 0; i < PayloadSize / sizeof(T); ++i)
      sum += (s.*Reader)();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PayloadSize);
}

void BM_ReadStreamBlock(benchmark::State& state) {
  TBenchSession session(Wire());
  TBenchContext ctx(&session);
  TTdsReadStream& s = ctx.ReadStream();
  TBytes out(4096);
  for (auto _ : state) {
    session.Rewind();
    s.StopAndReset();
    ctx.BeginAnswer();
    for (size_t i = 0; i < PayloadSize / out.size(); ++i)
      s.Read(out.data(), static_cast<int32_t>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PayloadSize);
}

void BM_Memcpy(benchmark::State& state) {
  const TBytes& w = Wire();
  TBytes dst(PayloadSize);
  for (auto _ : state) {
    std::memcpy(dst.data(), w.data(), PayloadSize);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PayloadSize);
}

} // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_ReadStreamBlock);
BENCHMARK_TEMPLATE(BM_ReadStream, uint8_t, &TTdsReadStream::ReadUInt8);
BENCHMARK_TEMPLATE(BM_ReadStream, uint16_t, &TTdsReadStream::ReadUInt16);
BENCHMARK_TEMPLATE(BM_ReadStream, uint32_t, &TTdsReadStream::ReadUInt32);
BENCHMARK_TEMPLATE(BM_ReadStream, uint64_t, &TTdsReadStream::ReadUInt64);
BENCHMARK_MAIN();
