// The component replacer, its log, its file helpers and the wizard's two replacement tables.
#include "quillet/Replacer.h"

#include <algorithm>
#include <iterator>

#include "ide/FormFiles.h"
#include "ide/DialogScript.h"
#include "ide/IdeHost.h"
#include "quillet/PasLexer.h"
#include "rtl/Encoding.h"
#include "rtl/Strings.h"
#include "rtl/TextConvert.h"
#include "rtl/Time.h"

namespace lorq {

namespace fs = std::filesystem;

namespace {

// Converts Pascal units and their forms from one component set to another and keeps what is needed
// to undo it. PerformReplace lists the units, and Process rewrites each one; RewriteUnit appends
// the forms named in resource directives to the same list, which are handled in a second round.
// Converted files go to a working folder, and the originals are overwritten only after the whole
// list went through. PerformRestore later copies the backups back from the undo file. The file
// list, alias list, log and working folder are shared members, so a replacer can carry one run at
// a time.
std::string U8(const String& s) {
  return StringToUtf8(s);
}
String U16(const std::string& s) {
  return Utf8ToString(s);
}
String U16(const fs::path& p) {
  return Utf8ToString(p.string());
}

// Only the file's extension is converted to upper case, so the extensions passed in must be upper
// case and start with the dot.
bool ExtIs(const fs::path& p, std::initializer_list<const char16_t*> exts) {
  String e = UpperCase(U16(p.extension().string()));
  for (auto x : exts)
    if (e == x) return true;
  return false;
}

TBytes ReadFileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw EFOpenError(Format(u"Cannot open file \"%s\". %s", p.string(), "No such file"));
  return TBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& p, const TBytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (out)
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!out)
    throw EFCreateError(Format(u"Cannot create file \"%s\". %s", p.string(), "Write failed"));
}

// Reports failure by its result instead of an exception, so that callers can choose between going
// on and stopping.
bool CopyOver(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

// How a text file was stored, so that it is written back the same way.
enum class TTextEncoding { Ansi, AnsiBytes, Utf8Bom, Utf16 };

// The counterpart of DecodeText: with the encoding found there, unchanged text gives the file's
// bytes again, including its byte order mark.
TBytes EncodeText(const String& s, TTextEncoding enc) {
  TBytes out;
  switch (enc) {
  case TTextEncoding::Utf16:
    out = {0xFF, 0xFE};
    // Low byte first, as the mark FF FE announces: "A" (0x0041) is written as 41 00.
    for (Char c : s) {
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
  case TTextEncoding::Utf8Bom:
    out = {0xEF, 0xBB, 0xBF};
    AppendUtf8Bytes(out, s);
    return out;
  case TTextEncoding::AnsiBytes:
    // One byte for each character, which holds only for characters up to 0xFF; the text decoded
    // this way has no others.
    for (Char c : s)
      out.push_back(static_cast<uint8_t>(c));
    return out;
  default:
    return TEncoding::ANSI().GetBytes(s);
  }
}

// Picks the encoding by the byte order mark, then proves the choice by encoding the text again and
// comparing it with the input. Only an exact match is accepted, so a file is never damaged in
// places the conversion did not touch.
String DecodeText(const TBytes& b, TTextEncoding& enc) {
  String s;
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    // A lone last byte would be lost.
    if (b.size() % 2) throw EReadError(u"UTF-16 text has an odd number of bytes");
    enc = TTextEncoding::Utf16;
    s = TEncoding::Unicode().GetString(b.data() + 2, b.size() - 2);
  } else if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    enc = TTextEncoding::Utf8Bom;
    s = TEncoding::UTF8().GetString(b.data() + 3, b.size() - 3);
  } else {
    enc = TTextEncoding::Ansi; // UTF-8 here
    s = TEncoding::ANSI().GetString(b);
  }
  // Bytes that are not UTF-8, behind its mark or not, are taken one by one so that they are
  // written back unchanged.
  if (EncodeText(s, enc) == b) return s;
  // A lone byte E9, for example, is not UTF-8: it becomes the character 0x00E9 and goes back as
  // E9. A UTF-8 mark in such a file stays in the text as three characters.
  enc = TTextEncoding::AnsiBytes;
  return String(b.begin(), b.end());
}

// A file of that name in its folder, letter case ignored (the IDE's file names are).
fs::path FindNoCase(const fs::path& p) {
  std::error_code ec;
  // The exact name wins, which matters where a folder can hold two names that differ only in case.
  // Without any match the result is an empty path.
  if (fs::exists(p, ec)) return p;
  String want = UpperCase(U16(p.filename().string()));
  for (const auto& e : fs::directory_iterator(p.parent_path(), ec))
    if (UpperCase(U16(e.path().filename().string())) == want) return e.path();
  return {};
}

bool IsLetter(Char c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c > 0x7F;
}

} // namespace

// ---- options and log ----

