#pragma once
// The TDS session and request-context bases: the session owns the transport, frames messages
// into packets and reads them back; the context owns the read stream and the write buffer and
// runs the token loop of an answer.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/vio/VioOptions.h"
#include "common/vio/VioStream.h"
#include "rtl/Encoding.h"
#include "rtl/Exception.h"
#include "rtl/Variant.h"
#include "tds/TdsBuffers.h"
#include "tds/TdsConstTables.h"
#include "tds/TdsTypes.h"
#include "tds/platform/MemData.h"

namespace lorq {

// A failure reported by the server (ERROR token) or by the protocol code.
class ETdsError : public Exception {
public:
  explicit ETdsError(String Msg, int32_t ErrorCode = 0, uint8_t Severity = 0, uint8_t State = 0)
      : Exception(std::move(Msg)), FErrorCode(ErrorCode), FSeverity(Severity), FState(State) {}
  int32_t ErrorCode() const { return FErrorCode; }
  uint8_t Severity() const { return FSeverity; }
  uint8_t State() const { return FState; }
  LORQ_EXCEPTION_BODY(ETdsError)

private:
  int32_t FErrorCode;
  uint8_t FSeverity;
  uint8_t FState;
};

inline constexpr Char SInvalidPacketLength[] = u"Invalid TDS packet length %d";
inline constexpr Char SConnectionClosed[] = u"Connection closed by the server";
inline constexpr Char SSocketErrorOnReading[] = u"Socket error on reading";
inline constexpr Char SSocketErrorOnWriting[] = u"Socket error on writing";
inline constexpr Char SReceiveTimedOut[] =
    u"The server did not answer within the receive time-out of %d s; the connection is closed";

// One ERROR or INFO token.
struct TTdsMessage {
  int32_t Number = 0;
  uint8_t State = 0;
  uint8_t Severity = 0; // the token's class
  String Text;
  String ServerName;
  String ProcName;
  int32_t LineNumber = 0;
  bool IsError = false;
};

// The login settings filled by the connector. The password is wiped when the record goes.
struct TTDSSessionSettings {
  String UserName;
  String Password;
  String ApplicationName;
  String InstanceName;
  String Server;
  String Language;
  String Database;
  bool IntegratedSecurity = false;
  String Domain;
  int32_t Port = 1433;
  bool TrustServerCertificate = false;
  bool MultipleActiveResultSets = false;
  // With MARS asked for: a server that refuses it fails the login instead of one without MARS.
  bool MarsRequired = false;
  bool ReadOnlyIntent = false;
  // How the transport reaches the server.
  TIPVersion IPVersion = TIPVersion::ivIPv4;
  int32_t ConnectionTimeout = 15; // seconds
  int32_t ReceiveTimeout = 30;    // seconds; 0 waits without limit
  TProxyOptions ProxyOptions;
  THttpOptions HttpOptions; // Enabled: through the HTTP tunnel script

  TTDSSessionSettings() = default;
  TTDSSessionSettings(const TTDSSessionSettings&) = default;
  TTDSSessionSettings& operator=(const TTDSSessionSettings&) = default;
  ~TTDSSessionSettings() { WipeString(Password); }
};

// One RPC parameter.
struct TTDSParamInfo {
  String Name;
  int32_t ParamId = 0;
  uint8_t Direction = 0;
  int32_t Size = 0;
  int32_t Scale = 0;
  bool HasValue = false;
  bool Skip = false;
  uint8_t TdsFieldType = 0;
  int32_t UserType = 0;
  uint8_t Status = 0;
  uint8_t Kind = 0;
  // A table-valued parameter: writes its value after the type byte; TypeName is the table
  // type as its declaration names it (already quoted).
  std::function<void(class TTdsWriteBuffer&)> WriteTableValue;
  String TypeName;
};

class TTDSContext;
class TSmpMultiplexer;

// Value callbacks of a context. A is the ParamId of the position record; B is 0 for a row value
// (A is then the column index) and 1 for a RETURNVALUE.
using TTdsNullValueEvent = std::function<void(int32_t A, int32_t B, bool IsNull)>;
using TTdsValueEvent = std::function<void(int32_t A, int32_t B, const Variant& Value)>;
using TTdsBlobValueEvent = std::function<TMemoryBlob*(int32_t A, int32_t B)>;
using TTdsIsBlobFieldEvent = std::function<bool(int32_t A, int32_t B)>;

// Error handler: code, message and the sender object the context keeps. It may raise; when it
// returns, the operation that failed gives up (an answer ends, a write is dropped).
using TTDSErrorHandler = std::function<void(int32_t Code, const String& Msg, void* Sender)>;
using TTDSMessageHandler = std::function<void(const TTdsMessage& Msg)>;
using TTDSNotifyHandler = std::function<void(const std::vector<Variant>& Values)>;

class TTDSSession {
public:
  // Packet types.
  enum : uint8_t {
    PT_SQLBATCH = 0x01,
    PT_RPC = 0x03,
    PT_REPLY = 0x04,
    PT_ATTENTION = 0x06,
    PT_BULK = 0x07,
    PT_TRANSACTION = 0x0E,
    PT_LOGIN7 = 0x10,
    PT_SSPI = 0x11,
    PT_PRELOGIN = 0x12,
  };
  static constexpr int32_t HeaderSize = 8;
  // Before the login answer sets the packet size, the server frames in at most this.
  static constexpr int32_t PreloginPacketSize = 4096;

