#include "sqlserver/platform/TdsClasses.h"

namespace lorq {

TMSErrorInfo ToErrorInfo(const TTdsMessage& Msg) {
  TMSErrorInfo i;
  i.Number = Msg.Number;
  i.State = Msg.State;
  i.Class = Msg.Severity;
  i.Message = Msg.Text;
  i.Server = Msg.ServerName;
  i.Procedure = Msg.ProcName;
  i.Line = Msg.LineNumber;
  return i;
}

EMSError MakeServerError(const std::vector<TMSErrorInfo>& Messages, const ETdsError& E) {
  if (!Messages.empty()) return EMSError(Messages);
  TMSErrorInfo i;
  i.Number = E.ErrorCode();
  i.State = E.State();
  i.Class = E.Severity();
  i.Message = E.Message();
  return EMSError({i});
}

TTDSConnector::~TTDSConnector() {
  Disconnect();
}

void TTDSConnector::Connect() {
  Disconnect();
  FErrors.clear();
  InitConnectionSettings();
  FSettings.IPVersion = GetIPVersion();
  FSession = CreateSession();
  LORQ_ASSERT(FSession != nullptr);
  InitProtocolSettings();
  try {
    FSession->Connect(
        FSettings, GetEncrypt(), TTDSErrorHandler(),
        [this](const TTdsMessage& m) {
          if (OnInfoMessage) OnInfoMessage(m);
        },
        [this](const TTdsMessage& m) { FErrors.push_back(ToErrorInfo(m)); });
  } catch (const ETdsError& e) {
    FSession.reset();
    std::vector<TMSErrorInfo> errors = std::move(FErrors);
    FErrors.clear();
    throw MakeServerError(errors, e);
  } catch (...) {
    FSession.reset();
    throw;
  }
}

void TTDSConnector::Disconnect() {
  if (!FSession) return;
  std::unique_ptr<TTDSSession> s = std::move(FSession);
  s->Disconnect();
}

void TTDSLoader::DoLoad() {
  if (!FPrepared) throw EDatabaseError(u"The loader is not prepared");
  if (FRows.empty()) return;
  BeginIdentityInsert();
  try {
    LoadRows(FRows);
  } catch (...) {
    try {
      EndIdentityInsert();
    } catch (...) {
      // The failure of the rows is the one to report.
    }
    FRows.clear();
    throw;
  }
  FRows.clear();
  EndIdentityInsert();
}

void TTDSLoader::Finish() {
  if (FPrepared && !FRows.empty()) DoLoad();
  TQxLoader::Finish();
}

} // namespace lorq
