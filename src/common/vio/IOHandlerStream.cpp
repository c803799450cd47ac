/*
 * Lets a stream leave its network work to a handler object. TQxIOHandler supplies base versions of
 * the handler's operations, and those that need a real implementation raise. TNorwicHandler keeps
 * copies of the connection settings, gets a handle from the handler's Connect and passes it with
 * each forwarded call. While there is no handle, the forwarded calls do nothing or return zero or
 * false. Close disconnects but leaves the handle in place until the next Connect or the
 * destructor.
 */
#include "common/vio/IOHandlerStream.h"

#include <algorithm>

namespace lorq {

namespace {

// An operation that a handler class must supply and did not.
[[noreturn]] void NotOverriden(int Line) {
  // The line is that of the calling operation, passed as __LINE__, so the message shows which
  // override is lacking. The file name is plain text and has to follow a rename.
  throw EAssertionFailed(Format(u"%s (IOHandlerStream.cpp, line %d)", SNotOverriden, Line));
}

} // namespace

// ---- TQxIOHandler ---------------------------------------------------------------------------

void TQxIOHandler::SetIsSecure(TQxIOHandle*, bool) {}

// A handler without encryption can leave this pair alone: the setter ignores its value and the
// answer stays false.
bool TQxIOHandler::GetIsSecure(TQxIOHandle*) {
  return false;
}

void TQxIOHandler::Renegotiate(TQxIOHandle*) {
  NotOverriden(__LINE__);
}

void TQxIOHandler::Disconnect(TQxIOHandle*) {
  NotOverriden(__LINE__);
}

int32_t TQxIOHandler::ReadNoWait(TQxIOHandle*, uint8_t*, int32_t, int32_t) {
  NotOverriden(__LINE__);
}

int32_t TQxIOHandler::Read(TQxIOHandle*, uint8_t*, int32_t, int32_t) {
  NotOverriden(__LINE__);
}

int32_t TQxIOHandler::Write(TQxIOHandle*, const uint8_t*, int32_t, int32_t) {
  NotOverriden(__LINE__);
}

bool TQxIOHandler::WaitForData(TQxIOHandle*, int32_t) {
  NotOverriden(__LINE__);
}

int32_t TQxIOHandler::GetTimeout(TQxIOHandle*) {
  NotOverriden(__LINE__);
}

void TQxIOHandler::SetTimeout(TQxIOHandle*, int32_t) {
  NotOverriden(__LINE__);
}

void TQxIOHandler::UnRegisterClient(void* Client) {
  // Removes one entry per call, and an unknown client is ignored.
  auto it = std::find(FList.begin(), FList.end(), Client);
  if (it != FList.end()) FList.erase(it);
}

// ---- TNorwicHandler -------------------------------------------------------------------------

TNorwicHandler::TNorwicHandler(const String& Hostname, int32_t Port, TQxIOHandler* IOHandler,
                               const THttpOptions* HttpOptions, const TProxyOptions* ProxyOptions,
                               const TSSLOptions* SSLOptions, const TSSHOptions* SSHOptions,
                               TIPVersion IPVersion)
    : FIOHandler(IOHandler), FHostname(Hostname), FPort(Port), FIPVersion(IPVersion) {
  // Later calls test only the handle before they use the handler, so it must be present from the
  // start.
  LORQ_ASSERT(IOHandler != nullptr);
  if (HttpOptions) FHttpOptions.Assign(*HttpOptions);
  if (ProxyOptions) FProxyOptions.Assign(*ProxyOptions);
  if (SSLOptions) FSSLOptions.Assign(*SSLOptions);
  if (SSHOptions) FSSHOptions.Assign(*SSHOptions);
}

TNorwicHandler::~TNorwicHandler() {
  try {
    Close();
  } catch (...) {
    // A destructor must not raise; the handle goes with the stream.
  }
}

bool TNorwicHandler::GetIsSecure() {
  return FHandle ? FIOHandler->GetIsSecure(FHandle.get()) : false;
}

void TNorwicHandler::SetIsSecure(bool Value) {
  if (FHandle) FIOHandler->SetIsSecure(FHandle.get(), Value);
}

void TNorwicHandler::Renegotiate() {
  if (FHandle) FIOHandler->Renegotiate(FHandle.get());
}

int32_t TNorwicHandler::GetTimeout() {
  return FHandle ? FIOHandler->GetTimeout(FHandle.get()) : FTimeout;
}

void TNorwicHandler::SetTimeout(int32_t Value) {
  if (FHandle)
    FIOHandler->SetTimeout(FHandle.get(), Value);
  else
    FTimeout = Value;
}

void TNorwicHandler::Connect() {
  if (Abandoned()) throw SocketException(SSocketAborted);
  TNorwic::TryConnect();
  // A handle still connected is let go of properly before it is replaced.
  Close();
  // The old handle is gone before the new connection is opened. If that raises, the stream has no
  // handle and its forwarded calls return zero or false.
  FHandle.reset();
  FHandle = FIOHandler->Connect(FHostname, FPort, &FHttpOptions, &FProxyOptions, &FSSLOptions,
                                &FSSHOptions, FIPVersion);
  // Cleared only once the new handle exists, so that the next Close disconnects it.
  FDisconnected = false;
  // A value below 1 leaves the handler's own time-out as it is.
  if (FHandle && FTimeout >= 1) FIOHandler->SetTimeout(FHandle.get(), FTimeout);
}

void TNorwicHandler::Close() {
  // The exchange lets one caller through, so repeated or simultaneous calls disconnect once. The
  // flag stays set even if Disconnect raises, and the destructor does not try again.
  if (FHandle && !FDisconnected.exchange(true)) FIOHandler->Disconnect(FHandle.get());
}

int32_t TNorwicHandler::ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  return FHandle ? FIOHandler->ReadNoWait(FHandle.get(), Buffer, Offset, Count) : 0;
}

int32_t TNorwicHandler::WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  return FHandle ? FIOHandler->Write(FHandle.get(), Buffer, Offset, Count) : 0;
}

int32_t TNorwicHandler::Read(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  // Goes through the base class's Read, not the handler's.
  return FHandle ? TNorwic::Read(Buffer, Offset, Count) : 0;
}

int32_t TNorwicHandler::Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  return FHandle ? FIOHandler->Write(FHandle.get(), Buffer, Offset, Count) : 0;
}

bool TNorwicHandler::WaitForData(int32_t MillisecondsTimeout) {
  return FHandle ? FIOHandler->WaitForData(FHandle.get(), MillisecondsTimeout) : false;
}

IVyAsyncResultPtr TNorwicHandler::BeginReceive(const std::shared_ptr<TBytes>&, int32_t, int32_t,
                                               AsyncCallback, void*) {
  // Asynchronous receiving is not offered here; both halves raise whether or not there is a
  // handle.
  throw Exception(SVioError);
}

int32_t TNorwicHandler::EndReceive(const IVyAsyncResultPtr&) {
  throw Exception(SVioError);
}

} // namespace lorq
