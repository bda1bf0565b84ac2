/*
 * Shows one forum member's profile as an HTML page in a modal window. The userdata helpers turn a
 * TUserData into that page: captions come from a fixed table, an avatar appears only if its file
 * is in the program's avatar folder, and values are escaped except for their <br> breaks. ShowUser
 * gets the member from the global user list and shows a profile kept on disk if none is in memory.
 * It then waits for the list's OnProfileLoaded callback, or for a 250 ms timer to see the request
 * leave the queue, and rebuilds the page either way. The shared fAlive flag lets a late callback
 * skip a window that is being destroyed.
 */
#include "ui/FormUserData.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "engine/FileUtil.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXParse.h"
#include "engine/JOXTypes.h"
#include "engine/JoxProviderDM.h"
#include "engine/UserList.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/Rtl.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Shell.h"
#include "ui/ClientForm.h"
#include "ui/Dialogs.h"
#include "ui/WaitUtil.h"
#include "viewer/HtmlPane.h"

// Empty until set elsewhere. The constructor reads it once to enable N3, so a hook set later is
// picked up only by a form built afterwards; N3Click checks it again before calling.
std::function<void(const std::string& sNick, const std::string& sTitle)> gWritePrivateMessageHook;

namespace userdata {

namespace {

struct TNameCaption {
  std::string_view name;
  std::string_view caption;
};
// Searched in order by GetPropertyName, so the first entry with a matching name wins.
constexpr TNameCaption sNameTable[] = {
    {"User", "Участник:"_cp},
    {"UserID", "Идентификатор:"_cp},
    {"User group", "Группа:"_cp},
    {"User group id", "Идентификатор группы"_cp},
    {"User title", "Статус:"_cp},
    {"Total posts", "Всего сообщений:"_cp},
    {"User ICQ", "ICQ:"_cp},
    {"Time zone", "Часовой пояс:"_cp},
    {"Birthday", "Дата рождения:"_cp},
    {"Location", "Проживает:"_cp},
    {"Sex", "Пол:"_cp},
    {"Last post", "Последнее сообщение:"_cp},
};

}  // namespace

// The match is exact and case-sensitive. For example, "Total posts" gives its table caption, while
// "Homepage", which is not in the table, comes back unchanged.
std::string GetPropertyName(std::string_view name) {
  for (const auto& e : sNameTable)
    if (e.name == name) return std::string(e.caption);
  return std::string(name);
}

std::string GetAvatarStr(const TUserData& user) {
  // Any one of the three signs of a missing avatar leaves the avatar cell empty.
  if (user.AvatarID().empty() || user.AvatarID() == "noavatar" || user.Avatar().empty()) return {};
  const std::string path = ExpandPathBase(user.Avatar());
  // Only a picture of the program's own avatar folder is shown.
  if (path.empty() || !files::IsInside(path, ExpandPathBase("profile\\avatar"))) return {};
  // The path is escaped because it goes inside an attribute. The trailing non-breaking spaces keep
  // the picture apart from the nick cell.
  return rtl::Format("<img src=\"%s\"> &nbsp;&nbsp;&nbsp;", HtmlEscape(path));
}

std::string ProfileValueToHTML(std::string_view value) {
  // The server marks line breaks with <br> (stored from its <nl>) and sends entities; any
  // other markup in a member's own fields is shown as text.
  std::string out;
  std::size_t start = 0;
  // For "a<br>b": find returns 1, "a" is decoded and escaped, "<br>" is appended and start becomes
  // 5. The next find returns npos, and substr(5, npos) takes "b" to the end.
  for (;;) {
    const std::size_t br = value.find("<br>", start);
    // Entities are decoded to visible text first and escaped afterwards, so a literal "<" sent by
    // the server shows as a character and is not read as markup.
    out += HtmlEscape(HTMLString2Visible(value.substr(start, br == std::string_view::npos ? br : br - start)));
    if (br == std::string_view::npos) break;
    out += "<br>";
    start = br + 4;
  }
  return out;
}

// The page has one header row with the avatar and nick, one row per property in the user's own
// order, and an optional registration row at the end.
std::string BuildProfilePage(const TUserData& user) {
  std::string s;
  s += "<HTML><BODY>";
  s += "<TABLE border=\"0\" cellspacing=\"2\" cellpadding=\"2\">";
  s += "<TR><TD>";
  s += GetAvatarStr(user);
  s += "</TD><TD align=\"center\"><H4>";
  s += HtmlEscape(user.NikName());
  s += "</H4></TD></TR>";
  for (int i = 0; i < user.PropCount(); ++i) {
    const std::string name = user.PropName(i);
    s += "<TR><TD>" + HtmlEscape(GetPropertyName(name)) + "</TD>";
    s += "<TD>" + ProfileValueToHTML(user.PropValue(name)) + "</TD></TR>";
  }
  // The row appears only when a registration timestamp is stored; the stamp is converted to a
  // readable date before it is escaped.
  if (!user.RegistrationDate().empty()) {
    s += "<TR><TD>";
    s += "Дата регистрации:"_cp;
    s += "</TD><TD>" + HtmlEscape(StrTimeStampToDateTimeStr(user.RegistrationDate())) + "</TD></TR>";
  }
  s += "</TABLE></BODY></HTML>";
  return s;
}

}  // namespace userdata

