// The registration driver on the in-memory machine: what one run writes, what -U takes back,
// and how failures end the run.
#include <gtest/gtest.h>

#include "brannock/Brannock.h"
#include "brannock/MemorySetupHost.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

constexpr TRegRoot CU = TRegRoot::rrCurrentUser;
constexpr TRegRoot LM = TRegRoot::rrLocalMachine;
constexpr TRegRoot CR = TRegRoot::rrClassesRoot;
const String D26 = u"Software\\Embarcadero\\BDS\\20.0";
const String D6 = u"Software\\Borland\\Delphi\\6.0";
const String Shared = u"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// Two installed IDEs, Delphi 26 and Delphi 6, with the keys a real installation has.
struct TMachine : TMemorySetupHost {
  TMachine() {
    SetString(LM, D26, u"RootDir", u"C:\\IDE\\D26");
    SetString(LM, D6, u"RootDir", u"C:\\IDE\\D6\\");
    for (const char16_t* k : {u"\\Known Packages", u"\\Disabled Packages", u"\\Library\\Win32",
                              u"\\Library\\Win64", u"\\C++\\Paths\\Win32", u"\\Experts"})
      CreateKey(CU, D26 + k);
    for (const char16_t* k : {u"\\Known Packages", u"\\Disabled Packages", u"\\Library"})
      CreateKey(CU, D6 + k);
    SetString(CU, D26 + u"\\Disabled Packages", u"C:\\Old\\dcllorq260.bpl", u"old");
    SetString(CU, D26 + u"\\Known Packages", u"C:\\Old\\Bin\\DCLLORQ260.BPL", u"old");
    SetString(CU, D26 + u"\\Known Packages", u"$(BDS)\\bin\\dclstd260.bpl", u"std");
    SetString(CU, D26 + u"\\Library\\Win32", u"Search Path", u"$(BDSLIB)\\$(Platform)\\release");
    SetDWord(CU, D6 + u"\\Main Window", u"TopDockSiteHeight", 100);
    SetString(CU, D6 + u"\\Main Window", u"TopDockSiteWidth", u"1000");
    SetDWord(LM, Shared, u"C:\\IDE\\D26\\Bin\\Orvane260.bpl", 1);
    SetDWord(LM, Shared, u"C:\\IDE\\D6\\Bin\\Orvane60.bpl", 1);
    SetFile(u"C:\\IDE\\D26\\Bin\\Default Layout.dst",
            "[StructureView]\r\nCreate=1\r\n[Dock]\r\nTabDockClients=StructureView\r\n");
    SetFile(u"C:\\IDE\\D6\\Bin\\dclstd60.bpl", "package");
    SetFile(u"C:\\Users\\setup\\AppData\\Roaming\\Embarcadero\\BDS\\20.0\\EnvOptions.proj", "<Project/>");
    Screen[0] = 1024;
    Screen[1] = 768;
  }
  String S(TRegRoot r, StringView key, StringView name) {
    return ReadRegistryValue(*this, key, name, r).Str;
  }
  int Run(std::vector<String> params) {
    ParamList = std::move(params);
    Boxes.clear();
    Commands.clear();
    return TBrannock(*this).Run();
  }
};

const std::vector<String> kInstall = {u"-CN=Delphi|Delphi", u"-CV=26|6", u"-N=Lorq",
                                      u"-FN=Lorq Data Access Components", u"-PATH=C:\\Lorq",
                                      u"-P=Win32|Win64", u"-MW", u"-MWN=LorqWizard", u"-OV"};

std::vector<String> With(std::vector<String> p, std::initializer_list<String> more) {
  p.insert(p.end(), more);
  return p;
}

} // namespace

