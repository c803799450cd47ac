#include "common/vio/platform/QxHttp.h"

#include <algorithm>
#include <cstring>

#include "common/vio/TcpStream.h"
#include "common/vio/WebHandler.h"
#include "common/vio/platform/QxBase64.h"
#include "rtl/Strings.h"
#include "rtl/TextConvert.h"

namespace lorq {

namespace {

constexpr int32_t MaxHeaderLines = 100;
constexpr size_t MaxHeaderBytes = 0x10000;
constexpr int MaxInterimResponses = 8;
constexpr size_t MaxChunkLine = 1024;
constexpr int MaxTrailerLines = 100;
constexpr size_t MaxReasonLength = 128;
constexpr int32_t DefaultConnectSeconds = 30;

void Wipe(TBytes& Bytes) {
  volatile uint8_t* p = Bytes.data();
  for (size_t i = 0; i < Bytes.size(); ++i)
    p[i] = 0;
  Bytes.clear();
}

void Append(TBytes& Out, std::string_view Text) {
  Out.insert(Out.end(), Text.begin(), Text.end());
}

void Append(TBytes& Out, StringView Text) {
  TBytes bytes = StringToUtf8Bytes(Text);
  Out.insert(Out.end(), bytes.begin(), bytes.end());
}

// The most bytes a "Basic" credentials header line can take (UTF-8 needs at most three bytes for
// one UTF-16 unit).
size_t BasicHeaderBound(std::string_view Header, const String& User, const String& Password) {
  size_t plain = (User.size() + 1 + Password.size()) * 3;
  return Header.size() + 8 + (plain + 2) / 3 * 4 + 2;
}

// "Basic" credentials; the intermediate copies of the secret are wiped. Every buffer that holds
// the secret is sized up front: one that grew would leave an unwiped copy in freed memory.
void AppendBasic(TBytes& Out, std::string_view Header, const String& User, const String& Password) {
  LORQ_ASSERT(Out.capacity() - Out.size() >= BasicHeaderBound(Header, User, Password));
  TBytes plain;
  plain.reserve((User.size() + 1 + Password.size()) * 3);
  AppendUtf8Bytes(plain, User);
  plain.push_back(':');
  AppendUtf8Bytes(plain, Password);
  TBytes encoded = TBase64::Encode(plain);
  Wipe(plain);
  Append(Out, Header);
  Append(Out, std::string_view(": Basic "));
  Out.insert(Out.end(), encoded.begin(), encoded.end());
  Append(Out, std::string_view("\r\n"));
  Wipe(encoded);
}

bool IsHeaderValueSafe(StringView Value) {
  return std::none_of(Value.begin(), Value.end(), [](Char c) { return c < 0x20 || c == 0x7F; });
}

// The request target as ASCII: bytes that may not stand in a request line are escaped.
std::string EscapeTarget(StringView Text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : StringToUtf8Bytes(Text)) {
    if (b <= 0x20 || b >= 0x7F || std::strchr("\"<>\\^`{|}", b)) {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

// A server's text shown in an error message: printable ASCII only, and short.
String Sanitized(StringView Text) {
  String out;
  for (Char c : Text.substr(0, MaxReasonLength))
    out += c >= 0x20 && c < 0x7F ? c : u'?';
  return out;
}

[[noreturn]] void RaiseInvalid(const Char* What) {
  throw HttpException(Format(SHttpInvalidResponse, What));
}

bool ParseDecimal(StringView Text, int64_t& Value) {
  if (Text.empty() || Text.size() > 18) return false;
  Value = 0;
  for (Char c : Text) {
    if (c < u'0' || c > u'9') return false;
    Value = Value * 10 + (c - u'0');
  }
  return true;
}

// Whether a Transfer-Encoding list names chunked once and nothing else (empty list members,
// which the list syntax allows, do not count).
bool IsChunkedOnly(StringView Codings) {
  int chunked = 0;
  size_t start = 0;
  for (;;) {
    size_t comma = Codings.find(u',', start);
    String item =
        Trim(Codings.substr(start, comma == StringView::npos ? StringView::npos : comma - start));
    if (!item.empty()) {
      if (!SameText(item, u"chunked")) return false;
      ++chunked;
    }
    if (comma == StringView::npos) break;
    start = comma + 1;
  }
  return chunked == 1;
}

} // namespace

String HttpUrlEncode(StringView Text) {
  return PercentEncodeUtf8(Text);
}

// ---- THttpConnection ------------------------------------------------------------------------

// One connection to a server: the line reader over the transport, with the read time-out and
// the record of why the transport gave nothing. Shared (by reference count) by a request and
// its response; Shutdown may come from any thread.
class THttpConnection final : public TQxWebHandler {
public:
  enum class TFailure : uint8_t { fNone, fTimeout, fClosed, fAborted, fTransport };

  THttpConnection(std::unique_ptr<TNorwic> Transport, int32_t TimeoutMs)
      : FTransport(std::move(Transport)), FTimeoutMs(TimeoutMs) {}

  TNorwic& Transport() { return *FTransport; }
  int32_t TimeoutMs() const { return FTimeoutMs; }
  void SetTimeoutMs(int32_t Value) { FTimeoutMs = Value; }
  TFailure Failure() const { return FFailure; }
  void ClearFailure() { FFailure = TFailure::fNone; }
  bool Aborted() const { return FAborted.load(); }

  // Closes the transport for good; a connect, read or write in progress on another thread ends,
  // and a connect not yet begun fails at once.
  void Shutdown() {
    FAborted = true;
    std::lock_guard<std::mutex> g(FShutdownLock);
    if (FShutDown) return;
    FShutDown = true;
    try {
      FTransport->Abandon();
    } catch (...) {
      // The transport is gone either way.
    }
  }

  [[noreturn]] void RaiseFailure() {
    switch (FAborted ? TFailure::fAborted : FFailure) {
    case TFailure::fTimeout:
      throw HttpException(SHttpTimeout, 0, true);
    case TFailure::fAborted:
      throw HttpException(SHttpAborted);
    case TFailure::fTransport:
      throw HttpException(FFailureText.empty() ? String(SHttpConnectionClosed) : FFailureText);
    default:
      throw HttpException(SHttpConnectionClosed);
    }
  }

  bool WaitForData(int32_t MillisecondsTimeout) override {
    if (Buffered() > 0) return true;
    if (FAborted) return false;
    return FTransport->WaitForData(MillisecondsTimeout);
  }

  const char* ClassName() const override { return "THttpConnection"; }

protected:
  ~THttpConnection() override { WipeWriteBuffer(); }

  int32_t DirectWrite(const uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    if (FAborted) return Fail(TFailure::fAborted);
    int32_t n = 0;
    try {
      n = FTransport->Write(Buffer, Offset, Count);
    } catch (...) {
      if (!FAborted) throw;
      return Fail(TFailure::fAborted);
    }
    if (n < Count) {
      if (FAborted) return Fail(TFailure::fAborted);
      FFailureText = FTransport->LastError();
      Fail(FFailureText.empty() ? TFailure::fClosed : TFailure::fTransport);
    }
    return n;
  }

  bool IsValid() override { return !FAborted; }
  void RaiseLastError() override { RaiseFailure(); }

  int32_t ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    if (FAborted) return Fail(TFailure::fAborted);
    try {
      if (!FTransport->WaitForData(FTimeoutMs))
        return Fail(FAborted ? TFailure::fAborted : TFailure::fTimeout);
      int32_t n = FTransport->ReadNoWait(Buffer, Offset, Count);
      if (n > 0) {
        FFailure = TFailure::fNone;
        return n;
      }
    } catch (...) {
      if (!FAborted) throw;
    }
    if (FAborted) return Fail(TFailure::fAborted);
    FFailureText = FTransport->LastError();
    return Fail(FFailureText.empty() ? TFailure::fClosed : TFailure::fTransport);
  }

private:
  int32_t Fail(TFailure Why) {
    FFailure = Why;
    return 0;
  }

  std::unique_ptr<TNorwic> FTransport;
  int32_t FTimeoutMs; // -1: no limit
  TFailure FFailure = TFailure::fNone;
  String FFailureText;
  std::atomic<bool> FAborted{false};
  std::mutex FShutdownLock;
  bool FShutDown = false;
};

namespace {

// One reference to a connection, released on every exit.
class TConnectionRef {
public:
  explicit TConnectionRef(THttpConnection* Connection) : FConnection(Connection) {}
  TConnectionRef(const TConnectionRef&) = delete;
  TConnectionRef& operator=(const TConnectionRef&) = delete;
  ~TConnectionRef() {
    if (FConnection) FConnection->Release();
  }
  THttpConnection* operator->() const { return FConnection; }
  THttpConnection* Get() const { return FConnection; }

private:
  THttpConnection* FConnection;
};

String ReadHeadLine(THttpConnection* Connection) {
  if (Connection->Aborted()) Connection->RaiseFailure();
  return Connection->ReadLine();
}

} // namespace

// ---- TQxHttpWebResponse ---------------------------------------------------------------------

TQxHttpWebResponse::TQxHttpWebResponse(THttpConnection* Connection, int32_t StatusCode,
                                       String StatusText,
                                       std::vector<std::pair<String, String>> Headers,
                                       TBodyMode Mode, int64_t ContentLength)
    : FConnection(Connection), FStatusCode(StatusCode), FStatusText(std::move(StatusText)),
      FHeaders(std::move(Headers)), FMode(Mode), FContentLength(ContentLength) {
  FConnection->AddRef();
  if (Mode == TBodyMode::bmLength) FRemaining = ContentLength;
}

TQxHttpWebResponse::~TQxHttpWebResponse() {
  FConnection->Release();
}

String TQxHttpWebResponse::Header(StringView Name) const {
  for (const auto& [name, value] : FHeaders)
    if (SameText(name, Name)) return value;
  return String();
}

bool TQxHttpWebResponse::NextData() {
  if (FEnded) return false;
  switch (FMode) {
  case TBodyMode::bmUntilClose:
    return true;
  case TBodyMode::bmLength:
    if (FRemaining > 0) return true;
    FEnded = true;
    return false;
  case TBodyMode::bmChunked:
    break;
  }
  if (FRemaining > 0) return true;
  if (FChunkOpen) {
    if (!ReadHeadLine(FConnection).empty()) RaiseInvalid(u"chunk not ended by a line break");
    FChunkOpen = false;
  }
  String line = ReadHeadLine(FConnection);
  if (line.size() > MaxChunkLine) RaiseInvalid(u"chunk size line too long");
  String size = Trim(line.substr(0, line.find(u';')));
  if (size.empty() || size.size() > 15) RaiseInvalid(u"bad chunk size");
  int64_t value = 0;
  for (Char c : size) {
    int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                : c >= u'a' && c <= u'f' ? c - u'a' + 10
                : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                         : -1;
    if (digit < 0) RaiseInvalid(u"bad chunk size");
    value = value * 16 + digit;
  }
  if (value == 0) {
    // The trailer section, up to its empty line.
    for (int i = 0;; ++i) {
      if (i == MaxTrailerLines) RaiseInvalid(u"too many trailer lines");
      String trailer = ReadHeadLine(FConnection);
      if (trailer.size() > MaxChunkLine) RaiseInvalid(u"trailer line too long");
      if (trailer.empty()) break;
    }
    FEnded = true;
    return false;
  }
  FRemaining = value;
  FChunkOpen = true;
  return true;
}

int32_t TQxHttpWebResponse::ReadBuffer(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  LORQ_ASSERT(Offset >= 0 && Count >= 0);
  int32_t done = 0;
  while (done < Count && NextData()) {
    int32_t want = Count - done;
    if (FMode != TBodyMode::bmUntilClose && FRemaining < want)
      want = static_cast<int32_t>(FRemaining);
    int32_t n = FConnection->Read(Buffer, Offset + done, want);
    if (n <= 0) {
      if (FMode == TBodyMode::bmUntilClose &&
          FConnection->Failure() == THttpConnection::TFailure::fClosed && !FConnection->Aborted()) {
        FEnded = true;
        break;
      }
      FConnection->RaiseFailure();
    }
    done += n;
    if (FMode != TBodyMode::bmUntilClose) FRemaining -= n;
  }
  return done;
}

bool TQxHttpWebResponse::WaitForData(int32_t MillisecondsTimeout) {
  if (FEnded) return false;
  if (FMode == TBodyMode::bmChunked && FRemaining == 0) {
    // At a chunk boundary: the next size line tells whether more is coming.
    int32_t saved = FConnection->TimeoutMs();
    FConnection->SetTimeoutMs(MillisecondsTimeout);
    bool more = false;
    try {
      more = NextData();
    } catch (const HttpException&) {
      FConnection->SetTimeoutMs(saved);
      if (FConnection->Failure() != THttpConnection::TFailure::fTimeout) throw;
      FConnection->ClearFailure();
      return false;
    }
    FConnection->SetTimeoutMs(saved);
    if (!more) return false;
  } else if (!NextData()) {
    return false;
  }
  return FConnection->WaitForData(MillisecondsTimeout);
}

bool TQxHttpWebResponse::AtEnd() {
  if (FEnded) return true;
  if (FMode != TBodyMode::bmUntilClose) return !NextData();
  if (FConnection->Buffered() > 0) return false;
  if (FConnection->CheckForDataOnSource(1, -1) > 0) return false;
  if (FConnection->Failure() == THttpConnection::TFailure::fClosed && !FConnection->Aborted())
    FEnded = true;
  return FEnded;
}

bool TQxHttpWebResponse::Drain(int64_t MaxBytes) {
  constexpr int32_t Step = 0x10000;
  try {
    while (!FEnded && MaxBytes > 0) {
      int32_t want = static_cast<int32_t>(std::min<int64_t>(Step, MaxBytes));
      int32_t n = ReadBuffer(nullptr, 0, want);
      MaxBytes -= n;
      if (n < want) break;
    }
    if (FEnded || AtEnd()) return true;
  } catch (...) {
    // A broken body is dropped with its connection.
  }
  Abort();
  return false;
}

void TQxHttpWebResponse::Abort() {
  FConnection->Shutdown();
}

// ---- TQxHttpWebRequest ----------------------------------------------------------------------

TQxHttpWebRequest::TQxHttpWebRequest(const String& Url) : FUrl(Url) {}

TQxHttpWebRequest::~TQxHttpWebRequest() {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FConnection) FConnection->Release();
    FConnection = nullptr;
  }
  WipeString(FPassword);
  WipeString(FProxyPassword);
  Wipe(FBody);
}

