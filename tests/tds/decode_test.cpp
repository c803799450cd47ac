/*
 * Feeds hand-built wire bytes to the static decoders of TTDSContext and compares the dates, times,
 * decimals and money amounts that come back. Date and time of day are decoded by separate calls
 * that write into a stamp the caller passes in, while DecodeDateTimeOffset combines both and
 * returns local time. Numbers are little-endian, except that 8-byte money puts its high half
 * first. Input out of range or of a wrong length must raise ETdsError, and several of the refused
 * values lie one step past the last accepted one.
 */
#include <gtest/gtest.h>

#include "rtl/Strings.h"
#include "rtl/Time.h"
#include "tds/platform/TdsProtocol.h"

using namespace lorq;

namespace {
using C = TTDSContext;
// The time defaults to midnight, and f counts nanoseconds, so 997 ms is 997000000. The casts are
// needed because narrowing an int inside braces does not compile.
TSQLTimeStamp TS(int y, int m, int d, int h = 0, int n = 0, int s = 0, uint32_t f = 0) {
  return TSQLTimeStamp{int16_t(y), uint16_t(m), uint16_t(d), uint16_t(h), uint16_t(n), uint16_t(s),
                       f};
}
} // namespace

// Eight bytes hold a signed day count from 1900-01-01 and a count of 1/300 second ticks. Four
// bytes hold an unsigned day count and the minute of the day, so FF FF 9F 05 is day 65535, minute
// 1439. Type 0x6F serves both forms and takes its form from the length.
TEST(Decode, ClassicDateTimes) {
  struct {
    uint8_t Type;
    TBytes Data;
    TSQLTimeStamp Want;
  } cases[] = {
      {0x3D, {0, 0, 0, 0, 0, 0, 0, 0}, TS(1900, 1, 1)},
      // 1753-01-01 (days -53690), 23:59:59.997 (ticks 25919999)
      {0x3D,
       {0x46, 0x2E, 0xFF, 0xFF, 0xFF, 0x81, 0x8B, 0x01},
       TS(1753, 1, 1, 23, 59, 59, 997000000)},
      // 9999-12-31 (days 2958463), 00:00:00.003 (1 tick rounds to 3 ms)
      {0x6F, {0x7F, 0x24, 0x2D, 0x00, 1, 0, 0, 0}, TS(9999, 12, 31, 0, 0, 0, 3000000)},
      // 2 ticks: 6.67 ms rounds to 7
      {0x3D, {0, 0, 0, 0, 2, 0, 0, 0}, TS(1900, 1, 1, 0, 0, 0, 7000000)},
      {0x3A, {0xFF, 0xFF, 0x9F, 0x05}, TS(2079, 6, 6, 23, 59)},
      {0x6F, {1, 0, 60, 0}, TS(1900, 1, 2, 1, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(C::DecodeClassicDateTime(c.Type, c.Data.data(), int32_t(c.Data.size())), c.Want)
        << StringToUtf8(SQLTimeStampToStr(c.Want));
  }
  struct {
    uint8_t Type;
    TBytes Data;
  } bad[] = {
      {0x3D, {0, 0, 0, 0, 0x00, 0x82, 0x8B, 0x01}}, // ticks 25920000: a whole day
      {0x3D, {0x45, 0x2E, 0xFF, 0xFF, 0, 0, 0, 0}}, // before 1753
      {0x3A, {0, 0, 0xA0, 0x05}},                   // minute 1440
      {0x3D, {0, 0, 0, 0}},                         // DATETIME of 4 bytes
      {0x6F, {0, 0, 0, 0, 0}},
  };
  // Four bytes are refused for 0x3D although 0x6F accepts them, because the fixed type also fixes
  // the width.
  for (const auto& b : bad)
    EXPECT_THROW(C::DecodeClassicDateTime(b.Type, b.Data.data(), int32_t(b.Data.size())),
                 ETdsError);
}

TEST(Decode, DateTimeTicksAndOffsets) {
  // Starts with a zero time, since the comparisons after DecodeDate cover the time fields too.
  TSQLTimeStamp ts = TS(0, 0, 0);
  // 2024-02-29 is day 738944 since 0001-01-01.
  const uint32_t d = 738944;
  const uint8_t leap[3] = {uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16)};
  C::DecodeDate(leap, ts);
  EXPECT_EQ(ts, TS(2024, 2, 29));
  const uint8_t last[3] = {0xDA, 0xB9, 0x37}; // 3652058: 9999-12-31
  C::DecodeDate(last, ts);
  EXPECT_EQ(ts, TS(9999, 12, 31));
  // Day 3652059 is one past the last date, though three bytes could hold far more.
  const uint8_t beyond[3] = {0xDB, 0xB9, 0x37};
  EXPECT_THROW(C::DecodeDate(beyond, ts), ETdsError);

  // 23:59:59.9999999 at scale 7 (5 bytes) and 12:34:56.789 at scale 3 (4 bytes).
  uint64_t t7 = 863999999999ull;
  // One tick short of a day: 86400 * 10^7 - 1 still fits in five bytes. Its fraction of 9999999
  // ticks of 100 ns becomes 999999900 ns.
  TBytes b7 = {uint8_t(t7), uint8_t(t7 >> 8), uint8_t(t7 >> 16), uint8_t(t7 >> 24),
               uint8_t(t7 >> 32)};
  C::DecodeTimeTicks(b7.data(), 5, 7, ts);
  EXPECT_EQ(ts.Hour * 10000 + ts.Minute * 100 + ts.Second, 235959);
  EXPECT_EQ(ts.Fractions, 999999900u);
  uint32_t t3 = (12 * 3600 + 34 * 60 + 56) * 1000 + 789;
  TBytes b3 = {uint8_t(t3), uint8_t(t3 >> 8), uint8_t(t3 >> 16), uint8_t(t3 >> 24)};
  C::DecodeTimeTicks(b3.data(), 4, 3, ts);
  EXPECT_EQ(ts.Hour * 10000 + ts.Minute * 100 + ts.Second, 123456);
  EXPECT_EQ(ts.Fractions, 789000000u);
  // A whole day is no time of day: refused, never carried into the date.
  uint64_t dayTicks = 86400ull * 10000000;
  TBytes bd = {uint8_t(dayTicks), uint8_t(dayTicks >> 8), uint8_t(dayTicks >> 16),
               uint8_t(dayTicks >> 24), uint8_t(dayTicks >> 32)};
  TSQLTimeStamp carry = TS(2024, 2, 28);
  EXPECT_THROW(C::DecodeTimeTicks(bd.data(), 5, 7, carry), ETdsError);
  // Scale 8 is refused because the finest tick is 100 ns, which is scale 7.
  EXPECT_THROW(C::DecodeTimeTicks(b3.data(), 4, 8, ts), ETdsError);

  // DATETIMEOFFSET(0): 2024-01-01 02:30 UTC at -05:00 is 2023-12-31 21:30 local.
  uint32_t secs = 2 * 3600 + 30 * 60;
  uint32_t day = 738885; // 2024-01-01
  int16_t off = -300;
  // At scale 0 the time takes three bytes, followed by three for the day and two for the signed
  // offset in minutes. Time and day are in UTC.
  TBytes dto = {uint8_t(secs),     uint8_t(secs >> 8), uint8_t(secs >> 16), uint8_t(day),
                uint8_t(day >> 8), uint8_t(day >> 16), uint8_t(off),        uint8_t(off >> 8)};
  TSQLTimeStampOffset o = C::DecodeDateTimeOffset(dto.data(), 8, 0);
  EXPECT_EQ(o.Year * 10000 + o.Month * 100 + o.Day, 20231231);
  EXPECT_EQ(o.Hour * 100 + o.Minute, 2130);
  EXPECT_EQ(o.TimeZoneHour, -5);
  EXPECT_EQ(o.TimeZoneMinute, 0);
  off = 345; // +05:45, crossing into the next day from 20:00 UTC
  secs = 20 * 3600;
  // The day bytes stay at 2024-01-01. 20:00 plus 5:45 is 25:45, which has to come out as 01:45 on
  // January 2.
  dto[0] = uint8_t(secs), dto[1] = uint8_t(secs >> 8), dto[2] = uint8_t(secs >> 16);
  dto[6] = uint8_t(off), dto[7] = uint8_t(off >> 8);
  o = C::DecodeDateTimeOffset(dto.data(), 8, 0);
  EXPECT_EQ(o.Year * 10000 + o.Month * 100 + o.Day, 20240102);
  EXPECT_EQ(o.Hour * 100 + o.Minute, 145);
  EXPECT_EQ(SQLTimeStampOffsetMinutes(o), 345);
}

// Every DATE value, 0001-01-01 to 9999-12-31, against a calendar walked a day at a time.
TEST(Decode, EveryDateFollowsTheCalendar) {
  int y = 1, m = 1, d = 1;
  TSQLTimeStamp ts = TS(0, 0, 0);
  for (uint32_t n = 0; n <= 3652058; ++n) {
    const uint8_t b[3] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16)};
    C::DecodeDate(b, ts);
    if (ts.Year != y || ts.Month != m || ts.Day != d) {
      ADD_FAILURE() << "day " << n << " decoded as " << ts.Year << "-" << ts.Month << "-" << ts.Day
                    << ", want " << y << "-" << m << "-" << d;
      // Stops at the first mismatch, because one slipped day would make the following ones fail
      // too, up to millions of messages.
      return;
    }
    // The expected date moves by counting alone, so an error in the decoder's day arithmetic
    // cannot repeat itself here. Leap years come from DaysInMonth.
    if (++d > DaysInMonth(y, m)) {
      d = 1;
      if (++m > 12) m = 1, ++y;
    }
  }
  // The walk steps once past the last day, to 10000-01-01, which shows that the day count covers
  // exactly the years 1 to 9999.
  EXPECT_EQ(y, 10000);
}

