#pragma once
// The tool window's tree as a deterministic row model: nodes in rows of fixed height, 16-pixel
// icons, a fixed font (6 pixels a character), so that hit tests and the item button's place can
// be worked out and tested. It knows the node data and the wrappers, but hands every decision
// about what a move or a click means to its owner through events.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvane/DragDrop.h"
#include "orvane/VeskUtils.h"

namespace lorq {

class TVeskTreeView;
class TDragObject;

class TVeskTreeNode {
public:
  String Text;
  int ImageIndex = -1;
  bool Expanded = true;

  TVeskTreeNode* Parent() const { return FParent; }
  int Level() const;
  int Count() const { return static_cast<int>(FChildren.size()); }
  TVeskTreeNode* Item(int i) const { return FChildren.at(static_cast<size_t>(i)).get(); }
  TNodeData* Data() const { return FData.get(); }
  TNodeDataType NodeType() const;             // ndtBlank without node data
  bool Selected() const { return FSelected; } // in the multi-selection
  bool Focused() const { return FFocused; }

private:
  friend class TVeskTreeView;
  TVeskTreeNode* FParent = nullptr;
  std::unique_ptr<TNodeData> FData;
  std::vector<std::unique_ptr<TVeskTreeNode>> FChildren;
  bool FSelected = false, FFocused = false;
};

struct TTreeRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

enum TTreeShift : uint8_t { ssNone = 0, ssShift = 1, ssCtrl = 2 };

class TVeskTreeView {
public:
  // The fixed metrics.
  static constexpr int kRowHeight = 18, kIndent = 19, kIconSize = 16, kCharWidth = 6,
                       kLabelPadding = 2;
  static constexpr int kButtonWidth = 16, kButtonHeight = 17;

  explicit TVeskTreeView(IVeskHelpService* help = nullptr);
  ~TVeskTreeView();
  TVeskTreeView(const TVeskTreeView&) = delete;
  TVeskTreeView& operator=(const TVeskTreeView&) = delete;

  // ---- nodes ----
  TVeskTreeNode* AddChild(TVeskTreeNode* parent, String text, std::unique_ptr<TNodeData> data = {});
  // A new node at index among parent's children (the top level for none); the last one when
  // index is not below their count.
  TVeskTreeNode* InsertChild(TVeskTreeNode* parent, int index, String text,
                             std::unique_ptr<TNodeData> data = {});
  // Makes node the last child of parent (the top level for none), its children with it; a node
  // cannot go inside itself.
  void MoveToLastChild(TVeskTreeNode* node, TVeskTreeNode* parent);
  void Delete(TVeskTreeNode* node); // frees its data and its children's
  void Clear();
  int TopLevelCount() const { return static_cast<int>(FRoots.size()); }
  TVeskTreeNode* TopLevel(int i) const { return FRoots.at(static_cast<size_t>(i)).get(); }
  // Every node in tree order: each node before its children, children before the next sibling.
  std::vector<TVeskTreeNode*> AllNodes() const;

  // ---- lookups ----
  TVeskTreeNode* FindNodeByName(StringView name, TVeskTreeNode* startAt = nullptr) const;
  TVeskTreeNode* FastFindNodeByName(StringView name) const;
  TVeskTreeNode* FindNodeByType(TNodeDataType type, TVeskTreeNode* startAt = nullptr) const;
  TVeskTreeNode* FindNodeByDataRef(const IVeskObjectPtr& dataRef,
                                   TVeskTreeNode* startAt = nullptr) const;
  TVeskTreeNode* FindNodeByDataRef(const TNodeData* data, TVeskTreeNode* startAt = nullptr) const;
  TVeskTreeNode* FindChildNodeByName(TVeskTreeNode* root, StringView childName) const;
  TVeskTreeNode* FindChildNodeByDataRef(TVeskTreeNode* root, const IVeskObjectPtr& dataRef) const;
  TVeskTreeNode* FindChildNodeByType(TVeskTreeNode* root, TNodeDataType type) const;

  // ---- changes ----
  void MoveItem(TVeskTreeNode* source, TVeskTreeNode* dest);
  void RefreshChildNodes(TVeskTreeNode* node);
  void RenameNodes(StringView oldName, StringView newName);
  void Sort();
  void SaveSelections();
  void RestoreSelections();

  // ---- selection ----
  TVeskTreeNode* Selected() const { return FSelected; }
  TVeskTreeNode* GetSelectedNode() const;
  int GetSelectionCount() const { return static_cast<int>(FSelection.size()); }
  const std::vector<TVeskTreeNode*>& Selection() const { return FSelection; }
  // Makes exactly those nodes the multi-selection, the first the selected one.
  void Select(const std::vector<TVeskTreeNode*>& nodes);
  // Adds the node to the multi-selection; the selected node stays.
  void AddToSelection(TVeskTreeNode* node);

