#include "security/Curve25519Arith.h"

#include "security/Curve25519Ladder.h"

namespace lorq::ostrel {

namespace {

using u128 = unsigned __int128;
constexpr uint64_t kMask51 = (uint64_t(1) << 51) - 1;

// The end of a product: the carry out of the top column re-enters limb 0 times 19 (2^255 = 19
// mod p), and limb 0 passes its excess to limb 1, which then holds at most 2^15 more than 51 bits.
// For limbs below 2^54 the top column stays below 2^111, so 19 times its carry fits 64 bits.
inline void FoldTop(TFieldElement& h, u128 top) {
  h[4] = static_cast<uint64_t>(top) & kMask51;
  h[0] += 19 * static_cast<uint64_t>(top >> 51);
  h[1] += h[0] >> 51;
  h[0] &= kMask51;
}

// One carry pass over 64-bit limbs below 2^63: every limb ends below 2^51 but limb 0, which takes
// 19 times the top carry.
inline void CarryLimbs(TFieldElement& h) {
  h[1] += h[0] >> 51;
  h[0] &= kMask51;
  h[2] += h[1] >> 51;
  h[1] &= kMask51;
  h[3] += h[2] >> 51;
  h[2] &= kMask51;
  h[4] += h[3] >> 51;
  h[3] &= kMask51;
  h[0] += 19 * (h[4] >> 51);
  h[4] &= kMask51;
}

// 16p, limb by limb: added before a subtraction so that no limb below 2^54 can go negative.
constexpr uint64_t kSixteenP0 = 16 * ((uint64_t(1) << 51) - 19);
constexpr uint64_t kSixteenPi = 16 * kMask51;
// 2p, for subtracting a carried element (limbs below 2^51 + 2^15) without a carry: the result
// stays below 2^53 and can go straight into a product.
constexpr uint64_t kTwoP0 = 2 * ((uint64_t(1) << 51) - 19);
constexpr uint64_t kTwoPi = 2 * kMask51;

inline void SubCarried(TFieldElement& h, const TFieldElement& f, const TFieldElement& g) {
  h[0] = f[0] + kTwoP0 - g[0];
  for (int i = 1; i < 5; ++i)
    h[i] = f[i] + kTwoPi - g[i];
}

// The five columns are summed independently (their products overlap in the pipeline), then
// carried in one chain; the values are those of carrying each column into the next as it forms.
inline void CarryColumns(TFieldElement& h, u128 c0, u128 c1, u128 c2, u128 c3, u128 c4) {
  h[0] = static_cast<uint64_t>(c0) & kMask51;
  c1 += c0 >> 51;
  h[1] = static_cast<uint64_t>(c1) & kMask51;
  c2 += c1 >> 51;
  h[2] = static_cast<uint64_t>(c2) & kMask51;
  c3 += c2 >> 51;
  h[3] = static_cast<uint64_t>(c3) & kMask51;
  c4 += c3 >> 51;
  FoldTop(h, c4);
}

inline void MulColumns(TFieldElement& h, const TFieldElement& f, const TFieldElement& g) {
  // 19 * g[j] stays below 2^59 for limbs below 2^54.
  const uint64_t f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4];
  const uint64_t g0 = g[0], g1 = g[1], g2 = g[2], g3 = g[3], g4 = g[4];
  const uint64_t g1x19 = 19 * g1, g2x19 = 19 * g2, g3x19 = 19 * g3, g4x19 = 19 * g4;
  CarryColumns(
      h, u128(f0) * g0 + u128(f1) * g4x19 + u128(f2) * g3x19 + u128(f3) * g2x19 + u128(f4) * g1x19,
      u128(f0) * g1 + u128(f1) * g0 + u128(f2) * g4x19 + u128(f3) * g3x19 + u128(f4) * g2x19,
      u128(f0) * g2 + u128(f1) * g1 + u128(f2) * g0 + u128(f3) * g4x19 + u128(f4) * g3x19,
      u128(f0) * g3 + u128(f1) * g2 + u128(f2) * g1 + u128(f3) * g0 + u128(f4) * g4x19,
      u128(f0) * g4 + u128(f1) * g3 + u128(f2) * g2 + u128(f3) * g1 + u128(f4) * g0);
}

// The columns of f * f, each symmetric pair once and doubled.
inline void SquareColumns(TFieldElement& h, const TFieldElement& f) {
  const uint64_t f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4];
  const uint64_t d0 = 2 * f0, d1 = 2 * f1;
  const uint64_t f3x19 = 19 * f3, f4x19 = 19 * f4;
  const uint64_t f3x38 = 2 * f3x19, f4x38 = 2 * f4x19;
  CarryColumns(h, u128(f0) * f0 + u128(f1) * f4x38 + u128(f2) * f3x38,
               u128(d0) * f1 + u128(f2) * f4x38 + u128(f3) * f3x19,
               u128(d0) * f2 + u128(f1) * f1 + u128(f3) * f4x38,
               u128(d0) * f3 + u128(d1) * f2 + u128(f4) * f4x19,
               u128(d0) * f4 + u128(d1) * f3 + u128(f2) * f2);
}

