/*
 * Registers notifiers with an IDE service, form editor or module and passes the IDE's callbacks on
 * to the handlers assigned to them. The registration index doubles as state: it is non-negative
 * while the notifier is registered, so the destructor, an IDE removal and a list's clearing can
 * all ask for release and the first one does it. A listed notifier also has a slot in a
 * TNotifierList, which holds a reference to it. The design notification has neither list nor
 * registration here and instead remembers a designer.
 */
#include "orvane/Notifiers.h"

#include "orvane/VeskUtils.h"

namespace lorq {

namespace {

// An event without a handler is skipped, because calling an empty std::function throws. Forwarding
// keeps references intact, so a handler that sets cancel sets the IDE's own variable.
template <class F, class... A> void Raise(const F& event, A&&... args) {
  if (event) event(std::forward<A>(args)...);
}

} // namespace

// TVeskCustomNotifier ----------------------------------------------------------------------------

TVeskCustomNotifier::TVeskCustomNotifier(const char16_t* className, String name,
                                         TNotifierList* owner)
    : FName(std::move(name)), FClassName(className), FOwner(owner) {
  TVeskUtils::AddLogMessage(u"Notifier " + String(FClassName) + u".Create");
}

TVeskCustomNotifier::~TVeskCustomNotifier() {
  TVeskUtils::AddLogMessage(u"Notifier " + String(FClassName) + u".Destroy");
}

void TVeskCustomNotifier::EraseCallback() {
  TVeskUtils::AddLogMessage(u"Notifier " + String(FClassName) + u".EraseCallBack");
}

void TVeskCustomNotifier::JoinOwner() {
  if (FOwner) FOwnerIndex = FOwner->Add(this);
}

// The caller must hold a reference to the notifier: emptying the slot may drop the list's last
// one, and FOwnerIndex is still written afterwards. FOwner is cleared first, so a nested call
// finds nothing to leave.
void TVeskCustomNotifier::LeaveOwner() {
  TNotifierList* owner = FOwner;
  FOwner = nullptr;
  if (owner && FOwnerIndex >= 0) owner->Empty(FOwnerIndex);
  FOwnerIndex = -1;
}

// TNotifierList -----------------------------------------------------------------------------------

int TNotifierList::Add(TVeskCustomNotifier* notifier) {
  FItems.emplace_back(notifier);
  return Count() - 1;
}

// Leaves a null slot instead of erasing it, since a shift would falsify the FOwnerIndex that later
// notifiers keep. With three entries, emptying 1 leaves the third at 2 and Count() at 3.
void TNotifierList::Empty(int index) {
  if (index < 0 || index >= Count()) return;
  // The slot may hold the last reference of the notifier that asks: it goes after the call.
  TIntf<TVeskCustomNotifier> gone = std::move(FItems[static_cast<size_t>(index)]);
  FItems[static_cast<size_t>(index)] = {};
}

int TNotifierList::IndexOfName(StringView name) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)] && FItems[static_cast<size_t>(i)]->Name() == name) return i;
  return -1;
}

void TNotifierList::Clear() {
  // The entries move to a local first, so code that reaches the list during the teardown finds it
  // empty, and the references last until the loop is done.
  std::vector<TIntf<TVeskCustomNotifier>> items = std::move(FItems);
  FItems.clear();
  for (TIntf<TVeskCustomNotifier>& n : items) {
    if (!n) continue;
    // Without an owner, the LeaveOwner call inside Destroyed does not touch the list, whose slots
    // are already gone.
    n->Detach();
    VeskGuard(u"TNotifierList.Clear", [&] {
      n->EraseCallback();
      n->Destroyed();
    });
  }
}

// TFormNotifier
// -------------------------------------------------------------------------------------

TFormNotifier::TFormNotifier(const TIntf<IOTAFormEditor>& formEditor, TNotifierList* owner)
    : TVeskCustomNotifier(u"TFormNotifier", formEditor->FileName(), owner),
      FFormEditor(formEditor) {
  // Registration comes before JoinOwner, so if it throws, no list slot is left pointing to a
  // notifier whose construction failed.
  FIndex = FFormEditor->AddNotifier(TIntf<IOTAFormNotifier>(this));
  JoinOwner();
}

TFormNotifier::~TFormNotifier() {
  Unregister();
}

// The index is reset and the editor moved to a local before the removal, so a nested call returns
// at the first check and the editor outlives the call that drops the notifier.
void TFormNotifier::Unregister() {
  if (FIndex < 0) return;
  const int index = FIndex;
  FIndex = -1;
  TIntf<IOTAFormEditor> editor = std::move(FFormEditor);
  editor->RemoveNotifier(index);
}

void TFormNotifier::FormActivated() {
  Raise(OnFormActivated, this);
}
void TFormNotifier::FormSaving() {
  Raise(OnFormSaving, this);
}
void TFormNotifier::Modified() {
  Raise(OnModified, this);
}
void TFormNotifier::ComponentRenamed(TComponent* handle, const String& oldName,
                                     const String& newName) {
  Raise(OnComponentRenamed, this, handle, oldName, newName);
}

