#include "tls/CBCRecordCheck.h"

// The one-block compression functions are what this check needs: the streaming interfaces
// decide by the data's length how many blocks to hash.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace lorq {

namespace {

// ---- masks: all ones or zero, never a branch ------------------------------------------------

// Hides a value from the optimiser, which could otherwise turn mask arithmetic back into the
// comparison and branch it stands for, or (with the inputs) fold a secret into a loop's
// induction variable and so into the addresses it reads.
inline uint64_t Barrier(uint64_t V) {
  __asm__("" : "+r"(V));
  return V;
}

// A < B, for values below 2^63.
inline uint64_t MaskLess(uint64_t A, uint64_t B) {
  return Barrier(0 - ((Barrier(A) - Barrier(B)) >> 63));
}

inline uint64_t MaskEqual(uint64_t A, uint64_t B) {
  const uint64_t d = Barrier(A) ^ Barrier(B);
  return Barrier(0 - (((d | (0 - d)) >> 63) ^ 1));
}

inline uint64_t MaskLessOrEqual(uint64_t A, uint64_t B) {
  return ~MaskLess(B, A);
}

// ---- the hashes on their block functions ---------------------------------------------------

struct THashShape {
  size_t BlockSize;
  size_t DigestSize;
  size_t LengthBytes; // the message bit count at the end of the last block
  int BlockShift;     // log2 of BlockSize
};

THashShape ShapeOf(TCBCMACHash Hash) {
  switch (Hash) {
  case TCBCMACHash::MD5:
    return {64, 16, 8, 6};
  case TCBCMACHash::SHA1:
    return {64, 20, 8, 6};
  case TCBCMACHash::SHA256:
    return {64, 32, 8, 6};
  case TCBCMACHash::SHA384:
    break;
  }
  return {128, 48, 16, 7};
}

class THashState {
public:
  explicit THashState(TCBCMACHash Hash) : FHash(Hash) {
    switch (FHash) {
    case TCBCMACHash::MD5:
      MD5_Init(&FMD5);
      break;
    case TCBCMACHash::SHA1:
      SHA1_Init(&FSHA1);
      break;
    case TCBCMACHash::SHA256:
      SHA256_Init(&FSHA256);
      break;
    case TCBCMACHash::SHA384:
      SHA384_Init(&FSHA512);
      break;
    }
  }
  ~THashState() { OPENSSL_cleanse(this, sizeof(*this)); }
  THashState(const THashState&) = delete;
  THashState& operator=(const THashState&) = delete;

  void Block(const uint8_t* Data) {
    switch (FHash) {
    case TCBCMACHash::MD5:
      MD5_Transform(&FMD5, Data);
      break;
    case TCBCMACHash::SHA1:
      SHA1_Transform(&FSHA1, Data);
      break;
    case TCBCMACHash::SHA256:
      SHA256_Transform(&FSHA256, Data);
      break;
    case TCBCMACHash::SHA384:
      SHA512_Transform(&FSHA512, Data);
      break;
    }
  }

  // The chaining value as up to 8 words.
  void Words(uint64_t Out[8]) const {
    std::fill_n(Out, 8, 0);
    switch (FHash) {
    case TCBCMACHash::MD5:
      Out[0] = FMD5.A, Out[1] = FMD5.B, Out[2] = FMD5.C, Out[3] = FMD5.D;
      break;
    case TCBCMACHash::SHA1:
      Out[0] = FSHA1.h0, Out[1] = FSHA1.h1, Out[2] = FSHA1.h2, Out[3] = FSHA1.h3;
      Out[4] = FSHA1.h4;
      break;
    case TCBCMACHash::SHA256:
      std::copy_n(FSHA256.h, 8, Out);
      break;
    case TCBCMACHash::SHA384:
      std::copy_n(FSHA512.h, 8, Out);
      break;
    }
  }

private:
  TCBCMACHash FHash;
  union {
    MD5_CTX FMD5;
    SHA_CTX FSHA1;
    SHA256_CTX FSHA256;
    SHA512_CTX FSHA512;
  };
};

// The digest bytes of a chaining value: MD5 writes its words little-endian, the SHA family
// big-endian (SHA-384 its first six 64-bit words).
void DigestOf(TCBCMACHash Hash, const uint64_t Words[8], uint8_t* Out) {
  const THashShape shape = ShapeOf(Hash);
  const size_t wordSize = Hash == TCBCMACHash::SHA384 ? 8 : 4;
  for (size_t i = 0; i < shape.DigestSize; ++i) {
    const size_t w = i / wordSize, b = i % wordSize;
    const int shift = Hash == TCBCMACHash::MD5 ? static_cast<int>(8 * b)
                                               : static_cast<int>(8 * (wordSize - 1 - b));
    Out[i] = static_cast<uint8_t>(Words[w] >> shift);
  }
}

// The message bit count as the hash's last bytes hold it.
void PutBitCount(TCBCMACHash Hash, uint64_t Bytes, uint8_t* Out, size_t LengthBytes) {
  const uint64_t bits = Bytes << 3;
  for (size_t i = 0; i < LengthBytes; ++i) {
    const size_t fromLow = Hash == TCBCMACHash::MD5 ? i : LengthBytes - 1 - i;
    Out[i] = fromLow < 8 ? static_cast<uint8_t>(bits >> (8 * fromLow)) : 0;
  }
}

// The digest of Prefix followed by Data, whose lengths are public.
void FixedHash(TCBCMACHash Hash, const uint8_t* Prefix, size_t PrefixLength, const uint8_t* Data,
               size_t DataLength, uint8_t* Out) {
  const THashShape shape = ShapeOf(Hash);
  const size_t total = PrefixLength + DataLength;
  const size_t blocks = (total + 1 + shape.LengthBytes + shape.BlockSize - 1) / shape.BlockSize;
  THashState state(Hash);
  uint8_t block[128];
  for (size_t i = 0; i < blocks; ++i) {
    for (size_t k = 0; k < shape.BlockSize; ++k) {
      const size_t j = i * shape.BlockSize + k;
      block[k] = j < PrefixLength ? Prefix[j]
                 : j < total      ? Data[j - PrefixLength]
                 : j == total     ? 0x80
                                  : 0;
    }
    if (i + 1 == blocks)
      PutBitCount(Hash, total, block + shape.BlockSize - shape.LengthBytes, shape.LengthBytes);
    state.Block(block);
  }
  uint64_t words[8];
  state.Words(words);
  DigestOf(Hash, words, Out);
  OPENSSL_cleanse(block, sizeof(block));
  OPENSSL_cleanse(words, sizeof(words));
}

// The SSL 3.0 pad lengths: as many pad bytes as fill 48 with MD5 and 40 with SHA-1.
size_t Ssl3PadLength(TCBCMACHash Hash) {
  if (Hash == TCBCMACHash::MD5) return 48;
  if (Hash == TCBCMACHash::SHA1) return 40;
  throw std::invalid_argument("the SSL 3.0 MAC is defined over MD5 and SHA-1 only");
}

} // namespace

