#pragma once
// TMSSQLCommandHelper: the text of one request that runs a DML statement for many parameter
// rows (array execution).
#include "sqlserver/platform/QxAccess.h"

namespace lorq {

class TMSSQLCommandHelper {
public:
  // INSERT ... VALUES: one INSERT whose VALUES tuple is repeated Iters times. UPDATE, DELETE
  // (and an INSERT with no single VALUES tuple holding all its markers): the statement repeated
  // Iters times, each ended by ';'. Every marker becomes '?', so the request's parameters are
  // the rows' values one row after another. ParamsInfo are the markers of SQL in text order,
  // positions counted in SQL as given. Any other statement kind gives an empty text.
  static String GetBatchSQL(const String& SQL, TParsedSQLType SQLType,
                            const TKqParamsInfo& ParamsInfo, int Iters);
};

} // namespace lorq
