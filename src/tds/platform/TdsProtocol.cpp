#include "tds/platform/TdsProtocol.h"

#include <algorithm>
#include <cerrno>

#include "common/vio/HttpTunnel.h"
#include "common/vio/TcpStream.h"
#include "rtl/Format.h"
#include "tds/Smp.h"
#include "tds/platform/Tds7Consts.h"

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
  FPacketRemaining = 0;
  // A read-ahead of the old connection must be over before its transport goes.
  FReadAhead->Stop();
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
  if (SmpSessionId >= 0 && !FSmp)
    throw ENotSupportedException(u"MARS is not available on this session");
  LORQ_ASSERT(Buffer.WritePosition() >= HeaderSize);
  // PRELOGIN goes only while the session connects, on its own thread, and carries the TLS
  // handshake's writes, which the channel makes under its own lock: no lock here, so that the
  // two are never taken in both orders.
  if (PacketType == PT_PRELOGIN) {
    SendMessageLocked(PacketType, Flags, Buffer, SmpSessionId);
    return;
  }
  std::lock_guard<std::mutex> sending(FSendLock);
  bool whole;
  try {
    whole = SendMessageLocked(PacketType, Flags, Buffer, SmpSessionId);
  } catch (...) {
    // The request an owed attention was for did not go out.
    if (PacketType != PT_ATTENTION) FAttentionOwed = false;
    throw;
  }
  if (PacketType == PT_ATTENTION) return;
  const bool owed = FAttentionOwed;
  FAttentionOwed = false;
  if (!whole) return;
  ++FMessagesSent;
  if (!owed) return;
  TTdsWriteBuffer attention;
  attention.Advance(HeaderSize);
  SendMessageLocked(PT_ATTENTION, 0, attention, FAttentionSmpId);
}

bool TTDSSession::WithdrawAttention() {
  std::lock_guard<std::mutex> g(FSendLock);
  const bool owed = FAttentionOwed;
  FAttentionOwed = false;
  return owed;
}

bool TTDSSession::SendMessageLocked(uint8_t PacketType, uint8_t Flags, TTdsWriteBuffer& Buffer,
                                    int32_t SmpSessionId) {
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
    int32_t written =
        SmpSessionId >= 0 ? WriteSmp(SmpSessionId, data, sent, length) : Write(data, sent, length);
    if (sent > 0) std::memcpy(hdr, saved, HeaderSize);
    if (written < length) {
      int32_t code = FTransport ? FTransport->LastErrorCode() : -1;
      String text = FTransport ? FTransport->LastError() : String();
      DoError(code, text.empty() ? String(SSocketErrorOnWriting) : text, nullptr);
      return false;
    }
    sent += chunk;
  } while (sent < payload);
  return true;
}

void TTDSSession::SendAttention(int32_t SmpSessionId) {
  TTdsWriteBuffer b;
  b.Advance(HeaderSize);
  SendPacket(PT_ATTENTION, 0, b, SmpSessionId);
}

uint64_t TTDSSession::MessagesSent() {
  std::lock_guard<std::mutex> g(FSendLock);
  return FMessagesSent;
}

void TTDSSession::SendAttentionAfter(uint64_t Sent, int32_t SmpSessionId) {
  {
    std::lock_guard<std::mutex> g(FSendLock);
    if (FMessagesSent <= Sent) {
      FAttentionOwed = true;
      FAttentionSmpId = SmpSessionId;
      return;
    }
  }
  SendAttention(SmpSessionId);
}

int32_t TTDSSession::WriteSmp(int32_t SmpSessionId, const uint8_t* Buffer, int32_t Offset,
                              int32_t Count) {
  try {
    FSmp->Write(static_cast<uint16_t>(SmpSessionId), Buffer, Offset, Count);
  } catch (const ESmpError&) {
    // The multiplexed stream is out of step: no session on it can go on.
    SmpFailed();
  }
  return Count;
}

void TTDSSession::SmpFailed() {
  const bool timedOut = TransportTimedOut();
  if (FTransport) FTransport->Close();
  // Waiting for the server's frames (to read, or for its window to send) ran into the
  // time-out: that is the reason to give.
  if (timedOut)
    throw SocketException(Format(SReceiveTimedOut, FTransport->GetReceiveTimeout()),
                          FTransport->LastErrorCode(), 0);
  throw;
}

bool TTDSSession::TransportTimedOut() const {
  // A receive time-out shows as a read that would block.
  const int32_t code = FTransport ? FTransport->LastErrorCode() : 0;
  return code == EAGAIN || code == EWOULDBLOCK || code == ETIMEDOUT;
}

