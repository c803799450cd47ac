#include "tds/TdsTypeMaps.h"

#include "tds/platform/Tds7Consts.h"

namespace lorq {

namespace {

constexpr std::array<uint16_t, 256> MakeTdsTypeToDataType() {
  std::array<uint16_t, 256> t{};
  struct Pair {
    uint8_t Token;
    uint16_t DataType;
  };
  constexpr Pair pairs[] = {
      {0x22, 31}, {0x23, 32}, {0x24, 39}, {0x25, 28}, {0x26, 10}, {0x27, 1},  {0x28, 21},
      {0x29, 22}, {0x2A, 24}, {0x2B, 25}, {0x2D, 27}, {0x2F, 1},  {0x30, 11}, {0x32, 26},
      {0x34, 8},  {0x38, 9},  {0x3A, 23}, {0x3B, 15}, {0x3C, 18}, {0x3D, 23}, {0x3E, 16},
      {0x62, 34}, {0x63, 33}, {0x68, 26}, {0x6A, 20}, {0x6C, 20}, {0x6D, 16}, {0x6E, 18},
      {0x6F, 23}, {0x7A, 18}, {0x7F, 10}, {0xA5, 28}, {0xA7, 1},  {0xAD, 27}, {0xAF, 1},
      {0xE7, 3},  {0xEF, 3},  {0xF0, 31}, {0xF1, 41}, {0xF3, 38},
  };
  for (const Pair& p : pairs)
    t[p.Token] = p.DataType;
  return t;
}

} // namespace

const std::array<uint16_t, 256> TdsTypeToDataType = MakeTdsTypeToDataType();

// Indexed by internal data type 0..41.
const std::array<uint8_t, TdsDataTypeCount> DataTypeToTdsType70 = {
    0x1F, 0xA7, 0xA7, 0xE7, 0xE7, 0,    0,    0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26,
    0x26, 0x6D, 0x6D, 0x6D, 0x6E, 0x6D, 0x6C, 0x6F, 0x6F, 0x6F, 0x6F, 0,    0x68, 0xA5,
    0xA5, 0,    0xA5, 0x22, 0x23, 0x63, 0xE7, 0,    0,    0xA5, 0xF3, 0x24, 0,    0xE7,
};

// From 7.2 large values travel as the max forms and variants as sql_variant. SQL time stamps
// stay datetime, and those with an offset go as text (which the server converts), since 7.2 has
// neither datetime2 nor datetimeoffset.
const std::array<uint8_t, TdsDataTypeCount> DataTypeToTdsType72 = [] {
  auto t = DataTypeToTdsType70;
  t[25] = 0xE7;
  t[31] = 0xA5;
  t[32] = 0xA7;
  t[33] = 0xE7;
  t[34] = 0x62;
  return t;
}();

// From 7.3 dates, times and SQL time stamps have their own tokens.
const std::array<uint8_t, TdsDataTypeCount> DataTypeToTdsType73 = [] {
  auto t = DataTypeToTdsType72;
  t[21] = 0x28;
  t[22] = 0x29;
  t[24] = 0x2A;
  t[25] = 0x2B;
  return t;
}();

const std::array<uint8_t, TdsDataTypeCount> DataTypeToUserType = {
    0,  0,  0,  0, 0, 0,  0, 5, 6, 7, 42, 5, 44, 42, 46, 23, 8, 8, 11, 26, 26,
    37, 38, 12, 0, 0, 16, 0, 0, 0, 0, 0,  0, 0,  0,  0,  0,  0, 0, 0,  0,  0,
};

const std::array<uint8_t, TdsDataTypeCount>& DataTypeToTdsTypeFor(uint32_t TdsVersion) {
  if (!HasTds72(TdsVersion)) return DataTypeToTdsType70;
  if (!HasTds73(TdsVersion)) return DataTypeToTdsType72;
  return DataTypeToTdsType73;
}

} // namespace lorq
