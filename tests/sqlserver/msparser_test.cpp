// TMSParser, the T-SQL lexer: its own lexeme rules, a lossless round trip over the project's
// T-SQL fixtures, and lexeme classes checked against python3-sqlparse, an independent reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "rtl/Strings.h"
#include "sqlserver/platform/MSParser.h"

using namespace lorq;

namespace {

// Equality leaves out start, so the expected lists can be written without offsets. A test that
// cares about positions has to compare start itself, as the round-trip test does.
struct Lex {
  int code;
  String text;
  int64_t start;
  bool operator==(const Lex& o) const { return code == o.code && text == o.text; }
};

// Quotes and letter case are kept in both modes, so each text is exactly what stood in the source.
// With keepBlanks true, blanks and comments are returned too and the texts join back into the
// whole input; with false, only the remaining lexemes come back.
std::vector<Lex> LexAll(const String& sql, bool keepBlanks) {
  TMSParser p(sql);
  p.SetOmitBlank(!keepBlanks);
  p.SetOmitComment(!keepBlanks);
  p.SetQuotedString(true);
  p.SetUppered(false);
  std::vector<Lex> r;
  String lexem;
  // PrevPos is read after GetNext and gives the start of the lexeme just returned, so it must be
  // taken before the next call moves on. The end lexeme stops the loop and is not stored.
  for (int code = p.GetNext(lexem); code != lxEnd; code = p.GetNext(lexem))
    r.push_back({code, lexem, p.PrevPos()});
  return r;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Lex. Failed comparisons then print readable lexemes in place of raw bytes.
void PrintTo(const Lex& l, std::ostream* os) {
  *os << l.code << ":'" << StringToUtf8(l.text) << "'";
}

// Binary mode keeps carriage returns as they are on disk, which the offset comparisons depend on.
String ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return Utf8ToString(ss.str());
}

// The paths are relative, so the tests must run from the directory that holds data; a missing
// directory makes the iterator throw.
std::vector<std::string> Fixtures() {
  std::vector<std::string> files;
  for (const char* dir : {"../common/data", "data"})
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".sql") files.push_back(e.path().string());
  // Directory iteration has no specified order; sorting makes the order of failures and output
  // repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::string U8(const String& s) {
  return StringToUtf8(s);
}

} // namespace

TEST(MSParser, TSqlLexemes) {
  struct Case {
    const char16_t* sql;
    std::vector<std::pair<int, const char16_t*>> want;
  };
  // Unfinished input still yields lexemes: an open bracket, string or comment runs to the end of
  // the text and keeps its kind. An exponent without digits is given back, so "2e+" reads as the
  // number 2, the name e and the symbol +. The N prefix joins a string only when it stands alone
  // directly before the quote, hence the separate "N 'x'" and "NN'x'" cases.
  const std::vector<Case> cases = {
      {u"[Order Details]", {{lxIdent, u"[Order Details]"}}},
      {u"[a]]b].[c]", {{lxIdent, u"[a]]b]"}, {lxDot, u"."}, {lxIdent, u"[c]"}}},
      {u"[Customer's name]--x", {{lxIdent, u"[Customer's name]"}, {lxComment, u"--x"}}},
      {u"\"q\"\"x\" y", {{lxIdent, u"\"q\"\"x\""}, {lxBlank, u" "}, {lxIdent, u"y"}}},
      {u"'it''s'", {{lxString, u"'it''s'"}}},
      {u"N'\u00FC' n'x'", {{lxString, u"N'\u00FC'"}, {lxBlank, u" "}, {lxString, u"n'x'"}}},
      {u"N 'x'", {{lxIdent, u"N"}, {lxBlank, u" "}, {lxString, u"'x'"}}},
      {u"NN'x'", {{lxIdent, u"NN"}, {lxString, u"'x'"}}},
      {u"0x1F,0XdeadBEEF 0x",
       {{lxNumber, u"0x1F"},
        {lxComma, u","},
        {lxNumber, u"0XdeadBEEF"},
        {lxBlank, u" "},
        {lxNumber, u"0x"}}},
      {u"01.5", {{lxNumber, u"01.5"}}},
      {u"1e5 1.5E-3 2e+ 3x",
       {{lxNumber, u"1e5"},
        {lxBlank, u" "},
        {lxNumber, u"1.5E-3"},
        {lxBlank, u" "},
        {lxNumber, u"2"},
        {lxIdent, u"e"},
        {lxSymbol, u"+"},
        {lxBlank, u" "},
        {lxNumber, u"3"},
        {lxIdent, u"x"}}},
      {u"/* a /* b */ c */d", {{lxComment, u"/* a /* b */ c */"}, {lxIdent, u"d"}}},
      {u"/* open /* */", {{lxComment, u"/* open /* */"}}},
      {u"@p @@ROWCOUNT #t ##g",
       {{lxIdent, u"@p"},
        {lxBlank, u" "},
        {lxIdent, u"@@ROWCOUNT"},
        {lxBlank, u" "},
        {lxIdent, u"#t"},
        {lxBlank, u" "},
        {lxIdent, u"##g"}}},
      {u"$1.5", {{lxSymbol, u"$"}, {lxNumber, u"1.5"}}},
      {u"a$b", {{lxIdent, u"a$b"}}},
      {u"[unterminated", {{lxIdent, u"[unterminated"}}},
      {u"'open''", {{lxString, u"'open''"}}},
  };
  for (const auto& c : cases) {
    std::vector<Lex> want;
    // The 0 is a filler, since Lex equality ignores start.
    for (auto& [code, text] : c.want)
      want.push_back({code, text, 0});
    EXPECT_EQ(LexAll(c.sql, true), want) << U8(c.sql);
  }
}

