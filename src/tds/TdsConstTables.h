#pragma once
// The TDS constant tables: the TDS type table, ENVCHANGE names, fractional-second formats, small
// numeric tables and the shared error texts. Built once, read-only afterwards.
#include <array>
#include <cstdint>

#include "rtl/Types.h"

namespace lorq {

// One record per TDS type code; a code that is not defined has empty texts and zero fields.
struct TTdsTypeRec {
  String TypeName;
  String DisplayName;
  String SqlText;         // "%s" for a length, "%d,%d" for precision and scale
  int32_t LengthType = 0; // 0 fixed, 1 one-byte, 2 two-byte, 3 four-byte length
  int32_t MaxSize = 0;
  int32_t Precision = 0;
  int32_t Scale = 0;
  bool IsCharType = false;
  bool IsSingleByteChar = false;
  bool IsWide = false;
  bool Flag4 = false;
  bool AlwaysPlp[2] = {false, false}; // two one-byte flags under one name
  bool MayBePlp = false;
  bool HasTableName = false;
  bool IsXml = false;
  bool HasTextPointer = false;
  bool HasPrecisionScale = false;
  bool IsNullableFixed = false;
  bool HasMaxLengthParam = false;
  bool Flag14 = false;
  bool Flag15 = false;
  bool HasLengthInDeclaration = false;
  uint8_t VariantPropBytes = 0; // property bytes of a sql_variant of this base type: 0, 2 or 7
  bool Flag18 = false;
  bool Flag19 = false;
  bool Flag20 = false;
};

using TTdsTypeTable = std::array<TTdsTypeRec, 256>;

// One row of a type table in compact form, the one-byte fields as bits.
enum : uint32_t {
  tfCharType = 1u << 0,
  tfSingleByteChar = 1u << 1,
  tfWide = 1u << 2,
  tfFlag4 = 1u << 3,
  tfAlwaysPlp = 1u << 4,
  tfMayBePlp = 1u << 5,
  tfTableName = 1u << 6,
  tfXml = 1u << 7,
  tfTextPointer = 1u << 8,
  tfPrecisionScale = 1u << 9,
  tfNullableFixed = 1u << 10,
  tfMaxLengthParam = 1u << 11,
  tfFlag14 = 1u << 12,
  tfFlag15 = 1u << 13,
  tfLengthInDeclaration = 1u << 14,
  tfFlag18 = 1u << 15,
  tfFlag19 = 1u << 16,
  tfFlag20 = 1u << 17,
};
struct TTdsTypeRow {
  uint8_t Code;
  const Char* TypeName;
  const Char* DisplayName;
  const Char* SqlText;
  int32_t LengthType, MaxSize, Precision, Scale;
  uint32_t Flags;
  uint8_t VariantPropBytes;
};
// Zeroes every record of Table, then fills the rows.
void FillTdsTypeTable(TTdsTypeTable& Table, const TTdsTypeRow* Rows, size_t Count);

// The table of this unit (24 codes filled), built on first use.
const TTdsTypeTable& TdsTypeTable();
// Zeroes all records of a table, then fills the 24 rows of this unit.
void InitTdsTypeTable(TTdsTypeTable& Table);

// Indexed by ENVCHANGE type 1..20 (entry 0 unused and empty).
extern const std::array<const Char*, 21> TdsEnvChangeNames;
// Indexed by the number of fractional-second digits 0..7.
extern const std::array<const Char*, 8> TdsFractionFormats;
extern const std::array<int64_t, 8> TdsFractionDivisors; // 10^7 .. 10^0
extern const std::array<int64_t, 9> TdsPowersOfTen;      // 10^0 .. 10^8
// Entry i: decimal digits of 2^i less one, at least 1.
extern const std::array<uint8_t, 64> TdsDigitsForBits;

inline constexpr Char SObjectWasOpen[] =
    u"Object was open.\r\nCannot execute command in current transaction context until previous "
    u"opened DataSet is fetched to end";
inline constexpr Char SCannotCreateNewConnectionInTransaction[] =
    u"Cannot create new connection because in manual or distributed transaction mode";
inline constexpr Char SConnectionIsBusy[] = u"Connection is busy with results for another command";
inline constexpr Char SFieldIndexError[] = u"Field index out of range";

} // namespace lorq
