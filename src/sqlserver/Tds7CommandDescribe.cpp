// TTDS7Command: what the server tells about a text before it runs: the parameters of a
// procedure (its catalog), the EXEC text of a call, the parameter types of a statement (SET
// FMTONLY on the table it names, or sp_describe_undeclared_parameters) and the shape of its
// result (sp_prepare with SET FMTONLY, or sp_describe_first_result_set).
#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "sqlserver/Providers.h"
#include "sqlserver/Tds7Command.h"
#include "sqlserver/Tds7Connector.h"
#include "sqlserver/platform/MSConsts.h"
#include "tds/MSSQLInfo.h"
#include "tds/TdsTypeMaps.h"

namespace lorq {

namespace {

inline constexpr Char SBadParamFieldType[] = u"Unknown field type %s (OLE DB type %d)";

// NULL and empty both read as 0. GetProcParams relies on this: a parameter without an octet length
// gives 0 and counts as long, just as one of 8000 bytes does.
int64_t IntOf(const Variant& V) {
  return V.IsEmptyOrNull() ? 0 : V.AsInt64();
}
String TextOf(const Variant& V) {
  return V.IsEmptyOrNull() ? String() : V.AsString();
}

// Describe requests run on a command of their own over the same connection, so the asking
// command's text and columns stay untouched. The caller owns the helper.
std::unique_ptr<TTDS7Command> HelperOn(TQxConnection* Connection) {
  auto c = std::make_unique<TTDS7Command>();
  c->SetConnection(Connection);
  return c;
}

bool ServerAbove8(TQxConnection* Connection) {
  auto* k = Connection ? dynamic_cast<TTDS7Connector*>(Connection->GetConnector()) : nullptr;
  return k && k->ServerVersionAbove8();
}

// Each part of a multi-part name in brackets ("]" doubled), the parts joined by dots.
String QuotedMultiPartName(const String& Name) {
  const std::vector<String> parts = SplitMultiPartName(Name);
  String r;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Quotes already in the name come off first, or they would be quoted again as part of it:
    // dbo.[my proc] becomes [dbo].[my proc]. A part with nothing left raises.
    const String part = MSSQLInfo().UnQuote(Trim(parts[i]));
    if (part.empty()) throw EKqError(Format(SInvalidName, Name));
    if (i) r += u'.';
    r += u"[" + BracketName(part) + u"]";
  }
  return r;
}

// The data type of a described TDS type: the nullable integer and float types say their width
// only in their length.
uint16_t DescribedType(int64_t TdsType, int64_t Length) {
  // The range test guards the table lookup at the end, which is indexed by the type byte. An INTN
  // of 8 bytes is not in the switch and takes the table's entry, as does a FLTN of a length other
  // than 4. One byte is unsigned because tinyint holds 0 to 255.
  if (TdsType < 0 || TdsType > 255) return dtUnknown;
  if (TdsType == 0x26) { // INTN
    switch (Length) {
    case 1:
      return dtUInt8;
    case 2:
      return dtInt16;
    case 4:
      return dtInt32;
    }
  }
  if (TdsType == 0x6D && Length == 4) return dtSingle; // FLTN
  return TdsTypeToDataType[static_cast<size_t>(TdsType)];
}

} // namespace

const Variant& TAnswerRows::At(size_t Row, StringView Name) const {
  return Rows[Row][static_cast<size_t>(Col(Name))];
}

int TAnswerRows::Col(StringView Name) const {
  for (size_t i = 0; i < Names.size(); ++i)
    if (UpperCase(Names[i]) == UpperCase(Name)) return static_cast<int>(i);
  throw EKqError(Format(u"The answer has no column %s", String(Name)));
}

// The answer is gathered by callbacks while Execute runs. OnNullValue for column 0 opens a row, so
// it has to be called for that column in each row, before OnValue fills the cell. Names are taken
// with the first row; an answer without rows leaves them empty and Col would raise, so callers
// look up columns only inside their loop over Rows.
TAnswerRows Collect(TTDS7Command& Cmd) {
  TAnswerRows r;
  TTDSRowValueHandlers h;
  h.OnNullValue = [&](int32_t A, int32_t, bool IsNull) {
    const std::vector<TTdsColumnInfo>& cols = Cmd.Context().Columns;
    if (A == 0) {
      if (r.Names.empty())
        for (const TTdsColumnInfo& c : cols)
          r.Names.push_back(c.Name);
      r.Rows.emplace_back(cols.size());
    }
    if (!r.Rows.empty() && A >= 0 && static_cast<size_t>(A) < r.Rows.back().size())
      r.Rows.back()[static_cast<size_t>(A)] = IsNull ? Variant::Null() : Variant();
  };
  h.OnValue = [&](int32_t A, int32_t, const Variant& V) {
    if (!r.Rows.empty() && A >= 0 && static_cast<size_t>(A) < r.Rows.back().size())
      r.Rows.back()[static_cast<size_t>(A)] = V;
  };
  Cmd.SetRowValueHandlers(h);
  Cmd.Execute();
  return r;
}

