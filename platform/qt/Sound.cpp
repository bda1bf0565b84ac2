/*
 * PlayWav goes on only for an existing file. It then hands the file to the test hook, or to paplay
 * with aplay -q as the fallback, in a detached process whose output goes to the null device. True
 * means only that the process started.
 */
#include "platform/qt/Sound.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "platform/Files.h"
#include "platform/Stream.h"

namespace sound {

namespace {
std::function<bool(std::string_view)>& Player() {
  static std::function<bool(std::string_view)> player;
  return player;
}
}  // namespace

void SetPlayerForTesting(std::function<bool(std::string_view path)> player) { Player() = std::move(player); }

bool PlayWav(std::string_view path) {
  if (path.empty() || !files::FileExists(path)) return false;
  if (Player()) return Player()(path);
  const QString file = QString::fromUtf8(NativePath(path));
  QString program = QStandardPaths::findExecutable(QStringLiteral("paplay"));
  QStringList args{file};
  if (program.isEmpty()) {
    program = QStandardPaths::findExecutable(QStringLiteral("aplay"));
    // aplay gets -q to stay quiet; paplay gets only the file.
    args = QStringList{QStringLiteral("-q"), file};
  }
  if (program.isEmpty()) return false;
  QProcess player;
  player.setProgram(program);
  player.setArguments(args);
  // A missing device or sound server must not litter the program's output.
  player.setStandardOutputFile(QProcess::nullDevice());
  player.setStandardErrorFile(QProcess::nullDevice());
  // The player outlives the QProcess object, and its exit status is never seen.
  return player.startDetached();
}

}  // namespace sound
