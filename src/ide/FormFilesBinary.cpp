// The binary form format: reader over a bounds-checked cursor, writer, and the resource header.
#include <bit>
#include <cfloat>
#include <cstring>

#include "ide/FormFiles.h"
#include "rtl/Strings.h"

namespace lorq {

// The reader and writer copy ten raw bytes between the stream and a long double, so the type's
// memory layout must be the stored one.
static_assert(LDBL_MANT_DIG == 64, "extended values are stored in the x87 80-bit long double");

namespace {

[[noreturn]] void Fail(size_t offset, const char* what) {
  throw EFormFileError(
      Format(u"Invalid form file at offset %d: %s", static_cast<int64_t>(offset), what));
}

// Reads the stream; every read checks what is left first.
class Cursor {
public:
  // Keeps a pointer only: the bytes must outlive the cursor. FPos never passes FSize, so Left()
  // cannot wrap around.
  Cursor(const uint8_t* p, size_t n) : FData(p), FSize(n) {}
  size_t Pos() const { return FPos; }
  size_t Left() const { return FSize - FPos; }
  // Compares with what is left instead of adding n to the position, which could overflow for a
  // huge n.
  void Need(size_t n) const {
    if (n > Left()) Fail(FPos, "unexpected end of data");
  }
  uint8_t Peek() const {
    Need(1);
    return FData[FPos];
  }
  uint8_t U8() {
    Need(1);
    return FData[FPos++];
  }
  // Lowest byte first: 34 12 gives 0x34 | 0x12 << 8 = 0x1234. n may be at most 8.
  uint64_t LE(size_t n) {
    Need(n);
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
      v |= static_cast<uint64_t>(FData[FPos + i]) << (8 * i);
    FPos += n;
    return v;
  }
  // The pointer leads into the source bytes; callers copy what they keep.
  const uint8_t* Take(size_t n) {
    Need(n);
    const uint8_t* p = FData + FPos;
    FPos += n;
    return p;
  }
  std::string ShortString() {
    size_t n = U8();
    const uint8_t* p = Take(n);
    return std::string(reinterpret_cast<const char*>(p), n);
  }
  // A four-byte length followed by that many units of unit bytes, checked before allocation.
  size_t Length(size_t unit) {
    // Remembers where the length stood, so the error points at it and not past it. Dividing avoids
    // an overflow in n * unit: with 10 bytes left and two-byte units, 10 / 2 = 5, so a length of 6
    // fails.
    size_t at = FPos;
    uint64_t n = LE(4);
    if (n > Left() / unit) Fail(at, "length past the end of the data");
    return static_cast<size_t>(n);
  }

private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

class BinaryReader {
public:
  BinaryReader(const uint8_t* p, size_t n) : FIn(p, n) {}

  // The size test comes first so that a file shorter than four bytes is reported as lacking the
  // signature. The root must use up all the data.
  TFormObject Root() {
    if (FIn.Left() < 4 || std::memcmp(FIn.Take(4), "TPF0", 4) != 0) Fail(0, "no TPF0 signature");
    TFormObject root = Object(0);
    if (FIn.Left() != 0) Fail(FIn.Pos(), "data after the root object");
    return root;
  }

private:
  // Bounds the recursion, and with it the stack a damaged file can use. The root has depth 0, so
  // depth 127 is the last one accepted.
  void Deeper(int depth) const {
    if (depth >= kMaxFormDepth) Fail(FIn.Pos(), "nesting too deep");
  }

  TFormObject Object(int depth) {
    Deeper(depth);
    TFormObject o;
    // The same byte is either a prefix or the length of the class name. F2 is a prefix with flag
    // 2, so a position value follows; 05 starts a five-letter class name. Hence a name of 240
    // bytes or more needs a prefix before it.
    if ((FIn.Peek() & 0xF0) == 0xF0) {
      size_t at = FIn.Pos();
      o.Flags = FIn.U8() & 0x0F;
      if (o.Flags & ~(ffInherited | ffChildPos | ffInline)) Fail(at, "unknown filer flags");
      if (o.Flags & ffChildPos) {
        TFormValue v = Value(depth + 1);
        if (v.Kind != TValueType::vaInt8 && v.Kind != TValueType::vaInt16 &&
            v.Kind != TValueType::vaInt32)
          Fail(at, "child position is not an integer");
        o.ChildPos = static_cast<int32_t>(v.Int);
      }
    }
    o.ClassName = FIn.ShortString();
    o.Name = FIn.ShortString();
    o.Properties = Properties(depth);
    // A zero where the next child's prefix or name length would stand ends the children. Peek
    // leaves a nonzero byte for Object to read.
    while (FIn.Peek() != 0)
      o.Children.push_back(Object(depth + 1));
    FIn.U8();
    return o;
  }

