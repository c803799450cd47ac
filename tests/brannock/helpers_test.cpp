// The setup program's helpers on the in-memory machine: command line, lists, registry edits,
// the IDE table, version resources and processes.
#include <fstream>
#include <gtest/gtest.h>

#include "brannock/Brannock.h"
#include "brannock/MemorySetupHost.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

constexpr TRegRoot CU = TRegRoot::rrCurrentUser;
constexpr TRegRoot LM = TRegRoot::rrLocalMachine;

String Str(TMemorySetupHost& h, TRegRoot root, StringView key, StringView name) {
  return ReadRegistryValue(h, key, name, root).Str;
}

TBytes FileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(BrannockCommandLine, SplitsAsParamStr) {
  struct {
    const char16_t* line;
    std::vector<String> params;
  } cases[] = {
      {u"brannock.exe -PATH=\"C:\\P F\\\" -U", {u"brannock.exe", u"-PATH=C:\\P F\\", u"-U"}},
      {u"  a\t\"b c\"d  \"\" e", {u"a", u"b cd", u"", u"e"}},
      {u"x\"unterminated y", {u"xunterminated y"}},
      {u"a\\\"b\\\" c", {u"a\\b\\", u"c"}},
      {u"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.params) << StringToUtf8(c.line);
}

TEST(BrannockCommandLine, FindOptionRules) {
  TMemorySetupHost h;
  TBrannock b(h);
  h.ParamList = {u"-u", u"-S=1", u"-OV", u"-cn=Delphi", u"-CN=CBuilder", u"-R=" + String(12000, u'x')};
  struct {
    const char16_t* name;
    bool present;
    String value;
  } cases[] = {
      {u"-U", false, u""},          // a bare flag must be upper case
      {u"-S", true, u"1"},          // "=" makes any case and a value acceptable
      {u"-OV", true, u""},
      {u"-CN", true, u"Delphi"},    // the first match wins
      {u"-R", true, String(9999, u'x')},
      {u"-MW", false, u""},
  };
  for (const auto& c : cases) {
    bool present = !c.present;
    String value = u"stale";
    b.FindOption(c.name, present, value);
    EXPECT_EQ(present, c.present) << StringToUtf8(c.name);
    EXPECT_EQ(value, c.value) << StringToUtf8(c.name);
  }
  h.ParamList = {u"-u=anything"};
  bool present = false;
  String value;
  b.FindOption(u"-U", present, value);
  EXPECT_TRUE(present);
}

TEST(BrannockCommandLine, SettingsFromOptions) {
  TMemorySetupHost h;
  h.SetString(LM, u"Software\\Embarcadero\\BDS\\20.0", u"RootDir", u"C:\\IDE");
  h.ParamList = {u"-CN=Delphi", u"-CV=26", u"-N=LORQ", u"-FN=Lorq Components",
                 u"-PATH=C:\\Lorq", u"-P=win32|NET", u"-G=Win64", u"-S", u"-U"};
  TBrannock b(h);
  b.ParseCommandLine();
  ASSERT_EQ(b.Ides.size(), 1u);
  EXPECT_EQ(b.Ides[0].RootDir, u"C:\\IDE\\");
  EXPECT_EQ(b.Ides[0].PackageSuffix, u"260");
  EXPECT_EQ(b.Settings.Prefix, u"lorq");
  EXPECT_EQ(b.Settings.Path, u"C:\\Lorq\\");
  EXPECT_TRUE(b.Settings.Platforms.Win32 && b.Settings.Platforms.Net);
  EXPECT_FALSE(b.Settings.Platforms.Win64 || b.Settings.Platforms.OSX);
  EXPECT_TRUE(b.Settings.ControlsPlatforms.Win64 && !b.Settings.ControlsPlatforms.Win32);
  EXPECT_TRUE(b.Settings.VersionFolders && b.Settings.Uninstall);
  EXPECT_EQ(b.Settings.SystemFolder, u"C:\\Windows\\System32\\");

  h.ParamList = {u"-CN=Delphi", u"-CV=26", u"-N=x", u"-FN=y", u"-P=All"};
  TBrannock all(h);
  all.ParseCommandLine();
  const TPlatforms& p = all.Settings.Platforms;
  EXPECT_TRUE(p.Win32 && p.Win64 && p.OSX && p.Linux64 && p.iOS && p.Android && p.Net);
}

TEST(BrannockCommandLine, RefusalsBeforeAnythingIsWritten) {
  struct {
    std::vector<String> params;
    int status;
    const char16_t* box;
  } cases[] = {
      {{u"-CN=Delphi|Delphi", u"-CV=26", u"-N=x", u"-FN=y"}, 1, u"Invalid IDE parameters list"},
      {{u"-CN=Delphi", u"-CV=2x", u"-N=x", u"-FN=y"}, 1, u"'2x' is not a valid integer value"},
      {{u"-CN=Delphi", u"-CV=13", u"-N=x", u"-FN=y"}, 1, u"Delphi 13 is not a supported IDE."},
      {{u"-CN=delphi", u"-CV=26", u"-N=x", u"-FN=y"}, 1, u"delphi 26 is not a supported IDE."},
      {{u"-CN=Delphi|Delphi", u"-CV=26|29", u"-N=x", u"-FN=y", u"-P=Win32", u"-PATH=C:\\P"},
       2, u"Delphi 29 is not installed."},
  };
  for (const auto& c : cases) {
    TMemorySetupHost h;
    h.SetString(LM, u"Software\\Embarcadero\\BDS\\20.0", u"RootDir", u"C:\\IDE");
    h.SetString(CU, u"Software\\Embarcadero\\BDS\\20.0\\Library\\Win32", u"Search Path", u"");
    std::string before = h.ExportRegistry();
    h.ParamList = c.params;
    TBrannock b(h);
    EXPECT_EQ(b.Run(), c.status);
    ASSERT_EQ(h.Boxes.size(), 1u);
    EXPECT_EQ(h.Boxes[0].Text, c.box);
    EXPECT_EQ(h.ExportRegistry(), before);
  }
}

TEST(BrannockIdeTable, EveryRow) {
  struct {
    const char16_t* name;
    int version;
    const char16_t* key;
    const char16_t* suffix;
    const char16_t* help;
    const char16_t* vclHelp;
    const char* flags; // DotNet Win64 OSX32 OSX64 OSXARM64 Linux64 iOS32 iOS64 iOSSimARM Android32 Android64
  } rows[] = {
      {u"Delphi", 5, u"Software\\Borland\\Delphi\\5.0", u"50", u"delphi5.cnt", u"", "00000000000"},
      {u"Delphi", 6, u"Software\\Borland\\Delphi\\6.0", u"60", u"delphi6.cnt", u"del6vcl.cnt", "00000000000"},
      {u"Delphi", 7, u"Software\\Borland\\Delphi\\7.0", u"70", u"d7.cnt", u"d7vcl.cnt", "00000000000"},
      {u"Delphi", 8, u"Software\\Borland\\BDS\\2.0", u"80", u"", u"", "10000000000"},
      {u"Delphi", 11, u"Software\\Borland\\BDS\\5.0", u"105", u"", u"", "10000000000"},
      {u"Delphi", 12, u"Software\\CodeGear\\BDS\\6.0", u"120", u"", u"", "00000000000"},
      {u"Delphi", 14, u"Software\\CodeGear\\BDS\\7.0", u"140", u"", u"", "00000000000"},
      {u"Delphi", 15, u"Software\\Embarcadero\\BDS\\8.0", u"150", u"", u"", "00000000000"},
      {u"Delphi", 16, u"Software\\Embarcadero\\BDS\\9.0", u"160", u"", u"", "01100000000"},
      {u"Delphi", 18, u"Software\\Embarcadero\\BDS\\11.0", u"180", u"", u"", "01100010000"},
      {u"Delphi", 19, u"Software\\Embarcadero\\BDS\\12.0", u"190", u"", u"", "01100010010"},
      {u"Delphi", 20, u"Software\\Embarcadero\\BDS\\14.0", u"200", u"", u"", "01100010010"},
      {u"Delphi", 22, u"Software\\Embarcadero\\BDS\\16.0", u"220", u"", u"", "01100011010"},
      {u"Delphi", 25, u"Software\\Embarcadero\\BDS\\19.0", u"250", u"", u"", "01100111010"},
      {u"Delphi", 26, u"Software\\Embarcadero\\BDS\\20.0", u"260", u"", u"", "01110111011"},
      {u"Delphi", 27, u"Software\\Embarcadero\\BDS\\21.0", u"270", u"", u"", "01110101011"},
      {u"Delphi", 28, u"Software\\Embarcadero\\BDS\\22.0", u"280", u"", u"", "01111101111"},
      {u"Delphi", 29, u"Software\\Embarcadero\\BDS\\23.0", u"290", u"", u"", "01111101111"},
      {u"CBuilder", 5, u"Software\\Borland\\C++Builder\\5.0", u"50", u"bcb5.cnt", u"", "00000000000"},
      {u"CBuilder", 6, u"Software\\Borland\\C++Builder\\6.0", u"60", u"bcb6.cnt", u"bcb6vcl.cnt", "00000000000"},
  };
  for (const auto& r : rows) {
    TIDE ide;
    ide.Name = r.name;
    ide.Version = r.version;
    ASSERT_TRUE(InitIdeRow(ide)) << r.version;
    EXPECT_EQ(ide.RegistryKey, r.key);
    EXPECT_EQ(ide.PackageSuffix, r.suffix);
    EXPECT_EQ(ide.HelpFile, r.help);
    EXPECT_EQ(ide.VclHelpFile, r.vclHelp);
    EXPECT_TRUE(ide.Win32);
    bool flags[] = {ide.DotNet, ide.Win64, ide.OSX32, ide.OSX64, ide.OSXARM64, ide.Linux64,
                    ide.iOSDevice32, ide.iOSDevice64, ide.iOSSimARM64, ide.Android32,
                    ide.Android64};
    std::string got;
    for (bool f : flags) got += f ? '1' : '0';
    EXPECT_EQ(got, r.flags) << StringToUtf8(r.name) << " " << r.version;
  }
  for (auto [name, v] : {std::pair{u"Delphi", 13}, {u"Delphi", 4}, {u"Delphi", 30},
                         {u"CBuilder", 7}, {u"delphi", 7}, {u"Kylix", 3}}) {
    TIDE ide;
    ide.Name = name;
    ide.Version = v;
    EXPECT_FALSE(InitIdeRow(ide)) << v;
  }
}

TEST(BrannockLists, SplitAndJoin) {
  EXPECT_EQ(SplitBarList(u"Win32|NET||x"), (std::vector<String>{u"Win32", u"NET", u"", u"x"}));
  EXPECT_EQ(SplitSemicolonList(u"a;;b;"), (std::vector<String>{u"a", u"", u"b"}));
  EXPECT_EQ(SplitSemicolonList(u";a"), (std::vector<String>{u"", u"a"}));
  EXPECT_TRUE(SplitSemicolonList(u"").empty());
  EXPECT_EQ(JoinSemicolonList({u"", u"a", u"", u"b", u""}), u"a;b");
}

TEST(BrannockRegistry, ListValueEdits) {
  struct {
    const char16_t* before;
    const char16_t* item;
    bool remove;
    const char16_t* after; // nullptr: the value is not written
  } cases[] = {
      {u"C:\\A;C:\\B", u"c:\\a", false, nullptr},          // present in another case
      {u"C:\\A;C:\\B", u"C:\\C", false, u"C:\\A;C:\\B;C:\\C"},
      {u"", u"C:\\C", false, u"C:\\C"},
      {u"C:\\A;;C:\\B", u"C:\\X", true, u"C:\\A;C:\\B"},   // removal drops empty entries
      {u"C:\\A;c:\\x;C:\\B;C:\\X", u"C:\\X", true, u"C:\\A;C:\\B"},
  };
  for (const auto& c : cases) {
    TMemorySetupHost h;
    h.SetString(CU, u"K", u"Search Path", c.before);
    h.SetString(CU, u"K", u"Other", u"o");
    UpdateRegistryListValue(h, u"K", u"Search Path", c.item, c.remove);
    std::vector<String> names = h.ValueNames(CU, u"K");
    EXPECT_EQ(Str(h, CU, u"K", u"Search Path"), c.after ? c.after : c.before);
    if (!c.after) {
      EXPECT_EQ(names.front(), u"Search Path"); // untouched: still first
    }
  }
  TMemorySetupHost h;
  UpdateRegistryListValue(h, u"Missing", u"Search Path", u"C:\\A", false);
  EXPECT_FALSE(h.KeyExists(CU, u"Missing", false));
}

TEST(BrannockRegistry, WritersAndReaders) {
  TMemorySetupHost h;
  h.SetString(CU, u"K", u"name", u"old");
  WriteRegistryValue(h, u"K", u"NAME", u"new", false, false);
  EXPECT_EQ(h.ValueNames(CU, u"K"), std::vector<String>{u"NAME"});
  EXPECT_EQ(Str(h, CU, u"K", u"name"), u"new");
  WriteRegistryValue(h, u"K", u"", u"default", false, false);
  EXPECT_EQ(Str(h, CU, u"K", u""), u"default");
  WriteRegistryValue(h, u"K", u"", u"", false, false);
  EXPECT_FALSE(h.ReadValue(CU, u"K", u"").has_value());
  WriteRegistryValue(h, u"New\\Key", u"v", u"1", false, false);
  EXPECT_FALSE(h.KeyExists(CU, u"New", false));
  WriteRegistryValue(h, u"New\\Key", u"v", u"1", true, true); // removal creates nothing
  EXPECT_FALSE(h.KeyExists(CU, u"New", false));
  WriteRegistryValue(h, u"New\\Key", u"v", u"1", false, true);
  EXPECT_EQ(Str(h, CU, u"New\\Key", u"v"), u"1");

  h.SetDWord(CU, u"K", u"n", 42);
  h.WriteValue(CU, u"K", u"e", {TRegType::rtExpandString, RegStringData(u"%x%")});
  EXPECT_EQ(ReadRegistryValue(h, u"K", u"n"), (TRegVariant{true, 42, u""}));
  EXPECT_EQ(ReadRegistryValue(h, u"K", u"e"), TRegVariant());
  EXPECT_EQ(ReadRegistryValue(h, u"K", u"missing"), TRegVariant());

  h.SetString(CU, u"P", u"c:\\x\\Lorq260.bpl", u"a");
  h.SetString(CU, u"P", u"D:\\LORQ260.BPL", u"b");
  h.SetString(CU, u"P", u"keep.bpl", u"c");
  String name;
  TRegVariant value;
  FindRegistryValueContaining(h, u"P", u"LORQ260", CU, name, value);
  EXPECT_EQ(name, u"D:\\LORQ260.BPL"); // case-sensitive search, value order
  EXPECT_EQ(value.Str, u"b");
  DeleteRegistryValuesContaining(h, u"P", u"lorq260.bpl");
  EXPECT_EQ(h.ValueNames(CU, u"P"), std::vector<String>{u"keep.bpl"});

  UpdateAssemblyFolder(h, u"IDE", u"C:\\Bin", u"Halvor.Vum", false);
  EXPECT_EQ(Str(h, CU, u"IDE\\AssemblyFolders\\Halvor.Vum", u""), u"C:\\Bin");
  UpdateAssemblyFolder(h, u"IDE", u"C:\\Bin", u"Halvor.Vum", true);
  EXPECT_FALSE(h.KeyExists(CU, u"IDE\\AssemblyFolders\\Halvor.Vum", false));

  EXPECT_FALSE(IsAppmethodIde(h, u"IDE"));
  h.SetString(CU, u"IDE\\Personalities", u"", u"AppMethod");
  EXPECT_TRUE(IsAppmethodIde(h, u"IDE"));
  h.SetString(CU, u"IDE2\\Maintenance", u"ProductVersion", u"appmethod");
  EXPECT_TRUE(IsAppmethodIde(h, u"IDE2"));
}

TEST(BrannockRegistry, KeyNamesSplitOnlyAtBackslashes) {
  // A ";" is an ordinary character of a key name; empty parts (doubled or edge backslashes) are
  // no levels.
  TMemorySetupHost h;
  h.SetString(CU, u"Software\\A;B", u"v", u"1");
  EXPECT_FALSE(h.KeyExists(CU, u"Software\\A", false));
  EXPECT_EQ(Str(h, CU, u"\\Software\\\\a;b\\", u"v"), u"1");
  h.DeleteKey(CU, u"Software\\A;B");
  EXPECT_FALSE(h.KeyExists(CU, u"Software\\A;B", false));
  EXPECT_TRUE(h.KeyExists(CU, u"Software", false));
}

TEST(BrannockRegistry, SharedDllCountInEveryForm) {
  const StringView key = u"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
  struct {
    TRegType type;
    TBytes data;
    int64_t count;
  } cases[] = {
      {TRegType::rtString, RegStringData(u"1"), 1},
      {TRegType::rtString, RegStringData(u"12"), 12},
      {TRegType::rtString, RegStringData(u"x"), 0},
      {TRegType::rtDWord, {3, 0, 0, 0}, 3},
      {TRegType::rtBinary, {1}, 1},
      {TRegType::rtBinary, {1, 0}, 1},
      {TRegType::rtBinary, {0, 1, 0}, 256},
      {TRegType::rtBinary, {2, 0, 0, 0}, 2},
      {TRegType::rtBinary, {1, 0, 0, 0, 0}, 0},
      {TRegType::rtBinary, {}, 0},
      {TRegType::rtExpandString, RegStringData(u"1"), 0},
  };
  for (const auto& c : cases) {
    TMemorySetupHost h;
    h.CreateKey(LM, key);
    h.WriteValue(LM, key, u"C:\\W\\vum260.bpl", {c.type, c.data});
    EXPECT_EQ(GetSharedDllCount(h, u"c:\\w\\VUM260.bpl"), c.count);
  }
  TMemorySetupHost h;
  EXPECT_EQ(GetSharedDllCount(h, u"C:\\W\\vum260.bpl"), 0);
}

TEST(BrannockFiles, VersionResourceOfPeFiles) {
  TBytes dll = FileBytes(LORQ_VERSIONED_DLL);
  ASSERT_GT(dll.size(), 512u);
  auto v = ReadPeProductVersion(dll);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, (std::array<uint16_t, 4>{13, 2, 1, 20000}));
  TMemorySetupHost h;
  h.SetFile(u"C:\\P\\a.dll", std::string(dll.begin(), dll.end()));
  EXPECT_EQ(GetFileVersionText(h, u"C:\\P\\a.dll"), u"13.2.1.20000");
  EXPECT_EQ(GetFileVersionText(h, u"C:\\P\\missing.dll"), u"");
  // Every truncation and a corrupted resource offset are read as "no version", never past the end.
  for (size_t n = 0; n < dll.size(); n += 7) {
    TBytes cut(dll.begin(), dll.begin() + n);
    auto r = ReadPeProductVersion(cut);
    if (r) {
      EXPECT_EQ(*r, *v);
    }
  }
  EXPECT_FALSE(ReadPeProductVersion(TBytes{'M', 'Z'}).has_value());
}

TEST(BrannockProcesses, RunAndWaitRefusesAndWarns) {
  TMemorySetupHost h;
  EXPECT_THROW(RunAndWait(h, String(513, u'x')), Exception);
  EXPECT_TRUE(h.Commands.empty());
  EXPECT_EQ(RunAndWait(h, String(512, u'x')), 0);
  EXPECT_TRUE(h.Boxes.empty());
  h.ExitCode = 3;
  EXPECT_EQ(RunAndWait(h, u"tool /i"), 3);
  ASSERT_EQ(h.Boxes.size(), 1u);
  EXPECT_EQ(h.Boxes[0].Caption, u"Warning");
  EXPECT_EQ(h.Boxes[0].Text, u"tool /i ended with exit code 3.");
  EXPECT_THROW(QuoteFileName(u"C:\\a\"b.dll"), Exception);
  EXPECT_EQ(QuoteFileName(u"C:\\P F\\a.dll"), u"\"C:\\P F\\a.dll\"");
}
