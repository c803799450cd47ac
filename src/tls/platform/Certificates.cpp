/*
 * Decodes X.509 certificates and CRLs from DER into memory, takes keys and certificates out of PEM
 * text, and judges a certificate chain. An import reads all fields through a codec first and
 * replaces the object's content afterwards; signature checks then run over the stored to-be-signed
 * bytes with the signer's key, which is built on first use and cached. The chain check walks from
 * the leaf at index 0 up to the root at the end, testing each certificate and its link to the one
 * below, and gathers what it finds as a set of statuses. Revocation is judged through a callback
 * that supplies the CRL.
 */
#include "tls/platform/Certificates.h"

#include <algorithm>
#include <string>

#include "rtl/Exception.h"
#include "security/x509/X509Codec.h"
#include "tls/TlsSecrets.h"
#include "tls/platform/CertificateKeys.h"

namespace lorq {

namespace {

constexpr StringView CommonNameOid = u"2.5.4.3";

// A certificate or CRL whose bytes do not fit its kind, or are too malformed to read.
void LoadOrRaise(TVyASN1Compiler& Codec, TVyASN1Kind Kind, const TBytes& Der) {
  ambrel::LoadData(Codec, Kind, Der, TVyErrorCode::seWrongDataFormat);
}

// Takes what lies between the current position and the end, so the stream must know its size. A
// position past the end counts as no data.
TBytes ReadAll(TStream& Stream) {
  int64_t size = Stream.Size() - Stream.Position();
  if (size < 0) size = 0;
  // A certificate or CRL larger than this is not something a peer should make us hold.
  constexpr int64_t MaxObjectSize = 16 << 20;
  // Tested before the buffer is allocated, so an oversized stream costs no memory. Exactly
  // 16,777,216 bytes still pass.
  if (size > MaxObjectSize) throw EVyError(TVyErrorCode::seWrongDataFormat);
  TBytes data(static_cast<size_t>(size));
  if (size) Stream.ReadBuffer(data.data(), size);
  return data;
}

// Asks for the index first, so a name without the attribute gives an empty string.
String FirstValue(const TVyDistinguishedName& Name, StringView Oid) {
  return Name.IndexOf(Oid) < 0 ? String() : Name.GetAttributeValue(Oid);
}

// Verifies Signature over Data with Signer's key under Algorithm. A key the key services cannot
// build, or a key that does not fit the algorithm, fails the check rather than the caller.
bool VerifyWith(const TVyCertificate& Signer, const TBytes& Data, const TBytes& Signature,
                const TVySignatureAlgorithmIdentifier& Algorithm) {
  try {
    // Inside the try because building the key can itself raise, for instance on a key algorithm
    // that FromPublicKeyInfo does not support.
    const TVyAsymmetricKey& key = Signer.Key();
    // PSS carries its hash and salt length in its own parameters, so they are read from there and
    // not from the identifier.
    if (Algorithm.PaddingMode() == TVyPaddingMode::pmPSS) {
      const TVyRSAPSSParams& pss = Algorithm.PSSParams();
      // The key services use the signature's hash for MGF1 as well.
      if (pss.MGFHashAlgorithm() != pss.HashAlgorithm()) return false;
      return key.VerifySign(Data, Signature, pss.HashAlgorithm(), TVyPaddingMode::pmPSS,
                            pss.SaltLength());
    }
    return key.VerifySign(Data, Signature, Algorithm.HashAlgorithm(), Algorithm.PaddingMode());
  } catch (const Exception&) {
    return false;
  }
}

bool HashIsForbidden(TVyHashAlgorithm Hash) {
  return Hash == TVyHashAlgorithm::haMD2 || Hash == TVyHashAlgorithm::haMD4;
}
bool HashIsInsecure(TVyHashAlgorithm Hash) {
  return Hash == TVyHashAlgorithm::haMD5;
}

// The critical extensions that the chain check understands; any other critical one is
// csUnknownCriticalExtension, as RFC 5280 4.2 requires.
bool IsKnownCritical(const TVyCertificateExtension& Extension) {
  static const StringView known[] = {
      u"2.5.29.15", // key usage
      u"2.5.29.19", // basic constraints
      u"2.5.29.17", // subject alternative name
      u"2.5.29.37", // extended key usage (judged by the server check)
      u"2.5.29.32", // certificate policies (any policy is accepted)
  };
  const String& oid = Extension.ExtnID().Value();
  return std::find(std::begin(known), std::end(known), StringView(oid)) != std::end(known);
}

} // namespace

// Meant for a status that stands for a failure: csValid has no error code of its own and gives the
// general seCertificateNotValid.
TVyErrorCode CertificateStatusToErrorCode(TVyCertificateStatus Status) {
  using S = TVyCertificateStatus;
  using E = TVyErrorCode;
  switch (Status) {
  case S::csValid:
  case S::csOtherError:
    return E::seCertificateNotValid;
  case S::csExpired:
    return E::seCertNotValidityPeriod;
  case S::csInsecureSignature:
    return E::seInsecureSignature;
  case S::csForbiddenSignature:
    return E::seForbiddenSignature;
  case S::csInvalidPolicies:
    return E::seInvalidPolicies;
  case S::csUnknownCriticalExtension:
    return E::seUnknownCriticalExtension;
  case S::csCRLNotFound:
    return E::seCRLNotFound;
  case S::csCRLIsNotValid:
    return E::seCRLIsNotValid;
  case S::csCertificateIsRevoked:
    return E::seCertificateIsRevoked;
  case S::csInvalidBasicConstraints:
    return E::seCertCANotValid;
  case S::csInvalidKeyUsage:
    return E::seCertKeyUsageNotValid;
  case S::csIssuerNotEqualSubject:
    return E::seIssuerNotEqualSubject;
  case S::csInvalidSubjectName:
    return E::seInvalidSubjectName;
  case S::csUntrustedRoot:
    return E::seCertNotTrusted;
  case S::csInvalidSignature:
    return E::seCertSignatureNotValid;
  }
  return E::seCertificateNotValid;
}

// ---- TVyCertificate ----

TVyCertificate::TVyCertificate() = default;
TVyCertificate::~TVyCertificate() = default;

// An empty FRaw is what Key, GetRawData and IsSignedBy take as "nothing imported". FName and
// FSignatureAlgorithm are left alone; ImportFrom sets both right after this call. References
// handed out by Key() or PrivateKey() are dangling afterwards.
void TVyCertificate::Clear() {
  FRaw.clear();
  FTBS.clear();
  FSignature.clear();
  FPublicKeyInfo.clear();
  FSerialNumber.clear();
  FVersion = 0;
  FNotBefore = FNotAfter = 0;
  FIssuer.Clear();
  FSubject.Clear();
  FExtensions.Clear();
  // The lock covers the cached keys, not the fields above, so a certificate must not be cleared or
  // imported again while other threads read it.
  std::lock_guard<std::mutex> guard(FKeyLock);
  FKey.reset();
  FPrivateKey.reset(); // it signed for the certificate just dropped
  // -1 means "not worked out yet". Without the reset, IsSelfSigned would go on answering for the
  // previous certificate.
  FSelfSigned = -1;
}

void TVyCertificate::ImportFrom(TStream& Stream, StringView Name) {
  ImportFrom(ReadAll(Stream), Name);
}

void TVyCertificate::ImportFrom(const TBytes& Der, StringView Name) {
  // Read into a fresh object first, so that a failure leaves this one as it was.
  auto fresh = std::make_unique<TVyCertificate>();
  TVyCertificate& c = *fresh;
  try {
    // The thread's codec: a new one would clone the certificate template, most of an import.
    TVyThreadCodec lent;
    TVyASN1Compiler& codec = lent.For(TVyASN1Kind::akCertificate);
    LoadOrRaise(codec, TVyASN1Kind::akCertificate, Der);
    TVyLexemInfo* version = codec.Nodes(u"Version");
    // The encoded number is one below the version's name: 2 means v3 and is stored as 3. The field
    // is left out for v1, the default.
    c.FVersion = version->IsEmpty() ? 1 : static_cast<int>(version->AsInteger()) + 1;
    if (c.FVersion < 1 || c.FVersion > 3) throw EVyError(TVyErrorCode::seWrongDataFormat);
    // CRL entries are read with the same accessor, which lets IsRevoked compare serial numbers
    // byte for byte.
    c.FSerialNumber = codec.Nodes(u"SerialNumber")->AsBigInteger();
    TVyASN1Binding::ReadDistinguishedName(c.FIssuer, codec.Nodes(u"Issuer"));
    TVyASN1Binding::ReadDistinguishedName(c.FSubject, codec.Nodes(u"Subject"));
    c.FNotBefore = codec.Nodes(u"NotBefore")->AsDateTime();
    c.FNotAfter = codec.Nodes(u"NotAfter")->AsDateTime();
    c.FPublicKeyInfo = codec.Nodes(u"SubjectPublicKeyInfo")->EncodedData();
    TVyASN1Binding::ReadExtensions(c.FExtensions, codec.Nodes(u"Extensions"));
    // The signature covers these exact bytes, so they are kept as received; encoding the parsed
    // fields again could give different ones.
    c.FTBS = codec.Nodes(u"TBSCertificate")->EncodedData();
    c.FSignature = codec.Nodes(u"SignatureValue")->AsBytes();
    // An unknown signature algorithm is kept as an empty identifier: the certificate can still
    // be read, and any check of its signature fails.
    try {
      TVyAlgorithmIdentifier outer;
      outer.ReadFromNode(codec.Nodes(u"SignatureAlgorithm"));
      c.FSignatureAlgorithm.Assign(&outer);
    } catch (const EVyError&) {
      c.FSignatureAlgorithm.Clear();
    }
    // Copied before Clear runs below, so Der may even be this object's own raw data.
    c.FRaw = Der;
  } catch (const EVyError& e) {
    // Callers see one error code for whatever goes wrong in decoding, be it the codec, a date or
    // an extension.
    if (e.ErrorCode() == TVyErrorCode::seWrongDataFormat) throw;
    throw EVyError(TVyErrorCode::seWrongDataFormat);
  } catch (const Exception&) {
    throw EVyError(TVyErrorCode::seWrongDataFormat);
  }
  // The old content goes here, and the private key with it: SetPrivateKey or ImportPrivateKey has
  // to be called again after a new import.
  Clear();
  FName = String(Name);
  FRaw = std::move(c.FRaw);
  FTBS = std::move(c.FTBS);
  FSignature = std::move(c.FSignature);
  FPublicKeyInfo = std::move(c.FPublicKeyInfo);
  FSerialNumber = std::move(c.FSerialNumber);
  FVersion = c.FVersion;
  FNotBefore = c.FNotBefore;
  FNotAfter = c.FNotAfter;
  FIssuer.Assign(&c.FIssuer);
  FSubject.Assign(&c.FSubject);
  FSignatureAlgorithm.Assign(&c.FSignatureAlgorithm);
  // Taken over rather than copied: a copy of an extension decodes its value again.
  FExtensions.Swap(c.FExtensions);
}

std::unique_ptr<TVyCertificate> TVyCertificate::FromDer(const TBytes& Der, StringView Name) {
  auto c = std::make_unique<TVyCertificate>();
  c->ImportFrom(Der, Name);
  return c;
}

const TBytes& TVyCertificate::GetRawData() const {
  if (FRaw.empty()) throw EVyError(TVyErrorCode::seCertificateNotReady);
  return FRaw;
}

String TVyCertificate::IssuerCommonName() const {
  return FirstValue(FIssuer, CommonNameOid);
}
String TVyCertificate::SubjectCommonName() const {
  return FirstValue(FSubject, CommonNameOid);
}

const TVyAsymmetricKey& TVyCertificate::Key() const {
  if (FRaw.empty()) throw EVyError(TVyErrorCode::seCertificateNotReady);
  // Shared certificates (the system store's, a CA certificate given to many connections) are
  // asked from several handshake threads at once.
  std::lock_guard<std::mutex> guard(FKeyLock);
  // If the key cannot be built, FKey stays null and the next call tries again and raises again.
  // VerifyWith turns that into a failed check.
  if (!FKey) FKey = TVyAsymmetricKey::FromPublicKeyInfo(FPublicKeyInfo);
  return *FKey;
}

// The certificate must be imported first, since Key() raises seCertificateNotReady otherwise. When
// a check fails, the key passed in is destroyed and the one set before stays. The assignment does
// not take FKeyLock, so set the key before sharing the certificate between threads.
void TVyCertificate::SetPrivateKey(std::unique_ptr<TVyAsymmetricKey> Key) {
  if (!Key || !Key->IsPrivate()) throw EVyError(TVyErrorCode::seKeyNotPrivate);
  // Both sides through the same encoder, so that equal keys give equal bytes.
  if (Key->PublicKeyInfo() != this->Key().PublicKeyInfo())
    throw EVyError(TVyErrorCode::seBrokenKey);
  FPrivateKey = std::move(Key);
}

void TVyCertificate::ImportPrivateKey(const TBytes& DerOrPem) {
  const std::string_view text(reinterpret_cast<const char*>(DerOrPem.data()), DerOrPem.size());
  if (text.find("-----BEGIN ") == std::string_view::npos) {
    SetPrivateKey(TVyAsymmetricKey::FromPrivateKey(DerOrPem));
    return;
  }
  // The suffix match takes "PRIVATE KEY" as well as "RSA PRIVATE KEY" and "EC PRIVATE KEY", and
  // passes over an "EC PARAMETERS" block in front. Of several keys the first is used.
  std::vector<TBytes> blocks = ReadPemBlocks(text, "PRIVATE KEY", true);
  std::unique_ptr<TVyAsymmetricKey> key;
  try {
    if (blocks.empty()) throw EVyError(TVyErrorCode::seBadKeyData);
    key = TVyAsymmetricKey::FromPrivateKey(blocks.front());
  } catch (...) {
    // The decoded blocks hold the bare key, so they are wiped on both paths, and before
    // SetPrivateKey gets a chance to raise. DerOrPem is const and remains the caller's to wipe.
    for (TBytes& b : blocks)
      WipeBytes(b);
    throw;
  }
  for (TBytes& b : blocks)
    WipeBytes(b);
  SetPrivateKey(std::move(key));
}

const TVyAsymmetricKey& TVyCertificate::PrivateKey() const {
  if (!FPrivateKey) throw EVyError(TVyErrorCode::seKeyNotPrivate);
  return *FPrivateKey;
}

// Answers for the signature alone. Names, validity and the issuer's right to sign are left to
// VerifyChainAt.
bool TVyCertificate::IsSignedBy(const TVyCertificate& Issuer) const {
  if (FRaw.empty() || !Issuer.Ready()) return false;
  return VerifyWith(Issuer, FTBS, FSignature, FSignatureAlgorithm);
}

bool TVyCertificate::IsSelfSigned() const {
  // FSelfSigned holds -1 (unknown), 0 or 1. Two threads may both find -1 and do the work twice,
  // but they store the same answer. Guarding this with FKeyLock would deadlock, because IsSignedBy
  // reaches Key(), which takes that lock.
  int8_t known = FSelfSigned.load(std::memory_order_acquire);
  if (known < 0) {
    // IsSelfIssued() comes first so that the costly signature check is skipped when it is false.
    known = IsSelfIssued() && IsSignedBy(*this) ? 1 : 0;
    FSelfSigned.store(known, std::memory_order_release);
  }
  return known == 1;
}

// ---- TVyCertificateList ----

void TVyCertificateList::CheckIndex(int Index) const {
  if (Index < 0 || Index >= Count())
    throw ArgumentOutOfRangeException(u"Certificate list index out of bounds");
}

TVyCertificate* TVyCertificateList::Items(int Index) const {
  CheckIndex(Index);
  return FItems[static_cast<size_t>(Index)];
}

int TVyCertificateList::Add(std::unique_ptr<TVyCertificate> Item) {
  LORQ_ASSERT(FOwnsObjects && Item);
  // Stored before the release: if push_back throws, Item still owns the certificate and frees it.
  FItems.push_back(Item.get());
  Item.release();
  return Count() - 1;
}

// For a list that does not own its items; the caller must keep the certificate alive for as long
// as it is listed.
int TVyCertificateList::Add(TVyCertificate* Item) {
  LORQ_ASSERT(!FOwnsObjects && Item);
  FItems.push_back(Item);
  return Count() - 1;
}

void TVyCertificateList::Delete(int Index) {
  CheckIndex(Index);
  TVyCertificate* item = FItems[static_cast<size_t>(Index)];
  FItems.erase(FItems.begin() + Index);
  if (FOwnsObjects) delete item;
}

// Unlike Delete, hands the certificate to the caller alive. An owning list is required, as
// otherwise there would be no ownership to give.
std::unique_ptr<TVyCertificate> TVyCertificateList::Extract(int Index) {
  LORQ_ASSERT(FOwnsObjects);
  CheckIndex(Index);
  std::unique_ptr<TVyCertificate> item(FItems[static_cast<size_t>(Index)]);
  FItems.erase(FItems.begin() + Index);
  return item;
}

// Compares pointers, not content: a second object loaded from the same DER is not found.
int TVyCertificateList::IndexOf(const TVyCertificate* Item) const {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

// Returns the index the item had, or -1 if it was not listed. In an owning list the certificate is
// destroyed, so Item must not be used after a hit.
int TVyCertificateList::Remove(const TVyCertificate* Item) {
  int index = IndexOf(Item);
  if (index >= 0) Delete(index);
  return index;
}

void TVyCertificateList::Move(int CurIndex, int NewIndex) {
  CheckIndex(CurIndex);
  CheckIndex(NewIndex);
  if (CurIndex == NewIndex) return;
  TVyCertificate* item = FItems[static_cast<size_t>(CurIndex)];
  FItems.erase(FItems.begin() + CurIndex);
  // NewIndex is the final position, counted after the removal: moving 0 to 2 in A B C D leaves B C
  // D, then gives B C A D.
  FItems.insert(FItems.begin() + NewIndex, item);
}

void TVyCertificateList::Clear() {
  std::vector<TVyCertificate*> items;
  // Emptied before the deletes, so the list holds no dangling pointer while destructors run.
  items.swap(FItems);
  if (FOwnsObjects)
    for (TVyCertificate* c : items)
      delete c;
}

// Gives the first match in list order, or null. Different certificates can carry the same subject,
// such as a renewed CA; FindAllBySubjectName is for trying them all. The pointers still belong to
// the list or its owner.
TVyCertificate* TVyCertificateList::FindBySubjectName(const TVyDistinguishedName& Name) const {
  for (TVyCertificate* c : FItems)
    if (c->SubjectName().Equals(&Name)) return c;
  return nullptr;
}

std::vector<TVyCertificate*>
TVyCertificateList::FindAllBySubjectName(const TVyDistinguishedName& Name) const {
  std::vector<TVyCertificate*> found;
  for (TVyCertificate* c : FItems)
    if (c->SubjectName().Equals(&Name)) found.push_back(c);
  return found;
}

// ---- TVyCRL ----

TVyCRL::TVyCRL() = default;
TVyCRL::~TVyCRL() = default;

void TVyCRL::ImportFrom(TStream& Stream) {
  ImportFrom(ReadAll(Stream));
}

void TVyCRL::ImportFrom(const TBytes& Der) {
  // Decoding fills these locals and the members are assigned afterwards, so malformed input leaves
  // the CRL as it was.
  TBytes tbs, signature;
  TDateTime thisUpdate, nextUpdate = 0;
  TVyDistinguishedName issuer;
  TVySignatureAlgorithmIdentifier algorithm;
  TVyExtensions extensions;
  std::vector<TBytes> revoked;
  try {
    TVyThreadCodec lent;
    TVyASN1Compiler& codec = lent.For(TVyASN1Kind::akCRL);
    LoadOrRaise(codec, TVyASN1Kind::akCRL, Der);
    TVyASN1Binding::ReadDistinguishedName(issuer, codec.Nodes(u"Issuer"));
    thisUpdate = codec.Nodes(u"ThisUpdate")->AsDateTime();
    TVyLexemInfo* next = codec.Nodes(u"NextUpdate");
    // The field is optional. 0 stays for a CRL without it, and CheckRevocation reads that as no
    // end date.
    if (!next->IsEmpty()) nextUpdate = next->AsDateTime();
    TVyASN1Binding::ReadExtensions(extensions, codec.Nodes(u"CrlExtensions"));
    TVyLexemInfo* entries = codec.Nodes(u"RevokedCertificates");
    if (!entries->IsEmpty())
      for (int i = 0; i < entries->Count(); ++i)
        revoked.push_back(entries->Items(i)->Nodes(u"UserCertificate")->AsBigInteger());
    tbs = codec.Nodes(u"TBSCertList")->EncodedData();
    signature = codec.Nodes(u"SignatureValue")->AsBytes();
    try {
      TVyAlgorithmIdentifier outer;
      outer.ReadFromNode(codec.Nodes(u"SignatureAlgorithm"));
      algorithm.Assign(&outer);
    } catch (const EVyError&) {
      algorithm.Clear();
    }
  } catch (const EVyError& e) {
    if (e.ErrorCode() == TVyErrorCode::seWrongDataFormat) throw;
    throw EVyError(TVyErrorCode::seWrongDataFormat);
  } catch (const Exception&) {
    throw EVyError(TVyErrorCode::seWrongDataFormat);
  }
  // IsRevoked uses a binary search, which needs this order. Both go by the same comparison of the
  // bytes, so numeric order does not matter.
  std::sort(revoked.begin(), revoked.end());
  FRaw = Der;
  FTBS = std::move(tbs);
  FSignature = std::move(signature);
  FThisUpdate = thisUpdate;
  FNextUpdate = nextUpdate;
  FIssuer.Assign(&issuer);
  FSignatureAlgorithm.Assign(&algorithm);
  FExtensions.Swap(extensions);
  FRevoked = std::move(revoked);
}

std::shared_ptr<TVyCRL> TVyCRL::FromDer(const TBytes& Der) {
  auto crl = std::make_shared<TVyCRL>();
  crl->ImportFrom(Der);
  return crl;
}

const TBytes& TVyCRL::GetRawData() const {
  if (FRaw.empty()) throw EVyError(TVyErrorCode::seCRLNotReady);
  return FRaw;
}

// A serial number is unique just within one issuer, so the answer means something only once the
// CRL is known to come from the certificate's issuer, as CheckRevocation makes sure.
bool TVyCRL::IsRevoked(const TBytes& SerialNumber) const {
  return std::binary_search(FRevoked.begin(), FRevoked.end(), SerialNumber);
}

bool TVyCRL::IsSignedBy(const TVyCertificate& Issuer) const {
  if (FRaw.empty()) return false;
  return VerifyWith(Issuer, FTBS, FSignature, FSignatureAlgorithm);
}

// ---- TVyCertificateChain ----

namespace {

using S = TVyCertificateStatus;

// Both ends count as valid, and Now must be in UTC like the certificate's dates.
bool WithinValidity(const TVyCertificate& C, TDateTime Now) {
  return C.NotBefore() <= Now && Now <= C.NotAfter();
}

// Whether a full CRL of the certificate's issuer covers the certificate: not a delta CRL, and
// an issuing distribution point that takes in certificates of its kind, all reasons, no other
// issuers, and one of the certificate's distribution points when both name them.
bool CRLCovers(const TVyCRL& Crl, const TVyCertificate& Subject, const TVyGeneralNames& Points) {
  // A delta CRL lists just the changes since a base CRL, so a serial number missing from it proves
  // nothing.
  if (Crl.Extensions().FindByClass<TVyCRLDeltaIndicatorExtension>()) return false;
  auto* idp = Crl.Extensions().FindByClass<TVyCRLIssuingDistributionPointExtension>();
  if (!idp) return true;
  auto* bc = Subject.Find<TVyCertBasicConstraintsExtension>();
  // A certificate without basic constraints counts as a user certificate: a CRL limited to CA
  // certificates does not cover it, one limited to user certificates does.
  bool isCA = bc && bc->CA();
  if (idp->OnlyContainsAttributeCerts() || idp->IndirectCRL() || !idp->OnlySomeReasons().Empty() ||
      (idp->OnlyContainsUserCerts() && isCA) || (idp->OnlyContainsCACerts() && !isCA))
    return false;
  const TVyGeneralNames* names = idp->DistributionPoint();
  if (!names || names->Count() == 0 || Points.Count() == 0) return true;
  for (int i = 0; i < names->Count(); ++i)
    for (int j = 0; j < Points.Count(); ++j)
      if (names->Items(i)->Equals(Points.Items(j))) return true;
  return false;
}

// The revocation check of Subject, whose issuer is Issuer.
void CheckRevocation(const TVyGetCRLEvent& OnGetCRL, const TVyCertificate& Subject,
                     const TVyCertificate& Issuer, TDateTime Now, TVyCertificateStatuses& Status) {
  // Names from all distribution points are gathered in one list, which serves twice: the callback
  // gets it to find the CRL, and CRLCovers matches it against the CRL's own names.
  TVyGeneralNames points;
  if (auto* cdp = Subject.Find<TVyCertCRLDistributionPointsExtension>())
    if (const TVyDistributionPointList* list = cdp->DistributionPoints())
      for (int i = 0; i < list->Count(); ++i) {
        const TVyGeneralNames& names = list->Items(i)->DistributionPoint();
        for (int j = 0; j < names.Count(); ++j)
          points.Add(names.Items(j)->Clone());
      }
  std::shared_ptr<TVyCRL> crl;
  // Nothing here catches what the callback throws; an exception ends the whole chain check.
  OnGetCRL(nullptr, points, false, crl);
  if (!crl || !crl->Ready()) {
    Status.Include(S::csCRLNotFound);
    return;
  }
  // The issuer's name is compared before the signature, so a CRL of another issuer costs no key
  // operation.
  bool usable = crl->IssuerName().Equals(&Issuer.SubjectName()) && crl->IsSignedBy(Issuer) &&
                crl->ThisUpdate() <= Now && (crl->NextUpdate() == 0 || Now <= crl->NextUpdate());
  // An issuer without the key usage extension is not restricted; one that has it must allow CRL
  // signing.
  if (auto* ku = Issuer.Find<TVyCertKeyUsageExtension>())
    if (!ku->KeyUsage().Contains(TVyKeyUsageFlag::kuCRLSign)) usable = false;
  // A critical CRL extension that is not understood forbids using the CRL (RFC 5280 5.2).
  for (int i = 0; usable && i < crl->Extensions().Count(); ++i) {
    const TVyCertificateExtension& ext = *crl->Extensions().Items(i);
    const String& oid = ext.ExtnID().Value();
    // These are the issuing distribution point, the CRL number and the delta indicator. The first
    // and last are judged by CRLCovers below, so dropping a check there means dropping its OID
    // here.
    if (ext.Critical() && oid != u"2.5.29.28" && oid != u"2.5.29.20" && oid != u"2.5.29.27")
      usable = false;
  }
  if (!usable) {
    Status.Include(S::csCRLIsNotValid);
    return;
  }
  // A CRL that does not cover this certificate says nothing about it: no entry there is no
  // proof that it stands.
  if (!CRLCovers(*crl, Subject, points)) {
    Status.Include(S::csCRLNotFound);
    return;
  }
  if (crl->IsRevoked(Subject.SerialNumber())) Status.Include(S::csCertificateIsRevoked);
}

} // namespace

void TVyCertificateChain::VerifyChain(const TVyGetCRLEvent& OnGetCRL,
                                      const TVyCertificateList& Chain,
                                      TVyCertificateStatuses& Status) {
  // The clock is read once, so all certificates and CRLs of the chain are judged at the same
  // instant.
  VerifyChainAt(OnGetCRL, Chain, NowUTC(), Status);
}

void TVyCertificateChain::VerifyChainAt(const TVyGetCRLEvent& OnGetCRL,
                                        const TVyCertificateList& Chain, TDateTime UtcNow,
                                        TVyCertificateStatuses& Status) {
  // Earlier content is discarded. From here on findings are added without stopping at the first,
  // and a set still empty at the end means that no check failed.
  Status = {};
  const int count = Chain.Count();
  if (count == 0) {
    Status.Include(S::csOtherError);
    return;
  }
  const TVyCertificate& top = *Chain.Last();
  // A self-signed top is taken as the anchor, and no trust store is looked up here, so choosing a
  // root that is accepted is up to whoever builds the chain.
  const bool anchored = top.IsSelfSigned();
  if (!anchored) Status.Include(S::csUntrustedRoot);

  for (int i = 0; i < count; ++i) {
    const TVyCertificate& c = *Chain.Items(i);
    if (!WithinValidity(c, UtcNow)) Status.Include(S::csExpired);
    for (int e = 0; e < c.Extensions().Count(); ++e) {
      const TVyCertificateExtension& ext = *c.Extensions().Items(e);
      if (ext.Critical() && !IsKnownCritical(ext)) Status.Include(S::csUnknownCriticalExtension);
    }
    // A trust anchor's own signature vouches for nothing; weak hashes matter below it.
    bool isAnchor = anchored && i == count - 1;
    if (!isAnchor) {
      TVyHashAlgorithm hash = c.SignatureAlgorithm().PaddingMode() == TVyPaddingMode::pmPSS
                                  ? c.SignatureAlgorithm().PSSParams().HashAlgorithm()
                                  : c.SignatureAlgorithm().HashAlgorithm();
      if (HashIsForbidden(hash)) Status.Include(S::csForbiddenSignature);
      if (HashIsInsecure(hash)) Status.Include(S::csInsecureSignature);
    }
    // The leaf has issued nothing here, so the issuer checks below start at index 1. A chain of
    // one self-signed certificate is judged on its dates and critical extensions alone.
    if (i == 0) continue;

    // c issued Chain[i - 1].
    const TVyCertificate& child = *Chain.Items(i - 1);
    if (!child.IssuerName().Equals(&c.SubjectName())) Status.Include(S::csIssuerNotEqualSubject);
    if (!child.IsSignedBy(c)) Status.Include(S::csInvalidSignature);
    auto* bc = c.Find<TVyCertBasicConstraintsExtension>();
    // A v1 root (no extensions at all) is taken as a CA, as OpenSSL does for trust anchors.
    bool isCA = bc ? bc->CA() : (isAnchor && c.Version() == 1);
    if (!isCA) Status.Include(S::csInvalidBasicConstraints);
    // The path length counts the CA certificates below c, not the leaf, and self-issued
    // intermediates do not count (RFC 5280 6.1.4 (l)).
    if (bc && bc->CA() && bc->HasPathLenConstraint()) {
      // In leaf, A, B, root, the root is at i = 3 and k takes 1 and 2: below is 2 if neither is
      // self-issued, so a limit of 1 is broken. For A at i = 1 the loop does not run, and a limit
      // of 0 holds.
      int below = 0;
      for (int k = 1; k < i; ++k)
        if (!Chain.Items(k)->IsSelfIssued()) ++below;
      if (below > bc->PathLenConstraint()) Status.Include(S::csInvalidBasicConstraints);
    }
    // A missing key usage extension sets no limit, so it is not reported.
    if (auto* ku = c.Find<TVyCertKeyUsageExtension>())
      if (!ku->KeyUsage().Contains(TVyKeyUsageFlag::kuKeyCertSign))
        Status.Include(S::csInvalidKeyUsage);
    // An empty callback turns revocation checking off. Otherwise it is called once for each
    // certificate below the top; the top itself has no issuer in the chain to check a CRL against.
    if (OnGetCRL) CheckRevocation(OnGetCRL, child, c, UtcNow, Status);
  }
}

// ---- PEM ----

std::vector<TBytes> ReadPemCertificates(std::string_view Text) {
  return ReadPemBlocks(Text, "CERTIFICATE");
}

// Returns the decoded blocks in text order. Blocks with another label, unreadable content or no
// content are left out without an error, so callers must expect an empty result.
std::vector<TBytes> ReadPemBlocks(std::string_view Text, std::string_view Label, bool Suffix) {
  static constexpr std::string_view Begin = "-----BEGIN ";
  static constexpr std::string_view Dashes = "-----";
  std::vector<TBytes> blocks;
  size_t at = Text.find(Begin);
  while (at != std::string_view::npos) {
    at += Begin.size();
    const size_t labelEnd = Text.find(Dashes, at);
    if (labelEnd == std::string_view::npos) break;
    const std::string_view label = Text.substr(at, labelEnd - at);
    at = labelEnd + Dashes.size();
    const std::string end = "-----END " + std::string(label) + "-----";
    const size_t stop = Text.find(end, at);
    // A block without its own END line ends the scan: blocks already read are kept, whatever
    // follows is not looked at.
    if (stop == std::string_view::npos) break;
    // The length is compared first because a label shorter than Label would make the subtraction
    // wrap round and substr throw.
    const bool wanted =
        Suffix ? label.size() >= Label.size() && label.substr(label.size() - Label.size()) == Label
               : label == Label;
    if (wanted) {
      // Four characters give three bytes, so the size below is an upper bound: 64 characters
      // reserve 51 bytes and fill at most 48. Line breaks and padding only lower the need.
      TBytes der;
      // Sized once: a key block must not leave unwiped copies behind a reallocation.
      der.reserve((stop - at) / 4 * 3 + 3);
      uint32_t acc = 0;
      int bits = 0;
      bool bad = false;
      for (char ch : Text.substr(at, stop - at)) {
        int v = ch >= 'A' && ch <= 'Z'   ? ch - 'A'
                : ch >= 'a' && ch <= 'z' ? ch - 'a' + 26
                : ch >= '0' && ch <= '9' ? ch - '0' + 52
                : ch == '+'              ? 62
                : ch == '/'              ? 63
                                         : -1;
        if (v < 0) {
          if (ch == '=' || ch == '\r' || ch == '\n' || ch == ' ' || ch == '\t') continue;
          // In a "Proc-Type:" header the letters pass as base64 and the hyphen is what stops the
          // loop; the bytes decoded so far are thrown away below.
          bad = true; // headers (an encrypted key) or stray text: not a block we can read
          break;
        }
        // Each character adds six bits and a byte leaves once eight are there. For "TWFu", T (19)
        // and W (22) make 1238 with 12 bits, and 1238 >> 4 is 77, the letter M; four bits wait for
        // F. The cast cuts off bits already written, and the mask keeps acc from growing.
        acc = (acc << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
          bits -= 8;
          der.push_back(static_cast<uint8_t>(acc >> bits));
        }
      }
      // Bits left over at the end are padding and are dropped. A rejected block may already hold
      // part of a key, hence the wipe.
      if (!bad && !der.empty())
        blocks.push_back(std::move(der));
      else
        WipeBytes(der);
    }
    // Goes on behind the END line whether or not the block was wanted, so certificates and keys
    // may be mixed in one text.
    at = Text.find(Begin, stop + end.size());
  }
  return blocks;
}

} // namespace lorq
