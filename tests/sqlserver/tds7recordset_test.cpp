// The TDS 7 record set without a server: field descriptors from column records, database type
// codes, table names and aliases read from the SQL text, key, identity and timestamp fields,
// and the cursor options sent and granted.
#include <gtest/gtest.h>

#include "rtl/Strings.h"
#include "sqlserver/Tds7RecordSet.h"
#include "sqlserver/platform/MSParser.h"
#include "tds/Tds7Session.h"

using namespace lorq;

namespace {

// Supplies the record set with SQL text and a parser class without a server. FillTablesAliases
// works from the text set here, and Execute stays empty because these tests call the record set's
// methods directly.
class TTextCommand : public TQxCommand {
public:
  TSQLParserClass GetParserClass() const override { return MSParserClass(); }
  void Execute() override {}
};

// A record set over a context whose column records the test writes.
class TFixture : public TTDSRecordSetSource {
public:
  // The version goes into the session before a test adds columns, since the same size can mean
  // different types by version. SetSource comes last, when the members that the Source methods
  // hand out have been built.
  explicit TFixture(uint32_t Version = 0x74000004) {
    Session.SetTdsVersion(Version);
    RS.SetSource(this);
  }
  TQxCommand& SourceCommand() override { return Command; }
  TTDS7Context& SourceContext() override { return Context; }
  TTDS7CursorRequests& SourceCursor() override { return Cursor; }
  // Nothing to open: the column records are already in Context, put there by Column.
  void OpenResult() override {}
  void CloseResult() override {}

  // Appends one column record as if the server had described it. The default flags 0x0009 make it
  // nullable (bit 0) and not read-only (bit 3). Change the returned record before the next Column
  // call, because adding a column may move the earlier ones.
  TTdsColumnInfo& Column(uint8_t Type, int32_t Size, uint16_t Precision = 0, uint16_t Scale = 0,
                         uint16_t Flags = 0x0009) {
    TTdsColumnInfo& c = Context.Columns.emplace_back();
    c.Name = u"c" + IntToStr(static_cast<int64_t>(Context.Columns.size()));
    c.TdsFieldType = Type;
    // The type byte is the index into the context's type table, so Type has to be a code that the
    // table holds.
    c.TypeRec = &(*Context.TypeTable)[Type];
    c.Size = Size;
    c.Precision = Precision;
    c.Scale = Scale;
    c.Flags = Flags;
    // Ordinals count from zero while the names count from one: the first column is c1 with ordinal
    // 0.
    c.ColumnOrdinal = static_cast<uint16_t>(Context.Columns.size() - 1);
    return c;
  }
  // Starts from a fresh descriptor each time, so nothing set for an earlier column can show up in
  // this one. Index counts from zero.
  TMSFieldDesc Describe(int Index) {
    TMSFieldDesc f;
    RS.FillFieldDesc(f, Index);
    return f;
  }
  // Columns pile up in the context over a test, so the one just added is the last. This lets a
  // single fixture serve a whole table of cases.
  TMSFieldDesc DescribeLast() { return Describe(static_cast<int>(Context.Columns.size()) - 1); }

