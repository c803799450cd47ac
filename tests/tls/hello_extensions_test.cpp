// Hello extension lists and classes: the extension blocks of RFC 8448's simple handshake read
// and written back, the list's order, padding and TLS 1.3 split rules, every class's body both
// ways, and malformed or unacceptable bodies refused with their codes.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "rtl/Strings.h"
#include "security/SecurityTest.h"
#include "security/VyUtils.h"
#include "tls/HelloExtensionClasses.h"
#include "tls/TLSOptions.h"
#include "tls/platform/SecurityTexts.h"

namespace lorq {
namespace {

using test::ExpectVyError;
using test::H;
using test::ToHex;
using Code = TVyErrorCode;
using Side = TConnectionSide;

// The first operand is taken by value, so the bytes are appended to a copy and neither argument
// changes. That lets the constant extension blocks below be chained with + without being altered.
TBytes operator+(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Hands out fixed bytes, so generated keys are known ones.
class TFixedRandom : public IVyRandom {
public:
  // The given bytes become the whole output stream. A test that wants a chosen private key passes
  // that key, and the next key generated from this source is then the chosen one.
  explicit TFixedRandom(TBytes Bytes) : FBytes(std::move(Bytes)) {}
  void Random(uint8_t* Buffer, size_t Offset, size_t Count) override {
    // The position runs on from call to call and wraps at the end of the bytes. With a 32-byte
    // key, the first request for 32 bytes returns exactly that key and so does the next one. An
    // empty source gives zeros, which also avoids a division by zero in the remainder.
    for (size_t i = 0; i < Count; ++i)
      Buffer[Offset + i] = FBytes.empty() ? 0 : FBytes[FAt++ % FBytes.size()];
  }
  using IVyRandom::Random;

private:
  TBytes FBytes;
  // Counts the bytes handed out since construction and is never reset, so the number of bytes
  // drawn earlier decides which byte comes next.
  size_t FAt = 0;
};

// Replaces the process-wide random source for one scope.
class RandomScope {
public:
  // The present source is saved in the initialiser list, before the body replaces it; the other
  // order would save the replacement. A null source may be passed to test code that runs without
  // one.
  explicit RandomScope(std::shared_ptr<IVyRandom> Random) : FSaved(GetDefaultRandom()) {
    SetDefaultRandom(std::move(Random));
  }
  // Restoring in the destructor covers an early return from a failed ASSERT and a thrown exception
  // too, so later tests do not inherit fixed randomness.
  ~RandomScope() { SetDefaultRandom(FSaved); }

private:
  // Shared ownership keeps the earlier source alive while it is not installed.
  std::shared_ptr<IVyRandom> FSaved;
};

THandshakeMessage Body(const TBytes& Bytes) {
  return THandshakeMessage::FromBody(Bytes.data(), Bytes.size());
}

// A block read into a new list from Side's point of view.
std::unique_ptr<THelloExtensions> ReadBlock(const TBytes& Block, Side From) {
  // The side given is the reader's, so a block sent by a client is read with csServer. The check
  // that nothing remains uses EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  auto list = std::make_unique<THelloExtensions>();
  THandshakeMessage m = Body(Block);
  list->ReadFrom(m, From);
  EXPECT_EQ(m.Remaining(), 0);
  return list;
}

// The block a list writes into a plain message (no ClientHello padding, no TLS 1.3 split).
TBytes WriteBlock(THelloExtensions& List, Side As) {
  // A message made from an empty body has no handshake header, so its data is the block alone,
  // starting with the two-byte length of the extensions. A list with nothing to write gives no
  // bytes.
  THandshakeMessage m = THandshakeMessage::FromBody(nullptr, 0);
  List.WriteTo(m, As, TTLSVersion::tvTLS12);
  return m.Data();
}

// One extension's body written by Side.
TBytes BodyOf(THelloExtension& E, Side As) {
  THandshakeMessage m = THandshakeMessage::FromBody(nullptr, 0);
  // WriteData takes no side argument; the extension looks at FSide to choose between the client
  // and the server form. The side has to be set before the call, and it stays set afterwards,
  // which matters when one object is used for both sides in turn.
  E.FSide = As;
  E.WriteData(m);
  return m.Data();
}

// One extension's body read by Side; the whole body must be taken.
void ReadBody(THelloExtension& E, Side As, const TBytes& Bytes) {
  // Extensions whose body has no length of its own depend on the message ending where the body
  // ends, so the message holds just these bytes. Errors thrown by ReadData pass through to the
  // caller, which is how the refusal tests see them.
  THandshakeMessage m = Body(Bytes);
  E.FSide = As;
  E.ReadData(m);
  EXPECT_EQ(m.Remaining(), 0) << ToHex(Bytes);
}

// ---- RFC 8448 section 3 ----

// Client and server ephemeral X25519 private keys and the extension blocks of the ClientHello
// and ServerHello of the simple 1-RTT handshake.
const TBytes kClientPrivate = H("49af42ba7f7994852d713ef2784bcbcaa7911de26adc5642cb634540e7ea5005");
const TBytes kServerPrivate = H("b1580eeadf6dd589b8ef4f2d5652578cc810e9980191ec8d058308cea216a21e");
// The extension length 0x000b is 11: list length 2, name type 1, name length 2 and six letters.
// The constant has one more zero byte behind that, so code that builds a block from it has to drop
// the last byte first.
const TBytes kClientServerName = H("0000000b000900000673657276657200");
const TBytes kClientRenegotiation = H("ff01000100");
const TBytes kClientGroups = H("000a00140012001d00170018001901000101010201030104");
const TBytes kClientTicket = H("00230000");
// A client's body starts with the length of the share list: 0x24 is 36, for group 2, key length 2
// and key 32. With those two length bytes the extension body is 0x26, or 38.
const TBytes kClientKeyShare =
    H("003300260024001d002099381de560e4bd43d23d8e435a7dbafeb3c06e51c13cae4d5413691e529aaf2c");
const TBytes kClientVersions = H("002b0003020304");
const TBytes kClientSigAlgs =
    H("000d0020001e040305030603020308040805080604010501060102010402050206020202");
const TBytes kClientPskModes = H("002d00020101");
const TBytes kClientRecordSize = H("001c00024001");
// A server sends one share and no list length, so the body is 0x24 bytes where the client's is
// 0x26. The reader must know its side to tell the two forms apart.
const TBytes kServerKeyShare =
    H("00330024001d0020c9828876112095fe66762bdbf7c672e156d6cc253b833df1dd69b1b04e751f0f");
// The server names one version in two bare bytes, while the client's form has a one-byte list
// length in front.
const TBytes kServerVersions = H("002b00020304");

TBytes ClientHelloBlock() {
  TBytes exts = kClientServerName;
  exts.pop_back(); // the name ends at "server"
  exts = exts + kClientRenegotiation + kClientGroups + kClientTicket + kClientKeyShare +
         kClientVersions + kClientSigAlgs + kClientPskModes + kClientRecordSize;
  // The two-byte big-endian length covers the extensions and not itself. Here the extensions take
  // 145 bytes, so the prefix is 00 91 and the block has 147 bytes.
  return TBytes{uint8_t(exts.size() >> 8), uint8_t(exts.size())} + exts;
}

TEST(Rfc8448, ClientHelloBlockReadsAndWritesBack) {
  TBytes block = ClientHelloBlock();
  ASSERT_EQ(block.size(), 0x93u); // 0x91 bytes of extensions after the length
  std::unique_ptr<THelloExtensions> list;
  {
    // The share read from the client gets a key made from the client's private key, so the
    // list writes the client's share back.
    RandomScope r(std::make_shared<TFixedRandom>(kClientPrivate));
    // The list is read as the server, and reading a share creates this side's own key for the same
    // group. The fixed source is needed just for this step, so the scope closes right after it.
    list = ReadBlock(block, Side::csServer);
  }
  ASSERT_EQ(list->Count(), 9);
  auto* sni = list->Find<TServerNameExtension>();
  ASSERT_TRUE(sni);
  EXPECT_EQ(sni->ServerNames(), std::vector<String>{u"server"});
  auto* groups = list->Find<TSupportedGroupsExtension>();
  ASSERT_EQ(groups->Count(), 9);
  // Positions follow the order on the wire: 001d is first, 0019 fourth and 0104 ninth. The
  // finite-field groups share one list with the curves.
  EXPECT_EQ(groups->Items(0), TNamedGroup::ngX25519);
  EXPECT_EQ(groups->Items(3), TNamedGroup::ngSecp521r1);
  EXPECT_EQ(groups->Items(8), TNamedGroup::ngFFDHE8192);
  auto* share = list->Find<TKeyShareExtension>();
  ASSERT_EQ(share->Count(), 1);
  EXPECT_EQ(ToHex(share->PeerKeys(0)->Encoded),
            "99381de560e4bd43d23d8e435a7dbafeb3c06e51c13cae4d5413691e529aaf2c");
  // Our public point equals the peer's because the fixed source supplied the peer's own private
  // key. Without this equality the written block could not match the one read.
  EXPECT_EQ(share->Keys(0)->EncodePublicPoint(), share->PeerKeys(0)->Encoded);
  EXPECT_EQ(list->Find<TSupportedVersionsExtension>()->Versions,
            TTLSVersions{TTLSVersion::tvTLS13});
  // 15 codes offered; the four DSA schemes are not among ours.
  EXPECT_EQ(list->Find<TSignatureAlgorithmsExtension>()->Count(), 11);
  EXPECT_EQ(list->Find<TPskKeyExchangeModesExtension>()->Modes,
            TVyPskKeyExchangeModes{TVyPskKeyExchangeMode::pkmPskDheKe});
  // 0x4001 is 16385, the largest limit the class accepts, so this value also tests the upper bound
  // on reading.
  EXPECT_EQ(list->Find<TRecordSizeLimitExtension>()->RecordSizeLimit(), 0x4001);

  // Written back as the client wrote it: byte for byte, but for the two extensions where this
  // client says more (draft-28 in supported_versions) or less (no DSA schemes).
  TBytes sigAlgs = H("000d0018001604030503060302030804080508060401050106010201");
  // The space falls inside a byte, but H pairs up the digits around it: 002b, length 0005, list
  // length 04, then 0304 and 7f1c.
  TBytes versions = H("002b000504030 47f1c");
  TBytes expected = kClientServerName;
  expected.pop_back();
  expected = expected + kClientRenegotiation + kClientGroups + kClientTicket + kClientKeyShare +
             versions + sigAlgs + kClientPskModes + kClientRecordSize;
  TBytes written = WriteBlock(*list, Side::csClient);
  // The two length bytes are left out here and checked on their own next, so a difference in
  // content is not mixed up with a difference in length. The comparison also proves that the list
  // keeps the order in which it read the extensions.
  EXPECT_EQ(ToHex(TBytes(written.begin() + 2, written.end())), ToHex(expected));
  EXPECT_EQ((written[0] << 8) | written[1], int(expected.size()));
}

TEST(Rfc8448, ServerHelloBlockReadsAndWritesBackExactly) {
  TBytes exts = kServerKeyShare + kServerVersions;
  // The two server extensions take 40 and 6 bytes. The sum of 46 fits into the low length byte, so
  // the high one can be a plain zero.
  TBytes block = TBytes{0, uint8_t(exts.size())} + exts;
  std::unique_ptr<THelloExtensions> list;
  {
    // The roles are swapped against the ClientHello test: the client reads, and its newly made key
    // comes from the server's private key. Writing as the server then yields the server's own
    // share.
    RandomScope r(std::make_shared<TFixedRandom>(kServerPrivate));
    list = ReadBlock(block, Side::csClient);
  }
  auto* share = list->Find<TKeyShareExtension>();
  ASSERT_EQ(share->Count(), 1);
  EXPECT_EQ(share->Groups(0), TNamedGroup::ngX25519);
  EXPECT_EQ(list->Find<TSupportedVersionsExtension>()->SelectedVersion, TTLSVersion::tvTLS13);
  EXPECT_EQ(ToHex(WriteBlock(*list, Side::csServer)), ToHex(block));

  // The shared secret of the RFC from the client's side.
  RandomScope r(std::make_shared<TFixedRandom>(kClientPrivate));
  // The key takes its private part from the default random source, which at this point returns the
  // client's private key. This source must be installed before the key is constructed.
  TVyECKey client(TVyEllipticCurve::cvCurve25519);
  EXPECT_EQ(ToHex(client.SharedSecret(*share->PeerKeys(0))),
            "8bd4054fb55b9d63fdfbacf9f04b9f0d35e6d63f537563efd46272900f89492d");
}

// ---- The list ----

TEST(HelloExtensionList, EmptyListWritesNothing) {
  THelloExtensions list;
  THandshakeMessage m;
  m.Begin(THandshakeType::htClientHello);
  list.WriteTo(m, Side::csClient, TTLSVersion::tvTLS12);
  // Four bytes are the handshake header: one for the type and three for the length. An empty list
  // adds neither a zero length nor padding, although this is a short ClientHello written by a
  // client.
  EXPECT_EQ(m.WritePosition(), 4);
}

// The wire type is a field here and not fixed by the class, so one class can stand for many types
// in a list. Written out, the extension takes Length + 4 bytes.
std::unique_ptr<TUnknownExtension> Unknown(uint16_t Type, size_t Length) {
  auto e = std::make_unique<TUnknownExtension>();
  e->FExtensionType = Type;
  e->FData.assign(Length, 0xAB);
  return e;
}

TEST(HelloExtensionList, ClientHelloIsPaddedTo512Bytes) {
  THelloExtensions list;
  list.Add(Unknown(0x1234, 100));
  // Body before the block 194 bytes: 194 + 2 + 4 + 100 = 300.
  auto hello = [&](int prefix) {
    THandshakeMessage m;
    m.Begin(THandshakeType::htClientHello);
    // Reserve moves the write position ahead by prefix bytes, which stand in for the ClientHello
    // fields before the extensions. Changing prefix therefore steers the total size without
    // touching the list.
    m.Reserve(prefix);
    list.WriteTo(m, Side::csClient, TTLSVersion::tvTLS12);
    m.Complete();
    return m;
  };
  THandshakeMessage first = hello(194);
  // The header counts towards the 512 bytes: 4 + 300 gives 304, the padding extension's own header
  // makes it 308, and a padding body of 204 fills the rest.
  EXPECT_EQ(first.WritePosition(), 512);
  // Writing changes the list: the padding extension is added to it and stays there after the call.
  // Code that holds indexes or a count across a write must allow for this.
  ASSERT_EQ(list.Count(), 2);
  auto* pad = dynamic_cast<TPaddingExtension*>(list.Items(1));
  ASSERT_TRUE(pad);
  EXPECT_EQ(pad->PaddingLength(), 204);
  // The block reads back with the padding in it.
  THandshakeMessage back = Body(TBytes(first.Data().begin() + 4 + 194, first.Data().end()));
  THelloExtensions read;
  read.ReadFrom(back, Side::csServer);
  EXPECT_EQ(read.Find<TPaddingExtension>()->PaddingLength(), 204);

  // Written again, the old padding goes and a new one fits the new body.
  THandshakeMessage second = hello(94);
  EXPECT_EQ(second.WritePosition(), 512);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(dynamic_cast<TPaddingExtension*>(list.Items(1))->PaddingLength(), 304);

  // 503 body bytes get a padding of 1 byte's body; 504 and more get none.
  EXPECT_EQ(hello(397).WritePosition(), 512);
  // With 398 reserved bytes the message has 508 bytes, leaving room for a padding header but not
  // for a body, and no padding is added. The padding of the earlier write is still removed, so the
  // count returns to 1.
  EXPECT_EQ(hello(398).WritePosition(), 4 + 398 + 106);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(hello(600).WritePosition(), 4 + 600 + 106);
}

TEST(HelloExtensionList, OnlyAClientHelloWithoutPreSharedKeyIsPadded) {
  THelloExtensions list;
  list.Add(Unknown(0x1234, 10));
  // The writers share one list, so an extension added wrongly by one case would also show in the
  // next. The expected 20 bytes are header 4, block length 2, extension header 4 and data 10.
  const std::pair<const char*, std::function<int()>> cases[] = {
      {"server side",
       [&] {
         THandshakeMessage m;
         m.Begin(THandshakeType::htClientHello);
         list.WriteTo(m, Side::csServer, TTLSVersion::tvTLS12);
         return m.WritePosition();
       }},
      {"certificate entry",
       [&] {
         THandshakeMessage m;
         m.Begin(THandshakeType::htCertificate);
         list.WriteTo(m, Side::csClient, TTLSVersion::tvTLS13);
         return m.WritePosition();
       }},
  };
  for (const auto& [what, write] : cases)
    EXPECT_EQ(write(), 4 + 2 + 4 + 10) << what;

  auto ticket = std::make_unique<TTLSSession>();
  // Issue time and lifetime must describe a ticket that is still valid, because writing an expired
  // identity raises an error and the size could not be tested.
  ticket->IssueTime = GetUnixTime();
  ticket->Lifetime = 600;
  ticket->Ticket = {1, 2, 3};
  auto psk = std::make_unique<TPreSharedKeyExtension>();
  psk->AddIdentity(*ticket);
  list.Add(std::move(psk));
  THandshakeMessage m;
  m.Begin(THandshakeType::htClientHello);
  list.WriteTo(m, Side::csClient, TTLSVersion::tvTLS13);
  // The count stays at two because no padding was added. TLS 1.3 requires pre_shared_key to be the
  // last extension of a ClientHello.
  EXPECT_EQ(list.Count(), 2);
  EXPECT_LT(m.WritePosition(), 512);
}

TEST(HelloExtensionList, GreaseGoesFirstAndPreSharedKeyLast) {
  THelloExtensions list;
  // The extensions are added in an order that writing must change: pre_shared_key first and GREASE
  // last. An already correct order would prove nothing about the rearrangement.
  auto ticket = std::make_unique<TTLSSessionTicket>();
  ticket->IssueTime = GetUnixTime();
  ticket->Lifetime = 600;
  ticket->Ticket = {9};
  auto psk = std::make_unique<TPreSharedKeyExtension>();
  psk->AddIdentity(*ticket);
  list.Add(std::move(psk));
  list.Add(std::make_unique<TExtendedMasterSecretExtension>());
  list.Add(std::make_unique<TRenegotiationInfoExtension>());
  auto grease = std::make_unique<TGreaseExtension>();
  // The type is fetched before the pointer is moved into the list, since the local pointer is null
  // afterwards.
  uint16_t greaseType = grease->GetExtensionType();
  list.Add(std::move(grease));
  ASSERT_TRUE(IsGreaseValue(greaseType));

  THandshakeMessage m = THandshakeMessage::FromBody(nullptr, 0);
  list.WriteTo(m, Side::csClient, TTLSVersion::tvTLS13);
  // WriteTo moves the entries of the list itself, so positions noted before a write may name other
  // extensions after it.
  EXPECT_EQ(list.Items(0)->GetKind(), TExtensionKind::ekGrease);
  EXPECT_EQ(list.Items(3)->GetKind(), TExtensionKind::ekPreSharedKey);
  THandshakeMessage back = Body(m.Data());
  THelloExtensions read;
  read.ReadFrom(back, Side::csServer);
  // Four extensions come back, so the rearrangement neither lost nor repeated one, and no padding
  // joined them.
  ASSERT_EQ(read.Count(), 4);
  EXPECT_TRUE(IsGreaseValue(read.Items(0)->GetExtensionType()));
  EXPECT_EQ(read.Items(3)->GetKind(), TExtensionKind::ekPreSharedKey);
  // The exchanges stay in the list.
  EXPECT_EQ(list.Items(0)->GetKind(), TExtensionKind::ekGrease);
}

TEST(HelloExtensionList, Tls13ServerSplitsServerHelloAndEncryptedExtensions) {
  THelloExtensions list;
  // The list mixes extensions for both messages. The handshake type of the message being written
  // decides which of them go out, and the caller does not have to sort them.
  list.Add(std::make_unique<TSupportedVersionsExtension>());
  auto share = std::make_unique<TKeyShareExtension>();
  share->Add(TVyEllipticCurve::cvCurve25519);
  list.Add(std::move(share));
  auto alpn = std::make_unique<TALPNExtension>();
  alpn->Protocols().push_back(u"h2");
  list.Add(std::move(alpn));
  auto typesIn = [&](THandshakeType type) {
    THandshakeMessage m;
    m.Begin(type);
    list.WriteTo(m, Side::csServer, TTLSVersion::tvTLS13);
    // The same message object is used for reading, so its position goes back to just behind the
    // 4-byte header, where the block starts.
    m.SetPosition(4);
    THelloExtensions read;
    read.ReadFrom(m, Side::csClient);
    std::vector<TExtensionKind> kinds;
    for (int i = 0; i < read.Count(); ++i)
      kinds.push_back(read.Items(i)->GetKind());
    return kinds;
  };
  // The two writes use the same list. Finding ALPN in the second one shows that the first left out
  // what did not belong without removing it from the list.
  EXPECT_EQ(typesIn(THandshakeType::htServerHello),
            (std::vector{TExtensionKind::ekSupportedVersions, TExtensionKind::ekKeyShare}));
  EXPECT_EQ(typesIn(THandshakeType::htEncryptedExtensions), std::vector{TExtensionKind::ekALPN});
}

TEST(HelloExtensionList, DuplicatesAreRefusedButGreaseIsDropped) {
  THelloExtensions list;
  list.Add(std::make_unique<TRenegotiationInfoExtension>());
  // The error is caught by hand because the test also looks at its text: the message has to name
  // the duplicated class. ExpectVyError is used further down where the code is enough.
  try {
    list.Add(std::make_unique<TRenegotiationInfoExtension>());
    ADD_FAILURE() << "no error";
  } catch (const EVyError& e) {
    EXPECT_EQ(e.ErrorCode(), Code::seExtensionClassDuplicated);
    EXPECT_NE(StringToUtf8(e.Message()).find("TRenegotiationInfoExtension"), std::string::npos);
  }
  // Add returns the index of the new entry, here 1. For a second GREASE it returns 0 while the
  // count stays at 2, so that result must not be taken as the position of the object passed in.
  EXPECT_EQ(list.Add(std::make_unique<TGreaseExtension>()), 1);
  EXPECT_EQ(list.Add(std::make_unique<TGreaseExtension>()), 0);
  EXPECT_EQ(list.Count(), 2);
  // Unknown extensions are told apart by their wire type.
  EXPECT_EQ(list.Add(Unknown(0x1234, 1)), 2);
  EXPECT_EQ(list.Add(Unknown(0x1235, 1)), 3);
  // The data lengths differ, 1 against 2 bytes, but the wire type alone decides that this is a
  // duplicate. The refused extension leaves the count at 4.
  ExpectVyError(Code::seExtensionClassDuplicated, [&] { list.Add(Unknown(0x1234, 2)); });
  EXPECT_EQ(list.Count(), 4);
  // Valid indexes end at Count - 1, and the first one beyond raises the list's own exception type,
  // not an EVyError.
  EXPECT_THROW(list.Items(4), EListError);
}

TEST(HelloExtensionList, ReadsUnknownAndGreaseTypes) {
  // The length 0x0f is 15: an unknown type with 3 data bytes takes 7, then two extensions without
  // data take 4 each. The type 2a2a follows the GREASE pattern of two equal bytes ending in the
  // digit a.
  auto list = ReadBlock(H("000f 1234 0003 010203 2a2a 0000 0017 0000"), Side::csClient);
  ASSERT_EQ(list->Count(), 3);
  auto* u = dynamic_cast<TUnknownExtension*>(list->Items(0));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->ExtensionType(), 0x1234);
  EXPECT_EQ(u->Data(), H("010203"));
  EXPECT_TRUE(dynamic_cast<TGreaseExtension*>(list->Items(1)));
  EXPECT_TRUE(dynamic_cast<TExtendedMasterSecretExtension*>(list->Items(2)));
  // FindByType gives a class for any of these codes: an unassigned one falls back to the unknown
  // class, and 0xFAFA is recognised by its GREASE pattern without standing in this test's block.
  EXPECT_EQ(THelloExtensions::FindByType(0xFFFF), ExtensionClassOf<TUnknownExtension>());
  EXPECT_EQ(THelloExtensions::FindByType(0xFAFA), ExtensionClassOf<TGreaseExtension>());
  EXPECT_EQ(THelloExtensions::FindByType(50),
            ExtensionClassOf<TSignatureAlgorithmsCertExtension>());
}

TEST(HelloExtensionList, FindMatchesDerivedClasses) {
  THelloExtensions list;
  // The derived class is added first on purpose. Find with the base class then returns it although
  // an exact match stands behind it, so the order of adding decides which of the two is found.
  list.Add(std::make_unique<TSignatureAlgorithmsCertExtension>());
  list.Add(std::make_unique<TSignatureAlgorithmsExtension>());
  EXPECT_EQ(list.Find<TSignatureAlgorithmsExtension>(), list.Items(0));
  EXPECT_EQ(list.Find<TSignatureAlgorithmsCertExtension>(), list.Items(0));
  // Remove uses the same matching and takes out one entry, the first that fits. Asking for the
  // base class therefore removes the derived object and leaves the plain one.
  list.Remove<TSignatureAlgorithmsExtension>();
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0)->GetKind(), TExtensionKind::ekSignatureAlgorithms);
  // The missing extension is created and appended at the end. The next call returns the same
  // object, so settings made through the first pointer are kept.
  TCookieExtension* cookie = list.FindOrAdd<TCookieExtension>();
  EXPECT_EQ(cookie, list.Items(1));
  EXPECT_EQ(list.FindOrAdd<TCookieExtension>(), cookie);
  list.Remove<TPaddingExtension>(); // none: nothing happens
  EXPECT_EQ(list.Count(), 2);
}

