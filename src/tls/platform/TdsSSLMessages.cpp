#include "tls/platform/TdsSSLMessages.h"

#include <cstring>

#include "security/VyError.h"
#include "security/platform/CryptoLib.h"

namespace lorq {

namespace {

[[noreturn]] void Malformed() {
  throw EVyError(TVyErrorCode::seInvalidMessage);
}

[[noreturn]] void BadArgs() {
  throw EVyError(TVyErrorCode::seInvalidInputArgs);
}

} // namespace

// ---- THandshakeMessage ----

THandshakeMessage::THandshakeMessage(const TBytes& Bytes, int Start, int End) {
  if (Start < 0 || End < Start || static_cast<size_t>(End) > Bytes.size()) Malformed();
  *this = THandshakeMessage(Bytes.data() + Start, static_cast<size_t>(End - Start));
}

THandshakeMessage::THandshakeMessage(const uint8_t* Data, size_t Count) {
  if (Count < HandshakeHeaderSize || Count > 0x7FFFFFFF) Malformed();
  size_t length = (size_t(Data[1]) << 16) | (size_t(Data[2]) << 8) | Data[3];
  if (length != Count - HandshakeHeaderSize) Malformed();
  FData.assign(Data, Data + Count);
  FType = HandshakeTypeFromWire(Data[0]);
  FBodyStart = HandshakeHeaderSize;
  FPosition = HandshakeHeaderSize;
  FEnd = static_cast<int>(Count);
}

THandshakeMessage THandshakeMessage::FromBody(const uint8_t* Data, size_t Count) {
  if (Count > 0x7FFFFFFF) Malformed();
  THandshakeMessage m;
  if (Count) m.FData.assign(Data, Data + Count);
  m.FEnd = static_cast<int>(Count);
  return m;
}

THandshakeMessage::~THandshakeMessage() {
  crypto::WipeBytes(FData);
}

void THandshakeMessage::SetPosition(int Position) {
  if (Position < FBodyStart || Position > FEnd) Malformed();
  FPosition = Position;
}

void THandshakeMessage::SetEnd(int End) {
  if (End < FPosition || static_cast<size_t>(End) > FData.size()) Malformed();
  FEnd = End;
}

void THandshakeMessage::Begin(THandshakeType Type) {
  Clear();
  FType = Type;
  FData.assign(HandshakeHeaderSize, 0);
  FData[0] = HandshakeTypeToWire(Type);
  FBodyStart = FPosition = FEnd = HandshakeHeaderSize;
}

void THandshakeMessage::Complete() {
  if (FData.size() < HandshakeHeaderSize) BadArgs();
  PatchUInt24(1, static_cast<uint32_t>(FData.size() - HandshakeHeaderSize));
}

void THandshakeMessage::Clear() {
  crypto::WipeBytes(FData);
  FData.clear();
  FType = htUnknown;
  FBodyStart = FPosition = FEnd = 0;
}

void THandshakeMessage::Grow(size_t Count) {
  // A handshake message cannot exceed the 24-bit length plus its header.
  if (Count > 0x1000000 || FData.size() + Count > 0x1000000 + HandshakeHeaderSize) BadArgs();
}

void THandshakeMessage::WriteUInt8(uint8_t Value) {
  Grow(1);
  FData.push_back(Value);
  FEnd = WritePosition();
}

void THandshakeMessage::WriteUInt16(uint16_t Value) {
  const uint8_t b[2] = {uint8_t(Value >> 8), uint8_t(Value)};
  WriteBytes(b, 2);
}

void THandshakeMessage::WriteUInt24(uint32_t Value) {
  if (Value > 0xFFFFFF) BadArgs();
  const uint8_t b[3] = {uint8_t(Value >> 16), uint8_t(Value >> 8), uint8_t(Value)};
  WriteBytes(b, 3);
}

void THandshakeMessage::WriteUInt32(uint32_t Value) {
  const uint8_t b[4] = {uint8_t(Value >> 24), uint8_t(Value >> 16), uint8_t(Value >> 8),
                        uint8_t(Value)};
  WriteBytes(b, 4);
}

void THandshakeMessage::WriteBytes(const TBytes& Bytes) {
  WriteBytes(Bytes.data(), Bytes.size());
}

void THandshakeMessage::WriteBytes(const TBytes& Bytes, int Offset, int Count) {
  crypto::CheckRange(Bytes.size(), Offset, Count);
  WriteBytes(Bytes.data() + Offset, static_cast<size_t>(Count));
}

void THandshakeMessage::WriteBytes(const uint8_t* Data, size_t Count) {
  if (!Count) return;
  Grow(Count);
  FData.insert(FData.end(), Data, Data + Count);
  FEnd = WritePosition();
}

void THandshakeMessage::WriteBytes8(const TBytes& Bytes) {
  if (Bytes.size() > 0xFF) BadArgs();
  WriteUInt8(static_cast<uint8_t>(Bytes.size()));
  WriteBytes(Bytes);
}

void THandshakeMessage::WriteBytes16(const TBytes& Bytes) {
  if (Bytes.size() > 0xFFFF) BadArgs();
  WriteUInt16(static_cast<uint16_t>(Bytes.size()));
  WriteBytes(Bytes);
}

void THandshakeMessage::WriteBytes24(const TBytes& Bytes) {
  if (Bytes.size() > 0xFFFFFF) BadArgs();
  WriteUInt24(static_cast<uint32_t>(Bytes.size()));
  WriteBytes(Bytes);
}

int THandshakeMessage::Reserve(int Count) {
  if (Count < 0) BadArgs();
  Grow(static_cast<size_t>(Count));
  int at = WritePosition();
  FData.resize(FData.size() + static_cast<size_t>(Count), 0);
  FEnd = WritePosition();
  return at;
}

void THandshakeMessage::PatchUInt8(int Position, uint8_t Value) {
  crypto::CheckRange(FData.size(), Position, 1);
  FData[static_cast<size_t>(Position)] = Value;
}

void THandshakeMessage::PatchUInt16(int Position, uint16_t Value) {
  crypto::CheckRange(FData.size(), Position, 2);
  FData[static_cast<size_t>(Position)] = uint8_t(Value >> 8);
  FData[static_cast<size_t>(Position) + 1] = uint8_t(Value);
}

void THandshakeMessage::PatchUInt24(int Position, uint32_t Value) {
  if (Value > 0xFFFFFF) BadArgs();
  crypto::CheckRange(FData.size(), Position, 3);
  auto p = static_cast<size_t>(Position);
  FData[p] = uint8_t(Value >> 16);
  FData[p + 1] = uint8_t(Value >> 8);
  FData[p + 2] = uint8_t(Value);
}

void THandshakeMessage::Need(int64_t Count) const {
  if (Count < 0 || Count > FEnd - FPosition) Malformed();
}

uint8_t THandshakeMessage::ReadUInt8() {
  Need(1);
  return FData[static_cast<size_t>(FPosition++)];
}

uint16_t THandshakeMessage::ReadUInt16() {
  Need(2);
  const uint8_t* p = FData.data() + FPosition;
  FPosition += 2;
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t THandshakeMessage::ReadUInt24() {
  Need(3);
  const uint8_t* p = FData.data() + FPosition;
  FPosition += 3;
  return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

uint32_t THandshakeMessage::ReadUInt32() {
  Need(4);
  const uint8_t* p = FData.data() + FPosition;
  FPosition += 4;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

TBytes THandshakeMessage::ReadBytes(int Count) {
  Need(Count);
  const uint8_t* p = FData.data() + FPosition;
  FPosition += Count;
  return TBytes(p, p + Count);
}

void THandshakeMessage::ReadBytes(TBytes& Dest, int Offset, int Count) {
  crypto::CheckRange(Dest.size(), Offset, Count);
  Need(Count);
  if (Count) std::memcpy(Dest.data() + Offset, FData.data() + FPosition, size_t(Count));
  FPosition += Count;
}

TBytes THandshakeMessage::ReadBytes8() {
  return ReadBytes(ReadUInt8());
}

TBytes THandshakeMessage::ReadBytes16() {
  return ReadBytes(ReadUInt16());
}

TBytes THandshakeMessage::ReadBytes24() {
  return ReadBytes(static_cast<int>(ReadUInt24()));
}

void THandshakeMessage::Skip(int Count) {
  Need(Count);
  FPosition += Count;
}

// ---- TRecordBuffer ----

TRecordBuffer::~TRecordBuffer() {
  Clear();
}

uint8_t* TRecordBuffer::MakeRoom(int Count) {
  if (Count < 0) BadArgs();
  size_t need = static_cast<size_t>(WriteEnd) + static_cast<size_t>(Count);
  if (need > Buffer.size()) {
    Compact();
    need = static_cast<size_t>(WriteEnd) + static_cast<size_t>(Count);
    if (need > Buffer.size()) Buffer.resize(need < 2 * Buffer.size() ? 2 * Buffer.size() : need);
  }
  return Buffer.data() + WriteEnd;
}

void TRecordBuffer::Commit(int Count) {
  if (Count < 0 || static_cast<size_t>(WriteEnd) + static_cast<size_t>(Count) > Buffer.size())
    BadArgs();
  WriteEnd += Count;
}

void TRecordBuffer::Append(const uint8_t* Data, int Count) {
  uint8_t* at = MakeRoom(Count);
  if (Count) std::memcpy(at, Data, static_cast<size_t>(Count));
  Commit(Count);
}

void TRecordBuffer::Consume(int Count) {
  if (Count < 0 || Count > Available()) Malformed();
  ReadOffset += Count;
  if (ReadOffset == WriteEnd) ReadOffset = WriteEnd = 0;
}

void TRecordBuffer::Compact() {
  if (ReadOffset == 0) return;
  int n = Available();
  if (n) std::memmove(Buffer.data(), Buffer.data() + ReadOffset, static_cast<size_t>(n));
  // Wipe the bytes left behind: they may be decrypted plaintext.
  crypto::Wipe(Buffer.data() + n, static_cast<size_t>(WriteEnd - n));
  ReadOffset = 0;
  WriteEnd = n;
}

void TRecordBuffer::Clear() {
  crypto::WipeBytes(Buffer);
  crypto::WipeBytes(Output);
  Buffer.clear();
  Output.clear();
  ReadOffset = WriteEnd = OutputLength = FragmentLength = 0;
  ContentType = ctUnknown;
  MajorVersion = MinorVersion = 0;
}

bool TRecordBuffer::PeekHeader() {
  if (Available() < TRecordHeader::Size) return false;
  const uint8_t* p = Buffer.data() + ReadOffset;
  ContentType = ContentTypeFromWire(p[0]);
  MajorVersion = p[1];
  MinorVersion = p[2];
  FragmentLength = (p[3] << 8) | p[4];
  return true;
}

// ---- TRecordHeader ----

void TRecordHeader::SetVersion(TTLSVersion Version) {
  uint16_t w = TLSVersionToWire(Version);
  MajorVersion = uint8_t(w >> 8);
  MinorVersion = uint8_t(w);
}

void TRecordHeader::Write(uint8_t* Block, size_t Offset) const {
  if (FragmentLength < 0 || FragmentLength > 0xFFFF)
    throw EVyError(TVyErrorCode::seInvalidMessageLength);
  uint8_t* p = Block + Offset;
  p[0] = ContentTypeToWire(ContentType);
  p[1] = MajorVersion;
  p[2] = MinorVersion;
  p[3] = uint8_t(FragmentLength >> 8);
  p[4] = uint8_t(FragmentLength);
}

void TRecordHeader::Write(TBytes& Block, int Offset) const {
  crypto::CheckRange(Block.size(), Offset, Size);
  Write(Block.data(), static_cast<size_t>(Offset));
}

} // namespace lorq
