// The catalog metadata against the TDS test server, through the TDS record set: each kind's rows
// equal what the server's catalog holds (tables by schema, type and scope, columns, procedures with
// their numbered overloads, parameters, indexes, index columns with their order, constraints and
// their columns, databases), for SQL Server 2005 and later and for SQL Server 2000; a restriction
// that looks like SQL is only data; kinds no class answers raise on a plain server and on
// Azure SQL Database.
#include <gtest/gtest.h>

#include <algorithm>

#include "TdsTestServer.h"
#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/MSSQLMetaData.h"
#include "sqlserver/Tds7MetaData.h"

using namespace lorq;
using lorq::test::TTdsTestServer;

namespace {

// The same text is the bracketed name of a table in kSchema. Its quote would end a string literal
// if the name were pasted into a statement, so finding that table by name proves the text
// travelled as a value. Both spellings must stay equal.
const String kHostile = u"x'; DROP TABLE cust; --";

// The metadata as it is, keeping each text it runs.
template <class Base> class TLoggedMeta : public Base {
public:
  // Keeps a reference to the connection, so the connection has to outlive this object.
  explicit TLoggedMeta(TMSSQLConnection& C) : FConn(C) {}
  std::vector<String> Sent;
  // Passes the connection given at construction. The call needs "this->" because Base is a
  // template parameter, and an unqualified name would not be looked up in it.
  TMemData& Get(const String& Kind, const TRestrictions& R = {}) {
    return this->GetMetaData(&FConn, Kind, R);
  }

protected:
  // The text is recorded before the base runs it, so a statement the server refuses is in Sent
  // too. A request answered or refused without reaching this call leaves Sent as it was, and that
  // is how the tests below show that nothing was sent.
  void OpenRecordSet(const String& SQL) override {
    Sent.push_back(SQL);
    Base::OpenRecordSet(SQL);
  }

private:
  TMSSQLConnection& FConn;
};

// The order matters: the tables come before the index, the view and the rows that use them, and
// get_cust before its overload 2. cust gets two rows and ord none, and the tests count on 2 and 0
// later. The primary keys carry no name, so the server makes one up and a test has to read it
// back.
const char* const kSchema[] = {
    "CREATE TABLE cust (id int NOT NULL PRIMARY KEY, code varchar(8) NOT NULL, "
    "name nvarchar(40), CONSTRAINT uq_cust_code UNIQUE (code))",
    "CREATE TABLE ord (id int IDENTITY(1,1) PRIMARY KEY, cust int, "
    "total decimal(12,2) DEFAULT 0, at datetime)",
    "CREATE INDEX ix_ord_at ON ord (at DESC, cust)",
    "CREATE VIEW v_cust AS SELECT id, name FROM cust",
    "CREATE TABLE [x'; DROP TABLE cust; --] (a int)",
    "INSERT INTO cust VALUES (1, 'A1', N'Ann'), (2, 'B2', NULL)",
    "CREATE PROCEDURE get_cust @id int, @name nvarchar(40) OUTPUT AS "
    "SELECT @name = name FROM cust WHERE id = @id",
    "CREATE PROCEDURE get_cust;2 @code varchar(8) AS SELECT id FROM cust WHERE code = @code",
    "CREATE PROCEDURE put_rows @n int = 5 AS RETURN 0"};

// Each test gets a fresh fixture, and so its own server, connection and schema. A table that one
// test adds is not seen by another.
class MetaDataInterop : public ::testing::Test {
protected:
  // A failed ASSERT here leaves only this function. It is the last call of each SetUp, and a fatal
  // failure in SetUp keeps the test body from running, so no test works on a half-built schema.
  void Start(std::vector<std::string> Options) {
    FServer = std::make_unique<TTdsTestServer>(Options);
    ASSERT_NE(FServer->Port(), 0);
    Conn.SetServer(u"127.0.0.1");
    Conn.SetPort(FServer->Port());
    Conn.SetUsername(u"sa");
    Conn.SetPassword(u"Secret#1");
    Conn.SetDatabase(u"lorq");
    Conn.SetProp(prConnectionTimeout, Variant(int32_t(10)));
    Conn.Connect(String());
    // Each text is sent as its own batch. SQL Server wants CREATE VIEW and CREATE PROCEDURE first
    // in a batch, and a procedure body runs to the end of its batch, so joined texts would be
    // refused or swallowed by the procedure before them.
    for (const char* sql : kSchema)
      Conn.ExecuteSQL(Utf8ToString(sql));
  }
  void SetUp() override { Start({}); }
  // The connection may be closed already: Start can fail before connecting, and one test
  // disconnects it itself.
  void TearDown() override {
    if (Conn.GetConnected()) Conn.Disconnect();
  }
  // The table name is pasted into the statement as it is, so pass plain names written in the test.
  // A missing table raises an error instead of giving 0, which lets the callers use a count as
  // proof that the table is still there.
  int64_t Count(const String& Table) {
    return Conn.SelectFirstRow(u"SELECT COUNT(*) FROM " + Table).at(0).AsInt64();
  }