void TTDSSession::ReadExact(uint8_t* Buffer, int32_t Count, int32_t SmpSessionId) {
  int32_t got = 0;
  while (got < Count) {
    int32_t n;
    if (SmpSessionId < 0) {
      n = Read(Buffer, got, Count - got);
    } else {
      try {
        n = FSmp->Read(static_cast<uint16_t>(SmpSessionId), Buffer, got, Count - got);
      } catch (const ESmpError&) {
        SmpFailed();
      }
    }
    if (n <= 0) {
      // A transport that delivers nothing has failed or was closed: asking again would spin.
      int32_t code = FTransport ? FTransport->LastErrorCode() : 0;
      String text = FTransport ? FTransport->LastError() : String();
      if (TransportTimedOut()) text = Format(SReceiveTimedOut, FTransport->GetReceiveTimeout());
      if (got > 0 || FPacketRemaining > 0) {
        // Stopped inside a packet: the stream is out of step with the packets for good.
        FPacketRemaining = 0;
        if (FTransport) FTransport->Close();
      }
      throw SocketException(text.empty() ? String(SConnectionClosed) : text, code, 0);
    }
    got += n;
  }
}

void TTDSSession::ReadPacketHeader(uint8_t& PacketType, int32_t& PayloadSize, bool& LastPacket,
                                   int32_t SmpSessionId) {
  if (SmpSessionId >= 0 && !FSmp)
    throw ENotSupportedException(u"MARS is not available on this session");
  // Under MARS the answers of several sessions are read in turns: no one count of the rest.
  LORQ_ASSERT(SmpSessionId >= 0 || FPacketRemaining == 0);
  uint8_t h[HeaderSize];
  ReadExact(h, HeaderSize, SmpSessionId);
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
  if (SmpSessionId < 0) FPacketRemaining = PayloadSize;
}

void TTDSSession::ReadPacketData(uint8_t* Buffer, int32_t Count, bool LastPacket,
                                 int32_t SmpSessionId) {
  if (SmpSessionId >= 0) {
    LORQ_ASSERT(Count >= 0);
    ReadExact(Buffer, Count, SmpSessionId);
    return;
  }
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
  // Under MARS each request has an SMP session of its own: another's pending answer is no bar.
  if (FMultipleActiveResultSets && FLoggedIn) return true;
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
  FTokenPending = false;
  TableNames.clear();
  RowsAffected = -1;
  FLastPacket = false;
  FEndOfMessage.store(false, std::memory_order_release);
}

