#include "security/platform/QxSymmetricAlgorithm.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "security/platform/CryptoLib.h"

namespace lorq {

namespace {
[[noreturn]] void Fail(TVyErrorCode code) {
  throw EVyError(code);
}

bool Overlaps(const uint8_t* a, const uint8_t* b, size_t n) {
  return a != b && a < b + n && b < a + n;
}
} // namespace

TSymmetricAlgorithm::~TSymmetricAlgorithm() {
  ResetContexts();
  crypto::WipeBytes(FKey);
  crypto::WipeBytes(FIV);
  crypto::WipeBytes(FFeedback);
  crypto::WipeBytes(FKeystream);
  crypto::Wipe(FTag.data(), FTag.size());
}

void TSymmetricAlgorithm::ResetContexts() {
  for (auto& ctx : FCtx) {
    EVP_CIPHER_CTX_free(ctx); // cleanses the key schedule
    ctx = nullptr;
  }
  FFeedbackInCtx[0] = FFeedbackInCtx[1] = false;
  FCtxIVLen[0] = FCtxIVLen[1] = 0;
}

void TSymmetricAlgorithm::SetMode(TCipherMode Mode) {
  if (IsStreamCipher()) return;
  if (!CipherName(Mode == TCipherMode::cmCTR ? TCipherMode::cmECB : Mode, 0))
    Fail(TVyErrorCode::seUnsupportedBlockMode);
  FMode = Mode;
  FModeSet = true;
  ResetContexts();
  if (FIVSet) ReapplyIV(true);
}

void TSymmetricAlgorithm::SetKey(const TBytes& Key) {
  if (!ValidKeySize(Key.size())) Fail(TVyErrorCode::seBadKeyData);
  const bool sameKey = Key.size() == FKey.size() &&
                       (Key.empty() || CRYPTO_memcmp(Key.data(), FKey.data(), Key.size()) == 0);
  ResetContexts();
  crypto::WipeBytes(FKey);
  FKey = Key;
  if (FIVSet) ReapplyIV(sameKey); // restart the chain under the new key
}

void TSymmetricAlgorithm::ReapplyIV(bool SameKey) {
  // Under the same key the nonce stays spent: setting the mode or key again opens no new message.
  const bool used = FIVUsed && SameKey;
  try {
    Set_IV(TBytes(FIV));
  } catch (...) {
    // The IV does not fit the new mode: the object needs a new one rather than run on the old.
    FIVSet = false;
    throw;
  }
  FIVUsed = used;
}

void TSymmetricAlgorithm::Set_IV(const TBytes& Bytes, int Offset, int Count) {
  crypto::CheckRange(Bytes.size(), Offset, Count);
  Set_IV(TBytes(Bytes.begin() + Offset, Bytes.begin() + Offset + Count));
}

void TSymmetricAlgorithm::Set_IV(const TBytes& IV) {
  if (FModeSet && FMode == TCipherMode::cmGCM) { // once per record: no virtual call for 12 bytes
    // GCM takes any nonce length; ChaCha20-Poly1305 (block size 1) only 12 bytes.
    if (IV.empty() || IV.size() > 128 || (IV.size() != 12 && BlockSize() == 1))
      Fail(TVyErrorCode::seInvalidInputArg);
    StoreIV(IV);
    return;
  }
  if (IsStreamCipher()) return;
  size_t block = static_cast<size_t>(BlockSize());
  if (FModeSet && FMode != TCipherMode::cmECB && IV.size() != block) {
    Fail(TVyErrorCode::seInvalidInputArg);
  }
  StoreIV(IV);
  FFeedback = FIV;
  FFeedback.resize(block, 0);
}

void TSymmetricAlgorithm::StoreIV(const TBytes& IV) {
  if (&IV != &FIV) {
    if (IV.size() == FIV.size()) { // one nonce per record: overwrite in place
      std::memcpy(FIV.data(), IV.data(), IV.size());
    } else {
      crypto::WipeBytes(FIV);
      FIV = IV;
    }
  }
  FIVSet = true;
  FIVUsed = false;
  if (!FKeystream.empty()) {
    crypto::WipeBytes(FKeystream);
    FKeystream.clear();
  }
  FKeystreamPos = 0;
  FFeedbackInCtx[0] = FFeedbackInCtx[1] = false;
}

void TSymmetricAlgorithm::SetAAD(const uint8_t* Data, size_t Count) {
  if (Count && !Data) Fail(TVyErrorCode::seInvalidInputArgs);
  if (Count <= AADInlineSize) {
    if (Count) std::memcpy(FAADInline.data(), Data, Count);
  } else {
    FAADLong.assign(Data, Data + Count);
  }
  FAADLen = Count;
}

void TSymmetricAlgorithm::GetAEADTag(uint8_t* Buffer, size_t Offset) const {
  if (!FTagSet) Fail(TVyErrorCode::seObjNotReady);
  std::memcpy(Buffer + Offset, FTag.data(), AEADTagSize);
}

void TSymmetricAlgorithm::SetReceivedTag(const uint8_t* Buffer, size_t Offset, size_t Count) {
  if (Count != AEADTagSize || !Buffer) Fail(TVyErrorCode::seInvalidInputArgs);
  std::memcpy(FReceivedTag.data(), Buffer + Offset, AEADTagSize);
  FReceivedTagSet = true;
}

void TSymmetricAlgorithm::SetReceivedTag(const TBytes& Buffer, int Offset, int Count) {
  crypto::CheckRange(Buffer.size(), Offset, Count);
  SetReceivedTag(Buffer.data(), static_cast<size_t>(Offset), static_cast<size_t>(Count));
}

void TSymmetricAlgorithm::EncodeBuffer(const uint8_t* Input, size_t InOffset, size_t Count,
                                       uint8_t* Output, size_t OutOffset) {
  if (Count && (!Input || !Output)) Fail(TVyErrorCode::seInvalidInputArgs);
  Transform(true, Input + InOffset, Count, Output + OutOffset);
}

void TSymmetricAlgorithm::DecodeBuffer(const uint8_t* Input, size_t InOffset, size_t Count,
                                       uint8_t* Output, size_t OutOffset) {
  if (Count && (!Input || !Output)) Fail(TVyErrorCode::seInvalidInputArgs);
  Transform(false, Input + InOffset, Count, Output + OutOffset);
}

void TSymmetricAlgorithm::EncodeBuffer(const TBytes& Input, int InOffset, int Count, TBytes& Output,
                                       int OutOffset) {
  crypto::CheckRange(Input.size(), InOffset, Count);
  crypto::CheckRange(Output.size(), OutOffset, Count);
  Transform(true, Input.data() + InOffset, static_cast<size_t>(Count), Output.data() + OutOffset);
}

void TSymmetricAlgorithm::DecodeBuffer(const TBytes& Input, int InOffset, int Count, TBytes& Output,
                                       int OutOffset) {
  crypto::CheckRange(Input.size(), InOffset, Count);
  crypto::CheckRange(Output.size(), OutOffset, Count);
  Transform(false, Input.data() + InOffset, static_cast<size_t>(Count), Output.data() + OutOffset);
}

void TSymmetricAlgorithm::Transform(bool Encrypt, const uint8_t* In, size_t Count, uint8_t* Out) {
  // SetMode leaves a stream cipher without a mode, so a set mode means a block cipher.
  if (!FModeSet && !IsStreamCipher()) Fail(TVyErrorCode::seObjNotReady);
  const bool stream = !FModeSet;
  if (FKey.empty()) Fail(TVyErrorCode::seKeyNotReady);
  if (!stream && FMode != TCipherMode::cmECB && !FIVSet) Fail(TVyErrorCode::seObjNotReady);
  if (Count && Overlaps(In, Out, Count)) {
    // Exact in-place use is supported; a partial overlap goes through a copy, wiped on every exit.
    struct WipedCopy {
      TBytes Bytes;
      ~WipedCopy() { crypto::WipeBytes(Bytes); }
    } copy{TBytes(In, In + Count)};
    Transform(Encrypt, copy.Bytes.data(), Count, Out);
    return;
  }
  if (stream)
    Stream(In, Count, Out);
  else if (FMode == TCipherMode::cmECB)
    Block(Encrypt, In, Count, Out);
  else if (FMode == TCipherMode::cmCBC)
    Chained(Encrypt, In, Count, Out);
  else if (FMode == TCipherMode::cmCTR)
    Counter(In, Count, Out);
  else
    Authenticated(Encrypt, In, Count, Out);
}

evp_cipher_ctx_st* TSymmetricAlgorithm::Context(bool Encrypt, TCipherMode Mode) {
  int d = Encrypt ? 1 : 0;
  if (FCtx[d]) return FCtx[d];
  const char* name = CipherName(Mode, FKey.size());
  if (!name) Fail(TVyErrorCode::seUnsupportedBlockMode);
  const EVP_CIPHER* cipher = crypto::FetchCipher(name);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) crypto::RaiseOpenSSL(TVyErrorCode::seCSPError, "EVP_CIPHER_CTX_new");
  bool ok = EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, Encrypt, nullptr) == 1;
  if (ok && static_cast<size_t>(EVP_CIPHER_CTX_get_key_length(ctx)) != FKey.size())
    ok = EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(FKey.size())) == 1;
  if (ok) ConfigureContext(ctx);
  ok = ok && EVP_CipherInit_ex2(ctx, nullptr, FKey.data(), nullptr, Encrypt, nullptr) == 1;
  // Only ECB and CBC pad; a no-padding flag on the others makes every re-initialisation (each AEAD
  // message) set it again.
  if (EVP_CIPHER_get_block_size(cipher) > 1) ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  if (!ok) {
    EVP_CIPHER_CTX_free(ctx);
    crypto::RaiseOpenSSL(TVyErrorCode::seCSPError, name);
  }
  FCtx[d] = ctx;
  FFeedbackInCtx[d] = false;
  return ctx;
}

