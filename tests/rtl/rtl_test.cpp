#include <gtest/gtest.h>

#include <iconv.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "rtl/Rtl.h"

using namespace lorq;

TEST(Format, PlatformFormatStrings) {
  struct Case {
    String got, want;
  } cases[] = {
      {Format(u"%d", 42), u"42"},
      {Format(u"%d", -7), u"-7"},
      {Format(u"%.4d", -7), u"-0007"},
      {Format(u"%5d|%-5d|", 12, 12), u"   12|12   |"},
      {Format(u"%x", 255), u"FF"},
      {Format(u"%.2X", 5), u"05"},
      {Format(u"%x", int32_t(-1)), u"FFFFFFFF"},
      {Format(u"%x", int64_t(-1)), u"FFFFFFFFFFFFFFFF"},
      {Format(u"%u", int32_t(-1)), u"4294967295"},
      {Format(u"%s and %s", u"a", String(u"b")), u"a and b"},
      {Format(u"%.3s", u"abcdef"), u"abc"},
      {Format(u"%s", std::string("\xC3\xA9")), u"\u00E9"},
      {Format(u"%1:s %0:s %s", u"x", u"y"), u"y x y"},
      {Format(u"%*d", 4, 7), u"   7"},
      {Format(u"100%%"), u"100%"},
      {Format(u"%f", 1.5), u"1.50"},
      {Format(u"%.3f", 2.0), u"2.000"},
      {Format(u"%n", 1234567.891), u"1,234,567.89"},
      {Format(u"%e", 1234.5), u"1.23450000000000E+003"},
      {Format(u"%g", 0.5), u"0.5"},
      {Format(u"Socket Error Code: %d($%X)", 111, 111), u"Socket Error Code: 111($6F)"},
  };
  for (auto& c : cases)
    EXPECT_EQ(StringToUtf8(c.got), StringToUtf8(c.want));
}

TEST(Format, MismatchRaisesConvertError) {
  EXPECT_THROW(Format(u"%d", u"text"), EConvertError);
  EXPECT_THROW(Format(u"%s %s", u"one"), EConvertError);
  EXPECT_THROW(Format(u"%", 1), EConvertError);
  EXPECT_THROW(Format(u"%q", 1), EConvertError);
}

TEST(Format, WidthAndPrecisionFromArgumentsAreBounded) {
  // Taken from the arguments, they meet the same bound as written ones, instead of asking for
  // gigabytes of padding or zeros.
  EXPECT_THROW(Format(u"%*d", INT32_MAX, 1), EConvertError);
  EXPECT_THROW(Format(u"%.*d", INT32_MAX, 1), EConvertError);
  EXPECT_THROW(Format(u"%*s", int64_t(1) << 40, u"x"), EConvertError);
  EXPECT_THROW(Format(u"%*s", uint64_t(1) << 63, u"x"), EConvertError);
  EXPECT_THROW(Format(u"%200000d", 1), EConvertError);
  EXPECT_EQ(Format(u"%*d|%.*d", -3, 7, 3, 7), u"7|007");
}

TEST(Strings, Utf8RoundTripAndMalformedInput) {
  String s = u"a\u00E9\u4E2D\U0001F600z";
  EXPECT_EQ(Utf8ToString(StringToUtf8(s)), s);
  // Truncated, overlong and surrogate encodings become U+FFFD, never read past the end.
  EXPECT_EQ(Utf8ToString(std::string("\xE4\xB8")), u"\uFFFD");
  EXPECT_EQ(Utf8ToString(std::string("\xC0\xAF")), u"\uFFFD");
  EXPECT_EQ(Utf8ToString(std::string("\xED\xA0\x80x")), u"\uFFFDx");
  EXPECT_EQ(StringToUtf8(String(1, Char(0xD800))), "\xEF\xBF\xBD");
}

