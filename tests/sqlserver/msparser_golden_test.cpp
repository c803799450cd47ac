// The T-SQL lexer against its saved walks over the project's T-SQL fixtures and the texts at the
// edge of every scanning rule, in memory and in streams, and from streams whose first block ends
// at every character of the edge texts.
#include <gtest/gtest.h>

#include "common/lexer/LexemeGolden.h"
#include "sqlserver/platform/MSParser.h"

using namespace lorq;
using namespace lorq::golden;

namespace {
std::unique_ptr<TParser> InMemory(const String& text) {
  return std::make_unique<TMSParser>(text);
}
std::unique_ptr<TParser> FromStream(TStream* s, const TEncoding* enc) {
  return std::make_unique<TMSParser>(s, -1, enc);
}
} // namespace

TEST(MSParserGolden, FixturesAndEdgesWalkAsSaved) {
  std::vector<std::pair<std::string, String>> texts;
  for (const auto& f : Fixtures({"../common/data", "data"}))
    texts.emplace_back(f.filename().string(), ReadText(f));
  ASSERT_GE(texts.size(), 5u);
  for (auto& e : EdgeTexts())
    texts.push_back(std::move(e));
  ExpectGolden("golden/msparser_walks.txt", WalkAll(InMemory, FromStream, texts));
}

TEST(MSParserGolden, StreamBlockEdgesChangeNoWalk) {
  const auto lines = BlockEdgeTexts();
  for (int set : {0, 2})
    ExpectBlockEdgesInvisible(InMemory, FromStream, lines, set);
}
