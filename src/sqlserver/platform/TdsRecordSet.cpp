// TTDSRecordSet: result description, row decoding and the results of one answer.
#include "sqlserver/platform/TdsRecordSet.h"

#include <algorithm>
#include <cstring>

#include "rtl/Format.h"
#include "rtl/SqlTypes.h"
#include "sqlserver/platform/TdsClasses.h"
#include "tds/Tds7Session.h"

namespace lorq {

namespace {

template <class T> T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[noreturn]] void BadLength(uint8_t Type, size_t Len) {
  throw ETdsError(Format(u"Invalid value length %d for TDS type %.2X", static_cast<int32_t>(Len),
                         static_cast<int32_t>(Type)));
}

// A uniqueidentifier's 16 bytes as text, with or without the braces.
String GuidToText(const uint8_t* d, bool Braces) {
  String s = GUIDToString(TGUID::FromBytes(d));
  return Braces ? s : s.substr(1, s.size() - 2);
}

// Time of day from TIME ticks (10^-Scale s): an exact fraction of a day, so that the caller
// gets 100 ns where the column has them.
double TimeFraction(const uint8_t* d, size_t Len, uint16_t Scale) {
  uint64_t ticks = 0;
  for (size_t i = 0; i < Len; ++i)
    ticks |= static_cast<uint64_t>(d[i]) << (8 * i);
  for (uint16_t s = Scale; s < 7; ++s)
    ticks *= 10;
  constexpr uint64_t perDay = 864000000000ull;
  if (ticks >= perDay) throw ETdsError(u"A time value of a day or more");
  return static_cast<double>(ticks) / static_cast<double>(perDay);
}

// DATETIME2: TIME's ticks, then DATE's days since 0001-01-01.
void DecodeStamp(const uint8_t* d, size_t TimeLen, uint16_t Scale, TSQLTimeStamp& ts) {
  TTDSContext::DecodeTimeTicks(d, static_cast<int32_t>(TimeLen), Scale, ts);
  TTDSContext::DecodeDate(d + TimeLen, ts);
}

// An integer value of 1, 2, 4 or 8 bytes (tinyint unsigned).
int64_t LoadInt(const uint8_t* d, size_t Len, uint8_t Type) {
  switch (Len) {
  case 1:
    return d[0];
  case 2:
    return Load<int16_t>(d);
  case 4:
    return Load<int32_t>(d);
  case 8:
    return Load<int64_t>(d);
  default:
    BadLength(Type, Len);
  }
}

bool IsAscii(const uint8_t* d, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, d + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i)
    if (d[i] & 0x80) return false;
  return true;
}

} // namespace

TTDSRecordSet::~TTDSRecordSet() {
  BreakFetch();
}

void TTDSRecordSet::SetSource(TTDSRecordSetSource* Value) {
  FSource = Value;
  SetCommand(Value ? &Value->SourceCommand() : nullptr);
}

TTDS7Context& TTDSRecordSet::Context() const {
  if (!FSource) throw EDatabaseError(u"The record set has no command");
  return FSource->SourceContext();
}

const std::vector<TTdsValueInfo>& TTDSRecordSet::RowValues() const {
  return Context().RowValues;
}

void TTDSRecordSet::Execute() {
  BreakFetch();
  FFetchCanceled.store(false);
  if (Active()) Close();
  ApplyCursorType();
  TTDS7Context& c = Context();
  FErrorsSeen = 0;
  FResultPending = false;
  FCursorPositioned = false;
  FSource->OpenResult();
  FEndOfResult = c.Columns.empty();
  FNeedRead = false;
  CreateFieldDescs();
  TSqlRecordSet::Open();
  FFetchBuf = AllocRecBuf();
  // Errors of the statements before the first result: raised now, the result kept for
  // NextResult.
  if (c.Errors().size() > FErrorsSeen) {
    FResultPending = !c.Columns.empty();
    RaiseNewErrors();
  }
}

void TTDSRecordSet::RaiseNewErrors() {
  TTDS7Context& c = Context();
  std::vector<TMSErrorInfo> messages = ToErrorInfos(c.Errors(), FErrorsSeen);
  FErrorsSeen = c.Errors().size();
  if (messages.empty()) return;
  throw MakeServerError(messages, ETdsError(messages.front().Message, messages.front().Number));
}

