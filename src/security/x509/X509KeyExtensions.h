#pragma once
// The extensions that describe the key and the names of a certificate: basic constraints, key
// usage, extended key usage, subject and authority key identifiers, alternative names and subject
// directory attributes.
#include "security/x509/X509Extensions.h"

namespace lorq {

class TVyCertBasicConstraintsExtension : public TVyCertificateExtension {
  LORQ_VY_EXTENSION(TVyCertBasicConstraintsExtension)
public:
  bool CA() const { return FCA; }
  void SetCA(bool Value) { FCA = Value; }
  bool HasPathLenConstraint() const { return FHasPathLenConstraint; }
  void SetHasPathLenConstraint(bool Value) { FHasPathLenConstraint = Value; }
  int32_t PathLenConstraint() const { return FPathLenConstraint; }
  void SetPathLenConstraint(int32_t Value) { FPathLenConstraint = Value; }
  String ToString() const override;

protected:
  // The old OID 2.5.29.10 carries the subject type as a BIT STRING in place of the cA flag.
  void ParseValue(const TBytes& Value) override;

private:
  bool FCA = false;
  bool FHasPathLenConstraint = false;
  int32_t FPathLenConstraint = 0;
};

// Ordinal = bit number of the KeyUsage BIT STRING.
enum class TVyKeyUsageFlag : uint8_t {
  kuDigitalSignature = 0,
  kuNonRepudiation = 1,
  kuKeyEncipherment = 2,
  kuDataEncipherment = 3,
  kuKeyAgreement = 4,
  kuKeyCertSign = 5,
  kuCRLSign = 6,
  kuEncipherOnly = 7,
  kuDecipherOnly = 8,
};
using TVyKeyUsageFlags = TVyFlagSet<TVyKeyUsageFlag>;

class TVyCertKeyUsageExtension : public TVyCertificateExtension {
  LORQ_VY_EXTENSION(TVyCertKeyUsageExtension)
public:
  TVyKeyUsageFlags KeyUsage() const { return FKeyUsage; }
  void SetKeyUsage(TVyKeyUsageFlags Value) { FKeyUsage = Value; }
  // The names of the usages set, in bit order, joined by ", ".
  String ToString() const override;

protected:
  void ParseValue(const TBytes& Value) override;

private:
  TVyKeyUsageFlags FKeyUsage;
};

class TVyCertExtendedKeyUsageExtension : public TVyCertificateExtension {
  LORQ_VY_EXTENSION(TVyCertExtendedKeyUsageExtension)
public:
  // nullptr until a value was decoded.
  const TVyOidList* Usages() const { return FUsages.get(); }
  String ToString() const override;

protected:
  void ParseValue(const TBytes& Value) override;

private:
  std::unique_ptr<TVyOidList> FUsages;
};

class TVyCertSubjectKeyIdentifierExtension : public TVyCertificateExtension {
  LORQ_VY_EXTENSION(TVyCertSubjectKeyIdentifierExtension)
public:
  // Upper-case hexadecimal without separators.
  const String& KeyIdentifier() const { return FKeyIdentifier; }
  void SetKeyIdentifier(StringView Value) { FKeyIdentifier = String(Value); }
  String ToString() const override { return FKeyIdentifier; }

protected:
  void ParseValue(const TBytes& Value) override;

private:
  String FKeyIdentifier;
};

class TVyCertAuthorityKeyIdentifierExtension : public TVyCertificateExtension {
  LORQ_VY_EXTENSION(TVyCertAuthorityKeyIdentifierExtension)
public:
  const String& KeyIdentifier() const { return FKeyIdentifier; }
  void SetKeyIdentifier(StringView Value) { FKeyIdentifier = String(Value); }
  // The INTEGER's content octets in upper-case hexadecimal; empty when absent.
  const String& SerialNumber() const { return FSerialNumber; }
  void SetSerialNumber(StringView Value) { FSerialNumber = String(Value); }
  const TVyGeneralNames* Issuer() const { return FIssuer.get(); }
  String ToString() const override;

protected:
  // The old OID 2.5.29.1 lists the issuer as directory names, whose name type stays empty.
  void ParseValue(const TBytes& Value) override;

private:
  String FKeyIdentifier;
  String FSerialNumber;
  std::unique_ptr<TVyGeneralNames> FIssuer;
};

// The common base of the subject and issuer alternative names; the list never picks it.
class TVyCertAlternativeNameExtension : public TVyCertificateExtension {
  LORQ_VY_EXTENSION(TVyCertAlternativeNameExtension)
public:
  const TVyGeneralNames* Names() const { return FNames.get(); }
  String ToString() const override;

protected:
  void ParseValue(const TBytes& Value) override;

private:
  std::unique_ptr<TVyGeneralNames> FNames;
};

class TVyCertSubjectAlternativeNameExtension : public TVyCertAlternativeNameExtension {
  LORQ_VY_EXTENSION(TVyCertSubjectAlternativeNameExtension)
};

class TVyCertIssuerAlternativeNameExtension : public TVyCertAlternativeNameExtension {
  LORQ_VY_EXTENSION(TVyCertIssuerAlternativeNameExtension)
};

class TVyCertSubjectDirectoryAttributesExtension : public TVyCertificateExtension {
  LORQ_VY_EXTENSION(TVyCertSubjectDirectoryAttributesExtension)
public:
  const TVyASN1Attributes* Attributes() const { return FAttributes.get(); }
  String ToString() const override;

protected:
  void ParseValue(const TBytes& Value) override;

private:
  std::unique_ptr<TVyASN1Attributes> FAttributes;
};

} // namespace lorq
