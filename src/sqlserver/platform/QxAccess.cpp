/*
 * Holds the shared base behaviour of a database access layer: parameters, connection, transaction,
 * command, record set, metadata and bulk loader. A command takes its text through SetSQL, and
 * ParseSQL then finds the parameter markers, ties them to parameter descriptions and classifies
 * the statement. Record sets wrap each fetch in before and after hooks, metadata requests go by
 * kind name to a method that fills a result table, and the loader collects rows in memory. Several
 * methods are neutral defaults: class factories return null, and property calls answer false for a
 * property they do not handle.
 */
#include "sqlserver/platform/QxAccess.h"

#include <algorithm>

#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

// ---------------------------------------------------------------------------------------------
// Parameters

void TParamDesc::SetValue(const Variant& Value) {
  FValue = Value;
  // FValue carries a bare pointer to a blob while FBlob holds the reference to it. Assigning the
  // same blob back must therefore keep FBlob; any other value releases it.
  if (!(Value.IsByRef() && FBlob && Value.AsPointer() == FBlob.get())) FBlob = TSharedRef<TBlob>();
}

// Clearing the flag only turns a Null into an empty Variant. A parameter that already has a value
// keeps it.
void TParamDesc::SetNull(bool Value) {
  if (Value) {
    FValue = Variant::Null();
    FBlob = TSharedRef<TBlob>();
  } else if (FValue.IsNull()) {
    FValue = Variant();
  }
}

// A null pointer makes the parameter Null.
void TParamDesc::SetBlob(TBlob* Blob) {
  FBlob = TSharedRef<TBlob>::Share(Blob);
  FValue = Blob ? Variant::ByRef(Blob) : Variant::Null();
}

// The items are held by pointer, so the returned reference stays good when the list grows.
TParamDesc& TParamDescs::Add(std::unique_ptr<TParamDesc> Param) {
  LORQ_ASSERT(Param != nullptr);
  FItems.push_back(std::move(Param));
  return *FItems.back();
}

namespace {
// Strips one sign at most, so @id, :id and id compare alike, while @@id becomes @id.
StringView WithoutSign(StringView Name) {
  if (!Name.empty() && (Name[0] == u'@' || Name[0] == u':')) Name.remove_prefix(1);
  return Name;
}
} // namespace

