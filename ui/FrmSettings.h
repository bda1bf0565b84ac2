#pragma once
// The settings dialog: proxy, intervals, cache, private messages, spelling, loading and
// thread reading. Every control is loaded from its global when the dialog shows; "Принять"
// writes them back, saves the configuration, the private-message and the personal settings
// and tells the main window.
#include <string>
#include <string_view>

#include "ui/FlexForm.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace settings {

// The number in a numeric field, or fallback when the text is not a number.
int FieldValue(std::string_view text, int fallback);
// The posts-per-page choice: the chosen item's number, 50 when nothing is chosen.
int MessagesOnPageOf(std::string_view chosen);
// The private-message interval in ms: minutes × 60000, or -1 when the check is off or the
// text is not a number.
int PMIntervalOf(bool checked, std::string_view minutes);

}  // namespace settings

class TFormSettings : public TFlexForm {
  Q_OBJECT
 public:
  explicit TFormSettings(QWidget* owner = nullptr);
  ~TFormSettings() override;

  // Loads every control from its global.
  void FormShow();
  // Writes the controls back and saves; false (dialog stays open) when saving failed.
  bool btnOkClick();
  void cbUseProxyClick();
  void btnBrowseClick();

  QTabWidget* Pages() const { return PageControl1; }
  QPushButton* btnOk = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QCheckBox* cbUseProxy = nullptr;
  QLineEdit* edProxyUrl = nullptr;
  QLineEdit* edProxyPort = nullptr;
  QGroupBox* gbProxyAuth = nullptr;
  QLineEdit* edProxyUser = nullptr;
  QLineEdit* edPassword = nullptr;
  QSpinBox* edUpdateInterval = nullptr;
  QSpinBox* edCachePeriod = nullptr;
  QCheckBox* cbNeedClearCache = nullptr;
  QSpinBox* edNewsInterval = nullptr;
  QCheckBox* cbMinimizeToTray = nullptr;
  QCheckBox* cbConfirmExit = nullptr;
  QCheckBox* cbCheckPMNews = nullptr;
  QSpinBox* edtPMInterval = nullptr;
  QCheckBox* cbLeaveOnServer = nullptr;
  QLineEdit* edtSoundFile = nullptr;
  QPushButton* btnBrowse = nullptr;
  QCheckBox* cbCheckSpellingOnSend = nullptr;
  QCheckBox* cbLoadImages = nullptr;
  QCheckBox* cbLoadAvatar = nullptr;
  QCheckBox* cbScaleAvatar = nullptr;
  QCheckBox* cbShowAvatars = nullptr;
  QCheckBox* cbRestoreThreads = nullptr;
  QCheckBox* cbRestoreForums = nullptr;
  QCheckBox* cbOpenNews = nullptr;
  QCheckBox* cbOpenForumList = nullptr;
  QComboBox* cbPostsOnPage = nullptr;
  QCheckBox* cbNeedSubscribe = nullptr;
  QCheckBox* cbReadAhead = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  QTabWidget* PageControl1 = nullptr;
};

// The settings command: shows the dialog modally. Returns the modal result.
int ShowSettings(QWidget* owner);

// Fills the main window's settings, profile and about hooks.
void RegisterSettingsWindows();