inline uint64_t Load8(const uint8_t* s) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | s[i];
  return v;
}

inline void Store8(uint8_t* s, uint64_t v) {
  for (int i = 0; i < 8; ++i, v >>= 8)
    s[i] = static_cast<uint8_t>(v);
}

// The five-limb field as the shared ladder and power chain take it. Sub is the uncarried one: its
// result (limbs below 2^53) goes straight into a product.
struct TField51 {
  using Element = TFieldElement;
  static void Zero(Element& h) { h.fill(0); }
  static void One(Element& h) {
    h.fill(0);
    h[0] = 1;
  }
  static void Add(Element& h, const Element& f, const Element& g) { FieldAdd(h, f, g); }
  static void Sub(Element& h, const Element& f, const Element& g) { SubCarried(h, f, g); }
  static void Mul(Element& h, const Element& f, const Element& g) { MulColumns(h, f, g); }
  static void Square(Element& h, const Element& f) { SquareColumns(h, f); }
  static void Mul121666(Element& h, const Element& f) { FieldMul121666(h, f); }
  static void CSwap(Element& f, Element& g, uint64_t mask) { MaskSwap(f, g, mask); }
};

} // namespace

// ---- field ----

void FieldZero(TFieldElement& h) {
  h.fill(0);
}

void FieldOne(TFieldElement& h) {
  h.fill(0);
  h[0] = 1;
}

void FieldAdd(TFieldElement& h, const TFieldElement& f, const TFieldElement& g) {
  for (int i = 0; i < 5; ++i)
    h[i] = f[i] + g[i];
}

void FieldSub(TFieldElement& h, const TFieldElement& f, const TFieldElement& g) {
  h[0] = f[0] + kSixteenP0 - g[0];
  for (int i = 1; i < 5; ++i)
    h[i] = f[i] + kSixteenPi - g[i];
  CarryLimbs(h);
}

void FieldNeg(TFieldElement& h, const TFieldElement& f) {
  h[0] = kSixteenP0 - f[0];
  for (int i = 1; i < 5; ++i)
    h[i] = kSixteenPi - f[i];
  CarryLimbs(h);
}

void FieldMul(TFieldElement& h, const TFieldElement& f, const TFieldElement& g) {
  MulColumns(h, f, g);
}

void FieldSquare(TFieldElement& h, const TFieldElement& f) {
  SquareColumns(h, f);
}

void FieldSquareDouble(TFieldElement& h, const TFieldElement& f) {
  SquareColumns(h, f);
  for (auto& limb : h)
    limb += limb;
  CarryLimbs(h);
}

void FieldMul121666(TFieldElement& h, const TFieldElement& f) {
  u128 t = u128(f[0]) * 121666;
  for (int i = 0; i < 4; ++i) {
    h[i] = static_cast<uint64_t>(t) & kMask51;
    t = (t >> 51) + u128(f[i + 1]) * 121666;
  }
  FoldTop(h, t);
}

void FieldInvert(TFieldElement& h, const TFieldElement& f) {
  Invert<TField51>(h, f);
}

void FieldPow22523(TFieldElement& h, const TFieldElement& f) {
  TFieldElement z250, z11;
  Pow2250<TField51>(z250, z11, f);
  SquareTimes<TField51>(z250, z250, 2);
  FieldMul(h, z250, f);
}

