#pragma once
// The TDS session's TLS client: our TLS stack behind the session's secure-channel seam. It is
// the session's default, so encryption works without an install step.
#include <memory>

#include "tds/Tds7Session.h"

namespace lorq {

class TSecureChannel;
class TTLSOptions;
class THelloExtensions;

class TTdsSecureChannel : public ITdsSecureChannel {
public:
  explicit TTdsSecureChannel(const TTdsTlsRequest& Request);
  ~TTdsSecureChannel() override;
  TTdsSecureChannel(const TTdsSecureChannel&) = delete;
  TTdsSecureChannel& operator=(const TTdsSecureChannel&) = delete;

  void Connect() override;
  int32_t Read(uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;

  const TTLSOptions& Options() const { return *FOptions; }
  const TSecureChannel& Channel() const { return *FChannel; }

private:
  TTdsTlsRequest FRequest;
  // The options refer to both lists weakly, and the channel to the options: members are
  // destroyed channel first.
  std::unique_ptr<THelloExtensions> FClientExtensions;
  std::unique_ptr<THelloExtensions> FPeerExtensions;
  std::shared_ptr<TTLSOptions> FOptions;
  std::unique_ptr<TSecureChannel> FChannel;
};

// The factory a TDS session uses unless another one is installed.
TTdsSecureChannelFactory DefaultTdsSecureChannelFactory();

} // namespace lorq
