#pragma once
// The 26 ASN.1 data types of the schema language, the value record of a node and its status flags.
#include <cstdint>
#include <initializer_list>

#include "rtl/Types.h"

namespace lorq {

enum class TVyASN1DataType : uint8_t {
  dtAny = 0,
  dtArray = 1,
  dtChoice = 2,
  dtCollapsedChoice = 3, // a CHOICE of simple types, collapsed into one node by the parser
  dtBool = 4,
  dtInt = 5,
  dtBit = 6,
  dtOctStr = 7,
  dtNull = 8,
  dtOID = 9,
  dtEnum = 10,
  dtUTF8Str = 11,
  dtNumericStr = 12,
  dtPrintableStr = 13,
  dtTeletexStr = 14,
  dtVideotexStr = 15,
  dtIA5Str = 16,
  dtGraphicStr = 17,
  dtVisibleStr = 18,
  dtGeneralStr = 19,
  dtUniversalStr = 20,
  dtBMPStr = 21,
  dtUTCTime = 22,
  dtGenTime = 23,
  dtSeq = 24,
  dtSet = 25,
};

inline constexpr int ASN1DataTypeCount = 26;

// One row of the type table: the universal tag byte and the schema keyword.
struct TASN1ClassInfo {
  uint8_t No;
  const char16_t* Desc;
};

extern const TASN1ClassInfo ASN1ClassInfos[ASN1DataTypeCount];

constexpr int Ord(TVyASN1DataType t) {
  return static_cast<int>(t);
}
inline uint8_t UniversalTag(TVyASN1DataType t) {
  return ASN1ClassInfos[Ord(t)].No;
}
// The eleven character string types, UTF8String to BMPString.
constexpr bool IsStringType(TVyASN1DataType t) {
  return Ord(t) >= Ord(TVyASN1DataType::dtUTF8Str) && Ord(t) <= Ord(TVyASN1DataType::dtBMPStr);
}
// The string types whose content is an 8-bit string in the platform code page.
constexpr bool IsAnsiStringType(TVyASN1DataType t) {
  return Ord(t) >= Ord(TVyASN1DataType::dtNumericStr) &&
         Ord(t) <= Ord(TVyASN1DataType::dtGeneralStr);
}

// The types whose element may have a body of elements in the schema.
constexpr bool HasBody(TVyASN1DataType t) {
  return t == TVyASN1DataType::dtArray || t == TVyASN1DataType::dtChoice ||
         t == TVyASN1DataType::dtBit || t == TVyASN1DataType::dtOctStr ||
         t == TVyASN1DataType::dtSeq || t == TVyASN1DataType::dtSet;
}

// A set of data types, bit n for member n.
class TVyASN1DataTypes {
public:
  constexpr TVyASN1DataTypes() = default;
  constexpr TVyASN1DataTypes(std::initializer_list<TVyASN1DataType> types) {
    for (auto t : types)
      FBits |= 1u << Ord(t);
  }
  constexpr bool Contains(TVyASN1DataType t) const { return (FBits >> Ord(t)) & 1u; }
  constexpr void Include(TVyASN1DataType t) { FBits |= 1u << Ord(t); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint32_t Bits() const { return FBits; }
  constexpr bool operator==(const TVyASN1DataTypes&) const = default;

private:
  uint32_t FBits = 0;
};

enum class TVyLexemStatus : uint8_t {
  lsRawData = 0,     // Data holds a whole element, written unchanged
  lsEmpty = 1,       // the node has no value (the element is absent)
  lsImplicit = 2,    // the schema marked the element IMPLICIT
  lsOptional = 3,    // the schema marked the element OPTIONAL
  lsExternalData = 4 // the content is supplied outside the encoder
};

class TVyLexemStatuses {
public:
  constexpr TVyLexemStatuses() = default;
  constexpr TVyLexemStatuses(std::initializer_list<TVyLexemStatus> flags) {
    for (auto f : flags)
      Include(f);
  }
  constexpr bool Contains(TVyLexemStatus f) const { return (FBits >> static_cast<int>(f)) & 1u; }
  constexpr void Include(TVyLexemStatus f) {
    FBits = static_cast<uint8_t>(FBits | (1u << static_cast<int>(f)));
  }
  constexpr void Exclude(TVyLexemStatus f) {
    FBits = static_cast<uint8_t>(FBits & ~(1u << static_cast<int>(f)));
  }
  constexpr void Set(TVyLexemStatus f, bool on) { on ? Include(f) : Exclude(f); }
  constexpr uint8_t Bits() const { return FBits; }
  constexpr bool operator==(const TVyLexemStatuses&) const = default;

private:
  uint8_t FBits = 0;
};

// Where a node's element lies in the source, and what a value writer prepared for it.
struct TVyLexemValue {
  TBytes Data;            // content set by a writer; with lsRawData a whole element
  int64_t Offset = 0;     // first header byte (absolute stream position), or output position
  int64_t Size = 0;       // content length
  int32_t HeaderSize = 0; // header bytes before the content (both headers of an explicit tag)
  TVyASN1DataType DataType = TVyASN1DataType::dtAny;
  bool Indefinite = false; // read with the indefinite length form, end not yet found

  // The same record without the data (which may be key material not to be copied around).
  TVyLexemValue Where() const {
    TVyLexemValue v;
    v.Offset = Offset;
    v.Size = Size;
    v.HeaderSize = HeaderSize;
    v.DataType = DataType;
    v.Indefinite = Indefinite;
    return v;
  }
};

} // namespace lorq
