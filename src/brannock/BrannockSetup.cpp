// The per-IDE registration driver of the setup program.
#include "brannock/Brannock.h"
#include "brannock/BrannockUtils.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

// Names of the maker's shared controls and of the sibling products that the driver knows.
constexpr StringView kControlsPackage = u"hvcl";       // runtime package prefix
constexpr StringView kControlsDescription = u"Halvor controls";
constexpr StringView kControlsHelpName = u"HalvorControls";
constexpr StringView kSiblingProvider = u"dclprandelprovider";
constexpr StringView kSiblingProviderDescription = u"Halvor Prandel provider";
constexpr StringView kSiblingWizard = u"PrandelWizard";
// A product with this prefix registers its design package only where the sibling's runtime
// package is shared once; neither of the two gets a FireMonkey design entry.
constexpr StringView kGuardedPrefix = u"prandel";
constexpr StringView kNoFmxPrefix = u"skarn";
// A product with this prefix also registers the sibling's monitor design package.
constexpr StringView kMonitorPrefix = u"tessel";
constexpr StringView kMonitorPackage = u"dcltesselmonitor";
constexpr StringView kMonitorDescription = u"Halvor Tessel monitor";

enum class TPlatform {
  pWin32, pWin64, pOSX32, pOSX64, pOSXARM64, pLinux64, piOSSimulator, piOSSimARM64,
  piOSDevice32, piOSDevice64, pAndroid32, pAndroid64, pNet
};

struct TPlatformPaths {
  String LibKey, CppKey, Lib, Bin, Include;
};

// Keys (below the IDE's key) and folders (below the product folder) of one platform.
TPlatformPaths PathsOf(const TIDE& ide, TPlatform p, bool versionFolders) {
  const int v = ide.Version;
  const String V = versionFolders ? u"\\Delphi" + IntToStr(v) : String();
  auto make = [&](StringView name, StringView libKey, StringView cppKey, bool bin, bool include) {
    TPlatformPaths t;
    t.LibKey = String(libKey);
    t.CppKey = String(cppKey);
    String tail = name.empty() ? String() : u"\\" + String(name);
    t.Lib = u"Lib" + V + tail;
    if (bin) t.Bin = u"Bin" + V + tail;
    if (include) t.Include = u"Include" + V + tail;
    return t;
  };
  switch (p) {
  case TPlatform::pWin32:
    if (v < 16)
      return make(u"", u"\\Library", v == 10 ? u"\\CppPaths" : u"\\C++\\Paths", true, true);
    return make(u"Win32", u"\\Library\\Win32", u"\\C++\\Paths\\Win32", true, true);
  case TPlatform::pWin64:
    return make(u"Win64", u"\\Library\\Win64", u"\\C++\\Paths\\Win64", true, true);
  case TPlatform::pOSX32:
    return make(u"OSX32", u"\\Library\\OSX32", u"\\C++\\Paths\\OSX32", true, true);
  case TPlatform::pOSX64:
    return make(u"OSX64", u"\\Library\\OSX64", u"", true, false);
  case TPlatform::pOSXARM64:
    return make(u"OSXARM64", u"\\Library\\OSXARM64", u"", true, false);
  case TPlatform::pLinux64:
    return make(u"Linux64", u"\\Library\\Linux64", u"", true, false);
  case TPlatform::piOSSimulator:
    return make(u"iOSSimulator", u"\\Library\\iOSSimulator", u"", false, false);
  case TPlatform::piOSSimARM64:
    return make(u"iOSSimARM64", u"\\Library\\iOSSimARM64", u"", false, false);
  case TPlatform::piOSDevice32:
    if (v < 22)
      return make(u"iOSDevice", u"\\Library\\iOSDevice", u"\\C++\\Paths\\iOSDevice", false, true);
    return make(u"iOSDevice32", u"\\Library\\iOSDevice32", u"\\C++\\Paths\\iOSDevice32", false,
                true);
  case TPlatform::piOSDevice64:
    return make(u"iOSDevice64", u"\\Library\\iOSDevice64", u"\\C++\\Paths\\iOSDevice64", false,
                true);
  case TPlatform::pAndroid32:
    return make(v < 26 ? u"Android" : u"Android32", u"\\Library\\Android32",
                u"\\C++\\Paths\\Android", false, true);
  case TPlatform::pAndroid64:
    return make(u"Android64", u"\\Library\\Android64", u"", false, false);
  case TPlatform::pNet: {
    TPlatformPaths t;
    t.LibKey = v < 9 ? u"\\Library" : u"\\Library .NET";
    t.Lib = u"Lib";
    t.Bin = u"Bin";
    return t;
  }
  }
  return {};
}

