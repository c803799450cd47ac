// TTDS7Context: value lengths and bytes, delivery of values, character data by collation, the
// date and time codecs and sql_variant payloads.
#include <algorithm>
#include <cstring>

#include "rtl/Format.h"
#include "tds/Tds7Session.h"

namespace lorq {

namespace {

// Day number of 1899-12-30 when 0001-01-01 is day 0. Subtracting it moves a server day to the
// TDateTime base: 693593 becomes 0 and 693594 becomes 1.
constexpr int64_t kDaysTo18991230 = 693593;
constexpr uint64_t kMsPerDay = 86400000;
constexpr int64_t kLastDay = 2958465; // 9999-12-31
constexpr int32_t kVariantMaxSize = 8016;
// The two reserved totals of a PLP value. All ones means NULL; one less means the total was not
// announced, so the zero chunk alone marks the end.
constexpr uint64_t kPlpNull = 0xFFFFFFFFFFFFFFFFull;
constexpr uint64_t kPlpUnknown = 0xFFFFFFFFFFFFFFFEull;
// Bytes reserved ahead of their arrival: a PLP total or a long length is only a claim.
constexpr uint64_t kReserveAhead = 1u << 20;

// Copies through memcpy because values sit at arbitrary offsets in the packet bytes, where a
// direct cast could be misaligned. The bytes are taken in host order.
template <class T> T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// Reads an n-byte little-endian unsigned number: 01 02 03 gives 0x030201. The top byte of the
// 4-byte part is widened before its shift; as an int, a value of 0x80 or more would reach the sign
// bit and spread into the upper half.
uint64_t LeUInt(const uint8_t* p, int32_t n) {
  // The date and time forms are 3 to 5 bytes: those without a loop.
  switch (n) {
  case 3:
    return p[0] | (p[1] << 8) | (static_cast<uint64_t>(p[2]) << 16);
  case 4:
  case 5: {
    // Combined into one load by the compiler.
    const uint64_t lo = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint64_t>(p[3]) << 24);
    return n == 4 ? lo : lo | (static_cast<uint64_t>(p[4]) << 32);
  }
  default: {
    uint64_t v = 0;
    for (int32_t i = n; i-- > 0;)
      v = v << 8 | p[i];
    return v;
  }
  }
}

// Milliseconds of a time of day counted in units of 10^-Scale seconds, rounded; a time of a
// day or more is no time of day.
uint64_t TicksToMs(const uint8_t* p, int32_t n, uint16_t Scale) {
  // The divisor brings ticks to units of 100 ns, 10000 to the millisecond. At Scale 3, 1500 ticks
  // become 15000000 units and then 1500 ms. Even five bytes at Scale 0 fit: 2^40 times 10^7 is
  // below 2^64.
  const uint64_t ticks = LeUInt(p, n) * static_cast<uint64_t>(TdsFractionDivisors[Scale]);
  // The limit is tested before rounding, so the result can still equal kMsPerDay: 23:59:59.9999999
  // gives 86400000. Callers have to deal with that value.
  if (ticks >= kMsPerDay * 10000) throw ETdsError(u"Invalid TIME value");
  return (ticks + 5000) / 10000;
}

// Days from 1899-12-30 of a 3-byte day number counted from 0001-01-01.
int64_t DayOf(const uint8_t* p) {
  const int64_t days = static_cast<int64_t>(LeUInt(p, 3));
  // Three bytes can hold 16777215, while 9999-12-31 is day 3652058, so larger numbers are refused.
  // Dates before 1899-12-30 come back negative.
  if (days > kLastDay + kDaysTo18991230) throw ETdsError(u"Invalid DATE value");
  return days - kDaysTo18991230;
}

String GuidText(const uint8_t* p, bool Braces) {
  String s = GUIDToString(TGUID::FromBytes(p));
  // GUIDToString puts braces around the text; the substring drops the first and last character.
  return Braces ? s : s.substr(1, s.size() - 2);
}

} // namespace

// Appends Count bytes at Offset in pieces of at most 64 KiB. The buffer grows just before each
// piece is read, so a large claimed length costs memory only as data really arrives. Bytes below
// Offset are kept, which lets PLP chunks be joined.
void TTDS7Context::ReadBytesInto(TBytes& Data, size_t Offset, uint64_t Count) {
  TTdsReadStream& s = *FReadStream;
  while (Count > 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(Count, 1 << 16));
    if (Data.size() < Offset + n) Data.resize(Offset + n);
    s.Read(Data.data() + Offset, static_cast<int32_t>(n));
    Offset += n;
    Count -= n;
  }
}

