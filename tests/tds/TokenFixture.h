#pragma once
// Answers built byte by byte and read by a TDS 7 context over a memory transport.
#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "tds/Tds7Session.h"

namespace lorq::test {

// N bytes of v, little-endian.
inline TBytes Le(uint64_t v, int n) {
  TBytes b;
  for (int i = 0; i < n; ++i)
    b.push_back(uint8_t(v >> (8 * i)));
  return b;
}
inline TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes r;
  for (auto& p : parts)
    r.insert(r.end(), p.begin(), p.end());
  return r;
}

// Little-endian builder of token streams.
struct TWire {
  TBytes B;
  TWire& U8(uint8_t v) {
    B.push_back(v);
    return *this;
  }
  TWire& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
  TWire& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
  TWire& U64(uint64_t v) { return U32(uint32_t(v)).U32(uint32_t(v >> 32)); }
  TWire& Raw(const TBytes& b) {
    B.insert(B.end(), b.begin(), b.end());
    return *this;
  }
  TWire& Text(StringView s) {
    for (Char c : s)
      U16(c);
    return *this;
  }
  TWire& BVar(StringView s) { return U8(uint8_t(s.size())).Text(s); }
  TWire& USVar(StringView s) { return U16(uint16_t(s.size())).Text(s); }
  // A token with a 2-byte length before its body.
  TWire& Tok(uint8_t Token, const TWire& Body) {
    return U8(Token).U16(uint16_t(Body.B.size())).Raw(Body.B);
  }
  TWire& Done(uint8_t Token, uint16_t Status, uint16_t Cmd, uint64_t Rows, bool Wide = true) {
    U8(Token).U16(Status).U16(Cmd);
    return Wide ? U64(Rows) : U32(uint32_t(Rows));
  }
};

// A TDS 7 session whose server is a byte queue; the context reads answers from it.
class TTokSession : public TTDS7Session {
public:
  TBytes In;
  size_t InPos = 0;
  int32_t Read(uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    size_t n = std::min<size_t>(Count, In.size() - InPos);
    std::memcpy(Buffer + Offset, In.data() + InPos, n);
    InPos += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const uint8_t*, int32_t, int32_t Count) override { return Count; }
  // Queues Payload as packets of at most Chunk payload bytes.
  void Queue(const TBytes& Payload, size_t Chunk) {
    size_t pos = 0;
    do {
      size_t n = std::min(Chunk, Payload.size() - pos);
      bool last = pos + n == Payload.size();
      size_t len = n + 8;
      In.insert(In.end(), {4, uint8_t(last), uint8_t(len >> 8), uint8_t(len), 0, 0, 1, 0});
      In.insert(In.end(), Payload.begin() + pos, Payload.begin() + pos + n);
      pos += n;
    } while (pos < Payload.size());
  }
};

// Records what the context hands on.
class TRecContext : public TTDS7Context {
public:
  using TTDS7Context::TTDS7Context;
  std::vector<std::tuple<uint16_t, uint16_t, int64_t>> Dones;
  void DoDone(uint16_t Status, uint16_t Cmd, int64_t Rows) override {
    Dones.emplace_back(Status, Cmd, Rows);
    TTDS7Context::DoDone(Status, Cmd, Rows);
  }
};

struct TTokenReader {
  TTokSession S;
  TRecContext C{&S};
  std::vector<Variant> Values; // by column (or ParamId) of the last row delivered
  std::vector<bool> Nulls;

  TTokenReader() {
    C.ReadRowsInLoop = true;
    C.OnNullValue = [this](int32_t A, int32_t, bool IsNull) {
      if (Nulls.size() <= size_t(A)) Nulls.resize(A + 1);
      if (Values.size() <= size_t(A)) Values.resize(A + 1);
      Nulls[A] = IsNull;
      Values[A] = Variant();
    };
    C.OnValue = [this](int32_t A, int32_t, const Variant& V) {
      if (Values.size() <= size_t(A)) Values.resize(A + 1);
      Values[A] = V;
    };
  }
  // Acknowledges a login at Version, so the session frames what follows in it.
  void Login(uint32_t Version) {
    TWire body;
    body.U8(1)
        .U8(uint8_t(Version >> 24))
        .U8(uint8_t(Version >> 16))
        .U8(uint8_t(Version >> 8))
        .U8(uint8_t(Version))
        .BVar(u"srv")
        .U32(0x00000F10);
    TWire w;
    w.Tok(0xAD, body);
    Start(w.B, 4096);
    C.ReadAnswer();
  }
  // Queues an answer; the caller then runs C.ReadAnswer() (or parts of it).
  void Start(const TBytes& Payload, size_t Chunk = 4096) {
    S.In.clear();
    S.InPos = 0;
    S.Queue(Payload, Chunk);
    C.ReadStream().StopAndReset();
    C.BeginAnswer();
  }
  void Run(const TBytes& Payload, size_t Chunk = 4096) {
    Start(Payload, Chunk);
    C.ReadAnswer();
  }
};

} // namespace lorq::test