namespace {
void Update(EVP_CIPHER_CTX* ctx, const uint8_t* in, size_t count, uint8_t* out) {
  // EVP lengths are int; feed large buffers in pieces.
  while (count > 0) {
    int n = count > 0x40000000 ? 0x40000000 : static_cast<int>(count);
    int outl = 0;
    if (EVP_CipherUpdate(ctx, out, &outl, in, n) != 1 || outl != n)
      crypto::RaiseOpenSSL(TVyErrorCode::seCSPError, "EVP_CipherUpdate");
    in += n;
    out += n;
    count -= static_cast<size_t>(n);
  }
}
} // namespace

void TSymmetricAlgorithm::Block(bool Encrypt, const uint8_t* In, size_t Count, uint8_t* Out) {
  if (Count % static_cast<size_t>(BlockSize())) Fail(TVyErrorCode::seInvalidEncData);
  if (Count) Update(Context(Encrypt, TCipherMode::cmECB), In, Count, Out);
}

void TSymmetricAlgorithm::Chained(bool Encrypt, const uint8_t* In, size_t Count, uint8_t* Out) {
  size_t block = static_cast<size_t>(BlockSize());
  if (Count % block) Fail(TVyErrorCode::seInvalidEncData);
  if (!Count) return;
  int d = Encrypt ? 1 : 0;
  EVP_CIPHER_CTX* ctx = Context(Encrypt, TCipherMode::cmCBC);
  if (!FFeedbackInCtx[d]) {
    if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, FFeedback.data(), Encrypt, nullptr) != 1)
      crypto::RaiseOpenSSL(TVyErrorCode::seCSPError, "EVP_CipherInit_ex2");
    FFeedbackInCtx[d] = true;
  }
  // The next chaining value is the last ciphertext block; decrypting in place overwrites it.
  TBytes last(In + Count - block, In + Count);
  Update(ctx, In, Count, Out);
  if (Encrypt) last.assign(Out + Count - block, Out + Count);
  FFeedback = std::move(last);
  FFeedbackInCtx[1 - d] = false; // the other direction must pick up the new chaining value
}