int32_t TQxHttpWebRequest::ReadWriteTimeout() const {
  return FTimeoutMs < 0 ? 0 : (FTimeoutMs + 999) / 1000;
}

void TQxHttpWebRequest::SetReadWriteTimeout(int32_t Seconds) {
  FTimeoutMs = Seconds < 1 ? -1 : SecondsToWaitMs(Seconds);
}

void TQxHttpWebRequest::SetCredentials(const String& Username, const String& Password) {
  FUsername = Username;
  WipeString(FPassword);
  FPassword = Password;
}

void TQxHttpWebRequest::SetProxy(const String& Host, int32_t Port, const String& Username,
                                 const String& Password) {
  FProxyHost = Host;
  FProxyPort = Port;
  FProxyUsername = Username;
  WipeString(FProxyPassword);
  FProxyPassword = Password;
}

void TQxHttpWebRequest::WriteBuffer(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  LORQ_ASSERT(Offset >= 0 && Count >= 0);
  if (FContentLength >= 0 && static_cast<int64_t>(FBody.size()) + Count > FContentLength)
    throw HttpException(SHttpBodyLength);
  FBody.insert(FBody.end(), Buffer + Offset, Buffer + Offset + Count);
}

TQxHttpWebRequest::TTarget TQxHttpWebRequest::ParseUrl() const {
  // The URL may carry user information: no message repeats it.
  String url = Trim(FUrl);
  size_t colon = url.find(u"://");
  if (colon == String::npos) throw HttpException(SHttpInvalidUrl);
  TTarget t;
  String scheme = LowerCase(url.substr(0, colon));
  if (scheme == u"https")
    t.Secure = true;
  else if (scheme != u"http")
    throw HttpException(SHttpInvalidUrl);
  t.Port = t.Secure ? 443 : 80;
  String rest = url.substr(colon + 3);
  size_t end = rest.find_first_of(u"/?#");
  String authority = rest.substr(0, end);
  String path = end == String::npos ? String() : rest.substr(end);
  path = path.substr(0, path.find(u'#'));
  if (path.empty() || path[0] != u'/') path.insert(0, u"/");
  t.PathAndQuery = path;
  size_t at = authority.rfind(u'@');
  if (at != String::npos) authority.erase(0, at + 1);
  String portText;
  if (!authority.empty() && authority[0] == u'[') {
    size_t close = authority.find(u']');
    if (close == String::npos) throw HttpException(SHttpInvalidUrl);
    t.Host = authority.substr(1, close - 1);
    String after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != u':') throw HttpException(SHttpInvalidUrl);
      portText = after.substr(1);
    }
  } else {
    size_t portColon = authority.rfind(u':');
    t.Host = authority.substr(0, portColon);
    if (portColon != String::npos) portText = authority.substr(portColon + 1);
  }
  if (t.Host.empty() || !IsHeaderValueSafe(t.Host)) throw HttpException(SHttpInvalidUrl);
  if (!portText.empty()) {
    int64_t port = 0;
    if (!ParseDecimal(portText, port) || port < 1 || port > 65535)
      throw HttpException(SHttpInvalidUrl);
    t.Port = static_cast<int32_t>(port);
  }
  return t;
}

