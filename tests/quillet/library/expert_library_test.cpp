// The wizard's expert library loaded into the IDE host as the IDE loads it: its menu items, its
// wizard, and nothing of it left once it is unloaded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "ide/DialogForm.h"
#include "ide/ExpertLibrary.h"
#include "ide/DialogScript.h"
#include "ide/IdeHost.h"
#include "ide/TestFiles.h"
#include "ide/RegistryIniFile.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

// Loads the wizard library into an IDE host inside the test process and answers its dialogs from
// scripts queued in TDialogScript. ExpertLibrary installs the host and loads on request; Wizard
// adds a cleared registry and a temporary folder, loads at once and clicks the menu item. A form
// handler runs while its dialog is open and queues the answers to further boxes before the click
// that raises them. The tests then compare the call log, the files and the registry. Host, script
// and registry are shared between tests, so set-up and tear-down must reset them.
std::vector<std::string> TopLevelNames(TMenu* menu) {
  std::vector<std::string> names;
  for (int i = 0; i < menu->Items()->Count(); ++i)
    names.push_back(menu->Items()->Items(i)->Name());
  return names;
}

// Looks only at the direct children of the menu bar, so an item inside a submenu is not found. The
// first match wins, and a missing name gives null.
TMenuItem* TopLevel(TMenu* menu, const std::string& name) {
  for (int i = 0; i < menu->Items()->Count(); ++i)
    if (menu->Items()->Items(i)->Name() == name) return menu->Items()->Items(i);
  return nullptr;
}

// The item is created for the main menu but not yet placed in it; the caller does that with
// InsertMenuItem or Add.
TMenuItem* NewItem(TIdeHost& host, const std::string& name, const std::string& caption) {
  auto* item = static_cast<TMenuItem*>(CreateComponent(FindClass("TMenuItem"), host.MainMenu()));
  item->SetName(name);
  item->SetCaption(caption);
  return item;
}

class ExpertLibrary : public ::testing::Test {
protected:
  // The script is reset first, so that calls logged by an earlier test cannot fail the check in
  // TearDown.
  void SetUp() override {
    TDialogScript::Instance().Reset();
    Host = TIdeHost::Install();
  }
  // The library goes before the host, because unloading takes its items out of the host's menu.
  // The call log is checked last, so that a failure reported during the unload is seen too.
  void TearDown() override {
    Library.reset();
    TIdeHost::Uninstall();
    EXPECT_TRUE(TDialogScript::Instance().Calls().empty()); // no failure reached the IDE
  }
  // The ASSERT leaves only this method: after a failed entry the calling test still goes on to its
  // next statement.
  void Load() {
    Library = TExpertLibrary::Load(QUILLET_LIBRARY);
    ASSERT_TRUE(Library->EntryResult());
  }
  // Declared before Library, since members are destroyed in reverse order and the library must not
  // outlive the host it is loaded into.
  TIntf<TIdeHost> Host;
  std::unique_ptr<TExpertLibrary> Library;
};

TEST_F(ExpertLibrary, MenuItemsComeWithTheWizardAndGoWithIt) {
  const auto before = TopLevelNames(Host->MainMenu());
  // The component count catches an item that has left the menu but still exists as a component;
  // the names alone would miss it.
  const int components = Host->MainMenu()->ComponentCount();
  // Both rounds are compared with the state before the first load, so anything the first unload
  // leaves behind shows up in the second round as well.
  for (int round = 0; round < 2; ++round) { // and once more after an unload
    Load();
    ASSERT_EQ(Library->Wizards().size(), 1u);
    // The reference is good only until Unload below, which empties the wizard list.
    IOTAWizard& wizard = *Library->Wizards()[0];
    EXPECT_EQ(wizard.GetIDString(), u"Halvor.BDE/ADOMigrationWizard.Lorq");
    EXPECT_EQ(wizard.GetName(), u"BDE/ADO Migration Wizard");
    EXPECT_EQ(wizard.GetState(), 0);
    // The product item goes before the last top-level item, the wizard's item into it.
    std::vector<std::string> want = before;
    // This needs at least one item in the menu, as end() - 1 does not exist for an empty vector.
    want.insert(want.end() - 1, "LorqMenu");
    EXPECT_EQ(TopLevelNames(Host->MainMenu()), want);
    TMenuItem* product = TopLevel(Host->MainMenu(), "LorqMenu");
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->Caption(), "&Lorq");
    ASSERT_EQ(product->Count(), 1);
    EXPECT_EQ(product->Items(0)->Name(), "RAvorodItemBDE_ADOLorq");
    EXPECT_EQ(product->Items(0)->Caption(), "&Migration Wizard");

    Library->Unload();
    EXPECT_FALSE(Library->Loaded());
    EXPECT_TRUE(Library->Wizards().empty());
    EXPECT_EQ(TopLevelNames(Host->MainMenu()), before);
    EXPECT_EQ(Host->MainMenu()->ComponentCount(), components);
  }
}

