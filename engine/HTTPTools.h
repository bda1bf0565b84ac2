#pragma once
// The program's HTTP client. A THTTPTool performs one GET or POST at a time on a worker
// thread of its own; every event of the request runs on the main thread (the worker waits
// for each), in order. Events of a worker that is no longer the tool's current one (after
// Abort, a new request or the tool's destruction) are dropped. A handler may free the tool
// that called it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Inet.h"
#include "platform/Stream.h"

inline constexpr char AGENT_NAME[] = "JOX Client";

// Proxy of the session; filled from the ini file before the first tool is created.
struct TProxySettings {
  std::string sProxyURL;  // empty: no proxy
  int iProxyPort = 0;
  std::string sProxyUser;
  std::string sProxyPassword;
};
extern TProxySettings _GlobalProxy;

// Status codes of OnStatusUpdate.
constexpr int HTTP_STATUS_CONNECTING = 20;
constexpr int HTTP_STATUS_CONNECTED = 21;
constexpr int HTTP_STATUS_SENDING = 30;
constexpr int HTTP_STATUS_SENT = 31;
constexpr int HTTP_STATUS_RECEIVED = 41;
constexpr int HTTP_STATUS_DONE = 100;

class THTTPTool;
class TRequestThread;

using TRequestCompletedEvent = std::function<void(THTTPTool* Sender, TStream* Stream)>;
using TRequestErrorEvent = std::function<void(THTTPTool* Sender, int ErrorCode)>;
// iData1 is always 0; iData2 is the body bytes received so far for status 41, else 0.
using TStatusUpdateEvent = std::function<void(THTTPTool* Sender, int StatusCode, int iData1, int iData2)>;
// Setting Continue to false skips the body; the request then completes with an empty body.
using TAfterHeaderReceivedEvent =
    std::function<void(THTTPTool* Sender, const std::string& Header, bool& Continue)>;

enum TRequestType { reqGet = 0, reqPost = 1 };

// What a request fetches. Each kind has a size cap for its reply and an overall deadline,
// so that a hostile or broken server can neither fill the memory nor keep a tool busy for
// ever; reaching either ends the request with an error (ERROR_REPLY_TOO_LARGE, 12002).
//   rkExport  the export script's replies; the largest, a whole thread of 65,530 posts, is a
//             few tens of MB: cap 128 MB, deadline 15 minutes (a 50 MB thread at 64 KB/s).
//   rkPicture a picture of a post or an avatar: cap 32 MB (a large camera photo is under
//             20 MB), deadline 2 minutes; and a picture server that sends less than 1 KB in
//             any 15 s is given up then, so one picture cannot hold up those behind it.
//   rkForm    the answer to a posted form (a reply, a new topic, a login): a short page;
//             cap 4 MB, deadline 5 minutes, which includes sending an attachment.
enum TRequestKind { rkExport = 0, rkPicture = 1, rkForm = 2 };
struct TRequestLimits {
  int64_t maxBytes;  // body bytes
  int deadlineMs;
  // Fewer bytes than floorBytes in any floorWindowMs end the request (12002); 0: no floor
  // beyond the transport's own stall guard.
  int64_t floorBytes = 0;
  int floorWindowMs = 0;
};
TRequestLimits GetRequestLimits(TRequestKind kind);
// For tests: the limits of requests started afterwards.
void SetRequestLimits(TRequestKind kind, TRequestLimits limits);
void ResetRequestLimits();

class THTTPTool {
 public:
  THTTPTool();
  ~THTTPTool();  // aborts a request in flight; no event reaches anyone afterwards
  THTTPTool(const THTTPTool&) = delete;
  THTTPTool& operator=(const THTTPTool&) = delete;

  // Start a request and return at once. Callers start one only while IsBusy() is false.
  // The reply body is appended to `strm` (at its position) on completion; `strm` may be null.
  void Get(const std::string& sURL, TStream* strm, TRequestKind kind = rkExport);
  // Sends dataStrm's bytes (copied at the call) with HttpHeader() as extra request headers.
  // The reply is a form answer (rkForm).
  void Post(const std::string& sURL, TMemoryStream* dataStrm, TStream* outStrm);
  // Cancels the request in flight without any event; the tool is idle on return.
  void Abort();

  // Installs saved cookies: CR-ended "name=value" lines (LF ignored) for sURL. Returns the
  // result of the last cookie set, false when no line ended.
  static bool SetJOXCookies(std::string_view sURL, std::string_view sData);

  // The cookies the forum sets in this tool's replies wait for the caller (HeldCookies) instead
  // of entering the store: a login puts them in force only once the member before is stopped.
  void SetHoldCookies(bool value) { fHoldCookies = value; }
  // After a completion: the cookies the request ended with, when they were held.
  const inet::THeldCookies& HeldCookies() const { return fHeldCookies; }

  bool IsBusy() const;
  // false detaches the worker (its events are dropped, its transfer runs on); true does nothing.
  void SetIsBusy(bool value);
  // Before a POST: extra request headers. After reply headers arrived: the raw reply headers.
  const std::string& HttpHeader() const { return FHttpHeader; }
  void SetHttpHeader(std::string value) { FHttpHeader = std::move(value); }
  TStream* OutputStream() const { return foutStrm; }

  TRequestCompletedEvent OnRequestCompleted;
  TRequestErrorEvent OnRequestError;
  TStatusUpdateEvent OnStatusUpdate;
  TAfterHeaderReceivedEvent OnAfterHeaderReceived;

 private:
  friend class TRequestThread;
  void Start(TRequestType type, TRequestKind kind, std::string body);
  // Under fLockSection: forgets the current worker; abort also cancels its transfer.
  void DetachLocked(bool abort);

  inet::SessionPtr fSession;
  std::string FHttpHeader;
  std::shared_ptr<TRequestThread> fThread;  // the current worker, or none
  mutable std::mutex fLockSection;          // over fThread
  TMemoryStream* fDataStrm = nullptr;
  TStream* foutStrm = nullptr;
  std::string sURL;
  bool fHoldCookies = false;
  inet::THeldCookies fHeldCookies;
};

// Splits an address into host, object (path from the first '/') and port (80 by default).
void SplitURL(std::string_view srcURL, std::string& sBase, std::string& sObject, int& iPort);

// Request log "Request.log" in the program folder: GETs are logged while it is on.
extern bool _gWriteLog;
void HTTPStartLogging();
void HTTPStopLogging();  // closes the log (unit finalisation)

// Closes pooled connections that the provider's upkeep timer (interval ms) finds idle.
void UpdateSessionCache(int ms);
void FreeSessionCache();

// Bytes sent, received, and received as pictures since start-up.
void GetTrafic(int64_t& iSent, int64_t& iRecv, int64_t& iImageRecv);

bool IsOnline();

// Waits until every request worker has ended (shut-down, tests); false on timeout.
bool HTTPWaitForWorkers(int timeoutMs);

// Texts (cp1251) of status codes and error codes; empty for codes without a text.
std::string GetStdStatusString(int StatusCode, int iData1, int iData2);
std::string GetInternetErrorMsg(int ErrorCode);
// The error box text of a failed request: the code's own text, else failure (cp1251, a
// sentence) followed by " Код <code>".
std::string InternetErrorText(int ErrorCode, std::string_view failure);
