#pragma once
// A TMSSQLConnection logged in to the TDS test server as its administrator, and a query's
// first value.
#include "sqlserver/MSSQLConnection.h"

namespace lorq::test {

inline void ConnectToTestServer(TMSSQLConnection& C, int Port) {
  C.SetServer(u"127.0.0.1");
  C.SetPort(Port);
  C.SetUsername(u"sa");
  C.SetPassword(u"Secret#1");
  C.SetProp(prConnectionTimeout, Variant(int32_t(10)));
  C.Connect(String());
}

// The first column of the first row as an integer; -1 for none or NULL.
inline int64_t Scalar(TMSSQLConnection& C, const String& Sql) {
  const std::vector<Variant> row = C.SelectFirstRow(Sql);
  if (row.empty() || row[0].IsEmptyOrNull()) return -1;
  return row[0].AsInt64();
}

} // namespace lorq::test
