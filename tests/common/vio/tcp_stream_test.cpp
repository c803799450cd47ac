// The TCP stream against real loopback peers: connecting by address family, with and without a
// connector thread, time-outs, socket settings, reads and writes, proxy dispatch.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "LoopbackPeer.h"
#include "common/vio/TcpStream.h"
#include "rtl/Strings.h"

using namespace lorq;
using namespace lorq::test;

namespace {

std::string U8(const String& s) {
  return StringToUtf8(s);
}

int IntOption(int sd, int level, int name) {
  int v = -1;
  socklen_t len = sizeof v;
  ::getsockopt(sd, level, name, &v, &len);
  return v;
}

int TimeoutOption(int sd, int name) {
  timeval tv{};
  socklen_t len = sizeof tv;
  ::getsockopt(sd, SOL_SOCKET, name, &tv, &len);
  return static_cast<int>(tv.tv_sec);
}

// A stream that records the proxy handshakes it runs and the connect waits it is asked for.
class TProbeRastov : public TRastov {
public:
  using TRastov::TRastov;
  ~TProbeRastov() override { Close(); }
  std::string Handshakes;
  bool FailHandshake = false;
  std::vector<int32_t> Waits;
  int32_t RealWaitMs = -1; // when set, the wait used instead of the one asked for

  bool WaitForConnect(TConnector* c, int32_t ms, String& desc) override {
    Waits.push_back(ms);
    return TRastov::WaitForConnect(c, RealWaitMs >= 0 ? RealWaitMs : ms, desc);
  }
  void SetBindMode() { FConnectMode = TQxConnectMode::cmBind; }

protected:
  void Handshake(char kind) {
    Handshakes += kind;
    if (FailHandshake) throw SocketException(u"refused by the proxy", 0, 0);
  }
  void HttpNegotiate() override { Handshake('H'); }
  void Socks4Negotiate() override { Handshake('4'); }
  void Socks5Negotiate() override { Handshake('5'); }
};

String RefusedText(const String& host) {
  return Format(SCannotConnect, host, SysErrorMessage(ECONNREFUSED), ECONNREFUSED, ECONNREFUSED);
}

// A port on which nothing listens (a listener that was closed again).
int ClosedPort() {
  TListener l;
  return l.Port();
}

} // namespace

TEST(RastovConnect, ByAddressFamilyDirectAndThroughTheConnector) {
  struct Case {
    TIPVersion version;
    const char16_t* host;
    int family;
  } cases[] = {
      {TIPVersion::ivIPv4, u"127.0.0.1", AF_INET},
      {TIPVersion::ivIPv6, u"::1", AF_INET6},
      {TIPVersion::ivIPBoth, u"127.0.0.1", AF_INET},
      {TIPVersion::ivIPBoth, u"::1", AF_INET6},
  };
  for (int timeout : {0, 5}) {
    for (auto& c : cases) {
      SCOPED_TRACE(U8(c.host) + " timeout " + std::to_string(timeout));
      TListener listener(c.family);
      ASSERT_NE(listener.Port(), 0);
      TRastov vio(nullptr, u"Lorq", c.host, listener.Port(), c.version);
      vio.SetConnectionTimeout(timeout);
      vio.Connect();
      TPeer peer = listener.Accept();
      ASSERT_TRUE(peer.Valid());
      EXPECT_TRUE(vio.Connected());
      int sd = vio.GetSocket();
      ASSERT_NE(sd, -1);
      sockaddr_storage peerAddr{};
      socklen_t len = sizeof peerAddr;
      ::getpeername(sd, reinterpret_cast<sockaddr*>(&peerAddr), &len);
      EXPECT_EQ(peerAddr.ss_family, c.family);
      EXPECT_EQ(IntOption(sd, IPPROTO_TCP, TCP_NODELAY), 1);
      EXPECT_EQ(IntOption(sd, SOL_SOCKET, SO_KEEPALIVE), 1);

      const uint8_t ping[] = {'p', 'i', 'n', 'g'};
      EXPECT_EQ(vio.Write(ping, 0, 4), 4);
      EXPECT_EQ(peer.Receive(4), "ping");
      peer.Send("pong");
      uint8_t in[4];
      EXPECT_EQ(vio.Read(in, 0, 4), 4);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 4), "pong");
      vio.Close();
      EXPECT_EQ(vio.GetSocket(), -1);
      EXPECT_EQ(peer.Receive(1, 500), ""); // the peer sees the end of the stream
    }
  }
}