TEST(BrannockDriver, RegistersAndUnregistersTwoIdes) {
  TMachine m;
  ASSERT_EQ(m.Run(kInstall), 0);
  EXPECT_TRUE(m.Boxes.empty());
  // Design package: the stale entries of any folder go first.
  EXPECT_EQ(m.ValueNames(CU, D26 + u"\\Disabled Packages"), std::vector<String>{});
  EXPECT_EQ(m.ValueNames(CU, D26 + u"\\Known Packages"),
            (std::vector<String>{u"$(BDS)\\bin\\dclstd260.bpl", u"C:\\IDE\\D26\\Bin\\dcllorq260.bpl",
                                 u"C:\\IDE\\D26\\Bin\\Orvane260.bpl"}));
  EXPECT_EQ(m.S(CU, D26 + u"\\Known Packages", u"C:\\IDE\\D26\\Bin\\dcllorq260.bpl"),
            u"Lorq Data Access Components");
  EXPECT_EQ(m.S(CU, D26 + u"\\Library\\Win32", u"Search Path"),
            u"$(BDSLIB)\\$(Platform)\\release;C:\\Lorq\\Lib\\Win32;C:\\Lorq\\Bin\\Win32");
  EXPECT_EQ(m.S(CU, D26 + u"\\Library\\Win64", u"Search Path"),
            u"C:\\Lorq\\Lib\\Win64;C:\\Lorq\\Bin\\Win64");
  EXPECT_EQ(m.S(CU, D26 + u"\\C++\\Paths\\Win32", u"LibraryPath"), u"C:\\Lorq\\Lib\\Win32");
  EXPECT_EQ(m.S(CU, D26 + u"\\C++\\Paths\\Win32", u"IncludePath"), u"C:\\Lorq\\Include\\Win32");
  EXPECT_EQ(m.S(CU, D26 + u"\\Globals", u"ForceEnvOptionsUpdate"), u"1");
  EXPECT_EQ(m.S(CU, D26 + u"\\Experts", u"LorqWizard"), u"C:\\Lorq\\Bin\\Win32\\LorqWizard260.dll");
  EXPECT_EQ(m.S(CU, D6 + u"\\Library", u"Search Path"), u"C:\\Lorq\\Lib;C:\\Lorq\\Bin");
  EXPECT_EQ(m.S(CU, D6 + u"\\Experts", u"LorqWizard"), u"C:\\Lorq\\Bin\\LorqWizard60.dll");
  EXPECT_FALSE(m.KeyExists(CU, D6 + u"\\Globals", false));
  // The tool window: settings keys, desktop layouts.
  EXPECT_EQ(m.S(CU, u"Software\\Halvor\\Orvane\\BDS\\20.0", u"ConfigFilePath"),
            u"C:\\Users\\setup\\AppData\\Roaming\\Embarcadero\\BDS\\20.0\\");
  EXPECT_EQ(m.S(CU, u"Software\\Halvor\\Orvane\\Delphi\\6.0", u"ConfigFilePath"),
            u"C:\\IDE\\D6\\Bin\\");
  EXPECT_EQ(m.S(CU, u"Software\\Halvor\\Orvane\\Delphi\\6.0", u"ShowOnStart"), u"False");
  EXPECT_EQ(m.S(CU, D6 + u"\\Session", u"DesktopName"), u"Orvane");
  EXPECT_EQ(m.FileText(u"C:\\IDE\\D6\\Bin\\Orvane.dst"), DesktopLayoutText(6, 1024, 768, 100, 1000));
  EXPECT_EQ(m.FileText(u"C:\\Users\\setup\\AppData\\Roaming\\Embarcadero\\BDS\\20.0\\Default Layout.dst"),
            "[VeskToolWindow]\r\nCreate=1\r\n[StructureView]\r\nCreate=1\r\n[Dock]\r\n"
            "TabDockClients=VeskToolWindow,StructureView\r\n");

  ASSERT_EQ(m.Run(With(kInstall, {u"-U"})), 0);
  EXPECT_EQ(m.ValueNames(CU, D26 + u"\\Known Packages"),
            std::vector<String>{u"$(BDS)\\bin\\dclstd260.bpl"});
  EXPECT_EQ(m.S(CU, D26 + u"\\Library\\Win32", u"Search Path"), u"$(BDSLIB)\\$(Platform)\\release");
  EXPECT_EQ(m.S(CU, D26 + u"\\Library\\Win64", u"Search Path"), u"");
  EXPECT_EQ(m.S(CU, D26 + u"\\Globals", u"ForceEnvOptionsUpdate"), u"1"); // kept on removal
  EXPECT_TRUE(m.ValueNames(CU, D26 + u"\\Experts").empty());
  EXPECT_TRUE(m.ValueNames(CU, u"Software\\Halvor\\Orvane\\BDS\\20.0").empty());
  EXPECT_TRUE(m.ValueNames(CU, u"Software\\Halvor\\Orvane\\Delphi\\6.0").empty());
  EXPECT_EQ(m.FileText(u"C:\\Users\\setup\\AppData\\Roaming\\Embarcadero\\BDS\\20.0\\Default Layout.dst"),
            m.FileText(u"C:\\IDE\\D26\\Bin\\Default Layout.dst"));
}

