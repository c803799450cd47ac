/*
 * Turns the IDE's file, module, form and designer callbacks into updates of the model and into the
 * manager's own events, and looks up modules in the active project. A file-opened notice attaches
 * notifiers to the open module, and these later report activation, renaming and destruction back
 * here. The notifiers share one list, searched by file name so that a second attach for the same
 * name does nothing. Destruction of the project's module sets FProjectDestroyed, which holds until
 * RegisterProjectNotifier clears it. The callbacks capture this, so Detach has to run before the
 * manager goes.
 */
#include "orvane/SvcManager.h"

#include "orvane/VeskUtils.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

bool IsUnitFile(StringView fileName) {
  const String ext = TVeskUtils::ExtractFileExt(fileName);
  return SameText(ext, u".pas") || SameText(ext, u".CPP");
}

} // namespace

TSvcManager::TSvcManager(IVeskEventsPtr events, IVeskSvcManagerOwner* dataSetList)
    : FEvents(std::move(events)), FDataSetList(dataSetList),
      FNotifierList(std::make_unique<TNotifierList>()) {
  TVeskUtils::AddLogMessage(u"Try create TSvcManager instance...");
  FServices = Supports<IOTAServices>(BorlandIDEServices());
  // Thrown before a notifier exists: the destructor does not run for a half-built object, so
  // Detach could not undo a registration made earlier.
  if (!FServices) throw Exception(u"The IDE has no notifier services");
  auto* ideNotifier = new TIdeNotifier(FServices, FNotifierList.get());
  ideNotifier->OnFileNotification = [this](TIdeNotifier* sender, TOTAFileNotification code,
                                           const String& fileName, bool& cancel) {
    FileNotification(sender, code, fileName, cancel);
  };
  FDesignNotification = TIntf<TDesignNotification>(new TDesignNotification);
  // Designers opening and closing need nothing of the manager.
  FDesignNotification->OnSelectionChanged = [this](TDesignNotification* sender,
                                                   const TIntf<IDesignerSelections>& selections) {
    // Tested at each event, so the handler may be assigned later or left empty; calling an empty
    // std::function would throw.
    if (OnSelectionChanged) OnSelectionChanged(sender, selections);
  };
  RegisterDesignNotification(FDesignNotification);
  TVeskUtils::AddLogMessage(u"TSvcManager instance created.");
}

TSvcManager::~TSvcManager() {
  Detach();
}

// Runs on request and again from the destructor. The callback is erased before unregistering, so
// an event in between cannot reach the captured this.
void TSvcManager::Detach() {
  FNotifierList->Clear();
  if (FDesignNotification) {
    FDesignNotification->EraseCallback();
    UnregisterDesignNotification(FDesignNotification);
  }
}

TIntf<IOTAModuleServices> TSvcManager::GetModuleSvc() const {
  return Supports<IOTAModuleServices>(BorlandIDEServices());
}

// Each call rewrites FProjectName, to empty when there is no project, so the lookups built on it,
// such as IsModuleFromProject, change state too. A project file C:\Work\Shop.dproj leaves
// Shop.dproj.
TIntf<IOTAProject> TSvcManager::GetActivePrj() {
  auto modules = GetModuleSvc();
  TIntf<IOTAProject> project = modules ? modules->GetActiveProject() : TIntf<IOTAProject>();
  FProjectName = project ? TVeskUtils::ExtractFileName(project->FileName()) : String();
  return project;
}

TIntf<IDesigner> TSvcManager::GetActiveDesigner() const {
  // An active designer without a root is passed over in favour of the last one seen; the result
  // can still be null.
  if (TIntf<IDesigner> active = ActiveDesigner(); active && active->Root()) return active;
  return FDesignNotification ? FDesignNotification->Designer() : TIntf<IDesigner>();
}

void TSvcManager::SetActiveFormEditor(const TIntf<IOTAFormEditor>& editor) {
  // Null, as from a module without a form editor, must not push out the remembered editors.
  // Setting A, B and then C leaves C active and B old.
  if (!editor) return;
  FOldActiveFormEditor = FActiveFormEditor;
  FActiveFormEditor = editor;
}

void TSvcManager::ClearActiveFormEditor() {
  FActiveFormEditor = {};
  FOldActiveFormEditor = {};
}

TIntf<IOTAComponent> TSvcManager::FindComponent(const String& name,
                                                const TIntf<IOTAFormEditor>& formEditor) const {
  const TIntf<IOTAFormEditor>& editor = formEditor ? formEditor : FActiveFormEditor;
  return editor ? editor->FindComponent(name) : TIntf<IOTAComponent>();
}