  std::vector<TFormProperty> Properties(int depth) {
    std::vector<TFormProperty> props;
    // A name length of zero ends the properties, so no property can have an empty name.
    while (FIn.Peek() != 0) {
      TFormProperty p;
      p.Name = FIn.ShortString();
      p.Value = Value(depth + 1);
      props.push_back(std::move(p));
    }
    FIn.U8();
    return props;
  }

  TFormValue Value(int depth) {
    Deeper(depth);
    size_t at = FIn.Pos();
    TFormValue v;
    v.Kind = static_cast<TValueType>(FIn.U8());
    switch (v.Kind) {
    case TValueType::vaNull:
    case TValueType::vaFalse:
    case TValueType::vaTrue:
    case TValueType::vaNil:
      break;
    case TValueType::vaList:
      // The end mark is the same zero byte as the vaNull tag, so a list cannot contain a null.
      while (FIn.Peek() != 0)
        v.List.push_back(Value(depth + 1));
      FIn.U8();
      break;
    case TValueType::vaInt8:
      // The cast to a signed type extends the sign: FE becomes -2, not 254.
      v.Int = static_cast<int8_t>(FIn.U8());
      break;
    case TValueType::vaInt16:
      v.Int = static_cast<int16_t>(FIn.LE(2));
      break;
    case TValueType::vaInt32:
      v.Int = static_cast<int32_t>(FIn.LE(4));
      break;
    case TValueType::vaInt64:
    case TValueType::vaQWord:
    case TValueType::vaCurrency:
      // A vaQWord of 2^63 or more appears negative in Int; its bits are intact.
      v.Int = static_cast<int64_t>(FIn.LE(8));
      break;
    case TValueType::vaExtended:
      // Fills the ten value bytes only; the rest of the long double is padding.
      std::memcpy(&v.Float, FIn.Take(10), 10);
      break;
    case TValueType::vaSingle:
      v.Float = std::bit_cast<float>(static_cast<uint32_t>(FIn.LE(4)));
      break;
    case TValueType::vaDate:
      v.Float = std::bit_cast<double>(FIn.LE(8));
      break;
    case TValueType::vaString:
    case TValueType::vaIdent:
      v.Text = FIn.ShortString();
      break;
    case TValueType::vaLString:
    case TValueType::vaUTF8String: {
      size_t n = FIn.Length(1);
      const uint8_t* p = FIn.Take(n);
      v.Text.assign(reinterpret_cast<const char*>(p), n);
      break;
    }
    case TValueType::vaWString:
    case TValueType::vaUString: {
      // The length counts 16-bit units, not bytes, so twice as many bytes are taken. The units are
      // put together low byte first, whatever the machine's order.
      size_t n = FIn.Length(2);
      const uint8_t* p = FIn.Take(n * 2);
      v.Wide.resize(n);
      for (size_t i = 0; i < n; ++i)
        v.Wide[i] = static_cast<Char>(p[2 * i] | (p[2 * i + 1] << 8));
      break;
    }
    case TValueType::vaBinary: {
      size_t n = FIn.Length(1);
      const uint8_t* p = FIn.Take(n);
      v.Binary.assign(p, p + n);
      break;
    }
    case TValueType::vaSet:
      // The names follow one another without a count; an empty one ends the set.
      for (;;) {
        std::string s = FIn.ShortString();
        if (s.empty()) break;
        v.Set.push_back(std::move(s));
      }
      break;
    case TValueType::vaCollection:
      while (FIn.Peek() != 0) {
        // Each item is a list tag followed by properties with their own end mark; one more zero
        // ends the collection. Items with anything before the list tag are refused.
        if (FIn.U8() != static_cast<uint8_t>(TValueType::vaList))
          Fail(FIn.Pos() - 1, "collection item is not a list");
        // Properties does not check the depth itself, so the item's level is checked here.
        Deeper(depth + 1);
        v.Items.push_back(Properties(depth + 1));
      }
      FIn.U8();
      break;
    default:
      Fail(at, "unknown value type");
    }
    return v;
  }