  // Declared before Conn so that it is destroyed after it: the server is still running when the
  // connection goes away.
  std::unique_ptr<TTdsTestServer> FServer;
  TMSSQLConnection Conn;
};

// The same schema on a server that speaks TDS 7.1 and reports version 8.0, for the metadata class
// of SQL Server 2000.
class MetaData2000Interop : public MetaDataInterop {
protected:
  void SetUp() override { Start({"--tds-version", "7.1", "--server-version", "8.0.2039"}); }
};

class MetaDataAzureInterop : public MetaDataInterop {
protected:
  void SetUp() override { Start({"--edition", "SQL Azure", "--engine-edition", "5"}); }
};

// The rows of D, each its fields by name (a null as "<null>"), in the store's order.
std::vector<std::vector<std::string>> Rows(TMemData& D, std::vector<String> Fields) {
  std::vector<std::vector<std::string>> r;
  // Starts from the first row whatever was read before, so a result can be passed here after other
  // calls have moved through it.
  D.SetToBegin();
  TRecordView v;
  while (D.GetNextRecord(v)) {
    std::vector<std::string> row;
    for (const String& f : Fields) {
      TFieldDesc* fd = D.FindField(f);
      // EXPECT is used because ASSERT cannot leave a function that returns a value. On a missing
      // field the rows gathered so far are returned, and the caller's comparison then normally
      // fails as well.
      EXPECT_NE(fd, nullptr) << StringToUtf8(f);
      if (!fd) return r;
      // A null and an empty text stay apart: DIRECTION in the procedure parameters is expected as
      // "", while a DATA_LENGTH without a value is "<null>".
      row.push_back(D.GetNull(fd->FieldNo, v)
                        ? "<null>"
                        : StringToUtf8(D.GetFieldAsVariant(fd->FieldNo, v).AsString()));
    }
    r.push_back(std::move(row));
  }
  return r;
}

using TRows = std::vector<std::vector<std::string>>;

// For results whose row order is not being checked. Both sides are sorted, and duplicates stay in,
// so a row that comes back twice still makes the comparison fail.
TRows Sorted(TRows R) {
  std::sort(R.begin(), R.end());
  return R;
}

std::string Hostile() {
  return StringToUtf8(kHostile);
}

} // namespace