std::unique_ptr<TNorwic> TQxHttpWebRequest::MakeTransport(const TTarget& Target) {
  int32_t seconds = ReadWriteTimeout();
  if (FIOHandler) {
    TProxyOptions proxy;
    proxy.SetHostname(FProxyHost);
    proxy.SetPort(FProxyPort);
    proxy.SetUsername(FProxyUsername);
    proxy.SetPassword(FProxyPassword);
    TSSLOptions ssl;
    ssl.Assign(FSSLOptions);
    ssl.SetEnabled(Target.Secure);
    auto stream = std::make_unique<TNorwicHandler>(Target.Host, Target.Port, FIOHandler, nullptr,
                                                   &proxy, &ssl, nullptr, FIPVersion);
    if (seconds > 0) stream->SetTimeout(seconds);
    return stream;
  }
  if (Target.Secure) throw HttpException(SHttpsNeedsHandler);
  bool viaProxy = !FProxyHost.empty();
  auto stream = std::make_unique<TRastov>(nullptr, u"Lorq", viaProxy ? FProxyHost : Target.Host,
                                          viaProxy ? FProxyPort : Target.Port, FIPVersion);
  // A connect always has a limit, so that it runs on a thread that an abort can leave behind.
  stream->SetConnectionTimeout(seconds > 0 ? seconds : DefaultConnectSeconds);
  if (seconds > 0) stream->SetSendTimeout(seconds);
  return stream;
}

