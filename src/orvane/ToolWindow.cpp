/*
 * Builds the dockable window that lists the model's data sets in a tree and runs the commands on
 * them. The constructor wires the tree, fills the action table, registers with the proxy and only
 * then builds the menus and the first row. Commands are found by name in the table, and menu items
 * reach them through TWindowAction links that hold references into it. A grouping change passes
 * through InitGroupAction, which redraws the tree, updates the check marks and may save the
 * choice. Showing and hiding the window also wakes the data set list or sends it dormant.
 */
#include "orvane/ToolWindow.h"

#include <utility>

#include "ide/ImageList.h"
#include "orvane/Events.h"
#include "orvane/TreeViewRows.h"
#include "orvane/VeskExpert.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

// The form's own icons, indexes 0 to 14; their pictures are the package's to draw, only the
// indexes matter to the tree.
constexpr int kFormImageCount = 15;
constexpr int kHelpTopic = 10001;

// The grouping drop-down: an item's position is the mode it selects.
constexpr const char* kGroupActions[] = {"acGroupByNone", "acGroupByForm", "acGroupByConnection"};

// The window's action as its menu items link to it: they show its caption, image, shortcut and
// states as they are, and a click runs it.
class TWindowAction final : public TAction {
public:
  explicit TWindowAction(TVeskAction& action) : TAction(FindClass("TAction")), FAction(action) {
    // Goes through Execute, so a disabled action stays without effect however it is triggered.
    OnExecute = [this](TAction*) { FAction.Execute(); };
  }
  std::string Caption() const override { return StringToUtf8(FAction.Caption); }
  bool Enabled() const override { return FAction.Enabled; }
  bool Visible() const override { return FAction.Visible; }
  bool Checked() const override { return FAction.Checked; }
  int ImageIndex() const override { return FAction.ImageIndex; }
  int ShortCut() const override { return FAction.ShortCut; }

private:
  // A reference into the window's action table: the entry must neither move nor go while this link
  // exists.
  TVeskAction& FAction;
};

// The design of the window's popup menu: item name, then its action, or its caption and image
// and the items below it.
struct TPrototypeItem {
  const char* Name;
  const char* Action;
  const char* Caption = nullptr;
  int ImageIndex = -1;
  std::vector<TPrototypeItem> Items = {};
};

// Names under Action must exist in the window's action table, since BuildMenus uses the looked-up
// action untested. N2 and miSeparator are separators tied to actions and so follow their Visible
// flag; N3 and N1 are plain ones.
const std::vector<TPrototypeItem>& PopupMenuPrototype() {
  static const std::vector<TPrototypeItem> items = {
      {"miCreateField", "acCreateField"},
      {"miDeletefield", "acDeleteField"},
      {"N2", "acSeparator1"},
      {"Addallfields1", "acAddAllField"},
      {"NewField1", "acNewField"},
      {"miSeparator", "acSeparator"},
      {"RetrieveFields1", "acDescribeFields"},
      {"miDatapreview", "acDataPreview"},
      {"miShowForm", "acShowForm"},
      {"miGroupby",
       nullptr,
       "Group by",
       6,
       {{"miNone", "acGroupByNone"},
        {"miForm", "acGroupByForm"},
        {"miConnection", "acGroupByConnection"}}},
      {"N3", nullptr, "-"},
      {"StayonTop1", "acStayOnTop"},
      {"Hide1", "acHide"},
      {"Help1", "acHelp"},
      {"Dockable1", "acDockable"},
      {"N1", nullptr, "-"},
      {"miProperties", "acProperties"},
  };
  return items;
}

} // namespace

// False when disabled or without a handler, as the separators are; Visible plays no part.
bool TVeskAction::Execute() {
  if (!Enabled || !OnExecute) return false;
  OnExecute();
  return true;
}

// Returned by reference so that callers can assign it as well as read it; starts as null and is
// cleared by the window's destructor.
TVeskToolWindow*& TVeskToolWindow::Instance() {
  static TVeskToolWindow* instance = nullptr;
  return instance;
}

