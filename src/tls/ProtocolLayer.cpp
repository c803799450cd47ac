#include "tls/ProtocolLayer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "rtl/Format.h"
#include "security/VyError.h"
#include "security/VyUtils.h"
#include "security/platform/QxCipher.h"
#include "security/platform/QxHMAC.h"
#include "security/platform/QxHash.h"
#include "tls/HandshakeLayer.h"
#include "tls/HelloExtensionClasses.h"
#include "tls/MD5SHA1Hash.h"
#include "tls/TLS13KeySchedule.h"
#include "tls/TLSOptions.h"
#include "tls/TLSPRF.h"
#include "tls/TlsSecrets.h"
#include "tls/platform/CertificateKeys.h"

namespace lorq {

TProtocolLayer::TProtocolLayer(THandshakeLayer* HandshakeLayer, TConnectionSide Side)
    : FHandshakeLayer(HandshakeLayer), FSide(Side) {}

TProtocolLayer::TProtocolLayer(TProtocolLayer* Previous, TConnectionSide Side)
    : FHandshakeLayer(nullptr), FSide(Side) {
  if (Previous == nullptr) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  FHandshakeLayer = Previous->FHandshakeLayer;
  FTranscript = std::move(Previous->FTranscript);
  FTranscriptLength = Previous->FTranscriptLength;
  FMasterSecret = std::move(Previous->FMasterSecret);
  Previous->FTranscript.clear();
  Previous->FTranscriptLength = 0;
  Previous->FMasterSecret.clear();
}

TProtocolLayer::~TProtocolLayer() {
  Clear();
  WipeBytes(FTranscriptHash);
}

void TProtocolLayer::Clear() {
  if (FTranscriptLength > 0) crypto::Wipe(FTranscript.data(), FTranscriptLength);
  FTranscriptLength = 0;
  FHashedLength = -1;
  DropSecret(FMasterSecret);
}

void TProtocolLayer::TruncateTranscript(int Length) {
  if (Length < 0 || Length >= FTranscriptLength) return;
  crypto::Wipe(FTranscript.data() + Length, FTranscriptLength - Length);
  FTranscriptLength = Length;
  FHashedLength = -1;
}

void TProtocolLayer::AddToTranscript(const THandshakeMessage& Message) {
  // The header and body as they travel.
  AppendTranscript(Message.Data().data(), 0, Message.WritePosition());
}

void TProtocolLayer::AppendTranscript(const uint8_t* Bytes, int Offset, int Count) {
  if (Count <= 0) return;
  const size_t needed = static_cast<size_t>(FTranscriptLength) + Count;
  if (needed > FTranscript.size()) {
    size_t grown = FTranscript.empty() ? 16384 : FTranscript.size() + FTranscript.size() / 2;
    TBytes bigger(std::max(needed, grown));
    if (FTranscriptLength > 0) {
      std::memcpy(bigger.data(), FTranscript.data(), FTranscriptLength);
      crypto::Wipe(FTranscript.data(), FTranscriptLength);
    }
    FTranscript = std::move(bigger);
  }
  std::memcpy(FTranscript.data() + FTranscriptLength, Bytes + Offset, Count);
  FTranscriptLength += Count;
}

const TBytes& TProtocolLayer::GetTranscriptHash() {
  if (!FHandshakeHash) FHandshakeHash = CreateHandshakeHash();
  if (FHashedLength != FTranscriptLength) {
    FTranscriptHash = FHandshakeHash->ComputeHash(FTranscript.data(), FTranscriptLength);
    FHashedLength = FTranscriptLength;
  }
  return FTranscriptHash;
}

void TProtocolLayer::ComputeMasterSecret(const TBytes& PreMaster) {
  THandshakeLayer* h = FHandshakeLayer;
  if (h->ExtendedMasterSecret) {
    TBytes seed = GetTranscriptHash();
    ComputeMasterSecret(PreMaster, seed, LabelBytes("extended master secret"));
  } else {
    TBytes seed(h->Randoms.begin(), h->Randoms.end());
    ComputeMasterSecret(PreMaster, seed, LabelBytes("master secret"));
  }
  if (h->ServerOffersSessionTicket() || !h->Session().SessionID.empty())
    h->Session().SetSecret(FMasterSecret);
}

void TProtocolLayer::SetMasterSecret(const TBytes& Secret) {
  WipeBytes(FMasterSecret);
  FMasterSecret = Secret;
}

void TProtocolLayer::WriteCertificateRequest(THandshakeMessage& Message,
                                             const TVyDistinguishedNameList* Authorities) {
  Message.WriteUInt8(2);
  Message.WriteUInt8(1);  // rsa_sign
  Message.WriteUInt8(64); // ecdsa_sign
  WriteSignatureAlgorithms(Message);
  if (Authorities == nullptr) {
    Message.WriteUInt16(0);
    return;
  }
  const int totalAt = Message.Reserve(2);
  for (int i = 0; i < Authorities->Count(); ++i)
    Message.WriteBytes16(Authorities->Items(i)->Encode());
  const int total = Message.WritePosition() - totalAt - 2;
  if (total > 0xFFFF) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  Message.PatchUInt16(totalAt, static_cast<uint16_t>(total));
}

std::unique_ptr<TVyDistinguishedNameList>
TProtocolLayer::ReadCertificateRequest(THandshakeMessage& Message) {
  const int types = Message.ReadUInt8();
  bool usable = false;
  for (int i = 0; i < types; ++i) {
    const uint8_t type = Message.ReadUInt8();
    usable = usable || type == 1 || type == 64;
  }
  ReadSignatureAlgorithms(Message);
  auto list = std::make_unique<TVyDistinguishedNameList>();
  if (Message.Remaining() == 0) return list;
  int total = Message.ReadUInt16();
  while (total > 0) {
    const int length = Message.ReadUInt16();
    if (length == 0) break;
    if (length > Message.Remaining())
      FHandshakeLayer->SendAlert(TAlertDescription::adDecodeError, TVyErrorCode::seInvalidMessage);
    const TBytes der = Message.ReadBytes(length);
    auto name = std::make_unique<TVyDistinguishedName>();
    name->Decode(der, 0, length);
    list->Add(std::move(name));
    total -= length + 2;
  }
  if (!usable) return nullptr;
  return list;
}

void TProtocolLayer::WriteCertificate(THandshakeMessage& Message, const TVyCertificateList* List) {
  const int totalAt = Message.Reserve(3);
  if (List != nullptr)
    for (int i = 0; i < List->Count(); ++i)
      Message.WriteBytes24(List->Items(i)->GetRawData());
  Message.PatchUInt24(totalAt, static_cast<uint32_t>(Message.WritePosition() - totalAt - 3));
}

void TProtocolLayer::ReadCertificate(THandshakeMessage& Message, TVyCertificateList& List) {
  const int total = static_cast<int>(Message.ReadUInt24());
  if (total > Message.Remaining())
    FHandshakeLayer->SendAlert(TAlertDescription::adDecodeError, TVyErrorCode::seInvalidMessage);
  while (Message.Remaining() > 0) {
    const int length = static_cast<int>(Message.ReadUInt24());
    if (length > Message.Remaining())
      FHandshakeLayer->SendAlert(TAlertDescription::adDecodeError, TVyErrorCode::seInvalidMessage);
    const TBytes der = Message.ReadBytes(length);
    List.Add(TVyCertificate::FromDer(der, Format(u"%d", List.Count())));
  }
}

TBytes TProtocolLayer::LegacySignatureDigest(const TVyAsymmetricKey& Key, const uint8_t* Data,
                                             size_t Count, bool WithMasterSecret) {
  if (Key.Algorithm() == TVyAsymmetricAlgorithm::aaEC) return THash_SHA1().ComputeHash(Data, Count);
  TMD5SHA1Hash hash;
  if (WithMasterSecret) {
    hash.SetVersion(GetVersion());
    hash.SetMasterSecret(FMasterSecret);
  }
  return hash.ComputeHash(Data, Count);
}

TBytes TProtocolLayer::LegacySign(const TVyAsymmetricKey& Key, const TBytes& Digest) {
  if (Key.Algorithm() == TVyAsymmetricAlgorithm::aaEC)
    return Key.SignHash(Digest, TVyHashAlgorithm::haSHA1, TVyPaddingMode::pmNone);
  return Key.SignHash(Digest, TVyHashAlgorithm::haNone, TVyPaddingMode::pmPKCS1Signature);
}

bool TProtocolLayer::LegacyVerify(const TVyAsymmetricKey& Key, const TBytes& Digest,
                                  const TBytes& Signature) {
  try {
    if (Key.Algorithm() == TVyAsymmetricAlgorithm::aaEC)
      return Key.VerifyHashSign(Digest, Signature, TVyHashAlgorithm::haSHA1,
                                TVyPaddingMode::pmNone);
    if (Key.Algorithm() != TVyAsymmetricAlgorithm::aaRSA || Key.IsEd25519()) return false;
    return Key.VerifyHashSign(Digest, Signature, TVyHashAlgorithm::haNone,
                              TVyPaddingMode::pmPKCS1Signature);
  } catch (const EVyError&) {
    return false; // a signature of the wrong shape for the key
  }
}

TBytes TProtocolLayer::KeyExchangeInput(const THandshakeMessage& Message, int End) const {
  const auto& randoms = FHandshakeLayer->Randoms;
  TBytes input(randoms.begin(), randoms.end());
  input.insert(input.end(), Message.Data().begin() + Message.BodyStart(),
               Message.Data().begin() + End);
  return input;
}

void TProtocolLayer::SignCertificateVerify(THandshakeMessage& Message,
                                           const TVyCertificate* Certificate) {
  if (Certificate == nullptr) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  const TBytes digest =
      LegacySignatureDigest(Certificate->Key(), FTranscript.data(), FTranscriptLength, true);
  Message.WriteBytes16(LegacySign(Certificate->PrivateKey(), digest));
}

void TProtocolLayer::VerifyCertificateVerify(THandshakeMessage& Message,
                                             const TVyCertificate* Certificate) {
  if (Certificate == nullptr)
    FHandshakeLayer->SendAlert(TAlertDescription::adHandshakeFailure,
                               TVyErrorCode::seServerCertificateNotReceived);
  const TBytes signature = Message.ReadBytes16();
  const TBytes digest =
      LegacySignatureDigest(Certificate->Key(), FTranscript.data(), FTranscriptLength, true);
  if (!LegacyVerify(Certificate->Key(), digest, signature))
    FHandshakeLayer->SendAlert(TAlertDescription::adDecryptError,
                               TVyErrorCode::seHashVerificationNotCorrespond);
}

void TProtocolLayer::SignServerKeyExchange(THandshakeMessage& Message,
                                           const TVyCertificate* Certificate) {
  if (Certificate == nullptr)
    FHandshakeLayer->SendAlert(TAlertDescription::adHandshakeFailure,
                               TVyErrorCode::seServerCertificateNotSpecified);
  const TBytes input = KeyExchangeInput(Message, Message.WritePosition());
  const TBytes digest =
      LegacySignatureDigest(Certificate->Key(), input.data(), input.size(), false);
  Message.WriteBytes16(LegacySign(Certificate->PrivateKey(), digest));
}

void TProtocolLayer::VerifyServerKeyExchange(THandshakeMessage& Message,
                                             const TVyCertificate* Certificate) {
  if (Certificate == nullptr)
    FHandshakeLayer->SendAlert(TAlertDescription::adHandshakeFailure,
                               TVyErrorCode::seServerCertificateNotReceived);
  const TBytes input = KeyExchangeInput(Message, Message.Position());
  const TBytes signature = Message.ReadBytes16();
  const TBytes digest =
      LegacySignatureDigest(Certificate->Key(), input.data(), input.size(), false);
  if (!LegacyVerify(Certificate->Key(), digest, signature))
    FHandshakeLayer->SendAlert(TAlertDescription::adDecryptError,
                               TVyErrorCode::seHashVerificationNotCorrespond);
}

void TProtocolLayer::CheckPreSharedKey(THandshakeMessage& Message,
                                       const THelloExtensions& Extensions,
                                       TTLSSessionState& Session, int& Index) {
  (void)Message;
  Index = -1;
  const auto* extension = Extensions.Find<TSessionTicketExtension>();
  if (extension == nullptr || extension->Ticket.empty()) return;
  TTLSSession ticket;
  ticket.Ticket = extension->Ticket;
  if (!DecryptTicket(ticket, Session)) return;
  SetMasterSecret(Session.Secret());
  Index = 0;
}

void TProtocolLayer::WriteNewSessionTicket(THandshakeMessage& Message, TTLSSessionState& Session) {
  Session.SetSecret(FMasterSecret);
  std::unique_ptr<TTLSSessionTicket> ticket = EncryptTicket(Session);
  Message.WriteUInt32(ticket->Lifetime);
  Message.WriteBytes16(ticket->Ticket);
}

void TProtocolLayer::ReadNewSessionTicket(THandshakeMessage& Message, TTLSSessionState& Session) {
  auto ticket = std::make_unique<TTLSSession>();
  ticket->Lifetime = Message.ReadUInt32();
  ticket->Ticket = Message.ReadBytes16();
  ticket->IssueTime = GetUnixTime();
  Session.Tickets.Add(std::move(ticket));
  Session.SetSecret(FMasterSecret);
}

TCipherSuite TProtocolLayer::GetCipherSuite() const {
  return FHandshakeLayer->Session().CipherSuite;
}

} // namespace lorq

