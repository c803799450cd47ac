// The grammar parser on small rule tables of its own.
#include <gtest/gtest.h>

#include "quillet/GrammarParser.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

class Parser : public TLL1Parser {
public:
  Parser() : TLL1Parser([](TLL1Parser& p) { return std::make_unique<TParseState>(p); }) {}
  explicit Parser(std::initializer_list<const char16_t*> rules) : Parser() {
    for (auto r : rules)
      AddRule(r);
  }
  // Position after the match, or 0 when it fails.
  int Match(const String& input, const String& start = u"s", int from = 1) {
    int pos = from;
    return ParseString(input, start, pos) ? pos : 0;
  }
};

TEST(GrammarParser, EmptyAlternativesAreMultipliedOut) {
  Parser p{u"<a>-x|", u"<b>-<a>y", u"<c>-<a><a>"};
  EXPECT_EQ(p.Match(u"xy", u"b"), 3);
  EXPECT_EQ(p.Alternatives(u"a"), std::vector<String>{u"x"});
  EXPECT_EQ(p.Alternatives(u"b"), (std::vector<String>{u"y", u"xy"}));
  // Two mentions: every combination, the first varying slowest, duplicates once; the empty
  // one that c gains goes in turn, c being visited after a.
  EXPECT_EQ(p.Alternatives(u"c"), (std::vector<String>{u"xx", u"x"}));
  EXPECT_EQ(p.Match(u"xx", u"c"), 3);
  EXPECT_EQ(p.Match(u"q", u"c"), 0);
  // A rule visited before it gains an empty alternative keeps it, and matches the empty text.
  Parser q{u"<b>-<z><z>", u"<z>-x|"};
  EXPECT_EQ(q.Match(u"q", u"b"), 1);
  EXPECT_EQ(q.Alternatives(u"b"), (std::vector<String>{u"xx", u"x", u""}));
}

TEST(GrammarParser, AlternativesAreOrderedLiteralTerminalNonterminalLongestFirst) {
  Parser p{u"<s>-<x>|<x><y>|<*digits>|ab|a|abc|<*digits>z", u"<x>-x", u"<y>-y"};
  p.Match(u"", u"s");
  EXPECT_EQ(p.Alternatives(u"s"), (std::vector<String>{u"abc", u"ab", u"a", u"<*digits>z",
                                                       u"<*digits>", u"<x><y>", u"<x>"}));
  EXPECT_EQ(p.Match(u"xy"), 3);
  EXPECT_EQ(p.Match(u"12z"), 4);
}

TEST(GrammarParser, MatchesAndPositions) {
  struct Case {
    const char16_t* Rule;
    const char16_t* Input;
    int End; // 0: no match
  } const cases[] = {
      {u"<s>-end", u"END", 4},
      {u"<s>-end", u"End;", 4},
      {u"<s>-<*digits>a", u"123abc", 5},
      {u"<s>-<*digits>", u"abc", 0},
      {u"<s>-<*digit><*digit>", u"123", 3},
      {u"<s>-a", u"ab", 2},
      {u"<s>-<*char><*chars_or_digits>", u"_a1 ", 4},
      {u"<s>-<*hexs>", u"0aFg", 4},
      {u"<s>-'<*symbols>'", u"'it''", 5},
      {u"<s>-\\60<*digits>\\62", u"<12>", 5},
      {u"<s>-a\\|b", u"a|b", 4},
      {u"<s>-<<*digits>>", u"<1>", 4},   // a "<" that opens no token is a literal
      {u"<s>-<*symbols>", u"\u0100", 0}, // beyond code 255: in no set
  };
  for (const auto& c : cases) {
    Parser p{c.Rule};
    EXPECT_EQ(p.Match(c.Input), c.End) << StringToUtf8(c.Rule) << " on " << StringToUtf8(c.Input);
  }
}

TEST(GrammarParser, OnlyTheRuleBeingMatchedIsBacktracked) {
  Parser p{u"<s>-<a>yc", u"<a>-x|xy", u"<t>-<a>c"};
  // a matches "xy" first and is not tried again as "x" when "yc" then fails.
  EXPECT_EQ(p.Match(u"xyc"), 0);
  EXPECT_EQ(p.Match(u"xyyc"), 5);
  // Its own alternatives are: "xy" fails on "xc", "x" is tried next.
  EXPECT_EQ(p.Match(u"xc", u"t"), 3);
}

