#pragma once
// Value types shared by the TDS engine and the SQL Server classes: SQL timestamps with and without
// a time-zone offset, an exact 38-digit decimal, Currency (int64 x 10^4) and GUID.
#include <cstdint>

#include "rtl/Time.h"
#include "rtl/Types.h"

namespace lorq {

// A calendar date and time with a fraction in nanoseconds (the platform's TSQLTimeStamp).
struct TSQLTimeStamp {
  int16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fractions = 0; // nanoseconds, 0 .. 999999999
  bool operator==(const TSQLTimeStamp&) const = default;
};

// The same with the offset from UTC of the local time it holds.
struct TSQLTimeStampOffset {
  int16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fractions = 0;
  int16_t TimeZoneHour = 0;
  int16_t TimeZoneMinute = 0; // carries the sign of the offset as well when TimeZoneHour is 0
  bool operator==(const TSQLTimeStampOffset&) const = default;
};

bool IsValidSQLTimeStamp(const TSQLTimeStamp& ts);
// Raises EConvertError for a stamp that is not a valid date and time.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts);
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime dt);
// "yyyy-mm-dd hh:nn:ss" followed by ".fffffff" cut to Digits (0: no fraction).
String SQLTimeStampToStr(const TSQLTimeStamp& ts, int Digits = 3);
// Offset in minutes east of UTC.
int SQLTimeStampOffsetMinutes(const TSQLTimeStampOffset& ts);

// An exact decimal of up to 38 digits: sign, scale and an unsigned 128-bit magnitude. Values are
// never taken through a double.
class TDecimal {
public:
  static constexpr int MaxPrecision = 38;
  using UInt128 = unsigned __int128;

  TDecimal() = default;
  // Raises EConvertError when the magnitude has more than 38 digits or Scale is out of 0..38.
  TDecimal(bool Negative, UInt128 Magnitude, int Scale);
  static TDecimal FromInt64(int64_t v, int Scale = 0);
  // Text of the form [-]digits[.digits]; raises EConvertError for anything else or > 38 digits.
  static TDecimal Parse(StringView s);
  static bool TryParse(StringView s, TDecimal& out);

  bool Negative() const { return FNegative; }
  UInt128 Magnitude() const { return FMagnitude; }
  int Scale() const { return FScale; }
  // Number of digits of the magnitude (1 for zero).
  int Precision() const;
  bool IsZero() const { return FMagnitude == 0; }
  String ToString() const;
  // The same value at another scale; digits cut off are rounded half away from zero. Raises
  // EConvertError when the result needs more than 38 digits.
  TDecimal Rescale(int NewScale) const;
  // The magnitude as 16 little-endian bytes.
  void MagnitudeBytes(uint8_t (&out)[16]) const;
  static UInt128 MagnitudeFromBytes(const uint8_t* p, size_t n);
  double ToDouble() const;

  // Same number (1.0 equals 1.00).
  bool operator==(const TDecimal& o) const;

  static UInt128 Pow10(int n); // n in 0..38

private:
  bool FNegative = false;
  UInt128 FMagnitude = 0;
  int FScale = 0;
};

// The platform's Currency: a 64-bit integer counting 1/10000.
struct Currency {
  int64_t Value = 0;
  static Currency FromUnits(int64_t v) { return Currency{v}; }
  // Rounds half away from zero; raises EConvertError outside the range.
  static Currency FromDouble(double d);
  double ToDouble() const { return static_cast<double>(Value) / 10000.0; }
  TDecimal ToDecimal() const { return TDecimal::FromInt64(Value, 4); }
  String ToString() const { return ToDecimal().ToString(); }
  bool operator==(const Currency&) const = default;
};

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
  bool operator==(const TGUID&) const = default;
  // The 16 bytes in memory order (D1..D3 little-endian), as TDS carries them.
  void ToBytes(uint8_t (&out)[16]) const;
  static TGUID FromBytes(const uint8_t* p);
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
String GUIDToString(const TGUID& g);
// Takes the text with or without braces; false for anything else.
bool TryStringToGUID(StringView s, TGUID& out);
// Raises EConvertError for a text that is not a GUID.
TGUID StringToGUID(StringView s);

} // namespace lorq
