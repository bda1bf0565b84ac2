/*
 * A window for starting a new forum topic, with an optional poll, plus the plain checks and form
 * building in `newtopic` that it relies on. A click on send first goes through `CheckTopic`, and a
 * failing check shows its text and moves focus to the field at fault. `DoPostReply` then waits for
 * the HTTP channel, refuses to hand over another member's text, gathers a `TTopicInput` and posts
 * the fields built by `TopicFormFields`. `OnPostSent` reads the new thread from the answer with
 * `NewTopicOf`, records it and closes the window, while a refusal or a network error re-enables
 * the button and gives the text back. `UnsentText` reports the held work until `fCreated` is set.
 */
#include "ui/FormPostEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTextCursor>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "engine/HTTPTools.h"
#include "engine/HTTPUtil.h"
#include "engine/FileUtil.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXParse.h"
#include "engine/JoxProviderDM.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/Rtl.h"
#include "platform/qt/QtText.h"
#include "ui/Dialogs.h"
#include "ui/FormForumView.h"
#include "ui/ComposeBar.h"
#include "ui/FormSmileList.h"
#include "ui/HtmlMsgForm.h"
#include "ui/JOXEdit.h"
#include "ui/SendJob.h"

namespace {
// Copies a string view, here the cp1251 literals, into an owned `std::string` so they can be
// returned or stored.
std::string S(std::string_view s) { return std::string(s); }
}  // namespace

namespace newtopic {

// The order of checks decides which single message the member sees. With an empty title, a
// question and no answers, the result is `EmptyTitle`, not `NoAnswers`. Offline comes last, so
// content faults are reported first even when working offline. No question and no answers is a
// plain topic and passes.
TTopicCheck CheckTopic(std::string_view title, std::string_view question, int answerCount, bool offline) {
  // Blanks alone are no title and no question: the forum would refuse them anyway.
  const bool hasQuestion = !rtl::Trim(question).empty();
  if (rtl::Trim(title).empty()) return TTopicCheck::EmptyTitle;
  if (hasQuestion && answerCount == 0) return TTopicCheck::NoAnswers;
  if (answerCount > 0 && !hasQuestion) return TTopicCheck::NoQuestion;
  if (offline) return TTopicCheck::Offline;
  return TTopicCheck::Ok;
}

// `Ok` yields an empty string, and every other value yields its message.
std::string TopicCheckText(TTopicCheck c) {
  switch (c) {
    case TTopicCheck::EmptyTitle:
      return S("Заголовок темы не может быть пустым."_cp);
    case TTopicCheck::NoAnswers:
      return S("В опросе отсутствуют варианты ответов."_cp);
    case TTopicCheck::NoQuestion:
      return S("Вы забыли задать вопрос."_cp);
    case TTopicCheck::Offline:
      return reply::OfflineSendText();
    case TTopicCheck::Ok:
      break;
  }
  return {};
}

// Worked example: answers {"Yes","No"} give `CODE` "11", `pollq`, `PollAnswers` "Yes\r\nNo" and,
// when multi-choice is set, `multiselect`. With no answers, `CODE` is "01" and no poll field is
// sent, even when `Question` holds text. The attached file is the only field whose third member is
// true.
std::vector<reply::TReplyField> TopicFormFields(const TTopicInput& in) {
  std::vector<reply::TReplyField> f = reply::PostFormHead(in.ForumId, in.AuthKey);
  auto add = [&f](std::string name, std::string value) { f.push_back({std::move(name), std::move(value), false}); };
  // Whether this is a poll depends on the answers alone, not on the question.
  const bool poll = !in.Answers.empty();
  add("MAX_FILE_SIZE", "51200");
  add("CODE", poll ? "11" : "01");
  add("TopicTitle", in.Title);
  add("TopicDesc", in.Description);
  if (poll) {
    add("pollq", in.Question);
    std::string answers;
    for (std::size_t i = 0; i < in.Answers.size(); ++i) {
      // CRLF goes between answers only, so none follows the last one.
      if (i) answers += "\r\n";
      answers += in.Answers[i];
    }
    add("PollAnswers", std::move(answers));
    if (in.MultiChoice) add("multiselect", "1");
  }
  add("Post", in.Text);
  add("enableemo", "yes");
  if (!in.AttachedFile.empty()) f.push_back({"FILE_UPLOAD", in.AttachedFile, true});
  return f;
}

// `Found` is set only when the metadata parses, its `act` equals "st" (case ignored) and it names
// a thread. `ForumId` may still be empty when `Found` is true.
TNewTopicRef NewTopicOf(std::string_view answer) {
  TNewTopicRef r;
  std::vector<std::string> params;
  if (!ParseMetaData(answer, params)) return r;
  if (!cp1251::sameText(ListValue(params, "act"), "st")) return r;
  r.ThreadId = ListValue(params, "t");
  r.ForumId = ListValue(params, "f");
  r.Found = !r.ThreadId.empty();
  return r;
}

std::string PostErrorText(int code) {
  // The forum's generic failure text is passed alongside the code to `InternetErrorText`.
  return InternetErrorText(code, "При создании новой темы возникла ошибка."_cp);
}

}  // namespace newtopic

