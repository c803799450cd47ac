/*
 * Builds the SET statements for a session as plain text from typed values; it keeps no state and
 * sends nothing itself.
 */
#include "sqlserver/platform/MSSQLGenerator.h"

#include "rtl/Exception.h"
#include "rtl/Strings.h"

namespace lorq {

String TCustomMSSQLGenerator::GenerateQuotedIdentifierSQL(bool Value) {
  return Value ? u"SET QUOTED_IDENTIFIER ON" : u"SET QUOTED_IDENTIFIER OFF";
}

String TCustomMSSQLGenerator::GenerateLockTimeoutSQL(int32_t Milliseconds) {
  // Every negative value becomes -1: -5 gives "SET LOCK_TIMEOUT -1", while 0 and 3000 go out as
  // they are.
  return u"SET LOCK_TIMEOUT " + IntToStr(Milliseconds < 0 ? -1 : Milliseconds);
}

String TCustomMSSQLGenerator::GenerateIsolationLevelSQL(TQxIsolationLevel Level) {
  const char16_t* name = nullptr;
  switch (Level) {
  case TQxIsolationLevel::ilReadCommitted:
    name = u"READ COMMITTED";
    break;
  case TQxIsolationLevel::ilReadUnCommitted:
    name = u"READ UNCOMMITTED";
    break;
  case TQxIsolationLevel::ilRepeatableRead:
    name = u"REPEATABLE READ";
    break;
  case TQxIsolationLevel::ilIsolated:
    name = u"SERIALIZABLE";
    break;
  case TQxIsolationLevel::ilSnapshot:
    name = u"SNAPSHOT";
    break;
  case TQxIsolationLevel::ilCustom:
    break;
  }
  // The name is still null for ilCustom, so the error is raised before a statement without a level
  // can be built.
  if (!name) throw EConvertError(u"No statement sets a custom isolation level");
  return String(u"SET TRANSACTION ISOLATION LEVEL ") + name;
}

} // namespace lorq
