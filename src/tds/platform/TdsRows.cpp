// The base context's row reader, its TYPE_INFO reader and its decoding of the classic types.
#include <cstring>

#include "rtl/Format.h"
#include "tds/platform/Tds7Consts.h"
#include "tds/platform/TdsProtocol.h"

namespace lorq {

namespace {

// Reads result rows off the read stream and hands their values to callbacks or to a sink. Columns
// must be filled and a row token pending; each column is then either marked NULL from the row's
// bitmap or read through ReadValueLength. ReadRow can pass the stored values to ReadRowValues,
// which picks a decoding by the column's wire type, while the in-place path gives the sink raw
// bytes. ReadTypeInfoRest supplies the sizes, precision and scale used later. ReadValueLength
// throws here, so reading rows takes a context that overrides it.
template <class T> T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// Being noreturn, it lets the switch cases that end in it stop there without a break or a fall
// into the next type.
[[noreturn]] void BadValueLength(uint8_t Type, int32_t Length) {
  throw ETdsError(Format(u"Invalid value length %d for TDS type %.2X", Length, Type));
}

} // namespace

// Leading @ signs are stripped from the stored name but not from Name: a parameter stored as "@id"
// is found by "id", and a search for "@id" gives -1. With duplicates the lowest index wins.
int32_t TTDSContext::FindParam(const String& Name) const {
  for (size_t i = 0; i < Params.size(); ++i) {
    StringView n = Params[i].Name;
    while (!n.empty() && n.front() == u'@')
      n.remove_prefix(1);
    if (n == StringView(Name)) return static_cast<int32_t>(i);
  }
  return -1;
}

namespace {

// NBCROW: one bit per column, set for NULL; those values carry no bytes at all. False for a
// plain ROW.
bool ReadNullBitmap(TTdsReadStream& s, uint8_t CurrentToken, size_t Columns, uint8_t* Bitmap) {
  if (CurrentToken != 0xD2) return false;
  // Rounded up to whole bytes: 10 columns take (10 + 7) / 8 = 2 bytes.
  s.Read(Bitmap, static_cast<int32_t>((Columns + 7) / 8));
  return true;
}

} // namespace

void TTDSContext::ReadRow(std::vector<TTdsValueInfo>& Values, bool Deliver) {
  const size_t n = Columns.size();
  Values.resize(n);
  uint8_t bitmap[8192];
  // The bitmap precedes all the values on the wire, so it has to be consumed before the first
  // column.
  const bool nbc = ReadNullBitmap(*FReadStream, CurrentToken, n, bitmap);
  for (size_t i = 0; i < n; ++i) {
    TTdsValueInfo& v = Values[i];
    // Bits run from the lowest up: column 10 is bit 2 of byte 1.
    if (nbc && (bitmap[i >> 3] >> (i & 7) & 1)) {
      // Entries may be reused from an earlier row, so the old bytes and flags must be reset by
      // hand; ReadValueLength is not called for this column.
      v.IsNull = true;
      v.IsPlp = false;
      v.Data.clear();
    } else {
      ReadValueLength(Columns[i], v, false);
    }
    if (Deliver) {
      // ReadRowValues and StoreBlob recognise a row column by the address of FRowPosition, so this
      // very object must be passed on, not a copy.
      FRowPosition.ParamId = static_cast<int32_t>(i);
      ReadRowValues(OnNullValue, OnValue, OnBlobValue, FRowPosition, Columns[i], v);
    }
  }
}

bool TTDSContext::ReadPendingRow() {
  if (!FTokenPending || (CurrentToken != 0xD1 && CurrentToken != 0xD2)) return false;
  // Cleared before reading, so a row that fails halfway is not taken for a fresh one on the next
  // call. When the result is false the token stays pending.
  FTokenPending = false;
  ReadRow(RowValues, true);
  return true;
}

bool TTDSContext::ReadPendingRowInPlace(TRowValueSink& Sink) {
  if (!FTokenPending || (CurrentToken != 0xD1 && CurrentToken != 0xD2)) return false;
  FTokenPending = false;
  const size_t n = Columns.size();
  RowValues.resize(n);
  uint8_t bitmap[8192];
  const bool nbc = ReadNullBitmap(*FReadStream, CurrentToken, n, bitmap);
  auto read = [&](size_t i, const uint8_t*& d, size_t& len) {
    TTdsValueInfo& v = RowValues[i];
    // The short circuit keeps the stream aligned: a column flagged in the bitmap has no bytes, and
    // reading it would eat into the next value.
    v.IsNull = (nbc && (bitmap[i >> 3] >> (i & 7) & 1)) || ReadValueInPlace(Columns[i], v, d, len);
    return v.IsNull;
  };
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* d = nullptr;
    size_t len = 0;
    // Outside the try block: if the reading itself fails, the stream's position is unknown and
    // skipping further columns would make no sense.
    const bool null = read(i, d, len);
    // Column i is already consumed when the sink throws, so skipping starts after it: with 5
    // columns and a refusal at column 2, columns 3 and 4 are read.
    try {
      if (null)
        Sink.RowNull(i);
      else
        Sink.RowValue(i, d, len, RowValues[i]);
    } catch (...) {
      // A value the sink refused: the rest of the row is read past, so that the answer reads
      // on from the next token.
      for (size_t j = i + 1; j < n; ++j)
        read(j, d, len);
      throw;
    }
  }
  return true;
}