void TTDSRecordSet::Close() {
  BreakFetch();
  {
    std::lock_guard<std::recursive_mutex> g(FFetchLock);
    if (FSource) FSource->CloseResult();
    FEndOfResult = true;
    FResultPending = false;
  }
  FFetchBuf.reset();
  TSqlRecordSet::Close();
}

void TTDSRecordSet::CreateFieldDescs() {
  ClearFields();
  FDecoders.clear();
  FResultLayout = Context().ColumnsRead;
  FNextDescribed = false;
  FTablesInfo.clear();
  FUpdatingTable = nullptr;
  const TTDS7Context& c = Context();
  for (size_t i = 0; i < c.Columns.size(); ++i) {
    std::unique_ptr<TSqlFieldDesc> f = CreateFieldDesc();
    FillFieldDesc(*f, static_cast<int>(i));
    AddField(std::move(f));
  }
  if (FTablesInfo.size() == 1) FUpdatingTable = FTablesInfo.front().get();
  DetectIdentityField();
}

bool TTDSRecordSet::NextResult() {
  BreakFetch();
  FFetchCanceled.store(false);
  std::lock_guard<std::recursive_mutex> g(FFetchLock);
  TTDS7Context& c = Context();
  auto describe = [&] {
    TSqlRecordSet::Close();
    CreateFieldDescs();
    TSqlRecordSet::Open();
    FFetchBuf = AllocRecBuf();
  };
  if (FResultPending) {
    FResultPending = false;
    FEndOfResult = false;
    FNeedRead = false;
    describe();
    return true;
  }
  if (IsServerCursor() || !Active()) return false;
  // The rest of this result is read past.
  while (!FEndOfResult) {
    if (FNeedRead) c.ReadAnswer();
    FNeedRead = true;
    if (NextLayoutMet(c) || !ReadRowBytes(c)) FEndOfResult = true;
  }
  if (!FNextDescribed) {
    c.Columns.clear();
    c.HasResultSet = false;
    while (c.Columns.empty() && !(c.EndOfMessage() && !c.ReadStream().HasData()))
      c.ReadAnswer();
  }
  FNextDescribed = false;
  const bool found = !c.Columns.empty();
  FNeedRead = false;
  const bool errors = c.Errors().size() > FErrorsSeen;
  if (!found || errors) {
    TSqlRecordSet::Close();
    ClearFields();
    TSqlRecordSet::Open();
    FEndOfResult = true;
    FResultPending = found;
    if (errors) RaiseNewErrors();
    return false;
  }
  FEndOfResult = false;
  describe();
  return true;
}

bool TTDSRecordSet::DoFetch(bool FetchBack) {
  if (!FSource || !Active()) return false;
  if (IsServerCursor()) {
    const int32_t n = FetchCursorRows(FetchRows(), FetchBack);
    if (n > 0) {
      ClearCursorWindow();
      InitRecord(*FFetchBuf);
      DecodeRow(*FFetchBuf);
      AppendRecord(*FFetchBuf);
      TMemData::SetToBegin();
      GetNextRecord(static_cast<TRowBuffer*>(nullptr));
      InitFetchedBlock(n, FetchBack);
    }
    return n > 0;
  }
  if (FetchBack) return false;
  const int32_t n = ReadResultRows(FetchRows());
  if (n > 0) InitFetchedBlock(n, FetchBack);
  return n > 0;
}

bool TTDSRecordSet::ReadRowBytes(TTDS7Context& C) {
  // The row's values are decoded here from their bytes: the command's value callbacks (its
  // output parameters) are set aside for the row, so that no value is made a Variant on the
  // way. Swapped with empty ones kept here: nothing is allocated or freed per row.
  struct TSetAside {
    TTDS7Context& C;
    TTDSRecordSet& R;
    TSetAside(TTDS7Context& Ctx, TTDSRecordSet& RS) : C(Ctx), R(RS) { Swap(); }
    ~TSetAside() { Swap(); }
    void Swap() {
      std::swap(C.OnNullValue, R.FSetAsideNull);
      std::swap(C.OnValue, R.FSetAsideValue);
    }
  } aside(C, *this);
  return C.ReadPendingRow();
}

