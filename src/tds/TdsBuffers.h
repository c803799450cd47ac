#pragma once
// TDS message buffers: the growable write buffer that every request is built in, and the read
// stream that takes an answer's packets into 64 KB blocks (optionally fetched ahead on a thread).
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "rtl/Exception.h"
#include "rtl/Sync.h"
#include "rtl/Thread.h"
#include "rtl/Types.h"

static_assert(std::endian::native == std::endian::little,
              "the TDS buffers store values in native order, which must be little-endian");

namespace lorq {

class TBlob;
class TTDSContext;

inline constexpr Char SBVarByteSize[] = u"B_VARBYTE size %d exceeds max length %d";
inline constexpr Char SUSVarByteSize[] = u"US_VARBYTE size %d exceeds max length %d";
inline constexpr Char SUnexpectedEndOfMessage[] = u"Unexpected end of message";
inline constexpr Char SMessageTooLong[] = u"The server's message is longer than %d bytes";

// A growable byte array with a read offset and a write position.
class TTdsByteBuffer {
public:
  TTdsByteBuffer();
  virtual ~TTdsByteBuffer() = default;
  TTdsByteBuffer(const TTdsByteBuffer&) = delete;
  TTdsByteBuffer& operator=(const TTdsByteBuffer&) = delete;

  void Clear() { FReadOffset = FWritePosition = 0; }
  // Clear, and a buffer that grew above 32 KB goes back to 4 KB.
  void Reset();
  // Moves the unread bytes to the front once 32 KB or more have been consumed.
  virtual void Compact();
  void EnsureCapacity(int32_t Count) { EnsureCapacityAt(FWritePosition, Count); }
  void EnsureCapacityAt(int32_t Position, int32_t Count);
  void Grow(int64_t Needed);

  uint8_t* GetData() { return FData.get(); }
  const uint8_t* GetData() const { return FData.get(); }
  int32_t ReadOffset() const { return FReadOffset; }
  int32_t WritePosition() const { return FWritePosition; }
  int32_t Capacity() const { return FCapacity; }

protected:
  std::unique_ptr<uint8_t[]> FData;
  int32_t FReadOffset = 0;
  int32_t FWritePosition = 0;
  int32_t FCapacity = 0;
};

// Typed little-endian writers, raw writers and the B_/US_/L_VARBYTE length-prefixed forms.
class TTdsWriteBuffer : public TTdsByteBuffer {
public:
  TTdsWriteBuffer() = default;

  int32_t NullMarker() const { return FNullMarker; }

  // Moves the write position without writing; the capacity must already hold it.
  void Advance(int32_t Count);
  void AdvanceReadOffset(int32_t Count);
  // Copies Count bytes to an absolute position (growing the buffer); the write position stays.
  void WriteBytesAt(const void* Source, int32_t Count, int32_t Position);

  void WriteInt8(int8_t v) { Put(v); }
  void WriteUInt8(uint8_t v) { Put(v); }
  void WriteInt16(int16_t v) { Put(v); }
  void WriteUInt16(uint16_t v) { Put(v); }
  void WriteInt32(int32_t v) { Put(v); }
  void WriteUInt32(uint32_t v) { Put(v); }
  void WriteInt64(int64_t v) { Put(v); }
  void WriteUInt64(uint64_t v) { Put(v); }
  void WriteSingle(float v) { Put(v); }
  void WriteDouble(double v) { Put(v); }

  void WriteBytes(const TBytes& Data, int32_t Offset, int32_t Count);
  void WriteBytes(const void* Data, int32_t Count);
  void WriteUnicodeText(StringView Text);
  void WriteAnsiText(const AnsiString& Text);
  void WriteBlobData(const TBlob& Blob);

  // B_VARBYTE: a 1-byte length; Count must be at most 255.
  void WriteBVarBytes(const void* Data, int32_t Count);
  void WriteBVarBlob(const TBlob& Blob);
  void WriteBVarAnsiText(const AnsiString& Text);
  void WriteBVarUnicodeText(StringView Text);