TBytes TQxHttpWebRequest::RequestHead(const TTarget& Target) const {
  String hostPort =
      Target.Host.find(u':') != String::npos ? u"[" + Target.Host + u"]" : Target.Host;
  if (Target.Port != (Target.Secure ? 443 : 80)) hostPort += u":" + IntToStr(Target.Port);
  bool absoluteForm = !FProxyHost.empty() && !FIOHandler;
  TBytes head;
  Append(head, FMethod == TVyRequestMethod::rmPOST ? std::string_view("POST ")
                                                   : std::string_view("GET "));
  if (absoluteForm) {
    Append(head, std::string_view("http://"));
    Append(head, hostPort);
  }
  Append(head, EscapeTarget(Target.PathAndQuery));
  Append(head, std::string_view(" HTTP/1.1\r\nHost: "));
  Append(head, hostPort);
  Append(head, std::string_view("\r\nUser-Agent: Lorq\r\nAccept: */*\r\nConnection: close\r\n"));
  if (FNoCache) Append(head, std::string_view("Cache-Control: no-cache\r\nPragma: no-cache\r\n"));
  if (!FContentType.empty()) {
    if (!IsHeaderValueSafe(FContentType)) throw HttpException(SHttpInvalidHeader);
    Append(head, std::string_view("Content-Type: "));
    Append(head, FContentType);
    Append(head, std::string_view("\r\n"));
  }
  if (FMethod == TVyRequestMethod::rmPOST || !FBody.empty()) {
    Append(head, std::string_view("Content-Length: "));
    Append(head, IntToStr(static_cast<int64_t>(FBody.size())));
    Append(head, std::string_view("\r\n"));
  }
  const bool withUser = !FUsername.empty();
  const bool withProxyUser = absoluteForm && !FProxyUsername.empty();
  // The rest of the head fits at once, so that the credentials are never moved.
  size_t room = 2;
  if (withUser) room += BasicHeaderBound("Authorization", FUsername, FPassword);
  if (withProxyUser) room += BasicHeaderBound("Proxy-Authorization", FProxyUsername, FProxyPassword);
  head.reserve(head.size() + room);
  if (withUser) AppendBasic(head, "Authorization", FUsername, FPassword);
  if (withProxyUser) AppendBasic(head, "Proxy-Authorization", FProxyUsername, FProxyPassword);
  Append(head, std::string_view("\r\n"));
  return head;
}