  // The order of these members matters: Context keeps a pointer to Session and Cursor is built on
  // Context, so each must come after what it uses. RS is last and is therefore destroyed first,
  // while its source is still whole.
  TTDS7Session Session;
  TTDS7Context Context{&Session};
  TTDS7CursorRequests Cursor{Context};
  TTextCommand Command;
  TTDS7RecordSet RS;
};

// For text, isLong and fixed choose among the codes of one family: dtString gives 317 when fixed
// and 318 when not, and dtMemo moves from 318 to 319 when long.
TEST(Tds7RecordSet, DatabaseTypeCodes) {
  struct Case {
    uint16_t internal;
    bool isLong, fixed, timestamp;
    // The length decides only where one internal type covers several database types: dtCurrency
    // gives 307 for 10 and 308 for 19, and dtDateTime gives 312, 311 and 315 for 4, 8 and 27.
    int32_t dbLength;
    // Zero means that the internal type has no database type code, as for dtInt8 and dtTable.
    uint16_t code;
  } cases[] = {
      {dtString, false, true, false, 10, 317},
      {dtString, false, false, false, 10, 318},
      {dtExtString, true, false, false, 0, 319},
      {dtMemo, false, false, false, 0, 318},
      {dtMemo, true, false, false, 0, 319},
      {dtWideString, false, true, false, 5, 320},
      {dtWideString, false, false, false, 5, 321},
      {dtExtWideString, true, false, false, 0, 322},
      {dtWideMemo, false, false, false, 0, 321},
      {dtInt16, false, false, false, 0, 303},
      {dtUInt16, false, false, false, 0, 303},
      {dtInt32, false, false, false, 0, 304},
      {dtUInt32, false, false, false, 0, 304},
      {dtInt64, false, false, false, 0, 305},
      {dtUInt8, false, false, false, 0, 302},
      {dtInt8, false, false, false, 0, 0},
      {dtSingle, false, false, false, 0, 310},
      {dtFloat, false, false, false, 0, 309},
      {dtCurrency, false, false, false, 10, 307},
      {dtCurrency, false, false, false, 19, 308},
      {dtBCD, false, false, false, 0, 306},
      {dtFMTBCD, false, false, false, 0, 306},
      {dtDate, false, false, false, 0, 313},
      {dtTime, false, false, false, 0, 314},
      {dtDateTime, false, false, false, 4, 312},
      {dtDateTime, false, false, false, 8, 311},
      {dtDateTime, false, false, false, 27, 315},
      {dtSQLTimeStamp, false, false, false, 0, 315},
      {dtSQLTimeStampOffset, false, false, false, 0, 316},
      {dtBoolean, false, false, false, 0, 301},
      {dtBytes, false, false, true, 8, 326},
      {dtVarBytes, false, false, false, 8, 324},
      {dtExtVarBytes, false, false, false, 80, 324},
      {dtBlob, false, false, false, 0, 325},
      {dtVariant, false, false, false, 0, 328},
      {dtGuid, false, false, false, 0, 327},
      {dtXML, false, false, false, 0, 329},
      {dtTable, false, false, false, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetDBType(c.internal, c.isLong, c.fixed, c.timestamp, c.dbLength), c.code)
        << "type " << c.internal << " length " << c.dbLength;
}

// Sizes in column records are bytes, lengths in descriptors are characters: nvarchar of 100 bytes
// has length 50. A GUID takes 16 bytes but has length 38, its text form of 32 digits, four hyphens
// and two braces. Long types report length 0 whatever size the server sent.
TEST(Tds7RecordSet, TextAndBinaryColumns) {
  TFixture x;
  struct Case {
    uint8_t type;
    int32_t size;
    // Short and long values of one type differ in internal type: varchar of 31 is dtString, of 40
    // dtExtString. In sub, 0x8000 marks the wide types and 0x0005 the fixed-length character
    // types, so nchar has both, 0x8005, while fixed binary has neither.
    uint16_t dataType, sub;
    int32_t length, dbLength;
    uint16_t dbType;
    bool fixed;
  } cases[] = {
      {TDS_BIGVARCHAR, 40, dtExtString, 0, 40, 40, 318, false},
      {TDS_BIGVARCHAR, 31, dtString, 0, 31, 31, 318, false},
      {TDS_BIGCHAR, 10, dtString, 0x0005, 10, 10, 317, true},
      {TDS_NVARCHAR, 100, dtExtWideString, 0x8000, 50, 50, 321, false},
      {TDS_NCHAR, 20, dtWideString, 0x8005, 10, 10, 320, true},
      {TDS_BIGVARBINARY, 16, dtVarBytes, 0, 16, 16, 324, false},
      {TDS_BIGVARBINARY, 40, dtExtVarBytes, 0, 40, 40, 324, false},
      {TDS_BIGBINARY, 4, dtBytes, 0, 4, 4, 324, true},
      {TDS_GUID, 16, dtGuid, 0, 38, 16, 327, false},
      {TDS_TEXT, 0x7FFFFFFF, dtMemo, 0, 0, 0, 319, false},
      {TDS_NTEXT, 0x7FFFFFFE, dtWideMemo, 0x8000, 0, 0, 322, false},
      {TDS_IMAGE, 0x7FFFFFFF, dtBlob, 0, 0, 0, 325, false},
  };
  for (const Case& c : cases) {
    x.Column(c.type, c.size);
    const TMSFieldDesc f = x.DescribeLast();
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " size " << c.size);
    EXPECT_EQ(f.DataType, c.dataType);
    EXPECT_EQ(f.SubDataType, c.sub);
    EXPECT_EQ(f.Length, c.length);
    EXPECT_EQ(f.DBLength, c.dbLength);
    EXPECT_EQ(f.DBType, c.dbType);
    EXPECT_EQ(f.Fixed, c.fixed);
    // Expected from the type byte, not from the size: only text, ntext and image are long in this
    // table.
    EXPECT_EQ(f.IsLong, c.type == TDS_TEXT || c.type == TDS_NTEXT || c.type == TDS_IMAGE);
  }
}

// From 7.2 on, size 0xFFFF is the mark of a max type and not a length. A wide memo needs both
// UnicodeFields and WideMemos; with either one off, nvarchar(max) becomes dtMemo. varchar(max) is
// dtMemo even with both on.
TEST(Tds7RecordSet, MaxTypesByVersionAndOptions) {
  struct Case {
    uint32_t version;
    uint8_t type;
    bool unicode, wideMemos;
    uint16_t dataType;
  } cases[] = {
      {0x72090002, TDS_NVARCHAR, true, true, dtWideMemo},
      {0x72090002, TDS_NVARCHAR, true, false, dtMemo},
      {0x72090002, TDS_NVARCHAR, false, true, dtMemo},
      {0x74000004, TDS_BIGVARCHAR, true, true, dtMemo},
      {0x74000004, TDS_BIGVARBINARY, true, true, dtBlob},
      // Before 7.2 a size of 0xFFFF is an ordinary (wide) length.
      {0x71000001, TDS_NVARCHAR, true, true, dtExtWideString},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, because the version is given to the session in the constructor.
    TFixture x(c.version);
    x.RS.UnicodeFields = c.unicode;
    x.RS.WideMemos = c.wideMemos;
    x.Column(c.type, 0xFFFF);
    const TMSFieldDesc f = x.DescribeLast();
    EXPECT_EQ(f.DataType, c.dataType) << std::hex << c.version << " " << int(c.type);
    // A max type has no length of its own, so zero is expected. The 7.1 case is checked for its
    // type only.
    if (c.version >= 0x72090002) {
      EXPECT_EQ(f.Length, 0);
    }
  }
}

TEST(Tds7RecordSet, NumbersDatesAndMappingRules) {
  TFixture x;
  // Money from COLMETADATA has no precision: length 19, money; a column record with
  // precision 10 is smallmoney.
  x.Column(TDS_MONEYN, 8);
  TMSFieldDesc f = x.DescribeLast();
  EXPECT_EQ(f.DataType, dtCurrency);
  EXPECT_EQ(f.Length, 19);
  EXPECT_EQ(f.DBType, 308);
  // Precision 10 is what tells smallmoney apart here, giving length 10 and code 307 where the
  // column above, with precision 0, gave 19 and 308.
  x.Column(TDS_MONEYN, 4, 10, 4);
  f = x.DescribeLast();
  EXPECT_EQ(f.Length, 10);
  EXPECT_EQ(f.DBType, 307);
  // Integers are 64-bit whatever their width; tinyint stays unsigned 8-bit.
  x.Column(TDS_INTN, 4);
  EXPECT_EQ(x.DescribeLast().DataType, dtInt64);
  x.Column(TDS_INT1, 1);
  f = x.DescribeLast();
  EXPECT_EQ(f.DataType, dtUInt8);
  EXPECT_EQ(f.Size, 1);
  // datetime2(3) keeps its scale; time and datetimeoffset too.
  x.Column(TDS_DATETIME2N, 7, 0, 3);
  f = x.DescribeLast();
  EXPECT_EQ(f.DataType, dtSQLTimeStamp);
  EXPECT_EQ(f.Scale, 3);
  // The length does not follow the scale: 27 is the text form with seven fraction digits, although
  // this column has three. It is also the length that gives dtDateTime the code 315.
  EXPECT_EQ(f.Length, 27);
  x.Column(TDS_DATETIMEOFFSETN, 10, 0, 7);
  f = x.DescribeLast();
  EXPECT_EQ(f.DataType, dtSQLTimeStampOffset);
  EXPECT_EQ(f.DBType, 316);
  // A datetime mapped by a rule to SQL time stamp takes the type's default scale.
  TMSMapRules rules;
  // The rule is looked up by database type code, 311, which is the code of an 8-byte datetime, and
  // puts dtSQLTimeStamp in place of the usual internal type.
  rules.AddRule({311, -1, -1, -1, -1, dtSQLTimeStamp});
  x.RS.MapRules = &rules;
  x.Column(TDS_DATETIMN, 8);
  f = x.DescribeLast();
  EXPECT_EQ(f.DataType, dtSQLTimeStamp);
  // The column record above has scale 0, so the 3 comes from the type and not from the server's
  // description.
  EXPECT_EQ(f.Scale, 3);
  // The record set holds only a pointer to the rules, and rules is destroyed before x at the end
  // of the test, so the pointer is cleared once it has served.
  x.RS.MapRules = nullptr;

  // Decimals: float unless BCD or FMTBCD is enabled for the command.
  struct Dec {
    // With sensible on, the precision and scale choose: (12,2) fits dtBCD and (20,2) goes to
    // dtFMTBCD, or to dtFloat when FMTBCD is off. With sensible off, enabled BCD is taken even for
    // (20,6).
    bool bcd, fmt, sensible;
    uint16_t precision, scale;
    uint16_t dataType;
    int32_t length, resultScale;
  } decs[] = {
      {false, false, false, 20, 5, dtFloat, 20, 5}, {false, true, false, 20, 5, dtFMTBCD, 20, 5},
      {true, true, true, 12, 2, dtBCD, 12, 2},      {true, true, true, 20, 2, dtFMTBCD, 20, 2},
      {true, false, false, 20, 6, dtBCD, 20, 6},    {true, false, true, 20, 2, dtFloat, 20, 2},
  };
  for (const Dec& d : decs) {
    // Both switches are set in every round, since the command is shared and would otherwise keep
    // the last case's values.
    x.Command.SetEnableBCD(d.bcd);
    x.Command.SetEnableFMTBCD(d.fmt);
    x.RS.SensibleBCDMapping = d.sensible;
    x.Column(TDS_DECIMALN, 13, d.precision, d.scale);
    f = x.DescribeLast();
    SCOPED_TRACE(testing::Message() << d.bcd << d.fmt << d.sensible << " " << d.precision);
    EXPECT_EQ(f.DataType, d.dataType);
    EXPECT_EQ(f.SubDataType, 202);
    EXPECT_EQ(f.Length, d.length);
    EXPECT_EQ(f.Scale, d.resultScale);
    // The code describes the server's column, not the field chosen for it: a decimal mapped to
    // dtFloat still has 306, where GetDBType gives 309 for dtFloat itself.
    EXPECT_EQ(f.DBType, 306);
  }
}

TEST(Tds7RecordSet, FlagsAndTables) {
  TFixture x;
  // TableNumber counts from one into this list, so number 1 is dbo.t and number 4 is plain.
  x.Context.TableNames = {u"dbo.t", u"srv.db.[my schema].[t x]", u"a.b.c.d.e", u"plain"};
  struct Case {
    // Bit 0 is nullable and its absence makes the field required; no update bits (0x0000) make it
    // read-only; 0x0010 is identity, 0x2000 hidden and 0x4000 key.
    uint16_t flags;
    uint8_t table;
    // These come from the column record beside the flags, and either source is enough: a column is
    // a key by 0x4000 or by key, hidden by 0x2000 or by hidden. An expression is read-only even
    // when its flags allow updates.
    bool hidden, key, expression;
    bool readOnly, required, identity, wantHidden, wantKey;
  } cases[] = {
      {0x0008, 1, false, false, false, false, true, false, false, false},
      {0x0009, 1, false, false, true, true, false, false, false, false},
      {0x0000, 1, false, false, false, true, true, false, false, false},
      {0x0018, 1, false, true, false, false, true, true, false, true},
      {0x4008, 1, false, false, false, false, true, false, false, true},
      {0x2008, 1, false, false, false, false, true, false, true, false},
      {0x0008, 1, true, false, false, false, true, false, true, false},
  };
  for (const Case& c : cases) {
    TTdsColumnInfo& col = x.Column(TDS_INT4, 4, 0, 0, c.flags);
    col.TableNumber = c.table;
    col.IsHidden = c.hidden;
    col.IsKey = c.key;
    col.IsExpression = c.expression;
    const TMSFieldDesc f = x.DescribeLast();
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    EXPECT_EQ(f.ReadOnly, c.readOnly);
    EXPECT_EQ(f.Required, c.required);
    EXPECT_EQ(f.IsAutoIncrement, c.identity);
    EXPECT_EQ(f.Hidden, c.wantHidden);
    EXPECT_EQ(f.IsKey, c.wantKey);
    EXPECT_EQ(f.BaseSchemaName, u"dbo");
    EXPECT_EQ(f.BaseTableName, u"t");
  }
  // Every column of one table shares its table info.
  ASSERT_EQ(x.RS.TablesInfo().size(), 1u);
  // The table info keeps the name as the server wrote it, while the descriptor gets the separate
  // parts.
  EXPECT_EQ(x.RS.TablesInfo()[0]->TableName, u"dbo.t");
  EXPECT_TRUE(x.RS.TablesInfo()[0]->FlagInternal);

  // Parts are read from the right: table, schema, catalog. The server part srv goes into none of
  // the fields checked here, and the brackets are taken off.
  x.Column(TDS_INT4, 4).TableNumber = 2;
  TMSFieldDesc f = x.DescribeLast();
  EXPECT_EQ(f.BaseCatalogName, u"db");
  EXPECT_EQ(f.BaseSchemaName, u"my schema");
  EXPECT_EQ(f.BaseTableName, u"t x");
  EXPECT_EQ(static_cast<TSqlTableInfo*>(f.TableInfo)->BaseTableName, u"t x");
  x.Column(TDS_INT4, 4).TableNumber = 4;
  EXPECT_EQ(x.DescribeLast().BaseTableName, u"plain");
  // Four parts are the most a name can have, so describing this column must throw, with the count
  // and the full name in the message.
  x.Column(TDS_INT4, 4).TableNumber = 3;
  try {
    x.DescribeLast();
    ADD_FAILURE() << "a five-part name was taken";
  } catch (const EKqError& e) {
    EXPECT_EQ(e.Message(), u"Wrong amount of parameters 5 in TableName a.b.c.d.e");
  }
}

TEST(Tds7RecordSet, SplitTableNames) {
  struct Case {
    const char16_t* name;
    // A dot inside brackets does not split, and a doubled closing bracket stands for one: [c]]d]
    // becomes c]d. An empty part is left out, so db..t gives two parts and not three.
    std::vector<String> parts;
  } cases[] = {
      {u"t", {u"t"}},
      {u"dbo.t", {u"dbo", u"t"}},
      {u"[a.b].[c]]d]", {u"a.b", u"c]d"}},
      {u"srv.db.dbo.t", {u"srv", u"db", u"dbo", u"t"}},
      {u"db..t", {u"db", u"t"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitTableName(c.name), c.parts) << StringToUtf8(c.name);
}

// The catalog is dropped when it is the current database, compared without regard to case.
// Brackets are added only where a part needs them: for a space, for a reserved word such as order,
// or for a closing bracket, which is then doubled.
TEST(SqlRecordSet, GenerateTableNames) {
  struct Case {
    const char16_t *catalog, *schema, *name, *current, *want;
  } cases[] = {
      {u"", u"", u"t", u"db", u"t"},
      {u"", u"dbo", u"t", u"db", u"dbo.t"},
      {u"db", u"dbo", u"t", u"db", u"dbo.t"},
      {u"DB", u"dbo", u"t", u"db", u"dbo.t"},
      {u"other", u"dbo", u"t", u"db", u"other.dbo.t"},
      {u"my db", u"dbo", u"order", u"db", u"[my db].dbo.[order]"},
      {u"", u"", u"a]b", u"db", u"[a]]b]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GenerateTableName(c.catalog, c.schema, c.name, c.current), String(c.want))
        << StringToUtf8(c.want);
}

// The table infos FillTablesAliases leaves: "name alias" each.
std::vector<std::string> Aliases(const String& Sql, std::vector<String> Known = {},
                                 bool* Modified = nullptr) {
  TFixture x;
  x.Command.SetSQL(Sql);
  // Known tables go in first with FlagInternal set, like those that come from column records, so
  // that the SQL text is matched against them.
  for (const String& k : Known) {
    auto t = x.RS.CreateTableInfo();
    t->TableName = k;
    t->FlagInternal = true;
    x.RS.TablesInfo().push_back(std::move(t));
  }
  // shop is the current database, so a name that starts with it loses that part: shop.dbo.t
  // becomes dbo.t.
  x.RS.FillTablesAliases(u"shop");
  if (Modified) *Modified = x.RS.TableInfoWasModified();
  std::vector<std::string> r;
  // A table without an alias leaves a trailing blank, which is why the expected strings include
  // "dbo.t ".
  for (auto& t : x.RS.TablesInfo())
    r.push_back(StringToUtf8(t->TableName) + " " + StringToUtf8(t->TableAlias));
  return r;
}

TEST(SqlRecordSet, TablesAndAliases) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Aliases(u"SELECT * FROM dbo.Orders o JOIN Customers c ON o.id = c.oid"),
            (V{"dbo.Orders o", "Customers c"}));
  EXPECT_EQ(Aliases(u"SELECT * FROM dbo.Orders AS o LEFT OUTER JOIN Customers AS c ON 1=1 "
                    u"WHERE o.x > 1"),
            (V{"dbo.Orders o", "Customers c"}));
  // Tables inside a derived table take the alias of the derived table, as that is the name the
  // outer query knows them by.
  EXPECT_EQ(Aliases(u"SELECT * FROM (SELECT a FROM t1, t2) x"), (V{"t1 x", "t2 x"}));
  EXPECT_EQ(Aliases(u"SELECT * FROM shop.dbo.t"), (V{"dbo.t "}));
  EXPECT_EQ(Aliases(u"SELECT * FROM other.dbo.t z"), (V{"other.dbo.t z"}));
  // Only the outer FROM counts: src, read inside the WITH clause, is not listed.
  EXPECT_EQ(Aliases(u"WITH q AS (SELECT a FROM src) SELECT * FROM q"), (V{"q "}));
  EXPECT_EQ(Aliases(u"SELECT * FROM [my table] m, b"), (V{"[my table] m", "b "}));
  EXPECT_EQ(Aliases(u"SELECT * FROM a WHERE x = 1 UNION SELECT * FROM b"), (V{"a ", "b "}));
  EXPECT_EQ(Aliases(u"SELECT * FROM t1 /* c */ , t2 ORDER BY 1"), (V{"t1 ", "t2 "}));
  EXPECT_EQ(Aliases(u"UPDATE t SET a = 1"), V{});
  // A single table under the server's spelling: the SQL's spelling becomes its alias.
  EXPECT_EQ(Aliases(u"SELECT * FROM Orders", {u"dbo.Orders"}), (V{"dbo.Orders Orders"}));
  // The same name: the known table info is used, nothing added.
  bool modified = true;
  EXPECT_EQ(Aliases(u"SELECT * FROM dbo.Orders", {u"dbo.Orders"}, &modified), (V{"dbo.Orders "}));
  // modified was set to true beforehand, so false here shows that the call reported no change.
  EXPECT_FALSE(modified);
  // a is matched, b stays although the SQL does not name it, and c is added at the end, which
  // counts as a modification.
  EXPECT_EQ(Aliases(u"SELECT * FROM a, c", {u"a", u"b"}, &modified), (V{"a ", "b ", "c "}));
  EXPECT_TRUE(modified);
}

TEST(SqlRecordSet, KeyIdentityAndTimestampFields) {
  TFixture x;
  auto t1 = std::make_unique<TSqlTableInfo>();
  auto t2 = std::make_unique<TSqlTableInfo>();
  // The plain pointers are taken before the moves below. They stay valid, since moving a
  // unique_ptr does not move its object.
  TQxTableInfo* a = t1.get();
  TQxTableInfo* b = t2.get();
  x.RS.TablesInfo().push_back(std::move(t1));
  x.RS.TablesInfo().push_back(std::move(t2));
  x.RS.SetUpdatingTable(a);
  struct Def {
    const char16_t* name;
    TQxTableInfo* table;
    bool key, identity, timestamp, hidden, internal;
  } defs[] = {
      {u"id", a, true, false, false, false, false},
      {u"id", a, true, false, false, false, false}, // the same column twice
      {u"seq", a, false, true, false, false, false},
      {u"other", b, true, false, false, false, false},
      {u"bseq", b, false, true, false, false, false},
      {u"rv", a, false, false, true, false, false},
      {u"rv2", a, false, false, true, true, false},
      {u"intern", a, true, false, false, false, true},
      {u"seq2", a, false, true, false, false, false},
  };
  for (const Def& d : defs) {
    auto f = std::make_unique<TMSFieldDesc>();
    f->Name = f->ActualName = d.name;
    f->BaseTableName = d.table == a ? u"a" : u"b";
    f->TableInfo = d.table;
    f->IsKey = d.key;
    f->IsAutoIncrement = d.identity;
    f->IsTimestamp = d.timestamp;
    f->Hidden = d.hidden;
    f->IsInternal = d.internal;
    f->DataType = dtInt32;
    x.RS.AddField(std::move(f));
  }
  std::vector<TSqlFieldDesc*> keys;
  // With false only the updating table counts. Identity fields join the key fields, a column
  // selected twice is listed once and the internal field is left out, so nine fields come down to
  // three.
  x.RS.FillKeyFieldDescs(keys, false);
  std::vector<std::string> names;
  for (auto* k : keys)
    names.push_back(StringToUtf8(k->Name));
  EXPECT_EQ(names, (std::vector<std::string>{"id", "seq", "seq2"}));
  // The same vector is passed again and ends with five entries, not eight, so the first call's
  // three are not counted twice.
  x.RS.FillKeyFieldDescs(keys, true);
  EXPECT_EQ(keys.size(), 5u); // other and bseq of the second table join

  x.RS.ReadOnlyIdentity = true;
  x.RS.DetectIdentityField();
  ASSERT_NE(x.RS.IdentityField(), nullptr);
  EXPECT_EQ(x.RS.IdentityField()->Name, u"seq"); // the first of the updating table
  ASSERT_NE(x.RS.TimestampField(), nullptr);
  EXPECT_EQ(x.RS.TimestampField()->Name, u"rv"); // the hidden one is passed over
  EXPECT_TRUE(x.RS.SqlField(5).ReadOnly);        // bseq: identity of the other table
  // SqlField counts from one: 1 is the first id, which is a key but no identity and stays
  // writable.
  EXPECT_FALSE(x.RS.SqlField(1).ReadOnly);
}

TEST(Tds7Cursor, OptionsSentAndTypesGranted) {
  struct Case {
    TMSCursorType type;
    // The lowest digit of scroll names the type with the same values that GrantedCursorType reads:
    // 1 keyset, 2 dynamic, 8 static. A default result set sends zero for both options, and a base
    // table cursor sends the same as a dynamic one.
    int32_t scroll, cc;
  } cases[] = {
      {TMSCursorType::ctDefaultResultSet, 0, 0},
      {TMSCursorType::ctStatic, 0x00088008, 0x00018001},
      {TMSCursorType::ctKeyset, 0x00018001, 0x0004C004},
      {TMSCursorType::ctDynamic, 0x00038002, 0x00048004},
      {TMSCursorType::ctBaseTable, 0x00038002, 0x00048004},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CursorScrollOption(c.type), c.scroll);
    EXPECT_EQ(CursorConcurrencyOption(c.type), c.cc);
  }
  // The higher bits do not disturb the answer: 0x00018001 is read by its low 1. With 0x03 both the
  // keyset and the dynamic bit are set, and keyset wins.
  EXPECT_EQ(GrantedCursorType(0x00018001), TMSCursorType::ctKeyset);
  EXPECT_EQ(GrantedCursorType(0x08), TMSCursorType::ctStatic); // a keyset downgraded
  EXPECT_EQ(GrantedCursorType(0x02), TMSCursorType::ctDynamic);
  EXPECT_EQ(GrantedCursorType(0x03), TMSCursorType::ctKeyset);
  // 0x100 has none of the known type bits and is refused like 0x04 and 0x10. The message pads to
  // at least two hex digits, so 0x04 appears as 04 and 0x100 as 100.
  for (int32_t bad : {0x04, 0x10, 0x100}) {
    try {
      GrantedCursorType(bad);
      ADD_FAILURE() << bad;
    } catch (const EKqError& e) {
      EXPECT_EQ(e.Message(), Format(u"Unknown cursor type %.2X", bad));
    }
  }
}

} // namespace
