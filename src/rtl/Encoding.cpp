#include "rtl/Encoding.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "rtl/Exception.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

class TUTF8Encoding : public TEncoding {
public:
  TBytes GetBytes(StringView s) const override { return StringToUtf8Bytes(s); }
  String GetString(const uint8_t* p, size_t n) const override { return Utf8ToString(p, n); }
  TBytes GetPreamble() const override { return {0xEF, 0xBB, 0xBF}; }
  int CodePage() const override { return 65001; }
  int MaxCharBytes() const override { return 4; }
};

class TUTF16Encoding : public TEncoding {
public:
  explicit TUTF16Encoding(bool bigEndian) : FBig(bigEndian) {}
  TBytes GetBytes(StringView s) const override {
    TBytes out(s.size() * 2);
    for (size_t i = 0; i < s.size(); ++i) {
      uint8_t lo = s[i] & 0xFF, hi = s[i] >> 8;
      out[2 * i] = FBig ? hi : lo;
      out[2 * i + 1] = FBig ? lo : hi;
    }
    return out;
  }
  String GetString(const uint8_t* p, size_t n) const override {
    String out(n / 2, 0);
    for (size_t i = 0; i < n / 2; ++i)
      out[i] = FBig ? static_cast<Char>(p[2 * i] << 8 | p[2 * i + 1])
                    : static_cast<Char>(p[2 * i + 1] << 8 | p[2 * i]);
    return out;
  }
  TBytes GetPreamble() const override { return FBig ? TBytes{0xFE, 0xFF} : TBytes{0xFF, 0xFE}; }
  int CodePage() const override { return FBig ? 1201 : 1200; }
  int MaxCharBytes() const override { return 4; }

private:
  bool FBig;
};

