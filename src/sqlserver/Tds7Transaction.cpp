/*
 * Begins, ends and marks a transaction on exactly one connected connection. Starting, finishing
 * and savepoint calls first check that connection, then ask SessionOf which route applies: a
 * request through the transaction's own context, or a SQL statement run by the connection. One
 * descriptor object, owned here, is lent to the session by StartTransaction and taken back by the
 * destructor. Finish reads its value to learn whether the server still has something open. The
 * component class at the end forwards to such a transaction and converts isolation levels.
 */
#include "sqlserver/Tds7Transaction.h"

#include <algorithm>

#include "rtl/Format.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/Tds7Connector.h"
#include "sqlserver/platform/MSConsts.h"
#include "tds/MSSQLInfo.h"

namespace lorq {

namespace {

enum : int32_t { TM_BEGIN_XACT = 5, TM_COMMIT_XACT = 7, TM_ROLLBACK_XACT = 8, TM_SAVE_XACT = 9 };

// The length byte of a transaction name counts its bytes: 127 characters at most. Checked
// before anything is sent, whichever way the name travels.
void CheckName(const String& Name) {
  // Counted in 16-bit characters: 127 of them take 254 bytes, which one length byte can hold,
  // while 128 would take 256.
  if (Name.size() > 127) throw EKqError(Format(SSavepointNameTooLong, Name));
}

} // namespace

TTDS7Transaction::TTDS7Transaction()
    : FContext(std::make_unique<TTDS7Context>(nullptr)),
      FTransactionContext(std::make_unique<TTDS7TransactionDescriptor>()) {}

TTDS7Transaction::~TTDS7Transaction() {
  // The session that was handed the descriptor must not keep pointing at it. The connector is
  // held weakly: the connections may be gone already, their connector with them.
  if (std::shared_ptr<TTDS7Connector> k = FAttachedConnector.lock()) {
    TTDS7Session* s = k->GetTDS7Session();
    // The session may have been handed another transaction's descriptor since, and that one must
    // stay in place.
    if (s && s->TransactionDescriptor() == FTransactionContext.get())
      s->SetTransactionDescriptor(nullptr);
  }
}

TMSSQLConnection& TTDS7Transaction::CheckConnection() const {
  if (FConnections.empty()) throw EKqError(SNoConnectionsInTransaction);
  if (FConnections.size() > 1) throw EKqError(SMultiConnectionsInTransaction);
  auto* c = dynamic_cast<TMSSQLConnection*>(FConnections.front());
  if (!c || !c->GetConnected()) throw EKqError(SConnectionInTransactionNotActive);
  return *c;
}

TTDS7Session& TTDS7Transaction::SessionOf(TMSSQLConnection& Connection, bool& Tm) const {
  TTDS7Session& s = Connection.Session();
  // The comparison is strict: a session at exactly 0x72090001 still takes the SQL route.
  Tm = s.TdsVersion() > 0x72090001u;
  return s;
}

void TTDS7Transaction::Request(TTDS7Session& Session, int32_t Type, TQxIsolationLevel Isolation,
                               const String& Name) {
  // The context is bound for the request only: the session may go before the transaction.
  try {
    FContext->SendTransactionRequest(&Session, Type, Isolation, Name, TBytes());
  } catch (const ETdsError& e) {
    // The messages are collected while the context is still bound; both error paths then unbind it
    // before throwing.
    std::vector<TMSErrorInfo> messages = ToErrorInfos(FContext->Errors());
    FContext->AttachSession(nullptr);
    throw MakeServerError(messages, e);
  } catch (...) {
    FContext->AttachSession(nullptr);
    throw;
  }
  FContext->AttachSession(nullptr);
}

void TTDS7Transaction::StartTransaction() {
  TMSSQLConnection& c = CheckConnection();
  bool tm = false;
  TTDS7Session& s = SessionOf(c, tm);
  // Attached before the begin request, so the session already has this descriptor when the answer
  // arrives. The connector is remembered next, so that even after a failed begin the destructor
  // can find the session and detach.
  s.SetTransactionDescriptor(FTransactionContext.get());
  FAttachedConnector = c.SharedConnector();
  if (tm) {
    // The transaction's own level: the connection's may be another one.
    Request(s, TM_BEGIN_XACT, FIsolationLevel, String());
  } else {
    c.SetIsolationLevel(FIsolationLevel);
    c.ExecuteSQL(u"BEGIN TRANSACTION");
  }
  FActive = true;
  FNativeTransaction = true;
}

void TTDS7Transaction::Commit() {
  Finish(true);
}

void TTDS7Transaction::Rollback() {
  Finish(false);
}

// With requests, a descriptor of 0 means there is nothing to end, so only the flag is cleared; the
// SQL route leaves the same test to the server through @@TRANCOUNT. A request that throws leaves
// FActive set.
void TTDS7Transaction::Finish(bool Commit) {
  TMSSQLConnection& c = CheckConnection();
  bool tm = false;
  TTDS7Session& s = SessionOf(c, tm);
  if (tm) {
    // Nothing is open on the server once it reported the transaction's end.
    if (FTransactionContext->Descriptor != 0)
      Request(s, Commit ? TM_COMMIT_XACT : TM_ROLLBACK_XACT,
              Commit ? TQxIsolationLevel::ilCustom : FIsolationLevel, String());
  } else {
    c.ExecuteSQL(Commit ? u"IF @@TRANCOUNT > 0 COMMIT TRANSACTION"
                        : u"IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
  }
  FActive = false;
}

void TTDS7Transaction::Savepoint(const String& Name) {
  CheckName(Name);
  TMSSQLConnection& c = CheckConnection();
  bool tm = false;
  TTDS7Session& s = SessionOf(c, tm);
  if (tm) {
    Request(s, TM_SAVE_XACT, TQxIsolationLevel::ilCustom, Name);
    return;
  }
  String sql;
  if (c.ServerMajorVer() <= 8) sql = u"IF (@@TRANCOUNT = 0) SELECT 1 FROM SYSOBJECTS WHERE 0=1; ";
  sql += u"SAVE TRANSACTION " + MSSQLInfo().QuoteName(Name);
  c.ExecuteSQL(sql);
}

void TTDS7Transaction::RollbackToSavepoint(const String& Name) {
  CheckName(Name);
  TMSSQLConnection& c = CheckConnection();
  bool tm = false;
  TTDS7Session& s = SessionOf(c, tm);
  if (tm) {
    // The same request type as a full rollback; the non-empty name limits it to the savepoint.
    // FActive stays as it was, because the transaction goes on.
    Request(s, TM_ROLLBACK_XACT, TQxIsolationLevel::ilCustom, Name);
    return;
  }
  c.ExecuteSQL(u"IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION " + MSSQLInfo().QuoteName(Name));
}

void TTDS7Transaction::Reset() {
  TQxTransaction::Reset();
  // A zero descriptor makes a later Finish skip its request. The session may still point at this
  // object, so it is cleared in place and not replaced.
  FTransactionContext->Descriptor = 0;
  FTransactionContext->OutstandingRequestCount = 0;
  FContext->AttachSession(nullptr);
}

TFravel::TFravel() {
  FTransactionType = TTransactionType::ttDirect;
}

int TFravel::AddConnection(TMSSQLConnection* Connection) {
  FTransaction.AddConnection(Connection);
  const auto& list = FTransaction.Connections();
  // The position in the transaction's list, or the list's size if the connection is not in it.
  return static_cast<int>(std::find(list.begin(), list.end(), Connection) - list.begin());
}

void TFravel::RemoveConnection(TMSSQLConnection* Connection) {
  FTransaction.RemoveConnection(Connection);
}

TIsolationLevel TFravel::GetIsolationLevel() const {
  // The custom level has no counterpart in the component's enum. Both casts rely on the other
  // levels having equal ordinals in the two enums.
  LORQ_ASSERT(FTransaction.GetIsolationLevel() != TQxIsolationLevel::ilCustom);
  return static_cast<TIsolationLevel>(FTransaction.GetIsolationLevel());
}

void TFravel::SetIsolationLevel(TIsolationLevel Value) {
  FTransaction.SetIsolationLevel(static_cast<TQxIsolationLevel>(Value));
}

} // namespace lorq
