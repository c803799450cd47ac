#pragma once
// The common data-access bases that the SQL Server classes derive from: the errors (database
// error, the family's error, the server's error, fail-over), parameter descriptors, the
// parameter markers of a SQL text, and the connection, connector, command, record set,
// transaction, metadata and loader bases with their SetProp/GetProp. The identifier rules
// (TSQLInfo) are in tds/platform/QxAccess.h, where the engine first needs them.
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "common/lexer/SqlLexer.h"
#include "common/vio/VioOptions.h"
#include "sqlserver/platform/MemData.h"
#include "sqlserver/platform/QxProps.h"
#include "tds/platform/QxAccess.h"

namespace lorq {

// ---------------------------------------------------------------------------------------------
// Errors. Every one clones itself with its class and fields, so a worker thread's failure can
// be raised again on the caller's thread.

// The family's error: a message and the error code the server or the layer gave it.
class EKqError : public EDatabaseError {
public:
  explicit EKqError(String Msg, int32_t ErrorCode = 0)
      : EDatabaseError(std::move(Msg)), FErrorCode(ErrorCode) {}
  int32_t ErrorCode() const { return FErrorCode; }
  LORQ_EXCEPTION_BODY(EKqError)

private:
  int32_t FErrorCode;
};

// One message of a server error (an ERROR token).
struct TMSErrorInfo {
  int32_t Number = 0;
  uint8_t State = 0;
  uint8_t Class = 0; // severity
  String Message;
  String Server;
  String Procedure;
  int32_t Line = 0;
};

// SQL Server's error: the first message's fields, and every message of the answer.
class EMSError : public EKqError {
public:
  explicit EMSError(std::vector<TMSErrorInfo> Messages)
      : EKqError(Messages.empty() ? String() : Messages.front().Message,
                 Messages.empty() ? 0 : Messages.front().Number),
        FMessages(std::move(Messages)) {}
  int32_t Number() const { return First().Number; }
  uint8_t State() const { return First().State; }
  uint8_t Class() const { return First().Class; }
  const String& Server() const { return First().Server; }
  const String& Procedure() const { return First().Procedure; }
  int32_t Line() const { return First().Line; }
  const std::vector<TMSErrorInfo>& Messages() const { return FMessages; }
  LORQ_EXCEPTION_BODY(EMSError)

private:
  const TMSErrorInfo& First() const {
    static const TMSErrorInfo none;
    return FMessages.empty() ? none : FMessages.front();
  }
  std::vector<TMSErrorInfo> FMessages;
};

// Raised when a connection was lost and restored: the component layer repeats the operation.
class EFailOver : public EKqError {
public:
  explicit EFailOver(String Msg = u"Connection lost and restored", int32_t ErrorCode = 0)
      : EKqError(std::move(Msg), ErrorCode) {}
  LORQ_EXCEPTION_BODY(EFailOver)
};

// ---------------------------------------------------------------------------------------------
// Parameters

enum class TParamDirection : uint8_t { pdUnknown, pdInput, pdOutput, pdInputOutput, pdResult };

class TParamDesc {
public:
  TParamDesc() = default;
  TParamDesc(const TParamDesc&) = delete;
  TParamDesc& operator=(const TParamDesc&) = delete;
  virtual ~TParamDesc() = default;

