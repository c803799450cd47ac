// TTDS7RecordSetCommand: a record set's request and its server cursor.
#include "sqlserver/Tds7RecordSetCommand.h"

namespace lorq {

TTDS7RecordSetCommand::TTDS7RecordSetCommand(TMSSQLConnection* Connection) {
  if (Connection) SetConnection(Connection);
  SetRequestResultSet(true);
}

TTDS7RecordSetCommand::~TTDS7RecordSetCommand() {
  try {
    if (GetConnection() && GetConnection()->GetConnected()) CloseResult();
  } catch (const Exception&) {
    // Going away: a connection that broke meanwhile has nothing left to free.
  }
}

TTDS7Context& TTDS7RecordSetCommand::SourceContext() {
  TTDS7Context& c = Context();
  // The command lets its context go after each answer; the record set reads on through it.
  if (!c.Session()) c.AttachSession(GetProtocol());
  return c;
}

TTDS7CursorRequests& TTDS7RecordSetCommand::SourceCursor() {
  if (GetConnection() && GetConnection()->GetConnected()) SourceContext();
  if (!FCursor) FCursor = std::make_unique<TTDS7CursorRequests>(Context());
  return *FCursor;
}

void TTDS7RecordSetCommand::OpenResult() {
  CloseResult();
  SetCursorType(SourceCursor().FCursorType);
  TTDS7Context& c = Context();
  c.TableNames.clear();
  c.Columns.clear();
  c.RowValues.clear();
  c.ReadRowsInLoop = false;
  c.StopBeforeNextToken = false;
  // The record set converts 8-bit text itself, from the bytes.
  c.ConvertCharsByCollation = false;
  Execute();
  WaitForExecution();
  SourceContext();
}

void TTDS7RecordSetCommand::CloseResult() {
  if (!GetConnection() || !GetConnection()->GetConnected()) return;
  if (ContextIfAny() && !ContextIfAny()->EndOfMessage()) CancelPendingAnswer();
  if (FCursor && FCursor->FCursorOpen) DoCursorClose();
  SetCursorState(TCursorState::csInactive);
}

void TTDS7RecordSetCommand::DoCursorOpen() {
  TTDS7CursorRequests& cur = SourceCursor();
  cur.FCursorType = FCursorType;
  TTDS7Context& c = SourceContext();
  c.ReadRowsInLoop = true;
  cur.CursorOpen(GetSQL());
  c.ReadRowsInLoop = false;
  FCursorOpen = cur.FCursorOpen;
  FCursorHandle = cur.FCursorHandle;
  FCursorType = cur.FCursorType;
}

void TTDS7RecordSetCommand::DoCursorOption(int32_t Code, int32_t Value) {
  if (FCursor && FCursor->FCursorOpen) FCursor->CursorOption(Code, Value);
}

void TTDS7RecordSetCommand::DoCursorClose() {
  if (FCursor && FCursor->FCursorOpen) {
    SourceContext();
    FCursor->CursorClose();
  }
  FCursorOpen = false;
}

} // namespace lorq
