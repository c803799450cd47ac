#include "rtl/SqlTypes.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "rtl/Exception.h"
#include "rtl/Format.h"

namespace lorq {

bool IsValidSQLTimeStamp(const TSQLTimeStamp& ts) {
  TDateTime dt;
  return ts.Fractions < 1000000000u &&
         TryEncodeDateTime(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, 0, dt);
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts) {
  if (!IsValidSQLTimeStamp(ts)) throw EConvertError(u"Invalid SQL date/time value");
  TDateTime date = EncodeDateTime(ts.Year, ts.Month, ts.Day, 0, 0, 0, 0);
  double frac =
      (ts.Hour * 3600000.0 + ts.Minute * 60000.0 + ts.Second * 1000.0 + ts.Fractions / 1000000u) /
      MSecsPerDay;
  // Before 1899-12-30 the time of day still counts forward from midnight.
  return date >= 0 ? date + frac : date - frac;
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime dt) {
  int y, m, d, h, n, s, ms;
  DecodeDateTime(dt, y, m, d, h, n, s, ms);
  TSQLTimeStamp ts;
  ts.Year = static_cast<int16_t>(y);
  ts.Month = static_cast<uint16_t>(m);
  ts.Day = static_cast<uint16_t>(d);
  ts.Hour = static_cast<uint16_t>(h);
  ts.Minute = static_cast<uint16_t>(n);
  ts.Second = static_cast<uint16_t>(s);
  ts.Fractions = static_cast<uint32_t>(ms) * 1000000u;
  return ts;
}

String SQLTimeStampToStr(const TSQLTimeStamp& ts, int Digits) {
  String r = Format(u"%.4d-%.2d-%.2d %.2d:%.2d:%.2d", ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute,
                    ts.Second);
  if (Digits > 0) {
    if (Digits > 9) Digits = 9;
    String f = Format(u"%.9d", ts.Fractions);
    r += u'.';
    r += f.substr(0, Digits);
  }
  return r;
}

int SQLTimeStampOffsetMinutes(const TSQLTimeStampOffset& ts) {
  return ts.TimeZoneHour * 60 +
         (ts.TimeZoneHour < 0 ? -std::abs(ts.TimeZoneMinute) : ts.TimeZoneMinute);
}

// ---- TDecimal -----------------------------------------------------------------------------------

TDecimal::UInt128 TDecimal::Pow10(int n) {
  LORQ_ASSERT(n >= 0 && n <= MaxPrecision);
  // Asked for every decimal value read: a table.
  static constexpr auto powers = [] {
    std::array<UInt128, MaxPrecision + 1> t{};
    UInt128 r = 1;
    for (auto& p : t) {
      p = r;
      r *= 10;
    }
    return t;
  }();
  return powers[static_cast<size_t>(n)];
}

TDecimal::TDecimal(bool Negative, UInt128 Magnitude, int Scale)
    : FNegative(Negative && Magnitude != 0), FMagnitude(Magnitude), FScale(Scale) {
  if (Scale < 0 || Scale > MaxPrecision || Magnitude >= Pow10(MaxPrecision))
    throw EConvertError(u"Decimal value out of range");
}

TDecimal TDecimal::FromInt64(int64_t v, int Scale) {
  // Negated in 128 bits, so INT64_MIN is exact.
  UInt128 mag = v < 0 ? static_cast<UInt128>(-static_cast<__int128>(v)) : UInt128(v);
  return TDecimal(v < 0, mag, Scale);
}

bool TDecimal::TryParse(StringView s, TDecimal& out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
  UInt128 mag = 0;
  int digits = 0, scale = 0;
  bool point = false, any = false;
  for (; i < s.size(); ++i) {
    Char c = s[i];
    if (c == u'.' && !point) {
      point = true;
      continue;
    }
    if (c < u'0' || c > u'9') return false;
    any = true;
    if (digits > 0 || c != u'0') ++digits; // leading zeros do not count
    if (digits > MaxPrecision) return false;
    mag = mag * 10 + static_cast<unsigned>(c - u'0');
    if (point) ++scale;
  }
  if (!any || scale > MaxPrecision) return false;
  out = TDecimal(neg, mag, scale);
  return true;
}

TDecimal TDecimal::Parse(StringView s) {
  TDecimal d;
  if (!TryParse(s, d)) throw EConvertError(Format(u"'%s' is not a valid decimal value", String(s)));
  return d;
}

int TDecimal::Precision() const {
  int n = 1;
  for (UInt128 m = FMagnitude / 10; m != 0; m /= 10)
    ++n;
  return n;
}

String TDecimal::ToString() const {
  String digits;
  UInt128 m = FMagnitude;
  do {
    digits.insert(digits.begin(), static_cast<Char>(u'0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  if (static_cast<int>(digits.size()) <= FScale) digits.insert(0, FScale + 1 - digits.size(), u'0');
  if (FScale > 0) digits.insert(digits.size() - FScale, 1, u'.');
  if (FNegative) digits.insert(digits.begin(), u'-');
  return digits;
}

TDecimal TDecimal::Rescale(int NewScale) const {
  if (NewScale < 0 || NewScale > MaxPrecision) throw EConvertError(u"Decimal value out of range");
  UInt128 m = FMagnitude;
  if (NewScale >= FScale) {
    UInt128 f = Pow10(NewScale - FScale);
    if (m != 0 && m > (Pow10(MaxPrecision) - 1) / f)
      throw EConvertError(u"Decimal value out of range");
    m *= f;
  } else {
    UInt128 f = Pow10(FScale - NewScale);
    UInt128 rem = m % f;
    m /= f;
    if (rem * 2 >= f) ++m;
  }
  return TDecimal(FNegative, m, NewScale);
}

void TDecimal::MagnitudeBytes(uint8_t (&out)[16]) const {
  UInt128 m = FMagnitude;
  for (auto& b : out) {
    b = static_cast<uint8_t>(m);
    m >>= 8;
  }
}

TDecimal::UInt128 TDecimal::MagnitudeFromBytes(const uint8_t* p, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    // Little-endian bytes of the usual sizes (decimal values carry 4, 8, 12 or 16): loads of
    // fixed width.
    uint64_t lo = 0, hi = 0;
    switch (n) {
    case 4: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case 8:
      std::memcpy(&lo, p, 8);
      return lo;
    case 12: {
      uint32_t v;
      std::memcpy(&lo, p, 8);
      std::memcpy(&v, p + 8, 4);
      return (static_cast<UInt128>(v) << 64) | lo;
    }
    default:
      if (n >= 16) {
        std::memcpy(&lo, p, 8);
        std::memcpy(&hi, p + 8, 8);
        return (static_cast<UInt128>(hi) << 64) | lo;
      }
    }
  }
  UInt128 m = 0;
  for (size_t i = n > 16 ? 16 : n; i-- > 0;)
    m = (m << 8) | p[i];
  return m;
}

double TDecimal::ToDouble() const {
  double d = static_cast<double>(FMagnitude) / std::pow(10.0, FScale);
  return FNegative ? -d : d;
}

bool TDecimal::operator==(const TDecimal& o) const {
  if (FMagnitude == 0 && o.FMagnitude == 0) return true;
  if (FNegative != o.FNegative) return false;
  int scale = FScale > o.FScale ? FScale : o.FScale;
  // Raising a 38-digit value's scale may not fit; compare by division instead.
  UInt128 a = FMagnitude, b = o.FMagnitude;
  UInt128 fa = Pow10(scale - FScale), fb = Pow10(scale - o.FScale);
  if (fa > 1) return b % fa == 0 && b / fa == a;
  if (fb > 1) return a % fb == 0 && a / fb == b;
  return a == b;
}

// ---- Currency -----------------------------------------------------------------------------------

Currency Currency::FromDouble(double d) {
  double v = std::round(d * 10000.0);
  if (!(v >= -9.2233720368547758e18 && v < 9.2233720368547758e18))
    throw EConvertError(u"Currency value out of range");
  return Currency{static_cast<int64_t>(v)};
}

// ---- GUID ---------------------------------------------------------------------------------------

void TGUID::ToBytes(uint8_t (&out)[16]) const {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<uint8_t>(D1 >> (8 * i));
  out[4] = static_cast<uint8_t>(D2);
  out[5] = static_cast<uint8_t>(D2 >> 8);
  out[6] = static_cast<uint8_t>(D3);
  out[7] = static_cast<uint8_t>(D3 >> 8);
  for (int i = 0; i < 8; ++i)
    out[8 + i] = D4[i];
}

TGUID TGUID::FromBytes(const uint8_t* p) {
  TGUID g;
  g.D1 = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  g.D2 = static_cast<uint16_t>(p[4] | (p[5] << 8));
  g.D3 = static_cast<uint16_t>(p[6] | (p[7] << 8));
  for (int i = 0; i < 8; ++i)
    g.D4[i] = p[8 + i];
  return g;
}

String GUIDToString(const TGUID& g) {
  return Format(u"{%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X}", g.D1, g.D2, g.D3, g.D4[0],
                g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
}

static int HexValue(Char c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool TryStringToGUID(StringView s, TGUID& out) {
  if (s.size() == 38) {
    if (s.front() != u'{' || s.back() != u'}') return false;
    s = s.substr(1, 36);
  }
  if (s.size() != 36) return false;
  uint8_t bytes[16];
  int n = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != u'-') return false;
      ++i;
      continue;
    }
    int hi = HexValue(s[i]), lo = HexValue(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  // The text gives D1..D3 most significant byte first.
  out.D1 = (static_cast<uint32_t>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
  out.D2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  out.D3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i)
    out.D4[i] = bytes[8 + i];
  return true;
}

TGUID StringToGUID(StringView s) {
  TGUID g;
  if (!TryStringToGUID(s, g))
    throw EConvertError(Format(u"'%s' is not a valid GUID value", String(s)));
  return g;
}

} // namespace lorq
