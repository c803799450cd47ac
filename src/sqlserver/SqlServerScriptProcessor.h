#pragma once
// TGrenvik: the script processor of SQL Server. Statements that create or alter a procedure,
// function or trigger, and statements with block keywords, stay whole while their blocks are
// open; GO alone on its line ends a batch; each batch runs on the connection.
#include <memory>

#include "sqlserver/platform/KqScript.h"
#include "sqlserver/platform/QxAccess.h"

namespace lorq {

class TTDS7Command;

class TGrenvik : public TKqScriptProcessor {
public:
  // The type word of a statement that is a block.
  static constexpr int stSpecific = 0x8000;

  explicit TGrenvik(TQxConnection* Connection = nullptr);
  ~TGrenvik() override;
  TQxConnection* GetConnection() const { return FConnection; }
  void SetConnection(TQxConnection* Value);

  TSQLParserClass GetParserClass() const override;
  bool CanOptimize(const String& SQL, int StatementType) const override;

protected:
  void Reset() override;
  void CheckLexem(int Code, int& StatementType, bool& Omit) override;
  bool GetReady(int Code) override;
  bool IsSpecificSQL(int StatementType) const override;
  // Sends the batch to the connection's server through the processor's command.
  void ExecuteStatement(const String& SQL, int StatementType) override;

private:
  TQxConnection* FConnection;
  std::unique_ptr<TTDS7Command> FCommand;
  int32_t FLexemNo = 1;
  int32_t FFirstCode = 0;
  int32_t FLastBlockCode = 0;
  int32_t FBlockDepth = 0;
};

} // namespace lorq
