#pragma once
// The Session Multiplex Protocol under MARS: TSmpMultiplexer runs numbered SMP sessions over one
// byte stream, with per-session sequence numbers and receive windows.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "rtl/Exception.h"
#include "rtl/Sync.h"
#include "rtl/Types.h"

namespace lorq {

class ESmpError : public Exception {
public:
  using Exception::Exception;
  LORQ_EXCEPTION_BODY(ESmpError)
};

inline constexpr Char SSessionEstablished[] = u"Session is established";
inline constexpr Char SSessionNotEstablished[] = u"Session is not established";
inline constexpr Char SSMIDNotValid[] = u"SMID is not valid";
inline constexpr Char SSIDNotValid[] = u"SID is not valid";
inline constexpr Char SHighWaterForSendNotValid[] = u"HighWaterForSend is not valid";
inline constexpr Char SLengthNotValid[] = u"Length is not valid";
inline constexpr Char SSequenceNotValid[] = u"Sequence number is not valid";
inline constexpr Char SFlagNotValid[] = u"Flag is not valid";
inline constexpr Char SSessionIdNotFound[] = u"Session ID is not found";
inline constexpr Char SInvalidDataCallbacks[] = u"Invalid data callback methods";
inline constexpr Char SNumberOfOpenSessionsExceeded[] =
    u"The number of open sessions for the connection is exceeded";

// The 16-byte SMP header, little-endian on the wire.
struct TSmpHeader {
  enum : uint8_t { SMID_VALUE = 0x53, SYN = 0x01, ACK = 0x02, FIN = 0x04, DATA = 0x08 };
  static constexpr int32_t Size = 16;
  // One DATA frame carries one TDS packet, whose size is a 16-bit number.
  static constexpr uint32_t MaxLength = Size + 65535;

  uint8_t SMID = SMID_VALUE;
  uint8_t Flags = 0;
  uint16_t SID = 0;
  uint32_t Length = Size;
  uint32_t SeqNum = 0;
  uint32_t Wndw = 0;

  void Encode(uint8_t* Out) const;
  static TSmpHeader Decode(const uint8_t* In);
};

struct TSmpChunk {
  TBytes Data;
  int32_t Offset = 0;
};

enum class TSmpSessionState : uint8_t {
  ssOpen = 0,
  ssClosedByServer = 1,
  ssClosedByUs = 2,
  ssClosed = 3,
};

// (buffer, offset, count) -> count
using TSmpWriteCallback = std::function<int32_t(const uint8_t*, int32_t, int32_t)>;
using TSmpReadCallback = std::function<int32_t(uint8_t*, int32_t, int32_t)>;

class TSmpMultiplexer;

class TSmpSession {
public:
  TSmpSession(uint16_t SID, TSmpMultiplexer* Owner);

  void SendSyn();
  void SendFin();
  void Write(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  int32_t Read(uint8_t* Buffer, int32_t Offset, int32_t Count);
  // Checks one received header and takes in its payload.
  void ProcessPacket(const TSmpHeader& Header);

  uint16_t SID() const { return FSID; }
  TSmpSessionState State() const { return FState.load(std::memory_order_acquire); }
  uint32_t SendSequence() const { return FSendSequence; }
  uint32_t HighWaterForSend() const { return FHighWaterForSend.load(std::memory_order_acquire); }
  uint32_t ReceiveSequence() const { return FReceiveSequence; }
  uint32_t ReceiveWindow() const { return FReceiveWindow; }
  uint32_t LastAnnouncedWindow() const { return FLastAnnouncedWindow; }
  size_t ChunkCount() const { return FChunks.size(); }
  // Payload bytes received and not yet read.
  int64_t HeldBytes() const { return FHeldBytes; }

  // Frames the server may send ahead of what has been read: the window it starts with.
  static constexpr uint32_t WindowAhead = 4;

private:
  TSmpHeader BuildHeader(uint8_t Flags, int32_t DataLength);
  // Sends a header-only frame.
  void SendControl(uint8_t Flags);
  void Send(const uint8_t* Packet, const TSmpHeader& Header);
  void SendAckIfNeeded();
  void SetState(TSmpSessionState S) { FState.store(S, std::memory_order_release); }

  TSmpMultiplexer* FOwner;
  uint32_t FSendSequence = 0;
  // Written by whichever thread pumps the connection, read by the sender.
  std::atomic<uint32_t> FHighWaterForSend{4};
  uint32_t FReceiveSequence = 0;
  // Raised by one for each DATA frame wholly read, so the server is never more than
  // WindowAhead frames ahead of the reader.
  uint32_t FReceiveWindow = WindowAhead;
  uint32_t FLastAnnouncedWindow = WindowAhead;
  std::atomic<TSmpSessionState> FState{TSmpSessionState::ssClosed};
  uint16_t FSID;
  TBytes FSendBuffer;
  // Newest first.
  std::deque<std::unique_ptr<TSmpChunk>> FChunks;
  int64_t FHeldBytes = 0;
  uint8_t* FPendingBuffer = nullptr;
  int32_t FPendingCount = 0;
  int32_t FPendingDelivered = 0;

  friend class TSmpMultiplexer;
};

class TSmpMultiplexer {
public:
  TSmpMultiplexer(TSmpWriteCallback WriteCallback, TSmpReadCallback ReadCallback);
  ~TSmpMultiplexer();
  TSmpMultiplexer(const TSmpMultiplexer&) = delete;
  TSmpMultiplexer& operator=(const TSmpMultiplexer&) = delete;

  // Opens a session on the lowest id that is neither in use nor in Held: ids the caller still
  // reads under, whose sessions the server may have ended.
  uint16_t CreateSession(const std::vector<uint16_t>& Held = {});
  // Sends FIN on every session and frees them all; raises nothing.
  void CloseAll();
  void CloseSession(uint16_t SID);
  void Write(uint16_t SID, const uint8_t* Buffer, int32_t Offset, int32_t Count);
  int32_t Read(uint16_t SID, uint8_t* Buffer, int32_t Offset, int32_t Count);
  TSmpSession& FindSession(uint16_t SID);
  void RemoveClosed(TSmpSession& Session);
  // Reads one frame from the stream and hands it to the session it names.
  void PumpOne();
  void WriteRaw(const uint8_t* Buffer, int32_t Count);
  void ReadRaw(uint8_t* Buffer, int32_t Count);

  size_t SessionCount();
  // Whether the session exists and is open (a server's FIN closes it for good).
  bool IsOpen(uint16_t SID);
  // After a protocol or transport failure the stream is out of step: every later call fails.
  bool Broken() const { return FBroken.load(std::memory_order_acquire); }

private:
  [[noreturn]] void Fail(const Exception& E);
  void CheckBroken();

  // The session of that id, kept alive for the caller even if a FIN removes it meanwhile.
  std::shared_ptr<TSmpSession> Find(uint16_t SID);
  void Remove(const TSmpSession& Session);

  std::vector<std::shared_ptr<TSmpSession>> FSessions; // sorted by SID
  // Sessions that ended both ways and went, until their id is taken again: a read on one
  // finds the end of its data, as it would before the session went.
  std::vector<uint16_t> FEnded;
  TCriticalSection FLock;
  // Whole frames go out one at a time, whichever thread sends them.
  std::mutex FWriteLock;
  TSmpWriteCallback FWrite;
  TSmpReadCallback FRead;
  std::atomic<bool> FBroken{false};
  std::mutex FFailureLock;
  std::unique_ptr<Exception> FFailure;

  friend class TSmpSession;
};

} // namespace lorq
