#pragma once
// Form files as the IDE keeps them: the binary streaming format ("TPF0"), the text layout the IDE
// writes, conversion both ways, and the 16-bit resource header that wraps a binary form on disk.
// Every reader here takes untrusted bytes: lengths, counts and nesting are checked before use and
// a damaged file raises EFormFileError, never a read out of range.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Exception.h"
#include "rtl/Types.h"

namespace lorq {

LORQ_DECLARE_EXCEPTION(EFormFileError, EReadError);

// The value kinds of the binary format, with their tag bytes.
enum class TValueType : uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
  vaUString = 21,
  vaQWord = 22,
};

// Filer flags of a streamed component (the high nibble of the prefix byte is always F).
enum TFilerFlag : uint8_t { ffInherited = 1, ffChildPos = 2, ffInline = 4 };

// Deepest nesting of objects, lists and collections that a reader accepts.
constexpr int kMaxFormDepth = 128;

struct TFormProperty;

// One streamed value. Only the fields of its kind are meaningful.
struct TFormValue {
  TValueType Kind = TValueType::vaNull;
  int64_t Int = 0;       // integer kinds; vaCurrency scaled by 10000; vaQWord as its bits
  long double Float = 0; // vaExtended, vaSingle, vaDate
  std::string Text;      // vaString, vaLString, vaUTF8String (bytes as stored), vaIdent
  String Wide;           // vaWString, vaUString
  TBytes Binary;
  std::vector<std::string> Set;
  std::vector<TFormValue> List;
  std::vector<std::vector<TFormProperty>> Items; // vaCollection: each item's properties

  bool operator==(const TFormValue& o) const;

  static TFormValue Integer(int64_t v); // in the smallest integer kind that holds it
  static TFormValue Ident(std::string name);
  static TFormValue Boolean(bool b);
  static TFormValue Str(std::string utf8); // 8-bit when ASCII, else wide
};

struct TFormProperty {
  std::string Name; // dotted for nested persistents ("Font.Name")
  TFormValue Value;
  bool operator==(const TFormProperty&) const = default;
};

// One streamed component with its properties and children, in stream order.
struct TFormObject {
  uint8_t Flags = 0; // TFilerFlag bits
  int32_t ChildPos = 0;
  std::string ClassName;
  std::string Name;
  std::vector<TFormProperty> Properties;
  std::vector<TFormObject> Children;

  bool operator==(const TFormObject&) const = default;
  const TFormProperty* FindProperty(std::string_view name) const;
};

// Binary form: "TPF0" followed by the root object.
TFormObject ReadBinaryForm(const uint8_t* data, size_t size);
inline TFormObject ReadBinaryForm(const TBytes& b) {
  return ReadBinaryForm(b.data(), b.size());
}
TBytes WriteBinaryForm(const TFormObject& root);

// Text form, UTF-8 (the ANSI code page here). The reader also takes the layout other tools write
// (any spacing, ")" and "}" on their own lines, exponent floats).
TFormObject ReadFormText(std::string_view text);
std::string WriteFormText(const TFormObject& root);

std::string ObjectBinaryToText(const TBytes& binary);
TBytes ObjectTextToBinary(std::string_view text);

// The resource header of a binary .dfm: FF 0A 00, the resource name up to a zero byte, two bytes
// of flags and the four-byte size of the form that follows.
struct TFormResource {
  std::string Name;
  uint16_t Flags = 0x1030;
  TBytes Form; // "TPF0..."
};
bool HasFormResourceHeader(const TBytes& file);
TFormResource ReadFormResource(const TBytes& file);
TBytes WriteFormResource(const TFormResource& res);

} // namespace lorq
