#pragma once
// An I/O handler for the tests whose connections are plain TCP streams; it counts them.
#include <atomic>
#include <memory>

#include "common/vio/IOHandlerStream.h"
#include "common/vio/TcpStream.h"

namespace lorq::test {

class TTcpHandle : public TQxIOHandle {
public:
  TTcpHandle(const String& Host, int32_t Port)
      : Stream(nullptr, u"test", Host, Port, TIPVersion::ivIPv4) {}
  TRastov Stream;
};

class TTcpIOHandler : public TQxIOHandler {
public:
  std::atomic<int> Connects{0};
  std::atomic<bool> SawSecure{false};
  std::unique_ptr<TQxIOHandle> Connect(const String& Server, int32_t Port, const THttpOptions*,
                                       const TProxyOptions*, const TSSLOptions* SSL,
                                       const TSSHOptions*, TIPVersion) override {
    ++Connects;
    if (SSL && SSL->Enabled()) SawSecure = true;
    auto h = std::make_unique<TTcpHandle>(Server, Port);
    h->Stream.SetConnectionTimeout(5);
    h->Stream.Connect();
    return h;
  }
  void Disconnect(TQxIOHandle* H) override { S(H).Close(); }
  int32_t ReadNoWait(TQxIOHandle* H, uint8_t* B, int32_t O, int32_t C) override {
    return S(H).ReadNoWait(B, O, C);
  }
  int32_t Write(TQxIOHandle* H, const uint8_t* B, int32_t O, int32_t C) override {
    return S(H).Write(B, O, C);
  }
  bool WaitForData(TQxIOHandle* H, int32_t Ms) override { return S(H).WaitForData(Ms); }
  int32_t GetTimeout(TQxIOHandle* H) override { return S(H).GetReceiveTimeout(); }
  void SetTimeout(TQxIOHandle* H, int32_t V) override { S(H).SetReceiveTimeout(V); }

private:
  static TRastov& S(TQxIOHandle* H) { return static_cast<TTcpHandle*>(H)->Stream; }
};

} // namespace lorq::test
