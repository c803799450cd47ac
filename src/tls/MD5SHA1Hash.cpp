#include "tls/MD5SHA1Hash.h"

#include "tls/SSL3Hashes.h"
#include "tls/TlsSecrets.h"

namespace lorq {

TMD5SHA1Hash::TMD5SHA1Hash() = default;

TMD5SHA1Hash::~TMD5SHA1Hash() {
  WipeBytes(FMasterSecret);
}

void TMD5SHA1Hash::SetMasterSecret(const TBytes& Secret) {
  WipeBytes(FMasterSecret);
  FMasterSecret = Secret;
}

void TMD5SHA1Hash::Initialize() {
  FMD5.Initialize();
  FSHA1.Initialize();
}

void TMD5SHA1Hash::HashCore(const uint8_t* Data, size_t Count) {
  FMD5.TransformBlock(Data, 0, Count);
  FSHA1.TransformBlock(Data, 0, Count);
}

TBytes TMD5SHA1Hash::HashFinal() {
  TBytes md5, sha1;
  if (FVersion == TTLSVersion::tvSSL3) {
    TSSL3HandshakeHash a(TVyHashAlgorithm::haMD5, &FMD5, FMasterSecret);
    TSSL3HandshakeHash b(TVyHashAlgorithm::haSHA1, &FSHA1, FMasterSecret);
    md5 = a.TransformFinalBlock(nullptr, 0, 0);
    sha1 = b.TransformFinalBlock(nullptr, 0, 0);
  } else {
    md5 = FMD5.TransformFinalBlock(nullptr, 0, 0);
    sha1 = FSHA1.TransformFinalBlock(nullptr, 0, 0);
  }
  TBytes result(36);
  std::copy(md5.begin(), md5.end(), result.begin());
  std::copy(sha1.begin(), sha1.end(), result.begin() + 16);
  return result;
}

} // namespace lorq