void TReplaceOptions::LoadFromIniFile(const TRegistryIniFile& ini, const String& section) {
  // The present values serve as defaults, so a setting missing from the registry leaves its option
  // as it was.
  int dest = ini.ReadInteger(section, u"Dest", static_cast<int>(Dest));
  // Other numbers are dropped before the cast, so that Dest never holds a value outside the
  // enumeration.
  if (dest == 0 || dest == 1) Dest = static_cast<TSearchDestination>(dest);
  Directory = ini.ReadString(section, u"Directory", Directory);
  IncludeSubDirs = ini.ReadBool(section, u"IncludeSubDirs", IncludeSubDirs);
  MakeBackup = ini.ReadBool(section, u"MakeBackup", MakeBackup);
  WriteLog = ini.ReadBool(section, u"WriteLog", WriteLog);
  ViewLog = ini.ReadBool(section, u"ViewLog", ViewLog);
}

void TReplaceOptions::SaveToIniFile(TRegistryIniFile& ini, const String& section) const {
  ini.WriteInteger(section, u"Dest", static_cast<int>(Dest));
  ini.WriteString(section, u"Directory", Directory);
  ini.WriteBool(section, u"IncludeSubDirs", IncludeSubDirs);
  ini.WriteBool(section, u"MakeBackup", MakeBackup);
  ini.WriteBool(section, u"WriteLog", WriteLog);
  ini.WriteBool(section, u"ViewLog", ViewLog);
}

void TLogWriter::OpenLogFile(const fs::path& file) {
  CloseLogFile();
  FLogFile = std::make_unique<std::ofstream>(file, std::ios::binary | std::ios::trunc);
  if (!*FLogFile) {
    FLogFile.reset();
    throw EFCreateError(Format(u"Cannot create file \"%s\". %s", file.string(), "Open failed"));
  }
  bool empty = FEmptyLineAfterString;
  // Switched off for the two opening lines so that they stand together, then put back for the
  // entries of the run.
  FEmptyLineAfterString = false;
  if (!FHeader.empty()) WriteLine(FHeader);
  WriteLine(FCreationTimeString + u" " + DateTimeToStr(Now()));
  FEmptyLineAfterString = empty;
}

// Does nothing while no log is open, so the replacer can log without asking whether a log is
// wanted.
void TLogWriter::WriteLine(const String& text) {
  if (!FLogFile) return;
  // A single space stands for a blank line. Other text gets a line end unless it has one, and the
  // blank line after it is added last: "No changes" is written as "No changes" and two line ends.
  String line = text == u" " ? String(u"\r\n") : text;
  if (line.empty() || (line.back() != u'\r' && line.back() != u'\n')) line += u"\r\n";
  if (FEmptyLineAfterString) line += u"\r\n";
  TBytes b = TEncoding::ANSI().GetBytes(line);
  FLogFile->write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  // Flushed line by line, so that the log shows how far a run came even if it breaks off.
  FLogFile->flush();
}

void TLogWriter::CloseLogFile() {
  FLogFile.reset();
}

// ---- file helpers ----

namespace FileUtils {

fs::path JoinPath(const fs::path& folder, const std::string& name) {
  std::string n = name;
  // With its leading separator the name would count as an absolute path, and joining would throw
  // the folder away.
  if (n.size() > 1 && (n[0] == '/' || n[0] == '\\')) n.erase(0, 1);
  return folder.empty() ? fs::path(n) : folder / n;
}

// Makes the missing folders from the root down: for /a/b it tests /a, then /a/b. A file standing
// in the way, or an empty path, gives false; folders made before a failure stay.
bool ForceFolders(const fs::path& path) {
  std::error_code ec;
  fs::path cur;
  for (const auto& part : path) {
    cur /= part;
    // The root can't be created and needs no test.
    if (cur == cur.root_path()) continue;
    if (!fs::is_directory(cur, ec) && !fs::create_directory(cur, ec)) return false;
  }
  return fs::is_directory(path, ec);
}

// Tries prefix and number in hexadecimal, so "$DS" and 1 give $DS1, $DS2 and, as the tenth, $DSA.
// After 65536 taken names, or on an error, the result is empty and the caller must stop.
fs::path AllocTempFolder(const std::string& prefix, unsigned number) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec || tmp.empty()) return {};
  for (unsigned n = number; n < number + 0x10000; ++n) {
    char hex[16];
    snprintf(hex, sizeof hex, "%X", n);
    fs::path p = tmp / (prefix + hex);
    // The status of the link itself is asked, so a link that points nowhere counts as a taken name
    // too.
    if (fs::exists(fs::symlink_status(p, ec))) continue;
    if (fs::create_directory(p, ec)) return p;
    if (ec) return {};
    // Made by someone else since the test above: the next number.
  }
  return {};
}

bool RemoveFolderTree(const fs::path& folder) {
  std::error_code ec;
  auto st = fs::symlink_status(folder, ec);
  // A link is removed as a link; what it points to stays.
  if (fs::is_symlink(st)) return fs::remove(folder, ec);
  if (!fs::is_directory(st)) return false;
  // Below, the removal stands left of the &&, so the work goes on after a failure while the result
  // stays false.
  bool ok = true;
  // Collected first, because removing entries while the folder is being read may upset the
  // iteration.
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(folder, ec))
    entries.push_back(e.path());
  for (const auto& e : entries) {
    auto s = fs::symlink_status(e, ec);
    if (fs::is_directory(s) && !fs::is_symlink(s))
      ok = RemoveFolderTree(e) && ok;
    else
      ok = fs::remove(e, ec) && ok;
  }
  return fs::remove(folder, ec) && ok;
}