// A product item that is there already takes the wizard's item after its own children and keeps
// them, and stays when the library goes.
TEST_F(ExpertLibrary, AnExistingProductItemIsShared) {
  // The item has to be in the menu before Load, so that the library finds it by name instead of
  // making its own.
  TMenuItem* product = NewItem(*Host, "LorqMenu", "Old caption");
  Host->InsertMenuItem(product, "HelpMenu", false, false);
  TMenuItem* other = NewItem(*Host, "OtherTool", "&Other tool");
  product->Add(other);
  Load();
  // The library writes its caption over the one it found; sharing the item does not keep "Old
  // caption".
  EXPECT_EQ(product->Caption(), "&Lorq");
  ASSERT_EQ(product->Count(), 2);
  EXPECT_EQ(product->Items(0), other);
  EXPECT_EQ(product->Items(1)->Name(), "RAvorodItemBDE_ADOLorq");
  Library->Unload();
  // Comparing pointers shows that this is the very item made above, not a new one under the same
  // name.
  EXPECT_EQ(TopLevel(Host->MainMenu(), "LorqMenu"), product);
  ASSERT_EQ(product->Count(), 1);
  EXPECT_EQ(product->Items(0), other);
}

// Another top-level item that shows the product's caption makes the product item take its
// alternate caption, whether the product item is made or found.
TEST_F(ExpertLibrary, ACaptionTakenByAnotherItemGivesTheAlternateCaption) {
  // "L&ORQ" differs from "&Lorq" in letter case and in the place of the ampersand, so the captions
  // clash only if the comparison ignores both.
  TMenuItem* stranger = NewItem(*Host, "StrangerMenu", "L&ORQ");
  Host->InsertMenuItem(stranger, "HelpMenu", false, false);
  Load();
  TMenuItem* product = TopLevel(Host->MainMenu(), "LorqMenu");
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(product->Caption(), "Lorq for SQL &Server");
  EXPECT_EQ(stranger->Caption(), "L&ORQ");
  Library->Unload();
  // Here the library made the product item itself, so the item goes with it, unlike one that was
  // there before.
  EXPECT_EQ(TopLevel(Host->MainMenu(), "LorqMenu"), nullptr);
}

// The first path has no file behind it; the second file exists but lacks the entry point asked
// for. Both end in the same exception type.
TEST_F(ExpertLibrary, AMissingLibraryOrEntryIsRefused) {
  EXPECT_THROW(TExpertLibrary::Load("/nonexistent/Quillet260.so"), EExpertError);
  EXPECT_THROW(TExpertLibrary::Load(QUILLET_LIBRARY, "NOSUCHENTRY"), EExpertError);
}

// ---- the wizard run from its menu item ----

namespace fs = std::filesystem;
using testfiles::Slurp;
using testfiles::Snapshot;
using testfiles::Spit;

String U(const fs::path& p) {
  return Utf8ToString(p.string());
}

// The BDE pair has fixed names, as the folder tests need only one unit. The form refers to the
// same class and component as the unit.
const char* const kBdeUnit = "unit Main;\r\ninterface\r\nuses Forms, DBTables;\r\n"
                             "type TMainForm = class(TForm) Query1: TQuery; end;\r\n"
                             "implementation\r\n{$R *.dfm}\r\nend.\r\n";
const char* const kBdeForm = "object MainForm: TMainForm\r\n  Caption = 'Main'\r\n"
                             "  object Query1: TQuery\r\n    SQL.Strings = (\r\n"
                             "      'select 1')\r\n  end\r\nend\r\n";
// Each ADO pattern takes the name twice: "A" gives unit A with class TAForm. Fill passes exactly
// two arguments, so a pattern with a third %s would read one that is not there.
const char* const kAdoUnit = "unit %s;\r\ninterface\r\nuses Forms, ADODB;\r\n"
                             "type T%sForm = class(TForm) Query1: TADOQuery; end;\r\n"
                             "implementation\r\n{$R *.dfm}\r\nend.\r\n";
const char* const kAdoForm = "object %sForm: T%sForm\r\n  Caption = 'x'\r\n"
                             "  object Query1: TADOQuery\r\n    SQL.Strings = (\r\n"
                             "      'select 1')\r\n  end\r\nend\r\n";

// snprintf cuts the result at 511 characters, so a longer pattern needs a larger buffer.
std::string Fill(const char* pattern, const char* name) {
  char out[512];
  snprintf(out, sizeof out, pattern, name, name);
  return out;
}

// Serves as the registry section and is also the expected caption of the message and confirmation
// boxes.
const String kSection = u"BDE/ADO Migration Wizard";

