/*
 * Answers requests for lists of SQL Server objects such as indexes, constraint columns and
 * procedures. InternalGetMetaData takes the request, makes sure the record set exists, turns the
 * kind's name into an enum value and hands the work to the base class or to RequestIRowset. The
 * Get methods fill the SQL texts below with restrictions, picking the text by server version or
 * Azure edition, and answer through the shared FRecordSet; the Create methods lay out fields for
 * results kept in FData. Both stay owned by this object, so callers get borrowed pointers and a
 * later request reuses the same record set.
 */
#include "sqlserver/MSSQLMetaData.h"

#include <algorithm>

#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/platform/MSConsts.h"
#include "tds/MSSQLInfo.h"

namespace lorq {

namespace {

// The kind names, in the order of TMSMetaDataType.
constexpr const Char* kKindNames[] = {u"databases",
                                      u"tables",
                                      u"constraints",
                                      u"columns",
                                      u"indexes",
                                      u"indexcolumns",
                                      u"procedures",
                                      u"procedureparameters",
                                      u"columnprivileges",
                                      u"foreignkeys",
                                      u"primarykeys",
                                      u"linkedservers",
                                      u"servertypes",
                                      u"schemata",
                                      u"statistics",
                                      u"aliases",
                                      u"synonyms",
                                      u"views",
                                      u"systemtables",
                                      u"globaltemptables",
                                      u"localtemptables",
                                      u"systemviews",
                                      u"aliasesinfo",
                                      u"tablesinfo",
                                      u"synonymsinfo",
                                      u"systemtablesinfo",
                                      u"viewsinfo",
                                      u"globaltemptablesinfo",
                                      u"localtemptablesinfo",
                                      u"externaltablesinfo",
                                      u"systemviewsinfo",
                                      u"tableprivileges",
                                      u"assemblies",
                                      u"assemblydependencies",
                                      u"usertypes",
                                      u"xmlcollections",
                                      u"checkconstraints",
                                      u"checkconstraintsbytable",
                                      u"constraintcolumnusage",
                                      u"tablestatistics",
                                      u"tabletypes",
                                      u"tabletypeprimarykeys",
                                      u"tabletypecolumns"};
// Ties the table's length to the enum, whose _otUnknown must stay last. Only the count is checked:
// two names in swapped places would still compile and map to the wrong kinds.
static_assert(std::size(kKindNames) == static_cast<size_t>(TMSMetaDataType::_otUnknown));

// Index list for Azure, read from the current database alone, so it takes no database prefix. The
// prefix test drops statistics the server made itself, whose names start with the eight characters
// _WA_Sys_. It also drops heap rows of sys.indexes, because their name is NULL and the comparison
// is then not true.
constexpr Char kIndexesAzureSQL[] =
    u"SELECT \r\n"
    u"  CAST(db_name() AS VARCHAR(128)) AS TABLE_CATALOG,\r\n"
    u"  CAST(schema_name(o.uid) AS VARCHAR(128)) AS TABLE_SCHEMA,\r\n"
    u"  CAST(o.name AS VARCHAR(128)) AS TABLE_NAME,\r\n"
    u"  CAST(db_name() AS VARCHAR(128)) AS INDEX_CATALOG,\r\n"
    u"  CAST(schema_name(o.uid) AS VARCHAR(128)) AS INDEX_SCHEMA,\r\n"
    u"  CAST(x.name AS VARCHAR(128)) AS INDEX_NAME,\r\n"
    u"  CASE x.is_unique \r\n"
    u"    WHEN 0 THEN 0 ELSE 1 \r\n"
    u"  END AS [UNIQUE] \r\n"
    u"FROM sysobjects o, sys.indexes x \r\n"
    u"WHERE \r\n"
    u"  o.id = x.object_id \r\n"
    u"  AND o.xtype <> 'S' \r\n"
    u"  AND LEFT(x.name, 8/*_WA_Sys_*/) <> '_WA_Sys_'\r\n"
    u"  %s \r\n"
    u"ORDER BY o.uid, o.name, x.name";

// Index list for other servers. The numbered placeholders are 0 the catalog value, 1 the database
// prefix, 2 the extra conditions and 3 the schema-name function; 0, 1 and 3 occur more than once,
// so the arguments must keep this order. Uniqueness comes from bit 0x2 of status: a status of 6
// gives 1, a status of 4 gives 0.
constexpr Char kIndexesSQL[] =
    u"SELECT \r\n"
    u"  %0:s AS TABLE_CATALOG,\r\n"
    u"  CAST(%3:s(o.uid) AS VARCHAR(128)) AS TABLE_SCHEMA,\r\n"
    u"  CAST(o.name AS VARCHAR(128)) AS TABLE_NAME,\r\n"
    u"  %0:s AS INDEX_CATALOG,\r\n"
    u"  CAST(%3:s(o.uid) AS VARCHAR(128)) AS INDEX_SCHEMA,\r\n"
    u"  CAST(x.name AS VARCHAR(128)) AS INDEX_NAME,\r\n"
    u"  (CASE WHEN x.status & 0x2 <> 0 THEN 1 ELSE 0 END) AS [UNIQUE] \r\n"
    u"FROM %1:s..sysobjects o, %1:s..sysindexes x \r\n"
    u"WHERE \r\n"
    u"  o.id = x.id \r\n"
    u"  AND o.xtype <> 'S' \r\n"
    u"  AND LEFT(x.name, 8/*_WA_Sys_*/) <> '_WA_Sys_'\r\n"
    u"  %2:s \r\n"
    u"ORDER BY o.uid, o.name, x.name";

// The single placeholder takes a whole WHERE clause or nothing, as the text has no conditions of
// its own.
constexpr Char kConstraintColumnsSQL[] =
    u"SELECT   TABLE_CATALOG AS TABLE_CATALOG,   TABLE_SCHEMA AS TABLE_SCHEMA,   TABLE_NAME AS "
    u"TABLE_NAME,   CONSTRAINT_NAME AS CONSTRAINT_NAME,   COLUMN_NAME AS COLUMN_NAME,   "
    u"ORDINAL_POSITION AS COLUMN_POSITION FROM information_schema.KEY_COLUMN_USAGE %s ORDER BY "
    u"  TABLE_SCHEMA,   TABLE_NAME,   CONSTRAINT_NAME ";

// The columns of a procedure list from sysobjects (%0: the schema-name function), up to the
// overload.
constexpr Char kProcObjectsColumns[] =
    u"SELECT \r\n"
    u"  CAST(db_name() AS VARCHAR(128)) AS PROCEDURE_CATALOG,\r\n"
    u"  CAST(%0:s(uid) AS VARCHAR(128)) AS PROCEDURE_SCHEMA,\r\n"
    u"  CAST(name AS VARCHAR(128)) AS PROCEDURE_NAME,\r\n"
    u"  CAST(xtype AS VARCHAR(2)) AS PROCEDURE_TYPE,\r\n"
    u"  crdate AS DATE_CREATED,\r\n"
    u"  CAST(null AS DATETIME) AS DATE_MODIFIED,\r\n";
// The same from sys.all_objects.
constexpr Char kProcAllObjectsColumns[] =
    u"SELECT \r\n"
    u"  CAST(db_name() AS VARCHAR(128)) AS PROCEDURE_CATALOG,\r\n"
    u"  CAST(%0:s(schema_id) AS VARCHAR(128)) AS PROCEDURE_SCHEMA,\r\n"
    u"  CAST(name AS VARCHAR(128)) AS PROCEDURE_NAME,\r\n"
    u"  CAST(type AS VARCHAR(2)) AS PROCEDURE_TYPE,\r\n"
    u"  create_date AS DATE_CREATED,\r\n"
    u"  modify_date AS DATE_MODIFIED,\r\n";
// Ends the column list in the second half of a union, in place of the CASE expression.
// sys.numbered_procedures holds only numbers above 1, so for a procedure with versions 1 to 3 the
// first half gives the row with 1 and this half the rows with 2 and 3.
constexpr Char kNumberedOverload[] = u"  procedure_number AS OVERLOAD \r\n";

// The procedure list of sysobjects (%1: the conditions); the type list follows.
String ProceduresObjectsSQL() {
  // The text stops right after the conditions, so it is not a complete statement until the caller
  // appends one of the type lists below.
  return String(kProcObjectsColumns) + u"  CASE \r\n"
                                       u"    WHEN xtype IN ('P','X') THEN 1 \r\n"
                                       u"    ELSE 0 \r\n"
                                       u"  END AS OVERLOAD \r\n"
                                       u"FROM sysobjects o\r\n"
                                       u"WHERE %1:s ";
}
// Has no 'IF', so inline table functions do not appear in a list of local scope.
constexpr Char kLocalTypes[] = u"(xtype in ('P','FN','TF','X'))";
constexpr Char kOtherTypesBefore9[] = u"(xtype in ('P','FN','TF','X','IF'))";

// The numbered procedures of sysobjects, joined to the list above.
String NumberedObjectsSQL() {
  // Both halves of the union need the same columns in the same order, which sharing
  // kProcObjectsColumns ensures. The placeholders repeat here too, so one Format call over the
  // joined text fills both halves with the same conditions.
  return u"\r\nUNION \r\n" + String(kProcObjectsColumns) + kNumberedOverload +
         u"FROM sysobjects o JOIN sys.numbered_procedures p on (p.object_id = o.id)\r\n"
         u"WHERE %1:s (xtype in ('P','X'))";
}

String ProceduresAllObjectsSQL() {
  // Complete in itself, unlike the sysobjects text: both halves carry their own type list. It
  // reads schema_id and type where sysobjects has uid and xtype, so the conditions must be built
  // with those names. This source also has a real modification date.
  return String(kProcAllObjectsColumns) +
         u"  CASE \r\n"
         u"    WHEN type IN ('P','X') THEN 1 \r\n"
         u"    ELSE 0 \r\n"
         u"  END AS OVERLOAD \r\n"
         u"FROM sys.all_objects o\r\n"
         u"WHERE %1:s (type in ('P','FN','TF','X','IF'))\r\n"
         u"UNION \r\n" +
         kProcAllObjectsColumns + kNumberedOverload +
         u"FROM sys.all_objects o \r\n"
         u"    JOIN sys.numbered_procedures p on (p.object_id = o.object_id)\r\n"
         u"WHERE %1:s (type in ('P','X'))";
}

} // namespace

TMSSQLMetaData::TMSSQLMetaData() = default;
TMSSQLMetaData::~TMSSQLMetaData() = default;

TMSMetaDataType TMSSQLMetaData::ConvertToMetaDataType(StringView Name) {
  // The position in the table is the enum value: "columns" in any letter case is found at 3 and
  // becomes the fourth enumerator. A name that is not in the table gives _otUnknown, not an error.
  for (size_t i = 0; i < std::size(kKindNames); ++i)
    if (SameText(Name, kKindNames[i])) return static_cast<TMSMetaDataType>(i);
  return TMSMetaDataType::_otUnknown;
}

String TMSSQLMetaData::MetaDataKindName(TMSMetaDataType Kind) {
  // _otUnknown equals the table's length, so it fails the range test and gives an empty string.
  const size_t i = static_cast<size_t>(Kind);
  return i < std::size(kKindNames) ? String(kKindNames[i]) : String();
}

TMSSQLConnection* TMSSQLMetaData::GetConnection() const {
  // The connection of the record set's command wins over FConnection, so the version and edition
  // checks describe the server the query will run on. A connection of another class gives null,
  // which the callers below assert against.
  if (FRecordSet && FRecordSet->GetCommand() && FRecordSet->GetCommand()->GetConnection())
    return dynamic_cast<TMSSQLConnection*>(FRecordSet->GetCommand()->GetConnection());
  return dynamic_cast<TMSSQLConnection*>(FConnection);
}

String TMSSQLMetaData::GetSchemaNameFunc() {
  // EnsureRecordSet must have run before this, as InternalGetMetaData does first. Version 8 gets
  // user_name, version 9 and later schema_name; the result is pasted into the SQL as a function
  // name.
  LORQ_ASSERT(FRecordSet != nullptr);
  LORQ_ASSERT(GetConnection() != nullptr);
  return ServerMajorVer() < 9 ? u"user_name" : u"schema_name";
}

bool TMSSQLMetaData::IsSQLAzure() {
  TMSSQLConnection* c = GetConnection();
  LORQ_ASSERT(c != nullptr);
  return c->IsSQLAzureEdition();
}

int TMSSQLMetaData::ServerMajorVer() {
  TMSSQLConnection* c = GetConnection();
  LORQ_ASSERT(c != nullptr);
  return c->ServerMajorVer();
}

TQxRecordSet& TMSSQLMetaData::EnsureRecordSet() {
  // Made on first use and then kept, so later requests share one record set.
  if (!FRecordSet) FRecordSet = CreateRecordSet();
  LORQ_ASSERT(FRecordSet != nullptr);
  return *FRecordSet;
}

void TMSSQLMetaData::CloseRecordSet() {
  // May be called before a record set was ever made.
  if (FRecordSet) FRecordSet->Close();
}

void TMSSQLMetaData::OpenResult() {
  if (!FData.Active()) FData.Open();
}

TMemData* TMSSQLMetaData::InternalGetMetaData(const String& MetaDataKind,
                                              const TRestrictions& Restrictions) {
  // Comes first because the methods that build SQL need the record set, through GetSchemaNameFunc.
  EnsureRecordSet();
  const TMSMetaDataType kind = ConvertToMetaDataType(MetaDataKind);
  const auto k = static_cast<unsigned>(kind);
  // Kinds 0 to 7, from databases to procedureparameters, go on to the base class; columnprivileges
  // is 8 and is the first to take this branch. Unknown names are excluded here, so they also reach
  // the base class. Adding or moving a kind among the first eight shifts this limit.
  if (kind != TMSMetaDataType::_otUnknown && k >= 8) {
    // Tested before RequestIRowset so that Azure users get the message about Azure rather than the
    // general one.
    if (IsSQLAzure()) throw Exception(Format(SAzureNotSupportMetaDataKind, MetaDataKind));
    RequestIRowset(kind, Restrictions);
  }
  return TQxMetaData::InternalGetMetaData(MetaDataKind, Restrictions);
}

void TMSSQLMetaData::InternalGetMetaDataKindsList(std::vector<String>& List) {
  TQxMetaData::InternalGetMetaDataKindsList(List);
  List.emplace_back(u"Databases");
  // Sorted after the addition, without regard to case, so "Databases" lands in its alphabetical
  // place.
  std::sort(List.begin(), List.end(),
            [](const String& A, const String& B) { return CompareText(A, B) < 0; });
}

void TMSSQLMetaData::RequestIRowset(TMSMetaDataType Kind, const TRestrictions&) {
  // The message shows the name from the table, not the spelling the caller used.
  throw Exception(Format(SUnsupportedMetaDataKind, MetaDataKindName(Kind)));
}

// ---- Layouts ---------------------------------------------------------------------------------

void TMSSQLMetaData::CreateTablesFields() {
  ResetResult();
  // Names get 128 characters, the longest identifier SQL Server allows. Fields with no character
  // length are given -1.
  AddField(u"TABLE_CATALOG", dtString, 128);
  AddField(u"TABLE_SCHEMA", dtString, 128);
  AddField(u"TABLE_NAME", dtString, 128);
  AddField(u"TABLE_TYPE", dtString, 20);
  AddField(u"DATE_CREATED", dtDateTime, -1);
  AddField(u"DATE_MODIFIED", dtDateTime, -1);
}

void TMSSQLMetaData::CreateColumnsFields() {
  ResetResult();
  for (const Char* name : {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"COLUMN_NAME"})
    AddField(name, dtString, 128);
  for (const Char* name :
       {u"POSITION", u"DATA_TYPE", u"DATA_LENGTH", u"DATA_PRECISION", u"DATA_SCALE", u"NULLABLE"})
    AddField(name, dtInt32, -1);
  // A memo, since the text of a default expression is not bound by the 128 characters of a name.
  AddField(u"DEFAULT_VALUE", dtMemo, -1);
}

void TMSSQLMetaData::CreateProceduresFields() {
  ResetResult();
  for (const Char* name : {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME"})
    AddField(name, dtString, 128);
  // Room for the "PROCEDURE" that the catalog copies write.
  AddField(u"PROCEDURE_TYPE", dtString, 20);
  AddField(u"DATE_CREATED", dtDateTime, -1);
  AddField(u"DATE_MODIFIED", dtDateTime, -1);
  // The seven fields have the names and order of the columns GetProcedures selects, so code
  // reading either result by name or position finds the same thing.
  AddField(u"OVERLOAD", dtInt32, -1);
}

void TMSSQLMetaData::CreateProcedureParametersFields() {
  ResetResult();
  for (const Char* name :
       {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME", u"PARAMETER_NAME"})
    AddField(name, dtString, 128);
  AddField(u"POSITION", dtInt32, -1);
  AddField(u"DIRECTION", dtString, 10);
  for (const Char* name : {u"DATA_TYPE", u"DATA_LENGTH", u"DATA_PRECISION", u"DATA_SCALE"})
    AddField(name, dtInt32, -1);
}

void TMSSQLMetaData::CreateIndexColumnsFields() {
  ResetResult();
  for (const Char* name : {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"INDEX_CATALOG",
                           u"INDEX_SCHEMA", u"INDEX_NAME", u"COLUMN_NAME"})
    AddField(name, dtString, 128);
  AddField(u"COLUMN_POSITION", dtInt32, -1);
  AddField(u"SORT_ORDER", dtString, 4);
}

void TMSSQLMetaData::CreateConstraintsFields() {
  ResetResult();
  for (const Char* name : {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"CONSTRAINT_NAME"})
    AddField(name, dtString, 128);
  // Eleven characters hold "PRIMARY KEY" and "FOREIGN KEY" exactly.
  AddField(u"CONSTRAINT_TYPE", dtString, 11);
  for (const Char* name : {u"INDEX_CATALOG", u"INDEX_SCHEMA", u"INDEX_NAME"})
    AddField(name, dtString, 0);
}

void TMSSQLMetaData::CreateDatabasesFields() {
  ResetResult();
  AddField(u"DATABASE_NAME", dtString, 128);
}

// ---- Kinds answered with SQL of their own ----------------------------------------------------

TMemData* TMSSQLMetaData::GetIndexes(const TRestrictions& Restrictions) {
  const String catalog = RestrictionValue(Restrictions, u"TABLE_CATALOG");
  const String schema = RestrictionValue(Restrictions, u"TABLE_SCHEMA");
  const String table = RestrictionValue(Restrictions, u"TABLE_NAME");
  const String index = RestrictionValue(Restrictions, u"INDEX_NAME");
  String where, sql;
  // The two branches differ in more than the text: the Azure one calls schema_name directly, while
  // the other picks the function by server version.
  if (IsSQLAzure()) {
    AddWhere(where, u"schema_name(o.uid)", schema);
    AddWhere(where, u"o.name", table);
    AddWhere(where, u"x.name", index);
    // The statement already has conditions of its own, so the added ones must start with AND; with
    // none added, nothing is inserted.
    if (!where.empty()) where = u" AND " + where;
    sql = Format(kIndexesAzureSQL, where);
  } else {
    // With no catalog given, the prefix stays empty and the table names begin with the two dots,
    // which the server resolves in the current database.
    const String schemaFunc = GetSchemaNameFunc();
    String prefix, catalogValue = u"CAST(db_name() AS VARCHAR(128))";
    if (!catalog.empty()) {
      // The database as an identifier in front of "..sysobjects" (a name given in brackets is
      // taken apart and bracketed again, so its brackets cannot end early), and its plain name
      // as a literal.
      const TMSSQLInfo& info = MSSQLInfo();
      prefix = info.QuoteName(info.IsQuoted(catalog) ? info.UnQuote(catalog) : catalog);
      catalogValue = Literal(info.UnQuote(prefix));
    }
    AddWhere(where, schemaFunc + u"(o.uid)", schema);
    AddWhere(where, u"o.name", table);
    AddWhere(where, u"x.name", index);
    if (!where.empty()) where = u" AND " + where;
    // The conditions go in as an argument, not as part of the format text, so a percent sign in a
    // restriction's value is not read as a placeholder.
    sql = Format(kIndexesSQL, catalogValue, prefix, where, schemaFunc);
  }
  OpenRecordSet(sql);
  return FRecordSet.get();
}

TMemData* TMSSQLMetaData::GetConstraintColumns(const TRestrictions& Restrictions) {
  // Version 9 and below get an open result with the fields but no rows added here. The answer is
  // then FData rather than the record set, so callers should use only the returned pointer.
  if (ServerMajorVer() <= 9) {
    CreateConstraintColumnsFields();
    OpenResult();
    return &FData;
  }
  String where;
  // Each restriction has the same name as the column it filters, so one name serves for both.
  for (const Char* name : {u"TABLE_SCHEMA", u"TABLE_NAME", u"CONSTRAINT_NAME", u"COLUMN_NAME"})
    AddWhere(where, name, RestrictionValue(Restrictions, name));
  if (!where.empty()) where = u"WHERE " + where;
  CloseRecordSet();
  OpenRecordSet(Format(kConstraintColumnsSQL, where));
  return FRecordSet.get();
}

TMemData* TMSSQLMetaData::GetProcedures(const TRestrictions& Restrictions) {
  const String schema = RestrictionValue(Restrictions, u"PROCEDURE_SCHEMA");
  const String name = RestrictionValue(Restrictions, u"PROCEDURE_NAME");
  // Object types are stored in capitals, so "p" has to become "P" to match under a case-sensitive
  // collation.
  const String type = UpperCase(RestrictionValue(Restrictions, u"PROCEDURE_TYPE"));
  const bool local = UpperCase(RestrictionValue(Restrictions, u"SCOPE")) == u"LOCAL";
  const String schemaFunc = GetSchemaNameFunc();
  const int ver = ServerMajorVer();
  String where;
  // The column names must suit the source chosen further down: schema_id and type for
  // sys.all_objects, used from version 9 when the scope is not local, and uid and xtype for
  // sysobjects in the other cases. Changing one choice without the other gives SQL the server
  // rejects.
  AddWhere(where, schemaFunc + (!local && ver > 8 ? u"(schema_id)" : u"(uid)"), schema);
  AddWhere(where, u"name", name);
  AddWhere(where, !local && ver >= 9 ? u"type" : u"xtype", type);
  // A type list always follows the conditions, so they end with AND. With a name given, the text
  // reads WHERE, the name condition, AND, the type list; with no restrictions the list stands
  // directly after WHERE.
  if (!where.empty()) where += u" AND";
  String text;
  if (local && ver < 9)
    text = ProceduresObjectsSQL() + kLocalTypes + u"\r\n";
  else if (local)
    text = ProceduresObjectsSQL() + kLocalTypes + NumberedObjectsSQL();
  else if (ver < 9)
    text = ProceduresObjectsSQL() + kOtherTypesBefore9 + u"\r\n";
  else
    text = ProceduresAllObjectsSQL();
  // Sorts by schema and then name, given as column positions 2 and 3. Added after the last SELECT,
  // it orders the whole union and not just its second half.
  OpenRecordSet(Format(text, schemaFunc, where) + u" ORDER BY 2, 3");
  return FRecordSet.get();
}

} // namespace lorq