std::string GroupOpen(std::string_view platformWord) {
  return "<PROPERTYGROUP CONDITION=\"'$(PLATFORM)'=='" + std::string(platformWord) + "'\">";
}

constexpr std::string_view kGroupClose = "</PROPERTYGROUP>";

std::string CloseTagOf(std::string_view openTag) { return "</" + std::string(openTag.substr(1)); }

// Registers (or removes) the product in one IDE.
class TIdeRegistration {
public:
  TIdeRegistration(TBrannock& b, ISetupHost& host, const TIDE& ide)
      : B(b), H(host), S(b.Settings), Ide(ide), U(b.Settings.Uninstall),
        Sfx(ide.PackageSuffix), Root(ide.RootDir), P(b.Settings.Path) {
    K = KnownPackagesKey(host, ide.RegistryKey);
    D = ide.RegistryKey + u"\\Disabled Packages";
  }

  void Run();

private:
  String IdeKey(StringView tail) const { return Ide.RegistryKey + String(tail); }
  TPlatformPaths Paths(TPlatform p) const { return PathsOf(Ide, p, S.VersionFolders); }
  String Full(StringView folder) const { return P + String(folder); }

  void SearchPath(TPlatform p, StringView folder) {
    if (folder.empty()) return;
    UpdateRegistryListValue(H, IdeKey(Paths(p).LibKey), u"Search Path", Full(folder), U);
  }
  void CppPath(TPlatform p, StringView name, StringView folder) {
    TPlatformPaths t = Paths(p);
    if (t.CppKey.empty() || folder.empty()) return;
    UpdateRegistryListValue(H, IdeKey(t.CppKey), name, Full(folder), U);
  }
  void CppPaths(TPlatform p) {
    TPlatformPaths t = Paths(p);
    CppPath(p, u"LibraryPath", t.Lib);
    CppPath(p, u"IncludePath", t.Include);
  }
  void LibAndBin(TPlatform p) {
    TPlatformPaths t = Paths(p);
    SearchPath(p, t.Lib);
    SearchPath(p, t.Bin);
  }
  void EnvOption(std::string_view group, std::string_view tag, StringView fullFolder) {
    B.UpdateEnvOptionsPath(Ide.Version, group, group.empty() ? std::string_view() : kGroupClose,
                           tag, CloseTagOf(tag), fullFolder, U);
  }
  void ProjectOptions(TPlatform p);
  void NetNamespace(StringView ns) {
    UpdateRegistryListValue(H, IdeKey(Paths(TPlatform::pNet).LibKey), u"Namespace Search Path",
                            ns, U);
    if (Ide.Version == 11) EnvOption("", "<DOTNETNAMESPACESEARCHPATH>", ns);
  }
  void KnownAssembly(StringView dll, StringView description) {
    String key = IdeKey(u"\\Known Assemblies");
    DeleteRegistryValuesContaining(H, key, dll);
    WriteRegistryValue(H, key, P + u"Bin\\" + String(dll), description, U, false);
  }
  // D and K cleanup of a package and its K entry in the IDE's Bin folder.
  void DesignPackage(StringView package, StringView description) {
    String file = String(package) + Sfx + u".bpl";
    DeleteRegistryValuesContaining(H, D, file);
    DeleteRegistryValuesContaining(H, K, file);
    WriteRegistryValue(H, K, Root + u"Bin\\" + file, description, U, false);
  }
  bool SharedOnce(StringView file) { return GetSharedDllCount(H, file) == 1; }

