/*
 * Runs a TDS 7 session against memory buffers and checks the exact bytes it sends and how it takes
 * in server answers. A test sets the session's fields, puts framed packets into the input buffer,
 * calls one protocol step such as WritePrelogin, WriteLogin7 or ReadEnvChange, then inspects the
 * output buffer, the session's state or the error thrown. The encryption answer has to be set
 * before a login, because it decides whether LOGIN7 goes through a TLS channel. The channel
 * factory and the COMPUTERNAME variable are shared by the whole process, so tests that change them
 * put them back at their end. The remaining tests cover packet splitting, collations and name
 * quoting without any server input.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "MemSession.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "tds/MSSQLInfo.h"
#include "tds/Tds7Session.h"
#include "tds/TdsSecureChannel.h"
#include "tls/platform/TdsCipherSuites.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// A TDS 7 session whose transport is memory.
class TMem7Session : public TTDS7Session {
public:
  TBytes In;
  // Position of the next unread byte of In. It must not pass In.size(), because Read subtracts the
  // two as unsigned numbers and a larger position would wrap to a huge count.
  size_t InPos = 0;
  TBytes Out;
  int32_t Read(uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    // Hands out at most what is left, so an exhausted input gives 0, which the session sees as a
    // transport with no more data. Tests rely on this to end a handshake that gets no answer.
    size_t n = std::min<size_t>(Count, In.size() - InPos);
    if (n > 0) std::memcpy(Buffer + Offset, In.data() + InPos, n);
    InPos += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    Out.insert(Out.end(), Buffer + Offset, Buffer + Offset + Count);
    return Count;
  }
  // Wraps the payload in one packet of type 4 with status 1, the mark of a last packet. The length
  // is big-endian and counts the 8 header bytes: a payload of 10 gives 18, sent as 0, 18. It has
  // 16 bits, so one call can carry at most 65527 payload bytes.
  void Queue(const TBytes& Payload) {
    size_t len = Payload.size() + 8;
    In.insert(In.end(), {4, 1, uint8_t(len >> 8), uint8_t(len), 0, 0, 1, 0});
    In.insert(In.end(), Payload.begin(), Payload.end());
  }
  // Feeds one token body (the part after the token's length) to a handler.
  void Feed(const TBytes& Body) {
    // In and InPos are reset together, so input left from an earlier Feed cannot run into this one
    // and one session can be fed many times.
    In.clear();
    InPos = 0;
    Queue(Body);
    TTdsReadStream& s = SessionContext().ReadStream();
    // The stream is emptied before the new answer begins, then FetchAll pulls the queued packet
    // through Read. Afterwards the token handlers can parse from the stream without touching the
    // transport.
    s.StopAndReset();
    SessionContext().BeginAnswer();
    s.FetchAll();
  }
  TTdsReadStream& Stream() { return SessionContext().ReadStream(); }
  using TTDSSession::SetLoggedIn;
};

// Drops the 8 header bytes of the first packet only, so the message must be a single packet of at
// least 8 bytes. Callers check the size first.
TBytes Payload(const TBytes& Message) {
  return TBytes(Message.begin() + 8, Message.end());
}

uint16_t Le16(const TBytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t Le32(const TBytes& b, size_t at) {
  // The top byte is widened to unsigned before the shift, since a value of 0x80 or more moved up
  // by 24 bits would not fit a signed int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
// A LOGIN7 text is found through a pair of 16-bit numbers at the entry: its offset from the start
// of the payload, then its length in characters, not bytes. The pair 5E 00 08 00 in the published
// example means 8 characters, 16 bytes, starting at byte 94.
String TextAt(const TBytes& p, size_t entry) {
  uint16_t off = Le16(p, entry), len = Le16(p, entry + 2);
  String s(len, u'\0');
  std::memcpy(s.data(), p.data() + off, len * 2);
  return s;
}

TBytes Utf16(StringView s) {
  TBytes b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

} // namespace

TEST(Prelogin, RequestLayoutByVersion) {
  struct {
    uint32_t Version;
    const char16_t* Instance;
    bool Encrypt, Mars;
    // The expected payload: a table of 5-byte entries (token, big-endian offset, big-endian
    // length) closed by 0xFF, then the values. Offsets count from the payload's start, so five
    // entries put the first value at 5 * 5 + 1 = 26. The instance name carries a closing zero:
    // "SQL" takes 4 bytes and moves the thread id from 34 to 37. Version 0x71000001 has no MARS
    // entry, so its values start at 21.
    TBytes Want;
  } cases[] = {
      {0x74000004,
       u"",
       false,
       false,
       {0,
        0,
        26,
        0,
        6,
        1,
        0,
        32,
        0,
        1,
        2,
        0,
        33,
        0,
        1,
        3,
        0,
        34,
        0,
        4,
        4,
        0,
        38,
        0,
        1,
        0xFF,
        /* version */ 9,
        0,
        0,
        0,
        0,
        0,
        /* encryption */ 0,
        /* instance */ 0,
        /* thread */ 0,
        0,
        0,
        0,
        /* mars */ 0}},
      {0x74000004, u"SQL", true, true, {0, 0, 26, 0,  6, 1,   0,   32,  0,  1, 2, 0,    33, 0,
                                        4, 3, 0,  37, 0, 4,   4,   0,   41, 0, 1, 0xFF, 9,  0,
                                        0, 0, 0,  0,  1, 'S', 'Q', 'L', 0,  0, 0, 0,    0,  1}},
      {0x71000001, u"X", false, false, {0,  0, 21, 0, 6,   1,  0, 27, 0,    1, 2, 0,
                                        28, 0, 2,  3, 0,   30, 0, 4,  0xFF, 8, 0, 0,
                                        0,  0, 0,  0, 'X', 0,  0, 0,  0,    0}},
  };
  for (const auto& c : cases) {
    TMem7Session s;
    s.SetTdsVersion(c.Version);
    s.SetInstanceName(c.Instance);
    s.SetMultipleActiveResultSets(c.Mars);
    s.WritePrelogin(c.Encrypt);
    ASSERT_GE(s.Out.size(), 8u);
    EXPECT_EQ(s.Out[0], 0x12);
    EXPECT_EQ(s.Out[1], 0x01); // one packet, the last
    // The header's length is big-endian and includes the header itself, so it must equal
    // everything written.
    EXPECT_EQ((s.Out[2] << 8) | s.Out[3], static_cast<int>(s.Out.size()));
    EXPECT_EQ(Payload(s.Out), c.Want) << std::hex << c.Version;
  }
}