bool TTDSRecordSet::NextLayoutMet(const TTDS7Context& C) {
  if (C.ColumnsRead == FResultLayout) return false;
  // The next result's description came without a DONE before it (a message between the two):
  // its rows are not this result's. Its first row, if any, waits for NextResult.
  FNextDescribed = true;
  FNeedRead = false;
  return true;
}

class TTDSRecordSet::TRowSink final : public TTDSContext::TRowValueSink {
public:
  TRowSink(TTDSRecordSet& RS, TRowBuffer& Buf) : FRS(RS), FBuf(Buf) {}
  void RowNull(size_t Column) override {
    if (Column < FRS.FDecoders.size()) StoreNull(FBuf, Column);
  }
  void RowValue(size_t Column, const uint8_t* Data, size_t Length, TTdsValueInfo& Spare) override {
    if (Column >= FRS.FDecoders.size()) return;
    const TColumnDecoder& d = FRS.FDecoders[Column];
    d.Fn(FRS, d, FBuf, Data, Length, Spare);
  }

private:
  TTDSRecordSet& FRS;
  TRowBuffer& FBuf;
};

int32_t TTDSRecordSet::ReadResultRows(int32_t Rows) {
  TTDS7Context& c = Context();
  TRowBuffer& buf = *FFetchBuf;
  if (FDecoders.empty() || FDecodeContext != &c) ChooseDecoders(c);
  if (!SameKinds(buf))
    throw EDatabaseError(u"The record buffer does not belong to this data store");
  // The values go to the decoders only, never through the command's value callbacks.
  TRowSink sink(*this, buf);
  int32_t n = 0;
  while (n < Rows && !FEndOfResult) {
    if (FNeedRead) c.ReadAnswer();
    FNeedRead = true;
    if (NextLayoutMet(c)) {
      FEndOfResult = true;
      break;
    }
    InitRecord(buf);
    if (!c.ReadPendingRowInPlace(sink)) {
      FEndOfResult = true;
      if (c.Errors().size() > FErrorsSeen) RaiseNewErrors();
      break;
    }
    AppendRecord(buf);
    ++n;
  }
  return n;
}

// The decoders. Each answers for one column kind what the TDS type's switch in DecodeValue
// would, without its per-value choices and Put* checks; every other pairing takes the switch.
struct TTDSRecordSet::TDecoders {
  static void Generic(TTDSRecordSet& RS, const TColumnDecoder& D, TRowBuffer& B,
                      const uint8_t* Data, size_t Length, TTdsValueInfo& Spare) {
    // The switch reads (and may take) the value's own buffer.
    if (Length && Data != Spare.Data.data()) Spare.Data.assign(Data, Data + Length);
    if (!Length) Spare.Data.clear();
    RS.DecodeValue(D.Index, Spare, B);
  }

  static void Int(TTDSRecordSet& RS, const TColumnDecoder& D, TRowBuffer& B, const uint8_t* d,
                  size_t Length, TTdsValueInfo& Spare) {
    const int64_t x = LoadInt(d, Length, D.Type);
    // Out of the field's range: the checked path raises.
    if (x < D.Lo || x > D.Hi) return Generic(RS, D, B, d, Length, Spare);
    StoreSlot(B, D.Index, static_cast<uint64_t>(x));
  }

  static void Bool(TTDSRecordSet&, const TColumnDecoder& D, TRowBuffer& B, const uint8_t* d,
                   size_t Length, TTdsValueInfo&) {
    if (Length != 1) BadLength(D.Type, Length);
    StoreSlot(B, D.Index, d[0] != 0 ? 1 : 0);
  }

  static void Float(TTDSRecordSet&, const TColumnDecoder& D, TRowBuffer& B, const uint8_t* d,
                    size_t Length, TTdsValueInfo&) {
    double x;
    if (Length == 4)
      x = Load<float>(d);
    else if (Length == 8)
      x = Load<double>(d);
    else
      BadLength(D.Type, Length);
    uint64_t slot;
    std::memcpy(&slot, &x, 8);
    StoreSlot(B, D.Index, slot);
  }

