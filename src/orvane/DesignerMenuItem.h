#pragma once
// The menu item through which a component editor describes a verb's sub-menu: the IDE's menu
// item interface over a class-library menu item, keeping the sub-items made through it.
#include <memory>
#include <vector>

#include "ide/ToolsApi.h"

namespace lorq {

class TDesignerMenuItem : public virtual IMenuItem {
public:
  TDesignerMenuItem();
  TMenuItem& Item() const { return static_cast<TMenuItem&>(*FItem); }

  int Count() const override { return static_cast<int>(FItemList.size()); }
  TIntf<IMenuItem> GetItem(int index) const override;
  void Clear() override { FItemList.clear(); }
  TIntf<IMenuItem> AddItem(const String& caption, int shortCut, bool checked, bool enabled,
                           std::function<void()> onClick, int helpContext,
                           const String& name) override;
  TIntf<IMenuItem> InsertItem(int index, const String& caption, int shortCut, bool checked,
                              bool enabled, std::function<void()> onClick, int helpContext,
                              const String& name) override;
  TIntf<IMenuItem> AddActionItem(TAction* action, const String& name) override;
  TIntf<IMenuItem> AddLine(const String& name) override;
  TIntf<IMenuItem> InsertLine(int index, const String& name) override;

  // The caption of the item's action when it has one.
  String GetCaption() const override;
  void SetCaption(const String& c) override;
  bool GetChecked() const override;
  void SetChecked(bool b) override;
  bool GetEnabled() const override;
  void SetEnabled(bool b) override;
  bool GetVisible() const override;
  void SetVisible(bool b) override;
  String GetName() const override;
  int GetMenuIndex() const override { return Item().MenuIndex(); }
  bool IsLine() const override { return Item().Caption() == "-"; }
  int HelpContext() const { return FHelpContext; }
  // Runs the item's action when it has one with a handler; nothing otherwise.
  void ClickItem();

private:
  TIntf<IMenuItem> Insert(int index, TIntf<TDesignerMenuItem> item);
  std::unique_ptr<TComponent> FItem;
  std::vector<TIntf<IMenuItem>> FItemList;
  int FHelpContext = 0;
  // The action as an object: a menu item's Action property names a component of the form, and
  // the actions the IDE hands to component editors belong to no form.
  TAction* FAction = nullptr;
};

} // namespace lorq
