/*
 * Carries a TDS 7 connection from PRELOGIN through optional TLS and LOGIN7 to the server's answer,
 * then keeps the state that later requests share. Contexts send and read messages through the
 * session; under MARS a context first takes a slot, which stands for one SMP session on the common
 * stream. Read and Write pick TLS or the plain transport by FEncryptionState, and the multiplexer
 * uses the same two methods, so SMP frames are encrypted whenever the connection is. FMarsLock
 * guards the slot lists. The order matters: the PRELOGIN answer settles encryption and MARS before
 * LOGIN7 is written, and SMP starts only with requests after that.
 */
#include "tds/Tds7Session.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/vio/VioOptions.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "tds/TdsSecureChannel.h"

namespace lorq {

// ---- Collations ---------------------------------------------------------------------------------

TTdsCollation TTdsCollation::FromLcid(uint32_t Lcid) {
  // The low 20 bits of the locale code go into the first two bytes and the lower half of the
  // third; 0x0409 becomes 09 04 D0 00 00. The zero last byte means that no sort id is given.
  TTdsCollation c;
  c.Bytes[0] = static_cast<uint8_t>(Lcid);
  c.Bytes[1] = static_cast<uint8_t>(Lcid >> 8);
  c.Bytes[2] = static_cast<uint8_t>(0xD0 | ((Lcid >> 16) & 0x0F));
  c.Bytes[3] = 0;
  c.Bytes[4] = 0;
  return c;
}

// Turns a bare language code into a full locale by adding the default sublanguage: 0x0007 becomes
// 0x0407, while 0x0411 stays as it is. Zero, the mark of an unknown locale, becomes 1033 (0x0409).
uint32_t NormalizeDefaultLcid(uint32_t Lcid) {
  if (Lcid == 0) return 1033;
  if ((Lcid & 0xFF00) == 0) Lcid += 0x400;
  return Lcid;
}

// The Windows locale code of a POSIX locale name such as "ja_JP.UTF-8" (0 when unknown).
static uint32_t PosixLocaleToLcid(const char* Name) {
  if (!Name) return 0;
  std::string n(Name);
  // Cuts off the code set and modifier, so "ja_JP.UTF-8" is looked up as "ja_JP". Without either,
  // find_first_of gives npos and the whole name stays.
  n = n.substr(0, n.find_first_of(".@"));
  static const std::pair<const char*, uint32_t> table[] = {
      {"en_US", 0x0409}, {"en_GB", 0x0809}, {"de_DE", 0x0407}, {"fr_FR", 0x040C}, {"es_ES", 0x0C0A},
      {"it_IT", 0x0410}, {"ja_JP", 0x0411}, {"ko_KR", 0x0412}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404},
      {"ru_RU", 0x0419}, {"pl_PL", 0x0415}, {"cs_CZ", 0x0405}, {"tr_TR", 0x041F}, {"el_GR", 0x0408},
      {"he_IL", 0x040D}, {"ar_SA", 0x0401}, {"th_TH", 0x041E}, {"vi_VN", 0x042A}, {"nl_NL", 0x0413},
      {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"sv_SE", 0x041D}, {"fi_FI", 0x040B}, {"da_DK", 0x0406},
      {"nb_NO", 0x0414}, {"hu_HU", 0x040E}, {"uk_UA", 0x0422}, {"en", 0x0009},    {"de", 0x0007},
      {"fr", 0x000C},    {"ja", 0x0011},
  };
  // The match is exact: "de_AT" does not fall back to "de" but gives 0, as do "C" and "POSIX", and
  // the caller then ends up with 1033.
  for (auto& [k, v] : table)
    if (n == k) return v;
  return 0;
}

// Worked out once, on first use, so later changes to the environment have no effect. The variables
// are tried in POSIX order of precedence, and an empty one counts as unset.
const TTdsCollation& DefaultCollation() {
  static const TTdsCollation c = [] {
    const char* lang = std::getenv("LC_ALL");
    if (!lang || !*lang) lang = std::getenv("LC_COLLATE");
    if (!lang || !*lang) lang = std::getenv("LANG");
    return TTdsCollation::FromLcid(NormalizeDefaultLcid(PosixLocaleToLcid(lang)));
  }();
  return c;
}

// ---- TTDS7Context -------------------------------------------------------------------------------

TTDS7Context::TTDS7Context(TTDSSession* Session)
    : TTDSContext(Session, std::make_unique<TTDS7PacketWriter>()) {
  TypeTable = &Tds7TypeTable();
}

// Gives up ownership of the slot, since the session's slot outlives this context and would
// otherwise keep a dangling Owner.
TTDS7Context::~TTDS7Context() {
  if (MarsSlot && FSession && FSession->IsTDS7Session())
    static_cast<TTDS7Session*>(FSession)->ReleaseMarsSlot(this, MarsSlot);
}

