// The runner's script: the line the server counts a failed statement from, where the script
// processor names the line of the statement's first word.
#include <gtest/gtest.h>

#include "BatchRunner.h"
#include "rtl/Strings.h"

using namespace lorq;

TEST(RunnerScript, ServerLineOneOfAFailedStatement) {
  const std::pair<const char*, int> cases[] = {
      {"SELECT 1\nGO\nSELECT * FROM nope", 3},
      {"SELECT 1\nGO\n-- one\n  -- two\nSELECT * FROM nope", 3},
      {"SELECT 1\nGO\n/* a\n /* nested\n */ still\n */ SELECT * FROM nope", 3},
      {"SELECT 1;\n\n/* x */ SELECT * FROM nope", 3},
  };
  for (const auto& [script, line] : cases) {
    TGrenvik g;
    const auto statements = g.SplitStatements(Utf8ToString(script));
    ASSERT_EQ(statements.size(), 2u) << script;
    const EScriptError e(Exception(u"failed"), statements[1]);
    EXPECT_EQ(TRunnerScript::FirstLineOf(e), line) << script;
  }
}
