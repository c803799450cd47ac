#include <gtest/gtest.h>

#include <cstring>

#include "security/VyError.h"
#include "tls/PipeStreams.h"
#include "tls/TlsTestHelpers.h"

using namespace lorq;
using lorq::test::MessageOf;

namespace {

TBytes Pattern(size_t n, size_t from = 0) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<uint8_t>((from + i) * 17 + 1);
  return b;
}

// A pipe holding Pattern bytes in segments of the given lengths (each at most 4096: asking for
// 4096 bytes starts a new segment), read and left unconsumed.
struct TFilledPipe {
  TDataPipe Pipe{{4096, 0, 0}};
  TReadOnlySequence All;
  explicit TFilledPipe(std::vector<int32_t> lengths) {
    size_t at = 0;
    for (int32_t n : lengths) {
      // Asking for more than is free starts a new segment.
      TMemorySpan m = Pipe.Writer().GetMemory(4096);
      const TBytes b = Pattern(n, at);
      std::memcpy(m.Data(), b.data(), n);
      Pipe.Writer().Advance(n);
      Pipe.Writer().Flush();
      at += n;
    }
    TPipeReadResult r;
    EXPECT_TRUE(Pipe.Reader().TryRead(r));
    All = *r.Buffer;
  }
};

TBytes ReadStream(TStream& s, int64_t chunk) {
  TBytes out;
  TBytes buf(chunk);
  for (int64_t n; (n = s.Read(buf.data(), chunk)) > 0;)
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  return out;
}

} // namespace

TEST(SequenceStream, ReadsTheSequenceAcrossSegmentsAndStopsAtItsEnd) {
  TFilledPipe p({4096, 4096, 100});
  ASSERT_FALSE(p.All.IsSingleSegment());
  for (int64_t chunk : {1, 7, 4096, 5000, 20000}) {
    TSequenceStream s(p.All);
    EXPECT_EQ(s.GetSize(), 8292);
    EXPECT_EQ(ReadStream(s, chunk), Pattern(8292)) << chunk;
    EXPECT_EQ(s.Read(nullptr, 10), 0);
  }
  // Ending inside a segment with more segments after it.
  const TReadOnlySequence part = p.All.Slice(4000, 200);
  TSequenceStream s(part);
  EXPECT_EQ(ReadStream(s, 64), Pattern(200, 4000));

  TSequenceStream empty(TReadOnlySequence{});
  uint8_t b;
  EXPECT_EQ(empty.Read(&b, 1), 0);
}

TEST(SequenceStream, SeekWithinTheSequence) {
  TFilledPipe p({4096, 50});
  TSequenceStream s(p.All);
  const int64_t n = p.All.Length();
  EXPECT_EQ(s.Seek(n - 1, TSeekOrigin::soBeginning), n - 1);
  uint8_t b = 0;
  EXPECT_EQ(s.Read(&b, 1), 1);
  EXPECT_EQ(b, Pattern(n)[n - 1]);
  EXPECT_EQ(s.Seek(4096, TSeekOrigin::soBeginning), 4096);
  EXPECT_EQ(s.Seek(3, TSeekOrigin::soCurrent), 4099);
  EXPECT_EQ(s.Read(&b, 1), 1);
  EXPECT_EQ(b, Pattern(n)[4099]);
  EXPECT_EQ(s.Seek(0, TSeekOrigin::soCurrent), 4100);

  struct Case {
    int64_t offset;
    TSeekOrigin origin;
  } atOrPastEnd[] = {{0, TSeekOrigin::soEnd},
                     {n, TSeekOrigin::soBeginning},
                     {n - 4100, TSeekOrigin::soCurrent},
                     // Offsets whose sum with the length or the current position overflows 64 bits.
                     {INT64_MAX, TSeekOrigin::soEnd},
                     {INT64_MAX - 4099, TSeekOrigin::soCurrent}};
  for (auto& c : atOrPastEnd) {
    try {
      s.Seek(c.offset, c.origin);
      ADD_FAILURE() << c.offset;
    } catch (const EVyError& e) {
      EXPECT_EQ(e.ErrorCode(), TVyErrorCode::sePositionMoreSize);
    }
  }
  EXPECT_EQ(MessageOf<ArgumentException>([&] { s.Seek(-1, TSeekOrigin::soEnd); }), "Offset");
  EXPECT_EQ(s.Seek(0, TSeekOrigin::soCurrent), 4100); // failed seeks moved nothing
}

