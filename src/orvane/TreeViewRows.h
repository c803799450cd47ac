/*
 * Adapts the tree view to the row interface the tool window works with. A row handle is simply the
 * address of a tree node, so no lookup table has to be kept in step, and a handle becomes invalid
 * once its node is deleted. N turns the handle back into a node, and the view held here does the
 * work. A null handle stands for the top level where a parent is expected, but calls that read or
 * change a row itself need a real one.
 */
#pragma once
// The tool window's rows kept by the tree view itself: each row is a tree node, so the window
// and the control share one tree.
#include "orvane/ToolWindowTree.h"
#include "orvane/TreeView.h"

namespace lorq {

class TVeskTreeViewRows final : public IVeskTreeRows {
public:
  explicit TVeskTreeViewRows(IVeskHelpService* help = nullptr) : FView(help) {}

  TVeskTreeView& View() { return FView; }
  const TVeskTreeView& View() const { return FView; }

  TTreeRowRef AddChild(TTreeRowRef parent, const String& text,
                       std::unique_ptr<TNodeData> data) override;
  TTreeRowRef AddChildFirst(TTreeRowRef parent, const String& text,
                            std::unique_ptr<TNodeData> data) override;
  TTreeRowRef Insert(TTreeRowRef before, const String& text,
                     std::unique_ptr<TNodeData> data) override;
  TTreeRowRef InsertChildAt(TTreeRowRef parent, int index, const String& text,
                            std::unique_ptr<TNodeData> data) override;
  // The children go with the row, so handles to rows below it become invalid too.
  void Delete(TTreeRowRef row) override { FView.Delete(N(row)); }
  void DeleteChildren(TTreeRowRef row) override;
  void Clear() override { FView.Clear(); }
  void MoveToLastChild(TTreeRowRef row, TTreeRowRef parent) override {
    FView.MoveToLastChild(N(row), N(parent));
  }
  void MoveItem(TTreeRowRef source, TTreeRowRef dest) override {
    FView.MoveItem(N(source), N(dest));
  }

  TTreeRowRef Parent(TTreeRowRef row) const override { return N(row)->Parent(); }
  // The null case must match the one in Child, because IndexOf and DeleteChildren loop over the
  // two together.
  int ChildCount(TTreeRowRef row) const override {
    return row ? N(row)->Count() : FView.TopLevelCount();
  }
  // An index outside 0 to ChildCount - 1 throws std::out_of_range; -1 does so too, as it turns
  // into a huge size_t.
  TTreeRowRef Child(TTreeRowRef row, int index) const override {
    return row ? N(row)->Item(index) : FView.TopLevel(index);
  }
  int IndexOf(TTreeRowRef row) const override;
  std::vector<TTreeRowRef> Rows() const override;

  // The reference points into the node, so it follows SetText and must not be kept past the row's
  // deletion.
  const String& Text(TTreeRowRef row) const override { return N(row)->Text; }
  void SetText(TTreeRowRef row, const String& text) override { N(row)->Text = text; }
  // The node keeps ownership; the result is null for a row added without data.
  TNodeData* Data(TTreeRowRef row) const override { return N(row)->Data(); }
  int ImageIndex(TTreeRowRef row) const override { return N(row)->ImageIndex; }
  void SetImageIndex(TTreeRowRef row, int index) override { N(row)->ImageIndex = index; }
  bool Expanded(TTreeRowRef row) const override { return N(row)->Expanded; }
  void SetExpanded(TTreeRowRef row, bool expanded) override { N(row)->Expanded = expanded; }

  TTreeRowRef Selected() const override { return FView.Selected(); }
  TTreeRowRef SelectedNode() const override { return FView.GetSelectedNode(); }
  void Select(TTreeRowRef row) override;
  void AddToSelection(TTreeRowRef row) override;
  bool IsSelected(TTreeRowRef row) const override { return N(row)->Selected(); }
  std::vector<TTreeRowRef> Selections() const override;
  void ClearSelection() override { FView.Select({}); }
  void SaveSelections() override { FView.SaveSelections(); }
  void RestoreSelections() override { FView.RestoreSelections(); }

  // Updates are counted, so they may nest, but each needs its EndUpdate or painting stays held
  // back.
  void BeginUpdate() override { FView.BeginUpdate(); }
  void EndUpdate() override { FView.EndUpdate(); }
  void Sort() override { FView.Sort(); }
  void ButtonMoveTo(TTreeRowRef row) override { FView.ButtonMoveTo(N(row)); }
  void SetEnabledMoveButton(bool enabled) override { FView.EnabledMoveButton = enabled; }
  // Client coordinates: a row scrolled above the view has a negative top, and a hidden row gives
  // the corner of an empty rectangle, which is no usable position.
  std::pair<int, int> LabelOrigin(TTreeRowRef row) const override {
    const TTreeRect r = FView.TextRect(N(row));
    return {r.Left, r.Top};
  }

  // Passing null for startAt gives the same search as the view's own default argument.
  TTreeRowRef FindNodeByName(const String& name, TTreeRowRef startAt) const override {
    return FView.FindNodeByName(name, N(startAt));
  }
  TTreeRowRef FindNodeByType(TNodeDataType type, TTreeRowRef startAt) const override {
    return FView.FindNodeByType(type, N(startAt));
  }
  TTreeRowRef FindNodeByDataRef(const IVeskObjectPtr& dataRef, TTreeRowRef startAt) const override {
    return FView.FindNodeByDataRef(dataRef, N(startAt));
  }
  TTreeRowRef FindChildNodeByName(TTreeRowRef root, const String& name) const override {
    return FView.FindChildNodeByName(N(root), name);
  }
  TTreeRowRef FindChildNodeByDataRef(TTreeRowRef root,
                                     const IVeskObjectPtr& dataRef) const override {
    return FView.FindChildNodeByDataRef(N(root), dataRef);
  }
  void RefreshChildNodes(TTreeRowRef row) override { FView.RefreshChildNodes(N(row)); }
  void RenameNodes(const String& oldName, const String& newName) override {
    FView.RenameNodes(oldName, newName);
  }

private:
  // The cast checks nothing, so a handle must be null or come from this object's view; null stays
  // null.
  static TVeskTreeNode* N(TTreeRowRef row) { return static_cast<TVeskTreeNode*>(row); }

  TVeskTreeView FView;
};

} // namespace lorq
