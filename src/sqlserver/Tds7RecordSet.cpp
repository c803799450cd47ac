// TTDS7RecordSet: field descriptors from the column records, server-cursor fetches and
// changes through sp_cursor.
#include "sqlserver/Tds7RecordSet.h"

#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "sqlserver/platform/MSConsts.h"
#include "sqlserver/platform/MSParser.h"
#include "tds/MSSQLInfo.h"
#include "tds/Tds7Session.h"
#include "tds/TdsTypeMaps.h"

namespace lorq {

namespace {

// Bits of a column's flags word. kUpdatable covers two bits, and either of them makes the column
// writable; kHidden and kKey are read only from TDS 7.2 on.
constexpr uint16_t kNullable = 0x0001, kUpdatable = 0x000C, kIdentity = 0x0010, kHidden = 0x2000,
                   kKey = 0x4000;

bool IsOneOf(uint16_t V, std::initializer_list<uint16_t> L) {
  for (uint16_t x : L)
    if (V == x) return true;
  return false;
}

} // namespace

// Gives the database type number that FillFieldDesc stores and hands to the mapping rules. Where
// both are looked at, Long wins over Fixed; an internal type that is not listed gives 0.
uint16_t GetDBType(uint16_t Internal, bool Long, bool Fixed, bool Timestamp, int32_t DBLength) {
  switch (Internal) {
  case dtString:
    return Fixed ? 317 : 318;
  case dtExtString:
  case dtMemo:
    return Long ? 319 : Fixed ? 317 : 318;
  case dtWideString:
    return Fixed ? 320 : 321;
  case dtExtWideString:
  case dtWideMemo:
    return Long ? 322 : Fixed ? 320 : 321;
  case dtInt16:
  case dtUInt16:
    return 303;
  case dtInt32:
  case dtUInt32:
    return 304;
  case dtInt64:
  case dtUInt64:
    return 305;
  case dtUInt8:
    return 302;
  case dtSingle:
    return 310;
  case dtFloat:
    return 309;
  case dtCurrency:
    // A length of 10 gives 307; 19, which FillFieldDesc uses when the column has no precision,
    // gives 308.
    return DBLength < 11 ? 307 : 308;
  case dtBCD:
  case dtFMTBCD:
    return 306;
  case dtDate:
    return 313;
  case dtTime:
    return 314;
  case dtDateTime:
    // The length picks the type: below 8 gives 312, 8 to 23 gives 311, and 24 or more gives 315.
    return DBLength < 8 ? 312 : DBLength < 24 ? 311 : 315;
  case dtSQLTimeStamp:
    return 315;
  case dtSQLTimeStampOffset:
    return 316;
  case dtBoolean:
    return 301;
  case dtBytes:
  case dtVarBytes:
  case dtExtVarBytes:
    return Timestamp ? 326 : 324;
  case dtBlob:
    return 325;
  case dtVariant:
    return 328;
  case dtGuid:
    return 327;
  case dtXML:
    return 329;
  default:
    return 0;
  }
}

// Uses the SQL lexer rather than cutting at dots, so that a dot inside a quoted part stays in that
// part. "dbo.[a.b]" gives "dbo" and "a.b".
std::vector<String> SplitTableName(const String& Name) {
  TMSParser p(Name);
  p.SetOmitBlank(true);
  p.SetOmitComment(true);
  // The parts become names in the field descriptors, so their letter case has to survive.
  p.SetUppered(false);
  std::vector<String> parts;
  String lex;
  for (int code = p.GetNext(lex); code != lxEnd; code = p.GetNext(lex))
    if (code == lxIdent || code >= 100) parts.push_back(MSSQLInfo().UnQuote(lex));
  return parts;
}

TTDS7RecordSet::TTDS7RecordSet() = default;

TTDS7RecordSet::~TTDS7RecordSet() {
  // Called here because, once the base destructor runs, virtual calls no longer reach this class.
  BreakFetch();
}

TMSCursorType TTDS7RecordSet::GetCursorType() const {
  // A base-table cursor opened for changes is fetched like a dynamic one. Otherwise the source's
  // type counts, so fetching code should ask here and not read FCursorType.
  if (FCursorType == TMSCursorType::ctBaseTable && FCursorUpdate) return TMSCursorType::ctDynamic;
  if (FSource) return FSource->SourceCursor().FCursorType;
  return FCursorType;
}

void TTDS7RecordSet::SetCursorType(TMSCursorType Value) {
  if (IsServerCursorType(Value)) {
    SetFetchAll(false);
    // The check stands before the assignment, so a refused type leaves FCursorType as it was.
    if (!IndexFields().empty()) throw EDatabaseError(SLocalSortingServerCursor);
  }
  FCursorType = Value;
}

// The connection's setting wins; the record set's own WideMemos counts only without a command or
// connection, or when the connection gives no value.
bool TTDS7RecordSet::GetWideMemos() const {
  if (FCommand && FCommand->GetConnection()) {
    Variant v;
    if (FCommand->GetConnection()->GetProp(prWideMemos, v) && !v.IsEmptyOrNull())
      return v.AsBoolean();
  }
  return WideMemos;
}

TBookmark TTDS7RecordSet::GetBookmark() const {
  // On a static cursor the row number is itself the position; without a current row the bookmark
  // is empty.
  if (IsStaticCursor()) return HasCurrent() ? TBookmark{1, FCurrentRowNo} : TBookmark{};
  return TMemData::GetBookmark();
}

// ---- Field descriptors ----------------------------------------------------------------------

void TTDS7RecordSet::FillFieldDesc(TSqlFieldDesc& Field, int ColumnIndex) {
  // The steps below depend on their order: the server's type is adjusted for large values, wide
  // text, mapping rules and long strings in turn, each step reading the DataType left by the one
  // before, and the buffer size comes last.
  TTDS7Context& c = Context();
  LORQ_ASSERT(ColumnIndex >= 0 && static_cast<size_t>(ColumnIndex) < c.Columns.size());
  const TTdsColumnInfo& col = c.Columns[static_cast<size_t>(ColumnIndex)];
  const TTdsTypeRec& rec = *col.TypeRec;
  const uint8_t type = col.TdsFieldType;
  const uint16_t internal = TdsTypeToDataType[type];
  const uint32_t version = c.Session()->TdsVersion();
  auto& f = static_cast<TMSFieldDesc&>(Field);

  f.SubDataType = 0;
  // The field is not in the list yet, so the first one gets number 1.
  f.FieldNo = FieldCount() + 1;
  f.ActualFieldNo = col.ColumnOrdinal + 1;
  f.Name = col.Name;
  // For a column a selected as b, Name is "b" and ActualName is "a".
  f.ActualName = col.BaseColumnName.empty() ? col.Name : col.BaseColumnName;

  // The table, from TABNAME.
  if (col.TableNumber != 0 && col.TableNumber <= c.TableNames.size()) {
    // Table numbers count from 1, and 0 means that the column has no table.
    const String& name = c.TableNames[col.TableNumber - 1u];
    if (name.find(u'.') == String::npos) {
      f.BaseTableName = name;
    } else {
      const std::vector<String> parts = SplitTableName(name);
      const size_t n = parts.size();
      // Parts are taken from the end: "srv.db.dbo.t" gives table t, schema dbo and catalog db, and
      // the server name is dropped. One part despite the dot means a quoted name containing it,
      // which is kept whole.
      switch (n) {
      case 1:
        f.BaseTableName = name;
        break;
      case 2:
      case 3:
      case 4:
        f.BaseTableName = parts[n - 1];
        f.BaseSchemaName = parts[n - 2];
        if (n >= 3) f.BaseCatalogName = parts[n - 3];
        break;
      default:
        throw EKqError(Format(SWrongAmountOfParameters, static_cast<int32_t>(n), name));
      }
    }
    TQxTableInfo* info = nullptr;
    // Fields of the same table share one info object. The list holds pointers, so the address
    // stored in the field stays valid when the list grows.
    for (auto& t : FTablesInfo)
      if (t->TableName == name) {
        info = t.get();
        break;
      }
    if (!info) {
      auto t = std::make_unique<TSqlTableInfo>();
      t->TableName = name;
      t->BaseTableName = f.BaseTableName;
      t->FlagInternal = true;
      info = t.get();
      FTablesInfo.push_back(std::move(t));
    }
    f.TableInfo = info;
  }

  // Length and scale: characters for text, bytes for binaries, precision for decimals.
  int32_t length;
  // Precision comes first, so decimal(10,2) gets length 10. The data types in the list below carry
  // no length and get 0.
  if (col.Precision != 0)
    length = col.Precision;
  else if (internal == dtCurrency)
    length = 19;
  else if (!IsOneOf(internal, {7, 8, 9, 10, 11, 12, 13, 14, 26, 31, 32, 33, 41}))
    length = col.Size;
  else
    length = 0;
  f.Scale = col.Scale;
  // The server counts bytes and wide text takes two per character: nvarchar(50) arrives as 100 and
  // becomes 50.
  if (internal == dtWideString || internal == dtExtWideString) length /= 2;
  const int32_t dbLength = length; // bytes for 8-bit text, characters for wide text
  // The default encoding (UTF-8) gives at most one character per byte.
  f.Length = length;

  const uint16_t upd = col.Flags & kUpdatable;
  // With both updatable bits clear the column is read-only; otherwise only an expression is.
  f.ReadOnly = upd == 0 ? true : col.IsExpression;
  f.Required = (col.Flags & kNullable) == 0;
  f.IsAutoIncrement = (col.Flags & kIdentity) != 0;
  f.Hidden = col.IsHidden;
  f.IsKey = col.IsKey;
  // The flags are added to what the column already says, so a hidden or key mark from either
  // source is enough.
  if (HasTds72(version)) {
    f.Hidden = f.Hidden || (col.Flags & kHidden) != 0;
    f.IsKey = f.IsKey || (col.Flags & kKey) != 0;
  }
  f.IsTimestamp = col.IsTimestamp;
  f.Fixed = rec.Flag14;
  f.IsLong = rec.HasTextPointer;
  f.DataType = internal;

  // The max types (size 0xFFFF) are large values.
  if (HasTds72(version) && rec.MayBePlp && col.Size == 0xFFFF) {
    // Length 0 stands for no limit. For nvarchar(max) the size 0xFFFF is replaced by 0 and the
    // type becomes dtWideMemo.
    f.Length = 0;
    if (type == TDS_BIGVARBINARY) f.DataType = dtBlob;
    if (type == TDS_BIGVARCHAR) f.DataType = dtMemo;
    if (type == TDS_NVARCHAR) f.DataType = dtWideMemo;
  }
  // Has to come before long strings get their ext types further down, since only the plain
  // dtWideString is tested here.
  if (!UnicodeFields && f.DataType == dtWideString) f.DataType = dtString;
  // Wide memos need both settings; with either one off the field is an ordinary memo.
  if (f.DataType == dtWideMemo && !(UnicodeFields && GetWideMemos())) f.DataType = dtMemo;

  f.DBLength = f.Length == 0 ? 0 : dbLength;
  f.DBScale = f.Scale;
  // Takes the server's type and not f.DataType, so the settings applied above do not change what
  // the mapping rules see.
  f.DBType = GetDBType(internal, rec.LengthType == 3, rec.Flag14, f.IsTimestamp, dbLength);
  if (MapRules) {
    const uint16_t mapped = MapRules->MapDataType(f.DBType, f.DBLength, f.DBScale);
    // An answer equal to the DBType passed in means that no rule applies, and DataType stays as it
    // is.
    if (mapped != f.DBType) f.DataType = mapped;
  }

  switch (f.DataType) {
  case dtFMTBCD:
    // 38 is the largest decimal precision of SQL Server; a missing length is set to it as well.
    // The scale is cut afterwards because it may not exceed the final length.
    if (f.Length == 0 || f.Length > 38) f.Length = 38;
    if (f.Scale > f.Length) f.Scale = f.Length;
    break;
  case dtBCD:
    // This type is held to 18 digits with 4 decimals, so a length of 20 with scale 6 becomes 18
    // with 4.
    if (f.Length == 0 || f.Length > 18) f.Length = 18;
    if (f.Scale > 4) f.Scale = 4;
    break;
  case dtString:
  case dtWideString:
  case dtVarBytes:
    // Without flat buffers, varchar(31) stays dtString and varchar(32) becomes dtExtString.
    // DBLength is tested, so a column without a limit, where it is 0, is not changed.
    if (!FlatBuffers && f.DBLength >= 32)
      f.DataType = f.DataType == dtString       ? dtExtString
                   : f.DataType == dtWideString ? dtExtWideString
                                                : dtExtVarBytes;
    break;
  default:
    break;
  }

  switch (f.DataType) {
  case dtBlob:
    if (type == TDS_UDT) {
      f.SubDataType = 101;
      f.UDTCatalogname = col.UdtDatabase;
      f.UDTSchemaname = col.UdtSchema;
      f.UDTName = col.UdtTypeName;
      f.AssemblyTypename = col.UdtAssemblyName;
      f.Length = col.Size;
    }
    break;
  case dtBCD:
  case dtFMTBCD: {
    f.SubDataType = 202;
    // Without a command both switches count as off, and a decimal becomes dtFloat.
    const bool bcd = FCommand && FCommand->GetEnableBCD();
    const bool fmt = FCommand && FCommand->GetEnableFMTBCD();
    // With sensible mapping, decimal(10,2) can be dtBCD but decimal(20,2) cannot: it becomes
    // dtFMTBCD if that is enabled, else dtFloat. Without sensible mapping, dtFMTBCD is preferred
    // when both are enabled.
    if (SensibleBCDMapping && bcd && col.Precision < 16 && col.Scale < 5)
      f.DataType = dtBCD;
    else if (fmt)
      f.DataType = dtFMTBCD;
    else if (!SensibleBCDMapping && bcd)
      f.DataType = dtBCD;
    else
      f.DataType = dtFloat;
    break;
  }
  case dtSQLTimeStamp:
    f.Length = rec.Precision;
    // These three types have a scale for each column, set above; for the others the type's fixed
    // scale is used.
    if (type != TDS_TIMEN && type != TDS_DATETIME2N && type != TDS_DATETIMEOFFSETN)
      f.Scale = rec.Scale;
    break;
  case dtGuid:
    // The text form of a GUID: 36 characters and two braces.
    f.Length = 38;
    break;
  case dtXML:
    f.XMLSchemaCollectionCatalogName = col.XmlDatabase;
    f.XMLSchemaCollectionSchemaName = col.XmlOwningSchema;
    f.XMLSchemaCollectionName = col.XmlSchemaCollection;
    f.XMLTyped = !col.XmlSchemaCollection.empty();
    f.SubDataType = 0x8000;
    break;
  case dtString:
  case dtExtString:
  case dtWideString:
  case dtExtWideString:
  case dtMemo:
  case dtWideMemo:
    // The marks follow the server's type, so a wide column read as dtString still carries 0x8000.
    // Wide text of fixed length ends up as 0x8005.
    if (rec.IsWide) f.SubDataType = 0x8000;
    if (rec.Flag14) f.SubDataType |= 0x0005;
    break;
  default:
    break;
  }
  // Computed last, because it needs the final type and length.
  f.Size = GetBufferSize(f.DataType, f.Length);
}

// ---- Cursors --------------------------------------------------------------------------------

void TTDS7RecordSet::ApplyCursorType() {
  if (!FSource) return;
  // From here on fetching and changes go by the source's cursor type, so the requested one has to
  // be copied before the cursor is opened.
  FSource->SourceCursor().FCursorType = FCursorType;
  if (IsServerCursorType(FCursorType)) {
    if (GetDisconnectedMode()) throw EDatabaseError(SDMandServerCursors);
    if (SmartFetch) throw EDatabaseError(SSFAndServerCursors);
    // FetchOnce tracks its position as a single row number, so a server cursor is read one row at
    // a time.
    SetFetchRows(1);
    SetFetchAll(false);
  }
  FCurrentRowNo = 0;
  FFetchFromBookmark = false;
  FBookmarkSize = 4;
  // -1 means that no row has been bookmarked yet; NeedCursorFetch tests for it.
  FBookmarkValue = -1;
}

// True while the server cursor is not open, and for a keyset cursor without changes until its
// first bookmark is set.
bool TTDS7RecordSet::NeedCursorFetch() const {
  if (IsServerCursor() && FSource && !FSource->SourceCursor().FCursorOpen) return true;
  return FCursorType == TMSCursorType::ctKeyset && !FCursorUpdate && FBookmarkValue == -1;
}

// Returns 0 both at an edge and on a deleted row; Deleted tells the caller which, so that it can
// step over the row.
int32_t TTDS7RecordSet::FetchOnce(int32_t Rows, bool FetchBack, bool& Deleted) {
  Deleted = false;
  TTDS7CursorRequests& cur = FSource->SourceCursor();
  TTDS7Context& c = Context();
  const TMSCursorType t = GetCursorType();
  int32_t fetchType = 0, rowNum = 0, nRows = Rows;
  // These cursors are addressed by absolute row number, worked out here: from row 5 a forward
  // fetch asks for 6 and a backward one for 4.
  if (t == TMSCursorType::ctStatic || t == TMSCursorType::ctKeyset) {
    fetchType = ftAbsolute;
    rowNum = FCurrentRowNo;
    if (FFetchFromBookmark) {
      // A bookmark of size 1 holds a code, 1 for the first row and 2 for the last; with another
      // size the value is the row number itself.
      if (FBookmarkSize != 1) {
        rowNum = FBookmarkValue;
      } else if (FBookmarkValue == 1) {
        rowNum = 1;
      } else if (FBookmarkValue == 2) {
        int32_t pos = 0, total = 0;
        // The number of the last row is not known here, so the server is asked for the row count
        // first.
        cur.CursorFetch(ftInfo, pos, total);
        rowNum = total;
      }
    } else {
      rowNum += FetchBack ? -1 : 1;
    }
    // Before the first row, or at the last row of an empty result: nothing is fetched and
    // FCurrentRowNo does not move.
    if (rowNum < 1) {
      FFetchFromBookmark = false;
      FLastFetchBack = FetchBack;
      return 0;
    }
  } else if (t == TMSCursorType::ctDynamic) {
    // A dynamic cursor has no row numbers. The first fetch steps one row forward; later ones move
    // relative to the server's position or refresh it for a bookmark.
    if (!FCursorPositioned) {
      FCursorPositioned = true;
      fetchType = ftRelative;
      rowNum = 1;
    } else {
      fetchType = FFetchFromBookmark ? ftRefresh : FetchBack ? ftPrevNoAdjust : ftNextSkipUpdCncy;
    }
  } else {
    throw EKqError(Format(SNotAllowedCursorType, static_cast<int32_t>(cur.FCursorType)));
  }
  // Clears the previous answer, or an old row would pass for the result of a fetch that returned
  // none.
  c.RowsInResult = false;
  c.RowValues.clear();
  const int32_t status = cur.CursorFetch(fetchType, rowNum, nRows);
  FFetchFromBookmark = false;
  FLastFetchBack = FetchBack;
  if (status != 0 || !c.RowsInResult || c.RowValues.empty()) return 0;
  // Set before the deleted-row test, so that the next fetch goes on from a deleted row instead of
  // asking for it again.
  if (t != TMSCursorType::ctDynamic) FCurrentRowNo = rowNum;
  // The hidden last column tells whether the row is still there.
  if (!FFields.empty() && UpperCase(FFields.back()->Name) == u"ROWSTAT") {
    const TTdsValueInfo& v = c.RowValues.back();
    if (!v.IsNull) {
      LORQ_ASSERT(v.Data.size() >= 4);
      // The value is sent with its lowest byte first: 02 00 00 00 is 2.
      const int32_t stat = static_cast<int32_t>(v.Data[0] | v.Data[1] << 8 | v.Data[2] << 16 |
                                                static_cast<uint32_t>(v.Data[3]) << 24);
      if (stat == 2) {
        Deleted = true;
        return 0;
      }
    }
  }
  return nRows;
}

int32_t TTDS7RecordSet::FetchCursorRows(int32_t Rows, bool FetchBack) {
  if (!IsServerCursor()) return ReadResultRows(Rows);
  // A run of deleted rows is stepped over one fetch at a time, never by recursion.
  bool deleted = false;
  int32_t n = FetchOnce(Rows, FetchBack, deleted);
  // If a bookmark led to a deleted row, the search goes on in the FetchBack direction, since
  // FetchOnce has already cleared the bookmark flag.
  while (deleted)
    n = FetchOnce(1, FetchBack, deleted);
  if (n == 0) {
    const TMSCursorType t = GetCursorType();
    if (t != TMSCursorType::ctDynamic) {
      // The row number stays on the last row fetched: the other way still reads its
      // neighbour.
      ProcessNoResult(FetchBack);
    } else {
      // The server's cursor went past the edge: step it back inside.
      int32_t rowNum = 0, nRows = 1;
      FSource->SourceCursor().CursorFetch(FetchBack ? ftNextSkipUpdCncy : ftPrevNoAdjust, rowNum,
                                          nRows);
      FLastFetchBack = false;
    }
  }
  return n;
}

// Only static and keyset cursors have a row number to remember; size 4 makes a later bookmark
// fetch read the value as that number.
void TTDS7RecordSet::InitFetchedBlock(int32_t, bool) {
  const TMSCursorType t = FSource ? FSource->SourceCursor().FCursorType : FCursorType;
  if (t == TMSCursorType::ctStatic || t == TMSCursorType::ctKeyset) {
    FBookmarkSize = 4;
    FBookmarkValue = FCurrentRowNo;
  }
}

// ---- Changes through the cursor -------------------------------------------------------------

String TTDS7RecordSet::CursorTableName() const {
  // The first field's table stands for the whole row; the name is empty if that field has no
  // table.
  LORQ_ASSERT(!FFields.empty());
  const auto* f = dynamic_cast<const TSqlFieldDesc*>(FFields.front().get());
  return f && f->TableInfo ? f->TableInfo->TableName : String();
}

// With Old given, for an update, only changed values are collected: going from (1, 'a') to (1,
// 'b') yields the second column alone. Without it, for an insert, empty values are left out. Blobs
// are included in both cases, without a comparison.
std::vector<TCursorColumnValue> TTDS7RecordSet::ColumnValues(const TRecordView& R,
                                                             const TRecordView* Old) {
  std::vector<TCursorColumnValue> values;
  for (int i = 1; i <= FieldCount(); ++i) {
    const TFieldDesc& f = Field(i);
    if (f.IsInternal) continue;
    const bool blob = lorq::IsBlobDataType(f.DataType);
    const Variant v = GetFieldAsVariant(i, R);
    if (Old) {
      if (!blob && GetFieldAsVariant(i, *Old) == v) continue;
    } else if (v.IsEmptyOrNull() && !blob) {
      continue;
    }
    values.push_back({f.Name, f.DataType, f.Scale, v});
  }
  return values;
}

void TTDS7RecordSet::InternalAppend(const TRowBuffer& RecBuf) {
  // Without an updatable server cursor there is nothing to send, and the call returns quietly.
  if (!IsServerCursor() || !FCursorUpdate) return;
  LORQ_ASSERT(FieldCount() > 0);
  FSource->SourceCursor().CursorInsert(CursorTableName(), ColumnValues(RecBuf.View(), nullptr));
}

void TTDS7RecordSet::InternalUpdate(const TRowBuffer& RecBuf) {
  if (!IsServerCursor() || !FCursorUpdate) return;
  LORQ_ASSERT(FieldCount() > 0 && HasCurrent());
  TTDS7CursorRequests& cur = FSource->SourceCursor();
  // The stored row is still the old one here, which lets ColumnValues find what has changed.
  const TRecordView old = Current();
  // Before TDS 7.2, dynamic and base-table cursors are refreshed before the change is sent.
  if (!HasTds72(Context().Session()->TdsVersion()) &&
      (cur.FCursorType == TMSCursorType::ctDynamic ||
       cur.FCursorType == TMSCursorType::ctBaseTable))
    cur.CursorRefresh();
  cur.CursorUpdate(CursorTableName(), ColumnValues(RecBuf.View(), &old));
}

void TTDS7RecordSet::InternalDelete() {
  if (!IsServerCursor() || !FCursorUpdate) return;
  TTDS7CursorRequests& cur = FSource->SourceCursor();
  // The same refresh as in InternalUpdate, since the deletion too applies to the cursor's
  // position.
  if (!HasTds72(Context().Session()->TdsVersion()) &&
      (cur.FCursorType == TMSCursorType::ctDynamic ||
       cur.FCursorType == TMSCursorType::ctBaseTable))
    cur.CursorRefresh();
  cur.CursorDelete();
}

// ---- Properties -----------------------------------------------------------------------------

bool TTDS7RecordSet::SetProp(int Prop, const Variant& Value) {
  switch (Prop) {
  case 1008:
  case 1010:
  case 1073:
  case 1074:
  case 1075:
  case 1078:
    // These properties are accepted without effect, so that the caller does not take them for
    // unknown ones.
    return true;
  case prCursorType:
    SetCursorType(static_cast<TMSCursorType>(Value.AsInteger()));
    return true;
  case prUnicodeFields:
    UnicodeFields = Value.AsBoolean();
    return true;
  case prWideMemos:
    WideMemos = Value.AsBoolean();
    return true;
  case prNotificationMessage:
  case prNotificationService:
  case prNotificationTimeout:
    // Notification settings belong to the command; without one the answer is false.
    return FCommand && FCommand->SetProp(Prop, Value);
  default:
    return TSqlRecordSet::SetProp(Prop, Value);
  }
}

bool TTDS7RecordSet::GetProp(int Prop, Variant& Value) const {
  // Cleared first, so that 1075, which is known but sets nothing, answers with an empty value.
  Value = Variant();
  switch (Prop) {
  case 1008:
    Value = Variant(true);
    return true;
  case prCursorType:
    Value = Variant(static_cast<int32_t>(FCursorType));
    return true;
  case prUnicodeFields:
    Value = Variant(UnicodeFields);
    return true;
  case prWideMemos:
    // This is the record set's own setting; GetWideMemos may answer differently when the
    // connection has one.
    Value = Variant(WideMemos);
    return true;
  case 1073:
    Value = Variant(false);
    return true;
  case 1075:
    return true;
  case prNotificationMessage:
  case prNotificationService:
  case prNotificationTimeout:
    return FCommand && FCommand->GetProp(Prop, Value);
  default:
    return TSqlRecordSet::GetProp(Prop, Value);
  }
}

} // namespace lorq