// Both value readers ask this before touching a length, because a PLP value starts with an 8-byte
// total and chunks where other values have a plain length. A Size of 0xFFFF marks the columns
// declared without a fixed maximum.
[[gnu::always_inline]] inline bool TTDS7Context::IsPlpValue(const TTdsColumnInfo& Column) const {
  const TTdsTypeRec& t = *Column.TypeRec;
  // UDT values are PLP whatever their maximum size.
  return (t.MayBePlp || t.IsXml) && HasTds72(FSession->TdsVersion()) &&
         (Column.Size == 0xFFFF || t.AlwaysPlp[0] || t.AlwaysPlp[1] ||
          Column.TdsFieldType == TDS_UDT);
}

// Returns -1 for NULL, otherwise a length between 0 and Column.Size. LengthType gives the prefix
// to consume: 1, 2 and 3 stand for 1, 2 and 4 bytes. With another LengthType nothing is read and
// the column size is the length.
[[gnu::always_inline]] inline int64_t TTDS7Context::ReadPlainLength(const TTdsColumnInfo& Column) {
  TTdsReadStream& s = *FReadStream;
  int64_t len;
  bool isNull;
  switch (Column.TypeRec->LengthType) {
  case 1: {
    const uint8_t n = s.ReadUInt8();
    // With a one-byte length, 0 is NULL as well as 0xFF, so this form cannot carry an empty value.
    // The two-byte form below keeps 0 as an empty value.
    isNull = n == 0 || n == 0xFF;
    len = n;
    break;
  }
  case 2: {
    const uint16_t n = s.ReadUInt16();
    isNull = n == 0xFFFF;
    len = n;
    break;
  }
  case 3: {
    const int32_t n = s.ReadInt32();
    // A sql_variant without even its base type byte is how the server sends NULL.
    isNull = n == -1 || (n == 0 && Column.TdsFieldType == TDS_SSVARIANT);
    len = n;
    break;
  }
  default:
    len = Column.Size;
    isNull = Column.TdsFieldType == TDS_NULL;
    break;
  }
  // NULL has to leave before the range check, which would reject markers such as 0xFFFF or -1 as
  // broken lengths.
  if (isNull) return -1;
  if (len > Column.Size || len < 0)
    throw ETdsError(Format(SBrokenPacket, static_cast<int32_t>(len), Column.Size));
  return len;
}

[[gnu::always_inline]] inline void TTDS7Context::ReadPlainBytes(TTdsValueInfo& Value,
                                                                int64_t Length) {
  // Most columns repeat their length row after row: the buffer is then reused as it is.
  if (static_cast<uint64_t>(Length) <= kReserveAhead) {
    Value.Data.resize(static_cast<size_t>(Length));
    if (Length) FReadStream->Read(Value.Data.data(), static_cast<int32_t>(Length));
  } else {
    // Clearing first matters: ReadBytesInto never shrinks the buffer, so bytes of a longer earlier
    // value would otherwise remain behind the new one.
    Value.Data.clear();
    ReadBytesInto(Value.Data, 0, static_cast<uint64_t>(Length));
  }
}

