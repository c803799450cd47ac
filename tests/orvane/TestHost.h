#pragma once
// A host for the tool's tests: a fresh temporary folder as the IDE's folder, a registry held in
// a map, a clock that says what the test wants, and files on the local disk.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "orvane/VeskHost.h"
#include "rtl/Strings.h"

namespace lorq::test {

class TMapRegistry : public IVeskUserRegistry {
public:
  std::optional<String> ReadString(StringView key, StringView valueName) override {
    auto it = Values.find(String(key) + u"|" + String(valueName));
    if (it == Values.end()) return std::nullopt;
    return it->second;
  }
  std::map<String, String> Values; // "key|value name"
};

class TFixedClock : public IVeskClock {
public:
  TVeskLocalTime Now() override { return Time; }
  Char TimeSeparator() const override { return Separator; }
  TVeskLocalTime Time{2026, 3, 7, 9, 5, 2};
  Char Separator = u':';
};

class TFolderProcess : public IVeskIdeProcess {
public:
  String ExecutableFolder() override { return Folder; }
  String Folder;
};

// Installs itself as the host for the life of the object.
class TTestHost {
public:
  TTestHost() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-XXXXXX").string();
    Dir = mkdtemp(tmpl.data());
    Process.Folder = Utf8ToString(Dir + "/");
    FOld = SetVeskHost({&Registry, nullptr, &Clock, &Process});
  }
  ~TTestHost() {
    SetVeskHost(FOld);
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  TTestHost(const TTestHost&) = delete;
  TTestHost& operator=(const TTestHost&) = delete;

  std::string Path(const std::string& name) const { return Dir + "/" + name; }
  String UPath(const std::string& name) const { return Utf8ToString(Path(name)); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  TBytes Read(const std::string& name) const { return LocalFiles().ReadFile(UPath(name)); }
  void Write(const std::string& name, const std::string& bytes) const {
    LocalFiles().WriteFile(UPath(name), TBytes(bytes.begin(), bytes.end()));
  }

  std::string Dir;
  TMapRegistry Registry;
  TFixedClock Clock;
  TFolderProcess Process;

private:
  TVeskHost FOld;
};

// The unit of a form class TForm1, whose form file the test writes next to it as Unit1.dfm.
inline constexpr const char* kFormUnit =
    "unit Unit1;\r\ninterface\r\nuses Forms;\r\ntype\r\n"
    "  TForm1 = class(TForm)\r\n  end;\r\nimplementation\r\n{$R *.dfm}\r\nend.\r\n";

// UTF-16 little-endian bytes (the debug log's) as text.
inline String DecodeUtf16le(const TBytes& b) {
  String text;
  for (size_t i = 0; i + 1 < b.size(); i += 2)
    text += static_cast<Char>(b[i] | b[i + 1] << 8);
  return text;
}

// Whether xmllint accepts the file as well-formed XML.
inline bool XmllintAccepts(const std::string& path) {
  const std::string cmd = "xmllint --noout '" + path + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

} // namespace lorq::test