// Copies into an existing target folder and overwrites files there. A file that fails ends the
// copying at its level; copied then holds what was done up to that point, as target paths, which
// PerformReplace compares with the paths in its list.
bool CopyFolderTree(const fs::path& source, const fs::path& target, std::vector<fs::path>* copied) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (const auto& e : fs::directory_iterator(source, ec))
    entries.push_back(e);
  std::sort(entries.begin(), entries.end());
  bool ok = true;
  for (const auto& e : entries) {
    auto s = fs::symlink_status(e.path(), ec);
    if (fs::is_symlink(s)) continue; // never through a link
    fs::path to = target / e.path().filename();
    if (fs::is_directory(s)) {
      // A link in the target would lead the copy to a place outside the target folder.
      if (fs::is_symlink(fs::symlink_status(to, ec))) return false;
      if (!fs::is_directory(to, ec) && !fs::create_directory(to, ec)) return false;
      // A subfolder that fails stops only its own entries.
      ok = CopyFolderTree(e.path(), to, copied) && ok;
    } else {
      if (fs::is_symlink(fs::symlink_status(to, ec))) return false;
      if (!CopyOver(e.path(), to)) return false;
      if (copied) copied->push_back(to);
    }
  }
  return ok;
}

fs::path BackupFileName(const fs::path& file) {
  fs::path p = file;
  std::string ext = file.extension().string();
  // Main.pas becomes Main.~pas. A name without an extension gets ".~" alone.
  p.replace_extension(".~" + (ext.empty() ? std::string() : ext.substr(1)));
  return p;
}

} // namespace FileUtils

using namespace FileUtils;

// ---- the replacer ----

TComponentReplacer::TComponentReplacer(std::unique_ptr<TFormParser> formParser, String oldUsesUnit,
                                       String newUsesList, TReplaceOptions& options)
    : FormParser(std::move(formParser)), FOldUsesUnit(UpperCase(oldUsesUnit)),
      FNewUsesList(std::move(newUsesList)), FReplaceOptions(&options) {
  // The callback holds this object's address, so the replacer must stay where it was constructed;
  // the wizard's two are static.
  FormParser->FGetPropertyValue = [this](const String& n, const String& v) {
    return LookupDatabase(n, v);
  };
  FLog.FHeader = options.Caption() + u" log";
  FLog.FCreationTimeString = u"Created at:";
  FLog.FEmptyLineAfterString = true;
}

// FOldComps stays sorted by the upper-case old name for the binary search in NewNameOf. Its
// entries hold an index into FNewComps rather than a pointer, since that vector moves its strings
// as it grows.
void TComponentReplacer::AddReplacePair(const String& oldName, const String& newName) {
  String key = UpperCase(oldName);
  FNewComps.push_back(newName);
  if (NewNameOf(oldName)) return; // the first pair for a name holds
  auto at = std::lower_bound(FOldComps.begin(), FOldComps.end(), key,
                             [](const auto& e, const String& k) { return e.first < k; });
  FOldComps.insert(at, {key, FNewComps.size() - 1});
}

void TComponentReplacer::ClearPairs() {
  FOldComps.clear();
  FNewComps.clear();
}

// Letter case is ignored. The pointer refers into FNewComps and holds until the next
// AddReplacePair or ClearPairs; null means that the name is not to be replaced.
const String* TComponentReplacer::NewNameOf(const String& oldName) const {
  String key = UpperCase(oldName);
  auto at = std::lower_bound(FOldComps.begin(), FOldComps.end(), key,
                             [](const auto& e, const String& k) { return e.first < k; });
  return at != FOldComps.end() && at->first == key ? &FNewComps[at->second] : nullptr;
}

String TComponentReplacer::MapName(const String& name) {
  const String* n = NewNameOf(name);
  return n ? *n : name;
}

// Called by the form parser during RewriteForm. The key is upper case as ScanDatabaseAliases
// stores it, and an unknown database name gives an empty string.
String TComponentReplacer::LookupDatabase(const String& name, const String& value) {
  LORQ_ASSERT(name == u"DatabaseName");
  auto it = FDBList.find(UpperCase(value));
  return it == FDBList.end() ? String() : it->second;
}

