#pragma once
// The cipher classes: AES (FIPS 197), DES and triple DES (FIPS 46-3), Blowfish, CAST-128
// (RFC 2144), RC2 (RFC 2268), RC4 (a stream cipher) and ChaCha20-Poly1305 (RFC 8439, in the
// authenticated mode only). Counter mode is libcrypto's for AES and runs over the block cipher
// here for the others (libcrypto has no Blowfish-CTR); the rest comes from libcrypto, the old
// ciphers from its legacy provider.
#include "security/platform/QxSymmetricAlgorithm.h"

namespace lorq {

#define LORQ_CIPHER_CLASS_BODY(Cls)                                                                \
public:                                                                                            \
  static constexpr const char* kClassName = #Cls;                                                  \
  static TSymmetricAlgorithmClass Class() {                                                        \
    return CipherClassOf<Cls>();                                                                   \
  }                                                                                                \
  TSymmetricAlgorithmClass ClassType() const override {                                            \
    return Class();                                                                                \
  }

// AES: keys of 16, 24 or 32 bytes; ECB, CBC, CTR and GCM.
class TCipher_Rijndael : public TSymmetricAlgorithm {
  LORQ_CIPHER_CLASS_BODY(TCipher_Rijndael)
  int BlockSize() const override { return 16; }

protected:
  const char* CipherName(TCipherMode Mode, size_t KeyLength) const override;
  bool ValidKeySize(size_t n) const override { return n == 16 || n == 24 || n == 32; }
};

// DES: 8-byte keys (parity bits ignored).
class TCipher_1DES : public TSymmetricAlgorithm {
  LORQ_CIPHER_CLASS_BODY(TCipher_1DES)
  int BlockSize() const override { return 8; }

protected:
  const char* CipherName(TCipherMode Mode, size_t KeyLength) const override;
  bool ValidKeySize(size_t n) const override { return n == 8; }
};

// Triple DES (EDE) with three keys: 24-byte keys.
class TCipher_3DES : public TSymmetricAlgorithm {
  LORQ_CIPHER_CLASS_BODY(TCipher_3DES)
  int BlockSize() const override { return 8; }

protected:
  const char* CipherName(TCipherMode Mode, size_t KeyLength) const override;
  bool ValidKeySize(size_t n) const override { return n == 24; }
};

// Blowfish: keys of 1 to 56 bytes.
class TCipher_Blowfish : public TSymmetricAlgorithm {
  LORQ_CIPHER_CLASS_BODY(TCipher_Blowfish)
  int BlockSize() const override { return 8; }

protected:
  const char* CipherName(TCipherMode Mode, size_t KeyLength) const override;
  bool ValidKeySize(size_t n) const override { return n >= 1 && n <= 56; }
};

// CAST-128: keys of 5 to 16 bytes (12 rounds up to 10 bytes, as RFC 2144 says).
class TCipher_Cast128 : public TSymmetricAlgorithm {
  LORQ_CIPHER_CLASS_BODY(TCipher_Cast128)
  int BlockSize() const override { return 8; }

protected:
  const char* CipherName(TCipherMode Mode, size_t KeyLength) const override;
  bool ValidKeySize(size_t n) const override { return n >= 5 && n <= 16; }
};

// RC2: keys of 1 to 128 bytes; the effective key length in bits (RFC 2268) is 8 times the key
// length (at most 1024) unless set otherwise.
class TCipher_RC2 : public TSymmetricAlgorithm {
  LORQ_CIPHER_CLASS_BODY(TCipher_RC2)
  int BlockSize() const override { return 8; }
  // 1 to 1024; 0 means 8 times the key length.
  void SetEffectiveKeyBits(int Bits);
  int EffectiveKeyBits() const { return FEffectiveBits; }

protected:
  const char* CipherName(TCipherMode Mode, size_t KeyLength) const override;
  bool ValidKeySize(size_t n) const override { return n >= 1 && n <= 128; }
  void ConfigureContext(evp_cipher_ctx_st* Ctx) const override;

private:
  int FEffectiveBits = 0;
};

// RC4: a stream cipher with keys of 1 to 256 bytes; its mode reads cmECB and it takes no IV.
class TCipher_RC4 : public TSymmetricAlgorithm {
  LORQ_CIPHER_CLASS_BODY(TCipher_RC4)
  int BlockSize() const override { return 1; }
  bool IsStreamCipher() const override { return true; }

protected:
  const char* CipherName(TCipherMode Mode, size_t KeyLength) const override;
  bool ValidKeySize(size_t n) const override { return n >= 1 && n <= 256; }
};

// ChaCha20-Poly1305 AEAD of RFC 8439: 32-byte key, 12-byte nonce as the IV, mode cmGCM (the
// authenticated mode; it is set from the start and no other mode is accepted).
class TCipher_ChaCha20Poly1305 : public TSymmetricAlgorithm {
  LORQ_CIPHER_CLASS_BODY(TCipher_ChaCha20Poly1305)
  TCipher_ChaCha20Poly1305() { SetMode(TCipherMode::cmGCM); }
  int BlockSize() const override { return 1; }

protected:
  const char* CipherName(TCipherMode Mode, size_t KeyLength) const override;
  bool ValidKeySize(size_t n) const override { return n == 32; }
};

#undef LORQ_CIPHER_CLASS_BODY

} // namespace lorq