namespace {
// Out = In ^ Key, eight bytes at a time (memcpy keeps it free of alignment and aliasing traps).
void XorBytes(const uint8_t* In, const uint8_t* Key, size_t n, uint8_t* Out) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, In + i, 8);
    std::memcpy(&b, Key + i, 8);
    a ^= b;
    std::memcpy(Out + i, &a, 8);
  }
  for (; i < n; ++i)
    Out[i] = static_cast<uint8_t>(In[i] ^ Key[i]);
}
} // namespace

void TSymmetricAlgorithm::Counter(const uint8_t* In, size_t Count, uint8_t* Out) {
  if (!Count) return;
  if (CipherName(TCipherMode::cmCTR, FKey.size())) {
    // libcrypto's own counter mode keeps the counter and the unused key stream between calls.
    EVP_CIPHER_CTX* ctx = Context(true, TCipherMode::cmCTR);
    if (!FFeedbackInCtx[1]) {
      if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, FFeedback.data(), 1, nullptr) != 1)
        crypto::RaiseOpenSSL(TVyErrorCode::seCSPError, "EVP_CipherInit_ex2");
      FFeedbackInCtx[1] = true;
    }
    Update(ctx, In, Count, Out);
    return;
  }
  const size_t block = static_cast<size_t>(BlockSize());
  EVP_CIPHER_CTX* ecb = Context(true, TCipherMode::cmECB);
  size_t done = 0;
  while (done < Count) {
    if (FKeystreamPos >= FKeystream.size()) {
      // A batch of counter blocks, encrypted in one call.
      size_t blocks = std::min<size_t>((Count - done + block - 1) / block, 64);
      FKeystream.resize(blocks * block);
      for (size_t b = 0; b < blocks; ++b) {
        std::memcpy(FKeystream.data() + b * block, FFeedback.data(), block);
        for (size_t i = block; i-- > 0;) // big-endian increment of the whole block
          if (++FFeedback[i] != 0) break;
      }
      Update(ecb, FKeystream.data(), FKeystream.size(), FKeystream.data());
      FKeystreamPos = 0;
    }
    size_t n = std::min(Count - done, FKeystream.size() - FKeystreamPos);
    XorBytes(In + done, FKeystream.data() + FKeystreamPos, n, Out + done);
    FKeystreamPos += n;
    done += n;
  }
}