TEST(HelloExtensionList, MalformedBlocksAreRefused) {
  // The lengths break at different levels. In the first case the block claims 5 bytes and 4
  // follow. In the second the message has 3 bytes after the extension header, but the block leaves
  // room for 2. In the third a whole extension uses 4 of 6 bytes and the next header has 2 left.
  const std::pair<const char*, TBytes> bad[] = {
      {"block longer than the message", H("0005 0017 0000")},
      {"extension longer than the block", H("0006 0017 0003 0000 00")},
      {"extension header cut inside the block", H("0006 0017 0000 0017")},
      {"block length 1", H("0001 00")},
      {"body left partly unread", H("0006 002b 0002 0304")},
      {"body left partly unread (renegotiation_info)", H("0006 ff01 0002 0000")},
  };
  for (const auto& [what, block] : bad) {
    THelloExtensions list;
    THandshakeMessage m = Body(block);
    ExpectVyError(
        Code::seInvalidMessage, [&] { list.ReadFrom(m, Side::csServer); }, what);
  }
  // The extensions read before the failure stay; the failing one is not added.
  THelloExtensions list;
  // The block holds three extensions in 4 + 4 + 5 = 13 bytes. The second repeats the first and
  // stops the reading, so the third is never reached and one entry remains.
  THandshakeMessage m = Body(H("000d 0017 0000 0017 0000 001c 0001 00"));
  ExpectVyError(Code::seExtensionClassDuplicated, [&] { list.ReadFrom(m, Side::csClient); });
  EXPECT_EQ(list.Count(), 1);
  THelloExtensions list2;
  // The second extension is well formed but carries the limit 0x10, or 16, which is below the
  // least allowed value of 64. The error comes from the extension's own check, and its code
  // differs from that of a broken block.
  THandshakeMessage m2 = Body(H("000a 0017 0000 001c 0002 0010"));
  ExpectVyError(Code::seWrongExtensionData, [&] { list2.ReadFrom(m2, Side::csClient); });
  EXPECT_EQ(list2.Count(), 1);
  // No bytes left: no block.
  THelloExtensions none;
  // An absent block is accepted and gives an empty list, unlike a block that is present but too
  // short.
  THandshakeMessage empty = Body({});
  none.ReadFrom(empty, Side::csClient);
  EXPECT_EQ(none.Count(), 0);
}