TUserDataForm::TUserDataForm(QWidget* owner) : TFlexForm(owner) {
  setObjectName("UserDataForm");
  setWindowTitle(fromCp("Участник форума"_cp));
  resize(420, 360);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  fMenu = new QMenuBar(this);
  QMenu* menu = fMenu->addMenu(fromCp("Участник форума"_cp));
  N2 = menu->addAction(fromCp("Открыть профиль в броузере"_cp));
  N3 = menu->addAction(fromCp("Отправить приватное сообщение"_cp));
  // The command is disabled if no hook is set when the form is built.
  N3->setEnabled(static_cast<bool>(gWritePrivateMessageHook));
  // Each menu, copy and timer handler runs inside guard::TellUser.
  connect(N2, &QAction::triggered, this, [this] { guard::TellUser([this] { N2Click(); }); });
  connect(N3, &QAction::triggered, this, [this] { guard::TellUser([this] { N3Click(); }); });
  lay->setMenuBar(fMenu);
  html = new THtmlPane(this);
  lay->addWidget(html);
  // Shortcuts: the viewer takes every key that reaches it.
  auto* copy = new QAction(this);
  // Ctrl+C and Ctrl+Insert both copy. The window-wide context lets these shortcuts fire while
  // focus is inside the viewer.
  copy->setShortcuts({QKeySequence(QKeySequence::Copy), QKeySequence(Qt::CTRL | Qt::Key_Insert)});
  copy->setShortcutContext(Qt::WindowShortcut);
  connect(copy, &QAction::triggered, this, [this] { guard::TellUser([this] { html->CopyToClipboard(); }); });
  addAction(copy);
  // A modal window with no buttons: Escape is the keyboard's way out.
  auto* leave = new QAction(this);
  leave->setShortcut(QKeySequence(Qt::Key_Escape));
  leave->setShortcutContext(Qt::WindowShortcut);
  connect(leave, &QAction::triggered, this, [this] { close(); });
  addAction(leave);
  // The timer is created stopped. Only ShowUser starts it, and only when the profile is still
  // pending.
  fWatch = new QTimer(this);
  fWatch->setInterval(250);
  connect(fWatch, &QTimer::timeout, this, [this] { guard::TellUser([this] { WatchTick(); }); });
}

TUserDataForm::~TUserDataForm() {
  *fAlive = false;
  fWait.reset();
  // Removes the callback that ShowUser installed, so the list no longer calls into this form.
  if (TJOXProvider* p = GetGlobalProvider()) p->UserList().OnProfileLoaded = nullptr;
}

void TUserDataForm::ShowUser(const std::string& sNick) {
  TUserList& users = GetGlobalProvider()->UserList();
  // The returned object belongs to the list; the form only keeps the pointer.
  fUserData = users.RequestUser(sNick, true);
  // A profile kept on disk shows at once: offline, or when the request fails, it is all
  // there is.
  if (fUserData->PropCount() == 0) fUserData->LoadProfile();
  if (ProfilePending()) {
    fWait = std::make_unique<TWaitCursor>(std::initializer_list<QWidget*>{html, this});
    fWatch->start();
  }
  // The lambda holds a weak reference to the flag. Once the form is gone or has cleared the flag,
  // the handler is skipped.
  std::weak_ptr<bool> alive = fAlive;
  users.OnProfileLoaded = [this, alive](TUserList* Sender, TUserData* user) {
    if (auto a = alive.lock(); a && *a) ProfileLoadedHandler(Sender, user);
  };
  // The page is built at once from whatever is known, so the window has content before any server
  // answer arrives.
  LoadToForm();
}

void TUserDataForm::LoadToForm() {
  if (!fUserData) return;
  fPage = userdata::BuildProfilePage(*fUserData);
  html->LoadFromString(fPage);
}

void TUserDataForm::ProfileLoadedHandler(TUserList*, TUserData* user) {
  // The list reports every loaded profile; profiles of other members are ignored here.
  if (user != fUserData) return;
  fWait.reset();
  fWatch->stop();
  LoadToForm();
}

bool TUserDataForm::ProfilePending() const {
  // When working offline, nothing counts as pending. Otherwise the check compares pointers with
  // the list's current request and with each queued entry.
  if (!fUserData || _gWorkOffline) return false;
  TUserList& users = GetGlobalProvider()->UserList();
  if (users.RequestItem() == fUserData) return true;
  for (int i = 0; i < users.QueueCount(); ++i)
    if (users.Queued(i) == fUserData) return true;
  return false;
}

void TUserDataForm::WatchTick() {
  if (ProfilePending()) return;
  // The request is over without a profile (a failure, or offline now): what is known stays.
  fWatch->stop();
  fWait.reset();
  LoadToForm();
}

void TUserDataForm::N2Click() {
  // Without a user ID there is no profile address, so the command does nothing.
  if (!fUserData || fUserData->userID().empty()) return;
  dialogs::OpenUrl(rtl::Format("%s?s=&showuser=%s", GetUrlSet(false).ReplyURL, fUserData->userID()));
}

void TUserDataForm::N3Click() {
  if (!fUserData || !gWritePrivateMessageHook) return;
  const std::string nick = fUserData->NikName();
  // The hook may open a window and run events that destroy this form. In that case QPointer goes
  // null and close is skipped.
  QPointer<TUserDataForm> self(this);
  // An empty title opens the message window without a "Re:" subject.
  gWritePrivateMessageHook(nick, {});
  if (self) close();
}

void ShowUser(const std::string& sNick) {
  // The form lives on the stack and is destroyed when ShowModal returns; its destructor unhooks
  // the callback.
  TUserDataForm form(ForumClientForm);
  form.ShowUser(sNick);
  form.ShowModal();
}