std::unique_ptr<TQxHttpWebResponse> TQxHttpWebRequest::Exchange(THttpConnection* Connection,
                                                                const TTarget& Target) {
  TBytes head = RequestHead(Target);
  Connection->BeginWriteBuffering();
  try {
    Connection->Write(head);
    Wipe(head);
    if (!FBody.empty()) Connection->Write(FBody.data(), 0, static_cast<int32_t>(FBody.size()));
    Connection->EndWriteBuffering();
  } catch (...) {
    Wipe(head);
    throw;
  }

  for (int interim = 0;; ++interim) {
    String status = ReadHeadLine(Connection);
    // "HTTP/1.x NNN reason"
    if (status.size() < 12 || status.compare(0, 7, u"HTTP/1.") != 0 || status[8] != u' ' ||
        (status.size() > 12 && status[12] != u' '))
      RaiseInvalid(u"bad status line");
    int64_t code = 0;
    if (!ParseDecimal(StringView(status).substr(9, 3), code) || code < 100 || code > 599)
      RaiseInvalid(u"bad status code");
    String reason = status.size() > 13 ? status.substr(13) : String();

    std::vector<std::pair<String, String>> headers;
    size_t headerBytes = 0;
    for (;;) {
      String line = ReadHeadLine(Connection);
      if (line.empty()) break;
      headerBytes += line.size() + 2;
      if (headers.size() == MaxHeaderLines || headerBytes > MaxHeaderBytes)
        RaiseInvalid(u"header section too large");
      size_t colon = line.find(u':');
      if (colon == 0 || colon == String::npos || line[0] == u' ' || line[0] == u'\t')
        RaiseInvalid(u"bad header line");
      String name = line.substr(0, colon);
      if (name.find_first_of(u" \t") != String::npos) RaiseInvalid(u"bad header name");
      headers.emplace_back(std::move(name), Trim(line.substr(colon + 1)));
    }
    FStatusCode = static_cast<int32_t>(code);
    if (code < 200) {
      if (interim == MaxInterimResponses) RaiseInvalid(u"too many interim responses");
      continue;
    }
    if (code >= 300) {
      throw HttpException(Format(SHttpStatusError, static_cast<int32_t>(code), Sanitized(reason)),
                          static_cast<int32_t>(code));
    }

    // The body's framing: chunked coding wins over a length; without either it runs to the
    // connection's end.
    auto mode = TQxHttpWebResponse::TBodyMode::bmUntilClose;
    int64_t length = -1;
    String transferCoding, contentLength;
    bool haveLength = false;
    for (const auto& [name, value] : headers) {
      if (SameText(name, u"Transfer-Encoding")) {
        // Repeated fields form one list.
        if (!transferCoding.empty()) transferCoding += u',';
        transferCoding += value;
      } else if (SameText(name, u"Content-Length")) {
        if (haveLength && value != contentLength) RaiseInvalid(u"conflicting content lengths");
        contentLength = value;
        haveLength = true;
      }
    }
    if (!transferCoding.empty()) {
      // Only chunked is decoded: a body under any other coding (gzip, ...) would reach the
      // caller still encoded.
      if (!IsChunkedOnly(transferCoding)) RaiseInvalid(u"unsupported transfer coding");
      mode = TQxHttpWebResponse::TBodyMode::bmChunked;
    } else if (code == 204 || code == 304) {
      mode = TQxHttpWebResponse::TBodyMode::bmLength;
      length = 0;
    } else if (haveLength) {
      if (!ParseDecimal(contentLength, length)) RaiseInvalid(u"bad content length");
      mode = TQxHttpWebResponse::TBodyMode::bmLength;
    }
    return std::unique_ptr<TQxHttpWebResponse>(new TQxHttpWebResponse(
        Connection, static_cast<int32_t>(code), reason, std::move(headers), mode, length));
  }
}

