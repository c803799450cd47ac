#include "sqlserver/SqlCommandHelper.h"

#include "sqlserver/platform/MSParser.h"

namespace lorq {

namespace {

// 1-based positions of the '(' and the matching ')' of the VALUES tuple at the statement's own
// level; false when there is none (INSERT ... SELECT, DEFAULT VALUES, an unclosed tuple).
bool FindValuesTuple(const String& S, int64_t& Start, int64_t& End) {
  TMSParser p(S);
  p.SetOmitBlank(true);
  p.SetOmitComment(true);
  p.SetQuotedString(true);
  if (p.ToLexem({lxVALUES}, false) != lxVALUES) return false;
  if (p.ToLexem(lxLeftBracket) != lxLeftBracket) return false;
  // The lexeme's own position: with blanks skipped, the previous position is where the blanks
  // before it began.
  Start = p.CurrPos();
  p.Back();
  if (p.ToLexem(lxRightBracket, true) != lxRightBracket) return false;
  End = p.CurrPos();
  return true;
}

// A "--" comment at the very end would swallow the ';' and every statement after it.
bool EndsInLineComment(const String& S) {
  TMSParser p(S);
  p.SetOmitBlank(true);
  p.SetOmitComment(false);
  p.SetQuotedString(true);
  int last = lxEnd;
  String lexem;
  for (int code = p.GetNextToken(); code != lxEnd; code = p.GetNextToken()) {
    last = code;
    if (code == lxComment) lexem = p.Lexem();
  }
  return last == lxComment && lexem.starts_with(u"--");
}

} // namespace

String TMSSQLCommandHelper::GetBatchSQL(const String& SQL, TParsedSQLType SQLType,
                                        const TKqParamsInfo& ParamsInfo, int Iters) {
  String result;
  if (Iters <= 0) return result;
  size_t first = 0, last = SQL.size();
  while (first < last && SQL[first] <= u' ')
    ++first;
  while (last > first && SQL[last - 1] <= u' ')
    --last;
  const String S = SQL.substr(first, last - first);
  const auto L = static_cast<int64_t>(S.size());
  // The markers' positions count from the untrimmed text.
  const auto shift = static_cast<int64_t>(first);
  result.reserve(S.size() * static_cast<size_t>(Iters));

  int64_t repStart = 1, repEnd = L; // the repeated part, 1-based, inclusive
  auto appendText = [&](int64_t from, int64_t to) {
    if (to >= from)
      result.append(S, static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
  };
  auto appendParams = [&] {
    int64_t from = repStart;
    for (const auto& item : ParamsInfo) {
      appendText(from, item.StartPosition - shift - 1);
      result += u'?';
      from = item.EndPosition - shift;
    }
    appendText(from, repEnd);
  };
  auto repeatStatement = [&] {
    repStart = 1;
    repEnd = L;
    const bool ended = !S.empty() && S.back() == u';';
    const bool lineComment = !ended && EndsInLineComment(S);
    for (int row = 0; row < Iters; ++row) {
      if (ParamsInfo.empty())
        result += S;
      else
        appendParams();
      if (ended) continue;
      if (lineComment) result += u'\n';
      result += u';';
    }
  };

  switch (SQLType) {
  case TParsedSQLType::qtInsert: {
    if (ParamsInfo.empty()) {
      repeatStatement();
      break;
    }
    // Every marker must lie inside the tuple: one before or after it would stay a named marker
    // once and leave the rows' values out of step with the text.
    bool tuple = FindValuesTuple(S, repStart, repEnd);
    for (const auto& item : ParamsInfo)
      tuple = tuple && item.StartPosition - shift > repStart && item.EndPosition - shift <= repEnd;
    if (!tuple) {
      repeatStatement();
      break;
    }
    appendText(1, repStart - 1);
    for (int row = 0; row < Iters; ++row) {
      if (row > 0) result += u',';
      appendParams();
    }
    appendText(repEnd + 1, L);
    break;
  }
  case TParsedSQLType::qtUpdate:
  case TParsedSQLType::qtDelete:
    repeatStatement();
    break;
  default:
    break;
  }
  return result;
}

} // namespace lorq
