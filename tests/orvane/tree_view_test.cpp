// The tool window's tree as a row model: lookups by text, type and wrapper, hit tests and the
// item button's place under the fixed metrics, the field-aware sort, moves inside the tree, the
// drag start rules, renames, refreshes and the selection saved across a rebuild, inserts at a
// place, moves under a new parent and painting held over bulk changes.
#include <gtest/gtest.h>

#include "WrapperModel.h"
#include "ide/DragObjects.h"
#include "orvane/TreeView.h"

using namespace lorq;
using namespace lorq::test;

namespace {

using T = TNodeDataType;

class THelpLog : public IVeskHelpService {
public:
  void ShowHelp(StringView, StringView topic) override { Topics.push_back(StringToUtf8(topic)); }
  std::vector<std::string> Topics;
};

class TreeView : public ::testing::Test {
protected:
  void SetUp() override {
    P.Scan("Unit1.pas");
    TDataSetAttr& customers = *P.DataSet("Form1", "Customers");
    customers.UpdateFieldDefs(false);
    P.DataSet("Form1", "Orders")->UpdateFieldDefs(false);
    // Project1 > Form1 > Orders (its three fields, one definition), Customers (two
    // definitions), MSSQL1; a blank "FIELDS" node; a connection node holding Orders again.
    Root = Tree.AddChild(nullptr, u"Project1", Data(T::ndtRoot, nullptr));
    Form = Tree.AddChild(Root, u"Form1", Data(T::ndtForm, nullptr));
    Orders = Tree.AddChild(Form, u"Orders", Data(T::ndtDataSet, Wrap("Orders")));
    TDataSetAttr& orders = *P.DataSet("Form1", "Orders");
    for (int i = 0; i < 3; ++i)
      Fields.push_back(Tree.AddChild(Orders, orders.IntfGetField(i)->IntfGetFieldName(),
                                     Data(T::ndtField, orders.IntfGetField(i))));
    OrdersDef = Tree.AddChild(Orders, u"CUSTNO", Data(T::ndtFieldDef, orders.IntfGetFieldDef(0)));
    Customers = Tree.AddChild(Form, u"Customers", Data(T::ndtDataSet, Wrap("Customers")));
    for (int i = 0; i < 2; ++i)
      Defs.push_back(Tree.AddChild(Customers, customers.IntfGetFieldDef(i)->ComponentName(),
                                   Data(T::ndtFieldDef, customers.IntfGetFieldDef(i))));
    Sql = Tree.AddChild(Form, u"MSSQL1", Data(T::ndtDataSet, Wrap("MSSQL1")));
    Blank = Tree.AddChild(Root, u"FIELDS", Data(T::ndtBlank, nullptr));
    Connection = Tree.AddChild(Root, u"MSConnection1", Data(T::ndtConnection, nullptr));
    OrdersAgain = Tree.AddChild(Connection, u"Orders", Data(T::ndtDataSet, Wrap("Orders")));
  }
  std::unique_ptr<TNodeData> Data(T type, IVeskObjectPtr ref) {
    return TVeskUtils::CreateNodeData(type, std::move(ref));
  }
  IVeskObjectPtr Wrap(const char* dataSet) {
    return P.DataSet("Form1", dataSet)->shared_from_this();
  }
  // The middle of a node's label.
  std::pair<int, int> At(const TVeskTreeNode* n) const {
    const TTreeRect r = Tree.TextRect(n);
    return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
  }
  void Click(const TVeskTreeNode* n, uint8_t shift = ssNone) {
    auto [x, y] = At(n);
    Tree.MouseDown(x, y, shift);
  }

