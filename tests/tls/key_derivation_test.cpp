// The PRFs, HKDF, the TLS 1.3 labelled expansion and the SSL 3.0 derivations, checked against
// openssl's KDFs, Python's hashlib and the published vectors of RFC 5869 and RFC 8448.
#include <gtest/gtest.h>

#include "KeyTestHelpers.h"
#include "security/VyError.h"
#include "security/platform/QxHash.h"
#include "tls/SSL3Hashes.h"
#include "tls/TLS13KeySchedule.h"
#include "tls/TLSPRF.h"

namespace lorq {
namespace {

using test::Ascii;
using test::CodeOf;
using test::Hex;
using test::OpenSSLKdf;
using test::ToHex;

TBytes Pattern(size_t n, uint8_t start) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<uint8_t>(start + i * 7);
  return b;
}

// ---- TLS PRFs ---------------------------------------------------------------------------------

struct PrfCase {
  const char* name;
  const char* digest; // openssl's name
  TVyHashAlgorithm hash;
  bool tls12;
  size_t secretLength;
};

class TlsPrfAgainstOpenSSL : public ::testing::TestWithParam<PrfCase> {};

TEST_P(TlsPrfAgainstOpenSSL, MatchesOpenSSLKdf) {
  const PrfCase& c = GetParam();
  TBytes secret = Pattern(c.secretLength, 3);
  TBytes label = Ascii("key expansion");
  TBytes seed = Pattern(64, 0x41);
  TBytes labelSeed = label;
  labelSeed.insert(labelSeed.end(), seed.begin(), seed.end());
  TBytes expected =
      OpenSSLKdf("TLS1-PRF", 200,
                 std::string("-kdfopt digest:") + c.digest + " -kdfopt hexsecret:" + ToHex(secret) +
                     " -kdfopt hexseed:" + ToHex(labelSeed));
  ASSERT_EQ(expected.size(), 200u);
  std::unique_ptr<TTLSPRF> prf = c.tls12 ? TTLS12PRF::Create(secret, label, seed, c.hash)
                                         : TTLS10PRF::Create(secret, label, seed, c.hash);
  // Uneven pieces must continue the one stream.
  TBytes got = prf->GetBytes(13);
  for (int piece : {20, 0, 31, 64, 72}) {
    TBytes more = prf->GetBytes(piece);
    got.insert(got.end(), more.begin(), more.end());
  }
  EXPECT_EQ(ToHex(got), ToHex(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Prfs, TlsPrfAgainstOpenSSL,
    ::testing::Values(PrfCase{"Tls10Even", "MD5-SHA1", TVyHashAlgorithm::haSHA1, false, 48},
                      // Odd secrets share the middle byte between the halves.
                      PrfCase{"Tls10Odd", "MD5-SHA1", TVyHashAlgorithm::haSHA1, false, 47},
                      PrfCase{"Tls10One", "MD5-SHA1", TVyHashAlgorithm::haMD5, false, 1},
                      PrfCase{"Tls12Sha256", "SHA256", TVyHashAlgorithm::haSHA256, true, 48},
                      // Suites with an SHA-1 MAC still use the SHA-256 PRF.
                      PrfCase{"Tls12Sha1Suite", "SHA256", TVyHashAlgorithm::haSHA1, true, 48},
                      PrfCase{"Tls12Sha384", "SHA384", TVyHashAlgorithm::haSHA384, true, 48}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TlsPrf, PHashArgumentsAndStream) {
  EXPECT_EQ(CodeOf([] { TPHash(nullptr, TBytes{1}, TBytes{1}); }),
            TVyErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([] { TPHash(THash_SHA2_256::Class(), TBytes{1}, TBytes{}); }),
            TVyErrorCode::seInvalidInputArgs);
  TPHash empty(THash_SHA2_256::Class(), TBytes{}, TBytes{9}); // an empty secret is allowed
  EXPECT_TRUE(empty.GetBytes(0).empty());
  EXPECT_EQ(CodeOf([&] { empty.GetBytes(-1); }), TVyErrorCode::seInvalidInputArgs);

  TPHash a(THash_SHA2_256::Class(), Pattern(20, 1), Pattern(30, 2));
  TPHash b(THash_SHA2_256::Class(), Pattern(20, 1), Pattern(30, 2));
  TBytes one = a.GetBytes(48);
  TBytes first = b.GetBytes(20), second = b.GetBytes(28);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(one, first);
}

// ---- HKDF and the TLS 1.3 expansion -----------------------------------------------------------

TEST(Hkdf, Rfc5869Sha256Vectors) {
  struct Case {
    const char *ikm, *salt, *info, *prk, *okm;
  } cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
       "f0f1f2f3f4f5f6f7f8f9", "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    TBytes prk = HkdfExtract(THash_SHA2_256::Class(), Hex(c.salt), Hex(c.ikm));
    EXPECT_EQ(ToHex(prk), c.prk);
    EXPECT_EQ(ToHex(HkdfExpand(THash_SHA2_256::Class(), prk, Hex(c.info), 42)), c.okm);
  }
}

TEST(Hkdf, MatchesOpenSSLAndContinuesTheStream) {
  for (auto [digest, cls] : {std::pair{"SHA256", THash_SHA2_256::Class()},
                             std::pair{"SHA384", THash_SHA2_384::Class()}}) {
    TBytes key = Pattern(33, 5), salt = Pattern(17, 9), info = Pattern(11, 4);
    TBytes expected =
        OpenSSLKdf("HKDF", 150,
                   std::string("-kdfopt digest:") + digest + " -kdfopt hexkey:" + ToHex(key) +
                       " -kdfopt hexsalt:" + ToHex(salt) + " -kdfopt hexinfo:" + ToHex(info));
    THKDF stream(cls, HkdfExtract(cls, salt, key), info);
    TBytes got = stream.GetBytes(20);
    TBytes rest = stream.GetBytes(130);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(ToHex(got), ToHex(expected)) << digest;
  }
  THKDF one(THash_SHA2_256::Class(), Pattern(32, 1), TBytes{});
  THKDF two(THash_SHA2_256::Class(), Pattern(32, 1), TBytes{});
  TBytes a = one.GetBytes(64);
  TBytes b = two.GetBytes(20), c = two.GetBytes(44);
  b.insert(b.end(), c.begin(), c.end());
  EXPECT_EQ(a, b);
}

TEST(Hkdf, RefusesBadArgumentsAndOverlongOutput) {
  EXPECT_EQ(CodeOf([] { THKDF(nullptr, TBytes{1}, TBytes{}); }), TVyErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([] { THKDF(THash_SHA2_256::Class(), TBytes{}, TBytes{}); }),
            TVyErrorCode::seInvalidInputArgs);
  THKDF s(THash_SHA2_256::Class(), TBytes{1}, TBytes{});
  EXPECT_EQ(CodeOf([&] { s.GetBytes(-1); }), TVyErrorCode::seInvalidInputArgs);
  EXPECT_EQ(s.GetBytes(255 * 32).size(), 255u * 32u); // the RFC 5869 maximum
  EXPECT_EQ(CodeOf([&] { s.GetBytes(1); }), TVyErrorCode::seInvalidInputArgs);
  EXPECT_EQ(
      CodeOf([] { HkdfExpandLabel(THash_SHA2_256::Class(), TBytes{1}, "key", TBytes(256), 16); }),
      TVyErrorCode::seInvalidInputArgs);
}

TEST(Hkdf, ExpandLabelMatchesOpenSSLTls13Kdf) {
  struct Case {
    const char* digest;
    THashAlgorithmClass cls;
    const char* label;
    size_t contextLength;
    int length;
  } cases[] = {
      {"SHA256", THash_SHA2_256::Class(), "key", 0, 16},
      {"SHA256", THash_SHA2_256::Class(), "iv", 0, 12},
      {"SHA256", THash_SHA2_256::Class(), "c hs traffic", 32, 32},
      {"SHA384", THash_SHA2_384::Class(), "s ap traffic", 48, 48},
      {"SHA384", THash_SHA2_384::Class(), "traffic upd", 0, 48},
      {"SHA256", THash_SHA2_256::Class(), "derived", 255, 32}, // the longest context
  };
  for (const Case& c : cases) {
    TBytes secret = Pattern(48, 0x10), context = Pattern(c.contextLength, 0x70);
    TBytes expected = OpenSSLKdf("TLS13-KDF", c.length,
                                 std::string("-kdfopt mode:EXPAND_ONLY -kdfopt digest:") +
                                     c.digest + " -kdfopt hexkey:" + ToHex(secret) +
                                     " -kdfopt prefix:'tls13 ' -kdfopt label:'" + c.label +
                                     "' -kdfopt hexdata:" + ToHex(context));
    EXPECT_EQ(ToHex(HkdfExpandLabel(c.cls, secret, c.label, context, c.length)), ToHex(expected))
        << c.label;
  }
}

// The SHA-256 key schedule of the simple 1-RTT handshake of RFC 8448 section 3, from its
// ECDHE shared secret and the hash of its ClientHello and ServerHello, up to the master secret.
TEST(Hkdf, Rfc8448SimpleHandshakeSecrets) {
  const THashAlgorithmClass sha = THash_SHA2_256::Class();
  const TBytes zeros(32, 0);
  const TBytes emptyHash = THash_SHA2_256().ComputeHash(TBytes{});
  auto derive = [&](const TBytes& secret, const char* label, const TBytes& hash) {
    return HkdfExpandLabel(sha, secret, label, hash, 32);
  };
  TBytes early = HkdfExtract(sha, TBytes{}, zeros);
  EXPECT_EQ(ToHex(early), "33ad0a1c607ec03b09e6cd9893680ce210adf300aa1f2660e1b22e10f170f92a");
  TBytes derived = derive(early, "derived", emptyHash);
  EXPECT_EQ(ToHex(derived), "6f2615a108c702c5678f54fc9dbab69716c076189c48250cebeac3576c3611ba");
  TBytes shared = Hex("8bd4054fb55b9d63fdfbacf9f04b9f0d35e6d63f537563efd46272900f89492d");
  TBytes hs = HkdfExtract(sha, derived, shared);
  EXPECT_EQ(ToHex(hs), "1dc826e93606aa6fdc0aadc12f741b01046aa6b99f691ed221a9f0ca043fbeac");
  TBytes helloHash = Hex("860c06edc07858ee8e78f0e7428c58edd6b43f2ca3e6e95f02ed063cf0e1cad8");
  TBytes chs = derive(hs, "c hs traffic", helloHash);
  TBytes shs = derive(hs, "s hs traffic", helloHash);
  EXPECT_EQ(ToHex(chs), "b3eddb126e067f35a780b3abf45e2d8f3b1a950738f52e9600746a0e27a55a21");
  EXPECT_EQ(ToHex(shs), "b67b7d690cc16c4e75e54213cb2d37b4e9c912bcded9105d42befd59d391ad38");
  EXPECT_EQ(ToHex(HkdfExpandLabel(sha, shs, "key", TBytes{}, 16)),
            "3fce516009c21727d0f2e4e86ee403bc");
  EXPECT_EQ(ToHex(HkdfExpandLabel(sha, shs, "iv", TBytes{}, 12)), "5d313eb2671276ee13000b30");
  TBytes derived2 = derive(hs, "derived", emptyHash);
  EXPECT_EQ(ToHex(derived2), "43de77e0c77713859a944db9db2590b53190a65b3ee2e4f12dd7a0bb7ce254b4");
  TBytes master = HkdfExtract(sha, derived2, zeros);
  EXPECT_EQ(ToHex(master), "18df06843d13a08bf2a449844c5f8a478001bc4d4c627984d5a41da8d0402919");
}

// ---- SSL 3.0 ----------------------------------------------------------------------------------

// The same formulas in Python's hashlib, an implementation of its own.
TBytes PythonSsl3KeyBlock(const TBytes& secret, const TBytes& seed, int length) {
  std::string script = "import hashlib;s=bytes.fromhex('" + ToHex(secret) + "');r=bytes.fromhex('" +
                       ToHex(seed) +
                       "');o=b''\n"
                       "for i in range(1,27):\n"
                       " o+=hashlib.md5(s+hashlib.sha1(bytes([64+i])*i+s+r).digest()).digest()\n"
                       "print(o[:" +
                       std::to_string(length) + "].hex())";
  return Hex(test::RunCommand("python3 -c \"" + script + "\""));
}

TEST(Ssl3KeyGenerator, MatchesHashlibInBothModes) {
  TBytes randoms = Pattern(64, 0x20); // client random, then server random
  TBytes swapped(randoms.begin() + 32, randoms.end());
  swapped.insert(swapped.end(), randoms.begin(), randoms.begin() + 32);
  TBytes secret = Pattern(48, 0x99);

  TSSL3KeyGenerator master(secret, randoms, true);
  EXPECT_EQ(ToHex(master.GetBytes(48)), ToHex(PythonSsl3KeyBlock(secret, randoms, 48)));

  // An SSL 3.0 SHA-1 / 3DES key block (104 bytes, 7 blocks), in the pieces the layer takes.
  TSSL3KeyGenerator keys(secret, randoms, false);
  TBytes block;
  for (int n : {20, 20, 24, 24, 8, 8}) {
    TBytes piece = keys.GetBytes(n);
    block.insert(block.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(ToHex(block), ToHex(PythonSsl3KeyBlock(secret, swapped, 104)));
}

TEST(Ssl3KeyGenerator, StopsAfterTwentySixBlocks) {
  TSSL3KeyGenerator g(Pattern(48, 1), Pattern(64, 2), false);
  EXPECT_EQ(g.GetBytes(416).size(), 416u);
  EXPECT_EQ(CodeOf([&] { g.GetBytes(1); }), TVyErrorCode::seSsl3PseudoRandomError);
  EXPECT_EQ(CodeOf([] { TSSL3KeyGenerator(TBytes{1}, TBytes(63), true); }),
            TVyErrorCode::seInvalidInputArgs);
  TSSL3KeyGenerator h(Pattern(48, 1), Pattern(64, 2), false);
  EXPECT_EQ(CodeOf([&] { h.GetBytes(-1); }), TVyErrorCode::seInvalidInputArgs);
}

TBytes PythonSsl3Mac(const char* hash, int pad, const TBytes& secret, const TBytes& data) {
  std::string h = std::string("hashlib.") + hash;
  std::string script = "import hashlib;k=bytes.fromhex('" + ToHex(secret) + "');d=bytes.fromhex('" +
                       ToHex(data) + "');print(" + h + "(k+b'\\\\x5c'*" + std::to_string(pad) +
                       "+" + h + "(k+b'\\\\x36'*" + std::to_string(pad) +
                       "+d).digest()).hexdigest())";
  return Hex(test::RunCommand("python3 -c \"" + script + "\""));
}

TBytes PythonSsl3Handshake(const char* hash, int pad, const TBytes& master, const TBytes& data) {
  std::string h = std::string("hashlib.") + hash;
  std::string script = "import hashlib;k=bytes.fromhex('" + ToHex(master) + "');d=bytes.fromhex('" +
                       ToHex(data) + "');print(" + h + "(k+b'\\\\x5c'*" + std::to_string(pad) +
                       "+" + h + "(d+k+b'\\\\x36'*" + std::to_string(pad) +
                       ").digest()).hexdigest())";
  return Hex(test::RunCommand("python3 -c \"" + script + "\""));
}

TEST(Ssl3Hashes, MacAndHandshakeHashMatchHashlib) {
  struct Case {
    TVyHashAlgorithm hash;
    const char* name;
    int pad;
  } cases[] = {{TVyHashAlgorithm::haMD5, "md5", 48}, {TVyHashAlgorithm::haSHA1, "sha1", 40}};
  for (const Case& c : cases) {
    TBytes secret = Pattern(20, 0x55);
    TBytes data = Pattern(300, 0x31);
    TSSL3MACHash mac(c.hash, secret);
    // Fed in pieces, twice: the second run must start afresh.
    for (int run = 0; run < 2; ++run) {
      mac.TransformBlock(data.data(), 0, 100);
      TBytes got = mac.TransformFinalBlock(data.data(), 100, 200);
      EXPECT_EQ(ToHex(got), ToHex(PythonSsl3Mac(c.name, c.pad, secret, data))) << c.name;
    }
    EXPECT_EQ(ToHex(mac.ComputeHash(TBytes{})), ToHex(PythonSsl3Mac(c.name, c.pad, secret, {})));

    std::unique_ptr<THashAlgorithm> inner;
    if (c.hash == TVyHashAlgorithm::haMD5)
      inner = std::make_unique<THash_MD5>();
    else
      inner = std::make_unique<THash_SHA1>();
    TBytes master = Pattern(48, 0x77);
    TSSL3HandshakeHash hh(c.hash, inner.get(), master);
    EXPECT_EQ(ToHex(hh.ComputeHash(data)), ToHex(PythonSsl3Handshake(c.name, c.pad, master, data)))
        << c.name;
  }
}

TEST(Ssl3Hashes, RefuseOtherHashesAndEmptySecrets) {
  EXPECT_EQ(CodeOf([] { TSSL3MACHash(TVyHashAlgorithm::haMD5, TBytes{}); }),
            TVyErrorCode::seInvalidInputArgs);
  THash_MD5 md5;
  EXPECT_EQ(CodeOf([&] { TSSL3HandshakeHash(TVyHashAlgorithm::haMD5, &md5, TBytes{}); }),
            TVyErrorCode::seInvalidInputArgs);
  EXPECT_THROW(TSSL3MACHash(TVyHashAlgorithm::haSHA256, TBytes{1}), EAssertionFailed);
}

} // namespace
} // namespace lorq
