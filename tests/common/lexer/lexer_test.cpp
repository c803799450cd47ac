#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "common/lexer/LexemeGolden.h"
#include "common/lexer/Lexer.h"
#include "common/lexer/SqlLexer.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

struct Lex {
  int code;
  String text;
  bool operator==(const Lex& o) const { return code == o.code && text == o.text; }
};

std::ostream& operator<<(std::ostream& os, const Lex& l) {
  return os << "{" << l.code << ", \"" << StringToUtf8(l.text) << "\"}";
}

std::vector<Lex> LexAll(TParser& p, size_t limit = 1000000) {
  std::vector<Lex> out;
  String s;
  for (size_t i = 0; i < limit; ++i) {
    int code = p.GetNext(s);
    if (code == lxEnd) break;
    out.push_back({code, s});
  }
  return out;
}

// Every lexeme kept and unchanged: the texts joined must give the input.
void KeepEverything(TParser& p) {
  p.SetOmitBlank(false);
  p.SetOmitComment(false);
  p.SetUppered(false);
  p.SetQuotedString(true);
}

String Joined(TParser& p) {
  String out;
  for (const auto& l : LexAll(p))
    out += l.text;
  return out;
}

// Exposes the quoting switches that dialects turn on.
class TQuotingParser : public TSQLParser {
public:
  using TSQLParser::TSQLParser;
  void Alternative(bool v) { SetAlternativeQuoting(v); }
  void Dollar(bool v) { SetDollarQuoting(v); }
  bool IsAlpha(Char c) const override { return c != u'$' && TSQLParser::IsAlpha(c); }
};

String ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return Utf8ToString(ss.str());
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator("data"))
    if (e.path().extension() == ".sql") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

} // namespace

TEST(Lexer, BaseTablesAndCodes) {
  const TLexemList& sym = CommonSymbolLexems();
  ASSERT_EQ(sym.GetCount(), 28);
  const String order = u"!\"#$%&'()*+,-./:;<=>?@[\\]^_`";
  TParser p(u"");
  for (int code = 1; code <= 28; ++code)
    EXPECT_EQ(p.GetSymbolByCode(code), String(1, order[static_cast<size_t>(code - 1)])) << code;
  EXPECT_EQ(p.GetSymbolByCode(29), u"");
  EXPECT_TRUE(TParser::IsSymbolCode(28));
  EXPECT_FALSE(TParser::IsSymbolCode(29));
  EXPECT_FALSE(TParser::IsSymbolCode(0));
  TParser k(u"and Not oR");
  EXPECT_EQ(LexAll(k), (std::vector<Lex>{{29, u"AND"}, {30, u"NOT"}, {31, u"OR"}}));
}

TEST(Lexer, EmptyTextEndsAtOnce) {
  TParser p(u"");
  EXPECT_EQ(p.GetNextToken(), lxEnd);
  EXPECT_EQ(p.Lexem(), u"");
  EXPECT_EQ(p.CurrPos(), 0);
  TSQLParser q(u"  \r\n\t ");
  EXPECT_EQ(q.GetNextToken(), lxEnd);
  EXPECT_EQ(q.GetNextToken(), lxEnd);
}

TEST(Lexer, BaseClassSequences) {
  struct Case {
    const char16_t* text;
    std::vector<Lex> want;
    bool omitBlank = true, omitComment = false;
  };
  const std::vector<Case> cases = {
      {u"a -- b", {{-103, u"a"}, {13, u"-"}, {13, u"-"}, {-103, u"b"}}},
      {u"a // rest of line", {{-103, u"a"}}, true, true},
      {u"a // rest\nb", {{-103, u"a"}, {-108, u"// rest"}, {-103, u"b"}}},
      {u"a  b", {{-103, u"a"}, {-107, u"  "}, {-103, u"b"}}, false},
      {u"x/*c*/y", {{-103, u"x"}, {-108, u"/*c*/"}, {-103, u"y"}}},
      {u"x /*c*/ /*d*/ y", {{-103, u"x"}, {-103, u"y"}}, true, true},
      {u"x /*open", {{-103, u"x"}, {-108, u"/*open"}}},
      {u"'it''s'", {{-106, u"it"}, {-106, u"s"}}},
      {u"\"dq\" 'sq'", {{-106, u"dq"}, {-106, u"sq"}}},
      {u"'open", {{-106, u"open"}}},
      {u"_a1$b ü9", {{-103, u"_a1$b"}, {-103, u"ü9"}}},
      {u"$ # @", {{4, u"$"}, {3, u"#"}, {22, u"@"}}},
      {u"{|}~\x7f", {{-102, u"{"}, {-102, u"|"}, {-102, u"}"}, {-102, u"~"}, {-102, u"\x7f"}}},
  };
  for (const auto& c : cases) {
    TParser p(c.text);
    p.SetOmitBlank(c.omitBlank);
    p.SetOmitComment(c.omitComment);
    EXPECT_EQ(LexAll(p), c.want) << StringToUtf8(c.text);
  }
}

TEST(Lexer, NumbersAndDecimalSeparator) {
  struct Case {
    const char16_t* text;
    Char sep;
    std::vector<Lex> want;
  };
  const std::vector<Case> cases = {
      {u"12.5", u'.', {{-105, u"12.5"}}},
      {u"12.a", u'.', {{-105, u"12"}, {14, u"."}, {-103, u"a"}}},
      {u"12.", u'.', {{-105, u"12"}, {14, u"."}}},
      {u"12,5", u',', {{-105, u"12,5"}}},
      {u"12.5", u',', {{-105, u"12"}, {14, u"."}, {-105, u"5"}}},
      {u"192.168.0.1",
       0,
       {{-105, u"192"},
        {14, u"."},
        {-105, u"168"},
        {14, u"."},
        {-105, u"0"},
        {14, u"."},
        {-105, u"1"}}},
      {u"1.2.3", u'.', {{-105, u"1.2"}, {14, u"."}, {-105, u"3"}}},
      {u"-7e3", u'.', {{13, u"-"}, {-105, u"7"}, {-103, u"e3"}}},
  };
  for (const auto& c : cases) {
    TParser p(c.text);
    p.SetDecSeparator(c.sep);
    EXPECT_EQ(LexAll(p), c.want) << StringToUtf8(c.text);
  }
}

