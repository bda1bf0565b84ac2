#pragma once
// The program's main loop behind the dispatcher and the timers: Qt's event loop.
#include <functional>
#include <map>
#include <memory>

#include "platform/Dispatch.h"
#include "platform/Timers.h"

class QObject;
class QTimer;

namespace dispatch {

// Posts calls to the Qt event loop of the thread that created it (the main thread).
class QtDispatcher : public IDispatcher {
 public:
  QtDispatcher();
  ~QtDispatcher() override;  // on the main thread; calls still queued are dropped
  QtDispatcher(const QtDispatcher&) = delete;
  QtDispatcher& operator=(const QtDispatcher&) = delete;
  void Post(std::function<void()> fn) override;

 private:
  std::unique_ptr<QObject> fContext;  // receiver of the queued calls, lives in the main thread
};

}  // namespace dispatch

namespace timers {

// One QTimer per id on the main thread. Start and Stop from another thread are carried
// over to the main thread in order.
class QtTimerHost : public ITimerHost {
 public:
  QtTimerHost();
  ~QtTimerHost() override;
  QtTimerHost(const QtTimerHost&) = delete;
  QtTimerHost& operator=(const QtTimerHost&) = delete;
  TimerId Start(int intervalMs, std::function<void()> onTick) override;
  void Stop(TimerId id) override;

 private:
  void OnMain(std::function<void()> fn);
  void StartOnMain(TimerId id, int intervalMs, std::function<void()> onTick);
  void StopOnMain(TimerId id);

  std::unique_ptr<QObject> fOwner;  // parent of the timers
  std::map<TimerId, QTimer*> fTimers;  // main thread only
};

}  // namespace timers

// Installs a QtDispatcher and a QtTimerHost; call on the main thread after the
// QApplication exists. Installing again replaces the previous pair.
void InstallQtMainLoop();
// Shuts the dispatcher down (releasing every waiting worker), then uninstalls and frees both.
void UninstallQtMainLoop();
