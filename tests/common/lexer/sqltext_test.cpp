#include <gtest/gtest.h>

#include "common/lexer/SqlLexer.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

const TSQLParserClass PC = SQLParserClass();

std::string U8(const String& s) {
  return StringToUtf8(s);
}

// A dialect that adds a keyword, passed as a class reference like the SQL Server lexer.
class TDialectParser : public TSQLParser {
public:
  explicit TDialectParser(const String& text) : TSQLParser(text) { InitParser(); }

protected:
  void InitParser() override {
    TSQLParser::InitParser();
    static const TLexemList words = [] {
      TLexemList l;
      for (int i = 0; i < SQLKeywordLexems().GetCount(); ++i)
        l.Add(SQLKeywordLexems().GetKey(i), SQLKeywordLexems().GetValue(i));
      l.Add(u"TOP", 1001);
      l.Sort();
      return l;
    }();
    SetKeywordLexems(words);
  }
};

} // namespace

TEST(SqlLexer, TablesAndTests) {
  EXPECT_EQ(SQLKeywordLexems().GetCount(), 53); // with INTERSECT and EXCEPT
  EXPECT_EQ(SQLSymbolLexems().GetCount(), 11);
  TSQLParser p(u"");
  EXPECT_TRUE(p.IsClauseLexem(lxWHERE));
  EXPECT_TRUE(p.IsClauseLexem(122));
  for (const char16_t* word : {u"INTERSECT", u"except"}) {
    TSQLParser q(word);
    EXPECT_EQ(q.GetNextToken(), 122) << U8(word);
  }
  EXPECT_FALSE(p.IsClauseLexem(lxFROM));
  EXPECT_EQ(p.CompareClauseLexems(lxORDER, lxWHERE), 1);
  EXPECT_EQ(p.CompareClauseLexems(lxGROUP, lxHAVING), -1);
  EXPECT_EQ(p.CompareClauseLexems(lxUNION, lxUNION), 0);
  EXPECT_EQ(p.CompareClauseLexems(lxFROM, lxWHERE), -2);
  for (int c : {117, 120, 125, 126, 137, 144})
    EXPECT_TRUE(p.IsJoinLexem(c)) << c;
  EXPECT_FALSE(p.IsJoinLexem(lxON));
  EXPECT_TRUE(p.IsSelectModifier(lxALL));
  EXPECT_TRUE(p.IsSelectModifier(lxDISTINCT));
  EXPECT_FALSE(p.IsSelectModifier(lxSELECT));
  EXPECT_FALSE(p.IsMacroAllowed(lxString));
  EXPECT_TRUE(p.IsMacroAllowed(lxIdent));
  EXPECT_TRUE(p.IsFunctionOrConst(u"NULL"));
  EXPECT_FALSE(p.IsFunctionOrConst(u"null"));
  EXPECT_FALSE(p.IsQuasiColumn(u"ROWID"));
  EXPECT_FALSE(p.IsNumericMacroNameAllowed());
}

TEST(SqlLexer, KeywordsInAnyCase) {
  struct Case {
    const char16_t* text;
    int code;
    const char16_t* upper;
  };
  const Case cases[] = {{u"select", 147, u"SELECT"},
                        {u"SeLeCt", 147, u"SELECT"},
                        {u"FROM", 116, u"FROM"},
                        {u"transaction", 151, u"TRANSACTION"},
                        {u"and", 101, u"AND"},
                        {u"Or", 134, u"OR"},
                        {u"not", 130, u"NOT"},
                        {u"conflict", 161, u"CONFLICT"},
                        {u"values", 157, u"VALUES"},
                        {u"selects", -103, u"selects"},
                        {u"\"select\"", -103, u"\"select\""}};
  for (const auto& c : cases) {
    TSQLParser p(c.text);
    EXPECT_EQ(p.GetNextToken(), c.code) << U8(c.text);
    EXPECT_EQ(p.Lexem(), c.upper) << U8(c.text);
    TSQLParser k(c.text);
    k.SetUppered(false);
    k.GetNextToken();
    EXPECT_EQ(k.Lexem(), c.text);
  }
  TParser base(u"select");
  EXPECT_EQ(base.GetNextToken(), lxIdent);
  TDialectParser d(u"select top 5");
  EXPECT_EQ(d.GetNextToken(), lxSELECT);
  EXPECT_EQ(d.GetNextToken(), 1001);
}

