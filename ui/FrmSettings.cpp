/*
 * Provides the settings dialog of the forum client. The constructor builds six tabs of controls
 * with their defaults, FormShow fills them from the globals and the provider, and btnOkClick
 * writes them back. ShowSettings builds the form, calls FormShow before ShowModal, and returns the
 * modal result. "Принять" sets mrOk only when btnOkClick returns true, so a refused change keeps
 * the dialog open. btnOkClick copies the live settings into a TSettingsState, overlays the control
 * values, then applies and saves them; if applying or saving throws, it applies and saves the copy
 * again. RegisterSettingsWindows puts the settings, about and member-profile windows into the
 * client's hooks.
 */
#include "ui/FrmSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <exception>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXPersonalSettings.h"
#include "engine/JoxProviderDM.h"
#include "engine/PMTools.h"
#include "engine/UserList.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/Rtl.h"
#include "platform/qt/QtText.h"
#include "ui/ClientForm.h"
#include "ui/Dialogs.h"
#include "ui/FormAbout.h"
#include "ui/FormUserData.h"

namespace settings {

// The text is trimmed and then parsed; empty or non-numeric text gives the fallback. For example,
// " 12 " gives 12, and "abc" with fallback 30 gives 30.
int FieldValue(std::string_view text, int fallback) { return rtl::StrToIntDef(rtl::Trim(text), fallback); }

// An empty choice, meaning no combo item is selected, gives 50. "40" gives 40, and text that will
// not parse also gives 50.
int MessagesOnPageOf(std::string_view chosen) { return chosen.empty() ? 50 : FieldValue(chosen, 50); }

// Returns milliseconds, or -1 to mean no automatic check. For example, checked with "20" gives
// 1200000, while unchecked, a negative number or unparsable text gives -1. FormShow reads -1 back
// as an unchecked box.
int PMIntervalOf(bool checked, std::string_view minutes) {
  if (!checked) return -1;
  const int m = FieldValue(minutes, -1);
  if (m < 0) return -1;
  return m * 60000;
}

}  // namespace settings

namespace {

// The box starts unchecked and is added to the layout at once, so boxes appear in the order these
// calls are made.
QCheckBox* Check(QWidget* parent, QLayout* lay, std::string_view caption, const char* name) {
  auto* c = new QCheckBox(fromCp(caption), parent);
  c->setObjectName(name);
  lay->addWidget(c);
  return c;
}

QSpinBox* Spin(QWidget* parent, int lo, int hi, int design, const char* name) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(lo, hi);
  // The value is set after the range, so a design value outside [lo, hi] is clamped into it.
  s->setValue(design);
  return s;
}

// "caption [spin] unit" on one row.
void SpinRow(QWidget* parent, QVBoxLayout* lay, std::string_view caption, QSpinBox* spin, std::string_view unit) {
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(fromCp(caption), parent));
  row->addWidget(spin);
  row->addWidget(new QLabel(fromCp(unit), parent));
  // The stretch keeps caption, spin and unit packed to the left of the row.
  row->addStretch();
  lay->addLayout(row);
}

}  // namespace