  static void Money(TTDSRecordSet&, const TColumnDecoder& D, TRowBuffer& B, const uint8_t* d,
                    size_t Length, TTdsValueInfo&) {
    const Currency m = TTDSContext::DecodeMoney(d, static_cast<int32_t>(Length));
    StoreSlot(B, D.Index, static_cast<uint64_t>(m.Value));
  }

  static void Decimal(TTDSRecordSet& RS, const TColumnDecoder& D, TRowBuffer& B, const uint8_t* d,
                      size_t Length, TTdsValueInfo&) {
    const TTdsColumnInfo& col = RS.FDecodeContext->Columns[D.Index];
    const TDecimal x = TTDSContext::DecodeDecimal(d, static_cast<int32_t>(Length),
                                                  static_cast<uint8_t>(col.Precision),
                                                  static_cast<uint8_t>(col.Scale));
    std::memcpy(StoreSpan(B, D.Index, sizeof x), &x, sizeof x);
  }

  static void ClassicStamp(TTDSRecordSet&, const TColumnDecoder& D, TRowBuffer& B, const uint8_t* d,
                           size_t Length, TTdsValueInfo&) {
    const TSQLTimeStamp ts =
        TTDSContext::DecodeClassicDateTime(D.Type, d, static_cast<int32_t>(Length));
    std::memcpy(StoreSpan(B, D.Index, sizeof ts), &ts, sizeof ts);
  }

  static void Stamp2(TTDSRecordSet& RS, const TColumnDecoder& D, TRowBuffer& B, const uint8_t* d,
                     size_t Length, TTdsValueInfo&) {
    const uint16_t scale = RS.FDecodeContext->Columns[D.Index].Scale;
    if (Length < 6 || Length > 8 || scale > 7) BadLength(D.Type, Length);
    TSQLTimeStamp ts;
    DecodeStamp(d, Length - 3, scale, ts);
    std::memcpy(StoreSpan(B, D.Index, sizeof ts), &ts, sizeof ts);
  }

  static void Wide(TTDSRecordSet&, const TColumnDecoder& D, TRowBuffer& B, const uint8_t* d,
                   size_t Length, TTdsValueInfo&) {
    const size_t n = Length & ~size_t(1); // whole UTF-16 code units
    uint8_t* to = StoreSpan(B, D.Index, n);
    if (n) std::memcpy(to, d, n);
  }

  static void Bytes(TTDSRecordSet&, const TColumnDecoder& D, TRowBuffer& B, const uint8_t* d,
                    size_t Length, TTdsValueInfo&) {
    uint8_t* to = StoreSpan(B, D.Index, Length);
    if (Length) std::memcpy(to, d, Length);
  }

  // 8-bit text converted from the column's code page straight into the field: ASCII as it is,
  // a one-byte code page by its table, any other through the encoding.
  static void Ansi(TTDSRecordSet&, const TColumnDecoder& D, TRowBuffer& B, const uint8_t* d,
                   size_t Length, TTdsValueInfo&) {
    if (!D.Source || IsAscii(d, Length)) {
      uint8_t* to = StoreSpan(B, D.Index, Length);
      if (Length) std::memcpy(to, d, Length);
      return;
    }
    if (const TUtf8Table* t = D.Table) {
      uint8_t* const start = StoreSpan(B, D.Index, Length * 3);
      uint8_t* o = start;
      for (size_t i = 0; i < Length; ++i) {
        const uint8_t c = d[i];
        std::memcpy(o, t->Bytes[c], 3);
        o += t->Length[c];
      }
      TrimSpan(B, D.Index, static_cast<size_t>(o - start));
      return;
    }
    const AnsiString u = D.Source->ToUtf8(d, Length);
    std::memcpy(StoreSpan(B, D.Index, u.size()), u.data(), u.size());
  }
};