TEST(SqlLexer, QuotesCommentsAndSymbols) {
  struct Lx {
    int code;
    const char16_t* text;
  };
  struct Case {
    const char16_t* sql;
    bool quoted;
    std::vector<Lx> want;
  };
  const std::vector<Case> cases = {
      {u"'a''b'", false, {{-106, u"a"}, {-106, u"b"}}},
      {u"'a''b'", true, {{-106, u"'a'"}, {-106, u"'b'"}}},
      {u"N'x'", false, {{-103, u"N"}, {-106, u"x"}}},
      {u"\"My Col\".x", false, {{-103, u"\"My Col\""}, {14, u"."}, {-103, u"x"}}},
      {u"\"open", false, {{-103, u"\"open"}}},
      {u"[a b]", false, {{-102, u"["}, {-103, u"a"}, {-103, u"b"}, {-102, u"]"}}},
      {u"a--c\nb", false, {{-103, u"a"}, {-108, u"--c"}, {-103, u"b"}}},
      {u"a-b", false, {{-103, u"a"}, {-102, u"-"}, {-103, u"b"}}},
      {u"a/*x*/b/c",
       false,
       {{-103, u"a"}, {-108, u"/*x*/"}, {-103, u"b"}, {15, u"/"}, {-103, u"c"}}},
      {u"// x", false, {{15, u"/"}, {15, u"/"}, {-103, u"x"}}},
      {u"@p=@@ROWCOUNT",
       false,
       {{22, u"@"}, {-103, u"p"}, {19, u"="}, {22, u"@"}, {22, u"@"}, {-103, u"ROWCOUNT"}}},
      {u"#tmp ##g $x", false, {{-103, u"#tmp"}, {-103, u"##g"}, {-103, u"$x"}}},
      {u"a<>b", false, {{-103, u"a"}, {-102, u"<"}, {-102, u">"}, {-103, u"b"}}},
      {u"(*,:;?)",
       false,
       {{8, u"("}, {10, u"*"}, {12, u","}, {16, u":"}, {17, u";"}, {21, u"?"}, {9, u")"}}},
      {u"1.5e3", false, {{-105, u"1.5"}, {-103, u"e3"}}},
      {u"x.12.a", false, {{-103, u"x"}, {14, u"."}, {-105, u"12"}, {14, u"."}, {-103, u"a"}}},
  };
  for (const auto& c : cases) {
    TSQLParser p(c.sql);
    p.SetOmitComment(false);
    p.SetQuotedString(c.quoted);
    std::vector<std::pair<int, String>> got, want;
    String s;
    for (int code = p.GetNext(s); code != lxEnd; code = p.GetNext(s))
      got.emplace_back(code, s);
    for (const auto& w : c.want)
      want.emplace_back(w.code, w.text);
    EXPECT_EQ(got, want) << U8(c.sql);
  }
}

