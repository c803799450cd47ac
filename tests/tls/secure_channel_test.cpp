// The secure channel over a scripted transport: the order of the Connect checks, exact reads,
// close_notify both ways, one stored error, and waiters released when the channel closes.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "KeyTestHelpers.h"
#include "RecordTestHelpers.h"
#include "TlsTestHelpers.h"
#include "tls/SecureChannel.h"

namespace lorq {
namespace {

using test::CodeOf;
using test::SplitRecords;

// A client side that sends one handshake message and ends the handshake at a Finished.
class TScriptedClient : public THandshakeLayer {
public:
  using THandshakeLayer::THandshakeLayer;
  void StartHandshake() override {
    FMessage.Begin(THandshakeType::htClientHello);
    FMessage.WriteUInt16(0x0303);
    SendMessage();
  }
  void CheckRenegotiation() override {}
  void ProcessHandshakeMessage(THandshakeMessage&) override {}
  void AfterHandshakeMessage(THandshakeType Type) override {
    if (Type == THandshakeType::htFinished) SetHandshaking(false);
  }
};

TBytes Record(uint8_t type, const TBytes& body) {
  TBytes r{type, 3, 1, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

const TBytes kFinished = Record(22, {20, 0, 0, 0});

struct Transport {
  std::deque<uint8_t> Incoming;
  std::vector<int> ReadRequests;
  TBytes Written;
  bool FailWrites = false;

  void Add(const TBytes& bytes) { Incoming.insert(Incoming.end(), bytes.begin(), bytes.end()); }
  int Read(uint8_t* buffer, int offset, int count) {
    ReadRequests.push_back(count);
    const int n = std::min<int>(count, static_cast<int>(Incoming.size()));
    for (int i = 0; i < n; ++i) {
      buffer[offset + i] = Incoming.front();
      Incoming.pop_front();
    }
    return n;
  }
  void Write(const uint8_t* buffer, int offset, int count) {
    if (FailWrites) throw EVyError(u"transport refused the write", TVyErrorCode::seCannotSendData);
    Written.insert(Written.end(), buffer + offset, buffer + offset + count);
  }
};

struct ChannelFixture {
  std::shared_ptr<TTLSOptions> Options = std::make_shared<TTLSOptions>();
  Transport Wire;
  std::unique_ptr<TSecureChannel> Channel;
  int Closes = 0;

  ChannelFixture() {
    Options->Versions = {TTLSVersion::tvTLS12};
    Options->SetCipherSuites({TCipherSuite::csECDHE_RSA_WITH_AES_128_GCM_SHA256});
    Channel = std::make_unique<TSecureChannel>(Options, HandshakeLayerClassOf<TScriptedClient>());
    Channel->OnReadData = [this](uint8_t* b, int o, int c) { return Wire.Read(b, o, c); };
    Channel->OnWriteData = [this](const uint8_t* b, int o, int c) { Wire.Write(b, o, c); };
    Channel->OnClose = [this](TSecureChannel*) { ++Closes; };
  }
  void Connect() {
    Wire.Add(kFinished);
    Channel->Connect();
    Wire.ReadRequests.clear();
    Wire.Written.clear();
  }
  std::string ReadText(int count) {
    std::string s(count, '\0');
    const int n = Channel->Read(reinterpret_cast<uint8_t*>(s.data()), 0, count);
    s.resize(n);
    return s;
  }
};

TBytes Text(const std::string& s) {
  return TBytes(s.begin(), s.end());
}

TEST(SecureChannel, ConnectChecksRunInOrder) {
  {
    ChannelFixture f;
    f.Channel->OnReadData = nullptr;
    EXPECT_EQ(CodeOf([&] { f.Channel->Connect(); }), TVyErrorCode::seInvalidInputArgs);
  }
  {
    ChannelFixture f;
    f.Options->Versions = {};
    f.Options->SetCipherSuites({});
    EXPECT_EQ(CodeOf([&] { f.Channel->Connect(); }),
              TVyErrorCode::seNormalConnectionIsNotSupported);
    f.Options->Versions = {TTLSVersion::tvTLS12};
    EXPECT_EQ(CodeOf([&] { f.Channel->Connect(); }), TVyErrorCode::seInvalidCipherAlgorithm);
  }
  {
    ChannelFixture f;
    f.Options->Side = TConnectionSide::csServer;
    EXPECT_EQ(CodeOf([&] { f.Channel->Connect(); }), TVyErrorCode::seServerCertificateNotSpecified);
    f.Options->OnGetCertificate = [](void*, const TVyDistinguishedNameList&, TVyCertificateList&) {
    };
    f.Options->DeferHandshake = true;
    f.Channel->Connect(); // returns at once
    EXPECT_TRUE(f.Wire.ReadRequests.empty());
    EXPECT_TRUE(f.Wire.Written.empty());
  }
}

TEST(SecureChannel, ConnectSendsTheHelloAndReadsInLargeChunks) {
  ChannelFixture f;
  // The server's flight arrives in two pieces, split inside a record.
  f.Wire.Add(TBytes(kFinished.begin(), kFinished.begin() + 3));
  std::vector<int> requests;
  int calls = 0;
  f.Channel->OnReadData = [&](uint8_t* b, int o, int c) {
    requests.push_back(c);
    if (++calls == 2) f.Wire.Add(TBytes(kFinished.begin() + 3, kFinished.end()));
    return f.Wire.Read(b, o, c);
  };
  f.Channel->Connect();
  EXPECT_FALSE(f.Channel->RecordLayer().Handshaking());
  auto sent = SplitRecords(f.Wire.Written);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, 22);
  // A chunk, then exactly the rest of the header and exactly the fragment it announces.
  EXPECT_EQ(requests, (std::vector<int>{HandshakeReadSize, 2, 4}));
}

TEST(SecureChannel, ReadTakesExactlyOneRecordFromTheTransport) {
  ChannelFixture f;
  f.Connect();
  const TBytes first = Record(23, TBytes(100, 'a'));
  const TBytes second = Record(23, TBytes(50, 'b'));
  f.Wire.Add(first);
  f.Wire.Add(second);
  EXPECT_EQ(f.ReadText(1000), std::string(100, 'a'));
  EXPECT_EQ(f.Wire.ReadRequests, (std::vector<int>{5, 100}));
  EXPECT_EQ(f.Wire.Incoming.size(), second.size()); // the next record stays in the transport

  // Buffered data is served without touching the transport.
  EXPECT_EQ(f.ReadText(20), std::string(20, 'b'));
  f.Wire.ReadRequests.clear();
  EXPECT_EQ(f.ReadText(1000), std::string(30, 'b'));
  EXPECT_TRUE(f.Wire.ReadRequests.empty());
  EXPECT_EQ(f.Channel->DataLength(), 0);
}

TEST(SecureChannel, PeerCloseNotify) {
  ChannelFixture f;
  f.Connect();
  f.Wire.Add(Record(23, Text("last words")));
  f.Wire.Add(Record(21, {1, 0}));
  EXPECT_EQ(f.ReadText(100), "last words");
  EXPECT_EQ(f.ReadText(100), ""); // the close_notify: 0 bytes
  auto sent = SplitRecords(f.Wire.Written);
  ASSERT_EQ(sent.size(), 1u); // answered once
  EXPECT_EQ(sent[0].first, 21);
  EXPECT_EQ(sent[0].second, (TBytes{1, 0}));
  EXPECT_EQ(f.Closes, 1);
  EXPECT_EQ(CodeOf([&] { f.ReadText(100); }), TVyErrorCode::seConnectionClosed);
  EXPECT_EQ(CodeOf([&] { f.Channel->Write(Text("x").data(), 0, 1); }),
            TVyErrorCode::seConnectionClosed);
}

TEST(SecureChannel, ShutdownSendsCloseNotifyOnce) {
  ChannelFixture f;
  f.Connect();
  f.Channel->Shutdown();
  f.Channel->Shutdown();
  auto sent = SplitRecords(f.Wire.Written);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, (TBytes{1, 0}));
  // Shutdown and UpdateKeys refuse a running handshake.
  ChannelFixture g;
  EXPECT_EQ(CodeOf([&] { g.Channel->Shutdown(); }), TVyErrorCode::seInvalidOperation);
  EXPECT_EQ(CodeOf([&] { g.Channel->UpdateKeys(); }), TVyErrorCode::seInvalidOperation);
}

TEST(SecureChannel, WriteFailureIsRaisedOnceThenClosed) {
  ChannelFixture f;
  f.Connect();
  const TBytes data = Text("hello");
  EXPECT_EQ(f.Channel->Write(data.data(), 0, 5), 5);
  auto sent = SplitRecords(f.Wire.Written);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, data);

