// The requests of the TDS 7 context: SQL batch, sp_executesql, the prepare family, stored
// procedures by name and RPC by id, and the transaction-manager requests.
#include <chrono>

#include "rtl/Format.h"
#include "tds/Tds7Session.h"

namespace lorq {

namespace {

inline constexpr Char SCommandTextNotSet[] = u"Command text was not set for the command object";
inline constexpr Char SInvalidParamName[] = u"Invalid parameter name '%s'";
inline constexpr Char STransactionNameTooLong[] =
    u"Transaction or savepoint name '%s' is longer than 127 characters";

constexpr int32_t kMaxIndex = 0x7FFFFFFF;
constexpr uint8_t kIsolationBytes[] = {2, 1, 3, 4, 5, 0};

bool IsIdentStart(Char c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'@' ||
         c == u'#' || (c >= 0x80 && c != 0xFEFF && c != 0xFFFE && c != 0xFFFF);
}
bool IsIdentPart(Char c) {
  return IsIdentStart(c) || (c >= u'0' && c <= u'9') || c == u'$';
}

// A parameter name goes into the declaration text as it is: it must be a plain identifier, or
// the text would change what the statement declares.
void CheckParamName(const String& Name) {
  bool ok = !Name.empty() && IsIdentStart(Name[0]);
  for (size_t i = 1; ok && i < Name.size(); ++i)
    ok = IsIdentPart(Name[i]);
  if (!ok) throw ETdsError(Format(SInvalidParamName, Name));
}

// US_VARCHAR: a 2-byte character count (not bytes), then the UTF-16 characters.
void WriteUSVarChars(TTdsWriteBuffer& W, StringView Text) {
  LORQ_ASSERT(Text.size() <= 0xFFFF);
  W.WriteUInt16(static_cast<uint16_t>(Text.size()));
  W.WriteUnicodeText(Text);
}

} // namespace

void TTDS7Context::BeginRequest() {
  FAttentionAcknowledged = false;
  FWriteBuffer->Clear();
  FWriteBuffer->EnsureCapacity(TTDSSession::HeaderSize);
  FWriteBuffer->Advance(TTDSSession::HeaderSize);
  WriteAllHeaders();
}

void TTDS7Context::WriteAllHeaders() {
  if (!IsTds72OrLater()) return;
  TTdsWriteBuffer& w = *FWriteBuffer;
  auto* s = dynamic_cast<TTDS7Session*>(FSession);
  const int64_t descriptor = !s                           ? 0
                             : s->TransactionDescriptor() ? s->TransactionDescriptor()->Descriptor
                                                          : s->TransactionValue();
  int32_t notify = 0;
  if (QueryNotification) {
    notify = 10 + 2 * static_cast<int32_t>(NotificationId.size() + NotificationService.size());
    if (NotificationTimeout >= 1) notify += 4;
  }
  w.WriteInt32(22 + notify);
  w.WriteInt32(18);
  w.WriteUInt16(2);
  w.WriteInt64(descriptor);
  w.WriteInt32(1);
  if (QueryNotification) {
    w.WriteInt32(notify);
    w.WriteUInt16(1);
    w.WriteUSVarText(NotificationId, false);
    w.WriteUSVarText(NotificationService, false);
    if (NotificationTimeout >= 1) w.WriteInt32(NotificationTimeout);
  }
}

void TTDS7Context::WriteProcedure(int32_t ProcId) {
  LORQ_ASSERT(ProcId >= 1 && ProcId <= 15);
  if (!HasTds71(FSession->TdsVersion())) {
    WriteUSVarChars(*FWriteBuffer, Tds7RpcProcNames[ProcId]);
  } else {
    FWriteBuffer->WriteUInt16(0xFFFF);
    FWriteBuffer->WriteUInt16(static_cast<uint16_t>(ProcId));
  }
}

void TTDS7Context::WriteStatementParam() {
  TTDSParamInfo p;
  PrepareParam(p, 0, TDS_NTEXT, 0, 0);
  WriteParam(p, Variant(CommandText));
}

void TTDS7Context::CompleteRequest() {
  ReadAnswer();
  if (EndOfMessage() && !FReadStream->HasData()) RaiseErrors();
}

void TTDS7Context::ReadWholeAnswer() {
  const bool keep = ReadRowsInLoop;
  ReadRowsInLoop = true;
  try {
    while (!(EndOfMessage() && !FReadStream->HasData() && !FTokenPending))
      ReadAnswer();
  } catch (...) {
    ReadRowsInLoop = keep;
    throw;
  }
  ReadRowsInLoop = keep;
  RaiseErrors();
}

bool TTDS7Context::CanCancel() const {
  // Under MARS a context without a slot has sent nothing: there is nothing to stop, and an
  // attention outside SMP would break the connection's framing. A slot another context took
  // over carries that context's request, and one whose session the server ended carries none.
  return !(FSession->MultipleActiveResultSets() &&
           (!MarsSlot || !static_cast<TTDS7Session*>(FSession)->HoldsOpenMarsSlot(this, MarsSlot)));
}

void TTDS7Context::Cancel() {
  if (!CanCancel()) return;
  FAttentionAcknowledged = false;
  try {
    FSession->SendAttention(SmpId());
  } catch (...) {
    if (FSession->Transport()) FSession->Transport()->Close();
    throw;
  }
  AwaitCancelAcknowledgement();
}

void TTDS7Context::SendCancel(uint64_t SentMark) {
  if (!CanCancel()) return;
  FSession->SendAttentionAfter(SentMark, SmpId());
}

void TTDS7Context::ReadCancelAcknowledgement() {
  if (!CanCancel()) return;
  AwaitCancelAcknowledgement();
}

void TTDS7Context::AwaitCancelAcknowledgement() {
  TTdsReadStream& s = *FReadStream;
  const bool keepRows = ReadRowsInLoop;
  const int32_t timeout = FSession->Transport() ? FSession->Transport()->GetTimeout() : 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  FDiscarding = true;
  ReadRowsInLoop = true;
  StopBeforeNextToken = false;
  try {
    // The slot stays this context's until the acknowledgement is read.
    if (MarsSlot) MarsSlot->IsFree = false;
    while (!FAttentionAcknowledged) {
      if (EndOfMessage() && !s.HasData() && !FTokenPending) {
        // The answer ended without it: the acknowledgement comes as a message of its own.
        s.StopAndReset();
        BeginAnswer();
        if (MarsSlot) MarsSlot->IsFree = false;
      }
      // Each read waits at most the receive time-out; the whole wait is bounded the same way
      // for a server that keeps talking without ever acknowledging.
      if (timeout > 0 && std::chrono::steady_clock::now() > deadline)
        throw ETdsError(SCancelNotAcknowledged);
      ReadAnswer();
    }
    // Nothing of the cancelled request may be left for the next one to read.
    if (!EndOfMessage()) s.SkipRest();
  } catch (...) {
    FDiscarding = false;
    ReadRowsInLoop = keepRows;
    // Out of step with the server for good: the next request must not read this answer.
    if (FSession->Transport()) FSession->Transport()->Close();
    throw;
  }
  FDiscarding = false;
  ReadRowsInLoop = keepRows;
  FTokenPending = false;
  FErrors.clear();
  Columns.clear();
  HasResultSet = false;
  if (MarsSlot) MarsSlot->IsFree = true;
}

void TTDS7Context::ExecuteSql(bool) {
  if (CommandText.empty()) throw ETdsError(SCommandTextNotSet);
  BeginRequest();
  if (!Params.empty()) {
    ParamOrdinalBase = 0;
    WriteProcedure(10);
    FWriteBuffer->WriteUInt16(0);
    WriteStatementParam();
    ParamOrdinalBase = 1;
    WriteDeclarationsParam();
    WriteParameters(true, 0, kMaxIndex, true);
    SendMessage(TTDSSession::PT_RPC, 0);
  } else {
    FWriteBuffer->WriteUnicodeText(CommandText);
    SendMessage(TTDSSession::PT_SQLBATCH, 0);
  }
  CompleteRequest();
}

void TTDS7Context::ExecuteProcedure(const String& Name) {
  ParamOrdinalBase = 0;
  ReturnStatus = 0;
  BeginRequest();
  WriteUSVarChars(*FWriteBuffer, Name);
  FWriteBuffer->WriteUInt16(0);
  WriteParameters(IsTds72OrLater(), 0, kMaxIndex);
  SendMessage(TTDSSession::PT_RPC, 0);
  CompleteRequest();
}

void TTDS7Context::ExecutePrepareRpc(int32_t ProcId, int32_t& Handle) {
  ParamOrdinalBase = 0;
  BeginRequest();
  WriteProcedure(ProcId);
  FWriteBuffer->WriteUInt16(0);
  const bool tds72 = IsTds72OrLater();
  TTDSParamInfo h;
  PrepareParam(h, 2, TDS_INTN, 7, 1);
  if (ProcId != 12 && !tds72) h.Name = u"ReservedParamName_StatementID";
  WriteParam(h, Variant(Handle));
  ParamOrdinalBase = 1;
  if (ProcId == 12) {
    WriteParameters(true, 0, kMaxIndex, true);
  } else if (ProcId == 11) {
    PreparedHandle = Handle;
    WriteDeclarationsParam();
    WriteStatementParam();
    ++ParamOrdinalBase;
    TTDSParamInfo o;
    PrepareParam(o, 2, TDS_INTN, 7, 0);
    WriteParam(o, Variant(int32_t(1)));
  } else if (ProcId == 15) {
    PreparedHandle = -1;
  }
  ExpectPreparedHandle = true;
  PrepareFlag = false;
  try {
    SendMessage(TTDSSession::PT_RPC, 0);
    CompleteRequest();
    if (ProcId == 11) {
      // The handle comes as a RETURNVALUE after the (empty) description of the statement.
      std::vector<TTdsColumnInfo> kept = std::move(Columns);
      Columns.clear();
      try {
        ReadWholeAnswer();
      } catch (...) {
        Columns = std::move(kept);
        throw;
      }
      Columns = std::move(kept);
      Handle = PreparedHandle;
    }
  } catch (...) {
    ExpectPreparedHandle = false;
    throw;
  }
  ExpectPreparedHandle = false;
}

void TTDS7Context::ExecuteRpcByName(const String& Text1, const String& Text2, int32_t Value) {
  ParamOrdinalBase = 0;
  BeginRequest();
  WriteUSVarChars(*FWriteBuffer, CommandText);
  FWriteBuffer->WriteUInt16(0);
  TTDSParamInfo p;
  PrepareParam(p, 2, TDS_NVARCHAR, 0, 0);
  WriteParam(p, Variant(Text2));
  PrepareParam(p, 2, TDS_INTN, 7, 0);
  WriteParam(p, Variant(Value));
  PrepareParam(p, 2, TDS_NVARCHAR, 0, 0);
  WriteParam(p, Text1.empty() ? Variant::Null() : Variant(Text1));
  WriteParam(p, Variant::Null());
  SendMessage(TTDSSession::PT_RPC, 0);
  CompleteRequest();
}

int32_t TTDS7Context::ExecuteRpcById(int32_t ProcId, uint16_t OptionFlags, int32_t ParamCount) {
  ParamOrdinalBase = 0;
  ReturnStatus = 0;
  BeginRequest();
  WriteProcedure(ProcId);
  FWriteBuffer->WriteUInt16(OptionFlags);
  // The system procedures called by id take their leading parameters by position: the names
  // the caller gives them are its own. From 7.2 they go without.
  const bool named = !IsTds72OrLater();
  if (ParamCount < 1) {
    WriteParameters(named, 0, kMaxIndex);
  } else {
    WriteParameters(named, 0, ParamCount - 1);
    // Whatever follows the positional parameters always travels by name.
    if (static_cast<size_t>(ParamCount) < Params.size())
      WriteParameters(true, ParamCount, static_cast<int32_t>(Params.size()) - 1);
  }
  SendMessage(TTDSSession::PT_RPC, 0);
  ReadWholeAnswer();
  return ReturnStatus;
}

String TTDS7Context::DeclaredParamName(size_t Index) const {
  const String& name = Params[Index].Name;
  LORQ_ASSERT(name.size() < 129);
  size_t b = 0, e = name.size();
  while (b < e && name[b] <= u' ')
    ++b;
  while (e > b && name[e - 1] <= u' ')
    --e;
  if (b == e) return Format(u"@p_%d", static_cast<int32_t>(Index + 1));
  CheckParamName(name);
  return u"@" + name;
}

void TTDS7Context::WriteParameters(bool Named, int32_t First, int32_t Last, bool Declared) {
  Last = std::min<int64_t>(Last, static_cast<int64_t>(Params.size()) - 1);
  for (int32_t i = First; i <= Last; ++i) {
    TTDSParamInfo p = Params[i];
    if (p.Skip || (p.Direction == 4 && !SendResultParam)) continue;
    // A parameter of a declaration carries the name it was declared with: servers may bind by
    // name only.
    if (Named && Declared)
      p.Name = DeclaredParamName(static_cast<size_t>(i));
    else if (Named && !p.Name.empty())
      p.Name = u"@" + p.Name;
    else
      p.Name.clear();
    LORQ_ASSERT(GetParamValue != nullptr);
    const Variant value = GetParamValue(p.ParamId);
    p.Kind = 2;
    if (p.Direction == 0 || p.Direction == 1) {
      if (p.HasValue) {
        p.Status = 0;
        WriteParam(p, value);
      } else {
        // No value bound: the server's default.
        p.Status = 2;
        p.UserType = 0;
        p.TdsFieldType = TDS_NULL;
        WriteParam(p, Variant());
      }
    } else {
      p.Status = p.HasValue ? 1 : 3;
      WriteParam(p, value);
    }
  }
}

void TTDS7Context::WriteDeclarationsParam() {
  String text;
  for (size_t i = 0; i < Params.size(); ++i) {
    const TTDSParamInfo& p = Params[i];
    if (p.Skip || (p.Direction == 4 && !SendResultParam)) continue;
    if (!text.empty()) text += u',';
    text += DeclaredParamName(i);
    LORQ_ASSERT(GetParamValue != nullptr);
    text += u" " + GetParamDeclaration(p, GetParamValue(p.ParamId));
  }
  TTDSParamInfo d;
  PrepareParam(d, 1, TDS_NTEXT, 0, 0);
  WriteParam(d, Variant(text));
  ++ParamOrdinalBase;
}

void TTDS7Context::SendTransactionRequest(TTDSSession* Session, int32_t Request,
                                          TQxIsolationLevel Isolation, const String& Name,
                                          const TBytes& Descriptor) {
  LORQ_ASSERT(Request >= 0 && Request <= 9 && (Request < 2 || Request > 4));
  LORQ_ASSERT(Session != nullptr);
  LORQ_ASSERT(Request < 5 || HasTds72(Session->TdsVersion()));
  // The length byte counts bytes: 127 characters at most.
  if ((Request == 5 || Request == 8 || Request == 9) && Name.size() > 127)
    throw ETdsError(Format(STransactionNameTooLong, Name));
  Session->CheckNotBusy(this);
  Session->PrepareRequest(this);
  try {
    AttachSession(Session);
    BeginRequest();
    TTdsWriteBuffer& w = *FWriteBuffer;
    w.WriteUInt16(static_cast<uint16_t>(Request));
    auto writeName = [&] {
      w.WriteUInt8(static_cast<uint8_t>(Name.size() * 2));
      w.WriteUnicodeText(Name);
    };
    switch (Request) {
    case 0:
      w.WriteUInt16(0);
      break;
    case 1:
      LORQ_ASSERT(Descriptor.size() <= 0xFFFF);
      w.WriteUInt16(static_cast<uint16_t>(Descriptor.size()));
      if (!Descriptor.empty())
        w.WriteBytes(Descriptor.data(), static_cast<int32_t>(Descriptor.size()));
      break;
    case 5:
      w.WriteUInt8(kIsolationBytes[static_cast<uint8_t>(Isolation)]);
      writeName();
      break;
    case 6:
      break;
    case 7:
      w.WriteUInt8(0);
      w.WriteUInt8(0);
      break;
    case 8:
      writeName();
      w.WriteUInt8(0);
      break;
    case 9:
      writeName();
      break;
    }
    SendMessage(TTDSSession::PT_TRANSACTION, 0);
    ReadWholeAnswer();
  } catch (...) {
    Session->ReleaseRequest(this);
    throw;
  }
  Session->ReleaseRequest(this);
}

} // namespace lorq
