#pragma once
// The fake forum: an in-process HTTP/1.1 server on 127.0.0.1 (a free port) whose replies are
// scripted per test. Each connection is served by a thread of its own, with keep-alive.
//
//   testsupport::FakeServer srv;
//   srv.Route("GET", "/script.php", "thread=12", Reply::Text("<plist>..."));   // query prefix
//   srv.Route("POST", "/login.php", [](const Request& r) { return Reply::Redirect(302, "/"); });
//   tool.Get(srv.BaseUrl() + "/script.php?thread=12", &out);
//   srv.Requests()  // what arrived, in order
//
// Routes are tried newest first; a route matches on method (empty = any), path (the part of
// the request target before '?', exact) and, when given, the start of the query. A request
// no route takes gets the fallback handler (SetFallback), else a 404.
// Bodies are bytes (cp1251 as the forum sends them); the server adds Content-Length.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // the request target as sent ("/a?b=1", or "http://host/a" through a proxy)
  std::string path;    // target without the query (and without "http://host" of an absolute target)
  std::string query;   // after '?', empty when none
  HeaderList headers;  // in order of arrival
  std::string body;
  int connection = 0;  // 1-based number of the connection it came on

  // Value of the first header of that name (case-insensitive), empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Every header of that name, in order (e.g. repeated "Cookie").
  std::vector<std::string> Headers(std::string_view name) const;
  // The parts of a multipart/form-data body in order. Empty when the body is not multipart.
  struct FormPart {
    std::string name;
    bool isFile = false;
    std::string fileName;  // as sent, for a file part
    std::string value;
  };
  std::vector<FormPart> FormParts() const;
  // The same as (name, value); a file part's name is "FILE:" + its field name.
  HeaderList MultipartParts() const;
  // The value of the first part of that name, "<none>" when there is none.
  std::string MultipartField(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string reason;      // empty: the usual phrase of the status
  HeaderList headers;      // extra headers ("Set-Cookie", "Location", "Content-Type", ...)
  std::string body;        // bytes, sent as they are
  int delayMs = 0;         // wait before answering (or closing)
  bool hold = false;       // answer (or close) only after ReleaseHeld(); never, when Stop() comes first
  long cutAfter = -1;      // >= 0: send that many body bytes, then close (Content-Length is the full size)
  bool closeWithoutAnswer = false;  // close the connection instead of answering
  bool closeAfter = false;          // answer with "Connection: close" and close
  std::size_t headerPadding = 0;    // extra header bytes (X-Padding-N lines) to make big headers
  // Non-empty: after the headers (no Content-Length, "Connection: close") the body is this
  // piece sent again and again, every streamIntervalMs, until the client goes or Stop().
  std::string streamPiece;
  int streamIntervalMs = 0;

  static Reply Text(std::string body, std::string contentType = "text/html; charset=windows-1251");
  static Reply Status(int status, std::string body = {});
  static Reply Redirect(int status, std::string location);
  // A body that never ends: `piece` repeated every intervalMs (0: as fast as it is read).
  // One byte every few milliseconds makes a server that trickles for ever.
  static Reply Endless(std::string piece, int intervalMs = 0, std::string contentType = "text/html");
  Reply& Header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

using Handler = std::function<Reply(const Request&)>;

class FakeServer {
 public:
  FakeServer();   // listening at once; throws std::runtime_error when it cannot
  explicit FakeServer(int port);  // on that port of 127.0.0.1 (0: a free one)
  ~FakeServer();  // Stop()
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int Port() const { return fPort; }
  std::string BaseUrl() const;  // "http://127.0.0.1:PORT"

  void Route(std::string method, std::string path, Reply reply);
  void Route(std::string method, std::string path, std::string queryPrefix, Reply reply);
  void Route(std::string method, std::string path, Handler handler);
  void Route(std::string method, std::string path, std::string queryPrefix, Handler handler);
  void SetFallback(Handler handler);
  void ClearRoutes();

  // Lets every held reply go (now and those held until then); later held replies wait again.
  void ReleaseHeld();

  // The request log (thread-safe copies).
  std::vector<Request> Requests() const;
  // Those of one method ("POST": what the forms sent), in order.
  std::vector<Request> Requests(std::string_view method) const;
  // "path?query" of each request, in order.
  std::vector<std::string> Targets() const;
  std::size_t RequestCount() const;
  void ClearRequests();
  // Waits until at least n requests have arrived; false on timeout. It blocks the calling
  // thread: on the main thread of an HTTP tool, whose worker hands its first events to the
  // main loop before sending, pump instead (RunUntil on RequestCount()).
  bool WaitForRequests(std::size_t n, int timeoutMs = 5000) const;
  int ConnectionCount() const;  // connections accepted so far

  // Closes every connection, releases held and delayed replies, joins every thread.
  void Stop();

 private:
  struct Route_ {
    std::string method, path, queryPrefix;
    Handler handler;
  };
  struct Conn;

  void AcceptLoop();
  void Serve(Conn* c);
  Reply Answer(const Request& r);
  bool WaitHeld(int delayMs, bool hold, uint64_t seq);

  int fListen = -1;
  int fPort = 0;
  int fWake[2] = {-1, -1};  // written to on Stop() to wake every poll()
  bool fStopping = false;   // guarded by fMutex
  uint64_t fReleaseGen = 0; // requests up to this serial number are released
  std::size_t fClearedCount = 0;  // requests dropped from the log by ClearRequests()

  mutable std::mutex fMutex;
  mutable std::condition_variable fCond;
  std::vector<Route_> fRoutes;
  Handler fFallback;
  std::vector<Request> fLog;
  std::vector<std::unique_ptr<Conn>> fConns;
  int fConnCount = 0;
  std::thread fAcceptThread;
};

}  // namespace testsupport
