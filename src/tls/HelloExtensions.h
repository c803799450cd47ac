#pragma once
// THelloExtension, the base of every TLS hello extension, and THelloExtensions, the ordered list
// of one message's extensions with the block's wire format and order rules: GREASE first,
// pre_shared_key last, a ClientHello padded to 512 bytes, and the TLS 1.3 split between
// ServerHello and EncryptedExtensions.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "rtl/Persistent.h"
#include "tls/platform/TdsSSLMessages.h"
#include "tls/platform/TdsSSLTypes.h"

namespace lorq {

enum class TExtensionKind : uint8_t {
  ekUnknown = 0,
  ekServerName = 1,
  ekMaxFragmentLength = 2,
  ekRecordSizeLimit = 3,
  ekExtendedMasterSecret = 4,
  ekSessionTicket = 5,
  ekSignatureAlgorithms = 6,
  ekStatusRequest = 7,
  ekSignedCertificateTimestamp = 8,
  ekALPN = 9,
  ekChannelID = 10,
  ekSupportedGroups = 11,
  ekECPointFormats = 12,
  ekRenegotiationInfo = 13,
  ekPadding = 14,
  ekSupportedVersions = 15,
  ekPskKeyExchangeModes = 16,
  ekPreSharedKey = 17,
  ekEarlyData = 18,
  ekCookie = 19,
  ekSignatureAlgorithmsCert = 20,
  ekKeyShare = 21,
  ekPostHandshakeAuth = 22,
  ekGrease = 23,
};
inline constexpr int ExtensionKindCount = 24;
// The wire type of each kind (0xFFFF and 0x7A7A for the two kinds whose objects keep their own).
extern const std::array<uint16_t, ExtensionKindCount> ExtensionWireTypes;

// Index into the GREASE values of RFC 8701: 0 none, 1 .. 16 the values 0x0A0A .. 0xFAFA.
enum class TGreaseIndex : uint8_t { giNone = 0 };
inline constexpr int GreaseValueCount = 17;
extern const std::array<uint16_t, GreaseValueCount> GreaseValues;
inline uint16_t GreaseValue(TGreaseIndex Index) {
  return GreaseValues[static_cast<size_t>(Index) % GreaseValueCount];
}
bool IsGreaseValue(uint16_t Value);
// A random index 1 .. 16.
TGreaseIndex RandomGreaseIndex();

class THelloExtension;

// A class reference: the class name, a factory of empty objects, and an instance test that
// accepts derived classes.
struct THelloExtensionClassInfo {
  const char* Name;
  std::unique_ptr<THelloExtension> (*Create)();
  bool (*IsInstance)(const THelloExtension* Extension);
};
using THelloExtensionClass = const THelloExtensionClassInfo*;

template <class T> THelloExtensionClass ExtensionClassOf() {
  static const THelloExtensionClassInfo info{
      T::kClassName, []() -> std::unique_ptr<THelloExtension> { return std::make_unique<T>(); },
      [](const THelloExtension* e) { return dynamic_cast<const T*>(e) != nullptr; }};
  return &info;
}

// Declares the class name and class reference of an extension class; use inside its body.
#define LORQ_HELLO_EXTENSION(Cls)                                                                  \
public:                                                                                            \
  static constexpr const char* kClassName = #Cls;                                                  \
  const char* ClassName() const override {                                                         \
    return #Cls;                                                                                   \
  }                                                                                                \
  THelloExtensionClass ClassType() const override {                                                \
    return ExtensionClassOf<Cls>();                                                                \
  }

class THelloExtension : public TPersistent {
public:
  THelloExtension() = default;
  THelloExtension(const THelloExtension&) = delete;
  THelloExtension& operator=(const THelloExtension&) = delete;
  ~THelloExtension() override = default;

  const char* ClassName() const override { return "THelloExtension"; }
  virtual THelloExtensionClass ClassType() const = 0;
  // The wire type of GetKind from the table.
  virtual uint16_t GetExtensionType() const;
  virtual TExtensionKind GetKind() const = 0;
  // Writes the body (without type and length) for FSide.
  virtual void WriteData(THandshakeMessage& Message) = 0;
  // Parses the body: the message's end is the body's end.
  virtual void ReadData(THandshakeMessage& Message) = 0;
  // False when the extension has nothing to say and is left out of the block.
  virtual bool ShouldWrite() const { return true; }

  TConnectionSide FSide = TConnectionSide::csClient;

protected:
  // Copies the class's own fields; a Dest of another class gets the platform's assignment
  // error. FSide is never copied.
  void AssignTo(TPersistent& Dest) const override;
};

class THelloExtensions {
public:
  THelloExtensions() = default;
  THelloExtensions(const THelloExtensions&) = delete;
  THelloExtensions& operator=(const THelloExtensions&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  // An index outside 0 .. Count - 1 raises EListError.
  THelloExtension* Items(int Index) const;
  void SetItem(int Index, std::unique_ptr<THelloExtension> Extension);

  // Appends and returns the new index. A second extension of a kind already held (for unknown
  // extensions, of a wire type already held) raises EVyError seExtensionClassDuplicated and the
  // list is unchanged; a second GREASE extension is dropped and 0 returned.
  int Add(std::unique_ptr<THelloExtension> Extension);
  // Deep copy: new objects of the same classes with the same contents.
  void Assign(const THelloExtensions& Source);
  void Clear() { FItems.clear(); }

  // Writes the extension block of a message being built (nothing at all for an empty list).
  void WriteTo(THandshakeMessage& Message, TConnectionSide Side, TTLSVersion Version);
  // Parses the extension block at the message's read position into the list (nothing when no
  // bytes remain). A block or an extension longer than the bytes that remain, or an extension
  // whose parser leaves part of its body, raises seInvalidMessage.
  void ReadFrom(THandshakeMessage& Message, TConnectionSide Side);

  // The first item of the class or a class derived from it; null when none.
  THelloExtension* Find(THelloExtensionClass ExtensionClass) const;
  THelloExtension* FindOrAdd(THelloExtensionClass ExtensionClass);
  void Remove(THelloExtensionClass ExtensionClass);
  template <class T> T* Find() const { return static_cast<T*>(Find(ExtensionClassOf<T>())); }
  template <class T> T* FindOrAdd() { return static_cast<T*>(FindOrAdd(ExtensionClassOf<T>())); }
  template <class T> void Remove() { Remove(ExtensionClassOf<T>()); }

  // The class that parses a received wire type.
  static THelloExtensionClass FindByType(uint16_t ExtensionType);

private:
  void WriteOne(THandshakeMessage& Message, THelloExtension& Extension);

  std::vector<std::unique_ptr<THelloExtension>> FItems;
};

} // namespace lorq
