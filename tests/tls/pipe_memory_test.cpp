#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "tls/PipeMemory.h"
#include "tls/TlsTestHelpers.h"

using namespace lorq;
using lorq::test::MessageOf;

namespace {

uint8_t ByteAt(int64_t i) {
  return static_cast<uint8_t>(i * 7 + 3);
}

// A chain of segments with the given written lengths; byte i of the chain is ByteAt(i).
struct TChain {
  std::vector<std::unique_ptr<TPipeSegment>> Segments;

  explicit TChain(std::vector<int32_t> lengths) {
    int64_t at = 0;
    for (int32_t n : lengths) {
      auto s = std::make_unique<TPipeSegment>();
      s->SetOwnedMemory(TPipeMemoryPool::Instance()->Rent(n));
      for (int32_t i = 0; i < n; ++i)
        s->Space().Data()[i] = ByteAt(at + i);
      s->SetEnd(n);
      at += n;
      if (!Segments.empty()) Segments.back()->SetNext(s.get());
      Segments.push_back(std::move(s));
    }
  }
  TPipeSegment* operator[](size_t i) const { return Segments[i].get(); }
  TReadOnlySequence All() const {
    return {Segments.front().get(), 0, Segments.back().get(), Segments.back()->End()};
  }
};

TBytes Expected(int64_t from, int64_t count) {
  TBytes b;
  for (int64_t i = 0; i < count; ++i)
    b.push_back(ByteAt(from + i));
  return b;
}

} // namespace

TEST(MemorySpan, SearchSliceAndCopyCheckTheirRanges) {
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TMemorySpan span{data, 2, 5}; // 3 4 5 6 7
  EXPECT_EQ(TMemorySpanUtils::IndexOf(span, 5), 2);
  EXPECT_EQ(TMemorySpanUtils::IndexOf(span, 8), -1); // past Count
  EXPECT_EQ(TMemorySpanUtils::IndexOf(span, 1), -1); // before Offset
  EXPECT_EQ(TMemorySpanUtils::IndexOf(TMemorySpan{}, 0), -1);
  EXPECT_EQ(TMemorySpanUtils::IndexOf(span, 1, 3, 6), 2);
  EXPECT_EQ(TMemorySpanUtils::IndexOf(span, 1, 2, 6), -1);

  const TMemorySpan s = TMemorySpanUtils::Slice(span, 1, 3);
  EXPECT_EQ(s, (TMemorySpan{data, 3, 3}));
  EXPECT_EQ(TMemorySpanUtils::Slice(span, 5), (TMemorySpan{data, 7, 0}));

  struct Case {
    const char* name;
    std::function<void()> call;
    const Char* text;
  } cases[] = {
      {"start past count", [&] { TMemorySpanUtils::Slice(span, 6, 0); }, u"Offset"},
      {"length past count", [&] { TMemorySpanUtils::Slice(span, 2, 4); }, u"Offset"},
      {"negative start", [&] { TMemorySpanUtils::Slice(span, -1, 1); }, u"Offset"},
      {"negative length", [&] { TMemorySpanUtils::Slice(span, 1, -1); }, u"Offset"},
      {"one-argument negative", [&] { TMemorySpanUtils::Slice(span, -1); }, u"Offset"},
      {"one-argument past count", [&] { TMemorySpanUtils::Slice(span, 6); }, u"Offset"},
      {"search range outside", [&] { TMemorySpanUtils::IndexOf(span, 4, 2, 0); }, u"Offset"},
      {"nil source", [&] { TMemorySpanUtils::CopyTo(TMemorySpan{}, span); }, u"Memory"},
      {"nil destination", [&] { TMemorySpanUtils::CopyTo(span, TMemorySpan{}); }, u"Memory"},
      {"too short",
       [&] {
         TMemorySpanUtils::CopyTo(span, TMemorySpan{data, 0, 4});
       },
       u"Destination too short"},
      {"pointer nil", [&] { TMemorySpanUtils::CopyTo(nullptr, 1, span); }, u"Memory"},
      {"pointer too long", [&] { TMemorySpanUtils::CopyTo(data, 6, span); },
       u"Destination too short"},
      {"pointer negative", [&] { TMemorySpanUtils::CopyTo(data, -1, span); }, u"Count"},
      {"out nil destination", [&] { TMemorySpanUtils::CopyTo(span, 0, nullptr, 1); }, u"Memory"},
      {"out past span",
       [&] {
         uint8_t o[8];
         TMemorySpanUtils::CopyTo(span, 3, o, 3);
       },
       u"Offset"},
      {"out negative offset",
       [&] {
         uint8_t o[8];
         TMemorySpanUtils::CopyTo(span, -1, o, 1);
       },
       u"Offset"},
      {"out negative count",
       [&] {
         uint8_t o[8];
         TMemorySpanUtils::CopyTo(span, 0, o, -1);
       },
       u"Offset"},
  };
  for (auto& c : cases)
    EXPECT_EQ(MessageOf<ArgumentException>(c.call), StringToUtf8(c.text)) << c.name;

  uint8_t out[8] = {};
  TMemorySpanUtils::CopyTo(span, 1, out, 4);
  EXPECT_EQ(TBytes(out, out + 4), (TBytes{4, 5, 6, 7}));
  TMemorySpanUtils::CopyTo(data, 2, TMemorySpan{out, 6, 2});
  EXPECT_EQ(out[6], 1);
  EXPECT_EQ(out[7], 2);
}