TEST_F(MetaDataInterop, Tables) {
  TLoggedMeta<TTDS7MetaData> m(Conn);
  const std::vector<String> f = {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"TABLE_TYPE"};
  EXPECT_EQ(
      Sorted(Rows(m.Get(u"tables", {{u"TABLE_SCHEMA", u"dbo"}, {u"TABLE_TYPE", u"TABLE"}}), f)),
      Sorted({{"lorq", "dbo", "cust", "TABLE"},
              {"lorq", "dbo", "ord", "TABLE"},
              {"lorq", "dbo", Hostile(), "TABLE"}}));
  // LOCAL without a type: the tables, then the views.
  TRows local = Rows(m.Get(u"tables", {{u"SCOPE", u"local"}}), f);
  // Fatal, because back() and end() - 1 below need at least one row. The 4 are the three tables of
  // the schema and its one view.
  ASSERT_EQ(local.size(), 4u);
  EXPECT_EQ(local.back(), (std::vector<std::string>{"lorq", "dbo", "v_cust", "VIEW"}));
  EXPECT_EQ(Sorted(TRows(local.begin(), local.end() - 1)),
            Sorted(Rows(m.Get(u"tables", {{u"TABLE_TYPE", u"TABLE"}}), f)));
  EXPECT_TRUE(Rows(m.Get(u"tables", {{u"TABLE_SCHEMA", u"sys"}}), f).empty());
  EXPECT_EQ(Rows(m.Get(u"tables", {{u"TABLE_TYPE", u"VIEW"}}), f),
            (TRows{{"lorq", "dbo", "v_cust", "VIEW"}}));
  // The dates are the server's.
  TMemData& d = m.Get(u"tables", {{u"TABLE_TYPE", u"VIEW"}});
  // This form of GetNextRecord makes the row current, and Current() below relies on that, so the
  // test stops if there is no row.
  ASSERT_TRUE(d.GetNextRecord());
  EXPECT_FALSE(d.GetNull(5, d.Current()));
  // The date is read as a number, and the lower bound catches a zero or a small filler standing in
  // for a real date.
  EXPECT_GT(d.GetDouble(5, d.Current()), 40000.0);
}

TEST_F(MetaDataInterop, ALaterRequestThroughAnotherConnection) {
  // The metadata object outlives both connections' use of it.
  TMSSQLConnection other;
  other.SetServer(u"127.0.0.1");
  other.SetPort(FServer->Port());
  other.SetUsername(u"sa");
  other.SetPassword(u"Secret#1");
  other.SetDatabase(u"lorq");
  // Declared after the other connection, so it is destroyed first and never outlives the
  // connection it used last.
  TLoggedMeta<TTDS7MetaData> m(Conn);
  EXPECT_EQ(m.Get(u"tables", {{u"TABLE_TYPE", u"VIEW"}}).RecordCount(), 1);
  other.Connect(String());
  // With the first connection closed, the next answer can come only through the other one.
  // GetMetaData is then called directly, because Get would pass the first connection again.
  Conn.Disconnect();
  TMemData& r = m.GetMetaData(&other, u"tables", {{u"TABLE_TYPE", u"VIEW"}});
  EXPECT_EQ(Rows(r, {u"TABLE_NAME"}), (TRows{{"v_cust"}}));
  EXPECT_EQ(m.GetConnection(), &other);
}

TEST_F(MetaDataInterop, ColumnsAsTheCatalogHoldsThem) {
  TLoggedMeta<TTDS7MetaData> m(Conn);
  // OLE DB types: I4 3, NUMERIC 131, DBTIMESTAMP 135, WSTR 130, STR 129.
  EXPECT_EQ(Rows(m.Get(u"columns", {{u"TABLE_NAME", u"ord"}}),
                 {u"TABLE_NAME", u"COLUMN_NAME", u"POSITION", u"DATA_TYPE", u"DATA_LENGTH",
                  u"DATA_PRECISION", u"DATA_SCALE", u"NULLABLE", u"DEFAULT_VALUE"}),
            (TRows{{"ord", "id", "1", "3", "<null>", "10", "<null>", "0", "<null>"},
                   {"ord", "cust", "2", "3", "<null>", "10", "<null>", "1", "<null>"},
                   {"ord", "total", "3", "131", "<null>", "12", "2", "1", "0"},
                   {"ord", "at", "4", "135", "<null>", "<null>", "<null>", "1", "<null>"}}));
  // Three restrictions at once have to narrow the answer to one column. DATA_LENGTH of
  // nvarchar(40) is 40 here, counted in characters, whereas the procedure parameters below report
  // 80 for the same type.
  EXPECT_EQ(
      Rows(m.Get(u"columns",
                 {{u"TABLE_NAME", u"cust"}, {u"TABLE_SCHEMA", u"dbo"}, {u"COLUMN_NAME", u"name"}}),
           {u"COLUMN_NAME", u"DATA_TYPE", u"DATA_LENGTH", u"NULLABLE"}),
      (TRows{{"name", "130", "40", "1"}}));
  EXPECT_EQ(Rows(m.Get(u"columns", {{u"TABLE_NAME", kHostile}}), {u"TABLE_NAME", u"COLUMN_NAME"}),
            (TRows{{Hostile(), "a"}}));
  // Marker characters in a restriction are its text, not parameters of the command.
  Conn.ExecuteSQL(u"CREATE TABLE [a:b?c] (x int)");
  EXPECT_EQ(Rows(m.Get(u"columns", {{u"TABLE_NAME", u"a:b?c"}}), {u"TABLE_NAME", u"COLUMN_NAME"}),
            (TRows{{"a:b?c", "x"}}));
}

