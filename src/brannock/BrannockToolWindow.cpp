// Registration of the dataset-binding tool: its package, settings key, interop class and its
// place in the IDE's desktop layouts.
#include <cmath>

#include "brannock/Brannock.h"
#include "brannock/BrannockUtils.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

constexpr StringView kSettingsKey = u"Software\\Halvor\\Orvane";

// The desktop layout of the old IDEs: nine fields, filled in order.
constexpr std::string_view kDesktopTemplate =
    "[Main Window]\r\nCreate=1\r\nVisible=1\r\nState=0\r\nLeft=0\r\nTop=0\r\nWidth=%d\r\n"
    "Height=105\r\nMaxLeft=-1\r\nMaxTop=-1\r\nClientWidth=%d\r\nClientHeight=%d\r\n\r\n"
    "[PropertyInspector]\r\nCreate=1\r\nVisible=1\r\nState=0\r\nLeft=0\r\nTop=%d\r\n"
    "Width=189\r\nHeight=%d\r\nMaxLeft=-1\r\nMaxTop=-1\r\nClientWidth=181\r\n"
    "ClientHeight=357\r\nTBDockHeight=413\r\nLRDockWidth=181\r\nDockable=1\r\nSplitPos=85\r\n"
    "ArrangeBy=Name\r\nSelectedItem=Caption\r\nExpandedItems=\r\nHiddenCategories=\r\n\r\n"
    "[ObjectTree]\r\nCreate=1\r\nVisible=1\r\nState=0\r\nLeft=0\r\nTop=%d\r\nWidth=190\r\n"
    "Height=%d\r\nMaxLeft=-1\r\nMaxTop=-1\r\nClientWidth=182\r\nClientHeight=203\r\n"
    "TBDockHeight=354\r\nLRDockWidth=190\r\nDockable=1\r\n\r\n"
    "[VeskToolWindow]\r\nCreate=1\r\nVisible=1\r\nState=0\r\nLeft=0\r\nTop=%d\r\nWidth=190\r\n"
    "Height=%d\r\nMaxLeft=-1\r\nMaxTop=-1\r\nClientWidth=184\r\nClientHeight=248\r\n"
    "TBDockHeight=280\r\nLRDockWidth=181\r\nDockable=1\r\n\r\n"
    "[DockHosts]\r\nDockHostCount=0\r\n";

// Round half to even, as the platform's Round does.
int RoundEven(double x) { return static_cast<int>(std::nearbyint(x)); }

int RegistryInt(ISetupHost& host, StringView key, StringView name) {
  TRegVariant v = ReadRegistryValue(host, key, name);
  if (v.IsInteger) return static_cast<int>(v.Int);
  int32_t n = 0;
  if (!TryStrToInt(v.Str, n))
    throw EConvertError(Format(u"'%s' is not a valid integer value", v.Str));
  return n;
}

bool IsSectionLine(const std::string& line, const std::string& section) {
  return line == "[" + section + "]";
}

size_t FindSection(const TTextLines& t, const std::string& section) {
  for (size_t i = 0; i < t.Lines.size(); ++i)
    if (IsSectionLine(t.Lines[i], section)) return i;
  return std::string::npos;
}

// The line after a section header's body: the next line holding "[", or the end.
size_t SectionEnd(const TTextLines& t, size_t header) {
  size_t i = header + 1;
  while (i < t.Lines.size() && t.Lines[i].find('[') == std::string::npos) ++i;
  return i;
}

String SettingsFolder(ISetupHost& host, const TIDE& ide) {
  if (ide.Version < 11) return ide.RootDir + u"Bin\\";
  return GetSpecialFolder(host, kCsidlAppData) + u"\\" + IdeUserFolder(ide.Version) + u"\\";
}

} // namespace

String ToolWindowKeyTail(const TIDE& ide) {
  const int v = ide.Version;
  if (v < 9) return (ide.Name == u"Delphi" ? u"Delphi\\" : u"C++Builder\\") + IntToStr(v) + u".0";
  if (v <= 13) return Format(u"BDS\\%d.0", v - 6);
  if (v <= 19) return Format(u"BDS\\%d.0", v - 7);
  return Format(u"BDS\\%d.0", v - 6);
}

std::string DesktopLayoutText(int ideVersion, int sw, int sh, int c, int w) {
  int H = ideVersion == 5 ? RoundEven(sh * 0.73) : sh;
  int g = ideVersion == 5 ? RoundEven((H - c - 10) / 2.0) : RoundEven((H - c - 10) / 3.0) - 15;
  int c2 = c + 27;
  int fields[9] = {sw, w, c, ideVersion == 5 ? c2 + g : c2 + 2 * g, g, c2, g,
                   ideVersion == 5 ? c2 : c2 + g, g};
  std::string out;
  int next = 0;
  for (size_t i = 0; i < kDesktopTemplate.size(); ++i) {
    if (kDesktopTemplate.compare(i, 2, "%d") == 0) {
      out += std::to_string(fields[next++]);
      ++i;
    } else {
      out += kDesktopTemplate[i];
    }
  }
  return out;
}