  // ---- geometry ----
  int ClientWidth = 200, ClientHeight = 300;
  // The rows on screen from the top item down; collapsed nodes' children are not shown.
  std::vector<TVeskTreeNode*> VisibleRows() const;
  // The label's rectangle (text and padding); top below 0 or past the client area when the row
  // is scrolled out of sight; an empty rectangle for a hidden node.
  TTreeRect TextRect(const TVeskTreeNode* node) const;
  // The node whose icon or label lies at the client point; none over the indentation, the
  // expand button, right of the label or below the last row.
  TVeskTreeNode* InternalGetNodeAt(int x, int y) const;
  TVeskTreeNode* TopItem() const { return FTopItem; }

  // ---- the item button ----
  struct TItemButton {
    int Left = 0, Top = 0, Width = kButtonWidth, Height = kButtonHeight;
    bool Visible = false;
    int Placements = 0; // how often it was moved (a repaint at its place must not move it)
  };
  const TItemButton& ItemButton() const { return FButton; }
  bool EnabledMoveButton = true;
  bool IsDocking = false;
  void ButtonMoveTo(TVeskTreeNode* node);
  void ClickItemButton();

  // ---- what the user and the window do ----
  void Paint(); // draws the visible rows (each placing the button) and notes the top item
  // Bulk changes: painting waits while an update is open; closing the last one paints once.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  void ScrollBy(int rows, bool wheel);
  void Resize(int width, int height);
  void MouseDown(int x, int y, uint8_t shift = ssNone);
  void RightMouseDown(int x, int y);
  void DblClick(int x, int y);
  void KeyDown(uint16_t key, uint8_t shift = ssNone);
  void KeyUp(uint16_t key, uint8_t shift = ssNone);
  // The right click's context menu request at the client point: the owner's event, then the
  // selected node reported as the new one; answers whether the owner handled it.
  bool ContextPopup(int x = 0, int y = 0);
  void HelpRequest();
  // The selected node changes (the base's change with the owner told before and after); a
  // failing handler is swallowed.
  void Change(TVeskTreeNode* node);

  // ---- dragging ----
  // Starts a drag from the selection: the drag object, or none when the drag is cancelled.
  TVeskDragDBControl* StartDrag();
  bool DragOver(TDragObject* source, int x, int y);
  void DragDrop(int x, int y);
  TVeskDragDBControl* DragObject() const { return FDragObject.get(); }
  TVeskTreeNode* DragedItem() const { return FDragedItem; }
  bool BeginDragFlag() const { return FBeginDrag; }

  // ---- the owner's events ----
  std::function<void(TVeskTreeView&, TVeskTreeNode* source, TVeskTreeNode* dest)> OnItemMoved;
  std::function<bool(TVeskTreeView&, TVeskTreeNode* dragged, TVeskTreeNode* current)>
      OnAcceptDragging;
  std::function<void(TVeskTreeNode*)> OnItemButtonClick;
  std::function<void(TVeskTreeView&, TVeskTreeNode*oldNode, TVeskTreeNode*newNode)> OnBeforeChange,
      OnAfterChange;
  std::function<void(TVeskTreeView&)> OnDblClickEvent, OnSelectComponent;
  std::function<void(TVeskTreeView&, int x, int y, bool& handled)> OnContextPopup;
  std::function<void(TVeskTreeView&, uint16_t charCode, uint8_t shift)> OnActions;

  // The rows as text: the row's indent, ">" for the selected node and "*" for the
  // multi-selection, the text, the label's left and right, the drawing style; then the button.
  std::string Snapshot() const;

private:
  using TNodes = std::vector<std::unique_ptr<TVeskTreeNode>>;
  TNodes& SiblingsOf(TVeskTreeNode* node);
  std::unique_ptr<TVeskTreeNode> Detach(TVeskTreeNode* node);
  void ClearSelection();
  void ReduceToPrimary();
  void SelectOnly(TVeskTreeNode* node);
  int RowOf(const TVeskTreeNode* node) const; // on screen, from the top item; -1 when hidden
  void TakeFocus() {}
  void DrawButtonForSelection();
  void ForgetNode(TVeskTreeNode* node);
  void FreeData(); // from the last node to the first, as the tree frees it

  IVeskHelpService* FHelp;
  TNodes FRoots;
  TVeskTreeNode* FSelected = nullptr;
  std::vector<TVeskTreeNode*> FSelection;
  std::vector<IVeskObjectPtr> FSelections; // saved wrapper references
  int FTopRow = 0;
  TVeskTreeNode* FTopItem = nullptr;
  TItemButton FButton;
  bool FBeginDrag = false;
  int FUpdateCount = 0;
  TVeskTreeNode* FDragedItem = nullptr;
  std::unique_ptr<TVeskDragDBControl> FDragObject;
};

} // namespace lorq
