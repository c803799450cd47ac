#include "security/platform/QxCipher.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "security/platform/CryptoLib.h"

namespace lorq {

namespace {
// The libcrypto name of a block cipher's ECB or CBC mode; CTR has no libcrypto name (it is built
// over ECB).
const char* EcbOrCbc(TCipherMode mode, const char* ecb, const char* cbc) {
  switch (mode) {
  case TCipherMode::cmECB:
    return ecb;
  case TCipherMode::cmCBC:
    return cbc;
  default:
    return nullptr;
  }
}
} // namespace

const char* TCipher_Rijndael::CipherName(TCipherMode Mode, size_t KeyLength) const {
  int i = KeyLength == 24 ? 1 : KeyLength == 32 ? 2 : 0;
  static const char* const ecb[] = {"AES-128-ECB", "AES-192-ECB", "AES-256-ECB"};
  static const char* const cbc[] = {"AES-128-CBC", "AES-192-CBC", "AES-256-CBC"};
  static const char* const ctr[] = {"AES-128-CTR", "AES-192-CTR", "AES-256-CTR"};
  static const char* const gcm[] = {"AES-128-GCM", "AES-192-GCM", "AES-256-GCM"};
  // libcrypto's AES-CTR counts over the whole 128-bit block, big-endian, as ours over ECB does.
  if (Mode == TCipherMode::cmCTR) return ctr[i];
  if (Mode == TCipherMode::cmGCM) return gcm[i];
  return EcbOrCbc(Mode, ecb[i], cbc[i]);
}

const char* TCipher_1DES::CipherName(TCipherMode Mode, size_t) const {
  return EcbOrCbc(Mode, "DES-ECB", "DES-CBC");
}

const char* TCipher_3DES::CipherName(TCipherMode Mode, size_t) const {
  return EcbOrCbc(Mode, "DES-EDE3-ECB", "DES-EDE3-CBC");
}

const char* TCipher_Blowfish::CipherName(TCipherMode Mode, size_t) const {
  return EcbOrCbc(Mode, "BF-ECB", "BF-CBC");
}

const char* TCipher_Cast128::CipherName(TCipherMode Mode, size_t) const {
  return EcbOrCbc(Mode, "CAST5-ECB", "CAST5-CBC");
}

const char* TCipher_RC2::CipherName(TCipherMode Mode, size_t) const {
  return EcbOrCbc(Mode, "RC2-ECB", "RC2-CBC");
}

void TCipher_RC2::SetEffectiveKeyBits(int Bits) {
  if (Bits < 0 || Bits > 1024) throw EVyError(TVyErrorCode::seInvalidInputArg);
  FEffectiveBits = Bits;
  ResetContexts(); // the key schedule depends on it
}

void TCipher_RC2::ConfigureContext(evp_cipher_ctx_st* Ctx) const {
  size_t bits = FEffectiveBits ? static_cast<size_t>(FEffectiveBits)
                               : std::min<size_t>(static_cast<size_t>(KeySize()) * 8, 1024);
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_RC2_KEYBITS, &bits),
                         OSSL_PARAM_construct_end()};
  if (EVP_CIPHER_CTX_set_params(Ctx, params) != 1)
    crypto::RaiseOpenSSL(TVyErrorCode::seCSPError, "RC2 key bits");
}

const char* TCipher_RC4::CipherName(TCipherMode, size_t) const {
  return "RC4";
}

const char* TCipher_ChaCha20Poly1305::CipherName(TCipherMode Mode, size_t) const {
  return Mode == TCipherMode::cmGCM ? "ChaCha20-Poly1305" : nullptr;
}

} // namespace lorq