TEST(HelloExtensionList, AssignCopiesDeeply) {
  TTLSSession a;
  a.Extensions().Add(TSignatureAlgorithmsExtension::CreateDefault());
  auto alpn = std::make_unique<TALPNExtension>();
  alpn->Protocols() = {u"h2", u"http/1.1"};
  a.Extensions().Add(std::move(alpn));
  a.Extensions().Add(Unknown(0x4444, 3));
  a.Ticket = {1, 2};
  a.Lifetime = 77;
  TTLSSession b;
  // The target starts with an extension that the source lacks. A count of 3 after Assign proves
  // that the old content is replaced and not added to.
  b.Extensions().Add(std::make_unique<TCookieExtension>());
  b.Assign(a);
  ASSERT_EQ(b.Extensions().Count(), 3);
  for (int i = 0; i < 3; ++i) {
    // Different addresses with the same class and the same written body show that new objects were
    // made. Sharing them would let a change in one session reach the other.
    EXPECT_NE(b.Extensions().Items(i), a.Extensions().Items(i));
    EXPECT_STREQ(b.Extensions().Items(i)->ClassName(), a.Extensions().Items(i)->ClassName());
    EXPECT_EQ(BodyOf(*b.Extensions().Items(i), Side::csClient),
              BodyOf(*a.Extensions().Items(i), Side::csClient));
  }
  // The wire type of an unknown extension is data of the object, so it has to be copied along with
  // the bytes; the class alone cannot restore it.
  EXPECT_EQ(b.Extensions().Items(2)->GetExtensionType(), 0x4444);
  EXPECT_EQ(b.Ticket, a.Ticket);
  EXPECT_EQ(b.Lifetime, 77u);
  // A plain ticket takes the ticket fields and leaves extensions alone.
  TTLSSessionTicket plain;
  plain.Assign(a);
  EXPECT_EQ(plain.Ticket, a.Ticket);
  // A list in a ticket list is copied as a TTLSSession.
  TTLSSessionList tickets, copy;
  // NewInstance creates an object of the session's class, and Assign then fills it. The list copy
  // must create its entries the same way, because a plain ticket would lose the extensions.
  tickets.Add(a.NewInstance());
  tickets.Items(0)->Assign(a);
  copy.Assign(tickets);
  auto* s = dynamic_cast<TTLSSession*>(copy.Items(0));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Extensions().Count(), 3);
  // Assigning an extension to one of another class is the platform's assignment error.
  TCookieExtension cookie;
  EXPECT_THROW(cookie.Assign(*a.Extensions().Items(0)), EConvertError);
}

