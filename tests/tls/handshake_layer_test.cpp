// The handshake layer base fed plaintext records: reassembly and the record-boundary rules,
// alerts and close_notify, change_cipher_spec states, KeyUpdate bodies and the version switch.
#include <gtest/gtest.h>

#include "RecordTestHelpers.h"
#include "rtl/Strings.h"
#include "tls/HelloExtensionClasses.h"

namespace lorq {
namespace {

using test::AlertBetween;
using test::AlertCode;
using test::DrainPipe;
using test::Recording;
using test::SplitRecords;
using test::TRecordPair;

TBytes Message(THandshakeType type, size_t bodyLength, uint8_t fill = 0x5A) {
  TBytes m{HandshakeTypeToWire(type), static_cast<uint8_t>(bodyLength >> 16),
           static_cast<uint8_t>(bodyLength >> 8), static_cast<uint8_t>(bodyLength)};
  m.insert(m.end(), bodyLength, fill);
  return m;
}

TBytes Record(uint8_t type, const TBytes& body) {
  TBytes r{type, 3, 3, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Feeds records to the client side of a fresh pair.
struct ClientSide : TRecordPair {
  int Feed(const TBytes& records) {
    ClientIn.Append(records.data(), static_cast<int>(records.size()));
    int need = 0;
    return Client->ProcessRecords(ClientIn, ClientData, need);
  }
  test::TRecordingHandshakeLayer& Layer() { return Recording(*Client); }
  int SentAlert() { return AlertBetween(*Client, *Server); }
};

TEST(HandshakeLayer, MessagesSplitOverRecordsAreReassembled) {
  ClientSide c;
  const TBytes certificate = Message(THandshakeType::htCertificate, 20000, 0x11);
  const TBytes done = Message(THandshakeType::htServerHelloDone, 0);
  // 20004 bytes over three records, the last one also carrying ServerHelloDone.
  c.Feed(Record(22, TBytes(certificate.begin(), certificate.begin() + 3)));
  EXPECT_TRUE(c.Layer().Messages.empty());
  c.Feed(Record(22, TBytes(certificate.begin() + 3, certificate.begin() + 15000)));
  EXPECT_TRUE(c.Layer().Messages.empty());
  c.Feed(Record(22, Cat({TBytes(certificate.begin() + 15000, certificate.end()), done})));
  ASSERT_EQ(c.Layer().Messages.size(), 2u);
  EXPECT_EQ(c.Layer().Messages[0], certificate);
  EXPECT_EQ(c.Layer().Messages[1], done);
  EXPECT_EQ(c.Layer().State(), THandshakeType::htServerHelloDone);
  EXPECT_EQ(c.Client->HandshakeLayer()->ProtocolLayer()->TranscriptLength(),
            static_cast<int>(certificate.size() + done.size()));
}

TEST(HandshakeLayer, TwoMessagesInOneRecordEachReachTheTranscriptFirst) {
  ClientSide c;
  std::vector<int> transcriptAtMessage;
  c.Layer().OnMessage = [&](THandshakeMessage&) {
    transcriptAtMessage.push_back(c.Client->HandshakeLayer()->ProtocolLayer()->TranscriptLength());
  };
  const TBytes hello = Message(THandshakeType::htServerHello, 70);
  const TBytes cert = Message(THandshakeType::htCertificate, 30);
  c.Feed(Record(22, Cat({hello, cert})));
  EXPECT_EQ(transcriptAtMessage, (std::vector<int>{0, 74}));
}

TEST(HandshakeLayer, RecordBoundaryRules) {
  struct Case {
    const char* name;
    std::vector<TBytes> records;
  };
  const TBytes hello = Message(THandshakeType::htServerHello, 40);
  const TBytes cert = Message(THandshakeType::htCertificate, 40);
  const TBytes finished = Message(THandshakeType::htFinished, 12);
  const Case cases[] = {
      {"ServerHello split over two records",
       {Record(22, TBytes(hello.begin(), hello.begin() + 10)),
        Record(22, TBytes(hello.begin() + 10, hello.end()))}},
      {"ServerHello after another message in its record", {Record(22, Cat({cert, hello}))}},
      {"Finished split over two records",
       {Record(22, TBytes(finished.begin(), finished.begin() + 6)),
        Record(22, TBytes(finished.begin() + 6, finished.end()))}},
      {"Finished after the rest of an earlier message",
       {Record(22, TBytes(cert.begin(), cert.begin() + 20)),
        Record(22, Cat({TBytes(cert.begin() + 20, cert.end()), finished}))}},
      {"KeyUpdate after another message",
       {Record(22, Cat({cert, Message(THandshakeType::htKeyUpdate, 1, 0)}))}},
  };
  for (const Case& k : cases) {
    ClientSide c;
    TVyErrorCode code = TVyErrorCode::seSuccess;
    for (const TBytes& r : k.records) {
      code = AlertCode([&] { c.Feed(r); });
      if (code != TVyErrorCode::seSuccess) break;
    }
    EXPECT_EQ(code, TVyErrorCode::seUnexpectedPacketType) << k.name;
    EXPECT_EQ(c.SentAlert(), 10) << k.name;
  }
}

TEST(HandshakeLayer, Tls13RefusesDataAfterKeyChangingMessages) {
  for (THandshakeType type : {THandshakeType::htServerHello, THandshakeType::htFinished}) {
    ClientSide c;
    c.Client->HandshakeLayer()->SetProtocolVersion(TTLSVersion::tvTLS13);
    const TBytes first = Message(type, 32);
    const TBytes next = Message(THandshakeType::htEncryptedExtensions, 2);
    EXPECT_EQ(AlertCode([&] {
                c.Feed(Record(22, Cat({first, next})));
              }),
              TVyErrorCode::seUnexpectedPacketType);
    EXPECT_EQ(c.Layer().Messages.size(), 1u); // the second was never handled
    // The same pair in TLS 1.2 is an ordinary flight.
    ClientSide old;
    old.Client->HandshakeLayer()->SetProtocolVersion(TTLSVersion::tvTLS12);
    EXPECT_EQ(old.Feed(Record(22, Cat({first, next}))), 0);
    EXPECT_EQ(old.Layer().Messages.size(), 2u);
  }
}

TEST(HandshakeLayer, MalformedRecordsAreDecodeErrors) {
  struct Case {
    const char* name;
    TBytes record;
    TVyErrorCode code;
    int alert;
  } cases[] = {
      {"empty handshake record", Record(22, {}), TVyErrorCode::seInvalidMessage, 50},
      {"alert of one byte", Record(21, {2}), TVyErrorCode::seInvalidMessage, 50},
      {"alert of three bytes", Record(21, {1, 0, 0}), TVyErrorCode::seInvalidMessage, 50},
      {"change_cipher_spec of value 2", Record(20, {2}), TVyErrorCode::seInvalidMessage, 50},
      {"change_cipher_spec of two bytes", Record(20, {1, 1}), TVyErrorCode::seInvalidMessage, 50},
      {"change_cipher_spec before ServerHelloDone", Record(20, {1}),
       TVyErrorCode::seUnexpectedPacketType, 10},
      {"handshake message over 256 KiB", Record(22, {11, 0x04, 0x00, 0x01}),
       TVyErrorCode::seInvalidMessageLength, 50},
  };
  for (const Case& k : cases) {
    ClientSide c;
    EXPECT_EQ(AlertCode([&] { c.Feed(k.record); }), k.code) << k.name;
    EXPECT_EQ(c.SentAlert(), k.alert) << k.name;
  }
  // 256 KiB itself is still accepted (here: announced and waited for).
  ClientSide c;
  EXPECT_EQ(c.Feed(Record(22, {11, 0x04, 0x00, 0x00})), 0);
  EXPECT_TRUE(c.Layer().Messages.empty());
}

TEST(HandshakeLayer, AlertsFromThePeer) {
  {
    ClientSide c; // TLS 1.2 (the initial TLS 1.0 layer): warnings are ignored
    EXPECT_EQ(c.Feed(Record(21, {1, 100})), 0); // no_renegotiation
    EXPECT_EQ(c.Feed(Record(21, {1, 90})), 0);  // user_canceled
  }
  {
    ClientSide c;
    c.Client->HandshakeLayer()->SetProtocolVersion(TTLSVersion::tvTLS13);
    EXPECT_EQ(c.Feed(Record(21, {1, 90})), 0); // user_canceled stays a warning
    try {
      c.Feed(Record(21, {1, 100}));
      ADD_FAILURE() << "a TLS 1.3 warning other than close_notify was ignored";
    } catch (const EVyError& e) {
      EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seFailureAlert);
      EXPECT_STREQ(e.what(), "Fatal alert received from the peer: 100");
    }
  }
  {
    ClientSide c;
    try {
      c.Feed(Record(21, {2, 40}));
      ADD_FAILURE() << "fatal alert ignored";
    } catch (const ETLSAlert&) {
      ADD_FAILURE() << "a received fatal alert is not answered";
    } catch (const EVyError& e) {
      EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seFailureAlert);
      EXPECT_STREQ(e.what(), "Fatal alert received from the peer: 40");
    }
    EXPECT_TRUE(DrainPipe(*c.Client).empty());
  }
}

TEST(HandshakeLayer, CloseNotifyIsAnsweredOnce) {
  ClientSide c;
  EXPECT_EQ(c.Feed(Record(21, {1, 0})), 3);
  auto sent = SplitRecords(DrainPipe(*c.Client));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, 21);
  EXPECT_EQ(sent[0].second, (TBytes{1, 0}));
  EXPECT_EQ(c.Layer().State(), hsClosed);
  c.Client->SendCloseNotify();
  EXPECT_TRUE(DrainPipe(*c.Client).empty());

