// The base and SQL lexers against their saved walks: the project's SQL fixtures, texts at the
// edge of every scanning rule and the benchmark's script, in memory and in streams, and the same
// walks from streams whose first block ends at every character of the edge texts.
#include <gtest/gtest.h>

#include "common/lexer/LexemeGolden.h"
#include "common/lexer/SqlLexer.h"

using namespace lorq;
using namespace lorq::golden;

namespace {

template <class P> std::unique_ptr<TParser> InMemory(const String& text) {
  return std::make_unique<P>(text);
}
template <class P> std::unique_ptr<TParser> FromStream(TStream* s, const TEncoding* enc) {
  return std::make_unique<P>(s, -1, enc);
}

std::vector<std::pair<std::string, String>> FixturesAndEdges() {
  std::vector<std::pair<std::string, String>> texts;
  for (const auto& f : Fixtures({"data"}))
    texts.emplace_back(f.filename().string(), ReadText(f));
  for (auto& e : EdgeTexts())
    texts.push_back(std::move(e));
  return texts;
}

// The benchmark's script: the fixtures in name order, repeated to 8 MiB of UTF-8.
std::string BenchScript() {
  std::string corpus, script;
  for (const auto& f : Fixtures({"data"}))
    corpus += StringToUtf8(ReadText(f));
  while (script.size() < 8u << 20)
    script += corpus;
  return script;
}

} // namespace

TEST(LexerGolden, FixturesAndEdgesWalkAsSaved) {
  const auto texts = FixturesAndEdges();
  ASSERT_GE(texts.size(), 5u);
  const std::string walks =
      "=== TParser\n" + WalkAll(InMemory<TParser>, FromStream<TParser>, texts) +
      "=== TSQLParser\n" + WalkAll(InMemory<TSQLParser>, FromStream<TSQLParser>, texts);
  ExpectGolden("lexer/golden/base_and_sql_walks.txt", walks);
}

TEST(LexerGolden, BenchmarkScriptWalksAsSaved) {
  const std::string script = BenchScript();
  const String text = Utf8ToString(script);
  std::string got;
  for (int set : {0, 2}) {
    TSQLParser m(text);
    Configure(m, set);
    const std::string memory = WalkDigest(m);
    TBytesStream s(TBytes(script.begin(), script.end()));
    TSQLParser u(&s, &TEncoding::UTF8());
    Configure(u, set);
    EXPECT_EQ(WalkDigest(u), memory) << "set " << set;
    got += "options " + std::to_string(set) + " " + memory + "\n";
  }
  ExpectGolden("lexer/golden/bench_script_walks.txt", got);
}

TEST(LexerGolden, StreamBlockEdgesChangeNoWalk) {
  const auto lines = BlockEdgeTexts();
  for (int set : {0, 2})
    ExpectBlockEdgesInvisible(InMemory<TSQLParser>, FromStream<TSQLParser>, lines, set);
  ExpectBlockEdgesInvisible(InMemory<TParser>, FromStream<TParser>, lines, 2);
}
