#pragma once
// The program's icon in the desktop's notification area, where the desktop has one.
#include <functional>
#include <memory>
#include <string_view>

class QIcon;
class QSystemTrayIcon;

namespace tray {

class TTrayIcon {
 public:
  TTrayIcon();
  ~TTrayIcon();  // removes the icon
  TTrayIcon(const TTrayIcon&) = delete;
  TTrayIcon& operator=(const TTrayIcon&) = delete;

  // True when the desktop has a notification area.
  static bool Available();
  // Shows the icon with its tip (cp1251); false when there is no notification area.
  bool Add(const QIcon& icon, std::string_view tip);
  void Remove();
  bool Shown() const;

  // A double click on the icon (the left button), run on the main thread.
  std::function<void()> OnDoubleClick;

 private:
  std::unique_ptr<QSystemTrayIcon> fIcon;
};

}  // namespace tray
