#pragma once
// The list through which the wrappers describe a menu to the tool window: each item is a caption
// and a class name (kept as one "caption=class" entry) with an integer tag (the index the wrapper
// gave it: a verb's index, a choice's position or code), and may hold a list of sub-items of its
// own. Sub-items name their parent by that index, not by its position: a component editor's
// verbs the tool leaves out make the two differ.
#include <memory>
#include <vector>

#include "orvane/ComponentWrappers.h"

namespace lorq {

class TMenuItemList final : public IVeskMenu {
public:
  void Clear() override;
  void AddItem(const String& name, const String& className, int index) override;
  // The item added with index parentIndex gets its sub-item list on first use.
  void AddSubItem(const String& name, const String& className, int index, int parentIndex) override;
  // At position index, tagged index; on an empty list it is the first item, tagged 0.
  void InsertItem(int index, const String& name, const String& className);
  int Count() const { return static_cast<int>(FMenuList.size()); }
  // Of the item added with index verbId; 0 for an item without sub-items (or no such item).
  int SubItemsCount(int verbId) const;
  // The caption at a position.
  String GetItem(int index) const { return InternalGetCaptions(index); }
  // Asking an item without sub-items for one is a broken invariant.
  String GetSubItem(int verbId, int index) const;
  // The entry split at its first "=": what is before it, what follows it.
  String InternalGetCaptions(int index) const;
  String InternalGetClassNames(int index) const;
  int GetTag(int index) const;

private:
  struct TEntry {
    String Text; // "caption=class"
    int Tag = 0;
  };
  const TEntry& Entry(int index) const;
  // The sub-items of the first item added with that index; none when it has none.
  const TMenuItemList* SubItems(int tag) const;
  size_t CheckedIndex(int index, size_t count) const;

  std::vector<TEntry> FMenuList;
  // One per item, kept in step with FMenuList: empty or the item's sub-items.
  std::vector<std::unique_ptr<TMenuItemList>> FSubItemList;
};

} // namespace lorq
