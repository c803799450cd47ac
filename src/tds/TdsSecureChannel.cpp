#include "tds/TdsSecureChannel.h"

#include "tls/ClientHandshakeLayer.h"
#include "tls/HelloExtensionClasses.h"
#include "tls/HelloExtensions.h"
#include "tls/SecureChannel.h"
#include "tls/TLSOptions.h"

namespace lorq {

TTdsSecureChannel::TTdsSecureChannel(const TTdsTlsRequest& Request)
    : FRequest(Request), FClientExtensions(std::make_unique<THelloExtensions>()),
      FPeerExtensions(std::make_unique<THelloExtensions>()),
      FOptions(std::make_shared<TTLSOptions>()) {
  TTLSOptions& o = *FOptions;
  o.Versions = TTLSVersions::FromBits(static_cast<uint8_t>(FRequest.Versions));
  std::vector<TCipherSuite> suites;
  suites.reserve(FRequest.CipherSuites.size());
  for (uint8_t s : FRequest.CipherSuites)
    suites.push_back(static_cast<TCipherSuite>(s));
  o.SetCipherSuites(suites);
  o.CompressionMode = static_cast<TTLSCompressionMode>(FRequest.Compression);
  o.NoEmptyFragment = true;
  // After a login-only handshake the server reads plain TDS: freeing the channel must not put
  // a close_notify record on the wire.
  o.KeepOpenOnDestroy = true;
  // The chain check matches the certificate against the host the session connected to.
  o.ServerName = FRequest.ServerName;
  o.Timeout = FRequest.TimeoutMs;
  o.OnServerCertificateValidation = [](void*, TVyCertificate*, TVyCertificateList&,
                                       TVyCertificateStatuses&) {
    // The stack's verdict stands as it is.
  };
  const bool validate = FRequest.Validate;
  o.OnQueryCertificateValidation = [validate](bool& Validate) { Validate = validate; };
  FClientExtensions->Add(TSignatureAlgorithmsExtension::CreateDefault());
  FClientExtensions->Add(std::make_unique<TRenegotiationInfoExtension>());
  FClientExtensions->Add(std::make_unique<TExtendedMasterSecretExtension>());
  o.ClientHelloExtensions = FClientExtensions.get();
  o.ServerHelloExtensions = FPeerExtensions.get();

  FChannel =
      std::make_unique<TSecureChannel>(FOptions, HandshakeLayerClassOf<TClientHandshakeLayer>());
  FChannel->OnWriteData = [this](const uint8_t* B, int O, int C) { FRequest.WriteData(B, O, C); };
  FChannel->OnReadData = [this](uint8_t* B, int O, int C) { return FRequest.ReadData(B, O, C); };
  FChannel->OnClose = [this](TSecureChannel*) {
    if (FRequest.Close) FRequest.Close();
  };
}

TTdsSecureChannel::~TTdsSecureChannel() {
  // The session is going away or dropping TLS: nothing may call back into it any more.
  if (FChannel) FChannel->OnClose = nullptr;
}

void TTdsSecureChannel::Connect() {
  FChannel->Connect();
}

int32_t TTdsSecureChannel::Read(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  return FChannel->Read(Buffer, Offset, Count);
}

int32_t TTdsSecureChannel::Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  return FChannel->Write(Buffer, Offset, Count);
}

TTdsSecureChannelFactory DefaultTdsSecureChannelFactory() {
  return [](const TTdsTlsRequest& R) -> std::unique_ptr<ITdsSecureChannel> {
    return std::make_unique<TTdsSecureChannel>(R);
  };
}

} // namespace lorq
