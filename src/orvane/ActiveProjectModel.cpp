/*
 * Keeps one project model in step with the IDE's active project. The proxy's IDE notifier feeds
 * OnFileNotification, which tears the model down when a project closes and hands a change of
 * project to ProjectChanged; that drops the old interop services, makes new ones for Delphi and
 * C++Builder projects, and tells the window through the shared events object. AttachToProject
 * takes the same path by hand. Teardown has a fixed order: UnloadAssembly reaches the model
 * through the services and judges it by the stored personality, so it runs before either is
 * replaced.
 */
#include "orvane/ActiveProjectModel.h"

#include "orvane/ConfigurationService.h"
#include "orvane/IdeControlList.h"
#include "orvane/IdeTable.h"
#include "orvane/ProjectModel.h"
#include "orvane/VeskUtils.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

constexpr StringView kNoActiveProjects = u"<No active projects>";
constexpr StringView kDelphiPersonality = u"Delphi.Personality";
constexpr StringView kCppPersonality = u"CPlusPlusBuilder.Personality";

void Log(StringView line) {
  TVeskUtils::AddLogMessage(line);
}

// The personalities that get a model, compared with letter case ignored.
bool IsWin32Personality(StringView personality) {
  return SameText(personality, kDelphiPersonality) || SameText(personality, kCppPersonality);
}

// None both when the IDE offers no module services and when no project is active, so callers need
// a single test.
TIntf<IOTAProject> ActiveProject() {
  auto modules = Supports<IOTAModuleServices>(BorlandIDEServices());
  return modules ? modules->GetActiveProject() : TIntf<IOTAProject>();
}

} // namespace

// Returned by reference so that a host can assign its own maker. The change takes effect at the
// next CreateObjects; a model already made stays as it is.
TDataSetListFactory& DataSetListFactory() {
  static TDataSetListFactory factory = NewDataSetList;
  return factory;
}

// TVeskInteropServices ---------------------------------------------------------------------------

void TVeskInteropServices::CreateObjects() {
  const TDataSetListFactory& make = DataSetListFactory();
  // An emptied factory is reported as an Exception, the type OnFileNotification catches and logs;
  // calling an empty std::function would throw std::bad_function_call instead.
  if (!make) throw Exception(u"No project model is available");
  FDataSetList = make();
  // RegisterConfigurationService must have been called before this point, since the model is
  // handed whatever service is stored now.
  FDataSetList->IntfRegisterConfigurationService(FVeskConfigurationService);
  FIDECtrlList = std::make_shared<TIDEControlList>();
  FIDECtrlList->Load();
}

// TVeskApiProxy ----------------------------------------------------------------------------------

TVeskApiProxy::TVeskApiProxy() : FEvents(std::make_shared<TEvents>()) {
  auto services = Supports<IOTAServices>(BorlandIDEServices());
  if (!services) throw Exception(u"The IDE has no notifier services");
  Log(u"***** Orvane is started *****");
  FIDENotifier = TIntf<TIdeNotifier>(new TIdeNotifier(services, nullptr));
  // The callback holds a bare this, and the notifier is reference-counted and may outlive the
  // proxy, so the destructor has to erase the callback.
  FIDENotifier->OnFileNotification = [this](TIdeNotifier*, TOTAFileNotification code,
                                            const String& fileName, bool& cancel) {
    OnFileNotification(code, fileName, cancel);
  };
  FProjectPersonality = String(kDelphiPersonality);
}

TVeskApiProxy::~TVeskApiProxy() {
  Log(u"Try destroy TVeskApiProxy object");
  VeskGuard(u"TVeskApiProxy.Destroy", [&] { UnloadAssembly(); });
  // Released only after UnloadAssembly, which returns at once when there are no services and could
  // then no longer reach the model.
  FVeskInteropServices.reset();
  FEvents.reset();
  if (FIDENotifier) {
    // Silenced first: a call the IDE still makes finds no proxy behind it.
    FIDENotifier->EraseCallback();
    FIDENotifier->Destroyed();
  }
}