// Consumes the length and the value bytes too, leaving the stream just behind the value. With Skip
// the bytes are passed over and Data stays empty, while IsNull and IsPlp are still set.
void TTDS7Context::ReadValueLength(const TTdsColumnInfo& Column, TTdsValueInfo& Value, bool Skip) {
  TTdsReadStream& s = *FReadStream;
  const TTdsTypeRec& t = *Column.TypeRec;
  Value.IsNull = false;
  Value.IsPlp = false;
  // A text pointer comes before the length, with its own size in one byte. Size 0 means NULL and
  // nothing more follows; otherwise the pointer and 8 further bytes are passed over, 24 bytes for
  // a pointer of 16.
  if (t.HasTextPointer) {
    const uint8_t ptr = s.ReadUInt8();
    if (ptr == 0) {
      Value.IsNull = true;
      Value.Data.clear();
      return;
    }
    s.Skip(ptr + 8);
  }
  Value.IsPlp = IsPlpValue(Column);
  if (Value.IsPlp) {
    Value.Data.clear();
    const uint64_t total = s.ReadUInt64();
    Value.IsNull = total == kPlpNull;
    if (Value.IsNull) return;
    // Totals from 2 GiB up are refused before any chunk is read. The unknown marker lies above
    // that limit too, so it needs its exemption.
    if (total >= 0x80000000ull && total != kPlpUnknown)
      throw ETdsError(Format(SDataLengthExceedsMaxInt, static_cast<int64_t>(total)));
    if (!Skip && total != kPlpUnknown) Value.Data.reserve(std::min(total, kReserveAhead));
    size_t pos = 0;
    const bool known = total != kPlpUnknown;
    // Each chunk has a 4-byte length in front and a zero length ends the value. A total of 5 may
    // arrive as chunks of 3 and 2 followed by 0, with pos going 0, 3, 5.
    for (uint32_t chunk = s.ReadUInt32(); chunk != 0; chunk = s.ReadUInt32()) {
      if (pos + chunk >= 0x80000000ull)
        throw ETdsError(Format(SDataLengthExceedsMaxInt, static_cast<int64_t>(pos + chunk)));
      // Chunks beyond the announced total mean the value, and all after it, is misread.
      if (known && pos + chunk > total)
        throw ETdsError(Format(SPlpLengthMismatch, static_cast<int64_t>(total),
                               static_cast<int64_t>(pos + chunk)));
      if (Skip) {
        s.Skip(chunk);
      } else {
        ReadBytesInto(Value.Data, pos, chunk);
      }
      pos += chunk;
    }
    // The loop has already refused too many bytes, so a difference here means the value ended
    // short of its announced total.
    if (known && pos != total)
      throw ETdsError(
          Format(SPlpLengthMismatch, static_cast<int64_t>(total), static_cast<int64_t>(pos)));
    return;
  }
  const int64_t len = ReadPlainLength(Column);
  Value.IsNull = len < 0;
  if (Value.IsNull) {
    Value.Data.clear();
    return;
  }
  if (Skip || len == 0) {
    Value.Data.clear();
    s.Skip(len);
  } else {
    ReadPlainBytes(Value, len);
  }
}

// Returns true for NULL, and then Data and Length are left as they were. Otherwise Data points at
// the value, if possible inside the stream's own block and else in Spare.Data, where it holds only
// until Spare is changed.
bool TTDS7Context::ReadValueInPlace(const TTdsColumnInfo& Column, TTdsValueInfo& Spare,
                                    const uint8_t*& Data, size_t& Length) {
  if (Column.TypeRec->HasTextPointer || IsPlpValue(Column))
    return TTDSContext::ReadValueInPlace(Column, Spare, Data, Length);
  const int64_t len = ReadPlainLength(Column);
  if (len < 0) return true;
  Length = static_cast<size_t>(len);
  Data = FReadStream->ReadInPlace(static_cast<int32_t>(std::min<int64_t>(len, INT32_MAX)));
  if (Data) return false;
  // Split between packets, or longer than a block: copied out as ever.
  ReadPlainBytes(Spare, len);
  Data = Spare.Data.data();
  return false;
}

// Reports one column value through the callbacks. The frequent types are decoded here and the rest
// go to the base class.
void TTDS7Context::ReadRowValues(const TTdsNullValueEvent& OnNull, const TTdsValueEvent& OnVal,
                                 const TTdsBlobValueEvent& OnBlob, const TTDSParamInfo& Position,
                                 const TTdsColumnInfo& Column, TTdsValueInfo& Value) {
  // The address of Position tells a row value from other values: b is 0 for FRowPosition and 1 for
  // anything else.
  const int32_t a = Position.ParamId, b = &Position == &FRowPosition ? 0 : 1;
  // This list and the switch further down belong together. A type added here without a case of its
  // own below falls into the default there and is decoded as a date or time.
  switch (Column.TdsFieldType) {
  case TDS_BIGVARCHAR:
  case TDS_NVARCHAR:
  case TDS_BIGVARBINARY:
  case TDS_GUID:
  case TDS_DATEN:
  case TDS_TIMEN:
  case TDS_DATETIME2N:
  case TDS_DATETIMEOFFSETN:
  case TDS_INT8:
    break;
  default:
    return TTDSContext::ReadRowValues(OnNull, OnVal, OnBlob, Position, Column, Value);
  }
  // OnNull is told about NULL and non-NULL values alike, and before OnVal. A NULL value gets no
  // OnVal call.
  if (OnNull) OnNull(a, b, Value.IsNull);
  if (Value.IsNull || !OnVal) return;
  const uint8_t* d = Value.Data.data();
  const int32_t len = static_cast<int32_t>(Value.Data.size());
  switch (Column.TdsFieldType) {
  case TDS_BIGVARCHAR:
  case TDS_NVARCHAR:
    if (IsBlobField && IsBlobField(a, b)) return StoreBlob(OnBlob, Position, Value);
    return OnVal(a, b, ReadCollatedString(Column, d, len));
  case TDS_BIGVARBINARY:
    if (len >= 1) OnVal(a, b, Variant(Value.Data));
    return;
  case TDS_GUID:
    if (len != 16) throw ETdsError(Format(u"Invalid value length %d for TDS type %.2X", len, 0x24));
    return OnVal(a, b, Variant(GuidText(d, true)));
  case TDS_INT8:
    if (len != 8) throw ETdsError(Format(u"Invalid value length %d for TDS type %.2X", len, 0x7F));
    return OnVal(a, b, Variant(Load<int64_t>(d)));
  default:
    return OnVal(a, b,
                 Variant::FromDate(DecodeDateTime(Column.TdsFieldType, Column.Scale, d, len)));
  }
}

