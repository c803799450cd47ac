// The IDE host: modules, form editors, designers, projects, menus, palette and notifiers.
#include "ide/IdeHost.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "rtl/Strings.h"

namespace lorq {

namespace fs = std::filesystem;

namespace {

// Raw pointer to the installed host, or null when there is none. It holds no reference; Install
// and Uninstall set and clear it together with BorlandIDEServices, which does.
TIdeHost*& InstalledHost() {
  static TIdeHost* host = nullptr;
  return host;
}

// A function-local static is built on first use, so code in other files can register during its
// own static initialisation without depending on the order in which files are initialised.
std::vector<TIntf<IDesignNotification>>& DesignNotifications() {
  static std::vector<TIntf<IDesignNotification>> list;
  return list;
}

// Every registered design notification, in registration order; one that is removed on the way
// is not called any more.
template <class F> void NotifyDesign(F call) {
  // The walk runs over a copy, because a callback may register or unregister and so change the
  // live list. The copy also keeps each notification referenced for the length of its call, and
  // one registered on the way is first called at the next event.
  auto snapshot = DesignNotifications();
  for (const auto& n : snapshot) {
    auto& live = DesignNotifications();
    if (std::find(live.begin(), live.end(), n) != live.end()) call(*n);
  }
}

// Calls every notifier of a slot list in order; slots emptied during the walk are skipped.
template <class T, class F> void NotifyAll(const std::vector<TIntf<T>>& slots, F call) {
  // The size is read again on each turn and the slot is copied before the call, so a notifier may
  // append slots (which invalidates iterators) or empty its own slot while it is running. Slots
  // appended during the walk are called too.
  for (size_t i = 0; i < slots.size(); ++i) {
    TIntf<T> n = slots[i];
    if (n) call(*n);
  }
}

// Returns the slot index that the caller later hands to RemoveSlot. With three slots in the list
// the next one gets index 3, even if slot 1 has been emptied, since slots are not reused.
template <class T> int AddSlot(std::vector<TIntf<T>>& slots, const TIntf<T>& n) {
  if (!n) throw ArgumentNullException(u"Notifier is none");
  slots.push_back(n);
  return static_cast<int>(slots.size()) - 1;
}

// Empties the slot instead of erasing it, because erasing would shift the indices already given
// out to other notifiers. An index out of range, or one removed before, has no effect.
template <class T> void RemoveSlot(std::vector<TIntf<T>>& slots, int index) {
  if (index >= 0 && static_cast<size_t>(index) < slots.size())
    slots[static_cast<size_t>(index)] = {};
}

fs::path PathOf(const String& s) {
  return fs::path(StringToUtf8(s));
}
String Str(const std::string& s) {
  return Utf8ToString(s);
}
String Str(const fs::path& p) {
  return Utf8ToString(p.string());
}

// Reads the file as raw bytes, replacing what out held. When the file can't be opened it returns
// false and leaves out as it was.
bool ReadAll(const fs::path& p, TBytes& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// ext is given with its dot, as extension() returns it, and only the last extension counts:
// "App.v2.dpr" has ".dpr".
bool HasExt(const String& file, const char* ext) {
  return SameText(Str(PathOf(file).extension()), AsciiToString(ext));
}

} // namespace

// The table is indexed by the enum value, so its order has to follow TOTAFileNotification.
const char* FileNotificationName(TOTAFileNotification code) {
  static const char* const names[] = {"ofnFileOpening",        "ofnFileOpened",
                                      "ofnFileClosing",        "ofnDefaultDesktopLoad",
                                      "ofnDefaultDesktopSave", "ofnProjectDesktopLoad",
                                      "ofnProjectDesktopSave", "ofnPackageInstalled",
                                      "ofnPackageUninstalled", "ofnActiveProjectChanged"};
  // The unsigned cast turns a negative code into a very large index, so the single upper bound
  // check below catches it too and the result is an empty string.
  auto i = static_cast<size_t>(code);
  return i < std::size(names) ? names[i] : "";
}

// The global service reference. While a host is installed this is what keeps it alive once the
// caller of Install drops its own reference.
TIntf<IInterface>& BorlandIDEServices() {
  static TIntf<IInterface> services;
  return services;
}

// A null notification is ignored. Registering the same one twice stores it twice, so it is called
// twice per event.
void RegisterDesignNotification(const TIntf<IDesignNotification>& n) {
  if (n) DesignNotifications().push_back(n);
}

// Removes all entries equal to n, including repeated registrations.
void UnregisterDesignNotification(const TIntf<IDesignNotification>& n) {
  std::erase(DesignNotifications(), n);
}

TIntf<IDesigner> ActiveDesigner() {
  TIdeHost* host = TIdeHost::Current();
  return host ? host->ActiveDesigner() : TIntf<IDesigner>();
}

// Finds the form by the name of the component's root, then returns the designer of the first form
// editor in that module. The result is empty for a null component, without installed services, or
// when no open form has that root name.
TIntf<IDesigner> FindRootDesigner(TComponent* component) {
  auto modules = Supports<IOTAModuleServices>(BorlandIDEServices());
  if (!component || !modules) return {};
  auto module = modules->FindFormModule(Utf8ToString(component->Root()->Name()));
  if (!module) return {};
  for (int i = 0; i < module->GetModuleFileCount(); ++i)
    if (auto editor = Supports<IOTAFormEditor>(module->GetModuleFileEditor(i)))
      return editor->Designer();
  return {};
}

// ---- selections ----

namespace {

// A plain list of component pointers that owns nothing; the components belong to their form. Get
// throws std::out_of_range for a bad index.
class TSelectionList : public virtual IDesignerSelections {
public:
  int Count() const override { return static_cast<int>(FItems.size()); }
  TComponent* Get(int index) const override { return FItems.at(static_cast<size_t>(index)); }
  int Add(TComponent* item) override {
    FItems.push_back(item);
    return Count() - 1;
  }

private:
  std::vector<TComponent*> FItems;
};

} // namespace

TIntf<IDesignerSelections> CreateSelectionList() {
  return TIntf<IDesignerSelections>(new TSelectionList);
}

// ---- component editors ----

namespace {

std::vector<std::pair<std::string, TComponentEditorFactory>>& Editors() {
  static std::vector<std::pair<std::string, TComponentEditorFactory>> editors;
  return editors;
}

} // namespace

// Several factories may be registered for one class; GetComponentEditor picks the latest of them.
void RegisterComponentEditor(const std::string& className, TComponentEditorFactory factory) {
  Editors().emplace_back(className, std::move(factory));
}

// Walks from the component's own class up through its ancestors and, within each class, from the
// newest registration to the oldest. An editor for a descendant therefore wins over one for its
// ancestor, whichever was registered first, and a class without an editor of its own uses the
// nearest ancestor's.
TIntf<IComponentEditor> GetComponentEditor(TComponent* c, const TIntf<IDesigner>& designer) {
  if (!c) return {};
  for (const TClassInfo* cls = &c->ClassInfo(); cls; cls = cls->Parent) {
    auto& editors = Editors();
    for (auto it = editors.rbegin(); it != editors.rend(); ++it)
      if (SameName(it->first, cls->Name)) return it->second(c, designer);
  }
  // No class in the chain has a registered editor, so the default one serves.
  return TIntf<IComponentEditor>(new TComponentEditor(c, designer));
}

// ---- modules, editors and the designer ----

class TIdeDesigner;

// The base of all open modules: units use it directly, projects and project groups derive from it.
// The host lists it in FModules, but others may hold references for longer, which is why Shutdown
// cuts its links to the host, the project and the editors and the methods check those links for
// null.
class TIdeModule : public virtual IOTAModule {
public:
  TIdeModule(TIdeHost* host, String fileName) : FHost(host), FFileName(std::move(fileName)) {}

