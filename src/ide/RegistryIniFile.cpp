// The in-memory HKEY_CURRENT_USER.
#include "ide/RegistryIniFile.h"

#include "rtl/Strings.h"

namespace lorq {

namespace {

// Key path (upper case) -> value name (upper case) -> value.
template <class V> std::map<String, std::map<String, V>>& Store() {
  // One map for the process, made on first use and shared by all objects of the class, so a value
  // written through one object is found by another opened on the same key.
  static std::map<String, std::map<String, V>> store;
  return store;
}

// Key "Software\Orvane" and section "Main" give "SOFTWARE\ORVANE\MAIN". Writers and readers must
// both come through here, or their paths would not match.
String KeyOf(const String& key, const String& section) {
  return UpperCase(key + u"\\" + section);
}

} // namespace

// Looks without inserting, so reading or probing a missing name leaves no empty entry behind for
// ValueExists to find. The pointer holds until ClearUserRegistry empties the store.
const TRegistryIniFile::TValue* TRegistryIniFile::Find(const String& section,
                                                       const String& name) const {
  auto& store = Store<TValue>();
  auto k = store.find(KeyOf(FKey, section));
  if (k == store.end()) return nullptr;
  auto v = k->second.find(UpperCase(name));
  return v == k->second.end() ? nullptr : &v->second;
}

// Creates the section and the value when they are missing, which is why only the writers use it.
TRegistryIniFile::TValue& TRegistryIniFile::Slot(const String& section, const String& name) {
  return Store<TValue>()[KeyOf(FKey, section)][UpperCase(name)];
}

String TRegistryIniFile::ReadString(const String& section, const String& name,
                                    const String& def) const {
  const TValue* v = Find(section, name);
  if (!v) return def;
  // A Boolean written as true therefore reads back as the text "1".
  return v->IsInteger ? IntToStr(v->Integer) : v->Text;
}

int TRegistryIniFile::ReadInteger(const String& section, const String& name, int def) const {
  const TValue* v = Find(section, name);
  if (!v) return def;
  int32_t n;
  if (v->IsInteger) return v->Integer;
  // Text that does not parse counts as missing: "12" gives 12, while "abc" gives def. ReadBool
  // inherits this.
  return TryStrToInt(v->Text, n) ? n : def;
}

bool TRegistryIniFile::ReadBool(const String& section, const String& name, bool def) const {
  return ReadInteger(section, name, def ? 1 : 0) != 0;
}

void TRegistryIniFile::WriteString(const String& section, const String& name, const String& value) {
  // Replaces the whole value, its kind included, so a name that held an integer turns into a text.
  Slot(section, name) = {false, 0, value};
}

void TRegistryIniFile::WriteInteger(const String& section, const String& name, int value) {
  Slot(section, name) = {true, value, {}};
}

void TRegistryIniFile::WriteBool(const String& section, const String& name, bool value) {
  WriteInteger(section, name, value ? 1 : 0);
}

bool TRegistryIniFile::ValueExists(const String& section, const String& name) const {
  return Find(section, name) != nullptr;
}

void TRegistryIniFile::ClearUserRegistry() {
  Store<TValue>().clear();
}

} // namespace lorq
