#pragma once
// The records that pass between the request context and its readers: the TDS collation, one
// result column's metadata and one value read from an answer.
#include <cstdint>

#include "rtl/Types.h"
#include "tds/TdsConstTables.h"

namespace lorq {

// The 5-byte TDS collation: a 32-bit word (LCID in bits 0-19, comparison flags and version
// above), then the sort id.
struct TTdsCollation {
  uint8_t Bytes[5] = {};
  uint32_t LcidWord() const {
    return Bytes[0] | (Bytes[1] << 8) | (Bytes[2] << 16) | (static_cast<uint32_t>(Bytes[3]) << 24);
  }
  uint32_t Lcid() const { return LcidWord() & 0xFFFFF; }
  uint8_t SortId() const { return Bytes[4]; }
  bool operator==(const TTdsCollation&) const = default;
  // The form the session keeps: the LCID, flags 0xD0 in byte 2's high nibble, sort id 0.
  static TTdsCollation FromLcid(uint32_t Lcid);
};

// One column of a result (or the description of a RETURNVALUE or sql_variant value).
struct TTdsColumnInfo {
  String Name;
  String BaseColumnName;
  int32_t Size = 0; // maximum data length in bytes; 0xFFFF for the max types
  uint16_t Precision = 0;
  uint16_t Scale = 0;
  uint16_t ColumnOrdinal = 0;
  uint8_t TableNumber = 0;
  uint16_t FieldOrdinal = 0;
  String TableName; // text, ntext and image: the table the metadata names
  uint8_t TdsFieldType = 0;
  uint32_t UserType = 0;
  const TTdsTypeRec* TypeRec = nullptr;
  uint8_t FieldAttribute = 0;
  uint16_t Flags = 0;
  bool IsHidden = false;
  bool IsKey = false;
  bool IsExpression = false;
  bool IsTimestamp = false;
  bool IsOrderColumn = false;
  String UdtDatabase, UdtSchema, UdtTypeName, UdtAssemblyName;
  String XmlDatabase, XmlOwningSchema, XmlSchemaCollection;
  TTdsCollation Collation;
};

// One value as read from a row or a RETURNVALUE.
struct TTdsValueInfo {
  bool IsNull = false;
  bool IsPlp = false;
  TBytes Data;
};

} // namespace lorq
