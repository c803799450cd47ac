#pragma once
// A small HTTP/1.1 client: one request per connection, GET and POST, bodies framed by
// Content-Length, chunked coding or the end of the connection, Basic credentials, an HTTP
// proxy, time-outs and an abort that works from another thread. It speaks plain TCP; an https
// URL needs an I/O handler that supplies the TLS. Responses are untrusted: every line, header
// block and chunk size is read with a limit, and no length in them is allocated up front.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/vio/VioStream.h"
#include "common/vio/IOHandlerStream.h"
#include "common/vio/VioOptions.h"

namespace lorq {

enum class TVyRequestMethod : uint8_t { rmGET = 0, rmPOST = 1 };

// A failed HTTP exchange; StatusCode is the server's status when one came, else 0. TimedOut
// tells a server that did not answer in time from one that answered wrongly.
class HttpException : public Exception {
public:
  explicit HttpException(String Msg, int32_t StatusCode = 0, bool TimedOut = false)
      : Exception(std::move(Msg)), FStatusCode(StatusCode), FTimedOut(TimedOut) {}
  int32_t StatusCode() const { return FStatusCode; }
  bool TimedOut() const { return FTimedOut; }
  LORQ_EXCEPTION_BODY(HttpException)

private:
  int32_t FStatusCode;
  bool FTimedOut;
};

inline constexpr Char SHttpInvalidUrl[] = u"Invalid HTTP URL";
inline constexpr Char SHttpsNeedsHandler[] =
    u"An https URL needs an I/O handler: this HTTP client has no TLS of its own";
inline constexpr Char SHttpTimeout[] = u"HTTP operation timed out";
inline constexpr Char SHttpAborted[] = u"HTTP request aborted";
inline constexpr Char SHttpConnectionClosed[] = u"HTTP connection closed by the server";
inline constexpr Char SHttpInvalidResponse[] = u"Invalid HTTP response: %s";
inline constexpr Char SHttpStatusError[] = u"HTTP error %d: %s";
inline constexpr Char SHttpBodyLength[] = u"HTTP request body does not match its content length";
inline constexpr Char SHttpInvalidHeader[] = u"Invalid HTTP request header value";

// Percent-encoding of everything but the unreserved characters of RFC 3986, as UTF-8.
String HttpUrlEncode(StringView Text);

class THttpConnection;

class TQxHttpWebResponse {
public:
  TQxHttpWebResponse(const TQxHttpWebResponse&) = delete;
  TQxHttpWebResponse& operator=(const TQxHttpWebResponse&) = delete;
  virtual ~TQxHttpWebResponse();

  int32_t StatusCode() const { return FStatusCode; }
  const String& StatusText() const { return FStatusText; }
  // The first header of that name (compared without regard to case); empty when absent.
  String Header(StringView Name) const;
  // -1 when the body is chunked or runs to the end of the connection.
  int64_t ContentLength() const { return FContentLength; }

  // Reads until Count bytes or the end of the body; fewer only at the end. A time-out, an abort,
  // a body cut short or a malformed chunk raises HttpException. A null Buffer skips the bytes.
  int32_t ReadBuffer(uint8_t* Buffer, int32_t Offset, int32_t Count);
  // Whether body bytes can be read within the time-out (milliseconds; negative: no limit).
  bool WaitForData(int32_t MillisecondsTimeout);
  // Whether the whole body has been read; may wait (up to the read time-out) for the framing
  // that tells.
  bool AtEnd();
  // Reads and drops the rest of the body, at most MaxBytes of it; true when the end was reached.
  // Never raises.
  bool Drain(int64_t MaxBytes);
  // Ends the response early by closing its connection; safe from another thread.
  virtual void Abort();

private:
  friend class TQxHttpWebRequest;
  enum class TBodyMode : uint8_t { bmLength, bmChunked, bmUntilClose };
  TQxHttpWebResponse(THttpConnection* Connection, int32_t StatusCode, String StatusText,
                     std::vector<std::pair<String, String>> Headers, TBodyMode Mode,
                     int64_t ContentLength);
  // Makes body bytes ready: true with FRemaining > 0 (or a body that runs to the close), false
  // at the end. Reads chunk framing as needed.
  bool NextData();

