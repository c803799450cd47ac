#pragma once
// The TDS 7 session (PRELOGIN, LOGIN7, TLS inside TDS, LOGINACK and ENVCHANGE) and the TDS 7
// request context (message exchange, MARS slot, text encodings by collation).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tds/Smp.h"
#include "tds/TdsPacketWriter.h"
#include "tds/TdsTypes.h"
#include "tds/platform/QxAccess.h"
#include "tds/platform/Tds7Consts.h"
#include "tds/platform/TdsProtocol.h"

namespace lorq {

// The collation of the device's locale (1033 when it has no Windows code).
const TTdsCollation& DefaultCollation();
// The rules applied to a Windows locale code: 0 is 1033, a bare primary language gets its
// default sublanguage.
uint32_t NormalizeDefaultLcid(uint32_t Lcid);

class TTDS7Context;

// One SMP session of a MARS connection. IsFree is false from a request's send until the last
// packet of its answer is read; the owner is the context that sends on the slot, changed only
// under the session's slot lock.
struct TTDS7MarsSlot {
  explicit TTDS7MarsSlot(int32_t Id) : SmpSessionId(Id) {}
  int32_t SmpSessionId;
  std::atomic<bool> IsFree{true};
  TTDS7Context* Owner = nullptr;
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
  ~TTDS7Context() override;

  void AttachSession(TTDSSession* Session) override;
  // Hands the message in the write buffer to the session; the answer is expected next.
  void SendMessage(uint8_t PacketType, uint8_t Flags);
  void ReadPacketHeader(int32_t& PayloadSize, bool& LastPacket) override;
  void ReadPacketData(uint8_t* Buffer, int32_t Count, bool LastPacket) override;
  virtual const TEncoding& GetEncoding(const TTdsCollation& Collation);
  virtual const TEncoding& GetDefaultEncoding() { return TEncoding::Default(); }
  bool IsTds72OrLater() const;

  // The token stream of an answer.
  void ReadToken(bool& Stop) override;
  virtual bool IsSelectDoneWithCount(uint16_t Status, uint16_t CurrentCommand);
  void ReadDone();
  void ReadTableName(int32_t Length);
  void ReadColumnInfo();
  void ReadOrder(int32_t Length);
  void ReadReturnValue(uint16_t Ordinal);

  // Column metadata.
  void ReadColumnMetadata();
  void ReadTypeInfo(TTdsColumnInfo& Column, int32_t Index, bool Flag);
  void ReadColumnCollation(TTdsColumnInfo& Column) override;
  void ReadUdtXmlTypeInfo(TTdsColumnInfo& Column) override;

  // Values.
  void ReadValueLength(const TTdsColumnInfo& Column, TTdsValueInfo& Value, bool Skip) override;
  bool ReadValueInPlace(const TTdsColumnInfo& Column, TTdsValueInfo& Spare, const uint8_t*& Data,
                        size_t& Length) override;
  void ReadRowValues(const TTdsNullValueEvent& OnNull, const TTdsValueEvent& OnVal,
                     const TTdsBlobValueEvent& OnBlob, const TTDSParamInfo& Position,
                     const TTdsColumnInfo& Column, TTdsValueInfo& Value) override;
  Variant ReadCollatedString(const TTdsColumnInfo& Column, const uint8_t* Data,
                             int32_t Length) override;
  TDateTime DecodeDateTime(uint8_t TdsType, uint16_t Scale, const uint8_t* Data,
                           int32_t Length) override;
  void ReadDateTimeValue(uint8_t TdsType, uint16_t Scale, int32_t Length, const uint8_t* Data,
                         TSQLTimeStamp& Stamp) override;
  Variant ReadValue(TTdsValueInfo& Value) override;

  // Requests: SQL batch, RPC and the prepare family (Tds7SessionRequests.cpp).
  void ExecuteSql(bool Flag);
  void ExecuteProcedure(const String& Name);
  void ExecutePrepareRpc(int32_t ProcId, int32_t& Handle);
  void ExecuteRpcByName(const String& Text1, const String& Text2, int32_t Value);
  int32_t ExecuteRpcById(int32_t ProcId, uint16_t OptionFlags, int32_t ParamCount);
  // Stops the request whose answer is pending or was just read: sends attention and reads and
  // discards everything up to the server's acknowledgement, which may come in the cancelled
  // answer or in a message of its own. The next request then starts clean. A server that does
  // not acknowledge within the receive time-out loses the connection.
  void Cancel();
  // The two halves of Cancel, for a request that another thread stops while the request's own
  // thread sends it and reads its answer: SendCancel only sends the attention (any thread),
  // once the session has sent more than SentMark messages (its count before the request), so
  // never ahead of the request; the reading thread, once the request's read has ended, calls
  // ReadCancelAcknowledgement, which reads and discards up to the acknowledgement unless the
  // answer already held it.
  void SendCancel(uint64_t SentMark);
  void ReadCancelAcknowledgement();
  // The acknowledgement of an attention was read in the answer of the current request.
  bool CancelAcknowledged() const { return FAttentionAcknowledged; }
  // Transaction-manager requests, from TDS 7.2 (Tds7SessionRequests.cpp).
  void SendTransactionRequest(TTDSSession* Session, int32_t Request, TQxIsolationLevel Isolation,
                              const String& Name, const TBytes& Descriptor);
  void WriteAllHeaders();
  // Named: each parameter carries "@" and its name (unnamed ones none), or with Declared the
  // name the declaration text gives it ("@p_N" for an unnamed one).
  void WriteParameters(bool Named, int32_t First, int32_t Last, bool Declared = false);
  String DeclaredParamName(size_t Index) const;
  void WriteDeclarationsParam();