  const String& GetName() const { return FName; }
  void SetName(String Value) { FName = std::move(Value); }
  TParamDirection GetParamType() const { return FParamType; }
  void SetParamType(TParamDirection Value) { FParamType = Value; }
  uint16_t GetDataType() const { return FDataType; }
  void SetDataType(uint16_t Value) { FDataType = Value; }
  int32_t GetSize() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  int32_t GetScale() const { return FScale; }
  void SetScale(int32_t Value) { FScale = Value; }
  bool GetIsBound() const { return FIsBound; }
  void SetIsBound(bool Value) { FIsBound = Value; }
  // The value; a blob is held as a by-reference Variant whose object is a TBlob (the descriptor
  // keeps a reference of its own, taken by SetBlob).
  virtual Variant GetValue() const { return FValue; }
  virtual void SetValue(const Variant& Value);
  virtual bool GetNull() const { return FValue.IsEmptyOrNull(); }
  virtual void SetNull(bool Value);
  // The value as stored, without a derived class's conversion.
  const Variant& GetItemValue() const { return FValue; }
  void SetBlob(TBlob* Blob); // shares Blob; null clears
  TBlob* GetBlob() const { return FBlob.get(); }

protected:
  String FName;
  TParamDirection FParamType = TParamDirection::pdUnknown;
  uint16_t FDataType = dtUnknown;
  int32_t FSize = 0;
  int32_t FScale = 0;
  bool FIsBound = false;
  Variant FValue;
  TSharedRef<TBlob> FBlob;
};

class TParamDescs {
public:
  TParamDesc& Add(std::unique_ptr<TParamDesc> Param);
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  TParamDesc& operator[](int Index) const { return *FItems.at(static_cast<size_t>(Index)); }
  // Case-insensitive, with or without a leading "@" or ":"; null when there is none.
  TParamDesc* FindParam(StringView Name) const;

private:
  std::vector<std::unique_ptr<TParamDesc>> FItems;
};

// What a statement is, as the parameter parser finds it.
enum class TParsedSQLType : uint8_t {
  qtUnparsed = 0,
  qtUnknown = 1,
  qtSelect = 2,
  qtSelectInto = 3, // SELECT ... INTO a new table
  qtInsert = 4,
  qtUpdate = 5,
  qtDelete = 6,
  qtMerge = 7,
  qtStoredProc = 8, // EXEC / EXECUTE
  qtCreate = 9,     // CREATE, ALTER, DROP
  qtOther = 10      // DECLARE, SET, IF, BEGIN ... (batches)
};

// One parameter marker of a SQL text: 1-based position of its first character and just after
// it, the name (empty for "?") and the descriptor it stands for.
struct TKqParamInfo {
  int64_t StartPosition = 0;
  int64_t EndPosition = 0;
  String ParamName;
  TParamDesc* ParamRef = nullptr;
};
using TKqParamsInfo = std::vector<TKqParamInfo>;

// ---------------------------------------------------------------------------------------------
// Connection, connector, transaction, command, record set

class TQxConnection;
class TQxCommand;
class TQxRecordSet;
class TQxTransaction;
class TQxMetaData;
class TQxLoader;

enum class TCursorState : uint8_t {
  csInactive = 0,
  csOpen = 1,
  csParsed = 2,
  csPrepared = 3,
  csBound = 4,
  csExecuteFetchAll = 5,
  csExecuting = 6,
  csExecuted = 7,
  csFetching = 8,
  csFetchingAll = 9,
  csFetched = 10
};

// The error handler of a connection: it may clear Fail to go on quietly.
using TErrorProc = std::function<void(const Exception& E, bool& Fail)>;

class TQxConnector {
public:
  explicit TQxConnector(TQxConnection* Owner) : FOwner(Owner) {}
  virtual ~TQxConnector() = default;
  TQxConnection* Owner() const { return FOwner; }
  // A new exception equal to E (its class and fields).
  virtual std::unique_ptr<Exception> CloneException(const Exception& E) const { return E.Clone(); }
  virtual String GetClientVersion() const { return u"1.0"; }
  virtual String GetClientVersionFull() const { return GetClientVersion(); }
  virtual int GetClientMajorVer() const { return 1; }

protected:
  TQxConnection* FOwner;
};

class TQxConnection {
public:
  TQxConnection() = default;
  TQxConnection(const TQxConnection&) = delete;
  TQxConnection& operator=(const TQxConnection&) = delete;
  virtual ~TQxConnection() { WipeString(FPassword); }

  virtual void Connect(const String& ConnectString);
  virtual void Disconnect() { FConnected = false; }
  // Runs one SQL text; errors propagate.
  virtual void ExecuteSQL(const String& Text) = 0;
  virtual void Assign(const TQxConnection& Source);
  virtual void SetServer(const String& Value) { FServer = Value; }
  virtual TQxConnector* GetConnector() const { return nullptr; }
  // Answer True for the identifiers they handle; others go to the base. GetProp clears Value.
  virtual bool SetProp(int Prop, const Variant& Value);
  virtual bool GetProp(int Prop, Variant& Value) const;