// ================================================================ the window

using newtopic::TTopicCheck;

// The event filters route keys from the editor and from the new-answer field to `eventFilter`.
// They can only be installed after `CreateControls`, which makes both widgets.
TCreateThreadForm::TCreateThreadForm(QWidget* owner) : TChildForm(owner) {
  setObjectName(QStringLiteral("CreateThreadForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(fromCp("Создать тему"_cp));
  resize(560, 420);
  CreateControls();
  RichEdit1->installEventFilter(this);
  edNewAnswer->installEventFilter(this);
}

TCreateThreadForm::~TCreateThreadForm() = default;

// The subject and description grid sits above a two-tab control: tab 0 holds the compose bar, tab
// 1 the poll's question, answer list and buttons. `Button1Click` relies on that tab order.
void TCreateThreadForm::CreateControls() {
  fPage = NewUnsentPage(QStringLiteral("TopicPage"));
  auto* root = new QVBoxLayout(fPage);
  auto* grid = new QGridLayout;
  auto* lSubject = new QLabel(fromCp("Тема:"_cp), this);
  edtSubject = new QLineEdit(this);
  edtSubject->setObjectName(QStringLiteral("edtSubject"));
  // The subject is capped at 50 characters and the description, below, at 40.
  edtSubject->setMaxLength(50);
  lSubject->setBuddy(edtSubject);
  auto* lDesc = new QLabel(fromCp("Описание:"_cp), this);
  edtDescription = new QLineEdit(this);
  edtDescription->setObjectName(QStringLiteral("edtDescription"));
  edtDescription->setMaxLength(40);
  lDesc->setBuddy(edtDescription);
  grid->addWidget(lSubject, 0, 0);
  grid->addWidget(edtSubject, 0, 1);
  grid->addWidget(lDesc, 1, 0);
  grid->addWidget(edtDescription, 1, 1);
  root->addLayout(grid);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  root->addWidget(PageControl1, 1);

  // ---- message page ----
  auto* page1 = new QWidget(PageControl1);
  page1->setObjectName(QStringLiteral("TabSheet1"));
  auto* v1 = new QVBoxLayout(page1);
  v1->setContentsMargins(2, 2, 2, 2);
  TComposeBarOptions opt;
  opt.Attach = true;
  opt.SendInToolBar = true;
  opt.SendCaption = S("Создать"_cp);
  fBar = new TComposeBar(opt, page1);
  v1->addWidget(fBar, 1);
  // The send button, editor and tag list belong to the compose bar. These members only alias them.
  AttachButton = fBar->AttachToolButton();
  Button1 = fBar->SendButton();
  RichEdit1 = fBar->Editor();
  ListBox1 = fBar->TagList();
  // The bar gets three hooks for attaching: the held-text refusal, a getter and a setter of
  // `fAttachedFile`.
  fBar->SetAttachment({[this] { return RefuseHeldText(); }, [this] { return fAttachedFile; },
                       [this](std::string file) { fAttachedFile = std::move(file); }});
  connect(Button1, &QPushButton::clicked, this, [this] { guard::TellUser([this] { Button1Click(); }); });
  PageControl1->addTab(page1, fromCp("Сообщение"_cp));

  // ---- poll page ----
  auto* page2 = new QWidget(PageControl1);
  page2->setObjectName(QStringLiteral("TabSheet2"));
  auto* v2 = new QVBoxLayout(page2);
  auto* qrow = new QHBoxLayout;
  auto* lQuestion = new QLabel(fromCp("Вопрос:"_cp), page2);
  edQuestion = new QLineEdit(page2);
  edQuestion->setObjectName(QStringLiteral("edQuestion"));
  lQuestion->setBuddy(edQuestion);
  qrow->addWidget(lQuestion);
  qrow->addWidget(edQuestion, 1);
  v2->addLayout(qrow);
  auto* group = new QGroupBox(fromCp("Варианты ответов:"_cp), page2);
  auto* gv = new QVBoxLayout(group);
  ListAnswers = new QTreeWidget(group);
  ListAnswers->setObjectName(QStringLiteral("ListAnswers"));
  ListAnswers->setColumnCount(1);
  ListAnswers->setHeaderLabels({fromCp("Ответы"_cp)});
  ListAnswers->setHeaderHidden(true);
  ListAnswers->setRootIsDecorated(false);
  // Answers cannot be edited in place, only added from `edNewAnswer` and deleted.
  ListAnswers->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListAnswers->setSelectionBehavior(QAbstractItemView::SelectRows);
  gv->addWidget(ListAnswers, 1);
  edNewAnswer = new QLineEdit(group);
  edNewAnswer->setObjectName(QStringLiteral("edNewAnswer"));
  gv->addWidget(edNewAnswer);
  auto* brow = new QHBoxLayout;
  cbMultiChoice = new QCheckBox(fromCp("Выбор нескольких вариантов"_cp), group);
  cbMultiChoice->setObjectName(QStringLiteral("cbMultiChoice"));
  btnAddAnswer = new QPushButton(fromCp("Добавить"_cp), group);
  btnAddAnswer->setObjectName(QStringLiteral("btnAddAnswer"));
  btnDelete = new QPushButton(fromCp("Удалить"_cp), group);
  btnDelete->setObjectName(QStringLiteral("btnDelete"));
  brow->addWidget(cbMultiChoice);
  brow->addStretch(1);
  brow->addWidget(btnAddAnswer);
  brow->addWidget(btnDelete);
  gv->addLayout(brow);
  v2->addWidget(group, 1);
  connect(btnAddAnswer, &QPushButton::clicked, this, [this] { btnAddAnswerClick(); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
  PageControl1->addTab(page2, fromCp("Опрос"_cp));
}

void TCreateThreadForm::Init(const std::string& forumId, const std::string& forumName) {
  FForumID = forumId;
  // The title names the forum the topic is for, and the name is also kept in `fForumName`.
  setWindowTitle(fromCp(rtl::Format("Создание темы для форума %s"_cp, forumName)));
  fForumName = forumName;
}

void TCreateThreadForm::showEvent(QShowEvent* e) {
  TChildForm::showEvent(e);
  // The subject gets focus on the first show only, so later shows keep the member's place.
  if (FirstShow()) edtSubject->setFocus();
}

void TCreateThreadForm::changeEvent(QEvent* e) {
  TChildForm::changeEvent(e);
  // The picker inserts into the window last activated.
  if (e->type() == QEvent::ActivationChange && isActiveWindow())
    fBar->TakeSmilePicker();
}

// The result is empty once the topic was created or when nothing is held. Any non-blank field or
// any answer counts as typed. Example: only a chosen file gives holds {false, true}. While
// posting, the status reads "отправляется" and `UnderWay` is set.
TChildForm::TUnsentText TCreateThreadForm::UnsentText() const {
  // A file chosen with nothing typed yet is the member's work as his text is.
  const bool typed = !edtSubject->text().trimmed().isEmpty() || !edtDescription->text().trimmed().isEmpty() ||
                     !RichEdit1->toPlainText().trimmed().isEmpty() || !edQuestion->text().trimmed().isEmpty() ||
                     ListAnswers->topLevelItemCount() > 0;
  if (fCreated || (!typed && fAttachedFile.empty())) return {};
  const TUnsentWhat holds{typed, !fAttachedFile.empty()};
  TUnsentText t = NameUnsent("Тема"_cp, fSend.IsPosting() ? "отправляется"_cp : "не отправлена"_cp,
                             LossText({{"темы"_cp, holds}}), {}, holds);
  t.UnderWay = fSend.IsPosting();
  return t;
}

LRESULT TCreateThreadForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  // `WM_UserUpdate` is answered with 1 here and never reaches the base window.
  if (msg == WM_UserUpdate) return 1;
  return TChildForm::WndProc(msg, wParam, lParam);
}

std::string TCreateThreadForm::GetNewPostText() const { return ::GetNewPostText(RichEdit1); }

std::vector<std::string> TCreateThreadForm::Answers() const {
  std::vector<std::string> out;
  // Each answer is converted to cp1251, in list order.
  for (int i = 0; i < ListAnswers->topLevelItemCount(); ++i) out.push_back(toCp(ListAnswers->topLevelItem(i)->text(0)));
  return out;
}

// ---------------------------------------------------------------- sending

void TCreateThreadForm::Button1Click() {
  // A guard against re-entry: a click while posting, with the button disabled or with the text
  // held is ignored. Ctrl+Enter arrives here through the same path.
  if (fSend.IsPosting() || !Button1->isEnabled() || RefuseHeldText()) return;
  const TTopicCheck c = newtopic::CheckTopic(toCp(edtSubject->text()), toCp(edQuestion->text()),
                                              ListAnswers->topLevelItemCount(), _gWorkOffline.load());
  if (c != TTopicCheck::Ok) {
    // The modal box may let the window be closed. The `QPointer` tells whether it still exists
    // before any member is touched.
    QPointer<TCreateThreadForm> self(this);
    dialogs::MessageBox(newtopic::TopicCheckText(c), dialogs::ApplicationTitle(),
                        dialogs::MB_OK | dialogs::MB_ICONERROR);
    if (!self) return;
    QWidget* focus = nullptr;
    if (c == TTopicCheck::EmptyTitle) focus = edtSubject;
    else if (c == TTopicCheck::NoAnswers) focus = edNewAnswer;
    else if (c == TTopicCheck::NoQuestion) focus = edQuestion;
    if (focus) {
      // The question and new-answer fields live on the poll tab (index 1), so that tab is shown
      // before focusing. The subject sits above the tabs.
      if (focus != edtSubject) PageControl1->setCurrentIndex(1);
      focus->setFocus();
    }
    return;
  }
  // The spelling check may cancel the send, in which case the button stays enabled.
  if (!fBar->CheckSpellingBeforeSend()) return;
  fSentFrom.Note(this, RichEdit1);
  // The button stays disabled while the post is under way. The post's callbacks, the stop command
  // or a refusal re-enable it.
  Button1->setEnabled(false);
  DoPostReply();
}

void TCreateThreadForm::DoPostReply() {
  THTTPTool& http = GetGlobalProvider()->MainHttp();
  if (!TSendJob::WaitForChannel(http, this, Button1)) return;
  // Whatever led here: another member's topic never goes out in this member's session.
  if (!MayHandOverText()) {
    Button1->setEnabled(true);
    return;
  }
  // The sender is recorded here so the later notices can name this member, even after another one
  // has logged in.
  fSender = {TextOwnerId(), TextOwnerNick()};
  newtopic::TTopicInput in;
  in.ForumId = FForumID;
  in.AuthKey = auth_key;
  in.Title = toCp(edtSubject->text());
  in.Description = toCp(edtDescription->text());
  in.Question = toCp(edQuestion->text());
  in.Answers = Answers();
  in.MultiChoice = cbMultiChoice->isChecked();
  in.Text = GetNewPostText();
  in.AttachedFile = fAttachedFile;
  // The topic is its sender's, whoever has logged in by the time the forum answers.
  fSendHome = _gHomeDir();

  QPointer<TCreateThreadForm> self(this);
  // Three callbacks follow: the answer body, the network error code, and a final one that
  // re-enables the button.
  fSend.PostFields(http, this, GetUrlSet(false).NewThreadURL, newtopic::TopicFormFields(in),
                   [this](std::string body) { OnPostSent(body); }, [this](int code) { OnInetError(code); },
                   [this] { Button1->setEnabled(true); });
  if (self && !fSend.IsPosting()) fSentFrom.GiveBack();  // the file could not be read
}

void TCreateThreadForm::OnPostSent(const std::string& body) {
  QPointer<TCreateThreadForm> self(this);
  // An answer that `IsEmptyHTML` is taken as success. Any other body is shown as the forum's
  // result page and the topic stays unsent.
  if (IsEmptyHTML(body)) {
    // Recorded before the notice: the window may be closed while it is shown.
    const newtopic::TNewTopicRef ref = newtopic::NewTopicOf(body);
    // The posted topic is recorded only when the answer named a thread. It is stored under the
    // home directory captured at send time, not the current one.
    if (ref.Found) GetGlobalProvider()->AddPostedData(ref.ThreadId, toCp(edtSubject->text()), ref.ForumId, fSendHome);
    fCreated = true;
    // It is out on the forum: held no more, and named by its member when another is logged in.
    UnsentTextChanged();
    // The plain notice is used when the sender is still the logged-in member. Otherwise the notice
    // names the sender.
    dialogs::MessageBox(fSender.Id == _UserId ? S("Тема создана"_cp)
                                              : WentOutText("Тема"_cp, fSender.Id, fSender.Nick, "создана"_cp),
                        dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONINFORMATION);
    if (!self) return;
    // The editor and the file are cleared before closing, after `fCreated` has already made
    // `UnsentText` report nothing.
    RichEdit1->clear();
    fAttachedFile.clear();
    close();
    return;
  }
  UnsentTextChanged();  // no longer on its way
  ShowHtmlMsg(this, body, "Результат отправки сообщения"_cp);
  // Refused: the text stays and may be sent again after a correction.
  if (!self) return;
  Button1->setEnabled(true);
  fSentFrom.GiveBack();
}

void TCreateThreadForm::OnInetError(int code) {
  // The button and the unsent status are restored before the modal box. `GiveBack` runs only if
  // the window survived that box.
  Button1->setEnabled(true);
  UnsentTextChanged();
  QPointer<TCreateThreadForm> self(this);
  dialogs::MessageBox(SendFailedText(newtopic::PostErrorText(code), "Тема"_cp, fSender.Id, fSender.Nick, "создана"_cp),
                      dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
  if (self) fSentFrom.GiveBack();
}

void TCreateThreadForm::idmStopClick() {
  // Stop does nothing unless a post is in progress.
  if (!fSend.IsPosting()) return;
  fSend.Abort();
  Button1->setEnabled(true);
  UnsentTextChanged();
}

// ---------------------------------------------------------------- poll page

void TCreateThreadForm::UpdateAddButton() {
  // Adding stops at `kMaxAnswers`. `btnAddAnswerClick` checks the count again, because it can be
  // reached while the button state is stale.
  btnAddAnswer->setEnabled(ListAnswers->topLevelItemCount() < newtopic::kMaxAnswers);
}

void TCreateThreadForm::btnAddAnswerClick() {
  if (RefuseHeldText()) return;
  // An empty field is ignored, but text of blanks alone is added. The field keeps its text after
  // adding.
  if (edNewAnswer->text().isEmpty() || ListAnswers->topLevelItemCount() >= newtopic::kMaxAnswers) return;
  auto* item = new QTreeWidgetItem(ListAnswers, QStringList{edNewAnswer->text()});
  ListAnswers->setCurrentItem(item);
  UpdateAddButton();
}

void TCreateThreadForm::btnDeleteClick() {
  if (RefuseHeldText()) return;
  // Deleting a `QTreeWidgetItem` also removes it from its tree. With no current item, only the add
  // button is updated.
  if (QTreeWidgetItem* item = ListAnswers->currentItem()) delete item;
  UpdateAddButton();
}

// ---------------------------------------------------------------- tools

void TCreateThreadForm::FrameSelection(std::string_view openStr, std::string_view closeStr) {
  if (RefuseHeldText()) return;
  fBar->FrameSelection(openStr, closeStr);
}

void TCreateThreadForm::SmileClick() {
  if (!RefuseHeldText()) fBar->SmileClick();
}

TEditorAdaptor* TCreateThreadForm::Adaptor() const { return fBar->Adaptor(); }

void TCreateThreadForm::AttachButtonClick() { fBar->AttachClick(); }

QMenu* TCreateThreadForm::AttachMenu() const { return fBar->AttachMenu(); }

// Only Ctrl combinations are handled. Ctrl+Enter is consumed even when the button is disabled, so
// it never reaches the editor as a line break. Other keys go to the bar's `FrameKey`, whose result
// decides whether they are consumed.
bool TCreateThreadForm::HandleEditorKey(QKeyEvent* e) {
  if (!(e->modifiers() & Qt::ControlModifier)) return false;
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (Button1->isEnabled()) guard::TellUser([this] { Button1Click(); });
      return true;
    default:
      return fBar->FrameKey(e->key());
  }
}

bool TCreateThreadForm::eventFilter(QObject* watched, QEvent* e) {
  if (watched == RichEdit1 && e->type() == QEvent::KeyPress) {
    // A key handled by `HandleEditorKey` is swallowed here and does not reach the editor.
    if (HandleEditorKey(static_cast<QKeyEvent*>(e))) return true;
  }
  if (watched == edNewAnswer && e->type() == QEvent::KeyPress) {
    // Enter adds the answer; with Ctrl or Alt it is no Enter of the field (the field's own
    // signal fires for both) and goes on as in the window's other fields.
    auto* k = static_cast<QKeyEvent*>(e);
    const bool enter = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
    // After the add, the key is not consumed and goes on to the base filter.
    if (enter && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
        btnAddAnswer->isEnabled())
      btnAddAnswer->click();
  }
  return TChildForm::eventFilter(watched, e);
}

// ---------------------------------------------------------------- opening

TCreateThreadForm* OpenNewTopicWindow(const std::string& forumId, const std::string& forumName) {
  // The `QPointer` lets the catch block tell whether the window was already destroyed before
  // deleting it.
  QPointer<TCreateThreadForm> f = new TCreateThreadForm(ForumClientForm);
  try {
    f->Init(forumId, forumName);
    // A child with a tab like every other window: sent behind the main window, it would hold
    // what was typed with no way back to it.
    if (ForumClientForm) ForumClientForm->AddChild(f);
    else f->show();
  } catch (...) {
    // No half-made window stays; the command that asked for it tells the failure.
    if (f) {
      QWidget* sub = f->parentWidget();
      // When `AddChild` has wrapped the form in a `QMdiSubWindow`, deleting that frame deletes the
      // form too. Otherwise the form alone is deleted.
      delete (qobject_cast<QMdiSubWindow*>(sub) ? sub : static_cast<QWidget*>(f.data()));
    }
    throw;
  }
  return f.data();
}

void RegisterNewTopicWindow() {
  // The hook ignores the returned window. A failure to open propagates to the hook's caller.
  ForumViewHooks().NewTopic = [](const std::string& sForumId, const std::string& sCaption) {
    OpenNewTopicWindow(sForumId, sCaption);
  };
}