void TTDS7Context::AttachSession(TTDSSession* Session) {
  // The slot belongs to the old session, so it is released before the base class switches
  // FSession; afterwards the pointer must not be used with the new one.
  if (MarsSlot && FSession && FSession->IsTDS7Session())
    static_cast<TTDS7Session*>(FSession)->ReleaseMarsSlot(this, MarsSlot);
  TTDSContext::AttachSession(Session);
  MarsSlot = nullptr;
}

void TTDS7Context::SendMessage(uint8_t PacketType, uint8_t Flags) {
  PacketTypeSent = PacketType;
  // Login traffic, including the TLS handshake that TlsWrite wraps in PRELOGIN packets, travels
  // outside SMP, so these types take no slot.
  if (FSession->MultipleActiveResultSets() && PacketType != TTDSSession::PT_LOGIN7 &&
      PacketType != TTDSSession::PT_SSPI && PacketType != TTDSSession::PT_PRELOGIN) {
    if (!FSession->IsTDS7Session())
      throw ENotSupportedException(u"MARS is not available on this session");
    MarsSlot = static_cast<TTDS7Session*>(FSession)->KeepMarsSlot(this, MarsSlot);
  }
  // The slot has to be settled before this line, because SmpId() is passed along to name the SMP
  // session the packet goes out on.
  FSession->SendPacket(PacketType, Flags, *FWriteBuffer, SmpId());
  BeginAnswer();
  FLastPacket = FSession->LastPacket();
  if (MarsSlot) MarsSlot->IsFree = FLastPacket;
}

void TTDS7Context::ReadPacketHeader(int32_t& PayloadSize, bool& LastPacket) {
  FSession->ReadPacketHeader(PacketTypeReceived, PayloadSize, LastPacket, SmpId());
  // Starts the count that ReadPacketData runs down to tell when the packet is wholly read.
  FPacketLeft = PayloadSize;
  // An empty last packet gets no data read: the answer is over here.
  if (MarsSlot && LastPacket && PayloadSize == 0) MarsSlot->IsFree = true;
}

// For a last packet of 4000 bytes read as 3000 and 1000, FPacketLeft goes to 1000 and then 0, and
// the slot becomes free on the second call.
void TTDS7Context::ReadPacketData(uint8_t* Buffer, int32_t Count, bool LastPacket) {
  FSession->ReadPacketData(Buffer, Count, LastPacket, SmpId());
  FLastPacket = LastPacket;
  FPacketLeft -= Count;
  // A packet may come in pieces (across the read stream's blocks): the slot is free only once
  // the last one is wholly read, or another request could take the rest of this answer.
  if (MarsSlot) MarsSlot->IsFree = LastPacket && FPacketLeft <= 0;
}

bool TTDS7Context::IsTds72OrLater() const {
  return FSession->TdsVersion() > 0x72090001u;
}

const TEncoding& TTDS7Context::GetEncoding(const TTdsCollation& Collation) {
  // Filled on first use of a code page; entries are never removed, so a plain load serves.
  static std::array<std::atomic<const TEncoding*>, 65536> cache{};
  // The sort id is asked first and the locale is used only if it yields no code page; if neither
  // does, the default encoding serves.
  uint16_t cp = CodePageBySortId(Collation.SortId());
  if (cp == 0) cp = CodePageByLcid(static_cast<uint16_t>(Collation.LcidWord()));
  if (cp == 0) return GetDefaultEncoding();
  const TEncoding* e = cache[cp].load(std::memory_order_acquire);
  // Two threads may both miss here and look up the same page; each stores its result, which does
  // no harm. A code page that cannot be loaded is cached as the default encoding, so the failing
  // lookup is not repeated.
  if (!e) {
    try {
      e = &TEncoding::GetEncoding(cp);
    } catch (const EEncodingError&) {
      e = &GetDefaultEncoding();
    }
    cache[cp].store(e, std::memory_order_release);
  }
  return *e;
}

// ---- TLS seam -----------------------------------------------------------------------------------

namespace {
std::mutex& FactoryLock() {
  static std::mutex m;
  return m;
}
// Callers hold FactoryLock() while they touch the returned reference, since
// SetTdsSecureChannelFactory may replace the function at any time.
TTdsSecureChannelFactory& Factory() {
  static TTdsSecureChannelFactory f = DefaultTdsSecureChannelFactory();
  return f;
}
} // namespace

void SetTdsSecureChannelFactory(TTdsSecureChannelFactory F) {
  std::lock_guard<std::mutex> g(FactoryLock());
  Factory() = std::move(F);
}

const std::vector<uint8_t> TdsTlsCipherSuites = {10, 11, 12, 13, 14, 15, 16, 18, 19, 20,
                                                 21, 22, 23, 24, 27, 28, 29, 30, 31, 32,
                                                 33, 36, 37, 38, 39, 40, 41, 42};

// ---- TTDS7Session -------------------------------------------------------------------------------

