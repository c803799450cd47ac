// The Pascal and form-text lexer loses nothing and gives the wizard's codes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "quillet/PasLexer.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

String ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return Utf8ToString(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

std::vector<std::pair<int, String>> Lex(const String& text) {
  TPasParser p(text);
  std::vector<std::pair<int, String>> out;
  String lexeme;
  for (int code = p.GetNext(lexeme); code != lxEnd; code = p.GetNext(lexeme))
    out.emplace_back(code, lexeme);
  return out;
}

TEST(PasLexer, FixturesComeBackByteForByte) {
  for (const char* f : {"fixtures/Orders.pas", "fixtures/Orders.dfm"}) {
    String text = ReadText(f);
    String joined;
    for (const auto& [code, lexeme] : Lex(text))
      joined += lexeme;
    EXPECT_EQ(StringToUtf8(joined), StringToUtf8(text)) << f;
  }
}

int CodeOf(const std::vector<std::pair<int, String>>& lexemes, const String& text) {
  for (const auto& [code, lexeme] : lexemes)
    if (lexeme == text) return code;
  return 1 << 30;
}

TEST(PasLexer, CodesOfUnitLexemes) {
  auto l = Lex(ReadText("fixtures/Orders.pas"));
  struct Case {
    const char16_t* Text;
    int Code;
  } const cases[] = {
      {u"USES", pxUSES},
      {u"Uses", pxUSES},
      {u"end", pxEND},
      {u"{$R *.DFM}", lxComment},
      {u"{$RESOURCE Extra.res}", lxComment},
      {u"{ Orders of the day; the comment holds a ' quote }", lxComment},
      {u"// the BDE", lxComment},
      {u"$FF00", lxNumber},
      // A doubled quote ends one string lexeme and opens the next, as the lexer base does.
      {u"'it'", lxString},
      {u"'s'", lxString},
      {u"EDBEngineError", lxIdent},
      {u";", 16},
      {u"\r\n\r\n", lxBlank},
      {u"(", 7},
      {u"*", 9},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CodeOf(l, c.Text), c.Code) << StringToUtf8(c.Text);
  // "(*" is no comment of this lexer: its words are lexemes of their own.
  EXPECT_EQ(CodeOf(l, u"TTable"), lxIdent);
}

TEST(PasLexer, CodesOfFormLexemes) {
  auto l = Lex(ReadText("fixtures/Orders.dfm"));
  EXPECT_EQ(CodeOf(l, u"object"), pxOBJECT);
  EXPECT_EQ(CodeOf(l, u"inherited"), pxINHERITED);
  EXPECT_EQ(CodeOf(l, u"inline"), pxINLINE);
  EXPECT_EQ(CodeOf(l, u"item"), pxITEM);
  EXPECT_EQ(CodeOf(l, u"'ORDERS'"), lxString);
  EXPECT_EQ(CodeOf(l, u"#"), 3); // #8211: the symbol, then the number
  EXPECT_EQ(CodeOf(l, u"8211"), lxNumber);
  EXPECT_EQ(CodeOf(l, u"<"), 17);
  // Binary data in braces is one comment lexeme.
  EXPECT_EQ(CodeOf(l, u"{\r\n      0A0B0CFF}"), lxComment);
}

} // namespace
