// The stream over an I/O handler, against a handler that records every call, and the base
// handler's contract for operations a transport forgot.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/vio/IOHandlerStream.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

struct TRecordingHandle : TQxIOHandle {
  std::string Incoming;
  size_t Pos = 0;
  std::string Written;
  int32_t Timeout = 5;
  bool Secure = false;
};

// Serves each connection from a string of incoming bytes, at most ReadChunk per read, and
// writes into a string; every call is recorded.
class TRecordingHandler : public TQxIOHandler {
public:
  std::vector<std::string> Calls;
  std::string Incoming;
  int32_t ReadChunk = 1 << 20;
  // What Connect saw.
  const TSSLOptions* SeenSSL = nullptr;
  String SeenProxyHost, SeenSSHUser, SeenUrl;
  TRecordingHandle* Last = nullptr;

  std::unique_ptr<TQxIOHandle> Connect(const String& Server, int32_t Port, const THttpOptions* Http,
                                       const TProxyOptions* Proxy, const TSSLOptions* SSL,
                                       const TSSHOptions* SSH, TIPVersion IPVersion) override {
    Calls.push_back("Connect " + StringToUtf8(Server) + ":" + std::to_string(Port) + " v" +
                    std::to_string(static_cast<int>(IPVersion)));
    SeenSSL = SSL;
    SeenProxyHost = Proxy ? Proxy->Hostname() : u"<none>";
    SeenSSHUser = SSH ? SSH->Username() : u"<none>";
    SeenUrl = Http ? Http->Url() : u"<none>";
    auto h = std::make_unique<TRecordingHandle>();
    h->Incoming = Incoming;
    Last = h.get();
    return h;
  }
  void Disconnect(TQxIOHandle*) override { Calls.push_back("Disconnect"); }
  int32_t ReadNoWait(TQxIOHandle* H, uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    Calls.push_back("ReadNoWait " + std::to_string(Count));
    auto& h = Of(H);
    size_t n = std::min(
        {static_cast<size_t>(Count), static_cast<size_t>(ReadChunk), h.Incoming.size() - h.Pos});
    std::memcpy(Buffer + Offset, h.Incoming.data() + h.Pos, n);
    h.Pos += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(TQxIOHandle* H, const uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    Calls.push_back("Write " + std::to_string(Count));
    Of(H).Written.append(reinterpret_cast<const char*>(Buffer) + Offset,
                         static_cast<size_t>(Count));
    return Count;
  }
  bool WaitForData(TQxIOHandle* H, int32_t Ms) override {
    Calls.push_back("WaitForData " + std::to_string(Ms));
    return Of(H).Pos < Of(H).Incoming.size();
  }
  int32_t GetTimeout(TQxIOHandle* H) override { return Of(H).Timeout; }
  void SetTimeout(TQxIOHandle* H, int32_t Value) override {
    Calls.push_back("SetTimeout " + std::to_string(Value));
    Of(H).Timeout = Value;
  }
  bool GetIsSecure(TQxIOHandle* H) override { return Of(H).Secure; }
  void SetIsSecure(TQxIOHandle* H, bool Value) override { Of(H).Secure = Value; }

  // The registered clients, for the registration test.
  const std::vector<void*>& Clients() const { return FList; }

private:
  static TRecordingHandle& Of(TQxIOHandle* H) { return *static_cast<TRecordingHandle*>(H); }
};

// Supplies only Connect: every other transport operation is the base's.
class TForgetfulHandler : public TQxIOHandler {
public:
  std::unique_ptr<TQxIOHandle> Connect(const String&, int32_t, const THttpOptions*,
                                       const TProxyOptions*, const TSSLOptions*, const TSSHOptions*,
                                       TIPVersion) override {
    return std::make_unique<TQxIOHandle>();
  }
};

std::unique_ptr<TNorwicHandler> MakeStream(TQxIOHandler& Handler) {
  return std::make_unique<TNorwicHandler>(u"db.example", 1433, &Handler, nullptr, nullptr, nullptr,
                                          nullptr, TIPVersion::ivIPv6);
}

int CountCalls(const TRecordingHandler& H, const std::string& Prefix) {
  int n = 0;
  for (const auto& c : H.Calls)
    n += c.rfind(Prefix, 0) == 0;
  return n;
}

} // namespace

