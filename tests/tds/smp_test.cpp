#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "rtl/Strings.h"
#include "tds/Smp.h"
#include "tds/Tds7Session.h"

using namespace lorq;

namespace {

// The server's side of the byte stream: frames queued by the test, frames the client wrote.
struct TScriptedPeer {
  TBytes In;
  size_t InPos = 0;
  TBytes Out;

  int32_t Read(uint8_t* B, int32_t O, int32_t C) {
    size_t n = std::min<size_t>(C, In.size() - InPos);
    std::memcpy(B + O, In.data() + InPos, n);
    InPos += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const uint8_t* B, int32_t O, int32_t C) {
    Out.insert(Out.end(), B + O, B + O + C);
    return C;
  }
  std::unique_ptr<TSmpMultiplexer> Mux() {
    return std::make_unique<TSmpMultiplexer>(
        [this](const uint8_t* B, int32_t O, int32_t C) { return Write(B, O, C); },
        [this](uint8_t* B, int32_t O, int32_t C) { return Read(B, O, C); });
  }
  void Queue(const TBytes& Frame) { In.insert(In.end(), Frame.begin(), Frame.end()); }
  // The client's frames, cut at their LENGTH fields.
  std::vector<TBytes> OutFrames() const {
    std::vector<TBytes> r;
    for (size_t p = 0; p + 16 <= Out.size();) {
      uint32_t len = Out[p + 4] | (Out[p + 5] << 8) | (Out[p + 6] << 16) | (Out[p + 7] << 24);
      r.emplace_back(Out.begin() + p, Out.begin() + p + len);
      p += len;
    }
    return r;
  }
};

TBytes Frame(uint8_t Flags, uint16_t Sid, uint32_t Seq, uint32_t Wndw, const std::string& Data = "",
             int64_t Length = -1, uint8_t Smid = 0x53) {
  TSmpHeader h;
  h.SMID = Smid;
  h.Flags = Flags;
  h.SID = Sid;
  h.Length = Length >= 0 ? static_cast<uint32_t>(Length) : static_cast<uint32_t>(16 + Data.size());
  h.SeqNum = Seq;
  h.Wndw = Wndw;
  TBytes b(16);
  h.Encode(b.data());
  b.insert(b.end(), Data.begin(), Data.end());
  return b;
}

std::string ReadText(TSmpMultiplexer& M, uint16_t Sid, int32_t Count) {
  std::string s(Count, '\0');
  int32_t n = M.Read(Sid, reinterpret_cast<uint8_t*>(s.data()), 0, Count);
  s.resize(n);
  return s;
}

std::string Text(const Exception& E) {
  return StringToUtf8(E.Message());
}

} // namespace

TEST(Smp, FramesReproduceTheHeaderLayoutByteForByte) {
  TScriptedPeer peer;
  auto m = peer.Mux();
  EXPECT_EQ(m->CreateSession(), 0);
  const uint8_t data[] = {'h', 'e', 'l', 'l', 'o'};
  m->Write(0, data, 0, 5);
  // Two reads that return data open the window by two: one ACK announces 6.
  peer.Queue(Frame(TSmpHeader::DATA, 0, 1, 4, "ab"));
  peer.Queue(Frame(TSmpHeader::DATA, 0, 2, 4, "cd"));
  EXPECT_EQ(ReadText(*m, 0, 10), "ab");
  EXPECT_EQ(peer.OutFrames().size(), 2u) << "no ACK after one read";
  EXPECT_EQ(ReadText(*m, 0, 10), "cd");
  m->CloseSession(0);

  const std::vector<TBytes> want = {
      // SYN: SID 0, LENGTH 16, SEQNUM 0, WNDW 4
      {0x53, 0x01, 0x00, 0x00, 0x10, 0, 0, 0, 0x00, 0, 0, 0, 0x04, 0, 0, 0},
      // DATA: LENGTH 0x15 (21 = 16 + 5), the first SEQNUM is 1
      {0x53, 0x08, 0x00, 0x00, 0x15, 0,   0,   0,   0x01, 0,  0,
       0,    0x04, 0,    0,    0,    'h', 'e', 'l', 'l',  'o'},
      // ACK: SEQNUM stays at the last DATA sent, WNDW 6
      {0x53, 0x02, 0x00, 0x00, 0x10, 0, 0, 0, 0x01, 0, 0, 0, 0x06, 0, 0, 0},
      // FIN
      {0x53, 0x04, 0x00, 0x00, 0x10, 0, 0, 0, 0x01, 0, 0, 0, 0x06, 0, 0, 0},
  };
  EXPECT_EQ(peer.OutFrames(), want);
  // Our FIN alone does not close the session: the server's FIN does.
  EXPECT_EQ(m->SessionCount(), 1u);
}

