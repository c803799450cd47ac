/*
 * Keeps rows as a tree of owned nodes under a hidden top node and hands out node addresses as row
 * refs, null meaning the top level. New rows go through one placing helper, and a move takes the
 * owning pointer out and puts it elsewhere, so a moved row keeps its address and its selection.
 * The selection lies beside the tree as raw pointers, so rows must be taken out of it before they
 * are destroyed. Searches and selection lists follow the rows in preorder. Saved selections hold
 * data objects instead of rows and so outlast a rebuild of the tree.
 */
#pragma once
// The rows the tool window's tests give it until the tool's tree control is in this branch: the
// plainest keeping of IVeskTreeRows, and the snapshot the tests compare (one line per row,
// two spaces per level, the node type, a '*' for selected rows and '+' for expanded ones).
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "orvane/ComponentWrappers.h"
#include "orvane/FieldWrappers.h"
#include "orvane/ToolWindowTree.h"
#include "rtl/Strings.h"

namespace lorq::test {

class TRowsStandIn final : public IVeskTreeRows {
public:
  // Owns its data and children, while Parent is a plain back pointer. A row at the top level has
  // FTop as its Parent; FTop itself has none.
  struct TRow {
    String Text;
    std::unique_ptr<TNodeData> Data;
    int Image = -1;
    bool Expanded = false;
    TRow* Parent = nullptr;
    std::vector<std::unique_ptr<TRow>> Children;
  };

  int UpdateDepth = 0;
  int ButtonMoves = 0;

  TTreeRowRef AddChild(TTreeRowRef parent, const String& text,
                       std::unique_ptr<TNodeData> data) override {
    return Place(parent, -1, text, std::move(data));
  }
  TTreeRowRef AddChildFirst(TTreeRowRef parent, const String& text,
                            std::unique_ptr<TNodeData> data) override {
    return Place(parent, 0, text, std::move(data));
  }
  TTreeRowRef Insert(TTreeRowRef before, const String& text,
                     std::unique_ptr<TNodeData> data) override {
    TRow* b = R(before);
    // The hidden top node must not get out as a ref, so it is turned into null here, which Place
    // resolves to FTop again.
    return Place(b->Parent == &FTop ? nullptr : b->Parent, IndexOf(b), text, std::move(data));
  }
  TTreeRowRef InsertChildAt(TTreeRowRef parent, int index, const String& text,
                            std::unique_ptr<TNodeData> data) override {
    // An index at or past the end becomes -1, which Place takes as append: with 2 children, index
    // 1 goes between them, and 2 or 7 goes last.
    return Place(parent, index < ChildCount(parent) ? index : -1, text, std::move(data));
  }
  void Delete(TTreeRowRef row) override {
    TRow* r = R(row);
    // Must come before the erase, which frees the row and its subtree; FSelection and FPrimary
    // would otherwise keep dangling pointers.
    Forget(r);
    auto& sibs = r->Parent->Children;
    sibs.erase(sibs.begin() + IndexOf(r));
  }
  void DeleteChildren(TTreeRowRef row) override {
    TRow* r = Of(row);
    for (auto& c : r->Children)
      Forget(c.get());
    r->Children.clear();
  }
  // Leaves FSaved alone, so a caller can save the selections, clear, fill the tree again and
  // restore them.
  void Clear() override {
    FSelection.clear();
    FPrimary = nullptr;
    FTop.Children.clear();
  }
  void MoveToLastChild(TTreeRowRef row, TTreeRowRef parent) override {
    std::unique_ptr<TRow> r = Detach(R(row));
    r->Parent = Of(parent);
    r->Parent->Children.push_back(std::move(r));
  }
  // Among siblings, the source lands after dest when it comes from above and before dest when it
  // comes from below. In A B C D, moving A to C detaches A, finds C at 1 and inserts at 2, giving
  // B C A D; moving D to B inserts at 1, giving A D B C.
  void MoveItem(TTreeRowRef source, TTreeRowRef dest) override {
    TRow* s = R(source);
    TRow* d = R(dest);
    // This and the next value are read before Detach, because taking the source out shifts the
    // indexes of its later siblings.
    const bool fromBelow = IndexOf(s) > IndexOf(d);
    const bool last = IndexOf(d) + 1 == static_cast<int>(d->Parent->Children.size());
    std::unique_ptr<TRow> r = Detach(s);
    TRow* p = d->Parent;
    r->Parent = p;
    int at = last && !fromBelow ? static_cast<int>(p->Children.size())
                                : IndexOf(d) + (fromBelow ? 0 : 1);
    p->Children.insert(p->Children.begin() + at, std::move(r));
  }