// Data points into Spare's own buffer here, so it holds only until Spare is next changed.
bool TTDSContext::ReadValueInPlace(const TTdsColumnInfo& Column, TTdsValueInfo& Spare,
                                   const uint8_t*& Data, size_t& Length) {
  ReadValueLength(Column, Spare, false);
  Data = Spare.Data.data();
  Length = Spare.Data.size();
  return Spare.IsNull;
}

// TypeRec and TdsFieldType must be set beforehand. The reads follow the wire order, so moving one
// would misread everything after it.
void TTDSContext::ReadTypeInfoRest(TTdsColumnInfo& Column) {
  TTdsReadStream& s = *FReadStream;
  const TTdsTypeRec& t = *Column.TypeRec;
  const uint8_t type = Column.TdsFieldType;
  switch (type) {
  case TDS_DATEN:
    Column.Size = 3;
    return;
  case TDS_TIMEN:
  case TDS_DATETIME2N:
  case TDS_DATETIMEOFFSETN:
    Column.Scale = s.ReadUInt8();
    // The scale indexes the length tables below, so it must be checked first.
    if (Column.Scale > 7) throw ETdsError(Format(u"Invalid TIME scale %d", Column.Scale));
    Column.Size = (type == TDS_TIMEN        ? TimeLengthByScale
                   : type == TDS_DATETIME2N ? DateTime2LengthByScale
                                            : DateTimeOffsetLengthByScale)[Column.Scale];
    return;
  case TDS_XML:
    Column.Size = 0xFFFF;
    ReadUdtXmlTypeInfo(Column);
    return;
  case TDS_UDT:
    ReadUdtXmlTypeInfo(Column);
    return;
  default:
    break;
  }
  // LengthType gives the width of the length field; 0 means none is sent and the type record
  // supplies the size.
  switch (t.LengthType) {
  case 0:
    Column.Size = t.MaxSize;
    break;
  case 1:
    Column.Size = s.ReadUInt8();
    break;
  case 2:
    Column.Size = s.ReadUInt16();
    break;
  default:
    Column.Size = s.ReadInt32();
    if (Column.Size < 0) throw ETdsError(Format(u"Invalid column length %d", Column.Size));
    break;
  }
  if (t.HasPrecisionScale) {
    Column.Precision = s.ReadUInt8();
    Column.Scale = s.ReadUInt8();
  }
  if (t.IsCharType && !t.IsXml) ReadColumnCollation(Column);
}

void TTDSContext::ReadValueLength(const TTdsColumnInfo&, TTdsValueInfo&, bool) {
  throw ETdsError(u"This context does not read values");
}

void TTDSContext::StoreBlob(const TTdsBlobValueEvent& OnBlob, const TTDSParamInfo& Position,
                            TTdsValueInfo& Value) {
  // The second argument is 0 for a row column and 1 for other positions.
  TMemoryBlob* b = OnBlob ? OnBlob(Position.ParamId, &Position == &FRowPosition ? 0 : 1) : nullptr;
  // The bytes are moved, so Value.Data must not be relied on afterwards. Without a blob they stay
  // in Value.
  if (b) b->Data() = std::move(Value.Data);
}

Variant TTDSContext::ReadCollatedString(const TTdsColumnInfo& Column, const uint8_t* Data,
                                        int32_t Length) {
  if (Column.TypeRec && Column.TypeRec->IsSingleByteChar)
    return Variant(AnsiString(reinterpret_cast<const char*>(Data), Length > 0 ? Length : 0));
  // Length counts bytes, two to a UTF-16 unit: 10 bytes make 5 units.
  String r(static_cast<size_t>(Length / 2), u'\0');
  if (!r.empty()) std::memcpy(r.data(), Data, r.size() * 2);
  return Variant(std::move(r));
}

TDateTime TTDSContext::DecodeDateTime(uint8_t TdsType, uint16_t, const uint8_t* Data,
                                      int32_t Length) {
  return SQLTimeStampToDateTime(DecodeClassicDateTime(TdsType, Data, Length));
}

