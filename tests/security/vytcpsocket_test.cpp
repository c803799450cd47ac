// The TCP socket wrapper over a stream and the listening thread, against loopback peers.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "common/vio/LoopbackPeer.h"
#include "common/vio/ScriptedPeer.h"
#include "security/VyError.h"
#include "security/VyTcpSocket.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// Events recorded from several threads.
class TLog {
public:
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(FLock);
    FItems.push_back(s);
  }
  std::vector<std::string> Items() {
    std::lock_guard<std::mutex> g(FLock);
    return FItems;
  }
  std::string Joined() {
    std::string out;
    for (const auto& s : Items())
      out += (out.empty() ? "" : " ") + s;
    return out;
  }

private:
  std::mutex FLock;
  std::vector<std::string> FItems;
};

struct TFlagData : TVySocketData {
  explicit TFlagData(bool& Gone) : FGone(Gone) {}
  ~TFlagData() override { FGone = true; }
  bool& FGone;
};

} // namespace

// ---- TVyTcpSocket ---------------------------------------------------------------------------

TEST(VyTcpSocket, NoStreamIsAnInvalidArgument) {
  try {
    TVyTcpSocket s(nullptr, false);
    ADD_FAILURE() << "made";
  } catch (const EVyError& e) {
    EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seInvalidInputArgs);
  }
}

TEST(VyTcpSocket, CloseChainsToTheStreamsEarlierHandler) {
  TListener server;
  TRastov vio(nullptr, u"", u"127.0.0.1", server.Port(), TIPVersion::ivIPv4);
  vio.Connect();
  TLog log;
  TNorwic* earlierSender = nullptr;
  vio.SetOnClose([&](TNorwic* Sender) {
    earlierSender = Sender;
    log.Add("earlier");
  });
  {
    TVyTcpSocket socket(&vio, false);
    socket.SetOnDisconnect([&](TVyTcpSocket* Sender) {
      log.Add(Sender == &socket ? "disconnect" : "disconnect(wrong sender)");
    });
    socket.SetOnClose([&](TVyTcpSocket* Sender) {
      log.Add(Sender == &socket ? "close" : "close(wrong sender)");
    });
    EXPECT_FALSE(socket.IsClosed());
    socket.Close();
    EXPECT_TRUE(socket.IsClosed());
    socket.Close(); // once per close of the stream
  }
  EXPECT_EQ(log.Joined(), "disconnect close earlier");
  EXPECT_EQ(earlierSender, &vio);
  // The stream outlives the wrapper and can connect again.
  EXPECT_TRUE(vio.TryConnect());
}

TEST(VyTcpSocket, StreamClosedAfterTheWrapperWentFiresOnlyTheEarlierHandler) {
  TListener server;
  TRastov vio(nullptr, u"", u"127.0.0.1", server.Port(), TIPVersion::ivIPv4);
  vio.Connect();
  TLog log;
  vio.SetOnClose([&](TNorwic*) { log.Add("earlier"); });
  {
    TVyTcpSocket socket(&vio, false);
    socket.SetOnClose([&](TVyTcpSocket*) { log.Add("wrapper"); });
  }
  vio.Close();
  EXPECT_EQ(log.Joined(), "earlier");
}