TEST(RastovConnect, EmptyHostIsTheLocalMachine) {
  TListener listener;
  TRastov vio(nullptr, u"", u"", listener.Port(), TIPVersion::ivIPv4);
  vio.Connect();
  EXPECT_TRUE(listener.Accept().Valid());
  EXPECT_EQ(vio.Host(), u"localhost");
}

TEST(RastovConnect, FailuresRecordAndRaiseTheirTexts) {
  int port = ClosedPort();
  for (int timeout : {0, 3}) {
    SCOPED_TRACE(timeout);
    TRastov vio(nullptr, u"", u"127.0.0.1", port, TIPVersion::ivIPv4);
    vio.SetConnectionTimeout(timeout);
    EXPECT_FALSE(vio.TryConnect());
    EXPECT_EQ(U8(vio.LastError()), U8(RefusedText(u"127.0.0.1")));
    EXPECT_EQ(vio.LastErrorCode(), ECONNREFUSED);
    EXPECT_EQ(vio.GetSocket(), -1);
    try {
      vio.Connect();
      ADD_FAILURE() << "no exception";
    } catch (const SocketException& e) {
      EXPECT_EQ(U8(e.Message()), U8(RefusedText(u"127.0.0.1")));
      EXPECT_EQ(e.ErrorCode(), ECONNREFUSED);
    }
  }
  // An address of the other family does not resolve.
  TRastov vio(nullptr, u"", u"::1", port, TIPVersion::ivIPv4);
  EXPECT_FALSE(vio.TryConnect());
  EXPECT_EQ(U8(vio.LastError()).rfind("Unknown host '::1'.\r\nSocket Error Code: ", 0), 0u)
      << U8(vio.LastError());
}

