#pragma once
// The data store's value objects as the TDS writers and the record store use them:
// TSharedObject (an object with an intrusive reference count, so a record can hold it in one
// word), TBlob (a large value: a size and content read from a position) and TMemoryBlob (a blob
// over bytes in memory, holding 8-bit or UTF-16 text or raw bytes).
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

#include "rtl/Encoding.h"
#include "rtl/Types.h"

namespace lorq {

// Created with one reference, which its creator owns; Release frees it with the last one.
class TSharedObject {
public:
  TSharedObject() = default;
  TSharedObject(const TSharedObject&) = delete;
  TSharedObject& operator=(const TSharedObject&) = delete;
  virtual ~TSharedObject() = default;
  void AddRef() const { FRefCount.fetch_add(1, std::memory_order_relaxed); }
  void Release() const {
    if (FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int RefCount() const { return FRefCount.load(std::memory_order_acquire); }

private:
  mutable std::atomic<int> FRefCount{1};
};

class TBlob : public TSharedObject {
public:
  virtual int64_t Size() const = 0;
  // Copies up to Count bytes from Position into Dest; answers the number copied.
  virtual int64_t Read(int64_t Position, int64_t Count, void* Dest) const = 0;
  // True when the content is UTF-16LE text.
  virtual bool IsUnicode() const { return false; }
  // True when no value was ever written (a NULL, as opposed to an empty value).
  virtual bool IsNull() const { return false; }
};

// A blob over bytes in memory.
class TMemoryBlob : public TBlob {
public:
  TMemoryBlob() = default;
  explicit TMemoryBlob(TBytes Data, bool Unicode = false)
      : FData(std::move(Data)), FUnicode(Unicode), FAssigned(true) {}
  int64_t Size() const override { return static_cast<int64_t>(FData.size()); }
  int64_t Read(int64_t Position, int64_t Count, void* Dest) const override {
    if (Position < 0 || Count <= 0 || Position >= Size()) return 0;
    int64_t n = Size() - Position < Count ? Size() - Position : Count;
    std::memcpy(Dest, FData.data() + Position, static_cast<size_t>(n));
    return n;
  }
  bool IsUnicode() const override { return FUnicode; }
  void SetIsUnicode(bool Value) { FUnicode = Value; }
  bool IsNull() const override { return !FAssigned; }
  // Writable content; asking for it counts as assigning a value.
  TBytes& Data() {
    FAssigned = true;
    return FData;
  }
  const TBytes& Bytes() const { return FData; }
  void Clear() {
    FData.clear();
    FAssigned = false;
  }
  // The content as text: UTF-16LE when Unicode, else 8-bit text in the ANSI code page.
  String AsWideString() const {
    if (!FUnicode) return TEncoding::ANSI().GetString(FData.data(), FData.size());
    String s(FData.size() / 2, u'\0');
    if (!s.empty()) std::memcpy(s.data(), FData.data(), s.size() * 2);
    return s;
  }
  AnsiString AsAnsiString() const {
    if (FUnicode) {
      TBytes b = TEncoding::ANSI().GetBytes(AsWideString());
      return AnsiString(b.begin(), b.end());
    }
    return AnsiString(FData.begin(), FData.end());
  }
  void SetAsWideString(StringView Value) {
    FAssigned = true;
    if (FUnicode) {
      FData.resize(Value.size() * 2);
      if (!Value.empty()) std::memcpy(FData.data(), Value.data(), FData.size());
    } else {
      FData = TEncoding::ANSI().GetBytes(Value);
    }
  }
  void SetAsAnsiString(std::string_view Value) {
    if (FUnicode) {
      SetAsWideString(TEncoding::ANSI().GetString(reinterpret_cast<const uint8_t*>(Value.data()),
                                                  Value.size()));
      return;
    }
    FAssigned = true;
    FData.assign(Value.begin(), Value.end());
  }

private:
  TBytes FData;
  bool FUnicode = false;
  bool FAssigned = false;
};

// An owning reference to a shared object (one AddRef/Release pair per holder).
template <class T> class TSharedRef {
public:
  TSharedRef() = default;
  // Takes over the creator's reference.
  static TSharedRef Adopt(T* p) {
    TSharedRef r;
    r.FPtr = p;
    return r;
  }
  // Adds a reference of its own.
  static TSharedRef Share(T* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }
  TSharedRef(const TSharedRef& o) : FPtr(o.FPtr) {
    if (FPtr) FPtr->AddRef();
  }
  TSharedRef(TSharedRef&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  TSharedRef& operator=(TSharedRef o) noexcept {
    std::swap(FPtr, o.FPtr);
    return *this;
  }
  ~TSharedRef() {
    if (FPtr) FPtr->Release();
  }
  T* get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  T& operator*() const { return *FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }

private:
  T* FPtr = nullptr;
};

} // namespace lorq
