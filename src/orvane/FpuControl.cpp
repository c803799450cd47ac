/*
 * Wraps the C library's control-word macros, chosen at compile time by target processor, so
 * callers need no processor test of their own before a call.
 */
#include "orvane/FpuControl.h"

#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>
#define LORQ_HAS_X87 1
#else
#define LORQ_HAS_X87 0
#endif

namespace lorq {

bool HasX87ControlWord() {
  return LORQ_HAS_X87 != 0;
}

uint16_t Get8087CW() {
#if LORQ_HAS_X87
  fpu_control_t cw = 0;
  _FPU_GETCW(cw);
  return static_cast<uint16_t>(cw);
#else
  return 0;
#endif
}

void Set8087CW([[maybe_unused]] uint16_t cw) {
#if LORQ_HAS_X87
  fpu_control_t v = cw;
  _FPU_SETCW(v);
#endif
}

} // namespace lorq
