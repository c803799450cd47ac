#pragma once
// The model's one door to the IDE: its services, the active project, designer and form editor,
// module opening, and the notifiers through which the IDE reports file, module, form and
// designer events. One manager belongs to each project model.
#include <functional>
#include <memory>

#include "ide/ToolsApi.h"
#include "orvane/ComponentWrappers.h"
#include "orvane/ModelInterfaces.h"
#include "orvane/Notifiers.h"
#include "rtl/Types.h"

namespace lorq {

// What the manager asks of the model that owns it.
class IVeskSvcManagerOwner {
public:
  virtual ~IVeskSvcManagerOwner() = default;
  // Whether the model ignores designer and file events.
  virtual bool IsDormant() const = 0;
  // Marks deleted every data set wrapper of the unit (letter case ignored).
  virtual void PrepareDelete(const String& fileName) = 0;
  // Removes the wrappers marked deleted.
  virtual void DeleteItems() = 0;
};

class TSvcManager : public IVeskSvcManager {
public:
  using TFileNotificationEvent = std::function<void(void* sender, TOTAFileNotification code,
                                                    const String& fileName, bool& cancel)>;
  using TComponentRenamedEvent = std::function<void(TFormNotifier* sender, TComponent* handle,
                                                    const String& oldName, const String& newName)>;
  using TModuleRenamedEvent =
      std::function<void(void* sender, const String& oldName, const String& newName)>;
  using TSelectionChangedEvent =
      std::function<void(void* sender, const TIntf<IDesignerSelections>& selections)>;
  using TNotifyEvent = std::function<void(void* sender)>;

  // Registers its IDE notifier and its design notification.
  TSvcManager(IVeskEventsPtr events, IVeskSvcManagerOwner* dataSetList);
  // Silences and unregisters every notifier before it goes.
  ~TSvcManager() override;
  TSvcManager(const TSvcManager&) = delete;
  TSvcManager& operator=(const TSvcManager&) = delete;

  // IVeskSvcManager
  int GetUniqueValue() override { return ++FUniqueValue; }
  IVeskConfigurationServicePtr ConfigurationService() override { return FConfigurationService; }
  lorq::TDataSetList* DataSetList() override { return FModel; }
  void SetDataSetList(lorq::TDataSetList* model) { FModel = model; }
  void SetConfigurationService(IVeskConfigurationServicePtr s) {
    FConfigurationService = std::move(s);
  }

  TIntf<IOTAModuleServices> GetModuleSvc() const;
  // The active project; also remembers its file name without folder (empty when none).
  TIntf<IOTAProject> GetActivePrj();
  const String& ProjectName() const { return FProjectName; }
  // The designer of the active form; else the last one the design notification saw.
  TIntf<IDesigner> GetActiveDesigner() const;
  const TIntf<IOTAFormEditor>& GetActiveFormEditor() const { return FActiveFormEditor; }
  const TIntf<IOTAFormEditor>& GetOldActiveFormEditor() const { return FOldActiveFormEditor; }
  // A set editor moves the current one to the old one first.
  void SetActiveFormEditor(const TIntf<IOTAFormEditor>& editor);
  void ClearActiveFormEditor();

  // The module's first editor that is an I.
  template <class I> static TIntf<I> GetEditorInterface(const TIntf<IOTAModule>& module) {
    if (!module) return {};
    for (int i = 0; i < module->GetModuleFileCount(); ++i)
      if (auto editor = Supports<I>(module->GetModuleFileEditor(i))) return editor;
    return {};
  }
  template <class I> TIntf<I> GetEditorByFileName(const String& fileName) const {
    auto modules = GetModuleSvc();
    return modules ? GetEditorInterface<I>(modules->FindModule(fileName)) : TIntf<I>();
  }
  // The named component of the form editor, or of the active one when none is given.
  TIntf<IOTAComponent> FindComponent(const String& name,
                                     const TIntf<IOTAFormEditor>& formEditor = {}) const;
  // The active project's entry with the file name (letter case ignored); none when absent.
  TIntf<IOTAModuleInfo> GetModuleInfo(const String& fileName);
  // The first entry whose form name or file name is the given one (letter case significant).
  TIntf<IOTAModuleInfo> FindModuleInfo(const String& formName, const String& fileName);
  // Opens the module (a failure gives none); an opened module gets a module notifier.
  TIntf<IOTAModule> OpenModule(const TIntf<IOTAModuleInfo>& moduleInfo);
  TIntf<IOTAModule> OpenModule(const String& fileName);
  bool IsModuleFromProject(const String& fileName);
  // Makes active the first form editor of the open modules other than the IDE's current one.
  void SearchValidFormEditor();
  // At most one of each per file name.
  void AddFormNotifier(const TIntf<IOTAModule>& module);
  void AddModuleNotifier(const TIntf<IOTAModule>& module);

  void RegisterEvents(IVeskEventsPtr events) { FEvents = std::move(events); }
  // Starts watching the active project's file; clears the project-destroyed mark.
  void RegisterProjectNotifier();
  void DisableFileNotifications() { FDisableFileNotifications = true; }
  void EnableFileNotifications() { FDisableFileNotifications = false; }
  bool ProjectDestroyed() const { return FProjectDestroyed; }

  // Silences and unregisters every notifier now; the manager does nothing afterwards.
  void Detach();

  const TNotifierList& Notifiers() const { return *FNotifierList; }
  TDesignNotification* DesignNotification() const { return FDesignNotification.Get(); }

  // The IDE's file notification, after the manager's own handling.
  TFileNotificationEvent OnFileNotification;
  TNotifyEvent OnFormActivated;
  TComponentRenamedEvent OnComponentRenamed;
  TNotifyEvent OnPackageInstalled;
  TNotifyEvent OnProjectDestroyed;
  TModuleRenamedEvent OnModuleRenamed;
  TSelectionChangedEvent OnSelectionChanged;

private:
  void FileNotification(TIdeNotifier* sender, TOTAFileNotification code, const String& fileName,
                        bool& cancel);
  void FileClosing(const String& fileName);
  void FormActivated(TFormNotifier* sender);
  void ModuleRenamed(TModuleNotifier* sender, const String& oldName, const String& newName);
  void ModuleDestroyed(TModuleNotifier* sender);
  TIntf<IOTAModule> FindOpenModule(const String& fileName) const;

  TIntf<IOTAServices> FServices;
  TIntf<IOTAFormEditor> FActiveFormEditor;
  TIntf<IOTAFormEditor> FOldActiveFormEditor;
  bool FProjectDestroyed = false;
  String FProjectName;
  bool FDisableFileNotifications = false;
  TIntf<TDesignNotification> FDesignNotification;
  IVeskEventsPtr FEvents;
  IVeskConfigurationServicePtr FConfigurationService;
  IVeskSvcManagerOwner* FDataSetList;
  lorq::TDataSetList* FModel = nullptr;
  std::unique_ptr<TNotifierList> FNotifierList;
  int FUniqueValue = 0;
};

} // namespace lorq