// Single-byte text becomes an AnsiString, recoded if asked for; other text is taken as UTF-16. A
// column without a TypeRec counts as UTF-16.
Variant TTDS7Context::ReadCollatedString(const TTdsColumnInfo& Column, const uint8_t* Data,
                                         int32_t Length) {
  if (Column.TypeRec && Column.TypeRec->IsSingleByteChar) {
    if (Length < 1) return Variant(AnsiString());
    if (ConvertCharsByCollation) {
      const TEncoding& src = GetEncoding(Column.Collation);
      const TEncoding& dst = GetDefaultEncoding();
      if (&src != &dst) {
        // A UTF-8 target is reached in one step; other targets go through a UTF-16 string below.
        if (&dst == &TEncoding::UTF8())
          return Variant(src.ToUtf8(Data, static_cast<size_t>(Length)));
        TBytes b = dst.GetBytes(src.GetString(Data, static_cast<size_t>(Length)));
        return Variant(AnsiString(b.begin(), b.end()));
      }
    }
    return Variant(AnsiString(reinterpret_cast<const char*>(Data), static_cast<size_t>(Length)));
  }
  // Length is in bytes, so an odd last byte is dropped: 5 bytes give 2 characters.
  String r(static_cast<size_t>(Length / 2), u'\0');
  if (!r.empty()) std::memcpy(r.data(), Data, r.size() * 2);
  return Variant(std::move(r));
}

// Gives days since 1899-12-30 with the time as the fraction. The time bytes come first and the
// 3-byte date behind them. For the offset type the two trailing offset bytes are not applied, so
// the result is the date and time as sent.
TDateTime TTDS7Context::DecodeDateTime(uint8_t TdsType, uint16_t Scale, const uint8_t* Data,
                                       int32_t Length) {
  auto combine = [](int32_t TimeLen, const uint8_t* D, uint16_t S) {
    uint64_t ms = TicksToMs(D, TimeLen, S);
    int64_t day = DayOf(D + TimeLen);
    // A time that rounds up to midnight belongs to the next day; past 9999-12-31 there is
    // none, so that day keeps its last millisecond.
    if (ms == kMsPerDay) {
      if (day < kLastDay) {
        ++day;
        ms = 0;
      } else {
        ms = kMsPerDay - 1;
      }
    }
    const double f = static_cast<double>(ms) / kMsPerDay;
    // Before 1899-12-30 the fraction is counted away from zero, as TDateTime has it: day -2 at
    // 06:00 is -2.25, not -1.75.
    return day >= 0 ? day + f : day - f;
  };
  switch (TdsType) {
  case TDS_DATEN:
    LORQ_ASSERT(Length == 3);
    return static_cast<double>(DayOf(Data));
  case TDS_TIMEN: {
    LORQ_ASSERT(Length >= 3 && Length <= 5 && Scale < 8);
    const uint64_t ms = TicksToMs(Data, Length, Scale);
    // A time alone has no next day to carry into, so one that rounds up to midnight stays at
    // 86399999 ms.
    return static_cast<double>(ms < kMsPerDay ? ms : kMsPerDay - 1) / kMsPerDay;
  }
  case TDS_DATETIME2N:
    LORQ_ASSERT(Length >= 6 && Length <= 8 && Scale < 8);
    return combine(Length - 3, Data, Scale);
  case TDS_DATETIMEOFFSETN:
    LORQ_ASSERT(Length >= 8 && Length <= 10 && Scale < 8);
    return combine(Length - 5, Data, Scale);
  default:
    return TTDSContext::DecodeDateTime(TdsType, Scale, Data, Length);
  }
}

