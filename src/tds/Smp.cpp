#include "tds/Smp.h"

#include <algorithm>
#include <cstring>

namespace lorq {

namespace {
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t Get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
} // namespace

void TSmpHeader::Encode(uint8_t* Out) const {
  Out[0] = SMID;
  Out[1] = Flags;
  Put16(Out + 2, SID);
  Put32(Out + 4, Length);
  Put32(Out + 8, SeqNum);
  Put32(Out + 12, Wndw);
}

TSmpHeader TSmpHeader::Decode(const uint8_t* In) {
  TSmpHeader h;
  h.SMID = In[0];
  h.Flags = In[1];
  h.SID = static_cast<uint16_t>(In[2] | (In[3] << 8));
  h.Length = Get32(In + 4);
  h.SeqNum = Get32(In + 8);
  h.Wndw = Get32(In + 12);
  return h;
}

// ---- TSmpSession --------------------------------------------------------------------------------

TSmpSession::TSmpSession(uint16_t SID, TSmpMultiplexer* Owner) : FOwner(Owner), FSID(SID) {}

TSmpHeader TSmpSession::BuildHeader(uint8_t Flags, int32_t DataLength) {
  if (Flags == TSmpHeader::DATA) ++FSendSequence;
  TSmpHeader h;
  h.Flags = Flags;
  h.SID = FSID;
  h.Length = static_cast<uint32_t>(DataLength) + TSmpHeader::Size;
  h.SeqNum = FSendSequence;
  h.Wndw = FReceiveWindow;
  FLastAnnouncedWindow = FReceiveWindow;
  return h;
}

void TSmpSession::SendControl(uint8_t Flags) {
  uint8_t b[TSmpHeader::Size];
  TSmpHeader h = BuildHeader(Flags, 0);
  h.Encode(b);
  Send(b, h);
}

void TSmpSession::Send(const uint8_t* Packet, const TSmpHeader& Header) {
  if (Header.Flags == TSmpHeader::DATA) {
    // The server takes DATA up to the window it last announced; until it opens the window
    // further, its frames (for any session) are read and dispatched.
    while (HighWaterForSend() < Header.SeqNum) {
      TLockGuard g(FOwner->FLock);
      if (HighWaterForSend() >= Header.SeqNum) break;
      FOwner->PumpOne();
      if (State() != TSmpSessionState::ssOpen) throw ESmpError(SSessionNotEstablished);
    }
  }
  FOwner->WriteRaw(Packet, static_cast<int32_t>(Header.Length));
}

void TSmpSession::SendSyn() {
  if (State() != TSmpSessionState::ssClosed) throw ESmpError(SSessionEstablished);
  SendControl(TSmpHeader::SYN);
  SetState(TSmpSessionState::ssOpen);
}

void TSmpSession::SendFin() {
  TSmpSessionState s = State();
  if (s != TSmpSessionState::ssOpen && s != TSmpSessionState::ssClosedByServer)
    throw ESmpError(SSessionNotEstablished);
  SendControl(TSmpHeader::FIN);
  SetState(s == TSmpSessionState::ssClosedByServer ? TSmpSessionState::ssClosed
                                                   : TSmpSessionState::ssClosedByUs);
  TBytes().swap(FSendBuffer);
}

void TSmpSession::Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (State() != TSmpSessionState::ssOpen) throw ESmpError(SSessionNotEstablished);
  if (Count <= 0) return;
  LORQ_ASSERT(static_cast<uint32_t>(Count) <= TSmpHeader::MaxLength - TSmpHeader::Size);
  size_t need = static_cast<size_t>(Count) + TSmpHeader::Size;
  if (FSendBuffer.size() < need) FSendBuffer.resize(need);
  TSmpHeader h = BuildHeader(TSmpHeader::DATA, Count);
  h.Encode(FSendBuffer.data());
  std::memcpy(FSendBuffer.data() + TSmpHeader::Size, Buffer + Offset, Count);
  Send(FSendBuffer.data(), h);
}

void TSmpSession::SendAckIfNeeded() {
  if (State() == TSmpSessionState::ssOpen && FReceiveWindow - FLastAnnouncedWindow >= 2)
    SendControl(TSmpHeader::ACK);
}

