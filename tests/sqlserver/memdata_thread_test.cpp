// The record store in its thread-safe mode: a background fetch appends while the caller reads.
// Run under ThreadSanitizer as well (build/tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "rtl/Strings.h"
#include "sqlserver/platform/MemData.h"

using namespace lorq;

TEST(MemDataThreads, ReaderSeesEveryRowWhileAnotherThreadAppends) {
  constexpr int kRows = 20000;
  TMemData d;
  for (auto [name, type] : {std::pair{u"id", dtInt32}, std::pair{u"text", dtWideString},
                            std::pair{u"amount", dtFMTBCD}}) {
    auto f = std::make_unique<TFieldDesc>();
    f->Name = name;
    f->DataType = type;
    d.AddField(std::move(f));
  }
  d.Open();
  d.SetThreadSafe(true);
  std::atomic<bool> done{false};
  std::thread appender([&] {
    auto b = d.AllocRecBuf();
    for (int i = 0; i < kRows; ++i) {
      d.InitRecord(*b);
      d.PutInt64(1, *b, i);
      d.PutString(2, *b, u"row " + IntToStr(i));
      d.PutDecimal(3, *b, TDecimal::FromInt64(i, 2));
      d.AppendRecord(*b);
    }
    done.store(true);
  });
  // The reader starts on an empty store and follows the appender: at the end it waits on the
  // last row it read, so the next call picks up rows appended meanwhile.
  int seen = 0;
  bool ok = true;
  auto buf = d.AllocRecBuf();
  d.SetToBegin();
  while (seen < kRows) {
    const bool finished = done.load();
    if (!d.GetNextRecord(buf.get())) {
      if (finished && d.RecordCount() == seen) break;
      std::this_thread::yield();
      continue;
    }
    TRecordView r = d.Current();
    ok = ok && d.GetInt64(1, r) == seen &&
         d.GetString(2, buf->View()) == u"row " + IntToStr(seen) &&
         d.GetDecimal(3, r) == TDecimal::FromInt64(seen, 2);
    // Bookmarks and counts are taken under the same lock as the appends.
    ok = ok && d.BookmarkValid(d.GetBookmark()) && d.RecordCount() > seen;
    ++seen;
  }
  appender.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(seen, kRows);
  EXPECT_EQ(d.RecordCount(), kRows);
}

// A reader that waits at the end of an empty store for the fetch to bring the first row: the
// end flag the appender clears is read under the same lock.
TEST(MemDataThreads, AReaderWaitingAtTheEndSeesTheFirstRowArrive) {
  TMemData d;
  auto f = std::make_unique<TFieldDesc>();
  f->Name = u"id";
  f->DataType = dtInt32;
  d.AddField(std::move(f));
  d.Open();
  d.SetThreadSafe(true);
  d.SetToBegin();
  ASSERT_TRUE(d.GetEOF());
  std::thread appender([&] {
    auto b = d.AllocRecBuf();
    for (int i = 0; i < 3; ++i) {
      d.InitRecord(*b);
      d.PutInt64(1, *b, i);
      d.AppendRecord(*b);
    }
  });
  while (d.GetEOF())
    std::this_thread::yield();
  TRecordView r;
  ASSERT_TRUE(d.GetNextRecord(r));
  EXPECT_EQ(d.GetInt64(1, r), 0);
  appender.join();
}
