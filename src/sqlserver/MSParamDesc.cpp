/*
 * Adapts parameter values to the declared data type when they are assigned, and reads blob
 * parameters back as text. A value held by reference is treated as a blob object, whose own
 * content decides whether the parameter is null. Other cases fall through to the base class.
 */
#include "sqlserver/MSParamDesc.h"

#include <cmath>

namespace lorq {

namespace {
bool IsBlobType(uint16_t t) {
  return t == dtBlob || t == dtMemo || t == dtWideMemo || t == dtXML;
}

// An integer of its own width, most significant byte first.
bool IntegerBytes(const Variant& v, TBytes& out) {
  // The width follows the variant's type, not the value's size: a varSmallint of 258 gives 01 02,
  // a varInteger of 1 gives 00 00 00 01. Other types return false and leave out untouched.
  int width;
  switch (v.VarType()) {
  case varShortInt:
  case varByte:
    width = 1;
    break;
  case varSmallint:
  case varWord:
    width = 2;
    break;
  case varInteger:
  case varLongWord:
    width = 4;
    break;
  case varInt64:
  case varUInt64:
    width = 8;
    break;
  default:
    return false;
  }
  const uint64_t bits =
      v.VarType() == varUInt64 ? v.AsUInt64() : static_cast<uint64_t>(v.AsInt64());
  out.resize(static_cast<size_t>(width));
  for (int i = 0; i < width; ++i)
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * (width - 1 - i)));
  return true;
}
} // namespace

TBlob* TMSParamDesc::GetAsBlobRef() const {
  const Variant& v = GetItemValue();
  return v.IsByRef() ? static_cast<TBlob*>(v.AsPointer()) : nullptr;
}

Variant TMSParamDesc::GetValue() const {
  // The null test comes first, so an empty blob reference is left to the base.
  if (!GetNull() && GetItemValue().IsByRef()) {
    auto* m = dynamic_cast<TMemoryBlob*>(GetAsBlobRef());
    if (m) return m->IsUnicode() ? Variant(m->AsWideString()) : Variant(m->AsAnsiString());
  }
  return TParamDesc::GetValue();
}

bool TMSParamDesc::GetNull() const {
  if (IsBlobType(FDataType) && GetItemValue().IsByRef()) {
    TBlob* b = GetAsBlobRef();
    return !b || b->IsNull();
  }
  return TParamDesc::GetNull();
}

void TMSParamDesc::SetNull(bool Value) {
  // The blob object is emptied as well, because GetNull asks the blob and not the flag in the
  // base.
  if (Value && IsBlobType(FDataType) && GetItemValue().IsByRef())
    if (auto* m = dynamic_cast<TMemoryBlob*>(GetAsBlobRef())) m->Clear();
  TParamDesc::SetNull(Value);
}

void TMSParamDesc::SetValue(const Variant& Value) {
  const TVarType vt = Value.VarType();
  if (vt == (varArray | varVariant) || Value.IsEmptyOrNull()) {
    TParamDesc::SetValue(Value);
    return;
  }
  if (FDataType == dtDate) {
    // Drops the time of day, which is the fraction: 45000.75 is stored as 45000.
    TParamDesc::SetValue(Variant(static_cast<int64_t>(std::trunc(Value.AsDouble()))));
    return;
  }
  const bool isBytes = vt == (varArray | varByte);
  if ((FDataType == dtBytes || FDataType == dtVarBytes) && !isBytes) {
    TBytes b;
    if (IntegerBytes(Value, b)) {
      TParamDesc::SetValue(Variant(std::move(b)));
      return;
    }
    if (vt == varUString || vt == varOleStr || vt == varString) {
      // Text for a binary parameter is encoded, not parsed as hex digits.
      TParamDesc::SetValue(Variant(TEncoding::Default().GetBytes(Value.AsString())));
      return;
    }
    TParamDesc::SetValue(Value);
    return;
  }
  const uint16_t t = FDataType;
  const bool textInput =
      FParamType == TParamDirection::pdInput &&
      (t == dtString || t == dtWideString || t == dtBytes || t == dtVarBytes || IsBlobType(t));
  // Byte arrays and blob references pass unconverted.
  if (!isBytes && !Value.IsByRef() &&
      (textInput || t == dtBlob || t == dtMemo || t == dtWideMemo)) {
    if (t == dtWideString || t == dtWideMemo || t == dtXML)
      TParamDesc::SetValue(Variant(Value.AsString()));
    else
      TParamDesc::SetValue(Variant(Value.AsAnsiString()));
    return;
  }
  TParamDesc::SetValue(Value);
}

String GetParamNameWODog(StringView Name) {
  // Only one leading sign is removed: "@@x" becomes "@x".
  if (!Name.empty() && Name[0] == u'@') return String(Name.substr(1, 1000));
  return String(Name);
}

} // namespace lorq
