/*
 * Opens a client-side record set whose fields mirror the columns of a SQL Server table type. Open
 * closes the store, asks the catalog procedure for the columns, turns every answer row into a
 * column record and makes the fields from those records. For one row, the ODBC type leads through
 * an OLE DB type to the internal data type, while the server's own type code, refined by the ODBC
 * type, gives the TDS type. The records stay in the record set's context, where the writer of the
 * parameter reads them through Columns(). The type name and the command's BCD options count from
 * the next Open on, so they are set before it.
 */
#include "sqlserver/TableTypeRecordSet.h"

#include "rtl/Format.h"
#include "sqlserver/Providers.h"
#include "sqlserver/Tds7Command.h"
#include "tds/MSSQLInfo.h"
#include "tds/Tds7Session.h"

namespace lorq {

// The server's own codes lie far below -11, so the switch has to catch them before the table is
// indexed. Example: -9 reads map[2], which is 130, and 4 reads map[15], which is 3.
uint16_t OdbcToOleDbType(int16_t OdbcType) {
  // Indexed by the ODBC type + 11, from -11 (GUID) to 12 (VARCHAR).
  static constexpr uint16_t map[] = {72,  130, 130, 130, 11, 17, 20, 128, 128, 128, 129, 0,
                                     129, 131, 6,   3,   2,  5,  4,  5,   7,   145, 135, 129};
  // SQL Server's own codes for the types ODBC has none of: without them a table type with a
  // time, datetimeoffset, xml or sql_variant column could not be described.
  switch (OdbcType) {
  case -150: // SQL_SS_VARIANT
    return 12;
  case -151: // SQL_SS_UDT
    return 128;
  case -152: // SQL_SS_XML
    return 141;
  case -154: // SQL_SS_TIME2
    return 145;
  case -155: // SQL_SS_TIMESTAMPOFFSET
    return 146;
  default:
    break;
  }
  // Keeps the index within the 24 entries: -153, listed neither above nor in the table, gives 0.
  if (OdbcType < -11 || OdbcType > 12) return 0;
  return map[OdbcType + 11];
}

// Only internal types with a fixed width have an entry. For the rest a guessed width would
// describe the column wrongly, so the default branch raises.
int32_t DefaultColumnSize(uint16_t DataType) {
  switch (DataType) {
  case 0:
  case 23:
  case 34:
  case 41:
    return 16;
  case 7:
  case 11:
    return 1;
  case 8:
  case 12:
  case 26:
    return 2;
  case 9:
  case 13:
  case 15:
  case 38:
    return 4;
  case 10:
  case 14:
  case 16:
  case 18:
  case 21:
  case 22:
    return 8;
  case 17:
  case 20:
    return 68;
  case 19:
    return 19;
  case 24:
    return 27;
  case 25:
    return 34;
  case 39:
    return 38;
  default:
    throw EDatabaseError(SSizeByOctetLength);
  }
}

// The catalog's code often names only a family, and the ODBC type picks the member: TDS_VARCHAR
// with -9 is TDS_NVARCHAR, with 1 it is TDS_BIGCHAR. A pair without a rule in the first families
// keeps the code it came with.
uint8_t RefineTableTypeTdsType(uint8_t SsDataType, int16_t OdbcType) {
  switch (SsDataType) {
  case TDS_VARCHAR:
    switch (OdbcType) {
    case -9:
      return TDS_NVARCHAR;
    case -8:
      return TDS_NCHAR;
    case 1:
      return TDS_BIGCHAR;
    case 12:
      return TDS_BIGVARCHAR;
    default:
      return SsDataType;
    }
  case TDS_TEXT:
    return OdbcType == -10 ? uint8_t(TDS_NTEXT) : SsDataType;
  case TDS_VARBINARY:
    switch (OdbcType) {
    case -11:
      return TDS_GUID;
    case -3:
      return TDS_BIGVARBINARY;
    case -2:
      return TDS_BIGBINARY;
    default:
      return SsDataType;
    }
  case TDS_INTN:
    switch (OdbcType) {
    case -6:
      return TDS_INT1;
    case -5:
      return TDS_INT8;
    case 4:
      return TDS_INT4;
    case 5:
      return TDS_INT2;
    default:
      return SsDataType;
    }
  case TDS_BIT:
    return TDS_BITN;
  case TDS_NUMERICN:
    // Here and for TDS_FLTN there is no fallback to the incoming code: whatever is not the one
    // named ODBC type becomes a decimal, or an 8-byte float.
    return OdbcType == -5 ? uint8_t(TDS_INT8) : uint8_t(TDS_DECIMALN);
  case TDS_FLTN:
    return OdbcType == 7 ? uint8_t(TDS_FLT4) : uint8_t(TDS_FLT8);
  default:
    return SsDataType;
  }
}

namespace {

// For types outside this list the precision is not copied to the column record; a datetime's, for
// one, only helps to choose its width.
bool OdbcHasPrecision(int16_t OdbcType) {
  switch (OdbcType) {
  case -7:
  case -6:
  case -5:
  case 2:
  case 3:
  case 4:
  case 5:
  case 6:
  case 7:
    return true;
  default:
    return false;
  }
}

} // namespace

TTdsColumnInfo TableTypeColumn(const TTableTypeColumnRow& Row, bool EnableBCD, bool EnableFMTBCD,
                               bool WideMemos, uint16_t& InternalType) {
  TTdsColumnInfo c;
  const uint16_t ordinal = static_cast<uint16_t>(Row.OrdinalPosition.AsInteger());
  c.ColumnOrdinal = ordinal;
  c.FieldOrdinal = ordinal;
  c.Name = Row.ColumnName.AsString();
  c.BaseColumnName = c.Name;
  const uint8_t ss = static_cast<uint8_t>(Row.SsDataType.AsInteger());
  c.TdsFieldType = ss;
  // A missing or null NULLABLE counts as not nullable.
  const bool nullable = !Row.Nullable.IsEmptyOrNull() && Row.Nullable.AsInteger() != 0;
  int16_t odbc = static_cast<int16_t>(Row.DataType.AsInteger());
  const bool isLong = ss == TDS_IMAGE || ss == TDS_TEXT || ss == TDS_NTEXT;
  const bool fixed = odbc == 1 || odbc == -8;
  // The map sends ODBC type 3 to 6, but 2 to 131. A decimal column reported as 3 would get the
  // wrong entry, so the server's type code decides and the type becomes 2. This has to come before
  // the OLE DB lookup.
  if (ss == TDS_DECIMALN) odbc = 2;
  if (odbc >= -11 && odbc <= 12 && OdbcHasPrecision(odbc)) {
    if (!Row.Precision.IsEmptyOrNull())
      c.Precision = static_cast<uint16_t>(Row.Precision.AsInteger());
    if (!Row.Scale.IsEmptyOrNull()) c.Scale = static_cast<uint16_t>(Row.Scale.AsInteger());
  }
  const uint16_t oledb = OdbcToOleDbType(odbc);
  uint16_t internal = dtUnknown;
  if (!ConvertOLEDBTypeToInternalFormat(oledb, isLong, fixed, EnableBCD, EnableFMTBCD, false,
                                        c.Precision, c.Scale, true, WideMemos, true, internal,
                                        TMSProvider::prDirect))
    throw EKqError(Format(SCannotConvertOLEDBType, oledb));
  // Assigned only after a successful conversion; on a raise the caller's variable keeps what it
  // held.
  InternalType = internal;
  c.TdsFieldType = RefineTableTypeTdsType(ss, odbc);
  // The fraction digits of the time types: without them a time would travel cut to seconds.
  if ((c.TdsFieldType == TDS_TIMEN || c.TdsFieldType == TDS_DATETIME2N ||
       c.TdsFieldType == TDS_DATETIMEOFFSETN) &&
      !Row.Scale.IsEmptyOrNull())
    c.Scale = static_cast<uint16_t>(Row.Scale.AsInteger());

  int64_t size;
  // The octet length wins. LENGTH is used only for types that are still TDS_INTN or TDS_BITN after
  // the refinement, and otherwise the internal type's fixed width applies, which raises for types
  // that have none.
  if (!Row.CharOctetLength.IsEmptyOrNull())
    size = Row.CharOctetLength.AsInt64();
  else if (!Row.Length.IsEmptyOrNull() &&
           (c.TdsFieldType == TDS_INTN || c.TdsFieldType == TDS_BITN))
    size = Row.Length.AsInt64();
  else
    size = DefaultColumnSize(internal);
  if (size < 0) throw EKqError(SFieldInfoSizeNegative);
  // A zero length counts as not given.
  if (size == 0) size = DefaultColumnSize(internal);
  // The nullable fixed-width types travel in their own widths (a datetime's LENGTH is its text
  // length, 16), told apart by their precision.
  const int64_t precision = Row.Precision.IsEmptyOrNull() ? 0 : Row.Precision.AsInt64();
  // Examples: a TDS_DATETIMN column of precision 16 takes 4 bytes, one of 23 takes 8; a TDS_MONEYN
  // column of precision 10 takes 4, one of 19 takes 8. An unknown precision, read as 0, takes the
  // wider form.
  switch (c.TdsFieldType) {
  case TDS_DATETIMN:
    size = precision != 0 && precision <= 16 ? 4 : 8;
    break;
  case TDS_MONEYN:
    size = precision != 0 && precision <= 10 ? 4 : 8;
    break;
  case TDS_FLTN:
    size = precision != 0 && precision <= 24 ? 4 : 8;
    break;
  default:
    break;
  }
  const TTdsTypeRec& rec = Tds7TypeTable()[c.TdsFieldType];
  LORQ_ASSERT(!rec.TypeName.empty());
  // A 2-byte-length column longer than such a length holds is a max type.
  if (rec.LengthType == 2 && size > 8000) size = 0xFFFF;
  c.Size = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
  // Bit 0 carries the nullability: 0x000D for a nullable column, 0x000C for another.
  c.Flags = static_cast<uint16_t>(0x000C | (nullable ? 0x0001 : 0));
  c.TypeRec = &rec;
  return c;
}

TTDSTableTypeRecordSet::TTDSTableTypeRecordSet(TMSSQLConnection* Connection, String TableTypeName)
    : FConnection(Connection), FTableTypeName(std::move(TableTypeName)),
      FSourceCommand(std::make_unique<TTDS7RecordSetCommand>(Connection)) {
  // Made here, so that its options (BCD, FMTBCD) can be set before the fields are made.
  SetSource(FSourceCommand.get());
}

TTDSTableTypeRecordSet::~TTDSTableTypeRecordSet() = default;

// Only stores the name: fields already made stay as they are until the next Open describes the new
// type.
bool TTDSTableTypeRecordSet::SetProp(int Prop, const Variant& Value) {
  if (Prop == prTableTypeName) {
    FTableTypeName = Value.AsString();
    return true;
  }
  return TTDS7RecordSet::SetProp(Prop, Value);
}

bool TTDSTableTypeRecordSet::GetProp(int Prop, Variant& Value) const {
  if (Prop == prTableTypeName) {
    Value = Variant(FTableTypeName);
    return true;
  }
  return TTDS7RecordSet::GetProp(Prop, Value);
}

bool TTDSTableTypeRecordSet::DoFetch(bool FetchBack) {
  (void)FetchBack;
  return false; // the rows are the application's, not the server's
}

const std::vector<TTdsColumnInfo>& TTDSTableTypeRecordSet::Columns() const {
  return Context().Columns;
}

// The order matters: the old fields are closed before new ones are made, and cached updates are on
// before the store opens, so that appended rows stay on the client. The base methods are called by
// their qualified names, so no override in a class between runs.
void TTDSTableTypeRecordSet::Open() {
  if (!FConnection) throw EDatabaseError(SConnectionNotDefined);
  TSqlRecordSet::Close();
  CreateTableTypeFieldDescs();
  SetCachedUpdates(true);
  TSqlRecordSet::Open();
}

// The writer of the parameter calls this before it reads columns or rows, so a closed record set
// raises here.
TTDSTableTypeRecordSet& TTDSTableTypeRecordSet::AsParameterSource() {
  if (!Active() || FieldCount() == 0) throw EDatabaseError(STableTypeNotOpen);
  return *this;
}

// Example: for the name MyType on a connection to Sales, this runs
// [Sales].[sys].sp_table_type_columns_100 with table_name MyType and table_owner dbo.
void TTDSTableTypeRecordSet::CreateTableTypeFieldDescs() {
  String catalog, schema, name;
  MSSQLInfo().SplitObjectName(FTableTypeName, catalog, schema, name);
  if (schema.empty()) schema = u"dbo";
  if (catalog.empty()) catalog = FConnection->GetDatabase();
  if (catalog.empty()) catalog = u"master";

  // The type's columns, as the catalog procedure of its database describes them.
  TTDS7Command helper;
  helper.SetConnection(FConnection);
  // The catalog becomes part of the statement's text, so its closing brackets are doubled; name
  // and schema travel as parameter values instead.
  const String proc = Format(u"[%s].[sys].sp_table_type_columns_100", BracketName(catalog));
  helper.SetSQL(u"EXEC " + proc);
  helper.SetStoredProcName(proc);
  helper.SetProp(prIsStoredProc, Variant(true));
  for (const auto& [param, value] : {std::pair{u"table_name", name}, {u"table_owner", schema}}) {
    TParamDesc& p = helper.Params().Add(std::make_unique<TTDS7ParamDesc>());
    p.SetName(param);
    p.SetParamType(TParamDirection::pdInput);
    p.SetDataType(dtWideString);
    p.SetValue(Variant(value));
    p.SetIsBound(true);
  }
  const TAnswerRows rows = Collect(helper);

  TTDS7Context& c = Context();
  c.Columns.clear();
  c.TableNames.clear();
  // The command's settings take precedence; the connection's serve only when there is no command.
  const bool bcd = FCommand ? FCommand->GetEnableBCD() : FConnection->GetEnableBCD();
  const bool fmtbcd = FCommand ? FCommand->GetEnableFMTBCD() : FConnection->GetEnableFMTBCD();
  for (size_t r = 0; r < rows.Rows.size(); ++r) {
    TTableTypeColumnRow row{rows.At(r, u"ORDINAL_POSITION"),
                            rows.At(r, u"COLUMN_NAME"),
                            rows.At(r, u"DATA_TYPE"),
                            rows.At(r, u"CHAR_OCTET_LENGTH"),
                            rows.At(r, u"LENGTH"),
                            rows.At(r, u"PRECISION"),
                            rows.At(r, u"SCALE"),
                            rows.At(r, u"TABLE_NAME"),
                            rows.At(r, u"NULLABLE"),
                            rows.At(r, u"SS_DATA_TYPE")};
    uint16_t internal;
    c.Columns.push_back(TableTypeColumn(row, bcd, fmtbcd, WideMemos, internal));
    if (!row.TableName.IsEmptyOrNull()) c.TableNames.push_back(row.TableName.AsString());
  }
  // An unknown type gives an empty answer rather than a server error, so it has to be caught here,
  // before fields are made from nothing.
  if (c.Columns.empty()) throw EKqError(Format(STableTypeNotSupported, FTableTypeName));
  CreateFieldDescs();
  // Needs the fields that CreateFieldDescs just made. Fields count from 1 and column records from
  // 0, so record 0 belongs to field 1.
  for (size_t i = 0; i < c.Columns.size(); ++i) {
    const uint8_t t = c.Columns[i].TdsFieldType;
    SqlField(static_cast<int>(i) + 1).IsLong = t == TDS_IMAGE || t == TDS_TEXT || t == TDS_NTEXT;
  }
}

} // namespace lorq