void FieldCSwap(TFieldElement& f, TFieldElement& g, uint32_t b) {
  const uint64_t mask = 0 - static_cast<uint64_t>(b);
  for (int i = 0; i < 5; ++i) {
    const uint64_t x = (f[i] ^ g[i]) & mask;
    f[i] ^= x;
    g[i] ^= x;
  }
}

void FieldCMov(TFieldElement& f, const TFieldElement& g, uint32_t b) {
  const uint64_t mask = 0 - static_cast<uint64_t>(b);
  for (int i = 0; i < 5; ++i)
    f[i] ^= (f[i] ^ g[i]) & mask;
}

void FieldFromBytes(TFieldElement& h, const uint8_t* s) {
  // 51 bits at bit offsets 0, 51, 102, 153 and 204; bit 255 is left out.
  h[0] = Load8(s) & kMask51;
  h[1] = (Load8(s + 6) >> 3) & kMask51;
  h[2] = (Load8(s + 12) >> 6) & kMask51;
  h[3] = (Load8(s + 19) >> 1) & kMask51;
  h[4] = (Load8(s + 24) >> 12) & kMask51;
}

void FieldToBytes(uint8_t* s, const TFieldElement& f) {
  // Two carry passes bring any input below 2^54 per limb to below 2p; then q (0 or 1) is the
  // number of times p fits (h + 19 reaches 2^255), and subtracting it leaves the canonical value.
  TFieldElement h = f;
  CarryLimbs(h);
  CarryLimbs(h);
  uint64_t q = (h[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i)
    q = (h[i] + q) >> 51;
  h[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    h[i + 1] += h[i] >> 51;
    h[i] &= kMask51;
  }
  h[4] &= kMask51; // the carry out of limb 4 is q * 2^255: dropped
  Store8(s, h[0] | (h[1] << 51));
  Store8(s + 8, (h[1] >> 13) | (h[2] << 38));
  Store8(s + 16, (h[2] >> 26) | (h[3] << 25));
  Store8(s + 24, (h[3] >> 39) | (h[4] << 12));
}

int FieldIsNegative(const TFieldElement& f) {
  uint8_t s[32];
  FieldToBytes(s, f);
  return s[0] & 1;
}

int FieldIsNonZero(const TFieldElement& f) {
  static const uint8_t zero[32] = {};
  uint8_t s[32];
  FieldToBytes(s, f);
  return Verify32(s, zero);
}

void MontgomeryLadder(TFieldElement& x2, TFieldElement& z2, const TFieldElement& x1,
                      const uint8_t* e) {
  LadderSteps<TField51>(x2, z2, x1, e);
}

void X25519Portable(uint8_t* q, const uint8_t* n, const uint8_t* u) {
  uint8_t e[32];
  ClampScalar(e, n);
  TFieldElement x1, x2, z2;
  FieldFromBytes(x1, u);
  MontgomeryLadder(x2, z2, x1, e);
  FieldInvert(z2, z2);
  FieldMul(x2, x2, z2);
  FieldToBytes(q, x2);

  Wipe(e);
  for (TFieldElement* f : {&x1, &x2, &z2})
    Wipe(*f);
}

// ---- bytes ----

int Verify32(const uint8_t* x, const uint8_t* y) {
  uint32_t d = 0;
  for (int i = 0; i < 32; ++i)
    d |= uint32_t(x[i] ^ y[i]);
  return static_cast<int>((((d - 1) >> 8) & 1)) - 1;
}

uint64_t Load3(const uint8_t* s, int i) {
  return uint64_t(s[i]) | (uint64_t(s[i + 1]) << 8) | (uint64_t(s[i + 2]) << 16);
}

uint64_t Load4(const uint8_t* s, int i) {
  return Load3(s, i) | (uint64_t(s[i + 3]) << 24);
}

// ---- group (extended twisted Edwards coordinates, a = -1) ----

void ProjectiveDouble(TCompletedGE& r, const TProjectiveGE& p) {
  TFieldElement xx, yy, sum;
  FieldSquare(xx, p.X);
  FieldSquare(yy, p.Y);
  FieldSquareDouble(r.T, p.Z);
  FieldAdd(sum, p.X, p.Y);
  FieldSquare(r.X, sum);
  FieldAdd(r.Y, yy, xx);
  FieldSub(r.Z, yy, xx);
  FieldSub(r.X, r.X, r.Y);
  FieldSub(r.T, r.T, r.Z);
}

void ExtendedDouble(TCompletedGE& r, const TExtendedGE& p) {
  TProjectiveGE q;
  ExtendedToProjective(q, p);
  ProjectiveDouble(r, q);
}

namespace {

// The sum (sub = false) or difference of p and a point given as y + x, y - x, its z and 2*d*t;
// z = null stands for z = 1.
void AddParts(TCompletedGE& r, const TExtendedGE& p, const TFieldElement& yPlusX,
              const TFieldElement& yMinusX, const TFieldElement* z, const TFieldElement& t2d,
              bool sub) {
  TFieldElement a, b, c, d, t;
  FieldAdd(t, p.Y, p.X);
  FieldMul(a, t, sub ? yMinusX : yPlusX);
  FieldSub(t, p.Y, p.X);
  FieldMul(b, t, sub ? yPlusX : yMinusX);
  FieldMul(c, t2d, p.T);
  if (z)
    FieldMul(t, p.Z, *z);
  else
    t = p.Z;
  FieldAdd(d, t, t);
  FieldSub(r.X, a, b);
  FieldAdd(r.Y, a, b);
  if (sub) {
    FieldSub(r.Z, d, c);
    FieldAdd(r.T, d, c);
  } else {
    FieldAdd(r.Z, d, c);
    FieldSub(r.T, d, c);
  }
}

} // namespace

void PointAddCached(TCompletedGE& r, const TExtendedGE& p, const TCachedGE& q) {
  AddParts(r, p, q.YPlusX, q.YMinusX, &q.Z, q.T2d, false);
}

void PointSubCached(TCompletedGE& r, const TExtendedGE& p, const TCachedGE& q) {
  AddParts(r, p, q.YPlusX, q.YMinusX, &q.Z, q.T2d, true);
}

void PointAddPrecomp(TCompletedGE& r, const TExtendedGE& p, const TPrecompGE& q) {
  AddParts(r, p, q.YPlusX, q.YMinusX, nullptr, q.XY2d, false);
}

void PointSubPrecomp(TCompletedGE& r, const TExtendedGE& p, const TPrecompGE& q) {
  AddParts(r, p, q.YPlusX, q.YMinusX, nullptr, q.XY2d, true);
}

void CompletedToExtended(TExtendedGE& r, const TCompletedGE& p) {
  FieldMul(r.X, p.X, p.T);
  FieldMul(r.Y, p.Y, p.Z);
  FieldMul(r.Z, p.Z, p.T);
  FieldMul(r.T, p.X, p.Y);
}

void CompletedToProjective(TProjectiveGE& r, const TCompletedGE& p) {
  FieldMul(r.X, p.X, p.T);
  FieldMul(r.Y, p.Y, p.Z);
  FieldMul(r.Z, p.Z, p.T);
}

void ExtendedToProjective(TProjectiveGE& r, const TExtendedGE& p) {
  r.X = p.X;
  r.Y = p.Y;
  r.Z = p.Z;
}

void ExtendedToCached(TCachedGE& r, const TExtendedGE& p) {
  FieldAdd(r.YPlusX, p.Y, p.X);
  FieldSub(r.YMinusX, p.Y, p.X);
  r.Z = p.Z;
  FieldMul(r.T2d, p.T, EdwardsD2);
}

void ExtendedNeutral(TExtendedGE& h) {
  FieldZero(h.X);
  FieldOne(h.Y);
  FieldOne(h.Z);
  FieldZero(h.T);
}

void ProjectiveNeutral(TProjectiveGE& h) {
  FieldZero(h.X);
  FieldOne(h.Y);
  FieldOne(h.Z);
}

void PrecompNeutral(TPrecompGE& h) {
  FieldOne(h.YPlusX);
  FieldOne(h.YMinusX);
  FieldZero(h.XY2d);
}

void ProjectiveToBytes(uint8_t* s, const TProjectiveGE& p) {
  TFieldElement recip, x, y;
  FieldInvert(recip, p.Z);
  FieldMul(x, p.X, recip);
  FieldMul(y, p.Y, recip);
  FieldToBytes(s, y);
  s[31] ^= static_cast<uint8_t>(FieldIsNegative(x) << 7);
}

void ExtendedToBytes(uint8_t* s, const TExtendedGE& p) {
  TProjectiveGE q;
  ExtendedToProjective(q, p);
  ProjectiveToBytes(s, q);
}

namespace {

// True when the 255-bit y of an encoding (bit 255, the sign of x, aside) is below p.
bool EncodingIsCanonical(const uint8_t* s) {
  if ((s[31] & 0x7F) != 0x7F) return true;
  for (int i = 30; i >= 1; --i)
    if (s[i] != 0xFF) return true;
  return s[0] < 0xED;
}

} // namespace

bool PointFromBytesNegated(TExtendedGE& h, const uint8_t* s) {
  if (!EncodingIsCanonical(s)) return false;
  TFieldElement u, v, v3, vxx, check;
  FieldFromBytes(h.Y, s);
  FieldOne(h.Z);
  FieldSquare(u, h.Y);
  FieldMul(v, u, EdwardsD);
  FieldSub(u, u, h.Z); // u = y^2 - 1
  FieldAdd(v, v, h.Z); // v = d*y^2 + 1

  FieldSquare(v3, v);
  FieldMul(v3, v3, v); // v^3
  FieldSquare(h.X, v3);
  FieldMul(h.X, h.X, v);
  FieldMul(h.X, h.X, u); // u*v^7
  FieldPow22523(h.X, h.X);
  FieldMul(h.X, h.X, v3);
  FieldMul(h.X, h.X, u); // u*v^3*(u*v^7)^((p-5)/8)

  FieldSquare(vxx, h.X);
  FieldMul(vxx, vxx, v);
  FieldSub(check, vxx, u);
  if (FieldIsNonZero(check)) {
    FieldAdd(check, vxx, u);
    if (FieldIsNonZero(check)) return false; // y has no x
    FieldMul(h.X, h.X, SqrtM1);
  }
  const int sign = s[31] >> 7;
  if (!FieldIsNonZero(h.X) && sign)
    return false; // x = 0 has only the encoding with the sign bit clear
  if (FieldIsNegative(h.X) == sign) FieldNeg(h.X, h.X);
  FieldMul(h.T, h.X, h.Y);
  return true;
}

namespace {

// 1 when b < 0, by the sign bit.
inline uint32_t IsNegativeDigit(int8_t b) {
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(b)) >> 63);
}

