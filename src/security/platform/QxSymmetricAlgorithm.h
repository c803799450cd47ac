#pragma once
// The abstract symmetric cipher: mode, key and IV, then EncodeBuffer / DecodeBuffer, which work
// in place when input and output are the same buffer. CBC and CTR chain across calls from the IV
// last set. In the authenticated mode (cmGCM: AES-GCM, or ChaCha20-Poly1305 for that class) one
// call is one message: additional data and IV are set before it, the 16-byte tag is read after
// EncodeBuffer, and the received tag is given before DecodeBuffer, which raises on a mismatch
// and leaves zeros in the output.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "rtl/Types.h"

struct evp_cipher_ctx_st;

namespace lorq {

enum class TCipherMode : uint8_t { cmECB = 0, cmCBC = 1, cmCTR = 2, cmGCM = 3 };

class TSymmetricAlgorithm;

// A class reference to a cipher class with its parameterless constructor.
struct TSymmetricAlgorithmClassInfo {
  const char* Name;
  std::unique_ptr<TSymmetricAlgorithm> (*Construct)();
  std::unique_ptr<TSymmetricAlgorithm> Create() const { return Construct(); }
};
using TSymmetricAlgorithmClass = const TSymmetricAlgorithmClassInfo*;

template <class T> TSymmetricAlgorithmClass CipherClassOf() {
  static const TSymmetricAlgorithmClassInfo info{
      T::kClassName,
      []() -> std::unique_ptr<TSymmetricAlgorithm> { return std::make_unique<T>(); }};
  return &info;
}

// Length of the tag of the authenticated mode.
inline constexpr size_t AEADTagSize = 16;

// Failures raise EVyError: no mode seObjNotReady, no key seKeyNotReady, a mode the cipher does
// not have seUnsupportedBlockMode, a key or IV of a wrong length seBadKeyData / seInvalidInputArg,
// a length that is not a whole number of blocks in ECB or CBC seInvalidEncData, a range outside
// a byte array seInvalidInputArgs, a second encryption under one authenticated-mode IV
// seInvalidOperation, a tag that does not match seCorruptMessage.
class TSymmetricAlgorithm {
public:
  TSymmetricAlgorithm() = default;
  TSymmetricAlgorithm(const TSymmetricAlgorithm&) = delete;
  TSymmetricAlgorithm& operator=(const TSymmetricAlgorithm&) = delete;
  virtual ~TSymmetricAlgorithm();

  virtual TSymmetricAlgorithmClass ClassType() const = 0;
  // Block length in bytes (1 for a stream cipher).
  virtual int BlockSize() const = 0;
  // A stream cipher ignores SetMode and IVs and reports mode cmECB.
  virtual bool IsStreamCipher() const { return false; }

  TCipherMode Mode() const { return FMode; }
  void SetMode(TCipherMode Mode);
  void SetKey(const TBytes& Key);
  // Bytes of the key last set (0 before).
  int KeySize() const { return static_cast<int>(FKey.size()); }
  void Set_IV(const TBytes& IV);
  void Set_IV(const TBytes& Bytes, int Offset, int Count);
  const TBytes& IV() const { return FIV; }

  void EncodeBuffer(const uint8_t* Input, size_t InOffset, size_t Count, uint8_t* Output,
                    size_t OutOffset);
  void DecodeBuffer(const uint8_t* Input, size_t InOffset, size_t Count, uint8_t* Output,
                    size_t OutOffset);
  void EncodeBuffer(const TBytes& Input, int InOffset, int Count, TBytes& Output, int OutOffset);
  void DecodeBuffer(const TBytes& Input, int InOffset, int Count, TBytes& Output, int OutOffset);

  // Additional authenticated data of the next message.
  void SetAAD(const uint8_t* Data, size_t Count);
  void SetAAD(const TBytes& Data) { SetAAD(Data.data(), Data.size()); }
  // The tag of the last EncodeBuffer in the authenticated mode.
  TBytes GetAEADTag() const { return FTagSet ? TBytes(FTag.begin(), FTag.end()) : TBytes(); }
  void GetAEADTag(uint8_t* Buffer, size_t Offset) const;
  // The tag that the next DecodeBuffer must match; Count must be 16.
  void SetReceivedTag(const uint8_t* Buffer, size_t Offset, size_t Count);
  void SetReceivedTag(const TBytes& Buffer, int Offset, int Count);

protected:
  // The libcrypto cipher for a mode and key length, or null when libcrypto has no such mode for
  // it (CTR is then built here over ECB).
  virtual const char* CipherName(TCipherMode Mode, size_t KeyLength) const = 0;
  virtual bool ValidKeySize(size_t KeyLength) const = 0;
  // Called once a context is set up with its cipher, before the key goes in (RC2 key bits).
  virtual void ConfigureContext(evp_cipher_ctx_st* Ctx) const { (void)Ctx; }
  // Drops the key schedules; the next call sets them up again from the key.
  void ResetContexts();

private:
  // Sets the current IV again after a mode or key change.
  void ReapplyIV(bool SameKey);
  // Takes a checked IV and restarts the message or chain on it.
  void StoreIV(const TBytes& IV);
  void Transform(bool Encrypt, const uint8_t* In, size_t Count, uint8_t* Out);
  evp_cipher_ctx_st* Context(bool Encrypt, TCipherMode Mode);
  void Block(bool Encrypt, const uint8_t* In, size_t Count, uint8_t* Out);
  void Chained(bool Encrypt, const uint8_t* In, size_t Count, uint8_t* Out);
  void Counter(const uint8_t* In, size_t Count, uint8_t* Out);
  void Authenticated(bool Encrypt, const uint8_t* In, size_t Count, uint8_t* Out);
  void Stream(const uint8_t* In, size_t Count, uint8_t* Out);

  TCipherMode FMode = TCipherMode::cmECB;
  bool FModeSet = false;
  TBytes FKey;
  TBytes FIV;
  bool FIVSet = false;
  TBytes FFeedback;  // CBC chaining value, or CTR counter block
  TBytes FKeystream; // CTR: unused key stream of the current counter block
  size_t FKeystreamPos = 0;
  evp_cipher_ctx_st* FCtx[2] = {nullptr, nullptr}; // decrypt, encrypt
  bool FFeedbackInCtx[2] = {false, false};         // CBC: the context holds FFeedback as its IV
  size_t FCtxIVLen[2] = {0, 0}; // authenticated mode: IV length the context is set to (0 unset)
  // Record headers (5 or 13 bytes) fit the inline buffer; longer data goes to FAADLong.
  static constexpr size_t AADInlineSize = 32;
  std::array<uint8_t, AADInlineSize> FAADInline{};
  TBytes FAADLong;
  size_t FAADLen = 0;
  std::array<uint8_t, AEADTagSize> FTag{};
  std::array<uint8_t, AEADTagSize> FReceivedTag{};
  bool FTagSet = false;
  bool FReceivedTagSet = false;
  bool FIVUsed = false; // authenticated mode: this IV has encrypted a message
};

} // namespace lorq