// ---- The classes ----

TEST(HelloExtensionClasses, SignatureAlgorithms) {
  auto def = TSignatureAlgorithmsExtension::CreateDefault();
  // The length 0x1e is 30 bytes, or 15 codes of two bytes. The literal is broken in the middle of
  // a code, so the pieces have to be read joined together.
  EXPECT_EQ(ToHex(BodyOf(*def, Side::csClient)), "001e04010501060104030503060308040805080608090"
                                                 "80a080b02010203"
                                                 "0807");
  TSignatureAlgorithmsExtension e;
  e.Add(TVyHashAlgorithm::haSHA256, TVyAsymmetricAlgorithm::aaRSA);
  // Hash and key algorithm together name one scheme. A pair without a scheme, such as MD5 with RSA
  // below, is refused rather than added as something else.
  EXPECT_EQ(e.Items(0), TSignatureScheme::ssRsaPkcs1Sha256);
  // A repeated scheme reports the same code as a repeated group, so callers cannot tell the two
  // apart by the code.
  ExpectVyError(Code::seDuplicateKExNamedGroup,
                [&] { e.Add(TVyHashAlgorithm::haSHA256, TVyAsymmetricAlgorithm::aaRSA); });
  ExpectVyError(Code::seInvalidSignatureSchemeAlgorithm,
                [&] { e.Add(TVyHashAlgorithm::haMD5, TVyAsymmetricAlgorithm::aaRSA); });
  // Ed25519 hashes internally, so it is named by the elliptic-curve algorithm with no hash.
  e.Add(TVyHashAlgorithm::haNone, TVyAsymmetricAlgorithm::aaEC);
  EXPECT_EQ(e.Items(1), TSignatureScheme::ssEd25519);
  EXPECT_THROW(e.Items(2), EListError);

  // 20 known codes (duplicates included) and an unknown one keep the first 15 known.
  TBytes codes;
  for (int i = 0; i < 20; ++i) {
    // The remainder makes the last five codes repeat the first five. Reading passes over the
    // repeats without an error, while Add refuses them.
    uint16_t c = SignatureSchemeWire[size_t(i % 15)];
    codes.push_back(uint8_t(c >> 8));
    codes.push_back(uint8_t(c));
  }
  codes = H("0402") + codes;
  TSignatureAlgorithmsExtension read;
  // With the unknown code in front there are 21 codes in 42 bytes, so the high length byte is
  // zero.
  ReadBody(read, Side::csServer, TBytes{0, uint8_t(codes.size())} + codes);
  ASSERT_EQ(read.Count(), 15);
  // The enum values run in the order of the wire table, so the entry read from table position i
  // has the value i. Reordering just one of the two would break this.
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(static_cast<int>(read.Items(i)), i);
  // An empty body leaves no schemes, so a second read into the same object does not keep results
  // of the first.
  ReadBody(read, Side::csServer, {});
  EXPECT_EQ(read.Count(), 0);
}

