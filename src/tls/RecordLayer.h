#pragma once
// The TLS record layer: cuts outgoing data into protected records in an in-memory pipe, and
// parses, checks and dispatches incoming records. It owns the handshake layer.
#include <memory>
#include <mutex>

#include "rtl/Sync.h"
#include "security/VyZLibCompressor.h"
#include "security/platform/QxHashAlgorithm.h"
#include "security/platform/QxRNG.h"
#include "security/platform/QxSymmetricAlgorithm.h"
#include "tls/CBCRecordCheck.h"
#include "tls/DataPipe.h"
#include "tls/HandshakeLayer.h"
#include "tls/ReceiveBuffer.h"
#include "tls/TLSOptions.h"
#include "tls/platform/TdsSSLMessages.h"

namespace lorq {

// Sequence number past which a key renewal starts.
inline constexpr int64_t KeyRenewalSequence = 0x1000000;
// Read sequence at which a peer that ignored our key update request is given up on.
inline constexpr int64_t KeyUpdateGiveUpSequence = 0x1000015;

class TRecordLayer {
public:
  TRecordLayer(TTLSOptions* Options, THandshakeLayerClass HandshakeLayerClass);
  ~TRecordLayer();
  TRecordLayer(const TRecordLayer&) = delete;
  TRecordLayer& operator=(const TRecordLayer&) = delete;

  // Back to the created state with a fresh handshake layer.
  void Reset();
  // A null cipher raises seInvalidInputArgs. The MAC may be null (AEAD suites).
  void InstallWriteCipher(std::unique_ptr<TSymmetricAlgorithm> Cipher, const TBytes& IV,
                          std::unique_ptr<THashAlgorithm> MAC);
  void InstallReadCipher(std::unique_ptr<TSymmetricAlgorithm> Cipher, const TBytes& IV,
                         std::unique_ptr<THashAlgorithm> MAC);

  // Sends Count bytes as records of ContentType (one empty record for Count 0).
  void SendRecord(const uint8_t* Buffer, int Count, TRecordContentType ContentType);
  void SendHandshakeMessage(const THandshakeMessage& Message);
  void StartHandshake();
  void RequestKeyUpdate();
  void SendCloseNotify();
  void LockFlush() { FFlushLock.lock(); }
  void UnlockFlush() { FFlushLock.unlock(); }
  std::recursive_mutex& FlushLock() { return FFlushLock; }

  // Processes every complete record in Buffer; Need receives the bytes still missing from the
  // next record (0 when Buffer is empty). Result: 2 nothing processed or change_cipher_spec
  // last, 0 after other records, 3 when the peer closed the connection.
  int ProcessRecords(TRecordBuffer& Buffer, TReceiveBuffer& ReceiveBuffer, int& Need);

  bool Handshaking() const { return FHandshakeLayer->Handshaking(); }
  void SetHandshaking(bool Value) { FHandshakeLayer->SetHandshaking(Value); }
  TEvent& HandshakeEvent() { return *FHandshakeEvent; }
  int MaxFragmentLength() const { return FMaxFragmentLength; }
  void SetMaxFragmentLength(int Value) { FMaxFragmentLength = Value; }
  THandshakeLayer* HandshakeLayer() const { return FHandshakeLayer.get(); }
  TSymmetricAlgorithm* WriteCipher() const { return FWriteCipher.get(); }
  TSymmetricAlgorithm* ReadCipher() const { return FReadCipher.get(); }
  TPipeReader& PipeReader() { return FPipe->Reader(); }
  std::recursive_mutex& WriteLock() { return FWriteLock; }
  int64_t ReadSequence() const { return FReadSequence; }
  int64_t WriteSequence() const { return FWriteSequence; }
  // Moves the counters, as a peer that has exchanged that many records would (tests of the
  // sequence limits).
  void SetSequenceNumbers(int64_t Read, int64_t Write) {
    FReadSequence = Read;
    FWriteSequence = Write;
  }

private:
  // The shared part of both installations: IV and additional-data buffers by cipher kind.
  void InstallCipher(std::unique_ptr<TSymmetricAlgorithm>& Slot,
                     std::unique_ptr<TSymmetricAlgorithm> Cipher, const TBytes& IV,
                     TBytes& IVBuffer, TBytes& AAD, bool RandomFill);
  std::unique_ptr<IVyCompressor> NewCompressor() const;
  void ProtectRecord(const uint8_t* Plain, int Length, TRecordContentType ContentType);
  int ParseRecordHeader(const TRecordBuffer& Buffer, int& Need);
  // Removes the protection of the record at Buffer's read offset; Plain and PlainLength give
  // the plaintext.
  void UnprotectRecord(TRecordBuffer& Buffer, TRecordContentType& ContentType,
                       const uint8_t*& Plain, int& PlainLength);
  TTLSVersion Version() const { return FHandshakeLayer->GetVersion(); }
  [[noreturn]] void Alert(TAlertDescription Description, TVyErrorCode Code) {
    FHandshakeLayer->SendAlert(Description, Code);
  }

  TTLSOptions* FOptions;
  std::shared_ptr<IVyRandom> FRandom;
  std::unique_ptr<TDataPipe> FPipe;
  std::unique_ptr<TSymmetricAlgorithm> FWriteCipher;
  std::unique_ptr<TSymmetricAlgorithm> FReadCipher;
  TBytes FWriteIV;
  TBytes FWriteAAD;
  TBytes FReadIV;
  TBytes FReadAAD;
  TBytes FReadMACValue;
  std::unique_ptr<THashAlgorithm> FWriteMAC;
  std::unique_ptr<THashAlgorithm> FReadMAC;
  std::unique_ptr<TCBCRecordCheck> FReadCBCCheck; // the read MAC's constant-time CBC form
  std::unique_ptr<IVyCompressor> FCompressor;
  std::unique_ptr<IVyCompressor> FDecompressor;
  THandshakeLayerClass FHandshakeLayerClass;
  std::unique_ptr<TEvent> FHandshakeEvent;
  std::unique_ptr<THandshakeLayer> FHandshakeLayer;
  std::recursive_mutex FWriteLock;
  std::recursive_mutex FFlushLock;
  int FMaxExpansion = 2048;
  int FMaxFragmentLength = 16384;
  int64_t FReadSequence = 0;
  int64_t FWriteSequence = 0;
};

} // namespace lorq