TEST(Prelogin, ResponseEncryptionAndInstanceAnswers) {
  // Builds a PRELOGIN answer from token and value pairs. Values start after the table and its
  // 0xFF, and each offset adds the bytes already placed. For a 6-byte version and a 1-byte
  // encryption value the table takes 11 bytes, so they land at 11 and 17. The high length byte is
  // fixed at 0, so a value must stay under 256 bytes.
  auto answer = [](std::initializer_list<std::pair<uint8_t, TBytes>> options) {
    TBytes table, data;
    uint16_t offset = static_cast<uint16_t>(options.size() * 5 + 1);
    for (const auto& [token, value] : options) {
      uint16_t off = static_cast<uint16_t>(offset + data.size());
      table.insert(table.end(), {token, uint8_t(off >> 8), uint8_t(off), 0, uint8_t(value.size())});
      data.insert(data.end(), value.begin(), value.end());
    }
    table.push_back(0xFF);
    table.insert(table.end(), data.begin(), data.end());
    return table;
  };
  struct {
    TBytes Body;
    uint8_t Want;
  } cases[] = {
      {answer({{0, {15, 0, 0, 0, 0, 0}}, {1, {0}}}), 0},
      {answer({{0, {15, 0, 0, 0, 0, 0}}, {1, {1}}}), 1},
      {answer({{1, {2}}}), 2},
      {answer({{1, {3}}}), 1},           // REQ counts as full encryption
      {answer({{1, {9}}}), 2},           // an unknown answer changes nothing
      {answer({{7, {1}}, {1, {0}}}), 2}, // an unknown token ends the parsing
      {answer({{2, {0}}, {4, {1}}, {1, {1}}}), 1},
  };
  for (const auto& c : cases) {
    TMem7Session s;
    // The session starts from 2 so that the rows with an unknown answer or an unknown token can
    // show that the earlier value was left alone.
    s.SetEncryptionAnswer(2);
    s.Feed(c.Body);
    s.ReadPreloginResponse(s.Stream());
    EXPECT_EQ(s.EncryptionAnswer(), c.Want);
  }
  TMem7Session s;
  s.SetInstanceName(u"INST");
  // Instance value 1 reports a mismatch and must throw with the requested name in the message,
  // while the value 0 in the table above passes.
  s.Feed(answer({{2, {1}}}));
  try {
    s.ReadPreloginResponse(s.Stream());
    ADD_FAILURE();
  } catch (const ETdsError& e) {
    EXPECT_EQ(e.Message(), u"Connection terminated due to INSTOPT: Server reported instance "
                           u"name mismatch for INST");
  }
}

TEST(Login7, PayloadLayoutAndPasswordEncoding) {
  ::setenv("COMPUTERNAME", "HOSTX", 1);
  TMem7Session s;
  s.SetEncryptionAnswer(2);
  s.SetPacketSize(8192);
  s.ClientInterfaceName = u"lorq";
  s.NewPassword = u"new";
  TTDSSessionSettings st;
  st.UserName = u"sa";
  st.Password = u"Ab1";
  st.ApplicationName = u"app";
  st.Server = u"srv";
  st.InstanceName = u"i1";
  st.Language = u"us_english";
  s.WriteLogin7(st);
  ASSERT_GE(s.Out.size(), 8u + 94);
  EXPECT_EQ(s.Out[0], 0x10);
  const TBytes p = Payload(s.Out);
  // Texts: HOSTX sa Ab1 app srv\i1 lorq us_english new; Database empty.
  size_t chars = 5 + 2 + 3 + 3 + 6 + 4 + 10 + 3;
  // The message's own length field is little-endian and leaves out the 8-byte packet header,
  // unlike the length in that header.
  EXPECT_EQ(Le32(p, 0), 94 + 2 * chars);
  EXPECT_EQ(p.size(), 94 + 2 * chars);
  EXPECT_EQ(Le32(p, 4), 0x74000004u);
  EXPECT_EQ(Le32(p, 8), 8192u);
  // The same fixed value that PublishedExamples patches into its login bytes as F8 F2 83 06, low
  // byte first.
  EXPECT_EQ(Le32(p, 12), 0x0683F2F8u);
  EXPECT_EQ(p[24], 0xE0);
  EXPECT_EQ(p[25], 0x03); // language change fatal, ODBC
  EXPECT_EQ(p[26], 0x00);
  EXPECT_EQ(p[27], 0x01); // change password: a new one is sent
  // The host name is taken from the COMPUTERNAME variable set at the start of the test.
  EXPECT_EQ(TextAt(p, 36), u"HOSTX");
  EXPECT_EQ(TextAt(p, 40), u"sa");
  EXPECT_EQ(TextAt(p, 48), u"app");
  EXPECT_EQ(TextAt(p, 52), u"srv\\i1");
  EXPECT_EQ(TextAt(p, 60), u"lorq");
  EXPECT_EQ(TextAt(p, 64), u"us_english");
  EXPECT_EQ(Le16(p, 70), 0); // empty database
  // An empty text still gets a real offset: the database entry points just past the 10 characters,
  // 20 bytes, of the language.
  EXPECT_EQ(Le16(p, 68), Le16(p, 64) + 20);
  // "Ab1": 41 00 62 00 31 00, each byte's halves swapped and xor A5 (0x62 -> 0x26 -> 0x83).
  EXPECT_EQ(Le16(p, 46), 3);
  size_t pw = Le16(p, 44);
  // 0x41 turns into 0x14 and then 0xB1, and 0x31 into 0x13 and then 0xB6. The zero high byte of
  // each character comes out as 0xA5.
  EXPECT_EQ(TBytes(p.begin() + pw, p.begin() + pw + 6),
            (TBytes{0xB1, 0xA5, 0x83, 0xA5, 0xB6, 0xA5}));
  EXPECT_EQ(Le16(p, 88), 3); // new password at 7.2 and later
  // Nothing of the login stays in the writer after it was sent.
  TTdsWriteBuffer& w = s.SessionContext().WriteBuffer();
  EXPECT_EQ(w.WritePosition(), 0);
  // The message was 8 + 166 = 174 bytes long, so looking at 200 covers all of it, the encoded
  // passwords included.
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(w.GetData()[i], 0) << i;
  ::unsetenv("COMPUTERNAME");
}