  // Parameter encoding (Tds7SessionParams.cpp).
  static void PrepareParam(TTDSParamInfo& Param, uint8_t Kind, uint8_t TdsType, uint32_t UserType,
                           uint8_t Status);
  void WriteParam(const TTDSParamInfo& Param, const Variant& Value);
  String GetParamDeclaration(const TTDSParamInfo& Param, const Variant& Value);
  // Precision, when not 0, is a decimal's declared precision (Scale its declared scale): the
  // value is sent in them, or refused when it does not fit.
  void WriteByteLenValue(uint8_t TdsType, uint32_t UserType, int32_t Scale, const Variant& Value,
                         int32_t Precision = 0);
  // The precision and scale a decimal parameter is declared and sent with: its Size and Scale
  // when Size is set, else the value's own, else (8,2).
  static void DecimalShape(const TTDSParamInfo& Param, const Variant& Value, int32_t& Precision,
                           int32_t& Scale);
  // datetime (days from 1900-01-01, 1/300 s) or smalldatetime (days, minutes), rounded to the
  // type's unit with the carry into the next day; EConvertError outside the type's range.
  static void EncodeClassicDateTime(TDateTime Dt, bool Small, int32_t& Days, int32_t& Time);
  void WriteUShortLenValue(uint8_t TdsType, bool IsMax, const Variant& Value);
  void WriteLongLenValue(uint8_t TdsType, bool IsMax, const Variant& Value);
  void WriteUSText(const Variant& Value, bool Wide, bool IsMax);
  void WriteLongText(const Variant& Value, bool Wide);
  void AddVariantParam(bool WithMaxLength, const Variant& Value);
  static void EncodeDateTime2(const TSQLTimeStamp& Stamp, uint8_t Scale, uint8_t* Buffer);
  static void EncodeDateTimeOffset(const TSQLTimeStampOffset& Stamp, uint8_t Scale,
                                   uint8_t* Buffer);
  void WriteColumnMetadata(bool IsTimestamp, uint16_t Flags, uint16_t DataType, uint8_t TdsType,
                           const TTdsTypeRec& TypeRec, const TTdsCollation& Collation,
                           const String& Name, uint16_t LengthOrPrecision, uint16_t Scale,
                           int32_t Size);

  // The value of a parameter, by its ParamId.
  std::function<Variant(int32_t ParamId)> GetParamValue;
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
  // Payload of the packet being read that has not been read yet.
  int32_t FPacketLeft = 0;
  // While cancelling: rows and output values are read past, not delivered.
  bool FDiscarding = false;
  bool FAttentionAcknowledged = false;
  // The start of every request: an empty message behind the reserved header, ALL_HEADERS.
  void BeginRequest();
  // Whether this context has a request of its own that an attention can stop.
  bool CanCancel() const;
  // Cancel's reading part: up to the acknowledgement, then a clean state.
  void AwaitCancelAcknowledgement();
  void WriteProcedure(int32_t ProcId);
  void WriteStatementParam();
  // Reads the answer up to its first result; raises the server's error when it ended.
  void CompleteRequest();
  // Reads the answer to its end, rows included.
  void ReadWholeAnswer();
  const TTdsCollation& ParamCollation() const;
  TBytes SingleByteText(const Variant& Value);
  bool IsTds71OrLater() const;
  // Reads Count bytes into Data from Offset on, growing it only as the bytes arrive.
  void ReadBytesInto(TBytes& Data, size_t Offset, uint64_t Count);
  bool IsPlpValue(const TTdsColumnInfo& Column) const;
  // The length of a value that is neither PLP nor behind a text pointer; -1 for NULL.
  int64_t ReadPlainLength(const TTdsColumnInfo& Column);
  void ReadPlainBytes(TTdsValueInfo& Value, int64_t Length);
};

inline constexpr Char SEncryptionNotSupported[] = u"SQL Server does not support encryption";
inline constexpr Char SInstOptMismatch[] =
    u"Connection terminated due to INSTOPT: Server reported instance name mismatch for ";
inline constexpr Char SMarsRefused[] = u"The server does not support MARS (Multiple Active Result "
                                       u"Sets), which the connection requires";
inline constexpr Char SCancelNotAcknowledged[] =
    u"The server did not acknowledge the cancel within the time-out; the connection is closed";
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
inline constexpr Char STokenBelowMinimal[] = u"Token %.2X below minimal";
inline constexpr Char STokenNotImplemented[] = u"Token %.2X Not implemented yet";
inline constexpr Char SUnknownToken[] = u"Unknown Token %.2X";
inline constexpr Char STokenOverrun[] = u"Malformed TDS token %.2X";
inline constexpr Char SParamNotHandled[] = u"Param is not handled";
inline constexpr Char SParamIdx[] = u"ParamIdx %d param is pdInput or wrong index";
inline constexpr Char SUnknownSqlType[] = u"Unknown Sql type %X";
inline constexpr Char SDataLengthExceedsMaxInt[] = u"Data length %d exceeds MaxInt";
inline constexpr Char SPlpLengthMismatch[] =
    u"Broken packet, PLP value announced %d bytes but its chunks hold %d";
inline constexpr Char SBrokenPacket[] = u"Broken packet, data length %d exceeds field length %d";
inline constexpr Char SUnknownLengthType[] = u"Unknown LengthType %d for dtVariant";
inline constexpr Char SIntnUnknownDataLen[] = u"TDS_INTNTYPE: unknown DataLen %d";
inline constexpr Char SFltnUnknownDataLen[] = u"TDS_FLTNTYPE: unknown DataLen %d";
inline constexpr Char SUnknownVarFieldType[] = u"Unknown VarFieldInfo.TdsFieldType %d";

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