TEST(RastovConnect, TimeoutAgainstAFullBacklogEndsWithinTheTimeout) {
  TListener listener(AF_INET, 0);
  ASSERT_TRUE(listener.FillBacklog()) << "could not make a connect hang on loopback";
  const String text = u"Cannot connect to server on host '127.0.0.1': Connection timed out";
  TRastov vio(nullptr, u"", u"127.0.0.1", listener.Port(), TIPVersion::ivIPv4);
  vio.SetConnectionTimeout(1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(vio.TryConnect());
  int64_t ms = MsSince(start);
  EXPECT_GE(ms, 950);
  EXPECT_LT(ms, 1500);
  EXPECT_EQ(U8(vio.LastError()), U8(text));
  EXPECT_EQ(vio.GetSocket(), -1);
  EXPECT_FALSE(vio.Connected());

  start = std::chrono::steady_clock::now();
  try {
    vio.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const SocketException& e) {
    EXPECT_EQ(U8(e.Message()), U8(text));
  }
  EXPECT_LT(MsSince(start), 1500);

  // Let the queued connections in: the abandoned connects must not hand a socket over now.
  auto drainUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  std::vector<TPeer> accepted;
  while (std::chrono::steady_clock::now() < drainUntil) {
    TPeer p = listener.Accept(20);
    if (p.Valid()) accepted.push_back(std::move(p));
  }
  EXPECT_EQ(vio.GetSocket(), -1);
  EXPECT_EQ(U8(vio.LastError()), U8(text));
}

TEST(RastovConnect, CloseFromAnotherThreadAbortsAPendingConnect) {
  TListener listener(AF_INET, 0);
  ASSERT_TRUE(listener.FillBacklog());
  TRastov vio(nullptr, u"", u"127.0.0.1", listener.Port(), TIPVersion::ivIPv4);
  vio.SetConnectionTimeout(20);
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    vio.Close();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(vio.TryConnect());
  EXPECT_LT(MsSince(start), 1000);
  closer.join();
  EXPECT_EQ(U8(vio.LastError()), "Socket was aborted");
  EXPECT_EQ(vio.GetSocket(), -1);
}

TEST(RastovConnect, AbandonEndsAConnectNowOrLater) {
  // Closed before the connect begins: a plain Close is forgotten by the next connect, an
  // abandon is not.
  TListener open;
  TRastov closed(nullptr, u"", u"127.0.0.1", open.Port(), TIPVersion::ivIPv4);
  closed.SetConnectionTimeout(5);
  closed.Close();
  EXPECT_TRUE(closed.TryConnect());
  EXPECT_TRUE(open.Accept().Valid());
  TRastov abandoned(nullptr, u"", u"127.0.0.1", open.Port(), TIPVersion::ivIPv4);
  abandoned.SetConnectionTimeout(5);
  abandoned.Abandon();
  EXPECT_FALSE(abandoned.TryConnect());
  EXPECT_EQ(U8(abandoned.LastError()), "Socket was aborted");
  EXPECT_THROW(abandoned.Connect(), SocketException);
  EXPECT_FALSE(open.Accept(100).Valid());

  // From another thread at any moment of a connect that would hang: the connect ends at once.
  TListener listener(AF_INET, 0);
  ASSERT_TRUE(listener.FillBacklog());
  for (int delayUs = 0; delayUs < 400; delayUs += 20) {
    SCOPED_TRACE(delayUs);
    TRastov vio(nullptr, u"", u"127.0.0.1", listener.Port(), TIPVersion::ivIPv4);
    vio.SetConnectionTimeout(3);
    std::thread aborter([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
      vio.Abandon();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(vio.TryConnect());
    EXPECT_LT(MsSince(start), 1000);
    aborter.join();
    EXPECT_EQ(vio.GetSocket(), -1);
  }
}

TEST(RastovConnect, ConnectionTimeoutBecomesACappedWait) {
  struct Case {
    int32_t seconds;
    int32_t wantMs;
  } cases[] = {
      {1, 1000},
      {2147483, 2147483000},
      {2147484, 2147483647},
      {3000000, 2147483647},
  };
  TListener listener;
  for (auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    TProbeRastov vio(nullptr, u"", u"127.0.0.1", listener.Port(), TIPVersion::ivIPv4);
    vio.RealWaitMs = 2000;
    vio.SetConnectionTimeout(c.seconds);
    vio.Connect();
    ASSERT_EQ(vio.Waits.size(), 1u);
    EXPECT_EQ(vio.Waits[0], c.wantMs);
    EXPECT_TRUE(listener.Accept().Valid());
  }
  // Without a connection time-out the connect runs on the caller's thread.
  TProbeRastov direct(nullptr, u"", u"127.0.0.1", listener.Port(), TIPVersion::ivIPv4);
  direct.Connect();
  EXPECT_TRUE(direct.Waits.empty());
}

TEST(RastovConnect, ProxyChoiceAndHandshakeDispatch) {
  struct Case {
    TQxSocksVersion socks;
    bool denyHttp;
    bool viaProxy;
    const char* handshake;
  } cases[] = {
      {TQxSocksVersion::svNoSocks, false, true, "H"},
      {TQxSocksVersion::svNoSocks, true, false, ""},
      {TQxSocksVersion::svSocks4, false, true, "4"},
      {TQxSocksVersion::svSocks5, true, true, "5"},
  };
  TListener target, proxy;
  for (auto& c : cases) {
    SCOPED_TRACE(c.handshake);
    TProxyOptions options;
    options.SetHostname(u"127.0.0.1");
    options.SetPort(proxy.Port());
    options.SetSocksVersion(c.socks);
    options.SetDenyHttp(c.denyHttp);
    TProbeRastov vio(&options, u"", u"127.0.0.1", target.Port(), TIPVersion::ivIPv4);
    vio.Connect();
    EXPECT_EQ(vio.Handshakes, c.handshake);
    EXPECT_EQ(proxy.Accept(c.viaProxy ? 2000 : 50).Valid(), c.viaProxy);
    EXPECT_EQ(target.Accept(c.viaProxy ? 50 : 2000).Valid(), !c.viaProxy);
    EXPECT_EQ(vio.ProxyOptions().Hostname().empty(), !c.viaProxy);
  }
}

TEST(RastovConnect, FailedHandshakeClosesTheSocket) {
  TListener proxy;
  TProxyOptions options;
  options.SetHostname(u"127.0.0.1");
  options.SetPort(proxy.Port());
  options.SetSocksVersion(TQxSocksVersion::svSocks5);
  TProbeRastov vio(&options, u"", u"target.example", 1433, TIPVersion::ivIPv4);
  vio.FailHandshake = true;
  EXPECT_THROW(vio.Connect(), SocketException);
  EXPECT_EQ(vio.GetSocket(), -1);
  TPeer peer = proxy.Accept();
  ASSERT_TRUE(peer.Valid());
  EXPECT_EQ(peer.Receive(1, 500), "");
}

TEST(RastovConnect, BindModeBindsOrReportsTheAddressInUse) {
  TProbeRastov vio;
  vio.SetBindMode();
  vio.SetBindAddress(u"127.0.0.1");
  vio.SetPort(0);
  ASSERT_TRUE(vio.TryConnect()) << U8(vio.LastError());
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(vio.GetSocket(), reinterpret_cast<sockaddr*>(&a), &len);
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_NE(ntohs(a.sin_port), 0);
  EXPECT_EQ(IntOption(vio.GetSocket(), IPPROTO_TCP, TCP_NODELAY), 0); // no fast send when binding

  TListener busy;
  TProbeRastov clash;
  clash.SetBindMode();
  clash.SetBindAddress(u"127.0.0.1");
  clash.SetPort(busy.Port());
  EXPECT_FALSE(clash.TryConnect());
  EXPECT_EQ(U8(clash.LastError()), U8(Format(SCannotBind, u"127.0.0.1", SysErrorMessage(EADDRINUSE),
                                             EADDRINUSE, EADDRINUSE)));
  EXPECT_EQ(clash.GetSocket(), -1);
}

TEST(RastovSettings, StoredSettingsAreAppliedToTheNewSocket) {
  TListener listener;
  TRastov vio(nullptr, u"", u"127.0.0.1", listener.Port(), TIPVersion::ivIPv4);
  vio.SetReceiveTimeout(3);
  vio.SetSendBuffer(16384);
  vio.SetReceiveBuffer(DefaultSocketBufferSize); // stands for the system default
  vio.Connect();
  int sd = vio.GetSocket();
  EXPECT_EQ(TimeoutOption(sd, SO_RCVTIMEO), 3);
  EXPECT_EQ(TimeoutOption(sd, SO_SNDTIMEO), 0);
  EXPECT_EQ(IntOption(sd, SOL_SOCKET, SO_SNDBUF), 2 * 16384); // Linux doubles what it is given
  EXPECT_NE(IntOption(sd, SOL_SOCKET, SO_RCVBUF), 2 * DefaultSocketBufferSize);
  // A change on an open socket is applied at once.
  vio.SetSendTimeout(2);
  EXPECT_EQ(TimeoutOption(sd, SO_SNDTIMEO), 2);
  vio.SetTimeout(4);
  EXPECT_EQ(TimeoutOption(sd, SO_RCVTIMEO), 4);
  EXPECT_EQ(vio.GetConnectionTimeout(), 4);
  EXPECT_EQ(vio.GetTimeout(), 4);
}

TEST(RastovIO, UnopenedStream) {
  TRastov vio;
  uint8_t b[4] = {};
  EXPECT_FALSE(vio.Connected());
  EXPECT_EQ(vio.Write(b, 0, 4), 0);
  EXPECT_EQ(U8(vio.LastError()), "Error on data writing to the connection: Invalid socket");
  EXPECT_EQ(vio.LastErrorCode(), 0);
  for (auto call : {std::function<void()>([&] { vio.ReadNoWait(b, 0, 4); }),
                    std::function<void()>([&] { vio.WriteNoWait(b, 0, 4); }),
                    std::function<void()>([&] { vio.GetAvailable(); })}) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message(), SSocketNotConnected);
    }
  }
  EXPECT_FALSE(vio.WaitForData(0));
}

