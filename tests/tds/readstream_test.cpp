#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <variant>

#include "MemSession.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// A list of typed values, written with the write buffer and read back with the stream.
using Value = std::variant<int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t,
                           float, double, TBytes, String>;

struct Script {
  std::vector<Value> Values;
  TBytes Payload;

  void Build() {
    TTdsWriteBuffer b;
    for (const Value& v : Values) {
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, TBytes>) {
              b.WriteUInt16(static_cast<uint16_t>(x.size()));
              b.WriteBytes(x.data(), static_cast<int32_t>(x.size()));
            } else if constexpr (std::is_same_v<T, String>) {
              b.WriteUInt8(static_cast<uint8_t>(x.size())); // B_VARCHAR counts characters
              b.WriteUnicodeText(x);
            } else {
              b.WriteBytes(&x, sizeof(x));
            }
          },
          v);
    }
    Payload.assign(b.GetData(), b.GetData() + b.WritePosition());
  }

  void ReadBack(TTdsReadStream& s) const {
    for (size_t i = 0; i < Values.size(); ++i) {
      std::visit(
          [&](const auto& want) {
            using T = std::decay_t<decltype(want)>;
            Value got;
            if constexpr (std::is_same_v<T, int8_t>) got = s.ReadInt8();
            if constexpr (std::is_same_v<T, uint8_t>) got = s.ReadUInt8();
            if constexpr (std::is_same_v<T, int16_t>) got = s.ReadInt16();
            if constexpr (std::is_same_v<T, uint16_t>) got = s.ReadUInt16();
            if constexpr (std::is_same_v<T, int32_t>) got = s.ReadInt32();
            if constexpr (std::is_same_v<T, uint32_t>) got = s.ReadUInt32();
            if constexpr (std::is_same_v<T, int64_t>) got = s.ReadInt64();
            if constexpr (std::is_same_v<T, uint64_t>) got = s.ReadUInt64();
            if constexpr (std::is_same_v<T, float>) got = s.ReadSingle();
            if constexpr (std::is_same_v<T, double>) got = s.ReadDouble();
            if constexpr (std::is_same_v<T, TBytes>) got = s.ReadUSVarBytes();
            if constexpr (std::is_same_v<T, String>) got = s.ReadBVarText(false);
            ASSERT_TRUE(got == Value(want)) << "value " << i;
          },
          Values[i]);
    }
  }
};

// Values of every width, a run that puts an int32, an int64 and a text across the first 64 KB
// block boundary, and a byte array spanning a whole block.
Script BigScript() {
  Script s;
  s.Values = {int8_t(-5),          uint8_t(250),          int16_t(-12345),  uint16_t(54321),
              int32_t(-123456789), uint32_t(4000000000u), int64_t(-1),      uint64_t(1) << 63,
              float(3.25f),        double(-1e300),        String(u"héllo"), TBytes{1, 2, 3}};
  s.Build();
  // Pad so that the int32 below starts 2 bytes before the end of block 0.
  size_t pad = 65532 - 2 - s.Payload.size() - 2;
  TBytes padding(pad);
  for (size_t i = 0; i < pad; ++i)
    padding[i] = static_cast<uint8_t>(i * 31);
  s.Values.push_back(padding);
  s.Values.push_back(int32_t(0x7EADBEEF));
  s.Values.push_back(int64_t(0x0102030405060708));
  s.Values.push_back(String(u"across the boundary"));
  s.Values.push_back(TBytes(65535, 0x5C));
  s.Values.push_back(double(2.5));
  s.Values.push_back(uint16_t(0xFFFF));
  s.Build();
  return s;
}

Script SmallScript() {
  Script s;
  s.Values = {int8_t(1),   uint16_t(2),  int32_t(3),  String(u"abc"), int64_t(4),
              double(5.5), TBytes{9, 9}, uint32_t(7), float(-1.5f),   uint8_t(8)};
  s.Build();
  return s;
}

} // namespace

