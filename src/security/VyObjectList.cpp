#include "security/VyObjectList.h"

#include "rtl/Exception.h"
#include "security/VyError.h"
#include "security/VyResourceStrings.h"

namespace lorq {

void TVyObjectList::CheckItemClass(const TVyPersistent* Item) const {
  TVyPersistentClass cls = ItemClass();
  if (!Item || !cls->IsInstance(Item))
    throw EVyError::CreateFmt(SInvalidObjectClass, TVyErrorCode::seInvalidObjectClass, cls->Name,
                              Item ? Item->ClassName() : "nil");
}

void TVyObjectList::CheckIndex(int Index, int Limit) const {
  if (Index < 0 || Index >= Limit)
    throw ArgumentOutOfRangeException(Format(u"List index out of bounds (%d)", Index));
}

TVyPersistent* TVyObjectList::Items(int Index) const {
  CheckIndex(Index, Count());
  return FList[static_cast<size_t>(Index)].get();
}

void TVyObjectList::SetItem(int Index, std::unique_ptr<TVyPersistent>&& Item) {
  CheckIndex(Index, Count());
  CheckItemClass(Item.get());
  FList[static_cast<size_t>(Index)] = std::move(Item);
}

int TVyObjectList::Add(std::unique_ptr<TVyPersistent>&& Item) {
  CheckItemClass(Item.get());
  FList.push_back(std::move(Item));
  return Count() - 1;
}

void TVyObjectList::Insert(int Index, std::unique_ptr<TVyPersistent>&& Item) {
  CheckIndex(Index, Count() + 1);
  CheckItemClass(Item.get());
  FList.insert(FList.begin() + Index, std::move(Item));
}

int TVyObjectList::IndexOf(const TVyPersistent* Item) const {
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i].get() == Item) return static_cast<int>(i);
  return -1;
}

int TVyObjectList::Remove(const TVyPersistent* Item) {
  int i = IndexOf(Item);
  if (i >= 0) FList.erase(FList.begin() + i);
  return i;
}

void TVyObjectList::Delete(int Index) {
  CheckIndex(Index, Count());
  FList.erase(FList.begin() + Index);
}

void TVyObjectList::Assign(const TVyObjectList* Source) {
  if (!Source) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  if (Source == this) return;
  // Clone first, so that a failing clone leaves this list as it was.
  std::vector<std::unique_ptr<TVyPersistent>> copies;
  copies.reserve(Source->FList.size());
  for (const auto& item : Source->FList)
    if (item) copies.push_back(item->Clone());
  FList = std::move(copies);
}

void TVyObjectList::Swap(TVyObjectList& Other) {
  if (ItemClass() != Other.ItemClass()) throw EVyError(TVyErrorCode::seInvalidObjectClass);
  FList.swap(Other.FList);
}

} // namespace lorq
