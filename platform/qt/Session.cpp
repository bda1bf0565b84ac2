/*
 * SIGTERM reaches the main thread through a non-blocking pipe: the handler writes one byte, a
 * QSocketNotifier on the read end fires, and OnSignalPipe drains the pipe and calls SilentClose.
 * The desktop's commitDataRequest calls SilentClose directly, and SilentClose acts only once.
 */
#include "platform/qt/Session.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/Guard.h"

namespace session {

namespace {

std::atomic<int> gWriteFd{-1};
struct sigaction gOldAction;

// Only async-signal-safe work here: one byte into the pipe, the rest on the main thread.
void OnTerm(int) {
  const int saved = errno;
  const int fd = gWriteFd.load();
  if (fd >= 0) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
  errno = saved;
}

}  // namespace

TSession::TSession(std::function<void()> onSilentClose, bool exitAfterClose)
    : fOnSilentClose(std::move(onSilentClose)), fExitAfterClose(exitAfterClose) {
  // Non-blocking ends keep the handler's write and the drain loop's read from ever waiting.
  if (::pipe2(fPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    gWriteFd = fPipe[1];
    fNotifier = std::make_unique<QSocketNotifier>(fPipe[0], QSocketNotifier::Read);
    connect(fNotifier.get(), &QSocketNotifier::activated, this, &TSession::OnSignalPipe);
    struct sigaction sa {};
    sa.sa_handler = OnTerm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, &gOldAction);
  } else {
    fPipe[0] = fPipe[1] = -1;
    qWarning("session: no pipe for SIGTERM");
  }
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { SilentClose(); },
            Qt::DirectConnection);
  }
}

TSession::~TSession() {
  // The old handler comes back and gWriteFd is cleared before the descriptors close, so a late
  // SIGTERM writes nowhere.
  if (fPipe[1] >= 0) {
    ::sigaction(SIGTERM, &gOldAction, nullptr);
    gWriteFd = -1;
  }
  fNotifier.reset();
  for (int fd : fPipe)
    if (fd >= 0) ::close(fd);
}

void TSession::OnSignalPipe() {
  char buf[64];
  // Empties the pipe, so several signals end in one SilentClose; on the empty non-blocking pipe
  // read returns -1 and the loop stops.
  while (::read(fPipe[0], buf, sizeof buf) > 0) {
  }
  SilentClose();
}

void TSession::SilentClose() {
  if (fClosing) return;  // a second signal while closing changes nothing
  // Set before the callback runs, so a SilentClose reached from inside the callback returns at
  // once.
  fClosing = true;
  if (fOnSilentClose) guard::KeepInLog(fOnSilentClose, "silent close");
  if (fExitAfterClose) QCoreApplication::exit(0);
}

}  // namespace session