TEST(HelloExtensionClasses, RenegotiationInfo) {
  TRenegotiationInfoExtension sent;
  EXPECT_EQ(BodyOf(sent, Side::csClient), H("00"));
  // First handshake: the server answers empty, or the check fails.
  TRenegotiationInfoExtension empty;
  ReadBody(empty, Side::csClient, H("00"));
  // Check is called on our own extension with the peer's as the argument. Its success on the first
  // handshake is what sets SecureRenegotiation, and later handshakes build on that.
  sent.Check(empty);
  EXPECT_TRUE(sent.SecureRenegotiation());
  TRenegotiationInfoExtension fresh, nonEmpty;
  ReadBody(nonEmpty, Side::csClient, H("02AABB"));
  ExpectVyError(Code::seInvalidMessage, [&] { fresh.Check(nonEmpty); });
  EXPECT_FALSE(fresh.SecureRenegotiation());

  // Renegotiation: the client sends its verify data, the server both, in one byte string.
  TBytes client = TBytes(12, 0xC1), server = TBytes(12, 0x5E);
  // Both sides' verify data are stored, 12 bytes each from offset 0, before the renegotiation
  // starts. They are what the next answer is compared with.
  sent.SetClientVerifyData(client, 0, 12);
  sent.SetServerVerifyData(server, 0, 12);
  sent.StartRenegotiation();
  // The length byte counts all that follows: 0x0C is the client's 12 bytes, and 0x18 is 24 for the
  // client's bytes followed by the server's.
  EXPECT_EQ(BodyOf(sent, Side::csClient), H("0C") + client);
  EXPECT_EQ(BodyOf(sent, Side::csServer), H("18") + client + server);
  // The last BodyOf call left the object on the server side. It is set back because the checks
  // that follow are those of a client judging a server's answer.
  sent.FSide = Side::csClient;
  TRenegotiationInfoExtension answer;
  // A client splits the server's 24 bytes into halves, the client's data first, so each half can
  // be compared with its stored counterpart.
  ReadBody(answer, Side::csClient, H("18") + client + server);
  EXPECT_EQ(answer.PeerClientVerifyData(), client);
  EXPECT_EQ(answer.PeerServerVerifyData(), server);
  sent.Check(answer);

  // Either half missing or altered fails with the renegotiation code. The second case has correct
  // bytes but lacks the server's part, so a correct beginning is not enough.
  const std::pair<const char*, TBytes> wrong[] = {
      {"server data changed", H("18") + client + TBytes(12, 0)},
      {"only the client's data", H("0C") + client},
  };
  for (const auto& [what, body] : wrong) {
    TRenegotiationInfoExtension r;
    ReadBody(r, Side::csClient, body);
    ExpectVyError(
        Code::seInvalidRenegotiationInfo, [&] { sent.Check(r); }, what);
  }
  TRenegotiationInfoExtension none;
  ReadBody(none, Side::csClient, H("00"));
  // An empty answer was right on the first handshake, but after StartRenegotiation it is refused,
  // and with another code than wrong verify data.
  ExpectVyError(Code::seInvalidMessage, [&] { sent.Check(none); });
  TRenegotiationInfoExtension insecure;
  // This object never passed a first Check, so secure renegotiation was not established. It is
  // denied even though the answer itself is well formed.
  insecure.StartRenegotiation();
  ExpectVyError(Code::seRenegotiationDenied, [&] { insecure.Check(answer); });
}

TEST(HelloExtensionClasses, SupportedVersions) {
  using V = TTLSVersion;
  // The first byte is the list length in bytes. TLS 1.3 adds two codes, 0304 and the draft-28 code
  // 7f1c, and stands before 1.2, giving 6 bytes. Versions 1.0 and 1.1 alone produce an empty list.
  const std::pair<TTLSVersions, const char*> cases[] = {
      {{V::tvTLS12}, "020303"},
      {{V::tvTLS12, V::tvTLS13}, "0603047f1c0303"},
      {{V::tvTLS10, V::tvTLS11}, "00"},
  };
  for (const auto& [versions, hex] : cases) {
    TSupportedVersionsExtension e;
    e.Versions = versions;
    EXPECT_EQ(ToHex(BodyOf(e, Side::csClient)), hex);
  }
  TSupportedVersionsExtension s;
  // As the server a fresh object writes its selected version, which is TLS 1.3 by default, in two
  // bytes with no list length.
  EXPECT_EQ(BodyOf(s, Side::csServer), H("0304"));
  // Five codes take 0x0a bytes. The last, 0300, has no counterpart in the resulting set and is
  // skipped without an error.
  ReadBody(s, Side::csServer, H("0a 0304 0303 0302 0301 0300"));
  EXPECT_EQ(s.Versions, (TTLSVersions{V::tvTLS13, V::tvTLS12, V::tvTLS11, V::tvTLS10}));
  for (const char* ok : {"0304", "7f1c"}) {
    TSupportedVersionsExtension c;
    ReadBody(c, Side::csClient, H(ok));
    EXPECT_EQ(c.SelectedVersion, V::tvTLS13);
  }
  TSupportedVersionsExtension c;
  // TLS 1.2 is a valid offer from a client but not a valid selection by a server in this
  // extension, so the same code is accepted on one side and refused on the other.
  ExpectVyError(Code::seWrongExtensionData, [&] { ReadBody(c, Side::csClient, H("0303")); });
}