// The mixed-case input also shows that keywords are matched without regard to case: "select" and
// "order" get the same codes as their upper-case forms would.
TEST(MSParser, KeywordCodesFitCreateOrAlter) {
  const auto lx = LexAll(u"CREATE OR ALTER PROCEDURE Proc FUNCTION TRIGGER GO OPTION DECLARE "
                         u"select FROM order TOP exec VIEW TABLE INDEX",
                         false);
  std::vector<int> codes;
  for (auto& l : lx)
    codes.push_back(l.code);
  EXPECT_EQ(codes,
            (std::vector<int>{lxMSCREATE, lxOR, lxMSALTER, lxMSPROCEDURE, lxMSPROC, lxMSFUNCTION,
                              lxMSTRIGGER, lxMSGO, lxMSOPTION, lxMSDECLARE, lxSELECT, lxFROM,
                              lxORDER, lxMSTOP, lxMSEXEC, lxMSVIEW, lxMSTABLE, lxMSINDEX}));
  // The codes a script splitter relies on: a first word 1000 or 159, ALTER below 1000 so that
  // "CREATE OR ALTER" leaves the object kind to the next word, block kinds 1004/1007/1008/1013.
  EXPECT_EQ(lxMSCREATE, 1000);
  EXPECT_EQ(lxMSALTER, 159);
  EXPECT_LT(lxMSALTER, 1000);
  EXPECT_EQ(lxMSGO, 1005);
  // This checks only that each code is one of the four block kinds; the pairing of keyword and
  // code is left to the list comparison above.
  for (int code : {lxMSPROCEDURE, lxMSFUNCTION, lxMSTRIGGER, lxMSPROC})
    EXPECT_TRUE(code == 1004 || code == 1007 || code == 1008 || code == 1013);
  // Keywords of the common table keep their codes.
  TMSParser p(u"");
  // The parser is given empty text because these three queries work on the codes passed in. The -1
  // below puts ORDER ahead of OPTION, as the clauses stand in a SELECT.
  EXPECT_TRUE(p.IsClauseLexem(lxMSOPTION));
  EXPECT_EQ(p.CompareClauseLexems(lxORDER, lxMSOPTION), -1);
  EXPECT_TRUE(p.IsJoinLexem(lxMSCROSS));
}

TEST(MSParser, EveryFixtureRoundTripsLosslessly) {
  const auto files = Fixtures();
  // Without a minimum count, an empty fixture list would let the loop pass without testing
  // anything.
  ASSERT_GE(files.size(), 5u);
  for (const auto& path : files) {
    const String sql = ReadFile(path);
    ASSERT_FALSE(sql.empty()) << path;
    String joined;
    // Running offset in UTF-16 units. Comparing it with each start catches a gap or overlap at the
    // lexeme where it happens, which the joined text alone would not locate.
    int64_t at = 0;
    for (const auto& l : LexAll(sql, true)) {
      EXPECT_EQ(l.start, at) << path;
      joined += l.text;
      at += static_cast<int64_t>(l.text.size());
    }
    EXPECT_EQ(joined, sql) << path;
    // Stream mode reads the same lexemes as memory mode.
    std::string bytes = StringToUtf8(sql);
    // The stream holds UTF-8 bytes, so the parser needs the encoding to decode them. The switches
    // set below must match those of LexAll with keepBlanks true, or the two modes would differ for
    // reasons unrelated to streaming.
    TBytesStream stream(TBytes(bytes.begin(), bytes.end()));
    TMSParser sp(&stream, -1, &TEncoding::UTF8());
    sp.SetOmitBlank(false);
    sp.SetOmitComment(false);
    sp.SetQuotedString(true);
    sp.SetUppered(false);
    String s2, lexem;
    for (int code = sp.GetNext(lexem); code != lxEnd; code = sp.GetNext(lexem))
      s2 += lexem;
    EXPECT_EQ(s2, sql) << path;
  }
}