TEST(Smp, SessionIdsAreTheLowestFreeNumbers) {
  TScriptedPeer peer;
  auto m = peer.Mux();
  EXPECT_EQ(m->CreateSession(), 0);
  EXPECT_EQ(m->CreateSession(), 1);
  EXPECT_EQ(m->CreateSession(), 2);
  // The server closes session 1: it answers FIN and is gone after the read.
  peer.Queue(Frame(TSmpHeader::FIN, 1, 0, 4));
  EXPECT_EQ(ReadText(*m, 1, 8), "");
  EXPECT_EQ(peer.OutFrames().back(), Frame(TSmpHeader::FIN, 1, 0, 4));
  EXPECT_EQ(m->SessionCount(), 2u);
  EXPECT_EQ(m->CreateSession(), 1);
  EXPECT_EQ(m->CreateSession(), 3);
  try {
    m->Write(9, reinterpret_cast<const uint8_t*>("x"), 0, 1);
    FAIL();
  } catch (const ESmpError& e) {
    EXPECT_EQ(Text(e), "Session ID is not found");
  }
}

TEST(Smp, FifthPacketWaitsForTheServersWindow) {
  TScriptedPeer peer;
  auto m = peer.Mux();
  m->CreateSession();
  const uint8_t x = 'x';
  for (int i = 0; i < 4; ++i)
    m->Write(0, &x, 0, 1);
  EXPECT_EQ(peer.InPos, 0u) << "the first four need no ACK";
  // The fifth reads on until the window opens; a DATA for another session read meanwhile is
  // kept for it.
  m->CreateSession();
  peer.Queue(Frame(TSmpHeader::DATA, 1, 1, 4, "other"));
  peer.Queue(Frame(TSmpHeader::ACK, 0, 0, 5));
  m->Write(0, &x, 0, 1);
  EXPECT_EQ(peer.InPos, peer.In.size());
  auto frames = peer.OutFrames();
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(frames.back()[8], 5); // SEQNUM 5
  EXPECT_EQ(m->FindSession(0).HighWaterForSend(), 5u);
  EXPECT_EQ(ReadText(*m, 1, 16), "other");

  // A server that never opens the window ends the wait with an error, not a hang.
  try {
    m->Write(0, &x, 0, 1);
    FAIL();
  } catch (const ESmpError& e) {
    EXPECT_EQ(Text(e), "Read error");
  }
}

TEST(Smp, DataIsDeliveredToItsOwnSessionInArrivalOrder) {
  TScriptedPeer peer;
  auto m = peer.Mux();
  m->CreateSession();
  m->CreateSession();
  peer.Queue(Frame(TSmpHeader::DATA, 1, 1, 4, "one-"));
  peer.Queue(Frame(TSmpHeader::DATA, 1, 2, 4, "two"));
  peer.Queue(Frame(TSmpHeader::DATA, 0, 1, 4, "0123456789"));
  // A read smaller than the frame takes its part; the rest waits in a chunk.
  EXPECT_EQ(ReadText(*m, 0, 4), "0123");
  EXPECT_EQ(m->FindSession(1).ChunkCount(), 2u);
  EXPECT_EQ(ReadText(*m, 0, 100), "456789");
  EXPECT_EQ(ReadText(*m, 1, 100), "one-");
  EXPECT_EQ(ReadText(*m, 1, 2), "tw");
  EXPECT_EQ(ReadText(*m, 1, 100), "o");
  EXPECT_EQ(peer.InPos, peer.In.size());
  // Each frame read to its end opened the window by one, however many reads it took.
  EXPECT_EQ(m->FindSession(0).ReceiveWindow(), 5u);
  EXPECT_EQ(m->FindSession(1).ReceiveWindow(), 6u);
  EXPECT_EQ(m->FindSession(1).HeldBytes(), 0);
}