TEST(Lexer, UnknownSymbolRaisesAndStays) {
  TParser p(String(u"ab") + Char(1) + u"c");
  EXPECT_EQ(p.GetNextToken(), lxIdent);
  for (int i = 0; i < 2; ++i) {
    try {
      p.GetNextToken();
      FAIL() << "no exception";
    } catch (const EAssertionFailed&) {
      FAIL() << "assertion instead of the lexer's error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), String(u"Parser: The unknown symbol $0001  '") + Char(1) + u"'");
      EXPECT_STREQ(e.ClassName(), "Exception");
    }
    EXPECT_EQ(p.CurrPos(), 2); // still on the character
  }
  TParser z(String(u"a") + Char(0x1F));
  z.GetNextToken();
  EXPECT_THROW(z.GetNextToken(), Exception);
}

TEST(Lexer, LinesAndColumns) {
  TParser p(u"a\r\nbb c\nd\re");
  struct Want {
    const char16_t* text;
    int64_t line, col, prevPos;
  };
  const Want want[] = {
      {u"a", 0, 1, 0}, {u"bb", 1, 2, 1}, {u"c", 1, 4, 5}, {u"d", 2, 1, 7}, {u"e", 3, 1, 9}};
  for (const auto& w : want) {
    p.GetNextToken();
    EXPECT_EQ(p.Lexem(), w.text);
    EXPECT_EQ(p.CurrLine(), w.line) << StringToUtf8(w.text);
    EXPECT_EQ(p.CurrCol(), w.col) << StringToUtf8(w.text);
    EXPECT_EQ(p.PrevPos(), w.prevPos) << StringToUtf8(w.text);
  }
  // Breaks inside a string or a quoted name count, in memory and in stream mode alike.
  for (const char16_t* text : {u"'x\n\ny' z", u"'x\r\n\ry' z", u"\"x\n\ny\" z"}) {
    const std::string bytes = StringToUtf8(text);
    for (bool advanced : {false, true}) {
      TBytesStream stream(TBytes(bytes.begin(), bytes.end()));
      TParser m(text);
      TParser s(&stream, &TEncoding::UTF8());
      for (TParser* p : {&m, &s}) {
        p->SetAdvancedStringParsing(advanced);
        p->GetNextToken();
        EXPECT_EQ(p->GetNextToken(), lxIdent);
        EXPECT_EQ(p->CurrLine(), 2) << StringToUtf8(text) << (p == &m ? " memory" : " stream");
        EXPECT_EQ(p->CurrCol(), 4) << StringToUtf8(text);
      }
    }
  }
  TParser c(u"/* 1\r\n2\n */x");
  c.SetOmitComment(true);
  c.GetNextToken();
  EXPECT_EQ(c.CurrLine(), 2);
  EXPECT_EQ(c.CurrCol(), 4);
}

TEST(Lexer, BackAndPositions) {
  TParser p(u"a b");
  EXPECT_EQ(p.GetNextToken(), lxIdent);
  EXPECT_EQ(p.GetNextToken(), lxIdent);
  EXPECT_EQ(p.Lexem(), u"b");
  EXPECT_EQ(p.PrevPos(), 1);
  EXPECT_EQ(p.PrevPrevPos(), 0);
  EXPECT_EQ(p.CurrPos(), 3);
  p.Back();
  EXPECT_EQ(p.CurrPos(), 1);
  EXPECT_EQ(p.GetNextToken(), lxIdent);
  EXPECT_EQ(p.Lexem(), u"b");
  EXPECT_EQ(p.GetNextToken(), lxEnd);

  TParser q(u"x\ny");
  q.GetNextToken();
  q.GetNextToken();
  EXPECT_EQ(q.CurrLine(), 1);
  q.Back();
  EXPECT_EQ(q.CurrLine(), 0);
  EXPECT_EQ(q.CurrCol(), 1);

  TParser r(u"a b c");
  r.ToBegin();
  r.GetNextToken();
  r.GetNextToken();
  r.ToBegin();
  EXPECT_EQ(r.GetNextToken(), lxIdent);
  EXPECT_EQ(r.Lexem(), u"a");
  r.SetText(u"zz");
  EXPECT_EQ(r.GetNextToken(), lxIdent);
  EXPECT_EQ(r.Lexem(), u"zz");
}

TEST(Lexer, ToLexemForms) {
  struct Case {
    const char16_t* text;
    int code;
    bool skip;
    int want;
    int64_t pos; // CurrPos after the call
  };
  const std::vector<Case> cases = {
      {u"x((a)))", 9, true, 9, 6},      {u"x((a)))", 9, false, 9, 5},
      {u"a (b) c", 9, true, 9, 5},      {u"(c) c", -103, true, -103, 5},
      {u"(c) c", -103, false, -103, 2}, {u"a b", 8, true, 0, 3},
  };
  for (const auto& c : cases) {
    TParser p(c.text);
    EXPECT_EQ(p.ToLexem(c.code, c.skip), c.want) << StringToUtf8(c.text);
    EXPECT_EQ(p.CurrPos(), c.pos) << StringToUtf8(c.text);
  }
  struct Many {
    const char16_t* text;
    std::vector<int> codes;
    bool skip;
    int want;
    String lexem;
  };
  const std::vector<Many> many = {
      {u"(select) from x", {116, 147}, false, 116, u"FROM"},
      {u"f(a) ) select", {147}, true, 9, u")"},
      {u"f(a) ) select", {147}, false, 0, u""},
      {u"a b c", {}, false, 0, u""},
      {u"( ) x", {8, 9, -103}, false, -103, u"x"},
  };
  for (const auto& m : many) {
    TSQLParser p(m.text);
    EXPECT_EQ(p.ToLexem(m.codes, m.skip), m.want) << StringToUtf8(m.text);
    EXPECT_EQ(p.Lexem(), m.lexem) << StringToUtf8(m.text);
  }
}

TEST(Lexer, ToLexemByText) {
  TSQLParser p(u"SELECT fro, 'from' /* from */ x.From");
  p.GetNextToken();
  EXPECT_TRUE(p.ToLexem(u"from"));
  EXPECT_EQ(p.CurrPos(), 36);
  EXPECT_EQ(p.Lexem(), u"SELECT"); // the search leaves Token and Lexem alone
  EXPECT_EQ(p.Token(), lxSELECT);
  TSQLParser q(u"fro froma");
  EXPECT_FALSE(q.ToLexem(u"FROM"));
  TParser sym(u"a | b ; c");
  EXPECT_TRUE(sym.ToLexem(u"|"));
  EXPECT_EQ(sym.CurrPos(), 3);
  EXPECT_TRUE(sym.ToLexem(u";"));
  EXPECT_EQ(sym.CurrPos(), 7);
  TParser num(u"1 12 123");
  EXPECT_TRUE(num.ToLexem(u"12"));
  EXPECT_EQ(num.CurrPos(), 4);
}

