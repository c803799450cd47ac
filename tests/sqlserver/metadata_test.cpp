// The catalog metadata without a server: the kind names, the SQL and the catalog-procedure
// calls each kind sends (every restriction as data), and the copies of catalog rows into the
// result layouts. A scripted record set stands in for the server: it keeps each text it is
// given and answers rows shaped like the catalog procedure's result.
#include <gtest/gtest.h>

#include <map>

#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/MSSQLMetaData.h"
#include "sqlserver/MetaDataRows.h"
#include "sqlserver/Tds7MetaData.h"
#include "sqlserver/platform/MSConsts.h"

using namespace lorq;

namespace {

// The quote would end a SQL literal early if it were not doubled, and the semicolon is a separator
// in some restrictions. Quoted whole it becomes 'x''; DROP TABLE t; --', while a procedure name is
// cut at the semicolon first and leaves 'x'''.
const String kHostile = u"x'; DROP TABLE t; --";

using lorq::test::TCannedResult;

// Execute does nothing, so opening a record set on this command never needs a connection. The
// command just carries the SQL text from OpenRecordSet to TScriptRecordSet::Open.
class TScriptCommand : public TQxCommand {
public:
  void Execute() override {}
};

// Answers a text with the canned result whose key the text starts with (an empty result
// without columns when none fits) and logs every text.
class TScriptRecordSet : public TQxRecordSet {
public:
  // Log and Results are kept by reference, not copied: results that a test adds after the record
  // set exists are still found, and the log outlives any single record set. The owner of both must
  // live as long as the set is used.
  TScriptRecordSet(std::vector<String>& Log, const std::map<String, TCannedResult>& Results)
      : FLog(Log), FResults(Results) {
    SetCommand(&FCommand);
  }
  void Open() override {
    // The text is logged before the lookup, so a query with no canned answer still shows up in the
    // log. Tests that check just the SQL rely on this and fill in no results.
    const String sql = FCommand.GetSQL();
    FLog.push_back(sql);
    const TCannedResult* hit = nullptr;
    // rfind with position 0 is a starts-with test. There is no break, so the last fitting key
    // wins; the map is sorted, and of two keys that both begin the text the longer sorts later.
    // With keys "exec a" and "exec a NULL", the text "exec a NULL, 1" gets the second one's
    // result.
    for (const auto& [key, result] : FResults)
      if (sql.rfind(key, 0) == 0) hit = &result;
    // The order matters: the fields define the record layout and so come before the base Open, and
    // the rows can be appended only once the store is open.
    lorq::test::AddCannedFields(*this, hit ? hit->Columns : TCannedResult().Columns);
    TQxRecordSet::Open();
    if (hit) lorq::test::AppendCannedRows(*this, hit->Rows);
  }

protected:
  // No row ever arrives by fetching. The complete answer is what Open appended, so a reader
  // reaches the end after the canned rows.
  bool InternalFetch(bool) override { return false; }

private:
  TScriptCommand FCommand;
  std::vector<String>& FLog;
  const std::map<String, TCannedResult>& FResults;
};

// Puts a scripted server under a metadata class by overriding the points where that class would
// reach a real one. Get enters the normal GetMetaData path, which chooses the SQL and hands it to
// OpenRecordSet; the record set logs it and answers from Results, and the class under test then
// copies or returns those rows. Base is a template parameter, so its inherited members need the
// explicit this->.
template <class Base> class TScriptMeta : public Base {
public:
  // Grows with every text sent and is not cleared between calls to Get. A test that counts entries
  // either uses a fresh object or counts over all its calls.
  std::vector<String> Log;
  // Keys are beginnings of SQL texts, not whole texts. "exec dbo.sp_tables" therefore answers that
  // call whatever arguments follow.
  std::map<String, TCannedResult> Results;
  // Version and Azure are read through the overrides below at the time of the call, so a test can
  // change them between two calls on the same object.
  int Version = 15;
  bool Azure = false;
  // Never opened; it exists because GetMetaData takes a connection.
  TMSSQLConnection Connection;

  // The reference points into this object, at either RecordSet() or Result() depending on the
  // kind, which some tests check by address. It is not a snapshot: a later Get on the same object
  // may refill the same store, so read the rows first.
  TMemData& Get(const String& Kind, const TRestrictions& R = {}) {
    return this->GetMetaData(&Connection, Kind, R);
  }

protected:
  std::unique_ptr<TQxRecordSet> CreateRecordSet() override {
    return std::make_unique<TScriptRecordSet>(Log, Results);
  }
  // One Get can send several texts, as tables with SCOPE LOCAL does, so the set may still be open
  // from the one before and is closed first. The SQL must be set before Open, because Open takes
  // the text from the command.
  void OpenRecordSet(const String& SQL) override {
    TQxRecordSet& rs = *this->RecordSet();
    rs.Close();
    rs.GetCommand()->SetSQL(SQL);
    rs.Open();
  }
  bool IsSQLAzure() override { return Azure; }
  int ServerMajorVer() override { return Version; }
};

// The base form, whose procedures come from its own SQL.
class TBaseMeta : public TMSSQLMetaData {};

using TMeta = TScriptMeta<TTDS7MetaData>;
using TMeta2000 = TScriptMeta<TTDS7MetaData2000>;
using TMetaBase = TScriptMeta<TBaseMeta>;

// Renders the rows as text so that a whole result can be compared in one expectation. It rewinds
// first, so it can be called on a store already read, and leaves the position at the end: tests
// that read on afterwards call SetToBegin again.
std::vector<std::vector<String>> Texts(TMemData& D) {
  std::vector<std::vector<String>> rows;
  D.SetToBegin();
  TRecordView r;
  while (D.GetNextRecord(r)) {
    std::vector<String> row;
    // Fields are numbered from 1. A null becomes "<null>" so that it can be told from an empty
    // string, which some expected rows also contain.
    for (int i = 1; i <= D.FieldCount(); ++i)
      row.push_back(D.GetNull(i, r) ? String(u"<null>") : D.GetFieldAsVariant(i, r).AsString());
    rows.push_back(std::move(row));
  }
  return rows;
}

// Field numbers start at 1, while the returned vector starts at 0: field 4 is element 3.
std::vector<String> FieldNames(const TMemData& D) {
  std::vector<String> r;
  for (int i = 1; i <= D.FieldCount(); ++i)
    r.push_back(D.Field(i).Name);
  return r;
}

// Turns the wide text into UTF-8 so that it can be streamed into failure messages, and so that a
// failed comparison prints readable names outside ASCII.
std::string U8(const String& S) {
  return StringToUtf8(S);
}

// Column types for the canned results. Text arrives as dtWideString here, whereas the result
// layouts declare their own types, such as dtString of length 128 for the table names, so the
// copies also cross types.
constexpr uint16_t S = dtWideString, I = dtInt32, B = dtBoolean, D = dtDateTime;

// The first columns of the tables rowset, as far as the copies read them.
TCannedResult TablesRowset(std::vector<std::vector<Variant>> Rows) {
  // Each row passed in must give nine values in this column order. Columns that the copies do not
  // use are left as {}, which reads back as null.
  return {{{u"TABLE_CATALOG", S},
           {u"TABLE_SCHEMA", S},
           {u"TABLE_NAME", S},
           {u"TABLE_TYPE", S},
           {u"TABLE_GUID", S},
           {u"DESCRIPTION", S},
           {u"TABLE_PROPID", I},
           {u"DATE_CREATED", D},
           {u"DATE_MODIFIED", D}},
          std::move(Rows)};
}

// Has holds fragments that Sql holds in this order; HasNot, fragments it does not hold.
void ExpectFragments(const String& Sql, const std::vector<String>& Has,
                     const std::vector<String>& HasNot) {
  // The search position moves past each fragment found, so fragments must follow one another
  // without overlapping. A text holding "b a" fails for the list "a", "b".
  size_t at = 0;
  for (const String& h : Has) {
    const size_t found = Sql.find(h, at);
    EXPECT_NE(found, String::npos) << U8(h) << "\nin\n" << U8(Sql);
    // After a miss the position stays where it was, so one missing fragment does not make the
    // later ones fail too.
    if (found != String::npos) at = found + h.size();
  }
  // These are searched from the start of the text, not from where the ordered search stopped.
  for (const String& h : HasNot)
    EXPECT_EQ(Sql.find(h), String::npos) << U8(h) << "\nin\n" << U8(Sql);
}

// Builds a date from a day number, so the expected value is easy to work out: Date(1) is 45000 + 1
// and reads back through GetDouble as 45001.0.
Variant Date(int Day) {
  return Variant::FromDate(TDateTime(45000 + Day));
}

} // namespace