TEST(BrannockDriver, AppmethodIdeKeepsItsPackagesApart) {
  TMachine m;
  m.SetString(CU, D26 + u"\\Personalities", u"", u"Appmethod");
  m.CreateKey(CU, D26 + u"\\Known Appmethod Packages");
  ASSERT_EQ(m.Run(kInstall), 0);
  EXPECT_EQ(m.ValueNames(CU, D26 + u"\\Known Appmethod Packages"),
            (std::vector<String>{u"C:\\IDE\\D26\\Bin\\dcllorq260.bpl",
                                 u"C:\\IDE\\D26\\Bin\\Orvane260.bpl"}));
  EXPECT_EQ(m.ValueNames(CU, D26 + u"\\Known Packages"),
            (std::vector<String>{u"C:\\Old\\Bin\\DCLLORQ260.BPL", u"$(BDS)\\bin\\dclstd260.bpl"}));
  // Delphi 6 is no Appmethod IDE.
  EXPECT_EQ(m.S(CU, D6 + u"\\Known Packages", u"C:\\IDE\\D6\\Bin\\Orvane60.bpl"), u"Halvor Orvane");
  ASSERT_EQ(m.Run(With(kInstall, {u"-U"})), 0);
  EXPECT_TRUE(m.ValueNames(CU, D26 + u"\\Known Appmethod Packages").empty());
}

TEST(BrannockDriver, DummyProductWritesNothing) {
  for (const char16_t* name : {u"-N=dummy", u"-N=N/a", u"-N="}) {
    TMachine m;
    std::string before = m.ExportRegistry();
    std::vector<String> p = kInstall;
    p[2] = name;
    EXPECT_EQ(m.Run(p), 0);
    EXPECT_EQ(m.ExportRegistry(), before) << StringToUtf8(name);
  }
}

// A command line that stops before the product's folder is read (no -N, or no -FN) must not reach
// the C++Builder default project, which would otherwise get folders relative to nowhere.
TEST(BrannockDriver, CommandLineWithoutTheProductFolderWritesNothing) {
  const String B6 = u"Software\\Borland\\C++Builder\\6.0";
  const std::string bpr = "<PROJECT>\r\n  <INCLUDEPATH value=\"$(BCB)\\include\"/>\r\n"
                          "  <LIBPATH value=\"$(BCB)\\lib\"/>\r\n</PROJECT>\r\n";
  for (std::vector<String> params :
       {std::vector<String>{u"-CN=CBuilder", u"-CV=6", u"-N=Lorq", u"-PATH=C:\\Lorq"},
        std::vector<String>{u"-CN=CBuilder", u"-CV=6", u"-N=Lorq", u"-FN=", u"-PATH=C:\\Lorq"},
        std::vector<String>{u"-CN=CBuilder", u"-CV=6", u"-FN=Lorq Components",
                            u"-PATH=C:\\Lorq"}}) {
    TMemorySetupHost m;
    m.SetString(LM, B6, u"RootDir", u"C:\\IDE\\B6");
    m.SetFile(u"C:\\IDE\\B6\\Bin\\default.bpr", bpr);
    std::string before = m.ExportRegistry();
    m.ParamList = params;
    EXPECT_EQ(TBrannock(m).Run(), 0);
    EXPECT_EQ(m.FileText(u"C:\\IDE\\B6\\Bin\\default.bpr"), bpr) << StringToUtf8(params[2]);
    EXPECT_EQ(m.ExportRegistry(), before);
  }
  // With the folder the same IDE's default project is edited.
  TMemorySetupHost m;
  m.SetString(LM, B6, u"RootDir", u"C:\\IDE\\B6");
  m.SetFile(u"C:\\IDE\\B6\\Bin\\default.bpr", bpr);
  m.ParamList = {u"-CN=CBuilder", u"-CV=6", u"-N=Lorq", u"-FN=Lorq Components", u"-PATH=C:\\Lorq"};
  EXPECT_EQ(TBrannock(m).Run(), 0);
  EXPECT_NE(
      m.FileText(u"C:\\IDE\\B6\\Bin\\default.bpr").find("$(BCB)\\include;C:\\Lorq\\Include\""),
      std::string::npos);
}