// 1 when b == c, without a branch.
inline uint32_t DigitEqual(uint8_t b, uint8_t c) {
  const uint32_t x = uint32_t(b ^ c);
  return (x - 1) >> 31;
}

inline void PrecompCMov(TPrecompGE& t, const TPrecompGE& u, uint32_t b) {
  FieldCMov(t.YPlusX, u.YPlusX, b);
  FieldCMov(t.YMinusX, u.YMinusX, b);
  FieldCMov(t.XY2d, u.XY2d, b);
}

} // namespace

void SelectBaseMultiple(TPrecompGE& t, int pos, int8_t b) {
  const uint32_t negative = IsNegativeDigit(b);
  const uint8_t babs = static_cast<uint8_t>(b - ((-static_cast<int8_t>(negative) & b) * 2));
  PrecompNeutral(t);
  for (int k = 1; k <= 8; ++k)
    PrecompCMov(t, BaseMultiples[pos][k - 1], DigitEqual(babs, static_cast<uint8_t>(k)));
  TPrecompGE minus;
  minus.YPlusX = t.YMinusX;
  minus.YMinusX = t.YPlusX;
  FieldNeg(minus.XY2d, t.XY2d);
  PrecompCMov(t, minus, negative);
  Wipe(minus);
}

void ScalarMultBase(TExtendedGE& h, const uint8_t* a) {
  int8_t e[64];
  for (int i = 0; i < 32; ++i) {
    e[2 * i] = static_cast<int8_t>(a[i] & 15);
    e[2 * i + 1] = static_cast<int8_t>((a[i] >> 4) & 15);
  }
  // Signed radix-16 digits in -8..8.
  int8_t carry = 0;
  for (int i = 0; i < 63; ++i) {
    e[i] = static_cast<int8_t>(e[i] + carry);
    carry = static_cast<int8_t>((e[i] + 8) >> 4);
    e[i] = static_cast<int8_t>(e[i] - carry * 16);
  }
  e[63] = static_cast<int8_t>(e[63] + carry);

  TCompletedGE r;
  TProjectiveGE s;
  TPrecompGE t;
  ExtendedNeutral(h);
  for (int i = 1; i < 64; i += 2) {
    SelectBaseMultiple(t, i / 2, e[i]);
    PointAddPrecomp(r, h, t);
    CompletedToExtended(h, r);
  }
  ExtendedDouble(r, h);
  for (int i = 0; i < 3; ++i) {
    CompletedToProjective(s, r);
    ProjectiveDouble(r, s);
  }
  CompletedToExtended(h, r);
  for (int i = 0; i < 64; i += 2) {
    SelectBaseMultiple(t, i / 2, e[i]);
    PointAddPrecomp(r, h, t);
    CompletedToExtended(h, r);
  }
  Wipe(e);
  Wipe(r);
  Wipe(s);
  Wipe(t);
}

