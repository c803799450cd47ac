// The setup program on Windows: the machine interface over the Windows API, and the entry point.
// The IDEs are 32-bit programs, so the registry is read and written in its 32-bit view.
// The system's headers come last: their macros (INFINITE, MessageBox) would rename our names.
#include "brannock/Brannock.h"
#include "brannock/BrannockUtils.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"

#include <windows.h>
#include <shlobj.h>

namespace lorq {

namespace {

const wchar_t* W(const String& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
String FromW(const wchar_t* p, size_t n) { return String(reinterpret_cast<const Char*>(p), n); }

HKEY RootKey(TRegRoot r) {
  switch (r) {
  case TRegRoot::rrClassesRoot: return HKEY_CLASSES_ROOT;
  case TRegRoot::rrCurrentUser: return HKEY_CURRENT_USER;
  default: return HKEY_LOCAL_MACHINE;
  }
}

constexpr REGSAM kView = KEY_WOW64_32KEY;

// An open registry key, closed on scope exit.
struct TKeyHandle {
  HKEY H = nullptr;
  TKeyHandle(TRegRoot root, StringView key, REGSAM access) {
    if (RegOpenKeyExW(RootKey(root), W(String(key)), 0, access | kView, &H) != ERROR_SUCCESS)
      H = nullptr;
  }
  ~TKeyHandle() {
    if (H) RegCloseKey(H);
  }
  explicit operator bool() const { return H != nullptr; }
};

String LastErrorText() {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, GetLastError(), 0, reinterpret_cast<wchar_t*>(&buf), 0,
                           nullptr);
  String s = buf ? Trim(FromW(buf, n)) : String();
  if (buf) LocalFree(buf);
  return s;
}

class TWin32SetupHost : public ISetupHost {
public:
  bool KeyExists(TRegRoot root, StringView key, bool forWriting) override {
    return bool(TKeyHandle(root, key, forWriting ? KEY_READ | KEY_WRITE : KEY_READ));
  }
  bool CreateKey(TRegRoot root, StringView key) override {
    HKEY h = nullptr;
    if (RegCreateKeyExW(RootKey(root), W(String(key)), 0, nullptr, 0,
                        KEY_READ | KEY_WRITE | kView, nullptr, &h, nullptr) != ERROR_SUCCESS)
      return false;
    RegCloseKey(h);
    return true;
  }
  void DeleteKey(TRegRoot root, StringView key) override {
    {
      TKeyHandle k(root, key, KEY_ALL_ACCESS);
      if (!k) return;
      RegDeleteTreeW(k.H, nullptr);
    }
    RegDeleteKeyExW(RootKey(root), W(String(key)), kView, 0);
  }
  std::vector<String> ValueNames(TRegRoot root, StringView key) override {
    std::vector<String> names;
    TKeyHandle k(root, key, KEY_READ);
    if (!k) return names;
    std::vector<wchar_t> buf(32768);
    for (DWORD i = 0;; ++i) {
      DWORD len = static_cast<DWORD>(buf.size());
      LONG r = RegEnumValueW(k.H, i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr);
      if (r != ERROR_SUCCESS) break;
      names.push_back(FromW(buf.data(), len));
    }
    return names;
  }
  std::optional<TRegValue> ReadValue(TRegRoot root, StringView key, StringView name) override {
    TKeyHandle k(root, key, KEY_READ);
    if (!k) return std::nullopt;
    String n(name);
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(k.H, W(n), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      return std::nullopt;
    TRegValue v;
    v.Type = static_cast<TRegType>(type);
    v.Data.resize(size);
    if (RegQueryValueExW(k.H, W(n), nullptr, &type, v.Data.data(), &size) != ERROR_SUCCESS)
      return std::nullopt;
    v.Data.resize(size);
    return v;
  }
  void WriteValue(TRegRoot root, StringView key, StringView name, const TRegValue& v) override {
    TKeyHandle k(root, key, KEY_READ | KEY_WRITE);
    LONG r = k ? RegSetValueExW(k.H, W(String(name)), 0, static_cast<DWORD>(v.Type), v.Data.data(),
                                static_cast<DWORD>(v.Data.size()))
               : ERROR_FILE_NOT_FOUND;
    if (r != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(r));
      throw EOSError(Format(u"Cannot write the registry value %s of %s: %s", name, key,
                            LastErrorText()));
    }
  }
  void DeleteValue(TRegRoot root, StringView key, StringView name) override {
    TKeyHandle k(root, key, KEY_READ | KEY_WRITE);
    if (k) RegDeleteValueW(k.H, W(String(name)));
  }

