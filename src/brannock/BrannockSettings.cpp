// The setup program's command line and its table of target IDEs.
#include "brannock/Brannock.h"
#include "brannock/BrannockUtils.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

constexpr size_t kMaxOptionValue = 9999;

bool Given(StringView v) { return !v.empty() && v != u"N/A"; }

} // namespace

std::vector<String> SplitBarList(StringView text) {
  std::vector<String> items;
  size_t start = 0;
  for (;;) {
    size_t p = text.find(u'|', start);
    items.emplace_back(text.substr(start, p == StringView::npos ? StringView::npos : p - start));
    if (p == StringView::npos) return items;
    start = p + 1;
  }
}

bool ContainsText(const std::vector<String>& items, StringView name) {
  for (const String& i : items)
    if (SameText(i, name)) return true;
  return false;
}

bool InitIdeRow(TIDE& ide) {
  const int v = ide.Version;
  ide.PackageSuffix = v == 11 ? String(u"105") : IntToStr(v) + u"0";
  ide.HelpFile.clear();
  ide.VclHelpFile.clear();
  if (ide.Name == u"Delphi") {
    if (v == 5) {
      ide.RegistryKey = u"Software\\Borland\\Delphi\\5.0";
      ide.HelpFile = u"delphi5.cnt";
    } else if (v == 6) {
      ide.RegistryKey = u"Software\\Borland\\Delphi\\6.0";
      ide.HelpFile = u"delphi6.cnt";
      ide.VclHelpFile = u"del6vcl.cnt";
    } else if (v == 7) {
      ide.RegistryKey = u"Software\\Borland\\Delphi\\7.0";
      ide.HelpFile = u"d7.cnt";
      ide.VclHelpFile = u"d7vcl.cnt";
    } else if (v >= 8 && v <= 11) {
      ide.RegistryKey = Format(u"Software\\Borland\\BDS\\%d.0", v - 6);
    } else if (v == 12) {
      ide.RegistryKey = u"Software\\CodeGear\\BDS\\6.0";
    } else if (v == 14) {
      ide.RegistryKey = u"Software\\CodeGear\\BDS\\7.0";
    } else if (v >= 15 && v <= 19) {
      ide.RegistryKey = Format(u"Software\\Embarcadero\\BDS\\%d.0", v - 7);
    } else if (v >= 20 && v <= 29) {
      ide.RegistryKey = Format(u"Software\\Embarcadero\\BDS\\%d.0", v - 6);
    } else {
      return false;
    }
  } else if (ide.Name == u"CBuilder") {
    if (v == 5) {
      ide.RegistryKey = u"Software\\Borland\\C++Builder\\5.0";
      ide.HelpFile = u"bcb5.cnt";
    } else if (v == 6) {
      ide.RegistryKey = u"Software\\Borland\\C++Builder\\6.0";
      ide.HelpFile = u"bcb6.cnt";
      ide.VclHelpFile = u"bcb6vcl.cnt";
    } else {
      return false;
    }
  } else {
    return false;
  }
  const bool d = ide.Name == u"Delphi";
  ide.Win32 = true;
  ide.DotNet = d && v >= 8 && v <= 11;
  ide.Win64 = d && v >= 16;
  ide.OSX32 = d && v >= 16;
  ide.OSX64 = d && v >= 26;
  ide.OSXARM64 = d && v >= 28;
  ide.Linux64 = d && v >= 25;
  ide.iOSDevice32 = d && v >= 18 && v <= 26;
  ide.iOSDevice64 = d && v >= 22;
  ide.iOSSimARM64 = d && v >= 28;
  ide.Android32 = d && v >= 19;
  ide.Android64 = d && v >= 26;
  return true;
}

void TBrannock::FindOption(StringView name, bool& present, String& value) {
  present = false;
  value.clear();
  const String upper = UpperCase(name);
  const String prefix = String(name) + u"=";
  for (const String& p : FHost.Params()) {
    if (p == upper) {
      present = true;
      return;
    }
    if (p.size() >= prefix.size() && SameText(StringView(p).substr(0, prefix.size()), prefix)) {
      present = true;
      value = p.substr(prefix.size(), kMaxOptionValue);
      return;
    }
  }
}

