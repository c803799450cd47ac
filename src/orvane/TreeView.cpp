// The tool window's tree.
#include "orvane/TreeView.h"

#include <algorithm>

#include "orvane/FieldWrappers.h"
#include "rtl/Exception.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

constexpr uint16_t kKeyF1 = 112, kKeyUp = 38, kKeyDown = 40;

// Gives null for a null node, a node without data, or data that refers to another kind of object,
// so callers need just one null test.
TCustomComponentAttr* Wrapper(const TVeskTreeNode* node) {
  return node && node->Data() ? dynamic_cast<TCustomComponentAttr*>(node->Data()->DataRef().get())
                              : nullptr;
}

// Wrappers match by GUID, not by address: two separate objects with the same GUID count as the
// same row content. A null or foreign reference on either side is no match.
bool SameWrapper(const TVeskTreeNode* node, const IVeskObjectPtr& dataRef) {
  const auto* ref = dynamic_cast<const TCustomComponentAttr*>(dataRef.get());
  const TCustomComponentAttr* own = Wrapper(node);
  return ref && own && own->GetGuid() == ref->GetGuid();
}

bool CreatesControl(const TVeskTreeNode* node) {
  const auto* def = dynamic_cast<const TFieldDefsAttr*>(Wrapper(node));
  return def && def->EnableCreateControl();
}

} // namespace

// Counts the ancestors: a top-level node is at level 0, its child at 1.
int TVeskTreeNode::Level() const {
  int level = 0;
  for (const TVeskTreeNode* p = FParent; p; p = p->FParent)
    ++level;
  return level;
}

// A node without data reads as ndtBlank, so the searches by type test Data() as well to tell it
// from a node whose data really says blank.
TNodeDataType TVeskTreeNode::NodeType() const {
  return FData ? FData->NodeType() : TNodeDataType::ndtBlank;
}

TVeskTreeView::TVeskTreeView(IVeskHelpService* help) : FHelp(help) {}

TVeskTreeView::~TVeskTreeView() {
  FreeData();
  FSelections.clear();
}

// AllNodes lists a parent before its children, so the backward walk releases the data of children
// before that of their parents. The nodes themselves stay.
void TVeskTreeView::FreeData() {
  auto nodes = AllNodes();
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    (*it)->FData.reset();
}

// ---- nodes ----

TVeskTreeView::TNodes& TVeskTreeView::SiblingsOf(TVeskTreeNode* node) {
  // This is the vector that owns the node, found through FParent. The node must not be null, and
  // FParent has to be right, or Detach searches the wrong list.
  return node->FParent ? node->FParent->FChildren : FRoots;
}

TVeskTreeNode* TVeskTreeView::AddChild(TVeskTreeNode* parent, String text,
                                       std::unique_ptr<TNodeData> data) {
  return InsertChild(parent, parent ? parent->Count() : TopLevelCount(), std::move(text),
                     std::move(data));
}

TVeskTreeNode* TVeskTreeView::InsertChild(TVeskTreeNode* parent, int index, String text,
                                          std::unique_ptr<TNodeData> data) {
  auto node = std::make_unique<TVeskTreeNode>();
  node->Text = std::move(text);
  node->FData = std::move(data);
  node->FParent = parent;
  // The pointer is taken before ownership moves into the vector. It stays good when the vector
  // grows, since the vector moves the unique_ptr and not the node.
  TVeskTreeNode* raw = node.get();
  TNodes& into = parent ? parent->FChildren : FRoots;
  // An index outside the list appends: with three siblings, 1 goes before the second one, while 3
  // and -1 both go to the end. AddChild relies on this by passing the count.
  const auto at =
      index >= 0 && index < static_cast<int>(into.size()) ? into.begin() + index : into.end();
  into.insert(at, std::move(node));
  return raw;
}

void TVeskTreeView::MoveToLastChild(TVeskTreeNode* node, TVeskTreeNode* parent) {
  if (!node) return;
  // The walk from the new parent up to the top refuses a move under the node itself or one of its
  // descendants, which would cut the branch off from FRoots in a cycle.
  for (const TVeskTreeNode* p = parent; p; p = p->Parent())
    if (p == node) return;
  // The node is moved, not destroyed, so ForgetNode is not called and the selection keeps pointing
  // at it.
  std::unique_ptr<TVeskTreeNode> owned = Detach(node);
  owned->FParent = parent;
  (parent ? parent->FChildren : FRoots).push_back(std::move(owned));
}

