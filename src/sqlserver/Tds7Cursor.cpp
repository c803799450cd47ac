// TTDS7CursorRequests: the server-cursor procedures as RPC calls by procedure id.
#include "sqlserver/Tds7Cursor.h"

#include "rtl/Format.h"
#include "sqlserver/platform/MemData.h"
#include "sqlserver/platform/QxAccess.h"
#include "sqlserver/platform/TdsClasses.h"
#include "tds/Tds7Session.h"
#include "tds/TdsTypeMaps.h"

namespace lorq {

namespace {

// These numbers go to ExecuteRpcById as the procedure to call, and CheckStatus uses the same
// numbers as indexes into Tds7RpcProcNames to name the procedure in an error.
enum : int32_t {
  pidCursor = 1,
  pidCursorOpen = 2,
  pidCursorFetch = 7,
  pidCursorOption = 8,
  pidCursorClose = 9
};
// Input and output are separate bits, so dirInputOutput is 1 + 2. The values are copied unchanged
// into the Direction field of the request's parameter.
enum : uint8_t { dirInput = 1, dirOutput = 2, dirInputOutput = 3, dirResult = 4 };
// The three operations on an existing row share bit 0x20; the insert, which has no row to point
// at, lacks it.
enum : int32_t { opInsert = 0x04, opUpdate = 0x21, opDelete = 0x22, opRefresh = 0x28 };

} // namespace

// The low byte carries the cursor type in the bits that GrantedCursorType tests on the way back:
// 0x08 static, 0x01 keyset, 0x02 dynamic. A base table cursor asks for the same options as a
// dynamic one.
int32_t CursorScrollOption(TMSCursorType T) {
  switch (T) {
  case TMSCursorType::ctStatic:
    return 0x00088008;
  case TMSCursorType::ctKeyset:
    return 0x00018001;
  case TMSCursorType::ctDynamic:
  case TMSCursorType::ctBaseTable:
    return 0x00038002;
  default:
    return 0;
  }
}

int32_t CursorConcurrencyOption(TMSCursorType T) {
  switch (T) {
  case TMSCursorType::ctStatic:
    return 0x00018001;
  case TMSCursorType::ctKeyset:
    return 0x0004C004;
  case TMSCursorType::ctDynamic:
  case TMSCursorType::ctBaseTable:
    return 0x00048004;
  default:
    return 0;
  }
}

// Only the low byte decides, so the higher option bits may differ from those requested: 0x00018001
// & 0xFF is 0x01, a keyset cursor. An answer with none of the three bits, 0 included, raises.
TMSCursorType GrantedCursorType(int32_t ScrollOpt) {
  const int32_t low = ScrollOpt & 0xFF;
  if (low & 0x01) return TMSCursorType::ctKeyset;
  if (low & 0x02) return TMSCursorType::ctDynamic;
  if (low & 0x08) return TMSCursorType::ctStatic;
  throw EKqError(Format(SUnknownCursorType, ScrollOpt));
}

// Params serves both ways: its values are read while the request is written, and the returned
// values are stored over them by position. The caller's indexes therefore have to match the order
// in which it built the list.
int32_t TTDS7CursorRequests::Call(int32_t ProcId, uint16_t Flags, std::vector<TParam>& Params,
                                  int32_t Count) {
  TTDS7Context& c = FContext;
  const uint32_t version = c.Session()->TdsVersion();
  const auto& tokens = DataTypeToTdsTypeFor(version);
  c.Params.clear();
  for (size_t i = 0; i < Params.size(); ++i) {
    const TParam& p = Params[i];
    TTDSParamInfo& info = c.Params.emplace_back();
    // A number past the end of the type tables falls back to dtUnknown, since dt indexes both of
    // them below.
    const uint16_t dt = p.DataType < TdsDataTypeCount ? p.DataType : dtUnknown;
    TTDS7Context::PrepareParam(info, 2, tokens[dt], DataTypeToUserType[dt], 0);
    info.Name = p.Name;
    info.ParamId = static_cast<int32_t>(i);
    info.Direction = p.Direction;
    info.Scale = p.Scale;
    // For the time types a scale outside 1 to 7 means full precision: 3 stays 3, while 0 becomes
    // 7.
    if (dt == dtSQLTimeStamp || dt == dtSQLTimeStampOffset || dt == dtTime)
      info.Scale = p.Scale > 0 && p.Scale <= 7 ? p.Scale : 7;
    // A pure output parameter still sends a value when it holds one. CursorOpen relies on this:
    // scrollopt and ccopt are outputs that carry the requested options in.
    info.HasValue = p.Direction != dirResult && !(p.Direction == dirOutput && p.Value.IsEmpty());
  }
  c.GetParamValue = [&Params](int32_t Id) {
    return Id >= 0 && static_cast<size_t>(Id) < Params.size()
               ? Params[static_cast<size_t>(Id)].Value
               : Variant();
  };
  // Output values come back as RETURNVALUE tokens (B is 1), rows of a fetch as row values.
  auto keepNull = std::move(c.OnNullValue);
  // The context's own handlers are set aside for the length of the call, because the replacements
  // refer to the caller's Params and must not outlive it.
  auto keepValue = std::move(c.OnValue);
  c.OnNullValue = [&Params](int32_t A, int32_t B, bool IsNull) {
    if (B == 1 && IsNull && A >= 0 && static_cast<size_t>(A) < Params.size())
      Params[static_cast<size_t>(A)].Value = Variant::Null();
  };
  c.OnValue = [&Params](int32_t A, int32_t B, const Variant& V) {
    if (B == 1 && A >= 0 && static_cast<size_t>(A) < Params.size())
      Params[static_cast<size_t>(A)].Value = V;
  };
  // Runs on every way out, an exception included. It is declared before the release guard and so
  // is destroyed after it: the session is released first, then the handlers return.
  struct TRestore {
    TTDS7Context& C;
    TTdsNullValueEvent N;
    TTdsValueEvent V;
    ~TRestore() {
      C.OnNullValue = std::move(N);
      C.OnValue = std::move(V);
      C.GetParamValue = nullptr;
      C.Params.clear();
    }
  } restore{c, std::move(keepNull), std::move(keepValue)};
  // One request at a time on the session: another context's pending answer comes first.
  TTDSSession& s = *c.Session();
  // The guard that releases the request is built after these two calls, so a throw from either of
  // them releases nothing.
  s.CheckNotBusy(&c);
  s.PrepareRequest(&c);
  struct TRelease {
    TTDSSession& S;
    TTDS7Context& C;
    ~TRelease() { S.ReleaseRequest(&C); }
  } release{s, c};
  c.ReadStream().StopAndReset();
  try {
    return c.ExecuteRpcById(ProcId, Flags, Count);
  } catch (const ETdsError& e) {
    throw MakeServerError(c.Errors(), e);
  }
}

// Raises for any status but 0. Status 1 gets its own wording, another such as 16 reads "return
// status 16", and a procedure outside the name table is shown as "?".
void TTDS7CursorRequests::CheckStatus(int32_t ProcId, int32_t Status) {
  if (Status == 0) return;
  const Char* name = ProcId >= 0 && ProcId < static_cast<int32_t>(Tds7RpcProcNames.size())
                         ? Tds7RpcProcNames[static_cast<size_t>(ProcId)]
                         : u"?";
  throw EKqError(Format(SCursorStatus, String(name),
                        Status == 1 ? String(u"failed (return status 1)")
                                    : Format(u"return status %d", Status)));
}

void TTDS7CursorRequests::CursorOpen(const String& Statement) {
  std::vector<TParam> p = {
      {u"RETURN_VALUE", dirResult, dtInt32, 0, Variant()},
      {u"CursorHandle", dirOutput, dtInt32, 0, Variant()},
      {u"Statement", dirInput, dtWideString, 0, Variant(Statement)},
      {u"scrollopt", dirOutput, dtInt32, 0, Variant(CursorScrollOption(FCursorType))},
      {u"ccopt", dirOutput, dtInt32, 0, Variant(CursorConcurrencyOption(FCursorType))},
      {u"rowcount", dirOutput, dtInt32, 0, Variant()},
  };
  const int32_t status = Call(pidCursorOpen, 0, p, -1);
  if (status != 0) return;
  // The handle and the open flag are set before the granted type is checked. If GrantedCursorType
  // raises, the cursor still counts as open and CursorClose can send its handle.
  FCursorHandle = p[1].Value.IsEmptyOrNull() ? 0 : p[1].Value.AsInteger();
  FCursorOpen = true;
  const int32_t granted = p[3].Value.IsEmptyOrNull() ? 0 : p[3].Value.AsInteger();
  FCursorType = GrantedCursorType(granted);
  RowCount = p[5].Value.IsEmptyOrNull() ? -1 : p[5].Value.AsInteger();
}

void TTDS7CursorRequests::CursorClose() {
  std::vector<TParam> p = {
      {u"RETURN_VALUE", dirResult, dtInt32, 0, Variant()},
      {u"CursorHandle", dirInput, dtInt32, 0, Variant(FCursorHandle)},
  };
  // The cursor counts as closed even when the call raises, so a failed close is not tried again on
  // the strength of the flag.
  struct TClosed {
    bool& Open;
    ~TClosed() { Open = false; }
  } closed{FCursorOpen};
  Call(pidCursorClose, 0, p, -1);
}

void TTDS7CursorRequests::CursorOption(int32_t Code, int32_t Value) {
  std::vector<TParam> p = {
      {u"RETURN_VALUE", dirResult, dtInt32, 0, Variant()},
      {u"CursorHandle", dirInput, dtInt32, 0, Variant(FCursorHandle)},
      {u"Code", dirInput, dtInt32, 0, Variant(Code)},
      {u"Value", dirInput, dtInt32, 0, Variant(Value)},
  };
  Call(pidCursorOption, 0, p, -1);
}

int32_t TTDS7CursorRequests::CursorFetch(int32_t FetchType, int32_t& RowNum, int32_t& NRows) {
  // Only an information request makes the two row parameters input-output; for other fetches they
  // are sent and nothing is read back.
  const bool info = (FetchType & ftInfo) != 0;
  const uint8_t dir = info ? dirInputOutput : dirInput;
  std::vector<TParam> p = {
      {u"RETURN_VALUE", dirResult, dtInt32, 0, Variant()},
      {u"CursorHandle", dirInput, dtInt32, 0, Variant(FCursorHandle)},
      {u"FetchType", dirInput, dtInt32, 0, Variant(FetchType)},
      {u"RowNum", dir, dtInt32, 0, Variant(RowNum)},
      {u"NRows", dir, dtInt32, 0, Variant(NRows)},
  };
  const int32_t status = Call(pidCursorFetch, 2, p, -1);
  // Status 1 alone is a failure here. Other values go back to the caller, who has to look at them.
  if (status == 1) CheckStatus(pidCursorFetch, status);
  if (status == 0 && info) {
    // A null answer leaves the caller's number as it was.
    if (!p[3].Value.IsEmptyOrNull()) RowNum = p[3].Value.AsInteger();
    if (!p[4].Value.IsEmptyOrNull()) NRows = p[4].Value.AsInteger();
  }
  return status;
}

void TTDS7CursorRequests::Change(int32_t OpType, int32_t RowNum, const String& TableName,
                                 const std::vector<TCursorColumnValue>& Values) {
  std::vector<TParam> p = {
      {u"RETURN_VALUE", dirResult, dtInt32, 0, Variant()},
      {u"CursorHandle", dirInput, dtInt32, 0, Variant(FCursorHandle)},
      {u"optype", dirInput, dtInt32, 0, Variant(OpType)},
      {u"rownum", dirInput, dtInt32, 0, Variant(RowNum)},
  };
  int32_t count = -1;
  // Only insert and update name the table and send column values. The count of 5 covers the
  // entries up to tablename, so the column values that follow are not in it; for a refresh, 4 is
  // the whole list.
  if (OpType == opInsert || OpType == opUpdate) {
    p.push_back({u"tablename", dirInput, dtWideString, 0, Variant(TableName)});
    count = 5;
    for (const TCursorColumnValue& v : Values)
      p.push_back({v.Name, dirInput, v.DataType, v.Scale, v.Value});
  } else if (OpType == opRefresh) {
    count = 4;
  }
  // A change that the server refused is a failure, whatever the operation.
  CheckStatus(pidCursor, Call(pidCursor, 2, p, count));
}

// Row 1 is the row number sent for delete, update and refresh, while an insert sends 0. The empty
// table name is never sent, as Change adds one only for insert and update.
void TTDS7CursorRequests::CursorDelete() {
  Change(opDelete, 1, String(), {});
}

void TTDS7CursorRequests::CursorInsert(const String& TableName,
                                       const std::vector<TCursorColumnValue>& Values) {
  Change(opInsert, 0, TableName, Values);
}

void TTDS7CursorRequests::CursorUpdate(const String& TableName,
                                       const std::vector<TCursorColumnValue>& Values) {
  Change(opUpdate, 1, TableName, Values);
}

void TTDS7CursorRequests::CursorRefresh() {
  Change(opRefresh, 1, String(), {});
}

} // namespace lorq