TEST(ReadStream, TypedValuesReadTheSameWhateverThePacketAndReadSizes) {
  static const Script script = BigScript();
  ASSERT_GT(script.Payload.size(), 2u * 65532);
  // Payload sizes of packets of 9, 15, 512 and 32767 bytes; then the transport giving 3 bytes
  // per read.
  for (int32_t chunk : {1, 7, 504, 32759}) {
    for (int32_t slice : {1 << 30, 3}) {
      if (slice == 3 && chunk == 1) continue; // the same path, only slower
      TMemSession session;
      session.SetPacketSize(32767);
      session.SetLoggedIn(true);
      session.QueueMessage(script.Payload, chunk);
      session.ReadSlice = slice;
      TMemContext ctx(&session);
      TTdsReadStream& s = ctx.ReadStream();
      s.StopAndReset();
      ctx.BeginAnswer();
      script.ReadBack(s);
      EXPECT_EQ(s.Position(), static_cast<int64_t>(script.Payload.size())) << chunk;
      EXPECT_FALSE(s.HasData());
      EXPECT_TRUE(ctx.EndOfMessage());
      EXPECT_THROW(s.ReadUInt8(), ETdsError) << "reading past the end";
      // Consumed blocks were released as reading passed them; block 0 stays.
      EXPECT_LE(s.HeldBlocks(), 2);
    }
  }
}

TEST(ReadStream, FetchAllThenPositionsPeekSkipAndMarks) {
  Script script = BigScript();
  TMemSession session;
  session.SetPacketSize(4096);
  session.SetLoggedIn(true);
  session.QueueMessage(script.Payload, 4088);
  TMemContext ctx(&session);
  TTdsReadStream& s = ctx.ReadStream();
  s.StopAndReset();
  ctx.BeginAnswer();
  s.FetchAll();
  EXPECT_EQ(s.Size(), static_cast<int64_t>(script.Payload.size()));
  // FetchPacket after the last packet answers True without reading.
  int32_t reads = session.Reads;
  EXPECT_TRUE(s.FetchPacket());
  EXPECT_EQ(session.Reads, reads);

  const TBytes& p = script.Payload;
  // Peek far ahead: the position does not move.
  uint8_t peeked[6];
  s.Peek(peeked, 6, 65529);
  EXPECT_EQ(TBytes(peeked, peeked + 6), TBytes(p.begin() + 65529, p.begin() + 65535));
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.PeekUInt8(), p[0]);
  EXPECT_EQ(s.Position(), 0);

  s.Skip(65532);
  s.ReadUInt8();
  EXPECT_EQ(s.Position(), 65533);
  // A mark behind the position does nothing and is cleared.
  s.SetMark(10);
  s.SkipToMark();
  EXPECT_EQ(s.Position(), 65533);
  EXPECT_EQ(s.Mark(), -1);
  s.SetMark(65540);
  s.SkipToMark();
  EXPECT_EQ(s.Position(), 65540);
  EXPECT_EQ(s.ReadUInt8(), p[65540]);
}

TEST(ReadStream, PeekKeepsBlocksItReachedUntilReadPast) {
  TBytes payload(3 * 65532 + 100);
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<uint8_t>(i ^ (i >> 8));
  TMemSession session;
  session.SetPacketSize(32767);
  session.SetLoggedIn(true);
  session.QueueMessage(payload, 32759);
  TMemContext ctx(&session);
  TTdsReadStream& s = ctx.ReadStream();
  s.StopAndReset();
  ctx.BeginAnswer();
  s.Skip(65532 + 10); // into block 1
  uint8_t b;
  s.Peek(&b, 1, 2 * 65532); // into block 3, not fetched yet
  EXPECT_EQ(b, payload[65532 + 10 + 2 * 65532]);
  EXPECT_EQ(s.Position(), 65532 + 10);
  EXPECT_EQ(s.HeldBlocks(), 4); // the peek released nothing
  s.Skip(2 * 65532);
  EXPECT_EQ(s.HeldBlocks(), 2); // block 0 and the current one
  EXPECT_EQ(s.ReadUInt8(), payload[65532 + 10 + 2 * 65532]);
}