TEST(Lexer, LongestSymbolWins) {
  TLexemList ops{{u"<", 1}, {u"<=", 2}, {u"<>", 3}, {u"=", 4}, {u"<<=", 5}, {u"!", 6}};
  EXPECT_EQ(ops.MaxLength(), 3);
  TParser p(u"a<=b<>c<d<<=e<<f!=");
  p.SetSymbolLexems(ops);
  EXPECT_EQ(LexAll(p), (std::vector<Lex>{{-103, u"a"},
                                         {2, u"<="},
                                         {-103, u"b"},
                                         {3, u"<>"},
                                         {-103, u"c"},
                                         {1, u"<"},
                                         {-103, u"d"},
                                         {5, u"<<="},
                                         {-103, u"e"},
                                         {1, u"<"},
                                         {1, u"<"},
                                         {-103, u"f"},
                                         {6, u"!"},
                                         {4, u"="}}));
  TParser q(u"<>");
  q.SetSymbolLexems(ops);
  q.SetOmitBlank(false);
  EXPECT_TRUE(q.ToLexem(u"<>"));
}

TEST(Lexer, LexemListIndexFollowsChanges) {
  TLexemList l;
  EXPECT_EQ(l.GetIndex(1), nullptr);
  l.Add(u"BB", 2);
  l.Add(u"A", 1);
  l.Add(u"CCC", 3);
  l.Add(u"AB", 4);
  l.Sort();
  EXPECT_EQ(l.MaxLength(), 3);
  ASSERT_NE(l.GetIndex(2), nullptr);
  EXPECT_EQ(*l.GetIndex(2), (std::vector<int>{1, 2})); // AB, BB in key order
  EXPECT_EQ(l.GetIndex(4), nullptr);
  EXPECT_EQ(l.GetIndex(0), nullptr);
  l.Delete(3); // CCC
  EXPECT_EQ(l.MaxLength(), 2);
  TParser p(u"ab bb ccc a");
  p.SetKeywordLexems(l);
  EXPECT_EQ(LexAll(p), (std::vector<Lex>{{4, u"AB"}, {2, u"BB"}, {-103, u"ccc"}, {1, u"A"}}));
}

TEST(Lexer, FoldedLookUpMatchesTheUpperCasedCandidate) {
  // The keyword look-up folds "a" to "z" as it compares; it must find exactly what a search for
  // the upper-cased candidate finds, in tables with one-character, non-ASCII, lower-case, long
  // and repeated keys.
  TLexemList l{{u"X", 1},
               {u"\u00e9", 2},
               {u"AB", 3},
               {u"A\u00c4B", 4},
               {u"lower", 5},
               {u"ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ", 6},
               {u"AB", 7},
               {u"SELECT", 8},
               {u"SELECTS", 9},
               {u"I", 10},
               {u"$", 11}};
  const char16_t* words[] = {
      u"x",        u"X",
      u"\u00e9",   u"\u00c9",
      u"ab",       u"aB",
      u"a\u00c4b", u"a\u00e4b",
      u"lower",    u"LOWER",
      u"select",   u"SelectS",
      u"selec",    u"elect",
      u"i",        u"$",
      u"y",        u"abc",
      u"",         u"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"};
  for (const char16_t* w : words) {
    String word = w, up = w;
    for (Char& c : up)
      if (c >= u'a' && c <= u'z') c = static_cast<Char>(c - 32);
    const int want = up.empty() ? -1 : l.Find(up.data(), up.size());
    if (word.empty()) continue;
    EXPECT_EQ(l.FindFolded(word.data(), word.size()), want) << StringToUtf8(word);
    if (word == u"$") continue; // a symbol of the base class, never looked up as a keyword
    TParser p(word);
    p.SetKeywordLexems(l);
    EXPECT_EQ(p.GetNextToken(), want < 0 ? lxIdent : l.GetValue(want)) << StringToUtf8(word);
  }
  // The first of two equal keys is the one found.
  EXPECT_EQ(l.GetValue(l.FindFolded(u"ab", 2)), 3);
}

TEST(Lexer, TextEndsAndEmbeddedNulStopTheQuickScans) {
  // Every block ends in a NUL that the scans stop at; a NUL inside the text is an unknown
  // character for the general path, after the lexeme before it.
  const String text(u"abc\0def", 7);
  TSQLParser p(text);
  EXPECT_EQ(p.GetNextToken(), lxIdent);
  EXPECT_EQ(p.Lexem(), u"abc");
  EXPECT_THROW(p.GetNextToken(), Exception);
  EXPECT_EQ(p.CurrPos(), 3);
  for (const char16_t* t : {u"abc", u"12", u"12.5", u"x    ", u"x        ", u"a\r", u"\t\t"}) {
    TSQLParser q(t);
    q.SetOmitBlank(false);
    EXPECT_EQ(Joined(q), t);
    EXPECT_EQ(q.CurrPos(), static_cast<int64_t>(String(t).size()));
  }
}

TEST(Lexer, CommentBeginOfAnyClassStartsAComment) {
  // A block comment whose opening is a letter or a table symbol is a comment before it is an
  // identifier or a symbol, in the quick path as in the general one.
  struct Case {
    const char16_t* begin;
    const char16_t* end;
    const char16_t* text;
    std::vector<Lex> want;
  };
  const std::vector<Case> cases = {
      {u"rem", u"!", u"a rem x! b", {{-103, u"a"}, {-108, u"rem x!"}, {-103, u"b"}}},
      {u"r", u";", u"a rx; remark", {{-103, u"a"}, {-108, u"rx;"}, {-108, u"remark"}}},
      {u"(*",
       u"*)",
       u"f(*c*)(x)",
       {{-103, u"f"}, {-108, u"(*c*)"}, {8, u"("}, {-103, u"x"}, {9, u")"}}},
      {u"9",
       u"9",
       u"x 192 9 12 9 y",
       {{-103, u"x"}, {-105, u"192"}, {-108, u"9 12 9"}, {-103, u"y"}}},
  };
  for (const auto& c : cases) {
    TSQLParser p(c.text);
    p.SetCommentBegin(c.begin);
    p.SetCommentEnd(c.end);
    EXPECT_EQ(LexAll(p), c.want) << StringToUtf8(c.text);
  }
}

