// Fuzzes the SQL lexer and the SQL text functions: every lexeme kept gives the text back, in
// memory and in stream mode with the same lines and columns; the quick scan of exact TSQLParser
// objects, and of a dialect set up as the T-SQL lexer is, walks as the general path of a
// subclass does (codes, texts, views, positions, lines, columns, under options the input's first
// byte picks, the full state read at a stride its second byte picks); the text functions only
// return.
#include <cstdlib>

#include "common/lexer/SqlLexer.h"
#include "rtl/Encoding.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

// Overrides nothing, so that its parsers take the general path.
class TPlainSQLParser : public TSQLParser {
public:
  using TSQLParser::TSQLParser;
};

// A dialect set up as the T-SQL lexer is (names with "@", [bracketed] names, doubled closing
// quotes inside, N'' strings, nested comments, 0x literals, exponents), with tables of its own
// class, so that its parsers take the quick path but for quoted texts.
class TDialectParser : public TSQLParser {
public:
  explicit TDialectParser(const String& text) : TSQLParser(text) { TDialectParser::InitParser(); }
  TDialectParser(TStream* s, const TEncoding* e) : TSQLParser(s, -1, e) {
    TDialectParser::InitParser();
  }
  bool IsAlpha(Char c) const override { return c == u'@' || TSQLParser::IsAlpha(c); }

protected:
  bool IsIdentQuote(Char c) const override { return c == u'"' || c == u'['; }
  void ToRightQuote(Char quote) override {
    const Char close = quote == u'[' ? u']' : quote;
    for (;;) {
      ToRightQuoteP(close);
      if (IsEnd(Pos) || IsEnd(Pos + 1) || GetChar(Pos + 1) != close) return;
      Pos += 2;
    }
  }
  void InitParser() override {
    TSQLParser::InitParser();
    static const TCharClasses classes(
        [this](Char c) { return TDialectParser::IsAlpha(c); },
        [this](Char c) { return TParser::IsNumber(c); },
        [this](Char c) { return TParser::IsSymbol(c); }, [](Char c) { return c == u'-'; },
        [this](Char c) { return TSQLParser::IsStringQuote(c) || TDialectParser::IsIdentQuote(c); });
    SetCharClasses(classes, typeid(TDialectParser));
    SetNestedComments(true);
    SetStringPrefixes(u"Nn");
    SetHexLiterals(true);
    SetExponents(true);
  }
};
class TPlainDialectParser : public TDialectParser {
public:
  using TDialectParser::TDialectParser;
};

void Configure(TParser& p, unsigned options) {
  p.SetOmitBlank(options & 1);
  p.SetOmitComment(options & 2);
  p.SetOmitKeywords(options & 4);
  p.SetUppered(options & 8);
  p.SetQuotedString(options & 16);
  p.SetOmitInlineComment(options & 32);
  p.SetDecSeparator(options & 64 ? u',' : u'.');
}

// Both walks in step; a Back now and then, which both must undo alike, and a change of the
// blanks option. The full state is read at every stride-th lexeme only, so that the quick scan's
// lexemes read ahead are also checked when their state is made late.
void SameWalk(TParser& quick, TParser& plain, unsigned stride) {
  for (unsigned n = 0;; ++n) {
    int a = 0, b = 0;
    bool ra = false, rb = false;
    try {
      a = quick.GetNextToken();
    } catch (const Exception&) {
      ra = true;
    }
    try {
      b = plain.GetNextToken();
    } catch (const Exception&) {
      rb = true;
    }
    if (ra != rb || a != b || quick.LexemView() != plain.LexemView()) std::abort();
    if (n % stride == 0 || ra || a == lxEnd) {
      if (quick.LexemView() != quick.Lexem() || plain.LexemView() != plain.Lexem()) std::abort();
      if (quick.Lexem() != plain.Lexem() || quick.CurrPos() != plain.CurrPos() ||
          quick.PrevPos() != plain.PrevPos() || quick.PrevPrevPos() != plain.PrevPrevPos() ||
          quick.CurrLine() != plain.CurrLine() || quick.PrevLine() != plain.PrevLine() ||
          quick.CurrCol() != plain.CurrCol() || quick.PrevCol() != plain.PrevCol() ||
          quick.Token() != plain.Token())
        std::abort();
    }
    if (ra || a == lxEnd) return;
    if (n % 13 == 5) {
      quick.Back();
      plain.Back();
    }
    if (n % 41 == 23) {
      quick.SetOmitBlank(!quick.OmitBlank());
      plain.SetOmitBlank(!plain.OmitBlank());
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String sql = Utf8ToString(data, size);
  try {
    TSQLParser m(sql);
    const TBytes utf8 = StringToUtf8Bytes(sql);
    TBytesStream stream(utf8);
    TSQLParser s(&stream, &TEncoding::UTF8());
    for (TParser* p : {static_cast<TParser*>(&m), static_cast<TParser*>(&s)}) {
      p->SetOmitBlank(false);
      p->SetOmitComment(false);
      p->SetUppered(false);
      p->SetQuotedString(true);
    }
    String joined, lexeme, other;
    for (int code = m.GetNext(lexeme); code != lxEnd; code = m.GetNext(lexeme)) {
      if (s.GetNext(other) != code || other != lexeme) std::abort();
      if (s.CurrLine() != m.CurrLine() || s.CurrCol() != m.CurrCol()) std::abort();
      if (m.LexemView() != lexeme || s.LexemView() != other) std::abort();
      joined += lexeme;
    }
    if (s.GetNext(other) != lxEnd || joined != sql) std::abort();

    const unsigned options = size ? data[0] : 0;
    const unsigned stride = size > 1 ? data[1] % 8 + 1 : 1;
    {
      TSQLParser quick(sql);
      TPlainSQLParser plain(sql);
      Configure(quick, options);
      Configure(plain, options);
      SameWalk(quick, plain, stride);
    }
    {
      TBytesStream a(utf8), b(utf8);
      TSQLParser quick(&a, &TEncoding::UTF8());
      TPlainSQLParser plain(&b, &TEncoding::UTF8());
      Configure(quick, options);
      Configure(plain, options);
      SameWalk(quick, plain, stride);
    }
    {
      TDialectParser quick(sql);
      TPlainDialectParser plain(sql);
      Configure(quick, options);
      Configure(plain, options);
      SameWalk(quick, plain, stride);
    }
    {
      TBytesStream a(utf8), b(utf8);
      TDialectParser quick(&a, &TEncoding::UTF8());
      TPlainDialectParser plain(&b, &TEncoding::UTF8());
      Configure(quick, options);
      Configure(plain, options);
      SameWalk(quick, plain, stride);
    }

    const TSQLParserClass pc = SQLParserClass();
    (void)_GetFrom(sql, pc, true, u"");
    (void)_GetWhere(sql, pc, false, u"");
    (void)_GetOrderBy(sql, pc);
    (void)_AddWhere(sql, u"x = 1", pc, false, u"");
    (void)_ReplaceWhere(sql, u"x = 1", pc, true, u"");
    (void)_SetWhere(sql, u"x = 1 -- c", pc, false);
    (void)_SetWhere(sql, u"", pc, true);
    (void)_SetOrderBy(sql, u"a;b", pc);
    (void)_SetOrderBy(sql, u"", pc);
  } catch (const EAssertionFailed&) {
    __builtin_trap(); // a broken invariant is a finding, not a refusal
  } catch (const Exception&) {
  }
  return 0;
}
