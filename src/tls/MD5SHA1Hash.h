#pragma once
// The 36-byte MD5 || SHA-1 transcript hash of SSL 3.0, TLS 1.0 and TLS 1.1, as one hash object.
// In SSL 3.0 mode each half is finished through the RFC 6101 master-secret construction.
#include <memory>

#include "security/platform/QxHash.h"
#include "tls/platform/TdsSSLTypes.h"

namespace lorq {

class TMD5SHA1Hash : public THashAlgorithm {
public:
  static constexpr const char* kClassName = "TMD5SHA1Hash";
  static constexpr int kHashSize = 36;
  static constexpr int kBlockSize = 64;
  static THashAlgorithmClass Class() { return HashClassOf<TMD5SHA1Hash>(); }

  TMD5SHA1Hash();
  ~TMD5SHA1Hash() override;

  void Initialize() override;
  int GetHashSize() const override { return kHashSize; }
  THashAlgorithmClass ClassType() const override { return Class(); }

  TTLSVersion Version() const { return FVersion; }
  // SSL 3.0 selects the SSL 3.0 mode; every other version the plain concatenation.
  void SetVersion(TTLSVersion Version) { FVersion = Version; }
  void SetMasterSecret(const TBytes& Secret);

protected:
  void HashCore(const uint8_t* Data, size_t Count) override;
  TBytes HashFinal() override;

private:
  THash_MD5 FMD5;
  THash_SHA1 FSHA1;
  TTLSVersion FVersion = TTLSVersion::tvTLS10;
  TBytes FMasterSecret;
};

} // namespace lorq
