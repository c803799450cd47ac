/*
 * Opens TDS sessions, runs command requests over them and loads rows. A command's executions go
 * through RunRequest, which attaches the command's context to the connector's session, sends the
 * derived class's request, reads the answer or leaves it for a record set, and turns failures into
 * EMSError or EKqError. A watchdog thread and CancelCommand can interrupt a request; they share
 * FRequestActive, FAttentionSent and FTimedOut with it under FBreakExecCS. An answer left open
 * keeps the context attached until ReadAnswerToEnd, CancelPendingAnswer, the next request or the
 * destructor releases it.
 */
#include "sqlserver/platform/TdsClasses.h"

#include <chrono>

#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "tds/MSSQLInfo.h"

namespace lorq {

TMSErrorInfo ToErrorInfo(const TTdsMessage& Msg) {
  TMSErrorInfo i;
  i.Number = Msg.Number;
  i.State = Msg.State;
  i.Class = Msg.Severity;
  i.Message = Msg.Text;
  i.Server = Msg.ServerName;
  i.Procedure = Msg.ProcName;
  i.Line = Msg.LineNumber;
  return i;
}

EMSError MakeServerError(const std::vector<TMSErrorInfo>& Messages, const ETdsError& E) {
  if (!Messages.empty()) return EMSError(Messages);
  TMSErrorInfo i;
  i.Number = E.ErrorCode();
  i.State = E.State();
  i.Class = E.Severity();
  i.Message = E.Message();
  return EMSError({i});
}

std::vector<TMSErrorInfo> ToErrorInfos(const std::vector<TTdsMessage>& Errors, size_t From) {
  std::vector<TMSErrorInfo> infos;
  for (size_t i = From; i < Errors.size(); ++i)
    infos.push_back(ToErrorInfo(Errors[i]));
  return infos;
}

EMSError MakeServerError(const std::vector<TTdsMessage>& Errors, const ETdsError& E) {
  return MakeServerError(ToErrorInfos(Errors), E);
}

TTDSConnector::~TTDSConnector() {
  Disconnect();
}

void TTDSConnector::Connect() {
  Disconnect();
  FErrors.clear();
  InitConnectionSettings();
  FSettings.IPVersion = GetIPVersion();
  FSession = CreateSession();
  LORQ_ASSERT(FSession != nullptr);
  InitProtocolSettings();
  try {
    FSession->Connect(
        FSettings, GetEncrypt(), TTDSErrorHandler(),
        [this](const TTdsMessage& m) {
          if (OnInfoMessage) OnInfoMessage(m);
        },
        [this](const TTdsMessage& m) { FErrors.push_back(ToErrorInfo(m)); });
  } catch (const ETdsError& e) {
    // Connected() only tests this pointer, so a session that failed to log in has to go before the
    // error leaves.
    FSession.reset();
    std::vector<TMSErrorInfo> errors = std::move(FErrors);
    FErrors.clear();
    throw MakeServerError(errors, e);
  } catch (...) {
    FSession.reset();
    throw;
  }
}

void TTDSConnector::Disconnect() {
  if (!FSession) return;
  // FSession is already null while the session closes, so an exception from its Disconnect still
  // leaves the connector unconnected and the object freed.
  std::unique_ptr<TTDSSession> s = std::move(FSession);
  s->Disconnect();
}

// ---- TTDSCommand ------------------------------------------------------------------------------

TTDSCommand::TTDSCommand() = default;

TTDSCommand::~TTDSCommand() {
  // The worker runs this command's methods: it ends before any of the command goes.
  FreeExecutor();
  StopWatchdog();
  if (FContext && FContext->Session()) {
    FContext->Session()->ReleaseRequest(FContext.get());
    FContext->AttachSession(nullptr);
  }
}

TTDSSession* TTDSCommand::GetProtocol() const {
  // No connection, a connector of another class and a connector without a session all end in the
  // same SCommandNotConnected error.
  TQxConnector* c = FConnection ? FConnection->GetConnector() : nullptr;
  auto* tds = dynamic_cast<TTDSConnector*>(c);
  TTDSSession* s = tds ? tds->GetSession() : nullptr;
  if (!s) throw EKqError(SCommandNotConnected);
  return s;
}

TTDSContext& TTDSCommand::GetContext() {
  // Created without a session; RunRequest attaches one for each request.
  if (!FContext) FContext = CreateContext(nullptr);
  return *FContext;
}

// Rows count from 1 in FRowValues, while row 0 or below writes the descriptor. Index 2 with Row 3
// on an empty store grows it to three lists, grows the last of them to three values and writes
// slot 2 of that list.
void TTDSCommand::SetParamValue(int32_t Index, int32_t Row, const Variant& Value) {
  if (Row <= 0) {
    TParamDesc& p = FParams[Index];
    if (Value.IsEmptyOrNull())
      p.SetNull(true);
    else
      p.SetValue(Value);
    return;
  }
  if (Index < 0) return;
  if (FRowValues.size() <= static_cast<size_t>(Index)) FRowValues.resize(Index + 1);
  std::vector<Variant>& rows = FRowValues[static_cast<size_t>(Index)];
  if (rows.size() < static_cast<size_t>(Row)) rows.resize(static_cast<size_t>(Row));
  rows[static_cast<size_t>(Row - 1)] = Value.IsEmpty() ? Variant::Null() : Value;
}

// A row that was not stored falls back to the descriptor: with three rows kept for an index, Row 5
// returns the descriptor's value.
Variant TTDSCommand::GetParamValue(int32_t Index, int32_t Row) const {
  if (Row > 0 && static_cast<size_t>(Index) < FRowValues.size()) {
    const std::vector<Variant>& rows = FRowValues[static_cast<size_t>(Index)];
    if (static_cast<size_t>(Row) <= rows.size()) return rows[static_cast<size_t>(Row - 1)];
  }
  const TParamDesc& p = FParams[Index];
  if (p.GetNull()) return Variant::Null();
  return p.GetValue();
}

// Called before each request, since the batch owner may differ from the last time. The callbacks
// hold the addresses of FParamPositions and FRowHandlers, so positions filled in later by the
// request itself are still seen.
void TTDSCommand::BindValueCallbacks() {
  TTDSContext& c = GetContext();
  auto* owner = FBatchOwner ? dynamic_cast<TTDSCommand*>(FBatchOwner) : this;
  LORQ_ASSERT(owner != nullptr);
  // The records' positions are this command's; the values are the owner's.
  const auto* positions = &FParamPositions;
  // A record number outside the list gives null: the callbacks for returned values then do
  // nothing, while the getter asserts, because a parameter being sent must have a position.
  auto at = [positions](int32_t A) -> const std::pair<int32_t, int32_t>* {
    if (A < 0 || static_cast<size_t>(A) >= positions->size()) return nullptr;
    return &(*positions)[static_cast<size_t>(A)];
  };
  const TTDSRowValueHandlers* rows = &FRowHandlers;
  SetParamValueGetter([owner, at](int32_t A) {
    const auto* p = at(A);
    LORQ_ASSERT(p != nullptr);
    return owner->GetParamValue(p->first, p->second);
  });
  c.OnNullValue = [owner, at, rows](int32_t A, int32_t B, bool IsNull) {
    if (B == 0) {
      if (rows->OnNullValue) rows->OnNullValue(A, B, IsNull);
      return;
    }
    const auto* p = at(A);
    if (p && IsNull) owner->SetParamValue(p->first, p->second, Variant::Null());
  };
  c.OnValue = [owner, at, rows](int32_t A, int32_t B, const Variant& Value) {
    if (B == 0) {
      if (rows->OnValue) rows->OnValue(A, B, Value);
      return;
    }
    if (const auto* p = at(A)) owner->SetParamValue(p->first, p->second, Value);
  };
  c.IsBlobField = [owner, at, rows](int32_t A, int32_t B) {
    if (B == 0) return rows->IsBlobField ? rows->IsBlobField(A, B) : false;
    const auto* p = at(A);
    // Blob objects belong to the descriptor, which is row 0; later rows hold plain Variants and
    // are never treated as blobs here.
    if (!p || p->second != 0) return false;
    const uint16_t t = owner->FParams[p->first].GetDataType();
    return owner->FParams[p->first].GetBlob() != nullptr &&
           (t == dtBlob || t == dtMemo || t == dtWideMemo || t == dtXML);
  };
  c.OnBlobValue = [owner, at, rows](int32_t A, int32_t B) -> TMemoryBlob* {
    if (B == 0) return rows->OnBlobValue ? rows->OnBlobValue(A, B) : nullptr;
    const auto* p = at(A);
    if (!p) return nullptr;
    return dynamic_cast<TMemoryBlob*>(owner->FParams[p->first].GetBlob());
  };
}

void TTDSCommand::Execute() {
  // The FBatchOwner test keeps a batch command from splitting its work again: with FBatchIters at
  // 500, this command hands 500 rows to InternalExecuteBatch, and the command it owns runs
  // ordinary requests.
  if (FBatchIters > 1 && !FBatchOwner) {
    if (FParsedSQLType == TParsedSQLType::qtUnparsed) ParseSQL(false);
    if (!FBatchCommand) SetBatchCommand(CreateBatchCommand());
    FBatchCommand->SetConnection(FConnection);
    FBatchCommand->SetCommandTimeout(FCommandTimeout);
    BeginExecute();
    try {
      InternalExecuteBatch(FBatchIters, FBatchOffset);
    } catch (const Exception& e) {
      EndExecute(&e);
      throw;
    }
    EndExecute(nullptr);
    return;
  }
  if (FNonBlocking && !FBatchOwner) {
    // The previous worker must be gone before a new execution begins. This path returns with the
    // execution still open, so EndExecute is not called here.
    FreeExecutor();
    BeginExecute();
    CreateExecutor();
    return;
  }
  BeginExecute();
  try {
    DoExecute();
  } catch (const Exception& e) {
    EndExecute(&e);
    throw;
  }
  EndExecute(nullptr);
}

void TTDSCommand::ExecuteRow(int32_t Row) {
  FExecRow = Row;
  try {
    DoExecute();
  } catch (...) {
    // Reset on failure too, or the next ordinary execution would still be aimed at this row.
    FExecRow = 0;
    throw;
  }
  FExecRow = 0;
}

// Runs the request on the calling thread rather than waiting for one. It skips BeginExecute, which
// Execute has already called on the non-blocking path.
void TTDSCommand::WaitAsynchCompletion() {
  DoExecute();
}

void TTDSCommand::DoExecute() {
  RunRequest([this] {
    BeforeRequest();
    ExecuteRequest();
  });
}

void TTDSCommand::DoExecuteException(TQxThreadWrapper*, const Exception& E, bool& Fail) {
  if (FConnection) FConnection->DoError(E, Fail);
}

// Messages collected in the context win over E, whatever its class. Without them an ETdsError
// becomes a single-message EMSError, and another exception is raised as its own class.
void TTDSCommand::RaiseServerError(const Exception& E) {
  std::vector<TMSErrorInfo> messages;
  if (FContext) messages = ToErrorInfos(FContext->Errors());
  if (const auto* t = dynamic_cast<const ETdsError*>(&E)) throw MakeServerError(messages, *t);
  if (!messages.empty()) throw EMSError(messages);
  E.Raise();
  throw EKqError(E.Message()); // not reached: Raise throws E as its own class
}

void TTDSCommand::CancelCommand() {
  // An array execution's requests are its batch command's.
  if (FBatchCommand && FBatchCommand->ExecutingLocked()) FBatchCommand->BreakExec();
  // Only a request on the wire has something to stop, and it is stopped once.
  if (!FRequestActive || FAttentionSent) return;
  // The caller must hold FBreakExecCS. The flag follows the send, so a send that throws is not
  // recorded as an attention; FTimedOut stays false, which makes RunRequest report a cancel.
  SendCancel();
  FAttentionSent = true;
}

void TTDSCommand::StartWatchdog() {
  if (FCommandTimeout <= 0) return;
  FWatchdogStop = false;
  const int32_t seconds = FCommandTimeout;
  FWatchdog = std::thread([this, seconds] {
    {
      std::unique_lock<std::mutex> l(FWatchdogLock);
      // With a time-out of 30, a stop after 5 seconds makes the predicate true and the thread
      // leaves without touching the request; after 30 seconds the wait gives false and the cancel
      // goes ahead.
      if (FWatchdogWake.wait_for(l, std::chrono::seconds(seconds),
                                 [this] { return FWatchdogStop; }))
        return;
    }
    TLockGuard g(FBreakExecCS);
    if (!FRequestActive || FAttentionSent) return;
    FTimedOut = true;
    FWaitForBreak = true;
    try {
      SendCancel();
      FAttentionSent = true;
    } catch (...) {
      // The connection is gone: the request's own read reports it.
    }
  });
}

// Must not be called while holding FBreakExecCS, because the watchdog may be waiting for that lock
// and the join would never return. After the join no late attention can hit the next request.
void TTDSCommand::StopWatchdog() {
  if (!FWatchdog.joinable()) return;
  {
    std::lock_guard<std::mutex> l(FWatchdogLock);
    FWatchdogStop = true;
  }
  FWatchdogWake.notify_all();
  FWatchdog.join();
}

void TTDSCommand::ReadAnswerToEnd() {
  TTDSContext& c = GetContext();
  TTDSSession* s = c.Session();
  if (!s) return;
  const bool keep = c.ReadRowsInLoop;
  c.ReadRowsInLoop = true;
  try {
    // The end of the message is not enough by itself: buffered data or a pending row may still
    // have to be read.
    while (c.ReadPendingRow() || !(c.EndOfMessage() && !c.ReadStream().HasData()))
      c.ReadAnswer();
    c.RaiseErrors();
  } catch (const Exception& e) {
    c.ReadRowsInLoop = keep;
    s->ReleaseRequest(&c);
    c.AttachSession(nullptr);
    RaiseServerError(e);
  }
  c.ReadRowsInLoop = keep;
  s->ReleaseRequest(&c);
  // Runs with the session already released but the context still attached to it.
  AfterRequest();
  c.AttachSession(nullptr);
}

void TTDSCommand::CancelPendingAnswer() {
  TTDSContext& c = GetContext();
  TTDSSession* s = c.Session();
  if (!s) return;
  // Once the whole message has arrived there is nothing to stop, and releasing the request is
  // enough.
  if (!c.EndOfMessage()) {
    SendCancel();
    ReadCancelAcknowledgement();
  }
  s->ReleaseRequest(&c);
  c.AttachSession(nullptr);
}

void TTDSCommand::RunRequest(const std::function<void()>& Request) {
  TTDSSession* s = GetProtocol();
  TTDSContext& c = GetContext();
  // An answer of this command that nobody read to its end is stopped first (while it still
  // arrives) or dropped (what the stream holds of it).
  if (c.Session() == s && !c.EndOfMessage()) CancelPendingAnswer();
  if (c.Session() != s) c.AttachSession(s);
  c.ReadStream().StopAndReset();
  try {
    s->CheckNotBusy(&c);
  } catch (...) {
    c.AttachSession(nullptr);
    throw;
  }
  s->PrepareRequest(&c);
  BindValueCallbacks();
  FRowsAffected = -1;
  {
    TLockGuard g(FBreakExecCS);
    // A cancel that came after the execution began but before its request: nothing goes.
    if (FWaitForBreak) {
      s->ReleaseRequest(&c);
      c.AttachSession(nullptr);
      throw EKqError(SCommandCancelled);
    }
    // Set together under the lock, so a cancel sees either no request or a new one with no
    // attention sent yet.
    FRequestActive = true;
    FAttentionSent = false;
    FTimedOut = false;
    FSentMark = s->MessagesSent();
  }
  StartWatchdog();
  // Kept instead of thrown at once: the watchdog has to stop and the flags have to be read first,
  // because a cancel or time-out takes precedence over the failure it caused.
  std::exception_ptr failure;
  try {
    Request();
    // Reading the answer here keeps it under the watchdog. For a result set the time-out covers
    // only the request up to its return.
    if (!FRequestResultSet) {
      const bool keep = c.ReadRowsInLoop;
      c.ReadRowsInLoop = true;
      try {
        while (c.ReadPendingRow() || !(c.EndOfMessage() && !c.ReadStream().HasData()))
          c.ReadAnswer();
      } catch (...) {
        c.ReadRowsInLoop = keep;
        throw;
      }
      c.ReadRowsInLoop = keep;
      c.RaiseErrors();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  StopWatchdog();
  bool cancelled, timedOut;
  {
    TLockGuard g(FBreakExecCS);
    FRequestActive = false;
    cancelled = FAttentionSent;
    timedOut = FTimedOut;
  }
  auto finish = [&] {
    s->ReleaseRequest(&c);
    c.AttachSession(nullptr);
  };
  if (cancelled) {
    // The server's acknowledgement may have ended the answer already; else it is read now,
    // so that the next request starts clean.
    try {
      // An attention still owed went nowhere: its request was never sent, there is nothing
      // to acknowledge.
      if (!s->WithdrawAttention() && !CancelAcknowledged()) ReadCancelAcknowledgement();
    } catch (...) {
      finish();
      throw;
    }
    finish();
    if (timedOut) throw EKqError(Format(SCommandTimedOut, FCommandTimeout));
    throw EKqError(SCommandCancelled);
  }
  if (failure) {
    finish();
    try {
      // Rethrown to recover its type; anything not derived from Exception leaves unchanged.
      std::rethrow_exception(failure);
    } catch (const Exception& e) {
      RaiseServerError(e);
    }
  }
  // A result set whose answer is already complete is released like any other request. Otherwise
  // the context stays attached for the record set.
  if (!FRequestResultSet || (c.EndOfMessage() && !c.ReadStream().HasData())) {
    s->ReleaseRequest(&c);
    AfterRequest();
    c.AttachSession(nullptr);
  }
}

// "srv.db.dbo.p" gives First srv, Catalog db, Schema dbo and Object p. With three parts or fewer
// First is empty, and "dbo.p" leaves Catalog empty too.
void TTDSCommand::SplitProcName(bool Retry, String& First, String& Catalog, String& Schema,
                                String& Object, int32_t& Number) const {
  String name = FSPName, number;
  ParseProcName(name, number);
  // Without a number the procedure is its group's first (SQL Server numbers it 1).
  Number = 1;
  if (!number.empty()) {
    // Capping at each digit keeps the 64-bit product from overflowing: 99999999999 ends as
    // 2147483647.
    int64_t n = 0;
    for (Char ch : number)
      n = std::min<int64_t>(n * 10 + (ch - u'0'), 0x7FFFFFFF);
    Number = static_cast<int32_t>(n);
  }
  // A fourth part in front names a linked server: it is First.
  std::vector<String> parts = SplitMultiPartName(name);
  First.clear();
  if (parts.size() > 3) {
    First = MSSQLInfo().UnQuote(Trim(parts.front()));
    parts.erase(parts.begin(), parts.end() - 3);
  }
  Object = MSSQLInfo().UnQuote(Trim(parts.back()));
  Schema = parts.size() > 1 ? MSSQLInfo().UnQuote(Trim(parts[parts.size() - 2])) : String();
  Catalog = parts.size() > 2 ? MSSQLInfo().UnQuote(Trim(parts[0])) : String();
  // The system procedures live in sys, whichever database they are called in.
  if (Retry && Schema.empty()) Schema = u"sys";
}

// "[a.b].c" gives "[a.b]" and "c", with the brackets kept for the caller to remove; "a..b" gives
// an empty middle part. Even an empty name yields one part, so SplitProcName can rely on back().
std::vector<String> SplitMultiPartName(StringView Name) {
  std::vector<String> parts;
  String cur;
  Char close = 0;
  for (Char ch : Name) {
    if (close) {
      cur += ch;
      if (ch == close) close = 0;
      continue;
    }
    if (ch == u'[') close = u']';
    if (ch == u'"') close = u'"';
    if (ch == u'.') {
      parts.push_back(cur);
      cur.clear();
      continue;
    }
    cur += ch;
  }
  parts.push_back(cur);
  return parts;
}

// Name is filled while scanning and may hold text when the answer is false, so it counts only when
// the answer is true.
bool TTDSCommand::IsSingleProcCall(String& Name) const {
  Name.clear();
  auto p = GetParserClass()(FSQL);
  p->SetOmitBlank(true);
  p->SetOmitComment(true);
  p->SetQuotedString(true);
  int code = p->GetNextToken();
  const String word = UpperCase(p->Lexem());
  if (code != lxEXECUTE && word != u"EXEC") return false;
  // The name: identifiers joined by dots, with an optional ";number".
  for (code = p->GetNextToken(); code == lxIdent || code == lxDot || code >= 100;
       code = p->GetNextToken()) {
    // Such a token joins the name only at its start or right after a dot; elsewhere it ends the
    // name.
    if (code >= 100 && !Name.empty() && Name.back() != u'.') break;
    Name += p->Lexem();
  }
  if (code == lxSemicolon) {
    code = p->GetNextToken();
    if (code != lxNumber) return false;
    Name += u";" + p->Lexem();
    code = p->GetNextToken();
  }
  // The arguments: markers only, separated by commas, each perhaps OUT or OUTPUT.
  bool expectMarker = true;
  // "EXEC dbo.p ?, ? OUT" passes, as does a call without arguments; "EXEC dbo.p 1" fails because a
  // literal is no marker. A semicolon may follow a marker, but a further statement after it gives
  // false.
  for (; code != lxEnd; code = p->GetNextToken()) {
    if (expectMarker && (code == lxQuestion || code == lxColon)) {
      if (code == lxColon) p->GetNextToken();
      expectMarker = false;
      continue;
    }
    const String w = UpperCase(p->Lexem());
    if (!expectMarker && (w == u"OUT" || w == u"OUTPUT")) continue;
    if (!expectMarker && code == lxComma) {
      expectMarker = true;
      continue;
    }
    if (code == lxSemicolon && !expectMarker) continue;
    return false;
  }
  return true;
}

String TTDSCommand::ParamPlaceholderText(uint16_t) {
  // The statement was prepared with its parameters' declared types: NULL fits every one of
  // them and describes the same result.
  return u"NULL";
}

String TTDSCommand::ConvertToLiteral(const String& Text) {
  return StringReplaceAll(Text, u"'", u"''");
}

bool TTDSCommand::IsOutputParamRestricted(const TParamDesc& Param) {
  const TParamDirection d = Param.GetParamType();
  if (d != TParamDirection::pdOutput && d != TParamDirection::pdInputOutput) return false;
  const uint16_t t = Param.GetDataType();
  return t == dtBlob || t == dtMemo || t == dtWideMemo || t == dtXML;
}

// A failure in BeginIdentityInsert leaves the rows collected. Once LoadRows has been tried they
// are dropped, even on failure, so Finish cannot send them a second time.
void TTDSLoader::DoLoad() {
  if (!FPrepared) throw EDatabaseError(u"The loader is not prepared");
  if (FRows.empty()) return;
  BeginIdentityInsert();
  try {
    LoadRows(FRows);
  } catch (...) {
    try {
      EndIdentityInsert();
    } catch (...) {
      // The failure of the rows is the one to report.
    }
    FRows.clear();
    throw;
  }
  FRows.clear();
  EndIdentityInsert();
}

void TTDSLoader::Finish() {
  // The test skips DoLoad for an unprepared loader, where it would throw. If the load fails, the
  // base Finish is not reached.
  if (FPrepared && !FRows.empty()) DoLoad();
  TQxLoader::Finish();
}

} // namespace lorq
