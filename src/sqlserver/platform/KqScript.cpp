/*
 * Cuts a script into statements and hands them to a callback, one at a time and in script order. A
 * single lexeme loop does the cutting; splitting, repeated execution and execution with error
 * handling are callbacks placed on top of it. The loop keeps the current lexeme in a member and
 * calls Reset before the first statement and after each flush, so one processor must not run two
 * scripts at once.
 */
#include "sqlserver/platform/KqScript.h"

#include <algorithm>

#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

inline constexpr Char SScriptError[] = u"Error in the statement at line %d: %s";
inline constexpr Char SWrongBatchCount[] = u"Wrong batch count '%s' at line %d";

EScriptError::EScriptError(const Exception& Cause, const TScriptStatement& Statement)
    : EDatabaseError(Format(SScriptError, Statement.Line, Cause.Message())), FLine(Statement.Line),
      FSQL(Statement.SQL), FCause(Cause.Clone()) {}

// The cause is cloned again, so that a copied error owns its own.
EScriptError::EScriptError(const EScriptError& Other)
    : EDatabaseError(Other), FLine(Other.FLine), FSQL(Other.FSQL), FCause(Other.FCause->Clone()) {}

namespace {
int CountLines(const String& S) {
  return static_cast<int>(std::count(S.begin(), S.end(), u'\n'));
}
} // namespace

void TKqScriptProcessor::ExecuteScript(
    const String& Script, const std::function<void(const TScriptStatement&)>& Execute) {
  auto p = GetParserClass()(Script);
  // Blanks and comments must come through: the statement text is rebuilt from the lexemes, and
  // line numbers come from the line breaks inside them.
  p->SetOmitBlank(false);
  p->SetOmitComment(false);
  p->SetQuotedString(true);
  p->SetUppered(false);
  TScriptStatement st;
  String text;
  bool hasCode = false; // the statement holds more than blanks and comments
  int line = 1;         // of the lexeme being read
  bool lineStart = true;
  // Text without code is dropped, but the state is cleared in either case, so a separator after
  // mere comments runs nothing.
  auto flush = [&] {
    st.SQL = Trim(text);
    if (hasCode && !st.SQL.empty()) Execute(st);
    st = TScriptStatement();
    text.clear();
    hasCode = false;
    Reset();
  };
  Reset();
  String& lexem = FLexem;
  for (int code = p->GetNext(lexem); code != lxEnd; code = p->GetNext(lexem)) {
    const int lexemLine = line;
    line += CountLines(lexem);
    // Read before the update below: true if only blanks or comments precede this lexeme on its
    // line, which a separator requires.
    const bool first = lineStart;
    if (code == lxBlank || code == lxComment) {
      if (code == lxBlank ? lexem.find(u'\n') != String::npos
                          : !lexem.empty() && lexem.back() == u'\n')
        lineStart = true;
    } else {
      lineStart = false;
    }
    bool omit = false;
    CheckLexem(code, st.StatementType, omit);
    if (first && GetReady(code)) {
      // A count may follow on the separator's own line.
      int count = 1;
      // For a separator followed by 5, Count becomes 5. Zero or an unreadable number raises an
      // error. Any other lexeme, a line break included, is given back for the outer loop, which
      // keeps the line count right.
      for (int next = p->GetNext(lexem); next != lxEnd; next = p->GetNext(lexem)) {
        if (next == lxBlank && lexem.find(u'\n') == String::npos) {
          continue;
        }
        if (next == lxNumber) {
          if (!TryStrToInt(lexem, count) || count < 1)
            throw EDatabaseError(Format(SWrongBatchCount, lexem, lexemLine));
          continue;
        }
        p->Back();
        break;
      }
      st.Count = count;
      flush();
      continue;
    }
    // In a statement that IsSpecificSQL accepts, the delimiter stays part of the text, and only a
    // separator or the script's end closes it.
    if (code != lxBlank && code != lxComment && lexem == FDelimiter &&
        !IsSpecificSQL(st.StatementType)) {
      flush();
      continue;
    }
    if (omit) continue;
    if (code != lxBlank && code != lxComment && !hasCode) {
      hasCode = true;
      // The line of the first code lexeme, although comments before it remain in the text.
      st.Line = lexemLine;
    }
    text += lexem;
  }
  flush();
}

void TKqScriptProcessor::ExecuteScript(const String& Script, const TExecuteStatement& Execute) {
  ExecuteScript(Script, [&](const TScriptStatement& S) {
    for (int i = 0; i < S.Count; ++i)
      Execute(S.SQL, S.StatementType);
  });
}

// A batch count is not applied here: a batch to be run 3 times gives one entry.
std::vector<String> TKqScriptProcessor::Split(const String& Script) {
  std::vector<String> r;
  ExecuteScript(Script, [&](const TScriptStatement& S) { r.push_back(S.SQL); });
  return r;
}

std::vector<TScriptStatement> TKqScriptProcessor::SplitStatements(const String& Script) {
  std::vector<TScriptStatement> r;
  ExecuteScript(Script, [&](const TScriptStatement& S) { r.push_back(S); });
  return r;
}

void TKqScriptProcessor::Execute(const String& Script) {
  FErrors.clear();
  // Only failures of ExecuteStatement are caught; a wrong batch count ends the run directly.
  ExecuteScript(Script, [&](const TScriptStatement& S) {
    for (int i = 0; i < S.Count; ++i) {
      try {
        ExecuteStatement(S.SQL, S.StatementType);
      } catch (const Exception& e) {
        bool stop = StopOnError;
        // The handler receives StopOnError's value in stop and may change it. A failure that stops
        // the run is thrown and not added to FErrors.
        if (OnError) OnError(e, S, stop);
        if (stop) throw EScriptError(e, S);
        FErrors.emplace_back(e, S);
        break; // a failed batch is not repeated
      }
    }
  });
}

} // namespace lorq
