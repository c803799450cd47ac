#pragma once
// TTDS7Connector: joins a TMSSQLConnection to a TTDS7Session. It resolves the server (host,
// instance and port, the SQL Server Browser for a named instance), fills the login settings,
// configures the session and switches databases.
#include "sqlserver/platform/TdsClasses.h"
#include "tds/Tds7Session.h"

namespace lorq {

class TMSSQLConnection;

inline constexpr Char SSqlLoginOnly[] =
    u"Only SQL Server authentication (a SQL Server login and password) is supported";
inline constexpr Char SBrowserInstanceNotFound[] =
    u"The SQL Server Browser at %s did not name a TCP port for instance %s";

class TTDS7Connector : public TTDSConnector {
public:
  // Owner outlives the connector's use by it: the connection frees or resets its connector
  // before it goes (a connection attached by AssignConnect only shares it).
  explicit TTDS7Connector(TMSSQLConnection* Owner);

  TMSSQLConnection* GetConnection() const;
  TTDS7Session* GetTDS7Session() const { return static_cast<TTDS7Session*>(FSession.get()); }
  // The settings' database; on a connected session a switch (USE, or a new login on Azure SQL
  // Database, which cannot switch).
  void SetDatabase(const String& Name);
  bool MultipleConnectionsSupported() const;
  // ENVCHANGE collation: the locale of the new collation goes to the LocaleIdentifier option.
  void DoCollationChanged(const std::vector<Variant>& Values);
  // The SQL Server Browser lookup: the TCP port of Instance on Host, 0 when none is named.
  int32_t GetInstancePort(const String& Host, const String& Instance);
  // The TCP port an answer of the Browser (from its fourth byte on) names for Instance; 0
  // when no record of it has one. A port field that is no number raises EConvertError.
  static int32_t FindInstancePort(StringView Answer, StringView Instance);
  bool ServerVersionAbove8() const { return FServerVersion > 8; }
  // The server's name and version as its login answer gave them.
  const String& ServerName() const { return FServerName; }
  const String& ServerVersionText() const { return FServerVersionText; }

  void Connect() override;
  // The owner goes (or hands the connector over): a later use by the owner is a fault.
  void DetachOwner() { FOwner = nullptr; }
  // The objects the owning connection keeps for its connector (component and events).
  void SetConnectorRefs(void* const (&Refs)[4]) {
    for (int i = 0; i < 4; ++i)
      FConnectorRefs[i] = Refs[i];
  }
  void* ConnectorRef(int Index) const { return FConnectorRefs[Index]; }

protected:
  std::unique_ptr<TTDSSession> CreateSession() override;
  TIPVersion GetIPVersion() const override;
  bool GetEncrypt() const override;
  void InitConnectionSettings() override;
  void InitProtocolSettings() override;

private:
  void* FConnectorRefs[4] = {};
  String FServerName;
  String FServerVersionText;
};

// The name the local machine's loopback address goes by, for "(local)" and ".".
String LoopbackHostName();

} // namespace lorq
