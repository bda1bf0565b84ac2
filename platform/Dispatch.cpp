// Main-thread hand-over and the manual pump of the tests.
#include "platform/Dispatch.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Guard.h"
#include "platform/Timers.h"

namespace dispatch {

namespace {

using Clock = std::chrono::steady_clock;

// A worker waits at most this long before it looks at its cancel flag again.
constexpr std::chrono::milliseconds kPollInterval{10};

struct State {
  // Guards the installed dispatcher: a post holds it while it hands the call over, so the
  // dispatcher cannot be uninstalled and freed under a worker.
  std::mutex dispatcherLock;
  std::atomic<IDispatcher*> dispatcher{nullptr};
  std::atomic<std::thread::id> mainThread{};
  std::atomic<bool> shutdown{false};
  // Guards the state of every pending SendToMain call; one condition for all waiters.
  std::mutex sendLock;
  std::condition_variable sendDone;
  std::atomic<std::size_t> waiting{0};
};

// Never destroyed: workers may still post while static objects are torn down at exit.
State& S() {
  static State* s = new State;
  return *s;
}

enum class CallState { Pending, Running, Done, Abandoned };

struct SyncCall {
  const std::function<void()>* fn = nullptr;
  CallState state = CallState::Pending;
  std::exception_ptr error;
};

// Travels with the posted call. When the dispatcher drops the call without running it
// (uninstalled, shut down, destroyed with calls queued) the waiter is released at once.
class SyncToken {
 public:
  explicit SyncToken(std::shared_ptr<SyncCall> call) : fCall(std::move(call)) {}
  SyncToken(const SyncToken&) = delete;
  SyncToken& operator=(const SyncToken&) = delete;
  ~SyncToken() {
    {
      std::lock_guard<std::mutex> lk(S().sendLock);
      if (fCall->state != CallState::Pending) return;
      fCall->state = CallState::Abandoned;
    }
    S().sendDone.notify_all();
  }

  void Run() {
    const std::function<void()>* fn;
    {
      std::lock_guard<std::mutex> lk(S().sendLock);
      // A waiter that gave up has already returned: its fn is gone and must not run.
      if (fCall->state != CallState::Pending) return;
      fCall->state = CallState::Running;
      fn = fCall->fn;
    }
    std::exception_ptr error;
    try {
      (*fn)();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lk(S().sendLock);
      fCall->error = std::move(error);  // the waiter holds the only reference
      fCall->state = CallState::Done;
    }
    S().sendDone.notify_all();
  }

 private:
  std::shared_ptr<SyncCall> fCall;
};

}  // namespace

void SetDispatcher(IDispatcher* d) {
  std::lock_guard<std::mutex> lk(S().dispatcherLock);
  S().dispatcher = d;
  if (d) S().mainThread = std::this_thread::get_id();
}

IDispatcher* Current() { return S().dispatcher; }

bool IsMainThread() { return S().mainThread.load() == std::this_thread::get_id(); }

void PostToMain(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lk(S().dispatcherLock);
    IDispatcher* d = S().dispatcher;
    if (d && !S().shutdown) {
      d->Post(std::move(fn));
      return;
    }
  }
  // Dropped: fn is destroyed here, outside the lock, since its captures may post again.
}

bool SendToMain(const std::function<void()>& fn, const std::atomic<bool>* cancel) {
  if (IsMainThread()) {
    fn();
    return true;
  }
  if (S().shutdown || (cancel && cancel->load())) return false;

  auto call = std::make_shared<SyncCall>();
  call->fn = &fn;
  {
    auto token = std::make_shared<SyncToken>(call);
    PostToMain([token] { token->Run(); });
  }

  std::unique_lock<std::mutex> lk(S().sendLock);
  ++S().waiting;
  struct Leave {
    ~Leave() { --S().waiting; }
  } leave;
  for (;;) {
    switch (call->state) {
      case CallState::Done: {
        // Taken, not copied: the exception is then released on this thread only.
        std::exception_ptr error = std::move(call->error);
        lk.unlock();
        if (error) std::rethrow_exception(error);
        return true;
      }
      case CallState::Abandoned:
        return false;
      case CallState::Pending:
        if (S().shutdown || (cancel && cancel->load())) {
          call->state = CallState::Abandoned;
          return false;
        }
        break;
      case CallState::Running:
        // Already running on the main thread: it uses fn, so wait for its end.
        break;
    }
    S().sendDone.wait_for(lk, kPollInterval);
  }
}

