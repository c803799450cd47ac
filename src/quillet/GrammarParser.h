#pragma once
// TLL1Parser: a recursive-descent recogniser driven by grammar rules given as text. Alternatives
// are tried in order and the first that matches wins; only the alternatives of the rule being
// matched are backtracked. Subclasses hook in before and after every nonterminal.
#include <bitset>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "rtl/Exception.h"
#include "rtl/Types.h"

namespace lorq {

LORQ_DECLARE_EXCEPTION(EGrammarError, Exception);

class TLL1Parser;

// Where a parse stands; a parser saves a copy before each alternative and assigns it back when
// the alternative fails, so subclasses that collect data keep it in their state.
class TParseState {
public:
  explicit TParseState(TLL1Parser& parser) : FParser(&parser) {}
  virtual ~TParseState() = default;
  virtual void Assign(const TParseState& source) { FCurPos = source.FCurPos; }

  int FCurPos = 1; // 1-based position in the input; one past the last character is the end
  TLL1Parser* FParser;
};

using TParseStateClass = std::function<std::unique_ptr<TParseState>(TLL1Parser&)>;

using TCharSet = std::bitset<256>;

class TLL1Parser {
public:
  explicit TLL1Parser(TParseStateClass stateClass);
  virtual ~TLL1Parser();
  TLL1Parser(const TLL1Parser&) = delete;
  TLL1Parser& operator=(const TLL1Parser&) = delete;

  // "<name>" + one separator character + alternatives separated by "|"; see the .cpp.
  void AddRule(const String& rule);
  void ClearRules();
  // Matches startRule from position (1-based); on success position moves past the match, which
  // need not reach the end of the input.
  bool ParseString(const String& input, const String& startRule, int& position);

  int ErrorPos() const { return FErrorPos; }
  const String& ErrorStr() const { return FErrorStr; }
  TParseState& State() { return *FState; }
  const String& InputStr() const { return FInputStr; }
  // The alternatives of a rule as they stand (after preparation: without empty alternatives
  // where they were removed, and in trial order).
  std::vector<String> Alternatives(const String& rule) const;

  // Deepest nesting of nonterminals in one parse; a deeper input raises EGrammarError.
  static constexpr int kMaxDepth = 5000;
  // Ordered choice re-reads what a failed alternative read, which doubles the work with every
  // level of some nestings: a parse that tries more nonterminals than this many per character of
  // the input after the start (and at least MinCalls) raises EGrammarError instead of running
  // for ever. Texts of the usual kinds take about 10 per character.
  int64_t CallsPerChar = 20;
  int64_t MinCalls = 200000;
  int64_t Calls() const { return FCalls; } // nonterminals tried in the last parse

protected:
  virtual void GetTerminalSet(const String& name, TCharSet& set, bool& single);
  virtual bool ParseNonTerminal(const String& name);
  virtual bool ParseTerminal(const String& name);
  virtual void BeforeParse() {}
  virtual void AfterParse(bool& /*result*/) {}

private:
  struct TItem {
    enum Kind : uint8_t { Literal, Terminal, NonTerminal } K;
    Char C;
    String Name; // lower case, without the brackets
  };
  struct TRule {
    String Name;
    std::vector<String> Alts;
    std::vector<std::vector<TItem>> Items; // Alts split into items, once prepared
  };
  TRule* Find(const String& name);
  const TRule* Find(const String& name) const;
  void Prepare();
  static std::vector<TItem> Split(const String& alt);

  std::vector<std::unique_ptr<TRule>> FRules; // in name order
  std::unique_ptr<TParseState> FState;
  TParseStateClass FParseStateClass;
  int FErrorPos = -1;
  String FErrorStr;
  bool FRulesPrepared = false;
  String FInputStr;
  String FInputStrLower;
  int FDepth = 0;
  int64_t FCalls = 0;
  int64_t FCallLimit = 0;
};

} // namespace lorq
