#include "common/vio/platform/NorwicSocket.h"

#include <sys/socket.h>

#include <cerrno>

#include "common/vio/TcpStream.h"

namespace lorq {

namespace {

[[noreturn]] void RaiseSettingOptions() {
  int code = GetSocketError();
  throw SocketException::CreateFmt(SErrorOnSettingOptions, {SysErrorMessage(code), code, code},
                                   code);
}

// Lets go of a descriptor; one still used by another thread is shut down so that its call
// returns, and that thread closes it.
void ReleaseHandle(TSocketRef Handle) {
  if (Handle && Handle.use_count() > 1) SocketShutdown(Handle->Sd(), SHUT_RDWR);
}

} // namespace

TSocketHandle::~TSocketHandle() {
  SocketClose(FSd);
}

TNorwicSocket::TNorwicSocket(const String& Hostname, int32_t Port, TIPVersion IPVersion)
    : FHost(Hostname), FPort(Port), FIPVersion(IPVersion) {}

TNorwicSocket::~TNorwicSocket() {
  TLockGuard g(FSocketLock);
  ReleaseHandle(std::move(FHandle));
}

void TNorwicSocket::ChangeSetting(int32_t& Field, int32_t Value, int (*Apply)(int, int32_t),
                                  bool IsBufferSize) {
  if (Value == Field) return;
  Field = Value;
  if (IsBufferSize && Value == DefaultSocketBufferSize) return;
  if (TSocketRef s = UseSocket())
    if (Apply(s->Sd(), Value) != 0) RaiseSettingOptions();
}

void TNorwicSocket::SetSendTimeout(int32_t Value) {
  ChangeSetting(FSendTimeout, Value, Set_SendTimeout, false);
}

void TNorwicSocket::SetReceiveTimeout(int32_t Value) {
  ChangeSetting(FReceiveTimeout, Value, Set_ReceiveTimeout, false);
}

void TNorwicSocket::SetSendBuffer(int32_t Value) {
  ChangeSetting(FSendBuffer, Value, Set_SendBuffer, true);
}

void TNorwicSocket::SetReceiveBuffer(int32_t Value) {
  ChangeSetting(FReceiveBuffer, Value, Set_ReceiveBuffer, true);
}

bool TNorwicSocket::GetConnected() {
  return TNorwic::GetConnected() && GetSocket() != -1;
}

bool TNorwicSocket::WaitForData(int32_t MillisecondsTimeout) {
  TSocketRef s = UseSocket();
  if (!s) return false;
  int code = 0;
  return SocketWaitForData(s->Sd(), MillisecondsTimeout, code);
}

int TNorwicSocket::GetSocket() {
  TLockGuard g(FSocketLock);
  return FHandle ? FHandle->Sd() : -1;
}

TSocketRef TNorwicSocket::UseSocket() {
  TLockGuard g(FSocketLock);
  return FHandle;
}

void TNorwicSocket::SetSocket(int Sd) {
  TLockGuard g(FSocketLock);
  ReleaseHandle(std::move(FHandle));
  if (Sd != -1) FHandle = std::make_shared<TSocketHandle>(Sd);
}

void TNorwicSocket::CloseSocket() {
  TLockGuard g(FSocketLock);
  ReleaseHandle(std::move(FHandle));
}

} // namespace lorq
