#pragma once
// X25519 (RFC 7748) and Ed25519 (RFC 8032, PureEdDSA) over our own Curve25519 arithmetic.
// Stateless; every operation may run on any number of threads at once.
#include <array>
#include <cstdint>

#include "rtl/Types.h"

namespace lorq {

// Keys, scalars, u-coordinates and point encodings: 32 bytes, little-endian.
using T32ByteArray = std::array<uint8_t, 32>;

// Q := X25519(N, P). Any 32 bytes are taken; an all-zero Q is returned like any other.
void Curve25519ScalarMult(T32ByteArray& Q, const T32ByteArray& N, const T32ByteArray& P);

// The public key of a 32-byte secret key.
void Ed25519PublicKey(const T32ByteArray& SecretKey, T32ByteArray& PublicKey);

// The 64-byte signature R || S of Message. PublicKey must be the key of SecretKey: any other
// key raises EVyError seInvalidInputArg (a signature made with a wrong key gives the secret away).
// The pair is checked by deriving the key; each thread remembers its last few checked pairs (as
// one-way tags), so signing again with the same pair skips that.
TBytes Ed25519Sign(const TBytes& Message, const T32ByteArray& SecretKey,
                   const T32ByteArray& PublicKey);

// True when Signature is a valid signature of Message under PublicKey. Refuses (false, never an
// exception) a signature that is not 64 bytes, S >= L, and a non-canonical or invalid key.
bool Ed25519Verify(const TBytes& Message, const TBytes& Signature, const T32ByteArray& PublicKey);

} // namespace lorq