  // US_VARBYTE: a 2-byte length. IsMax selects the PLP form in the packet writer.
  virtual void WriteUSVarBytesOrNull(const void* Data, int32_t Count, bool IsMax);
  virtual void WriteUSVarBlob(const TBlob* Blob, bool IsMax);
  virtual void WriteUSVarBytes(const void* Data, int32_t Count, bool IsMax);
  void WriteUSVarBytes(const TBytes& Data, bool IsMax) {
    WriteUSVarBytes(Data.data(), static_cast<int32_t>(Data.size()), IsMax);
  }
  void WriteUSVarBytes(const AnsiString& Data, bool IsMax) {
    WriteUSVarBytes(Data.data(), static_cast<int32_t>(Data.size()), IsMax);
  }
  virtual void WriteUSVarText(StringView Text, bool IsMax);

  // L_VARBYTE: a 4-byte length.
  virtual void WriteLVarBytes(const void* Data, int32_t Count);
  void WriteLVarBytes(const TBytes& Data) {
    WriteLVarBytes(Data.data(), static_cast<int32_t>(Data.size()));
  }
  void WriteLVarBytes(const AnsiString& Data) {
    WriteLVarBytes(Data.data(), static_cast<int32_t>(Data.size()));
  }
  virtual void WriteLVarText(StringView Text);
  void WriteLVarBytesOrNull(const void* Data, uint32_t Count);
  void WriteLVarBlob(const TBlob& Blob);

protected:
  template <class T> void Put(T v) {
    if (FWritePosition + static_cast<int64_t>(sizeof(T)) > FCapacity)
      Grow(static_cast<int64_t>(FWritePosition) + sizeof(T));
    std::memcpy(FData.get() + FWritePosition, &v, sizeof(T));
    FWritePosition += sizeof(T);
  }
  void WriteNullMarker16() { WriteUInt16(static_cast<uint16_t>(FNullMarker)); }

  int32_t FNullMarker = 0;
};

// Swap the byte order, for the big-endian fields of PRELOGIN and LOGINACK.
inline uint16_t SwapBytes(uint16_t v) {
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}
inline int16_t SwapBytes(int16_t v) {
  return static_cast<int16_t>(SwapBytes(uint16_t(v)));
}
inline uint32_t SwapBytes(uint32_t v) {
  return __builtin_bswap32(v);
}
inline int32_t SwapBytes(int32_t v) {
  return static_cast<int32_t>(__builtin_bswap32(uint32_t(v)));
}
inline uint64_t SwapBytes(uint64_t v) {
  return __builtin_bswap64(v);
}
inline int64_t SwapBytes(int64_t v) {
  return static_cast<int64_t>(__builtin_bswap64(uint64_t(v)));
}

// Drops the zero code units that pad the end of a text.
void TrimZeroChars(String& Text);

class TTdsReadAheadController;

// The payload of one answer in 64 KB blocks, with typed readers that cross packet and block
// boundaries. The stream pulls packets through its context; the read-ahead thread may append.
class TTdsReadStream {
public:
  static constexpr int32_t BlockPayload = 65532;

  explicit TTdsReadStream(TTDSContext* Context);
  ~TTdsReadStream();
  TTdsReadStream(const TTdsReadStream&) = delete;
  TTdsReadStream& operator=(const TTdsReadStream&) = delete;

  TTDSContext* Context() const { return FContext; }

  void Reset();
  // Stops a background fetch of this session, then Reset.
  void StopAndReset();
  // Takes the next packet of the answer into the blocks; True once the last packet was read.
  bool FetchPacket();
  // Reads the next packet and throws it away.
  bool DiscardPacket();
  void WaitForData();
  // Takes the rest of the answer in; with MaxSize >= 0 an answer longer than MaxSize bytes
  // raises ETdsError instead of being held whole.
  void FetchAll(int64_t MaxSize = -1);
  void SkipRest();
  bool HasData();

  void Skip(int64_t Count);
  void Read(void* Dest, int32_t Count);
  int8_t ReadInt8() { return static_cast<int8_t>(ReadUInt8()); }
  uint8_t ReadUInt8() {
    if (FBlockPosition < FBlockFill) return FBlockData[FBlockPosition++];
    return ReadUInt8Slow();
  }
  int16_t ReadInt16() { return Get<int16_t>(); }
  uint16_t ReadUInt16() { return Get<uint16_t>(); }
  int32_t ReadInt32() { return Get<int32_t>(); }
  uint32_t ReadUInt32() { return Get<uint32_t>(); }
  int64_t ReadInt64() { return Get<int64_t>(); }
  uint64_t ReadUInt64() { return Get<uint64_t>(); }
  float ReadSingle() { return Get<float>(); }
  double ReadDouble() { return Get<double>(); }

