#pragma once
// Windows code page 1252, the ANSI code page of the configuration file. Every byte decodes to
// one character and encodes back to itself: the five bytes the code page leaves unassigned (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls of the same number, as Windows maps them,
// so a file read and written again keeps its bytes.
#include "rtl/Encoding.h"

namespace lorq {

class TCp1252Encoding final : public TEncoding {
public:
  // Raises EEncodingError naming the first character that has no byte in the code page.
  TBytes GetBytes(StringView s) const override;
  String GetString(const uint8_t* p, size_t n) const override;
  using TEncoding::GetString;
  int CodePage() const override { return 1252; }
  int MaxCharBytes() const override { return 1; }

  static const TCp1252Encoding& Instance();
};

} // namespace lorq
