// Uses the installed IDE-side layers: the setup program's command-line split, the Pascal lexer
// and the configuration file's code page.
#include <cstdio>

#include "brannock/BrannockUtils.h"
#include "orvane/Cp1252Encoding.h"
#include "quillet/PasLexer.h"
#include "rtl/Strings.h"

using namespace lorq;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ide_consumer COMMAND-LINE PASCAL-TEXT CP1252-TEXT\n");
    return 2;
  }
  for (const String& word : SplitCommandLine(Utf8ToString(argv[1])))
    std::printf("word %s\n", StringToUtf8(word).c_str());

  TPasParser parser(Utf8ToString(argv[2]));
  const int code = parser.ToLexem(pxUSES);
  std::printf("uses %s at %lld\n", code == pxUSES ? "found" : "missing",
              static_cast<long long>(parser.PrevPos()));

  std::printf("cp1252");
  for (uint8_t b : TCp1252Encoding::Instance().GetBytes(Utf8ToString(argv[3])))
    std::printf(" %02x", b);
  std::printf("\n");
  return 0;
}