TEST(BrannockDriver, FirstFailureEndsTheRunWithItsMessage) {
  TMachine m;
  m.DeleteValue(CU, D6 + u"\\Main Window", u"TopDockSiteHeight");
  std::vector<String> p = kInstall;
  p[0] = u"-CN=Delphi|Delphi|Delphi";
  p[1] = u"-CV=6|26|6";
  EXPECT_EQ(m.Run(p), 1);
  ASSERT_EQ(m.Boxes.size(), 1u);
  EXPECT_EQ(m.Boxes[0].Caption, u"Brannock.exe");
  EXPECT_EQ(m.Boxes[0].Text, u"'' is not a valid integer value");
  EXPECT_EQ(m.S(CU, D26 + u"\\Library\\Win32", u"Search Path"), u"$(BDSLIB)\\$(Platform)\\release");
}

TEST(BrannockDriver, ToolWindowNotSharedOnceStillUsesTheVersionsFolders) {
  TMachine m;
  m.DeleteValue(LM, Shared, u"C:\\IDE\\D26\\Bin\\Orvane260.bpl");
  m.SetFile(u"C:\\Users\\setup\\AppData\\Roaming\\Embarcadero\\BDS\\20.0\\Classic Undocked.dst",
            "[StructureView]\r\nCreate=1\r\n");
  ASSERT_EQ(m.Run(kInstall), 0);
  EXPECT_FALSE(m.KeyExists(CU, u"Software\\Halvor\\Orvane\\BDS\\20.0", false));
  EXPECT_EQ(m.ValueNames(CU, D26 + u"\\Known Packages").size(), 2u);
  EXPECT_EQ(m.FileText(u"C:\\Users\\setup\\AppData\\Roaming\\Embarcadero\\BDS\\20.0\\Classic Undocked.dst"),
            "[VeskToolWindow]\r\nCreate=1\r\n[StructureView]\r\nCreate=1\r\n");
  EXPECT_FALSE(m.FileExists(u"Classic Undocked.dst"));
  // Removal below version 9 writes no desktop and no desktop name.
  TMachine old;
  ASSERT_EQ(old.Run(With(kInstall, {u"-U"})), 0);
  EXPECT_FALSE(old.FileExists(u"C:\\IDE\\D6\\Bin\\Orvane.dst"));
  EXPECT_FALSE(old.KeyExists(CU, D6 + u"\\Session", false));
}

