/*
 * Gives read access to decoded extension values: the fields are filled while an object is
 * constructed and change afterwards through the base class's Assign, which calls the protected
 * ParseValue. The octets stay in the base class, and Clone decodes them anew instead of copying
 * fields. List fields belong to the extension, and their accessors lend plain pointers.
 */
#pragma once
// The extensions of a certificate revocation list (CRL number, delta-CRL indicator, issuing
// distribution point) and of its entries (reason code, invalidity date, certificate issuer).
#include "rtl/Time.h"
#include "security/x509/X509PolicyExtensions.h"

namespace lorq {

class TVyCRLNumberExtension : public TVyCertificateExtension {
  LORQ_VY_EXTENSION(TVyCRLNumberExtension)
public:
  // The INTEGER's content octets in upper-case hexadecimal.
  const String& CRLNumber() const { return FCRLNumber; }
  String ToString() const override;

protected:
  void ParseValue(const TBytes& Value) override;

private:
  String FCRLNumber;
};

class TVyCRLDeltaIndicatorExtension : public TVyCertificateExtension {
  LORQ_VY_EXTENSION(TVyCRLDeltaIndicatorExtension)
public:
  // Decoded by the same helper as CRLNumber(), so both have the same text form.
  const String& BaseCRLNumber() const { return FBaseCRLNumber; }
  String ToString() const override;

protected:
  void ParseValue(const TBytes& Value) override;

private:
  String FBaseCRLNumber;
};

class TVyCRLIssuingDistributionPointExtension : public TVyCertificateExtension {
  LORQ_VY_EXTENSION(TVyCRLIssuingDistributionPointExtension)
public:
  // The list is created before the value is matched, so a non-null pointer does not tell that the
  // value names a point.
  const TVyGeneralNames* DistributionPoint() const { return FDistributionPoint.get(); }
  TVyCRLReasons OnlySomeReasons() const { return FOnlySomeReasons; }
  // False, here and in the next three, covers both an absent flag and one encoded as FALSE.
  bool IndirectCRL() const { return FIndirectCRL; }
  bool OnlyContainsUserCerts() const { return FOnlyContainsUserCerts; }
  bool OnlyContainsCACerts() const { return FOnlyContainsCACerts; }
  bool OnlyContainsAttributeCerts() const { return FOnlyContainsAttributeCerts; }
  String ToString() const override;

protected:
  void ParseValue(const TBytes& Value) override;

private:
  std::unique_ptr<TVyGeneralNames> FDistributionPoint;
  TVyCRLReasons FOnlySomeReasons;
  bool FIndirectCRL = false;
  bool FOnlyContainsUserCerts = false;
  bool FOnlyContainsCACerts = false;
  bool FOnlyContainsAttributeCerts = false;
};

class TVyCRLReasonCodeExtension : public TVyCertificateExtension {
  LORQ_VY_EXTENSION(TVyCRLReasonCodeExtension)
public:
  TVyCRLReason Reason() const { return FReason; }
  String ToString() const override;

protected:
  // Codes that RFC 5280 does not assign (0 and 7 among them) read as crUnspecified.
  void ParseValue(const TBytes& Value) override;

private:
  // This default is in place before the constructor body decodes, so it does not overwrite the
  // decoded reason.
  TVyCRLReason FReason = TVyCRLReason::crUnspecified;
};

class TVyCRLInvalidityDateExtension : public TVyCertificateExtension {
  LORQ_VY_EXTENSION(TVyCRLInvalidityDateExtension)
public:
  // As the ASN.1 time reader gives it.
  TDateTime InvalidityDate() const { return FInvalidityDate; }
  String ToString() const override;

protected:
  void ParseValue(const TBytes& Value) override;

private:
  TDateTime FInvalidityDate = 0;
};

class TVyCRLCertificateIssuerExtension : public TVyCertificateExtension {
  LORQ_VY_EXTENSION(TVyCRLCertificateIssuerExtension)
public:
  // Borrowed from this extension, so the pointer must not be used after the extension is
  // destroyed.
  const TVyGeneralNames* CertificateIssuer() const { return FCertificateIssuer.get(); }
  String ToString() const override;

protected:
  void ParseValue(const TBytes& Value) override;

private:
  std::unique_ptr<TVyGeneralNames> FCertificateIssuer;
};

} // namespace lorq
