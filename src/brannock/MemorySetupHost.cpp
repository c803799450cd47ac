#include "brannock/MemorySetupHost.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "brannock/BrannockUtils.h"
#include "brannock/QxSetupUtils.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"

namespace lorq {

struct TMemorySetupHost::TKey {
  String Name;
  std::vector<std::unique_ptr<TKey>> Subkeys;
  std::vector<std::pair<String, TRegValue>> Values;

  TKey* Child(StringView name) {
    for (auto& k : Subkeys)
      if (SameText(k->Name, name)) return k.get();
    return nullptr;
  }
  std::pair<String, TRegValue>* Value(StringView name) {
    for (auto& v : Values)
      if (SameText(v.first, name)) return &v;
    return nullptr;
  }
};

namespace {

constexpr const char* kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                      "HKEY_LOCAL_MACHINE"};

// The names of a key path's levels: only a backslash separates them.
std::vector<String> KeyParts(StringView key) {
  std::vector<String> parts;
  size_t start = 0;
  while (start <= key.size()) {
    size_t p = std::min(key.find(u'\\', start), key.size());
    if (p > start) parts.emplace_back(key.substr(start, p - start));
    start = p + 1;
  }
  return parts;
}

std::string RegEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string HexList(const TBytes& d) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < d.size(); ++i) {
    snprintf(buf, sizeof buf, "%02x", d[i]);
    if (i) out += ',';
    out += buf;
  }
  return out;
}

} // namespace

TMemorySetupHost::TMemorySetupHost() {
  for (auto& r : FRoots) r = std::make_unique<TKey>();
  SpecialFolders[kCsidlAppData] = u"C:\\Users\\setup\\AppData\\Roaming";
}

TMemorySetupHost::~TMemorySetupHost() = default;

TMemorySetupHost::TKey* TMemorySetupHost::Find(TRegRoot root, StringView key, bool create) {
  TKey* k = FRoots[static_cast<int>(root)].get();
  for (const String& part : KeyParts(key)) {
    TKey* c = k->Child(part);
    if (!c) {
      if (!create) return nullptr;
      k->Subkeys.push_back(std::make_unique<TKey>());
      c = k->Subkeys.back().get();
      c->Name = part;
    }
    k = c;
  }
  return k;
}

bool TMemorySetupHost::KeyExists(TRegRoot root, StringView key, bool) {
  return Find(root, key, false) != nullptr;
}

bool TMemorySetupHost::CreateKey(TRegRoot root, StringView key) {
  return Find(root, key, true) != nullptr;
}

void TMemorySetupHost::DeleteKey(TRegRoot root, StringView key) {
  std::vector<String> parts = KeyParts(key);
  if (parts.empty()) return;
  String last = parts.back();
  parts.pop_back();
  String parentPath;
  for (const String& p : parts) parentPath += p + u"\\";
  TKey* parent = Find(root, parentPath, false);
  if (!parent) return;
  auto& subs = parent->Subkeys;
  for (auto it = subs.begin(); it != subs.end(); ++it)
    if (SameText((*it)->Name, last)) {
      subs.erase(it);
      return;
    }
}

std::vector<String> TMemorySetupHost::ValueNames(TRegRoot root, StringView key) {
  std::vector<String> names;
  if (TKey* k = Find(root, key, false))
    for (auto& v : k->Values) names.push_back(v.first);
  return names;
}

std::optional<TRegValue> TMemorySetupHost::ReadValue(TRegRoot root, StringView key,
                                                     StringView name) {
  TKey* k = Find(root, key, false);
  if (!k) return std::nullopt;
  auto* v = k->Value(name);
  if (!v) return std::nullopt;
  return v->second;
}

void TMemorySetupHost::WriteValue(TRegRoot root, StringView key, StringView name,
                                  const TRegValue& value) {
  TKey* k = Find(root, key, false);
  if (!k) throw EOSError(Format(u"Registry key %s cannot be opened", key));
  if (auto* v = k->Value(name))
    v->second = value;
  else
    k->Values.emplace_back(String(name), value);
}

void TMemorySetupHost::DeleteValue(TRegRoot root, StringView key, StringView name) {
  TKey* k = Find(root, key, false);
  if (!k) return;
  for (auto it = k->Values.begin(); it != k->Values.end(); ++it)
    if (SameText(it->first, name)) {
      k->Values.erase(it);
      return;
    }
}

bool TMemorySetupHost::FileExists(StringView path) {
  return FFiles.count(UpperCase(path)) != 0;
}

std::optional<TBytes> TMemorySetupHost::ReadFile(StringView path) {
  auto it = FFiles.find(UpperCase(path));
  if (it == FFiles.end()) return std::nullopt;
  return it->second.Data;
}

bool TMemorySetupHost::FolderExists(StringView path) const {
  return FFolders.count(UpperCase(ExcludeTrailingBackslash(path))) != 0;
}