class Wizard : public ExpertLibrary {
protected:
  // The registry is cleared before the library loads, so each test starts without history or
  // earlier choices. The process number and the test name keep the folders of parallel runs apart,
  // and remove_all clears what an aborted run may have left.
  void SetUp() override {
    ExpertLibrary::SetUp();
    TRegistryIniFile::ClearUserRegistry();
    Root = fs::temp_directory_path() /
           ("lorq-wizard-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Root);
    App = Root / "app";
    Load();
  }
  // The order matters: unanswered entries are counted before Reset, and Reset comes before the
  // base TearDown, which demands an empty call log. The files go last, when the library is no
  // longer loaded.
  void TearDown() override {
    EXPECT_EQ(Script().Unanswered(), 0u);
    Script().Reset();
    ExpertLibrary::TearDown();
    fs::remove_all(Root);
  }
  static TDialogScript& Script() { return TDialogScript::Instance(); }
  // All the dialogs of a run take place inside this call, so the answers must be queued
  // beforehand. The wizard's item is taken as the first child, which holds while the library has
  // made the product item itself.
  void Click() {
    TMenuItem* product = TopLevel(Host->MainMenu(), "LorqMenu");
    ASSERT_NE(product, nullptr);
    product->Items(0)->Click();
  }
  // The kinds stand in the order in which the boxes opened; a wizard form comes before the
  // messages raised from its pages.
  std::vector<std::string> Kinds() const {
    std::vector<std::string> k;
    for (const auto& c : Script().Calls())
      k.push_back(c.Kind);
    return k;
  }
  // The log must not be empty. Inside a form handler this is the box that the latest click raised,
  // since the form was logged when it opened.
  const TDialogScript::TCall& LastCall() const { return Script().Calls().back(); }
  TRegistryIniFile Ini() const { return TRegistryIniFile(u"Software\\Halvor\\&Lorq"); }
  void WriteAdoProject() {
    // The IDE has the ADO components installed, so that it can open their forms.
    for (const char* cls : {"TADOQuery", "TADOConnection"})
      TClassRegistry::Instance().Register(cls, "TDataSet",
                                          {{"SQL", TTypeKind::tkClass, "TStrings"}});
    // B is listed before A on purpose: the module list of step 3 is expected as A.pas, B.pas,
    // which shows that it is sorted and not taken in project order.
    Spit(App / "Project1.dpr", "program Project1;\r\nuses\r\n  Forms,\r\n"
                               "  B in 'B.pas' {BForm},\r\n  A in 'A.pas' {AForm};\r\n"
                               "begin\r\nend.\r\n");
    for (const char* n : {"A", "B"}) {
      Spit(App / (std::string(n) + ".pas"), Fill(kAdoUnit, n));
      Spit(App / (std::string(n) + ".dfm"), Fill(kAdoForm, n));
    }
  }

  fs::path Root, App;
};

// Folder mode, BDE: every page with its caption and buttons, the checks on the way, the summary,
// the run, and the history written and read back the next time.
TEST_F(Wizard, FolderWalkWithBdeAndTheHistoryReadBack) {
  Spit(App / "Main.pas", kBdeUnit);
  Spit(App / "Main.dfm", kBdeForm);
  const String missing = U(Root / "missing");
  // The handler is only stored here and runs during Click below. It captures by reference, so the
  // locals it uses must live until then.
  Script().AnswerForm([&](TDialogForm& f) {
    EXPECT_EQ(f.ClientWidth, 468);
    EXPECT_EQ(f.Caption, u"Lorq Migration Wizard - Step 1 of 5");
    EXPECT_EQ(f["rbModeReplace"].Caption, u"&Replace BDE components");
    EXPECT_EQ(f["rbModeReplaceADO"].Caption, u"Replace &ADO components");
    EXPECT_EQ(f["rbModeReplace"].Top, 186);
    EXPECT_TRUE(f["rbModeReplace"].Checked);
    EXPECT_EQ(f["Label2"].Caption,
              u"Wizard facilitates converting your application to Lorq. It replaces all standard "
              u"BDE/ADO components to corresponding Lorq components. You may need to make some "
              u"changes manually to compile your application successfully.");
    EXPECT_FALSE(f["btnBack"].Enabled);
    EXPECT_TRUE(f["btnNext"].Enabled);
    EXPECT_FALSE(f["btnFinish"].Enabled);
    f["btnNext"].Click();
    EXPECT_EQ(f.Caption, u"Lorq Migration Wizard - Step 2 of 5");
    EXPECT_TRUE(f["btnBack"].Enabled);
    // No project is open: the folder it is.
    EXPECT_FALSE(f["rbDestProject"].Enabled);
    EXPECT_TRUE(f["rbDestFolder"].Checked);
    // The script refuses a click on a disabled control with an exception, as a user could not make
    // it either.
    EXPECT_THROW(f["rbDestProject"].Click(), EDialogScriptError);
    f["btnNext"].Click();
    EXPECT_EQ(f.Caption, u"Lorq Migration Wizard - Step 3 of 5");
    EXPECT_FALSE(f["btnNext"].Enabled); // no folder yet
    f["cbDirectory"].TypeText(missing);
    // Queued before the click, because the message opens and must be answered while btnNext is
    // still being handled.
    Script().AnswerMessage(mrOk);
    f["btnNext"].Click();
    EXPECT_EQ(LastCall().Text, u"Target directory \"" + missing + u"\" does not exist.");
    EXPECT_EQ(LastCall().Type, TMsgDlgType::mtInformation);
    EXPECT_EQ(LastCall().Caption, kSection);
    // A refused page keeps the dialog where it is and puts the focus on the field to correct; the
    // caption check confirms that the step did not change.
    EXPECT_EQ(f.FocusedControl, &f["cbDirectory"]);
    EXPECT_EQ(f.Caption, u"Lorq Migration Wizard - Step 3 of 5");
    f["cbDirectory"].TypeText(U(App));
    f["btnNext"].Click();
    EXPECT_EQ(f.Caption, u"Lorq Migration Wizard - Step 4 of 5");
    EXPECT_EQ(f["cbBackupDir"].Text, U(App / "RBackup"));
    EXPECT_TRUE(f["chkViewLog"].Enabled);
    // Viewing a log makes sense only if one is written, so the second box follows the first. The
    // second click turns the log on again for the run and the summary below.
    f["chkWriteLog"].Click();
    EXPECT_FALSE(f["chkViewLog"].Enabled);
    f["chkWriteLog"].Click();
    f["chkMakeBackup"].Click();
    EXPECT_FALSE(f["cbBackupDir"].Enabled);
    f["chkMakeBackup"].Click();
    EXPECT_TRUE(f["cbBackupDir"].Enabled);
    f["cbBackupDir"].TypeText(u"Bk"); // no full path: inside the chosen folder
    f["btnNext"].Click();
    EXPECT_EQ(f.Caption, u"Lorq Migration Wizard - Step 5 of 5");
    EXPECT_FALSE(f["btnNext"].Enabled);
    EXPECT_TRUE(f["btnFinish"].Enabled);
    EXPECT_EQ(f["lbSummary"].Caption, u"Mode: Replace BDE/ADO components\r\n\r\n"
                                      u"Scan destination: Folder \"" +
                                          U(App) + u"\"\r\n\r\nBackup dir: \"" + U(App / "Bk") +
                                          u"\"\r\n\r\nWrite log file\r\n\r\n");
    // Going back and forward again shows that the summary page can be left and re-entered before
    // the run.
    f["btnBack"].Click();
    EXPECT_EQ(f.Caption, u"Lorq Migration Wizard - Step 4 of 5");
    f["btnNext"].Click();
    f["btnFinish"].Click();
  });
  // This is for the message that reports the result. While the form is open, the answer for the
  // missing folder waits beside it; both are OK, so it does not matter which box takes which.
  Script().AnswerMessage(mrOk);
  Click();
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"form", "message", "message"}));
  EXPECT_EQ(LastCall().Text, u"Replace procedure was performed sucessfully.");
  EXPECT_NE(Slurp(App / "Main.pas").find("Query1: TMSQuery;"), std::string::npos);
  // The backup keeps the unit's name with a tilde in the extension and holds the text from before
  // the conversion.
  EXPECT_EQ(Slurp(App / "Bk" / "Main.~pas"), kBdeUnit);
  TRegistryIniFile ini = Ini();
  // The default passed to each read differs from the expected value, so a value that was never
  // stored fails the check instead of passing by accident.
  EXPECT_EQ(ini.ReadInteger(kSection, u"Dest", -1), 1);
  EXPECT_EQ(ini.ReadString(kSection, u"Directory", {}), U(App));
  EXPECT_EQ(ini.ReadString(kSection, u"DirHistory", {}), U(App));
  // The history keeps the backup folder as it was typed, while LastUndo below holds the full path
  // worked out from it.
  EXPECT_EQ(ini.ReadString(kSection, u"BackDirHistory", {}), u"Bk");
  EXPECT_TRUE(ini.ReadBool(kSection, u"ReplaceMode", false));
  EXPECT_EQ(ini.ReadString(kSection, u"LastUndo", {}), U(App / "Bk" / "RAvorod.reu"));

  // Opened again: the history and the last choices are back; a cancel changes nothing.
  Script().Reset();
  // Taken after the first run, so the comparison covers the converted files and the backup as well
  // as the sources.
  auto files = Snapshot(Root);
  Script().AnswerForm([&](TDialogForm& f) {
    EXPECT_EQ(f["cbDirectory"].Items, std::vector<String>{U(App)});
    EXPECT_EQ(f["cbDirectory"].Text, U(App));
    EXPECT_EQ(f["cbBackupDir"].Items, std::vector<String>{u"Bk"});
    EXPECT_EQ(f["edUndoFile"].Text, U(App / "Bk" / "RAvorod.reu"));
    f["btnCancel"].Click();
  });
  Click();
  EXPECT_EQ(Snapshot(Root), files);
}

