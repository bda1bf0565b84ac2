/*
 * Implements the reply pane under the thread view, along with the reply namespace's free functions
 * for checking a send, building its messages and the post form, and TReplyState, which tracks edit
 * mode, the attachment, the quoted post and the last reply sent. A send runs in two steps:
 * SendReply checks the text and spelling, then BeginSendReply locks the editor and asks the host
 * to queue the send. Later the host calls DoPostReply, which snapshots the state through BeginPost
 * and posts the form through fSend. Its callbacks all end in EndSendReplyEx, which unlocks the
 * editor and settles the state through EndPost. The shared fAlive flag lets code that ran a modal
 * box, or handed control to the host, see whether the pane was destroyed meanwhile.
 */
#include "ui/ReplyPane.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/HTTPUtil.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXMarkup.h"
#include "engine/JoxProviderDM.h"
#include "engine/ThreadDataSource.h"
#include "engine/UserList.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/Rtl.h"
#include "platform/qt/QtText.h"
#include "ui/ClientForm.h"
#include "ui/ComposeBar.h"
#include "ui/Dialogs.h"
#include "ui/FormSmileList.h"
#include "ui/HtmlMsgForm.h"
#include "ui/JOXEdit.h"
#include "ui/SendJob.h"
#include "ui/WaitUtil.h"

namespace {
std::string S(std::string_view s) { return std::string(s); }
}  // namespace

namespace reply {

// ---------------------------------------------------------------- checks

TSendCheck CheckSend(std::string_view text, std::string_view authKey, bool offline) {
  // The checks run in order, so when several fail only the first message is shown: empty or
  // blank-only text first, then a missing key, then offline mode.
  if (rtl::Trim(text).empty()) return TSendCheck::EmptyText;
  if (authKey.empty()) return TSendCheck::NoAuthKey;
  if (offline) return TSendCheck::Offline;
  return TSendCheck::Ok;
}

// Ok has no message, so it yields an empty string, as any value outside the switch does.
std::string SendCheckText(TSendCheck c) {
  switch (c) {
    case TSendCheck::EmptyText:
      return S("Пустое сообщение не может быть отправлено."_cp);
    case TSendCheck::NoAuthKey:
      return S("Не задан ключ безопасности. Сообщение не будет принято сервером.\r"
               "Воспользуйтесь пунктом меню Сервер - Ключ безопасности...."_cp);
    case TSendCheck::Offline:
      return OfflineSendText();
    case TSendCheck::Ok:
      break;
  }
  return {};
}

std::string NotSentText() { return S("Ответ не отправлен, его текст остался в редакторе."_cp); }

std::string NotSentAfterLoginText() { return S("На форум вошёл другой пользователь.\r\n"_cp) + NotSentText(); }

// The loss sentence is chosen by what the restore would replace. With a file and text, both are
// named as lost; with a file but no text, only the attachment is named; without a file, only the
// text is named, whatever the text flag says.
std::string RestoreQuestionText(bool text, bool file) {
  std::string loss = S("Набранный текст будет потерян."_cp);
  if (file) loss = text ? S("Набранный текст и выбранное вложение будут потеряны."_cp) : S("Выбранное вложение будет потеряно."_cp);
  return S("Ответ в редакторе не отправлен.\r\nВосстановить последний ответ? "_cp) + loss;
}

std::string LeaveEditQuestionText(std::string_view note, std::string_view loss) {
  return std::string(note) + S("\r\nЗакрыть правку? "_cp) + std::string(loss);
}

std::string OfflineSendText() {
  return S("Установлена опция \"Работать без связи\". Отправить сообщение невозможно."_cp);
}

// ---------------------------------------------------------------- the form

std::vector<TReplyField> PostFormHead(std::string_view forumId, std::string_view authKey) {
  // These five fields open every post form, and ReplyFormFields adds to them in order. The "s"
  // field is always sent empty.
  return {{"st", "0"}, {"act", "Post"}, {"s", ""}, {"f", std::string(forumId)}, {"auth_key", std::string(authKey)}};
}

// CODE and p are chosen by what is being written: an edit sends the edited post's id, a reply with
// a named quote sends the quoted post's id, and a plain reply sends no p. In edit mode the
// attachment is compared with the post's own. If it is empty, the form sends delete; if it is the
// same id, keep; anything else sends new plus a file field. For example, an edited post with
// attachment "12" and AttachedFile "12" sends keep.
std::vector<TReplyField> ReplyFormFields(const TReplyFormInput& in) {
  std::vector<TReplyField> f = PostFormHead(in.ForumId, in.AuthKey);
  // The third member is false for value fields; only FILE_UPLOAD entries are pushed with true.
  auto add = [&f](std::string name, std::string value) { f.push_back({std::move(name), std::move(value), false}); };
  add("MAX_FILE_SIZE", "102400");
  if (in.EditMode) {
    add("CODE", "09");
    add("p", in.EditPostId);
  } else if (!in.QuotedPostId.empty()) {
    add("CODE", "07");
    add("p", in.QuotedPostId);
  } else {
    add("CODE", "03");
  }
  add("t", in.ThreadId);
  add("Post", in.Text);
  add("enableemo", "yes");
  if (in.EmailNotify) add("enabletrack", "1");
  add("enableemo", "yes");
  if (in.EditMode) {
    if (in.AttachedFile.empty()) {
      add("editupload", "delete");
    } else if (in.AttachedFile == in.EditAttachId) {
      add("editupload", "keep");
    } else {
      add("editupload", "new");
      f.push_back({"FILE_UPLOAD", in.AttachedFile, true});
    }
  } else if (!in.AttachedFile.empty()) {
    f.push_back({"FILE_UPLOAD", in.AttachedFile, true});
  }
  return f;
}

// ---------------------------------------------------------------- state

TReplyState::TEditResult TReplyState::ToggleEdit(const TPostData* post, std::string_view userNick) {
  // In edit mode, any call leaves it. Otherwise the checks run in order: no post, an author that
  // differs from the user after cp1251 lowering, then a post not yet loaded. Only when all pass
  // does edit mode start.
  if (fEditMode) {
    LeaveEdit();
    return TEditResult::Left;
  }
  // Cleared even when the edit is refused, so a refused attempt leaves no post id behind.
  fEditPostId.clear();
  if (!post) return TEditResult::NoPost;
  if (cp1251::lowerStr(post->Author()) != cp1251::lowerStr(userNick)) return TEditResult::NotOwn;
  if (!post->Loaded()) return TEditResult::NotLoaded;
  fEditMode = true;
  fEditPostId = post->PostID();
  fEditAttachId = post->AttachID();
  // The reply's attachment and quoted post are set aside here, and LeaveEdit brings them back. The
  // text slot stays empty because the pane keeps the reply's text in fDraftText.
  fDraft = {{}, fAttachedFile, fQuotedPostId};
  // The post's own attachment becomes the current one, so an untouched edit sends keep.
  fAttachedFile = post->AttachID();
  fQuotedPostId.clear();
  return TEditResult::Started;
}

// Left and Started fall to default and give an empty string.
std::string TReplyState::EditResultText(TEditResult r) {
  switch (r) {
    case TEditResult::NoPost:
      return S("Не выбран пост для редактирования."_cp);
    case TEditResult::NotOwn:
      return S("Вы не можете редактировать чужие сообщения!"_cp);
    case TEditResult::NotLoaded:
      return S("Содержание поста не получено с сервера"_cp);
    default:
      return {};
  }
}

// The draft is restored only when an edit was under way. Outside edit mode, the attachment and
// quoted post are left untouched and only the edit ids are cleared.
void TReplyState::LeaveEdit() {
  if (fEditMode) {
    fAttachedFile = fDraft.AttachedFile;
    fQuotedPostId = fDraft.QuotedPostId;
    fDraft = {};
  }
  fEditMode = false;
  fEditPostId.clear();
  fEditAttachId.clear();
}

// Only the first named quote since the last send sets the id; later named quotes leave it as it
// was.
void TReplyState::QuoteNamed(const std::string& postId) {
  if (fQuotedPostId.empty()) fQuotedPostId = postId;
}

// The snapshot taken here is what DoPostReply sends. The quoted id is cleared so that a quote made
// during the send does not ride on it, and EndPost restores the id if the send fails.
void TReplyState::BeginPost(std::string text) {
  fPrevReply = {std::move(text), fAttachedFile, fQuotedPostId};
  fQuotedPostId.clear();
}

// On acceptance the reply's attachment and quote are dropped before LeaveEdit. In edit mode,
// LeaveEdit then brings back the ones set aside when the edit began.
void TReplyState::EndPost(bool accepted) {
  if (accepted) {
    fAttachedFile.clear();
    fQuotedPostId.clear();
    LeaveEdit();
  } else if (fQuotedPostId.empty()) {
    // The same send is repeated: it still answers the post it quoted.
    fQuotedPostId = fPrevReply.QuotedPostId;
  }
}

// Only the attachment and text come back; the quoted post id is left as it is. The reference
// points into fPrevReply and holds until the next BeginPost.
const std::string& TReplyState::Restore() {
  fAttachedFile = fPrevReply.AttachedFile;
  return fPrevReply.Text;
}

}  // namespace reply

