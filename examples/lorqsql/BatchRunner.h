#pragma once
// Runs one batch of T-SQL on a logged-in connection and hands what the server answers to the
// printer as it comes: each result with its rows, the counts of statements without results,
// the server's messages. The server's errors of the batch are raised at its end as EMSError
// (every message of the answer), after what came before them was printed.
#include <string>
#include <vector>

#include "ResultPrinter.h"

namespace lorq {

class TMSSQLConnection;

class TBatchRunner {
public:
  TBatchRunner(TMSSQLConnection& Connection, TResultPrinter& Printer);
  ~TBatchRunner();
  TBatchRunner(const TBatchRunner&) = delete;
  TBatchRunner& operator=(const TBatchRunner&) = delete;

  void Run(const std::string& Batch);

private:
  TMSSQLConnection& FConnection;
  TResultPrinter& FPrinter;
};

} // namespace lorq

namespace lorq {

// The batches of a script: the text between lines that hold GO alone (any case, blanks
// around it), as sqlcmd cuts them. A GO inside a quoted string, a quoted name or a comment
// that spans lines does not cut. Batches of nothing but blanks are left out.
std::vector<std::string> SplitBatches(const std::string& Script);

} // namespace lorq