void TMemorySetupHost::AddFolders(StringView path) {
  String folder = ExcludeTrailingBackslash(ExtractFilePath(path));
  while (!folder.empty() && folder.back() != u':') {
    FFolders.insert(UpperCase(folder));
    folder = ExcludeTrailingBackslash(ExtractFilePath(folder));
  }
}

void TMemorySetupHost::WriteFile(StringView path, const TBytes& data) {
  // As on Windows, a file is created only in a folder that exists.
  if (!FileExists(path) && !FolderExists(ExtractFilePath(path)))
    throw EFCreateError(Format(u"Cannot create file \"%s\". Path not found", path));
  TFile& f = FFiles[UpperCase(path)];
  if (f.ReadOnly) throw EFCreateError(Format(u"Cannot create file \"%s\". Access is denied", path));
  if (f.Path.empty()) f.Path = String(path);
  f.Data = data;
}

bool TMemorySetupHost::CopyFileIfMissing(StringView from, StringView to) {
  auto src = FFiles.find(UpperCase(from));
  if (src == FFiles.end() || FileExists(to) || !FolderExists(ExtractFilePath(to))) return false;
  TFile copy = src->second;
  copy.Path = String(to);
  FFiles[UpperCase(to)] = std::move(copy);
  return true;
}

bool TMemorySetupHost::IsReadOnly(StringView path) {
  auto it = FFiles.find(UpperCase(path));
  return it != FFiles.end() && it->second.ReadOnly;
}

void TMemorySetupHost::ClearReadOnly(StringView path) {
  auto it = FFiles.find(UpperCase(path));
  if (it != FFiles.end()) it->second.ReadOnly = false;
}

std::optional<std::array<uint16_t, 4>> TMemorySetupHost::FileProductVersion(StringView path) {
  auto data = ReadFile(path);
  if (!data) return std::nullopt;
  return ReadPeProductVersion(*data);
}

String TMemorySetupHost::SpecialFolder(int csidl) {
  auto it = SpecialFolders.find(csidl);
  return it == SpecialFolders.end() ? String() : it->second;
}

void TMemorySetupHost::ShowMessageBox(StringView text, StringView caption) {
  Boxes.push_back({String(text), String(caption)});
}

int TMemorySetupHost::RunAndWait(StringView commandLine) {
  Commands.emplace_back(commandLine);
  return ExitCode;
}

void TMemorySetupHost::SetString(TRegRoot root, StringView key, StringView name,
                                 StringView value) {
  CreateKey(root, key);
  WriteValue(root, key, name, {TRegType::rtString, RegStringData(value)});
}

void TMemorySetupHost::SetDWord(TRegRoot root, StringView key, StringView name, uint32_t value) {
  CreateKey(root, key);
  WriteValue(root, key, name,
             {TRegType::rtDWord,
              {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)}});
}

void TMemorySetupHost::SetFile(StringView path, std::string_view text, bool readOnly) {
  AddFolders(path);
  TFile& f = FFiles[UpperCase(path)];
  f.Path = String(path);
  f.Data.assign(text.begin(), text.end());
  f.ReadOnly = readOnly;
}

std::string TMemorySetupHost::FileText(StringView path) {
  auto d = ReadFile(path);
  return d ? std::string(d->begin(), d->end()) : std::string();
}

std::string TMemorySetupHost::ExportRegistry() const {
  std::string out = "Windows Registry Editor Version 5.00\r\n";
  std::function<void(const TKey&, const std::string&)> walk = [&](const TKey& k,
                                                                  const std::string& path) {
    out += "\r\n[" + path + "]\r\n";
    for (const auto& [name, v] : k.Values) {
      std::string n = name.empty() ? "@" : "\"" + RegEscape(StringToUtf8(name)) + "\"";
      if (v.Type == TRegType::rtString) {
        out += n + "=\"" + RegEscape(StringToUtf8(RegDataString(v.Data))) + "\"\r\n";
      } else if (v.Type == TRegType::rtDWord && v.Data.size() == 4) {
        char buf[16];
        uint32_t d = v.Data[0] | (v.Data[1] << 8) | (v.Data[2] << 16) | (uint32_t(v.Data[3]) << 24);
        snprintf(buf, sizeof buf, "%08x", d);
        out += n + "=dword:" + buf + "\r\n";
      } else if (v.Type == TRegType::rtBinary) {
        out += n + "=hex:" + HexList(v.Data) + "\r\n";
      } else {
        out += n + "=hex(" + std::to_string(static_cast<uint32_t>(v.Type)) + "):" +
               HexList(v.Data) + "\r\n";
      }
    }
    for (const auto& s : k.Subkeys) walk(*s, path + "\\" + StringToUtf8(s->Name));
  };
  for (int r = 0; r < 3; ++r)
    for (const auto& s : FRoots[r]->Subkeys)
      walk(*s, std::string(kRootNames[r]) + "\\" + StringToUtf8(s->Name));
  return out;
}