TFormSettings::TFormSettings(QWidget* owner) : TFlexForm(owner) {
  setObjectName("FormSettings");
  setWindowTitle(fromCp("Настройки"_cp));
  // A fixed-size window: the layout decides its size and the user cannot resize it.
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
  auto* top = new QVBoxLayout(this);
  PageControl1 = new QTabWidget(this);
  // All six tab captions stay on the bar instead of scrolling, which can widen the dialog.
  PageControl1->setUsesScrollButtons(false);
  top->addWidget(PageControl1);

  // ---- connection ----
  {
    auto* page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    cbUseProxy = Check(page, lay, "Использовать прокси-сервер"_cp, "cbUseProxy");
    auto* form = new QFormLayout;
    edProxyUrl = new QLineEdit(page);
    edProxyUrl->setObjectName("edProxyUrl");
    edProxyPort = new QLineEdit(page);
    edProxyPort->setObjectName("edProxyPort");
    form->addRow(fromCp("Адрес прокси-сервера:"_cp), edProxyUrl);
    form->addRow(fromCp("Порт:"_cp), edProxyPort);
    lay->addLayout(form);
    gbProxyAuth = new QGroupBox(fromCp("Параметры авторизации (прокси):"_cp), page);
    auto* auth = new QFormLayout(gbProxyAuth);
    edProxyUser = new QLineEdit(gbProxyAuth);
    edProxyUser->setObjectName("edProxyUser");
    edPassword = new QLineEdit(gbProxyAuth);
    edPassword->setObjectName("edPassword");
    // The proxy password is typed masked.
    edPassword->setEchoMode(QLineEdit::Password);
    auth->addRow(fromCp("Имя пользователя:"_cp), edProxyUser);
    auth->addRow(fromCp("Пароль:"_cp), edPassword);
    lay->addWidget(gbProxyAuth);
    lay->addStretch();
    PageControl1->addTab(page, fromCp("Соединение"_cp));
    // clicked fires only on user action, not on setChecked. FormShow therefore calls
    // cbUseProxyClick itself when the box ends up unchecked.
    connect(cbUseProxy, &QCheckBox::clicked, this, [this] { cbUseProxyClick(); });
  }
  // ---- other ----
  {
    auto* page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    // The ranges are 1–30 days for the profile refresh, 10–150 days for the cache period, and 3–60
    // minutes for the news list.
    edUpdateInterval = Spin(page, 1, 30, 1, "edUpdateInterval");
    SpinRow(page, lay, "Обновлять профили форумчан  через:"_cp, edUpdateInterval, "дней"_cp);
    edCachePeriod = Spin(page, 10, 150, 30, "edCachePeriod");
    SpinRow(page, lay, "Хранить полученные данные не более:"_cp, edCachePeriod, "дней"_cp);
    cbNeedClearCache = Check(page, lay, "Удалять устаревшие данные"_cp, "cbNeedClearCache");
    cbNeedClearCache->setChecked(true);
    edNewsInterval = Spin(page, 3, 60, 3, "edNewsInterval");
    SpinRow(page, lay, "Обновлять список новостей через:"_cp, edNewsInterval, "мин."_cp);
    cbMinimizeToTray = Check(page, lay, "Сворачивать программу в трей"_cp, "cbMinimizeToTray");
    cbConfirmExit = Check(page, lay, "Спрашивать разрешение закрыть программу"_cp, "cbConfirmExit");
    cbConfirmExit->setChecked(true);
    lay->addStretch();
    PageControl1->addTab(page, fromCp("Прочие"_cp));
  }
  // ---- private messages ----
  {
    auto* page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    cbCheckPMNews =
        Check(page, lay, "Автоматически проверять наличие новых приватных сообщений"_cp, "cbCheckPMNews");
    cbCheckPMNews->setChecked(true);
    // Allows 5–1000 minutes; 20 stays in the box when FormShow finds the check switched off.
    edtPMInterval = Spin(page, 5, 1000, 20, "edtPMInterval");
    SpinRow(page, lay, "Проверять каждые "_cp, edtPMInterval, "минут."_cp);
    cbLeaveOnServer = Check(page, lay, "Оставлять копию сообщения на сервере"_cp, "cbLeaveOnServer");
    cbLeaveOnServer->setChecked(true);
    lay->addWidget(new QLabel(fromCp("Звуковой файл для оповещения о новых сообщениях:"_cp), page));
    auto* row = new QHBoxLayout;
    edtSoundFile = new QLineEdit(page);
    edtSoundFile->setObjectName("edtSoundFile");
    btnBrowse = new QPushButton("...", page);
    btnBrowse->setObjectName("btnBrowse");
    row->addWidget(edtSoundFile);
    row->addWidget(btnBrowse);
    lay->addLayout(row);
    lay->addStretch();
    PageControl1->addTab(page, fromCp("Приватные сообщения"_cp));
    connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
  }
  // ---- spelling ----
  {
    auto* page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    cbCheckSpellingOnSend =
        Check(page, lay, "Проверять орфографию при отправке сообщения"_cp, "cbCheckSpellingOnSend");
    lay->addStretch();
    PageControl1->addTab(page, fromCp("Орфография"_cp));
  }
  // ---- loading ----
  {
    auto* page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    cbLoadImages = Check(page, lay, "Загружать картинки"_cp, "cbLoadImages");
    cbLoadAvatar = Check(page, lay, "Загружать аватары"_cp, "cbLoadAvatar");
    cbScaleAvatar = Check(page, lay, "Масштабировать аватар"_cp, "cbScaleAvatar");
    cbShowAvatars = Check(page, lay, "Показывать аватары"_cp, "cbShowAvatars");
    const QString hint = fromCp("Принудительно изменять размер аватара на 90 точек по вертикали"_cp);
    cbScaleAvatar->setToolTip(hint);
    cbShowAvatars->setToolTip(hint);
    // These defaults are overwritten by FormShow before the dialog is shown.
    for (QCheckBox* c : {cbLoadImages, cbLoadAvatar, cbScaleAvatar, cbShowAvatars}) c->setChecked(true);
    cbRestoreThreads = Check(page, lay, "Восстанавливать список ранее открытых тем"_cp, "cbRestoreThreads");
    cbRestoreForums = Check(page, lay, "Восстанавливать список ранее открытых форумов"_cp, "cbRestoreForums");
    cbOpenNews = Check(page, lay, "Открывать список новостей при запуске программы"_cp, "cbOpenNews");
    cbOpenForumList = Check(page, lay, "Открывать список форумов при запуске программы"_cp, "cbOpenForumList");
    lay->addStretch();
    PageControl1->addTab(page, fromCp("Загрузка"_cp));
  }
  // ---- thread reading ----
  {
    auto* page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(fromCp("Число сообщений на странице темы:"_cp), page));
    cbPostsOnPage = new QComboBox(page);
    cbPostsOnPage->setObjectName("cbPostsOnPage");
    // Only these five values can be chosen. For any other stored value, FormShow's findText gives
    // -1 and leaves no selection, which btnOkClick then saves as 50.
    cbPostsOnPage->addItems({"20", "30", "40", "50", "60"});
    row->addWidget(cbPostsOnPage);
    row->addStretch();
    lay->addLayout(row);
    cbNeedSubscribe = Check(page, lay, "Подписываться на каждую тему, в которую вы пишете"_cp, "cbNeedSubscribe");
    cbReadAhead = Check(page, lay, "Упреждающее чтение темы"_cp, "cbReadAhead");
    lay->addStretch();
    PageControl1->addTab(page, fromCp("Чтение треда"_cp));
  }

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOk = new QPushButton(fromCp("Принять"_cp), this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  BitBtn2 = new QPushButton(fromCp("Отмена"_cp), this);
  BitBtn2->setObjectName("BitBtn2");
  // As in a dialog: Enter on a focused button presses that button (keyPressEvent below gives
  // Enter anywhere else to "Принять").
  for (QPushButton* b : {btnOk, BitBtn2, btnBrowse}) b->setAutoDefault(true);
  buttons->addWidget(btnOk);
  buttons->addWidget(BitBtn2);
  top->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, [this] {
    // A false return leaves the dialog open, so the user can correct the value or cancel.
    if (btnOkClick()) SetModalResult(mrOk);
  });
  // Cancel leaves every global untouched.
  connect(BitBtn2, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
}

