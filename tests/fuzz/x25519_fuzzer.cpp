// Differential fuzzing of X25519: for a scalar and a u-coordinate (32 bytes each; shorter inputs
// are padded with zeros), the four-limb path where the processor has it, the portable path and
// OpenSSL must give the same 32 bytes.
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>

#include "security/Curve25519.h"
#include "security/Curve25519Arith.h"

using namespace lorq;

namespace {

bool OpenSSLX25519(uint8_t* out, const uint8_t* scalar, const uint8_t* u) {
  EVP_PKEY* priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar, 32);
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u, 32);
  EVP_PKEY_CTX* ctx = priv ? EVP_PKEY_CTX_new(priv, nullptr) : nullptr;
  size_t len = 32;
  // OpenSSL refuses an all-zero result (a small-order u); ours returns it like any other.
  const bool ok = ctx && peer && EVP_PKEY_derive_init(ctx) == 1 &&
                  EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                  EVP_PKEY_derive(ctx, out, &len) == 1 && len == 32;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(priv);
  return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t in[64] = {};
  if (size > 0) std::memcpy(in, data, size < 64 ? size : 64);
  const uint8_t* scalar = in;
  const uint8_t* u = in + 32;

  uint8_t portable[32], theirs[32];
  ostrel::X25519Portable(portable, scalar, u);
#ifdef LORQ_OSTREL_MULX
  if (ostrel::MulxFieldAvailable()) {
    uint8_t mulx[32];
    ostrel::X25519Mulx(mulx, scalar, u);
    if (std::memcmp(mulx, portable, 32) != 0) std::abort();
  }
#endif
  static const uint8_t zero[32] = {};
  if (OpenSSLX25519(theirs, scalar, u)) {
    if (std::memcmp(theirs, portable, 32) != 0) std::abort();
  } else if (std::memcmp(portable, zero, 32) != 0) {
    std::abort(); // OpenSSL refused a result that is not the all-zero one
  }
  T32ByteArray q, n, p;
  std::memcpy(n.data(), scalar, 32);
  std::memcpy(p.data(), u, 32);
  Curve25519ScalarMult(q, n, p);
  if (std::memcmp(q.data(), portable, 32) != 0) std::abort();
  return 0;
}
