#pragma once
// TMSParser: the SQL lexer set up for T-SQL: [bracketed] names with "]]" inside, doubled quotes
// in strings and names, N'...' strings, nested /* */ comments, 0x binary literals, @, @@, # and
// ## names, the keywords that the SQL Server classes compare, and OPTION as the last clause.
#include "common/lexer/SqlLexer.h"

namespace lorq {

// Keyword codes that only the SQL Server lexer knows. ALTER stays below 1000 so that in
// "CREATE OR ALTER PROCEDURE" both OR and ALTER leave the object kind to the next word.
inline constexpr int lxMSDECLARE = 107;
inline constexpr int lxMSALTER = 159;
inline constexpr int lxMSCREATE = 1000;
inline constexpr int lxMSTABLE = 1001;
inline constexpr int lxMSVIEW = 1002;
inline constexpr int lxMSINDEX = 1003;
inline constexpr int lxMSPROCEDURE = 1004;
inline constexpr int lxMSGO = 1005;
inline constexpr int lxMSOPTION = 1006;
inline constexpr int lxMSFUNCTION = 1007;
inline constexpr int lxMSTRIGGER = 1008;
inline constexpr int lxMSTOP = 1009;
inline constexpr int lxMSEXEC = 1010;
inline constexpr int lxMSIF = 1011;
inline constexpr int lxMSWHILE = 1012;
inline constexpr int lxMSPROC = 1013;
inline constexpr int lxMSRETURN = 1014;
inline constexpr int lxMSMERGE = 1015;
inline constexpr int lxMSCROSS = 1016;
inline constexpr int lxMSUSE = 1017;

// The common SQL keywords with the SQL Server ones.
const TLexemList& MSKeywordLexems();
// The common clauses with OPTION after ORDER BY.
const std::vector<int>& MSClauses();

class TMSParser : public TSQLParser {
public:
  explicit TMSParser(const String& text);
  TMSParser(TStream* stream, int64_t size, const TEncoding* encoding);

  bool IsAlpha(Char c) const override;
  bool IsJoinLexem(int code) const override;

protected:
  void InitParser() override;
  bool IsIdentQuote(Char c) const override;
  // Stops on the closing quote; a doubled closing quote belongs to the text.
  void ToRightQuote(Char quote) override;
};

inline TSQLParserClass MSParserClass() {
  return &CreateSQLParser<TMSParser>;
}

} // namespace lorq