void TTDSContext::ReadAnswer() {
  bool stop = false;
  while (!stop) {
    if (FTokenPending) {
      FTokenPending = false;
    } else {
      if (!FReadStream->HasData() && EndOfMessage()) break;
      CurrentToken = FReadStream->ReadUInt8();
    }
    ReadToken(stop);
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
      s.Mark() >= 0 ? s.Mark() - s.Position() : (HasTds72(FSession->TdsVersion()) ? 4 : 2);
  m.LineNumber = left >= 4 ? s.ReadInt32() : s.ReadUInt16();
  if (IsError) {
    if (FSession->FErrorMessageHandler) FSession->FErrorMessageHandler(m);
    FErrors.push_back(std::move(m));
  } else if (FSession->FInfoHandler) {
    FSession->FInfoHandler(m);
  }
}

void TTDSContext::DoDone(uint16_t Status, uint16_t, int64_t RowCount) {
  if (Status & DONE_COUNT) RowsAffected = RowCount;
}

void TTDSContext::RaiseErrors() {
  if (FErrors.empty()) return;
  const TTdsMessage& m = FErrors.front();
  throw ETdsError(m.Text, m.Number, m.Severity, m.State);
}

// ---- Value decoding ----------------------------------------------------------------------------

namespace {

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The proleptic Gregorian date in integers (days to civil date by the well-known era
// computation): rows decode a date per value, with no floating point on the way.
void DaysToDate(int64_t DaysSince0001, TSQLTimeStamp& ts) {
  const int64_t z = DaysSince0001 + 306; // days from 0000-03-01
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  ts.Year = static_cast<int16_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  ts.Month = static_cast<uint16_t>(month);
  ts.Day = static_cast<uint16_t>(doy - (153 * mp + 2) / 5 + 1);
}

[[noreturn]] void BadLength(const char16_t* What, int32_t Length) {
  throw ETdsError(Format(u"Invalid %s value length %d", What, Length));
}

} // namespace

TSQLTimeStamp TTDSContext::DecodeClassicDateTime(uint8_t TdsType, const uint8_t* Data,
                                                 int32_t Length) {
  TSQLTimeStamp ts;
  int64_t days, ms;
  if ((TdsType == 0x3D || TdsType == 0x6F) && Length == 8) {
    days = static_cast<int32_t>(Le32(Data));
    uint32_t ticks = Le32(Data + 4);
    if (ticks >= 25920000) throw ETdsError(u"Invalid DATETIME value");
    ms = (static_cast<int64_t>(ticks) * 10 + 1) / 3; // 1/300 s to the nearest millisecond
  } else if ((TdsType == 0x3A || TdsType == 0x6F) && Length == 4) {
    days = Data[0] | (Data[1] << 8);
    int minutes = Data[2] | (Data[3] << 8);
    if (minutes >= 1440) throw ETdsError(u"Invalid SMALLDATETIME value");
    ms = minutes * 60000LL;
  } else {
    BadLength(u"DATETIME", Length);
  }
  // 1900-01-01 is day 693595 counted from 0001-01-01; SQL Server's range starts at 1753.
  if (days < -53690 || days > 2958463) throw ETdsError(u"Invalid DATETIME value");
  if (ms >= 86400000) {
    ms -= 86400000;
    ++days;
  }
  DaysToDate(days + 693595, ts);
  ts.Hour = static_cast<uint16_t>(ms / 3600000);
  ts.Minute = static_cast<uint16_t>(ms / 60000 % 60);
  ts.Second = static_cast<uint16_t>(ms / 1000 % 60);
  ts.Fractions = static_cast<uint32_t>(ms % 1000) * 1000000u;
  return ts;
}

void TTDSContext::DecodeDate(const uint8_t* Data, TSQLTimeStamp& Stamp) {
  int64_t days = Data[0] | (Data[1] << 8) | (Data[2] << 16);
  if (days > 3652058) throw ETdsError(u"Invalid DATE value"); // past 9999-12-31
  DaysToDate(days, Stamp);
}

void TTDSContext::DecodeTimeTicks(const uint8_t* Data, int32_t Length, uint16_t Scale,
                                  TSQLTimeStamp& Stamp) {
  if (Scale > 7) throw ETdsError(Format(u"Invalid TIME scale %d", Scale));
  if (Length < 3 || Length > 5) BadLength(u"TIME", Length);
  uint64_t v = 0;
  for (int32_t i = Length; i-- > 0;)
    v = (v << 8) | Data[i];
  uint64_t ticks = v * static_cast<uint64_t>(TdsFractionDivisors[Scale]); // 100 ns units
  constexpr uint64_t day = 864000000000ull;
  if (ticks >= day) throw ETdsError(u"Invalid TIME value");
  uint64_t secs = ticks / 10000000;
  Stamp.Hour = static_cast<uint16_t>(secs / 3600);
  Stamp.Minute = static_cast<uint16_t>(secs / 60 % 60);
  Stamp.Second = static_cast<uint16_t>(secs % 60);
  Stamp.Fractions = static_cast<uint32_t>(ticks % 10000000) * 100u;
}

TSQLTimeStampOffset TTDSContext::DecodeDateTimeOffset(const uint8_t* Data, int32_t Length,
                                                      uint16_t Scale) {
  int32_t timeLen = Length - 5;
  if (timeLen < 3 || timeLen > 5) BadLength(u"DATETIMEOFFSET", Length);
  TSQLTimeStamp utc;
  DecodeDate(Data + timeLen, utc);
  DecodeTimeTicks(Data, timeLen, Scale, utc);
  int16_t offset = static_cast<int16_t>(Data[timeLen + 3] | (Data[timeLen + 4] << 8));
  if (offset < -840 || offset > 840) throw ETdsError(u"Invalid DATETIMEOFFSET value");
  // Local time = UTC + offset, whole minutes, exact (no double for the fraction).
  int64_t minutes = utc.Hour * 60 + utc.Minute + offset;
  int64_t dayShift = minutes < 0 ? -1 : (minutes >= 1440 ? 1 : 0);
  minutes -= dayShift * 1440;
  TSQLTimeStamp local = utc;
  if (dayShift != 0) {
    TDateTime d = SQLTimeStampToDateTime(TSQLTimeStamp{utc.Year, utc.Month, utc.Day}) + dayShift;
    TSQLTimeStamp x = DateTimeToSQLTimeStamp(d);
    local.Year = x.Year;
    local.Month = x.Month;
    local.Day = x.Day;
  }
  local.Hour = static_cast<uint16_t>(minutes / 60);
  local.Minute = static_cast<uint16_t>(minutes % 60);
  TSQLTimeStampOffset r;
  r.Year = local.Year;
  r.Month = local.Month;
  r.Day = local.Day;
  r.Hour = local.Hour;
  r.Minute = local.Minute;
  r.Second = local.Second;
  r.Fractions = local.Fractions;
  r.TimeZoneHour = static_cast<int16_t>(offset / 60);
  r.TimeZoneMinute = static_cast<int16_t>(offset % 60);
  return r;
}

TDecimal TTDSContext::DecodeDecimal(const uint8_t* Data, int32_t Length, uint8_t Precision,
                                    uint8_t Scale) {
  if (Length != 5 && Length != 9 && Length != 13 && Length != 17) BadLength(u"DECIMAL", Length);
  if (Precision < 1 || Precision > 38 || Scale > Precision)
    throw ETdsError(Format(u"Invalid DECIMAL precision %d and scale %d", Precision, Scale));
  TDecimal::UInt128 mag = TDecimal::MagnitudeFromBytes(Data + 1, Length - 1);
  if (mag >= TDecimal::Pow10(Precision)) throw ETdsError(u"Invalid DECIMAL value");
  return TDecimal(Data[0] == 0, mag, Scale);
}

Currency TTDSContext::DecodeMoney(const uint8_t* Data, int32_t Length) {
  if (Length == 8) {
    uint64_t hi = Le32(Data), lo = Le32(Data + 4);
    return Currency{static_cast<int64_t>((hi << 32) | lo)};
  }
  if (Length == 4) return Currency{static_cast<int32_t>(Le32(Data))};
  BadLength(u"MONEY", Length);
}

} // namespace lorq