TCBCRecordCheck::TCBCRecordCheck(TCBCMACHash Hash, const uint8_t* Key, size_t KeyLength, bool Ssl3)
    : FHash(Hash), FSsl3(Ssl3) {
  const THashShape shape = ShapeOf(Hash);
  FMACSize = shape.DigestSize;
  FBlockSize = shape.BlockSize;
  if (Ssl3) {
    // hash(secret + pad2 + hash(secret + pad1 + sequence + type + length + content))
    const size_t pad = Ssl3PadLength(Hash);
    if (KeyLength + pad > sizeof(FInnerPrefix))
      throw std::invalid_argument("SSL 3.0 MAC secret too long");
    std::memcpy(FInnerPrefix, Key, KeyLength);
    std::memset(FInnerPrefix + KeyLength, 0x36, pad);
    std::memcpy(FOuterPrefix, Key, KeyLength);
    std::memset(FOuterPrefix + KeyLength, 0x5C, pad);
    FInnerPrefixLength = FOuterPrefixLength = KeyLength + pad;
  } else {
    // HMAC: a key longer than a block is hashed first.
    uint8_t hashed[64];
    if (KeyLength > FBlockSize) {
      FixedHash(Hash, nullptr, 0, Key, KeyLength, hashed);
      Key = hashed;
      KeyLength = FMACSize;
    }
    for (size_t i = 0; i < FBlockSize; ++i) {
      const uint8_t k = i < KeyLength ? Key[i] : 0;
      FInnerPrefix[i] = k ^ 0x36;
      FOuterPrefix[i] = k ^ 0x5C;
    }
    FInnerPrefixLength = FOuterPrefixLength = FBlockSize;
    OPENSSL_cleanse(hashed, sizeof(hashed));
  }
}

TCBCRecordCheck::~TCBCRecordCheck() {
  OPENSSL_cleanse(FInnerPrefix, sizeof(FInnerPrefix));
  OPENSSL_cleanse(FOuterPrefix, sizeof(FOuterPrefix));
}

