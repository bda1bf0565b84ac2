/*
 * Runs HTTP requests through libcurl easy handles pooled by host and port, with one process-wide
 * cookie store. Perform takes a handle, loads it with a copy of the store, sets every option anew
 * and drives the transfer. HeaderCb, WriteCb and ProgressCb share a Transfer that collects the
 * final header block, caps the body, checks the receive floor and feeds the caller's sink.
 * Afterwards the cookie changes go back to the store, unless the request holds them, and the
 * handle returns to the pool. Globals owns the DNS share, the pool and the store, each under its
 * own mutex.
 */
#include "platform/Inet.h"

#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/Rtl.h"

namespace inet {

namespace {

using Clock = std::chrono::steady_clock;

// GiveHandle frees the oldest idle handle of a key once more than this many are waiting.
constexpr std::size_t kMaxIdlePerHost = 4;

struct PoolEntry {
  CURL* handle;
  // When the handle went back to the pool. CloseIdleConnections compares it with its idle time.
  Clock::time_point lastUse;
};

// Never destroyed: detached request workers may still finish while the process exits.
struct Globals {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by curl_lock_data in Lock and Unlock.
  std::mutex locks[CURL_LOCK_DATA_LAST];
  std::mutex poolMutex;
  std::map<std::string, std::vector<PoolEntry>> pool;  // "host:port" -> idle handles
  // Atomic, so SetTimeouts can change these while requests run. Perform reads each one once per
  // request.
  std::atomic<int> connectMs{kDefaultConnectTimeoutMs};
  std::atomic<int> stallMs{kDefaultStallTimeoutMs};
  // The cookie store: the jar of a handle that never transfers. Each transfer works on a copy
  // of it in its own handle; the epoch counts the times it was replaced.
  std::mutex cookieMutex;
  // Never given an address. Only its cookie jar is used, read and written under cookieMutex.
  CURL* cookieStore = nullptr;
  // Raised by InstallCookies and ClearCookies. A request merges its changes only when the epoch
  // still matches the one seen when it copied the store, so a request that began before a clear
  // cannot write old cookies back.
  uint64_t cookieEpoch = 0;

  Globals() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Globals::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Globals::Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    // Only the DNS cache is shared between handles, not cookies, which is why each transfer gets a
    // copy of the store.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    cookieStore = curl_easy_init();
  }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Globals*>(self)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Globals*>(self)->locks[data].unlock();
  }
};

Globals& G() {
  // A function-local static is initialised once even when several threads reach it first. The
  // object is never deleted.
  static Globals* g = new Globals;
  return *g;
}

// A transfer handle attached to the shared DNS cache, with a cookie jar of its own.
CURL* NewHandle() {
  CURL* h = curl_easy_init();
  if (h) {
    curl_easy_setopt(h, CURLOPT_SHARE, G().share);
    // An empty file name turns the cookie engine on without reading any file.
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookie engine on
  }
  return h;
}

std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

struct UrlParts {
  std::string scheme, host, path;
  std::string port;
};

// An address without a scheme is accepted with a guessed one. CURLU_DEFAULT_PORT fills in the
// scheme's port when none is written, so a pool key always has one. Host and scheme are lowercased
// so that pool keys and cookie matching ignore case. An empty host fails the parse.
bool ParseUrl(std::string_view url, UrlParts& out) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, std::string(url).c_str(),
                         CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  auto part = [&](CURLUPart what, std::string& to, unsigned flags) {
    char* v = nullptr;
    if (curl_url_get(u, what, &v, flags) == CURLUE_OK && v) to = v;
    curl_free(v);
  };
  if (ok) {
    part(CURLUPART_SCHEME, out.scheme, 0);
    part(CURLUPART_HOST, out.host, 0);
    part(CURLUPART_PORT, out.port, CURLU_DEFAULT_PORT);
    part(CURLUPART_PATH, out.path, 0);
    out.scheme = LowerAscii(out.scheme);
    out.host = LowerAscii(out.host);
    if (out.path.empty()) out.path = "/";
    ok = !out.host.empty();
  }
  curl_url_cleanup(u);
  return ok;
}

