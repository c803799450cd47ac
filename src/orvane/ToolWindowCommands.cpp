// The tool window's commands on single rows: the right-click menus, the control choices behind
// the item button, the field commands, the options dialog and the moves inside the tree.
#include <algorithm>

#include "ide/DataSetDesigner.h"
#include "orvane/FieldWrappers.h"
#include "orvane/MenuItemList.h"
#include "orvane/PreferencesDialog.h"
#include "orvane/ToolWindow.h"
#include "orvane/ToolWindowShared.h"
#include "orvane/VeskImageList.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

using namespace toolwindow;

namespace {

// The local menu pops up this far below the point of the click.
constexpr int kLocalMenuDrop = 25;
// The control choices open below the item button: the line of the form's font, and then this.
constexpr int kTextHeight = 13;
constexpr int kItemMenuDrop = 30;

// The window's event switches take a bare number, so the enumerators are cast once here:
// deOnFieldIndexModified is 1 and deRefreshFields is 0, both within the 0 to 7 that can be
// switched off.
constexpr uint8_t kFieldIndexModified =
    static_cast<uint8_t>(TMainFormEvent::deOnFieldIndexModified);
constexpr uint8_t kRefreshFields = static_cast<uint8_t>(TMainFormEvent::deRefreshFields);

// Never returns, so callers need no fallback after it. It is for states the code rules out, not
// for errors the user can cause.
[[noreturn]] void BrokenInvariant(StringView what) {
  throw EAssertionFailed(Format(u"%s (Orvane\\VeskToolWindow)", String(what)));
}

// Null for a null wrapper and for one that is no binding target; callers pass the result straight
// on to IsDataSetDescendant.
const IVeskBindingTarget* BindingTarget(const TCustomComponentAttr* wrapper) {
  return dynamic_cast<const IVeskBindingTarget*>(wrapper);
}

// The parent only decides where the item hangs, null meaning the top level; the component itself
// is created on the menu either way. The tag is what the click handlers later read back.
TMenuItem* NewItem(TPopupMenu& menu, TMenuItem* parent, const String& caption, int tag) {
  auto* item = static_cast<TMenuItem*>(CreateComponent(FindClass("TMenuItem"), &menu));
  item->SetCaption(StringToUtf8(caption));
  item->SetTag(tag);
  (parent ? parent : menu.Items())->Add(item);
  return item;
}

// A window event switched off for the scope.
class TWindowEventOff {
public:
  // The earlier state is not remembered: the destructor switches the event on whatever it was
  // before, so scopes for the same event should not be nested.
  TWindowEventOff(TVeskToolWindow& window, uint8_t event) : FWindow(window), FEvent(event) {
    FWindow.DisableEvents(FEvent);
  }
  ~TWindowEventOff() { FWindow.EnableEvents(FEvent); }
  // A copy would switch the event on again at its own end, while the first scope is still running.
  TWindowEventOff(const TWindowEventOff&) = delete;
  TWindowEventOff& operator=(const TWindowEventOff&) = delete;

private:
  TVeskToolWindow& FWindow;
  uint8_t FEvent;
};

// The item button stays hidden for the scope.
class TButtonOff {
public:
  explicit TButtonOff(IVeskTreeRows& tree) : FTree(tree) { FTree.SetEnabledMoveButton(false); }
  // Passes true without regard to the state before the scope, so whatever needs the button has to
  // come after this scope has closed.
  ~TButtonOff() { FTree.SetEnabledMoveButton(true); }
  TButtonOff(const TButtonOff&) = delete;
  TButtonOff& operator=(const TButtonOff&) = delete;

private:
  IVeskTreeRows& FTree;
};

} // namespace

// ---- small helpers ----

bool TVeskToolWindow::Exists(TTreeRowRef row) const {
  // The row is compared by address and not read, so this may be asked about a row that a model
  // call has deleted meanwhile.
  return row && AbsoluteIndex(row) >= 0;
}