  // Our close_notify first, then the peer's: nothing more is sent.
  ClientSide d;
  d.Client->SendCloseNotify();
  EXPECT_EQ(SplitRecords(DrainPipe(*d.Client)).size(), 1u);
  EXPECT_EQ(d.Feed(Record(21, {1, 0})), 3);
  EXPECT_TRUE(DrainPipe(*d.Client).empty());
  EXPECT_EQ(d.Layer().State(), hsClosed);
}

TEST(HandshakeLayer, ChangeCipherSpecStates) {
  // TLS 1.3: the compatibility record only around the hellos, and it changes nothing.
  for (auto [state, accepted] :
       {std::pair{THandshakeType::htClientHello, true},
        std::pair{THandshakeType::htServerHello, true},
        std::pair{THandshakeType::htEncryptedExtensions, false}, std::pair{hsInitial, false}}) {
    ClientSide c;
    c.Client->HandshakeLayer()->SetProtocolVersion(TTLSVersion::tvTLS13);
    c.Layer().SetState(state);
    if (accepted) {
      EXPECT_EQ(c.Feed(Record(20, {1})), 2);
      EXPECT_EQ(c.Client->ReadCipher(), nullptr);
    } else {
      EXPECT_EQ(AlertCode([&] { c.Feed(Record(20, {1})); }), TVyErrorCode::seUnexpectedPacketType);
    }
  }
  // TLS 1.2 client after ServerHelloDone: the read keys go in.
  ClientSide c;
  THandshakeLayer& h = *c.Client->HandshakeLayer();
  h.SetProtocolVersion(TTLSVersion::tvTLS12);
  h.Session().CipherSuite = TCipherSuite::csECDHE_RSA_WITH_AES_128_GCM_SHA256;
  h.ProtocolLayer()->SetMasterSecret(TBytes(48, 3));
  c.Layer().SetState(THandshakeType::htServerHelloDone);
  EXPECT_EQ(c.Feed(Record(20, {1})), 2);
  EXPECT_NE(c.Client->ReadCipher(), nullptr);
  EXPECT_EQ(c.Layer().State(), hsChangeCipherSpecReceived);
}

TEST(HandshakeLayer, KeyUpdateBodies) {
  struct Case {
    TBytes body;
    TVyErrorCode code;
    int alert;
  } cases[] = {{{}, TVyErrorCode::seInvalidMessage, 50},
               {{1, 1}, TVyErrorCode::seInvalidMessage, 50},
               {{2}, TVyErrorCode::seInvalidMessage, 47}}; // illegal_parameter
  for (const Case& k : cases) {
    TRecordPair pair;
    pair.Install(TCipherSuite::csTLS_AES_128_GCM_SHA256, TTLSVersion::tvTLS13);
    Recording(*pair.Client).OnMessage = [&](THandshakeMessage& m) {
      pair.Client->HandshakeLayer()->ProcessKeyUpdate(m);
    };
    TBytes m{HandshakeTypeToWire(THandshakeType::htKeyUpdate), 0, 0,
             static_cast<uint8_t>(k.body.size())};
    m.insert(m.end(), k.body.begin(), k.body.end());
    pair.Server->SendRecord(m.data(), static_cast<int>(m.size()), TRecordContentType::ctHandshake);
    TBytes wire = DrainPipe(*pair.Server);
    pair.ClientIn.Append(wire.data(), static_cast<int>(wire.size()));
    int need = 0;
    EXPECT_EQ(AlertCode([&] { pair.Client->ProcessRecords(pair.ClientIn, pair.ClientData, need); }),
              k.code);
    EXPECT_EQ(AlertBetween(*pair.Client, *pair.Server), k.alert);
  }
}

TEST(HandshakeLayer, VersionSwitchAndOptions) {
  TRecordPair pair;
  THandshakeLayer& h = *pair.Client->HandshakeLayer();
  pair.ClientOptions.Versions = {TTLSVersion::tvTLS12, TTLSVersion::tvTLS13};
  h.ProtocolLayer()->AppendTranscript(TBytes(100, 1).data(), 0, 100);
  h.SetProtocolVersion(TTLSVersion::tvTLS12);
  EXPECT_EQ(h.GetVersion(), TTLSVersion::tvTLS12);
  EXPECT_EQ(h.Session().Version, TTLSVersion::tvTLS12);
  EXPECT_EQ(h.ProtocolLayer()->TranscriptLength(), 100); // taken over
  EXPECT_EQ(AlertCode([&] { h.SetProtocolVersion(TTLSVersion::tvTLS11); }),
            TVyErrorCode::seNotAgreeOnProtocol);
  EXPECT_EQ(AlertBetween(*pair.Client, *pair.Server), 70); // protocol_version
  h.ParametersFixed = true;
  h.SetProtocolVersion(TTLSVersion::tvTLS12); // unchanged: fine
  EXPECT_EQ(AlertCode([&] { h.SetProtocolVersion(TTLSVersion::tvTLS13); }),
            TVyErrorCode::seNotAgreeOnProtocol);

  // Ticket lifetimes are capped at seven days by the layer's constructor.
  TTLSOptions options;
  options.Versions = {TTLSVersion::tvTLS12};
  options.SessionTicketLifetime = 1000000;
  TRecordLayer layer(&options, HandshakeLayerClassOf<test::TRecordingHandshakeLayer>());
  EXPECT_EQ(options.SessionTicketLifetime, 604800u);
}

} // namespace
} // namespace lorq

