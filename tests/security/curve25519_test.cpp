// X25519 and Ed25519: the RFC vectors, agreement with OpenSSL, and the arithmetic underneath
// checked against an independent BIGNUM reference at the edges of its limb bounds.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "curve25519_paths.h"
#include "curve25519_ref.h"
#include "security/Curve25519.h"
#include "security/Curve25519Arith.h"

using namespace lorq;
using namespace lorq::ostrel;
using curve25519_ref::Big;

namespace {

TBytes FromHex(const std::string& hex) {
  TBytes out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

T32ByteArray Hex32(const std::string& hex) {
  const TBytes b = FromHex(hex);
  EXPECT_EQ(b.size(), 32u);
  T32ByteArray out{};
  std::memcpy(out.data(), b.data(), 32);
  return out;
}

template <class Bytes> std::string ToHex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

Big FieldValue(const TFieldElement& f) {
  return curve25519_ref::LimbValue(f).Mod(curve25519_ref::P());
}

// Largest limb the arithmetic takes: a sum of a few carried values.
constexpr uint64_t kIn = (uint64_t(1) << 54) - 1;
// Carried limbs: 51 bits, plus the carry a limb may receive after its own.
constexpr uint64_t kOut = (uint64_t(1) << 51) + (uint64_t(1) << 15);

bool Carried(const TFieldElement& h) {
  for (uint64_t limb : h)
    if (limb >= kOut) return false;
  return true;
}

// Field elements at and inside the input bounds: the extremes first, then random ones.
std::vector<TFieldElement> FieldInputs(int randomCount) {
  std::vector<TFieldElement> out;
  TFieldElement f;
  f.fill(kIn);
  out.push_back(f);
  for (int i = 0; i < 5; ++i)
    f[i] = (i & 1) ? 0 : kIn;
  out.push_back(f);
  for (int i = 0; i < 5; ++i)
    f[i] = (i & 1) ? kIn : 0;
  out.push_back(f);
  FieldZero(f);
  out.push_back(f);
  FieldOne(f);
  out.push_back(f);
  std::mt19937_64 rng(25519);
  for (int n = 0; n < randomCount; ++n) {
    for (int i = 0; i < 5; ++i)
      f[i] = rng() & kIn;
    out.push_back(f);
  }
  return out;
}

// 32-byte little-endian encodings of interesting field values (bit 255 may be set).
std::vector<std::array<uint8_t, 32>> FieldEncodings() {
  const Big& p = curve25519_ref::P();
  std::vector<Big> values = {Big(0),
                             Big(1),
                             Big(19),
                             p - Big(1),
                             p,
                             p + Big(1),
                             p + Big(18),
                             Big::Pow2(255) - Big(1),
                             Big::Pow2(254),
                             Big::Pow2(255) - Big(20)};
  std::vector<std::array<uint8_t, 32>> out;
  for (const Big& v : values)
    out.push_back(v.ToLE<32>());
  for (const Big& v : {Big(1), p - Big(1)}) { // with the ignored top bit set
    auto s = v.ToLE<32>();
    s[31] |= 0x80;
    out.push_back(s);
  }
  std::mt19937_64 rng(7748);
  for (int i = 0; i < 50; ++i)
    out.push_back(curve25519_ref::RandomBytes<32>(rng));
  return out;
}

} // namespace

// ---------------------------------------------------------------- field arithmetic

TEST(Curve25519Field, ProductsAgreeWithReferenceAndAreCarried) {
  const Big& p = curve25519_ref::P();
  const auto inputs = FieldInputs(200);
  for (size_t n = 0; n < inputs.size(); ++n) {
    const TFieldElement& f = inputs[n];
    const TFieldElement& g = inputs[(n * 7 + 3) % inputs.size()];
    const Big fv = FieldValue(f), gv = FieldValue(g);
    TFieldElement h;
    FieldMul(h, f, g);
    EXPECT_TRUE(Carried(h)) << "mul " << n;
    EXPECT_EQ(FieldValue(h), (fv * gv).Mod(p)) << "mul " << n;
    FieldSquare(h, f);
    EXPECT_TRUE(Carried(h)) << "square " << n;
    EXPECT_EQ(FieldValue(h), (fv * fv).Mod(p)) << "square " << n;
    FieldSquareDouble(h, f);
    EXPECT_TRUE(Carried(h)) << "square double " << n;
    EXPECT_EQ(FieldValue(h), (Big(2) * fv * fv).Mod(p)) << "square double " << n;
    FieldMul121666(h, f);
    EXPECT_TRUE(Carried(h)) << "121666 " << n;
    EXPECT_EQ(FieldValue(h), (Big(121666) * fv).Mod(p)) << "121666 " << n;
    // Subtraction and negation add a multiple of p to stay unsigned, and carry.
    FieldSub(h, f, g);
    EXPECT_TRUE(Carried(h)) << "sub " << n;
    EXPECT_EQ(FieldValue(h), (fv - gv).Mod(p)) << "sub " << n;
    FieldNeg(h, f);
    EXPECT_TRUE(Carried(h)) << "neg " << n;
    EXPECT_EQ(FieldValue(h), (Big(0) - fv).Mod(p)) << "neg " << n;
    // Aliased output, as the ladder uses it.
    TFieldElement a = f;
    FieldMul(a, a, g);
    EXPECT_EQ(FieldValue(a), (fv * gv).Mod(p)) << "aliased mul " << n;
  }
}

TEST(Curve25519Field, InversionAndPowerChain) {
  const Big& p = curve25519_ref::P();
  const Big e22523 = Big::Pow2(252) - Big(3);
  for (const TFieldElement& f : FieldInputs(20)) {
    const Big fv = FieldValue(f);
    TFieldElement h;
    FieldInvert(h, f);
    EXPECT_EQ(FieldValue(h), fv.PowMod(p - Big(2), p)); // 1/f, and 0 for 0
    FieldPow22523(h, f);
    EXPECT_EQ(FieldValue(h), fv.PowMod(e22523, p));
  }
}

TEST(Curve25519Field, ToBytesIsCanonical) {
  const Big& p = curve25519_ref::P();
  for (const TFieldElement& f : FieldInputs(200)) {
    uint8_t s[32];
    FieldToBytes(s, f);
    EXPECT_EQ(s[31] & 0x80, 0);
    EXPECT_EQ(ToHex(std::array<uint8_t, 32>(FieldValue(f).ToLE<32>())),
              ToHex(std::vector<uint8_t>(s, s + 32)));
    EXPECT_LT(Big::FromLE(s, 32).Cmp(p), 0);
  }
  // Values at p and just around it, reached through limbs that are not reduced.
  for (long long delta : {-1LL, 0LL, 1LL, 18LL, 19LL}) {
    const Big v = (p + Big(delta)).Mod(Big::Pow2(255));
    const auto enc = v.ToLE<32>();
    TFieldElement f;
    FieldFromBytes(f, enc.data());
    uint8_t s[32];
    FieldToBytes(s, f);
    EXPECT_EQ(Big::FromLE(s, 32), v.Mod(p)) << delta;
  }
}

TEST(Curve25519Field, FromBytesIgnoresBit255AndTakesValuesAboveP) {
  const Big& p = curve25519_ref::P();
  for (const auto& enc : FieldEncodings()) {
    TFieldElement h;
    FieldFromBytes(h, enc.data());
    auto clear = enc;
    clear[31] &= 0x7F;
    EXPECT_TRUE(Carried(h)) << ToHex(enc);
    EXPECT_EQ(FieldValue(h), Big::FromLE(clear.data(), 32).Mod(p)) << ToHex(enc);
  }
}

TEST(Curve25519Field, ConditionalSwapAndMoveByMask) {
  const auto inputs = FieldInputs(2);
  const TFieldElement f0 = inputs[5], g0 = inputs[6];
  for (uint32_t b : {0u, 1u}) {
    TFieldElement f = f0, g = g0;
    FieldCSwap(f, g, b);
    EXPECT_EQ(f, b ? g0 : f0);
    EXPECT_EQ(g, b ? f0 : g0);
    f = f0;
    FieldCMov(f, g0, b);
    EXPECT_EQ(f, b ? g0 : f0);
  }
}

TEST(Curve25519Field, Verify32ComparesEveryByte) {
  uint8_t x[32], y[32];
  for (int i = 0; i < 32; ++i)
    x[i] = y[i] = static_cast<uint8_t>(i * 37);
  EXPECT_EQ(Verify32(x, y), 0);
  for (int i = 0; i < 32; ++i) {
    for (uint8_t bit : {uint8_t(1), uint8_t(0x80)}) {
      y[i] ^= bit;
      EXPECT_EQ(Verify32(x, y), -1) << i;
      y[i] ^= bit;
    }
  }
}

// ---------------------------------------------------------------- tables

TEST(Curve25519Tables, ConstantsAndBaseMultiplesMatchTheirDefinition) {
  using namespace curve25519_ref;
  // Every coordinate must be exactly the limbs FieldFromBytes gives for its canonical encoding.
  auto limbsOf = [](const Big& v) {
    const auto enc = v.Mod(P()).ToLE<32>();
    TFieldElement f;
    FieldFromBytes(f, enc.data());
    return f;
  };
  auto expectPrecomp = [&](const TPrecompGE& t, const Point& a, const std::string& what) {
    EXPECT_EQ(t.YPlusX, limbsOf(a.y + a.x)) << what;
    EXPECT_EQ(t.YMinusX, limbsOf(a.y - a.x)) << what;
    EXPECT_EQ(t.XY2d, limbsOf(Big(2) * D() * a.x * a.y)) << what;
  };
  EXPECT_EQ(EdwardsD, limbsOf(D()));
  EXPECT_EQ(EdwardsD2, limbsOf(Big(2) * D()));
  EXPECT_EQ(ostrel::SqrtM1, limbsOf(curve25519_ref::SqrtM1()));
  EXPECT_EQ((curve25519_ref::SqrtM1() * curve25519_ref::SqrtM1()).Mod(P()), P() - Big(1));

  Point row = Base();
  for (int i = 0; i < 32; ++i) {
    Point entry = row;
    for (int j = 0; j < 8; ++j) {
      expectPrecomp(BaseMultiples[i][j], entry,
                    "BaseMultiples[" + std::to_string(i) + "][" + std::to_string(j) + "]");
      entry = Add(entry, row);
    }
    for (int k = 0; k < 8; ++k) // row := 256 * row
      row = Add(row, row);
  }
  const Point twoB = Add(Base(), Base());
  Point odd = Base();
  for (int j = 0; j < 8; ++j) {
    expectPrecomp(BaseOddMultiples[j], odd, "BaseOddMultiples[" + std::to_string(j) + "]");
    odd = Add(odd, twoB);
  }
}

// ---------------------------------------------------------------- scalars modulo L

namespace {

// Integers around multiples of L, where the final reduction steps decide.
std::vector<Big> ScalarEdgeValues(int bits) {
  const Big& l = curve25519_ref::L();
  const Big limit = Big::Pow2(bits);
  std::vector<Big> out;
  const std::vector<Big> offsets = {
      Big(0), Big(1), l - Big(1), Big::Pow2(252) - Big(1), Big::Pow2(252), Big::Pow2(252) + Big(1)};
  const std::vector<Big> multiples = {Big(0),
                                      Big(1),
                                      Big(2),
                                      Big(15),
                                      Big(16),
                                      Big::Pow2(100),
                                      Big::Pow2(255) - Big(1),
                                      Big::Pow2(259) - Big(1),
                                      Big::Pow2(259)};
  for (const Big& m : multiples)
    for (const Big& r : offsets) {
      const Big v = m * l + r;
      if (v.Cmp(limit) < 0) out.push_back(v);
    }
  out.push_back(limit - Big(1));
  out.push_back(Big::Pow2(bits - 1));
  return out;
}

} // namespace

TEST(Curve25519Scalar, ReduceAgreesWithReference) {
  const Big& l = curve25519_ref::L();
  std::vector<std::array<uint8_t, 64>> inputs;
  for (const Big& v : ScalarEdgeValues(512))
    inputs.push_back(v.ToLE<64>());
  std::mt19937_64 rng(8032);
  for (int i = 0; i < 300; ++i)
    inputs.push_back(curve25519_ref::RandomBytes<64>(rng));
  for (const auto& in : inputs) {
    auto s = in;
    ScalarReduce(s.data());
    const Big want = Big::FromLE(in.data(), 64).Mod(l);
    EXPECT_EQ(ToHex(std::vector<uint8_t>(s.begin(), s.begin() + 32)), ToHex(want.ToLE<32>()))
        << ToHex(in);
    EXPECT_TRUE(std::equal(s.begin() + 32, s.end(), in.begin() + 32)); // upper half untouched
  }
}

TEST(Curve25519Scalar, MulAddAgreesWithReference) {
  const Big& l = curve25519_ref::L();
  std::vector<std::array<uint8_t, 32>> values;
  for (const Big& v : ScalarEdgeValues(256))
    values.push_back(v.ToLE<32>());
  std::mt19937_64 rng(1);
  for (int i = 0; i < 40; ++i)
    values.push_back(curve25519_ref::RandomBytes<32>(rng));
  const size_t n = values.size();
  for (size_t i = 0; i < n * 4; ++i) {
    const auto& a = values[i % n];
    const auto& b = values[(i * 5 + 1) % n];
    const auto& c = values[(i * 11 + 2) % n];
    uint8_t out[40];
    std::memset(out, 0xA5, sizeof out);
    ScalarMulAdd(out + 4, a.data(), b.data(), c.data());
    const Big want =
        (Big::FromLE(a.data(), 32) * Big::FromLE(b.data(), 32) + Big::FromLE(c.data(), 32)).Mod(l);
    EXPECT_EQ(ToHex(std::vector<uint8_t>(out + 4, out + 36)), ToHex(want.ToLE<32>()))
        << ToHex(a) << " " << ToHex(b) << " " << ToHex(c);
    for (int k : {0, 1, 2, 3, 36, 37, 38, 39})
      EXPECT_EQ(out[k], 0xA5); // nothing written outside the 32 bytes
  }
}

TEST(Curve25519Scalar, CanonicalMeansBelowL) {
  const Big& l = curve25519_ref::L();
  struct Case {
    Big value;
    bool canonical;
  };
  const Case cases[] = {{Big(0), true},
                        {l - Big(1), true},
                        {l, false},
                        {l + Big(1), false},
                        {Big::Pow2(252), true},
                        {Big::Pow2(253) - Big(1), false},
                        {Big::Pow2(256) - Big(1), false}};
  for (const Case& c : cases)
    EXPECT_EQ(ScalarIsCanonical(c.value.ToLE<32>().data()), c.canonical) << c.value.ToHex();
}

// ---------------------------------------------------------------- group

namespace {

std::vector<std::array<uint8_t, 32>> GroupScalars(int randomCount) {
  const Big& l = curve25519_ref::L();
  std::vector<std::array<uint8_t, 32>> out;
  for (const Big& v : {Big(0), Big(1), Big(2), Big(8), Big(16), l - Big(1), l, l + Big(1),
                       Big::Pow2(252), Big::Pow2(255) - Big(1), Big::Pow2(253) - Big(1)})
    out.push_back(v.ToLE<32>());
  std::array<uint8_t, 32> s;
  for (uint8_t fill : {uint8_t(0x88), uint8_t(0x77), uint8_t(0xF8), uint8_t(0x08)}) {
    s.fill(fill); // digits at the carry boundary of the signed radix-16 recoding
    s[31] &= 0x7F;
    out.push_back(s);
  }
  std::mt19937_64 rng(2);
  for (int i = 0; i < randomCount; ++i) {
    s = curve25519_ref::RandomBytes<32>(rng);
    s[31] &= 0x7F;
    out.push_back(s);
  }
  return out;
}

} // namespace

TEST(Curve25519Group, ScalarMultBaseAgreesWithReference) {
  using namespace curve25519_ref;
  for (const auto& a : GroupScalars(24)) {
    TExtendedGE h;
    ScalarMultBase(h, a.data());
    uint8_t enc[32];
    ExtendedToBytes(enc, h);
    const Point want = Mul(Big::FromLE(a.data(), 32), Base());
    EXPECT_EQ(ToHex(std::vector<uint8_t>(enc, enc + 32)), ToHex(Encode(want))) << ToHex(a);
  }
}

TEST(Curve25519Group, SlidingDigitsRecodeTheScalar) {
  for (const auto& a : GroupScalars(40)) {
    int8_t r[256];
    SlideDigits(r, a.data());
    Big sum;
    for (int i = 0; i < 256; ++i) {
      if (r[i] == 0) continue;
      EXPECT_TRUE((r[i] & 1) && r[i] >= -15 && r[i] <= 15) << ToHex(a) << " digit " << i;
      sum = sum + Big(r[i]) * Big::Pow2(i);
    }
    EXPECT_EQ(sum, Big::FromLE(a.data(), 32)) << ToHex(a);
  }
}

TEST(Curve25519Group, DoubleScalarMultAgreesWithReference) {
  using namespace curve25519_ref;
  const auto scalars = GroupScalars(10);
  std::mt19937_64 rng(3);
  for (size_t i = 0; i < scalars.size(); ++i) {
    auto a = scalars[i], b = scalars[(i * 3 + 1) % scalars.size()];
    a[31] &= 0x1F; // below 2^253: hashes reduced mod L and checked S values
    b[31] &= 0x1F;
    const Point A = Mul(Big::FromLE(RandomBytes<32>(rng).data(), 32), Base());
    const auto encA = Encode(A);
    TExtendedGE negA;
    ASSERT_TRUE(PointFromBytesNegated(negA, encA.data()));
    TProjectiveGE r;
    DoubleScalarMultVartime(r, a.data(), negA, b.data());
    uint8_t enc[32];
    ProjectiveToBytes(enc, r);
    // a*(-A) + b*B
    const Big aNeg = (L() - Big::FromLE(a.data(), 32).Mod(L())).Mod(L());
    const Point want = Add(Mul(aNeg, A), Mul(Big::FromLE(b.data(), 32), Base()));
    EXPECT_EQ(ToHex(std::vector<uint8_t>(enc, enc + 32)), ToHex(Encode(want)))
        << ToHex(a) << " " << ToHex(b);
  }
}

TEST(Curve25519Group, DecodingTakesOnlyCanonicalPoints) {
  using namespace curve25519_ref;
  struct Case {
    const char* what;
    Big y;
    bool sign;
    bool valid;
  };
  const Case cases[] = {
      {"identity", Big(1), false, true},
      {"order 2: y = -1", P() - Big(1), false, true},
      {"base point", Base().y, false, true},
      {"y = p", P(), false, false},
      {"y = p + 1 (identity unreduced)", P() + Big(1), false, false},
      {"y = 2^255 - 1", Big::Pow2(255) - Big(1), false, false},
      {"y = 2 (no x)", Big(2), false, false},
      {"x = 0 with the sign bit, y = 1", Big(1), true, false},
      {"x = 0 with the sign bit, y = -1", P() - Big(1), true, false},
  };
  for (const Case& c : cases) {
    auto enc = c.y.ToLE<32>();
    if (c.sign) enc[31] |= 0x80;
    TExtendedGE h;
    ASSERT_EQ(PointFromBytesNegated(h, enc.data()), c.valid) << c.what;
    if (!c.valid) continue;
    Big x;
    ASSERT_TRUE(RecoverX(c.y, c.sign, x));
    // The result is the negated point: (-x, y).
    TFieldElement recip, hx, hy;
    FieldInvert(recip, h.Z);
    FieldMul(hx, h.X, recip);
    FieldMul(hy, h.Y, recip);
    EXPECT_EQ(FieldValue(hx), (P() - x).Mod(P())) << c.what;
    EXPECT_EQ(FieldValue(hy), c.y) << c.what;
  }
  // Random points decode to their negation and encode back.
  std::mt19937_64 rng(4);
  for (int i = 0; i < 20; ++i) {
    const Point a = Mul(Big::FromLE(RandomBytes<32>(rng).data(), 32), Base());
    auto enc = Encode(a);
    TExtendedGE h;
    ASSERT_TRUE(PointFromBytesNegated(h, enc.data()));
    uint8_t back[32];
    ExtendedToBytes(back, h);
    enc[31] ^= 0x80; // -(x, y) = (-x, y): only the sign bit differs (x != 0 here)
    EXPECT_EQ(ToHex(std::vector<uint8_t>(back, back + 32)), ToHex(enc));
  }
}

// ---------------------------------------------------------------- X25519

TEST(X25519, Rfc7748Vectors) {
  struct Vector {
    const char* scalar;
    const char* u;
    const char* out;
  };
  // RFC 7748 section 5.2; the second u has bit 255 set, which must be ignored.
  const Vector vectors[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& path : curve25519_paths::All())
    for (const Vector& v : vectors)
      EXPECT_EQ(ToHex(curve25519_paths::Run(path, Hex32(v.scalar), Hex32(v.u))), v.out)
          << path.name;
}

TEST(X25519, Rfc7748IteratedVector) {
  for (const auto& path : curve25519_paths::All()) {
    // k = u = 9; then k, u := X25519(k, u), k.
    T32ByteArray k{}, u{};
    k[0] = u[0] = 9;
    auto step = [&] {
      const T32ByteArray r = curve25519_paths::Run(path, k, u);
      u = k;
      k = r;
    };
    step();
    EXPECT_EQ(ToHex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079")
        << path.name;
    for (int i = 1; i < 1000; ++i)
      step();
    EXPECT_EQ(ToHex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51")
        << path.name;
  }
}

TEST(X25519, Rfc7748DiffieHellman) {
  const T32ByteArray alicePriv =
      Hex32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const T32ByteArray bobPriv =
      Hex32("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  T32ByteArray nine{};
  nine[0] = 9;
  for (const auto& path : curve25519_paths::All()) {
    const T32ByteArray alicePub = curve25519_paths::Run(path, alicePriv, nine);
    const T32ByteArray bobPub = curve25519_paths::Run(path, bobPriv, nine);
    EXPECT_EQ(ToHex(alicePub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a")
        << path.name;
    EXPECT_EQ(ToHex(bobPub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f")
        << path.name;
    const T32ByteArray k1 = curve25519_paths::Run(path, alicePriv, bobPub);
    const T32ByteArray k2 = curve25519_paths::Run(path, bobPriv, alicePub);
    EXPECT_EQ(ToHex(k1), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742")
        << path.name;
    EXPECT_EQ(k1, k2) << path.name;
  }
}

TEST(X25519, UCoordinateIsTakenModuloPWithBit255Ignored) {
  const Big& p = curve25519_ref::P();
  std::mt19937_64 rng(5);
  const T32ByteArray n = curve25519_ref::RandomBytes<32>(rng);
  const Big u = Big::FromLE(curve25519_ref::RandomBytes<32>(rng).data(), 32).Mod(Big::Pow2(255));
  for (const auto& path : curve25519_paths::All()) {
    auto mult = [&](const Big& v, bool topBit) {
      T32ByteArray ub = v.ToLE<32>();
      if (topBit) ub[31] |= 0x80;
      return curve25519_paths::Run(path, n, ub);
    };
    struct Case {
      Big u, same;
    };
    const Case cases[] = {
        {p + Big(1), Big(1)},
        {p + Big(9), Big(9)},
        {p, Big(0)},
        {Big::Pow2(255) - Big(1), Big(18)},
    };
    for (const Case& c : cases)
      EXPECT_EQ(mult(c.u, false), mult(c.same, false)) << path.name << " " << c.u.ToHex();
    EXPECT_EQ(mult(u, true), mult(u, false)) << path.name;
    // Points of small order give all zeros, returned like any other output.
    const T32ByteArray zero{};
    EXPECT_EQ(mult(Big(0), false), zero) << path.name;
    EXPECT_EQ(mult(Big(1), false), zero) << path.name;
  }
}

// ---------------------------------------------------------------- Ed25519

namespace {

struct Ed25519Vector {
  const char* name;
  const char* secretKey;
  const char* publicKey;
  std::string message; // hex
  const char* signature;
};

// RFC 8032 section 7.1.
const std::string kTest1024Message =
    "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98"
    "fa6e264bf09efe12ee50f8f54e9f77b1e355f6c50544e23fb1433ddf73be84d8"
    "79de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d"
    "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc"
    "1a858efcb8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82d522c4fe"
    "ba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
    "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbef"
    "efd75499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7"
    "aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1"
    "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2"
    "d17ba70eb6248e594e1a2297acbbb39d502f1a8c6eb6f1ce22b3de1a1f40cc24"
    "554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
    "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc"
    "2732e69485bbc9c90bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b07"
    "07e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba"
    "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51a"
    "ddd3b75a2b1ae0784504df543af8969be3ea7082ff7fc9888c144da2af58429e"
    "c96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
    "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c"
    "42f58c30c04aafdb038dda0847dd988dcda6f3bfd15c4b4c4525004aa06eeff8"
    "ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
    "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08"
    "d78ff4ef5d63653a65040cf9bfd4aca7984a74d37145986780fc0b16ac451649"
    "de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
    "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a3"
    "2ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e"
    "6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f"
    "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b5"
    "0d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d90d11faa933a15ef1"
    "369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
    "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c"
    "0618983f8741c5ef68d3a101e8a3b8cac60c905c15fc910840b94c00a0b9d0";

const Ed25519Vector kEd25519Vectors[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
     "b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
     "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984d"
     "c6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST 1024", "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
     "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e", kTest1024Message,
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436"
     "d94b5e8fcd4f681e30a6ac00a9704a188a03"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fe"
     "ebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431"
     "e0303dca179c138ac17ad9bef1177331a704"},
};

// The reference side: OpenSSL's own X25519 and Ed25519.
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

PkeyPtr RawKey(int type, bool priv, const uint8_t* key) {
  PkeyPtr k(priv ? EVP_PKEY_new_raw_private_key(type, nullptr, key, 32)
                 : EVP_PKEY_new_raw_public_key(type, nullptr, key, 32));
  EXPECT_TRUE(k);
  return k;
}

T32ByteArray OpenSSLPublicKey(int type, const T32ByteArray& priv) {
  T32ByteArray pub{};
  size_t len = pub.size();
  auto k = RawKey(type, true, priv.data());
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(k.get(), pub.data(), &len), 1);
  return pub;
}

T32ByteArray OpenSSLX25519(const T32ByteArray& priv, const T32ByteArray& peer) {
  auto k = RawKey(EVP_PKEY_X25519, true, priv.data());
  auto p = RawKey(EVP_PKEY_X25519, false, peer.data());
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new(k.get(), nullptr),
                                                             EVP_PKEY_CTX_free);
  T32ByteArray out{};
  size_t len = out.size();
  EXPECT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), p.get()), 1);
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out.data(), &len), 1);
  return out;
}

TBytes OpenSSLEd25519Sign(const T32ByteArray& secretKey, const TBytes& message) {
  auto k = RawKey(EVP_PKEY_ED25519, true, secretKey.data());
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  TBytes sig(64);
  size_t len = sig.size();
  const uint8_t empty = 0;
  EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.get()), 1);
  EXPECT_EQ(EVP_DigestSign(ctx.get(), sig.data(), &len, message.empty() ? &empty : message.data(),
                           message.size()),
            1);
  return sig;
}

