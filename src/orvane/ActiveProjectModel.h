#pragma once
// The tool's start-up object and the access point of the attached project's model. The
// start-up object lives as long as the package: it watches the IDE's file notifications and,
// whenever the active project changes, throws the previous project's model away and builds the
// new one through the interop services, which hand out the model, the palette's control list
// and the configuration service.
#include <functional>
#include <memory>

#include "ide/ToolsApi.h"
#include "orvane/Events.h"
#include "orvane/ModelInterfaces.h"
#include "orvane/Notifiers.h"

namespace lorq {

class TVeskInteropServices final : public IVeskInteropServices {
public:
  IVeskDataSetListPtr GetDataSetList() override { return FDataSetList; }
  IVeskIDEControlListPtr GetIDECtrlList() override { return FIDECtrlList; }
  IVeskConfigurationServicePtr GetConfigurationService() override {
    return FVeskConfigurationService;
  }
  void RegisterConfigurationService(const IVeskConfigurationServicePtr& service) override {
    FVeskConfigurationService = service;
  }
  // The model first, given the configuration service; then the control list, loaded.
  void CreateObjects() override;

private:
  IVeskDataSetListPtr FDataSetList;
  IVeskIDEControlListPtr FIDECtrlList;
  IVeskConfigurationServicePtr FVeskConfigurationService;
};

// How the interop services make the model of a project; a host may put its own in place.
using TDataSetListFactory = std::function<IVeskDataSetListPtr()>;
TDataSetListFactory& DataSetListFactory();

class TVeskApiProxy {
public:
  // Registers its IDE notifier.
  TVeskApiProxy();
  // Lets the model go and removes its notifier from the IDE.
  ~TVeskApiProxy();
  TVeskApiProxy(const TVeskApiProxy&) = delete;
  TVeskApiProxy& operator=(const TVeskApiProxy&) = delete;

  const IVeskInteropServicesPtr& VeskInteropServices() const { return FVeskInteropServices; }
  const String& ProjectPersonality() const { return FProjectPersonality; }
  void SetProjectPersonality(const String& p) { FProjectPersonality = p; }
  bool IsProjectOpened() const { return FIsProjectOpened; }
  const IVeskEventsPtr& Events() const { return FEvents; }

  void OnFileNotification(TOTAFileNotification code, const String& fileName, bool& cancel);
  void RegisterForm(IVeskToolWindowForm* form);
  void UnRegisterForm();
  // "<No active projects>" without a model or without a project name.
  String GetActiveProjectName();
  String GetProjectPersonality() const;
  // Acts as if the IDE had reported the active project as changed.
  void AttachToProject();
  // Ends the model's work for personalities the tool builds no model for.
  void UnloadAssembly();

  // The tool's package file: "Orvane" with the running IDE's package suffix.
  static String PackageFileName();

private:
  void ProjectChanged(const String& fileName);

  IVeskInteropServicesPtr FVeskInteropServices;
  IVeskEventsPtr FEvents;
  TIntf<TIdeNotifier> FIDENotifier;
  String FProjectPersonality;
  bool FIsProjectOpened = false;
  IVeskToolWindowForm* FToolWindow = nullptr;
};

// The package's one start-up object; none before the package's load and after its unload.
TVeskApiProxy*& VeskApiProxy();
// The unit's load and unload steps.
void ServicesProxyInitialization();
void ServicesProxyFinalization();

} // namespace lorq
