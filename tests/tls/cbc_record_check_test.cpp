// The constant-time CBC record check against the MAC objects the record layer writes with:
// every MAC hash, TLS and SSL 3.0, short, middling and full-size records, every padding
// length at one size, and the faults a tampered record shows (MAC, padding bytes, padding
// length). Its constant-time behaviour is proved under valgrind by tests/tls/ct.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "security/platform/QxHMAC.h"
#include "security/platform/QxHash.h"
#include "tls/CBCRecordCheck.h"
#include "tls/SSL3Hashes.h"

namespace lorq {
namespace {

struct TMac {
  const char* Name;
  TCBCMACHash Hash;
  bool Ssl3;
  size_t BlockSize; // of the cipher
};

const TMac Macs[] = {
    {"tls-md5", TCBCMACHash::MD5, false, 16},       {"tls-sha1", TCBCMACHash::SHA1, false, 8},
    {"tls-sha256", TCBCMACHash::SHA256, false, 16}, {"tls-sha384", TCBCMACHash::SHA384, false, 16},
    {"ssl3-md5", TCBCMACHash::MD5, true, 8},        {"ssl3-sha1", TCBCMACHash::SHA1, true, 16},
};

std::unique_ptr<THashAlgorithm> WriterMAC(const TMac& m, const TBytes& key) {
  if (m.Ssl3)
    return std::make_unique<TSSL3MACHash>(
        m.Hash == TCBCMACHash::MD5 ? TVyHashAlgorithm::haMD5 : TVyHashAlgorithm::haSHA1, key);
  const THashAlgorithmClass classes[] = {THash_MD5::Class(), THash_SHA1::Class(),
                                         THash_SHA2_256::Class(), THash_SHA2_384::Class()};
  return std::make_unique<THMAC>(classes[static_cast<int>(m.Hash)], key);
}

const uint8_t Header[11] = {0, 0, 0, 0, 0, 0x01, 0x00, 0x07, 23, 3, 2};

// content + MAC + padding + length byte, the MAC as a writer computes it.
TBytes Record(const TMac& m, const TBytes& key, size_t content, size_t padding) {
  TBytes mac_input(Header, Header + (m.Ssl3 ? 9 : 11));
  mac_input.push_back(static_cast<uint8_t>(content >> 8));
  mac_input.push_back(static_cast<uint8_t>(content));
  TBytes record(content);
  for (size_t i = 0; i < content; ++i)
    record[i] = static_cast<uint8_t>(i * 13 + 5);
  mac_input.insert(mac_input.end(), record.begin(), record.end());
  const TBytes mac = WriterMAC(m, key)->ComputeHash(mac_input);
  record.insert(record.end(), mac.begin(), mac.end());
  for (size_t i = 0; i < padding; ++i)
    record.push_back(m.Ssl3 ? static_cast<uint8_t>(0x30 + i) : static_cast<uint8_t>(padding));
  record.push_back(static_cast<uint8_t>(padding));
  return record;
}

TEST(CBCRecordCheck, AcceptsWhatTheWriterMacsAndRefusesEveryFault) {
  for (const TMac& m : Macs) {
    const TBytes key(WriterMAC(m, TBytes(1, 1))->GetHashSize(), 0x42);
    const TCBCRecordCheck check(m.Hash, key.data(), key.size(), m.Ssl3);
    const size_t macSize = check.MACSize();
    const size_t maxPadding = m.Ssl3 ? m.BlockSize - 1 : 255;
    // A 320-byte record at every padding; the shortest, a one-byte and the largest content at
    // the least padding and (TLS) at 240 more.
    std::vector<std::pair<size_t, size_t>> shapes; // content, padding
    for (size_t p = 0; p <= maxPadding; ++p)
      shapes.emplace_back(320 - 1 - p - macSize, p);
    for (size_t content : {size_t(0), size_t(1), size_t(16384)}) {
      const size_t least = (m.BlockSize - (content + macSize + 1) % m.BlockSize) % m.BlockSize;
      shapes.emplace_back(content, least);
      if (!m.Ssl3) shapes.emplace_back(content, least + 240);
    }
    for (auto [content, padding] : shapes) {
      SCOPED_TRACE(std::string(m.Name) + " content " + std::to_string(content) + " padding " +
                   std::to_string(padding));
      const TBytes good = Record(m, key, content, padding);
      ASSERT_EQ(good.size() % m.BlockSize, 0u);
      size_t plain = 0;
      EXPECT_EQ(check.Check(Header, good.data(), good.size(), m.BlockSize, plain), 0xFF);
      EXPECT_EQ(plain, content);
      // Another sequence number, type or version is another MAC (SSL 3.0 leaves the version out).
      for (size_t i : {size_t(7), size_t(8), size_t(10)}) {
        uint8_t other[11];
        std::memcpy(other, Header, 11);
        other[i] ^= 1;
        EXPECT_EQ(check.Check(other, good.data(), good.size(), m.BlockSize, plain),
                  m.Ssl3 && i == 10 ? 0xFF : 0)
            << "header byte " << i;
      }
      // Every MAC, padding and content byte (a sample of the content at most paddings).
      const bool everyByte = padding < 2 || padding == 41 || padding >= maxPadding - 1;
      for (size_t i = 0; i < good.size(); ++i) {
        if (i < content && (content > 64 || !everyByte) && i % 61 != 0) continue;
        if (!everyByte && i + 1 < good.size() && i % 7 != 0) continue;
        TBytes bad = good;
        bad[i] ^= 0x20;
        const bool paddingByte = i >= content + macSize && i + 1 < bad.size();
        const uint8_t want = m.Ssl3 && paddingByte ? 0xFF : 0; // SSL 3.0 padding is anything
        EXPECT_EQ(check.Check(Header, bad.data(), bad.size(), m.BlockSize, plain), want)
            << "byte " << i << " of " << bad.size();
      }
    }
    // A padding length that leaves no room for the MAC, or (SSL 3.0) one of a block or more.
    for (size_t p : {m.Ssl3 ? m.BlockSize : size_t(255), size_t(255)}) {
      TBytes r = Record(m, key, 0, (m.BlockSize - (macSize + 1) % m.BlockSize) % m.BlockSize);
      r.back() = static_cast<uint8_t>(p);
      size_t plain = 0;
      EXPECT_EQ(check.Check(Header, r.data(), r.size(), m.BlockSize, plain), 0) << m.Name << p;
      EXPECT_EQ(plain, r.size() - 1 - macSize) << "the MAC covers all there is";
    }
  }
}

} // namespace
} // namespace lorq
