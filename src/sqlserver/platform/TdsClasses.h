#pragma once
// The TDS bases of the SQL Server classes: TTDSConnector (a connection's login settings and
// its TDS session: created from the derived connector's session class and connected with its
// settings) and TTDSLoader (a load bracketed by the identity-insert calls). The command and
// record-set bases follow the shared SQL command and record set they derive from.
#include <memory>

#include "sqlserver/SqlConnector.h"
#include "tds/platform/TdsProtocol.h"

namespace lorq {

class TTDSConnector : public TSqlConnector {
public:
  explicit TTDSConnector(TQxConnection* Owner) : TSqlConnector(Owner) {}
  ~TTDSConnector() override;

  // Fills the settings, creates the session and connects it. A failure leaves no session and
  // raises the server's error as EMSError (its messages as the login answer gave them), or
  // the transport's error as it came.
  virtual void Connect();
  virtual void Disconnect();
  bool Connected() const { return FSession != nullptr; }
  TTDSSession* GetSession() const { return FSession.get(); }
  TTDSSessionSettings& Settings() { return FSettings; }
  uint32_t ServerVersion() const { return FServerVersion; }
  void SetServerVersion(uint32_t Value) { FServerVersion = Value; }
  // The server's INFO messages of the session, in arrival order (a handler may take them).
  std::function<void(const TTdsMessage&)> OnInfoMessage;

protected:
  // The derived connector's session class.
  virtual std::unique_ptr<TTDSSession> CreateSession() = 0;
  virtual TIPVersion GetIPVersion() const { return TIPVersion::ivIPv4; }
  virtual bool GetEncrypt() const { return false; }
  // Fill FSettings before the session exists / configure the new session before it connects.
  virtual void InitConnectionSettings() {}
  virtual void InitProtocolSettings() {}

  std::unique_ptr<TTDSSession> FSession;
  TTDSSessionSettings FSettings;
  uint32_t FServerVersion = 0;
  std::vector<TMSErrorInfo> FErrors; // ERROR messages of the answer being read
};

// The server's error messages as one EMSError (the messages given, or the one error E
// describes).
EMSError MakeServerError(const std::vector<TMSErrorInfo>& Messages, const ETdsError& E);
TMSErrorInfo ToErrorInfo(const TTdsMessage& Msg);

class TTDSLoader : public TQxLoader {
public:
  // Sends the rows collected so far: BeginIdentityInsert, LoadRows, EndIdentityInsert (the
  // last one also when the rows fail, so the session is not left switched).
  void DoLoad() override;
  // Loads what is left, then ends.
  void Finish() override;

protected:
  virtual void BeginIdentityInsert() {}
  virtual void EndIdentityInsert() {}
  virtual void LoadRows(const std::vector<std::vector<Variant>>& Rows) = 0;
};

} // namespace lorq
