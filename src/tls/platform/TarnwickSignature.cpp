#include "tls/platform/TarnwickSignature.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

#include "security/platform/CryptoLib.h"

namespace lorq {

namespace {

const char* DigestName(TVyHashAlgorithm Hash) {
  switch (Hash) {
  case TVyHashAlgorithm::haSHA1:
    return "SHA1";
  case TVyHashAlgorithm::haSHA224:
    return "SHA224";
  case TVyHashAlgorithm::haSHA256:
    return "SHA256";
  case TVyHashAlgorithm::haSHA384:
    return "SHA384";
  case TVyHashAlgorithm::haSHA512:
    return "SHA512";
  case TVyHashAlgorithm::haMD5:
    return "MD5";
  case TVyHashAlgorithm::haMD4:
    return "MD4";
  default:
    return nullptr;
  }
}

struct TKeyFree {
  void operator()(EVP_PKEY* Key) const { EVP_PKEY_free(Key); }
};
struct TContextFree {
  void operator()(EVP_MD_CTX* Ctx) const { EVP_MD_CTX_free(Ctx); }
};

} // namespace

bool VerifyKeyInfoSignature(const TBytes& KeyInfo, const TBytes& Data, const TBytes& Signature,
                            const TVySignatureAlgorithmIdentifier& Algorithm) {
  if (KeyInfo.empty() || Signature.empty()) return false;
  const unsigned char* p = KeyInfo.data();
  std::unique_ptr<EVP_PKEY, TKeyFree> key(
      d2i_PUBKEY_ex(nullptr, &p, static_cast<long>(KeyInfo.size()), crypto::LibContext(), nullptr));
  // Bytes after the key are not part of a key anyone signed with.
  if (!key || p != KeyInfo.data() + KeyInfo.size()) return false;

  const bool edwards = EVP_PKEY_is_a(key.get(), "ED25519") || EVP_PKEY_is_a(key.get(), "ED448");
  const bool rsa = EVP_PKEY_is_a(key.get(), "RSA") || EVP_PKEY_is_a(key.get(), "RSA-PSS");
  const TVyPaddingMode padding = Algorithm.PaddingMode();
  const TVyHashAlgorithm hash = padding == TVyPaddingMode::pmPSS
                                    ? Algorithm.PSSParams().HashAlgorithm()
                                    : Algorithm.HashAlgorithm();
  const char* digest = DigestName(hash);
  if (edwards != (hash == TVyHashAlgorithm::haNone)) return false;
  if (!edwards && !digest) return false;
  if (padding == TVyPaddingMode::pmPSS && !rsa) return false;
  if (rsa && padding != TVyPaddingMode::pmPKCS1Signature && padding != TVyPaddingMode::pmPSS)
    return false;

  std::unique_ptr<EVP_MD_CTX, TContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestVerifyInit_ex(ctx.get(), &pctx, edwards ? nullptr : digest, crypto::LibContext(),
                              nullptr, key.get(), nullptr) != 1) {
    ERR_clear_error();
    return false;
  }
  if (padding == TVyPaddingMode::pmPSS) {
    const char* mgf = DigestName(Algorithm.PSSParams().MGFHashAlgorithm());
    if (!mgf || EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, Algorithm.PSSParams().SaltLength()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, mgf, nullptr) != 1) {
      ERR_clear_error();
      return false;
    }
  } else if (rsa && EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) {
    ERR_clear_error();
    return false;
  }
  int ok =
      EVP_DigestVerify(ctx.get(), Signature.data(), Signature.size(), Data.data(), Data.size());
  ERR_clear_error();
  return ok == 1;
}

} // namespace lorq
