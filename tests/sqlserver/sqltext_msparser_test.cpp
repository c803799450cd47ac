// The SQL text functions given TMSParser as their parser class, on T-SQL statements with the
// names SQL Server users write ([Order Details], [Customer's name], names holding keywords,
// quotes and "--"), OPTION hints, UNION branches and CTEs. Every result is read again by
// python3-sqlparse: the clause must sit where SQL Server reads it, every other clause unchanged.
#include <gtest/gtest.h>

#include "SqlparseRun.h"
#include "rtl/Strings.h"
#include "sqlserver/platform/MSParser.h"

using namespace lorq;

namespace {

using Clauses = std::vector<std::pair<std::string, std::string>>;

// sqlparse's clauses of each text, at the statement's own level.
std::vector<Clauses> SqlparseClauses(const std::vector<String>& texts) {
  std::vector<Clauses> out;
  for (const auto& lines : RunSqlparse("sqlparse_clauses.py", texts)) {
    Clauses& c = out.emplace_back();
    for (const auto& s : lines) {
      size_t tab = s.find('\t');
      c.emplace_back(s.substr(0, tab), tab == std::string::npos ? "" : s.substr(tab + 1));
    }
  }
  return out;
}

std::string Names(const Clauses& c) {
  std::string r;
  for (const auto& [name, text] : c)
    r += (r.empty() ? "" : " ") + name;
  return r;
}

const std::string* Find(const Clauses& c, const std::string& name) {
  for (const auto& [n, text] : c)
    if (n == name) return &text;
  return nullptr;
}

const TSQLParserClass MS = MSParserClass();

} // namespace

TEST(SqlTextMSParser, ChangedClauseLandsWhereSqlServerReadsIt) {
  struct Case {
    const char16_t* sql;
    String result;
    std::string clauses; // sqlparse's clause names of the result
    std::string changed; // the one clause whose text may differ from the original
    std::string newText; // its text in the result ("" with "-": the clause is gone)
  };
  const String kOrderDetails = u"[Order Details]";
  const std::vector<Case> cases = {
      // A condition joins the old one; the hint stays last.
      {u"SELECT [Order Details].[Qty] FROM [Order Details] WHERE [Customer's name] = "
       u"'O''Brien -- no comment' OPTION (RECOMPILE)",
       _AddWhere(u"SELECT [Order Details].[Qty] FROM [Order Details] WHERE [Customer's name] = "
                 u"'O''Brien -- no comment' OPTION (RECOMPILE)",
                 u"[Qty] > 1", MS, true, u"\x01"),
       "SELECT FROM WHERE OPTION", "WHERE",
       "([Customer's name] = 'O''Brien -- no comment') AND ([Qty] > 1)"},
      // A CTE's own WHERE and GROUP BY are not the query's: the new WHERE goes to the outer
      // query, before its ORDER BY and OPTION.
      {u"WITH q AS (SELECT [Order ID], SUM(x) AS s FROM [Order Details] WHERE x > 0 GROUP BY "
       u"[Order ID]) SELECT * FROM q ORDER BY s DESC OPTION (MAXDOP 1)",
       _AddWhere(u"WITH q AS (SELECT [Order ID], SUM(x) AS s FROM [Order Details] WHERE x > 0 "
                 u"GROUP BY [Order ID]) SELECT * FROM q ORDER BY s DESC OPTION (MAXDOP 1)",
                 u"s > 10", MS, true, u"\x01"),
       "WITH SELECT FROM WHERE ORDER BY OPTION", "WHERE", "s > 10"},
      // A bracketed name holding ";" and a keyword does not end the FROM list.
      {u"SELECT a FROM [t;1 where] UNION ALL SELECT a FROM u",
       _AddWhere(u"SELECT a FROM [t;1 where] UNION ALL SELECT a FROM u", u"a = 1", MS, true,
                 u"\x01"),
       "SELECT FROM WHERE UNION ALL SELECT FROM", "WHERE", "a = 1"},
      // _SetWhere replaces the condition and nothing else.
      {u"SELECT * FROM [Order Details] WHERE [Qty] > 1 ORDER BY [Customer's name] OPTION (FAST 10)",
       _SetWhere(u"SELECT * FROM [Order Details] WHERE [Qty] > 1 ORDER BY [Customer's name] "
                 u"OPTION (FAST 10)",
                 u"[Qty] BETWEEN 2 AND 5", MS, true),
       "SELECT FROM WHERE ORDER BY OPTION", "WHERE", "[Qty] BETWEEN 2 AND 5"},
      {u"SELECT * FROM [Order Details] WHERE [Qty] > 1 OPTION (FAST 10)",
       _SetWhere(u"SELECT * FROM [Order Details] WHERE [Qty] > 1 OPTION (FAST 10)", u"", MS, true),
       "SELECT FROM OPTION", "WHERE", "-"},
      // ORDER BY goes before the hint.
      {u"SELECT [Order ID], [Customer's name] FROM [Order Details] WHERE [Qty] > 1 OPTION "
       u"(RECOMPILE)",
       _SetOrderBy(u"SELECT [Order ID], [Customer's name] FROM [Order Details] WHERE [Qty] > 1 "
                   u"OPTION (RECOMPILE)",
                   u"[Customer's name] DESC", MS),
       "SELECT FROM WHERE ORDER BY OPTION", "ORDER BY", "[Customer's name] DESC"},
      // The ORDER BY of a UNION is replaced; "UNION" inside the hint is no clause.
      {u"SELECT a FROM t UNION SELECT a FROM u ORDER BY a OPTION (HASH UNION)",
       _SetOrderBy(u"SELECT a FROM t UNION SELECT a FROM u ORDER BY a OPTION (HASH UNION)",
                   u"1 DESC", MS),
       "SELECT FROM UNION SELECT FROM ORDER BY OPTION", "ORDER BY", "1 DESC"},
      {u"SELECT [Order By] FROM t ORDER BY [Order By] OPTION (RECOMPILE)",
       _SetOrderBy(u"SELECT [Order By] FROM t ORDER BY [Order By] OPTION (RECOMPILE)", u"", MS),
       "SELECT FROM OPTION", "ORDER BY", "-"},
  };
  std::vector<String> texts;
  for (const auto& c : cases) {
    texts.push_back(c.sql);
    texts.push_back(c.result);
  }
  const auto parsed = SqlparseClauses(texts);
  ASSERT_EQ(parsed.size(), texts.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const Clauses& before = parsed[2 * i];
    const Clauses& after = parsed[2 * i + 1];
    SCOPED_TRACE(StringToUtf8(c.result));
    EXPECT_EQ(Names(after), c.clauses);
    const std::string* changed = Find(after, c.changed);
    if (c.newText == "-") {
      EXPECT_EQ(changed, nullptr);
    } else {
      ASSERT_NE(changed, nullptr);
      EXPECT_EQ(*changed, c.newText);
    }
    // Every other clause reads as it did, in the same order.
    auto others = [&](const Clauses& all) {
      Clauses r;
      for (const auto& cl : all)
        if (cl.first != c.changed) r.push_back(cl);
      return r;
    };
    EXPECT_EQ(others(after), others(before));
  }
}

