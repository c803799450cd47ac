#pragma once
// Pluggable transports: TQxIOHandler is the contract that an application's transport component
// (an SSL or SSH tunnel, say) implements, and TNorwicHandler is the stream that runs over one,
// so that the session reads and writes it like any other TNorwic.
#include <atomic>
#include <memory>
#include <vector>

#include "common/vio/VioStream.h"
#include "common/vio/VioOptions.h"

namespace lorq {

// The opaque object by which a handler knows one of its connections.
class TQxIOHandle {
public:
  virtual ~TQxIOHandle() = default;
};

class TQxIOHandler {
public:
  TQxIOHandler() = default;
  TQxIOHandler(const TQxIOHandler&) = delete;
  TQxIOHandler& operator=(const TQxIOHandler&) = delete;
  // The registered clients are not told.
  virtual ~TQxIOHandler() = default;

  // Every operation but HandlerType and Connect works on a handle that Connect returned. The
  // base versions of the ones a transport must supply fail an assertion.
  virtual void SetIsSecure(TQxIOHandle* Handle, bool Value);
  virtual bool GetIsSecure(TQxIOHandle* Handle);
  virtual void Renegotiate(TQxIOHandle* Handle);
  virtual String GetHandlerType() { return String(); }
  // Any option may be null.
  virtual std::unique_ptr<TQxIOHandle>
  Connect(const String& Server, int32_t Port, const THttpOptions* HttpOptions,
          const TProxyOptions* ProxyOptions, const TSSLOptions* SSLOptions,
          const TSSHOptions* SSHOptions, TIPVersion IPVersion) = 0;
  virtual void Disconnect(TQxIOHandle* Handle);
  virtual int32_t ReadNoWait(TQxIOHandle* Handle, uint8_t* Buffer, int32_t Offset, int32_t Count);
  virtual int32_t Read(TQxIOHandle* Handle, uint8_t* Buffer, int32_t Offset, int32_t Count);
  virtual int32_t Write(TQxIOHandle* Handle, const uint8_t* Buffer, int32_t Offset, int32_t Count);
  virtual bool WaitForData(TQxIOHandle* Handle, int32_t MillisecondsTimeout);
  virtual int32_t GetTimeout(TQxIOHandle* Handle);
  virtual void SetTimeout(TQxIOHandle* Handle, int32_t Value);

  String HandlerType() { return GetHandlerType(); }

protected:
  friend class TQxIOHandlerUtils;
  void RegisterClient(void* Client) { FList.push_back(Client); }
  void UnRegisterClient(void* Client);

  std::vector<void*> FList; // the components using this handler; not owned
};

// Lets other units register the components that use a handler.
class TQxIOHandlerUtils {
public:
  static void RegisterClient(TQxIOHandler* Obj, void* Client) { Obj->RegisterClient(Client); }
  static void UnRegisterClient(TQxIOHandler* Obj, void* Client) { Obj->UnRegisterClient(Client); }
};

// The stream over an I/O handler: every operation goes to the handler with the handle of the
// current connection.
class TNorwicHandler : public TNorwic {
public:
  // IOHandler is not owned and must be set; each option, when given, is copied.
  TNorwicHandler(const String& Hostname, int32_t Port, TQxIOHandler* IOHandler,
                 const THttpOptions* HttpOptions, const TProxyOptions* ProxyOptions,
                 const TSSLOptions* SSLOptions, const TSSHOptions* SSHOptions,
                 TIPVersion IPVersion);
  ~TNorwicHandler() override;

  const String& Host() const { return FHostname; }
  int32_t Port() const { return FPort; }
  bool IsSecure() { return GetIsSecure(); }
  bool GetIsSecure();
  void SetIsSecure(bool Value);
  void Renegotiate();

  // With a handle, the handler's time-out; without one, the value applied after the next
  // Connect (0 leaves the handler's default).
  int32_t GetTimeout() override;
  void SetTimeout(int32_t Value) override;
  int32_t GetReceiveTimeout() override { return GetTimeout(); }
  void SetReceiveTimeout(int32_t Value) override { SetTimeout(Value); }
  void Connect() override;
  // Disconnects the handle. The stream's closing sequence is not run, so Connected and OnClose
  // are left as they are.
  void Close() override;
  int32_t ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  int32_t WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  bool WaitForData(int32_t MillisecondsTimeout) override;
  // A handler offers no asynchronous receive: both raise "Input/Output error".
  IVyAsyncResultPtr BeginReceive(const std::shared_ptr<TBytes>& Buffer, int32_t Offset,
                                 int32_t Size, AsyncCallback Callback,
                                 void* State = nullptr) override;
  int32_t EndReceive(const IVyAsyncResultPtr& AsyncResult) override;

private:
  TQxIOHandler* FIOHandler; // not owned
  // Replaced only by Connect; a Close from another thread leaves it in place, so that a call
  // still running on it keeps a valid handle.
  std::unique_ptr<TQxIOHandle> FHandle;
  // Set once the current handle was disconnected: a second Close (or the destructor's) must not
  // hand the handler a handle it already let go.
  std::atomic<bool> FDisconnected{false};
  String FHostname;
  int32_t FPort;
  int32_t FTimeout = 0;
  TIPVersion FIPVersion;
  THttpOptions FHttpOptions;
  TProxyOptions FProxyOptions;
  TSSLOptions FSSLOptions;
  TSSHOptions FSSHOptions;
};

} // namespace lorq