// Converts through iconv, to and from UTF-16LE; unconvertible input becomes '?' or U+FFFD. One
// descriptor per direction lives as long as the encoding: opening one costs more than
// converting a short value, and 8-bit text arrives one value at a time.
class TIconvEncoding : public TEncoding {
public:
  TIconvEncoding(std::string name, int codePage)
      : FName(std::move(name)), FCodePage(codePage), FEncoder(FName.c_str(), "UTF-16LE"),
        FDecoder("UTF-16LE", FName.c_str()) {
    if (!FEncoder.Valid() || !FDecoder.Valid())
      throw EEncodingError(Utf8ToString("No mapping for the code page " + FName));
    FSingleByte = IsSingleByteCodePage(codePage) && BuildByteTable();
  }
  TBytes GetBytes(StringView s) const override {
    TBytes out(s.size() * 4 + 16);
    size_t n = FEncoder.Convert(reinterpret_cast<const char*>(s.data()), s.size() * 2, out, '?', 2);
    out.resize(n);
    return out;
  }
  String GetString(const uint8_t* p, size_t n) const override {
    if (FSingleByte) {
      String out(n, u'\0');
      for (size_t i = 0; i < n; ++i)
        out[i] = FByteChars[p[i]];
      return out;
    }
    // Decoded straight into the text's own (UTF-16LE) storage.
    String out(n + 8, u'\0');
    size_t bytes = FDecoder.Convert(reinterpret_cast<const char*>(p), n, out, 0, 1);
    out.resize(bytes / 2);
    return out;
  }
  AnsiString ToUtf8(const uint8_t* p, size_t n) const override {
    if (!FSingleByte) return TEncoding::ToUtf8(p, n);
    // Short values (most) are built on the stack, so the text is allocated once, at its size.
    char small[768];
    AnsiString big;
    char* start = small;
    if (n * 3 > sizeof small) {
      big.resize(n * 3);
      start = big.data();
    }
    char* o = start;
    for (size_t i = 0; i < n;) {
      // Runs of ASCII, where it maps to itself, are copied eight bytes at a time.
      uint64_t w;
      if (FAsciiSame && n - i >= 8 &&
          (std::memcpy(&w, p + i, 8), (w & 0x8080808080808080ull) == 0)) {
        std::memcpy(o, &w, 8);
        o += 8;
        i += 8;
        continue;
      }
      const TUtf8Char& c = FByteUtf8[p[i++]];
      std::memcpy(o, c.Bytes, 3);
      o += c.Length;
    }
    const size_t length = static_cast<size_t>(o - start);
    if (start == small) return AnsiString(small, length);
    big.resize(length);
    return big;
  }
  int CodePage() const override { return FCodePage; }
  int MaxCharBytes() const override { return 4; }

private:
  // Windows, DOS, ISO and KOI8 code pages of one byte per character whose glibc converters are
  // stateless (not 1255 and 1258, which combine characters).
  static bool IsSingleByteCodePage(int Cp) {
    return Cp == 437 || Cp == 737 || Cp == 775 || Cp == 850 || Cp == 852 || Cp == 855 ||
           Cp == 857 || (Cp >= 860 && Cp <= 866) || Cp == 869 || Cp == 874 ||
           (Cp >= 1250 && Cp <= 1254) || Cp == 1256 || Cp == 1257 || Cp == 20866 || Cp == 21866 ||
           Cp == 10000 || (Cp >= 28591 && Cp <= 28606);
  }
  // Each byte's character, decoded by iconv once: the converter says what every byte is.
  bool BuildByteTable() {
    for (int b = 0; b < 256; ++b) {
      const uint8_t in = static_cast<uint8_t>(b);
      String one(4, u'\0');
      size_t bytes = FDecoder.Convert(reinterpret_cast<const char*>(&in), 1, one, 0, 1);
      if (bytes != 2) return false;
      const char16_t c = one[0];
      FByteChars[b] = c;
      TUtf8Char& u = FByteUtf8[b];
      if (c < 0x80) {
        u.Bytes[0] = static_cast<char>(c);
        u.Length = 1;
      } else if (c < 0x800) {
        u.Bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        u.Bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        u.Length = 2;
      } else {
        if (c >= 0xD800 && c <= 0xDFFF) return false;
        u.Bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        u.Bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        u.Bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        u.Length = 3;
      }
    }
    FAsciiSame = true;
    for (int b = 0; b < 0x80; ++b)
      FAsciiSame = FAsciiSame && FByteChars[b] == b;
    return true;
  }

  struct TUtf8Char {
    char Bytes[3] = {};
    uint8_t Length = 0;
  };

  // One iconv descriptor, used by one thread at a time and reset to its initial state first.
  class TConverter {
  public:
    TConverter(const char* To, const char* From) : FCd(iconv_open(To, From)) {}
    ~TConverter() {
      if (Valid()) iconv_close(FCd);
    }
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;
    bool Valid() const { return FCd != (iconv_t)-1; }

    // Converts n bytes into Out (a byte or UTF-16 buffer, grown as needed) and answers the
    // bytes written. Repl: the byte written for unconvertible input, 0 for U+FFFD; Skip: the
    // input step over such input.
    template <class Buffer>
    size_t Convert(const char* p, size_t n, Buffer& Out, char Repl, size_t Skip) const {
      constexpr size_t unit = sizeof(typename Buffer::value_type);
      std::lock_guard<std::mutex> g(FLock);
      iconv(FCd, nullptr, nullptr, nullptr, nullptr);
      char* inp = const_cast<char*>(p);
      size_t inLeft = n;
      size_t used = 0;
      auto space = [&] { return Out.size() * unit - used; };
      auto grow = [&] { Out.resize(Out.size() * 2 + 8); };
      auto at = [&] { return reinterpret_cast<char*>(Out.data()) + used; };
      while (inLeft > 0) {
        char* outp = at();
        size_t outLeft = space();
        size_t r = iconv(FCd, &inp, &inLeft, &outp, &outLeft);
        used = static_cast<size_t>(outp - reinterpret_cast<char*>(Out.data()));
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
          grow();
          continue;
        }
        // EILSEQ or EINVAL (truncated input): replace and move on.
        size_t step = Skip < inLeft ? Skip : inLeft;
        inp += step;
        inLeft -= step;
        while (space() < 2)
          grow();
        char* o = at();
        if (Repl) {
          o[0] = Repl;
          used += 1;
        } else {
          o[0] = static_cast<char>(0xFD);
          o[1] = static_cast<char>(0xFF);
          used += 2;
        }
      }
      // A stateful encoding (ISO-2022-JP) shifts back to its initial state at the end.
      for (;;) {
        char* outp = at();
        size_t outLeft = space();
        size_t r = iconv(FCd, nullptr, nullptr, &outp, &outLeft);
        used = static_cast<size_t>(outp - reinterpret_cast<char*>(Out.data()));
        if (r != static_cast<size_t>(-1) || errno != E2BIG) break;
        grow();
      }
      return used;
    }