TEST(ReadStream, TextEdgeCases) {
  TTdsWriteBuffer b;
  b.WriteUInt8(0);            // BVarText of length 0
  b.WriteUInt8(0x42);         // the next byte
  b.WriteUnicodeText(u"abc"); // "abc" ...
  b.WriteUInt16(0);           // ... padded with two zero code units
  b.WriteUInt16(0);
  b.WriteUInt8(2); // ANSI text, default code page (UTF-8 here)
  b.WriteAnsiText("\xC3\xA9");
  TMemSession session;
  session.SetLoggedIn(true);
  session.QueueMessage(TBytes(b.GetData(), b.GetData() + b.WritePosition()), 4088);
  TMemContext ctx(&session);
  TTdsReadStream& s = ctx.ReadStream();
  s.StopAndReset();
  ctx.BeginAnswer();
  EXPECT_EQ(s.ReadBVarText(false), u"");
  EXPECT_EQ(s.ReadUInt8(), 0x42);
  EXPECT_EQ(s.ReadString(5, false), u"abc");
  EXPECT_EQ(s.ReadBVarText(true), u"\u00e9");
  EXPECT_EQ(s.ReadString(0, false), u"");
}

TEST(ReadStream, TruncationAtEveryByteRaisesEndOfMessage) {
  const Script script = SmallScript();
  for (size_t cut = 0; cut < script.Payload.size(); ++cut) {
    TBytes part(script.Payload.begin(), script.Payload.begin() + cut);
    // The server ends the message early: the last packet arrives with too few bytes.
    TMemSession session;
    session.SetLoggedIn(true);
    session.QueueMessage(part, 5);
    TMemContext ctx(&session);
    TTdsReadStream& s = ctx.ReadStream();
    s.StopAndReset();
    ctx.BeginAnswer();
    try {
      script.ReadBack(s);
      ADD_FAILURE() << "cut " << cut << ": read past the end";
    } catch (const ETdsError& e) {
      EXPECT_EQ(e.Message(), SUnexpectedEndOfMessage) << cut;
    }
  }
}

TEST(ReadStream, TransportEndingMidMessageReportsOnceThenEndsTheAnswer) {
  const Script script = SmallScript();
  for (size_t cut : {size_t(0), size_t(3), size_t(8), size_t(20)}) {
    TMemSession session;
    session.SetLoggedIn(true);
    session.QueueMessage(script.Payload, 4088);
    session.In.resize(cut); // the connection drops
    // Without an error handler the session raises the transport's failure.
    {
      TMemContext ctx(&session);
      ctx.ReadStream().StopAndReset();
      ctx.BeginAnswer();
      EXPECT_THROW(script.ReadBack(ctx.ReadStream()), ETdsError) << cut;
    }
    // With a handler that only records it: one call, then the end-of-message error.
    TMemSession quiet;
    quiet.SetLoggedIn(true);
    quiet.QueueMessage(script.Payload, 4088);
    quiet.In.resize(cut);
    int calls = 0;
    String msg;
    quiet.SetErrorHandler([&](int32_t, const String& m, void*) {
      ++calls;
      msg = m;
    });
    TMemContext ctx(&quiet);
    ctx.ReadStream().StopAndReset();
    ctx.BeginAnswer();
    try {
      script.ReadBack(ctx.ReadStream());
      ADD_FAILURE() << "no error";
    } catch (const ETdsError& e) {
      EXPECT_EQ(e.Message(), SUnexpectedEndOfMessage);
    }
    EXPECT_EQ(calls, 1) << cut;
    EXPECT_EQ(msg, SConnectionClosed);
    // The session stays consistent: the next answer fails the same way, not on an invariant.
    ctx.ReadStream().StopAndReset();
    ctx.BeginAnswer();
    EXPECT_THROW(ctx.ReadStream().ReadUInt8(), ETdsError) << cut;
    EXPECT_EQ(calls, 2) << cut;
  }
}

TEST(ReadStream, PacketLengthOutsideLimitsIsRefused) {
  for (int len : {0, 7, 4097}) {
    TMemSession session;
    session.SetPacketSize(4096);
    session.SetLoggedIn(true);
    session.In = {4, 1, uint8_t(len >> 8), uint8_t(len), 0, 0, 1, 0};
    session.In.resize(8 + 5000);
    TMemContext ctx(&session);
    ctx.ReadStream().StopAndReset();
    ctx.BeginAnswer();
    try {
      ctx.ReadStream().ReadUInt8();
      ADD_FAILURE() << len;
    } catch (const ETdsError& e) {
      EXPECT_EQ(e.Message(), Format(SInvalidPacketLength, len));
    }
  }
}