class RastovPair : public ::testing::Test {
protected:
  void SetUp() override {
    vio =
        std::make_unique<TRastov>(nullptr, u"", u"127.0.0.1", listener.Port(), TIPVersion::ivIPv4);
    vio->Connect();
    peer = listener.Accept();
    ASSERT_TRUE(peer.Valid());
  }
  TListener listener;
  std::unique_ptr<TRastov> vio;
  TPeer peer;
};

TEST_F(RastovPair, ReadCollectsSmallSendsUpToTheCount) {
  std::thread sender([&] {
    for (const char* part : {"abc", "def", "ghi", "jkl"}) {
      peer.Send(part);
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });
  uint8_t in[10];
  EXPECT_EQ(vio->Read(in, 0, 10), 10);
  sender.join();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 10), "abcdefghij");
  uint8_t rest[2];
  EXPECT_EQ(vio->Read(rest, 0, 2), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), 2), "kl");
}

TEST_F(RastovPair, AvailableAndWaitForData) {
  EXPECT_EQ(vio->Available(), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(vio->WaitForData(100));
  EXPECT_GE(MsSince(start), 90);
  peer.Send("x");
  EXPECT_TRUE(vio->WaitForData(2000));
  EXPECT_EQ(vio->Available(), 1);
}

TEST_F(RastovPair, CloseFromAnotherThreadEndsABlockedRead) {
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    vio->Close();
  });
  auto start = std::chrono::steady_clock::now();
  uint8_t in[10];
  // The blocked receive returns nothing; the next one finds the stream without a socket.
  try {
    vio->Read(in, 0, 10);
    ADD_FAILURE() << "no exception";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), SSocketNotConnected);
  }
  EXPECT_LT(MsSince(start), 1000);
  closer.join();
  EXPECT_EQ(vio->GetSocket(), -1);
  EXPECT_EQ(peer.Receive(1, 500), "");
}

