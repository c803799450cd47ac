/*
 * Converts between UTF-16 text and single bytes, with one 32-entry table deciding 0x80 to 0x9F in
 * both directions and the remaining bytes equal to their character numbers. Decoding has a
 * character for every byte, while encoding raises an exception at the first character without one.
 */
#include "orvane/Cp1252Encoding.h"

#include <array>

#include "rtl/Exception.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

// The characters of bytes 0x80 to 0x9F; the rest of the code page is Latin-1.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

int ByteOf(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  // The index gives the byte: 0x20AC is entry 0, so 0x80, and 0x0178 is entry 31, so 0x9F.
  for (size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == c) return static_cast<int>(0x80 + i);
  return -1;
}

} // namespace

TBytes TCp1252Encoding::GetBytes(StringView s) const {
  TBytes out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const int b = ByteOf(s[i]);
    if (b < 0) {
      // A copy, since NextCodePoint takes the position by reference; a surrogate pair is thus
      // reported as one code point.
      size_t at = i;
      const uint32_t cp = NextCodePoint(s, at);
      throw EEncodingError(
          Format(u"The character U+%.4X has no code in code page 1252", static_cast<int>(cp)));
    }
    out.push_back(static_cast<uint8_t>(b));
  }
  return out;
}

String TCp1252Encoding::GetString(const uint8_t* p, size_t n) const {
  String out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i)
    out.push_back(p[i] >= 0x80 && p[i] < 0xA0 ? kHigh[p[i] - 0x80] : static_cast<char16_t>(p[i]));
  return out;
}

const TCp1252Encoding& TCp1252Encoding::Instance() {
  static const TCp1252Encoding instance;
  return instance;
}

} // namespace lorq
