// The wizard's expert object and its IDE helpers.
#include "quillet/ReplaceExpert.h"

#include "ide/DialogScript.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

// Puts a wizard item into the IDE's main menu and, on its click, runs a component replacement or a
// restore. RunWizard loads the saved settings, shows the dialog and passes control to
// PerformReplace or PerformRestore, which prepare the open project, let a replacer do the file
// work and report the result. TIDEUtils asks the IDE for its services anew on each call, so no
// service pointer is kept between calls. The expert does keep pointers to its menu items, which
// its destructor must take out of the menu again.
String WithoutAmpersands(const String& s) {
  String out;
  for (Char c : s)
    if (c != u'&') out += c;
  return out;
}

} // namespace

const TKqProductMenu& ProductMenu() {
  static const TKqProductMenu menu{"LorqMenu", u"&Lorq", u"Lorq for SQL &Server"};
  return menu;
}

// ---- IDE helpers ----

TIntf<IOTAModuleServices> TIDEUtils::GetModuleServices() {
  return Supports<IOTAModuleServices>(BorlandIDEServices());
}

TIntf<IOTAProject> TIDEUtils::GetActiveProject() {
  TIntf<IOTAModuleServices> services = GetModuleServices();
  if (!services) return {};
  // The search ends at the first project group, even when that group has no active project; a
  // later group is not tried.
  for (int i = 0; i < services->ModuleCount(); ++i)
    if (auto group = Supports<IOTAProjectGroup>(services->Modules(i)))
      return group->ActiveProject();
  return {};
}

// Empty without an active project. PerformRestore relies on this to know that there is nothing to
// reopen.
String TIDEUtils::GetProjectName() {
  TIntf<IOTAProject> p = GetActiveProject();
  return p ? p->FileName() : String();
}

namespace {
TIntf<IOTAActionServices> Actions() {
  return Supports<IOTAActionServices>(BorlandIDEServices());
}
} // namespace

// False when the IDE offers no action services as well as when it refuses the file.
bool TIDEUtils::ReloadFile(const String& fileName) {
  auto a = Actions();
  return a && a->ReloadFile(fileName);
}

bool TIDEUtils::OpenFile(const String& fileName) {
  auto a = Actions();
  return a && a->OpenFile(fileName);
}

bool TIDEUtils::OpenProject(const String& projectName) {
  auto a = Actions();
  return a && a->OpenProject(projectName, true);
}

bool TIDEUtils::SaveProject() {
  TIntf<IOTAProject> p = GetActiveProject();
  return p && p->Save(false, true);
}

bool TIDEUtils::CloseProject() {
  TIntf<IOTAModuleServices> services = GetModuleServices();
  TIntf<IOTAProjectGroup> group = services ? services->MainProjectGroup() : nullptr;
  return !group || group->Close();
}

int TIDEUtils::GetUnitCount() {
  TIntf<IOTAProject> p = GetActiveProject();
  return p ? p->GetModuleCount() : 0;
}

// Needs an active project and an index from 0 to GetUnitCount() - 1; neither is checked here, so
// ask for the count first.
String TIDEUtils::GetUnitName(int index) {
  return GetActiveProject()->GetModule(index)->FileName();
}

TMenuItem* TIDEUtils::AddWizard(const TKqProductMenu& menu, const String& caption,
                                const std::string& name, std::function<void(TMenuItem*)> onClick) {
  auto services = Supports<INTAServices>(BorlandIDEServices());
  TMenu* mainMenu = services ? services->MainMenu() : nullptr;
  if (!mainMenu) return nullptr;
  TMenuItem* top = mainMenu->Items();
  TMenuItem* product = nullptr;
  bool taken = false; // another top-level item shows the product's caption
  // Captions are compared without accelerator marks and letter case: "&Lorq" becomes "LORQ" and so
  // meets an item shown as "Lorq".
  String wanted = UpperCase(WithoutAmpersands(menu.Caption));
  for (int i = 0; i < top->Count(); ++i) {
    TMenuItem* item = top->Items(i);
    // The product's own item is known by its component name, not its caption, so it never counts
    // as another item that has taken the caption.
    if (item->Name() == menu.ItemName) {
      product = item;
      break;
    }
    if (!menu.AlternateCaption.empty() &&
        UpperCase(WithoutAmpersands(Utf8ToString(item->Caption()))) == wanted)
      taken = true;
  }
  String productCaption = taken ? menu.AlternateCaption : menu.Caption;
  if (product) {
    product->SetCaption(StringToUtf8(productCaption));
  } else {
    product = static_cast<TMenuItem*>(CreateComponent(FindClass("TMenuItem"), mainMenu));
    product->SetName(menu.ItemName);
    product->SetCaption(StringToUtf8(productCaption));
    // Read before the product item goes in, so that it names the item which stood last until now;
    // empty when the menu bar has no items.
    std::string last = top->Count() ? top->Items(top->Count() - 1)->Name() : std::string();
    services->InsertMenuItem(product, last, false, false);
  }
  auto* item = static_cast<TMenuItem*>(CreateComponent(FindClass("TMenuItem"), mainMenu));
  item->SetName(name);
  item->SetCaption(StringToUtf8(caption));
  item->OnClick = std::move(onClick);
  // The product item serves as the parent by name, so it must already be in the menu at this
  // point.
  services->InsertMenuItem(item, product->Name(), true, true);
  return item;
}