TEST(PipeMemoryPool, SizeClassesRoundAndRecycle) {
  struct Case {
    int32_t request, size;
    bool pooled;
  } cases[] = {
      {-5, 4096, true},      {0, 4096, true},      {1, 4096, true},      {4096, 4096, true},
      {4097, 16384, true},   {16384, 16384, true}, {16385, 32768, true}, {32768, 32768, true},
      {32769, 65536, true},  {40000, 65536, true}, {65536, 65536, true}, {65537, 65537, false},
      {70000, 70000, false},
  };
  TPipeMemoryPool pool;
  for (auto& c : cases) {
    TPipeMemoryBlock b = pool.Rent(c.request);
    ASSERT_NE(b.Data, nullptr);
    EXPECT_EQ(b.Size, c.size) << c.request;
    b.Data[b.Size - 1] = 1; // the whole block is usable
    const int32_t cls = TPipeMemoryPool::ClassIndex(b.Size);
    EXPECT_EQ(cls >= 0, c.pooled) << c.request;
    const int32_t before = cls >= 0 ? pool.SpareCount(cls) : 0;
    pool.Return(b);
    if (cls >= 0) {
      EXPECT_EQ(pool.SpareCount(cls), before + 1) << c.request;
      // The spare is handed out again before anything is allocated.
      TPipeMemoryBlock again = pool.Rent(c.request);
      EXPECT_EQ(again.Data, b.Data) << c.request;
      EXPECT_EQ(pool.SpareCount(cls), before);
      pool.Return(again);
    }
  }
  pool.Return({}); // a nil block is ignored
}

TEST(PipeMemoryPool, KeepsAtMost64SparesPerClass) {
  TPipeMemoryPool pool;
  std::vector<TPipeMemoryBlock> blocks;
  for (int i = 0; i < 65; ++i)
    blocks.push_back(pool.Rent(16384));
  for (auto& b : blocks)
    pool.Return(b);
  EXPECT_EQ(pool.SpareCount(1), 64);
  EXPECT_EQ(pool.SpareCount(0), 0);
  // The pool's destructor frees the 64 spares; LeakSanitizer checks the 65th was freed too.
}