  // The classes that work over this connection, each a new unbound object; a connection that
  // names none answers null.
  virtual std::unique_ptr<TQxCommand> GetCommandClass() const;
  virtual std::unique_ptr<TQxRecordSet> GetRecordSetClass() const;
  virtual std::unique_ptr<TQxTransaction> GetTransactionClass() const;
  virtual std::unique_ptr<TQxLoader> GetLoaderClass() const;
  virtual std::unique_ptr<TQxMetaData> GetMetaDataClass() const;
  // Whether an object is of this connection's class, so that it may work over it.
  virtual bool CheckCommand(TQxCommand& Command) const;
  virtual bool CheckRecordSet(const TQxRecordSet& RecordSet) const;
  // Sets a new command up with the connection's defaults.
  virtual void InitCommandProp(TQxCommand& Command) const { (void)Command; }

  // The error handler: the connection's failures pass it before they are raised.
  void SetOnError(TErrorProc Proc) { FOnError = std::move(Proc); }
  void DoError(const Exception& E, bool& Fail) const {
    if (FOnError) FOnError(E, Fail);
  }

  bool GetConnected() const { return FConnected; }
  const String& GetServer() const { return FServer; }
  const String& GetDatabase() const { return FDatabase; }
  const String& GetUsername() const { return FUsername; }
  void SetUsername(String Value) { FUsername = std::move(Value); }
  const String& GetPassword() const { return FPassword; }
  void SetPassword(String Value);
  TQxIsolationLevel GetIsolationLevel() const { return FIsolationLevel; }
  virtual void SetIsolationLevel(TQxIsolationLevel Value) { FIsolationLevel = Value; }
  bool GetIsValid() const { return FIsValid; }
  bool GetDisconnectedMode() const { return FDisconnectedMode; }
  bool GetUuidWithBraces() const { return FUuidWithBraces; }
  bool GetEnableBCD() const { return FEnableBCD; }
  bool GetEnableFMTBCD() const { return FEnableFMTBCD; }

protected:
  bool FConnected = false;
  bool FNativeConnection = true; // owns its connector
  bool FIsValid = true;
  bool FDisconnectedMode = false;
  bool FUuidWithBraces = true;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  String FServer;
  String FDatabase;
  String FUsername;
  String FPassword;
  TQxIsolationLevel FIsolationLevel = TQxIsolationLevel::ilReadCommitted;
  TErrorProc FOnError;
  // The objects the connector is handed when it is created (component, its events).
  void* FConnectorRefs[4] = {};
};

class TQxTransaction {
public:
  virtual ~TQxTransaction() = default;
  void AddConnection(TQxConnection* Connection);
  void RemoveConnection(TQxConnection* Connection);
  const std::vector<TQxConnection*>& Connections() const { return FConnections; }
  TQxIsolationLevel GetIsolationLevel() const { return FIsolationLevel; }
  void SetIsolationLevel(TQxIsolationLevel Value) { FIsolationLevel = Value; }
  bool GetActive() const { return FActive; }
  virtual void StartTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual void Savepoint(const String& Name) = 0;
  virtual void RollbackToSavepoint(const String& Name) = 0;
  virtual void Reset() { FActive = false; }
  virtual bool SetProp(int Prop, const Variant& Value);
  virtual bool GetProp(int Prop, Variant& Value) const;

protected:
  std::vector<TQxConnection*> FConnections; // not owned
  TQxIsolationLevel FIsolationLevel = TQxIsolationLevel::ilReadCommitted;
  bool FActive = false;
  bool FNativeTransaction = false; // set by StartTransaction
};

class TQxCommand {
public:
  TQxCommand() = default;
  TQxCommand(const TQxCommand&) = delete;
  TQxCommand& operator=(const TQxCommand&) = delete;
  virtual ~TQxCommand() = default;

