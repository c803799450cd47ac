#pragma once
// The list through which the wrappers describe a menu to the tool window: each item is a caption
// and a class name (kept as one "caption=class" entry) with an integer tag, and may hold a list
// of sub-items of its own.
#include <memory>
#include <vector>

#include "orvane/ComponentWrappers.h"

namespace lorq {

class TMenuItemList final : public IVeskMenu {
public:
  void Clear() override;
  void AddItem(const String& name, const String& className, int index) override;
  // The item at parentIndex gets its sub-item list on first use.
  void AddSubItem(const String& name, const String& className, int index, int parentIndex) override;
  // At position index, tagged index; on an empty list it is the first item, tagged 0.
  void InsertItem(int index, const String& name, const String& className);
  int Count() const { return static_cast<int>(FMenuList.size()); }
  // 0 for an item without sub-items.
  int SubItemsCount(int verbId) const;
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
  size_t CheckedIndex(int index, size_t count) const;

  std::vector<TEntry> FMenuList;
  // One per item, kept in step with FMenuList: empty or the item's sub-items.
  std::vector<std::unique_ptr<TMenuItemList>> FSubItemList;
};

} // namespace lorq
