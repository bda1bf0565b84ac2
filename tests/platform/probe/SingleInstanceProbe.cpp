// The program's start-up check in a process of its own, for the tests that start several:
// the display and the program folder come from the environment as in the program. Prints
// what the start decided ("first", "raised", "folder in use", "folder unavailable"); the first
// stays until its standard input closes, printing "raise" for each request to come forward.
// JOX_TEST_FLOCK_ERROR makes the kernel lock of the folder fail with that error number.
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>

#include "platform/qt/SingleInstance.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (const char* error = std::getenv("JOX_TEST_FLOCK_ERROR"))
    files::TFolderLock::SetFlockErrorForTesting(std::atoi(error));
  using single_instance::TSingleInstance;
  TSingleInstance instance({}, TSingleInstance::ProgramFolder());
  switch (instance.Start()) {
    case TSingleInstance::TStartResult::Raised:
      std::puts("raised");
      return 0;
    case TSingleInstance::TStartResult::FolderInUse:
      std::puts("folder in use");
      return 0;
    case TSingleInstance::TStartResult::FolderUnavailable:
      std::puts("folder unavailable");
      return 0;
    case TSingleInstance::TStartResult::First:
      break;
  }
  std::puts("first");
  std::fflush(stdout);
  instance.OnRaise = [] {
    std::puts("raise");
    std::fflush(stdout);
  };
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[256];
    if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) app.quit();
  });
  return app.exec();
}
