// The tool window's commands on the host stand-in, on the window's own tree view and the real
// model: the right-click menu of every kind of row, the data sets' and connections' local menus
// built from their component editors, the control choices behind the item button, the field
// commands as the designer sees them, the moves inside the tree, and the menu list itself.
#include <gtest/gtest.h>

#include "ToolWindowKit.h"
#include "ide/DataSetDesigner.h"
#include "ide/DialogForm.h"
#include "orvane/FieldWrappers.h"
#include "orvane/MenuItemList.h"
#include "orvane/PreferencesDialog.h"
#include "orvane/ProjectModel.h"
#include "orvane/TreeView.h"

using namespace lorq;
using namespace lorq::test;

namespace {

// What the component editors of the test's own classes did.
std::vector<std::string>& EditorLog() {
  static std::vector<std::string> log;
  return log;
}

// The query's editor: the tool's own verb sits among the others, so positions and verb indexes
// differ; verb 3 has a sub-menu of two actions.
class TQueryEditor : public TComponentEditor {
public:
  TQueryEditor(TComponent* c, TIntf<IDesigner> d) : TComponentEditor(c, std::move(d)) {
    for (const char* name : {"Refresh", "Reload"}) {
      FActions.push_back(NewComponent(FindClass("TAction")));
      auto* action = static_cast<TAction*>(FActions.back().get());
      action->SetStrProp("Caption", name);
      action->OnExecute = [name](TAction*) { EditorLog().push_back(std::string("sub ") + name); };
    }
  }
  int GetVerbCount() override { return 4; }
  String GetVerb(int i) override {
    const char16_t* verbs[] = {u"Fields Editor...", u"Show in Orvane", u"Execute", u"Data"};
    return verbs[i];
  }
  void ExecuteVerb(int i) override {
    EditorLog().push_back(Component()->Name() + " verb " + std::to_string(i));
  }
  void PrepareItem(int i, const TIntf<IMenuItem>& item) override {
    if (i != 3) return;
    for (auto& a : FActions)
      item->AddActionItem(static_cast<TAction*>(a.get()), {});
  }

private:
  std::vector<std::unique_ptr<TComponent>> FActions;
};

class TConnectionEditor : public TComponentEditor {
public:
  using TComponentEditor::TComponentEditor;
  int GetVerbCount() override { return 2; }
  String GetVerb(int i) override { return i == 0 ? u"Create default control" : u"Connect..."; }
  void ExecuteVerb(int i) override {
    EditorLog().push_back(Component()->Name() + " verb " + std::to_string(i));
  }
};

// A fields editor whose refresh after a change fails.
class TFailingFieldsEditor : public TDSDesigner {
public:
  using TDSDesigner::TDSDesigner;
  void DataEvent(int event, intptr_t info) override {
    TDSDesigner::DataEvent(event, info);
    if (event == deFieldListChange) throw EComponentError(u"the fields editor failed");
  }
};

const char* const kUnit1 =
    "object Form1: TForm1\r\n"
    "  object MSConnection1: TVerbConnection\r\n  end\r\n"
    "  object MSConnection2: TMSConnection\r\n  end\r\n"
    "  object Memory: TClientDataSet\r\n  end\r\n"
    "  object MSDataSource1: TMSDataSource\r\n    DataSet = MSQuery1\r\n  end\r\n"
    "  object MSQuery1: TVerbQuery\r\n"
    "    Connection = MSConnection1\r\n"
    "    FieldDefs = <\r\n"
    "      item\r\n        Name = 'ID'\r\n        DataType = ftInteger\r\n      end\r\n"
    "      item\r\n        Name = 'NAME'\r\n        DataType = ftString\r\n        Size = 20\r\n"
    "      end\r\n"
    "      item\r\n        Name = 'PRICE'\r\n        DataType = ftFloat\r\n      end>\r\n"
    "    object MSQuery1ID: TIntegerField\r\n      FieldName = 'ID'\r\n    end\r\n"
    "    object MSQuery1NAME: TStringField\r\n      FieldName = 'NAME'\r\n      Size = 20\r\n"
    "    end\r\n"
    "  end\r\n"
    "  object MSQuery2: TMSQuery\r\n"
    "    Connection = MSConnection1\r\n"
    "    FieldDefs = <\r\n"
    "      item\r\n        Name = 'CODE'\r\n        DataType = ftString\r\n        Size = 10\r\n"
    "      end\r\n"
    "      item\r\n        Name = 'QTY'\r\n        DataType = ftInteger\r\n      end>\r\n"
    "  end\r\n"
    "  object MSQuery3: TMSQuery\r\n"
    "    Connection = MSConnection2\r\n"
    "    object MSQuery3X: TIntegerField\r\n      FieldName = 'X'\r\n    end\r\n"
    "  end\r\n"
    "  object MSSQL1: TMSSQL\r\n    Connection = MSConnection1\r\n  end\r\n"
    "end\r\n";

const char* const kUnit2 = "object DataModule2: TDataModule2\r\n"
                           "  object MSTable1: TMSTable\r\n"
                           "    object MSTable1A: TIntegerField\r\n      FieldName = 'A'\r\n"
                           "    end\r\n"
                           "    object MSTable1B: TIntegerField\r\n      FieldName = 'B'\r\n"
                           "    end\r\n"
                           "  end\r\n"
                           "end\r\n";

// The palette's data controls; the k-th one's icon is of colour 0x100000 * (k + 1).
constexpr const char16_t* kControls[] = {u"TDBGrid",     u"TDBCtrlGrid",  u"TDBEdit",
                                         u"TDBText",     u"TDBMemo",      u"TDBComboBox",
                                         u"TDBCheckBox", u"TDBRadioGroup"};

class ToolWindowCommands : public ToolWindow {
protected:
  static void SetUpTestSuite() {
    TClassRegistry& r = TClassRegistry::Instance();
    r.Register("TVerbQuery", "TMSQuery", {});
    r.Register("TVerbConnection", "TMSConnection", {});
    r.Register("TClientDataSet", "TDataSet", {});
    RegisterComponentEditor("TVerbQuery", [](TComponent* c, const TIntf<IDesigner>& d) {
      return TIntf<IComponentEditor>(new TQueryEditor(c, d));
    });
    RegisterComponentEditor("TVerbConnection", [](TComponent* c, const TIntf<IDesigner>& d) {
      return TIntf<IComponentEditor>(new TConnectionEditor(c, d));
    });
  }
  void WriteFiles() override {
    WriteProject(Host);
    testfiles::Spit(Host.Path("Unit1.dfm"), kUnit1);
    testfiles::Spit(Host.Path("Unit2.dfm"), kUnit2);
  }
  void SetUp() override {
    TDialogScript::Instance().Reset();
    EditorLog().clear();
    ToolWindow::SetUp();
    TIdePalette& p = Ide->Palette();
    uint32_t colour = 0;
    for (const char16_t* cls : kControls) {
      // Each class its own colour, so that a wrong picture shows.
      const TBitmap icon(16, 16, colour += 0x100000);
      p.AddComponent(u"Data Controls", cls, u"dcldb.bpl", &icon);
    }
    Window->Left = 100;
    Window->Top = 50;
    OpenProject();
    View = Window->DataSetView();
    ASSERT_TRUE(View);
    View->ClientHeight = 2000; // every row on screen
  }
  void TearDown() override {
    EXPECT_EQ(TDialogScript::Instance().Unanswered(), 0u);
    ToolWindow::TearDown();
    TDialogScript::Instance().Reset();
  }

