#include "tds/platform/TdsProtocol.h"

#include <algorithm>

#include "common/vio/Rastov.h"
#include "common/vio/Zelbrin.h"
#include "rtl/Format.h"

namespace lorq {

// ---- TTDSSession --------------------------------------------------------------------------------

TTDSSession::TTDSSession() : FReadAhead(std::make_unique<TTdsReadAheadController>()) {}

TTDSSession::~TTDSSession() {
  // The read-ahead thread may be reading from the transport: end it first.
  FReadAhead.reset();
  if (FTransport) FTransport->Close();
}

std::unique_ptr<TNorwic> TTDSSession::CreateTransport(const TTDSSessionSettings& S) {
  std::unique_ptr<TNorwic> t;
  if (S.HttpOptions.Enabled())
    t = std::make_unique<TZelbrin>(nullptr, &S.HttpOptions, &S.ProxyOptions, S.Server, S.Port,
                                   S.IPVersion);
  else
    t = std::make_unique<TRastov>(&S.ProxyOptions, String(), S.Server, S.Port, S.IPVersion);
  t->SetConnectionTimeout(S.ConnectionTimeout);
  t->SetReceiveTimeout(S.ReceiveTimeout);
  t->SetSendTimeout(S.ReceiveTimeout);
  return t;
}

void TTDSSession::Connect(const TTDSSessionSettings& S, bool, TTDSErrorHandler ErrorHandler,
                          TTDSMessageHandler InfoHandler, TTDSMessageHandler ErrorMessageHandler) {
  FErrorHandler = std::move(ErrorHandler);
  FInfoHandler = std::move(InfoHandler);
  FErrorMessageHandler = std::move(ErrorMessageHandler);
  FInstanceName = S.InstanceName;
  FIntegratedSecurity = S.IntegratedSecurity;
  FTrustServerCertificate = S.TrustServerCertificate;
  FMultipleActiveResultSets = S.MultipleActiveResultSets;
  FReadOnlyIntent = S.ReadOnlyIntent;
  FConnectionTimeout = S.ConnectionTimeout;
  FRouting = false;
  FLoggedIn = false;
  FNextPacketId = 1;
  FPacketRemaining = 0;
  FTransport.reset();
  std::unique_ptr<TNorwic> t = CreateTransport(S);
  t->Connect();
  FTransport = std::move(t);
}

void TTDSSession::Disconnect() {
  FReadAhead->Stop();
  if (FTransport) FTransport->Close();
  FLoggedIn = false;
}

int32_t TTDSSession::Read(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (!FTransport) return 0;
  return FTransport->Read(Buffer, Offset, Count);
}

int32_t TTDSSession::Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (!FTransport) return 0;
  return FTransport->Write(Buffer, Offset, Count);
}

void TTDSSession::DoError(int32_t Code, const String& Msg, void* Sender) {
  if (FErrorHandler) {
    FErrorHandler(Code, Msg, Sender);
    return;
  }
  throw ETdsError(Msg, Code);
}

void TTDSSession::SendPacket(uint8_t PacketType, uint8_t Flags, TTdsWriteBuffer& Buffer,
                             int32_t SmpSessionId) {
  if (SmpSessionId >= 0) throw ENotSupportedException(u"MARS is not available on this session");
  LORQ_ASSERT(Buffer.WritePosition() >= HeaderSize);
  // Until the login answer is in, the server takes packets of at most the pre-login size.
  int32_t packetSize = FPacketSize;
  if (!FLoggedIn && packetSize > PreloginPacketSize) packetSize = PreloginPacketSize;
  LORQ_ASSERT(packetSize > HeaderSize);
  const int32_t maxPayload = packetSize - HeaderSize;
  uint8_t* data = Buffer.GetData();
  const int32_t payload = Buffer.WritePosition() - HeaderSize;
  uint8_t id = 1;
  int32_t sent = 0;
  FLastPacket = false;
  do {
    int32_t chunk = std::min(maxPayload, payload - sent);
    bool last = sent + chunk == payload;
    // The header of a later packet goes over the tail of the packet already sent, which is put
    // back afterwards, so the message is never copied.
    uint8_t* hdr = data + sent;
    uint8_t saved[HeaderSize];
    std::memcpy(saved, hdr, HeaderSize);
    int32_t length = chunk + HeaderSize;
    hdr[0] = PacketType;
    hdr[1] = static_cast<uint8_t>(Flags | (last ? 0x01 : 0x00));
    hdr[2] = static_cast<uint8_t>(length >> 8);
    hdr[3] = static_cast<uint8_t>(length);
    hdr[4] = hdr[5] = 0; // SPID: the server's business
    hdr[6] = id++;
    hdr[7] = 0;
    int32_t written = Write(data, sent, length);
    if (sent > 0) std::memcpy(hdr, saved, HeaderSize);
    if (written < length) {
      int32_t code = FTransport ? FTransport->LastErrorCode() : -1;
      String text = FTransport ? FTransport->LastError() : String();
      DoError(code, text.empty() ? String(u"Socket error on writing") : text, nullptr);
      return;
    }
    sent += chunk;
  } while (sent < payload);
}

