/*
 * Carries a byte stream over separate HTTP requests to a server script. Connect runs a long start
 * request on a helper thread while the caller polls with test requests; the test answer supplies
 * the port id put into later requests and the lease time that sets the timer. Reads, writes and
 * selects then go out as requests of their own, and a partly read response is kept for the next
 * read. A lease failure on the timer thread is stored for the next read or write to report. Close
 * aborts what is in flight, sends the close command and joins the timer, after which Connect may
 * run again.
 */
#include "common/vio/HttpTunnel.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "rtl/Encoding.h"
#include "rtl/Strings.h"
#include "rtl/Time.h"

namespace lorq {

namespace {

constexpr int32_t ConnectAttempts = 3;
constexpr int32_t WriteChunkSize = 0x200000;
constexpr int32_t SelectTimeoutMs = 15000;
// This and the next two are seconds, as SetReadWriteTimeout takes them; the select time-out above
// is in milliseconds.
constexpr int32_t CloseTimeout = 1;
constexpr int32_t LeaseTimeout = 30;
constexpr int32_t StartTimeoutWhenNone = 30;
// A failed test request while the start request still runs is retried after this pause.
constexpr uint32_t TestRetryPauseMs = 50;
// A select answered (or failed) faster than this is followed by a growing pause, so that a
// script that refuses at once is not asked again and again without rest.
constexpr uint32_t QuickSelectMs = 1000;
constexpr uint32_t MinSelectPauseMs = 50;
constexpr uint32_t MaxSelectPauseMs = 1000;
// How much of a dropped response's body is read to its end before the connection is cut.
constexpr int64_t DrainLimit = 0x10000;
constexpr size_t FlagLength = 3;
constexpr int32_t MaxErrorText = 1024;
constexpr int32_t TestAnswerLength = 64;

// A number below 1000000 from the system's random source.
uint32_t RandomBelowMillion() {
  // Values from the limit up are drawn again. 2^32 is 4294967296, so without this the remainders 0
  // to 967295 would come up slightly more often than the others.
  constexpr uint32_t Limit = 4294000000u; // the largest multiple of 1000000 below 2^32
  for (;;) {
    uint32_t v = 0;
    ssize_t n = ::getrandom(&v, sizeof v, 0);
    // An interrupted call or a short result is tried again; any other error raises, so an id is
    // never built from bytes that were not filled.
    if (n != static_cast<ssize_t>(sizeof v)) {
      if (n < 0 && errno != EINTR) throw Exception(u"No random source for the connection id");
      continue;
    }
    if (v < Limit) return v % 1000000u;
  }
}

String MakeConnectionId() {
  uint32_t a = RandomBelowMillion();
  uint32_t b = RandomBelowMillion();
  return Format(u"%u_%u", a, b);
}

String AnsiText(const uint8_t* Bytes, size_t Count) {
  return TEncoding::ANSI().GetString(Bytes, Count);
}

// The text after a script's error flag, of bounded length.
String ReadErrorText(TQxHttpWebResponse& Response) {
  uint8_t more[MaxErrorText];
  int32_t n = Response.ReadBuffer(more, 0, MaxErrorText);
  return AnsiText(more, static_cast<size_t>(n));
}

String MessageOf(const std::exception& E) {
  if (auto* e = dynamic_cast<const Exception*>(&E)) return e->Message();
  return Utf8ToString(E.what());
}

} // namespace

// ---- THttpConnector, TTimerThread -----------------------------------------------------------

THttpConnector::THttpConnector(std::function<void()> ExecuteMethod,
                               std::function<void()> AbortMethod)
    : FExecuteMethod(std::move(ExecuteMethod)), FAbortMethod(std::move(AbortMethod)) {
  // Started last, since Execute may run at once and needs both methods in place.
  Start();
}

THttpConnector::~THttpConnector() {
  // The abort must come before the wait, or the destructor would block until the method ended by
  // itself, which for a start request can be its whole time-out.
  if (FAbortMethod) {
    try {
      FAbortMethod();
    } catch (...) {
      // The thread is waited for all the same.
    }
  }
  TerminateAndWait();
}

void THttpConnector::Execute() {
  try {
    if (FExecuteMethod) FExecuteMethod();
  } catch (...) {
    // The outcome is the method's business.
  }
  // Set after a failure too: it says that the method has ended, not that it succeeded.
  FFinished = true;
}

TTimerThread::TTimerThread(uint32_t Interval, std::function<void(TTimerThread* Sender)> OnTimer)
    : FInterval(Interval), FOnTimer(std::move(OnTimer)), FPreviousTimeout(GetTickCount()),
      FEvent(CreateEvent(false)) {
  Start();
}

TTimerThread::~TTimerThread() {
  // The flag goes up before the event, so that the woken thread sees it; in the other order it
  // could wake and go round once more.
  Terminate();
  FEvent->SetEvent();
  WaitFor();
}

void TTimerThread::Restart() {
  FPreviousTimeout = GetTickCount();
}

void TTimerThread::Execute() {
  // The thread looks at the clock ten times per interval, which is why Restart needs no signal.
  // The minimum of 1 keeps a tiny interval from waiting zero and spinning.
  const uint32_t step = std::max<uint32_t>(FInterval / 10, 1);
  while (!Terminated()) {
    uint32_t now = GetTickCount();
    // A restart on another thread after the tick was read is not a wrap-around.
    int32_t elapsed = static_cast<int32_t>(now - FPreviousTimeout.load());
    // Adding the step makes the timer fire early rather than late: with an interval of 10000 the
    // step is 1000, and the call comes once 9000 have passed.
    uint64_t due = static_cast<uint64_t>(std::max(elapsed, 0)) + step;
    // The callback runs on this thread and has to call Restart or Terminate, as
    // OnScriptNotification does; otherwise the next pass finds the interval still over and calls
    // it again at once.
    if (due >= FInterval)
      FOnTimer(this);
    else
      FEvent->WaitFor(step);
  }
}

// ---- TZelbrin::TInFlight --------------------------------------------------------------------

TZelbrin::TInFlight::TInFlight(TZelbrin& Owner, std::function<void()> Abort, bool DuringClose)
    : FOwner(Owner) {
  // One lock covers the check and the registration. Close therefore either finds this entry and
  // aborts it, or has already set FRefuseRequests and the abort happens here; no request slips
  // between.
  std::lock_guard<std::mutex> g(Owner.FInFlightLock);
  FId = Owner.FNextInFlight++;
  if (Owner.FRefuseRequests && !DuringClose) Abort();
  Owner.FInFlight.emplace(FId, std::move(Abort));
}

// The abort function holds a raw pointer, so the entry has to go before its request or response
// does. Callers get this by declaring the TInFlight after the object it aborts.
TZelbrin::TInFlight::~TInFlight() {
  std::lock_guard<std::mutex> g(FOwner.FInFlightLock);
  FOwner.FInFlight.erase(FId);
}

// ---- TZelbrin -------------------------------------------------------------------------------

TZelbrin::TZelbrin(TQxIOHandler* IOHandler, const THttpOptions* HttpOptions,
                   const TProxyOptions* ProxyOptions, const String& Hostname, int32_t Port,
                   TIPVersion IPVersion)
    : FIOHandler(IOHandler), FIPVersion(IPVersion), FIsConnectedEvent(CreateEvent(false)),
      FStartFinished(CreateEvent(false)), FCloseEvent(CreateEvent(false)) {
  if (HttpOptions) FHttpOptions.Assign(*HttpOptions);
  if (ProxyOptions) FProxyOptions.Assign(*ProxyOptions);
  String url = Trim(FHttpOptions.Url());
  // The parameters are appended straight to this address, so it must end in a script name or a
  // slash: "site/tunnel" becomes "site/tunnel/", while "site/tunnel.php" stays.
  bool endsWithPhp = url.size() >= 4 && url.compare(url.size() - 4, 4, u".php") == 0;
  if (url.empty() || (url.back() != u'/' && !endsWithPhp)) url += u'/';
  FUrl = url;
  // The host goes into a query: escaped, so that it cannot add or change parameters.
  String target = HttpUrlEncode(Hostname);
  // The id is made once per object and shared by the test and start addresses, so each connection
  // attempt uses the same one.
  String id = MakeConnectionId();
  FTestUrl = FUrl + Format(u"?a=t&s=%s&p=%d&id=%s", target, Port, id);
  // Built once and run again by each attempt. Its time-out and IP version are set anew before use,
  // because the setters may have changed them since.
  FStartServerScriptRequest = CreateRequest(
      FUrl + Format(u"?a=c&s=%s&p=%d&id=%s", target, Port, id), ScriptCommands::scConnect);
  FStartServerScriptRequest->OnConnected = [this](TQxHttpWebRequest*) {
    OnStartServerScriptConnected();
  };
}

TZelbrin::~TZelbrin() {
  try {
    // Must finish while the members still exist: the timer thread that Close joins calls back into
    // this object.
    Close();
  } catch (...) {
    // A destructor must not raise.
  }
}

std::unique_ptr<TQxHttpWebRequest> TZelbrin::CreateRequest(const String& Url,
                                                           ScriptCommands Command) {
  String url = Url;
  // Test and connect addresses already carry their command and parameters. The others start from
  // the bare address, and the enum value picks the letter: scLease is 4, giving "?a=l".
  if (Command != ScriptCommands::scTest && Command != ScriptCommands::scConnect) {
    url += u"?a=";
    url += SScriptCommands[static_cast<size_t>(Command)];
  }
  url += u"&port=" + IntToStr(FPortID.load());
  auto request = std::make_unique<TQxHttpWebRequest>(url);
  request->SetIOHandler(FIOHandler);
  bool trust = FHttpOptions.TrustServerCertificate();
  request->SSLOptions().SetTrustServerCertificate(trust);
  request->SSLOptions().SetIgnoreServerCertificateValidity(trust);
  request->SSLOptions().SetIgnoreServerCertificateConstraints(trust);
  request->SetIPVersion(FIPVersion);
  request->SetReadWriteTimeout(FReceiveTimeout);
  request->SetContentType(u"application/octet-stream");
  // Reads, selects and leases repeat the same address and expect a new answer each time, so a
  // cached one would be wrong.
  request->SetNoCache(true);
  request->SetCredentials(FHttpOptions.Username(), FHttpOptions.Password());
  request->SetProxy(FProxyOptions.Hostname(), FProxyOptions.Port(), FProxyOptions.Username(),
                    FProxyOptions.Password());
  return request;
}

TZelbrin::TResponse TZelbrin::ExecuteGetRequest(const String& Url, ScriptCommands Command,
                                                bool CheckLease, int32_t Timeout) {
  // Raises a stored lease failure before anything is sent. The lease and close commands pass
  // false, so an earlier failure does not stop them.
  if (CheckLease) CheckThreadException();
  auto request = CreateRequest(Url, Command);
  // A negative value keeps the receive time-out set by CreateRequest, which is what reads use.
  if (Timeout >= 0) request->SetReadWriteTimeout(Timeout);
  request->SetMethod(TVyRequestMethod::rmGET);
  // Covers the wait for the answer and its flag. The returned response outlives this registration,
  // so a caller that reads on registers it again, as ReadNoWait does.
  TInFlight inFlight(
      *this, [r = request.get()] { r->Abort(); }, Command == ScriptCommands::scClose);
  TResponse response = request->GetResponse();
  CheckResponseSuccess(*response);
  return response;
}

void TZelbrin::CheckResponseSuccess(TQxHttpWebResponse& Response) {
  try {
    uint8_t flag[FlagLength];
    // Exactly three bytes are consumed, so on success the response stands at the first byte of the
    // data.
    if (Response.ReadBuffer(flag, 0, FlagLength) < static_cast<int32_t>(FlagLength))
      throw HttpException(SInvalidScriptResponse);
    String text = AnsiText(flag, FlagLength);
    if (SameText(text, SScriptResponseFlags[0])) return;
    // "ER:" followed by text raises that text alone, or a general message if none follows. Any
    // other start is put back into the message: a page beginning "<html>" is reported with "<ht"
    // and "ml>" joined again.
    String message = SameText(text, SScriptResponseFlags[1]) ? String() : SUnknownError + text;
    message += ReadErrorText(Response);
    throw HttpException(message.empty() ? String(SScriptReportedError) : message);
  } catch (...) {
    try {
      Response.Abort();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
}

void TZelbrin::CheckTestConnectionResponse(TQxHttpWebResponse& Response) {
  uint8_t answer[TestAnswerLength];
  int32_t n = Response.ReadBuffer(answer, 0, TestAnswerLength);
  // The shortest valid answer is four bytes, a digit and a newline twice. For example "5012\n60\n"
  // gives port id 5012 and a lease of 60 seconds.
  if (n <= 3) throw HttpException(SInvalidHttpResponse);
  const uint8_t* end = answer + n;
  const uint8_t* first = std::find(static_cast<const uint8_t*>(answer) + 1, end, uint8_t(10));
  if (first == end) throw HttpException(SInvalidHttpResponse);
  // The second newline is required as well, so a lease number cut off in the middle is not taken
  // for a shorter one.
  const uint8_t* second = std::find(first + 1, end, uint8_t(10));
  if (second == end) throw HttpException(SInvalidHttpResponse);
  int32_t portId = 0, lease = 0;
  if (!TryStrToInt(Trim(AnsiText(answer, static_cast<size_t>(first - answer))), portId) ||
      !TryStrToInt(Trim(AnsiText(first + 1, static_cast<size_t>(second - first - 1))), lease))
    throw HttpException(SInvalidHttpResponse);
  // Assigned only after both numbers have parsed, so a bad answer leaves the earlier values alone.
  FPortID = portId;
  FScriptNotificationTime = lease;
  // The lease is renewed well before the script's limit, and at most once a second.
  int64_t receive = FReceiveTimeout < 1 ? 7 : FReceiveTimeout.load();
  // With a receive time-out of 30, a lease of 100 is renewed after 70 seconds and a lease of 60
  // after 30, since 60 is not above twice 30. The 64-bit type keeps the doubling from overflowing.
  int64_t interval = lease > 2 * receive ? lease - receive : lease / 2;
  if (interval < 1) interval = 1;
  FScriptNotificationTime = SecondsToWaitMs(interval);
}

void TZelbrin::CheckThreadException() {
  std::unique_ptr<Exception> stored;
  {
    TLockGuard g(FExceptionLock);
    // Moved out, so a failure is raised once, and raised only after the lock has been released.
    stored = std::move(FThreadException);
  }
  if (stored) stored->Raise();
}

void TZelbrin::StartServerScript() {
  // Declared first and so destroyed last, on each way out: FStartError is written and FStartLock
  // released before Connect can see the end signalled.
  struct TSignalEnd {
    TZelbrin* Self;
    ~TSignalEnd() {
      // The connect wait ends also when the start request never reached the web server.
      Self->FIsConnectedEvent->SetEvent();
      Self->FStartFinished->SetEvent();
    }
  } signalEnd{this};
  {
    // Pairs with AbortConnectionScript: an abort that comes first stops the run here, and a later
    // one finds FStartRunning set and aborts the request.
    std::lock_guard<std::mutex> g(FStartLock);
    if (FStartAborted) return;
    FStartRunning = true;
  }
  TQxHttpWebRequest& request = *FStartServerScriptRequest;
  request.SetReadWriteTimeout(FConnectionTimeout >= 1 ? FConnectionTimeout.load()
                                                      : StartTimeoutWhenNone);
  request.SetMethod(TVyRequestMethod::rmGET);
  String error;
  try {
    // The script answers once its tunnel has ended; an error answer says why it never began.
    TResponse response = request.GetResponse();
    CheckResponseSuccess(*response);
  } catch (const std::exception& e) {
    error = MessageOf(e);
  }
  // Held across Disconnect, so that an abort from the connector's destructor cannot reach the
  // request while it is being reset.
  std::lock_guard<std::mutex> g(FStartLock);
  request.Disconnect();
  FStartRunning = false;
  FStartError = error;
}

void TZelbrin::AbortConnectionScript() {
  std::lock_guard<std::mutex> g(FStartLock);
  FStartAborted = true;
  if (FStartRunning) FStartServerScriptRequest->Abort();
}

void TZelbrin::OnStartServerScriptConnected() {
  FIsConnectedEvent->SetEvent();
}

void TZelbrin::Connect() {
  {
    std::lock_guard<std::mutex> g(FTimerLock);
    // The timer exists from a successful Connect until Close, so a second Connect without a Close
    // between them is a caller's error.
    LORQ_ASSERT(!FTimerThread);
  }
  TNorwic::TryConnect();
  try {
    FLastError.clear();
    // Zero stands for no limit.
    const int32_t limit = FConnectionTimeout < 1 ? 0 : SecondsToWaitMs(FConnectionTimeout);
    FStartServerScriptRequest->SetIPVersion(FIPVersion);
    // Undoes what an earlier Close left behind; otherwise select pauses would end at once and each
    // test request would be aborted as it registered.
    FCloseEvent->ResetEvent();
    {
      std::lock_guard<std::mutex> g(FInFlightLock);
      FRefuseRequests = false;
    }
    bool connected = false;
    for (int attempt = 0; attempt < ConnectAttempts && !connected; ++attempt) {
      FIsConnectedEvent->ResetEvent();
      FStartFinished->ResetEvent();
      {
        std::lock_guard<std::mutex> g(FStartLock);
        // Destroying the previous connector set this flag, and a new run would return without
        // sending anything if it stayed.
        FStartAborted = false;
        FStartError.clear();
      }
      // Each attempt has the full limit: at 30 seconds, three attempts may take about 90, and
      // longer if a test sent near the end overruns.
      const uint32_t began = GetTickCount();
      auto connector = std::make_unique<THttpConnector>([this] { StartServerScript(); },
                                                        [this] { AbortConnectionScript(); });
      FIsConnectedEvent->WaitFor(limit > 0 ? static_cast<uint32_t>(limit) : INFINITE);
      for (;;) {
        uint32_t elapsed = GetTickInterval(began, GetTickCount());
        if (limit > 0 && elapsed >= static_cast<uint32_t>(limit)) break;
        try {
          TResponse response = ExecuteGetRequest(FTestUrl, ScriptCommands::scTest, true,
                                                 std::max<int32_t>(FConnectionTimeout, 1));
          CheckTestConnectionResponse(*response);
          DropResponse(std::move(response));
          connected = true;
          break;
        } catch (...) {
          if (!FStartFinished->IsSet()) {
            uint32_t pause = TestRetryPauseMs;
            // The loop has already left when elapsed reaches the limit, so the subtraction cannot
            // wrap. With a limit of 30000 and 29980 elapsed the pause is 20.
            if (limit > 0)
              pause = std::min<uint32_t>(pause, static_cast<uint32_t>(limit) - elapsed);
            FStartFinished->WaitFor(pause);
            continue;
          }
          // The start request has ended: its failure, if it had one, is the reason.
          std::lock_guard<std::mutex> g(FStartLock);
          FLastError = FStartError;
          break;
        }
      }
      // Waits for the thread as well, which the next attempt relies on, since it runs the same
      // request object.
      connector.reset(); // aborts the start request; the tunnel lives on at the server
    }
    if (!connected) {
      String message = SCannotEstablishConnection;
      if (!FLastError.empty()) message += u": " + FLastError;
      FLastError = message;
      throw HttpException(message);
    }
    // Comes before the timer is made, because a timer callback that finds the stream closed ends
    // its thread.
    FClosed = false;
    {
      std::lock_guard<std::mutex> g(FTimerLock);
      FTimerThread = std::make_unique<TTimerThread>(
          static_cast<uint32_t>(FScriptNotificationTime),
          [this](TTimerThread* Sender) { OnScriptNotification(Sender); });
    }
    ReStartNotification();
  } catch (const std::exception& e) {
    FLastError = MessageOf(e);
    throw;
  }
}

void TZelbrin::ReStartNotification() {
  // Keeps Close from taking the timer away between the check and the call; once it has, this does
  // nothing.
  std::lock_guard<std::mutex> g(FTimerLock);
  if (FTimerThread) FTimerThread->Restart();
}

void TZelbrin::OnScriptNotification(TTimerThread* Sender) {
  if (FClosed) {
    // Only asks the thread to end. This code runs on that thread, so the join is left to Close.
    Sender->Terminate();
    return;
  }
  std::unique_ptr<Exception> failure;
  try {
    // The types with their own handlers are cloned, so the thread that raises the failure later
    // still gets a SocketException or HttpException.
    DropResponse(ExecuteGetRequest(FUrl, ScriptCommands::scLease, false, LeaseTimeout));
  } catch (const SocketException& e) {
    failure = e.Clone();
  } catch (const HttpException& e) {
    failure = e.Clone();
  } catch (const std::exception& e) {
    failure = std::make_unique<Exception>(MessageOf(e));
  }
  // A lease that Close cut short is no failure of the connection.
  if (failure && !FClosed) {
    TLockGuard g(FExceptionLock);
    FThreadException = std::move(failure);
  }
  // Also after a failure, so the next lease is tried a full interval later and not at once.
  Sender->Restart();
}

void TZelbrin::DropResponse(TResponse Response) {
  if (Response) Response->Drain(DrainLimit);
}

int32_t TZelbrin::ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (FClosed || Count == 0) return 0;
  // Cleared first, so that a result of 0 with an error set means failure and one without means no
  // bytes.
  SetTransferError(String());
  int32_t result = 0;
  try {
    TResponse response;
    {
      std::lock_guard<std::mutex> g(FResponseLock);
      // Taken out of the member for the length of the call, so a Close on another thread cannot
      // destroy it during the read.
      response = std::move(FLastReadResponse);
    }
    if (!response) {
      response = ExecuteGetRequest(FUrl, ScriptCommands::scRead, true, -1);
      ReStartNotification();
    }
    bool keep;
    {
      TInFlight inFlight(*this, [r = response.get()] { r->Abort(); });
      result = response->ReadBuffer(Buffer, Offset, Count);
      // Bytes of the body not read yet are already taken from the target: a response is kept
      // until its body has been read to the end, whether or not they have arrived yet.
      keep = result == Count && !response->AtEnd();
    }
    // With a body of 100 bytes, a read of 60 keeps the response; a second read of 60 gets the
    // other 40, falls short of its count and lets it go.
    if (keep) {
      std::lock_guard<std::mutex> g(FResponseLock);
      // Close sets FClosed before it takes this lock, so either it collects the stored response or
      // this line sees the flag and stores nothing.
      if (!FClosed) FLastReadResponse = std::move(response);
    }
    // Null if the response was just kept, and then nothing is drained.
    DropResponse(std::move(response));
  } catch (const std::exception& e) {
    SetTransferError(MessageOf(e));
  }
  return result;
}

void TZelbrin::SendPostRequest(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  CheckThreadException();
  auto request = CreateRequest(FUrl, ScriptCommands::scWrite);
  request->SetMethod(TVyRequestMethod::rmPOST);
  request->SetContentLength(Count);
  request->WriteBuffer(Buffer, Offset, Count);
  TResponse response;
  {
    TInFlight inFlight(*this, [r = request.get()] { r->Abort(); });
    response = request->GetResponse();
    CheckResponseSuccess(*response);
  }
  DropResponse(std::move(response));
  // A write the script accepted counts as activity and puts off the next lease.
  ReStartNotification();
}

int32_t TZelbrin::WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (FClosed || Count < 1) return 0;
  int32_t result = 0;
  try {
    while (result < Count) {
      int32_t chunk = std::min(Count - result, WriteChunkSize);
      SetTransferError(String());
      SendPostRequest(Buffer, Offset + result, chunk);
      // Counted only after the script has accepted the chunk. 5 MiB goes out as 2, 2 and 1; if the
      // last one fails, the result is 4 MiB with the error set.
      result += chunk;
    }
  } catch (const std::exception& e) {
    SetTransferError(MessageOf(e));
  }
  return result;
}

int32_t TZelbrin::Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  return WriteNoWait(Buffer, Offset, Count);
}

