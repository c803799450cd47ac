#pragma once
// TMSParamDesc: a parameter of a SQL Server command. It carries the table type of a
// table-valued parameter and converts values on assignment into the form the TDS writers read.
// StrToGUID lives with the engine (tds/MSParamDesc.h), which needs it too.
#include "sqlserver/platform/QxAccess.h"
#include "tds/MSParamDesc.h"

namespace lorq {

class TMSParamDesc : public TParamDesc {
public:
  const String& TableTypeName() const { return FTableTypeName; }
  void SetTableTypeName(String Value) { FTableTypeName = std::move(Value); }

  // A blob value reads as its text: wide when the blob holds UTF-16, else its 8-bit text.
  Variant GetValue() const override;
  void SetValue(const Variant& Value) override;
  bool GetNull() const override;
  void SetNull(bool Value) override;
  TBlob* GetAsBlobRef() const;

private:
  String FTableTypeName;
};

// The name without the server's "@" (at most 1000 characters after it).
String GetParamNameWODog(StringView Name);

} // namespace lorq