TEST(Smp, TheWindowFollowsFramesReadNotReadCalls) {
  TScriptedPeer peer;
  auto m = peer.Mux();
  m->CreateSession();
  m->CreateSession();
  // Session 1 is idle while session 0 reads: what the server may queue for it stays at the
  // first window, and a frame beyond it is refused.
  for (uint32_t seq = 1; seq <= 4; ++seq)
    peer.Queue(Frame(TSmpHeader::DATA, 1, seq, 4, std::string(100, 'i')));
  peer.Queue(Frame(TSmpHeader::DATA, 0, 1, 4, "abcdefgh"));
  // A TDS packet is read in pieces (header, then payload): one frame, one step of the window.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(ReadText(*m, 0, 2), std::string("abcdefgh").substr(i * 2, 2));
  EXPECT_EQ(m->FindSession(0).ReceiveWindow(), 5u);
  EXPECT_EQ(m->FindSession(1).ReceiveWindow(), 4u);
  EXPECT_EQ(m->FindSession(1).HeldBytes(), 400);
  size_t frames = peer.OutFrames().size();
  // Two frames read to the end announce the window in one ACK.
  peer.Queue(Frame(TSmpHeader::DATA, 0, 2, 4, "ij"));
  EXPECT_EQ(ReadText(*m, 0, 10), "ij");
  ASSERT_EQ(peer.OutFrames().size(), frames + 1);
  EXPECT_EQ(peer.OutFrames().back(), Frame(TSmpHeader::ACK, 0, 0, 6));
  peer.Queue(Frame(TSmpHeader::DATA, 1, 5, 4, "x"));
  peer.Queue(Frame(TSmpHeader::DATA, 0, 3, 4, "kl"));
  try {
    ReadText(*m, 0, 10);
    FAIL() << "a frame past the window was taken";
  } catch (const ESmpError& e) {
    EXPECT_EQ(Text(e), "Sequence number is not valid");
  }
}

TEST(Smp, ASessionClosedBothWaysGoesWhenTheFinArrives) {
  TScriptedPeer peer;
  auto m = peer.Mux();
  m->CreateSession();
  m->CreateSession();
  m->CreateSession();
  // Sessions 1 and 2 get the server's FIN while session 0 reads; 2 still holds data.
  peer.Queue(Frame(TSmpHeader::FIN, 1, 0, 4));
  peer.Queue(Frame(TSmpHeader::DATA, 2, 1, 4, "last"));
  peer.Queue(Frame(TSmpHeader::FIN, 2, 1, 4));
  peer.Queue(Frame(TSmpHeader::DATA, 0, 1, 4, "x"));
  EXPECT_EQ(ReadText(*m, 0, 1), "x");
  EXPECT_FALSE(m->IsOpen(1));
  EXPECT_EQ(m->SessionCount(), 2u) << "session 1 is gone without being read";
  // What came before the FIN is not lost: session 2 goes once it is read.
  EXPECT_EQ(ReadText(*m, 2, 10), "last");
  EXPECT_EQ(m->SessionCount(), 1u);
  // A gone session reads as ended, not as a broken connection, until its id is taken again.
  EXPECT_EQ(ReadText(*m, 1, 10), "");
  EXPECT_EQ(ReadText(*m, 2, 10), "");
  EXPECT_FALSE(m->Broken());
  EXPECT_EQ(m->CreateSession(), 1);
  EXPECT_TRUE(m->IsOpen(1));
  // Both answered the FIN.
  auto frames = peer.OutFrames();
  EXPECT_EQ(std::count(frames.begin(), frames.end(), Frame(TSmpHeader::FIN, 1, 0, 4)), 1);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), Frame(TSmpHeader::FIN, 2, 0, 4)), 1);
}

TEST(Smp, ServerFinInTheMiddleOfAnAnswer) {
  TScriptedPeer peer;
  auto m = peer.Mux();
  m->CreateSession();
  peer.Queue(Frame(TSmpHeader::DATA, 0, 1, 4, "part"));
  peer.Queue(Frame(TSmpHeader::FIN, 0, 1, 4));
  EXPECT_EQ(ReadText(*m, 0, 100), "part");
  // The reader gets end of data, not a hang; the session answered FIN and is gone.
  EXPECT_EQ(ReadText(*m, 0, 100), "");
  EXPECT_EQ(peer.OutFrames().back()[1], TSmpHeader::FIN);
  EXPECT_EQ(m->SessionCount(), 0u);
  EXPECT_FALSE(m->Broken());
}

