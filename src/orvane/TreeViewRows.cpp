/*
 * Carries out the row operations that take more than one plain forwarded call, turning row handles
 * into tree nodes through N. Positions are worked out among siblings with ChildCount and Child,
 * where a null parent means the top level, so the same code serves top-level and nested rows.
 */
#include "orvane/TreeViewRows.h"

#include <algorithm>

namespace lorq {

TTreeRowRef TVeskTreeViewRows::AddChild(TTreeRowRef parent, const String& text,
                                        std::unique_ptr<TNodeData> data) {
  return FView.AddChild(N(parent), text, std::move(data));
}

TTreeRowRef TVeskTreeViewRows::AddChildFirst(TTreeRowRef parent, const String& text,
                                             std::unique_ptr<TNodeData> data) {
  return FView.InsertChild(N(parent), 0, text, std::move(data));
}

TTreeRowRef TVeskTreeViewRows::Insert(TTreeRowRef before, const String& text,
                                      std::unique_ptr<TNodeData> data) {
  // The parent is read from before, so before must not be null; if it stands at index 2, the new
  // row takes 2 and before moves to 3.
  return FView.InsertChild(N(before)->Parent(), IndexOf(before), text, std::move(data));
}

TTreeRowRef TVeskTreeViewRows::InsertChildAt(TTreeRowRef parent, int index, const String& text,
                                             std::unique_ptr<TNodeData> data) {
  return FView.InsertChild(N(parent), index, text, std::move(data));
}

void TVeskTreeViewRows::DeleteChildren(TTreeRowRef row) {
  // Runs backwards because a deletion shifts later siblings down: three children go as 2, 1, 0.
  for (int i = ChildCount(row); i-- > 0;)
    FView.Delete(N(Child(row, i)));
}

int TVeskTreeViewRows::IndexOf(TTreeRowRef row) const {
  TVeskTreeNode* parent = N(row)->Parent();
  for (int i = 0, n = ChildCount(parent); i < n; ++i)
    if (Child(parent, i) == row) return i;
  return -1;
}

std::vector<TTreeRowRef> TVeskTreeViewRows::Rows() const {
  const std::vector<TVeskTreeNode*> nodes = FView.AllNodes();
  return {nodes.begin(), nodes.end()};
}

void TVeskTreeViewRows::Select(TTreeRowRef row) {
  // The row becomes the selected one and joins the multi-selection.
  std::vector<TVeskTreeNode*> nodes{N(row)};
  // The view takes the first node of the list as the selected one, so row leads and is skipped
  // here to avoid a duplicate.
  for (TVeskTreeNode* n : FView.Selection())
    if (n != row) nodes.push_back(n);
  FView.Select(nodes);
}

void TVeskTreeViewRows::AddToSelection(TTreeRowRef row) {
  if (!FView.Selected())
    Select(row); // the first row of a selection is its selected one
  else
    FView.AddToSelection(N(row));
}

std::vector<TTreeRowRef> TVeskTreeViewRows::Selections() const {
  std::vector<TTreeRowRef> out;
  // Walking the whole tree gives tree order, whatever the order of the view's selection list.
  for (TVeskTreeNode* n : FView.AllNodes())
    if (n->Selected()) out.push_back(n);
  return out;
}

} // namespace lorq
