/*
 * Checks the factory's static lookups and creators against tables indexed by the integer value of
 * each enum, so a test fails if an enum is renumbered or a mapping changes. Most loops convert a
 * number to an enum value, ask the factory for a class, size, name or identifier, and where a
 * reverse lookup is tested, convert back. Values outside the tables, and names the factory must
 * refuse, go through ExpectVyError with the exact error code. The curve lookup is state shared by
 * the whole factory, so the host key test installs its own and removes it before it ends. The last
 * test glues digests onto the DigestInfo prefixes and lets libcrypto parse the result.
 */
#include <gtest/gtest.h>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include "rtl/Strings.h"
#include "security/DigestInfoPrefixes.h"
#include "security/SecurityTest.h"
#include "security/VyCryptoFactory.h"
#include "security/platform/QxCipher.h"
#include "security/platform/QxHash.h"

using namespace lorq;
using namespace lorq::test;

namespace {
// Turns a loop counter into an enum value without a range check, so the same helper also makes the
// out-of-range values that the error cases need, such as 9 for a hash.
template <class E> E E_(int i) {
  return static_cast<E>(i);
}
// HMAC lookups are expected to fail with this code too; they have no error code of their own here.
const TVyErrorCode kHashErr = TVyErrorCode::seInvalidHashAlgorithm;
const TVyErrorCode kCipherErr = TVyErrorCode::seInvalidCipherAlgorithm;
} // namespace

TEST(CryptoFactory, Hashes) {
  // Entry 0 only fills the place of haNone, so that table[i] lines up with enum value i. The loop
  // starts at 1 because asking for the class of haNone raises an error.
  const std::pair<THashAlgorithmClass, int> table[] = {{nullptr, 0},
                                                       {THash_SHA1::Class(), 20},
                                                       {THash_SHA2_256::Class(), 32},
                                                       {THash_SHA2_512::Class(), 64},
                                                       {THash_SHA2_224::Class(), 28},
                                                       {THash_SHA2_384::Class(), 48},
                                                       {THash_MD5::Class(), 16},
                                                       {THash_MD4::Class(), 16},
                                                       {THash_MD2::Class(), 16}};
  for (int i = 1; i <= 8; ++i) {
    auto a = E_<TVyHashAlgorithm>(i);
    EXPECT_EQ(TVyCryptoFactory::GetHashClass(a), table[i].first) << i;
    EXPECT_EQ(TVyCryptoFactory::GetHashSize(a), table[i].second) << i;
    auto h = TVyCryptoFactory::CreateHash(a);
    EXPECT_EQ(h->ClassType(), table[i].first);
    // Hashing real input ties the size the factory reports to the digest the created object really
    // produces, so the two cannot drift apart.
    EXPECT_EQ(static_cast<int>(h->ComputeHash(T("abc")).size()), table[i].second);
  }
  // haNone is treated unevenly on purpose of the checks below: its size is a plain 0, while asking
  // for its class or an instance raises the hash error. Value 9 is the first one past the table
  // and fails for the size as well.
  EXPECT_EQ(TVyCryptoFactory::GetHashSize(TVyHashAlgorithm::haNone), 0);
  ExpectVyError(kHashErr, [] { TVyCryptoFactory::CreateHash(TVyHashAlgorithm::haNone); });
  ExpectVyError(kHashErr, [] { TVyCryptoFactory::GetHashClass(TVyHashAlgorithm::haNone); });
  ExpectVyError(kHashErr, [] { TVyCryptoFactory::GetHashSize(E_<TVyHashAlgorithm>(9)); });
  ExpectVyError(kHashErr, [] { TVyCryptoFactory::CreateHash(E_<TVyHashAlgorithm>(9)); });
}

