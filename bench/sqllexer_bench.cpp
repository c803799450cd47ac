// Throughput of the SQL lexer over a large T-SQL script, from memory and from a UTF-8 stream,
// next to a minimal hand-written lexer for the same lexeme rules (the reference: one loop over
// the text, no options, no positions kept beyond the current one). Before anything is timed the
// program checks that both give the same lexemes (code and text) over the whole script.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/lexer/SqlLexer.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

// The test corpus repeated to about 8 MB.
const std::string& Script() {
  static const std::string script = [] {
    std::string corpus;
    auto dir = std::filesystem::path(__FILE__).parent_path() / ".." / "tests" / "common" / "data";
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".sql") {
        std::ifstream f(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        corpus += ss.str();
      }
    if (corpus.empty()) corpus = "SELECT a, b FROM t WHERE c = 'x' -- none\n";
    std::string s;
    while (s.size() < 8u << 20)
      s += corpus;
    return s;
  }();
  return script;
}

// The reference: T-SQL lexemes as TSQLParser defines them (blanks; "--" and "/* */" comments;
// identifiers of letters, "_", "#", "$" and non-ASCII, then digits too; numbers with one
// decimal part; '...' strings without their quotes; "..." identifiers with theirs; the
// one-character symbols of the SQL table, any other symbol character on its own), keywords
// upper-cased with their codes.
class THandLexer {
public:
  THandLexer(const Char* text, size_t size, bool omitBlank, bool omitComment)
      : FP(text), FEnd(text + size), FOmitBlank(omitBlank), FOmitComment(omitComment) {
    const TLexemList& kw = SQLKeywordLexems();
    for (int i = 0; i < kw.GetCount(); ++i) {
      const String& k = kw.GetKey(i);
      FKeywords[k.size() < 16 ? k.size() : 0].push_back({k, kw.GetValue(i)});
    }
    const TLexemList& sym = SQLSymbolLexems();
    for (int i = 0; i < sym.GetCount(); ++i)
      FSymbols[sym.GetKey(i)[0]] = static_cast<int8_t>(sym.GetValue(i));
  }

  // The next lexeme's code; its text in Text.
  int Next() {
    for (;;) {
      const Char* start = FP;
      while (FP < FEnd && (*FP == u' ' || *FP == u'\t' || *FP == u'\n' || *FP == u'\r'))
        ++FP;
      if (FP > start && !FOmitBlank) return Take(start, lxBlank);
      if (FP == FEnd) {
        Text.clear();
        return lxEnd;
      }
      start = FP;
      const Char c = *FP;
      if (c == u'-' && FP + 1 < FEnd && FP[1] == u'-') {
        while (FP < FEnd && *FP != u'\r' && *FP != u'\n')
          ++FP;
      } else if (c == u'/' && FP + 1 < FEnd && FP[1] == u'*') {
        FP += 2;
        while (FP < FEnd && !(*FP == u'*' && FP + 1 < FEnd && FP[1] == u'/'))
          ++FP;
        FP = FP < FEnd ? FP + 2 : FEnd;
      } else {
        break;
      }
      if (!FOmitComment) return Take(start, lxComment);
    }
    const Char* start = FP;
    const Char c = *FP++;
    if (IsAlpha(c)) {
      while (FP < FEnd && (IsAlpha(*FP) || IsDigit(*FP)))
        ++FP;
      return Keyword(start);
    }
    if (IsDigit(c)) {
      while (FP < FEnd && IsDigit(*FP))
        ++FP;
      if (FP + 1 < FEnd && *FP == u'.' && IsDigit(FP[1])) {
        FP += 2;
        while (FP < FEnd && IsDigit(*FP))
          ++FP;
      }
      return Take(start, lxNumber);
    }
    if (c == u'\'') {
      while (FP < FEnd && *FP != u'\'')
        ++FP;
      Text.assign(start + 1, FP);
      if (FP < FEnd) ++FP;
      return lxString;
    }
    if (c == u'"') {
      while (FP < FEnd && *FP != u'"')
        ++FP;
      if (FP < FEnd) ++FP;
      return Take(start, lxIdent);
    }
    if (c < 128 && FSymbols[c]) return Take(start, FSymbols[c]);
    if (IsSymbolChar(c)) return Take(start, lxSymbol);
    std::fprintf(stderr, "sqllexer_bench: character %u not in the reference\n", unsigned(c));
    std::exit(1);
  }