void SlideDigits(int8_t (&r)[256], const uint8_t* a) {
  for (int i = 0; i < 256; ++i)
    r[i] = static_cast<int8_t>(1 & (a[i >> 3] >> (i & 7)));
  for (int i = 0; i < 256; ++i) {
    if (!r[i]) continue;
    for (int w = 1; w <= 6 && i + w < 256; ++w) {
      if (!r[i + w]) continue;
      const int step = r[i + w] << w;
      if (r[i] + step <= 15) {
        r[i] = static_cast<int8_t>(r[i] + step);
        r[i + w] = 0;
      } else if (r[i] - step >= -15) {
        r[i] = static_cast<int8_t>(r[i] - step);
        for (int k = i + w; k < 256; ++k) {
          if (!r[k]) {
            r[k] = 1;
            break;
          }
          r[k] = 0;
        }
      } else {
        break;
      }
    }
  }
}

void DoubleScalarMultVartime(TProjectiveGE& r, const uint8_t* a, const TExtendedGE& A,
                             const uint8_t* b) {
  int8_t aslide[256], bslide[256];
  SlideDigits(aslide, a);
  SlideDigits(bslide, b);

  TCachedGE Ai[8]; // (2k + 1) * A
  TCompletedGE t;
  TExtendedGE u, A2;
  ExtendedToCached(Ai[0], A);
  ExtendedDouble(t, A);
  CompletedToExtended(A2, t);
  for (int k = 1; k < 8; ++k) {
    PointAddCached(t, A2, Ai[k - 1]);
    CompletedToExtended(u, t);
    ExtendedToCached(Ai[k], u);
  }

  ProjectiveNeutral(r);
  int i = 255;
  while (i >= 0 && !aslide[i] && !bslide[i])
    --i;
  for (; i >= 0; --i) {
    ProjectiveDouble(t, r);
    if (aslide[i] > 0) {
      CompletedToExtended(u, t);
      PointAddCached(t, u, Ai[aslide[i] / 2]);
    } else if (aslide[i] < 0) {
      CompletedToExtended(u, t);
      PointSubCached(t, u, Ai[-aslide[i] / 2]);
    }
    if (bslide[i] > 0) {
      CompletedToExtended(u, t);
      PointAddPrecomp(t, u, BaseOddMultiples[bslide[i] / 2]);
    } else if (bslide[i] < 0) {
      CompletedToExtended(u, t);
      PointSubPrecomp(t, u, BaseOddMultiples[-bslide[i] / 2]);
    }
    CompletedToProjective(r, t);
  }
}

