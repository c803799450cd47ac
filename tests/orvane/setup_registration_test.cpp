// The setup program and the tool on one in-memory Windows machine: the registration writes the
// settings key, and the configuration service finds it and keeps its file in that folder.
#include <gtest/gtest.h>

#include "TestHost.h"
#include "brannock/Brannock.h"
#include "brannock/MemorySetupHost.h"
#include "orvane/ConfigurationService.h"

using namespace lorq;

namespace {

// Runs the setup program and then the configuration service against one in-memory machine, so that
// what the first writes is what the second reads. Small adapters forward the tool's registry and
// file calls to that machine, and a fixed folder stands for the IDE's own. The order of steps
// carries the test: seed the machine, install, let a service read and save, remove, then let a new
// service find a different folder.
constexpr TRegRoot CU = TRegRoot::rrCurrentUser;
constexpr TRegRoot LM = TRegRoot::rrLocalMachine;
const String D26 = u"Software\\Embarcadero\\BDS\\20.0";
const String Roaming = u"C:\\Users\\setup\\AppData\\Roaming\\Embarcadero\\BDS\\20.0\\";

// The tool's host seams over the setup program's machine.
struct TMachineRegistry : IVeskUserRegistry {
  explicit TMachineRegistry(ISetupHost& m) : M(m) {}
  std::optional<String> ReadString(StringView key, StringView name) override {
    if (!M.KeyExists(CU, key, false)) return std::nullopt;
    std::optional<TRegValue> v = M.ReadValue(CU, key, name);
    // Only the two string types count; a value of another type reads as absent, just like a
    // missing key.
    if (!v || (v->Type != TRegType::rtString && v->Type != TRegType::rtExpandString))
      return std::nullopt;
    return RegDataString(v->Data);
  }
  ISetupHost& M;
};

struct TMachineFiles : IVeskFiles {
  explicit TMachineFiles(ISetupHost& m) : M(m) {}
  bool FileExists(StringView path) override { return M.FileExists(path); }
  TBytes ReadFile(StringView path) override {
    std::optional<TBytes> b = M.ReadFile(path);
    // A missing file is an error here, whereas AppendFile below treats it as empty.
    if (!b) throw EFOpenError(u"Cannot open file \"" + String(path) + u"\"");
    return *b;
  }
  void WriteFile(StringView path, const TBytes& data) override { M.WriteFile(path, data); }
  void AppendFile(StringView path, const TBytes& data) override {
    // Reads the whole file, extends it and writes it back, so appending to a missing file creates
    // it.
    TBytes b = M.ReadFile(path).value_or(TBytes());
    b.insert(b.end(), data.begin(), data.end());
    M.WriteFile(path, b);
  }
  Char PathDelimiter() const override { return u'\\'; }
  ISetupHost& M;
};

struct TIdeBin : IVeskIdeProcess {
  String ExecutableFolder() override { return u"C:\\IDE\\D26\\Bin\\"; }
};

} // namespace

TEST(SetupRegistration, TheToolFindsItsFileWhereTheSetupProgramPutIt) {
  TMemorySetupHost m;
  m.SetString(LM, D26, u"RootDir", u"C:\\IDE\\D26");
  for (const char16_t* k :
       {u"\\Known Packages", u"\\Disabled Packages", u"\\Library\\Win32", u"\\Experts"})
    m.CreateKey(CU, D26 + k);
  m.SetDWord(LM, u"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
             u"C:\\IDE\\D26\\Bin\\Orvane260.bpl", 1);
  m.SetFile(u"C:\\IDE\\D26\\Bin\\Default Layout.dst", "[Dock]\r\n");
  m.SetFile(Roaming + u"EnvOptions.proj", "<Project/>");
  m.ParamList = {u"-CN=Delphi",     u"-CV=26",   u"-N=Lorq", u"-FN=Lorq Data Access Components",
                 u"-PATH=C:\\Lorq", u"-P=Win32", u"-OV"};
  ASSERT_EQ(TBrannock(m).Run(), 0);
  ASSERT_TRUE(m.Boxes.empty());

  TMachineRegistry registry(m);
  TMachineFiles files(m);
  TIdeBin bin;
  test::TFixedClock clock;
  // The host holds the addresses of the locals above, so the previous one is kept and put back at
  // the end.
  const TVeskHost old = SetVeskHost({&registry, &files, &clock, &bin});
  {
    TVeskConfigurationService s;
    EXPECT_EQ(s.ConfigFilePath(), Roaming);
    // The default text is on disk before Save has been called.
    EXPECT_EQ(m.FileText(Roaming + u"Orvane.cfg"),
              StringToUtf8(DefaultConfigurationText()) + "\r\n");
    EXPECT_FALSE(m.FileExists(u"C:\\IDE\\D26\\Bin\\Orvane.cfg"));
    s.GetPreferences()->SetValueByName(u"GroupMode", u"2");
    s.Save();
  }
  // A new service object, so the 2 has to come from what the first one saved.
  EXPECT_EQ(TVeskConfigurationService().GetPreferences()->GetValueByName(u"GroupMode"), u"2");

  // Removal takes the key away: the tool falls back to the IDE's folder.
  m.ParamList.push_back(u"-U");
  ASSERT_EQ(TBrannock(m).Run(), 0);
  {
    TVeskConfigurationService s;
    EXPECT_EQ(s.ConfigFilePath(), u"C:\\IDE\\D26\\Bin\\");
    // The same file was asserted absent before the removal, so it appeared once the key had gone.
    EXPECT_TRUE(m.FileExists(u"C:\\IDE\\D26\\Bin\\Orvane.cfg"));
  }
  SetVeskHost(old);
}