// The backup folder as typed: a full path stands, anything else is taken inside the chosen
// folder, nothing at all is the chosen folder itself; a log to view is opened with the shell.
TEST_F(Wizard, TheBackupFolderAndTheLogToView) {
  Spit(App / "Main.pas", kBdeUnit);
  const fs::path elsewhere = Root / "elsewhere";
  const std::pair<String, String> cases[] = {
      {U(elsewhere), U(elsewhere)}, {u"sub/Bk", U(App / "sub" / "Bk")}, {u"", U(App)}};
  for (const auto& [typed, resolved] : cases) {
    // The previous round converted this unit, so the BDE text is written again; otherwise there
    // would be no BDE unit to back up and compare with.
    Spit(App / "Main.pas", kBdeUnit);
    Script().Reset();
    Script().AnswerForm([&](TDialogForm& f) {
      f["btnNext"].Click();
      f["btnNext"].Click();
      f["cbDirectory"].TypeText(U(App));
      f["btnNext"].Click();
      // The default backup folder is filled in when step 3 is left, so the test types over it only
      // now.
      f["cbBackupDir"].TypeText(typed);
      // Ticked once, it comes back ticked from the registry.
      EXPECT_EQ(f["chkViewLog"].Checked, typed != U(elsewhere));
      if (!f["chkViewLog"].Checked) f["chkViewLog"].Click();
      f["btnNext"].Click();
      EXPECT_NE(f["lbSummary"].Caption.find(u"Backup dir: \"" + resolved +
                                            u"\"\r\n\r\nWrite log file\r\n\r\n"
                                            u"View log afer replace\r\n\r\n"),
                String::npos)
          << StringToUtf8(f["lbSummary"].Caption);
      Script().AnswerMessage(mrOk);
      f["btnFinish"].Click();
    });
    Click();
    EXPECT_EQ(Slurp(fs::path(StringToUtf8(resolved)) / "Main.~pas"), kBdeUnit)
        << StringToUtf8(typed);
    // The log is opened before the final message appears, which is why it is entry 1 of the call
    // log.
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"form", "shell", "message"}));
    EXPECT_EQ(Script().Calls()[1].Text, U(App / "Wiz_Log.txt"));
    EXPECT_EQ(Script().Calls()[1].Caption, u"open");
    // Removes the backup so that a later round cannot pass on a file left by this one. Only the
    // file is deleted, since for the empty entry the resolved folder is App itself.
    fs::remove_all(fs::path(StringToUtf8(resolved)) / "Main.~pas");
  }
}

