#pragma once
// Variant: a tagged value that answers the home platform's VarType codes, since the parameter
// writers pick wire types by those numbers.
#include <cstdint>
#include <variant>

#include "rtl/SqlTypes.h"
#include "rtl/Types.h"

namespace lorq {

using TVarType = uint16_t;

inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;
inline constexpr TVarType varInteger = 0x0003;
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;
inline constexpr TVarType varOleStr = 0x0008;
inline constexpr TVarType varDispatch = 0x0009;
inline constexpr TVarType varError = 0x000A;
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;
inline constexpr TVarType varUnknown = 0x000D;
inline constexpr TVarType varShortInt = 0x0010;
inline constexpr TVarType varByte = 0x0011;
inline constexpr TVarType varWord = 0x0012;
inline constexpr TVarType varLongWord = 0x0013;
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varUInt64 = 0x0015;
inline constexpr TVarType varString = 0x0100; // 8-bit string
inline constexpr TVarType varAny = 0x0101;
inline constexpr TVarType varUString = 0x0102; // UTF-16 string
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;
inline constexpr TVarType varByRef = 0x4000;
// Custom types, numbered from the platform's first user type on as they are registered there.
inline constexpr TVarType varSQLTimeStamp = 0x010F;
inline constexpr TVarType varFMTBcd = 0x0110;
inline constexpr TVarType varSQLTimeStampOffset = 0x0111;

// A reference to an outside object carried by a Variant (a blob, for example); not owned.
struct TVarRef {
  void* Ptr = nullptr;
  bool operator==(const TVarRef&) const = default;
};

class Variant {
public:
  Variant() = default;
  static Variant Null() {
    Variant v;
    v.FType = varNull;
    return v;
  }
  Variant(bool b) : FType(varBoolean), FValue(b) {}
  Variant(int8_t i) : FType(varShortInt), FValue(int64_t(i)) {}
  Variant(uint8_t i) : FType(varByte), FValue(int64_t(i)) {}
  Variant(int16_t i) : FType(varSmallint), FValue(int64_t(i)) {}
  Variant(uint16_t i) : FType(varWord), FValue(int64_t(i)) {}
  Variant(int32_t i) : FType(varInteger), FValue(int64_t(i)) {}
  Variant(uint32_t i) : FType(varLongWord), FValue(int64_t(i)) {}
  Variant(int64_t i) : FType(varInt64), FValue(i) {}
  Variant(uint64_t i) : FType(varUInt64), FValue(i) {}
  Variant(float f) : FType(varSingle), FValue(double(f)) {}
  Variant(double d) : FType(varDouble), FValue(d) {}
  Variant(Currency c) : FType(varCurrency), FValue(c) {}
  Variant(String s) : FType(varUString), FValue(std::move(s)) {}
  Variant(const Char* s) : Variant(String(s)) {}
  Variant(AnsiString s) : FType(varString), FValue(std::move(s)) {}
  // A byte array (varArray | varByte).
  Variant(TBytes b) : FType(varArray | varByte), FValue(std::move(b)) {}
  Variant(const TSQLTimeStamp& ts) : FType(varSQLTimeStamp), FValue(ts) {}
  Variant(const TSQLTimeStampOffset& ts) : FType(varSQLTimeStampOffset), FValue(ts) {}
  Variant(const TDecimal& d) : FType(varFMTBcd), FValue(d) {}
  static Variant FromDate(TDateTime dt) {
    Variant v(dt);
    v.FType = varDate;
    return v;
  }
  // A UTF-16 string of the COM kind (varOleStr).
  static Variant FromOleStr(String s) {
    Variant v(std::move(s));
    v.FType = varOleStr;
    return v;
  }
  static Variant ByRef(void* p) {
    Variant v;
    v.FType = varByRef | varUnknown;
    v.FValue = TVarRef{p};
    return v;
  }

  TVarType VarType() const { return FType; }
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsNull() const { return FType == varNull; }
  bool IsEmptyOrNull() const { return FType == varEmpty || FType == varNull; }
  bool IsArray() const { return (FType & varArray) != 0; }
  bool IsByRef() const { return (FType & varByRef) != 0; }

  // Conversions raise EVariantTypeCastError when the value cannot become the asked type.
  int64_t AsInt64() const;
  uint64_t AsUInt64() const; // raises for a negative value
  int32_t AsInteger() const;
  bool AsBoolean() const;
  double AsDouble() const;
  TDateTime AsDateTime() const;
  Currency AsCurrency() const;
  TDecimal AsDecimal() const;
  String AsString() const;
  AnsiString AsAnsiString() const;
  const TBytes& AsBytes() const;
  TSQLTimeStamp AsSQLTimeStamp() const;
  TSQLTimeStampOffset AsSQLTimeStampOffset() const;
  void* AsPointer() const;

  // Same type and same value.
  bool operator==(const Variant& o) const { return FType == o.FType && FValue == o.FValue; }

private:
  [[noreturn]] void CastError(TVarType to) const;
  TVarType FType = varEmpty;
  std::variant<std::monostate, bool, int64_t, uint64_t, double, Currency, String, AnsiString,
               TBytes, TSQLTimeStamp, TSQLTimeStampOffset, TDecimal, TVarRef>
      FValue;
};

} // namespace lorq
