#pragma once
// Independent reference arithmetic for the Curve25519 tests: GF(p), edwards25519 and scalars
// modulo L on OpenSSL's BIGNUM, written straight from the curve's equations (RFC 8032 5.1).
#include <openssl/bn.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace curve25519_ref {

struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};

// A BIGNUM that owns itself and copies by value.
class Big {
public:
  Big() : FBn(BN_new()) {}
  explicit Big(long long v) : Big() {
    BN_set_word(FBn.get(), static_cast<BN_ULONG>(v < 0 ? -v : v));
    BN_set_negative(FBn.get(), v < 0);
  }
  Big(const Big& o) : FBn(BN_dup(o.get())) {}
  Big& operator=(const Big& o) {
    if (this != &o) FBn.reset(BN_dup(o.get()));
    return *this;
  }
  Big(Big&&) = default;
  Big& operator=(Big&&) = default;

  static Big Hex(const char* hex) {
    Big r;
    BIGNUM* p = r.get();
    BN_hex2bn(&p, hex);
    return r;
  }
  // Little-endian bytes.
  static Big FromLE(const uint8_t* s, size_t n) {
    Big r;
    BN_lebin2bn(s, static_cast<int>(n), r.get());
    return r;
  }
  static Big Pow2(int n) {
    Big r;
    BN_set_bit(r.get(), n);
    return r;
  }
  template <size_t N> std::array<uint8_t, N> ToLE() const {
    std::array<uint8_t, N> out{};
    BN_bn2lebinpad(get(), out.data(), static_cast<int>(N));
    return out;
  }

  BIGNUM* get() const { return FBn.get(); }
  bool IsZero() const { return BN_is_zero(get()); }
  bool IsOdd() const { return BN_is_odd(get()); }
  int Cmp(const Big& o) const { return BN_cmp(get(), o.get()); }
  bool operator==(const Big& o) const { return Cmp(o) == 0; }
  std::string ToHex() const {
    char* s = BN_bn2hex(get());
    std::string r(s);
    OPENSSL_free(s);
    return r;
  }

  friend Big operator+(const Big& a, const Big& b) {
    Big r;
    BN_add(r.get(), a.get(), b.get());
    return r;
  }
  friend Big operator-(const Big& a, const Big& b) {
    Big r;
    BN_sub(r.get(), a.get(), b.get());
    return r;
  }
  friend Big operator*(const Big& a, const Big& b) {
    Big r;
    BN_mul(r.get(), a.get(), b.get(), Ctx());
    return r;
  }
  // Non-negative residue.
  Big Mod(const Big& m) const {
    Big r;
    BN_nnmod(r.get(), get(), m.get(), Ctx());
    return r;
  }
  Big PowMod(const Big& e, const Big& m) const {
    Big r;
    BN_mod_exp(r.get(), Mod(m).get(), e.get(), m.get(), Ctx());
    return r;
  }
  Big Shr(int n) const {
    Big r;
    BN_rshift(r.get(), get(), n);
    return r;
  }
  Big InvMod(const Big& m) const {
    Big r;
    BN_mod_inverse(r.get(), Mod(m).get(), m.get(), Ctx());
    return r;
  }

private:
  static BN_CTX* Ctx() {
    thread_local std::unique_ptr<BN_CTX, void (*)(BN_CTX*)> ctx(BN_CTX_new(), BN_CTX_free);
    return ctx.get();
  }
  std::unique_ptr<BIGNUM, BnDeleter> FBn;
};

// gtest prints a Big in hexadecimal.
inline void PrintTo(const Big& b, std::ostream* os) {
  *os << b.ToHex();
}

inline const Big& P() {
  static const Big p = Big::Pow2(255) - Big(19);
  return p;
}
inline const Big& L() {
  static const Big l = Big::Pow2(252) + Big::Hex("14DEF9DEA2F79CD65812631A5CF5D3ED");
  return l;
}
inline const Big& D() {
  static const Big d = (Big(-121665) * Big(121666).InvMod(P())).Mod(P());
  return d;
}
inline const Big& SqrtM1() {
  static const Big s = Big(2).PowMod((P() - Big(1)).Shr(2), P());
  return s;
}