  THttpConnection* FConnection; // one reference
  int32_t FStatusCode;
  String FStatusText;
  std::vector<std::pair<String, String>> FHeaders;
  TBodyMode FMode;
  int64_t FContentLength;
  int64_t FRemaining = 0;  // of the body (length mode) or of the current chunk
  bool FChunkOpen = false; // a chunk's data was read and its line end is still to come
  bool FEnded = false;
};

class TQxHttpWebRequest {
public:
  explicit TQxHttpWebRequest(const String& Url);
  TQxHttpWebRequest(const TQxHttpWebRequest&) = delete;
  TQxHttpWebRequest& operator=(const TQxHttpWebRequest&) = delete;
  // A response that is still held keeps its connection.
  ~TQxHttpWebRequest();

  const String& Url() const { return FUrl; }
  TVyRequestMethod Method() const { return FMethod; }
  void SetMethod(TVyRequestMethod Value) { FMethod = Value; }
  void SetContentType(const String& Value) { FContentType = Value; }
  // -1 (the default): the number of bytes written.
  void SetContentLength(int64_t Value) { FContentLength = Value; }
  // The limit of the connect and of each wait for the server, in seconds; 0 means none (an
  // abort still ends the wait).
  int32_t ReadWriteTimeout() const;
  void SetReadWriteTimeout(int32_t Seconds);
  int32_t ReadWriteTimeoutMs() const { return FTimeoutMs; }
  void SetReadWriteTimeoutMs(int32_t Milliseconds) { FTimeoutMs = Milliseconds; }
  TIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion Value) { FIPVersion = Value; }
  // Not owned; when set, the connection is made by the handler.
  void SetIOHandler(TQxIOHandler* Value) { FIOHandler = Value; }
  // Passed to the I/O handler (its Enabled switch follows the URL's scheme).
  TSSLOptions& SSLOptions() { return FSSLOptions; }
  // Asks caches on the way (proxies) not to answer from or keep a copy.
  void SetNoCache(bool Value) { FNoCache = Value; }
  // Sent as Basic credentials when the user name is not empty.
  void SetCredentials(const String& Username, const String& Password);
  // An empty host means no proxy.
  void SetProxy(const String& Host, int32_t Port, const String& Username, const String& Password);

  // Appends to the body.
  void WriteBuffer(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  // Connects, sends the request and reads the response head. Any status but 2xx raises
  // HttpException with the status (1xx answers are skipped).
  std::unique_ptr<TQxHttpWebResponse> GetResponse();
  // The status of the last response head read, 0 when none came.
  int32_t GetStatusCode() const { return FStatusCode.load(); }
  // Ends the exchange in progress, or fails the next one when none has begun; safe from any
  // thread. Disconnect clears it.
  void Abort();
  // Closes the connection of the exchange (a response still held fails) and clears an abort.
  void Disconnect();

  // Called on the requesting thread once the connection to the server (or proxy) stands.
  std::function<void(TQxHttpWebRequest* Sender)> OnConnected;

private:
  struct TTarget {
    bool Secure = false;
    String Host; // without brackets
    int32_t Port = 0;
    String PathAndQuery;
  };
  TTarget ParseUrl() const;
  std::unique_ptr<TNorwic> MakeTransport(const TTarget& Target);
  TBytes RequestHead(const TTarget& Target) const;
  std::unique_ptr<TQxHttpWebResponse> Exchange(THttpConnection* Connection, const TTarget& Target);
  [[noreturn]] void RaiseIfAborted(std::exception_ptr Failure);

  String FUrl;
  TVyRequestMethod FMethod = TVyRequestMethod::rmGET;
  String FContentType;
  int64_t FContentLength = -1;
  int32_t FTimeoutMs = 30000; // -1: no limit
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  TQxIOHandler* FIOHandler = nullptr;
  TSSLOptions FSSLOptions;
  bool FNoCache = false;
  String FUsername;
  String FPassword;
  String FProxyHost;
  int32_t FProxyPort = 0;
  String FProxyUsername;
  String FProxyPassword;
  TBytes FBody;
  std::atomic<int32_t> FStatusCode{0};

  std::mutex FLock; // guards FConnection and FAborted against Abort from another thread
  THttpConnection* FConnection = nullptr; // one reference, while an exchange is open
  bool FAborted = false;
};

} // namespace lorq