void TBrannock::InitIde(TIDE& ide) {
  // A pair outside the table has no registry key: refuse it before anything is registered,
  // rather than open an empty key and write below the root.
  if (!InitIdeRow(ide))
    throw Exception(Format(u"%s %d is not a supported IDE.", ide.Name, ide.Version));
  if (!FHost.KeyExists(TRegRoot::rrLocalMachine, ide.RegistryKey, false)) {
    FHost.ShowMessageBox(Format(u"%s is not installed.", ide.Name + u" " + IntToStr(ide.Version)),
                     u"Warning");
    throw EAbort(u"");
  }
  ide.RootDir = IncludeTrailingBackslash(
      ReadRegistryValue(FHost, ide.RegistryKey, u"RootDir", TRegRoot::rrLocalMachine).Str);
}

void TBrannock::BuildIdeList(StringView names, StringView versions) {
  std::vector<String> n = SplitBarList(names), v = SplitBarList(versions);
  if (n.size() != v.size()) throw Exception(u"Invalid IDE parameters list");
  Ides.clear();
  for (size_t i = 0; i < n.size(); ++i) {
    TIDE ide;
    ide.Name = n[i];
    int32_t version = 0;
    if (!TryStrToInt(v[i], version))
      throw EConvertError(Format(u"'%s' is not a valid integer value", v[i]));
    ide.Version = version;
    InitIde(ide);
    Ides.push_back(std::move(ide));
  }
}

void TBrannock::ParsePlatforms(StringView list, TPlatforms& p) {
  std::vector<String> items = SplitBarList(list);
  bool all = ContainsText(items, u"All");
  p.Win32 = all || ContainsText(items, u"Win32");
  p.Win64 = all || ContainsText(items, u"Win64");
  p.OSX = all || ContainsText(items, u"OSX");
  p.Linux64 = all || ContainsText(items, u"Linux64");
  p.iOS = all || ContainsText(items, u"iOS");
  p.Android = all || ContainsText(items, u"Android");
  p.Net = all || ContainsText(items, u"Net");
}

void TBrannock::ParseControlsPlatforms(StringView list, TPlatforms& p) {
  std::vector<String> items = SplitBarList(list);
  p.Win32 = ContainsText(items, u"Win32");
  p.Win64 = ContainsText(items, u"Win64");
  p.Net = ContainsText(items, u"Net");
}

void TBrannock::ParseCommandLine() {
  bool present = false;
  String names, versions, v;
  FindOption(u"-CN", present, names);
  if (!Given(names)) return;
  FindOption(u"-CV", present, versions);
  if (!Given(versions)) return;
  BuildIdeList(names, versions);

  TSetupSettings& s = Settings;
  FindOption(u"-N", present, s.ProductName);
  if (s.ProductName.empty()) return;
  FindOption(u"-FN", present, s.Description);
  if (s.Description.empty()) return;
  FindOption(u"-PL", present, s.Prefix);
  if (!Given(s.Prefix)) s.Prefix = LowerCase(s.ProductName);
  FindOption(u"-MWN", present, s.WizardName);
  FindOption(u"-INDYN", present, s.IndyName);
  FindOption(u"-PATH", present, v);
  s.Path = IncludeTrailingBackslash(v);
  FindOption(u"-R", present, s.Edition);
  auto flag = [&](StringView name) {
    bool on = false;
    String ignored;
    FindOption(name, on, ignored);
    return on;
  };
  s.Uninstall = flag(u"-U");
  s.VersionFolders = flag(u"-S");
  s.Vum = flag(u"-VUM");
  s.Fmx = flag(u"-FMX");
  s.Help = flag(u"-H");
  s.Wizard = flag(u"-MW");
  s.ToolWindow = flag(u"-OV");
  s.SiblingProvider = flag(u"-OP");
  s.SiblingWizard = flag(u"-OPW");
  s.UdtProxy = flag(u"-UDT");
  s.Indy = flag(u"-INDY");
  FindOption(u"-P", present, v);
  ParsePlatforms(v, s.Platforms);
  FindOption(u"-G", present, v);
  ParseControlsPlatforms(v, s.ControlsPlatforms);
  s.SystemFolder = IncludeTrailingBackslash(FHost.SystemFolder());
}

} // namespace lorq