TEST(VyTcpSocket, OwnStreamConnectsMovesBytesAndGoesWithTheWrapper) {
  TListener server;
  TLog log;
  TPeer peer;
  {
    TVyTcpSocket socket;
    socket.SetHost(u"127.0.0.1");
    socket.SetPort(server.Port());
    socket.SetIPVersion(TIPVersion::ivIPv4);
    socket.SetReceiveTimeout(2);
    socket.SetSendTimeout(3);
    EXPECT_EQ(socket.Vio()->GetReceiveTimeout(), 2);
    EXPECT_EQ(socket.SendTimeout(), 3);
    socket.SetOnDisconnect([&](TVyTcpSocket*) { log.Add("disconnect"); });
    socket.Connect();
    peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    EXPECT_TRUE(socket.Connected());
    EXPECT_EQ(socket.RemoteIP(), u"127.0.0.1");
    EXPECT_EQ(socket.RemotePort(), server.Port());
    EXPECT_GT(socket.LocalPort(), 0);

    TBytes out = {'x', 'h', 'e', 'l', 'l', 'o', 'x'};
    EXPECT_EQ(socket.Write(out, 1, 5), 5);
    EXPECT_EQ(socket.Write("!", 1), 1);
    EXPECT_EQ(peer.Receive(6), "hello!");
    peer.Send("abc");
    ASSERT_TRUE(socket.WaitForData(2000));
    TBytes in(8, '.');
    EXPECT_EQ(socket.Read(in, 2, 3), 3);
    EXPECT_EQ(std::string(in.begin(), in.end()), "..abc...");
    peer.Send("z");
    char c = 0;
    EXPECT_EQ(socket.Read(&c, 1), 1);
    EXPECT_EQ(c, 'z');

    EXPECT_THROW(socket.Read(in, 6, 3), EVyError);
    EXPECT_THROW(socket.Write(out, -1, 2), EVyError);
  }
  EXPECT_EQ(log.Joined(), "disconnect");
  EXPECT_EQ(peer.Receive(1), "") << "the wrapper's own stream is closed with it";
}

TEST(VyTcpDataSocket, ClosedOnlyWithDataAndReleasesIt) {
  TListener server;
  bool gone = false;
  {
    TVyTcpDataSocket socket;
    socket.SetHost(u"127.0.0.1");
    socket.SetPort(server.Port());
    socket.Connect();
    socket.Close();
    EXPECT_FALSE(socket.IsClosed()) << "no data object: never closed";
    socket.SetData(new TFlagData(gone));
    EXPECT_TRUE(socket.IsClosed());
    socket.Connect();
    EXPECT_FALSE(socket.IsClosed());
  }
  EXPECT_TRUE(gone);
}

TEST(VyTcpDataSocket, ReplacedDataIsReleasedAndPlainSocketsOwnNone) {
  bool first = false, second = false, user = false;
  {
    TVyTcpDataSocket socket;
    auto* a = new TFlagData(first);
    socket.SetData(a);
    socket.SetData(a); // the same object again stays
    EXPECT_FALSE(first);
    socket.SetData(new TFlagData(second));
    EXPECT_TRUE(first) << "the object held before is released";
    EXPECT_FALSE(second);
    socket.SetData(nullptr);
    EXPECT_TRUE(second);
    EXPECT_EQ(socket.Data(), nullptr);
  }
  TFlagData mine(user);
  {
    TVyTcpSocket plain;
    plain.SetData(&mine);
    plain.SetData(nullptr);
    plain.SetData(&mine);
  }
  EXPECT_FALSE(user) << "a plain socket's data belongs to its user";
}

// ---- TVyListenThread ------------------------------------------------------------------------

namespace {

// Handlers that record what happens; accepted streams are kept open until the fixture goes.
struct TRecorder {
  TLog Log;
  std::mutex Lock;
  std::vector<std::unique_ptr<TRastov>> Accepted;

  TVyListenHandlers Handlers(bool Accept = true) {
    TVyListenHandlers h;
    h.OnStart = [this](TVyListenThread*) { Log.Add("start"); };
    h.OnStop = [this](TVyListenThread*) { Log.Add("stop"); };
    if (Accept)
      h.OnAccept = [this](TVyListenThread*, std::unique_ptr<TRastov> Vio) {
        Log.Add("accept");
        std::lock_guard<std::mutex> g(Lock);
        Accepted.push_back(std::move(Vio));
      };
    h.OnError = [this](TVyListenThread*, const Exception& E) {
      Log.Add("error:" + std::string(E.what()));
    };
    return h;
  }
};

std::unique_ptr<TVyListenThread> MakeThread(const TVyListenHandlers& Handlers,
                                            int32_t MaxConnections = 0, bool KeepAlive = true) {
  return std::make_unique<TVyListenThread>(Handlers, u"127.0.0.1", 0, TIPVersion::ivIPv4, 2,
                                           KeepAlive, 8, MaxConnections);
}

int PortOf(TVyListenThread& Thread) {
  return Thread.Listener()->GetLocalPort();
}

} // namespace

