// TTDSRecordSet: result description, row decoding and the results of one answer.
#include "sqlserver/platform/TdsRecordSet.h"

#include <cstring>

#include "rtl/Format.h"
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

// The 16 bytes of a uniqueidentifier as text: the first three groups are little-endian.
String GuidToText(const uint8_t* d, bool Braces) {
  static const char hex[] = "0123456789ABCDEF";
  static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  String r;
  r.reserve(38);
  if (Braces) r += u'{';
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) r += u'-';
    const uint8_t b = d[order[i]];
    r += static_cast<Char>(hex[b >> 4]);
    r += static_cast<Char>(hex[b & 15]);
  }
  if (Braces) r += u'}';
  return r;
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

// DATE's days since 0001-01-01 and TIME's ticks into a time stamp, in integers (the proleptic
// Gregorian calendar, days to civil date as in the well-known era computation).
void DecodeStamp(const uint8_t* d, size_t TimeLen, uint16_t Scale, TSQLTimeStamp& ts) {
  static const uint32_t toNs[8] = {1000000000, 100000000, 10000000, 1000000,
                                   100000,     10000,     1000,     100};
  static const uint64_t perSecond[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  uint64_t ticks = 0;
  for (size_t i = 0; i < TimeLen; ++i)
    ticks |= static_cast<uint64_t>(d[i]) << (8 * i);
  const uint64_t secs = ticks / perSecond[Scale];
  if (secs >= 86400) throw ETdsError(u"Invalid TIME value");
  ts.Hour = static_cast<uint16_t>(secs / 3600);
  ts.Minute = static_cast<uint16_t>(secs / 60 % 60);
  ts.Second = static_cast<uint16_t>(secs % 60);
  ts.Fractions = static_cast<uint32_t>(ticks % perSecond[Scale]) * toNs[Scale];
  const uint8_t* p = d + TimeLen;
  const int64_t days = p[0] | (p[1] << 8) | (p[2] << 16);
  if (days > 3652058) throw ETdsError(u"Invalid DATE value"); // past 9999-12-31
  const int64_t z = days - 719162 + 719468;                   // days from 0000-03-01
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  ts.Year = static_cast<int16_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  ts.Month = static_cast<uint16_t>(month);
  ts.Day = static_cast<uint16_t>(doy - (153 * mp + 2) / 5 + 1);
}

bool IsAscii(const uint8_t* d, size_t n) {
  for (size_t i = 0; i < n; ++i)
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
  FRowKinds.clear();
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
    if (!ReadRowBytes(c)) FEndOfResult = true;
  }
  c.Columns.clear();
  c.HasResultSet = false;
  while (c.Columns.empty() && !(c.EndOfMessage() && !c.ReadStream().HasData()))
    c.ReadAnswer();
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

int32_t TTDSRecordSet::ReadResultRows(int32_t Rows) {
  TTDS7Context& c = Context();
  int32_t n = 0;
  while (n < Rows && !FEndOfResult) {
    if (FNeedRead) c.ReadAnswer();
    FNeedRead = true;
    if (!ReadRowBytes(c)) {
      FEndOfResult = true;
      if (c.Errors().size() > FErrorsSeen) RaiseNewErrors();
      break;
    }
    InitRecord(*FFetchBuf);
    DecodeRow(*FFetchBuf);
    AppendRecord(*FFetchBuf);
    ++n;
  }
  return n;
}

void TTDSRecordSet::DecodeRow(TRowBuffer& RecBuf) {
  TTDS7Context& c = Context();
  if (FRowKinds.empty()) {
    for (auto& f : FFields)
      FRowKinds.push_back(f->Kind());
  }
  const size_t count = std::min(c.Columns.size(), FFields.size());
  for (size_t i = 0; i < count; ++i) {
    TTdsValueInfo& v = c.RowValues[i];
    const int no = static_cast<int>(i) + 1;
    if (v.IsNull) {
      SetNull(no, RecBuf);
      continue;
    }
    const TTdsColumnInfo& col = c.Columns[i];
    const TFieldDesc& f = *FFields[i];
    const TValueKind kind = FRowKinds[i];
    const uint8_t* d = v.Data.data();
    const size_t len = v.Data.size();
    const uint8_t type = col.TdsFieldType;
    switch (type) {
    case TDS_INT1:
    case TDS_INT2:
    case TDS_INT4:
    case TDS_INT8:
    case TDS_INTN: {
      int64_t x;
      switch (len) {
      case 1:
        x = d[0];
        break;
      case 2:
        x = Load<int16_t>(d);
        break;
      case 4:
        x = Load<int32_t>(d);
        break;
      case 8:
        x = Load<int64_t>(d);
        break;
      default:
        BadLength(type, len);
      }
      PutInt64(no, RecBuf, x);
      break;
    }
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
}

} // namespace lorq