// ---- Session tickets --------------------------------------------------------------------------

namespace lorq {

namespace {

constexpr int TicketSize = 192;
constexpr int64_t TicketKeyLifetime = 86400; // seconds before the keys rotate

int64_t SystemClock() {
  return GetUnixTime();
}

struct TTicketKeys {
  std::mutex Lock;
  TBytes Name, Key;                 // current pair
  TBytes PreviousName, PreviousKey; // still accepted
  int64_t Created = 0;
  int64_t (*Clock)() = &SystemClock;
};

TTicketKeys& TicketKeys() {
  static TTicketKeys keys;
  return keys;
}

int64_t TicketNow() {
  return TicketKeys().Clock();
}

// Separate encryption and MAC keys, both derived from the one ticket key.
void TicketSubkeys(const TBytes& Key, TBytes& EncryptionKey, TBytes& MacKey) {
  EncryptionKey = HkdfExpand(THash_SHA2_256::Class(), Key, LabelBytes("ticket encryption"), 16);
  MacKey = HkdfExpand(THash_SHA2_256::Class(), Key, LabelBytes("ticket mac"), 32);
}

void PutUInt32LE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetUInt32LE(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

void SetTicketClock(int64_t (*Clock)()) {
  TicketKeys().Clock = Clock ? Clock : &SystemClock;
}

void ResetTicketKeys() {
  TTicketKeys& k = TicketKeys();
  std::lock_guard<std::mutex> guard(k.Lock);
  for (TBytes* b : {&k.Name, &k.Key, &k.PreviousName, &k.PreviousKey})
    DropSecret(*b);
  k.Created = 0;
}

void TProtocolLayer::GetTicketKeys(TBytes& Name, TBytes& Key) {
  TTLSOptions& options = *FHandshakeLayer->Options();
  if (options.OnGetTicketKeys) {
    options.OnGetTicketKeys(Name, Key);
    return;
  }
  TTicketKeys& k = TicketKeys();
  std::lock_guard<std::mutex> guard(k.Lock);
  const int64_t now = k.Clock();
  if (k.Key.empty() || now - k.Created > TicketKeyLifetime) {
    DropSecret(k.PreviousKey);
    k.PreviousName = std::move(k.Name);
    k.PreviousKey = std::move(k.Key);
    k.Name = FHandshakeLayer->Random().RandomBytes(16);
    k.Key = FHandshakeLayer->Random().RandomBytes(16);
    k.Created = now;
  }
  Name = k.Name;
  Key = k.Key;
}

TBytes TProtocolLayer::FindTicketKey(const TBytes& Name) {
  TTLSOptions& options = *FHandshakeLayer->Options();
  if (options.OnFindTicketKey) {
    TBytes key;
    options.OnFindTicketKey(Name, key);
    return key;
  }
  TTicketKeys& k = TicketKeys();
  std::lock_guard<std::mutex> guard(k.Lock);
  for (auto [name, key] : {std::pair{&k.Name, &k.Key}, std::pair{&k.PreviousName, &k.PreviousKey}})
    if (!name->empty() && Name.size() >= name->size() &&
        std::equal(name->begin(), name->end(), Name.begin()))
      return *key;
  return TBytes{};
}

std::unique_ptr<TTLSSessionTicket> TProtocolLayer::EncryptTicket(TTLSSessionState& Session) {
  TTLSOptions& options = *FHandshakeLayer->Options();
  IVyRandom& random = FHandshakeLayer->Random();
  auto ticket = std::make_unique<TTLSSession>();
  ticket->IssueTime = TicketNow();
  ticket->Lifetime = static_cast<uint32_t>(options.SessionTicketLifetime);
  TBytes ageAdd = random.RandomBytes(4);
  ticket->AgeAdd = GetUInt32LE(ageAdd.data());
  ticket->Nonce.assign(8, 0);
  ticket->Nonce[7] = FTicketCounter++;
  if (options.OnEncryptTicket) {
    options.OnEncryptTicket(Session, *ticket);
    return ticket;
  }

  TBytes name, key;
  GetTicketKeys(name, key);
  TSecretBytes keyHolder(std::move(key));
  if (name.size() != 16) throw EVyError(TVyErrorCode::seInternalError);
  const TBytes& secret = Session.Secret();
  if (Session.SessionID.size() > 32 || secret.size() > 48)
    throw EVyError(TVyErrorCode::seInvalidInputArgs);

  TSecretBytes plain(TBytes(TicketSize, 0));
  uint8_t* t = plain->data();
  std::copy(name.begin(), name.end(), t);
  random.Random(t, 16, 16);
  PutUInt32LE(t + 32, static_cast<uint32_t>(ticket->IssueTime));
  PutUInt32LE(t + 36, ticket->AgeAdd);
  std::copy(ticket->Nonce.begin(), ticket->Nonce.end(), t + 40);
  t[48] = static_cast<uint8_t>(Session.Version);
  const uint16_t suite = TCipherSuites::WireId(Session.CipherSuite);
  t[49] = static_cast<uint8_t>(suite >> 8);
  t[50] = static_cast<uint8_t>(suite);
  t[51] = Session.Compression == TTLSCompressionMode::tcmRequired ? 1 : 0;
  t[52] = static_cast<uint8_t>(Session.SessionID.size());
  std::copy(Session.SessionID.begin(), Session.SessionID.end(), t + 53);
  t[85] = static_cast<uint8_t>(secret.size());
  std::copy(secret.begin(), secret.end(), t + 86);
  random.Random(t, 134, 26);

  TSecretBytes encryptionKey, macKey;
  TicketSubkeys(*keyHolder, *encryptionKey, *macKey);
  TCipher_Rijndael aes;
  aes.SetMode(TCipherMode::cmCBC);
  aes.SetKey(*encryptionKey);
  aes.Set_IV(*plain, 16, 16);
  aes.EncodeBuffer(t, 32, 128, t, 32);
  THMAC mac(THash_SHA2_256::Class(), *macKey);
  const TBytes tag = mac.ComputeHash(t, 160);
  std::copy(tag.begin(), tag.end(), t + 160);
  ticket->Ticket = *plain;
  return ticket;
}

bool TProtocolLayer::DecryptTicket(TTLSSessionTicket& Ticket, TTLSSessionState& Session,
                                   const uint32_t* ObfuscatedAge) {
  TTLSOptions& options = *FHandshakeLayer->Options();
  bool accepted = false;
  if (options.OnDecryptTicket) {
    options.OnDecryptTicket(Ticket.Ticket, Session, accepted);
  } else {
    accepted = false;
    const TBytes& sealed = Ticket.Ticket;
    if (sealed.size() < TicketSize) return false;
    TSecretBytes key(FindTicketKey(TBytes(sealed.begin(), sealed.begin() + 16)));
    if (key->empty()) return false;
    TSecretBytes encryptionKey, macKey;
    TicketSubkeys(*key, *encryptionKey, *macKey);
    THMAC mac(THash_SHA2_256::Class(), *macKey);
    const TBytes tag = mac.ComputeHash(sealed.data(), 160);
    if (CRYPTO_memcmp(tag.data(), sealed.data() + 160, 32) != 0) return false;
    TSecretBytes plain(TBytes(sealed.begin(), sealed.begin() + TicketSize));
    uint8_t* t = plain->data();
    TCipher_Rijndael aes;
    aes.SetMode(TCipherMode::cmCBC);
    aes.SetKey(*encryptionKey);
    aes.Set_IV(*plain, 16, 16);
    aes.DecodeBuffer(t, 32, 128, t, 32);
    TCipherSuite suite;
    if (t[48] >= TLSVersionCount || !TCipherSuites::FromWireId((t[49] << 8) | t[50], suite))
      return false;
    if (t[85] < 1 || t[85] > 48) return false;
    Ticket.IssueTime = GetUInt32LE(t + 32);
    Ticket.AgeAdd = GetUInt32LE(t + 36);
    Ticket.Nonce.assign(t + 40, t + 48);
    Session.Version = static_cast<TTLSVersion>(t[48]);
    Session.CipherSuite = suite;
    Session.Compression =
        t[51] == 1 ? TTLSCompressionMode::tcmRequired : TTLSCompressionMode::tcmNone;
    if (t[52] >= 1 && t[52] <= 32)
      Session.SessionID.assign(t + 53, t + 53 + t[52]);
    else
      Session.SessionID.clear();
    Session.SetSecret(t + 86, t[85]);
    accepted = true;
  }
  if (!accepted) return false;
  const int64_t lifetime = options.SessionTicketLifetime;
  if (ObfuscatedAge != nullptr &&
      static_cast<int64_t>(static_cast<uint32_t>(*ObfuscatedAge - Ticket.AgeAdd)) > lifetime * 1000)
    return false;
  const int64_t age = TicketNow() - Ticket.IssueTime;
  return age >= 0 && age <= lifetime;
}

} // namespace lorq
