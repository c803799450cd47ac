#include "orvane/BitmapResampling.h"

#include <cmath>

#include "rtl/Exception.h"

namespace lorq {

namespace {

constexpr float kPi = 3.14159265358979323846f;

float BoxKernel(float x) {
  return x > -0.5f && x <= 0.5f ? 1.0f : 0.0f;
}

float TriangleKernel(float x) {
  x = std::fabs(x);
  return x < 1.0f ? 1.0f - x : 0.0f;
}

float HermiteKernel(float x) {
  const float a = std::fabs(x);
  return a < 1.0f ? (2.0f * a - 3.0f) * x * x + 1.0f : 0.0f;
}

float BellKernel(float x) {
  const float a = std::fabs(x);
  if (a < 0.5f) return 0.75f - x * x;
  if (a < 1.5f) {
    const float t = a - 1.5f;
    return 0.5f * t * t;
  }
  return 0.0f;
}

float SplineKernel(float x) {
  const float a = std::fabs(x);
  if (a < 1.0f) return 0.5f * a * a * a - x * x + 2.0f / 3.0f;
  if (a < 2.0f) {
    const float t = 2.0f - a;
    return t * t * t / 6.0f;
  }
  return 0.0f;
}

float Sinc(float t) {
  if (t == 0.0f) return 1.0f;
  t *= kPi;
  return std::sin(t) / t;
}

float Lanczos3Kernel(float x) {
  return std::fabs(x) < 3.0f ? Sinc(x) * Sinc(x / 3.0f) : 0.0f;
}

// Mitchell-Netravali with B = C = 1/3.
float MitchellKernel(float x) {
  const float a = std::fabs(x);
  const float x2 = x * x;
  if (a < 1.0f) return (7.0f * a * x2 - 12.0f * x2 + 16.0f / 3.0f) / 6.0f;
  if (a < 2.0f) return (-7.0f / 3.0f * a * x2 + 12.0f * x2 - 20.0f * a + 32.0f / 3.0f) / 6.0f;
  return 0.0f;
}

const TResamplingFilterInfo kFilters[] = {
    {0.5f, BoxKernel},    {1.0f, TriangleKernel}, {1.0f, HermiteKernel},  {1.5f, BellKernel},
    {2.0f, SplineKernel}, {3.0f, Lanczos3Kernel}, {2.0f, MitchellKernel},
};

struct TContributor {
  uint32_t Pixel;
  int Weight;
};
using TContributorList = std::vector<TContributor>;

// Reflects an index that falls outside 0..size-1 back into it; a filter wider than a small
// picture reflects more than once.
uint32_t Mirror(int64_t n, int64_t size) {
  while (n < 0 || n >= size)
    n = n < 0 ? -n : 2 * size - 1 - n;
  return static_cast<uint32_t>(n);
}

int RoundWeight(float w) {
  return static_cast<int>(std::nearbyint(w)); // ties to even in the default rounding mode
}

std::vector<TContributorList> Contributors(uint32_t targetSize, uint32_t sourceSize, float scale,
                                           float radius, float (*kernel)(float)) {
  std::vector<TContributorList> lists(targetSize);
  for (uint32_t i = 0; i < targetSize; ++i) {
    const float centre = static_cast<float>(i) / scale;
    const float width = scale >= 1.0f ? radius : radius / scale;
    const auto left = static_cast<int64_t>(std::floor(centre - width));
    const auto right = static_cast<int64_t>(std::ceil(centre + width));
    TContributorList& list = lists[i];
    list.reserve(static_cast<size_t>(right - left + 1));
    for (int64_t j = left; j <= right; ++j) {
      const float d = centre - static_cast<float>(j);
      const int weight = scale >= 1.0f ? RoundWeight(kernel(d) * 256.0f)
                                       : RoundWeight(kernel(d * scale) * scale * 256.0f);
      if (weight != 0) list.push_back({Mirror(j, sourceSize), weight});
    }
  }
  return lists;
}

// The end pixels of source and target line up. A single target pixel has no second end to line
// up with (the ratio would be 0): it takes the plain ratio, as a single source pixel does.
float Scale(uint32_t target, uint32_t source) {
  if (source == 1 || target == 1) return static_cast<float>(target) / static_cast<float>(source);
  return static_cast<float>(target - 1) / static_cast<float>(source - 1);
}

uint8_t Channel(int64_t sum, int weights) {
  const int64_t v = sum / (weights != 0 ? weights : 256);
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

struct TWorkArrays {
  std::vector<int> R, G, B;
  explicit TWorkArrays(size_t n) : R(n), G(n), B(n) {}
  void Load(size_t i, uint32_t pixel) {
    B[i] = static_cast<int>(pixel & 0xFF);
    G[i] = static_cast<int>((pixel >> 8) & 0xFF);
    R[i] = static_cast<int>((pixel >> 16) & 0xFF);
  }
  uint32_t Filter(const TContributorList& list) const {
    int64_t r = 0, g = 0, b = 0;
    int weights = 0;
    for (const TContributor& c : list) {
      r += int64_t(c.Weight) * R[c.Pixel];
      g += int64_t(c.Weight) * G[c.Pixel];
      b += int64_t(c.Weight) * B[c.Pixel];
      weights += c.Weight;
    }
    return Bgrx(Channel(r, weights), Channel(g, weights), Channel(b, weights));
  }
};

// One pass over `lines` lines of `length` pixels each: a line is loaded through get(line, p)
// and each of its filtered pixels stored through put(line, i, pixel).
template <class Get, class Put>
void Pass(uint32_t lines, uint32_t length, const std::vector<TContributorList>& lists, Get get,
          Put put) {
  TWorkArrays a(length);
  for (uint32_t line = 0; line < lines; ++line) {
    for (uint32_t p = 0; p < length; ++p)
      a.Load(p, get(line, p));
    for (uint32_t i = 0; i < lists.size(); ++i)
      put(line, i, a.Filter(lists[i]));
  }
}

void Resample(const TBgrxBitmap& src, TBgrxBitmap& dst, const TResamplingFilterInfo& filter,
              float radius) {
  const uint32_t sw = src.Width, sh = src.Height, dw = dst.Width, dh = dst.Height;
  TBgrxBitmap work(dw, sh);
  // Rows of the source into the work bitmap's rows, then its columns into the target's.
  Pass(
      sh, sw, Contributors(dw, sw, Scale(dw, sw), radius, filter.Kernel),
      [&](uint32_t y, uint32_t x) { return src.At(x, y); },
      [&](uint32_t y, uint32_t x, uint32_t pixel) { work.At(x, y) = pixel; });
  Pass(
      dw, sh, Contributors(dh, sh, Scale(dh, sh), radius, filter.Kernel),
      [&](uint32_t x, uint32_t y) { return work.At(x, y); },
      [&](uint32_t x, uint32_t y, uint32_t pixel) { dst.At(x, y) = pixel; });
}

} // namespace

const TResamplingFilterInfo& ResamplingFilter(TResamplingFilter f) {
  const auto i = static_cast<size_t>(f);
  LORQ_ASSERT(i < std::size(kFilters));
  return kFilters[i];
}

void Stretch(uint32_t newWidth, uint32_t newHeight, TResamplingFilter filter, float radius,
             const TBgrxBitmap& source, TBgrxBitmap& target) {
  if (source.Empty()) return;
  const TResamplingFilterInfo& f = ResamplingFilter(filter);
  if (radius == 0.0f) radius = f.DefaultRadius;
  // The source may be the target: work from a copy.
  const TBgrxBitmap copy = source;
  target = TBgrxBitmap(newWidth, newHeight);
  target.Transparent = true;
  if (!target.Empty()) Resample(copy, target, f, radius);
}

void Stretch(uint32_t newWidth, uint32_t newHeight, TResamplingFilter filter, float radius,
             TBgrxBitmap& bitmap) {
  Stretch(newWidth, newHeight, filter, radius, bitmap, bitmap);
}

} // namespace lorq
