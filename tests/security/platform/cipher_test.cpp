#include <gtest/gtest.h>

#include "security/SecurityTest.h"
#include "security/platform/QxCipher.h"

using namespace lorq;
using namespace lorq::test;

namespace {

struct CipherVector {
  const char* Name;
  TSymmetricAlgorithmClass Class;
  TCipherMode Mode;
  TBytes Key;
  TBytes IV;
  TBytes Plain;
  TBytes Cipher;
  int RC2Bits = 0; // effective key bits of RC2 (0: the default)
};

const TBytes k38aPlain = H("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                           "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const TBytes k38aKey128 = H("2b7e151628aed2a6abf7158809cf4f3c");
const TBytes k38aKey192 = H("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
const TBytes k38aKey256 = H("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const TBytes k38aIV = H("000102030405060708090a0b0c0d0e0f");
const TBytes k38aCounter = H("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
const TBytes kFips197Plain = H("00112233445566778899aabbccddeeff");

auto AES = TCipher_Rijndael::Class;
auto BF = TCipher_Blowfish::Class;
auto RC2 = TCipher_RC2::Class;
constexpr auto ECB = TCipherMode::cmECB;
constexpr auto CBC = TCipherMode::cmCBC;
constexpr auto CTR = TCipherMode::cmCTR;

const CipherVector kVectors[] = {
    // FIPS 197 appendix C.
    {"FIPS 197 C.1",
     AES(),
     ECB,
     H("000102030405060708090a0b0c0d0e0f"),
     {},
     kFips197Plain,
     H("69c4e0d86a7b0430d8cdb78070b4c55a")},
    {"FIPS 197 C.2",
     AES(),
     ECB,
     H("000102030405060708090a0b0c0d0e0f1011121314151617"),
     {},
     kFips197Plain,
     H("dda97ca4864cdfe06eaf70a0ec0d7191")},
    {"FIPS 197 C.3",
     AES(),
     ECB,
     H("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
     {},
     kFips197Plain,
     H("8ea2b7ca516745bfeafc49904b496089")},
    // SP 800-38A appendix F.
    {"SP 800-38A F.1.1",
     AES(),
     ECB,
     k38aKey128,
     {},
     k38aPlain,
     H("3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
       "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4")},
    {"SP 800-38A F.1.3",
     AES(),
     ECB,
     k38aKey192,
     {},
     k38aPlain,
     H("bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
       "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e")},
    {"SP 800-38A F.1.5",
     AES(),
     ECB,
     k38aKey256,
     {},
     k38aPlain,
     H("f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
       "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7")},
    {"SP 800-38A F.2.1", AES(), CBC, k38aKey128, k38aIV, k38aPlain,
     H("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7")},
    {"SP 800-38A F.2.3", AES(), CBC, k38aKey192, k38aIV, k38aPlain,
     H("4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd")},
    {"SP 800-38A F.2.5", AES(), CBC, k38aKey256, k38aIV, k38aPlain,
     H("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b")},
    {"SP 800-38A F.5.1", AES(), CTR, k38aKey128, k38aCounter, k38aPlain,
     H("874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
       "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee")},
    {"SP 800-38A F.5.3", AES(), CTR, k38aKey192, k38aCounter, k38aPlain,
     H("1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
       "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050")},
    {"SP 800-38A F.5.5", AES(), CTR, k38aKey256, k38aCounter, k38aPlain,
     H("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
       "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6")},
    // DES (FIPS 46 worked example and the NBS "Now is t" vector) and triple DES (SP 800-67).
    {"DES worked example",
     TCipher_1DES::Class(),
     ECB,
     H("133457799bbcdff1"),
     {},
     H("0123456789abcdef"),
     H("85e813540f0ab405")},
    {"DES Now is t",
     TCipher_1DES::Class(),
     ECB,
     H("0123456789abcdef"),
     {},
     T("Now is t"),
     H("3fa40e8a984d4815")},
    {"3DES SP 800-67",
     TCipher_3DES::Class(),
     ECB,
     H("0123456789abcdef23456789abcdef01456789abcdef0123"),
     {},
     T("The qufck brown fox jump"),
     H("a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900")},
    // Blowfish: the published ECB and CBC vectors.
    {"Blowfish zero",
     BF(),
     ECB,
     H("0000000000000000"),
     {},
     H("0000000000000000"),
     H("4ef997456198dd78")},
    {"Blowfish ones",
     BF(),
     ECB,
     H("ffffffffffffffff"),
     {},
     H("ffffffffffffffff"),
     H("51866fd5b85ecb8a")},
    {"Blowfish 3000",
     BF(),
     ECB,
     H("3000000000000000"),
     {},
     H("1000000000000001"),
     H("7d856f9a613063f2")},
    {"Blowfish 1111",
     BF(),
     ECB,
     H("1111111111111111"),
     {},
     H("1111111111111111"),
     H("2466dd878b963c9d")},
    {"Blowfish 0123",
     BF(),
     ECB,
     H("0123456789abcdef"),
     {},
     H("1111111111111111"),
     H("61f9c3802281b096")},
    {"Blowfish fedc",
     BF(),
     ECB,
     H("fedcba9876543210"),
     {},
     H("0123456789abcdef"),
     H("0aceab0fc6a0a28d")},
    {"Blowfish CBC", BF(), CBC, H("0123456789abcdeff0e1d2c3b4a59687"), H("fedcba9876543210"),
     H("37363534333231204e6f77206973207468652074696d6520666f722000000000"),
     H("6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc")},
    // CAST-128: RFC 2144 appendix B.1, keys of 128, 80 and 40 bits.
    {"RFC 2144 128-bit",
     TCipher_Cast128::Class(),
     ECB,
     H("0123456712345678234567893456789a"),
     {},
     H("0123456789abcdef"),
     H("238b4fe5847e44b2")},
    {"RFC 2144 80-bit",
     TCipher_Cast128::Class(),
     ECB,
     H("01234567123456782345"),
     {},
     H("0123456789abcdef"),
     H("eb6a711a2c02271b")},
    {"RFC 2144 40-bit",
     TCipher_Cast128::Class(),
     ECB,
     H("0123456712"),
     {},
     H("0123456789abcdef"),
     H("7ac816d16e9b302e")},
    // RC2: RFC 2268 section 5 (key, effective key bits, plaintext, ciphertext).
    {"RFC 2268 1",
     RC2(),
     ECB,
     H("0000000000000000"),
     {},
     H("0000000000000000"),
     H("ebb773f993278eff"),
     63},
    {"RFC 2268 2",
     RC2(),
     ECB,
     H("ffffffffffffffff"),
     {},
     H("ffffffffffffffff"),
     H("278b27e42e2f0d49"),
     64},
    {"RFC 2268 3",
     RC2(),
     ECB,
     H("3000000000000000"),
     {},
     H("1000000000000001"),
     H("30649edf9be7d2c2"),
     64},
    {"RFC 2268 4", RC2(), ECB, H("88"), {}, H("0000000000000000"), H("61a8a244adacccf0"), 64},
    {"RFC 2268 5",
     RC2(),
     ECB,
     H("88bca90e90875a"),
     {},
     H("0000000000000000"),
     H("6ccf4308974c267f"),
     64},
    {"RFC 2268 6",
     RC2(),
     ECB,
     H("88bca90e90875a7f0f79c384627bafb2"),
     {},
     H("0000000000000000"),
     H("1a807d272bbe5db1"),
     64},
    {"RFC 2268 7",
     RC2(),
     ECB,
     H("88bca90e90875a7f0f79c384627bafb2"),
     {},
     H("0000000000000000"),
     H("2269552ab0f85ca6"),
     128},
    {"RFC 2268 8",
     RC2(),
     ECB,
     H("88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e"),
     {},
     H("0000000000000000"),
     H("5b78d3a43dfff1f1"),
     129},
};

std::unique_ptr<TSymmetricAlgorithm> Make(const CipherVector& v) {
  auto c = v.Class->Create();
  if (v.RC2Bits) static_cast<TCipher_RC2&>(*c).SetEffectiveKeyBits(v.RC2Bits);
  c->SetMode(v.Mode);
  c->SetKey(v.Key);
  if (!v.IV.empty()) c->Set_IV(v.IV);
  return c;
}

} // namespace

TEST(Cipher, PublishedVectorsBothWays) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.Name);
    auto c = Make(v);
    EXPECT_EQ(c->ClassType(), v.Class);
    EXPECT_EQ(c->Mode(), v.Mode);
    TBytes out(v.Plain.size());
    c->EncodeBuffer(v.Plain, 0, static_cast<int>(v.Plain.size()), out, 0);
    EXPECT_EQ(ToHex(out), ToHex(v.Cipher));
    auto d = Make(v);
    TBytes back = v.Cipher; // in place
    d->DecodeBuffer(back, 0, static_cast<int>(back.size()), back, 0);
    EXPECT_EQ(ToHex(back), ToHex(v.Plain));
  }
}

TEST(Cipher, ChainingAcrossCallsInPlaceEqualsOneCall) {
  for (const auto& v : kVectors) {
    if (v.Mode == ECB) continue;
    SCOPED_TRACE(v.Name);
    auto c = Make(v);
    TBytes buf = v.Plain;
    // CBC in whole blocks, CTR in uneven pieces.
    size_t step = v.Mode == CBC ? static_cast<size_t>(c->BlockSize()) : 5;
    for (size_t pos = 0; pos < buf.size(); pos += step) {
      size_t n = std::min(step, buf.size() - pos);
      c->EncodeBuffer(buf.data(), pos, n, buf.data(), pos);
    }
    EXPECT_EQ(ToHex(buf), ToHex(v.Cipher));
    // Setting the IV again restarts the chain; decryption chains the same way.
    c->Set_IV(v.IV);
    for (size_t pos = 0; pos < buf.size(); pos += step) {
      size_t n = std::min(step, buf.size() - pos);
      c->DecodeBuffer(buf.data(), pos, n, buf.data(), pos);
    }
    EXPECT_EQ(ToHex(buf), ToHex(v.Plain));
  }
}

TEST(Cipher, BlowfishCounterModeIsEcbOfTheCounter) {
  // No published vectors exist: check the key stream against ECB of successive counter blocks,
  // with a counter that carries across bytes.
  const TBytes key = H("0123456789abcdeff0e1d2c3b4a59687");
  const TBytes counter = H("00000000fffffffe");
  const TBytes blocks = H("00000000fffffffe00000000ffffffff0000000100000000");
  TCipher_Blowfish ecb;
  ecb.SetMode(ECB);
  ecb.SetKey(key);
  TBytes stream(blocks.size());
  ecb.EncodeBuffer(blocks, 0, 24, stream, 0);
  TBytes plain = T("twenty-three bytes long");
  TBytes expect(plain.size());
  for (size_t i = 0; i < plain.size(); ++i)
    expect[i] = static_cast<uint8_t>(plain[i] ^ stream[i]);

  TCipher_Blowfish ctr;
  ctr.SetMode(CTR);
  ctr.SetKey(key);
  ctr.Set_IV(counter);
  TBytes out(plain.size());
  ctr.EncodeBuffer(plain, 0, 3, out, 0);
  ctr.EncodeBuffer(plain, 3, 20, out, 3);
  EXPECT_EQ(ToHex(out), ToHex(expect));
  EXPECT_EQ(TBytes(counter), ctr.IV()); // the IV as set is kept
}

namespace {
// The counter-mode key stream as ECB of successive counter blocks (a big-endian count over the
// whole block, wrapping to zero), computed with the cipher's own ECB.
TBytes CounterKeyStream(TSymmetricAlgorithmClass cls, const TBytes& key, TBytes counter,
                        size_t length) {
  auto ecb = cls->Create();
  ecb->SetMode(ECB);
  ecb->SetKey(key);
  const size_t block = counter.size();
  TBytes blocks;
  while (blocks.size() < length) {
    blocks.insert(blocks.end(), counter.begin(), counter.end());
    for (size_t i = block; i-- > 0;)
      if (++counter[i] != 0) break;
  }
  TBytes stream(blocks.size());
  ecb->EncodeBuffer(blocks, 0, static_cast<int>(blocks.size()), stream, 0);
  stream.resize(length);
  return stream;
}
} // namespace

TEST(Cipher, CounterModeCarriesAcrossTheBlockAndAcrossCalls) {
  // Counters that carry out of the low 32 and 64 bits and wrap the whole block, fed in pieces
  // that start and end inside blocks; encryption and decryption share one key stream.
  struct Row {
    const char* Name;
    TSymmetricAlgorithmClass Class;
    TBytes Key;
    TBytes Counter;
  };
  const Row rows[] = {
      {"AES-128, 32-bit carry", AES(), R(3, 16), H("0f0e0d0c0b0a090807060504fffffffe")},
      {"AES-192, 64-bit carry", AES(), R(4, 24), H("00000000000000fffffffffffffffffd")},
      {"AES-256, whole-block wrap", AES(), R(5, 32), H("fffffffffffffffffffffffffffffffe")},
      {"Blowfish, whole-block wrap", BF(), R(6, 16), H("fffffffffffffffd")},
      {"3DES, 32-bit carry", TCipher_3DES::Class(), R(7, 24), H("00000000fffffffe")},
  };
  const size_t pieces[] = {1, 15, 17, 3, 32, 29, 64, 7};
  TBytes plain(168);
  for (size_t i = 0; i < plain.size(); ++i)
    plain[i] = static_cast<uint8_t>(i * 31 + 7);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const TBytes stream = CounterKeyStream(row.Class, row.Key, row.Counter, plain.size());
    TBytes expect(plain.size());
    for (size_t i = 0; i < plain.size(); ++i)
      expect[i] = static_cast<uint8_t>(plain[i] ^ stream[i]);

    auto c = row.Class->Create();
    c->SetMode(CTR);
    c->SetKey(row.Key);
    c->Set_IV(row.Counter);
    TBytes out(plain.size());
    size_t pos = 0;
    for (size_t k = 0; pos < plain.size(); ++k) {
      size_t n = std::min(pieces[k % std::size(pieces)], plain.size() - pos);
      if (k % 2)
        c->EncodeBuffer(plain.data(), pos, n, out.data(), pos);
      else
        c->DecodeBuffer(plain.data(), pos, n, out.data(), pos);
      pos += n;
    }
    EXPECT_EQ(ToHex(out), ToHex(expect));

    // Setting the IV inside a block starts the stream again from its first byte.
    c->Set_IV(row.Counter);
    TBytes head(5);
    c->EncodeBuffer(plain.data(), 0, 5, head.data(), 0);
    c->Set_IV(row.Counter);
    TBytes again(plain.size());
    c->EncodeBuffer(plain, 0, static_cast<int>(plain.size()), again, 0);
    EXPECT_EQ(again, expect);
    EXPECT_EQ(head, TBytes(expect.begin(), expect.begin() + 5));

    // A new key inside a block restarts from the IV under that key.
    TBytes other = row.Key;
    other[0] ^= 1;
    c->Set_IV(row.Counter);
    TBytes part(9);
    c->EncodeBuffer(plain.data(), 0, 9, part.data(), 0);
    c->SetKey(other);
    TBytes rekeyed(40);
    c->EncodeBuffer(plain.data(), 0, 40, rekeyed.data(), 0);
    const TBytes otherStream = CounterKeyStream(row.Class, other, row.Counter, 40);
    for (size_t i = 0; i < 40; ++i)
      ASSERT_EQ(rekeyed[i], static_cast<uint8_t>(plain[i] ^ otherStream[i])) << i;
  }
}

TEST(Cipher, Rc4Rfc6229) {
  struct Row {
    TBytes Key;
    std::vector<std::pair<size_t, const char*>> Stream; // offset, 16 bytes of key stream
  };
  const Row rows[] = {
      {H("0102030405"),
       {{0, "b2396305f03dc027ccc3524a0a1118a8"},
        {16, "6982944f18fc82d589c403a47a0d0919"},
        {240, "28cb1132c96ce286421dcaadb8b69eae"},
        {4080, "068326a2118416d21f9d04b2cd1ca050"},
        {4096, "ff25b58995996707e51fbdf08b34d875"}}},
      {H("0102030405060708090a0b0c0d0e0f10"),
       {{0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {16, "5248c4959014126a6e8a84f11d1a9e1c"},
        {240, "065902e4b620f6cc36c8589f66432f2b"},
        {4096, "a36a4c301ae8ac13610ccbc12256cacc"}}},
  };
  for (const auto& row : rows) {
    TCipher_RC4 rc4;
    rc4.SetMode(TCipherMode::cmCBC); // ignored by a stream cipher
    EXPECT_EQ(rc4.Mode(), ECB);
    rc4.SetKey(row.Key);
    rc4.Set_IV(H("00")); // ignored too
    // The stream continues across calls of odd sizes.
    TBytes ks(4112, 0);
    for (size_t pos = 0; pos < ks.size(); pos += 7)
      rc4.EncodeBuffer(ks.data(), pos, std::min<size_t>(7, ks.size() - pos), ks.data(), pos);
    for (auto [offset, hex] : row.Stream)
      EXPECT_EQ(ToHex(TBytes(ks.begin() + static_cast<long>(offset),
                             ks.begin() + static_cast<long>(offset) + 16)),
                hex)
          << offset;
  }
}

namespace {
struct AeadVector {
  const char* Name;
  TSymmetricAlgorithmClass Class;
  TBytes Key, IV, AAD, Plain, Cipher, Tag;
};

const TBytes kGcmKey = H("feffe9928665731c6d6a8f9467308308");
const TBytes kGcmPlain = H("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                           "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
const TBytes kGcmPlain60 = TBytes(kGcmPlain.begin(), kGcmPlain.begin() + 60);
const TBytes kGcmAAD = H("feedfacedeadbeeffeedfacedeadbeefabaddad2");

// The GCM test cases published with SP 800-38D's submission (cases 1 to 6 and 16), and
// RFC 8439 section 2.8.2.
const AeadVector kAead[] = {
    {"GCM 1", AES(), R(0, 16), R(0, 12), {}, {}, {}, H("58e2fccefa7e3061367f1d57a4e7455a")},
    {"GCM 2",
     AES(),
     R(0, 16),
     R(0, 12),
     {},
     R(0, 16),
     H("0388dace60b6a392f328c2b971b2fe78"),
     H("ab6e47d42cec13bdf53a67b21257bddf")},
    {"GCM 3",
     AES(),
     kGcmKey,
     H("cafebabefacedbaddecaf888"),
     {},
     kGcmPlain,
     H("42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
       "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985"),
     H("4d5c2af327cd64a62cf35abd2ba6fab4")},
    {"GCM 4", AES(), kGcmKey, H("cafebabefacedbaddecaf888"), kGcmAAD, kGcmPlain60,
     H("42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
       "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091"),
     H("5bc94fbc3221a5db94fae95ae7121a47")},
    {"GCM 5 (64-bit IV)", AES(), kGcmKey, H("cafebabefacedbad"), kGcmAAD, kGcmPlain60,
     H("61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c7423"
       "73806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f4598"),
     H("3612d2e79e3b0785561be14aaca2fccb")},
    {"GCM 6 (480-bit IV)", AES(), kGcmKey,
     H("9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728"
       "c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b"),
     kGcmAAD, kGcmPlain60,
     H("8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca7"
       "01e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca417034c34aee5"),
     H("619cc5aefffe0bfa462af43c1699d050")},
    {"GCM 16 (AES-256)", AES(),
     H("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"),
     H("cafebabefacedbaddecaf888"), kGcmAAD, kGcmPlain60,
     H("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
       "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"),
     H("76fc6ece0f4e1768cddf8853bb2d551b")},
    {"RFC 8439 2.8.2", TCipher_ChaCha20Poly1305::Class(),
     H("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"),
     H("070000004041424344454647"), H("50515253c0c1c2c3c4c5c6c7"),
     T("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
       "future, sunscreen would be it."),
     H("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
       "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
       "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
       "3ff4def08e4b7a9de576d26586cec64b6116"),
     H("1ae10b594f09e26a7e902ecbd0600691")},
};

std::unique_ptr<TSymmetricAlgorithm> MakeAead(const AeadVector& v) {
  auto c = v.Class->Create();
  c->SetMode(TCipherMode::cmGCM);
  c->SetKey(v.Key);
  c->Set_IV(v.IV);
  return c;
}
} // namespace

TEST(Cipher, AuthenticatedModeVectorsAndTagCheck) {
  for (const auto& v : kAead) {
    SCOPED_TRACE(v.Name);
    auto c = MakeAead(v);
    TBytes buf = v.Plain;
    c->SetAAD(v.AAD);
    c->EncodeBuffer(buf.data(), 0, buf.size(), buf.data(), 0);
    EXPECT_EQ(ToHex(buf), ToHex(v.Cipher));
    EXPECT_EQ(ToHex(c->GetAEADTag()), ToHex(v.Tag));
    // A second message under the same nonce is refused.
    ExpectVyError(TVyErrorCode::seInvalidOperation,
                  [&] { c->EncodeBuffer(buf.data(), 0, buf.size(), buf.data(), 0); });

    auto d = MakeAead(v);
    d->SetAAD(v.AAD);
    d->SetReceivedTag(v.Tag, 0, 16);
    d->DecodeBuffer(buf.data(), 0, buf.size(), buf.data(), 0);
    EXPECT_EQ(ToHex(buf), ToHex(v.Plain));

    // A tag with one bit flipped, or other additional data: the call raises and the output
    // holds no plaintext. The same object then decrypts the right message again.
    for (int variant = 0; variant < 2; ++variant) {
      TBytes tag = v.Tag;
      TBytes aad = v.AAD;
      if (variant == 0)
        tag[5] ^= 0x10;
      else
        aad.push_back(0);
      TBytes out(v.Cipher.size(), 0xEE);
      d->Set_IV(v.IV);
      d->SetAAD(aad);
      d->SetReceivedTag(tag, 0, 16);
      ExpectVyError(TVyErrorCode::seCorruptMessage,
                    [&] { d->DecodeBuffer(v.Cipher.data(), 0, v.Cipher.size(), out.data(), 0); });
      EXPECT_EQ(out, R(0, out.size()));
    }
    d->Set_IV(v.IV);
    d->SetAAD(v.AAD);
    d->SetReceivedTag(v.Tag, 0, 16);
    TBytes again(v.Cipher.size());
    d->DecodeBuffer(v.Cipher.data(), 0, v.Cipher.size(), again.data(), 0);
    EXPECT_EQ(again, v.Plain);
  }
}

// Additional data of every length, short and long in turn on one object: each tag is the one a
// fresh object gives, and the last byte of the data counts.
TEST(Cipher, AuthenticatedDataOfAnyLengthOnAReusedObject) {
  const AeadVector& v = kAead[0];
  TBytes data(100);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 13 + 1);
  auto tagOf = [&](TSymmetricAlgorithm& c, size_t n, uint8_t lastFlip) {
    TBytes aad(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    if (n) aad.back() ^= lastFlip;
    TBytes buf = v.Plain;
    c.Set_IV(v.IV);
    c.SetAAD(aad);
    c.EncodeBuffer(buf.data(), 0, buf.size(), buf.data(), 0);
    return ToHex(c.GetAEADTag());
  };
  auto reused = MakeAead(v);
  for (size_t n : {100, 13, 0, 33, 32, 100, 5}) {
    SCOPED_TRACE(n);
    const std::string tag = tagOf(*reused, n, 0);
    auto fresh = MakeAead(v);
    EXPECT_EQ(tagOf(*fresh, n, 0), tag);
    if (n) {
      EXPECT_NE(tagOf(*fresh, n, 1), tag);
    }
  }
}

TEST(Cipher, AuthenticatedNonceStaysSpentUntilANewIVOrKey) {
  // Setting the mode or the same key again re-applies the spent nonce: still refused. A new IV
  // or a different key opens a new message.
  struct Step {
    const char* Name;
    void (*Apply)(TSymmetricAlgorithm&);
    bool Allowed;
  };
  const Step steps[] = {
      {"same mode again", [](TSymmetricAlgorithm& c) { c.SetMode(TCipherMode::cmGCM); }, false},
      {"other mode and back",
       [](TSymmetricAlgorithm& c) {
         c.SetMode(TCipherMode::cmECB);
         c.SetMode(TCipherMode::cmGCM);
       },
       false},
      {"same key again", [](TSymmetricAlgorithm& c) { c.SetKey(kGcmKey); }, false},
      {"other key", [](TSymmetricAlgorithm& c) { c.SetKey(R(7, 16)); }, true},
      {"same IV set again", [](TSymmetricAlgorithm& c) { c.Set_IV(H("cafebabefacedbaddecaf888")); },
       true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Name);
    TCipher_Rijndael aes;
    aes.SetMode(TCipherMode::cmGCM);
    aes.SetKey(kGcmKey);
    aes.Set_IV(H("cafebabefacedbaddecaf888"));
    TBytes buf = kGcmPlain;
    aes.EncodeBuffer(buf.data(), 0, buf.size(), buf.data(), 0);
    step.Apply(aes);
    TBytes again = kGcmPlain;
    if (step.Allowed)
      aes.EncodeBuffer(again.data(), 0, again.size(), again.data(), 0);
    else
      ExpectVyError(TVyErrorCode::seInvalidOperation,
                    [&] { aes.EncodeBuffer(again.data(), 0, again.size(), again.data(), 0); });
  }
}

TEST(Cipher, AuthenticatedMessagesWithChangingNonceLengthsOnOneObject) {
  // One object seals and opens a run of messages whose nonce length changes (GCM 12, 8, 60
  // bytes and back): each must equal its published vector, as from a fresh object.
  const AeadVector* run[] = {&kAead[3], &kAead[4], &kAead[5], &kAead[3], &kAead[4]};
  TCipher_Rijndael seal, open;
  for (auto* c : {&seal, &open}) {
    c->SetMode(TCipherMode::cmGCM);
    c->SetKey(kGcmKey);
  }
  ExpectVyError(TVyErrorCode::seObjNotReady, [&] {
    uint8_t tag[16];
    seal.GetAEADTag(tag, 0); // nothing sealed yet
  });
  EXPECT_TRUE(seal.GetAEADTag().empty());
  for (const AeadVector* v : run) {
    SCOPED_TRACE(v->Name);
    TBytes buf(v->Plain.size());
    seal.Set_IV(v->IV);
    seal.SetAAD(v->AAD);
    seal.EncodeBuffer(v->Plain.data(), 0, buf.size(), buf.data(), 0);
    EXPECT_EQ(ToHex(buf), ToHex(v->Cipher));
    uint8_t tag[16];
    seal.GetAEADTag(tag, 0);
    EXPECT_EQ(ToHex(TBytes(tag, tag + 16)), ToHex(v->Tag));

    open.Set_IV(v->IV);
    open.SetAAD(v->AAD);
    open.SetReceivedTag(tag, 0, 16);
    open.DecodeBuffer(buf.data(), 0, buf.size(), buf.data(), 0);
    EXPECT_EQ(buf, v->Plain);
    // A received tag serves one message only.
    open.Set_IV(v->IV);
    ExpectVyError(TVyErrorCode::seObjNotReady,
                  [&] { open.DecodeBuffer(v->Cipher.data(), 0, buf.size(), buf.data(), 0); });
  }
}

TEST(Cipher, ModeChangeThatRefusesTheIVLeavesNoIV) {
  // A 12-byte GCM nonce does not fit CBC: the mode change raises, and CBC must then wait for an
  // IV of its own instead of chaining from the zero-padded nonce.
  TCipher_Rijndael aes;
  aes.SetMode(TCipherMode::cmGCM);
  aes.SetKey(R(1, 16));
  aes.Set_IV(R(0, 12));
  ExpectVyError(TVyErrorCode::seInvalidInputArg, [&] { aes.SetMode(CBC); });
  TBytes buf(16);
  ExpectVyError(TVyErrorCode::seObjNotReady, [&] { aes.EncodeBuffer(buf, 0, 16, buf, 0); });
  aes.Set_IV(R(0, 16));
  aes.EncodeBuffer(buf, 0, 16, buf, 0);
}

TEST(Cipher, MisconfigurationFails) {
  TCipher_Rijndael aes;
  TBytes buf(16);
  ExpectVyError(TVyErrorCode::seObjNotReady, [&] { aes.EncodeBuffer(buf, 0, 16, buf, 0); });
  aes.SetMode(CBC);
  ExpectVyError(TVyErrorCode::seKeyNotReady, [&] { aes.EncodeBuffer(buf, 0, 16, buf, 0); });
  ExpectVyError(TVyErrorCode::seBadKeyData, [&] { aes.SetKey(R(1, 15)); });
  aes.SetKey(R(1, 16));
  ExpectVyError(TVyErrorCode::seObjNotReady, [&] { aes.EncodeBuffer(buf, 0, 16, buf, 0); });
  ExpectVyError(TVyErrorCode::seInvalidInputArg, [&] { aes.Set_IV(R(0, 8)); });
  aes.Set_IV(R(0, 16));
  ExpectVyError(TVyErrorCode::seInvalidEncData, [&] { aes.EncodeBuffer(buf, 0, 15, buf, 0); });
  ExpectVyError(TVyErrorCode::seInvalidInputArgs, [&] { aes.EncodeBuffer(buf, 8, 16, buf, 0); });
  aes.SetMode(TCipherMode::cmGCM);
  aes.Set_IV(R(0, 12));
  ExpectVyError(TVyErrorCode::seObjNotReady, [&] { aes.DecodeBuffer(buf, 0, 16, buf, 0); });
  ExpectVyError(TVyErrorCode::seInvalidInputArgs, [&] { aes.SetReceivedTag(buf, 0, 12); });

  TCipher_1DES des;
  ExpectVyError(TVyErrorCode::seUnsupportedBlockMode, [&] { des.SetMode(TCipherMode::cmGCM); });
  TCipher_ChaCha20Poly1305 chacha;
  EXPECT_EQ(chacha.Mode(), TCipherMode::cmGCM);
  ExpectVyError(TVyErrorCode::seUnsupportedBlockMode, [&] { chacha.SetMode(CBC); });
  ExpectVyError(TVyErrorCode::seInvalidInputArg, [&] { chacha.Set_IV(R(0, 8)); });
}

TEST(Cipher, PartiallyOverlappingBuffersAndRekeying) {
  const CipherVector& v = kVectors[6]; // SP 800-38A CBC-AES128
  auto c = Make(v);
  TBytes buf(v.Plain.size() + 16, 0);
  std::copy(v.Plain.begin(), v.Plain.end(), buf.begin() + 16);
  // Output starts one block before the input: handled as if through a copy.
  c->EncodeBuffer(buf.data(), 16, v.Plain.size(), buf.data(), 0);
  EXPECT_EQ(ToHex(TBytes(buf.begin(), buf.begin() + 64)), ToHex(v.Cipher));
  // A new key restarts from the IV last set.
  c->SetKey(k38aKey128);
  TBytes again(64);
  c->EncodeBuffer(v.Plain, 0, 64, again, 0);
  EXPECT_EQ(again, v.Cipher);
}
