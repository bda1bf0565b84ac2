#pragma once
// Main-thread hand-over. The engine never touches Qt: it posts work to the main thread
// through the installed dispatcher (Qt's event loop in the program, a manual pump in tests).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace dispatch {

class IDispatcher {
 public:
  virtual ~IDispatcher() = default;
  // Queue fn to run on the main thread, in order of posting. Safe from any thread.
  virtual void Post(std::function<void()> fn) = 0;
};

// The dispatcher in use; the thread that installs it is the main thread.
void SetDispatcher(IDispatcher* d);
IDispatcher* Current();
bool IsMainThread();

// Queue fn for the main thread; dropped when no dispatcher is installed or at shut-down.
void PostToMain(std::function<void()> fn);

// Run fn on the main thread and wait until it has run. On the main thread it runs at once.
// Returns false, without running fn, when `cancel` becomes true while waiting, or when the
// dispatcher is shut down (Shutdown() releases every waiter). An exception thrown by fn is
// rethrown to the caller (never into the event loop).
bool SendToMain(const std::function<void()>& fn, const std::atomic<bool>* cancel = nullptr);

// Workers blocked in SendToMain right now, their call handed to the dispatcher (tests: to
// know that a worker really waits before they release it).
std::size_t WaitingSenders();

// Releases every SendToMain waiter and refuses new hand-overs (program exit).
void Shutdown();
// Undo Shutdown (tests that install a fresh dispatcher).
void Restart();

// The test pump: runs queued calls and due timers on the calling (main) thread.
class ManualPump : public IDispatcher {
 public:
  ManualPump();   // installs itself as the dispatcher and the timer host
  ~ManualPump() override;  // uninstalls itself; pending calls are dropped
  // Installed by address: a copy would be a second pump nobody installed.
  ManualPump(const ManualPump&) = delete;
  ManualPump& operator=(const ManualPump&) = delete;
  void Post(std::function<void()> fn) override;
  // Runs what is queued now and timers that are due; returns how many calls ran.
  int ProcessPending();
  // Pumps until pred() is true or the timeout passes; returns pred().
  bool RunUntil(const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // Pumps for the given time.
  void RunFor(std::chrono::milliseconds d);

 private:
  struct Impl;
  std::unique_ptr<Impl> fImpl;
};

}  // namespace dispatch