TFormSettings::~TFormSettings() = default;

// "Принять" is the dialog's default button and "Отмена" its cancel button: Enter and Esc press
// them, as a user of any dialog expects.
void TFormSettings::keyPressEvent(QKeyEvent* e) {
  // Only a plain Esc cancels. Enter is taken with no modifier or with only the keypad modifier, so
  // numeric-keypad Enter also accepts; any other key goes to the base class.
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    BitBtn2->click();
    return;
  }
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !(e->modifiers() & ~Qt::KeypadModifier)) {
    btnOk->click();
    return;
  }
  TFlexForm::keyPressEvent(e);
}

void TFormSettings::showEvent(QShowEvent* e) {
  TFlexForm::showEvent(e);
  // The base class handles the show first; then the dialog is centred on the screen it is on, each
  // time it is shown.
  if (QScreen* s = screen()) move(s->geometry().center() - rect().center());
}

// Reads the live settings into the controls; it must run before ShowModal, or the constructor's
// defaults are shown instead.
void TFormSettings::FormShow() {
  TJOXProvider* provider = GetGlobalProvider();
  cbLoadImages->setChecked(LoadImages);
  cbLoadAvatar->setChecked(LoadAvatar);
  cbScaleAvatar->setChecked(_gResizeAvatar);
  cbShowAvatars->setChecked(_gShowAvatar);
  cbCheckSpellingOnSend->setChecked(_gCheckSpellingOnSend);
  cbMinimizeToTray->setChecked(_gMoveToTray);
  cbConfirmExit->setChecked(_gConfirmExit);
  cbOpenNews->setChecked(provider->OpenNewsOnStart());
  cbOpenForumList->setChecked(provider->OpenForumListOnStart());
  cbRestoreThreads->setChecked(bNeedRestoreThreads);
  cbRestoreForums->setChecked(bNeedRestoreForums);
  cbNeedClearCache->setChecked(bClearCache);
  edUpdateInterval->setValue(iUpdateInterval);
  edCachePeriod->setValue(nCachePeriod);
  cbPostsOnPage->setCurrentIndex(cbPostsOnPage->findText(QString::number(nMessagesOnPage)));
  // The provider keeps milliseconds; for example, 180000 shows as 3. The spin clamps the result
  // into 3–60.
  edNewsInterval->setValue(static_cast<int>(provider->UpdateInterval() / 60000));

  edProxyUrl->setText(fromCp(_GlobalProxy.sProxyURL));
  edProxyPort->setText(QString::number(_GlobalProxy.iProxyPort));
  edProxyUser->setText(fromCp(_GlobalProxy.sProxyUser));
  edPassword->setText(fromCp(_GlobalProxy.sProxyPassword));
  // The proxy counts as on only when a URL is stored. When it is off, cbUseProxyClick disables and
  // clears all four fields, including the port text just filled.
  cbUseProxy->setChecked(!_GlobalProxy.sProxyURL.empty());
  if (!cbUseProxy->isChecked()) cbUseProxyClick();

  cbCheckPMNews->setChecked(_gPMSettings.iUpdateInterval != -1);
  // Turns milliseconds into minutes; for example, 1200000 becomes 20.
  if (cbCheckPMNews->isChecked()) edtPMInterval->setValue(_gPMSettings.iUpdateInterval / 60000);
  cbLeaveOnServer->setChecked(_gPMSettings.bLeaveMsgOnServer);
  edtSoundFile->setText(fromCp(_gPMSettings.sSoundFile));
  cbNeedSubscribe->setChecked(provider->PersonalSettings().NeedSubscribe());
  cbReadAhead->setChecked(provider->PersonalSettings().NeedReadAhead());
}

