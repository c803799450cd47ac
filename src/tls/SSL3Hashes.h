#pragma once
// SSL 3.0's own derivations (RFC 6101): the salted MD5/SHA-1 key stream, the pad-based record
// MAC and the inner hash of Finished and CertificateVerify.
#include <memory>

#include "security/VyCryptoTypes.h"
#include "security/platform/QxHashAlgorithm.h"

namespace lorq {

// The key block / master secret stream: block i = MD5(secret + SHA-1(salt_i + secret + seed)),
// salt_i being i copies of the letter 'A' + i - 1. At most 26 blocks (416 bytes).
class TSSL3KeyGenerator {
public:
  // Randoms: client random then server random (64 bytes). MasterMode keeps that order as the
  // seed; the key block form swaps the halves.
  TSSL3KeyGenerator(const TBytes& Secret, const TBytes& Randoms, bool MasterMode);
  ~TSSL3KeyGenerator();
  TSSL3KeyGenerator(const TSSL3KeyGenerator&) = delete;
  TSSL3KeyGenerator& operator=(const TSSL3KeyGenerator&) = delete;

  // The next Count bytes of the stream.
  TBytes GetBytes(int Count);

private:
  void NextBlock();

  TBytes FSecret;
  TBytes FBlock;
  int FPosition = 0;
  TBytes FSeed;
  std::unique_ptr<THashAlgorithm> FMD5;
  std::unique_ptr<THashAlgorithm> FSHA1;
  int FCounter = 0;
};

// The SSL 3.0 record MAC: hash(secret + pad2 + hash(secret + pad1 + data)).
class TSSL3MACHash : public TKeyedHashAlgorithm {
public:
  // Hash must be MD5 or SHA-1; an empty secret raises seInvalidInputArgs.
  TSSL3MACHash(TVyHashAlgorithm Hash, const TBytes& MacSecret);
  ~TSSL3MACHash() override;

  void Initialize() override;
  int GetHashSize() const override { return FInner->GetHashSize(); }
  TVyHashAlgorithm HashAlgorithm() const { return FHash; }

protected:
  void HashCore(const uint8_t* Data, size_t Count) override;
  TBytes HashFinal() override;

private:
  void Start();

  TVyHashAlgorithm FHash;
  std::unique_ptr<THashAlgorithm> FInner;
  bool FStarted = false;
  TBytes FPad1;
  TBytes FPad2;
};

// The Finished / CertificateVerify wrapper: hash(master + pad2 + hash(data + master + pad1)).
// It feeds and finishes the inner hash object it is given, which stays its caller's.
class TSSL3HandshakeHash : public TKeyedHashAlgorithm {
public:
  TSSL3HandshakeHash(TVyHashAlgorithm Hash, THashAlgorithm* Inner, const TBytes& MasterSecret);
  ~TSSL3HandshakeHash() override;

  void Initialize() override;
  int GetHashSize() const override { return FInner->GetHashSize(); }

protected:
  void HashCore(const uint8_t* Data, size_t Count) override;
  TBytes HashFinal() override;

private:
  THashAlgorithm* FInner;
  TBytes FPad1;
  TBytes FPad2;
};

} // namespace lorq