// Fills FUnitList with units only; forms join later, when RewriteUnit meets their directives. A
// directory run scans the folder, a project run matches the chosen names against the project's
// modules.
void TComponentReplacer::BuildUnitList() {
  FUnitList.clear();
  TReplaceOptions& o = *FReplaceOptions;
  std::error_code ec;
  if (o.Dest == TSearchDestination::sdDirectory) {
    fs::path root = U8(o.Directory);
    std::vector<fs::path> found;
    // A std::function because the lambda calls itself for subfolders. A folder that can't be read
    // adds nothing and raises nothing.
    std::function<void(const fs::path&)> scan = [&](const fs::path& dir) {
      std::vector<fs::directory_entry> entries;
      for (const auto& e : fs::directory_iterator(dir, ec))
        entries.push_back(e);
      // Directory order is left to the system; sorting makes the order of the run and of its log
      // repeatable.
      std::sort(entries.begin(), entries.end());
      for (const auto& e : entries) {
        auto s = fs::symlink_status(e.path(), ec);
        if (fs::is_symlink(s)) continue; // the run stays inside the chosen folder
        if (fs::is_directory(s)) {
          if (o.IncludeSubDirs) scan(e.path());
        } else if (ExtIs(e.path(), {u".PAS", u".DPR"})) {
          // The relative path decides where the converted file lies in the working folder:
          // Sub/Main.pas below the root goes to Sub/Main.pas there.
          FUnitList.push_back({e.path(), fs::relative(e.path(), root, ec)});
        }
      }
    };
    scan(root);
    return;
  }
  // The chosen units of the active project, found again by file name.
  auto services = Supports<IOTAModuleServices>(BorlandIDEServices());
  TIntf<IOTAProject> project = services ? services->GetActiveProject() : TIntf<IOTAProject>();
  size_t b = 0;
  String list = o.ModuleList;
  std::vector<String> chosen;
  // Runs one step past the end so that a last line without a line break is taken too. The empty
  // piece between \r and \n is dropped by the test for empty lines.
  for (size_t i = 0; i <= list.size(); ++i)
    if (i == list.size() || list[i] == u'\n' || list[i] == u'\r') {
      String line = Trim(list.substr(b, i - b));
      if (!line.empty()) chosen.push_back(line);
      b = i + 1;
    }
  // Each project unit takes the first entry of its file name not taken yet, so that a list that
  // names a file name twice gets both units of that name.
  std::vector<fs::path> full(chosen.size());
  for (int i = 0; project && i < project->GetModuleCount(); ++i) {
    fs::path p = U8(project->GetModule(i)->FileName());
    // Units only: a project's other modules can't be matched, even when the list names them.
    if (!ExtIs(p, {u".PAS"})) continue;
    for (size_t k = 0; k < chosen.size(); ++k)
      if (full[k].empty() && SameText(U16(p.filename().string()), chosen[k])) {
        full[k] = p;
        break;
      }
  }
  for (size_t k = 0; k < chosen.size(); ++k) {
    if (full[k].empty()) {
      // A name that is no unit of the project would be looked for in the working folder of the
      // process: it is left out.
      FLog.WriteLine(Format(u"Unit is not in the project: %s", chosen[k]));
      continue;
    }
    // Mirrored below the working folder by its whole path, so that units of one name in
    // different folders stay apart.
    FUnitList.push_back({full[k], full[k].relative_path()});
  }
}

// A directory run keeps the subfolders below the backup folder, while a project run puts all
// backups side by side, where units of one name from different folders meet. The name is free only
// until something is written, so it must be used before the next one is asked for.
fs::path TComponentReplacer::NewBackupName(const TRunFile& f) const {
  fs::path dir = U8(FReplaceOptions->BackupDir);
  fs::path base = FReplaceOptions->Dest == TSearchDestination::sdDirectory
                      ? BackupFileName(dir / f.Relative)
                      : dir / BackupFileName(f.Path).filename();
  // An existing backup may hold the only original (an earlier run's): it is never overwritten.
  fs::path p = base;
  std::error_code ec;
  // With Main.~pas taken, the next names tried are Main.~pas1 and Main.~pas2.
  for (int n = 1; fs::exists(fs::symlink_status(p, ec)); ++n)
    p = fs::path(base.string() + std::to_string(n));
  return p;
}

