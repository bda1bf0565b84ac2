#pragma once
// Timers on the main thread (the main loop's timers: a Qt back-end in the program, the
// manual pump in tests).
#include <cstdint>
#include <functional>

namespace timers {

using TimerId = uint64_t;  // never reused; 0 is "no timer"

class ITimerHost {
 public:
  virtual ~ITimerHost() = default;
  virtual TimerId Start(int intervalMs, std::function<void()> onTick) = 0;
  virtual void Stop(TimerId id) = 0;
};

void SetHost(ITimerHost* host);
ITimerHost* Host();
// For hosts: a fresh id, unique in the process across every host.
TimerId NewTimerId();

// A repeating timer; onTick runs on the main thread every intervalMs until KillTimer.
TimerId SetTimer(int intervalMs, std::function<void()> onTick);
void KillTimer(TimerId id);  // unknown or 0 ids are ignored; safe from inside onTick

// Owning wrapper: stops its timer when destroyed or restarted.
class TTimer {
 public:
  TTimer() = default;
  ~TTimer() { Stop(); }
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  void Start(int intervalMs, std::function<void()> onTick) {
    Stop();
    fId = SetTimer(intervalMs, std::move(onTick));
  }
  void Stop() {
    if (fId) KillTimer(fId);
    fId = 0;
  }
  bool Enabled() const { return fId != 0; }

 private:
  TimerId fId = 0;
};

}  // namespace timers