  TQxConnection* GetConnection() const { return FConnection; }
  virtual void SetConnection(TQxConnection* Value) { FConnection = Value; }
  const String& GetSQL() const { return FSQL; }
  // A new text: the parameter markers are parsed again.
  virtual void SetSQL(const String& Value);
  virtual TSQLParserClass GetParserClass() const { return SQLParserClass(); }
  // The descriptor made for each named or "?" marker.
  virtual std::unique_ptr<TParamDesc> CreateParamDesc() const {
    return std::make_unique<TParamDesc>();
  }

  // Parses the markers of the text: ":name" (a name, number or quoted name right after the
  // colon), "?" (unnamed); "::" is no marker, and nothing inside strings, comments or quoted
  // names is. With CreateParams, one descriptor per new name (and per "?") joins Params.
  void ParseSQL(bool CreateParams);
  TParamDescs& Params() { return FParams; }
  const TKqParamsInfo& ParamsInfo() const { return FParamsInfo; }
  // The text as the parser rebuilt it (with what CheckSQLParamType added).
  const String& ParsedSQL() const { return FParsedSQL; }
  TParsedSQLType ParsedSQLType() const { return FParsedSQLType; }
  // The statement kind by its first keyword (past a WITH clause's CTEs).
  static TParsedSQLType ParseSQLType(const String& SQL, TSQLParserClass ParserClass);

  virtual TCursorState GetCursorState() const { return FCursorState; }
  virtual void SetCursorState(TCursorState Value) { FCursorState = Value; }
  bool GetExecuting() const { return FExecuting; }
  void SetExecuting(bool Value) { FExecuting = Value; }
  virtual bool GetPrepared() const { return false; }
  virtual void Prepare() {}
  virtual void Unprepare() {}
  virtual void Execute() = 0;

  int32_t GetBatchIters() const { return FBatchIters; }
  void SetBatchIters(int32_t Value) { FBatchIters = Value; }
  int32_t GetBatchOffset() const { return FBatchOffset; }
  void SetBatchOffset(int32_t Value) { FBatchOffset = Value; }
  int64_t GetParamsProcessed() const { return FParamsProcessed; }
  void SetParamsProcessed(int64_t Value) { FParamsProcessed = Value; }
  bool GetEnableBCD() const { return FEnableBCD; }
  void SetEnableBCD(bool Value) { FEnableBCD = Value; }
  bool GetEnableFMTBCD() const { return FEnableFMTBCD; }
  void SetEnableFMTBCD(bool Value) { FEnableFMTBCD = Value; }
  // Called at the end of an execution with whether it succeeded.
  void SetAfterExecute(std::function<void(bool Result)> Event) { FAfterExecute = std::move(Event); }

  virtual bool SetProp(int Prop, const Variant& Value);
  virtual bool GetProp(int Prop, Variant& Value) const;

protected:
  // Called for each marker as it is parsed; the parser stands right after the marker and the
  // builder holds the text so far. A derived command reads what follows (e.g. "OUT").
  virtual void CheckSQLParamType(String& Builder, TSQLParser& Parser, TParamDesc* Param) {
    (void)Builder, (void)Parser, (void)Param;
  }
  void DoAfterExecute(bool Result) const {
    if (FAfterExecute) FAfterExecute(Result);
  }

  TQxConnection* FConnection = nullptr;
  String FSQL;
  TParamDescs FParams;
  TKqParamsInfo FParamsInfo;
  String FParsedSQL;
  TParsedSQLType FParsedSQLType = TParsedSQLType::qtUnparsed;
  TCursorState FCursorState = TCursorState::csInactive;
  bool FExecuting = false;
  int32_t FBatchIters = 1;
  int32_t FBatchOffset = 0;
  int64_t FParamsProcessed = 0;
  int32_t FLastBatchIters = 0; // chunk size of the last rebuilt batch text
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  int32_t FRowsAffected = -1;
  std::function<void(bool)> FAfterExecute;
};

// One table of a result as the record set knows it.
class TQxTableInfo {
public:
  virtual ~TQxTableInfo() = default;
  String TableName;
  String TableAlias;
  bool IsView = false;
  bool FlagInternal = false; // entered by the layer, not parsed from the SQL
};

// One column as the SQL text names it.
struct TQxColumnInfo {
  String Name;
  String Table;
  int TableIndex = -1;
  String Alias;
  String Expr;
  bool Used = false;
};
using TQxColumnsInfo = std::vector<TQxColumnInfo>;

// The record set base: a command, the store of its rows, the fetch loop, tables and columns.
class TQxRecordSet : public TMemData {
public:
  TQxRecordSet() = default;
  ~TQxRecordSet() override = default;

