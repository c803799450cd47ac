/*
 * Builds a tree of menu items for the IDE, each wrapper creating and owning one TMenuItem
 * component. Caption, shortcut, name and flags are kept in that component, while the sub-items,
 * the help context and an optional action are kept in the wrapper. The adding methods make a fresh
 * wrapper, fill it and end in Insert, which puts it in the parent's list. Nesting is recorded in
 * that list alone: no code here attaches a child's component to its parent's.
 */
#include "orvane/DesignerMenuItem.h"

#include <algorithm>

#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

bool BoolProp(const TMenuItem& item, const char* name, bool def) {
  return item.GetIntProp(name, def ? 1 : 0) != 0;
}

} // namespace

// Item() casts FItem to TMenuItem without a check, so the class looked up here must stay a menu
// item class.
TDesignerMenuItem::TDesignerMenuItem() : FItem(NewComponent(FindClass("TMenuItem"))) {}

TIntf<IMenuItem> TDesignerMenuItem::GetItem(int index) const {
  if (index < 0 || index >= Count())
    throw EListError(Format(u"List index out of bounds (%d)", index));
  return FItemList[static_cast<size_t>(index)];
}

TIntf<IMenuItem> TDesignerMenuItem::Insert(int index, TIntf<TDesignerMenuItem> item) {
  // Clamping keeps the iterator below valid: with 3 items, -1 becomes 0 and 10 becomes 3, which
  // appends. GetItem throws for such an index instead.
  index = std::clamp(index, 0, Count());
  FItemList.insert(FItemList.begin() + index, TIntf<IMenuItem>(item.Get()));
  return TIntf<IMenuItem>(item.Get());
}

TIntf<IMenuItem> TDesignerMenuItem::AddItem(const String& caption, int shortCut, bool checked,
                                            bool enabled, std::function<void()> onClick,
                                            int helpContext, const String& name) {
  return InsertItem(Count(), caption, shortCut, checked, enabled, std::move(onClick), helpContext,
                    name);
}

TIntf<IMenuItem> TDesignerMenuItem::InsertItem(int index, const String& caption, int shortCut,
                                               bool checked, bool enabled,
                                               std::function<void()> onClick, int helpContext,
                                               const String& name) {
  TIntf<TDesignerMenuItem> item(new TDesignerMenuItem);
  TMenuItem& vcl = item->Item();
  vcl.SetCaption(StringToUtf8(caption));
  vcl.SetIntProp("ShortCut", shortCut);
  item->SetChecked(checked);
  item->SetEnabled(enabled);
  // The lambda owns the callback and drops the sender argument. With an empty callback OnClick is
  // left as it was, so no call to an empty function is stored.
  if (onClick) vcl.OnClick = [f = std::move(onClick)](TMenuItem*) { f(); };
  item->FHelpContext = helpContext;
  if (!name.empty()) vcl.SetName(StringToUtf8(name));
  return Insert(index, item);
}

TIntf<IMenuItem> TDesignerMenuItem::AddActionItem(TAction* action, const String& name) {
  TIntf<TDesignerMenuItem> item(new TDesignerMenuItem);
  // The action is borrowed, so it must live for as long as GetCaption or ClickItem can be called
  // on the item.
  item->FAction = action;
  if (!name.empty()) item->Item().SetName(StringToUtf8(name));
  return Insert(Count(), item);
}

TIntf<IMenuItem> TDesignerMenuItem::AddLine(const String& name) {
  return InsertLine(Count(), name);
}

TIntf<IMenuItem> TDesignerMenuItem::InsertLine(int index, const String& name) {
  TIntf<TDesignerMenuItem> item(new TDesignerMenuItem);
  // A single dash is the caption that IsLine tests for, so the two must change together.
  item->Item().SetCaption("-");
  if (!name.empty()) item->Item().SetName(StringToUtf8(name));
  return Insert(index, item);
}

String TDesignerMenuItem::GetCaption() const {
  // The text is read from the action on each call, so later changes to the action show up. A
  // caption stored by SetCaption stays hidden while there is an action.
  if (FAction) return Utf8ToString(FAction->Caption());
  return Utf8ToString(Item().Caption());
}

void TDesignerMenuItem::SetCaption(const String& c) {
  Item().SetCaption(StringToUtf8(c));
}
bool TDesignerMenuItem::GetChecked() const {
  return BoolProp(Item(), "Checked", false);
}
void TDesignerMenuItem::SetChecked(bool b) {
  Item().SetPropValue("Checked", TFormValue::Boolean(b));
}
bool TDesignerMenuItem::GetEnabled() const {
  return BoolProp(Item(), "Enabled", true);
}
void TDesignerMenuItem::SetEnabled(bool b) {
  Item().SetPropValue("Enabled", TFormValue::Boolean(b));
}
bool TDesignerMenuItem::GetVisible() const {
  return BoolProp(Item(), "Visible", true);
}
void TDesignerMenuItem::SetVisible(bool b) {
  Item().SetPropValue("Visible", TFormValue::Boolean(b));
}
String TDesignerMenuItem::GetName() const {
  return Utf8ToString(Item().Name());
}

void TDesignerMenuItem::ClickItem() {
  if (FAction && FAction->OnExecute) FAction->Execute();
}

} // namespace lorq