TEST(PipeStreams, RefuseTheOtherDirectionAndMissingTargets) {
  TDataPipe pipe;
  TSequenceStream in(TReadOnlySequence{});
  TPipeWriterStream out(&pipe.Writer());
  uint8_t b = 0;
  EXPECT_EQ(MessageOf<Exception>([&] { in.Write(&b, 1); }), "The stream is read-only");
  EXPECT_EQ(MessageOf<Exception>([&] { out.Read(&b, 1); }), "The stream is write-only");
  EXPECT_EQ(MessageOf<ArgumentException>([] { TSequenceStream s(std::nullopt); }),
            "ReadOnlySequence");
  EXPECT_EQ(MessageOf<ArgumentException>([] { TPipeWriterStream s(nullptr); }), "PipeWriter");
  EXPECT_EQ(out.GetSize(), 0);
  EXPECT_EQ(out.Seek(10, TSeekOrigin::soBeginning), 0);
  EXPECT_EQ(out.Write(&b, 0), 0);
}

TEST(PipeWriterStream, FillsSegmentsAndLeavesFlushingToTheOwner) {
  TDataPipe pipe({4096, 0, 0});
  TPipeWriterStream out(&pipe.Writer());
  const TBytes data = Pattern(10000);
  EXPECT_EQ(out.Write(data.data(), 10000), 10000);
  TPipeReadResult r;
  EXPECT_FALSE(pipe.Reader().TryRead(r)); // nothing flushed yet
  pipe.Writer().Flush();
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  std::vector<int32_t> spans;
  TPipePosition p = r.Buffer->Start();
  TMemorySpan m;
  while (r.Buffer->TryGet(p, m))
    spans.push_back(m.Count);
  EXPECT_EQ(spans, (std::vector<int32_t>{4096, 4096, 1808}));
  EXPECT_EQ(r.Buffer->ToArray(), data);
  // Errors of the writer pass through.
  pipe.Writer().Complete();
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { out.Write(data.data(), 1); }),
            "Writing is not allowed after writer was completed");
}

TEST(DuplexPipe, PairsCarryBytesCrosswise) {
  TDuplexPipePair pair = TDuplexPipe::CreatePair({4096, 0, 0});
  const TBytes ping = Pattern(5000, 1), pong = Pattern(300, 2);
  pair.Left->Writer().Write({const_cast<uint8_t*>(ping.data()), 0, 5000});
  pair.Right->Writer().Write({const_cast<uint8_t*>(pong.data()), 0, 300});
  TPipeReadResult r;
  ASSERT_TRUE(pair.Right->Reader().TryRead(r));
  EXPECT_EQ(r.Buffer->ToArray(), ping);
  pair.Right->Reader().AdvanceTo(r.Buffer->End());
  ASSERT_TRUE(pair.Left->Reader().TryRead(r));
  EXPECT_EQ(r.Buffer->ToArray(), pong);
  pair.Left->Reader().AdvanceTo(r.Buffer->End());

  // Each holder keeps the pipe of its writer alive too: dropping one side leaves the other's
  // writer usable (AddressSanitizer would catch a freed pipe here).
  pair.Right.reset();
  EXPECT_FALSE(pair.Left->Writer().Write({const_cast<uint8_t*>(ping.data()), 0, 10}).IsCompleted);
}
