#pragma once
// Object identifiers with friendly names, algorithm identifiers, the signature-algorithm
// identifier that yields the hash and padding of a signature, and the RSASSA-PSS and RSAES-OAEP
// parameter blocks.
#include <functional>
#include <memory>

#include "rtl/Types.h"
#include "security/VyCryptoTypes.h"
#include "security/VyError.h"
#include "security/VyObjectList.h"
#include "security/VyPersistent.h"

namespace lorq {

class TVyLexemInfo;
class TVyASN1Binding;

// The padding of an RSA operation; pmNone for DSA, ECDSA and the Edwards/Montgomery curves.
enum class TVyPaddingMode : uint8_t {
  pmPKCS1Signature = 0,  // PKCS #1 v1.5 signature padding
  pmPKCS1Encryption = 1, // PKCS #1 v1.5 encryption padding (the RSA key exchange)
  pmReserved = 2,        // neither produced nor read
  pmPSS = 3,             // RSASSA-PSS, parameters in a TVyRSAPSSParams
  pmNone = 4,
};

// A dotted object identifier and its friendly name.
class TVyOid : public TVyPersistent {
  LORQ_VY_CLASS(TVyOid)
public:
  // Called with the OID before and after a change of value or name.
  using TNotifyEvent = std::function<void(TVyOid* Sender)>;

  TVyOid() = default;
  explicit TVyOid(StringView Value);

  std::unique_ptr<TVyPersistent> Clone() const override;
  // Copies value and name (not the events or the read-only flag); seChangingReadOnlyObject when
  // this OID is read-only.
  void Assign(const TVyPersistent* Source) override;

  const String& Value() const { return FValue; }
  // Takes the friendly name from the OID table (empty for an unknown OID).
  void SetValue(StringView Text);
  // The friendly name, else the dotted value.
  String FriendlyName() const;
  // Takes the value from the OID table when it knows the name; an unknown name keeps the value.
  void SetFriendlyName(StringView Text);

protected:
  friend class TVyAlgorithmIdentifier;
  friend class TVyASN1Binding;
  void CheckReadOnly() const;
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  void Changing();
  void Changed();

  String FValue;
  String FFriendlyName;
  TNotifyEvent FOnChanging;
  TNotifyEvent FOnChange;
  bool FReadOnly = false;
};

// An owning list whose typed setter refuses a null item with seInvalidInputArgs.
template <class T> class TVyTypedList : public TVyObjectListOf<T> {
public:
  void SetItems(int Index, std::unique_ptr<T> Item) {
    if (!Item) throw EVyError(TVyErrorCode::seInvalidInputArgs);
    TVyObjectList::SetItem(Index, std::move(Item));
  }
};

class TVyOidList : public TVyObjectListOf<TVyOid> {};

// An AlgorithmIdentifier: the algorithm OID and the DER of its parameters.
class TVyAlgorithmIdentifier : public TVyPersistent {
  LORQ_VY_CLASS(TVyAlgorithmIdentifier)
public:
  TVyAlgorithmIdentifier();

  // A new object of this object's own class with the same contents.
  std::unique_ptr<TVyPersistent> Clone() const override;
  void Assign(const TVyPersistent* Source) override;

  const TVyOid& Algorithm() const { return FAlgorithm; }
  void SetAlgorithm(const TVyOid& Value);
  // The complete DER of the parameters element (tag, length and content); empty when absent.
  const TBytes& Parameters() const { return FParameters; }
  void SetParameters(const TBytes& Value);
  // rsaEncryption with NULL parameters.
  void SetDefault();
  void Clear();
  // Reads an AlgorithmIdentifier element (its "Algorithm" and optional "Parameters"); the
  // read-only flag is lifted for the call and restored afterwards, also when it fails.
  void ReadFromNode(TVyLexemInfo* Node);

protected:
  friend class TVyASN1Binding;
  // The virtual constructor: an empty object of this object's class.
  virtual std::unique_ptr<TVyAlgorithmIdentifier> CreateNew() const;
  // After every change of algorithm or parameters.
  virtual void Changed() {}
  void CheckReadOnly() const;
  void SetReadOnly(bool Value);