TEST(Lexer, QAndDollarQuoting) {
  struct Case {
    const char16_t* text;
    bool alt, dollar, quoted;
    std::vector<Lex> want;
  };
  const std::vector<Case> cases = {
      {u"q'(it's)' x", true, false, false, {{-106, u"it's"}, {-103, u"x"}}},
      {u"Q'[a]b]' x", true, false, false, {{-106, u"a]b"}, {-103, u"x"}}},
      {u"q'{}' x", true, false, true, {{-106, u"q'{}'"}, {-103, u"x"}}},
      {u"q'!a'!' x", true, false, false, {{-106, u"a'"}, {-103, u"x"}}},
      {u"q'<ab", true, false, false, {{-106, u"ab"}}},
      {u"q'(x)'", false, false, false, {{-103, u"q"}, {-106, u"(x)"}}},
      {u"qq'x'", true, false, false, {{-103, u"qq"}, {-106, u"x"}}},
      {u"$$a$b$$ x", false, true, false, {{-106, u"a$b"}, {-103, u"x"}}},
      {u"$t$ $$ $t$.", false, true, true, {{-106, u"$t$ $$ $t$"}, {14, u"."}}},
      {u"$t$body$u$ more", false, true, false, {{-106, u"body$u$ more"}}},
      {u"$1", false, true, false, {{-102, u"$"}, {-105, u"1"}}},
  };
  for (const auto& c : cases) {
    TQuotingParser p(c.text);
    p.Alternative(c.alt);
    p.Dollar(c.dollar);
    p.SetQuotedString(c.quoted);
    EXPECT_EQ(LexAll(p), c.want) << StringToUtf8(c.text);
  }
  TQuotingParser lines(u"q'(a\nb\r\nc)' d");
  lines.Alternative(true);
  lines.GetNextToken();
  lines.GetNextToken();
  EXPECT_EQ(lines.CurrLine(), 2);
}

TEST(Lexer, JoinedLexemesGiveTheCorpusBack) {
  auto files = CorpusFiles();
  ASSERT_GE(files.size(), 4u);
  for (const auto& f : files) {
    String text = ReadFile(f);
    ASSERT_FALSE(text.empty()) << f;
    TSQLParser p(text);
    KeepEverything(p);
    auto lexemes = LexAll(p);
    String joined;
    for (const auto& l : lexemes)
      joined += l.text;
    EXPECT_EQ(joined, text) << f;
    // Every class shows up in a real script.
    for (int code : {lxIdent, lxNumber, lxString, lxBlank, lxComment, lxSELECT})
      EXPECT_TRUE(
          std::any_of(lexemes.begin(), lexemes.end(), [&](const Lex& l) { return l.code == code; }))
          << f << " " << code;
  }
}

TEST(Lexer, StreamModeMatchesMemoryMode) {
  String text;
  for (const auto& f : CorpusFiles())
    text += ReadFile(f);
  // Enough copies for several 64 KiB blocks in every encoding.
  String big;
  while (big.size() < 300000)
    big += text;
  TSQLParser mem(big);
  KeepEverything(mem);
  auto want = LexAll(mem);
  for (const TEncoding* enc : {&TEncoding::UTF8(), &TEncoding::Unicode()}) {
    TBytesStream s(enc->GetBytes(big));
    TSQLParser p(&s, enc);
    KeepEverything(p);
    std::vector<int64_t> positions;
    auto got = LexAll(p);
    EXPECT_TRUE(got == want) << enc->CodePage();
  }
  // Positions and lines agree too.
  TBytesStream s(TEncoding::UTF8().GetBytes(big));
  TSQLParser p(&s, nullptr);
  TSQLParser m(big);
  for (int code = m.GetNextToken(); code != lxEnd; code = m.GetNextToken()) {
    ASSERT_EQ(p.GetNextToken(), code);
    ASSERT_EQ(p.CurrPos(), m.CurrPos());
    ASSERT_EQ(p.PrevPos(), m.PrevPos());
    ASSERT_EQ(p.CurrLine(), m.CurrLine());
    ASSERT_EQ(p.CurrCol(), m.CurrCol());
  }
  EXPECT_EQ(p.GetNextToken(), lxEnd);
}

namespace {
// A subclass that overrides nothing: its parsers may not use TSQLParser's character tables, so
// they take the general scanning path, against which the quick path of exact TSQLParser objects
// is checked.
class TPlainSQLParser : public TSQLParser {
public:
  using TSQLParser::TSQLParser;
};

template <class P> void Configure(P& p, unsigned options) {
  p.SetOmitBlank(options & 1);
  p.SetOmitComment(options & 2);
  p.SetOmitKeywords(options & 4);
  p.SetUppered(options & 8);
  p.SetQuotedString(options & 16);
  p.SetDecSeparator(options & 32 ? u',' : u'.');
}

// Every lexeme's code, text, positions, lines and columns of two parsers, in step.
void ExpectSameWalk(TParser& quick, TParser& plain, const std::string& what) {
  for (size_t n = 0;; ++n) {
    const int code = plain.GetNextToken();
    ASSERT_EQ(quick.GetNextToken(), code) << what << " lexeme " << n;
    ASSERT_EQ(quick.Lexem(), plain.Lexem()) << what << " lexeme " << n;
    ASSERT_EQ(quick.CurrPos(), plain.CurrPos()) << what << " lexeme " << n;
    ASSERT_EQ(quick.PrevPos(), plain.PrevPos()) << what << " lexeme " << n;
    ASSERT_EQ(quick.PrevPrevPos(), plain.PrevPrevPos()) << what << " lexeme " << n;
    ASSERT_EQ(quick.CurrLine(), plain.CurrLine()) << what << " lexeme " << n;
    ASSERT_EQ(quick.PrevLine(), plain.PrevLine()) << what << " lexeme " << n;
    ASSERT_EQ(quick.CurrCol(), plain.CurrCol()) << what << " lexeme " << n;
    ASSERT_EQ(quick.PrevCol(), plain.PrevCol()) << what << " lexeme " << n;
    if (code == lxEnd) return;
  }
}
} // namespace

