// The grammar parser: rule texts, preparation (empty alternatives removed, alternatives ordered)
// and ordered-choice matching.
#include "quillet/GrammarParser.h"

#include <algorithm>

#include "rtl/Strings.h"

namespace lorq {

namespace {

const char16_t* const kInvalidRule = u"Cannot add rule. Invalid rule format.";
const String kPlaceholder = u"<__Spec>"; // rule texts are lower case: it never occurs in them

// Names and alternatives are compared in lower case, by code unit.
bool Less(const String& a, const String& b) {
  return LowerCase(a) < LowerCase(b);
}

// True when a "<" at i opens a token: the next character is neither "<" nor ">" and a ">"
// comes before any further "<". Gives the position of that ">".
bool TokenAt(const String& s, size_t i, size_t& close) {
  if (s[i] != u'<' || i + 1 >= s.size() || s[i + 1] == u'<' || s[i + 1] == u'>') return false;
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] == u'<') return false;
    if (s[j] == u'>') {
      close = j;
      return true;
    }
  }
  return false;
}

// 0 literal (or empty), 1 terminal, 2 nonterminal: the kind of an alternative's first item.
int Group(const String& alt) {
  size_t close;
  if (alt.empty() || !TokenAt(alt, 0, close)) return 0;
  return alt[1] == u'*' ? 1 : 2;
}

void ReplaceAll(String& s, const String& from, const String& to) {
  if (from.empty()) return;
  String lower = LowerCase(s);
  String lfrom = LowerCase(from);
  String out;
  size_t i = 0;
  for (size_t at = lower.find(lfrom); at != String::npos; at = lower.find(lfrom, i)) {
    out.append(s, i, at - i);
    out += to;
    i = at + from.size();
  }
  out.append(s, i, String::npos);
  s = std::move(out);
}

// Every way of putting one of choices in place of each placeholder, the first placeholder
// varying slowest.
void Expand(const String& alt, const std::vector<String>& choices, std::vector<String>& out) {
  size_t at = alt.find(kPlaceholder);
  if (at == String::npos) {
    bool seen =
        std::any_of(out.begin(), out.end(), [&](const String& o) { return SameText(o, alt); });
    if (!seen) out.push_back(alt);
    return;
  }
  for (const String& c : choices) {
    String next = alt.substr(0, at) + c + alt.substr(at + kPlaceholder.size());
    Expand(next, choices, out);
  }
}

} // namespace

TLL1Parser::TLL1Parser(TParseStateClass stateClass) : FParseStateClass(std::move(stateClass)) {
  FState = FParseStateClass(*this);
}

TLL1Parser::~TLL1Parser() {
  ClearRules();
}

TLL1Parser::TRule* TLL1Parser::Find(const String& name) {
  String lower = LowerCase(name);
  for (auto& r : FRules)
    if (r->Name == lower) return r.get();
  return nullptr;
}

const TLL1Parser::TRule* TLL1Parser::Find(const String& name) const {
  return const_cast<TLL1Parser*>(this)->Find(name);
}

void TLL1Parser::ClearRules() {
  FRules.clear();
  FRulesPrepared = false;
}

// A rule: "<name>", one separator character, then alternatives separated by "|". The whole text
// is taken in lower case. A backslash followed by digits stands for the character of that code,
// followed by any other character for that character.
void TLL1Parser::AddRule(const String& ruleText) {
  if (ruleText.size() <= 1) return;
  LORQ_ASSERT(!FRulesPrepared);
  String rule = AnsiLowerCase(ruleText);
  size_t close = rule.find(u'>', 1);
  if (close == String::npos || close + 1 >= rule.size()) throw EGrammarError(kInvalidRule);
  String name = rule.substr(1, close - 1);
  std::vector<String> alts(1);
  for (size_t i = close + 2; i < rule.size(); ++i) {
    Char c = rule[i];
    if (c == u'|') {
      alts.emplace_back();
    } else if (c == u'\\') {
      if (i + 1 >= rule.size()) throw EGrammarError(kInvalidRule);
      if (rule[i + 1] >= u'0' && rule[i + 1] <= u'9') {
        uint32_t code = 0;
        while (i + 1 < rule.size() && rule[i + 1] >= u'0' && rule[i + 1] <= u'9') {
          code = code * 10 + (rule[i + 1] - u'0');
          if (code > 0xFFFF) throw EGrammarError(kInvalidRule);
          ++i;
        }
        alts.back() += static_cast<Char>(code);
      } else {
        alts.back() += rule[++i];
      }
    } else {
      alts.back() += c;
    }
  }
  if (TRule* r = Find(name)) {
    r->Alts.insert(r->Alts.end(), alts.begin(), alts.end());
    return;
  }
  auto r = std::make_unique<TRule>();
  r->Name = name;
  r->Alts = std::move(alts);
  auto at = std::lower_bound(FRules.begin(), FRules.end(), r->Name,
                             [](const auto& x, const String& n) { return Less(x->Name, n); });
  FRules.insert(at, std::move(r));
}

std::vector<String> TLL1Parser::Alternatives(const String& rule) const {
  const TRule* r = Find(rule);
  return r ? r->Alts : std::vector<String>{};
}