void TFormSettings::cbUseProxyClick() {
  const bool on = cbUseProxy->isChecked();
  edProxyUrl->setEnabled(on);
  edProxyPort->setEnabled(on);
  gbProxyAuth->setEnabled(on);
  // Unchecking clears the fields, so btnOkClick then saves an empty URL, which FormShow next time
  // reads back as "no proxy".
  if (!on) {
    edProxyUrl->clear();
    edProxyPort->clear();
    edProxyUser->clear();
    edPassword->clear();
  }
}

void TFormSettings::btnBrowseClick() {
  dialogs::FileRequest req;
  req.filter = "Sound files (*.wav)|*.wav|All files (*.*)|*.*";
  req.fileName = toCp(edtSoundFile->text());
  std::string name;
  // The field changes only when the file dialog is confirmed; its current text is offered as the
  // starting name.
  if (dialogs::Current().OpenFile(req, name)) edtSoundFile->setText(fromCp(name));
}

namespace {

// Everything "Принять" changes, so that a refused or failed change can be undone whole.
struct TSettingsState {
  // Capture fills these members with aggregate initialisation in declaration order, so reordering
  // the members would silently pair values with the wrong fields.
  bool loadImages, loadAvatar, resizeAvatar, showAvatar, checkSpelling, moveToTray, confirmExit;
  bool openNews, openForumList, needSubscribe, readAhead;
  // updateInterval holds days for the profile refresh. userListInterval is the user list's own
  // copy of that value, set to the same number by btnOkClick.
  int updateInterval, userListInterval;
  bool restoreThreads, restoreForums;
  int cachePeriod;
  bool clearCache;
  int messagesOnPage;
  TProxySettings proxy;
  TPMSettings pm;
  // Stored in milliseconds, like the provider's UpdateInterval.
  uint32_t newsInterval;

