#include "engine/HTTPTools.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <thread>
#include <utility>

#include "engine/FileUtil.h"
#include "engine/JOXGlobals.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Rtl.h"

TProxySettings _GlobalProxy;
bool _gWriteLog = false;

namespace {

// Never destroyed: a detached worker may still count its traffic while the process exits.
struct UnitState {
  std::mutex locker;  // the counters
  int64_t iTotalSent = 0;
  int64_t iTotalRecv = 0;
  int64_t iTotalRecvImage = 0;

  std::mutex sessionLock;
  inet::SessionPtr GlobalSession;
  int instCount = 0;

  std::mutex workersLock;
  std::condition_variable workersDone;
  int liveWorkers = 0;

  std::mutex logLock;
  std::FILE* fLogFile = nullptr;

  std::mutex limitsLock;
  TRequestLimits limits[3];
};

constexpr TRequestLimits kDefaultLimits[3] = {
    {128ll << 20, 15 * 60 * 1000},  // rkExport
    {32ll << 20, 2 * 60 * 1000, 1024, 15 * 1000},  // rkPicture
    {4ll << 20, 5 * 60 * 1000},     // rkForm
};

UnitState& U() {
  static UnitState* u = [] {
    auto* state = new UnitState;
    std::copy(std::begin(kDefaultLimits), std::end(kDefaultLimits), state->limits);
    return state;
  }();
  return *u;
}

std::size_t KindIndex(TRequestKind kind) {
  return std::min<std::size_t>(static_cast<std::size_t>(kind), std::size(kDefaultLimits) - 1);
}

void LogGet(const std::string& url) {
  if (!_gWriteLog) return;
  std::lock_guard<std::mutex> lock(U().logLock);
  if (!U().fLogFile) return;
  const std::string line = DateTimeToStr(Now()) + "  -  " + url + "\r\n";
  std::fwrite(line.data(), 1, line.size(), U().fLogFile);
  std::fflush(U().fLogFile);
}

}  // namespace

// One request on a thread of its own. It holds itself alive while it runs; the tool holds it
// while it is the tool's current worker.
class TRequestThread : public std::enable_shared_from_this<TRequestThread>, public inet::TReplySink {
 public:
  TRequestThread(THTTPTool* http, TRequestType type) : fHttp(http), fRequestType(type) {}

  void Execute();
  bool OnHeaders(int status, const std::string& raw) override;
  bool OnData(const char* data, std::size_t size) override;

  std::atomic<THTTPTool*> fHttp;       // read and cleared on the main thread only
  const TRequestType fRequestType;
  std::atomic<bool> fAborted{false};   // cancels the transfer
  std::atomic<bool> fDetached{false};  // no longer the tool's worker: events are dropped
  std::atomic<bool> fContinue{true};
  inet::SessionPtr hSession;
  std::string sUrl;
  std::string sHeaders;  // extra request headers of a POST
  std::string sBody;
  TRequestLimits fLimits{};
  bool fHoldCookies = false;
  inet::THeldCookies fHeldCookies;  // what the request ended with, when it held them
  std::string localOut;  // the body, handed to the tool's stream on completion

 private:
  // Runs fn on the main thread with the tool, if this is still its worker; waits for it.
  // False when the event was dropped or the worker was detached meanwhile.
  bool Sync(const std::function<void(THTTPTool*)>& fn);
  void Status(int code, int64_t data2 = 0);
  // Gives the collected body to the caller's stream (on the main thread, at completion).
  void HandOverBody(TStream& out);

  int64_t fReqGot = 0;  // body bytes so far
};

bool TRequestThread::Sync(const std::function<void(THTTPTool*)>& fn) {
  if (fDetached) return false;
  auto self = shared_from_this();
  bool ran = false;
  try {
    // Captures by reference are safe: a call that the worker stopped waiting for never runs.
    ran = dispatch::SendToMain(
        [self, &fn] {
          THTTPTool* tool = self->fHttp.load();
          if (!tool || self->fDetached) return;
          {
            std::lock_guard<std::mutex> lock(tool->fLockSection);
            if (tool->fThread != self) return;
          }
          try {
            fn(tool);  // the handler may free the tool: nothing of it is touched afterwards
          } catch (...) {
            // A failing handler does not end the request.
          }
        },
        &fDetached);
  } catch (...) {
    ran = false;
  }
  return ran && !fDetached;
}

