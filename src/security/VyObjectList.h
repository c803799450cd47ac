#pragma once
// The owning list of X.509 values. A subclass names the class of its items; items of any other
// class are refused.
#include <memory>
#include <vector>

#include "security/VyPersistent.h"

namespace lorq {

class TVyObjectList {
public:
  TVyObjectList() = default;
  TVyObjectList(const TVyObjectList&) = delete;
  TVyObjectList& operator=(const TVyObjectList&) = delete;
  virtual ~TVyObjectList() = default;

  // The class every item must be or descend from.
  virtual TVyPersistentClass ItemClass() const { return VyClassOf<TVyPersistent>(); }
  // Deep copy: clears this list and appends a clone of each item of Source, in order (null
  // entries skipped). Assigning a list to itself changes nothing; a null Source raises EVyError
  // seInvalidInputArgs.
  virtual void Assign(const TVyObjectList* Source);
  // Exchanges the items of two lists of one item class (no copy, nothing can fail); lists of
  // different item classes raise EVyError seInvalidObjectClass, both unchanged.
  void Swap(TVyObjectList& Other);

  int Count() const { return static_cast<int>(FList.size()); }
  // An index outside 0 .. Count - 1 raises ArgumentOutOfRangeException.
  TVyPersistent* Items(int Index) const;
  // The item takes ownership; the replaced item is released. Items are moved from their
  // owner only when they are accepted: a refused item (EVyError seInvalidObjectClass, the list
  // unchanged) stays with the caller.
  void SetItem(int Index, std::unique_ptr<TVyPersistent>&& Item);
  int Add(std::unique_ptr<TVyPersistent>&& Item);
  void Insert(int Index, std::unique_ptr<TVyPersistent>&& Item);
  // Index of that very object, -1 when absent.
  int IndexOf(const TVyPersistent* Item) const;
  // Removes and releases that object; returns the index it had, -1 when absent.
  int Remove(const TVyPersistent* Item);
  void Delete(int Index);
  void Clear() { FList.clear(); }

protected:
  void CheckItemClass(const TVyPersistent* Item) const;
  void CheckIndex(int Index, int Limit) const;

  std::vector<std::unique_ptr<TVyPersistent>> FList;
};

// A list of T items with typed access.
template <class T> class TVyObjectListOf : public TVyObjectList {
public:
  TVyPersistentClass ItemClass() const override { return VyClassOf<T>(); }
  T* Items(int Index) const { return static_cast<T*>(TVyObjectList::Items(Index)); }
};

} // namespace lorq
