/*
 * The private-message window shows one received message as HTML and lets the user write an answer,
 * with quotes taken from it, or a new message. The text is posted as the forum's message form
 * through the window's own HTTP tool. The pmmsg helpers pick the subject, run the checks before a
 * send, build the form fields and file a copy in the local sent folder. A send goes Button1Click,
 * then DoPostReply, then fSend.PostFields, and ends in OnPostSent, OnInetError or EndPost. fHasMsg
 * tells whether fPrivateMsg holds a message and switches every wording between an answer and a new
 * message.
 */
#include "ui/FormPrivateMsg.h"

#include <QClipboard>
#include <QCursor>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "engine/HTTPTools.h"
#include "engine/HTTPUtil.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXMarkup.h"
#include "engine/JOXParse.h"
#include "engine/JoxProviderDM.h"
#include "engine/UserList.h"
#include "platform/Cp1251.h"
#include "platform/Rtl.h"
#include "platform/Stream.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Shell.h"
#include "ui/ComposeBar.h"
#include "ui/Dialogs.h"
#include "ui/FormMsgBox.h"
#include "ui/FormPostEdit.h"
#include "ui/HtmlMsgForm.h"
#include "ui/ImageLoader.h"
#include "ui/JOXEdit.h"
#include "ui/PostPage.h"
#include "ui/SendJob.h"
#include "viewer/HtmlBlocks.h"
#include "viewer/HtmlPane.h"

namespace {
// Turns a view into an owned string; used where a _cp literal must become a std::string.
std::string S(std::string_view s) { return std::string(s); }
}  // namespace

namespace pmmsg {

// Only an exact, case-sensitive "Re:" prefix counts: "Re: Hi" stays, "re: Hi" becomes "Re: re:
// Hi", "Hi" becomes "Re: Hi".
std::string GetreplySubj(std::string_view s) {
  if (s.substr(0, 3) == "Re:") return std::string(s);
  return "Re: " + std::string(s);
}

// Unlike GetreplySubj this always prefixes, so "Re: X" becomes "Re: Re: X"; an empty title gives
// an empty subject.
std::string NewMessageSubject(std::string_view title) {
  if (title.empty()) return {};
  return "Re: " + std::string(title);
}

// The checks run in a fixed order and the first failure wins; a whitespace-only field counts as
// empty. For example, an empty subject and an empty recipient while offline gives EmptySubject,
// and Offline is reported only once both fields are filled.
TSendCheck CheckSend(std::string_view subject, std::string_view toUser, bool offline) {
  if (rtl::Trim(subject).empty()) return TSendCheck::EmptySubject;
  if (rtl::Trim(toUser).empty()) return TSendCheck::EmptyRecipient;
  if (offline) return TSendCheck::Offline;
  return TSendCheck::Ok;
}

// Ok falls out of the switch to an empty string.
std::string SendCheckText(TSendCheck c) {
  switch (c) {
    case TSendCheck::EmptySubject:
      return S("Заголовок темы не может быть пустым"_cp);
    case TSendCheck::EmptyRecipient:
      return S("Укажите получателя письма."_cp);
    case TSendCheck::Offline:
      return reply::OfflineSendText();
    case TSendCheck::Ok:
      break;
  }
  return {};
}

// The fields are posted in exactly this order. OID is always sent empty, and add_sent appears only
// when leaveOnServer is set, so the form has seven or eight fields. Every field's flag is false.
std::vector<reply::TReplyField> PMFormFields(std::string_view toUser, std::string_view subject, std::string_view text,
                                             bool leaveOnServer) {
  std::vector<reply::TReplyField> f;
  auto add = [&f](std::string name, std::string_view value) { f.push_back({std::move(name), std::string(value), false}); };
  add("act", "Msg");
  add("CODE", "04");
  add("MODE", "01");
  add("OID", "");
  add("entered_name", toUser);
  add("msg_title", subject);
  if (leaveOnServer) add("add_sent", "yes");
  add("Post", text);
  return f;
}

// Files a copy of the sent message in the local sent folder. On first use the folder is created,
// named, the folder list saved and the folder loaded. The copy gets an id from FreeTempId starting
// at tempId, the time stamp, the loaded and read state and the sender's nick. It returns the
// pointer AddMsg hands back.
TPrivateMessage* FileSentMessage(TPMManager& mgr, const TPrivateMessage& sent, const std::string& nick,
                                 int32_t tempId, const std::string& timeStamp) {
  TPMFolder* folder = mgr.Folder(kLocalSent);
  if (!folder) {
    folder = mgr.CreateFolder(kLocalSent);
    folder->SetDisplayName(LocalSentDisplayName());
    mgr.SaveFolders();
    folder->Load();
  }
  // A copy is made, so the caller's message keeps its own folder, id and state.
  auto msg = std::make_unique<TPrivateMessage>(sent);
  msg->SetMsgFolder(std::string(kLocalSent));
  msg->SetMsgId(FreeTempId(folder, tempId));
  msg->SetMsgDate(timeStamp);
  msg->SetMsgState(MSG_LOADED | MSG_READ);
  msg->SetAuthorNick(nick);
  TPrivateMessage* kept = mgr.AddMsg(std::move(msg), kLocalSent);
  // The message is already added to the manager when this throws, so a failed save still leaves it
  // in memory.
  if (!folder->Save()) throw EWriteError(std::string("Не удалось сохранить копию отправленного сообщения."_cp));
  return kept;
}

}  // namespace pmmsg

