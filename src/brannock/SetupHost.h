#pragma once
// What the setup program needs of the machine it runs on: the registry, files, shell folders,
// the screen, message boxes and processes. The registration logic talks only to this interface,
// so it runs on Windows (win32/) and, for tests, on an in-memory machine (MemorySetupHost).
#include <cstdint>
#include <array>
#include <optional>
#include <vector>

#include "rtl/Types.h"

namespace lorq {

enum class TRegRoot : uint8_t { rrClassesRoot, rrCurrentUser, rrLocalMachine };

// Registry value types, with the Windows type numbers.
enum class TRegType : uint32_t {
  rtNone = 0,
  rtString = 1,
  rtExpandString = 2,
  rtBinary = 3,
  rtDWord = 4,
  rtMultiString = 7,
  rtQWord = 11
};

struct TRegValue {
  TRegType Type = TRegType::rtNone;
  TBytes Data; // as the registry stores it: strings in UTF-16LE with their terminating NUL
};

// Encodes a string value as the registry stores it.
TBytes RegStringData(StringView s);
// The text of a string value: up to the first NUL, an odd trailing byte ignored.
String RegDataString(const TBytes& data);

class ISetupHost {
public:
  virtual ~ISetupHost() = default;

  // Registry. Keys are paths below a root, parts separated by backslashes, names compared
  // without case. A write access right is asked for only where the caller writes.
  virtual bool KeyExists(TRegRoot root, StringView key, bool forWriting) = 0;
  // Creates the key and its missing parents; false when it cannot.
  virtual bool CreateKey(TRegRoot root, StringView key) = 0;
  // Deletes the key with all its subkeys; nothing when it is missing.
  virtual void DeleteKey(TRegRoot root, StringView key) = 0;
  // Value names in the key's own order; empty for a missing key. "" is the default value.
  virtual std::vector<String> ValueNames(TRegRoot root, StringView key) = 0;
  virtual std::optional<TRegValue> ReadValue(TRegRoot root, StringView key, StringView name) = 0;
  // Writes into an existing key; raises EOSError when it cannot.
  virtual void WriteValue(TRegRoot root, StringView key, StringView name, const TRegValue& v) = 0;
  virtual void DeleteValue(TRegRoot root, StringView key, StringView name) = 0;

  // Files, named by Windows paths.
  virtual bool FileExists(StringView path) = 0;
  virtual std::optional<TBytes> ReadFile(StringView path) = 0;
  // Replaces the file's content; raises EFCreateError when it cannot.
  virtual void WriteFile(StringView path, const TBytes& data) = 0;
  // Copies unless the target exists; false when nothing was copied.
  virtual bool CopyFileIfMissing(StringView from, StringView to) = 0;
  virtual bool IsReadOnly(StringView path) = 0;
  virtual void ClearReadOnly(StringView path) = 0;
  // The fixed product version of the file's version resource.
  virtual std::optional<std::array<uint16_t, 4>> FileProductVersion(StringView path) = 0;

  // The system.
  virtual std::vector<String> Params() = 0;   // the program's parameters, without its name
  virtual String ProgramFolder() = 0;         // with a trailing backslash
  virtual String SystemFolder() = 0;          // with a trailing backslash
  virtual String SpecialFolder(int csidl) = 0; // without a trailing backslash
  virtual int ScreenWidth() = 0;
  virtual int ScreenHeight() = 0;
  virtual void ShowMessageBox(StringView text, StringView caption) = 0;
  // Starts the command line hidden in a new console and waits for it; its exit code, or -1 when
  // it could not be started.
  virtual int RunAndWait(StringView commandLine) = 0;
};

inline constexpr int kCsidlAppData = 0x1A;

} // namespace lorq