// The Browse buttons: the folder ones put the choice into their combo box (a backup folder
// browsed for is not replaced by the default one), the undo one opens in the folder of the edit.
TEST_F(Wizard, BrowseButtons) {
  // Step 3 lets only an existing folder through, so the one that is browsed for has to be there.
  fs::create_directories(App);
  const String picked = U(Root / "picked");
  Script().AnswerForm([&](TDialogForm& f) {
    f["rbModeRestore"].Click();
    f["btnNext"].Click();
    f["edUndoFile"].TypeText(U(App / "old.reu"));
    // The first argument says whether the user confirmed the file dialog, the second what was
    // chosen. The result differs from the typed old.reu, so the check below proves that the edit
    // was overwritten.
    Script().AnswerFile(true, U(App / "RBackup" / "RAvorod.reu"));
    f["btnBrowseUndo"].Click();
    EXPECT_EQ(LastCall().Kind, "open");
    EXPECT_EQ(f["edUndoFile"].Text, U(App / "RBackup" / "RAvorod.reu"));
    f["btnBack"].Click();
    f["rbModeReplace"].Click();
    f["btnNext"].Click();
    f["btnNext"].Click();
    Script().AnswerFile(true, U(App));
    f["btnBrowseDir"].Click();
    EXPECT_EQ(LastCall().Kind, "directory");
    EXPECT_EQ(LastCall().Text, u"Select directory");
    EXPECT_EQ(f["cbDirectory"].Text, U(App));
    f["btnNext"].Click();
    Script().AnswerFile(true, picked);
    f["btnBrowseBackup"].Click();
    EXPECT_EQ(f["cbBackupDir"].Text, picked);
    f["btnBack"].Click();
    f["btnNext"].Click(); // leaving step 3 again keeps the folder browsed for
    EXPECT_EQ(f["cbBackupDir"].Text, picked);
    Script().AnswerFile(false);
    f["btnBrowseBackup"].Click(); // cancelled: nothing changes
    EXPECT_EQ(f["cbBackupDir"].Text, picked);
    // The walk ends with a cancel, so no answer for a final message is needed.
    f["btnCancel"].Click();
  });
  Click();
}