TEST(BrannockDriver, UserFoldersOfTheNewerIdes) {
  // The tool's settings folder and the environment options file live in the same per-user folder
  // of each IDE.
  struct {
    int version;
    const char16_t* folder;
    const char16_t* tail;
  } rows[] = {
      {11, u"Borland\\BDS\\5.0", u"BDS\\5.0"},       {12, u"CodeGear\\BDS\\6.0", u"BDS\\6.0"},
      {14, u"CodeGear\\BDS\\7.0", u"BDS\\7.0"},      {15, u"Embarcadero\\BDS\\8.0", u"BDS\\8.0"},
      {19, u"Embarcadero\\BDS\\12.0", u"BDS\\12.0"}, {20, u"Embarcadero\\BDS\\14.0", u"BDS\\14.0"},
      {29, u"Embarcadero\\BDS\\23.0", u"BDS\\23.0"},
  };
  const String appdata = u"C:\\Users\\setup\\AppData\\Roaming\\";
  for (const auto& r : rows) {
    TMemorySetupHost m;
    TBrannock b(m);
    TIDE ide;
    ide.Name = u"Delphi";
    ide.Version = r.version;
    ASSERT_TRUE(InitIdeRow(ide));
    ide.RootDir = u"C:\\IDE\\";
    m.SetDWord(LM, Shared, u"C:\\IDE\\Bin\\Orvane" + ide.PackageSuffix + u".bpl", 1);
    b.RegisterToolWindow(ide);
    EXPECT_EQ(
        ReadRegistryValue(m, u"Software\\Halvor\\Orvane\\" + String(r.tail), u"ConfigFilePath").Str,
        appdata + r.folder + u"\\")
        << r.version;
    const String options = appdata + r.folder + u"\\EnvOptions.proj";
    m.SetFile(options, "<Path></Path>");
    b.UpdateEnvOptionsPath(r.version, "", "", "<PATH>", "</PATH>", u"C:\\L", false);
    EXPECT_EQ(m.FileText(options), "<Path>;C:\\L</Path>") << r.version;
  }
}

TEST(BrannockDotNet, SdkRootsAndCommandLines) {
  TMachine m;
  const String net = u"SOFTWARE\\Microsoft\\.NETFramework";
  m.SetString(LM, net, u"sdkInstallRootv1.1", u"C:\\SDK11\\");
  m.SetString(LM, net, u"sdkInstallRootv2.0", u"C:\\SDK20\\");
  m.SetString(LM, net, u"sdkInstallRootvX.1", u"C:\\Bad\\");
  m.SetString(LM, net, u"sdkInstallRootv1.0", u"C:\\SDK10\\");
  TBrannock b(m);
  EXPECT_EQ(b.FindDotNetSdkRoot(1, 1), u"C:\\SDK11\\");
  EXPECT_EQ(b.FindDotNetSdkRoot(1, 0), u"C:\\SDK10\\"); // the last in value order
  EXPECT_EQ(b.FindDotNetSdkRoot(2, 0), u"C:\\SDK20\\");
  EXPECT_EQ(b.FindDotNetSdkRoot(3, 0), u"");
  EXPECT_EQ(GetAssemblyVersion(26), u"13.2.1.20000");
  EXPECT_EQ(GetAssemblyVersion(29), u"13.2.1.23000");

  m.SetFile(u"C:\\P F\\Bin\\Halvor.Vum.dll", "x");
  b.RegisterInGacForIde(u"C:\\P F\\Bin\\Halvor.Vum.dll", 9, false);  // finds 1.1
  b.RegisterInGacForIde(u"C:\\P F\\Bin\\Halvor.Vum.dll", 11, true);  // keeps it
  b.RegisterInGacForIde(u"C:\\P F\\Bin\\Missing.dll", 11, false);    // no file, no command
  EXPECT_EQ(m.Commands, (std::vector<String>{
                            u"\"C:\\SDK11\\Bin\\GacUtil.exe\" /i \"C:\\P F\\Bin\\Halvor.Vum.dll\"",
                            u"\"C:\\SDK11\\Bin\\GacUtil.exe\" /u \"Halvor.Vum, Version=, "
                            u"Culture=neutral, PublicKeyToken=5c3e8b1d4f2a6e90\""}));

  TMachine bare;
  TBrannock nb(bare);
  bare.SetFile(u"C:\\P\\Bin\\A.dll", "x");
  EXPECT_THROW(nb.RegisterInGacForIde(u"C:\\P\\Bin\\A.dll", 26, false), Exception);
  bare.SetFile(u"C:\\Setup\\QxGacUtil.exe", "x");
  nb.RegisterInGacForIde(u"C:\\P\\Bin\\A.dll", 26, false);
  nb.RegisterInGacForIde(u"C:\\P\\Bin\\A.dll", 26, true);
  EXPECT_EQ(bare.Commands,
            (std::vector<String>{u"\"C:\\Setup\\QxGacUtil.exe\" /i /path \"C:\\P\\Bin\\A.dll\"",
                                 u"\"C:\\Setup\\QxGacUtil.exe\" /uv /path \"C:\\P\\Bin\\A.dll\""}));
}