  TVyOid FAlgorithm;
  TBytes FParameters;
  bool FReadOnly = false;
};

class TVyAlgorithmIdentifierList : public TVyObjectListOf<TVyAlgorithmIdentifier> {};

// RSASSA-PSS-params (RFC 4055); the defaults are SHA-1, MGF1 with SHA-1 and a 20-byte salt.
class TVyRSAPSSParams {
public:
  TVyRSAPSSParams() { Reset(); }
  void Reset();
  // A null Source raises seInvalidInputArgs.
  void Assign(const TVyRSAPSSParams* Source);
  // DER of the parameters, defaults left out; the hash identifiers carry NULL parameters.
  TBytes Encode() const;
  // Empty Data: seInvalidInputArgs; not RSASSA-PSS-params: seWrongDataFormat; a mask generation
  // function other than MGF1: seUnknownMGFId; an unknown hash: seUnknownHashAlgorithm.
  void Decode(const TBytes& Data);

  TVyHashAlgorithm HashAlgorithm() const { return FHashAlgorithm; }
  void SetHashAlgorithm(TVyHashAlgorithm Value) { FHashAlgorithm = Value; }
  TVyHashAlgorithm MGFHashAlgorithm() const { return FMGFHashAlgorithm; }
  void SetMGFHashAlgorithm(TVyHashAlgorithm Value) { FMGFHashAlgorithm = Value; }
  int32_t SaltLength() const { return FSaltLength; }
  void SetSaltLength(int32_t Value) { FSaltLength = Value; }
  const String& MGFAlgorithm() const { return FMGFAlgorithm; }
  // As read; 0 when absent.
  int32_t TrailerField() const { return FTrailerField; }

private:
  TVyHashAlgorithm FHashAlgorithm;
  String FMGFAlgorithm;
  TVyHashAlgorithm FMGFHashAlgorithm;
  int32_t FSaltLength;
  int32_t FTrailerField;
};

// RSAES-OAEP-params (RFC 4055) with the always empty label.
class TVyRSAOAEPParams {
public:
  TVyRSAOAEPParams();
  // Copies the hashes and the MGF OID; the kept label hash stays. Null: seInvalidInputArgs.
  void Assign(const TVyRSAOAEPParams* Source);
  TBytes Encode() const;
  // As TVyRSAPSSParams::Decode, for the hash and MGF elements only.
  void Decode(const TBytes& Data);
  // The hash of the empty label, computed on first use and kept.
  const TBytes& GetLabelHash();

  TVyHashAlgorithm HashAlgorithm() const { return FHashAlgorithm; }
  // A new hash forgets the kept label hash.
  void SetHashAlgorithm(TVyHashAlgorithm Value);
  TVyHashAlgorithm MGFHashAlgorithm() const { return FMGFHashAlgorithm; }
  void SetMGFHashAlgorithm(TVyHashAlgorithm Value) { FMGFHashAlgorithm = Value; }
  const String& MGFAlgorithm() const { return FMGFAlgorithm; }

private:
  TVyHashAlgorithm FHashAlgorithm;
  String FMGFAlgorithm;
  TVyHashAlgorithm FMGFHashAlgorithm;
  TBytes FLabelHash;
};

// The signature algorithm of a certificate, CRL or key: the OID, its parameters, and the hash
// and padding that signing and verification need.
class TVySignatureAlgorithmIdentifier : public TVyAlgorithmIdentifier {
  LORQ_VY_CLASS(TVySignatureAlgorithmIdentifier)
public:
  // A signature identifier is copied as it stands, hash, padding and PSS parameters included;
  // from a plain identifier they are derived from the OID (seUnknownHashAlgorithm when it
  // names no known signature).
  void Assign(const TVyPersistent* Source) override;

  // For RSASSA-PSS this stays SHA-1; the hash in use is PSSParams().HashAlgorithm().
  TVyHashAlgorithm HashAlgorithm() const { return FHashAlgorithm; }
  TVyPaddingMode PaddingMode() const { return FPaddingMode; }
  const TVyRSAPSSParams& PSSParams() const { return FPSSParams; }

protected:
  std::unique_ptr<TVyAlgorithmIdentifier> CreateNew() const override;
  // Derives hash and padding from the OID; an unknown OID raises seUnknownHashAlgorithm and
  // keeps the previous hash, padding and PSS parameters.
  void Changed() override;

private:
  TVyHashAlgorithm FHashAlgorithm = TVyHashAlgorithm::haNone;
  TVyPaddingMode FPaddingMode = TVyPaddingMode::pmPKCS1Signature;
  TVyRSAPSSParams FPSSParams;
};

} // namespace lorq
