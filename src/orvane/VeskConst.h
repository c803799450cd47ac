#pragma once
// The dataset-binding tool's shared enumerations and texts: IDE personalities, the products whose
// help the tool looks for, and the field-type numbers its bindings are grouped by.
#include <array>
#include <cstdint>

#include "ide/ComponentModel.h"
#include "rtl/Types.h"

namespace lorq {

// Its member names name the personality sections of the configuration file.
enum class TPersonality : uint8_t { prVCL = 0, prCLR = 1, prCLX = 2 };
inline constexpr int kPersonalityCount = 3;
StringView PersonalityName(TPersonality p);

// The products whose installed help the tool looks for, in the order it tries them.
inline constexpr std::array<StringView, 4> Products = {u"Bivo", u"Keswa", u"Tamri", u"Lorq"};

// The IDE's field-type enumeration (kFieldTypeCount members): its member names by ordinal.
StringView FieldTypeName(int ordinal);

inline constexpr StringView kConfigFileName = u"Orvane.cfg";
inline constexpr StringView kDebugLogFileName = u"Orvane_ErrorEvents.log";

} // namespace lorq
