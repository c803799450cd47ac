// The runner's cut of a script into batches at GO lines.
#include <gtest/gtest.h>

#include "BatchRunner.h"

using namespace lorq;

TEST(RunnerSplitBatches, CutsAtGoLinesOnly) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"SELECT 1\nGO\nSELECT 2\n", {"SELECT 1\n", "SELECT 2\n"}},
      {"SELECT 1\r\n  go  \r\nSELECT 2", {"SELECT 1\r\n", "SELECT 2"}},
      // Blank batches are left out; GO at the end or twice in a row cuts nothing more.
      {"GO\n\nSELECT 1\nGO\nGO\n  \nGO", {"\nSELECT 1\n"}},
      // Not a GO line: a word that starts with go, GO after other text, GO with more after it.
      {"SELECT 1 AS go\ngoto_label:\nSELECT 2 GO\nGO 2\n",
       {"SELECT 1 AS go\ngoto_label:\nSELECT 2 GO\nGO 2\n"}},
      // Inside a string, a quoted name or a comment that spans lines, GO stays text.
      {"SELECT 'a\nGO\nb'\nGO\nSELECT 2", {"SELECT 'a\nGO\nb'\n", "SELECT 2"}},
      {"SELECT 'it''s\nGO\n'\nGO\nSELECT 2", {"SELECT 'it''s\nGO\n'\n", "SELECT 2"}},
      {"SELECT [x]]\nGO\n]\nGO\nSELECT 2", {"SELECT [x]]\nGO\n]\n", "SELECT 2"}},
      {"/* a /* nested\nGO\n*/ still\nGO\n*/\nGO\nSELECT 2",
       {"/* a /* nested\nGO\n*/ still\nGO\n*/\n", "SELECT 2"}},
      // A -- comment ends with its line: the GO after it cuts, a quote in it opens nothing.
      {"SELECT 1 -- it's\nGO\nSELECT 2", {"SELECT 1 -- it's\n", "SELECT 2"}},
  };
  for (const auto& [script, batches] : cases)
    EXPECT_EQ(SplitBatches(script), batches) << script;
}
