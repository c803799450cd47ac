#pragma once
// The IDE itself, as far as the tools meet it: one object that answers every service of
// BorlandIDEServices over modules, form editors and projects read from real files, with the
// designer, the main menu and the component palette. Tests install one, drive it (open files,
// create components, fire notifications) and look at what the tools did.
#include <memory>
#include <vector>

#include "ide/FormLoader.h"
#include "ide/IdePackages.h"
#include "ide/ToolsApi.h"

namespace lorq {

class TIdeModule;
class TIdeFormEditor;
class TIdePalette;

class TIdeHost : public virtual IOTAServices,
                 public virtual IOTAModuleServices,
                 public virtual IOTAActionServices,
                 public virtual INTAServices {
public:
  // Makes a new host the BorlandIDEServices; Uninstall closes its modules and unsets it.
  static TIntf<TIdeHost> Install();
  static void Uninstall();
  static TIdeHost* Current(); // the installed host, or none

  TIdeHost();
  ~TIdeHost() override;

  // IOTAServices
  int AddNotifier(const TIntf<IOTAIDENotifier>& notifier) override;
  void RemoveNotifier(int index) override;
  // Sends a file notification to every registered notifier in registration order; answers
  // whether one of them cancelled.
  bool FileNotification(TOTAFileNotification code, const String& fileName);

  // IOTAModuleServices
  int ModuleCount() const override;
  TIntf<IOTAModule> Modules(int index) const override;
  TIntf<IOTAModule> CurrentModule() const override;
  TIntf<IOTAModule> FindModule(const String& fileName) const override;
  TIntf<IOTAModule> FindFormModule(const String& formName) const override;
  TIntf<IOTAProject> GetActiveProject() const override;
  TIntf<IOTAProjectGroup> MainProjectGroup() const override;
  bool CloseAll() override;

  // IOTAActionServices
  bool OpenFile(const String& fileName) override;
  bool OpenProject(const String& projectName, bool newProjGroup) override;
  bool ReloadFile(const String& fileName) override;
  bool CloseFile(const String& fileName) override;
  bool SaveFile(const String& fileName) override;
  // Makes the project of the main project group active, as the user does in the project
  // manager, and reports the change; false when the group has no such project.
  bool ActivateProject(const String& projectName);
  // Renames a component of an open form as the user does in the Object Inspector: its form's
  // notifiers hear of it and the designer marks the form modified.
  void RenameComponent(TComponent* component, const std::string& newName);

  // INTAServices
  TMenu* MainMenu() override { return FMainMenu; }
  void InsertMenuItem(TMenuItem* item, const std::string& targetName, bool insertAfter,
                      bool asChild) override;
  TComponent* MainForm() const { return FMainForm.get(); } // owns the menu items

  // The palette services answer for the host.
  IInterface* QueryInterface(const std::type_info& type) const override;
  TIdePalette& Palette() { return *FPalette; }
  // The packages' wizards and the about box (answers IOTAAboutBoxServices for the host).
  TIdePackages& Packages() { return *FPackages; }

  // The designer the user works on: that of the form editor shown last.
  TIntf<IDesigner> ActiveDesigner() const;
  TIntf<IOTAFormEditor> ActiveFormEditor() const;
  void SetActiveFormEditor(TIdeFormEditor* editor);

  // For the modules.
  void ModuleClosed(TIdeModule* module);
  // Components about to be freed leave the selection of every designer (one may hold another
  // form's components).
  void ForgetSelected(const std::vector<TComponent*>& components);
  void SetCurrentModule(TIdeModule* module) { FCurrent = module; }

private:
  TIntf<TIdeModule> OpenUnit(const String& fileName);
  TIntf<TIdeModule> FindModuleImpl(const String& fileName) const;

  std::vector<TIntf<IOTAIDENotifier>> FNotifiers; // slots; removed ones are empty
  std::vector<TIntf<TIdeModule>> FModules;
  TIdeModule* FCurrent = nullptr;
  TIdeFormEditor* FActiveFormEditor = nullptr;
  std::unique_ptr<TComponent> FMainForm;
  TMenu* FMainMenu = nullptr;
  TIntf<TIdePalette> FPalette;
  TIntf<TIdePackages> FPackages;
};

// The component palette: groups of component items with their package files and icons.
class TIdePalette : public virtual IOTAPaletteServices {
public:
  TIdePalette();
  TIntf<IOTAPaletteGroup> BaseGroup() const override;
  int AddNotifier(const TIntf<IOTAPaletteNotifier>& notifier) override;
  void RemoveNotifier(int index) override;
  void BeginUpdate() override { FCalls.push_back("BeginUpdate"); }
  void EndUpdate() override { FCalls.push_back("EndUpdate"); }
  void PurgeCache() override { FCalls.push_back("PurgeCache"); }
  void EnsurePackageLoaded(const TIntf<IOTAComponentPaletteItem>& item) override;
  // The design packages loaded on request, in order, each once.
  const std::vector<String>& LoadedPackages() const { return FLoaded; }

  // Adds a component to the group of that name (made on first use below the base group); an
  // icon, when given, is what the item paints.
  void AddComponent(const String& group, const String& className, const String& package,
                    const TBitmap* icon = nullptr);
  const std::vector<std::string>& Calls() const { return FCalls; }
  int NotifierCount() const; // registered and not removed

private:
  TIntf<IOTAPaletteGroup> FBase;
  std::vector<TIntf<IOTAPaletteNotifier>> FNotifiers;
  std::vector<std::string> FCalls;
  std::vector<String> FLoaded;
};

} // namespace lorq
