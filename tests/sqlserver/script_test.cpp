// The SQL Server script processor: batches cut at GO (alone on its line, with a count), blocks of
// CREATE PROCEDURE/FUNCTION/TRIGGER and BEGIN ... END kept whole across their ';', the project's
// own SQL fixtures split into their batches, and a run that stops or goes on after a failure.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "rtl/Strings.h"
#include "sqlserver/SqlServerScriptProcessor.h"

using namespace lorq;

namespace {

String ReadFixture(const std::string& Name) {
  for (const char* dir : {"../common/data/", "data/"}) {
    std::ifstream f(dir + Name, std::ios::binary);
    if (!f) continue;
    std::stringstream s;
    s << f.rdbuf();
    return Utf8ToString(s.str());
  }
  ADD_FAILURE() << "no fixture " << Name;
  return String();
}

// Line N (from 1) of a text.
std::string LineOf(const String& Text, int N) {
  std::istringstream in(StringToUtf8(Text));
  std::string line;
  for (int i = 0; i < N && std::getline(in, line); ++i) {
  }
  return line;
}

std::vector<std::string> Texts(const std::vector<TScriptStatement>& S) {
  std::vector<std::string> r;
  for (const auto& s : S)
    r.push_back(StringToUtf8(s.SQL));
  return r;
}

// Records what runs instead of sending it; a batch holding "fail" raises.
class TRecordingGrenvik : public TGrenvik {
public:
  std::vector<String> Ran;

protected:
  void ExecuteStatement(const String& SQL, int) override {
    Ran.push_back(SQL);
    if (SQL.find(u"fail") != String::npos) throw EDatabaseError(u"refused: " + SQL);
  }
};

} // namespace

TEST(Grenvik, BatchSeparators) {
  struct Case {
    const char16_t* script;
    std::vector<std::string> want;
    std::vector<int> counts;
  } cases[] = {
      // At the end without a newline, in lower case, with a count and a comment after it.
      {u"SELECT 1\nGO", {"SELECT 1"}, {1}},
      {u"SELECT 1\ngo 3\nSELECT 2\nGo -- twice? no: once\n", {"SELECT 1", "SELECT 2"}, {3, 1}},
      {u"INSERT t VALUES (1)\n  GO 2", {"INSERT t VALUES (1)"}, {2}},
      // In comments, strings and names GO is text.
      {u"SELECT 'a\nGO\nb'\n/* \nGO\n */ SELECT [\nGO]\nGO",
       {"SELECT 'a\nGO\nb'\n/* \nGO\n */ SELECT [\nGO]"},
       {1}},
      {u"-- GO\nSELECT 1 -- \nGO\n", {"-- GO\nSELECT 1 --"}, {1}},
      // Not first on its line: a word like any other.
      {u"SELECT 1 AS go FROM t GO\nGO", {"SELECT 1 AS go FROM t GO"}, {1}},
      // Empty batches are not run.
      {u"GO\nGO\n\nSELECT 2\nGO\nGO", {"SELECT 2"}, {1}},
  };
  for (const auto& c : cases) {
    TGrenvik g;
    const auto got = g.SplitStatements(c.script);
    EXPECT_EQ(Texts(got), c.want) << StringToUtf8(c.script);
    std::vector<int> counts;
    for (const auto& s : got)
      counts.push_back(s.Count);
    EXPECT_EQ(counts, c.counts) << StringToUtf8(c.script);
  }
  TGrenvik g;
  EXPECT_THROW(g.Split(u"SELECT 1\nGO 0\n"), EDatabaseError);
}

