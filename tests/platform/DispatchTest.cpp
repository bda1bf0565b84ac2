/*
 * Exercises the main-thread dispatch and timer layer on three back-ends: a ManualPump the test
 * drives, a HeldDispatcher that keeps posted calls until RunAll, and the Qt event loop. PostToMain
 * queues a call for the main thread and returns at once. SendToMain blocks a worker until its call
 * has run there and rethrows what the call threw. It returns false when cancellation, Shutdown or
 * the loss of the dispatcher releases the worker first. Timers run on the same host, so SetTimer
 * gives id 0 while none is installed.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/Exceptions.h"
#include "platform/Timers.h"
#include "platform/qt/QtDispatcher.h"
#include "tests/support/TestUtil.h"

using namespace std::chrono_literals;

namespace {

using testsupport::HeldDispatcher;

class DispatchTest : public ::testing::Test {
 protected:
  // Restarting on both sides keeps one test's Shutdown or uninstalled host from refusing the next
  // test's posts and timers.
  void SetUp() override { dispatch::Restart(); }
  void TearDown() override { dispatch::Restart(); }
};

TEST_F(DispatchTest, PostedCallsRunOnMainInOrderAndSurviveExceptions) {
  dispatch::ManualPump pump;
  std::vector<int> fromMain, fromWorker;
  std::atomic<bool> offMain{false};

  for (int i = 0; i < 3; ++i) dispatch::PostToMain([&, i] { fromMain.push_back(i); });
  // Both a std::exception and a bare int escape here; the worker's 100 calls still arriving shows
  // that the queue goes on after each throw.
  dispatch::PostToMain([] { throw std::runtime_error("escaped"); });
  dispatch::PostToMain([] { throw 42; });
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i)
      dispatch::PostToMain([&, i] {
        if (!dispatch::IsMainThread()) offMain = true;
        fromWorker.push_back(i);
      });
  });
  // Joining first means all 100 posts are queued before any runs, so their order checks FIFO
  // delivery from one thread.
  worker.join();
  // ASSERT rather than EXPECT, so the loop below never indexes a vector that came up short.
  ASSERT_TRUE(pump.RunUntil([&] { return fromWorker.size() == 100; }));

  EXPECT_EQ(fromMain, (std::vector<int>{0, 1, 2}));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(fromWorker[i], i);
  EXPECT_FALSE(offMain);
}

TEST_F(DispatchTest, ProcessPendingRunsOnlyWhatWasQueued) {
  dispatch::ManualPump pump;
  std::vector<char> order;
  dispatch::PostToMain([&] {
    order.push_back('a');
    dispatch::PostToMain([&] { order.push_back('c'); });
  });
  dispatch::PostToMain([&] { order.push_back('b'); });
  // Call 'c' is posted while 'a' runs, so the first pass runs only 'a' and 'b' (2), the next runs
  // 'c' (1), and the third finds nothing (0).
  EXPECT_EQ(pump.ProcessPending(), 2);
  EXPECT_EQ(pump.ProcessPending(), 1);
  EXPECT_EQ(pump.ProcessPending(), 0);
  EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c'}));
}

TEST_F(DispatchTest, SendToMainRunsOnMainAndRethrowsInCaller) {
  dispatch::ManualPump pump;
  // On the main thread it runs at once.
  bool inline_ = false;
  // Called from the main thread itself, it runs inline and needs no pump.
  EXPECT_TRUE(dispatch::SendToMain([&] { inline_ = true; }));
  EXPECT_TRUE(inline_);

  std::atomic<int> done{0};
  bool ranOnMain = false;
  bool sent = false;
  std::string caught;
  std::thread worker([&] {
    sent = dispatch::SendToMain([&] { ranOnMain = dispatch::IsMainThread(); });
    try {
      // The Exception is thrown on the main thread inside the pump and rethrown in this worker,
      // where it is caught by type with its message kept.
      dispatch::SendToMain([] { throw Exception("handler failed"); });
    } catch (const Exception& e) {
      caught = e.Message();
    }
    done = 1;
  });
  // The worker blocks in each SendToMain until RunUntil pumps its call, so done is set only after
  // both sends have come back.
  EXPECT_TRUE(pump.RunUntil([&] { return done == 1; }));
  worker.join();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(caught, "handler failed");
}

TEST_F(DispatchTest, CancelReleasesWaiterAndCallNeverRuns) {
  HeldDispatcher held;
  std::atomic<bool> cancel{false};
  bool ran = false;
  bool result = true;
  std::thread worker([&] { result = dispatch::SendToMain([&] { ran = true; }, &cancel); });
  // Waiting until the call is queued makes cancel release a worker that really waits, not one that
  // sees the flag before posting.
  ASSERT_TRUE(held.WaitForPosts(1));
  cancel = true;
  worker.join();
  EXPECT_FALSE(result);
  held.RunAll();  // delivered late: must not touch the worker's abandoned call
  EXPECT_FALSE(ran);

  // Already cancelled: nothing is posted at all.
  std::thread late([&] { result = dispatch::SendToMain([&] { ran = true; }, &cancel); });
  late.join();
  EXPECT_FALSE(result);
}

TEST_F(DispatchTest, ShutdownReleasesEveryWaiterAndRefusesNewHandOvers) {
  HeldDispatcher held;
  constexpr int kWorkers = 4;
  std::atomic<int> ran{0};
  std::vector<int> results(kWorkers, -1);
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i)
    workers.emplace_back([&, i] { results[i] = dispatch::SendToMain([&] { ++ran; }); });
  // Every worker is blocked in SendToMain before Shutdown, so each one must be woken, not refused
  // up front.
  ASSERT_TRUE(held.WaitForPosts(kWorkers));
  dispatch::Shutdown();
  for (auto& w : workers) w.join();
  // The results start at -1, so all zeros shows that each worker returned and returned false.
  EXPECT_EQ(results, std::vector<int>(kWorkers, 0));
  held.RunAll();
  EXPECT_EQ(ran, 0);

  // After Shutdown a post is dropped and a send is refused; neither runs once RunAll delivers what
  // is held.
  dispatch::PostToMain([&] { ++ran; });
  std::thread after([&] { results[0] = dispatch::SendToMain([&] { ++ran; }); });
  after.join();
  held.RunAll();
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(ran, 0);
}

TEST_F(DispatchTest, DispatcherGoneReleasesWaiter) {
  bool result = true;
  bool ran = false;
  auto held = std::make_unique<HeldDispatcher>();
  std::thread worker([&] { result = dispatch::SendToMain([&] { ran = true; }); });
  ASSERT_TRUE(held->WaitForPosts(1));
  held.reset();  // freed with the worker's call still queued
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(ran);

  // No dispatcher at all: a worker is refused at once.
  std::thread refused([&] { result = dispatch::SendToMain([&] { ran = true; }); });
  refused.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(ran);
}

TEST_F(DispatchTest, PumpTimersTickAndMayBeKilledInsideTicks) {
  // Timer id 0 marks failure, and it is never handed out as a real id.
  EXPECT_EQ(timers::SetTimer(1, [] {}), 0u) << "no host, no timer";
  dispatch::ManualPump pump;

  int repeating = 0;
  timers::TimerId rep = timers::SetTimer(1, [&] { ++repeating; });
  ASSERT_NE(rep, 0u);
  EXPECT_TRUE(pump.RunUntil([&] { return repeating >= 3; }));
  timers::KillTimer(rep);
  const int afterKill = repeating;

  // Kills itself on its second tick.
  int selfKilled = 0;
  // The tick captures self by reference, so it reads the id assigned below by the time it first
  // runs.
  timers::TimerId self = 0;
  self = timers::SetTimer(1, [&] {
    if (++selfKilled == 2) timers::KillTimer(self);
  });
  // The first timer due in a pass kills the second one before its turn.
  int victimTicks = 0;
  timers::TimerId victim = 0;
  timers::TimerId killer = timers::SetTimer(1, [&] { timers::KillTimer(victim); });
  // The killer reads victim by reference; victimTicks staying 0 shows the victim never ran in any
  // pass.
  victim = timers::SetTimer(1, [&] { ++victimTicks; });
  // A throwing tick is swallowed and the timer goes on.
  int throwing = 0;
  timers::TTimer thrower;
  thrower.Start(1, [&] {
    if (++throwing <= 2) throw std::runtime_error("tick failed");
  });

  EXPECT_TRUE(pump.RunUntil([&] { return selfKilled >= 2 && throwing >= 2; }));
  // The extra 20 ms of pumping after the kills would expose any tick that still fired.
  pump.RunFor(20ms);
  EXPECT_EQ(selfKilled, 2);
  EXPECT_EQ(victimTicks, 0);
  EXPECT_EQ(repeating, afterKill);
  timers::KillTimer(killer);
  timers::KillTimer(self);  // already gone: ignored
  timers::KillTimer(0);

  // Ids are never handed out twice.
  std::vector<timers::TimerId> ids{rep, self, killer, victim};
  // Each timer is killed at once, yet sorting all 14 ids and finding no adjacent pair shows that
  // no id is reused.
  for (int i = 0; i < 10; ++i) {
    timers::TimerId id = timers::SetTimer(100, [] {});
    ids.push_back(id);
    timers::KillTimer(id);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());

  // TTimer stops on destruction.
  int scoped = 0;
  {
    timers::TTimer t;
    t.Start(1, [&] { ++scoped; });
    EXPECT_TRUE(t.Enabled());
  }
  pump.RunFor(10ms);
  // The pump never ran while t was alive, so a tick here could only come from a timer that
  // outlived its TTimer.
  EXPECT_EQ(scoped, 0);
}

// ---------------------------------------------------------------------------------------
// The Qt back-end

bool PumpQtUntil(const std::function<bool()>& pred) {
  // The 5 s deadline turns a hang into a false result; each pass lets Qt work for up to 5 ms, then
  // sleeps 1 ms.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Pumps Qt for a fixed time, so a test can show that nothing more fires.
void PumpQtFor(std::chrono::milliseconds d) {
  const auto deadline = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  }
}

TEST_F(DispatchTest, QtMainLoopRunsPostsSendsAndTimers) {
  // Qt's event loop can only be pumped when a QCoreApplication exists.
  ASSERT_NE(QCoreApplication::instance(), nullptr);
  InstallQtMainLoop();

  std::vector<int> order;
  std::atomic<bool> offMain{false};
  std::atomic<bool> sendDone{false};
  bool sent = false;
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i)
      dispatch::PostToMain([&, i] {
        if (!dispatch::IsMainThread()) offMain = true;
        order.push_back(i);
      });
    // The send comes after the 50 posts from the same thread, so -1 last shows that it queues
    // behind them in Qt's loop.
    sent = dispatch::SendToMain([&] { order.push_back(-1); });
    sendDone = true;
  });
  EXPECT_TRUE(PumpQtUntil([&] { return sendDone.load(); }));
  worker.join();
  EXPECT_TRUE(sent);
  ASSERT_EQ(order.size(), 51u);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(order[i], i);
  EXPECT_EQ(order.back(), -1);
  EXPECT_FALSE(offMain);

  int ticks = 0;
  timers::TimerId id = 0;
  // Every tick throws, the killing one too; ticks staying at 3 shows the throw is swallowed and
  // the kill still holds.
  id = timers::SetTimer(1, [&] {
    if (++ticks == 3) timers::KillTimer(id);
    throw std::runtime_error("swallowed");
  });
  int other = 0;
  timers::TimerId fromWorker = 0;
  // A timer set from a worker thread still ticks on the main loop, where other counts up.
  std::thread starter([&] { fromWorker = timers::SetTimer(1, [&] { ++other; }); });
  starter.join();
  EXPECT_TRUE(PumpQtUntil([&] { return ticks >= 3 && other >= 2; }));
  timers::KillTimer(fromWorker);
  const int otherAfterKill = other;
  PumpQtFor(30ms);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(other, otherAfterKill);

  // Uninstalling shuts the loop down and releases a worker that really waits: its call is
  // queued in Qt's loop, which nobody runs until the uninstall.
  bool result = true;
  bool ran = false;
  std::thread blocked([&] { result = dispatch::SendToMain([&] { ran = true; }); });
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while (dispatch::WaitingSenders() == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  // Exactly one sender waits, so the uninstall below has one waiter to release.
  EXPECT_EQ(dispatch::WaitingSenders(), 1u);
  UninstallQtMainLoop();
  blocked.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(dispatch::WaitingSenders(), 0u);
  // Delivering whatever Qt still queued shows that the abandoned call does not run late.
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  // Uninstalling clears both the dispatcher and the timer host.
  EXPECT_EQ(dispatch::Current(), nullptr);
  EXPECT_EQ(timers::Host(), nullptr);
}

}  // namespace
