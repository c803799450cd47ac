/*
 * Builds outgoing TDS messages in one growing buffer and receives incoming ones as a list of
 * fixed-size blocks. A reader takes bytes from the current block; when they run out, NextBlock
 * asks the session's read-ahead controller, which fetches a packet itself or waits for its
 * background thread to append one. The stream's own lock guards the block list and the published
 * counts, while the lock shared by controller and thread lets one side at a time fetch packets.
 * Start gives a stream to the thread; Stop and the bulk operations detach it under that lock
 * before they go on. Transport errors met by the thread are stored and raised later on the
 * reader's side.
 */
#include "tds/TdsBuffers.h"

#include <algorithm>
#include <thread>

#include "common/vio/VioStream.h"
#include "rtl/Encoding.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "tds/platform/MemData.h"
#include "tds/platform/TdsProtocol.h"

namespace lorq {

// ---- TTdsByteBuffer -----------------------------------------------------------------------------

static constexpr int32_t InitialCapacity = 4096;
// Serves two limits: Reset gives up a buffer larger than this, and Compact waits until this many
// bytes have been read.
static constexpr int32_t ShrinkAbove = 32768;

TTdsByteBuffer::TTdsByteBuffer()
    : FData(std::make_unique<uint8_t[]>(InitialCapacity)), FCapacity(InitialCapacity) {}

void TTdsByteBuffer::Reset() {
  Clear();
  if (FCapacity > ShrinkAbove) {
    FData = std::make_unique<uint8_t[]>(InitialCapacity);
    FCapacity = InitialCapacity;
  }
}

// Moves the unread bytes to the front, but only after 32768 bytes were consumed, so that small
// reads do not pay for a move each time. With 40000 read and 50000 written, 10000 bytes move and
// the write position becomes 10000.
void TTdsByteBuffer::Compact() {
  if (FReadOffset < ShrinkAbove) return;
  std::memmove(FData.get(), FData.get() + FReadOffset, FWritePosition - FReadOffset);
  FWritePosition -= FReadOffset;
  FReadOffset = 0;
}

void TTdsByteBuffer::EnsureCapacityAt(int32_t Position, int32_t Count) {
  // The sum is made in 64 bits; two large 32-bit values would overflow before Grow could refuse
  // them.
  Grow(static_cast<int64_t>(Position) + Count);
}

// Doubles the capacity, or takes Needed where that is more: from 4096, a need of 5000 gives 8192
// and a need of 20000 gives 20000. Pointers into FData are invalid after growth.
void TTdsByteBuffer::Grow(int64_t Needed) {
  if (Needed <= FCapacity) return;
  // A message cannot exceed what 32-bit offsets address.
  if (Needed > INT32_MAX) throw Exception(u"TDS message too large");
  int64_t cap = static_cast<int64_t>(FCapacity) * 2;
  if (cap < Needed) cap = Needed;
  if (cap > INT32_MAX) cap = INT32_MAX;
  auto data = std::make_unique<uint8_t[]>(static_cast<size_t>(cap));
  // Only bytes below FWritePosition are carried over. Data placed beyond it by WriteBytesAt is
  // lost if the buffer grows before the position has moved past it.
  std::memcpy(data.get(), FData.get(), FWritePosition);
  FData = std::move(data);
  FCapacity = static_cast<int32_t>(cap);
}

// ---- TTdsWriteBuffer ----------------------------------------------------------------------------

void TTdsWriteBuffer::Advance(int32_t Count) {
  // For bytes a caller has put straight into the buffer: the room must be reserved beforehand, as
  // nothing grows here.
  LORQ_ASSERT(Count >= 0 && static_cast<int64_t>(FWritePosition) + Count <= FCapacity);
  FWritePosition += Count;
}

void TTdsWriteBuffer::AdvanceReadOffset(int32_t Count) {
  LORQ_ASSERT(Count >= 0 && static_cast<int64_t>(FReadOffset) + Count <= FWritePosition);
  FReadOffset += Count;
}

// Writes at a given position and leaves FWritePosition alone, so a field written earlier can be
// filled in later.
void TTdsWriteBuffer::WriteBytesAt(const void* Source, int32_t Count, int32_t Position) {
  LORQ_ASSERT(Position >= 0 && Count >= 0);
  EnsureCapacityAt(Position, Count);
  if (Count > 0) std::memcpy(FData.get() + Position, Source, Count);
}

void TTdsWriteBuffer::WriteBytes(const TBytes& Data, int32_t Offset, int32_t Count) {
  LORQ_ASSERT(Offset >= 0 && Count >= 0 &&
              static_cast<size_t>(Offset) + static_cast<size_t>(Count) <= Data.size());
  WriteBytes(Data.data() + Offset, Count);
}

void TTdsWriteBuffer::WriteBytes(const void* Data, int32_t Count) {
  LORQ_ASSERT(Count >= 0);
  // Returning early means memcpy is not reached with a null pointer when there is nothing to
  // write.
  if (Count == 0) return;
  EnsureCapacity(Count);
  std::memcpy(FData.get() + FWritePosition, Data, Count);
  FWritePosition += Count;
}

void TTdsWriteBuffer::WriteUnicodeText(StringView Text) {
  // Each character takes two bytes, so the limit is half of INT32_MAX and has to be tested before
  // the size is doubled and narrowed.
  if (Text.size() > static_cast<size_t>(INT32_MAX / 2)) throw Exception(u"TDS message too large");
  WriteBytes(Text.data(), static_cast<int32_t>(Text.size() * 2));
}

void TTdsWriteBuffer::WriteAnsiText(const AnsiString& Text) {
  if (Text.size() > static_cast<size_t>(INT32_MAX)) throw Exception(u"TDS message too large");
  WriteBytes(Text.data(), static_cast<int32_t>(Text.size()));
}

void TTdsWriteBuffer::WriteBlobData(const TBlob& Blob) {
  int64_t size = Blob.Size();
  if (size > INT32_MAX - FWritePosition) throw Exception(u"TDS message too large");
  EnsureCapacity(static_cast<int32_t>(size));
  int64_t got = Blob.Read(0, size, FData.get() + FWritePosition);
  // The position moves by what Read reported, held between 0 and size, so a negative result cannot
  // move it back.
  FWritePosition += static_cast<int32_t>(std::clamp<int64_t>(got, 0, size));
}

void TTdsWriteBuffer::WriteBVarBytes(const void* Data, int32_t Count) {
  LORQ_ASSERT(Count >= 0 && Count <= 255);
  WriteUInt8(static_cast<uint8_t>(Count));
  if (Count >= 1) WriteBytes(Data, Count);
}

void TTdsWriteBuffer::WriteBVarBlob(const TBlob& Blob) {
  int64_t size = Blob.Size();
  if (size >= 256) throw Exception(Format(SBVarByteSize, size, 255));
  WriteUInt8(static_cast<uint8_t>(size));
  if (size > 0) WriteBlobData(Blob);
}

void TTdsWriteBuffer::WriteBVarAnsiText(const AnsiString& Text) {
  LORQ_ASSERT(Text.size() <= 255);
  WriteBVarBytes(Text.data(), static_cast<int32_t>(Text.size()));
}

void TTdsWriteBuffer::WriteBVarUnicodeText(StringView Text) {
  // The length byte counts bytes, not characters: 127 characters make 254, while 128 would make
  // 256 and no longer fit.
  LORQ_ASSERT(Text.size() <= 127);
  WriteBVarBytes(Text.data(), static_cast<int32_t>(Text.size() * 2));
}

// Zero bytes are written as the NULL marker. WriteUSVarBytes writes a length of 0 instead, which
// keeps an empty value apart from NULL, so the two are not interchangeable.
void TTdsWriteBuffer::WriteUSVarBytesOrNull(const void* Data, int32_t Count, bool) {
  if (Count >= 65536) throw Exception(Format(SUSVarByteSize, Count, 65535));
  if (Count > 0) {
    WriteUInt16(static_cast<uint16_t>(Count));
    WriteBytes(Data, Count);
  } else {
    WriteNullMarker16();
  }
}

void TTdsWriteBuffer::WriteUSVarBlob(const TBlob* Blob, bool) {
  // A missing blob counts as size 0 and is written as NULL, just like an empty one.
  int64_t size = Blob ? Blob->Size() : 0;
  if (size >= 65536) throw Exception(Format(SUSVarByteSize, size, 65535));
  if (size > 0) {
    WriteUInt16(static_cast<uint16_t>(size));
    WriteBlobData(*Blob);
  } else {
    WriteNullMarker16();
  }
}

void TTdsWriteBuffer::WriteUSVarBytes(const void* Data, int32_t Count, bool) {
  if (Count >= 65536) throw Exception(Format(SUSVarByteSize, Count, 65535));
  WriteUInt16(static_cast<uint16_t>(Count));
  if (Count >= 1) WriteBytes(Data, Count);
}

void TTdsWriteBuffer::WriteUSVarText(StringView Text, bool) {
  // The 16-bit length counts bytes, so 32767 characters, or 65534 bytes, are the most that fit.
  int64_t bytes = static_cast<int64_t>(Text.size()) * 2;
  if (bytes >= 65536) throw Exception(Format(SUSVarByteSize, bytes, 65535));
  WriteUInt16(static_cast<uint16_t>(bytes));
  WriteUnicodeText(Text);
}

void TTdsWriteBuffer::WriteLVarBytes(const void* Data, int32_t Count) {
  LORQ_ASSERT(Count >= 0);
  WriteInt32(Count);
  if (Count >= 1) WriteBytes(Data, Count);
}

void TTdsWriteBuffer::WriteLVarText(StringView Text) {
  if (Text.size() > static_cast<size_t>(INT32_MAX / 2)) throw Exception(u"TDS message too large");
  WriteInt32(static_cast<int32_t>(Text.size() * 2));
  WriteUnicodeText(Text);
}

void TTdsWriteBuffer::WriteLVarBytesOrNull(const void* Data, uint32_t Count) {
  if (Count > 0) {
    if (Count > static_cast<uint32_t>(INT32_MAX)) throw Exception(u"TDS message too large");
    WriteUInt32(Count);
    WriteBytes(Data, static_cast<int32_t>(Count));
  } else {
    WriteInt32(FNullMarker);
  }
}

void TTdsWriteBuffer::WriteLVarBlob(const TBlob& Blob) {
  int64_t size = Blob.Size();
  if (size > 0) {
    if (size > INT32_MAX) throw Exception(u"TDS message too large");
    WriteInt32(static_cast<int32_t>(size));
    WriteBlobData(Blob);
  } else {
    WriteInt32(FNullMarker);
  }
}

// Removes zeros at the end only; one between other characters stays.
void TrimZeroChars(String& Text) {
  size_t n = Text.size();
  while (n > 0 && Text[n - 1] == 0)
    --n;
  Text.resize(n);
}

// ---- TTdsReadStream -----------------------------------------------------------------------------

TTdsReadStream::TTdsReadStream(TTDSContext* Context) : FContext(Context) {
  // The list holds at least one block from here on; FBlocks.back() and the current-block accesses
  // depend on that.
  FBlocks.push_back(std::make_unique<TBlock>());
  FBlockData = FBlocks[0]->Payload;
}

TTdsReadStream::~TTdsReadStream() {
  Reset();
}

// Drops all received data but keeps block 0 for reuse. That block is still there because NextBlock
// releases only blocks from index 1 up.
void TTdsReadStream::Reset() {
  TLockGuard g(FLock);
  FMark = -1;
  FBlocks.resize(1);
  FBlocks[0]->Count = 0;
  FBlockData = FBlocks[0]->Payload;
  FBlockFill = FBlockIndex = FBlockPosition = 0;
}

TTdsReadAheadController& TTdsReadStream::Controller() {
  return FContext->Session()->ReadAhead();
}

void TTdsReadStream::StopAndReset() {
  // Stopping comes first: it waits for a packet being fetched, so the thread is not still writing
  // into a block that Reset frees.
  Controller().Stop();
  Reset();
}

// Appends the payload of one packet to the blocks and returns true once the message is complete.
// The controller and its thread call it with their shared lock held, so there is one writer at a
// time.
bool TTdsReadStream::FetchPacket() {
  if (FContext->EndOfMessage()) return true;
  int32_t payload = 0;
  bool last = false;
  FContext->ReadPacketHeader(payload, last);
  if (payload >= 1) {
    TBlock* block;
    int32_t count;
    {
      // The list is locked just long enough to find the tail block. Its bytes are then filled
      // without the lock, which is sound because the reader stays on the tail until a later block
      // exists.
      TLockGuard g(FLock);
      block = FBlocks.back().get();
      count = block->Count;
    }
    for (;;) {
      int32_t n;
      // The tail is filled before a new block is added: with 100 bytes free, a payload of 300 puts
      // 100 there and the rest in fresh blocks. Size and NextBlock rely on all blocks but the last
      // being full.
      int32_t free = BlockPayload - count;
      if (free < 1) {
        // Not zeroed: only the bytes read into it are ever read from it.
        auto fresh = std::make_unique_for_overwrite<TBlock>();
        n = std::min(payload, BlockPayload);
        FContext->ReadPacketData(fresh->Payload, n, last);
        count = n;
        block = fresh.get();
        TLockGuard g(FLock);
        fresh->Count = n;
        FBlocks.push_back(std::move(fresh));
      } else {
        n = std::min(payload, free);
        FContext->ReadPacketData(block->Payload + count, n, last);
        count += n;
        TLockGuard g(FLock);
        // The count is published after the bytes are in place, so the reader cannot see a count
        // that covers bytes still on their way.
        block->Count = count;
      }
      if (n >= payload) break;
      payload -= n;
    }
  }
  FContext->SetLastPacketReceived(last);
  return last;
}

// Reads a packet to keep the transport in step but adds nothing to the blocks. The scratch buffer
// is made at least one packet size long so that it seldom grows.
bool TTdsReadStream::DiscardPacket() {
  if (FContext->EndOfMessage()) return true;
  int32_t payload = 0;
  bool last = false;
  FContext->ReadPacketHeader(payload, last);
  if (payload > static_cast<int32_t>(FScratchBuffer.size()))
    FScratchBuffer.resize(std::max<int32_t>(payload, FContext->Session()->PacketSize()));
  if (payload > 0) FContext->ReadPacketData(FScratchBuffer.data(), payload, last);
  FContext->SetLastPacketReceived(last);
  return last;
}

void TTdsReadStream::HandleSocketError(const SocketException& E) {
  // The answer cannot go on after a transport failure: it is over, so a reader that still
  // wants bytes gets the end-of-message error instead of asking the transport again.
  FContext->SetLastPacketReceived(true);
  FContext->Session()->DoError(E.ErrorCode(), E.Message(), FContext->Sender());
}

// May return without new bytes, so callers have to look again.
void TTdsReadStream::WaitForData() {
  try {
    Controller().WaitForData(*this);
  } catch (const SocketException& e) {
    HandleSocketError(e);
  }
}

void TTdsReadStream::FetchAll(int64_t MaxSize) {
  try {
    Controller().FetchAll(*this, MaxSize);
  } catch (const SocketException& e) {
    HandleSocketError(e);
  }
}

void TTdsReadStream::SkipRest() {
  try {
    Controller().SkipRest(*this);
  } catch (const SocketException& e) {
    HandleSocketError(e);
  }
}

bool TTdsReadStream::HasData() {
  // The position and fill belong to the reader and need no lock; the block list and counts are
  // shared with the fetching thread and do.
  if (FBlockPosition < FBlockFill) return true;
  TLockGuard g(FLock);
  if (static_cast<size_t>(FBlockIndex) + 1 < FBlocks.size()) return true;
  return FBlocks[FBlockIndex]->Count > FBlockPosition;
}

bool TTdsReadStream::AtEndOfMessage() {
  if (!FContext->EndOfMessage()) return false;
  // The flag is set after the last count is published, so the counts read now are final.
  TLockGuard g(FLock);
  return static_cast<size_t>(FBlockIndex) + 1 >= FBlocks.size() &&
         FBlocks[FBlockIndex]->Count <= FBlockPosition;
}

// Called when the current fill is used up. It takes over bytes newly published in this block,
// waits for more, or steps to the next block. It can return with nothing new, which is why its
// callers loop.
void TTdsReadStream::NextBlock() {
  int32_t k;
  size_t n;
  {
    TLockGuard g(FLock);
    k = FBlocks[FBlockIndex]->Count;
    n = FBlocks.size();
  }
  // FBlockFill is the reader's own copy of the count, so bytes may have been added since it was
  // taken.
  if (FBlockFill < k) {
    FBlockFill = k;
    return;
  }
  // A block with room left is the tail, so the next bytes arrive in it and not in a new block.
  if (k < BlockPayload) {
    if (AtEndOfMessage()) throw ETdsError(SUnexpectedEndOfMessage);
    WaitForData();
    TLockGuard g(FLock);
    FBlockFill = FBlocks[FBlockIndex]->Count;
    return;
  }
  if (static_cast<size_t>(FBlockIndex) + 1 >= n) {
    if (AtEndOfMessage()) throw ETdsError(SUnexpectedEndOfMessage);
    WaitForData();
  }
  TLockGuard g(FLock);
  // The wait may have ended without a new block; then nothing changes and the caller tries again.
  if (static_cast<size_t>(FBlockIndex) + 1 < FBlocks.size()) {
    // The released block leaves a null entry, so later indexes and Size stay right.
    if (FReleaseConsumed && FBlockIndex >= 1) FBlocks[FBlockIndex].reset();
    ++FBlockIndex;
    FBlockData = FBlocks[FBlockIndex]->Payload;
    FBlockFill = FBlocks[FBlockIndex]->Count;
    FBlockPosition = 0;
  }
}

uint8_t TTdsReadStream::ReadUInt8Slow() {
  while (FBlockPosition >= FBlockFill)
    NextBlock();
  return FBlockData[FBlockPosition++];
}

void TTdsReadStream::Skip(int64_t Count) {
  while (Count > 0) {
    if (FBlockPosition >= FBlockFill) {
      NextBlock();
      continue;
    }
    int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, FBlockFill - FBlockPosition));
    FBlockPosition += n;
    Count -= n;
  }
}