const TTDSRecordSet::TUtf8Table* TTDSRecordSet::TableFor(const TEncoding& Source) {
  for (const auto& t : FTextTables)
    if (t->Source == &Source) return t.get();
  // The one-byte code pages of the server's collations, where each byte converts on its own
  // (1255 and 1258 join letters with their marks, the two-byte ones pair bytes up): the table
  // is then checked against the encoding's own conversion of every byte.
  static const int kOneByte[] = {437, 850, 874, 1250, 1251, 1252, 1253, 1254, 1256, 1257};
  if (std::find(std::begin(kOneByte), std::end(kOneByte), Source.CodePage()) == std::end(kOneByte))
    return nullptr;
  uint8_t all[256];
  for (int b = 0; b < 256; ++b)
    all[b] = static_cast<uint8_t>(b);
  if (Source.GetString(all, 256).size() != 256) return nullptr;
  auto t = std::make_unique<TUtf8Table>();
  t->Source = &Source;
  AnsiString joined;
  for (int b = 0; b < 256; ++b) {
    const AnsiString u = Source.ToUtf8(all + b, 1);
    if (u.empty() || u.size() > 3) return nullptr;
    t->Length[b] = static_cast<uint8_t>(u.size());
    std::memset(t->Bytes[b], 0, 3);
    std::memcpy(t->Bytes[b], u.data(), u.size());
    joined += u;
  }
  if (joined != Source.ToUtf8(all, 256)) return nullptr;
  FTextTables.push_back(std::move(t));
  return FTextTables.back().get();
}

void TTDSRecordSet::ChooseDecoders(TTDS7Context& C) {
  FDecodeContext = &C;
  FDecoders.clear();
  const size_t count = std::min(C.Columns.size(), FFields.size());
  FDecoders.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const TTdsColumnInfo& col = C.Columns[i];
    const TFieldDesc& f = *FFields[i];
    const TValueKind kind = FKinds[i];
    TColumnDecoder& d = FDecoders[i];
    d.Index = i;
    d.Type = col.TdsFieldType;
    d.Fn = &TDecoders::Generic;
    using K = TValueKind;
    switch (col.TdsFieldType) {
    case TDS_INT1:
    case TDS_INT2:
    case TDS_INT4:
    case TDS_INT8:
    case TDS_INTN:
      if (kind == K::vkInt) {
        d.Fn = &TDecoders::Int;
        d.Lo = INT64_MIN, d.Hi = INT64_MAX;
        switch (f.DataType) {
        case dtInt8:
          d.Lo = -128, d.Hi = 127;
          break;
        case dtInt16:
          d.Lo = -32768, d.Hi = 32767;
          break;
        case dtInt32:
          d.Lo = INT32_MIN, d.Hi = INT32_MAX;
          break;
        case dtUInt8:
          d.Lo = 0, d.Hi = 255;
          break;
        case dtUInt16:
          d.Lo = 0, d.Hi = 65535;
          break;
        case dtUInt32:
          d.Lo = 0, d.Hi = UINT32_MAX;
          break;
        default:
          break;
        }
      }
      break;
    case TDS_BIT:
    case TDS_BITN:
      if (kind == K::vkBool) d.Fn = &TDecoders::Bool;
      break;
    case TDS_FLT4:
    case TDS_FLT8:
    case TDS_FLTN:
      // A single's range check and rounding stay on the checked path.
      if (kind == K::vkFloat && f.DataType != dtSingle) d.Fn = &TDecoders::Float;
      break;
    case TDS_MONEY:
    case TDS_MONEY4:
    case TDS_MONEYN:
      if (kind == K::vkCurrency) d.Fn = &TDecoders::Money;
      break;
    case TDS_DECIMAL:
    case TDS_NUMERIC:
    case TDS_DECIMALN:
    case TDS_NUMERICN:
      if (kind == K::vkDecimal) d.Fn = &TDecoders::Decimal;
      break;
    case TDS_DATETIME:
    case TDS_DATETIM4:
    case TDS_DATETIMN:
      if (kind == K::vkTimeStamp) d.Fn = &TDecoders::ClassicStamp;
      break;
    case TDS_DATETIME2N:
      if (kind == K::vkTimeStamp) d.Fn = &TDecoders::Stamp2;
      break;
    case TDS_NVARCHAR:
    case TDS_NCHAR:
    case TDS_NTEXT:
    case TDS_XML:
      if (kind == K::vkWide) d.Fn = &TDecoders::Wide;
      break;
    case TDS_BIGVARCHAR:
    case TDS_BIGCHAR:
    case TDS_VARCHAR:
    case TDS_CHAR:
    case TDS_TEXT:
      if (kind == K::vkAnsi) {
        d.Fn = &TDecoders::Ansi;
        const TEncoding& src = C.GetEncoding(col.Collation);
        if (&src != &TEncoding::Default()) {
          d.Source = &src;
          d.Table = TableFor(src);
        }
      }
      break;
    case TDS_GUID:
    case TDS_SSVARIANT:
    case TDS_DATEN:
    case TDS_TIMEN:
    case TDS_DATETIMEOFFSETN:
      break;
    default: // binary, image, UDT, timestamp
      if (kind == K::vkBytes || kind == K::vkAnsi) d.Fn = &TDecoders::Bytes;
      break;
    }
  }
}

