// The HTTP client against the fake forum, with the manual pump as the main loop.
#include "engine/HTTPTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the address sanitizer through __has_feature; GCC defines __SANITIZE_ADDRESS__
// instead, which is checked below.
#define JOX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define JOX_TEST_ASAN 1
#endif
#ifdef JOX_TEST_ASAN
// Both functions come from the sanitizer's runtime, so they are declared only when it is present.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();  // the sanitizer's allocator
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
#endif

#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Inet.h"
#include "platform/Rtl.h"
#include "tests/support/FakeServer.h"
#include "tests/support/TestUtil.h"

using testsupport::FakeServer;
using testsupport::Reply;
using Events = std::vector<std::string>;

namespace {

// Turns a _cp text into a std::string, so it can be stored in the case tables and compared with
// returned strings.
std::string S(std::string_view s) { return std::string(s); }

// Records the events of a tool; runs of status 41 count as one entry.
struct Recorder {
  // Status codes as decimal strings, "H" for the header, "C" for completion and "E" plus the code
  // for an error, in arrival order.
  Events events;
  std::string header;
  // When set, the header handler clears cont, which ends the request without reading the body.
  bool stopAtHeader = false;
  // Set by either the completion or the error handler, so a pump loop can wait for whichever
  // comes.
  bool done = false;

  void Attach(THTTPTool& t) {
    t.OnStatusUpdate = [this](THTTPTool*, int code, int, int) {
      const std::string e = std::to_string(code);
      // 41 may be reported any number of times while the body arrives, so repeats fold into one
      // entry and sequences stay comparable.
      if (code == HTTP_STATUS_RECEIVED && !events.empty() && events.back() == e) return;
      events.push_back(e);
    };
    t.OnAfterHeaderReceived = [this](THTTPTool*, const std::string& h, bool& cont) {
      events.push_back("H");
      header = h;
      if (stopAtHeader) cont = false;
    };
    t.OnRequestCompleted = [this](THTTPTool*, TStream*) {
      events.push_back("C");
      done = true;
    };
    t.OnRequestError = [this](THTTPTool*, int code) {
      events.push_back("E" + std::to_string(code));
      done = true;
    };
  }
};

using testsupport::SortedCookies;

// The order a successful request produces, with the run of 41 already folded into one entry.
const Events kSuccess = {"20", "21", "30", "H", "31", "41", "100", "C"};

// Heap bytes the program holds now, counted by the sanitizer's allocator when it runs.
int64_t HeapInUse() {
#ifdef JOX_TEST_ASAN
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  // Without the sanitizer, mallinfo2's uordblks gives the bytes in blocks that malloc has handed
  // out.
  return static_cast<int64_t>(mallinfo2().uordblks);
#endif
}

// The most bytes held at once, on any thread, in large blocks allocated while it watches:
// counted by the sanitizer's allocator at each allocation and release, so that it sees the
// moment an old block and its successor are both held. Without the sanitizer it sees nothing.
class LargeBlockPeak {
 public:
  // Blocks under 64 KiB are ignored, so small allocations do not fill the table.
  static constexpr std::size_t kLarge = 64 * 1024;
  static bool Available() {
#ifdef JOX_TEST_ASAN
    return true;
#else
    return false;
#endif
  }
  LargeBlockPeak() {
#ifdef JOX_TEST_ASAN
    // The hooks are installed once per process, when the first watcher is made; installed is true
    // only if the call returned non-zero.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnAlloc, &OnFree) != 0;
    EXPECT_TRUE(installed);
#endif
    // Each watcher starts from an empty table and a zero peak; the reset takes the lock because a
    // hook may be running on another thread.
    Locked([] { gState = State{}; });
    gWatching = true;
  }
  // The hooks stay installed but do nothing once watching stops.
  ~LargeBlockPeak() { gWatching = false; }
  int64_t Peak() const {
    int64_t peak = 0;
    Locked([&] { peak = gState.peak; });
    return peak;
  }

 private:
  // The hooks run inside the allocator: nothing in here allocates.
  struct State {
    // 256 slots of block address and size; a large block that arrives when every slot is full is
    // not counted.
    const volatile void* blocks[256];
    std::size_t sizes[256];
    // held is the sum of the sizes now in the table; peak is the largest value held has reached
    // since the reset.
    int64_t held;
    int64_t peak;
  };
  static inline State gState{};
  static inline std::atomic<bool> gWatching{false};
  static inline std::atomic_flag gBusy = ATOMIC_FLAG_INIT;

