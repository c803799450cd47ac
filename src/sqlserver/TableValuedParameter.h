#pragma once
// TMSSQLTableObject: the value of a table-valued parameter: the server's table type and the
// record set that holds the rows (a TTDSTableTypeRecordSet, which the application fills). The
// command writes it into the request (TTDS7Command::WriteTableTypeParam, in
// TableValuedParameter.cpp).
#include "sqlserver/platform/QxAccess.h"

namespace lorq {

class TSqlRecordSet;

inline constexpr Char STvpNeedsTds73[] =
    u"Table-valued parameters need TDS 7.3 or later; the connection speaks TDS %s";
inline constexpr Char STvpInputOnly[] = u"A table-valued parameter (%s) can only be an input";
inline constexpr Char STvpNoRecordSet[] =
    u"The table-valued parameter %s has no open table-type record set";
inline constexpr Char SUnknownDataType[] = u"Unknown DataType %d";

class TMSSQLTableObject : public TSharedObject {
public:
  const String& TableTypeName() const { return FTableTypeName; }
  void SetTableTypeName(String Value) { FTableTypeName = std::move(Value); }
  // The rows; not owned: the application keeps the record set while the object is in use.
  TSqlRecordSet* RecordSet() const { return FRecordSet; }
  void SetData(TSqlRecordSet* RecordSet) { FRecordSet = RecordSet; }
  // No record set, or one that is not open.
  bool GetIsNull() const;

private:
  String FTableTypeName;
  TSqlRecordSet* FRecordSet = nullptr;
};

// Makes P a table-valued parameter of Table's type with Table as its value.
void SetTableParam(TParamDesc& P, TMSSQLTableObject& Table);
// The table type as a declaration names it: each part in brackets, "]" doubled.
String QuotedTableTypeName(const String& Name);

} // namespace lorq