TEST(BrannockDotNet, InteropClassEntriesAndUdtProxyFailureIgnored) {
  std::vector<String> net = kInstall;
  net[5] = u"-P=Win32|Net";
  TMachine m;
  m.SetFile(u"C:\\Setup\\QxGacUtil.exe", "x");
  m.SetFile(u"C:\\Lorq\\Bin\\Halvor.Vum.Orvane.dll", "x");
  ASSERT_EQ(m.Run(net), 0);
  const String cls = u"CLSID\\{D4E93172-EC2B-433B-A620-C15AE7F62ED1}";
  EXPECT_EQ(m.S(CR, u"Halvor.Vum.Orvane.InteropServices260", u""),
            u"Halvor.Vum.Orvane.TVeskInteropServices");
  EXPECT_EQ(m.S(CR, u"Halvor.Vum.Orvane.InteropServices260\\CLSID", u""),
            u"{D4E93172-EC2B-433B-A620-C15AE7F62ED1}");
  EXPECT_EQ(m.S(CR, cls + u"\\InprocServer32", u""), u"mscoree.dll");
  EXPECT_EQ(m.S(CR, cls + u"\\InprocServer32\\13.2.1.20000", u"Assembly"),
            u"Halvor.Vum.Orvane, Version=13.2.1.20000, Culture=neutral, "
            u"PublicKeyToken=5c3e8b1d4f2a6e90");
  EXPECT_EQ(m.S(CR, cls + u"\\InprocServer32", u"RuntimeVersion"), u"v1.1.4322");
  EXPECT_EQ(m.S(CR, cls + u"\\ProgId", u""), u"Halvor.Vum.Orvane.InteropServices260");
  EXPECT_TRUE(m.KeyExists(
      CR, cls + u"\\Implemented Categories\\{62C8FE65-4EBB-45E7-B440-6E39B2CDBF29}", false));
  EXPECT_EQ(m.Commands, std::vector<String>{u"\"C:\\Setup\\QxGacUtil.exe\" /i /path "
                                            u"\"C:\\Lorq\\Bin\\Halvor.Vum.Orvane.dll\""});
  // Delphi 6 is below version 9: no interop class there.
  EXPECT_FALSE(m.KeyExists(CR, u"Halvor.Vum.Orvane.InteropServices60", false));

  // -UDT with its assembly but no assembly-cache tool at all: its failure must not stop the
  // registration, and it writes none of its entries.
  TMachine u;
  u.SetFile(u"C:\\Lorq\\Bin\\Halvor.Lorq.UDTProxy.dll", "x");
  ASSERT_EQ(u.Run(With(kInstall, {u"-UDT"})), 0);
  EXPECT_TRUE(u.Boxes.empty());
  EXPECT_FALSE(u.KeyExists(CR, u"Halvor.Lorq.UDTProxy", false));
  EXPECT_EQ(u.S(CU, D6 + u"\\Experts", u"LorqWizard"), u"C:\\Lorq\\Bin\\LorqWizard60.dll");
}

