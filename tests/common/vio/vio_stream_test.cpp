// The shared stream logic of TNorwic over a scripted transport: buffered reads, write retries
// and the once-only close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "common/vio/VioStream.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

// A transport whose reads and writes are scripted by the test and recorded.
class TScriptedVio : public TNorwic {
public:
  struct Call {
    const uint8_t* Buffer;
    int32_t Offset;
    int32_t Count;
  };
  // Returns the result of one transport read; may call Fail.
  std::function<int32_t(uint8_t* Buffer, int32_t Offset, int32_t Count)> OnRead;
  std::vector<Call> Reads;
  // One entry per transport write: bytes accepted (capped at the count) and errno to record.
  struct WriteStep {
    int32_t Result;
    int32_t Error;
  };
  std::vector<WriteStep> WriteScript;
  size_t WritesDone = 0;
  std::atomic<int> BeforeClosingCalls{0};
  std::atomic<int> InternalCloseCalls{0};

  TScriptedVio() { TryConnect(); }
  ~TScriptedVio() override { Close(); }

  void Connect() override { TryConnect(); }
  void Fail(int32_t code) {
    FLastErrorCode = code;
    FLastError = u"scripted failure";
  }
  int32_t ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    FLastErrorCode = 0;
    FLastError.clear();
    Reads.push_back({Buffer, Offset, Count});
    return OnRead ? OnRead(Buffer, Offset, Count) : 0;
  }
  int32_t WriteNoWait(const uint8_t*, int32_t, int32_t Count) override {
    FLastErrorCode = 0;
    FLastError.clear();
    if (WritesDone >= WriteScript.size()) return 0;
    WriteStep s = WriteScript[WritesDone++];
    if (s.Error) Fail(s.Error);
    return std::min(s.Result, Count);
  }
  bool WaitForData(int32_t) override { return false; }

protected:
  void BeforeClosing() override { ++BeforeClosingCalls; }
  void InternalClose() override { ++InternalCloseCalls; }
};

// A source of the bytes 0, 1, 2, ... delivered at most Chunk bytes per transport read.
struct TCountingSource {
  int32_t Chunk;
  uint8_t Next = 0;
  int32_t operator()(uint8_t* Buffer, int32_t Offset, int32_t Count) {
    int32_t n = std::min(Chunk, Count);
    for (int32_t i = 0; i < n; ++i)
      Buffer[Offset + i] = Next++;
    return n;
  }
};

bool IsCounting(const std::vector<uint8_t>& b, size_t n, uint8_t first = 0) {
  for (size_t i = 0; i < n; ++i)
    if (b[i] != static_cast<uint8_t>(first + i)) return false;
  return true;
}

} // namespace

TEST(NorwicRead, SmallReadFillsTheBufferOnceThenReadsTheRestDirectly) {
  TScriptedVio vio;
  vio.OnRead = TCountingSource{3};
  std::vector<uint8_t> out(10);
  EXPECT_EQ(vio.Read(out.data(), 0, 10), 10);
  EXPECT_TRUE(IsCounting(out, 10));
  ASSERT_EQ(vio.Reads.size(), 4u);
  // The first transport read fills the 32 KB buffer; the rest goes straight to the caller.
  EXPECT_NE(vio.Reads[0].Buffer, out.data());
  EXPECT_EQ(vio.Reads[0].Count, 32768);
  int32_t wantOffset[] = {3, 6, 9}, wantCount[] = {7, 4, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(vio.Reads[i + 1].Buffer, out.data());
    EXPECT_EQ(vio.Reads[i + 1].Offset, wantOffset[i]);
    EXPECT_EQ(vio.Reads[i + 1].Count, wantCount[i]);
  }
}

TEST(NorwicRead, LargeReadBypassesTheBuffer) {
  TScriptedVio vio;
  vio.OnRead = TCountingSource{1000};
  std::vector<uint8_t> out(4096 + 16);
  EXPECT_EQ(vio.Read(out.data(), 16, 4096), 4096);
  ASSERT_EQ(vio.Reads.size(), 5u);
  for (auto& c : vio.Reads)
    EXPECT_EQ(c.Buffer, out.data());
  EXPECT_EQ(vio.Reads[0].Offset, 16);
  EXPECT_EQ(vio.Reads[4].Count, 96);
  std::vector<uint8_t> tail(out.begin() + 16, out.end());
  EXPECT_TRUE(IsCounting(tail, 4096));
}

TEST(NorwicRead, BufferedBytesServeLaterReadsWithoutTransportCalls) {
  TScriptedVio vio;
  vio.OnRead = TCountingSource{100};
  std::vector<uint8_t> out(100);
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(vio.Read(out.data(), i * 10, 10), 10);
  EXPECT_EQ(vio.Reads.size(), 1u);
  EXPECT_TRUE(IsCounting(out, 100));
  // A read larger than what is left takes the rest of the buffer first.
  std::vector<uint8_t> more(30);
  vio.Read(more.data(), 0, 5);
  EXPECT_EQ(vio.Read(more.data(), 5, 25), 25);
  EXPECT_TRUE(IsCounting(more, 30, 100));
}