void TTDSRecordSet::DecodeRow(TRowBuffer& RecBuf) {
  TTDS7Context& c = Context();
  // Each cursor fetch describes its columns again: the decoders follow should a type change.
  bool same = !FDecoders.empty() && FDecodeContext == &c;
  for (size_t i = 0; same && i < FDecoders.size(); ++i)
    same = i < c.Columns.size() && FDecoders[i].Type == c.Columns[i].TdsFieldType;
  if (!same) ChooseDecoders(c);
  if (!SameKinds(RecBuf))
    throw EDatabaseError(u"The record buffer does not belong to this data store");
  for (size_t i = 0; i < FDecoders.size(); ++i) {
    TTdsValueInfo& v = c.RowValues[i];
    if (v.IsNull) {
      SetNull(static_cast<int>(i) + 1, RecBuf);
      continue;
    }
    FDecoders[i].Fn(*this, FDecoders[i], RecBuf, v.Data.data(), v.Data.size(), v);
  }
}

void TTDSRecordSet::DecodeValue(size_t Index, TTdsValueInfo& V, TRowBuffer& RecBuf) {
  TTDS7Context& c = *FDecodeContext;
  const int no = static_cast<int>(Index) + 1;
  const TTdsColumnInfo& col = c.Columns[Index];
  const TFieldDesc& f = *FFields[Index];
  const TValueKind kind = FKinds[Index];
  TTdsValueInfo& v = V;
  (void)f;
  const uint8_t* d = v.Data.data();
  const size_t len = v.Data.size();
  const uint8_t type = col.TdsFieldType;
  switch (type) {
  case TDS_INT1:
  case TDS_INT2:
  case TDS_INT4:
  case TDS_INT8:
  case TDS_INTN:
    PutInt64(no, RecBuf, LoadInt(d, len, type));
    break;
  case TDS_BIT:
  case TDS_BITN:
    if (len != 1) BadLength(type, len);
    PutBoolean(no, RecBuf, d[0] != 0);
    break;
  case TDS_FLT4:
  case TDS_FLT8:
  case TDS_FLTN:
    if (len == 4)
      PutDouble(no, RecBuf, Load<float>(d));
    else if (len == 8)
      PutDouble(no, RecBuf, Load<double>(d));
    else
      BadLength(type, len);
    break;
  case TDS_MONEY:
  case TDS_MONEY4:
  case TDS_MONEYN: {
    const Currency m = TTDSContext::DecodeMoney(d, static_cast<int32_t>(len));
    if (kind == TValueKind::vkCurrency)
      PutCurrency(no, RecBuf, m);
    else
      PutFieldAsVariant(no, RecBuf, Variant(m));
    break;
  }
  case TDS_DECIMAL:
  case TDS_NUMERIC:
  case TDS_DECIMALN:
  case TDS_NUMERICN: {
    const TDecimal x = TTDSContext::DecodeDecimal(d, static_cast<int32_t>(len),
                                                  static_cast<uint8_t>(col.Precision),
                                                  static_cast<uint8_t>(col.Scale));
    if (kind == TValueKind::vkDecimal)
      PutDecimal(no, RecBuf, x);
    else
      PutFieldAsVariant(no, RecBuf, Variant(x));
    break;
  }
  case TDS_DATETIME:
  case TDS_DATETIM4:
  case TDS_DATETIMN:
    if (kind == TValueKind::vkTimeStamp)
      PutSQLTimeStamp(no, RecBuf,
                      TTDSContext::DecodeClassicDateTime(type, d, static_cast<int32_t>(len)));
    else
      PutDouble(no, RecBuf, c.DecodeDateTime(type, col.Scale, d, static_cast<int32_t>(len)));
    break;
  case TDS_DATEN:
    if (len != 3) BadLength(type, len);
    if (kind == TValueKind::vkTimeStamp) {
      TSQLTimeStamp ts;
      c.ReadDateTimeValue(type, col.Scale, 3, d, ts);
      PutSQLTimeStamp(no, RecBuf, ts);
    } else {
      PutDouble(no, RecBuf, c.DecodeDateTime(type, col.Scale, d, 3));
    }
    break;
  case TDS_TIMEN:
    if (len < 3 || len > 5 || col.Scale > 7) BadLength(type, len);
    if (kind == TValueKind::vkTimeStamp) {
      TSQLTimeStamp ts;
      c.ReadDateTimeValue(type, col.Scale, static_cast<int32_t>(len), d, ts);
      PutSQLTimeStamp(no, RecBuf, ts);
    } else {
      PutDouble(no, RecBuf, TimeFraction(d, len, col.Scale));
    }
    break;
  case TDS_DATETIME2N: {
    if (len < 6 || len > 8 || col.Scale > 7) BadLength(type, len);
    TSQLTimeStamp ts;
    DecodeStamp(d, len - 3, col.Scale, ts);
    PutSQLTimeStamp(no, RecBuf, ts);
    break;
  }
  case TDS_DATETIMEOFFSETN:
    if (len < 8 || len > 10 || col.Scale > 7) BadLength(type, len);
    PutSQLTimeStampOffset(
        no, RecBuf, TTDSContext::DecodeDateTimeOffset(d, static_cast<int32_t>(len), col.Scale));
    break;
  case TDS_GUID:
    if (len != 16) BadLength(type, len);
    PutString(no, RecBuf, GuidToText(d, GetUidWithBraces()));
    break;
  case TDS_SSVARIANT:
    PutFieldAsVariant(no, RecBuf, c.ReadValue(v));
    break;
  case TDS_NVARCHAR:
  case TDS_NCHAR:
  case TDS_NTEXT:
  case TDS_XML: {
    const StringView text(reinterpret_cast<const Char*>(d), len / 2);
    if (kind == TValueKind::vkWide) {
      PutString(no, RecBuf, text);
    } else if (kind == TValueKind::vkBlob) {
      TSharedRef<TMemoryBlob> b = CreateBlob(f);
      if (b->IsUnicode())
        b->Data() = std::move(v.Data);
      else
        b->SetAsWideString(text);
      PutBlob(no, RecBuf, b.get());
    } else {
      const TBytes bytes = TEncoding::Default().GetBytes(text);
      PutAnsiString(no, RecBuf,
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    break;
  }
  case TDS_BIGVARCHAR:
  case TDS_BIGCHAR:
  case TDS_VARCHAR:
  case TDS_CHAR:
  case TDS_TEXT: {
    // 8-bit text in the client's encoding, converted from the column's code page.
    std::string_view text(reinterpret_cast<const char*>(d), len);
    AnsiString converted;
    if (!IsAscii(d, len)) {
      const TEncoding& src = c.GetEncoding(col.Collation);
      const TEncoding& dst = TEncoding::Default();
      if (&src != &dst) {
        converted = src.ToUtf8(d, len);
        text = converted;
      }
    }
    if (kind == TValueKind::vkBlob) {
      TSharedRef<TMemoryBlob> b = CreateBlob(f);
      if (b->IsUnicode())
        b->SetAsWideString(TEncoding::Default().GetString(
            reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      else
        b->SetAsAnsiString(text);
      PutBlob(no, RecBuf, b.get());
    } else if (kind == TValueKind::vkWide) {
      PutString(no, RecBuf,
                TEncoding::Default().GetString(reinterpret_cast<const uint8_t*>(text.data()),
                                               text.size()));
    } else {
      PutAnsiString(no, RecBuf, text);
    }
    break;
  }
  default: // binary, image, UDT, timestamp
    if (kind == TValueKind::vkBlob) {
      auto b = TSharedRef<TMemoryBlob>::Adopt(new TMemoryBlob(std::move(v.Data)));
      PutBlob(no, RecBuf, b.get());
    } else {
      PutBytes(no, RecBuf, d, len);
    }
    break;
  }
}

} // namespace lorq
