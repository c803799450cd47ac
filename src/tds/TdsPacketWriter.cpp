/*
 * Writes variable-length values in one of two forms chosen by IsMax. The PLP form is an 8-byte
 * total, a 4-byte chunk length, the data and a 4-byte zero; otherwise the size is checked and the
 * base class writes the value.
 */
#include "tds/TdsPacketWriter.h"

#include "rtl/Format.h"
#include "tds/platform/MemData.h"

namespace lorq {

// Total length, then the whole value as one chunk; the chunk length 0 of an empty value is
// already the terminator.
void TTDS7PacketWriter::WritePlpHeader(int64_t Total) {
  // Checked before anything is written, as the chunk length below has only 32 bits.
  if (Total > INT32_MAX) throw Exception(u"TDS message too large");
  WriteInt64(Total);
  WriteInt32(static_cast<int32_t>(Total));
}

// Five bytes take 8 + 4 + 5 + 4 = 21 bytes; an empty value takes 12.
void TTDS7PacketWriter::WritePlpBytes(const void* Data, int32_t Count) {
  WritePlpHeader(Count);
  if (Count > 0) {
    WriteBytes(Data, Count);
    WriteInt32(0);
  }
}

void TTDS7PacketWriter::WriteUSVarBytesOrNull(const void* Data, int32_t Count, bool IsMax) {
  // Only a null pointer selects WritePlpNull; a non-null pointer with Count 0 is written as an
  // empty value.
  if (IsMax) return Data ? WritePlpBytes(Data, Count) : WritePlpNull();
  if (Count > MaxVarBytes) throw Exception(Format(SUSVarByteSize, Count, MaxVarBytes));
  TTdsWriteBuffer::WriteUSVarBytesOrNull(Data, Count, IsMax);
}

void TTDS7PacketWriter::WriteUSVarBlob(const TBlob* Blob, bool IsMax) {
  if (IsMax) {
    if (!Blob) return WritePlpNull();
    int64_t size = Blob->Size();
    WritePlpHeader(size);
    if (size > 0) {
      // The chunk length promised above must match what the blob delivers.
      int32_t before = FWritePosition;
      WriteBlobData(*Blob);
      LORQ_ASSERT(FWritePosition - before == size);
      WriteInt32(0);
    }
    return;
  }
  // A null blob counts as size 0 here and is passed on to the base class as null.
  int64_t size = Blob ? Blob->Size() : 0;
  if (size > MaxVarBytes) throw Exception(Format(SUSVarByteSize, size, MaxVarBytes));
  TTdsWriteBuffer::WriteUSVarBlob(Blob, IsMax);
}

// Unlike WriteUSVarBytesOrNull, this makes no null test: with IsMax, a null pointer and Count 0
// give an empty value.
void TTDS7PacketWriter::WriteUSVarBytes(const void* Data, int32_t Count, bool IsMax) {
  if (IsMax) return WritePlpBytes(Data, Count);
  if (Count > MaxVarBytes) throw Exception(Format(SUSVarByteSize, Count, MaxVarBytes));
  TTdsWriteBuffer::WriteUSVarBytes(Data, Count, IsMax);
}

void TTDS7PacketWriter::WriteUSVarText(StringView Text, bool IsMax) {
  if (IsMax) {
    // PLP lengths count bytes, two per code unit; this limit keeps the doubled size within
    // int32_t.
    if (Text.size() > static_cast<size_t>(INT32_MAX / 2)) throw Exception(u"TDS message too large");
    return WritePlpBytes(Text.data(), static_cast<int32_t>(Text.size() * 2));
  }
  if (Text.size() > static_cast<size_t>(MaxVarChars))
    throw Exception(Format(SUSVarByteSize, static_cast<int64_t>(Text.size()), MaxVarChars));
  TTdsWriteBuffer::WriteUSVarText(Text, IsMax);
}

} // namespace lorq
