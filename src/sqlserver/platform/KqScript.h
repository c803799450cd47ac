#pragma once
// TKqScriptProcessor: cuts a script into statements at its delimiter and hands them out one by
// one, or runs them. A derived processor answers, lexeme by lexeme, whether the statement is a
// block that the delimiter must not cut and whether a lexeme ends a batch.
#include <functional>
#include <memory>

#include "common/lexer/SqlLexer.h"
#include "sqlserver/platform/MemData.h"

namespace lorq {

// One statement of a script: its text, its type word, the 1-based line of the script it
// starts on, and how many times it runs (a batch separator may give a count).
struct TScriptStatement {
  String SQL;
  int StatementType = 0;
  int Line = 0;
  int Count = 1;
};

// A statement of a script failed: the statement's line and text with the failure as it came.
class EScriptError : public EDatabaseError {
public:
  EScriptError(const Exception& Cause, const TScriptStatement& Statement);
  EScriptError(const EScriptError& Other);
  int Line() const { return FLine; }
  const String& SQL() const { return FSQL; }
  const Exception& Cause() const { return *FCause; }
  LORQ_EXCEPTION_BODY(EScriptError)

private:
  int FLine;
  String FSQL;
  std::unique_ptr<Exception> FCause;
};

class TKqScriptProcessor {
public:
  using TExecuteStatement = std::function<void(const String& SQL, int StatementType)>;
  // Called for a failed statement; Stop says whether the run ends with it (StopOnError at
  // first).
  using TScriptErrorEvent =
      std::function<void(const Exception& E, const TScriptStatement& Statement, bool& Stop)>;
  virtual ~TKqScriptProcessor() = default;

  const String& Delimiter() const { return FDelimiter; }
  void SetDelimiter(String Value) { FDelimiter = Value.empty() ? String(u";") : std::move(Value); }
  // Every statement of the script, in order; blanks around a statement are dropped and a
  // statement of nothing but blanks and comments is not handed out. A batch separator counts
  // only as the first word of its line; a number after it on that line is the batch's count.
  void ExecuteScript(const String& Script,
                     const std::function<void(const TScriptStatement&)>& Execute);
  void ExecuteScript(const String& Script, const TExecuteStatement& Execute);
  std::vector<String> Split(const String& Script);
  std::vector<TScriptStatement> SplitStatements(const String& Script);

  // Runs each statement (Count times) through ExecuteStatement. A failure goes to OnError;
  // when the run stops, it raises EScriptError with the statement's line; otherwise the
  // failure is kept in Errors() and the run goes on.
  void Execute(const String& Script);
  bool StopOnError = true;
  TScriptErrorEvent OnError;
  const std::vector<EScriptError>& Errors() const { return FErrors; }

  virtual TSQLParserClass GetParserClass() const { return SQLParserClass(); }
  virtual bool CanOptimize(const String& SQL, int StatementType) const {
    (void)SQL, (void)StatementType;
    return true;
  }

protected:
  // Runs one statement of Execute.
  virtual void ExecuteStatement(const String& SQL, int StatementType) {
    (void)SQL, (void)StatementType;
  }
  // Before each statement.
  virtual void Reset() {}
  // For each lexeme of the statement (blanks and comments included); Omit drops the lexeme.
  virtual void CheckLexem(int Code, int& StatementType, bool& Omit) {
    (void)Code, (void)StatementType, (void)Omit;
  }
  // True for a lexeme that ends the statement by itself (a batch separator); it is dropped.
  virtual bool GetReady(int Code) {
    (void)Code;
    return false;
  }
  // True while the delimiter does not end the statement.
  virtual bool IsSpecificSQL(int StatementType) const {
    (void)StatementType;
    return false;
  }
  // The text of the lexeme CheckLexem is looking at.
  const String& CurrentLexem() const { return FLexem; }

private:
  String FDelimiter = u";";
  String FLexem;
  std::vector<EScriptError> FErrors;
};

} // namespace lorq
