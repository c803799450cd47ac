#pragma once
// Shared pieces of the HTTP client and tunnel tests: UTF-8 literals, the message of the
// HttpException a call raises, and the tunnel stream with its inner state open to the tests.
#include <functional>
#include <string>

#include "common/vio/HttpTunnel.h"
#include "rtl/Strings.h"

namespace lorq::test {

inline String U(const std::string& s) {
  return Utf8ToString(s);
}

// The message of the HttpException that Call raises; another exception is marked as such.
inline String HttpFailure(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const HttpException& e) {
    return e.Message();
  } catch (const Exception& e) {
    return u"other: " + e.Message();
  }
  return u"no failure";
}

class TTestZelbrin : public TZelbrin {
public:
  using TZelbrin::CheckTestConnectionResponse;
  using TZelbrin::CheckThreadException;
  using TZelbrin::ExecuteGetRequest;
  using TZelbrin::TZelbrin;
  const String& Url() const { return FUrl; }
  const String& TestUrl() const { return FTestUrl; }
  String StartUrl() const { return FStartServerScriptRequest->Url(); }
  int32_t PortID() const { return FPortID; }
  int32_t LeaseInterval() const { return FScriptNotificationTime; }
};

} // namespace lorq::test