TEST(GrammarParser, FailureLeavesTheInputAndPositions) {
  Parser p{u"<s>-ab"};
  int pos = 3;
  EXPECT_FALSE(p.ParseString(u"xxac", u"s", pos));
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(p.ErrorPos(), 3);
  EXPECT_TRUE(p.ErrorStr().empty());
  pos = 3;
  EXPECT_TRUE(p.ParseString(u"xxab", u"s", pos));
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(p.ErrorPos(), -1);
}

TEST(GrammarParser, GrammarErrors) {
  Parser p;
  const char16_t* const bad[] = {u"<abc", u"<a-x", u"<a>-x\\", u"<a>"};
  for (auto b : bad) {
    try {
      p.AddRule(b);
      ADD_FAILURE() << StringToUtf8(b);
    } catch (const EGrammarError& e) {
      EXPECT_EQ(e.Message(), u"Cannot add rule. Invalid rule format.");
    }
  }
  p.AddRule(u"x"); // one character: ignored
  p.AddRule(u"<s>-<missing>");
  try {
    p.Match(u"a");
    ADD_FAILURE();
  } catch (const EGrammarError& e) {
    EXPECT_EQ(e.Message(), u"Unknown nonterminal: missing");
  }
  EXPECT_THROW(p.AddRule(u"<t>-x"), EAssertionFailed); // the grammar is prepared
}

TEST(GrammarParser, RulesOfOneNameJoin) {
  Parser p{u"<S>-a", u"<s>-b"};
  EXPECT_EQ(p.Match(u"b"), 2);
  EXPECT_EQ(p.Match(u"a"), 2);
}

// A state that remembers what it passed: a failed alternative takes its additions back.
class CountState : public TParseState {
public:
  using TParseState::TParseState;
  void Assign(const TParseState& s) override {
    TParseState::Assign(s);
    Seen = static_cast<const CountState&>(s).Seen;
  }
  std::vector<String> Seen;
};

class Collecting : public TLL1Parser {
public:
  Collecting() : TLL1Parser([](TLL1Parser& p) { return std::make_unique<CountState>(p); }) {
    AddRule(u"<s>-<w>!|<w>?");
    AddRule(u"<w>-<*char>");
  }
  bool ParseNonTerminal(const String& name) override {
    int from = State().FCurPos;
    bool ok = TLL1Parser::ParseNonTerminal(name);
    if (ok && name == u"w")
      static_cast<CountState&>(State()).Seen.push_back(InputStr().substr(
          static_cast<size_t>(from) - 1, static_cast<size_t>(State().FCurPos - from)));
    return ok;
  }
};

TEST(GrammarParser, HooksSeeEveryNonterminalAndBacktrackWithTheState) {
  Collecting p;
  int pos = 1;
  ASSERT_TRUE(p.ParseString(u"a?", u"s", pos));
  // "<w>!" matched w, then failed on "!": that w was dropped with the state.
  EXPECT_EQ(static_cast<CountState&>(p.State()).Seen, std::vector<String>{u"a"});
}

TEST(GrammarParser, DeepInputIsRefusedNotOverflowed) {
  Parser p{u"<s>-(<s>)|x"};
  String deep(TLL1Parser::kMaxDepth + 10, u'(');
  EXPECT_THROW(p.Match(deep + u"x"), EGrammarError);
  // Close to the limit still works (also on a sanitizer's larger stack frames).
  String fine =
      String(TLL1Parser::kMaxDepth - 10, u'(') + u"x" + String(TLL1Parser::kMaxDepth - 10, u')');
  EXPECT_EQ(p.Match(fine), static_cast<int>(fine.size()) + 1);
}

// Each level of this nesting doubles the work of ordered choice; the parse is cut off.
TEST(GrammarParser, WorkIsBounded) {
  Parser p{u"<s>-<o>", u"<o>-(<o>)!|(<o>)|x"};
  p.MinCalls = 10000;
  String deep = String(20, u'(') + u"x" + String(20, u')');
  EXPECT_THROW(p.Match(deep), EGrammarError);
  EXPECT_GT(p.Calls(), 10000);
  String shallow = String(5, u'(') + u"x" + String(5, u')');
  EXPECT_EQ(p.Match(shallow), static_cast<int>(shallow.size()) + 1);
  EXPECT_LT(p.Calls(), 10000);
}

} // namespace