void TTDSSession::SendAttention(int32_t SmpSessionId) {
  TTdsWriteBuffer b;
  b.Advance(HeaderSize);
  SendPacket(PT_ATTENTION, 0, b, SmpSessionId);
}

void TTDSSession::ReadExact(uint8_t* Buffer, int32_t Count) {
  int32_t got = 0;
  while (got < Count) {
    int32_t n = Read(Buffer, got, Count - got);
    if (n <= 0) {
      // A transport that delivers nothing has failed or was closed: asking again would spin.
      int32_t code = FTransport ? FTransport->LastErrorCode() : 0;
      String text = FTransport ? FTransport->LastError() : String();
      throw SocketException(text.empty() ? String(SConnectionClosed) : text, code, 0);
    }
    got += n;
  }
}

void TTDSSession::ReadPacketHeader(uint8_t& PacketType, int32_t& PayloadSize, bool& LastPacket,
                                   int32_t SmpSessionId) {
  if (SmpSessionId >= 0) throw ENotSupportedException(u"MARS is not available on this session");
  LORQ_ASSERT(FPacketRemaining == 0);
  uint8_t h[HeaderSize];
  ReadExact(h, HeaderSize);
  int32_t length = (h[2] << 8) | h[3];
  int32_t limit = FPacketSize;
  if (!FLoggedIn && limit < PreloginPacketSize) limit = PreloginPacketSize;
  if (length < HeaderSize || length > limit) {
    // The stream is out of step with the packets: nothing after this can be trusted.
    if (FTransport) FTransport->Close();
    throw ETdsError(Format(SInvalidPacketLength, length));
  }
  PacketType = h[0];
  LastPacket = (h[1] & 0x01) != 0;
  PayloadSize = length - HeaderSize;
  FPacketRemaining = PayloadSize;
}

void TTDSSession::ReadPacketData(uint8_t* Buffer, int32_t Count, bool LastPacket, int32_t) {
  LORQ_ASSERT(Count >= 0 && Count <= FPacketRemaining);
  ReadExact(Buffer, Count);
  FPacketRemaining -= Count;
  if (FPacketRemaining == 0) FLastPacket = LastPacket;
}

void TTDSSession::ReadLoginResponse(TTDSContext& Context) {
  Context.ReadAnswer();
  Context.RaiseErrors();
  FLoggedIn = true;
}

void TTDSSession::ReadLoginAck(TTdsReadStream&) {}
void TTDSSession::ReadEnvChange(TTdsReadStream&) {}
void TTDSSession::ReadSspi(TTdsReadStream&, int32_t) {}

bool TTDSSession::NotBusy(TTDSContext* Context) const {
  return FActiveContext == nullptr || FActiveContext == Context || FActiveContext->EndOfMessage();
}

void TTDSSession::CheckNotBusy(TTDSContext* Context) const {
  if (!NotBusy(Context)) throw ETdsError(SConnectionIsBusy);
}

void TTDSSession::ReleaseRequest(TTDSContext* Context) {
  if (FActiveContext == Context) FActiveContext = nullptr;
}

const TEncoding& TTDSSession::GetEncoding() const {
  if (FCodePage == 0) return TEncoding::Default();
  try {
    return TEncoding::GetEncoding(FCodePage);
  } catch (const EEncodingError&) {
    return TEncoding::Default();
  }
}

// ---- TTDSContext --------------------------------------------------------------------------------

TTDSContext::TTDSContext(TTDSSession* Session, std::unique_ptr<TTdsWriteBuffer> Writer)
    : FReadStream(std::make_unique<TTdsReadStream>(this)), FWriteBuffer(std::move(Writer)),
      FSession(Session) {
  LORQ_ASSERT(FWriteBuffer != nullptr);
}

TTDSContext::~TTDSContext() {
  if (FSession) {
    // A read-ahead of this context's stream must not outlive it.
    FSession->ReadAhead().Stop();
    FSession->ReleaseRequest(this);
  }
}