TEST(Lexer, QuickPathMatchesTheGeneralPath) {
  // Real scripts and generated texts rich in the edges: CR, LF and CR LF around every lexeme,
  // numbers with and without a decimal part at the very end, keywords in any case, symbols next
  // to comments and quotes, and a Back in the middle.
  std::vector<String> texts;
  for (const auto& f : CorpusFiles())
    texts.push_back(ReadFile(f));
  const char16_t* pieces[] = {u"select",
                              u"SeLeCt",
                              u"x1",
                              u"#t",
                              u"$v",
                              u"12",
                              u"12.5",
                              u"12.",
                              u"1,5",
                              u".",
                              u",",
                              u"(",
                              u")",
                              u"*",
                              u"/",
                              u"-",
                              u"--c",
                              u"/*c*/",
                              u"'s'",
                              u"\"q\"",
                              u"[b]",
                              u"<=",
                              u"@p",
                              u" ",
                              u"\t",
                              u"\r",
                              u"\n",
                              u"\r\n",
                              u"\u00e9t",
                              u"from",
                              u"    ",
                              u"     ",
                              u"        \t",
                              u"  \n    ",
                              u"Inner",
                              u"distinct",
                              u"transactions",
                              u"ab$9",
                              u"x\u00c4nd",
                              u"'",
                              u"\"",
                              u"-",
                              u"'\r\n'",
                              u"''",
                              u"-- c\r",
                              u"'a\rb'"};
  uint64_t seed = 42;
  for (int t = 0; t < 40; ++t) {
    String text;
    for (int k = 0; k < 200 + t; ++k) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      text += pieces[(seed >> 33) % std::size(pieces)];
    }
    texts.push_back(text);
  }
  for (unsigned options = 0; options < 64; ++options) {
    for (size_t t = 0; t < texts.size(); ++t) {
      const std::string what = "options " + std::to_string(options) + ", text " + std::to_string(t);
      TSQLParser quick(texts[t]);
      TPlainSQLParser plain(texts[t]);
      Configure(quick, options);
      Configure(plain, options);
      ExpectSameWalk(quick, plain, what);
    }
  }
  // Stream mode, where blocks end inside lexemes, and Back.
  String big;
  while (big.size() < 200000)
    big += texts[texts.size() - 1] + texts[0];
  for (unsigned options : {0u, 1u, 3u, 9u}) {
    // The quick walk decodes its stream in place, the plain one reads it block by block.
    TBytesStream a(TEncoding::UTF8().GetBytes(big));
    golden::TReadStream b(TEncoding::UTF8().GetBytes(big));
    TSQLParser quick(&a, &TEncoding::UTF8());
    TPlainSQLParser plain(&b, &TEncoding::UTF8());
    Configure(quick, options);
    Configure(plain, options);
    ExpectSameWalk(quick, plain, "stream, options " + std::to_string(options));
  }
  TSQLParser quick(texts[0]);
  TPlainSQLParser plain(texts[0]);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(quick.GetNextToken(), plain.GetNextToken());
    if (i % 7 == 3) {
      quick.Back();
      plain.Back();
    }
    ASSERT_EQ(quick.Lexem(), plain.Lexem());
    ASSERT_EQ(quick.CurrPos(), plain.CurrPos());
    ASSERT_EQ(quick.CurrLine(), plain.CurrLine());
  }
}

namespace {
// The state of two parsers after the same steps.
void ExpectSameState(TParser& quick, TParser& plain, const std::string& what) {
  ASSERT_EQ(quick.Token(), plain.Token()) << what;
  ASSERT_EQ(String(quick.LexemView()), String(plain.LexemView())) << what;
  ASSERT_EQ(quick.CurrPos(), plain.CurrPos()) << what;
  ASSERT_EQ(quick.PrevPos(), plain.PrevPos()) << what;
  ASSERT_EQ(quick.PrevPrevPos(), plain.PrevPrevPos()) << what;
  ASSERT_EQ(quick.CurrLine(), plain.CurrLine()) << what;
  ASSERT_EQ(quick.PrevLine(), plain.PrevLine()) << what;
  ASSERT_EQ(quick.CurrCol(), plain.CurrCol()) << what;
  ASSERT_EQ(quick.PrevCol(), plain.PrevCol()) << what;
  ASSERT_EQ(quick.Lexem(), plain.Lexem()) << what;
}

// Both walks to the end, the full state read at every stride-th lexeme only (the others give
// their code and view).
void ExpectSameSparseWalk(TParser& quick, TParser& plain, size_t stride, const std::string& what) {
  for (size_t n = 0;; ++n) {
    const int code = plain.GetNextToken();
    ASSERT_EQ(quick.GetNextToken(), code) << what << " lexeme " << n;
    ASSERT_EQ(String(quick.LexemView()), String(plain.LexemView())) << what << " lexeme " << n;
    if (n % stride == stride - 1 || code == lxEnd)
      ExpectSameState(quick, plain, what + " lexeme " + std::to_string(n));
    if (code == lxEnd) return;
  }
}

// A text of many short lexemes, with line breaks of every kind inside blanks, strings and
// comments, keywords in every case (lower-case ones with "i" are upper-cased by their own
// characters), non-ASCII and surrogate pairs in names, strings and comments.
String BatchText(size_t lexemes, uint64_t seed) {
  const char16_t* pieces[] = {u"select",
                              u" ",
                              u"Inner",
                              u"\r\n",
                              u"x1",
                              u"'a\nb'",
                              u"-- c\n",
                              u"12.5",
                              u"(",
                              u"distinct",
                              u"\r",
                              u"@p",
                              u"\"q\r\"",
                              u"\t",
                              u"\u00e9t",
                              u"\U0001F600x",
                              u",",
                              u"  \n    ",
                              u"limit",
                              u"in",
                              u"'\U0001F600'",
                              u"--\u00e9\U0001F600\r\n",
                              u"join",
                              u"/*a\nb*/",
                              u"FROM",
                              u"12",
                              u"*",
                              u"''",
                              u"\n",
                              u"Where",
                              u"$v",
                              u"   "};
  String text;
  for (size_t k = 0; k < lexemes; ++k) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    text += pieces[(seed >> 33) % std::size(pieces)];
    text += u' ';
  }
  return text;
}
} // namespace

