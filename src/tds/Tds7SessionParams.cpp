// RPC parameter encoding: name, status, TYPE_INFO and value of each parameter, the declaration
// text of sp_executesql and sp_prepare, and the column entries of table-valued parameters.
#include <cmath>

#include "rtl/Format.h"
#include "tds/MSParamDesc.h"
#include "tds/Tds7Session.h"

namespace lorq {

namespace {

inline constexpr Char SUnknownLengthTypeParam[] = u"Unknown lengthType %d";
inline constexpr Char SVarlenWrongUserType[] = u"GetVarlenSize wrong UserType %d";
inline constexpr Char SVarlenUnknownType[] = u"GetVarlenSize unknown param type %X";
inline constexpr Char SUnknownUserType[] = u"Unknown UserType %d";
inline constexpr Char SByteLenNotImplemented[] =
    u"LENGTH_TYPE_BYTE: TdsFieldType %d not implemented yet";
inline constexpr Char SUShortLenNotImplemented[] =
    u"LENGTH_TYPE_USHORT: TdsFieldType %d not implemented yet";
inline constexpr Char SLongLenNotImplemented[] =
    u"LENGTH_TYPE_LONG: TdsFieldType %d not implemented yet";
inline constexpr Char SNotArrayOrBlob[] = u"Not an array or Blob";
inline constexpr Char SVariantTypeOutOfSize[] =
    u"Variant type %d out of VariantTypeToTdsParamType size";
inline constexpr Char SUnknownVariantType[] = u"Unknown VariantTypeToTdsParamType %d";
inline constexpr Char SVariantNotImplemented[] = u"AddVariantParam %.2X not implemented yet";
inline constexpr Char SUnknownTdsFieldType[] = u"Unknown TdsFieldType %.2X";
inline constexpr Char SDeclUnknownUserType[] = u"GetParamDeclaration: Unknown UserType %d";
inline constexpr Char SUnsupportedParamType[] =
    u"Parameters of TDS type %.2X with a 4-byte length are not supported";

// 86,400 seconds times 10,000,000 ticks; a time of day is counted in these ticks before it is cut
// to its scale.
constexpr int64_t kTicksPerDay = 864000000000;     // 100 ns
// 86,400 seconds times 300, so a datetime's time part runs from 0 to 25,919,999.
constexpr int32_t kDateTimeTicksPerDay = 25920000; // 1/300 s
constexpr int32_t kDaysTo1900 = 2;                 // TDateTime day of 1900-01-01
constexpr int32_t kDaysTo0001 = 693593;            // TDateTime day 0 is 0001-01-01 + this

inline constexpr Char SDecimalDoesNotFit[] = u"The value %s does not fit DECIMAL(%d,%d)";
inline constexpr Char SOutOfRange[] = u"The value %s is outside the range of %s";
inline constexpr Char SIntNDoesNotFit[] = u"The value %d does not fit a %d-byte integer";
inline constexpr Char SNeedsTds73[] = u"TDS type %.2X is not available before TDS 7.3";

constexpr int64_t kMsPerDay = 86400000;
// The same day as kLastDateTimeDay on another origin: 2958463 + kDaysTo1900 (2) + kDaysTo0001
// (693593) = 3652058. Change these constants together.
constexpr int64_t kLastDayFrom0001 = 3652058;    // 9999-12-31
constexpr int64_t kFirstDateTimeDay = -53690;    // 1753-01-01, from 1900-01-01
constexpr int64_t kLastDateTimeDay = 2958463;    // 9999-12-31, from 1900-01-01
// Also the largest value of an unsigned 16-bit integer, the width in which a smalldatetime's days
// are written.
constexpr int64_t kLastSmallDateTimeDay = 65535; // 2079-06-06, from 1900-01-01

// The value width of an INTN parameter by its user type; 0 for one that has none.
int IntNWidth(uint32_t UserType) {
  switch (UserType) {
  case 5:
    return 1;
  case 6:
  case 44:
    return 2;
  case 7:
  case 53:
    return 4;
  case 42:
  case 46:
    return 8;
  default:
    return 0;
  }
}

// A by-reference variant is taken to point at a TBlob with no check of what it really holds, so
// callers must put nothing else there. The result is borrowed, not owned, and is null for a
// variant held by value.
const TBlob* BlobOf(const Variant& V) {
  return V.IsByRef() ? static_cast<const TBlob*>(V.AsPointer()) : nullptr;
}

// Whole days and the time of day (as a fraction of a day) of a TDateTime; before 1899-12-30
// the fraction still counts forward from midnight.
void SplitDateTime(TDateTime Dt, int64_t& Day, double& Frac) {
  double d = std::trunc(Dt);
  Day = static_cast<int64_t>(d);
  Frac = std::fabs(Dt - d);
}

// Writes the low N bytes of V, least significant first, whatever the host's byte order. N may be
// at most 8, since a larger shift of a 64-bit value is undefined. Negative numbers arrive cast to
// unsigned and keep their two's complement bytes.
void PutLE(uint8_t* P, uint64_t V, int N) {
  for (int i = 0; i < N; ++i)
    P[i] = static_cast<uint8_t>(V >> (8 * i));
}

// Days from 0001-01-01 of a proleptic Gregorian date.
int64_t DaysFrom0001(int Year, unsigned Month, unsigned Day) {
  // January and February count as the end of the previous year. Years then start on 1 March, and a
  // leap day is the last day of its year and shifts no other month.
  const int y = Year - (Month <= 2);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719162 days lie between 0001-01-01 and 1970-01-01; 719468 between 0000-03-01 and it.
  return static_cast<int64_t>(era) * 146097 + doe - 719468 + 719162;
}

// Units of 10^-Scale s from nanoseconds, rounded half up (a whole second at scale 0 included).
int64_t FractionUnits(uint32_t Nanos, uint8_t Scale) {
  // Scale 0 takes the literal, so the table is indexed no higher than 8.
  const int64_t d = Scale == 0 ? 1000000000 : TdsPowersOfTen[9 - Scale];
  return (static_cast<int64_t>(Nanos) + d / 2) / d;
}

// Rounds toward minus infinity where plain division rounds toward zero: -3600 over 86400 gives -1,
// not 0. That puts a time shifted before midnight on the previous day. B must be positive.
int64_t FloorDiv(int64_t A, int64_t B) {
  return A >= 0 ? A / B : -((-A + B - 1) / B);
}

// Time units and day number (from 0001-01-01) of a stamp at Scale, shifted by SecondsShift, the
// fraction's carry applied.
void StampToUnits(int Year, unsigned Month, unsigned Day, unsigned Hour, unsigned Minute,
                  unsigned Second, uint32_t Nanos, uint8_t Scale, int64_t SecondsShift,
                  int64_t& Units, int64_t& Days) {
  LORQ_ASSERT(Scale <= 7);
  const int64_t one = TdsPowersOfTen[Scale];
  int64_t frac = FractionUnits(Nanos, Scale);
  int64_t carry = 0;
  // Rounding may fill the whole second: 23:59:59.9999999 at scale 3 gives frac 1000, so the
  // fraction becomes 0 and one second is added, which here also moves the date to the next day.
  if (frac >= one) {
    frac = 0;
    carry = 1;
  }
  int64_t secs = carry + Hour * 3600 + Minute * 60 + Second + SecondsShift;
  // Example: 01:00 with a shift of -7200 gives secs -3600 and dayShift -1, and the subtraction
  // below turns secs into 82800, which is 23:00 of the day before.
  const int64_t dayShift = FloorDiv(secs, 86400);
  Days = DaysFrom0001(Year, Month, Day) + dayShift;
  secs -= dayShift * 86400;
  Units = secs * one + frac;
  // The range is tested after the carry and the shift, so a stamp that is valid in itself is
  // refused when either moves it out: 0001-01-01 00:30 at offset +01:00 falls on day -1.
  if (Days < 0 || Days > kLastDayFrom0001)
    throw EConvertError(
        Format(SOutOfRange, Format(u"%.4d-%.2d-%.2d", Year, Month, Day), u"DATETIME2"));
}

// The text a value goes out as in a character parameter. A time stamp with an offset is written
// the way the server reads it back into datetimeoffset (where the version has no such type).
String ParamString(const Variant& V) {
  if (V.VarType() != varSQLTimeStampOffset) return V.AsString();
  const TSQLTimeStampOffset o = V.AsSQLTimeStampOffset();
  const TSQLTimeStamp t{o.Year, o.Month, o.Day, o.Hour, o.Minute, o.Second, o.Fractions};
  // The sign is printed apart from the absolute values because division and remainder of a
  // negative offset are both negative: -90 minutes becomes " -01:30".
  const int m = SQLTimeStampOffsetMinutes(o);
  return SQLTimeStampToStr(t, 7) +
         Format(u" %s%.2d:%.2d", m < 0 ? u"-" : u"+", std::abs(m) / 60, std::abs(m) % 60);
}

// Used for the value shown in range errors; nothing sent to the server is built from it.
String DateTimeText(TDateTime Dt) {
  return SQLTimeStampToStr(DateTimeToSQLTimeStamp(Dt), 3);
}

// A date-time's day (from 1899-12-30) and its milliseconds of the day, rounded.
void SplitToMs(TDateTime Dt, int64_t& Day, int64_t& Ms) {
  double frac;
  SplitDateTime(Dt, Day, frac);
  Ms = std::llround(frac * kMsPerDay);
}

} // namespace

// Goes through whole milliseconds and then the type's unit. For datetime, 7 ms gives (21 + 5) / 10
// = 2 units of 1/300 s; for smalldatetime, 23:59:30 gives (86,370,000 + 30,000) / 60,000 = 1440
// minutes, which becomes minute 0 of the next day.
void TTDS7Context::EncodeClassicDateTime(TDateTime Dt, bool Small, int32_t& Days, int32_t& Time) {
  int64_t day, ms;
  SplitToMs(Dt, day, ms);
  day -= kDaysTo1900;
  // Rounded to the type's unit; a time that rounds up to midnight is the next day.
  int64_t units = Small ? (ms + 30000) / 60000 : (ms * 3 + 5) / 10;
  const int64_t perDay = Small ? 1440 : kDateTimeTicksPerDay;
  if (units >= perDay) {
    units -= perDay;
    ++day;
  }
  // Checked after the carry, so a smalldatetime of 2079-06-06 23:59:30 is refused: it would be day
  // 65536, which no longer fits the 16 bits it is written in.
  const bool inRange = Small ? day >= 0 && day <= kLastSmallDateTimeDay
                             : day >= kFirstDateTimeDay && day <= kLastDateTimeDay;
  if (!inRange || !std::isfinite(Dt))
    throw EConvertError(
        Format(SOutOfRange, DateTimeText(Dt), Small ? u"SMALLDATETIME" : u"DATETIME"));
  Days = static_cast<int32_t>(day);
  Time = static_cast<int32_t>(units);
}

// Resets the whole record first, so call it before setting name, size, scale, direction or type
// name; a later call would drop them.
void TTDS7Context::PrepareParam(TTDSParamInfo& Param, uint8_t Kind, uint8_t TdsType,
                                uint32_t UserType, uint8_t Status) {
  Param = TTDSParamInfo();
  Param.Kind = Kind;
  Param.TdsFieldType = TdsType;
  Param.UserType = static_cast<int32_t>(UserType);
  Param.Status = Status;
}

// Converted 8-bit text is in the session's code page (SingleByteText), so it carries the
// session's collation too.
const TTdsCollation& TTDS7Context::ParamCollation() const {
  static const TTdsCollation none;
  auto* s = dynamic_cast<const TTDS7Session*>(FSession);
  return s ? s->Collation() : none;
}

// Writes one RPC parameter in wire order: name, status, type byte, the type's maximum length or
// scale, the collation for character types, then the value. The parts have no separators, so a
// byte too many or too few makes the server misread all that follows. The value itself comes from
// the writer for the type's LengthType.
void TTDS7Context::WriteParam(const TTDSParamInfo& Param, const Variant& Value) {
  TTdsWriteBuffer& w = *FWriteBuffer;
  LORQ_ASSERT(Param.Name.size() <= 255);
  // The length byte counts UTF-16 characters, not bytes, hence the limit of 255.
  w.WriteUInt8(static_cast<uint8_t>(Param.Name.size()));
  w.WriteUnicodeText(Param.Name);
  w.WriteUInt8(Param.Status);
  w.WriteUInt8(Param.TdsFieldType);
  // This type has neither a length nor a value, so the parameter ends with its type byte.
  if (Param.TdsFieldType == TDS_NULL) return;
  const TTdsTypeRec& t = (*TypeTable)[Param.TdsFieldType];
  LORQ_ASSERT(!t.TypeName.empty());
  const bool tds72 = IsTds72OrLater();
  // The test relies on the type codes from TDS_DATEN to TDS_DATETIMEOFFSETN being contiguous. It
  // runs after the name and type byte are already in the buffer, so a throw here leaves a
  // half-written message.
  if (Param.TdsFieldType >= TDS_DATEN && Param.TdsFieldType <= TDS_DATETIMEOFFSETN &&
      !HasTds73(FSession->TdsVersion()))
    throw ETdsError(Format(SNeedsTds73, Param.TdsFieldType));

  if (Param.TdsFieldType == TDS_TABLE) {
    // TVP_TYPE_INFO, its columns and its rows are the table writer's.
    if (!Param.WriteTableValue) throw ETdsError(Format(SUnknownTdsFieldType, Param.TdsFieldType));
    return Param.WriteTableValue(w);
  }
  if (Param.TdsFieldType == TDS_BIGBINARY)
    throw ENotSupportedException(Format(SUnsupportedParamType, Param.TdsFieldType));
  // A NULL gives a maximum length of 0 here; the value writer then marks it as NULL by its own
  // length field.
  if (t.HasTextPointer) {
    // The maximum length of text, ntext and image is the value's own byte length.
    int64_t n = 0;
    if (const TBlob* b = BlobOf(Value)) {
      n = b->Size();
    } else if (Value.IsArray()) {
      n = static_cast<int64_t>(Value.AsBytes().size());
    } else if (!Value.IsEmptyOrNull()) {
      n = static_cast<int64_t>(t.IsWide ? Value.AsString().size() * 2
                                        : SingleByteText(Value).size());
    }
    if (n > INT32_MAX) throw Exception(u"TDS message too large");
    w.WriteInt32(static_cast<int32_t>(n));
  }
  // Two-byte-length types: the max form (PLP) from 7.2 where the type has one.
  const bool plp = t.LengthType == 2 && tds72 && (t.HasMaxLengthParam || t.MayBePlp);
  if (t.LengthType == 2) {
    // 0xFFFF announces that the value follows in PLP form. The same plp flag goes to
    // WriteUShortLenValue below, because announced form and value form must agree.
    w.WriteUInt16(plp ? 0xFFFF : static_cast<uint16_t>(t.MaxSize));
  } else if (Param.Kind == 2 && t.HasMaxLengthParam) {
    if (t.LengthType == 1)
      w.WriteUInt8(static_cast<uint8_t>(t.MaxSize));
    else if (t.LengthType == 3)
      w.WriteInt32(t.MaxSize);
  }
  // The five collation bytes exist on the wire from TDS 7.1; an older server would read them as
  // part of the value.
  if (t.IsCharType && HasTds71(FSession->TdsVersion())) {
    const TTdsCollation& c = ParamCollation();
    w.WriteBytes(c.Bytes, 5);
  }

  switch (t.LengthType) {
  case 1: {
    const uint8_t tt = Param.TdsFieldType;
    // The date and time types split the work differently from the rest: this method writes the
    // value's length, or 0 for NULL, and WriteByteLenValue adds the bare bytes. For the other
    // types that method writes the actual length itself.
    if (tt == TDS_DATEN) {
      if (Value.IsEmptyOrNull()) return w.WriteUInt8(0);
      w.WriteUInt8(3);
    } else if (tt == TDS_TIMEN || tt == TDS_DATETIME2N || tt == TDS_DATETIMEOFFSETN) {
      // The scale is an index into the three length tables, which is why it must lie in 0 to 7. It
      // precedes the length even for a NULL.
      LORQ_ASSERT(Param.Scale >= 0 && Param.Scale <= 7);
      w.WriteUInt8(static_cast<uint8_t>(Param.Scale));
      if (Value.IsEmptyOrNull()) return w.WriteUInt8(0);
      const auto& lengths = tt == TDS_TIMEN        ? TimeLengthByScale
                            : tt == TDS_DATETIME2N ? DateTime2LengthByScale
                                                   : DateTimeOffsetLengthByScale;
      w.WriteUInt8(lengths[Param.Scale]);
    } else {
      // This is the maximum length in the type description; the length of the actual value follows
      // from WriteByteLenValue. An 8-byte INTN that is NULL is written as 8, then 0.
      uint8_t len = 1;
      switch (tt) {
      case TDS_INTN:
        len = static_cast<uint8_t>(IntNWidth(static_cast<uint32_t>(Param.UserType)));
        if (len == 0) throw ETdsError(Format(SVarlenWrongUserType, Param.UserType));
        break;
      case TDS_BITN:
        len = 1;
        break;
      case TDS_FLTN:
      case TDS_MONEYN:
        len = Param.UserType == 23 ? 4 : 8;
        break;
      case TDS_DATETIMN:
        len = Param.UserType == 22 ? 4 : 8;
        break;
      case TDS_DECIMALN:
      case TDS_NUMERICN:
        // One sign byte and a 16-byte magnitude. A full decimal reads 17, precision, scale, 17,
        // sign, magnitude; precision and what follows come from WriteByteLenValue.
        len = 17;
        break;
      case TDS_GUID:
        len = 16; // the value that follows has 16 bytes
        break;
      default:
        if (t.IsNullableFixed) throw ETdsError(Format(SVarlenUnknownType, tt));
      }
      w.WriteUInt8(len);
    }
    if (tt == TDS_DECIMALN || tt == TDS_NUMERICN) {
      // The value travels in the declared precision and scale, which the declaration names too.
      int32_t precision, scale;
      DecimalShape(Param, Value, precision, scale);
      WriteByteLenValue(tt, static_cast<uint32_t>(Param.UserType), scale, Value, precision);
    } else {
      WriteByteLenValue(tt, static_cast<uint32_t>(Param.UserType), Param.Scale, Value);
    }
    break;
  }
  case 2:
    WriteUShortLenValue(Param.TdsFieldType, plp, Value);
    break;
  case 3:
    if (Param.TdsFieldType == TDS_TABLE && Param.WriteTableValue)
      Param.WriteTableValue(w);
    else
      WriteLongLenValue(Param.TdsFieldType, true, Value);
    break;
  default:
    throw ETdsError(Format(SUnknownLengthTypeParam, t.LengthType));
  }
}

// WriteParam and GetParamDeclaration both take the shape from here, which keeps the declared type
// and the type on the wire the same.
void TTDS7Context::DecimalShape(const TTDSParamInfo& Param, const Variant& Value,
                                int32_t& Precision, int32_t& Scale) {
  if (Param.Size != 0) {
    Precision = Param.Size;
    Scale = Param.Scale;
  } else if (!Value.IsEmptyOrNull()) {
    const TDecimal d = Value.AsDecimal();
    // A fraction can have more decimal places than significant digits: precision 1 with scale 2
    // becomes DECIMAL(2,2), since the scale may not exceed the precision.
    Precision = std::max(d.Precision(), d.Scale());
    Scale = d.Scale();
  } else {
    Precision = 8;
    Scale = 2;
  }
  if (Precision < 1 || Precision > 38 || Scale < 0 || Scale > Precision)
    throw EConvertError(Format(u"DECIMAL(%d,%d) is not a valid type", Precision, Scale));
}

// Writes the value's length byte and its bytes, except for date, time, datetime2 and
// datetimeoffset, where it writes the bytes alone because WriteParam has already written the
// length. A direct caller must supply that length for those four types.
void TTDS7Context::WriteByteLenValue(uint8_t TdsType, uint32_t UserType, int32_t Scale,
                                     const Variant& Value, int32_t Precision) {
  TTdsWriteBuffer& w = *FWriteBuffer;
  const bool tds71 = HasTds71(FSession->TdsVersion());
  if (Value.IsEmptyOrNull()) {
    // Precision and scale belong to the type description, so a NULL decimal still sends them
    // before its length of 0.
    if (TdsType == TDS_DECIMALN || TdsType == TDS_NUMERICN) {
      w.WriteUInt8(static_cast<uint8_t>(Precision != 0 ? Precision : tds71 ? 29 : 28));
      w.WriteUInt8(static_cast<uint8_t>(Precision != 0 ? Scale : 0));
    }
    return w.WriteUInt8(0);
  }
  switch (TdsType) {
  case TDS_BITN:
    w.WriteUInt8(1);
    w.WriteUInt8(Value.AsBoolean() ? 1 : 0);
    break;
  case TDS_DECIMALN:
  case TDS_NUMERICN: {
    TDecimal d = Value.AsDecimal();
    int p = std::max(d.Precision(), d.Scale());
    if (Precision != 0) {
      // Extra fraction digits are rounded, as the server converts; too many integer digits
      // would make the server refuse the whole request, so the value is refused here.
      const TDecimal v = d;
      try {
        // Into DECIMAL(5,2), 123.456 is rounded to 123.46 and fits with 5 digits, while 1234.5
        // becomes 1234.50 with 6 digits and is refused.
        d = d.Rescale(Scale);
      } catch (const EConvertError&) {
        throw EConvertError(Format(SDecimalDoesNotFit, v.ToString(), Precision, Scale));
      }
      // Zero is exempt because it fits any shape, whatever precision it reports.
      if (d.Precision() > Precision && !d.IsZero())
        throw EConvertError(Format(SDecimalDoesNotFit, v.ToString(), Precision, Scale));
      p = Precision;
    }
    LORQ_ASSERT(p <= 38);
    if (p == 0) p = tds71 ? 29 : 28;
    w.WriteUInt8(static_cast<uint8_t>(p));
    w.WriteUInt8(static_cast<uint8_t>(d.Scale()));
    w.WriteUInt8(17);
    // The sign byte is 1 for positive and 0 for negative. A negative zero is sent as positive.
    w.WriteUInt8(d.Negative() && !d.IsZero() ? 0 : 1);
    uint8_t mag[16];
    d.MagnitudeBytes(mag);
    w.WriteBytes(mag, 16);
    break;
  }
  case TDS_FLTN:
    if (UserType == 23) {
      w.WriteUInt8(4);
      w.WriteSingle(static_cast<float>(Value.AsDouble()));
    } else {
      w.WriteUInt8(8);
      w.WriteDouble(UserType == 26 ? Value.AsCurrency().ToDouble() : Value.AsDouble());
    }
    break;
  case TDS_MONEYN: {
    const int64_t v = Value.AsCurrency().Value;
    w.WriteUInt8(8);
    // The two 32-bit halves go out with the high one first, each in its own little-endian order,
    // so this is not the same as writing one 64-bit integer.
    w.WriteInt32(static_cast<int32_t>(v >> 32));
    w.WriteUInt32(static_cast<uint32_t>(v));
    break;
  }
  case TDS_DATETIMN: {
    int32_t days, time;
    EncodeClassicDateTime(Value.AsDateTime(), UserType == 22, days, time);
    if (UserType == 22) {
      w.WriteUInt8(4);
      w.WriteUInt16(static_cast<uint16_t>(days));
      w.WriteUInt16(static_cast<uint16_t>(time));
    } else {
      w.WriteUInt8(8);
      w.WriteInt32(days);
      w.WriteInt32(time);
    }
    break;
  }
  case TDS_GUID: {
    uint8_t b[16];
    StrToGUID(Value.AsString()).ToBytes(b);
    w.WriteUInt8(16);
    w.WriteBytes(b, 16);
    break;
  }
  case TDS_INTN: {
    const int n = IntNWidth(UserType);
    if (n == 0) throw ETdsError(Format(SUnknownUserType, static_cast<int32_t>(UserType)));
    const int64_t v = Value.AsInt64();
    // tinyint is unsigned, the wider ones signed: a value outside would arrive as another one.
    const bool fits = n == 1   ? v >= 0 && v <= 255
                      : n == 2 ? v >= INT16_MIN && v <= INT16_MAX
                      : n == 4 ? v >= INT32_MIN && v <= INT32_MAX
                               : true;
    if (!fits) throw EConvertError(Format(SIntNDoesNotFit, v, n));
    uint8_t b[8];
    PutLE(b, static_cast<uint64_t>(v), n);
    w.WriteUInt8(static_cast<uint8_t>(n));
    w.WriteBytes(b, n);
    break;
  }
  case TDS_DATEN: {
    int64_t day;
    double frac;
    const TDateTime dt = Value.AsDateTime();
    SplitDateTime(dt, day, frac);
    // Moves the origin from 1899-12-30 to 0001-01-01: TDateTime day 2, which is 1900-01-01,
    // becomes 693595. The time of day is dropped, not rounded.
    day += kDaysTo0001;
    if (day < 0 || day > kLastDayFrom0001 || !std::isfinite(dt))
      throw EConvertError(Format(SOutOfRange, DateTimeText(dt), u"DATE"));
    uint8_t b[3];
    PutLE(b, static_cast<uint64_t>(day), 3);
    w.WriteBytes(b, 3);
    break;
  }
  case TDS_TIMEN: {
    LORQ_ASSERT(Scale >= 0 && Scale <= 7);
    int64_t day;
    double frac;
    SplitDateTime(Value.AsDateTime(), day, frac);
    // Rounded to the scale's unit; a time rounding up to midnight keeps the day's last unit.
    const int64_t unit = TdsPowersOfTen[7 - Scale];
    const int64_t ticks = std::llround(frac * kTicksPerDay);
    // A time has no date to carry into, so the result is capped: 23:59:59.9 at scale 0 rounds to
    // 86400 and is sent as 86399.
    const int64_t units = std::min((ticks + unit / 2) / unit, kTicksPerDay / unit - 1);
    uint8_t b[8];
    // All eight bytes are filled, but only the first TimeLengthByScale[Scale] are sent; the
    // little-endian order makes the cut-off bytes the high, zero ones.
    PutLE(b, static_cast<uint64_t>(units), 8);
    w.WriteBytes(b, TimeLengthByScale[Scale]);
    break;
  }
  case TDS_DATETIME2N: {
    LORQ_ASSERT(Scale >= 0 && Scale <= 7);
    uint8_t b[8];
    EncodeDateTime2(Value.AsSQLTimeStamp(), static_cast<uint8_t>(Scale), b);
    w.WriteBytes(b, DateTime2LengthByScale[Scale]);
    break;
  }
  case TDS_DATETIMEOFFSETN: {
    LORQ_ASSERT(Scale >= 0 && Scale <= 7);
    uint8_t b[10];
    EncodeDateTimeOffset(Value.AsSQLTimeStampOffset(), static_cast<uint8_t>(Scale), b);
    w.WriteBytes(b, DateTimeOffsetLengthByScale[Scale]);
    break;
  }
  default:
    throw ETdsError(Format(SByteLenNotImplemented, TdsType));
  }
}

// The time units come first, then three bytes of days. Buffer must hold
// DateTime2LengthByScale[Scale] bytes, 8 at scale 7, and n is what remains of that length for the
// time.
void TTDS7Context::EncodeDateTime2(const TSQLTimeStamp& Stamp, uint8_t Scale, uint8_t* Buffer) {
  int64_t units, days;
  StampToUnits(Stamp.Year, Stamp.Month, Stamp.Day, Stamp.Hour, Stamp.Minute, Stamp.Second,
               Stamp.Fractions, Scale, 0, units, days);
  const int n = DateTime2LengthByScale[Scale] - 3;
  PutLE(Buffer, static_cast<uint64_t>(units), n);
  PutLE(Buffer + n, static_cast<uint64_t>(days), 3);
}

void TTDS7Context::EncodeDateTimeOffset(const TSQLTimeStampOffset& Stamp, uint8_t Scale,
                                        uint8_t* Buffer) {
  // The wire carries the UTC date and time and the offset beside them.
  const int offset = SQLTimeStampOffsetMinutes(Stamp);
  int64_t units, days;
  // Local time minus offset gives UTC: 01:00 at +02:00 is stored as 23:00 of the day before, with
  // 120 minutes beside it.
  StampToUnits(Stamp.Year, Stamp.Month, Stamp.Day, Stamp.Hour, Stamp.Minute, Stamp.Second,
               Stamp.Fractions, Scale, -int64_t(offset) * 60, units, days);
  const int n = DateTimeOffsetLengthByScale[Scale] - 5;
  PutLE(Buffer, static_cast<uint64_t>(units), n);
  PutLE(Buffer + n, static_cast<uint64_t>(days), 3);
  // The cast through int16_t keeps a western offset in two's complement: -90 is written as the
  // bytes A6 FF.
  PutLE(Buffer + n + 3, static_cast<uint16_t>(static_cast<int16_t>(offset)), 2);
}

// The length WriteParam announces for a text parameter and the bytes WriteLongText sends both come
// from here, so the result must depend on nothing that changes between the two calls.
TBytes TTDS7Context::SingleByteText(const Variant& Value) {
  TBytes bytes;
  if (Value.VarType() == varString) {
    const AnsiString a = Value.AsAnsiString();
    bytes.assign(a.begin(), a.end());
    // The bytes of an AnsiString are taken to be in the default encoding and are converted by way
    // of UTF-16. Encodings are compared by address, so the detour is skipped when both are the
    // same object.
    if (ConvertCharsByCollation && &FSession->GetEncoding() != &GetDefaultEncoding())
      bytes = FSession->GetEncoding().GetBytes(GetDefaultEncoding().GetString(bytes));
    return bytes;
  }
  const String s = ParamString(Value);
  return ConvertCharsByCollation ? FSession->GetEncoding().GetBytes(s)
                                 : GetDefaultEncoding().GetBytes(s);
}

void TTDS7Context::WriteUSText(const Variant& Value, bool Wide, bool IsMax) {
  TTdsWriteBuffer& w = *FWriteBuffer;
  if (const TBlob* b = BlobOf(Value)) {
    // A blob already holds the bytes as they travel.
    return w.WriteUSVarBlob(b, IsMax);
  }
  if (Wide) return w.WriteUSVarText(ParamString(Value), IsMax);
  const TBytes bytes = SingleByteText(Value);
  w.WriteUSVarBytes(bytes.data(), static_cast<int32_t>(bytes.size()), IsMax);
}

void TTDS7Context::WriteUShortLenValue(uint8_t TdsType, bool IsMax, const Variant& Value) {
  TTdsWriteBuffer& w = *FWriteBuffer;
  // The null marker depends on the form, so IsMax has to be the one announced in the type
  // description even when there is no value.
  if (Value.IsEmptyOrNull()) return w.WriteUSVarBytesOrNull(nullptr, 0, IsMax);
  switch (TdsType) {
  case TDS_BIGVARBINARY:
  case TDS_BIGVARCHAR:
  case TDS_NVARCHAR:
  case TDS_NCHAR:
    if (Value.IsArray()) {
      // An empty array is an empty value: the null marker would make it NULL.
      const TBytes& b = Value.AsBytes();
      return w.WriteUSVarBytes(b.data(), static_cast<int32_t>(b.size()), IsMax);
    }
    // Character types go through the text conversion. For varbinary, the code below sends a
    // string's own bytes with no conversion: u"AB" becomes four UTF-16 bytes, an AnsiString "AB"
    // two.
    if (TdsType != TDS_BIGVARBINARY) {
      const bool wide = (*TypeTable)[TdsType].IsWide;
      return WriteUSText(Value, wide, IsMax);
    }
    if (const TBlob* b = BlobOf(Value)) return w.WriteUSVarBlob(b, IsMax);
    if (Value.VarType() == varString) {
      const AnsiString a = Value.AsAnsiString();
      return w.WriteUSVarBytes(a.data(), static_cast<int32_t>(a.size()), IsMax);
    } else {
      const String s = Value.AsString();
      return w.WriteUSVarBytes(s.data(), static_cast<int32_t>(s.size() * 2), IsMax);
    }
  default:
    throw ETdsError(Format(SUShortLenNotImplemented, TdsType));
  }
}

// A blob or byte array is sent as it stands, even for ntext, so it must already be in the encoding
// the column type expects. NULL is handled by the caller.
void TTDS7Context::WriteLongText(const Variant& Value, bool Wide) {
  TTdsWriteBuffer& w = *FWriteBuffer;
  if (const TBlob* b = BlobOf(Value)) return w.WriteLVarBlob(*b);
  if (Value.IsArray()) return w.WriteLVarBytes(Value.AsBytes());
  if (Wide) return w.WriteLVarText(ParamString(Value));
  w.WriteLVarBytes(SingleByteText(Value));
}

void TTDS7Context::WriteLongLenValue(uint8_t TdsType, bool IsMax, const Variant& Value) {
  TTdsWriteBuffer& w = *FWriteBuffer;
  switch (TdsType) {
  case TDS_IMAGE:
    // A length of all ones, -1 as a signed number, marks NULL; a length of 0 would be an empty
    // value.
    if (Value.IsEmptyOrNull()) return w.WriteUInt32(0xFFFFFFFF);
    if (Value.IsArray()) return w.WriteLVarBytes(Value.AsBytes());
    if (Value.IsByRef()) {
      const TBlob* b = BlobOf(Value);
      LORQ_ASSERT(b != nullptr);
      return w.WriteLVarBlob(*b);
    }
    throw ETdsError(SNotArrayOrBlob);
  case TDS_TEXT:
  case TDS_NTEXT:
    if (Value.IsEmptyOrNull()) return w.WriteUInt32(0xFFFFFFFF);
    return WriteLongText(Value, (*TypeTable)[TdsType].IsWide);
  case TDS_SSVARIANT:
    // IsMax here means that the variant's length is written twice, first as the type's maximum and
    // then as the value's own length.
    return AddVariantParam(IsMax, Value);
  default:
    throw ETdsError(Format(SLongLenNotImplemented, TdsType));
  }
}

// A variant carries its own type: total length, base type, count of property bytes, the
// properties, then the data with no length of its own. With WithMaxLength, a 4-byte integer gives
// 6, 6, the type byte, the property count and 4 data bytes.
void TTDS7Context::AddVariantParam(bool WithMaxLength, const Variant& Value) {
  TTdsWriteBuffer& w = *FWriteBuffer;
  if (Value.IsEmptyOrNull()) {
    // For a variant a total length of 0 is NULL, so no base type follows.
    if (WithMaxLength) w.WriteInt32(0);
    return w.WriteInt32(0);
  }
  uint8_t base;
  const TVarType vt = Value.VarType();
  if (Value.IsArray() || Value.IsByRef()) {
    base = TDS_BIGVARBINARY;
  } else {
    // The bound has to be tested before the lookup, which takes the variant's type number as its
    // index.
    if (vt >= VariantTypeToTdsParamTypeSize) throw ETdsError(Format(SVariantTypeOutOfSize, vt));
    base = VariantTypeToTdsParamType(vt);
    if (base == 0) throw ETdsError(Format(SUnknownVariantType, vt));
  }
  const TTdsTypeRec& t = (*TypeTable)[base];
  LORQ_ASSERT(!t.TypeName.empty());

  // Built in a buffer of its own because the total length stands in front and is not known until
  // the last byte is written.
  TTdsWriteBuffer v;
  v.WriteUInt8(base);
  v.WriteUInt8(t.VariantPropBytes);
  if (t.IsCharType && HasTds71(FSession->TdsVersion())) v.WriteBytes(ParamCollation().Bytes, 5);
  if (t.HasPrecisionScale) {
    v.WriteUInt8(static_cast<uint8_t>(t.Precision));
    v.WriteUInt8(static_cast<uint8_t>(t.Scale));
  }
  switch (base) {
  case TDS_INT1:
    v.WriteUInt8(static_cast<uint8_t>(Value.AsInt64()));
    break;
  case TDS_BIT:
    v.WriteUInt8(Value.AsBoolean() ? 1 : 0);
    break;
  case TDS_INT2:
    v.WriteInt16(static_cast<int16_t>(Value.AsInt64()));
    break;
  case TDS_INT4:
    v.WriteInt32(static_cast<int32_t>(Value.AsInt64()));
    break;
  case TDS_FLT4:
    v.WriteSingle(static_cast<float>(Value.AsDouble()));
    break;
  case TDS_DATETIME: {
    // Milliseconds kept, rounded to the type's 1/300 s.
    int32_t days, time;
    EncodeClassicDateTime(Value.AsDateTime(), false, days, time);
    v.WriteInt32(days);
    v.WriteInt32(time);
    break;
  }
  case TDS_FLT8:
    v.WriteDouble(Value.AsDouble());
    break;
  case TDS_INT8:
    v.WriteInt64(Value.AsInt64());
    break;
  case TDS_BIGVARBINARY: {
    // The 2-byte count is the type's maximum-length property; never PLP, never the null marker.
    if (const TBlob* b = BlobOf(Value)) {
      LORQ_ASSERT(b->Size() <= 8000);
      v.WriteUInt16(static_cast<uint16_t>(b->Size()));
      v.WriteBlobData(*b);
    } else {
      const TBytes& a = Value.AsBytes();
      LORQ_ASSERT(a.size() <= 8000);
      v.WriteUInt16(static_cast<uint16_t>(a.size()));
      v.WriteBytes(a.data(), static_cast<int32_t>(a.size()));
    }
    break;
  }
  case TDS_BIGVARCHAR:
  case TDS_VARCHAR: {
    const TBytes b = SingleByteText(Value);
    LORQ_ASSERT(b.size() <= 8000);
    v.WriteUInt16(static_cast<uint16_t>(b.size()));
    v.WriteBytes(b.data(), static_cast<int32_t>(b.size()));
    break;
  }
  case TDS_NVARCHAR: {
    const String s = Value.AsString();
    LORQ_ASSERT(s.size() <= 4000);
    // The count is in bytes, so 4000 characters make 8000. On TDS 7.1 or later, u"AB" gives a
    // total length of 13: type, property count, 5 collation bytes, 2 count bytes and 4 bytes of
    // text.
    v.WriteUInt16(static_cast<uint16_t>(s.size() * 2));
    v.WriteUnicodeText(s);
    break;
  }
  default:
    throw ETdsError(Format(SVariantNotImplemented, base));
  }
  if (WithMaxLength) w.WriteInt32(v.WritePosition());
  w.WriteInt32(v.WritePosition());
  w.WriteBytes(v.GetData(), v.WritePosition());
}

// Builds the SQL type text for one parameter. It must describe the same type WriteParam sends,
// hence the shared DecimalShape and IntNWidth and the same version test for MAX.
String TTDS7Context::GetParamDeclaration(const TTDSParamInfo& Param, const Variant& Value) {
  const uint8_t tt = Param.TdsFieldType;
  const TTdsTypeRec& t = (*TypeTable)[tt];
  const bool tds72 = IsTds72OrLater();
  String decl;
  if (tt == TDS_TABLE) {
    // A table-valued parameter is declared by its type, and is read-only.
    if (Param.TypeName.empty()) throw ETdsError(Format(SUnknownTdsFieldType, tt));
    // Returns before the OUTPUT suffix is considered, so a table parameter does not get one
    // whatever its Direction.
    return Param.TypeName + u" READONLY";
  }
  if (t.SqlText.empty()) {
    decl = u"SQL_VARIANT";
  } else if (t.HasPrecisionScale) {
    int32_t p, s;
    DecimalShape(Param, Value, p, s);
    decl = Format(t.SqlText, p, s);
  } else if (t.HasLengthInDeclaration) {
    String len;
    switch (tt) {
    case TDS_TIMEN:
    case TDS_DATETIME2N:
    case TDS_DATETIMEOFFSETN:
      len = Format(u"%d", Param.Scale);
      break;
    case TDS_VARBINARY:
    case TDS_BINARY:
    case TDS_BIGVARBINARY:
      len = tds72 ? u"MAX" : u"8000";
      break;
    case TDS_VARCHAR:
    case TDS_CHAR:
    case TDS_BIGVARCHAR:
    case TDS_BIGCHAR:
      // The declared length does not follow the size exactly: sizes 10 and 200 both give 8000, so
      // they share one declaration text. Size 0 or anything above 7999 gives MAX from TDS 7.2 and
      // 8000 before it.
      len = Param.Size >= 1 && Param.Size <= 7999 ? u"8000" : tds72 ? u"MAX" : u"8000";
      break;
    case TDS_BIGBINARY:
      len = u"8000";
      break;
    case TDS_NVARCHAR:
    case TDS_NCHAR:
      // The same rule counted in two-byte characters, so the limit is 4000 instead of 8000.
      len = Param.Size >= 1 && Param.Size <= 3999 ? u"4000" : tds72 ? u"MAX" : u"4000";
      break;
    default:
      throw ETdsError(Format(SUnknownTdsFieldType, tt));
    }
    decl = Format(t.SqlText, len);
  } else if (tt == TDS_DATETIMN && Param.UserType == 22) {
    decl = u"SMALLDATETIME";
  } else if (tt == TDS_INTN) {
    switch (IntNWidth(static_cast<uint32_t>(Param.UserType))) {
    case 1:
      decl = u"TINYINT";
      break;
    case 2:
      decl = u"SMALLINT";
      break;
    case 4:
      decl = u"INT";
      break;
    case 8:
      decl = u"BIGINT";
      break;
    default:
      throw ETdsError(Format(SDeclUnknownUserType, Param.UserType));
    }
  } else if (Param.UserType == 23) {
    decl = u"REAL";
  } else {
    decl = t.SqlText;
  }
  // A Direction other than 1 adds the suffix, without which the server returns no value for the
  // parameter.
  if (Param.Direction != 1 && tt != TDS_NULL) decl += u" OUTPUT";
  return decl;
}

// Describes one column: user type, flags, type byte, the length or scale fields its type calls
// for, the collation, then the name. Which fields follow the type byte depends on the type alone,
// so a wrong choice shifts everything after it.
void TTDS7Context::WriteColumnMetadata(bool IsTimestamp, uint16_t Flags, uint16_t DataType,
                                       uint8_t TdsType, const TTdsTypeRec& TypeRec,
                                       const TTdsCollation& Collation, const String& Name,
                                       uint16_t LengthOrPrecision, uint16_t Scale, int32_t Size) {
  TTdsWriteBuffer& w = *FWriteBuffer;
  const uint32_t userType = IsTimestamp ? 80 : 0;
  // The user type field grew from two bytes to four with TDS 7.2.
  if (IsTds72OrLater())
    w.WriteUInt32(userType);
  else
    w.WriteUInt16(static_cast<uint16_t>(userType));
  w.WriteUInt16(Flags);
  w.WriteUInt8(TdsType);
  if (TdsType == TDS_XML) {
    // XML has no length and no collation: only whether a schema collection follows.
    w.WriteUInt8(0);
  } else {
    switch (TypeRec.LengthType) {
    case 1:
      // A date has no length; the time types give their scale instead.
      if (TdsType == TDS_DATEN) break;
      if (TdsType == TDS_TIMEN || TdsType == TDS_DATETIME2N || TdsType == TDS_DATETIMEOFFSETN) {
        w.WriteUInt8(static_cast<uint8_t>(Scale));
        break;
      }
      // Decimals need three bytes: storage size, precision, scale. Here LengthOrPrecision holds
      // the precision, while in the two cases below it holds a length.
      if (DataType == 19 || DataType == 20 || TypeRec.HasPrecisionScale) {
        w.WriteUInt8(static_cast<uint8_t>(Size));
        w.WriteUInt8(static_cast<uint8_t>(LengthOrPrecision));
        w.WriteUInt8(static_cast<uint8_t>(Scale));
      } else {
        w.WriteUInt8(DataType == 26 ? 1 : DataType == 39 ? 16 : static_cast<uint8_t>(Size));
      }
      break;
    case 2:
      // A length of 0 means MAX and goes out as 0xFFFF. Otherwise the wire wants bytes, so a wide
      // column of 50 characters is written as 100.
      w.WriteUInt16(
          LengthOrPrecision == 0
              ? 0xFFFF
              : static_cast<uint16_t>(TypeRec.IsWide ? LengthOrPrecision * 2 : LengthOrPrecision));
      break;
    case 3:
      // Here 0 stands for unlimited and becomes the largest signed 32-bit length.
      w.WriteInt32(LengthOrPrecision == 0 ? 0x7FFFFFFF : LengthOrPrecision);
      break;
    default:
      break;
    }
    if (TypeRec.IsCharType && HasTds71(FSession->TdsVersion())) w.WriteBytes(Collation.Bytes, 5);
  }
  LORQ_ASSERT(Name.size() <= 255);
  w.WriteUInt8(static_cast<uint8_t>(Name.size()));
  w.WriteUnicodeText(Name);
}

} // namespace lorq
