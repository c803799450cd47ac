/*
 * Runs a statement over many parameter rows, and runs or cancels an execution across threads.
 * InternalExecuteBatch sizes its chunks with GetBatchIters and hands each to the batch command, or
 * calls ExecuteRow row by row. A non-blocking execution starts with CreateExecutor, whose worker
 * runs WaitAsynchCompletion and ends through DoExecuteTerminate in EndExecute. BreakExec,
 * WaitForExecution and FreeExecutor pick up the worker under FBreakExecCS but wait for it only
 * after releasing that lock, which EndExecute also takes.
 */
#include "sqlserver/SqlCommand.h"

#include <chrono>
#include <thread>

#include "rtl/Strings.h"

namespace lorq {

// ---- TSqlThreadWrapper -----------------------------------------------------------------------

void TSqlThreadWrapper::InternalExecute() {
  if (FRunMethod) FRunMethod();
}

std::unique_ptr<Exception> TSqlThreadWrapper::CloneException(const Exception& E) {
  TQxConnection* c = FCommand ? FCommand->GetConnection() : nullptr;
  TQxConnector* connector = c ? c->GetConnector() : nullptr;
  if (connector) return connector->CloneException(E);
  // Without a connector the copy keeps only the message; the failure's own class is lost.
  return std::make_unique<Exception>(E.Message());
}

// ---- Rows per batch --------------------------------------------------------------------------

int32_t GetMaxDevider(int32_t Value, int32_t Max) {
  if (Value < 1 || Max < 1) return 1;
  // Counting down makes the first hit the largest divisor: for 12 and 5, 5 fails and 4 is
  // returned.
  for (int32_t d = std::min(Value, Max); d > 1; --d)
    if (Value % d == 0) return d;
  return 1;
}

// ---- TSqlCommand ------------------------------------------------------------------------------

TSqlCommand::TSqlCommand() {
  FRequestResultSet = false;
  FCursorState = TCursorState::csInactive;
}

TSqlCommand::~TSqlCommand() {
  // A derived command ends its worker in its own destructor; this one only makes sure that no
  // thread is left, without the events of a command that is already half gone.
  std::shared_ptr<TSqlThreadWrapper> w = std::move(FExecutor);
  if (w) {
    // The handlers call back into this command, where DoExecuteException is pure virtual again by
    // now, so they must go before the join.
    w->SetOnException(nullptr);
    w->SetOnTerminate(nullptr);
    w->Join();
  }
}

int32_t TSqlCommand::GetMaxBatchIters() const {
  if (FParamsInfo.empty()) return 2000;
  // Keeps rows times parameters within 2000: 3 parameters allow 666 rows. More than 2000
  // parameters give 0, which sends InternalExecuteBatch down its row-by-row path.
  return 2000 / static_cast<int32_t>(FParamsInfo.size());
}

int32_t TSqlCommand::GetBatchIters(int32_t Iters) {
  int32_t n = GetMaxBatchIters();
  if (n > Iters) n = Iters;
  if (n >= 2 && n < Iters) {
    // Equal chunks let one prepared text serve the whole run. 1000 rows with a limit of 666 go as
    // two chunks of 500. A divisor below a fifth of the limit would cost too many requests, so
    // 1009 rows, a prime, go as 666 and 343.
    const int32_t d = GetMaxDevider(Iters, n);
    if (d >= 2 && d >= n / 5) n = d;
  }
  return n;
}

String TSqlCommand::InternalGetBatchSQL(const String&, TParsedSQLType, const TKqParamsInfo&,
                                        int32_t) {
  // A command that uses the chunked path has to override this.
  LORQ_ASSERT(false);
  return String();
}

void TSqlCommand::SetBatchCommand(std::unique_ptr<TSqlCommand> Command) {
  FBatchCommand = std::move(Command);
  if (FBatchCommand) FBatchCommand->SetBatchOwner(this);
}

void TSqlCommand::InternalExecuteBatch(int32_t Iters, int32_t Offset) {
  TSqlCommand* b = FBatchCommand.get();
  LORQ_ASSERT(b != nullptr);
  const int32_t n = GetBatchIters(Iters);
  SetRowsAffected(0);
  if (n > 1) {
    // A batch command still prepared from an earlier call holds a text for FLastBatchIters rows,
    // which a first chunk of that size reuses. 0 equals no chunk size and so forces a new text.
    int32_t lastSize = b->GetPrepared() ? FLastBatchIters : 0;
    FParamsProcessed = 0;
    int32_t done = 0;
    while (done < Iters) {
      const int32_t chunk = std::min(n, Iters - done);
      b->SetBatchIters(chunk);
      b->SetBatchOffset(done + Offset);
      if (chunk != lastSize) {
        if (b->GetPrepared()) b->Unprepare();
        b->SetSQL(InternalGetBatchSQL(FSQL, FParsedSQLType, FParamsInfo, chunk));
        b->SetBatchIters(chunk);
        b->SetBatchOffset(done + Offset);
        FLastBatchIters = chunk;
      }
      if (NeedPrepareOnBatch() && !b->GetPrepared()) b->Prepare();
      b->Execute();
      // A negative count, such as -1 for none, must not lower the sum.
      SetRowsAffected(GetRowsAffected() + std::max(0, b->GetRowsAffected()));
      b->SetRowsAffected(0);
      // Counted only after Execute returns, so a failure in the second chunk of 500 leaves 500
      // here.
      FParamsProcessed += chunk;
      done += chunk;
      lastSize = chunk;
    }
    // The batch command stays prepared for the next call only if this command is prepared itself.
    if (NeedPrepareOnBatch() && !GetPrepared()) b->Unprepare();
    return;
  }
  // One row per request: the count is what the rows' executions report, added up (a row may
  // touch no row or many).
  int32_t total = 0;
  for (int32_t i = 0; i < Iters; ++i) {
    ExecuteRow(Offset + i);
    total += std::max(0, GetRowsAffected());
    FParamsProcessed = i + 1;
  }
  SetRowsAffected(total);
}

void TSqlCommand::CheckSQLParamType(String& Builder, TSQLParser& Parser, TParamDesc* Param) {
  if (!Param) return;
  String lexem;
  int code = Parser.GetNext(lexem);
  // These blanks are already consumed, so they are copied to Builder or the text would lose them.
  // The word after them is given back below, even when it is OUT, for the caller to read.
  while (code == lxBlank) {
    Builder += lexem;
    code = Parser.GetNext(lexem);
  }
  if (code == lxEnd) return;
  if (LowerCase(lexem) == u"out") Param->SetParamType(TParamDirection::pdInputOutput);
  Parser.Back();
}

bool TSqlCommand::SetProp(int Prop, const Variant& Value) {
  switch (Prop) {
  case prCanReadParams:
    FCanReadParams = Value.AsBoolean();
    return true;
  case prIsStoredProc:
    FIsSProc = Value.AsBoolean();
    return true;
  case prUseDescribeParams:
    FUseDescribeParams = Value.AsBoolean();
    return true;
  case prSensibleBCDMapping:
    FSensibleBCDMapping = Value.AsBoolean();
    return true;
  case prCommandTimeout:
    FCommandTimeout = Value.AsInteger();
    return true;
  case prNonBlocking:
    FNonBlocking = Value.AsBoolean();
    return true;
  default:
    return TQxCommand::SetProp(Prop, Value);
  }
}

bool TSqlCommand::GetProp(int Prop, Variant& Value) const {
  switch (Prop) {
  case prCanReadParams:
    Value = Variant(FCanReadParams);
    return true;
  case prIsStoredProc:
    Value = Variant(FIsSProc);
    return true;
  case prUseDescribeParams:
    Value = Variant(FUseDescribeParams);
    return true;
  case prCommandTimeout:
    Value = Variant(FCommandTimeout);
    return true;
  case prNonBlocking:
    Value = Variant(FNonBlocking);
    return true;
  case prRowsAffected: {
    const int32_t r = GetRowsAffected();
    Value = Variant(r == -1 ? int32_t(0) : r);
    return true;
  }
  default:
    return TQxCommand::GetProp(Prop, Value);
  }
}

bool TSqlCommand::CalcEnableBCD() const {
  if (FEnableBCD) return true;
  return FConnection ? FConnection->GetEnableBCD() : false;
}

bool TSqlCommand::CalcEnableFMTBCD() const {
  const bool f = FEnableFMTBCD || (FConnection && FConnection->GetEnableFMTBCD());
  // Without sensible mapping, this command's own FEnableBCD switches FMTBCD off; the connection's
  // BCD option does not.
  return FSensibleBCDMapping ? f : f && !FEnableBCD;
}

void TSqlCommand::ParseProcName(String& Name, String& Number) {
  Number.clear();
  if (Name.find(u';') == String::npos) return;
  size_t i = Name.size();
  // Steps back over the trailing digits: 'proc;12' stops right after the ';' and splits, while
  // 'a;b1' stops after the 'b' and stays whole.
  while (i > 0 && Name[i - 1] >= u'0' && Name[i - 1] <= u'9')
    --i;
  if (i > 0 && Name[i - 1] == u';') {
    Number = Name.substr(i);
    Name.erase(i - 1);
  }
}

// ---- Execution on a worker, cancellation ------------------------------------------------------

void TSqlCommand::Busy() {
  // FNonBlocking must not change between Busy and Release, or the lock would be left held or
  // released without being taken.
  if (FNonBlocking) FLock.Enter();
}

void TSqlCommand::Release() {
  if (FNonBlocking) FLock.Leave();
}

void TSqlCommand::BeginExecute() {
  TLockGuard g(FBreakExecCS);
  FExecuting = true;
  FWaitForBreak = false;
}

bool TSqlCommand::ExecutingLocked() {
  TLockGuard g(FBreakExecCS);
  return FExecuting;
}

void TSqlCommand::FreeExecutor() {
  std::shared_ptr<TSqlThreadWrapper> w;
  {
    TLockGuard g(FBreakExecCS);
    w = std::move(FExecutor);
  }
  if (!w) return;
  try {
    w->WaitFor();
  } catch (...) {
    // Nobody waited for this execution: its failure has no one to go to.
  }
}

void TSqlCommand::CreateExecutor() {
  FreeExecutor();
  auto w = std::make_shared<TSqlThreadWrapper>(this, [this] { WaitAsynchCompletion(); });
  w->SetOnException([this](TQxThreadWrapper* Sender, const Exception& E, bool& Fail) {
    DoExecuteException(Sender, E, Fail);
  });
  w->SetOnTerminate([this](TQxThreadWrapper* Sender) { DoExecuteTerminate(Sender); });
  {
    TLockGuard g(FBreakExecCS);
    FExecutor = w;
  }
  // Started last, so that the handlers are in place and BreakExec can already find the worker in
  // FExecutor.
  w->Resume();
}

void TSqlCommand::DoExecuteTerminate(TQxThreadWrapper* Sender) {
  EndExecute(Sender ? Sender->KeptException() : nullptr);
}

void TSqlCommand::WaitForExecution() {
  std::shared_ptr<TSqlThreadWrapper> w;
  {
    TLockGuard g(FBreakExecCS);
    w = std::move(FExecutor);
  }
  // Unlike in FreeExecutor, a failure raised by this wait reaches the caller.
  if (w) w->WaitFor();
}

void TSqlCommand::EndExecute(const Exception* E) {
  // Runs outside the lock and while FExecuting is still set.
  DoAfterExecute(E == nullptr);
  {
    TLockGuard g(FBreakExecCS);
    FExecuting = false;
  }
  // Cleared after FExecuting, so a cancel arriving in between finds nothing to stop and does not
  // stay pending.
  FWaitForBreak = false;
}

void TSqlCommand::BreakExec() {
  std::shared_ptr<TSqlThreadWrapper> w;
  {
    TLockGuard g(FBreakExecCS);
    // One cancellation per execution: a second one while it is pending changes nothing.
    const bool pending = FWaitForBreak.exchange(true);
    // Sent under the lock, so EndExecute cannot mark the execution as ended halfway through the
    // cancel.
    if (FExecuting && !pending) CancelCommand();
    if (FNonBlocking) w = FExecutor;
  }
  // The worker reads the server's acknowledgement of the cancel and ends; it is waited for,
  // never let go while it runs.
  if (w && !w->InThread()) {
    w->Join();
    while (!w->Finished())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

} // namespace lorq