TEST(HelloExtensionClasses, SizeLimitsAndSmallBodies) {
  TRecordSizeLimitExtension r;
  EXPECT_EQ(r.RecordSizeLimit(), 16384);
  // The accepted range is 64 to 16385, both included. The pairs 63 and 64, and 16385 and 16386,
  // test each bound from both sides.
  for (uint16_t v : {63, 16386, 0})
    ExpectVyError(Code::seWrongExtensionData, [&] { r.SetRecordSizeLimit(v); });
  for (uint16_t v : {64, 16385}) {
    r.SetRecordSizeLimit(v);
    EXPECT_EQ(r.RecordSizeLimit(), v);
  }
  // 0x3f is 63. A limit from the wire goes through the same range as one set by the program, so a
  // peer cannot impose a smaller one.
  ExpectVyError(Code::seWrongExtensionData, [&] { ReadBody(r, Side::csClient, H("003f")); });

  TMaxFragmentLengthExtension m;
  ExpectVyError(Code::seWrongExtensionData, [&] { ReadBody(m, Side::csClient, H("05")); });
  // Code 3 means 2048 bytes: the size is 512 for code 1 and doubles with each code up to 4. Code 5
  // is therefore refused above.
  ReadBody(m, Side::csClient, H("03"));
  EXPECT_EQ(m.MaxFragmentLength, TMaxFragmentLength::mfl2048);
  EXPECT_EQ(m.MaxFragmentSize(), 2048);
  EXPECT_EQ(BodyOf(m, Side::csClient), H("03"));
  // The cast forces a value outside the enum. Asking for the size falls back to 16384, while
  // writing refuses it, so an invalid code does not reach the peer.
  m.MaxFragmentLength = static_cast<TMaxFragmentLength>(7);
  EXPECT_EQ(m.MaxFragmentSize(), 16384);
  ExpectVyError(Code::seInvalidInputArgs, [&] { BodyOf(m, Side::csClient); });

  TECPointFormatsExtension f;
  f.Formats = TVyECPointFormats{TVyECPointFormat::pfAnsiX962CompressedPrime};
  // One format is written, 00 for uncompressed, although the set names another. Formats reflects
  // what was read and does not steer what is sent.
  EXPECT_EQ(BodyOf(f, Side::csClient), H("0100"));
  // Three formats follow the count. Codes 0 and 2 are kept, and the unknown 7 is dropped without
  // an error.
  ReadBody(f, Side::csClient, H("03 00 02 07"));
  EXPECT_EQ(f.Formats, (TVyECPointFormats{TVyECPointFormat::pfUncompressed,
                                          TVyECPointFormat::pfAnsiX962CompressedChar2}));

  TGreaseExtension g;
  ReadBody(g, Side::csServer, H("00"));
  ExpectVyError(Code::seWrongExtensionData, [&] { ReadBody(g, Side::csServer, H("0000")); });

  TEarlyDataExtension early;
  // The size is a four-byte big-endian number, 0x4000 or 16384. Three bytes are refused rather
  // than padded with zeros.
  ReadBody(early, Side::csClient, H("00004000"));
  EXPECT_EQ(early.MaxEarlyDataSize, 0x4000u);
  EXPECT_EQ(BodyOf(early, Side::csServer), H("00004000"));
  ExpectVyError(Code::seWrongExtensionData, [&] { ReadBody(early, Side::csClient, H("000040")); });

  for (THelloExtension* e : std::initializer_list<THelloExtension*>{
           new TExtendedMasterSecretExtension, new TPostHandshakeAuthExtension}) {
    // The list holds bare pointers, so ownership is taken at the start of each turn and the object
    // is freed at its end.
    std::unique_ptr<THelloExtension> owned(e);
    ExpectVyError(Code::seWrongExtensionData, [&] { ReadBody(*e, Side::csClient, H("00")); });
    EXPECT_TRUE(BodyOf(*e, Side::csClient).empty());
  }

  TPskKeyExchangeModesExtension modes;
  EXPECT_EQ(BodyOf(modes, Side::csClient), H("020001"));
  modes.Modes = {TVyPskKeyExchangeMode::pkmPskDheKe};
  EXPECT_EQ(BodyOf(modes, Side::csClient), H("0101"));
  // An empty set does not give an empty list: one mode, code 0, is written. The protocol requires
  // at least one mode in this list.
  modes.Modes = {};
  EXPECT_EQ(BodyOf(modes, Side::csClient), H("0100"));

  TStatusRequestExtension status;
  // The first byte is the status type for OCSP, followed by two empty lists, each with a two-byte
  // length of zero.
  EXPECT_EQ(BodyOf(status, Side::csClient), H("0100000000"));
  ReadBody(status, Side::csClient, {}); // a server's acknowledgement is empty
  ReadBody(status, Side::csServer, H("0100000000"));
}

TEST(HelloExtensionClasses, ServerNameCarriesHostNamesOnly) {
  TServerNameExtension e;
  EXPECT_FALSE(e.ShouldWrite());
  // An empty name and literal addresses are not host names, and the bracketed form counts as an
  // address too. With nothing else in the list, ShouldWrite is false.
  e.ServerNames() = {u"", u"10.0.0.1", u"::1", u"[fe80::1]"};
  EXPECT_FALSE(e.ShouldWrite());
  e.ServerNames().push_back(u"db.example.com");
  e.ServerNames().push_back(u"10.0.0.300"); // not an address: a (strange) host name
  e.FSide = Side::csClient;
  ASSERT_TRUE(e.ShouldWrite());
  // Each entry has a type byte and a two-byte length before the name: 3 + 14 and 3 + 10 make 30,
  // or 0x1e. The addresses still in ServerNames are left out of that sum.
  EXPECT_EQ(BodyOf(e, Side::csClient),
            H("001e 00000e") + test::T("db.example.com") + H("00000a") + test::T("10.0.0.300"));
  // Written in a list: left out when it has no host name.
  THelloExtensions list;
  auto sni = std::make_unique<TServerNameExtension>();
  sni->ServerNames() = {u"192.168.1.20"};
  list.Add(std::move(sni));
  list.Add(std::make_unique<TExtendedMasterSecretExtension>());
  // The block length 4 covers the second extension alone. A skipped extension leaves no empty
  // header behind and is not counted.
  EXPECT_EQ(WriteBlock(list, Side::csClient), H("0004 0017 0000"));
  // A server acknowledges with an empty body.
  TServerNameExtension ack;
  EXPECT_TRUE(BodyOf(ack, Side::csServer).empty());

  TServerNameExtension read;
  ReadBody(read, Side::csServer, H("0009 00 0006") + test::T("server"));
  EXPECT_EQ(read.ServerNames(), std::vector<String>{u"server"});
  // The name type 01 is refused, since host names have type 0. The next case is wrong in length
  // only: the entry takes 9 bytes and the list announces 8.
  ExpectVyError(Code::seWrongExtensionData,
                [&] { ReadBody(read, Side::csServer, H("0009 01 0006") + test::T("server")); });
  ExpectVyError(Code::seWrongExtensionData,
                [&] { ReadBody(read, Side::csServer, H("0008 00 0006") + test::T("server")); });
}

TEST(HelloExtensionClasses, AlpnAndSupportedGroups) {
  TALPNExtension alpn;
  alpn.Protocols() = {u"h2", u"http/1.1"};
  TBytes body = BodyOf(alpn, Side::csClient);
  // Each protocol has a one-byte length in front, so the list is 1 + 2 + 1 + 8 = 12 bytes, or
  // 0x0c.
  EXPECT_EQ(body, H("000c 02") + test::T("h2") + H("08") + test::T("http/1.1"));
  TALPNExtension back;
  ReadBody(back, Side::csServer, body);
  EXPECT_EQ(back.Protocols(), alpn.Protocols());
  // The announced list of 2 bytes holds the name's length byte and one letter, while the name
  // needs two. Reading stops at the list's end even though the message has another byte.
  ExpectVyError(Code::seWrongExtensionData,
                [&] { ReadBody(back, Side::csServer, H("0002 02") + test::T("h2")); });

  TSupportedGroupsExtension g;
  // The Add overloads take a curve, a finite-field group or a named group and turn them into one
  // kind of entry. That is why the same group given in another form is found to be a duplicate.
  g.Add(TVyEllipticCurve::cvCurve25519);
  g.Add(TFFDHEGroup::fgFFDHE2048);
  g.Add(TNamedGroup::ngSecp256r1);
  ExpectVyError(Code::seDuplicateKExNamedGroup, [&] { g.Add(TNamedGroup::ngFFDHE2048); });
  // The GREASE index counts from one: 1 gives 0a0a and 3 gives 2a2a. The value is written in front
  // and is not part of Count.
  g.Grease = static_cast<TGreaseIndex>(3);
  EXPECT_EQ(BodyOf(g, Side::csClient), H("0008 2a2a 001d 0100 0017"));
  TSupportedGroupsExtension r;
  ReadBody(r, Side::csServer, BodyOf(g, Side::csClient));
  EXPECT_EQ(r.Count(), 3); // the GREASE value is an unknown code
  g.Clear();
  // After Clear the GREASE value is not written either; what remains is the list length of zero.
  EXPECT_EQ(BodyOf(g, Side::csClient), H("0000"));
}