  Cursor FIn;
};

// Mirror of BinaryReader that appends to Out. It refuses values whose bytes would be read back as
// something else, such as an end mark. When it raises, Out holds a partial form, which
// WriteBinaryForm discards.
class BinaryWriter {
public:
  TBytes Out;

  void Byte(uint8_t b) { Out.push_back(b); }
  void LE(uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i)
      Out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void ShortString(const std::string& s, const char* what) {
    if (s.size() > 255) throw EFormFileError(Format(u"%s longer than 255 bytes", what));
    Byte(static_cast<uint8_t>(s.size()));
    Out.insert(Out.end(), s.begin(), s.end());
  }
  void Length(size_t n) {
    if (n > 0xFFFFFFFFu) throw EFormFileError(u"Value longer than 4 GB");
    LE(n, 4);
  }

  void Object(const TFormObject& o) {
    if (o.Flags & ~(ffInherited | ffChildPos | ffInline))
      throw EFormFileError(u"Unknown filer flags");
    // ChildPos is written only with its flag. Flags 2 and position 5 give F2 02 05: the prefix,
    // the vaInt8 tag and the value. With no flags the prefix is left out altogether.
    if (o.Flags) {
      Byte(0xF0 | o.Flags);
      if (o.Flags & ffChildPos) Value(TFormValue::Integer(o.ChildPos));
    } else if (o.ClassName.size() >= 0xF0) {
      // Its length byte would read back as filer flags.
      throw EFormFileError(u"Class name too long");
    }
    ShortString(o.ClassName, "Class name");
    ShortString(o.Name, "Component name");
    Properties(o.Properties);
    for (const auto& c : o.Children)
      Object(c);
    Byte(0);
  }

  void Properties(const std::vector<TFormProperty>& props) {
    for (const auto& p : props) {
      // Its zero length byte would end the property list and leave the value to be misread.
      if (p.Name.empty()) throw EFormFileError(u"Empty property name");
      ShortString(p.Name, "Property name");
      Value(p.Value);
    }
    Byte(0);
  }

  // Checks the range before writing anything, since LE would silently drop the high bytes. A
  // negative number goes out in two's complement: -2 in two bytes is FE FF.
  void IntOf(TValueType k, int64_t v, int64_t lo, int64_t hi, size_t n) {
    if (v < lo || v > hi) throw EFormFileError(u"Integer out of range for its value type");
    Byte(static_cast<uint8_t>(k));
    LE(static_cast<uint64_t>(v), n);
  }