  TBytes ReadBVarBytes();
  TBytes ReadUSVarBytes();
  String ReadBVarText(bool IsAnsi);
  String ReadUSVarText(bool IsAnsi);
  // Length characters: bytes of the default code page when IsAnsi, else UTF-16 code units.
  String ReadString(int32_t Length, bool IsAnsi);

  // The next Count bytes where they lie whole in the current block (the position moves past
  // them; they stay valid until the next read), else null with nothing read.
  const uint8_t* ReadInPlace(int32_t Count) {
    if (FBlockFill - FBlockPosition < Count) return nullptr;
    const uint8_t* p = FBlockData + FBlockPosition;
    FBlockPosition += Count;
    return p;
  }
  // Reads Count bytes Offset bytes ahead without moving the position.
  void Peek(void* Dest, int32_t Count, int32_t Offset);
  uint8_t PeekUInt8();

  void SetMark(int64_t Position) { FMark = Position; }
  int64_t Mark() const { return FMark; }
  void SkipToMark();

  int64_t Position() const {
    return FBlockPosition + static_cast<int64_t>(FBlockIndex) * BlockPayload;
  }
  int64_t Size();
  // Blocks still held in memory (released ones not counted); for tests of the release rule.
  int32_t HeldBlocks();

private:
  struct TBlock {
    int32_t Count = 0;
    uint8_t Payload[BlockPayload];
  };
  template <class T> T Get() {
    T v;
    if (FBlockFill - FBlockPosition >= static_cast<int32_t>(sizeof(T))) {
      std::memcpy(&v, FBlockData + FBlockPosition, sizeof(T));
      FBlockPosition += sizeof(T);
    } else {
      Read(&v, sizeof(T));
    }
    return v;
  }
  uint8_t ReadUInt8Slow();
  void NextBlock();
  // Whether the answer is complete and every byte of it has been read.
  bool AtEndOfMessage();
  TTdsReadAheadController& Controller();
  void HandleSocketError(const class SocketException& E);

  TTDSContext* FContext;
  std::vector<std::unique_ptr<TBlock>> FBlocks;
  TBytes FScratchBuffer;
  TCriticalSection FLock;
  uint8_t* FBlockData = nullptr;
  int32_t FBlockFill = 0;
  int32_t FBlockIndex = 0;
  int32_t FBlockPosition = 0;
  int64_t FMark = -1;
  bool FReleaseConsumed = true;
};

// Fetches the packets of one answer while the caller reads it.
class TTdsReadAheadThread : public TThread {
public:
  TTdsReadAheadThread(std::shared_ptr<TCriticalSection> Lock, std::shared_ptr<TEvent> DoneEvent);
  ~TTdsReadAheadThread() override;

  // Called with the controller's lock held.
  void SetStream(TTdsReadStream* Stream);
  void Detach();
  TTdsReadStream* Stream() const { return FStream; }
  bool IsIdle() const { return !FWorkEvent.IsSet(); }
  // Raises a failure of the fetch once, on the calling thread.
  void RaiseStoredError();

protected:
  void Execute() override;
  void TerminatedSet() override { FWorkEvent.SetEvent(); }

private:
  std::shared_ptr<TCriticalSection> FLock;
  std::shared_ptr<TEvent> FDoneEvent;
  TEvent FWorkEvent{true, false};
  std::unique_ptr<Exception> FStoredError;
  TTdsReadStream* FStream = nullptr;
};

// One per session: serialises fetch steps between the reader and the read-ahead thread.
class TTdsReadAheadController {
public:
  TTdsReadAheadController();
  ~TTdsReadAheadController();

  void Start(TTdsReadStream& Stream);
  void Stop();
  void WaitForData(TTdsReadStream& Stream);
  void FetchAll(TTdsReadStream& Stream, int64_t MaxSize = -1);
  void SkipRest(TTdsReadStream& Stream);
  void FinishPending();
  bool HasThread() const { return FThread != nullptr; }

private:
  std::unique_ptr<TTdsReadAheadThread> FThread;
  std::shared_ptr<TCriticalSection> FLock;
  std::shared_ptr<TEvent> FDoneEvent;
};

} // namespace lorq