  String Text;

private:
  static bool IsDigit(Char c) { return c >= u'0' && c <= u'9'; }
  static bool IsAlpha(Char c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u'#' ||
           c == u'$' || c >= 128;
  }
  static bool IsSymbolChar(Char c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 94) || c == 96 ||
           (c >= 123 && c <= 127);
  }
  int Take(const Char* start, int code) {
    Text.assign(start, FP);
    return code;
  }
  int Keyword(const Char* start) {
    const size_t n = static_cast<size_t>(FP - start);
    if (n < 16)
      for (const auto& [key, code] : FKeywords[n]) {
        size_t i = 0;
        while (i < n && (start[i] >= u'a' && start[i] <= u'z' ? start[i] - 32 : start[i]) == key[i])
          ++i;
        if (i == n) {
          Text = key;
          return code;
        }
      }
    return Take(start, lxIdent);
  }

  const Char* FP;
  const Char* FEnd;
  bool FOmitBlank, FOmitComment;
  std::vector<std::pair<String, int>> FKeywords[16];
  int8_t FSymbols[128] = {};
};

[[noreturn]] void Differ(size_t n, int a, const String& ta, int b, const String& tb) {
  std::fprintf(stderr,
               "sqllexer_bench: lexeme %zu differs: %d '%s' against the reference's %d '%s'\n", n,
               a, StringToUtf8(ta).c_str(), b, StringToUtf8(tb).c_str());
  std::exit(1);
}

// Both lexers over the whole script, in both option sets and in stream mode: same lexemes.
void CheckAgreement() {
  const String text = Utf8ToString(Script());
  for (bool keepAll : {false, true}) {
    TSQLParser p(text);
    p.SetOmitBlank(!keepAll);
    p.SetOmitComment(!keepAll);
    THandLexer h(text.data(), text.size(), !keepAll, !keepAll);
    for (size_t n = 0;; ++n) {
      const int a = p.GetNextToken(), b = h.Next();
      if (a != b || p.Lexem() != h.Text) Differ(n, a, p.Lexem(), b, h.Text);
      if (a == lxEnd) break;
    }
  }
  const TBytes bytes(Script().begin(), Script().end());
  TBytesStream s(bytes);
  TSQLParser p(&s, &TEncoding::UTF8());
  THandLexer h(text.data(), text.size(), true, false);
  for (size_t n = 0;; ++n) {
    const int a = p.GetNextToken(), b = h.Next();
    if (a != b || p.Lexem() != h.Text) Differ(n, a, p.Lexem(), b, h.Text);
    if (a == lxEnd) break;
  }
}
const bool kChecked = (CheckAgreement(), true);

int64_t Drain(TParser& p) {
  int64_t n = 0;
  while (p.GetNextToken() != lxEnd)
    ++n;
  return n;
}

void Lorq_SqlLexerMemory(benchmark::State& state) {
  const String text = Utf8ToString(Script());
  const bool keepAll = state.range(0) != 0;
  int64_t lexemes = 0;
  for (auto _ : state) {
    TSQLParser p(text);
    p.SetOmitBlank(!keepAll);
    p.SetOmitComment(!keepAll);
    lexemes = Drain(p);
    benchmark::DoNotOptimize(lexemes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Script().size()));
  state.counters["lexemes"] = static_cast<double>(lexemes);
}
BENCHMARK(Lorq_SqlLexerMemory)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("keep_blanks_comments")
    ->Unit(benchmark::kMillisecond);

void Hand_SqlLexerMemory(benchmark::State& state) {
  const String text = Utf8ToString(Script());
  const bool keepAll = state.range(0) != 0;
  int64_t lexemes = 0;
  for (auto _ : state) {
    THandLexer h(text.data(), text.size(), !keepAll, !keepAll);
    lexemes = 0;
    while (h.Next() != lxEnd)
      ++lexemes;
    benchmark::DoNotOptimize(lexemes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Script().size()));
  state.counters["lexemes"] = static_cast<double>(lexemes);
}
BENCHMARK(Hand_SqlLexerMemory)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("keep_blanks_comments")
    ->Unit(benchmark::kMillisecond);

void Lorq_SqlLexerUtf8Stream(benchmark::State& state) {
  const TBytes bytes(Script().begin(), Script().end());
  for (auto _ : state) {
    TBytesStream s(bytes);
    TSQLParser p(&s, &TEncoding::UTF8());
    benchmark::DoNotOptimize(Drain(p));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(Lorq_SqlLexerUtf8Stream)->Unit(benchmark::kMillisecond);

// The reference in stream mode: the UTF-8 bytes decoded, then lexed.
void Hand_SqlLexerUtf8Stream(benchmark::State& state) {
  const std::string& bytes = Script();
  for (auto _ : state) {
    const String text = Utf8ToString(bytes);
    THandLexer h(text.data(), text.size(), true, false);
    int64_t n = 0;
    while (h.Next() != lxEnd)
      ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(Hand_SqlLexerUtf8Stream)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
