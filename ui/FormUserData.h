#pragma once
// The profile window of one forum member: the profile as an HTML page, with commands to open
// it in the browser and to write the member a private message.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/FlexForm.h"

class QAction;
class QMenuBar;
class QTimer;
class THtmlPane;
class TUserData;
class TUserList;
class TWaitCursor;

namespace userdata {

// The caption of a profile property; a name not in the table is shown as it is.
std::string GetPropertyName(std::string_view name);
// The avatar picture of the page, or empty (no avatar, "noavatar", no file name).
std::string GetAvatarStr(const TUserData& user);
// A value from the server made safe for the page: its line breaks stay, everything else is
// shown as text.
std::string ProfileValueToHTML(std::string_view value);
// The whole page.
std::string BuildProfilePage(const TUserData& user);

}  // namespace userdata

// "Отправить приватное сообщение": opens a new private-message window for the nick, with
// "Re: <title>" as its subject when a title is given. Set by the private-message unit; the
// command is disabled while it is empty.
extern std::function<void(const std::string& sNick, const std::string& sTitle)> gWritePrivateMessageHook;

class TUserDataForm : public TFlexForm {
  Q_OBJECT
 public:
  explicit TUserDataForm(QWidget* owner = nullptr);
  ~TUserDataForm() override;

  void ShowUser(const std::string& sNick);
  void LoadToForm();
  void N2Click();
  void N3Click();

  TUserData* UserData() const { return fUserData; }
  THtmlPane* Html() const { return html; }
  // The page last loaded.
  const std::string& PageText() const { return fPage; }
  bool Waiting() const { return fWait != nullptr; }
  QAction* N2 = nullptr;
  QAction* N3 = nullptr;

 private:
  void ProfileLoadedHandler(TUserList* Sender, TUserData* user);
  // The member's profile is queued or on its way.
  bool ProfilePending() const;
  void WatchTick();

  THtmlPane* html = nullptr;
  QMenuBar* fMenu = nullptr;
  TUserData* fUserData = nullptr;  // belongs to the user list
  std::unique_ptr<TWaitCursor> fWait;
  QTimer* fWatch = nullptr;  // ends the wait when the request ends without a profile
  std::string fPage;
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};

// Shows the member's profile modally and frees the window.
void ShowUser(const std::string& sNick);