namespace lorq {
namespace {

TEST(HandshakeLayer, FinishedKeepsVerifyDataAndTheServerNameComesFromTheHello) {
  test::TRecordPair pair;
  THelloExtensions hello;
  hello.FindOrAdd<TServerNameExtension>()->ServerNames() = {u"first.test", u"sql.lorq.test"};
  auto* info = hello.FindOrAdd<TRenegotiationInfoExtension>();
  pair.ClientOptions.ClientHelloExtensions = &hello;
  THandshakeLayer& h = *pair.Client->HandshakeLayer();
  EXPECT_EQ(StringToUtf8(h.GetServerName()), "sql.lorq.test");
  EXPECT_FALSE(h.PostHandshakeAuthOffered()); // not TLS 1.3
  h.Session().CipherSuite = TCipherSuite::csECDHE_RSA_WITH_AES_128_GCM_SHA256;
  h.SetProtocolVersion(TTLSVersion::tvTLS12);
  h.ProtocolLayer()->SetMasterSecret(TBytes(48, 4));
  h.SendFinished();
  EXPECT_TRUE(h.FinishedSent);
  const auto sent = test::SplitRecords(test::DrainPipe(*pair.Client));
  ASSERT_EQ(sent.size(), 1u);
  const TBytes verify(sent[0].second.begin() + 4, sent[0].second.end());
  ASSERT_EQ(verify.size(), 12u);
  // A renegotiating ClientHello carries exactly that verify data.
  info->StartRenegotiation();
  THandshakeMessage m;
  info->WriteData(m);
  TBytes expected{12};
  expected.insert(expected.end(), verify.begin(), verify.end());
  EXPECT_EQ(m.Data(), expected);
  // The Finished went into the transcript.
  EXPECT_EQ(h.ProtocolLayer()->TranscriptLength(), 16);
}

} // namespace
} // namespace lorq
