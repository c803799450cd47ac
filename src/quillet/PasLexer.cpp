// The Pascal and form-text lexer.
#include "quillet/PasLexer.h"

namespace lorq {

// Configures the general lexer for Pascal source and form text. The two tables give each
// one-character symbol and keyword its code, are built on first use and sorted once, and
// TPasParser::InitParser hands them to the base class. Symbol codes count up from 1 in string
// order, so ";" is 16, a number the unit rewriter relies on, and keyword codes follow from 28.
const TLexemList& PasSymbolLexems() {
  static const TLexemList list = [] {
    TLexemList l;
    const char16_t* const symbols = u"!\"#%&'()*+,-./:;<=>?@[\\]^_`";
    for (int i = 0; symbols[i]; ++i)
      l.Add(String(1, symbols[i]), i + 1);
    l.Sort();
    return l;
  }();
  return list;
}

const TLexemList& PasKeywordLexems() {
  static const TLexemList list = [] {
    TLexemList l;
    l.Add(u"END", pxEND);
    l.Add(u"INHERITED", pxINHERITED);
    l.Add(u"INLINE", pxINLINE);
    l.Add(u"ITEM", pxITEM);
    l.Add(u"OBJECT", pxOBJECT);
    l.Add(u"USES", pxUSES);
    l.Sort();
    return l;
  }();
  return list;
}

// While the base constructor runs, a virtual call can't reach this class, so the Pascal setup is
// made here.
TPasParser::TPasParser(const String& text) : TParser(text) {
  TPasParser::InitParser();
}

void TPasParser::InitParser() {
  TParser::InitParser();
  SetSymbolLexems(PasSymbolLexems());
  SetKeywordLexems(PasKeywordLexems());
  SetCommentBegin(u"{");
  SetCommentEnd(u"}");
  SetOmitBlank(false);
  SetOmitComment(false);
  SetUppered(false);
  SetQuotedString(true);
}

bool TPasParser::IsSymbol(Char c) const {
  if (c == u'$') return false;
  return (c >= u'!' && c <= u'/') || (c >= u':' && c <= u'@') || (c >= u'[' && c <= u'^') ||
         c == u'`' || (c >= u'{' && c <= u'~');
}

bool TPasParser::IsNumber(Char c) const {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f') ||
         c == u'$';
}

} // namespace lorq
