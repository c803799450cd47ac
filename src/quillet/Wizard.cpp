// The wizard dialog, its ADO variant and the confirmation before a run.
#include "quillet/Wizard.h"

#include <algorithm>
#include <filesystem>

#include "quillet/ReplaceExpert.h"
#include "rtl/Strings.h"

namespace lorq {

namespace fs = std::filesystem;

namespace {

// Line break for text this dialog builds: the summary, the stored histories and the module list.
// Lines() accepts a lone CR or LF as well.
const char16_t* const kLineBreak = u"\r\n";

// Splits text at CR or LF and drops empty pieces, so a CR LF pair yields no blank entry and empty
// text yields an empty list. The loop runs one step past the last character so that a final line
// without a break is kept too. For "a", CR, LF, "b": the CR at index 1 pushes "a", the LF at index
// 2 finds nothing since b is already 2, and the end at index 4 pushes "b".
std::vector<String> Lines(const String& text) {
  std::vector<String> out;
  size_t b = 0;
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == u'\r' || text[i] == u'\n') {
      if (i > b) out.push_back(text.substr(b, i - b));
      b = i + 1;
    }
  return out;
}

// Puts the break between entries only, with none at the end. Lines() turns the result back into
// the same list as long as no entry is empty or holds a line break itself.
String JoinLines(const std::vector<String>& lines) {
  String out;
  for (size_t i = 0; i < lines.size(); ++i)
    out += (i ? kLineBreak : u"") + lines[i];
  return out;
}

// Paths are built from UTF-8 narrow strings, and the callers convert back with Utf8ToString. Both
// directions have to use the same encoding, or names outside ASCII would change on the way.
fs::path PathOf(const String& s) {
  return fs::path(StringToUtf8(s));
}

String Join(const String& folder, const String& name) {
  return Utf8ToString(FileUtils::JoinPath(PathOf(folder), StringToUtf8(name)).string());
}

// Checks one radio button and clears the others that share its parent; buttons on other sheets
// keep their state. It sets the flags without calling OnClick, so a caller that changes the mode
// needs UpdateCaption or ShowPage afterwards for the title to follow.
void CheckRadio(TDialogControl& radio, const TDialogForm& form) {
  for (const auto& c : form.Controls())
    if (c->ClassName == "TRadioButton" && c->Parent == radio.Parent) c->Checked = c.get() == &radio;
}

} // namespace