void TRequestThread::Status(int code, int64_t data2) {
  const int d2 = static_cast<int>(std::min<int64_t>(data2, INT_MAX));
  Sync([code, d2](THTTPTool* t) {
    TStatusUpdateEvent h = t->OnStatusUpdate;
    if (h) h(t, code, 0, d2);
  });
}

namespace {

// The Content-Length of a raw header block, -1 when it announces none.
int64_t AnnouncedLength(std::string_view raw) {
  constexpr std::string_view kName = "\r\ncontent-length:";
  const std::string lower = cp1251::lowerStr(raw);
  const std::size_t at = lower.find(kName);
  if (at == std::string::npos) return -1;
  const std::size_t end = lower.find('\r', at + kName.size());
  return rtl::StrToInt64Def(rtl::Trim(std::string_view(lower).substr(at + kName.size(), end - at - kName.size())), -1);
}

}  // namespace

bool TRequestThread::OnHeaders(int status, const std::string& raw) {
  if (status != 200) return false;  // the body of a failed reply is not read
  // A body of announced length is collected in one block of that size: no growth to spare.
  const int64_t announced = AnnouncedLength(raw);
  if (announced > 0 && (fLimits.maxBytes <= 0 || announced <= fLimits.maxBytes))
    localOut.reserve(static_cast<std::size_t>(announced));
  Sync([this, &raw](THTTPTool* t) {
    t->FHttpHeader = raw;
    TAfterHeaderReceivedEvent h = t->OnAfterHeaderReceived;
    bool cont = fContinue;
    if (h) h(t, raw, cont);
    fContinue = cont;
  });
  if (fAborted || !fContinue) return false;
  Status(HTTP_STATUS_SENT);
  return !fAborted;
}

bool TRequestThread::OnData(const char* data, std::size_t size) {
  fReqGot += static_cast<int64_t>(size);
  const std::size_t need = localOut.size() + size;
  if (need > localOut.capacity()) {
    // Doubles, but never past the cap, which no body may pass. While growing, the old block
    // and the new one are held at once; so past a quarter of the cap the block grows to the
    // cap itself in one step, and a body of the cap's size is held at most 1.25 times. The
    // pages of the block that the body does not reach are never touched.
    std::size_t grow = std::max(need, 2 * localOut.capacity());
    if (fLimits.maxBytes > 0) {
      const auto cap = static_cast<std::size_t>(fLimits.maxBytes);
      if (grow > cap / 4) grow = std::max(need, cap);
    }
    // Exactly that much: reserve on a string may take twice its capacity.
    std::string bigger;
    bigger.reserve(grow);
    bigger.append(localOut);
    localOut.swap(bigger);
  }
  localOut.append(data, size);
  Status(HTTP_STATUS_RECEIVED, fReqGot);
  return !fAborted;
}

void TRequestThread::HandOverBody(TStream& out) {
  // An empty memory stream (every caller's) takes the body's buffer itself: a body as large
  // as the cap is then held once, not twice.
  auto* mem = dynamic_cast<TMemoryStream*>(&out);
  if (mem && mem->Size() == 0 && mem->Position() == 0) {
    mem->Data() = std::exchange(localOut, std::string());
    mem->SetPosition(mem->Size());
    return;
  }
  try {
    out.Write(localOut.data(), localOut.size());
  } catch (...) {
    // As with a short write: the caller sees what its stream took.
  }
}