  String FileName() const override { return FFileName; }
  int GetModuleFileCount() const override { return static_cast<int>(FEditors.size()); }
  TIntf<IOTAEditor> GetModuleFileEditor(int index) const override {
    return FEditors.at(static_cast<size_t>(index));
  }
  // The editor added last is the current one. OpenUnit adds the source editor first and the form
  // editor second, so a unit with a form reports the form editor.
  TIntf<IOTAEditor> CurrentEditor() const override {
    return FEditors.empty() ? TIntf<IOTAEditor>() : FEditors.back();
  }
  int GetOwnerCount() const override { return FProject ? 1 : 0; }
  TIntf<IOTAProject> GetOwner(int index) const override;
  int AddNotifier(const TIntf<IOTAModuleNotifier>& n) override { return AddSlot(FNotifiers, n); }
  void RemoveNotifier(int index) override { RemoveSlot(FNotifiers, index); }
  bool Save(bool changeName, bool forceSave) override;
  // Goes through the host, so that notifiers can refuse and the host's lists are updated. After
  // Shutdown there is no host and the result is false.
  bool Close() override { return FHost && FHost->CloseFile(FFileName); }
  // Changes only the name in memory and tells the notifiers; nothing on disk is renamed, and the
  // form editor keeps its own file name.
  void Rename(const String& newFileName) override {
    FFileName = newFileName;
    NotifyAll(FNotifiers, [&](IOTAModuleNotifier& n) { n.ModuleRenamed(newFileName); });
  }

  // Called by the host as the module goes away.
  virtual void Shutdown();
  TIdeFormEditor* Form() const { return FForm.Get(); }
  void SetProject(IOTAProject* p) { FProject = p; }

  TIdeHost* FHost;
  String FFileName;
  // The bytes of the source file as they were read, with no conversion of the encoding.
  std::string FText;
  std::vector<TIntf<IOTAEditor>> FEditors;
  // The same form editor that is also in FEditors, kept by its concrete type. It is empty for a
  // unit without a form file, for a project and for a group.
  TIntf<TIdeFormEditor> FForm;
  std::vector<TIntf<IOTAModuleNotifier>> FNotifiers;
  IOTAProject* FProject = nullptr; // the project that lists it, while it is open
};

// Gives access to the module's source text. It stores no text itself, so after the module has shut
// down it reports an empty name and an empty text.
class TIdeSourceEditor : public virtual IOTASourceEditor {
public:
  TIdeSourceEditor(TIdeModule* m) : FModuleRef(m) {}
  String FileName() const override { return FModuleRef ? FModuleRef->FFileName : String(); }
  TIntf<IOTAModule> Module() const override { return TIntf<IOTAModule>(FModuleRef); }
  void Show() override {}
  bool Modified() const override { return false; }
  std::string Text() const override { return FModuleRef ? FModuleRef->FText : std::string(); }
  TIdeModule* FModuleRef; // cleared when the module shuts down
};

// Owns the component tree of an open form and the designer that edits it. The designer points back
// here with a raw pointer, which Shutdown and the destructor clear through Closed. Outsiders may
// keep the editor after its module is closed; by then FRoot is null.
class TIdeFormEditor : public virtual IOTAFormEditor {
public:
  TIdeFormEditor(TIdeModule* m, String fileName, TFormFile file, std::unique_ptr<TComponent> root);
  ~TIdeFormEditor() override;

  String FileName() const override { return FFileName; }
  TIntf<IOTAModule> Module() const override { return TIntf<IOTAModule>(FModuleRef); }
  void Show() override;
  bool Modified() const override { return FModified; }
  TIntf<IOTAComponent> GetRootComponent() override;
  TIntf<IOTAComponent> FindComponent(const String& name) override;
  TIntf<IOTAComponent> CreateComponent(const TIntf<IOTAComponent>& container,
                                       const String& typeName, int x, int y, int w, int h) override;
  int GetSelCount() override;
  TIntf<IOTAComponent> GetSelComponent(int index) override;
  void MarkModified() override;
  TIntf<IDesigner> Designer() override;
  int AddNotifier(const TIntf<IOTAFormNotifier>& n) override { return AddSlot(FNotifiers, n); }
  void RemoveNotifier(int index) override { RemoveSlot(FNotifiers, index); }

  TComponent* Root() const { return FRoot.get(); }
  TIntf<IOTAComponent> Wrap(TComponent* c);
  // Copies the file description that was read and replaces only the tree, so the form is written
  // back in its original format, with its resource name and flags.
  TFormFile SaveFile() const {
    TFormFile f = FFile;
    f.Tree = SaveForm(*FRoot);
    return f;
  }
  // The notifiers run before the tree is streamed, since Save calls this ahead of SaveFile; what
  // they change in the form still gets into the file.
  void Saving() {
    NotifyAll(FNotifiers, [](IOTAFormNotifier& n) { n.FormSaving(); });
    FModified = false;
  }
  void Shutdown();

  TIdeModule* FModuleRef;
  String FFileName;
  // What ReadFormFile returned. Its Tree is the state at loading time and doesn't follow later
  // edits; those are in FRoot.
  TFormFile FFile;
  std::unique_ptr<TComponent> FRoot;
  std::vector<TIntf<IOTAFormNotifier>> FNotifiers;
  TIntf<TIdeDesigner> FDesigner;
  bool FModified = false;
};

// Edits the component tree of one form and reports each change to two audiences: the notifiers of
// the form editor and the globally registered design notifications. Changes end in Modified, which
// marks the form as changed. Once Closed has run there is no root, and the methods that need one
// throw through LiveRoot.
class TIdeDesigner : public virtual IDesigner {
public:
  explicit TIdeDesigner(TIdeFormEditor* e) : FEditor(e) {}