void TTDSContext::ReadDateTimeValue(uint8_t TdsType, uint16_t, int32_t Length, const uint8_t* Data,
                                    TSQLTimeStamp& Stamp) {
  Stamp = DecodeClassicDateTime(TdsType, Data, Length);
}

Variant TTDSContext::ReadValue(TTdsValueInfo&) {
  return Variant();
}

void TTDSContext::ReadRowValues(const TTdsNullValueEvent& OnNull, const TTdsValueEvent& OnVal,
                                const TTdsBlobValueEvent& OnBlob, const TTDSParamInfo& Position,
                                const TTdsColumnInfo& Column, TTdsValueInfo& Value) {
  const int32_t a = Position.ParamId, b = &Position == &FRowPosition ? 0 : 1;
  // Called for NULL and non-NULL values alike, before the value itself.
  if (OnNull) OnNull(a, b, Value.IsNull);
  if (Value.IsNull || !OnVal) return;
  const uint8_t* d = Value.Data.data();
  const int32_t len = static_cast<int32_t>(Value.Data.size());
  const uint8_t type = Column.TdsFieldType;
  // Load copies sizeof(T) bytes whatever the value holds, so the exact length must be checked
  // before it.
  auto need = [&](int32_t n) {
    if (len != n) BadValueLength(type, len);
  };
  switch (type) {
  case TDS_INT1:
    need(1);
    return OnVal(a, b, Variant(d[0]));
  case TDS_INT2:
    need(2);
    return OnVal(a, b, Variant(Load<int16_t>(d)));
  case TDS_INT4:
    need(4);
    return OnVal(a, b, Variant(Load<int32_t>(d)));
  case TDS_INT8:
    need(8);
    return OnVal(a, b, Variant(Load<int64_t>(d)));
  // The nullable form has one type code for several widths, so the value's length picks the
  // integer type.
  case TDS_INTN:
    switch (len) {
    case 1:
      return OnVal(a, b, Variant(d[0]));
    case 2:
      return OnVal(a, b, Variant(Load<int16_t>(d)));
    case 4:
      return OnVal(a, b, Variant(Load<int32_t>(d)));
    case 8:
      return OnVal(a, b, Variant(Load<int64_t>(d)));
    }
    BadValueLength(type, len);
  case TDS_BIT:
  case TDS_BITN:
    need(1);
    return OnVal(a, b, Variant(d[0] != 0));
  case TDS_FLT4:
    need(4);
    return OnVal(a, b, Variant(Load<float>(d)));
  case TDS_FLT8:
    need(8);
    return OnVal(a, b, Variant(Load<double>(d)));
  case TDS_FLTN:
    if (len == 4) return OnVal(a, b, Variant(Load<float>(d)));
    if (len == 8) return OnVal(a, b, Variant(Load<double>(d)));
    BadValueLength(type, len);
  case TDS_MONEY:
  case TDS_MONEY4:
  case TDS_MONEYN:
    return OnVal(a, b, Variant(DecodeMoney(d, len)));
  case TDS_DATETIME:
  case TDS_DATETIM4:
  case TDS_DATETIMN:
    return OnVal(a, b, Variant::FromDate(DecodeDateTime(type, Column.Scale, d, len)));
  case TDS_DECIMAL:
  case TDS_NUMERIC:
  case TDS_DECIMALN:
  case TDS_NUMERICN:
    return OnVal(a, b,
                 Variant(DecodeDecimal(d, len, static_cast<uint8_t>(Column.Precision),
                                       static_cast<uint8_t>(Column.Scale))));
  case TDS_CHAR:
  case TDS_VARCHAR:
  case TDS_BIGCHAR:
  case TDS_NCHAR:
  case TDS_TEXT:
  case TDS_NTEXT:
  case TDS_XML:
    // Asked before decoding, so a blob field receives the raw bytes and OnVal is not called.
    if (IsBlobField && IsBlobField(a, b)) return StoreBlob(OnBlob, Position, Value);
    return OnVal(a, b, ReadCollatedString(Column, d, len));
  case TDS_BINARY:
  case TDS_VARBINARY:
  case TDS_BIGBINARY:
  case TDS_IMAGE:
  case TDS_UDT:
    if (IsBlobField && IsBlobField(a, b)) return StoreBlob(OnBlob, Position, Value);
    return OnVal(a, b, Variant(Value.Data));
  case TDS_SSVARIANT:
    return OnVal(a, b, ReadValue(Value));
  default:
    throw ETdsError(Format(u"Unknown Sql type %X", type));
  }
}

} // namespace lorq
