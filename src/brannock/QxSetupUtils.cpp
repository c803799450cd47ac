#include "brannock/QxSetupUtils.h"

#include "rtl/Strings.h"

namespace lorq {

namespace {

constexpr StringView kSharedDlls = u"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

void DeleteValuesNamed(ISetupHost& host, TRegRoot root, StringView key, StringView name) {
  for (const String& n : host.ValueNames(root, key))
    if (SameText(n, name)) host.DeleteValue(root, key, n);
}

} // namespace

TBytes RegStringData(StringView s) {
  TBytes out;
  out.reserve((s.size() + 1) * 2);
  for (Char c : s) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

String RegDataString(const TBytes& data) {
  String s;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    Char c = static_cast<Char>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

std::vector<String> SplitSemicolonList(StringView text) {
  std::vector<String> list;
  size_t start = 0;
  for (;;) {
    size_t p = text.find(u';', start);
    if (p == StringView::npos) {
      if (start < text.size()) list.emplace_back(text.substr(start));
      return list;
    }
    list.emplace_back(text.substr(start, p - start));
    start = p + 1;
  }
}

String JoinSemicolonList(const std::vector<String>& list) {
  String s;
  for (const String& item : list) {
    if (item.empty()) continue;
    if (!s.empty()) s += u';';
    s += item;
  }
  return s;
}

void WriteRegistryValue(ISetupHost& host, StringView key, StringView name, StringView value,
                        bool uninstall, bool canCreate, TRegRoot root) {
  // A removal never creates the key it removes from.
  if (!host.KeyExists(root, key, true)) {
    if (!canCreate || uninstall || !host.CreateKey(root, key)) return;
  }
  DeleteValuesNamed(host, root, key, name);
  if (!uninstall && (!name.empty() || !value.empty()))
    host.WriteValue(root, key, name, {TRegType::rtString, RegStringData(value)});
}

void UpdateRegistryListValue(ISetupHost& host, StringView key, StringView name, StringView item,
                             bool remove) {
  const TRegRoot root = TRegRoot::rrCurrentUser;
  if (!host.KeyExists(root, key, true)) return;
  std::vector<String> list = SplitSemicolonList(ReadRegistryValue(host, key, name, root).Str);
  bool present = false;
  for (String& entry : list) {
    if (!SameText(entry, item)) continue;
    if (remove)
      entry.clear();
    else
      present = true;
  }
  if (!remove && present) return;
  if (!remove) list.emplace_back(item);
  host.WriteValue(root, key, name, {TRegType::rtString, RegStringData(JoinSemicolonList(list))});
}

void DeleteRegistryValuesContaining(ISetupHost& host, StringView key, StringView text) {
  const TRegRoot root = TRegRoot::rrCurrentUser;
  if (!host.KeyExists(root, key, true)) return;
  String upper = UpperCase(text);
  for (const String& n : host.ValueNames(root, key))
    if (UpperCase(n).find(upper) != String::npos) host.DeleteValue(root, key, n);
}

TRegVariant ReadRegistryValue(ISetupHost& host, StringView key, StringView name, TRegRoot root) {
  TRegVariant result;
  std::optional<TRegValue> v = host.ReadValue(root, key, name);
  if (!v) return result;
  if (v->Type == TRegType::rtString) {
    result.Str = RegDataString(v->Data);
  } else if (v->Type == TRegType::rtDWord && v->Data.size() >= 4) {
    result.IsInteger = true;
    result.Int = static_cast<int32_t>(v->Data[0] | (v->Data[1] << 8) | (v->Data[2] << 16) |
                                      (uint32_t(v->Data[3]) << 24));
  }
  return result;
}

void FindRegistryValueContaining(ISetupHost& host, StringView key, StringView text, TRegRoot root,
                                 String& name, TRegVariant& value) {
  name.clear();
  value = TRegVariant();
  for (const String& n : host.ValueNames(root, key)) {
    if (n.find(text) == String::npos) continue;
    name = n;
    value = ReadRegistryValue(host, key, n, root);
    return;
  }
}

bool IsAppmethodIde(ISetupHost& host, StringView ideKey) {
  String key(ideKey);
  if (UpperCase(ReadRegistryValue(host, key + u"\\Maintenance", u"ProductVersion").Str) ==
      u"APPMETHOD")
    return true;
  return UpperCase(ReadRegistryValue(host, key + u"\\Personalities", u"").Str) == u"APPMETHOD";
}

void UpdateAssemblyFolder(ISetupHost& host, StringView ideKey, StringView folder, StringView name,
                          bool uninstall) {
  const TRegRoot root = TRegRoot::rrCurrentUser;
  String key = String(ideKey) + u"\\AssemblyFolders\\" + String(name);
  host.DeleteKey(root, key);
  if (uninstall || !host.CreateKey(root, key)) return;
  host.WriteValue(root, key, u"", {TRegType::rtString, RegStringData(folder)});
}

int64_t GetSharedDllCount(ISetupHost& host, StringView file) {
  std::optional<TRegValue> v = host.ReadValue(TRegRoot::rrLocalMachine, kSharedDlls, file);
  if (!v) return 0;
  switch (v->Type) {
  case TRegType::rtString: {
    int64_t n = 0;
    return TryStrToInt64(Trim(RegDataString(v->Data)), n) ? n : 0;
  }
  case TRegType::rtDWord:
  case TRegType::rtBinary: {
    if (v->Data.empty() || v->Data.size() > 4) return 0;
    if (v->Type == TRegType::rtDWord && v->Data.size() != 4) return 0;
    uint32_t n = 0;
    for (size_t i = v->Data.size(); i-- > 0;) n = (n << 8) | v->Data[i];
    return n;
  }
  default:
    return 0;
  }
}

} // namespace lorq
