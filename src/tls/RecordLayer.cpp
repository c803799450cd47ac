#include "tls/RecordLayer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "security/platform/QxCipher.h"
#include "security/platform/QxHMAC.h"
#include "security/platform/QxHash.h"
#include "tls/SSL3Hashes.h"
#include "tls/TlsSecrets.h"
#include "tls/platform/CertificateKeys.h"
#include "tls/platform/SecurityTexts.h"

namespace lorq {

namespace {

enum class TRecordCipherKind { Stream, CBC, AEAD };

TRecordCipherKind KindOf(const TSymmetricAlgorithm& Cipher) {
  if (Cipher.IsStreamCipher() || Cipher.Mode() == TCipherMode::cmECB)
    return TRecordCipherKind::Stream;
  if (Cipher.Mode() == TCipherMode::cmCBC) return TRecordCipherKind::CBC;
  if (Cipher.Mode() == TCipherMode::cmGCM) return TRecordCipherKind::AEAD;
  AssertionFailed("stream, CBC or AEAD record cipher", "Elvark", __LINE__);
}

void PutSequence(uint8_t* Out, int64_t Sequence) {
  for (int i = 7; i >= 0; --i, Sequence >>= 8)
    Out[i] = static_cast<uint8_t>(Sequence);
}

void PutUInt16(uint8_t* Out, int Value) {
  Out[0] = static_cast<uint8_t>(Value >> 8);
  Out[1] = static_cast<uint8_t>(Value);
}

// The record version bytes: TLS 1.3 records keep the TLS 1.2 number (RFC 8446 section 5.1).
uint16_t RecordVersion(TTLSVersion Version) {
  return TLSVersionToWire(Version == TTLSVersion::tvTLS13 ? TTLSVersion::tvTLS12 : Version);
}

// The per-record nonce of ChaCha20-Poly1305 and TLS 1.3: the fixed IV with the sequence number
// XORed into its last 8 bytes.
void SetXorNonce(TSymmetricAlgorithm& Cipher, const TBytes& FixedIV, int64_t Sequence) {
  uint8_t nonce[12];
  std::memcpy(nonce, FixedIV.data(), 12);
  uint8_t seq[8];
  PutSequence(seq, Sequence);
  for (int i = 0; i < 8; ++i)
    nonce[4 + i] ^= seq[i];
  Cipher.Set_IV(TBytes(nonce, nonce + 12));
}

// Starts a record MAC: the sequence number, then the header at Header, whose length field
// already holds the plaintext length. SSL 3.0 leaves the version out.
void StartRecordMAC(THashAlgorithm& MAC, int64_t Sequence, const uint8_t* Header,
                    TTLSVersion Version) {
  uint8_t seq[8];
  PutSequence(seq, Sequence);
  MAC.Initialize();
  MAC.TransformBlock(seq, 0, 8);
  if (Version == TTLSVersion::tvSSL3) {
    MAC.TransformBlock(Header, 0, 1);
    MAC.TransformBlock(Header, 3, 2);
  } else {
    MAC.TransformBlock(Header, 0, 5);
  }
}

bool IsAES(const TSymmetricAlgorithm& Cipher) {
  return Cipher.ClassType() == TCipher_Rijndael::Class();
}

// The constant-time check of a CBC record under this MAC: HMAC over the suites' MAC hashes, or
// the SSL 3.0 MAC. A CBC record without a MAC, or under another one, exists in no suite.
std::unique_ptr<TCBCRecordCheck> NewCBCCheck(const THashAlgorithm* MAC) {
  if (const auto* ssl3 = dynamic_cast<const TSSL3MACHash*>(MAC)) {
    const TBytes& key = ssl3->Key();
    if (ssl3->HashAlgorithm() == TVyHashAlgorithm::haMD5)
      return std::make_unique<TCBCRecordCheck>(TCBCMACHash::MD5, key.data(), key.size(), true);
    if (ssl3->HashAlgorithm() == TVyHashAlgorithm::haSHA1)
      return std::make_unique<TCBCRecordCheck>(TCBCMACHash::SHA1, key.data(), key.size(), true);
  } else if (const auto* hmac = dynamic_cast<const THMAC*>(MAC)) {
    const THashAlgorithmClass c = hmac->HashClass();
    const TBytes& key = hmac->Key();
    const TCBCMACHash kinds[] = {TCBCMACHash::MD5, TCBCMACHash::SHA1, TCBCMACHash::SHA256,
                                 TCBCMACHash::SHA384};
    const THashAlgorithmClass classes[] = {THash_MD5::Class(), THash_SHA1::Class(),
                                           THash_SHA2_256::Class(), THash_SHA2_384::Class()};
    for (size_t i = 0; i < std::size(kinds); ++i)
      if (c == classes[i])
        return std::make_unique<TCBCRecordCheck>(kinds[i], key.data(), key.size(), false);
  }
  throw EVyError(TVyErrorCode::seInvalidHashAlgorithm);
}

} // namespace

TRecordLayer::TRecordLayer(TTLSOptions* Options, THandshakeLayerClass HandshakeLayerClass)
    : FOptions(Options), FHandshakeLayerClass(HandshakeLayerClass) {
  if (Options == nullptr || HandshakeLayerClass == nullptr)
    throw EVyError(TVyErrorCode::seInvalidInputArgs);
  FRandom = GetDefaultRandom();
  if (!FRandom) throw Exception(SInternalError);
  TPipeOptions pipeOptions;
  pipeOptions.MinSegmentSize = 4096;
  pipeOptions.PauseThreshold = 0; // the writer never waits for the channel
  pipeOptions.ResumeThreshold = 0;
  FPipe = std::make_unique<TDataPipe>(pipeOptions);
  FHandshakeEvent = CreateEvent(false);
  FHandshakeLayer = FHandshakeLayerClass(this, FOptions);
}

TRecordLayer::~TRecordLayer() {
  FHandshakeLayer.reset();
  DropSecret(FWriteIV);
  DropSecret(FReadIV);
}

void TRecordLayer::Reset() {
  std::lock_guard<std::recursive_mutex> write(FWriteLock);
  std::lock_guard<std::recursive_mutex> flush(FFlushLock);
  FHandshakeLayer.reset();
  FReadSequence = FWriteSequence = 0;
  FCompressor.reset();
  FDecompressor.reset();
  FWriteCipher.reset();
  FReadCipher.reset();
  FWriteMAC.reset();
  FReadMAC.reset();
  FReadCBCCheck.reset();
  DropSecret(FWriteIV);
  DropSecret(FReadIV);
  FHandshakeLayer = FHandshakeLayerClass(this, FOptions);
}

void TRecordLayer::InstallCipher(std::unique_ptr<TSymmetricAlgorithm>& Slot,
                                 std::unique_ptr<TSymmetricAlgorithm> Cipher, const TBytes& IV,
                                 TBytes& IVBuffer, TBytes& AAD, bool RandomFill) {
  if (!Cipher) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  // Checked before the cipher goes in, so that the alert travels under the old keys.
  const TRecordCipherKind kind = KindOf(*Cipher);
  if (kind == TRecordCipherKind::AEAD && (IV.size() < 4 || IV.size() > 12))
    Alert(TAlertDescription::adDecodeError, TVyErrorCode::seInvalidInputArgs);
  Slot = std::move(Cipher);
  DropSecret(IVBuffer);
  if (kind == TRecordCipherKind::AEAD) {
    // The fixed IV, completed to a whole nonce: an AES-GCM writer's explicit part starts
    // random, a reader's is taken from each record.
    IVBuffer = IV;
    IVBuffer.resize(12, 0);
    if (RandomFill && IV.size() < 12) FRandom->Random(IVBuffer.data(), IV.size(), 12 - IV.size());
    AAD.assign(Version() == TTLSVersion::tvTLS13 ? 5 : 13, 0);
  } else if (kind == TRecordCipherKind::CBC) {
    IVBuffer.assign(Slot->BlockSize(), 0);
  }
}

std::unique_ptr<IVyCompressor> TRecordLayer::NewCompressor() const {
  if (FHandshakeLayer->Session().Compression == TTLSCompressionMode::tcmRequired)
    return std::make_unique<TVyZLibCompressor>();
  return nullptr;
}

void TRecordLayer::InstallWriteCipher(std::unique_ptr<TSymmetricAlgorithm> Cipher, const TBytes& IV,
                                      std::unique_ptr<THashAlgorithm> MAC) {
  InstallCipher(FWriteCipher, std::move(Cipher), IV, FWriteIV, FWriteAAD, true);
  FWriteSequence = 0;
  FWriteMAC = std::move(MAC);
  FCompressor = NewCompressor();
}

void TRecordLayer::InstallReadCipher(std::unique_ptr<TSymmetricAlgorithm> Cipher, const TBytes& IV,
                                     std::unique_ptr<THashAlgorithm> MAC) {
  const bool cbc = Cipher && KindOf(*Cipher) == TRecordCipherKind::CBC;
  std::unique_ptr<TCBCRecordCheck> check = cbc ? NewCBCCheck(MAC.get()) : nullptr;
  InstallCipher(FReadCipher, std::move(Cipher), IV, FReadIV, FReadAAD, false);
  FReadSequence = 0;
  FReadMAC = std::move(MAC);
  FReadCBCCheck = std::move(check);
  FReadMACValue.assign(FReadMAC ? FReadMAC->GetHashSize() : 0, 0);
  FDecompressor = NewCompressor();
  if (Version() == TTLSVersion::tvTLS13)
    FMaxExpansion = 256;
  else
    FMaxExpansion = FDecompressor ? 2048 : 1024;
}

void TRecordLayer::SendRecord(const uint8_t* Buffer, int Count, TRecordContentType ContentType) {
  std::lock_guard<std::recursive_mutex> guard(FWriteLock);
  int sent = 0;
  do {
    const int n = std::min(Count - sent, FMaxFragmentLength);
    ProtectRecord(Buffer + sent, n, ContentType);
    sent += n;
  } while (sent < Count);
  if (FWriteSequence > KeyRenewalSequence &&
      (FOptions->Side == TConnectionSide::csServer || FOptions->ClientKeyRenewal))
    FHandshakeLayer->RequestKeyUpdate();
}

void TRecordLayer::SendHandshakeMessage(const THandshakeMessage& Message) {
  SendRecord(Message.Data().data(), Message.WritePosition(), TRecordContentType::ctHandshake);
}

void TRecordLayer::StartHandshake() {
  std::lock_guard<std::recursive_mutex> guard(FWriteLock);
  FHandshakeLayer->StartHandshake();
}

void TRecordLayer::RequestKeyUpdate() {
  std::lock_guard<std::recursive_mutex> guard(FWriteLock);
  FHandshakeLayer->RequestKeyUpdate();
}

void TRecordLayer::SendCloseNotify() {
  std::lock_guard<std::recursive_mutex> guard(FWriteLock);
  FHandshakeLayer->SendCloseNotify();
}

void TRecordLayer::ProtectRecord(const uint8_t* Plain, int Length, TRecordContentType ContentType) {
  const TTLSVersion v = Version();
  const uint16_t version = RecordVersion(v);
  TPipeWriter& writer = FPipe->Writer();
  const TMemorySpan memory = writer.GetMemory(Length + 2048);
  LORQ_ASSERT(memory.Count >= Length + 2048);
  uint8_t* rec = memory.Data();
  int pos = TRecordHeader::Size;
  uint8_t typeWire = ContentTypeToWire(ContentType);

  const bool plaintext =
      !FWriteCipher || (v == TTLSVersion::tvTLS13 &&
                        ContentType == TRecordContentType::ctChangeCipherSpec && Handshaking());
  if (plaintext) {
    if (Length > 0) std::memcpy(rec + pos, Plain, Length);
    pos += Length;
  } else {
    TSymmetricAlgorithm& cipher = *FWriteCipher;
    const TRecordCipherKind kind = KindOf(cipher);
    const int blockSize = cipher.BlockSize();
    // Explicit nonce.
    if (kind == TRecordCipherKind::CBC &&
        (v == TTLSVersion::tvTLS11 || v == TTLSVersion::tvTLS12)) {
      FRandom->Random(FWriteIV.data(), 0, blockSize);
      cipher.Set_IV(FWriteIV);
      std::memcpy(rec + pos, FWriteIV.data(), blockSize);
      pos += blockSize;
    } else if (kind == TRecordCipherKind::AEAD && v != TTLSVersion::tvTLS13 && IsAES(cipher)) {
      cipher.Set_IV(FWriteIV);
      std::memcpy(rec + pos, FWriteIV.data() + 4, 8);
      pos += 8;
      for (int i = 11; i >= 4; --i)
        if (++FWriteIV[i] != 0) break;
    } else if (kind == TRecordCipherKind::AEAD) {
      SetXorNonce(cipher, FWriteIV, FWriteSequence);
    }
    const int contentPos = pos;
    int length;
    if (FCompressor && Length >= 1) {
      uint32_t out = static_cast<uint32_t>(memory.Count - pos);
      FCompressor->CompressBuffer(Plain, 0, Length, rec, pos, out, true);
      length = static_cast<int>(out);
    } else {
      if (Length > 0) std::memcpy(rec + pos, Plain, Length);
      length = Length;
    }
    pos += length;
    int macSize = 0;
    if (FWriteMAC) {
      rec[0] = typeWire;
      PutUInt16(rec + 1, version);
      PutUInt16(rec + 3, length);
      StartRecordMAC(*FWriteMAC, FWriteSequence, rec, v);
      const TBytes& value = FWriteMAC->TransformFinalBlock(rec, contentPos, length);
      macSize = static_cast<int>(value.size());
      std::memcpy(rec + pos, value.data(), macSize);
      pos += macSize;
    }
    switch (kind) {
    case TRecordCipherKind::Stream:
      cipher.EncodeBuffer(rec, contentPos, pos - contentPos, rec, contentPos);
      break;
    case TRecordCipherKind::CBC: {
      const int p = (blockSize - ((length + macSize + 1) % blockSize)) % blockSize;
      if (v == TTLSVersion::tvSSL3)
        FRandom->Random(rec, pos, p);
      else
        std::memset(rec + pos, p, p);
      rec[pos + p] = static_cast<uint8_t>(p);
      pos += p + 1;
      cipher.EncodeBuffer(rec, contentPos, pos - contentPos, rec, contentPos);
      break;
    }
    case TRecordCipherKind::AEAD: {
      uint8_t* aad = FWriteAAD.data();
      if (v == TTLSVersion::tvTLS13) {
        rec[pos++] = typeWire;
        typeWire = ContentTypeToWire(TRecordContentType::ctApplicationData);
        aad[0] = typeWire;
        PutUInt16(aad + 1, version);
        PutUInt16(aad + 3, pos - contentPos + static_cast<int>(AEADTagSize));
      } else {
        PutSequence(aad, FWriteSequence);
        aad[8] = typeWire;
        PutUInt16(aad + 9, version);
        PutUInt16(aad + 11, length);
      }
      cipher.SetAAD(FWriteAAD);
      cipher.EncodeBuffer(rec, contentPos, pos - contentPos, rec, contentPos);
      cipher.GetAEADTag(rec, pos);
      pos += static_cast<int>(AEADTagSize);
      break;
    }
    }
    ++FWriteSequence;
  }
  rec[0] = typeWire;
  PutUInt16(rec + 1, version);
  PutUInt16(rec + 3, pos - TRecordHeader::Size);
  writer.Advance(pos);
  const TPipeFlushResult r = writer.Flush();
  if (r.IsCanceled || r.IsCompleted)
    Alert(TAlertDescription::adUnexpectedMessage, TVyErrorCode::seErrorHandshakeProcedure);
}

int TRecordLayer::ParseRecordHeader(const TRecordBuffer& Buffer, int& Need) {
  const int avail = Buffer.Available();
  if (avail > 4) {
    const uint8_t* h = Buffer.Buffer.data() + Buffer.ReadOffset;
    const int fragment = (h[3] << 8) | h[4];
    if (fragment > FMaxFragmentLength + FMaxExpansion)
      Alert(TAlertDescription::adRecordOverflow, TVyErrorCode::seInvalidMessageLength);
    Need = fragment + TRecordHeader::Size - avail;
    return fragment;
  }
  Need = avail >= 1 ? TRecordHeader::Size - avail : 0;
  return 0;
}

void TRecordLayer::UnprotectRecord(TRecordBuffer& Buffer, TRecordContentType& ContentType,
                                   const uint8_t*& Plain, int& PlainLength) {
  uint8_t* rec = Buffer.Buffer.data() + Buffer.ReadOffset;
  int fragment = (rec[3] << 8) | rec[4];
  uint8_t* f = rec + TRecordHeader::Size;
  const TTLSVersion v = Version();

  if (!FReadCipher || (v == TTLSVersion::tvTLS13 &&
                       ContentType == TRecordContentType::ctChangeCipherSpec && Handshaking())) {
    Plain = f;
    PlainLength = fragment;
    return;
  }

  TSymmetricAlgorithm& cipher = *FReadCipher;
  const TRecordCipherKind kind = KindOf(cipher);
  const int macSize = static_cast<int>(FReadMACValue.size());
  // An empty stream-cipher record is its MAC alone; every other kind carries more.
  if (FReadMAC && (kind == TRecordCipherKind::Stream ? fragment < macSize : fragment <= macSize))
    Alert(TAlertDescription::adBadRecordMac, TVyErrorCode::seInvalidMessageLength);
  uint8_t bad = 0;
  int plainLength = 0;
  switch (kind) {
  case TRecordCipherKind::Stream:
    cipher.DecodeBuffer(f, 0, fragment, f, 0);
    plainLength = fragment - macSize;
    break;
  case TRecordCipherKind::CBC: {
    const int blockSize = cipher.BlockSize();
    if (fragment % blockSize != 0)
      Alert(TAlertDescription::adBadRecordMac, TVyErrorCode::seInvalidMessageLength);
    if (v == TTLSVersion::tvTLS11 || v == TTLSVersion::tvTLS12) {
      if (fragment < blockSize)
        Alert(TAlertDescription::adBadRecordMac, TVyErrorCode::seInvalidMessageLength);
      cipher.Set_IV(TBytes(f, f + blockSize));
      f += blockSize;
      fragment -= blockSize;
    }
    if (fragment < std::max(blockSize, macSize + 1))
      Alert(TAlertDescription::adBadRecordMac, TVyErrorCode::seInvalidMessageLength);
    cipher.DecodeBuffer(f, 0, fragment, f, 0);
    // Padding and MAC together, in constant time: the one decision is the alert below.
    uint8_t header[11];
    PutSequence(header, FReadSequence);
    std::memcpy(header + 8, rec, 3);
    size_t checkedLength = 0;
    const uint8_t good = FReadCBCCheck->Check(header, f, static_cast<size_t>(fragment),
                                              static_cast<size_t>(blockSize), checkedLength);
    if (good != 0xFF) Alert(TAlertDescription::adBadRecordMac, TVyErrorCode::seCorruptMessage);
    plainLength = static_cast<int>(checkedLength);
    break;
  }
  case TRecordCipherKind::AEAD: {
    if (v == TTLSVersion::tvTLS13) {
      if (fragment < static_cast<int>(AEADTagSize))
        Alert(TAlertDescription::adBadRecordMac, TVyErrorCode::seInvalidMessageLength);
      SetXorNonce(cipher, FReadIV, FReadSequence);
      std::memcpy(FReadAAD.data(), rec, 5);
    } else {
      if (IsAES(cipher)) {
        if (fragment < 8 + static_cast<int>(AEADTagSize))
          Alert(TAlertDescription::adBadRecordMac, TVyErrorCode::seInvalidMessageLength);
        std::memcpy(FReadIV.data() + 4, f, 8);
        cipher.Set_IV(FReadIV);
        f += 8;
        fragment -= 8;
      } else {
        if (fragment < static_cast<int>(AEADTagSize))
          Alert(TAlertDescription::adBadRecordMac, TVyErrorCode::seInvalidMessageLength);
        SetXorNonce(cipher, FReadIV, FReadSequence);
      }
      uint8_t* aad = FReadAAD.data();
      PutSequence(aad, FReadSequence);
      aad[8] = rec[0];
      aad[9] = rec[1];
      aad[10] = rec[2];
      PutUInt16(aad + 11, fragment - static_cast<int>(AEADTagSize));
    }
    const int sealed = fragment - static_cast<int>(AEADTagSize);
    cipher.SetAAD(FReadAAD);
    cipher.SetReceivedTag(f, sealed, AEADTagSize);
    try {
      cipher.DecodeBuffer(f, 0, sealed, f, 0);
    } catch (const EVyError&) {
      Alert(TAlertDescription::adBadRecordMac, TVyErrorCode::seCorruptMessage);
    }
    plainLength = sealed;
    if (v == TTLSVersion::tvTLS13) {
      while (plainLength > 0 && f[plainLength - 1] == 0)
        --plainLength;
      if (plainLength == 0)
        Alert(TAlertDescription::adBadRecordMac, TVyErrorCode::seCorruptMessage);
      ContentType = ContentTypeFromWire(f[plainLength - 1]);
      if (ContentType == TRecordContentType::ctChangeCipherSpec)
        Alert(TAlertDescription::adBadRecordMac, TVyErrorCode::seCorruptMessage);
      --plainLength;
    }
    break;
  }
  }

  if (FReadMAC && kind != TRecordCipherKind::CBC) { // the CBC check has its own
    THashAlgorithm& mac = *FReadMAC;
    PutUInt16(rec + 3, plainLength);
    StartRecordMAC(mac, FReadSequence, rec, v);
    const TBytes& value = mac.TransformFinalBlock(f, 0, plainLength);
    if (value.size() != FReadMACValue.size() ||
        CRYPTO_memcmp(value.data(), f + plainLength, value.size()) != 0)
      bad = 0xFF;
  }
  if (bad != 0) Alert(TAlertDescription::adBadRecordMac, TVyErrorCode::seCorruptMessage);

  Plain = f;
  PlainLength = plainLength;
  if (FDecompressor && plainLength > 0) {
    // Inflate into the output array, at most one byte past the largest fragment: more than
    // that is an overflow however well the data compresses.
    const int limit = FMaxFragmentLength;
    if (static_cast<int>(Buffer.Output.size()) < limit + 1) Buffer.Output.resize(limit + 1);
    uint32_t inOffset = 0, inCount = static_cast<uint32_t>(plainLength);
    int written = 0;
    try {
      for (;;) {
        uint32_t outCount = static_cast<uint32_t>(limit + 1 - written);
        const bool done = FDecompressor->DecompressBuffer(f, inOffset, inCount,
                                                          Buffer.Output.data(), written, outCount);
        written += static_cast<int>(outCount);
        if (done || written > limit) break;
        if (outCount == 0)
          Alert(TAlertDescription::adDecompressionFailure, TVyErrorCode::seCorruptMessage);
      }
    } catch (const ETLSAlert&) {
      throw;
    } catch (const std::exception&) {
      Alert(TAlertDescription::adDecompressionFailure, TVyErrorCode::seCorruptMessage);
    }
    if (written > limit)
      Alert(TAlertDescription::adRecordOverflow, TVyErrorCode::seInvalidMessageLength);
    Plain = Buffer.Output.data();
    PlainLength = written;
    Buffer.OutputLength = written;
  }
  ++FReadSequence;
}

int TRecordLayer::ProcessRecords(TRecordBuffer& Buffer, TReceiveBuffer& ReceiveBuffer, int& Need) {
  int result = 2;
  int fragment = ParseRecordHeader(Buffer, Need);
  while (Need < 1 && Buffer.Available() > 0) {
    const uint8_t* rec = Buffer.Buffer.data() + Buffer.ReadOffset;
    const int recordEnd = Buffer.ReadOffset + TRecordHeader::Size + fragment;
    TRecordContentType type = ContentTypeFromWire(rec[0]);
    const uint8_t* plain = nullptr;
    int plainLength = 0;
    UnprotectRecord(Buffer, type, plain, plainLength);
    if (plainLength > FMaxFragmentLength)
      Alert(TAlertDescription::adRecordOverflow, TVyErrorCode::seInvalidMessageLength);
    switch (type) {
    case TRecordContentType::ctApplicationData:
      if (Handshaking())
        Alert(TAlertDescription::adUnexpectedMessage, TVyErrorCode::seErrorHandshakeProcedure);
      ReceiveBuffer.Write(plain, 0, plainLength);
      result = 0;
      break;
    case TRecordContentType::ctChangeCipherSpec:
      result = FHandshakeLayer->ProcessChangeCipherSpec(plain, plainLength);
      break;
    case TRecordContentType::ctHandshake:
      result = FHandshakeLayer->ProcessHandshakeRecord(plain, plainLength);
      break;
    case TRecordContentType::ctAlert:
      result = FHandshakeLayer->ProcessAlert(plain, plainLength);
      break;
    default:
      Alert(TAlertDescription::adUnexpectedMessage, TVyErrorCode::seUnknownMessageType);
    }
    Buffer.ReadOffset = recordEnd;
    if (result == 3) break;
    fragment = ParseRecordHeader(Buffer, Need);
  }
  Buffer.Compact();
  if (FHandshakeLayer->KeyUpdatePending && FReadSequence >= KeyUpdateGiveUpSequence)
    Alert(TAlertDescription::adUnexpectedMessage, TVyErrorCode::seErrorHandshakeProcedure);
  // Under the write lock, like every other key change: a writer on another thread may be in
  // the middle of a record under the current write keys.
  if (FReadSequence > KeyRenewalSequence &&
      (FOptions->Side == TConnectionSide::csServer || FOptions->ClientKeyRenewal))
    RequestKeyUpdate();
  return result;
}

} // namespace lorq