String TVeskApiProxy::PackageFileName() {
  // With a package suffix of "290" this gives "Orvane290.bpl".
  return u"Orvane" + String(CurrentIDEInfo().PackageSuffix) + u".bpl";
}

// The window is kept in two places: the events object forwards to it, and FToolWindow lets
// ProjectChanged ask whether it is visible. The pointer is not owned, so UnRegisterForm must come
// before the window is destroyed.
void TVeskApiProxy::RegisterForm(IVeskToolWindowForm* form) {
  FToolWindow = form;
  FEvents->RegisterForm(form);
}

void TVeskApiProxy::UnRegisterForm() {
  FEvents->UnRegisterForm();
  FToolWindow = nullptr;
}

String TVeskApiProxy::GetActiveProjectName() {
  IVeskDataSetListPtr list =
      FVeskInteropServices ? FVeskInteropServices->GetDataSetList() : IVeskDataSetListPtr();
  if (!list) return String(kNoActiveProjects);
  String name = list->GetActiveProjectName();
  return name.empty() ? String(kNoActiveProjects) : name;
}

String TVeskApiProxy::GetProjectPersonality() const {
  TIntf<IOTAProject> project = ActiveProject();
  return project ? project->GetPersonality() : String();
}

// Does nothing without an active project or when that project has no file name. Failures are
// logged rather than thrown, because the work runs inside OnFileNotification.
void TVeskApiProxy::AttachToProject() {
  TIntf<IOTAProject> project = ActiveProject();
  if (!project || project->FileName().empty()) return;
  bool cancel = false;
  OnFileNotification(TOTAFileNotification::ofnActiveProjectChanged, project->FileName(), cancel);
}

void TVeskApiProxy::UnloadAssembly() {
  if (!FVeskInteropServices) return;
  IVeskDataSetListPtr list = FVeskInteropServices->GetDataSetList();
  // A Delphi or C++Builder model is not told to destroy itself; it is let go when the caller
  // resets the services. The personality tested is the one stored when the project was attached,
  // unless SetProjectPersonality has changed it since.
  if (list && !IsWin32Personality(FProjectPersonality)) list->IntfDestroyObject();
}

void TVeskApiProxy::OnFileNotification(TOTAFileNotification code, const String& fileName,
                                       bool& /*cancel*/) {
  try {
    // Only the file name counts, not its directory, and letter case is ignored. The comparison
    // tells the tool's own package from others being installed or removed.
    const bool ourPackage = SameText(TVeskUtils::ExtractFileName(fileName), PackageFileName());
    switch (code) {
    case TOTAFileNotification::ofnPackageInstalled:
      // A project may already be open when the package is installed, with no change of project to
      // announce it, so it is attached here.
      if (ourPackage && ActiveProject()) AttachToProject();
      break;
    case TOTAFileNotification::ofnPackageUninstalled:
      if (ourPackage) Log(u"***** Uninstal Orvane *****");
      break;
    case TOTAFileNotification::ofnFileClosing:
      // Closing a unit or another file that is not a project leaves the model alone.
      if (!TVeskUtils::IsProject(fileName)) break;
      UnloadAssembly();
      // The window hears of the closing while the services still exist; they are released on the
      // next line.
      FEvents->OnProjectClosed();
      FVeskInteropServices.reset();
      FIsProjectOpened = false;
      break;
    case TOTAFileNotification::ofnActiveProjectChanged:
      ProjectChanged(fileName);
      break;
    default:
      break;
    }
  } catch (const Exception& e) {
    // An Exception ends here as log lines and does not reach the IDE's notification call. Other
    // exception types pass through.
    Log(u"TVeskApiProxy.OnFileNotification - failed!");
    LogFailureLine(Format(u"File Notification: FileName: %s,\r\n\t\t\t\t NotifyCode: %s", fileName,
                          FileNotificationName(code)),
                   e);
  }
}

