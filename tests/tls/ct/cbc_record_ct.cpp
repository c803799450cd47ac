// The constant-time proof of the CBC record check, run under valgrind (see run_ct.py):
//   memcheck:  every record is marked undefined before the check; memcheck then reports any
//              conditional jump or memory address that depends on it. Only the check's answer
//              is marked defined again, after it returns.
//   callgrind: the check's instructions are counted for each record alone (one dump per record);
//              the counts must not depend on the padding or on whether the MAC is right.
// Records are built here with libcrypto's own HMAC and digests, so the check is also compared
// with an independent MAC. Built without the sanitizers: valgrind cannot run them.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <valgrind/callgrind.h>
#include <valgrind/memcheck.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tls/CBCRecordCheck.h"

using lorq::TCBCMACHash;
using lorq::TCBCRecordCheck;
using Bytes = std::vector<uint8_t>;

namespace {

struct TConfig {
  const char* Name;
  TCBCMACHash Hash;
  bool Ssl3;
  size_t BlockSize; // of the cipher: AES 16, 3DES 8
};

const TConfig Configs[] = {
    {"tls-md5", TCBCMACHash::MD5, false, 16},       {"tls-sha1", TCBCMACHash::SHA1, false, 16},
    {"tls-sha256", TCBCMACHash::SHA256, false, 16}, {"tls-sha384", TCBCMACHash::SHA384, false, 16},
    {"ssl3-md5", TCBCMACHash::MD5, true, 8},        {"ssl3-sha1", TCBCMACHash::SHA1, true, 16},
};

const EVP_MD* Digest(TCBCMACHash h) {
  switch (h) {
  case TCBCMACHash::MD5:
    return EVP_md5();
  case TCBCMACHash::SHA1:
    return EVP_sha1();
  case TCBCMACHash::SHA256:
    return EVP_sha256();
  case TCBCMACHash::SHA384:
    break;
  }
  return EVP_sha384();
}

Bytes Hash(const EVP_MD* md, const Bytes& a, const Bytes& b) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  EVP_DigestInit_ex(c, md, nullptr);
  EVP_DigestUpdate(c, a.data(), a.size());
  EVP_DigestUpdate(c, b.data(), b.size());
  EVP_DigestFinal_ex(c, out.data(), &n);
  EVP_MD_CTX_free(c);
  out.resize(n);
  return out;
}

// The record MAC as the peer computes it: HMAC, or SSL 3.0's pad construction.
Bytes ReferenceMAC(const TConfig& c, const Bytes& key, const uint8_t header[11],
                   const Bytes& content) {
  Bytes input(header, header + (c.Ssl3 ? 9 : 11));
  input.push_back(static_cast<uint8_t>(content.size() >> 8));
  input.push_back(static_cast<uint8_t>(content.size()));
  input.insert(input.end(), content.begin(), content.end());
  const EVP_MD* md = Digest(c.Hash);
  if (!c.Ssl3) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), input.data(), input.size(), out.data(), &n);
    out.resize(n);
    return out;
  }
  const size_t pad = c.Hash == TCBCMACHash::MD5 ? 48 : 40;
  Bytes p1 = key, p2 = key;
  p1.insert(p1.end(), pad, 0x36);
  p2.insert(p2.end(), pad, 0x5C);
  return Hash(md, p2, Hash(md, p1, input));
}