// ---- Procedure parameters from the catalog ------------------------------------------------------

void TTDS7Command::GetProcParams(bool Retry, String& First) {
  String catalog, schema, object;
  int32_t number = 0;
  SplitProcName(Retry, First, catalog, schema, object, number);
  // A temporary procedure lives in tempdb, whatever database its name gives: #calc is looked up
  // there. A lone # does not count as one.
  const String database = object.size() >= 2 && object[0] == u'#' ? String(u"tempdb") : catalog;
  TMSSQLConnection* ms = GetMSConnection();
  const uint32_t version = GetProtocol()->TdsVersion();
  // The database goes between brackets: a "]" in it is doubled, so no name can end the
  // bracket and add to the call.
  auto qualified = [&](const Char* Proc) {
    if (database.empty()) return Format(u"[sys].[%s]", Proc);
    return Format(u"[%s].[%s].[%s]", BracketName(database), String(u"sys"), Proc);
  };
  // On TDS 7.3 the database Sales gives [Sales].[sys].[sp_procedure_params_100_rowset]; without a
  // database the first part falls away. The oldest servers get no sys schema, just an empty owner
  // between two dots.
  String text;
  if (ms && ms->IsSQLAzureEdition())
    text = u"sys.sp_procedure_params_managed";
  else if (HasTds73(version))
    text = qualified(u"sp_procedure_params_100_rowset");
  else if (HasTds72(version))
    text = qualified(u"sp_procedure_params_rowset");
  else if (database.empty())
    text = u"sp_procedure_params_rowset";
  else
    text = Format(u"[%s]..%s", BracketName(database), String(u"sp_procedure_params_rowset"));

  auto catalogCmd = HelperOn(FConnection);
  catalogCmd->SetSQL(text);
  catalogCmd->SetCatalogCall(schema, object, number);
  catalogCmd->SetIsCatalogCall(true);
  catalogCmd->SetCommandTimeout(FCommandTimeout);
  const TAnswerRows rows = Collect(*catalogCmd);
  catalogCmd->SetIsCatalogCall(false);

  // The old list is given up only after the catalog has answered, so a failed request leaves it as
  // it was. A type that cannot be converted raises later, with the list partly filled.
  FParams.Clear();
  const bool above8 = ServerAbove8(FConnection);
  const bool wideMemos = ms ? ms->Options().WideMemos : true;
  for (size_t i = 0; i < rows.Rows.size(); ++i) {
    const int64_t octets = IntOf(rows.At(i, u"CHARACTER_OCTET_LENGTH"));
    const bool isLong = octets > 7998 || octets == 0;
    const String typeName = TextOf(rows.At(i, u"TYPE_NAME"));
    const uint16_t oledb = static_cast<uint16_t>(IntOf(rows.At(i, u"DATA_TYPE")));
    uint16_t dt = dtUnknown;
    if (!ConvertOLEDBTypeToInternalFormat(oledb, isLong, LowerCase(typeName) != u"varbinary",
                                          CalcEnableBCD(), CalcEnableFMTBCD(), false, 0, 0, true,
                                          wideMemos, true, dt, TMSProvider::prDirect))
      throw EDatabaseError(Format(SBadParamFieldType, typeName, static_cast<int32_t>(oledb)));
    auto d = std::make_unique<TTDS7ParamDesc>();
    d->SetParamType(
        ConvertOLEDBParamTypeToQx(static_cast<uint16_t>(IntOf(rows.At(i, u"PARAMETER_TYPE")))));
    d->SetDataType(dt);
    if (dt == dtTable) d->SetTableTypeName(typeName);
    d->SetName(GetParamNameWODog(TextOf(rows.At(i, u"PARAMETER_NAME"))));
    // A parameter with a default stays unbound: the server then uses the procedure's own
    // default (the catalog has no column that holds it).
    if (IsOutputParamRestricted(*d) && !above8) d->SetParamType(TParamDirection::pdInput);
    d->SetSize(static_cast<int32_t>(IntOf(rows.At(i, u"CHARACTER_MAXIMUM_LENGTH"))));
    FParams.Add(std::move(d));
  }
}

