#pragma once
// One running program per user and display, and one per program folder. The first instance
// listens on a local socket whose name holds the user id and the display; a later start on
// that display finds it, sends "raise" and should end at once. The program folder is held by
// a lock that dies with the process, so that a start on another display (another X session,
// a remote desktop) cannot run a second program over the same files.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "platform/Files.h"

class QLocalServer;
class QLocalSocket;

namespace single_instance {

class TSingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class TStartResult {
    First,        // go on: this start listens on the name and holds the folder
    Raised,       // an instance on this display answered and was sent "raise"
    FolderInUse,  // nobody answers here, but another process holds the folder
    FolderUnavailable,  // nobody answers here, and the folder cannot be held at all
  };

  // name: the socket name; empty means DefaultName(). folder: the program folder (cp1251)
  // to hold for the run; empty holds none.
  explicit TSingleInstance(QString name = {}, std::string folder = {});
  ~TSingleInstance() override;

  // "JOXReader-<uid>-<display>": $WAYLAND_DISPLAY, else $DISPLAY, else "nodisplay".
  static QString DefaultName();
  // The program folder the environment names, without creating it; empty when it cannot be
  // named (the program reports that itself when it first uses the folder).
  static std::string ProgramFolder();
  const QString& Name() const { return fName; }
  const std::string& Folder() const { return fFolder; }

  // Writes nothing to the folder unless this start is the first. A socket that cannot be
  // created does not keep the program from starting (First without listening); a folder
  // that cannot be held does: a second program could run on it unseen.
  TStartResult Start();
  bool Listening() const;
  bool HoldsFolder() const { return fFolderLock.Locked(); }
  // What holds the folder, when Start answered FolderInUse.
  const files::TFolderLock::THolder& FolderHolder() const { return fFolderLock.Holder(); }

  // The first instance was asked to come forward; runs on the main thread.
  std::function<void()> OnRaise;

 private:
  void OnNewConnection();
  void OnReadyRead(QLocalSocket* socket);

  QString fName;
  std::string fFolder;
  files::TFolderLock fFolderLock;
  std::unique_ptr<QLocalServer> fServer;
};

}  // namespace single_instance
