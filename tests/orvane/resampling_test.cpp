// The two-pass resampler against a reference of the same filters written here in double
// precision from their formulas (each target pixel computed on its own, no contributor lists or
// integer sums), cases whose answer is known exactly, and a real 32x32 icon scaled both ways
// (fixtures/database32.bmp: a blue database cylinder on the magenta transparent colour).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "orvane/BitmapResampling.h"

using namespace lorq;

namespace {

constexpr TResamplingFilter kAll[] = {TResamplingFilter::rfBox,     TResamplingFilter::rfTriangle,
                                      TResamplingFilter::rfHermite, TResamplingFilter::rfBell,
                                      TResamplingFilter::rfSpline,  TResamplingFilter::rfLanczos3,
                                      TResamplingFilter::rfMitchell};

const char* Name(TResamplingFilter f) {
  static const char* names[] = {"box",    "triangle", "hermite", "bell",
                                "spline", "lanczos3", "mitchell"};
  return names[static_cast<int>(f)];
}

double RadiusOf(TResamplingFilter f) {
  static const double r[] = {0.5, 1, 1, 1.5, 2, 3, 2};
  return r[static_cast<int>(f)];
}

double Sinc(double t) {
  return t == 0 ? 1 : std::sin(M_PI * t) / (M_PI * t);
}

// The kernels from their textbook definitions.
double K(TResamplingFilter f, double x) {
  const double a = std::fabs(x);
  switch (f) {
  case TResamplingFilter::rfBox:
    return x > -0.5 && x <= 0.5 ? 1 : 0;
  case TResamplingFilter::rfTriangle:
    return a < 1 ? 1 - a : 0;
  case TResamplingFilter::rfHermite: // 2|x|^3 - 3x^2 + 1
    return a < 1 ? 2 * a * a * a - 3 * a * a + 1 : 0;
  case TResamplingFilter::rfBell: // quadratic B-spline
    return a < 0.5 ? 0.75 - a * a : a < 1.5 ? (a - 1.5) * (a - 1.5) / 2 : 0;
  case TResamplingFilter::rfSpline: // cubic B-spline
    return a < 1 ? (3 * a * a * a - 6 * a * a + 4) / 6 : a < 2 ? std::pow(2 - a, 3) / 6 : 0;
  case TResamplingFilter::rfLanczos3:
    return a < 3 ? Sinc(x) * Sinc(x / 3) : 0;
  case TResamplingFilter::rfMitchell: { // Mitchell-Netravali, B = C = 1/3
    const double B = 1.0 / 3, C = 1.0 / 3;
    if (a < 1)
      return ((12 - 9 * B - 6 * C) * a * a * a + (-18 + 12 * B + 6 * C) * a * a + (6 - 2 * B)) / 6;
    if (a < 2)
      return ((-B - 6 * C) * a * a * a + (6 * B + 30 * C) * a * a + (-12 * B - 48 * C) * a +
              (8 * B + 24 * C)) /
             6;
    return 0;
  }
  }
  return 0;
}

long Reflect(long n, long size) {
  for (;;) {
    if (n < 0)
      n = -n;
    else if (n >= size)
      n = 2 * size - 1 - n;
    else
      return n;
  }
}

// The weights one target position gives the source positions (source index -> weight), from
// the filter's definition: end pixels aligned, kernel widened by the scale when shrinking,
// weights in 1/256 rounded half to even, positions outside the source reflected into it. The
// filter places its samples in single precision (scale, centre, kernel argument), which decides
// on which side of the box's edge a sample falls; the kernels and sums are double.
std::vector<std::pair<long, double>> Taps(TResamplingFilter f, double radius, long target, long src,
                                          long dst) {
  const float scale =
      (src == 1 || dst == 1) ? float(dst) / float(src) : float(dst - 1) / float(src - 1);
  const float centre = float(target) / scale;
  const float support = scale >= 1 ? float(radius) : float(radius) / scale;
  std::vector<std::pair<long, double>> taps;
  for (long j = long(std::floor(centre - support)); j <= long(std::ceil(centre + support)); ++j) {
    const float d = centre - float(j);
    const double w = scale >= 1 ? std::nearbyint(K(f, d) * 256)
                                : std::nearbyint(K(f, double(d * scale)) * scale * 256);
    if (w != 0) taps.push_back({Reflect(j, src), w});
  }
  return taps;
}

double Apply(const std::vector<std::pair<long, double>>& taps, const std::vector<double>& line,
             bool clamp) {
  double sum = 0, weights = 0;
  for (auto [p, w] : taps) {
    sum += w * line[size_t(p)];
    weights += w;
  }
  const double v = sum / (weights != 0 ? weights : 256);
  return clamp ? std::clamp(v, 0.0, 255.0) : v;
}

// One channel (shift 0, 8 or 16) of the reference picture, rows then columns, unrounded.
std::vector<double> Reference(const TBgrxBitmap& s, uint32_t dw, uint32_t dh, TResamplingFilter f,
                              double radius, int shift, bool clamp = true) {
  std::vector<double> mid(size_t(dw) * s.Height), out(size_t(dw) * dh);
  for (uint32_t y = 0; y < s.Height; ++y) {
    std::vector<double> row(s.Width);
    for (uint32_t x = 0; x < s.Width; ++x)
      row[x] = (s.At(x, y) >> shift) & 0xFF;
    for (uint32_t i = 0; i < dw; ++i)
      mid[size_t(y) * dw + i] = Apply(Taps(f, radius, i, s.Width, dw), row, clamp);
  }
  for (uint32_t x = 0; x < dw; ++x) {
    std::vector<double> col(s.Height);
    for (uint32_t y = 0; y < s.Height; ++y)
      col[y] = mid[size_t(y) * dw + x];
    for (uint32_t i = 0; i < dh; ++i)
      out[size_t(i) * dw + x] = Apply(Taps(f, radius, i, s.Height, dh), col, clamp);
  }
  return out;
}

// The largest distance between the resampler and the reference over all channels; also checks
// that byte 3 stays 0.
double MaxError(const TBgrxBitmap& src, uint32_t dw, uint32_t dh, TResamplingFilter f,
                float radius = 0) {
  TBgrxBitmap dst;
  Stretch(dw, dh, f, radius, src, dst);
  EXPECT_EQ(dst.Width, dw);
  EXPECT_EQ(dst.Height, dh);
  EXPECT_TRUE(dst.Transparent);
  double worst = 0;
  for (int shift : {0, 8, 16}) {
    const std::vector<double> ref =
        Reference(src, dw, dh, f, radius == 0 ? RadiusOf(f) : radius, shift);
    for (size_t i = 0; i < ref.size(); ++i)
      worst = std::max(worst, std::fabs(double((dst.Pixels[i] >> shift) & 0xFF) - ref[i]));
  }
  for (uint32_t p : dst.Pixels)
    EXPECT_EQ(p >> 24, 0u);
  return worst;
}

TBgrxBitmap Random(uint32_t w, uint32_t h, std::mt19937& rng) {
  TBgrxBitmap b(w, h);
  for (uint32_t& p : b.Pixels)
    p = rng() & 0xFFFFFF;
  return b;
}

TBgrxBitmap Row(std::initializer_list<uint8_t> grey) {
  TBgrxBitmap b(static_cast<uint32_t>(grey.size()), 1);
  size_t i = 0;
  for (uint8_t g : grey)
    b.Pixels[i++] = Bgrx(g, g, g);
  return b;
}

std::vector<int> Greys(const TBgrxBitmap& b) {
  std::vector<int> out;
  for (uint32_t p : b.Pixels)
    out.push_back(int(p & 0xFF));
  return out;
}

// A 24-bit bottom-up BMP file.
TBgrxBitmap LoadBmp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GT(d.size(), 54u);
  auto u32 = [&](size_t o) {
    return uint32_t(d[o] | d[o + 1] << 8 | d[o + 2] << 16 | d[o + 3] << 24);
  };
  const uint32_t off = u32(10), w = u32(18), h = u32(22);
  EXPECT_EQ(d[28], 24);
  const size_t stride = (w * 3 + 3) / 4 * 4;
  EXPECT_EQ(d.size(), off + stride * h);
  TBgrxBitmap b(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = &d[off + (h - 1 - y) * stride + x * 3];
      b.At(x, y) = Bgrx(p[2], p[1], p[0]);
    }
  return b;
}

} // namespace

