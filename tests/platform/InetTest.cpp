// The transport under the HTTP client, against the fake forum.
#include "platform/Inet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/support/FakeServer.h"
#include "tests/support/TestUtil.h"

using testsupport::FakeServer;
using testsupport::Reply;

namespace {

struct Collect : inet::TReplySink {
  std::string headers, body;
  int headerCalls = 0;
  bool stopAtHeaders = false;
  bool OnHeaders(int, const std::string& raw) override {
    ++headerCalls;
    headers = raw;
    return !stopAtHeaders;
  }
  bool OnData(const char* p, std::size_t n) override {
    body.append(p, n);
    return true;
  }
};

using testsupport::SortedCookies;

class InetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inet::ClearCookies();
    inet::SetTimeouts(5000, 5000);
    session = inet::OpenSession("JOX Client", "", 0, "", "");
  }
  void TearDown() override { inet::SetTimeouts(30000, 60000); }

  inet::TResult Get(const std::string& url, Collect& sink, const std::atomic<bool>* abort = nullptr) {
    inet::TRequest r;
    r.url = url;
    return inet::Perform(*session, r, sink, abort);
  }

  FakeServer srv;
  inet::SessionPtr session;
};

TEST_F(InetTest, KeepsTheConnectionAndSendsOnlyTheHeadersItShould) {
  srv.Route("GET", "/a", Reply::Text("one"));
  srv.Route("POST", "/p", Reply::Text("two"));
  Collect c1, c2;
  EXPECT_EQ(Get(srv.BaseUrl() + "/a", c1).error, 0);
  inet::TRequest post;
  post.method = "POST";
  post.url = srv.BaseUrl() + "/p";
  post.extraHeaders = "Content-Type: application/x-www-form-urlencoded\r\nX-Extra: 1\r\n";
  post.body = std::string(5000, 'z');  // large enough that curl would otherwise ask to continue
  const inet::TResult r = inet::Perform(*session, post, c2);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(c2.body, "two");
  EXPECT_EQ(r.headerBytes, static_cast<int64_t>(c2.headers.size()));

  const auto log = srv.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].connection, log[1].connection) << "second request must reuse the connection";
  for (const auto& req : log) {
    EXPECT_EQ(req.Header("User-Agent"), "JOX Client");
    EXPECT_FALSE(req.HasHeader("Expect"));
    EXPECT_FALSE(req.HasHeader("Accept-Encoding"));
    EXPECT_FALSE(req.HasHeader("Accept"));
    EXPECT_FALSE(req.HasHeader("Referer"));
  }
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].body, post.body);
  EXPECT_EQ(log[1].Header("X-Extra"), "1");
  EXPECT_GE(inet::PooledConnectionCount(), 1u);
  inet::CloseIdleConnections(std::chrono::milliseconds(0));
  EXPECT_EQ(inet::PooledConnectionCount(), 0u);
}

