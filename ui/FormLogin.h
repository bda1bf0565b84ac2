#pragma once
// The login window: sends the user's name and password to the forum's login form and keeps
// the cookies the forum sets as the login string (AuthStr) that every later request carries.
// The password goes to the server only: it is neither kept nor written anywhere.
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/JoxProviderDM.h"
#include "ui/FlexForm.h"
#include "ui/SendJob.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class THTTPTool;
namespace inet {
class THeldCookies;
}

namespace login {

using TFormFields = std::vector<std::pair<std::string, std::string>>;

// The fields of the login form, in the order the forum reads them.
TFormFields LoginFields(std::string_view displayForumURL, std::string_view name, std::string_view password,
                        bool hidden);

// The text from the first cookie named key (the whole name) in the raw reply headers up to and
// including the next LF (to the end when none follows); empty when there is none.
std::string CookiePiece(std::string_view headers, std::string_view key);
// The pieces of the member id, pass hash, session id and guest flag, in that order.
std::string CookiePieces(std::string_view headers);

using ::IsMemberLogin;
using ::MemberIdOf;
// A login string whose member id is the forum's guest identity 0.
bool IsGuestLogin(std::string_view auth);

// "Sun, 06 Nov 1994 08:49:37 GMT" of a moment.
std::string InternetTime(std::time_t t);
// One line of the login string rebuilt from the cookie text of the store ("a=1; b=2"):
// "name=value; expires=DATE; path=/" CR LF, or empty when the text has no such cookie.
std::string CookieLineFrom(std::string_view cookieText, std::string_view name, std::string_view expires);

// The login string of a reply's raw headers. When the forum answered with the guest identity,
// the member id and pass hash are taken from `cookies`, the text ("a=1; b=2") of the cookies
// the login ended with for the forum's base address.
std::string LoginStringOf(std::string_view header, std::string_view cookies);

}  // namespace login

// One line of the login string for a cookie of the store at the base address, expiring a
// year from now; empty when the store has none.
std::string GetOneCookie(std::string_view name);
// LoginStringOf the headers over the cookie store.
std::string ExtractJOXCookie(std::string_view header);

class TLoginForm : public TFlexForm {
  Q_OBJECT
 public:
  explicit TLoginForm(QWidget* owner = nullptr);
  ~TLoginForm() override;

  // The name that was sent.
  const std::string& UserName() const { return fName; }
  bool Remember() const;

  // "Зайти": an empty name or password is named to the user and the window stays open;
  // otherwise the form is posted and the window waits for the answer.
  void BitBtn1Click();
  // "Отмена": the post in flight is dropped.
  void BitBtn2Click();
  bool IsPosting() const { return fSend.IsPosting(); }

  QLineEdit* NameEdit() const { return edName; }
  QLineEdit* PasswordEdit() const { return edPassword; }
  QPushButton* LoginButton() const { return BitBtn1; }
  QPushButton* CancelButton() const { return BitBtn2; }
  QCheckBox* RememberBox() const { return cbRemember; }
  QCheckBox* HiddenBox() const { return cbHidden; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void DoRequestCompleted(const std::string& body, const std::string& headers, const inet::THeldCookies& cookies);
  void DoRequestError(int code);
  void DoStatusUpdate(int status, int iData1, int iData2);

  QLineEdit* edName = nullptr;
  QLineEdit* edPassword = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QCheckBox* cbRemember = nullptr;
  QCheckBox* cbHidden = nullptr;
  std::string fName;
  std::unique_ptr<THTTPTool> fHttp;
  TSendJob fSend;  // through fHttp; declared after it, so it lets go of it first
};

// The login command of the main window: shows the login window modally and, on success,
// hands the result to the main window. Returns the modal result.
int ShowLoginForm(QWidget* owner);

// Fills the main window's login hook (and the logout hook, see FormLogout.h).
void RegisterLoginWindows();