TEST(VyListenThread, AcceptsUpToMaxConnectionsThenStops) {
  TRecorder r;
  auto thread = MakeThread(r.Handlers(), 2);
  int port = PortOf(*thread);
  thread->Start();
  TPeer a = ConnectLoopback(port), b = ConnectLoopback(port);
  ASSERT_TRUE(a.Valid() && b.Valid());
  ASSERT_TRUE(WaitUntil([&] { return thread->Finished(); }, 2000));
  EXPECT_EQ(r.Log.Joined(), "start accept accept stop");
  EXPECT_EQ(thread->AcceptedCount(), 2);
  EXPECT_FALSE(ConnectLoopback(port).Valid()) << "the listener is closed";
  // The accepted streams work.
  std::lock_guard<std::mutex> g(r.Lock);
  ASSERT_EQ(r.Accepted.size(), 2u);
  a.Send("hi");
  uint8_t buf[2] = {};
  bool someone = false;
  for (auto& vio : r.Accepted)
    if (vio->WaitForData(200)) someone = vio->Read(buf, 0, 2) == 2;
  EXPECT_TRUE(someone);
}

TEST(VyListenThread, WithoutOnAcceptEachConnectionIsClosedAndCounted) {
  TRecorder r;
  auto thread = MakeThread(r.Handlers(false), 1);
  thread->Start();
  TPeer a = ConnectLoopback(PortOf(*thread));
  ASSERT_TRUE(a.Valid());
  EXPECT_EQ(a.Receive(1), "") << "closed at once";
  ASSERT_TRUE(WaitUntil([&] { return thread->Finished(); }, 2000));
  EXPECT_EQ(thread->AcceptedCount(), 1);
  EXPECT_EQ(r.Log.Joined(), "start stop");
}

TEST(VyListenThread, NothingIsAcceptedBeforeStart) {
  TRecorder r;
  auto thread = MakeThread(r.Handlers());
  TPeer a = ConnectLoopback(PortOf(*thread));
  ASSERT_TRUE(a.Valid()) << "the port listens before Start";
  ::usleep(250 * 1000);
  EXPECT_EQ(r.Log.Joined(), "");
  thread->Start();
  // The count goes up before the accept handler runs: wait for the handler's entry too.
  EXPECT_TRUE(WaitUntil([&] { return r.Log.Joined() == "start accept"; }, 2000))
      << r.Log.Joined();
  EXPECT_EQ(thread->AcceptedCount(), 1);
}

TEST(VyListenThread, OnCheckStopBeforeTheFirstWait) {
  TRecorder r;
  TVyListenHandlers h = r.Handlers();
  h.OnCheckStop = [&](TVyListenThread*, bool& Stop) {
    r.Log.Add("check");
    Stop = true;
  };
  auto thread = MakeThread(h);
  TPeer a = ConnectLoopback(PortOf(*thread));
  thread->Start();
  ASSERT_TRUE(WaitUntil([&] { return thread->Finished(); }, 2000));
  EXPECT_EQ(r.Log.Joined(), "start check stop");
  EXPECT_EQ(thread->AcceptedCount(), 0);
}

TEST(VyListenThread, StopsPromptlyWhenAskedWhileWaiting) {
  TRecorder r;
  auto thread = MakeThread(r.Handlers());
  thread->Start();
  ASSERT_TRUE(WaitUntil([&] { return r.Log.Joined() == "start"; }, 2000));
  auto t0 = std::chrono::steady_clock::now();
  thread->Terminate();
  thread->WaitFor();
  EXPECT_LT(MsSince(t0), 1000);
  EXPECT_TRUE(thread->Finished());
  EXPECT_EQ(r.Log.Joined(), "start stop");

  // The destructor of a serving thread, and of one never started, returns promptly too.
  for (bool start : {true, false}) {
    TRecorder r2;
    auto other = MakeThread(r2.Handlers());
    if (start) {
      other->Start();
      ASSERT_TRUE(WaitUntil([&] { return r2.Log.Joined() == "start"; }, 2000));
    }
    t0 = std::chrono::steady_clock::now();
    other.reset();
    EXPECT_LT(MsSince(t0), 1000);
    EXPECT_EQ(r2.Log.Joined(), start ? "start stop" : "");
  }
}

