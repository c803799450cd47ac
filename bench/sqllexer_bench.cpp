// Throughput of the SQL lexer over a large T-SQL script, from memory and from a UTF-8 stream,
// next to two peers: SQLite's sqlite3_complete, which scans every token of the same text, and a
// hand-written lexer for the same lexeme rules (one loop over the text, no options, no positions
// kept beyond the current one). Before anything is timed the program checks that the lexer and
// the hand lexer give the same lexemes (code and text) over the whole script.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "common/lexer/SqlLexer.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

// The test corpus in file name order, repeated to 8 MiB (the lexer tests keep the walk of this
// very script).
const std::string& Script() {
  static const std::string script = [] {
    std::string corpus;
    auto dir = std::filesystem::path(__FILE__).parent_path() / ".." / "tests" / "common" / "data";
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".sql") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      std::ifstream f(path, std::ios::binary);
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
// upper-cased with their codes. Written for speed: one byte-class table, no virtual call, no
// allocation per lexeme (the text is a view into the script or into the keyword table), keywords
// found by one probe of a hash over length, first and last letter.
class THandLexer {
public:
  THandLexer(const Char* text, size_t size, bool omitBlank, bool omitComment)
      : FP(text), FEnd(text + size), FOmitBlank(omitBlank), FOmitComment(omitComment) {
    static const TTables tables;
    FT = &tables;
  }

  // The next lexeme's code; its text in Text.
  int Next() {
    for (;;) {
      const Char* start = FP;
      while (FP < FEnd && Class(*FP) == kBlank)
        ++FP;
      if (FP > start && !FOmitBlank) return Take(start, lxBlank);
      if (FP == FEnd) {
        Text = {};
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
    switch (Class(c)) {
    case kAlpha:
      while (FP < FEnd && Class(*FP) <= kDigit)
        ++FP;
      return Keyword(start);
    case kDigit:
      while (FP < FEnd && Class(*FP) == kDigit)
        ++FP;
      if (FP + 1 < FEnd && *FP == u'.' && Class(FP[1]) == kDigit) {
        FP += 2;
        while (FP < FEnd && Class(*FP) == kDigit)
          ++FP;
      }
      return Take(start, lxNumber);
    case kQuote:
      while (FP < FEnd && *FP != u'\'')
        ++FP;
      Text = StringView(start + 1, static_cast<size_t>(FP - start - 1));
      if (FP < FEnd) ++FP;
      return lxString;
    case kIdentQuote:
      while (FP < FEnd && *FP != u'"')
        ++FP;
      if (FP < FEnd) ++FP;
      return Take(start, lxIdent);
    case kSymbol:
      return Take(start, FT->Symbol[c] ? FT->Symbol[c] : lxSymbol);
    default:
      std::fprintf(stderr, "sqllexer_bench: character %u not in the reference\n", unsigned(c));
      std::exit(1);
    }
  }

  StringView Text;

private:
  enum : uint8_t { kAlpha, kDigit, kBlank, kQuote, kIdentQuote, kSymbol, kOther };
  struct TTables {
    uint8_t Class[128];
    int8_t Symbol[128] = {};
    // Keywords by a hash of length, first and last letter; -1 for a free slot.
    std::vector<std::pair<String, int>> Keys;
    int16_t Slots[1024];
    TTables() {
      for (unsigned c = 0; c < 128; ++c)
        Class[c] =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '#' || c == '$'
                ? kAlpha
            : c >= '0' && c <= '9'                            ? kDigit
            : c == ' ' || c == '\t' || c == '\n' || c == '\r' ? kBlank
            : c == '\''                                       ? kQuote
            : c == '"'                                        ? kIdentQuote
            : (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 94) || c == 96 ||
                    (c >= 123 && c <= 127)
                ? kSymbol
                : kOther;
      const TLexemList& sym = SQLSymbolLexems();
      for (int i = 0; i < sym.GetCount(); ++i)
        Symbol[sym.GetKey(i)[0]] = static_cast<int8_t>(sym.GetValue(i));
      std::fill(std::begin(Slots), std::end(Slots), int16_t(-1));
      const TLexemList& kw = SQLKeywordLexems();
      for (int i = 0; i < kw.GetCount(); ++i) {
        Keys.emplace_back(kw.GetKey(i), kw.GetValue(i));
        const String& k = Keys.back().first;
        size_t h = Hash(k.size(), k.front(), k.back());
        while (Slots[h] >= 0)
          h = (h + 1) & 1023;
        Slots[h] = static_cast<int16_t>(i);
      }
    }
    static size_t Hash(size_t n, Char first, Char last) {
      return (n * 97 + first * 31u + last) & 1023;
    }
  };

  uint8_t Class(Char c) const { return c < 128 ? FT->Class[c] : uint8_t(kAlpha); }
  static Char Up(Char c) { return c >= u'a' && c <= u'z' ? static_cast<Char>(c - 32) : c; }
  int Take(const Char* start, int code) {
    Text = StringView(start, static_cast<size_t>(FP - start));
    return code;
  }
  int Keyword(const Char* start) {
    const size_t n = static_cast<size_t>(FP - start);
    for (size_t h = TTables::Hash(n, Up(start[0]), Up(start[n - 1]));; h = (h + 1) & 1023) {
      const int k = FT->Slots[h];
      if (k < 0) break;
      const auto& [key, code] = FT->Keys[static_cast<size_t>(k)];
      if (key.size() != n) continue;
      size_t i = 0;
      while (i < n && Up(start[i]) == key[i])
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
  const TTables* FT;
};

// A parser over the text: a copy of it, or (shared) the text itself, which the parser then keeps
// alive with the caller.
std::unique_ptr<TSQLParser> MemoryParser(const std::shared_ptr<const String>& text, bool shared) {
  return shared ? std::make_unique<TSQLParser>(text) : std::make_unique<TSQLParser>(*text);
}

[[noreturn]] void Differ(size_t n, int a, StringView ta, int b, StringView tb) {
  std::fprintf(stderr,
               "sqllexer_bench: lexeme %zu differs: %d '%s' against the reference's %d '%s'\n", n,
               a, StringToUtf8(ta).c_str(), b, StringToUtf8(tb).c_str());
  std::exit(1);
}

// Both lexers over the whole script, in both option sets and in stream mode: same lexemes.
void CheckAgreement() {
  const auto shared = std::make_shared<const String>(Utf8ToString(Script()));
  const String& text = *shared;
  // A copy with everything kept or omitted, and the shared text.
  for (auto [keepAll, share] : {std::pair{false, false}, {true, false}, {false, true}}) {
    const auto parser = MemoryParser(shared, share);
    TSQLParser& p = *parser;
    p.SetOmitBlank(!keepAll);
    p.SetOmitComment(!keepAll);
    THandLexer h(text.data(), text.size(), !keepAll, !keepAll);
    for (size_t n = 0;; ++n) {
      const int a = p.GetNextToken(), b = h.Next();
      if (a != b || p.LexemView() != h.Text) Differ(n, a, p.LexemView(), b, h.Text);
      if (p.Lexem() != h.Text) Differ(n, a, p.Lexem(), b, h.Text);
      if (a == lxEnd) break;
    }
  }
  const TBytes bytes(Script().begin(), Script().end());
  TBytesStream s(bytes);
  TSQLParser p(&s, &TEncoding::UTF8());
  p.SetOmitComment(true);
  THandLexer h(text.data(), text.size(), true, true);
  for (size_t n = 0;; ++n) {
    const int a = p.GetNextToken(), b = h.Next();
    if (a != b || p.Lexem() != h.Text) Differ(n, a, p.Lexem(), b, h.Text);
    if (a == lxEnd) break;
  }
  // SQLite's tokenizer must see the script as one text it can read to its end.
  if (std::strlen(Script().c_str()) != Script().size()) {
    std::fprintf(stderr, "sqllexer_bench: the script holds a NUL\n");
    std::exit(1);
  }
}
const bool kChecked = (CheckAgreement(), true);

// Every lexeme's code and text are read, so that no lexer can leave its text unmade: as the
// String of Lexem(), or (view) as LexemView, which the hand lexer's text is like.
int64_t Drain(TParser& p, int64_t& chars, bool view = false) {
  int64_t n = 0;
  chars = 0;
  if (view) {
    while (p.GetNextToken() != lxEnd) {
      chars += static_cast<int64_t>(p.LexemView().size());
      ++n;
    }
    return n;
  }
  while (p.GetNextToken() != lxEnd) {
    chars += static_cast<int64_t>(p.Lexem().size());
    ++n;
  }
  return n;
}

int64_t Drain(THandLexer& h, int64_t& chars) {
  int64_t n = 0;
  chars = 0;
  while (h.Next() != lxEnd) {
    chars += static_cast<int64_t>(h.Text.size());
    ++n;
  }
  return n;
}

void Count(benchmark::State& state, int64_t lexemes, int64_t chars) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Script().size()));
  state.counters["lexemes"] = static_cast<double>(lexemes);
  state.counters["lexeme_chars"] = static_cast<double>(chars);
}

// The independent peer: SQLite's statement-completeness scanner walks every token of the same
// UTF-8 text (comments, quoted texts, identifiers, symbols) through its own class table, but
// keeps no lexeme.
void SQLite_Complete(benchmark::State& state) {
  const char* text = Script().c_str();
  for (auto _ : state)
    benchmark::DoNotOptimize(sqlite3_complete(text));
  Count(state, 0, 0);
}
BENCHMARK(SQLite_Complete)->Unit(benchmark::kMillisecond);

// Blanks and comments omitted, as the data-access code reads SQL; then everything kept.
void Lorq_SqlLexerMemory(benchmark::State& state) {
  const auto text = std::make_shared<const String>(Utf8ToString(Script()));
  const bool keepAll = state.range(0) != 0;
  int64_t lexemes = 0, chars = 0;
  for (auto _ : state) {
    const auto parser = MemoryParser(text, state.range(1) != 0);
    TSQLParser& p = *parser;
    p.SetOmitBlank(!keepAll);
    p.SetOmitComment(!keepAll);
    lexemes = Drain(p, chars);
    benchmark::DoNotOptimize(lexemes);
  }
  Count(state, lexemes, chars);
}
BENCHMARK(Lorq_SqlLexerMemory)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->ArgNames({"keep_blanks_comments", "shared_text"})
    ->Unit(benchmark::kMillisecond);

// As the first above, the texts read as views.
void Lorq_SqlLexerMemoryView(benchmark::State& state) {
  const auto text = std::make_shared<const String>(Utf8ToString(Script()));
  int64_t lexemes = 0, chars = 0;
  for (auto _ : state) {
    const auto parser = MemoryParser(text, state.range(0) != 0);
    TSQLParser& p = *parser;
    p.SetOmitComment(true);
    lexemes = Drain(p, chars, true);
    benchmark::DoNotOptimize(lexemes);
  }
  Count(state, lexemes, chars);
}
BENCHMARK(Lorq_SqlLexerMemoryView)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("shared_text")
    ->Unit(benchmark::kMillisecond);

void Hand_SqlLexerMemory(benchmark::State& state) {
  const String text = Utf8ToString(Script());
  const bool keepAll = state.range(0) != 0;
  int64_t lexemes = 0, chars = 0;
  for (auto _ : state) {
    THandLexer h(text.data(), text.size(), !keepAll, !keepAll);
    lexemes = Drain(h, chars);
    benchmark::DoNotOptimize(lexemes);
  }
  Count(state, lexemes, chars);
}
BENCHMARK(Hand_SqlLexerMemory)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("keep_blanks_comments")
    ->Unit(benchmark::kMillisecond);

// The script's UTF-8 bytes through a stream, decoded block by block; blanks and comments omitted.
// The stream is made once and read again from its start: a walk times the lexer, not a copy of
// the script into a new stream.
void Lorq_SqlLexerUtf8Stream(benchmark::State& state) {
  TBytesStream s(TBytes(Script().begin(), Script().end()));
  int64_t lexemes = 0, chars = 0;
  for (auto _ : state) {
    s.SetPosition(0);
    TSQLParser p(&s, &TEncoding::UTF8());
    p.SetOmitComment(true);
    lexemes = Drain(p, chars, state.range(0) != 0);
    benchmark::DoNotOptimize(lexemes);
  }
  Count(state, lexemes, chars);
}
BENCHMARK(Lorq_SqlLexerUtf8Stream)->Arg(0)->Arg(1)->ArgName("view")->Unit(benchmark::kMillisecond);

// The reference in stream mode: the UTF-8 bytes decoded, then lexed.
void Hand_SqlLexerUtf8Stream(benchmark::State& state) {
  const std::string& bytes = Script();
  int64_t lexemes = 0, chars = 0;
  for (auto _ : state) {
    const String text = Utf8ToString(bytes);
    THandLexer h(text.data(), text.size(), true, true);
    lexemes = Drain(h, chars);
    benchmark::DoNotOptimize(lexemes);
  }
  Count(state, lexemes, chars);
}
BENCHMARK(Hand_SqlLexerUtf8Stream)->Unit(benchmark::kMillisecond);

// SQLite's scan and the lexer's walk in turns, one of each per iteration, and as the counter
// over_sqlite the median of the ratios of their times: on a shared host the machine's speed
// changes from one second to the next, which then falls out of the comparison. Blanks and
// comments omitted; texts as views (in memory and from a UTF-8 stream, made once as above) or
// as the String of Lexem() (in memory).
void Paired_LexerOverSQLite(benchmark::State& state) {
  const auto text = std::make_shared<const String>(Utf8ToString(Script()));
  TBytesStream s(TBytes(Script().begin(), Script().end()));
  const int64_t mode = state.range(0);
  using Clock = std::chrono::steady_clock;
  std::vector<double> ratios;
  int64_t lexemes = 0, chars = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(sqlite3_complete(Script().c_str()));
    const auto t1 = Clock::now();
    if (mode == 1) {
      s.SetPosition(0);
      TSQLParser p(&s, &TEncoding::UTF8());
      p.SetOmitComment(true);
      lexemes = Drain(p, chars, true);
    } else {
      TSQLParser p(text);
      p.SetOmitComment(true);
      lexemes = Drain(p, chars, mode == 0);
    }
    benchmark::DoNotOptimize(lexemes);
    const auto t2 = Clock::now();
    ratios.push_back(std::chrono::duration<double>(t1 - t0).count() /
                     std::chrono::duration<double>(t2 - t1).count());
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["over_sqlite"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
  state.counters["lexemes"] = static_cast<double>(lexemes);
}
BENCHMARK(Paired_LexerOverSQLite)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("view_stream_string")
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
