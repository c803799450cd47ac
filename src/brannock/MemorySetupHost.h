#pragma once
// A whole machine in memory for the setup program: registry, files and system answers, with a
// record of the message boxes shown and the processes started. The tests drive the program with
// it, and brannock_mem runs the program on it to compare with a run under Windows.
#include <map>
#include <memory>
#include <set>

#include "brannock/SetupHost.h"

namespace lorq {

class TMemorySetupHost : public ISetupHost {
public:
  TMemorySetupHost();
  ~TMemorySetupHost() override;

  bool KeyExists(TRegRoot root, StringView key, bool forWriting) override;
  bool CreateKey(TRegRoot root, StringView key) override;
  void DeleteKey(TRegRoot root, StringView key) override;
  std::vector<String> ValueNames(TRegRoot root, StringView key) override;
  std::optional<TRegValue> ReadValue(TRegRoot root, StringView key, StringView name) override;
  void WriteValue(TRegRoot root, StringView key, StringView name, const TRegValue& v) override;
  void DeleteValue(TRegRoot root, StringView key, StringView name) override;

  bool FileExists(StringView path) override;
  std::optional<TBytes> ReadFile(StringView path) override;
  void WriteFile(StringView path, const TBytes& data) override;
  bool CopyFileIfMissing(StringView from, StringView to) override;
  bool IsReadOnly(StringView path) override;
  void ClearReadOnly(StringView path) override;
  std::optional<std::array<uint16_t, 4>> FileProductVersion(StringView path) override;

  std::vector<String> Params() override { return ParamList; }
  String ProgramFolder() override { return ProgramDir; }
  String SystemFolder() override { return SystemDir; }
  String SpecialFolder(int csidl) override;
  int ScreenWidth() override { return Screen[0]; }
  int ScreenHeight() override { return Screen[1]; }
  void ShowMessageBox(StringView text, StringView caption) override;
  int RunAndWait(StringView commandLine) override;

  // Setting up and reading back.
  void SetString(TRegRoot root, StringView key, StringView name, StringView value);
  void SetDWord(TRegRoot root, StringView key, StringView name, uint32_t value);
  void SetFile(StringView path, std::string_view text, bool readOnly = false);
  std::string FileText(StringView path); // empty when missing
  // The whole registry in the text form of the Windows registry editor (REGEDIT5); and a
  // registry file merged in.
  std::string ExportRegistry() const;
  void ImportRegistry(std::string_view regText);
  // Files below a folder of this machine, as loaded from or saved to a host folder.
  void LoadFolder(StringView windowsFolder, const std::string& hostFolder);
  void SaveFolder(StringView windowsFolder, const std::string& hostFolder) const;

  std::vector<String> ParamList;
  String ProgramDir = u"C:\\Setup\\";
  String SystemDir = u"C:\\Windows\\System32\\";
  std::map<int, String> SpecialFolders;
  int Screen[2] = {1920, 1080};
  struct TBox {
    String Text, Caption;
  };
  std::vector<TBox> Boxes;
  std::vector<String> Commands;
  int ExitCode = 0; // of every started process; -1: cannot be started

private:
  struct TKey;
  struct TFile {
    String Path;
    TBytes Data;
    bool ReadOnly = false;
  };
  TKey* Find(TRegRoot root, StringView key, bool create);
  std::unique_ptr<TKey> FRoots[3];
  bool FolderExists(StringView path) const;
  void AddFolders(StringView path); // the folders holding a file, up to its drive
  std::map<String, TFile> FFiles; // by upper-case path
  std::set<String> FFolders;      // upper case, without a trailing backslash
};

} // namespace lorq