TEST(Decode, DecimalAndMoney) {
  // 12345.6789 as DECIMAL(9,4): sign 1, magnitude 123456789.
  TBytes d = {1, 0x15, 0xCD, 0x5B, 0x07};
  EXPECT_EQ(C::DecodeDecimal(d.data(), 5, 9, 4).ToString(), u"12345.6789");
  d[0] = 0;
  EXPECT_EQ(C::DecodeDecimal(d.data(), 5, 9, 4).ToString(), u"-12345.6789");
  // 10^38 - 1 at precision 38 in 17 bytes.
  TDecimal max = TDecimal::Parse(u"99999999999999999999999999999999999999");
  // One sign byte and sixteen bytes of magnitude, the longest form.
  TBytes m(17);
  m[0] = 1;
  uint8_t mag[16];
  max.MagnitudeBytes(mag);
  std::copy(mag, mag + 16, m.begin() + 1);
  EXPECT_EQ(C::DecodeDecimal(m.data(), 17, 38, 0), max);
  // A magnitude beyond the precision, a bad length, a scale above the precision.
  EXPECT_THROW(C::DecodeDecimal(d.data(), 5, 8, 4), ETdsError);
  // The magnitude comes in groups of four bytes after the sign, so 5 is a valid length and 4 is
  // not.
  EXPECT_THROW(C::DecodeDecimal(d.data(), 4, 9, 4), ETdsError);
  EXPECT_THROW(C::DecodeDecimal(d.data(), 5, 9, 10), ETdsError);

  // MONEY -1.0000 (-10000): high half FFFFFFFF first, then low F0D8FFFF.
  TBytes money = {0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xD8, 0xFF, 0xFF};
  EXPECT_EQ(C::DecodeMoney(money.data(), 8).Value, -10000);
  // The halves differ so that a swap would show: read the other way round, the value would be 2 *
  // 2^32 + 1.
  TBytes big = {0x01, 0, 0, 0, 0x02, 0, 0, 0}; // 2^32 + 2
  EXPECT_EQ(C::DecodeMoney(big.data(), 8).Value, (int64_t(1) << 32) + 2);
  TBytes small = {0x10, 0x27, 0, 0};
  EXPECT_EQ(C::DecodeMoney(small.data(), 4).ToString(), u"1.0000");
  EXPECT_THROW(C::DecodeMoney(small.data(), 5), ETdsError);
}