  TTDSSession();
  virtual ~TTDSSession();
  TTDSSession(const TTDSSession&) = delete;
  TTDSSession& operator=(const TTDSSession&) = delete;

  // Opens the transport; the derived session then logs in.
  virtual void Connect(const TTDSSessionSettings& Settings, bool Encrypt,
                       TTDSErrorHandler ErrorHandler, TTDSMessageHandler InfoHandler,
                       TTDSMessageHandler ErrorMessageHandler);
  virtual void Disconnect();
  // The plain transport; a session under TLS routes these through its channel.
  virtual int32_t Read(uint8_t* Buffer, int32_t Offset, int32_t Count);
  virtual int32_t Write(const uint8_t* Buffer, int32_t Offset, int32_t Count);

  // Sends the message that follows the 8 reserved bytes of Buffer, cut at the packet size.
  void SendPacket(uint8_t PacketType, uint8_t Flags, TTdsWriteBuffer& Buffer, int32_t SmpSessionId);
  void ReadPacketHeader(uint8_t& PacketType, int32_t& PayloadSize, bool& LastPacket,
                        int32_t SmpSessionId);
  void ReadPacketData(uint8_t* Buffer, int32_t Count, bool LastPacket, int32_t SmpSessionId);
  // Asks the server to stop the current request. It may come from another thread than the
  // request's: it waits until a message being sent has gone out whole.
  void SendAttention(int32_t SmpSessionId = -1);
  // The messages sent so far (attentions not counted).
  uint64_t MessagesSent();
  // The attention for a request that another thread may not have sent yet: it goes once more
  // than Sent messages have gone out, at once when they have, else right after the next one,
  // so that it never reaches the server before the request it stops.
  void SendAttentionAfter(uint64_t Sent, int32_t SmpSessionId = -1);
  // Takes back an attention that is still owed (its request never went); answers whether
  // there was one.
  bool WithdrawAttention();

  // Runs the answer to LOGIN7 on the session's own context; raises the server's login error.
  void ReadLoginResponse(TTDSContext& Context);
  // Token handlers the context dispatches to the session (the TDS 7 session overrides them).
  virtual void ReadLoginAck(TTdsReadStream& Stream);
  virtual void ReadEnvChange(TTdsReadStream& Stream);
  virtual void ReadSspi(TTdsReadStream& Stream, int32_t Length);

  // The request guard: a new request may start unless another context's answer is pending.
  void PrepareRequest(TTDSContext* Context) { FActiveContext = Context; }
  bool NotBusy(TTDSContext* Context) const;
  void CheckNotBusy(TTDSContext* Context) const;
  void ReleaseRequest(TTDSContext* Context);

  // Reports a failure through the error handler; without one it raises ETdsError.
  void DoError(int32_t Code, const String& Msg, void* Sender);
  // The encoding of the session's code page (the default encoding when there is none).
  const TEncoding& GetEncoding() const;
  // Whether this is a TDS 7 session.
  virtual bool IsTDS7Session() const { return false; }