// The first match in list order wins. The list keeps ownership of the result.
TParamDesc* TParamDescs::FindParam(StringView Name) const {
  const StringView want = WithoutSign(Name);
  for (const auto& p : FItems)
    if (AnsiSameText(WithoutSign(p->GetName()), want)) return p.get();
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Connection, transaction

void TQxConnection::Connect(const String& ConnectString) {
  (void)ConnectString;
  // Just the state flags change here; the connect string is not read and nothing is opened.
  FConnected = true;
  FIsValid = true;
}

// Copies the settings but not the connected state. The password goes through SetPassword so that
// the old one is wiped; its by-value argument is made before the wipe, which keeps it intact even
// when Source is this object.
void TQxConnection::Assign(const TQxConnection& Source) {
  FServer = Source.FServer;
  FDatabase = Source.FDatabase;
  FUsername = Source.FUsername;
  SetPassword(Source.FPassword);
  FIsolationLevel = Source.FIsolationLevel;
  FDisconnectedMode = Source.FDisconnectedMode;
  FUuidWithBraces = Source.FUuidWithBraces;
  FEnableBCD = Source.FEnableBCD;
  FEnableFMTBCD = Source.FEnableFMTBCD;
}

void TQxConnection::SetPassword(String Value) {
  // The wipe has to come before the move, which may release the old buffer with its text still in
  // it.
  WipeString(FPassword);
  FPassword = std::move(Value);
}

bool TQxConnection::SetProp(int Prop, const Variant& Value) {
  (void)Prop, (void)Value;
  return false;
}

bool TQxConnection::GetProp(int Prop, Variant& Value) const {
  (void)Prop;
  // Cleared even though the answer is false, so the caller is not left with a stale value.
  Value = Variant();
  return false;
}

// Null here, as in the four factories below, means that this class has no such object to offer, so
// callers have to test the result.
std::unique_ptr<TQxCommand> TQxConnection::GetCommandClass() const {
  return nullptr;
}

std::unique_ptr<TQxRecordSet> TQxConnection::GetRecordSetClass() const {
  return nullptr;
}

std::unique_ptr<TQxTransaction> TQxConnection::GetTransactionClass() const {
  return nullptr;
}

std::unique_ptr<TQxLoader> TQxConnection::GetLoaderClass() const {
  return nullptr;
}

std::unique_ptr<TQxMetaData> TQxConnection::GetMetaDataClass() const {
  return nullptr;
}

bool TQxConnection::CheckCommand(TQxCommand& Command) const {
  (void)Command;
  return false;
}

bool TQxConnection::CheckRecordSet(const TQxRecordSet& RecordSet) const {
  (void)RecordSet;
  return false;
}

// Adding a connection twice keeps one entry. The list stores plain pointers and does not delete
// them, so a connection must be removed before it is destroyed.
void TQxTransaction::AddConnection(TQxConnection* Connection) {
  LORQ_ASSERT(Connection != nullptr);
  if (std::find(FConnections.begin(), FConnections.end(), Connection) == FConnections.end())
    FConnections.push_back(Connection);
}

void TQxTransaction::RemoveConnection(TQxConnection* Connection) {
  FConnections.erase(std::remove(FConnections.begin(), FConnections.end(), Connection),
                     FConnections.end());
}

bool TQxTransaction::SetProp(int Prop, const Variant& Value) {
  if (Prop == prIsolationLevel) {
    const int64_t v = Value.AsInt64();
    // Checked before the cast, so an invalid number raises and leaves the current level unchanged.
    // ilCustom is the highest value accepted.
    if (v < 0 || v > static_cast<int64_t>(TQxIsolationLevel::ilCustom))
      throw EDatabaseError(Format(u"Invalid isolation level %d", v));
    FIsolationLevel = static_cast<TQxIsolationLevel>(v);
    return true;
  }
  return false;
}

bool TQxTransaction::GetProp(int Prop, Variant& Value) const {
  Value = Variant();
  if (Prop == prIsolationLevel) {
    Value = Variant(static_cast<int32_t>(FIsolationLevel));
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Command: parameter markers and the statement kind

void TQxCommand::SetSQL(const String& Value) {
  FSQL = Value;
  // Results of the former text must not outlive it. FParams is left alone here: ParseSQL clears it
  // when asked to create parameters.
  FParsedSQLType = TParsedSQLType::qtUnparsed;
  FParamsInfo.clear();
  FParsedSQL.clear();
}

namespace {

// Numbers count as names too, so :1 is a marker just like :id.
bool IsNameLexeme(int code) {
  return code == lxIdent || code == lxNumber || code >= 100;
}

// A quoted name without its quotes ([a]]b] -> a]b, "x""y" -> x"y).
String Unquoted(const String& Name) {
  if (Name.size() < 2) return Name;
  const Char open = Name.front();
  const Char close = open == u'[' ? u']' : open == u'"' ? u'"' : 0;
  if (!close || Name.back() != close) return Name;
  String r;
  for (size_t i = 1; i + 1 < Name.size(); ++i) {
    r += Name[i];
    // The second of a doubled quote is skipped. The bound spares the final quote: in [a]] the last
    // ] closes the name, and the result is a].
    if (Name[i] == close && i + 2 < Name.size() && Name[i + 1] == close) ++i;
  }
  return r;
}

} // namespace

void TQxCommand::ParseSQL(bool CreateParams) {
  FParamsInfo.clear();
  if (CreateParams) FParams.Clear();
  auto p = GetParserClass()(FSQL);
  // Blanks and comments are kept because the parsed text is rebuilt lexeme by lexeme.
  p->SetOmitBlank(false);
  p->SetOmitComment(false);
  p->SetQuotedString(true);
  p->SetUppered(false);
  String builder, lexem, name;
  // A name used twice shares one description. An unnamed marker gets a new one each time when
  // CreateParams is set; without it, an unnamed marker or an unknown name gives null, so ParamRef
  // may be null.
  auto paramFor = [&](const String& ParamName) -> TParamDesc* {
    TParamDesc* d = ParamName.empty() ? nullptr : FParams.FindParam(ParamName);
    if (!d && CreateParams) {
      d = &FParams.Add(CreateParamDesc());
      d->SetName(ParamName);
      d->SetParamType(TParamDirection::pdInput);
    }
    return d;
  };
  for (int code = p->GetNext(lexem); code != lxEnd; code = p->GetNext(lexem)) {
    const int64_t start = p->PrevPos();
    if (code == lxColon) {
      const int next = p->GetNext(name);
      if (next == lxColon) { // "::": a static member or a cast, never a marker
        builder += u"::";
        continue;
      }
      // The name must start right after the colon. Otherwise the colon is plain text.
      if (IsNameLexeme(next) && p->PrevPos() == start + 1) {
        TKqParamInfo info;
        info.StartPosition = start + 1;
        // The end is exclusive: with start 5 and the name ab, the marker runs from 6 to 9, three
        // characters for :ab. The length is that of the name as written, quotes included.
        info.EndPosition = start + 2 + static_cast<int64_t>(name.size());
        info.ParamName = Unquoted(name);
        info.ParamRef = paramFor(info.ParamName);
        FParamsInfo.push_back(info);
        builder += u":" + name;
        CheckSQLParamType(builder, *p, info.ParamRef);
        continue;
      }
      builder += lexem;
      // The lexeme read ahead goes back to the parser so that the loop handles it itself; it may
      // be a marker of its own.
      if (next != lxEnd) p->Back();
      continue;
    }
    if (code == lxQuestion) {
      TKqParamInfo info;
      info.StartPosition = start + 1;
      info.EndPosition = start + 2;
      // The empty name skips the lookup, so two question marks never share a parameter.
      info.ParamRef = paramFor(String());
      FParamsInfo.push_back(info);
      builder += lexem;
      CheckSQLParamType(builder, *p, info.ParamRef);
      continue;
    }
    builder += lexem;
  }
  FParsedSQL = std::move(builder);
  FParsedSQLType = ParseSQLType(FSQL, GetParserClass());
  // Only an inactive cursor moves on. Parsing again while it is in a later state must not set it
  // back.
  if (FCursorState == TCursorState::csInactive) FCursorState = TCursorState::csParsed;
}

TParsedSQLType TQxCommand::ParseSQLType(const String& SQL, TSQLParserClass ParserClass) {
  auto p = ParserClass(SQL);
  p->SetOmitBlank(true);
  p->SetOmitComment(true);
  int code = p->GetNextToken();
  // Leading semicolons are passed over, so ;WITH is classified like WITH.
  while (code == lxSemicolon)
    code = p->GetNextToken();
  if (code == lxEnd) return TParsedSQLType::qtUnknown;
  if (code == lxWITH) // the CTEs, then the statement they serve
    code = p->ToLexem({lxSELECT, lxINSERT, lxUPDATE, lxDELETE}, false);
  // Taken before the SELECT scan moves the parser on. It serves the statements that are told apart
  // by their text below.
  const String word = UpperCase(p->Lexem());
  switch (code) {
  case lxSELECT: {
    // INTO at the statement's own level, before its FROM, makes a new table.
    int depth = 0;
    for (int c = p->GetNextToken(); c != lxEnd && c != lxSemicolon; c = p->GetNextToken()) {
      if (c == lxLeftBracket) ++depth;
      if (c == lxRightBracket) --depth;
      if (depth == 0 && c == lxINTO) return TParsedSQLType::qtSelectInto;
      // A FROM inside a bracketed subquery has depth 1 or more and does not end the scan, so an
      // INTO after such a subquery is still found.
      if (depth == 0 && c == lxFROM) break;
    }
    return TParsedSQLType::qtSelect;
  }
  case lxINSERT:
    return TParsedSQLType::qtInsert;
  case lxUPDATE:
    return TParsedSQLType::qtUpdate;
  case lxDELETE:
    return TParsedSQLType::qtDelete;
  case lxEXECUTE:
    return TParsedSQLType::qtStoredProc;
  // Plain end of text was answered above, so this is reached when WITH is followed by none of the
  // four statements.
  case lxEnd:
    return TParsedSQLType::qtUnknown;
  default:
    if (word == u"EXEC") return TParsedSQLType::qtStoredProc;
    if (word == u"MERGE") return TParsedSQLType::qtMerge;
    if (word == u"CREATE" || word == u"ALTER" || word == u"DROP") return TParsedSQLType::qtCreate;
    return TParsedSQLType::qtOther;
  }
}

bool TQxCommand::SetProp(int Prop, const Variant& Value) {
  (void)Prop, (void)Value;
  return false;
}

bool TQxCommand::GetProp(int Prop, Variant& Value) const {
  (void)Prop;
  Value = Variant();
  return false;
}

// ---------------------------------------------------------------------------------------------
// Record set

void TQxRecordSet::DoBeforeFetch(bool& Cancel) {
  // The hook receives the current cancel flag and has the last word: it can stop the fetch or let
  // it go on.
  Cancel = FFetchCanceled.load();
  if (FBeforeFetch) FBeforeFetch(Cancel);
}

void TQxRecordSet::DoAfterFetch() {
  if (FAfterFetch) FAfterFetch();
}

bool TQxRecordSet::Fetch(bool FetchBack) {
  bool cancel = false;
  DoBeforeFetch(cancel);
  // A cancelled fetch returns false just like one that finds no row, and the after hook does not
  // run.
  if (cancel) return false;
  const bool got = InternalFetch(FetchBack);
  DoAfterFetch();
  return got;
}

void TQxRecordSet::FetchAll() {
  // An earlier cancel is forgotten here. One that arrives during the loop stops it before the next
  // fetch, and rows already fetched stay.
  FFetchCanceled.store(false);
  while (!FFetchCanceled.load() && Fetch(false)) {
  }
}

bool TQxRecordSet::SetProp(int Prop, const Variant& Value) {
  if (Prop == prFetchAll) {
    SetFetchAll(Value.AsBoolean());
    return true;
  }
  return false;
}

bool TQxRecordSet::GetProp(int Prop, Variant& Value) const {
  Value = Variant();
  if (Prop == prFetchAll) {
    Value = Variant(FetchAllRows());
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Metadata

TMemData& TQxMetaData::GetMetaData(TQxConnection* Connection, const String& MetaDataKind,
                                   const TRestrictions& Restrictions) {
  // The result is often FData itself, which the next call closes and empties, so the caller must
  // finish with the returned table before asking again.
  FConnection = Connection;
  ResetResult();
  TMemData* r = InternalGetMetaData(MetaDataKind, Restrictions);
  if (!r) throw EDatabaseError(Format(u"Unsupported metadata kind: %s", MetaDataKind));
  // Only the object's own table is opened here. A table kept elsewhere is used in the state its
  // method left it.
  if (r == &FData && !FData.Active()) FData.Open();
  r->SetToBegin();
  return *r;
}

std::vector<String> TQxMetaData::GetMetaDataKinds() {
  std::vector<String> r;
  InternalGetMetaDataKindsList(r);
  return r;
}

void TQxMetaData::ResetResult() {
  FData.Close();
  FData.ClearFields();
}

TMemData* TQxMetaData::InternalGetMetaData(const String& MetaDataKind,
                                           const TRestrictions& Restrictions) {
  using TGet = TMemData* (TQxMetaData::*)(const TRestrictions&);
  // Kind names match without regard to case, so tables finds Tables. The names given out by
  // InternalGetMetaDataKindsList are a separate list and do not follow changes made here.
  static const std::pair<const Char*, TGet> kinds[] = {
      {u"Databases", &TQxMetaData::GetDatabases},
      {u"Tables", &TQxMetaData::GetTables},
      {u"Constraints", &TQxMetaData::GetConstraints},
      {u"Columns", &TQxMetaData::GetColumns},
      {u"Indexes", &TQxMetaData::GetIndexes},
      {u"IndexColumns", &TQxMetaData::GetIndexColumns},
      {u"Procedures", &TQxMetaData::GetProcedures},
      {u"ProcedureParameters", &TQxMetaData::GetProcedureParameters},
      {u"ConstraintColumns", &TQxMetaData::GetConstraintColumns}};
  for (const auto& [name, get] : kinds)
    if (SameText(MetaDataKind, name)) return (this->*get)(Restrictions);
  return nullptr;
}

void TQxMetaData::InternalGetMetaDataKindsList(std::vector<String>& List) {
  for (const Char* name : {u"Columns", u"ConstraintColumns", u"Constraints", u"IndexColumns",
                           u"Indexes", u"ProcedureParameters", u"Procedures", u"Tables"})
    List.emplace_back(name);
}

void TQxMetaData::CreateConstraintColumnsFields() {
  // The old fields go first, otherwise a second call would add the same columns again.
  ResetResult();
  for (const Char* name :
       {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"CONSTRAINT_NAME", u"COLUMN_NAME"})
    AddField(name, dtString, 128);
  AddField(u"COLUMN_POSITION", dtInt32);
}

String TQxMetaData::RestrictionValue(const TRestrictions& Restrictions, StringView Name) {
  // The first entry of that name wins. A missing restriction and a blank one both give an empty
  // string, which AddWhere takes as no condition.
  for (const auto& [name, value] : Restrictions)
    if (SameText(name, Name)) return Trim(value);
  return String();
}

void TQxMetaData::AddField(const String& Name, uint16_t DataType, int32_t Length) {
  auto f = std::make_unique<TFieldDesc>();
  f->Name = Name;
  f->ActualName = Name;
  f->DataType = DataType;
  f->Length = Length;
  FData.AddField(std::move(f));
}

String TQxMetaData::Literal(StringView Value) {
  // Text outside ASCII needs the N prefix, or the server would convert it to the database code
  // page and could lose characters. Quotes are doubled in both forms: O'Neil becomes 'O''Neil'.
  const bool ascii = std::all_of(Value.begin(), Value.end(), [](Char c) { return c < 0x80; });
  return (ascii ? u"'" : u"N'") + StringReplaceAll(Value, u"'", u"''") + u"'";
}

// Only Value is quoted; Field goes in as written and must already be valid SQL. For TABLE_NAME and
// T an empty Where becomes TABLE_NAME = 'T', and the next condition is joined with AND.
void TQxMetaData::AddWhere(String& Where, const String& Field, const String& Value) {
  if (Value.empty()) return;
  if (!Where.empty()) Where += u" AND ";
  Where += Field + u" = " + Literal(Value);
}

void TQxMetaData::CopyRecord(const TDataHelper& Source, const TDataHelper& Dest,
                             const std::vector<int>& From, const std::vector<int>& To) {
  // The lists are read in pairs: From {0, 2} with To {1, 0} copies field 0 to field 1 and field 2
  // to field 0.
  LORQ_ASSERT(From.size() == To.size());
  const TRecordView r = Source.RecBuf().View();
  for (size_t i = 0; i < From.size(); ++i)
    Dest.FieldValue(To[i], Source.Data().GetFieldAsVariant(From[i], r));
}

std::vector<String> TQxMetaData::ParseTypes(const String& Types) {
  std::vector<String> r;
  String cur;
  // The extra step past the end closes the last item, which has no separator after it. Blank items
  // are dropped, so "table; view,," gives TABLE and VIEW.
  for (size_t i = 0; i <= Types.size(); ++i) {
    if (i == Types.size() || Types[i] == u';' || Types[i] == u',') {
      String t = UpperCase(Trim(cur));
      if (!t.empty()) r.push_back(std::move(t));
      cur.clear();
    } else {
      cur += Types[i];
    }
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// Loader

TQxLoaderColumn& TQxLoader::AddColumn(std::unique_ptr<TQxLoaderColumn> Column) {
  LORQ_ASSERT(Column != nullptr);
  // Rows are sized by the column count when they are created, so a column added later would have
  // no cell in them.
  if (FPrepared) throw EDatabaseError(u"Columns cannot change while the loader is prepared");
  FColumns.push_back(std::move(Column));
  return *FColumns.back();
}

void TQxLoader::Prepare() {
  if (FColumns.empty()) throw EDatabaseError(u"The loader has no columns");
  // Preparing again discards the rows collected so far.
  FRows.clear();
  FPrepared = true;
}

void TQxLoader::PutColumnData(int Col, int Row, const Variant& Value) {
  if (!FPrepared) throw EDatabaseError(u"The loader is not prepared");
  if (Col < 0 || Col >= ColumnCount())
    throw EDatabaseError(Format(u"Column index %d out of range", Col));
  // Rows count from 1 and columns from 0. With two rows stored, 1 and 2 overwrite a cell, 3 starts
  // a new row, and 4 raises because it would leave a gap.
  if (Row < 1 || Row > static_cast<int>(FRows.size()) + 1)
    throw EDatabaseError(Format(u"Row %d out of order", Row));
  // A new row gets a cell for each column at once, so values may come in any column order and
  // those never put stay default Variants.
  if (Row > static_cast<int>(FRows.size())) FRows.emplace_back(FColumns.size());
  FRows[static_cast<size_t>(Row - 1)][static_cast<size_t>(Col)] = Value;
}

bool TQxLoader::SetProp(int Prop, const Variant& Value) {
  (void)Prop, (void)Value;
  return false;
}

bool TQxLoader::GetProp(int Prop, Variant& Value) const {
  (void)Prop;
  Value = Variant();
  return false;
}

} // namespace lorq