TEST(Resampling, KernelsAndRadiiMatchTheirDefinitions) {
  for (TResamplingFilter f : kAll) {
    SCOPED_TRACE(Name(f));
    const TResamplingFilterInfo& info = ResamplingFilter(f);
    EXPECT_EQ(info.DefaultRadius, float(RadiusOf(f)));
    for (double x = -3.5; x <= 3.5; x += 0.03125)
      EXPECT_NEAR(info.Kernel(float(x)), K(f, x), 2e-6) << "x=" << x;
    EXPECT_EQ(info.Kernel(float(RadiusOf(f))), f == TResamplingFilter::rfBox ? 1.0f : 0.0f);
  }
  // The box is half-open: its left edge is outside.
  EXPECT_EQ(ResamplingFilter(TResamplingFilter::rfBox).Kernel(-0.5f), 0.0f);
}

TEST(Resampling, EveryFilterAgreesWithTheReferenceUpAndDown) {
  std::mt19937 rng(20261227);
  const struct {
    uint32_t SW, SH, DW, DH;
  } sizes[] = {{5, 4, 11, 9}, {9, 7, 4, 3}, {8, 8, 3, 5},  {2, 3, 7, 2}, {6, 1, 13, 1},
               {1, 6, 5, 17}, {7, 5, 7, 5}, {12, 9, 5, 2}, {3, 3, 1, 4}, {4, 5, 6, 1}};
  for (TResamplingFilter f : kAll)
    for (const auto& s : sizes) {
      SCOPED_TRACE(testing::Message()
                   << Name(f) << " " << s.SW << "x" << s.SH << " -> " << s.DW << "x" << s.DH);
      const TBgrxBitmap src = Random(s.SW, s.SH, rng);
      // Each pass truncates its integer quotient: together less than two steps off.
      EXPECT_LT(MaxError(src, s.DW, s.DH, f), 2.0);
    }
  // A radius of one's own.
  const TBgrxBitmap src = Random(6, 6, rng);
  EXPECT_LT(MaxError(src, 10, 4, TResamplingFilter::rfTriangle, 2.5f), 2.0);
}