  private:
    iconv_t FCd;
    mutable std::mutex FLock;
  };

  std::string FName;
  int FCodePage;
  TConverter FEncoder; // UTF-16LE to the code page
  TConverter FDecoder; // the code page to UTF-16LE
  // For a one-byte code page: each byte's character, in UTF-16 and in UTF-8.
  bool FSingleByte = false;
  bool FAsciiSame = false; // bytes below 0x80 are ASCII
  std::array<char16_t, 256> FByteChars{};
  std::array<TUtf8Char, 256> FByteUtf8{};
};

} // namespace

std::string CodePageToIconvName(int cp) {
  switch (cp) {
  case 65001:
    return "UTF-8";
  case 1200:
    return "UTF-16LE";
  case 1201:
    return "UTF-16BE";
  case 12000:
    return "UTF-32LE";
  case 12001:
    return "UTF-32BE";
  case 20127:
    return "ASCII";
  case 20866:
    return "KOI8-R";
  case 21866:
    return "KOI8-U";
  case 932:
    return "CP932";
  case 936:
    return "CP936";
  case 949:
    return "CP949";
  case 950:
    return "CP950";
  case 51932:
    return "EUC-JP";
  case 51949:
    return "EUC-KR";
  case 50220:
    return "ISO-2022-JP";
  case 54936:
    return "GB18030";
  case 10000:
    return "MACINTOSH";
  default:
    if (cp >= 28591 && cp <= 28606) return "ISO-8859-" + std::to_string(cp - 28590);
    return "CP" + std::to_string(cp);
  }
}

AnsiString TEncoding::ToUtf8(const uint8_t* p, size_t n) const {
  return StringToUtf8(GetString(p, n));
}

const TEncoding& TEncoding::UTF8() {
  static const TUTF8Encoding e;
  return e;
}
const TEncoding& TEncoding::Unicode() {
  static const TUTF16Encoding e(false);
  return e;
}
const TEncoding& TEncoding::BigEndianUnicode() {
  static const TUTF16Encoding e(true);
  return e;
}
const TEncoding& TEncoding::Default() {
  return UTF8();
}

const TEncoding& TEncoding::GetEncoding(int codePage) {
  if (codePage == 65001 || codePage == 0) return UTF8();
  if (codePage == 1200) return Unicode();
  if (codePage == 1201) return BigEndianUnicode();
  static std::mutex lock;
  static std::map<int, std::shared_ptr<const TEncoding>> cache;
  std::lock_guard<std::mutex> g(lock);
  auto it = cache.find(codePage);
  if (it != cache.end()) return *it->second;
  auto e = GetEncodingByName(CodePageToIconvName(codePage), codePage);
  cache[codePage] = e;
  return *e;
}

std::shared_ptr<const TEncoding> TEncoding::GetEncodingByName(const std::string& name, int cp) {
  return std::make_shared<TIconvEncoding>(name, cp);
}

} // namespace lorq
