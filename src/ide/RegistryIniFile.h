#pragma once
// The user's registry (HKEY_CURRENT_USER) as an INI-style file: a key whose subkeys are the
// sections. It lives in memory for the process; integers and Booleans are stored as integers,
// texts as texts, and names compare with ASCII letter case ignored, as the registry's do.
#include <map>

#include "rtl/Types.h"

namespace lorq {

class TRegistryIniFile {
public:
  explicit TRegistryIniFile(String key) : FKey(std::move(key)) {}

  String ReadString(const String& section, const String& name, const String& def) const;
  int ReadInteger(const String& section, const String& name, int def) const;
  bool ReadBool(const String& section, const String& name, bool def) const;
  void WriteString(const String& section, const String& name, const String& value);
  void WriteInteger(const String& section, const String& name, int value);
  void WriteBool(const String& section, const String& name, bool value);
  bool ValueExists(const String& section, const String& name) const;

  // Empties the whole of HKEY_CURRENT_USER (for tests).
  static void ClearUserRegistry();

private:
  struct TValue {
    bool IsInteger = false;
    int Integer = 0;
    String Text;
  };
  const TValue* Find(const String& section, const String& name) const;
  TValue& Slot(const String& section, const String& name);
  String FKey;
};

} // namespace lorq
