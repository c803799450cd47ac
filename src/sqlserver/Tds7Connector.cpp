/*
 * Settles where and how a TDS 7 session logs in, and keeps what the server reports back.
 * InitConnectionSettings copies the connection's options into FSettings and picks the port, asking
 * the SQL Server Browser over UDP when a named instance comes without one. InitProtocolSettings
 * installs the session callbacks that record the server's name, version and locale. Connect clears
 * the server fields, lets the base class log in and then checks a password change. SetDatabase
 * switches an open session with USE, or on Azure by a new login.
 */
#include "sqlserver/Tds7Connector.h"

#include <algorithm>
#include <cstdlib>

#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/platform/NorwicUdp.h"
#include "tds/MSSQLInfo.h"

namespace lorq {

namespace {

inline constexpr Char SPasswordChangeNeedsTds72[] =
    u"The server speaks TDS %s, which cannot change a password at login: TDS 7.2 (SQL Server "
    u"2005) or later is needed";

bool IsLocalHost(StringView Host) {
  return SameText(Host, u"(local)") || Host == u".";
}

String EnvironmentText(const char* Name) {
  const char* v = std::getenv(Name);
  return v ? Utf8ToString(v) : String();
}

// The two highest hex digits hold the version: 0x72090002 gives 7 and 2, so 7.2.
String TdsVersionText(uint32_t V) {
  return Format(u"%d.%d", int32_t(V >> 28), int32_t((V >> 24) & 0x0F));
}

} // namespace

String LoopbackHostName() {
  return u"localhost";
}

TTDS7Connector::TTDS7Connector(TMSSQLConnection* Owner) : TTDSConnector(Owner) {}

TMSSQLConnection* TTDS7Connector::GetConnection() const {
  LORQ_ASSERT(FOwner != nullptr);
  return static_cast<TMSSQLConnection*>(FOwner);
}

std::unique_ptr<TTDSSession> TTDS7Connector::CreateSession() {
  return std::make_unique<TTDS7Session>();
}

TIPVersion TTDS7Connector::GetIPVersion() const {
  return GetConnection()->FIPVersion;
}

bool TTDS7Connector::GetEncrypt() const {
  return GetConnection()->FOptions.Encrypt;
}

bool TTDS7Connector::MultipleConnectionsSupported() const {
  return GetConnection()->FOptions.MultipleConnections;
}

void TTDS7Connector::InitConnectionSettings() {
  TMSSQLConnection& c = *GetConnection();
  const TMSSQLConnectionOptions& o = c.FOptions;
  // Every other mode would need a token or a Windows handshake this client does not have;
  // sending the login as a SQL login instead would log in as someone else or fail obscurely.
  if (o.Authentication != TMSAuthentication::auServer) {
    if (o.Authentication == TMSAuthentication::auWindows)
      throw EKqError(SWindowsAuthenticationNotSupported);
    throw EKqError(SSqlLoginOnly);
  }
  String host = c.FHost;
  String instance = c.FInstanceName;
  int32_t parsedPort = 0;
  ParseHostString(host, parsedPort);
  ParseInstanceString(instance, parsedPort);
  // A port written into the host or instance text wins, then an explicit FPort. With FPort 1433
  // and the instance SALES the Browser is asked, since 1433 may be just the default; with FPort
  // 1500 it is not. No answer gives 0 and so 1433.
  int32_t port = c.FPort;
  if (parsedPort != 0)
    port = parsedPort;
  else if ((c.FPort == 0 || c.FPort == 1433) && !instance.empty())
    port = GetInstancePort(host, instance);
  if (port == 0) port = 1433;
  if (IsLocalHost(host)) host = LoopbackHostName();

  TTDSSessionSettings& s = FSettings;
  s.UserName = c.GetUsername();
  // For a password change the login uses the old password; InitProtocolSettings hands the new one
  // to the session as NewPassword.
  s.Password = o.OldPassword.empty() ? c.GetPassword() : o.OldPassword;
  s.ApplicationName =
      o.ApplicationName.empty() ? TTDS7Session::ProgramFileName() : o.ApplicationName;
  s.InstanceName = instance;
  s.Server = host;
  s.Language = o.Language;
  s.Database = c.GetDatabase();
  s.IntegratedSecurity = false;
  s.Domain = EnvironmentText("USERDOMAIN");
  s.Port = port;
  s.TrustServerCertificate = o.TrustServerCertificate;
  s.MultipleActiveResultSets = o.MultipleActiveResultSets;
  s.ReadOnlyIntent = o.ApplicationIntent == TApplicationIntent::aiReadOnly;
  s.ConnectionTimeout = o.ConnectionTimeout;
  // A server that stalls in the login fails within the connection's time-out.
  s.ReceiveTimeout = o.ConnectionTimeout;
  s.ProxyOptions = c.ProxyOptions;
  s.HttpOptions = c.HttpOptions;
}

void TTDS7Connector::InitProtocolSettings() {
  TMSSQLConnection& c = *GetConnection();
  TTDS7Session& s = *GetTDS7Session();
  // 512 is the least TDS allows; above 16384 the server's own buffers gain nothing.
  s.SetPacketSize(static_cast<uint16_t>(std::clamp(c.FOptions.PacketSize, 512, 16384)));
  // The callbacks capture this connector, so it must outlive the session's use of them.
  s.OnCollation = [this](const std::vector<Variant>& V) { DoCollationChanged(V); };
  s.OnLoginInfo = [this](const std::vector<Variant>& V) {
    if (V.size() < 3) return;
    FServerName = V[0].AsString();
    FServerVersionText = V[1].AsString();
    FServerVersion = static_cast<uint32_t>(V[2].AsInteger());
  };
  s.ClientInterfaceName = u"Halvor TDS";
  s.GuidWithBraces = c.GetUuidWithBraces();
  if (!c.FOptions.OldPassword.empty()) s.NewPassword = c.GetPassword();
}

void TTDS7Connector::Connect() {
  // Cleared before the login, whose callback fills them again, so a failed attempt does not leave
  // the details of an earlier server.
  FServerName.clear();
  FServerVersionText.clear();
  FServerVersion = 0;
  TTDSConnector::Connect();
  const TTDS7Session& s = *GetTDS7Session();
  // A server below 7.2 ignores the new-password field: logged in, but nothing changed.
  if (!GetConnection()->FOptions.OldPassword.empty() && s.TdsVersion() < TDS72) {
    // The text is made before Disconnect, since s refers to the session being closed.
    const String version = TdsVersionText(s.TdsVersion());
    Disconnect();
    throw EKqError(Format(SPasswordChangeNeedsTds72, version));
  }
}

void TTDS7Connector::DoCollationChanged(const std::vector<Variant>& Values) {
  LORQ_ASSERT(!Values.empty() && Values[0].VarType() == (varArray | varByte));
  const TBytes& b = Values[0].AsBytes();
  if (b.size() < 3) return;
  // The first three bytes are little-endian and their low 20 bits are the locale: 09 04 D0 gives
  // 0xD00409, masked to 0x00409, which is 1033.
  GetConnection()->FOptions.LocaleIdentifier = (b[0] | (b[1] << 8) | (b[2] << 16)) & 0xFFFFF;
}

void TTDS7Connector::SetDatabase(const String& Name) {
  // The name is stored even without a connection, for a later login. Azure does not let USE change
  // the database, so there a new session is opened and InitConnection has to set it up again.
  FSettings.Database = Name;
  if (!Connected()) return;
  TMSSQLConnection& c = *GetConnection();
  if (c.IsSQLAzureEdition()) {
    Connect(); // closes the session first
    c.InitConnection();
    return;
  }
  c.ExecuteSQL(u"USE " + MSSQLInfo().QuoteName(Name));
}

// In ServerName;HOST;InstanceName;SALES;IsClustered;No;Version;15.0;tcp;1500 field 3 is the
// instance, field 8 the protocol and field 9 the port. A record with another protocol in field 8
// is passed over. An empty Instance means MSSQLSERVER; no match returns 0, while a matching record
// with a port outside 1 to 65535 raises.
int32_t TTDS7Connector::FindInstancePort(StringView Answer, StringView Instance) {
  const String want = UpperCase(Instance.empty() ? StringView(u"MSSQLSERVER") : Instance);
  static constexpr StringView key = u"ServerName";
  size_t at = Answer.find(key);
  while (at != StringView::npos) {
    const size_t next = Answer.find(key, at + key.size());
    const StringView record =
        Answer.substr(at, next == StringView::npos ? StringView::npos : next - at);
    std::vector<StringView> fields;
    for (size_t from = 0;;) {
      const size_t semi = record.find(u';', from);
      fields.push_back(
          record.substr(from, semi == StringView::npos ? StringView::npos : semi - from));
      if (semi == StringView::npos) break;
      from = semi + 1;
    }
    if (fields.size() >= 10 && UpperCase(fields[8]) == u"TCP" && UpperCase(fields[3]) == want) {
      int32_t port = 0;
      if (!TryStrToInt(fields[9], port) || port <= 0 || port > 65535)
        throw EConvertError(Format(u"'%s' is not a valid TCP port", String(fields[9])));
      return port;
    }
    at = next;
  }
  return 0;
}

int32_t TTDS7Connector::GetInstancePort(const String& Host, const String& Instance) {
  const String target = IsLocalHost(Host) ? LoopbackHostName() : Host;
  TMSSQLConnection& c = *GetConnection();
  TNorwicUdp udp(target, c.BrowserPort, c.FIPVersion);
  udp.SetReceiveTimeout(1);
  udp.Connect();
  const uint8_t request = 0x03;
  std::vector<uint8_t> buf(8192);
  String text;
  bool answered = false;
  // A failed send or a missing reply ends the search at once with 0; only a reply that is too
  // short or lacks ServerName leads to another request, up to 16 in all.
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (udp.WriteNoWait(&request, 0, 1) != 1) return 0;
    bool received = false;
    const int32_t n = udp.Receive(buf.data(), 0, static_cast<int32_t>(buf.size()), received);
    if (!received || n <= 0) return 0;
    if (n < 3) continue; // not an answer of the Browser
    text = AsciiToString(
        std::string_view(reinterpret_cast<const char*>(buf.data()) + 3, size_t(n) - 3));
    if (text.find(u"ServerName") != String::npos) {
      answered = true;
      break;
    }
  }
  if (!answered) return 0;
  const int32_t port = FindInstancePort(text, Instance);
  // The Browser knows the host's instances: the default port would reach another one.
  if (port == 0) throw EKqError(Format(SBrowserInstanceNotFound, target, Instance));
  return port;
}

} // namespace lorq
