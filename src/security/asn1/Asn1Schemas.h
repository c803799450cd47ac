#pragma once
// The 80 built-in DER structures and their schema texts.
#include <cstdint>

#include "rtl/Types.h"

namespace lorq {

enum class TVyASN1Kind : uint8_t {
  akCertificate = 0,    // X.509 certificate: TBSCertificate, signature algorithm, signature value
  akDSASignature = 1,   // DSA or ECDSA signature value (the integers r and s)
  akEnumParameters = 2, // one ENUMERATED element named "Parameters"
  akECParameters =
      3, // elliptic-curve domain parameters: named curve OID, explicit domain, or implicitCA
  akRSAPublicKey = 4,         // RSA public key (modulus, public exponent)
  akRSAPrivateKey = 5,        // RSA private key (PKCS #1, without other-prime information)
  akDSAPublicKey = 6,         // DSA public key with its domain (p, q, g, y)
  akDSAPrivateKey = 7,        // DSA private key (version, p, q, g, y, x)
  akSubjectPublicKeyInfo = 8, // SubjectPublicKeyInfo
  akOctetString = 9,          // a single OCTET STRING (same text as kind 66)
  akECPrivateKey = 10,        // SEC 1 elliptic-curve private key
  akPKCS8RSAPrivateKey =
      11, // PKCS #8 private key with the rsaEncryption OID fixed and an RSA private key inside
  akPKCS8DSAPrivateKey =
      12, // PKCS #8 private key with the DSA OID fixed, domain p, q, g, and x inside
  akPKCS8Ed25519PrivateKey =
      13, // PKCS #8 private key with the Ed25519 OID fixed and the key octets inside
  akPKCS8ECPrivateKey =
      14, // PKCS #8 private key with the id-ecPublicKey OID fixed and a SEC 1 key inside
  akPKCS8PBES2PrivateKey = 15, // PKCS #8 encrypted private key with the PBES2 and PBKDF2 OIDs fixed
  akRSAOAEPParams = 16,        // RSAES-OAEP parameters
  akRSAPSSParams = 17,         // RSASSA-PSS parameters
  akAttributeTypeAndValue =
      18,           // the two elements of an AttributeTypeAndValue, without their SEQUENCE
  akAttribute = 19, // an Attribute (type and SET OF values)
  akRelativeDistinguishedName = 20, // a RelativeDistinguishedName
  akName = 21,                      // a Name (sequence of RDNs)
  akIssuerAndSerialNumber = 22,     // IssuerAndSerialNumber
  akCMSSubjectKeyIdentifier =
      23, // [0] IMPLICIT subject key identifier (a CMS recipient identifier)
  akCMSRecipientKeyIdentifier = 24, // [0] IMPLICIT recipient key identifier (CMS)
  akCMSOriginatorPublicKey = 25,    // [1] originator public key (CMS)
  akAttributeArray = 26, // attributes laid directly in the parent content (ARRAY), values optional
  akCMSSignerInfo = 27,  // CMS SignerInfo
  akCMSSignedData = 28,  // CMS ContentInfo with SignedData
  akCMSKeyTransRecipientInfo = 29, // CMS KeyTransRecipientInfo
  akCMSKeyAgreeRecipientInfo = 30, // CMS KeyAgreeRecipientInfo, tagged [1]
  akCMSKEKRecipientInfo = 31,      // CMS KEKRecipientInfo, tagged [2]
  akCMSPasswordRecipientInfo = 32, // CMS PasswordRecipientInfo, tagged [3]
  akCMSEnvelopedData = 33,         // CMS ContentInfo with EnvelopedData
  akNames = 34,                    // a Name under the element name "Names"
  akECDomainAlgorithms = 35,       // elliptic-curve domain with a list of algorithm identifiers
  akRSAVersionedPublicKey = 36,    // RSA key with the rsaEncryption OID fixed: version, modulus and
                                   // exponent inside an OCTET STRING
  akRSASubjectPublicKeyInfo = 37,  // RSA SubjectPublicKeyInfo with the rsaEncryption OID fixed and
                                   // the public key inside the BIT STRING
  akDSASubjectPublicKeyInfo =
      38, // DSA SubjectPublicKeyInfo with the DSA OID fixed and y inside the BIT STRING
  akRSAPrivateKeyInfo =
      39, // RSA private key with the rsaEncryption OID fixed, without a version element
  akDSAPrivateKeyInfo = 40, // DSA private key with the DSA OID fixed, without a version element
  akDSAPublicValue = 41,    // a DSA public value y
  akDSAParameters = 42,     // DSA domain parameters (p, q, g)
  akPKCS8PrivateKey = 43,   // PKCS #8 private key, any algorithm
  akDSAPrivateValue = 44,   // a DSA private value x
  akPKCS8EncryptedPrivateKey = 45,   // PKCS #8 encrypted private key, any algorithm
  akPBES2Parameters = 46,            // PBES2 parameters with the PBKDF2 OID fixed
  akPBEParameters = 47,              // PBE parameters (salt, iterations) (same text as kind 48)
  akPKCS12PBEParameters = 48,        // PBE parameters (salt, iterations) (same text as kind 47)
  akBasicConstraintsOld = 49,        // Basic Constraints, old form (subject type, path length)
  akBasicConstraints = 50,           // Basic Constraints (cA, path length)
  akKeyUsage = 51,                   // Key Usage
  akExtendedKeyUsage = 52,           // Extended Key Usage
  akSubjectKeyIdentifier = 53,       // Subject Key Identifier
  akCertificatePolicies = 54,        // Certificate Policies
  akPolicyMappings = 55,             // Policy Mappings
  akGeneralNames = 56,               // GeneralNames (subject and issuer alternative names)
  akSubjectDirectoryAttributes = 57, // Subject Directory Attributes
  akCRLDistributionPoints = 58,      // CRL Distribution Points
  akAuthorityInfoAccess = 59,        // Authority Information Access
  akSubjectInfoAccess = 60,          // Subject Information Access
  akCRLNumber = 61,                  // CRL Number (also used for the delta CRL indicator)
  akIssuingDistributionPoint = 62,   // Issuing Distribution Point
  akCRLReason = 63,                  // CRL Reason
  akInvalidityDate = 64,             // Invalidity Date
  akCertificateIssuer = 65,          // Certificate Issuer
  akSCTList = 66, // a single OCTET STRING (same text as kind 9; used for the signed certificate
                  // timestamp list)
  akCRL = 67,     // CRL with its revoked-certificate entries parsed
  akCRLUnparsedEntries = 68,     // CRL with its revoked-certificate list held as one ANY element
  akExtensions = 69,             // Extensions
  akAuthorityKeyIdentifier = 70, // Authority Key Identifier
  akAuthorityKeyIdentifierOld =
      71,             // Authority Key Identifier, old form (issuer as directory names)
  akAttributes = 72,  // SET OF Attribute
  akAttributes0 = 73, // [0] IMPLICIT SET OF Attribute
  akAttributes1 = 74, // [1] IMPLICIT SET OF Attribute
  akPFX = 75,         // PKCS #12 PFX
  akAuthenticatedSafe =
      76, // PKCS #12 AuthenticatedSafe, either wrapped in an OCTET STRING or direct
  akCMSEncryptedData = 77, // CMS EncryptedData
  akSafeContents = 78,     // PKCS #12 SafeContents, either wrapped in an OCTET STRING or direct
  akSafeBagValue = 79,     // PKCS #12 bag value: type OID and a [0] value
};

inline constexpr int ASN1KindCount = 80;

// The schema text of a kind (constant; built on first use).
const String& SchemaText(TVyASN1Kind kind);

} // namespace lorq