  TVeskTreeNode* Row(const char* text) const {
    auto* n = static_cast<TVeskTreeNode*>(Rows->FindNodeByName(Utf8ToString(text), nullptr));
    EXPECT_TRUE(n) << text << "\n" << Tree();
    return n;
  }
  // The row of that text below the row of the other text.
  TVeskTreeNode* RowIn(const char* parent, const char* text) const {
    for (auto* n = Row(parent); n;) {
      for (TTreeRowRef r = Rows->FindNodeByName(Utf8ToString(text), n); r;
           r = Rows->FindNodeByName(Utf8ToString(text), static_cast<TVeskTreeNode*>(r)->Item(0)))
        for (TTreeRowRef p = Rows->Parent(r); p; p = Rows->Parent(p))
          if (p == n) return static_cast<TVeskTreeNode*>(r);
      break;
    }
    ADD_FAILURE() << text << " below " << parent;
    return nullptr;
  }
  void Click(TVeskTreeNode* n, uint8_t shift = ssNone) const {
    const TTreeRect r = View->TextRect(n);
    View->MouseDown(r.Left + 2, r.Top + 2, shift);
  }
  // A right click on the row: the tree selects it and asks for its context menu.
  bool RightClick(TVeskTreeNode* n) const {
    const TTreeRect r = View->TextRect(n);
    View->RightMouseDown(r.Left + 2, r.Top + 2);
    return View->ContextPopup(r.Left + 2, r.Top + 2);
  }
  template <class T> T* Wrapper(TVeskTreeNode* n) const {
    return dynamic_cast<T*>(n->Data()->DataRef().get());
  }
  TComponent* Component(const char* unit, const char* name) {
    return DesignerOf(unit)->GetComponent(name);
  }
  TDataSetList* List() const { return dynamic_cast<TDataSetList*>(Model().get()); }
  bool SelectionEventsOn() const {
    return List()->IsEventEnabled(TDsListDisabledEvent::deSelectionChanged);
  }
  TMenuItem* Item(TMenu* menu, const char* caption) const {
    for (int i = 0; menu && i < menu->Items()->Count(); ++i)
      if (menu->Items()->Items(i)->Caption() == caption) return menu->Items()->Items(i);
    ADD_FAILURE() << "no item " << caption;
    return nullptr;
  }

  TVeskTreeView* View = nullptr;
};

// The items a user sees, one a line, two spaces a level: the caption, then what is not plain:
// {off} disabled, {x} checked, {tag n}, {image n}, {key n}.
std::string MenuText(const TMenu* menu, bool tags = false) {
  if (!menu) return "<no menu>";
  std::string out;
  const std::function<void(const TMenuItem*, int)> walk = [&](const TMenuItem* item, int depth) {
    for (int i = 0; i < item->Count(); ++i) {
      const TMenuItem* c = item->Items(i);
      if (!c->Visible()) continue;
      out += std::string(2 * depth, ' ') + c->Caption();
      if (!c->Enabled()) out += " {off}";
      if (c->Checked()) out += " {x}";
      if (tags) out += " {tag " + std::to_string(c->Tag()) + "}";
      if (c->ImageIndex() >= 0) out += " {image " + std::to_string(c->ImageIndex()) + "}";
      if (c->ShortCut()) out += " {key " + std::to_string(c->ShortCut()) + "}";
      out += "\n";
      walk(c, depth + 1);
    }
  };
  walk(menu->Items(), 0);
  return out;
}

// The window menu's items after the rows' commands: always there, the grouping checked.
std::string WindowItems(TGroupMode mode = TGroupMode::gmNone) {
  const auto x = [mode](TGroupMode m) { return m == mode ? " {x}" : ""; };
  return std::string("Group by\n") + "  No grouping" + x(TGroupMode::gmNone) + " {image 12}\n" +
         "  Group DataSets by Form" + x(TGroupMode::gmForm) + " {image 10}\n" +
         "  Group DataSets by Connection" + x(TGroupMode::gmSession) + " {image 11}\n" +
         "-\nStay on Top\nHide\nHelp\nDockable {x}\n-\nOptions {image 7}\n";
}
const std::string kWindowItems = WindowItems();

} // namespace

