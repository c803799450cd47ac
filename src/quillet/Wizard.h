#pragma once
// The wizard dialog: a mode (replace or restore), the files to work on and the options, a
// summary, and on Finish the shared replace options filled in. TMSWizardForm adds the choice of
// ADO components. TSaveWarnForm is the confirmation asked before a run, which the user can tell
// not to ask again.
#include <memory>

#include "ide/DialogForm.h"
#include "ide/RegistryIniFile.h"
#include "quillet/Replacer.h"

namespace lorq {

class TWizardForm {
public:
  TWizardForm();
  virtual ~TWizardForm() = default;
  TWizardForm(const TWizardForm&) = delete;
  TWizardForm& operator=(const TWizardForm&) = delete;

  // 100 for restore, else the index of the replacer to run.
  virtual int GetWizardMode() const;
  void SetLabel2Caption(const String& sourceName, const String& productName);
  void LoadState(const TRegistryIniFile& ini, const String& section);
  void SaveState(TRegistryIniFile& ini, const String& section) const;
  int ShowModal() { return FForm.ShowModal(); }

  String FProductName;                        // without ampersands
  TReplaceOptions* FReplaceOptions = nullptr; // shared, not owned
  TDialogForm& Form() { return FForm; }
  TDialogControl& operator[](std::string_view name) const { return FForm[name]; }
  String UndoFile() const { return FForm["edUndoFile"].Text; }

protected:
  enum TPage {
    Step1,
    Step2Restore,
    Step2Replace,
    Step3Proj,
    Step3Dir,
    Step4,
    FinalStep,
    PageCount
  };
  virtual void Showing();
  void ShowPage(TPage page);
  bool RestoreMode() const { return FForm["rbModeRestore"].Checked; }
  TDialogControl& Sheet(TPage page) const { return *FSheets[page]; }

  TDialogForm FForm;

private:
  void UpdateCaption();
  void UpdateActions();
  void Next();
  void Back();
  void Finish();
  void FillUnitList();
  void SetDefaultBackupDir();
  String BaseFolder() const; // the project's folder or the chosen folder
  String ResolvedBackupDir() const;
  String Summary(bool restore) const;
  void BrowseFolder(const char* combo, bool backup);

  TDialogControl* FSheets[PageCount] = {};
  TPage FPage = Step1;
  String FProjectName;
  bool FBackupDirEdited = false;
};

class TMSWizardForm : public TWizardForm {
public:
  TMSWizardForm();
  int GetWizardMode() const override;

protected:
  void Showing() override;
};

// Asks before a run unless the user said not to ask again; true to go on.
bool ConfirmRun(const String& caption, bool project, const String& productName, bool restore);

} // namespace lorq
