#pragma once
// TPasParser: the lexer set up for Pascal units and the IDE's text forms. It loses nothing:
// blanks, comments, letter case and string quotes come back as they stood, so joining the
// lexemes gives the text again.
#include "common/lexer/Lexer.h"

namespace lorq {

// Symbol codes 1..27 (one-character symbols) and the keywords of the table.
inline constexpr int pxEND = 28;
inline constexpr int pxINHERITED = 29;
inline constexpr int pxINLINE = 30;
inline constexpr int pxITEM = 31;
inline constexpr int pxOBJECT = 32;
inline constexpr int pxUSES = 33;

const TLexemList& PasSymbolLexems();
const TLexemList& PasKeywordLexems();

class TPasParser : public TParser {
public:
  explicit TPasParser(const String& text);

  // Symbols: "!" to "/", ":" to "@", "[" to "^", "`" and "{" to "~", but not "$".
  bool IsSymbol(Char c) const override;
  // Digits, hexadecimal letters and "$", so that $FF is one number.
  bool IsNumber(Char c) const override;
  bool IsStringQuote(Char c) const override { return c == u'\''; }

protected:
  void InitParser() override;
  bool IsIdentQuote(Char) const override { return false; }
};

} // namespace lorq