TEST_F(ToolWindowCommands, TheRightClickMenuOfEachKindOfRow) {
  // MSQuery2 shows MSQuery1 as its master (the model takes a master from the data source).
  Component("Unit1.pas", "MSQuery2")
      ->SetComponentProp("DataSource", Component("Unit1.pas", "MSDataSource1"));
  ASSERT_TRUE(Window->Action("acRefresh")->Execute());
  enum TWhich { kWindowMenu, kLocalMenu, kNoMenu };
  struct TCase {
    TGroupMode Mode;
    const char* Parent; // the row is looked for below it (none: anywhere)
    const char* Row;
    TWhich Which;
    std::string Menu;
  };
  const std::string localTail =
      "-\nDescribe fields\nPreview Data {image 8}\nShow Form {image 13}\n";
  const TCase cases[] = {
      {TGroupMode::gmNone, nullptr, "0 - ID{MSQuery1ID}", kWindowMenu,
       "Delete field {image 9} {key 46}\n-\n" + kWindowItems},
      {TGroupMode::gmNone, nullptr, "PRICE", kWindowMenu,
       "Create field {image 7} {key 45}\n-\nAdd all fields\nNew field {key 16429}\n-\n" +
           kWindowItems},
      {TGroupMode::gmNone, "Form1.MSQuery1", "Fields", kWindowMenu,
       "Add all fields\nNew field {key 16429}\n-\nDescribe fields\n" + kWindowItems},
      {TGroupMode::gmNone, nullptr, "Project1.dpr", kWindowMenu, kWindowItems},
      {TGroupMode::gmNone, "Form1.MSQuery2", "Master DataSet", kNoMenu, ""},
      {TGroupMode::gmSession, nullptr, "{Unassigned}", kNoMenu, ""},
      {TGroupMode::gmSession, nullptr, "Others", kNoMenu, ""},
      {TGroupMode::gmForm, nullptr, "Form1", kWindowMenu,
       "Show Form {image 13}\n" + WindowItems(TGroupMode::gmForm)},
      // Data sets and connections: the component editor's verbs (the tool's own left out), then
      // the window's menu.
      {TGroupMode::gmNone, nullptr, "Form1.MSQuery1", kLocalMenu,
       "Fields Editor...\nExecute\nData\n  Refresh\n  Reload\n" + localTail + kWindowItems},
      {TGroupMode::gmNone, "Form1.MSQuery2", "Form1.MSQuery1", kLocalMenu,
       "Fields Editor...\nExecute\nData\n  Refresh\n  Reload\n" + localTail + kWindowItems},
      {TGroupMode::gmNone, nullptr, "Form1.Memory", kLocalMenu, localTail + kWindowItems},
      // No data set: neither preview nor field definitions.
      {TGroupMode::gmNone, nullptr, "Form1.MSSQL1", kLocalMenu,
       "-\nShow Form {image 13}\n" + kWindowItems},
      {TGroupMode::gmSession, nullptr, "MSConnection1 {Form1}", kLocalMenu,
       "Connect...\n-\nShow Form {image 13}\n" + WindowItems(TGroupMode::gmSession)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Row);
    if (Window->GroupMode() != c.Mode) Group(c.Mode);
    TVeskTreeNode* row = c.Parent ? RowIn(c.Parent, c.Row) : Row(c.Row);
    ASSERT_TRUE(row);
    const int windowPopups = Window->PopupMenu()->PopupCount();
    TPopupMenu* before = Window->LocalMenu();
    const bool handled = RightClick(row);
    const TTreeRect r = View->TextRect(row);
    EXPECT_EQ(View->Selected(), row);
    EXPECT_EQ(handled, c.Which != kWindowMenu);
    if (c.Which == kWindowMenu) {
      EXPECT_EQ(Window->PopupMenu()->PopupCount(), windowPopups + 1);
      EXPECT_EQ(Window->PopupMenu()->PopupX(), 100 + r.Left + 2);
      EXPECT_EQ(Window->PopupMenu()->PopupY(), 50 + r.Top + 2);
      EXPECT_EQ(MenuText(Window->PopupMenu()), c.Menu);
    } else {
      EXPECT_EQ(Window->PopupMenu()->PopupCount(), windowPopups);
    }
    if (c.Which == kLocalMenu) {
      TPopupMenu* local = Window->LocalMenu();
      ASSERT_TRUE(local);
      // Made afresh for each click: shown once (the allocator may give it the old one's address).
      EXPECT_EQ(local->PopupCount(), 1);
      EXPECT_EQ(local->PopupX(), 100 + r.Left + 2);
      EXPECT_EQ(local->PopupY(), 50 + r.Top + 2 + 25);
      EXPECT_EQ(local->Images(), Window->PopupMenu()->Images());
      EXPECT_EQ(MenuText(local), c.Menu);
    } else {
      EXPECT_EQ(Window->LocalMenu(), before);
    }
  }
  // The local menu is for data sets and connections only.
  TNodeData field(TNodeDataType::ndtField, nullptr);
  try {
    Window->BuildLocalMenu(field);
    ADD_FAILURE() << "a field's row got a local menu";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"Orvane\\VeskToolWindow"), String::npos);
  }
}

TEST_F(ToolWindowCommands, LocalMenuItemsRunTheEditorsVerbs) {
  TVeskTreeNode* query = Row("Form1.MSQuery1");
  ASSERT_TRUE(RightClick(query));
  TPopupMenu* local = Window->LocalMenu();
  // Each item runs the verb the editor gave it, not the one at its position (the editor's
  // "Show in Orvane" is left out); a sub-item runs its verb, then itself.
  Item(local, "Execute")->Click();
  TMenuItem* data = Item(local, "Data");
  ASSERT_TRUE(data);
  data->Items(1)->Click();
  Item(local, "Fields Editor...")->Click();
  EXPECT_EQ(EditorLog(), (std::vector<std::string>{"MSQuery1 verb 2", "MSQuery1 verb 3",
                                                   "sub Reload", "MSQuery1 verb 0"}));
  EXPECT_EQ(View->Selected(), query);
  // The window's commands in it are the window's actions.
  Item(local, "Stay on Top")->Click();
  EXPECT_TRUE(Window->StayOnTop());

  // A connection's verbs; the connection's menu through its first data set.
  Group(TGroupMode::gmSession);
  TVeskTreeNode* connection = Row("MSConnection1 {Form1}");
  ASSERT_TRUE(RightClick(connection));
  EditorLog().clear();
  Item(Window->LocalMenu(), "Connect...")->Click();
  TMenuItem probe(FindClass("TMenuItem"));
  probe.SetTag(0);
  Window->OnConnectionLocalMenu(probe);
  EXPECT_EQ(EditorLog(),
            (std::vector<std::string>{"MSConnection1 verb 1", "MSConnection1 verb 0"}));
  EXPECT_EQ(View->Selected(), connection);
}

