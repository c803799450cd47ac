#pragma once
// What the tool window needs of its tree: rows with a text, an image, an expanded state and the
// node data they own, kept in a fixed order; lookups by text, by node type and by wrapper
// identity; the sort that keeps fields in data set order; the multi-selection; painting
// suspended over bulk changes. The window never sees how the rows are drawn.
#include <memory>
#include <utility>
#include <vector>

#include "orvane/VeskUtils.h"
#include "rtl/Types.h"

namespace lorq {

// A row of the tree, owned by the tree; valid until the row is deleted.
using TTreeRowRef = void*;

class IVeskTreeRows {
public:
  virtual ~IVeskTreeRows() = default;

  // Parent none means the top level. Each takes the row's node data (may be null).
  virtual TTreeRowRef AddChild(TTreeRowRef parent, const String& text,
                               std::unique_ptr<TNodeData> data) = 0;
  virtual TTreeRowRef AddChildFirst(TTreeRowRef parent, const String& text,
                                    std::unique_ptr<TNodeData> data) = 0;
  // A new sibling in front of before.
  virtual TTreeRowRef Insert(TTreeRowRef before, const String& text,
                             std::unique_ptr<TNodeData> data) = 0;
  // Child index of parent, or the last child when index is not below the child count.
  virtual TTreeRowRef InsertChildAt(TTreeRowRef parent, int index, const String& text,
                                    std::unique_ptr<TNodeData> data) = 0;
  // The row with its children and their node data.
  virtual void Delete(TTreeRowRef row) = 0;
  virtual void DeleteChildren(TTreeRowRef row) = 0;
  // Every row, data freed from the last row to the first.
  virtual void Clear() = 0;
  // Makes row the last child of parent, children and all.
  virtual void MoveToLastChild(TTreeRowRef row, TTreeRowRef parent) = 0;
  // Drops source next to dest: before dest when it came from below, after it when from above,
  // as last sibling when dest is last.
  virtual void MoveItem(TTreeRowRef source, TTreeRowRef dest) = 0;

  virtual TTreeRowRef Parent(TTreeRowRef row) const = 0;
  // Children of row (the top-level rows for none).
  virtual int ChildCount(TTreeRowRef row) const = 0;
  virtual TTreeRowRef Child(TTreeRowRef row, int index) const = 0;
  virtual int IndexOf(TTreeRowRef row) const = 0;
  // Every row in tree order: each row before its children, children before the next sibling.
  virtual std::vector<TTreeRowRef> Rows() const = 0;

  virtual const String& Text(TTreeRowRef row) const = 0;
  virtual void SetText(TTreeRowRef row, const String& text) = 0;
  virtual TNodeData* Data(TTreeRowRef row) const = 0;
  virtual int ImageIndex(TTreeRowRef row) const = 0;
  virtual void SetImageIndex(TTreeRowRef row, int index) = 0;
  virtual bool Expanded(TTreeRowRef row) const = 0;
  virtual void SetExpanded(TTreeRowRef row, bool expanded) = 0;

  // The primary selected row, none when there is none.
  virtual TTreeRowRef Selected() const = 0;
  // The primary row, or the only one of the multi-selection.
  virtual TTreeRowRef SelectedNode() const = 0;
  virtual void Select(TTreeRowRef row) = 0;
  virtual void AddToSelection(TTreeRowRef row) = 0;
  virtual bool IsSelected(TTreeRowRef row) const = 0;
  virtual std::vector<TTreeRowRef> Selections() const = 0;
  virtual void ClearSelection() = 0;
  // Remembers the wrappers of the selected rows / selects every row showing one of them.
  virtual void SaveSelections() = 0;
  virtual void RestoreSelections() = 0;

  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  // Fields by field index, everything else by text with letter case ignored, at every level.
  virtual void Sort() = 0;
  // Places the item button at the row (hidden for none).
  virtual void ButtonMoveTo(TTreeRowRef row) = 0;
  // Off: the item button stays hidden (bulk field work).
  virtual void SetEnabledMoveButton(bool enabled) = 0;
  // The top-left corner of the row's label in the tree's client area.
  virtual std::pair<int, int> LabelOrigin(TTreeRowRef row) const = 0;

  // From startAt inclusive (the first row for none), the text equal exactly.
  virtual TTreeRowRef FindNodeByName(const String& name, TTreeRowRef startAt) const = 0;
  virtual TTreeRowRef FindNodeByType(TNodeDataType type, TTreeRowRef startAt) const = 0;
  // After startAt (from the first row for none), the row whose wrapper has dataRef's identity.
  virtual TTreeRowRef FindNodeByDataRef(const IVeskObjectPtr& dataRef,
                                        TTreeRowRef startAt) const = 0;
  // Among the children of root (top level for none): letter case ignored.
  virtual TTreeRowRef FindChildNodeByName(TTreeRowRef root, const String& name) const = 0;
  virtual TTreeRowRef FindChildNodeByDataRef(TTreeRowRef root,
                                             const IVeskObjectPtr& dataRef) const = 0;
  // Field children of row: deleted ones leave, the others take their display name again.
  virtual void RefreshChildNodes(TTreeRowRef row) = 0;
  // Every row whose text equals oldName exactly gets newName.
  virtual void RenameNodes(const String& oldName, const String& newName) = 0;
};

} // namespace lorq
