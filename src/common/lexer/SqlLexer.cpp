/*
 * Sets up the lexer for SQL and, on top of it, cuts out or rewrites the FROM list, the WHERE
 * condition and the ORDER BY list of a query as plain text. The text functions make their parser
 * through the class pointer they are given, move it past SELECT with FindQuery and then walk the
 * lexemes, counting brackets so that clauses of subqueries are passed over. A parser position is
 * the 0-based offset just after a lexeme, which equals the 1-based index of its last character, so
 * it serves directly as the inclusive end of a range, while starts are 1-based. _AddWhere and
 * _ReplaceWhere take their range from _FindWherePosition; _SetWhere and _SetOrderBy find their own
 * and finish in ReplaceClause.
 */
#include "common/lexer/SqlLexer.h"

#include <algorithm>

#include "rtl/Strings.h"

namespace lorq {

const TLexemList& SQLSymbolLexems() {
  // The numbers must stay equal to the symbol constants in SqlLexer.h, since the code below tests
  // those: "(" gives 8, which is lxLeftBracket.
  static const TLexemList list{{u"*", 10}, {u",", 12}, {u".", 14}, {u"/", 15},
                               {u":", 16}, {u";", 17}, {u"=", 19}, {u"(", 8},
                               {u")", 9},  {u"@", 22}, {u"?", 21}};
  return list;
}

const TLexemList& SQLKeywordLexems() {
  // Codes must match the constants in SqlLexer.h. They start at 100 while the symbols end at 22,
  // and the ORDER BY functions rely on that gap when they test code >= 100 for a keyword.
  // INTERSECT and EXCEPT both yield 122, so only the lexeme text tells them apart.
  static const TLexemList list{
      {u"ALL", 100},        {u"AND", 101},      {u"AS", 102},        {u"BEGIN", 103},
      {u"BY", 104},         {u"CASE", 105},     {u"COMMIT", 106},    {u"DELETE", 108},
      {u"DESC", 109},       {u"DISTINCT", 110}, {u"ELSE", 111},      {u"END", 112},
      {u"EXECUTE", 113},    {u"FETCH", 114},    {u"FOR", 115},       {u"FROM", 116},
      {u"FULL", 117},       {u"GROUP", 118},    {u"HAVING", 119},    {u"INNER", 120},
      {u"INSERT", 121},     {u"INTO", 123},     {u"IS", 124},        {u"JOIN", 125},
      {u"LEFT", 126},       {u"LIMIT", 127},    {u"LOCK", 128},      {u"MINUS", 129},
      {u"NOT", 130},        {u"OFFSET", 131},   {u"ON", 132},        {u"OR", 134},
      {u"ORDER", 135},      {u"OUTER", 137},    {u"RELEASE", 142},   {u"RETURNING", 143},
      {u"RIGHT", 144},      {u"ROLLBACK", 145}, {u"SAVEPOINT", 146}, {u"SELECT", 147},
      {u"SET", 148},        {u"THEN", 149},     {u"TO", 150},        {u"TRANSACTION", 151},
      {u"UNION", 152},      {u"UPDATE", 153},   {u"WHEN", 154},      {u"WHERE", 155},
      {u"WITH", 156},       {u"VALUES", 157},   {u"CONFLICT", 161},  {u"INTERSECT", lxINTERSECT},
      {u"EXCEPT", lxEXCEPT}};
  return list;
}

const std::vector<int>& SQLClauses() {
  // The place in this list, not the numeric code, gives the order of clauses: lxWHERE (155) stands
  // before lxORDER (135). The lxINTERSECT entry covers EXCEPT too, as both have the same code.
  static const std::vector<int> clauses{lxWHERE,     lxGROUP, lxHAVING, lxUNION,
                                        lxINTERSECT, lxMINUS, lxORDER};
  return clauses;
}

TSQLParser::TSQLParser(const String& text) : TParser(text) {
  // A constructor runs only this class's setup, even when a derived object is being built, so a
  // derived class with its own InitParser must call that from its own constructor.
  TSQLParser::InitParser();
}

TSQLParser::TSQLParser(String&& text) : TParser(std::move(text)) {
  TSQLParser::InitParser();
}

TSQLParser::TSQLParser(std::shared_ptr<const String> text) : TParser(std::move(text)) {
  TSQLParser::InitParser();
}

TSQLParser::TSQLParser(TStream* stream, int64_t size, const TEncoding* encoding)
    : TParser(stream, size, encoding) {
  TSQLParser::InitParser();
}

void TSQLParser::InitParser() {
  TParser::InitParser();
  // Qualified calls: the tests of this class, whatever the object's class is.
  static const TCharClasses classes(
      [this](Char c) { return TSQLParser::IsAlpha(c); },
      [this](Char c) { return TParser::IsNumber(c); },
      [this](Char c) { return TParser::IsSymbol(c); }, [](Char c) { return c == u'-'; }, // of "--"
      [this](Char c) { return TSQLParser::IsStringQuote(c) || TSQLParser::IsIdentQuote(c); });
  SetCharClasses(classes, typeid(TSQLParser));
  SetPlainQuoteScan(typeid(TSQLParser));
  SetKeywordLexems(SQLKeywordLexems());
  SetSymbolLexems(SQLSymbolLexems());
  // Only the address is kept. The default list is a function-local static and outlives the parser;
  // a list passed to SetClauses must do so as well. IsClauseLexem and CompareClauseLexems
  // dereference this pointer, so it has to be set before either is called.
  FClauses = &SQLClauses();
  SetDecSeparator(u'.');
}

bool TSQLParser::IsAlpha(Char c) const {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u'#' ||
         c == u'$' || c >= 128;
}
bool TSQLParser::IsStringQuote(Char c) const {
  return c == u'\'';
}
bool TSQLParser::IsIdentQuote(Char c) const {
  return c == u'"';
}
bool TSQLParser::IsInlineComment(Char c, int64_t position) {
  // One "-" is an operator, so the next character decides: "a-b" holds no comment, "a--b" starts
  // one at the first dash.
  return c == u'-' && GetChar(position + 1) == u'-';
}

bool TSQLParser::IsJoinLexem(int code) const {
  return code == lxFULL || code == lxINNER || code == lxJOIN || code == lxLEFT || code == lxOUTER ||
         code == lxRIGHT;
}
bool TSQLParser::IsMacroAllowed(int code) const {
  return code != lxString;
}
bool TSQLParser::IsSelectModifier(int code) const {
  return code == lxALL || code == lxDISTINCT;
}
bool TSQLParser::IsNumericMacroNameAllowed() const {
  return false;
}
bool TSQLParser::IsFunctionOrConst(const String& text) const {
  return text == u"NULL";
}
bool TSQLParser::IsQuasiColumn(const String&) const {
  return false;
}

bool TSQLParser::IsClauseLexem(int code) const {
  return std::find(FClauses->begin(), FClauses->end(), code) != FClauses->end();
}

int TSQLParser::CompareClauseLexems(int a, int b) const {
  auto ia = std::find(FClauses->begin(), FClauses->end(), a);
  auto ib = std::find(FClauses->begin(), FClauses->end(), b);
  // -2 keeps "not a clause" apart from "earlier", so callers must compare with 1 or -1 and not
  // just test the sign. For WHERE against ORDER the list places are 0 and 6, which gives -1.
  if (ia == FClauses->end() || ib == FClauses->end()) return -2;
  return ia > ib ? 1 : ia < ib ? -1 : 0;
}

// ---------------------------------------------------------------------------------------------
// SQL text functions

namespace {

bool IsBlank(Char c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}
bool IsWordChar(Char c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
         c == u'_' || c >= 128;
}

// 1-based index of the first non-blank character at or after the 0-based index from.
int64_t FirstNonBlank(const String& s, int64_t from) {
  size_t i = static_cast<size_t>(std::max<int64_t>(from, 0));
  while (i < s.size() && IsBlank(s[i]))
    ++i;
  // Adding 1 turns the 0-based index into a 1-based one. When only blanks are left the result is
  // size + 1, one past the last character, which callers see as a start beyond the end.
  return static_cast<int64_t>(i) + 1;
}

// Characters first..last (1-based, inclusive).
String Substr(const String& s, int64_t first, int64_t last) {
  first = std::max<int64_t>(first, 1);
  last = std::min<int64_t>(last, static_cast<int64_t>(s.size()));
  if (last < first) return String();
  return s.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
}

void Erase(String& s, int64_t first, int64_t last) {
  first = std::max<int64_t>(first, 1);
  last = std::min<int64_t>(last, static_cast<int64_t>(s.size()));
  if (last >= first) s.erase(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
}

void Insert(String& s, int64_t at, const String& text) {
  // A position of size + 1 appends; anything beyond either end is pulled back to the nearest valid
  // place.
  at = std::clamp<int64_t>(at, 1, static_cast<int64_t>(s.size()) + 1);
  s.insert(static_cast<size_t>(at - 1), text);
}

// Whether the clause lexeme just read starts a clause of the query: GROUP does only when BY
// follows, not in "STRING_AGG(...) WITHIN GROUP (ORDER BY ...)".
bool StartsClause(TSQLParser& p, int code, const String& sql, TSQLParserClass parserClass) {
  if (!p.IsClauseLexem(code)) return false;
  if (code != lxGROUP) return true;
  // The look-ahead uses a second parser over the rest of the text, so p does not move and the
  // caller's Back() and previous positions still refer to the clause lexeme.
  auto next = parserClass(sql.substr(static_cast<size_t>(p.CurrPos())));
  next->SetOmitComment(true);
  return next->GetNextToken() == lxBY;
}

// Moves the parser past the SELECT of the query (past a WITH clause's brackets); false when
// the text has no query.
bool FindQuery(TSQLParser& p) {
  int code = p.ToLexem({lxWITH, lxSELECT}, false);
  // In "WITH c AS (SELECT 1) SELECT a FROM c" the bracketed SELECT belongs to c; the query proper
  // starts at the second one.
  if (code == lxWITH) code = p.ToLexem(lxSELECT, true);
  return code == lxSELECT;
}

bool IsExcluded(int prevCode, const String& prevText, const String& excludeAfter) {
  // With excludeAfter "DISTINCT", the FROM in "a IS DISTINCT FROM b" is not taken for the start of
  // the FROM list. A string literal with the same text does not count as that word.
  return prevCode != lxString && prevText == excludeAfter;
}

// A text ending in a one-line comment gets a line break, so that the comment cannot swallow
// what is put after it.
String GuardTail(const String& text, TSQLParserClass parserClass) {
  auto p = parserClass(text);
  // Comments must be reported here, or a trailing one would go unnoticed and last would hold the
  // lexeme before it.
  p->SetOmitComment(false);
  int last = lxEnd;
  String lexem, lastText;
  for (int code = p->GetNext(lexem); code != lxEnd; code = p->GetNext(lexem)) {
    last = code;
    lastText = lexem;
  }
  if (last != lxComment) return text;
  const String& b = p->CommentBegin();
  const String& e = p->CommentEnd();
  bool closedBlock = !b.empty() && !e.empty() && lastText.size() >= b.size() + e.size() &&
                     lastText.compare(0, b.size(), b) == 0 &&
                     lastText.compare(lastText.size() - e.size(), e.size(), e) == 0;
  return closedBlock ? text : text + u"\n";
}

// Whether text ends inside a one-line comment (text put right after it would be commented out).
bool EndsInLineComment(const String& text, TSQLParserClass parserClass) {
  // GuardTail adds one character exactly when the tail needs closing, so a changed size is the
  // answer. A text that already ends in a line break is ruled out first.
  return !text.empty() && text.back() != u'\n' && text.back() != u'\r' &&
         GuardTail(text, parserClass).size() != text.size();
}

bool HasCR(const String& s, int64_t before) {
  size_t n =
      static_cast<size_t>(std::clamp<int64_t>(before - 1, 0, static_cast<int64_t>(s.size())));
  // find returns the largest size_t when there is no CR, so the comparison is false in that case
  // too.
  return s.find(u'\r') < n;
}

// Deletes first..end (when first >= 1) and puts text there; without an old clause (first 0) the
// text goes after end behind the keyword, on a new line when the statement has line breaks.
String ReplaceClause(const String& sql, int64_t first, int64_t end, const String& text,
                     const String& keyword, TSQLParserClass parserClass) {
  String result = sql;
  // An empty text with an old clause removes it; without an old clause the statement comes back
  // unchanged. When the keyword had nothing after it, first is greater than end, nothing is
  // erased, and the text is still inserted at first.
  if (first >= 1) Erase(result, first, end);
  if (text.empty()) return result;
  String ins = GuardTail(text, parserClass);
  if (first == 0) {
    first = end + 1;
    ins = keyword + ins;
    if (HasCR(result, first))
      ins = u"\n " + ins;
    else if (EndsInLineComment(result.substr(0, static_cast<size_t>(end)), parserClass))
      ins = u"\n" + ins; // after "-- note" the clause would be part of the comment
  } else if (first > 1 && first <= static_cast<int64_t>(result.size()) + 1 &&
             !IsBlank(result[static_cast<size_t>(first - 2)])) {
    ins = u" " + ins; // "WHERE(" had no blank after the keyword
  }
  // Nor may the new text run into a word that follows it without a blank.
  if (first <= static_cast<int64_t>(result.size()) &&
      IsWordChar(result[static_cast<size_t>(first - 1)]))
    ins += u" ";
  Insert(result, first, ins);
  return result;
}

} // namespace

String _GetFromOrWhere(const String& SQL, TSQLParserClass ParserClass, bool OmitComment, int Code,
                       const String& ExcludeAfter) {
  // The walk remembers where the wanted keyword's text starts and stops at the next clause on the
  // same level. FROM is not in the clause list, so it ends nothing.
  auto p = ParserClass(SQL);
  p->SetOmitComment(OmitComment);
  if (!FindQuery(*p)) return String();
  int64_t start = 0;
  int depth = 0;
  int prevCode = lxSELECT;
  String prevText = p->Lexem(), lexem;
  for (;;) {
    int code = p->GetNext(lexem);
    if (code == lxEnd) break;
    if (code == lxLeftBracket)
      ++depth;
    else if (code == lxRightBracket)
      --depth;
    if (depth == 0) {
      if (code == Code) {
        if (!IsExcluded(prevCode, prevText, ExcludeAfter)) start = FirstNonBlank(SQL, p->CurrPos());
      } else if (StartsClause(*p, code, SQL, ParserClass)) {
        // Stepping back puts CurrPos() at the end of the lexeme before the clause, which is the
        // last character to return. In "SELECT a FROM t WHERE x=1" the list starts at 15, and
        // after the step back the end is 15 as well, giving "t".
        p->Back();
        break;
      }
    }
    prevCode = code;
    prevText = lexem;
  }
  return start > 0 ? Substr(SQL, start, p->CurrPos()) : String();
}

String _GetFrom(const String& SQL, TSQLParserClass ParserClass, bool OmitComment,
                const String& ExcludeAfter) {
  return _GetFromOrWhere(SQL, ParserClass, OmitComment, lxFROM, ExcludeAfter);
}

String _GetWhere(const String& SQL, TSQLParserClass ParserClass, bool OmitComment,
                 const String& ExcludeAfter) {
  return _GetFromOrWhere(SQL, ParserClass, OmitComment, lxWHERE, ExcludeAfter);
}

String _GetOrderBy(const String& SQL, TSQLParserClass ParserClass) {
  auto p = ParserClass(SQL);
  p->SetOmitComment(true);
  if (!FindQuery(*p)) return String();
  // Brackets are skipped on the way, so an ORDER BY inside a subquery or an OVER (...) is not
  // taken for the query's own.
  if (p->ToLexem(lxORDER, true) != lxORDER) return String();
  if (p->GetNextToken() != lxBY) return String();
  int64_t start = FirstNonBlank(SQL, p->CurrPos());
  int depth = 0, caseDepth = 0;
  for (;;) {
    int code = p->GetNextToken();
    if (code == lxEnd) break;
    if (code == lxLeftBracket)
      ++depth;
    else if (code == lxRightBracket)
      --depth;
    else if (code == lxCASE)
      ++caseDepth;
    else if (code == lxEND)
      --caseDepth;
    // The list ends where _SetOrderBy ends it: at a keyword that no sort key holds (OFFSET,
    // FOR XML, a clause) or at the end of the statement.
    const bool ends = (code >= 100 && code != lxDESC && code != lxCASE && code != lxEND &&
                       (caseDepth <= 0 || p->IsClauseLexem(code))) ||
                      code == lxSemicolon;
    // WHEN, THEN and ELSE are keywords as well, so without caseDepth a key such as CASE WHEN a
    // THEN 1 END would be cut at WHEN. In "ORDER BY b DESC OFFSET 5" the list ends at OFFSET and
    // "b DESC" is returned.
    if (depth == 0 && ends) {
      p->Back();
      break;
    }
  }
  return Trim(Substr(SQL, start, p->CurrPos()));
}

void _FindWherePosition(const String& SQL, String& Condition, TSQLParserClass ParserClass,
                        bool OmitComment, const String& ExcludeAfter, int64_t& StartPos,
                        int64_t& EndPos) {
  // StartPos > EndPos tells the callers that there is no old condition to bracket or erase.
  // Condition then carries everything to insert, including the WHERE keyword when the query has
  // none.
  auto p = ParserClass(SQL);
  p->SetOmitComment(OmitComment);
  if (!FindQuery(*p)) {
    StartPos = EndPos = -1;
    return;
  }
  bool whereFound = false, fromSeen = false, atEnd = false;
  int64_t whereStart = 0;
  int depth = 0;
  int prevCode = lxSELECT, prevPrevCode = 0;
  String prevText = p->Lexem(), lexem;
  for (;;) {
    int code = p->GetNext(lexem);
    if (code == lxEnd) {
      atEnd = true;
      break;
    }
    if (code == lxLeftBracket)
      ++depth;
    else if (code == lxRightBracket)
      --depth;
    if (depth == 0) {
      bool excluded = IsExcluded(prevCode, prevText, ExcludeAfter);
      if (code == lxWHERE && !excluded) {
        whereFound = true;
        whereStart = FirstNonBlank(SQL, p->CurrPos());
      } else if (code == lxFROM && !excluded) {
        // Until the query's FROM has been seen, no clause lexeme ends the search.
        fromSeen = true;
      } else if (fromSeen && code != lxWHERE && StartsClause(*p, code, SQL, ParserClass)) {
        break;
      }
    }
    prevPrevCode = prevCode;
    prevCode = code;
    prevText = lexem;
  }
  // A final ";" stays after the condition.
  bool beforeSemicolon = atEnd && prevCode == lxSemicolon;
  // For "SELECT a FROM t;" the previous position is after ";" (16), so the one before it (15) is
  // used and the condition goes in front of the semicolon.
  EndPos = beforeSemicolon ? p->PrevPrevPos() : p->PrevPos();
  int lastCode = beforeSemicolon ? prevPrevCode : prevCode; // the lexeme that ends at EndPos
  String cond = GuardTail(Condition, ParserClass);
  if (whereFound) {
    StartPos = whereStart;
    if (lastCode == lxComment) {
      // The line break ends a one-line comment behind the old condition; without it the closing
      // bracket and the new condition would be part of that comment. This case arises only when
      // OmitComment is false, as comments are not reported otherwise.
      Condition = u"\n) AND (" + cond + u") ";
    } else if (StartPos <= EndPos) {
      Condition = u") AND (" + cond + u") ";
    } else {
      // WHERE stands there with nothing after it, so the new condition needs neither AND nor
      // brackets.
      Condition = u" " + cond;
      StartPos = EndPos + 1;
    }
  } else {
    Condition = u"\nWHERE " + cond + u" ";
    StartPos = EndPos + 1;
  }
}

String _AddWhere(const String& SQL, const String& Condition, TSQLParserClass ParserClass,
                 bool OmitComment, const String& ExcludeAfter) {
  String result = SQL;
  // A blank condition leaves the statement as it is here and in _ReplaceWhere, whereas _SetWhere
  // removes the clause for it.
  if (Trim(Condition).empty()) return result;
  String cond = Condition;
  int64_t startPos = 0, endPos = 0;
  _FindWherePosition(SQL, cond, ParserClass, OmitComment, ExcludeAfter, startPos, endPos);
  if (startPos == -1) return result;
  // The later position is filled first, so that startPos stays valid for the opening bracket. For
  // "SELECT a FROM t WHERE x=1" and "y=2" the positions are 23 and 25, and the result ends in
  // "WHERE (x=1) AND (y=2) ". The brackets keep an OR on either side from binding wrongly with the
  // AND.
  Insert(result, endPos + 1, cond);
  if (startPos <= endPos) Insert(result, startPos, u"(");
  return result;
}

String _ReplaceWhere(const String& SQL, const String& Condition, TSQLParserClass ParserClass,
                     bool OmitComment, const String& ExcludeAfter) {
  String result = SQL;
  if (Trim(Condition).empty()) return result;
  // Built from the caller's condition, because _FindWherePosition rewrites cond into the form with
  // ") AND (" that suits adding, not replacing. The leading blank serves "WHERE(x=1)", where none
  // follows the keyword.
  String text = u" " + GuardTail(Condition, ParserClass);
  String cond = Condition;
  int64_t startPos = 0, endPos = 0;
  _FindWherePosition(SQL, cond, ParserClass, OmitComment, ExcludeAfter, startPos, endPos);
  if (startPos == -1) return result;
  // There is no old condition to erase, and cond already holds the right text, with WHERE if it
  // was missing.
  if (startPos > endPos)
    text = cond;
  else
    Erase(result, startPos, endPos);
  Insert(result, startPos, text);
  return result;
}

String _SetWhere(const String& SQL, const String& Condition, TSQLParserClass ParserClass,
                 bool OmitComment) {
  auto p = ParserClass(SQL);
  // Blanks are reported as lexemes here so that the gap before a clause can be located and kept,
  // or removed together with WHERE.
  p->SetOmitBlank(false);
  p->SetOmitComment(OmitComment);
  if (!FindQuery(*p)) return SQL;
  const bool hasCond = !Trim(Condition).empty();
  int64_t blankStart = -1, first = 0;
  int depth = 0, prevCode = lxSELECT;
  bool stopped = false;
  String lexem;
  for (;;) {
    int code = p->GetNext(lexem);
    if (code == lxEnd) break;
    if (code == lxBlank) {
      // Only the first blank of a run sets this, so it marks the end of the last real lexeme.
      if (blankStart < 0) blankStart = p->PrevPos();
      prevCode = code;
      continue;
    }
    if (code == lxLeftBracket)
      ++depth;
    else if (code == lxRightBracket)
      --depth;
    if (depth == 0) {
      if (code == lxWHERE) {
        // With a new condition only the old one is replaced and the keyword stays. Without one the
        // range starts at the blank before WHERE: in "SELECT a FROM t WHERE x=1 ORDER BY a"
        // characters 16 to 25 go, leaving "SELECT a FROM t ORDER BY a".
        first = hasCond ? FirstNonBlank(SQL, p->CurrPos())
                        : (prevCode == lxBlank ? p->PrevPrevPos() : p->PrevPos()) + 1;
      } else if (code == lxSemicolon || StartsClause(*p, code, SQL, ParserClass)) {
        // The next clause, or the end of the statement, ends the condition.
        stopped = true;
        break;
      }
    }
    blankStart = -1;
    prevCode = code;
  }
  // The end lies before the trailing blanks, so they still separate the text from the next clause.
  // Setting "x=1" on "SELECT a FROM t GROUP BY a" gives first 0 and end 15, and " WHERE x=1" goes
  // in before " GROUP".
  int64_t end = blankStart >= 0 ? blankStart
                : stopped       ? p->PrevPos()
                                : static_cast<int64_t>(SQL.size());
  return ReplaceClause(SQL, first, end, hasCond ? Condition : String(), u" WHERE ", ParserClass);
}

String _SetOrderBy(const String& SQL, const String& Fields, TSQLParserClass ParserClass) {
  String fields = Fields;
  // Field lists may be separated by semicolons, which would otherwise end the statement: "c;d"
  // becomes "c,d".
  std::replace(fields.begin(), fields.end(), u';', u',');
  auto p = ParserClass(SQL);
  p->SetOmitBlank(false);
  p->SetOmitComment(true);
  if (!FindQuery(*p)) return SQL;
  const bool hasFields = !Trim(fields).empty();
  // Before looks for ORDER BY, InList looks for the end of its keys, and After leaves the range
  // found untouched.
  enum { Before, InList, After } state = Before;
  int64_t blankStart = -1, first = 0, end = -1;
  int depth = 0, caseDepth = 0, prevCode = lxSELECT;
  bool stopped = false;
  String lexem;
  for (;;) {
    int code = p->GetNext(lexem);
    if (code == lxEnd) break;
    if (code == lxBlank) {
      if (blankStart < 0) blankStart = p->PrevPos();
      prevCode = code;
      continue;
    }
    if (state == InList) {
      if (code == lxLeftBracket)
        ++depth;
      else if (code == lxRightBracket)
        --depth;
      else if (code == lxCASE)
        ++caseDepth;
      else if (code == lxEND)
        --caseDepth;
      bool ends =
          (code >= 100 && code != lxDESC && code != lxCASE && code != lxEND) || code == lxSemicolon;
      if (depth == 0 && caseDepth <= 0 && ends) {
        // Blanks before the ending keyword stay in the statement. For "SELECT a FROM t ORDER BY
        // b;" the range is 26 to 26, so setting "c;d" gives "ORDER BY c,d;".
        end = blankStart >= 0 ? blankStart : p->PrevPos();
        state = After;
      }
    } else if (code == lxLeftBracket) {
      ++depth;
    } else if (code == lxRightBracket) {
      // In Before, a ")" at depth 0 closes a bracket opened ahead of the SELECT. It is not
      // counted, so an ORDER BY after "(SELECT a FROM t)" is still found at depth 0.
      if (state == After || depth > 0) --depth;
    } else if (state == Before && depth == 0 && code == lxORDER) {
      // Includes the blanks before ORDER, so that removing the clause leaves no gap. It must be
      // computed before the next GetNext, which moves the previous position.
      int64_t orderFirst = (prevCode == lxBlank ? blankStart : p->PrevPos()) + 1;
      int next = p->GetNext(lexem);
      int64_t skippedBlank = -1;
      if (next == lxBlank) {
        skippedBlank = p->PrevPos();
        next = p->GetNext(lexem);
      }
      if (next == lxBY) {
        state = InList;
        first = hasFields ? FirstNonBlank(SQL, p->CurrPos()) : orderFirst;
        blankStart = -1;
        prevCode = next;
        continue;
      }
      // An ORDER without BY does not count; read its follower again.
      p->Back();
      // The look-ahead may have consumed a blank, so its start is put back; otherwise the next
      // lexeme would seem to follow ORDER directly.
      blankStart = skippedBlank;
      prevCode = skippedBlank >= 0 ? lxBlank : code;
      continue;
    }
    // In the default clause list ORDER is last, so no clause compares as 1 and only a semicolon
    // stops here. A derived class that sets a list with clauses after ORDER makes the search stop
    // at those too.
    if (state != InList && depth == 0 &&
        (p->CompareClauseLexems(code, lxORDER) == 1 || code == lxSemicolon)) {
      stopped = true;
      break;
    }
    blankStart = -1;
    prevCode = code;
  }
  // No list end was recorded: there is no ORDER BY, or its keys run to the end of the text. The
  // clause then goes before the stopping lexeme and its blanks, or the range reaches the end of
  // the text.
  if (end < 0)
    end =
        stopped ? (blankStart >= 0 ? blankStart : p->PrevPos()) : static_cast<int64_t>(SQL.size());
  return ReplaceClause(SQL, first, end, hasFields ? fields : String(), u" ORDER BY ", ParserClass);
}

} // namespace lorq