void TVeskApiProxy::ProjectChanged(const String& fileName) {
  Log(u"");
  Log(u"***** Project opening: " + TVeskUtils::ExtractFileName(fileName) + u" *****");
  Log(u"Try unload assembly...");
  // Must run before FProjectPersonality is overwritten below, because it decides by the previous
  // project's personality.
  UnloadAssembly();
  FVeskInteropServices.reset();
  if (!ActiveProject()) {
    // The model is gone, so no project is open any more; a window that showed one is told.
    if (FIsProjectOpened) {
      FIsProjectOpened = false;
      FEvents->OnProjectClosed();
    }
    return;
  }
  FProjectPersonality = GetProjectPersonality();
  const IVeskConfigurationServicePtr& configuration = VeskConfigurationService();
  if (IsWin32Personality(FProjectPersonality)) {
    Log(u"Try create win32 instances of TVeskInteropServices");
    if (configuration) configuration->SetAcitvePersonality(0);
    FVeskInteropServices = std::make_shared<TVeskInteropServices>();
  } else {
    // The tool builds no model for .NET projects.
    Log(u"Try create CLR instances of TVeskInteropServices");
    if (configuration) configuration->SetAcitvePersonality(1);
  }
  // Still empty for a project that is neither Delphi nor C++Builder, since the services were reset
  // above and only the Win32 branch makes new ones.
  if (!FVeskInteropServices) {
    FIsProjectOpened = false;
    return;
  }
  Log(u"Try register configuration service in TVeskInteropService");
  // Comes before CreateObjects, which passes the stored service on to the new model.
  FVeskInteropServices->RegisterConfigurationService(configuration);
  FVeskInteropServices->CreateObjects();
  IVeskDataSetListPtr list = FVeskInteropServices->GetDataSetList();
  if (!list)
    throw EAssertionFailed(u"The project has no data set list (Orvane\\VeskServicesProxy)");
  // Done before the events are registered and the list is built, so a model made behind a hidden
  // window is already dormant by then. With no window registered it is left awake.
  if (FToolWindow && !FToolWindow->Visible()) list->GoDormant();
  Log(u"Try register events");
  list->RegisterEvents(FEvents);
  Log(u"Try register configuration service in DataSet List");
  // A C++Builder project also gets a model, events and a project notifier, but its list is not
  // built here.
  if (FProjectPersonality == kDelphiPersonality) {
    Log(u"Try build DataSet list");
    list->BuildDataSetList(true);
  }
  Log(u"Try register project notifier");
  list->IntfRegisterProjectNotifier();
  FIsProjectOpened = true;
  FEvents->OnProjectOpened();
  // Sent after the opening so that the window gets the name to show, or "<No active projects>"
  // when the model reports an empty one.
  FEvents->OnProjectRenamed(GetActiveProjectName());
}

// The unit ---------------------------------------------------------------------------------------

TVeskApiProxy*& VeskApiProxy() {
  static TVeskApiProxy* proxy = nullptr;
  return proxy;
}

void ServicesProxyInitialization() {
  Log(u"VeskServicesProxy.Initialization - Try create TVeskApiProxy");
  try {
    // If the constructor throws, the assignment never happens and the pointer stays null, so
    // finalization then deletes nothing.
    VeskApiProxy() = new TVeskApiProxy;
    Log(u"VeskServicesProxy.Initialization - success");
  } catch (const Exception&) {
    Log(u"VeskServicesProxy.Initialization - Failed");
  }
}

void ServicesProxyFinalization() {
  Log(u"VeskServicesProxy.finalization: Try free VeskApiProxy object");
  try {
    // The global pointer is cleared before the destructor runs, so code reached during the
    // teardown sees no proxy instead of a half-destroyed one.
    delete std::exchange(VeskApiProxy(), nullptr);
    Log(u"VeskServicesProxy.finalization: success");
  } catch (const Exception&) {
    Log(u"VeskServicesProxy.finalization: failed");
  }
}

} // namespace lorq
