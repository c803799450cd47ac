// The client handshake against scripted servers that send plaintext flights, most of them
// hostile: each flight must end in the right alert and error, never in a hang or a crash.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "security/VyError.h"
#include "tls/ClientHandshakeLayer.h"
#include "tls/HelloExtensionClasses.h"
#include "tls/SecureChannel.h"

namespace lorq {
namespace {

using TV = TTLSVersion;
using CS = TCipherSuite;
using Code = TVyErrorCode;

// Takes ints so that numbers and character literals can be mixed in one list; a value is cut to
// its low byte.
TBytes Bytes(std::initializer_list<int> values) {
  TBytes b;
  for (int v : values)
    b.push_back(static_cast<uint8_t>(v));
  return b;
}
// Writes big-endian, as TLS does: 0x0100 becomes 01 00. Bits above the low 16 are dropped.
void Put16(TBytes& b, size_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void Append(TBytes& b, const TBytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}

// Puts the handshake header before the body: the type and a 24-bit length, so a body of 300 bytes
// starts with type, 00 01 2C.
TBytes Message(uint8_t type, const TBytes& body) {
  TBytes m{type, static_cast<uint8_t>(body.size() >> 16), static_cast<uint8_t>(body.size() >> 8),
           static_cast<uint8_t>(body.size())};
  Append(m, body);
  return m;
}
// Puts the 5-byte record header before the fragment. The fragment may hold several handshake
// messages, or just part of one.
TBytes Record(uint8_t type, const TBytes& fragment) {
  TBytes r{type, 3, 3};
  Put16(r, fragment.size());
  Append(r, fragment);
  return r;
}
TBytes Extension(uint16_t type, const TBytes& body) {
  TBytes e;
  Put16(e, type);
  Put16(e, body.size());
  Append(e, body);
  return e;
}

// The fields of a ServerHello; the defaults make a plain TLS 1.2 answer.
struct TServerHello {
  TBytes Version = Bytes({3, 3});
  TBytes Random = TBytes(32, 0x42);
  TBytes SessionID;
  uint16_t Suite = 0;
  uint8_t Compression = 0;
  TBytes Extensions; // the extension entries, without the block length
  bool NoExtensions = false;

  // Builds the whole handshake message without checking the fields, so that tests can encode
  // illegal values. A session ID of 33 bytes gets a correct length byte of 33 and breaks just the
  // limit of 32.
  TBytes Encode() const {
    TBytes b = Version;
    Append(b, Random);
    b.push_back(static_cast<uint8_t>(SessionID.size()));
    Append(b, SessionID);
    Put16(b, Suite);
    b.push_back(Compression);
    if (!NoExtensions) {
      Put16(b, Extensions.size());
      Append(b, Extensions);
    }
    return Message(2, b);
  }
};

// The legacy session ID of a ClientHello record as the client wrote it.
TBytes SessionIdOf(const TBytes& Written) {
  // Index of the session ID's length byte: record header 5, message header 4, version 2 and random
  // 32 make 43, so the ID itself starts at 44. The input must start with the ClientHello record; a
  // change_cipher_spec record before it has to be cut off first.
  const size_t at = 5 + 4 + 2 + 32;
  if (Written.size() <= at) return {};
  return TBytes(Written.begin() + static_cast<long>(at) + 1,
                Written.begin() + static_cast<long>(at) + 1 + Written[at]);
}

// A server that answers each ClientHello (the whole of what the client wrote since the last
// answer) with the next scripted flight; when the script ends the connection closes.
struct TScriptedServer {
  std::vector<std::function<TBytes(const TBytes& Written)>> Flights;
  std::deque<uint8_t> Pending;
  // Written keeps the client's whole output for checks after the handshake; Unanswered holds what
  // came since the last flight and is what the next flight function gets.
  TBytes Written, Unanswered;
  size_t Next = 0;

  int Read(uint8_t* b, int o, int c) {
    // A new flight starts once the previous one has been read to the end and the client has
    // written something since. Without the last condition the script would run on to its next
    // answer before the client had sent the message it answers.
    if (Pending.empty() && Next < Flights.size() && !Unanswered.empty()) {
      const TBytes flight = Flights[Next++](Unanswered);
      Unanswered.clear();
      Pending.insert(Pending.end(), flight.begin(), flight.end());
    }
    // With nothing pending this is 0, which the channel takes as a closed connection. An empty
    // flight therefore ends the connection too.
    const int n = std::min<int>(c, static_cast<int>(Pending.size()));
    for (int i = 0; i < n; ++i) {
      b[o + i] = Pending.front();
      Pending.pop_front();
    }
    return n;
  }
  void Write(const uint8_t* b, int o, int c) {
    Written.insert(Written.end(), b + o, b + o + c);
    Unanswered.insert(Unanswered.end(), b + o, b + o + c);
  }
  // The description of the last alert record the client wrote (plaintext only), or -1.
  int LastAlert() const {
    // Walks the output from header to header. The alert record 15 03 03 00 02 02 2F gives its last
    // byte, 47. An encrypted alert is longer than 2 bytes and is passed over, and a cut-off record
    // at the end stops the walk.
    int found = -1;
    size_t at = 0;
    while (at + 5 <= Written.size()) {
      const size_t length = (Written[at + 3] << 8) | Written[at + 4];
      if (Written[at] == 21 && length == 2 && at + 7 <= Written.size()) found = Written[at + 6];
      at += 5 + length;
    }
    return found;
  }
};

// Joins a client channel to a scripted server in memory. Options points into this object and the
// channel's callbacks capture it, so it must stay in place while the channel lives. Channel is
// declared last and so is destroyed first, before the server and extension lists it uses.
struct TClientFixture {
  std::shared_ptr<TTLSOptions> Options = std::make_shared<TTLSOptions>();
  THelloExtensions Own, Received;
  TScriptedServer Server;
  std::unique_ptr<TSecureChannel> Channel;

  explicit TClientFixture(TTLSVersions Versions = {TV::tvTLS10, TV::tvTLS11, TV::tvTLS12},
                          std::vector<CS> Suites = {CS::csDH_anon_WITH_AES_128_CBC_SHA,
                                                    CS::csRSA_WITH_AES_128_GCM_SHA256}) {
    Options->Versions = Versions;
    Options->SetCipherSuites(Suites);
    Options->TrustServerCertificate = true;
    // The client fills this list as it builds its hello, so after Connect a test can read from it
    // what was offered.
    Options->ClientHelloExtensions = &Own;
    Options->ServerHelloExtensions = &Received;
    // Offering renegotiation_info allows the server to answer with it.
    Own.FindOrAdd<TRenegotiationInfoExtension>();
  }
  // Runs the handshake; the code it failed with (seSuccess when it did not fail).
  Code Connect() {
    Channel =
        std::make_unique<TSecureChannel>(Options, HandshakeLayerClassOf<TClientHandshakeLayer>());
    // The callbacks must be in place before Connect, which reads and writes through them on this
    // same thread.
    Channel->OnReadData = [this](uint8_t* b, int o, int c) { return Server.Read(b, o, c); };
    Channel->OnWriteData = [this](const uint8_t* b, int o, int c) { Server.Write(b, o, c); };
    // Other exception types are let through, so gtest reports them as a failure of the test
    // instead of a code.
    try {
      Channel->Connect();
    } catch (const EVyError& e) {
      return e.ErrorCode();
    }
    return Code::seSuccess;
  }
};

uint16_t Wire(CS Suite) {
  return TCipherSuites::WireId(Suite);
}

// A DH_anon ServerKeyExchange with the RFC 7919 2048-bit prime and the given Ys.
TBytes AnonKeyExchange(const TBytes& Ys) {
  // The body is the prime, the generator 2 and Ys, each behind a 16-bit length. An anonymous suite
  // has no signature after them, so the message ends there.
  const TBytes p = FFDHEPrime(TFFDHEGroup::fgFFDHE2048).GetBytes();
  TBytes body;
  Put16(body, p.size());
  Append(body, p);
  Put16(body, 1);
  body.push_back(2);
  Put16(body, Ys.size());
  Append(body, Ys);
  return Message(12, body);
}

// Subtracts from the last byte without a borrow. That works for small k because the RFC 7919
// primes end in 0xFF bytes. PMinus(0) is p itself and PMinus(1) is p - 1, the two values just
// above the allowed range.
TBytes PMinus(int k) {
  TBytes p = FFDHEPrime(TFFDHEGroup::fgFFDHE2048).GetBytes();
  p.back() = static_cast<uint8_t>(p.back() - k);
  return p;
}
// 256 bytes is the width of the 2048-bit prime, so a small value such as 0 or 1 has the normal
// length and is judged by its value.
TBytes Padded(int value) {
  TBytes v(256, 0);
  v.back() = static_cast<uint8_t>(value);
  return v;
}

struct HostileCase {
  const char* Name;
  // A function, so the bytes are built when the case runs and not while the static table is being
  // initialised.
  std::function<TBytes()> Flight;
  Code Expected;
  int Alert; // -1: no alert
};

class HostileServer : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileServer, EndsWithTheRightAlertAndError) {
  const HostileCase& c = GetParam();
  TClientFixture f;
  // One flight is scripted. A client that wrongly accepts it and reads on finds the connection
  // closed, which gives another error than most cases expect.
  f.Server.Flights.push_back([&](const TBytes&) { return c.Flight(); });
  EXPECT_EQ(f.Connect(), c.Expected);
  EXPECT_EQ(f.Server.LastAlert(), c.Alert);
}

// Starts from an answer the client accepts, as ClosedAfterServerHello shows, so what Change alters
// is the reason for the failure.
TBytes Hello(const std::function<void(TServerHello&)>& Change) {
  TServerHello h;
  h.Suite = Wire(CS::csDH_anon_WITH_AES_128_CBC_SHA);
  Change(h);
  return Record(22, h.Encode());
}
// The key exchange and the ServerHelloDone share one record, so the client also has to split
// messages within a record.
TBytes AnonFlight(const TBytes& Ys) {
  TBytes flight = Hello([](TServerHello&) {});
  TBytes rest = AnonKeyExchange(Ys);
  Append(rest, Message(14, {}));
  Append(flight, Record(22, rest));
  return flight;
}

// In the Alert column 10 is unexpected_message, 47 illegal_parameter, 50 decode_error and 70
// protocol_version. The rows with -1 pin down that the client reports the error without writing an
// alert.
const std::vector<HostileCase> kHostileCases = {
    {"SSL2Version", [] { return Hello([](TServerHello& h) {
                           h.Version = Bytes({2, 0});
                         }); },
     Code::seNotAgreeOnProtocol, 70},
    {"UnofferedSuite",
     [] { return Hello([](TServerHello& h) { h.Suite = Wire(CS::csRSA_WITH_AES_256_CBC_SHA); }); },
     Code::seVerifyEncAlgFailed, 47},
    {"UnknownSuite", [] { return Hello([](TServerHello& h) { h.Suite = 0x1234; }); },
     Code::seVerifyEncAlgFailed, 47},
    {"UnofferedCompression", [] { return Hello([](TServerHello& h) { h.Compression = 1; }); },
     Code::seVerifyCompressAlgFailed, 47},
    {"DowngradeBelowTLS12",
     [] {
       // TLS 1.1 is enabled in the fixture, so the version alone would be accepted. The refusal
       // comes from the sentinel in the last 8 bytes of the random, by which a server says it
       // could have done better.
       return Hello([](TServerHello& h) {
         h.Version = Bytes({3, 2});
         std::copy(DowngradeSentinelTLS11.begin(), DowngradeSentinelTLS11.end(),
                   h.Random.end() - 8);
       });
     },
     Code::seIllegalRandomParameter, 47},
    {"SessionIdTooLong", [] { return Hello([](TServerHello& h) { h.SessionID.assign(33, 1); }); },
     Code::seInvalidMessage, -1},
    {"TruncatedServerHello",
     [] {
       // The full message has 44 bytes. Cut to 20 it keeps the 4-byte header and 16 of the body:
       // the version and 14 bytes of the random.
       TServerHello h;
       TBytes m = h.Encode();
       m.resize(20);
       m[3] = 16; // a consistent header over a body cut short of its fields
       return Record(22, m);
     },
     Code::seInvalidMessage, -1},
    {"OversizedMessage",
     [] {
       // A header that announces 0x100000 bytes, 1 MiB, with no body behind it. The client must
       // refuse it by the length instead of waiting for the rest, which would end in
       // seConnectionClosed.
       return Record(22, Bytes({2, 0x10, 0, 0}));
     },
     Code::seInvalidMessageLength, 50},
    {"UnofferedServerName",
     [] { return Hello([](TServerHello& h) { h.Extensions = Extension(0, {}); }); },
     Code::seUnsupportedExtension, -1},
    {"UnknownExtension",
     [] { return Hello([](TServerHello& h) { h.Extensions = Extension(0x7777, {}); }); },
     Code::seUnknownExtensionClass, -1},
    {"TwoRenegotiationInfos",
     [] {
       // The client did offer this extension, so one copy is a legal answer and the second is what
       // gets refused. The single zero byte is an empty value behind its length byte.
       return Hello([](TServerHello& h) {
         h.Extensions = Extension(0xff01, {0});
         Append(h.Extensions, Extension(0xff01, {0}));
       });
     },
     Code::seExtensionClassDuplicated, 47},
    {"ServerHelloDoneWithoutKeyExchange",
     [] {
       // The DH_anon suite needs the server's Ys, so the flight may not end before a
       // ServerKeyExchange.
       TBytes flight = Hello([](TServerHello&) {});
       Append(flight, Record(22, Message(14, {})));
       return flight;
     },
     Code::seUnexpectedPacketType, 10},
    {"YsZero", [] { return AnonFlight(Padded(0)); }, Code::seIllegalKeyShareParameters, 47},
    {"YsOne", [] { return AnonFlight(Padded(1)); }, Code::seIllegalKeyShareParameters, 47},
    {"YsPMinusOne", [] { return AnonFlight(PMinus(1)); }, Code::seIllegalKeyShareParameters, 47},
    {"YsP", [] { return AnonFlight(PMinus(0)); }, Code::seIllegalKeyShareParameters, 47},
    {"ShortPrime",
     [] {
       // A prime of 127 bytes is 1016 bits. Generator and Ys are well formed, which leaves the
       // size of the prime as the reason for the refusal.
       TBytes flight = Hello([](TServerHello&) {});
       TBytes body;
       Put16(body, 127);
       Append(body, TBytes(127, 0xff));
       Put16(body, 1);
       body.push_back(2);
       Put16(body, 1);
       body.push_back(5);
       Append(flight, Record(22, Message(12, body)));
       return flight;
     },
     Code::seErrorDiffieHelmanKeyLength, -1},
    {"HugePrime",
     [] {
       // 1300 bytes make 10400 bits. The message stops after the prime, so the expected length
       // error also shows that the size is judged before the missing generator and Ys are read.
       TBytes flight = Hello([](TServerHello&) {});
       TBytes body;
       Put16(body, 1300);
       Append(body, TBytes(1300, 0xff));
       Append(flight, Record(22, Message(12, body)));
       return flight;
     },
     Code::seErrorDiffieHelmanKeyLength, -1},
    {"BytesInServerHelloDone",
     [] {
       TBytes flight = AnonFlight(Padded(5));
       flight = Hello([](TServerHello&) {});
       TBytes rest = AnonKeyExchange(Padded(5));
       // ServerHelloDone has an empty body by definition; here it carries one byte. Ys is 5, an
       // acceptable value, so the key exchange before it does not fail first.
       Append(rest, Message(14, {1}));
       Append(flight, Record(22, rest));
       return flight;
     },
     Code::seInvalidMessage, -1},
    {"FinishedBeforeChangeCipherSpec",
     [] {
       // The 12 bytes are the right length for a TLS 1.2 Finished, so it is the place of the
       // message in the sequence that is refused, not its size.
       TBytes flight = Hello([](TServerHello&) {});
       Append(flight, Record(22, Message(20, TBytes(12, 0))));
       return flight;
     },
     Code::seUnexpectedPacketType, 10},
    {"ClosedAfterServerHello", [] { return Hello([](TServerHello&) {}); }, Code::seConnectionClosed,
     -1},
};

// gtest builds the test names from Name, so these must be unique and hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Flights, HostileServer, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The server's record_size_limit bounds the records the client sends, but never lifts them
// past the 2^14 bytes that TLS allows: a server may answer 16385.
TEST(ClientHandshake, RecordSizeLimitNeverRaisesRecordsPastTheProtocolMaximum) {
  // Pairs of the limit the server sends and the fragment length the client must then use. 64 is
  // the smallest limit RFC 8449 permits.
  const std::pair<int, int> cases[] = {{16385, 16384}, {16384, 16384}, {1024, 1024}, {64, 64}};
  for (const auto& [limit, expected] : cases) {
    TClientFixture f;
    f.Own.FindOrAdd<TRecordSizeLimitExtension>();
    // A structured binding cannot be captured by name in C++17, hence the copy made in the capture
    // list.
    f.Server.Flights.push_back([limit = limit](const TBytes&) {
      return Hello([&](TServerHello& h) {
        TBytes value;
        Put16(value, static_cast<size_t>(limit));
        h.Extensions = Extension(28, value);
      });
    });
    // The script ends after the ServerHello, so this code means the hello was accepted and the
    // client went on to read more.
    EXPECT_EQ(f.Connect(), Code::seConnectionClosed) << limit;
    EXPECT_EQ(f.Channel->RecordLayer().MaxFragmentLength(), expected) << limit;
  }
}

TEST(ClientHandshake, DowngradeSentinelOfTLS12RefusedWhenTLS13IsEnabled) {
  // The anonymous suite is listed because Hello answers with it; otherwise the client would refuse
  // the suite and not the sentinel.
  TClientFixture f({TV::tvTLS12, TV::tvTLS13},
                   {CS::csTLS_AES_128_GCM_SHA256, CS::csDH_anon_WITH_AES_128_CBC_SHA});
  f.Server.Flights.push_back([](const TBytes&) {
    return Hello([](TServerHello& h) {
      std::copy(DowngradeSentinelTLS12.begin(), DowngradeSentinelTLS12.end(), h.Random.end() - 8);
    });
  });
  EXPECT_EQ(f.Connect(), Code::seIllegalRandomParameter);
  EXPECT_EQ(f.Server.LastAlert(), 47);
}

TEST(ClientHandshake, TheTdsSettingOffersNoTLS13Extensions) {
  TClientFixture f({TV::tvSSL3, TV::tvTLS10, TV::tvTLS11, TV::tvTLS12},
                   {CS::csRSA_WITH_AES_128_CBC_SHA});
  // No flight is scripted, so the client writes its ClientHello, reads nothing and stops. The
  // checks below look at that one message.
  EXPECT_EQ(f.Connect(), Code::seConnectionClosed);
  EXPECT_EQ(f.Own.Find<TSupportedVersionsExtension>(), nullptr);
  EXPECT_EQ(f.Own.Find<TSupportedGroupsExtension>(), nullptr);
  EXPECT_EQ(f.Own.Find<TKeyShareExtension>(), nullptr);
  // A client that offers TLS 1.3 sends a session ID for compatibility, as the retry tests rely on;
  // here there must be none.
  EXPECT_TRUE(SessionIdOf(f.Server.Written).empty());
  // Version field: TLS 1.2, the highest enabled.
  ASSERT_GT(f.Server.Written.size(), 11u);
  // Bytes 9 and 10 follow the record header of 5 and the message header of 4.
  EXPECT_EQ(f.Server.Written[9], 3);
  EXPECT_EQ(f.Server.Written[10], 3);
}

TEST(ClientHandshake, NoSuiteForTheEnabledVersionsSendsNothing) {
  // The suite belongs to TLS 1.2 and earlier, so with TLS 1.3 alone enabled nothing is left to
  // offer.
  TClientFixture f({TV::tvTLS13}, {CS::csRSA_WITH_AES_128_CBC_SHA});
  EXPECT_EQ(f.Connect(), Code::seInvalidCipherAlgorithm);
  EXPECT_TRUE(f.Server.Written.empty());
}

// ---- TLS 1.3 HelloRetryRequest ------------------------------------------------------------------

TBytes RetryRequest(const TBytes& SessionID, const TBytes& MoreExtensions) {
  // A HelloRetryRequest is a ServerHello whose random has a fixed value, which is how the client
  // tells them apart. It has to echo the client's session ID and select TLS 1.3 through
  // supported_versions, 43, or it would be refused for that instead.
  TServerHello h;
  std::copy(HelloRetryRequestRandom.begin(), HelloRetryRequestRandom.end(), h.Random.begin());
  h.SessionID = SessionID;
  h.Suite = Wire(CS::csTLS_AES_128_GCM_SHA256);
  h.Extensions = Extension(43, {3, 4});
  Append(h.Extensions, MoreExtensions);
  return Record(22, h.Encode());
}
// In a HelloRetryRequest key_share holds just the wanted group, with no key behind it.
TBytes GroupShare(uint16_t Group) {
  TBytes b;
  Put16(b, Group);
  return Extension(51, b);
}

struct TLS13Fixture : TClientFixture {
  TLS13Fixture() : TClientFixture({TV::tvTLS13}, {CS::csTLS_AES_128_GCM_SHA256}) {}
};

TEST(ClientHandshake, RetryForAnotherGroupSendsOneNewShare) {
  TLS13Fixture f;
  TBytes second;
  f.Server.Flights.push_back(
      [](const TBytes& ch) { return RetryRequest(SessionIdOf(ch), GroupShare(0x0100)); });
  // Keeps the second ClientHello and answers with nothing, which closes the connection.
  f.Server.Flights.push_back([&](const TBytes& ch) {
    second = ch;
    return TBytes{};
  });
  EXPECT_EQ(f.Connect(), Code::seConnectionClosed);
  const auto* groups = f.Own.Find<TSupportedGroupsExtension>();
  const auto* shares = f.Own.Find<TKeyShareExtension>();
  ASSERT_NE(groups, nullptr);
  ASSERT_NE(shares, nullptr);
  // After the retry the client's lists have shrunk to the group the server asked for, and the
  // first share is gone.
  ASSERT_EQ(groups->Count(), 1);
  EXPECT_EQ(groups->Items(0), TNamedGroup::ngFFDHE2048);
  ASSERT_EQ(shares->Count(), 1);
  EXPECT_EQ(shares->Groups(0), TNamedGroup::ngFFDHE2048);
  // Compatibility change_cipher_spec, then the second ClientHello.
  ASSERT_GT(second.size(), 6u);
  // The change_cipher_spec record takes 6 bytes, 5 of header and 1 of content, so the next
  // record's type is at index 6.
  EXPECT_EQ(second[0], 20);
  EXPECT_EQ(second[6], 22);
}

TEST(ClientHandshake, RetryRefusals) {
  struct Case {
    const char* Name;
    std::function<TBytes(const TBytes&)> Second; // answer to the second ClientHello
    TBytes Extensions;                           // of the first HelloRetryRequest
    Code Expected;
    int Alert;
  };
  // X25519, 0x001d, was shared in the first hello, so asking for it again would change nothing.
  // The second case names a group the client did not offer. In SecondRetry the first request is
  // legal and the second one is refused, whatever it asks for.
  const std::vector<Case> cases = {
      {"GroupAlreadyShared", nullptr, GroupShare(0x001d), Code::seVerifyKeyExAlgFailed, 47},
      {"GroupNotOffered", nullptr, GroupShare(0x000f), Code::seVerifyKeyExAlgFailed, 47},
      {"SecondRetry",
       [](const TBytes& ch) {
         // Past the change_cipher_spec record.
         return RetryRequest(SessionIdOf(TBytes(ch.begin() + 6, ch.end())), GroupShare(0x0017));
       },
       GroupShare(0x0017), Code::seUnexpectedPacketType, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TLS13Fixture f;
    const TBytes extensions = c.Extensions;
    f.Server.Flights.push_back(
        [extensions](const TBytes& ch) { return RetryRequest(SessionIdOf(ch), extensions); });
    // The cases with a null Second must fail on the first request, so their script has one flight.
    if (c.Second) f.Server.Flights.push_back(c.Second);
    EXPECT_EQ(f.Connect(), c.Expected);
    EXPECT_EQ(f.Server.LastAlert(), c.Alert);
  }
}

TEST(ClientHandshake, CookieOnlyRetryEchoesTheCookieWithTheSameShare) {
  TLS13Fixture f;
  TBytes second;
  // The extension body is the cookie behind its own 16-bit length. The client stores the four
  // bytes without the length, but the search below expects both in the second hello.
  const TBytes cookie = Bytes({0, 4, 'c', 'o', 'o', 'k'});
  f.Server.Flights.push_back(
      [&](const TBytes& ch) { return RetryRequest(SessionIdOf(ch), Extension(44, cookie)); });
  f.Server.Flights.push_back([&](const TBytes& ch) {
    second = ch;
    return TBytes{};
  });
  EXPECT_EQ(f.Connect(), Code::seConnectionClosed);
  const auto* sent = f.Own.Find<TCookieExtension>();
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->Cookie, Bytes({'c', 'o', 'o', 'k'}));
  EXPECT_NE(std::search(second.begin(), second.end(), cookie.begin(), cookie.end()), second.end());
  const auto* shares = f.Own.Find<TKeyShareExtension>();
  ASSERT_NE(shares, nullptr);
  // The request named no group, so the share is still for the client's first choice.
  EXPECT_EQ(shares->Groups(0), TNamedGroup::ngX25519);
}

TEST(ClientHandshake, TLS13ServerHelloChecks) {
  struct Case {
    const char* Name;
    std::function<void(TServerHello&, const TBytes& SessionID)> Make;
    Code Expected;
    int Alert;
  };
  const std::vector<Case> cases = {
      {"SessionIdEchoDiffers",
       [](TServerHello& h, const TBytes&) {
         // The version selection is valid, so the session ID, 32 bytes the client did not send, is
         // what gets refused.
         h.SessionID.assign(32, 7);
         h.Extensions = Extension(43, {3, 4});
       },
       Code::seIllegalSessionIDParameter, 47},
      {"SupportedVersionsSelectsTLS12",
       [](TServerHello& h, const TBytes& id) {
         h.SessionID = id;
         // supported_versions may select TLS 1.3 or later; a server that wants TLS 1.2 has to
         // leave the extension out.
         h.Extensions = Extension(43, {3, 3});
       },
       Code::seWrongExtensionData, 47},
      {"KeyShareForUnsharedGroup",
       [](TServerHello& h, const TBytes& id) {
         h.SessionID = id;
         h.Extensions = Extension(43, {3, 4});
         TBytes share;
         // A good P-256 point: offered in supported_groups, but not shared.
         const TBytes point = TVyECKey(TVyEllipticCurve::cvSecp256r1).EncodePublicPoint();
         Put16(share, 0x0017);
         Put16(share, point.size());
         Append(share, point);
         Append(h.Extensions, Extension(51, share));
       },
       Code::seIllegalKeyShareParameters, 47},
      {"AllZeroX25519Share",
       [](TServerHello& h, const TBytes& id) {
         h.SessionID = id;
         h.Extensions = Extension(43, {3, 4});
         TBytes share;
         Put16(share, 0x001d);
         Put16(share, 32);
         Append(share, TBytes(32, 0));
         Append(h.Extensions, Extension(51, share));
       },
       // Refused as the share is read: the point gives the all-zero secret.
       Code::seWrongECPointFormat, 47},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TLS13Fixture f;
    auto make = c.Make;
    // The suite is filled in and the random left at its default, which is neither a retry request
    // nor a downgrade sentinel. Make then sets the session ID and extensions from the hello just
    // received.
    f.Server.Flights.push_back([make](const TBytes& ch) {
      TServerHello h;
      h.Suite = Wire(CS::csTLS_AES_128_GCM_SHA256);
      make(h, SessionIdOf(ch));
      return Record(22, h.Encode());
    });
    EXPECT_EQ(f.Connect(), c.Expected);
    EXPECT_EQ(f.Server.LastAlert(), c.Alert);
  }
}

} // namespace
} // namespace lorq
