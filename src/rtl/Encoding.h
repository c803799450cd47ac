#pragma once
// Text encodings by code page: UTF-8, UTF-16 both ways, and any code page through iconv.
// The platform's "default/ANSI code page" is UTF-8 here.
#include <memory>

#include "rtl/Types.h"

namespace lorq {

class TEncoding {
public:
  virtual ~TEncoding() = default;
  virtual TBytes GetBytes(StringView s) const = 0;
  virtual String GetString(const uint8_t* p, size_t n) const = 0;
  String GetString(const TBytes& b) const { return GetString(b.data(), b.size()); }
  // The text of n bytes in this encoding as UTF-8 (what GetString and then UTF-8 give).
  virtual AnsiString ToUtf8(const uint8_t* p, size_t n) const;
  // The byte-order mark that starts a file in this encoding (empty when there is none).
  virtual TBytes GetPreamble() const { return {}; }
  virtual int CodePage() const = 0;
  // Longest byte sequence of one character (for splitting a byte stream safely).
  virtual int MaxCharBytes() const = 0;

  static const TEncoding& UTF8();
  static const TEncoding& Unicode();          // UTF-16LE, code page 1200
  static const TEncoding& BigEndianUnicode(); // UTF-16BE, code page 1201
  static const TEncoding& Default();          // the platform code page (UTF-8)
  static const TEncoding& ANSI() { return Default(); }
  // Any code page iconv knows (cached, shared); raises EEncodingError for an unknown one.
  static const TEncoding& GetEncoding(int codePage);
  // By iconv name (for example "ISO-8859-5"); raises EEncodingError for an unknown one.
  static std::shared_ptr<const TEncoding> GetEncodingByName(const std::string& iconvName,
                                                            int codePage = 0);
};

// The iconv name used for a Windows code page number ("CP1252", "ISO-8859-1", ...).
std::string CodePageToIconvName(int codePage);

} // namespace lorq
