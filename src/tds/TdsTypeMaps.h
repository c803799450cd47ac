#pragma once
// The TDS type maps: TDS type token to the data store's internal data type, and internal data
// type to the token and SQL Server user type a parameter is sent with. Here rather than in the
// SQL Server layer because the parameter encoder reads the user types too.
#include <array>
#include <cstdint>

namespace lorq {

inline constexpr int TdsDataTypeCount = 42;

// Internal data type by TDS type token (0: no mapping).
extern const std::array<uint16_t, 256> TdsTypeToDataType;
// TDS type token by internal data type, for servers below 7.2, at 7.2, and from 7.3 on.
extern const std::array<uint8_t, TdsDataTypeCount> DataTypeToTdsType70;
extern const std::array<uint8_t, TdsDataTypeCount> DataTypeToTdsType72;
extern const std::array<uint8_t, TdsDataTypeCount> DataTypeToTdsType73;
// SQL Server user type number by internal data type.
extern const std::array<uint8_t, TdsDataTypeCount> DataTypeToUserType;

// The token table for a negotiated TDS version.
const std::array<uint8_t, TdsDataTypeCount>& DataTypeToTdsTypeFor(uint32_t TdsVersion);

} // namespace lorq
