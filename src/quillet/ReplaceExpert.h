#pragma once
// The migration wizard as an IDE expert: TCompReplaceExpert puts its item into the product's
// menu of the IDE's main menu and holds the replacers it can run; TIDEUtils wraps the IDE
// services that a run needs (the active project, its units, saving, closing and reloading).
#include <functional>
#include <vector>

#include "ide/ExpertLibrary.h"
#include "quillet/Replacer.h"
#include "quillet/Wizard.h"

namespace lorq {

// The product's top-level menu item: its component name, its caption, and the caption it takes
// when another top-level item already shows that caption.
struct TKqProductMenu {
  std::string ItemName;
  String Caption;
  String AlternateCaption;
};
const TKqProductMenu& ProductMenu();

class TIDEUtils {
public:
  static TIntf<IOTAModuleServices> GetModuleServices();
  // The active project of the first open project group; none without one.
  static TIntf<IOTAProject> GetActiveProject();
  static String GetProjectName();
  static bool ReloadFile(const String& fileName);
  static bool OpenFile(const String& fileName);
  static bool OpenProject(const String& projectName); // in a new project group
  static bool SaveProject();                          // false without a project
  static bool CloseProject();                         // true without a project group
  static int GetUnitCount();
  static String GetUnitName(int index);
  // The wizard's item, a child of the product item (made when the main menu has none); none
  // when the IDE has no main menu.
  static TMenuItem* AddWizard(const TKqProductMenu& menu, const String& caption,
                              const std::string& name, std::function<void(TMenuItem*)> onClick);
};

class TCompReplaceExpert : public TNotifierObject, public virtual IOTAWizard {
public:
  TCompReplaceExpert(String productName, const TKqProductMenu& menu, TComponentReplacer& replacer);
  ~TCompReplaceExpert() override;

  void RegisterReplacer(TComponentReplacer& replacer) { FReplacers.push_back(&replacer); }
  TComponentReplacer& GetReplacer(int index) const;
  TComponentReplacer& GetDefaultReplacer() const;

  String GetIDString() override;
  String GetName() override;
  TWizardState GetState() override { return 0; }
  void Execute() override {} // the wizard runs from its menu item

  TMenuItem* MenuItem() const { return FMenuItem; }

  // The menu item's click: the dialog, then the run it asks for.
  void RunWizard();
  void LoadDesktop(TWizardForm& form);
  void SaveDesktop(const TWizardForm& form);
  void PerformReplace(TComponentReplacer& replacer);
  void PerformRestore(const String& undoFile);

private:
  String FProductName;
  std::vector<TComponentReplacer*> FReplacers; // not owned
  TMenu* FMainMenu = nullptr;
  TMenuItem* FMenuItem = nullptr;
  TMenuItem* FProductItem = nullptr; // made by this expert, so removed with it when empty
};

} // namespace lorq