// ---- the expert ----

TCompReplaceExpert::TCompReplaceExpert(String productName, const TKqProductMenu& menu,
                                       TComponentReplacer& replacer)
    : FProductName(std::move(productName)) {
  // The first replacer registered has index 0 and is the default one, from which the item name,
  // the ID string and the settings section are taken.
  RegisterReplacer(replacer);
  // The source name becomes part of a component name, where a slash is not allowed: "A/B" gives
  // "A_B".
  String source = replacer.SourceName();
  for (Char& c : source)
    if (c == u'/') c = u'_';
  std::string name = StringToUtf8(u"RAvorodItem" + source + WithoutAmpersands(FProductName));
  auto services = Supports<INTAServices>(BorlandIDEServices());
  TMenu* mainMenu = services ? services->MainMenu() : nullptr;
  // Looked up before AddWizard, which makes a missing product item itself. Asked afterwards, the
  // answer would always be yes and the destructor would never remove the item.
  bool hadProduct = false;
  for (int i = 0; mainMenu && i < mainMenu->Items()->Count(); ++i)
    hadProduct = hadProduct || mainMenu->Items()->Items(i)->Name() == menu.ItemName;
  FMenuItem =
      TIDEUtils::AddWizard(menu, u"&Migration Wizard", name, [this](TMenuItem*) { RunWizard(); });
  FMainMenu = mainMenu;
  if (FMenuItem && !hadProduct) FProductItem = FMenuItem->ParentItem();
}

TCompReplaceExpert::~TCompReplaceExpert() {
  // The items call into this library: they go with it, unless the IDE has gone first. The
  // product item goes too when this expert made it and nothing else uses it.
  auto services = Supports<INTAServices>(BorlandIDEServices());
  // The item pointers are followed only while the IDE still has the main menu they were made in;
  // with another menu, or none, they may point to freed items.
  if (!FMenuItem || !services || services->MainMenu() != FMainMenu) return;
  // The wizard item goes first, because the product item is removed only once it has no children
  // left.
  if (FMenuItem->Owner()) FMenuItem->Owner()->DestroyComponent(FMenuItem);
  if (FProductItem && FProductItem->Count() == 0 && FProductItem->Owner())
    FProductItem->Owner()->DestroyComponent(FProductItem);
}

// Index in order of registration. RunWizard passes the dialog's mode straight in, so mode 0 is the
// default replacer and each further mode needs one more registered replacer.
TComponentReplacer& TCompReplaceExpert::GetReplacer(int index) const {
  LORQ_ASSERT(index >= 0 && static_cast<size_t>(index) < FReplacers.size());
  return *FReplacers[static_cast<size_t>(index)];
}

TComponentReplacer& TCompReplaceExpert::GetDefaultReplacer() const {
  LORQ_ASSERT(!FReplacers.empty());
  return *FReplacers.front();
}

String TCompReplaceExpert::GetIDString() {
  return Format(u"Halvor.%sMigrationWizard", GetDefaultReplacer().SourceName()) + u"." +
         WithoutAmpersands(FProductName);
}

String TCompReplaceExpert::GetName() {
  return GetDefaultReplacer().Options().Caption();
}

// ---- running the wizard ----

namespace {

// The dialog of the run under way.
TWizardForm*& RunningDialog() {
  static TWizardForm* dialog = nullptr;
  return dialog;
}

int Message(const String& text, TMsgDlgType type, const String& caption) {
  return TDialogScript::Instance().MessageDlg(text, type, mbOK, caption);
}

} // namespace

