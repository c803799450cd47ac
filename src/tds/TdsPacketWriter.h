#pragma once
// TTDS7PacketWriter: the write buffer in its TDS 7 form. Ordinary values of the 2-byte-length
// forms hold at most 8000 bytes (4000 characters); values of "max" types go out as one PLP chunk.
#include "tds/TdsBuffers.h"

namespace lorq {

class TTDS7PacketWriter : public TTdsWriteBuffer {
public:
  static constexpr int32_t MaxVarBytes = 8000;
  static constexpr int32_t MaxVarChars = 4000;

  TTDS7PacketWriter() { FNullMarker = -1; }

  void WriteUSVarBytesOrNull(const void* Data, int32_t Count, bool IsMax) override;
  void WriteUSVarBlob(const TBlob* Blob, bool IsMax) override;
  void WriteUSVarBytes(const void* Data, int32_t Count, bool IsMax) override;
  using TTdsWriteBuffer::WriteUSVarBytes;
  void WriteUSVarText(StringView Text, bool IsMax) override;

  // The PLP null: eight 0xFF bytes.
  void WritePlpNull() { WriteInt64(-1); }

private:
  void WritePlpHeader(int64_t Total);
  void WritePlpBytes(const void* Data, int32_t Count);
};

} // namespace lorq