TTDS7Session::TTDS7Session() : FSessionContext(std::make_unique<TTDS7Context>(this)) {
  // This is the version offered in LOGIN7; ReadLoginAck replaces it with the one the server
  // settles on.
  FTdsVersion = TDS74;
  FCollation = DefaultCollation();
}

TTDS7Session::~TTDS7Session() {
  WipeString(NewPassword);
  // The context's stream may be in the read-ahead thread's hands: stop it while both exist.
  ReadAhead().Stop();
  // The channel's callbacks reach into the context's buffers, so the channel goes before the
  // context.
  FSecureChannel.reset();
  FSessionContext.reset();
}

int32_t TTDS7Session::Read(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (FEncryptionState == TEncryptionState::esTLS && FSecureChannel) {
    // A failure inside the channel is reported through DoError like a socket error, so callers
    // meet one kind of read failure. Write lets the channel's exceptions through unchanged.
    try {
      return FSecureChannel->Read(Buffer, Offset, Count);
    } catch (const std::exception&) {
      DoError(-1, SSocketErrorOnReading, nullptr);
      return 0;
    }
  }
  return TTDSSession::Read(Buffer, Offset, Count);
}

int32_t TTDS7Session::Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (FEncryptionState == TEncryptionState::esTLS && FSecureChannel)
    return FSecureChannel->Write(Buffer, Offset, Count);
  return TTDSSession::Write(Buffer, Offset, Count);
}

void TTDS7Session::CloseTransport() {
  if (FTransport) FTransport->Close();
}

// Options or one flight of TLS handshake records: far below this even with long chains.
static constexpr int64_t MaxPreloginMessage = 1 << 20;

void TTDS7Session::FetchPreloginMessage(TTdsReadStream& Stream) {
  try {
    Stream.FetchAll(MaxPreloginMessage);
  } catch (const ETdsError&) {
    // Stopped inside the message: what follows on the wire is out of step.
    CloseTransport();
    throw;
  }
}

void TTDS7Session::Connect(const TTDSSessionSettings& Settings, bool Encrypt,
                           TTDSErrorHandler ErrorHandler, TTDSMessageHandler InfoHandler,
                           TTDSMessageHandler ErrorMessageHandler) {
  // Works on a copy, because routing overwrites the server and port and the caller's settings must
  // stay as they were.
  TTDSSessionSettings s = Settings;
  // A routed login reconnects once, to the server the first one names.
  for (int attempt = 0; attempt < 2; ++attempt) {
    FLoginAcknowledged = false;
    FServerMars = false;
    FMarsRefused = false;
    // SMP sessions of an earlier connection mean nothing on the new one.
    EndMars(false);
    TTDSSession::Connect(s, Encrypt, ErrorHandler, InfoHandler, ErrorMessageHandler);
    FServerHost = s.Server;
    try {
      if (FTdsVersion > 0x71000000u) {
        // Assumed until the answer says otherwise: a response without the encryption option then
        // counts as no encryption, and a caller who asked for it is refused below.
        FEncryptionAnswer = ENCRYPT_NOT_SUP;
        WritePrelogin(Encrypt);
        TTdsReadStream& st = FSessionContext->ReadStream();
        st.StopAndReset();
        FetchPreloginMessage(st);
        ReadPreloginResponse(st);
      } else {
        // TDS 7.0 has no PRELOGIN, so no encryption can be agreed.
        FEncryptionAnswer = ENCRYPT_NOT_SUP;
      }
      // A server that requires encryption has been recorded as ENCRYPT_ON, so it passes here and
      // also turns on TLS for callers who did not ask for it.
      if (Encrypt && FEncryptionAnswer != ENCRYPT_ON) throw ETdsError(SEncryptionNotSupported);
      // Without the server's yes to MARS the connection must not speak SMP: it would not be
      // understood.
      if (FMultipleActiveResultSets && !FServerMars) {
        if (s.MarsRequired) throw ETdsError(SMarsRefused);
        FMultipleActiveResultSets = false;
        FMarsRefused = true;
      }
      WriteLogin7(s);
      FSessionContext->ReadStream().StopAndReset();
      ReadLoginResponse(*FSessionContext);
      // The answer can end without an exception and still hold no LOGINACK; only ReadLoginAck sets
      // this flag.
      if (!FLoginAcknowledged) throw ETdsError(SNoLoginAck);
    } catch (...) {
      StopTls();
      CloseTransport();
      throw;
    }
    // The second server's own routing, if it sends one, is not followed, which rules out an
    // endless chain of redirects.
    if (!FRouting || attempt == 1) break;
    // Copied out before Disconnect, so the new address does not depend on what the teardown leaves
    // in the fields.
    String server = FRoutingServer;
    uint16_t port = FRoutingPort;
    Disconnect();
    s.Server = server;
    s.Port = port;
  }
}

