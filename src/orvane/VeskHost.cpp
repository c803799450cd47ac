/*
 * Supplies a POSIX implementation of each host interface and keeps one process-wide record of
 * which implementations are in use. Readers reach that record through VeskHost(), and
 * SetVeskHost() overwrites it in place, so a reference obtained earlier sees the newly installed
 * host. The built-in objects are function-local statics that every call shares. File failures all
 * end in RaiseFileError, which turns errno into an exception of the type the caller names.
 */
#include "orvane/VeskHost.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "rtl/Exception.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

std::string NativePath(StringView path) {
  return StringToUtf8(path);
}

// errno is read first because close may overwrite it. A descriptor passed in is closed here, so
// the caller must not close it again; -1 means there is none to close.
template <class E> [[noreturn]] void RaiseFileError(const char16_t* verb, StringView path, int fd) {
  const int err = errno;
  if (fd >= 0) ::close(fd);
  throw E(Format(u"Cannot %s file \"%s\". %s", verb, String(path), SysErrorMessage(err)));
}

[[noreturn]] void RaiseOpen(StringView path) {
  RaiseFileError<EFOpenError>(u"open", path, -1);
}

// One write may take only part of the data: of 10000 bytes it may accept 4096, and the loop then
// offers the remaining 5904. On failure the descriptor is already closed when the exception
// leaves.
void WriteAll(int fd, StringView path, const TBytes& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseFileError<EWriteError>(u"write", path, fd);
    done += static_cast<size_t>(n);
  }
}

class TLocalFiles final : public IVeskFiles {
public:
  bool FileExists(StringView path) override {
    return ::access(NativePath(path).c_str(), F_OK) == 0;
  }

  TBytes ReadFile(StringView path) override {
    const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) RaiseOpen(path);
    TBytes out;
    uint8_t buf[8192];
    for (;;) {
      // A 10000-byte file arrives as 8192 and then 1808 bytes; only a result of 0 marks the end,
      // so a short read does not stop the loop.
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) RaiseFileError<EReadError>(u"read", path, fd);
      if (n == 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
  }

  // Written beside the file and renamed over it, so that a failure part way (a full disk)
  // leaves the old content whole.
  void WriteFile(StringView path, const TBytes& data) override {
    const std::string target = NativePath(path);
    // The process id keeps two processes writing the same file from sharing a temporary file.
    // Staying in the target's folder keeps both names on one file system, which rename needs.
    const std::string temp = target + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) RaiseFileError<EFCreateError>(u"create", path, -1);
    try {
      WriteAll(fd, path, data);
      // The new content must be on disk before it replaces the old, and a write error that
      // surfaces only at close must stop the rename.
      if (::fsync(fd) != 0) RaiseFileError<EWriteError>(u"write", path, fd);
      // Passes -1 because the descriptor must not be closed a second time after close has reported
      // an error.
      if (::close(fd) != 0) RaiseFileError<EWriteError>(u"write", path, -1);
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      // unlink may change errno, so the reason for the failed rename is kept and put back for the
      // message.
      const int err = errno;
      ::unlink(temp.c_str());
      errno = err;
      RaiseFileError<EFCreateError>(u"create", path, -1);
    }
  }

  void AppendFile(StringView path, const TBytes& data) override {
    const int fd =
        ::open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) RaiseOpen(path);
    WriteAll(fd, path, data);
    ::close(fd);
  }

  Char PathDelimiter() const override { return u'/'; }
};

class TNoRegistry final : public IVeskUserRegistry {
public:
  std::optional<String> ReadString(StringView, StringView) override { return std::nullopt; }
};

class TSystemClock final : public IVeskClock {
public:
  TVeskLocalTime Now() override {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so March 2024 arrives as 124 and 2 and leaves as
    // 2024 and 3.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  }
  Char TimeSeparator() const override { return u':'; }
};

class TThisProcess final : public IVeskIdeProcess {
public:
  String ExecutableFolder() override {
    char buf[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return u"./";
    std::string p(buf, static_cast<size_t>(n));
    // Keeps the last slash: "/opt/ide/bin/tool" has it at 12, and the first 13 characters give
    // "/opt/ide/bin/".
    return Utf8ToString(p.substr(0, p.rfind('/') + 1));
  }
};

TVeskHost BuiltInHost() {
  static TLocalFiles files;
  static TNoRegistry registry;
  static TSystemClock clock;
  static TThisProcess process;
  return {&registry, &files, &clock, &process};
}

TVeskHost& CurrentHost() {
  static TVeskHost host = BuiltInHost();
  return host;
}

} // namespace

const TVeskHost& VeskHost() {
  return CurrentHost();
}

TVeskHost SetVeskHost(const TVeskHost& host) {
  // A copy, taken before the record is overwritten. Its members are all set, so passing it back to
  // SetVeskHost restores exactly the previous host.
  const TVeskHost old = CurrentHost();
  const TVeskHost builtIn = BuiltInHost();
  TVeskHost& cur = CurrentHost();
  cur.Registry = host.Registry ? host.Registry : builtIn.Registry;
  cur.Files = host.Files ? host.Files : builtIn.Files;
  cur.Clock = host.Clock ? host.Clock : builtIn.Clock;
  cur.Process = host.Process ? host.Process : builtIn.Process;
  return old;
}

// Gives the built-in files even while another host is installed.
IVeskFiles& LocalFiles() {
  return *BuiltInHost().Files;
}

// Either slash counts as an ending, whatever the delimiter: "logs\" stays as it is with "/". An
// empty path becomes the delimiter alone.
String IncludeTrailingPathDelimiter(StringView path, Char delimiter) {
  String s(path);
  if (s.empty() || (s.back() != u'\\' && s.back() != u'/')) s += delimiter;
  return s;
}

} // namespace lorq