TEST(MSSQLMetaData, KindNames) {
  // Every kind by its name in any letter case, and back.
  for (int k = 0; k < int(TMSMetaDataType::_otUnknown); ++k) {
    // The loop casts each integer below _otUnknown, so the kinds must be numbered without gaps
    // from 0 and _otUnknown must stay last. A kind added without a name stops the test at the
    // assertion, which prints its number.
    const auto kind = static_cast<TMSMetaDataType>(k);
    const String name = TMSSQLMetaData::MetaDataKindName(kind);
    ASSERT_FALSE(name.empty()) << k;
    EXPECT_EQ(TMSSQLMetaData::ConvertToMetaDataType(UpperCase(name)), kind) << U8(name);
    EXPECT_EQ(TMSSQLMetaData::ConvertToMetaDataType(name), kind) << U8(name);
  }
  // A name that does not fit gives _otUnknown rather than an exception. The whole name must match,
  // so "table" is not taken for "tables". ConstraintColumns has no enum value of its own although
  // the class answers it, so it is unknown here and yet appears in the kind list below.
  const std::pair<const Char*, TMSMetaDataType> cases[] = {
      {u"TaBlEs", TMSMetaDataType::_otTables},
      {u"ProcedureParameters", TMSMetaDataType::_otStoredProcParams},
      {u"constraints", TMSMetaDataType::_otTableConstraints},
      {u"tabletypecolumns", TMSMetaDataType::_otTableTypeColumns},
      {u"ConstraintColumns", TMSMetaDataType::_otUnknown},
      {u"table", TMSMetaDataType::_otUnknown},
      {u"", TMSMetaDataType::_otUnknown}};
  for (const auto& [name, kind] : cases)
    EXPECT_EQ(TMSSQLMetaData::ConvertToMetaDataType(name), kind) << U8(name);

  TMeta m;
  const std::vector<String> kinds = m.GetMetaDataKinds();
  // The comparison covers the order as well as the names. The list holds what this class answers,
  // not all the names the enum knows: TableTypeColumns converts to a kind but is absent here.
  EXPECT_EQ(kinds, (std::vector<String>{u"Columns", u"ConstraintColumns", u"Constraints",
                                        u"Databases", u"IndexColumns", u"Indexes",
                                        u"ProcedureParameters", u"Procedures", u"Tables"}));
}

TEST(MSSQLMetaData, KindsNoClassAnswersRaiseAndSendNothing) {
  struct Case {
    const Char* Kind;
    bool Azure;
    const Char* Text;
  };
  // The two messages spell the kind differently. The general one puts it in lower case, so
  // "ForeignKeys" comes back as "foreignkeys", while the Azure one repeats the caller's spelling,
  // as "Statistics" shows.
  const Case cases[] = {
      {u"views", false, u"Unsupported metadata kind: views"},
      {u"ForeignKeys", false, u"Unsupported metadata kind: foreignkeys"},
      {u"tabletypecolumns", false, u"Unsupported metadata kind: tabletypecolumns"},
      {u"columnprivileges", false, u"Unsupported metadata kind: columnprivileges"},
      {u"views", true, u"Metadata kind views is not supported by Azure SQL Database"},
      {u"Statistics", true, u"Metadata kind Statistics is not supported by Azure SQL Database"}};
  for (const Case& c : cases) {
    TMeta m;
    m.Azure = c.Azure;
    // The handlers go from the specific class to the general one. EDatabaseError marks a name that
    // is no kind at all, so for these known but unsupported kinds it counts as a failure and must
    // be caught ahead of Exception.
    try {
      m.Get(c.Kind);
      ADD_FAILURE() << U8(c.Kind) << " answered";
    } catch (const EDatabaseError&) {
      ADD_FAILURE() << U8(c.Kind) << " raised the unknown-kind error";
    } catch (const Exception& e) {
      EXPECT_EQ(U8(e.Message()), U8(c.Text));
    }
    // The refusal has to come before any SQL is sent, so the log stays empty.
    EXPECT_TRUE(m.Log.empty()) << U8(c.Kind);
  }
  // A name that is no kind at all is the base's unknown kind.
  TMeta m;
  EXPECT_THROW(m.Get(u"nonsense"), EDatabaseError);
  EXPECT_TRUE(m.Log.empty());
}

