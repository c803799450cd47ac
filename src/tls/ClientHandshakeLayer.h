#pragma once
// The client side of the TLS handshake, SSL 3.0 to TLS 1.3: ClientHello, the ServerHello checks,
// which server message may follow which, the client flights and the TLS 1.3 key exchange steps.
#include <memory>

#include "security/platform/QxBigInteger.h"
#include "tls/HandshakeLayer.h"
#include "tls/platform/CertificateKeys.h"

namespace lorq {

class TTLSSessionTicket;

class TClientHandshakeLayer : public THandshakeLayer {
public:
  using THandshakeLayer::THandshakeLayer;
  ~TClientHandshakeLayer() override;

  void ClearSessionData() override;
  void StartHandshake() override;
  void CheckRenegotiation() override;
  void ProcessHandshakeMessage(THandshakeMessage& Message) override;
  void AfterHandshakeMessage(THandshakeType MessageType) override;

  bool HelloRetryReceived() const { return FHelloRetryReceived; }
  bool CertificateRequested() const { return FCertificateRequested; }

private:
  struct TDHParams {
    TBigInteger P;
    TBigInteger G;
    TBigInteger Ys;
    bool Present = false;
  };

  void PrepareHelloExtensions();
  void OfferPreSharedKey(const TTLSSessionTicket& Ticket);
  void ProcessServerHello(THandshakeMessage& Message);
  void CheckServerHelloExtensions(TTLSVersion& Negotiated, TTLSVersion Legacy);
  void ProcessEncryptedExtensions(THandshakeMessage& Message);
  void ProcessCertificateRequest(THandshakeMessage& Message);
  void ProcessServerKeyExchange(THandshakeMessage& Message);
  void ProcessServerHelloDone(THandshakeMessage& Message);
  void ProcessFinished(THandshakeMessage& Message);
  void ProcessHelloRequest(THandshakeMessage& Message);
  void ProcessNewSessionTicket(THandshakeMessage& Message);
  void ProcessHelloRetryRequest();
  void ProcessKeyShare();
  void SendClientFlight();
  void SendClientKeyExchange();
  void AfterServerFinished();
  void SendFinalFlight(bool EndsHandshake);
  void AnswerPostHandshakeCertificateRequest();
  // Whether Type may arrive now; the table of allowed successions.
  bool MessageAllowed(THandshakeType Type) const;
  // Applies a max_fragment_length or record_size_limit the server sent.
  void ApplyFragmentExtension(const THelloExtension& Received, bool& SeenMaxFragment,
                              bool& SeenRecordLimit);

  bool FHelloRetryReceived = false;
  bool FCertificateRequested = false;
  int FHandshakeTranscriptLength = 0;
  TDHParams FServerDHParams;
  std::unique_ptr<TVyECKey> FClientECKey;
  std::unique_ptr<TVyECPoint> FServerECPoint;
};

} // namespace lorq