// Hands out a free slot if there is one and otherwise opens a new SMP session. The multiplexer is
// made on the first request, and its callbacks go through this session's Read and Write, so frames
// pass through TLS when it is on.
TTDS7MarsSlot* TTDS7Session::AcquireMarsSlot(TTDS7Context* Context) {
  std::lock_guard<std::mutex> g(FMarsLock);
  if (!FSmp) {
    FSmpOwner = std::make_unique<TSmpMultiplexer>(
        [this](const uint8_t* B, int32_t O, int32_t C) { return Write(B, O, C); },
        [this](uint8_t* B, int32_t O, int32_t C) { return Read(B, O, C); });
    FSmp = FSmpOwner.get();
  }
  // A slot whose SMP session the server closed is of no further use.
  for (auto it = FMarsSlots.begin(); it != FMarsSlots.end();) {
    // Busy slots are left alone even if their SMP session is closed, since an answer may still be
    // being read from them.
    if ((*it)->IsFree.load(std::memory_order_acquire) &&
        !FSmp->IsOpen(static_cast<uint16_t>((*it)->SmpSessionId))) {
      RetireSlot(std::move(*it));
      it = FMarsSlots.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& slot : FMarsSlots) {
    if (slot->IsFree.load(std::memory_order_acquire)) {
      // Busy from here: no second context may take it before this one sends.
      slot->IsFree.store(false, std::memory_order_release);
      slot->Owner = Context;
      return slot.get();
    }
  }
  uint16_t sid;
  try {
    sid = FSmp->CreateSession();
  } catch (const ESmpError&) {
    if (FTransport) FTransport->Close();
    throw;
  }
  // The vector holds pointers, so the raw slot pointers kept by contexts stay valid when it grows
  // or is erased from.
  FMarsSlots.push_back(std::make_unique<TTDS7MarsSlot>(sid));
  TTDS7MarsSlot* slot = FMarsSlots.back().get();
  slot->IsFree.store(false, std::memory_order_release);
  slot->Owner = Context;
  return slot;
}

// Lets a context go on with the slot it has while that is still its own and its SMP session is
// open; otherwise it gets another. The Owner test also catches stale pointers from before EndMars,
// because retired slots have no owner.
TTDS7MarsSlot* TTDS7Session::KeepMarsSlot(TTDS7Context* Context, TTDS7MarsSlot* Current) {
  {
    std::lock_guard<std::mutex> g(FMarsLock);
    if (Current && Current->Owner == Context) {
      if (FSmp && FSmp->IsOpen(static_cast<uint16_t>(Current->SmpSessionId))) {
        Current->IsFree.store(false, std::memory_order_release);
        return Current;
      }
      // The server ended this SMP session (its id may come back for a new one).
      for (auto it = FMarsSlots.begin(); it != FMarsSlots.end(); ++it) {
        if (it->get() == Current) {
          RetireSlot(std::move(*it));
          FMarsSlots.erase(it);
          break;
        }
      }
    }
  }
  // Called after the block above has let go of FMarsLock: AcquireMarsSlot locks it again, and a
  // std::mutex locked twice by one thread would deadlock.
  return AcquireMarsSlot(Context);
}

void TTDS7Session::ReleaseMarsSlot(TTDS7Context* Context, TTDS7MarsSlot* Slot) {
  // A free slot may have been given to another context while this one still pointed to it, so
  // Owner is cleared only if it is still this context.
  std::lock_guard<std::mutex> g(FMarsLock);
  // A slot left in the middle of an answer keeps that answer's rest: it stays busy for good.
  if (Slot->Owner == Context) Slot->Owner = nullptr;
}

// The caller must hold FMarsLock. The slot is kept rather than deleted because a context may still
// hold its pointer and write IsFree through it; Acquire searches FMarsSlots alone, so such a write
// cannot bring it back into use.
void TTDS7Session::RetireSlot(std::unique_ptr<TTDS7MarsSlot> Slot) {
  Slot->IsFree.store(false, std::memory_order_release);
  Slot->Owner = nullptr;
  FRetiredSlots.push_back(std::move(Slot));
}

// SayGoodbye sends a FIN for each SMP session and needs a stream that can still be written;
// Connect passes false because it is leaving the old stream behind. Slots are retired in both
// cases.
void TTDS7Session::EndMars(bool SayGoodbye) {
  std::lock_guard<std::mutex> g(FMarsLock);
  for (auto& slot : FMarsSlots)
    RetireSlot(std::move(slot));
  FMarsSlots.clear();
  if (FSmpOwner && SayGoodbye) FSmpOwner->CloseAll();
  FSmp = nullptr;
  FSmpOwner.reset();
}

void TTDS7Session::Disconnect() {
  std::exception_ptr failure;
  // The FINs go out first, while TLS and the transport still stand. A failure in StopTls is held
  // back so that the base class still disconnects, and is raised afterwards.
  EndMars(true);
  try {
    StopTls();
  } catch (...) {
    failure = std::current_exception();
  }
  TTDSSession::Disconnect();
  if (failure) std::rethrow_exception(failure);
}

void TTDS7Session::WritePrelogin(bool Encrypt) {
  TTdsWriteBuffer& w = FSessionContext->WriteBuffer();
  w.Clear();
  w.Advance(HeaderSize);
  const bool mars = FTdsVersion >= TDS72;
  const AnsiString instance = StringToUtf8(FInstanceName);
  // These must match the bytes written after the table: version 4 + 2, encryption 1, instance name
  // with its zero byte, thread id 4, MARS 1.
  const uint16_t lengths[5] = {6, 1, static_cast<uint16_t>(instance.size() + 1), 4, 1};
  const int options = mars ? 5 : 4;
  // Each table entry takes 5 bytes and the end mark 1, so the data starts at 26 with MARS and 21
  // without. With MARS and an empty instance name the offsets are 26, 32, 33, 34 and 38. They
  // count from the end of the packet header.
  uint16_t offset = static_cast<uint16_t>(options * 5 + 1);
  for (int i = 0; i < options; ++i) {
    w.WriteUInt8(static_cast<uint8_t>(i));
    // PRELOGIN numbers are big-endian, unlike most of TDS, hence the swaps.
    w.WriteUInt16(SwapBytes(offset));
    w.WriteUInt16(SwapBytes(lengths[i]));
    offset = static_cast<uint16_t>(offset + lengths[i]);
  }
  w.WriteUInt8(0xFF);
  w.WriteUInt32(SwapBytes(mars ? Tds72ClientVersion : Tds7ClientVersion));
  w.WriteUInt16(0);
  w.WriteUInt8(Encrypt ? ENCRYPT_ON : ENCRYPT_OFF);
  w.WriteAnsiText(instance);
  w.WriteUInt8(0);
  w.WriteUInt32(0);
  if (mars) w.WriteUInt8(FMultipleActiveResultSets ? 1 : 0);
  FSessionContext->SendMessage(PT_PRELOGIN, 0);
}

// Walks the option table in order and peeks ahead at the first data byte of the options it needs,
// so the read position stays in the table. It relies on the stream starting at the first byte of
// the message.
void TTDS7Session::ReadPreloginResponse(TTdsReadStream& Stream) {
  while (Stream.Position() < Stream.Size()) {
    uint8_t token = Stream.ReadUInt8();
    if (token == 0xFF) break;
    uint16_t offset = SwapBytes(Stream.ReadUInt16());
    uint16_t length = SwapBytes(Stream.ReadUInt16());
    if (token > 5) break;
    if (length == 0) {
      LORQ_ASSERT(token != 1 && token != 2);
      continue;
    }
    if (token != 1 && token != 2 && token != 4) continue;
    // An option's data lies after the table: an offset pointing back into it is malformed.
    if (offset < Stream.Position()) throw ETdsError(u"Invalid PRELOGIN response");
    uint8_t first;
    // Offsets count from the start of the message and Peek from the current position. With two
    // options the table takes 11 bytes and the 6 version bytes follow, so encryption lies at 17;
    // after its entry the position is 10 and the peek is 7 ahead.
    Stream.Peek(&first, 1, static_cast<int32_t>(offset - Stream.Position()));
    if (token == 4) {
      FServerMars = first == 1;
    } else if (token == 1) {
      switch (first) {
      case ENCRYPT_OFF:
        FEncryptionAnswer = ENCRYPT_OFF;
        break;
      case ENCRYPT_ON:
        FEncryptionAnswer = ENCRYPT_ON;
        break;
      case ENCRYPT_NOT_SUP:
        FEncryptionAnswer = ENCRYPT_NOT_SUP;
        break;
      case ENCRYPT_REQ:
        FEncryptionAnswer = ENCRYPT_ON;
        break;
      default:
        break;
      }
    } else if (first == 1) {
      // Only option 2 gets here: a first byte of 1 means that the server runs under another
      // instance name than the one asked for.
      CloseTransport();
      throw ETdsError(String(SInstOptMismatch) + FInstanceName);
    }
  }
}

String TTDS7Session::ProgramFileName() {
  char path[4096];
  // readlink adds no terminating zero, so one byte is kept back for it.
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return String();
  path[n] = 0;
  const char* base = std::strrchr(path, '/');
  return Utf8ToString(base ? base + 1 : path);
}

String TTDS7Session::ClientHostName() {
  String name;
  if (const char* env = std::getenv("COMPUTERNAME"); env && *env) {
    name = Utf8ToString(env);
  } else {
    char host[256] = {};
    if (::gethostname(host, sizeof(host) - 1) == 0) name = Utf8ToString(host);
  }
  // An overlong host name is cut rather than refused as the other login fields are, since the user
  // did not choose it for this login.
  if (name.size() > 128) name.resize(128);
  return name;
}

namespace {

constexpr int32_t Login7FixedSize = 94;
// Counted in UTF-16 units. Nine fields can carry text, so the message ends at 94 + 9 * 256 = 2398
// at most, well within the 16-bit offsets.
constexpr size_t MaxLoginField = 128;

void CheckLength(const Char* Fmt, const String& Value) {
  if (Value.size() > MaxLoginField) throw ETdsError(Format(Fmt, Value, int32_t(MaxLoginField)));
}

} // namespace

void TTDS7Session::WriteLogin7(const TTDSSessionSettings& S) {
  const String appName = S.ApplicationName.empty() ? ProgramFileName() : S.ApplicationName;
  const String serverName = S.InstanceName.empty() ? S.Server : S.Server + u"\\" + S.InstanceName;
  const bool changePassword = FTdsVersion >= TDS72;
  CheckLength(u"UserName %s length exceeds maxlength %d", S.UserName);
  // The message leaves out the value, so that no password ends up in an error text or log.
  if (S.Password.size() > MaxLoginField)
    throw ETdsError(Format(u"Password length exceeds maxlength %d", int32_t(MaxLoginField)));
  CheckLength(u"AppName %s length exceeds maxlength %d", appName);
  CheckLength(u"ServerName %s length exceeds maxlength %d", serverName);
  CheckLength(u"CltIntName %s length exceeds maxlength %d", ClientInterfaceName);
  CheckLength(u"Language %s length exceeds maxlength %d", S.Language);
  CheckLength(u"Database %s length exceeds maxlength %d", S.Database);
  // Checked with the others so that nothing is started for a login that cannot be sent.
  if (changePassword && NewPassword.size() > MaxLoginField)
    throw ETdsError(Format(u"NewPassword length exceeds maxlength %d", int32_t(MaxLoginField)));

  // Both ENCRYPT_OFF and ENCRYPT_ON come below ENCRYPT_NOT_SUP. With OFF, TLS covers just the
  // login message and is stopped again at the end. The handshake uses the same write buffer, so
  // the message can be built only after it.
  if (FEncryptionAnswer < ENCRYPT_NOT_SUP) StartTls();
  TTdsWriteBuffer& w = FSessionContext->WriteBuffer();
  try {
    w.Clear();
    w.Advance(HeaderSize);
    w.Advance(Login7FixedSize);
    uint8_t fixed[Login7FixedSize] = {};
    auto put32 = [&](int at, uint32_t v) { std::memcpy(fixed + at, &v, 4); };
    auto put16 = [&](int at, uint16_t v) { std::memcpy(fixed + at, &v, 2); };
    put32(4, FTdsVersion);
    put32(8, FPacketSize);
    put32(12, 0x0683F2F8);
    fixed[24] = 0xE0;
    fixed[25] =
        static_cast<uint8_t>(0x01 | (FIntegratedSecurity ? 0x80 : 0) | (OdbcFlag ? 0x02 : 0));
    fixed[26] = FReadOnlyIntent && FTdsVersion >= TDS74 ? 0x20 : 0;
    // Without the change-password bit a server ignores the new password it is sent.
    fixed[27] = changePassword && !NewPassword.empty() ? 0x01 : 0;
    uint16_t dataOffset = Login7FixedSize;
    // Records offset and length at the given place in the fixed part and appends the text. Lengths
    // are in characters, offsets in bytes from the start of the LOGIN7 data: a 4-character host
    // name is entered as 94 and 4, and the next field starts at 102.
    auto field = [&](int at, StringView text, bool secret = false) {
      put16(at, dataOffset);
      put16(at + 2, static_cast<uint16_t>(text.size()));
      int32_t start = w.WritePosition();
      w.WriteUnicodeText(text);
      if (secret) {
        // Each byte's halves swapped, then xor 0xA5, as LOGIN7 carries passwords.
        uint8_t* p = w.GetData() + start;
        // The pointer is taken after the text is written, since writing may move the buffer. For
        // "a", the bytes 61 00 become B3 A5.
        for (int32_t i = 0; i < w.WritePosition() - start; ++i)
          p[i] = static_cast<uint8_t>(((p[i] << 4) | (p[i] >> 4)) ^ 0xA5);
      }
      dataOffset = static_cast<uint16_t>(dataOffset + text.size() * 2);
    };
    field(36, ClientHostName());
    if (S.IntegratedSecurity || FIntegratedSecurity)
      throw ETdsError(SWindowsAuthenticationNotSupported);
    field(40, S.UserName);
    field(44, S.Password, true);
    field(48, appName);
    field(52, serverName);
    field(56, u"");
    field(60, ClientInterfaceName);
    field(64, S.Language);
    field(68, S.Database);
    field(78, u""); // SSPI
    field(82, u""); // AtchDBFile
    if (changePassword) field(86, NewPassword, true);
    // Offsets count from the message's first byte, so the end of the last field is also the total
    // length. The fixed part goes into its reserved space last, once the offsets are known.
    put32(0, dataOffset);
    w.WriteBytesAt(fixed, Login7FixedSize, HeaderSize);
    try {
      FSessionContext->SendMessage(PT_LOGIN7, 0);
    } catch (...) {
      std::memset(w.GetData(), 0, w.WritePosition());
      throw;
    }
    // The buffer held the (only disguised) passwords.
    std::memset(w.GetData(), 0, w.WritePosition());
    w.Clear();
  } catch (...) {
    if (FEncryptionAnswer == ENCRYPT_OFF && FEncryptionState == TEncryptionState::esTLS) StopTls();
    throw;
  }
  if (FEncryptionAnswer == ENCRYPT_OFF && FEncryptionState == TEncryptionState::esTLS) StopTls();
}

bool TTDS7Session::QueryValidation() const {
  return !FTrustServerCertificate && FEncryptionAnswer != ENCRYPT_OFF;
}

// Runs the handshake with FEncryptionState still esNone, which makes TlsWrite and TlsRead wrap the
// records in PRELOGIN packets. The state changes only after Connect succeeds; from then on the
// records go straight to the transport.
void TTDS7Session::StartTls() {
  FSessionContext->ReadStream().StopAndReset();
  TTdsSecureChannelFactory factory;
  {
    // Copied under the lock and called outside it, so a slow handshake does not hold up other
    // sessions.
    std::lock_guard<std::mutex> g(FactoryLock());
    factory = Factory();
  }
  // Encryption that was agreed must not be skipped: without a TLS client the login stops here.
  if (!factory) throw ETdsError(SNoTlsClient);
  TTdsTlsRequest r;
  r.CipherSuites = TdsTlsCipherSuites;
  r.ServerName = FServerHost;
  r.Validate = QueryValidation();
  r.TimeoutMs = FTransport ? SecondsToWaitMs(FTransport->GetTimeout()) : 0;
  r.WriteData = [this](const uint8_t* b, int32_t o, int32_t c) { return TlsWrite(b, o, c); };
  r.ReadData = [this](uint8_t* b, int32_t o, int32_t c) { return TlsRead(b, o, c); };
  r.Close = [this] {
    CloseTransport();
    throw ETdsError(SSslError);
  };
  std::unique_ptr<ITdsSecureChannel> channel = factory(r);
  channel->Connect();
  FSecureChannel = std::move(channel);
  FEncryptionState = TEncryptionState::esTLS;
}

// Does nothing harmful when TLS is not running, so the failure paths and Disconnect call it
// without asking.
void TTDS7Session::StopTls() {
  FEncryptionState = TEncryptionState::esNone;
  FSecureChannel.reset();
}

int32_t TTDS7Session::TlsWrite(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (FEncryptionState == TEncryptionState::esNone) {
    TTdsWriteBuffer& w = FSessionContext->WriteBuffer();
    w.Clear();
    w.Advance(HeaderSize);
    w.WriteBytes(Buffer + Offset, Count);
    FSessionContext->SendMessage(PT_PRELOGIN, 0);
    return Count;
  }
  if (!FTransport) {
    DoError(-1, SSocketErrorOnWriting, nullptr);
    return 0;
  }
  int32_t n = FTransport->Write(Buffer, Offset, Count);
  // The channel expects whole records on the wire, so a short write is reported as an error.
  if (n < Count) DoError(FTransport->LastErrorCode(), FTransport->LastError(), nullptr);
  return n;
}

int32_t TTDS7Session::TlsRead(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (FEncryptionState == TEncryptionState::esTLS)
    return FTransport ? FTransport->Read(Buffer, Offset, Count) : 0;
  TTdsReadStream& s = FSessionContext->ReadStream();
  // A new message is fetched only once the last one is used up, as the TLS client may ask for less
  // than a message holds: from 1500 bytes a request for 5 gives 5, and one for 4096 then gives the
  // other 1495.
  if (s.Position() >= s.Size()) {
    s.StopAndReset();
    FSessionContext->BeginAnswer();
    FetchPreloginMessage(s);
  }
  int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, s.Size() - s.Position()));
  if (n > 0) s.Read(Buffer + Offset, n);
  return n;
}

