// X25519 on four 64-bit limbs for x86-64 processors with BMI2 (mulx) and ADX (adcx/adox).
//
// A field element is any 256-bit value; it stands for itself modulo p = 2^255 - 19 and is brought
// to its canonical form only when encoded. Since 2^256 = 38 (mod p), the high half of a 512-bit
// product folds back as 38 times itself. A product row adds its low halves along the carry flag
// (adcx) and its high halves along the overflow flag (adox), so the two additions of each row run
// side by side instead of waiting on one carry.
#include "security/Curve25519Arith.h"

#include <cstring>

#include "security/Curve25519Ladder.h"

#ifdef LORQ_OSTREL_MULX
#include <cpuid.h>
#endif

namespace lorq::ostrel {

#ifdef LORQ_OSTREL_MULX

namespace {

// r8..r11 to and from the four limbs at p.
#define LORQ_STORE_R8_R11(p)                                                                       \
  "mov %%r8, 0(" p ")\n\t"                                                                         \
  "mov %%r9, 8(" p ")\n\t"                                                                         \
  "mov %%r10, 16(" p ")\n\t"                                                                       \
  "mov %%r11, 24(" p ")\n\t"
#define LORQ_LOAD_R8_R11(p)                                                                        \
  "mov 0(" p "), %%r8\n\t"                                                                         \
  "mov 8(" p "), %%r9\n\t"                                                                         \
  "mov 16(" p "), %%r10\n\t"                                                                       \
  "mov 24(" p "), %%r11\n\t"

// The fold of a 512-bit value in r8..r15 into four limbs at out: r8..r11 + 38 * r12..r15 leaves
// a fifth limb below 40, folded once more as 38 times itself; a carry out of that last addition
// leaves a value below 2^11, to which its 38 is added without a further carry.
#define LORQ_FOLD_512(out)                                                                         \
  "mov $38, %%edx\n\t"                                                                             \
  "xor %%eax, %%eax\n\t"                                                                           \
  "mulx %%r12, %%rax, %%rcx\n\t"                                                                   \
  "adcx %%rax, %%r8\n\t"                                                                           \
  "adox %%rcx, %%r9\n\t"                                                                           \
  "mulx %%r13, %%rax, %%rcx\n\t"                                                                   \
  "adcx %%rax, %%r9\n\t"                                                                           \
  "adox %%rcx, %%r10\n\t"                                                                          \
  "mulx %%r14, %%rax, %%rcx\n\t"                                                                   \
  "adcx %%rax, %%r10\n\t"                                                                          \
  "adox %%rcx, %%r11\n\t"                                                                          \
  "mulx %%r15, %%rax, %%r12\n\t"                                                                   \
  "adcx %%rax, %%r11\n\t"                                                                          \
  "mov $0, %%eax\n\t"                                                                              \
  "adox %%rax, %%r12\n\t"                                                                          \
  "adcx %%rax, %%r12\n\t"                                                                          \
  "imul $38, %%r12, %%r12\n\t"                                                                     \
  "add %%r12, %%r8\n\t"                                                                            \
  "adc $0, %%r9\n\t"                                                                               \
  "adc $0, %%r10\n\t"                                                                              \
  "adc $0, %%r11\n\t"                                                                              \
  "sbb %%rax, %%rax\n\t"                                                                           \
  "and $38, %%eax\n\t"                                                                             \
  "add %%rax, %%r8\n\t" LORQ_STORE_R8_R11(out)

// One row of the schoolbook product: r[i..i+4] += a * rdx, where the new top limb t4 starts empty.
// The low halves ride the carry flag, the high halves the overflow flag.
#define LORQ_MUL_ROW(a, t0, t1, t2, t3, t4)                                                        \
  "xor %%eax, %%eax\n\t"                                                                           \
  "mulx 0(" a "), %%rax, %%rcx\n\t"                                                                \
  "adcx %%rax, " t0 "\n\t"                                                                         \
  "adox %%rcx, " t1 "\n\t"                                                                         \
  "mulx 8(" a "), %%rax, %%rcx\n\t"                                                                \
  "adcx %%rax, " t1 "\n\t"                                                                         \
  "adox %%rcx, " t2 "\n\t"                                                                         \
  "mulx 16(" a "), %%rax, %%rcx\n\t"                                                               \
  "adcx %%rax, " t2 "\n\t"                                                                         \
  "adox %%rcx, " t3 "\n\t"                                                                         \
  "mulx 24(" a "), %%rax, " t4 "\n\t"                                                              \
  "adcx %%rax, " t3 "\n\t"                                                                         \
  "mov $0, %%eax\n\t"                                                                              \
  "adox %%rax, " t4 "\n\t"                                                                         \
  "adcx %%rax, " t4 "\n\t"

#define LORQ_CLOBBERS                                                                              \
  "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory"

// h := f * g. h may be f or g: every limb is read before the first is written.
inline void Mul(TFieldElement64& h, const TFieldElement64& f, const TFieldElement64& g) {
  asm volatile(
      // Row 0: one carry chain.
      "mov 0(%[g]), %%rdx\n\t"
      "mulx 0(%[f]), %%r8, %%r9\n\t"
      "mulx 8(%[f]), %%rax, %%r10\n\t"
      "add %%rax, %%r9\n\t"
      "mulx 16(%[f]), %%rax, %%r11\n\t"
      "adc %%rax, %%r10\n\t"
      "mulx 24(%[f]), %%rax, %%r12\n\t"
      "adc %%rax, %%r11\n\t"
      "adc $0, %%r12\n\t"
      // Rows 1-3.
      // clang-format off
      "mov 8(%[g]), %%rdx\n\t"
      LORQ_MUL_ROW("%[f]", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13")
      "mov 16(%[g]), %%rdx\n\t"
      LORQ_MUL_ROW("%[f]", "%%r10", "%%r11", "%%r12", "%%r13", "%%r14")
      "mov 24(%[g]), %%rdx\n\t"
      LORQ_MUL_ROW("%[f]", "%%r11", "%%r12", "%%r13", "%%r14", "%%r15")
      LORQ_FOLD_512("%[h]")
      // clang-format on
      :
      : [h] "r"(h.data()), [f] "r"(f.data()), [g] "r"(g.data())
      : LORQ_CLOBBERS);
}

// h := f^2: the six cross products once, doubled, plus the four squares; ten multiplications.
inline void Square(TFieldElement64& h, const TFieldElement64& f) {
  asm volatile(
      // f0 * (f1, f2, f3) into r9..r12.
      "mov 0(%[f]), %%rdx\n\t"
      "mulx 8(%[f]), %%r9, %%r10\n\t"
      "mulx 16(%[f]), %%rax, %%r11\n\t"
      "add %%rax, %%r10\n\t"
      "mulx 24(%[f]), %%rax, %%r12\n\t"
      "adc %%rax, %%r11\n\t"
      "adc $0, %%r12\n\t"
      // f1 * (f2, f3) into r11..r13.
      "mov 8(%[f]), %%rdx\n\t"
      "xor %%eax, %%eax\n\t"
      "mulx 16(%[f]), %%rax, %%rcx\n\t"
      "adcx %%rax, %%r11\n\t"
      "adox %%rcx, %%r12\n\t"
      "mulx 24(%[f]), %%rax, %%r13\n\t"
      "adcx %%rax, %%r12\n\t"
      "mov $0, %%eax\n\t"
      "adox %%rax, %%r13\n\t"
      "adcx %%rax, %%r13\n\t"
      // f2 * f3 into r13..r14.
      "mov 16(%[f]), %%rdx\n\t"
      "mulx 24(%[f]), %%rax, %%r14\n\t"
      "add %%rax, %%r13\n\t"
      "adc $0, %%r14\n\t"
      // Double the cross products along the carry flag while the squares go in along the
      // overflow flag; each limb is doubled before its square part is added.
      "mov 0(%[f]), %%rdx\n\t"
      "mulx %%rdx, %%r8, %%rcx\n\t"
      "xor %%r15d, %%r15d\n\t"
      "adcx %%r9, %%r9\n\t"
      "adox %%rcx, %%r9\n\t"
      "mov 8(%[f]), %%rdx\n\t"
      "mulx %%rdx, %%rax, %%rcx\n\t"
      "adcx %%r10, %%r10\n\t"
      "adox %%rax, %%r10\n\t"
      "adcx %%r11, %%r11\n\t"
      "adox %%rcx, %%r11\n\t"
      "mov 16(%[f]), %%rdx\n\t"
      "mulx %%rdx, %%rax, %%rcx\n\t"
      "adcx %%r12, %%r12\n\t"
      "adox %%rax, %%r12\n\t"
      "adcx %%r13, %%r13\n\t"
      "adox %%rcx, %%r13\n\t"
      "mov 24(%[f]), %%rdx\n\t"
      "mulx %%rdx, %%rax, %%rcx\n\t"
      "adcx %%r14, %%r14\n\t"
      "adox %%rax, %%r14\n\t"
      "adcx %%r15, %%r15\n\t"
      "adox %%rcx, %%r15\n\t" LORQ_FOLD_512("%[h]")
      :
      : [h] "r"(h.data()), [f] "r"(f.data())
      : LORQ_CLOBBERS);
}

// h := f * 121666, the ladder's (A + 2) / 4.
inline void Mul121666(TFieldElement64& h, const TFieldElement64& f) {
  asm volatile("mov $121666, %%edx\n\t"
               "mulx 0(%[f]), %%r8, %%r9\n\t"
               "mulx 8(%[f]), %%rax, %%r10\n\t"
               "add %%rax, %%r9\n\t"
               "mulx 16(%[f]), %%rax, %%r11\n\t"
               "adc %%rax, %%r10\n\t"
               "mulx 24(%[f]), %%rax, %%rcx\n\t"
               "adc %%rax, %%r11\n\t"
               "adc $0, %%rcx\n\t"
               "imul $38, %%rcx, %%rcx\n\t"
               "add %%rcx, %%r8\n\t"
               "adc $0, %%r9\n\t"
               "adc $0, %%r10\n\t"
               "adc $0, %%r11\n\t"
               "sbb %%rax, %%rax\n\t"
               "and $38, %%eax\n\t"
               "add %%rax, %%r8\n\t" LORQ_STORE_R8_R11("%[h]")
               :
               : [h] "r"(h.data()), [f] "r"(f.data())
               : "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "cc", "memory");
}

// h := f op g. A wrap past 2^256 (the carry of an addition, the borrow of a subtraction) is worth
// 38, applied with the same op across the limbs; that can wrap once more only from within 38 of
// the wrap, which leaves a lowest limb that takes the last 38 without wrapping again.
// clang-format off
#define LORQ_ADD_OR_SUB_38(op, opc)                                                                \
  LORQ_LOAD_R8_R11("%[f]")                                                                         \
  op " 0(%[g]), %%r8\n\t"                                                                          \
  opc " 8(%[g]), %%r9\n\t"                                                                         \
  opc " 16(%[g]), %%r10\n\t"                                                                       \
  opc " 24(%[g]), %%r11\n\t"                                                                       \
  "sbb %%rax, %%rax\n\t"                                                                           \
  "and $38, %%eax\n\t"                                                                             \
  op " %%rax, %%r8\n\t"                                                                            \
  opc " $0, %%r9\n\t"                                                                              \
  opc " $0, %%r10\n\t"                                                                             \
  opc " $0, %%r11\n\t"                                                                             \
  "sbb %%rax, %%rax\n\t"                                                                           \
  "and $38, %%eax\n\t"                                                                             \
  op " %%rax, %%r8\n\t"                                                                            \
  LORQ_STORE_R8_R11("%[h]")
// clang-format on

// h := f + g.
inline void Add(TFieldElement64& h, const TFieldElement64& f, const TFieldElement64& g) {
  asm volatile(LORQ_ADD_OR_SUB_38("add", "adc")
               :
               : [h] "r"(h.data()), [f] "r"(f.data()), [g] "r"(g.data())
               : "rax", "r8", "r9", "r10", "r11", "cc", "memory");
}

// h := f - g.
inline void Sub(TFieldElement64& h, const TFieldElement64& f, const TFieldElement64& g) {
  asm volatile(LORQ_ADD_OR_SUB_38("sub", "sbb")
               :
               : [h] "r"(h.data()), [f] "r"(f.data()), [g] "r"(g.data())
               : "rax", "r8", "r9", "r10", "r11", "cc", "memory");
}

#undef LORQ_ADD_OR_SUB_38
#undef LORQ_STORE_R8_R11
#undef LORQ_LOAD_R8_R11
#undef LORQ_FOLD_512
#undef LORQ_MUL_ROW
#undef LORQ_CLOBBERS

struct TField64 {
  using Element = TFieldElement64;
  static void Zero(Element& h) { h = {0, 0, 0, 0}; }
  static void One(Element& h) { h = {1, 0, 0, 0}; }
  static void Add(Element& h, const Element& f, const Element& g) { ostrel::Add(h, f, g); }
  static void Sub(Element& h, const Element& f, const Element& g) { ostrel::Sub(h, f, g); }
  static void Mul(Element& h, const Element& f, const Element& g) { ostrel::Mul(h, f, g); }
  static void Square(Element& h, const Element& f) { ostrel::Square(h, f); }
  static void Mul121666(Element& h, const Element& f) { ostrel::Mul121666(h, f); }
  static void CSwap(Element& f, Element& g, uint64_t mask) { MaskSwap(f, g, mask); }
};

} // namespace

bool MulxFieldAvailable() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  constexpr unsigned kBmi2 = 1u << 8, kAdx = 1u << 19;
  return (b & kBmi2) && (b & kAdx);
}

void Field64Mul(TFieldElement64& h, const TFieldElement64& f, const TFieldElement64& g) {
  Mul(h, f, g);
}

void Field64Square(TFieldElement64& h, const TFieldElement64& f) {
  Square(h, f);
}

void Field64Mul121666(TFieldElement64& h, const TFieldElement64& f) {
  Mul121666(h, f);
}

void Field64Add(TFieldElement64& h, const TFieldElement64& f, const TFieldElement64& g) {
  Add(h, f, g);
}

void Field64Sub(TFieldElement64& h, const TFieldElement64& f, const TFieldElement64& g) {
  Sub(h, f, g);
}

void Field64Invert(TFieldElement64& h, const TFieldElement64& f) {
  Invert<TField64>(h, f);
}

// x86-64 is little-endian: the limbs are the bytes as they stand.
void Field64FromBytes(TFieldElement64& h, const uint8_t* s) {
  std::memcpy(h.data(), s, 32);
  h[3] &= ~(uint64_t(1) << 63); // bit 255 is not part of the value
}

namespace {

// out := in + c over four limbs; the carry out of the top is dropped (the callers have none).
inline void AddSmall(uint64_t (&out)[4], const uint64_t (&in)[4], uint64_t c) {
  unsigned __int128 acc = c;
  for (int i = 0; i < 4; ++i) {
    acc += in[i];
    out[i] = static_cast<uint64_t>(acc);
    acc >>= 64;
  }
}

} // namespace

void Field64ToBytes(uint8_t* s, const TFieldElement64& f) {
  // Bit 255 folds in as 19, leaving t < 2^255 + 19; then t >= p exactly when t + 19 reaches
  // 2^255, and the canonical value is t + 19 - 2^255 in that case.
  constexpr uint64_t kLow63 = ~(uint64_t(1) << 63);
  uint64_t low[4] = {f[0], f[1], f[2], f[3] & kLow63};
  uint64_t t[4], u[4];
  AddSmall(t, low, 19 * (f[3] >> 63));
  AddSmall(u, t, 19);
  const uint64_t reduce = 0 - (u[3] >> 63);
  u[3] &= kLow63;
  for (int i = 0; i < 4; ++i)
    u[i] = (u[i] & reduce) | (t[i] & ~reduce);
  std::memcpy(s, u, 32);
  Wipe(low);
  Wipe(t);
  Wipe(u);
}

void X25519Mulx(uint8_t* q, const uint8_t* n, const uint8_t* u) {
  uint8_t e[32];
  ClampScalar(e, n);
  TFieldElement64 x1, x2, z2;
  Field64FromBytes(x1, u);
  LadderSteps<TField64>(x2, z2, x1, e);
  Invert<TField64>(z2, z2);
  Mul(x2, x2, z2);
  Field64ToBytes(q, x2);

  Wipe(e);
  for (TFieldElement64* f : {&x1, &x2, &z2})
    Wipe(*f);
}

#else

bool MulxFieldAvailable() {
  return false;
}

#endif

} // namespace lorq::ostrel