// Takes the most recently returned handle, the back of the list, and drops a key whose list
// becomes empty. It falls back to a new handle, which may be null.
CURL* TakeHandle(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(G().poolMutex);
    auto it = G().pool.find(key);
    if (it != G().pool.end() && !it->second.empty()) {
      CURL* h = it->second.back().handle;
      it->second.pop_back();
      if (it->second.empty()) G().pool.erase(it);
      return h;
    }
  }
  return NewHandle();
}

void GiveHandle(const std::string& key, CURL* h) {
  // No curl_easy_reset: it would lose the cookie-engine setting. Every option is set anew by
  // the next request; here only pointers into this request's buffers are dropped.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
  CURL* excess = nullptr;
  {
    std::lock_guard<std::mutex> lock(G().poolMutex);
    auto& list = G().pool[key];
    // The newest goes to the back, so the front is the handle idle longest. It is freed outside
    // the lock.
    list.push_back({h, Clock::now()});
    if (list.size() > kMaxIdlePerHost) {
      excess = list.front().handle;
      list.erase(list.begin());
    }
  }
  if (excess) curl_easy_cleanup(excess);
}

// Bytes received over time, to tell whether any window of a given length got fewer than a
// floor. Samples closer than kSpacing are merged into the later one, which keeps them few and
// only ever makes a window look fuller than it was, so a transfer is never ended early.
class ReceiveFloor {
 public:
  ReceiveFloor(int64_t floorBytes, int windowMs)
      : fBytes(floorBytes), fWindow(std::chrono::milliseconds(windowMs)), fStart(Clock::now()) {
    // A first sample of 0 bytes at the start gives the first window a base to count from.
    fSamples.push_back({fStart, 0});
  }
  // A floor or a window of zero or less turns the check off.
  bool On() const { return fBytes > 0 && fWindow.count() > 0; }
  void Received(std::size_t n) {
    if (!On() || n == 0) return;
    fTotal += static_cast<int64_t>(n);
    const Clock::time_point now = Clock::now();
    // Example: samples at 0 ms and 1000 ms, with data at 1050 ms. The second-last sample is 1050
    // ms old, so a new sample is added. Data at 1120 ms is only 70 ms past the 1050 ms sample, so
    // it replaces the last sample instead.
    if (fSamples.size() >= 2 && now - fSamples[fSamples.size() - 2].at < kSpacing)
      fSamples.back() = {now, fTotal};
    else
      fSamples.push_back({now, fTotal});
  }
  // Whether the last window (once a whole one has passed) received fewer than the floor.
  bool Below() {
    if (!On()) return false;
    const Clock::time_point from = Clock::now() - fWindow;
    // Until one whole window has passed since the start, the floor never trips.
    if (from < fStart) return false;
    while (fSamples.size() > 1 && fSamples[1].at <= from) fSamples.pop_front();
    // Keeps as the front the last sample at or before the window start. Example: floor 1000,
    // window 10 s, now 12 s, samples (0 s, 0), (1.5 s, 800), (3 s, 900), total 1500. The 0 s
    // sample is dropped, the front is 800, and 700 < 1000 means below the floor.
    return fTotal - fSamples.front().total < fBytes;
  }

 private:
  static constexpr std::chrono::milliseconds kSpacing{100};
  struct Sample {
    Clock::time_point at;
    int64_t total;  // bytes received by then
  };
  const int64_t fBytes;
  const Clock::duration fWindow;
  const Clock::time_point fStart;
  int64_t fTotal = 0;
  std::deque<Sample> fSamples;  // oldest first; the first lies at or before the window's start
};

// State of one transfer, seen by the libcurl callbacks.
struct Transfer {
  explicit Transfer(const TRequest& r) : floor(r.floorBytes, r.floorWindowMs) {}

  TReplySink* sink;
  const std::atomic<bool>* abort;
  // The header lines of the current reply, each ending in CRLF. This block is what the sink
  // receives.
  std::string block;        // header block being collected
  int blockStatus = 0;
  bool blockComplete = false;
  // Set once the sink has had OnHeaders. Header lines after that are trailers.
  bool delivered = false;
  // Set when the sink refuses headers or data. The callbacks then return 0, which ends the
  // transfer with a write error.
  bool stopped = false;
  bool tooLarge = false;
  int64_t maxBodyBytes = 0;
  int finalStatus = 0;
  int64_t headerBytes = 0;
  int64_t bodyBytes = 0;
  ReceiveFloor floor;
  bool belowFloor = false;