// Ten folders in the history: the eleventh pushes the oldest out.
TEST_F(Wizard, TheHistoryKeepsTenFolders) {
  std::vector<String> dirs;
  for (int i = 0; i < 11; ++i) {
    dirs.push_back(U(App / ("d" + std::to_string(i))));
    fs::create_directories(App / ("d" + std::to_string(i)));
    Script().AnswerForm([&, i](TDialogForm& f) {
      f["btnNext"].Click();
      f["btnNext"].Click();
      f["cbDirectory"].TypeText(dirs[static_cast<size_t>(i)]);
      f["btnNext"].Click();
      f["chkMakeBackup"].Click();
      f["chkWriteLog"].Click();
      f["btnNext"].Click();
      f["btnFinish"].Click();
    });
    Script().AnswerMessage(mrOk);
    Click();
  }
  // Newest first and without the very first folder: rend() - 1 stops before dirs[0], so d10 down
  // to d1 remain, ten in all.
  std::vector<String> want(dirs.rbegin(), dirs.rend() - 1);
  std::vector<String> got;
  String history = Ini().ReadString(kSection, u"DirHistory", {});
  // Splits at each CR LF. For "a\r\nb" the first part ends at 1 and the next begins at 3; the last
  // part ends at size 4, which moves b to 6 and stops the loop. An empty history gives one empty
  // entry, which fails the comparison.
  for (size_t b = 0, e; b <= history.size(); b = e + 2) {
    e = history.find(u"\r\n", b);
    if (e == String::npos) e = history.size();
    got.push_back(history.substr(b, e - b));
  }
  EXPECT_EQ(got, want);
}