// Drops the view's raw pointers to the node and its whole subtree. It must run before the nodes
// are destroyed, or FSelection, FSelected, FTopItem and FDragedItem would dangle. The saved
// FSelections hold data references, not nodes, and are left alone.
void TVeskTreeView::ForgetNode(TVeskTreeNode* node) {
  std::erase(FSelection, node);
  if (FSelected == node) FSelected = nullptr;
  if (FTopItem == node) FTopItem = nullptr;
  if (FDragedItem == node) FDragedItem = nullptr;
  for (auto& c : node->FChildren)
    ForgetNode(c.get());
}

// Takes the node with its subtree out of the tree and hands ownership to the caller. The node must
// be in the tree, as the search result is used without a test for the end.
std::unique_ptr<TVeskTreeNode> TVeskTreeView::Detach(TVeskTreeNode* node) {
  // The list has to be found while FParent is still set; it is cleared further down.
  TNodes& siblings = SiblingsOf(node);
  auto it = std::ranges::find_if(siblings, [node](auto& n) { return n.get() == node; });
  std::unique_ptr<TVeskTreeNode> owned = std::move(*it);
  siblings.erase(it);
  owned->FParent = nullptr;
  return owned;
}

void TVeskTreeView::Delete(TVeskTreeNode* node) {
  if (!node) return;
  ForgetNode(node);
  // The returned owner is dropped at once, which destroys the node and its subtree here.
  Detach(node);
}

void TVeskTreeView::Clear() {
  // The pointers go first, while the nodes still exist to be walked; then the data, then the
  // nodes.
  for (TVeskTreeNode* n : AllNodes())
    ForgetNode(n);
  FreeData();
  FRoots.clear();
}

// Lists the nodes depth first, each parent before its children, whether expanded or not. The
// pointers do not own anything, so the list is stale once a node is deleted.
std::vector<TVeskTreeNode*> TVeskTreeView::AllNodes() const {
  std::vector<TVeskTreeNode*> out;
  std::function<void(const TNodes&)> walk = [&](const TNodes& nodes) {
    for (const auto& n : nodes) {
      out.push_back(n.get());
      walk(n->FChildren);
    }
  };
  walk(FRoots);
  return out;
}

// ---- lookups ----

namespace {

// The nodes of the tree order from start (inclusive, or after it) that satisfy the test.
template <class F>
TVeskTreeNode* FindFrom(const std::vector<TVeskTreeNode*>& nodes, TVeskTreeNode* startAt,
                        bool after, F&& test) {
  auto it = nodes.begin();
  // A null start searches the whole tree; a start that is not in the tree finds nothing.
  if (startAt) {
    it = std::ranges::find(nodes, startAt);
    if (it == nodes.end()) return nullptr;
    // Skipping the start lets a caller pass the last hit back in and step through the matches one
    // by one.
    if (after) ++it;
  }
  for (; it != nodes.end(); ++it)
    if (test(*it)) return *it;
  return nullptr;
}

template <class F> TVeskTreeNode* FindChild(const std::vector<TVeskTreeNode*>& children, F&& test) {
  for (TVeskTreeNode* c : children)
    if (test(c)) return c;
  return nullptr;
}

} // namespace

// The comparison is exact, and the start node itself can be the answer, so passing a hit back in
// returns the same hit.
TVeskTreeNode* TVeskTreeView::FindNodeByName(StringView name, TVeskTreeNode* startAt) const {
  return FindFrom(AllNodes(), startAt, false, [name](auto* n) { return n->Text == name; });
}