TEST(TDS7MetaData, QuoteRestriction) {
  // The value is trimmed first, and a blank one becomes the bare word NULL, not an empty literal.
  // Single quotes are doubled inside the enclosing pair: two quotes become four, plus two around
  // them, six in all. Brackets and double quotes pass through unchanged.
  const std::pair<const Char*, const Char*> cases[] = {
      {u"", u"NULL"},
      {u"   ", u"NULL"},
      {u"\t dbo \t", u"'dbo'"},
      {u"O'Neil", u"'O''Neil'"},
      {u"''", u"''''''"},
      {u"x'; DROP TABLE t; --", u"'x''; DROP TABLE t; --'"},
      {u"[a]\"b\"", u"'[a]\"b\"'"},
      // A name outside ASCII is a Unicode literal: a plain one goes through the server's code
      // page and would come back as question marks.
      {u"Straße", u"N'Straße'"},
      {u"客户's", u"N'客户''s'"}};
  for (const auto& [value, want] : cases)
    EXPECT_EQ(U8(TTDS7MetaData::QuoteRestriction(value)), U8(want)) << U8(value);
}

// What each kind sends, per class, with the restrictions given.
TEST(TDS7MetaData, CatalogCalls) {
  struct Case {
    // Selects the SQL Server 2000 class. Its calls go to procedures under dbo instead of sys, and
    // some are different procedures with another argument order, such as sp_tables, where the type
    // is a quoted value inside double quotes and a double quote in it is doubled.
    bool For2000;
    const Char* Kind;
    // Restrictions are found by name, so their order here has no effect on the order of the
    // arguments. The constraints case lists the catalog before the schema, yet the call sends
    // 'cust', 'dbo', 'lorq'.
    TRestrictions R;
    // The texts in the order they are sent. A list of table types gives one call for each entry:
    // "SYSTEM TABLE; x'y" is split at the semicolon, and each part is trimmed, put in upper case
    // and quoted, giving 'SYSTEM TABLE' and 'X''Y'.
    std::vector<String> Sent;
  };
  // A restriction left out is sent as NULL to keep the later arguments in place. A procedure name
  // is cut at its first semicolon before quoting, so "get_cust;2" is sent as 'get_cust'. Without a
  // name, procedureparameters calls a different procedure, with the schema as its first argument.
  // The constraint type is put in upper case and its comma becomes a space: "a'b,unique" is sent
  // as 'A''B UNIQUE'.
  const Case cases[] = {
      {false, u"tables", {}, {u"exec sys.sp_tables_rowset2 NULL"}},
      {false,
       u"tables",
       {{u"TABLE_SCHEMA", u" dbo "}, {u"TABLE_TYPE", u"view"}},
       {u"exec sys.sp_tables_rowset2 'dbo', 'VIEW'"}},
      {false,
       u"tables",
       {{u"SCOPE", u"local"}},
       {u"exec sys.sp_tables_rowset2 NULL, 'TABLE'", u"exec sys.sp_tables_rowset2 NULL, 'VIEW'"}},
      {false,
       u"tables",
       {{u"TABLE_TYPE", u"SYSTEM TABLE; x'y"}, {u"TABLE_SCHEMA", kHostile}},
       {u"exec sys.sp_tables_rowset2 'x''; DROP TABLE t; --', 'SYSTEM TABLE'",
        u"exec sys.sp_tables_rowset2 'x''; DROP TABLE t; --', 'X''Y'"}},
      {true,
       u"tables",
       {{u"TABLE_TYPE", u"TABLE"}, {u"TABLE_SCHEMA", u"dbo"}},
       {u"exec dbo.sp_tables null, 'dbo', null, \"'TABLE'\""}},
      {true,
       u"tables",
       {{u"TABLE_TYPE", u"A\"B"}},
       {u"exec dbo.sp_tables null, NULL, null, \"'A\"\"B'\""}},
      {false,
       u"columns",
       {{u"TABLE_NAME", kHostile}, {u"TABLE_SCHEMA", u"dbo"}},
       {u"exec sys.sp_columns_rowset 'x''; DROP TABLE t; --', 'dbo', NULL"}},
      {true,
       u"Columns",
       {{u"COLUMN_NAME", u"a"}, {u"TABLE_NAME", u"t"}},
       {u"exec dbo.sp_columns_rowset 't', NULL, 'a'"}},
      {false, u"procedures", {}, {u"exec sys.sp_procedures_rowset2 null"}},
      {true, u"procedures", {}, {u"exec dbo.sp_stored_procedures null, null"}},
      {false,
       u"procedures",
       {{u"PROCEDURE_SCHEMA", u"o'x"}},
       {u"exec sys.sp_procedures_rowset2 'o''x'"}},
      {true,
       u"procedures",
       {{u"PROCEDURE_SCHEMA", u"dbo"}},
       {u"exec dbo.sp_stored_procedures null, 'dbo'"}},
      {false,
       u"procedureparameters",
       {{u"PROCEDURE_NAME", u"get_cust;2"}, {u"PARAMETER_NAME", u"@id"}},
       {u"exec sys.sp_procedure_params_managed 'get_cust', NULL, NULL, '@id'"}},
      {false,
       u"procedureparameters",
       {{u"PROCEDURE_SCHEMA", u"dbo"}},
       {u"exec sys.sp_procedure_params_100_rowset2 'dbo', NULL"}},
      {false,
       u"procedureparameters",
       {{u"PROCEDURE_NAME", kHostile + u";3"}},
       {u"exec sys.sp_procedure_params_managed 'x''', NULL, NULL, NULL"}},
      {true, u"procedureparameters", {}, {u"exec dbo.sp_sproc_columns NULL, NULL, NULL, NULL"}},
      {true,
       u"procedureparameters",
       {{u"PROCEDURE_NAME", u"p;2"}, {u"PROCEDURE_SCHEMA", u"dbo"}},
       {u"exec dbo.sp_sproc_columns 'p', 'dbo', NULL, NULL"}},
      {false,
       u"indexcolumns",
       {{u"TABLE_NAME", u" ord "}, {u"INDEX_NAME", u"ix"}},
       {u"exec sys.sp_indexes_rowset 'ord', 'ix', NULL"}},
      {true,
       u"indexcolumns",
       {{u"TABLE_NAME", kHostile}, {u"TABLE_SCHEMA", u"dbo"}},
       {u"exec dbo.sp_indexes_rowset 'x''; DROP TABLE t; --', NULL, 'dbo'"}},
      {false,
       u"constraints",
       {},
       {u"exec sys.sp_table_constraints_rowset NULL, NULL, NULL, NULL, NULL, NULL, NULL"}},
      {false,
       u"constraints",
       {{u"TABLE_NAME", u"cust"},
        {u"TABLE_CATALOG", u"lorq"},
        {u"CONSTRAINT_NAME", kHostile},
        {u"CONSTRAINT_TYPE", u"primary key"},
        {u"TABLE_SCHEMA", u"dbo"}},
       {u"exec sys.sp_table_constraints_rowset 'cust', 'dbo', 'lorq', "
        u"'x''; DROP TABLE t; --', NULL, NULL, 'PRIMARY KEY'"}},
      {true,
       u"constraints",
       {{u"CONSTRAINT_TYPE", u"a'b,unique"}},
       {u"exec dbo.sp_table_constraints_rowset NULL, NULL, NULL, NULL, NULL, NULL, "
        u"'A''B UNIQUE'"}},
      {false,
       u"columns",
       {{u"TABLE_NAME", u"Łódź"}, {u"TABLE_SCHEMA", u"dbo"}},
       {u"exec sys.sp_columns_rowset N'Łódź', 'dbo', NULL"}},
      {false,
       u"indexcolumns",
       {{u"TABLE_NAME", u"заказ"}},
       {u"exec sys.sp_indexes_rowset N'заказ', NULL, NULL"}},
      {false, u"databases", {}, {u"EXEC sys.sp_databases"}},
      {true, u"DATABASES", {}, {u"EXEC dbo.sp_databases"}},
  };
  for (const Case& c : cases) {
    // The two branches use objects of different types that end with their scope, so the log is
    // copied out for the common check below.
    std::vector<String> log;
    if (c.For2000) {
      TMeta2000 m;
      m.Version = 8;
      m.Get(c.Kind, c.R);
      log = m.Log;
    } else {
      TMeta m;
      // No results are scripted here, so each text gets a set without columns or rows. The copies
      // must get through that without raising, or the comparison is never reached.
      m.Get(c.Kind, c.R);
      log = m.Log;
    }
    // An assertion, not an expectation, because the loop below indexes c.Sent by the size of the
    // log.
    ASSERT_EQ(log.size(), c.Sent.size()) << U8(c.Kind);
    for (size_t i = 0; i < log.size(); ++i)
      EXPECT_EQ(U8(log[i]), U8(c.Sent[i])) << U8(c.Kind);
  }
}

