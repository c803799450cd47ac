#pragma once
// The extensions that carry lists of structured items: certificate policies with their
// qualifiers, policy mappings, CRL distribution points (and the freshest CRL of the same shape),
// and the authority and subject information access. Also the CRL reasons.
#include <vector>

#include "security/x509/X509Extensions.h"

namespace lorq {

enum class TVyCRLReason : uint8_t {
  crKeyCompromise = 0,
  crCACompromise = 1,
  crAffiliationChanged = 2,
  crSuperseded = 3,
  crCessationOfOperation = 4,
  crCertificateHold = 5,
  crPrivilegeWithdrawn = 6,
  crAACompromise = 7,
  crRemoveFromCRL = 8,
  crUnspecified = 9,
};
using TVyCRLReasons = TVyFlagSet<TVyCRLReason>;

// The text of a reason ("Key Compromise", ...).
String CRLReasonToString(TVyCRLReason Reason);

struct TVyPolicyQualifierInfo {
  String QualifierId; // dotted OID
  String CPSuri;
  String Organization;
  String ExplicitText;
};

class TVyPolicyInformation : public TVyPersistent {
  LORQ_VY_CLASS(TVyPolicyInformation)
public:
  std::unique_ptr<TVyPersistent> Clone() const override;
  void Assign(const TVyPersistent* Source) override;

  String PolicyIdentifier; // dotted OID
  std::vector<TVyPolicyQualifierInfo> Qualifiers;
};

class TVyPolicyMapping : public TVyPersistent {
  LORQ_VY_CLASS(TVyPolicyMapping)
public:
  TVyPolicyMapping() = default;
  TVyPolicyMapping(StringView Issuer, StringView Subject);
  std::unique_ptr<TVyPersistent> Clone() const override;
  void Assign(const TVyPersistent* Source) override;

  const TVyOid& IssuerDomainPolicy() const { return FIssuerDomainPolicy; }
  const TVyOid& SubjectDomainPolicy() const { return FSubjectDomainPolicy; }

private:
  TVyOid FIssuerDomainPolicy;
  TVyOid FSubjectDomainPolicy;
};

class TVyDistributionPoint : public TVyPersistent {
  LORQ_VY_CLASS(TVyDistributionPoint)
public:
  std::unique_ptr<TVyPersistent> Clone() const override;
  void Assign(const TVyPersistent* Source) override;

  // The full name, or one name of type "Relative Name" for a name relative to the CRL issuer.
  const TVyGeneralNames& DistributionPoint() const { return FDistributionPoint; }
  TVyGeneralNames& DistributionPoint() { return FDistributionPoint; }
  TVyCRLReasons Reasons() const { return FReasons; }
  void SetReasons(TVyCRLReasons Value) { FReasons = Value; }
  const TVyGeneralNames& CRLIssuer() const { return FCRLIssuer; }
  TVyGeneralNames& CRLIssuer() { return FCRLIssuer; }

  // Adds the reasons of a ReasonFlags BIT STRING node to Reasons (an absent node adds none).
  static void ReadReasons(TVyLexemInfo* Node, TVyCRLReasons& Reasons);
  // The reasons' texts in enumeration order, joined by ", ".
  static String ReasonsToString(TVyCRLReasons Reasons);
  // Reads a DistributionPointName CHOICE node into Names.
  static void ReadPointName(TVyLexemInfo* Node, TVyGeneralNames& Names);

private:
  TVyGeneralNames FDistributionPoint;
  TVyCRLReasons FReasons;
  TVyGeneralNames FCRLIssuer;
};

class TVyAccessDescription : public TVyPersistent {
  LORQ_VY_CLASS(TVyAccessDescription)
public:
  std::unique_ptr<TVyPersistent> Clone() const override;
  void Assign(const TVyPersistent* Source) override;

  const TVyOid& AccessMethod() const { return FAccessMethod; }
  TVyOid& AccessMethod() { return FAccessMethod; }
  const TVyGeneralName& AccessLocation() const { return FAccessLocation; }
  TVyGeneralName& AccessLocation() { return FAccessLocation; }

private:
  TVyOid FAccessMethod;
  TVyGeneralName FAccessLocation;
};

class TVyPolicyInformationList : public TVyTypedList<TVyPolicyInformation> {};
class TVyPolicyMappingList : public TVyTypedList<TVyPolicyMapping> {};
class TVyDistributionPointList : public TVyTypedList<TVyDistributionPoint> {};
class TVyAccessDescriptionList : public TVyTypedList<TVyAccessDescription> {};

class TVyCertPoliciesExtension : public TVyCertificateExtension {
  LORQ_VY_EXTENSION(TVyCertPoliciesExtension)
public:
  const TVyPolicyInformationList* Policies() const { return FPolicies.get(); }
  String ToString() const override;

protected:
  // A CPS qualifier that is not an IA5 URI, a user notice that is not a UserNotice, and any
  // other qualifier id raise seWrongExtensionData.
  void ParseValue(const TBytes& Value) override;

private:
  std::unique_ptr<TVyPolicyInformationList> FPolicies;
};

class TVyCertPolicyMappingsExtension : public TVyCertificateExtension {
  LORQ_VY_EXTENSION(TVyCertPolicyMappingsExtension)
public:
  const TVyPolicyMappingList* PolicyMappings() const { return FPolicyMappings.get(); }
  String ToString() const override;

protected:
  void ParseValue(const TBytes& Value) override;

private:
  std::unique_ptr<TVyPolicyMappingList> FPolicyMappings;
};

class TVyCertCRLDistributionPointsExtension : public TVyCertificateExtension {
  LORQ_VY_EXTENSION(TVyCertCRLDistributionPointsExtension)
public:
  const TVyDistributionPointList* DistributionPoints() const { return FDistributionPoints.get(); }
  String ToString() const override;

protected:
  void ParseValue(const TBytes& Value) override;

private:
  std::unique_ptr<TVyDistributionPointList> FDistributionPoints;
};

class TVyCertFreshestCRLExtension : public TVyCertCRLDistributionPointsExtension {
  LORQ_VY_EXTENSION(TVyCertFreshestCRLExtension)
};

// The authority and subject information access differ in their schema and their text only.
class TVyCertInfoAccessExtension : public TVyCertificateExtension {
public:
  const TVyAccessDescriptionList* AccessDescriptions() const { return FAccessDescriptions.get(); }
  String ToString() const override;

protected:
  TVyCertInfoAccessExtension(StringView OID, bool Critical, TBytes Value, TVyASN1Kind Kind,
                             const char16_t* Title);
  void ParseValue(const TBytes& Value) override;

private:
  TVyASN1Kind FKind;
  const char16_t* FTitle;
  std::unique_ptr<TVyAccessDescriptionList> FAccessDescriptions;
};

class TVyCertAuthorityInfoAccessExtension : public TVyCertInfoAccessExtension {
  LORQ_VY_EXTENSION(TVyCertAuthorityInfoAccessExtension)
};

class TVyCertSubjectInfoAccessExtension : public TVyCertInfoAccessExtension {
  LORQ_VY_EXTENSION(TVyCertSubjectInfoAccessExtension)
};

} // namespace lorq
