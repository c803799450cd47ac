#pragma once
// Path, command-line, text-file and process helpers of the setup program, with Windows rules.
#include <array>
#include <optional>
#include <vector>

#include "brannock/SetupHost.h"

namespace lorq {

// Splits a command line as the home platform's ParamStr does: blanks and control characters
// separate parameters, double quotes group and are dropped, backslashes are ordinary characters.
std::vector<String> SplitCommandLine(StringView commandLine);

String IncludeTrailingBackslash(StringView path);
String ExcludeTrailingBackslash(StringView path);
String ExtractFileName(StringView path); // after the last backslash or drive colon
String ExtractFilePath(StringView path); // up to and including it

// "%d.%d.%d.%d" of the file's fixed product version; empty without a version resource.
String GetFileVersionText(ISetupHost& host, StringView file);
String GetSpecialFolder(ISetupHost& host, int csidl);

// Longest command line the program starts.
inline constexpr size_t kMaxCommandLine = 512;
// Runs the command line hidden and waits for it. A line too long to start whole is refused with
// an exception rather than cut; an exit code other than 0 is reported as a warning.
int RunAndWait(ISetupHost& host, StringView commandLine);
// The file name in double quotes; a name that holds a double quote cannot be quoted and is refused.
String QuoteFileName(StringView file);

// A text file as lines, as the platform's string lists load it (CR LF, LF or CR breaks), and back
// with CR LF after every line. A UTF-8 byte-order mark is kept aside and written back.
struct TTextLines {
  std::vector<std::string> Lines;
  bool Utf8Bom = false;
};
TTextLines ParseTextLines(const TBytes& data);
TBytes JoinTextLines(const TTextLines& text);

// The fixed product version of a PE file's version resource (VS_FIXEDFILEINFO), read from its
// bytes; nothing when the file is no PE image or has no version resource.
std::optional<std::array<uint16_t, 4>> ReadPeProductVersion(const TBytes& image);

// ASCII upper case of 8-bit text, position for position.
std::string AsciiUpper(std::string_view s);

} // namespace lorq
