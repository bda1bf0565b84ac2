// Timers forward to the installed host (Qt's timers in the program, the manual pump in tests).
#include "platform/Timers.h"

#include <atomic>

namespace timers {

namespace {
std::atomic<ITimerHost*> gHost{nullptr};
// Shared by every host, so that an id kept from an earlier host never names a new timer.
std::atomic<TimerId> gNextId{1};
}  // namespace

void SetHost(ITimerHost* host) { gHost = host; }

ITimerHost* Host() { return gHost; }

TimerId NewTimerId() { return gNextId.fetch_add(1); }

TimerId SetTimer(int intervalMs, std::function<void()> onTick) {
  ITimerHost* host = gHost;
  return host ? host->Start(intervalMs, std::move(onTick)) : 0;
}

void KillTimer(TimerId id) {
  if (id == 0) return;
  if (ITimerHost* host = gHost) host->Stop(id);
}

}  // namespace timers
