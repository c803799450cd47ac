#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "InteropPeers.h"
#include "TdsTestServer.h"
#include "rtl/Strings.h"
#include "tds/Smp.h"
#include "tds/Tds7Session.h"

using namespace lorq;
using namespace lorq::test;

namespace {

TTDSSessionSettings MarsSettings(int Port) {
  TTDSSessionSettings s;
  s.Server = u"127.0.0.1";
  s.Port = Port;
  s.UserName = u"sa";
  s.Password = u"Secret#1";
  s.ApplicationName = u"lorq-interop";
  s.ReceiveTimeout = 10;
  s.ConnectionTimeout = 10;
  s.MultipleActiveResultSets = true;
  return s;
}

std::vector<std::string> ServerOptions() {
  return {"--encryption", "NOT_SUP", "--packet-size", "512"};
}

template <class F> void WithinSeconds(int Seconds, F&& Body) {
  auto f = std::async(std::launch::async, std::forward<F>(Body));
  ASSERT_EQ(f.wait_for(std::chrono::seconds(Seconds)), std::future_status::ready) << "hung";
  f.get();
}

// A SQL batch with the transaction-descriptor header that MARS requests carry.
void SendSql(TTDS7Context& C, const std::u16string& Sql) {
  TTdsWriteBuffer& w = C.WriteBuffer();
  w.Clear();
  w.Advance(TTDSSession::HeaderSize);
  w.WriteUInt32(22);
  w.WriteUInt32(18);
  w.WriteUInt16(2);
  w.WriteUInt64(0);
  w.WriteUInt32(1);
  for (char16_t ch : Sql)
    w.WriteUInt16(ch);
  C.SendMessage(TTDSSession::PT_SQLBATCH, 0);
  C.ReadStream().StopAndReset();
}

// A message of Count letters. A literal, not REPLICATE: the test server's SQLite can deadlock
// when several sessions call its SQL functions at once.
std::u16string PrintRun(char Letter, int32_t Count) {
  return u"PRINT '" + std::u16string(static_cast<size_t>(Count), static_cast<char16_t>(Letter)) +
         u"'";
}

std::string AnswerBytes(TTDS7Context& C) {
  TTdsReadStream& s = C.ReadStream();
  std::string b(static_cast<size_t>(s.Size() - s.Position()), '\0');
  s.Read(b.data(), static_cast<int32_t>(b.size()));
  return b;
}

// The longest run of Letter in the answer, as one-byte or UTF-16 text.
size_t LongestRun(const std::string& B, char Letter) {
  size_t best = 0;
  for (size_t step : {size_t(1), size_t(2)}) {
    for (size_t start = 0; start < step; ++start) {
      size_t run = 0;
      for (size_t i = start; i + step <= B.size(); i += step) {
        bool hit = B[i] == Letter && (step == 1 || B[i + 1] == 0);
        run = hit ? run + 1 : 0;
        best = std::max(best, run);
      }
    }
  }
  return best;
}

// Each context asks for a run of its own letter, several packets long; the answers are read one
// packet at a time in turns, so each read passes over packets of the others.
void RunInterleaved(std::vector<std::unique_ptr<TTDS7Context>>& Contexts, int32_t Chars) {
  const size_t n = Contexts.size();
  for (size_t i = 0; i < n; ++i) {
    SendSql(*Contexts[i], PrintRun(static_cast<char>('a' + i), Chars));
  }
  std::vector<bool> done(n, false);
  std::vector<int> packets(n, 0);
  for (size_t left = n; left > 0;) {
    for (size_t i = 0; i < n; ++i) {
      if (done[i]) continue;
      ++packets[i];
      if (Contexts[i]->ReadStream().FetchPacket()) {
        done[i] = true;
        --left;
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    std::string answer = AnswerBytes(*Contexts[i]);
    EXPECT_GE(LongestRun(answer, static_cast<char>('a' + i)), static_cast<size_t>(Chars));
    for (size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      EXPECT_LT(LongestRun(answer, static_cast<char>('a' + j)), 8u) << "crossed";
    }
    // More packets than the first window of 4: the server waited for our ACKs.
    EXPECT_GT(packets[i], 4);
    EXPECT_TRUE(Contexts[i]->MarsSlot->IsFree);
  }
}

} // namespace

TEST(TdsMars, TwoAndFourRequestsInterleavedOnOneConnection) {
  TTdsTestServer srv(ServerOptions());
  ASSERT_GT(srv.Port(), 0);
  for (size_t n : {size_t(2), size_t(4)}) {
    SCOPED_TRACE(n);
    TTDS7Session s;
    WithinSeconds(60, [&] {
      s.Connect(MarsSettings(srv.Port()), false, nullptr, nullptr, nullptr);
      std::vector<std::unique_ptr<TTDS7Context>> contexts;
      for (size_t i = 0; i < n; ++i)
        contexts.push_back(std::make_unique<TTDS7Context>(&s));
      RunInterleaved(contexts, 3000);
      std::vector<int32_t> ids;
      for (auto& c : contexts)
        ids.push_back(c->MarsSlot->SmpSessionId);
      // A second request of each context reuses its own SMP session.
      for (size_t i = 0; i < n; ++i) {
        char letter = static_cast<char>('w' + i);
        SendSql(*contexts[i], PrintRun(letter, 2000));
        while (!contexts[i]->ReadStream().FetchPacket()) {
        }
        EXPECT_GE(LongestRun(AnswerBytes(*contexts[i]), letter), 2000u);
        EXPECT_EQ(contexts[i]->MarsSlot->SmpSessionId, ids[i]);
      }
      EXPECT_EQ(s.MarsSlotCount(), n);
      s.Disconnect();
    });
  }
}

TEST(TdsMars, WindowsStallBothWaysAndAcksReleaseThem) {
  TTdsTestServer srv(ServerOptions());
  ASSERT_GT(srv.Port(), 0);
  TTDS7Session s;
  WithinSeconds(60, [&] {
    s.Connect(MarsSettings(srv.Port()), false, nullptr, nullptr, nullptr);
    TTDS7Context c(&s);
    // A request of 10 packets: from the fifth on, each waits for the server's ACK.
    SendSql(c, PrintRun('k', 2500));
    TSmpSession& smp =
        s.Multiplexer()->FindSession(static_cast<uint16_t>(c.MarsSlot->SmpSessionId));
    EXPECT_GE(smp.SendSequence(), 10u);
    EXPECT_GE(smp.HighWaterForSend(), smp.SendSequence());
    // An answer of 10 packets: the server sends past the first 4 only as our reads open the
    // window.
    int packets = 1;
    while (!c.ReadStream().FetchPacket())
      ++packets;
    EXPECT_GE(packets, 10);
    EXPECT_GE(LongestRun(AnswerBytes(c), 'k'), 2500u);
    // The window grew by one per packet read (each packet took more than one read), so the
    // server was never more than the first window ahead of what was read.
    EXPECT_EQ(smp.ReceiveWindow(), TSmpSession::WindowAhead + packets);
    EXPECT_EQ(smp.HeldBytes(), 0);
    s.Disconnect();
  });
}

TEST(TdsMars, AServerThatRefusesMarsGetsALoginWithoutIt) {
  TTdsTestServer srv({"--encryption", "NOT_SUP", "--no-mars"});
  ASSERT_GT(srv.Port(), 0);
  TTDS7Session s;
  WithinSeconds(60, [&] {
    // Asked for, not required: the login goes on without MARS and says so.
    s.Connect(MarsSettings(srv.Port()), false, nullptr, nullptr, nullptr);
    EXPECT_FALSE(s.MultipleActiveResultSets());
    EXPECT_TRUE(s.MarsRefused());
    TTDS7Context c(&s);
    SendSql(c, PrintRun('n', 50));
    while (!c.ReadStream().FetchPacket()) {
    }
    EXPECT_GE(LongestRun(AnswerBytes(c), 'n'), 50u);
    EXPECT_EQ(c.MarsSlot, nullptr);
    EXPECT_EQ(s.Multiplexer(), nullptr);
    s.Disconnect();

    // Required: the login stops with the reason.
    TTDSSessionSettings required = MarsSettings(srv.Port());
    required.MarsRequired = true;
    try {
      s.Connect(required, false, nullptr, nullptr, nullptr);
      ADD_FAILURE() << "logged in without the MARS it requires";
    } catch (const ETdsError& e) {
      EXPECT_NE(StringToUtf8(e.Message()).find("does not support MARS"), std::string::npos)
          << StringToUtf8(e.Message());
    }
    // The same session object logs in again, and a server that agrees gives MARS.
    TTdsTestServer yes(ServerOptions());
    ASSERT_GT(yes.Port(), 0);
    required.Port = yes.Port();
    s.Connect(required, false, nullptr, nullptr, nullptr);
    EXPECT_TRUE(s.MultipleActiveResultSets());
    EXPECT_FALSE(s.MarsRefused());
    s.Disconnect();
  });
}

TEST(TdsMars, TwoThreadsDriveRequestsOverOneConnection) {
  TTdsTestServer srv(ServerOptions());
  ASSERT_GT(srv.Port(), 0);
  TTDS7Session s;
  WithinSeconds(120, [&] {
    s.Connect(MarsSettings(srv.Port()), false, nullptr, nullptr, nullptr);
    auto worker = [&](char letter) {
      TTDS7Context c(&s);
      int good = 0;
      for (int round = 0; round < 15; ++round) {
        SendSql(c, PrintRun(letter, 800));
        while (!c.ReadStream().FetchPacket()) {
        }
        std::string a = AnswerBytes(c);
        if (LongestRun(a, letter) >= 800 && LongestRun(a, letter == 'p' ? 'q' : 'p') < 8) ++good;
      }
      return good;
    };
    auto a = std::async(std::launch::async, worker, 'p');
    auto b = std::async(std::launch::async, worker, 'q');
    EXPECT_EQ(a.get(), 15);
    EXPECT_EQ(b.get(), 15);
    s.Disconnect();
  });
}

namespace {

// Relays one MARS connection to the test server and damages the second SMP DATA frame the
// server sends.
class TSmpFaultRelay {
public:
  enum class TFault { BadSeqNum, UnknownSid, TruncatedHeader, FinMidAnswer };

  TSmpFaultRelay(int ServerPort, TFault Fault) : FServerPort(ServerPort), FFault(Fault) {
    FThread = std::thread([this] { Run(); });
  }
  ~TSmpFaultRelay() {
    FStop = true;
    FThread.join();
  }
  int Port() const { return FListener.Port(); }

private:
  static uint32_t Le32(const std::string& B, size_t P) {
    return uint8_t(B[P]) | (uint8_t(B[P + 1]) << 8) | (uint8_t(B[P + 2]) << 16) |
           (uint32_t(uint8_t(B[P + 3])) << 24);
  }
  void Run() {
    TPeer client = FListener.Accept(10000);
    if (!client.Valid()) return;
    TPeer server = ConnectLoopback(FServerPort);
    bool smp = false; // the client's first SMP frame starts the multiplexed part
    std::string pending;
    int dataFrames = 0;
    char buf[8192];
    while (!FStop) {
      pollfd p[2] = {{client.Sd(), POLLIN, 0}, {server.Sd(), POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      if (p[0].revents) {
        ssize_t n = ::recv(client.Sd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        if (!smp && uint8_t(buf[0]) == 0x53) smp = true;
        (void)::send(server.Sd(), buf, n, MSG_NOSIGNAL);
      }
      if (p[1].revents) {
        ssize_t n = ::recv(server.Sd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        if (!smp) {
          (void)::send(client.Sd(), buf, n, MSG_NOSIGNAL);
          continue;
        }
        pending.append(buf, n);
        while (pending.size() >= 16 && pending.size() >= Le32(pending, 4)) {
          std::string frame = pending.substr(0, Le32(pending, 4));
          pending.erase(0, frame.size());
          if (uint8_t(frame[1]) == 0x08 && ++dataFrames == 2) {
            switch (FFault) {
            case TFault::BadSeqNum:
              frame[8] = static_cast<char>(frame[8] + 1);
              break;
            case TFault::UnknownSid:
              frame[2] = 77;
              break;
            case TFault::TruncatedHeader:
              (void)::send(client.Sd(), frame.data(), 9, MSG_NOSIGNAL);
              return; // the connection drops inside the header
            case TFault::FinMidAnswer:
              frame[1] = 0x04;
              frame.resize(16);
              frame[4] = 16;
              frame[5] = frame[6] = frame[7] = 0;
              frame[8] = static_cast<char>(frame[8] - 1); // FIN keeps the last SEQNUM
              (void)::send(client.Sd(), frame.data(), frame.size(), MSG_NOSIGNAL);
              FBlockedSid = uint8_t(frame[2]) | (uint8_t(frame[3]) << 8);
              continue;
            }
          }
          int sid = uint8_t(frame[2]) | (uint8_t(frame[3]) << 8);
          if (sid == FBlockedSid) {
            // The rest of the cut session, up to the server's own FIN, is kept from the client.
            if (uint8_t(frame[1]) == 0x04) FBlockedSid = -1;
            continue;
          }
          (void)::send(client.Sd(), frame.data(), frame.size(), MSG_NOSIGNAL);
        }
      }
    }
  }
  TListener FListener;
  int FServerPort;
  TFault FFault;
  int FBlockedSid = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

} // namespace

TEST(TdsMars, DamagedFramesFromTheServerEndWithAClearError) {
  TTdsTestServer srv(ServerOptions());
  ASSERT_GT(srv.Port(), 0);
  using F = TSmpFaultRelay::TFault;
  const struct {
    F Fault;
    const char* Text;
  } cases[] = {
      {F::BadSeqNum, "Sequence number is not valid"},
      {F::UnknownSid, "Session ID is not found"},
      {F::TruncatedHeader, "Read error"},
      {F::FinMidAnswer, "Connection closed by the server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TSmpFaultRelay relay(srv.Port(), c.Fault);
    TTDS7Session s;
    std::string message;
    WithinSeconds(30, [&] {
      s.Connect(MarsSettings(relay.Port()), false, nullptr, nullptr, nullptr);
      TTDS7Context ctx(&s);
      SendSql(ctx, PrintRun('m', 3000));
      try {
        while (!ctx.ReadStream().FetchPacket()) {
        }
      } catch (const Exception& e) {
        message = StringToUtf8(e.Message());
      }
      if (c.Fault == F::FinMidAnswer) {
        // Only that SMP session ended: the context goes on over a new one.
        SendSql(ctx, PrintRun('n', 2000));
        while (!ctx.ReadStream().FetchPacket()) {
        }
        EXPECT_GE(LongestRun(AnswerBytes(ctx), 'n'), 2000u);
      } else {
        // The stream is out of step: the next request fails too instead of reading stray
        // bytes or hanging.
        TTDS7Context next(&s);
        EXPECT_ANY_THROW({
          SendSql(next, u"SELECT 1");
          while (!next.ReadStream().FetchPacket()) {
          }
        });
      }
    });
    EXPECT_EQ(message, c.Text);
  }
}

// Under full encryption the SMP frames travel inside TLS: the same interleaving holds.
TEST(TdsMars, InterleavedRequestsInsideFullEncryption) {
  TTdsTestServer srv({"--encryption", "REQ", "--packet-size", "512"});
  ASSERT_GT(srv.Port(), 0);
  TTDS7Session s;
  WithinSeconds(60, [&] {
    TTDSSessionSettings settings = MarsSettings(srv.Port());
    settings.TrustServerCertificate = true; // the server's throw-away certificate
    s.Connect(settings, true, nullptr, nullptr, nullptr);
    EXPECT_EQ(s.EncryptionAnswer(), TTDS7Session::ENCRYPT_ON);
    EXPECT_TRUE(s.HasTlsObjects()); // the channel carries everything after the login
    std::vector<std::unique_ptr<TTDS7Context>> contexts;
    for (int i = 0; i < 2; ++i)
      contexts.push_back(std::make_unique<TTDS7Context>(&s));
    RunInterleaved(contexts, 3000);
    s.Disconnect();
  });
}

TEST(TdsMars, ACancelledRequestLeavesItsSessionClean) {
  TTdsTestServer srv(ServerOptions());
  ASSERT_GT(srv.Port(), 0);
  TTDS7Session s;
  WithinSeconds(60, [&] {
    s.Connect(MarsSettings(srv.Port()), false, nullptr, nullptr, nullptr);
    TTDS7Context c(&s), d(&s);
    // Nothing sent yet on d: nothing to cancel, and nothing goes out.
    d.Cancel();
    EXPECT_EQ(d.MarsSlot, nullptr);
    SendSql(c, PrintRun('c', 3000));
    ASSERT_FALSE(c.ReadStream().FetchPacket()) << "the answer should take several packets";
    c.Cancel();
    EXPECT_TRUE(c.MarsSlot->IsFree);
    // The next answers on both sessions are their own.
    SendSql(d, PrintRun('d', 40));
    SendSql(c, PrintRun('z', 60));
    for (auto [ctx, letter, count] : {std::tuple{&c, 'z', 60}, std::tuple{&d, 'd', 40}}) {
      while (!ctx->ReadStream().FetchPacket()) {
      }
      const std::string answer = AnswerBytes(*ctx);
      EXPECT_GE(LongestRun(answer, letter), size_t(count));
      EXPECT_LT(LongestRun(answer, 'c'), 8u) << "the cancelled answer came back";
    }
    s.Disconnect();
  });
}
