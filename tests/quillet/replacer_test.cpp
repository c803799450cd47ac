// Whole migration runs on small projects and folders written here: rewritten units and forms,
// backups, the undo file, the log, and the restore that gives every original byte back.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "ide/FormFiles.h"
#include "ide/FormLoader.h"
#include "ide/IdeHost.h"
#include "ide/TestFiles.h"
#include "quillet/Replacer.h"
#include "rtl/Strings.h"

using namespace lorq;
namespace fs = std::filesystem;

namespace {

using testfiles::Slurp;
using testfiles::Snapshot;
using testfiles::Spit;
String U(const fs::path& p) {
  return Utf8ToString(p.string());
}

const char* const kMainPas = "unit Main;\r\n\r\ninterface\r\n\r\n"
                             "uses\r\n  Windows, Forms, DB, DBTables;\r\n\r\n"
                             "type\r\n  TMainForm = class(TForm)\r\n    Database1: TDatabase;\r\n"
                             "    Query1: TQuery; { was a TTable once }\r\n  end;\r\n\r\n"
                             "implementation\r\n\r\n{$R *.dfm}\r\n{$R *.res}\r\n\r\n"
                             "procedure Check(q: tquery);\r\nbegin\r\n  try q.Open;\r\n"
                             "  except on E: EDBEngineError do raise; end;\r\nend;\r\n\r\nend.\r\n";

const char* const kMainDfm = "object MainForm: TMainForm\r\n"
                             "  Caption = 'Main'\r\n"
                             "  object Database1: TDatabase\r\n"
                             "    DatabaseName = 'Sales'\r\n"
                             "    Params.Strings = (\r\n"
                             "      'SERVER NAME=db1'\r\n"
                             "      'USER NAME=sa'\r\n"
                             "      'PASSWORD=Secret-Pw-42')\r\n"
                             "    TransIsolation = tiDirtyRead\r\n"
                             "    Left = 8\r\n"
                             "  end\r\n"
                             "  object Query1: TQuery\r\n"
                             "    DatabaseName = 'Sales'\r\n"
                             "    SQL.Strings = (\r\n"
                             "      'select * from orders')\r\n"
                             "    Left = 40\r\n"
                             "  end\r\n"
                             "end\r\n";

// A rewritten object's header keeps the blanks that stood before its keyword and gets its level's
// indentation as well; the object right after it has lost its leading blanks to the one before.
const char* const kMainDfmAfter = "object MainForm: TMainForm\r\n"
                                  "  Caption = 'Main'\r\n"
                                  "    object Database1: TMSConnection\r\n"
                                  "    Username = 'sa'\r\n"
                                  "    Password = 'Secret-Pw-42'\r\n"
                                  "    Server = 'db1'\r\n"
                                  "    IsolationLevel = ilReadUnCommitted\r\n"
                                  "    Left = 8\r\n"
                                  "  end\r\n"
                                  "  object Query1: TMSQuery\r\n"
                                  "%s"
                                  "    SQL.Strings = (\r\n"
                                  "            'select * from orders')\r\n"
                                  "    Left = 40\r\n"
                                  "  end\r\n"
                                  "end\r\n";

const char* const kDataPas = "unit Data;\r\ninterface\r\nuses DBTables;\r\n"
                             "type TData = class(TDataModule) Table1: TTable; end;\r\n"
                             "implementation\r\n{$R Data.DFM}\r\nend.\r\n";

const char* const kDataDfm = "object Data: TData\r\n"
                             "  object Table1: TTable\r\n"
                             "    IndexFieldNames = 'ID'\r\n"
                             "    TableName = 'orders'\r\n"
                             "  end\r\n"
                             "end\r\n";

// TMPDIR set for one scope (the working folder is made there).
class TempDirScope {
public:
  explicit TempDirScope(const fs::path& dir) {
    const char* old = getenv("TMPDIR");
    FHad = old != nullptr;
    if (old) FOld = old;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TempDirScope() {
    if (FHad)
      setenv("TMPDIR", FOld.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

private:
  bool FHad = false;
  std::string FOld;
};

class Replacer : public ::testing::Test {
protected:
  void SetUp() override {
    Root = fs::temp_directory_path() /
           ("lorq-quillet-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Root);
    App = Root / "app";
    Backup = Root / "backup";
    auto& o = BDEReplacer().Options();
    o = TReplaceOptions(u"BDE/ADO");
    o.BackupDir = U(Backup);
  }
  void TearDown() override { fs::remove_all(Root); }

  void WriteFolder() {
    Spit(App / "Main.pas", kMainPas);
    Spit(App / "Main.dfm", kMainDfm);
    Spit(App / "sub" / "Data.pas", kDataPas);
    TBytes bin = ObjectTextToBinary(kDataDfm);
    TBytes res = WriteFormResource({"TDATA", 0x0030, bin});
    Spit(App / "sub" / "Data.dfm", std::string(res.begin(), res.end()));
    Spit(App / "Plain.pas",
         "unit Plain;\r\ninterface\r\nuses SysUtils;\r\nimplementation\r\nend.\r\n");
    // Already converted: nothing to do in it.
    Spit(App / "sub" / "Done.pas",
         "unit Done;\r\ninterface\r\nuses DBTables, MSAccess, OLEDBAccess, OLEDBC, OLEDBIntf, "
         "DBAccess, MemDS;\r\nvar Q: TMSQuery;\r\nimplementation\r\nend.\r\n");
    // UTF-16 with its mark, and a UTF-8 unit with its mark and a non-ASCII comment.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("unit W;\r\nvar T: TTable;\r\nend.\r\n"))
      utf16 += std::string{c, '\0'};
    Spit(App / "W.pas", utf16);
    Spit(App / "U8.pas", "\xEF\xBB\xBFunit U8; { Gr\xC3\xB6\xC3\x9F"
                         "e } var S: TStoredProc; end.\r\n");
  }

  // A BDE run over the chosen units of App/Project1.dpr, opened in the IDE for it.
  bool ProjectRun(const String& modules) {
    TIntf<TIdeHost> host = TIdeHost::Install();
    bool opened = host->OpenProject(U(App / "Project1.dpr"), true);
    EXPECT_TRUE(opened);
    auto& o = BDEReplacer().Options();
    o.Dest = TSearchDestination::sdProject;
    o.ModuleList = modules;
    bool ok = opened && BDEReplacer().PerformReplace();
    TIdeHost::Uninstall();
    return ok;
  }

  fs::path Root, App, Backup;
};

TEST_F(Replacer, FolderRunRewritesBacksUpAndRestores) {
  WriteFolder();
  auto before = Snapshot(App);
  auto& o = BDEReplacer().Options();
  o.Dest = TSearchDestination::sdDirectory;
  o.Directory = U(App);
  o.IncludeSubDirs = true;
  ASSERT_TRUE(BDEReplacer().PerformReplace());

  std::string main = Slurp(App / "Main.pas");
  EXPECT_NE(main.find("uses\r\n  Windows, Forms, DB, DBTables, MSAccess, OLEDBAccess, OLEDBC, "
                      "OLEDBIntf, DBAccess, MemDS;"),
            std::string::npos)
      << main;
  EXPECT_NE(main.find("Database1: TMSConnection;"), std::string::npos);
  EXPECT_NE(main.find("Query1: TMSQuery; { was a TMSTable once }"), std::string::npos);
  EXPECT_NE(main.find("procedure Check(q: TMSQuery);"), std::string::npos);
  EXPECT_NE(main.find("on E: EOLEDBError do"), std::string::npos);
  EXPECT_NE(main.find("{$R *.dfm}\r\n{$R *.res}"), std::string::npos);
  // A folder run knows no aliases: the query gets no Connection.
  char expected[1024];
  snprintf(expected, sizeof expected, kMainDfmAfter, "");
  EXPECT_EQ(Slurp(App / "Main.dfm"), expected);

  // The binary form comes back binary, with the flags 30 10 and a size that fits.
  TBytes data;
  {
    std::string s = Slurp(App / "sub" / "Data.dfm");
    data.assign(s.begin(), s.end());
  }
  TFormResource res = ReadFormResource(data);
  EXPECT_EQ(res.Name, "TDATA");
  EXPECT_EQ(res.Flags, 0x1030);
  TFormObject form = ReadBinaryForm(res.Form);
  ASSERT_EQ(form.Children.size(), 1u);
  EXPECT_EQ(form.Children[0].ClassName, "TMSTable");
  EXPECT_EQ(form.Children[0].FindProperty("DetailFields")->Value.Text, "ID");
  EXPECT_EQ(form.Children[0].FindProperty("IndexFieldNames"), nullptr);

  std::string w = Slurp(App / "W.pas");
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(w.substr(0, 2), "\xFF\xFE");
  EXPECT_NE(w.find(std::string("T\0M\0S\0T\0a\0b\0l\0e\0", 16)), std::string::npos);
  EXPECT_EQ(Slurp(App / "U8.pas"), "\xEF\xBB\xBFunit U8; { Gr\xC3\xB6\xC3\x9F"
                                   "e } var S: TMSStoredProc; end.\r\n");
  // Untouched: no output, no backup.
  EXPECT_EQ(Slurp(App / "Plain.pas"), before["Plain.pas"]);
  EXPECT_EQ(Slurp(App / "sub" / "Done.pas"), before["sub/Done.pas"]);

  // Backups mirror the folders; the undo file lists them.
  auto backups = Snapshot(Backup);
  EXPECT_EQ(backups["Main.~pas"], before["Main.pas"]);
  EXPECT_EQ(backups["Main.~dfm"], before["Main.dfm"]);
  EXPECT_EQ(backups["sub/Data.~pas"], before["sub/Data.pas"]);
  EXPECT_EQ(backups["sub/Data.~dfm"], before["sub/Data.dfm"]);
  EXPECT_EQ(backups.count("Plain.~pas"), 0u);
  EXPECT_EQ(backups.count("sub/Done.~pas"), 0u);
  std::string undo = backups["RAvorod.reu"];
  EXPECT_NE(undo.find((App / "Main.pas").string() + "=" + (Backup / "Main.~pas").string() + "\r\n"),
            std::string::npos)
      << undo;

  std::string log = Slurp(App / "Wiz_Log.txt");
  for (const char* line :
       {"BDE/ADO Migration Wizard log\r\n", "Created at: ", "Initializing unit list\r\n\r\n",
        "Creating backup folder\r\n\r\n", "Allocating temporary folder\r\n\r\n",
        "No changes\r\n\r\n", " change(s)\r\n\r\n",
        "Replacing original files with changed versions", "Removing temporary folder",
        "Replace procedure was performed sucessfully."})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // Passwords that stand in the forms never reach the log.
  EXPECT_EQ(log.find("Secret-Pw-42"), std::string::npos);

  // The restore gives every original byte back (the log stays).
  ASSERT_TRUE(BDEReplacer().PerformRestore(U(Backup / "RAvorod.reu")));
  auto after = Snapshot(App);
  after.erase("Wiz_Log.txt");
  EXPECT_EQ(after, before);
}

// Every class of the BDE table, in a unit and in its form; the form reads back as a form.
TEST_F(Replacer, EveryBdeClassOfTheTable) {
  Spit(App / "All.pas",
       "unit All;\r\ninterface\r\nuses DBTables, Wwtable, Wwquery;\r\ntype\r\n"
       "  TAll = class(TForm)\r\n    A: TwwQuery; B: TwwTable; C: TwwStoredProc;\r\n"
       "    D: TwwDataSource; E: TUpdateSQL; F: TBatchMove; G: TStoredProc;\r\n"
       "  end;\r\nimplementation\r\n{$R *.DFM}\r\nend.\r\n");
  Spit(App / "All.dfm",
       "object All: TAll\r\n"
       "  object A: TwwQuery\r\n    ParamData = <>\r\n    UpdateObject = E\r\n  end\r\n"
       "  object B: TwwTable\r\n    TableName = 't'\r\n  end\r\n"
       "  object C: TwwStoredProc\r\n    StoredProcName = 'p'\r\n  end\r\n"
       "  object D: TwwDataSource\r\n    DataSet = A\r\n  end\r\n"
       "  object E: TUpdateSQL\r\n    ModifySQL.Strings = (\r\n      'update t')\r\n  end\r\n"
       "  object F: TBatchMove\r\n    Source = A\r\n    Destination = B\r\n  end\r\n"
       "  object G: TStoredProc\r\n    StoredProcName = 'q'\r\n    Left = 4\r\n  end\r\n"
       "  inherited H: TQuery\r\n  end\r\n"
       "  object S: TDataSource\r\n    DataSet = G\r\n  end\r\n"
       "end\r\n");
  auto& o = BDEReplacer().Options();
  o.Dest = TSearchDestination::sdDirectory;
  o.Directory = U(App);
  o.MakeBackup = false;
  ASSERT_TRUE(BDEReplacer().PerformReplace());
  EXPECT_EQ(Slurp(App / "All.pas"),
            "unit All;\r\ninterface\r\nuses DBTables, MSAccess, OLEDBAccess, OLEDBC, OLEDBIntf, "
            "DBAccess, "
            "MemDS, Wwtable, Wwquery;\r\ntype\r\n"
            "  TAll = class(TForm)\r\n    A: TMSQuery; B: TMSTable; C: TMSStoredProc;\r\n"
            "    D: TMSDataSource; E: TMSUpdateSQL; F: TQxBatchMove; G: TMSStoredProc;\r\n"
            "  end;\r\nimplementation\r\n{$R *.DFM}\r\nend.\r\n");
  TFormObject form = ReadFormText(Slurp(App / "All.dfm"));
  std::vector<std::string> classes;
  for (const auto& c : form.Children)
    classes.push_back(c.ClassName);
  // An object brought in by inherited keeps its class: it is never rewritten; TDataSource is in
  // no table and stays.
  EXPECT_EQ(classes, (std::vector<std::string>{"TMSQuery", "TMSTable", "TMSStoredProc",
                                               "TMSDataSource", "TMSUpdateSQL", "TQxBatchMove",
                                               "TMSStoredProc", "TQuery", "TDataSource"}));
  EXPECT_NE(form.Children[0].FindProperty("ParamData"), nullptr);
  EXPECT_EQ(form.Children[0].FindProperty("UpdateObject")->Value.Text, "E");
  EXPECT_EQ(form.Children[3].FindProperty("DataSet")->Value.Text, "A");
  EXPECT_NE(form.Children[4].FindProperty("ModifySQL.Strings"), nullptr);
  EXPECT_EQ(form.Children[5].FindProperty("Destination")->Value.Text, "B");
  EXPECT_EQ(form.Children[6].FindProperty("Left")->Value.Int, 4);
  EXPECT_FALSE(fs::exists(Backup)); // no backups asked for
}

// An object the form parser gives up on (nesting that would take it for ever) keeps its text and
// gets the new class name only; the run goes on.
TEST_F(Replacer, ObjectTooComplexForTheParserGetsItsClassNameOnly) {
  std::string open, close;
  for (int i = 0; i < 24; ++i) {
    open += "    object A" + std::to_string(i) + ": TField\r\n";
    close += "    end\r\n";
  }
  std::string dfm = "object F: TF\r\n  object Q: TQuery\r\n    SessionName = 'S'\r\n" + open +
                    close + "  end\r\n  object T: TTable\r\n    IndexDefs = <>\r\n  end\r\nend\r\n";
  Spit(App / "F.pas", "unit F;\r\ninterface\r\nimplementation\r\n{$R *.dfm}\r\nend.\r\n");
  Spit(App / "F.dfm", dfm);
  auto& o = BDEReplacer().Options();
  o.Dest = TSearchDestination::sdDirectory;
  o.Directory = U(App);
  o.MakeBackup = false;
  ASSERT_TRUE(BDEReplacer().PerformReplace());
  std::string want = "object F: TF\r\n  object Q: TMSQuery\r\n    SessionName = 'S'\r\n" + open +
                     close + "  end\r\n    object T: TMSTable\r\n  end\r\nend\r\n";
  EXPECT_EQ(Slurp(App / "F.dfm"), want);
}

// A binary form's 8-bit strings keep their bytes, UTF-8 or not.
TEST_F(Replacer, BinaryFormKeepsItsEightBitStrings) {
  TFormObject form =
      ReadFormText("object F: TF\r\n  object Q: TQuery\r\n    Filter = 'x'\r\n  end\r\nend\r\n");
  TFormValue latin;
  latin.Kind = TValueType::vaString;
  latin.Text = "Gr\xF6\xDF"
               "e"; // Windows-1252, not UTF-8
  TFormValue utf8 = latin;
  utf8.Text = "Gr\xC3\xB6\xC3\x9F"
              "e";
  form.Properties.push_back({"Caption", latin});
  form.Properties.push_back({"Hint", utf8});
  TBytes file = WriteFormResource({"TF", 0x1030, WriteBinaryForm(form)});
  Spit(App / "F.pas", "unit F;\r\ninterface\r\nimplementation\r\n{$R *.dfm}\r\nend.\r\n");
  Spit(App / "F.dfm", std::string(file.begin(), file.end()));
  auto& o = BDEReplacer().Options();
  o.Dest = TSearchDestination::sdDirectory;
  o.Directory = U(App);
  ASSERT_TRUE(BDEReplacer().PerformReplace());
  std::string after = Slurp(App / "F.dfm");
  TFormObject back = ReadBinaryForm(ReadFormResource(TBytes(after.begin(), after.end())).Form);
  EXPECT_EQ(back.FindProperty("Caption")->Value, latin);
  EXPECT_EQ(back.FindProperty("Hint")->Value, utf8);
  EXPECT_EQ(back.Children[0].ClassName, "TMSQuery");
}

// A unit that is not what its mark says is written back with every byte it had, or refused.
TEST_F(Replacer, UnitsThatAreNotTheirEncodingKeepTheirBytes) {
  // A UTF-8 mark over a Windows-1252 comment: the unit is still converted.
  std::string mixed = "\xEF\xBB\xBFunit M; { Gr\xF6\xDF"
                      "e } var S: TStoredProc; end.\r\n";
  Spit(App / "M.pas", mixed);
  auto& o = BDEReplacer().Options();
  o.Dest = TSearchDestination::sdDirectory;
  o.Directory = U(App);
  ASSERT_TRUE(BDEReplacer().PerformReplace());
  std::string want = mixed;
  want.replace(want.find("TStoredProc"), 11, "TMSStoredProc");
  EXPECT_EQ(Slurp(App / "M.pas"), want);
  ASSERT_TRUE(BDEReplacer().PerformRestore(U(Backup / "RAvorod.reu")));
  EXPECT_EQ(Slurp(App / "M.pas"), mixed);
  // UTF-16 with a lone last byte stops the run; nothing is written.
  std::string odd = "\xFF\xFE";
  for (char c : std::string("unit W;\r\nvar T: TTable;\r\nend.\r\n"))
    odd += std::string{c, '\0'};
  odd += 'x';
  Spit(App / "W.pas", odd);
  auto before = Snapshot(App);
  o.WriteLog = false;
  EXPECT_THROW(BDEReplacer().PerformReplace(), EReadError);
  EXPECT_EQ(Snapshot(App), before);
}

// A form named by a unit that is a link to a file elsewhere is not rewritten there.
TEST_F(Replacer, FormThatIsALinkIsLeftAlone) {
  Spit(App / "Project1.dpr", "program Project1;\r\nuses\r\n  L in 'L.pas';\r\nbegin\r\nend.\r\n");
  Spit(App / "L.pas", "unit L;\r\ninterface\r\nvar Q: TQuery;\r\nimplementation\r\n"
                      "{$R *.dfm}\r\nend.\r\n");
  fs::path far = Root / "outside" / "Far.dfm";
  Spit(far, kDataDfm);
  fs::create_symlink(far, App / "L.dfm");
  ASSERT_TRUE(ProjectRun(u"L.pas"));
  EXPECT_NE(Slurp(App / "L.pas").find("Q: TMSQuery;"), std::string::npos);
  EXPECT_EQ(Slurp(far), kDataDfm);
  EXPECT_TRUE(fs::is_symlink(App / "L.dfm"));
  EXPECT_FALSE(fs::exists(Backup / "L.~dfm"));
}

TEST_F(Replacer, RunningAgainNeitherDoublesUsesNorOverwritesBackups) {
  WriteFolder();
  auto& o = BDEReplacer().Options();
  o.Dest = TSearchDestination::sdDirectory;
  o.Directory = U(App);
  ASSERT_TRUE(BDEReplacer().PerformReplace());
  auto converted = Snapshot(App);
  std::string firstBackup = Slurp(Backup / "Main.~pas");
  // A converted folder: nothing more to do.
  ASSERT_TRUE(BDEReplacer().PerformReplace());
  auto again = Snapshot(App);
  converted.erase("Wiz_Log.txt");
  again.erase("Wiz_Log.txt");
  EXPECT_EQ(again, converted);
  // A unit that changes again is backed up beside the first backup, which stays.
  Spit(App / "Main.pas", kMainPas);
  ASSERT_TRUE(BDEReplacer().PerformReplace());
  EXPECT_EQ(Slurp(Backup / "Main.~pas"), firstBackup);
  EXPECT_EQ(Slurp(Backup / "Main.~pas1"), kMainPas);
}

TEST_F(Replacer, ProjectRunUsesAliasesAndKeepsUnitsOfOneNameApart) {
  Spit(App / "Project1.dpr", "program Project1;\r\nuses\r\n  Forms,\r\n"
                             "  Main in 'Main.pas' {MainForm},\r\n"
                             "  Main in 'other\\Main.pas',\r\n"
                             "  DM1 in 'DM1.pas' {DM1: TDataModule};\r\nbegin\r\nend.\r\n");
  Spit(App / "Main.pas", kMainPas);
  std::string main2 = "unit Main;\r\ninterface\r\nvar T: TTable;\r\nimplementation\r\nend.\r\n";
  Spit(App / "other" / "Main.pas", main2);
  Spit(App / "DM1.pas", "unit DM1;\r\ninterface\r\ntype TDM1 = class(TDataModule) end;\r\n"
                        "implementation\r\n{$R *.dfm}\r\nend.\r\n");
  Spit(App / "DM1.dfm", "object DM1: TDM1\r\n  object SalesDB: TDatabase\r\n"
                        "    DatabaseName = 'Sales'\r\n  end\r\nend\r\n");
  // The main form's query names the alias that DM1.SalesDB defines.
  std::string mainDfm = kMainDfm;
  mainDfm.replace(mainDfm.find("  object Database1: TDatabase"),
                  mainDfm.find("  object Query1") - mainDfm.find("  object Database1: TDatabase"),
                  "");
  Spit(App / "Main.dfm", mainDfm);
  auto before = Snapshot(App);

  ASSERT_TRUE(ProjectRun(u"Main.pas\r\nMain.pas\r\nDM1.pas\r\nNotThere.pas"));

  std::string want = "object MainForm: TMainForm\r\n"
                     "  Caption = 'Main'\r\n"
                     "    object Query1: TMSQuery\r\n"
                     "    Connection = DM1.SalesDB\r\n"
                     "    SQL.Strings = (\r\n"
                     "            'select * from orders')\r\n"
                     "    Left = 40\r\n"
                     "  end\r\n"
                     "end\r\n";
  EXPECT_EQ(Slurp(App / "Main.dfm"), want);
  // Both units of the name Main were rewritten in their own place.
  EXPECT_NE(Slurp(App / "Main.pas").find("Query1: TMSQuery;"), std::string::npos);
  EXPECT_EQ(Slurp(App / "other" / "Main.pas"),
            "unit Main;\r\ninterface\r\nvar T: TMSTable;\r\nimplementation\r\nend.\r\n");
  EXPECT_NE(Slurp(App / "DM1.dfm").find("SalesDB: TMSConnection"), std::string::npos);
  // Flat backups of one name do not overwrite each other.
  EXPECT_EQ(Slurp(Backup / "Main.~pas"), kMainPas);
  EXPECT_EQ(Slurp(Backup / "Main.~pas1"), main2);
  EXPECT_NE(Slurp(App / "Wiz_Log.txt").find("Unit is not in the project: NotThere.pas"),
            std::string::npos);

  ASSERT_TRUE(BDEReplacer().PerformRestore(U(Backup / "RAvorod.reu")));
  auto after = Snapshot(App);
  after.erase("Wiz_Log.txt");
  EXPECT_EQ(after, before);
}

// Item is a keyword of collections in a form but a plain name for a component.
TEST_F(Replacer, ComponentNamedItem) {
  Spit(App / "Project1.dpr", "program Project1;\r\nuses\r\n  DM in 'DM.pas';\r\nbegin\r\nend.\r\n");
  Spit(App / "DM.pas", "unit DM;\r\ninterface\r\nimplementation\r\n{$R *.dfm}\r\nend.\r\n");
  Spit(App / "DM.dfm",
       "object DM: TDM\r\n  object Item: TDatabase\r\n    DatabaseName = 'Sales'\r\n"
       "  end\r\n  object Q: TQuery\r\n    DatabaseName = 'Sales'\r\n  end\r\nend\r\n");
  ASSERT_TRUE(ProjectRun(u"DM.pas"));
  EXPECT_EQ(Slurp(App / "DM.dfm"), "object DM: TDM\r\n    object Item: TMSConnection\r\n  end\r\n"
                                   "  object Q: TMSQuery\r\n    Connection = DM.Item\r\n  end\r\n"
                                   "end\r\n");
}

TEST_F(Replacer, AdoRun) {
  Spit(App / "A.pas",
       "unit A;\r\ninterface\r\nuses ADODB;\r\nvar C: TADOConnection; Q: TADOQuery;\r\n"
       "  D: TADODataSet; P: TADOStoredProc; X: TADOCommand; T: TADOTable;\r\n"
       "implementation\r\n{$R *.dfm}\r\nend.\r\n");
  Spit(App / "A.dfm",
       "object A: TA\r\n  object C: TADOConnection\r\n"
       "    ConnectionString = 'Provider=SQLOLEDB;Password=Secret-Pw-42'\r\n"
       "  end\r\n  object X: TADOCommand\r\n    CommandText = 'exec p'\r\n  end\r\nend\r\n");
  auto& o = ADOReplacer().Options();
  o.Dest = TSearchDestination::sdDirectory;
  o.Directory = U(App);
  ASSERT_TRUE(ADOReplacer().PerformReplace());
  EXPECT_EQ(Slurp(App / "A.pas"), "unit A;\r\ninterface\r\nuses ADODB, MSAccess, OLEDBAccess, "
                                  "OLEDBC, OLEDBIntf, DBAccess, MemDS;\r\n"
                                  "var C: TMSConnection; Q: TMSQuery;\r\n"
                                  "  D: TMSQuery; P: TMSStoredProc; X: TMSSQL; T: TMSTable;\r\n"
                                  "implementation\r\n{$R *.dfm}\r\nend.\r\n");
  EXPECT_EQ(Slurp(App / "A.dfm"),
            "object A: TA\r\n    object C: TMSConnection\r\n"
            "    ConnectString = 'Provider=SQLOLEDB;Password=Secret-Pw-42'\r\n"
            "  end\r\n  object X: TMSSQL\r\n    SQL.Strings = ('exec p')\r\n  end\r\nend\r\n");
  EXPECT_EQ(Slurp(App / "Wiz_Log.txt").find("Secret-Pw-42"), std::string::npos);
}

TEST_F(Replacer, NoWorkingFolderStopsBeforeAnythingIsWritten) {
  WriteFolder();
  auto before = Snapshot(App);
  Spit(Root / "file", "x");
  auto& o = BDEReplacer().Options();
  o.Dest = TSearchDestination::sdDirectory;
  o.Directory = U(App);
  {
    TempDirScope tmp(Root / "file" / "tmp"); // below a file: no folder can be made there
    EXPECT_THROW(BDEReplacer().PerformReplace(), EFCreateError);
  }
  EXPECT_EQ(Snapshot(App), before); // not even the log
  EXPECT_FALSE(fs::exists(Backup));
}

TEST_F(Replacer, SymbolicLinksAreNeitherFollowedNorCopiedThrough) {
  WriteFolder();
  fs::path outside = Root / "outside";
  Spit(outside / "Far.pas", "unit Far;\r\nvar T: TTable;\r\nend.\r\n");
  fs::create_directory_symlink(outside, App / "link");
  auto& o = BDEReplacer().Options();
  o.Dest = TSearchDestination::sdDirectory;
  o.Directory = U(App);
  o.IncludeSubDirs = true;
  ASSERT_TRUE(BDEReplacer().PerformReplace());
  EXPECT_EQ(Slurp(outside / "Far.pas"), "unit Far;\r\nvar T: TTable;\r\nend.\r\n");
  EXPECT_FALSE(fs::exists(Backup / "link"));
  // Removing a tree takes a link away, not what it points to.
  fs::path tree = Root / "tree";
  fs::create_directories(tree / "a");
  fs::create_directory_symlink(outside, tree / "a" / "link");
  EXPECT_TRUE(FileUtils::RemoveFolderTree(tree));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(outside / "Far.pas"));
}

TEST_F(Replacer, DamagedBinaryFormStopsTheRunWithNothingCopiedBack) {
  WriteFolder();
  std::string bad = Slurp(App / "sub" / "Data.dfm");
  bad[bad.find('\0', 3) + 3] ^= 0x40; // the size no longer fits the data
  Spit(App / "sub" / "Data.dfm", bad);
  auto before = Snapshot(App);
  auto& o = BDEReplacer().Options();
  o.Dest = TSearchDestination::sdDirectory;
  o.Directory = U(App);
  o.IncludeSubDirs = true;
  o.WriteLog = false;
  fs::create_directories(Root / "tmp");
  {
    TempDirScope tmp(Root / "tmp");
    EXPECT_THROW(BDEReplacer().PerformReplace(), EFormFileError);
  }
  EXPECT_EQ(Snapshot(App), before);
  EXPECT_FALSE(fs::exists(Backup / "RAvorod.reu"));
  EXPECT_TRUE(fs::is_empty(Root / "tmp")); // the working folder went
}

TEST_F(Replacer, RestoreNeedsEveryBackup) {
  Spit(App / "a.pas", "new a");
  Spit(App / "b.pas", "new b");
  Spit(Backup / "a.~pas", "old a");
  std::string undo = (App / "a.pas").string() + "=" + (Backup / "a.~pas").string() + "\r\n" +
                     (App / "b.pas").string() + "=" + (Backup / "b.~pas").string() + "\r\n";
  Spit(Backup / "RAvorod.reu", undo);
  EXPECT_FALSE(BDEReplacer().PerformRestore(U(Backup / "RAvorod.reu")));
  EXPECT_EQ(Slurp(App / "a.pas"), "new a"); // nothing restored
  Spit(Backup / "b.~pas", "old b");
  EXPECT_TRUE(BDEReplacer().PerformRestore(U(Backup / "RAvorod.reu")));
  EXPECT_EQ(Slurp(App / "a.pas"), "old a");
  EXPECT_EQ(Slurp(App / "b.pas"), "old b");
  Spit(Backup / "empty.reu", "");
  EXPECT_FALSE(BDEReplacer().PerformRestore(U(Backup / "empty.reu")));
}

// Read-only files, made read-only for real: root ignores permission bits, so the run happens in
// a child process that has given up root for the unprivileged user nobody, who owns the folders.
constexpr uid_t kNobody = 65534;

void GiveToNobody(const fs::path& root) {
  if (geteuid() != 0) return;
  ASSERT_EQ(chown(root.c_str(), kNobody, kNobody), 0);
  for (const auto& e : fs::recursive_directory_iterator(root))
    ASSERT_EQ(lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
}

// f's result as the exit code of a child without root; a read-only file that the child could
// still write to gives 93, so the test cannot pass on files that were not read-only after all.
int AsUser(const std::vector<fs::path>& readOnly, const std::function<int()>& f) {
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
         setresuid(kNobody, kNobody, kNobody) != 0))
      _exit(90);
    for (const auto& p : readOnly)
      if (std::ofstream(p, std::ios::binary | std::ios::app)) _exit(93);
    int rc = 92;
    try {
      rc = f();
    } catch (...) {
    }
    _exit(rc);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void MakeReadOnly(const std::vector<fs::path>& files) {
  for (const auto& p : files)
    fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// A read-only unit or form cannot be replaced: it keeps its bytes, the run reports the failure in
// its result and its log, and the undo file lists only what was replaced, so that the restore
// gives every original byte back.
TEST_F(Replacer, ReadOnlyFilesInAFolderRunStayAndTheRestoreStillWorks) {
  WriteFolder();
  Spit(App / "x.pas", "unit x;\r\nvar T: TTable;\r\nend.\r\n"); // listed after sub/
  const fs::path ro = App / "sub" / "Data.pas";
  fs::create_directories(Root / "tmp");
  MakeReadOnly({ro});
  GiveToNobody(Root);
  auto before = Snapshot(App);
  auto& o = BDEReplacer().Options();
  o.Dest = TSearchDestination::sdDirectory;
  o.Directory = U(App);
  o.IncludeSubDirs = true;
  TempDirScope tmp(Root / "tmp");
  // 0: replaced, 1: PerformReplace answered false.
  EXPECT_EQ(AsUser({ro}, [] { return BDEReplacer().PerformReplace() ? 0 : 1; }), 1);

  EXPECT_EQ(Slurp(ro), before["sub/Data.pas"]);
  EXPECT_EQ(fs::status(ro).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The other files of its folder that come before it, and the folders after it, were replaced;
  // the file after it in its own folder was not (a folder's copy stops at its first failure).
  for (const char* f : {"Main.pas", "Main.dfm", "U8.pas", "W.pas", "sub/Data.dfm", "x.pas"})
    EXPECT_NE(Slurp(App / f), before[f]) << f;
  std::string undo = Slurp(Backup / "RAvorod.reu");
  EXPECT_EQ(undo.find(ro.string() + "="), std::string::npos) << undo;
  EXPECT_NE(undo.find((App / "x.pas").string() + "="), std::string::npos) << undo;
  std::string log = Slurp(App / "Wiz_Log.txt");
  EXPECT_NE(log.find("File was not replaced: " + ro.string() + "\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("performed sucessfully"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("Replace failed.\r\n\r\n")) << log;
  EXPECT_TRUE(fs::is_empty(Root / "tmp"));

  const String undoFile = U(Backup / "RAvorod.reu");
  EXPECT_EQ(AsUser({ro}, [&] { return BDEReplacer().PerformRestore(undoFile) ? 0 : 1; }), 0);
  auto after = Snapshot(App);
  after.erase("Wiz_Log.txt");
  before.erase("Wiz_Log.txt");
  EXPECT_EQ(after, before);
}

TEST_F(Replacer, ReadOnlyFilesInAProjectRunStayAndTheRestoreStillWorks) {
  Spit(App / "Project1.dpr", "program Project1;\r\nuses\r\n  Main in 'Main.pas' {MainForm},\r\n"
                             "  Main in 'other\\Main.pas',\r\n"
                             "  Data in 'Data.pas' {Data: TDataModule};\r\nbegin\r\nend.\r\n");
  Spit(App / "Main.pas", kMainPas);
  Spit(App / "Main.dfm", kMainDfm);
  Spit(App / "other" / "Main.pas", "unit Main;\r\ninterface\r\nvar T: TTable;\r\nend.\r\n");
  Spit(App / "Data.pas", kDataPas);
  Spit(App / "Data.dfm", kDataDfm);
  const std::vector<fs::path> ro = {App / "Main.dfm", App / "other" / "Main.pas"};
  fs::create_directories(Root / "tmp");
  MakeReadOnly(ro);
  GiveToNobody(Root);
  auto before = Snapshot(App);
  auto& o = BDEReplacer().Options();
  o.Dest = TSearchDestination::sdProject;
  o.ModuleList = u"Main.pas\r\nMain.pas\r\nData.pas";
  TempDirScope tmp(Root / "tmp");
  const String project = U(App / "Project1.dpr");
  auto inProject = [&](auto run) {
    return AsUser(ro, [&] {
      TIntf<TIdeHost> host = TIdeHost::Install();
      int rc = host->OpenProject(project, true) ? run() : 94;
      TIdeHost::Uninstall();
      return rc;
    });
  };
  EXPECT_EQ(inProject([] { return BDEReplacer().PerformReplace() ? 0 : 1; }), 1);

  for (const auto& p : ro)
    EXPECT_EQ(Slurp(p), before[fs::relative(p, App).string()]) << p;
  // A project run goes on past a file it cannot replace.
  for (const char* f : {"Main.pas", "Data.pas", "Data.dfm"})
    EXPECT_NE(Slurp(App / f), before[f]) << f;
  std::string undo = Slurp(Backup / "RAvorod.reu");
  std::string log = Slurp(App / "Wiz_Log.txt");
  for (const auto& p : ro) {
    EXPECT_EQ(undo.find(p.string() + "="), std::string::npos) << undo;
    EXPECT_NE(log.find("File was not replaced: " + p.string() + "\r\n"), std::string::npos) << log;
  }
  EXPECT_NE(undo.find((App / "Data.dfm").string() + "="), std::string::npos) << undo;
  EXPECT_TRUE(log.ends_with("Replace failed.\r\n\r\n")) << log;

  const String undoFile = U(Backup / "RAvorod.reu");
  EXPECT_EQ(AsUser(ro, [&] { return BDEReplacer().PerformRestore(undoFile) ? 0 : 1; }), 0);
  auto after = Snapshot(App);
  after.erase("Wiz_Log.txt");
  EXPECT_EQ(after, before);
}

// A form that a unit names but that is a link to a file elsewhere is neither rewritten nor backed
// up: a run writes nothing outside its folders.
TEST_F(Replacer, FormThatIsALinkIsLeftOut) {
  fs::path outside = Root / "outside";
  Spit(outside / "Far.dfm", kDataDfm);
  Spit(App / "Data.pas", kDataPas);
  fs::create_symlink(outside / "Far.dfm", App / "Data.dfm");
  for (auto dest : {TSearchDestination::sdDirectory, TSearchDestination::sdProject}) {
    auto& o = BDEReplacer().Options();
    o.Dest = dest;
    o.Directory = U(App);
    o.ModuleList = u"Data.pas";
    Spit(App / "Project1.dpr",
         "program Project1;\r\nuses\r\n  Data in 'Data.pas';\r\nbegin\r\nend.\r\n");
    TIntf<TIdeHost> host = TIdeHost::Install();
    ASSERT_TRUE(host->OpenProject(U(App / "Project1.dpr"), true));
    bool ok = BDEReplacer().PerformReplace();
    TIdeHost::Uninstall();
    EXPECT_TRUE(ok);
    EXPECT_EQ(Slurp(outside / "Far.dfm"), kDataDfm);
    EXPECT_TRUE(fs::is_symlink(App / "Data.dfm"));
    EXPECT_NE(Slurp(App / "Data.pas").find("TMSTable"), std::string::npos);
    EXPECT_EQ(Slurp(Backup / "RAvorod.reu").find("Data.dfm"), std::string::npos);
    EXPECT_FALSE(fs::exists(Backup / "Data.~dfm"));
    Spit(App / "Data.pas", kDataPas);
  }
  for (const auto& e : fs::recursive_directory_iterator(Root))
    EXPECT_FALSE(e.path().string().find("Far") != std::string::npos &&
                 !e.path().string().starts_with(outside.string()))
        << e.path();
}

TEST(ReplaceOptions, IniValuesReadBackAndDefaults) {
  TReplaceOptions o(u"BDE/ADO");
  EXPECT_EQ(o.Caption(), u"BDE/ADO Migration Wizard");
  o.Dest = TSearchDestination::sdDirectory;
  o.Directory = u"/src";
  o.IncludeSubDirs = true;
  o.MakeBackup = false;
  o.ViewLog = true;
  TRegistryIniFile::ClearUserRegistry();
  TRegistryIniFile ini(u"Software\\Test");
  o.SaveToIniFile(ini, o.Caption());
  TReplaceOptions back(u"BDE/ADO");
  back.LoadFromIniFile(TRegistryIniFile(u"SOFTWARE\\test"), u"bde/ado migration wizard");
  EXPECT_EQ(back.Dest, TSearchDestination::sdDirectory);
  EXPECT_EQ(back.Directory, u"/src");
  EXPECT_TRUE(back.IncludeSubDirs);
  EXPECT_FALSE(back.MakeBackup);
  EXPECT_TRUE(back.WriteLog);
  EXPECT_TRUE(back.ViewLog);
  TReplaceOptions defaults(u"X");
  defaults.LoadFromIniFile(ini, u"Another section");
  EXPECT_TRUE(defaults.MakeBackup);
  EXPECT_EQ(FileUtils::BackupFileName("/a/Unit1.pas"), fs::path("/a/Unit1.~pas"));
  EXPECT_EQ(FileUtils::BackupFileName("/a/README"), fs::path("/a/README.~"));
  EXPECT_EQ(FileUtils::JoinPath("/a", "/b"), fs::path("/a/b"));
  // Both replacers share one options object.
  EXPECT_EQ(&BDEReplacer().Options(), &ADOReplacer().Options());
}

} // namespace
