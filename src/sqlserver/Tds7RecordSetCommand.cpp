// TTDS7RecordSetCommand: a record set's batch or server-cursor request.
#include "sqlserver/Tds7RecordSetCommand.h"

#include "sqlserver/platform/TdsClasses.h"
#include "tds/Tds7Session.h"

namespace lorq {

TTDS7RecordSetCommand::TTDS7RecordSetCommand(TMSSQLConnection* Connection) {
  SetConnection(Connection);
}

TTDS7RecordSetCommand::~TTDS7RecordSetCommand() {
  try {
    if (FContext && Conn() && Conn()->GetConnected()) CloseResult();
  } catch (const Exception&) {
    // Going away: a connection that broke meanwhile has nothing left to free.
  }
}

TTDS7Context& TTDS7RecordSetCommand::SourceContext() {
  if (!Conn()) throw EDatabaseError(u"The command has no connection");
  TTDS7Session& s = Conn()->Session();
  if (!FContext) {
    FContext = std::make_unique<TTDS7Context>(&s);
  } else if (FContext->Session() != &s) {
    FContext->AttachSession(&s);
  }
  return *FContext;
}

TTDS7CursorRequests& TTDS7RecordSetCommand::SourceCursor() {
  if (!FCursor) FCursor = std::make_unique<TTDS7CursorRequests>(SourceContext());
  return *FCursor;
}

void TTDS7RecordSetCommand::RaiseServerError(const ETdsError& E) {
  std::vector<TMSErrorInfo> messages;
  if (FContext)
    for (const TTdsMessage& m : FContext->Errors())
      messages.push_back(ToErrorInfo(m));
  throw MakeServerError(messages, E);
}

void TTDS7RecordSetCommand::OpenResult() {
  CloseResult();
  TTDS7Context& c = SourceContext();
  TTDS7CursorRequests& cur = SourceCursor();
  TTDSSession& s = *c.Session();
  s.CheckNotBusy(&c);
  s.PrepareRequest(&c);
  // The record set reads the rows itself, value by value from their bytes.
  c.OnNullValue = nullptr;
  c.OnValue = nullptr;
  c.OnBlobValue = nullptr;
  c.IsBlobField = nullptr;
  c.ConvertCharsByCollation = false;
  c.TableNames.clear();
  c.Columns.clear();
  c.RowValues.clear();
  try {
    if (IsServerCursorType(cur.FCursorType)) {
      c.ReadRowsInLoop = true;
      cur.CursorOpen(FSQL);
      // Text and image columns come as their data, not as text pointers.
      if (cur.FCursorOpen) cur.CursorOption(3, 0);
      s.ReleaseRequest(&c);
    } else {
      c.ReadRowsInLoop = false;
      c.StopBeforeNextToken = false;
      c.CommandText = FSQL;
      c.ReadStream().StopAndReset();
      c.ExecuteSql(false);
    }
  } catch (const ETdsError& e) {
    s.ReleaseRequest(&c);
    RaiseServerError(e);
  }
  SetCursorState(TCursorState::csExecuted);
}

void TTDS7RecordSetCommand::CloseResult() {
  if (!FContext) return;
  TTDS7Context& c = *FContext;
  if (!Conn() || !Conn()->GetConnected()) return;
  if (!(c.EndOfMessage() && !c.ReadStream().HasData())) c.Cancel();
  c.Session()->ReleaseRequest(&c);
  if (FCursor && FCursor->FCursorOpen) {
    try {
      FCursor->CursorClose();
    } catch (const ETdsError& e) {
      RaiseServerError(e);
    }
  }
  SetCursorState(TCursorState::csInactive);
}

void TTDS7RecordSetCommand::Execute() {
  OpenResult();
  TTDS7Context& c = *FContext;
  c.ReadRowsInLoop = true;
  try {
    while (!(c.EndOfMessage() && !c.ReadStream().HasData()))
      c.ReadAnswer();
    c.RaiseErrors();
  } catch (const ETdsError& e) {
    RaiseServerError(e);
  }
}

} // namespace lorq