uint8_t TCBCRecordCheck::Check(const uint8_t* Header, const uint8_t* Record, size_t Length,
                               size_t BlockSize, size_t& PlainLength) const {
  if (Length <= FMACSize || BlockSize == 0 || Length % BlockSize != 0)
    throw std::invalid_argument("CBC record shorter than its MAC or not whole blocks");
  const THashShape shape = ShapeOf(FHash);
  const size_t B = shape.BlockSize;

  // ---- padding: TLS pads with up to 255 bytes of the length byte's value; SSL 3.0 with less
  // than a block of anything. What the padding may take is public; what it takes is not.
  const size_t maxLength = Length - 1 - FMACSize; // content with no padding
  const size_t maxPadding = std::min<size_t>(FSsl3 ? BlockSize - 1 : 255, maxLength);
  const uint64_t padding = Record[Length - 1];
  uint64_t good = MaskLessOrEqual(padding, maxPadding);
  if (!FSsl3)
    for (size_t i = 1; i <= maxPadding; ++i) {
      const uint64_t inPadding = MaskLessOrEqual(i, padding);
      good &= ~(inPadding & ~MaskEqual(Record[Length - 1 - i], padding));
    }
  // A bad padding counts as none: the MAC then covers everything up to the last MAC size.
  const uint64_t plainLength = maxLength - (padding & good);

  // ---- the inner hash over prefix + header + content, for the content length plainLength.
  uint8_t header[13];
  const size_t headerLength = FSsl3 ? 11 : 13;
  std::memcpy(header, Header, FSsl3 ? 9 : 11);
  header[headerLength - 2] = static_cast<uint8_t>(plainLength >> 8);
  header[headerLength - 1] = static_cast<uint8_t>(plainLength);
  const size_t P = FInnerPrefixLength;
  auto messageByte = [&](size_t j) -> uint8_t { // j is public, the byte may not be
    return j < P                  ? FInnerPrefix[j]
           : j < P + headerLength ? header[j - P]
                                  : Record[j - P - headerLength];
  };
  const size_t longest = P + headerLength + maxLength;
  const size_t shortest = longest - maxPadding;
  const uint64_t total = P + headerLength + plainLength;
  // Blocks that lie inside the shortest message are the same for every length; the rest are
  // each built for the actual length, and the chaining value after the one that ends the
  // message (the one holding the bit count) is kept.
  const size_t commonBlocks = shortest / B;
  const size_t blocks = (longest + shape.LengthBytes) / B + 1;
  const uint64_t lastBlock = (total + shape.LengthBytes) >> shape.BlockShift;
  uint8_t bitCount[16];
  PutBitCount(FHash, total, bitCount, shape.LengthBytes);

  THashState state(FHash);
  uint8_t block[128];
  uint64_t words[8], kept[8] = {};
  for (size_t i = 0; i < commonBlocks; ++i) {
    const size_t from = i * B;
    if (from >= P + headerLength) {
      state.Block(Record + (from - P - headerLength));
    } else {
      for (size_t k = 0; k < B; ++k)
        block[k] = messageByte(from + k);
      state.Block(block);
    }
  }
  for (size_t i = commonBlocks; i < blocks; ++i) {
    const uint64_t isLast = MaskEqual(i, lastBlock);
    for (size_t k = 0; k < B; ++k) {
      const size_t j = i * B + k;
      const uint8_t b = j < longest ? messageByte(j) : 0;
      const uint64_t atEnd = MaskEqual(j, total), pastEnd = MaskLess(total, j);
      block[k] = static_cast<uint8_t>((b & ~(atEnd | pastEnd)) | (0x80 & atEnd));
    }
    for (size_t k = 0; k < shape.LengthBytes; ++k)
      block[B - shape.LengthBytes + k] |= static_cast<uint8_t>(bitCount[k] & isLast);
    state.Block(block);
    state.Words(words);
    for (size_t w = 0; w < 8; ++w)
      kept[w] |= words[w] & isLast;
  }
  uint8_t inner[64], mac[64];
  DigestOf(FHash, kept, inner);
  FixedHash(FHash, FOuterPrefix, FOuterPrefixLength, inner, FMACSize, mac);

  // ---- the received MAC: it starts somewhere in the last maxPadding + 1 places before the
  // padding. Every byte of that span is read; each lands at its place modulo the MAC size, and
  // a rotation by the MAC's masked start offset then puts it in order.
  uint8_t rotated[64] = {}, shifted[64];
  const size_t scanStart = maxLength - maxPadding;
  uint64_t started = 0, offset = 0;
  for (size_t i = scanStart, j = 0; i < maxLength + FMACSize; ++i, ++j) {
    if (j == FMACSize) j = 0;
    const uint64_t isStart = MaskEqual(i, plainLength);
    started |= isStart;
    const uint64_t ended = MaskLessOrEqual(plainLength + FMACSize, i);
    rotated[j] |= static_cast<uint8_t>(Record[i] & started & ~ended);
    offset |= j & isStart;
  }
  for (size_t step = 1; step < FMACSize; step <<= 1, offset >>= 1) {
    const uint64_t take = 0 - (offset & 1);
    for (size_t i = 0, j = step; i < FMACSize; ++i, ++j) {
      if (j >= FMACSize) j -= FMACSize;
      shifted[i] = static_cast<uint8_t>((rotated[j] & take) | (rotated[i] & ~take));
    }
    std::memcpy(rotated, shifted, FMACSize);
  }
  uint64_t difference = 0;
  for (size_t i = 0; i < FMACSize; ++i)
    difference |= static_cast<uint64_t>(mac[i] ^ rotated[i]);
  good &= MaskEqual(difference, 0);

  OPENSSL_cleanse(header, sizeof(header));
  OPENSSL_cleanse(block, sizeof(block));
  OPENSSL_cleanse(words, sizeof(words));
  OPENSSL_cleanse(kept, sizeof(kept));
  OPENSSL_cleanse(inner, sizeof(inner));
  OPENSSL_cleanse(mac, sizeof(mac));
  OPENSSL_cleanse(rotated, sizeof(rotated));
  OPENSSL_cleanse(shifted, sizeof(shifted));
  PlainLength = plainLength;
  return static_cast<uint8_t>(good);
}

} // namespace lorq
