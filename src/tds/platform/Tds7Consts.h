#pragma once
// The TDS 7 constants: the type table by type token, the RPC procedure names, the client versions
// sent in PRELOGIN, the code pages by SQL sort id and by LCID, the value lengths of the scaled
// time types and the table from Variant types to TDS types.
#include <array>
#include <cstdint>

#include "tds/TdsConstTables.h"
#include "tds/TdsTypes.h"

namespace lorq {

// Type tokens of TDS 7.
enum : uint8_t {
  TDS_NULL = 0x1F,
  TDS_IMAGE = 0x22,
  TDS_TEXT = 0x23,
  TDS_GUID = 0x24,
  TDS_VARBINARY = 0x25,
  TDS_INTN = 0x26,
  TDS_VARCHAR = 0x27,
  TDS_DATEN = 0x28,
  TDS_TIMEN = 0x29,
  TDS_DATETIME2N = 0x2A,
  TDS_DATETIMEOFFSETN = 0x2B,
  TDS_BINARY = 0x2D,
  TDS_CHAR = 0x2F,
  TDS_INT1 = 0x30,
  TDS_BIT = 0x32,
  TDS_INT2 = 0x34,
  TDS_DECIMAL = 0x37,
  TDS_INT4 = 0x38,
  TDS_DATETIM4 = 0x3A,
  TDS_FLT4 = 0x3B,
  TDS_MONEY = 0x3C,
  TDS_DATETIME = 0x3D,
  TDS_FLT8 = 0x3E,
  TDS_NUMERIC = 0x3F,
  TDS_SSVARIANT = 0x62,
  TDS_NTEXT = 0x63,
  TDS_BITN = 0x68,
  TDS_DECIMALN = 0x6A,
  TDS_NUMERICN = 0x6C,
  TDS_FLTN = 0x6D,
  TDS_MONEYN = 0x6E,
  TDS_DATETIMN = 0x6F,
  TDS_MONEY4 = 0x7A,
  TDS_INT8 = 0x7F,
  TDS_BIGVARBINARY = 0xA5,
  TDS_BIGVARCHAR = 0xA7,
  TDS_BIGBINARY = 0xAD,
  TDS_BIGCHAR = 0xAF,
  TDS_NVARCHAR = 0xE7,
  TDS_NCHAR = 0xEF,
  TDS_UDT = 0xF0,
  TDS_XML = 0xF1,
  TDS_TABLE = 0xF3,
};

// TDS versions as LOGIN7 and LOGINACK carry them.
enum : uint32_t {
  TDS70 = 0x70000000,
  TDS71 = 0x71000000,
  TDS71rev1 = 0x71000001,
  TDS72 = 0x72090002,
  TDS73A = 0x730A0003,
  TDS73B = 0x730B0003,
  TDS74 = 0x74000004,
};

// What a negotiated version has. From 7.1: collations. From 7.2: ALL_HEADERS, 8-byte row counts,
// 4-byte user types, PLP values, MARS, sql_variant and datetime2 parameters. From 7.3: the
// date, time, datetime2 and datetimeoffset types.
constexpr bool HasTds71(uint32_t Version) {
  return Version >= TDS71rev1;
}
constexpr bool HasTds72(uint32_t Version) {
  return Version >= TDS72;
}
constexpr bool HasTds73(uint32_t Version) {
  return Version >= TDS73A;
}

// Client versions sent in PRELOGIN VERSION: below TDS 7.2, and from 7.2 on.
inline constexpr uint32_t Tds7ClientVersion = 0x08000000;
inline constexpr uint32_t Tds72ClientVersion = 0x09000000;

const TTdsTypeTable& Tds7TypeTable();

// RPC procedure names by procedure id 1..15 (entry 0 empty).
extern const std::array<const Char*, 16> Tds7RpcProcNames;

// Code page by SQL sort id (0: no entry) and by the low 16 bits of a collation's LCID.
uint16_t CodePageBySortId(uint8_t SortId);
uint16_t CodePageByLcid(uint16_t Lcid);
// The code page of a collation's 8-bit text: a SQL collation's sort id decides it, else the LCID.
uint16_t CollationCodePage(const TTdsCollation& Collation);

// Value lengths by scale 0..7.
extern const std::array<uint8_t, 8> TimeLengthByScale;           // TIMEN
extern const std::array<uint8_t, 8> DateTime2LengthByScale;      // DATETIME2N
extern const std::array<uint8_t, 8> DateTimeOffsetLengthByScale; // DATETIMEOFFSETN

// TDS type for a Variant type code 0..0x102 (0: none).
inline constexpr int VariantTypeToTdsParamTypeSize = 0x103;
uint8_t VariantTypeToTdsParamType(uint16_t VarType);

inline constexpr Char SWindowsAuthenticationNotSupported[] =
    u"Windows Authentication is not supported";

} // namespace lorq
