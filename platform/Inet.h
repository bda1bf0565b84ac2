#pragma once
// HTTP/1.1 transport over libcurl, standing in for WinInet.
//
// - One process-wide cookie store shared by every request (cookies of every reply, redirects
//   included, are stored) and readable/writable through SetCookie / GetCookie. A request works
//   on a copy taken when it starts; what its replies set enters the store when it ends, unless
//   the request holds them back (TRequest::holdCookies) or the store was replaced since
//   (InstallCookies, ClearCookies): a reply belongs to the session its request went out in.
// - Keep-alive connections are kept per host and port between requests (a pool of idle
//   transfer handles, each holding its open connection), trimmed by CloseIdleConnections.
// - Redirects are followed (a POST answered by 301/302/303 becomes a GET); no
//   "Expect: 100-continue", no compression, no Accept header, HTTP/1.1 only.
// - Transport failures come back as WinInet error numbers. A body cut short is an error.
//
// Perform() runs on the calling (worker) thread and blocks until the request has ended.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace inet {

// WinInet error numbers used for transport failures.
constexpr int ERROR_INTERNET_OUT_OF_HANDLES = 12001;
constexpr int ERROR_INTERNET_TIMEOUT = 12002;
constexpr int ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr int ERROR_INTERNET_INVALID_URL = 12005;
constexpr int ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr int ERROR_INTERNET_PROTOCOL_NOT_FOUND = 12008;
constexpr int ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr int ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr int ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr int ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr int ERROR_INTERNET_INVALID_PROXY_REQUEST = 12033;
constexpr int ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr int ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr int ERROR_INTERNET_SECURE_FAILURE = 12175;
// Our own number, outside WinInet's range: the reply passed the request's size cap.
constexpr int ERROR_REPLY_TOO_LARGE = 12200;

// Maps a libcurl result code (CURLcode) to the WinInet number; 0 stays 0.
int MapCurlError(int curlCode);

// Settings of one session, fixed when it is opened. Requests keep their session alive.
struct TSession {
  std::string agent;
  std::string proxy;          // "host:port", empty for none (then the environment's proxy, if any)
  std::string proxyUser;      // sent to the proxy only, never to the server
  std::string proxyPassword;
};
using SessionPtr = std::shared_ptr<const TSession>;

// proxyHost empty means no proxy of our own; otherwise the proxy is Format("%s:%d").
SessionPtr OpenSession(std::string_view agent, std::string_view proxyHost, int proxyPort,
                       std::string_view proxyUser, std::string_view proxyPassword);

// Process-wide timeouts for requests that start afterwards. The stall timeout ends a
// request when no byte has arrived for that long (rounded up to whole seconds).
constexpr int kDefaultConnectTimeoutMs = 30000;
constexpr int kDefaultStallTimeoutMs = 60000;
void SetTimeouts(int connectMs, int stallMs);

struct TRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::string extraHeaders;    // "Name: value" lines separated by CR LF (may be empty)
  std::string body;            // POST body
  // Guards against hostile servers: a body longer than maxBodyBytes ends the request with
  // ERROR_REPLY_TOO_LARGE, and a request still running after deadlineMs (connecting, sending
  // and receiving together) ends with ERROR_INTERNET_TIMEOUT. 0 means no limit.
  int64_t maxBodyBytes = 0;
  int deadlineMs = 0;
  // A request that receives fewer than floorBytes (headers and body together) within any
  // floorWindowMs, counted from its start, ends with ERROR_INTERNET_TIMEOUT: a server that
  // sends almost nothing is given up long before the deadline. 0 means no such floor.
  int64_t floorBytes = 0;
  int floorWindowMs = 0;
  // The cookies the replies set do not enter the store: they come back in TResult::heldCookies
  // for InstallCookies.
  bool holdCookies = false;
};

// Cookies a request ended with, held back from the store (TRequest::holdCookies).
class THeldCookies {
 public:
  THeldCookies() = default;
  // Netscape cookie-file lines: the store's copy the request started with, and what its
  // replies left of it.
  THeldCookies(std::vector<std::string> before, std::vector<std::string> after)
      : fBefore(std::move(before)), fAfter(std::move(after)) {}
  // As GetCookie, over the cookies the request ended with.
  bool GetCookie(std::string_view url, std::string& cookies) const;

 private:
  friend void InstallCookies(const THeldCookies& held);
  std::vector<std::string> fBefore, fAfter;
};

// Receives the reply on the worker thread. Returning false stops the transfer; the request
// then ends as success with `stopped` set (unless it was aborted meanwhile).
class TReplySink {
 public:
  virtual ~TReplySink() = default;
  // The final reply's header block: status line and header lines, each ending in CR LF, then
  // the empty line (as WinInet's raw CR LF headers). Called once, before any body piece.
  virtual bool OnHeaders(int status, const std::string& rawHeaders) = 0;
  virtual bool OnData(const char* data, std::size_t size) = 0;
};

struct TResult {
  int error = 0;          // 0 on success, else a WinInet error number
  int status = 0;         // status of the final reply, 0 when none arrived
  bool stopped = false;   // the sink asked to stop
  bool aborted = false;   // the abort flag was raised (error is then 12017)
  int64_t headerBytes = 0;
  int64_t bodyBytes = 0;
  std::string contentType;
  THeldCookies heldCookies;  // with TRequest::holdCookies
};

// Performs one request. `abort` (may be null) is polled at least once a second while the
// request waits, and by every callback; raising it ends the request promptly.
TResult Perform(const TSession& session, const TRequest& request, TReplySink& sink,
                const std::atomic<bool>* abort = nullptr);

// Cookie store (InternetSetCookie / InternetGetCookie). SetCookie's value may carry
// attributes after ';' (expires=, path=, domain=); without a path the cookie holds for the
// whole host ("/"), without expires it lasts for the run. An expired date removes it.
bool SetCookie(std::string_view url, std::string_view name, std::string_view value);
// The "name=value; name2=value2" text of the cookies that a request to `url` would carry,
// most specific path first, each name once. False (and empty) when there are none.
bool GetCookie(std::string_view url, std::string& cookies);
// Empties the store. Requests already under way leave it empty.
void ClearCookies();
// Puts what held cookies changed in force. What requests already under way set afterwards does
// not enter the store: they went out in the session before.
void InstallCookies(const THeldCookies& held);

// Where the cookie `name` stands in a text of cookies ("a=1; b=2", a login string of one
// cookie a line, raw Set-Cookie headers): the whole name, never the tail or the head of a
// longer one ("member_id" is not in "coppa_member_id=5"), followed by '='. npos when absent.
std::size_t FindCookieName(std::string_view text, std::string_view name);
// The value of that cookie: up to ';' or the end of its line, trimmed; false when absent.
bool CookieValue(std::string_view text, std::string_view name, std::string& value);

// Closes pooled connections unused for longer than `idle` (all of them for idle <= 0).
void CloseIdleConnections(std::chrono::milliseconds idle);
std::size_t PooledConnectionCount();

// True when a network interface other than loopback is up with an address, or when that
// cannot be told.
bool IsOnline();

}  // namespace inet