  TWrapperProject P;
  THelpLog Help;
  TVeskTreeView Tree{&Help};
  TVeskTreeNode *Root, *Form, *Orders, *OrdersDef, *Customers, *Sql, *Blank, *Connection,
      *OrdersAgain;
  std::vector<TVeskTreeNode*> Fields, Defs;
};

TEST_F(TreeView, RowsLabelsAndLookups) {
  EXPECT_EQ(Tree.Snapshot(), "  Project1 [35..87] bold\n"
                             "    Form1 [54..88]\n"
                             "      Orders [73..113]\n"
                             "        CUSTNO [92..132]\n"
                             "        NAME [92..120]\n"
                             "        Address [92..138]\n"
                             "        CUSTNO [92..132] grey\n"
                             "      Customers [73..131]\n"
                             "        ID [92..108] grey\n"
                             "        NOTE [92..120] grey\n"
                             "      MSSQL1 [73..113]\n"
                             "    FIELDS [54..94]\n"
                             "    MSConnection1 [54..136]\n"
                             "      Orders [73..113]\n"
                             "button hidden\n");
  // Children by name ignore case, the whole tree's search does not.
  EXPECT_EQ(Tree.FindChildNodeByName(Root, u"Fields"), Blank);
  EXPECT_EQ(Tree.FindNodeByName(u"Fields"), nullptr);
  EXPECT_EQ(Tree.FindChildNodeByName(nullptr, u"project1"), Root);
  EXPECT_EQ(Tree.FindChildNodeByName(Form, u"FIELDS"), nullptr);
  // From a matching node: that node itself; by type likewise.
  EXPECT_EQ(Tree.FindNodeByName(u"CUSTNO"), Fields[0]);
  EXPECT_EQ(Tree.FindNodeByName(u"CUSTNO", Fields[0]), Fields[0]);
  EXPECT_EQ(Tree.FindNodeByName(u"CUSTNO", Fields[1]), OrdersDef);
  EXPECT_EQ(Tree.FindNodeByType(T::ndtDataSet), Orders);
  EXPECT_EQ(Tree.FindNodeByType(T::ndtDataSet, Customers), Customers);
  EXPECT_EQ(Tree.FindNodeByType(T::ndtConnection), Connection);
  EXPECT_EQ(Tree.FindChildNodeByType(Form, T::ndtDataSet), Orders);
  EXPECT_EQ(Tree.FindChildNodeByType(nullptr, T::ndtForm), nullptr);
  // By wrapper: the next match after StartAt; a reference that is no wrapper finds nothing.
  const IVeskObjectPtr orders = Wrap("Orders");
  EXPECT_EQ(Tree.FindNodeByDataRef(orders), Orders);
  EXPECT_EQ(Tree.FindNodeByDataRef(orders, Orders), OrdersAgain);
  EXPECT_EQ(Tree.FindNodeByDataRef(orders, OrdersAgain), nullptr);
  EXPECT_EQ(Tree.FindNodeByDataRef(IVeskObjectPtr()), nullptr);
  EXPECT_EQ(Tree.FindNodeByDataRef(Customers->Data()), Customers);
  EXPECT_EQ(Tree.FindNodeByDataRef(Customers->Data(), Orders), Customers);
  EXPECT_EQ(Tree.FindNodeByDataRef(Customers->Data(), Customers), nullptr); // strictly after
  EXPECT_EQ(Tree.FindChildNodeByDataRef(Connection, orders), OrdersAgain);
  EXPECT_EQ(Tree.FindChildNodeByDataRef(Form, Wrap("MSSQL1")), Sql);
  EXPECT_EQ(Tree.FindChildNodeByDataRef(Root, orders), nullptr);
  // Bisection over the first top-level node's children, once they are sorted.
  Tree.Sort();
  EXPECT_EQ(Tree.FastFindNodeByName(u"msconnection1"), Connection);
  EXPECT_EQ(Tree.FastFindNodeByName(u"Form1"), Form);
  EXPECT_EQ(Tree.FastFindNodeByName(u"Gone"), nullptr);
}

TEST_F(TreeView, HitTestsFindOnlyIconsAndLabels) {
  struct TCase {
    int X, Y;
    const TVeskTreeNode* Node;
  };
  const std::vector<TCase> cases = {
      {5, 5, nullptr},      // the root's expand button
      {19, 5, Root},        // its icon's first pixel
      {86, 17, Root},       // the label's last pixel, the row's last line
      {87, 5, nullptr},     // right of the label
      {37, 18, nullptr},    // the indentation of Form1's row
      {38, 18, Form},       // Form1's icon
      {100, 72, Fields[1]}, // NAME's label
      {125, 72, nullptr},   // right of NAME
      {60, 13 * 18 + 3, OrdersAgain},
      {60, 14 * 18, nullptr}, // below the last row
      {-1, 3, nullptr},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Tree.InternalGetNodeAt(c.X, c.Y), c.Node) << c.X << "," << c.Y;
  // Collapsed, a node's children leave the rows; scrolled, the rows move up.
  Orders->Expanded = false;
  EXPECT_EQ(Tree.InternalGetNodeAt(80, 3 * 18 + 3), Customers);
  Orders->Expanded = true;
  Tree.ScrollBy(2, false);
  EXPECT_EQ(Tree.InternalGetNodeAt(80, 3), Orders);
  EXPECT_EQ(Tree.TopItem(), Orders);
  EXPECT_EQ(Tree.TextRect(Root).Right, 0); // scrolled out of sight
}

TEST_F(TreeView, TheItemButtonFollowsTheSelectedDataSetOrField) {
  Click(Orders);
  EXPECT_EQ(Tree.GetSelectedNode(), Orders);
  EXPECT_NE(Tree.Snapshot().find(">*Orders [73..113]\n"), std::string::npos) << Tree.Snapshot();
  EXPECT_EQ(Tree.Snapshot().substr(Tree.Snapshot().find("button")), "button 113,35\n");
  // Painting again leaves it where it is.
  const int placements = Tree.ItemButton().Placements;
  Tree.Paint();
  Tree.Paint();
  EXPECT_EQ(Tree.ItemButton().Placements, placements);

  // A field's label near the right edge: the button sits at the edge; covering the label's
  // first 20 pixels it stays hidden.
  Click(Fields[0]);
  const std::vector<std::pair<int, std::string>> widths = {{200, "button 132,53\n"},
                                                           {140, "button 124,53\n"},
                                                           {130, "button 114,53\n"},
                                                           {128, "button hidden\n"}};
  for (const auto& [width, expected] : widths) {
    Tree.Resize(width, 300);
    const std::string s = Tree.Snapshot();
    EXPECT_EQ(s.substr(s.find("button")), expected) << width;
  }
  Tree.Resize(200, 300);
  EXPECT_TRUE(Tree.ItemButton().Visible);

  // Two fields selected: hidden; one again: shown.
  Click(Fields[1], ssCtrl);
  EXPECT_EQ(Tree.GetSelectionCount(), 2);
  EXPECT_FALSE(Tree.ItemButton().Visible);
  Tree.Paint();
  EXPECT_FALSE(Tree.ItemButton().Visible);
  Click(Fields[1], ssCtrl);
  EXPECT_TRUE(Tree.ItemButton().Visible);

  // An SQL component, a definition of a data set with fields, the root, a form: never.
  // A definition of a data set without fields: shown.
  for (TVeskTreeNode* n : {Sql, OrdersDef, Root, Form, Blank}) {
    Click(n);
    EXPECT_FALSE(Tree.ItemButton().Visible) << StringToUtf8(n->Text);
  }
  Click(Defs[0]); // "ID" is too short: the button would cover its first 20 pixels
  EXPECT_FALSE(Tree.ItemButton().Visible);
  Click(Defs[1]);
  EXPECT_TRUE(Tree.ItemButton().Visible);
  std::vector<std::string> clicked;
  Tree.OnItemButtonClick = [&clicked](TVeskTreeNode* n) {
    clicked.push_back(StringToUtf8(n->Text));
  };
  Tree.ClickItemButton();
  EXPECT_EQ(clicked, std::vector<std::string>{"NOTE"});
  // The owner switches it off during bulk work.
  Tree.EnabledMoveButton = false;
  Tree.Paint();
  EXPECT_FALSE(Tree.ItemButton().Visible);
  Tree.ClickItemButton();
  EXPECT_EQ(clicked.size(), 1u);
  // A click beside every label hides it.
  Tree.EnabledMoveButton = true;
  Click(Orders);
  Tree.MouseDown(190, 5);
  EXPECT_FALSE(Tree.ItemButton().Visible);
}

TEST_F(TreeView, SortOrdersFieldsByIndexAndTheRestByText) {
  // Labels that contradict the field order: the index decides between fields; a definition
  // goes by its text among them (each neighbour pair in order under its own rule).
  Fields[0]->Text = u"Z";
  Fields[1]->Text = u"m";
  Fields[2]->Text = u"A";
  P.DataSet("Form1", "Orders")->IntfGetField(2)->IntfSetFieldIndex(0); // Address first
  Tree.AddChild(Root, u"aaa");
  Tree.Sort();
  std::string s = Tree.Snapshot();
  EXPECT_EQ(s, "  Project1 [35..87] bold\n"
               "    aaa [54..76]\n"
               "    FIELDS [54..94]\n"
               "    Form1 [54..88]\n"
               "      Customers [73..131]\n"
               "        ID [92..108] grey\n"
               "        NOTE [92..120] grey\n"
               "      MSSQL1 [73..113]\n"
               "      Orders [73..113]\n"
               "        A [92..102]\n"
               "        CUSTNO [92..132] grey\n"
               "        Z [92..102]\n"
               "        m [92..102]\n"
               "    MSConnection1 [54..136]\n"
               "      Orders [73..113]\n"
               "button hidden\n");
}

TEST_F(TreeView, InsertsAtAPlaceAndMovesUnderANewParent) {
  // First child, before a sibling, past the end (the last child), first at the top level.
  Tree.InsertChild(Orders, 0, u"Fields", Data(T::ndtBlank, nullptr));
  Tree.InsertChild(Root, 2, u"Others", Data(T::ndtBlank, nullptr));
  Tree.InsertChild(Orders, 99, u"Last");
  Tree.InsertChild(nullptr, 0, u"Top");
  EXPECT_EQ(Tree.Snapshot(), "  Top [35..57]\n"
                             "  Project1 [35..87] bold\n"
                             "    Form1 [54..88]\n"
                             "      Orders [73..113]\n"
                             "        Fields [92..132]\n"
                             "        CUSTNO [92..132]\n"
                             "        NAME [92..120]\n"
                             "        Address [92..138]\n"
                             "        CUSTNO [92..132] grey\n"
                             "        Last [92..120]\n"
                             "      Customers [73..131]\n"
                             "        ID [92..108] grey\n"
                             "        NOTE [92..120] grey\n"
                             "      MSSQL1 [73..113]\n"
                             "    FIELDS [54..94]\n"
                             "    Others [54..94]\n"
                             "    MSConnection1 [54..136]\n"
                             "      Orders [73..113]\n"
                             "button hidden\n");
  // A data set goes under another parent with its children, after the parent's own; one goes
  // to the top level; a node never goes inside itself.
  Tree.MoveToLastChild(Customers, Connection);
  Tree.MoveToLastChild(Sql, nullptr);
  Tree.MoveToLastChild(Form, Orders);
  EXPECT_EQ(Customers->Parent(), Connection);
  EXPECT_EQ(Form->Parent(), Root);
  const std::string s = Tree.Snapshot();
  EXPECT_NE(s.find("    MSConnection1 [54..136]\n"
                   "      Orders [73..113]\n"
                   "      Customers [73..131]\n"
                   "        ID [92..108] grey\n"
                   "        NOTE [92..120] grey\n"
                   "  MSSQL1 [35..75]\n"
                   "button hidden\n"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("      Customers [73..131]\n      MSSQL1"), std::string::npos) << s;
}

TEST_F(TreeView, PaintingWaitsForTheLastEndUpdate) {
  Click(Orders);
  ASSERT_EQ(Tree.Snapshot().substr(Tree.Snapshot().find("button")), "button 113,35\n");
  const int placements = Tree.ItemButton().Placements;
  Tree.BeginUpdate();
  Tree.BeginUpdate();
  Orders->Text = u"OrdersRenamed"; // its label grows by 42 pixels
  Tree.Paint();
  Tree.EndUpdate();
  Tree.Paint();
  EXPECT_EQ(Tree.ItemButton().Placements, placements);
  EXPECT_EQ(Tree.Snapshot().substr(Tree.Snapshot().find("button")), "button 113,35\n");
  EXPECT_EQ(Tree.UpdateCount(), 1);
  // Closing the last update paints once: the button follows the longer label.
  Tree.EndUpdate();
  EXPECT_EQ(Tree.UpdateCount(), 0);
  EXPECT_EQ(Tree.ItemButton().Placements, placements + 1);
  EXPECT_EQ(Tree.Snapshot().substr(Tree.Snapshot().find("button")), "button 155,35\n");
  // An unmatched end leaves painting on.
  Tree.EndUpdate();
  EXPECT_EQ(Tree.UpdateCount(), 0);
  Orders->Text = u"Orders";
  Tree.Paint();
  EXPECT_EQ(Tree.Snapshot().substr(Tree.Snapshot().find("button")), "button 113,35\n");
}

TEST_F(TreeView, DroppingAFieldMovesItBesideTheTargetAndTheOwnerHears) {
  std::vector<std::string> moved;
  Tree.OnItemMoved = [&moved](TVeskTreeView&, TVeskTreeNode* s, TVeskTreeNode* d) {
    moved.push_back(StringToUtf8(s->Text) + " -> " + StringToUtf8(d->Text));
  };
  Tree.OnAcceptDragging = [](TVeskTreeView&, TVeskTreeNode* dragged, TVeskTreeNode* current) {
    return dragged->Parent() == current->Parent();
  };
  auto order = [this] {
    std::string s;
    for (int i = 0; i < Orders->Count(); ++i)
      s += StringToUtf8(Orders->Item(i)->Text) + " ";
    return s;
  };
  auto drag = [this](TVeskTreeNode* from, TVeskTreeNode* to) {
    Click(from);
    TVeskDragDBControl* d = Tree.StartDrag();
    ASSERT_NE(d, nullptr);
    auto [x, y] = At(to);
    ASSERT_TRUE(Tree.DragOver(d, x, y));
    Tree.DragDrop(x, y);
    EXPECT_FALSE(Tree.BeginDragFlag());
  };
  // NAME onto its predecessor CUSTNO: before it.
  drag(Fields[1], Fields[0]);
  EXPECT_EQ(order(), "NAME CUSTNO Address CUSTNO ");
  // NAME onto its successor CUSTNO: after it.
  drag(Fields[1], Fields[0]);
  EXPECT_EQ(order(), "CUSTNO NAME Address CUSTNO ");
  // CUSTNO onto the last child: at the end.
  drag(Fields[0], OrdersDef);
  EXPECT_EQ(order(), "NAME Address CUSTNO CUSTNO ");
  EXPECT_EQ(Orders->Item(3), Fields[0]);
  // Over a node of another parent the owner refuses; over no node nothing is accepted.
  Click(Fields[2]);
  TVeskDragDBControl* d = Tree.StartDrag();
  auto [x, y] = At(Defs[0]);
  EXPECT_FALSE(Tree.DragOver(d, x, y));
  EXPECT_FALSE(Tree.DragOver(d, 199, 299));
  TDragObject other;
  auto [fx, fy] = At(Fields[1]);
  EXPECT_FALSE(Tree.DragOver(&other, fx, fy));
  // A data set dropped is left where it is; the owner decides.
  Tree.OnAcceptDragging = [](TVeskTreeView&, TVeskTreeNode*, TVeskTreeNode*) { return true; };
  Click(Sql);
  ASSERT_NE(Tree.StartDrag(), nullptr);
  auto [ox, oy] = At(Orders);
  Tree.DragDrop(ox, oy);
  EXPECT_EQ(Form->Item(2), Sql);
  EXPECT_EQ(moved, (std::vector<std::string>{"NAME -> CUSTNO", "NAME -> CUSTNO", "CUSTNO -> CUSTNO",
                                             "MSSQL1 -> Orders"}));
}

TEST_F(TreeView, WhatADragMayStartWith) {
  auto items = [this]() -> std::string {
    TVeskDragDBControl* d = Tree.StartDrag();
    if (!d) return "cancelled";
    std::string s;
    for (const auto& w : d->SelList())
      s += StringToUtf8(w->ComponentName()) + " ";
    return s;
  };
  struct TCase {
    std::vector<TVeskTreeNode*> Selection;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {{Orders}, "Orders "},
      {{Fields[1]}, "OrdersNAME "},
      {{Defs[1]}, "NOTE "},
      {{OrdersDef}, "cancelled"}, // its data set has fields: it makes no control
      {{Root}, "cancelled"},
      {{Blank}, "cancelled"},
      {{Form}, "cancelled"},
      {{Connection}, "cancelled"},
      // Several: in tree order, the root skipped, a definition making no control skipped.
      {{Fields[2], Root, Fields[0], OrdersDef}, "OrdersCUSTNO OrdersAddress "},
      {{Defs[0], Fields[1]}, "OrdersNAME ID "},
      {{Fields[0], Orders}, "cancelled"}, // a data set among several
      {{Fields[0], Blank}, "cancelled"},
      {{Root, Form}, "cancelled"}, // the dragged node is a form
  };
  for (const TCase& c : cases) {
    Tree.Select(c.Selection);
    EXPECT_EQ(items(), c.Expected) << StringToUtf8(c.Selection.front()->Text);
    EXPECT_EQ(Tree.DragedItem(), c.Selection.front());
  }
  // A cancelled drag leaves no drag object behind.
  EXPECT_EQ(Tree.DragObject(), nullptr);
}

TEST_F(TreeView, RenamesRefreshesAndTheSelectionAcrossARebuild) {
  // A rename of letter case only renames too; other names must match exactly.
  Tree.RenameNodes(u"Orders", u"ORDERS");
  EXPECT_EQ(Orders->Text, u"ORDERS");
  EXPECT_EQ(OrdersAgain->Text, u"ORDERS");
  Tree.RenameNodes(u"orders", u"Sales");
  EXPECT_EQ(Orders->Text, u"ORDERS");
  Tree.RenameNodes(u"ORDERS", u"ORDERS");
  EXPECT_EQ(Orders->Text, u"ORDERS");

  // A deleted field's node goes, the others show their display names; definitions stay.
  TDataSetAttr& orders = *P.DataSet("Form1", "Orders");
  orders.IntfGetField(1)->SetDeleted(true);
  Tree.RefreshChildNodes(Orders);
  ASSERT_EQ(Orders->Count(), 3);
  EXPECT_EQ(Orders->Item(0)->Text, orders.IntfGetField(0)->IntfGetDisplayName());
  EXPECT_EQ(Orders->Item(1)->Text, orders.IntfGetField(2)->IntfGetDisplayName());
  EXPECT_EQ(Orders->Item(2), OrdersDef);
  orders.IntfGetField(1)->SetDeleted(false);

  // Saved, rebuilt, restored: every node of the saved wrappers is selected again.
  Click(Orders);
  Click(Defs[1], ssCtrl);
  Tree.SaveSelections();
  Tree.Clear();
  EXPECT_EQ(Tree.GetSelectionCount(), 0);
  TVeskTreeNode* a = Tree.AddChild(nullptr, u"Orders", Data(T::ndtDataSet, Wrap("Orders")));
  Tree.AddChild(nullptr, u"Customers", Data(T::ndtDataSet, Wrap("Customers")));
  TVeskTreeNode* b = Tree.AddChild(nullptr, u"Orders", Data(T::ndtDataSet, Wrap("Orders")));
  TVeskTreeNode* c = Tree.AddChild(
      b, u"NOTE", Data(T::ndtFieldDef, P.DataSet("Form1", "Customers")->IntfGetFieldDef(1)));
  Tree.RestoreSelections();
  EXPECT_EQ(Tree.Selection(), (std::vector<TVeskTreeNode*>{a, b, c}));
  EXPECT_EQ(Tree.GetSelectedNode(), a);
}

TEST_F(TreeView, KeysHelpAndFailingOwnerHandlers) {
  int selectComponent = 0;
  Tree.OnSelectComponent = [&selectComponent](TVeskTreeView&) { ++selectComponent; };
  std::vector<std::string> changes;
  Tree.OnBeforeChange = [&changes](TVeskTreeView&, TVeskTreeNode* o, TVeskTreeNode* n) {
    changes.push_back("before " + (o ? StringToUtf8(o->Text) : std::string("-")) + " " +
                      (n ? StringToUtf8(n->Text) : std::string("-")));
  };
  Tree.OnAfterChange = [](TVeskTreeView&, TVeskTreeNode*, TVeskTreeNode*) {
    throw Exception(u"the owner failed");
  };
  Click(Orders);
  EXPECT_EQ(selectComponent, 1);
  EXPECT_EQ(Tree.Selected(), Orders); // the failing handler did not undo the change
  Tree.KeyDown(40);
  Tree.KeyUp(40);
  EXPECT_EQ(Tree.Selected(), Fields[0]);
  EXPECT_EQ(selectComponent, 2);
  Tree.KeyDown(38, ssShift);
  Tree.KeyUp(38);
  EXPECT_EQ(Tree.Selected(), Orders);
  EXPECT_EQ(changes, (std::vector<std::string>{"before - Orders", "before Orders CUSTNO",
                                               "before CUSTNO Orders"}));
  // F1: help topic once, nothing else.
  Tree.KeyDown(112);
  EXPECT_EQ(Help.Topics.size(), 1u);
  EXPECT_EQ(Tree.Selected(), Orders);
  // A right click selects only the node under it; over nothing it clears the selection.
  Click(Fields[0], ssCtrl);
  auto [x, y] = At(Customers);
  Tree.RightMouseDown(x, y);
  EXPECT_EQ(Tree.Selection(), std::vector<TVeskTreeNode*>{Customers});
  Tree.RightMouseDown(199, 299);
  EXPECT_EQ(Tree.GetSelectionCount(), 0);
  // A double click goes to the owner when it listens, else folds the node.
  int doubleClicks = 0;
  auto [ox, oy] = At(Orders);
  Tree.DblClick(ox, oy);
  EXPECT_FALSE(Orders->Expanded);
  Tree.OnDblClickEvent = [&doubleClicks](TVeskTreeView&) { ++doubleClicks; };
  Tree.DblClick(ox, oy);
  EXPECT_EQ(doubleClicks, 1);
  EXPECT_FALSE(Orders->Expanded);
}

} // namespace

namespace {

TEST_F(TreeView, ShiftTakesARangeTheContextPopupAndTheWheelKeepTheButtonRight) {
  Click(Fields[0]);
  Click(OrdersDef, ssShift);
  EXPECT_EQ(Tree.Selection(),
            (std::vector<TVeskTreeNode*>{Fields[0], Fields[1], Fields[2], OrdersDef}));
  EXPECT_FALSE(Tree.ItemButton().Visible);
  // A plain click on a data set leaves it alone in the selection.
  Click(Customers);
  EXPECT_EQ(Tree.Selection(), std::vector<TVeskTreeNode*>{Customers});

  // The context popup: the owner's event, then the selected node reported as the new one.
  std::vector<std::string> log;
  Tree.OnContextPopup = [&log](TVeskTreeView&, int x, int y, bool& handled) {
    log.push_back("popup " + std::to_string(x) + "," + std::to_string(y));
    handled = true;
  };
  Tree.OnAfterChange = [&log](TVeskTreeView&, TVeskTreeNode* o, TVeskTreeNode* n) {
    log.push_back(std::string(o ? "old" : "-") + " " + StringToUtf8(n->Text));
  };
  EXPECT_TRUE(Tree.ContextPopup(7, 9));
  EXPECT_EQ(log, (std::vector<std::string>{"popup 7,9", "- Customers"}));

  // Scrolled by the wheel, the button follows its row.
  Click(Orders);
  EXPECT_EQ(Tree.ItemButton().Top, 2 * TVeskTreeView::kRowHeight - 1);
  Tree.ScrollBy(1, true);
  EXPECT_TRUE(Tree.ItemButton().Visible);
  EXPECT_EQ(Tree.ItemButton().Top, TVeskTreeView::kRowHeight - 1);
  EXPECT_EQ(Tree.TopItem(), Form);
}

} // namespace