// Builds the whole control tree once; later code finds the controls by these names, so renaming
// one means changing each lookup too. The handlers capture this, which ties them to the form
// object staying at its address.
TWizardForm::TWizardForm() {
  TDialogForm& f = FForm;
  f.ClientWidth = 468;
  f.ClientHeight = 324;
  f.Add("TImage", "imgWizard", nullptr, {}, 7, 7, 122, 262);
  TDialogControl& pages = f.Add("TPageControl", "pcWizard", nullptr, {}, 129, 2, 338, 271);
  // The order must match TPage: the loop stores each sheet under its index, and ShowPage picks the
  // sheet by page value. The table in UpdateCaption depends on the same order.
  const char* const sheets[] = {"Step1Sheet",     "Step2RestoreSheet", "Step2ReplaceSheet",
                                "Step3ProjSheet", "Step3DirSheet",     "Step4Sheet",
                                "FinalStepSheet"};
  for (int i = 0; i < PageCount; ++i)
    FSheets[i] = &f.Add("TTabSheet", sheets[i], &pages, {}, 0, 0, 330, 261);
  f.Add("TBevel", "bvButtons", nullptr, {}, 7, 281, 454, 2);
  f.Add("TButton", "btnBack", nullptr, u"< Back", 126, 291, 75, 25).OnClick = [this] { Back(); };
  f.Add("TButton", "btnNext", nullptr, u"Next >", 208, 291, 75, 25).OnClick = [this] { Next(); };
  TDialogControl& finish = f.Add("TButton", "btnFinish", nullptr, u"Finish", 305, 291, 75, 25);
  finish.ModalResult = mrOk;
  finish.OnClick = [this] { Finish(); };
  f.Add("TButton", "btnCancel", nullptr, u"Cancel", 386, 291, 75, 25).ModalResult = mrCancel;

  TDialogControl* s = FSheets[Step1];
  f.Add("TLabel", "lbWelcome", s, u"Welcome to Migration Wizard", 8, 8, 314, 20);
  f.Add("TLabel", "Label2", s, {}, 8, 36, 314, 80);
  f.Add("TLabel", "lbStep1", s, u"Step 1 - Select mode", 8, 150, 314, 13);
  f.Add("TLabel", "lbNote1", s,
        u"If any problem occurs during the migration process, you can restore your project from "
        u"backup files. However, it is highly recommended to make a reserved copy of your "
        u"project before running the migration process.",
        8, 90, 314, 56);
  TDialogControl& replace =
      f.Add("TRadioButton", "rbModeReplace", s, u"&Replace BDE components", 16, 170, 300, 17);
  replace.Checked = true;
  replace.OnClick = [this] { UpdateCaption(); };
  f.Add("TRadioButton", "rbModeRestore", s, u"R&estore original files from backup", 16, 192, 300,
        17)
      .OnClick = [this] { UpdateCaption(); };

  s = FSheets[Step2Restore];
  f.Add("TLabel", "lbStep2Restore", s, u"Step 2 - Select backup file", 8, 8, 314, 13);
  f.Add("TLabel", "lbNote2Restore", s,
        u"Note: Backup file is created while replacing if 'Make backup' option is selected.", 8, 30,
        314, 30);
  f.Add("TLabel", "lbUndoFile", s, u"&Backup file:", 8, 72, 60, 13);
  f.Add("TEdit", "edUndoFile", s, {}, 8, 88, 230, 21);
  // The variable start goes in as the folder to open and comes back as the chosen file. The edit
  // is changed only when the dialog reports success, so cancelling keeps the old name.
  f.Add("TButton", "btnBrowseUndo", s, u"Bro&wse...", 246, 86, 75, 25).OnClick = [this] {
    String name = FForm["edUndoFile"].Text;
    // The dialog opens in the folder of what the edit names.
    String start = Utf8ToString(PathOf(name).parent_path().string());
    if (TDialogScript::Instance().OpenDialog(u"Undo files (*.reu)|*.reu|All files (*.*)|*.*",
                                             start))
      FForm["edUndoFile"].Text = start;
  };

  s = FSheets[Step2Replace];
  f.Add("TLabel", "lbStep2Replace", s, u"Step 2 - Select location of files to search", 8, 8, 314,
        13);
  f.Add("TLabel", "lbNote2Replace", s,
        u"Note: Using 'Current open project' option gives more information about files.", 8, 30,
        314, 30);
  f.Add("TRadioButton", "rbDestProject", s, u"&Current open project", 16, 72, 300, 17).Checked =
      true;
  f.Add("TRadioButton", "rbDestFolder", s, u"&Disk folder", 16, 94, 300, 17);

  s = FSheets[Step3Proj];
  f.Add("TLabel", "lbStep3Proj", s, u"Step 3 - Select units to replace components", 8, 8, 314, 13);
  f.Add("TCheckListBox", "lbModules", s, {}, 8, 28, 230, 225);
  f.Add("TButton", "btnSelectAll", s, u"Select All", 246, 28, 75, 25).OnClick = [this] {
    auto& list = FForm["lbModules"];
    // Uses assign instead of setting flags one by one, so that ItemChecked ends up exactly as long
    // as Items. Summary and Finish index both with the same i.
    list.ItemChecked.assign(list.Items.size(), true);
  };
  f.Add("TButton", "btnDeselectAll", s, u"Deselect All", 246, 58, 75, 25).OnClick = [this] {
    auto& list = FForm["lbModules"];
    list.ItemChecked.assign(list.Items.size(), false);
  };

  s = FSheets[Step3Dir];
  f.Add("TLabel", "lbStep3Dir", s, u"Step 3 - Select folder to search units", 8, 8, 314, 13);
  f.Add("TLabel", "lbDirectory", s, u"Target &folder:", 8, 40, 80, 13);
  f.Add("TComboBox", "cbDirectory", s, {}, 8, 56, 230, 21);
  f.Add("TButton", "btnBrowseDir", s, u"&Browse...", 246, 54, 75, 25).OnClick = [this] {
    BrowseFolder("cbDirectory", false);
  };
  f.Add("TCheckBox", "chkSubDirs", s, u"Include &subfolders", 8, 88, 200, 17);

  s = FSheets[Step4];
  f.Add("TLabel", "lbStep4", s, u"Step 4 - Set advanced options", 8, 8, 314, 13);
  f.Add("TLabel", "lbBackupDir", s, u"Backup &folder:", 8, 40, 80, 13);
  // Once the user edits the folder, SetDefaultBackupDir stops replacing it. BrowseFolder sets the
  // same flag for a folder picked through the button.
  f.Add("TComboBox", "cbBackupDir", s, {}, 8, 56, 230, 21).OnChange = [this] {
    FBackupDirEdited = true;
  };
  f.Add("TButton", "btnBrowseBackup", s, u"&Browse...", 246, 54, 75, 25).OnClick = [this] {
    BrowseFolder("cbBackupDir", true);
  };
  f.Add("TCheckBox", "chkMakeBackup", s, u"&Make backup", 8, 92, 200, 17).Checked = true;
  f.Add("TCheckBox", "chkWriteLog", s, u"&Write log", 8, 114, 200, 17).Checked = true;
  f.Add("TCheckBox", "chkViewLog", s, u"View log after replace", 24, 136, 200, 17);
  f.Add("TLabel", "lbLogNote", s,
        u"Note: Log file will be placed in project folder or target folder you selected.", 8, 164,
        314, 30);

  s = FSheets[FinalStep];
  f.Add("TLabel", "lbStep5", s, u"Step 5 - Start units converting", 8, 8, 314, 13);
  f.Add("TLabel", "lbSummaryTitle", s, u"Summary:", 8, 28, 60, 13);
  TDialogControl& box = f.Add("TScrollBox", "sbSummary", s, {}, 8, 44, 314, 160);
  f.Add("TLabel", "lbSummary", &box, {}, 4, 4, 290, 150);
  f.Add("TLabel", "lbFinalNote", s,
        u"If you want to review or change any settings, click Back. Otherwise click Finish to "
        u"start replacing.",
        8, 212, 314, 30);

  f.OnShow = [this] { Showing(); };
  f.OnUpdate = [this] { UpdateActions(); };
  // FillUnitList leaves a list that has entries alone, so it must be emptied here for the next
  // showing to read the project's units again. The units chosen for the run are held separately in
  // the ModuleList option.
  f.OnClose = [this] {
    FForm["lbModules"].Items.clear();
    FForm["lbModules"].ItemChecked.clear();
  };
  ShowPage(Step1);
}

