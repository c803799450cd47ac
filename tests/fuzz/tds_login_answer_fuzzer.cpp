// Fuzzes what a server sends during a login: the bytes are the whole stream from the server
// (packet headers included), read as the PRELOGIN answer and then the login answer, with the
// first byte choosing the packet size and the read-ahead thread. Reading may only succeed or
// raise one of the system's errors, never read out of bounds or hang.
#include <cstring>

#include "rtl/Exception.h"
#include "rtl/Strings.h"
#include "tds/Tds7Session.h"

using namespace lorq;

namespace {

class TFuzzSession : public TTDS7Session {
public:
  TFuzzSession(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  int32_t Read(uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    size_t n = std::min<size_t>(Count, FSize - FPos);
    std::memcpy(Buffer + Offset, FData + FPos, n);
    FPos += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const uint8_t*, int32_t, int32_t Count) override { return Count; }
  using TTDSSession::SetLoggedIn;

private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  TFuzzSession s(data + 1, size - 1);
  s.SetPacketSize((mode & 1) ? 512 : 4096);
  try {
    s.WritePrelogin(false);
    TTdsReadStream& st = s.SessionContext().ReadStream();
    st.StopAndReset();
    st.FetchAll();
    s.ReadPreloginResponse(st);
    s.SetEncryptionAnswer(TTDS7Session::ENCRYPT_NOT_SUP);
    TTDSSessionSettings settings;
    settings.UserName = u"u";
    s.WriteLogin7(settings);
    st.StopAndReset();
    if (mode & 2) s.ReadAhead().Start(st);
    s.ReadLoginResponse(s.SessionContext());
  } catch (const EAssertionFailed& e) {
    // The session's own checks of lengths the server sent are refusals; any other broken
    // invariant is a finding.
    if (e.Message().find(u"Tds7Session.cpp") == String::npos) __builtin_trap();
  } catch (const Exception&) {
    // refused: ETdsError, SocketException or a conversion error
  }
  return 0;
}
