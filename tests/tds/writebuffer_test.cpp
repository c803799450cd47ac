/*
 * Checks the exact bytes, size limits and buffer management of the TDS write buffer, using the
 * base TTdsWriteBuffer and the derived TTDS7PacketWriter. Two tests are table driven: a row holds
 * a write call and its expected outcome, and a loop runs each row on a fresh buffer of the chosen
 * class. The other two drive a buffer step by step, because growth, compaction and writing at an
 * offset depend on what earlier calls left behind. Results are read back as the bytes from
 * GetData() up to WritePosition().
 */
#include <gtest/gtest.h>

#include <functional>

#include "tds/TdsPacketWriter.h"
#include "tds/platform/MemData.h"

using namespace lorq;

namespace {

// Returns a copy, so the result stays valid when a later write makes the buffer reallocate.
TBytes Written(TTdsWriteBuffer& b) {
  return TBytes(b.GetData(), b.GetData() + b.WritePosition());
}

TBytes Repeat(uint8_t v, size_t n) {
  // Parentheses pick the count-and-value constructor; braces would list the elements instead, as
  // in TBytes{1, 2, 3}.
  return TBytes(n, v);
}

// Joins a length prefix to a long payload where a literal would be unwieldy: Cat({{0xFF},
// Repeat(7, 255)}) gives 256 bytes, the prefix 255 followed by 255 sevens.
TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes r;
  for (const auto& p : parts)
    r.insert(r.end(), p.begin(), p.end());
  return r;
}

struct Case {
  const char* Name;
  // Selects the class under test. The same call may encode differently:
  // WriteUSVarBytesOrNull(nullptr, 0, false) gives 0, 0 on the base class but 0xFF, 0xFF on the
  // packet writer.
  bool PacketWriter;
  std::function<void(TTdsWriteBuffer&)> Write;
  TBytes Want;
};

} // namespace