// 100 stands for restore and 0 for replace; the ADO variant adds 1 for its own replace mode.
int TWizardForm::GetWizardMode() const {
  return RestoreMode() ? 100 : 0;
}

void TWizardForm::SetLabel2Caption(const String& sourceName, const String& productName) {
  FForm["Label2"].Caption =
      Format(u"Wizard facilitates converting your application to %s. It replaces all standard %s "
             u"components to corresponding %s components. You may need to make some changes "
             u"manually to compile your application successfully.",
             productName, sourceName, productName);
}

// Current values serve as defaults for the position, mode and undo file, so a missing entry
// changes nothing there. The two histories default to empty text, which Lines() turns into an
// empty list.
void TWizardForm::LoadState(const TRegistryIniFile& ini, const String& section) {
  FForm.Left = ini.ReadInteger(section, u"Left", FForm.Left);
  FForm.Top = ini.ReadInteger(section, u"Top", FForm.Top);
  FForm["cbDirectory"].Items = Lines(ini.ReadString(section, u"DirHistory", {}));
  FForm["cbBackupDir"].Items = Lines(ini.ReadString(section, u"BackDirHistory", {}));
  bool replace = ini.ReadBool(section, u"ReplaceMode", !RestoreMode());
  // Going through CheckRadio clears the sibling buttons as well. The stored flag only tells
  // replace from restore, so in the ADO variant a stored replace comes back as rbModeReplace.
  CheckRadio(FForm[replace ? "rbModeReplace" : "rbModeRestore"], FForm);
  FForm["edUndoFile"].Text = ini.ReadString(section, u"LastUndo", FForm["edUndoFile"].Text);
}