TEST(Strings, Utf8DecodingAtEveryOffsetOfTheAsciiRuns) {
  // ASCII is taken 32, 16 or 8 bytes at a time: each kind of sequence, whole, broken or cut
  // by the end, placed after and before ASCII runs of every length around those widths; also
  // decoded into a buffer used before, longer or shorter than the result.
  struct Piece {
    const char* bytes;
    const char16_t* want;
  };
  const Piece pieces[] = {{"\xC3\xBC", u"\u00FC"},
                          {"\xE2\x82\xAC", u"\u20AC"},
                          {"\xF0\x9F\x98\x80", u"\U0001F600"},
                          {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                          {"\xF4\x90\x80\x80", u"\uFFFD"},
                          {"\xE4\xB8", u"\uFFFD"},
                          {"\xC0\xAF", u"\uFFFD"},
                          {"\xED\xA0\x80", u"\uFFFD"},
                          {"\x80", u"\uFFFD"},
                          {"\xFF", u"\uFFFD"},
                          {"\x7F", u"\x7F"},
                          {"", u""}};
  String reused;
  for (const Piece& piece : pieces)
    for (size_t before = 0; before <= 66; ++before)
      for (size_t after : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65}) {
        const std::string bytes = std::string(before, 'a') + piece.bytes + std::string(after, 'b');
        const String want = String(before, u'a') + piece.want + String(after, u'b');
        EXPECT_EQ(Utf8ToString(bytes), want) << before << " " << after << " " << bytes;
        for (size_t stale : {size_t(0), want.size() / 2, want.size() + 40}) {
          reused.assign(stale, u'#');
          Utf8ToString(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), reused);
          EXPECT_EQ(reused, want) << before << " " << after << " " << stale << " " << bytes;
        }
      }
  // A truncated sequence at the very end swallows nothing that follows: there is nothing.
  EXPECT_EQ(Utf8ToString(std::string(9, 'x') + "\xF0\x9F\x98"), String(9, u'x') + u"\uFFFD");
}

TEST(Strings, Helpers) {
  int64_t v;
  EXPECT_TRUE(TryStrToInt64(u"-9223372036854775808", v));
  EXPECT_EQ(v, INT64_MIN);
  EXPECT_FALSE(TryStrToInt64(u"9223372036854775808", v));
  EXPECT_FALSE(TryStrToInt64(u"12a", v));
  EXPECT_FALSE(TryStrToInt64(u"", v));
  EXPECT_TRUE(SameText(u"Select", u"SELECT"));
  EXPECT_EQ(Trim(u" \t x y \r\n"), u"x y");
  EXPECT_EQ(Pos(u"lo", u"hello"), 4u);
  EXPECT_EQ(Pos(u"zz", u"hello"), 0u);
  EXPECT_EQ(StringReplaceAll(u"a-b-c", u"-", u"--"), u"a--b--c");
}

TEST(Exception, CloneKeepsClassAndMessage) {
  ArgumentException e(u"ProxyOptions");
  std::unique_ptr<Exception> c = e.Clone();
  EXPECT_STREQ(c->ClassName(), "ArgumentException");
  EXPECT_THROW(c->Raise(), ArgumentException);
  EXPECT_STREQ(c->what(), "ProxyOptions");
  try {
    LORQ_ASSERT(1 + 1 == 3);
    FAIL();
  } catch (const EAssertionFailed& a) {
    EXPECT_NE(std::string(a.what()).find("rtl_test.cpp"), std::string::npos);
  }
}

TEST(Sync, ManualAndAutoResetEvents) {
  auto m = CreateEvent(false);
  EXPECT_EQ(m->WaitFor(10), TWaitResult::wrTimeout);
  m->SetEvent();
  EXPECT_EQ(m->WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(m->WaitFor(0), TWaitResult::wrSignaled); // stays signalled until reset
  m->ResetEvent();
  EXPECT_EQ(m->WaitFor(0), TWaitResult::wrTimeout);

  TEvent a(false, true);
  EXPECT_EQ(a.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(a.WaitFor(0), TWaitResult::wrTimeout); // auto reset

  TEvent wake(true, false);
  std::thread t([&] { wake.SetEvent(); });
  EXPECT_EQ(wake.WaitFor(INFINITE), TWaitResult::wrSignaled);
  t.join();
}

TEST(Time, TickIntervalSurvivesWrapAround) {
  EXPECT_EQ(GetTickInterval(10, 25), 15u);
  EXPECT_EQ(GetTickInterval(0xFFFFFFF0u, 0x10u), 0x20u);
  EXPECT_EQ(SecondsToWaitMs(3000000), MaxWaitMs);
  EXPECT_EQ(SecondsToWaitMs(15), 15000);
}

TEST(Time, DateTimeEncodeDecode) {
  struct Case {
    int y, m, d, h, n, s, ms;
    double serial;
  } cases[] = {{1899, 12, 30, 0, 0, 0, 0, 0.0},
               {1970, 1, 1, 0, 0, 0, 0, 25569.0},
               {2000, 2, 29, 12, 0, 0, 0, 36585.5},
               {1, 1, 1, 0, 0, 0, 0, -693593.0},
               {9999, 12, 31, 23, 59, 59, 999, -1}};
  for (auto& c : cases) {
    TDateTime dt = EncodeDateTime(c.y, c.m, c.d, c.h, c.n, c.s, c.ms);
    if (c.serial != -1) {
      EXPECT_DOUBLE_EQ(dt, c.serial);
    }
    int y, m, d, h, n, s, ms;
    DecodeDateTime(dt, y, m, d, h, n, s, ms);
    EXPECT_EQ((std::array<int, 7>{y, m, d, h, n, s, ms}),
              (std::array<int, 7>{c.y, c.m, c.d, c.h, c.n, c.s, c.ms}));
  }
  EXPECT_THROW(EncodeDateTime(2001, 2, 29, 0, 0, 0, 0), EConvertError);
  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(1700000000)), 1700000000);
}

