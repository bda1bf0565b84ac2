// The main program: one running copy per display and program folder, the main window, the main loop,
// and an orderly end (the windows first, then the engine, which saves what it holds).
#include <QApplication>
#include <QScreen>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JoxProviderDM.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtGdi.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Session.h"
#include "platform/qt/SingleInstance.h"
#include "ui/CacheConverterForm.h"
#include "ui/ClientForm.h"
#include "ui/Dialogs.h"
#include "ui/FormForumNews.h"
#include "ui/FormHistory.h"
#include "ui/FormLogin.h"
#include "ui/FormMsgBox.h"
#include "ui/FormPostEdit.h"
#include "ui/FrmSettings.h"
#include "ui/PostHistoryForm.h"
#include "ui/SearchResultForm.h"
#include "ui/FormForumView.h"
#include "ui/FormThreadView.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("JOXReader"));
  app.setQuitOnLastWindowClosed(false);  // the main window says when the program ends
  // Qt's own dialogs (files, fonts, colours, folders) in Russian like the rest.
  dialogs::InstallRussianTranslations();

  dialogs::SetApplicationTitle(::ApplicationTitle);
  app.setWindowIcon(TForumClientForm::AppIcon());

  // Before anything touches the program folder: a second start on this display brings the
  // first one forward and ends (the command line is not passed on); one on another display
  // with the same folder, or on a folder that cannot be held, is told so and ends.
  single_instance::TSingleInstance instance({}, single_instance::TSingleInstance::ProgramFolder());
  if (!StartAsOnlyProgram(instance)) return 0;

  InstallQtMainLoop();
  gdi::InstallQtScreenMetrics();

  // The windows of the other units that the main window makes.
  RegisterThreadView();
  RegisterForumWindows();
  RegisterNewsWindow();
  RegisterLoginWindows();
  RegisterSettingsWindows();
  RegisterNewTopicWindow();
  RegisterPMWindows();
  RegisterHistoryWindow();
  RegisterSearchWindow();
  RegisterPostHistoryWindow();
  RegisterCacheConverter();

  std::vector<std::string> args;
  const QStringList qargs = QCoreApplication::arguments();
  for (int i = 1; i < qargs.size(); ++i) args.push_back(toCp(qargs[i]));

  int code = 0;
  try {
    auto form = std::make_unique<TForumClientForm>(args);
    QObject::connect(form.get(), &TForumClientForm::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    instance.OnRaise = [f = form.get()] {
      f->setWindowState(f->windowState() & ~Qt::WindowMinimized);
      f->show();
      f->raise();
      f->activateWindow();
    };
    // SIGTERM and the desktop's end of session: a silent close that saves what a normal
    // close saves, then the loop ends with code 0.
    auto endOfSession = std::make_unique<session::TSession>([f = form.get()] { f->CloseSilently(); });
    // Maximised; without a window manager to do it, the screen's size stands in.
    if (QScreen* screen = QGuiApplication::primaryScreen()) form->setGeometry(screen->availableGeometry());
    form->showMaximized();
    code = app.exec();
    instance.OnRaise = nullptr;
    endOfSession.reset();
    form.reset();  // the children (thread windows save their threads) before the engine
  } catch (const std::exception& e) {
    std::fprintf(stderr, "JOXReader: %s\n", e.what());
    code = 1;
  }
  FreeGlobalProvider();  // saves the news filter, the open threads and the user list
  HTTPWaitForWorkers(5000);
  UninstallQtMainLoop();
  HTTPStopLogging();
  return code;
}
