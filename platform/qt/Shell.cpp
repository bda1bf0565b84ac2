/*
 * Links pass through Checked, which refuses control bytes, relative links and every scheme but
 * http or https with a host and mailto with a path. IsOpenableUrl and OpenUrl share Checked, so a
 * link reported as openable is one that OpenUrl will hand on. Opening goes through a test hook
 * when one is set.
 */
#include "platform/qt/Shell.h"

#include <QDesktopServices>
#include <QUrl>

#include "platform/Files.h"
#include "platform/Stream.h"
#include "platform/qt/QtText.h"

namespace shell {

namespace {

// A function-local static that stays empty until a test sets it; while it holds a function, that
// function is used instead of QDesktopServices.
std::function<bool(const QUrl&)>& Opener() {
  static std::function<bool(const QUrl&)> opener;
  return opener;
}

bool Open(const QUrl& url) {
  if (Opener()) return Opener()(url);
  return QDesktopServices::openUrl(url);
}

// The parsed link when it may be opened; an invalid QUrl otherwise.
QUrl Checked(std::string_view url) {
  // Checked on the bytes before conversion, since trimmed() would strip such characters only at
  // the ends.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7F) return {};  // control characters have no place in a link
  QUrl u(fromCp(url).trimmed(), QUrl::TolerantMode);
  if (!u.isValid() || u.isRelative()) return {};
  const QString scheme = u.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    if (u.host().isEmpty()) return {};
  } else if (scheme == QLatin1String("mailto")) {
    if (u.path().isEmpty()) return {};
  } else {
    return {};
  }
  return u;
}

}  // namespace

bool IsOpenableUrl(std::string_view url) { return Checked(url).isValid(); }

bool OpenUrl(std::string_view url) {
  const QUrl u = Checked(url);
  return u.isValid() && Open(u);
}

bool OpenFolder(std::string_view path) {
  if (path.empty() || !files::DirectoryExists(path)) return false;
  return Open(QUrl::fromLocalFile(QString::fromUtf8(NativePath(path))));
}

void SetOpenerForTesting(std::function<bool(const QUrl&)> opener) { Opener() = std::move(opener); }

}  // namespace shell
