#pragma once
// Runs one batch of T-SQL on a logged-in connection and hands what the server answers to the
// printer as it comes: each result with its rows, the counts of statements without results,
// the server's messages. The server's errors of the batch are raised at its end as EMSError
// (every message of the answer), after what came before them was printed.
#include <string>
#include <vector>

#include "ResultPrinter.h"
#include "rtl/Types.h"
#include "sqlserver/SqlServerScriptProcessor.h"

namespace lorq {

class TMSSQLConnection;

class TBatchRunner {
public:
  TBatchRunner(TMSSQLConnection& Connection, TResultPrinter& Printer);
  ~TBatchRunner();
  TBatchRunner(const TBatchRunner&) = delete;
  TBatchRunner& operator=(const TBatchRunner&) = delete;

  void Run(const String& Batch);

private:
  TMSSQLConnection& FConnection;
  TResultPrinter& FPrinter;
};

// The script processor of the runner: the SQL Server script processor's cut (GO lines, blocks
// kept whole, statements at ';'), each statement run through the batch runner so that what it
// answers is printed. The first statement that fails ends the run with EScriptError.
class TRunnerScript : public TGrenvik {
public:
  // The script's line that the server's line 1 of a failed statement is: the processor counts
  // a statement from its first word, the server from the comments before it.
  static int FirstLineOf(const EScriptError& E);

  explicit TRunnerScript(TBatchRunner& Runner) : FRunner(Runner) {}

protected:
  void ExecuteStatement(const String& SQL, int StatementType) override;

private:
  TBatchRunner& FRunner;
};

} // namespace lorq