  void Value(const TFormValue& v) {
    switch (v.Kind) {
    case TValueType::vaNull:
    case TValueType::vaFalse:
    case TValueType::vaTrue:
    case TValueType::vaNil:
      Byte(static_cast<uint8_t>(v.Kind));
      break;
    case TValueType::vaList:
      Byte(static_cast<uint8_t>(v.Kind));
      for (const auto& e : v.List) {
        // A null inside a list would end it early.
        if (e.Kind == TValueType::vaNull) throw EFormFileError(u"Null value inside a list");
        Value(e);
      }
      Byte(0);
      break;
    case TValueType::vaInt8:
      IntOf(v.Kind, v.Int, INT8_MIN, INT8_MAX, 1);
      break;
    case TValueType::vaInt16:
      IntOf(v.Kind, v.Int, INT16_MIN, INT16_MAX, 2);
      break;
    case TValueType::vaInt32:
      IntOf(v.Kind, v.Int, INT32_MIN, INT32_MAX, 4);
      break;
    case TValueType::vaInt64:
    case TValueType::vaQWord:
    case TValueType::vaCurrency:
      // The range is all of int64_t, so the check always passes, and a vaQWord kept as a negative
      // number writes its original bits.
      IntOf(v.Kind, v.Int, INT64_MIN, INT64_MAX, 8);
      break;
    case TValueType::vaExtended: {
      Byte(static_cast<uint8_t>(v.Kind));
      // The whole long double is copied out, but only its ten value bytes are written; the padding
      // stays behind.
      uint8_t raw[sizeof(long double)] = {};
      std::memcpy(raw, &v.Float, sizeof(long double));
      Out.insert(Out.end(), raw, raw + 10);
      break;
    }
    case TValueType::vaSingle:
      Byte(static_cast<uint8_t>(v.Kind));
      // Narrowing rounds a value that a float cannot hold exactly. One that was read from a
      // vaSingle returns unchanged, as widening it was exact.
      LE(std::bit_cast<uint32_t>(static_cast<float>(v.Float)), 4);
      break;
    case TValueType::vaDate:
      Byte(static_cast<uint8_t>(v.Kind));
      LE(std::bit_cast<uint64_t>(static_cast<double>(v.Float)), 8);
      break;
    case TValueType::vaString:
    case TValueType::vaIdent:
      Byte(static_cast<uint8_t>(v.Kind));
      ShortString(v.Text, "String");
      break;
    case TValueType::vaLString:
    case TValueType::vaUTF8String:
      Byte(static_cast<uint8_t>(v.Kind));
      Length(v.Text.size());
      Out.insert(Out.end(), v.Text.begin(), v.Text.end());
      break;
    case TValueType::vaWString:
    case TValueType::vaUString:
      Byte(static_cast<uint8_t>(v.Kind));
      Length(v.Wide.size());
      for (Char c : v.Wide)
        LE(c, 2);
      break;
    case TValueType::vaBinary:
      Byte(static_cast<uint8_t>(v.Kind));
      Length(v.Binary.size());
      Out.insert(Out.end(), v.Binary.begin(), v.Binary.end());
      break;
    case TValueType::vaSet:
      Byte(static_cast<uint8_t>(v.Kind));
      for (const auto& s : v.Set) {
        // The reader takes an empty name as the end of the set.
        if (s.empty()) throw EFormFileError(u"Empty set element");
        ShortString(s, "Set element");
      }
      Byte(0);
      break;
    case TValueType::vaCollection:
      Byte(static_cast<uint8_t>(v.Kind));
      for (const auto& item : v.Items) {
        Byte(static_cast<uint8_t>(TValueType::vaList));
        Properties(item);
      }
      Byte(0);
      break;
    default:
      throw EFormFileError(u"Unknown value type");
    }
  }
};

} // namespace

// Kinds must match first: 5 as vaInt8 differs from 5 as vaInt16. Then only the field that the kind
// uses is compared, so leftovers in the others do not matter. A NaN is unequal even to itself. The
// kinds that reach the default carry no data.
bool TFormValue::operator==(const TFormValue& o) const {
  if (Kind != o.Kind) return false;
  switch (Kind) {
  case TValueType::vaExtended:
  case TValueType::vaSingle:
  case TValueType::vaDate:
    return Float == o.Float;
  case TValueType::vaString:
  case TValueType::vaLString:
  case TValueType::vaUTF8String:
  case TValueType::vaIdent:
    return Text == o.Text;
  case TValueType::vaWString:
  case TValueType::vaUString:
    return Wide == o.Wide;
  case TValueType::vaBinary:
    return Binary == o.Binary;
  case TValueType::vaSet:
    return Set == o.Set;
  case TValueType::vaList:
    return List == o.List;
  case TValueType::vaCollection:
    return Items == o.Items;
  case TValueType::vaInt8:
  case TValueType::vaInt16:
  case TValueType::vaInt32:
  case TValueType::vaInt64:
  case TValueType::vaQWord:
  case TValueType::vaCurrency:
    return Int == o.Int;
  default:
    return true;
  }
}

// 127 becomes vaInt8, 128 vaInt16 and 40000 vaInt32, because it exceeds 32767.
TFormValue TFormValue::Integer(int64_t v) {
  TFormValue r;
  r.Int = v;
  if (v >= INT8_MIN && v <= INT8_MAX)
    r.Kind = TValueType::vaInt8;
  else if (v >= INT16_MIN && v <= INT16_MAX)
    r.Kind = TValueType::vaInt16;
  else if (v >= INT32_MIN && v <= INT32_MAX)
    r.Kind = TValueType::vaInt32;
  else
    r.Kind = TValueType::vaInt64;
  return r;
}

TFormValue TFormValue::Ident(std::string name) {
  TFormValue r;
  r.Kind = TValueType::vaIdent;
  r.Text = std::move(name);
  return r;
}

TFormValue TFormValue::Boolean(bool b) {
  TFormValue r;
  r.Kind = b ? TValueType::vaTrue : TValueType::vaFalse;
  return r;
}

// vaString has a one-byte length, so 255 ASCII bytes still fit and 256 need vaLString. A single
// byte from 0x80 up makes the whole text wide, whatever its length. Empty text counts as ASCII.
TFormValue TFormValue::Str(std::string utf8) {
  TFormValue r;
  bool ascii = true;
  for (unsigned char c : utf8)
    ascii = ascii && c < 0x80;
  if (ascii) {
    r.Kind = utf8.size() <= 255 ? TValueType::vaString : TValueType::vaLString;
    r.Text = std::move(utf8);
  } else {
    r.Kind = TValueType::vaWString;
    r.Wide = Utf8ToString(utf8);
  }
  return r;
}

// Letter case matters, and the first match wins. The pointer leads into Properties and is invalid
// once that vector is changed or destroyed.
const TFormProperty* TFormObject::FindProperty(std::string_view name) const {
  for (const auto& p : Properties)
    if (p.Name == name) return &p;
  return nullptr;
}

TFormObject ReadBinaryForm(const uint8_t* data, size_t size) {
  return BinaryReader(data, size).Root();
}

TBytes WriteBinaryForm(const TFormObject& root) {
  BinaryWriter w;
  w.Out = {'T', 'P', 'F', '0'};
  w.Object(root);
  // The move is spelled out because a member of a local object would otherwise be copied on
  // return.
  return std::move(w.Out);
}

std::string ObjectBinaryToText(const TBytes& binary) {
  return WriteFormText(ReadBinaryForm(binary));
}

TBytes ObjectTextToBinary(std::string_view text) {
  return WriteBinaryForm(ReadFormText(text));
}

// Looks at three bytes only. That is enough to tell it from a bare form, which starts with "T".
bool HasFormResourceHeader(const TBytes& file) {
  return file.size() >= 3 && file[0] == 0xFF && file[1] == 0x0A && file[2] == 0x00;
}

// With the name "A" the header takes 3 + 2 + 2 + 4 = 11 bytes. The form itself is not examined,
// only copied.
TFormResource ReadFormResource(const TBytes& file) {
  Cursor in(file.data(), file.size());
  if (!HasFormResourceHeader(file)) Fail(0, "no FF 0A 00 resource header");
  in.Take(3);
  TFormResource res;
  for (;;) {
    uint8_t c = in.U8();
    if (c == 0) break;
    // Tested after the zero byte, so a name of exactly 255 characters passes and a 256th one
    // fails.
    if (res.Name.size() == 255) Fail(in.Pos() - 1, "resource name not terminated");
    res.Name.push_back(static_cast<char>(c));
  }
  res.Flags = static_cast<uint16_t>(in.LE(2));
  size_t at = in.Pos();
  uint64_t size = in.LE(4);
  // Must match exactly: both a cut-off form and extra bytes after it are refused.
  if (size != in.Left()) Fail(at, "resource size does not match the data that follows");
  const uint8_t* p = in.Take(static_cast<size_t>(size));
  res.Form.assign(p, p + size);
  return res;
}

// A zero inside the name would end it early when read, shifting the flags and size. The limits
// match what ReadFormResource accepts.
TBytes WriteFormResource(const TFormResource& res) {
  if (res.Name.size() > 255 || res.Name.find('\0') != std::string::npos)
    throw EFormFileError(u"Invalid resource name");
  if (res.Form.size() > 0xFFFFFFFFu) throw EFormFileError(u"Form longer than 4 GB");
  BinaryWriter w;
  w.Out = {0xFF, 0x0A, 0x00};
  w.Out.insert(w.Out.end(), res.Name.begin(), res.Name.end());
  w.Byte(0);
  w.LE(res.Flags, 2);
  w.LE(res.Form.size(), 4);
  w.Out.insert(w.Out.end(), res.Form.begin(), res.Form.end());
  return std::move(w.Out);
}

} // namespace lorq
