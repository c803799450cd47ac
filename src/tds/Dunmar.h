#pragma once
// The TDS 7 session (PRELOGIN, LOGIN7, TLS inside TDS, LOGINACK and ENVCHANGE) and the TDS 7
// request context (message exchange, MARS slot, text encodings by collation).
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "tds/Delmor.h"
#include "tds/platform/Tds7Consts.h"
#include "tds/platform/TdsProtocol.h"

namespace lorq {

// The 5-byte TDS collation: a 32-bit word (LCID in bits 0-19, comparison flags and version
// above), then the sort id.
struct TTdsCollation {
  uint8_t Bytes[5] = {};
  uint32_t LcidWord() const {
    return Bytes[0] | (Bytes[1] << 8) | (Bytes[2] << 16) | (static_cast<uint32_t>(Bytes[3]) << 24);
  }
  uint32_t Lcid() const { return LcidWord() & 0xFFFFF; }
  uint8_t SortId() const { return Bytes[4]; }
  bool operator==(const TTdsCollation&) const = default;
  // The form the session keeps: the LCID, flags 0xD0 in byte 2's high nibble, sort id 0.
  static TTdsCollation FromLcid(uint32_t Lcid);
};

// The collation of the device's locale (1033 when it has no Windows code).
const TTdsCollation& DefaultCollation();
// The rules applied to a Windows locale code: 0 is 1033, a bare primary language gets its
// default sublanguage.
uint32_t NormalizeDefaultLcid(uint32_t Lcid);

struct TTDS7MarsSlot {
  explicit TTDS7MarsSlot(int32_t Id) : SmpSessionId(Id) {}
  int32_t SmpSessionId;
  bool IsFree = true;
};

// The transaction state one transaction object shares with the session.
struct TTDS7TransactionDescriptor {
  int64_t Descriptor = 0;
  int32_t OutstandingRequestCount = 0;
};

class TTDS7Session;

class TTDS7Context : public TTDSContext {
public:
  explicit TTDS7Context(TTDSSession* Session);

  void AttachSession(TTDSSession* Session) override;
  // Hands the message in the write buffer to the session; the answer is expected next.
  void SendMessage(uint8_t PacketType, uint8_t Flags);
  void ReadPacketHeader(int32_t& PayloadSize, bool& LastPacket) override;
  void ReadPacketData(uint8_t* Buffer, int32_t Count, bool LastPacket) override;
  virtual const TEncoding& GetEncoding(const TTdsCollation& Collation);
  virtual const TEncoding& GetDefaultEncoding() { return TEncoding::Default(); }
  bool IsTds72OrLater() const;

  TTDS7MarsSlot* MarsSlot = nullptr;
  int32_t PreparedHandle = -1;
  int32_t ParamOrdinalBase = 0;
  bool ExpectPreparedHandle = false;
  bool QueryNotification = false;
  String NotificationId;
  String NotificationService;
  int32_t NotificationTimeout = 0;

private:
  int32_t SmpId() const { return MarsSlot ? MarsSlot->SmpSessionId : -1; }
};

inline constexpr Char SEncryptionNotSupported[] = u"SQL Server does not support encryption";
inline constexpr Char SInstOptMismatch[] =
    u"Connection terminated due to INSTOPT: Server reported instance name mismatch for ";
inline constexpr Char SSslError[] = u"Connection terminated due to SSL error";
inline constexpr Char SUnknownServerProtocolVersion[] = u"Unknown server protocol version %X";
inline constexpr Char SRoutingProtocol[] = u"The protocol must be 0, indicating TCP-IP protocol";
inline constexpr Char SRoutingPort[] =
    u"The protocol property value of 0 is not allowed when Protocol is TCP-IP";
inline constexpr Char SInvalidPacketSizeChange[] =
    u"The server asked for packet size %s, outside 512 to 32767";
inline constexpr Char SNoTlsClient[] =
    u"Encryption is not available: no TLS client is installed in this build";
inline constexpr Char SNoLoginAck[] = u"Login failed: the server did not acknowledge the login";

// What the session asks of the TLS stack for one connection. The channel carries its records
// through WriteData and ReadData and reports a broken connection through Close.
struct TTdsTlsRequest {
  uint32_t Versions = 15; // SSL 3.0, TLS 1.0, 1.1 and 1.2
  std::vector<uint8_t> CipherSuites;
  uint8_t Compression = 0;
  String ServerName;     // the host, for the certificate's name check
  bool Validate = false; // check the server's chain (full encryption, certificate not trusted)
  int32_t TimeoutMs = 0;
  std::function<int32_t(const uint8_t*, int32_t, int32_t)> WriteData;
  std::function<int32_t(uint8_t*, int32_t, int32_t)> ReadData;
  std::function<void()> Close;
};

// One TLS client connection as the session uses it.
class ITdsSecureChannel {
public:
  virtual ~ITdsSecureChannel() = default;
  // Runs the whole handshake through the request's callbacks.
  virtual void Connect() = 0;
  virtual int32_t Read(uint8_t* Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) = 0;
};

using TTdsSecureChannelFactory =
    std::function<std::unique_ptr<ITdsSecureChannel>(const TTdsTlsRequest&)>;
// Our TLS stack (DefaultTdsSecureChannelFactory) until replaced; with an empty factory
// starting TLS fails with SNoTlsClient.
void SetTdsSecureChannelFactory(TTdsSecureChannelFactory Factory);

// The cipher-suite ordinals the session offers, in order.
extern const std::vector<uint8_t> TdsTlsCipherSuites;

class TTDS7Session : public TTDSSession {
public:
  enum class TEncryptionState : uint8_t { esNone = 0, esTLS = 1 };
  enum : uint8_t { ENCRYPT_OFF = 0, ENCRYPT_ON = 1, ENCRYPT_NOT_SUP = 2, ENCRYPT_REQ = 3 };