void TLL1Parser::Prepare() {
  // Empty alternatives: every mention of a rule that has one is doubled into the variants with
  // and without it, and the empty alternative goes.
  for (auto& visited : FRules) {
    TRule& R = *visited;
    if (std::find(R.Alts.begin(), R.Alts.end(), String()) == R.Alts.end()) continue;
    String token = u"<" + R.Name + u">";
    std::vector<TRule*> order;
    for (auto& s : FRules)
      if (s.get() != &R) order.push_back(s.get());
    order.push_back(&R);
    for (TRule* S : order) {
      std::vector<String> collected;
      for (String alt : S->Alts) {
        ReplaceAll(alt, token, kPlaceholder);
        Expand(alt, R.Alts, collected);
      }
      S->Alts = std::move(collected);
    }
    auto empty = std::find(R.Alts.begin(), R.Alts.end(), String());
    if (empty != R.Alts.end()) R.Alts.erase(empty);
  }
  // Ordering: literal first, then terminal, then nonterminal; each group in descending order, so
  // that an alternative is tried before any that is a prefix of it.
  for (auto& r : FRules) {
    std::stable_sort(r->Alts.begin(), r->Alts.end(), [](const String& a, const String& b) {
      int ga = Group(a), gb = Group(b);
      if (ga != gb) return ga < gb;
      return Less(b, a);
    });
    r->Items.clear();
    for (const auto& a : r->Alts)
      r->Items.push_back(Split(a));
  }
  FRulesPrepared = true;
}

std::vector<TLL1Parser::TItem> TLL1Parser::Split(const String& alt) {
  std::vector<TItem> items;
  for (size_t i = 0; i < alt.size(); ++i) {
    size_t close;
    if (TokenAt(alt, i, close)) {
      String name = alt.substr(i + 1, close - i - 1);
      items.push_back({name[0] == u'*' ? TItem::Terminal : TItem::NonTerminal, 0, name});
      i = close;
    } else {
      items.push_back({TItem::Literal, alt[i], {}});
    }
  }
  return items;
}

bool TLL1Parser::ParseString(const String& input, const String& startRule, int& position) {
  if (!FRulesPrepared) Prepare();
  FInputStr = input;
  FInputStrLower = AnsiLowerCase(input);
  FState->FCurPos = position;
  FErrorPos = position;
  FErrorStr.clear();
  FDepth = 0;
  FCalls = 0;
  int64_t rest = static_cast<int64_t>(input.size()) - position + 1;
  FCallLimit = std::max(MinCalls, CallsPerChar * std::max<int64_t>(rest, 0));
  BeforeParse();
  bool result;
  try {
    result = ParseNonTerminal(startRule);
  } catch (...) {
    // A parse cut off half-way leaves nothing of itself for the next one.
    FState = FParseStateClass(*this);
    FState->FCurPos = position;
    bool failed = false;
    AfterParse(failed);
    throw;
  }
  AfterParse(result);
  if (result) {
    FErrorPos = -1;
    FErrorStr.clear();
    position = FState->FCurPos;
  }
  return result;
}

bool TLL1Parser::ParseNonTerminal(const String& name) {
  const TRule* rule = Find(name);
  if (!rule) throw EGrammarError(u"Unknown nonterminal: " + name);
  if (++FCalls > FCallLimit)
    throw EGrammarError(Format(u"Input too complex at position %d", FState->FCurPos));
  if (++FDepth > kMaxDepth) {
    FDepth = 0;
    throw EGrammarError(Format(u"Input nested too deep at position %d", FState->FCurPos));
  }
  struct Leave {
    int& D;
    ~Leave() {
      if (D > 0) --D;
    }
  } leave{FDepth};
  for (const auto& items : rule->Items) {
    std::unique_ptr<TParseState> saved = FParseStateClass(*this);
    saved->Assign(*FState);
    bool ok = true;
    for (const auto& item : items) {
      if (item.K == TItem::Literal) {
        int pos = FState->FCurPos;
        ok = pos >= 1 && static_cast<size_t>(pos) <= FInputStrLower.size() &&
             FInputStrLower[static_cast<size_t>(pos) - 1] == item.C;
        if (ok) ++FState->FCurPos;
      } else if (item.K == TItem::Terminal) {
        ok = ParseTerminal(item.Name);
      } else {
        ok = ParseNonTerminal(item.Name);
      }
      if (!ok) break;
    }
    if (ok) return true;
    FState->Assign(*saved);
  }
  return false;
}

void TLL1Parser::GetTerminalSet(const String& name, TCharSet& set, bool& single) {
  set.reset();
  single = false;
  auto range = [&](char a, char b) {
    for (int c = a; c <= b; ++c)
      set.set(static_cast<size_t>(c));
  };
  if (name == u"*chars_or_digits") {
    range('0', '9');
    range('A', 'Z');
    range('a', 'z');
    set.set('_');
  } else if (name == u"*symbols" || name == u"*symbol") {
    for (int c = 1; c < 256; ++c)
      set.set(static_cast<size_t>(c));
    set.reset('\'');
    single = name == u"*symbol";
  } else if (name == u"*digits" || name == u"*digit") {
    range('0', '9');
    single = name == u"*digit";
  } else if (name == u"*char") {
    range('A', 'Z');
    range('a', 'z');
    set.set('_');
    single = true;
  } else if (name == u"*hexs") {
    range('0', '9');
    range('A', 'F');
    range('a', 'f');
  } else {
    LORQ_ASSERT(!"unknown terminal");
  }
}

bool TLL1Parser::ParseTerminal(const String& name) {
  TCharSet set;
  bool single = false;
  GetTerminalSet(name, set, single);
  int pos = FState->FCurPos;
  int n = 0;
  while (pos + n >= 1 && static_cast<size_t>(pos + n) <= FInputStr.size()) {
    Char c = FInputStr[static_cast<size_t>(pos + n) - 1];
    if (c > 255 || !set.test(c)) break;
    ++n;
    if (single) break;
  }
  FState->FCurPos += n;
  return n > 0;
}

} // namespace lorq