TEST(NorwicRead, FailedFillReturnsWhatWasServed) {
  TScriptedVio vio;
  int call = 0;
  vio.OnRead = [&](uint8_t* b, int32_t o, int32_t c) -> int32_t {
    if (call++ == 0) return TCountingSource{5}(b, o, c);
    vio.Fail(104);
    return 0;
  };
  std::vector<uint8_t> out(10);
  EXPECT_EQ(vio.Read(out.data(), 0, 2), 2);
  // Three bytes are left in the buffer; the fill for the rest fails with an error code.
  EXPECT_EQ(vio.Read(out.data(), 2, 8), 3);
  EXPECT_TRUE(IsCounting(out, 5));
  EXPECT_EQ(vio.Reads.size(), 2u);
  EXPECT_EQ(vio.LastErrorCode(), 104);
  // An error on the first fill returns 0 at once.
  EXPECT_EQ(vio.Read(out.data(), 0, 4), 0);
  EXPECT_EQ(vio.Reads.size(), 3u);
}

TEST(NorwicRead, NegativeTransportResultsReadNothing) {
  TScriptedVio vio;
  int call = 0;
  vio.OnRead = [&](uint8_t* b, int32_t o, int32_t c) -> int32_t {
    if (call++ < 2) return -1; // no error code: not a failure the stream can report
    return TCountingSource{50}(b, o, c);
  };
  std::vector<uint8_t> out(8);
  EXPECT_EQ(vio.Read(out.data(), 0, 8), 0);
  // The buffer stayed empty (a negative length would have served garbage or failed here).
  EXPECT_EQ(vio.Read(out.data(), 0, 8), 8);
  EXPECT_TRUE(IsCounting(out, 8));
}

TEST(NorwicWrite, RetryRules) {
  struct Case {
    const char* name;
    std::vector<TScriptedVio::WriteStep> script;
    int32_t count;
    int32_t want;
    size_t wantWrites;
    int minMs; // pauses of 10 ms between fruitless tries
  } cases[] = {
      {"all at once", {{100, 0}}, 100, 100, 1, 0},
      {"three zero writes end it", {{40, 0}, {0, 0}, {0, 0}, {0, 0}, {60, 0}}, 100, 40, 4, 20},
      {"an error code ends it at once", {{40, 0}, {0, 32}, {60, 0}}, 100, 40, 2, 0},
      {"progress restores the tries",
       {{0, 0}, {0, 0}, {30, 0}, {0, 0}, {0, 0}, {70, 0}},
       100,
       100,
       6,
       40},
      {"negative counts as nothing", {{-1, 0}, {-5, 0}, {-1, 0}}, 10, 0, 3, 20},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedVio vio;
    vio.WriteScript = c.script;
    std::vector<uint8_t> data(static_cast<size_t>(c.count));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vio.Write(data.data(), 0, c.count), c.want);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_EQ(vio.WritesDone, c.wantWrites);
    EXPECT_GE(ms, c.minMs);
    EXPECT_LT(ms, c.minMs + 500);
  }
}

TEST(NorwicClose, RunsTheClosingStepsOnceAndReopensOnTryConnect) {
  TScriptedVio vio;
  int fired = 0;
  TNorwic* sender = nullptr;
  vio.SetOnClose([&](TNorwic* s) {
    ++fired;
    sender = s;
  });
  EXPECT_TRUE(vio.Connected());
  vio.Close();
  vio.Close();
  EXPECT_EQ(vio.BeforeClosingCalls, 1);
  EXPECT_EQ(vio.InternalCloseCalls, 1);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(sender, &vio);
  EXPECT_FALSE(vio.Connected());
  // OnClose fires once per assignment: the handler was taken by the first close.
  EXPECT_FALSE(vio.OnClose());
  vio.TryConnect();
  EXPECT_TRUE(vio.Connected());
  vio.Close();
  EXPECT_EQ(vio.InternalCloseCalls, 2);
  EXPECT_EQ(fired, 1);
}

TEST(NorwicClose, ConcurrentClosesCloseOnce) {
  for (int round = 0; round < 20; ++round) {
    TScriptedVio vio;
    std::atomic<int> fired{0};
    vio.SetOnClose([&](TNorwic*) { ++fired; });
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&] {
        while (!go)
          std::this_thread::yield();
        vio.Close();
      });
    go = true;
    for (auto& t : threads)
      t.join();
    ASSERT_EQ(vio.InternalCloseCalls, 1);
    ASSERT_EQ(fired, 1);
  }
}

TEST(NorwicTimeouts, BaseSetTimeoutGoesToReceiveAndConnectionTimeouts) {
  struct TTimeoutVio : TScriptedVio {
    std::vector<std::pair<char, int32_t>> Sets;
    void SetReceiveTimeout(int32_t v) override { Sets.push_back({'r', v}); }
    void SetConnectionTimeout(int32_t v) override { Sets.push_back({'c', v}); }
    int32_t GetReceiveTimeout() override { return 17; }
  } vio;
  vio.SetTimeout(30);
  ASSERT_EQ(vio.Sets.size(), 2u);
  EXPECT_EQ(vio.Sets[0], std::make_pair('r', 30));
  EXPECT_EQ(vio.Sets[1], std::make_pair('c', 30));
  EXPECT_EQ(vio.GetTimeout(), 17);
}

TEST(NorwicAsync, EndReceiveWithoutPendingReceiveRaises) {
  TScriptedVio vio;
  try {
    vio.EndReceive(nullptr);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Input/Output error");
  }
}

TEST(NorwicSocketException, CarriesItsCodeThroughClone) {
  SocketException e = SocketException::CreateFmt(u"code %d($%X)", {111, 111}, 111);
  std::unique_ptr<Exception> copy = e.Clone();
  try {
    copy->Raise();
  } catch (const SocketException& s) {
    EXPECT_EQ(s.Message(), u"code 111($6F)");
    EXPECT_EQ(s.ErrorCode(), 111);
  }
  EXPECT_EQ(SocketException(u"m").ErrorCode(), 0);
}
