#pragma once
// Primitive edits of the registry for the setup program. Every writer takes the uninstall flag
// and then removes what it would otherwise add, so one call sequence registers and unregisters.
#include <vector>

#include "brannock/SetupHost.h"

namespace lorq {

// A registry value as the program reads it: a string, or an integer for a DWORD value.
struct TRegVariant {
  bool IsInteger = false;
  int64_t Int = 0;
  String Str;
  bool operator==(const TRegVariant&) const = default;
};

// The parts between ";": an empty part in the middle stays, an empty last part is dropped.
std::vector<String> SplitSemicolonList(StringView text);
// The non-empty items joined with ";".
String JoinSemicolonList(const std::vector<String>& list);

void WriteRegistryValue(ISetupHost& host, StringView key, StringView name, StringView value,
                        bool uninstall, bool canCreate, TRegRoot root = TRegRoot::rrCurrentUser);
void UpdateRegistryListValue(ISetupHost& host, StringView key, StringView name, StringView item,
                             bool remove);
void DeleteRegistryValuesContaining(ISetupHost& host, StringView key, StringView text);
TRegVariant ReadRegistryValue(ISetupHost& host, StringView key, StringView name,
                              TRegRoot root = TRegRoot::rrCurrentUser);
// The first value whose name contains text (with case); empty name and value when none.
void FindRegistryValueContaining(ISetupHost& host, StringView key, StringView text, TRegRoot root,
                                 String& name, TRegVariant& value);
bool IsAppmethodIde(ISetupHost& host, StringView ideKey);
void UpdateAssemblyFolder(ISetupHost& host, StringView ideKey, StringView folder, StringView name,
                          bool uninstall);
int64_t GetSharedDllCount(ISetupHost& host, StringView file);

} // namespace lorq