TIntf<IOTAModuleInfo> TSvcManager::GetModuleInfo(const String& fileName) {
  TIntf<IOTAProject> project = GetActivePrj();
  if (!project) return {};
  for (int i = 0; i < project->GetModuleCount(); ++i)
    if (auto info = project->GetModule(i); info && SameText(info->FileName(), fileName))
      return info;
  return {};
}

TIntf<IOTAModuleInfo> TSvcManager::FindModuleInfo(const String& formName, const String& fileName) {
  TIntf<IOTAProject> project = GetActivePrj();
  if (!project) return {};
  // Either match is enough and project order decides: an early entry with the right form name wins
  // over a later one that matches both names.
  for (int i = 0; i < project->GetModuleCount(); ++i)
    if (auto info = project->GetModule(i);
        info && (info->FormName() == formName || info->FileName() == fileName))
      return info;
  return {};
}

TIntf<IOTAModule> TSvcManager::OpenModule(const TIntf<IOTAModuleInfo>& moduleInfo) {
  if (!moduleInfo) return {};
  TIntf<IOTAModule> module;
  try {
    module = moduleInfo->OpenModule();
  } catch (const Exception&) {
    return {};
  }
  // Outside the try, so a failure to attach the notifier reaches the caller instead of passing for
  // a failed opening.
  if (module) AddModuleNotifier(module);
  return module;
}

TIntf<IOTAModule> TSvcManager::OpenModule(const String& fileName) {
  TIntf<IOTAModule> module;
  try {
    auto actions = Supports<IOTAActionServices>(BorlandIDEServices());
    auto modules = GetModuleSvc();
    if (actions && modules && actions->OpenFile(fileName)) module = modules->FindModule(fileName);
  } catch (const Exception&) {
    return {};
  }
  if (module) AddModuleNotifier(module);
  return module;
}

bool TSvcManager::IsModuleFromProject(const String& fileName) {
  return bool(GetModuleInfo(fileName));
}

void TSvcManager::SearchValidFormEditor() {
  auto modules = GetModuleSvc();
  if (!modules) return;
  TIntf<IOTAModule> current = modules->CurrentModule();
  for (int i = 0; i < modules->ModuleCount(); ++i) {
    TIntf<IOTAModule> module = modules->Modules(i);
    if (module == current) continue;
    if (auto editor = GetEditorInterface<IOTAFormEditor>(module)) {
      SetActiveFormEditor(editor);
      return;
    }
  }
}

void TSvcManager::AddFormNotifier(const TIntf<IOTAModule>& module) {
  auto editor = GetEditorInterface<IOTAFormEditor>(module);
  // The list is searched by the form editor's file name, whereas AddModuleNotifier searches by the
  // module's, so one module can have both kinds.
  if (!editor || FNotifierList->IndexOfName(editor->FileName()) >= 0) return;
  auto* notifier = new TFormNotifier(editor, FNotifierList.get());
  notifier->OnComponentRenamed = [this](TFormNotifier* sender, TComponent* handle,
                                        const String& oldName, const String& newName) {
    if (OnComponentRenamed) OnComponentRenamed(sender, handle, oldName, newName);
  };
  notifier->OnFormActivated = [this](TFormNotifier* sender) { FormActivated(sender); };
  // The form's destruction needs nothing of the manager: the notifier leaves the list itself.
}

void TSvcManager::AddModuleNotifier(const TIntf<IOTAModule>& module) {
  if (!module || SameText(TVeskUtils::ExtractFileExt(module->FileName()), u".dfm") ||
      FNotifierList->IndexOfName(module->FileName()) >= 0)
    return;
  auto* notifier = new TModuleNotifier(module, FNotifierList.get());
  notifier->OnModuleRenamed = [this](TModuleNotifier* sender, const String& oldName,
                                     const String& newName) {
    ModuleRenamed(sender, oldName, newName);
  };
  notifier->OnDestroyed = [this](TModuleNotifier* sender) { ModuleDestroyed(sender); };
}

void TSvcManager::RegisterProjectNotifier() {
  FProjectDestroyed = false;
  // A project is a module as well, so its renaming and destruction arrive through ModuleRenamed
  // and ModuleDestroyed, which pick it out with IsProject.
  if (TIntf<IOTAProject> project = GetActivePrj()) AddModuleNotifier(project);
}

TIntf<IOTAModule> TSvcManager::FindOpenModule(const String& fileName) const {
  auto modules = GetModuleSvc();
  return modules ? modules->FindModule(fileName) : TIntf<IOTAModule>();
}