TEST_F(ToolWindowCommands, TheItemButtonOffersTheControlsOfTheRowsKind) {
  // A field: the field controls of its type's group with their palette pictures, the current
  // one checked, then "Customize".
  TVeskTreeNode* id = Row("0 - ID{MSQuery1ID}");
  Click(id);
  ASSERT_TRUE(View->ItemButton().Visible);
  View->ClickItemButton();
  TPopupMenu* menu = Window->ItemMenu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(MenuText(menu, true), "TDBEdit {x} {tag 0} {image 0}\n"
                                  "TDBText {tag 1} {image 1}\n"
                                  "TDBComboBox {tag 2} {image 2}\n"
                                  "TDBCheckBox {tag 3} {image 3}\n"
                                  "TDBRadioGroup {tag 4} {image 4}\n"
                                  "None {tag 2025} {image 5}\n"
                                  "- {tag -1}\n"
                                  "Customize {tag 2026}\n");
  ASSERT_TRUE(menu->Images());
  EXPECT_EQ(menu->Images()->Count(), 6);
  EXPECT_EQ(menu->Images()->Image(0).Pixel(3, 3), 0x300000u); // TDBEdit's
  EXPECT_EQ(menu->Images()->Image(4).Pixel(3, 3), 0x800000u); // TDBRadioGroup's
  const TTreeRect r = View->TextRect(id);
  EXPECT_EQ(menu->PopupCount(), 1);
  EXPECT_EQ(menu->PopupX(), 100 + r.Left + 1);
  EXPECT_EQ(menu->PopupY(), 50 + r.Top + 13 + 30);

  // Choosing: the wrapper's control, its rows' picture and the status bar follow.
  auto* field = Wrapper<TFieldAttr>(id);
  const int before = id->ImageIndex;
  Item(menu, "TDBText")->Click();
  EXPECT_EQ(field->IntfGetCtrlIndex(), 1);
  EXPECT_EQ(field->IntfGetCurrentCtrlClassName(), u"TDBText");
  EXPECT_EQ(field->IntfGetCtrlCreationMode(), TCtrlCreationMode::ccmDataGridView);
  EXPECT_NE(id->ImageIndex, before);
  EXPECT_EQ(id->ImageIndex, Window->GetImageIndex(*field));
  EXPECT_EQ(Window->StatusText(), u"Drag'n'Drop control: TDBText");
  View->ClickItemButton();
  // Made afresh: shown once (the allocator may give it the old one's address).
  EXPECT_EQ(Window->ItemMenu()->PopupCount(), 1);
  EXPECT_NE(MenuText(Window->ItemMenu()).find("TDBText {x}"), std::string::npos);
  Item(Window->ItemMenu(), "None")->Click();
  EXPECT_EQ(field->IntfGetCtrlCreationMode(), TCtrlCreationMode::ccmNone);
  EXPECT_EQ(Window->StatusText(), u"Drag'n'Drop control: <None>");

  // "Customize" opens the options dialog on the field's type. Afterwards the field creates
  // what its choice says: a control for a control, still nothing for "None" (a control mode over
  // "None" would make the next drop fail on a class of that name).
  struct TCustomize {
    const char* Choice;
    TCtrlCreationMode Before, After;
  };
  for (const TCustomize& c :
       {TCustomize{"TDBEdit", TCtrlCreationMode::ccmNone, TCtrlCreationMode::ccmDataGridView},
        TCustomize{"None", TCtrlCreationMode::ccmDataGridView, TCtrlCreationMode::ccmNone}}) {
    SCOPED_TRACE(c.Choice);
    View->ClickItemButton();
    Item(Window->ItemMenu(), c.Choice)->Click();
    field->IntfSetCtrlCreationMode(c.Before);
    int shownType = -100;
    TDialogScript::Instance().AnswerView([&shownType](TModalView& view) {
      auto& dialog = dynamic_cast<TfmPreferences&>(view);
      shownType = dialog.ComponentDataType();
      dialog.Close(mrCancel);
    });
    View->ClickItemButton();
    Item(Window->ItemMenu(), "Customize")->Click();
    EXPECT_EQ(shownType, static_cast<int>(TFieldType::ftInteger));
    EXPECT_EQ(field->IntfGetCtrlCreationMode(), c.After);
  }
  // Dropped on the form, the "None" field makes nothing, and says nothing.
  TComponent* form = DesignerOf("Unit1.pas")->Root();
  const int components = form->ComponentCount();
  EXPECT_EQ(field->IntfCreateControl(u"Form1", u"Form1", 10, 10, true), 0);
  EXPECT_EQ(form->ComponentCount(), components);

  // A data set: the data set controls (the grid the IDE lacks is left out) and the pseudo ones.
  TVeskTreeNode* query = Row("Form1.MSQuery1");
  Click(query);
  View->ClickItemButton();
  EXPECT_EQ(MenuText(Window->ItemMenu(), true), "TDBGrid {x} {tag 0} {image 0}\n"
                                                "TDBCtrlGrid {tag 2} {image 1}\n"
                                                "Details {tag 2024} {image 2}\n"
                                                "None {tag 2025} {image 3}\n"
                                                "- {tag -1}\n"
                                                "Customize {tag 2026}\n");
  EXPECT_EQ(Window->ItemMenu()->Images()->Image(1).Pixel(3, 3), 0x200000u); // TDBCtrlGrid's
  auto* ds = Wrapper<TDataSetAttr>(query);
  Item(Window->ItemMenu(), "Details")->Click();
  EXPECT_EQ(ds->IntfGetCtrlCreationMode(), TCtrlCreationMode::ccmDetails);
  EXPECT_EQ(Window->StatusText(), u"Drag'n'Drop control: <Details>");
  // A data set's options dialog opens on the data sets' page; a change kept with OK refreshes
  // the tree and selects the row at the same place again.
  int shownType = -100;
  TDialogScript::Instance().AnswerView([&shownType](TModalView& view) {
    auto& dialog = dynamic_cast<TfmPreferences&>(view);
    shownType = dialog.ComponentDataType();
    dialog.ShowPage(1);
    dialog.ClickCheckBox(TPreferencesBox::cbFieldsType);
    dialog.Close(mrOk);
  });
  View->ClickItemButton();
  Item(Window->ItemMenu(), "Customize")->Click();
  EXPECT_EQ(shownType, -1);
  // Changed preferences give every wrapper its default again; the mode follows it.
  EXPECT_EQ(ds->IntfGetCurrentCtrlClassName(), u"TDBGrid");
  EXPECT_EQ(ds->IntfGetCtrlCreationMode(), TCtrlCreationMode::ccmDataGridView);
  EXPECT_EQ(StringToUtf8(Rows->Text(Rows->Child(Rows->Child(query, 0), 0))),
            "0 - ID[Integer]{MSQuery1ID}");
  EXPECT_EQ(View->Selected(), query);

  // The family's SQL component creates no control: none.
  Window->OnDataSetViewItemButtonClick(Row("Form1.MSSQL1"));
  EXPECT_EQ(Window->ItemMenu(), nullptr);
}

namespace {

// The rows below a row, as the tree snapshot writes them.
std::string Below(const std::string& tree, const std::string& row) {
  const size_t at = tree.find(row + "\n");
  if (at == std::string::npos) return "<no " + row + ">";
  const size_t start = tree.rfind('\n', at) == std::string::npos ? 0 : tree.rfind('\n', at) + 1;
  const size_t indent = tree.find_first_not_of(' ', start) - start;
  std::string out;
  for (size_t p = tree.find('\n', at) + 1; p < tree.size();) {
    const size_t end = tree.find('\n', p);
    const std::string line = tree.substr(p, end - p);
    if (line.find_first_not_of(' ') <= indent) break;
    out += line.substr(indent + 2) + "\n";
    p = end + 1;
  }
  return out;
}

std::vector<std::string> SelectionOf(const TIntf<IDesigner>& designer) {
  TIntf<IDesignerSelections> now = CreateSelectionList();
  designer->GetSelections(now);
  std::vector<std::string> names;
  for (int i = 0; i < now->Count(); ++i)
    names.push_back(now->Get(i)->Name());
  return names;
}

} // namespace