TEST(TDS7MetaData, IndexColumnsWithoutTableSendsNothing) {
  // A name of blanks counts as missing, in line with QuoteRestriction, which would turn it into
  // NULL. An index name alone is not enough either.
  for (const TRestrictions& r : {TRestrictions{}, TRestrictions{{u"TABLE_NAME", u"  "}},
                                 TRestrictions{{u"INDEX_NAME", u"ix"}}}) {
    TMeta m;
    try {
      m.Get(u"indexcolumns", r);
      ADD_FAILURE() << "answered";
    } catch (const Exception& e) {
      EXPECT_EQ(U8(e.Message()), "Restriction TABLE_NAME must be set");
    }
    EXPECT_TRUE(m.Log.empty());
  }
}

TEST(TDS7MetaData, TablesCopies) {
  TMeta m;
  // SCOPE LOCAL sends two calls, for TABLE and for VIEW. Each has its own key here, so the test
  // can see that the rows of both end up in one result and in that order.
  m.Results[u"exec sys.sp_tables_rowset2 NULL, 'TABLE'"] =
      TablesRowset({{u"lorq", u"dbo", u"cust", u"TABLE", {}, {}, {}, Date(1), Date(2)},
                    {u"lorq", u"dbo", kHostile, u"TABLE", {}, {}, {}, Date(3), Date(4)}});
  m.Results[u"exec sys.sp_tables_rowset2 NULL, 'VIEW'"] =
      TablesRowset({{u"lorq", u"dbo", u"v_cust", u"VIEW", {}, {}, {}, Date(5), Variant::Null()}});
  TMemData& r = m.Get(u"tables", {{u"SCOPE", u"LOCAL"}});
  EXPECT_EQ(FieldNames(r), (std::vector<String>{u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME",
                                                u"TABLE_TYPE", u"DATE_CREATED", u"DATE_MODIFIED"}));
  const std::vector<std::pair<uint16_t, int32_t>> types = {{dtString, 128},  {dtString, 128},
                                                           {dtString, 128},  {dtString, 20},
                                                           {dtDateTime, -1}, {dtDateTime, -1}};
  // Fields count from 1 and the expected pairs from 0, hence the i - 1. The second number of a
  // pair is the field's Length.
  for (int i = 1; i <= r.FieldCount(); ++i) {
    EXPECT_EQ(r.Field(i).DataType, types[size_t(i - 1)].first) << i;
    EXPECT_EQ(r.Field(i).Length, types[size_t(i - 1)].second) << i;
  }
  // TABLE rows first, then VIEW rows; the dates are the catalog's.
  const auto rows = Texts(r);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][2], u"cust");
  // The same text that must be quoted on its way into SQL is plain data on the way back and has to
  // arrive unchanged.
  EXPECT_EQ(rows[1][2], kHostile);
  EXPECT_EQ(rows[2][2], u"v_cust");
  EXPECT_EQ(rows[2][3], u"VIEW");
  EXPECT_EQ(rows[2][5], u"<null>");
  // Texts left the position at the end, so the store is rewound before the first row's dates are
  // read as numbers.
  r.SetToBegin();
  ASSERT_TRUE(r.GetNextRecord());
  EXPECT_DOUBLE_EQ(r.GetDouble(5, r.Current()), 45001.0);
  EXPECT_DOUBLE_EQ(r.GetDouble(6, r.Current()), 45002.0);

  // SQL Server 2000: the four columns of sp_tables, no dates.
  TMeta2000 old;
  old.Version = 8;
  // The source columns have other names on this server: TABLE_QUALIFIER fills TABLE_CATALOG and
  // TABLE_OWNER fills TABLE_SCHEMA. REMARKS has a value here to show that it is not copied
  // anywhere.
  old.Results[u"exec dbo.sp_tables"] = {{{u"TABLE_QUALIFIER", S},
                                         {u"TABLE_OWNER", S},
                                         {u"TABLE_NAME", S},
                                         {u"TABLE_TYPE", S},
                                         {u"REMARKS", S}},
                                        {{u"lorq", u"dbo", u"cust", u"TABLE", u"remark"}}};
  // The layout is the same as for newer servers. The two date fields are still there and stay
  // null, since the source has no such columns.
  EXPECT_EQ(Texts(old.Get(u"tables")),
            (std::vector<std::vector<String>>{
                {u"lorq", u"dbo", u"cust", u"TABLE", u"<null>", u"<null>"}}));
}

