/*
 * Decodes the DER value of a certificate's key and name extensions into typed fields and renders
 * those fields as display text. Construction hands the raw bytes to the base class and then runs
 * ParseValue on the stored copy, so an object built from a value is ready to query or has thrown.
 * Each ParseValue borrows a codec, loads the schema that fits the extension and copies what it
 * needs out of named nodes. ToString works from the decoded fields alone and never goes back to
 * the bytes. Where a list is held by pointer, null means that no value has been decoded yet.
 */
#include "security/x509/X509KeyExtensions.h"

#include "rtl/Strings.h"
#include "rtl/TextConvert.h"
#include "security/asn1/Asn1Codec.h"
#include "security/x509/X509Codec.h"

namespace lorq {

using ambrel::CRLF;

// ---- basic constraints ----

TVyCertBasicConstraintsExtension::TVyCertBasicConstraintsExtension(StringView OID, bool Critical,
                                                                   TBytes Value)
    : TVyCertificateExtension(OID, Critical, std::move(Value)) {
  // Value was moved into the base, so the stored member is parsed and not the parameter. The call
  // belongs in this constructor: while the base constructor runs, virtual dispatch cannot reach
  // this override, and the field initializers of this class would overwrite its results.
  ParseValue(FExtnValue);
}

void TVyCertBasicConstraintsExtension::ParseValue(const TBytes& Value) {
  // The OID picks the schema, so the base must have set FExtnID before this runs.
  const bool old = FExtnID.Value() == u"2.5.29.10";
  // lent has to stay in scope for as long as codec and its nodes are in use.
  TVyThreadCodec lent;
  TVyASN1Compiler& codec = ambrel::LoadExtension(
      lent, old ? TVyASN1Kind::akBasicConstraintsOld : TVyASN1Kind::akBasicConstraints, Value);
  TVyLexemInfo* info = codec.Nodes(u"Info");
  if (old) {
    TBytes subjectType = info->Nodes(u"SubjectType")->AsBytes();
    // Bit 0 of a BIT STRING is the top bit of its first byte: 0x80 means CA, while 0x40 sets only
    // bit 1 and gives false. An empty string also counts as not a CA.
    FCA = !subjectType.empty() && (subjectType[0] & 0x80);
  } else {
    TVyLexemInfo* ca = info->Nodes(u"CA");
    // An absent flag means false, the default that the standard gives cA.
    FCA = ambrel::Present(*ca) && ca->AsBoolean();
  }
  TVyLexemInfo* len = info->Nodes(u"Len");
  // Presence is kept apart from the number because a limit of 0 is a real constraint, whereas no
  // limit at all also leaves 0 in FPathLenConstraint.
  FHasPathLenConstraint = ambrel::Present(*len);
  FPathLenConstraint = 0;
  if (FHasPathLenConstraint) {
    // Read into 64 bits so that the range check sees the whole number: 2147483648 is refused here,
    // while 2147483647 still fits.
    int64_t n = len->AsInteger();
    // RFC 5280 allows 0 .. MAX; a value the field cannot hold must not wrap into another one.
    if (n < 0 || n > INT32_MAX) throw EVyError(TVyErrorCode::seWrongExtensionData);
    FPathLenConstraint = static_cast<int32_t>(n);
  }
}

String TVyCertBasicConstraintsExtension::ToString() const {
  return String(u"Subject Type=") + (FCA ? u"CA" : u"End Entity") + u"; Path Length Constraint=" +
         (FHasPathLenConstraint ? IntToStr(FPathLenConstraint) : String(u"None"));
}

// ---- key usage ----

namespace {
// Indexed by the ordinal of TVyKeyUsageFlag, so the order must follow the enum and a new flag
// needs a name here.
constexpr const char16_t* KeyUsageNames[] = {
    u"Digital Signature", u"Non-Repudiation", u"Key Encipherment",
    u"Data Encipherment", u"Key Agreement",   u"Certificate Signing",
    u"CRL Signing",       u"Encipher Only",   u"Decipher Only"};
} // namespace

TVyCertKeyUsageExtension::TVyCertKeyUsageExtension(StringView OID, bool Critical, TBytes Value)
    : TVyCertificateExtension(OID, Critical, std::move(Value)) {
  ParseValue(FExtnValue);
}

void TVyCertKeyUsageExtension::ParseValue(const TBytes& Value) {
  // Cleared before decoding, because the code below only adds flags and a second parse would
  // otherwise keep the old ones.
  FKeyUsage = {};
  TVyThreadCodec lent;
  TVyASN1Compiler& codec = ambrel::LoadExtension(lent, TVyASN1Kind::akKeyUsage, Value);
  // Bits count from the top of the first byte. For 0x06, the masks 0x80 >> 5 = 0x04 and 0x80 >> 6
  // = 0x02 match, which sets kuKeyCertSign and kuCRLSign.
  TBytes bits = codec.Nodes(u"Data")->AsBytes();
  if (!bits.empty())
    for (int i = 0; i < 8; ++i)
      if (bits[0] & (0x80 >> i)) FKeyUsage.Include(static_cast<TVyKeyUsageFlag>(i));
  // The ninth flag is the top bit of a second byte, which DER leaves out when no bit in it is set;
  // hence the size check.
  if (bits.size() > 1 && (bits[1] & 0x80)) FKeyUsage.Include(TVyKeyUsageFlag::kuDecipherOnly);
}

String TVyCertKeyUsageExtension::ToString() const {
  String s;
  for (int i = 0; i <= static_cast<int>(TVyKeyUsageFlag::kuDecipherOnly); ++i) {
    if (!FKeyUsage.Contains(static_cast<TVyKeyUsageFlag>(i))) continue;
    // Tests the text and not i, since the first flag that is set may come after several skipped
    // ones.
    if (!s.empty()) s += u", ";
    s += KeyUsageNames[i];
  }
  return s;
}

// ---- extended key usage ----

TVyCertExtendedKeyUsageExtension::TVyCertExtendedKeyUsageExtension(StringView OID, bool Critical,
                                                                   TBytes Value)
    : TVyCertificateExtension(OID, Critical, std::move(Value)) {
  ParseValue(FExtnValue);
}

void TVyCertExtendedKeyUsageExtension::ParseValue(const TBytes& Value) {
  // usages refers to the list that FUsages owns, so the entries added below land in the member.
  TVyOidList& usages = ambrel::ResetList(FUsages);
  TVyThreadCodec lent;
  TVyASN1Compiler& codec = ambrel::LoadExtension(lent, TVyASN1Kind::akExtendedKeyUsage, Value);
  TVyLexemInfo* list = codec.Nodes(u"Usage");
  for (int i = 0; i < list->Count(); ++i)
    usages.Add(std::make_unique<TVyOid>(list->Items(i)->Nodes(u"ID")->AsOID()));
}

String TVyCertExtendedKeyUsageExtension::ToString() const {
  String s;
  // The null test covers an object that has not decoded a value; the text is then empty.
  for (int i = 0; FUsages && i < FUsages->Count(); ++i) {
    const TVyOid* oid = FUsages->Items(i);
    if (i) s += u", ";
    // An OID without a friendly name shows its dotted form twice, as in "1.2.3 (1.2.3)".
    s += oid->FriendlyName() + u" (" + oid->Value() + u")";
  }
  return s;
}

// ---- key identifiers ----

TVyCertSubjectKeyIdentifierExtension::TVyCertSubjectKeyIdentifierExtension(StringView OID,
                                                                           bool Critical,
                                                                           TBytes Value)
    : TVyCertificateExtension(OID, Critical, std::move(Value)) {
  ParseValue(FExtnValue);
}

void TVyCertSubjectKeyIdentifierExtension::ParseValue(const TBytes& Value) {
  TVyThreadCodec lent;
  TVyASN1Compiler& codec = ambrel::LoadExtension(lent, TVyASN1Kind::akSubjectKeyIdentifier, Value);
  // Kept as text, two digits per byte: the bytes 0A FF become "0AFF".
  FKeyIdentifier = BytesToHexStr(codec.Nodes(u"Data")->AsBytes());
}

TVyCertAuthorityKeyIdentifierExtension::TVyCertAuthorityKeyIdentifierExtension(StringView OID,
                                                                               bool Critical,
                                                                               TBytes Value)
    : TVyCertificateExtension(OID, Critical, std::move(Value)) {
  ParseValue(FExtnValue);
}

void TVyCertAuthorityKeyIdentifierExtension::ParseValue(const TBytes& Value) {
  TVyGeneralNames& issuer = ambrel::ResetList(FIssuer);
  const bool old = FExtnID.Value() == u"2.5.29.1";
  TVyThreadCodec lent;
  TVyASN1Compiler& codec = ambrel::LoadExtension(
      lent, old ? TVyASN1Kind::akAuthorityKeyIdentifierOld : TVyASN1Kind::akAuthorityKeyIdentifier,
      Value);
  FKeyIdentifier = BytesToHexStr(codec.Nodes(u"KeyID")->AsBytes());
  TVyLexemInfo* serial = codec.Nodes(u"SerialNumber");
  // An empty string stands for an absent serial number, and ToString relies on that to leave the
  // part out.
  FSerialNumber = ambrel::Present(*serial) ? serial->AsString() : String();
  TVyLexemInfo* names = codec.Nodes(u"Issuer");
  // The current form holds ordinary general names, so the shared reader sets their types and
  // values.
  if (!old) {
    issuer.ReadFromNode(names);
    return;
  }
  // The old form wraps a directory name in each item. The name type is left empty, which
  // TVyGeneralName::Equals accepts as a directory name.
  for (int i = 0; ambrel::Present(*names) && i < names->Count(); ++i) {
    auto name = std::make_unique<TVyGeneralName>();
    name->DirectoryName().ReadFromNode(names->Items(i)->Nodes(u"DirectoryName"));
    // An untyped name prints its value and not its directory name, so the text has to be stored
    // here, after the name was read.
    name->SetValue(name->DirectoryName().ToString());
    issuer.Add(std::move(name));
  }
}

String TVyCertAuthorityKeyIdentifierExtension::ToString() const {
  // ParseValue creates the issuer list even when the value names no issuer, so null means that
  // nothing was decoded.
  if (!FIssuer) return String();
  String s = u"KeyID=" + FKeyIdentifier;
  if (FIssuer->Count())
    s += String(u"; ") + CRLF + u"Certificate Issuer: " + CRLF + FIssuer->ToString();
  if (!FSerialNumber.empty())
    s += String(u"; ") + CRLF + u"Certificate SerialNumber=" + FSerialNumber;
  return s;
}

// ---- alternative names ----

TVyCertAlternativeNameExtension::TVyCertAlternativeNameExtension(StringView OID, bool Critical,
                                                                 TBytes Value)
    : TVyCertificateExtension(OID, Critical, std::move(Value)) {
  ParseValue(FExtnValue);
}

void TVyCertAlternativeNameExtension::ParseValue(const TBytes& Value) {
  // Subject and issuer alternative names share this decoder; neither subclass overrides it, which
  // is why the call from the base constructor is enough for both.
  TVyGeneralNames& names = ambrel::ResetList(FNames);
  TVyThreadCodec lent;
  TVyASN1Compiler& codec = ambrel::LoadExtension(lent, TVyASN1Kind::akGeneralNames, Value);
  names.ReadFromNode(codec.Nodes(u"GeneralNames"));
}

String TVyCertAlternativeNameExtension::ToString() const {
  return FNames ? FNames->ToString() : String();
}

// The base constructor has decoded the value already.
TVyCertSubjectAlternativeNameExtension::TVyCertSubjectAlternativeNameExtension(StringView OID,
                                                                               bool Critical,
                                                                               TBytes Value)
    : TVyCertAlternativeNameExtension(OID, Critical, std::move(Value)) {}

TVyCertIssuerAlternativeNameExtension::TVyCertIssuerAlternativeNameExtension(StringView OID,
                                                                             bool Critical,
                                                                             TBytes Value)
    : TVyCertAlternativeNameExtension(OID, Critical, std::move(Value)) {}

// ---- subject directory attributes ----

TVyCertSubjectDirectoryAttributesExtension::TVyCertSubjectDirectoryAttributesExtension(
    StringView OID, bool Critical, TBytes Value)
    : TVyCertificateExtension(OID, Critical, std::move(Value)) {
  ParseValue(FExtnValue);
}

void TVyCertSubjectDirectoryAttributesExtension::ParseValue(const TBytes& Value) {
  TVyASN1Attributes& attributes = ambrel::ResetList(FAttributes);
  // RFC 5280 makes the list a SEQUENCE OF Attribute, the schema a SET OF; the content is the
  // same, so the SEQUENCE is read as the SET that the schema expects.
  TBytes list = Value;
  // Only the tag byte of the local copy changes: 30 05 becomes 31 05, with length and content as
  // they were. FExtnValue keeps the bytes of the certificate, and a value that already starts with
  // 0x31 passes through as it is.
  if (!list.empty() && list[0] == 0x30) list[0] = 0x31;
  TVyThreadCodec lent;
  TVyASN1Compiler& codec =
      ambrel::LoadExtension(lent, TVyASN1Kind::akSubjectDirectoryAttributes, list);
  attributes.ReadFromNode(codec.Nodes(u"Attributes"));
}

String TVyCertSubjectDirectoryAttributesExtension::ToString() const {
  String s;
  // Attributes are separated by "; " and a line break, the values within one by ", ": type A with
  // values 1 and 2 gives "A: 1, 2".
  for (int i = 0; FAttributes && i < FAttributes->Count(); ++i) {
    const TVyASN1Attribute* a = FAttributes->Items(i);
    if (i) s += String(u"; ") + CRLF;
    s += a->Type().FriendlyName() + u": ";
    for (int j = 0; j < a->ValueCount(); ++j) {
      if (j) s += u", ";
      s += a->Values(j)->AsString();
    }
  }
  return s;
}

} // namespace lorq