TEST(Smp, BadFramesEndTheConnectionWithAClearError) {
  struct Case {
    const char* What;
    std::vector<TBytes> Frames; // after one good DATA (SEQNUM 1) for session 0
    const char* Error;
    uint16_t ReadSid = 0; // the session whose read meets the frames
  };
  const std::string big(5000, 'z');
  const std::vector<Case> cases = {
      {"DATA skips a number",
       {Frame(TSmpHeader::DATA, 0, 3, 4, "x")},
       "Sequence number is not valid"},
      {"DATA repeats a number",
       {Frame(TSmpHeader::DATA, 0, 1, 4, "x")},
       "Sequence number is not valid"},
      {"DATA past our window (5 after one read) while another session reads",
       {Frame(TSmpHeader::DATA, 0, 2, 4, "x"), Frame(TSmpHeader::DATA, 0, 3, 4, "x"),
        Frame(TSmpHeader::DATA, 0, 4, 4, "x"), Frame(TSmpHeader::DATA, 0, 5, 4, "x"),
        Frame(TSmpHeader::DATA, 0, 6, 4, "x")},
       "Sequence number is not valid",
       1},
      {"ACK with a SEQNUM we never got",
       {Frame(TSmpHeader::ACK, 0, 7, 4)},
       "Sequence number is not valid"},
      {"unknown SID", {Frame(TSmpHeader::DATA, 5, 1, 4, "x")}, "Session ID is not found"},
      {"not an SMP header", {Frame(TSmpHeader::DATA, 0, 2, 4, "x", -1, 0x04)}, "SMID is not valid"},
      {"SYN from the server", {Frame(TSmpHeader::SYN, 0, 0, 4)}, "Flag is not valid"},
      {"two flags at once",
       {Frame(TSmpHeader::ACK | TSmpHeader::FIN, 0, 1, 4)},
       "Flag is not valid"},
      {"ACK with data", {Frame(TSmpHeader::ACK, 0, 1, 4, "xxxx")}, "Length is not valid"},
      {"DATA shorter than its header",
       {Frame(TSmpHeader::DATA, 0, 2, 4, "", 15)},
       "Length is not valid"},
      {"DATA of 2 GB", {Frame(TSmpHeader::DATA, 0, 2, 4, "", 0x7FFFFFFF)}, "Length is not valid"},
      {"window shrinks", {Frame(TSmpHeader::ACK, 0, 1, 3)}, "HighWaterForSend is not valid"},
      {"truncated header", {TBytes{0x53, 0x08, 0x00, 0x00, 0x20}}, "Read error"},
      {"truncated payload", {Frame(TSmpHeader::DATA, 0, 2, 4, big)}, "Read error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TScriptedPeer peer;
    auto m = peer.Mux();
    m->CreateSession();
    m->CreateSession();
    peer.Queue(Frame(TSmpHeader::DATA, 0, 1, 4, "ok"));
    for (const TBytes& f : c.Frames)
      peer.Queue(f);
    if (peer.In.size() > 1000) peer.In.resize(100); // the long frame is cut short
    EXPECT_EQ(ReadText(*m, 0, 2), "ok");
    try {
      // Frames that are fine are read as data; the bad one must end it.
      for (int i = 0; i < 8; ++i)
        ReadText(*m, c.ReadSid, 1);
      ADD_FAILURE() << "no error";
    } catch (const ESmpError& e) {
      EXPECT_EQ(Text(e), c.Error);
    }
    EXPECT_TRUE(m->Broken());
    // The stream is out of step: later calls fail the same way instead of reading garbage.
    size_t written = peer.Out.size();
    EXPECT_THROW(ReadText(*m, 0, 1), ESmpError);
    EXPECT_THROW(m->Write(0, reinterpret_cast<const uint8_t*>("x"), 0, 1), ESmpError);
    EXPECT_EQ(peer.Out.size(), written);
  }
}

TEST(Smp, CloseAllStopsAtTheFirstSessionThatCannotSayGoodbye) {
  TScriptedPeer peer;
  auto m = peer.Mux();
  m->CreateSession();
  m->CreateSession();
  m->CreateSession();
  m->CloseSession(1); // FIN sent, the server's FIN not yet in
  size_t before = peer.OutFrames().size();
  EXPECT_NO_THROW(m->CloseAll());
  auto frames = peer.OutFrames();
  ASSERT_EQ(frames.size(), before + 1);
  EXPECT_EQ(frames.back(), Frame(TSmpHeader::FIN, 0, 0, 4));
  EXPECT_EQ(m->SessionCount(), 0u);
}

TEST(Smp, MisuseIsRefused) {
  try {
    TSmpMultiplexer m(nullptr, [](uint8_t*, int32_t, int32_t) { return 0; });
    FAIL();
  } catch (const ESmpError& e) {
    EXPECT_EQ(Text(e), "Invalid data callback methods");
  }
  TScriptedPeer peer;
  auto m = peer.Mux();
  m->CreateSession();
  m->CloseSession(0);
  try {
    m->Write(0, reinterpret_cast<const uint8_t*>("x"), 0, 1);
    FAIL();
  } catch (const ESmpError& e) {
    EXPECT_EQ(Text(e), "Session is not established");
  }
  // A transport that takes less than the frame is a write error.
  TSmpMultiplexer shortWriter([](const uint8_t*, int32_t, int32_t C) { return C - 1; },
                              [](uint8_t*, int32_t, int32_t) { return 0; });
  try {
    shortWriter.CreateSession();
    FAIL();
  } catch (const ESmpError& e) {
    EXPECT_EQ(Text(e), "Write error");
  }
  EXPECT_EQ(shortWriter.SessionCount(), 0u);
}

// ---- MARS slots of the TDS 7 session ---------------------------------------------------------

namespace {

class TMarsSession : public TTDS7Session {
public:
  TScriptedPeer Peer;
  TMarsSession() { SetMultipleActiveResultSets(true); }
  int32_t Read(uint8_t* B, int32_t O, int32_t C) override { return Peer.Read(B, O, C); }
  int32_t Write(const uint8_t* B, int32_t O, int32_t C) override { return Peer.Write(B, O, C); }
  // The server's answer on an SMP session: one TDS packet holding a DONE token.
  void QueueAnswer(uint16_t Sid, uint32_t Seq) {
    std::string tds = {4, 1, 0, 8 + 13, 0, 0, 1, 0};
    tds += std::string("\xFD\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 13);
    Peer.Queue(Frame(TSmpHeader::DATA, Sid, Seq, 4, tds));
  }
};

void SendBatch(TTDS7Context& C) {
  C.WriteBuffer().Clear();
  C.WriteBuffer().Advance(TTDSSession::HeaderSize);
  C.WriteBuffer().WriteUInt8(0x41);
  C.SendMessage(TTDSSession::PT_SQLBATCH, 0);
}

} // namespace

TEST(MarsSlots, LoginTrafficGoesOutsideSmp) {
  TMarsSession s;
  TTDS7Context c(&s);
  c.WriteBuffer().Clear();
  c.WriteBuffer().Advance(TTDSSession::HeaderSize);
  c.WriteBuffer().WriteUInt8(0);
  for (uint8_t type : {TTDSSession::PT_LOGIN7, TTDSSession::PT_SSPI, TTDSSession::PT_PRELOGIN}) {
    s.Peer.Out.clear();
    c.SendMessage(type, 0);
    ASSERT_FALSE(s.Peer.Out.empty());
    EXPECT_EQ(s.Peer.Out[0], type);
    EXPECT_EQ(c.MarsSlot, nullptr);
  }
  EXPECT_EQ(s.Multiplexer(), nullptr);
}

TEST(MarsSlots, ABusySlotIsNeverSharedAndAnAnswerFreesIt) {
  TMarsSession s;
  TTDS7Context a(&s), b(&s), c(&s);
  SendBatch(a);
  ASSERT_NE(a.MarsSlot, nullptr);
  EXPECT_EQ(a.MarsSlot->SmpSessionId, 0);
  EXPECT_FALSE(a.MarsSlot->IsFree);
  // The TDS packet of the request rides in SMP DATA on session 0.
  auto frames = s.Peer.OutFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1][1], TSmpHeader::DATA);
  EXPECT_EQ(frames[1][16], TTDSSession::PT_SQLBATCH);

  SendBatch(b); // a's answer is pending: b gets a new SMP session
  EXPECT_EQ(b.MarsSlot->SmpSessionId, 1);

  s.QueueAnswer(1, 1);
  s.QueueAnswer(0, 1);
  a.ReadAnswer(); // reads past b's answer, which is kept for b
  EXPECT_TRUE(a.MarsSlot->IsFree);
  b.ReadAnswer();
  EXPECT_TRUE(b.MarsSlot->IsFree);

  // A context keeps its slot for its next request...
  SendBatch(a);
  EXPECT_EQ(a.MarsSlot->SmpSessionId, 0);
  // ...and a free slot taken by another context is not used by its old owner too.
  SendBatch(c);
  EXPECT_EQ(c.MarsSlot->SmpSessionId, 1);
  SendBatch(b);
  EXPECT_EQ(b.MarsSlot->SmpSessionId, 2);
  EXPECT_EQ(s.MarsSlotCount(), 3u);
}