void TTdsReadStream::Read(void* Dest, int32_t Count) {
  auto* d = static_cast<uint8_t*>(Dest);
  while (Count > 0) {
    if (FBlockPosition >= FBlockFill) {
      NextBlock();
      continue;
    }
    int32_t n = std::min(Count, FBlockFill - FBlockPosition);
    std::memcpy(d, FBlockData + FBlockPosition, n);
    FBlockPosition += n;
    d += n;
    Count -= n;
  }
}

TBytes TTdsReadStream::ReadBVarBytes() {
  TBytes b(ReadUInt8());
  if (!b.empty()) Read(b.data(), static_cast<int32_t>(b.size()));
  return b;
}

TBytes TTdsReadStream::ReadUSVarBytes() {
  TBytes b(ReadUInt16());
  if (!b.empty()) Read(b.data(), static_cast<int32_t>(b.size()));
  return b;
}

String TTdsReadStream::ReadBVarText(bool IsAnsi) {
  return ReadString(ReadUInt8(), IsAnsi);
}

String TTdsReadStream::ReadUSVarText(bool IsAnsi) {
  return ReadString(ReadUInt16(), IsAnsi);
}

// Length means bytes for ANSI text and characters otherwise, so a Length of 5 consumes 5 or 10
// bytes. Trailing zeros are trimmed from the UTF-16 form only.
String TTdsReadStream::ReadString(int32_t Length, bool IsAnsi) {
  if (Length < 1) return String();
  if (IsAnsi) {
    TBytes b(Length);
    Read(b.data(), Length);
    return TEncoding::Default().GetString(b);
  }
  String s(static_cast<size_t>(Length), u'\0');
  Read(s.data(), Length * 2);
  TrimZeroChars(s);
  return s;
}