TEST_F(ToolWindowCommands, CreateFieldMakesAFieldPerSelectedDefinitionWithItsControl) {
  TVeskTreeNode* code = RowIn("Form1.MSQuery2", "CODE");
  TVeskTreeNode* qty = RowIn("Form1.MSQuery2", "QTY");
  // Each definition gets its own control first.
  for (auto [row, control] : {std::pair{code, "TDBMemo"}, std::pair{qty, "TDBComboBox"}}) {
    Click(row);
    View->ClickItemButton();
    Item(Window->ItemMenu(), control)->Click();
  }
  Click(code);
  Click(qty, ssCtrl);
  ASSERT_EQ(View->GetSelectionCount(), 2);
  ASSERT_TRUE(Window->Action("acCreateField")->Execute());
  auto* created = dynamic_cast<TField*>(Component("Unit1.pas", "MSQuery2CODE"));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->FieldName(), "CODE");
  ASSERT_TRUE(Component("Unit1.pas", "MSQuery2QTY"));
  EXPECT_TRUE(SelectionEventsOn());
  EXPECT_EQ(View->UpdateCount(), 0);
  EXPECT_TRUE(View->EnabledMoveButton);
  // The model's batch brings the rows; the last field made is selected.
  Tick();
  EXPECT_EQ(Below(Tree(), "  Form1.MSQuery2 [ds]"), "Fields [blank]\n"
                                                    "  0 - CODE{MSQuery2CODE} [field]\n"
                                                    "  1 - QTY{MSQuery2QTY} [field] *\n");
  EXPECT_EQ(StringToUtf8(Rows->Text(View->Selected())), "1 - QTY{MSQuery2QTY}");
  TVeskTreeNode* codeField = Row("0 - CODE{MSQuery2CODE}");
  EXPECT_EQ(Wrapper<TFieldAttr>(codeField)->IntfGetCurrentCtrlClassName(), u"TDBMemo");
  EXPECT_EQ(Wrapper<TFieldAttr>(View->Selected())->IntfGetCurrentCtrlClassName(), u"TDBComboBox");
  EXPECT_EQ(codeField->ImageIndex, Window->GetImageIndex(*Wrapper<TFieldAttr>(codeField)));
}

TEST_F(ToolWindowCommands, CreateFieldStopsAtTheFirstFieldTheModelCannotMake) {
  // QTY's definition goes from the component behind the model's back: its field cannot be made.
  auto* query = dynamic_cast<TDataSet*>(Component("Unit1.pas", "MSQuery2"));
  std::vector<TFieldDef> defs = query->FieldDefs();
  ASSERT_EQ(defs.size(), 2u);
  query->SetFieldDefs({defs[0]});
  Click(RowIn("Form1.MSQuery2", "CODE"));
  Click(RowIn("Form1.MSQuery2", "QTY"), ssCtrl);
  TDialogScript::Instance().AnswerMessage(mrOk);
  ASSERT_TRUE(Window->Action("acCreateField")->Execute());
  EXPECT_TRUE(Component("Unit1.pas", "MSQuery2CODE"));
  EXPECT_FALSE(Component("Unit1.pas", "MSQuery2QTY"));
  ASSERT_EQ(TDialogScript::Instance().Calls().size(), 1u);
  EXPECT_EQ(TDialogScript::Instance().Calls()[0].Text, u"Field 'QTY' not found");
  EXPECT_TRUE(SelectionEventsOn());
  EXPECT_EQ(View->UpdateCount(), 0);
  EXPECT_TRUE(View->EnabledMoveButton);

  // A failure that leaves the command (nobody answers the model's message): the switches are
  // set back all the same.
  auto* query1 = dynamic_cast<TDataSet*>(Component("Unit1.pas", "MSQuery1"));
  defs = query1->FieldDefs();
  defs.pop_back(); // PRICE
  query1->SetFieldDefs(defs);
  Click(RowIn("Form1.MSQuery1", "PRICE"));
  EXPECT_THROW(Window->Action("acCreateField")->Execute(), EDialogScriptError);
  EXPECT_TRUE(SelectionEventsOn());
  EXPECT_EQ(View->UpdateCount(), 0);
  EXPECT_TRUE(View->EnabledMoveButton);
  TDialogScript::Instance().Reset();
}

TEST_F(ToolWindowCommands, NewFieldAndAddAllFields) {
  // New field: the IDE's dialog, with painting resumed before it shows.
  Click(RowIn("Form1.MSQuery2", "Fields"));
  int updatesWhileShown = -1;
  TDialogScript::Instance().AnswerForm([&](TDialogForm& form) {
    updatesWhileShown = View->UpdateCount();
    form["FieldName"].TypeText(u"TOTAL");
    form["FieldType"].Text = u"Float";
    form["OKButton"].Click();
  });
  ASSERT_TRUE(Window->Action("acNewField")->Execute());
  EXPECT_EQ(updatesWhileShown, 0);
  auto* total = dynamic_cast<TField*>(Component("Unit1.pas", "MSQuery2TOTAL"));
  ASSERT_TRUE(total);
  EXPECT_EQ(total->DataSet(), Component("Unit1.pas", "MSQuery2"));

  // Add all fields from a definition: a field for each definition that has none; the last row
  // of "Fields" selected.
  Tick();
  Click(RowIn("Form1.MSQuery1", "PRICE"));
  ASSERT_TRUE(Window->Action("acAddAllField")->Execute());
  EXPECT_TRUE(Component("Unit1.pas", "MSQuery1PRICE"));
  EXPECT_TRUE(View->EnabledMoveButton);
  EXPECT_EQ(View->UpdateCount(), 0);
  TTreeRowRef fields = RowIn("Form1.MSQuery1", "Fields");
  EXPECT_EQ(View->Selected(), Rows->Child(fields, Rows->ChildCount(fields) - 1));
  Tick();
  EXPECT_EQ(Below(Tree(), "  Form1.MSQuery1 [ds]"), "Fields [blank]\n"
                                                    "  0 - ID{MSQuery1ID} [field]\n"
                                                    "  1 - NAME{MSQuery1NAME} [field]\n"
                                                    "  2 - PRICE{MSQuery1PRICE} [field]\n");

  // From a data set whose first child is its master, not "Fields": nothing else is selected.
  TIntf<IDesigner> designer = DesignerOf("Unit1.pas");
  TComponent* query4 = designer->CreateComponent(FindClass("TMSQuery"), nullptr, 0, 0, 0, 0);
  query4->SetComponentProp("DataSource", Component("Unit1.pas", "MSDataSource1"));
  Tick();
  ASSERT_TRUE(Window->Action("acRefresh")->Execute());
  TVeskTreeNode* row = Row("Form1.MSQuery4");
  ASSERT_TRUE(row);
  EXPECT_EQ(Below(Tree(), "  Form1.MSQuery4 [ds]")
                .rfind("Master DataSet [blank]\n  Form1.MSQuery1 [ds]\n", 0),
            0u);
  Click(row);
  ASSERT_TRUE(Window->Action("acAddAllField")->Execute());
  EXPECT_EQ(View->Selected(), row);

  // An unknown kind is a broken invariant; painting resumes all the same.
  EXPECT_THROW(Window->AddOrCreateField(3), EAssertionFailed);
  EXPECT_EQ(View->UpdateCount(), 0);
}

