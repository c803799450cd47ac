/*
 * Sets up the common SQL lexer for T-SQL. The keyword and clause lists are built once, on first
 * use, by adding to the common ones. InitParser then hands them to the base class with the
 * character classes and switches, so the scanning itself stays in TSQLParser and calls back into
 * the overrides here for name characters, join words and quotes.
 */
#include "sqlserver/platform/MSParser.h"

namespace lorq {

const TLexemList& MSKeywordLexems() {
  static const TLexemList list = [] {
    TLexemList l;
    const TLexemList& common = SQLKeywordLexems();
    for (int i = 0; i < common.GetCount(); ++i)
      l.Add(common.GetKey(i), common.GetValue(i));
    const std::pair<const char16_t*, int> own[] = {
        {u"DECLARE", lxMSDECLARE},     {u"ALTER", lxMSALTER},     {u"CREATE", lxMSCREATE},
        {u"TABLE", lxMSTABLE},         {u"VIEW", lxMSVIEW},       {u"INDEX", lxMSINDEX},
        {u"PROCEDURE", lxMSPROCEDURE}, {u"GO", lxMSGO},           {u"OPTION", lxMSOPTION},
        {u"FUNCTION", lxMSFUNCTION},   {u"TRIGGER", lxMSTRIGGER}, {u"TOP", lxMSTOP},
        {u"EXEC", lxMSEXEC},           {u"IF", lxMSIF},           {u"WHILE", lxMSWHILE},
        {u"PROC", lxMSPROC},           {u"RETURN", lxMSRETURN},   {u"MERGE", lxMSMERGE},
        {u"CROSS", lxMSCROSS},         {u"USE", lxMSUSE}};
    for (const auto& [text, code] : own)
      l.Add(text, code);
    l.Sort();
    return l;
  }();
  return list;
}

const std::vector<int>& MSClauses() {
  static const std::vector<int> clauses = [] {
    std::vector<int> c = SQLClauses();
    c.push_back(lxMSOPTION);
    return c;
  }();
  return clauses;
}

TMSParser::TMSParser(const String& text) : TSQLParser(text) {
  // While the base constructor runs, a virtual call cannot reach this class yet, so the T-SQL
  // setup has to be started here. The qualified name shows that no further override takes part.
  TMSParser::InitParser();
}

TMSParser::TMSParser(TStream* stream, int64_t size, const TEncoding* encoding)
    : TSQLParser(stream, size, encoding) {
  TMSParser::InitParser();
}

void TMSParser::InitParser() {
  TSQLParser::InitParser();
  static const TCharClasses classes(
      [this](Char c) { return TMSParser::IsAlpha(c); },
      [this](Char c) { return TParser::IsNumber(c); },
      [this](Char c) { return TParser::IsSymbol(c); }, [](Char c) { return c == u'-'; },
      [this](Char c) { return TSQLParser::IsStringQuote(c) || TMSParser::IsIdentQuote(c); });
  SetCharClasses(classes, typeid(TMSParser));
  SetKeywordLexems(MSKeywordLexems());
  SetClauses(MSClauses());
  SetNestedComments(true);
  SetStringPrefixes(u"Nn");
  SetHexLiterals(true);
  SetExponents(true);
}

bool TMSParser::IsAlpha(Char c) const {
  // "$" only continues a name here: at the start it is the sign of a money literal.
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u'#' ||
         c == u'@' || c >= 128;
}

bool TMSParser::IsJoinLexem(int code) const {
  return TSQLParser::IsJoinLexem(code) || code == lxMSCROSS;
}

bool TMSParser::IsIdentQuote(Char c) const {
  return c == u'"' || c == u'[';
}

// For [a]]b] the closing quote is "]". The first stop is on the "]" after a; another "]" follows,
// so both are passed and the search goes on to the last one, where it returns. A text that ends
// without a closing quote returns at its end.
void TMSParser::ToRightQuote(Char quote) {
  const Char close = quote == u'[' ? u']' : quote;
  for (;;) {
    ToRightQuoteP(close);
    if (IsEnd(Pos)) return;
    if (IsEnd(Pos + 1) || GetChar(Pos + 1) != close) return;
    Pos += 2; // a doubled closing quote is part of the text
  }
}

} // namespace lorq