// The value of limbs of weights 2^0, 2^51, 2^102, ... (not reduced).
template <class Limbs> Big LimbValue(const Limbs& h) {
  Big v;
  for (size_t i = 0; i < h.size(); ++i)
    v = v + Big(static_cast<long long>(h[i])) * Big::Pow2(static_cast<int>(51 * i));
  return v;
}

// An affine point (x, y) of edwards25519.
struct Point {
  Big x, y;
};

inline Point Add(const Point& a, const Point& b) {
  const Big& p = P();
  const Big t = (D() * a.x * b.x * a.y * b.y).Mod(p);
  Point r;
  r.x = ((a.x * b.y + b.x * a.y) * (Big(1) + t).InvMod(p)).Mod(p);
  r.y = ((a.y * b.y + a.x * b.x) * (Big(1) - t).InvMod(p)).Mod(p);
  return r;
}

// Extended coordinates (X, Y, Z, T) for long scalar multiplications without inversions.
struct XPoint {
  Big X, Y, Z, T;
};

inline XPoint ToX(const Point& a) {
  return {a.x, a.y, Big(1), (a.x * a.y).Mod(P())};
}

inline XPoint AddX(const XPoint& a, const XPoint& b) {
  const Big& p = P();
  const Big A = ((a.Y - a.X) * (b.Y - b.X)).Mod(p);
  const Big B = ((a.Y + a.X) * (b.Y + b.X)).Mod(p);
  const Big C = (Big(2) * a.T * b.T * D()).Mod(p);
  const Big Dd = (Big(2) * a.Z * b.Z).Mod(p);
  const Big E = B - A, F = Dd - C, G = Dd + C, H = B + A;
  return {(E * F).Mod(p), (G * H).Mod(p), (F * G).Mod(p), (E * H).Mod(p)};
}

inline Point FromX(const XPoint& a) {
  const Big zi = a.Z.InvMod(P());
  return {(a.X * zi).Mod(P()), (a.Y * zi).Mod(P())};
}

inline Point Mul(const Big& k, const Point& a) {
  XPoint acc{Big(0), Big(1), Big(1), Big(0)};
  XPoint add = ToX(a);
  const int bits = BN_num_bits(k.get());
  for (int i = 0; i < bits; ++i) {
    if (BN_is_bit_set(k.get(), i)) acc = AddX(acc, add);
    add = AddX(add, add);
  }
  return FromX(acc);
}

// x from y and the sign of x, or false when there is none.
inline bool RecoverX(const Big& y, bool odd, Big& x) {
  const Big& p = P();
  const Big u = (y * y - Big(1)).Mod(p);
  const Big v = (D() * y * y + Big(1)).Mod(p);
  const Big x2 = (u * v.InvMod(p)).Mod(p);
  x = x2.PowMod((p + Big(3)).Shr(3), p); // a root of x2 or of -x2
  if (!((x * x - x2).Mod(p)).IsZero()) x = (x * SqrtM1()).Mod(p);
  if (!((x * x - x2).Mod(p)).IsZero()) return false;
  if (x.IsZero() && odd) return false;
  if (x.IsOdd() != odd) x = (p - x).Mod(p);
  return true;
}

inline const Point& Base() {
  static const Point b = [] {
    Point r;
    r.y = (Big(4) * Big(5).InvMod(P())).Mod(P());
    RecoverX(r.y, false, r.x);
    return r;
  }();
  return b;
}

inline std::array<uint8_t, 32> Encode(const Point& a) {
  auto s = a.y.ToLE<32>();
  if (a.x.IsOdd()) s[31] |= 0x80;
  return s;
}

// Random bytes from a seeded generator, so a failure can be replayed.
template <size_t N> std::array<uint8_t, N> RandomBytes(std::mt19937_64& rng) {
  std::array<uint8_t, N> out;
  for (auto& b : out)
    b = static_cast<uint8_t>(rng());
  return out;
}

} // namespace curve25519_ref
