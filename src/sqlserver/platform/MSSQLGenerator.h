#pragma once
// TCustomMSSQLGenerator: the session statements the SQL Server connection sends, each without a
// terminating ";".
#include "tds/platform/QxAccess.h"

namespace lorq {

class TCustomMSSQLGenerator {
public:
  virtual ~TCustomMSSQLGenerator() = default;
  static String GenerateQuotedIdentifierSQL(bool Value);
  // A negative time-out waits without limit (-1), as the server has it.
  static String GenerateLockTimeoutSQL(int32_t Milliseconds);
  // ilCustom has no statement: EConvertError.
  static String GenerateIsolationLevelSQL(TQxIsolationLevel Level);
};

} // namespace lorq
