#pragma once
// The x87 floating-point control word the package sets for the IDE process while it is loaded:
// all six exceptions masked, 64-bit precision, rounding to nearest. On processors without an
// x87 unit there is no such word and the calls do nothing.
#include <cstdint>

namespace lorq {

inline constexpr uint16_t MCW_EM = 0x133F;

// Whether this processor has the x87 control word.
bool HasX87ControlWord();
// The current control word (0 where there is none).
uint16_t Get8087CW();
void Set8087CW(uint16_t cw);

} // namespace lorq