  bool Aborted() const { return abort && abort->load(); }

  // Records the final status and the header size. A false answer from the sink stops the transfer.
  bool Deliver() {
    delivered = true;
    finalStatus = blockStatus;
    headerBytes = static_cast<int64_t>(block.size());
    if (!sink->OnHeaders(blockStatus, block)) stopped = true;
    return !stopped;
  }
};

// Reads at most three digits after the first space. "HTTP/1.1 404 Not Found" gives 404. A line
// with no space gives 0.
int ParseStatus(std::string_view statusLine) {
  std::size_t sp = statusLine.find(' ');
  if (sp == std::string_view::npos) return 0;
  int v = 0;
  std::size_t i = sp + 1;
  for (; i < statusLine.size() && i < sp + 4 && std::isdigit(static_cast<unsigned char>(statusLine[i])); ++i)
    v = v * 10 + (statusLine[i] - '0');
  return v;
}

// libcurl calls this once per header line, including the blank line that ends each block.
// Returning anything but len ends the transfer.
size_t HeaderCb(char* buf, size_t size, size_t n, void* ud) {
  auto& t = *static_cast<Transfer*>(ud);
  const size_t len = size * n;
  if (t.Aborted()) return 0;
  t.floor.Received(len);
  if (t.delivered) return len;  // trailers of a chunked body
  std::string_view line(buf, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new reply starts: an interim 1xx or a redirect that is being followed came before.
    t.block.assign(line);
    t.block += "\r\n";
    t.blockStatus = ParseStatus(line);
    t.blockComplete = false;
  } else if (line.empty()) {
    // A blank line outside any block is ignored.
    if (t.block.empty()) return len;
    t.block += "\r\n";
    t.blockComplete = true;
    // 1xx is interim; 3xx may be followed, so it is known to be final only when the body or
    // the end of the transfer comes.
    const bool final = t.blockStatus >= 200 && (t.blockStatus < 300 || t.blockStatus >= 400);
    // Example: a followed 301 is not delivered here, and the next reply's status line replaces its
    // block. A 3xx that is not followed stays complete but undelivered, until WriteCb or Perform
    // delivers it.
    if (final && !t.Deliver()) return 0;
  } else {
    t.block.append(line);
    t.block += "\r\n";
  }
  return len;
}

size_t WriteCb(char* data, size_t size, size_t n, void* ud) {
  auto& t = *static_cast<Transfer*>(ud);
  const size_t len = size * n;
  if (t.Aborted() || t.stopped) return 0;
  t.floor.Received(len);
  // The first body data delivers a block still waiting, such as a 3xx that was not followed.
  if (!t.delivered && !t.Deliver()) return 0;
  if (len == 0) return 0;
  // Example: cap 1000, 900 bytes already passed on, a chunk of 200 arrives. 1100 > 1000, so none
  // of the chunk reaches the sink and the transfer ends.
  if (t.maxBodyBytes > 0 && t.bodyBytes + static_cast<int64_t>(len) > t.maxBodyBytes) {
    t.tooLarge = true;  // nothing past the cap reaches the sink
    return 0;
  }
  t.bodyBytes += static_cast<int64_t>(len);
  if (!t.sink->OnData(data, len)) {
    t.stopped = true;
    return 0;
  }
  return len;
}

// libcurl calls this regularly even when no data flows, so the floor is checked during a stall
// too. A nonzero return aborts the transfer.
int ProgressCb(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(ud);
  if (t.Aborted()) return 1;
  if (t.floor.Below()) {
    t.belowFloor = true;
    return 1;
  }
  return 0;
}

// Matches the name before the colon regardless of case, so an "Expect:" line counts as having the
// header.
bool HasHeader(const std::vector<std::string>& lines, std::string_view name) {
  for (const auto& l : lines) {
    std::size_t colon = l.find(':');
    if (colon != std::string::npos && SameAscii(std::string_view(l).substr(0, colon), name)) return true;
  }
  return false;
}

// Splits at CR or LF and drops empty pieces, so CRLF endings give no blank entries.
std::vector<std::string> SplitHeaderLines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t e = text.find_first_of("\r\n", i);
    if (e == std::string_view::npos) e = text.size();
    std::string_view line = text.substr(i, e - i);
    if (!line.empty()) out.emplace_back(line);
    i = e + 1;
  }
  return out;
}

