#pragma once
// A TDS session over memory: Read serves the bytes queued by the test (a packet at a time or in
// any other slices), Write records what the session sends.
#include <algorithm>
#include <cstring>
#include <deque>

#include "tds/TdsPacketWriter.h"
#include "tds/platform/TdsProtocol.h"

namespace lorq::test {

class TMemSession : public TTDSSession {
public:
  TMemSession() { FTdsVersion = 0x74000004; }
  // Bytes the server "sends"; each Read call gets at most ReadSlice of them.
  TBytes In;
  size_t InPos = 0;
  int32_t ReadSlice = 1 << 30;
  TBytes Out;
  int32_t Writes = 0;
  int32_t Reads = 0;

  int32_t Read(uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    ++Reads;
    size_t n = std::min<size_t>(
        {static_cast<size_t>(Count), In.size() - InPos, static_cast<size_t>(ReadSlice)});
    std::memcpy(Buffer + Offset, In.data() + InPos, n);
    InPos += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    ++Writes;
    Out.insert(Out.end(), Buffer + Offset, Buffer + Offset + Count);
    return Count;
  }
  using TTDSSession::SetLoggedIn;
  void SetErrorHandler(TTDSErrorHandler H) { FErrorHandler = std::move(H); }

  // Queues Payload as packets of at most Chunk payload bytes, the last one flagged.
  void QueueMessage(const TBytes& Payload, int32_t Chunk, uint8_t Type = 0x04) {
    size_t pos = 0;
    do {
      size_t n = std::min<size_t>(Chunk, Payload.size() - pos);
      bool last = pos + n == Payload.size();
      size_t len = n + 8;
      In.insert(In.end(),
                {Type, uint8_t(last ? 1 : 0), uint8_t(len >> 8), uint8_t(len), 0, 0, 1, 0});
      In.insert(In.end(), Payload.begin() + pos, Payload.begin() + pos + n);
      pos += n;
    } while (pos < Payload.size());
  }
};

class TMemContext : public TTDSContext {
public:
  explicit TMemContext(TTDSSession* S) : TTDSContext(S, std::make_unique<TTDS7PacketWriter>()) {}
  // The read-stream tests take packets only; tokens are the TDS 7 context's business.
  void ReadToken(bool&) override { throw ETdsError(u"TMemContext reads no tokens"); }
};

} // namespace lorq::test
