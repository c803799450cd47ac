#pragma once
// TMSSQLConnection: the SQL Server connection of the runtime. It keeps the options the
// component layer sets through SetProp, splits the server text into host and instance, owns
// (or shares) the TDS 7 connector that holds the session, and sends the session settings
// after each login. It also names the classes that work over it.
#include <functional>
#include <memory>

#include "common/vio/VioOptions.h"
#include "common/vio/VioStream.h"
#include "sqlserver/Providers.h"
#include "sqlserver/platform/QxAccess.h"

namespace lorq {

class TTDS7Connector;
class TTDS7Context;
class TTDS7Session;
class TQxTransaction;
class TMSMapRules;

enum class TApplicationIntent : uint8_t { aiReadWrite, aiReadOnly };
enum class TMSAuthentication : uint8_t {
  auWindows,
  auServer,
  auADPassword,
  auADIntegrated,
  auADInteractive,
  auActiveDirectoryMSI,
  auSqlPassword,
  auADServicePrincipal
};
enum class TMSInitMode : uint8_t { imReadOnly, imReadWrite, imExclusive, imShareRead };
enum class TCompactCommitMode : uint8_t { cmAsynchCommit, cmSynchCommit };
enum class TMSOutputEncoding : uint8_t { oeANSI, oeUTF8, oeUnicode };
enum class TMSLastIdentityValueFunction : uint8_t { vfScopeIdentity, vfIdentCurrent, vfIdentity };
enum class TMSCursorType : uint8_t {
  ctDefaultResultSet,
  ctStatic,
  ctKeyset,
  ctDynamic,
  ctBaseTable
};

struct TMSSQLConnectionOptions {
  String AccessToken;
  TApplicationIntent ApplicationIntent = TApplicationIntent::aiReadWrite;
  String ApplicationName;
  TMSAuthentication Authentication = TMSAuthentication::auServer;
  int32_t AutoShrinkThreshold = 60;
  bool AutoTranslate = true;
  int32_t BCDPrecision = 0;
  int32_t BCDScale = 0;
  TCompactVersion CompactVersion = TCompactVersion::cvAuto;
  int32_t ConnectionTimeout = 15; // seconds
  int32_t DefaultLockEscalation = 100;
  int32_t DefaultLockTimeout = 2000; // milliseconds
  bool Encrypt = false;
  String FailoverPartner;
  int32_t FlushInterval = 10;
  bool ForceCreateDatabase = true;
  String InitialFileName;
  TMSInitMode InitMode = TMSInitMode::imReadWrite;
  String Language;
  uint32_t LocaleIdentifier = 1033;
  int32_t LockEscalation = 100;
  int32_t LockTimeout = 2000;
  int32_t MaxBufferSize = 640;
  int32_t MaxDatabaseSize = 128;
  TMSOLEDBVersion MSOLEDBVersion = TMSOLEDBVersion::oleAuto;
  bool MultipleActiveResultSets = false;
  bool MultipleConnections = true;
  TNativeClientVersion NativeClientVersion = TNativeClientVersion::ncAuto;
  String NetworkLibrary;
  String OldPassword; // set only while ChangePassword logs in again
  int32_t PacketSize = 4096;
  bool PersistSecurityInfo = false;
  bool QuotedIdentifier = true;
  bool SetLockTimeout = false;
  String TempFileDirectory;
  int32_t TempFileMaxSize = 128;
  TCompactCommitMode TransactionCommitMode = TCompactCommitMode::cmAsynchCommit;
  bool TrustServerCertificate = false;
  bool WideMemos = true;
  String WorkstationID;
  bool MultiSubnetFailover = false;
};

class TMSSQLConnection : public TQxConnection {
public:
  // Makes the transaction object a connection hands out (the TDS 7 transaction by default).
  using TTransactionFactory = std::function<std::unique_ptr<TQxTransaction>()>;

  TMSSQLConnection();
  ~TMSSQLConnection() override;

  // Connecting. Connect raises the login's failure with the connection left closed; a
  // fail-over is quiet only when the connection is up afterwards.
  void Connect(const String& ConnectString) override;
  void Disconnect() override;
  void Ping();
  bool CheckIsValid();
  // Logs in with the current password and sets NewPassword at the server (TDS 7.2 and later).
  void ChangePassword(const String& NewPassword);
  void CreateConnector();
  void InitConnector();
  void InitConnection();
  TQxConnector* GetConnector() const override;
  TTDS7Connector* GetTDS7Connector() const { return FConnector.get(); }
  std::shared_ptr<TTDS7Connector> SharedConnector() const { return FConnector; }
  // The logged-in session; raises when the connection is closed.
  TTDS7Session& Session() const;