  TTDS7Session();
  ~TTDS7Session() override;

  int32_t Read(uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  void Connect(const TTDSSessionSettings& Settings, bool Encrypt, TTDSErrorHandler ErrorHandler,
               TTDSMessageHandler InfoHandler, TTDSMessageHandler ErrorMessageHandler) override;
  void Disconnect() override;
  bool IsTDS7Session() const override { return true; }

  void WritePrelogin(bool Encrypt);
  void ReadPreloginResponse(TTdsReadStream& Stream);
  void WriteLogin7(const TTDSSessionSettings& Settings);
  void StartTls();
  void StopTls();
  int32_t TlsWrite(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  int32_t TlsRead(uint8_t* Buffer, int32_t Offset, int32_t Count);
  // Whether the server's certificate chain is to be checked.
  bool QueryValidation() const;

  void ReadLoginAck(TTdsReadStream& Stream) override;
  void ReadEnvChange(TTdsReadStream& Stream) override;
  void ReadSspi(TTdsReadStream& Stream, int32_t Length) override;
  void SetTransactionDescriptor(TTDS7TransactionDescriptor* Descriptor);

  TTDS7Context& SessionContext() { return *FSessionContext; }
  TEncryptionState EncryptionState() const { return FEncryptionState; }
  bool HasTlsObjects() const { return FSecureChannel != nullptr; }
  uint8_t EncryptionAnswer() const { return FEncryptionAnswer; }
  void SetEncryptionAnswer(uint8_t V) { FEncryptionAnswer = V; }
  const TTdsCollation& Collation() const { return FCollation; }
  bool LoginAcknowledged() const { return FLoginAcknowledged; }
  TTDS7TransactionDescriptor* TransactionDescriptor() const { return FTransactionDescriptor; }
  int64_t TransactionValue() const { return FTransactionValue; }
  void SetInstanceName(const String& V) { FInstanceName = V; }
  void SetMultipleActiveResultSets(bool V) { FMultipleActiveResultSets = V; }
  void SetReadOnlyIntent(bool V) { FReadOnlyIntent = V; }
  void SetTrustServerCertificate(bool V) { FTrustServerCertificate = V; }
  void SetIntegratedSecurity(bool V) { FIntegratedSecurity = V; }

  String ClientInterfaceName;
  bool OdbcFlag = true;
  String NewPassword; // wiped when the session goes
  bool GuidWithBraces = false;

  // The program's file name without its folder (the default application name).
  static String ProgramFileName();
  // COMPUTERNAME, else the host name, at most 128 characters.
  static String ClientHostName();

private:
  void CloseTransport();

  TEncryptionState FEncryptionState = TEncryptionState::esNone;
  std::unique_ptr<ITdsSecureChannel> FSecureChannel;
  std::vector<std::unique_ptr<TTDS7MarsSlot>> FMarsSlots;
  std::unique_ptr<TTDS7Context> FSessionContext;
  TTdsCollation FCollation;
  uint8_t FEncryptionAnswer = ENCRYPT_OFF;
  TTDS7TransactionDescriptor* FTransactionDescriptor = nullptr;
  int64_t FTransactionValue = 0;
  bool FLoginAcknowledged = false;
  String FServerHost; // the host connected to, for the certificate check
};

} // namespace lorq