// With a result parameter r and inputs a and b, the name dbo.Add puts EXEC @r = [dbo].[Add] @a, @b
// into FSQL and returns the same text with :r, :a and :b. Without NeedDescribe the parameters
// already in the list are used.
String TTDS7Command::CreateProcCall(const String& Name, bool NeedDescribe, bool) {
  if (!FConnection) throw EDatabaseError(SConnectionNotDefined);
  FSPName = Name;
  if (!FConnection->GetConnected()) FConnection->Connect(String());
  if (NeedDescribe) {
    String first;
    GetProcParams(false, first);
    // Only names starting with sp_ or xp_, in either letter case, are looked up a second time, and
    // only if the first attempt found no parameters and left First empty.
    const String prefix = LowerCase(StringView(Name).substr(0, 3));
    if (FParams.Count() == 0 && first.empty() && (prefix == u"sp_" || prefix == u"xp_"))
      GetProcParams(true, first);
  }
  String name = Name, number;
  ParseProcName(name, number);
  String proc = QuotedMultiPartName(name);
  // The number stays outside the brackets: inside them ;2 would be read as part of the name.
  if (!number.empty()) proc += u";" + number;
  GetContext().Columns.clear();

  String serverIn, userIn, serverOut, userOut;
  int unnamed = 0;
  for (int i = 0; i < FParams.Count(); ++i) {
    String n = FParams[i].GetName();
    // Only nameless parameters are counted: nameless, a, nameless gives @p1, @a, @p2. The made-up
    // name goes into the text, not into the descriptor.
    if (n.empty()) n = Format(u"p%d", ++unnamed);
    // Names go into the text without brackets, so anything but a plain identifier must stop here,
    // before FSQL is changed.
    CheckPlainIdentifier(n);
    const bool result = FParams[i].GetParamType() == TParamDirection::pdResult;
    String& server = result ? serverOut : serverIn;
    String& user = result ? userOut : userIn;
    server = server.empty() ? Format(u"%s%s%s", server, String(u"@"), n)
                            : Format(u"%s, %s%s", server, String(u"@"), n);
    user = user.empty() ? Format(u"%s%s%s", user, String(u":"), n)
                        : Format(u"%s, %s%s", user, String(u":"), n);
  }
  String result;
  if (!serverOut.empty()) {
    FSQL = Format(u"EXEC %s = %s %s", serverOut, proc, serverIn);
    result = Format(u"EXEC %s = %s %s", userOut, proc, userIn);
  } else {
    FSQL = Format(u"EXEC %s %s", proc, serverIn);
    result = Format(u"EXEC %s %s", proc, userIn);
  }
  FParamsInfo.clear();
  FParsedSQLType = TParsedSQLType::qtStoredProc;
  return result;
}

// ---- Parameter types --------------------------------------------------------------------------

namespace {

// The table a DML or SELECT text names: the identifier after FROM, after UPDATE, or after INTO
// when INSERT came first (empty when something else follows the keyword).
String TargetTable(const String& SQL, TSQLParserClass ParserClass) {
  // UPDATE dbo.T gives dbo.T; INTO counts only after INSERT, so the INTO of a SELECT is passed
  // over. The first matching keyword decides: a parenthesis after FROM gives an empty name and
  // ends the search. In a..b no identifier follows the first dot, so the name is dropped as
  // incomplete.
  auto p = ParserClass(SQL);
  p->SetOmitBlank(true);
  p->SetOmitComment(true);
  p->SetDecSeparator(u'.');
  bool insert = false;
  for (int code = p->GetNextToken(); code != lxEnd; code = p->GetNextToken()) {
    if (code == lxINSERT) insert = true;
    if (code == lxFROM || code == lxUPDATE || (code == lxINTO && insert)) {
      String table;
      for (code = p->GetNextToken(); code == lxIdent; code = p->GetNextToken()) {
        table += p->Lexem();
        if (p->GetNextToken() != lxDot) break;
        table += u'.';
      }
      if (!table.empty() && table.back() == u'.') return String();
      return table;
    }
  }
  return String();
}

} // namespace