// Takes the same byte layouts as DecodeDateTime but fills a TSQLTimeStamp directly, without
// passing through a floating-point day.
void TTDS7Context::ReadDateTimeValue(uint8_t TdsType, uint16_t Scale, int32_t Length,
                                     const uint8_t* Data, TSQLTimeStamp& Stamp) {
  // TimeLen is where the date starts: in an 8-byte datetime2 the time takes 5 bytes and the date
  // the last 3.
  auto dateAndTime = [&](int32_t TimeLen) {
    Stamp = TSQLTimeStamp{};
    DecodeDate(Data + TimeLen, Stamp);
    DecodeTimeTicks(Data, TimeLen, Scale, Stamp);
  };
  switch (TdsType) {
  case TDS_DATEN:
    LORQ_ASSERT(Length == 3);
    Stamp = TSQLTimeStamp{};
    DecodeDate(Data, Stamp);
    return;
  case TDS_TIMEN:
    LORQ_ASSERT(Length >= 3 && Length <= 5 && Scale < 8);
    // A time without a date gets 1899-12-30, the day that DecodeDateTime counts as 0.
    Stamp = TSQLTimeStamp{1899, 12, 30};
    DecodeTimeTicks(Data, Length, Scale, Stamp);
    return;
  case TDS_DATETIME2N:
    LORQ_ASSERT(Length >= 6 && Length <= 8 && Scale < 8);
    return dateAndTime(Length - 3);
  case TDS_DATETIMEOFFSETN:
    LORQ_ASSERT(Length >= 8 && Length <= 10 && Scale < 8);
    return dateAndTime(Length - 5);
  default:
    return TTDSContext::ReadDateTimeValue(TdsType, Scale, Length, Data, Stamp);
  }
}