void TQxHttpWebRequest::RaiseIfAborted(std::exception_ptr Failure) {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FAborted) throw HttpException(SHttpAborted);
  }
  std::rethrow_exception(Failure);
}

std::unique_ptr<TQxHttpWebResponse> TQxHttpWebRequest::GetResponse() {
  TTarget target = ParseUrl();
  if (FContentLength >= 0 && FContentLength != static_cast<int64_t>(FBody.size()))
    throw HttpException(SHttpBodyLength);
  FStatusCode = 0;
  TConnectionRef connection(new THttpConnection(MakeTransport(target), FTimeoutMs));
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FAborted) throw HttpException(SHttpAborted);
    if (FConnection) FConnection->Release(); // a response of the last exchange keeps its own
    FConnection = connection.Get();
    FConnection->AddRef();
  }
  try {
    connection->Transport().Connect();
    {
      std::lock_guard<std::mutex> g(FLock);
      if (FAborted) throw HttpException(SHttpAborted);
    }
    if (OnConnected) OnConnected(this);
    return Exchange(connection.Get(), target);
  } catch (...) {
    connection->Shutdown();
    RaiseIfAborted(std::current_exception());
  }
}

void TQxHttpWebRequest::Abort() {
  std::lock_guard<std::mutex> g(FLock);
  FAborted = true;
  if (FConnection) FConnection->Shutdown();
}

void TQxHttpWebRequest::Disconnect() {
  std::lock_guard<std::mutex> g(FLock);
  FAborted = false;
  if (FConnection) {
    FConnection->Shutdown();
    FConnection->Release();
    FConnection = nullptr;
  }
}

} // namespace lorq
