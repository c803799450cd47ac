#pragma once
// The TDS bases of the SQL Server classes: TTDSConnector (a connection's login settings and
// its TDS session: created from the derived connector's session class and connected with its
// settings), TTDSCommand (the execute path of a command over its own request context: one
// request, an array of parameter rows, on a worker thread, with time-out and cancellation) and
// TTDSLoader (a load bracketed by the identity-insert calls).
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "sqlserver/SqlCommand.h"
#include "sqlserver/SqlConnector.h"
#include "tds/platform/TdsProtocol.h"

namespace lorq {

class TTDSConnector : public TSqlConnector {
public:
  explicit TTDSConnector(TQxConnection* Owner) : TSqlConnector(Owner) {}
  ~TTDSConnector() override;

  // Fills the settings, creates the session and connects it. A failure leaves no session and
  // raises the server's error as EMSError (its messages as the login answer gave them), or
  // the transport's error as it came.
  virtual void Connect();
  virtual void Disconnect();
  bool Connected() const { return FSession != nullptr; }
  TTDSSession* GetSession() const { return FSession.get(); }
  TTDSSessionSettings& Settings() { return FSettings; }
  uint32_t ServerVersion() const { return FServerVersion; }
  void SetServerVersion(uint32_t Value) { FServerVersion = Value; }
  // The server's INFO messages of the session, in arrival order (a handler may take them).
  std::function<void(const TTdsMessage&)> OnInfoMessage;

protected:
  // The derived connector's session class.
  virtual std::unique_ptr<TTDSSession> CreateSession() = 0;
  virtual TIPVersion GetIPVersion() const { return TIPVersion::ivIPv4; }
  virtual bool GetEncrypt() const { return false; }
  // Fill FSettings before the session exists / configure the new session before it connects.
  virtual void InitConnectionSettings() {}
  virtual void InitProtocolSettings() {}

  std::unique_ptr<TTDSSession> FSession;
  TTDSSessionSettings FSettings;
  uint32_t FServerVersion = 0;
  std::vector<TMSErrorInfo> FErrors; // ERROR messages of the answer being read
};

// The server's error messages as one EMSError (the messages given, or the one error E
// describes).
EMSError MakeServerError(const std::vector<TMSErrorInfo>& Messages, const ETdsError& E);
// The same from the ERROR messages an answer collected.
EMSError MakeServerError(const std::vector<TTdsMessage>& Errors, const ETdsError& E);
TMSErrorInfo ToErrorInfo(const TTdsMessage& Msg);
// The ERROR messages of an answer from the one at From on.
std::vector<TMSErrorInfo> ToErrorInfos(const std::vector<TTdsMessage>& Errors, size_t From = 0);

// The parts of a multi-part name as written, split at the dots outside brackets and quotes.
std::vector<String> SplitMultiPartName(StringView Name);

inline constexpr Char SCommandCancelled[] = u"The command was cancelled";
inline constexpr Char SCommandTimedOut[] =
    u"The command did not finish within its time-out of %d s and was cancelled";
inline constexpr Char SCommandNotConnected[] = u"The command's connection is not connected";

// Where a command's request context hands the values of result rows (B is 0 in the context's
// callbacks): the record set that reads them. Output parameters (B = 1) stay with the command.
struct TTDSRowValueHandlers {
  TTdsNullValueEvent OnNullValue;
  TTdsValueEvent OnValue;
  TTdsBlobValueEvent OnBlobValue;
  TTdsIsBlobFieldEvent IsBlobField;
};

// The execute path of a TDS command: one execution is one request of the derived command
// (ExecuteRequest) on the command's own context; with FRequestResultSet the answer is left at
// its first result for the record set, else it is read to its end. Server errors come as
// EMSError with every message; a cancel or time-out ends the request with an attention, reads
// the server's acknowledgement and raises EKqError, and the connection stays usable.
class TTDSCommand : public TSqlCommand {
public:
  TTDSCommand();
  ~TTDSCommand() override;

  // One execution: an array of FBatchIters rows (more than 1, for a command that is not itself
  // a batch command) goes through InternalExecuteBatch; a non-blocking one starts the worker
  // (WaitForExecution waits for it and raises its failure).
  void Execute() override;
  bool GetPrepared() const override { return FPrepared; }

  // The session the connection's connector holds; raises when it is not connected.
  TTDSSession* GetProtocol() const;
  // The command's own request context, bound to the connection's session.
  TTDSContext& GetContext();
  TTDSContext* ContextIfAny() const { return FContext.get(); }
  int32_t PreparedHandle() const { return FPreparedHandle; }
  const String& StoredProcName() const { return FSPName; }
  void SetStoredProcName(String Name) { FSPName = std::move(Name); }
  bool ParamsNameProc() const { return FParamsNameProc; }
  void SetParamsNameProc(bool Value) { FParamsNameProc = Value; }
  bool IsCatalogCall() const { return FIsCatalogCall; }
  void SetIsCatalogCall(bool Value) { FIsCatalogCall = Value; }

  // Parameter values by parameter index and row: row 0 is the descriptor's own value, later
  // rows (array execution) are kept by the command.
  virtual void SetParamValue(int32_t Index, int32_t Row, const Variant& Value);
  Variant GetParamValue(int32_t Index, int32_t Row) const;
  // The values of the rows after row 0 are dropped.
  void ClearParamRows() { FRowValues.clear(); }
  // The record set that reads the rows of this command's answers.
  void SetRowValueHandlers(TTDSRowValueHandlers Handlers) { FRowHandlers = std::move(Handlers); }