bool TZelbrin::WaitForData(int32_t MillisecondsTimeout) {
  {
    std::lock_guard<std::mutex> g(FResponseLock);
    // A kept response still has unread bytes, so there is no need to ask the script.
    if (FLastReadResponse) return true;
  }
  // A zero time-out sends no request and reports only what was already fetched.
  if (MillisecondsTimeout == 0) return false;
  const uint32_t began = GetTickCount();
  uint32_t pause = MinSelectPauseMs;
  bool result = false;
  while (!FClosed) {
    int32_t remaining = -1;
    if (MillisecondsTimeout > 0) {
      uint32_t elapsed = GetTickInterval(began, GetTickCount());
      if (elapsed >= static_cast<uint32_t>(MillisecondsTimeout)) break;
      remaining = MillisecondsTimeout - static_cast<int32_t>(elapsed);
    }
    auto request = CreateRequest(FUrl, ScriptCommands::scSelect);
    // With 20000 to wait, the first select may take 15000 and the next gets what is left.
    request->SetReadWriteTimeoutMs(remaining < 0 ? SelectTimeoutMs
                                                 : std::min(SelectTimeoutMs, remaining));
    request->SetMethod(TVyRequestMethod::rmGET);
    const uint32_t asked = GetTickCount();
    try {
      TInFlight inFlight(*this, [r = request.get()] { r->Abort(); });
      TResponse response = request->GetResponse();
      // The flag is read here and not by CheckResponseSuccess, which would raise on "ER:".
      uint8_t flag[FlagLength];
      int32_t n = response->ReadBuffer(flag, 0, FlagLength);
      if (n < static_cast<int32_t>(FlagLength)) throw HttpException(SInvalidScriptResponse);
      String text = AnsiText(flag, FlagLength);
      result = SameText(text, SScriptResponseFlags[0]);
      // "ER:" is the script's "no data"; any other flag is not its protocol.
      if (!result && !SameText(text, SScriptResponseFlags[1]))
        throw HttpException(SUnknownError + text + ReadErrorText(*response));
      DropResponse(std::move(response));
    } catch (const HttpException& e) {
      // Only a script that kept the request past its time-out is asked again: an HTTP error,
      // a malformed answer or a failed connection would fail every select alike.
      if (FClosed) return true;
      if (!e.TimedOut()) {
        SetTransferError(e.Message());
        throw;
      }
    } catch (const std::exception& e) {
      if (FClosed) return true;
      SetTransferError(MessageOf(e));
      throw;
    }
    if (result) break;
    if (GetTickInterval(asked, GetTickCount()) < QuickSelectMs) {
      uint32_t wait = pause;
      if (remaining >= 0) wait = std::min<uint32_t>(wait, static_cast<uint32_t>(remaining));
      // Waiting on the event lets Close cut the pause short. Quick answers in a row are spaced by
      // 50, 100, 200, 400, 800 and then 1000; a slow one starts again at 50.
      FCloseEvent->WaitFor(wait);
      pause = std::min(pause * 2, MaxSelectPauseMs);
    } else {
      pause = MinSelectPauseMs;
    }
  }
  if (FClosed) return true;
  // Rounds without data do not restart the timer, so the lease is still renewed during a long
  // wait.
  if (result) ReStartNotification();
  return result;
}

