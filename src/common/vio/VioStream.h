#pragma once
// TNorwic: the abstract byte stream under every connection (buffered blocking Read, retrying
// Write, once-only Close, last-error record, time-outs, asynchronous receive on its own thread).
#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "rtl/AsyncResult.h"
#include "rtl/Exception.h"
#include "rtl/Sync.h"
#include "rtl/Thread.h"
#include "rtl/Types.h"

namespace lorq {

enum class TIPVersion : uint8_t { ivIPv4 = 0, ivIPv6 = 1, ivIPBoth = 2 };

inline constexpr Char SVioError[] = u"Input/Output error";
inline constexpr Char SNotOverriden[] = u"Not overriden in an inherited class";
inline constexpr Char SReadNoWaitInternalError[] = u"ReadNoWait internal error";
inline constexpr Char SStringIsTooLarge[] = u"Read string is too large to process";
inline constexpr Char SSocketAborted[] = u"Socket was aborted";

// The transports' exception: a message and the platform error number (0 when there is none).
class SocketException : public Exception {
public:
  explicit SocketException(String Msg) : Exception(std::move(Msg)) {}
  // AHelpContext is accepted for the callers' sake and not stored.
  SocketException(String Msg, int32_t ErrorCode, int32_t AHelpContext)
      : Exception(std::move(Msg)), FErrorCode(ErrorCode) {
    (void)AHelpContext;
  }
  static SocketException CreateFmt(StringView Msg, std::initializer_list<FormatArg> Args,
                                   int32_t ErrorCode) {
    return SocketException(FormatArgs(Msg, Args), ErrorCode, 0);
  }
  int32_t ErrorCode() const { return FErrorCode; }
  LORQ_EXCEPTION_BODY(SocketException)

private:
  int32_t FErrorCode = 0;
};

class TNorwic;
using TNotifyEvent = std::function<void(TNorwic* Sender)>;

// A thread that serves one stream's asynchronous receive: it waits until it is resumed, then for
// data, then calls the callback. Pause stops it between receives.
class TAsyncThread : public TThread {
public:
  // Not started: the stream stores it before starting it, so its field names the thread first.
  TAsyncThread(TNorwic* Vio, AsyncCallback CallbackProc, std::shared_ptr<TBytes> Buffer,
               int32_t Offset, int32_t Size, bool Repeat);
  ~TAsyncThread() override;

  // Takes a new receive and resumes the thread. Repeat false: one callback, then the thread waits
  // for the next Restart (the callback still counts as pending until Pause).
  void Restart(TNorwic* Vio, AsyncCallback CallbackProc, std::shared_ptr<TBytes> Buffer,
               int32_t Offset, int32_t Size, bool Repeat);
  void Pause();
  void Resume() { FResumedEvent->SetEvent(); }
  bool CallbackAssigned();
  // The buffer of the pending receive.
  void GetReceive(std::shared_ptr<TBytes>& Buffer, int32_t& Offset, int32_t& Size);

protected:
  void TerminatedSet() override { FResumedEvent->SetEvent(); }

  TCriticalSection FLock;
  std::unique_ptr<TEvent> FResumedEvent; // stays signalled until Pause resets it
  TNorwic* const FVio;                   // not owned
  AsyncCallback FCallbackProc;
  std::shared_ptr<TBytes> FBuffer;
  int32_t FOffset = 0;
  int32_t FSize = 0;
  bool FRepeat = false;
};

class TAsyncReceiveThread : public TAsyncThread {
public:
  using TAsyncThread::TAsyncThread;
  ~TAsyncReceiveThread() override;

protected:
  void Execute() override;
};

class TNorwic {
public:
  TNorwic();
  TNorwic(const TNorwic&) = delete;
  TNorwic& operator=(const TNorwic&) = delete;
  // A concrete stream must Close in its own destructor; this one only joins a receive thread
  // that is still there.
  virtual ~TNorwic();