TEST_F(ToolWindowCommands, DeleteFieldRemovesTheSelectedFieldsOfSeveralDataSets) {
  // MSTable1's two fields and MSQuery3's one: MSQuery3 is handled first (the lowest row last),
  // so only MSTable1's emptied "Fields" goes at once; the model's batch takes the other.
  Click(Row("0 - A{MSTable1A}"));
  Click(Row("1 - B{MSTable1B}"), ssCtrl);
  Click(Row("0 - X{MSQuery3X}"), ssCtrl);
  ASSERT_TRUE(Window->Action("acDeleteField")->Execute());
  for (auto [unit, name] :
       {std::pair{"Unit2.pas", "MSTable1A"}, std::pair{"Unit2.pas", "MSTable1B"},
        std::pair{"Unit1.pas", "MSQuery3X"}})
    EXPECT_FALSE(Component(unit, name)) << name;
  EXPECT_EQ(Below(Tree(), "  DataModule2.MSTable1 [ds] *"), "");
  EXPECT_EQ(Below(Tree(), "  Form1.MSQuery3 [ds]"), "Fields [blank]\n");
  EXPECT_EQ(StringToUtf8(Rows->Text(View->Selected())), "DataModule2.MSTable1");
  EXPECT_TRUE(SelectionEventsOn());
  EXPECT_EQ(View->UpdateCount(), 0);
  Tick();
  EXPECT_EQ(Below(Tree(), "  Form1.MSQuery3 [ds]"), "");
  EXPECT_EQ(Below(Tree(), "  DataModule2.MSTable1 [ds] *"), "");
}

TEST_F(ToolWindowCommands, DeleteFieldLeavesTheDefinitionsOfADataSetWithoutFields) {
  // The last fields of a data set with definitions: "Fields" stays with them, the first one
  // selected.
  Click(Row("0 - ID{MSQuery1ID}"));
  Click(Row("1 - NAME{MSQuery1NAME}"), ssCtrl);
  ASSERT_TRUE(Window->Action("acDeleteField")->Execute());
  EXPECT_FALSE(Component("Unit1.pas", "MSQuery1ID"));
  EXPECT_FALSE(Component("Unit1.pas", "MSQuery1NAME"));
  EXPECT_EQ(Below(Tree(), "  Form1.MSQuery1 [ds]"), "Fields [blank]\n  PRICE [def] *\n");
  EXPECT_EQ(StringToUtf8(Rows->Text(View->Selected())), "PRICE");
  // The model's batch brings the definitions of the fields that went.
  Tick();
  EXPECT_EQ(Below(Tree(), "  Form1.MSQuery1 [ds]"),
            "Fields [blank]\n  PRICE [def] *\n  ID [def]\n  NAME [def]\n");
}

TEST_F(ToolWindowCommands, DeleteFieldRefusesAFieldOfAnAncestorFormAndSkipsAFailure) {
  Component("Unit1.pas", "MSQuery1ID")->SetState(csAncestor, true);
  Click(Row("0 - ID{MSQuery1ID}"));
  Click(Row("1 - NAME{MSQuery1NAME}"), ssCtrl);
  TDialogScript::Instance().AnswerMessage(mrOk);
  ASSERT_TRUE(Window->Action("acDeleteField")->Execute());
  ASSERT_EQ(TDialogScript::Instance().Calls().size(), 1u);
  const TDialogScript::TCall& call = TDialogScript::Instance().Calls()[0];
  EXPECT_EQ(call.Text, Utf8ToString(SCantDeleteAncestor));
  EXPECT_EQ(call.Type, TMsgDlgType::mtError);
  EXPECT_EQ(call.Buttons, mbOK);
  EXPECT_TRUE(Component("Unit1.pas", "MSQuery1ID"));
  EXPECT_FALSE(Component("Unit1.pas", "MSQuery1NAME"));
  EXPECT_EQ(StringToUtf8(Rows->Text(View->Selected())), "0 - ID{MSQuery1ID}");
  // Both were selected in the designer too: the refused one must not leave the model's
  // bracket of a multiple deletion open (painting stopped).
  EXPECT_EQ(View->UpdateCount(), 0);
  EXPECT_TRUE(SelectionEventsOn());
  Tick();
  EXPECT_EQ(Below(Tree(), "  Form1.MSQuery1 [ds]"),
            "Fields [blank]\n  0 - ID{MSQuery1ID} [field] *\n  PRICE [def]\n  NAME [def]\n");

  // Nobody answers the message: the failure leaves the command, the switches are set back.
  TDialogScript::Instance().Reset();
  Click(Row("0 - ID{MSQuery1ID}"));
  EXPECT_THROW(Window->Action("acDeleteField")->Execute(), EDialogScriptError);
  EXPECT_TRUE(SelectionEventsOn());
  EXPECT_EQ(View->UpdateCount(), 0);
  TDialogScript::Instance().Reset();

  // MSQuery3's fields editor fails after its field went (it is handled first): the failure is
  // swallowed and MSTable1's field is still deleted.
  auto* query3 = dynamic_cast<TDataSet*>(Component("Unit1.pas", "MSQuery3"));
  {
    TFailingFieldsEditor editor(query3);
    Click(Row("0 - A{MSTable1A}"));
    Click(Row("0 - X{MSQuery3X}"), ssCtrl);
    ASSERT_TRUE(Window->Action("acDeleteField")->Execute());
    EXPECT_EQ(editor.DataEventCount(deFieldListChange), 1);
  }
  EXPECT_FALSE(Component("Unit2.pas", "MSTable1A"));
  EXPECT_TRUE(SelectionEventsOn());
  EXPECT_EQ(View->UpdateCount(), 0);
  EXPECT_TRUE(TDialogScript::Instance().Calls().empty());
  Tick();
  EXPECT_EQ(Below(Tree(), "  DataModule2.MSTable1 [ds]"),
            "Fields [blank]\n  0 - B{MSTable1B} [field] *\n");
  EXPECT_EQ(Below(Tree(), "  Form1.MSQuery3 [ds]"), "");
}

