/*
 * Converts between the content octets of ASN.1 elements and program values such as text, integers,
 * object identifiers and times. When reading, a value record says where the content lies;
 * ContentStart checks that range against the stream, TContent or ReadContent fetches the octets,
 * and a decoding function interprets them. When writing, the octets are built in Value.Data
 * without a header, and Value.DataType must be set beforehand because it selects the encoding.
 * Both directions use matching text forms, so a change to one needs its counterpart. The only
 * state kept between calls is a per-thread cache of OID texts.
 */
#include "security/asn1/Asn1Values.h"

#include <cstring>
#include <limits>

#include "rtl/Encoding.h"
#include "rtl/Strings.h"
#include "rtl/TextConvert.h"
#include "security/VyError.h"
#include "security/asn1/Asn1OwnedBytes.h"

namespace lorq {

namespace {

using DT = TVyASN1DataType;

// Raised when the type or the value does not fit the requested conversion, as opposed to
// WrongFormat, which reports octets that are malformed or lie outside the stream.
[[noreturn]] void CannotConvert() {
  throw EVyError(TVyErrorCode::seCannotConvert);
}
[[noreturn]] void WrongFormat() {
  throw EVyError(TVyErrorCode::seWrongDataFormat);
}

// Guards the typed readers and writers: returns quietly if the node has one of the listed types
// and throws otherwise.
void Accept(const TVyLexemValue& v, std::initializer_list<DT> types) {
  for (DT t : types)
    if (v.DataType == t) return;
  CannotConvert();
}

String HexNoSeparator(const uint8_t* p, size_t n) {
  return BytesToHexStr(p, n, u"");
}

// UCS-4 big-endian octets to UTF-16; code points that UTF-16 cannot hold become U+FFFD.
String DecodeUCS4(const uint8_t* b, size_t n) {
  if (n % 4) WrongFormat();
  String s;
  s.reserve(n / 4);
  for (size_t i = 0; i < n; i += 4)
    AppendCodePoint(s, uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 |
                           b[i + 3]);
  return s;
}

// Writes four big-endian octets per code point, not per UTF-16 unit, so a surrogate pair such as
// U+1F600 becomes 00 01 F6 00. The reserve is therefore an upper bound.
TBytes EncodeUCS4(StringView s) {
  TBytes b;
  b.reserve(s.size() * 4);
  for (size_t i = 0; i < s.size();) {
    // NextCodePoint advances i past the units it consumed; the loop has no other increment.
    uint32_t cp = NextCodePoint(s, i);
    for (int shift = 24; shift >= 0; shift -= 8)
      b.push_back(static_cast<uint8_t>(cp >> shift));
  }
  return b;
}

// Takes each octet pair as one UTF-16 unit. Surrogates pass through as they are, unlike in
// DecodeUCS4, and an odd length is refused because the last unit would be incomplete.
String DecodeBMP(const uint8_t* b, size_t n) {
  if (n % 2) WrongFormat();
  String s;
  s.reserve(n / 2);
  for (size_t i = 0; i < n; i += 2)
    s.push_back(static_cast<Char>(b[i] << 8 | b[i + 1]));
  return s;
}

TBytes EncodeBMP(StringView s) {
  TBytes b;
  b.reserve(s.size() * 2);
  for (Char c : s) {
    b.push_back(static_cast<uint8_t>(c >> 8));
    b.push_back(static_cast<uint8_t>(c));
  }
  return b;
}

// T61String text: in certificates it holds ISO 8859-1 (other X.509 readers take it so), not the
// default code page; characters beyond U+00FF cannot be written.
String DecodeLatin1(const uint8_t* b, size_t n) {
  // Plain widening is enough because the first 256 Unicode code points equal ISO 8859-1.
  return String(b, b + n);
}

TBytes EncodeLatin1(StringView s) {
  TBytes b;
  b.reserve(s.size());
  for (Char c : s) {
    if (c > 0xFF) CannotConvert();
    b.push_back(static_cast<uint8_t>(c));
  }
  return b;
}

// Text of the character string types; false when the type is not one of them.
bool DecodeCharacterString(DT t, const uint8_t* b, size_t n, String& out) {
  // The order of these tests matters: dtTeletexStr also lies inside the range of IsAnsiStringType,
  // so it must be caught first or it would be decoded with the default code page.
  // EncodeCharacterString has the same order for the same reason.
  if (t == DT::dtUTF8Str) {
    out = Utf8ToString(b, n);
  } else if (t == DT::dtTeletexStr) {
    out = DecodeLatin1(b, n);
  } else if (IsAnsiStringType(t)) {
    out = TEncoding::Default().GetString(b, n);
  } else if (t == DT::dtUniversalStr) {
    out = DecodeUCS4(b, n);
  } else if (t == DT::dtBMPStr) {
    out = DecodeBMP(b, n);
  } else {
    return false;
  }
  return true;
}

// The inverse of DecodeCharacterString. When it returns false, out is untouched and WriteString
// falls back to hex pairs.
bool EncodeCharacterString(DT t, StringView s, TBytes& out) {
  if (t == DT::dtUTF8Str) {
    out = StringToUtf8Bytes(s);
  } else if (t == DT::dtTeletexStr) {
    out = EncodeLatin1(s);
  } else if (IsAnsiStringType(t)) {
    out = TEncoding::Default().GetBytes(s);
  } else if (t == DT::dtUniversalStr) {
    out = EncodeUCS4(s);
  } else if (t == DT::dtBMPStr) {
    out = EncodeBMP(s);
  } else {
    return false;
  }
  return true;
}

// A character that is not a hex digit counts as 0, so LooseHexPairs does not reject any text: "3G"
// yields 0x30.
int HexDigitOrZero(Char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Octet pairs, each optionally followed by one blank or colon ("3A 0F", "3A:0F", "3A0F").
TBytes LooseHexPairs(StringView s) {
  TBytes b;
  size_t i = 0;
  // i never passes s.size(), so the unsigned subtraction cannot wrap. A single digit left at the
  // end is dropped: "3A 0" yields just 3A.
  while (s.size() - i >= 2) {
    b.push_back(static_cast<uint8_t>(HexDigitOrZero(s[i]) << 4 | HexDigitOrZero(s[i + 1])));
    i += 2;
    if (i < s.size() && (s[i] == ' ' || s[i] == ':')) ++i;
  }
  return b;
}

// Object identifier arcs have no upper bound (2.25 holds 128-bit UUIDs), so they are carried as
// numbers of any size. An arc longer than MaxArcOctets is refused, which keeps the decimal
// conversion linear in the input.
constexpr size_t MaxArcOctets = 1024;

// A non-negative number in base 10^9 limbs, least significant first.
class TDecimal {
public:
  static TDecimal FromBase128(const uint8_t* p, size_t n) {
    TDecimal d;
    // Four groups at a time: a limb times 2^28 plus the carry still fits in 64 bits.
    size_t i = 0;
    // The n % 4 leading octets go in one by one so that the rest divides into whole groups of
    // four; ten octets take two single steps and two group steps. The mask removes the
    // continuation bit of each octet.
    for (size_t head = n % 4; i < head; ++i)
      d.MulAdd(128, p[i] & 0x7F);
    for (; i < n; i += 4)
      d.MulAdd(1u << 28, uint32_t(p[i] & 0x7F) << 21 | uint32_t(p[i + 1] & 0x7F) << 14 |
                             uint32_t(p[i + 2] & 0x7F) << 7 | (p[i + 3] & 0x7F));
    return d;
  }
  // Comparing one limb is enough because the top limb of a longer number is never zero: MulAdd
  // appends only a nonzero carry and Subtract trims. v must not exceed Base.
  bool LessThan(uint32_t v) const { return FLimbs.size() == 1 && FLimbs[0] < v; }
  // Borrows from the next limb when the current one is too small, by carrying on with v = 1.
  // Taking 80 from 10^9 turns the limbs {0, 1} into {999999920, 0}, which Trim shortens to one
  // limb. If v were larger than the number, the loop would run past the last limb.
  void Subtract(uint32_t v) { // v <= this
    for (size_t i = 0; v; ++i) {
      if (FLimbs[i] >= v) {
        FLimbs[i] -= v;
        v = 0;
      } else {
        FLimbs[i] += Base - v;
        v = 1;
      }
    }
    Trim();
  }
  // Limbs below the top one are padded to nine digits, since their leading zeros count: {5, 1}
  // prints as 1000000005.
  String ToString() const {
    String s = UIntToStr(FLimbs.back());
    for (size_t i = FLimbs.size() - 1; i-- > 0;) {
      String part = UIntToStr(FLimbs[i]);
      s.append(9 - part.size(), u'0');
      s += part;
    }
    return s;
  }

private:
  static constexpr uint32_t Base = 1000000000;
  // Zero is one limb holding 0, not an empty vector; ToString and LessThan rely on at least one
  // limb being there.
  TDecimal() : FLimbs(1, 0) {}
  void MulAdd(uint32_t m, uint32_t a) {
    uint64_t carry = a;
    for (uint32_t& limb : FLimbs) {
      uint64_t v = uint64_t(limb) * m + carry;
      limb = static_cast<uint32_t>(v % Base);
      carry = v / Base;
    }
    if (carry) FLimbs.push_back(static_cast<uint32_t>(carry));
  }
  void Trim() {
    while (FLimbs.size() > 1 && FLimbs.back() == 0)
      FLimbs.pop_back();
  }
  std::vector<uint32_t> FLimbs;
};

// A non-negative number in base 2^32 limbs, least significant first.
class TBinary {
public:
  TBinary() : FLimbs(1, 0) {}
  // The caller must have checked that the text holds digits only, as EncodeOID does; no check is
  // made here. Empty text gives zero and leading zeros change nothing.
  static TBinary FromDecimal(StringView digits) {
    TBinary b;
    for (Char c : digits)
      b.MulAdd(10, static_cast<uint32_t>(c - '0'));
    return b;
  }
  bool LessThan(uint32_t v) const { return FLimbs.size() == 1 && FLimbs[0] < v; }
  // Equals the whole number only if there is a single limb, so EncodeOID calls it after
  // LessThan(3) has passed.
  uint32_t Low() const { return FLimbs[0]; }
  void Add(uint32_t v) { MulAdd(1, v); }
  // Cuts the number into 7-bit groups from the low end and writes them highest first, with the top
  // bit set on all but the last octet. 840 is 6 * 128 + 72, so it becomes 86 48.
  void AppendBase128(TBytes& out) const {
    TBytes groups; // least significant first
    const size_t bits = FLimbs.size() * 32;
    for (size_t at = 0; at < bits; at += 7) {
      uint32_t g = 0;
      for (size_t k = 0; k < 7 && at + k < bits; ++k)
        g |= ((FLimbs[(at + k) / 32] >> ((at + k) % 32)) & 1) << k;
      groups.push_back(static_cast<uint8_t>(g));
    }
    // The limbs are a multiple of 32 bits wide, so high groups are often zero. Writing them would
    // put 80 octets in front, which DER forbids; one group stays so that zero is written as 00.
    while (groups.size() > 1 && groups.back() == 0)
      groups.pop_back();
    for (size_t i = groups.size(); i-- > 1;)
      out.push_back(groups[i] | 0x80);
    out.push_back(groups[0]);
  }

private:
  void MulAdd(uint32_t m, uint32_t a) {
    // Even the largest limb and multiplier leave room for the carry in 64 bits.
    uint64_t carry = a;
    for (uint32_t& limb : FLimbs) {
      uint64_t v = uint64_t(limb) * m + carry;
      limb = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    if (carry) FLimbs.push_back(static_cast<uint32_t>(carry));
  }
  std::vector<uint32_t> FLimbs;
};

} // namespace

// ---- reader ----

namespace {
// Checks that the Value.Size (> 0) content bytes lie in the stream; the start of the content.
int64_t ContentStart(TStream* Stream, const TVyLexemValue& Value) {
  // A node with content but no stream is an error of the calling code, not of the data, hence the
  // different error code.
  if (!Stream) throw EVyError(TVyErrorCode::seInternalError);
  int64_t start = Value.Offset + Value.HeaderSize;
  int64_t size = Stream->Size();
  // The length is compared with the bytes that remain after start, not added to start, so a huge
  // Value.Size cannot overflow. The test start > size comes first and keeps that remainder from
  // being negative.
  if (Value.Offset < 0 || Value.HeaderSize < 0 || start > size || Value.Size > size - start)
    WrongFormat();
  return start;
}

// Reads the Value.Size (> 0) content bytes into Out.
void ReadContentInto(TStream* Stream, const TVyLexemValue& Value, uint8_t* Out) {
  // Moves the stream position, so a caller that is also parsing the stream must not expect it to
  // stay where it was.
  int64_t start = ContentStart(Stream, Value);
  Stream->Seek(start, TSeekOrigin::soBeginning);
  Stream->ReadBuffer(Out, Value.Size);
}

// The content octets of a value: in the codec's own copy of the data they are read where they
// lie; from other streams into a small buffer of its own, or the heap.
class TContent {
public:
  // An absent or empty content leaves the pointer null and the size 0, and the stream is not
  // touched. With a TVyOwnedBytes stream no copy is made, so the content is usable only as long as
  // those bytes exist.
  TContent(TStream* Stream, const TVyLexemValue& Value) {
    if (Value.Size <= 0) return;
    if (TVyOwnedBytes* own = TVyOwnedBytes::Of(Stream)) {
      FData = own->View(ContentStart(Stream, Value), Value.Size);
    } else {
      uint8_t* out = FLocal;
      if (Value.Size > static_cast<int64_t>(sizeof FLocal)) {
        FHeap.resize(static_cast<size_t>(Value.Size));
        out = FHeap.data();
      }
      ReadContentInto(Stream, Value, out);
      FData = out;
    }
    FSize = static_cast<size_t>(Value.Size);
  }
  // Not copyable because FData may point into this object's own FLocal; a copied pointer would
  // still refer to the source object.
  TContent(const TContent&) = delete;
  TContent& operator=(const TContent&) = delete;
  const uint8_t* data() const { return FData; }
  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  uint8_t operator[](size_t i) const { return FData[i]; }

private:
  const uint8_t* FData = nullptr;
  size_t FSize = 0;
  uint8_t FLocal[128];
  TBytes FHeap;
};
} // namespace

// Returns a copy of its own, which stays valid after the stream is gone, unlike the view held by
// TContent.
TBytes TVyASN1Reader::ReadContent(TStream* Stream, const TVyLexemValue& Value) {
  if (Value.Size <= 0) return {};
  if (TVyOwnedBytes* own = TVyOwnedBytes::Of(Stream)) {
    const uint8_t* p = own->View(ContentStart(Stream, Value), Value.Size);
    return TBytes(p, p + Value.Size);
  }
  TBytes b(static_cast<size_t>(Value.Size));
  ReadContentInto(Stream, Value, b.data());
  return b;
}

TBytes TVyASN1Reader::ReadBytes(TStream* Stream, const TVyLexemValue& Value) {
  // Shortcut for bit strings in owned data: it copies from the second octet on, instead of copying
  // everything and then shifting it down by one as the general path below does.
  if (Value.DataType == DT::dtBit && Value.Size > 0)
    if (TVyOwnedBytes* own = TVyOwnedBytes::Of(Stream)) {
      const uint8_t* p = own->View(ContentStart(Stream, Value), Value.Size);
      return TBytes(p + 1, p + Value.Size); // without the octet that counts the unused bits
    }
  TBytes b = ReadContent(Stream, Value);
  if (Value.DataType == DT::dtBit && !b.empty()) b.erase(b.begin());
  return b;
}

// Gives a text form for each data type, which WriteString accepts back for the same type. Types
// without a form of their own, such as dtOctStr, come out as hex pairs separated by blanks.
String TVyASN1Reader::ReadString(TStream* Stream, const TVyLexemValue& Value) {
  switch (Value.DataType) {
  case DT::dtBool:
    return BoolToStr(ReadBoolean(Stream, Value));
  case DT::dtInt:
  case DT::dtEnum: {
    // Integers appear as their stored two's complement octets in hex, not in decimal: 16 reads as
    // "10" and -1 as "FF".
    TContent b(Stream, Value);
    return HexNoSeparator(b.data(), b.size());
  }
  case DT::dtBit: {
    TContent b(Stream, Value);
    // Skips the octet that counts the unused bits; a bit string holding nothing else gives empty
    // text.
    return b.size() > 1 ? HexNoSeparator(b.data() + 1, b.size() - 1) : String();
  }
  case DT::dtNull:
    return String();
  case DT::dtOID:
    return ReadOID(Stream, Value);
  case DT::dtUTCTime:
  case DT::dtGenTime:
    return DateTimeToStr(ReadDateTime(Stream, Value));
  default:
    break;
  }
  TContent b(Stream, Value);
  String s;
  if (DecodeCharacterString(Value.DataType, b.data(), b.size(), s)) return s;
  return BytesToHexStr(b.data(), b.size(), u" ");
}

String TVyASN1Reader::ReadText(TStream* Stream, const TVyLexemValue& Value) {
  if (IsStringType(Value.DataType)) {
    TContent b(Stream, Value);
    String s;
    // The result can be ignored because IsStringType covers exactly the types that
    // DecodeCharacterString handles.
    DecodeCharacterString(Value.DataType, b.data(), b.size(), s);
    return s;
  }
  return ReadString(Stream, Value);
}

bool TVyASN1Reader::ReadBoolean(TStream* Stream, const TVyLexemValue& Value) {
  Accept(Value, {DT::dtBool});
  TContent b(Stream, Value);
  // Any nonzero octet counts as true, and empty content as false.
  return !b.empty() && b[0] != 0;
}

// Reads big-endian two's complement of up to eight octets; longer content is refused even if the
// extra octets are only padding. Empty content gives 0.
int64_t TVyASN1Reader::DecodeInteger(const uint8_t* p, size_t n) {
  if (n > 8) CannotConvert();
  if (n == 0) return 0;
  // Starting with all ones for a negative number extends the sign while octets are shifted in: FF
  // 7F gives -129.
  uint64_t v = (p[0] & 0x80) ? ~uint64_t(0) : 0;
  for (size_t i = 0; i < n; ++i)
    v = v << 8 | p[i];
  return static_cast<int64_t>(v);
}

int64_t TVyASN1Reader::ReadInteger(TStream* Stream, const TVyLexemValue& Value) {
  Accept(Value, {DT::dtInt, DT::dtEnum});
  // Checked before the content is fetched, so an oversized integer is refused without reading it.
  if (Value.Size > 8) CannotConvert();
  TContent b(Stream, Value);
  return DecodeInteger(b.data(), b.size());
}

// Returns the octets without leading zeros, including the one that only keeps the number positive:
// 00 80 becomes 80. At least one octet remains if there was any, so zero stays 00. The result
// carries no sign, so it suits non-negative numbers such as key components.
TBytes TVyASN1Reader::ReadBigInteger(TStream* Stream, const TVyLexemValue& Value) {
  Accept(Value, {DT::dtInt});
  TBytes b = ReadContent(Stream, Value);
  size_t lead = 0;
  while (b.size() - lead > 1 && b[lead] == 0)
    ++lead;
  b.erase(b.begin(), b.begin() + static_cast<ptrdiff_t>(lead));
  return b;
}

namespace {
void AppendDecimal(String& s, uint64_t v) {
  // The largest 64-bit value has 20 digits. They are produced lowest first and appended in
  // reverse, and the do loop makes sure that 0 still yields one digit.
  Char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<Char>(u'0' + v % 10);
    v /= 10;
  } while (v);
  while (n)
    s.push_back(digits[--n]);
}
} // namespace

namespace {
String DecodeOIDText(const uint8_t* p, size_t n);

// Certificates repeat a few dozen OIDs (name attributes, extensions, algorithms): each thread
// keeps the text of the short encodings it decoded last, one per slot of a small hash table.
struct TOIDTextCache {
  static constexpr size_t MaxDer = 23;
  struct TEntry {
    uint8_t Len = 0; // 0: empty slot
    uint8_t Der[MaxDer];
    String Text;
  };
  TEntry Slots[64];
};
} // namespace

String TVyASN1Reader::DecodeOID(const uint8_t* p, size_t n) {
  // Empty input must bypass the cache because a length of 0 marks a free slot; it decodes to empty
  // text. Longer encodings do not fit into Der.
  if (n == 0 || n > TOIDTextCache::MaxDer) return DecodeOIDText(p, n);
  thread_local TOIDTextCache cache;
  // Folding the higher bits in and masking with 63 gives a slot from 0 to 63. For the single octet
  // 2A, h is 31 + 42 = 73, 73 ^ 1 is 72, and the slot is 8.
  uint32_t h = static_cast<uint32_t>(n);
  for (size_t i = 0; i < n; ++i)
    h = h * 31 + p[i];
  TOIDTextCache::TEntry& e = cache.Slots[(h ^ (h >> 6)) & 63];
  // Different encodings can share a slot, so the full octets are compared, not just the hash; on a
  // mismatch the newer one replaces the older.
  if (e.Len == n && std::memcmp(e.Der, p, n) == 0) return e.Text;
  String text = DecodeOIDText(p, n); // a malformed encoding raises here and is not kept
  // The slot is marked empty before it is changed. If copying the text throws, it cannot be left
  // pairing the old encoding with a new text.
  e.Len = 0;
  e.Text = text;
  std::memcpy(e.Der, p, n);
  e.Len = static_cast<uint8_t>(n);
  return text;
}

namespace {
String DecodeOIDText(const uint8_t* p, size_t n) {
  String s;
  s.reserve(3 * n + 2);
  size_t i = 0;
  bool first = true;
  while (i < n) {
    // A subidentifier runs up to and including the first octet whose top bit is clear.
    const size_t start = i;
    while (i < n && (p[i] & 0x80))
      ++i;
    if (i >= n) WrongFormat(); // the last subidentifier is cut off
    ++i;
    if (i - start > MaxArcOctets) WrongFormat();
    if (i - start <= 8) { // up to 56 bits: the common case, without the decimal big number
      uint64_t v = 0;
      for (size_t k = start; k < i; ++k)
        v = v << 7 | (p[k] & 0x7F);
      if (first) {
        // The first number packs two arcs: 2A is 42 and gives 1 and 2, while 88 37 is 1079 and
        // gives 2 and 999. The arc is capped at 2, so the subtraction below cannot go under zero.
        const uint64_t x = v < 40 ? 0 : v < 80 ? 1 : 2;
        AppendDecimal(s, x);
        v -= 40 * x;
        first = false;
      }
      s += u'.';
      AppendDecimal(s, v);
      continue;
    }
    if (first) {
      // The first subidentifier holds the first two arcs: 40 * X + Y; Y is unbounded under 2.
      TDecimal v = TDecimal::FromBase128(p + start, i - start);
      // Nine or more octets may still hold a small number if they start with 80 padding, so all
      // three cases are tested here too.
      uint32_t x = v.LessThan(40) ? 0 : v.LessThan(80) ? 1 : 2;
      v.Subtract(40 * x);
      s += UIntToStr(x);
      s += u'.';
      s += v.ToString();
      first = false;
    } else {
      s += u'.';
      s += TDecimal::FromBase128(p + start, i - start).ToString();
    }
  }
  return s;
}
} // namespace

String TVyASN1Reader::ReadOID(TStream* Stream, const TVyLexemValue& Value) {
  Accept(Value, {DT::dtOID});
  TContent b(Stream, Value);
  return DecodeOID(b.data(), b.size());
}

// Accepts just the forms with seconds and a final Z: 13 characters for UTCTime, 15 for
// GeneralizedTime. Fractions and zone offsets are refused, and empty content gives 0.
TDateTime TVyASN1Reader::DecodeDateTime(TVyASN1DataType Type, const uint8_t* p, size_t n) {
  if (n == 0) return 0;
  size_t yearDigits;
  if (Type == DT::dtUTCTime && n == 13)
    yearDigits = 2;
  else if (Type == DT::dtGenTime && n == 15)
    yearDigits = 4;
  else
    CannotConvert();
  if (p[n - 1] != 'Z') WrongFormat();
  // The helper below does plain arithmetic on the characters, so they must be known to be digits
  // first.
  for (size_t i = 0; i + 1 < n; ++i)
    if (p[i] < '0' || p[i] > '9') WrongFormat();
  auto two = [&](size_t at) { return (p[at] - '0') * 10 + (p[at + 1] - '0'); };
  int year;
  if (yearDigits == 2) {
    int yy = two(0);
    // The two-digit year covers 1950 to 2049: 49 becomes 2049 and 50 becomes 1950. WriteDateTime
    // enforces the same range.
    year = yy > 49 ? 1900 + yy : 2000 + yy;
  } else {
    year = two(0) * 100 + two(2);
  }
  // The remaining fields are laid out alike in both types and only begin at a different place, at
  // 2 or at 4.
  size_t f = yearDigits;
  return EncodeDateTime(year, two(f), two(f + 2), two(f + 4), two(f + 6), two(f + 8), 0);
}

TDateTime TVyASN1Reader::ReadDateTime(TStream* Stream, const TVyLexemValue& Value) {
  // Tested before the type, so an absent value of any type reads as 0 and does not throw.
  if (Value.Size == 0) return 0;
  Accept(Value, {DT::dtUTCTime, DT::dtGenTime});
  if (Value.Size != (Value.DataType == DT::dtUTCTime ? 13 : 15)) CannotConvert();
  TContent b(Stream, Value);
  return DecodeDateTime(Value.DataType, b.data(), b.size());
}

// ---- writer ----

void TVyASN1Writer::WriteBytes(TVyLexemValue& Value, const TBytes& Data) {
  // The leading 0 says that no bits of the last octet are unused, so bit strings written here are
  // whole octets. ReadBytes removes that octet again.
  if (Value.DataType == DT::dtBit) {
    Value.Data.assign(1, 0);
    Value.Data.insert(Value.Data.end(), Data.begin(), Data.end());
  } else {
    Value.Data = Data;
  }
}

// Parses the text according to Value.DataType and replaces Value.Data. Numbers are expected as hex
// octets, as ReadString gives them, so "10" means 16.
void TVyASN1Writer::WriteString(TVyLexemValue& Value, StringView Text) {
  switch (Value.DataType) {
  case DT::dtBool:
    WriteBoolean(Value, StrToBool(Text));
    return;
  case DT::dtInt:
  case DT::dtEnum:
    Value.Data = HexToBytes(Text);
    return;
  case DT::dtBit:
    WriteBytes(Value, HexToBytes(Text));
    return;
  case DT::dtNull:
    Value.Data.clear();
    return;
  case DT::dtOID:
    WriteOID(Value, Text);
    return;
  case DT::dtUTCTime:
  case DT::dtGenTime:
    WriteDateTime(Value, StrToDateTime(Text));
    return;
  default:
    break;
  }
  if (!EncodeCharacterString(Value.DataType, Text, Value.Data)) Value.Data = LooseHexPairs(Text);
}

void TVyASN1Writer::WriteText(TVyLexemValue& Value, StringView Text) {
  WriteString(Value, Text);
}

void TVyASN1Writer::WriteBoolean(TVyLexemValue& Value, bool B) {
  Accept(Value, {DT::dtBool});
  Value.Data.assign(1, B ? 1 : 0);
}

// Stores the shortest two's complement form, as DER requires: 128 becomes 00 80, -128 becomes 80,
// and 0 keeps its single octet because start stops at 7.
void TVyASN1Writer::WriteInteger(TVyLexemValue& Value, int64_t V) {
  Accept(Value, {DT::dtInt, DT::dtEnum});
  uint8_t b[8];
  for (int i = 0; i < 8; ++i)
    b[i] = static_cast<uint8_t>(static_cast<uint64_t>(V) >> (56 - 8 * i));
  int start = 0;
  // Drop leading octets that only repeat the sign of the next one.
  while (start < 7 && ((b[start] == 0x00 && !(b[start + 1] & 0x80)) ||
                       (b[start] == 0xFF && (b[start + 1] & 0x80))))
    ++start;
  Value.Data.assign(b + start, b + 8);
}

void TVyASN1Writer::WriteBigInteger(TVyLexemValue& Value, const TBytes& V) {
  Accept(Value, {DT::dtInt});
  if (V.empty()) {
    Value.Data.assign(1, 0);
  } else if (V[0] & 0x80) {
    Value.Data.assign(1, 0);
    Value.Data.insert(Value.Data.end(), V.begin(), V.end());
  } else {
    Value.Data = V;
  }
}

// Splits the text at the dots, merges the first two arcs into one number and writes each number in
// base 128. 1.2.840 becomes 2A 86 48, since 40 * 1 + 2 is 42.
TBytes TVyASN1Writer::EncodeOID(StringView OID) {
  constexpr size_t MaxArcs = 32, MaxOctets = 128;
  // Any arc longer than this many digits needs more than MaxOctets base-128 octets.
  constexpr size_t MaxDigits = MaxOctets * 7 * 30103 / 100000 + 2;
  StringView arcs[MaxArcs];
  size_t count = 0;
  for (size_t i = 0, begin = 0;; ++i) {
    // The end of the text is handled like a dot, so the last arc is stored by the same code before
    // the loop ends.
    if (i == OID.size() || OID[i] == '.') {
      // Both limits are tested before the arc is stored: the first keeps count inside the array,
      // the second bounds the work of FromDecimal, which grows with the square of the digits.
      if (count == MaxArcs || i - begin > MaxDigits) CannotConvert();
      arcs[count++] = OID.substr(begin, i - begin);
      if (i == OID.size()) break;
      begin = i + 1;
      continue;
    }
    if (OID[i] < '0' || OID[i] > '9') CannotConvert();
  }
  // X.660 allows only 0, 1 and 2 as the first arc, and below 2 a second arc under 40.
  const TBinary head = TBinary::FromDecimal(arcs[0]);
  if (!head.LessThan(3)) CannotConvert();
  const uint32_t x = head.Low();
  TBinary first = count > 1 ? TBinary::FromDecimal(arcs[1]) : TBinary();
  if (x < 2 && !first.LessThan(40)) CannotConvert();
  first.Add(40 * x);
  TBytes out;
  first.AppendBase128(out);
  for (size_t i = 2; i < count; ++i)
    TBinary::FromDecimal(arcs[i]).AppendBase128(out);
  // The arcs were limited one by one; this limits their sum.
  if (out.size() > MaxOctets) CannotConvert();
  return out;
}

void TVyASN1Writer::WriteOID(TVyLexemValue& Value, StringView OID) {
  Accept(Value, {DT::dtOID});
  Value.Data = EncodeOID(OID);
}

// Writes the exact lengths that DecodeDateTime expects. Noon on 31 January 2025 becomes
// 250131120000Z as UTCTime and 20250131120000Z as GeneralizedTime. Milliseconds are dropped, and
// When is written with a Z without any zone conversion here.
void TVyASN1Writer::WriteDateTime(TVyLexemValue& Value, TDateTime When) {
  Accept(Value, {DT::dtUTCTime, DT::dtGenTime});
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(When, y, mo, d, h, mi, s, ms);
  String text;
  if (Value.DataType == DT::dtUTCTime) {
    // Two-digit years stand for 1950 to 2049 (RFC 5280); others cannot be written as UTCTime.
    if (y < 1950 || y > 2049) CannotConvert();
    text = Format(u"%.2d%.2d%.2d%.2d%.2d%.2dZ", y % 100, mo, d, h, mi, s);
  } else {
    if (y < 0 || y > 9999) CannotConvert();
    text = Format(u"%.4d%.2d%.2d%.2d%.2d%.2dZ", y, mo, d, h, mi, s);
  }
  // The text holds only digits and the Z, so narrowing each character to an octet loses nothing.
  Value.Data.assign(text.begin(), text.end());
}

} // namespace lorq