std::size_t WaitingSenders() { return S().waiting.load(); }

void Shutdown() {
  {
    std::lock_guard<std::mutex> lk(S().sendLock);
    S().shutdown = true;
  }
  S().sendDone.notify_all();
}

void Restart() {
  std::lock_guard<std::mutex> lk(S().sendLock);
  S().shutdown = false;
}

// ---------------------------------------------------------------------------------------
// ManualPump

struct ManualPump::Impl : timers::ITimerHost {
  struct Timer {
    std::chrono::milliseconds interval;
    Clock::time_point due;
    std::shared_ptr<std::function<void()>> onTick;
  };

  std::mutex lock;
  std::condition_variable posted;
  std::deque<std::function<void()>> queue;
  std::map<timers::TimerId, Timer> timerList;

  timers::TimerId Start(int intervalMs, std::function<void()> onTick) override {
    const timers::TimerId id = timers::NewTimerId();
    const std::chrono::milliseconds interval{std::max(intervalMs, 0)};
    auto tick = std::make_shared<std::function<void()>>(std::move(onTick));
    std::lock_guard<std::mutex> lk(lock);
    timerList.emplace(id, Timer{interval, Clock::now() + interval, std::move(tick)});
    return id;
  }

  void Stop(timers::TimerId id) override {
    std::shared_ptr<std::function<void()>> dropped;  // freed after the lock is released
    std::lock_guard<std::mutex> lk(lock);
    auto it = timerList.find(id);
    if (it == timerList.end()) return;
    dropped = std::move(it->second.onTick);
    timerList.erase(it);
  }

  int RunQueued() {
    size_t count;
    {
      std::lock_guard<std::mutex> lk(lock);
      count = queue.size();
    }
    int ran = 0;
    // One at a time from the front, so that a nested pump inside a call keeps the order.
    for (size_t i = 0; i < count; ++i) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lk(lock);
        if (queue.empty()) break;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      guard::KeepInLog(fn, "posted call");
      ++ran;
    }
    return ran;
  }

  int RunDueTimers() {
    const Clock::time_point now = Clock::now();
    std::vector<timers::TimerId> due;
    {
      std::lock_guard<std::mutex> lk(lock);
      for (const auto& [id, t] : timerList)
        if (t.due <= now) due.push_back(id);
    }
    int ran = 0;
    for (timers::TimerId id : due) {
      std::shared_ptr<std::function<void()>> tick;
      {
        std::lock_guard<std::mutex> lk(lock);
        auto it = timerList.find(id);
        if (it == timerList.end()) continue;  // killed by an earlier tick
        it->second.due = now + it->second.interval;
        tick = it->second.onTick;  // kept alive even when the tick kills its own timer
      }
      guard::KeepInLog(*tick, "timer tick");
      ++ran;
    }
    return ran;
  }

  // Sleeps until a call is posted, the next timer is due, or `until`.
  void Wait(Clock::time_point until) {
    std::unique_lock<std::mutex> lk(lock);
    for (const auto& entry : timerList) until = std::min(until, entry.second.due);
    posted.wait_until(lk, until, [this] { return !queue.empty(); });
  }
};

ManualPump::ManualPump() : fImpl(std::make_unique<Impl>()) {
  SetDispatcher(this);
  timers::SetHost(fImpl.get());
}

ManualPump::~ManualPump() {
  if (Current() == this) SetDispatcher(nullptr);
  if (timers::Host() == fImpl.get()) timers::SetHost(nullptr);
  // Dropping the queued calls (with fImpl) releases any worker waiting on one of them.
}

void ManualPump::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lk(fImpl->lock);
    fImpl->queue.push_back(std::move(fn));
  }
  fImpl->posted.notify_all();
}

int ManualPump::ProcessPending() { return fImpl->RunQueued() + fImpl->RunDueTimers(); }

bool ManualPump::RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    if (ProcessPending() == 0) {
      // pred may wait on something other than posted calls, so look again soon.
      fImpl->Wait(std::min(deadline, now + std::chrono::milliseconds(2)));
    }
  }
}

void ManualPump::RunFor(std::chrono::milliseconds d) {
  RunUntil([] { return false; }, d);
}

}  // namespace dispatch