TEST(Resampling, ExactCases) {
  TBgrxBitmap out;
  // Each pass truncates: the middle of 0..255 is 127, not 128.
  Stretch(3, 1, TResamplingFilter::rfTriangle, 0, Row({0, 255}), out);
  EXPECT_EQ(Greys(out), (std::vector<int>{0, 127, 255}));

  // Left of the first pixel the row is mirrored (pixel 1 again), not the edge repeated:
  // column 0 of the spline is (43 * 0 + 171 * 200 + 43 * 0) / 257.
  Stretch(7, 1, TResamplingFilter::rfSpline, 0, Row({200, 0, 0, 0}), out);
  EXPECT_EQ(Greys(out)[0], 133);

  // 513 pixels into 2: each box weight is 0.5/256 of a step and rounds to the even 0, so no
  // pixel contributes and the empty sum is divided by 256; into 3 the weights are whole.
  TBgrxBitmap wide(513, 1);
  std::fill(wide.Pixels.begin(), wide.Pixels.end(), Bgrx(255, 255, 255));
  Stretch(2, 1, TResamplingFilter::rfBox, 0, wide, out);
  EXPECT_EQ(Greys(out), (std::vector<int>{0, 0}));
  Stretch(3, 1, TResamplingFilter::rfBox, 0, wide, out);
  EXPECT_EQ(Greys(out), (std::vector<int>{255, 255, 255}));
  Stretch(6, 1, TResamplingFilter::rfBox, 0, wide, out); // 2.5 rounds to 2: still equal weights
  EXPECT_EQ(Greys(out), std::vector<int>(6, 255));

  // One pixel into 16 by 2 (scale 16 and 2), even with a kernel wider than the source.
  for (TResamplingFilter f : kAll)
    for (uint32_t colour : {Bgrx(10, 20, 30), Bgrx(200, 100, 0), Bgrx(255, 255, 255)}) {
      TBgrxBitmap dot(1, 1);
      dot.Pixels = {colour};
      Stretch(16, 2, f, 0, dot, out);
      EXPECT_EQ(out.Pixels, std::vector<uint32_t>(32, colour)) << Name(f);
    }
}