TEST(WriteBuffer, EveryWriterByteTable) {
  const TBytes abc = {0xAB, 0xCD, 0xEF};
  // Static, so that the lambdas with an empty capture list can name these blobs; abc is an
  // ordinary local and its rows need [&].
  static TMemoryBlob blob3(TBytes{1, 2, 3}), empty, blob255(Repeat(7, 255));
  // Multi-byte numbers are little-endian, and text prefixes count bytes, not characters: u"ab"
  // gets the prefix 4. In the PLP rows, three bytes take 19: an 8-byte total of 3, a 4-byte chunk
  // length of 3, the data and a 4-byte zero. A PLP null is eight 0xFF bytes with no chunk after
  // them, which keeps it distinct from the 12 zero bytes of an empty value.
  const Case cases[] = {
      {"int8", false, [](auto& b) { b.WriteInt8(-2); }, {0xFE}},
      {"uint16", false, [](auto& b) { b.WriteUInt16(0x1234); }, {0x34, 0x12}},
      {"int32", false, [](auto& b) { b.WriteInt32(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"uint64",
       false,
       [](auto& b) { b.WriteUInt64(0x0102030405060708ull); },
       {8, 7, 6, 5, 4, 3, 2, 1}},
      {"single", false, [](auto& b) { b.WriteSingle(1.0f); }, {0, 0, 0x80, 0x3F}},
      {"double", false, [](auto& b) { b.WriteDouble(-2.0); }, {0, 0, 0, 0, 0, 0, 0, 0xC0}},
      {"unicode", false, [](auto& b) { b.WriteUnicodeText(u"A\u00e9"); }, {0x41, 0, 0xE9, 0}},
      {"unicode empty", false, [](auto& b) { b.WriteUnicodeText(u""); }, {}},
      {"ansi", false, [](auto& b) { b.WriteAnsiText("hi"); }, {'h', 'i'}},
      {"blob data", false, [](auto& b) { b.WriteBlobData(blob3); }, {1, 2, 3}},
      {"bvarbytes",
       false,
       [&](auto& b) { b.WriteBVarBytes(abc.data(), 3); },
       {3, 0xAB, 0xCD, 0xEF}},
      {"bvarbytes empty", false, [](auto& b) { b.WriteBVarBytes(nullptr, 0); }, {0}},
      {"bvarblob 255", false, [](auto& b) { b.WriteBVarBlob(blob255); },
       Cat({{0xFF}, Repeat(7, 255)})},
      {"bvarblob empty", false, [](auto& b) { b.WriteBVarBlob(empty); }, {0}},
      {"bvar ansi", false, [](auto& b) { b.WriteBVarAnsiText("ab"); }, {2, 'a', 'b'}},
      {"bvar unicode", false, [](auto& b) { b.WriteBVarUnicodeText(u"ab"); }, {4, 'a', 0, 'b', 0}},
      // 2-byte forms: a zero count is NULL for OrNull/Blob, an empty value for the others.
      {"usvar ornull 0 base",
       false,
       [](auto& b) { b.WriteUSVarBytesOrNull(nullptr, 0, false); },
       {0, 0}},
      {"usvar ornull 0 packet",
       true,
       [](auto& b) { b.WriteUSVarBytesOrNull(nullptr, 0, false); },
       {0xFF, 0xFF}},
      {"usvar bytes 0 packet", true, [](auto& b) { b.WriteUSVarBytes(nullptr, 0, false); }, {0, 0}},
      {"usvar bytes 0 base", false, [](auto& b) { b.WriteUSVarBytes(nullptr, 0, false); }, {0, 0}},
      {"usvar blob empty packet",
       true,
       [](auto& b) { b.WriteUSVarBlob(&empty, false); },
       {0xFF, 0xFF}},
      {"usvar blob", true, [](auto& b) { b.WriteUSVarBlob(&blob3, false); }, {3, 0, 1, 2, 3}},
      {"usvar text", true, [](auto& b) { b.WriteUSVarText(u"ab", false); }, {4, 0, 'a', 0, 'b', 0}},
      {"usvar ansi overload",
       false,
       [](auto& b) { b.WriteUSVarBytes(AnsiString("x"), false); },
       {1, 0, 'x'}},
      // 4-byte forms.
      {"lvar bytes",
       false,
       [&](auto& b) { b.WriteLVarBytes(abc); },
       {3, 0, 0, 0, 0xAB, 0xCD, 0xEF}},
      {"lvar bytes empty", true, [](auto& b) { b.WriteLVarBytes(TBytes{}); }, {0, 0, 0, 0}},
      {"lvar text", false, [](auto& b) { b.WriteLVarText(u"a"); }, {2, 0, 0, 0, 'a', 0}},
      {"lvar ornull 0 packet",
       true,
       [](auto& b) { b.WriteLVarBytesOrNull(nullptr, 0); },
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"lvar ornull 0 base",
       false,
       [](auto& b) { b.WriteLVarBytesOrNull(nullptr, 0); },
       {0, 0, 0, 0}},
      {"lvar blob empty packet",
       true,
       [](auto& b) { b.WriteLVarBlob(empty); },
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"lvar blob", false, [](auto& b) { b.WriteLVarBlob(blob3); }, {3, 0, 0, 0, 1, 2, 3}},
      // PLP: one chunk, then the terminator; an empty value is total 0 and chunk 0.
      {"plp bytes",
       true,
       [&](auto& b) { b.WriteUSVarBytes(abc.data(), 3, true); },
       {3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0xAB, 0xCD, 0xEF, 0, 0, 0, 0}},
      {"plp ornull bytes",
       true,
       [&](auto& b) { b.WriteUSVarBytesOrNull(abc.data(), 3, true); },
       {3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0xAB, 0xCD, 0xEF, 0, 0, 0, 0}},
      {"plp empty text", true, [](auto& b) { b.WriteUSVarText(u"", true); }, Repeat(0, 12)},
      {"plp empty bytes", true, [](auto& b) { b.WriteUSVarBytes(nullptr, 0, true); },
       Repeat(0, 12)},
      {"plp null pointer", true, [](auto& b) { b.WriteUSVarBytesOrNull(nullptr, 0, true); },
       Repeat(0xFF, 8)},
      {"plp null blob", true, [](auto& b) { b.WriteUSVarBlob(nullptr, true); }, Repeat(0xFF, 8)},
      {"plp blob",
       true,
       [](auto& b) { b.WriteUSVarBlob(&blob3, true); },
       {3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0}},
      {"plp text",
       true,
       [](auto& b) { b.WriteUSVarText(u"a", true); },
       {2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TTdsWriteBuffer> b;
    if (c.PacketWriter)
      b = std::make_unique<TTDS7PacketWriter>();
    else
      b = std::make_unique<TTdsWriteBuffer>();
    // The call goes through a base class reference, so the packet writer rows also prove that its
    // own behaviour is reached by callers that know only TTdsWriteBuffer.
    c.Write(*b);
    EXPECT_EQ(Written(*b), c.Want) << c.Name;
  }
}

TEST(WriteBuffer, SizeLimitsRaiseTheirMessageAndAppendNothing) {
  struct Limit {
    const char* Name;
    bool PacketWriter;
    std::function<void(TTdsWriteBuffer&)> Write;
    const char16_t* Message; // empty: must succeed
    // Counts the length prefix as well as the payload: 8000 bytes behind a 2-byte prefix make
    // 8002. The marker byte written before the call is not included.
    int32_t WrittenOnSuccess;
  };
  // Larger than the biggest count passed with it, 65536, so a write that wrongly got past its
  // limit check would still read inside the array.
  static TBytes big(70000, 1);
  static TMemoryBlob blob256(TBytes(256, 0)), blob8001(TBytes(8001, 0)),
      blob65536(TBytes(65536, 0));
  // The sizes straddle the limits once doubled to UTF-16 bytes: 4000 characters are 8000 bytes,
  // and 32768 characters are 65536, one more than a 2-byte length can hold.
  const String s4000(4000, u'x'), s4001(4001, u'x'), s32768(32768, u'x');
  // The unit in the text errors differs by class: the packet writer reports characters (4001
  // against 4000), the base class bytes (65536 against 65535).
  const Limit limits[] = {
      {"8000 bytes", true, [](auto& b) { b.WriteUSVarBytes(big.data(), 8000, false); }, u"", 8002},
      {"8001 bytes", true, [](auto& b) { b.WriteUSVarBytes(big.data(), 8001, false); },
       u"US_VARBYTE size 8001 exceeds max length 8000", 0},
      {"8001 ornull", true, [](auto& b) { b.WriteUSVarBytesOrNull(big.data(), 8001, false); },
       u"US_VARBYTE size 8001 exceeds max length 8000", 0},
      {"8001 blob", true, [](auto& b) { b.WriteUSVarBlob(&blob8001, false); },
       u"US_VARBYTE size 8001 exceeds max length 8000", 0},
      {"4000 chars", true, [&](auto& b) { b.WriteUSVarText(s4000, false); }, u"", 8002},
      {"4001 chars", true, [&](auto& b) { b.WriteUSVarText(s4001, false); },
       u"US_VARBYTE size 4001 exceeds max length 4000", 0},
      {"base 65535", false, [](auto& b) { b.WriteUSVarBytes(big.data(), 65535, false); }, u"",
       65537},
      {"base 65536", false, [](auto& b) { b.WriteUSVarBytes(big.data(), 65536, false); },
       u"US_VARBYTE size 65536 exceeds max length 65535", 0},
      {"base 65536 ornull", false,
       [](auto& b) { b.WriteUSVarBytesOrNull(big.data(), 65536, false); },
       u"US_VARBYTE size 65536 exceeds max length 65535", 0},
      {"base blob 65536", false, [](auto& b) { b.WriteUSVarBlob(&blob65536, false); },
       u"US_VARBYTE size 65536 exceeds max length 65535", 0},
      {"base text 32768", false, [&](auto& b) { b.WriteUSVarText(s32768, false); },
       u"US_VARBYTE size 65536 exceeds max length 65535", 0},
      {"bvar blob 256", false, [](auto& b) { b.WriteBVarBlob(blob256); },
       u"B_VARBYTE size 256 exceeds max length 255", 0},
      {"max flag lifts the limit", true, [&](auto& b) { b.WriteUSVarText(s4001, true); }, u"",
       8 + 4 + 8002 + 4},
  };
  for (const Limit& l : limits) {
    std::unique_ptr<TTdsWriteBuffer> b;
    if (l.PacketWriter)
      b = std::make_unique<TTDS7PacketWriter>();
    else
      b = std::make_unique<TTdsWriteBuffer>();
    // The marker makes the starting position 1, so a rejected write that left its prefix behind,
    // or that emptied the buffer, would both show.
    b->WriteUInt8(0x5A);
    if (String(l.Message).empty()) {
      l.Write(*b);
      EXPECT_EQ(b->WritePosition(), 1 + l.WrittenOnSuccess) << l.Name;
    } else {
      try {
        l.Write(*b);
        // Records the failure without leaving the test, so the position checks below and the
        // remaining rows still run.
        ADD_FAILURE() << l.Name << ": no error";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), l.Message) << l.Name;
      }
      EXPECT_EQ(b->WritePosition(), 1) << l.Name;
      b->WriteUInt8(0xA5); // still usable
      EXPECT_EQ(Written(*b), (TBytes{0x5A, 0xA5})) << l.Name;
    }
  }
}

TEST(WriteBuffer, GrowthShrinkAndCompact) {
  TTdsWriteBuffer b;
  EXPECT_EQ(b.Capacity(), 4096);
  TBytes data(10000, 3);
  // One byte more than the initial capacity is enough to trigger growth.
  b.WriteBytes(data.data(), 4097);
  EXPECT_EQ(b.Capacity(), 8192); // doubled
  TTdsWriteBuffer c;
  // Doubling 4096 gives 8192, still short of 10000.
  c.WriteBytes(data.data(), 10000);
  EXPECT_EQ(c.Capacity(), 10000); // doubling is not enough: exactly what is needed
  EXPECT_EQ(Written(c), data);

  TTdsWriteBuffer d;
  d.Grow(65536);
  d.WriteUInt8(1);
  // Reset gives back an enlarged buffer of 65536 but keeps one of 32768, as the next buffer shows.
  d.Reset();
  EXPECT_EQ(d.Capacity(), 4096);
  EXPECT_EQ(d.WritePosition(), 0);
  TTdsWriteBuffer e;
  e.Grow(32768);
  e.Reset();
  EXPECT_EQ(e.Capacity(), 32768);

  // Compact moves the unread tail to the front only from 32 KB consumed on.
  TTdsWriteBuffer f;
  TBytes seq(40000);
  for (size_t i = 0; i < seq.size(); ++i)
    seq[i] = static_cast<uint8_t>(i * 7);
  f.WriteBytes(seq.data(), 40000);
  f.AdvanceReadOffset(32767);
  f.Compact();
  EXPECT_EQ(f.ReadOffset(), 32767);
  // Brings the offset from 32767 to exactly 32768, the first value at which Compact acts; 40000 -
  // 32768 = 7232 unread bytes then remain.
  f.AdvanceReadOffset(1);
  f.Compact();
  EXPECT_EQ(f.ReadOffset(), 0);
  EXPECT_EQ(f.WritePosition(), 40000 - 32768);
  EXPECT_EQ(TBytes(f.GetData(), f.GetData() + f.WritePosition()),
            TBytes(seq.begin() + 32768, seq.end()));
}

TEST(WriteBuffer, ReservedHeaderAndFixedPartWrittenLater) {
  TTDS7PacketWriter b;
  // Fills the storage with a recognisable value before Clear, so that the later check can tell
  // skipped bytes from overwritten ones.
  b.WriteBytes(TBytes(8, 0xEE).data(), 8);
  b.Clear();
  b.Advance(8);
  EXPECT_EQ(b.WritePosition(), 8);
  EXPECT_EQ(Written(b), TBytes(8, 0xEE)); // the reserved bytes are not touched
  TBytes body(100, 0x11);
  b.WriteBytes(body.data(), 100);
  TBytes fixed(94, 0x22);
  // Overwrites offsets 8 to 101, the first 94 of the 100 body bytes. The last six keep 0x11, and
  // the write position stays at 108 because a positioned write does not move it.
  b.WriteBytesAt(fixed.data(), 94, 8);
  EXPECT_EQ(b.WritePosition(), 108);
  TBytes want = Cat({TBytes(8, 0xEE), TBytes(94, 0x22), TBytes(6, 0x11)});
  EXPECT_EQ(Written(b), want);
  // Past the capacity WriteBytesAt grows the buffer; Advance past it is a programming error.
  b.WriteBytesAt(fixed.data(), 94, 5000);
  // The write ends at 5000 + 94 = 5094, beyond the initial 4096.
  EXPECT_GE(b.Capacity(), 5094);
  EXPECT_EQ(b.WritePosition(), 108);
  // The position is already 108, so advancing by the full capacity overshoots the end by 108
  // bytes.
  EXPECT_THROW(b.Advance(b.Capacity()), EAssertionFailed);
  EXPECT_THROW(b.WriteBytesAt(fixed.data(), 1, -1), EAssertionFailed);
}