void TRequestThread::Execute() {
  bool ok = false;
  int errorCode = inet::ERROR_INTERNET_INTERNAL_ERROR;
  int64_t sent = 0, recv = 0;
  bool image = false;
  try {
    Status(HTTP_STATUS_CONNECTING);
    Status(HTTP_STATUS_CONNECTED);
    Status(HTTP_STATUS_SENDING);
    if (!fAborted) {
      inet::TRequest req;
      req.method = fRequestType == reqPost ? "POST" : "GET";
      req.url = sUrl;
      if (fRequestType == reqPost) {
        req.extraHeaders = sHeaders;
        req.body = sBody;
      }
      req.maxBodyBytes = fLimits.maxBytes;
      req.deadlineMs = fLimits.deadlineMs;
      req.floorBytes = fLimits.floorBytes;
      req.floorWindowMs = fLimits.floorWindowMs;
      req.holdCookies = fHoldCookies;
      inet::TResult r = inet::Perform(*hSession, req, *this, &fAborted);
      fHeldCookies = std::move(r.heldCookies);
      recv = r.headerBytes + r.bodyBytes;
      if (fRequestType == reqPost) sent = static_cast<int64_t>(sBody.size() + sHeaders.size());
      if (r.error != 0) {
        errorCode = r.error;
      } else if (r.status != 200) {
        errorCode = r.status;  // the server's answer was not 200
      } else {
        ok = true;  // including a body skipped by the header handler
        if (fRequestType == reqGet) image = cp1251::lowerStr(r.contentType).find("image/") != std::string::npos;
      }
      Status(HTTP_STATUS_DONE);
    }
  } catch (...) {
    recv = 0;
  }

  {
    std::lock_guard<std::mutex> lock(U().locker);
    U().iTotalSent += sent;
    U().iTotalRecv += recv;
    if (image) U().iTotalRecvImage += recv;
  }

  if (fAborted) return;
  if (ok) {
    Sync([this](THTTPTool* t) {
      {
        std::lock_guard<std::mutex> lock(t->fLockSection);
        t->DetachLocked(false);
      }
      t->fHeldCookies = std::move(fHeldCookies);
      TStream* out = t->foutStrm;
      if (out && !localOut.empty()) HandOverBody(*out);
      TRequestCompletedEvent h = t->OnRequestCompleted;
      if (h) h(t, out);
    });
  } else {
    Sync([errorCode](THTTPTool* t) {
      {
        std::lock_guard<std::mutex> lock(t->fLockSection);
        t->DetachLocked(false);
      }
      TRequestErrorEvent h = t->OnRequestError;
      if (h) h(t, errorCode);
    });
  }
}

// ---------------------------------------------------------------------------------------
// THTTPTool

THTTPTool::THTTPTool() {
  std::lock_guard<std::mutex> lock(U().sessionLock);
  if (!U().GlobalSession) {
    U().GlobalSession = inet::OpenSession(AGENT_NAME, _GlobalProxy.sProxyURL, _GlobalProxy.iProxyPort,
                                          _GlobalProxy.sProxyUser, _GlobalProxy.sProxyPassword);
  }
  fSession = U().GlobalSession;
  ++U().instCount;
}

THTTPTool::~THTTPTool() {
  Abort();
  std::lock_guard<std::mutex> lock(U().sessionLock);
  if (--U().instCount == 0) U().GlobalSession.reset();  // a tool created later opens a new one
}

void THTTPTool::DetachLocked(bool abort) {
  if (!fThread) return;
  if (abort) fThread->fAborted = true;
  fThread->fDetached = true;
  fThread->fHttp = nullptr;
  fThread.reset();
}

void THTTPTool::Get(const std::string& url, TStream* strm, TRequestKind kind) {
  LogGet(url);
  foutStrm = strm;
  sURL = url;
  Start(reqGet, kind, std::string());
}

void THTTPTool::Post(const std::string& url, TMemoryStream* dataStrm, TStream* outStrm) {
  foutStrm = outStrm;
  sURL = url;
  fDataStrm = dataStrm;
  Start(reqPost, rkForm, dataStrm ? dataStrm->Data() : std::string());
}

void THTTPTool::Start(TRequestType type, TRequestKind kind, std::string body) {
  auto worker = std::make_shared<TRequestThread>(this, type);
  worker->hSession = fSession;
  worker->fLimits = GetRequestLimits(kind);
  worker->fHoldCookies = fHoldCookies;
  fHeldCookies = {};
  worker->sUrl = sURL;
  if (type == reqPost) worker->sHeaders = FHttpHeader;
  worker->sBody = std::move(body);
  {
    std::lock_guard<std::mutex> lock(fLockSection);
    DetachLocked(true);  // a request still in flight would never be heard of again
    fThread = worker;
  }
  {
    std::lock_guard<std::mutex> lock(U().workersLock);
    ++U().liveWorkers;
  }
  try {
    std::thread([worker] {
      worker->Execute();
      std::lock_guard<std::mutex> lock(U().workersLock);
      if (--U().liveWorkers == 0) U().workersDone.notify_all();
    }).detach();
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(U().workersLock);
      --U().liveWorkers;
    }
    std::lock_guard<std::mutex> lock(fLockSection);
    DetachLocked(true);
    throw;
  }
}

