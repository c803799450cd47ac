/*
 * Decodes the values of CRL and CRL-entry extensions into plain fields and renders those fields as
 * text. Each constructor hands the octets to the base class and then runs its own ParseValue,
 * which matches them against a schema with the thread's codec and copies out what it needs. The
 * base class's Assign runs ParseValue again for a new value. The text forms read the decoded
 * fields only, so they need no codec.
 */
#include "security/x509/X509CRLExtensions.h"

#include "rtl/TextConvert.h"
#include "security/asn1/Asn1Codec.h"
#include "security/x509/X509Codec.h"

namespace lorq {

using ambrel::CRLF;

namespace {

// The CRL number and the delta-CRL indicator share their schema.
String ReadCRLNumber(const TBytes& Value) {
  // Declared before the reference to its codec, because lent must live as long as codec is used.
  TVyThreadCodec lent;
  TVyASN1Compiler& codec = ambrel::LoadExtension(lent, TVyASN1Kind::akCRLNumber, Value);
  return codec.Nodes(u"CRLNumber")->AsString();
}

bool ReadFlag(TVyLexemInfo* Parent, const char16_t* Name) {
  TVyLexemInfo* node = Parent->Nodes(Name);
  // An absent flag reads as false, and AsBoolean is asked only for a node that is there.
  return ambrel::Present(*node) && node->AsBoolean();
}

String Flag(const char16_t* Title, bool Value) {
  return Title + BoolToStr(Value);
}

} // namespace

TVyCRLNumberExtension::TVyCRLNumberExtension(StringView OID, bool Critical, TBytes Value)
    : TVyCertificateExtension(OID, Critical, std::move(Value)) {
  // The call belongs in this constructor: during the base constructor a virtual call would reach
  // the base's empty ParseValue, and this class's fields would not exist yet. It passes FExtnValue
  // because Value has been moved from.
  ParseValue(FExtnValue);
}

void TVyCRLNumberExtension::ParseValue(const TBytes& Value) {
  // ReadCRLNumber raises before the assignment when the value does not fit, so the field changes
  // only on success.
  FCRLNumber = ReadCRLNumber(Value);
}

String TVyCRLNumberExtension::ToString() const {
  return u"CRL Number: " + FCRLNumber;
}

TVyCRLDeltaIndicatorExtension::TVyCRLDeltaIndicatorExtension(StringView OID, bool Critical,
                                                             TBytes Value)
    : TVyCertificateExtension(OID, Critical, std::move(Value)) {
  ParseValue(FExtnValue);
}

void TVyCRLDeltaIndicatorExtension::ParseValue(const TBytes& Value) {
  FBaseCRLNumber = ReadCRLNumber(Value);
}

String TVyCRLDeltaIndicatorExtension::ToString() const {
  return u"Base CRL Number: " + FBaseCRLNumber;
}

TVyCRLIssuingDistributionPointExtension::TVyCRLIssuingDistributionPointExtension(StringView OID,
                                                                                 bool Critical,
                                                                                 TBytes Value)
    : TVyCertificateExtension(OID, Critical, std::move(Value)) {
  ParseValue(FExtnValue);
}

void TVyCRLIssuingDistributionPointExtension::ParseValue(const TBytes& Value) {
  // Names and reasons are emptied first, so that nothing of an earlier value stays when Assign
  // decodes a new one. The flags need no reset, since ReadFlag returns a value for absent ones
  // too.
  TVyGeneralNames& names = ambrel::ResetList(FDistributionPoint);
  FOnlySomeReasons = {};
  TVyThreadCodec lent;
  TVyASN1Compiler& codec =
      ambrel::LoadExtension(lent, TVyASN1Kind::akIssuingDistributionPoint, Value);
  TVyLexemInfo* idp = codec.Nodes(u"IssuingDistributionPoint");
  TVyDistributionPoint::ReadPointName(idp->Nodes(u"DistributionPoint"), names);
  TVyDistributionPoint::ReadReasons(idp->Nodes(u"OnlySomeReasons"), FOnlySomeReasons);
  FIndirectCRL = ReadFlag(idp, u"IndirectCRL");
  FOnlyContainsUserCerts = ReadFlag(idp, u"OnlyContainsUserCerts");
  FOnlyContainsCACerts = ReadFlag(idp, u"OnlyContainsCACerts");
  FOnlyContainsAttributeCerts = ReadFlag(idp, u"OnlyContainsAttributeCerts");
}

String TVyCRLIssuingDistributionPointExtension::ToString() const {
  if (!FDistributionPoint) return String();
  const String end = String(u"; ") + CRLF;
  // Without names and reasons the text has five lines: this heading and the four flags. Each flag
  // line but the last ends with a semicolon, a space and a line break.
  String s = String(u"Issuing CRL Distribution Point ") + CRLF;
  String names = FDistributionPoint->ToString();
  if (!names.empty()) s += String(u"Distribution Point Name: ") + CRLF + names + CRLF;
  s += Flag(u"Only Contains User Certs=", FOnlyContainsUserCerts) + end;
  s += Flag(u"Only Contains CA Certs=", FOnlyContainsCACerts) + end;
  String reasons = TVyDistributionPoint::ReasonsToString(FOnlySomeReasons);
  if (!reasons.empty()) s += u"Only Some Reasons=" + reasons + end;
  s += Flag(u"Indirect CRL=", FIndirectCRL) + end;
  s += Flag(u"Only Contains Attribute Certs=", FOnlyContainsAttributeCerts);
  return s;
}

TVyCRLReasonCodeExtension::TVyCRLReasonCodeExtension(StringView OID, bool Critical, TBytes Value)
    : TVyCertificateExtension(OID, Critical, std::move(Value)) {
  ParseValue(FExtnValue);
}

void TVyCRLReasonCodeExtension::ParseValue(const TBytes& Value) {
  TVyThreadCodec lent;
  TVyASN1Compiler& codec = ambrel::LoadExtension(lent, TVyASN1Kind::akCRLReason, Value);
  // The codes are mapped one by one, so the result does not depend on the order of the
  // enumeration: 8 gives crRemoveFromCRL whatever its ordinal. The default also assigns, so a
  // second decode cannot keep an earlier reason.
  switch (codec.Nodes(u"CRLReason")->AsInteger()) {
  case 1:
    FReason = TVyCRLReason::crKeyCompromise;
    break;
  case 2:
    FReason = TVyCRLReason::crCACompromise;
    break;
  case 3:
    FReason = TVyCRLReason::crAffiliationChanged;
    break;
  case 4:
    FReason = TVyCRLReason::crSuperseded;
    break;
  case 5:
    FReason = TVyCRLReason::crCessationOfOperation;
    break;
  case 6:
    FReason = TVyCRLReason::crCertificateHold;
    break;
  case 8:
    FReason = TVyCRLReason::crRemoveFromCRL;
    break;
  case 9:
    FReason = TVyCRLReason::crPrivilegeWithdrawn;
    break;
  case 10:
    FReason = TVyCRLReason::crAACompromise;
    break;
  default:
    FReason = TVyCRLReason::crUnspecified;
    break;
  }
}

String TVyCRLReasonCodeExtension::ToString() const {
  return u"CRL Reason: " + CRLReasonToString(FReason);
}

TVyCRLInvalidityDateExtension::TVyCRLInvalidityDateExtension(StringView OID, bool Critical,
                                                             TBytes Value)
    : TVyCertificateExtension(OID, Critical, std::move(Value)) {
  ParseValue(FExtnValue);
}

void TVyCRLInvalidityDateExtension::ParseValue(const TBytes& Value) {
  TVyThreadCodec lent;
  TVyASN1Compiler& codec = ambrel::LoadExtension(lent, TVyASN1Kind::akInvalidityDate, Value);
  FInvalidityDate = codec.Nodes(u"InvalidityDate")->AsDateTime();
}

String TVyCRLInvalidityDateExtension::ToString() const {
  // The decoded date goes to DateTimeToStr as it is, with no time zone shift applied before.
  return u"Invalidity Date: " + DateTimeToStr(FInvalidityDate);
}

TVyCRLCertificateIssuerExtension::TVyCRLCertificateIssuerExtension(StringView OID, bool Critical,
                                                                   TBytes Value)
    : TVyCertificateExtension(OID, Critical, std::move(Value)) {
  ParseValue(FExtnValue);
}

void TVyCRLCertificateIssuerExtension::ParseValue(const TBytes& Value) {
  // An existing list is cleared and filled again, not replaced, so a pointer got from
  // CertificateIssuer() stays valid through Assign while its contents change.
  TVyGeneralNames& issuer = ambrel::ResetList(FCertificateIssuer);
  TVyThreadCodec lent;
  TVyASN1Compiler& codec = ambrel::LoadExtension(lent, TVyASN1Kind::akCertificateIssuer, Value);
  issuer.ReadFromNode(codec.Nodes(u"CertificateIssuer"));
}

String TVyCRLCertificateIssuerExtension::ToString() const {
  if (!FCertificateIssuer) return String();
  return String(u"Certificate Issuer: ") + CRLF + FCertificateIssuer->ToString();
}

} // namespace lorq