TEST(NorwicHandler, WithoutAConnectionNothingReachesTheHandler) {
  TRecordingHandler handler;
  auto stream = MakeStream(handler);
  uint8_t buf[16] = {};
  EXPECT_EQ(stream->Read(buf, 0, 16), 0);
  EXPECT_EQ(stream->ReadNoWait(buf, 0, 16), 0);
  EXPECT_EQ(stream->Write(buf, 0, 16), 0);
  EXPECT_EQ(stream->WriteNoWait(buf, 0, 16), 0);
  EXPECT_FALSE(stream->WaitForData(100));
  EXPECT_FALSE(stream->IsSecure());
  stream->SetIsSecure(true);
  stream->Renegotiate();
  stream->Close();
  EXPECT_TRUE(handler.Calls.empty());
  EXPECT_EQ(stream->Host(), u"db.example");
  EXPECT_EQ(stream->Port(), 1433);
}

TEST(NorwicHandler, TimeoutIsRememberedUntilConnectAndThenTheHandlers) {
  TRecordingHandler handler;
  auto stream = MakeStream(handler);
  stream->SetTimeout(30);
  EXPECT_EQ(stream->GetTimeout(), 30);
  EXPECT_EQ(stream->GetReceiveTimeout(), 30);
  stream->Connect();
  EXPECT_EQ(handler.Calls,
            (std::vector<std::string>{"Connect db.example:1433 v1", "SetTimeout 30"}));

  // While connected the handler's value changes, not the remembered one.
  stream->SetReceiveTimeout(10);
  EXPECT_EQ(handler.Last->Timeout, 10);
  EXPECT_EQ(stream->GetTimeout(), 10);
  stream->Close();
  handler.Calls.clear();
  stream->Connect();
  EXPECT_EQ(handler.Calls,
            (std::vector<std::string>{"Connect db.example:1433 v1", "SetTimeout 30"}));

  // 0 leaves the handler's default.
  TRecordingHandler other;
  auto fresh = MakeStream(other);
  fresh->SetTimeout(0);
  fresh->Connect();
  EXPECT_EQ(CountCalls(other, "SetTimeout"), 0);
  EXPECT_EQ(fresh->GetTimeout(), 5);
}

TEST(NorwicHandler, OptionsAreTheStreamsOwnCopies) {
  THttpOptions http;
  http.SetUrl(u"https://h/t.php");
  TProxyOptions proxy;
  proxy.SetHostname(u"proxy.example");
  TSSLOptions ssl;
  ssl.SetEnabled(true);
  TSSHOptions ssh;
  ssh.SetUsername(u"tunnel");
  TRecordingHandler handler;
  TNorwicHandler stream(u"h", 1, &handler, &http, &proxy, &ssl, &ssh, TIPVersion::ivIPv4);
  proxy.SetHostname(u"changed later");
  stream.Connect();
  EXPECT_EQ(handler.SeenUrl, u"https://h/t.php");
  EXPECT_EQ(handler.SeenProxyHost, u"proxy.example");
  EXPECT_EQ(handler.SeenSSHUser, u"tunnel");
  ASSERT_NE(handler.SeenSSL, nullptr);
  EXPECT_NE(handler.SeenSSL, &ssl);
  EXPECT_TRUE(handler.SeenSSL->Enabled());

  // Options not given are defaults, still passed.
  TRecordingHandler bare;
  auto plain = MakeStream(bare);
  plain->Connect();
  EXPECT_EQ(bare.SeenProxyHost, u"");
  EXPECT_EQ(bare.SeenUrl, u"");
}

TEST(NorwicHandler, ReadsGoThroughTheStreamBufferAndWritesStraightThrough) {
  TRecordingHandler handler;
  handler.Incoming = std::string(100, 'a') + std::string(5000, 'b');
  auto stream = MakeStream(handler);
  stream->Connect();
  handler.Calls.clear();

  uint8_t small[10];
  EXPECT_EQ(stream->Read(small, 0, 10), 10);
  EXPECT_EQ(handler.Calls, std::vector<std::string>{"ReadNoWait 32768"});
  EXPECT_EQ(stream->Read(small, 0, 10), 10); // from the buffer
  EXPECT_EQ(handler.Calls.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small), 10), std::string(10, 'a'));

  std::vector<uint8_t> rest(5080);
  EXPECT_EQ(stream->Read(rest.data(), 0, 5080), 5080);
  EXPECT_EQ(rest[79], 'a');
  EXPECT_EQ(rest[80], 'b');

  handler.Calls.clear();
  const uint8_t out[] = "hello";
  EXPECT_EQ(stream->Write(out, 0, 5), 5);
  EXPECT_EQ(stream->WriteNoWait(out, 1, 4), 4);
  EXPECT_FALSE(stream->WaitForData(7));
  EXPECT_EQ(handler.Calls, (std::vector<std::string>{"Write 5", "Write 4", "WaitForData 7"}));
  EXPECT_EQ(handler.Last->Written, "helloello");

  stream->SetIsSecure(true);
  EXPECT_TRUE(stream->IsSecure());
}