  static TSettingsState Capture(TJOXProvider& p) {
    return {LoadImages, LoadAvatar, _gResizeAvatar, _gShowAvatar, _gCheckSpellingOnSend, _gMoveToTray,
            _gConfirmExit, p.OpenNewsOnStart(), p.OpenForumListOnStart(), p.PersonalSettings().NeedSubscribe(),
            p.PersonalSettings().NeedReadAhead(), iUpdateInterval, p.UserList().UpdateInterval(),
            bNeedRestoreThreads, bNeedRestoreForums, nCachePeriod, bClearCache, nMessagesOnPage, _GlobalProxy,
            _gPMSettings, p.UpdateInterval()};
  }
  // Sets the globals; the settings that are written at once are written.
  void Apply(TJOXProvider& p) const {
    LoadImages = loadImages;
    LoadAvatar = loadAvatar;
    _gResizeAvatar = resizeAvatar;
    _gShowAvatar = showAvatar;
    _gCheckSpellingOnSend = checkSpelling;
    _gMoveToTray = moveToTray;
    _gConfirmExit = confirmExit;
    p.SetOpenNewsOnStart(openNews);
    p.SetOpenForumListOnStart(openForumList);
    p.PersonalSettings().SetNeedSubscribe(needSubscribe);
    p.PersonalSettings().SetNeedReadAhead(readAhead);
    iUpdateInterval = updateInterval;
    p.UserList().SetUpdateInterval(userListInterval);
    bNeedRestoreThreads = restoreThreads;
    bNeedRestoreForums = restoreForums;
    nCachePeriod = cachePeriod;
    bClearCache = clearCache;
    nMessagesOnPage = messagesOnPage;
    _GlobalProxy = proxy;
    _gPMSettings = pm;
    p.SetUpdateInterval(newsInterval);
  }
  // Takes no state because it writes the globals and the provider as Apply left them: the PM
  // settings, the provider settings, and the personal settings in the home folder.
  static void Save(TJOXProvider& p) {
    SavePMSettings();
    p.SaveSettings();
    p.PersonalSettings().SaveSettings(_gHomeDir());
  }
};

}  // namespace