TEST(PipeSegment, EndLinksAndLengths) {
  TChain chain({10, 20, 5});
  EXPECT_EQ(chain[0]->BaseIndex(), 0);
  EXPECT_EQ(chain[1]->BaseIndex(), 10);
  EXPECT_EQ(chain[2]->BaseIndex(), 30);
  EXPECT_EQ(TPipeSegment::GetLength(chain[0], 4, chain[2], 1), 27);
  EXPECT_EQ(TPipeSegment::GetLength(chain[2], 1, chain[0], 4), -27);
  EXPECT_EQ(TPipeSegment::GetLength(4, chain[2], 1), 27);

  // Growing a segment and linking again renumbers the rest of the chain.
  chain[0]->SetEnd(12);
  chain[0]->SetNext(chain[1]);
  EXPECT_EQ(chain[1]->BaseIndex(), 12);
  EXPECT_EQ(chain[2]->BaseIndex(), 32);

  EXPECT_EQ(chain[0]->Memory(), (TMemorySpan{chain[0]->Data(), 0, 12}));
  EXPECT_EQ(chain[0]->Space().Count, 4096);
  EXPECT_EQ(chain[0]->WritableBytes(), 4096 - 12);
  EXPECT_THROW(chain[0]->SetEnd(4097), ArgumentException);
  EXPECT_THROW(chain[0]->SetEnd(-1), ArgumentException);
  EXPECT_EQ(chain[0]->End(), 12);

  TPipeMemoryPool* pool = TPipeMemoryPool::Instance();
  const int32_t spares = pool->SpareCount(0);
  chain[2]->ResetMemory();
  EXPECT_EQ(pool->SpareCount(0), spares + 1);
  EXPECT_EQ(chain[2]->Data(), nullptr);
  EXPECT_EQ(chain[2]->End(), 0);
  EXPECT_EQ(chain[2]->BaseIndex(), 0);
  EXPECT_EQ(chain[2]->Memory(), TMemorySpan{});
}

TEST(PipeSegmentPool, GrowsByDoublingAndPopsLastFirst) {
  TPipeSegmentPool pool(0);
  EXPECT_EQ(pool.Capacity(), 4);
  std::vector<TPipeSegment*> pushed;
  for (int i = 0; i < 5; ++i) {
    auto s = std::make_unique<TPipeSegment>();
    pushed.push_back(s.get());
    pool.Push(std::move(s));
  }
  EXPECT_EQ(pool.Capacity(), 8);
  EXPECT_EQ(pool.Count(), 5);
  std::unique_ptr<TPipeSegment> s;
  for (int i = 4; i >= 0; --i) {
    ASSERT_TRUE(pool.TryPop(s));
    EXPECT_EQ(s.get(), pushed[i]);
  }
  s = std::make_unique<TPipeSegment>();
  EXPECT_FALSE(pool.TryPop(s));
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(TPipeSegmentPool(100).Capacity(), 100);
}

TEST(ReadOnlySequence, LengthFirstAndWalk) {
  TChain chain({5, 0, 7, 3});
  struct Case {
    int startSeg, startIndex, endSeg, endIndex;
    int64_t length;
    int32_t firstCount;
    std::vector<int32_t> walk; // span counts TryGet yields
  } cases[] = {
      {0, 0, 3, 3, 15, 5, {5, 0, 7, 3}}, {0, 2, 2, 4, 7, 3, {3, 0, 4}}, {2, 7, 3, 0, 0, 0, {0, 0}},
      {2, 3, 2, 6, 3, 3, {3}},           {0, 5, 1, 0, 0, 0, {0, 0}},
  };
  for (auto& c : cases) {
    TReadOnlySequence seq(chain[c.startSeg], c.startIndex, chain[c.endSeg], c.endIndex);
    const int64_t from = chain[c.startSeg]->BaseIndex() + c.startIndex;
    EXPECT_EQ(seq.Length(), c.length);
    EXPECT_EQ(seq.IsEmpty(), c.length == 0);
    EXPECT_EQ(seq.IsSingleSegment(), c.startSeg == c.endSeg);
    EXPECT_EQ(seq.First().Count, c.firstCount);
    EXPECT_EQ(seq.ToArray(), Expected(from, c.length));

    std::vector<int32_t> counts;
    TBytes walked;
    TPipePosition pos = seq.Start();
    TMemorySpan m;
    while (seq.TryGet(pos, m)) {
      counts.push_back(m.Count);
      walked.insert(walked.end(), m.Data(), m.Data() + m.Count);
    }
    EXPECT_EQ(pos, TPipePosition{});
    EXPECT_EQ(m, TMemorySpan{});
    EXPECT_EQ(counts, c.walk) << c.startSeg << ":" << c.startIndex;
    EXPECT_EQ(walked, Expected(from, c.length));
  }

  // Within one segment from 10 to 10: nothing.
  TChain big({20});
  TReadOnlySequence empty(big[0], 10, big[0], 10);
  EXPECT_EQ(empty.Length(), 0);
  EXPECT_EQ(empty.First().Count, 0);
  EXPECT_EQ(TReadOnlySequence().Length(), 0);
  EXPECT_EQ(TReadOnlySequence().First(), TMemorySpan{});
  TPipePosition none;
  TMemorySpan m;
  EXPECT_FALSE(TReadOnlySequence().TryGet(none, m));

  EXPECT_THROW(TReadOnlySequence(nullptr, 0, big[0], 0), ArgumentException);
  EXPECT_THROW(TReadOnlySequence(big[0], -1, big[0], 0), ArgumentException);
  EXPECT_THROW(TReadOnlySequence(big[0], 0, big[0], -1), ArgumentException);
}