TEST(VyListenThread, ClosingTheListenerFromAnotherThreadEndsTheLoop) {
  TRecorder r;
  auto thread = MakeThread(r.Handlers());
  thread->Start();
  ASSERT_TRUE(WaitUntil([&] { return r.Log.Joined() == "start"; }, 2000));
  thread->Listener()->Close();
  EXPECT_TRUE(WaitUntil([&] { return thread->Finished(); }, 1000));
  EXPECT_EQ(r.Log.Joined(), "start stop");
}

TEST(VyListenThread, AcceptErrorsGoToOnErrorAndTheLoopGoesOn) {
  TRecorder r;
  TVyListenHandlers h = r.Handlers();
  int calls = 0;
  h.OnAccept = [&](TVyListenThread*, std::unique_ptr<TRastov>) {
    if (++calls == 1) throw SocketException(u"refused by the handler");
    r.Log.Add("accept");
  };
  auto thread = MakeThread(h, 2);
  thread->Start();
  TPeer a = ConnectLoopback(PortOf(*thread));
  ASSERT_TRUE(WaitUntil([&] { return thread->AcceptedCount() == 1; }, 2000));
  TPeer b = ConnectLoopback(PortOf(*thread));
  ASSERT_TRUE(WaitUntil([&] { return thread->Finished(); }, 2000));
  EXPECT_EQ(r.Log.Joined(), "start error:refused by the handler accept stop");
}

TEST(VyListenThread, ExceptionLeavingTheLoopStillReportsTheStop) {
  TRecorder r;
  TVyListenHandlers h = r.Handlers();
  h.OnAccept = [](TVyListenThread*, std::unique_ptr<TRastov>) { throw SocketException(u"first"); };
  h.OnError = [&](TVyListenThread*, const Exception&) {
    r.Log.Add("error");
    throw SocketException(u"out of the error handler");
  };
  auto thread = MakeThread(h);
  thread->Start();
  TPeer a = ConnectLoopback(PortOf(*thread));
  ASSERT_TRUE(WaitUntil([&] { return thread->Finished(); }, 2000));
  EXPECT_EQ(r.Log.Joined(), "start error stop");
  ASSERT_TRUE(thread->FatalException());
  try {
    std::rethrow_exception(thread->FatalException());
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), u"out of the error handler");
  }
}

TEST(VyListenThread, ListenerSettings) {
  for (bool keepAlive : {false, true}) {
    TRecorder r;
    TVyListenHandlers h = r.Handlers();
    int socketAtBeforeBind = 0;
    h.OnBeforeBind = [&](TVyListenThread* Sender) {
      socketAtBeforeBind = Sender->Listener()->GetSocket();
      r.Log.Add("before-bind");
    };
    auto thread = MakeThread(h, 1, keepAlive);
    EXPECT_EQ(socketAtBeforeBind, -1);
    TRastov* l = thread->Listener();
    EXPECT_EQ(l->GetSocketOption(SOL_SOCKET, SO_KEEPALIVE) != 0, keepAlive);
    timeval tv{};
    socklen_t len = sizeof tv;
    ::getsockopt(l->GetSocket(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(thread->MaxConnections(), 1);
    thread->Start();
    TPeer a = ConnectLoopback(PortOf(*thread));
    ASSERT_TRUE(WaitUntil([&] { return thread->Finished(); }, 2000));
    std::lock_guard<std::mutex> g(r.Lock);
    ASSERT_EQ(r.Accepted.size(), 1u);
    EXPECT_EQ(r.Accepted[0]->GetSocketOption(SOL_SOCKET, SO_KEEPALIVE) != 0, keepAlive);
    EXPECT_EQ(r.Log.Joined(), "before-bind start accept stop");
  }
}

TEST(VyListenThread, BindFailureLeavesTheConstructor) {
  TListener taken;
  TRecorder r;
  try {
    TVyListenThread thread(r.Handlers(), u"127.0.0.1", taken.Port(), TIPVersion::ivIPv4, 0, false,
                           8, 0);
    ADD_FAILURE() << "bound a port in use";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.ErrorCode(), EADDRINUSE);
  }
  EXPECT_EQ(r.Log.Joined(), "");
}