std::string NoProxyList() {
  std::string s;
  for (const char* var : {"no_proxy", "NO_PROXY"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      s = v;
      break;
    }
  }
  if (s == "*") return s;
  if (!s.empty()) s += ',';
  return s + "localhost,127.0.0.1,::1";
}

// Cookie attributes after the value in SetCookie.
struct CookieAttrs {
  std::string value, path, domain;
  bool secure = false;
  bool hasExpiry = false;
  time_t expires = 0;
};

std::string TrimSpaces(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// The value is the text before the first ';'. Attribute names ignore case, and when an attribute
// repeats, the later one wins. A path is kept only when it starts with '/'. A Max-Age of zero or
// less gives expiry 1, a second long past. A Max-Age that is not entirely a number is ignored.
CookieAttrs ParseCookieValue(std::string_view text) {
  CookieAttrs a;
  std::size_t semi = text.find(';');
  a.value = TrimSpaces(text.substr(0, semi));
  while (semi != std::string_view::npos) {
    std::size_t next = text.find(';', semi + 1);
    std::string_view item = text.substr(semi + 1, next == std::string_view::npos ? std::string_view::npos : next - semi - 1);
    std::size_t eq = item.find('=');
    std::string key = LowerAscii(TrimSpaces(item.substr(0, eq)));
    std::string val = eq == std::string_view::npos ? std::string() : TrimSpaces(item.substr(eq + 1));
    if (key == "path" && !val.empty() && val[0] == '/') {
      a.path = val;
    } else if (key == "domain") {
      a.domain = LowerAscii(val);
    } else if (key == "secure") {
      a.secure = true;
    } else if (key == "expires") {
      time_t t = curl_getdate(val.c_str(), nullptr);
      if (t != -1) {
        a.hasExpiry = true;
        a.expires = t;
      }
    } else if (key == "max-age") {
      char* end = nullptr;
      long long secs = std::strtoll(val.c_str(), &end, 10);
      if (end && end != val.c_str() && *end == 0) {
        a.hasExpiry = true;
        a.expires = secs <= 0 ? 1 : std::time(nullptr) + static_cast<time_t>(secs);
      }
    }
    semi = next;
  }
  return a;
}

// The host must equal the domain or end with '.' plus the domain. "a.b.c" matches "b.c", but
// "xb.c" does not.
bool DomainMatches(std::string_view host, std::string_view domain) {
  if (SameAscii(host, domain)) return true;
  return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
         SameAscii(host.substr(host.size() - domain.size()), domain);
}

// "/forum" matches "/forum" and "/forum/x" but not "/forum2". A cookie path that ends in '/'
// matches anything it begins.
bool PathMatches(std::string_view reqPath, std::string_view cookiePath) {
  if (cookiePath.empty() || cookiePath == "/") return true;
  if (reqPath.substr(0, cookiePath.size()) != cookiePath) return false;
  return reqPath.size() == cookiePath.size() || cookiePath.back() == '/' || reqPath[cookiePath.size()] == '/';
}

// A tab or a line break would split a line of the tab-separated cookie format.
bool BadCookieText(std::string_view s) {
  return s.find_first_of("\t\r\n") != std::string_view::npos;
}

// The cookies of a handle's jar as Netscape cookie-file lines.
std::vector<std::string> CookieLines(CURL* h) {
  std::vector<std::string> out;
  curl_slist* list = nullptr;
  // The list libcurl returns belongs to the caller and is freed below after copying.
  if (!h || curl_easy_getinfo(h, CURLINFO_COOKIELIST, &list) != CURLE_OK) return out;
  for (curl_slist* p = list; p; p = p->next)
    if (p->data) out.emplace_back(p->data);
  curl_slist_free_all(list);
  return out;
}

void AddCookieLines(CURL* h, const std::vector<std::string>& lines) {
  // Each line adds or replaces one cookie in the handle's jar.
  for (const std::string& l : lines) curl_easy_setopt(h, CURLOPT_COOKIELIST, l.c_str());
}

constexpr std::string_view kHttpOnly = "#HttpOnly_";

// The tab-separated fields of a cookie line: domain, tail match, path, secure, expiry, name,
// value. Fewer than seven: not a cookie.
std::vector<std::string_view> CookieFields(std::string_view line) {
  std::vector<std::string_view> f;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    f.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  // The views point into line, which must outlive them. The HttpOnly prefix is removed so such
  // cookies match by their bare domain.
  if (f.size() >= 7 && f[0].substr(0, kHttpOnly.size()) == kHttpOnly) f[0].remove_prefix(kHttpOnly.size());
  return f;
}

// What names one cookie: its domain, path and name; empty for a line that is none.
std::string CookieKey(std::string_view line) {
  const auto f = CookieFields(line);
  if (f.size() < 7) return {};
  // The domain, path and name, joined by tabs, name one cookie. Lines with fewer than seven fields
  // give an empty key.
  return std::string(f[0]) + '\t' + std::string(f[2]) + '\t' + std::string(f[5]);
}

// The lines that take a jar from `before` to `after`: new and changed cookies as they are,
// cookies gone from it expired.
std::vector<std::string> CookieChanges(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::map<std::string, const std::string*> old;
  for (const std::string& b : before)
    if (std::string k = CookieKey(b); !k.empty()) old.emplace(std::move(k), &b);
  std::vector<std::string> out;
  for (const std::string& a : after) {
    const std::string k = CookieKey(a);
    if (k.empty()) continue;
    auto it = old.find(k);
    // Example: before holds a=1 and b=2, after holds a=1 and b=3. Only b=3 is output here. a is
    // removed from old, and b, found in old and removed from it, is output because its value
    // changed.
    if (it == old.end() || *it->second != a) out.push_back(a);
    if (it != old.end()) old.erase(it);
  }
  for (const auto& [key, line] : old) {
    auto f = CookieFields(*line);
    std::string gone;
    for (std::size_t i = 0; i < f.size(); ++i) {
      if (i) gone += '\t';
      // A cookie no longer in after is written back with expiry 1, which expires it in the jar it
      // is added to.
      gone += i == 4 ? std::string_view("1") : f[i];
    }
    out.push_back(std::move(gone));
  }
  return out;
}

// The "a=1; b=2" text of the cookies among `lines` that a request to the address would carry,
// most specific path first, each name once.
std::string MatchCookies(const UrlParts& parts, const std::vector<std::string>& lines) {
  struct Found {
    std::string name, value;
    std::size_t pathLen;
  };
  std::vector<Found> found;
  const long long now = static_cast<long long>(std::time(nullptr));
  for (const std::string& line : lines) {
    const auto f = CookieFields(line);
    if (f.size() < 7) continue;
    std::string_view domain = f[0];
    // The second field decides whether subdomains match. A leading dot on the domain is removed
    // before comparing.
    const bool tail = f[1] == "TRUE";
    if (!domain.empty() && domain[0] == '.') domain.remove_prefix(1);
    if (tail ? !DomainMatches(parts.host, domain) : !SameAscii(parts.host, domain)) continue;
    if (!PathMatches(parts.path, f[2])) continue;
    if (f[3] == "TRUE" && parts.scheme != "https") continue;
    const long long exp = std::strtoll(std::string(f[4]).c_str(), nullptr, 10);
    // Expiry 0 is a session cookie and always kept. Any other past time is skipped.
    if (exp != 0 && exp <= now) continue;
    found.push_back({std::string(f[5]), std::string(f[6]), f[2].size()});
  }
  // Longest path first, with ties in jar order. Only the first cookie of each name is kept below.
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.pathLen > b.pathLen; });
  std::vector<std::string> seen;
  std::string cookies;
  for (const auto& c : found) {
    if (std::find(seen.begin(), seen.end(), c.name) != seen.end()) continue;
    seen.push_back(c.name);
    if (!cookies.empty()) cookies += "; ";
    cookies += c.name + "=" + c.value;
  }
  return cookies;
}

}  // namespace