void TWizardForm::SaveState(TRegistryIniFile& ini, const String& section) const {
  ini.WriteInteger(section, u"Left", FForm.Left);
  ini.WriteInteger(section, u"Top", FForm.Top);
  ini.WriteString(section, u"DirHistory", JoinLines(FForm["cbDirectory"].Items));
  ini.WriteString(section, u"BackDirHistory", JoinLines(FForm["cbBackupDir"].Items));
  // Replace or restore: an ADO replace is a replace too, so that it does not come back as a
  // restore when the dialog opens again.
  ini.WriteBool(section, u"ReplaceMode", !RestoreMode());
  // After a restore the undo file just used is the one to offer again: the backup folder of
  // a restore run was never chosen and would name a file that is not there.
  String undo;
  // A replace without backup leaves undo empty, and that empty value is written too, so an older
  // undo file is not offered after a run that made none.
  if (RestoreMode())
    undo = FForm["edUndoFile"].Text;
  else if (FForm["chkMakeBackup"].Checked)
    undo = Join(ResolvedBackupDir(), u"RAvorod.reu");
  ini.WriteString(section, u"LastUndo", undo);
}

// Loads the shared options into the controls each time the dialog is shown. The project name is
// read first because the destination buttons here, and BaseFolder later, depend on it.
void TWizardForm::Showing() {
  FProjectName = TIDEUtils::GetProjectName();
  TDialogControl& project = FForm["rbDestProject"];
  project.Enabled = !FProjectName.empty();
  // Without an open project the folder button is selected even if the options say sdProject. The
  // option itself stays as it is until Finish.
  bool toProject = !FProjectName.empty() && FReplaceOptions->Dest == TSearchDestination::sdProject;
  CheckRadio(FForm[toProject ? "rbDestProject" : "rbDestFolder"], FForm);
  FForm["cbDirectory"].Text = FReplaceOptions->Directory;
  FForm["chkSubDirs"].Checked = FReplaceOptions->IncludeSubDirs;
  FForm["cbBackupDir"].Text.clear();
  FForm["chkMakeBackup"].Checked = FReplaceOptions->MakeBackup;
  FForm["chkWriteLog"].Checked = FReplaceOptions->WriteLog;
  FForm["chkViewLog"].Checked = FReplaceOptions->ViewLog;
  // Besides returning to the first page, this refreshes the title, which the CheckRadio calls and
  // LoadState leave untouched.
  ShowPage(Step1);
}

// Page changes go through here so that FPage, the visible sheet and the step number in the title
// stay in agreement.
void TWizardForm::ShowPage(TPage page) {
  FPage = page;
  FForm["pcWizard"].SetActivePage(FSheets[page]);
  UpdateCaption();
}

void TWizardForm::UpdateCaption() {
  // Indexed by TPage. The two step 2 pages are alternatives, as are the two step 3 pages, so seven
  // pages make five steps, hence PageCount - 2 below. A restore visits only Step1, Step2Restore
  // and FinalStep, so there the last page counts as 3 of 3.
  static const int steps[PageCount] = {1, 2, 2, 3, 3, 4, 5};
  bool restore = RestoreMode();
  int step = FPage == FinalStep && restore ? 3 : steps[FPage];
  int count = restore ? 3 : PageCount - 2;
  FForm.Caption = Format(u"%s Migration Wizard - Step %d of %d", FProductName, step, count);
}

// Derives the enabled states from the current page and controls. It only asks whether a path is
// empty; whether the path exists is checked in Next, which can explain the refusal.
void TWizardForm::UpdateActions() {
  TDialogForm& f = FForm;
  f["btnBack"].Enabled = FPage != Step1;
  f["btnFinish"].Enabled = FPage == FinalStep;
  bool next = FPage != FinalStep;
  if (FPage == Step2Restore) next = !f["edUndoFile"].Text.empty();
  if (FPage == Step3Dir) next = !f["cbDirectory"].Text.empty();
  f["btnNext"].Enabled = next;
  bool backup = f["chkMakeBackup"].Checked;
  for (const char* c : {"lbBackupDir", "cbBackupDir", "btnBrowseBackup"})
    f[c].Enabled = backup;
  bool log = f["chkWriteLog"].Checked;
  for (const char* c : {"chkViewLog", "lbLogNote"})
    f[c].Enabled = log;
}