// ---- scalars modulo L = 2^252 + 27742317777372353535851937790883648493 ----

namespace {

// 2^252 - L in signed base-2^21 digits: folding a limb of weight 2^(252 + 21 k) subtracts a
// multiple of L.
constexpr int64_t kFold[6] = {666643, 470296, 654183, -997805, 136657, -683901};
// L in base 2^21 (limb 12 = 1 has weight 2^252).
constexpr int64_t kOrderLimbs[13] = {1430509, 1626855, 1442968, 997804, 1960495, 683900, 0,
                                     0,       0,       0,       0,      0,       1};
constexpr uint8_t kOrderBytes[32] = {237, 211, 245, 92,  26, 99, 18, 88, 214, 156, 247,
                                     162, 222, 249, 222, 20, 0,  0,  0,  0,   0,   0,
                                     0,   0,   0,   0,   0,  0,  0,  0,  0,   16};
constexpr int64_t kLimbMask = (1 << 21) - 1;

inline void Fold(int64_t (&s)[24], int i) {
  for (int k = 0; k < 6; ++k)
    s[i - 12 + k] += s[i] * kFold[k];
  s[i] = 0;
}

inline void CarryRound(int64_t (&s)[24], int i) {
  const int64_t c = (s[i] + (1 << 20)) >> 21;
  s[i + 1] += c;
  s[i] -= c * (int64_t(1) << 21);
}

inline void CarryFloor(int64_t (&s)[24], int i) {
  const int64_t c = s[i] >> 21;
  s[i + 1] += c;
  s[i] -= c * (int64_t(1) << 21);
}

inline void CarryFloorLow(int64_t (&s)[24]) {
  for (int i = 0; i < 12; ++i)
    CarryFloor(s, i);
}

// Limb i (21 bits at bit 21*i) of a little-endian integer; the top limb takes all bits above.
inline int64_t Limb21(const uint8_t* s, int i, bool top) {
  const uint64_t v = Load4(s, 21 * i / 8) >> (21 * i % 8);
  return static_cast<int64_t>(top ? v : v & kLimbMask);
}

} // namespace