  template <class F>
  static void Locked(F f) {
    while (gBusy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    f();
    gBusy.clear(std::memory_order_release);
  }
  static void OnAlloc(const volatile void* p, std::size_t size) {
    // Example: while a 1 MiB block is held, a 1.25 MiB block allocated before the old one is freed
    // raises held to 2.25 MiB. That stays the peak even after the free brings held back down.
    if (size < kLarge || !gWatching) return;
    Locked([&] {
      for (std::size_t i = 0; i < std::size(gState.blocks); ++i) {
        if (gState.blocks[i]) continue;
        gState.blocks[i] = p;
        gState.sizes[i] = size;
        gState.held += static_cast<int64_t>(size);
        gState.peak = std::max(gState.peak, gState.held);
        return;
      }
    });
  }
  static void OnFree(const volatile void* p) {
    // A free of an address not in the table, such as a small block or one allocated before
    // watching began, finds no slot and changes nothing.
    if (!p || !gWatching) return;
    Locked([&] {
      for (std::size_t i = 0; i < std::size(gState.blocks); ++i) {
        if (gState.blocks[i] != p) continue;
        gState.blocks[i] = nullptr;
        gState.held -= static_cast<int64_t>(gState.sizes[i]);
        return;
      }
    });
  }
};

// Answers one request with a body it holds already, sent straight from it, so that the
// server allocates nothing while the client's memory is measured. With `announce` the
// length is given; otherwise the closing connection ends the body.
class OneReplyServer {
 public:
  // Binds to the loopback address with port 0 so the system picks a free port, then reads it back
  // with getsockname. Any failing step throws before the thread starts.
  OneReplyServer(const std::string& body, bool announce) : fBody(body) {
    fListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fListen < 0 || ::bind(fListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fListen, 1) != 0 ||
        ::getsockname(fListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot listen");
    fPort = ntohs(a.sin_port);
    fHead = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    // Connection: close is always sent, so without Content-Length only the close tells the client
    // where the body ends.
    if (announce) fHead += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    fHead += "\r\n";
    fThread = std::thread([this] { Serve(); });
  }
  ~OneReplyServer() {
    ::shutdown(fListen, SHUT_RDWR);
    fThread.join();
    ::close(fListen);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(fPort) + "/"; }

 private:
  void Serve() {
    // Serves exactly one connection, then returns.
    const int c = ::accept(fListen, nullptr, nullptr);
    if (c < 0) return;
    char req[8192];
    std::size_t got = 0;
    // Reads until the blank line that ends the request headers or until the 8 KiB buffer is full;
    // the request itself is never inspected.
    while (got < sizeof req) {
      const ssize_t r = ::recv(c, req + got, sizeof req - got, 0);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
      if (memmem(req, got, "\r\n\r\n", 4)) break;
    }
    // The head and then the body are sent straight from the strings already held, so serving makes
    // no copy of the body.
    for (const std::string* part : {static_cast<const std::string*>(&fHead), &fBody}) {
      for (std::size_t sent = 0; sent < part->size();) {
        // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE; a failed send
        // abandons the rest of that part.
        const ssize_t w = ::send(c, part->data() + sent, part->size() - sent, MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += static_cast<std::size_t>(w);
      }
    }
    ::close(c);
  }

  // A reference, so the caller's body must outlive the server.
  const std::string& fBody;
  std::string fHead;
  int fListen = -1;
  int fPort = 0;
  std::thread fThread;
};

class HTTPToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineState();
    inet::SetTimeouts(2000, 1000);  // a silent server fails after about a second
  }
  // The server is stopped and the pump runs until no worker is left, so no request of this test
  // reaches into the next.
  void TearDown() override {
    srv.Stop();
    EXPECT_TRUE(pump.RunUntil([] { return HTTPWaitForWorkers(0); }, std::chrono::seconds(10)));
    ResetEngineState();
  }

  // Runs one GET to completion on a fresh tool.
  Events Run(const std::string& url, TMemoryStream& out, Recorder& rec) {
    THTTPTool tool;
    rec.Attach(tool);
    tool.Get(url, &out);
    // Get only starts the request: the tool stays busy until the pump delivers completion or an
    // error.
    EXPECT_TRUE(tool.IsBusy());
    EXPECT_TRUE(pump.RunUntil([&] { return rec.done; }, std::chrono::seconds(10)));
    EXPECT_FALSE(tool.IsBusy());
    return rec.events;
  }

  // The same server under another host name, for the cookie test.
  std::string LocalhostUrl() const { return "http://localhost:" + std::to_string(srv.Port()); }

