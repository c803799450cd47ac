#pragma once
// The provider enumeration of a connection and the provider names the component layer shows and
// accepts, the version enumerations of the provider families, and the conversions of OLE DB
// type and parameter-type codes to the record store's data types and parameter directions.
#include <cstdint>

#include "sqlserver/platform/QxAccess.h"

namespace lorq {

enum class TMSProvider : uint8_t { prAuto, prSQL, prNativeClient, prCompact, prDirect, prMSOLEDB };
enum class TCompactVersion : uint8_t { cvAuto, cv30, cv35, cv40 };
enum class TNativeClientVersion : uint8_t { ncAuto, nc2005, nc2008, nc2012 };
enum class TMSOLEDBVersion : uint8_t { oleAuto, ole18, ole19 };

// A value outside its enumeration raises an assertion failure.
String GetProviderName(TMSProvider Provider, TCompactVersion CompactVersion,
                       TNativeClientVersion NativeClientVersion, TMSOLEDBVersion MSOLEDBVersion);
TMSProvider GetProvider(StringView Name);
TCompactVersion GetCompactVersion(StringView Name);
TNativeClientVersion GetNativeClientVersion(StringView Name, TNativeClientVersion Default);
TMSOLEDBVersion GetMSOLEDBVersion(StringView Name, TMSOLEDBVersion Default);
bool IsCompactEdition(int ServerMajorVersion);

// False, with InternalType unchanged, for an OLE DB type without a conversion. Reserved has no
// effect.
bool ConvertOLEDBTypeToInternalFormat(uint16_t OLEDBType, bool IsLong, bool FixedLength,
                                      bool EnableBCD, bool EnableFMTBCD, bool FitsBCD,
                                      int32_t Precision, int32_t Scale, bool Unicode,
                                      bool WideMemos, bool Reserved, uint16_t& InternalType,
                                      TMSProvider Provider);
// DBPARAMTYPE to a direction. OUTPUT (3) maps to output: servers send it for procedures
// declared through other drivers, and an answer from the server is no programming error.
// Values outside the enumeration raise an assertion failure.
TParamDirection ConvertOLEDBParamTypeToQx(uint16_t ParamType);

} // namespace lorq