void TTDS7Command::DescribeParams(bool Rebuild) {
  // An empty list is left alone, also with Rebuild. Below TDS 7.4, except on Azure, each parameter
  // takes the type of the target table's column of the same name; otherwise the server derives the
  // types from the whole text.
  if (FParams.Count() == 0) return;
  TMSSQLConnection* ms = GetMSConnection();
  const uint32_t version = GetProtocol()->TdsVersion();
  const bool above8 = ServerAbove8(FConnection);
  auto helper = HelperOn(FConnection);
  helper->SetCommandTimeout(FCommandTimeout);

  if (!(ms && ms->IsSQLAzureEdition()) && version < TDS74) {
    String select = u"SELECT ";
    for (int i = 0; i < FParams.Count(); ++i) {
      // The names become column names of the statement: bracketed, "]" doubled.
      const String& n = FParams[i].GetName();
      if (n.empty()) throw EKqError(Format(SInvalidName, n));
      if (i) select += u",";
      select += u"[" + BracketName(n) + u"]";
    }
    const String table = TargetTable(FSQL, GetParserClass());
    if (table.empty()) return;
    // Parameters name and id of an UPDATE on dbo.T select [name],[id] from it. FMTONLY returns
    // just the column descriptions; it is a setting of the session, which other commands of the
    // connection share, so the same text turns it off again.
    helper->SetSQL(u"SET FMTONLY ON " + select + u" FROM " + table + u" WHERE 1=2" +
                   u" SET FMTONLY OFF");
    helper->Execute();
    const std::vector<TTdsColumnInfo>& cols = helper->Context().Columns;
    if (FParams.Count() > static_cast<int>(cols.size()))
      throw EKqError(
          Format(SParamsFieldsCount, FParams.Count(), static_cast<int32_t>(cols.size())));
    for (int i = 0; i < FParams.Count(); ++i) {
      const TTdsColumnInfo& col = cols[static_cast<size_t>(i)];
      TParamDesc& d = FParams[i];
      const uint16_t dt = DescribedType(col.TdsFieldType, col.Size);
      d.SetDataType(dt);
      const bool keepSize = (dt >= dtInt8 && dt <= dtUInt64) || dt == dtBoolean || dt == dtBlob ||
                            dt == dtMemo || dt == dtWideMemo || dt == dtXML;
      // Precision wins over byte size: decimal(10,2) gets size 10 and scale 2. An nvarchar(20)
      // column reports 40 bytes, which the last step of the loop halves to 20 characters, so that
      // step must come after this one.
      if (!keepSize) d.SetSize(col.Precision != 0 ? col.Precision : (col.Size & 0xFFFF));
      d.SetScale(col.TdsFieldType == 0x3D || col.TdsFieldType == 0x6F ? 3 : col.Scale);
      if (dt == dtWideString || dt == dtExtWideString) d.SetSize(d.GetSize() >> 1);
    }
    return;
  }

  // sp_describe_undeclared_parameters reads the text as the request sends it: the markers
  // written as the names they are declared with.
  WriteRequestParams();
  const String text = Context().CommandText;
  helper->SetSQL(u"EXEC sys.sp_describe_undeclared_parameters");
  helper->SetStoredProcName(u"sys.sp_describe_undeclared_parameters");
  helper->SetProp(prIsStoredProc, Variant(true));
  auto& tsql = helper->Params().Add(std::make_unique<TTDS7ParamDesc>());
  tsql.SetName(u"tsql");
  tsql.SetParamType(TParamDirection::pdInput);
  tsql.SetDataType(dtWideString);
  tsql.SetValue(Variant(text));
  tsql.SetIsBound(true);
  const TAnswerRows rows = Collect(*helper);

  if (Rebuild) FParams.Clear();
  // Rows and parameters are paired by position, and consumed moves on for typed parameters too. If
  // the second of three is typed, rows 0 and 2 fill the first and third. More rows than parameters
  // raise.
  int consumed = 0;
  for (size_t r = 0; r < rows.Rows.size(); ++r) {
    TTDS7ParamDesc* d;
    if (Rebuild) {
      d = static_cast<TTDS7ParamDesc*>(&FParams.Add(std::make_unique<TTDS7ParamDesc>()));
    } else {
      if (consumed >= FParams.Count())
        throw EKqError(Format(SParamsFieldsCount, FParams.Count(), consumed));
      TParamDesc& p = FParams[consumed++];
      // A parameter the user typed keeps everything; its row is passed over.
      if (p.GetDataType() != dtUnknown) continue;
      d = dynamic_cast<TTDS7ParamDesc*>(&p);
      if (!d) continue;
    }
    const int64_t isOut = IntOf(rows.At(r, u"suggested_is_output"));
    const int64_t isIn = IntOf(rows.At(r, u"suggested_is_input"));
    d->SetParamType(isOut != 0  ? TParamDirection::pdInputOutput
                    : isIn != 0 ? TParamDirection::pdInput
                                : TParamDirection::pdUnknown);
    const int64_t tdsType = IntOf(rows.At(r, u"suggested_tds_type_id"));
    const int64_t tdsLength = IntOf(rows.At(r, u"suggested_tds_length"));
    const uint16_t dt = DescribedType(tdsType, tdsLength);
    d->SetDataType(dt);
    d->SetScale(static_cast<int32_t>(IntOf(rows.At(r, u"suggested_scale"))));
    d->Described = true;
    d->DescribedDataType = dt;
    if (tdsType == 0x6F && tdsLength == 4) d->DateTimeUserType = 22;
    if (dt == dtTable) d->SetTableTypeName(TextOf(rows.At(r, u"suggested_system_type_name")));
    if (IsOutputParamRestricted(*d)) {
      if (!above8) d->SetParamType(TParamDirection::pdInput);
    } else {
      d->SetSize(static_cast<int32_t>(tdsLength));
    }
    if (Rebuild) d->SetName(GetParamNameWODog(TextOf(rows.At(r, u"name"))));
  }
  // The markers pointed at descriptors that Clear destroyed, so these references must go.
  if (Rebuild)
    for (TKqParamInfo& i : FParamsInfo)
      i.ParamRef = nullptr;
}

