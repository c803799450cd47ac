#include "tls/HelloExtensions.h"

#include <random>

#include "rtl/Exception.h"
#include "security/VyError.h"
#include "tls/HelloExtensionClasses.h"
#include "tls/platform/SecurityTexts.h"

namespace lorq {

const std::array<uint16_t, ExtensionKindCount> ExtensionWireTypes = {
    0xFFFF, 0,      1,  28, 23, 35, 13, 5,  18, 16, 30032, 10,
    11,     0xFF01, 21, 43, 45, 41, 42, 44, 50, 51, 49,    0x7A7A};

const std::array<uint16_t, GreaseValueCount> GreaseValues = {
    0x0000, 0x0A0A, 0x1A1A, 0x2A2A, 0x3A3A, 0x4A4A, 0x5A5A, 0x6A6A, 0x7A7A,
    0x8A8A, 0x9A9A, 0xAAAA, 0xBABA, 0xCACA, 0xDADA, 0xEAEA, 0xFAFA};

bool IsGreaseValue(uint16_t Value) {
  for (int i = 1; i < GreaseValueCount; ++i)
    if (GreaseValues[size_t(i)] == Value) return true;
  return false;
}

TGreaseIndex RandomGreaseIndex() {
  // GREASE values need not be secret; a per-thread generator avoids a lock.
  thread_local std::minstd_rand gen{std::random_device{}()};
  return static_cast<TGreaseIndex>(1 + gen() % 16);
}

namespace {

// Which class parses which kind, by kind.
THelloExtensionClass ClassOfKind(TExtensionKind Kind) {
  static const THelloExtensionClass classes[ExtensionKindCount] = {
      ExtensionClassOf<TUnknownExtension>(),
      ExtensionClassOf<TServerNameExtension>(),
      ExtensionClassOf<TMaxFragmentLengthExtension>(),
      ExtensionClassOf<TRecordSizeLimitExtension>(),
      ExtensionClassOf<TExtendedMasterSecretExtension>(),
      ExtensionClassOf<TSessionTicketExtension>(),
      ExtensionClassOf<TSignatureAlgorithmsExtension>(),
      ExtensionClassOf<TStatusRequestExtension>(),
      ExtensionClassOf<TSignedCertificateTimestampExtension>(),
      ExtensionClassOf<TALPNExtension>(),
      ExtensionClassOf<TChannelIDExtension>(),
      ExtensionClassOf<TSupportedGroupsExtension>(),
      ExtensionClassOf<TECPointFormatsExtension>(),
      ExtensionClassOf<TRenegotiationInfoExtension>(),
      ExtensionClassOf<TPaddingExtension>(),
      ExtensionClassOf<TSupportedVersionsExtension>(),
      ExtensionClassOf<TPskKeyExchangeModesExtension>(),
      ExtensionClassOf<TPreSharedKeyExtension>(),
      ExtensionClassOf<TEarlyDataExtension>(),
      ExtensionClassOf<TCookieExtension>(),
      ExtensionClassOf<TSignatureAlgorithmsCertExtension>(),
      ExtensionClassOf<TKeyShareExtension>(),
      ExtensionClassOf<TPostHandshakeAuthExtension>(),
      ExtensionClassOf<TGreaseExtension>(),
  };
  return classes[static_cast<size_t>(Kind)];
}

bool InTLS13ServerHello(TExtensionKind Kind) {
  return Kind == TExtensionKind::ekSupportedVersions || Kind == TExtensionKind::ekPreSharedKey ||
         Kind == TExtensionKind::ekCookie || Kind == TExtensionKind::ekKeyShare;
}

[[noreturn]] void Malformed() {
  throw EVyError(TVyErrorCode::seInvalidMessage);
}

} // namespace

// ---- THelloExtension ----

uint16_t THelloExtension::GetExtensionType() const {
  return ExtensionWireTypes[static_cast<size_t>(GetKind())];
}

void THelloExtension::AssignTo(TPersistent& Dest) const {
  TPersistent::AssignTo(Dest);
}

// ---- THelloExtensions ----

THelloExtension* THelloExtensions::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format(SListIndexError, Index));
  return FItems[size_t(Index)].get();
}

void THelloExtensions::SetItem(int Index, std::unique_ptr<THelloExtension> Extension) {
  Items(Index);
  LORQ_ASSERT(Extension != nullptr);
  FItems[size_t(Index)] = std::move(Extension);
}

int THelloExtensions::Add(std::unique_ptr<THelloExtension> Extension) {
  LORQ_ASSERT(Extension != nullptr);
  const TExtensionKind kind = Extension->GetKind();
  for (const auto& item : FItems) {
    bool match = kind == TExtensionKind::ekUnknown
                     ? item->GetExtensionType() == Extension->GetExtensionType()
                     : item->GetKind() == kind;
    if (!match) continue;
    if (item->GetKind() == TExtensionKind::ekGrease) return 0;
    throw EVyError(Format(SExtensionClassDuplicated, Extension->ClassName()),
                   TVyErrorCode::seExtensionClassDuplicated);
  }
  FItems.push_back(std::move(Extension));
  return Count() - 1;
}

