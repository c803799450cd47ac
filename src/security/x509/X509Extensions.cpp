/*
 * Turns the extension entries of a parsed structure into objects of the class that knows their
 * OID. ReadFromNode takes OID, flag and value from each entry and asks the factory, which searches
 * a fixed table and falls back to the plain base class. The chosen class decodes in its
 * constructor; when that raises EVyError, the list keeps a base-class object with the raw value
 * and the error code. FindByClass then looks entries up by exact class.
 */
#include "security/x509/X509Extensions.h"

#include <cstring>
#include <set>

#include "rtl/TextConvert.h"
#include "security/asn1/Asn1Codec.h"
#include "security/x509/X509CRLExtensions.h"
#include "security/x509/X509KeyExtensions.h"
#include "security/x509/X509PolicyExtensions.h"
#include "security/x509/X509SCT.h"

namespace lorq {

TVyCertificateExtension::TVyCertificateExtension(StringView OID, bool Critical, TBytes Value)
    : FExtnID(OID), FCritical(Critical), FExtnValue(std::move(Value)) {}

std::unique_ptr<TVyPersistent> TVyCertificateExtension::Clone() const {
  auto copy = std::make_unique<TVyCertificateExtension>(FExtnID.Value(), FCritical, FExtnValue);
  // The constructor starts with seSuccess, so the error must be carried over for the clone to show
  // it too.
  copy->FDecodeError = FDecodeError;
  return copy;
}

void TVyCertificateExtension::Assign(const TVyPersistent* Source) {
  const auto& src = AssignSource<TVyCertificateExtension>(Source);
  if (&src != this) {
    FExtnID.Assign(&src.FExtnID);
    FCritical = src.FCritical;
    FExtnValue = src.FExtnValue;
  }
  // A virtual call, so the object's own class decodes, also on self-assignment. It comes before
  // the update of FDecodeError, which may become seSuccess only after a decode that did not raise.
  ParseValue(FExtnValue);
  // A class that decodes has just decoded the value; the base class keeps what is known of it.
  if (std::strcmp(ClassName(), kClassName) != 0)
    FDecodeError = TVyErrorCode::seSuccess;
  else if (&src != this)
    FDecodeError = src.FDecodeError;
}

String TVyCertificateExtension::ToString() const {
  return BytesToHexStr(FExtnValue);
}

void TVyCertificateExtension::ParseValue(const TBytes&) {}

namespace {

using TFactory = std::unique_ptr<TVyCertificateExtension> (*)(StringView, bool, TBytes);

// One instance per class gives the table plain function pointers of a single type.
template <class T>
std::unique_ptr<TVyCertificateExtension> Make(StringView OID, bool Critical, TBytes Value) {
  return std::make_unique<T>(OID, Critical, std::move(Value));
}

struct TFactoryRow {
  const char16_t* Oid;
  TFactory Create;
};

const TFactoryRow FactoryRows[] = {
    {u"2.5.29.19", Make<TVyCertBasicConstraintsExtension>},
    {u"2.5.29.10", Make<TVyCertBasicConstraintsExtension>},
    {u"2.5.29.15", Make<TVyCertKeyUsageExtension>},
    {u"2.5.29.37", Make<TVyCertExtendedKeyUsageExtension>},
    {u"2.5.29.14", Make<TVyCertSubjectKeyIdentifierExtension>},
    {u"2.5.29.35", Make<TVyCertAuthorityKeyIdentifierExtension>},
    {u"2.5.29.1", Make<TVyCertAuthorityKeyIdentifierExtension>},
    {u"2.5.29.17", Make<TVyCertSubjectAlternativeNameExtension>},
    {u"2.5.29.18", Make<TVyCertIssuerAlternativeNameExtension>},
    {u"2.5.29.9", Make<TVyCertSubjectDirectoryAttributesExtension>},
    {u"2.5.29.32", Make<TVyCertPoliciesExtension>},
    {u"2.5.29.33", Make<TVyCertPolicyMappingsExtension>},
    {u"2.5.29.31", Make<TVyCertCRLDistributionPointsExtension>},
    {u"2.5.29.46", Make<TVyCertFreshestCRLExtension>},
    {u"1.3.6.1.5.5.7.1.1", Make<TVyCertAuthorityInfoAccessExtension>},
    {u"1.3.6.1.5.5.7.1.11", Make<TVyCertSubjectInfoAccessExtension>},
    {u"2.5.29.20", Make<TVyCRLNumberExtension>},
    {u"2.5.29.27", Make<TVyCRLDeltaIndicatorExtension>},
    {u"2.5.29.28", Make<TVyCRLIssuingDistributionPointExtension>},
    {u"2.5.29.21", Make<TVyCRLReasonCodeExtension>},
    {u"2.5.29.24", Make<TVyCRLInvalidityDateExtension>},
    {u"2.5.29.29", Make<TVyCRLCertificateIssuerExtension>},
    {u"1.3.6.1.4.1.11129.2.4.2", Make<TVyCertSCTListExtension>},
};

} // namespace

std::unique_ptr<TVyCertificateExtension> CreateCertificateExtension(StringView OID, bool Critical,
                                                                    TBytes Value) {
  for (const TFactoryRow& row : FactoryRows)
    if (OID == row.Oid) return row.Create(OID, Critical, std::move(Value));
  return std::make_unique<TVyCertificateExtension>(OID, Critical, std::move(Value));
}

void TVyExtensions::ReadFromNode(TVyLexemInfo* Node) {
  LORQ_ASSERT(Node);
  Clear();
  std::set<String> seen;
  for (int i = 0; i < Node->Count(); ++i) {
    TVyLexemInfo* item = Node->Items(i);
    String oid = item->Nodes(u"ExtnID")->AsOID();
    if (!seen.insert(oid).second) {
      // Which of the two holds would be a guess.
      Clear();
      throw EVyError(TVyErrorCode::seWrongExtensionData);
    }
    TVyLexemInfo* critical = item->Nodes(u"Critical");
    // An absent flag means not critical.
    bool isCritical = !critical->IsEmpty() && critical->AsBoolean();
    TBytes value = item->Nodes(u"ExtnValue")->AsBytes();
    try {
      // The value is passed as a copy, because the handler below still needs it when decoding
      // raises.
      Add(CreateCertificateExtension(oid, isCritical, value));
    } catch (const EVyError& e) {
      // The base constructor does not decode, so the same value cannot raise a decoding error
      // again here.
      auto raw = std::make_unique<TVyCertificateExtension>(oid, isCritical, std::move(value));
      raw->FDecodeError = e.ErrorCode();
      Add(std::move(raw));
    }
  }
}

TVyCertificateExtension*
TVyExtensions::FindByClass(TVyCertificateExtensionClass ExtensionClass) const {
  // Names are compared for equality, which is what lets the template form cast to T. An entry kept
  // undecoded has the base class's name, so it is not found under the class of its OID.
  for (int i = 0; i < Count(); ++i)
    if (std::strcmp(Items(i)->ClassName(), ExtensionClass->Name) == 0) return Items(i);
  return nullptr;
}

} // namespace lorq
