#pragma once
// Certificates, certificate lists and storages, CRLs and the chain verification of the TLS
// stack. Certificates and CRLs are read through the ASN.1 kinds and the X.509 value classes;
// keys and signatures come from the key services of TarnwickKeys.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "rtl/Streams.h"
#include "rtl/Time.h"
#include "security/asn1/Asn1Codec.h"
#include "security/x509/X509.h"

namespace lorq {

class TVyAsymmetricKey;

// The findings of a certificate check; a set of them is a 16-bit mask, bit n for ordinal n.
enum class TVyCertificateStatus : uint8_t {
  csValid = 0,
  csOtherError = 1,
  csExpired = 2,
  csInsecureSignature = 3,
  csForbiddenSignature = 4,
  csInvalidPolicies = 5,
  csUnknownCriticalExtension = 6,
  csCRLNotFound = 7,
  csCRLIsNotValid = 8,
  csCertificateIsRevoked = 9,
  csInvalidBasicConstraints = 10,
  csInvalidKeyUsage = 11,
  csIssuerNotEqualSubject = 12,
  csInvalidSubjectName = 13,
  csUntrustedRoot = 14,
  csInvalidSignature = 15,
};
using TVyCertificateStatuses = TVyFlagSet<TVyCertificateStatus>;

// The error a failed handshake reports for a status (csValid gives seCertificateNotValid).
TVyErrorCode CertificateStatusToErrorCode(TVyCertificateStatus Status);

// One X.509 certificate, read whole when its DER is imported.
class TVyCertificate {
public:
  TVyCertificate();
  ~TVyCertificate();
  TVyCertificate(const TVyCertificate&) = delete;
  TVyCertificate& operator=(const TVyCertificate&) = delete;

  // Reads one DER certificate from the stream's position to its end; malformed data or bytes
  // that are not a certificate raise EVyError seWrongDataFormat and leave the object as it was.
  void ImportFrom(TStream& Stream, StringView Name = {});
  void ImportFrom(const TBytes& Der, StringView Name = {});
  static std::unique_ptr<TVyCertificate> FromDer(const TBytes& Der, StringView Name = {});

  const String& Name() const { return FName; }
  void SetName(StringView Value) { FName = String(Value); }
  // seCertificateNotReady until a certificate was imported.
  const TBytes& GetRawData() const;
  bool Ready() const { return !FRaw.empty(); }

  int Version() const { return FVersion; } // 1, 2 or 3
  // The serial number's content octets (two's complement, as written).
  const TBytes& SerialNumber() const { return FSerialNumber; }
  const TVyDistinguishedName& IssuerName() const { return FIssuer; }
  const TVyDistinguishedName& SubjectName() const { return FSubject; }
  // The first common name of the name; empty when it has none.
  String IssuerCommonName() const;
  String SubjectCommonName() const;
  TDateTime NotBefore() const { return FNotBefore; }
  TDateTime NotAfter() const { return FNotAfter; }
  const TVyExtensions& Extensions() const { return FExtensions; }
  const TVySignatureAlgorithmIdentifier& SignatureAlgorithm() const { return FSignatureAlgorithm; }
  // The signed part (the whole TBSCertificate element) and the signature's bytes.
  const TBytes& TBSCertificate() const { return FTBS; }
  const TBytes& SignatureValue() const { return FSignature; }
  // The DER of the SubjectPublicKeyInfo.
  const TBytes& SubjectPublicKeyInfo() const { return FPublicKeyInfo; }

  // Issuer and subject are the same name.
  bool IsSelfIssued() const { return FIssuer.Equals(&FSubject); }
  // Self-issued and signed with its own key (checked once, then kept).
  bool IsSelfSigned() const;
  // The public key (algorithm, bit count, encryption and signature checks), built from the
  // SubjectPublicKeyInfo on first use; a key the key services do not support raises.
  const TVyAsymmetricKey& Key() const;
  // True when Issuer's key verifies this certificate's signature (false for a key or signature
  // algorithm this build cannot check).
  bool IsSignedBy(const TVyCertificate& Issuer) const;

