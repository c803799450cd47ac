#pragma once
// Wiping of key material inside the TLS stack: every secret is overwritten before its memory
// is released or reused.
#include <algorithm>
#include <cstring>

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

// Hands out Count bytes of a stream made of blocks: the rest of Block from Position, then
// the blocks NextBlock makes (it refills Block and resets Position).
template <class TNext>
void ReadBlockStream(uint8_t* Out, size_t Count, const TBytes& Block, int& Position,
                     TNext NextBlock) {
  size_t done = 0;
  while (done < Count) {
    if (Position == static_cast<int>(Block.size())) NextBlock();
    const size_t n = std::min(Count - done, Block.size() - static_cast<size_t>(Position));
    std::memcpy(Out + done, Block.data() + Position, n);
    Position += static_cast<int>(n);
    done += n;
  }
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
