#pragma once
// TSqlCommand: the command base of the direct provider. It holds the options every direct
// command has (procedure call, describe, time-out, non-blocking execution), the array (batch)
// execution loop, and the machinery that runs an execution on a worker thread and cancels it
// from another thread. TSqlThreadWrapper is that worker.
#include <atomic>
#include <functional>
#include <memory>

#include "rtl/Sync.h"
#include "sqlserver/platform/QxAccess.h"
#include "sqlserver/platform/QxThread.h"

namespace lorq {

class TSqlCommand;

// The work a thread wrapper runs: one method of its command.
using TRunMethod = std::function<void()>;

// Runs one method of a command on a thread of its own; a failure there is copied (by the
// connection's connector when there is one) and raised again on the creating thread. The
// command outlives the worker: it joins it before it goes.
class TSqlThreadWrapper : public TQxThreadWrapper {
public:
  TSqlThreadWrapper(TQxCommand* Command, TRunMethod RunMethod)
      : FCommand(Command), FRunMethod(std::move(RunMethod)) {}
  ~TSqlThreadWrapper() override { Join(); }
  TQxCommand* Command() const { return FCommand; }

protected:
  void InternalExecute() override;
  std::unique_ptr<Exception> CloneException(const Exception& E) override;

private:
  TQxCommand* FCommand;
  TRunMethod FRunMethod;
};

// The table information the direct record sets keep: the base table's name without catalog
// and schema, and the largest timestamp (rowversion) value read from it.
class TSqlTableInfo : public TQxTableInfo {
public:
  String BaseTableName;
  int64_t MaxTimestamp = 0;
};

// The largest divisor of Value that is not above Max (1 when there is none above 1).
int32_t GetMaxDevider(int32_t Value, int32_t Max);

class TSqlCommand : public TQxCommand {
public:
  TSqlCommand();
  ~TSqlCommand() override;

  // Rows per request of an array execution of Iters rows.
  using TQxCommand::GetBatchIters;
  virtual int32_t GetBatchIters(int32_t Iters);
  // Runs Iters parameter rows from row Offset: in chunks through the batch command, or one
  // row at a time when a chunk would hold one row.
  virtual void InternalExecuteBatch(int32_t Iters, int32_t Offset);
  virtual std::unique_ptr<TQxTableInfo> CreateTableInfo() const {
    return std::make_unique<TSqlTableInfo>();
  }
  bool SetProp(int Prop, const Variant& Value) override;
  bool GetProp(int Prop, Variant& Value) const override;

  // Asks the running execution to stop; may come from any thread. A non-blocking execution
  // is waited for (its worker joined) before this returns; a second cancel while one is
  // pending does nothing.
  virtual void BreakExec();
  // The worker's failure, on its way to the creating thread (Fail cleared: not raised).
  virtual void DoExecuteException(TQxThreadWrapper* Sender, const Exception& E, bool& Fail) = 0;
  // What the worker of a non-blocking execution runs.
  virtual void WaitAsynchCompletion() = 0;
  // Stops the request that is running (called under the cancellation lock).
  virtual void CancelCommand() = 0;
  // The end of an execution, with its failure or none.
  virtual void EndExecute(const Exception* E);
  virtual int32_t GetRowsAffected() const = 0;
  virtual void SetRowsAffected(int32_t Value) = 0;
  // The one request text of Iters rows of the statement (array execution).
  virtual String InternalGetBatchSQL(const String& SQL, TParsedSQLType SQLType,
                                     const TKqParamsInfo& ParamsInfo, int32_t Iters);
  virtual bool NeedPrepareOnBatch() const { return true; }
  virtual int32_t GetMaxBatchIters() const;

  // Serialise a non-blocking command with the code that reads its results.
  void Busy();
  void Release();
  // Starts the worker of a non-blocking execution (after ending a previous one).
  void CreateExecutor();
  // The worker has ended: the end of the execution with its failure.
  void DoExecuteTerminate(TQxThreadWrapper* Sender);
  // Waits for the non-blocking execution and raises its failure (nothing when none runs).
  void WaitForExecution();
  TSqlThreadWrapper* Executor() const { return FExecutor.get(); }
  // 'proc;12' -> 'proc' and '12'; a name without a number after its last ';' stays whole.
  static void ParseProcName(String& Name, String& Number);
  bool CalcEnableBCD() const;
  bool CalcEnableFMTBCD() const;

  bool IsSProc() const { return FIsSProc; }
  bool UseDescribeParams() const { return FUseDescribeParams; }
  bool CanReadParams() const { return FCanReadParams; }
  bool OpenNext() const { return FOpenNext; }
  void SetOpenNext(bool Value) { FOpenNext = Value; }
  int32_t CommandTimeout() const { return FCommandTimeout; }
  void SetCommandTimeout(int32_t Value) { FCommandTimeout = Value; }
  bool RequestResultSet() const { return FRequestResultSet; }
  void SetRequestResultSet(bool Value) { FRequestResultSet = Value; }
  bool NonBlocking() const { return FNonBlocking; }
  bool WaitForBreak() const { return FWaitForBreak.load(); }
  // Whether an execution is running, read under the cancellation lock.
  bool ExecutingLocked();

  // Array execution: the command that runs the multi-row text, and the command whose
  // parameters it sends (the batch owner).
  TSqlCommand* GetBatchCommand() const { return FBatchCommand.get(); }
  void SetBatchCommand(std::unique_ptr<TSqlCommand> Command);
  TSqlCommand* GetBatchOwner() const { return FBatchOwner; }
  void SetBatchOwner(TSqlCommand* Owner) { FBatchOwner = Owner; }

protected:
  void CheckSQLParamType(String& Builder, TSQLParser& Parser, TParamDesc* Param) override;
  // The one-row execution of the array loop: the parameters of row Row go alone.
  virtual void ExecuteRow(int32_t Row) = 0;
  // Ends the worker: joins it and delivers its end (its failure is dropped).
  void FreeExecutor();
  // The start of an execution: the executing flag set, no cancellation asked yet.
  void BeginExecute();

  bool FIsSProc = false;
  bool FOpenNext = false;
  bool FUseDescribeParams = false;
  bool FCanReadParams = false;
  bool FSensibleBCDMapping = false;
  int32_t FCommandTimeout = 0;
  bool FRequestResultSet = false;
  bool FNonBlocking = false;
  // Shared only so that a cancelling thread can wait for the worker while the owner ends it.
  std::shared_ptr<TSqlThreadWrapper> FExecutor;
  TCriticalSection FLock;
  TCriticalSection FBreakExecCS;
  std::atomic<bool> FWaitForBreak{false};
  std::unique_ptr<TSqlCommand> FBatchCommand;
  TSqlCommand* FBatchOwner = nullptr;
};

} // namespace lorq