int32_t TSmpSession::Read(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  LORQ_ASSERT(Count >= 0);
  if (Count == 0) return 0;
  // One reader pumps at a time; data for other sessions is queued on them meanwhile.
  TLockGuard g(FOwner->FLock);
  const uint32_t window = FReceiveWindow;
  int32_t result;
  if (FChunks.empty()) {
    FPendingBuffer = Buffer + Offset;
    FPendingCount = Count;
    FPendingDelivered = 0;
    struct Clear {
      TSmpSession& S;
      ~Clear() {
        S.FPendingBuffer = nullptr;
        S.FPendingCount = S.FPendingDelivered = 0;
      }
    } clear{*this};
    while (State() == TSmpSessionState::ssOpen && FPendingDelivered == 0)
      FOwner->PumpOne();
    result = FPendingDelivered;
  } else {
    TSmpChunk& c = *FChunks.back();
    result = std::min<int32_t>(Count, static_cast<int32_t>(c.Data.size()) - c.Offset);
    std::memcpy(Buffer + Offset, c.Data.data() + c.Offset, result);
    c.Offset += result;
    FHeldBytes -= result;
    if (c.Offset == static_cast<int32_t>(c.Data.size())) {
      FChunks.pop_back();
      // The frame is read to its end: the server may send one more.
      ++FReceiveWindow;
    }
  }
  if (FReceiveWindow != window) SendAckIfNeeded();
  return result;
}

void TSmpSession::ProcessPacket(const TSmpHeader& H) {
  TSmpSessionState s = State();
  if (s == TSmpSessionState::ssClosedByServer || s == TSmpSessionState::ssClosed)
    throw ESmpError(SSessionNotEstablished);
  if (H.SMID != TSmpHeader::SMID_VALUE) throw ESmpError(SSMIDNotValid);
  if (H.SID != FSID) throw ESmpError(SSIDNotValid);
  if (H.Wndw < HighWaterForSend()) throw ESmpError(SHighWaterForSendNotValid);
  FHighWaterForSend.store(H.Wndw, std::memory_order_release);
  switch (H.Flags) {
  case TSmpHeader::ACK:
  case TSmpHeader::FIN:
    if (H.Length != TSmpHeader::Size) throw ESmpError(SLengthNotValid);
    if (H.SeqNum != FReceiveSequence) throw ESmpError(SSequenceNotValid);
    if (H.Flags == TSmpHeader::FIN) {
      if (s == TSmpSessionState::ssClosedByUs) {
        SetState(TSmpSessionState::ssClosed);
      } else {
        SetState(TSmpSessionState::ssClosedByServer);
        SendFin();
      }
    }
    break;
  case TSmpHeader::DATA: {
    if (H.Length < TSmpHeader::Size || H.Length > TSmpHeader::MaxLength)
      throw ESmpError(SLengthNotValid);
    if (H.SeqNum != FReceiveSequence + 1 || H.SeqNum > FReceiveWindow)
      throw ESmpError(SSequenceNotValid);
    ++FReceiveSequence;
    int32_t left = static_cast<int32_t>(H.Length) - TSmpHeader::Size;
    if (FPendingBuffer) {
      int32_t n = std::min(left, FPendingCount - FPendingDelivered);
      if (n > 0) {
        FOwner->ReadRaw(FPendingBuffer + FPendingDelivered, n);
        FPendingDelivered += n;
        left -= n;
      }
    }
    if (left > 0) {
      auto c = std::make_unique<TSmpChunk>();
      c->Data.resize(left);
      FOwner->ReadRaw(c->Data.data(), left);
      FChunks.push_front(std::move(c));
      FHeldBytes += left;
    } else {
      // Nothing of the frame is held: it counts as read.
      ++FReceiveWindow;
    }
    break;
  }
  default:
    throw ESmpError(SFlagNotValid);
  }
}

// ---- TSmpMultiplexer ----------------------------------------------------------------------------

TSmpMultiplexer::TSmpMultiplexer(TSmpWriteCallback WriteCallback, TSmpReadCallback ReadCallback)
    : FWrite(std::move(WriteCallback)), FRead(std::move(ReadCallback)) {
  if (!FWrite || !FRead) throw ESmpError(SInvalidDataCallbacks);
}

TSmpMultiplexer::~TSmpMultiplexer() = default;

void TSmpMultiplexer::Fail(const Exception& E) {
  {
    std::lock_guard<std::mutex> g(FFailureLock);
    if (!FFailure) FFailure = E.Clone();
  }
  FBroken.store(true, std::memory_order_release);
  E.Raise();
  throw; // not reached: Raise throws E's own type
}

void TSmpMultiplexer::CheckBroken() {
  if (!Broken()) return;
  std::unique_ptr<Exception> e;
  {
    std::lock_guard<std::mutex> g(FFailureLock);
    e = FFailure->Clone();
  }
  e->Raise();
}

size_t TSmpMultiplexer::SessionCount() {
  TLockGuard g(FLock);
  return FSessions.size();
}

bool TSmpMultiplexer::IsOpen(uint16_t SID) {
  TLockGuard g(FLock);
  for (auto& s : FSessions)
    if (s->SID() == SID) return s->State() == TSmpSessionState::ssOpen;
  return false;
}

