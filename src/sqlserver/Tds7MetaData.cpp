/*
 * Answers metadata requests by building an exec statement from quoted restrictions, running it
 * through OpenRecordSet and copying the catalog rows by column position into FData. OpenRecordSet
 * reads the answer to its end first, so an error the server reports after the rows fails the
 * request before those rows are copied. CopyRows drives the copying, and the function each request
 * hands it maps or drops single rows. Constraints and databases skip the copy and hand out the
 * record set itself, still open. The SQL Server 2000 class reuses the shared bodies with other
 * procedures and column positions.
 */
#include "sqlserver/Tds7MetaData.h"

#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "sqlserver/Tds7RecordSet.h"
#include "sqlserver/Tds7RecordSetCommand.h"
#include "sqlserver/platform/MSConsts.h"
#include "sqlserver/platform/TdsClasses.h"
#include "tds/Tds7Session.h"

namespace lorq {

namespace {

// Field numbers count from 1, and the value comes from the helper's own record buffer, so a row
// must have been fetched into it first.
Variant SourceValue(const TDataHelper& Source, int FieldNo) {
  return Source.Data().GetFieldAsVariant(FieldNo, Source.RecBuf().View());
}

// A null becomes an empty string, so callers can compare or search the text without a null check.
String SourceText(const TDataHelper& Source, int FieldNo) {
  const Variant v = SourceValue(Source, FieldNo);
  return v.IsEmptyOrNull() ? String() : v.AsString();
}

// The part of a procedure's name before its overload number ("p;2" -> "p").
String WithoutOverload(const String& Name) {
  // Without a semicolon find gives npos, and substr then returns the whole name.
  return Name.substr(0, Name.find(u';'));
}

} // namespace

// Goes before the procedure names that are formatted with a schema. The statements that spell out
// sys instead are the ones TTDS7MetaData2000 overrides.
TTDS7MetaData::TTDS7MetaData() : FSystemSchema(u"sys") {}

TTDS7MetaData::~TTDS7MetaData() {
  // The record set reads through the command: it goes first.
  try {
    // Close can throw, and an exception leaving a destructor would end the program.
    if (FRecordSet) FRecordSet->Close();
  } catch (const Exception&) {
    // Going away: a connection that broke meanwhile has nothing left to free.
  }
  // FRecordSet belongs to the base class and would outlive FCommand, a member of this one, so it
  // is released by hand while its source still exists.
  FRecordSet.reset();
}

// The record set is given a plain pointer to the command; FCommand stays the owner and has to live
// as long as the record set is used.
std::unique_ptr<TQxRecordSet> TTDS7MetaData::CreateRecordSet() {
  TMSSQLConnection* c = GetConnection();
  LORQ_ASSERT(c != nullptr);
  FCommand = std::make_unique<TTDS7RecordSetCommand>(c);
  auto rs = std::make_unique<TTDS7RecordSet>();
  rs->SetSource(FCommand.get());
  return rs;
}

void TTDS7MetaData::OpenRecordSet(const String& SQL) {
  // FRecordSet must exist by now; the cast to a reference throws std::bad_cast if it is of another
  // type.
  auto& rs = dynamic_cast<TTDS7RecordSet&>(*FRecordSet);
  // The previous result is closed before the command may be moved to another connection or given
  // new SQL.
  rs.Close();
  // A later request may come through another connection.
  if (auto* c = dynamic_cast<TMSSQLConnection*>(FConnection); c && FCommand->GetConnection() != c)
    FCommand->SetConnection(c);
  FCommand->SetSQL(SQL);
  rs.Execute();
  rs.FetchAll();
  TTDS7Context& c = FCommand->SourceContext();
  // Marks where the errors of the remaining answer begin, so that only those arriving in the loop
  // below are reported at the end.
  const size_t seen = c.Errors().size();
  std::unique_ptr<Exception> failure;
  try {
    // Both conditions count: the last packet may have arrived while part of it is still unread in
    // the stream.
    while (!(c.EndOfMessage() && !c.ReadStream().HasData()))
      c.ReadAnswer();
  } catch (const ETdsError& e) {
    // Kept as a copy instead of being thrown on, so that CloseResult still runs before the failure
    // is raised.
    failure = e.Clone();
  }
  FCommand->CloseResult();
  // A failure after the rows (the procedure went on and failed) is the request's failure.
  std::vector<TMSErrorInfo> messages = ToErrorInfos(c.Errors(), seen);
  // Server messages win over the caught exception; the first of them supplies the text and number
  // of the error raised.
  if (!messages.empty())
    throw MakeServerError(messages, ETdsError(messages.front().Message, messages.front().Number));
  if (failure) failure->Raise();
}

// Trimming comes before quoting, so " dbo " and "dbo" give the same literal, and a value of blanks
// alone gives the bare word NULL.
String TTDS7MetaData::QuoteRestriction(StringView Value) {
  const String v = Trim(Value);
  return v.empty() ? String(u"NULL") : Literal(v);
}

// Needs a result opened by OpenRecordSet. Source and result have separate record buffers; a record
// that Fill rejects is not appended, and InitRecord starts the next one afresh.
void TTDS7MetaData::CopyRows(const TRowCopy& Fill) {
  LORQ_ASSERT(FRecordSet != nullptr);
  OpenResult();
  TDataHelper source(*FRecordSet), dest(FData);
  FRecordSet->SetToBegin();
  while (FRecordSet->GetNextRecord(&source.RecBuf())) {
    dest.InitRecord();
    if (Fill(source, dest)) dest.AppendRecord();
  }
}

// CopyTableRecord is virtual, which lets the SQL Server 2000 class change the column mapping
// without a copy loop of its own.
void TTDS7MetaData::CopyAllRecords() {
  CopyRows([this](const TDataHelper& Source, const TDataHelper& Dest) {
    CopyTableRecord(Source, Dest);
    return true;
  });
}

void TTDS7MetaData::CopyTableRecord(const TDataHelper& Source, const TDataHelper& Dest) {
  // The two lists pair up by position: source column 8 goes to result field 5 and column 9 to
  // field 6, while source columns 5 to 7 are left out.
  CopyRecord(Source, Dest, {1, 2, 3, 4, 8, 9}, {1, 2, 3, 4, 5, 6});
}

// Runs one query per table type. For type TABLE and no schema, the formats of GetTables give "exec
// sys.sp_tables_rowset2 NULL, 'TABLE'".
TMemData* TTDS7MetaData::GetTablesByType(const TRestrictions& Restrictions,
                                         const String& QueryFormat, const String& TypeFormat,
                                         const String& TypeQuote) {
  const String schema = QuoteRestriction(RestrictionValue(Restrictions, u"TABLE_SCHEMA"));
  const String scope = UpperCase(RestrictionValue(Restrictions, u"SCOPE"));
  String types = RestrictionValue(Restrictions, u"TABLE_TYPE");
  // SCOPE matters only when no TABLE_TYPE is given; an explicit type list takes precedence over
  // LOCAL.
  if (types.empty() && scope == u"LOCAL") types = u"TABLE,VIEW";
  std::vector<String> list = ParseTypes(types);
  // No type asked for: every table, in one query without a type.
  if (list.empty()) list.emplace_back();
  CreateTablesFields();
  OpenResult();
  for (const String& type : list) {
    String query = Format(QueryFormat, schema);
    // TypeQuote is the character that encloses the argument in TypeFormat; doubling it inside the
    // type keeps the value from ending the argument early.
    if (!type.empty())
      query = Format(TypeFormat, query, StringReplaceAll(type, TypeQuote, TypeQuote + TypeQuote));
    OpenRecordSet(query);
    CopyAllRecords();
    CloseRecordSet();
  }
  return &FData;
}

TMemData* TTDS7MetaData::GetTables(const TRestrictions& Restrictions) {
  return GetTablesByType(Restrictions, u"exec sys.sp_tables_rowset2 %s", u"%s, '%s'", u"'");
}

TMemData* TTDS7MetaData::GetColumns(const TRestrictions& Restrictions) {
  const String schema = QuoteRestriction(RestrictionValue(Restrictions, u"TABLE_SCHEMA"));
  const String table = QuoteRestriction(RestrictionValue(Restrictions, u"TABLE_NAME"));
  const String column = QuoteRestriction(RestrictionValue(Restrictions, u"COLUMN_NAME"));
  // The procedure takes the table before the schema, unlike the order in which the restrictions
  // are read.
  OpenRecordSet(
      Format(u"exec %s.sp_columns_rowset %s, %s, %s", FSystemSchema, table, schema, column));
  CreateColumnsFields();
  CopyRows([](const TDataHelper& Source, const TDataHelper& Dest) {
    CopyRecord(Source, Dest, {1, 2, 3, 4, 7, 12, 14, 16, 17}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    const Variant nullable = SourceValue(Source, 11);
    // The result holds 1 or 0, never null: a null in source column 11 counts as 0.
    Dest.FieldValue(10, Variant(int32_t(!nullable.IsEmptyOrNull() && nullable.AsBoolean())));
    Dest.FieldValue(11, SourceValue(Source, 9));
    return true;
  });
  CloseRecordSet();
  return &FData;
}

TMemData* TTDS7MetaData::GetProceduresList(const TRestrictions& Restrictions,
                                           const String& QueryFormat,
                                           const std::vector<int>& SourceColumns) {
  // The list is indexed from 0 here, so entries 6 and 7 are the two dates.
  LORQ_ASSERT(SourceColumns.size() == 8);
  const String given = RestrictionValue(Restrictions, u"PROCEDURE_SCHEMA");
  const String schema = given.empty() ? String(u"null") : QuoteRestriction(given);
  const bool local = UpperCase(RestrictionValue(Restrictions, u"SCOPE")) == u"LOCAL";
  OpenRecordSet(Format(QueryFormat, schema));
  CreateProceduresFields();
  CopyRows([&](const TDataHelper& Source, const TDataHelper& Dest) {
    const String s = SourceText(Source, SourceColumns[1]);
    // A LOCAL scope drops the procedures of sys here, after the query, because the statement
    // itself is only filtered by schema.
    if (local && s == u"sys") return false;
    Dest.FieldValue(1, SourceValue(Source, SourceColumns[0]));
    Dest.FieldValue(2, Variant(s));
    const String text = SourceText(Source, SourceColumns[2]);
    // The catalog gives the name with its overload number: "p;2" becomes name "p" and overload 2.
    // A name without a semicolon is kept whole and gets overload 1.
    const size_t semi = text.find(u';');
    Dest.FieldValue(3, Variant(text.substr(0, semi)));
    Dest.FieldValue(4, Variant(String(u"PROCEDURE")));
    // A position of -1 means the procedure supplies no such column; the field then stays as
    // InitRecord left it.
    if (SourceColumns[6] >= 0) Dest.FieldValue(5, SourceValue(Source, SourceColumns[6]));
    if (SourceColumns[7] >= 0) Dest.FieldValue(6, SourceValue(Source, SourceColumns[7]));
    int32_t overload = 1;
    // Set to 1 again when the text after the semicolon is no number, so the result does not depend
    // on what the failed conversion left behind.
    if (semi != String::npos && !TryStrToInt(text.substr(semi + 1), overload)) overload = 1;
    Dest.FieldValue(7, Variant(overload));
    return true;
  });
  CloseRecordSet();
  return &FData;
}

TMemData* TTDS7MetaData::GetProcedures(const TRestrictions& Restrictions) {
  return GetProceduresList(Restrictions, u"exec sys.sp_procedures_rowset2 %s",
                           {1, 2, 3, 4, 5, 6, 7, 8});
}

TMemData* TTDS7MetaData::CopyProcedureParameters(const std::vector<int>& SourceColumns) {
  LORQ_ASSERT(SourceColumns.size() == 9);
  CreateProcedureParametersFields();
  CopyRows([&](const TDataHelper& Source, const TDataHelper& Dest) {
    // Rows without a parameter name are dropped.
    if (SourceValue(Source, SourceColumns[3]).IsEmptyOrNull()) return false;
    // Result field 6 is missing from the target list, so the data type, sixth in SourceColumns,
    // lands in field 7; field 6 is filled with an empty string below.
    CopyRecord(Source, Dest, SourceColumns, {1, 2, 3, 4, 5, 7, 8, 9, 10});
    Dest.FieldValue(6, Variant(String()));
    return true;
  });
  CloseRecordSet();
  return &FData;
}

TMemData* TTDS7MetaData::GetProcedureParameters(const TRestrictions& Restrictions) {
  const String schema = QuoteRestriction(RestrictionValue(Restrictions, u"PROCEDURE_SCHEMA"));
  const String param = QuoteRestriction(RestrictionValue(Restrictions, u"PARAMETER_NAME"));
  const String name = RestrictionValue(Restrictions, u"PROCEDURE_NAME");
  // A named procedure and a search over all of them use different catalog procedures, but both
  // answers are read with the same column positions below.
  if (!name.empty())
    OpenRecordSet(Format(u"exec sys.sp_procedure_params_managed %s, NULL, %s, %s",
                         QuoteRestriction(WithoutOverload(name)), schema, param));
  else
    OpenRecordSet(Format(u"exec sys.sp_procedure_params_100_rowset2 %s, %s", schema, param));
  return CopyProcedureParameters({1, 2, 3, 4, 5, 10, 12, 13, 14});
}

TMemData* TTDS7MetaData::GetIndexColumns(const TRestrictions& Restrictions) {
  const String table = RestrictionValue(Restrictions, u"TABLE_NAME");
  // Refused before anything is sent; the other restrictions are optional.
  if (table.empty()) throw Exception(Format(SRestrictionMustBeSet, u"TABLE_NAME"));
  const String schema = QuoteRestriction(RestrictionValue(Restrictions, u"TABLE_SCHEMA"));
  const String index = QuoteRestriction(RestrictionValue(Restrictions, u"INDEX_NAME"));
  OpenRecordSet(Format(u"exec %s.sp_indexes_rowset %s, %s, %s", FSystemSchema, Literal(table),
                       index, schema));
  CreateIndexColumnsFields();
  CopyRows([](const TDataHelper& Source, const TDataHelper& Dest) {
    // Source column 6 is the index name; a row without one describes no index column.
    if (SourceValue(Source, 6).IsEmptyOrNull()) return false;
    // Source columns 1 and 2 are used twice, as catalog and schema of the table and again as those
    // of the index.
    CopyRecord(Source, Dest, {1, 2, 3, 1, 2, 6, 18, 17}, {1, 2, 3, 4, 5, 6, 7, 8});
    Dest.FieldValue(9, Variant(String(SourceText(Source, 21) == u"1" ? u"ASC" : u"DESC")));
    return true;
  });
  CloseRecordSet();
  return &FData;
}

TMemData* TTDS7MetaData::GetConstraints(const TRestrictions& Restrictions) {
  const String catalog = QuoteRestriction(RestrictionValue(Restrictions, u"TABLE_CATALOG"));
  const String schema = QuoteRestriction(RestrictionValue(Restrictions, u"TABLE_SCHEMA"));
  const String table = QuoteRestriction(RestrictionValue(Restrictions, u"TABLE_NAME"));
  const String name = QuoteRestriction(RestrictionValue(Restrictions, u"CONSTRAINT_NAME"));
  String types = RestrictionValue(Restrictions, u"CONSTRAINT_TYPE");
  // A list such as "primary key,unique" goes out as one upper-case literal, 'PRIMARY KEY UNIQUE'.
  types = types.empty() ? String(u"NULL") : Literal(UpperCase(StringReplaceAll(types, u",", u" ")));
  OpenRecordSet(Format(u"exec %s.sp_table_constraints_rowset %s, %s, %s, %s, %s, %s, %s",
                       FSystemSchema, table, schema, catalog, name, u"NULL", u"NULL", types));
  // Nothing is copied: the rows stay usable only until the next OpenRecordSet closes this record
  // set.
  return FRecordSet.get();
}

TMemData* TTDS7MetaData::GetDatabases(const TRestrictions&) {
  OpenRecordSet(Format(u"EXEC %s.sp_databases", FSystemSchema));
  return FRecordSet.get();
}

// ---- SQL Server 2000 ---------------------------------------------------------------------------

TTDS7MetaData2000::TTDS7MetaData2000() {
  // Runs after the base constructor, so it replaces the sys set there.
  FSystemSchema = u"dbo";
}

TMemData* TTDS7MetaData2000::GetTables(const TRestrictions& Restrictions) {
  // The type list is one argument in double quotes, each type in single quotes.
  return GetTablesByType(Restrictions, u"exec dbo.sp_tables null, %s", u"%s, null, \"'%s'\"",
                         u"\"");
}

void TTDS7MetaData2000::CopyTableRecord(const TDataHelper& Source, const TDataHelper& Dest) {
  CopyRecord(Source, Dest, {1, 2, 3, 4}, {1, 2, 3, 4});
  // The layout shared with newer servers has two more fields than are read here; they are set to
  // null explicitly.
  Dest.FieldValue(5, Variant::Null());
  Dest.FieldValue(6, Variant::Null());
}

TMemData* TTDS7MetaData2000::GetProcedures(const TRestrictions& Restrictions) {
  // The two -1 entries say that there are no creation and modification dates.
  return GetProceduresList(Restrictions, u"exec dbo.sp_stored_procedures null, %s",
                           {1, 2, 3, 4, 5, 6, -1, -1});
}

TMemData* TTDS7MetaData2000::GetProcedureParameters(const TRestrictions& Restrictions) {
  const String schema = QuoteRestriction(RestrictionValue(Restrictions, u"PROCEDURE_SCHEMA"));
  const String param = QuoteRestriction(RestrictionValue(Restrictions, u"PARAMETER_NAME"));
  const String name = RestrictionValue(Restrictions, u"PROCEDURE_NAME");
  // One procedure serves both cases: without a name its first argument is NULL, and an overload
  // number is cut off as in the base class.
  OpenRecordSet(Format(u"exec dbo.sp_sproc_columns %s, %s, NULL, %s",
                       name.empty() ? String(u"NULL") : QuoteRestriction(WithoutOverload(name)),
                       schema, param));
  // sp_sproc_columns: the position is ORDINAL_POSITION (18), the data type DATA_TYPE (6).
  return CopyProcedureParameters({1, 2, 3, 4, 18, 6, 9, 8, 10});
}

} // namespace lorq
