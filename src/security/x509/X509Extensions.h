#pragma once
// The certificate, CRL and CRL-entry extension as read (OID, critical flag, the DER of its value),
// the base of the classes that decode known values, and the list that picks a class by OID.
#include "security/x509/X509Names.h"

namespace lorq {

// A set of the members of a small enumeration, bit n for ordinal n (key usages, CRL reasons).
template <class E> class TVyFlagSet {
public:
  constexpr TVyFlagSet() = default;
  constexpr TVyFlagSet(std::initializer_list<E> Members) {
    for (E m : Members)
      Include(m);
  }
  constexpr bool Contains(E M) const { return (FBits >> static_cast<int>(M)) & 1u; }
  constexpr void Include(E M) { FBits = static_cast<uint16_t>(FBits | 1u << static_cast<int>(M)); }
  constexpr void Exclude(E M) {
    FBits = static_cast<uint16_t>(FBits & ~(1u << static_cast<int>(M)));
  }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint16_t Bits() const { return FBits; }
  constexpr bool operator==(const TVyFlagSet&) const = default;

private:
  uint16_t FBits = 0;
};

// A class reference for FindByClass: the class's own name (VyClassOf<TVyCertKeyUsageExtension>()).
using TVyCertificateExtensionClass = TVyPersistentClass;

// Each class decodes the value in its constructor (a value that does not fit raises there) and
// again in Assign; Clone makes the same class from OID, flag and value.
class TVyCertificateExtension : public TVyPersistent {
  LORQ_VY_CLASS(TVyCertificateExtension)
public:
  TVyCertificateExtension(StringView OID, bool Critical, TBytes Value);

  std::unique_ptr<TVyPersistent> Clone() const override;
  // Copies OID, flag and value from any extension and decodes the value with this object's
  // own class (seWrongExtensionData when it does not fit).
  void Assign(const TVyPersistent* Source) override;

  const TVyOid& ExtnID() const { return FExtnID; }
  bool Critical() const { return FCritical; }
  // The content of the extnValue OCTET STRING: the DER of the extension's own value.
  const TBytes& ExtnValue() const { return FExtnValue; }
  // seSuccess, or the error that decoding the value of a known OID raised while the list was
  // read: the extension is then kept in this base class with its value undecoded.
  TVyErrorCode DecodeError() const { return FDecodeError; }
  // The text form of the decoded value; here the value in hexadecimal.
  virtual String ToString() const;

protected:
  // Decodes Value into the class's fields; nothing in this class.
  virtual void ParseValue(const TBytes& Value);

  TVyOid FExtnID;
  bool FCritical;
  TBytes FExtnValue;
  TVyErrorCode FDecodeError = TVyErrorCode::seSuccess;

  friend class TVyExtensions;
};

// Declares the class name, the constructor that decodes and the Clone of an extension class.
#define LORQ_VY_EXTENSION(Cls)                                                                     \
  LORQ_VY_CLASS(Cls)                                                                               \
public:                                                                                            \
  Cls(StringView OID, bool Critical, TBytes Value);                                                \
  std::unique_ptr<TVyPersistent> Clone() const override {                                          \
    return std::make_unique<Cls>(FExtnID.Value(), FCritical, FExtnValue);                          \
  }

class TVyExtensions : public TVyObjectListOf<TVyCertificateExtension> {
public:
  // Reads a SEQUENCE OF Extension, choosing each item's class by its OID. A known extension
  // whose value does not decode stays in the list undecoded, with its DecodeError, so that one
  // value the classes cannot hold does not hide the others. Two extensions of one OID
  // (RFC 5280 4.2) raise seWrongExtensionData and leave the list empty.
  void ReadFromNode(TVyLexemInfo* Node);
  // The first extension whose class is exactly ExtensionClass (not a subclass), or nullptr.
  TVyCertificateExtension* FindByClass(TVyCertificateExtensionClass ExtensionClass) const;
  template <class T> T* FindByClass() const { return static_cast<T*>(FindByClass(VyClassOf<T>())); }
};

// The object of the class that the factory gives to OID.
std::unique_ptr<TVyCertificateExtension> CreateCertificateExtension(StringView OID, bool Critical,
                                                                    TBytes Value);

} // namespace lorq
