#pragma once
// A TDS 7 context whose session records every packet it writes and answers from a byte queue.
#include <string>

#include "TokenFixture.h"
#include "rtl/Format.h"

namespace lorq::test {

inline constexpr uint32_t RV70 = 0x70000000, RV71 = 0x71000001, RV72 = 0x72090002,
                          RV73 = 0x730B0003, RV74 = 0x74000004;

// "00 26 04" to bytes.
inline TBytes Hex(const std::string& S) {
  TBytes b;
  for (size_t i = 0; i < S.size();) {
    if (S[i] == ' ') {
      ++i;
      continue;
    }
    b.push_back(static_cast<uint8_t>(std::stoi(S.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return b;
}

inline std::string ToHex(const uint8_t* P, size_t N) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < N; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", P[i]);
    s += buf;
  }
  return s;
}
inline std::string ToHex(const TBytes& B) {
  return ToHex(B.data(), B.size());
}

class TRecSession : public TTokSession {
public:
  TBytes Out;
  int32_t Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    Out.insert(Out.end(), Buffer + Offset, Buffer + Offset + Count);
    return Count;
  }
  // The payloads of the packets written, headers removed.
  TBytes Sent() const {
    TBytes p;
    for (size_t pos = 0; pos + 8 <= Out.size();) {
      size_t len = size_t(Out[pos + 2]) << 8 | Out[pos + 3];
      p.insert(p.end(), Out.begin() + pos + 8, Out.begin() + pos + len);
      pos += len;
    }
    return p;
  }
  uint8_t SentType() const { return Out.empty() ? 0 : Out[0]; }
};

struct TRequestRig {
  TRecSession S;
  TTDS7Context C{&S};
  std::vector<Variant> Values; // by ParamId

  explicit TRequestRig(uint32_t Version) {
    S.SetTdsVersion(Version);
    C.GetParamValue = [this](int32_t Id) {
      return Id >= 0 && size_t(Id) < Values.size() ? Values[Id] : Variant();
    };
  }
  // Queues the server's answer to the next request.
  void Answer(const TBytes& Payload) {
    S.In.clear();
    S.InPos = 0;
    S.Out.clear();
    S.Queue(Payload, 4096);
    C.ReadStream().StopAndReset();
  }
  void AnswerDone() { Answer(TWire().Done(0xFD, 0, 0, 0, S.TdsVersion() >= RV72).B); }
  // Adds an input parameter with its value.
  TTDSParamInfo& Add(StringView Name, uint8_t Type, int32_t UserType, const Variant& V,
                     uint8_t Direction = 1) {
    TTDSParamInfo p;
    p.Name = String(Name);
    p.TdsFieldType = Type;
    p.UserType = UserType;
    p.Direction = Direction;
    p.HasValue = !V.IsEmpty();
    p.ParamId = static_cast<int32_t>(Values.size());
    Values.push_back(V);
    C.Params.push_back(p);
    return C.Params.back();
  }
  // What the context has in its write buffer, from the message start on.
  std::string Buffer(int32_t From = 0) const {
    auto& w = const_cast<TTDS7Context&>(C).WriteBuffer();
    return ToHex(w.GetData() + From, size_t(w.WritePosition() - From));
  }
};

inline std::string FailureText(const std::function<void()>& F) {
  try {
    F();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no failure";
}

} // namespace lorq::test
