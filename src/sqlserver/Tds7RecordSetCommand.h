#pragma once
// TTDS7RecordSetCommand: the request side of a TDS 7 record set: its SQL text sent as a batch
// (the answer left at its first result for the record set to read), or a server cursor opened
// on it; its own request context on the connection's session and the cursor requests on that
// context. It carries no parameters.
#include <memory>

#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/platform/TdsRecordSet.h"
#include "tds/platform/TdsProtocol.h"

namespace lorq {

class TTDS7RecordSetCommand : public TQxCommand, public TTDSRecordSetSource {
public:
  explicit TTDS7RecordSetCommand(TMSSQLConnection* Connection);
  ~TTDS7RecordSetCommand() override;

  // Runs the text to the end of its answer.
  void Execute() override;

  TQxCommand& SourceCommand() override { return *this; }
  TTDS7Context& SourceContext() override;
  TTDS7CursorRequests& SourceCursor() override;
  void OpenResult() override;
  void CloseResult() override;

private:
  TMSSQLConnection* Conn() const { return static_cast<TMSSQLConnection*>(FConnection); }
  [[noreturn]] void RaiseServerError(const ETdsError& E);
  std::unique_ptr<TTDS7Context> FContext;
  std::unique_ptr<TTDS7CursorRequests> FCursor;
};

} // namespace lorq
