#pragma once
// TComponentReplacer: the migration itself. It collects the units of the active project or of a
// folder, rewrites the old data-access class names and the old unit in their uses clauses,
// rewrites the objects of old classes in the forms the units name, backs up every changed file
// with an undo file that lists them, writes a log, and can copy the backups back.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ide/RegistryIniFile.h"
#include "quillet/FormParser.h"
#include "rtl/Exception.h"
#include "rtl/Types.h"

namespace lorq {

enum class TSearchDestination : uint8_t { sdProject = 0, sdDirectory = 1 };

class TReplaceOptions {
public:
  explicit TReplaceOptions(String sourceName) : FSourceName(std::move(sourceName)) {}
  String Caption() const { return FSourceName + u" Migration Wizard"; }
  const String& SourceName() const { return FSourceName; }
  // Dest, Directory, IncludeSubDirs, MakeBackup, WriteLog and ViewLog in one section of an
  // INI-style registry file; reading keeps the current values as defaults.
  void LoadFromIniFile(const TRegistryIniFile& ini, const String& section);
  void SaveToIniFile(TRegistryIniFile& ini, const String& section) const;

  TSearchDestination Dest = TSearchDestination::sdProject;
  String Directory;
  bool IncludeSubDirs = false;
  bool MakeBackup = true;
  String BackupDir;
  bool WriteLog = true;
  String ModuleList; // file names of the chosen project units, one per line
  bool ViewLog = false;

private:
  String FSourceName;
};

class TLogWriter {
public:
  ~TLogWriter() { CloseLogFile(); }
  void OpenLogFile(const std::filesystem::path& file);
  void WriteLine(const String& text);
  void CloseLogFile();
  bool IsOpen() const { return FLogFile != nullptr; }

  String FHeader;
  String FCreationTimeString = u"Log created at:";
  bool FEmptyLineAfterString = false;

private:
  std::unique_ptr<std::ofstream> FLogFile;
};

// File helpers. Paths are this machine's; the folder separator is "/".
namespace FileUtils {
std::filesystem::path JoinPath(const std::filesystem::path& folder, const std::string& name);
bool ForceFolders(const std::filesystem::path& path);
// A new folder prefix<n> in the temporary folder (n counting up from number in hexadecimal);
// empty when none can be made.
std::filesystem::path AllocTempFolder(const std::string& prefix, unsigned number);
// Neither follows symbolic links: a link is removed or skipped, never what it points to.
bool RemoveFolderTree(const std::filesystem::path& folder);
// The first failure in a folder stops that folder's remaining entries; the files copied are
// added to copied when it is given.
bool CopyFolderTree(const std::filesystem::path& source, const std::filesystem::path& target,
                    std::vector<std::filesystem::path>* copied = nullptr);
std::filesystem::path BackupFileName(const std::filesystem::path& file);
} // namespace FileUtils

class TComponentReplacer {
public:
  TComponentReplacer(std::unique_ptr<TFormParser> formParser, String oldUsesUnit,
                     String newUsesList, TReplaceOptions& options);
  virtual ~TComponentReplacer() = default;
  TComponentReplacer(const TComponentReplacer&) = delete;
  TComponentReplacer& operator=(const TComponentReplacer&) = delete;

  void AddReplacePair(const String& oldName, const String& newName);
  void ClearPairs();
  // Runs the migration; false when a changed file could not be copied back.
  bool PerformReplace();
  // Copies the backups an undo file lists back over their files; false when one is missing (then
  // nothing is copied) or a copy fails.
  bool PerformRestore(const String& undoFile);

  TReplaceOptions& Options() { return *FReplaceOptions; }
  const String& SourceName() const { return FReplaceOptions->SourceName(); }

protected:
  virtual String ReplacementText(const String& oldName, const String& newName) {
    (void)oldName;
    return newName;
  }
  virtual String MapName(const String& name);

private:
  struct TRunFile {
    std::filesystem::path Path;
    std::filesystem::path Relative; // below the working folder and the backup folder
  };
  const String* NewNameOf(const String& oldName) const;
  void BuildUnitList();
  void Process(const TRunFile& f, const std::filesystem::path& outDir);
  int RewriteUnit(const String& text, const TRunFile& f, String& out);
  int RewriteForm(const String& text, String& out);
  void AddForm(const std::filesystem::path& unit, const String& directive);
  void ScanDatabaseAliases(const std::filesystem::path& form);
  String LookupDatabase(const String& name, const String& value);
  std::filesystem::path NewBackupName(const TRunFile& f) const;

  std::vector<std::pair<String, size_t>> FOldComps; // upper-cased old name, index in FNewComps
  std::vector<String> FNewComps;
  std::vector<TRunFile> FUnitList;
  TLogWriter FLog;
  int FChangedFilesCount = 0;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> FUndoList;
  std::map<String, String> FDBList; // alias (upper case) = Root.Database
  std::unique_ptr<TFormParser> FormParser;
  String FOldUsesUnit;
  String FNewUsesList;
  TReplaceOptions* FReplaceOptions;
  std::filesystem::path FWorkDir;
};

// The shared options and the two replacers of the wizard.
TReplaceOptions& SharedReplaceOptions();
TComponentReplacer& BDEReplacer();
TComponentReplacer& ADOReplacer();

} // namespace lorq
