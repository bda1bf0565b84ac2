#include "platform/qt/SingleInstance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include "platform/Guard.h"

namespace single_instance {

namespace {

constexpr int kConnectMs = 1000;
constexpr qsizetype kMaxLine = 64;  // a request longer than this is not ours

QString Sanitised(QString s) {
  for (QChar& c : s)
    if (!c.isLetterOrNumber() && c != u'-' && c != u'.') c = u'_';
  return s;
}

// Tells a running instance to come forward; false when none answers.
bool SendRaise(const QString& name) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(kConnectMs)) return false;
  socket.write("raise\n");
  socket.flush();
  socket.waitForBytesWritten(kConnectMs);
  socket.disconnectFromServer();
  return true;
}

}  // namespace

TSingleInstance::TSingleInstance(QString name, std::string folder)
    : fName(name.isEmpty() ? DefaultName() : std::move(name)), fFolder(std::move(folder)) {}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::DefaultName() {
  QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
  if (display.isEmpty()) display = qEnvironmentVariable("DISPLAY");
  if (display.isEmpty()) display = QStringLiteral("nodisplay");
  return QStringLiteral("JOXReader-%1-%2").arg(static_cast<qulonglong>(::getuid())).arg(Sanitised(display));
}

std::string TSingleInstance::ProgramFolder() {
  try {
    return files::ResolveProgramDir();
  } catch (...) {
    return {};
  }
}

bool TSingleInstance::Listening() const { return fServer && fServer->isListening(); }

TSingleInstance::TStartResult TSingleInstance::Start() {
  if (Listening()) return TStartResult::First;
  // The lock closes the gap between "nobody answers" and "now I listen" for two starts
  // at the same moment.
  QLockFile lock(QDir::tempPath() + QLatin1Char('/') + fName + QStringLiteral(".lock"));
  lock.tryLock(3 * kConnectMs);  // on a time-out go on anyway: a stuck lock must not block the start
  if (SendRaise(fName)) return TStartResult::Raised;
  // Nobody on this display: the folder may still be in use from another one.
  if (!fFolder.empty() && !fFolderLock.Locked()) {
    switch (fFolderLock.Lock(fFolder)) {
      case files::TFolderLock::flLocked: break;
      case files::TFolderLock::flInUse: return TStartResult::FolderInUse;
      case files::TFolderLock::flUnavailable: return TStartResult::FolderUnavailable;
    }
  }
  // Nobody answers: a socket file left by a crashed run is removed before listening.
  QLocalServer::removeServer(fName);
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(fName)) {
    qWarning("single instance: cannot listen on %s: %s", qPrintable(fName), qPrintable(server->errorString()));
    return TStartResult::First;
  }
  connect(server.get(), &QLocalServer::newConnection, this, &TSingleInstance::OnNewConnection);
  fServer = std::move(server);
  return TStartResult::First;
}

void TSingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = fServer->nextPendingConnection()) {
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (socket->bytesAvailable() > 0) OnReadyRead(socket);
  }
}

void TSingleInstance::OnReadyRead(QLocalSocket* socket) {
  while (socket->canReadLine()) {
    const QByteArray line = socket->readLine(kMaxLine).trimmed();
    if (line == "raise" && OnRaise) guard::KeepInLog(OnRaise, "single instance");
  }
  if (socket->bytesAvailable() > kMaxLine) socket->abort();
}

}  // namespace single_instance
