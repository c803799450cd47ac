#pragma once
// The X25519 paths a test can run here: the dispatched call, the portable five-limb field and,
// where the processor has BMI2 and ADX, the four-limb field.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "security/Curve25519.h"
#include "security/Curve25519Arith.h"

namespace curve25519_paths {

struct TPath {
  const char* name;
  void (*fn)(uint8_t* q, const uint8_t* n, const uint8_t* u);
};

inline void Dispatched(uint8_t* q, const uint8_t* n, const uint8_t* u) {
  lorq::T32ByteArray Q, N, U;
  std::copy(n, n + 32, N.begin());
  std::copy(u, u + 32, U.begin());
  lorq::Curve25519ScalarMult(Q, N, U);
  std::copy(Q.begin(), Q.end(), q);
}

inline std::vector<TPath> All() {
  std::vector<TPath> out = {{"dispatched", &Dispatched},
                            {"portable", &lorq::ostrel::X25519Portable}};
#ifdef LORQ_OSTREL_MULX
  if (lorq::ostrel::MulxFieldAvailable()) out.push_back({"mulx", &lorq::ostrel::X25519Mulx});
#endif
  return out;
}

inline lorq::T32ByteArray Run(const TPath& path, const lorq::T32ByteArray& n,
                              const lorq::T32ByteArray& u) {
  lorq::T32ByteArray q;
  path.fn(q.data(), n.data(), u.data());
  return q;
}

} // namespace curve25519_paths