  virtual int32_t GetTimeout();
  virtual void SetTimeout(int32_t Value);
  virtual int32_t GetConnectionTimeout() { return 0; }
  virtual void SetConnectionTimeout(int32_t) {}
  virtual int32_t GetSendTimeout() { return 0; }
  virtual void SetSendTimeout(int32_t) {}
  virtual int32_t GetReceiveTimeout() { return 0; }
  virtual void SetReceiveTimeout(int32_t) {}
  virtual bool GetConnected() { return !FClosing.load(); }
  virtual int32_t GetAvailable();
  // Resets the stream for a new connection; transports call it first.
  virtual bool TryConnect();
  virtual void Connect() = 0;
  virtual void Close();
  // Closes the stream for good: a connect in progress ends and any later one fails at once.
  // For a stream that serves one connection, closed from another thread than the connect's.
  virtual void Abandon();
  bool Abandoned() const { return FAbandoned.load(); }
  // A failure returns 0 (or less) with LastError/LastErrorCode set, or raises.
  virtual int32_t ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) = 0;
  // Reads until Count bytes arrived or the transport gives nothing; never raises for transport
  // failures.
  virtual int32_t Read(uint8_t* Buffer, int32_t Offset, int32_t Count);
  // Writes until all is written; a write of nothing is tried three times unless an error code is
  // recorded.
  virtual int32_t Write(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  virtual bool WaitForData(int32_t MillisecondsTimeout);
  // One callback (on the receive thread) when data can be read; the callback calls EndReceive,
  // which reads into Buffer[Offset .. Offset + Size). The result is always empty.
  virtual IVyAsyncResultPtr BeginReceive(const std::shared_ptr<TBytes>& Buffer, int32_t Offset,
                                         int32_t Size, AsyncCallback Callback,
                                         void* State = nullptr);
  virtual int32_t EndReceive(const IVyAsyncResultPtr& AsyncResult);

  void StopAsync();
  bool NonBlocking() const { return FNonBlocking; }
  void SetNonBlocking(bool Value);
  TNotifyEvent OnClose();
  void SetOnClose(TNotifyEvent Value);
  TNotifyEvent OnAsyncReceive();
  void SetOnAsyncReceive(TNotifyEvent Value);

  // The last failure's text and code. A read and a write may run on two threads at once (MARS):
  // the fields are guarded so that neither tears the other's.
  String LastError() const {
    std::lock_guard<std::mutex> g(FErrorLock);
    return FLastError;
  }
  int32_t LastErrorCode() const { return FLastErrorCode; }
  int32_t Available() { return GetAvailable(); }
  bool Connected() { return GetConnected(); }

protected:
  virtual void BeforeClosing() {}
  virtual void InternalClose() {}
  void OnReceive(const IVyAsyncResultPtr& AsyncResult);
  void DoOnClose();
  // Joins and releases the receive thread unless the caller is that thread.
  void TerminateThreads();
  // The receive thread, or null; the object lives until a thread other than itself releases it.
  TAsyncThread* ReceiveThread();

  std::atomic<bool> FClosing{false};
  std::atomic<bool> FAbandoned{false}; // never cleared: TryConnect leaves it alone
  // Set by the transfers under FErrorLock; elsewhere (connect, close) only one thread runs.
  void SetTransferError(String Text, int32_t Code);
  void SetTransferError(String Text); // the text alone, the code as it is
  mutable std::mutex FErrorLock;
  String FLastError;
  std::atomic<int32_t> FLastErrorCode{0};

private:
  void StartReceive(AsyncCallback Callback, std::shared_ptr<TBytes> Buffer, int32_t Offset,
                    int32_t Size, bool Repeat);
  int32_t ServeFromBuffer(uint8_t* Buffer, int32_t& Offset, int32_t& Count);

  TNotifyEvent FOnClose;
  std::mutex FThreadLock; // guards the FReceiveThread pointer only; never held while waiting
  std::unique_ptr<TAsyncThread> FReceiveThread;
  bool FNonBlocking = false;
  TNotifyEvent FOnAsyncReceive;
  TCriticalSection FEvClose;
  TBytes FBuffer;
  int32_t FBufferLen = 0;
  int32_t FBufferPos = 0;
};

} // namespace lorq