  TComponent* Root() const override { return FEditor ? FEditor->Root() : nullptr; }
  TComponent* CreateComponent(const TClassInfo& cls, TComponent* parent, int left, int top,
                              int width, int height) override {
    TComponent* root = LiveRoot();
    TComponent* c = lorq::CreateComponent(cls, root);
    // The name is set before anybody is notified, because listeners and the wrappers returned by
    // the form editor identify a component by it.
    c->SetName(UniqueName(cls.Name));
    c->SetState(csDesigning, true);
    // The root is passed to lorq::CreateComponent whatever the parent is; the container is
    // recorded only as the stream parent. Without a container the component is streamed directly
    // inside the root.
    c->SetStreamParent(parent ? parent : root);
    // Only controls have bounds. If either coordinate is -1, both are replaced: a request for (-1,
    // 40) places the control at (8, 8). A width or height of zero or less falls back to the
    // default of the class.
    if (auto* control = dynamic_cast<TControl*>(c)) {
      // Where the designer places a control that is given no position.
      if (left == -1 || top == -1) left = top = 8;
      control->SetBounds(left, top, width > 0 ? width : cls.DefaultWidth,
                         height > 0 ? height : cls.DefaultHeight);
    }
    TIntf<IDesigner> self(this);
    NotifyDesign([&](IDesignNotification& n) { n.ItemInserted(self, c); });
    // The form reports a new component as one renamed from nothing.
    const String name = Utf8ToString(c->Name());
    NotifyAll(FEditor->FNotifiers,
              [&](IOTAFormNotifier& n) { n.ComponentRenamed(c, String(), name); });
    Modified();
    return c;
  }
  // Announces the deletion while the component still exists, takes it and everything streamed
  // inside it out of the selections, and only then destroys it. The root can't be deleted this
  // way, nor can a component of another form.
  void DeleteComponent(TComponent* c) override {
    TComponent* root = LiveRoot();
    if (!c || c == root || c->Root() != root)
      throw EComponentError(u"Not a component of this form");
    TIntf<IDesigner> self(this);
    // The form reports a deleted component as one renamed to nothing, while it still exists.
    const String name = Utf8ToString(c->Name());
    NotifyAll(FEditor->FNotifiers,
              [&](IOTAFormNotifier& n) { n.ComponentRenamed(c, name, String()); });
    NotifyDesign([&](IDesignNotification& n) { n.ItemDeleted(self, c); });
    // It goes with the components streamed inside it (a data set's fields).
    std::vector<TComponent*> doomed{c};
    // Climbs the stream parents of each component of the same owner and collects those that have c
    // among them. For a data set with a field streamed in it, the climb from the field reaches c
    // in one step and the field joins the list; c itself is in the list from the start.
    for (int i = 0; i < c->Owner()->ComponentCount(); ++i)
      for (TComponent* p = c->Owner()->Components(i)->StreamParent(); p; p = p->StreamParent())
        if (p == c) {
          doomed.push_back(c->Owner()->Components(i));
          break;
        }
    // The selections hold raw pointers, so they must let go before DestroyComponent. This clears
    // the designer's own list; the host then does the same for all open forms, since a selection
    // can be set to components of another form.
    Forget(doomed);
    if (FEditor && FEditor->FModuleRef && FEditor->FModuleRef->FHost)
      FEditor->FModuleRef->FHost->ForgetSelected(doomed);
    c->Owner()->DestroyComponent(c);
    Modified();
  }
  // The root is tested separately because its own name has to be found as well as the names of the
  // components in it.
  TComponent* GetComponent(const std::string& name) const override {
    TComponent* root = Root();
    if (!root) return nullptr;
    if (SameName(name, root->Name())) return root;
    return root->FindComponent(name);
  }
  // Appends to the list without clearing it, so callers pass a new one to get just the selection.
  void GetSelections(const TIntf<IDesignerSelections>& list) const override {
    for (TComponent* c : FSelection)
      list->Add(c);
  }
  void SetSelections(const TIntf<IDesignerSelections>& list) override {
    FSelection.clear();
    for (int i = 0; i < list->Count(); ++i)
      FSelection.push_back(list->Get(i));
    SelectionChanged();
  }
  void SelectComponent(TComponent* c) override {
    FSelection.assign(1, c);
    SelectionChanged();
  }
  void ClearSelection() override {
    FSelection.clear();
    SelectionChanged();
  }
  // The user renames a component in the Object Inspector.
  void RenameComponent(TComponent* c, const std::string& newName) {
    TComponent* root = LiveRoot();
    if (!c || c->Root() != root) throw EComponentError(u"Not a component of this form");
    const String oldName = Utf8ToString(c->Name());
    c->SetName(newName);
    // Read back from the component instead of taken from newName, so the notifiers get the name
    // that it really has now.
    const String name = Utf8ToString(c->Name());
    NotifyAll(FEditor->FNotifiers,
              [&](IOTAFormNotifier& n) { n.ComponentRenamed(c, oldName, name); });
    Modified();
  }
  // Marks the form first, so the form's notifiers hear of the change before the design
  // notifications do. On a closed form it does nothing.
  void Modified() override {
    if (!FEditor) return;
    FEditor->MarkModified();
    TIntf<IDesigner> self(this);
    NotifyDesign([&](IDesignNotification& n) { n.ItemsModified(self); });
  }
  void Activate() override {
    if (FEditor) FEditor->Show();
  }
  TIntf<IDesigner> GetAncestorDesigner() const override;
  // A component can be linked if it is on this form or on one whose root name was made linkable
  // before. A null component can't.
  bool IsComponentLinkable(TComponent* c) const override {
    TComponent* r = c ? c->Root() : nullptr;
    return r &&
           (r == Root() || std::find(FLinked.begin(), FLinked.end(), r->Name()) != FLinked.end());
  }
  // Stores the name of the root and no pointer, so the link permission outlasts the closing of the
  // other form and applies again when it is reopened under that name.
  void MakeComponentLinkable(TComponent* c) override {
    if (c && !IsComponentLinkable(c)) FLinked.push_back(c->Root()->Name());
  }
  // Drops a leading T and counts up from 1 until no component, nor the root, has the name:
  // "TButton" gives "Button1", or "Button2" if the first is taken. A base of just "T" is kept
  // whole, as there would be nothing left of it.
  std::string UniqueName(const std::string& baseName) const override {
    std::string base = baseName;
    if (base.size() > 1 && (base[0] == 'T' || base[0] == 't')) base.erase(0, 1);
    for (int i = 1;; ++i) {
      std::string name = base + std::to_string(i);
      if (!GetComponent(name)) return name;
    }
  }

  // Cuts the link to the editor, after which Root returns null. It has to run before the
  // components are destroyed, because the selection points at them.
  void Closed() {
    FEditor = nullptr;
    FSelection.clear();
  }
  void Forget(const std::vector<TComponent*>& components) {
    std::erase_if(FSelection, [&](TComponent* c) {
      return std::find(components.begin(), components.end(), c) != components.end();
    });
  }

private:
  TComponent* LiveRoot() const {
    if (!Root()) throw EComponentError(u"The form of this designer is closed");
    return Root();
  }
  // Listeners get a new list filled from FSelection, so what they do to it doesn't change the
  // selection itself.
  void SelectionChanged() {
    TIntf<IDesigner> self(this);
    TIntf<IDesignerSelections> list = CreateSelectionList();
    GetSelections(list);
    NotifyDesign([&](IDesignNotification& n) { n.SelectionChanged(self, list); });
  }