  bool FileExists(StringView path) override {
    DWORD a = GetFileAttributesW(W(String(path)));
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
  }
  std::optional<TBytes> ReadFile(StringView path) override {
    HANDLE h = CreateFileW(W(String(path)), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    TBytes data;
    uint8_t buf[65536];
    DWORD got = 0;
    BOOL ok = TRUE;
    while ((ok = ::ReadFile(h, buf, sizeof buf, &got, nullptr)) && got > 0)
      data.insert(data.end(), buf, buf + got);
    // A read that fails part-way must not pass for the whole file: it would be written back cut.
    String why = ok ? String() : LastErrorText();
    CloseHandle(h);
    if (!ok) throw EReadError(Format(u"Cannot read file \"%s\". %s", path, why));
    return data;
  }
  void WriteFile(StringView path, const TBytes& data) override {
    HANDLE h = CreateFileW(W(String(path)), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = h != INVALID_HANDLE_VALUE;
    DWORD done = 0;
    if (ok && !data.empty())
      ok = ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &done, nullptr) &&
           done == data.size();
    String why = ok ? String() : LastErrorText();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!ok) throw EFCreateError(Format(u"Cannot create file \"%s\". %s", path, why));
  }
  bool CopyFileIfMissing(StringView from, StringView to) override {
    return CopyFileW(W(String(from)), W(String(to)), TRUE) != 0;
  }
  bool IsReadOnly(StringView path) override {
    DWORD a = GetFileAttributesW(W(String(path)));
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
  }
  void ClearReadOnly(StringView path) override {
    String p(path);
    DWORD a = GetFileAttributesW(W(p));
    if (a != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(W(p), a & ~FILE_ATTRIBUTE_READONLY);
  }
  std::optional<std::array<uint16_t, 4>> FileProductVersion(StringView path) override {
    String p(path);
    DWORD ignored = 0, size = GetFileVersionInfoSizeW(W(p), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<uint8_t> info(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    if (!GetFileVersionInfoW(W(p), 0, size, info.data()) ||
        !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) || !fixed ||
        len < sizeof(VS_FIXEDFILEINFO))
      return std::nullopt;
    return std::array<uint16_t, 4>{HIWORD(fixed->dwProductVersionMS),
                                   LOWORD(fixed->dwProductVersionMS),
                                   HIWORD(fixed->dwProductVersionLS),
                                   LOWORD(fixed->dwProductVersionLS)};
  }

  std::vector<String> Params() override {
    const wchar_t* cmd = GetCommandLineW();
    std::vector<String> all = SplitCommandLine(FromW(cmd, wcslen(cmd)));
    if (!all.empty()) all.erase(all.begin());
    return all;
  }
  String ProgramFolder() override {
    std::vector<wchar_t> buf(32768);
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    return ExtractFilePath(FromW(buf.data(), n));
  }
  String SystemFolder() override {
    wchar_t buf[MAX_PATH + 1];
    UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    return IncludeTrailingBackslash(FromW(buf, n));
  }
  String SpecialFolder(int csidl) override {
    wchar_t buf[MAX_PATH + 1] = {};
    if (SHGetFolderPathW(nullptr, csidl, nullptr, 0, buf) != S_OK) return String();
    return FromW(buf, wcslen(buf));
  }
  int ScreenWidth() override { return GetSystemMetrics(SM_CXSCREEN); }
  int ScreenHeight() override { return GetSystemMetrics(SM_CYSCREEN); }
  void ShowMessageBox(StringView text, StringView caption) override {
    UINT icon = caption == u"Warning" ? MB_ICONWARNING : MB_ICONERROR;
    // The same text for a debugger, so an unattended run's report can be read.
    OutputDebugStringW(W(String(caption) + u": " + String(text) + u"\n"));
    MessageBoxW(nullptr, W(String(text)), W(String(caption)), MB_OK | icon);
  }
  int RunAndWait(StringView commandLine) override {
    std::vector<wchar_t> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back(0);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi))
      return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
  }
};

} // namespace

} // namespace lorq

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  lorq::TWin32SetupHost host;
  lorq::TBrannock program(host);
  return program.Run();
}
