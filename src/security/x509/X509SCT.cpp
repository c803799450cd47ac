/*
 * Decodes the embedded list of signed certificate timestamps and renders it as text. The
 * extension's constructor starts the parse, which unwraps the ASN.1 value, checks the list's
 * length prefix and hands each length-prefixed entry to the timestamp class. That class reads its
 * fields by offset within the entry's own bounds. A length that does not add up raises the same
 * wrong-extension-data error at either level.
 */
#include "security/x509/X509SCT.h"

#include "rtl/Strings.h"
#include "rtl/TextConvert.h"
#include "security/VyCryptoFactory.h"
#include "security/asn1/Asn1Codec.h"
#include "security/platform/QxDECUtil.h"
#include "security/x509/X509Codec.h"

namespace lorq {

using ambrel::CRLF;

namespace {

[[noreturn]] void Malformed() {
  throw EVyError(TVyErrorCode::seWrongExtensionData);
}

// The caller must have checked that At and At + 1 lie inside Data. The bytes 01 02 give 258.
uint16_t GetUInt16BE(const TBytes& Data, size_t At) {
  return static_cast<uint16_t>(Data[At] << 8 | Data[At + 1]);
}

// The hash and signature codes of TLS 1.2 (RFC 5246, 7.4.1.4.1).
TVyHashAlgorithm TLSHash(uint8_t Code) {
  // Codes outside 1 to 6 become haNone. The raw hash code is not kept, unlike the signature code.
  switch (Code) {
  case 1:
    return TVyHashAlgorithm::haMD5;
  case 2:
    return TVyHashAlgorithm::haSHA1;
  case 3:
    return TVyHashAlgorithm::haSHA224;
  case 4:
    return TVyHashAlgorithm::haSHA256;
  case 5:
    return TVyHashAlgorithm::haSHA384;
  case 6:
    return TVyHashAlgorithm::haSHA512;
  default:
    return TVyHashAlgorithm::haNone;
  }
}

// Anonymous (0) and codes without a member are no algorithm: taking them for RSA would report a
// signature that the SCT does not claim.
std::optional<TVyAsymmetricAlgorithm> TLSSignature(uint8_t Code) {
  switch (Code) {
  case 1:
    return TVyAsymmetricAlgorithm::aaRSA;
  case 2:
    return TVyAsymmetricAlgorithm::aaDSA;
  case 3:
    return TVyAsymmetricAlgorithm::aaEC;
  default:
    return std::nullopt;
  }
}

// Code matters only when Algorithm is empty: 0 gives "anonymous", 7 gives "unknown (7)".
String SignatureName(const std::optional<TVyAsymmetricAlgorithm>& Algorithm, uint8_t Code) {
  if (Algorithm) return TVyCryptoFactory::PublicKeyAlgorithmToName(*Algorithm);
  return Code == 0 ? String(u"anonymous") : Format(u"unknown (%d)", Code);
}

// Fixed part of a v1 SCT: version, 32-byte log ID, 8-byte time, 2-byte extensions length.
constexpr size_t HeadSize = 43;

} // namespace

std::unique_ptr<TVyPersistent> TVySignedCertificateTimestamp::Clone() const {
  auto copy = std::make_unique<TVySignedCertificateTimestamp>();
  copy->Assign(this);
  return copy;
}

void TVySignedCertificateTimestamp::Assign(const TVyPersistent* Source) {
  const auto& src = AssignSource<TVySignedCertificateTimestamp>(Source);
  if (&src == this) return;
  FVersion = src.FVersion;
  FLogID = src.FLogID;
  FTimestamp = src.FTimestamp;
  FHashAlgorithm = src.FHashAlgorithm;
  FSignatureCode = src.FSignatureCode;
  FSignature = src.FSignature;
}

void TVySignedCertificateTimestamp::ReadFrom(const TBytes& Data, int Offset, int Count) {
  // Offset is checked before it is subtracted, so the unsigned difference cannot wrap. With 50
  // bytes and Offset 48, a Count of 3 exceeds the 2 left and raises.
  if (Offset < 0 || Count < 1 || static_cast<size_t>(Offset) > Data.size() ||
      static_cast<size_t>(Count) > Data.size() - static_cast<size_t>(Offset))
    throw EVyError(TVyErrorCode::seInvalidInputArgs);
  // Every bound below is the SCT's own end, not the end of the list around it.
  const size_t at = static_cast<size_t>(Offset), size = static_cast<size_t>(Count);
  FVersion = Data[at];
  if (FVersion != 0) return; // a later version: its layout is unknown
  // Even with no extensions, two algorithm codes and a two-byte signature length follow the head,
  // so 47 bytes is the least that keeps the reads below in bounds.
  if (size < HeadSize + 4) Malformed();
  FLogID.assign(Data.begin() + static_cast<ptrdiff_t>(at + 1),
                Data.begin() + static_cast<ptrdiff_t>(at + 33));
  uint64_t ms = static_cast<uint64_t>(GetInt64BE(Data.data() + at + 33));
  // Milliseconds since the Unix epoch become days: 86,400,000 ms is 1.0 day past UnixDateDelta.
  TDateTime utc = static_cast<double>(ms) / MSecsPerDay + UnixDateDelta;
  FTimestamp = UTCToLocal(utc);
  const size_t extensions = GetUInt16BE(Data, at + 41);
  // Repeats the size check now that the extensions' length is known: 5 bytes of extensions need at
  // least 52 in all.
  if (size < HeadSize + extensions + 4) Malformed();
  // The extensions are skipped without being kept, and q lands on the hash code.
  const size_t q = at + HeadSize + extensions;
  FHashAlgorithm = TLSHash(Data[q]);
  FSignatureCode = Data[q + 1];
  const size_t signature = GetUInt16BE(Data, q + 2);
  // The signature must end exactly where the SCT ends. With no extensions and a 70-byte signature,
  // size must be 117.
  if (signature == 0 || HeadSize + extensions + 4 + signature != size) Malformed();
  FSignature.assign(Data.begin() + static_cast<ptrdiff_t>(q + 4),
                    Data.begin() + static_cast<ptrdiff_t>(q + 4 + signature));
}

std::optional<TVyAsymmetricAlgorithm> TVySignedCertificateTimestamp::SignatureAlgorithm() const {
  return TLSSignature(FSignatureCode);
}

String TVySignedCertificateTimestamp::ToString() const {
  return u"v" + IntToStr(FVersion + 1) + CRLF + BytesToHexStr(FLogID) + CRLF +
         DateTimeToStr(FTimestamp) + CRLF + TVyCryptoFactory::HashAlgorithmToName(FHashAlgorithm) +
         CRLF + SignatureName(SignatureAlgorithm(), FSignatureCode) + CRLF +
         BytesToHexStr(FSignature) + CRLF;
}

String TVySignedCertificateTimestamps::ToString() const {
  String s;
  for (int i = 0; i < Count(); ++i)
    s += Items(i)->ToString() + CRLF;
  return s;
}

TVyCertSCTListExtension::TVyCertSCTListExtension(StringView OID, bool Critical, TBytes Value)
    : TVyCertificateExtension(OID, Critical, std::move(Value)) {
  // Value has been moved into the base by now, so the stored bytes are parsed. An exception here
  // means that no extension object comes into being.
  ParseValue(FExtnValue);
}

void TVyCertSCTListExtension::ParseValue(const TBytes& Value) {
  TVySignedCertificateTimestamps& list = ambrel::ResetList(FTimestamps);
  TVyThreadCodec lent;
  TVyASN1Compiler& codec = ambrel::LoadExtension(lent, TVyASN1Kind::akSCTList, Value);
  const TBytes l = codec.TopNode()->AsBytes();
  if (l.size() < 2) Malformed();
  const size_t n = GetUInt16BE(l, 0);
  // The prefix counts the bytes after itself. One SCT of 117 bytes makes an entry of 119, so n is
  // 119 and the whole is 121 bytes.
  if (n < 2 || n + 2 != l.size()) Malformed();
  size_t p = 2;
  while (p < l.size()) {
    if (l.size() - p < 2) Malformed(); // a lone byte where a length should be
    const size_t s = GetUInt16BE(l, p);
    p += 2;
    if (s == 0 || s > l.size() - p) Malformed();
    auto sct = std::make_unique<TVySignedCertificateTimestamp>();
    TVySignedCertificateTimestamp& t = *sct;
    // The list takes ownership before the decoding, so if ReadFrom throws, this entry stays in the
    // list as far as it was filled.
    list.Add(std::move(sct));
    t.ReadFrom(l, static_cast<int>(p), static_cast<int>(s));
    p += s;
  }
}

String TVyCertSCTListExtension::ToString() const {
  return FTimestamps ? FTimestamps->ToString() : String();
}

} // namespace lorq
