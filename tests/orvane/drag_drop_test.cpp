// Dragging wrappers onto the form designer of the host stand-in with the fixture project: which
// drags are accepted, the designer's questions going to the registered target, drops stacking
// each item's controls 5 pixels below the previous item's, drops on a control grid's panel,
// and the cursor and end of a drag in the IDE's own and in other personalities.
#include <gtest/gtest.h>

#include "WrapperModel.h"
#include "orvane/ActiveProjectModel.h"
#include "orvane/DragDrop.h"

using namespace lorq;
using namespace lorq::test;

namespace {

class DragDrop : public ::testing::Test {
protected:
  void SetUp() override {
    TClassRegistry::Instance().Register("TComponentContainer", "TWinControl", {});
    TClassRegistry::Instance().Register("TDBCtrlPanel", "TWinControl", {});
    P.Scan("Unit1.pas");
    P.Editor("Unit1.pas")->Show();
    DragAndDropInitialization();
  }
  void TearDown() override { DragAndDropFinalization(); }
  TCustomComponentAttrPtr Shared(TCustomComponentAttr* attr) { return attr->shared_from_this(); }
  TFieldAttrPtr Field(const char* name) {
    return P.DataSet("Form1", "Orders")
        ->IntfFieldByName(Utf8ToString(name), TSearchMode::smFieldName);
  }
  TControl* Control(const char* name) {
    return dynamic_cast<TControl*>(P.Root("Unit1.pas")->FindComponent(name));
  }
  TWrapperProject P;
};

TEST_F(DragDrop, WhichDragsAreAccepted) {
  TDataSetAttr* orders = P.DataSet("Form1", "Orders");
  TDataSetAttr* customers = P.DataSet("Form1", "Customers");
  TDataSetAttr* remote = P.DataSet("Form1", "Remote");
  TDataSetAttr* sql = P.DataSet("Form1", "MSSQL1");
  customers->IntfSetCtrlIndex(kDetailsCtrlIndex);
  remote->IntfSetCtrlIndex(kDetailsCtrlIndex);
  TFieldAttrPtr name = Field("NAME");
  TFieldAttrPtr address = Field("Address");
  struct Case {
    const char* What;
    TVeskDragList List;
    bool Accepted;
  } const cases[] = {
      {"a data set with a grid", {Shared(orders)}, true},
      {"definitions only, in Details", {Shared(customers)}, true},
      {"neither fields nor definitions, in Details", {Shared(remote)}, false},
      {"the SQL component alone", {Shared(sql)}, false},
      {"the SQL component with a field", {Shared(sql), name}, true},
      {"a field", {name}, true},
      {"an object field offering nothing", {address}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetDragAndDropAccepted(c.List), c.Accepted) << c.What;

  // A data set in None is refused until it gets a grid again; a deleted one is refused.
  orders->IntfSetCtrlIndex(kNoneCtrlIndex);
  EXPECT_FALSE(GetDragAndDropAccepted({Shared(orders)}));
  orders->IntfSetCtrlIndex(0);
  EXPECT_TRUE(GetDragAndDropAccepted({Shared(orders)}));
  orders->SetDeleted(true);
  EXPECT_FALSE(GetDragAndDropAccepted({Shared(orders)}));
  orders->SetDeleted(false);

  // The designer asks the target registered for the drag object's class, and the target
  // refuses the designer's component container.
  TComponent* form = P.Root("Unit1.pas");
  TComponent* container =
      ActiveDesigner()->CreateComponent(FindClass("TComponentContainer"), form, 0, 0, 0, 0);
  TVeskDragDBControl accepted(nullptr, {Shared(orders)});
  TVeskDragDBControl refused(nullptr, {Shared(remote)});
  EXPECT_TRUE(DesignerDragOver(form, accepted, 10, 10, TDragState::dsDragMove));
  EXPECT_FALSE(DesignerDragOver(container, accepted, 10, 10, TDragState::dsDragMove));
  EXPECT_FALSE(DesignerDragOver(form, refused, 10, 10, TDragState::dsDragEnter));
  TDragControlObject other(nullptr);
  EXPECT_FALSE(DesignerDragOver(form, other, 10, 10, TDragState::dsDragMove));
}

TEST_F(DragDrop, DroppedItemsStackDownwards) {
  const int before = P.Root("Unit1.pas")->ComponentCount();
  // The object field makes nothing: the field after it takes its place.
  TVeskDragDBControl drag(nullptr, {Field("NAME"), Field("Address"), Field("CUSTNO")});
  ASSERT_TRUE(DesignerDragDrop(P.Root("Unit1.pas"), drag, 100, 40));
  EXPECT_EQ(P.Root("Unit1.pas")->ComponentCount(), before + 5);
  struct Expect {
    const char* Name;
    int Left, Top, Bottom;
  } const expected[] = {
      {"Label1", 100, 45, 58},
      {"DBEdit1", 100, 61, 82}, // NAME below the point
      {"Label2", 100, 87, 100},
      {"DBEdit2", 100, 103, 124}, // CUSTNO 5 below NAME's control
  };
  for (const Expect& e : expected) {
    TControl* c = Control(e.Name);
    ASSERT_NE(c, nullptr) << e.Name;
    EXPECT_EQ(c->Left(), e.Left) << e.Name;
    EXPECT_EQ(c->Top(), e.Top) << e.Name;
    EXPECT_EQ(c->Top() + c->Height(), e.Bottom) << e.Name;
  }
  EXPECT_EQ(Control("Label1")->GetStrProp("Caption"), "NAME");
  EXPECT_EQ(Control("DBEdit2")->GetStrProp("DataField"), "CUSTNO");
  // One data source, made next to the first item's point.
  EXPECT_EQ(P.Root("Unit1.pas")->FindComponent("DataSource2"), nullptr);
  ASSERT_NE(P.Root("Unit1.pas")->FindComponent("DataSource1"), nullptr);
  EXPECT_EQ(Control("DBEdit1")->GetComponentProp("DataSource"),
            P.Root("Unit1.pas")->FindComponent("DataSource1"));
}

TEST_F(DragDrop, ADropOnAControlGridsPanelGoesToTheGrid) {
  TComponent* form = P.Root("Unit1.pas");
  TComponent* grid =
      ActiveDesigner()->CreateComponent(FindClass("TDBCtrlGrid"), form, 200, 200, 0, 0);
  // The grid's panel is the grid's own, not the form's.
  TComponent* panel = CreateComponent(FindClass("TDBCtrlPanel"), grid);
  panel->SetName("Panel");
  panel->SetStreamParent(grid);
  TVeskDragDBControl drag(nullptr, {Field("NAME")});
  ASSERT_TRUE(DesignerDragDrop(panel, drag, 10, 10));
  TControl* edit = Control("DBEdit1");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->StreamParent(), grid);
  EXPECT_EQ(Control("Label1")->StreamParent(), grid);
  EXPECT_EQ(edit->Top(), 31);
}

TEST_F(DragDrop, CursorAndEndOfTheDragByPersonality) {
  TVeskApiProxy proxy;
  VeskApiProxy() = &proxy;
  TDataSetAttr* orders = P.DataSet("Form1", "Orders");
  const int before = P.Root("Unit1.pas")->ComponentCount();
  struct Case {
    const char16_t* Personality;
    int Finished; // runs of the base end of the drag
  } const cases[] = {
      {u"Delphi.Personality", 1},
      {u"CPlusPlusBuilder.Personality", 0},
      {u"CSharp.Personality", 0},
  };
  for (const Case& c : cases) {
    proxy.SetProjectPersonality(c.Personality);
    TVeskDragDBControl drag(nullptr, {Shared(orders), Field("NAME")});
    // The IDE's personalities leave the cursor to the designer; the managed designers refuse.
    EXPECT_EQ(drag.GetDragCursor(true, 5, 5), crDrag) << StringToUtf8(c.Personality);
    EXPECT_EQ(drag.GetDragCursor(false, 5, 5), crNoDrop) << StringToUtf8(c.Personality);
    EXPECT_FALSE(drag.Accepted());
    drag.Finished(P.Root("Unit1.pas"), 5, 5, true);
    EXPECT_EQ(drag.FinishedCount(), c.Finished) << StringToUtf8(c.Personality);
  }
  VeskApiProxy() = nullptr;
  EXPECT_EQ(P.Root("Unit1.pas")->ComponentCount(), before);
  EXPECT_EQ(GetDataSetList(), nullptr);
}

} // namespace