  // The private key that signs for this certificate (a client's CertificateVerify). The key must
  // be private (seKeyNotPrivate) and pair with the certificate's public key (seBrokenKey); a
  // refused key leaves the certificate's key as it was. Key material is wiped when released.
  void SetPrivateKey(std::unique_ptr<TVyAsymmetricKey> Key);
  // From DER (PKCS #8, PKCS #1 or SEC 1) or from the first "... PRIVATE KEY" PEM block of the
  // bytes; unreadable data raises seBadKeyData.
  void ImportPrivateKey(const TBytes& DerOrPem);
  bool HasPrivateKey() const { return FPrivateKey != nullptr; }
  // seKeyNotPrivate without one.
  const TVyAsymmetricKey& PrivateKey() const;

  // The first extension of exactly class T, or nullptr.
  template <class T> T* Find() const { return FExtensions.FindByClass<T>(); }

private:
  void Clear();

  String FName;
  TBytes FRaw;
  TBytes FTBS;
  TBytes FSignature;
  TBytes FPublicKeyInfo;
  TBytes FSerialNumber;
  int FVersion = 0;
  TDateTime FNotBefore = 0;
  TDateTime FNotAfter = 0;
  TVyDistinguishedName FIssuer;
  TVyDistinguishedName FSubject;
  TVySignatureAlgorithmIdentifier FSignatureAlgorithm;
  TVyExtensions FExtensions;
  mutable std::mutex FKeyLock;
  mutable std::unique_ptr<TVyAsymmetricKey> FKey;
  std::unique_ptr<TVyAsymmetricKey> FPrivateKey;
  mutable std::atomic<int8_t> FSelfSigned{-1}; // unknown until asked
};

// A list of certificates that either owns them or only refers to certificates owned elsewhere
// (the chain under check refers to the caller's, the options' and the store's certificates).
class TVyCertificateList {
public:
  explicit TVyCertificateList(bool OwnsObjects = true) : FOwnsObjects(OwnsObjects) {}
  ~TVyCertificateList() { Clear(); }
  TVyCertificateList(const TVyCertificateList&) = delete;
  TVyCertificateList& operator=(const TVyCertificateList&) = delete;
  TVyCertificateList(TVyCertificateList&& Other) noexcept
      : FItems(std::move(Other.FItems)), FOwnsObjects(Other.FOwnsObjects) {
    Other.FItems.clear();
  }

  bool OwnsObjects() const { return FOwnsObjects; }
  int Count() const { return static_cast<int>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }
  // An index outside 0 .. Count - 1 raises ArgumentOutOfRangeException.
  TVyCertificate* Items(int Index) const;
  TVyCertificate* operator[](int Index) const { return Items(Index); }
  TVyCertificate* First() const { return Items(0); }
  TVyCertificate* Last() const { return Items(Count() - 1); }

  // An owning list takes the certificate over; a referring list keeps the pointer only.
  int Add(std::unique_ptr<TVyCertificate> Item);
  int Add(TVyCertificate* Item);
  void Delete(int Index);
  // Takes that very object out (releasing it when owned); its former index, -1 when absent.
  int Remove(const TVyCertificate* Item);
  int IndexOf(const TVyCertificate* Item) const;
  // Takes the item at Index out of an owning list and hands it over (the server certificate
  // outlives the received list).
  std::unique_ptr<TVyCertificate> Extract(int Index);
  // Moves the item at CurIndex to NewIndex; the items between shift by one place.
  void Move(int CurIndex, int NewIndex);
  void Clear();

  // The first certificate whose subject equals Name, or nullptr.
  TVyCertificate* FindBySubjectName(const TVyDistinguishedName& Name) const;
  // Every certificate whose subject equals Name, in list order.
  std::vector<TVyCertificate*> FindAllBySubjectName(const TVyDistinguishedName& Name) const;

private:
  void CheckIndex(int Index) const;

  std::vector<TVyCertificate*> FItems;
  bool FOwnsObjects;
};

// A certificate revocation list.
class TVyCRL {
public:
  TVyCRL();
  ~TVyCRL();
  TVyCRL(const TVyCRL&) = delete;
  TVyCRL& operator=(const TVyCRL&) = delete;