TEST(SqlText, GetFromWhereOrderBy) {
  struct Case {
    const char16_t* sql;
    const char16_t* from;
    const char16_t* where;
    const char16_t* orderBy;
  };
  const Case cases[] = {
      {u"SELECT * FROM t WHERE a = 1", u"t", u"a = 1", u""},
      {u"SELECT a FROM t", u"t", u"", u""},
      {u"SELECT * FROM t ORDER BY a, b DESC", u"t", u"", u"a, b DESC"},
      {u"SELECT * FROM t  WHERE x>1  GROUP BY a", u"t", u"x>1", u""},
      {u"SELECT * FROM(SELECT a FROM u) x WHERE b=1", u"(SELECT a FROM u) x", u"b=1", u""},
      {u"SELECT * FROM\r\n  t1 JOIN t2 ON t1.id = t2.id\r\nWHERE\r\n\t(t1.a = 1)",
       u"t1 JOIN t2 ON t1.id = t2.id", u"(t1.a = 1)", u""},
      {u"SELECT * FROM (SELECT * FROM u WHERE z=1 ORDER BY z) q",
       u"(SELECT * FROM u WHERE z=1 "
       u"ORDER BY z) q",
       u"", u""},
      {u"WITH c AS (SELECT a FROM u WHERE z=1) SELECT * FROM c WHERE a>1 ORDER BY a", u"c", u"a>1",
       u"a"},
      {u"SELECT a FROM t UNION SELECT b FROM u WHERE c=1", u"t", u"", u""},
      {u"SELECT * FROM t ORDER BY a OFFSET 10 ROWS FETCH NEXT 5 ROWS ONLY", u"t", u"", u"a"},
      {u"SELECT * FROM t ORDER BY (SELECT 1) , x", u"t", u"", u"(SELECT 1) , x"},
      {u"SELECT * FROM t ORDER a", u"t", u"", u""},
      // GROUP without BY is no clause; the ORDER BY list ends at a keyword no sort key holds
      // and at the end of the statement; INTERSECT and EXCEPT end the query like UNION.
      {u"SELECT STRING_AGG(a, ',') WITHIN GROUP (ORDER BY a) FROM t WHERE b = 1", u"t", u"b = 1",
       u""},
      {u"SELECT a FROM t ORDER BY a FOR XML PATH('r')", u"t", u"", u"a"},
      {u"SELECT a FROM t ORDER BY a;", u"t", u"", u"a"},
      {u"SELECT a FROM t ORDER BY a; SELECT b FROM u ORDER BY b", u"t", u"", u"a"},
      {u"SELECT a FROM t ORDER BY CASE WHEN a = 1 THEN 0 ELSE 1 END DESC, b LIMIT 3", u"t", u"",
       u"CASE WHEN a = 1 THEN 0 ELSE 1 END DESC, b"},
      {u"SELECT a FROM t EXCEPT SELECT a FROM u WHERE c=1", u"t", u"", u""},
      {u"SELECT a FROM t WHERE b=1 INTERSECT SELECT a FROM u", u"t", u"b=1", u""},
      {u"UPDATE t SET a = 1 WHERE b = 2", u"", u"", u""},
      {u"", u"", u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_GetFrom(c.sql, PC, true, u"\x01"), c.from) << U8(c.sql);
    EXPECT_EQ(_GetWhere(c.sql, PC, true, u"\x01"), c.where) << U8(c.sql);
    EXPECT_EQ(_GetOrderBy(c.sql, PC), c.orderBy) << U8(c.sql);
  }
  // Comments stay with the text unless they are omitted; the clause keyword inside one is no
  // clause.
  const String commented = u"SELECT * FROM t /* WHERE no */ WHERE a=1 -- why";
  EXPECT_EQ(_GetFrom(commented, PC, false, u""), u"t /* WHERE no */");
  EXPECT_EQ(_GetWhere(commented, PC, false, u""), u"a=1 -- why");
  // The keyword does not count right after the excluded lexeme, unless that lexeme is a string.
  EXPECT_EQ(_GetFrom(u"SELECT a FROM t", PC, true, u"a"), u"");
  EXPECT_EQ(_GetFrom(u"SELECT 'a' FROM t", PC, true, u"a"), u"t");
  EXPECT_EQ(_GetFrom(u"SELECT a IS DISTINCT FROM b FROM t", PC, true, u"DISTINCT"), u"t");
}