TEST(ReadAhead, BackgroundFetchReadsTheSame) {
  static const Script script = BigScript();
  for (int round = 0; round < 3; ++round) {
    TMemSession session;
    session.SetPacketSize(4096);
    session.SetLoggedIn(true);
    session.QueueMessage(script.Payload, 4088);
    session.ReadSlice = 1000; // slow enough for the reader to catch up with the thread
    TMemContext ctx(&session);
    TTdsReadStream& s = ctx.ReadStream();
    s.StopAndReset();
    ctx.BeginAnswer();
    session.ReadAhead().Start(s);
    script.ReadBack(s);
    EXPECT_EQ(s.Position(), static_cast<int64_t>(script.Payload.size()));
    EXPECT_TRUE(session.ReadAhead().HasThread());
  }
}

TEST(ReadAhead, ErrorOnTheThreadSurfacesOnceOnTheReader) {
  static const Script script = BigScript();
  TMemSession session;
  session.SetPacketSize(4096);
  session.SetLoggedIn(true);
  session.QueueMessage(script.Payload, 4088);
  session.In.resize(100000); // dropped in the middle of a packet
  std::atomic<int> calls{0};
  TThreadID handlerThread = 0;
  session.SetErrorHandler([&](int32_t, const String&, void*) {
    ++calls;
    handlerThread = GetCurrentThreadID();
  });
  TMemContext ctx(&session);
  TTdsReadStream& s = ctx.ReadStream();
  s.StopAndReset();
  ctx.BeginAnswer();
  session.ReadAhead().Start(s);
  EXPECT_THROW(script.ReadBack(s), ETdsError);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(handlerThread, GetCurrentThreadID());
}

TEST(ReadAhead, OtherErrorsReachTheReaderUnchanged) {
  TMemSession session;
  session.SetPacketSize(4096);
  session.SetLoggedIn(true);
  session.QueueMessage(TBytes(5000, 1), 4088);
  session.In[8 + 4088 + 2] = 0xFF; // the second packet's length: 0xFF.. is above the limit
  TMemContext ctx(&session);
  TTdsReadStream& s = ctx.ReadStream();
  s.StopAndReset();
  ctx.BeginAnswer();
  session.ReadAhead().Start(s);
  TBytes got(5000);
  try {
    s.Read(got.data(), 5000);
    ADD_FAILURE();
  } catch (const ETdsError& e) {
    EXPECT_NE(e.Message().find(u"Invalid TDS packet length"), String::npos);
  }
}

TEST(ReadStream, SwapBytesAndTrimZeroChars) {
  EXPECT_EQ(SwapBytes(uint64_t(0x0102030405060708)), 0x0807060504030201u);
  EXPECT_EQ(SwapBytes(uint16_t(0x1234)), 0x3412);
  EXPECT_EQ(SwapBytes(int32_t(0x01020384)), int32_t(0x84030201));
  EXPECT_EQ(SwapBytes(int16_t(-2)), int16_t(0xFEFF));
  String s(u"ab\0\0", 4);
  TrimZeroChars(s);
  EXPECT_EQ(s, u"ab");
  String z(u"\0", 1);
  TrimZeroChars(z);
  EXPECT_EQ(z, u"");
}

TEST(ReadAhead, ReaderWaitingOnAFailingFetchIsAlwaysWoken) {
  // A packet cut short while the thread reads it: the reader waits for the thread's step and
  // must be released, whatever the interleaving.
  std::promise<bool> result;
  std::future<bool> done = result.get_future();
  std::thread reader([&result] {
    bool ok = true;
    for (int i = 0; i < 3000 && ok; ++i) {
      TMemSession session;
      session.SetLoggedIn(true);
      session.QueueMessage(TBytes(400, 0xAB), 4088);
      session.In.resize(300);
      TMemContext ctx(&session);
      TTdsReadStream& s = ctx.ReadStream();
      s.StopAndReset();
      ctx.BeginAnswer();
      session.ReadAhead().Start(s);
      ok = false;
      try {
        s.ReadUInt8();
      } catch (const ETdsError&) {
        ok = true;
      }
    }
    result.set_value(ok);
  });
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // The reader is stuck in a wait without limit: nothing can release it, so end the run.
    std::fprintf(stderr, "ReadAhead: the reader hung waiting for the read-ahead thread\n");
    std::_Exit(1);
  }
  reader.join();
  EXPECT_TRUE(done.get());
}
