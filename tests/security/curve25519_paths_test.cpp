// The two X25519 paths: four 64-bit limbs with mulx/adcx/adox (chosen when the processor has
// BMI2 and ADX) and the portable five-limb field. Each is checked against the BIGNUM reference
// and against the other, at the edges of the 256-bit limb range and modulo p.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "curve25519_ref.h"
#include "security/Ostrel.h"
#include "security/OstrelArith.h"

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

T32ByteArray Hex32(const char* hex) {
  T32ByteArray out{};
  for (size_t i = 0; i < 32; ++i)
    out[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  return out;
}

using TX25519 = void (*)(uint8_t*, const uint8_t*, const uint8_t*);

struct TPath {
  const char* name;
  TX25519 fn;
};

// Every path this processor can run; the portable one always.
std::vector<TPath> Paths() {
  std::vector<TPath> out = {{"portable", &X25519Portable}};
#ifdef LORQ_OSTREL_MULX
  if (MulxFieldAvailable()) out.push_back({"mulx", &X25519Mulx});
#endif
  return out;
}

T32ByteArray RunPath(const TPath& path, const T32ByteArray& n, const T32ByteArray& u) {
  T32ByteArray q;
  path.fn(q.data(), n.data(), u.data());
  return q;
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

TEST(X25519Paths, Rfc7748VectorsOnEveryPath) {
  struct Vector {
    const char* scalar;
    const char* u;
    const char* out;
  };
  // Section 5.2 (the second u has bit 255 set), then section 6.1's key pairs and shared secret.
  const Vector vectors[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "0900000000000000000000000000000000000000000000000000000000000000",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "0900000000000000000000000000000000000000000000000000000000000000",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  for (const TPath& path : Paths())
    for (const Vector& v : vectors) {
      const T32ByteArray q = RunPath(path, Hex32(v.scalar), Hex32(v.u));
      EXPECT_EQ(Hex(q.data(), 32), v.out) << path.name << " " << v.scalar;
    }
}

TEST(X25519Paths, Rfc7748IteratedVectorOnEveryPath) {
  for (const TPath& path : Paths()) {
    // k = u = 9; then k, u := X25519(k, u), k.
    T32ByteArray k{}, u{};
    k[0] = u[0] = 9;
    for (int i = 1; i <= 1000; ++i) {
      const T32ByteArray r = RunPath(path, k, u);
      u = k;
      k = r;
      if (i == 1) {
        EXPECT_EQ(Hex(k.data(), 32),
                  "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079")
            << path.name;
      }
    }
    EXPECT_EQ(Hex(k.data(), 32), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51")
        << path.name;
  }
}

TEST(X25519Paths, PathsAgreeOnEdgeAndRandomInputs) {
  const auto paths = Paths();
  if (paths.size() < 2) GTEST_SKIP() << "this processor runs the portable path only";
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
  // Scalars: all zeros and all ones (both clamped to the same extremes), and random ones.
  std::vector<T32ByteArray> scalars;
  scalars.push_back(T32ByteArray{});
  T32ByteArray ones;
  ones.fill(0xFF);
  scalars.push_back(ones);
  for (int i = 0; i < 6; ++i)
    scalars.push_back(curve25519_ref::RandomBytes<32>(rng));
  for (size_t i = 0; i < us.size(); ++i) {
    const T32ByteArray& n = scalars[i % scalars.size()];
    EXPECT_EQ(RunPath(paths[0], n, us[i]), RunPath(paths[1], n, us[i]))
        << "u " << Hex(us[i].data(), 32) << " n " << Hex(n.data(), 32);
  }
}

TEST(X25519Paths, DispatchFollowsTheProcessor) {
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
