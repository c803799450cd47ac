#pragma once
// Resizing of 32-bit pictures with a choice of filters, by the two-pass method of filtered image
// rescaling: a horizontal pass into a work bitmap, then a vertical pass into the target, with the
// contributors of each target column and row computed once, their weights integers scaled by 256.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lorq {

enum class TResamplingFilter : uint8_t {
  rfBox,
  rfTriangle,
  rfHermite,
  rfBell,
  rfSpline,
  rfLanczos3,
  rfMitchell
};

struct TResamplingFilterInfo {
  float DefaultRadius;
  float (*Kernel)(float x);
};
const TResamplingFilterInfo& ResamplingFilter(TResamplingFilter f);

// A 32-bit picture, rows top to bottom: byte 0 blue, byte 1 green, byte 2 red, byte 3 unused
// (written as 0). It stands for the host's bitmap: the IDE host converts its pictures to and from
// it. Transparent: the colour of the bottom-left pixel is the transparent colour.
struct TBgrxBitmap {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint32_t> Pixels; // Width * Height
  bool Transparent = false;

  TBgrxBitmap() = default;
  TBgrxBitmap(uint32_t width, uint32_t height)
      : Width(width), Height(height), Pixels(size_t(width) * height, 0) {}
  bool Empty() const { return Width == 0 || Height == 0; }
  uint32_t& At(uint32_t x, uint32_t y) { return Pixels[size_t(y) * Width + x]; }
  uint32_t At(uint32_t x, uint32_t y) const { return Pixels[size_t(y) * Width + x]; }
};

inline constexpr uint32_t Bgrx(uint8_t r, uint8_t g, uint8_t b) {
  return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16;
}

// Resizes the source into the target (newWidth by newHeight, transparent); a radius of 0 takes
// the filter's default. An empty source changes nothing; a zero size leaves the target empty.
void Stretch(uint32_t newWidth, uint32_t newHeight, TResamplingFilter filter, float radius,
             const TBgrxBitmap& source, TBgrxBitmap& target);
// The same with the bitmap as source and target.
void Stretch(uint32_t newWidth, uint32_t newHeight, TResamplingFilter filter, float radius,
             TBgrxBitmap& bitmap);

} // namespace lorq
