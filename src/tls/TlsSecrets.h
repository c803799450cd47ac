#pragma once
// Wiping of key material inside the TLS stack: every secret is overwritten before its memory
// is released or reused.
#include "rtl/Types.h"
#include "security/platform/CryptoLib.h"

namespace lorq {

// Overwrites the bytes with zeros; the size stays.
inline void WipeBytes(TBytes& Bytes) {
  crypto::WipeBytes(Bytes);
}
// Overwrites and empties.
inline void DropSecret(TBytes& Bytes) {
  crypto::WipeBytes(Bytes);
  Bytes.clear();
}

// Owns a secret for the length of a scope and wipes it on the way out.
class TSecretBytes {
public:
  TSecretBytes() = default;
  explicit TSecretBytes(TBytes Bytes) : FBytes(std::move(Bytes)) {}
  TSecretBytes(const TSecretBytes&) = delete;
  TSecretBytes& operator=(const TSecretBytes&) = delete;
  ~TSecretBytes() { crypto::WipeBytes(FBytes); }
  TBytes& operator*() { return FBytes; }
  const TBytes& operator*() const { return FBytes; }
  TBytes* operator->() { return &FBytes; }

private:
  TBytes FBytes;
};

} // namespace lorq