// With a tree passed in, FDataSetView is not assigned here and none of the view's events are
// wired; the window then works through FTree.
TVeskToolWindow::TVeskToolWindow(TVeskApiProxy* proxy, std::unique_ptr<IVeskTreeRows> tree)
    : TDockableForm("VeskToolWindow", u"Orvane"), FProxy(proxy), FTree(std::move(tree)) {
  // The tree exists before registering, so that no event of the start-up object finds none.
  if (!FTree) {
    auto rows = std::make_unique<TVeskTreeViewRows>(&FTreeHelp);
    // Borrowed from rows; it stays valid when rows moves into FTree, because the object itself
    // does not move.
    FDataSetView = &rows->View();
    FDataSetView->OnBeforeChange = [this](TVeskTreeView&, TVeskTreeNode* oldNode,
                                          TVeskTreeNode* newNode) {
      OnTreeViewBeforeChange(oldNode, newNode);
    };
    FDataSetView->OnDblClickEvent = [this](TVeskTreeView&) { OnTreeViewDblClick(); };
    FDataSetView->OnSelectComponent = [this](TVeskTreeView&) { SelectComponent(); };
    FDataSetView->OnContextPopup = [this](TVeskTreeView&, int x, int y, bool& handled) {
      OnTreeViewContextPopup(x, y, handled);
    };
    FDataSetView->OnAcceptDragging = [this](TVeskTreeView&, TVeskTreeNode* dragged,
                                            TVeskTreeNode* current) {
      return OnDataSetViewAcceptDragging(dragged, current);
    };
    FDataSetView->OnItemMoved = [this](TVeskTreeView&, TVeskTreeNode* source, TVeskTreeNode* dest) {
      OnItemMoved(source, dest);
    };
    FDataSetView->OnItemButtonClick = [this](TVeskTreeNode* node) {
      OnDataSetViewItemButtonClick(node);
    };
    FTree = std::move(rows);
  }
  Width = 334;
  Height = 515;
  // Makes the handler for one mode. The mode's number indexes kGroupActions, so the enum and the
  // array must keep the same order; the action is looked up when the handler runs, not while the
  // table is still filling.
  const auto group = [this](TGroupMode mode) {
    return [this, mode] {
      InitGroupAction(*Action(kGroupActions[static_cast<int>(mode)]), mode, true);
    };
  };
  AddAction({"acGroupByForm", u"Group DataSets by Form", u"Group DataSets by form", 10, 0, 0, true,
             false, group(TGroupMode::gmForm)});
  AddAction({"acGroupByConnection", u"Group DataSets by Connection",
             u"Group DataSets by connection", 11, 0, 0, true, false, group(TGroupMode::gmSession)});
  AddAction({"acGroupByNone", u"No grouping", u"No grouping", 12, 0, 0, true, true,
             group(TGroupMode::gmNone)});
  // Its dialog belongs to the commands of the window's menus.
  AddAction({"acProperties", u"Options", u"Options", 7, 0, 0, false, false,
             [this] { ShowPreferences(); }});
  AddAction({"acRefresh", u"Refresh", u"Refresh", 2, 0, 0, true, false, [this] {
               RefreshDataSetList(nullptr, u"", TVeskRefreshMode::rmFullRefresh, true);
               FTree->ButtonMoveTo(FTree->SelectedNode());
             }});
  AddAction({"acCreateField", u"Create field", u"", 7, 0, 45, true, false, [this] {
               FNeedSelectNode = true;
               CreateFieldComponent();
             }});
  AddAction(
      {"acDeleteField", u"Delete field", u"", 9, 0, 46, true, false, [this] { DeleteFields(); }});
  AddAction({"acDataPreview", u"Preview Data", u"Preview data", 8, 0, 0, true, false, [this] {
               // Rows other than data sets, and no selection at all, leave the command without
               // effect.
               TNodeData* data = FSelectedNode ? FTree->Data(FSelectedNode) : nullptr;
               if (data && data->NodeType() == TNodeDataType::ndtDataSet)
                 if (auto* ds = dynamic_cast<TDataSetAttr*>(data->DataRef().get()))
                   ds->IntfPreviewData();
             }});
  AddAction(
      {"acShowForm", u"Show Form", u"", 13, 0, 0, true, false, [this] { ShowFormOfSelection(); }});
  AddAction({"acScanAll", u"Scan All", u"Extract DataSets from all forms in project", 14, 0, 0,
             true, false, [this] {
               IVeskPreferencesPtr prefs = Preferences();
               if (!prefs) return;
               // The preference is on just while the refresh runs. Both ways out, normal and by
               // exception, turn it off again, or later refreshes would run with it still on.
               prefs->SetValueByName(u"ScanAllForms", u"True");
               try {
                 Action("acRefresh")->Execute();
               } catch (...) {
                 prefs->SetValueByName(u"ScanAllForms", u"False");
                 throw;
               }
               prefs->SetValueByName(u"ScanAllForms", u"False");
             }});
  AddAction({"acSeparator", u"-", u"", -1, 0, 0, true, false, {}});
  AddAction({"acNewField", u"New field", u"Add new field", -1, 1, 16429, true, false,
             [this] { AddOrCreateField(1); }});
  AddAction({"acAddAllField", u"Add all fields", u"Add all fields", -1, 2, 0, true, false,
             [this] { AddOrCreateField(2); }});
  AddAction({"acSeparator1", u"-", u"", -1, 0, 0, true, false, {}});
  AddAction({"acStayOnTop", u"Stay on Top", u"", -1, 0, 0, true, false, [this] {
               TVeskAction* a = Action("acStayOnTop");
               a->Checked = !a->Checked;
             }});
  AddAction({"acHide", u"Hide", u"", -1, 0, 0, true, false, [this] { Hide(); }});
  AddAction({"acHelp", u"Help", u"", -1, 0, 0, true, false, [this] {
               if (HelpService) TVeskUtils::ShowHelp(*HelpService, kHelpTopic);
             }});
  AddAction({"acDockable", u"Dockable", u"", -1, 0, 0, true, true, [this] {
               TVeskAction* a = Action("acDockable");
               a->Checked = !a->Checked;
             }});
  AddAction({"acDescribeFields", u"Describe fields", u"", -1, 0, 0, true, false,
             [this] { DescribeFields(); }});

  if (FProxy) {
    FProxy->RegisterForm(this);
    // acProperties starts disabled; this covers a project that was opened before the window
    // existed.
    if (FProxy->IsProjectOpened()) Action("acProperties")->Enabled = true;
  }
  BuildMenus();
  // Copies the images BuildMenus has just created, so it cannot come earlier.
  FImageList.Assign(*FFormImages);

  FRootNode = FTree->AddChild(nullptr, u"<No active projects>",
                              TVeskUtils::CreateNodeData(TNodeDataType::ndtRoot, nullptr));
  FTree->SetImageIndex(FRootNode, kImgProject);
}