TEST(Login7, VersionDependentFieldsAndRefusals) {
  TTDSSessionSettings st;
  st.UserName = u"u";
  st.Password = u"secret-pw";
  st.Server = u"s";
  {
    TMem7Session s;
    s.SetEncryptionAnswer(2);
    s.SetTdsVersion(0x71000001);
    // 200 characters are over the limit of 128, so this login would be refused if the new password
    // were looked at for this version.
    s.NewPassword = String(200, u'n'); // not sent, not checked below 7.2
    s.SetReadOnlyIntent(true);
    s.WriteLogin7(st);
    TBytes p = Payload(s.Out);
    EXPECT_EQ(Le16(p, 86), 0);
    EXPECT_EQ(Le16(p, 88), 0);
    EXPECT_EQ(p[26], 0); // read-only intent only from 7.4
    EXPECT_EQ(p[27], 0); // no new password is sent below 7.2
  }
  {
    TMem7Session s;
    s.SetEncryptionAnswer(2);
    s.SetReadOnlyIntent(true);
    // Without the ODBC flag only the language bit, 0x01, is left of the 0x03 that the layout test
    // sees in byte 25.
    s.OdbcFlag = false;
    s.WriteLogin7(st);
    TBytes p = Payload(s.Out);
    EXPECT_EQ(p[26], 0x20);
    EXPECT_EQ(p[25], 0x01);
  }
  struct {
    // Spoils one field or session setting of an otherwise valid login.
    std::function<void(TTDSSessionSettings&, TMem7Session&)> Set;
    // The whole expected message, or null where only the common ending about the maximum length is
    // compared. The server row goes over the limit only once joined: 126 characters, a backslash
    // and 2 more make 129.
    const char16_t* Message;
  } refusals[] = {
      {[](auto& t, auto&) { t.UserName = String(129, u'u'); }, nullptr},
      {[](auto& t, auto&) { t.Password = String(129, u'p'); },
       u"Password length exceeds maxlength 128"},
      {[](auto&, auto& s) { s.NewPassword = String(129, u'q'); },
       u"NewPassword length exceeds maxlength 128"},
      {[](auto& t, auto&) { t.Database = String(129, u'd'); }, nullptr},
      {[](auto& t, auto&) { t.Server = String(126, u's'), t.InstanceName = u"ab"; }, nullptr},
      {[](auto& t, auto&) { t.IntegratedSecurity = true; },
       u"Windows Authentication is not supported"},
  };
  for (const auto& r : refusals) {
    TMem7Session s;
    s.SetEncryptionAnswer(2);
    // Each row changes its own copy, so one refusal cannot hide behind the bad field of the row
    // before.
    TTDSSessionSettings t = st;
    r.Set(t, s);
    try {
      s.WriteLogin7(t);
      ADD_FAILURE() << "no error";
    } catch (const ETdsError& e) {
      if (r.Message)
        EXPECT_EQ(e.Message(), r.Message);
      else
        EXPECT_NE(e.Message().find(u"length exceeds maxlength 128"), String::npos);
      // Secrets never show in a message.
      EXPECT_EQ(e.Message().find(u"ppppp"), String::npos);
      EXPECT_EQ(e.Message().find(u"qqqqq"), String::npos);
      EXPECT_EQ(e.Message().find(u"secret-pw"), String::npos);
    }
    // The checks have to come before the first write, or the server would be left with part of a
    // login.
    EXPECT_TRUE(s.Out.empty()); // nothing of LOGIN7 was sent
  }
}

TEST(Login7, EncryptionAgreedWithoutTlsClientFailsClearly) {
  // With no factory there is nothing to make a TLS channel from. Both answers need one, since 0
  // still encrypts the login itself, so both must fail before any byte goes out.
  SetTdsSecureChannelFactory(nullptr);
  for (uint8_t answer : {0, 1}) {
    TMem7Session s;
    s.SetEncryptionAnswer(answer);
    TTDSSessionSettings st;
    st.UserName = u"u";
    try {
      s.WriteLogin7(st);
      ADD_FAILURE();
    } catch (const ETdsError& e) {
      EXPECT_EQ(e.Message(), SNoTlsClient);
    }
    EXPECT_TRUE(s.Out.empty());
    EXPECT_FALSE(s.HasTlsObjects());
  }
  // The factory outlives the test, so the default one is put back for those that need real TLS.
  SetTdsSecureChannelFactory(DefaultTdsSecureChannelFactory());
}

