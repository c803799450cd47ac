// The menu item a component editor fills for a verb's sub-menu: the items made through it, in
// their order and with their properties, the action's caption standing for an item's own, and
// a click that runs only an action's handler.
#include <gtest/gtest.h>

#include "ide/ToolsApi.h"
#include "orvane/DesignerMenuItem.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

// An editor whose second verb has a sub-menu of two items, a line and an action.
class TSubMenuEditor : public TComponentEditor {
public:
  TSubMenuEditor(TComponent* c, TIntf<IDesigner> d, TAction* action)
      : TComponentEditor(c, std::move(d)), FAction(action) {}
  int GetVerbCount() override { return 2; }
  String GetVerb(int index) override { return index == 0 ? u"Fields Editor..." : u"Connect"; }
  void PrepareItem(int index, const TIntf<IMenuItem>& item) override {
    if (index != 1) return;
    item->AddItem(
        u"Second", 0, false, true, [this] { ++Clicks; }, 7, u"miSecond");
    item->InsertItem(
        0, u"First", 16449, true, false, [this] { ++Clicks; }, 0, u"");
    item->AddLine(u"");
    item->AddActionItem(FAction, u"miAction");
  }
  int Clicks = 0;

private:
  TAction* FAction;
};

} // namespace

TEST(DesignerMenuItem, SubMenuOfAVerb) {
  std::unique_ptr<TComponent> actionOwner = NewComponent(FindClass("TAction"));
  auto* action = static_cast<TAction*>(actionOwner.get());
  action->SetStrProp("Caption", "Refresh &All");
  int executed = 0;
  action->OnExecute = [&](TAction*) { ++executed; };

  TSubMenuEditor editor(nullptr, {}, action);
  TIntf<TDesignerMenuItem> menu(new TDesignerMenuItem);
  editor.PrepareItem(0, TIntf<IMenuItem>(menu.Get()));
  EXPECT_EQ(menu->Count(), 0);
  editor.PrepareItem(1, TIntf<IMenuItem>(menu.Get()));
  ASSERT_EQ(menu->Count(), 4);

  const struct {
    const char16_t* Caption;
    const char16_t* Name;
    bool Checked, Enabled, Line;
  } expected[] = {{u"First", u"", true, false, false},
                  {u"Second", u"miSecond", false, true, false},
                  {u"-", u"", false, true, true},
                  {u"Refresh &All", u"miAction", false, true, false}};
  for (int i = 0; i < 4; ++i) {
    TIntf<IMenuItem> item = menu->GetItem(i);
    EXPECT_EQ(item->GetCaption(), expected[i].Caption) << i;
    EXPECT_EQ(item->GetName(), expected[i].Name) << i;
    EXPECT_EQ(item->GetChecked(), expected[i].Checked) << i;
    EXPECT_EQ(item->GetEnabled(), expected[i].Enabled) << i;
    EXPECT_EQ(item->IsLine(), expected[i].Line) << i;
    EXPECT_TRUE(item->GetVisible()) << i;
  }
  auto first = Supports<TDesignerMenuItem>(menu->GetItem(0));
  EXPECT_EQ(first->Item().GetIntProp("ShortCut"), 16449);
  EXPECT_EQ(Supports<TDesignerMenuItem>(menu->GetItem(1))->HelpContext(), 7);

  // A click runs an action's handler and nothing else.
  first->ClickItem();
  Supports<TDesignerMenuItem>(menu->GetItem(2))->ClickItem();
  EXPECT_EQ(editor.Clicks, 0);
  Supports<TDesignerMenuItem>(menu->GetItem(3))->ClickItem();
  EXPECT_EQ(executed, 1);

  menu->Clear();
  EXPECT_EQ(menu->Count(), 0);
  EXPECT_THROW(menu->GetItem(0), EListError);
}
