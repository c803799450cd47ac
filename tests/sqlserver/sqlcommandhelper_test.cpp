// TMSSQLCommandHelper::GetBatchSQL over the markers the command's own parser finds: the row
// texts, what stays once, and (through python3-sqlparse, an independent reader) that every
// result splits into the statements and placeholders the rows need.
#include <gtest/gtest.h>

#include "SqlparseRun.h"
#include "rtl/Strings.h"
#include "sqlserver/SqlCommandHelper.h"
#include "sqlserver/platform/MSParser.h"

using namespace lorq;

namespace {

class TMarkerCommand : public TQxCommand {
public:
  TSQLParserClass GetParserClass() const override { return MSParserClass(); }
  void Execute() override {}
};

struct Parsed {
  TKqParamsInfo items;
  TParsedSQLType type;
};

Parsed Parse(const String& sql) {
  TMarkerCommand c;
  c.SetSQL(sql);
  c.ParseSQL(true);
  return {c.ParamsInfo(), c.ParsedSQLType()};
}

String Batch(const String& sql, int rows) {
  const Parsed p = Parse(sql);
  return TMSSQLCommandHelper::GetBatchSQL(sql, p.type, p.items, rows);
}

String Repeat(const String& s, int n, const String& sep = u"") {
  String r;
  for (int i = 0; i < n; ++i)
    r += (i ? sep : u"") + s;
  return r;
}

struct Case {
  const char16_t* sql;
  int rows;
  String want;
};

const String kTuple = u"(?, 'x) VALUES (', ISNULL(?, ')'))";

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // INSERT ... VALUES: the tuple repeats, the rest stays once.
      {u"INSERT INTO t(a,b) VALUES(:a,:b)", 1, u"INSERT INTO t(a,b) VALUES(?,?)"},
      {u"INSERT INTO t(a,b) VALUES(:a,:b)", 2, u"INSERT INTO t(a,b) VALUES(?,?),(?,?)"},
      {u"INSERT INTO t(a,b) VALUES(:a,:b)", 3, u"INSERT INTO t(a,b) VALUES(?,?),(?,?),(?,?)"},
      {u"INSERT INTO t(a,b) VALUES(:a,:b)", 40,
       u"INSERT INTO t(a,b) VALUES" + Repeat(u"(?,?)", 40, u",")},
      {u"INSERT INTO t VALUES (?, ?)", 2, u"INSERT INTO t VALUES (?, ?),(?, ?)"},
      {u"INSERT INTO t(a,b) VALUES  ( :a , :b )  ;", 2,
       u"INSERT INTO t(a,b) VALUES  ( ? , ? ),( ? , ? )  ;"},
      // A function call inside the tuple repeats with it.
      {u"INSERT INTO t(a,b) VALUES(:a, getdate())", 3,
       u"INSERT INTO t(a,b) VALUES(?, getdate()),(?, getdate()),(?, getdate())"},
      {u"INSERT INTO t(a,b) VALUES(:a, (SELECT MAX(id) FROM u WHERE k = :k))", 2,
       u"INSERT INTO t(a,b) VALUES(?, (SELECT MAX(id) FROM u WHERE k = ?)),(?, (SELECT MAX(id) "
       u"FROM u WHERE k = ?))"},
      // '(' and VALUES inside comments, strings and bracketed names are text, not structure.
      {u"INSERT INTO t([values], b) /* VALUES ( */ VALUES(:a, 'x) VALUES (', ISNULL(:b, ')'))", 2,
       u"INSERT INTO t([values], b) /* VALUES ( */ VALUES" + kTuple + u"," + kTuple},
      {u"INSERT INTO t(a) -- VALUES (\nVALUES\n(:a) ", 2,
       u"INSERT INTO t(a) -- VALUES (\nVALUES\n(?),(?)"},
      // Text after the tuple comes once, after the last row.
      {u"INSERT INTO t(a) VALUES(:a);", 3, u"INSERT INTO t(a) VALUES(?),(?),(?);"},
      {u"INSERT INTO t(a) VALUES(:a) -- load (x)", 2,
       u"INSERT INTO t(a) VALUES(?),(?) -- load (x)"},
      {u"INSERT INTO t(a) OUTPUT inserted.id VALUES(:a) /* ) */", 2,
       u"INSERT INTO t(a) OUTPUT inserted.id VALUES(?),(?) /* ) */"},
      // Blanks around the text go; markers are found at their places in the untrimmed text.
      {u" \r\n\tINSERT INTO t(a,b) VALUES(:a,:b)\r\n ", 2, u"INSERT INTO t(a,b) VALUES(?,?),(?,?)"},
      {u"\n  UPDATE t SET a=:a WHERE id=:id  ", 2,
       u"UPDATE t SET a=? WHERE id=?;UPDATE t SET a=? WHERE id=?;"},
      // A marker outside the one tuple: the whole statement repeats.
      {u"INSERT INTO t(a,b) SELECT :a, :b", 2,
       u"INSERT INTO t(a,b) SELECT ?, ?;INSERT INTO t(a,b) SELECT ?, ?;"},
      {u"INSERT TOP (:n) INTO t(a) VALUES(:a)", 2,
       u"INSERT TOP (?) INTO t(a) VALUES(?);INSERT TOP (?) INTO t(a) VALUES(?);"},
      {u"INSERT INTO t(a) VALUES(:a), (:b);", 2,
       u"INSERT INTO t(a) VALUES(?), (?);INSERT INTO t(a) VALUES(?), (?);"},
      {u"INSERT INTO t(a) SELECT * FROM (VALUES (:a)) v(a)", 2,
       u"INSERT INTO t(a) SELECT * FROM (VALUES (?)) v(a);INSERT INTO t(a) SELECT * FROM (VALUES "
       u"(?)) v(a);"},
      // No markers: the statement repeats.
      {u"INSERT INTO t DEFAULT VALUES", 2,
       u"INSERT INTO t DEFAULT VALUES;INSERT INTO t DEFAULT VALUES;"},
      {u"INSERT INTO t(a) VALUES(1);", 3,
       u"INSERT INTO t(a) VALUES(1);INSERT INTO t(a) VALUES(1);"
       u"INSERT INTO t(a) VALUES(1);"},
      {u"UPDATE t SET a = a + 1", 2, u"UPDATE t SET a = a + 1;UPDATE t SET a = a + 1;"},
      // UPDATE and DELETE: the statement repeats, each ended by one ';'.
      {u"UPDATE t SET a=:a WHERE id=:id", 1, u"UPDATE t SET a=? WHERE id=?;"},
      {u"UPDATE t SET a=:a WHERE id=:id", 2,
       u"UPDATE t SET a=? WHERE id=?;UPDATE t SET a=? WHERE id=?;"},
      {u"UPDATE t SET a=:a WHERE id=:id;", 2,
       u"UPDATE t SET a=? WHERE id=?;UPDATE t SET a=? WHERE id=?;"},
      {u"DELETE FROM t WHERE id = ?", 25, Repeat(u"DELETE FROM t WHERE id = ?;", 25)},
      {u"DELETE FROM [t;1] WHERE s = ':x; ?' AND id = :id /* ; */", 2,
       u"DELETE FROM [t;1] WHERE s = ':x; ?' AND id = ? /* ; */;DELETE FROM [t;1] WHERE s = "
       u"':x; ?' AND id = ? /* ; */;"},
      // A closing "--" comment would swallow the ';' and every statement after it.
      {u"UPDATE t SET a=:a WHERE id=:id -- nightly", 2,
       u"UPDATE t SET a=? WHERE id=? -- nightly\n;UPDATE t SET a=? WHERE id=? -- nightly\n;"},
      {u"DELETE FROM t -- all rows", 2,
       u"DELETE FROM t -- all rows\n;DELETE FROM t -- all rows\n;"},
      // Other statements, and no rows, give no text.
      {u"SELECT * FROM t WHERE id = :id", 2, u""},
      {u"EXEC p :a", 2, u""},
      {u"INSERT INTO t(a) VALUES(:a)", 0, u""},
      {u"UPDATE t SET a=:a", 0, u""},
  };
  return cases;
}

} // namespace