  TNorwic* Transport() const { return FTransport.get(); }
  TTdsReadAheadController& ReadAhead() { return *FReadAhead; }
  uint32_t TdsVersion() const { return FTdsVersion; }
  void SetTdsVersion(uint32_t V) { FTdsVersion = V; }
  uint16_t PacketSize() const { return FPacketSize; }
  void SetPacketSize(uint16_t V) { FPacketSize = V; }
  uint16_t CodePage() const { return FCodePage; }
  bool LastPacket() const { return FLastPacket.load(std::memory_order_acquire); }
  bool MultipleActiveResultSets() const { return FMultipleActiveResultSets; }
  bool Routing() const { return FRouting; }
  const String& RoutingServer() const { return FRoutingServer; }
  uint16_t RoutingPort() const { return FRoutingPort; }

  TTDSNotifyHandler OnCollation, OnDatabase, OnLanguage, OnCharset, OnPacketSize, OnLoginInfo;

protected:
  // Opens the transport the settings describe (TCP, through a proxy, or the HTTP tunnel).
  virtual std::unique_ptr<TNorwic> CreateTransport(const TTDSSessionSettings& Settings);
  void SetLoggedIn(bool V) { FLoggedIn = V; }
  // The transport's last failure was its receive time-out.
  bool TransportTimedOut() const;
  // Inside a handler of ESmpError: closes the transport and raises the failure (as a time-out
  // when that is what it was).
  [[noreturn]] void SmpFailed();
  // Reads exactly Count bytes (from the SMP session when one is named) or raises.
  void ReadExact(uint8_t* Buffer, int32_t Count, int32_t SmpSessionId = -1);
  int32_t WriteSmp(int32_t SmpSessionId, const uint8_t* Buffer, int32_t Offset, int32_t Count);

  std::unique_ptr<TNorwic> FTransport;
  TSmpMultiplexer* FSmp = nullptr;
  uint32_t FTdsVersion = 0;
  uint16_t FPacketSize = 4096;
  String FInstanceName;
  bool FIntegratedSecurity = false;
  bool FTrustServerCertificate = false;
  bool FMultipleActiveResultSets = false;
  bool FReadOnlyIntent = false;
  bool FRouting = false;
  String FRoutingServer;
  uint16_t FRoutingPort = 0;
  int32_t FConnectionTimeout = 15;
  uint16_t FCodePage = 0;
  std::atomic<bool> FLastPacket{true}; // MARS requests send from several threads
  bool FLoggedIn = false; // the login answer was read: packets may use the negotiated size
  std::unique_ptr<TTdsReadAheadController> FReadAhead;
  TTDSErrorHandler FErrorHandler;
  TTDSMessageHandler FInfoHandler;
  TTDSMessageHandler FErrorMessageHandler;
  TTDSContext* FActiveContext = nullptr;
  // Remaining payload of the packet being read.
  int32_t FPacketRemaining = 0;
  // SendPacket's work (under FSendLock but for PRELOGIN); false when the transport took
  // less than all of it.
  bool SendMessageLocked(uint8_t PacketType, uint8_t Flags, TTdsWriteBuffer& Buffer,
                         int32_t SmpSessionId);
  // Held while one message goes out, so that an attention never lands inside another.
  std::mutex FSendLock;
  uint64_t FMessagesSent = 0;
  bool FAttentionOwed = false; // to go right after the next message
  int32_t FAttentionSmpId = -1;

  friend class TTDSContext;
};

class TTDSContext {
public:
  // Token bytes the base loop knows.
  enum : uint8_t {
    TOKEN_RETURNSTATUS = 0x79,
    TOKEN_ORDER = 0xA9,
    TOKEN_ERROR = 0xAA,
    TOKEN_INFO = 0xAB,
    TOKEN_LOGINACK = 0xAD,
    TOKEN_ENVCHANGE = 0xE3,
    TOKEN_SSPI = 0xED,
    TOKEN_DONE = 0xFD,
    TOKEN_DONEPROC = 0xFE,
    TOKEN_DONEINPROC = 0xFF,
  };
  enum : uint16_t { DONE_MORE = 0x01, DONE_ERROR = 0x02, DONE_COUNT = 0x10, DONE_ATTN = 0x20 };