TEST(HelloExtensionClasses, KeyShareWritesGreaseAndChecksShares) {
  TKeyShareExtension client;
  client.Add(TVyEllipticCurve::cvCurve25519);
  client.Grease = static_cast<TGreaseIndex>(1);
  TBytes body = BodyOf(client, Side::csClient);
  // The sum is list length 2, a GREASE share of 5 (group 2, length 2, one byte), then the X25519
  // header 4 and key 32. The list length 0x29 is 41, the total without its own two bytes.
  ASSERT_EQ(body.size(), 2u + 5 + 4 + 32);
  EXPECT_EQ(ToHex(TBytes(body.begin(), body.begin() + 11)), "00290a0a000100001d0020");
  // The server reads it (the GREASE share is an unknown group and skipped).
  TKeyShareExtension server;
  // Reading as the server stores the client's point under PeerKeys and makes a fresh key of our
  // own under Keys at the same index. The answer can therefore be written straight away.
  ReadBody(server, Side::csServer, body);
  ASSERT_EQ(server.Count(), 1);
  EXPECT_EQ(server.PeerKeys(0)->Encoded, client.Keys(0)->EncodePublicPoint());
  // The server answers with its share; the client reads exactly one.
  TBytes answer = BodyOf(server, Side::csServer);
  TKeyShareExtension got;
  ReadBody(got, Side::csClient, answer);
  // Each side combines its own private key with the other's public one. Equal results prove that
  // the indexes pair the right keys and that the points survive the trip.
  EXPECT_EQ(client.Keys(0)->SharedSecret(*got.PeerKeys(0)),
            server.Keys(0)->SharedSecret(*server.PeerKeys(0)));
  // HelloRetryRequest form: the group alone.
  server.GroupOnly = true;
  EXPECT_EQ(BodyOf(server, Side::csServer), H("001d"));
  TKeyShareExtension hrr;
  // A body of just two bytes is a retry request. The group is stored but there is no peer key, so
  // callers must expect null from PeerKeys in this case.
  ReadBody(hrr, Side::csClient, H("0017"));
  EXPECT_EQ(hrr.Groups(0), TNamedGroup::ngSecp256r1);
  EXPECT_EQ(hrr.PeerKeys(0), nullptr);

  TVyECKey p256(TVyEllipticCurve::cvSecp256r1);
  TBytes point = p256.EncodePublicPoint();
  TBytes offCurve = point;
  // An uncompressed P-256 point has 65 bytes: a format byte, then X and Y with 32 each. Flipping
  // the lowest bit of Y keeps the length and format right, so the curve equation alone can reject
  // it.
  offCurve[64] ^= 1;
  const TBytes& p = FFDHEPrime(TFFDHEGroup::fgFFDHE2048).GetBytes();
  TBytes pm1 = p;
  // The prime ends in FF bytes, so lowering the last byte needs no borrow and gives exactly p - 1.
  pm1.back() -= 1;
  auto share = [](const char* group, const TBytes& key) {
    return H(group) + TBytes{uint8_t(key.size() >> 8), uint8_t(key.size())} + key;
  };
  // A finite-field share must have the full 256 bytes of the prime and lie between 2 and p - 2.
  // The values 0, 1, p - 1 and p surround that range. The 33-byte point keeps the uncompressed
  // format byte and is refused for its length.
  const struct {
    const char* what;
    TBytes body;
    Code code;
  } bad[] = {
      {"unknown group", share("0031", TBytes(32, 1)), Code::seInvalidEllipticCurveName},
      {"two shares", share("001d", TBytes(32, 9)) + share("0017", point),
       Code::seInvalidEllipticCurveName},
      {"point off the curve", share("0017", offCurve), Code::seWrongECPointFormat},
      {"compressed point", share("0017", TBytes(point.begin(), point.begin() + 33)),
       Code::seWrongECPointFormat},
      {"X25519 share of 31 bytes", share("001d", TBytes(31, 9)), Code::seWrongECPointFormat},
      {"DH share one byte short", share("0100", TBytes(p.begin() + 1, p.end())),
       Code::seWrongExtensionData},
      {"DH share 0", share("0100", TBytes(256, 0)), Code::seWrongExtensionData},
      {"DH share 1", share("0100", TBytes(255, 0) + H("01")), Code::seWrongExtensionData},
      {"DH share p - 1", share("0100", pm1), Code::seWrongExtensionData},
      {"DH share p", share("0100", p), Code::seWrongExtensionData},
  };
  for (const auto& c : bad) {
    TKeyShareExtension e;
    ExpectVyError(
        c.code, [&] { ReadBody(e, Side::csClient, c.body); }, c.what);
  }
  TKeyShareExtension dup;
  // Each share takes 4 + 32 bytes, so the list has 72 and its length fits one byte. It is read as
  // the server, since the client's form is the one that may hold several shares.
  TBytes two = share("001d", TBytes(32, 9)) + share("001d", TBytes(32, 9));
  ExpectVyError(Code::seDuplicateKExNamedGroup, [&] {
    ReadBody(dup, Side::csServer, TBytes{0, uint8_t(two.size())} + two);
  });
  // A valid finite-field share is accepted.
  TKeyShareExtension dh;
  dh.Add(TFFDHEGroup::fgFFDHE2048);
  TBytes dhBody = BodyOf(dh, Side::csServer);
  // Group and length take two bytes each, and the key is written at the full size of the 2048-bit
  // prime. Keys that begin with zero bytes have to be padded to reach this.
  EXPECT_EQ(dhBody.size(), 2u + 2 + 256);
  TKeyShareExtension dhRead;
  ReadBody(dhRead, Side::csClient, dhBody);
  EXPECT_TRUE(dhRead.DHPublicKeys(0) == dh.DHPublicKeys(0));
  ExpectVyError(Code::seDuplicateKExNamedGroup, [&] { dh.Add(TNamedGroup::ngFFDHE2048); });
  // Index 1 is out of range because the refused duplicate was not added.
  EXPECT_THROW(dh.Keys(1), EListError);

  // Without a random source nothing is written.
  RandomScope none(nullptr);
  std::string message;
  // Two handlers tell a protocol error from the general internal error. An EVyError leaves a
  // marker text that fails the comparison, and if nothing is thrown the message stays empty.
  try {
    BodyOf(client, Side::csClient);
  } catch (const EVyError&) {
    message = "EVyError";
  } catch (const Exception& e) {
    message = StringToUtf8(e.Message());
  }
  EXPECT_EQ(message, StringToUtf8(SInternalError));
}