namespace {

// Records whether its slot was free after each piece of packet data it read.
class TWatchedContext : public TTDS7Context {
public:
  using TTDS7Context::TTDS7Context;
  std::vector<bool> FreeAfterRead;
  void ReadPacketData(uint8_t* Buffer, int32_t Count, bool LastPacket) override {
    TTDS7Context::ReadPacketData(Buffer, Count, LastPacket);
    FreeAfterRead.push_back(MarsSlot->IsFree);
  }
};

} // namespace

// The slot is busy until the answer's last packet is wholly read: not when the first piece of a
// last packet that crosses a 64 KB block of the read stream is in, and also when that packet is
// empty.
TEST(MarsSlots, TheSlotFreesOnlyOnceTheLastPacketIsWhollyRead) {
  for (bool emptyLast : {false, true}) {
    TMarsSession s;
    TWatchedContext a(&s);
    SendBatch(a);
    ASSERT_FALSE(a.MarsSlot->IsFree);
    // 17 packets of 4088 payload bytes: the 17th crosses the end of the first 65532-byte block.
    const int packets = 17;
    for (int i = 1; i <= packets + (emptyLast ? 1 : 0); ++i) {
      const bool last = emptyLast ? i == packets + 1 : i == packets;
      const size_t payload = i <= packets ? 4088 : 0;
      std::string tds = {
          4, char(last ? 1 : 0), char((payload + 8) >> 8), char((payload + 8) & 0xFF), 0, 0, 1, 0};
      tds += std::string(payload, 'x');
      s.Peer.Queue(Frame(TSmpHeader::DATA, 0, static_cast<uint32_t>(i), 4, tds));
    }
    a.ReadStream().StopAndReset();
    a.ReadStream().FetchAll();
    ASSERT_TRUE(a.EndOfMessage());
    EXPECT_EQ(a.ReadStream().Size(), packets * 4088);
    ASSERT_EQ(a.FreeAfterRead.size(), packets + 1u) << "the 17th packet comes in two pieces";
    EXPECT_EQ(std::count(a.FreeAfterRead.begin(), a.FreeAfterRead.end(), true), emptyLast ? 0 : 1);
    EXPECT_TRUE(a.MarsSlot->IsFree) << emptyLast;
  }
}