TEST(Grenvik, BlocksStayWhole) {
  struct Case {
    const char16_t* script;
    std::vector<std::string> want;
  } cases[] = {
      {u"CREATE PROCEDURE p AS BEGIN SELECT 1; IF 1 = 1 BEGIN SELECT 2; END; SELECT CASE WHEN 1 = "
       u"1 "
       u"THEN 3 END; END; SELECT 4",
       {"CREATE PROCEDURE p AS BEGIN SELECT 1; IF 1 = 1 BEGIN SELECT 2; END; SELECT CASE WHEN 1 = "
        "1 "
        "THEN 3 END; END",
        "SELECT 4"}},
      // A body without BEGIN runs to the batch separator.
      {u"CREATE PROC p AS SELECT 1; SELECT 2;\nGO\nSELECT 3; SELECT 4",
       {"CREATE PROC p AS SELECT 1; SELECT 2;", "SELECT 3", "SELECT 4"}},
      {u"create or alter function f() returns int as begin declare @a int; set @a = 1; return "
       u"@a; end; select f()",
       {"create or alter function f() returns int as begin declare @a int; set @a = 1; return "
        "@a; end",
        "select f()"}},
      {u"ALTER TRIGGER t ON x AFTER INSERT AS BEGIN SELECT 1; END",
       {"ALTER TRIGGER t ON x AFTER INSERT AS BEGIN SELECT 1; END"}},
      // Blanks and comments between the first two words do not shift their positions.
      {u"CREATE /* a */ -- b\n PROCEDURE p AS SELECT 1; SELECT 2",
       {"CREATE /* a */ -- b\n PROCEDURE p AS SELECT 1; SELECT 2"}},
      // Statements that are no block split at each ';'.
      {u"CREATE TABLE t (a INT); INSERT t VALUES (1); UPDATE t SET a = CASE a WHEN 1 THEN 2 END;",
       {"CREATE TABLE t (a INT)", "INSERT t VALUES (1)",
        "UPDATE t SET a = CASE a WHEN 1 THEN 2 END"}},
      // A batch that starts with BEGIN or DECLARE would break if cut at its ';'.
      {u"BEGIN TRY SELECT 1; SELECT 2; END TRY BEGIN CATCH SELECT 3; END CATCH; SELECT 4",
       {"BEGIN TRY SELECT 1; SELECT 2; END TRY BEGIN CATCH SELECT 3; END CATCH", "SELECT 4"}},
      {u"DECLARE @x INT; SET @x = 1; SELECT @x;\nGO\nSELECT 5; SELECT 6",
       {"DECLARE @x INT; SET @x = 1; SELECT @x;", "SELECT 5", "SELECT 6"}},
      // but BEGIN TRANSACTION is a statement of its own.
      {u"BEGIN TRANSACTION; INSERT t VALUES (1); COMMIT; BEGIN TRAN; ROLLBACK",
       {"BEGIN TRANSACTION", "INSERT t VALUES (1)", "COMMIT", "BEGIN TRAN", "ROLLBACK"}},
  };
  for (const auto& c : cases) {
    TGrenvik g;
    EXPECT_EQ(Texts(g.SplitStatements(c.script)), c.want) << StringToUtf8(c.script);
  }
}

TEST(Grenvik, OtherDelimiterLeavesOnlyTheBaseRules) {
  TGrenvik g;
  g.SetDelimiter(u"/");
  const auto got = g.SplitStatements(u"CREATE PROCEDURE p AS BEGIN SELECT 1 / 2; END /\n"
                                     u"DECLARE @a INT / SELECT 3\nGO\nSELECT 4");
  EXPECT_EQ(Texts(got), (std::vector<std::string>{"CREATE PROCEDURE p AS BEGIN SELECT 1", "2; END",
                                                  "DECLARE @a INT", "SELECT 3", "SELECT 4"}));
  for (const auto& s : got) {
    EXPECT_EQ(s.StatementType, 0) << StringToUtf8(s.SQL);
    EXPECT_TRUE(g.CanOptimize(s.SQL, s.StatementType));
  }
  g.SetDelimiter(u";");
  const auto blocks = g.SplitStatements(u"CREATE PROCEDURE p AS SELECT 1");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].StatementType, TGrenvik::stSpecific);
  EXPECT_FALSE(g.CanOptimize(blocks[0].SQL, blocks[0].StatementType));
}

