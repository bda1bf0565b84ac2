/*
 * Runs a small HTTP/1.1 server on the loopback address for tests: one accept thread hands each
 * connection to a thread of its own, which parses requests, logs them, picks a reply from the
 * routes and writes it. Routes, the request log, counters and the stop flag are shared under one
 * mutex, and one condition variable wakes the waiters for requests, held replies and stop. A pipe
 * is the wake-up channel: Stop writes a byte into it so every poll in the accept and connection
 * threads returns. Replies can be delayed, held until ReleaseHeld, cut short, padded, streamed
 * endlessly or dropped without an answer.
 */
#include "tests/support/FakeServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

// Header names and the Connection value compare without regard to ASCII letter case; the cast to
// unsigned char keeps tolower defined for bytes above 127.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Strips only spaces and tabs from both ends; an all-blank input gives an empty string.
std::string Trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// Reason phrase for the status line when a reply sets none; any status not listed gets the word
// "Status".
const char* ReasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Loops until all n bytes are out, since send may write fewer; MSG_NOSIGNAL turns a closed peer
// into a failed send instead of a SIGPIPE for the whole test process. Any error other than EINTR
// returns false.
bool SendAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

// Splits a multipart body at the boundary named in Content-Type. A part needs a header block ended
// by a blank line and then CRLF plus the next delimiter; when either is lacking the scan stops and
// the parts found so far are returned.
std::vector<Request::FormPart> Request::FormParts() const {
  std::vector<FormPart> out;
  const std::string ct = Header("Content-Type");
  const auto b = ct.find("boundary=");
  if (b == std::string::npos) return out;
  // Everything after "boundary=" up to the end of the header is taken as the boundary; 9 is the
  // length of that key.
  std::string boundary = ct.substr(b + 9);
  // A quoted boundary loses its first and last character, so "abc" in quotes becomes abc.
  if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  const std::string delim = "--" + boundary;
  std::size_t pos = body.find(delim);
  while (pos != std::string::npos) {
    pos += delim.size();
    // A delimiter followed by "--" is the closing one, so no parts follow.
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CR LF
    const std::size_t hdrEnd = body.find("\r\n\r\n", pos);
    if (hdrEnd == std::string::npos) break;
    const std::string hdr = body.substr(pos, hdrEnd - pos);
    const std::size_t end = body.find("\r\n" + delim, hdrEnd + 4);
    if (end == std::string::npos) break;
    // pos moves past the CRLF to the start of the next delimiter, where the next pass finds it at
    // once; this happens before the nameless-part check so that a skipped part still advances.
    pos = end + 2;
    const std::size_t nameAt = hdr.find("name=\"");
    if (nameAt == std::string::npos) continue;  // a part without a name is no field
    const std::size_t n = nameAt + 6;
    FormPart part;
    // The name runs to the next quote; with no closing quote find gives npos and substr takes the
    // rest of the header.
    part.name = hdr.substr(n, hdr.find('"', n) - n);
    const std::size_t fileAt = hdr.find("filename=");
    part.isFile = fileAt != std::string::npos;
    // An unquoted filename leaves fileName empty while isFile stays true.
    if (part.isFile && hdr.compare(fileAt + 9, 1, "\"") == 0) {
      const std::size_t f = fileAt + 10;
      part.fileName = hdr.substr(f, hdr.find('"', f) - f);
    }
    // The value lies between the blank line and the CRLF before the next delimiter: with hdrEnd 40
    // and end 50 it is the 6 bytes from 44 to 49.
    part.value = body.substr(hdrEnd + 4, end - hdrEnd - 4);
    out.push_back(std::move(part));
  }
  return out;
}

HeaderList Request::MultipartParts() const {
  HeaderList out;
  // File parts get "FILE:" before their name, plain fields keep the bare name; the values are
  // moved out of the temporary part list.
  for (FormPart& p : FormParts()) out.emplace_back(p.isFile ? "FILE:" + p.name : p.name, std::move(p.value));
  return out;
}

std::string Request::MultipartField(std::string_view name) const {
  for (auto& [n, v] : MultipartParts())
    if (n == name) return v;
  return "<none>";
}

// Value of the first header with that name in any letter case; empty when absent, which HasHeader
// tells apart from an empty value.
std::string Request::Header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (SameAscii(n, name)) return v;
  return {};
}

bool Request::HasHeader(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (SameAscii(n, name)) return true;
  return false;
}

// All values of a repeated header, in the order they arrived.
std::vector<std::string> Request::Headers(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers)
    if (SameAscii(n, name)) out.push_back(v);
  return out;
}

Reply Reply::Text(std::string body, std::string contentType) {
  Reply r;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(contentType));
  return r;
}