// A binary search through the children of the first root, and no deeper. Those children must
// already be in text order, ignoring case; among equal names it returns whichever the halving
// meets first.
TVeskTreeNode* TVeskTreeView::FastFindNodeByName(StringView name) const {
  if (FRoots.empty()) return nullptr;
  const TNodes& children = FRoots.front()->FChildren;
  int lo = 0, hi = static_cast<int>(children.size()) - 1;
  const String key = AnsiUpperCase(name);
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = CompareText(AnsiUpperCase(children[static_cast<size_t>(mid)]->Text), key);
    if (c == 0) return children[static_cast<size_t>(mid)].get();
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

TVeskTreeNode* TVeskTreeView::FindNodeByType(TNodeDataType type, TVeskTreeNode* startAt) const {
  return FindFrom(AllNodes(), startAt, false,
                  [type](auto* n) { return n->Data() && n->NodeType() == type; });
}

TVeskTreeNode* TVeskTreeView::FindNodeByDataRef(const IVeskObjectPtr& dataRef,
                                                TVeskTreeNode* startAt) const {
  // SameWrapper could match no node for such a reference, so the walk is spared.
  if (!dynamic_cast<const TCustomComponentAttr*>(dataRef.get())) return nullptr;
  return FindFrom(AllNodes(), startAt, true, [&](auto* n) { return SameWrapper(n, dataRef); });
}

// Compares the address of the data object, not its content. The search begins after startAt; a
// null data finds the next node that has no data.
TVeskTreeNode* TVeskTreeView::FindNodeByDataRef(const TNodeData* data,
                                                TVeskTreeNode* startAt) const {
  return FindFrom(AllNodes(), startAt, true, [data](auto* n) { return n->Data() == data; });
}

namespace {

// A null root stands for the level above the top nodes, so the child searches built on this can
// look through the top level too.
std::vector<TVeskTreeNode*> ChildrenOf(const TVeskTreeView& tree, TVeskTreeNode* root) {
  std::vector<TVeskTreeNode*> out;
  const int n = root ? root->Count() : tree.TopLevelCount();
  for (int i = 0; i < n; ++i)
    out.push_back(root ? root->Item(i) : tree.TopLevel(i));
  return out;
}

} // namespace

// Unlike FindNodeByName, this ignores letter case and looks at direct children only.
TVeskTreeNode* TVeskTreeView::FindChildNodeByName(TVeskTreeNode* root, StringView childName) const {
  return FindChild(ChildrenOf(*this, root),
                   [childName](auto* n) { return AnsiSameText(n->Text, childName); });
}

TVeskTreeNode* TVeskTreeView::FindChildNodeByDataRef(TVeskTreeNode* root,
                                                     const IVeskObjectPtr& dataRef) const {
  return FindChild(ChildrenOf(*this, root), [&](auto* n) {
    // Blank and root rows are passed over even if their wrapper has the GUID sought.
    const auto type = n->NodeType();
    return type != TNodeDataType::ndtBlank && type != TNodeDataType::ndtRoot &&
           SameWrapper(n, dataRef);
  });
}

TVeskTreeNode* TVeskTreeView::FindChildNodeByType(TVeskTreeNode* root, TNodeDataType type) const {
  return FindChild(ChildrenOf(*this, root),
                   [type](auto* n) { return n->Data() && n->NodeType() == type; });
}

// ---- changes ----

namespace {

int SiblingIndex(const std::vector<std::unique_ptr<TVeskTreeNode>>& siblings,
                 const TVeskTreeNode* node) {
  for (size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i].get() == node) return static_cast<int>(i);
  return -1;
}

} // namespace

// Dropping onto a sibling pushes it aside in the direction of the move. With A, B, C, D under one
// parent, A dropped on C gives B, C, A, D, and D dropped on B gives A, D, B, C. A drop on the last
// sibling or on a top-level node puts the source at the end of that list.
void TVeskTreeView::MoveItem(TVeskTreeNode* source, TVeskTreeNode* dest) {
  if (!source || !dest || source == dest) return;
  for (const TVeskTreeNode* p = dest; p; p = p->Parent())
    if (p == source) return; // a node cannot go inside itself
  const int sourceIndex = SiblingIndex(SiblingsOf(source), source);
  TNodes& destSiblings = SiblingsOf(dest);
  const int destIndex = SiblingIndex(destSiblings, dest);
  // Stays null for a top-level dest or the last sibling; both then skip the cases below and end up
  // at the end of the list.
  TVeskTreeNode* next = dest->Parent() && destIndex + 1 < static_cast<int>(destSiblings.size())
                            ? destSiblings[static_cast<size_t>(destIndex) + 1].get()
                            : nullptr;
  TVeskTreeNode* parent = dest->Parent();
  TVeskTreeNode* before = nullptr; // none: the end of the siblings
  if (next && sourceIndex < destIndex)
    before = next == source ? nullptr : next;
  else if (next && sourceIndex > destIndex)
    before = dest;
  // Taking the source out may shift the indexes of its siblings, so the place is remembered as a
  // node (before) and its index is looked up again afterwards.
  std::unique_ptr<TVeskTreeNode> owned = Detach(source);
  TNodes& into = parent ? parent->FChildren : FRoots;
  owned->FParent = parent;
  auto at = before ? into.begin() + SiblingIndex(into, before) : into.end();
  into.insert(at, std::move(owned));
}