void THTTPTool::Abort() {
  std::lock_guard<std::mutex> lock(fLockSection);
  DetachLocked(true);
}

bool THTTPTool::IsBusy() const {
  std::lock_guard<std::mutex> lock(fLockSection);
  return fThread != nullptr;
}

void THTTPTool::SetIsBusy(bool value) {
  if (value) return;
  std::lock_guard<std::mutex> lock(fLockSection);
  DetachLocked(false);
}

bool THTTPTool::SetJOXCookies(std::string_view url, std::string_view data) {
  bool result = false;
  std::string line;
  for (char ch : data) {
    if (ch == '\n') continue;
    if (ch != '\r') {
      line += ch;
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos)
      result = inet::SetCookie(url, std::string_view(line).substr(0, eq), std::string_view(line).substr(eq + 1));
    line.clear();
  }
  return result;
}

// ---------------------------------------------------------------------------------------
// Unit operations

TRequestLimits GetRequestLimits(TRequestKind kind) {
  std::lock_guard<std::mutex> lock(U().limitsLock);
  return U().limits[KindIndex(kind)];
}

void SetRequestLimits(TRequestKind kind, TRequestLimits limits) {
  std::lock_guard<std::mutex> lock(U().limitsLock);
  U().limits[KindIndex(kind)] = limits;
}

void ResetRequestLimits() {
  std::lock_guard<std::mutex> lock(U().limitsLock);
  std::copy(std::begin(kDefaultLimits), std::end(kDefaultLimits), U().limits);
}

void SplitURL(std::string_view srcURL, std::string& sBase, std::string& sObject, int& iPort) {
  std::string s(srcURL);
  const std::size_t scheme = s.find("://");
  if (scheme != std::string::npos) s.erase(0, scheme + 3);
  sObject.clear();
  const std::size_t slash = s.find('/');
  if (slash != std::string::npos) {
    sObject = s.substr(slash);
    s.erase(slash);
  }
  const std::size_t colon = s.find(':');
  if (colon != std::string::npos) {
    iPort = rtl::StrToIntDef(std::string_view(s).substr(colon + 1), 80);
    sBase = s.substr(0, colon);
  } else {
    iPort = 80;
    sBase = s;
  }
}

void HTTPStartLogging() {
  _gWriteLog = true;
  std::lock_guard<std::mutex> lock(U().logLock);
  if (U().fLogFile) return;
  std::FILE* f = std::fopen(NativePath(ExpandPathBase("Request.log")).c_str(), "ab");
  if (!f) {
    _gWriteLog = false;
    return;
  }
  const std::string dashes(68, '-');
  const std::string text = dashes + "\r\n------------ " + DateTimeToStr(Now()) +
                           "   Session started  --------------\r\n" + dashes + "\r\n";
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0) {
    std::fclose(f);
    _gWriteLog = false;
    return;
  }
  U().fLogFile = f;
}

void HTTPStopLogging() {
  _gWriteLog = false;
  std::lock_guard<std::mutex> lock(U().logLock);
  if (U().fLogFile) std::fclose(U().fLogFile);
  U().fLogFile = nullptr;
}

void UpdateSessionCache(int ms) {
  // An entry goes when its last use lies less than 0.01 day after now - ms.
  constexpr int64_t kGraceMs = 864000;
  try {
    inet::CloseIdleConnections(std::chrono::milliseconds(static_cast<int64_t>(ms) - kGraceMs));
  } catch (...) {
  }
}

void FreeSessionCache() { inet::CloseIdleConnections(std::chrono::milliseconds(0)); }