namespace {

// One lexeme reduced to the classes both readers have.
struct Span {
  std::string kind;
  int64_t start, length;
  bool operator==(const Span& o) const {
    return kind == o.kind && start == o.start && length == o.length;
  }
};

// The specific codes are tested before the general range, so that range only has to tell keywords
// from symbols. Keywords have codes from 100 up and count as words, because the comparison is
// about where lexemes lie and not which keyword they are. The first character separates bracketed
// or double-quoted names from plain words.
std::string KindOf(const Lex& l) {
  if (l.code == lxBlank) return "blank";
  if (l.code == lxComment) return "comment";
  if (l.code == lxString) return "string";
  if (l.code == lxNumber) return "number";
  if (l.code == lxIdent || l.code >= 100)
    return !l.text.empty() && (l.text[0] == u'[' || l.text[0] == u'"') ? "qname" : "word";
  return "symbol";
}

// sqlparse's tokens, made comparable: runs of blanks joined, a line comment without the line
// break it swallows, multi-word keywords ("ORDER BY") split at their blanks, operators and
// punctuation one character each (our symbols are single characters).
std::vector<Span> SqlparseSpans(const std::string& path, const String& sql) {
  std::string cmd = "/usr/bin/python3 sqlparse_tokens.py '" + path + "'";
  FILE* f = popen(cmd.c_str(), "r");
  EXPECT_NE(f, nullptr);
  std::vector<Span> raw;
  char kind[32];
  long long start, length;
  // The width 31 leaves room for the terminator in the 32-character buffer. Reading stops at the
  // end of output or at the first line that does not give all three fields.
  while (f && fscanf(f, "%31s %lld %lld", kind, &start, &length) == 3)
    raw.push_back({kind, start, length});
  EXPECT_EQ(f ? pclose(f) : -1, 0) << "python3-sqlparse failed on " << path;
  std::vector<Span> out;
  // Empty pieces are dropped here, so the callers below may push zero lengths freely. A blank that
  // touches the previous one extends it: 5 to 6 followed by 6 to 8 becomes one span from 5 to 8.
  auto push = [&](const std::string& k, int64_t s, int64_t n) {
    if (n <= 0) return;
    if (k == "blank" && !out.empty() && out.back().kind == "blank" &&
        out.back().start + out.back().length == s) {
      out.back().length += n;
      return;
    }
    out.push_back({k, s, n});
  };
  for (const auto& r : raw) {
    if (r.kind == "comment") {
      int64_t n = r.length;
      // For "--x" with a CR LF the length goes from 5 to 3, and the two characters cut off are
      // pushed as a blank, which may then merge with the indentation that follows.
      while (n > 0 && (sql[static_cast<size_t>(r.start + n - 1)] == u'\n' ||
                       sql[static_cast<size_t>(r.start + n - 1)] == u'\r'))
        --n;
      push("comment", r.start, n);
      push("blank", r.start + n, r.length - n);
    } else if (r.kind == "symbol") {
      for (int64_t i = 0; i < r.length; ++i)
        push("symbol", r.start + i, 1);
    } else if (r.kind == "word") {
      int64_t s = r.start;
      // The loop goes one step past the end so that the last word is pushed too, and blank is
      // false there without reading sql. "ORDER BY" at offset 10 gives a word of 5, a blank at 15
      // and a word of 2 at 16.
      for (int64_t i = r.start; i <= r.start + r.length; ++i) {
        bool blank = i < r.start + r.length &&
                     (sql[static_cast<size_t>(i)] == u' ' || sql[static_cast<size_t>(i)] == u'\t' ||
                      sql[static_cast<size_t>(i)] == u'\n');
        if (i == r.start + r.length || blank) {
          push("word", s, i - s);
          if (blank) push("blank", i, 1);
          s = i + 1;
        }
      }
    } else {
      push(r.kind, r.start, r.length);
    }
  }
  return out;
}

// Why the two readers split a region differently; empty when no known T-SQL rule explains it.
std::string Explain(const std::vector<Lex>& ours, const String& sql) {
  // A region that sqlparse starts inside our "$" lexeme's neighbour ("$0" against "$", "0.00").
  if (!ours.empty() && ours[0].start > 0 && sql[static_cast<size_t>(ours[0].start - 1)] == u'$')
    return "$: a money sign or a $action-style pseudo-column; sqlparse reads $0 or $name as one "
           "placeholder";
  // The first lexeme that matches any rule explains the whole region, so a region with several
  // differences is counted once.
  for (const auto& l : ours) {
    const String& t = l.text;
    if (l.code == lxString && (t[0] == u'N' || t[0] == u'n'))
      return "N'' string: sqlparse reads the N as a name of its own";
    if ((l.code == lxIdent || l.code >= 100) && (t[0] == u'@' || t[0] == u'#'))
      return "@, @@, #, ## names: sqlparse reads the sign as an operator";
    if (l.code == lxIdent && t[0] == u'[' && t.find(u"]]") != String::npos)
      return "]] inside a bracketed name: sqlparse ends the name at the first ]";
    // The search starts at 2 to pass over the comment's own opening.
    if (l.code == lxComment && t.size() > 2 && t.find(u"/*", 2) != String::npos)
      return "nested comment: sqlparse ends it at the first */";
    if (l.code == lxSymbol && t == u"$")
      return "$: a money sign or a $action-style pseudo-column; sqlparse reads $0 or $name as one "
             "placeholder";
  }
  // sqlparse joins a minus to the number after it ("-1"); for SQL Server that is an operator.
  for (size_t k = 0; k + 1 < ours.size(); ++k)
    if (ours[k].text == u"-" && ours[k + 1].code == lxNumber)
      return "a minus before a number: sqlparse reads it as part of the number";
  return std::string();
}

} // namespace