TEST(TDS7MetaData, ColumnsCopies) {
  TMeta m;
  // The reference stays valid while the columns and rows are filled in, as a std::map does not
  // move its elements.
  TCannedResult& c = m.Results[u"exec sys.sp_columns_rowset"];
  const Char* names[] = {u"TABLE_CATALOG",
                         u"TABLE_SCHEMA",
                         u"TABLE_NAME",
                         u"COLUMN_NAME",
                         u"COLUMN_GUID",
                         u"COLUMN_PROPID",
                         u"ORDINAL_POSITION",
                         u"COLUMN_HASDEFAULT",
                         u"COLUMN_DEFAULT",
                         u"COLUMN_FLAGS",
                         u"IS_NULLABLE",
                         u"DATA_TYPE",
                         u"TYPE_GUID",
                         u"CHARACTER_MAXIMUM_LENGTH",
                         u"CHARACTER_OCTET_LENGTH",
                         u"NUMERIC_PRECISION",
                         u"NUMERIC_SCALE"};
  const uint16_t types[] = {S, S, S, S, S, I, I, B, S, I, B, I, S, I, I, I, I};
  // The names and types are parallel arrays, and the loop runs to the length of the first. A
  // column added to one needs its partner at the same place in the other, and a value in each row
  // below.
  for (size_t i = 0; i < std::size(names); ++i)
    c.Columns.emplace_back(names[i], types[i]);
  // The rows differ where the copy has to choose. "name" has a maximum length of 40 and an octet
  // length of 80, and DATA_LENGTH must be 40. IS_NULLABLE true, false and null give NULLABLE 1, 0
  // and 0. The DATA_TYPE numbers pass through as they are.
  c.Rows = {
      {u"lorq", u"dbo", u"ord", u"id", {}, {}, 1, false, {}, 16, false, 3, {}, {}, {}, 10, {}},
      {u"lorq",
       u"dbo",
       u"ord",
       u"total",
       {},
       {},
       3,
       true,
       u"((0))",
       116,
       true,
       131,
       {},
       {},
       {},
       12,
       2},
      {u"lorq",
       u"dbo",
       u"ord",
       u"name",
       {},
       {},
       4,
       false,
       {},
       100,
       Variant::Null(),
       130,
       {},
       40,
       80,
       {},
       {}}};
  TMemData& r = m.Get(u"columns", {{u"TABLE_NAME", u"ord"}});
  EXPECT_EQ(FieldNames(r),
            (std::vector<String>{u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"COLUMN_NAME",
                                 u"POSITION", u"DATA_TYPE", u"DATA_LENGTH", u"DATA_PRECISION",
                                 u"DATA_SCALE", u"NULLABLE", u"DEFAULT_VALUE"}));
  EXPECT_EQ(r.Field(11).DataType, dtMemo);
  EXPECT_EQ(Texts(r),
            (std::vector<std::vector<String>>{{u"lorq", u"dbo", u"ord", u"id", u"1", u"3",
                                               u"<null>", u"10", u"<null>", u"0", u"<null>"},
                                              {u"lorq", u"dbo", u"ord", u"total", u"3", u"131",
                                               u"<null>", u"12", u"2", u"1", u"((0))"},
                                              {u"lorq", u"dbo", u"ord", u"name", u"4", u"130",
                                               u"40", u"<null>", u"<null>", u"0", u"<null>"}}));
}

TEST(TDS7MetaData, ProceduresCopies) {
  // The number after the semicolon in a name moves to OVERLOAD: "get_cust;2" becomes "get_cust"
  // with overload 2. A name without a number, such as "plain", gets overload 1.
  const TCannedResult rowset = {{{u"PROCEDURE_CATALOG", S},
                                 {u"PROCEDURE_SCHEMA", S},
                                 {u"PROCEDURE_NAME", S},
                                 {u"PROCEDURE_TYPE", I},
                                 {u"PROCEDURE_DEFINITION", S},
                                 {u"DESCRIPTION", S},
                                 {u"DATE_CREATED", D},
                                 {u"DATE_MODIFIED", D}},
                                {{u"lorq", u"dbo", u"get_cust;1", 2, {}, {}, Date(1), Date(2)},
                                 {u"lorq", u"dbo", u"get_cust;2", 2, {}, {}, Date(1), Date(2)},
                                 {u"lorq", u"dbo", u"plain", 2, {}, {}, Date(3), Date(4)},
                                 {u"lorq", u"sys", u"sp_tables;1", 2, {}, {}, {}, {}}}};
  const std::vector<std::vector<String>> all = {
      {u"lorq", u"dbo", u"get_cust", u"PROCEDURE", u"", u"", u"1"},
      {u"lorq", u"dbo", u"get_cust", u"PROCEDURE", u"", u"", u"2"},
      {u"lorq", u"dbo", u"plain", u"PROCEDURE", u"", u"", u"1"},
      {u"lorq", u"sys", u"sp_tables", u"PROCEDURE", u"<null>", u"<null>", u"1"}};
  // The dates are compared apart; blank them in the texts.
  auto withoutDates = [](std::vector<std::vector<String>> Rows) {
    // Rows is a copy, so the caller's texts are untouched. Positions 4 and 5 count from 0 and are
    // the fields 5 and 6, DATE_CREATED and DATE_MODIFIED. Nulls are left alone so that a missing
    // date still shows.
    for (auto& row : Rows)
      for (size_t i : {4u, 5u})
        if (row[i] != u"<null>") row[i] = u"";
    return Rows;
  };
  TMeta m;
  m.Results[u"exec sys.sp_procedures_rowset2"] = rowset;
  TMemData& r = m.Get(u"procedures");
  EXPECT_EQ(FieldNames(r), (std::vector<String>{u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA",
                                                u"PROCEDURE_NAME", u"PROCEDURE_TYPE",
                                                u"DATE_CREATED", u"DATE_MODIFIED", u"OVERLOAD"}));
  EXPECT_GE(r.Field(4).Length, 9) << "PROCEDURE_TYPE holds \"PROCEDURE\"";
  EXPECT_EQ(withoutDates(Texts(r)), all);
  r.SetToBegin();
  ASSERT_TRUE(r.GetNextRecord());
  EXPECT_DOUBLE_EQ(r.GetDouble(5, r.Current()), 45001.0);
  EXPECT_DOUBLE_EQ(r.GetDouble(6, r.Current()), 45002.0);
  // LOCAL leaves out the procedures of "sys".
  TMemData& local = m.Get(u"procedures", {{u"SCOPE", u" local "}});
  // The canned answer still contains the "sys" row, so its absence here shows that the scope is
  // applied while copying, not in the SQL. The value " local " is also accepted despite its blanks
  // and lower case.
  EXPECT_EQ(withoutDates(Texts(local)),
            (std::vector<std::vector<String>>(all.begin(), all.begin() + 3)));

  // SQL Server 2000: sp_stored_procedures has no dates.
  TMeta2000 old;
  old.Version = 8;
  old.Results[u"exec dbo.sp_stored_procedures"] = {
      {{u"PROCEDURE_QUALIFIER", S},
       {u"PROCEDURE_OWNER", S},
       {u"PROCEDURE_NAME", S},
       {u"NUM_INPUT_PARAMS", I},
       {u"NUM_OUTPUT_PARAMS", I},
       {u"NUM_RESULT_SETS", I},
       {u"REMARKS", S},
       {u"PROCEDURE_TYPE", I}},
      {{u"lorq", u"dbo", u"get_cust;2", -1, -1, -1, {}, 2}}};
  // The name is split here just as for newer servers, and the parameter and result set counts are
  // not copied.
  EXPECT_EQ(Texts(old.Get(u"procedures")),
            (std::vector<std::vector<String>>{
                {u"lorq", u"dbo", u"get_cust", u"PROCEDURE", u"<null>", u"<null>", u"2"}}));
}

