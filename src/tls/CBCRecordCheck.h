#pragma once
// The check of a decrypted CBC record (SSL 3.0, TLS 1.0-1.2): its padding, the MAC of the
// content the padding leaves, and the MAC the record carries, with one answer at the end.
// The padding length is secret until then: a check whose time or memory accesses depend on it
// tells a peer that replays altered records about the plaintext (Lucky Thirteen). So the MAC is
// computed over every content length the padding allows, on the hash's block function, and the
// digest of the right length is kept by masks; the received MAC is copied out by a rotation
// whose amount is masked too. No branch and no memory address depends on the record's bytes.
//
// This unit depends on libcrypto and the standard library only, so that the constant-time test
// can build it without the sanitizers (which valgrind cannot run under).
#include <cstddef>
#include <cstdint>

namespace lorq {

enum class TCBCMACHash : uint8_t { MD5, SHA1, SHA256, SHA384 };

class TCBCRecordCheck {
public:
  // The MAC: HMAC over Hash with Key, or with Ssl3 the SSL 3.0 MAC (MD5 or SHA-1 only; any other
  // hash is a caller's bug).
  TCBCRecordCheck(TCBCMACHash Hash, const uint8_t* Key, size_t KeyLength, bool Ssl3);
  ~TCBCRecordCheck();
  TCBCRecordCheck(const TCBCRecordCheck&) = delete;
  TCBCRecordCheck& operator=(const TCBCRecordCheck&) = delete;

  size_t MACSize() const { return FMACSize; }

  // Record: the decrypted fragment (without an explicit IV), Length bytes, a whole number of
  // BlockSize-byte blocks and longer than MACSize(). Header: the 8-byte big-endian sequence
  // number, the content-type byte and the 2 version bytes (SSL 3.0 leaves the version out of
  // its MAC). The result is 0xFF when the padding and the MAC are right, with PlainLength the
  // content's length; 0 otherwise. PlainLength is secret until the caller has acted on the
  // result: it is the length the MAC was computed over either way.
  uint8_t Check(const uint8_t* Header, const uint8_t* Record, size_t Length, size_t BlockSize,
                size_t& PlainLength) const;

private:
  TCBCMACHash FHash;
  bool FSsl3;
  size_t FMACSize;
  size_t FBlockSize;
  // The bytes hashed before the record's header (HMAC's inner pad block, or SSL 3.0's secret and
  // first pad), and before the inner digest.
  uint8_t FInnerPrefix[128];
  size_t FInnerPrefixLength = 0;
  uint8_t FOuterPrefix[128];
  size_t FOuterPrefixLength = 0;
};

} // namespace lorq