TEST(MarsSlots, DisconnectSaysGoodbyeAndOldSlotsAreNotReused) {
  TMarsSession s;
  TTDS7Context a(&s);
  SendBatch(a);
  TTDS7MarsSlot* old = a.MarsSlot;
  s.Peer.Out.clear();
  s.Disconnect();
  auto frames = s.Peer.OutFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0][1], TSmpHeader::FIN);
  EXPECT_EQ(s.MarsSlotCount(), 0u);
  EXPECT_EQ(s.Multiplexer(), nullptr);
  // The next request starts a new multiplexer on a new slot (the old one stays alive, unused).
  s.Peer.Out.clear();
  SendBatch(a);
  EXPECT_NE(a.MarsSlot, old);
  EXPECT_EQ(a.MarsSlot->SmpSessionId, 0);
  EXPECT_EQ(s.Peer.OutFrames().front(), Frame(TSmpHeader::SYN, 0, 0, 4));
}

TEST(MarsSlots, AServersFinEndsOnlyThatSlot) {
  TMarsSession s;
  TTDS7Context a(&s);
  SendBatch(a);
  TTDS7MarsSlot* old = a.MarsSlot;
  s.Peer.Queue(Frame(TSmpHeader::FIN, 0, 0, 4));
  try {
    a.ReadAnswer();
    ADD_FAILURE() << "an answer cut by FIN read as complete";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Connection closed by the server");
  }
  // The next request opens a new SMP session instead of writing to the closed one.
  s.Peer.Out.clear();
  SendBatch(a);
  EXPECT_NE(a.MarsSlot, old);
  EXPECT_EQ(s.MarsSlotCount(), 1u);
  auto frames = s.Peer.OutFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], Frame(TSmpHeader::SYN, 0, 0, 4));
  EXPECT_EQ(frames[1][1], TSmpHeader::DATA);
  EXPECT_EQ(frames[1][8], 1);
  s.QueueAnswer(0, 1);
  EXPECT_NO_THROW(a.ReadAnswer());
  EXPECT_TRUE(a.MarsSlot->IsFree);
}