// Returns false when some changed file could not be copied over its original; other failures
// arrive as exceptions. Either way the working folder is removed and the log closed.
bool TComponentReplacer::PerformReplace() {
  TReplaceOptions& o = *FReplaceOptions;
  FUndoList.clear();
  FChangedFilesCount = 0;
  bool project = o.Dest == TSearchDestination::sdProject;
  // The working folder first: without one the run stops before anything is written.
  FWorkDir = AllocTempFolder("$DS", 1);
  if (FWorkDir.empty()) throw EFCreateError(u"Cannot allocate a temporary folder.");
  bool ok = true;
  fs::path logFile;
  try {
    if (o.WriteLog) {
      fs::path dir;
      if (project) {
        auto services = Supports<IOTAModuleServices>(BorlandIDEServices());
        TIntf<IOTAProject> p = services ? services->GetActiveProject() : TIntf<IOTAProject>();
        if (p) dir = fs::path(U8(p->FileName())).parent_path();
      } else {
        dir = U8(o.Directory);
      }
      logFile = JoinPath(dir, "Wiz_Log.txt");
      FLog.OpenLogFile(logFile);
    }
    FLog.WriteLine(u"Initializing unit list");
    BuildUnitList();
    if (o.MakeBackup) {
      FLog.WriteLine(u"Creating backup folder");
      if (!ForceFolders(U8(o.BackupDir))) throw EFCreateError(u"Failed to create directory.");
    }
    FLog.WriteLine(u"Allocating temporary folder");
    FDBList.clear();
    // Marks the border in FUnitList: units lie before it, and the forms that Process appends while
    // the units are read lie behind it.
    size_t units = FUnitList.size();
    auto process = [&](size_t i) {
      // A copy, not a reference: processing a unit can append forms to FUnitList, and the growing
      // vector would leave a reference dangling.
      TRunFile f = FUnitList[i];
      fs::path outDir = FWorkDir / f.Relative.parent_path();
      if (!ForceFolders(outDir)) throw EFCreateError(u"Failed to create directory.");
      // Process returns nothing, so a raised counter is the sign that this file was changed and
      // needs a backup.
      int before = FChangedFilesCount;
      Process(f, outDir);
      if (FChangedFilesCount > before && o.MakeBackup) {
        // The original is still untouched here, because the converted version went to the working
        // folder.
        fs::path backup = NewBackupName(f);
        if (!ForceFolders(backup.parent_path()) || !CopyOver(f.Path, backup))
          throw EFCreateError(
              Format(u"Cannot create file \"%s\". %s", backup.string(), "Copy failed"));
        FUndoList.emplace_back(f.Path, backup);
      }
    };
    for (size_t i = 0; i < FUnitList.size() && i < units; ++i)
      process(i);
    // All forms are searched for databases before the first one is rewritten, since a form may use
    // a database that sits on a form later in the list. In a directory run FDBList stays empty.
    if (project)
      for (size_t i = units; i < FUnitList.size(); ++i)
        ScanDatabaseAliases(FUnitList[i].Path);
    for (size_t i = units; i < FUnitList.size(); ++i)
      process(i);
    std::vector<fs::path> replaced;
    if (FChangedFilesCount > 0) {
      FLog.WriteLine(u"Replacing original files with changed versions");
      if (project) {
        for (const auto& f : FUnitList) {
          fs::path out = FWorkDir / f.Relative;
          std::error_code ec;
          // Process writes an output file only when something changed, so a missing one means that
          // the original stays as it is.
          if (!fs::exists(out, ec)) continue;
          if (CopyOver(out, f.Path))
            replaced.push_back(f.Path);
          else
            ok = false;
        }
      } else {
        // The working folder mirrors the relative paths below the chosen directory, so copying the
        // tree puts each file in its place.
        ok = CopyFolderTree(FWorkDir, U8(o.Directory), &replaced);
      }
    }
    // A file that could not be replaced (a read-only one) is named in the log and kept out of
    // the undo file: restoring it would fail on it and leave the files after it converted.
    auto wasReplaced = [&](const fs::path& p) {
      return std::find(replaced.begin(), replaced.end(), p) != replaced.end();
    };
    for (const auto& f : FUnitList)
      if (std::error_code ec; fs::exists(FWorkDir / f.Relative, ec) && !wasReplaced(f.Path))
        FLog.WriteLine(Format(u"File was not replaced: %s", f.Path.string()));
    std::erase_if(FUndoList, [&](const auto& line) { return !wasReplaced(line.first); });
    if (o.MakeBackup) {
      fs::path undo = JoinPath(U8(o.BackupDir), "RAvorod.reu");
      // One line for each replaced file in the form original=backup, which PerformRestore takes
      // apart again. With nothing replaced the file is empty, and a restore from it returns false.
      String text;
      for (const auto& [file, backup] : FUndoList)
        text += U16(file) + u"=" + U16(backup) + u"\r\n";
      WriteFileBytes(undo, TEncoding::ANSI().GetBytes(text));
      FLog.WriteLine(Format(u"Backup file: %s", undo.string()));
    }
    FLog.WriteLine(u"Removing temporary folder");
    RemoveFolderTree(FWorkDir);
    FUnitList.clear();
    FLog.WriteLine(ok ? u"Replace procedure was performed sucessfully." : u"Replace failed.");
    FLog.CloseLogFile();
  } catch (...) {
    // The same cleaning up as on the normal way out; then the exception goes on to the caller
    // unchanged.
    RemoveFolderTree(FWorkDir);
    FUnitList.clear();
    FLog.CloseLogFile();
    throw;
  }
  // Only after the log is closed, so that the viewer gets the finished file.
  if (o.WriteLog && o.ViewLog) TDialogScript::Instance().ShellExecute(u"open", U16(logFile));
  return ok;
}

