#pragma once
// The building blocks under X25519 and Ed25519: GF(2^255 - 19) in five 51-bit limbs, edwards25519
// points and scalars modulo the group order L. Internal to the security layer (and its tests).
#include <array>
#include <cstdint>

#include "rtl/Types.h"
#include "security/Curve25519.h"
#include "security/platform/CryptoLib.h"

namespace lorq::ostrel {

// Five unsigned limbs, value sum h[i] * 2^(51 i). A carried element has every limb below
// 2^51 + 2^15; products take limbs below 2^54, so a sum of a few carried elements needs no carry
// before it is multiplied. Products are formed in unsigned __int128.
using TFieldElement = std::array<uint64_t, 5>;

struct TProjectiveGE { // x = X/Z, y = Y/Z
  TFieldElement X, Y, Z;
};
struct TExtendedGE { // x = X/Z, y = Y/Z, x*y = T/Z
  TFieldElement X, Y, Z, T;
};
struct TCompletedGE { // x = X/Z, y = Y/T
  TFieldElement X, Y, Z, T;
};
struct TPrecompGE { // y + x, y - x, 2*d*x*y of an affine point
  TFieldElement YPlusX, YMinusX, XY2d;
};
struct TCachedGE { // Y + X, Y - X, Z, 2*d*T of an extended point
  TFieldElement YPlusX, YMinusX, Z, T2d;
};

// d = -121665/121666, 2*d and sqrt(-1), in the limbs FieldFromBytes gives (Curve25519Tables.cpp).
extern const TFieldElement EdwardsD;
extern const TFieldElement EdwardsD2;
extern const TFieldElement SqrtM1;
// [i][j] = (j + 1) * 256^i * B and [j] = (2j + 1) * B, B the base point.
extern const TPrecompGE BaseMultiples[32][8];
extern const TPrecompGE BaseOddMultiples[8];

// Overwrites a secret value (limbs, points, digits) before its storage is released.
template <class T> inline void Wipe(T& x) {
  crypto::Wipe(&x, sizeof x);
}

// Field. Add does not carry; subtract and negate (which add a multiple of p to stay unsigned) and
// every product do. Inputs of all of them: limbs below 2^54.
void FieldZero(TFieldElement& h);
void FieldOne(TFieldElement& h);
void FieldAdd(TFieldElement& h, const TFieldElement& f, const TFieldElement& g);
void FieldSub(TFieldElement& h, const TFieldElement& f, const TFieldElement& g);
void FieldNeg(TFieldElement& h, const TFieldElement& f);
void FieldMul(TFieldElement& h, const TFieldElement& f, const TFieldElement& g);
void FieldSquare(TFieldElement& h, const TFieldElement& f);
void FieldSquareDouble(TFieldElement& h, const TFieldElement& f);
void FieldMul121666(TFieldElement& h, const TFieldElement& f);
void FieldInvert(TFieldElement& h, const TFieldElement& f);
void FieldPow22523(TFieldElement& h, const TFieldElement& f);
void FieldCSwap(TFieldElement& f, TFieldElement& g, uint32_t b);
void FieldCMov(TFieldElement& f, const TFieldElement& g, uint32_t b);
void FieldFromBytes(TFieldElement& h, const uint8_t* s);
void FieldToBytes(uint8_t* s, const TFieldElement& h);
int FieldIsNegative(const TFieldElement& f);
int FieldIsNonZero(const TFieldElement& f);

// X25519's Montgomery ladder over the 255 bits of the clamped scalar e: x2/z2 := e * (x1 : 1), by
// masked swaps only.
void MontgomeryLadder(TFieldElement& x2, TFieldElement& z2, const TFieldElement& x1,
                      const uint8_t* e);

// X25519 with the clamping of the scalar, on the five-limb field above: any processor.
void X25519Portable(uint8_t* q, const uint8_t* n, const uint8_t* u);

// X25519 on four 64-bit limbs (values below 2^256, congruent modulo p), for x86-64 processors
// with BMI2 and ADX; the field operations are here for the tests. Defined on x86-64 only, and to
// be called only where MulxFieldAvailable() holds (false elsewhere).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LORQ_OSTREL_MULX 1
#endif
using TFieldElement64 = std::array<uint64_t, 4>;
bool MulxFieldAvailable();
void X25519Mulx(uint8_t* q, const uint8_t* n, const uint8_t* u);
void Field64Mul(TFieldElement64& h, const TFieldElement64& f, const TFieldElement64& g);
void Field64Square(TFieldElement64& h, const TFieldElement64& f);
void Field64Mul121666(TFieldElement64& h, const TFieldElement64& f);
void Field64Add(TFieldElement64& h, const TFieldElement64& f, const TFieldElement64& g);
void Field64Sub(TFieldElement64& h, const TFieldElement64& f, const TFieldElement64& g);
void Field64Invert(TFieldElement64& h, const TFieldElement64& f);
// The low 255 bits of s (bit 255 is dropped); the canonical 32 bytes of any 256-bit f.
void Field64FromBytes(TFieldElement64& h, const uint8_t* s);
void Field64ToBytes(uint8_t* s, const TFieldElement64& f);

// Bytes.
int Verify32(const uint8_t* x, const uint8_t* y);
uint64_t Load3(const uint8_t* s, int i);
uint64_t Load4(const uint8_t* s, int i);

// Group.
void ProjectiveDouble(TCompletedGE& r, const TProjectiveGE& p);
void ExtendedDouble(TCompletedGE& r, const TExtendedGE& p);
void PointAddCached(TCompletedGE& r, const TExtendedGE& p, const TCachedGE& q);
void PointSubCached(TCompletedGE& r, const TExtendedGE& p, const TCachedGE& q);
void PointAddPrecomp(TCompletedGE& r, const TExtendedGE& p, const TPrecompGE& q);
void PointSubPrecomp(TCompletedGE& r, const TExtendedGE& p, const TPrecompGE& q);
void CompletedToExtended(TExtendedGE& r, const TCompletedGE& p);
void CompletedToProjective(TProjectiveGE& r, const TCompletedGE& p);
void ExtendedToProjective(TProjectiveGE& r, const TExtendedGE& p);
void ExtendedToCached(TCachedGE& r, const TExtendedGE& p);
void ExtendedNeutral(TExtendedGE& h);
void ProjectiveNeutral(TProjectiveGE& h);
void PrecompNeutral(TPrecompGE& h);
void ExtendedToBytes(uint8_t* s, const TExtendedGE& p);
void ProjectiveToBytes(uint8_t* s, const TProjectiveGE& p);
// Decodes a point and negates it. False for a y >= p, for a y without a matching x, and for
// x = 0 with the sign bit set: only canonical encodings are taken.
bool PointFromBytesNegated(TExtendedGE& h, const uint8_t* s);
void SelectBaseMultiple(TPrecompGE& t, int pos, int8_t b);
// h := a*B in constant time; a is 32 bytes with a[31] <= 127.
void ScalarMultBase(TExtendedGE& h, const uint8_t* a);
void SlideDigits(int8_t (&r)[256], const uint8_t* a);
// r := a*A + b*B, variable time (public inputs only).
void DoubleScalarMultVartime(TProjectiveGE& r, const uint8_t* a, const TExtendedGE& A,
                             const uint8_t* b);

// Scalars modulo L, all constant time. ScalarReduce reads 64 bytes and writes the canonical
// value over the first 32; ScalarMulAdd writes (a*b + c) mod L at s + Offset.
void ScalarReduce(uint8_t* s);
void ScalarMulAdd(uint8_t* s, const uint8_t* a, const uint8_t* b, const uint8_t* c);
void ScalarReduceLimbs(uint8_t* s, int64_t (&limbs)[24]);
// True when the 32-byte little-endian s is below L (variable time: for public values).
bool ScalarIsCanonical(const uint8_t* s);

} // namespace lorq::ostrel