// Position in the tree's flat row list, or -1 when the row is not there. It fetches and walks the
// whole list, so loops that need several positions do better to fetch Rows() once, as DeleteFields
// does.
int TVeskToolWindow::AbsoluteIndex(TTreeRowRef row) const {
  const std::vector<TTreeRowRef> rows = FTree->Rows();
  const auto it = std::find(rows.begin(), rows.end(), row);
  return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

// Null has two meanings here: no row is selected, or the selected row carries no wrapper.
TCustomComponentAttr* TVeskToolWindow::SelectedWrapper() const {
  const TTreeRowRef node = FTree->SelectedNode();
  return node ? WrapperOf(FTree->Data(node)) : nullptr;
}

// Leaves at most the one row selected; a null node just clears the selection.
void TVeskToolWindow::SelectNode(TTreeRowRef node) {
  FTree->ClearSelection();
  if (node) FTree->Select(node);
}

// A data set can have several rows, for example as a master shown under another data set, so the
// picture is worked out once and given to each of them.
void TVeskToolWindow::SetNodeImage(TCustomComponentAttr& wrapper) {
  const int image = GetImageIndex(wrapper);
  for (TTreeRowRef n : NodesOf(wrapper.shared_from_this()))
    FTree->SetImageIndex(n, image);
}

// ---- the right click ----

void TVeskToolWindow::OnTreeViewContextPopup(int x, int y, bool& handled) {
  // The actions are shared and keep what the last right click left in them, so the row commands
  // are hidden first and each kind of row then shows its own. With no row selected they stay
  // hidden.
  for (const char* name :
       {"acCreateField", "acDeleteField", "acNewField", "acAddAllField", "acSeparator",
        "acSeparator1", "acDataPreview", "acShowForm", "acDescribeFields"})
    Action(name)->Visible = false;
  const auto show = [this](std::initializer_list<const char*> names) {
    for (const char* name : names)
      Action(name)->Visible = true;
  };
  const TTreeRowRef node = FTree->SelectedNode();
  if (node) {
    FSelectedNode = node;
    const TNodeData* data = FTree->Data(node);
    TCustomComponentAttr* wrapper = WrapperOf(data);
    // A row without data is treated as a blank one, where the text decides: the "Fields" row gets
    // the field commands, another blank row no menu.
    switch (data ? data->NodeType() : TNodeDataType::ndtBlank) {
    case TNodeDataType::ndtField:
      show({"acDeleteField"});
      break;
    case TNodeDataType::ndtFieldDef:
      show({"acCreateField", "acNewField", "acAddAllField"});
      break;
    case TNodeDataType::ndtBlank:
      if (SameText(FTree->Text(node), kFields))
        show({"acNewField", "acAddAllField", "acDescribeFields"});
      else
        handled = true; // the group rows have no menu
      break;
    case TNodeDataType::ndtRoot:
      break;
    case TNodeDataType::ndtForm:
      show({"acShowForm"});
      break;
    case TNodeDataType::ndtDataSet:
    case TNodeDataType::ndtConnection:
      Action("acDataPreview")->Visible = TVeskUtils::IsDataSetDescendant(BindingTarget(wrapper));
      show({"acShowForm"});
      if (data->NodeType() == TNodeDataType::ndtDataSet)
        Action("acDescribeFields")->Visible = wrapper && wrapper->IntfInheritsFrom(u"TDataSet");
      // The last local menu lives until the next click on such a row, not just until it closes,
      // because LocalMenu() hands it out in between.
      FreeMenu(FMenu);
      FMenu = BuildLocalMenu(*data);
      // With the window's Top at 50, a click at y = 100 opens the menu at 50 + 100 + 25 = 175.
      FMenu->Popup(ClientToScreenX(x), ClientToScreenY(y) + kLocalMenuDrop);
      // Keeps the window's own popup menu at the end from opening on top of this one.
      handled = true;
      break;
    }
    const auto shown = [this](const char* name) { return Action(name)->Visible; };
    // A field row shows only acDeleteField of these, which gives the first separator and not the
    // second. A field definition row shows both acCreateField and acNewField, and so gets both
    // separators.
    Action("acSeparator")->Visible =
        shown("acCreateField") || shown("acDeleteField") || shown("acNewField");
    Action("acSeparator1")->Visible = shown("acCreateField") && shown("acNewField");
  }
  if (!handled) FPopupMenu->Popup(ClientToScreenX(x), ClientToScreenY(y));
}

// Collects the wrapper's verbs as menu items, then lets MergeWithPrototype append the window's
// commands. A row without a wrapper still gets that second part. The caller keeps the menu and
// frees it.
TPopupMenu* TVeskToolWindow::BuildLocalMenu(const TNodeData& nodeData) {
  if (nodeData.NodeType() != TNodeDataType::ndtDataSet &&
      nodeData.NodeType() != TNodeDataType::ndtConnection)
    BrokenInvariant(u"A local menu is made for data set and connection rows only");
  TPopupMenu* menu = NewPopupMenu();
  TMenuItemList list;
  if (TCustomComponentAttr* wrapper = WrapperOf(&nodeData)) wrapper->IntfGetMenu(list);
  const auto click = [this](TMenuItem* item) { OnExecuteLocalMenu(*item); };
  for (int i = 0; i < list.Count(); ++i) {
    // The editor's own verb index: the tool's verbs it skipped leave gaps in the positions.
    const int verb = list.GetTag(i);
    TMenuItem* item = NewItem(*menu, nullptr, list.GetItem(i), verb);
    // Sub-items are looked up by verb, not by position. A verb that has them gets no click handler
    // of its own; its sub-items all carry the verb as their tag, and OnExecuteLocalMenu tells them
    // apart by MenuIndex.
    if (list.SubItemsCount(verb) == 0) {
      item->OnClick = click;
      continue;
    }
    for (int j = 0; j < list.SubItemsCount(verb); ++j)
      NewItem(*menu, item, list.GetSubItem(verb, j), verb)->OnClick = click;
  }
  MergeWithPrototype(*menu);
  return menu;
}

void TVeskToolWindow::MergeWithPrototype(TPopupMenu& menu) {
  // The copied items keep their image indexes, which mean something only in the list they came
  // from, so the menu must use the same one.
  menu.SetImages(FPopupMenu->Images());
  NewItem(menu, nullptr, u"-", 0);
  const auto copy = [&menu](TMenuItem* parent, TMenuItem* from) {
    auto* item = static_cast<TMenuItem*>(CreateComponent(FindClass("TMenuItem"), &menu));
    // The action comes first, so that the caption and image index set after it are the ones of the
    // source item.
    item->SetAction(from->Action());
    item->SetCaption(from->Caption());
    item->SetImageIndex(from->ImageIndex());
    parent->Add(item);
    return item;
  };
  TMenuItem* items = FPopupMenu->Items();
  for (int i = 0; i < items->Count(); ++i) {
    TMenuItem* from = items->Items(i);
    TMenuItem* item = copy(menu.Items(), from);
    item->SetShortCut(from->ShortCut());
    // Two levels are copied; the shortcut goes with the top level only.
    for (int j = 0; j < from->Count(); ++j)
      copy(item, from->Items(j));
  }
}

void TVeskToolWindow::OnExecuteLocalMenu(TMenuItem& item) {
  const TTreeRowRef node = FTree->SelectedNode();
  TCustomComponentAttr* wrapper = node ? WrapperOf(FTree->Data(node)) : nullptr;
  if (!wrapper) return;
  // The verb may change the designer and the tree with it.
  const TCustomComponentAttrPtr keep = wrapper->shared_from_this();
  wrapper->IntfExecuteVerb(item.Tag(), item.MenuIndex());
  // The row was taken before the verb ran, and the verb may have removed it, so it is looked up
  // again before it is selected.
  if (Exists(node)) SelectNode(node);
}

// The verb reaches the connection through the first data set below its row; a connection row
// without children does nothing.
void TVeskToolWindow::OnConnectionLocalMenu(TMenuItem& item) {
  const TTreeRowRef node = FTree->SelectedNode();
  if (!node || FTree->ChildCount(node) == 0) return;
  if (auto* ds = dynamic_cast<TDataSetAttr*>(WrapperOf(FTree->Data(FTree->Child(node, 0)))))
    ds->IntfExecuteConnectionVerb(item.Tag());
}

// ---- the item button ----

void TVeskToolWindow::OnDataSetViewItemButtonClick(TTreeRowRef node) {
  FreeMenu(FItemMenu);
  TCustomComponentAttr* wrapper = node ? WrapperOf(FTree->Data(node)) : nullptr;
  // The assignment in the condition is intended: a wrapper outside the family gives no menu, and
  // then nothing pops up.
  if (!wrapper || !(FItemMenu = BuildCtrlPopupMenu(*wrapper))) return;
  const auto [left, top] = FTree->LabelOrigin(node);
  // A label at left 60 and top 40, with the window at the screen's origin, opens the menu at 61
  // and 40 + 13 + 30 = 83.
  FItemMenu->Popup(ClientToScreenX(left + 1), ClientToScreenY(top + kTextHeight + kItemMenuDrop));
}

TPopupMenu* TVeskToolWindow::BuildCtrlPopupMenu(TCustomComponentAttr& wrapper) {
  if (!TVeskUtils::IsDataSetDescendant(BindingTarget(&wrapper))) return nullptr;
  // Decides which set of control pictures is asked for; whatever is not a data set counts as a
  // field.
  const TControlType ctrlType =
      dynamic_cast<TDataSetAttr*>(&wrapper) ? TControlType::ctDataSet : TControlType::ctField;
  TMenuItemList list;
  wrapper.GetCtrlMenu(list);
  TPopupMenu* menu = NewPopupMenu();
  auto images = std::make_unique<TVeskImageList>();
  // Taken before the move below: the menu owns the image list from then on, and this pointer is
  // good for as long as the menu is.
  TVeskImageList* pictures = images.get();
  menu->Insert(std::move(images));
  menu->SetImages(pictures);
  const IVeskIDEControlListPtr controls = ControlList();
  if (controls) {
    // The size is set while the list is still empty, so the pictures go in at the control list's
    // own size.
    pictures->SetIntProp("Height", controls->ImageHeight());
    pictures->SetIntProp("Width", controls->ImageWidth());
  }
  const int current = wrapper.IntfGetCtrlIndex();
  const auto click = [this](TMenuItem* item) { OnItemMenuClick(*item); };
  for (int i = 0; i < list.Count(); ++i) {
    const String className = list.InternalGetClassNames(i);
    // The tag is the control index that OnItemMenuClick gives to IntfSetCtrlIndex, so the check
    // mark compares tags and not positions in the menu.
    const int tag = list.GetTag(i);
    TMenuItem* item = NewItem(*menu, nullptr, className, tag);
    if (controls) {
      const TBitmap picture = controls->GetImageByClassName(className, ctrlType);
      // A class without a picture comes back with width 0, and its item stays without an image.
      if (picture.Width() > 0)
        item->SetImageIndex(pictures->AddMasked(picture, TransparentColor(picture), className));
    }
    item->OnClick = click;
    item->SetChecked(tag == current);
  }
  // The separator and "Customize" are added after the loop with tags of their own, so neither is
  // compared with the current choice. The separator has no click handler.
  NewItem(*menu, nullptr, u"-", kSeparatorTag);
  NewItem(*menu, nullptr, u"Customize", kCustomizeTag)->OnClick = click;
  return menu;
}

// Works on the selected row and not on the row the menu was opened for, so it relies on the two
// being the same.
void TVeskToolWindow::OnItemMenuClick(TMenuItem& item) {
  TCustomComponentAttr* wrapper = SelectedWrapper();
  if (!wrapper) return;
  // The options dialog may refresh the tree and the model behind it; the wrapper is still needed
  // afterwards for its mode, picture and status text.
  const TCustomComponentAttrPtr keep = wrapper->shared_from_this();
  int tag = item.Tag();
  if (tag == kCustomizeTag) {
    ShowPreferences();
    // The dialog chose nothing for this row: the mode follows the choice it has now (a control
    // mode over "None" or "Details" would make the next drop fail on a class of that name).
    const String current = wrapper->IntfGetCurrentCtrlClassName();
    tag = current == kDetailsControl        ? kDetailsCtrlIndex
          : SameText(current, kNoneControl) ? kNoneCtrlIndex
                                            : kCustomizeTag;
  } else {
    wrapper->IntfSetCtrlIndex(tag);
  }
  // After "Customize" with "None" as the current control, the tag has become kNoneCtrlIndex and
  // the mode ccmNone. With an ordinary control class it is still 2026, which falls through to
  // ccmDataGridView.
  wrapper->IntfSetCtrlCreationMode(tag == kDetailsCtrlIndex ? TCtrlCreationMode::ccmDetails
                                   : tag == kNoneCtrlIndex  ? TCtrlCreationMode::ccmNone
                                                            : TCtrlCreationMode::ccmDataGridView);
  SetNodeImage(*wrapper);
  AddStatusText(wrapper->IntfGetCurrentCtrlClassName());
}

// ---- moves inside the tree ----

bool TVeskToolWindow::OnDataSetViewAcceptDragging(TTreeRowRef dragged, TTreeRowRef target) {
  // Only answers whether a drop is allowed; OnItemMoved carries it out.
  if (!dragged || !target) return false;
  const TNodeData* data = FTree->Data(dragged);
  const TNodeData* onto = FTree->Data(target);
  if (IsOneOf(data, {TNodeDataType::ndtField}))
    return IsOneOf(onto, {TNodeDataType::ndtField}) && target != dragged &&
           FTree->Parent(target) == FTree->Parent(dragged);
  if (!IsOneOf(data, {TNodeDataType::ndtDataSet})) return false;
  TCustomComponentAttr* wrapper = WrapperOf(data);
  const bool family = wrapper && (wrapper->IntfInheritsFrom(u"TCustomKqDataSet") ||
                                  wrapper->IntfInheritsFrom(u"TCustomKqSQL") ||
                                  wrapper->IntfInheritsFrom(u"TKqScript"));
  // A data set changes connection by being dropped, so this needs the grouping by connection and a
  // target under another parent: a data set beside it under the same connection is refused.
  return FGroupMode == TGroupMode::gmSession && family &&
         FTree->Parent(dragged) != FTree->Parent(target) &&
         !IsOneOf(onto, {TNodeDataType::ndtRoot});
}

void TVeskToolWindow::OnItemMoved(TTreeRowRef source, TTreeRowRef dest) {
  if (!source || !dest) return;
  const TNodeData* data = FTree->Data(source);
  const TNodeData* onto = FTree->Data(dest);
  if (IsOneOf(data, {TNodeDataType::ndtDataSet})) {
    // Dropped on a data set, the connection is that row's parent; dropped on a connection row, it
    // is the row itself. Another target leaves this null, the cast below fails and nothing
    // changes.
    TCustomComponentAttr* connection = nullptr;
    if (IsOneOf(onto, {TNodeDataType::ndtDataSet}))
      connection = FTree->Parent(dest) ? WrapperOf(FTree->Data(FTree->Parent(dest))) : nullptr;
    else if (IsOneOf(onto, {TNodeDataType::ndtConnection}))
      connection = WrapperOf(onto);
    auto* ds = dynamic_cast<TDataSetAttr*>(WrapperOf(data));
    if (ds && dynamic_cast<TConnectionAttr*>(connection)) {
      const TCustomComponentAttrPtr keep = ds->shared_from_this();
      ds->SetConnection(connection->ComponentFormName(), connection->ComponentName());
    }
    return;
  }
  if (!IsOneOf(data, {TNodeDataType::ndtField})) return;
  auto* field = dynamic_cast<TFieldAttr*>(WrapperOf(data));
  auto* destField = dynamic_cast<TFieldAttr*>(WrapperOf(onto));
  if (!field || !destField) return;
  const TFieldAttrPtr keep = std::static_pointer_cast<TFieldAttr>(field->shared_from_this());
  // Both events stay off until the method returns, so a report of the index change does not move
  // or rebuild rows while the code below works on them.
  TWindowEventOff indexOff(*this, kFieldIndexModified);
  TWindowEventOff refreshOff(*this, kRefreshFields);
  // Read before the field moves, since setting the new index can shift the target field's own.
  const int newIndex = destField->IntfGetFieldIndex();
  field->IntfSetFieldIndex(newIndex);
  if (IVeskDataSetListPtr list = DataSetList()) list->SetActiveDesignerModified();
  // Reads the display names again for the rows under one "Fields" row; a null row is accepted and
  // does nothing.
  const auto relabel = [this](TTreeRowRef fields) {
    for (int i = 0; fields && i < FTree->ChildCount(fields); ++i) {
      TTreeRowRef c = FTree->Child(fields, i);
      if (auto* f = dynamic_cast<TFieldAttr*>(WrapperOf(FTree->Data(c))))
        FTree->SetText(c, f->IntfGetDisplayName());
    }
  };
  const TTreeRowRef fields = FTree->Parent(source);
  relabel(fields);
  // The data set's other rows (a master shown under another data set) follow.
  TDataSetAttr* ds = field->GetDataSet();
  if (!ds) return;
  // Two levels up from the field: its "Fields" row, then the data set row the drag took place in,
  // which the loop skips.
  const TTreeRowRef own = fields ? FTree->Parent(fields) : nullptr;
  for (TTreeRowRef n : NodesOf(ds->shared_from_this())) {
    if (n == own) continue;
    const TTreeRowRef other = FieldsChild(n);
    if (!other) continue;
    const TTreeRowRef row = FTree->FindChildNodeByDataRef(other, keep);
    // Another row of the data set may show fewer fields. With newIndex 3, a list of four rows
    // moves the field to the last place, while a list of two is left in its order and just
    // relabelled.
    if (row && newIndex >= 0 && newIndex < FTree->ChildCount(other)) {
      const TTreeRowRef to = FTree->Child(other, newIndex);
      if (to != row) FTree->MoveItem(row, to);
    }
    relabel(other);
  }
}

// ---- the field commands ----

void TVeskToolWindow::CreateFieldComponent() {
  const TTreeRowRef node = FTree->SelectedNode();
  if (!node || !IsOneOf(FTree->Data(node), {TNodeDataType::ndtFieldDef})) return;
  IVeskDataSetListPtr list = DataSetList();
  if (!list) return;
  {
    // These three end in reverse order: the tree update first, then the list events come back,
    // then the button.
    TButtonOff buttonOff(*FTree);
    TListEventsOff off(list, kSelectionChanged);
    TTreeUpdate update(*FTree);
    // The wrappers are gathered and held before the first field is made, because creating a field
    // may change the rows and the selection this loop walks.
    std::vector<TFieldDefsAttrPtr> defs;
    for (TTreeRowRef n : FTree->Selections())
      if (IsOneOf(FTree->Data(n), {TNodeDataType::ndtFieldDef}))
        if (auto* def = dynamic_cast<TFieldDefsAttr*>(WrapperOf(FTree->Data(n))))
          defs.push_back(std::static_pointer_cast<TFieldDefsAttr>(def->shared_from_this()));
    for (const TFieldDefsAttrPtr& def : defs) {
      TDataSetAttr* ds = def->GetDataSet();
      // Stops the whole batch, not just this definition.
      if (!ds || !ds->AllowCreateField()) break;
      const TCustomComponentAttrPtr keepDataSet = ds->shared_from_this();
      // The control chosen on the definition is read before the field is created and handed on to
      // the new field, so the choice survives.
      const int ctrl = def->IntfGetCtrlIndex();
      TFieldAttrPtr field = ds->IntfCreateFieldComponent(def->GetDisplayName(true));
      if (!field) break; // the model said why; the fields made so far stay
      field->IntfSetCtrlIndex(ctrl);
      SetNodeImage(*field);
    }
  }
  // Placed after the scope, when the button is enabled again and the update is over.
  FTree->ButtonMoveTo(FTree->SelectedNode());
}

void TVeskToolWindow::AddOrCreateField(int kind) {
  const TTreeRowRef node = FTree->SelectedNode();
  const TNodeData* data = node ? FTree->Data(node) : nullptr;
  // Finds the data set row from where the user stands: two levels up from a field or definition,
  // one up from "Fields", or the row itself. Other rows leave it null and the command does
  // nothing.
  TTreeRowRef dataSetNode = nullptr;
  if (IsOneOf(data, {TNodeDataType::ndtField, TNodeDataType::ndtFieldDef}))
    dataSetNode = FTree->Parent(FTree->Parent(node));
  else if (IsOneOf(data, {TNodeDataType::ndtBlank}) && SameText(FTree->Text(node), kFields))
    dataSetNode = FTree->Parent(node);
  else if (IsOneOf(data, {TNodeDataType::ndtDataSet}))
    dataSetNode = node;
  auto* ds =
      dataSetNode ? dynamic_cast<TDataSetAttr*>(WrapperOf(FTree->Data(dataSetNode))) : nullptr;
  if (!ds) return;
  const TCustomComponentAttrPtr keep = ds->shared_from_this();
  {
    TTreeUpdate update(*FTree);
    if (kind == 1) {
      // Ends the update before the new-field dialog opens, so the tree is not held in it while the
      // user works there.
      update.End();
      ds->IntfCreateNewField();
    } else if (kind == 2) {
      {
        // The inner scope ends before ButtonMoveTo below, which needs the button enabled.
        TButtonOff buttonOff(*FTree);
        ds->IntfAddAllFields();
      }
      // The data set's own "Fields" row (its first child may be "Master DataSet"), found again
      // since the model may have rebuilt it meanwhile.
      const TTreeRowRef fields = Exists(dataSetNode) ? FieldsChild(dataSetNode) : nullptr;
      if (const int n = fields ? FTree->ChildCount(fields) : 0; n > 0) {
        const TTreeRowRef last = FTree->Child(fields, n - 1);
        SelectNode(last);
        FTree->ButtonMoveTo(last);
      }
    } else {
      BrokenInvariant(Format(u"Unknown kind %d of field creation", kind));
    }
  }
  SelectComponent();
}

void TVeskToolWindow::DeleteFields() {
  // A copy of the selected field rows, since the selection itself is cleared before the first
  // deletion.
  std::vector<TTreeRowRef> nodes;
  for (TTreeRowRef n : FTree->Selections())
    if (IsOneOf(FTree->Data(n), {TNodeDataType::ndtField})) nodes.push_back(n);
  IVeskDataSetListPtr list = DataSetList();
  if (nodes.empty() || !list) return;
  // Stays off to the end of the method, past the tree update, so it covers the last
  // SelectComponent as well.
  TListEventsOff off(list, kSelectionChanged);
  TTreeRowRef candidate = nullptr, dataSetNode = nullptr, fields = nullptr;
  TDataSetAttrPtr ds;
  {
    TTreeUpdate update(*FTree);
    FTree->ClearSelection();
    SelectComponent();
    // The model ignores an empty selection, so the designers' own go here: the model brackets a
    // designer's deletion of a multi-selection in one update that only a deletion with at most
    // one component left selected ends, and a refused field would leave painting suspended.
    if (TIntf<IDesigner> active = ActiveDesigner()) active->ClearSelection();
    for (TTreeRowRef n : nodes)
      if (TCustomComponentAttr* w = WrapperOf(FTree->Data(n)))
        if (TIntf<IDesigner> designer = FindRootDesigner(w->GetComponent()))
          designer->ClearSelection();
    // Last first: the rows before a deleted one keep their places.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
      const TTreeRowRef node = *it;
      // Taken before the deletion: the row that follows the deleted one moves up to this position.
      const int index = AbsoluteIndex(node);
      if (index < 0) BrokenInvariant(u"A selected field's row is gone");
      fields = FTree->Parent(node);
      dataSetNode = fields ? FTree->Parent(fields) : nullptr;
      try {
        auto* field = dynamic_cast<TFieldAttr*>(WrapperOf(FTree->Data(node)));
        TDataSetAttr* owner = field ? field->GetDataSet() : nullptr;
        if (!owner) continue;
        ds = std::static_pointer_cast<TDataSetAttr>(owner->shared_from_this());
        const TCustomComponentAttrPtr keepField = field->shared_from_this();
        // A result of 1 means the field comes from an ancestor and cannot be deleted here; the
        // user is told, and its row becomes the one to select.
        if (ds->IntfDeleteFieldComponent(field->IntfComponentName(false)) == 1) {
          TDialogScript::Instance().MessageDlg(Utf8ToString(SCantDeleteAncestor),
                                               TMsgDlgType::mtError, mbOK);
          candidate = node;
          continue;
        }
        // The row of a field that went goes now, so that its neighbour can take the selection;
        // the model's batch refresh later takes the field's other rows.
        if (field->IsDeleted()) FTree->Delete(node);
        if (FTree->ChildCount(dataSetNode) == 0 || FTree->ChildCount(fields) == 0) {
          candidate = dataSetNode;
        } else {
          const TTreeRowRef last = FTree->Child(fields, FTree->ChildCount(fields) - 1);
          // One walk for both: the last field's place and the row now at the deleted one's.
          const std::vector<TTreeRowRef> rows = FTree->Rows();
          const auto lastAt = std::find(rows.begin(), rows.end(), last) - rows.begin();
          // With fields A, B and C at 4, 5 and 6, deleting B leaves C at 5, and rows[5] selects
          // it. Deleting C leaves B last at 5, which is below 6, so B is taken instead of a row
          // outside the list.
          candidate = lastAt < index                             ? last
                      : static_cast<size_t>(index) < rows.size() ? rows[static_cast<size_t>(index)]
                                                                 : last;
        }
      } catch (const EDialogScriptError&) {
        // Handlers are tried in order, so this one must stay above the general one, which would
        // swallow the error.
        throw;
      } catch (const std::exception&) {
        // This field stays; the others are still deleted.
      }
    }
    if (dataSetNode && fields && FTree->ChildCount(dataSetNode) > 0 &&
        FTree->ChildCount(fields) == 0) {
      // Pointers to the "Fields" row are dropped along with it, since both are looked at again
      // below.
      if (candidate == fields) candidate = nullptr;
      FTree->Delete(fields);
      fields = nullptr;
    }
  }
  TTreeRowRef select = candidate ? candidate : dataSetNode;
  // With no fields left in the data set, the first row still under "Fields" is preferred if there
  // is one; otherwise the candidate stands, even when it is null.
  if (ds && ds->IntfGetFieldCount() == 0) {
    if (fields && FTree->ChildCount(fields) > 0)
      select = FTree->Child(fields, 0);
    else
      select = candidate;
  }
  // Covers a null choice as well as a row that has gone since it was chosen.
  if (Exists(select)) SelectNode(select);
  SelectComponent();
}