// Checks the current page before leaving it. When a check fails, the user gets a message, the
// focus moves to the control to correct and the page stays. Anything the next page displays is
// filled in before ShowPage.
void TWizardForm::Next() {
  TDialogForm& f = FForm;
  auto& script = TDialogScript::Instance();
  switch (FPage) {
  case Step1:
    ShowPage(RestoreMode() ? Step2Restore : Step2Replace);
    break;
  case Step2Restore: {
    String file = f["edUndoFile"].Text;
    std::error_code ec;
    // The error_code overload returns false instead of throwing, so a path that cannot be examined
    // gets the same message as a missing file.
    if (fs::is_regular_file(PathOf(file), ec)) {
      f["lbSummary"].Caption = Summary(true);
      ShowPage(FinalStep);
    } else {
      script.MessageDlg(Format(u"Undo file \"%s\" does not exist.", file),
                        TMsgDlgType::mtInformation, mbOK, FReplaceOptions->Caption());
      f.FocusedControl = &f["edUndoFile"];
    }
    break;
  }
  case Step2Replace:
    if (f["rbDestProject"].Checked) {
      FillUnitList();
      ShowPage(Step3Proj);
    } else {
      ShowPage(Step3Dir);
    }
    break;
  case Step3Proj: {
    const auto& checked = f["lbModules"].ItemChecked;
    // An empty list fails this test too, so a project without .pas units cannot get past this
    // page.
    if (std::find(checked.begin(), checked.end(), true) == checked.end()) {
      script.MessageDlg(u"At least one unit should be selected.", TMsgDlgType::mtInformation, mbOK);
      f.FocusedControl = &f["lbModules"];
    } else {
      // Has to run before Step4 is shown, and after the destination is settled, because the
      // default is built from BaseFolder.
      SetDefaultBackupDir();
      ShowPage(Step4);
    }
    break;
  }
  case Step3Dir: {
    String dir = f["cbDirectory"].Text;
    std::error_code ec;
    if (fs::is_directory(PathOf(dir), ec)) {
      SetDefaultBackupDir();
      ShowPage(Step4);
    } else {
      script.MessageDlg(Format(u"Target directory \"%s\" does not exist.", dir),
                        TMsgDlgType::mtInformation, mbOK, FReplaceOptions->Caption());
      f.FocusedControl = &f["cbDirectory"];
    }
    break;
  }
  case Step4:
    // The summary is a snapshot of the controls. Going back and changing a setting is picked up
    // because the only way forward passes through here again.
    f["lbSummary"].Caption = Summary(false);
    ShowPage(FinalStep);
    break;
  default:
    break;
  }
}

// Retraces the branch Next took by reading the same radio buttons, so no history of visited pages
// is kept.
void TWizardForm::Back() {
  switch (FPage) {
  case Step2Restore:
  case Step2Replace:
    ShowPage(Step1);
    break;
  case Step3Proj:
  case Step3Dir:
    ShowPage(Step2Replace);
    break;
  case Step4:
    ShowPage(FForm["rbDestProject"].Checked ? Step3Proj : Step3Dir);
    break;
  case FinalStep:
    ShowPage(RestoreMode() ? Step2Restore : Step4);
    break;
  default:
    break;
  }
}

void TWizardForm::FillUnitList() {
  TDialogControl& list = FForm["lbModules"];
  // Keeps the user's check marks when they go Back and then Next again; refilling would tick every
  // unit anew.
  if (!list.Items.empty()) return;
  for (int i = 0; i < TIDEUtils::GetUnitCount(); ++i) {
    String name = TIDEUtils::GetUnitName(i);
    // The extension is compared in upper case, so Main.pas and MAIN.PAS both qualify. Only the
    // file name goes into the list, without its folder, which is the form ModuleList uses.
    if (UpperCase(name).ends_with(u".PAS"))
      list.Items.push_back(Utf8ToString(PathOf(name).filename().string()));
  }
  std::stable_sort(list.Items.begin(), list.Items.end(), [](const String& a, const String& b) {
    return AnsiUpperCase(a) < AnsiUpperCase(b);
  });
  // Every unit starts out selected. This comes after the sort because sorting moves Items alone
  // and would not carry flags along.
  list.ItemChecked.assign(list.Items.size(), true);
}

