// TTDS7Context: the token-stream dispatcher and the column metadata reader.
#include "rtl/Format.h"
#include "tds/MSSQLInfo.h"
#include "tds/Tds7Session.h"

namespace lorq {

namespace {

// Takes a server answer apart one token per call and files the contents in the context. ReadToken
// dispatches on CurrentToken, whose byte is already off the stream, and its handlers advance the
// shared read stream exactly past the token, since the next token code follows directly. Column
// metadata has to come first, because the row, order and column-info tokens work on the Columns it
// fills. DONE tokens decide through HasResultSet and Stop when the caller gets control back, and
// return values find their parameter through ParamOrdinalBase, which the request methods set while
// writing.
enum : uint8_t {
  TOKEN_COLMETADATA = 0x81,
  TOKEN_ALTMETADATA = 0x88,
  TOKEN_TABNAME = 0xA4,
  TOKEN_COLINFO = 0xA5,
  TOKEN_RETURNVALUE = 0xAC,
  TOKEN_ROW = 0xD1,
  TOKEN_NBCROW = 0xD2,
  TOKEN_ALTROW = 0xD3,
};

constexpr uint16_t kSelectCommand = 0xC1;
constexpr uint32_t kTimestampUserType = 80;

} // namespace

bool TTDS7Context::IsTds71OrLater() const {
  return HasTds71(FSession->TdsVersion());
}

void TTDS7Context::ReadToken(bool& Stop) {
  Stop = false;
  const uint8_t tok = CurrentToken;
  if (tok < 0x22) throw ETdsError(Format(STokenBelowMinimal, tok));
  IsRowToken = tok == TOKEN_ROW || tok == TOKEN_NBCROW;
  // RowsInResult starts again with new column metadata, while nothing in the token readers resets
  // AnyRows. A row token that was left pending passes here a second time, which is harmless
  // because the flags are only ORed.
  RowsInResult = RowsInResult || IsRowToken;
  AnyRows = AnyRows || IsRowToken;
  // The row's content stays unread. FTokenPending records that CurrentToken is still to be
  // handled, so the wait loops do not take the answer for finished.
  if ((IsRowToken || StopBeforeNextToken) && !ReadRowsInLoop) {
    Stop = true;
    FTokenPending = true;
    return;
  }
  TTdsReadStream& s = *FReadStream;

  // Bits 4 and 5 of the code tell whether a two-byte length follows. 0xA4 gives 0xA & 3 = 2 and
  // has one; 0xD1 gives 0xD & 3 = 1 and 0x81 gives 8 & 3 = 0, so those go to the second switch.
  if ((tok >> 4 & 3) == 2) {
    const uint16_t len = s.ReadUInt16();
    const int64_t end = s.Position() + len;
    s.SetMark(end);
    bool bounded = true; // the token's content lies within its length
    switch (tok) {
    case TOKEN_TABNAME:
      ReadTableName(len);
      break;
    case TOKEN_COLINFO:
      ReadColumnInfo();
      break;
    case TOKEN_ORDER:
      ReadOrder(len);
      break;
    case TOKEN_ERROR:
    case TOKEN_INFO:
      ReadErrorOrInfo(tok == TOKEN_ERROR);
      break;
    case TOKEN_RETURNVALUE:
      if (IsTds72OrLater()) {
        // From 7.2 the two bytes are the parameter ordinal, not a length.
        s.SetMark(s.Position());
        // With an ordinal in place of a length, end means nothing: ordinal 0 would put it at the
        // token's start and the overrun check would refuse a good value.
        bounded = false;
        ReadReturnValue(len);
      } else {
        ReadReturnValue(0);
      }
      break;
    case TOKEN_LOGINACK:
      FSession->ReadLoginAck(s);
      break;
    case TOKEN_ENVCHANGE:
      FSession->ReadEnvChange(s);
      break;
    case TOKEN_SSPI:
      FSession->ReadSspi(s, len);
      break;
    case 0x22:
    case 0xA6:
    case 0xA7:
    case 0xA8:
    case 0xE2:
      throw ETdsError(Format(STokenNotImplemented, tok));
    default:
      throw ETdsError(Format(SUnknownToken, tok));
    }
    // A handler that read past the token's end has taken bytes of the next token: the rest of
    // the answer cannot be trusted.
    if (bounded && s.Position() > end) throw ETdsError(Format(STokenOverrun, tok));
    // Bytes a handler left unread are dropped here, which lets handlers return early. Mark -1 then
    // means no limit, as ReadColumnInfo expects.
    s.SkipToMark();
    s.SetMark(-1);
    return;
  }

  switch (tok) {
  case TOKEN_RETURNSTATUS:
    ReturnStatus = s.ReadInt32();
    DoReturnStatus();
    // A result parameter that was not sent still occupies Params[0], so server ordinals run one
    // behind the array. With base 0 the base becomes -1, and ordinal 0 maps to 0 - (-1) = 1.
    if (!Params.empty() && Params[0].Direction == 4 && !SendResultParam) --ParamOrdinalBase;
    break;
  case TOKEN_COLMETADATA:
    ReadColumnMetadata();
    break;
  case TOKEN_ROW:
  case TOKEN_NBCROW:
    // Rows of a cancelled request are still read through, as a row has no overall length to skip
    // by.
    ReadRow(RowValues, !FDiscarding);
    break;
  case TOKEN_DONE:
  case TOKEN_DONEPROC: {
    // Peeked because ReadDone consumes the status, and the look-ahead below still needs it.
    const uint16_t status = s.PeekUInt8(); // low byte holds DONE_MORE
    ReadDone();
    if (HasResultSet && !Columns.empty()) {
      Stop = true;
      // Peeking waits for a packet when nothing is buffered: only look when more is announced.
      if (LookAheadAfterDone && ((status & DONE_MORE) || s.HasData())) {
        const uint8_t next = s.PeekUInt8();
        // None of these tokens opens a new result set, so reading goes on. StopBeforeNextToken
        // must be cleared too, or the next call would return at once with the token pending.
        if (next == TOKEN_ENVCHANGE || next == TOKEN_DONE || next == TOKEN_DONEPROC ||
            next == TOKEN_DONEINPROC) {
          StopBeforeNextToken = false;
          Stop = false;
        }
      }
    }
    break;
  }
  case TOKEN_DONEINPROC: {
    const uint16_t status = s.PeekUInt8();
    ReadDone();
    // Stops only ahead of new metadata, because reading that would clear the Columns of the result
    // just finished.
    if (((status & DONE_MORE) || s.HasData()) && s.PeekUInt8() == TOKEN_COLMETADATA &&
        HasResultSet && !Columns.empty())
      Stop = true;
    break;
  }
  case TOKEN_ALTMETADATA:
  case TOKEN_ALTROW:
    throw ETdsError(Format(STokenNotImplemented, tok));
  default:
    throw ETdsError(Format(SUnknownToken, tok));
  }
}

bool TTDS7Context::IsSelectDoneWithCount(uint16_t Status, uint16_t CurrentCommand) {
  return CurrentCommand == kSelectCommand && (Status & DONE_COUNT) != 0;
}

void TTDS7Context::ReadDone() {
  TTdsReadStream& s = *FReadStream;
  const uint16_t status = s.ReadUInt16();
  const uint16_t cmd = s.ReadUInt16();
  int64_t rows;
  const bool acknowledged =
      !FSession->IsTDS7Session() || static_cast<TTDS7Session*>(FSession)->LoginAcknowledged();
  if (acknowledged) {
    rows = IsTds72OrLater() ? s.ReadInt64() : static_cast<int64_t>(s.ReadUInt32());
  } else {
    // Before LOGINACK the version is not known yet: an 8-byte count shows as 4 more bytes.
    rows = s.ReadUInt32();
    // The second word is the high half: low 5 and high 1 give 4294967301.
    if (s.HasData()) rows |= static_cast<int64_t>(s.ReadUInt32()) << 32;
  }
  HasResultSet = HasResultSet || IsSelectDoneWithCount(status, cmd);
  // AwaitCancelAcknowledgement loops until this flag is set; without it a cancel would end in its
  // time-out or a read failure.
  if (status & DONE_ATTN) FAttentionAcknowledged = true;
  DoDone(status, cmd, rows);
}

void TTDS7Context::ReadTableName(int32_t Length) {
  TTdsReadStream& s = *FReadStream;
  const int64_t end = s.Position() + Length;
  while (s.Position() < end) {
    // From 7.1 a name comes as a counted list of parts, before that as one string. Quoting the
    // parts before joining keeps a dot inside a part apart from the separators.
    const int parts = IsTds71OrLater() ? s.ReadUInt8() : 1;
    String name;
    for (int i = 0; i < parts; ++i) {
      if (i > 0) name += u'.';
      name += MSSQLInfo().QuoteName(s.ReadUSVarText(false));
    }
    TableNames.push_back(std::move(name));
  }
}

void TTDS7Context::ReadColumnInfo() {
  TTdsReadStream& s = *FReadStream;
  const int64_t end = s.Mark();
  for (TTdsColumnInfo& c : Columns) {
    // A token shorter than the column count describes only the first columns.
    if (end >= 0 && s.Position() >= end) break;
    // The number is read and dropped: entries are matched to Columns by their order.
    s.ReadUInt8(); // column number
    c.TableNumber = s.ReadUInt8();
    const uint8_t status = s.ReadUInt8();
    c.IsExpression = (status & 0x04) != 0;
    c.IsKey = (status & 0x08) != 0;
    c.IsHidden = (status & 0x10) != 0;
    // The name is on the wire only when this bit is set; reading it regardless would swallow the
    // next entry.
    if (status & 0x20) c.BaseColumnName = s.ReadBVarText(false);
  }
}

void TTDS7Context::ReadOrder(int32_t Length) {
  TTdsReadStream& s = *FReadStream;
  for (int32_t i = 0; i < Length / 2; ++i) {
    const uint16_t n = s.ReadUInt16();
    // Column numbers are 1-based, so 2 marks Columns[1]; 0 and numbers past the last column are
    // ignored.
    if (n >= 1 && n <= Columns.size()) Columns[n - 1].IsOrderColumn = true;
  }
}

void TTDS7Context::ReadReturnValue(uint16_t Ordinal) {
  TTdsReadStream& s = *FReadStream;
  String name = s.ReadBVarText(false);
  s.ReadUInt8(); // status
  TTdsColumnInfo col;
  ReadTypeInfo(col, 0, false);
  TTdsValueInfo v;
  // The value must still leave the stream, since from 7.2 ReadToken has no length to skip it by.
  if (FDiscarding) {
    // The request was cancelled: its outputs mean nothing.
    ReadValueLength(col, v, true);
    return;
  }
  bool isHandle = false;
  int32_t target = -1;
  if (name.empty()) {
    if (!IsTds72OrLater()) {
      if (!Params.empty()) throw ETdsError(SParamNotHandled);
      return; // the value is skipped with the rest of the token
    }
    // The base counts the leading parameters that are not in Params. ExecuteSql sends the
    // statement and the declarations first and ends with base 2, so ordinal 2 is Params[0].
    // Ordinal 0 is the handle while a prepare call is running.
    if (Ordinal != 0 || !ExpectPreparedHandle)
      target = static_cast<int32_t>(Ordinal) - ParamOrdinalBase;
    else
      isHandle = true;
  } else {
    size_t at = 0;
    while (at < name.size() && name[at] == u'@')
      ++at;
    name.erase(0, at);
    // ExecutePrepareRpc gives the handle this name before 7.2, where no ordinal could identify it.
    if (name == u"ReservedParamName_StatementID") {
      isHandle = true;
    } else {
      LORQ_ASSERT(!Params.empty());
      target = FindParam(name);
    }
  }
  if (isHandle) {
    LORQ_ASSERT(col.TdsFieldType == TDS_INT4 || col.TdsFieldType == TDS_INTN);
    ReadValueLength(col, v, false);
    if (v.IsNull) {
      PreparedHandle = -1;
    } else {
      LORQ_ASSERT(v.Data.size() >= 4);
      // Little-endian: bytes 2A 01 00 00 give 42 + 256 = 298. The top byte is widened to unsigned
      // so that its shift cannot reach a sign bit.
      PreparedHandle = static_cast<int32_t>(v.Data[0] | v.Data[1] << 8 | v.Data[2] << 16 |
                                            static_cast<uint32_t>(v.Data[3]) << 24);
    }
    return;
  }
  // An index past the parameters would write outside the array: refused like an input one.
  if (target < 0 || static_cast<size_t>(target) >= Params.size() || Params[target].Direction == 1)
    throw ETdsError(Format(SParamIdx, target));
  ReadValueLength(col, v, false);
  ReadRowValues(OnNullValue, OnValue, OnBlobValue, Params[target], col, v);
}

void TTDS7Context::ReadColumnMetadata() {
  TTdsReadStream& s = *FReadStream;
  RowsInResult = false;
  const uint16_t count = s.ReadUInt16();
  // 0xFFFF announces no metadata: the earlier Columns stay in force, though RowsInResult has been
  // reset. A count of 0 does clear them, without setting HasResultSet.
  if (count == 0xFFFF) return;
  ++ColumnsRead;
  HasResultSet = HasResultSet || count > 0;
  Columns.clear();
  // Grown column by column, so that a count the answer cannot hold allocates nothing ahead.
  for (uint16_t i = 0; i < count; ++i) {
    TTdsColumnInfo& c = Columns.emplace_back();
    ReadTypeInfo(c, i, false);
    const TTdsTypeRec& t = *c.TypeRec;
    if (t.HasTableName) {
      const int parts = IsTds72OrLater() ? s.ReadUInt8() : 1;
      for (int p = 0; p < parts; ++p) {
        if (p > 0) c.TableName += u'.';
        // Parts are joined unquoted here, unlike in ReadTableName.
        c.TableName += s.ReadUSVarText(false);
      }
    }
    c.Name = s.ReadBVarText(false);
    c.IsTimestamp = c.UserType == kTimestampUserType;
  }
}

void TTDS7Context::ReadTypeInfo(TTdsColumnInfo& Column, int32_t Index, bool) {
  TTdsReadStream& s = *FReadStream;
  Column.ColumnOrdinal = static_cast<uint16_t>(Index);
  Column.FieldOrdinal = static_cast<uint16_t>(Index);
  // The user type grew from two to four bytes in 7.2; a wrong width would shift everything after
  // it.
  Column.UserType = IsTds72OrLater() ? s.ReadUInt32() : s.ReadUInt16();
  Column.FieldAttribute = 0;
  Column.Flags = s.ReadUInt16();
  Column.TdsFieldType = s.ReadUInt8();
  Column.TypeRec = &(*TypeTable)[Column.TdsFieldType];
  // An entry without a name marks an unknown type. What follows depends on the type, so reading
  // cannot continue.
  if (Column.TypeRec->TypeName.empty())
    throw ETdsError(Format(SUnknownSqlType, Column.TdsFieldType));
  ReadTypeInfoRest(Column);
}

void TTDS7Context::ReadColumnCollation(TTdsColumnInfo& Column) {
  if (!IsTds71OrLater()) return;
  FReadStream->Read(Column.Collation.Bytes, 5);
}

void TTDS7Context::ReadUdtXmlTypeInfo(TTdsColumnInfo& Column) {
  TTdsReadStream& s = *FReadStream;
  if (Column.TdsFieldType == TDS_UDT) {
    if (!IsTds72OrLater()) return;
    Column.Size = s.ReadUInt16();
    Column.UdtDatabase = s.ReadBVarText(false);
    Column.UdtSchema = s.ReadBVarText(false);
    Column.UdtTypeName = s.ReadBVarText(false);
    // The assembly name has a two-byte character count, the three names before it a one-byte
    // count.
    Column.UdtAssemblyName = s.ReadUSVarText(false);
  } else if (Column.TdsFieldType == TDS_XML) {
    // A zero byte means the XML column has no schema collection, and no names follow.
    if (s.ReadUInt8() != 0) {
      Column.XmlDatabase = s.ReadBVarText(false);
      Column.XmlOwningSchema = s.ReadBVarText(false);
      Column.XmlSchemaCollection = s.ReadUSVarText(false);
    }
  }
}

} // namespace lorq