void TVeskTreeView::RefreshChildNodes(TVeskTreeNode* node) {
  if (!node) return;
  // Runs from last to first because Delete removes the child from this same list; the indexes
  // still to be visited do not shift.
  for (int i = node->Count() - 1; i >= 0; --i) {
    TVeskTreeNode* child = node->Item(i);
    if (child->NodeType() != TNodeDataType::ndtField) continue;
    auto* field = dynamic_cast<TFieldAttr*>(Wrapper(child));
    if (!field) continue;
    if (field->IsDeleted())
      Delete(child);
    else
      child->Text = field->IntfGetDisplayName();
  }
}

void TVeskTreeView::RenameNodes(StringView oldName, StringView newName) {
  // A rename that changes only the letter case renames too; only an identical name is nothing
  // to do.
  if (oldName == newName) return;
  // Compares exact text and takes in nodes of all types and levels, collapsed ones too. The order
  // of the rows is not changed, so a sorted level may need Sort again.
  for (TVeskTreeNode* n : AllNodes())
    if (n->Text == oldName) n->Text = String(newName);
}

void TVeskTreeView::Sort() {
  auto before = [](const TVeskTreeNode& a, const TVeskTreeNode& b) {
    // Field index decides only when both nodes are fields with a field wrapper; any other pair
    // goes by text, ignoring case.
    if (a.NodeType() == TNodeDataType::ndtField && b.NodeType() == TNodeDataType::ndtField) {
      auto* fa = dynamic_cast<TFieldAttr*>(Wrapper(&a));
      auto* fb = dynamic_cast<TFieldAttr*>(Wrapper(&b));
      if (fa && fb) return fa->IntfGetFieldIndex() < fb->IntfGetFieldIndex();
    }
    return CompareText(a.Text, b.Text) < 0;
  };
  // An insertion sort: the rule mixes two orders (fields by index, the rest by text), which is
  // no strict weak order the library sorts may rely on; this one only compares neighbours.
  std::function<void(TNodes&)> sortLevel = [&](TNodes& nodes) {
    // Field indexes 2, 0, 1 become 0, 2, 1 after the first round and 0, 1, 2 after the second.
    // Equal nodes keep their order since before is strict. The swaps exchange owners, not nodes,
    // so selection pointers stay good.
    for (size_t i = 1; i < nodes.size(); ++i)
      for (size_t j = i; j > 0 && before(*nodes[j], *nodes[j - 1]); --j)
        std::swap(nodes[j], nodes[j - 1]);
    for (auto& n : nodes)
      sortLevel(n->FChildren);
  };
  sortLevel(FRoots);
}

// Saves the data references instead of the nodes, so the selection can be found again after the
// rows were rebuilt. Selected nodes without a data reference are not remembered.
void TVeskTreeView::SaveSelections() {
  FSelections.clear();
  for (TVeskTreeNode* n : FSelection)
    if (n->Data() && n->Data()->DataRef()) FSelections.push_back(n->Data()->DataRef());
}

void TVeskTreeView::RestoreSelections() {
  // One walk of the tree for all the saved wrappers, each one's rows in tree order.
  const std::vector<TVeskTreeNode*> all = AllNodes();
  std::vector<TVeskTreeNode*> nodes;
  // One wrapper can be shown on several rows, and all of them are selected; the find keeps a row
  // from being listed twice. If nothing matches, Select gets an empty list and clears the
  // selection.
  for (const auto& ref : FSelections)
    for (TVeskTreeNode* n : all)
      if (SameWrapper(n, ref) && std::ranges::find(nodes, n) == nodes.end()) nodes.push_back(n);
  Select(nodes);
}

// ---- selection ----

