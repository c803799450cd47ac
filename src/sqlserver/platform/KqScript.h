#pragma once
// TKqScriptProcessor: cuts a script into statements at its delimiter and hands them out one by
// one. A derived processor answers, lexeme by lexeme, whether the statement is a block that the
// delimiter must not cut and whether a lexeme ends a batch.
#include <functional>

#include "common/lexer/SqlLexer.h"

namespace lorq {

class TKqScriptProcessor {
public:
  using TExecuteStatement = std::function<void(const String& SQL, int StatementType)>;
  virtual ~TKqScriptProcessor() = default;

  const String& Delimiter() const { return FDelimiter; }
  void SetDelimiter(String Value) { FDelimiter = Value.empty() ? String(u";") : std::move(Value); }
  // Every statement of the script, in order; blanks around a statement are dropped and a
  // statement of nothing but blanks and comments is not handed out.
  void ExecuteScript(const String& Script, const TExecuteStatement& Execute);
  std::vector<String> Split(const String& Script);

  virtual TSQLParserClass GetParserClass() const { return SQLParserClass(); }
  virtual bool CanOptimize(const String& SQL, int StatementType) const {
    (void)SQL, (void)StatementType;
    return true;
  }

protected:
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

private:
  String FDelimiter = u";";
};

} // namespace lorq