// Project mode, ADO, with a form changed in the designer: the save warning, the project saved
// first, the run, the open module reloaded with its new classes; then the restore, confirmed
// once and never again, which puts the files back and opens the project again.
TEST_F(Wizard, ProjectWalkWithAdoThenRestore) {
  WriteAdoProject();
  const String project = U(App / "Project1.dpr");
  ASSERT_TRUE(Host->OpenProject(project, true));
  ASSERT_TRUE(Host->OpenFile(U(App / "A.pas")));
  // The unit's module holds its form as file editor 1, which is why that index is asked for the
  // form editor interface.
  auto editor =
      Supports<IOTAFormEditor>(Host->FindModule(U(App / "A.pas"))->GetModuleFileEditor(1));
  ASSERT_TRUE(editor);
  // The new label exists only in the designer and marks the form as modified. Label1 can therefore
  // be in A.dfm later only if the wizard had the project saved before it converted the files.
  editor->Designer()->CreateComponent(FindClass("TLabel"), nullptr, 8, 8, 0, 0);
  ASSERT_TRUE(editor->Modified());
  const std::string unitB = Slurp(App / "B.pas");

  Script().AnswerForm([&](TDialogForm& f) {
    f["rbModeReplaceADO"].Click();
    EXPECT_EQ(f.Caption, u"Lorq Migration Wizard - Step 1 of 5");
    f["btnNext"].Click();
    EXPECT_TRUE(f["rbDestProject"].Enabled);
    EXPECT_TRUE(f["rbDestProject"].Checked);
    f["btnNext"].Click();
    EXPECT_EQ(f.Caption, u"Lorq Migration Wizard - Step 3 of 5");
    EXPECT_EQ(f["lbModules"].Items, (std::vector<String>{u"A.pas", u"B.pas"}));
    EXPECT_EQ(f["lbModules"].ItemChecked, (std::vector<bool>{true, true}));
    // With no unit checked the page must refuse to go on, in the same way as for a missing folder:
    // a message, and the focus back on the list.
    f["btnDeselectAll"].Click();
    Script().AnswerMessage(mrOk);
    f["btnNext"].Click();
    EXPECT_EQ(LastCall().Text, u"At least one unit should be selected.");
    EXPECT_EQ(f.FocusedControl, &f["lbModules"]);
    f["btnSelectAll"].Click();
    // Index 1 is B.pas in the sorted list, so only A.pas goes into the summary and the run.
    f["lbModules"].CheckItem(1, false);
    f["btnNext"].Click();
    EXPECT_EQ(f["cbBackupDir"].Text, U(App / "RBackup"));
    f["btnNext"].Click();
    EXPECT_EQ(f["lbSummary"].Caption, u"Mode: Replace BDE/ADO components\r\n\r\n"
                                      u"Scan destination: Current open project\r\n\r\n"
                                      u"Backup dir: \"" +
                                          U(App / "RBackup") +
                                          u"\"\r\n\r\nWrite log file\r\n\r\n"
                                          u"Units list:\r\nA.pas\r\n");
    // What comes after the dialog closes.
    Script().AnswerForm([&](TDialogForm& f) {
      EXPECT_EQ(f.Caption, kSection);
      EXPECT_EQ(f["lblWarn"].Caption, u"Current project will be saved. Continue?");
      EXPECT_EQ(f["lblNote"].Caption, u"Project forms will be hidden.");
      f["btnYes"].Click();
    });
    Script().AnswerMessage(mrOk);
    f["btnFinish"].Click();
  });
  Click();
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"form", "message", "form", "message"}));
  EXPECT_EQ(LastCall().Text, u"Replace procedure was performed sucessfully.");
  // The designer's change was saved before the run and converted with the rest.
  std::string formA = Slurp(App / "A.dfm");
  EXPECT_NE(formA.find("Query1: TMSQuery"), std::string::npos) << formA;
  EXPECT_NE(formA.find("Label1: TLabel"), std::string::npos) << formA;
  EXPECT_EQ(Slurp(App / "B.pas"), unitB); // not chosen
  // The open module was reloaded from the converted files.
  auto reloaded =
      Supports<IOTAFormEditor>(Host->FindModule(U(App / "A.pas"))->GetModuleFileEditor(1));
  ASSERT_TRUE(reloaded);
  // A different editor object shows that the module was opened anew from the disk and not changed
  // in place.
  EXPECT_NE(reloaded.Get(), editor.Get());
  EXPECT_FALSE(reloaded->Modified());
  EXPECT_EQ(reloaded->FindComponent(u"Query1")->ComponentType(), u"TMSQuery");
  TRegistryIniFile ini = Ini();
  // Still true, as "don't ask again" was not ticked in this confirmation. The restore below ticks
  // it and finds its own value, RestoreDirWarn, false.
  EXPECT_TRUE(ini.ReadBool(kSection, u"ReplaceProjWarn", false));
  const String undo = ini.ReadString(kSection, u"LastUndo", {});
  EXPECT_EQ(undo, U(App / "RBackup" / "RAvorod.reu"));
  // The backup was made after the save, so it contains the label too. It is kept as the expected
  // result of the restore, because the A.dfm first written to disk is not what comes back.
  const std::string savedFormA = Slurp(App / "RBackup" / "A.~dfm");
  EXPECT_NE(savedFormA.find("Label1: TLabel"), std::string::npos);

  // Opened again: an ADO replace comes back as a replace, not as a restore, and not as ADO.
  Script().Reset();
  Script().AnswerForm([&](TDialogForm& f) {
    EXPECT_TRUE(f["rbModeReplace"].Checked);
    EXPECT_FALSE(f["rbModeReplaceADO"].Checked);
    EXPECT_FALSE(f["rbModeRestore"].Checked);
    // Closes the window without any of its buttons, which starts no run and needs no further
    // answer.
    f.Close();
  });
  Click();

  // The same undo file is used twice. The first round ticks "don't ask again"; the second queues
  // no answer for a confirmation, because none may appear, and restores over files that are
  // already restored.
  for (int round = 0; round < 2; ++round) {
    Script().Reset();
    Script().AnswerForm([&](TDialogForm& f) {
      f["rbModeRestore"].Click();
      EXPECT_EQ(f.Caption, u"Lorq Migration Wizard - Step 1 of 3");
      f["btnNext"].Click();
      EXPECT_EQ(f.Caption, u"Lorq Migration Wizard - Step 2 of 3");
      EXPECT_EQ(f["edUndoFile"].Text, undo);
      // An empty field disables Next, whereas a name with no file behind it is refused only when
      // Next is clicked.
      f["edUndoFile"].TypeText({});
      EXPECT_FALSE(f["btnNext"].Enabled);
      f["edUndoFile"].TypeText(u"nowhere.reu");
      Script().AnswerMessage(mrOk);
      f["btnNext"].Click();
      EXPECT_EQ(LastCall().Text, u"Undo file \"nowhere.reu\" does not exist.");
      EXPECT_EQ(f.FocusedControl, &f["edUndoFile"]);
      f["edUndoFile"].TypeText(undo);
      f["btnNext"].Click();
      EXPECT_EQ(f.Caption, u"Lorq Migration Wizard - Step 3 of 3");
      EXPECT_EQ(f["lbSummary"].Caption,
                u"Mode: Restore original files from backup\r\n\r\nUndo file: \"" + undo +
                    u"\"\r\n\r\n");
      f["btnBack"].Click();
      EXPECT_EQ(f.Caption, u"Lorq Migration Wizard - Step 2 of 3");
      f["btnNext"].Click();
      if (round == 0)
        Script().AnswerForm([&](TDialogForm& f) {
          EXPECT_EQ(f["lblWarn"].Caption, u"Old files will be restored from backup. Continue?");
          EXPECT_EQ(f["lblNote"].Caption, u"Current project will be closed.");
          f["chkDontAsk"].Click();
          f["btnYes"].Click();
        });
      Script().AnswerMessage(mrOk);
      f["btnFinish"].Click();
    });
    Click();
    EXPECT_EQ(LastCall().Text, u"Files were succefully restored.");
    // The unit must match its first version exactly, while the form is compared with the backup
    // that includes the saved label.
    EXPECT_EQ(Slurp(App / "A.pas"), Fill(kAdoUnit, "A"));
    EXPECT_EQ(Slurp(App / "A.dfm"), savedFormA);
    // The project is open again, in a group of its own.
    ASSERT_TRUE(Host->GetActiveProject());
    EXPECT_EQ(Host->GetActiveProject()->FileName(), project);
    EXPECT_FALSE(Ini().ReadBool(kSection, u"RestoreDirWarn", true));
  }
}

