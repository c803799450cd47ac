#pragma once
// What the two fields under X25519 share: the clamping of the scalar, the Montgomery ladder and
// the power chain of the inversion, written once over a field given as a class of static
// operations (Element, Add, Sub, Mul, Square, Mul121666, CSwap by a 0 / all-ones mask). Sub's
// result, like Add's, must be fit to go straight into a product. Internal to Curve25519Arith.cpp and
// Curve25519Mulx.cpp.
#include <array>
#include <cstddef>
#include <cstdint>

#include "security/Curve25519Arith.h"

namespace lorq::ostrel {

// The scalar of X25519: the low three bits and bit 255 cleared, bit 254 set.
inline void ClampScalar(uint8_t (&e)[32], const uint8_t* n) {
  for (int i = 0; i < 32; ++i)
    e[i] = n[i];
  e[0] &= 248;
  e[31] = static_cast<uint8_t>((e[31] & 127) | 64);
}

// Swaps the limbs of f and g where mask is all ones, leaves them where it is 0, with no branch.
template <size_t N>
inline void MaskSwap(std::array<uint64_t, N>& f, std::array<uint64_t, N>& g, uint64_t mask) {
  for (size_t i = 0; i < N; ++i) {
    const uint64_t x = (f[i] ^ g[i]) & mask;
    f[i] ^= x;
    g[i] ^= x;
  }
}

// x2/z2 := e * (x1 : 1) over the 255 bits of the clamped e. The swaps are masks, so the bits of
// e steer no branch and no index.
template <class F>
void LadderSteps(typename F::Element& x2, typename F::Element& z2, const typename F::Element& x1,
                 const uint8_t* e) {
  typename F::Element x3 = x1, z3, tmp0, tmp1;
  F::One(x2);
  F::Zero(z2);
  F::One(z3);
  uint64_t swap = 0;
  for (int t = 254; t >= 0; --t) {
    const uint64_t k = (e[t >> 3] >> (t & 7)) & 1;
    swap ^= k;
    F::CSwap(x2, x3, 0 - swap);
    F::CSwap(z2, z3, 0 - swap);
    swap = k;
    F::Sub(tmp0, x3, z3);
    F::Sub(tmp1, x2, z2);
    F::Add(x2, x2, z2);
    F::Add(z2, x3, z3);
    F::Mul(z3, tmp0, x2);
    F::Mul(z2, z2, tmp1);
    F::Square(tmp0, tmp1);
    F::Square(tmp1, x2);
    F::Add(x3, z3, z2);
    F::Sub(z2, z3, z2);
    F::Mul(x2, tmp1, tmp0);
    F::Sub(tmp1, tmp1, tmp0);
    F::Square(z2, z2);
    F::Mul121666(z3, tmp1);
    F::Square(x3, x3);
    F::Add(tmp0, tmp0, z3);
    F::Mul(z3, x1, z2);
    F::Mul(z2, tmp1, tmp0);
  }
  F::CSwap(x2, x3, 0 - swap);
  F::CSwap(z2, z3, 0 - swap);
  Wipe(swap);
  for (typename F::Element* f : {&x3, &z3, &tmp0, &tmp1})
    Wipe(*f);
}

template <class F> void SquareTimes(typename F::Element& h, const typename F::Element& f, int n) {
  F::Square(h, f);
  for (int i = 1; i < n; ++i)
    F::Square(h, h);
}

// z250 := f^(2^250 - 1), z11 := f^11: the shared head of f^(p - 2) and f^((p - 5) / 8).
template <class F>
void Pow2250(typename F::Element& z250, typename F::Element& z11, const typename F::Element& f) {
  typename F::Element z2, t, z5, z10, z20, z50, z100;
  F::Square(z2, f);
  SquareTimes<F>(t, z2, 2);
  F::Mul(t, t, f); // f^9
  F::Mul(z11, t, z2);
  F::Square(z5, z11);
  F::Mul(z5, z5, t); // 2^5 - 1
  SquareTimes<F>(t, z5, 5);
  F::Mul(z10, t, z5);
  SquareTimes<F>(t, z10, 10);
  F::Mul(z20, t, z10);
  SquareTimes<F>(t, z20, 20);
  F::Mul(t, t, z20); // 2^40 - 1
  SquareTimes<F>(t, t, 10);
  F::Mul(z50, t, z10);
  SquareTimes<F>(t, z50, 50);
  F::Mul(z100, t, z50);
  SquareTimes<F>(t, z100, 100);
  F::Mul(t, t, z100); // 2^200 - 1
  SquareTimes<F>(t, t, 50);
  F::Mul(z250, t, z50);
  for (typename F::Element* e : {&z2, &t, &z5, &z10, &z20, &z50, &z100})
    Wipe(*e);
}

// h := f^(p - 2) = 1/f (0 for 0).
template <class F> void Invert(typename F::Element& h, const typename F::Element& f) {
  typename F::Element z250, z11;
  Pow2250<F>(z250, z11, f);
  SquareTimes<F>(z250, z250, 5);
  F::Mul(h, z250, z11);
  Wipe(z250);
  Wipe(z11);
}

} // namespace lorq::ostrel