// ---- The shape of the result ------------------------------------------------------------------

void TTDS7Command::RunDescribeText(const String& Text) {
  RunRequest([this, &Text] {
    // WriteRequestParams comes first because it fills the context from the command's own state;
    // parameters and text are replaced after it, or it would undo them.
    TTDS7Context& c = Context();
    WriteRequestParams();
    // The text carries what it needs itself: no parameter goes with it.
    c.Params.clear();
    FParamPositions.clear();
    c.CommandText = Text;
    c.ExecuteSql(FExecSqlFlag);
  });
}

void TTDS7Command::DescribePrepared() {
  if ((FSQL.find(u'?') != String::npos || FSQL.find(u'@') != String::npos) && FParamsInfo.empty())
    return;
  // The prepare below overwrites FPreparedHandle, which would leave the old statement on the
  // server with no way to release it.
  if (FPrepared) Unprepare();
  BeginExecute();
  try {
    RunRequest([this] {
      TTDS7Context& c = Context();
      FPreparedHandle = GetNewHandle();
      WriteRequestParams();
      c.SendResultParam = true;
      int32_t handle = FPreparedHandle;
      c.ExecutePrepareRpc(GetPrepareProcId(), handle);
      FPreparedHandle = handle;
    });
    // The handle is this command's now: Unprepare gives it back.
    FPrepared = true;
    // Handle 5 with two markers gives exec sp_execute 5 and two placeholders, chosen by data type.
    // FMTONLY keeps the statement from running, so placeholders serve in place of values.
    String text = u"set fmtonly on exec sp_execute " + IntToStr(FPreparedHandle);
    for (const TKqParamInfo& i : FParamsInfo)
      if (i.ParamRef) text += u"," + ParamPlaceholderText(i.ParamRef->GetDataType());
    text += u" set fmtonly off";
    RunDescribeText(text);
  } catch (const Exception& e) {
    // BeginExecute needs its EndExecute on failure too. If the prepare had already succeeded,
    // FPrepared stays set and the handle can still be given back.
    EndExecute(&e);
    throw;
  }
  EndExecute(nullptr);
}

void TTDS7Command::DescribeFirstResultSet() {
  // The statement travels as a string literal, so ConvertToLiteral has to make it fit between the
  // quotes. NULL passes no parameter declarations; 1 asks for browse information, such as key
  // columns and source tables.
  const String text =
      u"exec sp_describe_first_result_set N'" + ConvertToLiteral(FSQL) + u"', NULL, 1";
  BeginExecute();
  try {
    RunDescribeText(text);
  } catch (const Exception& e) {
    EndExecute(&e);
    throw;
  }
  EndExecute(nullptr);
}

} // namespace lorq