uint16_t TSmpMultiplexer::CreateSession(const std::vector<uint16_t>& Held) {
  TLockGuard g(FLock);
  CheckBroken();
  std::vector<uint16_t> taken(Held);
  for (auto& s : FSessions)
    taken.push_back(s->SID());
  std::sort(taken.begin(), taken.end());
  uint32_t id = 0;
  for (uint16_t t : taken) {
    if (t > id) break;
    if (t == id) ++id;
  }
  if (id >= 65535) throw ESmpError(SNumberOfOpenSessionsExceeded);
  const auto sid = static_cast<uint16_t>(id);
  auto s = std::make_shared<TSmpSession>(sid, this);
  s->SendSyn();
  FEnded.erase(std::remove(FEnded.begin(), FEnded.end(), sid), FEnded.end());
  auto at = std::lower_bound(
      FSessions.begin(), FSessions.end(), sid,
      [](const std::shared_ptr<TSmpSession>& x, uint16_t v) { return x->SID() < v; });
  FSessions.insert(at, std::move(s));
  return sid;
}

void TSmpMultiplexer::CloseAll() {
  TLockGuard g(FLock);
  try {
    for (auto& s : FSessions)
      s->SendFin();
  } catch (...) {
    // A session that can no longer say goodbye ends the round; all are freed below anyway.
  }
  FSessions.clear();
  FEnded.clear();
}

std::shared_ptr<TSmpSession> TSmpMultiplexer::Find(uint16_t SID) {
  TLockGuard g(FLock);
  auto it = std::lower_bound(
      FSessions.begin(), FSessions.end(), SID,
      [](const std::shared_ptr<TSmpSession>& s, uint16_t id) { return s->SID() < id; });
  if (it == FSessions.end() || (*it)->SID() != SID) throw ESmpError(SSessionIdNotFound);
  return *it;
}

TSmpSession& TSmpMultiplexer::FindSession(uint16_t SID) {
  return *Find(SID);
}

void TSmpMultiplexer::Remove(const TSmpSession& Session) {
  TLockGuard g(FLock);
  auto it =
      std::find_if(FSessions.begin(), FSessions.end(),
                   [&](const std::shared_ptr<TSmpSession>& s) { return s.get() == &Session; });
  if (it != FSessions.end()) FSessions.erase(it);
}

void TSmpMultiplexer::RemoveClosed(TSmpSession& Session) {
  // Data the server sent before its FIN is still the reader's: the session goes once it is read.
  if (Session.State() != TSmpSessionState::ssClosed || !Session.FChunks.empty()) return;
  TLockGuard g(FLock);
  Remove(Session);
  if (std::find(FEnded.begin(), FEnded.end(), Session.SID()) == FEnded.end())
    FEnded.push_back(Session.SID());
}

void TSmpMultiplexer::CloseSession(uint16_t SID) {
  TLockGuard g(FLock);
  std::shared_ptr<TSmpSession> s = Find(SID);
  s->SendFin();
  RemoveClosed(*s);
}

void TSmpMultiplexer::Write(uint16_t SID, const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  CheckBroken();
  std::shared_ptr<TSmpSession> s = Find(SID);
  s->Write(Buffer, Offset, Count);
}

int32_t TSmpMultiplexer::Read(uint16_t SID, uint8_t* Buffer, int32_t Offset, int32_t Count) {
  TLockGuard g(FLock);
  CheckBroken();
  if (std::find(FEnded.begin(), FEnded.end(), SID) != FEnded.end()) return 0;
  std::shared_ptr<TSmpSession> s = Find(SID);
  int32_t n = s->Read(Buffer, Offset, Count);
  RemoveClosed(*s);
  return n;
}

void TSmpMultiplexer::PumpOne() {
  TLockGuard g(FLock);
  CheckBroken();
  try {
    uint8_t b[TSmpHeader::Size];
    ReadRaw(b, TSmpHeader::Size);
    TSmpHeader h = TSmpHeader::Decode(b);
    // Garbage in place of a header names no real session: say what is wrong with it.
    if (h.SMID != TSmpHeader::SMID_VALUE) throw ESmpError(SSMIDNotValid);
    std::shared_ptr<TSmpSession> s = Find(h.SID);
    s->ProcessPacket(h);
    // A session closed both ways goes now, not when it is next read; whoever is using it
    // keeps its own reference until done.
    RemoveClosed(*s);
  } catch (const Exception& e) {
    // Whatever was left unread of the frame puts the stream out of step for good.
    Fail(e);
  }
}

void TSmpMultiplexer::WriteRaw(const uint8_t* Buffer, int32_t Count) {
  CheckBroken();
  bool ok = false;
  try {
    std::lock_guard<std::mutex> g(FWriteLock);
    ok = FWrite(Buffer, 0, Count) == Count;
  } catch (const Exception& e) {
    Fail(e);
  }
  if (!ok) Fail(ESmpError(u"Write error"));
}

void TSmpMultiplexer::ReadRaw(uint8_t* Buffer, int32_t Count) {
  TLockGuard g(FLock);
  int32_t got = 0;
  while (got < Count) {
    int32_t n = FRead(Buffer, got, Count - got);
    if (n <= 0) throw ESmpError(u"Read error");
    got += n;
  }
}

} // namespace lorq