// ================================================================ the window

using pmmsg::TSendCheck;

// Each window gets its own HTTP tool for its send. The viewer's saved font is also applied to the
// editor, so both read alike.
TPrivateMessageForm::TPrivateMessageForm(QWidget* owner) : TChildForm(owner) {
  setObjectName(QStringLiteral("PrivateMessageForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(fromCp("Приватное послание"_cp));
  resize(640, 520);
  CreateControls();
  CreateMenus();

  fHttp = std::make_unique<THTTPTool>();
  guard::TellUser([this] {
    ::RestoreFontSettings(*htmlPane1);
    ApplyFontToWidget(Editor(), ViewerFontSettings(*htmlPane1));
  });
}

// The pane callbacks capture this and fImgLoader. They are cleared before the loader is freed, so
// nothing calls into a half-destroyed form while its child widgets are deleted afterwards.
TPrivateMessageForm::~TPrivateMessageForm() {
  htmlPane1->OnImageRequest = nullptr;
  htmlPane1->OnHotSpotClick = nullptr;
  htmlPane1->OnHotSpotCovered = nullptr;
  htmlPane1->OnRightClick = nullptr;
  fImgLoader.reset();
}

void TPrivateMessageForm::CreateControls() {
  fPage = NewUnsentPage(QStringLiteral("MessagePage"));  // the message and the answer
  auto* root = new QVBoxLayout(fPage);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(2);

  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  auto* grid = new QGridLayout(Panel1);
  grid->setContentsMargins(4, 4, 4, 2);
  auto* lSubject = new QLabel(fromCp("Тема:"_cp), Panel1);
  edtSubject = new QLineEdit(Panel1);
  edtSubject->setObjectName(QStringLiteral("edtSubject"));
  // The subject and the recipient are both capped at 90 characters.
  edtSubject->setMaxLength(90);
  lSubject->setBuddy(edtSubject);
  auto* lTo = new QLabel(fromCp("Кому:"_cp), Panel1);
  edtToUser = new QLineEdit(Panel1);
  edtToUser->setObjectName(QStringLiteral("edtToUser"));
  edtToUser->setMaxLength(90);
  lTo->setBuddy(edtToUser);
  grid->addWidget(lSubject, 0, 0);
  grid->addWidget(edtSubject, 0, 1);
  grid->addWidget(lTo, 0, 2);
  grid->addWidget(edtToUser, 0, 3);
  grid->setColumnStretch(1, 3);
  grid->setColumnStretch(3, 2);
  root->addWidget(Panel1);

  Splitter1 = new QSplitter(Qt::Vertical, this);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  // Neither the message pane nor the compose bar can be dragged down to nothing.
  Splitter1->setChildrenCollapsible(false);
  PanelHtml = new QWidget(Splitter1);
  PanelHtml->setObjectName(QStringLiteral("PanelHtml"));
  auto* hv = new QVBoxLayout(PanelHtml);
  hv->setContentsMargins(0, 0, 0, 0);
  htmlPane1 = new THtmlPane(PanelHtml);
  htmlPane1->setObjectName(QStringLiteral("htmlPane1"));
  hv->addWidget(htmlPane1);
  Splitter1->addWidget(PanelHtml);

  TComposeBarOptions opt;
  opt.Quote = opt.Preview = true;
  opt.PreviewName = "btnPreview";
  opt.SendInToolBar = true;
  opt.SendCaption = S("Отправить"_cp);
  fBar = new TComposeBar(opt, Splitter1);
  fBar->setObjectName(QStringLiteral("ReplyPanel"));
  Splitter1->addWidget(fBar);
  Splitter1->setStretchFactor(0, 3);
  Splitter1->setStretchFactor(1, 2);
  root->addWidget(Splitter1, 1);

  // The editor's keys pass through eventFilter, which turns Ctrl+Enter into a send.
  Editor()->installEventFilter(this);
  connect(SendButton(), &QPushButton::clicked, this, [this] { guard::TellUser([this] { Button1Click(); }); });
  connect(fBar->QuoteButton(), &QToolButton::clicked, this, [this] { guard::TellUser([this] { ToolButton5Click(); }); });

  fImgLoader = std::make_unique<TImageLoader>(PaneImageSink(htmlPane1), std::string_view());
  // The stream is nulled first, so a missing loader or a throwing request yields no image rather
  // than a stale pointer.
  htmlPane1->OnImageRequest = [this](THtmlPane*, const std::string& src, TStream*& stream) {
    stream = nullptr;
    if (fImgLoader) guard::TellUser([&] { stream = fImgLoader->RequestImage(std::string(), src, false); });
  };
  htmlPane1->OnHotSpotClick = [this](THtmlPane*, const std::string& SRC, bool& Handled) {
    // Every link is marked handled, so the pane never follows it itself; HotSpotClick decides
    // where it opens.
    Handled = true;
    guard::TellUser([&] { HotSpotClick(SRC); });
  };
  htmlPane1->OnHotSpotCovered = [](THtmlPane*, const std::string& SRC) {
    if (ForumClientForm) ForumClientForm->SetStatusMsg(SRC);
  };
  // A right click remembers the link, or the image source when there is no link. Save picture is
  // enabled only for an image and copy link only when something was remembered. fSavePicture is
  // hidden anyway.
  htmlPane1->OnRightClick = [this](THtmlPane*, TRightClickParameters& p) {
    fLastRef = p.URL;
    fSavePicture->setEnabled(false);
    if (fLastRef.empty() && p.Image) {
      fLastRef = p.Image->Source;
      fSavePicture->setEnabled(true);
    }
    fCopyRef->setEnabled(!fLastRef.empty());
    htmlViewPopupMenu->popup(QCursor::pos());
  };
}

void TPrivateMessageForm::CreateMenus() {
  auto* bar = new QMenuBar(this);
  layout()->setMenuBar(bar);
  QMenu* m = bar->addMenu(fromCp("Приватное послание"_cp));
  // Wraps a member slot so that it runs inside guard::TellUser.
  auto on = [this](QAction* a, void (TPrivateMessageForm::*fn)()) {
    connect(a, &QAction::triggered, this, [this, fn] { guard::TellUser([&] { (this->*fn)(); }); });
  };
  on(AddItem(m, "idmReply", "Ответить"_cp, QKeySequence(Qt::CTRL | Qt::Key_R)), &TPrivateMessageForm::idmReplyClick);
  connect(AddItem(m, "idmClose", "Закрыть"_cp, QKeySequence(Qt::CTRL | Qt::Key_W)), &QAction::triggered, this,
          [this] { close(); });

  htmlViewPopupMenu = new QMenu(this);
  htmlViewPopupMenu->setObjectName(QStringLiteral("htmlViewPopupMenu"));
  on(AddItem(htmlViewPopupMenu, "idmBaseFont", "Основной фонт"_cp), &TPrivateMessageForm::idmBaseFontClick);
  htmlViewPopupMenu->addSeparator();
  connect(AddItem(htmlViewPopupMenu, "idpHtmlCopy", "Копировать"_cp), &QAction::triggered, this,
          [this] { htmlPane1->CopyToClipboard(); });
  fCopyRef = AddItem(htmlViewPopupMenu, "idpCopyRef", "Копировать ссылку"_cp);
  connect(fCopyRef, &QAction::triggered, this, [this] {
    if (!fLastRef.empty()) QGuiApplication::clipboard()->setText(fromCp(fLastRef));
  });
  connect(AddItem(htmlViewPopupMenu, "idmOpenExternal", "Открыть в броузере"_cp), &QAction::triggered, this,
          [this] {
            if (!fLastRef.empty()) dialogs::OpenUrl(fLastRef);
          });
  fSavePicture = AddItem(htmlViewPopupMenu, "idpSavePicture", "Сохранить картинку..."_cp);
  fSavePicture->setVisible(false);
  htmlViewPopupMenu->addSeparator();
  connect(AddItem(htmlViewPopupMenu, "idpQuote", "Цитата"_cp), &QAction::triggered, this,
          [this] { guard::TellUser([this] { MakeQuote(false); }); });
  connect(AddItem(htmlViewPopupMenu, "idpNamedQuote", "Цитата автора"_cp), &QAction::triggered, this,
          [this] { guard::TellUser([this] { MakeQuote(true); }); });
  on(AddItem(htmlViewPopupMenu, "idpQuoteAll", "Цитировать все"_cp), &TPrivateMessageForm::idpQuoteAllClick);
}

// The send button and the editor belong to the compose bar and are not members of this form.
QPushButton* TPrivateMessageForm::SendButton() const { return fBar->SendButton(); }
QPlainTextEdit* TPrivateMessageForm::Editor() const { return fBar->Editor(); }

// ---------------------------------------------------------------- views

std::string TPrivateMessageForm::PageHtml() const {
  // With no message shown the page is empty, so LoadPage blanks the pane.
  if (!fHasMsg) return {};
  return PrivateMsgToHTML(&fPrivateMsg);
}

void TPrivateMessageForm::LoadPage() { htmlPane1->LoadFromString(PageHtml()); }

// This is a read-only view: the header row and the compose bar are hidden, and the caption becomes
// the message's subject.
void TPrivateMessageForm::ShowPM(const TPrivateMessage& msg) {
  fPrivateMsg = msg;
  fHasMsg = true;
  LoadPage();
  Panel1->hide();
  fBar->hide();
  PanelHtml->show();
  setWindowTitle(fromCp(msg.MsgSubject()));
}

void TPrivateMessageForm::ShowComposer(bool withPage) {
  Panel1->show();
  fBar->show();
  PanelHtml->setVisible(withPage);
  // The height is split evenly; std::max keeps both sizes positive, so a height of 1 gives {1, 1}.
  if (withPage) Splitter1->setSizes({std::max(1, height() / 2), std::max(1, height() / 2)});
}

// The source message is kept as fPrivateMsg, so later quotes and the answer wording refer to it.
void TPrivateMessageForm::MakeReply(const std::string& sToUser, const TPrivateMessage& oSrcMsg) {
  fPrivateMsg = oSrcMsg;
  fHasMsg = true;
  LoadPage();
  SetToUser(sToUser);
  edtSubject->setText(fromCp(pmmsg::GetreplySubj(oSrcMsg.MsgSubject())));
  ShowComposer(true);
}

void TPrivateMessageForm::WriteNew(const std::string& sToUser, const std::string& sTitle) {
  ShowComposer(false);
  // Quote stays enabled only if a message was shown earlier in this window.
  fBar->QuoteButton()->setEnabled(fHasMsg);  // nothing to quote from
  SetToUser(sToUser);
  if (!sTitle.empty()) edtSubject->setText(fromCp(pmmsg::NewMessageSubject(sTitle)));
  if (!isVisible()) show();
  // With no title the subject still needs typing, so it gets the focus; otherwise the editor does.
  if (sTitle.empty())
    edtSubject->setFocus();
  else
    fBar->FocusEditor();
}

// A message shown here is the member's who opened it: another member logging in does not see
// it. A window with an answer typed is held for its member with the message answered.
void TPrivateMessageForm::MemberChanged() {
  // The window closes only when it shows a message, its text is not held and nothing was typed. A
  // blank new-message window stays open.
  if (fHasMsg && !TextHeld() && !HasTypedText()) close();
}

void TPrivateMessageForm::UnsentTextShown(bool shown) {
  // While the unsent text is hidden the page is cleared; showing it again rebuilds it from
  // fPrivateMsg.
  if (!shown)
    htmlPane1->Clear();
  else if (fHasMsg)
    LoadPage();
}

void TPrivateMessageForm::SetToUser(const std::string& sToUser) {
  // The caption text is joined in cp1251 before the conversion.
  setWindowTitle(fromCp(S("Приватное послание для "_cp) + sToUser));
  edtToUser->setText(fromCp(sToUser));
}

void TPrivateMessageForm::idmReplyClick() {
  // Does nothing when the text is held, the composer is already open, or there is no message to
  // answer. The recipient is the message's author.
  if (RefuseHeldText() || fBar->isVisible() || !fHasMsg) return;
  ShowComposer(true);
  SetToUser(fPrivateMsg.AuthorNick());
  edtSubject->setText(fromCp(pmmsg::GetreplySubj(fPrivateMsg.MsgSubject())));
  fBar->FocusEditor();
}

// ---------------------------------------------------------------- quoting

void TPrivateMessageForm::MakeQuote(bool bWithAuthor) {
  if (RefuseHeldText()) return;
  if (!fBar->isVisible()) idmReplyClick();
  // The pane selection is turned into markup. The author's sex from the user list chooses the
  // quote's wording.
  const std::string sel = reply::SelectionMarkup(htmlPane1->SelText());
  const TSexEnum sex = GetGlobalProvider()->UserList().UserSex(fPrivateMsg.AuthorNick());
  fBar->InsertText(pmmsg::MakeQuoteText(bWithAuthor, fPrivateMsg.AuthorNick(), sex, sel));
  fBar->FocusEditor();
}

void TPrivateMessageForm::idpQuoteAllClick() {
  if (RefuseHeldText() || !fHasMsg) return;
  if (!fBar->isVisible()) idmReplyClick();
  const TSexEnum sex = GetGlobalProvider()->UserList().UserSex(fPrivateMsg.AuthorNick());
  fBar->InsertText(
      pmmsg::MakeQuoteText(true, fPrivateMsg.AuthorNick(), sex, MessageQuoteMarkup(fPrivateMsg.MsgText())));
  fBar->FocusEditor();
}

// With a selection the quote names its author; without one the whole message is quoted.
void TPrivateMessageForm::ToolButton5Click() {
  if (RefuseHeldText()) return;
  if (!htmlPane1->SelText().empty())
    MakeQuote(true);
  else
    idpQuoteAllClick();
}

// ---------------------------------------------------------------- sending

void TPrivateMessageForm::Button1Click() {
  // A second click, or Ctrl+Enter while a send is running, is ignored here.
  if (fSend.IsPosting() || !SendButton()->isEnabled()) return;
  // Another member's session would carry it: his name on it, his box for the copy.
  if (RefuseHeldText()) return;
  const TSendCheck c =
      pmmsg::CheckSend(toCp(edtSubject->text()), toCp(edtToUser->text()), GetGlobalProvider()->WorkOffline());
  if (c != TSendCheck::Ok) {
    // The box may outlive the window, so the focus is moved only if the window still exists.
    QPointer<TPrivateMessageForm> self(this);
    dialogs::MessageBox(pmmsg::SendCheckText(c), dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
    if (!self) return;
    if (c == TSendCheck::EmptySubject) edtSubject->setFocus();
    if (c == TSendCheck::EmptyRecipient) edtToUser->setFocus();
    return;
  }
  // The spell check can cancel the send before anything is disabled.
  if (!fBar->CheckSpellingBeforeSend()) return;
  fSentFrom.Note(this, Editor());
  SendButton()->setEnabled(false);
  // If DoPostReply throws, EndPost aborts the job and re-enables the button before the exception
  // goes on.
  try {
    DoPostReply();
  } catch (...) {
    EndPost();
    throw;
  }
}

void TPrivateMessageForm::DoPostReply() {
  if (!TSendJob::WaitForChannel(*fHttp, this, SendButton())) return;
  // Whatever led here: another member's message never goes out in this member's session, under
  // his name and with his box for the copy.
  if (!MayHandOverText()) {
    EndPost();
    return;
  }
  // One message object is made once and refilled on each attempt.
  if (!fMsgToSend) fMsgToSend = std::make_unique<TPrivateMessage>();
  fMsgToSend->SetMsgText(fBar->GetNewPostText());
  fMsgToSend->SetToNick(toCp(edtToUser->text()));
  fMsgToSend->SetMsgSubject(toCp(edtSubject->text()));
  // The sender's box folder and identity are taken now, so OnPostSent files the copy with this
  // member even if another logs in before the answer arrives.
  fSenderDir = GetGlobalPMManager()->Dir();
  fSender = {TextOwnerId(), TextOwnerNick()};
  SendButton()->setEnabled(false);
  QPointer<TPrivateMessageForm> self(this);
  fSend.PostFields(*fHttp, this, GetUrlSet(false).ReplyURL,
                   pmmsg::PMFormFields(fMsgToSend->ToNick(), fMsgToSend->MsgSubject(), fMsgToSend->MsgText(),
                                       _gPMSettings.bLeaveMsgOnServer),
                   [this](std::string body) { OnPostSent(body); }, [this](int code) { OnInetError(code); },
                   [this] { EndPost(); });
  if (self && !fSend.IsPosting()) fSentFrom.GiveBack();  // the file could not be read
}

// Aborts the job, re-enables the button and refreshes the unsent state, since the text is no
// longer on its way.
void TPrivateMessageForm::EndPost() {
  fSend.Abort();
  SendButton()->setEnabled(true);
  UnsentTextChanged();  // no longer on its way
}

void TPrivateMessageForm::OnPostSent(const std::string& body) {
  // An empty HTML body means the forum took the message; any other body is its refusal page.
  if (IsEmptyHTML(body)) {
    // It went out, whatever befalls its copy: no longer unsent text.
    fSent = true;
    // When its member is no longer the one logged in, nothing of it is the next one's to see:
    // the window goes, and he is told whose message went out.
    const bool senderHere = fSender.Id == _UserId;
    QPointer<TPrivateMessageForm> self(this);
    bool shown = false;
    try {
      // The copy is the sender's, though another member may have logged in since.
      TPMManager* current = GetGlobalPMManager();
      // When the current manager is the sender's box it is used; otherwise a temporary manager is
      // opened on the sender's folder and freed at the end of the try.
      shown = current->Dir() == fSenderDir;
      std::unique_ptr<TPMManager> own;
      if (!shown) own = std::make_unique<TPMManager>(fSenderDir);
      pmmsg::FileSentMessage(shown ? *current : *own, *fMsgToSend, fSender.Nick, MakeTempId(),
                             DateTimeToTimeStampStr(Now()));
    } catch (const std::exception& e) {
      dialogs::MessageBox(e.what(), dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
      // Sent, but not kept: the text stays in the window so that its member can copy it.
      if (senderHere) {
        if (self) SendButton()->setEnabled(true);
        return;
      }
    }
    // Only the current member's box views are told that their folders changed.
    if (shown) PMBoxFoldersChanged();
    std::string told;
    // A note is made only when another member is logged in now, worded for an answer or for a new
    // message.
    if (!senderHere)
      told = fHasMsg ? WentOutText("Ответ"_cp, fSender.Id, fSender.Nick, "отправлен"_cp, "на личное сообщение"_cp)
                     : WentOutText("Сообщение"_cp, fSender.Id, fSender.Nick, "отправлено"_cp);
    if (!self) return;
    // The window is closed from a zero-delay timer rather than inside this callback. self is
    // checked again, and the note is still shown if the window is gone.
    QTimer::singleShot(0, this, [self, told] {
      if (self) self->close();
      if (!told.empty())
        guard::TellUser([&] {
          dialogs::MessageBox(told, dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONINFORMATION);
        });
    });
    return;
  }
  // On a refusal the button comes back, the forum's page is shown, and the text is given back for
  // another try.
  EndPost();
  // Refused: the forum's page; the text stays for another try.
  QPointer<TPrivateMessageForm> self(this);
  ShowHtmlMsg(this, body, "Результат отправки сообщения"_cp);
  if (self) fSentFrom.GiveBack();
}

void TPrivateMessageForm::OnInetError(int code) {
  EndPost();
  QPointer<TPrivateMessageForm> self(this);
  // The wording depends on fHasMsg and names the member captured at send time.
  const std::string error = newtopic::PostErrorText(code);
  dialogs::MessageBox(fHasMsg ? SendFailedText(error, "Ответ"_cp, fSender.Id, fSender.Nick, "отправлен"_cp,
                                               "на личное сообщение"_cp)
                              : SendFailedText(error, "Сообщение"_cp, fSender.Id, fSender.Nick, "отправлено"_cp),
                      dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
  if (self) fSentFrom.GiveBack();
}

void TPrivateMessageForm::idmStopClick() {
  // Stop acts only while a send is running.
  if (!fSend.IsPosting()) return;
  EndPost();
}

// ---------------------------------------------------------------- page commands

void TPrivateMessageForm::HotSpotClick(const std::string& src) {
  // The main window gets the link first; only a link it does not open goes to the browser.
  if (ForumClientForm && ForumClientForm->OpenLink(src)) return;
  dialogs::OpenUrl(src);
}

void TPrivateMessageForm::idmBaseFontClick() {
  // A new viewer font is copied to the editor as well.
  if (ChooseViewerFont(*htmlPane1)) ApplyFontToWidget(Editor(), ViewerFontSettings(*htmlPane1));
}

// ---------------------------------------------------------------- events

LRESULT TPrivateMessageForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  // WM_UserUpdate is swallowed and reported as handled.
  if (msg == WM_UserUpdate) return 1;
  if (msg == CM_USERDATALOADED) {
    auto* user = reinterpret_cast<const TUserData*>(lParam);
    // When user data for the author arrives (nick compared case-insensitively in cp1251), the page
    // is rebuilt at the same scroll position, unless the text is held.
    if (fHasMsg && !TextHeld() && user && cp1251::sameText(user->NikName(), fPrivateMsg.AuthorNick()))
      guard::TellUser([this] {
        const int pos = htmlPane1->VScrollBarPosition();
        LoadPage();
        htmlPane1->SetVScrollBarPosition(pos);
      });
    return 1;
  }
  return TChildForm::WndProc(msg, wParam, lParam);
}

bool TPrivateMessageForm::eventFilter(QObject* watched, QEvent* e) {
  if (watched == Editor()) {
    if (e->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(e);
      // Only plain Ctrl is matched, so Ctrl+Shift+Enter still reaches the editor.
      if (k->modifiers() == Qt::ControlModifier && (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)) {
        // Swallowed: the editor never sees the line break of the send key.
        if (SendButton()->isEnabled()) guard::TellUser([this] { Button1Click(); });
        return true;
      }
    } else if (e->type() == QEvent::ShortcutOverride) {
      auto* k = static_cast<QKeyEvent*>(e);
      if (k->modifiers() == Qt::ControlModifier && (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)) {
        e->accept();
        return true;
      }
    }
  }
  return TChildForm::eventFilter(watched, e);
}

bool TPrivateMessageForm::HasTypedText() const {
  // A field the program filled in (the recipient, an answer's subject) holds nothing typed.
  auto typed = [](const QLineEdit* e) { return e->isModified() && !e->text().trimmed().isEmpty(); };
  return !Editor()->toPlainText().trimmed().isEmpty() || typed(edtSubject) || typed(edtToUser);
}

TChildForm::TUnsentText TPrivateMessageForm::UnsentText() const {
  // Once sent, or with nothing typed, there is nothing to warn about.
  if (fSent || !HasTypedText()) return {};
  // An answer is told from a new message, in the questions and in the caption while held.
  const bool underWay = fSend.IsPosting();
  TUnsentText t = fHasMsg ? NameUnsent("Ответ"_cp, underWay ? "отправляется"_cp : "не отправлен"_cp,
                                       "Текст ответа будет потерян."_cp, "на личное сообщение"_cp)
                          : NameUnsent("Сообщение"_cp, underWay ? "отправляется"_cp : "не отправлено"_cp,
                                       "Текст сообщения будет потерян."_cp);
  t.UnderWay = underWay;
  return t;
}

void TPrivateMessageForm::changeEvent(QEvent* e) {
  TChildForm::changeEvent(e);
  // On activation the shared smile picker is moved to this window's bar.
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) fBar->TakeSmilePicker();
}

// ---------------------------------------------------------------- opening

TPrivateMessageForm* NewPrivateMessageWindow() {
  // The main window is the owner and the window is registered as its child; with no main window it
  // has no parent.
  auto* f = new TPrivateMessageForm(ForumClientForm);
  if (ForumClientForm) ForumClientForm->AddChild(f);
  return f;
}

TPrivateMessageForm* WritePrivateMessage(const std::string& sNick, const std::string& sTitle) {
  QPointer<TPrivateMessageForm> f = NewPrivateMessageWindow();
  // If WriteNew throws, the window is deleted, if it still exists, before the exception goes on;
  // the QPointer prevents a second delete.
  try {
    f->WriteNew(sNick, sTitle);
  } catch (...) {
    if (f) delete f.data();
    throw;
  }
  return f.data();
}