// Unregisters first, so the proxy no longer reaches a window being taken down. The menus go while
// FForm, which destroys them, is still there.
TVeskToolWindow::~TVeskToolWindow() {
  if (FProxy) FProxy->UnRegisterForm();
  FreeMenu(FMenu);
  FreeMenu(FItemMenu);
  FTree->Clear();
  // Another window may have taken the place already; its pointer is left alone.
  if (Instance() == this) Instance() = nullptr;
}

void TVeskToolWindow::AddAction(TVeskAction action) {
  FActions.push_back(std::move(action));
}

void TVeskToolWindow::BuildMenus() {
  // FForm owns the image list, the action links and the menus, and gives them one name space for
  // FindComponent.
  FForm = NewComponent(FindClass("TComponent"));
  FForm->SetName(Name());
  FFormImages =
      static_cast<TCustomImageList*>(CreateComponent(FindClass("TImageList"), FForm.get()));
  FFormImages->SetName("ImageList");
  for (int i = 0; i < kFormImageCount; ++i)
    FFormImages->Add(TBitmap(16, 16), nullptr);
  // The actions are all in place: the links below keep their addresses.
  for (TVeskAction& a : FActions) {
    auto link = std::make_unique<TWindowAction>(a);
    link->SetName(a.Name);
    // FForm takes over the link, and the menu items below find it there by its name.
    FForm->Insert(std::move(link));
  }
  FPopupMenuPrototype = NewPopupMenu();
  FPopupMenuPrototype->SetName("PopupMenuPrototype");
  // A std::function, because the lambda has to call itself for submenus: Group by is added first,
  // then its three items beneath it.
  const std::function<void(TMenuItem*, const std::vector<TPrototypeItem>&)> add =
      [&](TMenuItem* parent, const std::vector<TPrototypeItem>& items) {
        for (const TPrototypeItem& p : items) {
          auto* item =
              static_cast<TMenuItem*>(CreateComponent(FindClass("TMenuItem"), FPopupMenuPrototype));
          item->SetName(p.Name);
          if (p.Action) {
            auto* action = static_cast<TAction*>(FForm->FindComponent(p.Action));
            item->SetAction(action);
            item->SetShortCut(action->ShortCut());
          }
          if (p.Caption) item->SetCaption(p.Caption);
          item->SetImageIndex(p.ImageIndex);
          parent->Add(item);
          add(item, p.Items);
        }
      };
  add(FPopupMenuPrototype->Items(), PopupMenuPrototype());
  FPopupMenu = NewPopupMenu();
  FPopupMenu->SetImages(FFormImages);
  TVeskUtils::AssignMenuItems(FPopupMenuPrototype, FPopupMenu, nullptr, nullptr);
}