// Reads ahead through the normal Skip and Read and then puts the position back, also after an
// exception. Releasing is off meanwhile, since the block to return to could otherwise be freed.
// Blocks fetched on the way stay for the real read.
void TTdsReadStream::Peek(void* Dest, int32_t Count, int32_t Offset) {
  uint8_t* data = FBlockData;
  int32_t fill = FBlockFill, index = FBlockIndex, pos = FBlockPosition;
  FReleaseConsumed = false;
  auto restore = [&] {
    FBlockData = data;
    FBlockFill = fill;
    FBlockIndex = index;
    FBlockPosition = pos;
    FReleaseConsumed = true;
  };
  try {
    if (Offset >= 1) Skip(Offset);
    Read(Dest, Count);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

uint8_t TTdsReadStream::PeekUInt8() {
  if (FBlockPosition < FBlockFill) return FBlockData[FBlockPosition];
  uint8_t v;
  Peek(&v, 1, 0);
  return v;
}

// Moves forward to the mark, never back: a position already past it stays. The mark is cleared
// before skipping, so it is used once even if Skip throws.
void TTdsReadStream::SkipToMark() {
  if (FMark < 0) return;
  int64_t n = FMark - Position();
  FMark = -1;
  if (n >= 1) Skip(n);
}

// Counts all bytes received since Reset, including those in blocks already released: with three
// entries and 10 bytes in the last, it is two full payloads plus 10.
int64_t TTdsReadStream::Size() {
  TLockGuard g(FLock);
  return FBlocks.back()->Count + static_cast<int64_t>(FBlocks.size() - 1) * BlockPayload;
}

int32_t TTdsReadStream::HeldBlocks() {
  TLockGuard g(FLock);
  return static_cast<int32_t>(
      std::count_if(FBlocks.begin(), FBlocks.end(), [](const auto& b) { return b != nullptr; }));
}

// ---- TTdsReadAheadThread ------------------------------------------------------------------------

TTdsReadAheadThread::TTdsReadAheadThread(std::shared_ptr<TCriticalSection> Lock,
                                         std::shared_ptr<TEvent> DoneEvent)
    : FLock(std::move(Lock)), FDoneEvent(std::move(DoneEvent)) {}

TTdsReadAheadThread::~TTdsReadAheadThread() {
  TerminateAndWait();
}

// The callers hold the shared lock here and in Detach, so the stream does not change while a
// packet is being fetched.
void TTdsReadAheadThread::SetStream(TTdsReadStream* Stream) {
  FStream = Stream;
  FWorkEvent.SetEvent();
}

void TTdsReadAheadThread::Detach() {
  FWorkEvent.ResetEvent();
  FStream = nullptr;
}

void TTdsReadAheadThread::RaiseStoredError() {
  if (!FStoredError) return;
  // Moved out before raising, so a stored error is reported once.
  std::unique_ptr<Exception> e = std::move(FStoredError);
  e->Raise();
}

// Fetches one packet per turn and gives up the lock in between, which lets a reader or Stop get
// in. After Detach the reset work event parks the thread until the next SetStream.
void TTdsReadAheadThread::Execute() {
  for (;;) {
    if (FWorkEvent.WaitFor(INFINITE) != TWaitResult::wrSignaled) continue;
    {
      TLockGuard g(*FLock);
      if (Terminated()) break;
      // Stays true when FetchPacket throws, so a failed stream is detached and the error waits in
      // FStoredError.
      bool done = true;
      if (FStream) {
        try {
          done = FStream->FetchPacket();
        } catch (const Exception& e) {
          FStoredError = e.Clone();
        } catch (const std::exception& e) {
          FStoredError = std::make_unique<Exception>(Utf8ToString(e.what()));
        }
      }
      if (done) Detach();
    }
    // Signalled once the lock is free: a reader woken while the lock was still held would find
    // it taken, wait again, and no further signal might come.
    FDoneEvent->SetEvent();
  }
  // The last signal keeps a reader from waiting for a thread that has ended.
  FDoneEvent->SetEvent();
}

// ---- TTdsReadAheadController --------------------------------------------------------------------

TTdsReadAheadController::TTdsReadAheadController()
    : FLock(std::make_shared<TCriticalSection>()), FDoneEvent(std::make_shared<TEvent>(false)) {}

TTdsReadAheadController::~TTdsReadAheadController() {
  if (!FThread) return;
  {
    TLockGuard g(*FLock);
    FThread->Terminate();
    // Serves here to wake the thread from its endless wait, so that it sees the termination flag
    // set just before.
    FThread->SetStream(nullptr);
    FDoneEvent->SetEvent();
  }
  // The lock must be free by now: the thread needs it to check for termination, and waiting with
  // it held would block both.
  FThread->WaitFor();
}

void TTdsReadAheadController::Start(TTdsReadStream& Stream) {
  TLockGuard g(*FLock);
  if (!FThread) {
    FThread = std::make_unique<TTdsReadAheadThread>(FLock, FDoneEvent);
    FThread->Start();
  }
  FThread->SetStream(&Stream);
  // Clears a signal left from earlier work, which would let the next wait return at once.
  FDoneEvent->ResetEvent();
}

void TTdsReadAheadController::Stop() {
  // Taking the lock waits until a packet in progress is complete.
  TLockGuard g(*FLock);
  if (FThread) FThread->Detach();
  FDoneEvent->SetEvent();
}

// With the lock free and no work pending, the caller fetches a packet itself. With the lock taken,
// a fetch is under way and its signal is awaited. With work pending between packets, the caller
// just yields and comes back through NextBlock.
void TTdsReadAheadController::WaitForData(TTdsReadStream& Stream) {
  if (FLock->TryEnter()) {
    std::lock_guard<TCriticalSection> g(*FLock, std::adopt_lock);
    bool pending = false;
    if (FThread) {
      // A stored error goes first; otherwise the caller would ask the transport again after the
      // thread had failed on it.
      FThread->RaiseStoredError();
      pending = !FThread->IsIdle();
    }
    if (!pending) {
      Stream.FetchPacket();
      return;
    }
  } else {
    FDoneEvent->WaitFor(INFINITE);
    return;
  }
  // The thread has work but is between two packets: let it take the lock.
  std::this_thread::yield();
}

void TTdsReadAheadController::FetchAll(TTdsReadStream& Stream, int64_t MaxSize) {
  TLockGuard g(*FLock);
  if (Stream.Context()->EndOfMessage()) return;
  if (FThread && !FThread->IsIdle()) FThread->Detach();
  // A peer that never sets the last-packet flag would otherwise be held in memory without end.
  while (!Stream.FetchPacket()) {
    // A negative MaxSize means no limit. The test follows each packet except the last, which ends
    // the loop first, and Size includes bytes already consumed.
    if (MaxSize >= 0 && Stream.Size() > MaxSize) throw ETdsError(Format(SMessageTooLong, MaxSize));
  }
}

// Reads the rest of the message without storing it. Bytes already held in blocks are left there.
void TTdsReadAheadController::SkipRest(TTdsReadStream& Stream) {
  TLockGuard g(*FLock);
  if (Stream.Context()->EndOfMessage()) return;
  if (FThread && !FThread->IsIdle()) FThread->Detach();
  while (!Stream.DiscardPacket()) {
  }
}

void TTdsReadAheadController::FinishPending() {
  TLockGuard g(*FLock);
  if (!FThread || FThread->IsIdle()) return;
  // The pointer is taken before Detach, which clears it. The rest of the message is then read into
  // the blocks on the calling thread.
  TTdsReadStream* s = FThread->Stream();
  FThread->Detach();
  if (s)
    while (!s->FetchPacket()) {
    }
}

} // namespace lorq