namespace {

// A stand-in TLS channel: the handshake writes one record of n bytes and reads the answer.
class TFakeChannel : public ITdsSecureChannel {
public:
  explicit TFakeChannel(const TTdsTlsRequest& R) : FR(R) {}
  // Sends 300 bytes in one write, so the test can look for one PRELOGIN message of 308 bytes, then
  // needs 10 bytes back. A shorter answer throws, as a failed handshake would.
  void Connect() override {
    uint8_t hello[300];
    std::memset(hello, 0x16, sizeof hello);
    FR.WriteData(hello, 0, sizeof hello);
    uint8_t in[10];
    int32_t got = FR.ReadData(in, 0, 10);
    if (got != 10) throw ETdsError(u"short handshake answer");
  }
  // After the handshake data passes through unchanged in both directions, so no real encryption
  // takes part in these tests.
  int32_t Read(uint8_t* B, int32_t O, int32_t C) override { return FR.ReadData(B, O, C); }
  int32_t Write(const uint8_t* B, int32_t O, int32_t C) override { return FR.WriteData(B, O, C); }
  // Held as a copy, so the read and write callbacks remain usable after the factory call that
  // passed the request has returned.
  TTdsTlsRequest FR;
};

} // namespace

TEST(Login7, TlsFramesAndLifetimeByEncryptionAnswer) {
  TTdsTlsRequest seen;
  // The lambda writes to the local variable seen, so this factory must be replaced before the test
  // returns.
  SetTdsSecureChannelFactory([&](const TTdsTlsRequest& r) {
    seen = r;
    return std::make_unique<TFakeChannel>(r);
  });
  for (uint8_t answer : {0, 1}) {
    TMem7Session s;
    s.SetEncryptionAnswer(answer);
    s.Queue(TBytes(10, 0x16)); // the server's handshake answer inside a PRELOGIN message
    TTDSSessionSettings st;
    st.UserName = u"u";
    s.WriteLogin7(st);
    // The handshake's write became one PRELOGIN message with its 300 bytes.
    ASSERT_GE(s.Out.size(), 308u);
    EXPECT_EQ(s.Out[0], 0x12);
    EXPECT_EQ((s.Out[2] << 8) | s.Out[3], 308);
    // Answer 0 uses TLS for the login alone and drops the objects afterwards, while answer 1 keeps
    // them for the rest of the session.
    EXPECT_EQ(s.HasTlsObjects(), answer == 1) << int(answer);
    EXPECT_EQ(seen.Versions, 15u);
    EXPECT_EQ(seen.CipherSuites.size(), 28u);
    // The server's certificate is checked only when the whole session is encrypted. The case after
    // the loop shows that trusting the server certificate turns the check off even then.
    EXPECT_EQ(seen.Validate, answer == 1);
  }
  TMem7Session trusting;
  trusting.SetEncryptionAnswer(1);
  trusting.SetTrustServerCertificate(true);
  EXPECT_FALSE(trusting.QueryValidation());
  SetTdsSecureChannelFactory(DefaultTdsSecureChannelFactory());
}

// The server's handshake answer is taken in whole before the TLS client reads it: a long one
// (a big certificate chain) is read, one whose last packet never comes is refused before it
// fills memory, and the connection is closed rather than read on.
TEST(Login7, HandshakeAnswerWithoutEndIsBounded) {
  SetTdsSecureChannelFactory(
      [](const TTdsTlsRequest& r) { return std::make_unique<TFakeChannel>(r); });
  struct {
    size_t Packets;
    // Whether the answer ends within the limit of 1048576 bytes. 64 packets of 4088 bytes hold
    // 261632 and end properly, while 400 would hold 1635200 and none of them carries the
    // last-packet mark.
    bool Fits;
  } cases[] = {{64, true}, {400, false}};
  for (auto c : cases) {
    TMem7Session s;
    s.SetEncryptionAnswer(1);
    // 4088 bytes and the header make 4096, the 0x10, 0x00 written as each packet's length.
    const TBytes body(4088, 0x16);
    for (size_t i = 0; i < c.Packets; ++i) {
      const bool last = c.Fits && i + 1 == c.Packets;
      s.In.insert(s.In.end(), {0x04, uint8_t(last ? 1 : 0), 0x10, 0x00, 0, 0, 1, 0});
      s.In.insert(s.In.end(), body.begin(), body.end());
    }
    TTDSSessionSettings st;
    st.UserName = u"u";
    if (c.Fits) {
      EXPECT_NO_THROW(s.WriteLogin7(st)) << c.Packets;
      // The fake channel reads only 10 bytes, so an input read to its end shows that the session
      // itself took in the whole answer.
      EXPECT_EQ(s.InPos, s.In.size());
      continue;
    }
    try {
      s.WriteLogin7(st);
      ADD_FAILURE() << "an endless handshake answer was accepted";
    } catch (const ETdsError& e) {
      EXPECT_EQ(e.Message(), Format(SMessageTooLong, int64_t(1) << 20));
    }
    EXPECT_LT(s.InPos, s.In.size()) << "read on past the bound";
    // InPos also counts packet headers, hence the allowance over the limit. The payload first
    // exceeds 1048576 with the 257th packet, where 257 * 4096 = 1052672 raw bytes are read, below
    // the 1056768 allowed here.
    EXPECT_LE(s.InPos, (size_t(1) << 20) + 8192);
    EXPECT_FALSE(s.HasTlsObjects());
  }
  SetTdsSecureChannelFactory(DefaultTdsSecureChannelFactory());
}

namespace {

// Reads a big-endian number with checked access, so a ClientHello with a wrong length inside it
// throws and fails the test instead of being read past its end.
uint16_t Be16(const TBytes& B, size_t At) {
  return static_cast<uint16_t>(B.at(At) << 8 | B.at(At + 1));
}

} // namespace