TEST_F(ToolWindowCommands, ShowFormAndDescribeFields) {
  struct TCase {
    TGroupMode Mode;
    const char* Row;
    const char* Form;
    std::vector<std::string> Selection;
  };
  const TCase cases[] = {
      {TGroupMode::gmNone, "DataModule2.MSTable1", "DataModule2", {"MSTable1"}},
      {TGroupMode::gmForm, "DataModule2", "DataModule2", {"MSTable1"}},
      // A connection's row: its first data set's form, the connection selected in it.
      {TGroupMode::gmSession, "MSConnection2 {Form1}", "Form1", {"MSConnection2"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Row);
    if (Window->GroupMode() != c.Mode) Group(c.Mode);
    DesignerOf(std::string(c.Form) == "Form1" ? "Unit2.pas" : "Unit1.pas")->Activate();
    TVeskTreeNode* row = Row(c.Row);
    Click(row);
    ASSERT_TRUE(Window->Action("acShowForm")->Execute());
    ASSERT_TRUE(Ide->ActiveDesigner());
    EXPECT_EQ(Ide->ActiveDesigner()->Root()->Name(), c.Form);
    EXPECT_EQ(SelectionOf(Ide->ActiveDesigner()), c.Selection);
    EXPECT_EQ(View->Selected(), row);
  }

  // Describe fields: the data set's definitions read again, from its row or its "Fields" row.
  Group(TGroupMode::gmNone);
  auto* query3 = dynamic_cast<TDataSet*>(Component("Unit1.pas", "MSQuery3"));
  TFieldDef y;
  y.Name = "Y";
  y.DataType = TFieldType::ftInteger;
  query3->SetFieldDefs({y});
  EXPECT_EQ(Below(Tree(), "  Form1.MSQuery3 [ds]"), "Fields [blank]\n  0 - X{MSQuery3X} [field]\n");
  Click(Row("Form1.MSQuery3"));
  ASSERT_TRUE(Window->Action("acDescribeFields")->Execute());
  EXPECT_EQ(Below(Tree(), "  Form1.MSQuery3 [ds] *"),
            "Fields [blank]\n  0 - X{MSQuery3X} [field]\n  Y [def]\n");
  auto* query1 = dynamic_cast<TDataSet*>(Component("Unit1.pas", "MSQuery1"));
  std::vector<TFieldDef> defs = query1->FieldDefs();
  defs.push_back(y);
  query1->SetFieldDefs(defs);
  Click(RowIn("Form1.MSQuery1", "Fields"));
  ASSERT_TRUE(Window->Action("acDescribeFields")->Execute());
  EXPECT_EQ(Below(Tree(), "  Form1.MSQuery1 [ds]"), "Fields [blank] *\n"
                                                    "  0 - ID{MSQuery1ID} [field]\n"
                                                    "  1 - NAME{MSQuery1NAME} [field]\n"
                                                    "  PRICE [def]\n"
                                                    "  Y [def]\n");
}

TEST_F(ToolWindowCommands, WhatMayBeDraggedWhereInsideTheTree) {
  struct TCase {
    TGroupMode Mode;
    const char* Dragged;
    const char* Target;
    bool Accepted;
  };
  const TCase cases[] = {
      // Fields move among their siblings only.
      {TGroupMode::gmSession, "0 - ID{MSQuery1ID}", "1 - NAME{MSQuery1NAME}", true},
      {TGroupMode::gmSession, "0 - ID{MSQuery1ID}", "0 - ID{MSQuery1ID}", false},
      {TGroupMode::gmSession, "0 - ID{MSQuery1ID}", "0 - X{MSQuery3X}", false},
      {TGroupMode::gmSession, "0 - ID{MSQuery1ID}", "PRICE", false},
      {TGroupMode::gmNone, "1 - NAME{MSQuery1NAME}", "0 - ID{MSQuery1ID}", true},
      // Other rows that are no data set never move.
      {TGroupMode::gmSession, "PRICE", "0 - ID{MSQuery1ID}", false},
      {TGroupMode::gmSession, "Fields", "Fields", false},
      {TGroupMode::gmSession, "MSConnection1 {Form1}", "MSConnection2 {Form1}", false},
      // The family's data sets and components move between connections' groups, by connection
      // only.
      {TGroupMode::gmSession, "Form1.MSQuery2", "MSConnection2 {Form1}", true},
      {TGroupMode::gmSession, "Form1.MSQuery2", "Form1.MSQuery3", true},
      {TGroupMode::gmSession, "Form1.MSQuery2", "Form1.MSQuery1", false},
      {TGroupMode::gmSession, "Form1.MSQuery2", "Project1.dpr", false},
      {TGroupMode::gmSession, "DataModule2.MSTable1", "MSConnection1 {Form1}", true},
      {TGroupMode::gmSession, "Form1.MSSQL1", "MSConnection2 {Form1}", true},
      {TGroupMode::gmSession, "Form1.Memory", "MSConnection1 {Form1}", false},
      {TGroupMode::gmNone, "Form1.MSQuery2", "Form1.MSQuery3", false},
      {TGroupMode::gmForm, "MSQuery2", "DataModule2", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Dragged) + " onto " + c.Target);
    if (Window->GroupMode() != c.Mode) Group(c.Mode);
    TVeskTreeNode* dragged = Row(c.Dragged);
    TVeskTreeNode* target = Row(c.Target);
    ASSERT_TRUE(dragged && target);
    EXPECT_EQ(Window->OnDataSetViewAcceptDragging(dragged, target), c.Accepted);
  }
  // The tree asks the window while a drag of its own moves over it.
  Group(TGroupMode::gmSession);
  Click(Row("Form1.MSQuery2"));
  TVeskDragDBControl* drag = View->StartDrag();
  ASSERT_TRUE(drag);
  for (auto [target, accepted] :
       {std::pair{"MSConnection2 {Form1}", true}, std::pair{"Form1.MSQuery1", false}}) {
    const TTreeRect r = View->TextRect(Row(target));
    EXPECT_EQ(View->DragOver(drag, r.Left + 2, r.Top + 2), accepted) << target;
  }
}