int MapCurlError(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_OK:
      return 0;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_PROTOCOL_NOT_FOUND;
    case CURLE_ABORTED_BY_CALLBACK:
      return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_PARTIAL_FILE:   // body shorter than announced
    case CURLE_RECV_ERROR:     // connection reset while reading
    case CURLE_GOT_NOTHING:    // closed without an answer
      return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_SEND_ERROR:
      return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_PROXY:
      return ERROR_INTERNET_INVALID_PROXY_REQUEST;
    case CURLE_FILESIZE_EXCEEDED:
      return ERROR_REPLY_TOO_LARGE;
    case CURLE_FAILED_INIT:
      return ERROR_INTERNET_OUT_OF_HANDLES;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return ERROR_INTERNET_SECURE_FAILURE;
    default:
      // Any code not listed above maps to an internal error.
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

SessionPtr OpenSession(std::string_view agent, std::string_view proxyHost, int proxyPort,
                       std::string_view proxyUser, std::string_view proxyPassword) {
  auto s = std::make_shared<TSession>();
  s->agent = agent;
  if (!proxyHost.empty()) {
    // The proxy and its credentials are set only when a proxy host is given, written as
    // "host:port".
    s->proxy = std::string(proxyHost) + ":" + std::to_string(proxyPort);
    s->proxyUser = proxyUser;
    s->proxyPassword = proxyPassword;
  }
  G();  // libcurl is initialised before the first worker needs it
  return s;
}

// Each Perform reads these once, so they apply to requests started after the call.
void SetTimeouts(int connectMs, int stallMs) {
  G().connectMs = connectMs;
  G().stallMs = stallMs;
}

TResult Perform(const TSession& session, const TRequest& request, TReplySink& sink,
                const std::atomic<bool>* abort) {
  TResult res;
  UrlParts parts;
  std::string key;
  // An address that does not parse leaves key empty. Its handle is still pooled under the empty
  // key, and curl reports the bad address itself.
  if (ParseUrl(request.url, parts)) key = parts.host + ":" + parts.port;

  CURL* h = TakeHandle(key);
  if (!h) {
    res.error = ERROR_INTERNET_OUT_OF_HANDLES;
    return res;
  }

  // The store as it is now goes with the request; what the replies change comes back at its end.
  std::vector<std::string> cookiesBefore;
  uint64_t epoch = 0;
  {
    std::lock_guard<std::mutex> lock(G().cookieMutex);
    cookiesBefore = CookieLines(G().cookieStore);
    // The copy and its epoch are taken under one lock, so together they describe one state of the
    // store.
    epoch = G().cookieEpoch;
  }
  curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");  // a pooled handle's jar is its last request's
  AddCookieLines(h, cookiesBefore);

  Transfer t(request);
  t.sink = &sink;
  t.abort = abort;
  // A negative cap becomes 0, which means no cap, both here and for CURLOPT_MAXFILESIZE_LARGE.
  t.maxBodyBytes = std::max<int64_t>(0, request.maxBodyBytes);

  std::vector<std::string> lines = SplitHeaderLines(request.extraHeaders);
  // A header with nothing after the colon removes the one libcurl would add by itself. That stops
  // POSTs from waiting for a 100-continue, and drops the default Accept.
  if (!HasHeader(lines, "Expect")) lines.emplace_back("Expect:");
  if (!HasHeader(lines, "Accept")) lines.emplace_back("Accept:");
  curl_slist* headers = nullptr;
  for (const auto& l : lines) {
    curl_slist* next = curl_slist_append(headers, l.c_str());
    // A failed append keeps the list built so far.
    if (next) headers = next;
  }

  const int connectMs = std::max(1, G().connectMs.load());
  // Rounded up to whole seconds, at least 1. For example, 2500 ms becomes 3 s. Below 1 byte a
  // second for that long, libcurl ends the transfer as timed out.
  const int stallSecs = std::max(1, (G().stallMs.load() + 999) / 1000);

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which matters with several request threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, session.agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Restricts requests and every redirect to HTTP and HTTPS.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallSecs));
  // A pooled handle keeps the options of its last request: both limits are set every time.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(0, request.deadlineMs)));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.maxBodyBytes));
  // Turns on ProgressCb, which carries the abort flag and the receive floor.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ProgressCb);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderCb);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteCb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // With a proxy tunnel, the proxy's CONNECT reply never reaches HeaderCb as a block.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  const bool ownProxy = !session.proxy.empty();
  // Without a proxy of our own the environment's one stands for the system's settings,
  // but never for loopback.
  const std::string noProxy = ownProxy ? std::string() : NoProxyList();
  // With no proxy set here, libcurl takes one from the environment, limited by the no-proxy list
  // below.
  curl_easy_setopt(h, CURLOPT_PROXY, ownProxy ? session.proxy.c_str() : nullptr);
  curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(h, CURLOPT_PROXYUSERNAME,
                   ownProxy && !session.proxyUser.empty() ? session.proxyUser.c_str() : nullptr);
  curl_easy_setopt(h, CURLOPT_PROXYPASSWORD,
                   ownProxy && !session.proxyPassword.empty() ? session.proxyPassword.c_str() : nullptr);
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // libcurl reads the body in place, so request.body must live until perform returns. GiveHandle
    // clears the pointer afterwards. Giving the size lets a body with zero bytes go whole.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode rc = curl_easy_perform(h);

  // The order decides which cause is reported: abort, then the floor (whose callback abort would
  // otherwise read as cancelled), then the size cap, then success or curl's code.
  if (t.Aborted()) {
    res.aborted = true;
    res.error = ERROR_INTERNET_OPERATION_CANCELLED;
  } else if (t.belowFloor) {
    res.error = ERROR_INTERNET_TIMEOUT;
  } else if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    res.error = ERROR_REPLY_TOO_LARGE;  // announced or found too long: nothing of it counts
  } else if (rc == CURLE_OK) {
    if (!t.delivered) {
      // No body at all: the last header block is the answer.
      if (t.blockComplete) t.Deliver();
      else res.error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
    }
  } else if (rc == CURLE_WRITE_ERROR && t.stopped) {
    // Stopped on request: what was received so far is the answer.
  } else {
    res.error = MapCurlError(rc);
  }
  // A stop that came with an abort is reported only as the abort.
  res.stopped = t.stopped && !res.aborted;
  res.status = t.delivered ? t.finalStatus : 0;
  res.headerBytes = t.headerBytes;
  res.bodyBytes = t.bodyBytes;
  char* ct = nullptr;
  // The content type is that of the last reply, after any redirects.
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) res.contentType = ct;

  std::vector<std::string> cookiesAfter = CookieLines(h);
  if (request.holdCookies) {
    // A held request leaves the store untouched. The caller gets both snapshots and decides later
    // through InstallCookies.
    res.heldCookies = THeldCookies(std::move(cookiesBefore), std::move(cookiesAfter));
  } else {
    std::lock_guard<std::mutex> lock(G().cookieMutex);
    if (epoch == G().cookieEpoch) AddCookieLines(G().cookieStore, CookieChanges(cookiesBefore, cookiesAfter));
  }

  // GiveHandle clears the handle's header pointer before the list is freed, so a pooled handle
  // never points at freed memory.
  GiveHandle(key, h);
  curl_slist_free_all(headers);
  return res;
}