// Decodes a sql_variant payload: a type byte, the number of property bytes, the properties, then
// the data. A payload of 6 bytes with no properties leaves 4 bytes of data. An empty payload is
// NULL.
Variant TTDS7Context::ReadValue(TTdsValueInfo& Value) {
  if (Value.Data.empty()) {
    Value.IsNull = true;
    return Variant();
  }
  const TBytes& p = Value.Data;
  LORQ_ASSERT(p.size() >= 2);
  TTdsColumnInfo col;
  col.TdsFieldType = p[0];
  col.TypeRec = &(*TypeTable)[col.TdsFieldType];
  const TTdsTypeRec& t = *col.TypeRec;
  LORQ_ASSERT(!t.TypeName.empty());
  const uint8_t props = p[1];
  // The property count must match the type table, since the reads from q below rely on the layout
  // of the type.
  LORQ_ASSERT(props == t.VariantPropBytes);
  LORQ_ASSERT(p.size() >= 2u + props);
  const int32_t dataLen = static_cast<int32_t>(p.size()) - 2 - props;
  col.Size = kVariantMaxSize;
  const uint8_t* q = p.data() + 2;
  const uint8_t type = col.TdsFieldType;
  if (t.IsCharType) {
    // The collation chooses the code page of single-byte text.
    std::memcpy(col.Collation.Bytes, q, 5);
  } else if (t.HasPrecisionScale) {
    col.Precision = q[0];
    col.Scale = q[1];
  } else if (type == TDS_TIMEN || type == TDS_DATETIME2N || type == TDS_DATETIMEOFFSETN) {
    col.Scale = q[0];
    LORQ_ASSERT(col.Scale < 8);
  }
  // Used only for the check against col.Size; decoding works with n. For LengthType 2 the last two
  // property bytes hold the declared maximum, which is capped at the bytes present.
  int32_t length;
  switch (t.LengthType) {
  case 0:
    LORQ_ASSERT(dataLen >= 1 && dataLen <= 8);
    length = dataLen;
    break;
  case 1:
    length = (type == TDS_DECIMALN || type == TDS_NUMERICN) ? 17 : dataLen;
    break;
  case 2:
    length = std::min<int32_t>(q[props - 2] | q[props - 1] << 8, dataLen);
    break;
  default:
    throw ETdsError(Format(SUnknownLengthType, t.LengthType));
  }
  if (length > col.Size) throw ETdsError(Format(SBrokenPacket, length, col.Size));
  const uint8_t* d = q + props;
  const int32_t n = dataLen; // the bytes there are; a claimed length never reads past them
  // An empty payload was NULL, so a payload with a type but no data is a real value, empty or
  // zero.
  if (n == 0) {
    switch (type) {
    case TDS_BITN:
      return Variant(false);
    case TDS_GUID:
      return Variant(u"{00000000-0000-0000-0000-000000000000}");
    case TDS_DATETIME2N:
      return Variant(TSQLTimeStamp{});
    case TDS_DATETIMEOFFSETN:
      return Variant(TSQLTimeStampOffset{});
    case TDS_BINARY:
    case TDS_BIGVARBINARY:
    case TDS_BIGBINARY:
      return Variant(TBytes());
    case TDS_BIGVARCHAR:
      return Variant(AnsiString());
    case TDS_NVARCHAR:
      return Variant(String());
    default:
      return Variant(int32_t(0));
    }
  }
  auto atLeast = [&](int32_t k) { LORQ_ASSERT(n >= k); };
  switch (type) {
  case TDS_GUID: {
    atLeast(16);
    // The session type is tested first because the cast is valid for a TTDS7Session only; another
    // session gets the text without braces.
    const bool braces =
        FSession->IsTDS7Session() && static_cast<TTDS7Session*>(FSession)->GuidWithBraces;
    const String g = GuidText(d, braces);
    return Variant(AnsiString(g.begin(), g.end()));
  }
  // The number of data bytes picks the integer type. One byte is read unsigned, so 0xFF is 255.
  case TDS_INTN:
    switch (n) {
    case 1:
      return Variant(d[0]);
    case 2:
      return Variant(Load<int16_t>(d));
    case 4:
      return Variant(Load<int32_t>(d));
    case 8:
      return Variant(Load<int64_t>(d));
    }
    throw ETdsError(Format(SIntnUnknownDataLen, n));
  case TDS_INT1:
    atLeast(1);
    return Variant(d[0]);
  case TDS_BIT:
  case TDS_BITN:
    atLeast(1);
    return Variant(d[0] != 0);
  case TDS_INT2:
    atLeast(2);
    return Variant(Load<int16_t>(d));
  case TDS_INT4:
    atLeast(4);
    return Variant(Load<int32_t>(d));
  case TDS_INT8:
    atLeast(8);
    return Variant(Load<int64_t>(d));
  case TDS_FLT4:
    atLeast(4);
    return Variant(Load<float>(d));
  case TDS_FLT8:
    atLeast(8);
    return Variant(Load<double>(d));
  case TDS_FLTN:
    if (n == 4) return Variant(Load<float>(d));
    if (n == 8) return Variant(Load<double>(d));
    throw ETdsError(Format(SFltnUnknownDataLen, n));
  case TDS_MONEY:
  case TDS_MONEYN:
  case TDS_MONEY4:
    return Variant(DecodeMoney(d, n));
  case TDS_DECIMALN:
  case TDS_NUMERICN:
    return Variant(
        DecodeDecimal(d, n, static_cast<uint8_t>(col.Precision), static_cast<uint8_t>(col.Scale)));
  case TDS_DATEN:
  case TDS_TIMEN:
  case TDS_DATETIM4:
  case TDS_DATETIME:
  case TDS_DATETIMN:
    return Variant::FromDate(DecodeDateTime(type, col.Scale, d, n));
  // Returned as a TSQLTimeStamp here, whereas ReadRowValues delivers datetime2 columns as a
  // TDateTime.
  case TDS_DATETIME2N: {
    TSQLTimeStamp ts;
    ReadDateTimeValue(type, col.Scale, n, d, ts);
    return Variant(ts);
  }
  case TDS_DATETIMEOFFSETN:
    return Variant(DecodeDateTimeOffset(d, n, col.Scale));
  case TDS_BINARY:
  case TDS_BIGVARBINARY:
  case TDS_BIGBINARY:
    return Variant(TBytes(d, d + n));
  case TDS_BIGVARCHAR:
  case TDS_NVARCHAR:
  case TDS_BIGCHAR:
  case TDS_NCHAR:
    // The TypeRec and collation stored in col above decide how these bytes are read, so they must
    // be set before this call.
    return ReadCollatedString(col, d, n);
  default:
    throw ETdsError(Format(SUnknownVarFieldType, type));
  }
}

} // namespace lorq