  f.Wire.FailWrites = true;
  try {
    f.Channel->Write(data.data(), 0, 5);
    ADD_FAILURE() << "write failure swallowed";
  } catch (const EVyError& e) {
    EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seCannotSendData);
    EXPECT_STREQ(e.what(), "transport refused the write");
  }
  EXPECT_EQ(f.Closes, 1);
  EXPECT_EQ(CodeOf([&] { f.Channel->Write(data.data(), 0, 5); }), TVyErrorCode::seConnectionClosed);
}

TEST(SecureChannel, CloseTellsTheHandlerTwice) {
  ChannelFixture f;
  f.Connect();
  f.Channel->Close();
  EXPECT_EQ(f.Closes, 2);
  f.Channel.reset(); // the handler was released: destroying calls nothing more
  EXPECT_EQ(f.Closes, 2);

  ChannelFixture g;
  g.Options->KeepOpenOnDestroy = true;
  g.Channel.reset();
  EXPECT_EQ(g.Closes, 0);
  ChannelFixture h;
  h.Channel.reset();
  EXPECT_EQ(h.Closes, 2);
}

TEST(SecureChannel, AFailedRecordSendsItsAlertBeforeRaising) {
  ChannelFixture f;
  f.Wire.Add(Record(23, Text("too early"))); // application data inside the handshake
  EXPECT_EQ(CodeOf([&] { f.Channel->Connect(); }), TVyErrorCode::seErrorHandshakeProcedure);
  auto sent = SplitRecords(f.Wire.Written);
  ASSERT_EQ(sent.size(), 2u); // the hello, then the alert
  EXPECT_EQ(sent[1].first, 21);
  EXPECT_EQ(sent[1].second, (TBytes{2, 10}));
}