TEST(HelloExtensionClasses, PreSharedKeyIdentitiesAndBinders) {
  const int32_t now = GetUnixTime();
  TTLSSessionTicket t;
  // Five seconds make an age of 5000 milliseconds, the unit in which TLS 1.3 sends it. The offset
  // AgeAdd is then added modulo 2^32.
  t.IssueTime = now - 5;
  t.Lifetime = 600;
  t.AgeAdd = 0xFFFFF000; // wraps: 0xFFFFF000 + 5000 = 0x00000388 modulo 2^32
  t.Ticket = H("A1A2A3");
  TPreSharedKeyExtension e;
  e.AddIdentity(t);
  TBytes body = BodyOf(e, Side::csClient);
  // identities: ticket, obfuscated age (the age may have ticked by one second since now).
  ASSERT_EQ(body.size(), 2u + 2 + 3 + 4 + 2 + 1 + 32);
  // The age stands behind the list length 2, the identity length 2 and the 3 ticket bytes, so it
  // starts at index 7.
  uint32_t age = (uint32_t(body[7]) << 24) | (uint32_t(body[8]) << 16) | (body[9] << 8) | body[10];
  EXPECT_TRUE(age == 0x388 || age == 0x388 + 1000) << age;
  // The identity list length 9 covers the identity's length field 2, its 3 bytes and the age 4.
  EXPECT_EQ(ToHex(TBytes(body.begin(), body.begin() + 7)), "00090003a1a2a3");
  // The binder list length 0x21 is 33: one length byte of 0x20 and 32 bytes for the default hash.
  // SHA-384 below makes the binder 48 bytes.
  EXPECT_EQ(ToHex(TBytes(body.begin() + 11, body.begin() + 14)), "002120");
  // The binder list starts at 2 + 9 = 11. Binders are computed over the ClientHello up to this
  // point, so the position is needed to fill them in after writing.
  EXPECT_EQ(e.BindersPosition(), 11);
  e.HashAlgorithm = TVyHashAlgorithm::haSHA384;
  EXPECT_EQ(BodyOf(e, Side::csClient).size(), 2u + 2 + 3 + 4 + 2 + 1 + 48);

  // An expired ticket fails before anything is written.
  TTLSSessionTicket old;
  old.IssueTime = now - 601;
  old.Lifetime = 600;
  // The valid identity is still first in the list. The position of 0 afterwards shows that the
  // lifetimes are checked before the first one is written, so a failure leaves no partial body.
  e.AddIdentity(old);
  THandshakeMessage m = THandshakeMessage::FromBody(nullptr, 0);
  e.FSide = Side::csClient;
  ExpectVyError(Code::seSesionTicketTimeExpired, [&] { e.WriteData(m); });
  EXPECT_EQ(m.WritePosition(), 0);

  // The server reads identities and as many binders.
  TPreSharedKeyExtension s;
  // Two identities of 2 + 3 + 4 bytes make 0x12, or 18. The binders are paired with them by
  // position, so the second binder, bb, belongs to the second identity.
  ReadBody(s, Side::csServer, H("0012 0003 a1a2a3 00000388 0003 b1b2b3 00000001 0004 01aa 01bb"));
  ASSERT_EQ(s.Count(), 2);
  EXPECT_EQ(s.IdentityData(1), H("b1b2b3"));
  EXPECT_EQ(s.Identities(0)->Lifetime, 0x388u);
  EXPECT_EQ(s.Identities(1)->Binder, H("bb"));
  EXPECT_TRUE(dynamic_cast<TTLSSession*>(s.Identities(0)));
  // The counts of identities and binders must match, and there must be at least one. In the last
  // case the list announces 8 bytes while its single identity takes 9.
  const std::pair<const char*, TBytes> bad[] = {
      {"fewer binders", H("0012 0003 a1a2a3 00000388 0003 b1b2b3 00000001 0002 01aa")},
      {"more binders", H("0009 0003 a1a2a3 00000388 0004 01aa 01bb")},
      {"no identity", H("0000 0000")},
      {"identity crossing the list", H("0008 0003 a1a2a3 00000388 0002 01aa")},
  };
  for (const auto& [what, b_] : bad) {
    // A plain reference is made because C++17 does not let a lambda capture a structured binding.
    const auto& b = b_;
    TPreSharedKeyExtension x;
    ExpectVyError(
        Code::seInvalidMessage, [&] { ReadBody(x, Side::csServer, b); }, what);
  }
  TPreSharedKeyExtension selected;
  // The server's answer is a bare two-byte index into the client's identities, counted from zero,
  // so 1 selects the second.
  ReadBody(selected, Side::csClient, H("0001"));
  EXPECT_EQ(selected.SelectedIdentity, 1);
  EXPECT_EQ(BodyOf(selected, Side::csServer), H("0001"));
}

// ---- Options ----

TEST(TLSOptions, DefaultsAndCipherSuites) {
  TTLSOptions o;
  EXPECT_EQ(o.MinDHKeyLength, 1024);
  EXPECT_EQ(o.SessionTicketLifetime, 600);
  EXPECT_EQ(o.NamedGroups.Bits(), 0x7FF00F01u);
  EXPECT_EQ(o.RenegotiationMode, TTLSRenegotiationMode::rmOnce);
  EXPECT_TRUE(o.Versions.Empty());
  EXPECT_EQ(o.Side, Side::csClient);
  EXPECT_TRUE(o.CipherSuites().empty());
  o.SetCipherSuites({});
  EXPECT_TRUE(o.CipherSuites().empty());
  std::vector<TCipherSuite> suites;
  // Four runs of seven consecutive enum values give 28 suites, from 10 to 42. The checks on the
  // first and last entry tie these numbers to names, so inserting an enum value before them would
  // show here.
  for (int first : {10, 18, 27, 36})
    for (int i = first; i < first + 7; ++i)
      suites.push_back(static_cast<TCipherSuite>(i));
  o.SetCipherSuites(suites);
  // The caller's vector is changed after it was set. The options still return the old first suite,
  // so they keep their own copy.
  suites[0] = TCipherSuite::csRSA_WITH_RC4_128_MD5;
  ASSERT_EQ(o.CipherSuites().size(), 28u);
  EXPECT_EQ(o.CipherSuites()[0], TCipherSuite::csRSA_WITH_AES_256_GCM_SHA384);
  EXPECT_EQ(o.CipherSuites()[27], TCipherSuite::csECDHE_ECDSA_WITH_3DES_EDE_CBC_SHA);
}

TEST(TLSOptions, AssignCopiesValuesAndSharesReferences) {
  TTLSOptions a;
  THelloExtensions client, server;
  TTLSSessionState session;
  int validated = 0;
  a.SetCipherSuites({TCipherSuite::csTLS_AES_128_GCM_SHA256});
  a.Versions = TTLSVersions::FromBits(15);
  a.ServerName = u"db";
  a.Timeout = 15000;
  // The options refer to objects on this function's stack and do not own them. After Assign both
  // options point to the same ones, so these must outlive every use of either.
  a.ClientHelloExtensions = &client;
  a.ServerHelloExtensions = &server;
  a.Session = &session;
  a.CertificateAuthorities = std::make_shared<TVyDistinguishedNameList>();
  a.OnQueryCertificateValidation = [&](bool&) { ++validated; };
  TTLSOptions b;
  b.Assign(a);
  EXPECT_EQ(b.CipherSuites(), a.CipherSuites());
  // Equal content at a different address means that the suites, unlike the extension lists and the
  // session, are copied.
  EXPECT_NE(b.CipherSuites().data(), a.CipherSuites().data());
  EXPECT_EQ(b.Versions, a.Versions);
  EXPECT_EQ(b.ServerName, u"db");
  EXPECT_EQ(b.Timeout, 15000);
  EXPECT_EQ(b.ClientHelloExtensions, &client);
  EXPECT_EQ(b.ServerHelloExtensions, &server);
  EXPECT_EQ(b.Session, &session);
  EXPECT_EQ(b.CertificateAuthorities, a.CertificateAuthorities);
  bool v = true;
  // The copied handler still refers to this test's counter, so calling it through the second
  // options raises the same variable.
  b.OnQueryCertificateValidation(v);
  EXPECT_EQ(validated, 1);
  // Options into another class: the platform's assignment error, nothing changed.
  TTLSSession other;
  EXPECT_THROW(other.Assign(a), EConvertError);
  // The failed assignment is tried on options that already hold values, so the check of the server
  // name can show that they survive.
  EXPECT_THROW(b.Assign(other), EConvertError);
  EXPECT_EQ(b.ServerName, u"db");
}

TEST(TLSOptions, TheEnginesClientHelloExtensions) {
  // What the TDS engine puts into its client list, written into a ClientHello.
  THelloExtensions list;
  list.Add(TSignatureAlgorithmsExtension::CreateDefault());
  list.Add(std::make_unique<TRenegotiationInfoExtension>());
  list.Add(std::make_unique<TExtendedMasterSecretExtension>());
  THandshakeMessage m;
  m.Begin(THandshakeType::htClientHello);
  m.Reserve(100);
  list.WriteTo(m, Side::csClient, TTLSVersion::tvTLS12);
  m.Complete();
  // The block begins after the 4-byte header and the 100 reserved bytes.
  TBytes block(m.Data().begin() + 104, m.Data().end());
  std::string hex = ToHex(block);
  EXPECT_EQ((block[0] << 8) | block[1], int(block.size()) - 2);
  // The first four hex digits are the block length, which includes the padding, and are skipped.
  // The compared part is 8 digits of header, 64 of signature body, then 10 and 8 for the two short
  // extensions; the padding follows after it.
  EXPECT_EQ(hex.substr(4, 8 + 64 + 10 + 8), "000d0020"
                                            "001e040105010601040305030603"
                                            "08040805080608090"
                                            "80a080b020102030807"
                                            "ff01000100"
                                            "00170000");
  // Before padding the message has 4 + 100 + 2 + 36 + 5 + 4 = 151 bytes, so the padding takes a
  // header of 4 and a body of 357.
  EXPECT_EQ(m.WritePosition(), 512);
}

} // namespace
} // namespace lorq
