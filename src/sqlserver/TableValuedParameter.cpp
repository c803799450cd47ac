#include "sqlserver/TableValuedParameter.h"

#include "rtl/Format.h"
#include "sqlserver/MSParamDesc.h"
#include "sqlserver/TableTypeRecordSet.h"
#include "sqlserver/Tds7Command.h"
#include "sqlserver/Tds7Loader.h"
#include "tds/MSSQLInfo.h"
#include "tds/TdsTypeMaps.h"

namespace lorq {

bool TMSSQLTableObject::GetIsNull() const {
  return !FRecordSet || !FRecordSet->Active();
}

void SetTableParam(TParamDesc& P, TMSSQLTableObject& Table) {
  P.SetDataType(dtTable);
  P.SetParamType(TParamDirection::pdInput);
  // Stored as the shared-object base, which the writer casts back from.
  P.SetValue(Variant::ByRef(static_cast<TSharedObject*>(&Table)));
  P.SetIsBound(true);
  if (auto* ms = dynamic_cast<TMSParamDesc*>(&P)) ms->SetTableTypeName(Table.TableTypeName());
}

String QuotedTableTypeName(const String& Name) {
  String db, schema, name;
  MSSQLInfo().SplitObjectName(Name, db, schema, name);
  const String quoted = u"[" + BracketName(name) + u"]";
  return schema.empty() ? quoted : u"[" + BracketName(schema) + u"]." + quoted;
}

namespace {

// The column as a table-valued parameter carries it: text, ntext and image, which TDS does not
// allow there, as the max types the server converts from.
TTdsColumnInfo TvpColumn(const TTdsColumnInfo& C) {
  TTdsColumnInfo r = C;
  switch (C.TdsFieldType) {
  case TDS_TEXT:
    r.TdsFieldType = TDS_BIGVARCHAR;
    break;
  case TDS_NTEXT:
    r.TdsFieldType = TDS_NVARCHAR;
    break;
  case TDS_IMAGE:
    r.TdsFieldType = TDS_BIGVARBINARY;
    break;
  default:
    return r;
  }
  r.Size = 0xFFFF;
  r.TypeRec = &Tds7TypeTable()[r.TdsFieldType];
  return r;
}

TMSSQLTableObject* TableObjectOf(const TParamDesc& D) {
  const Variant& v = D.GetItemValue();
  if (!v.IsByRef()) return nullptr;
  return dynamic_cast<TMSSQLTableObject*>(static_cast<TSharedObject*>(v.AsPointer()));
}

void WriteBVarChars(TTdsWriteBuffer& W, const String& S) {
  if (S.size() > 128) throw EKqError(Format(u"The name %s is too long for a table type", S));
  W.WriteUInt8(static_cast<uint8_t>(S.size()));
  W.WriteUnicodeText(S);
}

} // namespace

void TTDS7Command::PrepareTableParam(TTDSParamInfo& P, const TParamDesc& D, int32_t Index,
                                     uint32_t Version) {
  // TDS has table-valued parameters from 7.3 only: an older server would misread the request.
  if (!HasTds73(Version)) throw EKqError(Format(STvpNeedsTds73, Format(u"%X", Version)));
  if (D.GetParamType() != TParamDirection::pdInput &&
      D.GetParamType() != TParamDirection::pdUnknown)
    throw EKqError(Format(STvpInputOnly, D.GetName()));
  String type;
  if (auto* ms = dynamic_cast<const TMSParamDesc*>(&D)) type = ms->TableTypeName();
  if (const TMSSQLTableObject* t = TableObjectOf(D); t && type.empty()) type = t->TableTypeName();
  P.TdsFieldType = TDS_TABLE;
  P.UserType = 0;
  P.Direction = static_cast<uint8_t>(TParamDirection::pdInput);
  P.TypeName = QuotedTableTypeName(type);
  P.WriteTableValue = [this, Index](TTdsWriteBuffer& W) { WriteTableTypeParam(Index, W); };
}

void TTDS7Command::WriteTableTypeParam(int32_t ParamIndex, TTdsWriteBuffer& Buffer) {
  TTDS7Context& ctx = Context();
  LORQ_ASSERT(&Buffer == &ctx.WriteBuffer());
  TTDS7Command* owner = FBatchOwner ? static_cast<TTDS7Command*>(FBatchOwner) : this;
  const TParamDesc& d = owner->FParams[ParamIndex];
  TMSSQLTableObject* table = TableObjectOf(d);
  LORQ_ASSERT(table != nullptr);
  auto* rs = dynamic_cast<TTDSTableTypeRecordSet*>(table->RecordSet());
  if (!rs || table->GetIsNull()) throw EKqError(Format(STvpNoRecordSet, d.GetName()));
  TTDSTableTypeRecordSet& source = rs->AsParameterSource();

  String db, schema, name;
  MSSQLInfo().SplitObjectName(table->TableTypeName(), db, schema, name);
  Buffer.WriteUInt8(0); // the database is never named
  WriteBVarChars(Buffer, schema);
  WriteBVarChars(Buffer, name);

  const uint32_t version = ctx.Session()->TdsVersion();
  const auto& tdsTypes = DataTypeToTdsTypeFor(version);
  const int count = source.FieldCount();
  LORQ_ASSERT(static_cast<size_t>(count) == source.Columns().size());
  std::vector<TTdsColumnInfo> columns;
  for (const TTdsColumnInfo& c : source.Columns())
    columns.push_back(TvpColumn(c));
  Buffer.WriteUInt16(static_cast<uint16_t>(count));
  // 8-bit text goes out in the session's code page, so its collation is the session's.
  const auto* session = dynamic_cast<const TTDS7Session*>(ctx.Session());
  const TTdsCollation collation = session ? session->Collation() : TTdsCollation();
  for (int i = 0; i < count; ++i) {
    const TSqlFieldDesc& f = source.SqlField(i + 1);
    if (f.DataType >= tdsTypes.size() || tdsTypes[f.DataType] == 0)
      throw EKqError(Format(SUnknownDataType, static_cast<int32_t>(f.DataType)));
    // The column goes as the table type declares it, not as the field's data type would map:
    // a decimal field may be a float or a BCD in the store, and a float would change its value.
    const TTdsColumnInfo& c = columns[static_cast<size_t>(i)];
    const uint8_t sent = ClientTdsType(c);
    const TTdsTypeRec& rec = Tds7TypeTable()[sent];
    LORQ_ASSERT(!rec.TypeName.empty());
    uint16_t lengthOrPrecision;
    if (rec.HasPrecisionScale)
      lengthOrPrecision = c.Precision;
    else if (rec.LengthType == 2)
      lengthOrPrecision =
          c.Size == 0xFFFF ? 0 : static_cast<uint16_t>(rec.IsWide ? c.Size / 2 : c.Size);
    else if (sent == TDS_SSVARIANT)
      lengthOrPrecision = 8016; // the longest variant, as the server describes such columns
    else
      lengthOrPrecision = 0;
    ctx.WriteColumnMetadata(f.IsTimestamp, f.Required ? 0x0004 : 0x8005, f.DataType, sent, rec,
                            collation, String(), lengthOrPrecision, c.Scale, ClientTypeLength(c));
  }
  Buffer.WriteUInt8(0); // no optional metadata

  const bool hadCurrent = source.HasCurrent();
  const bool atBegin = source.GetBOF();
  const TBookmark position = hadCurrent ? source.GetBookmark() : TBookmark();
  auto restore = [&] {
    if (hadCurrent)
      source.SetToBookmark(position);
    else if (atBegin)
      source.SetToBegin();
    else
      source.SetToEnd();
  };
  try {
    auto rec = source.AllocRecBuf();
    source.SetToBegin();
    while (source.GetNextRecord(rec.get())) {
      Buffer.WriteUInt8(1);
      const TRecordView row = rec->View();
      for (int i = 0; i < count; ++i)
        WriteClientValue(ctx, columns[static_cast<size_t>(i)], source.GetFieldAsVariant(i + 1, row),
                         false);
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  Buffer.WriteUInt8(0);
}

} // namespace lorq