TVeskTreeNode* TVeskTreeView::GetSelectedNode() const {
  // Without a current node, a selection of exactly one still has a clear answer; with several
  // there is none.
  if (FSelected) return FSelected;
  return FSelection.size() == 1 ? FSelection.front() : nullptr;
}

// FSelected, the current node, is left as it was. ReduceToPrimary and a right click on empty space
// both rely on or keep that.
void TVeskTreeView::ClearSelection() {
  for (TVeskTreeNode* n : FSelection)
    n->FSelected = n->FFocused = false;
  FSelection.clear();
}

void TVeskTreeView::AddToSelection(TVeskTreeNode* node) {
  // The node's flag mirrors its place in FSelection, so it serves as the test for duplicates. The
  // two must change together.
  if (node->FSelected) return;
  node->FSelected = true;
  FSelection.push_back(node);
}

// Shrinks the selection to the current node, or to nothing if there is none. It does not go
// through Change, so no change handler runs.
void TVeskTreeView::ReduceToPrimary() {
  TVeskTreeNode* primary = FSelected;
  ClearSelection();
  if (primary) {
    AddToSelection(primary);
    primary->FFocused = true;
  }
}

void TVeskTreeView::SelectOnly(TVeskTreeNode* node) {
  ClearSelection();
  if (node) {
    AddToSelection(node);
    node->FFocused = true;
  }
  Change(node);
}

void TVeskTreeView::Select(const std::vector<TVeskTreeNode*>& nodes) {
  ClearSelection();
  for (TVeskTreeNode* n : nodes)
    AddToSelection(n);
  // The first node of the list gets the focus and becomes the current one.
  if (!nodes.empty()) nodes.front()->FFocused = true;
  Change(nodes.empty() ? nullptr : nodes.front());
}

void TVeskTreeView::Change(TVeskTreeNode* node) {
  try {
    // The handler runs before the assignment, so it sees the old current node and the new one.
    if (OnBeforeChange) OnBeforeChange(*this, FSelected, node);
    FSelected = node;
    // The current node need not be selected: a Ctrl click that removes a node still makes it
    // current, but without focus.
    if (node) node->FFocused = node->FSelected;
    const auto rows = VisibleRows();
    FTopItem = rows.empty() ? nullptr : rows.front();
    if (OnAfterChange) OnAfterChange(*this, FSelected, node);
  } catch (...) {
    // A failing owner handler must not break the tree's own state.
  }
}

// ---- geometry ----

std::vector<TVeskTreeNode*> TVeskTreeView::VisibleRows() const {
  // Gives the rows from the scroll position down to the end of the tree, skipping what lies under
  // collapsed nodes. The window height sets no limit. Row numbers elsewhere count from this list,
  // so row 0 is the first one after scrolling.
  std::vector<TVeskTreeNode*> all;
  std::function<void(const TNodes&)> walk = [&](const TNodes& nodes) {
    for (const auto& n : nodes) {
      all.push_back(n.get());
      if (n->Expanded) walk(n->FChildren);
    }
  };
  walk(FRoots);
  // The limit keeps the erase inside the list when fewer rows are left than FTopRow skips.
  if (FTopRow > 0) all.erase(all.begin(), all.begin() + std::min<size_t>(all.size(), FTopRow));
  return all;
}