bool OpenSSLEd25519Verify(const T32ByteArray& publicKey, const TBytes& message, const TBytes& sig) {
  auto k = RawKey(EVP_PKEY_ED25519, false, publicKey.data());
  if (!k) return false;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const uint8_t empty = 0;
  EXPECT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()), 1);
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(),
                          message.empty() ? &empty : message.data(), message.size()) == 1;
}

TBytes WithScalarS(const TBytes& sig, const Big& s) {
  TBytes out(sig.begin(), sig.begin() + 32);
  const auto enc = s.ToLE<32>();
  out.insert(out.end(), enc.begin(), enc.end());
  return out;
}

} // namespace

TEST(Ed25519, Rfc8032Vectors) {
  for (const Ed25519Vector& v : kEd25519Vectors) {
    const T32ByteArray sk = Hex32(v.secretKey);
    const T32ByteArray want = Hex32(v.publicKey);
    const TBytes msg = FromHex(v.message);
    T32ByteArray pk{};
    Ed25519PublicKey(sk, pk);
    EXPECT_EQ(ToHex(pk), v.publicKey) << v.name;
    const TBytes sig = Ed25519Sign(msg, sk, want);
    EXPECT_EQ(ToHex(sig), v.signature) << v.name;
    EXPECT_TRUE(Ed25519Verify(msg, FromHex(v.signature), want)) << v.name;
  }
}