  dispatch::ManualPump pump;
  FakeServer srv;
};

TEST_F(HTTPToolsTest, EventSequences) {
  // A _cp text followed by 40000 bytes, so the 3000-byte cut below falls inside the body.
  const std::string text = std::string("Привет, форум! "_cp) + std::string(40000, 'x');
  struct Case {
    const char* name;
    Reply reply;
    bool stopAtHeader;
    Events events;
    std::string body;  // what reaches the output stream
  };
  // Copies a reply and applies one change to it, so a case can adjust a base reply inside the
  // table.
  auto with = [](Reply r, auto change) {
    change(r);
    return r;
  };
  // A failed request never hands partial data to the output stream: the cut body and every error
  // case expect it empty. A 404 raises no header event, and stopping at the header completes
  // without any receive events.
  const Case cases[] = {
      {"200", Reply::Text(text), false, kSuccess, text},
      {"404", Reply::Status(404, "no such page"), false, {"20", "21", "30", "100", "E404"}, ""},
      {"stop after the header", Reply::Text(text), true, {"20", "21", "30", "H", "100", "C"}, ""},
      {"body cut short", with(Reply::Text(text), [](Reply& r) { r.cutAfter = 3000; }), false,
       {"20", "21", "30", "H", "31", "41", "100", "E12031"}, ""},
      {"headers over 4 KB", with(Reply::Text(text), [](Reply& r) { r.headerPadding = 6000; }), false, kSuccess, text},
      {"never answers", with(Reply::Text(text), [](Reply& r) { r.hold = true; }), false,
       {"20", "21", "30", "100", "E12002"}, ""},
      {"closes without answer", with(Reply(), [](Reply& r) { r.closeWithoutAnswer = true; }), false,
       {"20", "21", "30", "100", "E12031"}, ""},
      {"holds its close", with(Reply(), [](Reply& r) { r.closeWithoutAnswer = r.hold = true; }), false,
       {"20", "21", "30", "100", "E12002"}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own path, so a route set by an earlier case cannot answer it.
    const std::string path = "/case" + std::to_string(++n);
    srv.Route("GET", path, c.reply);
    Recorder rec;
    rec.stopAtHeader = c.stopAtHeader;
    TMemoryStream out;
    EXPECT_EQ(Run(srv.BaseUrl() + path, out, rec), c.events);
    EXPECT_EQ(out.Data().size(), c.body.size());
    EXPECT_TRUE(out.Data() == c.body);
    // Only cases that reached the header event recorded a header.
    if (!rec.header.empty()) {
      EXPECT_EQ(rec.header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
      EXPECT_EQ(rec.header.substr(rec.header.size() - 4), "\r\n\r\n");
      if (c.reply.headerPadding) {
        // The header handed to the handler is the whole header block, padding included.
        EXPECT_GT(rec.header.size(), c.reply.headerPadding);
      }
    }
  }
}

// A server that never stops sending, or sends a byte now and then for ever, is cut off by the
// size cap or the overall deadline of the request's kind; the caller's stream gets nothing.
TEST_F(HTTPToolsTest, SizeCapAndDeadlineEndHostileReplies) {
  // A cap of 1 MiB, 1048576 bytes.
  constexpr int64_t kCap = 1 << 20;
  constexpr int kDeadlineMs = 400;
  // The size cases get a 20000 ms deadline, far more than they need, so only the cap can end them.
  for (TRequestKind kind : {rkExport, rkPicture, rkForm}) SetRequestLimits(kind, {kCap, kDeadlineMs * 50});
  struct Case {
    const char* name;
    TRequestKind kind;
    Reply reply;
    std::string error;  // last event
  };
  // A body of kCap + 1 bytes fails while one of exactly kCap completes, so a reply may reach the
  // cap but not pass it.
  const Case cases[] = {
      {"endless export reply", rkExport, Reply::Endless(std::string(65536, 'p')), "E12200"},
      {"endless picture", rkPicture, Reply::Endless(std::string(65536, '\xFF'), 0, "image/jpeg"), "E12200"},
      {"endless form answer", rkForm, Reply::Endless(std::string(4096, 'f')), "E12200"},
      {"announced longer than the cap", rkExport, Reply::Text(std::string(kCap + 1, 'a')), "E12200"},
      {"exactly the cap", rkExport, Reply::Text(std::string(kCap, 'a')), "C"},
      {"trickling export reply", rkExport, Reply::Endless("t", 5), "E12002"},
      {"trickling picture", rkPicture, Reply::Endless("t", 5, "image/gif"), "E12002"},
      {"trickling form answer", rkForm, Reply::Endless("t", 5), "E12002"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the trickling cases lower their kind's deadline to 400 ms. They come last in the table,
    // and rkExport is set back before the measurement below.
    if (c.error == "E12002") SetRequestLimits(c.kind, {kCap, kDeadlineMs});
    const std::string path = "/hostile" + std::to_string(++n);
    // An empty method lets the route answer the form case's POST as well as the GETs.
    srv.Route("", path, c.reply);
    Recorder rec;
    TMemoryStream out;
    THTTPTool tool;
    rec.Attach(tool);
    if (c.kind == rkForm) {
      TMemoryStream body;
      body.Write("a=1", 3);
      tool.Post(srv.BaseUrl() + path, &body, &out);
    } else {
      tool.Get(srv.BaseUrl() + path, &out, c.kind);
    }
    ASSERT_TRUE(pump.RunUntil([&] { return rec.done; }, std::chrono::seconds(20)));
    EXPECT_EQ(rec.events.back(), c.error);
    // Only the completed case delivers data, exactly kCap bytes; every refused reply leaves the
    // stream empty.
    EXPECT_EQ(out.Size(), c.error == "C" ? kCap : 0);
    EXPECT_FALSE(tool.IsBusy());
  }
  // The cap's error code has a text for the user.
  EXPECT_FALSE(GetInternetErrorMsg(inet::ERROR_REPLY_TOO_LARGE).empty());

  // A reply of the cap's size is held about once while it comes and when it is handed over,
  // not collected and then copied: measured at every event of the request, and while its
  // buffer grows, where the old block and the new one live at once.
  SetRequestLimits(rkExport, {kCap, kDeadlineMs * 50});
  const std::string body(kCap, 'm');
  // The heap in use counts every thread's blocks; a worker thread that is still winding down
  // can leave the count short for a moment. The base is therefore read both before and after
  // the request, once the workers are gone, and the higher one is taken.
  auto settledHeap = [&] {
    EXPECT_TRUE(pump.RunUntil([] { return HTTPWaitForWorkers(0); }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return HeapInUse();
  };
  // Both ways a body can end: with Content-Length the size is known up front, without it only the
  // closing connection ends it.
  for (bool announce : {true, false}) {
    SCOPED_TRACE(announce ? "length announced" : "length not announced");
    OneReplyServer one(body, announce);
    int64_t top = 0;
    bool done = false;
    // Read before anything large is allocated for this request; the server's copy of the body
    // already exists.
    const int64_t before = settledHeap();
    int64_t held = 0;
    {
      // The watcher, the stream and the tool live only in this block, so they are gone when the
      // heap is read again afterwards.
      LargeBlockPeak blocks;
      TMemoryStream out;
      THTTPTool tool;
      // Heap in use is sampled at every status event and at completion; top keeps the highest.
      auto sample = [&] { top = std::max(top, HeapInUse()); };
      tool.OnStatusUpdate = [&](THTTPTool*, int, int, int) { sample(); };
      tool.OnRequestCompleted = [&](THTTPTool*, TStream* s) {
        sample();
        EXPECT_TRUE(static_cast<TMemoryStream*>(s)->Data() == body);
        done = true;
      };
      tool.OnRequestError = [&](THTTPTool*, int code) {
        ADD_FAILURE() << code;
        done = true;
      };
      tool.Get(one.Url(), &out);
      ASSERT_TRUE(pump.RunUntil([&] { return done; }, std::chrono::seconds(20)));
      held = blocks.Peak();
    }
    // peak is the most held above the settled base. With kCap = 1048576 it must lie between
    // 1048576 and just under 1572864, so the body is held once and never twice.
    const int64_t peak = top - std::max(before, settledHeap());
    EXPECT_GE(peak, kCap);
    EXPECT_LT(peak, kCap + kCap / 2);
    if (LargeBlockPeak::Available()) {
      // A quarter of the cap at most beside the body's block, and a little room for other blocks.
      EXPECT_GE(held, kCap);
      // Upper bound: 1048576 + 262144 + 65536 = 1376256 bytes of large blocks held at once.
      EXPECT_LE(held, kCap + kCap / 4 + kCap / 16);
    }
  }
}

TEST_F(HTTPToolsTest, RedirectStoresItsCookieAndIsFollowed) {
  // The 302 carries a cookie; the follow-up request must send it, and it must also land in the
  // shared cookie store.
  srv.Route("GET", "/go", Reply::Redirect(302, "/there").Header("Set-Cookie", "hop=1; path=/"));
  srv.Route("GET", "/there", Reply::Text("arrived"));
  Recorder rec;
  TMemoryStream out;
  // Following the redirect adds no events: the sequence is that of one plain GET.
  EXPECT_EQ(Run(srv.BaseUrl() + "/go", out, rec), kSuccess);
  EXPECT_EQ(out.Data(), "arrived");
  EXPECT_EQ(rec.header.find("Location"), std::string::npos) << "only the final reply's headers";
  const auto log = srv.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].path, "/there");
  EXPECT_EQ(log[1].Header("Cookie"), "hop=1");
  std::string stored;
  EXPECT_TRUE(inet::GetCookie(srv.BaseUrl() + "/", stored));
  EXPECT_EQ(stored, "hop=1");
}

TEST_F(HTTPToolsTest, PostAnsweredByRedirectBecomesGet) {
  for (int code : {301, 302, 303}) {
    SCOPED_TRACE(code);
    // The log is cleared for each code so the two-request check sees only this round; the routes
    // are replaced each time.
    srv.ClearRequests();
    srv.Route("POST", "/send", Reply::Redirect(code, "/sent"));
    srv.Route("GET", "/sent", Reply::Text("thanks"));
    THTTPTool tool;
    Recorder rec;
    rec.Attach(tool);
    tool.SetHttpHeader("Content-Type: application/x-www-form-urlencoded\r\n");
    TMemoryStream body("subject=%C7&text=1");
    TMemoryStream out;
    tool.Post(srv.BaseUrl() + "/send", &body, &out);
    ASSERT_TRUE(pump.RunUntil([&] { return rec.done; }));
    EXPECT_EQ(rec.events, kSuccess);
    EXPECT_EQ(out.Data(), "thanks");
    const auto log = srv.Requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "POST");
    // The server receives the urlencoded body byte for byte, not re-encoded.
    EXPECT_EQ(log[0].body, "subject=%C7&text=1");
    EXPECT_EQ(log[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    // For 301, 302 and 303 alike the follow-up is a GET with no body.
    EXPECT_EQ(log[1].method, "GET");
    EXPECT_EQ(log[1].body, "");
  }
}

TEST_F(HTTPToolsTest, AbortWhileHeldIsSilentAndTheToolServesAgain) {
  srv.Route("GET", "/held", [] {
    Reply r = Reply::Text("too late");
    r.hold = true;
    return r;
  }());
  srv.Route("GET", "/ok", Reply::Text("fresh"));
  THTTPTool tool;
  Recorder rec;
  rec.Attach(tool);
  TMemoryStream out;
  tool.Get(srv.BaseUrl() + "/held", &out);
  // Waits until the server holds the request and the tool has reported three status events, so the
  // abort comes while the reply is awaited.
  ASSERT_TRUE(pump.RunUntil([&] { return srv.RequestCount() == 1 && rec.events.size() == 3; }));
  // Abort returns the tool to idle at once and raises no error event.
  tool.Abort();
  EXPECT_FALSE(tool.IsBusy());
  const Events beforeAbort = rec.events;
  srv.ReleaseHeld();  // the old reply now arrives, for nobody

  tool.Get(srv.BaseUrl() + "/ok", &out);
  ASSERT_TRUE(pump.RunUntil([&] { return rec.done; }));
  ASSERT_TRUE(pump.RunUntil([] { return HTTPWaitForWorkers(0); }));  // the old worker has ended too
  // Runs anything the old worker posted before it ended, so a late event would show up in rec now.
  pump.ProcessPending();
  Events expected = beforeAbort;
  expected.insert(expected.end(), kSuccess.begin(), kSuccess.end());
  // Only the three events from before the abort, then one full success: nothing from the aborted
  // request.
  EXPECT_EQ(rec.events, expected);
  EXPECT_EQ(out.Data(), "fresh");
  EXPECT_FALSE(tool.IsBusy());
}

TEST_F(HTTPToolsTest, FreedToolsHearNothingMore) {
  Reply held = Reply::Text("x");
  held.hold = true;
  srv.Route("GET", "/held", held);
  srv.Route("GET", "/big", Reply::Text(std::string(200000, 'b')));

  // Destroyed from outside while the reply is held; freed by its own handler mid-body; and
  // freed by its completion handler.
  enum Way { kFromOutside, kInStatusHandler, kInCompletionHandler };
  // The held route keeps the tool busy for the outside case; the 200000-byte body gives the
  // handler cases receive and completion events to free the tool from.
  for (Way way : {kFromOutside, kInStatusHandler, kInCompletionHandler}) {
    SCOPED_TRACE(way);
    auto tool = std::make_unique<THTTPTool>();
    // The counters sit in shared pointers that each handler copies, so the test can still read
    // them after the tool and its handlers are destroyed. afterFree counts handler calls that came
    // after the tool was freed.
    auto afterFree = std::make_shared<int>(0);
    auto freed = std::make_shared<bool>(false);
    tool->OnStatusUpdate = [&tool, afterFree, freed, way](THTTPTool*, int code, int, int) {
      if (*freed) ++*afterFree;
      if (way == kInStatusHandler && code == HTTP_STATUS_RECEIVED) {
        tool.reset();
        *freed = true;
      }
    };
    tool->OnAfterHeaderReceived = [afterFree, freed](THTTPTool*, const std::string&, bool&) {
      if (*freed) ++*afterFree;
    };
    tool->OnRequestCompleted = [&tool, afterFree, freed, way](THTTPTool*, TStream*) {
      if (*freed) ++*afterFree;
      if (way == kInCompletionHandler) {
        tool.reset();
        *freed = true;
      }
    };
    tool->OnRequestError = [afterFree, freed](THTTPTool*, int) {
      if (*freed) ++*afterFree;
    };
    TMemoryStream out;
    srv.ClearRequests();
    tool->Get(srv.BaseUrl() + (way == kFromOutside ? "/held" : "/big"), &out);
    if (way == kFromOutside) {
      // Waits until the request is held at the server, then frees the tool and lets the reply go
      // to no one.
      ASSERT_TRUE(pump.RunUntil([&] { return srv.RequestCount() == 1; }));
      tool.reset();
      *freed = true;
      srv.ReleaseHeld();
    }
    ASSERT_TRUE(pump.RunUntil([&] { return *freed; }));
    ASSERT_TRUE(pump.RunUntil([] { return HTTPWaitForWorkers(0); }));
    // Pending posted events run after the workers end, so any delivery to the freed tool would be
    // counted.
    pump.ProcessPending();
    EXPECT_EQ(*afterFree, 0);
  }
}

TEST_F(HTTPToolsTest, CookiesReachLaterRequestsOnTheirOwnHostOnly) {
  const std::string a = srv.BaseUrl();
  const std::string b = LocalhostUrl();
  // Each cookie is a CR LF terminated line. A line without '=' is passed over while the others are
  // stored, and the call still returns true.
  EXPECT_TRUE(THTTPTool::SetJOXCookies(a + "/", "user=bob\r\nsid=1\r\nno equals sign\r\n"));
  EXPECT_FALSE(THTTPTool::SetJOXCookies(a + "/", "tail=1"));  // a line without CR is not taken
  // An empty text stores nothing and returns false.
  EXPECT_FALSE(THTTPTool::SetJOXCookies(a + "/", ""));
  // Two Set-Cookie headers: sid=2 replaces the sid=1 set above, and srv=x is added.
  srv.Route("GET", "/login", Reply::Text("in").Header("Set-Cookie", "sid=2; path=/").Header("Set-Cookie", "srv=x"));
  srv.Route("GET", "/page", Reply::Text("page"));

  auto fetch = [&](const std::string& url) {
    Recorder rec;
    TMemoryStream out;
    EXPECT_EQ(Run(url, out, rec), kSuccess);
  };
  fetch(a + "/login");  // one tool logs in...
  fetch(a + "/page");   // ...others carry its cookies
  fetch(b + "/page");
  EXPECT_TRUE(THTTPTool::SetJOXCookies(a + "/", "sid=3\r\n"));
  fetch(a + "/page");

  const auto log = srv.Requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(SortedCookies(log[0].Header("Cookie")), "sid=1; user=bob");
  // All cookies go in one Cookie header, not one header each.
  ASSERT_EQ(log[1].Headers("Cookie").size(), 1u);
  EXPECT_EQ(SortedCookies(log[1].Header("Cookie")), "sid=2; srv=x; user=bob");
  EXPECT_FALSE(log[2].HasHeader("Cookie")) << "localhost is another host";
  // The later SetJOXCookies replaces sid while the server's srv=x stays.
  EXPECT_EQ(SortedCookies(log[3].Header("Cookie")), "sid=3; srv=x; user=bob");
}

TEST_F(HTTPToolsTest, ProxyCredentialsGoToTheProxyOnly) {
  // The fake server plays the proxy: it receives the absolute address.
  srv.Route("GET", "/private", Reply::Status(401, "who?").Header("WWW-Authenticate", "Basic realm=\"forum\""));
  // The proxy is the fake server itself, given with credentials.
  _GlobalProxy = {"127.0.0.1", srv.Port(), "puser", "ppass"};
  Recorder rec;
  TMemoryStream out;
  const Events events = Run("http://forum.invalid/private", out, rec);
  _GlobalProxy = {};
  EXPECT_EQ(events.back(), "E401");
  const auto log = srv.Requests();
  ASSERT_EQ(log.size(), 1u) << "the forum's challenge is not answered with the proxy's credentials";
  // Through a proxy the request line carries the absolute URL, host included.
  EXPECT_EQ(log[0].target, "http://forum.invalid/private");
  EXPECT_EQ(log[0].Header("Proxy-Authorization"), "Basic cHVzZXI6cHBhc3M=");  // puser:ppass
  // The forum's 401 is reported as an error rather than answered.
  EXPECT_FALSE(log[0].HasHeader("Authorization"));
}

TEST_F(HTTPToolsTest, CountsTrafficAndSurvivesThrowingHandlers) {
  const std::string gif = "GIF89a" + std::string(3000, '\x01');
  srv.Route("GET", "/pic.gif", Reply::Text(gif, "image/gif"));
  srv.Route("POST", "/form", Reply::Text("ok"));
  int64_t sent0, recv0, img0, sent1, recv1, img1, sent2, recv2, img2;
  GetTrafic(sent0, recv0, img0);

  THTTPTool tool;
  Recorder rec;
  rec.Attach(tool);
  // Replaces the Recorder's status handler with one that always throws; the request must still
  // complete and deliver the whole body.
  tool.OnStatusUpdate = [](THTTPTool*, int, int, int) { throw std::runtime_error("handler failed"); };
  TMemoryStream out;
  tool.Get(srv.BaseUrl() + "/pic.gif", &out);
  ASSERT_TRUE(pump.RunUntil([&] { return rec.done; }));
  EXPECT_EQ(rec.events, (Events{"H", "C"}));  // the status handler threw every time
  EXPECT_TRUE(out.Data() == gif);
  GetTrafic(sent1, recv1, img1);
  const int64_t got = static_cast<int64_t>(rec.header.size() + gif.size());
  // Traffic for a GET: nothing counts as sent; the header block plus the body count as received,
  // and the same amount counts as picture traffic for an image/gif reply.
  EXPECT_EQ(sent1 - sent0, 0);
  EXPECT_EQ(recv1 - recv0, got);
  EXPECT_EQ(img1 - img0, got);

  rec = Recorder();
  rec.Attach(tool);
  const std::string extra = "Content-Type: application/x-www-form-urlencoded\r\n";
  tool.SetHttpHeader(extra);
  TMemoryStream body("a=1");
  tool.Post(srv.BaseUrl() + "/form", &body, &out);
  ASSERT_TRUE(pump.RunUntil([&] { return rec.done; }));
  EXPECT_EQ(tool.HttpHeader(), rec.header) << "after the reply the property holds its headers";
  GetTrafic(sent2, recv2, img2);
  // For a POST the sent count is the body plus the extra header set with SetHttpHeader; received
  // is the header plus the two bytes of "ok".
  EXPECT_EQ(sent2 - sent1, static_cast<int64_t>(body.Data().size() + extra.size()));
  EXPECT_EQ(recv2 - recv1, static_cast<int64_t>(rec.header.size() + 2));
  EXPECT_EQ(img2, img1) << "a POST never counts as a picture";
}

TEST_F(HTTPToolsTest, SessionCacheUpkeepClosesOnlyIdleConnections) {
  srv.Route("GET", "/a", Reply::Text("a"));
  Recorder rec;
  TMemoryStream out;
  Run(srv.BaseUrl() + "/a", out, rec);
  // The completed request left at least one connection pooled.
  const std::size_t pooled = inet::PooledConnectionCount();
  ASSERT_GE(pooled, 1u);
  UpdateSessionCache(1800000);  // the provider's upkeep: only connections idle for 15.6 minutes go
  EXPECT_EQ(inet::PooledConnectionCount(), pooled);
  // FreeSessionCache closes every pooled connection, idle or not.
  FreeSessionCache();
  EXPECT_EQ(inet::PooledConnectionCount(), 0u);
  rec = Recorder();
  EXPECT_EQ(Run(srv.BaseUrl() + "/a", out, rec), kSuccess) << "a new connection is opened";
}

TEST_F(HTTPToolsTest, RequestLogHoldsGetsOnly) {
  // A folder per process under the test temp dir, so parallel runs do not share a log.
  const std::string dir = ::testing::TempDir() + "jox-http-log-" + std::to_string(::getpid());
  const std::string savedDir = files::ProgramDir();
  files::SetProgramDirForTesting(dir);
  // Removes a log left by an earlier run, so only this session's lines are read.
  std::remove((dir + "/Request.log").c_str());
  srv.Route("", "/x", Reply::Text("x"));
  HTTPStartLogging();
  ASSERT_TRUE(_gWriteLog);
  {
    Recorder rec;
    TMemoryStream out;
    Run(srv.BaseUrl() + "/x?a=1", out, rec);
    THTTPTool tool;
    Recorder prec;
    prec.Attach(tool);
    TMemoryStream body("p=1");
    tool.Post(srv.BaseUrl() + "/x?posted", &body, &out);
    ASSERT_TRUE(pump.RunUntil([&] { return prec.done; }));
  }
  HTTPStopLogging();
  files::SetProgramDirForTesting(savedDir);
  std::string text;
  ASSERT_TRUE(TryReadFileBytes(dir + "/Request.log", text));
  const auto lines = rtl::SplitLines(text);
  // The log holds a three-line banner (a 68-dash rule, a session-start line, another rule), then
  // one line for the GET; the POST adds no line.
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0], std::string(68, '-'));
  EXPECT_EQ(lines[1].rfind("------------ ", 0), 0u);
  EXPECT_NE(lines[1].find("   Session started  --------------"), std::string::npos);
  EXPECT_EQ(lines[2], std::string(68, '-'));
  // The entry ends with two spaces, a dash, two spaces and the full URL with its query; what comes
  // before it is not checked.
  const std::string tail = "  -  " + srv.BaseUrl() + "/x?a=1";
  ASSERT_GT(lines[3].size(), tail.size());
  EXPECT_EQ(lines[3].substr(lines[3].size() - tail.size()), tail);
  // Lines end with CR LF.
  EXPECT_NE(text.find("\r\n"), std::string::npos);
}

TEST(HTTPToolsUnit, SplitURL) {
  // Without a port, or with the port given as http, 80 is used. An address with no path gives an
  // empty object, while a lone slash stays.
  struct Case {
    const char* url;
    const char* base;
    const char* object;
    int port;
  } cases[] = {
      {"http://forum.example.ru:8080/cgi/x.php?a=1", "forum.example.ru", "/cgi/x.php?a=1", 8080},
      {"forum.example.ru", "forum.example.ru", "", 80},
      {"http://forum.example.ru:http/x", "forum.example.ru", "/x", 80},
      {"http://forum.example.ru/", "forum.example.ru", "/", 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Outputs start as junk, so each one must be written by SplitURL.
    std::string base = "junk", object = "junk";
    int port = -1;
    SplitURL(c.url, base, object, port);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(object, c.object);
    EXPECT_EQ(port, c.port);
  }
}

TEST(HTTPToolsUnit, TextsOfCodes) {
  // Status 41 takes the byte count from its third argument; 42 has no text.
  EXPECT_EQ(GetStdStatusString(41, 0, 1234), std::string("Получено 1234 байт"_cp));
  EXPECT_EQ(GetStdStatusString(42, 0, 0), "");
  EXPECT_EQ(GetInternetErrorMsg(12002), std::string("Время ожидния вышло (timeout)"_cp));
  EXPECT_EQ(GetInternetErrorMsg(404), "");  // callers then show the code
}

// A network failure is told in words, with its code: never a bare "Код 12007".
TEST(HTTPToolsUnit, EveryTransportFailureHasAText) {
  const TProxySettings saved = _GlobalProxy;
  // Without a proxy, 12007 names the server; with the proxy set below, it names the proxy instead.
  _GlobalProxy = TProxySettings{};
  const struct {
    int code;
    std::string text;
  } cases[] = {
      {12007, S("Не удалось найти сервер по имени: нет связи с Интернетом или неверный адрес. Код 12007"_cp)},
      {12030, S("Соединение с сервером прервано. Код 12030"_cp)},
      {12152, S("Сервер прислал неправильный ответ. Код 12152"_cp)},
      {12156, S("Не удалось выполнить перенаправление запроса. Код 12156"_cp)},
      {12175, S("Ошибка защищённого соединения (SSL). Код 12175"_cp)},
      // The texts the codes have always had stay as they are.
      {12002, S("Время ожидния вышло (timeout)"_cp)},
      {12029, S("Ошибка соединения с сервером"_cp)},
      {12031, S("Соединение разорвано"_cp)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetInternetErrorMsg(c.code), c.text) << c.code;
    // For a transport code InternetErrorText returns the code's own text and ignores the caller's
    // fallback sentence.
    EXPECT_EQ(InternetErrorText(c.code, S("Ошибка обращения к серверу."_cp)), c.text) << c.code;
  }
  // Every failure the transport reports (libcurl's results run below 100).
  for (int curl = 1; curl < 100; ++curl) {
    // MapCurlError turns each libcurl result into this module's code, and that code must have a
    // text.
    const int code = inet::MapCurlError(curl);
    EXPECT_FALSE(GetInternetErrorMsg(code).empty()) << "curl " << curl << " -> " << code;
  }
  // Through a proxy, a name that does not resolve is the proxy's.
  _GlobalProxy.sProxyURL = "proxy.invalid";
  _GlobalProxy.iProxyPort = 3128;
  EXPECT_EQ(GetInternetErrorMsg(12007),
            S("Не удалось найти прокси-сервер по имени: проверьте настройки соединения. Код 12007"_cp));
  _GlobalProxy = saved;
  // An HTTP status has no text of its own: the caller's sentence and the code.
  EXPECT_EQ(InternetErrorText(503, S("Ошибка обращения к серверу."_cp)), S("Ошибка обращения к серверу. Код 503"_cp));
}

}  // namespace