  TQxCommand* GetCommand() const { return FCommand; }
  virtual void SetCommand(TQxCommand* Value) { FCommand = Value; }
  // Fetches one block of up to FetchRows rows; answers whether rows came.
  bool Fetch(bool FetchBack = false);
  virtual void FetchAll();
  // Asks a running fetch loop to stop.
  virtual void BreakFetch() { FFetchCanceled.store(true); }
  bool FetchCanceled() const { return FFetchCanceled.load(); }
  virtual void Disconnect() {}
  virtual bool SetProp(int Prop, const Variant& Value);
  virtual bool GetProp(int Prop, Variant& Value) const;

  std::vector<std::unique_ptr<TQxTableInfo>>& TablesInfo() { return FTablesInfo; }
  TQxTableInfo* UpdatingTableInfo() const { return FUpdatingTable; }
  void SetUpdatingTable(TQxTableInfo* Value) { FUpdatingTable = Value; }
  virtual std::unique_ptr<TQxTableInfo> CreateTableInfo() const {
    return std::make_unique<TQxTableInfo>();
  }

  void SetBeforeFetch(std::function<void(bool& Cancel)> Event) { FBeforeFetch = std::move(Event); }
  void SetAfterFetch(std::function<void()> Event) { FAfterFetch = std::move(Event); }

protected:
  // One fetch step: the derived record set appends the rows it read and answers whether any
  // came. The base brackets it with the before- and after-fetch events.
  virtual bool InternalFetch(bool FetchBack) = 0;
  virtual void DoBeforeFetch(bool& Cancel);
  virtual void DoAfterFetch();

  TQxCommand* FCommand = nullptr;
  std::atomic<bool> FFetchCanceled{false};
  std::vector<std::unique_ptr<TQxTableInfo>> FTablesInfo;
  TQxTableInfo* FUpdatingTable = nullptr;
  std::function<void(bool&)> FBeforeFetch;
  std::function<void()> FAfterFetch;
};

// Builds the rows of a metadata result: its fields and a record buffer to fill.
class TDataHelper {
public:
  explicit TDataHelper(TMemData& Data) : FData(Data), FRecBuf(Data.AllocRecBuf()) {}
  TMemData& Data() const { return FData; }
  TRowBuffer& RecBuf() const { return *FRecBuf; }
  void InitRecord() const { FData.InitRecord(*FRecBuf); }
  void AppendRecord() const { FData.AppendRecord(*FRecBuf); }
  void FieldValue(int FieldNo, const Variant& Value) const {
    FData.PutFieldAsVariant(FieldNo, *FRecBuf, Value);
  }

private:
  TMemData& FData;
  std::unique_ptr<TRowBuffer> FRecBuf;
};

// The restrictions of a metadata request: name=value pairs such as TABLE_NAME=orders.
using TRestrictions = std::vector<std::pair<String, String>>;

// The metadata base: a kind name and restrictions in, a store of rows out. The kinds it knows
// by name go to the virtual Get... operations; a family answers those it can.
class TQxMetaData {
public:
  virtual ~TQxMetaData() = default;
  // The result of one metadata kind: the result store, or a record set of the family's own;
  // positioned before its first row. An unknown kind raises EDatabaseError.
  TMemData& GetMetaData(TQxConnection* Connection, const String& MetaDataKind,
                        const TRestrictions& Restrictions);
  // The names of the kinds answered.
  std::vector<String> GetMetaDataKinds();
  TMemData& Result() { return FData; }