TEST(Ed25519, SigningRefusesAPublicKeyOfAnotherSecretKey) {
  // Two signatures of one message under one nonce but different keys in k would give the secret
  // scalar away, so a wrong key is an error rather than a signature.
  const Ed25519Vector& v1 = kEd25519Vectors[1];
  const Ed25519Vector& v2 = kEd25519Vectors[2];
  const TBytes msg = FromHex(v1.message);
  T32ByteArray otherKey = Hex32(v2.publicKey);
  try {
    Ed25519Sign(msg, Hex32(v1.secretKey), otherKey);
    ADD_FAILURE() << "signed with a public key of another secret key";
  } catch (const EVyError& e) {
    EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seInvalidInputArg);
  }
  T32ByteArray ownKey = Hex32(v1.publicKey);
  ownKey[0] ^= 1;
  EXPECT_THROW(Ed25519Sign(msg, Hex32(v1.secretKey), ownKey), EVyError);
  EXPECT_EQ(ToHex(Ed25519Sign(msg, Hex32(v1.secretKey), Hex32(v1.publicKey))), v1.signature);

  // Once a pair has been checked (and remembered), neither half of it vouches for another key,
  // also after other pairs have pushed it out and it is checked again.
  const T32ByteArray sk1 = Hex32(v1.secretKey), pk1 = Hex32(v1.publicKey);
  const T32ByteArray sk2 = Hex32(v2.secretKey), pk2 = Hex32(v2.publicKey);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(ToHex(Ed25519Sign(msg, sk1, pk1)), v1.signature);
    EXPECT_EQ(ToHex(Ed25519Sign(FromHex(v2.message), sk2, pk2)), v2.signature);
    EXPECT_THROW(Ed25519Sign(msg, sk1, pk2), EVyError);
    EXPECT_THROW(Ed25519Sign(msg, sk2, pk1), EVyError);
    EXPECT_THROW(Ed25519Sign(msg, sk1, ownKey), EVyError);
    for (const Ed25519Vector& v : kEd25519Vectors) // more pairs than are remembered
      Ed25519Sign(msg, Hex32(v.secretKey), Hex32(v.publicKey));
  }
}

