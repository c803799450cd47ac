// Uses the installed SQL Server layer and, through it, the layers and libraries below:
// libcrypto (a digest), zlib (a round trip) and the connection's server-text parsing.
#include <cstdio>
#include <string>

#include "rtl/Strings.h"
#include "security/VyCryptoFactory.h"
#include "security/VyZLibCompressor.h"
#include "sqlserver/MSSQLConnection.h"

using namespace lorq;

// Hashes TEXT with SHA-256, packs sixty-four copies of it and unpacks them again, then splits
// SERVER into host and instance name, printing one line per step. Results go to standard output
// and the usage text to standard error. Exit code 2 means a wrong argument count; a failed round
// trip only changes the printed word to "different", and the program still ends with 0.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sql_consumer TEXT SERVER\n");
    return 2;
  }
  const std::string text = argv[1];

  auto sha = TVyCryptoFactory::CreateHash(TVyHashAlgorithm::haSHA256);
  TBytes digest = sha->ComputeHash(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::printf("sha256 ");
  for (uint8_t b : digest)
    std::printf("%02x", b);
  std::printf("\n");

  std::string plain;
  for (int i = 0; i < 64; ++i)
    plain += text;
  TVyZLibCompressor z;
  // The 256 spare bytes leave room for data that grows when packed. packedCount goes in as the
  // room available and is read afterwards as the packed size.
  TBytes packed(plain.size() + 256);
  uint32_t packedCount = static_cast<uint32_t>(packed.size());
  z.CompressBuffer(reinterpret_cast<const uint8_t*>(plain.data()), 0,
                   static_cast<uint32_t>(plain.size()), packed.data(), 0, packedCount, true);
  TBytes back(plain.size());
  uint32_t inOffset = 0, inCount = packedCount, outCount = static_cast<uint32_t>(back.size());
  z.DecompressBuffer(packed.data(), inOffset, inCount, back.data(), 0, outCount);
  const bool same = std::string(back.begin(), back.begin() + outCount) == plain;
  std::printf("zlib %s %s\n", same ? "same" : "different",
              packedCount < plain.size() ? "smaller" : "not-smaller");

  TMSSQLConnection c;
  c.SetServer(Utf8ToString(argv[2]));
  std::printf("host %s instance %s\n", StringToUtf8(c.GetHost()).c_str(),
              StringToUtf8(c.GetInstanceName()).c_str());
  return 0;
}
