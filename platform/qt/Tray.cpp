/*
 * The QSystemTrayIcon is made on the first Add and reused by later calls, which only change the
 * icon and the tip. Remove hides and destroys it, and the destructor calls Remove.
 */
#include "platform/qt/Tray.h"

#include <QIcon>
#include <QSystemTrayIcon>

#include "platform/Guard.h"
#include "platform/qt/QtText.h"

namespace tray {

TTrayIcon::TTrayIcon() = default;

TTrayIcon::~TTrayIcon() { Remove(); }

bool TTrayIcon::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool TTrayIcon::Add(const QIcon& icon, std::string_view tip) {
  if (!Available()) return false;
  // Made once, so the activated connection is never made twice.
  if (!fIcon) {
    fIcon = std::make_unique<QSystemTrayIcon>();
    // The connection needs no context object: it ends with fIcon, which this object owns.
    QObject::connect(fIcon.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason why) {
      if (why == QSystemTrayIcon::DoubleClick && OnDoubleClick)
        guard::KeepInLog(OnDoubleClick, "tray icon");
    });
  }
  fIcon->setIcon(icon);
  fIcon->setToolTip(fromCp(tip));
  fIcon->show();
  return fIcon->isVisible();
}

void TTrayIcon::Remove() {
  if (fIcon) fIcon->hide();
  fIcon.reset();
}

bool TTrayIcon::Shown() const { return fIcon && fIcon->isVisible(); }

}  // namespace tray