// The name is trimmed and may not contain ';', '=' or a blank. value may carry attributes after a
// ';'. A Domain attribute must cover the host. For host "a.b.c", domain=b.c becomes ".b.c" with
// subdomains matching, while domain=x.y refuses the cookie. An expiry of 0 makes it a session
// cookie.
bool SetCookie(std::string_view url, std::string_view name, std::string_view value) {
  UrlParts parts;
  if (!ParseUrl(url, parts)) return false;
  const std::string cname = TrimSpaces(name);
  if (cname.empty() || BadCookieText(cname) || cname.find_first_of(";= ") != std::string::npos) return false;
  if (BadCookieText(value)) return false;
  CookieAttrs a = ParseCookieValue(value);

  std::string domain = parts.host;
  bool tail = false;
  if (!a.domain.empty()) {
    std::string d = a.domain[0] == '.' ? a.domain.substr(1) : a.domain;
    if (d.empty() || !DomainMatches(parts.host, d)) return false;
    if (!SameAscii(d, parts.host)) {
      domain = "." + d;
      tail = true;
    }
  }
  time_t expires = 0;
  if (a.hasExpiry) expires = a.expires > 0 ? a.expires : 1;  // a past date removes the cookie
  std::string line = domain + "\t" + (tail ? "TRUE" : "FALSE") + "\t" + (a.path.empty() ? "/" : a.path) + "\t" +
                     (a.secure ? "TRUE" : "FALSE") + "\t" + std::to_string(static_cast<long long>(expires)) +
                     "\t" + cname + "\t" + a.value;
  std::lock_guard<std::mutex> lock(G().cookieMutex);
  return curl_easy_setopt(G().cookieStore, CURLOPT_COOKIELIST, line.c_str()) == CURLE_OK;
}

