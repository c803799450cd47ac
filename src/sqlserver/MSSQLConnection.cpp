/*
 * Manages a SQL Server connection: its settings, login, session set-up, plain statements and
 * server information. Connecting brings up the connector, then sends one batch of session
 * settings. Statements run through a context on the connector's session, and server errors are
 * translated on the way out. The connector can be shared with attached connections;
 * FNativeConnection tells whether this object controls it and may close it. Most options are
 * reached by property number through a table, while those with side effects have their own
 * branches.
 */
#include "sqlserver/MSSQLConnection.h"

#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "sqlserver/Tds7Command.h"
#include "sqlserver/Tds7Connector.h"
#include "sqlserver/Tds7Loader.h"
#include "sqlserver/Tds7MetaData.h"
#include "sqlserver/Tds7RecordSet.h"
#include "sqlserver/Tds7RecordSetCommand.h"
#include "sqlserver/Tds7Transaction.h"
#include "sqlserver/platform/MSConsts.h"
#include "sqlserver/platform/MSDataTypeMap.h"
#include "sqlserver/platform/MSSQLGenerator.h"
#include "sqlserver/platform/TdsClasses.h"

namespace lorq {

namespace {

inline constexpr Char SConnectionNotOpen[] = u"The connection is not open";
inline constexpr Char SOwnerNotConnected[] =
    u"The connection this one is attached to is not connected";

} // namespace

TMSSQLConnection::TMSSQLConnection() {
  // A null factory selects the default one, so the internal transaction exists from the start.
  SetTransactionFactory(nullptr);
}

TMSSQLConnection::~TMSSQLConnection() {
  // An attached connection skips this and merely gives up its share of the connector.
  if (FNativeConnection && FConnector) {
    // Attached connections may still hold the connector: they find it closed and ownerless.
    FConnector->Disconnect();
    FConnector->DetachOwner();
  }
  FConnector.reset();
}

void TMSSQLConnection::SetTransactionFactory(TTransactionFactory Factory) {
  // The default factory captures this object, so it must not be called after the connection is
  // gone. It also adds the connection to each transaction it makes.
  FTransactionFactory = Factory ? std::move(Factory) : [this]() -> std::unique_ptr<TQxTransaction> {
    std::unique_ptr<TQxTransaction> t = GetTransactionClass();
    t->AddConnection(this);
    return t;
  };
  // The internal transaction is replaced at once, so it always comes from the factory just
  // installed.
  FInternalTransaction = FTransactionFactory();
}

// ---- Class factories -------------------------------------------------------------------------

std::unique_ptr<TQxCommand> TMSSQLConnection::GetCommandClass() const {
  return std::make_unique<TTDS7Command>();
}

std::unique_ptr<TQxRecordSet> TMSSQLConnection::GetRecordSetClass() const {
  return std::make_unique<TTDS7RecordSet>();
}

std::unique_ptr<TQxTransaction> TMSSQLConnection::GetTransactionClass() const {
  return std::make_unique<TTDS7Transaction>();
}

std::unique_ptr<TQxLoader> TMSSQLConnection::GetLoaderClass() const {
  return std::make_unique<TTDS7Loader>();
}

// Without a connector the major version is 0, so the SQL Server 2000 class is returned then too.
std::unique_ptr<TQxMetaData> TMSSQLConnection::GetMetaDataClass() const {
  // SQL Server 2000 lacks the "sys" schema-rowset procedures.
  if (ServerMajorVer() <= 8) return std::make_unique<TTDS7MetaData2000>();
  return std::make_unique<TTDS7MetaData>();
}

std::unique_ptr<TMSMapRules> TMSSQLConnection::GetMapRulesClass() const {
  return std::make_unique<TMSMapRules>();
}

bool TMSSQLConnection::CheckCommand(TQxCommand& Command) const {
  if (!dynamic_cast<TTDS7Command*>(&Command)) return false;
  // An accepted command has its cursor state reset here, so this is more than a type test.
  Command.SetCursorState(TCursorState::csInactive);
  return true;
}

bool TMSSQLConnection::CheckRecordSet(const TQxRecordSet& RecordSet) const {
  return dynamic_cast<const TTDS7RecordSet*>(&RecordSet) != nullptr;
}

void TMSSQLConnection::InitCommandProp(TQxCommand& Command) const {
  if (auto* c = dynamic_cast<TSqlCommand*>(&Command))
    c->SetCommandTimeout(FOptions.ConnectionTimeout);
}

// ---- Connecting ------------------------------------------------------------------------------

void TMSSQLConnection::Connect(const String& ConnectString) {
  // A second call on an open connection does nothing, even if the settings have changed since.
  if (FConnected) return;
  try {
    // A native connection creates its connector or logs in again with the one it has. An attached
    // one cannot log in by itself and needs a connector that is already connected.
    if (FNativeConnection) {
      if (!FConnector)
        CreateConnector();
      else
        InitConnector();
      FConnector->Connect();
    } else if (!FConnector || !FConnector->Connected()) {
      throw EKqError(SOwnerNotConnected);
    }
    TQxConnection::Connect(ConnectString);
    // Runs SQL on the new session, so it must follow the connector's login.
    InitConnection();
  } catch (const EFailOver&) {
    // Quiet only when the connection was restored; else the caller would think it is up.
    if (FConnected && FConnector && FConnector->Connected()) return;
    FConnected = false;
    throw;
  } catch (...) {
    // InitConnection sets the flag before its statements run, so a failure there has to be undone
    // here.
    FConnected = false;
    throw;
  }
}

void TMSSQLConnection::CreateConnector() {
  FConnector = std::make_shared<TTDS7Connector>(this);
  FConnector->SetConnectorRefs(FConnectorRefs);
}

void TMSSQLConnection::InitConnector() {
  FConnector->Disconnect();
  // The settings are read again at every login (TTDSConnector::Connect); the transaction of
  // the old session is gone with it.
  if (FInternalTransaction) FInternalTransaction->Reset();
}

void TMSSQLConnection::InitConnection() {
  // The cached editions belong to the previous login; clearing them makes the checks below ask the
  // server now reached.
  FServerEdition.clear();
  FEngineEdition = 0;
  // Set before the edition checks and the batch, since both already run SQL on this connection.
  FConnected = true;
  String batch;
  // Collects the statements so that they travel to the server in one round trip.
  auto add = [&](const String& Statement) { batch += Statement + u";\r"; };
  // With prDirect the statement is added without looking at the edition. With prAuto the edition
  // is queried, and a serverless pool does not get the statement.
  if (FProvider == TMSProvider::prDirect ||
      (FProvider == TMSProvider::prAuto && !IsAzureServerlessSQLPool()))
    add(u"SET NO_BROWSETABLE ON");
  if (!FOptions.QuotedIdentifier) add(TCustomMSSQLGenerator::GenerateQuotedIdentifierSQL(false));
  if (FOptions.SetLockTimeout)
    add(TCustomMSSQLGenerator::GenerateLockTimeoutSQL(FOptions.DefaultLockTimeout));
  // Synapse gets no isolation level statement at all.
  if (!IsAzureSynapseAnalytics()) {
    // Read committed counts here as "nothing chosen on the connection", so a level set on the
    // internal transaction takes its place. Only the low byte is used, and 0 leaves the level
    // alone.
    if (FIsolationLevel == TQxIsolationLevel::ilReadCommitted && FInternalTransaction) {
      Variant v;
      if (FInternalTransaction->GetProp(prIsolationLevel, v) && (v.AsInteger() & 0xFF) != 0)
        FIsolationLevel = static_cast<TQxIsolationLevel>(v.AsInteger() & 0xFF);
    }
    // A custom level is the server's own: there is nothing to set.
    if (FIsolationLevel != TQxIsolationLevel::ilReadCommitted &&
        FIsolationLevel != TQxIsolationLevel::ilCustom)
      add(TCustomMSSQLGenerator::GenerateIsolationLevelSQL(FIsolationLevel));
  }
  // Stored before it runs, so it holds this login's settings even if the batch fails.
  FLastSessionSettings = batch;
  if (!batch.empty()) ExecuteSQL(batch);
}

void TMSSQLConnection::Disconnect() {
  // The flag is cleared before the connector is touched, so an exception from the connector leaves
  // this object marked as closed.
  if (!FConnected) return;
  FConnected = false;
  // An attached connection only marks itself closed; the session stays up for the connection that
  // controls it.
  if (FNativeConnection && FConnector) FConnector->Disconnect();
}

void TMSSQLConnection::Ping() {
  ExecuteSQL(u"SELECT 1");
}

bool TMSSQLConnection::CheckIsValid() {
  FIsValid = FConnected;
  if (FIsValid) {
    // A failed check is reported through the result and not as an exception. FConnected is left as
    // it is, so the caller decides whether to reconnect.
    try {
      ExecuteSQL(SCheckConnection);
    } catch (...) {
      FIsValid = false;
    }
  }
  return FIsValid;
}

// The password is changed by a new login that carries both the old and the new one, which is why
// an open connection is closed first. If that login fails, the old password is put back, but the
// connection stays closed even if it was open before.
void TMSSQLConnection::ChangePassword(const String& NewPassword) {
  const bool wasConnected = FConnected;
  Disconnect();
  String old = GetPassword();
  FOptions.OldPassword = old;
  SetPassword(NewPassword);
  // Runs on success and on failure. It wipes the old password from the options so that later
  // logins do not send it, and closes a connection that was closed to begin with.
  auto done = [&] {
    WipeString(FOptions.OldPassword);
    FOptions.OldPassword.clear();
    if (!wasConnected) Disconnect();
  };
  try {
    Connect(String());
  } catch (...) {
    // The local copy moves back into the settings here, so it is wiped only on the path where the
    // new password was accepted.
    SetPassword(std::move(old));
    done();
    throw;
  }
  WipeString(old);
  done();
}

TQxConnector* TMSSQLConnection::GetConnector() const {
  return FConnector.get();
}

TTDS7Session& TMSSQLConnection::Session() const {
  TTDS7Session* s = FConnector ? FConnector->GetTDS7Session() : nullptr;
  // Callers get a reference and need no null test; a missing connector and a connector without a
  // session raise the same error.
  if (!s) throw EKqError(SConnectionNotOpen);
  return *s;
}

// ---- Running SQL -----------------------------------------------------------------------------

void TMSSQLConnection::Run(const String& Text, const std::function<void(TTDS7Context&)>& Prepare) {
  TTDS7Context c(&Session());
  c.ConvertCharsByCollation = true;
  // Prepare installs the caller's callbacks before anything is sent, so no row can arrive ahead of
  // them.
  if (Prepare) Prepare(c);
  c.CommandText = Text;
  RunContext(c);
}

// OnCut runs only when sending or reading is broken off by an exception. Errors that the server
// reported in a complete answer are raised after the inner block and do not trigger it. The outer
// handler turns an ETdsError from either place into a server error; other exceptions pass through
// unchanged.
void TMSSQLConnection::RunContext(TTDS7Context& Context, const std::function<void()>& OnCut) {
  try {
    try {
      // The read stream is reset before the new request, so the loop below sees only this
      // request's answer.
      Context.ReadStream().StopAndReset();
      Context.ExecuteSql(false);
      Context.ReadRowsInLoop = true;
      // Both conditions are needed: the message must have ended and the stream must hold no more
      // data. Stopping earlier would leave bytes for the next request to trip over and could miss
      // later errors.
      while (!(Context.EndOfMessage() && !Context.ReadStream().HasData()))
        Context.ReadAnswer();
    } catch (...) {
      if (OnCut) OnCut();
      throw;
    }
    Context.RaiseErrors();
  } catch (const ETdsError& e) {
    throw MakeServerError(Context.Errors(), e);
  }
}

void TMSSQLConnection::ExecuteSQL(const String& Text) {
  Run(Text, nullptr);
}

// Gathers the row through callbacks, with A as the zero-based column and B other than 0 ignored. A
// null notice for column 0 starts a new row, so the second row raises the count to 2 and its
// values are dropped, though the answer is still read to its end. With no rows the result is
// empty.
std::vector<Variant> TMSSQLConnection::SelectFirstRow(const String& Text) {
  std::vector<Variant> row;
  int rows = 0;
  Run(Text, [&](TTDS7Context& c) {
    // Sizes the row at its first column and marks each column as null or as empty. A non-null
    // column stays empty until OnValue fills it, so this callback has to come before OnValue for
    // the same column.
    c.OnNullValue = [&, ctx = &c](int32_t A, int32_t B, bool IsNull) {
      if (B != 0) return;
      if (A == 0) ++rows;
      if (rows != 1) return;
      if (row.size() < ctx->Columns.size()) row.resize(ctx->Columns.size());
      if (A >= 0 && size_t(A) < row.size()) row[size_t(A)] = IsNull ? Variant::Null() : Variant();
    };
    c.OnValue = [&](int32_t A, int32_t B, const Variant& V) {
      if (B == 0 && rows == 1 && A >= 0 && size_t(A) < row.size()) row[size_t(A)] = V;
    };
  });
  return row;
}

// Reads through a full record set instead of raw callbacks, so values take the record set's field
// conversions. All rows are fetched although only the first is returned; a result without rows
// gives an empty vector.
std::vector<Variant> TMSSQLConnection::FirstRowOfRecordSet(const String& Text) {
  // The command outlives the record set that reads through it.
  TTDS7RecordSetCommand cmd(this);
  std::unique_ptr<TQxRecordSet> made = GetRecordSetClass();
  // The cast to a reference throws std::bad_cast if the factory returns a record set of another
  // family.
  auto& rs = dynamic_cast<TTDSRecordSet&>(*made);
  rs.SetSource(&cmd);
  rs.SetProp(prFetchAll, Variant(true));
  cmd.SetSQL(Text);
  std::vector<Variant> row;
  rs.Execute();
  rs.FetchAll();
  // Fetching has moved the position, so it goes back before the first record is read.
  rs.SetToBegin();
  TRecordView v;
  if (rs.GetNextRecord(v))
    for (int f = 1; f <= rs.FieldCount(); ++f)
      row.push_back(rs.GetNull(f, v) ? Variant::Null() : rs.GetFieldAsVariant(f, v));
  rs.Close();
  return row;
}

// ---- Settings --------------------------------------------------------------------------------

void TMSSQLConnection::SetServer(const String& Server) {
  TQxConnection::SetServer(Server);
  // Splits at the first backslash: "HOST\INST" gives host "HOST" and instance "INST". A name
  // without one clears the instance left by an earlier server.
  const size_t slash = Server.find(u'\\');
  if (slash == String::npos) {
    FHost = Server;
    FInstanceName.clear();
  } else {
    FHost = Server.substr(0, slash);
    FInstanceName = Server.substr(slash + 1);
  }
}

void TMSSQLConnection::SetDatabase(const String& Name) {
  // An empty name is refused only while connected; on a closed connection it just clears the
  // setting.
  if (FConnected && Name.empty()) throw EDatabaseError(SWrongDatabaseName);
  // Set first: a new login (Azure SQL Database cannot switch) reads it. A refused switch
  // leaves the database that is in use.
  const String old = FDatabase;
  FDatabase = Name;
  try {
    if (FConnector) FConnector->SetDatabase(Name);
  } catch (...) {
    FDatabase = old;
    // The connector keeps a database name of its own, which must go back together with FDatabase
    // or the next login would use the refused name.
    if (FConnector) FConnector->Settings().Database = old;
    throw;
  }
}

void TMSSQLConnection::SetProvider(TMSProvider Provider) {
  if (Provider != TMSProvider::prAuto && Provider != TMSProvider::prDirect)
    throw Exception(SOnlyDirectModeSupported);
  // Setting the same provider again must not end the session, so it returns before the connector
  // is dropped.
  if (Provider == FProvider) return;
  FProvider = Provider;
  if (FConnector) {
    // Only a connector that this object controls is closed. An attached connection just lets go of
    // its share and leaves the session running for the others.
    if (FNativeConnection) {
      FConnector->Disconnect();
      FConnector->DetachOwner();
    }
    FConnector.reset();
    FConnected = false; // the session went with the connector
    // From here on the connection is on its own again, so the next Connect creates a connector for
    // it.
    FNativeConnection = true;
  }
  if (!FInternalTransaction) FInternalTransaction = FTransactionFactory();
}

void TMSSQLConnection::SetQuotedIdentifier(bool Value) {
  // Changes the open session only. The stored option is written by SetProp, and InitConnection
  // applies it at the next login.
  if (FConnected) ExecuteSQL(TCustomMSSQLGenerator::GenerateQuotedIdentifierSQL(Value));
}

void TMSSQLConnection::SetLockTimeout(int32_t Milliseconds) {
  // Has no test for an open connection, so without a session it raises the "not open" error.
  ExecuteSQL(TCustomMSSQLGenerator::GenerateLockTimeoutSQL(Milliseconds));
}

void TMSSQLConnection::SetIsolationLevel(TQxIsolationLevel Level) {
  // The statement goes first, so a level the server refuses is not recorded. On a closed
  // connection the level is only stored, and InitConnection sends it at login.
  if (FConnected) ExecuteSQL(TCustomMSSQLGenerator::GenerateIsolationLevelSQL(Level));
  FIsolationLevel = Level;
}

// ---- Properties ------------------------------------------------------------------------------

namespace {

// Ties a property number to a pair of functions that write and read one options field.
struct TOptionEntry {
  int Id;
  bool Get; // GetProp answers it; else the base does
  void (*Set)(TMSSQLConnectionOptions&, const Variant&);
  Variant (*Read)(const TMSSQLConnectionOptions&);
};

// One instance per field, with the conversion picked at compile time from the field's type. Types
// not named here, such as enumerations, take the low byte: 0x102 is stored as 2.
template <auto Field> void SetField(TMSSQLConnectionOptions& O, const Variant& V) {
  using T = std::remove_reference_t<decltype(O.*Field)>;
  if constexpr (std::is_same_v<T, bool>)
    O.*Field = V.AsBoolean();
  else if constexpr (std::is_same_v<T, int32_t>)
    O.*Field = V.AsInteger();
  else if constexpr (std::is_same_v<T, uint32_t>)
    O.*Field = static_cast<uint32_t>(V.AsInt64()); // low 32 bits
  else if constexpr (std::is_same_v<T, String>)
    O.*Field = V.AsString();
  else
    O.*Field = static_cast<T>(V.AsInteger() & 0xFF);
}

template <auto Field> Variant ReadField(const TMSSQLConnectionOptions& O) {
  using T = std::remove_cv_t<std::remove_reference_t<decltype(O.*Field)>>;
  // Enumerations are handed out as 32-bit integers, the form in which SetField accepts them.
  if constexpr (std::is_enum_v<T>)
    return Variant(static_cast<int32_t>(O.*Field));
  else
    return Variant(O.*Field);
}

#define LORQ_OPTION(id, field, get)                                                                \
  TOptionEntry {                                                                                   \
    id, get, &SetField<&TMSSQLConnectionOptions::field>,                                           \
        &ReadField<&TMSSQLConnectionOptions::field>                                                \
  }

// Rows marked false can be set, but GetProp passes them to the base class, so the old password,
// for one, is not read back from here. The prQuotedIdentifier row serves reading only, because
// SetProp handles that number before it looks here.
const TOptionEntry kOptions[] = {
    LORQ_OPTION(prAccessToken, AccessToken, true),
    LORQ_OPTION(prApplicationIntent, ApplicationIntent, true),
    LORQ_OPTION(prApplicationName, ApplicationName, true),
    LORQ_OPTION(prAuthentication, Authentication, true),
    LORQ_OPTION(prAutoShrinkThreshold, AutoShrinkThreshold, false),
    LORQ_OPTION(prAutoTranslate, AutoTranslate, true),
    LORQ_OPTION(prBCDPrecision, BCDPrecision, false),
    LORQ_OPTION(prBCDScale, BCDScale, false),
    LORQ_OPTION(prCompactVersion, CompactVersion, false),
    LORQ_OPTION(prConnectionTimeout, ConnectionTimeout, true),
    LORQ_OPTION(prDefaultLockEscalation, DefaultLockEscalation, false),
    LORQ_OPTION(prDefaultLockTimeout, DefaultLockTimeout, true),
    LORQ_OPTION(prEncrypt, Encrypt, true),
    LORQ_OPTION(prFailoverPartner, FailoverPartner, true),
    LORQ_OPTION(prFlushInterval, FlushInterval, false),
    LORQ_OPTION(prForceCreateDatabase, ForceCreateDatabase, true),
    LORQ_OPTION(prInitialFileName, InitialFileName, true),
    LORQ_OPTION(prInitMode, InitMode, false),
    LORQ_OPTION(prLanguage, Language, true),
    LORQ_OPTION(prLocaleIdentifier, LocaleIdentifier, false),
    LORQ_OPTION(prLockEscalation, LockEscalation, false),
    LORQ_OPTION(prLockTimeout, LockTimeout, false),
    LORQ_OPTION(prMaxBufferSize, MaxBufferSize, false),
    LORQ_OPTION(prMaxDatabaseSize, MaxDatabaseSize, true),
    LORQ_OPTION(prMSOLEDBVersion, MSOLEDBVersion, false),
    LORQ_OPTION(prMultipleActiveResultSets, MultipleActiveResultSets, true),
    LORQ_OPTION(prMultipleConnections, MultipleConnections, true),
    LORQ_OPTION(prNativeClientVersion, NativeClientVersion, false),
    LORQ_OPTION(prNetworkLibrary, NetworkLibrary, true),
    LORQ_OPTION(prOldPassword, OldPassword, false),
    LORQ_OPTION(prPacketSize, PacketSize, true),
    LORQ_OPTION(prPersistSecurityInfo, PersistSecurityInfo, true),
    LORQ_OPTION(prQuotedIdentifier, QuotedIdentifier, true),
    LORQ_OPTION(prSetLockTimeout, SetLockTimeout, true),
    LORQ_OPTION(prTempFileDirectory, TempFileDirectory, false),
    LORQ_OPTION(prTempFileMaxSize, TempFileMaxSize, false),
    LORQ_OPTION(prTransactionCommitMode, TransactionCommitMode, false),
    LORQ_OPTION(prTrustServerCertificate, TrustServerCertificate, true),
    LORQ_OPTION(prWideMemos, WideMemos, false),
    LORQ_OPTION(prWorkstationID, WorkstationID, true),
    LORQ_OPTION(prMultiSubnetFailover, MultiSubnetFailover, true),
};

#undef LORQ_OPTION

// A linear search; the result points into the static table and stays valid, or is null for a
// number without a row.
const TOptionEntry* FindOption(int Id) {
  for (const TOptionEntry& e : kOptions)
    if (e.Id == Id) return &e;
  return nullptr;
}

} // namespace

// Tries the properties with side effects first, then the table, then the base class. The first
// that knows the number answers.
bool TMSSQLConnection::SetProp(int Prop, const Variant& Value) {
  switch (Prop) {
  case prDatabase:
    SetDatabase(Value.AsString());
    return true;
  case prPort:
    FPort = Value.AsInteger();
    return true;
  case prIPVersion:
    FIPVersion = static_cast<TIPVersion>(Value.AsInteger() & 0xFF);
    return true;
  case prProvider:
    SetProvider(static_cast<TMSProvider>(Value.AsInteger() & 0xFF));
    return true;
  case prQuotedIdentifier: {
    const bool v = Value.AsBoolean();
    // The server is told only of a change, and the option is stored afterwards, so a failing
    // statement leaves the old value in place.
    if (v != FOptions.QuotedIdentifier) SetQuotedIdentifier(v);
    FOptions.QuotedIdentifier = v;
    return true;
  }
  default:
    break;
  }
  if (const TOptionEntry* e = FindOption(Prop)) {
    // Only the stored option changes; nothing is sent to an open session.
    e->Set(FOptions, Value);
    return true;
  }
  return TQxConnection::SetProp(Prop, Value);
}

bool TMSSQLConnection::GetProp(int Prop, Variant& Value) const {
  Value = Variant();
  switch (Prop) {
  case prDatabase:
    Value = Variant(FDatabase);
    return true;
  case prPort:
    Value = Variant(FPort);
    return true;
  case prIPVersion:
    Value = Variant(static_cast<int32_t>(FIPVersion));
    return true;
  case prProvider:
    Value = Variant(static_cast<int32_t>(FProvider));
    return true;
  case prLastInsertId:
    // This property queries the server, which a const method cannot do directly, hence the cast.
    // Reading it needs an open session.
    Value = Variant(const_cast<TMSSQLConnection*>(this)->GetLastInsertID());
    return true;
  default:
    break;
  }
  if (const TOptionEntry* e = FindOption(Prop); e && e->Get) {
    Value = e->Read(FOptions);
    return true;
  }
  return TQxConnection::GetProp(Prop, Value);
}

void TMSSQLConnection::Assign(const TQxConnection& Source) {
  TQxConnection::Assign(Source);
  const auto* src = dynamic_cast<const TMSSQLConnection*>(&Source);
  // A source of another class has supplied its base settings by now, and there is nothing more to
  // take from it.
  if (!src) return;
  FHost = src->FHost;
  FInstanceName = src->FInstanceName;
  FDatabase = src->FDatabase;
  FPort = src->FPort;
  FIPVersion = src->FIPVersion;
  BrowserPort = src->BrowserPort;
  ProxyOptions = src->ProxyOptions;
  HttpOptions = src->HttpOptions;
  // If the provider differs, this drops the current connector and marks the connection closed;
  // with the same provider an open session survives the copy.
  SetProvider(src->FProvider);
  FOptions = src->FOptions;
}

// Makes this connection use Source's session instead of one of its own. A null Source merely
// disconnects, and passing the connection itself changes nothing.
void TMSSQLConnection::AssignConnect(TMSSQLConnection* Source) {
  if (Source == this) return;
  Disconnect();
  if (!Source) return;
  // The own connector is closed and detached before it is replaced, since attached connections may
  // still hold it.
  if (FNativeConnection && FConnector) {
    FConnector->Disconnect();
    FConnector->DetachOwner();
  }
  Assign(*Source);
  // Transaction and connector are shared, not copied, so both connections work in the same session
  // and transaction.
  FInternalTransaction = Source->FInternalTransaction;
  FConnector = Source->FConnector;
  FConnected = Source->FConnected;
  // Must come after Assign, whose SetProvider call can set the flag to true. Left true, Disconnect
  // and the destructor would close Source's session.
  FNativeConnection = false;
}

// ---- Server information ----------------------------------------------------------------------

String TMSSQLConnection::GetServerVersion() const {
  return FConnector ? FConnector->ServerVersionText() : String();
}

String TMSSQLConnection::GetServerVersionFull() const {
  return FConnector ? FConnector->ServerName() + u" " + FConnector->ServerVersionText() : String();
}

int TMSSQLConnection::ServerMajorVer() const {
  return FConnector ? static_cast<int>(FConnector->ServerVersion()) : 0;
}

String TMSSQLConnection::GetClientVersion() const {
  return FConnector ? FConnector->GetClientVersion() : String();
}

String TMSSQLConnection::GetClientVersionFull() const {
  return FConnector ? FConnector->GetClientVersionFull() : String();
}

int TMSSQLConnection::ClientMajorVer() const {
  return FConnector ? FConnector->GetClientMajorVer() : 0;
}

void TMSSQLConnection::GetServerProperties() {
  // Returns when both values are known, or when called again while the query is still running;
  // without the flag such a nested call would start the query once more.
  if ((!FServerEdition.empty() && FEngineEdition != 0) || FInGetServerEdition) return;
  FInGetServerEdition = true;
  try {
    const std::vector<Variant> row =
        FirstRowOfRecordSet(u"SELECT CAST(SERVERPROPERTY('EDITION') AS VARCHAR(128)),       "
                            u"CAST(SERVERPROPERTY('ENGINEEDITION') AS INT)");
    if (row.size() >= 2) {
      // A null column becomes an empty name or 0, which count as unknown, so a later check asks
      // again.
      FServerEdition = row[0].IsEmptyOrNull() ? String() : row[0].AsString();
      FEngineEdition = row[1].IsEmptyOrNull() ? 0 : row[1].AsInteger();
    }
  } catch (...) {
    // The flag is lowered on failure too, or later calls would return without ever querying.
    FInGetServerEdition = false;
    throw;
  }
  FInGetServerEdition = false;
}

bool TMSSQLConnection::IsSQLAzureEdition() {
  if (FServerEdition.empty()) GetServerProperties();
  return LowerCase(FServerEdition) == u"sql azure";
}

bool TMSSQLConnection::IsAzureSynapseAnalytics() {
  // 0 means not yet known, so the first call costs a query and later ones use the stored number
  // until the next login clears it.
  if (FEngineEdition == 0) GetServerProperties();
  return FEngineEdition == 6;
}

bool TMSSQLConnection::IsAzureServerlessSQLPool() {
  if (FEngineEdition == 0) GetServerProperties();
  return FEngineEdition == 11;
}

int64_t TMSSQLConnection::GetLastInsertID() {
  const std::vector<Variant> row = SelectFirstRow(u"SELECT @@IDENTITY");
  // @@IDENTITY is null when the session has inserted no identity value, and the result is then 0.
  if (row.empty() || row[0].IsEmptyOrNull()) return 0;
  // numeric(38,0): whole, so its text is the integer.
  if (row[0].VarType() == varFMTBcd) {
    int64_t v = 0;
    // The decimal goes through its text: "42" gives 42, while a number beyond the 64-bit range
    // raises an error instead of being cut.
    if (!TryStrToInt64(row[0].AsDecimal().ToString(), v))
      throw EConvertError(u"The last identity value " + row[0].AsDecimal().ToString() +
                          u" is not a 64-bit integer");
    return v;
  }
  return row[0].AsInt64();
}

} // namespace lorq
