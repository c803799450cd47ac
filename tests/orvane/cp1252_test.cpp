// The configuration file's code page against glibc's, and the byte-exactness glibc lacks.
#include <gtest/gtest.h>

#include <iconv.h>

#include "orvane/Cp1252Encoding.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

// glibc's character for a byte; nothing for the bytes it leaves unassigned.
std::optional<char16_t> Glibc(uint8_t b) {
  // Naming the byte order keeps iconv from writing a byte order mark, which would take up two of
  // the output bytes.
  iconv_t cd = iconv_open("UTF-16LE", "CP1252");
  EXPECT_NE(cd, (iconv_t)-1);
  char in = static_cast<char>(b);
  char out[4];
  char* ip = &in;
  char* op = out;
  size_t il = 1, ol = sizeof out;
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  // One UTF-16 unit uses two of the four bytes, so exactly two must remain.
  if (r == (size_t)-1 || ol != 2) return std::nullopt;
  // The unsigned casts stop sign extension: 0x80 gives bytes AC 20, joined as 0x20AC.
  return static_cast<char16_t>(static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8);
}

} // namespace

TEST(Cp1252, EveryByteDecodesAsGlibcSaysAndEncodesBackToItself) {
  const TCp1252Encoding& e = TCp1252Encoding::Instance();
  TBytes all;
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<uint8_t>(b));
  const String text = e.GetString(all);
  // One unit per byte is what lets text[b] stand for byte b below.
  ASSERT_EQ(text.size(), 256u);
  int unassigned = 0;
  for (int b = 0; b < 256; ++b) {
    if (std::optional<char16_t> g = Glibc(static_cast<uint8_t>(b))) {
      EXPECT_EQ(text[b], *g) << "byte " << b;
    } else {
      // Windows reads them as the C1 control of the same number.
      EXPECT_EQ(text[b], static_cast<char16_t>(b)) << "byte " << b;
      ++unassigned;
    }
  }
  // Also shows that iconv did not simply fail for every byte.
  EXPECT_EQ(unassigned, 5);
  EXPECT_EQ(e.GetBytes(text), all);
}

TEST(Cp1252, CharactersOutsideTheCodePageAreRefusedByName) {
  const TCp1252Encoding& e = TCp1252Encoding::Instance();
  // An unencodable character after a good one, a surrogate pair, and U+0100, whose low byte alone
  // would be zero.
  for (const char16_t* s : {u"a\u0416", u"\u2011", u"\U0001F600", u"\u0100"}) {
    try {
      e.GetBytes(s);
      ADD_FAILURE() << "accepted";
    } catch (const EEncodingError& x) {
      EXPECT_NE(x.Message().find(u"U+"), String::npos);
    }
  }
  try {
    e.GetBytes(u"\U0001F600");
  } catch (const EEncodingError& x) {
    // The message must name the whole code point, not a surrogate half such as U+D83D.
    EXPECT_NE(x.Message().find(u"U+1F600"), String::npos) << StringToUtf8(x.Message());
  }
  EXPECT_EQ(e.GetBytes(u"\u20ac\u0178\u00ff"), (TBytes{0x80, 0x9F, 0xFF}));
  EXPECT_EQ(e.CodePage(), 1252);
}
