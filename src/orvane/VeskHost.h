#pragma once
// What the dataset-binding tool needs of the machine and the IDE it runs in, as small interfaces
// the IDE host implements: the user's registry, files, the IDE executable's folder and the local
// clock. The tool reaches them through VeskHost(); until a host installs its own, the process
// gets the local file system, an empty registry and the system clock.
#include <optional>

#include "rtl/Types.h"

namespace lorq {

// Read-only string values under HKEY_CURRENT_USER.
class IVeskUserRegistry {
public:
  virtual ~IVeskUserRegistry() = default;
  // The string value, or nothing when the key cannot be opened for reading or has no such value.
  virtual std::optional<String> ReadString(StringView key, StringView valueName) = 0;
};

// Whole-file reads and writes, and appending for the debug log. Paths are the host's.
class IVeskFiles {
public:
  virtual ~IVeskFiles() = default;
  virtual bool FileExists(StringView path) = 0;
  // Raises EFOpenError when the file cannot be read.
  virtual TBytes ReadFile(StringView path) = 0;
  // Creates the file or replaces its content; raises EFCreateError when it cannot.
  virtual void WriteFile(StringView path, const TBytes& data) = 0;
  // Appends to the file, creating it when missing, shared with other readers and writers;
  // raises EFOpenError when it cannot.
  virtual void AppendFile(StringView path, const TBytes& data) = 0;
  // The character that ends a folder name in this host's paths.
  virtual Char PathDelimiter() const = 0;
};

// Broken-down local time and the locale's time separator, for the debug log's time stamps.
struct TVeskLocalTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class IVeskClock {
public:
  virtual ~IVeskClock() = default;
  virtual TVeskLocalTime Now() = 0;
  virtual Char TimeSeparator() const = 0;
};

// The IDE process itself.
class IVeskIdeProcess {
public:
  virtual ~IVeskIdeProcess() = default;
  // The folder of the IDE's executable, ending in a path delimiter.
  virtual String ExecutableFolder() = 0;
};

struct TVeskHost {
  IVeskUserRegistry* Registry = nullptr;
  IVeskFiles* Files = nullptr;
  IVeskClock* Clock = nullptr;
  IVeskIdeProcess* Process = nullptr;
};

// The host in use; every member is set.
const TVeskHost& VeskHost();
// Installs a host; unset members keep the built-in stand-ins. The objects stay the caller's and
// must outlive their use. Returns the host that was in use.
TVeskHost SetVeskHost(const TVeskHost& host);

// The stand-ins: POSIX files, a registry without keys, the system's local time with ":", and the
// folder of /proc/self/exe.
IVeskFiles& LocalFiles();

// The path with the host's delimiter added unless it already ends in one ("\" or "/").
String IncludeTrailingPathDelimiter(StringView path, Char delimiter);

} // namespace lorq