TEST(Grenvik, ProjectFixturesSplitIntoTheirBatches) {
  struct Case {
    const char* file;
    std::vector<int> lines;         // of each statement's first word
    std::vector<std::string> heads; // how that line starts
  } cases[] = {
      {"reporting_procs.sql",
       {4, 44},
       {"CREATE OR ALTER PROCEDURE dbo.usp_MonthlySales",
        "CREATE OR ALTER PROCEDURE dbo.usp_Arch"}},
      {"views_and_functions.sql",
       {1, 17, 31},
       {"CREATE OR ALTER FUNCTION", "CREATE OR ALTER VIEW", "SELECT *"}},
      {"maintenance.sql", {3}, {"DECLARE @sql NVARCHAR(MAX)"}},
      {"triggers_and_hints.sql",
       {5, 20, 37, 38, 39, 42},
       {"CREATE OR ALTER TRIGGER", "CREATE PROCEDURE dbo.usp_TopCustomers",
        "CREATE TABLE ##Staging", "INSERT INTO ##Staging", "SELECT [Key -- not a comment]",
        "EXEC sp_executesql"}},
  };
  for (const auto& c : cases) {
    TGrenvik g;
    const String script = ReadFixture(c.file);
    const auto got = g.SplitStatements(script);
    ASSERT_EQ(got.size(), c.heads.size()) << c.file;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Line, c.lines[i]) << c.file << " #" << i;
      EXPECT_EQ(LineOf(script, got[i].Line).substr(0, c.heads[i].size()), c.heads[i])
          << c.file << " #" << i;
      EXPECT_NE(StringToUtf8(got[i].SQL).find(c.heads[i]), std::string::npos)
          << c.file << " #" << i;
      // Nothing is lost between the batches: each is a piece of the script as written.
      EXPECT_NE(script.find(got[i].SQL), String::npos) << c.file << " #" << i;
    }
  }
  // The procedures' bodies end with their last END, their inner ';' kept.
  TGrenvik g;
  const auto procs = g.SplitStatements(ReadFixture("reporting_procs.sql"));
  ASSERT_EQ(procs.size(), 2u);
  for (const auto& p : procs) {
    EXPECT_TRUE(EndsText(u"END", p.SQL) || EndsText(u"END;", p.SQL)) << StringToUtf8(p.SQL);
    EXPECT_NE(p.SQL.find(u"SET NOCOUNT ON;"), String::npos);
  }
  EXPECT_NE(procs[1].SQL.find(u"END CATCH"), String::npos);
}

TEST(Grenvik, FailuresStopOrGoOnWithTheirLine) {
  const String script = u"SELECT 1\nGO\n\n-- second\nSELECT 'fail'\nGO 3\nSELECT 3\nGO 2";
  TRecordingGrenvik g;
  auto& c = g;
  try {
    g.Execute(script);
    ADD_FAILURE() << "the failure was not raised";
  } catch (const EScriptError& e) {
    EXPECT_EQ(e.Line(), 5);
    EXPECT_EQ(StringToUtf8(e.SQL()), "-- second\nSELECT 'fail'");
    EXPECT_EQ(StringToUtf8(e.Message()),
              "Error in the statement at line 5: refused: -- second\nSELECT 'fail'");
    EXPECT_NE(dynamic_cast<const EDatabaseError*>(&e.Cause()), nullptr);
  }
  const String failing = u"-- second\nSELECT 'fail'";
  EXPECT_EQ(c.Ran, (std::vector<String>{u"SELECT 1", failing}));

  // Going on: the failed batch is not repeated, the rest runs, the failure is kept.
  c.Ran.clear();
  g.StopOnError = false;
  g.Execute(script);
  EXPECT_EQ(c.Ran, (std::vector<String>{u"SELECT 1", failing, u"SELECT 3", u"SELECT 3"}));
  ASSERT_EQ(g.Errors().size(), 1u);
  EXPECT_EQ(g.Errors()[0].Line(), 5);

  // The handler decides per failure.
  c.Ran.clear();
  g.StopOnError = true;
  int seen = 0;
  g.OnError = [&](const Exception&, const TScriptStatement& S, bool& Stop) {
    ++seen;
    EXPECT_EQ(S.Line, 5);
    Stop = false;
  };
  g.Execute(script);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(c.Ran.size(), 4u);

  TGrenvik none;
  EXPECT_THROW(none.Execute(u"SELECT 1"), EScriptError);
}
