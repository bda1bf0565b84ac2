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
#include <algorithm>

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

// "a=1; b=2" as name -> value pairs, in order.
std::vector<std::pair<std::string, std::string>> SplitCookieText(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    const std::size_t semi = text.find(';');
    std::string_view item = text.substr(0, semi);
    text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = rtl::Trim(item.substr(0, eq));
    if (!name.empty()) out.emplace_back(std::move(name), rtl::Trim(item.substr(eq + 1)));
  }
  return out;
}

std::string BaseAddress() { return GetUrlSet(false).BaseURL + "/"; }

}  // namespace

std::string CookieSnapshot() {
  std::string text;
  if (!inet::GetCookie(BaseAddress(), text)) return {};
  return text;
}

void RestoreCookies(std::string_view snapshot) {
  const auto before = SplitCookieText(snapshot);
  for (const auto& [name, value] : SplitCookieText(CookieSnapshot())) {
    const bool kept = std::any_of(before.begin(), before.end(), [&](const auto& c) { return c.first == name; });
    if (!kept) inet::SetCookie(BaseAddress(), name, "; expires=Thu, 01 Jan 1970 00:00:01 GMT; path=/");
  }
  for (const auto& [name, value] : before) inet::SetCookie(BaseAddress(), name, value + "; path=/");
}

}  // namespace login

std::string GetOneCookie(std::string_view name) {
  std::string text;
  if (!inet::GetCookie(GetUrlSet(false).BaseURL, text)) return {};
  return login::CookieLineFrom(text, name, login::InternetTime(std::time(nullptr) + 365 * 24 * 60 * 60));
}

std::string ExtractJOXCookie(std::string_view header) {
  std::string auth = login::CookiePieces(header);
  if (login::IsGuestLogin(auth)) auth = GetOneCookie("member_id") + GetOneCookie("pass_hash");
  return auth;
}

// ------------------------------------------------------------------------- the window

namespace {
std::string S(std::string_view s) { return std::string(s); }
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
  edName->setFocus();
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
  fCookiesBefore = login::CookieSnapshot();
  BitBtn1->setEnabled(false);
  try {
    // The body is copied by the tool; the form (and the password in it) goes with this call.
    fSend.Post(*fHttp, this, GetUrlSet(false).LoginURL, form,
               [this](std::string body) { DoRequestCompleted(body, fHttp->HttpHeader()); },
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

void TLoginForm::DoRequestCompleted(const std::string& body, const std::string& headers) {
  fName = toCp(edName->text());
  BitBtn1->setEnabled(true);
  const std::string auth = ExtractJOXCookie(headers);
  // Only a member id counts as a login: the guest identity or no id at all is a refusal,
  // whatever page came with it.
  const bool accepted = login::IsMemberLogin(auth);
  // The requests that follow go with the session in force, not the reply's guest cookies.
  if (!accepted) login::RestoreCookies(fCookiesBefore);

  QPointer<TLoginForm> self(this);
  if (IsEmptyHTML(body)) {
    if (accepted)
      dialogs::MessageBox(rtl::Format("Добро пожаловать на форум, %s!"_cp, fName),
                          dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONINFORMATION);
    else
      dialogs::MessageBox(S("Вход не выполнен: форум не принял имя или пароль."_cp), dialogs::ApplicationTitle(),
                          dialogs::MB_OK | dialogs::MB_ICONERROR);
  } else {
    ShowHtmlMsg(this, body, "Результат авторизации"_cp);
  }
  if (!self) return;

  if (!accepted) {
    // A login in force stays as it was.
    SetModalResult(mrCancel);
    return;
  }
  AuthStr = auth;
  try {
    // Unticked, a login remembered earlier is forgotten. The password is never kept.
    if (Remember())
      GetGlobalProvider()->SaveLogin(fName, auth);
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

// What the main window takes from a login: its user panel, the user, the login state and the
// user's home folder.
void TakeLogin(bool ok, const std::string& name, bool remember) {
  TForumClientForm* f = ForumClientForm;
  if (!f) return;
  QLabel* panel0 = f->StatusBar() ? f->StatusBar()->findChild<QLabel*>(QStringLiteral("Panel0")) : nullptr;
  if (ok) {
    if (panel0) panel0->setText(fromCp(name));
    _UserNick = name;
    f->SetAuthState(remember ? asPermanentAuth : asTempAuth);
    _UserId = login::MemberIdOf(AuthStr);
    TJOXProvider* p = GetGlobalProvider();
    p->InitUser(_UserId);
    // The news tree lives in the home folder that has just changed.
    if (ForumUpdateForm) ForumUpdateForm->UserChanged();
    if (!p->UserList().UserData(_UserNick)) p->UserList().RequestUser(_UserNick, true);
    // The member's windows of his last run come back at every login, the first one of a run
    // too: the start reopened only what was saved while no one was logged in.
    f->InitUserSettings();
  } else if (AuthStr.empty()) {
    if (panel0) panel0->setText(fromCp("Без регистрации"_cp));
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
  const std::string name = form->UserName();
  const bool remember = form->Remember();
  form.reset();
  TakeLogin(result == mrOk, name, remember);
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