TEST_F(MetaDataInterop, ProceduresWithTheirOverloads) {
  TLoggedMeta<TTDS7MetaData> m(Conn);
  const std::vector<String> f = {u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME", u"PROCEDURE_TYPE",
                                 u"OVERLOAD"};
  // Both parts of get_cust share one name without a suffix, and OVERLOAD tells them apart. A
  // procedure without numbered parts has overload 1.
  EXPECT_EQ(Rows(m.Get(u"procedures", {{u"PROCEDURE_SCHEMA", u"dbo"}}), f),
            (TRows{{"dbo", "get_cust", "PROCEDURE", "1"},
                   {"dbo", "get_cust", "PROCEDURE", "2"},
                   {"dbo", "put_rows", "PROCEDURE", "1"}}));
  // Every schema: the server's own procedures too, unless the scope is LOCAL.
  const TRows all = Rows(m.Get(u"procedures"), f);
  // One known system procedure is searched for instead of comparing the whole list, which holds
  // the server's own procedures besides the three of the schema.
  EXPECT_NE(std::find(all.begin(), all.end(),
                      std::vector<std::string>{"sys", "sp_tables_rowset2", "PROCEDURE", "1"}),
            all.end());
  // The procedures of the schema are all in dbo, so asking for the local ones and asking for dbo
  // must give the same rows in the same order.
  EXPECT_EQ(Rows(m.Get(u"procedures", {{u"SCOPE", u"LOCAL"}}), f),
            Rows(m.Get(u"procedures", {{u"PROCEDURE_SCHEMA", u"dbo"}}), f));
}

TEST_F(MetaDataInterop, ProcedureParameters) {
  TLoggedMeta<TTDS7MetaData> m(Conn);
  // PROCEDURE_NAME carries the overload here, as in "get_cust;2". Position 0 is the return value
  // and the declared parameters count from 1. DATA_LENGTH is in bytes: nvarchar(40) gives 80 and
  // varchar(8) gives 8.
  const std::vector<String> f = {u"PROCEDURE_NAME", u"PARAMETER_NAME", u"POSITION",
                                 u"DIRECTION",      u"DATA_TYPE",      u"DATA_LENGTH"};
  // By name (the overload number asked for is dropped: every overload answers).
  EXPECT_EQ(Rows(m.Get(u"procedureparameters", {{u"PROCEDURE_NAME", u"get_cust;2"}}), f),
            (TRows{{"get_cust;1", "@RETURN_VALUE", "0", "", "3", "<null>"},
                   {"get_cust;1", "@id", "1", "", "3", "<null>"},
                   {"get_cust;1", "@name", "2", "", "130", "80"},
                   {"get_cust;2", "@RETURN_VALUE", "0", "", "3", "<null>"},
                   {"get_cust;2", "@code", "1", "", "129", "8"}}));
  EXPECT_EQ(Rows(m.Get(u"procedureparameters",
                       {{u"PROCEDURE_SCHEMA", u"dbo"}, {u"PARAMETER_NAME", u"@n"}}),
                 f),
            (TRows{{"put_rows;1", "@n", "1", "", "3", "<null>"}}));
}

