#pragma once
// Unit functions of the SQL Server parameter descriptors that the TDS value writer needs too.
#include "rtl/SqlTypes.h"

namespace lorq {

// GUID text, braces optional and surrounding blanks ignored; anything but the 38-character
// registry form (after bracing) raises EConvertError.
TGUID StrToGUID(StringView S);

} // namespace lorq
