/*
 * Paints the package's pictures in code: the resource number selects a painter, which fills a new
 * bitmap with the background colour and then sets the pixels of the figure.
 */
#include "orvane/PackageResources.h"

#include <algorithm>
#include <cmath>

#include "rtl/Format.h"

namespace lorq {

namespace {

constexpr uint32_t kMagenta = 0xFF00FF;
constexpr uint32_t kBlue = 0xC06020;
constexpr uint32_t kLightBlue = 0xF0B070;
constexpr uint32_t kDark = 0x303030;
constexpr uint32_t kRed = 0x2020D0;

// A database cylinder filling most of a size x size picture.
TBitmap Cylinder(int size) {
  TBitmap b(size, size, kMagenta);
  // For size 48 this gives columns 6 to 41, rows 6 to 46 and a rim of 8. The last row stays
  // background, which keeps the bottom-left corner transparent.
  const int left = size / 8, right = size - 1 - size / 8, top = size / 8, bottom = size - 2;
  const int rim = std::max(2, size / 6);
  const double cx = (left + right) / 2.0, rx = (right - left) / 2.0 + 0.5;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      const double dx = (x - cx) / rx;
      // Half the rim ellipse's height at this column: about 4 in the middle for size 48, less
      // towards the sides. It rounds both ends and bounds the lighter top face.
      const double arc = rim * std::sqrt(std::max(0.0, 1.0 - dx * dx)) / 2;
      if (y < top + rim / 2.0 - arc || y > bottom - rim / 2.0 + arc) continue;
      b.SetPixel(x, y, y < top + rim / 2.0 + arc ? kLightBlue : kBlue);
    }
  return b;
}

TBitmap Choice(int id) {
  TBitmap b(16, 16, kMagenta);
  for (int i = 2; i < 14; ++i)
    switch (id) {
    case kNoneBitmap: // a cross
      b.SetPixel(i, i, kRed);
      b.SetPixel(15 - i, i, kRed);
      break;
    case kDetailsBitmap: // lines of text
      for (int y = 3; y < 14; y += 3)
        b.SetPixel(i, y, kDark);
      break;
    default: // a control's frame
      b.SetPixel(i, 3, kDark);
      b.SetPixel(i, 12, kDark);
      b.SetPixel(2, i, kDark);
      b.SetPixel(13, i, kDark);
    }
  return b;
}

} // namespace

TBitmap LoadPackageBitmap(int id) {
  switch (id) {
  case kAboutBitmap:
    return Cylinder(48);
  case kToolIconBitmap:
    return Cylinder(16);
  case kNoneBitmap:
  case kDetailsBitmap:
  case kDefaultBitmap:
    return Choice(id);
  default:
    throw EResNotFound(Format(u"Resource %d not found", id));
  }
}

} // namespace lorq
