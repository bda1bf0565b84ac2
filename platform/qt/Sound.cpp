#include "platform/qt/Sound.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "platform/Files.h"
#include "platform/Stream.h"

namespace sound {

bool PlayWav(std::string_view path) {
  if (path.empty() || !files::FileExists(path)) return false;
  const QString file = QString::fromUtf8(NativePath(path));
  QString program = QStandardPaths::findExecutable(QStringLiteral("paplay"));
  QStringList args{file};
  if (program.isEmpty()) {
    program = QStandardPaths::findExecutable(QStringLiteral("aplay"));
    args = QStringList{QStringLiteral("-q"), file};
  }
  if (program.isEmpty()) return false;
  QProcess player;
  player.setProgram(program);
  player.setArguments(args);
  // A missing device or sound server must not litter the program's output.
  player.setStandardOutputFile(QProcess::nullDevice());
  player.setStandardErrorFile(QProcess::nullDevice());
  return player.startDetached();
}

}  // namespace sound
