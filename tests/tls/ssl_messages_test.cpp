// Handshake message, record buffer and record header: exact bytes written, and every read or
// length that does not fit refused instead of running past the data or truncating.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "security/SecurityTest.h"
#include "tls/platform/TdsSSLMessages.h"

namespace lorq {
namespace {

using test::ExpectVyError;
using test::H;
using Code = TVyErrorCode;

TEST(HandshakeMessage, BuildsExactBytes) {
  THandshakeMessage m;
  m.Begin(THandshakeType::htClientHello);
  m.WriteUInt8(0x01);
  m.WriteUInt16(0x0203);
  m.WriteUInt24(0x040506);
  m.WriteUInt32(0x0708090A);
  m.WriteBytes8({0xAA});
  m.WriteBytes16({0xBB, 0xCC});
  m.WriteBytes24({});
  int at = m.Reserve(2);
  m.WriteBytes(H("EEFF"), 1, 1);
  m.PatchUInt16(at, 0x1234);
  m.Complete();
  EXPECT_EQ(m.Data(), H("01 000016 01 0203 040506 0708090A 01AA 0002BBCC 000000 1234 FF"));
  EXPECT_EQ(m.BodyStart(), 4);
  EXPECT_EQ(m.BodyLength(), 0x16);
  EXPECT_EQ(m.MessageType(), THandshakeType::htClientHello);

  // Begin starts over.
  m.Begin(THandshakeType::htFinished);
  m.Complete();
  EXPECT_EQ(m.Data(), H("14000000"));
}

TEST(HandshakeMessage, LengthsThatDoNotFitAreRefused) {
  THandshakeMessage m;
  m.Begin(THandshakeType::htCertificate);
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"bytes8 of 256", [&] { m.WriteBytes8(TBytes(256)); }},
      {"bytes16 of 65536", [&] { m.WriteBytes16(TBytes(65536)); }},
      {"uint24 above 2^24", [&] { m.WriteUInt24(0x1000000); }},
      {"patch past the end", [&] { m.PatchUInt16(m.WritePosition() - 1, 0); }},
      {"negative reserve", [&] { m.Reserve(-1); }},
      {"range outside the source", [&] { m.WriteBytes(TBytes(2), 1, 2); }},
  };
  for (const auto& [what, call] : cases) {
    int before = m.WritePosition();
    ExpectVyError(Code::seInvalidInputArgs, call, what);
    EXPECT_EQ(m.WritePosition(), before) << what;
  }
  // The longest lengths that fit are written.
  m.WriteBytes8(TBytes(255));
  m.WriteBytes16(TBytes(65535));
  EXPECT_EQ(m.WritePosition(), 4 + 256 + 65537);
}

TEST(HandshakeMessage, ReceivedMessageNeedsItsExactLength) {
  TBytes ok = H("0200000401020304");
  THandshakeMessage m(ok, 0, static_cast<int>(ok.size()));
  EXPECT_EQ(m.MessageType(), THandshakeType::htServerHello);
  EXPECT_EQ(m.Position(), 4);
  EXPECT_EQ(m.Remaining(), 4);
  EXPECT_EQ(m.ReadUInt32(), 0x01020304u);

  const std::pair<const char*, TBytes> bad[] = {
      {"header cut", H("020000")},
      {"body shorter than its length", H("0200000501020304")},
      {"body longer than its length", H("020000030102030405")},
  };
  for (const auto& [what, bytes_] : bad) {
    const auto& bytes = bytes_;
    ExpectVyError(
        Code::seInvalidMessage, [&] { THandshakeMessage(bytes, 0, int(bytes.size())); }, what);
  }
  ExpectVyError(Code::seInvalidMessage, [&] { THandshakeMessage(ok, 2, 100); });
  EXPECT_EQ(THandshakeMessage(H("7700000100"), 0, 5).MessageType(), htUnknown);
}

