#pragma once
// TTDS7Command: the command of the direct (TDS) provider. It decides how one execution
// travels: the parameter catalog procedure by name, a stored procedure by RPC, a SQL batch or
// sp_executesql, sp_execute of a prepared statement, or a server cursor. It finds parameter
// types the user did not give (describe), builds the EXEC text of a procedure call, and copies
// its state into its request context before each request.
#include "sqlserver/MSParamDesc.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/platform/TdsClasses.h"
#include "tds/Tds7Session.h"

namespace lorq {

inline constexpr Char SSpNameIsEmpty[] = u"spName is empty";
inline constexpr Char SParamsFieldsCount[] = u"Params.Count %d <> Fields.Count %d";
inline constexpr Char SConnectionNotDefined[] = u"Connection is not defined";
inline constexpr Char SInvalidName[] = u"'%s' is not a valid name to put into a statement";
inline constexpr Char SCursorNotAvailable[] = u"Server cursors are not available on this command";

// A parameter of a TDS 7 command: what the loader and the describe requests add to the SQL
// Server descriptor.
class TTDS7ParamDesc : public TMSParamDesc {
public:
  uint8_t SkipByte = 0;         // the loader's: the parameter is not sent
  int32_t DateTimeUserType = 0; // 22 (smalldatetime) for a described 4-byte DATETIMN
  bool Described = false;       // typed by a describe request
  uint16_t DescribedDataType = 0;
};

class TTDS7Command : public TTDSCommand {
public:
  TTDS7Command();
  ~TTDS7Command() override;

  TSQLParserClass GetParserClass() const override;
  std::unique_ptr<TParamDesc> CreateParamDesc() const override {
    return std::make_unique<TTDS7ParamDesc>();
  }
  // Closes an open server cursor.
  virtual void Close();
  // The text of a call of the procedure Name ("EXEC name @a, @b", or with a result parameter
  // "EXEC @r = name @a"); the user form (":a") is the answer, the server form the SQL text.
  // With NeedDescribe the parameters come from the server's catalog first.
  virtual String CreateProcCall(const String& Name, bool NeedDescribe, bool Flag2);
  bool SetProp(int Prop, const Variant& Value) override;
  bool GetProp(int Prop, Variant& Value) const override;
  String InternalGetBatchSQL(const String& SQL, TParsedSQLType SQLType,
                             const TKqParamsInfo& ParamsInfo, int32_t Iters) override;
  // Fills the parameter list from the server's catalog (the procedure named by
  // StoredProcName). A parameter with a default is left unbound, so the server uses its
  // default.
  void GetProcParams(bool Retry, String& First);
  // The parameter types of the text, from the server: with Rebuild a new list.
  void DescribeParams(bool Rebuild) override;
  // Describes the statement without running it: sp_prepare, then its result's shape through
  // SET FMTONLY; the columns are the context's afterwards.
  void DescribePrepared() override;
  // The shape of the text's first result, as rows of sp_describe_first_result_set.
  void DescribeFirstResultSet() override;
  // sp_prepare / sp_unprepare of the SQL text.
  void Prepare() override;
  void Unprepare() override;

  TTDS7Context& Context() { return static_cast<TTDS7Context&>(GetContext()); }
  TMSSQLConnection* GetMSConnection() const;
  TMSCursorType CursorType() const { return FCursorType; }
  void SetCursorType(TMSCursorType Value) { FCursorType = Value; }
  bool NoServerCursor() const { return FNoServerCursor; }
  void SetNoServerCursor(bool Value) { FNoServerCursor = Value; }
  int32_t CursorHandle() const { return FCursorHandle; }
  bool CursorOpen() const { return FCursorOpen; }
  // The arguments of the parameter catalog call.
  void SetCatalogCall(const String& Schema, const String& Object, int32_t Number);
  // The return status of the last procedure call.
  int32_t ReturnStatus() const { return FReturnStatus; }

  // The value of the table-valued parameter ParamIndex (TVP_TYPE_INFO after its type byte,
  // its columns and rows) into Buffer, the context's write buffer.
  void WriteTableTypeParam(int32_t ParamIndex, TTdsWriteBuffer& Buffer);

  // Server cursors (the record set's): open the text as a cursor, set an option, close it.
  virtual void DoCursorOpen();
  virtual void DoCursorOption(int32_t Code, int32_t Value);
  virtual void DoCursorClose();

protected:
  void ExecuteRequest() override;
  void WriteRequestParams() override;
  int32_t GetNewHandle() override { return 0; }
  int32_t GetPrepareProcId() const override { return 11; }
  int32_t GetUnprepareProcId() const override { return 15; }
  std::unique_ptr<TTDSContext> CreateContext(TTDSSession* Session) override;
  std::unique_ptr<TSqlCommand> CreateBatchCommand() override;
  void SetParamValueGetter(std::function<Variant(int32_t)> Getter) override;
  void SendCancel() override;
  void ReadCancelAcknowledgement() override;
  bool CancelAcknowledged() const override;
  void AfterRequest() override;
  // Refuses a table-valued parameter the version or its direction cannot carry; else installs
  // its writer and the type its declaration names (TableValuedParameter.cpp).
  void PrepareTableParam(TTDSParamInfo& P, const TParamDesc& D, int32_t Index, uint32_t Version);
  // The SQL text with every marker written as the name its parameter is declared with.
  String RequestText() const;
  // One request of a describe: Text as a batch of its own, without parameters.
  void RunDescribeText(const String& Text);

  String FCatalogSchema;
  String FCatalogObject;
  int32_t FCatalogNumber = 0;
  bool FNoServerCursor = false;
  bool FNotification = false;
  String FNotificationMessage;
  String FNotificationService;
  int32_t FNotificationTimeout = 0;
  TMSCursorType FCursorType = TMSCursorType::ctDefaultResultSet;
  int32_t FCursorHandle = 0;
  bool FCursorOpen = false;
  int32_t FReturnStatus = 0;
};

// The rows of one answer, read by a helper command of the same connection.
struct TAnswerRows {
  std::vector<String> Names;
  std::vector<std::vector<Variant>> Rows;
  // The column of that name (any letter case); raises EKqError when there is none.
  int Col(StringView Name) const;
  const Variant& At(size_t Row, StringView Name) const;
};
// Runs Cmd and collects the rows of its answer.
TAnswerRows Collect(TTDS7Command& Cmd);

// A name made safe to paste between brackets: "]" doubled.
String BracketName(StringView Name);
// Whether Name is a plain identifier (letters, digits, _, @, #, $; not starting with a digit
// or $); raises EKqError with SInvalidName when not.
void CheckPlainIdentifier(StringView Name);

} // namespace lorq