void TZelbrin::Close() {
  // One caller does the teardown; the rest stop here, as does a Close before any Connect. The flag
  // is set before the aborts, so that threads woken by them take the failure for a close.
  if (FClosed.exchange(true)) {
    TNorwic::Close();
    return;
  }
  FCloseEvent->SetEvent();
  {
    // Requests of other threads (a select, the lease) end now rather than at their time-outs.
    std::lock_guard<std::mutex> g(FInFlightLock);
    // The abort functions run under this lock, which is not recursive, so they must not create or
    // destroy a TInFlight.
    FRefuseRequests = true;
    for (auto& [id, abort] : FInFlight)
      abort();
  }
  try {
    DropResponse(ExecuteGetRequest(FUrl, ScriptCommands::scClose, false, CloseTimeout));
  } catch (...) {
    // The script ends an abandoned tunnel when its lease runs out.
  }
  TNorwic::Close();
  std::unique_ptr<TTimerThread> timer;
  {
    std::lock_guard<std::mutex> g(FTimerLock);
    // Joined outside the lock, so ReStartNotification on another thread finds a null pointer
    // instead of waiting for a lease request to end.
    timer = std::move(FTimerThread);
  }
  timer.reset(); // wakes it and waits for its end
  {
    // Only after the timer has ended, so that no lease failure stays behind for the next
    // connection.
    TLockGuard g(FExceptionLock);
    FThreadException.reset();
  }
  TResponse kept;
  {
    std::lock_guard<std::mutex> g(FResponseLock);
    // Destroyed when the function returns, after the lock has been released.
    kept = std::move(FLastReadResponse);
  }
}

void TZelbrin::SetIPVersion(TIPVersion Value) {
  if (FClosed) {
    // Takes effect with the next Connect, which hands it to the start request; CreateRequest reads
    // it for the others.
    FIPVersion = Value;
    return;
  }
  FLastErrorCode = 0;
  FLastError = SCannotChangeTcpVersion;
  throw SocketException(FLastError);
}

} // namespace lorq