// The default TLS client: its ClientHello travels in one PRELOGIN message and offers what the
// session asks (TLS 1.2 at most, the 28 suites in order, the three extensions it adds); a
// handshake the server never answers leaves no TLS objects and nothing else on the wire.
TEST(Login7, DefaultTlsClientHelloInsidePrelogin) {
  for (uint8_t answer : {0, 1}) {
    TMem7Session s;
    s.SetEncryptionAnswer(answer);
    TTDSSessionSettings st;
    st.UserName = u"u";
    // Nothing is queued, so the client's first read after its ClientHello gets 0 bytes and the
    // handshake cannot go on.
    EXPECT_ANY_THROW(s.WriteLogin7(st));
    EXPECT_FALSE(s.HasTlsObjects());
    ASSERT_GT(s.Out.size(), 8u);
    EXPECT_EQ(s.Out[0], 0x12);
    EXPECT_EQ(s.Out[1], 0x01); // one whole message
    ASSERT_EQ(Be16(s.Out, 2), s.Out.size()) << "one PRELOGIN message, nothing after it";
    TBytes rec(s.Out.begin() + 8, s.Out.end());
    ASSERT_EQ(rec[0], 0x16); // handshake record
    // A TLS record starts with type, version and length, 5 bytes in all, and its length does not
    // count them. The ClientHello must therefore fill exactly one record.
    ASSERT_EQ(Be16(rec, 3) + 5u, rec.size());
    ASSERT_EQ(rec[5], 0x01); // ClientHello
    // The 5-byte record header and the 4-byte handshake header (type and 24-bit length) lie before
    // the client version. From here p must step over every field in order, because each one's
    // place depends on the lengths before it.
    size_t p = 9;
    EXPECT_EQ(Be16(rec, p), 0x0303) << "TLS 1.2 at most";
    // Passes the version and the 32 random bytes.
    p += 2 + 32;
    p += 1 + rec.at(p); // session id
    std::vector<uint16_t> suites;
    // The list's length is in bytes, two for each suite.
    const size_t suitesEnd = p + 2 + Be16(rec, p);
    for (p += 2; p < suitesEnd; p += 2)
      suites.push_back(Be16(rec, p));
    std::vector<uint16_t> want;
    // The table holds TCipherSuite values in a byte each, so they are turned into their wire ids
    // before they are compared, order included.
    for (uint8_t o : TdsTlsCipherSuites)
      want.push_back(TCipherSuites::WireId(static_cast<TCipherSuite>(o)));
    // A renegotiation SCSV may follow the offered suites.
    if (suites.size() == want.size() + 1 && suites.back() == 0x00FF) suites.pop_back();
    EXPECT_EQ(suites, want);
    p += 1 + rec.at(p); // compression methods
    const size_t extEnd = p + 2 + Be16(rec, p);
    std::vector<uint16_t> types;
    // Each extension is a 2-byte type, a 2-byte length and its data, so the step is 4 plus that
    // length.
    for (p += 2; p < extEnd; p += 4 + Be16(rec, p + 2))
      types.push_back(Be16(rec, p));
    // Gives the index of an extension type, or types.size() when it is not there. That is why
    // presence is tested with "less than" and absence with "equal".
    auto at = [&](uint16_t t) { return std::find(types.begin(), types.end(), t) - types.begin(); };
    ASSERT_LT(at(13), types.size());
    ASSERT_LT(at(0xFF01), types.size());
    ASSERT_LT(at(23), types.size());
    EXPECT_EQ(at(43), types.size()) << "no supported_versions: TLS 1.3 stays off";
  }
}

TEST(LoginAck, VersionRules) {
  struct {
    // The version as the server sends it, high byte first. Two old forms are mapped to the
    // client's own numbers, 0x07010000 to 0x71000001 for one. The whole value has to match:
    // 0x71000000 is refused although its first byte is known.
    uint32_t Wire;
    uint32_t Want; // 0: refused
  } cases[] = {{0x07000000, 0x70000000}, {0x07010000, 0x71000001}, {0x70000000, 0x70000000},
               {0x71000001, 0x71000001}, {0x72090002, 0x72090002}, {0x730A0003, 0x730A0003},
               {0x730B0003, 0x730B0003}, {0x74000004, 0x74000004}, {0x730C0003, 0},
               {0x71000000, 0}};
  for (auto c : cases) {
    TMem7Session s;
    std::vector<Variant> info;
    s.OnLoginInfo = [&](const std::vector<Variant>& v) { info = v; };
    TBytes body = {
        1, uint8_t(c.Wire >> 24), uint8_t(c.Wire >> 16), uint8_t(c.Wire >> 8), uint8_t(c.Wire), 4};
    // The name's length byte, 4, counts the closing zero as a character, so the handler must take
    // it off again.
    TBytes name = Utf16(String(u"SQL\0", 4));
    body.insert(body.end(), name.begin(), name.end());
    // The server version: major 16, minor 0 and a big-endian build, 0x1068 = 4200.
    body.insert(body.end(), {16, 0, 0x10, 0x68});
    s.Feed(body);
    if (c.Want == 0) {
      try {
        s.ReadLoginAck(s.Stream());
        ADD_FAILURE();
      } catch (const ETdsError& e) {
        EXPECT_EQ(e.Message(), Format(u"Unknown server protocol version %X", c.Wire));
      }
      // A refused version must leave the session as not logged in.
      EXPECT_FALSE(s.LoginAcknowledged());
      continue;
    }
    s.ReadLoginAck(s.Stream());
    EXPECT_EQ(s.TdsVersion(), c.Want);
    EXPECT_TRUE(s.LoginAcknowledged());
    ASSERT_EQ(info.size(), 4u);
    EXPECT_EQ(info[0].AsString(), u"SQL"); // trailing zero dropped
    EXPECT_EQ(info[1].AsString(), u"16.0.4200");
  }
}