TEST_F(ToolWindowCommands, MovesInsideTheTreeChangeTheDesignedComponents) {
  // A data set dropped on another connection's group, or on a data set in it, takes that
  // connection; dropped where no connection is, it keeps its own.
  Group(TGroupMode::gmSession);
  auto* query2 = Component("Unit1.pas", "MSQuery2");
  const auto drop = [this](const char* dragged, const char* target) {
    Click(Row(dragged));
    ASSERT_TRUE(View->StartDrag());
    const TTreeRect r = View->TextRect(Row(target));
    View->DragDrop(r.Left + 2, r.Top + 2);
    Tick();
  };
  drop("Form1.MSQuery2", "MSConnection2 {Form1}");
  EXPECT_EQ(query2->GetComponentProp("Connection"), Component("Unit1.pas", "MSConnection2"));
  EXPECT_EQ(StringToUtf8(Rows->Text(Rows->Parent(Row("Form1.MSQuery2")))), "MSConnection2 {Form1}");
  drop("Form1.MSQuery2", "Form1.MSQuery1");
  EXPECT_EQ(query2->GetComponentProp("Connection"), Component("Unit1.pas", "MSConnection1"));
  EXPECT_EQ(StringToUtf8(Rows->Text(Rows->Parent(Row("Form1.MSQuery2")))), "MSConnection1 {Form1}");
  drop("Form1.MSQuery2", "DataModule2.MSTable1");
  EXPECT_EQ(query2->GetComponentProp("Connection"), Component("Unit1.pas", "MSConnection1"));

  // A field dropped on a sibling takes its place among the data set's fields; every row of the
  // data set (here also as MSQuery2's master) shows the new order.
  Group(TGroupMode::gmNone);
  query2->SetComponentProp("DataSource", Component("Unit1.pas", "MSDataSource1"));
  ASSERT_TRUE(Window->Action("acRefresh")->Execute());
  const std::string reordered = "Fields [blank]\n"
                                "  0 - NAME{MSQuery1NAME} [field]\n"
                                "  1 - ID{MSQuery1ID} [field]\n"
                                "  PRICE [def]\n";
  TVeskTreeNode* id = RowIn("Form1.MSQuery1", "0 - ID{MSQuery1ID}");
  ASSERT_EQ(Rows->Parent(Rows->Parent(id)), Row("Form1.MSQuery1"));
  Click(id);
  ASSERT_TRUE(View->StartDrag());
  const TTreeRect r = View->TextRect(Row("1 - NAME{MSQuery1NAME}"));
  View->DragDrop(r.Left + 2, r.Top + 2);
  auto* ds = dynamic_cast<TDataSet*>(Component("Unit1.pas", "MSQuery1"));
  ASSERT_EQ(ds->Fields().size(), 2u);
  EXPECT_EQ(ds->Fields()[0]->Name(), "MSQuery1NAME");
  EXPECT_EQ(ds->Fields()[1]->Name(), "MSQuery1ID");
  const std::string tree = Tree();
  // The dragged row stays selected.
  EXPECT_EQ(Below(tree, "  Form1.MSQuery1 [ds]"), "Fields [blank]\n"
                                                  "  0 - NAME{MSQuery1NAME} [field]\n"
                                                  "  1 - ID{MSQuery1ID} [field] *\n"
                                                  "  PRICE [def]\n");
  EXPECT_EQ(Below(tree, "      Form1.MSQuery1 [ds]"), reordered);
  for (auto e : {TMainFormEvent::deOnFieldIndexModified, TMainFormEvent::deRefreshFields})
    EXPECT_TRUE(Window->IsEventEnabled(static_cast<uint8_t>(e)));
  // The model's own report of the move comes later and changes nothing more.
  Tick();
  EXPECT_EQ(Tree(), tree);
}

TEST_F(ToolWindowCommands, F1InTheTreeAsksTheWindowsHelpService) {
  struct THelp : IVeskHelpService {
    std::vector<std::string> Topics;
    void ShowHelp(StringView, StringView topic) override { Topics.push_back(StringToUtf8(topic)); }
  } help;
  View->KeyDown(112);               // F1
  EXPECT_TRUE(help.Topics.empty()); // no service yet: nothing, no failure
  Window->HelpService = &help;
  View->KeyDown(112); // F1
  THelp direct;
  TVeskUtils::ShowHelp(direct, 10001);
  EXPECT_EQ(help.Topics, direct.Topics);
  EXPECT_EQ(help.Topics.size(), 1u);
  Window->HelpService = nullptr;
}

TEST(MenuItemList, EntriesSubItemsAndTheirEdges) {
  TMenuItemList list;
  EXPECT_EQ(list.Count(), 0);
  // On an empty list an insertion is the first item, tagged 0 whatever the index.
  list.InsertItem(5, u"First", u"TFirst");
  list.AddItem(u"a=b", u"TEdit", 7); // the caption ends at the first "="
  list.AddItem(u"Plain", u"", 2024);
  list.AddSubItem(u"Sub 1", u"", 0, 7); // the parent is named by its index, not its position
  list.AddSubItem(u"Sub 2", u"", 1, 7);
  struct TRow {
    const char16_t *Caption, *ClassName;
    int Tag, SubItems;
  };
  const auto check = [&list](std::initializer_list<TRow> rows) {
    ASSERT_EQ(list.Count(), static_cast<int>(rows.size()));
    int i = 0;
    for (const TRow& r : rows) {
      SCOPED_TRACE(i);
      EXPECT_EQ(list.GetItem(i), r.Caption);
      EXPECT_EQ(list.InternalGetCaptions(i), r.Caption);
      EXPECT_EQ(list.InternalGetClassNames(i), r.ClassName);
      EXPECT_EQ(list.GetTag(i), r.Tag);
      EXPECT_EQ(list.SubItemsCount(list.GetTag(i)), r.SubItems);
      ++i;
    }
  };
  check({{u"First", u"TFirst", 0, 0}, {u"a", u"b=TEdit", 7, 2}, {u"Plain", u"", 2024, 0}});
  EXPECT_EQ(list.GetSubItem(7, 0), u"Sub 1");
  EXPECT_EQ(list.GetSubItem(7, 1), u"Sub 2");
  // An insertion in front keeps every item's sub-items with it.
  list.InsertItem(1, u"Inserted", u"TX");
  check({{u"First", u"TFirst", 0, 0},
         {u"Inserted", u"TX", 1, 0},
         {u"a", u"b=TEdit", 7, 2},
         {u"Plain", u"", 2024, 0}});
  list.InsertItem(4, u"Last", u"");
  EXPECT_EQ(list.GetItem(4), u"Last");
  // Out of range: the list's error; sub-items of an item without them: a broken invariant.
  EXPECT_THROW(list.InsertItem(9, u"x", u""), EListError);
  EXPECT_THROW(list.GetItem(5), EListError);
  EXPECT_THROW(list.GetTag(-1), EListError);
  EXPECT_THROW(list.AddSubItem(u"x", u"", 0, 99), EListError);
  EXPECT_THROW(list.GetSubItem(7, 2), EListError);
  try {
    list.GetSubItem(2024, 0);
    ADD_FAILURE() << "an item without sub-items gave one";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"Orvane\\VeskToolWindow"), String::npos);
  }
  EXPECT_EQ(list.SubItemsCount(12345), 0);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.SubItemsCount(7), 0);
}
