// The X25519 paths against each other, and the four-limb field (mulx/adcx/adox, chosen when the
// processor has BMI2 and ADX) against the BIGNUM reference and the five-limb field, at the edges of
// the 256-bit limb range and modulo p. The RFC 7748 vectors run on every path in curve25519_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "curve25519_paths.h"
#include "curve25519_ref.h"
#include "security/Curve25519.h"
#include "security/Curve25519Arith.h"

using namespace lorq;
using namespace lorq::ostrel;
using curve25519_ref::Big;

namespace {

std::string Hex(const uint8_t* b, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

// Does /proc/cpuinfo list every one of these flags?
bool CpuInfoHas(std::initializer_list<const char*> flags) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::vector<std::string> have;
    for (std::string w; words >> w;)
      have.push_back(w);
    for (const char* f : flags)
      if (std::find(have.begin(), have.end(), f) == have.end()) return false;
    return true;
  }
  return false;
}

} // namespace

// ---------------------------------------------------------------- both paths, whole function

TEST(X25519Paths, PathsAgreeOnEdgeAndRandomInputs) {
  const auto paths = curve25519_paths::All();
  const Big& p = curve25519_ref::P();
  // u-coordinates at the edges: small-order points (0, 1, p - 1), values at and above p, the
  // ignored bit 255 on and off, all ones.
  std::vector<T32ByteArray> us;
  for (const Big& v :
       {Big(0), Big(1), Big(2), Big(9), p - Big(1), p, p + Big(1), p + Big(18), p + Big(19),
        Big::Pow2(255) - Big(1), Big::Pow2(254), Big::Pow2(64), Big::Pow2(128) - Big(1)}) {
    us.push_back(v.ToLE<32>());
    T32ByteArray top = v.ToLE<32>();
    top[31] |= 0x80;
    us.push_back(top);
  }
  std::mt19937_64 rng(64);
  for (int i = 0; i < 100; ++i)
    us.push_back(curve25519_ref::RandomBytes<32>(rng));
  // Scalars: all zeros and all ones (clamped to 2^254 and 2^255 - 8), and random ones.
  std::vector<T32ByteArray> scalars;
  scalars.push_back(T32ByteArray{});
  T32ByteArray ones;
  ones.fill(0xFF);
  scalars.push_back(ones);
  for (int i = 0; i < 6; ++i)
    scalars.push_back(curve25519_ref::RandomBytes<32>(rng));
  for (size_t i = 0; i < us.size(); ++i) {
    const T32ByteArray& n = scalars[i % scalars.size()];
    const T32ByteArray first = curve25519_paths::Run(paths[0], n, us[i]);
    for (size_t k = 1; k < paths.size(); ++k)
      EXPECT_EQ(curve25519_paths::Run(paths[k], n, us[i]), first)
          << paths[k].name << " against " << paths[0].name << ": u " << Hex(us[i].data(), 32)
          << " n " << Hex(n.data(), 32);
  }
}

TEST(X25519Paths, MulxDetectionAgreesWithTheCpuFlags) {
#ifdef LORQ_OSTREL_MULX
  EXPECT_EQ(MulxFieldAvailable(), CpuInfoHas({"bmi2", "adx"}));
#else
  EXPECT_FALSE(MulxFieldAvailable());
#endif
}

// ---------------------------------------------------------------- the four-limb field

#ifdef LORQ_OSTREL_MULX

namespace {

Big Value64(const TFieldElement64& f) {
  uint8_t s[32];
  std::memcpy(s, f.data(), 32); // x86-64: the limbs are the little-endian bytes
  return Big::FromLE(s, 32);
}

TFieldElement64 From(const Big& v) {
  const auto s = v.ToLE<32>();
  TFieldElement64 f;
  std::memcpy(f.data(), s.data(), 32);
  return f;
}

// 256-bit inputs where the carries and folds decide: around 0, p, 2p, 2^255 and 2^256, limbs
// at 2^64 - 1 beside empty ones; then random values over the whole range.
std::vector<TFieldElement64> Field64Inputs(int randomCount) {
  const Big& p = curve25519_ref::P();
  const Big top = Big::Pow2(256);
  std::vector<TFieldElement64> out;
  for (const Big& v : {Big(0),
                       Big(1),
                       Big(19),
                       Big(38),
                       Big(39),
                       p - Big(1),
                       p,
                       p + Big(1),
                       p + Big(37),
                       Big(2) * p - Big(1),
                       Big(2) * p,
                       Big(2) * p + Big(1),
                       Big::Pow2(255) - Big(1),
                       Big::Pow2(255),
                       top - Big(39),
                       top - Big(38),
                       top - Big(37),
                       top - Big(1),
                       Big::Pow2(64) - Big(1),
                       Big::Pow2(64),
                       Big::Pow2(192) - Big(1),
                       Big::Pow2(128)})
    out.push_back(From(v));
  out.push_back({~uint64_t(0), 0, ~uint64_t(0), 0});
  out.push_back({0, ~uint64_t(0), 0, ~uint64_t(0)});
  out.push_back({~uint64_t(0), ~uint64_t(0), ~uint64_t(0), 0});
  std::mt19937_64 rng(2560);
  for (int i = 0; i < randomCount; ++i)
    out.push_back({rng(), rng(), rng(), rng()});
  return out;
}

class Field64 : public ::testing::Test {
protected:
  void SetUp() override {
    if (!MulxFieldAvailable()) GTEST_SKIP() << "no BMI2/ADX on this processor";
  }
};

} // namespace

