#pragma once
// TSQLParser: the lexer set up for SQL (identifiers with "#" and "$", '...' strings, "..."
// identifiers, "--" and "/* */" comments, the SQL keyword table), with clause and join tests,
// and the text functions that find and replace the FROM list, the WHERE condition and ORDER BY.
#include <memory>
#include <vector>

#include "common/lexer/Lexer.h"

namespace lorq {

// Keyword codes of the SQL table that callers test.
inline constexpr int lxALL = 100;
inline constexpr int lxAND = 101;
inline constexpr int lxAS = 102;
inline constexpr int lxBEGIN = 103;
inline constexpr int lxBY = 104;
inline constexpr int lxCASE = 105;
inline constexpr int lxCOMMIT = 106;
inline constexpr int lxDELETE = 108;
inline constexpr int lxDESC = 109;
inline constexpr int lxDISTINCT = 110;
inline constexpr int lxELSE = 111;
inline constexpr int lxEND = 112;
inline constexpr int lxEXECUTE = 113;
inline constexpr int lxFETCH = 114;
inline constexpr int lxFOR = 115;
inline constexpr int lxFROM = 116;
inline constexpr int lxFULL = 117;
inline constexpr int lxGROUP = 118;
inline constexpr int lxHAVING = 119;
inline constexpr int lxINNER = 120;
inline constexpr int lxINSERT = 121;
inline constexpr int lxINTO = 123;
inline constexpr int lxIS = 124;
inline constexpr int lxJOIN = 125;
inline constexpr int lxLEFT = 126;
inline constexpr int lxLIMIT = 127;
inline constexpr int lxLOCK = 128;
inline constexpr int lxMINUS = 129;
inline constexpr int lxNOT = 130;
inline constexpr int lxOFFSET = 131;
inline constexpr int lxON = 132;
inline constexpr int lxOR = 134;
inline constexpr int lxORDER = 135;
inline constexpr int lxOUTER = 137;
inline constexpr int lxRELEASE = 142;
inline constexpr int lxRETURNING = 143;
inline constexpr int lxRIGHT = 144;
inline constexpr int lxROLLBACK = 145;
inline constexpr int lxSAVEPOINT = 146;
inline constexpr int lxSELECT = 147;
inline constexpr int lxSET = 148;
inline constexpr int lxTHEN = 149;
inline constexpr int lxTO = 150;
inline constexpr int lxTRANSACTION = 151;
inline constexpr int lxUNION = 152;
inline constexpr int lxUPDATE = 153;
inline constexpr int lxWHEN = 154;
inline constexpr int lxWHERE = 155;
inline constexpr int lxWITH = 156;
inline constexpr int lxVALUES = 157;
inline constexpr int lxCONFLICT = 161;
// INTERSECT and EXCEPT share the clause code between UNION and MINUS.
inline constexpr int lxINTERSECT = 122;
inline constexpr int lxEXCEPT = 122;
// Symbol codes of the SQL table.
inline constexpr int lxLeftBracket = 8;
inline constexpr int lxRightBracket = 9;
inline constexpr int lxAsterisk = 10;
inline constexpr int lxComma = 12;
inline constexpr int lxDot = 14;
inline constexpr int lxSlash = 15;
inline constexpr int lxColon = 16;
inline constexpr int lxSemicolon = 17;
inline constexpr int lxEqual = 19;
inline constexpr int lxQuestion = 21;
inline constexpr int lxAt = 22;

const TLexemList& SQLSymbolLexems();
const TLexemList& SQLKeywordLexems();
// Clause codes in query order: WHERE, GROUP, HAVING, UNION, INTERSECT/EXCEPT, MINUS, ORDER.
const std::vector<int>& SQLClauses();

class TSQLParser : public TParser {
public:
  explicit TSQLParser(const String& text);
  explicit TSQLParser(String&& text);
  explicit TSQLParser(std::shared_ptr<const String> text);
  TSQLParser(TStream* stream, int64_t size, const TEncoding* encoding);
  TSQLParser(TStream* stream, const TEncoding* encoding) : TSQLParser(stream, -1, encoding) {}

  bool IsAlpha(Char c) const override;
  bool IsStringQuote(Char c) const override;

  virtual bool IsJoinLexem(int code) const;
  virtual bool IsMacroAllowed(int code) const;
  virtual bool IsSelectModifier(int code) const;
  virtual bool IsNumericMacroNameAllowed() const;
  virtual bool IsFunctionOrConst(const String& text) const;
  virtual bool IsQuasiColumn(const String& text) const;

  bool IsClauseLexem(int code) const;
  // Order of two clauses in the query: -2 when either is no clause, else -1, 0 or 1.
  int CompareClauseLexems(int a, int b) const;

protected:
  void InitParser() override;
  bool IsIdentQuote(Char c) const override;
  bool IsInlineComment(Char c, int64_t position) override;
  void SetClauses(const std::vector<int>& clauses) { FClauses = &clauses; }

private:
  const std::vector<int>* FClauses = nullptr;
};

// A class reference: makes a parser of some TSQLParser class over a text.
using TSQLParserClass = std::unique_ptr<TSQLParser> (*)(const String& text);
template <class T> std::unique_ptr<TSQLParser> CreateSQLParser(const String& text) {
  return std::make_unique<T>(text);
}
inline TSQLParserClass SQLParserClass() {
  return &CreateSQLParser<TSQLParser>;
}

// Texts of the FROM list and the WHERE condition of the query's own level; ExcludeAfter is the
// text of a lexeme after which FROM or WHERE does not count. Empty when there is none.
String _GetFromOrWhere(const String& SQL, TSQLParserClass ParserClass, bool OmitComment, int Code,
                       const String& ExcludeAfter);
String _GetFrom(const String& SQL, TSQLParserClass ParserClass, bool OmitComment,
                const String& ExcludeAfter);
String _GetWhere(const String& SQL, TSQLParserClass ParserClass, bool OmitComment,
                 const String& ExcludeAfter);
String _GetOrderBy(const String& SQL, TSQLParserClass ParserClass);
// Where a condition goes: StartPos (1-based) of the old condition and EndPos (0-based end of it,
// so that text inserted at index EndPos + 1 follows it); -1 both when the text has no query.
// Condition comes back rewritten for insertion at EndPos + 1.
void _FindWherePosition(const String& SQL, String& Condition, TSQLParserClass ParserClass,
                        bool OmitComment, const String& ExcludeAfter, int64_t& StartPos,
                        int64_t& EndPos);
String _AddWhere(const String& SQL, const String& Condition, TSQLParserClass ParserClass,
                 bool OmitComment, const String& ExcludeAfter);
String _ReplaceWhere(const String& SQL, const String& Condition, TSQLParserClass ParserClass,
                     bool OmitComment, const String& ExcludeAfter);
String _SetWhere(const String& SQL, const String& Condition, TSQLParserClass ParserClass,
                 bool OmitComment);
String _SetOrderBy(const String& SQL, const String& Fields, TSQLParserClass ParserClass);

} // namespace lorq