void TCompReplaceExpert::RunWizard() {
  auto form = std::make_unique<TMSWizardForm>();
  RunningDialog() = form.get();
  // Declared after the form and so destroyed before it: the pointer is reset on every way out,
  // exceptions included, and never refers to a freed form.
  struct Clear {
    ~Clear() { RunningDialog() = nullptr; }
  } clear;
  TComponentReplacer& replacer = GetDefaultReplacer();
  form->FProductName = WithoutAmpersands(FProductName);
  // The dialog works on the default replacer's options. They also reach a run with another
  // replacer because the wizard's two tables share one options object.
  form->FReplaceOptions = &replacer.Options();
  form->SetLabel2Caption(replacer.SourceName(), form->FProductName);
  (*form)["rbModeReplace"].Caption = Format(u"&Replace %s components", replacer.SourceName());
  LoadDesktop(*form);
  if (form->ShowModal() != mrOk) return;
  // Mode 100 asks for a restore; other values are an index for GetReplacer.
  int mode = form->GetWizardMode();
  if (mode == 100)
    PerformRestore(form->UndoFile());
  else
    PerformReplace(GetReplacer(mode));
  // Reached also when the user declines the confirmation or the run reports failure, so the
  // choices are kept for the next time. A cancelled dialog or an exception saves nothing.
  SaveDesktop(*form);
}

void TCompReplaceExpert::LoadDesktop(TWizardForm& form) {
  TRegistryIniFile ini(u"Software\\Halvor\\" + FProductName);
  String section = GetDefaultReplacer().Options().Caption();
  GetDefaultReplacer().Options().LoadFromIniFile(ini, section);
  form.LoadState(ini, section);
}

void TCompReplaceExpert::SaveDesktop(const TWizardForm& form) {
  TRegistryIniFile ini(u"Software\\Halvor\\" + FProductName);
  String section = GetDefaultReplacer().Options().Caption();
  GetDefaultReplacer().Options().SaveToIniFile(ini, section);
  form.SaveState(ini, section);
}

void TCompReplaceExpert::PerformReplace(TComponentReplacer& replacer) {
  TReplaceOptions& o = replacer.Options();
  const String caption = o.Caption();
  bool project = o.Dest == TSearchDestination::sdProject;
  // Without an active project no question is asked; SaveProject then returns false and the message
  // below ends the run.
  if (project && TIDEUtils::GetActiveProject() && !ConfirmRun(caption, true, FProductName, false))
    return;
  if (project) {
    // The replacer reads the units from disk, so changes still in the editor must be saved before
    // it starts.
    if (!TIDEUtils::SaveProject()) {
      Message(u"Cannot start replace process.\r\nProject was not saved.",
              TMsgDlgType::mtInformation, caption);
      return;
    }
    // The code editors in front, so that the project's form designers are hidden.
    auto services = TIDEUtils::GetModuleServices();
    TIntf<IOTAProject> active = TIDEUtils::GetActiveProject();
    for (int i = 0; services && i < services->ModuleCount(); ++i) {
      TIntf<IOTAModule> m = services->Modules(i);
      // Passes over modules of other projects and those with a single file, which have no form
      // beside their source.
      if (m->GetOwnerCount() == 0 || m->GetOwner(0) != active || m->GetModuleFileCount() < 2)
        continue;
      for (int k = 0; k < m->GetModuleFileCount(); ++k)
        if (auto source = Supports<IOTASourceEditor>(m->GetModuleFileEditor(k))) {
          source->Show();
          break;
        }
    }
  }
  if (!replacer.PerformReplace()) {
    Message(u"Replace failed.", TMsgDlgType::mtError, caption);
    return;
  }
  // The replacer changed the files behind the IDE's back; reloading brings the editors in line
  // with the disk.
  if (project)
    for (int i = 0; i < TIDEUtils::GetUnitCount(); ++i) {
      String name = TIDEUtils::GetUnitName(i);
      if (UpperCase(name).ends_with(u".PAS")) TIDEUtils::ReloadFile(name);
    }
  Message(u"Replace procedure was performed sucessfully.", TMsgDlgType::mtInformation, caption);
}

void TCompReplaceExpert::PerformRestore(const String& undoFile) {
  TComponentReplacer& replacer = GetDefaultReplacer();
  const String caption = replacer.Options().Caption();
  if (!ConfirmRun(caption, false, FProductName, true)) return;
  // Taken before the project is closed, since afterwards there is no active project to ask.
  String project = TIDEUtils::GetProjectName();
  TIDEUtils::CloseProject();
  // The project comes back whatever the restore did.
  struct Reopen {
    String Name;
    ~Reopen() {
      // An exception that leaves a destructor ends the program, so it has to be caught in here.
      try {
        if (!Name.empty()) TIDEUtils::OpenProject(Name);
      } catch (const Exception&) {
        // A project that no longer reads stays closed; the restore's message stands.
      }
    }
  } reopen{project};
  // The message comes up while the project is still closed; it reopens when this method returns.
  if (replacer.PerformRestore(undoFile))
    Message(u"Files were succefully restored.", TMsgDlgType::mtInformation, caption);
  else
    Message(u"Failed to restore files.", TMsgDlgType::mtError, caption);
}

} // namespace lorq