void TTDS7Session::ReadLoginAck(TTdsReadStream& S) {
  S.Skip(1);
  // The version is sent big-endian here, though LOGIN7 carries it little-endian.
  uint32_t v = SwapBytes(S.ReadUInt32());
  switch (v) {
  case 0x07000000:
    v = TDS70;
    break;
  case 0x07010000:
    v = TDS71rev1;
    break; // 7.1 in the old numbering: collations are there
  case TDS70:
  case TDS71rev1:
  case TDS72:
  case TDS73A:
  case TDS73B:
  case TDS74:
    break;
  default:
    throw ETdsError(Format(SUnknownServerProtocolVersion, v));
  }
  // From here on the version checks follow what the server acknowledged, not what was offered.
  FTdsVersion = v;
  FLoginAcknowledged = true;
  String prog = S.ReadBVarText(false);
  uint8_t major = S.ReadUInt8(), minor = S.ReadUInt8();
  uint8_t hi = S.ReadUInt8(), lo = S.ReadUInt8();
  // The build number has its high byte first: 0x07 and 0xD0 give 2000.
  int build = hi * 256 + lo;
  if (OnLoginInfo)
    OnLoginInfo({Variant(prog), Variant(Format(u"%d.%d.%d", major, minor, build)),
                 Variant(int32_t(major)), Variant(int32_t(minor))});
}

