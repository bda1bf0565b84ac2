#include "platform/qt/QtDispatcher.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "platform/Guard.h"

namespace dispatch {

QtDispatcher::QtDispatcher() : fContext(std::make_unique<QObject>()) {}

QtDispatcher::~QtDispatcher() = default;

void QtDispatcher::Post(std::function<void()> fn) {
  // Queued calls to one receiver are delivered in the order they were posted.
  QMetaObject::invokeMethod(
      fContext.get(), [fn = std::move(fn)] { guard::KeepInLog(fn, "posted call"); },
      Qt::QueuedConnection);
}

}  // namespace dispatch

namespace timers {

QtTimerHost::QtTimerHost() : fOwner(std::make_unique<QObject>()) {}

QtTimerHost::~QtTimerHost() {
  // Deleting the owner deletes the timers that are still running.
  fOwner.reset();
}

void QtTimerHost::OnMain(std::function<void()> fn) {
  if (QThread::currentThread() == fOwner->thread())
    fn();
  else
    QMetaObject::invokeMethod(fOwner.get(), std::move(fn), Qt::QueuedConnection);
}

TimerId QtTimerHost::Start(int intervalMs, std::function<void()> onTick) {
  const TimerId id = NewTimerId();
  OnMain([this, id, intervalMs, onTick = std::move(onTick)]() mutable {
    StartOnMain(id, intervalMs, std::move(onTick));
  });
  return id;
}

void QtTimerHost::Stop(TimerId id) {
  OnMain([this, id] { StopOnMain(id); });
}

void QtTimerHost::StartOnMain(TimerId id, int intervalMs, std::function<void()> onTick) {
  auto tick = std::make_shared<std::function<void()>>(std::move(onTick));
  auto* timer = new QTimer(fOwner.get());
  timer->setInterval(std::max(intervalMs, 0));
  QObject::connect(timer, &QTimer::timeout, timer, [tick] {
    // The local reference keeps the handler alive when it kills its own timer.
    std::shared_ptr<std::function<void()>> keep = tick;
    guard::KeepInLog(*keep, "timer tick");
  });
  fTimers.emplace(id, timer);
  timer->start();
}

void QtTimerHost::StopOnMain(TimerId id) {
  auto it = fTimers.find(id);
  if (it == fTimers.end()) return;
  QTimer* timer = it->second;
  fTimers.erase(it);
  timer->stop();
  // Not deleted at once: the timer may be inside its own tick.
  timer->deleteLater();
}

}  // namespace timers

namespace {
std::unique_ptr<dispatch::QtDispatcher> gDispatcher;
std::unique_ptr<timers::QtTimerHost> gTimerHost;
}  // namespace

void InstallQtMainLoop() {
  auto d = std::make_unique<dispatch::QtDispatcher>();
  auto host = std::make_unique<timers::QtTimerHost>();
  dispatch::SetDispatcher(d.get());
  timers::SetHost(host.get());
  // The previous pair, if any, is freed only now that no post can reach it.
  gDispatcher = std::move(d);
  gTimerHost = std::move(host);
}

void UninstallQtMainLoop() {
  dispatch::Shutdown();
  if (dispatch::Current() == gDispatcher.get()) dispatch::SetDispatcher(nullptr);
  if (timers::Host() == gTimerHost.get()) timers::SetHost(nullptr);
  gDispatcher.reset();
  gTimerHost.reset();
}