TEST(SecureChannel, WaitersAreWokenWhenTheCloseHandlerRaises) {
  ChannelFixture f;
  f.Connect();
  f.Options->Timeout = 20000;
  f.Channel->OnClose = [](TSecureChannel*) {
    throw EVyError(u"owner gave up", TVyErrorCode::seConnectionClosedWithMessage);
  };
  // One thread waits for data, one for the end of a (re)negotiation.
  f.Channel->RecordLayer().SetHandshaking(true);
  std::atomic<bool> readerDone{false}, writerDone{false};
  TVyErrorCode writerCode = TVyErrorCode::seSuccess;
  std::thread reader([&] {
    f.Channel->WaitForData(1, 20000);
    readerDone = true;
  });
  std::thread writer([&] {
    writerCode = CodeOf([&] { f.Channel->Write(Text("x").data(), 0, 1); });
    writerDone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CodeOf([&] { f.Channel->Close(); }), TVyErrorCode::seConnectionClosedWithMessage);
  reader.join();
  writer.join();
  EXPECT_LT(test::MillisecondsSince(start), 5000);
  EXPECT_TRUE(readerDone);
  EXPECT_TRUE(writerDone);
  EXPECT_EQ(writerCode, TVyErrorCode::seTimeoutSession);
  f.Channel->OnClose = nullptr;
}

} // namespace
} // namespace lorq