// A MAC secret as long as the digest, as the key block gives it.
Bytes KeyFor(const TConfig& c) {
  const size_t sizes[] = {16, 20, 32, 48};
  Bytes key(sizes[static_cast<int>(c.Hash)]);
  for (size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<uint8_t>(0x5A ^ i);
  return key;
}

enum class TFault { None, BadMAC, BadPaddingByte, PaddingTooLong };

struct TRecord {
  Bytes Data;
  size_t Content;
  bool Good;
};

// A decrypted record of Length bytes with Padding bytes of padding (plus the length byte).
TRecord MakeRecord(const TConfig& c, const Bytes& key, const uint8_t header[11], size_t length,
                   size_t padding, TFault fault, size_t macSize) {
  TRecord r;
  r.Content = length - 1 - padding - macSize;
  Bytes content(r.Content);
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<uint8_t>(i * 7 + 1);
  Bytes mac = ReferenceMAC(c, key, header, content);
  if (fault == TFault::BadMAC) mac[mac.size() / 2] ^= 0x01;
  r.Data = content;
  r.Data.insert(r.Data.end(), mac.begin(), mac.end());
  for (size_t i = 0; i < padding; ++i)
    r.Data.push_back(c.Ssl3 ? static_cast<uint8_t>(0xA0 + i) : static_cast<uint8_t>(padding));
  r.Data.push_back(static_cast<uint8_t>(padding));
  if (fault == TFault::BadPaddingByte) r.Data[r.Data.size() - 1 - (padding + 1) / 2] ^= 0x40;
  if (fault == TFault::PaddingTooLong) r.Data.back() = 0xFF;
  r.Good = fault == TFault::None;
  return r;
}

struct TCase {
  const TConfig* Config;
  size_t Length;
  size_t Padding;
  TFault Fault;
  std::string Name;
};

// Every padding the record allows, without and with each fault, at two lengths per config:
// one where all 256 TLS paddings fit (320 bytes) and one just long enough for a MAC; and a
// sample of paddings at 4096 bytes, where most blocks are hashed straight from the record.
std::vector<TCase> Cases() {
  std::vector<TCase> out;
  static const char* faults[] = {"good", "bad-mac", "bad-padding", "padding-too-long"};
  for (const TConfig& c : Configs) {
    const size_t macSize = KeyFor(c).size();
    const size_t shortLength = (macSize / c.BlockSize + 1) * c.BlockSize;
    for (size_t length : {size_t(320), shortLength, size_t(4096)}) {
      const size_t maxPadding =
          std::min<size_t>(c.Ssl3 ? c.BlockSize - 1 : 255, length - 1 - macSize);
      for (size_t p = 0; p <= maxPadding; ++p) {
        if (length == 4096 && p > 2 && p % 41 != 0 && p + 1 < maxPadding) continue;
        for (int f = 0; f < 4; ++f) {
          const TFault fault = static_cast<TFault>(f);
          // no such fault: SSL 3.0 padding is anything, and 255 is a padding TLS allows
          if (fault == TFault::BadPaddingByte && (c.Ssl3 || p == 0)) continue;
          if (fault == TFault::PaddingTooLong && maxPadding >= 255) continue;
          out.push_back({&c, length, p, fault,
                         std::string(c.Name) + " length " + std::to_string(length) + " padding " +
                             std::to_string(p) + " " + faults[f]});
        }
      }
    }
  }
  return out;
}

const uint8_t Header[11] = {0, 0, 0, 0, 0, 0, 0x01, 0x02, 23, 3, 3};

// A case's check under its key and its record.
struct TPrepared {
  Bytes Key;
  std::unique_ptr<TCBCRecordCheck> Check;
  TRecord Record;
  std::string Name;

  explicit TPrepared(const TCase& k) : Key(KeyFor(*k.Config)), Name(k.Name) {
    const TConfig& c = *k.Config;
    Check = std::make_unique<TCBCRecordCheck>(c.Hash, Key.data(), Key.size(), c.Ssl3);
    Record = MakeRecord(c, Key, Header, k.Length, k.Padding, k.Fault, Check->MACSize());
  }
  bool Right(uint8_t good, size_t plain) const {
    const bool right =
        (good == 0xFF && Record.Good && plain == Record.Content) || (good == 0 && !Record.Good);
    if (!right)
      std::fprintf(stderr, "wrong answer for %s: %d, length %zu\n", Name.c_str(), good, plain);
    return right;
  }
};

// The count canary: work that does depend on the secret, which callgrind must tell apart.
__attribute__((noinline)) unsigned Leaky(const uint8_t* secret) {
  unsigned x = 0;
  for (unsigned i = 0; i < secret[0]; ++i)
    x += i * 3;
  return x;
}

int RunMemcheck() {
  if (!RUNNING_ON_VALGRIND) {
    std::fprintf(stderr, "memcheck mode must run under valgrind\n");
    return 2;
  }
  // The canary: a branch on undefined memory must be reported, or this run proves nothing.
  uint8_t canary[1] = {5};
  VALGRIND_MAKE_MEM_UNDEFINED(canary, 1);
  const unsigned before = VALGRIND_COUNT_ERRORS;
  volatile unsigned sink = Leaky(canary);
  (void)sink;
  const unsigned baseline = VALGRIND_COUNT_ERRORS;
  if (baseline == before) {
    std::fprintf(stderr, "memcheck did not report the canary's branch on undefined data\n");
    return 1;
  }
  int wrong = 0;
  size_t checked = 0;
  for (const TCase& k : Cases()) {
    const TConfig& c = *k.Config;
    TPrepared t(k);
    TRecord& r = t.Record;
    VALGRIND_MAKE_MEM_UNDEFINED(r.Data.data(), r.Data.size());
    size_t plain = 0;
    uint8_t good = t.Check->Check(Header, r.Data.data(), r.Data.size(), c.BlockSize, plain);
    // The answer is what the record layer acts on: from here it is public.
    VALGRIND_MAKE_MEM_DEFINED(&good, sizeof(good));
    VALGRIND_MAKE_MEM_DEFINED(&plain, sizeof(plain));
    wrong += !t.Right(good, plain);
    ++checked;
  }
  const unsigned errors = VALGRIND_COUNT_ERRORS - baseline;
  std::printf(
      "memcheck: %zu records checked, %u errors on undefined record bytes, %d wrong answers\n",
      checked, errors, wrong);
  return errors == 0 && wrong == 0 ? 0 : 1;
}

int RunCallgrind() {
  if (!RUNNING_ON_VALGRIND) {
    std::fprintf(stderr, "callgrind mode must run under valgrind\n");
    return 2;
  }
  for (uint8_t s : {uint8_t(0), uint8_t(9)}) {
    uint8_t secret[1] = {s};
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    volatile unsigned sink = Leaky(secret);
    CALLGRIND_TOGGLE_COLLECT;
    (void)sink;
    const std::string name = "canary " + std::to_string(s); // alive while callgrind reads it
    CALLGRIND_DUMP_STATS_AT(name.c_str());
  }
  int wrong = 0;
  for (const TCase& k : Cases()) {
    const TConfig& c = *k.Config;
    TPrepared t(k);
    const TRecord& r = t.Record;
    size_t plain = 0;
    // Once uncounted: a first call also pays the dynamic linker for libcrypto's functions.
    t.Check->Check(Header, r.Data.data(), r.Data.size(), c.BlockSize, plain);
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    uint8_t good = t.Check->Check(Header, r.Data.data(), r.Data.size(), c.BlockSize, plain);
    CALLGRIND_TOGGLE_COLLECT;
    const std::string name = "check " + k.Name;
    CALLGRIND_DUMP_STATS_AT(name.c_str());
    wrong += !t.Right(good, plain);
  }
  return wrong == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "memcheck") return RunMemcheck();
  if (mode == "callgrind") return RunCallgrind();
  std::fprintf(stderr, "usage: %s memcheck|callgrind (under valgrind)\n", argv[0]);
  return 2;
}