TEST_F(RastovPair, PeerEndReadsNothingWithoutAnError) {
  peer.Send("ab");
  peer.Close();
  uint8_t in[8];
  EXPECT_EQ(vio->Read(in, 0, 8), 2);
  EXPECT_EQ(vio->ReadNoWait(in, 0, 8), 0);
  EXPECT_TRUE(vio->LastError().empty());
  EXPECT_EQ(vio->LastErrorCode(), 0);
}

TEST_F(RastovPair, ResetConnectionFailsReadsAndWritesWithTheirTexts) {
  peer.Reset();
  uint8_t in[8];
  EXPECT_EQ(vio->ReadNoWait(in, 0, 8), 0);
  EXPECT_EQ(vio->LastErrorCode(), ECONNRESET);
  EXPECT_EQ(U8(vio->LastError()),
            U8(Format(SErrorOnDataReading, SysErrorMessage(ECONNRESET), ECONNRESET, ECONNRESET)));
  // Writing to the dead connection must not raise SIGPIPE (which would end this process).
  std::vector<uint8_t> data(65536, 7);
  int32_t written = vio->Write(data.data(), 0, static_cast<int32_t>(data.size()));
  EXPECT_LT(written, static_cast<int32_t>(data.size()));
  EXPECT_EQ(vio->LastErrorCode(), EPIPE);
  EXPECT_EQ(U8(vio->LastError()),
            U8(Format(SErrorOnDataWriting, SysErrorMessage(EPIPE), EPIPE, EPIPE)));
}

TEST_F(RastovPair, ReconnectReplacesTheOldConnection) {
  int oldSd = vio->GetSocket();
  vio->Connect();
  TPeer second = listener.Accept();
  ASSERT_TRUE(second.Valid());
  EXPECT_EQ(peer.Receive(1, 500), ""); // the first connection was closed, not leaked
  EXPECT_NE(vio->GetSocket(), -1);
  (void)oldSd;
  const uint8_t b[] = {'z'};
  EXPECT_EQ(vio->Write(b, 0, 1), 1);
  EXPECT_EQ(second.Receive(1), "z");
}

TEST(RastovUnit, IsAddressIPv6) {
  struct Case {
    const char16_t* text;
    bool want;
  } cases[] = {
      {u"", false},          {u"::1", true},   {u"fe80::1%eth0", true}, {u"2001:db8::/32", true},
      {u"127.0.0.1", false}, {u"host", false}, {u"::1 ", false},        {u"[::1]", false},
      {u"a:b", true},
  };
  for (auto& c : cases)
    EXPECT_EQ(IsAddressIPv6(c.text), c.want) << U8(c.text);
}

TEST(RastovUnit, SocketFunctions) {
  int sd = SocketCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(sd, -1);
  EXPECT_EQ(IntOption(sd, SOL_SOCKET, SO_KEEPALIVE), 0);
  EXPECT_EQ(SocketKeepalive(sd, true), 0);
  EXPECT_EQ(IntOption(sd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(Set_ReceiveTimeout(sd, 0), 0); // below 1: nothing is set
  EXPECT_EQ(TimeoutOption(sd, SO_RCVTIMEO), 0);
  EXPECT_EQ(Set_ReceiveTimeout(-1, 5), 0);
  EXPECT_EQ(Set_ReceiveBuffer(sd, 0), 0);
  // A missing value is passed as a zero integer of length 0 (and refused here for its length).
  EXPECT_NE(lorq::setsockopt(sd, SOL_SOCKET, SO_KEEPALIVE, nullptr, 4), 0);
  socklen_t len = 4;
  EXPECT_EQ(lorq::getsockopt(sd, SOL_SOCKET, SO_KEEPALIVE, nullptr, &len), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(SocketClose(sd), 0);
  EXPECT_EQ(SocketClose(-1), 0);
  std::vector<String> list{u"x"};
  GetIPInterfaces(list);
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(GetHostName().empty());
}