TEST(CryptoFactory, HMACs) {
  // Entries 0 to 3 and 4 to 7 repeat the same sizes. The SSH name table further down shows why:
  // the first four are the encrypt-then-MAC variants of the next four, and that choice affects
  // what is authenticated, not how long the tag is.
  const int sizes[] = {32, 64, 28, 48, 32, 64, 28, 48, 20, 20, 16};
  for (int i = 0; i <= 10; ++i) {
    auto a = E_<TVyHMACAlgorithm>(i);
    EXPECT_EQ(TVyCryptoFactory::GetHMACSize(a), sizes[i]) << i;
    IVyHMAC mac = TVyCryptoFactory::CreateHMAC(a, T("key"));
    EXPECT_EQ(mac->GetHashSize(), sizes[i]);
    // The key must come back exactly as it was passed in, not padded to the block length of the
    // hash.
    EXPECT_EQ(mac->Key(), T("key"));
  }
  // RFC 4231 case 2 through the factory.
  auto mac = TVyCryptoFactory::CreateHMAC(TVyHMACAlgorithm::hmacSHA256, T("Jefe"));
  // Sizes alone would not notice a wrong digest of equal length or a key that is stored but not
  // used; a published result does.
  EXPECT_EQ(ToHex(mac->ComputeHash(T("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // The last valid value is 10. With 11 the algorithm error is expected even though the key passed
  // to CreateHMAC is empty.
  ExpectVyError(kHashErr, [] { TVyCryptoFactory::GetHMACSize(E_<TVyHMACAlgorithm>(11)); });
  ExpectVyError(kHashErr, [] { TVyCryptoFactory::CreateHMAC(E_<TVyHMACAlgorithm>(11), {}); });
}

TEST(CryptoFactory, Ciphers) {
  // Key and Block are lengths in bytes, so 32 means a 256-bit key.
  struct Row {
    TSymmetricAlgorithmClass Class;
    TCipherMode Mode;
    int Key, Block;
  };
  // The key length belongs to the enum value, not to the cipher class: Blowfish takes 32 bytes in
  // counter mode (row 3) but 16 in CBC mode (row 7). Three rows per mode share the Rijndael class
  // and differ only in key length.
  const Row rows[] = {{TCipher_Rijndael::Class(), TCipherMode::cmCTR, 32, 16},
                      {TCipher_Rijndael::Class(), TCipherMode::cmCTR, 24, 16},
                      {TCipher_Rijndael::Class(), TCipherMode::cmCTR, 16, 16},
                      {TCipher_Blowfish::Class(), TCipherMode::cmCTR, 32, 8},
                      {TCipher_Rijndael::Class(), TCipherMode::cmCBC, 32, 16},
                      {TCipher_Rijndael::Class(), TCipherMode::cmCBC, 24, 16},
                      {TCipher_Rijndael::Class(), TCipherMode::cmCBC, 16, 16},
                      {TCipher_Blowfish::Class(), TCipherMode::cmCBC, 16, 8},
                      {TCipher_Cast128::Class(), TCipherMode::cmCBC, 16, 8},
                      {TCipher_3DES::Class(), TCipherMode::cmCBC, 24, 8}};
  for (int i = 0; i < 10; ++i) {
    auto a = E_<TVySymmetricAlgorithm>(i);
    EXPECT_EQ(TVyCryptoFactory::GetCipherKeySize(a), rows[i].Key) << i;
    EXPECT_EQ(TVyCryptoFactory::GetCipherBlockSize(a), rows[i].Block) << i;
    // Key and IV are given the lengths the row expects. The IV is one cipher block, so 8 bytes for
    // Blowfish, CAST-128 and 3DES and 16 for Rijndael.
    auto c = TVyCryptoFactory::CreateCipher(a, R(7, static_cast<size_t>(rows[i].Key)),
                                            R(9, static_cast<size_t>(rows[i].Block)));
    EXPECT_EQ(c->ClassType(), rows[i].Class) << i;
    EXPECT_EQ(c->Mode(), rows[i].Mode) << i;
    EXPECT_EQ(c->KeySize(), rows[i].Key) << i;
    EXPECT_EQ(c->IV(), R(9, static_cast<size_t>(rows[i].Block))) << i;
    // 32 bytes are two 16-byte blocks or four 8-byte blocks, so the CBC rows get whole blocks and
    // need no padding. Source and destination are the same buffer, which also exercises encoding
    // in place.
    TBytes buf(32, 1);
    c->EncodeBuffer(buf, 0, 32, buf, 0); // ready to use
    EXPECT_NE(buf, R(1, 32));
  }
  // AES-128 CTR through the factory equals SP 800-38A F.5.1 (so the counter mode was set before
  // key and IV).
  auto ctr = TVyCryptoFactory::CreateCipher(TVySymmetricAlgorithm::saAES128CTR,
                                            H("2b7e151628aed2a6abf7158809cf4f3c"),
                                            H("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
  // One 16-byte block is enough here, as the first counter block is the IV itself; a cipher left
  // in another mode would give different bytes.
  TBytes block = H("6bc1bee22e409f96e93d7e117393172a");
  ctr->EncodeBuffer(block, 0, 16, block, 0);
  EXPECT_EQ(ToHex(block), "874d6191b620e3261bef6864990db6ce");

  // Indexed by TVyCipherAlgorithm, a different enum from the one above: it names the cipher only,
  // and the mode is a separate argument. Entries 3, 4 and 5 are the AES key lengths and share one
  // class.
  const TSymmetricAlgorithmClass classes[] = {
      TCipher_1DES::Class(),     TCipher_3DES::Class(),     TCipher_Blowfish::Class(),
      TCipher_Rijndael::Class(), TCipher_Rijndael::Class(), TCipher_Rijndael::Class(),
      TCipher_Cast128::Class(),  TCipher_RC2::Class(),      TCipher_RC4::Class()};
  for (int i = 0; i < 9; ++i) {
    auto c = TVyCryptoFactory::CreateCipher(E_<TVyCipherAlgorithm>(i), TCipherMode::cmCBC);
    EXPECT_EQ(c->ClassType(), classes[i]) << i;
    // This overload sets no key, so the key size stays 0 until the caller supplies one.
    EXPECT_EQ(c->KeySize(), 0);
    // The requested CBC mode is not applied to RC4, a stream cipher with no blocks to chain; entry
    // 8 must report ECB instead.
    EXPECT_EQ(c->Mode(), i == 8 ? TCipherMode::cmECB : TCipherMode::cmCBC) << i; // RC4 streams
  }
  // The requested mode is passed on even when it is not one of the modes in the SSH table. The
  // size stays 0 although the enum value names AES-192, so the caller still has to provide a key
  // of the right length.
  auto gcm = TVyCryptoFactory::CreateCipher(TVyCipherAlgorithm::caAES192, TCipherMode::cmGCM);
  EXPECT_EQ(gcm->ClassType(), TCipher_Rijndael::Class());
  EXPECT_EQ(gcm->Mode(), TCipherMode::cmGCM);
  EXPECT_EQ(gcm->KeySize(), 0);

  // The combined algorithm enum ends at 9 and the plain cipher enum at 8, so 10 and 9 are the
  // first invalid values of each.
  ExpectVyError(kCipherErr,
                [] { TVyCryptoFactory::GetCipherKeySize(E_<TVySymmetricAlgorithm>(10)); });
  ExpectVyError(kCipherErr,
                [] { TVyCryptoFactory::GetCipherBlockSize(E_<TVySymmetricAlgorithm>(10)); });
  ExpectVyError(kCipherErr,
                [] { TVyCryptoFactory::CreateCipher(E_<TVySymmetricAlgorithm>(10), {}, {}); });
  ExpectVyError(kCipherErr, [] {
    TVyCryptoFactory::CreateCipher(E_<TVyCipherAlgorithm>(9), TCipherMode::cmECB);
  });
  // Errors of the cipher itself pass through: a key of the wrong length.
  ExpectVyError(TVyErrorCode::seBadKeyData, [] {
    // AES-128 needs 16 key bytes and gets 15, while the IV has the right length, so only the key
    // can cause the error.
    TVyCryptoFactory::CreateCipher(TVySymmetricAlgorithm::saAES128CBC, R(0, 15), R(0, 16));
  });
}

TEST(CryptoFactory, SshNames) {
  using F = TVyCryptoFactory;
  // Same order as the rows of the Ciphers test, since both are indexed by TVySymmetricAlgorithm. A
  // new value has to be added to both.
  const char16_t* ciphers[] = {u"aes256-ctr",  u"aes192-ctr", u"aes128-ctr", u"blowfish-ctr",
                               u"aes256-cbc",  u"aes192-cbc", u"aes128-cbc", u"blowfish-cbc",
                               u"cast128-cbc", u"3des-cbc"};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(F::SymmetricAlgorithmToSSHName(E_<TVySymmetricAlgorithm>(i)), ciphers[i]);
    // Cipher names are matched without regard to case, unlike the MAC, compression and key
    // exchange names below.
    EXPECT_EQ(F::SSHNameToSymmetricAlgorithm(UpperCase(ciphers[i])), E_<TVySymmetricAlgorithm>(i));
  }
  ExpectVyError(kCipherErr, [] { F::SSHNameToSymmetricAlgorithm(u"aes128-gcm"); });
  // Leading blanks are not trimmed, so a caller that splits a name list has to strip them first.
  ExpectVyError(kCipherErr, [] { F::SSHNameToSymmetricAlgorithm(u" aes128-cbc"); });

  // The order must match the sizes in the HMACs test: index 0 is SHA-256 with 32 bytes, index 10
  // is MD5 with 16.
  const char16_t* macs[] = {u"hmac-sha2-256-etm@openssh.com",
                            u"hmac-sha2-512-etm@openssh.com",
                            u"hmac-sha2-224-etm@openssh.com",
                            u"hmac-sha2-384-etm@openssh.com",
                            u"hmac-sha2-256",
                            u"hmac-sha2-512",
                            u"hmac-sha2-224",
                            u"hmac-sha2-384",
                            u"hmac-sha1-etm@openssh.com",
                            u"hmac-sha1",
                            u"hmac-md5"};
  for (int i = 0; i <= 10; ++i) {
    EXPECT_EQ(F::HMACAlgorithmToSSHName(E_<TVyHMACAlgorithm>(i)), macs[i]);
    EXPECT_EQ(F::SSHNameToHMACAlgorithm(macs[i]), E_<TVyHMACAlgorithm>(i));
  }
  ExpectVyError(kHashErr, [] { F::SSHNameToHMACAlgorithm(u"HMAC-SHA1"); }); // exact
  ExpectVyError(kHashErr, [] { F::HMACAlgorithmToSSHName(E_<TVyHMACAlgorithm>(11)); });

  EXPECT_EQ(F::CompressionAlgorithmToSSHName(TVyCompressionAlgorithm::cmpZLibDelayed),
            u"zlib@openssh.com");
  EXPECT_EQ(F::SSHNameToCompressionAlgorithm(u"none"), TVyCompressionAlgorithm::cmpNone);
  EXPECT_EQ(F::SSHNameToCompressionAlgorithm(u"zlib"), TVyCompressionAlgorithm::cmpZLib);
  // Compression names must match in exact case; the lower-case form is accepted just above.
  ExpectVyError(TVyErrorCode::seInvalidCompressionAlgorithm,
                [] { F::SSHNameToCompressionAlgorithm(u"ZLIB"); });
  ExpectVyError(TVyErrorCode::seInvalidCompressionAlgorithm,
                [] { F::CompressionAlgorithmToSSHName(E_<TVyCompressionAlgorithm>(3)); });

  // This value has two SSH names, and the factory returns both, joined by a comma and ready to be
  // put into a name list.
  String combined = F::KeyExchangeAlgorithmToSSHName(TVyKeyExchangeAlgorithm::kexCurve25519SHA256);
  EXPECT_EQ(combined, u"curve25519-sha256,curve25519-sha256@libssh.org");
  EXPECT_EQ(F::SSHNameToKeyExchangeAlgorithm(u"curve25519-sha256"),
            TVyKeyExchangeAlgorithm::kexCurve25519SHA256);
  EXPECT_EQ(F::SSHNameToKeyExchangeAlgorithm(u"curve25519-sha256@libssh.org"),
            TVyKeyExchangeAlgorithm::kexCurve25519SHA256);
  // The reverse lookup takes one name at a time, so the joined string it came from is refused.
  // Going from value to name and back therefore does not work for this value, and the list must be
  // split first.
  ExpectVyError(TVyErrorCode::seInvalidKeyExchangeAlgorithm,
                [&] { F::SSHNameToKeyExchangeAlgorithm(combined); });
  const char16_t* kex[] = {u"ecdh-sha2-nistp521",
                           u"ecdh-sha2-nistp384",
                           u"ecdh-sha2-nistp256",
                           u"diffie-hellman-group-exchange-sha256",
                           u"diffie-hellman-group16-sha512",
                           u"diffie-hellman-group18-sha512",
                           u"diffie-hellman-group14-sha256",
                           u"diffie-hellman-group14-sha1",
                           u"diffie-hellman-group1-sha1",
                           u"diffie-hellman-group-exchange-sha1"};
  // The table covers values 1 to 10, hence the shift by one: value 1 is kex[0], the nistp521
  // exchange, and value 10 is kex[9].
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(F::KeyExchangeAlgorithmToSSHName(E_<TVyKeyExchangeAlgorithm>(i)), kex[i - 1]);
    EXPECT_EQ(F::SSHNameToKeyExchangeAlgorithm(kex[i - 1]), E_<TVyKeyExchangeAlgorithm>(i));
  }
  ExpectVyError(TVyErrorCode::seInvalidKeyExchangeAlgorithm,
                [] { F::SSHNameToKeyExchangeAlgorithm(u"ECDH-SHA2-NISTP256"); });
}

namespace {
TVyCurveData TestCurves(TVyEllipticCurve curve) {
  switch (static_cast<int>(curve)) {
  case 0:
    return {u"ssh-ed25519", 32};
  case 1:
    return {u"nistp256", 32};
  case 2:
    return {u"nistp384", 48};
  case 3:
    return {u"nistp521", 66};
  case 4:
    return {u"", 32}; // a curve without an SSH name
  default:
    return {};
  }
}
} // namespace

TEST(CryptoFactory, HostKeysAndCurves) {
  using F = TVyCryptoFactory;
  const auto DSA = TVyAsymmetricAlgorithm::aaDSA, RSA = TVyAsymmetricAlgorithm::aaRSA,
             EC = TVyAsymmetricAlgorithm::aaEC;
  auto curve = [](int i) { return static_cast<TVyEllipticCurve>(i); };
  // Without a curve the elliptic case can only give the family name "ecdsa", which is not a full
  // SSH key type.
  EXPECT_EQ(F::PublicKeyAlgorithmToSSHName(DSA), u"ssh-dss");
  EXPECT_EQ(F::PublicKeyAlgorithmToSSHName(RSA), u"ssh-rsa");
  EXPECT_EQ(F::PublicKeyAlgorithmToSSHName(EC), u"ecdsa");
  // The plural form lists the names under which a key of this kind can be offered. The order is
  // part of the check, because SSH reads such lists by preference.
  EXPECT_EQ(F::PublicKeyAlgorithmToSSHNames(RSA), u"rsa-sha2-256,rsa-sha2-512,ssh-rsa");
  EXPECT_EQ(F::PublicKeyAlgorithmToSSHNames(EC),
            u"ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,ssh-ed25519");
  ExpectVyError(TVyErrorCode::seInvalidPublicKeyAlgorithm,
                [] { F::PublicKeyAlgorithmToSSHName(E_<TVyAsymmetricAlgorithm>(3)); });

  // Without the curve services every curve is unknown.
  F::SetCurveLookup(nullptr);
  // A null lookup must lead to a regular error, not to a call through a null function.
  ExpectVyError(TVyErrorCode::seUnknownEllipticCurveId,
                [&] { F::PublicKeyAlgorithmToSSHName(EC, curve(0)); });
  // The lookup stays installed for later factory calls, so everything that depends on TestCurves
  // has to stand between this line and the reset below.
  F::SetCurveLookup(TestCurves);
  // Curve 9 is unknown to TestCurves, so this would raise an error if the lookup were consulted
  // for RSA.
  EXPECT_EQ(F::PublicKeyAlgorithmToSSHName(RSA, curve(9)), u"ssh-rsa"); // curve ignored
  EXPECT_EQ(F::PublicKeyAlgorithmToSSHName(EC, curve(0)), u"ssh-ed25519");
  // The curve name "nistp384" gets the prefix "ecdsa-sha2-", whereas curve 0 above keeps its name
  // unchanged.
  EXPECT_EQ(F::PublicKeyAlgorithmToSSHName(EC, curve(2)), u"ecdsa-sha2-nistp384");
  // Curve 4 has a size but no SSH name, and that is enough to count as unknown here.
  ExpectVyError(TVyErrorCode::seUnknownEllipticCurveId,
                [&] { F::PublicKeyAlgorithmToSSHName(EC, curve(4)); });
  EXPECT_EQ(F::GetPublicKeyHash(DSA, curve(3)), TVyHashAlgorithm::haSHA1);
  EXPECT_EQ(F::GetPublicKeyHash(RSA, curve(0)), TVyHashAlgorithm::haSHA1);
  // Curves 0 and 1 both have 32 bytes, yet one gives no hash and the other SHA-256, so the size
  // alone cannot decide. Ed25519 does its own hashing as part of signing.
  EXPECT_EQ(F::GetPublicKeyHash(EC, curve(0)), TVyHashAlgorithm::haNone);
  EXPECT_EQ(F::GetPublicKeyHash(EC, curve(1)), TVyHashAlgorithm::haSHA256);
  EXPECT_EQ(F::GetPublicKeyHash(EC, curve(2)), TVyHashAlgorithm::haSHA384);
  // The hash grows with the field size: 32 bytes are 256 bits and give SHA-256, 48 are 384 and
  // give SHA-384, and 66 bytes make 528 bits, beyond 384, and give SHA-512.
  EXPECT_EQ(F::GetPublicKeyHash(EC, curve(3)), TVyHashAlgorithm::haSHA512); // 528 bits
  ExpectVyError(TVyErrorCode::seUnknownEllipticCurveId, [&] { F::GetPublicKeyHash(EC, curve(7)); });
  ExpectVyError(TVyErrorCode::seInvalidPublicKeyAlgorithm,
                [&] { F::GetPublicKeyHash(E_<TVyAsymmetricAlgorithm>(3), curve(0)); });
  // Clears the shared lookup so that tests running later in the same process do not depend on this
  // one having run.
  F::SetCurveLookup(nullptr);

  EXPECT_EQ(F::SSHNameToPublicKeyAlgorithm(u"ssh-dss"), DSA);
  // The three RSA names differ only in the signature hash, so they lead to the same key algorithm;
  // the case of the letters does not matter.
  for (const char16_t* n : {u"ssh-rsa", u"RSA-SHA2-256", u"rsa-sha2-512"})
    EXPECT_EQ(F::SSHNameToPublicKeyAlgorithm(n), RSA);
  // "ECDSA-anything" shows that a name beginning with "ecdsa" is accepted whatever follows. The
  // curve part is not checked by this lookup.
  for (const char16_t* n : {u"ssh-ed25519", u"ecdsa", u"ECDSA-anything", u"ecdsa-sha2-nistp256"})
    EXPECT_EQ(F::SSHNameToPublicKeyAlgorithm(n), EC);
  // One letter short of the prefix, so it must not match.
  ExpectVyError(TVyErrorCode::seInvalidPublicKeyAlgorithm,
                [] { F::SSHNameToPublicKeyAlgorithm(u"ecds"); });

  // Unknown names fall back to SHA-1 without an error, as the last row shows. A caller cannot use
  // this lookup to find out whether a name is supported.
  const std::pair<const char16_t*, TVyHashAlgorithm> sigHashes[] = {
      {u"rsa-sha2-256", TVyHashAlgorithm::haSHA256},
      {u"ecdsa-sha2-nistp256", TVyHashAlgorithm::haSHA256},
      {u"ecdsa-sha2-nistp384", TVyHashAlgorithm::haSHA384},
      {u"rsa-sha2-512", TVyHashAlgorithm::haSHA512},
      {u"ecdsa-sha2-nistp521", TVyHashAlgorithm::haSHA512},
      {u"ssh-ed25519", TVyHashAlgorithm::haNone},
      {u"ssh-rsa", TVyHashAlgorithm::haSHA1},
      {u"ssh-dss", TVyHashAlgorithm::haSHA1},
      {u"anything else", TVyHashAlgorithm::haSHA1}};
  for (auto [name, hash] : sigHashes)
    EXPECT_EQ(F::SSHNameToSignatureHash(name), hash);

  // These are plain names, separate from the SSH ones: elliptic keys are "EC" here and "ecdsa"
  // there. The whole name has to match apart from case, so "ECC" is refused and not taken for
  // "EC".
  EXPECT_EQ(F::PublicKeyAlgorithmToName(EC), u"EC");
  EXPECT_EQ(F::NameToPublicKeyAlgorithm(u"rsa"), RSA);
  ExpectVyError(TVyErrorCode::seInvalidPublicKeyAlgorithm,
                [] { F::NameToPublicKeyAlgorithm(u"ECC"); });
}

TEST(CryptoFactory, HashNamesAndIdentifiers) {
  using F = TVyCryptoFactory;
  // Names and identifiers follow the order of the table in the Hashes test, with haNone at 0 this
  // time because it does have a name.
  const char16_t* names[] = {u"NONE",   u"SHA1", u"SHA256", u"SHA512", u"SHA224",
                             u"SHA384", u"MD5",  u"MD4",    u"MD2"};
  const char16_t* oids[] = {u"",
                            u"1.3.14.3.2.26",
                            u"2.16.840.1.101.3.4.2.1",
                            u"2.16.840.1.101.3.4.2.3",
                            u"2.16.840.1.101.3.4.2.4",
                            u"2.16.840.1.101.3.4.2.2",
                            u"1.2.840.113549.2.5",
                            u"1.2.840.113549.2.4",
                            u"1.2.840.113549.2.2"};
  for (int i = 0; i <= 8; ++i) {
    auto a = E_<TVyHashAlgorithm>(i);
    EXPECT_EQ(F::HashAlgorithmToName(a), names[i]);
    EXPECT_EQ(F::NameToHashAlgorithm(LowerCase(names[i])), a);
    EXPECT_EQ(F::OIDToHashAlgorithm(oids[i]), a);
    // haNone is left out because it has no identifier to return; that call raises an error,
    // checked after the loop.
    if (i) {
      EXPECT_EQ(F::HashAlgorithmToOID(a), oids[i]);
      // The identifiers are those libcrypto knows for the same digests.
      char txt[64];
      const char* sn[] = {"", "SHA1", "SHA256", "SHA512", "SHA224", "SHA384", "MD5", "MD4", "MD2"};
      // The final 1 asks for the dotted number instead of a readable name. OBJ_nid2obj returns an
      // object from libcrypto's built-in table, so there is nothing to free.
      OBJ_obj2txt(txt, sizeof txt, OBJ_nid2obj(OBJ_sn2nid(sn[i])), 1);
      EXPECT_EQ(AsciiToString(txt), oids[i]);
    }
  }
  EXPECT_EQ(F::NameToHashAlgorithm(u"sha256"), TVyHashAlgorithm::haSHA256);
  // Only the case is flexible; the hyphenated spelling is not an alias.
  ExpectVyError(kHashErr, [] { F::NameToHashAlgorithm(u"SHA-256"); });
  ExpectVyError(kHashErr, [] { F::HashAlgorithmToName(E_<TVyHashAlgorithm>(9)); });
  // A failed identifier lookup uses seUnknownHashAlgorithm, not the seInvalidHashAlgorithm of the
  // name lookups, so callers must tell the two apart.
  ExpectVyError(TVyErrorCode::seUnknownHashAlgorithm,
                [] { F::HashAlgorithmToOID(TVyHashAlgorithm::haNone); });
  ExpectVyError(TVyErrorCode::seUnknownHashAlgorithm, [] { F::OIDToHashAlgorithm(u"1.2.3"); });
}

TEST(CryptoFactory, SignatureAndCipherIdentifiers) {
  using F = TVyCryptoFactory;
  const char16_t* oids[] = {u"",
                            u"1.2.840.113549.1.1.1",
                            u"1.2.840.113549.1.1.10",
                            u"1.2.840.113549.1.1.5",
                            u"1.2.840.113549.1.1.11",
                            u"1.2.840.113549.1.1.14",
                            u"1.2.840.113549.1.1.13",
                            u"1.2.840.113549.1.1.12",
                            u"1.2.840.113549.1.1.4",
                            u"1.2.840.113549.1.1.3",
                            u"1.2.840.113549.1.1.2",
                            u"1.2.840.10040.4.1",
                            u"1.2.840.10040.4.3",
                            u"2.16.840.1.101.3.4.3.2",
                            u"2.16.840.1.101.3.4.3.1",
                            u"1.2.840.10045.4.1",
                            u"1.2.840.10045.4.3.1",
                            u"1.2.840.10045.4.3.2",
                            u"1.2.840.10045.4.3.3",
                            u"1.2.840.10045.4.3.4"};
  using HA = TVyHashAlgorithm;
  // Lines up with the identifiers above. Entries 1 and 2 have no hash because plain RSA names only
  // a key type and RSA-PSS carries its hash in the parameters; entry 11 is likewise the DSA key
  // itself.
  const HA hashes[] = {HA::haNone,   HA::haNone,   HA::haNone,   HA::haSHA1,   HA::haSHA256,
                       HA::haSHA224, HA::haSHA512, HA::haSHA384, HA::haMD5,    HA::haMD4,
                       HA::haMD2,    HA::haNone,   HA::haSHA1,   HA::haSHA256, HA::haSHA224,
                       HA::haNone,   HA::haNone,   HA::haNone,   HA::haNone,   HA::haNone};
  for (int i = 0; i < 20; ++i) {
    auto s = E_<TVySignatureAlgorithm>(i);
    EXPECT_EQ(F::OIDToSignatureAlgorithm(oids[i]), s) << i;
    EXPECT_EQ(F::GetSignatureHash(s), hashes[i]) << i;
    // Entries 15 to 19, the ECDSA identifiers, are recognised when read but raise an error when
    // asked for in the other direction, as does the unknown value 0.
    if (i == 0 || i >= 15)
      ExpectVyError(TVyErrorCode::seUnknownSignatureAlgorithm,
                    [&] { F::SignatureAlgorithmToOID(s); });
    else
      EXPECT_EQ(F::SignatureAlgorithmToOID(s), oids[i]) << i;
  }
  // An out-of-range value gives haNone here and does not raise an error, unlike most lookups in
  // the factory.
  EXPECT_EQ(F::GetSignatureHash(E_<TVySignatureAlgorithm>(20)), HA::haNone);
  ExpectVyError(TVyErrorCode::seUnknownSignatureAlgorithm,
                [] { F::OIDToSignatureAlgorithm(u"1.2.840.113549.1.1.99"); });

  using SA = TVySymmetricAlgorithm;
  // The pairs that work in both directions: AES in CBC mode with three key lengths, and 3DES. The
  // loop after this one takes ciphers from outside the list and expects an error.
  const std::pair<SA, const char16_t*> ciphers[] = {{SA::saAES256CBC, u"2.16.840.1.101.3.4.1.42"},
                                                    {SA::saAES192CBC, u"2.16.840.1.101.3.4.1.22"},
                                                    {SA::saAES128CBC, u"2.16.840.1.101.3.4.1.2"},
                                                    {SA::sa3DESCBC, u"1.2.840.113549.3.7"}};
  for (auto [a, oid] : ciphers) {
    EXPECT_EQ(F::SymmetricAlgorithmToOID(a), oid);
    EXPECT_EQ(F::OIDToSymmetricAlgorithm(oid), a);
  }
  for (SA a : {SA::saAES256CTR, SA::saBlowfishCBC, SA::saCast128CBC})
    ExpectVyError(TVyErrorCode::seCipherNotSupported, [&] { F::SymmetricAlgorithmToOID(a); });
  ExpectVyError(TVyErrorCode::seCipherNotSupported, [] { F::OIDToSymmetricAlgorithm(u""); });
}

TEST(DigestInfo, PrefixesFormDerDigestInfos) {
  // The prefix arrays differ in length, so each row keeps a pointer and a size. The pointers refer
  // to the arrays themselves and own nothing.
  struct Row {
    const uint8_t* Prefix;
    size_t Length;
    THashAlgorithmClass Hash;
    const char* OID;
  };
  const Row rows[] = {
      {MD2_ASN_ID.data(), MD2_ASN_ID.size(), THash_MD2::Class(), "1.2.840.113549.2.2"},
      {MD4_ASN_ID.data(), MD4_ASN_ID.size(), THash_MD4::Class(), "1.2.840.113549.2.4"},
      {MD5_ASN_ID.data(), MD5_ASN_ID.size(), THash_MD5::Class(), "1.2.840.113549.2.5"},
      {SHA1_ASN_ID.data(), SHA1_ASN_ID.size(), THash_SHA1::Class(), "1.3.14.3.2.26"},
      {SHA224_ASN_ID.data(), SHA224_ASN_ID.size(), THash_SHA2_224::Class(),
       "2.16.840.1.101.3.4.2.4"},
      {SHA256_ASN_ID.data(), SHA256_ASN_ID.size(), THash_SHA2_256::Class(),
       "2.16.840.1.101.3.4.2.1"},
      {SHA384_ASN_ID.data(), SHA384_ASN_ID.size(), THash_SHA2_384::Class(),
       "2.16.840.1.101.3.4.2.2"},
      {SHA512_ASN_ID.data(), SHA512_ASN_ID.size(), THash_SHA2_512::Class(),
       "2.16.840.1.101.3.4.2.3"},
  };
  for (const auto& r : rows) {
    // Adds the identifier to failure messages, since the checks in this loop do not say which row
    // they belong to.
    SCOPED_TRACE(r.OID);
    TBytes der(r.Prefix, r.Prefix + r.Length);
    TBytes digest = r.Hash->Create()->ComputeHash(T("abc"));
    // The length bytes in the prefix already count the digest, so the digest is appended without
    // changing anything before it.
    der.insert(der.end(), digest.begin(), digest.end());
    // Byte 1 is the length of everything after the tag and length bytes. For SHA-1 it is 0x21, or
    // 33, and the whole is 35 bytes: a 15-byte prefix and a 20-byte digest. The longest, SHA-512,
    // has 0x51, or 81, still below 128 and so able to fit in a single length byte.
    EXPECT_EQ(der[1] + 2u, der.size()); // outer length counts everything
    // libcrypto parses prefix + hash as a complete DigestInfo with NULL parameters.
    const unsigned char* p = der.data();
    // The parser moves p forward, which is why it gets a copy of the pointer. It allocates the
    // returned object, which is freed at the end of the loop body.
    X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size()));
    // Must stop the test, as the calls below would read through a null pointer.
    ASSERT_NE(sig, nullptr);
    // p has to end up exactly behind the last byte; a shorter result would mean leftover bytes
    // that the parser did not take in.
    EXPECT_EQ(p, der.data() + der.size());
    const X509_ALGOR* alg = nullptr;
    const ASN1_OCTET_STRING* value = nullptr;
    // alg and value point into sig and are not separate copies, so they may be used only until sig
    // is freed.
    X509_SIG_get0(sig, &alg, &value);
    const ASN1_OBJECT* obj = nullptr;
    int ptype = 0;
    X509_ALGOR_get0(&obj, &ptype, nullptr, alg);
    char txt[64];
    OBJ_obj2txt(txt, sizeof txt, obj, 1);
    EXPECT_STREQ(txt, r.OID);
    // The NULL must really be present. Parameters that are simply left out would be reported as a
    // different type.
    EXPECT_EQ(ptype, V_ASN1_NULL);
    EXPECT_EQ(TBytes(ASN1_STRING_get0_data(value),
                     ASN1_STRING_get0_data(value) + ASN1_STRING_length(value)),
              digest);
    X509_SIG_free(sig);
  }
  EXPECT_EQ(SHA1_ASN_ID[1], 0x21);
  EXPECT_EQ(SHA512_ASN_ID[1], 0x51);
  // MD2 and MD4 share the digest size and have identifiers that differ only in the last number, 2
  // against 4. That number sits at offset 13, after three two-byte headers and seven identifier
  // bytes, so exactly one byte may differ. The loop relies on both prefixes having the same
  // length.
  int differing = 0;
  for (size_t i = 0; i < MD2_ASN_ID.size(); ++i)
    differing += MD2_ASN_ID[i] != MD4_ASN_ID[i];
  EXPECT_EQ(differing, 1);
  EXPECT_NE(MD2_ASN_ID[13], MD4_ASN_ID[13]);
}