TEST(Lexer, BatchStateReadLateOrChangedInTheMiddle) {
  // The quick scan reads lexemes ahead and makes their state only when it is read: the state
  // after lexemes nobody read, and every change in the middle of what it has read ahead (an
  // option, Back, a new text, the start again), after each lexeme across several batch ends,
  // must be what the general path gives.
  const String text = BatchText(600, 7), other = BatchText(60, 8);
  const std::pair<const char*, std::function<void(TParser&)>> actions[] = {
      {"none", [](TParser&) {}},
      {"Back", [](TParser& p) { p.Back(); }},
      {"keep blanks", [](TParser& p) { p.SetOmitBlank(false); }},
      {"not uppered", [](TParser& p) { p.SetUppered(false); }},
      {"omit keywords", [](TParser& p) { p.SetOmitKeywords(true); }},
      {"omit comments", [](TParser& p) { p.SetOmitComment(true); }},
      {"new text", [&](TParser& p) { p.SetText(other); }},
      {"to begin", [](TParser& p) { p.ToBegin(); }}};
  for (int k = 0; k < 300; ++k)
    for (const auto& [name, action] : actions) {
      const std::string what = "after " + std::to_string(k) + ", " + name;
      TSQLParser quick(text);
      TPlainSQLParser plain(text);
      for (int n = 0; n < k; ++n)
        ASSERT_EQ(quick.GetNextToken(), plain.GetNextToken()) << what;
      if (k % 2) ExpectSameState(quick, plain, what + " before");
      action(quick);
      action(plain);
      ExpectSameSparseWalk(quick, plain, k % 3 == 0 ? 1 : 7, what);
    }
}

TEST(Lexer, LexemesAtTheEndOfTheTextAndAroundTheCopyWidth) {
  // Lexemes of every length around the width that texts are copied in, each at every distance
  // from the end of the text, the quick scan leaving the last ones to the general path.
  const String forms[] = {u"w", u"'s'", u"\"q\"", u"-- c", u"9", u"/*c*/", u"/*\r\n*/", u"/*"};
  for (size_t len = 1; len <= 24; ++len) {
    String word;
    for (size_t i = 0; i < len; ++i)
      word += i % 5 == 3 ? u'\u00e9' : static_cast<Char>(u'a' + i % 26);
    for (const String& form : forms) {
      String lexeme = form == u"w" ? word : form == u"9" ? String(len, u'7') : form;
      if (form != u"w" && form != u"9")
        lexeme.insert(form[0] == u'-' || form[0] == u'/' ? 2 : 1, word);
      for (size_t tail = 0; tail <= 20; ++tail)
        for (unsigned options : {1u + 2u + 8u, 8u + 16u}) {
          const String text = u"a b\n" + lexeme + String(tail, tail % 2 ? u' ' : u'\n');
          const std::string what = StringToUtf8(lexeme) + ", tail " + std::to_string(tail);
          TSQLParser quick(text);
          TPlainSQLParser plain(text);
          Configure(quick, options);
          Configure(plain, options);
          ExpectSameWalk(quick, plain, what);
        }
    }
  }
}

TEST(Lexer, LineBreaksAndStarsAtEveryPlaceOfQuotedTextsAndComments) {
  // Quoted texts and comments are searched several characters at a time: a line break (or a
  // star in a block comment) at every place of bodies longer and shorter than one step, the
  // lexeme then at several distances from the end of the text.
  const String marks[] = {u"\n", u"\r", u"\r\n", u"*", u"**/", u"'"};
  const std::pair<String, String> forms[] = {
      {u"'", u"'"}, {u"\"", u"\""}, {u"/*", u"*/"}, {u"--", u""}};
  for (size_t len = 0; len <= 26; ++len)
    for (size_t at = 0; at <= len; ++at)
      for (const String& mark : marks)
        for (const auto& [open, close] : forms)
          for (size_t tail : {0, 3, 17}) {
            String body;
            for (size_t i = 0; i < len; ++i)
              body += static_cast<Char>(u'a' + i % 26);
            body.insert(at, mark);
            const String text = u"x " + open + body + close + String(tail, u' ') + u"y";
            const std::string what = StringToUtf8(text);
            for (unsigned options : {1u + 8u, 8u}) {
              TSQLParser quick(text);
              TPlainSQLParser plain(text);
              Configure(quick, options);
              Configure(plain, options);
              ExpectSameWalk(quick, plain, what);
            }
          }
}

TEST(Lexer, RunsOfBlanksOfEveryLength) {
  // Spaces are skipped several at a time: runs of 1-40 after each kind of line break and after
  // a tab, between names and before the end of the text, with blanks as lexemes and without.
  for (size_t spaces = 1; spaces <= 40; ++spaces)
    for (const String lead : {u"", u"\r\n", u"\n", u"\r", u"\t"})
      for (size_t tail : {0, 9, 30}) {
        const String run = lead + String(spaces, u' ');
        const String text = u"a" + run + u"b" + run + u"'c'" + run + String(tail, u'x');
        for (unsigned options : {1u + 8u, 8u}) {
          TSQLParser quick(text);
          TPlainSQLParser plain(text);
          Configure(quick, options);
          Configure(plain, options);
          ExpectSameWalk(quick, plain,
                         std::to_string(spaces) + " spaces, tail " + std::to_string(tail));
        }
      }
}

TEST(Lexer, KeywordsFoundAsTheTableSaysInEveryCaseAndNearMiss) {
  // The scan compares a word with the keys eight characters at a time: every key of the SQL
  // table in three cases, cut short, one character longer, and with each character changed
  // (to the next letter, to a letter outside ASCII whose upper case is another, to a character
  // from U+8000), each as the general path finds and upper-cases it.
  const TLexemList& keys = SQLKeywordLexems();
  String text;
  for (int k = 0; k < keys.GetCount(); ++k) {
    const String key = keys.GetKey(k);
    String lower = key, mixed = key;
    for (size_t i = 0; i < key.size(); ++i) {
      lower[i] = key[i] >= u'A' && key[i] <= u'Z' ? static_cast<Char>(key[i] + 32) : key[i];
      mixed[i] = i % 2 ? lower[i] : key[i];
    }
    std::vector<String> words = {key, lower, mixed, key.substr(0, key.size() - 1), key + u"x"};
    for (size_t i = 0; i < key.size(); ++i)
      for (Char c : {static_cast<Char>(key[i] + 1), Char(0x0131), Char(0xFF41)}) {
        String w = lower;
        w[i] = c;
        words.push_back(w);
      }
    for (const String& w : words)
      text += w + u" ";
  }
  for (unsigned options : {1u + 8u, 1u}) {
    TSQLParser quick(text);
    TPlainSQLParser plain(text);
    Configure(quick, options);
    Configure(plain, options);
    ExpectSameWalk(quick, plain, "keywords");
  }
}

