/*
 * Maps provider settings to provider names and back, and turns numeric OLE DB type and parameter
 * codes into the record store's types and directions. A name splits into a family, found by
 * GetProvider, and a version, found by that family's own function. Lookups by name fall back to an
 * automatic value or the caller's default, while GetProviderName and ConvertOLEDBParamTypeToQx
 * raise through Fail. The functions share no state, so they can be called in any order.
 */
#include "sqlserver/Providers.h"

#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "sqlserver/platform/MSConsts.h"

namespace lorq {

namespace {
// Assertion failures of this unit name it, as the family's other units do.
[[noreturn]] void Fail(const String& Msg, int Line) {
  // Line is the caller's __LINE__, so the message points at the failed check and not at this
  // helper.
  throw EAssertionFailed(Format(u"%s (Kavest, line %d)", Msg, Line));
}
} // namespace

// Only the version argument of the chosen family is looked at. The automatic settings share a name
// with a concrete one, so they do not survive a round trip: prAuto gives the name that GetProvider
// reads back as prSQL.
String GetProviderName(TMSProvider Provider, TCompactVersion CompactVersion,
                       TNativeClientVersion NativeClientVersion, TMSOLEDBVersion MSOLEDBVersion) {
  switch (Provider) {
  case TMSProvider::prAuto:
  case TMSProvider::prSQL:
    return SProviderSQLOLEDB;
  case TMSProvider::prNativeClient:
    switch (NativeClientVersion) {
    case TNativeClientVersion::ncAuto:
    case TNativeClientVersion::nc2005:
      return SProviderNativeClient;
    case TNativeClientVersion::nc2008:
      return SProviderNativeClient10;
    case TNativeClientVersion::nc2012:
      return SProviderNativeClient11;
    }
    break;
  case TMSProvider::prCompact:
    switch (CompactVersion) {
    case TCompactVersion::cvAuto:
    case TCompactVersion::cv40:
      return SProviderCompact40;
    case TCompactVersion::cv30:
      return SProviderCompact;
    case TCompactVersion::cv35:
      return SProviderCompact35;
    }
    break;
  case TMSProvider::prDirect:
    return SProviderTDS;
  case TMSProvider::prMSOLEDB:
    switch (MSOLEDBVersion) {
    case TMSOLEDBVersion::oleAuto:
    case TMSOLEDBVersion::ole18:
      return SProviderMSOLEDBSQL;
    case TMSOLEDBVersion::ole19:
      return SProviderMSOLEDBSQL19;
    }
    break;
  }
  // A version that matches no inner case breaks out to here, as does a provider without a case.
  Fail(u"Invalid provider or version", __LINE__);
}

TMSProvider GetProvider(StringView Name) {
  // Only the argument is upper-cased, so the name constants must be upper case themselves to
  // match.
  const String up = UpperCase(Name);
  if (up == SProviderTDS) return TMSProvider::prDirect;
  if (up == SProviderSQLOLEDB) return TMSProvider::prSQL;
  if (up == SProviderMSOLEDBSQL || up == SProviderMSOLEDBSQL19) return TMSProvider::prMSOLEDB;
  if (up == SProviderNativeClient || up == SProviderNativeClient10 || up == SProviderNativeClient11)
    return TMSProvider::prNativeClient;
  if (up == SProviderCompact || up == SProviderCompact35 || up == SProviderCompact40)
    return TMSProvider::prCompact;
  return TMSProvider::prAuto;
}

TCompactVersion GetCompactVersion(StringView Name) {
  const String up = UpperCase(Name);
  // The name without a version number means cv30, although GetProviderName turns cvAuto into the
  // 4.0 name.
  if (up == SProviderCompact) return TCompactVersion::cv30;
  if (up == SProviderCompact35) return TCompactVersion::cv35;
  if (up == SProviderCompact40) return TCompactVersion::cv40;
  return TCompactVersion::cvAuto;
}

TNativeClientVersion GetNativeClientVersion(StringView Name, TNativeClientVersion Default) {
  const String up = UpperCase(Name);
  if (up == SProviderNativeClient11) return TNativeClientVersion::nc2012;
  if (up == SProviderNativeClient10) return TNativeClientVersion::nc2008;
  // ncAuto and nc2005 share one name, so only Default can tell them apart. A Default of nc2008
  // with that name gives ncAuto, because the name contradicts it.
  return Default == TNativeClientVersion::nc2005 ? TNativeClientVersion::nc2005
                                                 : TNativeClientVersion::ncAuto;
}

TMSOLEDBVersion GetMSOLEDBVersion(StringView Name, TMSOLEDBVersion Default) {
  if (UpperCase(Name) == SProviderMSOLEDBSQL19) return TMSOLEDBVersion::ole19;
  // The same tie as for the native client: ole18 must come from Default, since its name is also
  // that of oleAuto.
  return Default == TMSOLEDBVersion::ole18 ? TMSOLEDBVersion::ole18 : TMSOLEDBVersion::oleAuto;
}

bool IsCompactEdition(int ServerMajorVersion) {
  return ServerMajorVersion == 3 || ServerMajorVersion == 4;
}

bool ConvertOLEDBTypeToInternalFormat(uint16_t OLEDBType, bool IsLong, bool FixedLength,
                                      bool EnableBCD, bool EnableFMTBCD, bool FitsBCD,
                                      int32_t Precision, int32_t Scale, bool Unicode,
                                      bool WideMemos, bool Reserved, uint16_t& InternalType,
                                      TMSProvider Provider) {
  (void)Reserved;
  const bool compact = Provider == TMSProvider::prCompact;
  uint16_t t;
  switch (OLEDBType) {
  case 2:
    t = dtInt16;
    break;
  case 3:
    t = dtInt32;
    break;
  case 4:
    t = dtSingle;
    break;
  case 5:
    t = dtFloat;
    break;
  case 6:
    t = dtCurrency;
    break;
  case 7:
    t = dtDateTime;
    break;
  case 11:
    t = dtBoolean;
    break;
  case 12:
    t = dtVariant;
    break;
  case 17:
    t = dtUInt8;
    break;
  case 18:
    t = compact ? dtUInt16 : dtInt32;
    break;
  case 19:
    t = compact ? dtUInt32 : dtInt32;
    break;
  case 20:
    t = dtInt64;
    break;
  case 21:
    t = dtUInt64;
    break;
  case 72:
    t = dtGuid;
    break;
  case 128:
    t = IsLong ? dtBlob : FixedLength ? dtBytes : dtVarBytes;
    break;
  case 129:
    t = IsLong ? dtMemo : dtString;
    break;
  case 130:
    // A long value becomes dtWideMemo only with both Unicode and WideMemos; a short one needs
    // Unicode alone.
    t = !IsLong ? (Unicode ? dtWideString : dtString)
                : (Unicode && WideMemos ? dtWideMemo : dtMemo);
    break;
  case 131:
    // The order of the tests decides. With FitsBCD and EnableBCD set, precision 10 and scale 4
    // give dtBCD even if EnableFMTBCD is on; precision 16 fails the first test and gives dtFMTBCD
    // when that is enabled. With both options off the result is dtFloat.
    if (FitsBCD && EnableBCD && Precision < 16 && Scale < 5)
      t = dtBCD;
    else if (EnableFMTBCD)
      t = dtFMTBCD;
    else if (FitsBCD || !EnableBCD)
      t = dtFloat;
    else
      t = dtBCD;
    break;
  case 132:
    t = dtBlob;
    break;
  case 133:
    t = dtDate;
    break;
  case 135:
    t = dtDateTime;
    break;
  case 141:
    t = dtXML;
    break;
  case 143:
    t = dtTable;
    break;
  case 145:
    t = dtTime;
    break;
  case 146:
    t = dtDateTime;
    break;
  default:
    return false;
  }
  InternalType = t;
  return true;
}

TParamDirection ConvertOLEDBParamTypeToQx(uint16_t ParamType) {
  switch (ParamType) {
  case 1:
    return TParamDirection::pdInput;
  case 2:
    return TParamDirection::pdInputOutput;
  case 3:
    return TParamDirection::pdOutput;
  case 4:
    return TParamDirection::pdResult;
  default:
    // An unknown code raises here, 0 included, whereas the type conversion above reports one by
    // returning false.
    Fail(Format(u"Invalid value %d", ParamType), __LINE__);
  }
}

} // namespace lorq
