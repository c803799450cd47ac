/*
 * Loads rows into a SQL Server table with an INSERT BULK statement followed by one bulk message
 * per batch. Prepare has to run first: it asks the server for the table's columns, matches them
 * with the loader's and fills FSent and FSentIndex. The statement text, the column entries and the
 * row values are all written from those lists, so they agree in number and order. For each column
 * the declared type, the sent type and the bytes of a value must also agree, which is why all
 * three come from SentType and ValueWidth. LoadRows builds a batch completely, sends the
 * statement, then the message, and adds up the rows the server reports.
 */
#include "sqlserver/Tds7Loader.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/Tds7Command.h"
#include "sqlserver/Tds7Connector.h"
#include "tds/MSSQLInfo.h"
#include "tds/Tds7Session.h"
#include "tds/TdsTypeMaps.h"

namespace lorq {

namespace {

inline constexpr Char SDecimalOutOfColumn[] =
    u"Column %s: the value %s does not fit DECIMAL(%d,%d)";
inline constexpr Char SSmallMoneyOutOfRange[] = u"Column %s: the value %s is outside SMALLMONEY";

// Masks for the Flags of a column description. A column whose two kUpdatableMask bits are both 0
// counts as read-only.
constexpr uint16_t kIdentityFlag = 0x0010;
constexpr uint16_t kUpdatableMask = 0x000C;
constexpr uint16_t kComputedFlag = 0x0020;

// The nullable form a fixed-width column is sent in, so that one value form (a length, then
// the bytes) serves every row.
uint8_t SentType(uint8_t TdsType) {
  // Several widths fall together here, such as the four integer types in TDS_INTN. The width must
  // therefore be taken from the original column with ValueWidth, not from the result.
  switch (TdsType) {
  case TDS_INT1:
  case TDS_INT2:
  case TDS_INT4:
  case TDS_INT8:
    return TDS_INTN;
  case TDS_BIT:
    return TDS_BITN;
  case TDS_FLT4:
  case TDS_FLT8:
    return TDS_FLTN;
  case TDS_MONEY:
  case TDS_MONEY4:
    return TDS_MONEYN;
  case TDS_DATETIME:
  case TDS_DATETIM4:
    return TDS_DATETIMN;
  case TDS_DECIMAL:
    return TDS_DECIMALN;
  case TDS_NUMERIC:
    return TDS_NUMERICN;
  default:
    return TdsType;
  }
}

// The byte width of a fixed-width value: the fixed types' own, else the length the table gave.
int32_t ValueWidth(const TTdsColumnInfo& C) {
  switch (C.TdsFieldType) {
  case TDS_INT1:
  case TDS_BIT:
    return 1;
  case TDS_INT2:
    return 2;
  case TDS_INT4:
  case TDS_FLT4:
  case TDS_MONEY4:
  case TDS_DATETIM4:
    return 4;
  case TDS_INT8:
  case TDS_FLT8:
  case TDS_MONEY:
  case TDS_DATETIME:
    return 8;
  case TDS_GUID:
    return 16;
  default:
    // The nullable types arrive here, where the description's own length tells a 4-byte TDS_INTN
    // from an 8-byte one.
    return C.Size;
  }
}

// Bytes of a decimal value (sign included) by its precision.
uint8_t DecimalBytes(int Precision) {
  // One sign byte plus 4, 8, 12 or 16 bytes of magnitude: precision 18 gives 9.
  return Precision <= 9 ? 5 : Precision <= 19 ? 9 : Precision <= 28 ? 13 : 17;
}

// A length of 0xFFFF marks a (max) column, whose values are written in a different form from those
// of a limited length.
bool IsMaxColumn(const TTdsColumnInfo& C) {
  return C.Size == 0xFFFF;
}

// The user type the engine's byte-length writer reads a value's width from.
uint32_t WidthUserType(uint8_t Sent, int32_t Width) {
  // The writer gets only the nullable type, which does not tell the width, so the user type
  // carries it: a 2-byte integer gives 6. An integer width other than 1, 2 or 4 is taken as 8
  // bytes.
  switch (Sent) {
  case TDS_INTN:
    return Width == 1 ? 5 : Width == 2 ? 6 : Width == 4 ? 7 : 42;
  case TDS_FLTN:
    return Width == 4 ? 23 : 0;
  case TDS_DATETIMN:
    return Width == 4 ? 22 : 0;
  default:
    return 0;
  }
}

// The time of a stamp in units of 10^-Scale s, from its fields: the way through a date-time
// double would lose the digits below the millisecond. A time that rounds up to midnight keeps
// the day's last unit.
void WriteTimeOfStamp(TTdsWriteBuffer& W, const TSQLTimeStamp& S, int Scale) {
  // Scale indexes the tables below, so it has to lie within 0 to 7.
  LORQ_ASSERT(Scale >= 0 && Scale <= 7);
  const int64_t perSecond = TdsPowersOfTen[static_cast<size_t>(Scale)];
  const int64_t nsPerUnit = 1000000000 / perSecond;
  const int64_t secs = S.Hour * 3600 + S.Minute * 60 + S.Second;
  // Fractions are nanoseconds, rounded half up. At scale 3, 01:00:00.0015 gives 3600 * 1000 +
  // (1500000 + 500000) / 1000000 = 3600002. At scale 0, 23:59:59.6 would round to 86400, and the
  // minimum holds it at 86399.
  const int64_t units =
      std::min(secs * perSecond + (S.Fractions + nsPerUnit / 2) / nsPerUnit, 86400 * perSecond - 1);
  uint8_t b[8];
  // The low byte goes first, so writing just the leading bytes that the scale calls for keeps the
  // whole number. The largest, at scale 7, is below 2^40 and fits in 5 bytes.
  for (int i = 0; i < 8; ++i)
    b[i] = static_cast<uint8_t>(units >> (8 * i));
  W.WriteBytes(b, TimeLengthByScale[static_cast<size_t>(Scale)]);
}

// A value as a decimal; a float as the shortest decimal text that reads back as it.
TDecimal DecimalOf(const Variant& Value) {
  const TVarType vt = Value.VarType();
  if (vt != varDouble && vt != varSingle) return Value.AsDecimal();
  const double d = Value.AsDouble();
  // Room for any finite double in fixed notation: the largest has 309 digits before the point, and
  // the smallest needs over 320 characters after it.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  // Infinity and NaN do convert to text, so they are turned away by a check of their own.
  if (r.ec != std::errc() || !std::isfinite(d))
    throw EConvertError(Format(u"The value %s is no decimal", Value.AsString()));
  return TDecimal::Parse(Utf8ToString(std::string_view(buf, static_cast<size_t>(r.ptr - buf))));
}

String Sized(const Char* Name, const TTdsColumnInfo& C, bool Wide) {
  // Tested before the division, since the length of a (max) column is a mark and not a number of
  // bytes. Otherwise a wide column of 100 bytes is declared with 50 characters.
  if (IsMaxColumn(C)) return Format(u"%s(max)", Name);
  return Format(u"%s(%d)", Name, Wide ? C.Size / 2 : C.Size);
}

// The column's type as INSERT BULK declares it.
String Declaration(const TTdsColumnInfo& C) {
  // An empty result means that the type cannot be loaded; Prepare tests for it before anything is
  // sent.
  const int32_t w = ValueWidth(C);
  switch (SentType(C.TdsFieldType)) {
  case TDS_INTN:
    return w == 1 ? u"tinyint" : w == 2 ? u"smallint" : w == 4 ? u"int" : u"bigint";
  case TDS_BITN:
    return u"bit";
  case TDS_FLTN:
    return w == 4 ? u"real" : u"float";
  case TDS_MONEYN:
    return w == 4 ? u"smallmoney" : u"money";
  case TDS_DATETIMN:
    return w == 4 ? u"smalldatetime" : u"datetime";
  case TDS_DECIMALN:
    return Format(u"decimal(%d,%d)", C.Precision, C.Scale);
  case TDS_NUMERICN:
    return Format(u"numeric(%d,%d)", C.Precision, C.Scale);
  case TDS_GUID:
    return u"uniqueidentifier";
  case TDS_BIGVARCHAR:
    return Sized(u"varchar", C, false);
  case TDS_BIGCHAR:
    return Sized(u"char", C, false);
  case TDS_NVARCHAR:
    return Sized(u"nvarchar", C, true);
  case TDS_NCHAR:
    return Sized(u"nchar", C, true);
  case TDS_BIGVARBINARY:
    return Sized(u"varbinary", C, false);
  case TDS_BIGBINARY:
    return Sized(u"binary", C, false);
  case TDS_TEXT:
    return u"text";
  case TDS_NTEXT:
    return u"ntext";
  case TDS_IMAGE:
    return u"image";
  case TDS_DATEN:
    return u"date";
  case TDS_TIMEN:
    return Format(u"time(%d)", C.Scale);
  case TDS_DATETIME2N:
    return Format(u"datetime2(%d)", C.Scale);
  case TDS_DATETIMEOFFSETN:
    return Format(u"datetimeoffset(%d)", C.Scale);
  case TDS_XML:
    return u"xml";
  case TDS_SSVARIANT:
    return u"sql_variant";
  default:
    return String();
  }
}

// Runs Step on C; the server's errors come as EMSError with every message of the answer.
template <class F> void WithServerErrors(TTDS7Context& C, F&& Step) {
  try {
    Step();
  } catch (const ETdsError& e) {
    throw MakeServerError(C.Errors(), e);
  }
}

// Reads an answer to its end.
void ReadToEnd(TTDS7Context& C) {
  WithServerErrors(C, [&] {
    C.ReadRowsInLoop = true;
    // The end of the message alone is not enough: data still held in the stream would be taken for
    // part of the next answer.
    while (!(C.EndOfMessage() && !C.ReadStream().HasData()))
      C.ReadAnswer();
    // Called inside the wrapper, so that errors collected while reading reach the caller in the
    // same form as those thrown by the reads.
    C.RaiseErrors();
  });
}

} // namespace

uint8_t ClientTdsType(const TTdsColumnInfo& Column) {
  return SentType(Column.TdsFieldType);
}

// A decimal's length follows from its precision and not from the described size: decimal(10,2)
// gives 9.
int32_t ClientTypeLength(const TTdsColumnInfo& Column) {
  const uint8_t t = SentType(Column.TdsFieldType);
  if (t == TDS_DECIMALN || t == TDS_NUMERICN) return DecimalBytes(Column.Precision);
  return ValueWidth(Column);
}

// Writes one value, with its length, in the form of the type that ClientTdsType announces. A value
// that does not fit raises an error, possibly after part of it has been written, so the caller
// must discard the buffer then.
void WriteClientValue(TTDS7Context& ctx, const TTdsColumnInfo& c, const Variant& Value,
                      bool TextPointers) {
  TTdsWriteBuffer& w = ctx.WriteBuffer();
  const String& name = c.Name;
  const uint8_t t = SentType(c.TdsFieldType);
  const int32_t width = ValueWidth(c);
  const bool isMax = IsMaxColumn(c);
  // Nulls are settled first because the null form depends on the type family, and the conversions
  // below expect a real value.
  if (Value.IsEmptyOrNull()) {
    switch (t) {
    case TDS_BIGVARCHAR:
    case TDS_BIGCHAR:
    case TDS_NVARCHAR:
    case TDS_NCHAR:
    case TDS_BIGVARBINARY:
    case TDS_BIGBINARY:
      return w.WriteUSVarBytesOrNull(nullptr, 0, isMax);
    case TDS_XML:
      // XML uses the (max) form whatever its described size, for nulls here and for values below.
      return w.WriteUSVarBytesOrNull(nullptr, 0, true);
    case TDS_SSVARIANT:
      return w.WriteInt32(0);
    case TDS_TEXT:
    case TDS_NTEXT:
    case TDS_IMAGE:
      // A text pointer of no bytes in a bulk load, the 4-byte null length elsewhere.
      return TextPointers ? w.WriteUInt8(0) : w.WriteUInt32(0xFFFFFFFF);
    default:
      return w.WriteUInt8(0); // no value
    }
  }
  switch (t) {
  case TDS_INTN:
  case TDS_BITN:
  case TDS_FLTN:
  case TDS_DATETIMN:
  case TDS_GUID:
    return ctx.WriteByteLenValue(t, WidthUserType(t, width), 0, Value);
  case TDS_MONEYN: {
    // The 4-byte form is written here, as a count of ten-thousandths with a range check: 1.5
    // becomes 15000, and 214748.3647 is the largest value accepted.
    if (width == 8) return ctx.WriteByteLenValue(t, 0, 0, Value);
    const int64_t v = Value.AsCurrency().Value;
    if (v < INT32_MIN || v > INT32_MAX)
      throw EConvertError(Format(SSmallMoneyOutOfRange, name, Value.AsString()));
    w.WriteUInt8(4);
    return w.WriteInt32(static_cast<int32_t>(v));
  }
  case TDS_DECIMALN:
  case TDS_NUMERICN: {
    const TDecimal v = DecimalOf(Value);
    TDecimal d;
    try {
      // The value is brought to the column's scale before its digits are counted. For
      // DECIMAL(5,2), 1234.5 becomes 1234.50, which has 6 digits and is refused.
      d = v.Rescale(c.Scale);
    } catch (const EConvertError&) {
      throw EConvertError(Format(SDecimalOutOfColumn, name, v.ToString(), c.Precision, c.Scale));
    }
    // A value with more digits than the column holds is refused, never cut.
    if (d.Precision() > c.Precision && !d.IsZero())
      throw EConvertError(Format(SDecimalOutOfColumn, name, v.ToString(), c.Precision, c.Scale));
    // The length comes from the column's precision, not the value's, so it matches the length
    // announced in the column entry for every row.
    const uint8_t n = DecimalBytes(c.Precision);
    uint8_t mag[16];
    d.MagnitudeBytes(mag);
    w.WriteUInt8(n);
    // The sign byte is 1 for zero and above, 0 below. A negative zero is sent as positive.
    w.WriteUInt8(d.Negative() && !d.IsZero() ? 0 : 1);
    return w.WriteBytes(mag, n - 1);
  }
  case TDS_DATEN:
    w.WriteUInt8(3);
    return ctx.WriteByteLenValue(t, 0, 0, Value);
  case TDS_TIMEN:
  case TDS_DATETIME2N:
  case TDS_DATETIMEOFFSETN: {
    const auto& lengths = t == TDS_TIMEN        ? TimeLengthByScale
                          : t == TDS_DATETIME2N ? DateTime2LengthByScale
                                                : DateTimeOffsetLengthByScale;
    // The length byte is written here for both ways below; WriteTimeOfStamp adds the bytes of the
    // time alone.
    w.WriteUInt8(lengths[c.Scale]);
    const TVarType vt = Value.VarType();
    if (t == TDS_TIMEN && (vt == varSQLTimeStamp || vt == varSQLTimeStampOffset))
      return WriteTimeOfStamp(w, Value.AsSQLTimeStamp(), c.Scale);
    return ctx.WriteByteLenValue(t, 0, c.Scale, Value);
  }
  case TDS_BIGVARCHAR:
  case TDS_NVARCHAR:
  case TDS_NCHAR:
  case TDS_BIGVARBINARY:
    return ctx.WriteUShortLenValue(t, isMax, Value);
  case TDS_BIGCHAR:
    return ctx.WriteUSText(Value, false, isMax);
  case TDS_BIGBINARY: {
    const TBytes b = Value.AsBytes();
    return w.WriteUSVarBytes(b.data(), static_cast<int32_t>(b.size()), isMax);
  }
  case TDS_TEXT:
  case TDS_NTEXT:
  case TDS_IMAGE: {
    // In a bulk load: a text pointer and time stamp the server does not read, then the value.
    static const uint8_t ones[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Pointer length, 16-byte pointer and 8-byte time stamp make 25 bytes ahead of the value. A
    // null in a bulk load stops after a pointer length of 0.
    if (TextPointers) {
      w.WriteUInt8(16);
      w.WriteBytes(ones, 16);
      w.WriteBytes(ones, 8);
    }
    return ctx.WriteLongLenValue(t, false, Value);
  }
  case TDS_XML:
    return w.WriteUSVarText(Value.AsString(), true);
  case TDS_SSVARIANT:
    return ctx.WriteLongLenValue(t, false, Value);
  default:
    throw EDatabaseError(Format(SLoaderTypeNotSupported, name, t));
  }
}

// The cause is cloned because the exception caught in LoadRows ends with its handler. Its error
// code is carried over when it has one, and is 0 otherwise.
ELoaderError::ELoaderError(const Exception& Cause, int64_t RowsLoaded)
    : EKqError(Format(SLoaderRowsLoaded, Cause.Message(), RowsLoaded),
               dynamic_cast<const EKqError*>(&Cause)
                   ? static_cast<const EKqError&>(Cause).ErrorCode()
                   : 0),
      FRowsLoaded(RowsLoaded), FCause(Cause.Clone()) {}

// Each copy clones the cause again, so that no two errors share one object.
ELoaderError::ELoaderError(const ELoaderError& Other)
    : EKqError(Other), FRowsLoaded(Other.FRowsLoaded), FCause(Other.FCause->Clone()) {}

// IsWide has to be set before this call, as FillColumn does. A wide column turns the narrow string
// and memo types into their wide forms; other types pass unchanged.
void TMSLoaderColumn::UpdateDataType(uint16_t Value) {
  if (IsWide) {
    if (Value == dtString) Value = dtWideString;
    if (Value == dtMemo) Value = dtWideMemo;
  }
  DataType = Value;
}

TTDS7Loader::TTDS7Loader() = default;
TTDS7Loader::~TTDS7Loader() = default;

// Checked at each use, since the base class holds a general connection: none at all, or one of
// another kind, raises here.
TMSSQLConnection& TTDS7Loader::Connection() const {
  auto* c = dynamic_cast<TMSSQLConnection*>(FConnection);
  if (!c) throw EDatabaseError(u"The loader has no SQL Server connection");
  return *c;
}

namespace {
// The options by property: Booleans and integers.
const std::pair<int, bool TTDS7Loader::*> BoolProps[] = {
    {prKeepIdentity, &TTDS7Loader::KeepIdentity},
    {prKeepNulls, &TTDS7Loader::KeepNulls},
    {prCheckConstraints, &TTDS7Loader::CheckConstraints},
    {prFireTrigger, &TTDS7Loader::FireTrigger},
    {prLockTable, &TTDS7Loader::LockTable}};
// SetProp and GetProp both walk these tables, so an option added here can be both set and read.
const std::pair<int, int32_t TTDS7Loader::*> IntProps[] = {
    {prRowsPerBatch, &TTDS7Loader::RowsPerBatch},
    {prKilobytesPerBatch, &TTDS7Loader::KilobytesPerBatch}};
} // namespace

// Stores the value through the member pointer and answers true; a property in neither table is
// left to the base class.
bool TTDS7Loader::SetProp(int Prop, const Variant& Value) {
  for (const auto& [id, field] : BoolProps)
    if (id == Prop) return this->*field = Value.AsBoolean(), true;
  for (const auto& [id, field] : IntProps)
    if (id == Prop) return this->*field = Value.AsInteger(), true;
  return TTDSLoader::SetProp(Prop, Value);
}

bool TTDS7Loader::GetProp(int Prop, Variant& Value) const {
  for (const auto& [id, field] : BoolProps)
    if (id == Prop) return Value = Variant(this->*field), true;
  for (const auto& [id, field] : IntProps)
    if (id == Prop) return Value = Variant(this->*field), true;
  return TTDSLoader::GetProp(Prop, Value);
}

String TTDS7Loader::QuotedTable() const {
  String db, schema, name;
  MSSQLInfo().SplitObjectName(FTableName, db, schema, name);
  if (name.empty()) throw EDatabaseError(u"The loader has no table name");
  String r;
  if (!db.empty()) r = MSSQLInfo().QuoteName(db) + u".";
  // With a database given, the schema's place is kept even if the schema is empty, because the
  // parts of the name are told apart by position.
  if (!schema.empty() || !db.empty()) r += MSSQLInfo().QuoteName(schema) + u".";
  return r + MSSQLInfo().QuoteName(name);
}

void TTDS7Loader::RunSql(std::unique_ptr<TTDS7Command>& Command, const String& Text,
                         std::vector<TTdsColumnInfo>* Columns) {
  // The command is kept between calls and made anew only when there is none or the loader has
  // moved to another connection.
  if (!Command || Command->GetConnection() != FConnection) {
    Command = std::make_unique<TTDS7Command>();
    Command->SetConnection(&Connection());
  }
  Command->SetSQL(Text);
  Command->Execute();
  if (Columns) *Columns = Command->Context().Columns;
}

void TTDS7Loader::Prepare() {
  Variant provider;
  Connection().GetProp(prProvider, provider);
  const auto p = static_cast<TMSProvider>(provider.AsInteger());
  // Auto is the direct provider here: it is the only one there is.
  if (p != TMSProvider::prDirect && p != TMSProvider::prAuto) throw EKqError(SOnlyDirectSupported);
  const String table = QuotedTable();

  // The table's columns as the server describes them.
  std::vector<TTdsColumnInfo> described;
  // TOP 0 brings the column descriptions without any rows.
  RunSql(FStatementCommand, u"SELECT TOP 0 * FROM " + table, &described);
  if (described.empty()) throw EDatabaseError(Format(SLoaderNoColumns, table));

  // Columns added by name keep their order in the rows; the table's order is the order sent.
  std::vector<int> position(described.size(), -1);
  // With no columns chosen, the load takes all those of the table, in the table's order.
  if (FColumns.empty()) {
    for (const TTdsColumnInfo& d : described) {
      auto col = GetColumnClass();
      col->Name = d.Name;
      FColumns.push_back(std::move(col));
    }
  }
  // Names match without regard to case, and an unknown one raises. For a table (a, b, c) and
  // loader columns (c, a), position becomes {1, -1, 0}. If two loader columns name the same one,
  // the later takes the place.
  for (size_t i = 0; i < FColumns.size(); ++i) {
    auto* col = dynamic_cast<TMSLoaderColumn*>(FColumns[i].get());
    LORQ_ASSERT(col != nullptr);
    size_t k = 0;
    while (k < described.size() && !SameText(described[k].Name, col->Name))
      ++k;
    if (k == described.size()) throw EDatabaseError(Format(SLoaderUnknownColumn, table, col->Name));
    position[k] = static_cast<int>(i);
    FillColumn(*col, described[k]);
  }
  FHasIdentity = false;
  // Looks at the whole table and not only the chosen columns.
  for (const TTdsColumnInfo& d : described)
    if (d.Flags & kIdentityFlag) FHasIdentity = true;
  // Emptied so that Prepare can run again. In the example above FSent becomes a, c and FSentIndex
  // {1, 0}: the value for a is the second in each row.
  FSent.clear();
  FSentIndex.clear();
  for (size_t k = 0; k < described.size(); ++k) {
    if (position[k] < 0) continue;
    auto* col = static_cast<TMSLoaderColumn*>(FColumns[static_cast<size_t>(position[k])].get());
    // Skipped columns leave before the type check, so a column of an unsupported type does no harm
    // when it is not sent.
    if (MarkSkippedParam(*col)) continue;
    if (Declaration(col->ServerColumn).empty())
      throw EDatabaseError(
          Format(SLoaderTypeNotSupported, col->Name, col->ServerColumn.TdsFieldType));
    FSent.push_back(col);
    FSentIndex.push_back(position[k]);
  }
  if (FSent.empty()) throw EDatabaseError(Format(SLoaderNoColumns, table));
  FRowsLoaded = 0;
  TTDSLoader::Prepare();
}

void TTDS7Loader::FillColumn(TMSLoaderColumn& Column, const TTdsColumnInfo& Field) {
  Column.ServerColumn = Field;
  Column.Name = Field.Name;
  Column.Size = Field.Size;
  Column.Precision = Field.Precision;
  Column.Scale = Field.Scale;
  // The type record decides when there is one; otherwise the three Unicode types count as wide.
  // This has to come before UpdateDataType, which reads the flag.
  Column.IsWide = Field.TypeRec
                      ? Field.TypeRec->IsWide
                      : Field.TdsFieldType == TDS_NVARCHAR || Field.TdsFieldType == TDS_NCHAR ||
                            Field.TdsFieldType == TDS_NTEXT;
  // A data type chosen beforehand is kept, apart from the change to its wide form; otherwise the
  // server's type gives one.
  Column.UpdateDataType(Column.DataType != dtUnknown ? Column.DataType
                                                     : TdsTypeToDataType[Field.TdsFieldType]);
}

bool TTDS7Loader::MarkSkippedParam(TMSLoaderColumn& Column) {
  const TTdsColumnInfo& f = Column.ServerColumn;
  const bool identity = (f.Flags & kIdentityFlag) != 0;
  // Identity columns are left out of the read-only test, so KeepIdentity alone decides about them.
  // Timestamp columns are skipped whatever the options say.
  const bool readOnly = !identity && ((f.Flags & kUpdatableMask) == 0 || (f.Flags & kComputedFlag));
  Column.Skiped =
      (identity && !KeepIdentity) || (SkipReadOnlyFieldDescs && readOnly) || f.IsTimestamp;
  return Column.Skiped;
}

// Depends on Prepare for FHasIdentity. Each call needs its EndIdentityInsert before the next one,
// which the assertion checks; for a table without an identity column both do nothing.
void TTDS7Loader::BeginIdentityInsert() {
  if (!FHasIdentity) return;
  LORQ_ASSERT(FIdentityCommand == nullptr);
  try {
    RunSql(FIdentityCommand,
           u"SET IDENTITY_INSERT " + QuotedTable() + (KeepIdentity ? u" ON" : u" OFF"));
  } catch (...) {
    // Refused: nothing is switched on to switch off, and the next load may try again.
    FIdentityCommand.reset();
    throw;
  }
}

void TTDS7Loader::EndIdentityInsert() {
  // The command doubles as the mark that a begin succeeded.
  if (!FIdentityCommand) return;
  // Released even when this statement fails, so that the next load starts without one. The
  // session keeps IDENTITY_INSERT on for one table at a time, so it is never left on.
  std::unique_ptr<TTDS7Command> command = std::move(FIdentityCommand);
  RunSql(command, u"SET IDENTITY_INSERT " + QuotedTable() + u" OFF");
}

// Needs the lists filled by Prepare. The columns are named in the order in which WriteColumnEntry
// and the rows follow.
String TTDS7Loader::InsertBulkText() const {
  String cols;
  for (const TMSLoaderColumn* c : FSent) {
    if (!cols.empty()) cols += u", ";
    cols += MSSQLInfo().QuoteName(c->ServerColumn.Name) + u" " + Declaration(c->ServerColumn);
  }
  std::vector<String> hints;
  if (KeepIdentity && FHasIdentity) hints.push_back(u"KEEP_IDENTITY");
  if (KeepNulls) hints.push_back(u"KEEP_NULLS");
  if (CheckConstraints) hints.push_back(u"CHECK_CONSTRAINTS");
  if (FireTrigger) hints.push_back(u"FIRE_TRIGGERS");
  if (LockTable) hints.push_back(u"TABLOCK");
  // Zero or less means no hint for this number and the next.
  if (RowsPerBatch > 0) hints.push_back(Format(u"ROWS_PER_BATCH = %d", RowsPerBatch));
  if (KilobytesPerBatch > 0)
    hints.push_back(Format(u"KILOBYTES_PER_BATCH = %d", KilobytesPerBatch));
  String text = u"INSERT BULK " + QuotedTable() + u" (" + cols + u")";
  // The first hint opens the list and the others follow a comma: KeepNulls with LockTable gives "
  // WITH (KEEP_NULLS, TABLOCK)".
  for (size_t i = 0; i < hints.size(); ++i)
    text += (i == 0 ? u" WITH (" : u", ") + hints[i];
  if (!hints.empty()) text += u")";
  return text;
}

// Describes one column ahead of the rows. The lengths, precision and scale written here fix how
// the server reads each value, so a change of form has to be made in WriteClientValue too.
void TTDS7Loader::WriteColumnEntry(const TMSLoaderColumn& Column) {
  TTdsWriteBuffer& w = FBulkContext->WriteBuffer();
  const TTdsColumnInfo& c = Column.ServerColumn;
  const uint32_t version = FBulkContext->Session()->TdsVersion();
  // The user type takes 4 bytes from TDS 7.2 on and 2 before.
  if (HasTds72(version))
    w.WriteUInt32(0);
  else
    w.WriteUInt16(0);
  w.WriteUInt16(c.Flags);
  const uint8_t t = SentType(c.TdsFieldType);
  w.WriteUInt8(t);
  switch (t) {
  case TDS_INTN:
  case TDS_BITN:
  case TDS_FLTN:
  case TDS_MONEYN:
  case TDS_DATETIMN:
  case TDS_GUID:
    w.WriteUInt8(static_cast<uint8_t>(ValueWidth(c)));
    break;
  case TDS_DECIMALN:
  case TDS_NUMERICN:
    w.WriteUInt8(DecimalBytes(c.Precision));
    w.WriteUInt8(static_cast<uint8_t>(c.Precision));
    w.WriteUInt8(static_cast<uint8_t>(c.Scale));
    break;
  case TDS_DATEN:
    break;
  case TDS_TIMEN:
  case TDS_DATETIME2N:
  case TDS_DATETIMEOFFSETN:
    w.WriteUInt8(static_cast<uint8_t>(c.Scale));
    break;
  case TDS_BIGVARCHAR:
  case TDS_BIGCHAR:
  case TDS_NVARCHAR:
  case TDS_NCHAR:
  case TDS_BIGVARBINARY:
  case TDS_BIGBINARY:
    w.WriteUInt16(static_cast<uint16_t>(c.Size));
    // Character types carry their 5-byte collation from TDS 7.1 on; binary types have none.
    if (t != TDS_BIGVARBINARY && t != TDS_BIGBINARY && HasTds71(version))
      w.WriteBytes(c.Collation.Bytes, 5);
    break;
  case TDS_TEXT:
  case TDS_NTEXT:
  case TDS_IMAGE:
    w.WriteInt32(c.Size);
    if (t != TDS_IMAGE && HasTds71(version)) w.WriteBytes(c.Collation.Bytes, 5);
    // The table the values go to, as one name at every version (a result's metadata has it
    // in parts from 7.2, a bulk load's does not).
    w.WriteUInt16(static_cast<uint16_t>(FTableName.size()));
    w.WriteUnicodeText(FTableName);
    break;
  case TDS_XML:
    w.WriteUInt8(0); // no schema collection
    break;
  case TDS_SSVARIANT:
    w.WriteInt32(8009);
    break;
  default:
    throw EDatabaseError(Format(SLoaderTypeNotSupported, Column.Name, t));
  }
  // The length is one byte and counts characters, not bytes.
  LORQ_ASSERT(c.Name.size() <= 255);
  w.WriteUInt8(static_cast<uint8_t>(c.Name.size()));
  w.WriteUnicodeText(c.Name);
}

void TTDS7Loader::LoadRows(const std::vector<std::vector<Variant>>& Rows) {
  TTDS7Session& session = Connection().Session();
  // A context belongs to one session, so a changed session needs a new one.
  if (!FBulkContext || FBulkContext->Session() != &session)
    FBulkContext = std::make_unique<TTDS7Context>(&session);
  TTDS7Context& ctx = *FBulkContext;
  ctx.ConvertCharsByCollation = true;
  // Without RowsPerBatch all rows form one batch. For no rows the step is 0, but the loop below
  // then never starts.
  const size_t batch = RowsPerBatch > 0 ? static_cast<size_t>(RowsPerBatch) : Rows.size();
  FLastInsertBulk = InsertBulkText();
  // 25 rows with RowsPerBatch 10 go as rows 0 to 9, 10 to 19 and 20 to 24, each with its own
  // INSERT BULK.
  for (size_t first = 0; first < Rows.size(); first += batch) {
    const size_t last = std::min(Rows.size(), first + batch);
    try {
      // The whole message is built before INSERT BULK goes out: a value refused here leaves
      // the server waiting for nothing.
      TTdsWriteBuffer& w = ctx.WriteBuffer();
      // Also drops what a batch refused halfway may have left behind.
      w.Clear();
      w.EnsureCapacity(TTDSSession::HeaderSize);
      // Leaves room for the packet header ahead of the first token.
      w.Advance(TTDSSession::HeaderSize);
      w.WriteUInt8(0x81);
      w.WriteUInt16(static_cast<uint16_t>(FSent.size()));
      for (const TMSLoaderColumn* c : FSent)
        WriteColumnEntry(*c);
      for (size_t r = first; r < last; ++r) {
        w.WriteUInt8(0xD1);
        const std::vector<Variant>& row = Rows[r];
        // A row holds its values in the order of the loader's columns, hence the detour through
        // FSentIndex. It must reach as far as the highest index there.
        for (size_t i = 0; i < FSent.size(); ++i)
          WriteClientValue(ctx, FSent[i]->ServerColumn, row[static_cast<size_t>(FSentIndex[i])],
                           true);
      }
      w.WriteUInt8(TTDSContext::TOKEN_DONE);
      w.WriteUInt16(0);
      w.WriteUInt16(0);
      // The closing row count is 8 bytes from TDS 7.2 on and 4 before.
      if (HasTds72(session.TdsVersion()))
        w.WriteInt64(0);
      else
        w.WriteInt32(0);
      RunSql(FStatementCommand, FLastInsertBulk);
      // Reset so that an answer without a count does not add the previous batch's rows again.
      ctx.RowsAffected = -1;
      ctx.ReadStream().StopAndReset();
      // The statement ran in another context of the same session, so its answer has to be finished
      // before the bulk message may go out.
      WithServerErrors(ctx, [&] { session.CheckNotBusy(&ctx); });
      session.PrepareRequest(&ctx);
      try {
        ctx.SendMessage(TTDSSession::PT_BULK, 0);
        ReadToEnd(ctx);
      } catch (...) {
        // The session is released on failure as well, or it would stay taken by this context.
        session.ReleaseRequest(&ctx);
        throw;
      }
      session.ReleaseRequest(&ctx);
      FRowsLoaded += ctx.RowsAffected > 0 ? ctx.RowsAffected : 0;
    } catch (const Exception& e) {
      // The count covers the batches finished before this one: if the third batch of 10 fails, the
      // error reports 20.
      throw ELoaderError(e, FRowsLoaded);
    }
  }
}

} // namespace lorq