TEST(Lexer, KeywordTablesOfEveryShapeFoundAsByTheGeneralPath) {
  // Keys of one character (ASCII and not, "I" among them), longer than eight and than sixteen,
  // outside ASCII, holding lower-case letters (which no word matches), the same key twice
  // (the first counts), and a list too long for one entry per key: the quick scan finds what
  // the general path finds.
  TLexemList shapes{{u"X", 200},
                    {u"I", 201},
                    {u"\u00e9", 202},
                    {u"SELECT", 203},
                    {u"SELECT", 204},
                    {u"ABCDEFGHIJ", 205},
                    {u"ABCDEFGHIJKLMNOPQRS", 206},
                    {u"\u00c9T\u00c9", 207},
                    {u"Mixed", 208},
                    {u"ABCDEFGH", 209}};
  TLexemList many;
  for (int k = 0; k < 300; ++k)
    many.Add(u"K" + IntToStr(k) + u"X", 300 + k);
  many.Add(u"SELECT", 299);
  many.Sort();
  const String text =
      u"x X i I \u00e9 \u00c9 select Select abcdefghij ABCDEFGHIJK abcdefghijklmnopqrs "
      u"abcdefghijklmnopqr \u00e9t\u00e9 \u00c9T\u00c9 mixed Mixed MIXED abcdefgh abcdefg "
      u"k0x K17X k299x k300x kx k1 select selectx";
  // Long words also at the end of a text read exactly as long as it is.
  for (const String& word : {String(u"abcdefghijklmnopqrs"), String(u"abcdefghijklmnopqrsx"),
                             String(u"abcdefghijklmnopq")})
    for (const TLexemList* keys : {&shapes, &many}) {
      const String text = u"select " + word + u"\n";
      const auto exact = std::make_shared<const String>(text.data(), text.size());
      TSQLParser quick(exact);
      TPlainSQLParser plain(*exact);
      quick.SetKeywordLexems(*keys);
      plain.SetKeywordLexems(*keys);
      ExpectSameWalk(quick, plain, StringToUtf8(word));
    }
  for (const TLexemList* keys : {&shapes, &many})
    for (unsigned options : {1u + 8u, 1u}) {
      TSQLParser quick(text);
      TPlainSQLParser plain(text);
      quick.SetKeywordLexems(*keys);
      plain.SetKeywordLexems(*keys);
      Configure(quick, options);
      Configure(plain, options);
      ExpectSameWalk(quick, plain, keys == &shapes ? "shapes" : "many");
    }
  // What the walks above must have found.
  TSQLParser p(u"select X \u00e9 abcdefghijklmnopqrs mixed k17x");
  p.SetKeywordLexems(shapes);
  EXPECT_EQ(p.GetNextToken(), 203);
  EXPECT_EQ(p.GetNextToken(), 200);
  EXPECT_EQ(p.GetNextToken(), 202);
  EXPECT_EQ(p.GetNextToken(), 206);
  EXPECT_EQ(p.Lexem(), u"ABCDEFGHIJKLMNOPQRS");
  EXPECT_EQ(p.GetNextToken(), lxIdent);
  p.SetKeywordLexems(many);
  EXPECT_EQ(p.GetNextToken(), 317);
}

TEST(Lexer, SharedAndMovedTextsWalkAsACopy) {
  const String text = BatchText(300, 9);
  auto shared = std::make_shared<const String>(text);
  String movedText = text;
  TSQLParser moved(std::move(movedText)), sharing(shared);
  shared.reset(); // the parser keeps the text alive
  TPlainSQLParser plain(text), plain2(text);
  ExpectSameWalk(sharing, plain, "shared");
  ExpectSameWalk(moved, plain2, "moved");
  // A new text that is the shared one itself is taken before the old one goes.
  auto own = std::make_shared<const String>(u"select a from t");
  TSQLParser p(own);
  const String& same = *own;
  own.reset();
  p.SetText(same);
  EXPECT_EQ(Joined(p), u"SELECTaFROMt");
}

TEST(Lexer, StreamBlocksOfChangingLengthsDecodeIntoOneBuffer) {
  // Blocks of 64 KiB bytes decode to very different character counts (ASCII, then three-byte
  // characters, then ASCII again), each into the buffer of one let go before: a stream walk must
  // still give what the text in memory gives, lexeme by lexeme.
  String text;
  while (text.size() < 70000)
    text += u"select x1, 'ab\r\n' from t -- c\n";
  while (text.size() < 110000)
    text += u"\u4e2d\u6587 '\u4e2d\U0001F600' /* \u4e2d\n */ \u4e2da ";
  while (text.size() < 190000)
    text += u"where y = 12.5 and \"q\" <> 'z'\r\n";
  TBytesStream s(TEncoding::UTF8().GetBytes(text));
  TSQLParser stream(&s, &TEncoding::UTF8());
  TPlainSQLParser memory(text);
  ExpectSameSparseWalk(stream, memory, 5, "stream against memory");
}

namespace {
// A dialect built as the SQL Server lexer is: "@" begins names, a doubled quote stays inside a
// string, more keywords, and character tables of its own class, so that its parsers take the
// quick path with them (but its own quote scan for quoted texts).
class TDialectParser : public TSQLParser {
public:
  explicit TDialectParser(const String& text) : TSQLParser(text) { TDialectParser::InitParser(); }
  bool IsAlpha(Char c) const override { return c == u'@' || TSQLParser::IsAlpha(c); }

protected:
  void ToRightQuote(Char quote) override {
    for (;;) {
      TSQLParser::ToRightQuote(quote);
      if (GetChar(Pos) != quote || GetChar(Pos + 1) != quote) return;
      Pos += 2;
    }
  }
  void InitParser() override {
    TSQLParser::InitParser();
    static const TCharClasses classes(
        [this](Char c) { return TDialectParser::IsAlpha(c); },
        [this](Char c) { return TParser::IsNumber(c); },
        [this](Char c) { return TParser::IsSymbol(c); }, [](Char c) { return c == u'-'; },
        [this](Char c) { return TSQLParser::IsStringQuote(c) || TSQLParser::IsIdentQuote(c); });
    SetCharClasses(classes, typeid(TDialectParser));
    SetKeywordLexems(Keywords());
  }

private:
  static const TLexemList& Keywords() {
    static const TLexemList list = [] {
      TLexemList l;
      for (int i = 0; i < SQLKeywordLexems().GetCount(); ++i)
        l.Add(SQLKeywordLexems().GetKey(i), SQLKeywordLexems().GetValue(i));
      l.Add(u"GO", 122);
      l.Add(u"TOP", 158);
      l.Add(u"@@ROWCOUNT", 159);
      l.Sort();
      return l;
    }();
    return list;
  }
};
// Of a further class: the dialect's tests through the general path.
class TPlainDialectParser : public TDialectParser {
public:
  using TDialectParser::TDialectParser;
};
} // namespace