// Cancelling on any page, or refusing the confirmation, leaves every file and the registry as
// they were.
TEST_F(Wizard, CancellingOnEveryPageChangesNothing) {
  WriteAdoProject();
  // An empty file is enough, as the page only checks that it exists and no restore is carried out
  // in this test.
  Spit(App / "RBackup" / "RAvorod.reu", "");
  ASSERT_TRUE(Host->OpenProject(U(App / "Project1.dpr"), true));
  // Taken after the project is opened, so that whatever opening writes belongs to the baseline.
  const auto files = Snapshot(Root);
  using Walk = std::function<void(TDialogForm&)>;
  // Each Walk is one user action, and a case strings them together from the first page on. For
  // example next, folder, next, dir, next goes to step 2, picks the folder, goes to step 3, types
  // the path and arrives at step 4.
  const Walk next = [](TDialogForm& f) { f["btnNext"].Click(); };
  const Walk restore = [](TDialogForm& f) { f["rbModeRestore"].Click(); };
  const Walk undo = [&](TDialogForm& f) {
    f["edUndoFile"].TypeText(U(App / "RBackup" / "RAvorod.reu"));
  };
  const Walk folder = [](TDialogForm& f) { f["rbDestFolder"].Click(); };
  const Walk dir = [&](TDialogForm& f) { f["cbDirectory"].TypeText(U(App)); };
  struct Case {
    // The end of the expected caption. It proves that the steps led to the intended page before
    // the dialog is cancelled or finished.
    const char* Page;
    std::vector<Walk> Steps;
    bool Confirm = false; // reach the confirmation and say No there
  } const cases[] = {
      {"1 of 5", {}},
      {"2 of 3", {restore, next}},
      {"3 of 3", {restore, next, undo, next}},
      {"2 of 5", {next}},
      {"3 of 5", {next, next}},
      {"3 of 5", {next, folder, next}},
      {"4 of 5", {next, next, next}},
      {"4 of 5", {next, folder, next, dir, next}},
      {"5 of 5", {next, next, next, next}},
      {"5 of 5", {next, folder, next, dir, next, next}},
      {"5 of 5", {next, next, next, next}, true},
      {"3 of 3", {restore, next, undo, next}, true},
  };
  for (const auto& c : cases) {
    Script().Reset();
    Script().AnswerForm([&](TDialogForm& f) {
      for (const auto& step : c.Steps)
        step(f);
      EXPECT_EQ(f.Caption, u"Lorq Migration Wizard - Step " + Utf8ToString(c.Page)) << c.Page;
      if (c.Confirm)
        f["btnFinish"].Click();
      else
        f["btnCancel"].Click();
    });
    // Queued after the wizard's handler, since the confirmation is the second form to open.
    if (c.Confirm) Script().AnswerForm([](TDialogForm& f) { f["btnNo"].Click(); });
    Click();
    // Checked within the loop, because the Reset at the start of the next case would wipe an
    // answer that was left over.
    EXPECT_EQ(Script().Unanswered(), 0u) << c.Page;
    EXPECT_EQ(Snapshot(Root), files) << c.Page;
    // A cancelled dialog saves nothing; one closed with Finish keeps its state even when the
    // run is refused afterwards.
    EXPECT_EQ(Ini().ValueExists(kSection, u"DirHistory"), c.Confirm) << c.Page;
    // Saying No to the confirmation must not store anything about asking again.
    EXPECT_FALSE(Ini().ValueExists(kSection, u"ReplaceProjWarn")) << c.Page;
    // A confirmed case has stored its state. Without this the next case would start from those
    // choices, and its check for a missing history would fail.
    TRegistryIniFile::ClearUserRegistry();
  }
  // A refused restore left the project open.
  EXPECT_TRUE(Host->GetActiveProject());
}

} // namespace