  // The writer is the derived context's class of write buffer.
  TTDSContext(TTDSSession* Session, std::unique_ptr<TTdsWriteBuffer> Writer);
  virtual ~TTDSContext();
  TTDSContext(const TTDSContext&) = delete;
  TTDSContext& operator=(const TTDSContext&) = delete;

  virtual void AttachSession(TTDSSession* Session) { FSession = Session; }

  TTdsReadStream& ReadStream() { return *FReadStream; }
  TTdsWriteBuffer& WriteBuffer() { return *FWriteBuffer; }
  TTDSSession* Session() const { return FSession; }
  void* Sender() const { return FSender; }
  void SetSender(void* S) { FSender = S; }

  // The packets of the answer, as the read stream takes them in.
  virtual void ReadPacketHeader(int32_t& PayloadSize, bool& LastPacket);
  virtual void ReadPacketData(uint8_t* Buffer, int32_t Count, bool LastPacket);
  // The base is told the last-packet flag after each packet.
  void SetLastPacketReceived(bool Last) {
    FLastPacket = Last;
    if (Last) FEndOfMessage.store(true, std::memory_order_release);
  }
  bool EndOfMessage() const { return FEndOfMessage.load(std::memory_order_acquire); }
  // A new answer is expected (after a send).
  void BeginAnswer();

  // The token loop over the whole answer; ERROR tokens are raised once the answer is read.
  void ReadAnswer();
  // The dispatcher of the current token: the TDS 7 context's is the one set of rules.
  virtual void ReadToken(bool& Stop) = 0;
  void ReadErrorOrInfo(bool IsError);
  virtual void DoDone(uint16_t Status, uint16_t CurrentCommand, int64_t RowCount);
  virtual void DoReturnStatus() {}
  // The index in Params of the parameter of that name ("@" not included), -1 when none.
  int32_t FindParam(const String& Name) const;

  // Rows. ReadRow reads the ROW or NBCROW token that is current into Values, one per column,
  // and, when Deliver, hands each value on through ReadRowValues.
  void ReadRow(std::vector<TTdsValueInfo>& Values, bool Deliver);
  // After the loop stopped before a row: reads that row (true), or answers false when the loop
  // did not stop before a row.
  bool ReadPendingRow();
  // Takes the values of a row read in place, column by column.
  class TRowValueSink {
  public:
    virtual ~TRowValueSink() = default;
    virtual void RowNull(size_t Column) = 0;
    // Length bytes at Data: in the packet buffer when they lay whole in it (valid until the
    // next read), else in Spare.Data (PLP and text values, values split between packets),
    // which the sink may take.
    virtual void RowValue(size_t Column, const uint8_t* Data, size_t Length,
                          TTdsValueInfo& Spare) = 0;
  };
  // ReadPendingRow for a reader that decodes the bytes itself: each value goes to Sink as it
  // is read, not through the value events. RowValues then keep the NULL flags only. Should the
  // sink raise, the row is still read to its end before the error goes on.
  bool ReadPendingRowInPlace(TRowValueSink& Sink);
  // One value of a row for ReadPendingRowInPlace: true for NULL, else its bytes as the sink
  // gets them.
  virtual bool ReadValueInPlace(const TTdsColumnInfo& Column, TTdsValueInfo& Spare,
                                const uint8_t*& Data, size_t& Length);
  // TYPE_INFO after the type byte: size, precision and scale, collation, UDT and XML names.
  virtual void ReadTypeInfoRest(TTdsColumnInfo& Column);
  virtual void ReadColumnCollation(TTdsColumnInfo&) {}
  virtual void ReadUdtXmlTypeInfo(TTdsColumnInfo&) {}
  virtual void ReadValueLength(const TTdsColumnInfo& Column, TTdsValueInfo& Value, bool Skip);
  virtual void ReadRowValues(const TTdsNullValueEvent& OnNull, const TTdsValueEvent& OnVal,
                             const TTdsBlobValueEvent& OnBlob, const TTDSParamInfo& Position,
                             const TTdsColumnInfo& Column, TTdsValueInfo& Value);
  virtual Variant ReadCollatedString(const TTdsColumnInfo& Column, const uint8_t* Data,
                                     int32_t Length);
  // Days since 1899-12-30 with the time as the fraction.
  virtual TDateTime DecodeDateTime(uint8_t TdsType, uint16_t Scale, const uint8_t* Data,
                                   int32_t Length);
  virtual void ReadDateTimeValue(uint8_t TdsType, uint16_t Scale, int32_t Length,
                                 const uint8_t* Data, TSQLTimeStamp& Stamp);
  // A sql_variant value held in Value.Data.
  virtual Variant ReadValue(TTdsValueInfo& Value);
  // Moves the value into the blob that OnBlob supplies.
  void StoreBlob(const TTdsBlobValueEvent& OnBlob, const TTDSParamInfo& Position,
                 TTdsValueInfo& Value);
  const std::vector<TTdsMessage>& Errors() const { return FErrors; }
  // Raises the first error of the answer (with the server's number and text), if any.
  void RaiseErrors();

