// The asynchronous receive of the TCP stream: one callback per receive, closing from the
// callback and from other threads, the end of the peer, and the non-blocking mode.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "LoopbackPeer.h"
#include "common/vio/TcpStream.h"
#include "rtl/Strings.h"

using namespace lorq;
using namespace lorq::test;

namespace {

class RastovAsync : public ::testing::Test {
protected:
  void SetUp() override {
    vio =
        std::make_unique<TRastov>(nullptr, u"", u"127.0.0.1", listener.Port(), TIPVersion::ivIPv4);
    Reconnect();
    vio->SetOnClose([this](TNorwic*) {
      ++closes;
      closeThread = GetCurrentThreadID();
    });
  }
  // The stream goes first: its threads and its close handler use the members below.
  void TearDown() override { vio.reset(); }
  void Reconnect() {
    vio->Connect();
    peer = listener.Accept();
    ASSERT_TRUE(peer.Valid());
  }
  std::string Got() {
    std::lock_guard<std::mutex> g(lock);
    return got;
  }
  void Append(const uint8_t* b, int32_t n) {
    std::lock_guard<std::mutex> g(lock);
    got.append(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
  }
  // Starts a receive whose callback reads (on the receive thread) and counts.
  void BeginReadingReceive() {
    vio->BeginReceive(buffer, 0, 64, [this](const IVyAsyncResultPtr& r) {
      ++callbacks;
      int32_t n = vio->EndReceive(r);
      results.push_back(n);
      Append(buffer->data(), n);
    });
  }

  TListener listener;
  TPeer peer;
  std::unique_ptr<TRastov> vio;
  std::shared_ptr<TBytes> buffer = std::make_shared<TBytes>(64);
  std::atomic<int> callbacks{0};
  std::atomic<int> closes{0};
  std::atomic<TThreadID> closeThread{0};
  std::vector<int32_t> results; // written on the receive thread, read after it was joined
  std::mutex lock;
  std::string got;
};

} // namespace

TEST_F(RastovAsync, OneCallbackPerBeginReceive) {
  BeginReadingReceive();
  peer.Send("abc");
  ASSERT_TRUE(WaitUntil([&] { return callbacks == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return Got() == "abc"; }));
  // More data while no receive is pending brings no callback.
  peer.Send("def");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(callbacks, 1);
  BeginReadingReceive();
  ASSERT_TRUE(WaitUntil([&] { return Got() == "abcdef"; }));
  EXPECT_EQ(callbacks, 2);
}

TEST_F(RastovAsync, UnreadDataIsReportedOnceUntilEndReceive) {
  // The callback only notes the data; EndReceive comes later from this thread.
  auto note = [this](const IVyAsyncResultPtr&) { ++callbacks; };
  EXPECT_EQ(vio->BeginReceive(buffer, 0, 64, note), nullptr);
  peer.Send("xyz");
  ASSERT_TRUE(WaitUntil([&] { return callbacks == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(callbacks, 1);
  try {
    vio->BeginReceive(buffer, 0, 64, note);
    ADD_FAILURE() << "a second pending receive was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Input/Output error");
  }
  EXPECT_EQ(vio->EndReceive(nullptr), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer->data()), 3), "xyz");
  EXPECT_THROW(vio->EndReceive(nullptr), Exception); // nothing pending any more
  vio->BeginReceive(buffer, 8, 4, note);
  peer.Send("more");
  ASSERT_TRUE(WaitUntil([&] { return callbacks == 2; }));
  EXPECT_EQ(vio->EndReceive(nullptr), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer->data() + 8), 4), "more");
}

TEST_F(RastovAsync, CloseInsideTheCallbackNeitherDeadlocksNorWaitsForItself) {
  std::atomic<bool> returned{false};
  std::atomic<TThreadID> callbackThread{0};
  vio->BeginReceive(buffer, 0, 64, [&](const IVyAsyncResultPtr&) {
    callbackThread = GetCurrentThreadID();
    vio->Close();
    returned = true;
  });
  peer.Send("x");
  ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(closeThread, callbackThread);
  EXPECT_NE(callbackThread, GetCurrentThreadID());
  EXPECT_FALSE(vio->Connected());
  EXPECT_EQ(peer.Receive(1, 1000), ""); // the connection really ended
  vio->Close();                         // joins the receive thread
  EXPECT_EQ(closes, 1);
}

TEST_F(RastovAsync, CloseWakesAWaitingReceiveThread) {
  BeginReadingReceive();
  std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the thread waits for data
  auto start = std::chrono::steady_clock::now();
  vio->Close();
  EXPECT_LT(MsSince(start), 500);
  EXPECT_EQ(callbacks, 0);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(closeThread, GetCurrentThreadID());
}

TEST_F(RastovAsync, CloseFromAnotherThreadDuringTheCallback) {
  std::atomic<bool> inside{false}, release{false};
  vio->BeginReceive(buffer, 0, 64, [&](const IVyAsyncResultPtr&) {
    inside = true;
    while (!release)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    vio->EndReceive(nullptr);
  });
  peer.Send("x");
  ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
  std::thread closer([&] { vio->Close(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  release = true;
  closer.join(); // Close waited for the callback to end, then joined the thread
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(vio->GetSocket(), -1);
}

TEST_F(RastovAsync, PeerEndClosesTheStreamAndAFreshReceiveWorksAfterReconnect) {
  BeginReadingReceive();
  peer.Close();
  ASSERT_TRUE(WaitUntil([&] { return closes == 1; }));
  EXPECT_FALSE(vio->Connected());
  // The receive thread ended itself; the stream can connect and receive again.
  Reconnect();
  vio->SetOnClose(nullptr);
  BeginReadingReceive();
  peer.Send("again");
  ASSERT_TRUE(WaitUntil([&] { return Got() == "again"; }));
  vio->Close();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 5);
}

TEST_F(RastovAsync, NonBlockingModeNotifiesUntilSwitchedOff) {
  std::atomic<int> notes{0};
  vio->SetOnAsyncReceive([&](TNorwic* sender) {
    ++notes;
    uint8_t b[64];
    int32_t n = sender->ReadNoWait(b, 0, sizeof b);
    if (n > 0) Append(b, n);
  });
  vio->SetNonBlocking(true);
  EXPECT_TRUE(vio->NonBlocking());
  peer.Send("one");
  ASSERT_TRUE(WaitUntil([&] { return Got() == "one"; }));
  peer.Send("two");
  ASSERT_TRUE(WaitUntil([&] { return Got() == "onetwo"; }));
  vio->SetNonBlocking(false);
  int seen = notes;
  peer.Send("three");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(notes, seen);
  uint8_t b[8];
  EXPECT_EQ(vio->ReadNoWait(b, 0, 8), 5);
  // Switching on again resumes the same thread.
  vio->SetNonBlocking(true);
  peer.Send("four");
  ASSERT_TRUE(WaitUntil([&] { return Got() == "onetwofour"; }));
  vio->Close();
}

TEST_F(RastovAsync, StopAsyncEndsTheThreadWhichThenClosesTheStream) {
  BeginReadingReceive();
  vio->StopAsync();
  // The thread notices the stop once its wait returns: here when data arrives.
  peer.Send("x");
  ASSERT_TRUE(WaitUntil([&] { return closes == 1; }));
  EXPECT_EQ(callbacks, 0);
}