bool AddToolWindowToDesktopText(TTextLines& t, const std::string& anchor,
                                const std::string& section) {
  if (FindSection(t, section) != std::string::npos) return false;
  size_t at = FindSection(t, anchor);
  if (at == std::string::npos) return false;
  std::vector<std::string> added = {"[" + section + "]"};
  size_t end = SectionEnd(t, at);
  added.insert(added.end(), t.Lines.begin() + at + 1, t.Lines.begin() + end);
  t.Lines.insert(t.Lines.begin() + at, added.begin(), added.end());
  for (size_t i = at + added.size(); i < t.Lines.size(); ++i) {
    std::string& line = t.Lines[i];
    if (line.find(anchor) == std::string::npos || line.find("TabDockClients") == std::string::npos)
      continue;
    line.insert(line.find(anchor), section + ",");
    break;
  }
  return true;
}

bool RemoveToolWindowFromDesktopText(TTextLines& t, const std::string& section) {
  size_t at = FindSection(t, section);
  if (at == std::string::npos) return false;
  t.Lines.erase(t.Lines.begin() + at, t.Lines.begin() + SectionEnd(t, at));
  const std::string entry = section + ",";
  for (size_t i = at; i < t.Lines.size(); ++i) {
    std::string& line = t.Lines[i];
    if (line.find(section) == std::string::npos || line.find("TabDockClients") == std::string::npos)
      continue;
    size_t p = line.find(entry);
    if (p != std::string::npos) line.erase(p, entry.size());
    break;
  }
  return true;
}

bool TBrannock::AddToolWindowToDesktop(StringView fileName, StringView anchorSection,
                                       StringView newSection) {
  std::optional<TBytes> data = FHost.ReadFile(fileName);
  if (!data) return false;
  TTextLines t = ParseTextLines(*data);
  if (!AddToolWindowToDesktopText(t, StringToUtf8(anchorSection), StringToUtf8(newSection)))
    return false;
  FHost.WriteFile(fileName, JoinTextLines(t));
  return true;
}

void TBrannock::RemoveToolWindowFromDesktop(StringView fileName, StringView section) {
  std::optional<TBytes> data = FHost.ReadFile(fileName);
  if (!data) return;
  TTextLines t = ParseTextLines(*data);
  if (RemoveToolWindowFromDesktopText(t, StringToUtf8(section)))
    FHost.WriteFile(fileName, JoinTextLines(t));
}

void TBrannock::RegisterToolWindow(const TIDE& ide) {
  const bool U = Settings.Uninstall;
  const String K = KnownPackagesKey(FHost, ide.RegistryKey);
  const String package = u"Orvane" + ide.PackageSuffix + u".bpl";
  const String packageFile = ide.RootDir + u"Bin\\" + package;
  // The key tail and the settings folder depend on the IDE version alone, so the desktop steps
  // have them even where the package is not shared once.
  const String settingsKey = String(kSettingsKey) + u"\\" + ToolWindowKeyTail(ide);
  const String settingsFolder = SettingsFolder(FHost, ide);

  DeleteRegistryValuesContaining(FHost, ide.RegistryKey + u"\\Disabled Packages", package);
  if (GetSharedDllCount(FHost, packageFile) == 1) {
    DeleteRegistryValuesContaining(FHost, K, package);
    WriteRegistryValue(FHost, K, packageFile, u"Halvor Orvane", U, false);
    WriteRegistryValue(FHost, settingsKey, u"ConfigFilePath", settingsFolder, U, true);
    if (ide.Version > 8 && Settings.Platforms.Net) RegisterInteropClass(ide);
  }

  const String bin = ide.RootDir + u"Bin\\";
  if (ide.Version < 9) {
    if (U) {
      WriteRegistryValue(FHost, settingsKey, u"ShowOnStart", u"", true, false);
      return;
    }
    if (FHost.FileExists(bin + u"Orvane.dst")) return;
    const String mainWindow = ide.RegistryKey + u"\\Main Window";
    int c = RegistryInt(FHost, mainWindow, u"TopDockSiteHeight");
    int w = RegistryInt(FHost, mainWindow, u"TopDockSiteWidth");
    std::string text =
        DesktopLayoutText(ide.Version, FHost.ScreenWidth(), FHost.ScreenHeight(), c, w);
    FHost.WriteFile(bin + u"Orvane.dst", TBytes(text.begin(), text.end()));
    const String session = ide.RegistryKey + u"\\Session";
    if (ReadRegistryValue(FHost, session, u"DesktopName").Str.empty()) {
      WriteRegistryValue(FHost, session, u"DesktopName", u"Orvane", false, true);
      WriteRegistryValue(FHost, settingsKey, u"ShowOnStart", u"False", false, true);
    } else {
      WriteRegistryValue(FHost, settingsKey, u"ShowOnStart", u"True", false, true);
    }
    return;
  }

  const String folder = ide.Version <= 10 ? bin : settingsFolder;
  const StringView layouts[] = {u"Default Layout.dst", u"Classic Undocked.dst"};
  for (StringView name : layouts) {
    if (U) {
      RemoveToolWindowFromDesktop(folder + String(name), u"VeskToolWindow");
      continue;
    }
    if (ide.Version >= 11) FHost.CopyFileIfMissing(bin + String(name), folder + String(name));
    AddToolWindowToDesktop(folder + String(name), u"StructureView", u"VeskToolWindow");
  }
}

} // namespace lorq