TEST(EnvChange, SettingsTransactionsAndRouting) {
  // A text with a one-byte length counted in characters: "shop" becomes 4 followed by 8 bytes of
  // UTF-16.
  auto bvar = [](StringView s) {
    TBytes b = {uint8_t(s.size())};
    TBytes t = Utf16(s);
    b.insert(b.end(), t.begin(), t.end());
    return b;
  };
  auto cat = [](std::initializer_list<TBytes> parts) {
    TBytes r;
    for (const auto& p : parts)
      r.insert(r.end(), p.begin(), p.end());
    return r;
  };
  // One session serves all the steps below, so each starts from the state the previous one left,
  // such as the packet size of 8192.
  TMem7Session s;
  s.SetPacketSize(4096);
  std::vector<Variant> db, ps, coll;
  s.OnDatabase = [&](const auto& v) { db = v; };
  s.OnPacketSize = [&](const auto& v) { ps = v; };
  s.OnCollation = [&](const auto& v) { coll = v; };

  // The new value comes before the old one, and the handler gets both in that order.
  s.Feed(cat({{1}, bvar(u"shop"), bvar(u"master")}));
  s.ReadEnvChange(s.Stream());
  ASSERT_EQ(db.size(), 2u);
  EXPECT_EQ(db[0].AsString(), u"shop");

  s.Feed(cat({{4}, bvar(u"8192"), bvar(u"4096")}));
  s.ReadEnvChange(s.Stream());
  EXPECT_EQ(s.PacketSize(), 8192);
  for (const char16_t* bad : {u"0", u"abc"}) {
    // Cleared so that the two values found below can only come from this change.
    ps.clear();
    s.Feed(cat({{4}, bvar(bad), bvar(u"8192")}));
    s.ReadEnvChange(s.Stream());
    EXPECT_EQ(s.PacketSize(), 8192) << StringToUtf8(bad);
    EXPECT_EQ(ps.size(), 2u); // the handler still hears of it
  }
  // Numbers outside the allowed range throw, unlike zero or text, which are passed over. 40000
  // would fit 16 bits and is still refused, and 511 is one below the smallest size.
  for (const char16_t* out : {u"65536", u"40000", u"511"}) {
    s.Feed(cat({{4}, bvar(out), bvar(u"8192")}));
    EXPECT_THROW(s.ReadEnvChange(s.Stream()), ETdsError) << StringToUtf8(out);
    EXPECT_EQ(s.PacketSize(), 8192);
  }

  // Kept whole; SQL_Latin1_General_CP1 (sort id 52) is code page 1252, CP437 (30) 437.
  s.Feed({7, 5, 0x09, 0x04, 0xD0, 0x00, 0x34, 0});
  s.ReadEnvChange(s.Stream());
  EXPECT_EQ(s.Collation(), (TTdsCollation{{0x09, 0x04, 0xD0, 0x00, 0x34}}));
  EXPECT_EQ(s.CodePage(), 1252);
  ASSERT_EQ(coll.size(), 2u);
  EXPECT_EQ(coll[0].AsBytes(), (TBytes{0x09, 0x04, 0xD0, 0x00, 0x34}));
  s.Feed({7, 5, 0x09, 0x04, 0xD0, 0x00, 0x1E, 0});
  s.ReadEnvChange(s.Stream());
  EXPECT_EQ(s.Collation().SortId(), 30);
  EXPECT_EQ(s.CodePage(), 437);
  s.Feed({7, 5, 0x11, 0x04, 0x00, 0x00, 0x00, 0});
  s.ReadEnvChange(s.Stream());
  // With sort id 0 the code page comes from the LCID, 0x0411 here.
  EXPECT_EQ(s.CodePage(), 932);
  // Compares addresses: the session must hand out the shared encoding object, not an equal one.
  EXPECT_EQ(&s.GetEncoding(), &TEncoding::GetEncoding(932));

  // Transactions: with a descriptor object, then without.
  TTDS7TransactionDescriptor d;
  s.SetTransactionDescriptor(&d);
  TTDS7TransactionDescriptor other;
  s.SetTransactionDescriptor(&other); // a second one does not replace the first
  EXPECT_EQ(s.TransactionDescriptor(), &d);
  s.Feed({8, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0});
  s.ReadEnvChange(s.Stream());
  // The 8 descriptor bytes are read low byte first. While a descriptor object is attached it
  // receives the value and the session's own TransactionValue stays 0.
  EXPECT_EQ(d.Descriptor, 0x0807060504030201);
  EXPECT_EQ(s.TransactionValue(), 0);
  d.OutstandingRequestCount = 3;
  // The end of a transaction has an empty new value and the descriptor as the old one. It clears
  // the object and its request count and detaches it, so the next transaction is kept in the
  // session itself.
  s.Feed({9, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8});
  s.ReadEnvChange(s.Stream());
  EXPECT_EQ(d.Descriptor, 0);
  EXPECT_EQ(d.OutstandingRequestCount, 0);
  EXPECT_EQ(s.TransactionDescriptor(), nullptr);
  s.Feed({8, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0});
  s.ReadEnvChange(s.Stream());
  EXPECT_EQ(s.TransactionValue(), 9);
  // Type 17 also ends the transaction and resets the value, even with both of its values empty.
  s.Feed({17, 0, 0});
  s.ReadEnvChange(s.Stream());
  EXPECT_EQ(s.TransactionValue(), 0);

  // Routing.
  s.Feed({20, 0, 0, 0, 0});
  s.ReadEnvChange(s.Stream());
  EXPECT_FALSE(s.Routing());
  TBytes host = Utf16(u"db2");
  s.Feed(cat({{20, 12, 0, 0, 0x99, 0x05, 3, 0}, host, {0, 0}}));
  s.ReadEnvChange(s.Stream());
  EXPECT_TRUE(s.Routing());
  EXPECT_EQ(s.RoutingServer(), u"db2");
  // The port is little-endian, 0x99 then 0x05, unlike the big-endian lengths in packet headers.
  EXPECT_EQ(s.RoutingPort(), 0x0599);
  try {
    // Protocol byte 1 with a usable port, so the protocol alone causes the refusal. The next case
    // has protocol 0 and port 0, so there it is the port.
    s.Feed({20, 5, 0, 1, 0x99, 0x05, 0, 0});
    s.ReadEnvChange(s.Stream());
    ADD_FAILURE();
  } catch (const ETdsError& e) {
    EXPECT_EQ(e.Message(), SRoutingProtocol);
  }
  try {
    s.Feed({20, 5, 0, 0, 0, 0, 0, 0});
    s.ReadEnvChange(s.Stream());
    ADD_FAILURE();
  } catch (const ETdsError& e) {
    EXPECT_EQ(e.Message(), SRoutingPort);
  }
}

