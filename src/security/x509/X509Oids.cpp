/*
 * Holds dotted OIDs with friendly names, algorithm identifiers that pair an OID with raw parameter
 * DER, and the RSA PSS and OAEP parameter blocks. Setters follow one order: refuse when read-only,
 * store the new content, then call Changed. In the signature identifier that virtual hook looks
 * the OID up in a table to get hash and padding, and decodes the PSS parameters when the row asks
 * for them. Both parameter blocks share the helpers below for their hash and mask generation
 * elements. These leave SHA-1 defaults out on writing and put them back on reading, so an absent
 * element and a default one mean the same.
 */
#include "security/x509/X509Oids.h"

#include "security/VyCryptoFactory.h"
#include "security/VyError.h"
#include "security/asn1/Asn1Codec.h"
#include "security/platform/TdsOids.h"
#include "security/x509/X509Codec.h"

namespace lorq {

namespace {

using TVyHash = TVyHashAlgorithm;
// The one mask generation function ReadHashes accepts. Decode therefore has no need to store the
// OID it read.
const char16_t* const MGF1Oid = u"1.2.840.113549.1.1.8";
const char16_t* const RSAEncryptionOid = u"1.2.840.113549.1.1.1";

[[noreturn]] void RaiseReadOnly() {
  throw EVyError(TVyErrorCode::seChangingReadOnlyObject);
}

// The hash named by an AlgorithmIdentifier node ("Algorithm" inside it); SHA-1 when absent.
TVyHash HashOfNode(TVyLexemInfo* AlgorithmNode) {
  // An identifier that is present but yields an empty OID also falls back to SHA-1, the default
  // RFC 4055 gives both the message hash and the MGF1 hash.
  if (ambrel::Present(*AlgorithmNode)) {
    String oid = AlgorithmNode->Nodes(u"Algorithm")->AsOID();
    if (!oid.empty()) return TVyCryptoFactory::OIDToHashAlgorithm(oid);
  }
  return TVyHash::haSHA1;
}

// An AlgorithmIdentifier of a hash inside the RSA parameter blocks: RFC 4055 gives these
// identifiers NULL parameters, as the signers that make such blocks write them.
void SetHashIdentifier(TVyLexemInfo* AlgorithmNode, TVyHash Hash) {
  AlgorithmNode->Nodes(u"Algorithm")->SetAsOID(TVyCryptoFactory::HashAlgorithmToOID(Hash));
  AlgorithmNode->Nodes(u"Parameters")->SetEncodedData(TBytes{0x05, 0x00});
}

// The message hash and the mask generation function, shared by both parameter blocks.
void WriteHashes(TVyASN1Compiler& Codec, TVyHash Hash, const String& MGF, TVyHash MGFHash) {
  // SHA-1 is the default and stays out of the encoding. With SHA-256 as message hash and SHA-1 for
  // the mask, HashAlgorithm is written and MaskGenAlgorithm is left out. MGF is written only along
  // with a non-default MGFHash, since MGF1 with SHA-1 is the default as a whole.
  if (Hash != TVyHash::haSHA1) SetHashIdentifier(Codec.Nodes(u"HashAlgorithm"), Hash);
  if (MGFHash != TVyHash::haSHA1) {
    TVyLexemInfo* mgf = Codec.Nodes(u"MaskGenAlgorithm");
    mgf->Nodes(u"Algorithm")->SetAsOID(MGF);
    SetHashIdentifier(mgf->Nodes(u"Parameters"), MGFHash);
  }
}

// Hash may already be overwritten when an unknown MGF raises, so callers pass locals and copy them
// to their fields afterwards.
void ReadHashes(TVyASN1Compiler& Codec, TVyHash& Hash, TVyHash& MGFHash) {
  Hash = HashOfNode(Codec.Nodes(u"HashAlgorithm"));
  TVyLexemInfo* mgf = Codec.Nodes(u"MaskGenAlgorithm");
  TVyLexemInfo* mgfOid = mgf->Nodes(u"Algorithm");
  // An absent OID passes, as it stands for the default MGF1.
  if (ambrel::Present(*mgfOid) && mgfOid->AsOID() != MGF1Oid)
    throw EVyError(TVyErrorCode::seUnknownMGFId);
  // The parameters of MGF1 are themselves an AlgorithmIdentifier naming a hash, so the same helper
  // reads them.
  MGFHash = HashOfNode(mgf->Nodes(u"Parameters"));
}

void LoadParams(TVyASN1Compiler& Codec, TVyASN1Kind Kind, const TBytes& Data) {
  // Data without any octets is an argument error, unlike an empty SEQUENCE (30 00), which is a
  // valid block with every element at its default.
  if (Data.empty()) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  ambrel::LoadData(Codec, Kind, Data, TVyErrorCode::seWrongDataFormat);
}

} // namespace

// ---- TVyOid ----

TVyOid::TVyOid(StringView Value) {
  SetValue(Value);
}

// The copy starts writable and without handlers, because Assign carries over neither.
std::unique_ptr<TVyPersistent> TVyOid::Clone() const {
  auto copy = std::make_unique<TVyOid>();
  copy->Assign(this);
  return copy;
}

void TVyOid::Assign(const TVyPersistent* Source) {
  const TVyOid& src = AssignSource<TVyOid>(Source);
  // Checked before the self-assignment test, so assigning a read-only OID to itself raises as
  // well.
  CheckReadOnly();
  if (&src == this) return;
  // The handler still sees the old value and name here, and the new ones in Changed. If it throws,
  // nothing has been modified yet.
  Changing();
  FValue = src.FValue;
  FFriendlyName = src.FFriendlyName;
  Changed();
}

void TVyOid::CheckReadOnly() const {
  if (FReadOnly) RaiseReadOnly();
}

void TVyOid::Changing() {
  if (FOnChanging) FOnChanging(this);
}

void TVyOid::Changed() {
  if (FOnChange) FOnChange(this);
}

void TVyOid::SetValue(StringView Text) {
  CheckReadOnly();
  // Setting the same value fires no events and leaves a friendly name set by hand in place.
  if (Text == FValue) return;
  Changing();
  FValue = String(Text);
  FFriendlyName = Text.empty() ? String() : GetOidFriendlyName(Text);
  Changed();
}

String TVyOid::FriendlyName() const {
  return FFriendlyName.empty() ? FValue : FFriendlyName;
}

// The name is stored even when the table does not know it, so name and value can then be
// unrelated. With a known name both change between one pair of events.
void TVyOid::SetFriendlyName(StringView Text) {
  CheckReadOnly();
  if (Text == FFriendlyName) return;
  Changing();
  FFriendlyName = String(Text);
  String oid = GetOidByFriendlyName(Text);
  if (!oid.empty()) FValue = oid;
  Changed();
}

// ---- TVyAlgorithmIdentifier ----

TVyAlgorithmIdentifier::TVyAlgorithmIdentifier() = default;

// Overridden by each derived identifier so that Clone yields the derived class; Clone then fills
// the object through the virtual Assign.
std::unique_ptr<TVyAlgorithmIdentifier> TVyAlgorithmIdentifier::CreateNew() const {
  return std::make_unique<TVyAlgorithmIdentifier>();
}

std::unique_ptr<TVyPersistent> TVyAlgorithmIdentifier::Clone() const {
  std::unique_ptr<TVyAlgorithmIdentifier> copy = CreateNew();
  copy->Assign(this);
  return copy;
}

void TVyAlgorithmIdentifier::Assign(const TVyPersistent* Source) {
  const TVyAlgorithmIdentifier& src = AssignSource<TVyAlgorithmIdentifier>(Source);
  CheckReadOnly();
  if (&src == this) return;
  // The OID and the parameters are both in place before Changed runs, because an override may need
  // the two together, as the PSS case does.
  FAlgorithm.Assign(&src.FAlgorithm);
  FParameters = src.FParameters;
  Changed();
}

void TVyAlgorithmIdentifier::CheckReadOnly() const {
  if (FReadOnly) RaiseReadOnly();
}

// The flag is mirrored into the inner OID, which checks its own flag in SetValue and Assign. If
// the two differed, a writable identifier could still fail on its OID.
void TVyAlgorithmIdentifier::SetReadOnly(bool Value) {
  FReadOnly = Value;
  FAlgorithm.SetReadOnly(Value);
}

void TVyAlgorithmIdentifier::SetAlgorithm(const TVyOid& Value) {
  CheckReadOnly();
  FAlgorithm.Assign(&Value);
  // The hook sees the new OID beside the parameters already held. A signature identifier given the
  // PSS OID decodes those at once and raises seInvalidInputArgs when they are empty; ReadFromNode
  // and Assign set both parts first.
  Changed();
}

void TVyAlgorithmIdentifier::SetParameters(const TBytes& Value) {
  CheckReadOnly();
  FParameters = Value;
  Changed();
}

void TVyAlgorithmIdentifier::SetDefault() {
  CheckReadOnly();
  FAlgorithm.SetValue(RSAEncryptionOid);
  FParameters = {0x05, 0x00};
  Changed();
}

void TVyAlgorithmIdentifier::Clear() {
  CheckReadOnly();
  FAlgorithm.SetValue(u"");
  FParameters.clear();
  Changed();
}

void TVyAlgorithmIdentifier::ReadFromNode(TVyLexemInfo* Node) {
  LORQ_ASSERT(Node);
  // Captures the old flag before it is cleared below. The destructor puts it back on both the
  // identifier and its OID, even when Changed throws.
  struct TRestore {
    TVyAlgorithmIdentifier& A;
    bool ReadOnly;
    ~TRestore() { A.SetReadOnly(ReadOnly); }
  } restore{*this, FReadOnly};
  SetReadOnly(false);
  FAlgorithm.SetValue(Node->Nodes(u"Algorithm")->AsOID());
  TVyLexemInfo* params = Node->Nodes(u"Parameters");
  // Keeps the whole element, tag and length included, so it can be decoded or written again
  // unchanged. Absent parameters become an empty array, whereas NULL parameters are the two octets
  // 05 00.
  FParameters = ambrel::Present(*params) ? params->EncodedData() : TBytes();
  // If a derived class refuses the OID here, the new OID and parameters remain stored while its
  // derived fields keep their earlier values.
  Changed();
}

// ---- TVySignatureAlgorithmIdentifier ----

namespace {

struct TSignatureRow {
  const char16_t* Oid;
  TVyHash Hash;
  TVyPaddingMode Padding;
};

constexpr TVyPaddingMode PKCS1 = TVyPaddingMode::pmPKCS1Signature;
constexpr TVyPaddingMode NoPad = TVyPaddingMode::pmNone;

// Each OID occurs once, so the order of rows does not affect the result. The hash in the pmPSS row
// is not the one in use; that comes from the decoded parameters.
constexpr TSignatureRow SignatureRows[] = {
    {u"1.3.101.112", TVyHash::haNone, NoPad},
    {u"1.3.101.110", TVyHash::haNone, NoPad},
    {u"1.2.840.113549.1.1.5", TVyHash::haSHA1, PKCS1},
    {u"1.2.840.10040.4.3", TVyHash::haSHA1, NoPad},
    {u"1.2.840.10045.4.1", TVyHash::haSHA1, NoPad},
    {u"1.2.840.113549.1.1.10", TVyHash::haSHA1, TVyPaddingMode::pmPSS},
    {u"1.2.840.113549.1.1.11", TVyHash::haSHA256, PKCS1},
    {u"2.16.840.1.101.3.4.3.2", TVyHash::haSHA256, NoPad},
    {u"1.2.840.10045.4.3.2", TVyHash::haSHA256, NoPad},
    {u"1.2.840.113549.1.1.14", TVyHash::haSHA224, PKCS1},
    {u"2.16.840.1.101.3.4.3.1", TVyHash::haSHA224, NoPad},
    {u"1.2.840.10045.4.3.1", TVyHash::haSHA224, NoPad},
    {u"1.2.840.113549.1.1.13", TVyHash::haSHA512, PKCS1},
    {u"1.2.840.10045.4.3.4", TVyHash::haSHA512, NoPad},
    {u"1.2.840.113549.1.1.12", TVyHash::haSHA384, PKCS1},
    {u"1.2.840.10045.4.3.3", TVyHash::haSHA384, NoPad},
    {u"1.2.840.113549.1.1.4", TVyHash::haMD5, PKCS1},
    {u"1.2.840.113549.1.1.3", TVyHash::haMD4, PKCS1},
    {u"1.2.840.113549.1.1.2", TVyHash::haMD2, PKCS1},
};

} // namespace

std::unique_ptr<TVyAlgorithmIdentifier> TVySignatureAlgorithmIdentifier::CreateNew() const {
  return std::make_unique<TVySignatureAlgorithmIdentifier>();
}

void TVySignatureAlgorithmIdentifier::Assign(const TVyPersistent* Source) {
  const auto* sig = dynamic_cast<const TVySignatureAlgorithmIdentifier*>(Source);
  // A plain identifier carries no hash or padding to copy, so the base version copies OID and
  // parameters and its call to Changed derives the rest.
  if (!sig) {
    TVyAlgorithmIdentifier::Assign(Source);
    return;
  }
  CheckReadOnly();
  if (sig == this) return;
  // Copied, not derived again: the source may hold an OID that Changed refused.
  FAlgorithm.Assign(&sig->FAlgorithm);
  FParameters = sig->FParameters;
  FHashAlgorithm = sig->FHashAlgorithm;
  FPaddingMode = sig->FPaddingMode;
  FPSSParams.Assign(&sig->FPSSParams);
}

void TVySignatureAlgorithmIdentifier::Changed() {
  const String& oid = FAlgorithm.Value();
  for (const TSignatureRow& row : SignatureRows) {
    if (oid != row.Oid) continue;
    if (row.Padding == TVyPaddingMode::pmPSS) {
      // Decoded first, so that malformed parameters leave the previous state as it was.
      TVyRSAPSSParams pss;
      pss.Decode(FParameters);
      FPSSParams.Assign(&pss);
    } else {
      // Drops parameters left from an earlier PSS algorithm.
      FPSSParams.Reset();
    }
    FHashAlgorithm = row.Hash;
    FPaddingMode = row.Padding;
    return;
  }
  throw EVyError(TVyErrorCode::seUnknownHashAlgorithm);
}

// ---- TVyRSAPSSParams ----

void TVyRSAPSSParams::Reset() {
  FHashAlgorithm = TVyHash::haSHA1;
  FMGFAlgorithm = MGF1Oid;
  FMGFHashAlgorithm = TVyHash::haSHA1;
  // 20 octets is the length of a SHA-1 digest, the default salt. A trailer of 0 stands for an
  // absent element.
  FSaltLength = 20;
  FTrailerField = 0;
}

void TVyRSAPSSParams::Assign(const TVyRSAPSSParams* Source) {
  if (!Source) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  FHashAlgorithm = Source->FHashAlgorithm;
  FMGFAlgorithm = Source->FMGFAlgorithm;
  FMGFHashAlgorithm = Source->FMGFHashAlgorithm;
  FSaltLength = Source->FSaltLength;
  FTrailerField = Source->FTrailerField;
}

TBytes TVyRSAPSSParams::Encode() const {
  TVyASN1Compiler codec;
  codec.Load(TVyASN1Kind::akRSAPSSParams);
  codec.TopNode()->SetAsBytes({}); // an empty SEQUENCE when everything is default
  WriteHashes(codec, FHashAlgorithm, FMGFAlgorithm, FMGFHashAlgorithm);
  // Must leave out the same value that Decode puts in for an absent element. A block with SHA-256
  // twice and salt 32 writes both hash elements and SaltLength, but no TrailerField.
  if (FSaltLength != 20) codec.Nodes(u"SaltLength")->SetAsInteger(FSaltLength);
  if (FTrailerField != 0) codec.Nodes(u"TrailerField")->SetAsInteger(FTrailerField);
  return codec.Encode();
}

void TVyRSAPSSParams::Decode(const TBytes& Data) {
  TVyASN1Compiler codec;
  LoadParams(codec, TVyASN1Kind::akRSAPSSParams, Data);
  TVyHash hash, mgfHash;
  ReadHashes(codec, hash, mgfHash);
  TVyLexemInfo* salt = codec.Nodes(u"SaltLength");
  TVyLexemInfo* trailer = codec.Nodes(u"TrailerField");
  // Read as 64 bits so that the range test comes before the narrowing cast: 2147483647 passes,
  // 2147483648 is refused.
  int64_t saltLength = ambrel::Present(*salt) ? salt->AsInteger() : 20;
  int64_t trailerField = ambrel::Present(*trailer) ? trailer->AsInteger() : 0;
  // A salt or trailer that 32 bits cannot hold is no parameter block of a real key.
  if (saltLength < 0 || saltLength > INT32_MAX || trailerField < 0 || trailerField > INT32_MAX)
    throw EVyError(TVyErrorCode::seWrongDataFormat);
  // Everything that can raise is behind this point, so a failed Decode leaves the object as it
  // was.
  FHashAlgorithm = hash;
  FMGFHashAlgorithm = mgfHash;
  FSaltLength = static_cast<int32_t>(saltLength);
  FTrailerField = static_cast<int32_t>(trailerField);
}

// ---- TVyRSAOAEPParams ----

TVyRSAOAEPParams::TVyRSAOAEPParams()
    : FHashAlgorithm(TVyHash::haSHA1), FMGFAlgorithm(MGF1Oid), FMGFHashAlgorithm(TVyHash::haSHA1) {}

void TVyRSAOAEPParams::Assign(const TVyRSAOAEPParams* Source) {
  if (!Source) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  FHashAlgorithm = Source->FHashAlgorithm;
  FMGFAlgorithm = Source->FMGFAlgorithm;
  FMGFHashAlgorithm = Source->FMGFHashAlgorithm;
}

TBytes TVyRSAOAEPParams::Encode() const {
  TVyASN1Compiler codec;
  codec.Load(TVyASN1Kind::akRSAOAEPParams);
  codec.TopNode()->SetAsBytes({});
  WriteHashes(codec, FHashAlgorithm, FMGFAlgorithm, FMGFHashAlgorithm);
  return codec.Encode();
}

void TVyRSAOAEPParams::Decode(const TBytes& Data) {
  TVyASN1Compiler codec;
  LoadParams(codec, TVyASN1Kind::akRSAOAEPParams, Data);
  TVyHash hash, mgfHash;
  // Read into locals, so an unknown hash or MGF raises before either field changes.
  ReadHashes(codec, hash, mgfHash);
  FHashAlgorithm = hash;
  FMGFHashAlgorithm = mgfHash;
}

void TVyRSAOAEPParams::SetHashAlgorithm(TVyHashAlgorithm Value) {
  if (Value == FHashAlgorithm) return;
  FHashAlgorithm = Value;
  // The kept digest belongs to the previous hash. Going from SHA-1 to SHA-256, for instance, it
  // would have 20 octets instead of 32. Emptying it makes GetLabelHash compute it again.
  FLabelHash.clear();
}

const TBytes& TVyRSAOAEPParams::GetLabelHash() {
  // An empty array marks the digest as not yet computed, which works because a digest has at least
  // one octet. The returned reference points at the member, so a later SetHashAlgorithm changes
  // what the caller sees.
  if (FLabelHash.empty()) {
    std::unique_ptr<THashAlgorithm> hash = TVyCryptoFactory::CreateHash(FHashAlgorithm);
    FLabelHash = hash->ComputeHash(TBytes());
  }
  return FLabelHash;
}

} // namespace lorq
