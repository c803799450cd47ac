#pragma once
// The package's own pictures, by resource number: the about-box picture (102), the control-choice
// pictures "None" (103), "Details" (104) and "Default" (105), and the tool's icon (106). Each is
// drawn on a magenta background in its bottom-left corner, the transparent colour.
#include "ide/ComponentModel.h"
#include "rtl/Exception.h"

namespace lorq {

LORQ_DECLARE_EXCEPTION(EResNotFound, Exception);

inline constexpr int kAboutBitmap = 102;
inline constexpr int kNoneBitmap = 103;
inline constexpr int kDetailsBitmap = 104;
inline constexpr int kDefaultBitmap = 105;
inline constexpr int kToolIconBitmap = 106;

// Raises EResNotFound for a number the package does not hold.
TBitmap LoadPackageBitmap(int id);

} // namespace lorq
