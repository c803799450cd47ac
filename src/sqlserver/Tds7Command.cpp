// TTDS7Command: the request forms of an execution, the parameter records and options it hands
// to its context, prepare and unprepare, and its properties.
#include "sqlserver/Tds7Command.h"

#include <vector>

#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "sqlserver/SqlCommandHelper.h"
#include "sqlserver/Tds7Connector.h"
#include "sqlserver/platform/MSConsts.h"
#include "sqlserver/platform/MSParser.h"
#include "tds/TdsTypeMaps.h"

namespace lorq {

namespace {

constexpr uint16_t kSelectCommand = 0xC1;
constexpr uint8_t kTokenDoneProc = 0xFE;

// The context of a command: it adds up the counts of an answer's statements (a batch of
// repeated UPDATEs reports one count per statement) and keeps the return status.
class TTDS7CommandContext : public TTDS7Context {
public:
  using TTDS7Context::TTDS7Context;
  // -1 means that no statement has reported a count, which differs from a reported count of 0.
  int64_t TotalRows = -1;
  // Tells a returned status of 0 from no status at all.
  bool HasStatus = false;
  int32_t Status = 0;

  // The context outlives a request, so ExecuteRequest calls this first; otherwise the counts of
  // successive executions would add up.
  void ResetCounts() {
    TotalRows = -1;
    HasStatus = false;
    Status = 0;
  }
  void DoDone(uint16_t DoneStatus, uint16_t CurrentCommand, int64_t RowCount) override {
    TTDS7Context::DoDone(DoneStatus, CurrentCommand, RowCount);
    // A procedure's own DONEPROC repeats what its statements reported; SELECT counts are rows
    // read, not rows changed.
    if (!(DoneStatus & DONE_COUNT) || CurrentToken == kTokenDoneProc ||
        CurrentCommand == kSelectCommand)
      return;
    // The first count has to replace the -1, not add to it: counts of 1, 0 and 2 run through 1 and
    // 1 to 3.
    TotalRows = (TotalRows < 0 ? 0 : TotalRows) + RowCount;
  }
  void DoReturnStatus() override {
    HasStatus = true;
    Status = ReturnStatus;
  }
};

// An unchecked cast: it holds only while CreateContext returns a TTDS7CommandContext or a class
// derived from it.
TTDS7CommandContext& CountingContext(TTDSContext& C) {
  return static_cast<TTDS7CommandContext&>(C);
}

} // namespace

// Doubles the closing brackets but does not add the outer ones: a]b becomes a]]b, and the caller
// writes [a]]b].
String BracketName(StringView Name) {
  return StringReplaceAll(Name, u"]", u"]]");
}

// Parameter names go into the statement's text unquoted, so anything but a plain identifier
// raises. A digit or $ may not come first: p1 passes, while 1p and "a b" do not. The name is given
// without the leading @ that RequestText adds.
void CheckPlainIdentifier(StringView Name) {
  auto start = [](Char c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'@' ||
           c == u'#' || (c >= 0x80 && c != 0xFEFF && c != 0xFFFE && c != 0xFFFF);
  };
  bool ok = !Name.empty() && Name.size() <= 128 && start(Name[0]);
  for (size_t i = 1; ok && i < Name.size(); ++i)
    ok = start(Name[i]) || (Name[i] >= u'0' && Name[i] <= u'9') || Name[i] == u'$';
  if (!ok) throw EKqError(Format(SInvalidName, String(Name)));
}

TTDS7Command::TTDS7Command() {
  FNoServerCursor = false;
}

TTDS7Command::~TTDS7Command() {
  // The worker runs this command's methods: it ends before any of the command goes.
  FreeExecutor();
}

TSQLParserClass TTDS7Command::GetParserClass() const {
  return MSParserClass();
}

// Null without a connection or with one of another class; callers have to allow for that.
TMSSQLConnection* TTDS7Command::GetMSConnection() const {
  return dynamic_cast<TMSSQLConnection*>(FConnection);
}

// The result has to be the counting context, since CountingContext casts to it unchecked. The
// conversion flag is only a starting value: WriteRequestParams sets it again for every request.
std::unique_ptr<TTDSContext> TTDS7Command::CreateContext(TTDSSession* Session) {
  auto c = std::make_unique<TTDS7CommandContext>(Session);
  c->ConvertCharsByCollation = true;
  return c;
}

// Only the connection and the timeout are taken over here; parameter values are read later from
// the owning command, not copied.
std::unique_ptr<TSqlCommand> TTDS7Command::CreateBatchCommand() {
  auto b = std::make_unique<TTDS7Command>();
  b->SetConnection(FConnection);
  b->FCommandTimeout = FCommandTimeout;
  return b;
}

void TTDS7Command::SetParamValueGetter(std::function<Variant(int32_t)> Getter) {
  Context().GetParamValue = std::move(Getter);
}

void TTDS7Command::SendCancel() {
  Context().SendCancel(FSentMark);
}

void TTDS7Command::ReadCancelAcknowledgement() {
  Context().ReadCancelAcknowledgement();
}

// Looks at the context pointer itself: a command that has no context yet has had nothing
// acknowledged.
bool TTDS7Command::CancelAcknowledged() const {
  return FContext && static_cast<const TTDS7Context&>(*FContext).CancelAcknowledged();
}

// Moves the results from the context to the command once the answer is read. The 64-bit total is
// capped, so 3000000000 rows show as 2147483647, and -1 still means that no count came.
void TTDS7Command::AfterRequest() {
  TTDS7CommandContext& c = CountingContext(GetContext());
  FRowsAffected =
      c.TotalRows < 0 ? -1 : static_cast<int32_t>(std::min<int64_t>(c.TotalRows, 0x7FFFFFFF));
  // Without a status, FReturnStatus and the result parameters keep their earlier values.
  if (!c.HasStatus) return;
  FReturnStatus = c.Status;
  for (int i = 0; i < FParams.Count(); ++i)
    if (FParams[i].GetParamType() == TParamDirection::pdResult)
      FParams[i].SetValue(Variant(c.Status));
}

String TTDS7Command::InternalGetBatchSQL(const String& SQL, TParsedSQLType SQLType,
                                         const TKqParamsInfo& ParamsInfo, int32_t Iters) {
  return TMSSQLCommandHelper::GetBatchSQL(SQL, SQLType, ParamsInfo, Iters);
}

// Only stores the names. ExecuteRequest uses them when FIsCatalogCall is set, which does not
// happen here.
void TTDS7Command::SetCatalogCall(const String& Schema, const String& Object, int32_t Number) {
  FCatalogSchema = Schema;
  FCatalogObject = Object;
  FCatalogNumber = Number;
}

// ---- Properties -------------------------------------------------------------------------------

bool TTDS7Command::SetProp(int Prop, const Variant& Value) {
  // The notification values are only kept here; WriteRequestParams copies them to the context, so
  // a change counts from the next request on.
  switch (Prop) {
  case prNotification:
    FNotification = Value.AsBoolean();
    return true;
  case prNotificationMessage:
    FNotificationMessage = Value.AsString();
    return true;
  case prNotificationService:
    FNotificationService = Value.AsString();
    return true;
  case prNotificationTimeout:
    FNotificationTimeout = Value.AsInteger();
    return true;
  case prOutputStream:
    throw EKqError(Format(SPropertyNotImplemented, String(u"OutputStream")));
  default:
    return TTDSCommand::SetProp(Prop, Value);
  }
}

bool TTDS7Command::GetProp(int Prop, Variant& Value) const {
  if (Prop == prNoServerCursor) {
    Value = Variant(FNoServerCursor);
    return true;
  }
  return TTDSCommand::GetProp(Prop, Value);
}

// ---- The request forms ------------------------------------------------------------------------

void TTDS7Command::ExecuteRequest() {
  // The forms are tried in a fixed order and the first that fits ends the method: catalog call,
  // stored procedure, text with parameters that may be a single procedure call, prepared handle,
  // server cursor, and plain text last. All of them draw on the parameter records, so these are
  // written before the choice.
  TTDS7Context& c = Context();
  CountingContext(c).ResetCounts();
  WriteRequestParams();
  if (FIsCatalogCall) {
    c.ExecuteRpcByName(FCatalogSchema, FCatalogObject, FCatalogNumber);
    return;
  }
  if (FIsSProc && !FSPName.empty()) {
    c.SendResultParam = false;
    c.ExecuteProcedure(FSPName);
    return;
  }
  if (FParams.Count() > 0 && FParamsNameProc) {
    // IsSingleProcCall also fills in the name; a call recognised without one cannot be sent by
    // name and raises.
    String name;
    if (IsSingleProcCall(name)) {
      if (name.empty()) throw EKqError(SSpNameIsEmpty);
      c.SendResultParam = false;
      c.ExecuteProcedure(name);
    } else {
      c.SendResultParam = true;
      c.ExecuteSql(FExecSqlFlag);
    }
    return;
  }
  if (FPrepared && !FParamsNameProc) {
    // The call takes the handle by reference, as Prepare relies on, so a copy is passed and
    // FPreparedHandle stays untouched.
    int32_t handle = FPreparedHandle;
    c.ExecutePrepareRpc(12, handle);
    return;
  }
  if (FCursorOpen) DoCursorClose();
  // In this class both cursor methods raise SCursorNotAvailable, so this form works only where a
  // derived class supplies them.
  if (FCursorType != TMSCursorType::ctDefaultResultSet) {
    DoCursorOpen();
    DoCursorOption(3, 0);
    return;
  }
  bool untyped = false;
  for (int i = 0; i < FParams.Count(); ++i)
    untyped = untyped || FParams[i].GetDataType() == dtUnknown;
  // Records made from untyped parameters carry no usable TDS type. Once the parameters are
  // described, the records are built again; that is harmless to repeat, because WriteRequestParams
  // clears the old ones.
  if (untyped) {
    DescribeParams(false);
    WriteRequestParams();
  }
  c.ExecuteSql(FExecSqlFlag);
}

// Replaces every marker with a parameter name. Positions count from 1 and EndPosition lies just
// past the marker: in "a=? AND b=:x" the ? has 3 and 4, and the result is "a=@p_1 AND b=@x" if the
// first parameter has no name. The names come from the context's records, so those have to be
// complete first.
String TTDS7Command::RequestText() const {
  if (FParamsInfo.empty()) return FSQL;
  TTDS7Context& c = const_cast<TTDS7Command*>(this)->Context();
  String r;
  size_t from = 0;
  for (size_t k = 0; k < FParamsInfo.size(); ++k) {
    const TKqParamInfo& m = FParamsInfo[k];
    const size_t start = static_cast<size_t>(m.StartPosition - 1);
    const size_t end = static_cast<size_t>(m.EndPosition - 1);
    // A marker that overlaps the one before or runs past the text is left as it stands; from does
    // not move, so its characters are copied later.
    if (start < from || end > FSQL.size()) continue;
    r.append(FSQL, from, start - from);
    // A "?" stands for the parameter the parser made for it; the records are the
    // parameters in list order, so it is declared by that parameter's position.
    int32_t j = -1;
    if (m.ParamName.empty() && m.ParamRef)
      for (int i = 0; i < FParams.Count() && j < 0; ++i)
        if (&FParams[i] == m.ParamRef) j = i;
    if (!m.ParamName.empty()) {
      CheckPlainIdentifier(m.ParamName);
      r += u"@" + m.ParamName;
    } else if (j >= 0 && static_cast<size_t>(j) < c.Params.size() && !c.Params[j].Name.empty()) {
      r += u"@" + c.Params[j].Name;
    } else {
      // A marker with no matching parameter in this command's list is numbered by its own place
      // among the markers.
      r += Format(u"@p_%d", (j >= 0 ? j : static_cast<int32_t>(k)) + 1);
    }
    from = end;
  }
  r.append(FSQL, from, String::npos);
  return r;
}

// Rebuilds all that the context needs for a request: options, parameter records, text and
// callbacks. FParamPositions runs parallel to the records and tells for each one which parameter
// and which row its value comes from.
void TTDS7Command::WriteRequestParams() {
  TTDS7Context& c = Context();
  // A text set without parsing (the batch command's) has its markers found now.
  if (FParsedSQLType == TParsedSQLType::qtUnparsed && !FSQL.empty()) ParseSQL(false);
  const TMSSQLConnection* ms = GetMSConnection();
  c.ConvertCharsByCollation = ms ? ms->Options().AutoTranslate : true;
  c.QueryNotification = FNotification && !FNoServerCursor;
  if (c.QueryNotification) {
    c.NotificationId = FNotificationMessage;
    c.NotificationService = Format(u"service=%s", FNotificationService);
    c.NotificationTimeout = FNotificationTimeout;
  }

  // A batch command has no parameters of its own to send: it reads the list and the markers of the
  // command that made it.
  TTDS7Command* owner = FBatchOwner ? static_cast<TTDS7Command*>(FBatchOwner) : this;
  const uint32_t version = c.Session() ? c.Session()->TdsVersion() : 0;
  const auto& tdsTypes = DataTypeToTdsTypeFor(version);
  c.Params.clear();
  FParamPositions.clear();
  size_t count;
  const size_t n = owner->FParamsInfo.size();
  if (FBatchOwner) {
    LORQ_ASSERT(n > 0);
    // One record per marker and row: 2 markers and 3 rows give 6 records.
    count = static_cast<size_t>(FBatchIters) * n;
  } else {
    count = static_cast<size_t>(FParams.Count());
  }
  // An array repeats the same markers on every row: each one's parameter is looked up once.
  std::vector<int32_t> markerIndex;
  if (FBatchOwner) {
    markerIndex.reserve(n);
    for (size_t k = 0; k < n; ++k) {
      int32_t found = -1;
      for (int j = 0; j < owner->FParams.Count() && found < 0; ++j)
        if (&owner->FParams[j] == owner->FParamsInfo[k].ParamRef) found = j;
      markerIndex.push_back(found);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    int32_t index, row;
    if (FBatchOwner) {
      // The records run row by row. With 2 markers and an offset of 10, record 3 is marker 1 of
      // row 11.
      index = markerIndex[i % n];
      row = static_cast<int32_t>(i / n) + FBatchOffset;
      LORQ_ASSERT(index >= 0);
    } else {
      // Each parameter once, in list order: a name used twice in the text is one
      // parameter, and every "?" has one of its own.
      row = FExecRow;
      index = static_cast<int32_t>(i);
    }
    const TParamDesc& d = owner->FParams[index];
    const auto* d7 = dynamic_cast<const TTDS7ParamDesc*>(&d);
    TTDSParamInfo p;
    // The rows of an array repeat the names: their records go unnamed ("@p_N").
    p.Name = FBatchOwner ? String() : d.GetName();
    if (!p.Name.empty()) CheckPlainIdentifier(p.Name);
    p.ParamId = static_cast<int32_t>(i);
    p.Direction = static_cast<uint8_t>(d.GetParamType());
    p.HasValue = d.GetIsBound();
    p.Size = d.GetSize();
    const uint16_t dt = d.GetDataType();
    // Unless parameters are described by the server, these two types are sent with three fraction
    // digits, whatever scale the parameter has.
    p.Scale = (dt == dtSQLTimeStamp || dt == dtSQLTimeStampOffset) && !FUseDescribeParams
                  ? 3
                  : d.GetScale();
    p.Skip = d7 && d7->SkipByte != 0;
    p.TdsFieldType = dt < tdsTypes.size() ? tdsTypes[dt] : 0;
    p.UserType = dt < DataTypeToUserType.size() ? DataTypeToUserType[dt] : 0;
    if (p.TdsFieldType == 0x6F) p.UserType = d7 ? d7->DateTimeUserType : 0;
    // Has to follow the general settings, because it replaces the type, user type and direction
    // set above. The index is the one in the owner's list, which the writer uses later to find the
    // table.
    if (dt == dtTable) PrepareTableParam(p, d, index, version);
    c.Params.push_back(std::move(p));
    FParamPositions.emplace_back(index, row);
  }
  // Comes after the loop, since the text takes its names from the finished records.
  c.CommandText = RequestText();
  BindValueCallbacks();
}

// Does nothing when already prepared. The handle is stored when the request returns, and FPrepared
// is set only after everything has succeeded, so a failure leaves the command unprepared.
void TTDS7Command::Prepare() {
  if (FPrepared) return;
  BeginExecute();
  try {
    RunRequest([this] {
      TTDS7Context& c = Context();
      WriteRequestParams();
      c.SendResultParam = true;
      int32_t handle = GetNewHandle();
      c.ExecutePrepareRpc(GetPrepareProcId(), handle);
      FPreparedHandle = handle;
    });
  } catch (const Exception& e) {
    EndExecute(&e);
    throw;
  }
  FPrepared = true;
  EndExecute(nullptr);
}

void TTDS7Command::Unprepare() {
  if (!FPrepared) return;
  // Cleared before the server is asked: even if the request fails, the command no longer uses the
  // handle and can be prepared again.
  FPrepared = false;
  const int32_t handle = FPreparedHandle;
  FPreparedHandle = -1;
  // A handle of a session that is gone went with it.
  if (!FConnection || !FConnection->GetConnected()) return;
  BeginExecute();
  try {
    RunRequest([this, handle] {
      TTDS7Context& c = Context();
      // The last execution's records are still in the context and do not belong to this request,
      // which only needs the handle.
      c.Params.clear();
      FParamPositions.clear();
      BindValueCallbacks();
      int32_t h = handle;
      c.ExecutePrepareRpc(GetUnprepareProcId(), h);
    });
  } catch (const Exception& e) {
    EndExecute(&e);
    throw;
  }
  EndExecute(nullptr);
}

// Ends only an open cursor; a prepared handle stays until Unprepare.
void TTDS7Command::Close() {
  if (FCursorOpen) DoCursorClose();
}

// ---- Server cursors: the record set's part ----------------------------------------------------

void TTDS7Command::DoCursorOpen() {
  throw EKqError(SCursorNotAvailable);
}

void TTDS7Command::DoCursorOption(int32_t, int32_t) {
  throw EKqError(SCursorNotAvailable);
}

void TTDS7Command::DoCursorClose() {
  // No request goes out here, just the flag is cleared.
  FCursorOpen = false;
}

} // namespace lorq