TEST(ReadOnlySequence, PositionsFollowTheStartRuleAcrossSegments) {
  TChain chain({5, 0, 7, 3});
  const TReadOnlySequence seq = chain.All();
  struct Case {
    int64_t offset;
    int seg;
    int32_t index;
  } cases[] = {
      {0, 0, 0},
      {4, 0, 4},
      {5, 2, 0}, // the end of segment 0 is index 0 of the next non-empty
                 // one
      {11, 2, 6},
      {12, 3, 0},
      {14, 3, 2},
      {15, 3, 3},
  };
  for (auto& c : cases) {
    TPipePosition p = seq.GetPosition(c.offset);
    EXPECT_EQ(p, (TPipePosition{chain[c.seg], c.index})) << c.offset;
    EXPECT_EQ(TReadOnlySequence::GetIndex(p), c.index);
  }
  EXPECT_EQ(seq.GetPosition(3, seq.GetPosition(4)), (TPipePosition{chain[2], 2}));
  EXPECT_EQ(MessageOf<ArgumentException>([&] { seq.GetPosition(-1); }), "Offset");
  EXPECT_THROW(seq.GetPosition(16), ArgumentException);

  EXPECT_EQ(seq.PositionOf(ByteAt(0)), (TPipePosition{chain[0], 0}));
  EXPECT_EQ(seq.PositionOf(ByteAt(9)), (TPipePosition{chain[2], 4}));
  EXPECT_EQ(seq.PositionOf(ByteAt(14)), (TPipePosition{chain[3], 2}));
  EXPECT_EQ(seq.PositionOf(0xFF), TPipePosition{}); // ByteAt never gives 0xFF below 15
  // A byte of the chain outside the sequence is not found.
  TReadOnlySequence part(chain[0], 1, chain[3], 1);
  EXPECT_EQ(part.PositionOf(ByteAt(0)), TPipePosition{});
  EXPECT_EQ(part.PositionOf(ByteAt(13)), TPipePosition{});
}

// Every form of Slice, for every start and length over a chain with an empty segment, against
// the bytes it must cover.
TEST(ReadOnlySequence, EverySliceFormAgreesWithTheBytes) {
  TChain chain({5, 0, 7, 3});
  const TReadOnlySequence seq = chain.All();
  const int64_t n = seq.Length();
  for (int64_t start = 0; start <= n; ++start) {
    const TPipePosition startPos = seq.GetPosition(start);
    EXPECT_EQ(seq.Slice(start).ToArray(), Expected(start, n - start)) << start;
    EXPECT_EQ(seq.Slice(startPos).ToArray(), Expected(start, n - start)) << start;
    for (int64_t length = 0; start + length <= n; ++length) {
      const TBytes want = Expected(start, length);
      const TReadOnlySequence a = seq.Slice(start, length);
      EXPECT_EQ(a.ToArray(), want) << start << "+" << length;
      EXPECT_EQ(a.Length(), length);
      const TReadOnlySequence b = seq.Slice(startPos, length);
      EXPECT_EQ(b.ToArray(), want) << start << "+" << length;
      const TPipePosition endPos = seq.GetPosition(start + length);
      EXPECT_EQ(seq.Slice(start, endPos).ToArray(), want) << start << "+" << length;
      EXPECT_EQ(seq.Slice(startPos, endPos).ToArray(), want) << start << "+" << length;
      // An end given by a length stays at the end of its segment (the end rule).
      if (length > 0) {
        EXPECT_NE(a.EndIndex(), 0) << start << "+" << length;
      }
    }
  }
  EXPECT_EQ(seq.Slice(int64_t(0)).Start(), seq.Start());
  EXPECT_EQ(seq.Slice(TPipePosition{}).Start(), seq.Start());
}