TEST(Lexer, DerivedClassWithItsOwnTablesAndKeywords) {
  TDialectParser d(u"select top 5 @@rowcount, @x from t\ngo 'it''s'");
  EXPECT_EQ(LexAll(d), (std::vector<Lex>{{147, u"SELECT"},
                                         {158, u"TOP"},
                                         {-105, u"5"},
                                         {159, u"@@ROWCOUNT"},
                                         {12, u","},
                                         {-103, u"@x"},
                                         {116, u"FROM"},
                                         {-103, u"t"},
                                         {122, u"GO"},
                                         {-106, u"it''s"}}));
  // Its quick path against the general path over real and generated texts.
  String text;
  for (const auto& f : CorpusFiles())
    text += ReadFile(f);
  text += u"@a @@b c@d @@rowcount@ go Go gO 1@2";
  for (unsigned options : {0u, 1u, 2u, 3u, 4u, 8u, 9u, 17u, 35u}) {
    TDialectParser quick(text);
    TPlainDialectParser plain(text);
    Configure(quick, options);
    Configure(plain, options);
    ExpectSameWalk(quick, plain, "dialect, options " + std::to_string(options));
  }
}

TEST(Lexer, Utf8CharacterSplitByTheBlockBoundary) {
  // Characters of 2, 3 and 4 bytes placed so that each straddles byte 65536.
  for (const char* ch : {"\xC3\xBC", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    size_t len = std::strlen(ch);
    for (size_t cut = 1; cut < len; ++cut) {
      std::string bytes(65536 - cut - 3, ' ');
      bytes += "ab" + std::string(1, 'c') + ch + "d 'x" + ch + "y' -- " + ch + "\n";
      String text = Utf8ToString(bytes);
      TBytesStream s(TBytes(bytes.begin(), bytes.end()));
      TParser p(&s, &TEncoding::UTF8());
      KeepEverything(p);
      auto got = LexAll(p);
      String joined;
      for (const auto& l : got)
        joined += l.text;
      EXPECT_EQ(joined, text) << len << " " << cut;
      ASSERT_GE(got.size(), 2u);
      EXPECT_EQ(got[1].text, u"abc" + Utf8ToString(ch) + u"d") << len << " " << cut;
    }
  }
}

TEST(Lexer, StreamWithSizeAndCodePage) {
  // A given size ends the text early; the platform code page decodes Latin-1 bytes.
  std::string bytes = "alpha beta gamma";
  TBytesStream s(TBytes(bytes.begin(), bytes.end()));
  s.SetPosition(6);
  TParser p(&s, 4, nullptr);
  EXPECT_EQ(LexAll(p), (std::vector<Lex>{{-103, u"beta"}}));
  const TEncoding& latin = TEncoding::GetEncoding(1252);
  String text = u"caf\u00e9 = 'na\u00efve' -- \u00e6";
  TBytesStream l(latin.GetBytes(text));
  TSQLParser q(&l, &latin);
  KeepEverything(q);
  EXPECT_EQ(Joined(q), text);
  // ToBegin restarts a stream from where it began.
  q.ToBegin();
  EXPECT_EQ(q.GetNextToken(), lxIdent);
  EXPECT_EQ(q.Lexem(), u"caf\u00e9");
}

TEST(Lexer, MemoryStreamsDecodedInPlaceAsReadOnes) {
  // A TBytesStream's bytes are decoded where they are; any other stream is read block by block.
  // From a start inside the stream, to its end or for a size that cuts a character (UTF-8) or
  // a unit (UTF-16), over several blocks whose first ends at each byte of a four-byte
  // character: the same lexemes, and the stream left where reading it would have left it.
  String tail;
  while (tail.size() < 150000)
    tail += u"select \u00e9t\U0001F600, '\u4e2d' from t -- c\r\n";
  for (size_t cut = 0; cut <= 4; ++cut)
    for (const TEncoding* enc : {&TEncoding::UTF8(), &TEncoding::Unicode()}) {
      const size_t unit = enc == &TEncoding::Unicode() ? 2 : 1;
      const String text = String((65536 - cut) / unit, u' ') + u"\U0001F600x " + tail;
      TBytes bytes = {'s', 'k', 'i', 'p'};
      const TBytes body = enc->GetBytes(text);
      bytes.insert(bytes.end(), body.begin(), body.end());
      for (int64_t size : {int64_t(-1), int64_t(65537), int64_t(131075), int64_t(9)}) {
        const std::string what = "code page " + std::to_string(enc->CodePage()) + ", cut " +
                                 std::to_string(cut) + ", size " + std::to_string(size);
        TBytesStream a(bytes);
        golden::TReadStream b(bytes);
        a.SetPosition(4);
        b.SetPosition(4);
        TSQLParser inPlace(&a, size, enc);
        TSQLParser read(&b, size, enc);
        ExpectSameWalk(inPlace, read, what);
        EXPECT_EQ(a.Position(), b.Position()) << what;
        inPlace.ToBegin();
        read.ToBegin();
        ExpectSameWalk(inPlace, read, what + ", again");
      }
    }
}

TEST(Lexer, UnterminatedLexemesAcrossBlocksInStreams) {
  // One string longer than a block, and a comment running to the end of the stream.
  std::string bytes = "x '" + std::string(70000, 'y') + "' /*" + std::string(70000, 'z');
  TBytesStream s(TBytes(bytes.begin(), bytes.end()));
  TSQLParser p(&s, nullptr);
  auto got = LexAll(p);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].code, lxString);
  EXPECT_EQ(got[1].text.size(), 70000u);
  EXPECT_EQ(got[2].code, lxComment);
  EXPECT_EQ(got[2].text.size(), 70002u);
  EXPECT_EQ(p.CurrPos(), static_cast<int64_t>(bytes.size()));
}

TEST(Lexer, SharedTablesServeManyThreads) {
  String text;
  for (const auto& f : CorpusFiles())
    text += ReadFile(f);
  TSQLParser ref(text);
  auto want = LexAll(ref);
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        TSQLParser p(text);
        if (!(LexAll(p) == want)) ++bad;
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(bad.load(), 0);
}