  TTreeRowRef Parent(TTreeRowRef row) const override {
    TRow* p = R(row)->Parent;
    return p == &FTop ? nullptr : p;
  }
  int ChildCount(TTreeRowRef row) const override {
    return static_cast<int>(Of(row)->Children.size());
  }
  TTreeRowRef Child(TTreeRowRef row, int index) const override {
    return Of(row)->Children.at(index).get();
  }
  int IndexOf(TTreeRowRef row) const override {
    const TRow* r = R(row);
    const auto& sibs = r->Parent->Children;
    for (size_t i = 0; i < sibs.size(); ++i)
      if (sibs[i].get() == r) return static_cast<int>(i);
    return -1;
  }
  // Preorder: a parent comes before its children, and the children of collapsed rows are included.
  std::vector<TTreeRowRef> Rows() const override {
    std::vector<TTreeRowRef> rows;
    std::function<void(const TRow*)> walk = [&](const TRow* r) {
      for (const auto& c : r->Children) {
        rows.push_back(c.get());
        walk(c.get());
      }
    };
    walk(&FTop);
    return rows;
  }

  const String& Text(TTreeRowRef row) const override { return R(row)->Text; }
  void SetText(TTreeRowRef row, const String& text) override { R(row)->Text = text; }
  TNodeData* Data(TTreeRowRef row) const override { return R(row)->Data.get(); }
  int ImageIndex(TTreeRowRef row) const override { return R(row)->Image; }
  void SetImageIndex(TTreeRowRef row, int index) override { R(row)->Image = index; }
  bool Expanded(TTreeRowRef row) const override { return R(row)->Expanded; }
  void SetExpanded(TTreeRowRef row, bool expanded) override { R(row)->Expanded = expanded; }

  TTreeRowRef Selected() const override { return FPrimary; }
  // Deleting the primary row leaves FPrimary null. A single row still selected then counts as the
  // node, while none or several give null.
  TTreeRowRef SelectedNode() const override {
    if (FPrimary) return FPrimary;
    return FSelection.size() == 1 ? *FSelection.begin() : nullptr;
  }
  // Keeps the rows already selected; a caller that wants this row alone must call ClearSelection
  // first.
  void Select(TTreeRowRef row) override {
    FPrimary = R(row);
    FSelection.insert(FPrimary);
  }
  void AddToSelection(TTreeRowRef row) override {
    FSelection.insert(R(row));
    if (!FPrimary) FPrimary = R(row);
  }
  bool IsSelected(TTreeRowRef row) const override { return FSelection.count(R(row)) > 0; }
  // Filters Rows() instead of copying the set, which is ordered by address, so the result follows
  // the tree.
  std::vector<TTreeRowRef> Selections() const override {
    std::vector<TTreeRowRef> out;
    for (TTreeRowRef r : Rows())
      if (IsSelected(r)) out.push_back(r);
    return out;
  }
  void ClearSelection() override {
    FSelection.clear();
    FPrimary = nullptr;
  }
  void SaveSelections() override {
    FSaved.clear();
    for (TTreeRowRef r : Selections())
      if (Data(r) && Data(r)->DataRef()) FSaved.push_back(Data(r)->DataRef());
  }
  void RestoreSelections() override {
    ClearSelection();
    // One saved object can have several rows, so the search goes on from the last hit until it
    // returns null. It ends because FindNodeByDataRef looks only after startAt. The first row
    // found becomes the primary one, as FPrimary has just been cleared.
    for (const IVeskObjectPtr& ref : FSaved)
      for (TTreeRowRef r = FindNodeByDataRef(ref, nullptr); r; r = FindNodeByDataRef(ref, r))
        AddToSelection(r);
  }

  void BeginUpdate() override { ++UpdateDepth; }
  void EndUpdate() override { --UpdateDepth; }
  void Sort() override { SortRow(&FTop); }
  void ButtonMoveTo(TTreeRowRef) override { ++ButtonMoves; }

  // The row at startAt can itself match, so a caller going on from a hit must pass a later row.
  // The text is compared exactly, while FindChildNodeByName ignores case.
  TTreeRowRef FindNodeByName(const String& name, TTreeRowRef startAt) const override {
    return FindFrom(startAt, true, [&](const TRow* r) { return r->Text == name; });
  }
  TTreeRowRef FindNodeByType(TNodeDataType type, TTreeRowRef startAt) const override {
    return FindFrom(startAt, true,
                    [&](const TRow* r) { return r->Data && r->Data->NodeType() == type; });
  }
  TTreeRowRef FindNodeByDataRef(const IVeskObjectPtr& ref, TTreeRowRef startAt) const override {
    const int guid = Guid(ref.get());
    // Objects that are not component wrappers share the value -1; without this exit they would
    // match one another.
    if (guid < 0) return nullptr;
    return FindFrom(startAt, false, [&](const TRow* r) {
      return r->Data && Guid(r->Data->DataRef().get()) == guid;
    });
  }
  TTreeRowRef FindChildNodeByName(TTreeRowRef root, const String& name) const override {
    for (const auto& c : Of(root)->Children)
      if (SameText(c->Text, name)) return c.get();
    return nullptr;
  }
  TTreeRowRef FindChildNodeByDataRef(TTreeRowRef root, const IVeskObjectPtr& ref) const override {
    const int guid = Guid(ref.get());
    for (const auto& c : Of(root)->Children)
      if (guid >= 0 && c->Data && Guid(c->Data->DataRef().get()) == guid) return c.get();
    return nullptr;
  }
  void RefreshChildNodes(TTreeRowRef row) override {
    TRow* r = Of(row);
    // Runs backwards because Delete erases from this same vector: removing child 2 leaves indexes
    // 1 and 0 as they were.
    for (int i = static_cast<int>(r->Children.size()); i-- > 0;) {
      TRow* c = r->Children[i].get();
      if (!c->Data || c->Data->NodeType() != TNodeDataType::ndtField) continue;
      auto* f = dynamic_cast<TFieldAttr*>(c->Data->DataRef().get());
      if (!f) continue;
      if (f->IsDeleted())
        Delete(c);
      else
        c->Text = f->IntfGetDisplayName();
    }
  }
  void RenameNodes(const String& oldName, const String& newName) override {
    for (TTreeRowRef r : Rows())
      if (R(r)->Text == oldName) R(r)->Text = newName;
  }