Reply Reply::Status(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::Redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// An empty piece becomes "x", because Serve treats an empty streamPiece as an ordinary,
// non-streaming reply.
Reply Reply::Endless(std::string piece, int intervalMs, std::string contentType) {
  Reply r;
  r.streamPiece = piece.empty() ? std::string("x") : std::move(piece);
  r.streamIntervalMs = intervalMs;
  r.headers.emplace_back("Content-Type", std::move(contentType));
  return r;
}

// One accepted connection: its socket, its number in accept order starting at 1, the thread
// serving it, and a flag the thread sets on finishing so that the accept loop can join it and
// close the socket.
struct FakeServer::Conn {
  int fd = -1;
  int id = 0;
  std::thread th;
  std::atomic<bool> done{false};
};

FakeServer::FakeServer() : FakeServer(0) {}

// Port 0 lets the kernel choose a free port, read back with getsockname. The wake pipe is never
// drained, so once Stop writes its byte every later poll on it returns at once.
FakeServer::FakeServer(int port) {
  if (::pipe2(fWake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("FakeServer: pipe");
  // fail closes what is open and throws; a constructor that throws gets no destructor call, so
  // nothing else would close these descriptors.
  auto fail = [this](const char* what) {
    for (int fd : {fListen, fWake[0], fWake[1]})
      if (fd >= 0) ::close(fd);
    throw std::runtime_error(what);
  };
  fListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fListen < 0) fail("FakeServer: socket");
  int one = 1;
  ::setsockopt(fListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fListen, 64) != 0)
    fail("FakeServer: bind/listen");
  socklen_t len = sizeof addr;
  ::getsockname(fListen, reinterpret_cast<sockaddr*>(&addr), &len);
  fPort = ntohs(addr.sin_port);
  // The accept thread starts only after the port is known.
  fAcceptThread = std::thread([this] { AcceptLoop(); });
}

FakeServer::~FakeServer() { Stop(); }

std::string FakeServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(fPort); }

void FakeServer::Route(std::string method, std::string path, Reply reply) {
  Route(std::move(method), std::move(path), std::string(), std::move(reply));
}

// A fixed Reply is wrapped in a handler that returns a copy of it for every matching request.
void FakeServer::Route(std::string method, std::string path, std::string queryPrefix, Reply reply) {
  Route(std::move(method), std::move(path), std::move(queryPrefix),
        Handler([reply = std::move(reply)](const Request&) { return reply; }));
}

void FakeServer::Route(std::string method, std::string path, Handler handler) {
  Route(std::move(method), std::move(path), std::string(), std::move(handler));
}

// Routes are only appended; Answer searches them newest first, so a later route for the same
// method, path and prefix wins over an earlier one.
void FakeServer::Route(std::string method, std::string path, std::string queryPrefix, Handler handler) {
  std::lock_guard<std::mutex> lock(fMutex);
  fRoutes.push_back({std::move(method), std::move(path), std::move(queryPrefix), std::move(handler)});
}

void FakeServer::SetFallback(Handler handler) {
  std::lock_guard<std::mutex> lock(fMutex);
  fFallback = std::move(handler);
}

void FakeServer::ClearRoutes() {
  std::lock_guard<std::mutex> lock(fMutex);
  fRoutes.clear();
  fFallback = nullptr;
}

void FakeServer::ReleaseHeld() {
  std::lock_guard<std::mutex> lock(fMutex);
  // Counts every request received so far, cleared ones included, as released: a held reply waits
  // until this number reaches its own serial.
  fReleaseGen = fLog.size() + fClearedCount;
  fCond.notify_all();
}

std::vector<Request> FakeServer::Requests() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fLog;
}

// Filters a copy of the log, so the lock is held only while copying.
std::vector<Request> FakeServer::Requests(std::string_view method) const {
  std::vector<Request> out;
  for (Request& r : Requests())
    if (r.method == method) out.push_back(std::move(r));
  return out;
}

std::vector<std::string> FakeServer::Targets() const {
  std::vector<std::string> out;
  // Each target is path, "?" and query, so a request without a query still ends in "?".
  for (const Request& r : Requests()) out.push_back(r.path + "?" + r.query);
  return out;
}

std::size_t FakeServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fLog.size();
}

void FakeServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(fMutex);
  // fClearedCount keeps serials rising across clears, so ReleaseHeld and held replies keep
  // comparing on the same scale.
  fClearedCount += fLog.size();
  fLog.clear();
}

// True if the log, counted since the last clear, holds at least n requests before the timeout
// ends.
bool FakeServer::WaitForRequests(std::size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(fMutex);
  return fCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return fLog.size() >= n; });
}

// Counts every connection ever accepted, not only those still open.
int FakeServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fConnCount;
}