void TTDSContext::ReadPacketHeader(int32_t& PayloadSize, bool& LastPacket) {
  FSession->ReadPacketHeader(PacketTypeReceived, PayloadSize, LastPacket, -1);
}

void TTDSContext::ReadPacketData(uint8_t* Buffer, int32_t Count, bool LastPacket) {
  FSession->ReadPacketData(Buffer, Count, LastPacket, -1);
  FLastPacket = LastPacket;
}

void TTDSContext::BeginAnswer() {
  FErrors.clear();
  FLastPacket = false;
  FEndOfMessage.store(false, std::memory_order_release);
}

void TTDSContext::ReadAnswer() {
  bool stop = false;
  while (!stop) {
    if (!FReadStream->HasData() && EndOfMessage()) break;
    CurrentToken = FReadStream->ReadUInt8();
    ReadToken(stop);
  }
}

void TTDSContext::ReadToken(bool& Stop) {
  TTdsReadStream& s = *FReadStream;
  auto lengthPrefixed = [&](auto&& body) {
    uint16_t len = s.ReadUInt16();
    int64_t end = s.Position() + len;
    s.SetMark(end);
    body(len);
    // A handler that read past the token's end has misread it: what follows is not a token.
    if (s.Position() > end) throw ETdsError(Format(u"Malformed TDS token %.2X", CurrentToken));
    s.SetMark(end);
    s.SkipToMark();
  };
  switch (CurrentToken) {
  case TOKEN_ERROR:
  case TOKEN_INFO:
    lengthPrefixed([&](uint16_t) { ReadErrorOrInfo(CurrentToken == TOKEN_ERROR); });
    break;
  case TOKEN_LOGINACK:
    lengthPrefixed([&](uint16_t) { FSession->ReadLoginAck(s); });
    break;
  case TOKEN_ENVCHANGE:
    lengthPrefixed([&](uint16_t) { FSession->ReadEnvChange(s); });
    break;
  case TOKEN_SSPI:
    lengthPrefixed([&](uint16_t len) { FSession->ReadSspi(s, len); });
    break;
  case TOKEN_ORDER:
    lengthPrefixed([](uint16_t) {});
    break;
  case TOKEN_FEATUREEXTACK:
    for (uint8_t id = s.ReadUInt8(); id != 0xFF; id = s.ReadUInt8())
      s.Skip(s.ReadUInt32());
    break;
  case TOKEN_RETURNSTATUS:
    ReturnStatus = s.ReadInt32();
    break;
  case TOKEN_DONE:
  case TOKEN_DONEPROC:
  case TOKEN_DONEINPROC: {
    uint16_t status = s.ReadUInt16();
    uint16_t cmd = s.ReadUInt16();
    int64_t rows = FSession->TdsVersion() >= 0x72090002 ? s.ReadInt64() : s.ReadInt32();
    DoDone(status, cmd, rows);
    break;
  }
  default:
    // Without the token's length the rest of the answer cannot be read.
    Stop = true;
    throw ETdsError(Format(u"Unknown TDS token %.2X", CurrentToken));
  }
}

void TTDSContext::ReadErrorOrInfo(bool IsError) {
  TTdsReadStream& s = *FReadStream;
  TTdsMessage m;
  m.IsError = IsError;
  m.Number = s.ReadInt32();
  m.State = s.ReadUInt8();
  m.Severity = s.ReadUInt8();
  m.Text = s.ReadUSVarText(false);
  m.ServerName = s.ReadBVarText(false);
  m.ProcName = s.ReadBVarText(false);
  // 4 bytes from TDS 7.2 on; taken from what the token holds, since messages before LOGINACK
  // come in the negotiated version, which the session does not know yet.
  int64_t left =
      s.Mark() >= 0 ? s.Mark() - s.Position() : (FSession->TdsVersion() >= 0x72090002 ? 4 : 2);
  m.LineNumber = left >= 4 ? s.ReadInt32() : s.ReadUInt16();
  if (IsError) {
    if (FSession->FErrorMessageHandler) FSession->FErrorMessageHandler(m);
    FErrors.push_back(std::move(m));
  } else if (FSession->FInfoHandler) {
    FSession->FInfoHandler(m);
  }
}

void TTDSContext::DoDone(uint16_t Status, uint16_t, int64_t RowCount) {
  if (Status & DONE_COUNT) RowsInResult = RowCount;
}

void TTDSContext::RaiseErrors() {
  if (FErrors.empty()) return;
  const TTdsMessage& m = FErrors.front();
  throw ETdsError(m.Text, m.Number, m.Severity, m.State);
}

} // namespace lorq