void TFormNotifier::Destroyed() {
  if (FIndex < 0) return;
  TIntf<TFormNotifier> keep(this);
  // The form event is raised while still registered, so its handler can still use FormEditor().
  // The IDE and module notifiers unregister first, and their handlers see Registered() as false.
  Raise(OnDestroyed, this);
  Unregister();
  LeaveOwner();
}

void TFormNotifier::EraseCallback() {
  TVeskCustomNotifier::EraseCallback();
  OnComponentRenamed = {};
  OnDestroyed = OnFormActivated = OnFormSaving = OnModified = {};
}

// TIdeNotifier
// --------------------------------------------------------------------------------------

TIdeNotifier::TIdeNotifier(const TIntf<IOTAServices>& services, TNotifierList* owner)
    : TVeskCustomNotifier(u"TIdeNotifier", u"IDENotifier", owner), FServices(services) {
  FIndex = FServices->AddNotifier(TIntf<IOTAIDENotifier>(this));
  JoinOwner();
}

TIdeNotifier::~TIdeNotifier() {
  Unregister();
}

void TIdeNotifier::Unregister() {
  if (FIndex < 0) return;
  const int index = FIndex;
  FIndex = -1;
  TIntf<IOTAServices> services = std::move(FServices);
  services->RemoveNotifier(index);
}

void TIdeNotifier::FileNotification(TOTAFileNotification code, const String& fileName,
                                    bool& cancel) {
  Raise(OnFileNotification, this, code, fileName, cancel);
}
void TIdeNotifier::BeforeCompile(const TIntf<IOTAProject>& project, bool& cancel) {
  Raise(OnBeforeCompile, this, project, cancel);
}
void TIdeNotifier::AfterCompile(bool succeeded) {
  Raise(OnAfterCompile, this, succeeded);
}

void TIdeNotifier::Destroyed() {
  if (FIndex < 0) return;
  TIntf<TIdeNotifier> keep(this);
  Unregister();
  Raise(OnDestroyed, this);
  LeaveOwner();
}

void TIdeNotifier::EraseCallback() {
  TVeskCustomNotifier::EraseCallback();
  OnFileNotification = {};
  OnDestroyed = {};
  OnBeforeCompile = {};
  OnAfterCompile = {};
}

// TModuleNotifier
// -----------------------------------------------------------------------------------

TModuleNotifier::TModuleNotifier(const TIntf<IOTAModule>& module, TNotifierList* owner)
    : TVeskCustomNotifier(u"TModuleNotifier", module->FileName(), owner), FModule(module) {
  FIndex = FModule->AddNotifier(TIntf<IOTAModuleNotifier>(this));
  JoinOwner();
}

TModuleNotifier::~TModuleNotifier() {
  Unregister();
}

void TModuleNotifier::Unregister() {
  if (FIndex < 0) return;
  const int index = FIndex;
  FIndex = -1;
  TIntf<IOTAModule> module = std::move(FModule);
  module->RemoveNotifier(index);
}

void TModuleNotifier::ModuleRenamed(const String& newName) {
  // FName changes after the event, so during the handler Name() and the list's IndexOfName still
  // answer to the old name.
  const String oldName = FName;
  Raise(OnModuleRenamed, this, oldName, newName);
  FName = newName;
}

void TModuleNotifier::Destroyed() {
  if (FIndex < 0) return;
  TIntf<TModuleNotifier> keep(this);
  Unregister();
  Raise(OnDestroyed, this);
  // Both events are dropped once the removal has been reported, which also frees whatever their
  // handlers captured.
  OnDestroyed = {};
  OnModuleRenamed = {};
  LeaveOwner();
}

void TModuleNotifier::EraseCallback() {
  TVeskCustomNotifier::EraseCallback();
  OnDestroyed = {};
  OnModuleRenamed = {};
}

// TDesignNotification
// -------------------------------------------------------------------------------

void TDesignNotification::ItemDeleted(const TIntf<IDesigner>& designer, TComponent* item) {
  Raise(OnItemDeleted, this, designer, item);
}
void TDesignNotification::ItemInserted(const TIntf<IDesigner>& designer, TComponent* item) {
  Raise(OnItemInserted, this, designer, item);
}
void TDesignNotification::ItemsModified(const TIntf<IDesigner>& designer) {
  Raise(OnItemsModified, this, designer);
}
void TDesignNotification::SelectionChanged(const TIntf<IDesigner>& designer,
                                           const TIntf<IDesignerSelections>& selection) {
  // The event carries the selection but no designer, so the designer is stored first for handlers
  // that ask Designer().
  FDesigner = designer;
  Raise(OnSelectionChanged, this, selection);
}
void TDesignNotification::DesignerOpened(const TIntf<IDesigner>& designer, bool) {
  FDesigner = designer;
  Raise(OnDesignerInitialized, this, designer);
}
void TDesignNotification::DesignerClosed(const TIntf<IDesigner>& designer, bool) {
  // The stored designer is let go before the event, so Designer() is empty in the handler, which
  // gets the closing one as its argument.
  if (FDesigner) {
    FDesigner->ClearSelection();
    FDesigner = {};
  }
  Raise(OnDesignerClosed, this, designer);
}

void TDesignNotification::EraseCallback() {
  OnItemDeleted = OnItemInserted = {};
  OnItemsModified = OnDesignerInitialized = OnDesignerClosed = {};
  OnSelectionChanged = {};
}

} // namespace lorq
