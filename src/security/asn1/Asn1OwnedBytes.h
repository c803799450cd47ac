#pragma once
// The codec's copy of a caller's bytes, which may hold key material: wiped when released, refilled
// in place by the next load of the same codec, and read by the value readers without a copy.
#include <typeinfo>

#include "rtl/Streams.h"
#include "security/platform/CryptoLib.h"

namespace lorq {

class TVyOwnedBytes final : public TBytesStream {
public:
  explicit TVyOwnedBytes(TBytes data) : TBytesStream(std::move(data)) {}
  ~TVyOwnedBytes() override { crypto::WipeBytes(FData); }

  // The next load's bytes in the same storage, as a new copy would hold them: what they do not
  // overwrite is wiped, and so is storage that has to grow. False, doing nothing, when the bytes
  // lie in this storage themselves.
  bool Refill(const uint8_t* p, size_t n) {
    const uint8_t* own = FData.data();
    if (own && !(p + n <= own || p >= own + FData.capacity())) return false;
    if (n > FData.capacity()) {
      crypto::WipeBytes(FData);
      FData.clear();
    } else if (n < FData.size()) {
      crypto::Wipe(FData.data() + n, FData.size() - n);
    }
    FData.assign(p, p + n);
    FPos = 0;
    return true;
  }

  // The n bytes at Start (within the data), leaving the position after them as Seek and
  // ReadBuffer would.
  const uint8_t* View(int64_t Start, int64_t n) {
    FPos = Start + n;
    return FData.data() + Start;
  }

  static TVyOwnedBytes* Of(TStream* s) {
    return s && typeid(*s) == typeid(TVyOwnedBytes) ? static_cast<TVyOwnedBytes*>(s) : nullptr;
  }
};

} // namespace lorq