namespace {

// A descriptor is either empty, read as 0 for no transaction, or exactly 8 bytes.
int64_t ReadDescriptor(TTdsReadStream& S) {
  uint8_t len = S.ReadUInt8();
  LORQ_ASSERT(len == 0 || len == 8);
  return len == 8 ? S.ReadInt64() : 0;
}

} // namespace

void TTDS7Session::ReadEnvChange(TTdsReadStream& S) {
  uint8_t type = S.ReadUInt8();
  // The new value comes before the old one on the wire. Both are read even without a handler, to
  // move the stream past them.
  auto texts = [&](const TTDSNotifyHandler& h) {
    String now = S.ReadBVarText(false);
    String old = S.ReadBVarText(false);
    if (h) h({Variant(now), Variant(old)});
    return now;
  };
  switch (type) {
  case 1:
    texts(OnDatabase);
    break;
  case 2:
    texts(OnLanguage);
    break;
  case 3:
    texts(OnCharset);
    break;
  case 4: {
    String now = S.ReadBVarText(false);
    String old = S.ReadBVarText(false);
    int32_t size;
    // Text that is no positive number leaves the packet size unchanged, though the handler is
    // still told.
    if (TryStrToInt(now, size) && size >= 1) {
      // Packet lengths are 16-bit and the server's valid range is 512-32767: anything else
      // would be cut or break the framing.
      if (size < 512 || size > 32767) throw ETdsError(Format(SInvalidPacketSizeChange, now));
      FPacketSize = static_cast<uint16_t>(size);
    }
    if (OnPacketSize) OnPacketSize({Variant(now), Variant(old)});
    break;
  }
  case 7: {
    TBytes now = S.ReadBVarBytes();
    TBytes old = S.ReadBVarBytes();
    LORQ_ASSERT(now.size() >= 4);
    // The reverse of FromLcid: the bytes 09 04 D0 give 0x00409, as the upper half of the third
    // byte holds flags.
    uint32_t lcid = now[0] | (now[1] << 8) | ((now[2] & 0x0F) << 16);
    FCollation = TTdsCollation::FromLcid(lcid);
    FCodePage = CodePageByLcid(static_cast<uint16_t>(lcid));
    if (OnCollation) OnCollation({Variant(now), Variant(old)});
    break;
  }
  case 8:
  case 11: {
    int64_t now = ReadDescriptor(S);
    ReadDescriptor(S);
    // A started transaction's descriptor goes to the object set by SetTransactionDescriptor, or to
    // the session itself if there is none; it is kept in one place only.
    if (FTransactionDescriptor) {
      FTransactionDescriptor->Descriptor = now;
      FTransactionValue = 0;
    } else {
      FTransactionValue = now;
    }
    break;
  }
  case 9:
  case 10:
  case 12:
  case 17: {
    // The transaction is over: both values are read past, and the descriptor object is zeroed and
    // let go, so a later transaction needs SetTransactionDescriptor again.
    ReadDescriptor(S);
    ReadDescriptor(S);
    FTransactionValue = 0;
    if (FTransactionDescriptor) {
      FTransactionDescriptor->Descriptor = 0;
      FTransactionDescriptor->OutstandingRequestCount = 0;
      FTransactionDescriptor = nullptr;
    }
    break;
  }
  case 20: {
    uint16_t len = S.ReadUInt16();
    if (len == 0) break;
    // Protocol 0 is TCP, the only one accepted. The numbers here are little-endian, so they are
    // not swapped.
    if (S.ReadUInt8() != 0) throw ETdsError(SRoutingProtocol);
    uint16_t port = S.ReadUInt16();
    if (port == 0) throw ETdsError(SRoutingPort);
    FRoutingServer = S.ReadUSVarText(false);
    FRoutingPort = port;
    // Set only after the whole address has been read; Connect acts on it once the login answer is
    // finished.
    FRouting = true;
    break;
  }
  default:
    break;
  }
}

void TTDS7Session::ReadSspi(TTdsReadStream&, int32_t) {}

void TTDS7Session::SetTransactionDescriptor(TTDS7TransactionDescriptor* D) {
  // Changes the pointer only between null and set: while one descriptor is in place another is
  // ignored, and null must be passed first to replace it.
  if ((FTransactionDescriptor == nullptr) != (D == nullptr)) FTransactionDescriptor = D;
}

} // namespace lorq