TEST_F(MetaDataInterop, IndexesAndTheirColumns) {
  TLoggedMeta<TTDS7MetaData> m(Conn);
  // The primary key of ord has a name made up by the server, so it is read first and used in the
  // expected rows. Exactly one row is right: the DEFAULT on total is not listed as a constraint.
  const TRows keys = Rows(m.Get(u"constraints", {{u"TABLE_NAME", u"ord"}}), {u"CONSTRAINT_NAME"});
  ASSERT_EQ(keys.size(), 1u);
  const std::string pk = keys[0][0];
  // COLUMN_POSITION is the place in the index, not in the table: "at" is the fourth column of ord
  // but the first of ix_ord_at.
  EXPECT_EQ(Sorted(Rows(m.Get(u"indexcolumns", {{u"TABLE_NAME", u"ord"}}),
                        {u"TABLE_NAME", u"INDEX_CATALOG", u"INDEX_SCHEMA", u"INDEX_NAME",
                         u"COLUMN_NAME", u"COLUMN_POSITION", u"SORT_ORDER"})),
            Sorted({{"ord", "lorq", "dbo", "ix_ord_at", "at", "1", "DESC"},
                    {"ord", "lorq", "dbo", "ix_ord_at", "cust", "2", "ASC"},
                    {"ord", "lorq", "dbo", pk, "id", "1", "ASC"}}));
  EXPECT_EQ(Rows(m.Get(u"indexcolumns", {{u"TABLE_NAME", u"ord"}, {u"INDEX_NAME", u"ix_ord_at"}}),
                 {u"COLUMN_NAME"}),
            (TRows{{"at"}, {"cust"}}));
  // The index list of sysindexes, with and without the database.
  for (const TRestrictions& r :
       {TRestrictions{{u"TABLE_NAME", u"ord"}}, TRestrictions{{u"TABLE_NAME", u"ord"},
                                                              {u"TABLE_CATALOG", u"lorq"},
                                                              {u"TABLE_SCHEMA", u"dbo"}}})
    EXPECT_EQ(Rows(m.Get(u"indexes", r),
                   {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"INDEX_NAME", u"UNIQUE"}),
              (TRows{{"lorq", "dbo", "ord", "ix_ord_at", "0"}, {"lorq", "dbo", "ord", pk, "1"}}));
  // Unlike indexcolumns, this kind can be asked without a table. The UNIQUE constraint of cust
  // shows up as a unique index under its own name.
  EXPECT_EQ(Rows(m.Get(u"indexes", {{u"INDEX_NAME", u"uq_cust_code"}}),
                 {u"TABLE_NAME", u"INDEX_NAME", u"UNIQUE"}),
            (TRows{{"cust", "uq_cust_code", "1"}}));
}

TEST_F(MetaDataInterop, ConstraintsTheirColumnsAndDatabases) {
  TLoggedMeta<TTDS7MetaData> m(Conn);
  const TRows keys = Rows(m.Get(u"constraints", {{u"TABLE_NAME", u"cust"}}),
                          {u"TABLE_NAME", u"CONSTRAINT_NAME", u"CONSTRAINT_TYPE"});
  ASSERT_EQ(keys.size(), 2u);
  // The key's name is made up by the server, so its row is found by type and the name is taken
  // from there for the column check below.
  const auto pk =
      std::find_if(keys.begin(), keys.end(), [](const auto& r) { return r[2] == "PRIMARY KEY"; });
  ASSERT_NE(pk, keys.end());
  // The restriction is written in lower case on purpose: it still has to match the UNIQUE
  // constraint.
  EXPECT_EQ(Rows(m.Get(u"constraints", {{u"TABLE_NAME", u"cust"}, {u"CONSTRAINT_TYPE", u"unique"}}),
                 {u"CONSTRAINT_NAME"}),
            (TRows{{"uq_cust_code"}}));
  EXPECT_EQ(Sorted(Rows(m.Get(u"constraintcolumns", {{u"TABLE_NAME", u"cust"}}),
                        {u"CONSTRAINT_NAME", u"COLUMN_NAME", u"COLUMN_POSITION"})),
            Sorted({{(*pk)[1], "id", "1"}, {"uq_cust_code", "code", "1"}}));
  // The catalog's own rows: the session is free while they are read.
  TMemData& databases = m.Get(u"databases");
  EXPECT_EQ(Count(u"cust"), 2);
  EXPECT_EQ(Rows(databases, {u"DATABASE_NAME"}),
            (TRows{{"lorq"}, {"master"}, {"model"}, {"msdb"}, {"tempdb"}}));
}