TEST(Resampling, NegativeLobesAreClampedNotWrapped) {
  const TBgrxBitmap step = Row({0, 0, 0, 255, 255, 255});
  for (TResamplingFilter f : {TResamplingFilter::rfLanczos3, TResamplingFilter::rfMitchell}) {
    SCOPED_TRACE(Name(f));
    TBgrxBitmap out;
    Stretch(21, 1, f, 0, step, out);
    const std::vector<double> raw = Reference(step, 21, 1, f, RadiusOf(f), 0, false);
    bool over = false, under = false;
    for (size_t i = 0; i < raw.size(); ++i) {
      const int v = int(out.Pixels[i] & 0xFF);
      if (raw[i] >= 256) {
        over = true;
        EXPECT_EQ(v, 255) << i;
      }
      if (raw[i] <= -1) {
        under = true;
        EXPECT_EQ(v, 0) << i;
      }
    }
    EXPECT_TRUE(over && under) << "the step must overshoot both ways";
  }
}

TEST(Resampling, EmptyCases) {
  TBgrxBitmap target(2, 2);
  target.Pixels = {1, 2, 3, 4};
  Stretch(4, 4, TResamplingFilter::rfBox, 0, TBgrxBitmap(0, 5), target);
  EXPECT_EQ(target.Pixels, (std::vector<uint32_t>{1, 2, 3, 4})); // an empty source: nothing
  Stretch(0, 4, TResamplingFilter::rfBox, 0, Row({1, 2}), target);
  EXPECT_TRUE(target.Empty());
  EXPECT_TRUE(target.Pixels.empty());
  // In place.
  TBgrxBitmap b = Row({0, 255});
  Stretch(3, 1, TResamplingFilter::rfTriangle, 0, b);
  EXPECT_EQ(Greys(b), (std::vector<int>{0, 127, 255}));
}

TEST(Resampling, RealIconUpAndDown) {
  const TBgrxBitmap icon = LoadBmp("fixtures/database32.bmp");
  ASSERT_EQ(icon.Width, 32u);
  const uint32_t magenta = Bgrx(255, 0, 255);
  ASSERT_EQ(icon.At(0, 31), magenta); // the transparent colour, bottom left
  for (TResamplingFilter f : kAll) {
    SCOPED_TRACE(Name(f));
    EXPECT_LT(MaxError(icon, 16, 16, f), 2.0);
    EXPECT_LT(MaxError(icon, 48, 40, f), 2.0);
  }
  // The palette's case: 32 to 16 with the box and its default radius (scale 15/31). The
  // background corners stay exactly the transparent colour; the body keeps its blue.
  TBgrxBitmap small;
  Stretch(16, 16, TResamplingFilter::rfBox, 0, icon, small);
  for (auto [x, y] : {std::pair{0u, 0u}, {15u, 0u}, {0u, 15u}, {15u, 15u}})
    EXPECT_EQ(small.At(x, y), magenta);
  const uint32_t mid = small.At(8, 9);
  EXPECT_EQ((mid >> 16) & 0xFF, 0u); // no red in the cylinder
  EXPECT_GT(mid & 0xFF, 150u);       // mostly blue
}