// True only when at least one cookie applies to the address.
bool GetCookie(std::string_view url, std::string& cookies) {
  cookies.clear();
  UrlParts parts;
  if (!ParseUrl(url, parts)) return false;
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(G().cookieMutex);
    lines = CookieLines(G().cookieStore);
  }
  cookies = MatchCookies(parts, lines);
  return !cookies.empty();
}

// Reads the reply's own snapshot, so the result is independent of the shared store.
bool THeldCookies::GetCookie(std::string_view url, std::string& cookies) const {
  cookies.clear();
  UrlParts parts;
  if (!ParseUrl(url, parts)) return false;
  cookies = MatchCookies(parts, fAfter);
  return !cookies.empty();
}

// The changes apply whatever the epoch. Raising it then stops requests that copied the store
// earlier from merging over them.
void InstallCookies(const THeldCookies& held) {
  std::lock_guard<std::mutex> lock(G().cookieMutex);
  AddCookieLines(G().cookieStore, CookieChanges(held.fBefore, held.fAfter));
  ++G().cookieEpoch;
}

// A match must start the text or follow a separator, and be followed by '=' after any blanks. In
// "xsid=1; sid=2", looking for "sid" skips position 1, which follows 'x', and returns 8.
std::size_t FindCookieName(std::string_view text, std::string_view name) {
  if (name.empty()) return std::string_view::npos;
  for (std::size_t p = text.find(name); p != std::string_view::npos; p = text.find(name, p + 1)) {
    const bool starts = p == 0 || std::string_view("; \t\r\n:").find(text[p - 1]) != std::string_view::npos;
    const std::size_t eq = text.find_first_not_of(" \t", p + name.size());
    if (starts && eq != std::string_view::npos && text[eq] == '=') return p;
  }
  return std::string_view::npos;
}

