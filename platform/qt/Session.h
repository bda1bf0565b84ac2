#pragma once
// The end of the session: SIGTERM, or the desktop's request to save before logging out,
// closes the program silently (no questions, no logout) while still saving what a normal
// close saves, then the program exits with code 0.
#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace session {

class TSession : public QObject {
  Q_OBJECT
 public:
  // onSilentClose runs once, on the main thread; afterwards the event loop is left with
  // code 0 (unless exitAfterClose is false, for tests). One TSession at a time.
  explicit TSession(std::function<void()> onSilentClose, bool exitAfterClose = true);
  ~TSession() override;  // puts the previous SIGTERM handling back

  bool Closing() const { return fClosing; }

  // What SIGTERM and the desktop's request both lead to.
  void SilentClose();

 private:
  void OnSignalPipe();

  std::function<void()> fOnSilentClose;
  bool fExitAfterClose;
  bool fClosing = false;
  int fPipe[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> fNotifier;
};

}  // namespace session