TEST_F(MetaDataInterop, RestrictionsAreDataNeverSql) {
  TLoggedMeta<TTDS7MetaData> m(Conn);
  const String evil = u"cust'; DROP TABLE ord; --";
  const std::pair<const Char*, const Char*> asks[] = {{u"tables", u"TABLE_SCHEMA"},
                                                      {u"tables", u"TABLE_TYPE"},
                                                      {u"columns", u"TABLE_NAME"},
                                                      {u"columns", u"COLUMN_NAME"},
                                                      {u"procedures", u"PROCEDURE_SCHEMA"},
                                                      {u"procedureparameters", u"PROCEDURE_NAME"},
                                                      {u"procedureparameters", u"PARAMETER_NAME"},
                                                      {u"indexcolumns", u"TABLE_NAME"},
                                                      {u"indexcolumns", u"INDEX_NAME"},
                                                      {u"indexes", u"TABLE_NAME"},
                                                      {u"indexes", u"TABLE_CATALOG"},
                                                      {u"constraints", u"CONSTRAINT_TYPE"},
                                                      {u"constraints", u"TABLE_CATALOG"},
                                                      {u"constraintcolumns", u"TABLE_NAME"}};
  for (const auto& [kind, restriction] : asks) {
    TRestrictions r = {{restriction, evil}};
    // Without TABLE_NAME this kind is refused before anything is sent, and the text in INDEX_NAME
    // would never be tried.
    if (String(kind) == u"indexcolumns" && String(restriction) != u"TABLE_NAME")
      r.emplace_back(u"TABLE_NAME", u"ord");
    // The loop goes on after a server error, but accepts one only for TABLE_CATALOG. Any other
    // restriction has to give an empty result without an error.
    try {
      EXPECT_EQ(m.Get(kind, r).RecordCount(), 0) << StringToUtf8(kind);
    } catch (const EMSError& e) {
      // No database has that name: the server refuses the text, nothing of it runs.
      EXPECT_EQ(StringToUtf8(restriction), "TABLE_CATALOG") << StringToUtf8(e.Message());
    }
  }
  // Had the text run, ord would be gone and the count would raise an error. An answer of 0 shows
  // that the table is there and still empty.
  EXPECT_EQ(Count(u"ord"), 0);
  EXPECT_EQ(Count(u"cust"), 2);
}

TEST_F(MetaDataInterop, KindsNoClassAnswers) {
  TLoggedMeta<TTDS7MetaData> m(Conn);
  m.Sent.clear();
  try {
    // The missing restriction is found on the client, so the message is the library's own and Sent
    // stays empty.
    m.Get(u"indexcolumns");
    ADD_FAILURE() << "answered";
  } catch (const Exception& e) {
    EXPECT_EQ(StringToUtf8(e.Message()), "Restriction TABLE_NAME must be set");
  }
  for (const Char* kind : {u"views", u"foreignkeys", u"UserTypes"}) {
    // Handlers are tried in order, so the one for server errors stands first. That keeps an error
    // from the server apart from a refusal by the library, which is the expected outcome.
    try {
      m.Get(kind);
      ADD_FAILURE() << StringToUtf8(kind) << " answered";
    } catch (const EMSError&) {
      ADD_FAILURE() << "sent to the server";
    } catch (const Exception& e) {
      // rfind with position 0 tests the start of the message only, so the spelling of the kind
      // that follows it is left open.
      EXPECT_EQ(StringToUtf8(e.Message()).rfind("Unsupported metadata kind: ", 0), 0u);
    }
  }
  EXPECT_TRUE(m.Sent.empty());
}