// The folder that backup paths are relative to: the one holding the project file, or the target
// folder as typed.
String TWizardForm::BaseFolder() const {
  if (FForm["rbDestProject"].Checked)
    return Utf8ToString(PathOf(FProjectName).parent_path().string());
  return FForm["cbDirectory"].Text;
}

// Until the user picks a folder, the default is worked out again on each call and so follows a
// changed destination. For a project file /work/app/Main.dpr it is /work/app/RBackup.
void TWizardForm::SetDefaultBackupDir() {
  if (!FBackupDirEdited) FForm["cbBackupDir"].Text = Join(BaseFolder(), u"RBackup");
}

String TWizardForm::ResolvedBackupDir() const {
  const String& text = FForm["cbBackupDir"].Text;
  // A full path stands; anything else is taken inside the folder the destination names.
  if (!text.empty() && PathOf(text).is_absolute()) return text;
  // Empty text means the base folder itself. With /work/app as base, "Old" gives /work/app/Old.
  return text.empty() ? BaseFolder() : Join(BaseFolder(), text);
}

String TWizardForm::Summary(bool restore) const {
  const String lb2 = String(kLineBreak) + kLineBreak;
  if (restore)
    return u"Mode: " + String(u"Restore original files from backup") + lb2 +
           Format(u"Undo file: \"%s\"", FForm["edUndoFile"].Text) + lb2;
  bool project = FForm["rbDestProject"].Checked;
  String s = u"Mode: " + Format(u"Replace %s components", FReplaceOptions->SourceName()) + lb2;
  s += u"Scan destination: " +
       (project ? String(u"Current open project")
                : Format(u"Folder \"%s\"", FForm["cbDirectory"].Text)) +
       lb2;
  if (FForm["chkMakeBackup"].Checked) s += Format(u"Backup dir: \"%s\"", ResolvedBackupDir()) + lb2;
  if (FForm["chkWriteLog"].Checked) {
    s += u"Write log file" + lb2;
    // Nested because the log can only be viewed if it is written: a tick left in the disabled
    // chkViewLog box does not show up in the summary.
    if (FForm["chkViewLog"].Checked) s += u"View log afer replace" + lb2;
  }
  if (project) {
    s += String(u"Units list:") + kLineBreak;
    const auto& list = FForm["lbModules"];
    for (size_t i = 0; i < list.Items.size(); ++i)
      if (list.ItemChecked[i]) s += list.Items[i] + kLineBreak;
  }
  return s;
}

// Copies the dialog's choices into the shared options, which is how they reach the replacer, then
// updates the folder histories that SaveState stores.
void TWizardForm::Finish() {
  TDialogForm& f = FForm;
  TReplaceOptions& o = *FReplaceOptions;
  if (f["rbDestProject"].Checked) {
    o.Dest = TSearchDestination::sdProject;
    auto& list = f["lbModules"];
    std::vector<String> kept;
    for (size_t i = 0; i < list.Items.size(); ++i)
      if (list.ItemChecked[i]) kept.push_back(list.Items[i]);
    // Items and ItemChecked shrink together, so the list holds just the chosen units, all checked,
    // in step with ModuleList.
    list.Items = kept;
    list.ItemChecked.assign(kept.size(), true);
    o.ModuleList = JoinLines(kept);
  } else {
    o.Dest = TSearchDestination::sdDirectory;
  }
  o.Directory = f["cbDirectory"].Text;
  o.IncludeSubDirs = f["chkSubDirs"].Checked;
  o.MakeBackup = f["chkMakeBackup"].Checked;
  o.WriteLog = f["chkWriteLog"].Checked;
  o.ViewLog = f["chkViewLog"].Checked;
  // Stores the resolved path instead of the typed text, so whoever reads the option need not know
  // the base folder.
  o.BackupDir = ResolvedBackupDir();
  for (const char* name : {"cbDirectory", "cbBackupDir"}) {
    TDialogControl& combo = f[name];
    // Empty text and folders already listed are skipped; a known folder keeps its place and does
    // not move to the front. The comparison is exact, so a difference in case counts as a new
    // folder.
    if (combo.Text.empty() ||
        std::find(combo.Items.begin(), combo.Items.end(), combo.Text) != combo.Items.end())
      continue;
    combo.Items.insert(combo.Items.begin(), combo.Text);
    // A new entry goes to the front, and at most ten are kept: with ten present, the insertion
    // makes eleven and the last one is dropped.
    if (combo.Items.size() > 10) combo.Items.pop_back();
  }
}