TEST(BrannockDotNet, DotNetIdeGetsAssembliesNamespacesAndPaths) {
  TMemorySetupHost m;
  const String D11 = u"Software\\Borland\\BDS\\5.0";
  const String appdata = u"C:\\Users\\setup\\AppData\\Roaming\\Borland\\BDS\\5.0\\EnvOptions.proj";
  m.SetString(LM, D11, u"RootDir", u"C:\\IDE\\D11");
  m.SetString(LM, u"SOFTWARE\\Microsoft\\.NETFramework", u"sdkInstallRootv2.0", u"C:\\SDK\\");
  m.SetDWord(LM, Shared, u"C:\\IDE\\D11\\Bin\\Halvor.Vum.dll", 1);
  m.SetString(LM, Shared, u"C:\\Windows\\System32\\vum105.bpl", u"1");
  for (const char16_t* k : {u"\\Known Packages", u"\\Disabled Packages", u"\\Library",
                            u"\\Library .NET", u"\\Known Assemblies"})
    m.CreateKey(CU, D11 + k);
  m.SetString(CU, D11 + u"\\Known Assemblies", u"D:\\Old\\Halvor.Lorq.Design.dll", u"old");
  m.SetString(CU, D11 + u"\\Disabled Packages", u"D:\\Old\\dclvum105.bpl", u"old");
  for (const char16_t* f : {u"C:\\IDE\\D11\\Bin\\Halvor.Vum.dll", u"C:\\IDE\\D11\\Bin\\Halvor.Vum.AdoNet.dll",
                            u"C:\\Lorq\\Bin\\Halvor.Lorq.dll"})
    m.SetFile(f, "assembly");
  m.SetFile(appdata, "<Project><DotNetLibraryPath>$(BDS)\\lib</DotNetLibraryPath>"
                     "<DotNetNamespaceSearchPath></DotNetNamespaceSearchPath></Project>");
  m.ParamList = {u"-CN=Delphi", u"-CV=11", u"-N=Lorq", u"-FN=Lorq Components",
                 u"-PATH=C:\\Lorq", u"-P=Net|Win32", u"-VUM"};
  ASSERT_EQ(TBrannock(m).Run(), 0);
  auto S = [&](StringView key, StringView name) { return ReadRegistryValue(m, key, name).Str; };
  EXPECT_EQ(S(D11 + u"\\AssemblyFolders\\Halvor.Vum", u""), u"C:\\Lorq\\Bin");
  EXPECT_EQ(S(D11 + u"\\AssemblyFolders\\Halvor.Lorq", u""), u"C:\\Lorq\\Bin");
  EXPECT_EQ(S(D11 + u"\\Library .NET", u"Namespace Search Path"), u"Halvor.Vum;Halvor.Lorq");
  EXPECT_EQ(S(D11 + u"\\Library .NET", u"Search Path"), u"C:\\Lorq\\Bin;C:\\Lorq\\Lib");
  EXPECT_EQ(m.ValueNames(CU, D11 + u"\\Known Assemblies"),
            (std::vector<String>{u"C:\\Lorq\\Bin\\Halvor.Vum.Design.dll",
                                 u"C:\\Lorq\\Bin\\Halvor.Lorq.Design.dll"}));
  EXPECT_EQ(m.Commands,
            (std::vector<String>{u"\"C:\\SDK\\Bin\\GacUtil.exe\" /i \"C:\\IDE\\D11\\Bin\\Halvor.Vum.dll\"",
                                 u"\"C:\\SDK\\Bin\\GacUtil.exe\" /i \"C:\\IDE\\D11\\Bin\\Halvor.Vum.AdoNet.dll\"",
                                 u"\"C:\\SDK\\Bin\\GacUtil.exe\" /i \"C:\\Lorq\\Bin\\Halvor.Lorq.dll\""}));
  EXPECT_EQ(m.FileText(appdata),
            "<Project><DotNetLibraryPath>$(BDS)\\lib;C:\\Lorq\\Bin;C:\\Lorq\\Lib</DotNetLibraryPath>"
            "<DotNetNamespaceSearchPath>;Halvor.Vum;Halvor.Lorq</DotNetNamespaceSearchPath></Project>");
  // The family's design package, the product's, and the Win32 paths of a version-11 IDE.
  EXPECT_TRUE(m.ValueNames(CU, D11 + u"\\Disabled Packages").empty());
  EXPECT_EQ(S(D11 + u"\\Known Packages", u"C:\\IDE\\D11\\Bin\\dclvum105.bpl"), u"Halvor Data Access");
  EXPECT_EQ(S(D11 + u"\\Known Packages", u"C:\\IDE\\D11\\Bin\\dcllorq105.bpl"), u"Lorq Components");
  EXPECT_EQ(S(D11 + u"\\Library", u"Search Path"), u"C:\\Lorq\\Lib;C:\\Lorq\\Bin");
  EXPECT_EQ(S(D11 + u"\\Globals", u"ForceEnvOptionsUpdate"), u"1");
}
