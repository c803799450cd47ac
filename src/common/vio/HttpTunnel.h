#pragma once
// TZelbrin: the stream that carries a connection's bytes through a server script reached over
// HTTP. The script opens the real TCP connection; each read, write, select and lease is a short
// HTTP request with one command letter, answered with a three-byte success flag, and a lease
// timer keeps the script's tunnel alive between requests.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "common/vio/VioStream.h"
#include "common/vio/IOHandlerStream.h"
#include "common/vio/VioOptions.h"
#include "common/vio/platform/QxHttp.h"
#include "rtl/Sync.h"
#include "rtl/Thread.h"

namespace lorq {

inline constexpr Char SCannotEstablishConnection[] = u"Cannot establish HTTP connection";
inline constexpr Char SInvalidHttpResponse[] = u"Invalid HTTP script response on connection";
inline constexpr Char SInvalidScriptResponse[] =
    u"Invalid script response. Failed to read success flag";
inline constexpr Char SScriptReportedError[] = u"HTTP script reported error";
inline constexpr Char SUnknownError[] = u"HTTP script unknown error: ";
inline constexpr Char SCannotChangeTcpVersion[] =
    u"The IP version cannot be changed while the connection is open";

enum class ScriptCommands : uint8_t {
  scClose = 0,
  scRead = 1,
  scWrite = 2,
  scSelect = 3,
  scLease = 4,
  scConnect = 5,
  scTest = 6
};
inline constexpr Char SScriptCommands[] = u"xrwslct"; // the letters, in member order

enum class ScriptResponseFlags : uint8_t { rfSuccess = 0, rfError = 1 };
inline constexpr const Char* SScriptResponseFlags[] = {u"OK:", u"ER:"};

// Runs one method on a thread of its own; its destruction aborts it and waits for the end.
class THttpConnector : public TThread {
public:
  THttpConnector(std::function<void()> ExecuteMethod, std::function<void()> AbortMethod);
  ~THttpConnector() override;
  bool Finished() const { return FFinished.load(); }

protected:
  void Execute() override;

private:
  std::atomic<bool> FFinished{false};
  std::function<void()> FExecuteMethod;
  std::function<void()> FAbortMethod;
};

// Calls OnTimer once Interval milliseconds have passed without script activity.
class TTimerThread : public TThread {
public:
  TTimerThread(uint32_t Interval, std::function<void(TTimerThread* Sender)> OnTimer);
  ~TTimerThread() override;
  // Script activity: the interval starts again.
  void Restart();
  uint32_t Interval() const { return FInterval; }

protected:
  void Execute() override;

private:
  uint32_t FInterval;
  std::function<void(TTimerThread* Sender)> FOnTimer;
  std::atomic<uint32_t> FPreviousTimeout;
  std::unique_ptr<TEvent> FEvent; // wakes the thread for its end
};

class TZelbrin : public TNorwic {
public:
  // Hostname and Port name the target that the script connects to. IOHandler (not owned) may be
  // null; the options are copied.
  TZelbrin(TQxIOHandler* IOHandler, const THttpOptions* HttpOptions,
           const TProxyOptions* ProxyOptions, const String& Hostname, int32_t Port,
           TIPVersion IPVersion);
  ~TZelbrin() override;

  int32_t GetConnectionTimeout() override { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t Value) override { FConnectionTimeout = Value; }
  int32_t GetSendTimeout() override { return FSendTimeout; }
  void SetSendTimeout(int32_t Value) override { FSendTimeout = Value; }
  int32_t GetReceiveTimeout() override { return FReceiveTimeout; }
  void SetReceiveTimeout(int32_t Value) override { FReceiveTimeout = Value; }
  bool GetConnected() override { return !FClosed; }
  // Starts the script's tunnel (three attempts); raises HttpException "Cannot establish HTTP
  // connection" with the last error.
  void Connect() override;
  void Close() override;
  // Never raise: a failure returns 0 (or the bytes written before it) with LastError set.
  int32_t ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  int32_t WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  // Asks the script whether data is waiting, request after request, until it says so, the time
  // (milliseconds; negative: no limit) is up, or the stream is closed (then true). Only a "no
  // data" answer or a select that timed out is followed by the next; any other failure (an HTTP
  // error, an answer outside the protocol, a failed connection) raises, with LastError set.
  bool WaitForData(int32_t MillisecondsTimeout) override;

  TIPVersion IPVersion() const { return FIPVersion; }
  // Raises SocketException while connected.
  void SetIPVersion(TIPVersion Value);

protected:
  using TResponse = std::unique_ptr<TQxHttpWebResponse>;

  std::unique_ptr<TQxHttpWebRequest> CreateRequest(const String& Url, ScriptCommands Command);
  TResponse ExecuteGetRequest(const String& Url, ScriptCommands Command, bool CheckLease,
                              int32_t Timeout);
  void CheckResponseSuccess(TQxHttpWebResponse& Response);
  void CheckTestConnectionResponse(TQxHttpWebResponse& Response);
  void CheckThreadException();
  void StartServerScript();
  void AbortConnectionScript();
  void OnStartServerScriptConnected();
  void OnScriptNotification(TTimerThread* Sender);
  void ReStartNotification();
  void SendPostRequest(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  // Reads what is left of the body (a little at most) before the response goes.
  static void DropResponse(TResponse Response);

  // Requests and responses in progress, so that Close (from any thread) can end their waits.
  // While closing, a new one is ended at once unless it is the close command itself.
  class TInFlight {
  public:
    TInFlight(TZelbrin& Owner, std::function<void()> Abort, bool DuringClose = false);
    TInFlight(const TInFlight&) = delete;
    TInFlight& operator=(const TInFlight&) = delete;
    ~TInFlight();

  private:
    TZelbrin& FOwner;
    uint64_t FId;
  };

  TQxIOHandler* FIOHandler; // not owned
  THttpOptions FHttpOptions;
  TProxyOptions FProxyOptions;
  String FUrl;
  String FTestUrl;
  std::atomic<int32_t> FPortID{0};
  std::atomic<bool> FClosed{true};
  std::unique_ptr<TQxHttpWebRequest> FStartServerScriptRequest;
  std::mutex FResponseLock; // guards FLastReadResponse against a Close from another thread
  TResponse FLastReadResponse;
  // Seconds; read by the lease thread too.
  std::atomic<int32_t> FConnectionTimeout{30};
  std::atomic<int32_t> FSendTimeout{0};
  std::atomic<int32_t> FReceiveTimeout{30};
  int32_t FScriptNotificationTime = 0; // lease seconds from the script, then the interval in ms
  TCriticalSection FExceptionLock;
  std::unique_ptr<Exception> FThreadException;
  std::atomic<TIPVersion> FIPVersion;
  std::unique_ptr<TEvent> FIsConnectedEvent;
  std::mutex FTimerLock; // guards the FTimerThread pointer; never held while joining it
  std::unique_ptr<TTimerThread> FTimerThread;

private:
  std::mutex FStartLock; // orders the start request's run with its abort
  bool FStartRunning = false;
  bool FStartAborted = false;
  String FStartError; // why the start request ended, empty when it ended cleanly
  std::unique_ptr<TEvent> FStartFinished;
  std::unique_ptr<TEvent> FCloseEvent; // set by Close: ends the pauses between requests
  std::mutex FInFlightLock;
  std::map<uint64_t, std::function<void()>> FInFlight;
  uint64_t FNextInFlight = 1;
  bool FRefuseRequests = false;
};

} // namespace lorq
