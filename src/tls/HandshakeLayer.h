#pragma once
// The handshake state machine's shared half: reassembly and dispatch of handshake messages,
// change_cipher_spec, alerts, close_notify and KeyUpdate, the version switch and the
// installation of traffic keys. A concrete side (the client) supplies the message handling.
#include <array>
#include <memory>
#include <mutex>

#include "security/VyError.h"
#include "security/platform/QxRNG.h"
#include "tls/ProtocolLayer.h"
#include "tls/TLSOptions.h"
#include "tls/platform/TdsSSLMessages.h"

namespace lorq {

class TRecordLayer;
class THandshakeLayer;

// Raised after this side has sent a fatal alert; carries only the code.
class ETLSAlert : public EVyError {
public:
  explicit ETLSAlert(TVyErrorCode Code) : EVyError(Code) {}
  LORQ_EXCEPTION_BODY(ETLSAlert)
};

// The states beyond the message types that FState takes.
inline constexpr THandshakeType hsCloseNotifySent = static_cast<THandshakeType>(15);
inline constexpr THandshakeType hsCloseNotifyReceived = static_cast<THandshakeType>(16);
inline constexpr THandshakeType hsClosed = static_cast<THandshakeType>(17);
inline constexpr THandshakeType hsChangeCipherSpecReceived = static_cast<THandshakeType>(18);
inline constexpr THandshakeType hsInitial = static_cast<THandshakeType>(19);

enum class TKeyUpdateRequest : uint8_t { kuUpdateNotRequested = 0, kuUpdateRequested = 1 };

// A class reference: the constructor the record layer calls.
using THandshakeLayerClass = std::unique_ptr<THandshakeLayer> (*)(TRecordLayer* RecordLayer,
                                                                  TTLSOptions* Options);
template <class T> THandshakeLayerClass HandshakeLayerClassOf() {
  return [](TRecordLayer* r, TTLSOptions* o) -> std::unique_ptr<THandshakeLayer> {
    return std::make_unique<T>(r, o);
  };
}

// Largest handshake message accepted: the biggest certificate chains stay far below it.
inline constexpr int MaxHandshakeMessageLength = 256 * 1024;

class THandshakeLayer {
public:
  THandshakeLayer(TRecordLayer* RecordLayer, TTLSOptions* Options);
  virtual ~THandshakeLayer();
  THandshakeLayer(const THandshakeLayer&) = delete;
  THandshakeLayer& operator=(const THandshakeLayer&) = delete;

  virtual void ResetState();
  virtual void ClearSessionData();
  virtual void StartHandshake() = 0;
  virtual void CheckRenegotiation() = 0;
  virtual void ProcessHandshakeMessage(THandshakeMessage& Message) = 0;
  virtual void AfterHandshakeMessage(THandshakeType MessageType) = 0;

  // Queues a fatal alert and raises ETLSAlert(Code).
  [[noreturn]] void SendAlert(TAlertDescription Description, TVyErrorCode Code);

  // The plaintext of one record of each kind; results as TRecordLayer::ProcessRecords.
  int ProcessChangeCipherSpec(const uint8_t* Data, int Count);
  int ProcessHandshakeRecord(const uint8_t* Data, int Count);
  int ProcessAlert(const uint8_t* Data, int Count);

  bool Handshaking() const { return FHandshaking; }
  void SetHandshaking(bool Value);
  TTLSVersion GetVersion() const { return FProtocolLayer->GetVersion(); }
  void SetProtocolVersion(TTLSVersion Version);
  void SetProtocolLayer(std::unique_ptr<TProtocolLayer> Layer);
  TProtocolLayer* ProtocolLayer() const { return FProtocolLayer.get(); }

  void InstallKeys(TKeyMaterialKind Kind);
  void SendChangeCipherSpec();
  void SendFinished();
  void SendKeyUpdate(TKeyUpdateRequest Request);
  void SendCloseNotify();
  void RequestKeyUpdate();
  void ProcessKeyUpdate(THandshakeMessage& Message);
  void SendCertificate(const TVyCertificateList* List);
  void SendCertificateVerify(const TVyCertificate* Certificate);
  // Reads the peer's chain, keeps its leaf in ServerCertificate and the session, refuses DSA
  // and short RSA keys, and has the chain checked unless the options say otherwise.
  void ProcessCertificate(THandshakeMessage& Message);
  void ProcessCertificateVerify(THandshakeMessage& Message);
  void CheckServerCertificateChain(TVyCertificateList& List, TVyCertificateStatuses& Status);
  TVyCertificate* GetOwnCertificate() const {
    return OwnCertificates.Empty() ? nullptr : OwnCertificates.First();
  }
  // Sends FMessage (completed) and adds it to the transcript.
  void SendMessage(bool AddToTranscript = true);

  // A message whose header and body lie in Bytes[Start, End), or none.
  static std::unique_ptr<THandshakeMessage> ParseMessage(const uint8_t* Bytes, int Start, int End);
  TBytes GetUnixTimeBytes() const;
  // The last host name of the client's server_name extension, or empty.
  String GetServerName() const;
  bool PostHandshakeAuthOffered() const;
  // Whether the server's hello extensions hold a session_ticket extension.
  bool ServerOffersSessionTicket() const;
  void ClearTranscript();

  TTLSOptions* Options() const { return FOptions; }
  TRecordLayer* RecordLayer() const { return FRecordLayer; }
  TTLSSessionState& Session() { return *FSession; }
  THandshakeType State() const { return FState; }
  TConnectionSide Side() const { return FOptions->Side; }
  IVyRandom& Random() const { return *FRandom; }

  bool ChangeCipherSpecSent = false;
  std::array<uint8_t, 64> Randoms{}; // client random, then server random
  bool ParametersFixed = false;
  bool FinishedSent = false;
  bool Abbreviated = false;
  bool ExtendedMasterSecret = false;
  bool ClientCertificateReceived = false;
  TKeyUpdateRequest ReceivedKeyUpdateRequest = TKeyUpdateRequest::kuUpdateNotRequested;
  bool KeyUpdatePending = false;
  TVyCertificateList OwnCertificates;
  std::shared_ptr<TVyCertificate> ServerCertificate;

protected:
  void EnsureKeyMaterial();

  std::unique_ptr<TKeyMaterial> FKeyMaterial;
  std::recursive_mutex FStateLock;
  TBytes FMessageBuffer;
  int FBufferedLength = 0;
  bool FHandshaking = true;
  std::shared_ptr<IVyRandom> FRandom;
  std::unique_ptr<TProtocolLayer> FProtocolLayer;
  TTLSOptions* FOptions;
  TRecordLayer* FRecordLayer;
  THandshakeMessage FMessage;
  THandshakeType FState = hsInitial;
  std::unique_ptr<TTLSSessionState> FSession;
  bool FSendingAlert = false;
};

// The protocol layer class of a version, made from the previous layer (or from nothing).
std::unique_ptr<TProtocolLayer> CreateProtocolLayer(TTLSVersion Version, THandshakeLayer* Owner,
                                                    TProtocolLayer* Previous);

} // namespace lorq
