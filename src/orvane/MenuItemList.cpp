/*
 * Keeps menu items as "caption=class" texts with a tag, and an optional list of sub-items for
 * each. FMenuList and FSubItemList run in parallel, so a change to the length or order of one
 * needs the same change to the other. Items are read by position, but sub-items are found through
 * the parent's tag, which need not equal its position.
 */
#include "orvane/MenuItemList.h"

#include "rtl/Format.h"

namespace lorq {

size_t TMenuItemList::CheckedIndex(int index, size_t count) const {
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (index < 0 || static_cast<size_t>(index) >= count)
    throw EListError(Format(u"List index out of bounds (%d)", index));
  return static_cast<size_t>(index);
}

const TMenuItemList::TEntry& TMenuItemList::Entry(int index) const {
  return FMenuList[CheckedIndex(index, FMenuList.size())];
}

void TMenuItemList::Clear() {
  FMenuList.clear();
  FSubItemList.clear();
}

void TMenuItemList::AddItem(const String& name, const String& className, int index) {
  FMenuList.push_back({name + u"=" + className, index});
  FSubItemList.emplace_back();
}

const TMenuItemList* TMenuItemList::SubItems(int tag) const {
  // The first item with the tag wins when several share it; null means no such item or one without
  // sub-items.
  for (size_t i = 0; i < FMenuList.size(); ++i)
    if (FMenuList[i].Tag == tag) return FSubItemList[i].get();
  return nullptr;
}

void TMenuItemList::AddSubItem(const String& name, const String& className, int index,
                               int parentIndex) {
  for (size_t i = 0; i < FMenuList.size(); ++i)
    if (FMenuList[i].Tag == parentIndex) {
      auto& sub = FSubItemList[i];
      if (!sub) sub = std::make_unique<TMenuItemList>();
      sub->AddItem(name, className, index);
      return;
    }
  throw EListError(Format(u"List index out of bounds (%d)", parentIndex));
}

void TMenuItemList::InsertItem(int index, const String& name, const String& className) {
  if (FMenuList.empty()) {
    // An empty list ignores index: the item gets position and tag 0.
    AddItem(name, className, 0);
    return;
  }
  // The added one lets index 3 append to a list of three items.
  const size_t at = CheckedIndex(index, FMenuList.size() + 1);
  FMenuList.insert(FMenuList.begin() + static_cast<ptrdiff_t>(at),
                   {name + u"=" + className, index});
  // An empty entry of its own, so that the items after it keep their sub-items.
  FSubItemList.insert(FSubItemList.begin() + static_cast<ptrdiff_t>(at), nullptr);
}

int TMenuItemList::SubItemsCount(int verbId) const {
  const TMenuItemList* sub = SubItems(verbId);
  return sub ? sub->Count() : 0;
}

String TMenuItemList::GetSubItem(int verbId, int index) const {
  const TMenuItemList* sub = SubItems(verbId);
  if (!sub)
    throw EAssertionFailed(
        Format(u"Menu item %d has no sub-items (Orvane\\VeskToolWindow)", verbId));
  return sub->GetItem(index);
}

String TMenuItemList::InternalGetCaptions(int index) const {
  const String& text = Entry(index).Text;
  // The first '=' splits: "A=B=C" gives caption A and class name B=C. Without one, find returns
  // npos and the whole text is the caption.
  return text.substr(0, text.find(u'='));
}

String TMenuItemList::InternalGetClassNames(int index) const {
  const String& text = Entry(index).Text;
  const size_t eq = text.find(u'=');
  return eq == String::npos ? String() : text.substr(eq + 1);
}

int TMenuItemList::GetTag(int index) const {
  return Entry(index).Tag;
}

} // namespace lorq