TEST_F(InetTest, HandsOverTheFinalHeaderBlockOnly) {
  srv.Route("GET", "/from", Reply::Redirect(302, "/to").Header("Set-Cookie", "hop=1"));
  srv.Route("GET", "/to", Reply::Text("final").Header("X-Final", "yes"));
  Collect c;
  const inet::TResult r = Get(srv.BaseUrl() + "/from", c);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(c.headerCalls, 1);
  EXPECT_EQ(c.headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.headers;
  EXPECT_NE(c.headers.find("X-Final: yes\r\n"), std::string::npos);
  EXPECT_EQ(c.headers.find("Location"), std::string::npos);
  EXPECT_EQ(c.headers.substr(c.headers.size() - 4), "\r\n\r\n");
  EXPECT_EQ(c.body, "final");
  EXPECT_EQ(r.contentType, "text/html; charset=windows-1251");
}

TEST_F(InetTest, TransportFailuresBecomeWinInetNumbers) {
  srv.Route("GET", "/cut", [] {
    Reply r = Reply::Text(std::string(20000, 'b'));
    r.cutAfter = 1000;
    return r;
  }());
  srv.Route("GET", "/silent", [] {
    Reply r;
    r.closeWithoutAnswer = true;
    return r;
  }());
  int closedPort;
  {
    FakeServer gone;
    closedPort = gone.Port();
  }
  struct Case {
    const char* name;
    std::string url;
    int error;
  } cases[] = {
      {"body cut short", srv.BaseUrl() + "/cut", inet::ERROR_INTERNET_CONNECTION_RESET},
      {"closed without answer", srv.BaseUrl() + "/silent", inet::ERROR_INTERNET_CONNECTION_RESET},
      {"nobody listening", "http://127.0.0.1:" + std::to_string(closedPort) + "/", inet::ERROR_INTERNET_CANNOT_CONNECT},
      {"unknown host", "http://no-such-host.invalid/", inet::ERROR_INTERNET_NAME_NOT_RESOLVED},
      {"scheme other than http", "ftp://127.0.0.1/", inet::ERROR_INTERNET_PROTOCOL_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Collect sink;
    const inet::TResult r = Get(c.url, sink);
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(r.stopped);
  }
}

// A floor of bytes per window ends a server that sends too little, or nothing yet, once a
// whole window has passed; a reply that keeps above it, or a short one that comes at once,
// is not cut. The caps make each outcome tell which guard ended the request.
TEST_F(InetTest, AFloorEndsOnlyAServerSendingLessThanItInAWindow) {
  Reply silent = Reply::Text("late at last");
  silent.delayMs = 3000;  // well before the stall guard of the fixture
  srv.Route("GET", "/trickle", Reply::Endless("12345", 50));        // 100 bytes a second
  srv.Route("GET", "/steady", Reply::Endless(std::string(1024, 's'), 50));  // 20 KB a second
  srv.Route("GET", "/silent", silent);
  srv.Route("GET", "/tiny", Reply::Text("tiny"));
  struct Case {
    const char* path;
    int error;
  } cases[] = {
      {"/trickle", inet::ERROR_INTERNET_TIMEOUT},  // without the floor: the cap, after 6 s
      {"/steady", inet::ERROR_REPLY_TOO_LARGE},
      {"/silent", inet::ERROR_INTERNET_TIMEOUT},   // without the floor: the reply
      {"/tiny", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    inet::TRequest r;
    r.url = srv.BaseUrl() + c.path;
    r.maxBodyBytes = std::string_view(c.path) == "/trickle" ? 600 : 16384;
    r.floorBytes = 1024;
    r.floorWindowMs = 500;
    Collect sink;
    EXPECT_EQ(inet::Perform(*session, r, sink).error, c.error);
  }
}

TEST_F(InetTest, AbortEndsAWaitingRequest) {
  Reply held = Reply::Text("late");
  held.hold = true;
  srv.Route("GET", "/held", held);
  std::atomic<bool> abort{false};
  Collect c;
  inet::TResult r;
  std::thread worker([&] { r = Get(srv.BaseUrl() + "/held", c, &abort); });
  ASSERT_TRUE(srv.WaitForRequests(1));
  abort = true;
  worker.join();  // returns although the server still holds the reply
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.error, inet::ERROR_INTERNET_OPERATION_CANCELLED);
  EXPECT_EQ(c.headerCalls, 0);
}

TEST_F(InetTest, CookieStoreKeepsHostsApartAndNamesUnique) {
  const std::string a = srv.BaseUrl() + "/";
  const std::string b = "http://localhost:" + std::to_string(srv.Port()) + "/";
  std::string text;
  EXPECT_FALSE(inet::GetCookie(a, text));

  EXPECT_TRUE(inet::SetCookie(a, "sid", "1"));
  EXPECT_TRUE(inet::SetCookie(a, "user", "bob"));
  EXPECT_TRUE(inet::SetCookie(a, "sid", "2"));  // replaces, does not add
  EXPECT_TRUE(inet::SetCookie(a + "forum/x.php", "deep", "d; path=/forum"));
  EXPECT_TRUE(inet::SetCookie(b, "other", "o"));

  ASSERT_TRUE(inet::GetCookie(a, text));
  EXPECT_EQ(text, "sid=2; user=bob");
  ASSERT_TRUE(inet::GetCookie(a + "forum/page", text));
  EXPECT_EQ(text, "deep=d; sid=2; user=bob");
  ASSERT_TRUE(inet::GetCookie(b, text));
  EXPECT_EQ(text, "other=o");

  // An expired date removes the cookie, as with InternetSetCookie.
  EXPECT_TRUE(inet::SetCookie(a, "user", "x; expires=Thu, 01-Jan-1970 00:00:01 GMT"));
  ASSERT_TRUE(inet::GetCookie(a, text));
  EXPECT_EQ(text, "sid=2");

  // Cookies set by a server are in the same store, and sent back only to their host.
  srv.Route("GET", "/set", Reply::Text("ok").Header("Set-Cookie", "srv=9; path=/"));
  srv.Route("GET", "/echo", Reply::Text("ok"));
  Collect c1, c2, c3;
  Get(a + "set", c1);
  ASSERT_TRUE(inet::GetCookie(a, text));
  EXPECT_EQ(text, "sid=2; srv=9");
  Get(a + "echo", c2);
  Get(b + "echo", c3);
  const auto log = srv.Requests();
  ASSERT_EQ(log.size(), 3u);
  ASSERT_EQ(log[1].Headers("Cookie").size(), 1u);
  EXPECT_EQ(SortedCookies(log[1].Header("Cookie")), "sid=2; srv=9");
  EXPECT_EQ(log[2].Headers("Cookie"), std::vector<std::string>{"other=o"});

  EXPECT_FALSE(inet::SetCookie(a, "", "v"));
  EXPECT_FALSE(inet::SetCookie(a, "bad", "line\r\nbreak"));
  EXPECT_FALSE(inet::SetCookie(a, "dom", "v; domain=example.com"));  // not this host's domain
}

// A login's cookies wait for the program: the store stays the session in force until they are
// installed, and a request still under way then, sent in the session before, leaves its reply's
// cookies out of the new one.
TEST_F(InetTest, HeldCookiesEnterTheStoreOnlyWhenInstalledAndAStaleReplyKeepsOut) {
  const std::string a = srv.BaseUrl() + "/";
  ASSERT_TRUE(inet::SetCookie(a, "member_id", "11"));
  ASSERT_TRUE(inet::SetCookie(a, "pass_hash", "h11"));
  ASSERT_TRUE(inet::SetCookie(a, "stay", "1"));
  Reply stale = Reply::Text("list").Header("Set-Cookie", "session_id=s11; path=/").Header("Set-Cookie", "late=1");
  stale.hold = true;
  srv.Route("GET", "/pm", stale);
  srv.Route("POST", "/login",
            Reply::Text("in")
                .Header("Set-Cookie", "member_id=22; path=/")
                .Header("Set-Cookie", "pass_hash=; expires=Thu, 01-Jan-1970 00:00:01 GMT; path=/")
                .Header("Set-Cookie", "session_id=s22; path=/; HttpOnly"));
  srv.Route("GET", "/echo", Reply::Text("ok"));

  // The member before has a request on its way.
  Collect c;
  inet::TResult staleResult;
  std::thread worker([&] { staleResult = Get(a + "pm", c); });
  ASSERT_TRUE(srv.WaitForRequests(1));

  inet::TRequest login;
  login.method = "POST";
  login.url = a + "login";
  login.holdCookies = true;
  Collect lc;
  inet::TResult held = inet::Perform(*session, login, lc);
  ASSERT_EQ(held.error, 0);
  std::string text;
  ASSERT_TRUE(inet::GetCookie(a, text));
  EXPECT_EQ(SortedCookies(text), "member_id=11; pass_hash=h11; stay=1");
  ASSERT_TRUE(held.heldCookies.GetCookie(a, text));
  EXPECT_EQ(SortedCookies(text), "member_id=22; session_id=s22; stay=1");

  inet::InstallCookies(held.heldCookies);
  ASSERT_TRUE(inet::GetCookie(a, text));
  EXPECT_EQ(SortedCookies(text), "member_id=22; session_id=s22; stay=1");

  srv.ReleaseHeld();
  worker.join();
  EXPECT_EQ(staleResult.error, 0);
  EXPECT_EQ(c.body, "list");
  ASSERT_TRUE(inet::GetCookie(a, text));
  EXPECT_EQ(SortedCookies(text), "member_id=22; session_id=s22; stay=1");
  Collect ec;
  Get(a + "echo", ec);
  const auto log = srv.Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(SortedCookies(log[0].Header("Cookie")), "member_id=11; pass_hash=h11; stay=1");
  EXPECT_EQ(SortedCookies(log[1].Header("Cookie")), "member_id=11; pass_hash=h11; stay=1");
  EXPECT_EQ(SortedCookies(log[2].Header("Cookie")), "member_id=22; session_id=s22; stay=1");

  // Without holding, a reply's cookies are in force once its request ends, as before.
  srv.Route("GET", "/set", Reply::Text("ok").Header("Set-Cookie", "late=2; path=/"));
  Collect sc;
  Get(a + "set", sc);
  ASSERT_TRUE(inet::GetCookie(a, text));
  EXPECT_EQ(SortedCookies(text), "late=2; member_id=22; session_id=s22; stay=1");
}

}  // namespace
