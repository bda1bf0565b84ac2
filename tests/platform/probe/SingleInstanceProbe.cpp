// The program's start-up check in a process of its own, for the tests that start several:
// the display and the program folder come from the environment as in the program. Prints
// what the start decided ("first", "raised", "folder in use"); the first stays until its
// standard input closes, printing "raise" for each request to come forward.
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>

#include "platform/qt/SingleInstance.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  using single_instance::TSingleInstance;
  TSingleInstance instance({}, TSingleInstance::ProgramFolder());
  switch (instance.Start()) {
    case TSingleInstance::TStartResult::Raised:
      std::puts("raised");
      return 0;
    case TSingleInstance::TStartResult::FolderInUse:
      std::puts("folder in use");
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