TEST(GetBatchSQL, RowTexts) {
  for (const auto& c : Cases())
    EXPECT_EQ(StringToUtf8(Batch(c.sql, c.rows)), StringToUtf8(c.want))
        << StringToUtf8(c.sql) << " rows " << c.rows;
}

TEST(GetBatchSQL, KindDecidesNotText) {
  // The kind passed in decides: an UPDATE text given as an insert has no tuple and repeats.
  const String sql = u"UPDATE t SET a=:a";
  const Parsed p = Parse(sql);
  EXPECT_EQ(TMSSQLCommandHelper::GetBatchSQL(sql, TParsedSQLType::qtInsert, p.items, 2),
            u"UPDATE t SET a=?;UPDATE t SET a=?;");
  EXPECT_EQ(TMSSQLCommandHelper::GetBatchSQL(sql, TParsedSQLType::qtMerge, p.items, 2), u"");
  EXPECT_EQ(TMSSQLCommandHelper::GetBatchSQL(sql, TParsedSQLType::qtOther, p.items, 2), u"");
}

// Each result read by sqlparse: a tuple insert is one INSERT holding rows x markers '?'; every
// other result is one statement per row, each with the statement's markers.
TEST(GetBatchSQL, SqlparseSplitsEveryRow) {
  std::vector<String> texts;
  std::vector<std::vector<std::string>> want;
  for (const auto& c : Cases()) {
    if (c.want.empty()) continue;
    const Parsed p = Parse(c.sql);
    const String got = Batch(c.sql, c.rows);
    texts.push_back(got);
    const std::string kind = p.type == TParsedSQLType::qtInsert   ? "INSERT"
                             : p.type == TParsedSQLType::qtUpdate ? "UPDATE"
                                                                  : "DELETE";
    const size_t marks = p.items.size();
    const bool oneInsert = kind == "INSERT" && c.want.find(u"),(") != String::npos;
    std::vector<std::string> w;
    if (oneInsert || (kind == "INSERT" && c.rows == 1 && marks > 0))
      w.push_back(kind + "\t" + std::to_string(marks * static_cast<size_t>(c.rows)));
    else
      for (int r = 0; r < c.rows; ++r)
        w.push_back(kind + "\t" + std::to_string(marks));
    want.push_back(w);
  }
  const auto got = RunSqlparse("sqlparse_split.py", texts);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], want[i]) << StringToUtf8(texts[i]);
}
