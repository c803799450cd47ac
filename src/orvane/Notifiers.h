#pragma once
// The model's notifiers: thin adapters that register with one IDE object (the notifier service,
// a module, a form editor, the designer), turn its callbacks into events, and unregister when
// that object goes. A notifier list holds every form and module notifier of one model; clearing
// it silences each notifier before the IDE-side removal, so no event reaches a model that is
// being torn down, and a notifier the IDE calls after that does nothing.
#include <functional>
#include <vector>

#include "ide/ToolsApi.h"
#include "rtl/Types.h"

namespace lorq {

class TNotifierList;

class TVeskCustomNotifier : public TNotifierObject {
public:
  ~TVeskCustomNotifier() override;
  const String& Name() const { return FName; }
  // Clears every event.
  virtual void EraseCallback();
  // Called by the list when it lets the notifier go: it no longer has a slot to empty.
  void Detach() { FOwner = nullptr; }

protected:
  TVeskCustomNotifier(const char16_t* className, String name, TNotifierList* owner);
  // Adds the notifier to its list (once it is registered with the IDE).
  void JoinOwner();
  // Empties the notifier's slot in its list, if it still has one.
  void LeaveOwner();
  String FName;

private:
  const char16_t* FClassName;
  TNotifierList* FOwner;
  int FOwnerIndex = -1;
  friend class TNotifierList;
};

class TNotifierList {
public:
  TNotifierList() = default;
  TNotifierList(const TNotifierList&) = delete;
  TNotifierList& operator=(const TNotifierList&) = delete;
  ~TNotifierList() { Clear(); }
  int Add(TVeskCustomNotifier* notifier);
  // Empties the slot (the notifier is released).
  void Empty(int index);
  // The first filled slot whose notifier has the name (letter case significant), -1 when none.
  int IndexOfName(StringView name) const;
  int Count() const { return static_cast<int>(FItems.size()); }
  TVeskCustomNotifier* Items(int index) const {
    return FItems.at(static_cast<size_t>(index)).Get();
  }
  // Silences each notifier, has it unregister as the IDE's removal would, then empties the list.
  void Clear();

private:
  std::vector<TIntf<TVeskCustomNotifier>> FItems;
};

class TFormNotifier : public TVeskCustomNotifier, public virtual IOTAFormNotifier {
public:
  TFormNotifier(const TIntf<IOTAFormEditor>& formEditor, TNotifierList* owner);
  ~TFormNotifier() override;
  void FormActivated() override;
  void FormSaving() override;
  void ComponentRenamed(TComponent* handle, const String& oldName, const String& newName) override;
  void Modified() override;
  void Destroyed() override;
  void EraseCallback() override;
  const TIntf<IOTAFormEditor>& FormEditor() const { return FFormEditor; }
  bool Registered() const { return FIndex >= 0; }

  std::function<void(TFormNotifier*, TComponent*, const String&, const String&)> OnComponentRenamed;
  std::function<void(TFormNotifier*)> OnDestroyed, OnFormActivated, OnFormSaving, OnModified;

private:
  void Unregister();
  int FIndex = -1;
  TIntf<IOTAFormEditor> FFormEditor;
};

class TIdeNotifier : public TVeskCustomNotifier, public virtual IOTAIDENotifier {
public:
  // Without an owner the notifier is held by the IDE alone.
  TIdeNotifier(const TIntf<IOTAServices>& services, TNotifierList* owner);
  ~TIdeNotifier() override;
  void FileNotification(TOTAFileNotification code, const String& fileName, bool& cancel) override;
  void BeforeCompile(const TIntf<IOTAProject>& project, bool& cancel) override;
  void AfterCompile(bool succeeded) override;
  void Destroyed() override;
  void EraseCallback() override;
  bool Registered() const { return FIndex >= 0; }

  std::function<void(TIdeNotifier*, TOTAFileNotification, const String&, bool&)> OnFileNotification;
  std::function<void(TIdeNotifier*)> OnDestroyed;
  std::function<void(TIdeNotifier*, const TIntf<IOTAProject>&, bool&)> OnBeforeCompile;
  std::function<void(TIdeNotifier*, bool)> OnAfterCompile;

private:
  void Unregister();
  int FIndex = -1;
  TIntf<IOTAServices> FServices;
};

class TModuleNotifier : public TVeskCustomNotifier, public virtual IOTAModuleNotifier {
public:
  TModuleNotifier(const TIntf<IOTAModule>& module, TNotifierList* owner);
  ~TModuleNotifier() override;
  bool CheckOverwrite() override { return true; }
  void ModuleRenamed(const String& newName) override;
  void Modified() override {}
  void Destroyed() override;
  // Clears both events too: the list's clearing calls Destroyed next, which must reach no one.
  void EraseCallback() override;
  bool Registered() const { return FIndex >= 0; }

  std::function<void(TModuleNotifier*)> OnDestroyed;
  std::function<void(TModuleNotifier*, const String&, const String&)> OnModuleRenamed;

private:
  void Unregister();
  int FIndex = -1;
  TIntf<IOTAModule> FModule;
};

class TDesignNotification : public virtual IDesignNotification {
public:
  void ItemDeleted(const TIntf<IDesigner>& designer, TComponent* item) override;
  void ItemInserted(const TIntf<IDesigner>& designer, TComponent* item) override;
  void ItemsModified(const TIntf<IDesigner>& designer) override;
  void SelectionChanged(const TIntf<IDesigner>& designer,
                        const TIntf<IDesignerSelections>& selection) override;
  void DesignerOpened(const TIntf<IDesigner>& designer, bool resurrecting) override;
  void DesignerClosed(const TIntf<IDesigner>& designer, bool goingDormant) override;
  // The last designer seen.
  const TIntf<IDesigner>& Designer() const { return FDesigner; }
  void EraseCallback();

  std::function<void(TDesignNotification*, const TIntf<IDesigner>&, TComponent*)> OnItemDeleted,
      OnItemInserted;
  std::function<void(TDesignNotification*, const TIntf<IDesigner>&)> OnItemsModified,
      OnDesignerInitialized, OnDesignerClosed;
  std::function<void(TDesignNotification*, const TIntf<IDesignerSelections>&)> OnSelectionChanged;
  bool EnableFieldSelections = true;

private:
  TIntf<IDesigner> FDesigner;
};

} // namespace lorq
