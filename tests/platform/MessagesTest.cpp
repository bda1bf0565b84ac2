/*
 * Tests the messages layer, which maps HWND handles to in-process handler functions and delivers
 * sends and posts on the dispatch module's main thread. SetUp and TearDown restart the dispatcher
 * so that no test inherits queued calls. A ManualPump makes the test thread the main loop, running
 * queued calls in ProcessPending or RunUntil, while HeldDispatcher holds posted calls until
 * RunAll. Recorder logs every delivery together with whether it ran on the main thread. The tests
 * cover direct and cross-thread sends, queued posts, unique handles, and removing a window while
 * senders wait or race.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/Messages.h"
#include "tests/support/TestUtil.h"

using namespace std::chrono_literals;

namespace {

using HeldCalls = testsupport::HeldDispatcher;

struct Received {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  bool onMain;
  bool operator==(const Received&) const = default;
};

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::Restart(); }
  void TearDown() override { dispatch::Restart(); }

  // A window that records what it receives and answers msg + wParam.
  HWND Recorder(std::vector<Received>& log) {
    // log is captured by reference, so it must outlive the registration.
    return messages::RegisterWindow([&log](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      log.push_back({msg, w, l, dispatch::IsMainThread()});
      // Returning msg + w lets a test tell a handler's answer apart from the 0 given for no
      // window, for example WM_USER + 5 for wParam 5.
      return static_cast<LRESULT>(msg + w);
    });
  }
};

TEST_F(MessagesTest, SendOnMainCallsHandlerDirectly) {
  dispatch::ManualPump pump;
  std::vector<Received> log;
  HWND h = Recorder(log);
  EXPECT_TRUE(messages::IsWindow(h));
  // On the main thread the handler runs inside the call, so the log entry is already there when
  // SendMessage returns.
  EXPECT_EQ(messages::SendMessage(h, WM_USER, 5, -7), static_cast<LRESULT>(WM_USER + 5));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], (Received{WM_USER, 5, -7, true}));

  // Not a window: 0, nothing delivered.
  EXPECT_EQ(messages::SendMessage(0, WM_USER, 1, 0), 0);
  // h + 100000 is a handle that was never issued.
  EXPECT_EQ(messages::SendMessage(h + 100000, WM_USER, 1, 0), 0);
  messages::UnregisterWindow(h);
  EXPECT_FALSE(messages::IsWindow(h));
  EXPECT_EQ(messages::SendMessage(h, WM_USER, 1, 0), 0);
  EXPECT_EQ(log.size(), 1u);
  messages::UnregisterWindow(h);  // twice: ignored
}

TEST_F(MessagesTest, HandlesAreNeverReused) {
  std::vector<HWND> handles;
  int oldCalls = 0;
  // The first handle is removed before any other is made, so a reused handle would show up as a
  // duplicate.
  HWND old = messages::RegisterWindow([&](UINT, WPARAM, LPARAM) -> LRESULT { return ++oldCalls; });
  handles.push_back(old);
  messages::UnregisterWindow(old);
  for (int i = 0; i < 50; ++i) {
    HWND h = messages::RegisterWindow([](UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
    handles.push_back(h);
    if (i % 2) messages::UnregisterWindow(h);
  }
  // Sorting puts equal handles next to each other, so adjacent_find proves that all are distinct.
  // The count proves that none is 0, the value sends treat as no window.
  std::sort(handles.begin(), handles.end());
  EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end());
  EXPECT_EQ(std::count(handles.begin(), handles.end(), 0u), 0);
  EXPECT_FALSE(messages::IsWindow(old));
  for (HWND h : handles) messages::UnregisterWindow(h);
}

TEST_F(MessagesTest, SendFromWorkerRunsOnMainAndReturnsResult) {
  dispatch::ManualPump pump;
  std::vector<Received> log;
  HWND h = Recorder(log);
  std::atomic<bool> done{false};
  LRESULT results[3] = {-1, -1, -1};
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) results[i] = messages::SendMessage(h, CM_POSTLOADED, i, 0);
    done = true;
  });
  // Each SendMessage on the worker blocks until the main loop runs the handler, so RunUntil must
  // keep pumping until the worker is done.
  EXPECT_TRUE(pump.RunUntil([&] { return done.load(); }));
  worker.join();
  // Each result is the handler's CM_POSTLOADED + i, carried back to the worker.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(results[i], static_cast<LRESULT>(CM_POSTLOADED + i));
  ASSERT_EQ(log.size(), 3u);
  for (const auto& r : log) EXPECT_TRUE(r.onMain);
  messages::UnregisterWindow(h);
}

// A worker waiting on a window is released with 0 when the window goes away or the
// dispatcher shuts down, and the handler is never called for it afterwards.
TEST_F(MessagesTest, WaitingSenderReleasedWhenWindowGoesOrAtShutdown) {
  enum class Release { Unregister, Shutdown };
  for (Release how : {Release::Unregister, Release::Shutdown}) {
    SCOPED_TRACE(how == Release::Unregister ? "unregister" : "shutdown");
    dispatch::Restart();
    HeldCalls held;
    std::vector<Received> log;
    HWND h = Recorder(log);
    LRESULT result = -1;
    std::thread worker([&] { result = messages::SendMessage(h, CM_USERDATALOADED, 1, 2); });
    // Waiting for the post ensures that the worker is blocked inside SendMessage before the window
    // or the dispatcher goes away.
    ASSERT_TRUE(held.WaitForPosts(1));
    if (how == Release::Unregister)
      messages::UnregisterWindow(h);
    else
      dispatch::Shutdown();
    worker.join();
    EXPECT_EQ(result, 0);
    // The held call still runs here, but log stays empty, so it never reaches the handler.
    held.RunAll();
    EXPECT_TRUE(log.empty());
    // Unregistering a second time is ignored.
    messages::UnregisterWindow(h);
  }
}

TEST_F(MessagesTest, PostQueuesInOrderAndDropsForGoneWindow) {
  dispatch::ManualPump pump;
  std::vector<Received> log;
  HWND h = Recorder(log);
  int thrown = 0;
  HWND thrower = messages::RegisterWindow([&](UINT, WPARAM, LPARAM) -> LRESULT {
    ++thrown;
    throw std::runtime_error("handler failed");
  });

  EXPECT_TRUE(messages::PostMessage(h, wm_FormSubmit, 1, 0));
  EXPECT_TRUE(messages::PostMessage(thrower, wm_FormSubmit, 0, 0));
  // A post from a worker joins the same queue as the ones from the main thread.
  std::thread worker([&] { messages::PostMessage(h, wm_MouseScroll, 2, 0); });
  worker.join();
  EXPECT_TRUE(log.empty()) << "posted messages wait for the main loop";
  // ProcessPending delivers in posting order. The thrower's exception neither stops the message
  // after it nor escapes into the test.
  pump.ProcessPending();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], (Received{wm_FormSubmit, 1, 0, true}));
  EXPECT_EQ(log[1], (Received{wm_MouseScroll, 2, 0, true}));
  EXPECT_EQ(thrown, 1);

  // Gone by the time of delivery: dropped.
  EXPECT_TRUE(messages::PostMessage(h, wm_FormSubmit, 3, 0));
  messages::UnregisterWindow(h);
  pump.ProcessPending();
  EXPECT_EQ(log.size(), 2u);
  // Gone already: refused.
  EXPECT_FALSE(messages::PostMessage(h, wm_FormSubmit, 4, 0));
  messages::UnregisterWindow(thrower);
}

TEST_F(MessagesTest, HandlerMayUnregisterItsOwnWindow) {
  dispatch::ManualPump pump;
  HWND self = 0;
  auto owned = std::make_shared<int>(7);  // freed with the handler
  std::weak_ptr<int> watch = owned;
  self = messages::RegisterWindow([&self, owned](UINT, WPARAM, LPARAM) -> LRESULT {
    // The handler removes its own window while running; *owned is read after this, so the handler
    // must stay alive until it returns.
    messages::UnregisterWindow(self);
    return *owned;  // still alive while the handler runs
  });
  owned.reset();
  messages::SetMainWindow(self);
  EXPECT_EQ(messages::MainWindow(), self);
  EXPECT_EQ(messages::SendMessage(self, WM_APP, 0, 0), 7);
  EXPECT_TRUE(watch.expired());
  // Removing the window that was set as main clears MainWindow to 0.
  EXPECT_EQ(messages::MainWindow(), 0u);
}

// Workers keep sending while the main thread removes the window: each answer is the
// handler's or 0, and no call reaches the handler once UnregisterWindow has returned.
TEST_F(MessagesTest, SendersRacingWithUnregister) {
  dispatch::ManualPump pump;
  std::atomic<bool> unregistered{false};
  std::atomic<int> lateCalls{0};
  HWND h = messages::RegisterWindow([&](UINT, WPARAM w, LPARAM) -> LRESULT {
    // The flag is set only after UnregisterWindow returns, so any count here means a call arrived
    // too late.
    if (unregistered) ++lateCalls;
    return static_cast<LRESULT>(w);
  });
  constexpr int kWorkers = 4;
  std::atomic<int> finished{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kWorkers; ++t)
    workers.emplace_back([&] {
      for (int i = 1; i <= 200; ++i) {
        LRESULT r = messages::SendMessage(h, WM_USER, i, 0);
        // A send either gets the handler's wParam back or 0 once the window is gone; anything else
        // counts as wrong.
        if (r != i && r != 0) ++wrong;
        // Posts leave queued calls that must be dropped after the window goes.
        messages::PostMessage(h, WM_USER, i, 0);
      }
      ++finished;
    });
  int pumped = 0;
  // Pumping until more than 100 calls have run makes sure the workers are mid-run when the window
  // is removed.
  pump.RunUntil([&] { return (pumped += pump.ProcessPending()) > 100; });
  messages::UnregisterWindow(h);
  unregistered = true;
  // Pumping continues so that workers blocked in a send are either served or released with 0.
  EXPECT_TRUE(pump.RunUntil([&] { return finished == kWorkers; }));
  for (auto& w : workers) w.join();
  // This drains the posts still queued; none of them may reach the handler.
  pump.ProcessPending();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(lateCalls, 0);
}

}  // namespace
