// The built-in session-ticket protection of a server side: layout, key rotation, lifetime and
// the refusal of damaged or foreign tickets.
#include <gtest/gtest.h>

#include "RecordTestHelpers.h"
#include "security/platform/QxHMAC.h"
#include "tls/HelloExtensionClasses.h"
#include "tls/TLS13KeySchedule.h"
#include "tls/TLSPRF.h"

namespace lorq {
namespace {

using test::Sample;
using test::TRecordPair;

int64_t gNow = 1700000000;
int64_t TestClock() {
  return gNow;
}

struct TicketFixture : TRecordPair {
  TTLSSessionState Session;
  TicketFixture() {
    SetTicketClock(&TestClock);
    ResetTicketKeys();
    gNow = 1700000000;
    Session.Version = TTLSVersion::tvTLS12;
    Session.CipherSuite = TCipherSuite::csECDHE_RSA_WITH_AES_256_GCM_SHA384;
    Session.Compression = TTLSCompressionMode::tcmRequired;
    Session.SessionID = Sample(32, 4);
    Session.SetSecret(Sample(48, 5));
  }
  ~TicketFixture() { SetTicketClock(nullptr); }
  TProtocolLayer& Layer() { return *Server->HandshakeLayer()->ProtocolLayer(); }
  bool Accepts(const TBytes& bytes, TTLSSessionState& into, const uint32_t* age = nullptr) {
    TTLSSessionTicket t;
    t.Ticket = bytes;
    return Layer().DecryptTicket(t, into, age);
  }
};

TEST(SessionTicket, RoundTripRestoresTheSession) {
  TicketFixture f;
  std::unique_ptr<TTLSSessionTicket> t = f.Layer().EncryptTicket(f.Session);
  ASSERT_EQ(t->Ticket.size(), 192u);
  EXPECT_EQ(t->Lifetime, 600u);
  EXPECT_EQ(t->IssueTime, gNow);
  EXPECT_EQ(t->Nonce.size(), 8u);
  TTLSSessionState restored;
  TTLSSessionTicket received;
  received.Ticket = t->Ticket;
  ASSERT_TRUE(f.Layer().DecryptTicket(received, restored));
  EXPECT_EQ(restored.Version, f.Session.Version);
  EXPECT_EQ(restored.CipherSuite, f.Session.CipherSuite);
  EXPECT_EQ(restored.Compression, TTLSCompressionMode::tcmRequired);
  EXPECT_EQ(restored.SessionID, f.Session.SessionID);
  EXPECT_EQ(restored.Secret(), f.Session.Secret());
  EXPECT_EQ(received.AgeAdd, t->AgeAdd);
  EXPECT_EQ(received.Nonce, t->Nonce);
  // Each ticket gets the next nonce.
  EXPECT_EQ(f.Layer().EncryptTicket(f.Session)->Nonce[7], t->Nonce[7] + 1);
}

TEST(SessionTicket, LayoutUnderSeparateEncryptionAndMacKeys) {
  TicketFixture f;
  const TBytes name = Sample(16, 8), key = Sample(16, 9);
  f.ServerOptions.OnGetTicketKeys = [&](TBytes& n, TBytes& k) {
    n = name;
    k = key;
  };
  f.ServerOptions.OnFindTicketKey = [&](const TBytes&, TBytes& k) { k = key; };
  const TBytes ticket = f.Layer().EncryptTicket(f.Session)->Ticket;
  EXPECT_EQ(TBytes(ticket.begin(), ticket.begin() + 16), name);
  const THashAlgorithmClass sha = THash_SHA2_256::Class();
  const TBytes encryptionKey = HkdfExpand(sha, key, LabelBytes("ticket encryption"), 16);
  const TBytes macKey = HkdfExpand(sha, key, LabelBytes("ticket mac"), 32);
  EXPECT_EQ(THMAC(sha, macKey).ComputeHash(ticket, 0, 160),
            TBytes(ticket.begin() + 160, ticket.end()));
  EXPECT_NE(THMAC(sha, key).ComputeHash(ticket, 0, 160),
            TBytes(ticket.begin() + 160, ticket.end()));
  TCipher_Rijndael aes;
  aes.SetMode(TCipherMode::cmCBC);
  aes.SetKey(encryptionKey);
  aes.Set_IV(ticket, 16, 16);
  TBytes plain = ticket;
  aes.DecodeBuffer(plain, 32, 128, plain, 32);
  EXPECT_EQ(plain[48], 3); // TLS 1.2
  const uint16_t wire = TCipherSuites::WireId(f.Session.CipherSuite);
  EXPECT_EQ(plain[49], wire >> 8);
  EXPECT_EQ(plain[50], wire & 0xFF);
  EXPECT_EQ(plain[51], 1);
  EXPECT_EQ(plain[52], 32);
  EXPECT_EQ(TBytes(plain.begin() + 53, plain.begin() + 85), f.Session.SessionID);
  EXPECT_EQ(plain[85], 48);
  EXPECT_EQ(TBytes(plain.begin() + 86, plain.begin() + 134), f.Session.Secret());
  const uint32_t issued = plain[32] | plain[33] << 8 | plain[34] << 16 | plain[35] << 24;
  EXPECT_EQ(issued, static_cast<uint32_t>(gNow));
}

TEST(SessionTicket, DamagedShortAndForeignTicketsAreRefused) {
  TicketFixture f;
  const TBytes ticket = f.Layer().EncryptTicket(f.Session)->Ticket;
  for (size_t at = 0; at < ticket.size(); at += 7) {
    TBytes bad = ticket;
    bad[at] ^= 0x10;
    TTLSSessionState s;
    EXPECT_FALSE(f.Accepts(bad, s)) << "byte " << at;
  }
  TTLSSessionState s;
  EXPECT_FALSE(f.Accepts(TBytes(ticket.begin(), ticket.end() - 1), s));
  EXPECT_FALSE(f.Accepts(TBytes{}, s));
  TicketFixture other; // fresh process-wide keys: the first ticket's key is gone
  EXPECT_FALSE(other.Accepts(ticket, s));
}

TEST(SessionTicket, LifetimeAndTicketAge) {
  TicketFixture f;
  const int64_t issued = gNow;
  std::unique_ptr<TTLSSessionTicket> t = f.Layer().EncryptTicket(f.Session);
  TTLSSessionState s;
  gNow = issued + 600;
  EXPECT_TRUE(f.Accepts(t->Ticket, s));
  gNow = issued + 601;
  EXPECT_FALSE(f.Accepts(t->Ticket, s));
  gNow = issued - 1; // issued in the future
  EXPECT_FALSE(f.Accepts(t->Ticket, s));
  gNow = issued + 10;
  const uint32_t young = t->AgeAdd + 600000; // the client's obfuscated age, in milliseconds
  const uint32_t old = t->AgeAdd + 600001;
  EXPECT_TRUE(f.Accepts(t->Ticket, s, &young));
  EXPECT_FALSE(f.Accepts(t->Ticket, s, &old));
}

TEST(SessionTicket, KeysRotateDailyAndThePreviousPairStaysValid) {
  TicketFixture f;
  const TBytes first = f.Layer().EncryptTicket(f.Session)->Ticket;
  f.ServerOptions.SessionTicketLifetime = 604800;
  const TBytes longLived = f.Layer().EncryptTicket(f.Session)->Ticket;
  gNow += 86400;
  const TBytes sameDay = f.Layer().EncryptTicket(f.Session)->Ticket;
  EXPECT_EQ(TBytes(first.begin(), first.begin() + 16),
            TBytes(sameDay.begin(), sameDay.begin() + 16));
  gNow += 1; // past a day: new keys, the old pair kept as previous
  const TBytes second = f.Layer().EncryptTicket(f.Session)->Ticket;
  EXPECT_NE(TBytes(first.begin(), first.begin() + 16), TBytes(second.begin(), second.begin() + 16));
  TTLSSessionState s;
  EXPECT_TRUE(f.Accepts(longLived, s));
  EXPECT_TRUE(f.Accepts(second, s));
  gNow += 86401; // another rotation drops the first pair
  f.Layer().EncryptTicket(f.Session);
  EXPECT_FALSE(f.Accepts(longLived, s));
  EXPECT_TRUE(f.Accepts(second, s));
}

TEST(SessionTicket, NewSessionTicketAndResumption) {
  TicketFixture f;
  f.Server->HandshakeLayer()->ProtocolLayer()->SetMasterSecret(Sample(48, 6));
  THandshakeMessage m;
  m.Begin(THandshakeType::htNewSessionTicket);
  f.Layer().WriteNewSessionTicket(m, f.Session);
  m.Complete();
  EXPECT_EQ(f.Session.Secret(), Sample(48, 6)); // the master secret went into the session
  // The client keeps the ticket with its lifetime.
  THandshakeMessage in(m.Data().data(), m.Data().size());
  TTLSSessionState clientSession;
  f.Client->HandshakeLayer()->ProtocolLayer()->SetMasterSecret(Sample(48, 6));
  f.Client->HandshakeLayer()->ProtocolLayer()->ReadNewSessionTicket(in, clientSession);
  ASSERT_EQ(clientSession.Tickets.Count(), 1);
  TTLSSessionTicket* kept = clientSession.Tickets.Items(0);
  EXPECT_EQ(kept->Lifetime, 600u);
  EXPECT_EQ(kept->Ticket.size(), 192u);
  EXPECT_EQ(clientSession.Secret(), Sample(48, 6));
  // Offered back in a session_ticket extension, it resumes the session on a new server layer.
  THelloExtensions offered;
  offered.FindOrAdd<TSessionTicketExtension>()->Ticket = kept->Ticket;
  TRecordPair next;
  TTLSSessionState resumed;
  int index = 5;
  THandshakeMessage hello;
  next.Server->HandshakeLayer()->ProtocolLayer()->CheckPreSharedKey(hello, offered, resumed, index);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(next.Server->HandshakeLayer()->ProtocolLayer()->MasterSecret(), Sample(48, 6));
  offered.FindOrAdd<TSessionTicketExtension>()->Ticket[100] ^= 1;
  next.Server->HandshakeLayer()->ProtocolLayer()->CheckPreSharedKey(hello, offered, resumed, index);
  EXPECT_EQ(index, -1);
}

TEST(SessionTicket, ApplicationHooksDecideButAgeStillCounts) {
  TicketFixture f;
  f.ServerOptions.OnEncryptTicket = [](const TTLSSessionState&, TTLSSessionTicket& t) {
    t.Ticket = TBytes{1, 2, 3};
  };
  int asked = 0;
  f.ServerOptions.OnDecryptTicket = [&](const TBytes& t, TTLSSessionState&, bool& accepted) {
    ++asked;
    accepted = t == TBytes{1, 2, 3};
  };
  std::unique_ptr<TTLSSessionTicket> t = f.Layer().EncryptTicket(f.Session);
  EXPECT_EQ(t->Ticket, (TBytes{1, 2, 3}));
  TTLSSessionState s;
  EXPECT_TRUE(f.Layer().DecryptTicket(*t, s));
  gNow += 601;
  EXPECT_FALSE(f.Layer().DecryptTicket(*t, s));
  t->Ticket = TBytes{9};
  gNow -= 601;
  EXPECT_FALSE(f.Layer().DecryptTicket(*t, s));
  EXPECT_EQ(asked, 3);
}

} // namespace
} // namespace lorq