TEST(TDS7MetaData, ProcedureParametersCopies) {
  TMeta m;
  // This key is the common beginning of sp_procedure_params_managed and
  // sp_procedure_params_100_rowset2, so it answers whichever of the two is called.
  TCannedResult& p = m.Results[u"exec sys.sp_procedure_params"];
  const Char* names[] = {u"PROCEDURE_CATALOG",
                         u"PROCEDURE_SCHEMA",
                         u"PROCEDURE_NAME",
                         u"PARAMETER_NAME",
                         u"ORDINAL_POSITION",
                         u"PARAMETER_TYPE",
                         u"PARAMETER_HASDEFAULT",
                         u"PARAMETER_DEFAULT",
                         u"IS_NULLABLE",
                         u"DATA_TYPE",
                         u"CHARACTER_MAXIMUM_LENGTH",
                         u"CHARACTER_OCTET_LENGTH",
                         u"NUMERIC_PRECISION",
                         u"NUMERIC_SCALE"};
  const uint16_t types[] = {S, S, S, S, I, I, B, S, B, I, I, I, I, I};
  for (size_t i = 0; i < std::size(names); ++i)
    p.Columns.emplace_back(names[i], types[i]);
  // The last row has no parameter name and must be missing from the result. "@name" has 40 as its
  // maximum length and 80 as its octet length; here DATA_LENGTH takes the octets, 80, whereas the
  // columns kind takes the maximum length.
  p.Rows = {
      {u"lorq", u"dbo", u"get_cust;1", u"@RETURN_VALUE", 0, 4, false, {}, true, 3, {}, {}, 10, 0},
      {u"lorq", u"dbo", u"get_cust;1", u"@name", 2, 2, false, {}, true, 130, 40, 80, {}, {}},
      {u"lorq", u"dbo", u"get_cust;1", Variant::Null(), 3, 3, false, {}, true, 3, {}, {}, 10, 0}};
  TMemData& r = m.Get(u"procedureparameters", {{u"PROCEDURE_NAME", u"get_cust"}});
  EXPECT_EQ(FieldNames(r),
            (std::vector<String>{u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME",
                                 u"PARAMETER_NAME", u"POSITION", u"DIRECTION", u"DATA_TYPE",
                                 u"DATA_LENGTH", u"DATA_PRECISION", u"DATA_SCALE"}));
  // The procedure name keeps its ";1" in this kind, unlike in the procedures kind, where the
  // number moves to a field of its own.
  EXPECT_EQ(Texts(r),
            (std::vector<std::vector<String>>{{u"lorq", u"dbo", u"get_cust;1", u"@RETURN_VALUE",
                                               u"0", u"", u"3", u"<null>", u"10", u"0"},
                                              {u"lorq", u"dbo", u"get_cust;1", u"@name", u"2", u"",
                                               u"130", u"80", u"<null>", u"<null>"}}));

  // SQL Server 2000: POSITION from ORDINAL_POSITION, DATA_TYPE from DATA_TYPE.
  TMeta2000 old;
  old.Version = 8;
  TCannedResult& c = old.Results[u"exec dbo.sp_sproc_columns"];
  const Char* cols[] = {u"PROCEDURE_QUALIFIER",
                        u"PROCEDURE_OWNER",
                        u"PROCEDURE_NAME",
                        u"COLUMN_NAME",
                        u"COLUMN_TYPE",
                        u"DATA_TYPE",
                        u"TYPE_NAME",
                        u"PRECISION",
                        u"LENGTH",
                        u"SCALE",
                        u"RADIX",
                        u"NULLABLE",
                        u"REMARKS",
                        u"COLUMN_DEF",
                        u"SQL_DATA_TYPE",
                        u"SQL_DATETIME_SUB",
                        u"CHAR_OCTET_LENGTH",
                        u"ORDINAL_POSITION"};
  const uint16_t colTypes[] = {S, S, S, S, I, I, S, I, I, I, I, I, S, S, I, I, I, I};
  for (size_t i = 0; i < std::size(cols); ++i)
    c.Columns.emplace_back(cols[i], colTypes[i]);
  // The return value tells the two pairings apart: COLUMN_TYPE 5, ORDINAL_POSITION 0.
  c.Rows = {
      {u"lorq",
       u"dbo",
       u"get_cust;1",
       u"@RETURN_VALUE",
       5,
       4,
       u"int",
       10,
       4,
       0,
       10,
       0,
       {},
       {},
       4,
       {},
       {},
       0},
      {u"lorq", u"dbo", u"get_cust;1", u"@id", 1, 4, u"int", 10, 4, 0, 10, 1, {}, {}, 4, {}, {}, 1},
      {u"lorq",
       u"dbo",
       u"get_cust;1",
       u"@name",
       2,
       -9,
       u"nvarchar",
       40,
       80,
       {},
       {},
       1,
       {},
       {},
       -9,
       {},
       80,
       2}};
  // DATA_LENGTH comes from LENGTH and DATA_PRECISION from PRECISION. "@id" shows this with 4 and
  // 10: its CHAR_OCTET_LENGTH is null, so the length cannot have come from there.
  EXPECT_EQ(
      Texts(old.Get(u"procedureparameters", {{u"PROCEDURE_NAME", u"get_cust"}})),
      (std::vector<std::vector<String>>{
          {u"lorq", u"dbo", u"get_cust;1", u"@RETURN_VALUE", u"0", u"", u"4", u"4", u"10", u"0"},
          {u"lorq", u"dbo", u"get_cust;1", u"@id", u"1", u"", u"4", u"4", u"10", u"0"},
          {u"lorq", u"dbo", u"get_cust;1", u"@name", u"2", u"", u"-9", u"80", u"40", u"<null>"}}));
}