TEST_F(Field64, OperationsAgreeWithReferenceOnEveryPair) {
  const Big& p = curve25519_ref::P();
  const auto inputs = Field64Inputs(40);
  int checked = 0;
  for (const TFieldElement64& f : inputs)
    for (const TFieldElement64& g : inputs) {
      const Big fv = Value64(f), gv = Value64(g);
      const std::string at = Value64(f).ToHex() + " " + Value64(g).ToHex();
      TFieldElement64 h;
      Field64Mul(h, f, g);
      ASSERT_EQ(Value64(h).Mod(p), (fv * gv).Mod(p)) << "mul " << at;
      Field64Add(h, f, g);
      ASSERT_EQ(Value64(h).Mod(p), (fv + gv).Mod(p)) << "add " << at;
      Field64Sub(h, f, g);
      ASSERT_EQ(Value64(h).Mod(p), (fv - gv).Mod(p)) << "sub " << at;
      // Aliased outputs, as the ladder uses them.
      TFieldElement64 a = f, b = g;
      Field64Mul(a, a, g);
      Field64Sub(b, f, b);
      ASSERT_EQ(Value64(a).Mod(p), (fv * gv).Mod(p)) << "aliased mul " << at;
      ASSERT_EQ(Value64(b).Mod(p), (fv - gv).Mod(p)) << "aliased sub " << at;
      ++checked;
    }
  for (const TFieldElement64& f : inputs) {
    const Big fv = Value64(f);
    TFieldElement64 h = f;
    Field64Square(h, h);
    EXPECT_EQ(Value64(h).Mod(p), (fv * fv).Mod(p)) << "square " << fv.ToHex();
    Field64Mul121666(h, f);
    EXPECT_EQ(Value64(h).Mod(p), (Big(121666) * fv).Mod(p)) << "121666 " << fv.ToHex();
  }
  EXPECT_EQ(checked, static_cast<int>(inputs.size() * inputs.size()));
}

TEST_F(Field64, EncodingIsCanonicalAndDecodingDropsBit255) {
  const Big& p = curve25519_ref::P();
  for (const TFieldElement64& f : Field64Inputs(200)) {
    uint8_t s[32];
    Field64ToBytes(s, f);
    const Big v = Big::FromLE(s, 32);
    EXPECT_LT(v.Cmp(p), 0) << Value64(f).ToHex();
    EXPECT_EQ(v, Value64(f).Mod(p)) << Value64(f).ToHex();
    const auto raw = Value64(f).ToLE<32>();
    TFieldElement64 back;
    Field64FromBytes(back, raw.data());
    EXPECT_EQ(Value64(back), Value64(f).Mod(Big::Pow2(255))) << Value64(f).ToHex();
  }
}

TEST_F(Field64, InversionAgreesWithReference) {
  const Big& p = curve25519_ref::P();
  for (const TFieldElement64& f : Field64Inputs(10)) {
    TFieldElement64 h;
    Field64Invert(h, f);
    EXPECT_EQ(Value64(h).Mod(p), Value64(f).Mod(p).PowMod(p - Big(2), p)) // 1/f; 0 for 0
        << Value64(f).ToHex();
  }
}

TEST_F(Field64, FieldsAgreeWithTheFiveLimbField) {
  // The same 255-bit inputs decoded by both fields give the same canonical bytes after each
  // product, sum, difference and inversion.
  std::mt19937_64 rng(51);
  std::vector<std::array<uint8_t, 32>> encodings;
  const Big& p = curve25519_ref::P();
  for (const Big& v : {Big(0), Big(1), p - Big(1), p, p + Big(1), Big::Pow2(255) - Big(1)})
    encodings.push_back(v.ToLE<32>());
  for (int i = 0; i < 60; ++i)
    encodings.push_back(curve25519_ref::RandomBytes<32>(rng));
  auto same = [](const TFieldElement& f51, const TFieldElement64& f64) {
    uint8_t a[32], b[32];
    FieldToBytes(a, f51);
    Field64ToBytes(b, f64);
    return Hex(a, 32) == Hex(b, 32);
  };
  for (size_t i = 0; i < encodings.size(); ++i) {
    const auto& es = encodings[i];
    const auto& et = encodings[(i * 5 + 1) % encodings.size()];
    TFieldElement f, g, h;
    TFieldElement64 f4, g4, h4;
    FieldFromBytes(f, es.data());
    FieldFromBytes(g, et.data());
    Field64FromBytes(f4, es.data());
    Field64FromBytes(g4, et.data());
    ASSERT_TRUE(same(f, f4)) << i;
    FieldMul(h, f, g);
    Field64Mul(h4, f4, g4);
    EXPECT_TRUE(same(h, h4)) << "mul " << i;
    FieldSquare(h, f);
    Field64Square(h4, f4);
    EXPECT_TRUE(same(h, h4)) << "square " << i;
    FieldAdd(h, f, g);
    Field64Add(h4, f4, g4);
    EXPECT_TRUE(same(h, h4)) << "add " << i;
    FieldSub(h, f, g);
    Field64Sub(h4, f4, g4);
    EXPECT_TRUE(same(h, h4)) << "sub " << i;
    FieldMul121666(h, f);
    Field64Mul121666(h4, f4);
    EXPECT_TRUE(same(h, h4)) << "121666 " << i;
    if (i < 8) {
      FieldInvert(h, f);
      Field64Invert(h4, f4);
      EXPECT_TRUE(same(h, h4)) << "invert " << i;
    }
  }
}

#endif