TPopupMenu* TVeskToolWindow::NewPopupMenu() {
  return static_cast<TPopupMenu*>(CreateComponent(FindClass("TPopupMenu"), FForm.get()));
}

// Takes the pointer by reference and nulls it, so a second call, or one for a menu that was not
// built, does nothing.
void TVeskToolWindow::FreeMenu(TPopupMenu*& menu) {
  if (menu) FForm->DestroyComponent(menu);
  menu = nullptr;
}

// A linear search that gives null for an unknown name. Many callers use the result untested, so a
// renamed action must be renamed in kGroupActions and the menu design too.
const TVeskAction* TVeskToolWindow::Action(std::string_view name) const {
  for (const TVeskAction& a : FActions)
    if (a.Name == name) return &a;
  return nullptr;
}

TVeskAction* TVeskToolWindow::Action(std::string_view name) {
  return const_cast<TVeskAction*>(std::as_const(*this).Action(name));
}

IVeskDataSetListPtr TVeskToolWindow::DataSetList() const {
  if (!FProxy || !FProxy->VeskInteropServices()) return nullptr;
  return FProxy->VeskInteropServices()->GetDataSetList();
}

IVeskIDEControlListPtr TVeskToolWindow::ControlList() const {
  if (!FProxy || !FProxy->VeskInteropServices()) return nullptr;
  return FProxy->VeskInteropServices()->GetIDECtrlList();
}

IVeskPreferencesPtr TVeskToolWindow::Preferences() const {
  IVeskConfigurationServicePtr service = VeskConfigurationService();
  return service ? service->GetPreferences() : nullptr;
}

void TVeskToolWindow::FormCreate() {
  IVeskPreferencesPtr prefs = Preferences();
  const String text = prefs ? prefs->GetValueByName(u"GroupMode") : String();
  int mode = -1;
  // Exactly one digit from 0 to 2 counts: "1" gives mode 1, whereas an empty text, "3" or "12"
  // leaves -1 and no grouping.
  if (text.size() == 1 && text[0] >= u'0' && text[0] <= u'2') mode = text[0] - u'0';
  if (mode < 0) {
    FGroupMode = TGroupMode::gmNone;
    return;
  }
  FGroupMode = static_cast<TGroupMode>(mode);
  // Not saved, as the value has just been read from the preferences.
  InitGroupAction(*Action(kGroupActions[mode]), FGroupMode, false);
}

void TVeskToolWindow::SetGroupMode(TGroupMode mode) {
  FGroupMode = mode;
  DrawDataSetView(TDsTreeDrawMode::dmLoad);
}

void TVeskToolWindow::InitGroupAction(const TVeskAction& action, TGroupMode mode, bool save) {
  FGroupingImage = action.ImageIndex;
  SetGroupMode(mode);
  // Exactly one of the three stays checked: for mode 2, m = 0 and m = 1 give false and m = 2 gives
  // true.
  for (int m = 0; m < 3; ++m)
    Action(kGroupActions[m])->Checked = m == static_cast<int>(mode);
  if (FTree->ChildCount(nullptr) > 0) FTree->SetExpanded(FTree->Child(nullptr, 0), true);
  if (save) {
    if (IVeskPreferencesPtr prefs = Preferences()) {
      // Written as a single digit, the form FormCreate reads back.
      prefs->SetValueByName(u"GroupMode", Utf8ToString(std::to_string(static_cast<int>(mode))));
      VeskConfigurationService()->Save();
    }
  }
  // Rows from before the redraw may be gone, so the selection is dropped and SelectComponent run
  // to bring the rest in line with that.
  FTree->ClearSelection();
  SelectComponent();
}

