#pragma once
// A stream over bytes that is not a memory stream, so that the codec reads it through the stream
// and never straight from its storage (shared by the ASN.1 tests and the load fuzzer).
#include <algorithm>

#include "rtl/Streams.h"

namespace lorq::asn1test {

class TPlainStream : public TStream {
public:
  explicit TPlainStream(TBytes data) : FData(std::move(data)) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, GetSize() - FPos));
    if (n > 0) std::copy_n(FData.begin() + FPos, n, static_cast<uint8_t*>(buffer));
    FPos += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPos = origin == TSeekOrigin::soBeginning ? offset
           : origin == TSeekOrigin::soCurrent ? FPos + offset
                                              : GetSize() + offset;
    return FPos;
  }
  int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }

private:
  TBytes FData;
  int64_t FPos = 0;
};

} // namespace lorq::asn1test