bool TFormSettings::btnOkClick() {
  TJOXProvider* provider = GetGlobalProvider();
  // The old values are captured before anything changes, so they can be put back. after starts as
  // a copy, so any field not read from a control keeps its current value.
  const TSettingsState before = TSettingsState::Capture(*provider);
  TSettingsState after = before;
  after.loadImages = cbLoadImages->isChecked();
  after.loadAvatar = cbLoadAvatar->isChecked();
  after.resizeAvatar = cbScaleAvatar->isChecked();
  after.showAvatar = cbShowAvatars->isChecked();
  after.checkSpelling = cbCheckSpellingOnSend->isChecked();
  after.moveToTray = cbMinimizeToTray->isChecked();
  after.confirmExit = cbConfirmExit->isChecked();
  after.openNews = cbOpenNews->isChecked();
  after.openForumList = cbOpenForumList->isChecked();
  after.needSubscribe = cbNeedSubscribe->isChecked();
  after.readAhead = cbReadAhead->isChecked();

  // cleanText drops the spin's prefix and suffix. The fallback of 2 is used only if that text will
  // not parse.
  after.updateInterval = settings::FieldValue(toCp(edUpdateInterval->cleanText()), 2);
  after.userListInterval = after.updateInterval;
  after.restoreThreads = cbRestoreThreads->isChecked();
  after.restoreForums = cbRestoreForums->isChecked();
  after.cachePeriod = settings::FieldValue(toCp(edCachePeriod->cleanText()), 30);
  after.clearCache = cbNeedClearCache->isChecked();
  // No selection (index -1) is passed as empty text, which gives 50.
  after.messagesOnPage =
      settings::MessagesOnPageOf(cbPostsOnPage->currentIndex() < 0 ? "" : toCp(cbPostsOnPage->currentText()));

  after.proxy.sProxyURL = toCp(edProxyUrl->text());
  // An empty port, as left by unchecking the proxy, or text that will not parse becomes 0.
  after.proxy.iProxyPort = settings::FieldValue(toCp(edProxyPort->text()), 0);
  after.proxy.sProxyUser = toCp(edProxyUser->text());
  after.proxy.sProxyPassword = toCp(edPassword->text());
  const TProxySettings& old = before.proxy;
  // Compared with the captured values only to decide whether to show the restart notice after a
  // successful save.
  const bool proxyChanged = after.proxy.sProxyURL != old.sProxyURL || after.proxy.iProxyPort != old.iProxyPort ||
                            after.proxy.sProxyUser != old.sProxyUser ||
                            after.proxy.sProxyPassword != old.sProxyPassword;

  after.pm.iUpdateInterval = settings::PMIntervalOf(cbCheckPMNews->isChecked(), toCp(edtPMInterval->cleanText()));
  after.pm.bLeaveMsgOnServer = cbLeaveOnServer->isChecked();
  // An emptied field switches the sound off; a file that does not exist keeps the old one.
  const std::string sound = toCp(edtSoundFile->text());
  if (sound.empty())
    after.pm.sSoundFile.clear();
  else if (files::FileExists(sound))
    after.pm.sSoundFile = sound;

  // Minutes become milliseconds; for example, "3" gives 180000. Text that will not parse falls
  // back to 3 minutes.
  after.newsInterval = static_cast<uint32_t>(settings::FieldValue(toCp(edNewsInterval->cleanText()), 3)) * 60000u;

  // All or nothing: what the configuration cannot keep is refused before anything changes,
  // and a save that fails puts every setting back.
  auto refuse = [](const std::exception& e) {
    // Shows the error text and returns false, so "Принять" does not close the dialog.
    dialogs::MessageBox(e.what(), dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
    return false;
  };
  try {
    (void)EncryptPwd(after.proxy.sProxyPassword);
  } catch (const std::exception& e) {
    return refuse(e);
  }
  try {
    // Apply and Save form one step: an exception from either sends control to the rollback below.
    after.Apply(*provider);
    TSettingsState::Save(*provider);
  } catch (const std::exception& e) {
    try {
      // The rollback runs in its own try, so a second failure is swallowed and the user sees the
      // first error.
      before.Apply(*provider);
      TSettingsState::Save(*provider);
    } catch (...) {
      // The files keep what they could; the session runs with the settings it had.
    }
    return refuse(e);
  }
  // Shown only after a successful save, so a refused change never shows it.
  if (proxyChanged)
    dialogs::MessageBox(std::string("Настройки Прокси-сервера вступят в силу только после перезапуска программы."_cp),
                        dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONINFORMATION);
  // Sent only when the main window exists, to tell it that the settings have changed.
  if (ForumClientForm) messages::SendMessage(ForumClientForm->Handle(), CM_PMLISTUPDATED, luNewSettings, 0);
  return true;
}

int ShowSettings(QWidget* owner) {
  // The form lives on the stack, so it is freed when the modal loop ends.
  TFormSettings form(owner);
  form.FormShow();
  return form.ShowModal();
}

void RegisterSettingsWindows() {
  ClientHooks().OpenSettings = [] { ShowSettings(ForumClientForm); };
  ClientHooks().About = [] { ShowAboutBox(ForumClientForm); };
  // The profile hook calls the free ShowUser from FormUserData, which shows the profile modally.
  ClientHooks().ShowUser = [](const std::string& sNick) { ShowUser(sNick); };
}
