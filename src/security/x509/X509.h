#pragma once
// The X.509 value classes: object and algorithm identifiers, attributes, distinguished and
// general names, and the certificate, CRL and CRL-entry extensions with their list; and the
// binding through which the certificate classes fill them from a parsed structure.
#include "security/x509/X509CRLExtensions.h"
#include "security/x509/X509KeyExtensions.h"
#include "security/x509/X509PolicyExtensions.h"
#include "security/x509/X509SCT.h"

namespace lorq {

// For the certificate classes: read values from nodes of a parsed structure, set the change
// events of an OID, and make OIDs and algorithm identifiers read-only.
class TVyASN1Binding {
public:
  TVyASN1Binding() = delete;
  static void ReadAlgorithmIdentifier(TVyAlgorithmIdentifier& Target, TVyLexemInfo* Node) {
    Target.ReadFromNode(Node);
  }
  static void ReadDistinguishedName(TVyDistinguishedName& Target, TVyLexemInfo* Node) {
    Target.ReadFromNode(Node);
  }
  static void ReadAttributes(TVyASN1Attributes& Target, TVyLexemInfo* Node) {
    Target.ReadFromNode(Node);
  }
  static void ReadExtensions(TVyExtensions& Target, TVyLexemInfo* Node) {
    Target.ReadFromNode(Node);
  }
  static void SetOidOnChanging(TVyOid& Target, TVyOid::TNotifyEvent Event) {
    Target.FOnChanging = std::move(Event);
  }
  static void SetOidOnChange(TVyOid& Target, TVyOid::TNotifyEvent Event) {
    Target.FOnChange = std::move(Event);
  }
  static void SetOidReadOnly(TVyOid& Target, bool Value) { Target.SetReadOnly(Value); }
  static void SetAlgorithmReadOnly(TVyAlgorithmIdentifier& Target, bool Value) {
    Target.SetReadOnly(Value);
  }
};

} // namespace lorq