// The server ends a session in the middle of its answer and a new request comes before the
// cut answer's reader looks again: the new request gets an id of its own, and the old reader
// finds its answer cut instead of reading the new one.
TEST(MarsSlots, AnIdTheServerEndedStaysHeldWhileItsSlotReadsUnderIt) {
  TMarsSession s;
  TTDS7Context a(&s), b(&s), c(&s);
  SendBatch(a);
  SendBatch(b);
  ASSERT_EQ(a.MarsSlot->SmpSessionId, 0);
  s.Peer.Queue(Frame(TSmpHeader::FIN, 0, 0, 4));
  s.Multiplexer()->PumpOne(); // taken in while another reader waits
  EXPECT_FALSE(s.Multiplexer()->IsOpen(0));
  SendBatch(c); // a and b are busy: c needs a new session
  const auto cid = static_cast<uint16_t>(c.MarsSlot->SmpSessionId);
  EXPECT_EQ(cid, 2);
  s.QueueAnswer(cid, 1);
  try {
    a.ReadAnswer();
    ADD_FAILURE() << "the cut answer read another request's answer";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Connection closed by the server");
  }
  EXPECT_NO_THROW(c.ReadAnswer());
  EXPECT_TRUE(c.MarsSlot->IsFree);
  // Once a moves on, the ended id is free for a new session again.
  SendBatch(c);
  SendBatch(a);
  EXPECT_EQ(a.MarsSlot->SmpSessionId, 0);
}

// A cancel stops only this context's own request: not one another context now runs on the
// slot it used before, and not one whose SMP session the server already ended (there the
// attention has no session to go on, and the other sessions of the connection carry on).
TEST(MarsSlots, CancelSendsNothingOnASlotItNoLongerHolds) {
  TMarsSession s;
  TTDS7Context a(&s), b(&s), c(&s);
  SendBatch(a);
  s.QueueAnswer(0, 1);
  a.ReadAnswer();
  SendBatch(c); // takes a's free slot
  ASSERT_EQ(c.MarsSlot, a.MarsSlot);
  s.Peer.Out.clear();
  EXPECT_NO_THROW(a.Cancel());
  EXPECT_TRUE(s.Peer.Out.empty()) << "an attention went out on c's request";
  s.QueueAnswer(0, 2);
  EXPECT_NO_THROW(c.ReadAnswer());
  EXPECT_TRUE(c.MarsSlot->IsFree);

  SendBatch(b); // takes the free slot in turn
  const auto bid = static_cast<uint16_t>(b.MarsSlot->SmpSessionId);
  s.Peer.Queue(Frame(TSmpHeader::FIN, bid, 2, 4));
  s.Multiplexer()->PumpOne();
  s.Peer.Out.clear();
  EXPECT_NO_THROW(b.Cancel());
  EXPECT_TRUE(s.Peer.Out.empty());
  EXPECT_FALSE(s.Multiplexer()->Broken());
  // The connection carries on.
  SendBatch(c);
  ASSERT_NE(c.MarsSlot->SmpSessionId, bid);
  s.QueueAnswer(static_cast<uint16_t>(c.MarsSlot->SmpSessionId), 1);
  EXPECT_NO_THROW(c.ReadAnswer());
}
