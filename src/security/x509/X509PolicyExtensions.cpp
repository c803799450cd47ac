/*
 * Decodes the certificate extensions for policies, policy mappings, CRL distribution points and
 * information access, and renders them as text. A constructor passes the raw value to the base
 * class and then has ParseValue decode the stored copy, so a malformed value makes construction
 * fail. ParseValue resets the extension's list, loads the value into a codec under the matching
 * ASN.1 kind and copies what it needs from the node tree into item objects owned by that list.
 * ToString works from the list alone and does not decode again. The item classes copy themselves
 * through Clone and Assign, and the distribution point also holds the readers for its reason bits
 * and point name.
 */
#include "security/x509/X509PolicyExtensions.h"

#include "rtl/Strings.h"
#include "security/asn1/Asn1Codec.h"
#include "security/platform/TdsOids.h"
#include "security/x509/X509Codec.h"

namespace lorq {

using ambrel::CRLF;

namespace {

// Indexed by the numeric value of TVyCRLReason, so the order here must follow that enumeration,
// with crUnspecified as the last entry.
constexpr const char16_t* ReasonNames[] = {
    u"Key Compromise",         u"CA Compromise",    u"Affiliation Changed", u"Superseded",
    u"Cessation Of Operation", u"Certificate Hold", u"Privilege Withdrawn", u"AA Compromise",
    u"Remove From CRL",        u"Unspecified"};

// The qualifier id decides which form the qualifier must have; ParseValue accepts these two ids
// and refuses others.
const char16_t* const CPSQualifierId = u"1.3.6.1.5.5.7.2.1";
const char16_t* const UserNoticeQualifierId = u"1.3.6.1.5.5.7.2.2";

// The friendly name of a dotted OID, else the OID itself.
String OidName(const String& Oid) {
  String name = GetOidFriendlyName(Oid);
  return name.empty() ? Oid : name;
}

// Item separator of the list texts.
const String ItemSeparator = String(u"; ") + CRLF;

// Leaves the bracket open on purpose: Counter(2) gives "[2", and the text the caller appends
// starts with "]".
String Counter(int N) {
  return u"[" + IntToStr(N);
}

} // namespace

String CRLReasonToString(TVyCRLReason Reason) {
  // There is no range check, so Reason must be one of the ten values that have a name above.
  return ReasonNames[static_cast<int>(Reason)];
}

// ---- item classes ----

std::unique_ptr<TVyPersistent> TVyPolicyInformation::Clone() const {
  auto copy = std::make_unique<TVyPolicyInformation>();
  copy->Assign(this);
  return copy;
}

// Both members are plain values, so the copy shares nothing with the source.
void TVyPolicyInformation::Assign(const TVyPersistent* Source) {
  const auto& src = AssignSource<TVyPolicyInformation>(Source);
  if (&src == this) return;
  PolicyIdentifier = src.PolicyIdentifier;
  Qualifiers = src.Qualifiers;
}

TVyPolicyMapping::TVyPolicyMapping(StringView Issuer, StringView Subject)
    : FIssuerDomainPolicy(Issuer), FSubjectDomainPolicy(Subject) {}

std::unique_ptr<TVyPersistent> TVyPolicyMapping::Clone() const {
  auto copy = std::make_unique<TVyPolicyMapping>();
  copy->Assign(this);
  return copy;
}

// Each OID copies its value and friendly name but keeps its own events and read-only flag. A
// read-only target OID raises.
void TVyPolicyMapping::Assign(const TVyPersistent* Source) {
  const auto& src = AssignSource<TVyPolicyMapping>(Source);
  if (&src == this) return;
  FIssuerDomainPolicy.Assign(&src.FIssuerDomainPolicy);
  FSubjectDomainPolicy.Assign(&src.FSubjectDomainPolicy);
}

std::unique_ptr<TVyPersistent> TVyDistributionPoint::Clone() const {
  auto copy = std::make_unique<TVyDistributionPoint>();
  copy->Assign(this);
  return copy;
}

// The two name lists are copied through their own Assign, while the reasons are a plain set value.
void TVyDistributionPoint::Assign(const TVyPersistent* Source) {
  const auto& src = AssignSource<TVyDistributionPoint>(Source);
  if (&src == this) return;
  FDistributionPoint.Assign(&src.FDistributionPoint);
  FReasons = src.FReasons;
  FCRLIssuer.Assign(&src.FCRLIssuer);
}

void TVyDistributionPoint::ReadReasons(TVyLexemInfo* Node, TVyCRLReasons& Reasons) {
  // Adds nothing for an absent element, so the caller's set stays as it was passed in.
  if (!Node || !ambrel::Present(*Node)) return;
  // The octets are taken as the flags themselves, most significant bit first. Flag bits 1 to 7 map
  // to reasons 0 to 6: a first octet of 0x60 has 0x40 and 0x20 set, which includes reasons 0 and
  // 1, shown as "Key Compromise, CA Compromise".
  TBytes bits = Node->AsBytes();
  // Bit 0 of ReasonFlags (0x80 of the first octet) is unused.
  if (!bits.empty())
    for (int i = 0; i < 7; ++i)
      if (bits[0] & (0x40 >> i)) Reasons.Include(static_cast<TVyCRLReason>(i));
  // Flag bit 8 is the top bit of the second octet. DER drops trailing zero bits, so that octet is
  // often missing and the size has to be tested first.
  if (bits.size() > 1 && (bits[1] & 0x80)) Reasons.Include(TVyCRLReason::crAACompromise);
}

String TVyDistributionPoint::ReasonsToString(TVyCRLReasons Reasons) {
  String s;
  // Runs in enumeration order, so the text does not depend on the order in which reasons were
  // included. An empty set gives an empty string.
  for (int i = 0; i <= static_cast<int>(TVyCRLReason::crUnspecified); ++i) {
    if (!Reasons.Contains(static_cast<TVyCRLReason>(i))) continue;
    if (!s.empty()) s += u", ";
    s += ReasonNames[i];
  }
  return s;
}

void TVyDistributionPoint::ReadPointName(TVyLexemInfo* Node, TVyGeneralNames& Names) {
  if (!Node || !ambrel::Present(*Node)) return;
  // The point name is a CHOICE, and the name of the node tells which alternative was decoded. A
  // node with another name adds nothing.
  if (SameText(Node->Name(), u"FullName")) {
    Names.ReadFromNode(Node);
  } else if (SameText(Node->Name(), u"NameRelativeToCRLIssuer")) {
    TVyRelativeDistinguishedName rdn;
    rdn.ReadFromNode(Node);
    auto name = std::make_unique<TVyGeneralName>();
    // A relative name is not a GeneralName, so its text is wrapped in one under a type label of
    // its own. This lets both alternatives share one list and one ToString.
    name->SetNameType(u"Relative Name");
    name->SetValue(rdn.ToString());
    Names.Add(std::move(name));
  }
}

std::unique_ptr<TVyPersistent> TVyAccessDescription::Clone() const {
  auto copy = std::make_unique<TVyAccessDescription>();
  copy->Assign(this);
  return copy;
}

void TVyAccessDescription::Assign(const TVyPersistent* Source) {
  const auto& src = AssignSource<TVyAccessDescription>(Source);
  if (&src == this) return;
  // The target keeps its own OID and location objects; their contents are replaced.
  FAccessMethod.Assign(&src.FAccessMethod);
  FAccessLocation.Assign(&src.FAccessLocation);
}

// ---- certificate policies ----

TVyCertPoliciesExtension::TVyCertPoliciesExtension(StringView OID, bool Critical, TBytes Value)
    : TVyCertificateExtension(OID, Critical, std::move(Value)) {
  // Reads FExtnValue because Value has been moved into the base class and can no longer be relied
  // on.
  ParseValue(FExtnValue);
}

// Walks the policies and, inside each, its qualifiers. A qualifier whose id and form do not match
// raises seWrongExtensionData, which ends the whole parse, not just that policy.
void TVyCertPoliciesExtension::ParseValue(const TBytes& Value) {
  TVyPolicyInformationList& policies = ambrel::ResetList(FPolicies);
  // Stays in scope until the last node has been read, since codec is a reference obtained through
  // it and the nodes come from codec.
  TVyThreadCodec lent;
  TVyASN1Compiler& codec = ambrel::LoadExtension(lent, TVyASN1Kind::akCertificatePolicies, Value);
  TVyLexemInfo* list = codec.Nodes(u"Policies");
  for (int i = 0; i < list->Count(); ++i) {
    TVyLexemInfo* item = list->Items(i);
    auto info = std::make_unique<TVyPolicyInformation>();
    // Taken before the pointer is moved into the list. The object itself stays where it is on the
    // heap, so the reference remains good after the move.
    TVyPolicyInformation& policy = *info;
    policies.Add(std::move(info));
    policy.PolicyIdentifier = item->Nodes(u"Identifier")->AsOID();
    TVyLexemInfo* qualifiers = item->Nodes(u"Qualifiers");
    // Qualifiers are optional, and the presence test makes the loop run zero times for a policy
    // without them.
    for (int j = 0; ambrel::Present(*qualifiers) && j < qualifiers->Count(); ++j) {
      TVyLexemInfo* q = qualifiers->Items(j);
      // A separate object that hides the outer info, which was moved into the list above; the
      // policy itself is reached through its reference.
      TVyPolicyQualifierInfo info;
      info.QualifierId = q->Nodes(u"QualifierId")->AsOID();
      TVyLexemInfo* qualifier = q->Nodes(u"Qualifier");
      if (info.QualifierId == CPSQualifierId) {
        // The id and the decoded alternative are independent in the data, so they are compared
        // before the value is read as a URI.
        if (!SameText(qualifier->Name(), u"CPSuri"))
          throw EVyError(TVyErrorCode::seWrongExtensionData);
        info.CPSuri = qualifier->AsString();
      } else if (info.QualifierId == UserNoticeQualifierId) {
        if (!SameText(qualifier->Name(), u"UserNotice"))
          throw EVyError(TVyErrorCode::seWrongExtensionData);
        TVyLexemInfo* organization = qualifier->Nodes(u"Organization");
        TVyLexemInfo* text = qualifier->Nodes(u"ExplicitText");
        // Both parts of a user notice are optional, and an absent one leaves its string untouched.
        if (ambrel::Present(*organization)) info.Organization = organization->AsString();
        if (ambrel::Present(*text)) info.ExplicitText = text->AsString();
      } else {
        throw EVyError(TVyErrorCode::seWrongExtensionData);
      }
      policy.Qualifiers.push_back(std::move(info));
    }
  }
}

// Numbers policies from 1 and qualifiers as policy,qualifier, so the second qualifier of the first
// policy starts with "[1,2]Policy Qualifier Info: ".
String TVyCertPoliciesExtension::ToString() const {
  String s;
  // The list pointer is tested on each pass because it can be null; the text is then empty.
  for (int i = 0; FPolicies && i < FPolicies->Count(); ++i) {
    const TVyPolicyInformation* policy = FPolicies->Items(i);
    const String n = IntToStr(i + 1);
    if (i) s += ItemSeparator;
    s += u"[" + n + u"]Certificate Policy: " + CRLF + u"Policy Identifier=" +
         OidName(policy->PolicyIdentifier);
    for (size_t j = 0; j < policy->Qualifiers.size(); ++j) {
      const TVyPolicyQualifierInfo& q = policy->Qualifiers[j];
      s += ItemSeparator + u"[" + n + u"," + IntToStr(static_cast<int64_t>(j) + 1) +
           u"]Policy Qualifier Info: " + CRLF + u"Policy Qualifier Id=" + OidName(q.QualifierId) +
           u"; Qualifier: ";
      if (q.QualifierId == CPSQualifierId) {
        s += q.CPSuri;
      } else {
        // The organization is left out when empty, but the explicit text label is written even
        // without a text.
        if (!q.Organization.empty()) s += u"Organization=" + q.Organization + u"; ";
        s += u"Explicit Text=" + q.ExplicitText;
      }
    }
  }
  return s;
}

// ---- policy mappings ----

TVyCertPolicyMappingsExtension::TVyCertPolicyMappingsExtension(StringView OID, bool Critical,
                                                               TBytes Value)
    : TVyCertificateExtension(OID, Critical, std::move(Value)) {
  ParseValue(FExtnValue);
}

// Each mapping is built from its two dotted OIDs in one step, so an item enters the list complete.
void TVyCertPolicyMappingsExtension::ParseValue(const TBytes& Value) {
  TVyPolicyMappingList& mappings = ambrel::ResetList(FPolicyMappings);
  TVyThreadCodec lent;
  TVyASN1Compiler& codec = ambrel::LoadExtension(lent, TVyASN1Kind::akPolicyMappings, Value);
  TVyLexemInfo* list = codec.Nodes(u"PolicyMappings");
  for (int i = 0; i < list->Count(); ++i) {
    TVyLexemInfo* item = list->Items(i);
    mappings.Add(std::make_unique<TVyPolicyMapping>(item->Nodes(u"IssuerDomainPolicy")->AsOID(),
                                                    item->Nodes(u"SubjectDomainPolicy")->AsOID()));
  }
}

String TVyCertPolicyMappingsExtension::ToString() const {
  String s;
  for (int i = 0; FPolicyMappings && i < FPolicyMappings->Count(); ++i) {
    const TVyPolicyMapping* m = FPolicyMappings->Items(i);
    if (i) s += ItemSeparator;
    // FriendlyName falls back to the dotted value, so an OID missing from the name table still
    // shows up.
    s += u"Issuer Domain Policy=" + m->IssuerDomainPolicy().FriendlyName() +
         u", Subject Domain Policy=" + m->SubjectDomainPolicy().FriendlyName();
  }
  return s;
}

// ---- CRL distribution points ----

TVyCertCRLDistributionPointsExtension::TVyCertCRLDistributionPointsExtension(StringView OID,
                                                                             bool Critical,
                                                                             TBytes Value)
    : TVyCertificateExtension(OID, Critical, std::move(Value)) {
  ParseValue(FExtnValue);
}

// Handles the freshest CRL extension too, which derives from this class and uses the same value
// format.
void TVyCertCRLDistributionPointsExtension::ParseValue(const TBytes& Value) {
  TVyDistributionPointList& points = ambrel::ResetList(FDistributionPoints);
  TVyThreadCodec lent;
  TVyASN1Compiler& codec = ambrel::LoadExtension(lent, TVyASN1Kind::akCRLDistributionPoints, Value);
  TVyLexemInfo* list = codec.Nodes(u"CRLDistributionPoints");
  for (int i = 0; i < list->Count(); ++i) {
    TVyLexemInfo* item = list->Items(i);
    auto point = std::make_unique<TVyDistributionPoint>();
    TVyDistributionPoint& p = *point;
    // The list owns the point from here on; p still refers to the same heap object while its parts
    // are filled in.
    points.Add(std::move(point));
    TVyDistributionPoint::ReadPointName(item->Nodes(u"DistributionPoint"), p.DistributionPoint());
    // ReadReasons only adds to a set, so it works on a copy that is stored back. Without a Reasons
    // element the point keeps the set it was created with.
    TVyCRLReasons reasons = p.Reasons();
    TVyDistributionPoint::ReadReasons(item->Nodes(u"Reasons"), reasons);
    p.SetReasons(reasons);
    p.CRLIssuer().ReadFromNode(item->Nodes(u"CRLIssuer"));
  }
}

String TVyCertCRLDistributionPointsExtension::ToString() const {
  String s;
  for (int i = 0; FDistributionPoints && i < FDistributionPoints->Count(); ++i) {
    const TVyDistributionPoint* p = FDistributionPoints->Items(i);
    if (i) s += ItemSeparator;
    s += Counter(i + 1) + u"]CRL Distribution Point " + CRLF;
    // The three texts are built first because every part is optional, and an empty one is left out
    // together with its label.
    String name = p->DistributionPoint().ToString();
    String reasons = TVyDistributionPoint::ReasonsToString(p->Reasons());
    String issuer = p->CRLIssuer().ToString();
    if (!name.empty()) s += String(u"Distribution Point Name: ") + CRLF + name;
    if (!reasons.empty()) s += ItemSeparator + u"CRL Reasons=" + reasons;
    if (!issuer.empty()) s += ItemSeparator + u"CRL Issuer: " + CRLF + issuer;
  }
  return s;
}

// The base constructor has decoded the value already.
TVyCertFreshestCRLExtension::TVyCertFreshestCRLExtension(StringView OID, bool Critical,
                                                         TBytes Value)
    : TVyCertCRLDistributionPointsExtension(OID, Critical, std::move(Value)) {}

// ---- information access ----

TVyCertInfoAccessExtension::TVyCertInfoAccessExtension(StringView OID, bool Critical, TBytes Value,
                                                       TVyASN1Kind Kind, const char16_t* Title)
    : TVyCertificateExtension(OID, Critical, std::move(Value)), FKind(Kind), FTitle(Title) {
  // FKind must already be set, as ParseValue picks the ASN.1 kind by it. The initializer list
  // takes care of that before this body runs.
  ParseValue(FExtnValue);
}

void TVyCertInfoAccessExtension::ParseValue(const TBytes& Value) {
  TVyAccessDescriptionList& descriptions = ambrel::ResetList(FAccessDescriptions);
  TVyThreadCodec lent;
  TVyASN1Compiler& codec = ambrel::LoadExtension(lent, FKind, Value);
  // The list is the top node itself, not a named child as in the other extensions, and each entry
  // wraps its fields in an AccessDescription node. This one walk therefore serves both kinds of
  // information access.
  TVyLexemInfo* list = codec.TopNode();
  for (int i = 0; i < list->Count(); ++i) {
    TVyLexemInfo* item = list->Items(i)->Nodes(u"AccessDescription");
    auto description = std::make_unique<TVyAccessDescription>();
    TVyAccessDescription& d = *description;
    descriptions.Add(std::move(description));
    // SetValue also looks up the friendly name, which ToString shows later.
    d.AccessMethod().SetValue(item->Nodes(u"AccessMethod")->AsOID());
    d.AccessLocation().ReadFromNode(item->Nodes(u"AccessLocation"));
  }
}

String TVyCertInfoAccessExtension::ToString() const {
  String s;
  for (int i = 0; FAccessDescriptions && i < FAccessDescriptions->Count(); ++i) {
    const TVyAccessDescription* d = FAccessDescriptions->Items(i);
    if (i) s += ItemSeparator;
    // FTitle starts with the bracket that closes the counter, giving "[1]Authority Info Access ".
    // The method appears as name and OID; for an OID without a known name both are the dotted
    // value, as in "1.2.3 (1.2.3)".
    s += Counter(i + 1) + FTitle + CRLF + u"Access Method=" + d->AccessMethod().FriendlyName() +
         u" (" + d->AccessMethod().Value() + u"); " + CRLF + u"Alternative Name: " +
         d->AccessLocation().ToString();
  }
  return s;
}

// Authority and subject access differ in the ASN.1 kind and the title passed to the shared base,
// whose constructor does the decoding.
TVyCertAuthorityInfoAccessExtension::TVyCertAuthorityInfoAccessExtension(StringView OID,
                                                                         bool Critical,
                                                                         TBytes Value)
    : TVyCertInfoAccessExtension(OID, Critical, std::move(Value),
                                 TVyASN1Kind::akAuthorityInfoAccess, u"]Authority Info Access ") {}

TVyCertSubjectInfoAccessExtension::TVyCertSubjectInfoAccessExtension(StringView OID, bool Critical,
                                                                     TBytes Value)
    : TVyCertInfoAccessExtension(OID, Critical, std::move(Value), TVyASN1Kind::akSubjectInfoAccess,
                                 u"]Subject Info Access ") {}

} // namespace lorq