TEST(SqlTextMSParser, GetFunctionsAgreeWithSqlparse) {
  const String sql1 = u"SELECT [From], [Where] FROM [Order Details] od JOIN [Customer's name] c ON "
                      u"c.id = od.id WHERE od.[Order ID] = 1 OPTION (RECOMPILE)";
  const String sql2 = u"WITH q AS (SELECT a FROM t WHERE b = 2) SELECT a FROM q WHERE a <> "
                      u"N'--' ORDER BY [a] DESC, [b -- c] OPTION (MAXDOP 1)";
  const auto parsed = SqlparseClauses({sql1, sql2});
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(StringToUtf8(_GetFrom(sql1, MS, true, u"\x01")), *Find(parsed[0], "FROM"));
  EXPECT_EQ(StringToUtf8(_GetWhere(sql1, MS, true, u"\x01")), *Find(parsed[0], "WHERE"));
  EXPECT_EQ(StringToUtf8(_GetFrom(sql2, MS, true, u"\x01")), *Find(parsed[1], "FROM"));
  EXPECT_EQ(StringToUtf8(_GetWhere(sql2, MS, true, u"\x01")), *Find(parsed[1], "WHERE"));
  EXPECT_EQ(StringToUtf8(_GetOrderBy(sql2, MS)), *Find(parsed[1], "ORDER BY"));
  // What the values are, for the reader of this test.
  EXPECT_EQ(_GetWhere(sql2, MS, true, u"\x01"), u"a <> N'--'");
  EXPECT_EQ(_GetOrderBy(sql2, MS), u"[a] DESC, [b -- c]");
  // The common SQL lexer reads the same texts wrongly: that is why the command names TMSParser.
  EXPECT_NE(_GetOrderBy(sql2, SQLParserClass()), u"[a] DESC, [b -- c]");
}
