#include "orvane/VeskConst.h"

#include "rtl/Exception.h"

namespace lorq {

StringView PersonalityName(TPersonality p) {
  switch (p) {
  case TPersonality::prVCL:
    return u"prVCL";
  case TPersonality::prCLR:
    return u"prCLR";
  case TPersonality::prCLX:
    return u"prCLX";
  }
  LORQ_ASSERT(!"unknown personality");
  return {};
}

StringView FieldTypeName(int ordinal) {
  static constexpr std::array<StringView, kFieldTypeCount> names = {
      u"ftUnknown",      u"ftString",      u"ftSmallint", u"ftInteger",       u"ftWord",
      u"ftBoolean",      u"ftFloat",       u"ftCurrency", u"ftBCD",           u"ftDate",
      u"ftTime",         u"ftDateTime",    u"ftBytes",    u"ftVarBytes",      u"ftAutoInc",
      u"ftBlob",         u"ftMemo",        u"ftGraphic",  u"ftFmtMemo",       u"ftParadoxOle",
      u"ftDBaseOle",     u"ftTypedBinary", u"ftCursor",   u"ftFixedChar",     u"ftWideString",
      u"ftLargeint",     u"ftADT",         u"ftArray",    u"ftReference",     u"ftDataSet",
      u"ftOraBlob",      u"ftOraClob",     u"ftVariant",  u"ftInterface",     u"ftIDispatch",
      u"ftGuid",         u"ftTimeStamp",   u"ftFMTBcd",   u"ftFixedWideChar", u"ftWideMemo",
      u"ftOraTimeStamp", u"ftOraInterval", u"ftLongWord", u"ftShortint",      u"ftByte",
      u"ftExtended",     u"ftConnection",  u"ftParams",   u"ftStream",        u"ftTimeStampOffset",
      u"ftObject",       u"ftSingle"};
  LORQ_ASSERT(ordinal >= 0 && ordinal < kFieldTypeCount);
  return names[static_cast<size_t>(ordinal)];
}

} // namespace lorq