  // One line per row; "[type]", then "*" when selected, "+" when expanded with children.
  std::string Snapshot() const {
    // Indexed by the value of NodeType(), so the order must follow TNodeDataType, and a new type
    // needs an entry here.
    static const char* kTypes[] = {"ds", "field", "def", "blank", "root", "form", "conn"};
    std::string out;
    std::function<void(const TRow*, int)> walk = [&](const TRow* r, int depth) {
      for (const auto& c : r->Children) {
        out += std::string(2 * depth, ' ') + StringToUtf8(c->Text);
        if (c->Data) out += std::string(" [") + kTypes[static_cast<int>(c->Data->NodeType())] + "]";
        if (FSelection.count(c.get())) out += " *";
        out += "\n";
        walk(c.get(), depth + 1);
      }
    };
    walk(&FTop, 0);
    return out;
  }

private:
  // An unchecked cast: the ref must be non-null and belong to a row that still exists.
  static TRow* R(TTreeRowRef row) { return static_cast<TRow*>(row); }
  // Null gives FTop. The const_cast lets the const lookups share this with the methods that change
  // the tree.
  TRow* Of(TTreeRowRef row) const { return row ? R(row) : const_cast<TRow*>(&FTop); }
  static int Guid(const IVeskObject* o) {
    auto* w = dynamic_cast<const TCustomComponentAttr*>(o);
    return w ? w->GetGuid() : -1;
  }
  TTreeRowRef Place(TTreeRowRef parent, int index, const String& text,
                    std::unique_ptr<TNodeData> data) {
    auto row = std::make_unique<TRow>();
    row->Text = text;
    row->Data = std::move(data);
    row->Parent = Of(parent);
    // The plain pointer and the sibling list are both taken before the move below, which leaves
    // row null.
    TRow* r = row.get();
    auto& sibs = row->Parent->Children;
    sibs.insert(index < 0 ? sibs.end() : sibs.begin() + index, std::move(row));
    return r;
  }
  std::unique_ptr<TRow> Detach(TRow* r) {
    auto& sibs = r->Parent->Children;
    auto it = sibs.begin() + IndexOf(r);
    std::unique_ptr<TRow> out = std::move(*it);
    sibs.erase(it);
    return out;
  }
  // Goes through the whole subtree, since deleting a row destroys its descendants too.
  void Forget(TRow* r) {
    FSelection.erase(r);
    if (FPrimary == r) FPrimary = nullptr;
    for (auto& c : r->Children)
      Forget(c.get());
  }
  template <class P> TTreeRowRef FindFrom(TTreeRowRef startAt, bool inclusive, P pred) const {
    const std::vector<TTreeRowRef> rows = Rows();
    size_t i = 0;
    if (startAt) {
      while (i < rows.size() && rows[i] != startAt)
        ++i;
      // Steps past the start row. If startAt is not in the tree, i is already at the end and the
      // search finds nothing.
      if (!inclusive) ++i;
    }
    for (; i < rows.size(); ++i)
      if (pred(R(rows[i]))) return rows[i];
    return nullptr;
  }
  static int FieldIndex(const TRow* r) {
    if (!r->Data || r->Data->NodeType() != TNodeDataType::ndtField) return -1;
    auto* f = dynamic_cast<TFieldAttr*>(r->Data->DataRef().get());
    return f ? f->IntfGetFieldIndex() : -1;
  }
  // Two fields go by field index: Name at 0 stays before Id at 1, though Id comes first by text.
  // Other pairs go by text. The sort moves owning pointers, not rows, so refs and the selection
  // stay valid.
  static void SortRow(TRow* r) {
    std::stable_sort(r->Children.begin(), r->Children.end(),
                     [](const std::unique_ptr<TRow>& a, const std::unique_ptr<TRow>& b) {
                       const int fa = FieldIndex(a.get()), fb = FieldIndex(b.get());
                       if (fa >= 0 && fb >= 0) return fa < fb;
                       return CompareText(a->Text, b->Text) < 0;
                     });
    for (auto& c : r->Children)
      SortRow(c.get());
  }

  TRow FTop;
  std::set<TRow*> FSelection;
  TRow* FPrimary = nullptr;
  std::vector<IVeskObjectPtr> FSaved;
};

} // namespace lorq::test