bool CookieValue(std::string_view text, std::string_view name, std::string& value) {
  const std::size_t p = FindCookieName(text, name);
  if (p == std::string_view::npos) return false;
  // FindCookieName has already seen the '=', so this find succeeds. The value runs to ';' or the
  // end of the line and is trimmed.
  std::string_view rest = text.substr(text.find('=', p) + 1);
  rest = rest.substr(0, rest.find_first_of(";\r\n"));
  value = rtl::Trim(rest);
  return true;
}

// Raising the epoch keeps requests already running from adding their copy back.
void ClearCookies() {
  std::lock_guard<std::mutex> lock(G().cookieMutex);
  curl_easy_setopt(G().cookieStore, CURLOPT_COOKIELIST, "ALL");
  ++G().cookieEpoch;
}

void CloseIdleConnections(std::chrono::milliseconds idle) {
  std::vector<CURL*> doomed;
  {
    std::lock_guard<std::mutex> lock(G().poolMutex);
    const auto now = Clock::now();
    for (auto it = G().pool.begin(); it != G().pool.end();) {
      auto& list = it->second;
      for (auto e = list.begin(); e != list.end();) {
        // An idle time of zero or less closes every pooled handle. The cleanup runs after the lock
        // is released.
        if (idle.count() <= 0 || now - e->lastUse > idle) {
          doomed.push_back(e->handle);
          e = list.erase(e);
        } else {
          ++e;
        }
      }
      it = list.empty() ? G().pool.erase(it) : std::next(it);
    }
  }
  for (CURL* h : doomed) curl_easy_cleanup(h);
}

std::size_t PooledConnectionCount() {
  std::lock_guard<std::mutex> lock(G().poolMutex);
  std::size_t n = 0;
  for (const auto& [key, list] : G().pool) n += list.size();
  return n;
}

// Online when any interface that is up and not loopback has an IPv4 or IPv6 address. When the list
// cannot be read, the answer is true.
bool IsOnline() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return true;  // cannot be told
  bool online = false;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP)) continue;
    const int fam = a->ifa_addr->sa_family;
    if (fam == AF_INET || fam == AF_INET6) {
      online = true;
      break;
    }
  }
  freeifaddrs(list);
  return online;
}

}  // namespace inet