TEST(Time, LocalOffsetIsTheOneInForceAtTheInstant) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(LocalOffsetMinutesAt(EncodeDateTime(2024, 1, 15, 12, 0, 0, 0)), 60);
  EXPECT_EQ(LocalOffsetMinutesAt(EncodeDateTime(2024, 7, 15, 12, 0, 0, 0)), 120);
  TDateTime local = EncodeDateTime(2024, 7, 15, 14, 0, 0, 0);
  EXPECT_NEAR(LocalToUTC(local), EncodeDateTime(2024, 7, 15, 12, 0, 0, 0), 1e-9);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

namespace {
class Counter : public TThread {
public:
  std::atomic<int> loops{0};
  ~Counter() override { TerminateAndWait(); }

protected:
  void Execute() override {
    while (!Terminated()) {
      ++loops;
      Sleep(1);
    }
  }
};
class Thrower : public TThread {
public:
  ~Thrower() override { TerminateAndWait(); }

protected:
  void Execute() override { throw InvalidOperationException(u"boom"); }
};
} // namespace

TEST(Thread, TerminateJoinsAndExceptionsAreKept) {
  Counter c;
  c.Start();
  while (c.loops < 3)
    Sleep(1);
  c.TerminateAndWait();
  EXPECT_TRUE(c.Finished());
  EXPECT_NE(c.ThreadID(), GetCurrentThreadID());

  Thrower t;
  t.Start();
  t.WaitFor();
  ASSERT_TRUE(t.FatalException());
  EXPECT_THROW(std::rethrow_exception(t.FatalException()), InvalidOperationException);
}

TEST(Streams, MemoryAndFileStreams) {
  TMemoryStream m;
  m.WriteBuffer("hello", 5);
  m.SetPosition(1);
  char buf[8] = {};
  EXPECT_EQ(m.Read(buf, 8), 4);
  EXPECT_STREQ(buf, "ello");
  EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);

  char tmpl[] = "/tmp/lorq-rtl-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  String path = Utf8ToString(tmpl);
  m.SaveToFile(path);
  TMemoryStream back;
  back.LoadFromFile(path);
  EXPECT_EQ(back.Bytes(), m.Bytes());
  EXPECT_TRUE(DeleteFile(path));
  EXPECT_THROW(TFileStream(path, fmOpenRead), EFOpenError);
}

TEST(Streams, PositionsNearTheEndOfTheRangeAreRefused) {
  // A position near the end of the 64-bit range must not reach the copy.
  TMemoryStream m;
  m.WriteBuffer("abc", 3);
  EXPECT_EQ(m.Seek(INT64_MAX, TSeekOrigin::soBeginning), INT64_MAX);
  EXPECT_EQ(m.Seek(INT64_MAX, TSeekOrigin::soCurrent), INT64_MAX); // saturates
  EXPECT_EQ(m.Write("xyz", 3), 0);
  EXPECT_THROW(m.WriteBuffer("xyz", 3), EWriteError);
  EXPECT_EQ(m.Size(), 3);
  EXPECT_EQ(m.Seek(INT64_MIN, TSeekOrigin::soCurrent), 0);
}

TEST(Encoding, StatefulCodePageEndsInItsInitialState) {
  // ISO-2022-JP switches to JIS X 0208 with ESC $ B; the text must switch back with ESC ( B,
  // or the next text appended to it is read as kanji.
  const TEncoding& e = TEncoding::GetEncoding(50220);
  TBytes b = e.GetBytes(u"\u65E5");
  ASSERT_GE(b.size(), 3u);
  EXPECT_EQ(TBytes(b.end() - 3, b.end()), (TBytes{0x1B, '(', 'B'}));
  EXPECT_EQ(e.GetString(b), u"\u65E5");
}