  // Malformed data or bytes that are not a CRL raise EVyError seWrongDataFormat.
  void ImportFrom(TStream& Stream);
  void ImportFrom(const TBytes& Der);
  static std::shared_ptr<TVyCRL> FromDer(const TBytes& Der);

  // seCRLNotReady until a CRL was imported.
  const TBytes& GetRawData() const;
  bool Ready() const { return !FRaw.empty(); }
  const TVyDistinguishedName& IssuerName() const { return FIssuer; }
  TDateTime ThisUpdate() const { return FThisUpdate; }
  // 0 when the CRL names no next update.
  TDateTime NextUpdate() const { return FNextUpdate; }
  const TVyExtensions& Extensions() const { return FExtensions; }
  const TVySignatureAlgorithmIdentifier& SignatureAlgorithm() const { return FSignatureAlgorithm; }
  // True when the serial number's content octets (as in TVyCertificate::SerialNumber) are
  // listed.
  bool IsRevoked(const TBytes& SerialNumber) const;
  int RevokedCount() const { return static_cast<int>(FRevoked.size()); }
  // Issuer's key verifies the CRL's signature.
  bool IsSignedBy(const TVyCertificate& Issuer) const;

private:
  TBytes FRaw;
  TBytes FTBS;
  TBytes FSignature;
  TDateTime FThisUpdate = 0;
  TDateTime FNextUpdate = 0;
  TVyDistinguishedName FIssuer;
  TVySignatureAlgorithmIdentifier FSignatureAlgorithm;
  TVyExtensions FExtensions;
  std::vector<TBytes> FRevoked; // serial numbers, sorted
};

// Asks the application for the CRL of a certificate. DistributionPoints holds the full names of
// the certificate's CRL distribution points (empty when it names none); Delta asks for a delta
// CRL (this verifier asks only for full ones). CRL stays null when there is none.
using TVyGetCRLEvent = std::function<void(void* Sender, const TVyGeneralNames& DistributionPoints,
                                          bool Delta, std::shared_ptr<TVyCRL>& CRL)>;

// Lets the application inspect and change the result of a server chain check: the server's
// certificate, the chain as checked, and the statuses found.
using TVyServerCertificateValidationEvent =
    std::function<void(void* Sender, TVyCertificate* ServerCertificate,
                       TVyCertificateList& CertificateList, TVyCertificateStatuses& Errors)>;

// A set of certificates searched by subject name.
class TVyCertificateStorage {
public:
  TVyCertificateStorage() = default;
  virtual ~TVyCertificateStorage() = default;
  TVyCertificateStorage(const TVyCertificateStorage&) = delete;
  TVyCertificateStorage& operator=(const TVyCertificateStorage&) = delete;

  TVyCertificateList& Certificates() { return FCertificates; }
  const TVyCertificateList& Certificates() const { return FCertificates; }
  TVyCertificate* FindBySubjectName(const TVyDistinguishedName& Name) const {
    return FCertificates.FindBySubjectName(Name);
  }

protected:
  TVyCertificateList FCertificates;
};

class TVyCertificateChain {
public:
  TVyCertificateChain() = delete;
  // Checks a chain given leaf first, each certificate issued by the next: names, signatures,
  // validity at the current time, CA flag and path length, keyCertSign, unknown critical
  // extensions, weak signature hashes and, with OnGetCRL set, revocation. The last certificate
  // anchors the chain only when it is self-signed; otherwise csUntrustedRoot is set. Status is
  // set whole.
  static void VerifyChain(const TVyGetCRLEvent& OnGetCRL, const TVyCertificateList& Chain,
                          TVyCertificateStatuses& Status);
  // The same at a given UTC time.
  static void VerifyChainAt(const TVyGetCRLEvent& OnGetCRL, const TVyCertificateList& Chain,
                            TDateTime UtcNow, TVyCertificateStatuses& Status);
};

// Reads the DER of every "CERTIFICATE" PEM block of Text, in order.
std::vector<TBytes> ReadPemCertificates(std::string_view Text);
// The DER of every PEM block whose label (the text after "-----BEGIN ") is Label, or ends with
// it when Suffix is set, in order.
std::vector<TBytes> ReadPemBlocks(std::string_view Text, std::string_view Label,
                                  bool Suffix = false);

} // namespace lorq