// ================================================================ the pane

using reply::TReplyState;

// This default wording for leaving an unsaved edit is what idmEditPostClick gets from the host.
std::string IReplyHost::ReplyLeaveEditQuestion() {
  return reply::LeaveEditQuestionText("Правка поста не сохранена."_cp, "Текст правки будет потерян."_cp);
}

// The controls are built before the actions, since the editor's pop-up menu needs RichEdit1. The
// pane starts with the editor shown and the sent notice hidden.
TReplyPane::TReplyPane(IReplyHost* host, QWidget* parent) : QWidget(parent), fHost(host) {
  setObjectName(QStringLiteral("ReplyPanel"));
  CreateControls();
  CreateActions();
  UpdateReplyVisibility(true);
}

// Code that ran a modal box or a host call keeps its own copy of fAlive and reads it afterwards,
// so it does not touch a pane destroyed meanwhile.
TReplyPane::~TReplyPane() { *fAlive = false; }

void TReplyPane::CreateControls() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // One page for all that holds the reply: it steps aside as a whole while the reply is held.
  fPage = new QWidget(this);
  fPage->setObjectName(QStringLiteral("ReplyPage"));
  outer->addWidget(fPage, 1);
  auto* root = new QVBoxLayout(fPage);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  TComposeBarOptions opt;
  opt.Color = opt.Quote = opt.Attach = opt.Preview = true;
  opt.SendCaption = S("Отправить"_cp);
  opt.PadSmileys = true;
  fBar = new TComposeBar(opt, this);
  // These fields point at widgets the compose bar owns; the pane creates none of them.
  EditorPanel = fBar;
  ToolBar1 = fBar->ToolBar();
  ToolButton5 = fBar->QuoteButton();
  AttachButton = fBar->AttachToolButton();
  RichEdit1 = fBar->Editor();
  RichEdit1->setContextMenuPolicy(Qt::CustomContextMenu);
  // The filter lets HandleEditorKey see key presses before the editor does.
  RichEdit1->installEventFilter(this);
  ListBox1 = fBar->TagList();
  Button1 = fBar->SendButton();
  cbEMailNotify = new QCheckBox(fromCp("E-Mail об ответах"_cp), EditorPanel);
  cbEMailNotify->setObjectName(QStringLiteral("cbEMailNotify"));
  fBar->BottomRow()->insertWidget(0, cbEMailNotify);
  root->addWidget(EditorPanel, 1);

  PanelSentMsg = new QWidget(this);
  PanelSentMsg->setObjectName(QStringLiteral("PanelSentMsg"));
  lSentMsg = new QLabel(fromCp("Сообщение отправлено."_cp), PanelSentMsg);
  lSentMsg->setAlignment(Qt::AlignCenter);
  ButtonOK = new QPushButton(fromCp("ОК"_cp), PanelSentMsg);
  ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
  PanelSentMsg->installEventFilter(this);
  // Laid out by hand: without a height of its own the notice would leave the pane empty.
  PanelSentMsg->setMinimumHeight(lSentMsg->sizeHint().height() + ButtonOK->sizeHint().height() + 20);
  root->addWidget(PanelSentMsg, 1);

  // Wraps a member handler so that it runs inside guard::TellUser, as the action handlers do.
  auto guarded = [this](void (TReplyPane::*fn)()) {
    return [this, fn] { guard::TellUser([&] { (this->*fn)(); }); };
  };
  connect(Button1, &QPushButton::clicked, this, guarded(&TReplyPane::Button1Click));
  connect(ButtonOK, &QPushButton::clicked, this, [this] { UpdateReplyVisibility(true); });
  connect(ToolButton5, &QToolButton::clicked, this, guarded(&TReplyPane::ToolButton5Click));
  // The bar reads and writes the attachment through these three callbacks, so the chosen file
  // lives in fState, where ReplyFormFields and the edit checks read it.
  fBar->SetAttachment({[this] { return RefusedWhileHeld(); }, [this] { return fState.AttachedFile(); },
                       [this](std::string file) { fState.SetAttachedFile(std::move(file)); }});
}