void TVeskToolWindow::ShowFormOfSelection() {
  const TTreeRowRef node = FTree->SelectedNode();
  const TNodeData* data = node ? FTree->Data(node) : nullptr;
  if (IsOneOf(data, {TNodeDataType::ndtDataSet})) {
    if (auto* ds = dynamic_cast<TDataSetAttr*>(WrapperOf(data))) ds->IntfShowForm();
    return;
  }
  if (!IsOneOf(data, {TNodeDataType::ndtForm, TNodeDataType::ndtConnection}) ||
      FTree->ChildCount(node) == 0)
    return;
  // A form or connection row has no form to show by itself, so the first data set below it stands
  // in.
  auto* ds = dynamic_cast<TDataSetAttr*>(WrapperOf(FTree->Data(FTree->Child(node, 0))));
  if (!ds) return;
  const TCustomComponentAttrPtr keep = ds->shared_from_this();
  ds->IntfShowForm();
  if (data->NodeType() == TNodeDataType::ndtConnection) ds->IntfSelectConnection();
  if (Exists(node)) SelectNode(node);
}

void TVeskToolWindow::DescribeFields() {
  // The command is offered on the "Fields" row too, so that row is exchanged for its data set row
  // first.
  TTreeRowRef node = FTree->SelectedNode();
  if (node && IsOneOf(FTree->Data(node), {TNodeDataType::ndtBlank}) &&
      SameText(FTree->Text(node), kFields))
    node = FTree->Parent(node);
  if (!node || !IsOneOf(FTree->Data(node), {TNodeDataType::ndtDataSet})) return;
  if (auto* ds = dynamic_cast<TDataSetAttr*>(WrapperOf(FTree->Data(node)))) {
    const TCustomComponentAttrPtr keep = ds->shared_from_this();
    ds->ForceUpdateFieldDefs();
  }
}