TEST(TDS7MetaData, IndexColumnsCopies) {
  TMeta m;
  TCannedResult& x = m.Results[u"exec sys.sp_indexes_rowset"];
  const Char* names[] = {
      u"TABLE_CATALOG",  u"TABLE_SCHEMA",     u"TABLE_NAME",  u"INDEX_CATALOG",  u"INDEX_SCHEMA",
      u"INDEX_NAME",     u"PRIMARY_KEY",      u"UNIQUE",      u"CLUSTERED",      u"TYPE",
      u"FILL_FACTOR",    u"INITIAL_SIZE",     u"NULLS",       u"SORT_BOOKMARKS", u"AUTO_UPDATE",
      u"NULL_COLLATION", u"ORDINAL_POSITION", u"COLUMN_NAME", u"COLUMN_GUID",    u"COLUMN_PROPID",
      u"COLLATION"};
  const uint16_t types[] = {S, S, S, S, S, S, I, I, I, I, I, I, I, I, I, I, I, S, S, I, I};
  for (size_t i = 0; i < std::size(names); ++i)
    x.Columns.emplace_back(names[i], types[i]);
  // Fills all 21 columns, of which just four vary. The index catalog and schema are set to
  // "other", a value that must not appear in the result, so a copy from the wrong columns would be
  // noticed.
  auto row = [](Variant Index, int Pos, const Char* Col, int Collation) {
    return std::vector<Variant>{u"lorq", u"dbo", u"ord", u"other", u"other", Index, 0,
                                0,       0,      1,      0,        {},       0,     0,
                                1,       4,      Pos,    Col,      {},       {},    Collation};
  };
  // The last argument is the COLLATION value that decides SORT_ORDER: 2 gives DESC and 1 gives
  // ASC.
  x.Rows = {row(u"ix_ord_at", 1, u"at", 2), row(u"ix_ord_at", 2, u"cust", 1),
            row(Variant::Null(), 1, u"id", 1)};
  TMemData& r = m.Get(u"IndexColumns", {{u"TABLE_NAME", u"ord"}});
  EXPECT_EQ(FieldNames(r),
            (std::vector<String>{u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"INDEX_CATALOG",
                                 u"INDEX_SCHEMA", u"INDEX_NAME", u"COLUMN_NAME", u"COLUMN_POSITION",
                                 u"SORT_ORDER"}));
  // The index's catalog and schema are the table's; a row without an index name is dropped.
  EXPECT_EQ(Texts(r),
            (std::vector<std::vector<String>>{
                {u"lorq", u"dbo", u"ord", u"lorq", u"dbo", u"ix_ord_at", u"at", u"1", u"DESC"},
                {u"lorq", u"dbo", u"ord", u"lorq", u"dbo", u"ix_ord_at", u"cust", u"2", u"ASC"}}));
}

TEST(TDS7MetaData, ConstraintsAndDatabasesAreTheCatalogsOwnRows) {
  TMeta m;
  m.Results[u"EXEC sys.sp_databases"] = {
      {{u"DATABASE_NAME", S}, {u"DATABASE_SIZE", I}, {u"REMARKS", S}},
      {{u"lorq", 0, {}}, {u"master", 0, {}}}};
  TMemData& r = m.Get(u"databases");
  // Compares addresses: for these kinds the caller gets the record set itself, with the server's
  // column names, and not a copy in a result layout.
  EXPECT_EQ(&r, m.RecordSet());
  EXPECT_EQ(FieldNames(r), (std::vector<String>{u"DATABASE_NAME", u"DATABASE_SIZE", u"REMARKS"}));
  EXPECT_EQ(Texts(r).size(), 2u);
  // Nothing is scripted for constraints, so this answer is empty; what counts is again which
  // object comes back. The call reopens the set that r refers to, so r must not be read after it.
  EXPECT_EQ(&m.Get(u"constraints"), m.RecordSet());
}

TEST(MSSQLMetaData, IndexesQuery) {
  struct Case {
    bool Azure;
    int Version;
    TRestrictions R;
    std::vector<String> Has; // fragments of the text, in order
    std::vector<String> HasNot;
  };
  // The schema comes from user_name on version 8 and from schema_name on 15. A catalog is used
  // twice and quoted in two ways. "[a]; DROP TABLE t; --']" first loses its outer brackets; as a
  // literal its quote is then doubled, and as an identifier its inner ] is doubled inside new
  // brackets. On Azure the catalog restriction is left out and sys.indexes takes the place of
  // sysindexes.
  const Case cases[] = {
      {false,
       15,
       {},
       {u"  CAST(db_name() AS VARCHAR(128)) AS TABLE_CATALOG,\r\n",
        u"  CAST(schema_name(o.uid) AS VARCHAR(128)) AS TABLE_SCHEMA,\r\n",
        u"FROM ..sysobjects o, ..sysindexes x \r\n", u"'_WA_Sys_'\r\n   \r\nORDER BY"},
       {u"AND o.name"}},
      {false,
       8,
       {{u"TABLE_NAME", kHostile}, {u"TABLE_SCHEMA", u"dbo"}, {u"INDEX_NAME", u"ix"}},
       {u"CAST(user_name(o.uid) AS VARCHAR(128)) AS INDEX_SCHEMA",
        u"'_WA_Sys_'\r\n   AND user_name(o.uid) = 'dbo' AND o.name = 'x''; DROP TABLE t; --' "
        u"AND x.name = 'ix' \r\nORDER BY o.uid, o.name, x.name"},
       {u"schema_name"}},
      // The catalog as an identifier in front of the tables, and as a literal.
      {false,
       15,
       {{u"TABLE_CATALOG", u"my db"}},
       {u"  'my db' AS TABLE_CATALOG,\r\n", u"FROM [my db]..sysobjects o, [my db]..sysindexes x"},
       {}},
      {false,
       15,
       {{u"TABLE_CATALOG", u"[a]; DROP TABLE t; --']"}},
       {u"  'a]; DROP TABLE t; --''' AS INDEX_CATALOG,\r\n",
        u"FROM [a]]; DROP TABLE t; --']..sysobjects o, [a]]; DROP TABLE t; --']..sysindexes x"},
       {}},
      {true,
       12,
       {{u"TABLE_NAME", u"ord"}, {u"TABLE_CATALOG", u"ignored"}},
       {u"FROM sysobjects o, sys.indexes x \r\n", u"  o.id = x.object_id \r\n",
        u"'_WA_Sys_'\r\n   AND o.name = 'ord' \r\nORDER BY"},
       {u"ignored", u"sysindexes"}},
      // Names outside ASCII as Unicode literals, in the conditions and the catalog column.
      {false,
       15,
       {{u"TABLE_CATALOG", u"Büro"}, {u"TABLE_NAME", u"Straße"}, {u"INDEX_NAME", u"ix"}},
       {u"  N'Büro' AS TABLE_CATALOG,\r\n",
        u"AND o.name = N'Straße' AND x.name = 'ix' \r\nORDER BY"},
       {}},
  };
  for (const Case& c : cases) {
    TMeta m;
    m.Azure = c.Azure;
    m.Version = c.Version;
    m.Get(u"indexes", c.R);
    // An assertion, so that an empty log ends the test before Log[0] is read.
    ASSERT_EQ(m.Log.size(), 1u);
    const String& sql = m.Log[0];
    EXPECT_EQ(sql.rfind(u"SELECT \r\n", 0), 0u) << U8(sql);
    ExpectFragments(sql, c.Has, c.HasNot);
  }
}