void TSymmetricAlgorithm::Authenticated(bool Encrypt, const uint8_t* In, size_t Count,
                                        uint8_t* Out) {
  if (Encrypt && FIVUsed) Fail(TVyErrorCode::seInvalidOperation); // never reuse a nonce
  if (!Encrypt && !FReceivedTagSet) Fail(TVyErrorCode::seObjNotReady);
  const int d = Encrypt ? 1 : 0;
  EVP_CIPHER_CTX* ctx = FCtx[d] ? FCtx[d] : Context(Encrypt, TCipherMode::cmGCM);
  bool ok = true;
  if (FCtxIVLen[d] != FIV.size()) { // most records keep the length: set it only when it changes
    size_t ivlen = FIV.size();
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_AEAD_IVLEN, &ivlen),
                           OSSL_PARAM_construct_end()};
    ok = EVP_CIPHER_CTX_set_params(ctx, params) == 1;
    FCtxIVLen[d] = ok ? ivlen : 0;
  }
  // The direction is fixed per context, so the Encrypt/Decrypt calls skip EVP_Cipher*'s dispatch.
  ok = ok && EVP_CipherInit_ex2(ctx, nullptr, nullptr, FIV.data(), Encrypt, nullptr) == 1;
  const uint8_t* aad = FAADLen <= AADInlineSize ? FAADInline.data() : FAADLong.data();
  for (size_t left = FAADLen; ok && left > 0;) { // EVP lengths are int
    int n = left > 0x40000000 ? 0x40000000 : static_cast<int>(left), outl = 0;
    ok = (Encrypt ? EVP_EncryptUpdate(ctx, nullptr, &outl, aad, n)
                  : EVP_DecryptUpdate(ctx, nullptr, &outl, aad, n)) == 1;
    aad += n;
    left -= static_cast<size_t>(n);
  }
  if (!ok) crypto::RaiseOpenSSL(TVyErrorCode::seCSPError, "AEAD set-up");
  FAADLen = 0;
  if (Count) Update(ctx, In, Count, Out);
  int outl = 0;
  // The tag goes through the parameter interface directly rather than the ctrl shim over it.
  OSSL_PARAM tag[] = {{OSSL_CIPHER_PARAM_AEAD_TAG, OSSL_PARAM_OCTET_STRING,
                       Encrypt ? FTag.data() : FReceivedTag.data(), AEADTagSize,
                       OSSL_PARAM_UNMODIFIED},
                      OSSL_PARAM_END};
  if (Encrypt) {
    FIVUsed = true;
    FTagSet = false;
    if (EVP_EncryptFinal_ex(ctx, Out + Count, &outl) != 1 ||
        EVP_CIPHER_CTX_get_params(ctx, tag) != 1)
      crypto::RaiseOpenSSL(TVyErrorCode::seCSPError, "AEAD tag");
    FTagSet = true;
    return;
  }
  FReceivedTagSet = false; // a received tag serves one message
  if (EVP_CIPHER_CTX_set_params(ctx, tag) != 1)
    crypto::RaiseOpenSSL(TVyErrorCode::seCSPError, "AEAD tag");
  if (EVP_DecryptFinal_ex(ctx, Out + Count, &outl) != 1) {
    crypto::Wipe(Out, Count); // no unauthenticated plaintext leaves here
    throw EVyError(TVyErrorCode::seCorruptMessage);
  }
}

void TSymmetricAlgorithm::Stream(const uint8_t* In, size_t Count, uint8_t* Out) {
  if (Count) Update(Context(true, TCipherMode::cmECB), In, Count, Out);
}

} // namespace lorq
