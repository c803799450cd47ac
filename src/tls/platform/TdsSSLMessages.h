#pragma once
// Byte buffers of the TLS stack: one handshake message (built for sending or read from
// received bytes), the buffer of raw incoming records, and the outgoing record header. Every
// read is bounds-checked: a read past the end raises EVyError seInvalidMessage.
#include <cstddef>
#include <cstdint>

#include "rtl/Types.h"
#include "tls/platform/TdsSSLTypes.h"

namespace lorq {

// Length of the handshake message header (type byte and 24-bit length).
inline constexpr int HandshakeHeaderSize = 4;

// One handshake message, header included. Writers append big-endian values at the end of the
// data (the write position); readers take them at the read position, which never passes End.
class THandshakeMessage {
public:
  // An empty message for sending; Begin starts one.
  THandshakeMessage() = default;
  // A received message: a copy of Bytes[Start, End), which must hold the 4-byte header and
  // exactly the body length it gives (EVyError seInvalidMessage otherwise); positioned at the
  // body.
  THandshakeMessage(const TBytes& Bytes, int Start, int End);
  THandshakeMessage(const uint8_t* Data, size_t Count);
  // A body without header (for parsing extension blocks and similar fragments): type is
  // htUnknown, the body starts at 0.
  static THandshakeMessage FromBody(const uint8_t* Data, size_t Count);
  THandshakeMessage(const THandshakeMessage&) = default;
  THandshakeMessage(THandshakeMessage&&) = default;
  THandshakeMessage& operator=(const THandshakeMessage&) = default;
  THandshakeMessage& operator=(THandshakeMessage&&) = default;
  ~THandshakeMessage();

  THandshakeType MessageType() const { return FType; }
  // The whole message as built or received (header included).
  const TBytes& Data() const { return FData; }
  TBytes& Data() { return FData; }
  int BodyStart() const { return FBodyStart; }
  int BodyLength() const { return WritePosition() - FBodyStart; }
  int WritePosition() const { return static_cast<int>(FData.size()); }
  int Position() const { return FPosition; }
  // Moves the read position; outside BodyStart .. End raises seInvalidMessage.
  void SetPosition(int Position);
  int End() const { return FEnd; }
  // Limits reading to End (between the read position and the data's size, else
  // seInvalidMessage). Writing moves End along with the write position.
  void SetEnd(int End);
  int Remaining() const { return FEnd - FPosition; }

  // Starts an outgoing message of Type: drops the old contents and reserves the header.
  void Begin(THandshakeType Type);
  // Fills in the 24-bit body length.
  void Complete();
  // Empties the message (data wiped).
  void Clear();

  void WriteUInt8(uint8_t Value);
  void WriteUInt16(uint16_t Value);
  // Values above 0xFFFFFF raise seInvalidInputArgs.
  void WriteUInt24(uint32_t Value);
  void WriteUInt32(uint32_t Value);
  void WriteBytes(const TBytes& Bytes);
  void WriteBytes(const TBytes& Bytes, int Offset, int Count);
  void WriteBytes(const uint8_t* Data, size_t Count);
  // With a 1-, 2- or 3-byte length first; longer than that length can say: seInvalidInputArgs.
  void WriteBytes8(const TBytes& Bytes);
  void WriteBytes16(const TBytes& Bytes);
  void WriteBytes24(const TBytes& Bytes);
  // Appends Count zero bytes and returns the position of the first.
  int Reserve(int Count);
  // Overwrite a value written earlier (Position .. Position + width inside the data, else
  // seInvalidInputArgs).
  void PatchUInt8(int Position, uint8_t Value);
  void PatchUInt16(int Position, uint16_t Value);
  void PatchUInt24(int Position, uint32_t Value);

  uint8_t ReadUInt8();
  uint16_t ReadUInt16();
  uint32_t ReadUInt24();
  uint32_t ReadUInt32();
  TBytes ReadBytes(int Count);
  void ReadBytes(TBytes& Dest, int Offset, int Count);
  // A byte string preceded by its 1-, 2- or 3-byte length.
  TBytes ReadBytes8();
  TBytes ReadBytes16();
  TBytes ReadBytes24();
  void Skip(int Count);

private:
  void Need(int64_t Count) const;
  void Grow(size_t Count);

  THandshakeType FType = htUnknown;
  TBytes FData;
  int FBodyStart = 0;
  int FPosition = 0;
  int FEnd = 0;
};

// Raw bytes read from the transport and not yet processed, and the fields of the record being
// processed. Bytes live in [ReadOffset, WriteEnd) of Buffer.
class TRecordBuffer {
public:
  TRecordBuffer() = default;
  TRecordBuffer(const TRecordBuffer&) = delete;
  TRecordBuffer& operator=(const TRecordBuffer&) = delete;
  ~TRecordBuffer();

  TBytes Buffer;
  int ReadOffset = 0;
  int WriteEnd = 0;

  // The record being processed.
  TRecordContentType ContentType = ctUnknown;
  uint8_t MajorVersion = 0;
  uint8_t MinorVersion = 0;
  int FragmentLength = 0;
  // Decrypted (or decompressed) fragment where it does not stay in Buffer.
  TBytes Output;
  int OutputLength = 0;

  int Available() const { return WriteEnd - ReadOffset; }
  // Makes room for Count more bytes after WriteEnd (moving unread bytes to the front first
  // when that is enough) and returns where they go; Commit then adds what was written.
  uint8_t* MakeRoom(int Count);
  void Commit(int Count);
  // Appends bytes (MakeRoom and Commit in one).
  void Append(const uint8_t* Data, int Count);
  // Consumes Count unread bytes (more than are available raises seInvalidMessage).
  void Consume(int Count);
  // Moves the unread bytes to the front of Buffer.
  void Compact();
  // Drops everything; the bytes are wiped.
  void Clear();

  // Reads the 5-byte header at ReadOffset into the record fields (without consuming it);
  // false when fewer than 5 bytes are available.
  bool PeekHeader();
};

// The 5-byte header of an outgoing record.
class TRecordHeader {
public:
  static constexpr int Size = 5;

  TRecordContentType ContentType = TRecordContentType::ctHandshake;
  uint8_t MajorVersion = 3;
  uint8_t MinorVersion = 1;
  int FragmentLength = 0;

  void SetVersion(TTLSVersion Version);
  // Writes the header at Block + Offset (Size bytes); a fragment longer than 0xFFFF raises
  // seInvalidMessageLength.
  void Write(uint8_t* Block, size_t Offset) const;
  void Write(TBytes& Block, int Offset) const;
};

} // namespace lorq