// Converts one file and writes the result to outDir under the same file name, but only when there
// were changes. Units are known by extension; everything else is taken as a form, binary when it
// starts with a resource header and text otherwise.
void TComponentReplacer::Process(const TRunFile& f, const fs::path& outDir) {
  FLog.WriteLine(Format(u"Processing file: %s", f.Path.string()));
  TBytes data = ReadFileBytes(f.Path);
  fs::path out = outDir / f.Path.filename();
  int changes = 0;
  if (ExtIs(f.Path, {u".PAS", u".DPR"})) {
    TTextEncoding enc;
    String text = DecodeText(data, enc), rewritten;
    changes = RewriteUnit(text, f, rewritten);
    if (changes) WriteFileBytes(out, EncodeText(rewritten, enc));
  } else if (HasFormResourceHeader(data)) {
    TFormResource res = ReadFormResource(data); // header, name and size checked
    // 8-bit strings come into the text as their bytes, which need not be UTF-8: the text is
    // taken so that they go back unchanged.
    std::string t = ObjectBinaryToText(res.Form);
    TTextEncoding enc;
    String text = DecodeText(TBytes(t.begin(), t.end()), enc), rewritten;
    changes = RewriteForm(text, rewritten);
    if (changes) {
      // Back to the bytes the text was taken from, then to binary. The view only points into this
      // buffer, which must live until the conversion is done.
      TBytes back = EncodeText(rewritten, enc);
      std::string_view view(reinterpret_cast<const char*>(back.data()), back.size());
      WriteFileBytes(out, WriteFormResource({res.Name, 0x1030, ObjectTextToBinary(view)}));
    }
  } else {
    TTextEncoding enc;
    String text = DecodeText(data, enc), rewritten;
    changes = RewriteForm(text, rewritten);
    if (changes) WriteFileBytes(out, EncodeText(rewritten, enc));
  }
  // Counts files, not single changes: a file with ten replacements raises it by one.
  if (changes) ++FChangedFilesCount;
  FLog.WriteLine(changes ? Format(u"%d change(s)", changes) : String(u"No changes"));
}

// Takes the form file out of a resource directive and queues it for the second round. Directives
// for other resources, and forms that don't exist, are passed over silently.
void TComponentReplacer::AddForm(const fs::path& unit, const String& directive) {
  size_t dot = directive.rfind(u'.');
  // The last dot starts the extension, and at least three characters must follow it, so that the
  // four taken below exist.
  if (dot == String::npos || directive.size() - dot - 1 < 3) return;
  String ext = directive.substr(dot, 4);
  if (UpperCase(ext) != u".DFM" && UpperCase(ext) != u".NFM") return;
  // A further letter means a longer extension that merely begins like a form's, such as ".dfmx".
  if (dot + 4 < directive.size() && IsLetter(directive[dot + 4])) return;
  fs::path form;
  // In "{$R *.dfm}" the dot has index 5, with the star at 4 and the space at 3. The star stands
  // for the unit's own name, so Main.pas leads to Main.dfm.
  if (dot >= 2 && directive[dot - 1] == u'*' && directive[dot - 2] == u' ') {
    form = unit;
    form.replace_extension(U8(ext));
  } else {
    size_t b = dot;
    while (b > 0 && IsLetter(directive[b - 1]))
      --b;
    if (b == dot) return;
    form = unit.parent_path() / U8(directive.substr(b, dot - b) + ext);
  }
  // The directive may spell the name in another letter case than the disk does.
  fs::path found = FindNoCase(form);
  if (found.empty()) return;
  std::error_code ec;
  // A form reached through a link may live outside the chosen folders: it is left alone.
  if (fs::is_symlink(fs::symlink_status(found, ec))) {
    FLog.WriteLine(Format(u"Form is a symbolic link, left out: %s", found.string()));
    return;
  }
  // The same rule for relative paths as in BuildUnitList, so that the converted form lands where
  // the replacing step looks for it.
  fs::path rel = FReplaceOptions->Dest == TSearchDestination::sdDirectory
                     ? fs::relative(found, U8(FReplaceOptions->Directory), ec)
                     : found.relative_path();
  FUnitList.push_back({found, rel});
}