  void DotNet();
  void Win32();
  void Experts(StringView name, StringView file) {
    TPlatformPaths t = Paths(TPlatform::pWin32);
    WriteRegistryValue(H, IdeKey(u"\\Experts"), name, P + t.Bin + u"\\" + String(file), U, true);
  }
  void VersionFolders();

  TBrannock& B;
  ISetupHost& H;
  const TSetupSettings& S;
  const TIDE& Ide;
  const bool U;
  const String Sfx, Root, P;
  String K, D;
};

void TIdeRegistration::ProjectOptions(TPlatform p) {
  TPlatformPaths t = Paths(p);
  const int v = Ide.Version;
  std::string group;
  bool withBin = true;
  switch (p) {
  case TPlatform::pWin32:
    if (v >= 16) group = GroupOpen("WIN32");
    break;
  case TPlatform::pWin64:
    group = GroupOpen("WIN64");
    break;
  case TPlatform::pOSX32:
    group = GroupOpen("OSX32");
    break;
  case TPlatform::piOSDevice32:
    group = GroupOpen(v < 22 ? "IOSDEVICE" : "IOSDEVICE32");
    withBin = false;
    break;
  case TPlatform::piOSDevice64:
    group = GroupOpen("IOSDEVICE64");
    withBin = false;
    break;
  case TPlatform::pAndroid32:
    group = GroupOpen("ANDROID");
    withBin = false;
    break;
  case TPlatform::pNet:
    EnvOption("", "<DOTNETLIBRARYPATH>", Full(t.Bin));
    EnvOption("", "<DOTNETLIBRARYPATH>", Full(t.Lib));
    return;
  default:
    return;
  }
  std::string_view delphi =
      p == TPlatform::pWin32 && v < 15 ? "<WIN32LIBRARYPATH>" : "<DELPHILIBRARYPATH>";
  for (std::string_view tag : {delphi, std::string_view("<CBUILDERLIBRARYPATH>")}) {
    if (withBin) EnvOption(group, tag, Full(t.Bin));
    EnvOption(group, tag, Full(t.Lib));
  }
  EnvOption(group, "<CBUILDERINCLUDEPATH>", Full(t.Include));
}

void TIdeRegistration::DotNet() {
  const String N = S.ProductName;
  const bool pNet = S.Platforms.Net, gNet = S.ControlsPlatforms.Net;
  const bool vumShared = SharedOnce(Root + u"Bin\\Halvor.Vum.dll");
  if (S.Vum && pNet && vumShared) {
    UpdateAssemblyFolder(H, Ide.RegistryKey, P + u"Bin", u"Halvor.Vum", U);
    NetNamespace(u"Halvor.Vum");
    KnownAssembly(u"Halvor.Vum.Design.dll", u"Halvor.Vum.Design");
    B.RegisterInGacForIde(Root + u"Bin\\Halvor.Vum.dll", Ide.Version, U);
    B.RegisterInGacForIde(Root + u"Bin\\Halvor.Vum.AdoNet.dll", Ide.Version, U);
  }
  if (pNet && LowerCase(N) == u"prandel") NetNamespace(u"Halvor.Vum");
  if (gNet && vumShared) {
    UpdateAssemblyFolder(H, Ide.RegistryKey, P + u"Bin", u"Halvor.Vcl", U);
    NetNamespace(u"Halvor.Vcl");
    KnownAssembly(u"Halvor.Vcl.dll", u"Halvor.Vcl");
    B.RegisterInGacForIde(Root + u"Bin\\Halvor.Vcl.dll", Ide.Version, U);
  }
  if (pNet) {
    UpdateAssemblyFolder(H, Ide.RegistryKey, P + u"Bin", u"Halvor." + N, U);
    NetNamespace(u"Halvor." + N);
    KnownAssembly(u"Halvor." + N + u".Design.dll", u"Halvor." + N + u".Design");
    B.RegisterInGacForIde(P + u"Bin\\Halvor." + N + u".dll", Ide.Version, U);
    if (S.Vum) B.RegisterInGacForIde(P + u"Bin\\Halvor." + N + u".AdoNet.dll", Ide.Version, U);
  }
  if (S.Indy) {
    KnownAssembly(u"Halvor.Caldrix.Indy10.dll", u"Halvor Indy wrapper");
    B.RegisterInGacForIde(Root + u"Bin\\Halvor.Caldrix.Indy10.dll", Ide.Version, U);
  }
  if (pNet || gNet) {
    SearchPath(TPlatform::pNet, u"Bin");
    SearchPath(TPlatform::pNet, u"Lib");
    if (Ide.Version == 11) ProjectOptions(TPlatform::pNet);
  }
}

