#include "ui/FormLogin.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "engine/HTTPTools.h"
#include "engine/HTTPUtil.h"
#include "engine/JOXGlobals.h"
#include "engine/JoxProviderDM.h"
#include "engine/UserList.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/Inet.h"
#include "platform/Rtl.h"
#include "platform/qt/QtText.h"
#include "ui/ClientForm.h"
#include "ui/Dialogs.h"
#include "ui/FormForumNews.h"
#include "ui/FormLogout.h"
#include "ui/HtmlMsgForm.h"

namespace login {

TFormFields LoginFields(std::string_view displayForumURL, std::string_view name, std::string_view password,
                        bool hidden) {
  return {
      {"referer", std::string(displayForumURL) + "?"},
      {"UserName", std::string(name)},
      {"PassWord", std::string(password)},
      {"CookieDate", "1"},
      {"Privacy", hidden ? "1" : "0"},
  };
}

std::string CookiePiece(std::string_view headers, std::string_view key) {
  const std::size_t p = inet::FindCookieName(headers, key);
  if (p == std::string_view::npos) return {};
  const std::size_t lf = headers.find('\n', p);
  if (lf == std::string_view::npos) return std::string(headers.substr(p));
  return std::string(headers.substr(p, lf + 1 - p));
}

std::string CookiePieces(std::string_view headers) {
  return CookiePiece(headers, "member_id") + CookiePiece(headers, "pass_hash") +
         CookiePiece(headers, "session_id") + CookiePiece(headers, "anonlogin");
}

bool IsGuestLogin(std::string_view auth) { return !MemberIdOf(auth).empty() && !IsMemberLogin(auth); }

std::string InternetTime(std::time_t t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Names spelled here: the C library's would follow the locale.
  return rtl::Format("%s, %02d %s %04d %02d:%02d:%02d GMT", std::string(kDays[tm.tm_wday % 7]), tm.tm_mday,
                     std::string(kMonths[tm.tm_mon % 12]), tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string CookieLineFrom(std::string_view cookieText, std::string_view name, std::string_view expires) {
  const std::size_t p = inet::FindCookieName(cookieText, name);
  if (p == std::string_view::npos) return {};
  std::string_view cookie = cookieText.substr(p);
  const std::size_t semi = cookie.find(';');
  if (semi != std::string_view::npos) cookie = cookie.substr(0, semi);
  return std::string(cookie) + "; expires=" + std::string(expires) + "; path=/\r\n";
}

namespace {

// A login string's cookie lines are kept for a year.
std::string ExpiresInAYear() { return InternetTime(std::time(nullptr) + 365 * 24 * 60 * 60); }

}  // namespace

std::string LoginStringOf(std::string_view header, std::string_view cookies) {
  std::string auth = CookiePieces(header);
  if (IsGuestLogin(auth)) {
    const std::string expires = ExpiresInAYear();
    auth = CookieLineFrom(cookies, "member_id", expires) + CookieLineFrom(cookies, "pass_hash", expires);
  }
  return auth;
}

}  // namespace login

namespace {

std::string StoreCookies() {
  std::string text;
  inet::GetCookie(GetUrlSet(false).BaseURL, text);
  return text;
}

}  // namespace

std::string GetOneCookie(std::string_view name) {
  return login::CookieLineFrom(StoreCookies(), name, login::ExpiresInAYear());
}

std::string ExtractJOXCookie(std::string_view header) { return login::LoginStringOf(header, StoreCookies()); }

// ------------------------------------------------------------------------- the window

namespace {

std::string S(std::string_view s) { return std::string(s); }

QLabel* UserPanel(TForumClientForm* f) {
  return f->StatusBar() ? f->StatusBar()->findChild<QLabel*>(QStringLiteral("Panel0")) : nullptr;
}

// The member before is done with: what he has under way stops (his private-message manager
// and its job, his replies waiting to go, the news asked for in his session) and the new one
// becomes the program's user, with his home folder. Nothing is sent here: the new member's
// cookies are not in force yet.
void TakeMember(const std::string& name, bool remember) {
  TForumClientForm* f = ForumClientForm;
  if (!f) return;
  if (QLabel* panel0 = UserPanel(f)) panel0->setText(fromCp(name));
  _UserNick = name;
  f->SetAuthState(remember ? asPermanentAuth : asTempAuth);
  _UserId = login::MemberIdOf(AuthStr);
  GetGlobalProvider()->InitUser(_UserId);
  // The news tree lives in the home folder that has just changed.
  if (ForumUpdateForm) ForumUpdateForm->UserChanged();
  // The folder the member before saved in is his: the choosers open as in a new run.
  dialogs::ForgetLastFolder();
}

}  // namespace

TLoginForm::TLoginForm(QWidget* owner) : TFlexForm(owner) {
  setObjectName(QStringLiteral("LoginForm"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(fromCp("Авторизация"_cp));

  auto* v = new QVBoxLayout(this);
  v->setSizeConstraint(QLayout::SetFixedSize);
  auto* grid = new QGridLayout;
  auto* lName = new QLabel(fromCp("Имя:"_cp), this);
  edName = new QLineEdit(this);
  edName->setObjectName(QStringLiteral("edName"));
  edName->setMaxLength(20);
  lName->setBuddy(edName);
  auto* lPassword = new QLabel(fromCp("Пароль:"_cp), this);
  edPassword = new QLineEdit(this);
  edPassword->setObjectName(QStringLiteral("edPassword"));
  edPassword->setMaxLength(20);
  edPassword->setEchoMode(QLineEdit::Password);
  lPassword->setBuddy(edPassword);
  grid->addWidget(lName, 0, 0);
  grid->addWidget(edName, 0, 1);
  grid->addWidget(lPassword, 1, 0);
  grid->addWidget(edPassword, 1, 1);
  v->addLayout(grid);

  cbRemember = new QCheckBox(fromCp("Запомнить пароль"_cp), this);
  cbRemember->setObjectName(QStringLiteral("cbRemember"));
  cbHidden = new QCheckBox(fromCp("Не показывать в списке присутствующих и читающих"_cp), this);
  cbHidden->setObjectName(QStringLiteral("cbHidden"));
  v->addWidget(cbRemember);
  v->addWidget(cbHidden);

  auto* buttons = new QHBoxLayout;
  BitBtn1 = new QPushButton(fromCp("Зайти"_cp), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setDefault(true);
  BitBtn2 = new QPushButton(fromCp("Отмена"_cp), this);
  BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
  // As in a dialog: Enter on a focused button presses that button (keyPressEvent below
  // gives Enter anywhere else to the default one).
  BitBtn1->setAutoDefault(true);
  BitBtn2->setAutoDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);
  v->addLayout(buttons);

  connect(BitBtn1, &QPushButton::clicked, this, [this] { guard::TellUser([this] { BitBtn1Click(); }); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { guard::TellUser([this] { BitBtn2Click(); }); });

  fHttp = std::make_unique<THTTPTool>();
  // The answer's cookies are put in force by DoRequestCompleted, and only for a member let in.
  fHttp->SetHoldCookies(true);
  QPointer<TLoginForm> self(this);
  fHttp->OnStatusUpdate = [self](THTTPTool*, int status, int d1, int d2) {
    if (self) guard::TellUser([&] { self->DoStatusUpdate(status, d1, d2); });
  };
}

TLoginForm::~TLoginForm() {
  // No event of the tool reaches a window on its way out.
  if (fHttp) fHttp->Abort();
}

bool TLoginForm::Remember() const { return cbRemember->isChecked(); }

void TLoginForm::showEvent(QShowEvent* e) {
  TFlexForm::showEvent(e);
  if (FirstShow()) edName->setFocus();
}

void TLoginForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    guard::TellUser([this] { BitBtn2Click(); });
    return;
  }
  // Enter that no control took (the fields, the check boxes) is the default button's.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !(e->modifiers() & ~Qt::KeypadModifier)) {
    if (BitBtn1->isEnabled()) BitBtn1->click();
    return;
  }
  TFlexForm::keyPressEvent(e);
}

void TLoginForm::closeEvent(QCloseEvent* e) {
  if (fSend.IsPosting()) BitBtn2Click();
  TFlexForm::closeEvent(e);
}

void TLoginForm::BitBtn1Click() {
  if (fSend.IsPosting()) return;
  const std::string name = toCp(edName->text());
  const std::string password = toCp(edPassword->text());
  // Nothing is sent without both: the user is told what is missing and fills it in.
  if (name.empty() || password.empty()) {
    QLineEdit* missing = name.empty() ? edName : edPassword;
    QPointer<TLoginForm> self(this);
    dialogs::MessageBox(name.empty() ? S("Укажите имя."_cp) : S("Укажите пароль."_cp), dialogs::ApplicationTitle(),
                        dialogs::MB_OK | dialogs::MB_ICONERROR);
    if (self) missing->setFocus();
    return;
  }
  TMultipartForm form;
  for (const auto& [n, value] : login::LoginFields(GetUrlSet(false).DisplayForumURL, name, password,
                                                   cbHidden->isChecked()))
    form.Add(n, value);
  BitBtn1->setEnabled(false);
  try {
    // The body is copied by the tool; the form (and the password in it) goes with this call.
    fSend.Post(*fHttp, this, GetUrlSet(false).LoginURL, form,
               [this](std::string body) { DoRequestCompleted(body, fHttp->HttpHeader(), fHttp->HeldCookies()); },
               [this](int code) { DoRequestError(code); });
  } catch (...) {
    BitBtn1->setEnabled(true);
    throw;
  }
}

void TLoginForm::BitBtn2Click() {
  if (fSend.IsPosting()) {
    fSend.Abort();
    BitBtn1->setEnabled(true);
  }
  SetModalResult(mrCancel);
}

void TLoginForm::DoRequestCompleted(const std::string& body, const std::string& headers,
                                    const inet::THeldCookies& cookies) {
  fName = toCp(edName->text());
  const std::string name = fName;  // the window may be gone once the box below is closed
  BitBtn1->setEnabled(true);
  std::string loginCookies;
  cookies.GetCookie(GetUrlSet(false).BaseURL, loginCookies);
  const std::string auth = login::LoginStringOf(headers, loginCookies);
  // Only a member id counts as a login: the guest identity or no id at all is a refusal,
  // whatever page came with it. Refused, the reply's cookies are dropped: the session in force
  // stays as it was.
  const bool accepted = login::IsMemberLogin(auth);
  const bool remember = Remember();
  if (accepted) {
    // The member before is stopped first, then the new cookies are put in force: nothing of
    // his goes out under the new member's name, however long the box below stays open.
    AuthStr = auth;
    guard::TellUser([&] { TakeMember(name, remember); });
    inet::InstallCookies(cookies);
  }

  QPointer<TLoginForm> self(this);
  if (IsEmptyHTML(body)) {
    if (accepted)
      dialogs::MessageBox(rtl::Format("Добро пожаловать на форум, %s!"_cp, name),
                          dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONINFORMATION);
    else
      dialogs::MessageBox(S("Вход не выполнен: форум не принял имя или пароль."_cp), dialogs::ApplicationTitle(),
                          dialogs::MB_OK | dialogs::MB_ICONERROR);
  } else {
    ShowHtmlMsg(this, body, "Результат авторизации"_cp);
  }

  if (!accepted) {
    // A login in force stays as it was.
    if (self) SetModalResult(mrCancel);
    return;
  }
  try {
    // Unticked, a login remembered earlier is forgotten. The password is never kept.
    if (remember)
      GetGlobalProvider()->SaveLogin(name, auth);
    else
      GetGlobalProvider()->SaveLogin(std::string(), std::string());
  } catch (const std::exception& e) {
    dialogs::MessageBox(e.what(), dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
  }
  if (self) SetModalResult(mrOk);
}

void TLoginForm::DoRequestError(int code) {
  BitBtn1->setEnabled(true);
  dialogs::MessageBox(InternetErrorText(code, "Ошибка выполнения запроса на авторизацию."_cp),
                      dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
}

void TLoginForm::DoStatusUpdate(int status, int iData1, int iData2) {
  if (ForumClientForm) ForumClientForm->SetStatusMsg(GetStdStatusString(status, iData1, iData2));
}

// ------------------------------------------------------------------------- the command

namespace {

// What the main window does after the login window: a member let in (and taken by the window
// already) gets his profile and his windows; none logged in is shown as such.
void AfterLogin(bool ok) {
  TForumClientForm* f = ForumClientForm;
  if (!f) return;
  if (ok) {
    TJOXProvider* p = GetGlobalProvider();
    // A profile kept from a lookup made before the member joined holds nothing: asked again,
    // however often that lookup was tried. His posting key is computed from it.
    TUserData* me = p->UserList().UserData(_UserNick);
    if (me && me->RegistrationDate().empty()) me->ResetAttempts();
    if (!me || me->RegistrationDate().empty()) p->UserList().RequestUser(_UserNick, true);
    // The member's windows of his last run come back at every login, the first one of a run
    // too: the start reopened only what was saved while no one was logged in.
    f->InitUserSettings();
  } else if (AuthStr.empty()) {
    if (QLabel* panel0 = UserPanel(f)) panel0->setText(fromCp("Без регистрации"_cp));
    f->SetAuthState(asNone);
  }
}

}  // namespace

int ShowLoginForm(QWidget* owner) {
  auto form = std::make_unique<TLoginForm>(owner);
  QPointer<TLoginForm> guard(form.get());
  const int result = form->ShowModal();
  if (!guard) {
    (void)form.release();  // freed while shown, with its owner
    return mrCancel;
  }
  form.reset();
  AfterLogin(result == mrOk);
  if (TJOXProvider* p = GetGlobalProvider()) p->ParseSmileList();
  return result;
}

void RegisterLoginWindows() {
  ClientHooks().Login = [] { guard::TellUser([] { ShowLoginForm(ForumClientForm); }); };
  ClientHooks().Logout = [] {
    RunLogout(ForumClientForm);
    return false;  // over by now: the close goes on
  };
}