// Reads the text twice: the first pass notes the units of each uses clause, the second writes the
// output and knows from the start what a clause names further on. Lexemes that need no change are
// copied as they stand, so blanks and comments survive. Returns the number of changes.
int TComponentReplacer::RewriteUnit(const String& text, const TRunFile& f, String& out) {
  // The units each uses clause already names: a converted unit gets no second copy of the new
  // ones.
  std::vector<std::vector<String>> clauses;
  {
    TPasParser p(text);
    String lx;
    bool inUses = false;
    for (int code = p.GetNext(lx); code != lxEnd; code = p.GetNext(lx)) {
      if (code == pxUSES) {
        inUses = true;
        clauses.emplace_back();
      } else if (code == 16) {
        // Code 16 is the semicolon in the symbol table; it ends the clause.
        inUses = false;
      } else if (inUses && code == lxIdent) {
        clauses.back().push_back(UpperCase(lx));
      }
    }
  }
  std::vector<String> newUnits;
  {
    size_t b = 0;
    // Splits at commas, with one step past the end for the last name. The wizard's list starts
    // with a comma, and the empty piece before it is dropped.
    for (size_t i = 0; i <= FNewUsesList.size(); ++i)
      if (i == FNewUsesList.size() || FNewUsesList[i] == u',') {
        String u = Trim(FNewUsesList.substr(b, i - b));
        if (!u.empty()) newUnits.push_back(u);
        b = i + 1;
      }
  }
  int changes = 0;
  TPasParser p(text);
  String lx;
  bool inUses = false;
  // Starts before the first clause, so that the first "uses" makes it 0. Both passes read the same
  // text, so the index fits the list of the first pass.
  int clause = -1;
  for (int code = p.GetNext(lx); code != lxEnd; code = p.GetNext(lx)) {
    if (code == pxUSES) {
      inUses = true;
      ++clause;
      out += lx;
    } else if (code == 16) {
      inUses = false;
      out += lx;
    } else if (code == lxIdent && inUses && UpperCase(lx) == FOldUsesUnit) {
      // The old unit stays and the missing new ones follow it. With the BDE table, "uses DBTables,
      // MemDS;" becomes "uses DBTables, MSAccess, OLEDBAccess, OLEDBC, OLEDBIntf, DBAccess,
      // MemDS;".
      out += lx;
      String added;
      for (const String& u : newUnits)
        if (std::find(clauses[static_cast<size_t>(clause)].begin(),
                      clauses[static_cast<size_t>(clause)].end(),
                      UpperCase(u)) == clauses[static_cast<size_t>(clause)].end())
          added += u", " + u;
      // A clause that already names all the new units counts as unchanged, so a second run does
      // not touch the file on its account.
      if (!added.empty()) {
        out += added;
        ++changes;
      }
    } else if (code == lxIdent && NewNameOf(lx)) {
      out += ReplacementText(lx, *NewNameOf(lx));
      ++changes;
    } else if (code == lxComment) {
      String upper = UpperCase(lx);
      // The blank belongs to the test: it keeps switches such as {$R+} out. The directive itself
      // is copied unchanged, and AddForm decides whether it names a form.
      if (upper.rfind(u"{$R ", 0) == 0 || upper.rfind(u"{$RESOURCE ", 0) == 0) {
        out += lx;
        AddForm(f.Path, lx);
        continue;
      }
      // The opening brace is written by itself and the rest read as code, so that names in
      // commented-out code are converted too. With the brace still in front, the lexer would
      // return the whole comment as one lexeme again.
      out += lx[0];
      TPasParser inner(lx.substr(1));
      String il;
      for (int c = inner.GetNext(il); c != lxEnd; c = inner.GetNext(il)) {
        if (c == lxIdent && NewNameOf(il)) {
          out += *NewNameOf(il);
          ++changes;
        } else {
          out += il;
        }
      }
    } else {
      out += lx;
    }
  }
  return changes;
}

// Copies the form lexeme by lexeme until an object header names a type in the table. Then the
// grammar parser reads that whole object from the input, MakeObject supplies its new text, and the
// lexer starts anew behind it. level is -1 outside all objects and 0 in the outermost one;
// collection items count as levels because they close with "end" as well.
int TComponentReplacer::RewriteForm(const String& text, String& out) {
  int changes = 0;
  int level = -1;
  String input = text;
  auto lexer = std::make_unique<TPasParser>(input);
  size_t offset = 0; // where the next lexeme starts in input
  size_t objectStart = 0, outLength = 0;
  int expect = 0; // after "object": 1 the name, 2 the type
  String lx;
  for (int code = lexer->GetNext(lx); code != lxEnd; code = lexer->GetNext(lx)) {
    size_t at = offset;
    // This counting works only because the lexer returns blanks, comments and quotes too, so that
    // the lengths add up to the place in the text.
    offset += lx.size();
    if (code == pxITEM && expect == 1) code = lxIdent; // a component named Item
    if (code == pxEND) {
      --level;
    } else if (code == pxINHERITED || code == pxINLINE || code == pxITEM) {
      ++level;
      expect = 0;
    } else if (code == pxOBJECT) {
      ++level;
      // Both places are kept because "object" and the name are already copied by the time the type
      // shows whether the object is to be replaced.
      objectStart = at;
      outLength = out.size();
      expect = 1;
    } else if (code == lxIdent && expect == 1) {
      expect = 2;
    } else if (code == lxIdent && expect == 2) {
      expect = 0;
      if (const String* newName = NewNameOf(lx)) {
        FormParser->FNewClassName = *newName;
        // The parser counts positions from 1, the lexer offset from 0.
        int pos = static_cast<int>(objectStart) + 1;
        bool parsed = false;
        try {
          parsed = FormParser->ParseString(input, u"object", pos);
        } catch (const EGrammarError&) {
          // Nested beyond the parser's limit: treated as an object the grammar does not match.
        }
        String made = parsed ? FormParser->MakeObject(level) : String();
        if (!made.empty()) {
          // Takes back the header copied so far and puts the new object in its place.
          out.resize(outLength);
          out += made;
          // pos stands on the first character behind the object: 121 means that 120 characters are
          // used up. The new input starts there, so the offset begins at 0 again.
          input = input.substr(static_cast<size_t>(pos) - 1);
          lexer = std::make_unique<TPasParser>(input);
          offset = 0;
          // The object's "end" was read by the grammar parser and will not come up in this loop,
          // so the level is lowered here.
          --level;
          ++changes;
          continue;
        }
        out += *newName;
        continue;
      }
    }
    out += lx;
  }
  return changes;
}