TEST(MSSQLMetaData, ConstraintColumnsQuery) {
  TMeta m;
  m.Version = 9;
  // On version 9 this kind sends no SQL. It still returns the full layout without rows, so a
  // caller can rely on the columns whatever the server.
  TMemData& empty = m.Get(u"ConstraintColumns", {{u"TABLE_NAME", u"cust"}});
  EXPECT_TRUE(m.Log.empty());
  EXPECT_EQ(&empty, &m.Result());
  EXPECT_EQ(FieldNames(empty),
            (std::vector<String>{u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME",
                                 u"CONSTRAINT_NAME", u"COLUMN_NAME", u"COLUMN_POSITION"}));
  EXPECT_EQ(empty.RecordCount(), 0);

  m.Version = 10;
  // From version 10 the query is sent and the record set itself is returned, not Result() as
  // above.
  EXPECT_EQ(&m.Get(u"constraintcolumns", {{u"TABLE_NAME", kHostile}, {u"COLUMN_NAME", u"id"}}),
            m.RecordSet());
  m.Get(u"constraintcolumns");
  // Two entries, not three: the call made as version 9 added none.
  ASSERT_EQ(m.Log.size(), 2u);
  const String head = u"SELECT   TABLE_CATALOG AS TABLE_CATALOG,";
  const String tail = u" ORDER BY   TABLE_SCHEMA,   TABLE_NAME,   CONSTRAINT_NAME ";
  EXPECT_EQ(m.Log[0].rfind(head, 0), 0u);
  EXPECT_NE(m.Log[0].find(u"FROM information_schema.KEY_COLUMN_USAGE WHERE TABLE_NAME = "
                          u"'x''; DROP TABLE t; --' AND COLUMN_NAME = 'id'" +
                          tail),
            String::npos)
      << U8(m.Log[0]);
  // Without restrictions the WHERE goes away entirely, so the table name is followed directly by
  // the ORDER BY.
  EXPECT_NE(m.Log[1].find(u"FROM information_schema.KEY_COLUMN_USAGE " + tail), String::npos)
      << U8(m.Log[1]);
}

// The base form's procedure list: which catalog it reads, the overloads of numbered procedures,
// and where the conditions go.
TEST(MSSQLMetaData, ProceduresQuery) {
  // Version decides the catalog's functions and whether numbered procedures are read. Has is
  // checked in order, which also shows that a condition stands in the right half of a UNION.
  struct Case {
    int Version;
    TRestrictions R;
    std::vector<String> Has;
    std::vector<String> HasNot;
  };
  // SCOPE LOCAL reads sysobjects and drops 'IF' from the type list. Without it version 16 reads
  // sys.all_objects, where the columns are schema_id, type and object_id instead of uid, xtype and
  // id. From version 9 in these cases a second SELECT adds the numbered procedures; it repeats the
  // conditions, because a WHERE covers one half of the UNION, while the one ORDER BY at the end
  // sorts both.
  const Case cases[] = {
      {8,
       {{u"SCOPE", u"LOCAL"}},
       {u"CAST(user_name(uid) AS VARCHAR(128)) AS PROCEDURE_SCHEMA",
        u"FROM sysobjects o\r\nWHERE  (xtype in ('P','FN','TF','X'))\r\n ORDER BY 2, 3"},
       {u"UNION", u"'IF'"}},
      {9,
       {{u"SCOPE", u"local"}, {u"PROCEDURE_NAME", u"get_cust"}},
       {u"CAST(schema_name(uid) AS VARCHAR(128))",
        u"WHERE name = 'get_cust' AND (xtype in ('P','FN','TF','X'))\r\nUNION \r\n",
        u"  procedure_number AS OVERLOAD \r\n",
        u"FROM sysobjects o JOIN sys.numbered_procedures p on (p.object_id = o.id)\r\n"
        u"WHERE name = 'get_cust' AND (xtype in ('P','X')) ORDER BY 2, 3"},
       {u"all_objects"}},
      {8,
       {{u"PROCEDURE_SCHEMA", u"dbo"}, {u"PROCEDURE_TYPE", u"p"}},
       {u"WHERE user_name(uid) = 'dbo' AND xtype = 'P' AND (xtype in ('P','FN','TF','X','IF'))"
        u"\r\n ORDER BY 2, 3"},
       {u"UNION"}},
      {16,
       {{u"PROCEDURE_SCHEMA", kHostile}, {u"PROCEDURE_TYPE", u"fn"}},
       {u"CAST(schema_name(schema_id) AS VARCHAR(128)) AS PROCEDURE_SCHEMA",
        u"FROM sys.all_objects o\r\nWHERE schema_name(schema_id) = 'x''; DROP TABLE t; --' AND "
        u"type = 'FN' AND (type in ('P','FN','TF','X','IF'))\r\nUNION \r\n",
        u"JOIN sys.numbered_procedures p on (p.object_id = o.object_id)\r\nWHERE "
        u"schema_name(schema_id) = 'x''; DROP TABLE t; --' AND type = 'FN' AND (type in "
        u"('P','X')) ORDER BY 2, 3"},
       {u"sysobjects"}},
  };
  for (const Case& c : cases) {
    // The base form is needed here, as the TDS7 classes answer procedures with a catalog procedure
    // call and not with this SELECT.
    TMetaBase m;
    m.Version = c.Version;
    TMemData* r = &m.Get(u"procedures", c.R);
    EXPECT_EQ(r, m.RecordSet());
    ASSERT_EQ(m.Log.size(), 1u);
    const String& sql = m.Log[0];
    ExpectFragments(sql, c.Has, c.HasNot);
  }
}
