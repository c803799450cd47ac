#pragma once
// TTDS7RecordSetCommand: the TDS 7 command as a record set's source. Its request leaves the
// answer at its first result for the record set to read; for a static, keyset or dynamic
// cursor type the command's cursor hook opens a server cursor on the text through the
// sp_cursor requests, which the record set then fetches and changes through.
#include <memory>

#include "sqlserver/Tds7Command.h"
#include "sqlserver/platform/TdsRecordSet.h"

namespace lorq {

class TTDS7RecordSetCommand : public TTDS7Command, public TTDSRecordSetSource {
public:
  explicit TTDS7RecordSetCommand(TMSSQLConnection* Connection = nullptr);
  ~TTDS7RecordSetCommand() override;

  TQxCommand& SourceCommand() override { return *this; }
  // The command's context, bound to the connection's session.
  TTDS7Context& SourceContext() override;
  TTDS7CursorRequests& SourceCursor() override;
  void OpenResult() override;
  void CloseResult() override;

protected:
  void DoCursorOpen() override;
  void DoCursorOption(int32_t Code, int32_t Value) override;
  void DoCursorClose() override;

private:
  std::unique_ptr<TTDS7CursorRequests> FCursor;
};

} // namespace lorq