// Notes where each database name is defined. When Database1 of type TDatabase on the form Main has
// DatabaseName = 'Sales', the entry is SALES with the value Main.Database1. A later form with the
// same name replaces the entry.
void TComponentReplacer::ScanDatabaseAliases(const fs::path& form) {
  TBytes data = ReadFileBytes(form);
  String text;
  TTextEncoding enc;
  if (HasFormResourceHeader(data)) {
    std::string t = ObjectBinaryToText(ReadFormResource(data).Form);
    text = DecodeText(TBytes(t.begin(), t.end()), enc);
  } else {
    text = DecodeText(data, enc);
  }
  TPasParser p(text);
  // Without the quotes the string can serve as the key directly.
  p.SetQuotedString(false);
  String lx, root, name, type, last;
  int expect = 0;
  for (int code = p.GetNext(lx); code != lxEnd; code = p.GetNext(lx)) {
    if (code == pxITEM && expect == 1) code = lxIdent; // a component named Item
    if (code == pxOBJECT) {
      expect = 1;
    } else if (code == pxEND) {
      // Strings after an object's end must not count as properties of that object.
      name.clear();
      type.clear();
    } else if (code == lxIdent) {
      if (expect == 1) {
        name = lx;
        // The first object in the text is the form itself, whose name qualifies the databases on
        // it.
        if (root.empty()) root = lx;
        expect = 2;
      } else if (expect == 2) {
        type = lx;
        expect = 0;
      }
      // In form text a property's name stands before its value, so the last identifier tells what
      // a string belongs to.
      last = lx;
    } else if (code == lxString && type == u"TDatabase" && last == u"DatabaseName") {
      FDBList[UpperCase(lx)] = root + u"." + name;
    }
  }
}

// Copies each backup over its file, as the undo file lists them. Returns false for a file without
// usable lines, for a missing backup and for a failed copy; an undo file that can't be opened
// raises an exception.
bool TComponentReplacer::PerformRestore(const String& undoFile) {
  std::vector<std::pair<fs::path, fs::path>> lines;
  TTextEncoding enc;
  String text = DecodeText(ReadFileBytes(U8(undoFile)), enc);
  size_t b = 0;
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == u'\n' || text[i] == u'\r') {
      String line = text.substr(b, i - b);
      size_t eq = line.find(u'=');
      // Split at the first "="; lines without one are skipped.
      if (eq != String::npos) lines.emplace_back(U8(line.substr(0, eq)), U8(line.substr(eq + 1)));
      b = i + 1;
    }
  if (lines.empty()) return false;
  std::error_code ec;
  // All backups are looked for before anything is copied, so a missing one leaves every file as it
  // is.
  for (const auto& [file, backup] : lines)
    if (!fs::exists(backup, ec)) return false;
  // Stops at the first failure; the files before it are already restored and stay so.
  for (const auto& [file, backup] : lines)
    if (!CopyOver(backup, file)) return false;
  return true;
}

// ---- the wizard's tables ----

TReplaceOptions& SharedReplaceOptions() {
  // One object for both replacers, so what the dialog sets holds for whichever table is run. It is
  // constructed before the replacer that asks for it and therefore outlives it.
  static TReplaceOptions options(u"BDE/ADO");
  return options;
}

namespace {
const char16_t* const kNewUses = u", MSAccess, OLEDBAccess, OLEDBC, OLEDBIntf, DBAccess, MemDS";
}

// The first call builds the replacer and fills its table; later calls return the same object.
// Several old names may share a new one: TQuery and TwwQuery both become TMSQuery.
TComponentReplacer& BDEReplacer() {
  static TComponentReplacer* replacer = [] {
    static TComponentReplacer r(std::make_unique<TMSFormParser>(), u"DBTables", kNewUses,
                                SharedReplaceOptions());
    const std::pair<const char16_t*, const char16_t*> pairs[] = {
        {u"TDatabase", u"TMSConnection"},     {u"TQuery", u"TMSQuery"},
        {u"TwwQuery", u"TMSQuery"},           {u"TTable", u"TMSTable"},
        {u"TwwTable", u"TMSTable"},           {u"TStoredProc", u"TMSStoredProc"},
        {u"TwwStoredProc", u"TMSStoredProc"}, {u"TwwDataSource", u"TMSDataSource"},
        {u"TUpdateSQL", u"TMSUpdateSQL"},     {u"EDBEngineError", u"EOLEDBError"},
        {u"TBatchMove", u"TQxBatchMove"}};
    for (const auto& [o, n] : pairs)
      r.AddReplacePair(o, n);
    return &r;
  }();
  return *replacer;
}

// Works like BDEReplacer with the same new units, but looks for ADODB in the uses clauses.
// TADODataSet and TADOQuery both become TMSQuery, so the way back is the backup, not the table.
TComponentReplacer& ADOReplacer() {
  static TComponentReplacer* replacer = [] {
    static TComponentReplacer r(std::make_unique<TMSFormParser>(), u"ADODB", kNewUses,
                                SharedReplaceOptions());
    const std::pair<const char16_t*, const char16_t*> pairs[] = {
        {u"TADOConnection", u"TMSConnection"}, {u"TADOCommand", u"TMSSQL"},
        {u"TADODataSet", u"TMSQuery"},         {u"TADOTable", u"TMSTable"},
        {u"TADOQuery", u"TMSQuery"},           {u"TADOStoredProc", u"TMSStoredProc"}};
    for (const auto& [o, n] : pairs)
      r.AddReplacePair(o, n);
    return &r;
  }();
  return *replacer;
}

} // namespace lorq