TEST(NorwicHandler, CloseDisconnectsOnceAndLeavesTheStreamFlags) {
  TRecordingHandler handler;
  int closeEvents = 0;
  {
    auto stream = MakeStream(handler);
    stream->SetOnClose([&](TNorwic*) { ++closeEvents; });
    stream->Connect();
    stream->Close();
    EXPECT_TRUE(stream->Connected());
    stream->Close();
  } // and the destructor's close
  EXPECT_EQ(CountCalls(handler, "Disconnect"), 1);
  EXPECT_EQ(closeEvents, 0);

  // A new connection may be disconnected again; a live one is let go of before it is replaced.
  TRecordingHandler again;
  auto stream = MakeStream(again);
  stream->Connect();
  stream->Connect();
  EXPECT_EQ(CountCalls(again, "Disconnect"), 1);
  stream->Close();
  EXPECT_EQ(CountCalls(again, "Disconnect"), 2);
}

TEST(NorwicHandler, AsynchronousReceiveIsRefused) {
  TRecordingHandler handler;
  auto stream = MakeStream(handler);
  stream->Connect();
  auto buffer = std::make_shared<TBytes>(16);
  try {
    stream->BeginReceive(buffer, 0, 16, [](const IVyAsyncResultPtr&) {});
    FAIL() << "BeginReceive accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Input/Output error");
  }
  EXPECT_THROW(stream->EndReceive(nullptr), Exception);
}

TEST(QxIOHandler, BaseOperationsOfATransportFailTheAssertion) {
  TForgetfulHandler handler;
  std::unique_ptr<TQxIOHandle> h =
      handler.Connect(u"", 0, nullptr, nullptr, nullptr, nullptr, TIPVersion::ivIPv4);
  uint8_t b[4];
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"Renegotiate", [&] { handler.Renegotiate(h.get()); }},
      {"Disconnect", [&] { handler.Disconnect(h.get()); }},
      {"ReadNoWait", [&] { handler.ReadNoWait(h.get(), b, 0, 4); }},
      {"Read", [&] { handler.Read(h.get(), b, 0, 4); }},
      {"Write", [&] { handler.Write(h.get(), b, 0, 4); }},
      {"WaitForData", [&] { handler.WaitForData(h.get(), 0); }},
      {"GetTimeout", [&] { handler.GetTimeout(h.get()); }},
      {"SetTimeout", [&] { handler.SetTimeout(h.get(), 1); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_TRUE(StartsText(u"Not overriden in an inherited class", e.Message()));
    }
  }
  // These have harmless defaults.
  handler.SetIsSecure(h.get(), true);
  EXPECT_FALSE(handler.GetIsSecure(h.get()));
  EXPECT_EQ(handler.HandlerType(), u"");

  // The stream passes the assertion on.
  TNorwicHandler stream(u"h", 1, &handler, nullptr, nullptr, nullptr, nullptr, TIPVersion::ivIPv4);
  stream.Connect();
  EXPECT_THROW(stream.Renegotiate(), EAssertionFailed);
  EXPECT_THROW(stream.WaitForData(0), EAssertionFailed);
}

TEST(QxIOHandler, ClientsRegisterThroughTheUtilities) {
  TRecordingHandler handler;
  int a = 0, b = 0;
  TQxIOHandlerUtils::RegisterClient(&handler, &a);
  TQxIOHandlerUtils::RegisterClient(&handler, &b);
  TQxIOHandlerUtils::UnRegisterClient(&handler, &a);
  TQxIOHandlerUtils::UnRegisterClient(&handler, &a); // not there any more: nothing happens
  EXPECT_EQ(handler.Clients(), std::vector<void*>{&b});
}

TEST(NorwicHandler, RefusesToBeMadeWithoutAHandler) {
  EXPECT_THROW(
      TNorwicHandler(u"h", 1, nullptr, nullptr, nullptr, nullptr, nullptr, TIPVersion::ivIPv4),
      EAssertionFailed);
}
