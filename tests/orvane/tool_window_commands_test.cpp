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
      EXPECT_NE(local, before); // made afresh for each click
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
  EXPECT_NE(Window->ItemMenu(), menu); // made afresh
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