void TMemorySetupHost::ImportRegistry(std::string_view text) {
  String whole = Utf8ToString(text);
  if (!whole.empty() && whole[0] == 0xFEFF) whole.erase(0, 1);
  // Join continued lines, then read key headers and values.
  std::vector<String> lines;
  String cur;
  for (size_t i = 0; i <= whole.size(); ++i) {
    Char c = i < whole.size() ? whole[i] : u'\n';
    if (c == u'\r') continue;
    if (c != u'\n') {
      cur += c;
      continue;
    }
    if (!cur.empty() && cur.back() == u'\\' && cur.find(u"=hex") != String::npos) {
      cur.pop_back();
      continue;
    }
    lines.push_back(cur);
    cur.clear();
  }
  TRegRoot root = TRegRoot::rrCurrentUser;
  String key;
  bool inKey = false;
  for (String line : lines) {
    line = Trim(line);
    if (line.empty() || line[0] == u';') continue;
    if (line[0] == u'[' && line.back() == u']') {
      String path = line.substr(1, line.size() - 2);
      size_t slash = path.find(u'\\');
      String rootName = path.substr(0, slash);
      inKey = true;
      if (rootName == u"HKEY_CURRENT_USER")
        root = TRegRoot::rrCurrentUser;
      else if (rootName == u"HKEY_LOCAL_MACHINE")
        root = TRegRoot::rrLocalMachine;
      else if (rootName == u"HKEY_CLASSES_ROOT")
        root = TRegRoot::rrClassesRoot;
      else
        inKey = false;
      key = slash == String::npos ? String() : path.substr(slash + 1);
      if (inKey) CreateKey(root, key);
      continue;
    }
    if (!inKey) continue;
    String name;
    size_t i = 0;
    if (line[0] == u'@') {
      i = 1;
    } else if (line[0] == u'"') {
      for (i = 1; i < line.size() && line[i] != u'"'; ++i) {
        if (line[i] == u'\\' && i + 1 < line.size()) ++i;
        name += line[i];
      }
      ++i;
    } else {
      continue;
    }
    if (i >= line.size() || line[i] != u'=') continue;
    String data = line.substr(i + 1);
    if (!data.empty() && data[0] == u'"') {
      String s;
      for (size_t j = 1; j < data.size() && data[j] != u'"'; ++j) {
        if (data[j] == u'\\' && j + 1 < data.size()) ++j;
        s += data[j];
      }
      SetString(root, key, name, s);
    } else if (StartsText(u"dword:", data)) {
      uint32_t v = static_cast<uint32_t>(std::stoul(StringToUtf8(data.substr(6)), nullptr, 16));
      SetDWord(root, key, name, v);
    } else if (StartsText(u"hex", data)) {
      uint32_t type = 3;
      size_t colon = data.find(u':');
      if (colon == String::npos) continue;
      if (data[3] == u'(') type = static_cast<uint32_t>(std::stoul(StringToUtf8(data.substr(4)), nullptr, 16));
      TBytes bytes;
      for (const String& h : SplitSemicolonList(StringReplaceAll(data.substr(colon + 1), u",", u";"))) {
        String t = Trim(h);
        if (!t.empty()) bytes.push_back(static_cast<uint8_t>(std::stoul(StringToUtf8(t), nullptr, 16)));
      }
      WriteValue(root, key, name, {static_cast<TRegType>(type), bytes});
    }
  }
}

void TMemorySetupHost::LoadFolder(StringView windowsFolder, const std::string& hostFolder) {
  namespace fs = std::filesystem;
  for (const auto& e : fs::recursive_directory_iterator(hostFolder)) {
    std::string rel = fs::relative(e.path(), hostFolder).generic_string();
    for (char& c : rel)
      if (c == '/') c = '\\';
    if (e.is_directory()) {
      AddFolders(IncludeTrailingBackslash(windowsFolder) + Utf8ToString(rel) + u"\\");
      continue;
    }
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SetFile(IncludeTrailingBackslash(windowsFolder) + Utf8ToString(rel), data);
  }
}

void TMemorySetupHost::SaveFolder(StringView windowsFolder, const std::string& hostFolder) const {
  namespace fs = std::filesystem;
  const String prefix = UpperCase(IncludeTrailingBackslash(windowsFolder));
  for (const auto& [upper, f] : FFiles) {
    if (upper.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rel = StringToUtf8(f.Path.substr(prefix.size()));
    for (char& c : rel)
      if (c == '\\') c = '/';
    fs::path target = fs::path(hostFolder) / rel;
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(f.Data.data()), std::streamsize(f.Data.size()));
  }
}

} // namespace lorq
