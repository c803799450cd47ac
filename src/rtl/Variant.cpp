#include "rtl/Variant.h"

#include <cmath>

#include "rtl/Exception.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

void Variant::CastError(TVarType to) const {
  throw EVariantTypeCastError(Format(u"Could not convert variant of type (%.4X) into type (%.4X)",
                                     unsigned(FType), unsigned(to)));
}

int64_t Variant::AsInt64() const {
  if (auto p = std::get_if<int64_t>(&FValue)) return *p;
  if (auto p = std::get_if<uint64_t>(&FValue)) {
    if (*p > static_cast<uint64_t>(INT64_MAX)) CastError(varInt64);
    return static_cast<int64_t>(*p);
  }
  if (auto p = std::get_if<bool>(&FValue)) return *p ? -1 : 0; // the platform's True is -1
  if (auto p = std::get_if<double>(&FValue)) {
    double r = std::nearbyint(*p);
    if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) CastError(varInt64);
    return static_cast<int64_t>(r);
  }
  if (auto p = std::get_if<Currency>(&FValue)) {
    // Rounded half away from zero on the integer itself: through a double, amounts past 2^53
    // ten-thousandths would come out a unit off.
    const int64_t units = p->Value / 10000, rest = p->Value % 10000;
    return units + (rest >= 5000) - (rest <= -5000);
  }
  if (auto p = std::get_if<String>(&FValue)) {
    int64_t v;
    if (TryStrToInt64(Trim(*p), v)) return v;
  }
  CastError(varInt64);
}

uint64_t Variant::AsUInt64() const {
  if (auto p = std::get_if<uint64_t>(&FValue)) return *p;
  if (auto p = std::get_if<String>(&FValue)) {
    TDecimal d;
    if (TDecimal::TryParse(Trim(*p), d) && d.Scale() == 0 && !d.Negative() &&
        d.Magnitude() <= UINT64_MAX)
      return static_cast<uint64_t>(d.Magnitude());
  }
  int64_t v = AsInt64();
  if (v < 0) CastError(varUInt64);
  return static_cast<uint64_t>(v);
}

int32_t Variant::AsInteger() const {
  int64_t v = AsInt64();
  if (v < INT32_MIN || v > INT32_MAX) CastError(varInteger);
  return static_cast<int32_t>(v);
}

bool Variant::AsBoolean() const {
  if (auto p = std::get_if<bool>(&FValue)) return *p;
  if (auto p = std::get_if<String>(&FValue)) {
    if (SameText(*p, u"True")) return true;
    if (SameText(*p, u"False")) return false;
  }
  if (std::holds_alternative<int64_t>(FValue) || std::holds_alternative<uint64_t>(FValue) ||
      std::holds_alternative<double>(FValue))
    return AsDouble() != 0;
  CastError(varBoolean);
}

double Variant::AsDouble() const {
  if (auto p = std::get_if<double>(&FValue)) return *p;
  if (auto p = std::get_if<int64_t>(&FValue)) return static_cast<double>(*p);
  if (auto p = std::get_if<uint64_t>(&FValue)) return static_cast<double>(*p);
  if (auto p = std::get_if<bool>(&FValue)) return *p ? -1.0 : 0.0;
  if (auto p = std::get_if<Currency>(&FValue)) return p->ToDouble();
  if (auto p = std::get_if<TDecimal>(&FValue)) return p->ToDouble();
  if (auto p = std::get_if<TSQLTimeStamp>(&FValue)) return SQLTimeStampToDateTime(*p);
  if (auto p = std::get_if<String>(&FValue)) {
    TDecimal d;
    if (TDecimal::TryParse(Trim(*p), d)) return d.ToDouble();
  }
  CastError(varDouble);
}

TDateTime Variant::AsDateTime() const {
  if (auto p = std::get_if<TSQLTimeStamp>(&FValue)) return SQLTimeStampToDateTime(*p);
  if (std::holds_alternative<double>(FValue) || std::holds_alternative<int64_t>(FValue))
    return AsDouble();
  CastError(varDate);
}

Currency Variant::AsCurrency() const {
  if (auto p = std::get_if<Currency>(&FValue)) return *p;
  if (auto p = std::get_if<TDecimal>(&FValue)) {
    TDecimal d = p->Rescale(4);
    if (d.Magnitude() > static_cast<TDecimal::UInt128>(INT64_MAX)) CastError(varCurrency);
    int64_t v = static_cast<int64_t>(d.Magnitude());
    return Currency{d.Negative() ? -v : v};
  }
  if (std::holds_alternative<int64_t>(FValue)) {
    int64_t v = AsInt64();
    if (v > INT64_MAX / 10000 || v < INT64_MIN / 10000) CastError(varCurrency);
    return Currency{v * 10000};
  }
  if (std::holds_alternative<double>(FValue)) return Currency::FromDouble(AsDouble());
  CastError(varCurrency);
}

TDecimal Variant::AsDecimal() const {
  if (auto p = std::get_if<TDecimal>(&FValue)) return *p;
  if (auto p = std::get_if<Currency>(&FValue)) return p->ToDecimal();
  if (auto p = std::get_if<int64_t>(&FValue)) return TDecimal::FromInt64(*p);
  if (auto p = std::get_if<uint64_t>(&FValue)) return TDecimal(false, *p, 0);
  if (auto p = std::get_if<String>(&FValue)) {
    TDecimal d;
    if (TDecimal::TryParse(Trim(*p), d)) return d;
  }
  CastError(varFMTBcd);
}

String Variant::AsString() const {
  if (auto p = std::get_if<String>(&FValue)) return *p;
  if (auto p = std::get_if<AnsiString>(&FValue)) return Utf8ToString(*p);
  if (auto p = std::get_if<int64_t>(&FValue)) return IntToStr(*p);
  if (auto p = std::get_if<uint64_t>(&FValue)) return UIntToStr(*p);
  if (auto p = std::get_if<bool>(&FValue)) return *p ? u"True" : u"False";
  if (auto p = std::get_if<Currency>(&FValue)) return p->ToString();
  if (auto p = std::get_if<TDecimal>(&FValue)) return p->ToString();
  if (auto p = std::get_if<TSQLTimeStamp>(&FValue)) return SQLTimeStampToStr(*p);
  if (std::holds_alternative<std::monostate>(FValue) && FType == varEmpty) return String();
  if (auto p = std::get_if<double>(&FValue)) {
    if (FType != varDate) return Format(u"%g", *p);
    return SQLTimeStampToStr(DateTimeToSQLTimeStamp(*p), 0);
  }
  CastError(varUString);
}

AnsiString Variant::AsAnsiString() const {
  if (auto p = std::get_if<AnsiString>(&FValue)) return *p;
  return StringToUtf8(AsString());
}

const TBytes& Variant::AsBytes() const {
  if (auto p = std::get_if<TBytes>(&FValue)) return *p;
  CastError(varArray | varByte);
}

TSQLTimeStamp Variant::AsSQLTimeStamp() const {
  if (auto p = std::get_if<TSQLTimeStamp>(&FValue)) return *p;
  if (std::holds_alternative<double>(FValue)) return DateTimeToSQLTimeStamp(AsDouble());
  CastError(varSQLTimeStamp);
}

TSQLTimeStampOffset Variant::AsSQLTimeStampOffset() const {
  if (auto p = std::get_if<TSQLTimeStampOffset>(&FValue)) return *p;
  CastError(varSQLTimeStampOffset);
}

void* Variant::AsPointer() const {
  if (auto p = std::get_if<TVarRef>(&FValue)) return p->Ptr;
  CastError(varByRef);
}

} // namespace lorq