void TIdeRegistration::Win32() {
  const bool pWin32 = S.Platforms.Win32, gWin32 = S.ControlsPlatforms.Win32;
  auto cleanD = [&](StringView file) { DeleteRegistryValuesContaining(H, D, file); };
  auto cleanK = [&](StringView file) { DeleteRegistryValuesContaining(H, K, file); };
  if (S.Vum && pWin32) {
    std::vector<String> files = {u"\\vum" + Sfx + u".bpl", u"\\vumvcl" + Sfx + u".bpl"};
    if (S.Fmx) files.push_back(u"\\vumfmx" + Sfx + u".bpl");
    files.push_back(u"\\dclvum" + Sfx + u".bpl");
    for (const String& f : files) cleanD(f);
    if (SharedOnce(S.SystemFolder + u"vum" + Sfx + u".bpl")) {
      for (const String& f : files) cleanK(f);
      WriteRegistryValue(H, K, Root + u"Bin" + u"\\dclvum" + Sfx + u".bpl",
                         u"Halvor Data Access", U, false);
    }
  }
  if (gWin32) {
    const String pkg(kControlsPackage);
    std::vector<String> files = {u"\\" + pkg + Sfx + u".bpl", u"\\dcl" + pkg + Sfx + u".bpl"};
    for (const String& f : files) cleanD(f);
    if (SharedOnce(S.SystemFolder + pkg + Sfx + u".bpl")) {
      for (const String& f : files) cleanK(f);
      WriteRegistryValue(H, K, Root + u"Bin\\dcl" + pkg + Sfx + u".bpl", kControlsDescription, U,
                         false);
    }
  }
  if (pWin32) {
    const String PL = S.Prefix;
    std::vector<String> files = {PL + Sfx + u".bpl", PL + u"vcl" + Sfx + u".bpl"};
    if (S.Fmx) files.push_back(PL + u"fmx" + Sfx + u".bpl");
    files.push_back(u"dcl" + PL + Sfx + u".bpl");
    for (const String& f : files) cleanD(f);
    const bool guarded = SameText(PL, kGuardedPrefix);
    if (!guarded || SharedOnce(S.SystemFolder + String(kGuardedPrefix) + Sfx + u".bpl")) {
      for (const String& f : files) cleanK(f);
      if (S.Fmx) cleanK(u"dcl" + PL + u"fmx" + Sfx + u".bpl");
      WriteRegistryValue(H, K, Root + u"Bin\\dcl" + PL + Sfx + u".bpl", S.Description, U, false);
      String fmxName;
      TRegVariant fmxValue;
      if (S.Fmx && !guarded && !SameText(PL, kNoFmxPrefix)) {
        FindRegistryValueContaining(H, K, u"dclfmxstd" + Sfx + u".bpl", TRegRoot::rrCurrentUser,
                                    fmxName, fmxValue);
        if (!fmxName.empty() && !fmxValue.Str.empty()) {
          String text = S.Description;
          size_t at = text.find(u"Components");
          if (at != String::npos)
            text.replace(at, 10, u"GUI FireMonkey related Components");
          WriteRegistryValue(H, K, Root + u"Bin\\dcl" + PL + u"fmx" + Sfx + u".bpl", text, U,
                             false);
        }
      }
    }
    if (SameText(PL, kMonitorPrefix)) DesignPackage(kMonitorPackage, kMonitorDescription);
  }
  if (S.Indy) DesignPackage(S.IndyName, u"Halvor Indy wrapper");
  if (S.SiblingProvider) DesignPackage(kSiblingProvider, kSiblingProviderDescription);
  if (pWin32 || gWin32 || S.SiblingProvider) {
    TPlatformPaths t = Paths(TPlatform::pWin32);
    LibAndBin(TPlatform::pWin32);
    if (Ide.Version >= 11)
      WriteRegistryValue(H, IdeKey(u"\\Globals"), u"ForceEnvOptionsUpdate", u"1", false, true);
    if (Ide.Name == u"Delphi") {
      if (Ide.Version == 10) {
        CppPath(TPlatform::pWin32, u"SearchPath", t.Include);
        CppPath(TPlatform::pWin32, u"SearchPath", t.Lib);
      } else if (Ide.Version >= 11) {
        ProjectOptions(TPlatform::pWin32);
        CppPaths(TPlatform::pWin32);
      }
    } else {
      SearchPath(TPlatform::pWin32, t.Include);
    }
  }
}