  // Runs one SQL text to its end; the server's errors come as EMSError with every message.
  void ExecuteSQL(const String& Text) override;
  // Runs a query and answers the values of its first row (empty when it has none; a NULL is
  // a Null variant).
  std::vector<Variant> SelectFirstRow(const String& Text);
  // Sends Context's CommandText and reads the whole answer; the server's errors come as EMSError
  // with every message. OnCut runs when the send or the reading fails before the answer's end.
  static void RunContext(TTDS7Context& Context, const std::function<void()>& OnCut = {});

  // Settings.
  void SetServer(const String& Server) override;
  void SetDatabase(const String& Name);
  void SetProvider(TMSProvider Provider);
  void SetQuotedIdentifier(bool Value);
  void SetLockTimeout(int32_t Milliseconds);
  void SetIsolationLevel(TQxIsolationLevel Level) override;
  bool SetProp(int Prop, const Variant& Value) override;
  bool GetProp(int Prop, Variant& Value) const override;
  void Assign(const TQxConnection& Source) override;
  void AssignConnect(TMSSQLConnection* Source);

  // The internal transaction (made by the transaction factory); shared with connections
  // attached by AssignConnect.
  TQxTransaction* GetInternalTransaction() const { return FInternalTransaction.get(); }
  void SetTransactionFactory(TTransactionFactory Factory);

  // The classes of the direct provider: TTDS7Command, TTDS7RecordSet, TTDS7Transaction,
  // TTDS7Loader, and TTDS7MetaData2000 for SQL Server 2000 and before (major version 8 or
  // less), TTDS7MetaData after; each new and unbound.
  std::unique_ptr<TQxCommand> GetCommandClass() const override;
  std::unique_ptr<TQxRecordSet> GetRecordSetClass() const override;
  std::unique_ptr<TQxTransaction> GetTransactionClass() const override;
  std::unique_ptr<TQxLoader> GetLoaderClass() const override;
  std::unique_ptr<TQxMetaData> GetMetaDataClass() const override;
  std::unique_ptr<TMSMapRules> GetMapRulesClass() const;
  // A TTDS7Command (its cursor state then reset to inactive); a TTDS7RecordSet.
  bool CheckCommand(TQxCommand& Command) const override;
  bool CheckRecordSet(const TQxRecordSet& RecordSet) const override;
  // The command's time-out: the connection's ConnectionTimeout option.
  void InitCommandProp(TQxCommand& Command) const override;

  // Server information.
  String GetServerVersion() const;
  String GetServerVersionFull() const;
  int ServerMajorVer() const;
  String GetClientVersion() const;
  String GetClientVersionFull() const;
  int ClientMajorVer() const;
  void GetServerProperties();
  bool IsSQLAzureEdition();
  bool IsAzureSynapseAnalytics();
  bool IsAzureServerlessSQLPool();
  int64_t GetLastInsertID();
  bool GetIdentityOnDemand() const { return true; }
  bool CanChangeDatabase() const { return true; }

  TMSProvider GetProvider() const { return FProvider; }
  TIPVersion GetIPVersion() const { return FIPVersion; }
  const String& GetInstanceName() const { return FInstanceName; }
  const String& GetHost() const { return FHost; }
  int32_t GetPort() const { return FPort; }
  void SetPort(int32_t Value) { FPort = Value; }
  const TMSSQLConnectionOptions& Options() const { return FOptions; }
  bool OwnsConnector() const { return FNativeConnection; }
  // The UDP port of the SQL Server Browser that named instances are looked up at.
  int32_t BrowserPort = 1434;
  // How the login reaches the server: through a proxy, or the HTTP tunnel when its URL is set.
  TProxyOptions ProxyOptions;
  THttpOptions HttpOptions;
  // The batch of session settings the last login sent (empty when none was needed).
  const String& LastSessionSettings() const { return FLastSessionSettings; }

private:
  friend class TTDS7Connector;
  // Runs Text on a context of the session; Prepare sets the context up before the send.
  void Run(const String& Text, const std::function<void(TTDS7Context&)>& Prepare);
  // The values of the first row of Text, read through a record set of the record-set class.
  std::vector<Variant> FirstRowOfRecordSet(const String& Text);

  bool FInGetServerEdition = false;
  std::shared_ptr<TTDS7Connector> FConnector;
  TMSProvider FProvider = TMSProvider::prAuto;
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  String FHost;
  String FInstanceName;
  int32_t FPort = 1433;
  String FServerEdition;
  int32_t FEngineEdition = 0;
  TMSSQLConnectionOptions FOptions;
  String FLastSessionSettings;
  TTransactionFactory FTransactionFactory;
  std::shared_ptr<TQxTransaction> FInternalTransaction;
};

} // namespace lorq