TEST(HandshakeMessage, EveryReadPastTheEndRaisesAndKeepsThePosition) {
  // Body of three bytes: 01 00 05 (a 16-bit length of 5 with nothing behind it).
  const std::pair<const char*, std::function<void(THandshakeMessage&)>> reads[] = {
      {"uint32", [](THandshakeMessage& m) { m.ReadUInt32(); }},
      {"bytes(4)", [](THandshakeMessage& m) { m.ReadBytes(4); }},
      {"bytes(-1)", [](THandshakeMessage& m) { m.ReadBytes(-1); }},
      {"skip(4)", [](THandshakeMessage& m) { m.Skip(4); }},
      {"bytes24", [](THandshakeMessage& m) { m.ReadBytes24(); }},
      {"bytes8 after one byte",
       [](THandshakeMessage& m) {
         m.ReadUInt8();
         m.ReadBytes8(); // length 0 fits, then...
         m.ReadBytes8(); // length 5 does not
       }},
      {"uint16 at the end",
       [](THandshakeMessage& m) {
         m.Skip(2);
         m.ReadUInt16();
       }},
  };
  for (const auto& [what, read_] : reads) {
    const auto& read = read_;
    THandshakeMessage m = THandshakeMessage::FromBody(H("010005").data(), 3);
    ExpectVyError(
        Code::seInvalidMessage, [&] { read(m); }, what);
    EXPECT_LE(m.Position(), 3) << what;
  }
  THandshakeMessage m = THandshakeMessage::FromBody(H("0003AABBCC").data(), 5);
  EXPECT_EQ(m.ReadBytes16(), H("AABBCC"));
  EXPECT_EQ(m.Remaining(), 0);
}

TEST(HandshakeMessage, EndLimitsReadsOfANestedBlock) {
  THandshakeMessage m = THandshakeMessage::FromBody(H("0102030405").data(), 5);
  m.ReadUInt8();
  m.SetEnd(3);
  EXPECT_EQ(m.ReadUInt16(), 0x0203);
  ExpectVyError(Code::seInvalidMessage, [&] { m.ReadUInt8(); });
  m.SetEnd(5);
  EXPECT_EQ(m.ReadUInt16(), 0x0405);
  ExpectVyError(Code::seInvalidMessage, [&] { m.SetEnd(6); });
  ExpectVyError(Code::seInvalidMessage, [&] { m.SetEnd(4); }); // behind the read position
  ExpectVyError(Code::seInvalidMessage, [&] { m.SetPosition(6); });
}

TEST(RecordBuffer, AppendsConsumesAndCompacts) {
  TRecordBuffer b;
  b.Append(H("1603030002AABB17").data(), 8);
  ASSERT_TRUE(b.PeekHeader());
  EXPECT_EQ(b.ContentType, TRecordContentType::ctHandshake);
  EXPECT_EQ(b.MajorVersion, 3);
  EXPECT_EQ(b.MinorVersion, 3);
  EXPECT_EQ(b.FragmentLength, 2);
  b.Consume(7);
  EXPECT_EQ(b.Available(), 1);
  EXPECT_FALSE(b.PeekHeader());
  ExpectVyError(Code::seInvalidMessage, [&] { b.Consume(2); });

  // Room at the end moves the unread byte to the front first.
  uint8_t* at = b.MakeRoom(4);
  EXPECT_EQ(b.ReadOffset, 0);
  EXPECT_EQ(b.Buffer[0], 0x17);
  std::memcpy(at, H("03030000").data(), 4);
  b.Commit(4);
  ASSERT_TRUE(b.PeekHeader());
  EXPECT_EQ(b.ContentType, TRecordContentType::ctApplicationData);
  EXPECT_EQ(b.FragmentLength, 0);
  ExpectVyError(Code::seInvalidInputArgs, [&] { b.Commit(1 << 20); });

  b.Append(H("FF03030000").data(), 5);
  b.Consume(5);
  ASSERT_TRUE(b.PeekHeader());
  EXPECT_EQ(b.ContentType, ctUnknown);
}

TEST(RecordHeader, WritesFiveBytes) {
  TRecordHeader h;
  h.ContentType = TRecordContentType::ctAlert;
  h.SetVersion(TTLSVersion::tvTLS12);
  h.FragmentLength = 0x1234;
  TBytes block(7, 0xEE);
  h.Write(block, 1);
  EXPECT_EQ(block, H("EE 15 0303 1234 EE"));
  h.FragmentLength = 0x10000;
  ExpectVyError(Code::seInvalidMessageLength, [&] { h.Write(block, 0); });
  h.FragmentLength = 1;
  ExpectVyError(Code::seInvalidInputArgs, [&] { h.Write(block, 3); });
}

} // namespace
} // namespace lorq
