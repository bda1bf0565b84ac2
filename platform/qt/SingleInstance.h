#pragma once
// One running program per user and display. The first instance listens on a local socket
// whose name holds the user id and the display; a later start finds it, sends "raise" and
// should end at once.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace single_instance {

class TSingleInstance : public QObject {
  Q_OBJECT
 public:
  // name: the socket name; empty means DefaultName().
  explicit TSingleInstance(QString name = {});
  ~TSingleInstance() override;

  // "JOXReader-<uid>-<display>": $WAYLAND_DISPLAY, else $DISPLAY, else "nodisplay".
  static QString DefaultName();
  const QString& Name() const { return fName; }

  // True: this is the first instance and now listens. False: another instance answers on
  // the name and has been sent "raise". (Also true, without listening, when the socket
  // cannot be created at all: a broken socket folder must not keep the program from
  // starting.)
  bool Start();
  bool Listening() const;

  // The first instance was asked to come forward; runs on the main thread.
  std::function<void()> OnRaise;

 private:
  void OnNewConnection();
  void OnReadyRead(QLocalSocket* socket);

  QString fName;
  std::unique_ptr<QLocalServer> fServer;
};

}  // namespace single_instance