// The dir variable carries the starting folder in and the selection out. On cancel neither the
// combo nor the edited flag changes.
void TWizardForm::BrowseFolder(const char* combo, bool backup) {
  String dir = FForm[combo].Text;
  if (!TDialogScript::Instance().SelectDirectory(u"Select directory", dir)) return;
  FForm[combo].Text = dir;
  if (backup) FBackupDirEdited = true;
}

// ---- the ADO variant ----

TMSWizardForm::TMSWizardForm() {
  // The base constructor has already built the sheet, so its controls are only moved here. The
  // three buttons end up at 186, 208 and 230, with the ADO one in the middle.
  TDialogControl* s = &Sheet(Step1);
  FForm["lbStep1"].Top = 169;
  FForm["rbModeReplace"].Top = 186;
  FForm["rbModeRestore"].Top = 230;
  FForm.Add("TRadioButton", "rbModeReplaceADO", s, u"Replace &ADO components", 16, 208, 300, 17)
      .OnClick = [this] { ShowPage(Step1); };
}

// Restore is tested first and gives the same 100 as the base class; 1 tells the ADO replace from
// the BDE replace.
int TMSWizardForm::GetWizardMode() const {
  if (RestoreMode()) return 100;
  return FForm["rbModeReplaceADO"].Checked ? 1 : 0;
}

void TMSWizardForm::Showing() {
  TWizardForm::Showing();
  FForm["rbModeReplace"].Caption = u"&Replace BDE components";
}

// ---- the confirmation ----

bool ConfirmRun(const String& caption, bool project, const String& productName, bool restore) {
  // Each combination of action and destination has its own registry value, such as ReplaceProjWarn
  // or RestoreDirWarn, so silencing one question leaves the other three in place.
  String value = String(restore ? u"Restore" : u"Replace") + (project ? u"Proj" : u"Dir") + u"Warn";
  TRegistryIniFile ini(u"Software\\Halvor\\" + productName);
  // A missing value reads as true and the question is asked. A stored false means the user opted
  // out, and the run counts as confirmed without a dialog.
  if (!ini.ReadBool(caption, value, true)) return true;
  TDialogForm f;
  f.Caption = caption;
  f.ClientWidth = 302;
  f.ClientHeight = 143;
  f.Add("TImage", "imgQuestion", nullptr, {}, 7, 15, 32, 32);
  f.Add("TLabel", "lblWarn", nullptr,
        restore ? u"Old files will be restored from backup. Continue?"
                : u"Current project will be saved. Continue?",
        54, 24, 240, 13);
  f.Add("TLabel", "lblNoteTitle", nullptr, u"Note:", 7, 52, 40, 13);
  f.Add("TLabel", "lblNote", nullptr,
        project && !restore ? u"Project forms will be hidden." : u"Current project will be closed.",
        54, 52, 240, 13);
  TDialogControl& dontAsk =
      f.Add("TCheckBox", "chkDontAsk", nullptr, u"&Don't ask me this again", 7, 74, 200, 17);
  f.Add("TBevel", "bvButtons", nullptr, {}, 7, 100, 288, 2);
  f.Add("TButton", "btnYes", nullptr, u"&Yes", 140, 110, 75, 25).ModalResult = mrYes;
  f.Add("TButton", "btnNo", nullptr, u"&No", 220, 110, 75, 25).ModalResult = mrNo;
  // Returns before the checkbox is saved. If a No were remembered, later runs would start unasked,
  // because a stored false is taken as consent.
  if (f.ShowModal() != mrYes) return false;
  // The value means "ask again", hence the negation: a ticked box stores false.
  ini.WriteBool(caption, value, !dontAsk.Checked);
  return true;
}

} // namespace lorq