TEST(SendPacket, SplitsAtThePacketSizeWithHeaders) {
  for (int32_t packetSize : {512, 32767}) {
    TMemSession s;
    s.SetPacketSize(static_cast<uint16_t>(packetSize));
    // Lifts the limit of 4096 that holds before login, without which the size of 32767 could not
    // be tested.
    s.SetLoggedIn(true);
    TTDS7PacketWriter w;
    // Leaves room for the first packet's header, which SendPacket expects at the front of the
    // buffer.
    w.Advance(8);
    // Three full packets and 5 bytes over: at size 512 that is 3 * 504 + 5 = 1517.
    const int32_t payload = 3 * (packetSize - 8) + 5;
    for (int32_t i = 0; i < payload; ++i)
      w.WriteUInt8(static_cast<uint8_t>(i * 7));
    // Copied before sending, to compare with both the joined packets and what the buffer holds
    // afterwards.
    TBytes before(w.GetData(), w.GetData() + w.WritePosition());
    s.SendPacket(0x01, 0x08, w, -1);
    // Four packets: three full, one of 5 bytes, ids 1..4, only the last flagged.
    size_t pos = 0;
    TBytes joined;
    for (int k = 1; k <= 4; ++k) {
      ASSERT_LT(pos + 8, s.Out.size());
      int32_t len = (s.Out[pos + 2] << 8) | s.Out[pos + 3];
      // The last packet is the 5 remaining bytes and its header, 13.
      EXPECT_EQ(len, k < 4 ? packetSize : 13);
      EXPECT_EQ(s.Out[pos], 0x01);
      // The caller's status 0x08 goes on every packet, and the last one adds 0x01 to make 0x09.
      EXPECT_EQ(s.Out[pos + 1], k < 4 ? 0x08 : 0x09);
      EXPECT_EQ(s.Out[pos + 6], k);
      joined.insert(joined.end(), s.Out.begin() + pos + 8, s.Out.begin() + pos + len);
      pos += len;
    }
    EXPECT_EQ(pos, s.Out.size());
    EXPECT_EQ(joined, TBytes(before.begin() + 8, before.end()));
    // The message in the buffer is intact afterwards.
    EXPECT_EQ(TBytes(w.GetData() + 8, w.GetData() + w.WritePosition()),
              TBytes(before.begin() + 8, before.end()));
  }
  // Before the login answer, packets are at most 4096 bytes whatever was asked for.
  TMemSession s;
  s.SetPacketSize(32767);
  TTDS7PacketWriter w;
  w.Advance(8);
  // With the header the message is 5008 bytes, enough to need a second packet under the limit of
  // 4096 but not under the 32767 asked for.
  w.WriteBytes(TBytes(5000, 1).data(), 5000);
  s.SendPacket(0x10, 0, w, -1);
  EXPECT_EQ((s.Out[2] << 8) | s.Out[3], 4096);
}

TEST(Context, EncodingsVersionsAndCollationRules) {
  TMem7Session s;
  TTDS7Context& c = s.SessionContext();
  TTdsCollation latin = TTdsCollation::FromLcid(0x0409);
  EXPECT_EQ(c.GetEncoding(latin).CodePage(), 1252);
  TTdsCollation sql = latin;
  sql.Bytes[4] = 52; // a SQL sort order wins over the LCID
  EXPECT_EQ(c.GetEncoding(sql).CodePage(), 1252);
  TTdsCollation unknown = TTdsCollation::FromLcid(0x0439); // Hindi: Unicode only
  EXPECT_EQ(&c.GetEncoding(unknown), &TEncoding::Default());
  EXPECT_EQ(&c.GetEncoding(TTdsCollation::FromLcid(0x0411)), &TEncoding::GetEncoding(932));
  // Only the listed 7.2 version and later ones count: 0x72090001, one below it, does not.
  for (auto [v, want] : {std::pair{0x72090001u, false},
                         {0x72090002u, true},
                         {0x730A0003u, true},
                         {0x730B0003u, true},
                         {0x74000004u, true},
                         {0x71000001u, false}}) {
    s.SetTdsVersion(v);
    EXPECT_EQ(c.IsTds72OrLater(), want) << std::hex << v;
  }
  EXPECT_EQ(NormalizeDefaultLcid(0x0009), 0x0409u);
  EXPECT_EQ(NormalizeDefaultLcid(0), 1033u);
  EXPECT_EQ(NormalizeDefaultLcid(0x0411), 0x0411u);
  TTdsCollation d = TTdsCollation::FromLcid(NormalizeDefaultLcid(0x0009));
  EXPECT_EQ(TBytes(d.Bytes, d.Bytes + 5), (TBytes{0x09, 0x04, 0xD0, 0x00, 0x00}));
  TTdsCollation high = TTdsCollation::FromLcid(0x20804);
  // An LCID can take 20 bits. The top four share the third byte with the flags, so the 2 of
  // 0x20804 joins 0xD0 to make 0xD2.
  EXPECT_EQ(high.Bytes[2], 0xD2);
}