TEST(ReadOnlySequence, SliceRejectsBadArguments) {
  TChain chain({5, 0, 7, 3});
  const TReadOnlySequence seq = chain.All();
  const TReadOnlySequence inner(chain[0], 2, chain[2], 4); // 7 bytes
  const TPipePosition outside{chain[3], 1};                // after inner's end
  const TPipePosition before{chain[0], 1};                 // before inner's start
  struct Case {
    const char* name;
    std::function<void()> call;
    const Char* text;
  } cases[] = {
      {"negative start", [&] { seq.Slice(-1, 2); }, u"Start, Count"},
      {"negative length", [&] { seq.Slice(1, -2); }, u"Start, Count"},
      {"start past end", [&] { seq.Slice(16, 0); }, u"Start"},
      {"length past end", [&] { seq.Slice(10, 6); }, u"Count"},
      {"huge length", [&] { seq.Slice(1, INT64_MAX); }, u"Count"},
      {"end pos: negative start", [&] { seq.Slice(-1, seq.End()); }, u"Start"},
      {"end pos: negative index",
       [&] {
         seq.Slice(0, TPipePosition{chain[2], -1});
       },
       u"EndPos"},
      {"end pos: start after it", [&] { seq.Slice(6, seq.GetPosition(5)); }, u"Start"},
      {"end pos: outside", [&] { inner.Slice(0, outside); }, u"Position out of range"},
      {"start pos: negative length", [&] { seq.Slice(seq.Start(), -1); }, u"Count"},
      {"start pos: negative index",
       [&] {
         seq.Slice(TPipePosition{chain[0], -1}, 1);
       },
       u"Start"},
      {"start pos: length past end", [&] { seq.Slice(seq.GetPosition(10), 6); }, u"Count"},
      {"start pos: outside", [&] { inner.Slice(before, 1); }, u"Position out of range"},
      {"positions reversed", [&] { seq.Slice(seq.GetPosition(6), seq.GetPosition(5)); },
       u"Position out of range"},
      {"positions: end outside", [&] { inner.Slice(inner.Start(), outside); },
       u"Position out of range"},
      {"position outside", [&] { inner.Slice(outside); }, u"Position out of range"},
      {"index past end segment",
       [&] {
         inner.Slice(TPipePosition{chain[2], 5});
       },
       u"Position out of range"},
      {"one-argument negative", [&] { seq.Slice(int64_t(-1)); }, u"Start"},
      {"one-argument past end", [&] { seq.Slice(int64_t(16)); }, u"Start"},
  };
  for (auto& c : cases)
    EXPECT_EQ(MessageOf<ArgumentException>(c.call), StringToUtf8(c.text)) << c.name;
}

TEST(ReadOnlySequence, BrokenChainIsReportedNotOverrun) {
  TChain chain({4, 4, 4});
  TReadOnlySequence seq(chain[0], 0, chain[2], 4);
  chain[1]->SetNext(nullptr); // the end segment is no longer reachable
  const char* text = "End position was not reached during enumeration";
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { seq.ToArray(); }), text);
  TPipePosition pos{chain[1], 0};
  TMemorySpan m;
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { seq.TryGet(pos, m); }), text);
  EXPECT_EQ(seq.PositionOf(ByteAt(10)), TPipePosition{});
  EXPECT_EQ(MessageOf<ArgumentException>([&] { seq.Slice(9, 1); }), "BeginObject");
}