// Actions are kept in fActions by name, and a later action with the same name replaces the entry.
// A null fn leaves the connection to the caller.
QAction* TReplyPane::AddAction(const char* name, std::string_view caption, void (TReplyPane::*fn)(),
                               const QKeySequence& key) {
  auto* a = new QAction(fromCp(caption), this);
  a->setObjectName(QString::fromLatin1(name));
  if (!key.isEmpty()) a->setShortcut(key);
  if (fn) connect(a, &QAction::triggered, this, [this, fn] { guard::TellUser([&] { (this->*fn)(); }); });
  fActions[name] = a;
  return a;
}

void TReplyPane::CreateActions() {
  AddAction("idmEditPost", "Редактировать пост"_cp, &TReplyPane::idmEditPostClick, QKeySequence(Qt::Key_F4))
      ->setCheckable(true);
  AddAction("idmRestoreReply", "Восстановить последний ответ"_cp, &TReplyPane::idpRestoreReplyClick,
            QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Z));
  // The quote actions share MakeQuote with different flags, so each is connected by hand after
  // being added.
  AddAction("idpQuote", "Цитата"_cp, nullptr);
  connect(fActions["idpQuote"], &QAction::triggered, this, [this] { guard::TellUser([&] { MakeQuote(false, false); }); });
  AddAction("idpNamedQuote", "Цитата автора"_cp, nullptr);
  connect(fActions["idpNamedQuote"], &QAction::triggered, this,
          [this] { guard::TellUser([&] { MakeQuote(true, false); }); });
  AddAction("idpQuoteWithLink", "Цитата автора (со ссылкой на пост)"_cp, nullptr);
  connect(fActions["idpQuoteWithLink"], &QAction::triggered, this,
          [this] { guard::TellUser([&] { MakeQuote(true, true); }); });
  AddAction("idpQuoteAll", "Цитировать все"_cp, &TReplyPane::idpQuoteAllClick);
  AddAction("idpNickToEditor", "Ник автора"_cp, &TReplyPane::idpNickToEditorClick);
  AddAction("idmCheckSpelling", "Проверить орфографию"_cp, &TReplyPane::CheckSpellingClick);
  AddAction("idpPreview", "Предварительный просмотр"_cp, &TReplyPane::PreviewClick);
  AddAction("N19", "Список тэгов"_cp, nullptr);
  connect(fActions["N19"], &QAction::triggered, this, [this] {
    // The tag list opens only if the host does not refuse while the reply is held.
    if (!RefusedWhileHeld()) fBar->Adaptor()->ShowListBox();
  });
  AddAction("idpRestoreReply", "Восстановить ответ"_cp, &TReplyPane::idpRestoreReplyClick);

  // The editor's own pop-up menu.
  EditorPopup = new QMenu(RichEdit1);
  // Editor-only actions go into the pop-up menu with their shortcuts shown. Their handlers are not
  // wrapped in guard::TellUser.
  auto edit = [this](const char* name, std::string_view caption, const QKeySequence& key, auto fn) {
    auto* a = new QAction(fromCp(caption), this);
    a->setObjectName(QString::fromLatin1(name));
    a->setShortcut(key);
    a->setShortcutVisibleInContextMenu(true);
    connect(a, &QAction::triggered, this, fn);
    fActions[name] = a;
    EditorPopup->addAction(a);
  };
  edit("idpSelectAll", "Выделить все"_cp, QKeySequence(Qt::CTRL | Qt::Key_A), [this] { RichEdit1->selectAll(); });
  edit("idpCopy", "Копировать"_cp, QKeySequence(Qt::CTRL | Qt::Key_C), [this] { RichEdit1->copy(); });
  edit("idpCut", "Вырезать"_cp, QKeySequence(Qt::CTRL | Qt::Key_X), [this] { RichEdit1->cut(); });
  edit("idpPaste", "Вставить"_cp, QKeySequence(Qt::CTRL | Qt::Key_V), [this] { RichEdit1->paste(); });
  EditorPopup->addSeparator();
  EditorPopup->addAction(fActions["N19"]);
  EditorPopup->addAction(fActions["idpPreview"]);
  EditorPopup->addAction(fActions["idpRestoreReply"]);
  EditorPopup->addAction(fActions["idmCheckSpelling"]);
  connect(RichEdit1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pt) { EditorPopup->popup(RichEdit1->mapToGlobal(pt)); });
}