TEST_F(MetaDataAzureInterop, KindsAzureDoesNotAnswerAndItsIndexes) {
  TLoggedMeta<TTDS7MetaData> m(Conn);
  try {
    m.Get(u"views");
    ADD_FAILURE() << "answered";
  } catch (const Exception& e) {
    EXPECT_EQ(StringToUtf8(e.Message()),
              "Metadata kind views is not supported by Azure SQL Database");
  }
  EXPECT_EQ(Rows(m.Get(u"indexes", {{u"TABLE_NAME", u"cust"}, {u"INDEX_NAME", u"uq_cust_code"}}),
                 {u"TABLE_NAME", u"INDEX_NAME", u"UNIQUE"}),
            (TRows{{"cust", "uq_cust_code", "1"}}));
  ASSERT_FALSE(m.Sent.empty());
  // The last text sent must read sys.indexes, in contrast to the SQL Server 2000 class below,
  // whose text asks for user_name(o.uid).
  EXPECT_NE(m.Sent.back().find(u"sys.indexes"), String::npos);
}

TEST_F(MetaData2000Interop, TheOlderProcedures) {
  // Checks that the start options took effect. On a newer server the rest would exercise the older
  // class against the wrong catalog.
  ASSERT_EQ(Conn.ServerMajorVer(), 8);
  TLoggedMeta<TTDS7MetaData2000> m(Conn);
  // DATE_CREATED is null in this class, whereas the newer one fills in the dates.
  EXPECT_EQ(Sorted(Rows(m.Get(u"tables", {{u"TABLE_TYPE", u"TABLE"}, {u"TABLE_SCHEMA", u"dbo"}}),
                        {u"TABLE_NAME", u"TABLE_TYPE", u"DATE_CREATED"})),
            Sorted({{"cust", "TABLE", "<null>"},
                    {"ord", "TABLE", "<null>"},
                    {Hostile(), "TABLE", "<null>"}}));
  EXPECT_EQ(
      Rows(m.Get(u"tables", {{u"SCOPE", u"LOCAL"}, {u"TABLE_SCHEMA", u"dbo"}}), {u"TABLE_NAME"})
          .back(),
      (std::vector<std::string>{"v_cust"}));
  EXPECT_EQ(Rows(m.Get(u"procedures", {{u"PROCEDURE_SCHEMA", u"dbo"}}),
                 {u"PROCEDURE_NAME", u"OVERLOAD", u"DATE_CREATED"}),
            (TRows{{"get_cust", "1", "<null>"},
                   {"get_cust", "2", "<null>"},
                   {"put_rows", "1", "<null>"}}));
  // POSITION is the parameter's ordinal, DATA_TYPE its ODBC type (INTEGER 4, WVARCHAR -9).
  EXPECT_EQ(Rows(m.Get(u"procedureparameters", {{u"PROCEDURE_NAME", u"get_cust;1"}}),
                 {u"PROCEDURE_NAME", u"PARAMETER_NAME", u"POSITION", u"DATA_TYPE", u"DATA_LENGTH",
                  u"DATA_PRECISION"}),
            (TRows{{"get_cust;1", "@RETURN_VALUE", "0", "4", "4", "10"},
                   {"get_cust;1", "@id", "1", "4", "4", "10"},
                   {"get_cust;1", "@name", "2", "-9", "80", "40"},
                   {"get_cust;2", "@RETURN_VALUE", "0", "4", "4", "10"},
                   {"get_cust;2", "@code", "1", "12", "8", "8"}}));
  // The indexes read sysindexes with user_name; constraint columns need SQL Server 2008.
  EXPECT_NE(m.Get(u"indexes", {{u"TABLE_NAME", u"ord"}}).RecordCount(), 0);
  EXPECT_NE(m.Sent.back().find(u"user_name(o.uid)"), String::npos);
  // constraintcolumns must give an empty result without asking the server, so the number of texts
  // sent has to stay the same across the call.
  const size_t before = m.Sent.size();
  EXPECT_EQ(m.Get(u"constraintcolumns").RecordCount(), 0);
  EXPECT_EQ(m.Sent.size(), before);
  EXPECT_EQ(Rows(m.Get(u"indexcolumns", {{u"TABLE_NAME", u"ord"}, {u"INDEX_NAME", u"ix_ord_at"}}),
                 {u"COLUMN_NAME", u"SORT_ORDER"}),
            (TRows{{"at", "DESC"}, {"cust", "ASC"}}));
}