  // Not a counted reference: the editor already holds the designer, and a reference back would
  // keep both alive for good.
  TIdeFormEditor* FEditor;
  std::vector<TComponent*> FSelection;
  std::vector<std::string> FLinked; // roots whose components this form may refer to
};

namespace {

// A handle for outside code that remembers a component by name and looks it up at each use. If the
// component has been deleted, ComponentHandle gives null instead of a stale pointer. The root is
// remembered by a flag, so it is still found after it has been renamed.
class TIdeComponent : public virtual IOTAComponent {
public:
  TIdeComponent(TIdeFormEditor* e, TComponent* c)
      : FEditor(e), FName(c->Name()), FIsRoot(c == e->Root()) {}
  String ComponentType() const override {
    TComponent* c = ComponentHandle();
    return c ? Str(std::string(c->ClassName())) : String();
  }
  TComponent* ComponentHandle() const override {
    TComponent* root = FEditor->Root();
    if (!root) return nullptr;
    return FIsRoot ? root : root->FindComponent(FName);
  }

private:
  // A counted reference, so the editor outlives its wrappers. After the form has been shut down
  // its root is null and so is the handle.
  TIntf<TIdeFormEditor> FEditor;
  std::string FName;
  bool FIsRoot;
};

} // namespace

TIdeFormEditor::TIdeFormEditor(TIdeModule* m, String fileName, TFormFile file,
                               std::unique_ptr<TComponent> root)
    : FModuleRef(m), FFileName(std::move(fileName)), FFile(std::move(file)),
      FRoot(std::move(root)) {
  FDesigner = TIntf<TIdeDesigner>(new TIdeDesigner(this));
}

TIdeFormEditor::~TIdeFormEditor() {
  if (FDesigner) FDesigner->Closed();
}

// The host learns of the active form before the notifiers run, so a handler of FormActivated that
// asks for the active designer gets this one.
void TIdeFormEditor::Show() {
  if (FModuleRef && FModuleRef->FHost) FModuleRef->FHost->SetActiveFormEditor(this);
  NotifyAll(FNotifiers, [](IOTAFormNotifier& n) { n.FormActivated(); });
}

// A null component gives an empty interface, which is how FindComponent reports a name that isn't
// on the form.
TIntf<IOTAComponent> TIdeFormEditor::Wrap(TComponent* c) {
  if (!c) return {};
  return TIntf<IOTAComponent>(new TIdeComponent(this, c));
}

TIntf<IOTAComponent> TIdeFormEditor::GetRootComponent() {
  return Wrap(FRoot.get());
}

TIntf<IOTAComponent> TIdeFormEditor::FindComponent(const String& name) {
  return FDesigner ? Wrap(FDesigner->GetComponent(StringToUtf8(name))) : TIntf<IOTAComponent>();
}

// Without a container, or with one whose component no longer exists, the parent is null and the
// designer uses the root.
TIntf<IOTAComponent> TIdeFormEditor::CreateComponent(const TIntf<IOTAComponent>& container,
                                                     const String& typeName, int x, int y, int w,
                                                     int h) {
  const TClassInfo& cls = FindClass(StringToUtf8(typeName));
  TComponent* parent = container ? container->ComponentHandle() : nullptr;
  return Wrap(FDesigner->CreateComponent(cls, parent, x, y, w, h));
}

int TIdeFormEditor::GetSelCount() {
  TIntf<IDesignerSelections> list = CreateSelectionList();
  FDesigner->GetSelections(list);
  return list->Count();
}

TIntf<IOTAComponent> TIdeFormEditor::GetSelComponent(int index) {
  TIntf<IDesignerSelections> list = CreateSelectionList();
  FDesigner->GetSelections(list);
  return Wrap(list->Get(index));
}

// The notifiers are called for each change, even when the form is already marked as modified.
void TIdeFormEditor::MarkModified() {
  FModified = true;
  NotifyAll(FNotifiers, [](IOTAFormNotifier& n) { n.Modified(); });
}

TIntf<IDesigner> TIdeFormEditor::Designer() {
  return FDesigner;
}

// The order matters. The notifiers and the design notifications are told while the components
// still exist; then the designer is detached, and only then is the tree destroyed. FDesigner stays
// set, so the methods of an editor that is still held outside can use it and find no root.
void TIdeFormEditor::Shutdown() {
  NotifyAll(FNotifiers, [](IOTAFormNotifier& n) { n.Destroyed(); });
  TIntf<IDesigner> d = FDesigner;
  NotifyDesign([&](IDesignNotification& n) { n.DesignerClosed(d, false); });
  FDesigner->Closed();
  FRoot.reset();
  FNotifiers.clear();
  FModuleRef = nullptr;
}

// Looks among the open forms for one whose root has the class that this form's class descends
// from. With TForm2 = class(TForm1), the designer of TForm2 returns that of TForm1 if its unit is
// open, and nothing otherwise.
TIntf<IDesigner> TIdeDesigner::GetAncestorDesigner() const {
  TComponent* root = Root();
  TIdeHost* host = TIdeHost::Current();
  if (!root || !root->ClassInfo().Parent || !host) return {};
  const std::string& ancestor = root->ClassInfo().Parent->Name;
  for (int i = 0; i < host->ModuleCount(); ++i) {
    auto* m = dynamic_cast<TIdeModule*>(host->Modules(i).Get());
    if (m && m->Form() && m->Form()->Root() && m->Form()->Root()->ClassName() == ancestor)
      return m->Form()->Designer();
  }
  return {};
}

TIntf<IOTAProject> TIdeModule::GetOwner(int index) const {
  if (index != 0 || !FProject) throw ArgumentOutOfRangeException(u"No such owner");
  return TIntf<IOTAProject>(FProject);
}

// Writes the form file only; the source text isn't written. Both flags are ignored here. An
// Exception thrown by a notifier or by the streaming is turned into false.
bool TIdeModule::Save(bool, bool) {
  try {
    NotifyAll(FNotifiers, [](IOTAModuleNotifier& n) { n.BeforeSave(); });
    if (FForm) {
      FForm->Saving();
      // The whole file is built in memory before the stream below truncates the old one, so an
      // error while streaming leaves the file on disk as it was.
      TBytes data = WriteFormFile(FForm->SaveFile());
      std::ofstream out(PathOf(FForm->FFileName), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(data.data()),
                static_cast<std::streamsize>(data.size()));
      if (!out) return false;
    }
    // Reached only when the form was written without a stream error, or when there is no form to
    // write.
    NotifyAll(FNotifiers, [](IOTAModuleNotifier& n) { n.AfterSave(); });
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Called by the host for a module that is closing, and for those still open when the host is
// destroyed. The form goes first, while the module still has its host and editors; then the
// module's notifiers are told, and last the links are cleared for anyone who still holds the
// module.
void TIdeModule::Shutdown() {
  if (FForm) FForm->Shutdown();
  NotifyAll(FNotifiers, [](IOTAModuleNotifier& n) { n.Destroyed(); });
  FNotifiers.clear();
  // A source editor may be held outside for longer than the module lives, so its raw pointer back
  // is cleared before the list lets go of it.
  for (auto& e : FEditors)
    if (auto* s = dynamic_cast<TIdeSourceEditor*>(e.Get())) s->FModuleRef = nullptr;
  FEditors.clear();
  FForm = {};
  FHost = nullptr;
  FProject = nullptr;
}

// ---- projects ----

namespace {

// One unit as listed in the project text; it needn't be open. OpenModule opens the file through
// the current host and returns nothing if there is no host, the file can't be opened or a notifier
// refuses.
class TIdeModuleInfo : public virtual IOTAModuleInfo {
public:
  TIdeModuleInfo(String file, String form, TOTAModuleType type)
      : FFile(std::move(file)), FForm(std::move(form)), FType(type) {}
  String FileName() const override { return FFile; }
  String FormName() const override { return FForm; }
  TOTAModuleType ModuleType() const override { return FType; }
  TIntf<IOTAModule> OpenModule() override {
    TIdeHost* host = TIdeHost::Current();
    if (!host || !host->OpenFile(FFile)) return {};
    return host->FindModule(FFile);
  }

private:
  String FFile, FForm;
  TOTAModuleType FType;
};

// A project is a module whose text was parsed into FInfos. Open units point back to it through
// FProject, and that pointer, not FInfos, decides which units are saved and closed along with it.
class TIdeProject : public TIdeModule, public virtual IOTAProject {
public:
  using TIdeModule::TIdeModule;
  String GetPersonality() const override { return FPersonality; }
  String FrameworkType() const override { return FFramework; }
  String FFramework = u"VCL";
  int GetModuleCount() const override { return static_cast<int>(FInfos.size()); }
  TIntf<IOTAModuleInfo> GetModule(int index) const override {
    return FInfos.at(static_cast<size_t>(index));
  }
  String FPersonality;
  std::vector<TIntf<IOTAModuleInfo>> FInfos;
  // Saving a project saves its modified modules first, so that what is on disk is what the
  // user sees.
  bool Save(bool changeName, bool forceSave) override {
    // The host and the count are tested on each turn, because notifiers called while saving can
    // open or close modules. Only open units that belong to this project and have a modified form
    // are saved, and the first failure ends the save before the project's own step.
    for (int i = 0; FHost && i < FHost->ModuleCount(); ++i) {
      auto* m = dynamic_cast<TIdeModule*>(FHost->Modules(i).Get());
      if (m && m != this && m->FProject == static_cast<IOTAProject*>(this) && m->Form() &&
          m->Form()->Modified() && !m->Save(changeName, forceSave))
        return false;
    }
    // A project has no form, so this step writes no file and just calls BeforeSave and AfterSave.
    return TIdeModule::Save(changeName, forceSave);
  }
};

// Groups the open projects and knows which is active. FActive is only an index, so it may point
// past the end after a project was closed: with three projects and FActive 2, closing the last
// leaves two, and ActiveProject returns the one at index 1.
class TIdeProjectGroup : public TIdeModule, public virtual IOTAProjectGroup {
public:
  using TIdeModule::TIdeModule;
  TIntf<IOTAProject> ActiveProject() const override {
    if (FProjects.empty()) return {};
    // Closing the active project leaves the last one of the group active.
    return FActive < FProjects.size() ? FProjects[FActive] : FProjects.back();
  }
  int ProjectCount() const override { return static_cast<int>(FProjects.size()); }
  TIntf<IOTAProject> Projects(int index) const override {
    return FProjects.at(static_cast<size_t>(index));
  }
  std::vector<TIntf<IOTAProject>> FProjects;
  size_t FActive = 0;
};

// Skips white space, // comments and (* *) comments, in any sequence. Text in braces is left in
// place, because the project parser reads the form name from it. A (* without its end skips to the
// end of the text.
void SkipBlanks(std::string_view s, size_t& i) {
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'))
      ++i;
    if (i + 1 < s.size() && s[i] == '/' && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n')
        ++i;
    } else if (i < s.size() && s[i] == '(' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t e = s.find("*)", i + 2);
      i = e == std::string_view::npos ? s.size() : e + 2;
    } else {
      return;
    }
  }
}

// The entries "Name in 'file' {Form}" or "{Form: TDataModule}" of a Delphi project's uses clause.
void ParseDelphiProject(std::string_view text, const fs::path& dir, TIdeProject& p) {
  size_t i = 0;
  bool found = false;
  // Reads word by word until "uses". Comparing whole words keeps an identifier that merely
  // contains those letters from matching.
  while (i < text.size()) {
    SkipBlanks(text, i);
    size_t b = i;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
      ++i;
    if (i > b && SameName(text.substr(b, i - b), "uses")) {
      found = true;
      break;
    }
    // Where no word starts, one character is stepped over; without this the loop would stay on
    // punctuation for ever.
    if (i == b) ++i;
  }
  // A text without a uses clause adds no units and isn't an error.
  if (!found) return;
  // Takes one entry per turn. "Unit1 in 'src\Unit1.pas' {Form1}" skips to the quote, takes the
  // file and then the braces, and becomes src/Unit1.pas with form Form1. An entry with no quoted
  // file, such as a library unit, adds nothing.
  for (;;) {
    SkipBlanks(text, i);
    while (i < text.size() && text[i] != ',' && text[i] != ';' && text[i] != '\'' && text[i] != '{')
      ++i;
    std::string file, form;
    if (i < text.size() && text[i] == '\'') {
      size_t e = text.find('\'', i + 1);
      if (e == std::string_view::npos) throw EReadError(u"Unterminated file name in the project");
      file = std::string(text.substr(i + 1, e - i - 1));
      i = e + 1;
      SkipBlanks(text, i);
    }
    if (i < text.size() && text[i] == '{') {
      size_t e = text.find('}', i + 1);
      if (e == std::string_view::npos) throw EReadError(u"Unterminated form name in the project");
      form = std::string(text.substr(i + 1, e - i - 1));
      i = e + 1;
      SkipBlanks(text, i);
    }
    if (!file.empty()) {
      // Projects write Windows separators, which std::filesystem takes for ordinary characters on
      // other systems.
      std::replace(file.begin(), file.end(), '\\', '/');
      TOTAModuleType type = TOTAModuleType::omtUnit;
      std::string formName = form;
      // A colon separates the form name from a class: "DataModule1: TDataModule" gives the name
      // DataModule1 and the type omtDataModule. Braces without a colon give omtForm, and no braces
      // omtUnit.
      if (size_t colon = form.find(':'); colon != std::string::npos) {
        formName = StringToUtf8(Trim(Str(form.substr(0, colon))));
        type = TOTAModuleType::omtDataModule;
      } else if (!form.empty()) {
        type = TOTAModuleType::omtForm;
      }
      p.FInfos.push_back(TIntf<IOTAModuleInfo>(
          new TIdeModuleInfo(Str((dir / file).lexically_normal()), Str(formName), type)));
    }
    // The semicolon closes the clause. The end of the text also stops the loop, so a clause
    // without a semicolon keeps the entries read so far.
    if (i >= text.size() || text[i] == ';') break;
    ++i; // ','
  }
}

// The units of a C++Builder project: <CppCompile Include="Unit1.cpp"><Form>Form1</Form>.
void ParseCppProject(std::string_view text, const fs::path& dir, TIdeProject& p) {
  const std::string_view open = "<CppCompile Include=\"";
  for (size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
    size_t b = at + open.size();
    size_t e = text.find('"', b);
    if (e == std::string_view::npos) break;
    std::string file(text.substr(b, e - b));
    std::replace(file.begin(), file.end(), '\\', '/');
    size_t end = text.find("</CppCompile>", e);
    // With no closing tag after it the body is empty, so the file is listed as a plain unit.
    std::string_view body = text.substr(e, end == std::string_view::npos ? 0 : end - e);
    std::string form;
    if (size_t f = body.find("<Form>"); f != std::string_view::npos) {
      // The 6 is the length of "<Form>". For "<Form>Form1</Form>" at f = 0 the end tag is at 11,
      // so 11 - 0 - 6 = 5 characters are taken.
      size_t fe = body.find("</Form>", f);
      if (fe != std::string_view::npos) form = std::string(body.substr(f + 6, fe - f - 6));
    }
    p.FInfos.push_back(TIntf<IOTAModuleInfo>(
        new TIdeModuleInfo(Str((dir / file).lexically_normal()), Str(form),
                           form.empty() ? TOTAModuleType::omtUnit : TOTAModuleType::omtForm)));
  }
}

} // namespace

// ---- palette ----

namespace {

// A named list of palette items. The base group holds the other groups as its items, and those
// hold the components.
class TIdePaletteGroup : public virtual IOTAPaletteGroup {
public:
  explicit TIdePaletteGroup(String name) : FName(std::move(name)) {}
  int Count() const override { return static_cast<int>(FItems.size()); }
  TIntf<IOTAPaletteItem> Items(int index) const override {
    return FItems.at(static_cast<size_t>(index));
  }
  String FName;
  std::vector<TIntf<IOTAPaletteItem>> FItems;
};

class TIdePaletteComponent : public virtual IOTAComponentPaletteItem {
public:
  TIdePaletteComponent(String cls, String package)
      : FClass(std::move(cls)), FPackage(std::move(package)) {}
  String ClassName() const override { return FClass; }
  String PackageName() const override { return FPackage; }

private:
  String FClass, FPackage;
};

// Used only for components registered with an icon, so the painting interface is present just
// where there is something to paint.
class TIdePaintedComponent : public TIdePaletteComponent, public virtual INTAPalettePaintIcon {
public:
  TIdePaintedComponent(String cls, String package, TBitmap icon)
      : TIdePaletteComponent(std::move(cls), std::move(package)), FIcon(std::move(icon)) {}
  // Copies the icon pixel by pixel and skips what falls outside the canvas. At x = -4 the icon's
  // first four columns are dropped and its fifth lands in column 0.
  void Paint(TBitmap& canvas, int x, int y) override {
    for (int j = 0; j < FIcon.Height(); ++j)
      for (int i = 0; i < FIcon.Width(); ++i)
        if (x + i >= 0 && y + j >= 0 && x + i < canvas.Width() && y + j < canvas.Height())
          canvas.SetPixel(x + i, y + j, FIcon.Pixel(i, j));
  }

private:
  TBitmap FIcon;
};

} // namespace

// The base group has an empty name and exists from the start, so AddComponent can rely on it.
TIdePalette::TIdePalette() : FBase(TIntf<IOTAPaletteGroup>(new TIdePaletteGroup(u""))) {}

TIntf<IOTAPaletteGroup> TIdePalette::BaseGroup() const {
  return FBase;
}

int TIdePalette::AddNotifier(const TIntf<IOTAPaletteNotifier>& n) {
  return AddSlot(FNotifiers, n);
}

void TIdePalette::RemoveNotifier(int index) {
  RemoveSlot(FNotifiers, index);
}

// Keeps the package name in FLoaded, once however often it is asked for. A null item is ignored.
void TIdePalette::EnsurePackageLoaded(const TIntf<IOTAComponentPaletteItem>& item) {
  if (!item) return;
  const String package = item->PackageName();
  if (std::find(FLoaded.begin(), FLoaded.end(), package) == FLoaded.end())
    FLoaded.push_back(package);
}

// Counts the occupied slots only, since removed notifiers leave empty ones in the list.
int TIdePalette::NotifierCount() const {
  return static_cast<int>(
      std::count_if(FNotifiers.begin(), FNotifiers.end(), [](const auto& n) { return bool(n); }));
}

// Adds a component to the group of that name directly under the base group, creating the group on
// first use. Groups are told apart by their exact name.
void TIdePalette::AddComponent(const String& group, const String& className, const String& package,
                               const TBitmap* icon) {
  auto* base = dynamic_cast<TIdePaletteGroup*>(FBase.Get());
  TIdePaletteGroup* g = nullptr;
  for (auto& item : base->FItems)
    if (auto* x = dynamic_cast<TIdePaletteGroup*>(item.Get()); x && x->FName == group) g = x;
  if (!g) {
    // The raw pointer stays valid after the reference is pushed, because the base group now holds
    // the new group.
    g = new TIdePaletteGroup(group);
    base->FItems.push_back(TIntf<IOTAPaletteItem>(g));
  }
  if (icon)
    g->FItems.push_back(
        TIntf<IOTAPaletteItem>(new TIdePaintedComponent(className, package, *icon)));
  else
    g->FItems.push_back(TIntf<IOTAPaletteItem>(new TIdePaletteComponent(className, package)));
}

// ---- the host ----

TIntf<TIdeHost> TIdeHost::Install() {
  // Any earlier host is taken down first, so its modules are closed before the new one takes over
  // the globals and the form resolver.
  Uninstall();
  TIntf<TIdeHost> host(new TIdeHost);
  InstalledHost() = host.Get();
  BorlandIDEServices() = TIntf<IInterface>(static_cast<IOTAServices*>(host.Get()));
  // References to components of other open forms ("DataModule1.Conn1") find those forms.
  SetFormResolver([](std::string_view rootName) -> TComponent* {
    // The host is looked up at each call and not captured, so the resolver can't refer to a host
    // that has gone. A name that belongs to no open form gives null.
    TIdeHost* current = InstalledHost();
    auto module = current ? current->FindFormModule(Utf8ToString(std::string(rootName)))
                          : TIntf<IOTAModule>();
    auto* m = dynamic_cast<TIdeModule*>(module.Get());
    return m && m->Form() ? m->Form()->Root() : nullptr;
  });
  return host;
}

void TIdeHost::Uninstall() {
  TIdeHost* host = InstalledHost();
  if (!host) return;
  // Clearing BorlandIDEServices below may drop the last other reference; this one keeps the host
  // alive to the end of the function.
  TIntf<TIdeHost> keep(host);
  host->FPackages->UnloadWizards(); // while their menus can still be found
  // Runs while the host is still installed, so that notifiers called on closing can reach it. A
  // notifier may refuse; modules left open by that are shut down in the destructor.
  host->CloseAll();
  InstalledHost() = nullptr;
  BorlandIDEServices() = {};
  SetFormResolver({});
}

TIdeHost* TIdeHost::Current() {
  return InstalledHost();
}

// Builds the main form with its menu and image list. The classes looked up here must be registered
// before a host is installed.
TIdeHost::TIdeHost()
    : FPalette(TIntf<TIdePalette>(new TIdePalette)),
      FPackages(TIntf<TIdePackages>(new TIdePackages)) {
  FMainForm = NewComponent(FindClass("TForm"));
  FMainForm->SetName("AppBuilder");
  FMainMenu = static_cast<TMenu*>(lorq::CreateComponent(FindClass("TMainMenu"), FMainForm.get()));
  FMainMenu->SetName("MainMenu1");
  // The first text is the component name, by which InsertMenuItem finds its target; the second is
  // the caption, with & before the shortcut letter.
  const char* const top[][2] = {
      {"FileMenu", "&File"}, {"EditMenu", "&Edit"}, {"ToolsMenu", "&Tools"}, {"HelpMenu", "&Help"}};
  for (const auto& t : top) {
    auto* item =
        static_cast<TMenuItem*>(lorq::CreateComponent(FindClass("TMenuItem"), FMainForm.get()));
    item->SetName(t[0]);
    item->SetCaption(t[1]);
    FMainMenu->Items()->Add(item);
  }
  TComponent* images = lorq::CreateComponent(FindClass("TImageList"), FMainForm.get());
  images->SetName("ImageList1");
  FMainMenu->SetComponentProp("Images", images);
}

// Modules that are still open are shut down without ofnFileClosing, so nobody can refuse at this
// point.
TIdeHost::~TIdeHost() {
  FPackages->UnloadWizards();
  for (auto& m : FModules)
    m->Shutdown();
  FModules.clear();
}

// Answers for the services that are implemented by member objects and not by the host class
// itself.
IInterface* TIdeHost::QueryInterface(const std::type_info& type) const {
  if (type == typeid(IOTAPaletteServices)) return static_cast<IOTAPaletteServices*>(FPalette.Get());
  if (type == typeid(IOTAAboutBoxServices))
    return static_cast<IOTAAboutBoxServices*>(FPackages.Get());
  return nullptr;
}

int TIdeHost::AddNotifier(const TIntf<IOTAIDENotifier>& n) {
  return AddSlot(FNotifiers, n);
}

void TIdeHost::RemoveNotifier(int index) {
  RemoveSlot(FNotifiers, index);
}

// All notifiers share one cancel flag, and a set flag doesn't stop the walk; the value left at the
// end is returned. Callers heed it for ofnFileOpening and ofnFileClosing and ignore it for the
// codes sent afterwards.
bool TIdeHost::FileNotification(TOTAFileNotification code, const String& fileName) {
  bool cancel = false;
  NotifyAll(FNotifiers, [&](IOTAIDENotifier& n) { n.FileNotification(code, fileName, cancel); });
  return cancel;
}

int TIdeHost::ModuleCount() const {
  return static_cast<int>(FModules.size());
}

TIntf<IOTAModule> TIdeHost::Modules(int index) const {
  return FModules.at(static_cast<size_t>(index));
}

TIntf<IOTAModule> TIdeHost::CurrentModule() const {
  return TIntf<IOTAModule>(FCurrent);
}

// A module is found by its own file name or by that of its form, so "Unit1.dfm" leads to the
// module of Unit1.pas. Names are compared as given, without resolving relative paths.
TIntf<TIdeModule> TIdeHost::FindModuleImpl(const String& fileName) const {
  for (const auto& m : FModules) {
    if (SameText(m->FFileName, fileName)) return m;
    if (m->Form() && SameText(m->Form()->FFileName, fileName)) return m;
  }
  return {};
}

TIntf<IOTAModule> TIdeHost::FindModule(const String& fileName) const {
  return FindModuleImpl(fileName);
}

// Searches by the current name of the form's root component, not by its class or file.
TIntf<IOTAModule> TIdeHost::FindFormModule(const String& formName) const {
  for (const auto& m : FModules)
    if (m->Form() && m->Form()->Root() && SameText(Str(m->Form()->Root()->Name()), formName))
      return m;
  return {};
}

TIntf<IOTAProjectGroup> TIdeHost::MainProjectGroup() const {
  for (const auto& m : FModules)
    if (auto g = Supports<IOTAProjectGroup>(m)) return g;
  return {};
}

TIntf<IOTAProject> TIdeHost::GetActiveProject() const {
  TIntf<IOTAProjectGroup> g = MainProjectGroup();
  return g ? g->ActiveProject() : TIntf<IOTAProject>();
}

bool TIdeHost::CloseAll() {
  // The last module is fetched anew each time, since closing a project or a group removes several
  // at once. The first refusal stops the loop and leaves the rest open.
  while (!FModules.empty())
    if (!CloseFile(FModules.back()->FFileName)) return false;
  return true;
}

// Builds a module from a unit and, if there is one, the .dfm file beside it, but doesn't add it to
// FModules. If the form can't be read or loaded, the exception therefore leaves no half-opened
// module in the host.
TIntf<TIdeModule> TIdeHost::OpenUnit(const String& fileName) {
  fs::path path = PathOf(fileName);
  TBytes text;
  if (!ReadAll(path, text)) return {};
  TIntf<TIdeModule> m(new TIdeModule(this, fileName));
  m->FText.assign(text.begin(), text.end());
  m->FEditors.push_back(TIntf<IOTAEditor>(new TIdeSourceEditor(m.Get())));
  fs::path formPath = path;
  formPath.replace_extension(".dfm");
  TBytes formData;
  if (ReadAll(formPath, formData)) {
    TFormFile file = ReadFormFile(formData);
    // The form file names the form's class but not its ancestor, so that is taken from the unit's
    // source: "TForm1 = class(TFrame)" gives TFrame. If the declaration isn't found, TForm is
    // assumed.
    std::string ancestor = FindFormAncestor(m->FText, file.Tree.ClassName);
    std::unique_ptr<TComponent> root = LoadForm(file.Tree, ancestor.empty() ? "TForm" : ancestor);
    m->FForm = TIntf<TIdeFormEditor>(
        new TIdeFormEditor(m.Get(), Str(formPath), std::move(file), std::move(root)));
    m->FEditors.push_back(m->FForm);
  }
  return m;
}

// Opens a unit, a form through its unit, or a project. The result is false when the file is
// missing or a notifier refuses.
bool TIdeHost::OpenFile(const String& fileName) {
  // A file that is already open is just made current and its form shown; no file notifications are
  // sent.
  if (TIntf<TIdeModule> open = FindModuleImpl(fileName)) {
    FCurrent = open.Get();
    if (open->Form()) open->Form()->Show();
    return true;
  }
  if (HasExt(fileName, ".dpr") || HasExt(fileName, ".dproj") || HasExt(fileName, ".cbproj"))
    return OpenProject(fileName, false);
  // A form is opened through the unit beside it: Unit1.dfm becomes Unit1.pas or Unit1.cpp. If both
  // exist, the .cpp file is taken, as it is tried last.
  String unit = fileName;
  if (HasExt(fileName, ".dfm")) {
    for (const char* ext : {".pas", ".cpp"}) {
      fs::path p = PathOf(fileName);
      p.replace_extension(ext);
      if (fs::exists(p)) unit = Str(p);
    }
    if (unit == fileName) return false; // a form without its unit
  }
  // Tested before the notification, so ofnFileOpening is sent only for files that exist.
  if (!fs::exists(PathOf(unit))) return false;
  if (FileNotification(TOTAFileNotification::ofnFileOpening, unit)) return false;
  TIntf<TIdeModule> m = OpenUnit(unit);
  if (!m) return false;
  // Listed before the designer is announced, so handlers of DesignerOpened can already find the
  // module through the host.
  FModules.push_back(m);
  // A unit of the active project is owned by it.
  if (auto* p = dynamic_cast<TIdeProject*>(GetActiveProject().Get()))
    for (const auto& info : p->FInfos)
      if (SameText(info->FileName(), unit)) m->SetProject(p);
  FCurrent = m.Get();
  if (TIdeFormEditor* form = m->Form()) {
    TIntf<IDesigner> d = form->Designer();
    NotifyDesign([&](IDesignNotification& n) { n.DesignerOpened(d, false); });
    form->Show();
  }
  // A unit with a form sends this twice, for the unit and then for the form file, and both after
  // the form has been shown.
  FileNotification(TOTAFileNotification::ofnFileOpened, unit);
  if (m->Form()) FileNotification(TOTAFileNotification::ofnFileOpened, m->Form()->FFileName);
  return true;
}

// Adds the project to the open group, or starts a new group if there is none or newProjGroup is
// set. The file is read before ofnFileOpening is sent, so an unreadable one causes no
// notification. The units listed in the project aren't opened here.
bool TIdeHost::OpenProject(const String& projectName, bool newProjGroup) {
  fs::path path = PathOf(projectName);
  TBytes text;
  if (!ReadAll(path, text)) return false;
  if (FileNotification(TOTAFileNotification::ofnFileOpening, projectName)) return false;
  TIntf<TIdeProject> p(new TIdeProject(this, projectName));
  p->FText.assign(text.begin(), text.end());
  if (HasExt(projectName, ".cbproj")) {
    p->FPersonality = u"CPlusPlusBuilder.Personality";
    ParseCppProject(p->FText, path.parent_path(), *p);
  } else {
    p->FPersonality = u"Delphi.Personality";
    ParseDelphiProject(p->FText, path.parent_path(), *p);
  }
  // A FireMonkey project says so in its project options or uses FireMonkey's forms unit.
  if (p->FText.find("<FrameworkType>FMX</FrameworkType>") != std::string::npos ||
      p->FText.find("FMX.Forms") != std::string::npos)
    p->FFramework = u"FMX";
  TIntf<TIdeProjectGroup> group;
  if (!newProjGroup)
    group = TIntf<TIdeProjectGroup>(dynamic_cast<TIdeProjectGroup*>(MainProjectGroup().Get()));
  if (!group) {
    // A new group replaces the old one, which must close first. If a notifier refuses that, the
    // new project isn't opened either.
    if (MainProjectGroup() && !CloseFile(MainProjectGroup()->FileName())) return false;
    // The group's name is made up from the project's directory: /work/App.dpr gives
    // /work/ProjectGroup1.groupproj. No such file is read or created here.
    group = TIntf<TIdeProjectGroup>(
        new TIdeProjectGroup(this, Str((path.parent_path() / "ProjectGroup1.groupproj"))));
    FModules.push_back(group);
  }
  group->FProjects.push_back(p);
  // The project opened last becomes the active one, and units opened from now on are matched
  // against its list.
  group->FActive = group->FProjects.size() - 1;
  FModules.push_back(p);
  FCurrent = p.Get();
  FileNotification(TOTAFileNotification::ofnFileOpened, projectName);
  FileNotification(TOTAFileNotification::ofnActiveProjectChanged, projectName);
  return true;
}

void TIdeHost::ForgetSelected(const std::vector<TComponent*>& components) {
  for (const auto& m : FModules)
    if (m->Form() && m->Form()->FDesigner) m->Form()->FDesigner->Forget(components);
}

// Finds the form by comparing root pointers and leaves the change and its notifications to the
// designer. A null component, or one on no open form, throws.
void TIdeHost::RenameComponent(TComponent* component, const std::string& newName) {
  TComponent* root = component ? component->Root() : nullptr;
  for (const auto& m : FModules)
    if (m->Form() && root && m->Form()->Root() == root) {
      m->Form()->FDesigner->RenameComponent(component, newName);
      return;
    }
  throw EComponentError(u"The component is on no open form");
}

// Only a project already in the group can be activated. The change is announced even if that
// project was active before.
bool TIdeHost::ActivateProject(const String& projectName) {
  auto* group = dynamic_cast<TIdeProjectGroup*>(MainProjectGroup().Get());
  if (!group) return false;
  for (size_t i = 0; i < group->FProjects.size(); ++i) {
    if (!SameText(group->FProjects[i]->FileName(), projectName)) continue;
    group->FActive = i;
    FileNotification(TOTAFileNotification::ofnActiveProjectChanged,
                     group->FProjects[i]->FileName());
    return true;
  }
  return false;
}

bool TIdeHost::ReloadFile(const String& fileName) {
  TIntf<TIdeModule> m = FindModuleImpl(fileName);
  if (!m) return false;
  // Copied before closing, because fileName may name the form file, while the module has to be
  // reopened by its own name.
  String unit = m->FFileName;
  // CloseFile doesn't save, so changes in memory are dropped and the form is built again from
  // disk. If closing is refused, the file stays open as it is.
  return CloseFile(unit) && OpenFile(unit);
}

// Asks the notifiers first, then closes what depends on the module, and last the module itself. If
// something nested refuses, the outer module stays open, but whatever was closed before it stays
// closed.
bool TIdeHost::CloseFile(const String& fileName) {
  TIntf<TIdeModule> m = FindModuleImpl(fileName);
  if (!m) return false;
  if (FileNotification(TOTAFileNotification::ofnFileClosing, m->FFileName)) return false;
  // Closing a project group closes its projects; closing a project, the units it owns.
  if (auto* g = dynamic_cast<TIdeProjectGroup*>(m.Get())) {
    // Iterates over a copy, because each nested CloseFile erases its project from g->FProjects.
    for (auto& p : std::vector<TIntf<IOTAProject>>(g->FProjects))
      if (!CloseFile(p->FileName())) return false;
  }
  if (auto* p = dynamic_cast<TIdeProject*>(m.Get())) {
    // Copied for the same reason: closing a unit erases it from FModules.
    for (auto& other : std::vector<TIntf<TIdeModule>>(FModules))
      if (other->FProject == static_cast<IOTAProject*>(p) && !CloseFile(other->FFileName))
        return false;
    // The group must drop the project too, or it would go on offering a closed one as the active
    // project.
    for (auto& other : FModules)
      if (auto* g = dynamic_cast<TIdeProjectGroup*>(other.Get()))
        std::erase_if(g->FProjects,
                      [&](const auto& x) { return x.Get() == static_cast<IOTAProject*>(p); });
  }
  // Must precede Shutdown, which clears the module's form: ModuleClosed compares that form with
  // the active form editor. The local reference m keeps the module alive after it has left
  // FModules.
  ModuleClosed(m.Get());
  m->Shutdown();
  return true;
}

void TIdeHost::ModuleClosed(TIdeModule* module) {
  if (FCurrent == module) FCurrent = nullptr;
  if (FActiveFormEditor && FActiveFormEditor == module->Form()) FActiveFormEditor = nullptr;
  std::erase_if(FModules, [&](const auto& m) { return m.Get() == module; });
}

bool TIdeHost::SaveFile(const String& fileName) {
  TIntf<TIdeModule> m = FindModuleImpl(fileName);
  return m && m->Save(false, true);
}

// Places the item next to the named one or, with asChild, at the end of its submenu, where
// insertAfter has no effect. An empty or unknown target name puts the item at the end of the main
// menu.
void TIdeHost::InsertMenuItem(TMenuItem* item, const std::string& targetName, bool insertAfter,
                              bool asChild) {
  // Searches depth first, so an item is tested before its submenu and that submenu before the next
  // item. It is a std::function because a lambda held in auto can't call itself by name.
  std::function<TMenuItem*(TMenuItem*)> find = [&](TMenuItem* in) -> TMenuItem* {
    for (int i = 0; i < in->Count(); ++i) {
      TMenuItem* x = in->Items(i);
      if (!targetName.empty() && x->Name() == targetName) return x;
      if (TMenuItem* deeper = find(x)) return deeper;
    }
    return nullptr;
  };
  // To insert beside the target, its own index means before it and one more means after it: for a
  // target at index 2, the new item goes to 2 or 3.
  TMenuItem* target = find(FMainMenu->Items());
  if (!target)
    FMainMenu->Items()->Add(item);
  else if (asChild)
    target->Add(item);
  else
    target->ParentItem()->Insert(target->MenuIndex() + (insertAfter ? 1 : 0), item);
}

TIntf<IDesigner> TIdeHost::ActiveDesigner() const {
  return FActiveFormEditor ? FActiveFormEditor->Designer() : TIntf<IDesigner>();
}

TIntf<IOTAFormEditor> TIdeHost::ActiveFormEditor() const {
  return TIntf<IOTAFormEditor>(FActiveFormEditor);
}

// The pointer isn't counted, so ModuleClosed has to reset it when the module of that form goes
// away.
void TIdeHost::SetActiveFormEditor(TIdeFormEditor* editor) {
  FActiveFormEditor = editor;
}

} // namespace lorq
