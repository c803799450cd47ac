// The x87 control word: set and restored where the processor has one, nothing elsewhere.
#include <gtest/gtest.h>

#include "orvane/FpuControl.h"

using namespace lorq;

TEST(FpuControl, SetAndRestore) {
  const uint16_t before = Get8087CW();
  Set8087CW(MCW_EM);
  if (HasX87ControlWord()) {
    // Bit 6 is reserved and reads as set; every bit that means something is as written.
    EXPECT_EQ(Get8087CW() & ~0x40, 0x133F);
    volatile double a = 1.0, b = 3.0;
    EXPECT_NEAR(a / b, 1.0 / 3.0, 1e-15); // still a working unit
  } else {
    EXPECT_EQ(Get8087CW(), 0);
  }
  Set8087CW(before);
  EXPECT_EQ(Get8087CW(), before);
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_TRUE(HasX87ControlWord());
  EXPECT_EQ(before, 0x037F); // the process default: masked, 64-bit, nearest
#endif
}