// Does nothing once fListen is negative. Order matters: set fStopping and wake waiters, write to
// the pipe so polls return, join the accept thread before taking fConns so no connection is added
// later, then shut each socket down so blocked reads and sends end, join its thread and only then
// close it.
void FakeServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(fMutex);
    if (fListen < 0) return;
    fStopping = true;
    fCond.notify_all();
  }
  [[maybe_unused]] ssize_t w = ::write(fWake[1], "x", 1);
  if (fAcceptThread.joinable()) fAcceptThread.join();
  std::vector<std::unique_ptr<Conn>> conns;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    conns.swap(fConns);
  }
  for (auto& c : conns) {
    ::shutdown(c->fd, SHUT_RDWR);
    if (c->th.joinable()) c->th.join();
    ::close(c->fd);
  }
  ::close(fListen);
  ::close(fWake[0]);
  ::close(fWake[1]);
  std::lock_guard<std::mutex> lock(fMutex);
  fListen = -1;
}

void FakeServer::AcceptLoop() {
  for (;;) {
    // Polls the listening socket together with the wake pipe; any event on the pipe ends the loop.
    pollfd fds[2] = {{fListen, POLLIN, 0}, {fWake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<std::unique_ptr<Conn>> finished;
    {
      std::lock_guard<std::mutex> lock(fMutex);
      // A connection accepted after Stop began is closed at once instead of served.
      if (fStopping) {
        ::close(fd);
        return;
      }
      // Reap connections that have ended.
      for (auto it = fConns.begin(); it != fConns.end();) {
        if ((*it)->done) {
          // Finished connections leave the list under the lock but are joined and closed only
          // after it is released, so fMutex is never held during a join.
          finished.push_back(std::move(*it));
          it = fConns.erase(it);
        } else {
          ++it;
        }
      }
      auto c = std::make_unique<Conn>();
      c->fd = fd;
      // Ids start at 1 and equal fConnCount right after the increment.
      c->id = ++fConnCount;
      Conn* raw = c.get();
      fConns.push_back(std::move(c));
      // The thread gets a raw pointer; the Conn stays owned by fConns and is destroyed only after
      // its thread has been joined, either by reaping here or by Stop.
      raw->th = std::thread([this, raw] { Serve(raw); });
    }
    for (auto& c : finished) {
      if (c->th.joinable()) c->th.join();
      ::close(c->fd);
    }
  }
}

// Takes the newest matching route: an empty method matches any method, the path must match
// exactly, and a non-empty queryPrefix must begin the query. Without a match fFallback is used,
// and without that a 404. The handler is copied out so it runs without the lock; any exception
// from it becomes a 500.
Reply FakeServer::Answer(const Request& r) {
  Handler h;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    for (auto it = fRoutes.rbegin(); it != fRoutes.rend(); ++it) {
      if (!it->method.empty() && it->method != r.method) continue;
      if (it->path != r.path) continue;
      if (!it->queryPrefix.empty() && r.query.compare(0, it->queryPrefix.size(), it->queryPrefix) != 0) continue;
      h = it->handler;
      break;
    }
    if (!h) h = fFallback;
  }
  if (!h) return Reply::Status(404, "Not Found");
  try {
    return h(r);
  } catch (...) {
    return Reply::Status(500, "Handler failed");
  }
}

// Sleeps delayMs unless Stop comes first; for a held reply it then waits until ReleaseHeld has
// covered serial seq. False means stopping, and the connection closes without an answer.
bool FakeServer::WaitHeld(int delayMs, bool hold, uint64_t seq) {
  std::unique_lock<std::mutex> lock(fMutex);
  if (delayMs > 0) fCond.wait_for(lock, std::chrono::milliseconds(delayMs), [&] { return fStopping; });
  if (hold) fCond.wait(lock, [&] { return fStopping || fReleaseGen >= seq; });
  return !fStopping;
}

void FakeServer::Serve(Conn* c) {
  std::string buf;
  // Appends one recv's worth of bytes to buf; false on end of stream, an error, or a byte in the
  // wake pipe.
  auto readMore = [&]() -> bool {
    for (;;) {
      pollfd fds[2] = {{c->fd, POLLIN, 0}, {fWake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents) return false;
      char tmp[8192];
      ssize_t n = ::recv(c->fd, tmp, sizeof tmp, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf.append(tmp, static_cast<std::size_t>(n));
      return true;
    }
  };

  for (;;) {
    std::size_t hdrEnd;
    // Reads until the blank line that ends the headers; a peer that closes before that ends the
    // connection.
    while ((hdrEnd = buf.find("\r\n\r\n")) == std::string::npos)
      if (!readMore()) goto done;

    {
      Request req;
      req.connection = c->id;
      std::string_view head(buf.data(), hdrEnd);
      std::size_t lineEnd = head.find("\r\n");
      std::string_view requestLine = head.substr(0, lineEnd);
      std::size_t sp1 = requestLine.find(' ');
      std::size_t sp2 = requestLine.find(' ', sp1 == std::string_view::npos ? 0 : sp1 + 1);
      // A request line with fewer than two spaces closes the connection without a reply.
      if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) goto done;
      req.method = std::string(requestLine.substr(0, sp1));
      req.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
      std::string pathPart = req.target;
      std::size_t scheme = pathPart.find("://");
      if (scheme != std::string::npos && pathPart[0] != '/') {
        std::size_t slash = pathPart.find('/', scheme + 3);
        pathPart = slash == std::string::npos ? "/" : pathPart.substr(slash);
      }
      std::size_t q = pathPart.find('?');
      req.path = pathPart.substr(0, q);
      if (q != std::string::npos) req.query = pathPart.substr(q + 1);
      std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
      while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        if (e == std::string_view::npos) e = head.size();
        std::string_view line = head.substr(pos, e - pos);
        std::size_t colon = line.find(':');
        // Header lines without a colon are skipped.
        if (colon != std::string_view::npos)
          req.headers.emplace_back(Trimmed(line.substr(0, colon)), Trimmed(line.substr(colon + 1)));
        pos = e + 2;
      }
      std::size_t need = 0;
      std::string cl = req.Header("Content-Length");
      // Without Content-Length the body is taken as empty; a value that is not a number gives 0
      // from strtoull.
      if (!cl.empty()) need = static_cast<std::size_t>(std::strtoull(cl.c_str(), nullptr, 10));
      const std::size_t total = hdrEnd + 4 + need;
      while (buf.size() < total)
        if (!readMore()) goto done;
      req.body = buf.substr(hdrEnd + 4, need);
      // Only this request's bytes leave the buffer; bytes after them stay for the next request on
      // the same connection.
      buf.erase(0, total);
      const bool clientCloses = SameAscii(req.Header("Connection"), "close");

      uint64_t seq;  // serial number, so that ReleaseHeld() also frees a hold not yet reached
      {
        std::lock_guard<std::mutex> lock(fMutex);
        fLog.push_back(req);
        // The serial counts cleared requests too: with 3 cleared and 2 in the log, this request is
        // 5.
        seq = fLog.size() + fClearedCount;
        fCond.notify_all();
      }

      Reply rep = Answer(req);
      if (!WaitHeld(rep.delayMs, rep.hold, seq)) goto done;
      if (rep.closeWithoutAnswer) goto done;

      std::string out = "HTTP/1.1 " + std::to_string(rep.status) + " " +
                        (rep.reason.empty() ? std::string(ReasonOf(rep.status)) : rep.reason) + "\r\n";
      const bool endless = !rep.streamPiece.empty();
      // A streamed reply has no Content-Length; its end is the closing of the connection.
      if (!endless) out += "Content-Length: " + std::to_string(rep.body.size()) + "\r\n";
      for (const auto& [n, v] : rep.headers) out += n + ": " + v + "\r\n";
      for (std::size_t padded = 0, i = 1; padded < rep.headerPadding; ++i) {
        std::string line = "X-Padding-" + std::to_string(i) + ": " + std::string(200, 'x') + "\r\n";
        padded += line.size();
        out += line;
      }
      // Streaming always closes afterwards, as does a client that asked for it or a reply that
      // sets closeAfter.
      const bool closeAfter = rep.closeAfter || clientCloses || endless;
      if (closeAfter) out += "Connection: close\r\n";
      out += "\r\n";
      // cutAfter sends only the first bytes of the body while Content-Length still states the full
      // size, then closes: a 10-byte body with cutAfter 4 sends 4 of the 10 bytes promised.
      const bool cut = rep.cutAfter >= 0 && static_cast<std::size_t>(rep.cutAfter) < rep.body.size();
      out.append(rep.body, 0, cut ? static_cast<std::size_t>(rep.cutAfter) : rep.body.size());
      if (!SendAll(c->fd, out.data(), out.size())) goto done;
      if (endless) {
        // Sends the piece over and over until a send fails or Stop is called, waiting
        // streamIntervalMs between pieces when that is positive.
        while (SendAll(c->fd, rep.streamPiece.data(), rep.streamPiece.size())) {
          if (rep.streamIntervalMs > 0) {
            std::unique_lock<std::mutex> lock(fMutex);
            if (fCond.wait_for(lock, std::chrono::milliseconds(rep.streamIntervalMs), [&] { return fStopping; }))
              break;
          } else {
            std::lock_guard<std::mutex> lock(fMutex);
            if (fStopping) break;
          }
        }
        goto done;
      }
      if (cut || closeAfter) goto done;
    }
  }
// Shutdown ends the peer's reading; the descriptor is closed by whoever joins this thread after
// seeing done.
done:
  ::shutdown(c->fd, SHUT_RDWR);
  c->done = true;
}

}  // namespace testsupport