void TIdeRegistration::VersionFolders() {
  std::vector<TPlatform> targets;
  const TPlatforms& pl = S.Platforms;
  if (pl.Win32) targets.push_back(TPlatform::pWin32);
  if (pl.Win64 && Ide.Win64) targets.push_back(TPlatform::pWin64);
  if (pl.OSX && Ide.OSX32) targets.push_back(TPlatform::pOSX32);
  if (pl.OSX && Ide.OSX64) targets.push_back(TPlatform::pOSX64);
  if (pl.Linux64 && Ide.Linux64) targets.push_back(TPlatform::pLinux64);
  if (pl.iOS) {
    if (Ide.iOSSimARM64)
      targets.push_back(TPlatform::piOSSimARM64);
    else if (Ide.iOSDevice32 || Ide.iOSDevice64)
      targets.push_back(TPlatform::piOSSimulator);
    if (Ide.iOSDevice32) targets.push_back(TPlatform::piOSDevice32);
    if (Ide.iOSDevice64) targets.push_back(TPlatform::piOSDevice64);
  }
  if (pl.Android && Ide.Android32) targets.push_back(TPlatform::pAndroid32);
  if (Ide.Android64) targets.push_back(TPlatform::pAndroid64);
  const bool express = SameText(S.Edition, u"express");
  for (TPlatform p : targets) {
    SearchPath(p, u"Lib");
    if (express) SearchPath(p, u"Source");
  }
}