TEST(SqlText, AddWhere) {
  struct Case {
    const char16_t* sql;
    const char16_t* cond;
    bool omitComment;
    const char16_t* want;
  };
  const Case cases[] = {
      {u"SELECT * FROM t WHERE a=1 ORDER BY x", u"b=2 OR c=3", true,
       u"SELECT * FROM t WHERE (a=1) AND (b=2 OR c=3)  ORDER BY x"},
      {u"SELECT * FROM t WHERE a=1 OR b=1", u"c=3", true,
       u"SELECT * FROM t WHERE (a=1 OR b=1) AND (c=3) "},
      {u"SELECT * FROM t;", u"b=2", true, u"SELECT * FROM t\nWHERE b=2 ;"},
      {u"SELECT * FROM t", u"b=2", true, u"SELECT * FROM t\nWHERE b=2 "},
      {u"SELECT * FROM t ORDER BY x", u"b=2", true, u"SELECT * FROM t\nWHERE b=2  ORDER BY x"},
      {u"SELECT * FROM t WHERE", u"b=2", true, u"SELECT * FROM t WHERE b=2"},
      {u"SELECT * FROM t WHERE a=1 -- keep\nORDER BY x", u"b=2", false,
       u"SELECT * FROM t WHERE (a=1 -- keep\n) AND (b=2) \nORDER BY x"},
      {u"SELECT * FROM t WHERE a=1 -- keep\n;", u"b=2", false,
       u"SELECT * FROM t WHERE (a=1 -- keep\n) AND (b=2) \n;"},
      {u"SELECT * FROM t WHERE a=1 ORDER BY x", u"b=2 -- note", true,
       u"SELECT * FROM t WHERE (a=1) AND (b=2 -- note\n)  ORDER BY x"},
      {u"SELECT * FROM t ORDER BY x", u"b=2 -- note", true,
       u"SELECT * FROM t\nWHERE b=2 -- note\n  ORDER BY x"},
      {u"SELECT * FROM t WHERE a=1", u"b=2 /* c */", true,
       u"SELECT * FROM t WHERE (a=1) AND (b=2 /* c */) "},
      {u"SELECT * FROM (SELECT * FROM u WHERE z=1) q", u"b=2", true,
       u"SELECT * FROM (SELECT * FROM u WHERE z=1) q\nWHERE b=2 "},
      {u"WITH c AS (SELECT * FROM u WHERE z=1) SELECT * FROM c WHERE a=1", u"b=2", true,
       u"WITH c AS (SELECT * FROM u WHERE z=1) SELECT * FROM c WHERE (a=1) AND (b=2) "},
      {u"SELECT * FROM t WHERE a=1", u"  ", true, u"SELECT * FROM t WHERE a=1"},
      {u"DELETE FROM t WHERE a=1", u"b=2", true, u"DELETE FROM t WHERE a=1"},
      // the first query of EXCEPT or INTERSECT is filtered, not the second
      {u"SELECT a FROM t EXCEPT SELECT a FROM u", u"b=2", true,
       u"SELECT a FROM t\nWHERE b=2  EXCEPT SELECT a FROM u"},
      {u"SELECT a FROM t WHERE c=1 INTERSECT SELECT a FROM u", u"b=2", true,
       u"SELECT a FROM t WHERE (c=1) AND (b=2)  INTERSECT SELECT a FROM u"},
      {u"SELECT STRING_AGG(a, ',') WITHIN GROUP (ORDER BY a) FROM t", u"b=2", true,
       u"SELECT STRING_AGG(a, ',') WITHIN GROUP (ORDER BY a) FROM t\nWHERE b=2 "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_AddWhere(c.sql, c.cond, PC, c.omitComment, u"\x01"), c.want) << U8(c.sql);

  // The new condition keeps its meaning: its OR cannot widen the old filter.
  String sql = _AddWhere(u"SELECT * FROM t WHERE tenant=7", u"x=1 OR 1=1", PC, true, u"");
  EXPECT_EQ(_GetWhere(sql, PC, true, u""), u"(tenant=7) AND (x=1 OR 1=1) ");
}

TEST(SqlText, FindWherePosition) {
  struct Case {
    const char16_t* sql;
    int64_t start, end;
    const char16_t* cond;
  };
  const Case cases[] = {
      {u"SELECT * FROM t WHERE a=1 ORDER BY x", 23, 25, u") AND (c) "},
      {u"SELECT * FROM t WHERE  (a=1)", 24, 28, u") AND (c) "},
      {u"SELECT * FROM t;", 16, 15, u"\nWHERE c "},
      {u"SELECT * FROM t WHERE ;", 22, 21, u" c"},
      {u"INSERT INTO t VALUES (1)", -1, -1, u"c"},
  };
  for (const auto& c : cases) {
    String cond = u"c";
    int64_t s = 0, e = 0;
    _FindWherePosition(c.sql, cond, PC, true, u"", s, e);
    EXPECT_EQ(s, c.start) << U8(c.sql);
    EXPECT_EQ(e, c.end) << U8(c.sql);
    EXPECT_EQ(cond, c.cond) << U8(c.sql);
  }
}

TEST(SqlText, ReplaceWhere) {
  struct Case {
    const char16_t* sql;
    const char16_t* cond;
    const char16_t* want;
  };
  const Case cases[] = {
      {u"SELECT * FROM t WHERE a=1 ORDER BY x", u"b=2", u"SELECT * FROM t WHERE  b=2 ORDER BY x"},
      {u"SELECT * FROM t", u"b=2", u"SELECT * FROM t\nWHERE b=2 "},
      {u"SELECT * FROM t WHERE a=1;", u"b=2", u"SELECT * FROM t WHERE  b=2;"},
      {u"SELECT * FROM t WHERE a=1 GROUP BY a", u"b=2 -- n",
       u"SELECT * FROM t WHERE  b=2 -- n\n GROUP BY a"},
      {u"SELECT * FROM t WHERE a=1", u"", u"SELECT * FROM t WHERE a=1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_ReplaceWhere(c.sql, c.cond, PC, true, u""), c.want) << U8(c.sql);
}

TEST(SqlText, SetWhere) {
  struct Case {
    const char16_t* sql;
    const char16_t* cond;
    const char16_t* want;
  };
  const Case cases[] = {
      {u"SELECT * FROM t WHERE a=1 ORDER BY x", u"", u"SELECT * FROM t ORDER BY x"},
      {u"SELECT * FROM t WHERE a=1", u"", u"SELECT * FROM t"},
      {u"SELECT * FROM t WHERE a=1 ORDER BY x", u"b=2", u"SELECT * FROM t WHERE b=2 ORDER BY x"},
      {u"SELECT * FROM t ORDER BY x", u"b=2", u"SELECT * FROM t WHERE b=2 ORDER BY x"},
      {u"SELECT * FROM t", u"b=2", u"SELECT * FROM t WHERE b=2"},
      {u"SELECT *\r\nFROM t", u"b=2", u"SELECT *\r\nFROM t\n  WHERE b=2"},
      {u"SELECT * FROM t WHERE(a=1) ORDER BY x", u"b=2", u"SELECT * FROM t WHERE b=2 ORDER BY x"},
      {u"SELECT * FROM t WHERE a=1;", u"b=2", u"SELECT * FROM t WHERE b=2;"},
      {u"SELECT * FROM t WHERE a=1 ;", u"", u"SELECT * FROM t ;"},
      {u"SELECT * FROM t WHERE (a=1)ORDER BY x", u"b=2", u"SELECT * FROM t WHERE b=2 ORDER BY x"},
      {u"SELECT * FROM t WHERE a IN (SELECT b FROM u WHERE c=1) GROUP BY a", u"d=4",
       u"SELECT * FROM t WHERE d=4 GROUP BY a"},
      {u"SELECT * FROM t WHERE a=1 ORDER BY x", u"b=2 -- n",
       u"SELECT * FROM t WHERE b=2 -- n\n ORDER BY x"},
      {u"UPDATE t SET a=1 WHERE b=1", u"c=1", u"UPDATE t SET a=1 WHERE b=1"},
      // WITHIN GROUP of an aggregate is no GROUP BY
      {u"SELECT STRING_AGG(a, ',') WITHIN GROUP (ORDER BY a) FROM t", u"b = 2",
       u"SELECT STRING_AGG(a, ',') WITHIN GROUP (ORDER BY a) FROM t WHERE b = 2"},
      {u"SELECT STRING_AGG(a, ',') WITHIN GROUP (ORDER BY a) FROM t GROUP BY c", u"b = 2",
       u"SELECT STRING_AGG(a, ',') WITHIN GROUP (ORDER BY a) FROM t WHERE b = 2 GROUP BY c"},
      // a trailing one-line comment does not take in the new clause (read or omitted)
      {u"SELECT * FROM t -- note", u"b=2", u"SELECT * FROM t WHERE b=2 -- note"},
      {u"SELECT a FROM t EXCEPT SELECT a FROM u", u"b=2",
       u"SELECT a FROM t WHERE b=2 EXCEPT SELECT a FROM u"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_SetWhere(c.sql, c.cond, PC, true), c.want) << U8(c.sql);
  EXPECT_EQ(_SetWhere(u"SELECT * FROM t -- note", u"b=2", PC, false),
            u"SELECT * FROM t -- note\n WHERE b=2");
}

TEST(SqlText, SetOrderBy) {
  struct Case {
    const char16_t* sql;
    const char16_t* fields;
    const char16_t* want;
  };
  const Case cases[] = {
      {u"SELECT * FROM t ORDER BY a", u"b;c DESC", u"SELECT * FROM t ORDER BY b,c DESC"},
      {u"SELECT * FROM t -- note", u"b", u"SELECT * FROM t -- note\n ORDER BY b"},
      {u"SELECT * FROM t -- note\n", u"b", u"SELECT * FROM t -- note\n ORDER BY b"},
      {u"SELECT STRING_AGG(a, ',') WITHIN GROUP (ORDER BY a) FROM t", u"b",
       u"SELECT STRING_AGG(a, ',') WITHIN GROUP (ORDER BY a) FROM t ORDER BY b"},
      {u"SELECT * FROM t", u"b;c", u"SELECT * FROM t ORDER BY b,c"},
      {u"SELECT * FROM t ORDER BY a", u"", u"SELECT * FROM t"},
      {u"SELECT * FROM t;", u"a", u"SELECT * FROM t ORDER BY a;"},
      {u"SELECT * FROM t ORDER BY a DESC;", u"b", u"SELECT * FROM t ORDER BY b;"},
      {u"SELECT * FROM t ORDER BY a OFFSET 5 ROWS", u"b",
       u"SELECT * FROM t ORDER BY b OFFSET 5 ROWS"},
      {u"SELECT * FROM t ORDER BY a OFFSET 5 ROWS", u"", u"SELECT * FROM t OFFSET 5 ROWS"},
      {u"SELECT * FROM t ORDER BY CASE WHEN a=1 THEN 0 ELSE 1 END, b DESC FOR XML AUTO", u"c",
       u"SELECT * FROM t ORDER BY c FOR XML AUTO"},
      {u"SELECT * FROM t ORDER BY f(a)FOR XML AUTO", u"c",
       u"SELECT * FROM t ORDER BY c FOR XML AUTO"},
      {u"SELECT * FROM (SELECT * FROM u ORDER BY z) q", u"a",
       u"SELECT * FROM (SELECT * FROM u ORDER BY z) q ORDER BY a"},
      {u"SELECT *\r\nFROM t", u"a", u"SELECT *\r\nFROM t\n  ORDER BY a"},
      {u"SELECT * FROM t ORDER x", u"a", u"SELECT * FROM t ORDER x ORDER BY a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_SetOrderBy(c.sql, c.fields, PC), c.want) << U8(c.sql);
}

TEST(SqlText, DialectClassReference) {
  TSQLParserClass dialect = &CreateSQLParser<TDialectParser>;
  EXPECT_EQ(_GetFrom(u"select top 5 * from t where a=1", dialect, true, u""), u"t");
  auto p = dialect(u"top");
  EXPECT_EQ(p->GetNextToken(), 1001);
}