void TVeskToolWindow::GroupingClick() {
  const int next = (static_cast<int>(FGroupMode) + 1) % 3;
  InitGroupAction(*Action(kGroupActions[next]), static_cast<TGroupMode>(next), true);
}

void TVeskToolWindow::ChangeDataSetListState(TDormantMode mode) {
  if (IVeskDataSetListPtr list = DataSetList()) {
    if (mode == TDormantMode::drmShow)
      list->Resurrect();
    else
      list->GoDormant();
  }
}

void TVeskToolWindow::Show() {
  TDockableForm::Show();
  ChangeDataSetListState(TDormantMode::drmShow);
}

void TVeskToolWindow::Hide() {
  TDockableForm::Hide();
  ChangeDataSetListState(TDormantMode::drmHide);
}

void TVeskToolWindow::WndProc(uint32_t msg, intptr_t, intptr_t) {
  if (msg == WM_VESK_REFRESH) {
    RefreshDataSetList(nullptr, u"", TVeskRefreshMode::rmFullRefresh, false);
  } else if (msg == WM_VESK_SHOW && ShowOnStart()) {
    Show();
    // Cleared after the first showing, so later WM_VESK_SHOW messages do nothing unless the flag
    // is set again.
    ShowOnStart() = false;
  }
}

void TVeskToolWindow::DisableEvents(uint8_t event) {
  // One bit per event: 3 sets 1 << 3, or 0x08. Numbers above 7 have no bit and are ignored. Calls
  // are not counted, so one EnableEvents undoes several disables.
  if (event <= 7) FDisabledEvents |= static_cast<uint8_t>(1u << event);
}

void TVeskToolWindow::EnableEvents(uint8_t event) {
  if (event <= 7) FDisabledEvents &= static_cast<uint8_t>(~(1u << event));
}

bool TVeskToolWindow::IsEventEnabled(uint8_t event) const {
  // Numbers above 7 cannot be disabled. With 0x08 stored, event 3 gives false and event 2 true.
  return event > 7 || !(FDisabledEvents & (1u << event));
}

void TVeskToolWindow::ShowOrvane(const String& formName, const String& componentName) {
  if (!DataSetList()) return;
  TTreeRowRef node = nullptr;
  // Grouped by form, a data set is a child of its form's row; in the other modes its row carries
  // the joined name, such as Form1.Query1.
  if (FGroupMode == TGroupMode::gmForm) {
    if (TTreeRowRef form = FTree->FindNodeByName(formName, nullptr))
      node = FTree->FindChildNodeByName(form, componentName);
  } else {
    node = FTree->FindNodeByName(formName + u"." + componentName, nullptr);
  }
  if (node) {
    FTree->ClearSelection();
    FTree->Select(node);
    // The handler is called directly, with no old node, so that it runs whatever Select itself
    // raises.
    OnTreeViewBeforeChange(nullptr, node);
  }
  Show();
}

void TVeskToolWindow::CreateDefaultControl(const String& formName, const String& componentName) {
  if (IVeskDataSetListPtr list = DataSetList()) list->CreateDefaultControl(formName, componentName);
}

// A null name becomes an empty text, since a String cannot be built from a null pointer; without a
// window the call does nothing.
void ShowOrvane(const Char* formName, const Char* componentName) {
  if (TVeskToolWindow* w = TVeskToolWindow::Instance())
    w->ShowOrvane(formName ? formName : u"", componentName ? componentName : u"");
}

void CreateDefaultControl(const Char* formName, const Char* componentName) {
  if (TVeskToolWindow* w = TVeskToolWindow::Instance())
    w->CreateDefaultControl(formName ? formName : u"", componentName ? componentName : u"");
}

} // namespace lorq