  // Value decoding shared by the readers of rows and parameters. Malformed lengths raise
  // ETdsError.
  // DATETIME (8 bytes: days since 1900-01-01, then 1/300 s) and SMALLDATETIME (4 bytes: days,
  // then minutes); DATETIMN takes either by its length.
  static TSQLTimeStamp DecodeClassicDateTime(uint8_t TdsType, const uint8_t* Data, int32_t Length);
  // Days since 0001-01-01 (DATE, 3 bytes).
  static void DecodeDate(const uint8_t* Data, TSQLTimeStamp& Stamp);
  // A TIME value of Length bytes at Scale into the time fields; a value of a whole day or more
  // is refused.
  static void DecodeTimeTicks(const uint8_t* Data, int32_t Length, uint16_t Scale,
                              TSQLTimeStamp& Stamp);
  // DATETIMEOFFSET: UTC time and date, then the offset in minutes; the result is local time.
  static TSQLTimeStampOffset DecodeDateTimeOffset(const uint8_t* Data, int32_t Length,
                                                  uint16_t Scale);
  // DECIMAL/NUMERIC: a sign byte (1 positive), then the magnitude little-endian.
  static TDecimal DecodeDecimal(const uint8_t* Data, int32_t Length, uint8_t Precision,
                                uint8_t Scale);
  // MONEY (8 bytes, high half first) and SMALLMONEY (4 bytes).
  static Currency DecodeMoney(const uint8_t* Data, int32_t Length);

  String CommandText;
  std::vector<TTdsValueInfo> RowValues;
  const TTdsTypeTable* TypeTable = nullptr;
  bool ConvertCharsByCollation = false;
  uint8_t PacketTypeSent = 0;
  uint8_t PacketTypeReceived = 0;
  uint8_t CurrentToken = 0;
  bool HasResultSet = false;
  bool IsRowToken = false;
  bool RowsInResult = false;
  bool AnyRows = false;
  bool ReadRowsInLoop = false;
  bool StopBeforeNextToken = false;
  bool LookAheadAfterDone = false;
  // The COLMETADATA tokens read: a reader of rows sees by it that a new result began under it.
  uint32_t ColumnsRead = 0;
  int32_t ReturnStatus = 0;
  bool PrepareFlag = false; // cleared by the prepare requests
  bool SendResultParam = false;
  TTdsNullValueEvent OnNullValue;
  TTdsValueEvent OnValue;
  TTdsBlobValueEvent OnBlobValue;
  TTdsIsBlobFieldEvent IsBlobField;
  std::vector<TTdsColumnInfo> Columns;
  std::vector<String> TableNames;
  std::vector<TTDSParamInfo> Params;
  // Rows affected by the last statement that reported a count (-1: none yet).
  int64_t RowsAffected = -1;

protected:
  std::unique_ptr<TTdsReadStream> FReadStream;
  std::unique_ptr<TTdsWriteBuffer> FWriteBuffer;
  TTDSSession* FSession;
  void* FSender = nullptr;
  bool FLastPacket = true;
  std::atomic<bool> FEndOfMessage{true};
  std::vector<TTdsMessage> FErrors;
  // The loop stopped before the token in CurrentToken, whose byte it has already read.
  bool FTokenPending = false;
  TTDSParamInfo FRowPosition;
};

} // namespace lorq