void THelloExtensions::Assign(const THelloExtensions& Source) {
  if (&Source == this) return;
  std::vector<std::unique_ptr<THelloExtension>> copy;
  copy.reserve(Source.FItems.size());
  for (const auto& item : Source.FItems) {
    auto e = item->ClassType()->Create();
    e->Assign(*item);
    copy.push_back(std::move(e));
  }
  FItems = std::move(copy);
}

THelloExtension* THelloExtensions::Find(THelloExtensionClass ExtensionClass) const {
  for (const auto& item : FItems)
    if (ExtensionClass->IsInstance(item.get())) return item.get();
  return nullptr;
}

THelloExtension* THelloExtensions::FindOrAdd(THelloExtensionClass ExtensionClass) {
  if (THelloExtension* e = Find(ExtensionClass)) return e;
  auto created = ExtensionClass->Create();
  THelloExtension* raw = created.get();
  Add(std::move(created));
  return raw;
}

void THelloExtensions::Remove(THelloExtensionClass ExtensionClass) {
  for (auto it = FItems.begin(); it != FItems.end(); ++it) {
    if (ExtensionClass->IsInstance(it->get())) {
      FItems.erase(it);
      return;
    }
  }
}

THelloExtensionClass THelloExtensions::FindByType(uint16_t ExtensionType) {
  for (int k = 0; k < ExtensionKindCount; ++k)
    if (ExtensionWireTypes[size_t(k)] == ExtensionType)
      return ClassOfKind(static_cast<TExtensionKind>(k));
  if (IsGreaseValue(ExtensionType)) return ExtensionClassOf<TGreaseExtension>();
  return ExtensionClassOf<TUnknownExtension>();
}

void THelloExtensions::WriteOne(THandshakeMessage& Message, THelloExtension& Extension) {
  Message.WriteUInt16(Extension.GetExtensionType());
  int at = Message.Reserve(2);
  Extension.WriteData(Message);
  int length = Message.WritePosition() - at - 2;
  if (length > 0xFFFF) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  Message.PatchUInt16(at, static_cast<uint16_t>(length));
}

void THelloExtensions::WriteTo(THandshakeMessage& Message, TConnectionSide Side,
                               TTLSVersion Version) {
  Remove<TPaddingExtension>();
  if (FItems.empty()) return;
  const int blockAt = Message.Reserve(2);

  for (size_t i = 1; i < FItems.size(); ++i) {
    if (dynamic_cast<TGreaseExtension*>(FItems[i].get())) {
      std::swap(FItems[0], FItems[i]);
      break;
    }
  }
  for (size_t i = 0; i + 1 < FItems.size(); ++i) {
    if (dynamic_cast<TPreSharedKeyExtension*>(FItems[i].get())) {
      std::swap(FItems[i], FItems.back());
      break;
    }
  }

  const bool tls13 = Version == TTLSVersion::tvTLS13;
  const THandshakeType type = Message.MessageType();
  bool pskWritten = false;
  for (auto& item : FItems) {
    item->FSide = Side;
    const bool serverHelloKind = InTLS13ServerHello(item->GetKind());
    if (tls13 && type == THandshakeType::htServerHello && !serverHelloKind) continue;
    if (tls13 && type == THandshakeType::htEncryptedExtensions && serverHelloKind) continue;
    if (!item->ShouldWrite()) continue;
    WriteOne(Message, *item);
    if (item->GetKind() == TExtensionKind::ekPreSharedKey) pskWritten = true;
  }

  // Pads a ClientHello to 512 bytes (RFC 7685): servers that choke on hellos of 256 to 511 bytes
  // then never see one. pre_shared_key must stay last, so it rules padding out.
  if (Side == TConnectionSide::csClient && type == THandshakeType::htClientHello && !pskWritten) {
    const int pad = 512 - (Message.BodyLength() + 8);
    if (pad >= 1) {
      auto padding = std::make_unique<TPaddingExtension>();
      padding->FPaddingLength = pad;
      padding->FSide = Side;
      THelloExtension* raw = padding.get();
      Add(std::move(padding));
      WriteOne(Message, *raw);
    }
  }

  const int block = Message.WritePosition() - blockAt - 2;
  if (block > 0xFFFF) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  Message.PatchUInt16(blockAt, static_cast<uint16_t>(block));
}

void THelloExtensions::ReadFrom(THandshakeMessage& Message, TConnectionSide Side) {
  if (Message.Remaining() == 0) return;
  int total = Message.ReadUInt16();
  if (total > Message.Remaining()) Malformed();
  const int outerEnd = Message.End();
  const int blockEnd = Message.Position() + total;
  while (Message.Position() < blockEnd) {
    if (blockEnd - Message.Position() < 4) Malformed();
    const uint16_t type = Message.ReadUInt16();
    const int length = Message.ReadUInt16();
    const int bodyEnd = Message.Position() + length;
    if (bodyEnd > blockEnd) Malformed();
    auto extension = FindByType(type)->Create();
    extension->FSide = Side;
    if (auto* unknown = dynamic_cast<TUnknownExtension*>(extension.get()))
      unknown->FExtensionType = type;
    Message.SetEnd(bodyEnd);
    try {
      extension->ReadData(Message);
    } catch (...) {
      Message.SetEnd(outerEnd);
      throw;
    }
    const bool whole = Message.Position() == bodyEnd;
    Message.SetEnd(outerEnd);
    if (!whole) Malformed();
    Add(std::move(extension));
  }
}

} // namespace lorq