void ScalarReduceLimbs(uint8_t* out, int64_t (&s)[24]) {
  // Every limb is within 2^30 here. Fold the top half in two rounds with carries between.
  for (int i = 23; i >= 18; --i)
    Fold(s, i);
  for (int i = 6; i <= 16; ++i)
    CarryRound(s, i);
  for (int i = 17; i >= 12; --i)
    Fold(s, i);
  CarryFloorLow(s); // value = low + t * 2^252, |t| small
  Fold(s, 12);
  CarryFloorLow(s); // t in -1..1
  Fold(s, 12);
  CarryFloorLow(s); // value in [-(L - 2^252), L), limb 12 is -1 exactly when it is negative
  const int64_t negative = s[12] >> 63;
  for (int i = 0; i < 13; ++i)
    s[i] += kOrderLimbs[i] & negative;
  CarryFloorLow(s); // limbs 0..11 in [0, 2^21), limb 12 is 0 or 1: the canonical value

  uint64_t acc = 0;
  int bits = 0, pos = 0;
  for (int i = 0; i < 13; ++i) {
    acc |= uint64_t(s[i]) << bits;
    bits += 21;
    while (bits >= 8 && pos < 32) {
      out[pos++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
  Wipe(s);
}

void ScalarReduce(uint8_t* s) {
  int64_t limbs[24];
  for (int i = 0; i < 24; ++i)
    limbs[i] = Limb21(s, i, i == 23);
  ScalarReduceLimbs(s, limbs);
}

void ScalarMulAdd(uint8_t* s, const uint8_t* a, const uint8_t* b, const uint8_t* c) {
  int64_t al[12], bl[12], limbs[24] = {};
  for (int i = 0; i < 12; ++i) {
    al[i] = Limb21(a, i, i == 11);
    bl[i] = Limb21(b, i, i == 11);
    limbs[i] = Limb21(c, i, i == 11);
  }
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j)
      limbs[i + j] += al[i] * bl[j];
  for (int i = 0; i < 23; ++i)
    CarryFloor(limbs, i);
  ScalarReduceLimbs(s, limbs);
  Wipe(al);
  Wipe(bl);
}

bool ScalarIsCanonical(const uint8_t* s) {
  for (int i = 31; i >= 0; --i)
    if (s[i] != kOrderBytes[i]) return s[i] < kOrderBytes[i];
  return false; // s = L
}

} // namespace lorq::ostrel