void TSvcManager::FileNotification(TIdeNotifier* sender, TOTAFileNotification code,
                                   const String& fileName, bool& cancel) {
  const bool dormant = FDataSetList && FDataSetList->IsDormant();
  TVeskUtils::AddLogMessage(
      Format(u"File Notification: FileName: %s,\r\n\t\t\t\t NotifyCode: %s, Dormant status: %s",
             fileName, FileNotificationName(code), dormant ? u"True" : u"False"));
  VeskGuard(u"TSvcManager.FileNotification", [&] {
    // Leaves the lambda, so OnFileNotification is not raised either.
    if (dormant || FDisableFileNotifications) return;
    // The remembered editors date from the project that is gone, so they are released at the first
    // notice handled after it.
    if (FProjectDestroyed) ClearActiveFormEditor();
    switch (code) {
    case TOTAFileNotification::ofnFileOpened: {
      TIntf<IOTAModule> module;
      if (IsUnitFile(fileName) && IsModuleFromProject(fileName)) {
        module = FindOpenModule(fileName);
      } else if (TVeskUtils::ExtractFileExt(fileName) == u".dfm" &&
                 (IsModuleFromProject(TVeskUtils::ChangeFileExt(fileName, u".pas")) ||
                  IsModuleFromProject(TVeskUtils::ChangeFileExt(fileName, u".CPP")))) {
        TIntf<IOTAProject> project = GetActivePrj();
        // Either extension passed the project test, so the personality picks the one to look for:
        // Main.dfm becomes Main.CPP in a C++Builder project and Main.pas elsewhere.
        const bool cpp =
            project && SameText(project->GetPersonality(), u"CPlusPlusBuilder.Personality");
        module = FindOpenModule(TVeskUtils::ChangeFileExt(fileName, cpp ? u".CPP" : u".pas"));
      }
      if (module) {
        // Both calls skip names already listed, so notices for the .pas and for its .dfm do not
        // double the notifiers.
        AddFormNotifier(module);
        AddModuleNotifier(module);
      }
      break;
    }
    case TOTAFileNotification::ofnFileClosing:
      FileClosing(fileName);
      break;
    case TOTAFileNotification::ofnPackageInstalled:
      if (OnPackageInstalled) OnPackageInstalled(this);
      break;
    default:
      break;
    }
    // Raised for codes the switch passes over as well; cancel goes by reference, so the listener
    // can set it.
    if (OnFileNotification) OnFileNotification(sender, code, fileName, cancel);
  });
}

void TSvcManager::FileClosing(const String& fileName) {
  if (!IsUnitFile(fileName) || FProjectDestroyed) return;
  auto modules = GetModuleSvc();
  TIntf<IOTAModule> current = modules ? modules->CurrentModule() : TIntf<IOTAModule>();
  if (!current) return;
  SetActiveFormEditor(GetEditorInterface<IOTAFormEditor>(current));
  if (FConfigurationService && GetVeskScanAll(FConfigurationService) &&
      IsModuleFromProject(fileName))
    OpenModule(GetModuleInfo(fileName));
  if (FDataSetList) {
    try {
      // Marks first, removes after. If marking fails halfway, the wrappers marked so far are still
      // removed before the exception goes on, and no refresh is sent.
      FDataSetList->PrepareDelete(fileName);
    } catch (...) {
      FDataSetList->DeleteItems();
      throw;
    }
    FDataSetList->DeleteItems();
  }
  if (FEvents) FEvents->OnRefreshDatasetList(fileName, TVeskRefreshMode::rmRemove);
}

void TSvcManager::FormActivated(TFormNotifier* sender) {
  // Set before the events, so listeners already find the new editor active.
  SetActiveFormEditor(sender->FormEditor());
  if (FEvents) FEvents->ShowMainForm();
  if (OnFormActivated) OnFormActivated(sender);
}

void TSvcManager::ModuleRenamed(TModuleNotifier* sender, const String& oldName,
                                const String& newName) {
  if (TVeskUtils::IsProject(newName)) {
    FProjectName = TVeskUtils::ExtractFileName(newName);
    if (FEvents) FEvents->OnProjectRenamed(newName);
  } else if (OnModuleRenamed) {
    OnModuleRenamed(sender, oldName, newName);
  }
}

void TSvcManager::ModuleDestroyed(TModuleNotifier* sender) {
  if (!TVeskUtils::IsProject(sender->Name())) return;
  // The mark is set before the listener runs, so the listener sees ProjectDestroyed as true; the
  // project name is cleared after it. The empty name then tells FEvents that no project is left.
  FProjectDestroyed = true;
  if (OnProjectDestroyed) OnProjectDestroyed(sender);
  FProjectName.clear();
  if (FEvents) FEvents->OnProjectRenamed(String());
}

} // namespace lorq