  // Reads what is left of the answer (its rows go to the row handlers) and raises its errors;
  // the session is free afterwards.
  void ReadAnswerToEnd();
  // Stops an answer that is still pending (attention, its acknowledgement read).
  void CancelPendingAnswer();

  void DoExecuteException(TQxThreadWrapper* Sender, const Exception& E, bool& Fail) override;
  void WaitAsynchCompletion() override;
  void CancelCommand() override;
  int32_t GetRowsAffected() const override { return FRowsAffected; }
  void SetRowsAffected(int32_t Value) override { FRowsAffected = Value; }

  // The procedure name split into its parts: First the name as given (without a number),
  // Catalog, Schema and Object unquoted, Number the group number (1, the first, when none). With
  // Retry a name without schema is looked up in "sys" (the system procedures).
  void SplitProcName(bool Retry, String& First, String& Catalog, String& Schema, String& Object,
                     int32_t& Number) const;
  // Whether the SQL text is one call of one procedure ("EXEC name" with markers as its
  // arguments, or "{call name(...)}"), and its name.
  bool IsSingleProcCall(String& Name) const;
  // A value of the data type as SQL text, for a statement that only describes.
  static String ParamPlaceholderText(uint16_t DataType);
  // A text made into the inside of one N'...' literal: apostrophes doubled.
  static String ConvertToLiteral(const String& Text);
  // Output parameters whose values a server before 2005 cannot send back (the long types).
  static bool IsOutputParamRestricted(const TParamDesc& Param);

protected:
  // The request of one execution (the derived command's request forms).
  virtual void ExecuteRequest() = 0;
  // The context of this command's class, for Session.
  virtual std::unique_ptr<TTDSContext> CreateContext(TTDSSession* Session) = 0;
  // The command that runs the multi-row text of an array execution.
  virtual std::unique_ptr<TSqlCommand> CreateBatchCommand() = 0;
  // The value callbacks of the context, bound to the batch owner (whose parameters the
  // request carries) or to this command; the context's parameter records are FParamPositions.
  void BindValueCallbacks();
  // Where the derived context takes the value of a parameter record from.
  virtual void SetParamValueGetter(std::function<Variant(int32_t ParamId)> Getter) = 0;
  // Copies the derived command's state into the context before a request.
  virtual void WriteRequestParams() {}
  virtual void DescribePrepared() {}
  virtual void DescribeFirstResultSet() {}
  // The handle sp_prepare is sent with before the server gives one.
  virtual int32_t GetNewHandle() { return 0; }
  virtual void DescribeParams(bool Rebuild) { (void)Rebuild; }
  virtual int32_t GetPrepareProcId() const = 0;
  virtual int32_t GetUnprepareProcId() const = 0;
  // The request hook the execute path calls before each request (nothing here).
  virtual void BeforeRequest() {}
  // The two halves of a cancel: the attention (from any thread), then, on the thread of the
  // request, the answer read up to the server's acknowledgement.
  virtual void SendCancel() = 0;
  virtual void ReadCancelAcknowledgement() = 0;
  virtual bool CancelAcknowledged() const = 0;
  // After a request whose answer was read to its end (counts, output parameters).
  virtual void AfterRequest() {}
  void ExecuteRow(int32_t Row) override;
  // One request with its time-out, cancellation and error translation.
  void RunRequest(const std::function<void()>& Request);
  void DoExecute();
  // The server's errors of the context as EMSError (E when the context has none).
  [[noreturn]] void RaiseServerError(const Exception& E);

  std::unique_ptr<TTDSContext> FContext;
  int32_t FPreparedHandle = -1;
  bool FPrepared = false;
  String FSPName;               // stored procedure of a call by name
  bool FParamsNameProc = false; // a parameter list may name the procedure to call
  bool FIsCatalogCall = false;
  bool FExecSqlFlag = false; // the flag ExecuteSql is called with
  int32_t FExecRow = 0;      // the parameter row a one-row execution sends
  // Parameter index and row of each of the context's parameter records.
  std::vector<std::pair<int32_t, int32_t>> FParamPositions;
  std::vector<std::vector<Variant>> FRowValues; // [index][row - 1]
  TTDSRowValueHandlers FRowHandlers;
  // Under FBreakExecCS: a request is on the wire; an attention went for it; why.
  bool FRequestActive = false;
  bool FAttentionSent = false;
  bool FTimedOut = false;
  // The session's count of messages sent before the request: its attention goes after it.
  uint64_t FSentMark = 0;

private:
  void StartWatchdog();
  void StopWatchdog();
  std::thread FWatchdog;
  std::mutex FWatchdogLock;
  std::condition_variable FWatchdogWake;
  bool FWatchdogStop = false;
};

class TTDSLoader : public TQxLoader {
public:
  // Sends the rows collected so far: BeginIdentityInsert, LoadRows, EndIdentityInsert (the
  // last one also when the rows fail, so the session is not left switched).
  void DoLoad() override;
  // Loads what is left, then ends.
  void Finish() override;

protected:
  virtual void BeginIdentityInsert() {}
  virtual void EndIdentityInsert() {}
  virtual void LoadRows(const std::vector<std::vector<Variant>>& Rows) = 0;
};

} // namespace lorq
