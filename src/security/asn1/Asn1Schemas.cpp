/*
 * Holds one schema text per ASN.1 structure kind, written in the language that
 * TVyASN1Compiler::ParseSchema reads. The constructor joins small local fragments into larger
 * ones, then fills an array indexed by the numeric value of the kind. SchemaText builds that table
 * on its first call and afterwards only looks texts up, so callers share the same strings.
 * Fragments are pasted in as plain text: each must be declared before those that use it, and a
 * change to one reaches every text that contains it. Nothing here checks the syntax, so a mistake
 * surfaces only when the text is parsed.
 */
#include "security/asn1/Asn1Schemas.h"

#include <initializer_list>

namespace lorq {

namespace {

String Cat(std::initializer_list<StringView> parts) {
  String s;
  for (StringView p : parts)
    s += p;
  return s;
}

// The texts are built once from the shared fragments (algorithm identifiers, names, times,
// extensions, ...), so a fragment is written in one place only.
struct TSchemaTable {
  // The position must equal the numeric value of the kind named beside each assignment. A kind
  // inserted in the middle of the enum shifts the later numbers, and an index without an
  // assignment stays an empty string.
  String Texts[ASN1KindCount];
  TSchemaTable();
};

// Most fragments start at their type keyword, so the place that uses them can put a name, OPTIONAL
// and a tag in front, in that order. OTHERKEY, KARI, KEKRI and PWRI already bring part of that
// prefix along.
TSchemaTable::TSchemaTable() {
  const String ALGID = Cat({u"SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY}"});
  // SEQ[] and SET[] mark repeated elements, and the body describes a single one: a list of sets,
  // each holding pairs of OID and value.
  const String NAME = Cat({u"SEQ[] {\"Attrs\" SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" "
                           u"ANY}}}"});
  // Two plain, untagged alternatives, the shape that ParseElements looks for when it folds a
  // CHOICE into a single node.
  const String TIME = Cat({u"CHOICE {UTCTIME, GENTIME}"});
  const String EXTS = Cat({u"SEQ[] {SEQ {\"ExtnID\" OID, \"Critical\" OPTIONAL BOOL, \"ExtnValue\" "
                           u"OCTSTR}}"});
  const String ATTRS = Cat({u"SET[] {SEQ {\"Type\" OID, \"Values\" SET[] {\"Value\" ANY}}}"});
  const String RSAPRIV =
      Cat({u"SEQ {\"Version\" INT, \"PubMod\" INT, \"PubExp\" INT, \"D\" INT, \"P\" "
           u"INT, \"Q\" INT, \"DP\" INT, \"DQ\" INT, \"U\" INT}"});
  // The three forms differ by type: OID, SEQ or NULL. The comma after Seed's BIT, right before the
  // brace, is legal, since ParseElements stops when only that separator is left in the body.
  const String ECPARAMS =
      Cat({u"CHOICE {\"Named\" OID,\"Specified\" SEQ {\"Version\" INT,\"FieldID\" "
           u"SEQ {\"FieldType\" OID,\"Params\" CHOICE {\"PrimeP\" INT, "
           u"\"CharacteristicTwo\" SEQ {\"M\" INT,\"Basis\" OID,\"Params\" CHOICE "
           u"{\"NULL\" NULL,\"Trinomial\" INT,\"Pentanomial\" SEQ {\"k1\" INT,\"k2\" "
           u"INT,\"k3\" INT},\"Other\" ANY}}}},\"Curve\" SEQ {\"A\" OCTSTR,\"B\" "
           u"OCTSTR,\"Seed\" OPTIONAL BIT,},\"Base\" OCTSTR,\"Order\" INT,"
           u"\"Cofactor\" OPTIONAL INT,\"Hash\" OPTIONAL SEQ {\"Algorithm\" OID, "
           u"\"Parameters\" OPTIONAL ANY}},\"ImplicitCA\" NULL}"});
  // The OID in parentheses is a fixed value, which pins this fragment to one key derivation
  // function, while the OID of the encryption scheme is left open. akPBES2Parameters spells the
  // same text out again, so both need the same edits.
  const String PBES2 = Cat({u"SEQ {\"KeyDerivationFunc\"  SEQ {OID(1.2.840.113549.1.5.12), SEQ "
                            u"{\"Salt\" OCTSTR, \"Iters\" INT}},\"EncryptionScheme\" SEQ {\"Algo\" "
                            u"OID, \"IV\" OCTSTR}}"});
  // Version needs its [0] because another INT follows: untagged, an absent version could not be
  // told from the serial number. [0] INT is explicit, so tag 0xA0 wraps a complete INT; [1]
  // IMPLICIT BIT is 0x81 with the bits directly inside; [3] wraps the whole extension list in
  // 0xA3.
  const String TBS =
      Cat({u"SEQ {\"Version\" OPTIONAL [0] INT,\"SerialNumber\" INT,\"Signature\" ", ALGID,
           u",\"Issuer\" ", NAME, u",\"Validity\" SEQ {\"NotBefore\" ", TIME, u", \"NotAfter\" ",
           TIME, u"},\"Subject\" ", NAME, u",\"SubjectPublicKeyInfo\" SEQ {\"Algorithm\" ", ALGID,
           u", \"SubjectPublicKey\" BIT},\"IssuerUniqueID\" OPTIONAL [1] IMPLICIT "
           u"BIT,\"SubjectUniqueID\" OPTIONAL [2] IMPLICIT BIT,\"Extensions\" "
           u"OPTIONAL [3] ",
           EXTS, u"}"});
  const String CERT = Cat({u"SEQ {\"TBSCertificate\" ", TBS, u",\"SignatureAlgorithm\" ", ALGID,
                           u",\"SignatureValue\" BIT}"});
  // Tags 0 to 8 alone tell the alternatives apart. DirectoryName has no IMPLICIT, so its node is a
  // 0xA4 wrapper around NAME. With IMPLICIT the tag byte would still be 0xA4, as NAME is a SEQ,
  // but the node would be the name list itself and the structure would be one level short.
  const String GNAME =
      Cat({u"CHOICE {\"OtherName\" [0] IMPLICIT SEQ {\"TypeId\" OID, \"Value\" [0] "
           u"ANY},\"Rfc822Name\" [1] IMPLICIT IA5STR,\"DNSName\" [2] IMPLICIT IA5STR,"
           u"\"X400Address\" [3] IMPLICIT SEQ {ANY},\"DirectoryName\" [4] ",
           NAME,
           u",\"EdiPartyName\" [5] IMPLICIT SEQ {\"NameAssigner\" OPTIONAL [0] ANY, "
           u"\"PartyName\" [1] ANY},\"URL\" [6] IMPLICIT IA5STR,\"IPAddress\" [7] "
           u"IMPLICIT OCTSTR,\"RegisteredID\" [8] IMPLICIT OID}"});
  const String GNAMES = Cat({u"SEQ[] {\"Name\" ", GNAME, u"}"});
  const String ISSUERSERIAL = Cat({u"SEQ {\"Issuer\" ", NAME, u",  \"SerialNumber\" INT}"});
  const String SID = Cat({u"CHOICE {\"IssuerAndSerialNumber\" ", ISSUERSERIAL,
                          u",\"SubjectKeyIdentifier\" [0] IMPLICIT OCTSTR}"});
  // SignedAttrs takes tag 0xA0 and UnsignedAttrs 0xA1 in place of the SET tag. CMS computes the
  // signature over the attributes under their SET tag, the form akAttributes describes;
  // akAttributes0 and akAttributes1 describe the tagged forms.
  const String SIGNERINFO =
      Cat({u"SEQ {\"Version\" INT,\"Sid\" ", SID, u",\"DigestAlgorithm\" ", ALGID,
           u",\"SignedAttrs\" OPTIONAL [0] IMPLICIT ", ATTRS, u",\"SignatureAlgorithm\" ", ALGID,
           u",\"Signature\" OCTSTR,\"UnsignedAttrs\" OPTIONAL [1] IMPLICIT ", ATTRS, u"}"});
  // Starts with its own name and OPTIONAL, so it is pasted bare as the last field of a body; a
  // name or tag put before it would not parse.
  const String OTHERKEY = Cat({u"\"OtherKeyAttribute\" OPTIONAL SEQ {\"KeyAttrId\" OID,\"KeyAttr\" "
                               u"OPTIONAL ANY}"});
  const String KTRI = Cat({u"SEQ {\"Version\" INT,\"RecipientIdentifier\" ", SID,
                           u",\"KeyEncryptionAlgorithm\" ", ALGID, u",\"EncryptedKey\" OCTSTR}"});
  // The tag is part of the fragment, as in KEKRI and PWRI. A user may put a name in front but not
  // another tag, which ParseElements rejects. Originator's [0] has to be explicit, because
  // IMPLICIT on a CHOICE is an error there.
  const String KARI = Cat({u"[1] SEQ {\"Version\" INT,\"Originator\" [0] CHOICE "
                           u"{\"IssuerAndSerialNumber\" ",
                           ISSUERSERIAL,
                           u",\"SubjectKeyIdentifier\" [0] IMPLICIT OCTSTR,\"PublicKey\" [1] SEQ "
                           u"{\"Algorithm\" ",
                           ALGID,
                           u",\"PublicKey\" BIT}},\"Ukm\" OPTIONAL [1] OCTSTR,"
                           u"\"KeyEncryptionAlgorithm\" ",
                           ALGID,
                           u",\"RecipientEncryptedKeys\" SEQ[] {\"RecipientEncryptedKey\" SEQ "
                           u"{\"Rid\" CHOICE {\"IssuerAndSerialNumber\" ",
                           ISSUERSERIAL,
                           u",\"KeyId\" [0] IMPLICIT SEQ {\"SubjectKeyIdentifier\" OCTSTR,\"Date\" "
                           u"OPTIONAL GENTIME,",
                           OTHERKEY, u"}},\"EncryptedKey\" OCTSTR}}}"});
  const String KEKRI =
      Cat({u"[2] SEQ {\"Version\" INT,\"KEKIdentifier\" SEQ {\"KeyIdentifier\" "
           u"OCTSTR,\"Date\" OPTIONAL GENTIME,",
           OTHERKEY, u"},\"KeyEncryptionAlgorithm\" ", ALGID, u",\"EncryptedKey\" OCTSTR}"});
  // KeyDerivationAlgorithm and KeyEncryptionAlgorithm are both ALGID; the [0] on the optional
  // first one, tag 0xA0, shows whether it is present.
  const String PWRI =
      Cat({u"[3] SEQ {\"Version\" INT,\"KeyDerivationAlgorithm\" OPTIONAL [0] ", ALGID,
           u",\"KeyEncryptionAlgorithm\" ", ALGID, u",\"EncryptedKey\" OCTSTR}"});
  // Version needs no tag here, unlike in TBS, because the next field is a SEQ and cannot be
  // mistaken for an INT. Entry extensions stay ANY, while the extensions of the list itself are
  // described in full.
  const String CRL =
      Cat({u"SEQ {\"TBSCertList\" SEQ {\"Version\" OPTIONAL INT,\"Signature\" ", ALGID,
           u",\"Issuer\" ", NAME, u",\"ThisUpdate\" ", TIME, u",\"NextUpdate\" OPTIONAL ", TIME,
           u",\"RevokedCertificates\" OPTIONAL SEQ[] {SEQ {\"UserCertificate\" INT,"
           u"\"RevocationDate\" ",
           TIME, u",\"CrlEntryExtensions\" OPTIONAL ANY}},\"CrlExtensions\" OPTIONAL [0] ", EXTS,
           u"},\"SignatureAlgorithm\" ", ALGID, u",\"SignatureValue\" BIT}"});
  const String CRLSET = Cat({u"SET[] {CHOICE {\"Crl\" ", CRL,
                             u", \"Other\" [1] IMPLICIT SEQ {\"OtherRevInfoFormat\" OID, "
                             u"\"OtherRevInfo\" ANY}}}"});
  // The plain certificate is the untagged alternative and the others take tags 0xA0 to 0xA3, so a
  // further alternative needs a free tag number.
  const String CERTSET =
      Cat({u"SET[] {\"CertificateDesc\" CHOICE {\"Certificate\" ", CERT,
           u",\"ExtendedCertificate\" [0] IMPLICIT SEQ {\"ExtendedCertificateInfo\" "
           u"SEQ {\"Version\" INT,\"Certificate\" ",
           CERT, u",\"Attributes\" ", ATTRS, u"},\"SignatureAlgorithm\" ", ALGID,
           u",\"Signature\" BIT},\"v1AttrCert\" [1] IMPLICIT SEQ {ANY},"
           u"\"v2AttrCert\" [2] IMPLICIT SEQ {\"Acinfo\" ANY,\"SignatureAlgorithm\" ",
           ALGID,
           u",\"SignatureValue\" BIT},\"Other\" [3] IMPLICIT SEQ "
           u"{\"OtherCertFormat\" OID, \"OtherCert\" ANY}}}"});
  Texts[0] = CERT;                                                       // akCertificate
  Texts[1] = Cat({u"SEQ {\"R\" INT, \"S\" INT}"});                       // akDSASignature
  Texts[2] = Cat({u"\"Parameters\" ENUM"});                              // akEnumParameters
  Texts[3] = ECPARAMS;                                                   // akECParameters
  Texts[4] = Cat({u"SEQ {\"PubMod\" INT, \"PubExp\" INT}"});             // akRSAPublicKey
  Texts[5] = RSAPRIV;                                                    // akRSAPrivateKey
  Texts[6] = Cat({u"SEQ {\"P\" INT, \"Q\" INT, \"G\" INT, \"Y\" INT}"}); // akDSAPublicKey
  Texts[7] = Cat({u"SEQ {\"Version\" INT, \"P\" INT, \"Q\" INT, \"G\" INT, \"Y\" INT, \"X\" "
                  u"INT}"}); // akDSAPrivateKey
  Texts[8] =
      Cat({u"SEQ {\"Algorithm\" ", ALGID, u",\"SubjectPublicKey\" BIT}"}); // akSubjectPublicKeyInfo
  Texts[9] = Cat({u"OCTSTR"});                                             // akOctetString
  // Params is an explicit [0], since ECPARAMS is a CHOICE and cannot be implicit. The same SEQ is
  // written out again inside akPKCS8ECPrivateKey, so the two need the same edits.
  Texts[10] = Cat({u"SEQ {\"Version\" INT,\"PrivateKey\" OCTSTR,\"Params\" OPTIONAL [0] ", ECPARAMS,
                   u",\"PublicKey\" OPTIONAL [1] BIT}"}); // akECPrivateKey
  // A body after OCTSTR means that the octets hold another encoded structure, here the RSA key.
  // The parser itself clears the empty state of the fixed OID and the NULL. akPKCS8PrivateKey is
  // the open form, with any algorithm and undivided key octets.
  Texts[11] = Cat({u"SEQ {\"Version\" INT,\"PrivateKeyAlgorithm\" SEQ {\"Algorithm\" "
                   u"OID(1.2.840.113549.1.1.1), \"Parameters\" NULL},\"PrivateKey\" OCTSTR {",
                   RSAPRIV, u"}}"}); // akPKCS8RSAPrivateKey
  Texts[12] = Cat({u"SEQ {\"Version\" INT,\"PrivateKeyAlgorithm\" SEQ {\"Algorithm\" "
                   u"OID(1.2.840.10040.4.1), \"Parameters\" SEQ {\"P\" INT, \"Q\" INT, \"G\" "
                   u"INT}},\"PrivateKey\" OCTSTR {\"X\" INT}}"}); // akPKCS8DSAPrivateKey
  // RFC 8410 keys leave the algorithm parameters out, so they are optional here.
  Texts[13] = Cat({u"SEQ {\"Version\" INT,\"PrivateKeyAlgorithm\" SEQ {\"Algorithm\" "
                   u"OID(1.3.101.112), \"Parameters\" OPTIONAL ANY},\"PrivateKey\" OCTSTR "
                   u"{\"PrivateKeyPoint\" OCTSTR}}"}); // akPKCS8Ed25519PrivateKey
  Texts[14] = Cat({u"SEQ {\"Version\" INT,\"PrivateKeyAlgorithm\" SEQ {\"Algorithm\" "
                   u"OID(1.2.840.10045.2.1), \"Parameters\" ANY},\"PrivateKey\" OCTSTR {SEQ "
                   u"{\"Version\" INT,\"PrivateKey\" OCTSTR,\"Params\" OPTIONAL [0] ",
                   ECPARAMS, u",\"PublicKey\" OPTIONAL [1] BIT}}}"}); // akPKCS8ECPrivateKey
  Texts[15] = Cat({u"SEQ {\"EncryptionAlgorithm\" SEQ {\"Algorithm\" "
                   u"OID(1.2.840.113549.1.5.13),\"Parameters\" ",
                   PBES2, u"},\"EncryptedData\" OCTSTR}"}); // akPKCS8PBES2PrivateKey
  // Every field is optional and tagged, so an empty SEQ is a valid value, and each field is known
  // by its tag even when earlier ones are left out.
  Texts[16] = Cat({u"SEQ {\"HashAlgorithm\" OPTIONAL [0] ", ALGID,
                   u",\"MaskGenAlgorithm\" OPTIONAL [1] SEQ {\"Algorithm\" OID, "
                   u"\"Parameters\" OPTIONAL ",
                   ALGID, u"},\"PSourceAlgorithm\" OPTIONAL [2] ANY}"}); // akRSAOAEPParams
  Texts[17] = Cat(
      {u"SEQ {\"HashAlgorithm\" OPTIONAL [0] ", ALGID,
       u",\"MaskGenAlgorithm\" OPTIONAL [1] SEQ {\"Algorithm\" OID, "
       u"\"Parameters\" OPTIONAL ",
       ALGID,
       u"},\"SaltLength\" OPTIONAL [2] INT,\"TrailerField\" OPTIONAL [3] INT}"}); // akRSAPSSParams
  // Two elements at the top level with no SEQ around them: ParseElements keeps reading until the
  // text ends, so both become children of the caller's container.
  Texts[18] = Cat({u"\"AttrType\" OID, \"AttrValue\" ANY"}); // akAttributeTypeAndValue
  Texts[19] = Cat({u"SEQ {\"Type\" OID, \"Values\" SET[] {\"Value\" ANY}}"}); // akAttribute
  Texts[20] = Cat(
      {u"SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}"}); // akRelativeDistinguishedName
  Texts[21] = NAME;                                                     // akName
  Texts[22] = ISSUERSERIAL;                                             // akIssuerAndSerialNumber
  Texts[23] = Cat({u"[0] IMPLICIT OCTSTR"});                            // akCMSSubjectKeyIdentifier
  Texts[24] = Cat({u"[0] IMPLICIT SEQ {\"SubjectKeyIdentifier\" OCTSTR,\"Date\" OPTIONAL "
                   u"GENTIME,",
                   OTHERKEY, u"}"}); // akCMSRecipientKeyIdentifier
  Texts[25] =
      Cat({u"[1] SEQ {\"Algorithm\" ", ALGID, u",\"PublicKey\" BIT}"}); // akCMSOriginatorPublicKey
  Texts[26] = Cat(
      {u"\"Attrs\" ARRAY[] {SEQ {\"AttrType\" OID, \"AttrValue\" OPTIONAL ANY}}"}); // akAttributeArray
  Texts[27] = SIGNERINFO; // akCMSSignerInfo
  // Certificates, Crls and SignerInfos are all SETs; tags 0xA0 and 0xA1 on the first two let
  // either be left out without confusion. eContent is OPTIONAL because a detached signature
  // carries no content.
  Texts[28] = Cat({u"SEQ {\"ContentType\" OID,\"Content\" [0] SEQ {\"Version\" INT,"
                   u"\"DigestAlgorithms\" SET[] {",
                   ALGID,
                   u"},\"EncapContentInfo\" SEQ {\"eContentType\" OID,\"eContent\" OPTIONAL "
                   u"[0] OCTSTR},\"Certificates\" OPTIONAL [0] IMPLICIT ",
                   CERTSET, u",\"Crls\" OPTIONAL [1] IMPLICIT ", CRLSET,
                   u",\"SignerInfos\" SET[] {", SIGNERINFO, u"}}}"}); // akCMSSignedData
  Texts[29] = KTRI;                                                   // akCMSKeyTransRecipientInfo
  Texts[30] = KARI;                                                   // akCMSKeyAgreeRecipientInfo
  Texts[31] = KEKRI;                                                  // akCMSKEKRecipientInfo
  Texts[32] = PWRI;                                                   // akCMSPasswordRecipientInfo
  // Only ktri has no tag; kari, kekri and pwri bring 1 to 3 from their fragments, and ori writes
  // its [4] here. EncryptedContent is an implicit [0], tag 0x80, so the ciphertext sits directly
  // in the field without an inner OCTSTR header.
  Texts[33] = Cat({u"SEQ {\"ContentType\" OID,\"Content\" [0] SEQ {\"Version\" INT,"
                   u"\"OriginatorInfo\" OPTIONAL [0] IMPLICIT SEQ {\"Certificates\" OPTIONAL "
                   u"[0] IMPLICIT ",
                   CERTSET, u",\"Crls\" OPTIONAL [1] IMPLICIT ", CRLSET,
                   u"},\"RecipientInfos\" SET[] {\"RecipientInfo\" CHOICE {\"ktri\" ", KTRI,
                   u",\"kari\" ", KARI, u",\"kekri\" ", KEKRI, u",\"pwri\" ", PWRI,
                   u",\"ori\" [4] SEQ {\"OriType\" OID,\"OriValue\" ANY}}},"
                   u"\"EncryptedContentInfo\" SEQ {\"ContentType\" OID,"
                   u"\"ContentEncryptionAlgorithm\" ",
                   ALGID,
                   u",\"EncryptedContent\" OPTIONAL [0] IMPLICIT OCTSTR},"
                   u"\"UnprotectedAttributes\" OPTIONAL [1] IMPLICIT ",
                   ATTRS, u"}}"});        // akCMSEnvelopedData
  Texts[34] = Cat({u"\"Names\" ", NAME}); // akNames
  Texts[35] = Cat({u"SEQ {\"EcDomain\" ", ECPARAMS, u",\"EccAlgorithms\" SEQ[] {", ALGID,
                   u"}}"}); // akECDomainAlgorithms
  Texts[36] = Cat({u"SEQ {SEQ {OID(1.2.840.113549.1.1.1), NULL},OCTSTR {SEQ {\"Version\" INT,"
                   u" \"PubMod\" INT, \"PubExp\" INT}}}"}); // akRSAVersionedPublicKey
  Texts[37] = Cat({u"SEQ {SEQ {OID(1.2.840.113549.1.1.1), NULL},BIT {SEQ {\"PubMod\" INT, "
                   u"\"PubExp\" INT}}}"}); // akRSASubjectPublicKeyInfo
  // No comma stands between "}}" and BIT. That parses, because ParseElements starts the next
  // element wherever the last one ended and merely skips separators.
  Texts[38] = Cat({u"SEQ {SEQ {OID(1.2.840.10040.4.1), SEQ {\"P\" INT, \"Q\" INT, \"G\" "
                   u"INT}}BIT {\"Y\" INT}}"}); // akDSASubjectPublicKeyInfo
  Texts[39] = Cat({u"SEQ {SEQ {OID(1.2.840.113549.1.1.1), NULL},OCTSTR {", RSAPRIV,
                   u"}}"}); // akRSAPrivateKeyInfo
  Texts[40] = Cat({u"SEQ {SEQ {OID(1.2.840.10040.4.1), SEQ {\"P\" INT, \"Q\" INT, \"G\" "
                   u"INT}},OCTSTR {\"X\" INT}}"});             // akDSAPrivateKeyInfo
  Texts[41] = Cat({u"\"Y\" INT"});                             // akDSAPublicValue
  Texts[42] = Cat({u"SEQ {\"P\" INT, \"Q\" INT, \"G\" INT}"}); // akDSAParameters
  Texts[43] = Cat({u"SEQ {\"Version\" INT,\"PrivateKeyAlgorithm\" ", ALGID,
                   u",\"PrivateKey\" OCTSTR }"}); // akPKCS8PrivateKey
  Texts[44] = Cat({u"\"X\" INT"});                // akDSAPrivateValue
  Texts[45] = Cat({u"SEQ {\"EncryptionAlgorithm\" ", ALGID,
                   u",\"EncryptedData\" OCTSTR}"}); // akPKCS8EncryptedPrivateKey
  Texts[46] = Cat({u"SEQ {\"KeyDerivationFunc\"  SEQ {OID(1.2.840.113549.1.5.12), SEQ "
                   u"{\"Salt\" OCTSTR, \"Iters\" INT}},\"EncryptionScheme\" SEQ {\"Algo\" "
                   u"OID, \"IV\" OCTSTR}}"});                // akPBES2Parameters
  Texts[47] = Cat({u"SEQ {\"Salt\" OCTSTR,\"Iters\" INT}"}); // akPBEParameters
  Texts[48] = Cat({u"SEQ {\"Salt\" OCTSTR,\"Iters\" INT}"}); // akPKCS12PBEParameters
  // Differs from akBasicConstraints in its first field, BIT against BOOL. With both fields
  // optional, an empty SEQ is valid in either.
  Texts[49] = Cat(
      {u"\"Info\" SEQ {\"SubjectType\" OPTIONAL BIT, \"Len\" OPTIONAL INT}"}); // akBasicConstraintsOld
  Texts[50] =
      Cat({u"\"Info\" SEQ {\"CA\" OPTIONAL BOOL, \"Len\" OPTIONAL INT}"}); // akBasicConstraints
  Texts[51] = Cat({u"\"Data\" BIT"});                                      // akKeyUsage
  Texts[52] = Cat({u"\"Usage\" SEQ[] {\"ID\" OID}"});                      // akExtendedKeyUsage
  Texts[53] = Cat({u"\"Data\" OCTSTR"});                                   // akSubjectKeyIdentifier
  Texts[54] = Cat({u"\"Policies\" SEQ[] {SEQ {\"Identifier\" OID,\"Qualifiers\" OPTIONAL "
                   u"SEQ[] {SEQ {\"QualifierId\" OID, \"Qualifier\" CHOICE {\"CPSuri\" "
                   u"IA5STR,\"UserNotice\" SEQ {\"NoticeRef\" OPTIONAL SEQ {\"Organization\" "
                   u"CHOICE {IA5STR, VISIBLESTR, BMPSTR, UTF8STR},\"NoticeNumbers\" SEQ[] "
                   u"{INT}}, \"ExplicitText\" OPTIONAL CHOICE {IA5STR, VISIBLESTR, BMPSTR, "
                   u"UTF8STR}}}}}}}"}); // akCertificatePolicies
  Texts[55] = Cat({u"\"PolicyMappings\" SEQ[] {SEQ {\"IssuerDomainPolicy\" OID,"
                   u"\"SubjectDomainPolicy\" OID}}"}); // akPolicyMappings
  Texts[56] = Cat({u"\"GeneralNames\" ", GNAMES});     // akGeneralNames
  Texts[57] = Cat({u"\"Attributes\" ", ATTRS});        // akSubjectDirectoryAttributes
  // DistributionPoint's [0] is explicit because it stands on a CHOICE, and the chosen name has a
  // tag of its own: a full name is 0xA0 around another 0xA0, the inner one replacing the SEQ tag
  // of GNAMES.
  Texts[58] = Cat({u"\"CRLDistributionPoints\" SEQ[] {SEQ {\"DistributionPoint\" OPTIONAL "
                   u"[0] CHOICE {\"FullName\" [0] IMPLICIT ",
                   GNAMES,
                   u",\"NameRelativeToCRLIssuer\" [1] IMPLICIT SET[] {\"Attr\" SEQ "
                   u"{\"AttrType\" OID, \"AttrValue\" ANY}}},\"Reasons\" OPTIONAL [1] "
                   u"IMPLICIT BIT,\"CRLIssuer\" OPTIONAL [2] IMPLICIT ",
                   GNAMES, u"}}"}); // akCRLDistributionPoints
  Texts[59] = Cat({u"\"AuthorityInfoAccess\" SEQ[] { \"AccessDescription\" SEQ "
                   u"{\"AccessMethod\" OID,\"AccessLocation\" ",
                   GNAME, u"}}"}); // akAuthorityInfoAccess
  Texts[60] = Cat({u"\"SubjectInfoAccess\" SEQ[] { \"AccessDescription\" SEQ "
                   u"{\"AccessMethod\" OID,\"AccessLocation\" ",
                   GNAME, u"}}"});         // akSubjectInfoAccess
  Texts[61] = Cat({u"\"CRLNumber\" INT"}); // akCRLNumber
  // Tags alone tell the four BOOL fields apart: 0x81, 0x82, 0x84 and 0x85, with 0x83 for the BIT
  // among them. The comma before the closing brace is accepted as a trailing separator.
  Texts[62] = Cat(
      {u"\"IssuingDistributionPoint\" SEQ {\"DistributionPoint\" OPTIONAL [0] "
       u"CHOICE {\"FullName\" [0] IMPLICIT ",
       GNAMES,
       u",\"NameRelativeToCRLIssuer\" [1] IMPLICIT SET[] {\"Attr\" SEQ "
       u"{\"AttrType\" OID, \"AttrValue\" ANY}}},\"OnlyContainsUserCerts\" "
       u"OPTIONAL [1] IMPLICIT BOOL,\"OnlyContainsCACerts\" OPTIONAL [2] "
       u"IMPLICIT BOOL,\"OnlySomeReasons\" OPTIONAL [3] IMPLICIT BIT,"
       u"\"IndirectCRL\" OPTIONAL [4] IMPLICIT BOOL,"
       u"\"OnlyContainsAttributeCerts\" OPTIONAL [5] IMPLICIT BOOL,}}"}); // akIssuingDistributionPoint
  Texts[63] = Cat({u"\"CRLReason\" ENUM"});                               // akCRLReason
  Texts[64] = Cat({u"\"InvalidityDate\" ", TIME});                        // akInvalidityDate
  Texts[65] = Cat({u"\"CertificateIssuer\" ", GNAMES});                   // akCertificateIssuer
  Texts[66] = Cat({u"OCTSTR"});                                           // akSCTList
  Texts[67] = CRL;                                                        // akCRL
  // Same layout as CRL, except that the revoked entries stay one ANY instead of being described
  // entry by entry. The other fields have to be kept in step with CRL.
  Texts[68] = Cat({u"SEQ {\"TBSCertList\" SEQ {\"Version\" OPTIONAL INT,\"Signature\" ", ALGID,
                   u",\"Issuer\" ", NAME, u",\"ThisUpdate\" ", TIME, u",\"NextUpdate\" OPTIONAL ",
                   TIME, u",\"RevokedCertificates\" OPTIONAL ANY,\"CrlExtensions\" OPTIONAL [0] ",
                   EXTS, u"},\"SignatureAlgorithm\" ", ALGID,
                   u",\"SignatureValue\" BIT}"}); // akCRLUnparsedEntries
  Texts[69] = EXTS;                               // akExtensions
  Texts[70] =
      Cat({u"SEQ {\"KeyID\" OPTIONAL [0] IMPLICIT OCTSTR,\"Issuer\" OPTIONAL [1] "
           u"IMPLICIT ",
           GNAMES, u",\"SerialNumber\" OPTIONAL [2] IMPLICIT INT}"}); // akAuthorityKeyIdentifier
  // Issuer lists each NAME directly, without the 0xA4 wrapper that GNAME puts around a directory
  // name in akAuthorityKeyIdentifier.
  Texts[71] =
      Cat({u"SEQ {\"KeyID\" OPTIONAL [0] IMPLICIT OCTSTR,\"Issuer\" OPTIONAL [1] "
           u"IMPLICIT SEQ[] {\"DirectoryName\" ",
           NAME, u"},\"SerialNumber\" OPTIONAL [2] IMPLICIT INT}"}); // akAuthorityKeyIdentifierOld
  Texts[72] = ATTRS;                                                 // akAttributes
  Texts[73] = Cat({u"[0] IMPLICIT ", ATTRS});                        // akAttributes0
  Texts[74] = Cat({u"[1] IMPLICIT ", ATTRS});                        // akAttributes1
  // Content is ANY inside an explicit [0], so the outer layer can be read before ContentType has
  // told what the content is.
  Texts[75] =
      Cat({u"SEQ {\"Version\" INT,\"AuthSafe\" SEQ {\"ContentType\" OID,\"Content\" "
           u"[0] ANY},\"MacData\" OPTIONAL SEQ {\"Mac\" SEQ {\"DigestAlgorithm\" ",
           ALGID, u",\"Digest\" OCTSTR},\"MacSalt\" OCTSTR,\"Iters\" OPTIONAL INT}}"}); // akPFX
  // Takes the list either wrapped in an OCTSTR or bare. Both alternatives spell out the same body
  // and must stay equal. A keyword directly after a quoted name is fine, as blanks there are
  // optional.
  Texts[76] = Cat({u"CHOICE {OCTSTR {\"AuthSafes\" SEQ[] {\"AuthSafei\"SEQ {\"ContentType\" "
                   u"OID,\"Content\" [0] ANY}}}, \"AuthSafes\" SEQ[] {\"AuthSafei\"SEQ "
                   u"{\"ContentType\" OID,\"Content\" [0] ANY}}}"}); // akAuthenticatedSafe
  Texts[77] =
      Cat({u"SEQ {\"Version\" INT,\"EncryptedContentInfo\" SEQ {\"ContentType\" OID,"
           u"\"ContentEncryptionAlgorithm\" ",
           ALGID, u",\"EncryptedContent\" OPTIONAL [0] IMPLICIT OCTSTR}}"}); // akCMSEncryptedData
  // Built like akAuthenticatedSafe, wrapped or bare, with the bag layout written twice. BagValue
  // stays ANY, since its type depends on BagID.
  Texts[78] =
      Cat({u"CHOICE {OCTSTR {\"SafeBags\" SEQ[] { SEQ {\"BagID\" OID,\"BagValue\" "
           u"[0] ANY,\"BagAttributes\" OPTIONAL SET[] { SEQ {\"AttrId\" OID,"
           u"\"AttrValues\" SET[] {\"AttrValue\" ANY}}}}}}, \"SafeBags\" SEQ[] { SEQ "
           u"{\"BagID\" OID,\"BagValue\" [0] ANY,\"BagAttributes\" OPTIONAL SET[] { "
           u"SEQ {\"AttrId\" OID,\"AttrValues\" SET[] {\"AttrValue\" ANY}}}}}}"}); // akSafeContents
  // The blank before the brace may be missing, as a brace ends the keyword scan. ANY stands last,
  // after the two specific string types.
  Texts[79] =
      Cat({u"SEQ {\"TypeID\" OID,\"Value\" [0] CHOICE{OCTSTR, IA5STR, ANY}}"}); // akSafeBagValue
}

} // namespace

const String& SchemaText(TVyASN1Kind kind) {
  // Built on the first call, and only once even if several threads arrive together, as the
  // language guarantees for local statics. The returned reference stays valid until the table is
  // destroyed at program exit.
  static const TSchemaTable table;
  // The modulo keeps the index inside Texts, so a number past the last kind wraps round to another
  // text rather than raising an error.
  return table.Texts[static_cast<uint8_t>(kind) % ASN1KindCount];
}

} // namespace lorq