  // A field of the result store.
  void AddField(const String& Name, uint16_t DataType, int32_t Length = 0);
  // A string literal of Value: single quotes around it, every inner one doubled, and an N in
  // front when it holds anything outside ASCII (a plain literal goes through the server's code
  // page, which may not hold the characters of a name).
  static String Literal(StringView Value);
  // Appends "Field = <Literal(value)>" to Where with AND; nothing for an empty value.
  static void AddWhere(String& Where, const String& Field, const String& Value);
  // Copies fields From[i] of Source into fields To[i] of Dest.
  static void CopyRecord(const TDataHelper& Source, const TDataHelper& Dest,
                         const std::vector<int>& From, const std::vector<int>& To);
  // "TABLE;VIEW" -> {"TABLE", "VIEW"} (separators ";" and ",", blanks trimmed, upper case).
  static std::vector<String> ParseTypes(const String& Types);
  // The value of a restriction (its name in any letter case), trimmed; empty when not given.
  static String RestrictionValue(const TRestrictions& Restrictions, StringView Name);

protected:
  // The result for the kind, or null when the kind is unknown. This base answers the kinds
  // below by name (any letter case) through the operation of the same name.
  virtual TMemData* InternalGetMetaData(const String& MetaDataKind,
                                        const TRestrictions& Restrictions);
  virtual void InternalGetMetaDataKindsList(std::vector<String>& List);
  // Each answers null when the family does not answer the kind.
  virtual TMemData* GetTables(const TRestrictions&) { return nullptr; }
  virtual TMemData* GetColumns(const TRestrictions&) { return nullptr; }
  virtual TMemData* GetProcedures(const TRestrictions&) { return nullptr; }
  virtual TMemData* GetProcedureParameters(const TRestrictions&) { return nullptr; }
  virtual TMemData* GetIndexes(const TRestrictions&) { return nullptr; }
  virtual TMemData* GetIndexColumns(const TRestrictions&) { return nullptr; }
  virtual TMemData* GetConstraints(const TRestrictions&) { return nullptr; }
  virtual TMemData* GetConstraintColumns(const TRestrictions&) { return nullptr; }
  virtual TMemData* GetDatabases(const TRestrictions&) { return nullptr; }
  // The constraint-columns layout: TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME,
  // COLUMN_NAME (strings of 128) and COLUMN_POSITION (32-bit integer).
  virtual void CreateConstraintColumnsFields();
  // Clears the result store: closed, no rows, no fields.
  void ResetResult();

  TQxConnection* FConnection = nullptr;
  TMemData FData;
};

// One column of a loader.
class TQxLoaderColumn {
public:
  virtual ~TQxLoaderColumn() = default;
  String Name;
  uint16_t DataType = dtUnknown;
  int32_t Size = 0;
  int32_t Precision = 0;
  int32_t Scale = 0;
};

// The loader base: columns, and rows collected through PutColumnData.
class TQxLoader {
public:
  virtual ~TQxLoader() = default;
  TQxConnection* GetConnection() const { return FConnection; }
  void SetConnection(TQxConnection* Value) { FConnection = Value; }
  const String& GetTableName() const { return FTableName; }
  void SetTableName(String Value) { FTableName = std::move(Value); }
  TQxLoaderColumn& AddColumn(std::unique_ptr<TQxLoaderColumn> Column);
  int ColumnCount() const { return static_cast<int>(FColumns.size()); }
  TQxLoaderColumn& Column(int Index) const { return *FColumns.at(static_cast<size_t>(Index)); }
  virtual void Prepare();
  // Row is 1-based; a row above the current count starts a new row.
  virtual void PutColumnData(int Col, int Row, const Variant& Value);
  virtual void DoLoad() = 0;
  virtual void Finish() { FPrepared = false; }
  virtual bool SetProp(int Prop, const Variant& Value);
  virtual bool GetProp(int Prop, Variant& Value) const;

protected:
  TQxConnection* FConnection = nullptr;
  String FTableName;
  std::vector<std::unique_ptr<TQxLoaderColumn>> FColumns;
  std::vector<std::vector<Variant>> FRows; // rows collected since the last load
  bool FPrepared = false;
};

} // namespace lorq