// Gives -1 for a node under a collapsed parent or scrolled off above the top.
int TVeskTreeView::RowOf(const TVeskTreeNode* node) const {
  const auto rows = VisibleRows();
  auto it = std::ranges::find(rows, node);
  return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

TTreeRect TVeskTreeView::TextRect(const TVeskTreeNode* node) const {
  const int row = RowOf(node);
  if (row < 0) return {};
  const int left = (node->Level() + 1) * kIndent + kIconSize;
  const int width = static_cast<int>(node->Text.size()) * kCharWidth + 2 * kLabelPadding;
  return {left, row * kRowHeight, left + width, (row + 1) * kRowHeight};
}

TVeskTreeNode* TVeskTreeView::InternalGetNodeAt(int x, int y) const {
  // Negative values must go first: division rounds toward zero, so a y of -1 would otherwise land
  // on row 0.
  if (y < 0 || x < 0) return nullptr;
  const auto rows = VisibleRows();
  const auto row = static_cast<size_t>(y / kRowHeight);
  if (row >= rows.size()) return nullptr;
  TVeskTreeNode* node = rows[row];
  const int iconLeft = (node->Level() + 1) * kIndent;
  const TTreeRect t = TextRect(node);
  return x >= iconLeft && x < t.Right ? node : nullptr; // on the icon or the label
}

// ---- the item button ----

void TVeskTreeView::ButtonMoveTo(TVeskTreeNode* node) {
  TItemButton& b = FButton;
  if (!node || !EnabledMoveButton) {
    b.Visible = false;
    return;
  }
  const TTreeRect t = TextRect(node);
  const int w = ClientWidth;
  // Leaves a button that is already in place untouched, so Placements does not grow. Both forms of
  // the placement below count: right after the label, or pushed against the window's right edge.
  if (b.Visible && b.Top == t.Top - 1 &&
      ((b.Left == t.Right && b.Left + b.Width < w) || (b.Left + b.Width == w && b.Left <= t.Right)))
    return;
  b.Visible = false;
  // For a button 20 wide in a window of 100, a label ending at 60 puts it at 60; one ending at 90
  // would leave no room, so it goes to 80 and covers the label's end.
  b.Left = t.Right + b.Width < w ? t.Right : w - b.Width;
  b.Top = t.Top - 1;
  ++b.Placements;
  if (!node->Data()) return;
  const auto type = node->NodeType();
  const auto* target = dynamic_cast<const IVeskBindingTarget*>(node->Data()->DataRef().get());
  const bool kind = type == TNodeDataType::ndtDataSet || type == TNodeDataType::ndtField ||
                    type == TNodeDataType::ndtFieldDef;
  // The button must start more than 20 to the right of the label's start. At 80 it shows for a
  // label starting at 59 but not at 60. A row that is not visible has an empty rectangle and fails
  // this test, so its button stays hidden.
  if (TVeskUtils::IsDataSetDescendant(target) && kind &&
      (type != TNodeDataType::ndtFieldDef || CreatesControl(node)) && t.Left + 20 < b.Left)
    b.Visible = true;
}

void TVeskTreeView::ClickItemButton() {
  if (FButton.Visible && OnItemButtonClick) OnItemButtonClick(GetSelectedNode());
}

void TVeskTreeView::DrawButtonForSelection() {
  // The sole selected node wins over the current one, as the two can differ after a Ctrl click.
  if (FSelection.size() > 1 || (!GetSelectedNode() && FButton.Visible))
    ButtonMoveTo(nullptr);
  else
    ButtonMoveTo(FSelection.size() == 1 ? FSelection.front() : FSelected);
}

// ---- what the user and the window do ----

void TVeskTreeView::Paint() {
  if (FUpdateCount > 0) return;
  // The button's place depends on the selection only: one placement per paint, not one per row.
  const auto rows = VisibleRows();
  if (!rows.empty()) DrawButtonForSelection();
  FTopItem = rows.empty() ? nullptr : rows.front();
}

void TVeskTreeView::EndUpdate() {
  if (FUpdateCount == 0) return; // an unmatched end changes nothing
  // Calls nest: only the end that brings the count to zero paints.
  if (--FUpdateCount == 0) Paint();
}

void TVeskTreeView::ScrollBy(int rows, bool wheel) {
  // VisibleRows has already cut off the scrolled rows, so they are added back: 7 rows left after
  // scrolling by 3 make 10. Scrolling on by 20 then stops at 9, which keeps the last row in view.
  const int total = static_cast<int>(VisibleRows().size()) + FTopRow;
  FTopRow = std::clamp(FTopRow + rows, 0, std::max(0, total - 1));
  if (wheel) ButtonMoveTo(FSelected);
  Paint();
}

void TVeskTreeView::Resize(int width, int height) {
  ClientWidth = width;
  ClientHeight = height;
  // The button's place depends on the client width, so it is worked out again right away.
  ButtonMoveTo(FSelected);
}

void TVeskTreeView::MouseDown(int x, int y, uint8_t shift) {
  TVeskTreeNode* node = InternalGetNodeAt(x, y);
  const bool modifier = (shift & (ssShift | ssCtrl)) != 0;
  if (node) {
    if (!modifier && node->NodeType() != TNodeDataType::ndtField &&
        node->NodeType() != TNodeDataType::ndtFieldDef)
      ReduceToPrimary();
    // The base's click: alone it selects only the node; Ctrl adds or removes it; Shift takes
    // the rows from the selected node to it.
    if (shift & ssCtrl) {
      if (node->FSelected) {
        node->FSelected = node->FFocused = false;
        std::erase(FSelection, node);
      } else {
        AddToSelection(node);
      }
      // Called for a removed node as well, so the next Shift click starts from it.
      Change(node);
    } else if (shift & ssShift) {
      const auto rows = VisibleRows();
      // Change below makes the clicked node current, so it is the next anchor: with row 2 current,
      // Shift on row 5 takes 2 to 5, and Shift on row 3 then takes 3 to 5.
      const TVeskTreeNode* anchor = FSelected ? FSelected : node;
      auto a = std::ranges::find(rows, anchor), b = std::ranges::find(rows, node);
      // An anchor that is collapsed away or scrolled off gives no range, so just the clicked row
      // is taken.
      if (a == rows.end()) a = b;
      if (a > b) std::swap(a, b);
      ClearSelection();
      for (auto it = a; it <= b; ++it)
        AddToSelection(*it);
      Change(node);
    } else {
      SelectOnly(node);
    }
    ButtonMoveTo(FSelection.size() == 1 ? FSelection.front() : nullptr);
  } else if (modifier && FSelection.size() == 1) {
    ButtonMoveTo(FSelection.front());
  } else {
    ButtonMoveTo(nullptr);
  }
  // Runs for clicks on empty space too, after selection and button are settled.
  if (OnSelectComponent) OnSelectComponent(*this);
  TakeFocus();
}

void TVeskTreeView::RightMouseDown(int x, int y) {
  ClearSelection();
  // On empty space the selection ends up empty, but the current node stays, as Change is not
  // called.
  if (TVeskTreeNode* node = InternalGetNodeAt(x, y)) SelectOnly(node);
  if (OnSelectComponent) OnSelectComponent(*this);
  TakeFocus();
}

void TVeskTreeView::DblClick(int x, int y) {
  FDragObject.reset(); // a drag ends without dropping
  FBeginDrag = false;
  TVeskTreeNode* node = InternalGetNodeAt(x, y);
  // A handler replaces the default action: the node expands or collapses only when none is set.
  if (node && OnDblClickEvent)
    OnDblClickEvent(*this);
  else if (node)
    node->Expanded = !node->Expanded;
  TakeFocus();
}

void TVeskTreeView::KeyDown(uint16_t key, uint8_t shift) {
  if (key == kKeyF1) {
    HelpRequest(); // Windows sends the help message; the key itself goes no further
    return;
  }
  if (key == kKeyUp || key == kKeyDown) {
    const auto rows = VisibleRows();
    auto it = std::ranges::find(rows, FSelected);
    // The current node is null or not among the visible rows, so either arrow starts at the first
    // visible row.
    if (it == rows.end()) {
      if (!rows.empty()) SelectOnly(rows.front());
    } else if (key == kKeyUp && it != rows.begin()) {
      SelectOnly(*(it - 1));
    } else if (key == kKeyDown && it + 1 != rows.end()) {
      SelectOnly(*(it + 1));
    }
  }
  // Any other key pressed without Shift or Ctrl also shrinks a multiple selection to the current
  // node.
  if (!FSelection.empty() && !(shift & (ssShift | ssCtrl))) ReduceToPrimary();
}

void TVeskTreeView::KeyUp(uint16_t key, uint8_t) {
  // Told on release, so holding an arrow down walks many rows but reports the component once.
  if ((key == kKeyUp || key == kKeyDown) && OnSelectComponent) OnSelectComponent(*this);
  TakeFocus();
}

bool TVeskTreeView::ContextPopup(int x, int y) {
  bool handled = false;
  if (OnContextPopup) OnContextPopup(*this, x, y, handled);
  // Done after the handler, which may have changed the current node: the node the menu belongs to
  // is selected and focused in the end.
  if (FSelected) {
    AddToSelection(FSelected);
    FSelected->FFocused = true;
  }
  if (OnAfterChange) OnAfterChange(*this, nullptr, FSelected);
  return handled;
}

void TVeskTreeView::HelpRequest() {
  if (FHelp) TVeskUtils::ShowHelp(*FHelp, 10001);
}

// ---- dragging ----

TVeskDragDBControl* TVeskTreeView::StartDrag() {
  FDragObject.reset();
  FDragedItem = FSelected;
  TVeskDragList list;
  auto abort = [this] {
    FBeginDrag = false;
    return nullptr;
  };
  // A node without a wrapper is left out silently. The list shares ownership of the wrappers, so
  // they outlive their rows during the drag.
  auto add = [&list](TVeskTreeNode* n) {
    if (auto* w = Wrapper(n)) list.push_back(w->shared_from_this());
  };
  using T = TNodeDataType;
  if (!FDragedItem) return abort();
  const T dragged = FDragedItem->NodeType();
  // Tested on the current node first, so these types stop the drag even when other selected nodes
  // could be dragged.
  if (dragged == T::ndtBlank || dragged == T::ndtForm || dragged == T::ndtConnection)
    return abort();
  // A single data set may be dragged, but as part of a multiple selection it cancels the whole
  // drag.
  if (FSelection.size() < 2) {
    if (dragged == T::ndtRoot) return abort();
    if (dragged == T::ndtFieldDef && !CreatesControl(FDragedItem)) return abort();
    add(FDragedItem);
  } else {
    // FSelection is in the order of selecting; walking the tree instead puts the dragged items in
    // tree order.
    std::vector<TVeskTreeNode*> inOrder;
    for (TVeskTreeNode* n : AllNodes())
      if (n->FSelected) inOrder.push_back(n);
    for (TVeskTreeNode* n : inOrder) {
      switch (n->NodeType()) {
      case T::ndtField:
        add(n);
        break;
      case T::ndtFieldDef:
        if (CreatesControl(n)) add(n);
        break;
      case T::ndtRoot:
        break;
      default:
        return abort(); // a data set, blank, form or connection node
      }
    }
  }
  // The tree is no component of the host: the drag object carries no control.
  FDragObject = std::make_unique<TVeskDragDBControl>(nullptr, std::move(list));
  FBeginDrag = true;
  return FDragObject.get();
}

bool TVeskTreeView::DragOver(TDragObject* source, int x, int y) {
  // Drags that did not come from a TVeskDragDBControl are refused. Otherwise the owner's handler
  // decides, and without one nothing is accepted.
  if (!dynamic_cast<TVeskDragDBControl*>(source)) return false;
  TVeskTreeNode* node = InternalGetNodeAt(x, y);
  return node && OnAcceptDragging && OnAcceptDragging(*this, FDragedItem, node);
}

void TVeskTreeView::DragDrop(int x, int y) {
  FBeginDrag = false;
  TVeskTreeNode* dest = InternalGetNodeAt(x, y);
  // FDragedItem is also null if the dragged node was deleted meanwhile, since ForgetNode clears
  // it.
  if (!dest || !FDragedItem) return; // nothing under the point: nothing moves
  // A data set keeps its place in the tree, but the drop is still reported to the owner below.
  if (FDragedItem->NodeType() != TNodeDataType::ndtDataSet) MoveItem(FDragedItem, dest);
  if (OnItemMoved) OnItemMoved(*this, FDragedItem, dest);
}

// ---- the snapshot ----

std::string TVeskTreeView::Snapshot() const {
  std::string s;
  for (TVeskTreeNode* n : VisibleRows()) {
    const TTreeRect t = TextRect(n);
    // A row is two spaces per level, ">" for the current node, "*" for a selected one, the text
    // and its left and right edges. A current, selected node at level 1 starts with two spaces and
    // ">*".
    s += std::string(static_cast<size_t>(n->Level()) * 2, ' ');
    s += n == FSelected ? ">" : " ";
    s += n->FSelected ? "*" : " ";
    s += StringToUtf8(n->Text) + " [" + std::to_string(t.Left) + ".." + std::to_string(t.Right) +
         "]";
    if (n->NodeType() == TNodeDataType::ndtRoot) s += " bold";
    if (n->NodeType() == TNodeDataType::ndtFieldDef) s += " grey";
    s += "\n";
  }
  s += FButton.Visible
           ? "button " + std::to_string(FButton.Left) + "," + std::to_string(FButton.Top) + "\n"
           : std::string("button hidden\n");
  return s;
}

} // namespace lorq