TEST(QuoteName, NamesThatCouldChangeAStatementComeBackQuoted) {
  const TMSSQLInfo& q = MSSQLInfo();
  struct {
    // A closing bracket inside a name is doubled, so that it cannot end the quoted name early.
    // QuoteName does not look for existing quotes: "[x]" is taken as a plain name and becomes
    // "[[x]]]".
    const char16_t *In, *Out;
  } cases[] = {
      {u"Orders", u"Orders"},
      {u"_t1", u"_t1"},
      {u"#tmp", u"#tmp"},
      {u"", u""},
      {u"my table", u"[my table]"},
      {u"a.b", u"[a.b]"},
      {u"a-b", u"[a-b]"},
      {u"a\"b", u"[a\"b]"},
      {u"a;DROP TABLE x", u"[a;DROP TABLE x]"},
      {u"f(x)", u"[f(x)]"},
      {u"o'brien", u"[o'brien]"},
      {u"1abc", u"[1abc]"},
      {u"select", u"[select]"},
      {u"Order", u"[Order]"},
      {u"a]b", u"[a]]b]"},
      {u"[x]", u"[[x]]]"},
      {u"a[b\"c", u"[a[b\"c]"},
  };
  for (auto c : cases)
    EXPECT_EQ(q.QuoteName(c.In), c.Out) << StringToUtf8(c.In);
  // A single quote character is not a quoted name: both ends are needed and they must be of the
  // same kind, though nothing has to stand between them.
  EXPECT_FALSE(q.IsQuoted(u"["));
  EXPECT_FALSE(q.IsQuoted(u"\""));
  EXPECT_TRUE(q.IsQuoted(u"[]"));
  EXPECT_TRUE(q.IsQuoted(u"\"\""));
  EXPECT_FALSE(q.IsQuoted(u"[a\""));
  EXPECT_EQ(q.LeftQuote(), u'[');
  EXPECT_EQ(q.ProcedureOverloadSeparator(), u';');
  EXPECT_EQ(q.NamesFromList({u"a", u"b"}, false, u";"), u"a,b");
  String db, schema, name;
  // The dot inside the brackets belongs to the name, so only the two outside them split it.
  q.SplitObjectName(u"[my db].dbo.[a.b]", db, schema, name);
  EXPECT_EQ(db, u"my db");
  EXPECT_EQ(schema, u"dbo");
  EXPECT_EQ(name, u"a.b");
  // The variables still hold the parts of the last call, so this also shows that missing parts are
  // emptied.
  q.SplitObjectName(u"t", db, schema, name);
  EXPECT_EQ(db + schema, u"");
  EXPECT_EQ(name, u"t");
  // Doubled quote characters inside a part become single again, and two parts are read as schema
  // and name.
  q.SplitObjectName(u"\"x\"\"y\".[z]]w]", db, schema, name);
  EXPECT_EQ(schema, u"x\"y");
  EXPECT_EQ(name, u"z]w");
}

namespace {
// Turns pairs of hex digits into bytes and skips spaces and line breaks between them. The digits
// must come in whole pairs, because p moves by two and would otherwise step over the end of the
// text.
TBytes Hex(const char* s) {
  TBytes b;
  for (const char* p = s; *p;) {
    if (*p == ' ' || *p == '\n') {
      ++p;
      continue;
    }
    b.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return b;
}
} // namespace

// The PRELOGIN and LOGIN7 examples of the open TDS documentation, where our settings match them;
// the fields this client fixes otherwise are patched into the example first.
TEST(PublishedExamples, PreloginAndLogin7) {
  TBytes prelogin = Hex("12 01 00 2F 00 00 01 00 00 00 1A 00 06 01 00 20 00 01 02 00 21 00 01 03"
                        " 00 22 00 04 04 00 26 00 01 FF 09 00 00 00 00 00 01 00 B8 0D 00 00 01");
  // The thread id's table entry gives offset 0x22 = 34 in the payload, which is byte 42 of the
  // message with its header.
  std::fill(prelogin.begin() + 42, prelogin.begin() + 46, 0); // THREADID: sent as zeros
  TMem7Session p;
  p.SetTdsVersion(0x72090002);
  p.SetMultipleActiveResultSets(true);
  p.WritePrelogin(true);
  EXPECT_EQ(p.Out, prelogin);

  TBytes login = Hex("10 01 00 90 00 00 01 00 88 00 00 00 02 00 09 72 00 10 00 00 00 00 00 07"
                     " 00 01 00 00 00 00 00 00 E0 03 00 00 00 00 00 00 09 04 00 00 5E 00 08 00"
                     " 6E 00 02 00 72 00 00 00 72 00 07 00 80 00 00 00 80 00 00 00 80 00 04 00"
                     " 88 00 00 00 88 00 00 00 00 50 8B E2 B7 8F 88 00 00 00 88 00 00 00 88 00"
                     " 00 00 00 00 00 00 73 00 6B 00 6F 00 73 00 74 00 6F 00 76 00 31 00 73 00"
                     " 61 00 4F 00 53 00 51 00 4C 00 2D 00 33 00 32 00 4F 00 44 00 42 00 43 00");
  const uint8_t progVer[4] = {0xF8, 0xF2, 0x83, 0x06};
  // The 8 is the packet header, and the second number is the field's offset inside LOGIN7. The
  // same holds for the fills below.
  std::copy(progVer, progVer + 4, login.begin() + 8 + 12);
  std::fill(login.begin() + 8 + 16, login.begin() + 8 + 20, 0); // ClientPID
  std::fill(login.begin() + 8 + 32, login.begin() + 8 + 36, 0); // ClientLCID
  std::fill(login.begin() + 8 + 72, login.begin() + 8 + 78, 0); // ClientID
  ::setenv("COMPUTERNAME", "skostov1", 1);
  TMem7Session l;
  l.SetTdsVersion(0x72090002);
  l.SetEncryptionAnswer(2);
  l.SetPacketSize(4096);
  l.ClientInterfaceName = u"ODBC";
  // Password, server, language and database stay empty as in the example, which still lists an
  // offset for each with length 0.
  TTDSSessionSettings st;
  st.UserName = u"sa";
  st.ApplicationName = u"OSQL-32";
  l.WriteLogin7(st);
  ::unsetenv("COMPUTERNAME");
  // Compares the whole message, so the header, the order of the texts and the offsets of the empty
  // ones all have to agree.
  EXPECT_EQ(l.Out, login);
}