TEST(Encoding, CodePagesRoundTrip) {
  struct Case {
    int cp;
    String text;
    TBytes bytes;
  } cases[] = {
      {1252, u"caf\u00E9 \u20AC", {'c', 'a', 'f', 0xE9, ' ', 0x80}},
      {1251, u"\u0416", {0xC6}},
      {28595, u"\u0416", {0xB6}},
      {65001, u"\u00E9", {0xC3, 0xA9}},
      {1200, u"A", {'A', 0}},
      {1201, u"A", {0, 'A'}},
      {932, u"\u3042", {0x82, 0xA0}},
  };
  for (auto& c : cases) {
    const TEncoding& e = TEncoding::GetEncoding(c.cp);
    EXPECT_EQ(e.GetBytes(c.text), c.bytes) << c.cp;
    EXPECT_EQ(e.GetString(c.bytes), c.text) << c.cp;
  }
  // Unmappable characters become '?', invalid bytes U+FFFD, and nothing is lost around them.
  EXPECT_EQ(TEncoding::GetEncoding(1252).GetBytes(u"a\u4E2Db"), (TBytes{'a', '?', 'b'}));
  EXPECT_EQ(TEncoding::GetEncoding(932).GetString(TBytes{'a', 0x82}), u"a\uFFFD");
  EXPECT_THROW(TEncoding::GetEncoding(99999), EEncodingError);
}

// The converters an encoding keeps give what a fresh iconv conversion gives, byte by byte, as
// text and as UTF-8; a conversion left in a shift state does not leak into the next one; and
// threads may share an encoding.
TEST(Encoding, KeptConvertersAnswerAsFreshOnesDo) {
  auto fresh = [](const char* From, const uint8_t* P, size_t N) {
    iconv_t cd = iconv_open("UTF-16LE", From);
    EXPECT_NE(cd, (iconv_t)-1);
    char16_t out[8] = {};
    char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(P));
    char* o = reinterpret_cast<char*>(out);
    size_t inLeft = N, outLeft = sizeof out;
    // 1255 holds a letter back for a combining mark until the end.
    const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &o, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    return ok ? String(out, (sizeof out - outLeft) / 2) : String(u"\uFFFD");
  };
  for (int cp : {437, 850, 1250, 1251, 1252, 1253, 1257, 28592, 20866, 1255}) {
    const TEncoding& e = TEncoding::GetEncoding(cp);
    const std::string name = CodePageToIconvName(cp);
    for (int b = 0; b < 256; ++b) {
      const uint8_t byte = static_cast<uint8_t>(b);
      const String want = fresh(name.c_str(), &byte, 1);
      EXPECT_EQ(e.GetString(&byte, 1), want) << cp << " " << b;
      EXPECT_EQ(e.ToUtf8(&byte, 1), StringToUtf8(want)) << cp << " " << b;
    }
  }
  // Cut inside JIS X 0208 (ESC $ B and one kanji): the next text starts from ASCII again.
  const TEncoding& jis = TEncoding::GetEncoding(50220);
  const TBytes shifted = {0x1B, '$', 'B', 0x46, 0x7C};
  EXPECT_EQ(jis.GetString(shifted), u"\u65E5");
  EXPECT_EQ(jis.GetString(TBytes{'F', '|'}), u"F|");
  // Shared by threads: every conversion comes out whole.
  const TEncoding& cp437 = TEncoding::GetEncoding(437);
  const TEncoding& sjis = TEncoding::GetEncoding(932);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (cp437.ToUtf8(reinterpret_cast<const uint8_t*>("\x90t\x82"), 3) != "\u00c9t\u00e9")
          ++wrong;
        if (sjis.GetString(TBytes{0x82, 0xA0, 'x'}) != u"\u3042x") ++wrong;
        if (sjis.GetBytes(u"\u3042x") != TBytes{0x82, 0xA0, 'x'}) ++wrong;
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(wrong.load(), 0);
}

namespace {
class TA : public TPersistent {
public:
  int v = 0;
  const char* ClassName() const override { return "TA"; }

protected:
  void AssignTo(TPersistent& d) const override {
    if (auto* a = dynamic_cast<TA*>(&d))
      a->v = v;
    else
      TPersistent::AssignTo(d);
  }
};
class TB : public TPersistent {
  const char* ClassName() const override { return "TB"; }
};
} // namespace

TEST(Persistent, AssignCopiesOrRaisesConvertError) {
  TA a, b;
  a.v = 5;
  b.Assign(a);
  EXPECT_EQ(b.v, 5);
  TB x;
  try {
    x.Assign(a);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TA to a TB");
  }
}

TEST(Time, DecodeRefusesValuesWithoutADate) {
  int y, m, d, h, n, s, ms;
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -693594.5, 2958466.0}) {
    EXPECT_THROW(DecodeDateTime(bad, y, m, d, h, n, s, ms), EConvertError) << bad;
  }
  DecodeDateTime(2958465.99999, y, m, d, h, n, s, ms);
  EXPECT_EQ(y, 9999);
}