void TVeskToolWindow::ShowPreferences() {
  const TTreeRowRef node = FTree->SelectedNode();
  auto* field = dynamic_cast<TCommonFieldAttr*>(node ? WrapperOf(FTree->Data(node)) : nullptr);
  // -1 tells the dialog that no field or field definition is selected.
  const int fieldType = field ? field->GetFieldType() : -1;
  // Kept as a position because the refresh below may build new rows, after which the old row
  // pointer would mean nothing.
  const int selected = node ? AbsoluteIndex(node) : -1;
  // Declared before the dialog, which gets a bare pointer to it, so it is released after the
  // dialog is gone.
  IVeskInteropServicesPtr interop = FProxy ? FProxy->VeskInteropServices() : nullptr;
  TfmPreferences dialog(interop.get(), VeskConfigurationService(), fieldType, HelpService);
  if (dialog.ShowModal() != mrOk || !dialog.IsModified()) return;
  Action("acRefresh")->Execute();
  const std::vector<TTreeRowRef> rows = FTree->Rows();
  // The position can lie past the end after the refresh: row 7 of a tree that now has 5 rows
  // selects nothing.
  if (selected >= 0 && static_cast<size_t>(selected) < rows.size())
    SelectNode(rows[static_cast<size_t>(selected)]);
}

} // namespace lorq