TEST(MSParser, LexemeClassesAgreeWithSqlparse) {
  std::map<std::string, int> explained;
  for (const auto& path : Fixtures()) {
    const String sql = ReadFile(path);
    const std::vector<Lex> ours = LexAll(sql, true);
    std::vector<Span> mine;
    for (const auto& l : ours)
      mine.push_back({KindOf(l), l.start, static_cast<int64_t>(l.text.size())});
    const std::vector<Span> theirs = SqlparseSpans(path, sql);
    ASSERT_FALSE(theirs.empty()) << path;
    // Walk both; where they part, find the next offset where both have a lexeme boundary and
    // explain the region between.
    size_t i = 0, j = 0, agreed = 0;
    while (i < mine.size() && j < theirs.size()) {
      if (mine[i] == theirs[j]) {
        ++i, ++j, ++agreed;
        continue;
      }
      const int64_t from = mine[i].start;
      int64_t endMine = mine[i].start + mine[i].length;
      int64_t endTheirs = theirs[j].start + theirs[j].length;
      size_t i2 = i + 1, j2 = j + 1;
      // Whichever side ends sooner takes its next lexeme until both end at the same offset. For
      // N'x' at 0 ours ends at 4 and sqlparse's N at 1; adding its 'x' brings that side to 4 and
      // closes the region.
      while (endMine != endTheirs) {
        if (endMine < endTheirs && i2 < mine.size())
          endMine = mine[i2].start + mine[i2].length, ++i2;
        else if (j2 < theirs.size())
          endTheirs = theirs[j2].start + theirs[j2].length, ++j2;
        else
          break;
      }
      std::vector<Lex> region(ours.begin() + static_cast<long>(i),
                              ours.begin() + static_cast<long>(i2));
      const std::string why = Explain(region, sql);
      EXPECT_FALSE(why.empty()) << path << ": unexplained difference at " << from << ": '"
                                << U8(sql.substr(static_cast<size_t>(from),
                                                 static_cast<size_t>(endMine - from)))
                                << "'";
      ++explained[why];
      // Both walks resume after the region, at the boundary they share.
      i = i2, j = j2;
    }
    // Both lists must be used up; lexemes left over on one side would mean the readers covered
    // different lengths of text.
    EXPECT_EQ(i, mine.size()) << path;
    EXPECT_EQ(j, theirs.size()) << path;
    // Integer division rounds the limit down: with 25 lexemes it is 22, so at least 23 must agree.
    EXPECT_GT(agreed, mine.size() * 9 / 10) << path; // the rules above are the exception
  }
  for (const auto& [why, n] : explained)
    std::printf("  %3d x %s\n", n, why.c_str());
  // The T-SQL fixture holds each kind of difference, so each rule is exercised.
  EXPECT_EQ(explained.size(), 6u);
}
