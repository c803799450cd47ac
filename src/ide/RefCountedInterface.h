#pragma once
// Reference-counted interfaces as the IDE hands them out: every interface derives (virtually)
// from IInterface, which carries an intrusive reference count; TIntf<T> holds a reference, and
// Supports<I>() is the typed query that takes the place of asking for an interface by GUID.
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace lorq {

class IInterface {
public:
  IInterface() = default;
  IInterface(const IInterface&) = delete;
  IInterface& operator=(const IInterface&) = delete;
  virtual ~IInterface() = default;

  void _AddRef() const { ++FRefCount; }
  // Frees the object when the last reference goes.
  void _Release() const {
    if (--FRefCount == 0) delete this;
  }
  int RefCount() const { return FRefCount; }
  // Another object that answers for this one with the interface of that type (the way one
  // services object hands out several), or none; Supports asks it when the object itself
  // does not implement the interface.
  virtual IInterface* QueryInterface(const std::type_info&) const { return nullptr; }

private:
  mutable int FRefCount = 0;
};

template <class T> class TIntf {
public:
  TIntf() = default;
  TIntf(std::nullptr_t) {}
  TIntf(T* p) : FPtr(p) {
    if (FPtr) FPtr->_AddRef();
  }
  TIntf(const TIntf& o) : TIntf(o.FPtr) {}
  TIntf(TIntf&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  template <class U, std::enable_if_t<std::is_convertible_v<U*, T*>, int> = 0>
  TIntf(const TIntf<U>& o) : TIntf(o.Get()) {}
  ~TIntf() {
    if (FPtr) FPtr->_Release();
  }
  TIntf& operator=(TIntf o) noexcept {
    std::swap(FPtr, o.FPtr);
    return *this;
  }

  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  T& operator*() const { return *FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  bool operator==(const TIntf& o) const { return FPtr == o.FPtr; }
  bool operator==(std::nullptr_t) const { return FPtr == nullptr; }

private:
  T* FPtr = nullptr;
};

// The object behind p as interface I, or none when it does not implement I.
template <class I, class T> TIntf<I> Supports(T* p) {
  if (!p) return {};
  if (auto* i = dynamic_cast<I*>(p)) return TIntf<I>(i);
  return TIntf<I>(dynamic_cast<I*>(p->QueryInterface(typeid(I))));
}
template <class I, class T> TIntf<I> Supports(const TIntf<T>& p) {
  return Supports<I>(p.Get());
}

} // namespace lorq