void TIdeRegistration::Run() {
  const TPlatforms& pl = S.Platforms;
  if (Ide.DotNet) DotNet();
  if (Ide.Win32) Win32();
  if (Ide.Win64 && (pl.Win64 || S.ControlsPlatforms.Win64)) {
    LibAndBin(TPlatform::pWin64);
    ProjectOptions(TPlatform::pWin64);
    CppPaths(TPlatform::pWin64);
  }
  if (pl.OSX) {
    if (Ide.OSX32) {
      LibAndBin(TPlatform::pOSX32);
      ProjectOptions(TPlatform::pOSX32);
      CppPaths(TPlatform::pOSX32);
    }
    if (Ide.OSX64) LibAndBin(TPlatform::pOSX64);
    if (Ide.OSXARM64) LibAndBin(TPlatform::pOSXARM64);
  }
  if (pl.Linux64 && Ide.Linux64) LibAndBin(TPlatform::pLinux64);
  if (pl.iOS) {
    if (Ide.iOSSimARM64)
      SearchPath(TPlatform::piOSSimARM64, Paths(TPlatform::piOSSimARM64).Lib);
    else if (Ide.iOSDevice32 || Ide.iOSDevice64)
      SearchPath(TPlatform::piOSSimulator, Paths(TPlatform::piOSSimulator).Lib);
    if (Ide.iOSDevice32) {
      SearchPath(TPlatform::piOSDevice32, Paths(TPlatform::piOSDevice32).Lib);
      if (Ide.Version >= 19) {
        ProjectOptions(TPlatform::piOSDevice32);
        CppPaths(TPlatform::piOSDevice32);
      }
    }
    if (Ide.iOSDevice64) {
      SearchPath(TPlatform::piOSDevice64, Paths(TPlatform::piOSDevice64).Lib);
      ProjectOptions(TPlatform::piOSDevice64);
      CppPaths(TPlatform::piOSDevice64);
    }
  }
  if (pl.Android) {
    if (Ide.Android32) {
      SearchPath(TPlatform::pAndroid32, Paths(TPlatform::pAndroid32).Lib);
      if (Ide.Version >= 20) {
        ProjectOptions(TPlatform::pAndroid32);
        CppPaths(TPlatform::pAndroid32);
      }
    }
    if (Ide.Android64) SearchPath(TPlatform::pAndroid64, Paths(TPlatform::pAndroid64).Lib);
  }
  if (S.Wizard && Ide.Name == u"Delphi")
    Experts(S.WizardName, S.WizardName + Sfx + u".dll");
  if (S.SiblingWizard) Experts(kSiblingWizard, String(kSiblingWizard) + Sfx + u".dll");
  if (S.ToolWindow) B.RegisterToolWindow(Ide);
  if (S.UdtProxy) {
    try {
      B.RegisterUdtProxy(Ide);
    } catch (const Exception&) {
      // The proxy is optional: a machine without the .NET 2.0 SDK still gets the rest.
    }
  }
  if (HasOldHelpSystem(Ide.Name, Ide.Version) && !U && S.Help) {
    if (pl.Win32)
      B.UpdateHelpFiles(Root, Ide.Name, Ide.Version, S.ProductName, Ide.HelpFile,
                        Ide.VclHelpFile, true, true);
    if (S.ControlsPlatforms.Win32 || S.ControlsPlatforms.Net)
      B.UpdateHelpFiles(Root, Ide.Name, Ide.Version, kControlsHelpName, Ide.HelpFile,
                        Ide.VclHelpFile, true, false);
  }
  if (Ide.Name == u"CBuilder") B.UpdateDefaultBpr(Root, P, Ide.Name, Ide.Version);
  if (S.VersionFolders) VersionFolders();
}

} // namespace

String KnownPackagesKey(ISetupHost& host, StringView ideKey) {
  return String(ideKey) +
         (IsAppmethodIde(host, ideKey) ? u"\\Known Appmethod Packages" : u"\\Known Packages");
}

void TBrannock::RegisterIde(const TIDE& ide) { TIdeRegistration(*this, FHost, ide).Run(); }

int TBrannock::RunSetup() {
  String upper = UpperCase(Settings.ProductName);
  // A command line that stopped before the product's folder (no -N, or no -FN) read none of
  // what says where and what to register: there is nothing to register. (The folder is never
  // empty once read: it gets its trailing backslash.)
  if (Ides.empty() || Settings.Path.empty() || upper == u"N/A" || upper == u"DUMMY") return 0;
  try {
    for (const TIDE& ide : Ides) RegisterIde(ide);
  } catch (const EAbort&) {
    return 2;
  } catch (const Exception& e) {
    FHost.ShowMessageBox(e.Message(), u"Brannock.exe");
    return 1;
  } catch (const std::exception& e) {
    FHost.ShowMessageBox(Utf8ToString(e.what()), u"Brannock.exe");
    return 1;
  }
  return 0;
}

int TBrannock::Run() {
  try {
    ParseCommandLine();
  } catch (const EAbort&) {
    return 2; // an IDE that is not installed: reported, nothing registered
  } catch (const Exception& e) {
    FHost.ShowMessageBox(e.Message(), u"Brannock");
    return 1;
  }
  return RunSetup();
}

} // namespace lorq