void GetTrafic(int64_t& iSent, int64_t& iRecv, int64_t& iImageRecv) {
  std::lock_guard<std::mutex> lock(U().locker);
  iSent = U().iTotalSent;
  iRecv = U().iTotalRecv;
  iImageRecv = U().iTotalRecvImage;
}

bool IsOnline() { return inet::IsOnline(); }

bool HTTPWaitForWorkers(int timeoutMs) {
  std::unique_lock<std::mutex> lock(U().workersLock);
  return U().workersDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [] { return U().liveWorkers == 0; });
}

std::string GetStdStatusString(int StatusCode, int /*iData1*/, int iData2) {
  switch (StatusCode) {
    case HTTP_STATUS_CONNECTING: return std::string("Соединяемся с сервером..."_cp);
    case HTTP_STATUS_CONNECTED: return std::string("Соединение установлено"_cp);
    case HTTP_STATUS_SENDING: return std::string("Посылаем запрос..."_cp);
    case HTTP_STATUS_SENT: return std::string("Запрос послан"_cp);
    case HTTP_STATUS_RECEIVED: return rtl::Format("Получено %d байт"_cp, iData2);
    case HTTP_STATUS_DONE: return std::string("Задание выполнено"_cp);
    default: return std::string();
  }
}

std::string GetInternetErrorMsg(int ErrorCode) {
  std::string_view s;
  switch (ErrorCode) {
    case 5: s = "Сервер недоступен."_cp; break;
    case 12001: s = "Нет возможности создать еще идентификатор"_cp; break;
    case 12002: s = "Время ожидния вышло (timeout)"_cp; break;
    case 12004: s = "Внутренняя ошибка Интернета"_cp; break;
    case 12005: s = "Неправильный Интернет адрес (URL)"_cp; break;
    case 12008: s = "Запрошенный протокол не найден"_cp; break;
    case 12017: s = "Операция отменена"_cp; break;
    case 12022: s = "Ошибочный параметр реестра (настройки доступа в Интернет)"_cp; break;
    case 12027: s = "Неправильный формат HTTP запроса"_cp; break;
    case 12029: s = "Ошибка соединения с сервером"_cp; break;
    case 12031: s = "Соединение разорвано"_cp; break;
    case inet::ERROR_REPLY_TOO_LARGE: s = "Ответ сервера слишком велик"_cp; break;
    case 12033: s = "Неправильный запрос к прокси-серверу"_cp; break;
    case 12036: s = "Идентификатор Интернет запроса уже существует!"_cp; break;
    case 12153: s = "Неправильный заголовок HTTP запроса"_cp; break;
    case 12164: s = "Сервер недоступен"_cp; break;
    default: break;
  }
  if (!s.empty()) return std::string(s);
  // The failures a user meets that have no text above: the platform keeps no extended
  // response text, so they are told here, with the code for whoever is asked for help.
  switch (ErrorCode) {
    case inet::ERROR_INTERNET_NAME_NOT_RESOLVED:
      // Through a proxy the forum's name is the proxy's to resolve: only the proxy's can fail.
      s = _GlobalProxy.sProxyURL.empty()
              ? "Не удалось найти сервер по имени: нет связи с Интернетом или неверный адрес"_cp
              : "Не удалось найти прокси-сервер по имени: проверьте настройки соединения"_cp;
      break;
    case inet::ERROR_INTERNET_CONNECTION_ABORTED: s = "Соединение с сервером прервано"_cp; break;
    case inet::ERROR_HTTP_INVALID_SERVER_RESPONSE: s = "Сервер прислал неправильный ответ"_cp; break;
    case inet::ERROR_HTTP_REDIRECT_FAILED: s = "Не удалось выполнить перенаправление запроса"_cp; break;
    case inet::ERROR_INTERNET_SECURE_FAILURE: s = "Ошибка защищённого соединения (SSL)"_cp; break;
    default: return std::string();
  }
  return rtl::Format("%s. Код %d"_cp, std::string(s), ErrorCode);
}

std::string InternetErrorText(int ErrorCode, std::string_view failure) {
  std::string text = GetInternetErrorMsg(ErrorCode);
  if (text.empty()) text = rtl::Format("%s Код %d"_cp, std::string(failure), ErrorCode);
  return text;
}