TEditorAdaptor* TReplyPane::Adaptor() const { return fBar->Adaptor(); }

QMenu* TReplyPane::AttachMenu() const { return fBar->AttachMenu(); }

// Returns nullptr for an unknown name instead of inserting an entry, as fActions[] would.
QAction* TReplyPane::Action(const std::string& name) const {
  auto it = fActions.find(name);
  return it == fActions.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- sending

std::string TReplyPane::GetNewPostText() const {
  // An edit whose text was not touched sends the held markup of the post, plus a trailing space,
  // instead of what the editor shows. Otherwise the editor's text is taken.
  if (fState.EditMode() && !EditTextChanged()) return fEditHeldText + " ";
  return ::GetNewPostText(RichEdit1);
}

bool TReplyPane::HasUnsentText() const { return HasEditUnsent() || HasReplyUnsent(); }

// Until the forum has taken it, text on its way is its member's (it may come back).
bool TReplyPane::HasEditUnsent() const { return fState.EditMode() && (fSend.IsPosting() || EditChanged()); }

// A file chosen with nothing typed yet is the member's work as his text is.
bool TReplyPane::HasReplyUnsent() const {
  // During an edit, the reply's own text and file are set aside in fDraftText and SetAsideFile, so
  // those are what count. A request on its way counts as unsent only outside edit mode, since
  // HasEditUnsent covers it inside.
  return (!fState.EditMode() && fSend.IsPosting()) || ReplyHasText() || ReplyHasFile();
}

bool TReplyPane::ReplyHasText() const {
  return !(fState.EditMode() ? fDraftText : RichEdit1->toPlainText()).trimmed().isEmpty();
}

bool TReplyPane::ReplyHasFile() const {
  return !(fState.EditMode() ? fState.SetAsideFile() : fState.AttachedFile()).empty();
}

bool TReplyPane::EditChanged() const {
  // An edit counts as changed when its text differs from the start, or when the attachment differs
  // from the post's own.
  return fState.EditMode() && (EditTextChanged() || fState.AttachedFile() != fState.EditAttachId());
}

// Raw, so that a no-break space the post had and a blank typed over it differ, as they do in
// what is sent.
bool TReplyPane::EditTextChanged() const {
  return fState.EditMode() && RichEdit1->document()->toRawText() != fEditStartRaw;
}

void TReplyPane::Button1Click() {
  // The send stops here if the host refuses while the reply is held.
  if (RefusedWhileHeld()) return;
  SendReply();
}

void TReplyPane::SendReply() {
  // fSending is set in BeginSendReply and cleared only in EndSendReplyEx, so a second click
  // meanwhile does nothing.
  if (fSending) return;
  const std::string text = GetNewPostText();
  const reply::TSendCheck c = reply::CheckSend(text, auth_key, _gWorkOffline.load());
  if (c != reply::TSendCheck::Ok) {
    // Copied before the modal box, because the pane may be gone when it returns.
    std::shared_ptr<bool> alive = fAlive;
    dialogs::MessageBox(reply::SendCheckText(c), dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
    if (*alive) FocusEditor();
    return;
  }
  // The spelling check can cancel the send before anything is locked.
  if (!fBar->CheckSpellingBeforeSend()) return;
  BeginSendReply();
  // Nothing is posted yet. The host calls DoPostReply later, when the send's turn comes.
  fHost->ReplyRequestSend();
}

void TReplyPane::BeginSendReply() {
  // Before the editor is switched off, which moves the keyboard on.
  fSentFrom.Note(this, RichEdit1);
  // From here until EndSendReplyEx the pane counts as sending. fSend.IsPosting marks the later
  // stage, when the request is out.
  fSending = true;
  Button1->setEnabled(false);
  RichEdit1->setEnabled(false);
  // The wait cursor lasts until EndSendReplyEx resets it.
  fWaitReply = std::make_unique<TWaitCursor>(std::initializer_list<QWidget*>{this, RichEdit1, Button1, ToolBar1});
}

void TReplyPane::DoPostReply() {
  // If the send was ended meanwhile, the host is told so its queued job finishes. If a request is
  // already out, nothing is done.
  if (!fSending || fSend.IsPosting()) {
    // Nothing to send (the send ended meanwhile) or already on its way.
    if (!fSending) fHost->ReplySendEnded();
    return;
  }
  TThreadDataSource* ds = fHost->ReplyDataSource();
  // Without a data source there is nothing to post to, so the send ends as failed.
  if (!ds) {
    EndSendReplyEx(false);
    return;
  }
  THTTPTool& http = ds->NewHttp();
  if (http.IsBusy()) {
    fHost->ReplyRequestSend();  // the job waits for the source to be free
    return;
  }
  // Whatever led here: another member's text never goes out in this member's session (the forum
  // would take it as his, or his edit of her post).
  std::shared_ptr<bool> alive = fAlive;
  bool may = false;
  // may starts false, so only a true answer from the host lets the send go on.
  guard::TellUser([&] { may = fHost->ReplyMayHandOver(); });  // tells whose it is
  if (!may) {
    // The host's check may have shown a box, so the pane is checked for being alive first.
    if (*alive) EndSendReplyEx(false);
    return;
  }
  // The sender is recorded before posting, so that the result messages name who wrote the text
  // even if the login changes meanwhile.
  fSender = fHost->ReplyTextOwner();
  // BeginPost clears the quoted id, so both the text and the quote are read back from the snapshot
  // below.
  fState.BeginPost(GetNewPostText());
  // The home directory is captured now for AddPostedData when the answer comes.
  fSendHome = _gHomeDir();
  reply::TReplyFormInput in;
  in.ForumId = ds->ForumID();
  in.AuthKey = auth_key;
  in.ThreadId = ds->ThreadID();
  in.Text = fState.PrevReply().Text;
  in.EditMode = fState.EditMode();
  in.EditPostId = fState.EditPostId();
  in.EditAttachId = fState.EditAttachId();
  in.QuotedPostId = fState.PrevReply().QuotedPostId;
  in.EmailNotify = cbEMailNotify->isChecked();
  in.AttachedFile = fState.AttachedFile();
  const std::string url = in.EditMode ? mainUrls.EditPostURL : mainUrls.ReplyURL;

  // The callbacks get the answer body, an error code, or nothing; the last ends the send as
  // failed.
  fSend.PostFields(http, this, url, reply::ReplyFormFields(in), [this](std::string body) { OnPostReplySent(body); },
                   [this](int code) { OnPostReplyError(code); }, [this] { EndSendReplyEx(false); });
  if (*alive) KeyboardBackAfterFailedSend();  // when the file could not be read
}

void TReplyPane::OnPostReplySent(const std::string& body) {
  // Only an empty HTML answer counts as acceptance. Any other body is shown to the user as the
  // server's answer.
  const bool accepted = IsEmptyHTML(body);
  std::shared_ptr<bool> alive = fAlive;
  if (accepted) {
    // Named by its member when he is no longer the one logged in.
    const bool edit = fState.EditMode();
    // If the sender is still the logged-in user, the plain notice is shown. Otherwise WentOutText
    // names the sender's id and nick, and whether it was an edit or a reply.
    lSentMsg->setText(fromCp(fSender.Id == _UserId ? S("Сообщение отправлено."_cp)
                                                   : TChildForm::WentOutText(edit ? "Правка поста"_cp : "Ответ"_cp,
                                                                             fSender.Id, fSender.Nick,
                                                                             edit ? "сохранена"_cp : "отправлен"_cp)));
    // The notice replaces the editor before it is cleared.
    UpdateReplyVisibility(false);
    RichEdit1->clear();
    if (TThreadDataSource* ds = fHost->ReplyDataSource()) {
      // The data source's own provider is used if it has one, the global provider if not.
      TJOXProvider* p = ds->Provider() ? ds->Provider() : GetGlobalProvider();
      p->AddPostedData(ds->ThreadID(), ds->GetThreadTitle(), ds->ForumID(), fSendHome);
      // The edited post's old text is forgotten, here and in the cache: it is read again when
      // shown, whichever post is shown now.
      int i = -1;
      // FindPost sets i; the flag is reset only for the post that was edited.
      if (fState.EditMode() && ds->FindPost(fState.EditPostId(), i)) ds->ResetPostLoaded(i);
    }
  } else {
    ShowHtmlMsg(this, body, "Результат отправки сообщения"_cp);
    // The answer box ran the loop, and the pane may have been destroyed during it.
    if (!*alive) return;
  }
  // An accepted send clears the attachment and the quote and leaves edit mode. A failed one keeps
  // everything, so it can be sent again.
  EndSendReplyEx(accepted);
  if (accepted) {
    std::string cur;
    // If there is no current post, the thread is updated with an empty id.
    if (TPostData* post = fHost->ReplyCurrentPost()) cur = post->PostID();
    fHost->ReplyUpdateThread(cur);
  } else {
    KeyboardBackAfterFailedSend();
  }
}

void TReplyPane::OnPostReplyError(int code) {
  // The send ends first, so the editor is usable again when the error box shows.
  EndSendReplyEx(false);
  std::shared_ptr<bool> alive = fAlive;
  const bool edit = fState.EditMode();
  dialogs::MessageBox(TChildForm::SendFailedText(InternetErrorText(code, "Ошибка обращения к серверу."_cp),
                                                 edit ? "Правка поста"_cp : "Ответ"_cp, fSender.Id, fSender.Nick,
                                                 edit ? "сохранена"_cp : "отправлен"_cp),
                      dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
  if (*alive) KeyboardBackAfterFailedSend();
}

void TReplyPane::KeyboardBackAfterFailedSend() {
  // The keyboard goes back only once the send is over. While fSending is still set, nothing moves
  // it.
  if (!fSending) fSentFrom.GiveBack();
}

void TReplyPane::EndSendReply() {
  if (!fSending) return;
  // Stopped: the window aborted the request, so no answer comes.
  fSend.Drop();
  EndSendReplyEx(false);
}

// The member logging in would send under his own name what another wrote: a send that has not
// gone out stops, its text stays. One already sent finishes as its sender's.
void TReplyPane::MemberChanged() {
  // Only a send still queued is stopped. A request already out finishes under its sender.
  if (!fSending || fSend.IsPosting()) return;
  EndSendReply();
  // Told after the login is through: a box here would run the loop in the middle of it.
  QTimer::singleShot(0, this, [] {
    guard::TellUser([] {
      dialogs::MessageBox(reply::NotSentAfterLoginText(), dialogs::ApplicationTitle(),
                          dialogs::MB_OK | dialogs::MB_ICONERROR);
    });
  });
}

bool TReplyPane::RefusedWhileHeld() {
  bool refused = false;
  // refused stays false unless the host answers true.
  guard::TellUser([&] { refused = fHost->ReplyRefuseHeld(); });
  return refused;
}

void TReplyPane::EndEditOfMemberBefore() {
  // Nothing happens unless an edit is open with no request out.
  if (!fState.EditMode() || fSend.IsPosting()) return;
  EndSendReply();  // a save still queued stops with it
  const std::string wasEdited = fState.EditPostId();
  fState.LeaveEdit();
  // The caption is updated before EditLeft puts the reply's text back.
  UpdateSendCaption();
  EditLeft(wasEdited);
}

// The widgets are unlocked and fSending cleared before EndPost. The edited id is captured first,
// because EndPost may leave edit mode, and then EditLeft must put the reply's text back. The host
// is told last, once the state is settled.
void TReplyPane::EndSendReplyEx(bool accepted) {
  Button1->setEnabled(true);
  RichEdit1->setEnabled(true);
  fWaitReply.reset();
  fSending = false;
  const std::string edited = fState.EditMode() ? fState.EditPostId() : std::string();
  fState.EndPost(accepted);
  UpdateSendCaption();
  if (!edited.empty() && !fState.EditMode()) EditLeft(edited);
  fBar->ShowAttachment();
  fHost->ReplySendEnded();
  fHost->ReplyUnsentChanged();
}

// Switches between the editor and the sent notice. The notice takes the focus on its OK button, so
// Enter dismisses it.
void TReplyPane::UpdateReplyVisibility(bool bEditor) {
  if (bEditor) {
    PanelSentMsg->hide();
    EditorPanel->show();
    // Focus is set only when the editor is actually visible.
    if (RichEdit1->isVisible()) RichEdit1->setFocus();
  } else {
    EditorPanel->hide();
    PanelSentMsg->show();
    PlaceOkButton();
    ButtonOK->setDefault(true);
    ButtonOK->setFocus();
  }
}

// The button is centred 10 from the bottom, and the label fills the space above it. For a 300 by
// 80 panel and a 75 by 23 button, the button goes to (112, 47) and the label to 300 by 47.
void TReplyPane::PlaceOkButton() {
  const QSize sz = ButtonOK->sizeHint();
  ButtonOK->resize(sz);
  const int w = PanelSentMsg->width(), h = PanelSentMsg->height();
  ButtonOK->move((w - sz.width()) / 2, h - sz.height() - 10);
  // The label's height is clamped at zero while the panel is still smaller than the button.
  lSentMsg->setGeometry(0, 0, w, std::max(0, h - sz.height() - 10));
}

void TReplyPane::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  PlaceOkButton();
}

void TReplyPane::UpdateSendCaption() {
  const bool edit = fState.EditMode();
  // The checkable edit action follows edit mode, however the mode changed.
  fActions["idmEditPost"]->setChecked(edit);
  Button1->setText(fromCp(edit ? "Сохранить"_cp : "Отправить"_cp));
}

// ---------------------------------------------------------------- quoting and editing

void TReplyPane::InsertText(const std::string& text) { fBar->InsertText(text); }

void TReplyPane::FocusEditor() {
  // The focus is not moved while the editor is hidden or locked by a send.
  if (EditorPanel->isVisible() && RichEdit1->isEnabled()) RichEdit1->setFocus();
}

void TReplyPane::SetEditorText(const std::string& text) {
  // Windows line breaks become single newlines before the text replaces the editor's.
  QString t = fromCpRefs(text);
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  ReplaceText(t);
}

void TReplyPane::ReplaceText(const QString& text) {
  // Through the cursor, so that Ctrl+Z brings back what the editor held.
  QTextCursor c(RichEdit1->document());
  c.select(QTextCursor::Document);
  c.insertText(text);
  RichEdit1->setTextCursor(c);
}

void TReplyPane::MakeQuote(bool bNamed, bool bWithLink) {
  // A plain quote needs only the viewer's selection. A named quote also needs a current post, and
  // without one nothing is inserted.
  if (RefusedWhileHeld()) return;
  const std::string sel = reply::SelectionMarkup(fHost->ReplyViewerSelection());
  std::string text;
  if (!bNamed) {
    text = reply::MakeQuoteText(reply::TQuoteKind::Plain, {}, seUndefined, {}, sel);
  } else {
    TPostData* post = fHost->ReplyCurrentPost();
    if (!post) return;
    // When the sex is not known, the verb is empty; the link form then uses its neutral wording.
    const TSexEnum sex = GetGlobalProvider()->UserList().UserSex(post->Author());
    std::string link;
    if (bWithLink) {
      TThreadDataSource* ds = fHost->ReplyDataSource();
      // Without a data source, the link is built with an empty thread id.
      link = mainUrls.getNewPosUrl(ds ? ds->ThreadID() : std::string(), post->PostID());
    }
    text = reply::MakeQuoteText(bWithLink ? reply::TQuoteKind::NamedWithLink : reply::TQuoteKind::Named,
                                post->Author(), sex, link, sel);
    // Only named quotes record the post. QuoteNamed keeps the first one since the last send.
    fState.QuoteNamed(post->PostID());
  }
  InsertText(text);
  FocusEditor();
}

void TReplyPane::idpQuoteAllClick() {
  if (RefusedWhileHeld()) return;
  TPostData* post = fHost->ReplyCurrentPost();
  if (!post) return;
  const TSexEnum sex = GetGlobalProvider()->UserList().UserSex(post->Author());
  // The whole post's content is turned into quote markup and put after the author's name.
  InsertText(reply::MakeQuoteText(reply::TQuoteKind::All, post->Author(), sex, {}, PostHTML2QuoteMarkup(post->Content())));
  FocusEditor();
}

void TReplyPane::ToolButton5Click() {
  if (RefusedWhileHeld()) return;
  // With a selection, this makes a named quote with a link; otherwise it quotes the whole post.
  if (!fHost->ReplyViewerSelection().empty()) MakeQuote(true, true);
  else idpQuoteAllClick();
}

void TReplyPane::idpNickToEditorClick() {
  if (RefusedWhileHeld()) return;
  TPostData* post = fHost->ReplyCurrentPost();
  if (!post) return;
  InsertText(reply::NickText(post->Author()));
  FocusEditor();
}

void TReplyPane::idmEditPostClick() {
  // Triggering the checkable action already flipped its mark. UpdateSendCaption sets it back to
  // the real mode.
  if (RefusedWhileHeld()) {
    UpdateSendCaption();  // the check mark stays as it was
    return;
  }
  if (fSending) {
    UpdateSendCaption();  // edit mode does not change under a send
    return;
  }
  // Only an edit with changes asks first. The question defaults to its second button, so the edit
  // is kept.
  if (EditChanged()) {
    // The changes would be gone with the edit: asked first, "Нет" keeping the edit.
    std::shared_ptr<bool> alive = fAlive;
    const bool leave = dialogs::MessageBox(fHost->ReplyLeaveEditQuestion(), dialogs::ApplicationTitle(),
                                           dialogs::MB_YESNO | dialogs::MB_ICONQUESTION | dialogs::MB_DEFBUTTON2) ==
                       dialogs::IDYES;
    // The pane was destroyed while the box was open.
    if (!*alive) return;
    // The box let the loop run: a send begun meanwhile, or the edit already over, stays as it is.
    if (!leave || fSending || !fState.EditMode()) {
      UpdateSendCaption();
      return;
    }
  }
  const std::string wasEdited = fState.EditPostId();
  // A post is looked up only when entering edit mode; ToggleEdit ignores it when leaving.
  TPostData* post = fState.EditMode() ? nullptr : fHost->ReplyCurrentPost();
  // The edit id is saved beforehand, because leaving clears it in fState.
  const TReplyState::TEditResult r = fState.ToggleEdit(post, _UserNick);
  UpdateSendCaption();
  switch (r) {
    case TReplyState::TEditResult::Left:
      EditLeft(wasEdited);
      break;
    case TReplyState::TEditResult::Started:
      // The reply's own text is saved before the post's text replaces it, and EditLeft puts it
      // back.
      fDraftText = RichEdit1->toPlainText();
      SetEditorText(PostHTML2VBPost(rtl::Trim(post->Content())));
      // The starting raw text is taken after the post's text is set, so EditTextChanged compares
      // against what the editor showed.
      fEditStartRaw = RichEdit1->document()->toRawText();
      // This held markup is what GetNewPostText sends while the text stays untouched.
      fEditHeldText = PostHTML2HeldMarkup(rtl::Trim(post->Content()));
      fHost->ReplyEditMarkChanged(fState.EditPostId(), true);
      fBar->ShowAttachment();
      FocusEditor();
      break;
    default:
      ShowEditResult(r);
      break;
  }
}

// Clears the edit mark in the host's view for that post.
void TReplyPane::EditLeft(const std::string& sPostID) {
  fHost->ReplyEditMarkChanged(sPostID, false);
  // The post's text is never left to go out as a new reply.
  ReplaceText(fDraftText);
  // The saved reply text is used once; later draft saves start empty.
  fDraftText.clear();
  fBar->ShowAttachment();
}

void TReplyPane::ShowEditResult(TReplyState::TEditResult r) {
  // A post not yet loaded gets an information icon; the other refusals get an error icon.
  const unsigned icon =
      r == TReplyState::TEditResult::NotLoaded ? dialogs::MB_ICONINFORMATION : dialogs::MB_ICONERROR;
  dialogs::MessageBox(TReplyState::EditResultText(r), dialogs::ApplicationTitle(), dialogs::MB_OK | icon);
}

void TReplyPane::idpRestoreReplyClick() {
  if (RefusedWhileHeld()) return;
  // Nothing sent yet: there is nothing to put in place of what the editor holds.
  if (fSending || fState.PrevReply().Text.empty()) return;
  // What the restored reply would replace: the text typed, and a file chosen (not the edited
  // post's own).
  const bool text = !RichEdit1->toPlainText().trimmed().isEmpty();
  // The edited post's own attachment does not count as a file chosen.
  const bool file = !fState.AttachedFile().empty() && fState.AttachedFile() != fState.EditAttachId();
  if (text || file) {
    std::shared_ptr<bool> alive = fAlive;
    const bool replace = dialogs::MessageBox(reply::RestoreQuestionText(text, file), dialogs::ApplicationTitle(),
                                             dialogs::MB_YESNO | dialogs::MB_ICONQUESTION | dialogs::MB_DEFBUTTON2) ==
                         dialogs::IDYES;
    // The box let the loop run, so the state is checked again before anything is replaced.
    if (!*alive || !replace || fSending || fState.PrevReply().Text.empty()) return;
  }
  // Restore also brings back the reply's attachment, which ShowAttachment then shows.
  SetEditorText(fState.Restore());
  // Ctrl+Z would bring back the text that was replaced, but not the attachment that went with
  // it: the restored reply starts the editor's history.
  RichEdit1->document()->clearUndoRedoStacks();
  fBar->ShowAttachment();
}

// ---------------------------------------------------------------- tools

void TReplyPane::FrameSelection(std::string_view openStr, std::string_view closeStr) {
  // Tagging the selection is refused while the reply is held, like the other editor tools.
  if (RefusedWhileHeld()) return;
  fBar->FrameSelection(openStr, closeStr);
}

void TReplyPane::PreviewClick() {
  if (RefusedWhileHeld()) return;
  fBar->PreviewClick();
}

void TReplyPane::SmileClick() {
  if (RefusedWhileHeld()) return;
  fBar->SmileClick();
}

// The attachment is cleared through the bar, which reaches fState through the callbacks set in
// CreateControls.
void TReplyPane::ClearAttachment() { fBar->ClearAttachment(); }

void TReplyPane::AttachButtonClick() { fBar->AttachClick(); }

// Spelling is checked on the editor in place; the second argument is false here.
void TReplyPane::CheckSpellingClick() {
  if (RefusedWhileHeld()) return;
  CheckSpelling(RichEdit1, false);
}

// Handles only Ctrl keys. Ctrl+Alt+Q quotes, Ctrl+Alt+T quotes the whole post, and other Ctrl+Alt
// keys go to the bar's FrameKey. Ctrl+S opens the smileys and Ctrl+Enter sends. A true result
// stops the key reaching the editor.
bool TReplyPane::HandleEditorKey(QKeyEvent* e) {
  const Qt::KeyboardModifiers m = e->modifiers();
  const bool ctrl = m & Qt::ControlModifier, alt = m & Qt::AltModifier;
  if (!ctrl) return false;
  const int key = e->key();
  if (alt) {
    switch (key) {
      case Qt::Key_Q:
        guard::TellUser([&] { ToolButton5Click(); });
        return true;
      case Qt::Key_T:
        guard::TellUser([&] { idpQuoteAllClick(); });
        return true;
      default:
        // The bar decides whether a Ctrl+Alt key is one of its tag keys.
        return fBar->FrameKey(key);
    }
  }
  if (key == Qt::Key_S) {
    guard::TellUser([&] { SmileClick(); });
    return true;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    guard::TellUser([&] { Button1Click(); });
    return true;
  }
  return false;
}

bool TReplyPane::eventFilter(QObject* watched, QEvent* e) {
  if (watched == RichEdit1 && e->type() == QEvent::KeyPress) {
    if (HandleEditorKey(static_cast<QKeyEvent*>(e))) return true;
  } else if (watched == RichEdit1 && e->type() == QEvent::ShortcutOverride) {
    // The editor's shortcuts win over the window's menu keys.
    auto* k = static_cast<QKeyEvent*>(e);
    const bool ctrl = k->modifiers() & Qt::ControlModifier, alt = k->modifiers() & Qt::AltModifier;
    const int key = k->key();
    // Accepting the override keeps these keys from the window's shortcuts, so they come back as
    // key presses to HandleEditorKey. Ctrl+Alt B, K and U are included so that they can reach the
    // bar's FrameKey.
    if (ctrl && ((alt && (key == Qt::Key_B || key == Qt::Key_K || key == Qt::Key_U || key == Qt::Key_Q ||
                          key == Qt::Key_T)) ||
                 (!alt && (key == Qt::Key_S || key == Qt::Key_Return || key == Qt::Key_Enter)))) {
      e->accept();
      return true;
    }
  } else if (watched == PanelSentMsg && e->type() == QEvent::Resize) {
    PlaceOkButton();
  }
  // Events not handled here go on to the default filtering.
  return QWidget::eventFilter(watched, e);
}