  // A slot for Context's next request: the first free one, else a new SMP session. A slot
  // stays with its context until another takes it while free; a busy one is never handed out.
  TTDS7MarsSlot* AcquireMarsSlot(TTDS7Context* Context);
  // Current when Context still owns it, else a slot acquired anew.
  TTDS7MarsSlot* KeepMarsSlot(TTDS7Context* Context, TTDS7MarsSlot* Current);
  // Context gives up its slot (it goes or moves to another session).
  void ReleaseMarsSlot(TTDS7Context* Context, TTDS7MarsSlot* Slot);
  // Whether Slot is still Context's and its SMP session still open: the only case in which
  // the context has a request of its own running there.
  bool HoldsOpenMarsSlot(const TTDS7Context* Context, const TTDS7MarsSlot* Slot);
  TSmpMultiplexer* Multiplexer() const { return FSmp; }
  size_t MarsSlotCount() const { return FMarsSlots.size(); }

  TTDS7Context& SessionContext() { return *FSessionContext; }
  TEncryptionState EncryptionState() const { return FEncryptionState; }
  bool HasTlsObjects() const { return FSecureChannel != nullptr; }
  uint8_t EncryptionAnswer() const { return FEncryptionAnswer; }
  void SetEncryptionAnswer(uint8_t V) { FEncryptionAnswer = V; }
  const TTdsCollation& Collation() const { return FCollation; }
  bool LoginAcknowledged() const { return FLoginAcknowledged; }
  // MARS was asked for and the server refused it: the session runs without it.
  bool MarsRefused() const { return FMarsRefused; }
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
  // Reads a whole PRELOGIN answer (options or TLS records), refusing one without a sane end.
  void FetchPreloginMessage(TTdsReadStream& Stream);
  // Retires the slots and frees the multiplexer, sending FIN on its sessions when asked.
  void EndMars(bool SayGoodbye);
  // Keeps a slot that contexts may still point at alive, never free again.
  void RetireSlot(std::unique_ptr<TTDS7MarsSlot> Slot);

  TEncryptionState FEncryptionState = TEncryptionState::esNone;
  std::unique_ptr<ITdsSecureChannel> FSecureChannel;
  std::vector<std::unique_ptr<TTDS7MarsSlot>> FMarsSlots;
  // Slots of an earlier connection: contexts may still point at them, so they live on,
  // never free, until the session goes.
  std::vector<std::unique_ptr<TTDS7MarsSlot>> FRetiredSlots;
  std::mutex FMarsLock;
  std::unique_ptr<TSmpMultiplexer> FSmpOwner;
  std::unique_ptr<TTDS7Context> FSessionContext;
  TTdsCollation FCollation;
  uint8_t FEncryptionAnswer = ENCRYPT_OFF;
  TTDS7TransactionDescriptor* FTransactionDescriptor = nullptr;
  int64_t FTransactionValue = 0;
  bool FLoginAcknowledged = false;
  bool FServerMars = false; // the PRELOGIN answer agreed to MARS
  bool FMarsRefused = false;
  String FServerHost; // the host connected to, for the certificate check
};

} // namespace lorq