TEST(Ed25519, VerificationRejectsMalformedSignatures) {
  const Big& l = curve25519_ref::L();
  const Ed25519Vector& v = kEd25519Vectors[3]; // TEST 1024
  const T32ByteArray pk = Hex32(v.publicKey);
  const TBytes msg = FromHex(v.message);
  const TBytes sig = FromHex(v.signature);
  ASSERT_TRUE(Ed25519Verify(msg, sig, pk));
  const Big s = Big::FromLE(sig.data() + 32, 32);

  struct Case {
    const char* what;
    TBytes message, signature;
  };
  std::vector<Case> cases = {
      {"empty signature", msg, {}},
      {"63 bytes", msg, TBytes(sig.begin(), sig.end() - 1)},
      {"65 bytes", msg,
       [&] {
         TBytes b = sig;
         b.push_back(0);
         return b;
       }()},
      {"S + L (the same scalar mod L)", msg, WithScalarS(sig, s + l)},
      {"S = L", msg, WithScalarS(sig, l)},
      {"S = 2^256 - 1", msg, WithScalarS(sig, Big::Pow2(256) - Big(1))},
      {"message one byte shorter", TBytes(msg.begin(), msg.end() - 1), sig},
      {"message with a trailing zero",
       [&] {
         TBytes b = msg;
         b.push_back(0);
         return b;
       }(),
       sig},
  };
  for (uint8_t top : {uint8_t(0x20), uint8_t(0x40), uint8_t(0x80)}) {
    TBytes b = sig;
    b[63] |= top;
    cases.push_back({"top bits of S set", msg, b});
  }
  for (size_t i : {size_t(0), msg.size() / 2, msg.size() - 1}) {
    TBytes b = msg;
    b[i] ^= 0x01;
    cases.push_back({"message bit flipped", b, sig});
  }
  for (const Case& c : cases) {
    EXPECT_FALSE(Ed25519Verify(c.message, c.signature, pk)) << c.what;
    if (c.signature.size() == 64) { // OpenSSL draws the same line
      EXPECT_FALSE(OpenSSLEd25519Verify(pk, c.message, c.signature)) << c.what;
    }
  }
  // Every single bit of the signature matters.
  for (int bit = 0; bit < 512; ++bit) {
    TBytes b = sig;
    b[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    EXPECT_FALSE(Ed25519Verify(msg, b, pk)) << "signature bit " << bit;
  }
}

TEST(Ed25519, VerificationTakesOnlyCanonicalPublicKeys) {
  using namespace curve25519_ref;
  const Ed25519Vector& v = kEd25519Vectors[0];
  const TBytes sig = FromHex(v.signature);
  // Under the identity key S*B = R holds for any message when R = r*B and S = r; so the identity
  // in a second spelling is a key that verifies everything, and only the canonical form may be
  // taken. (The canonical identity itself is a valid, if useless, key.)
  const Big r(1234567);
  TBytes forged(32);
  const auto encR = Encode(Mul(r, Base()));
  std::memcpy(forged.data(), encR.data(), 32);
  const auto encS = r.ToLE<32>();
  forged.insert(forged.end(), encS.begin(), encS.end());
  const TBytes msg = {'a', 'n', 'y'};
  auto key = [](const Big& y, bool sign) {
    T32ByteArray k = y.ToLE<32>();
    if (sign) k[31] |= 0x80;
    return k;
  };
  EXPECT_TRUE(Ed25519Verify(msg, forged, key(Big(1), false))); // the cofactorless equation holds
  struct Case {
    const char* what;
    T32ByteArray key;
  };
  const Case cases[] = {
      {"identity as y = p + 1", key(P() + Big(1), false)},
      {"identity with the sign bit set (x = 0)", key(Big(1), true)},
      {"order 2 point with the sign bit set (x = 0)", key(P() - Big(1), true)},
      {"y = p", key(P(), false)},
      {"y = 2^255 - 1", key(Big::Pow2(255) - Big(1), false)},
      {"y = 2 has no x", key(Big(2), false)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Ed25519Verify(msg, forged, c.key)) << c.what;
    EXPECT_FALSE(Ed25519Verify(FromHex(v.message), sig, c.key)) << c.what;
  }
  // A key with a flipped bit is another (or no) point.
  T32ByteArray pk = Hex32(v.publicKey);
  pk[0] ^= 1;
  EXPECT_FALSE(Ed25519Verify(FromHex(v.message), sig, pk));
}

// ---------------------------------------------------------------- agreement with OpenSSL

// 10,000 random keys, split over four threads: the operations keep no state, so they must also
// agree when several run at once.
TEST(Curve25519OpenSSL, TenThousandRandomKeysAgree) {
  constexpr int kThreads = 4, kPerThread = 2500;
  std::atomic<int> failures{0}, done{0};
  auto worker = [&](int seed) {
    std::mt19937_64 rng(20260101 + seed);
    T32ByteArray nine{};
    nine[0] = 9;
    for (int i = 0; i < kPerThread && failures < 5; ++i) {
      // X25519: public keys and a shared secret with a peer of OpenSSL's.
      const T32ByteArray priv = curve25519_ref::RandomBytes<32>(rng);
      const T32ByteArray peerPriv = curve25519_ref::RandomBytes<32>(rng);
      const T32ByteArray peerPub = OpenSSLPublicKey(EVP_PKEY_X25519, peerPriv);
      T32ByteArray pub, shared;
      Curve25519ScalarMult(pub, priv, nine);
      Curve25519ScalarMult(shared, priv, peerPub);
      if (pub != OpenSSLPublicKey(EVP_PKEY_X25519, priv) ||
          shared != OpenSSLX25519(priv, peerPub)) {
        ADD_FAILURE() << "X25519 differs for private key " << ToHex(priv);
        ++failures;
      }

      // Ed25519: key, signature (deterministic, so byte for byte) and verification.
      const T32ByteArray sk = curve25519_ref::RandomBytes<32>(rng);
      TBytes msg(rng() % 200);
      for (auto& b : msg)
        b = static_cast<uint8_t>(rng());
      T32ByteArray pk{};
      Ed25519PublicKey(sk, pk);
      const TBytes sig = Ed25519Sign(msg, sk, pk);
      const bool valid = Ed25519Verify(msg, sig, pk);
      TBytes bad = sig;
      bad[rng() % 64] ^= static_cast<uint8_t>(1 << (rng() % 8));
      if (pk != OpenSSLPublicKey(EVP_PKEY_ED25519, sk) || sig != OpenSSLEd25519Sign(sk, msg) ||
          !valid || Ed25519Verify(msg, bad, pk)) {
        ADD_FAILURE() << "Ed25519 differs for secret key " << ToHex(sk) << " message "
                      << ToHex(msg);
        ++failures;
      }
      ++done;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back(worker, t);
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(done, kThreads * kPerThread);
}
