#pragma once
// The data store's blob as the TDS writers use it: a size, and content read from a position.
#include <cstdint>
#include <cstring>

#include "rtl/Types.h"

namespace lorq {

class TBlob {
public:
  virtual ~TBlob() = default;
  virtual int64_t Size() const = 0;
  // Copies up to Count bytes from Position into Dest; answers the number copied.
  virtual int64_t Read(int64_t Position, int64_t Count, void* Dest) const = 0;
};

// A blob over bytes in memory.
class TMemoryBlob : public TBlob {
public:
  TMemoryBlob() = default;
  explicit TMemoryBlob(TBytes Data) : FData(std::move(Data)) {}
  int64_t Size() const override { return static_cast<int64_t>(FData.size()); }
  int64_t Read(int64_t Position, int64_t Count, void* Dest) const override {
    if (Position < 0 || Count <= 0 || Position >= Size()) return 0;
    int64_t n = Size() - Position < Count ? Size() - Position : Count;
    std::memcpy(Dest, FData.data() + Position, static_cast<size_t>(n));
    return n;
  }
  TBytes& Data() { return FData; }

private:
  TBytes FData;
};

} // namespace lorq
