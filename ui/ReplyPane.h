#pragma once
// The reply pane of a thread window: the markup editor with its tool bar, the send button,
// the notice shown after a successful send, quoting from the viewer, editing one's own post,
// restoring the last reply, one attachment, the preview and the smiley picker.
//
// What decides bytes and states (the checks before sending, the form fields in order, the
// quote texts, edit mode and what a send keeps when it fails) is plain C++ below the widget,
// so that tests reach it without windows. The pane talks to its window through IReplyHost:
// the window owns the data source and the job queue whose "send the reply" slot runs
// DoPostReply once the data source is free.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/JOXTypes.h"
#include "ui/QuoteMarkup.h"
#include "ui/SendJob.h"

class QAction;
class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolBar;
class QToolButton;
class TComposeBar;
class TSmileListForm;
class TEditorAdaptor;
class TMultipartForm;
class TThreadDataSource;
class TWaitCursor;

namespace reply {

// ---- the checks before a send, in their order ----
enum class TSendCheck { Ok, EmptyText, NoAuthKey, Offline };
// text: the message as it would be sent (cp1251).
TSendCheck CheckSend(std::string_view text, std::string_view authKey, bool offline);
// The error box text of a failed check (cp1251); empty for Ok.
std::string SendCheckText(TSendCheck c);
// The check every composing window makes last: no send while working offline (cp1251).
std::string OfflineSendText();
// A reply dropped with the request it waited for (cp1251).
std::string NotSentText();
// A send stopped before it went out because another member logged in (cp1251).
std::string NotSentAfterLoginText();
// "Восстановить ответ" over a reply being written: the question before it is replaced, naming
// what is there: the text typed, a file chosen, or both (cp1251).
std::string RestoreQuestionText(bool text = true, bool file = false);
// Leaving an edit with changes (F4 again): note names the edit, loss what goes (cp1251).
std::string LeaveEditQuestionText(std::string_view note, std::string_view loss);

// A member as the window knows him: his id and nick (cp1251).
struct TMember {
  std::string Id;
  std::string Nick;
};

// ---- the form ----
// What the last send carried: the text, the attached file path, the quoted post id.
struct TReplyContent {
  std::string Text;
  std::string AttachedFile;
  std::string QuotedPostId;
};

struct TReplyFormInput {
  std::string ForumId;
  std::string AuthKey;
  std::string ThreadId;
  std::string Text;  // as sent (GetNewPostText)
  bool EditMode = false;
  std::string EditPostId;
  std::string EditAttachId;  // the edited post's attachment when editing began
  std::string QuotedPostId;
  bool EmailNotify = false;
  std::string AttachedFile;
};

// The fields every post form of the forum begins with.
std::vector<TReplyField> PostFormHead(std::string_view forumId, std::string_view authKey);
// The fields of the reply or edit form, in the order they are posted.
std::vector<TReplyField> ReplyFormFields(const TReplyFormInput& in);

// ---- edit mode, the quoted post, the attachment, the last reply ----
class TReplyState {
 public:
  enum class TEditResult {
    Started,    // edit mode on: the editor gets the post's markup
    Left,       // edit mode was on and is now off
    NoPost,     // "Не выбран пост для редактирования."
    NotOwn,     // "Вы не можете редактировать чужие сообщения!"
    NotLoaded,  // "Содержание поста не получено с сервера" (information)
  };
  // idmEditPost: leaves edit mode when it is on; otherwise tries to enter it for post. The
  // reply's attachment and quoted post wait while the post is edited and come back after it.
  TEditResult ToggleEdit(const TPostData* post, std::string_view userNick);
  static std::string EditResultText(TEditResult r);
  void LeaveEdit();

  bool EditMode() const { return fEditMode; }
  const std::string& EditPostId() const { return fEditPostId; }
  const std::string& EditAttachId() const { return fEditAttachId; }
  const std::string& QuotedPostId() const { return fQuotedPostId; }
  const std::string& AttachedFile() const { return fAttachedFile; }
  void SetAttachedFile(std::string path) { fAttachedFile = std::move(path); }
  // The file of the reply set aside while a post is edited.
  const std::string& SetAsideFile() const { return fDraft.AttachedFile; }
  const TReplyContent& PrevReply() const { return fPrevReply; }

  // A named quote of postId: it becomes the quoted post unless one is quoted already.
  void QuoteNamed(const std::string& postId);

  // A send starts with text: remembered as the last reply; the quoted post is taken.
  void BeginPost(std::string text);
  // The send is over. Accepted: the attachment and the quote are gone and edit mode is left.
  // Not accepted (refused, network error, stopped): edit mode, the attachment and the
  // quoted post stay, so pressing send again repeats the same send.
  void EndPost(bool accepted);

  // "Восстановить ответ": the last text; the attachment comes back, the quote does not.
  const std::string& Restore();
  // The last reply was another member's: there is none to restore.
  void ForgetPrevReply() { fPrevReply = {}; }

 private:
  bool fEditMode = false;
  std::string fEditPostId;
  std::string fEditAttachId;
  std::string fQuotedPostId;
  std::string fAttachedFile;
  TReplyContent fPrevReply;
  TReplyContent fDraft;  // the reply's attachment and quote while a post is edited
};

}  // namespace reply

// What the pane needs of its thread window.
class IReplyHost {
 public:
  virtual ~IReplyHost() = default;
  virtual TThreadDataSource* ReplyDataSource() = 0;
  // The post of the selected row (null when none).
  virtual TPostData* ReplyCurrentPost() = 0;
  // The viewer's selected text (cp1251).
  virtual std::string ReplyViewerSelection() = 0;
  // Queue the "send the reply" job (again); DoPostReply runs when the data source is free.
  virtual void ReplyRequestSend() = 0;
  // The send job is over.
  virtual void ReplySendEnded() = 0;
  // Refresh the thread and show sPostID afterwards.
  virtual void ReplyUpdateThread(const std::string& sPostID) = 0;
  // The post's row shows that it is being edited, or gets its usual image back.
  virtual void ReplyEditMarkChanged(const std::string& sPostID, bool editing) = 0;
  // Before a command on the reply: true (after telling the user) while the reply is held for
  // the member who typed it.
  virtual bool ReplyRefuseHeld() { return false; }
  // The question before an edit with changes is left.
  virtual std::string ReplyLeaveEditQuestion();
  // The member whose text the pane holds.
  virtual reply::TMember ReplyTextOwner() = 0;
  // Asked where the text is handed to the forum: true while its member is the one logged in;
  // otherwise the user has been told whose it is.
  virtual bool ReplyMayHandOver() = 0;
  // A send is over: what the pane holds unsent may have changed.
  virtual void ReplyUnsentChanged() {}
};

class TReplyPane : public QWidget {
  Q_OBJECT
 public:
  TReplyPane(IReplyHost* host, QWidget* parent = nullptr);
  ~TReplyPane() override;

  // ---- sending ----
  // The command: tells whose the text is while it is held, else SendReply.
  void Button1Click();
  // The checks before a send, then the send queued. Where the form is handed to the forum
  // (DoPostReply), text whose member is not the one logged in is refused.
  void SendReply();
  // From the job queue when the data source is free.
  void DoPostReply();
  // Ends a send in progress without an answer (Stop, an error of the window); the text,
  // the attachment and edit mode stay.
  void EndSendReply();
  // The send button is disabled: a send is queued or under way.
  bool IsSending() const { return fSending; }
  bool IsPosting() const { return fSend.IsPosting(); }
  // A send has failed or was refused, and the user has been told: the keyboard goes back where
  // he sent from (the editor, switched off while it was sending, has let it go).
  void KeyboardBackAfterFailedSend();
  // Another member has logged in: a send not gone yet is stopped.
  void MemberChanged();
  // The pane passes to another member with nothing of the member before unsent: his edit, left
  // as it was, ends (nothing typed is lost, and his post is never the next member's to change).
  void EndEditOfMemberBefore();

  // ---- quoting and editing ----
  void MakeQuote(bool bNamed, bool bWithLink);
  void idpQuoteAllClick();
  void ToolButton5Click();  // quote: named with link when the viewer has a selection, else all
  void idpNickToEditorClick();
  void idmEditPostClick();
  void idpRestoreReplyClick();
  void UpdateReplyVisibility(bool bEditor);

  // ---- tools ----
  void FrameSelection(std::string_view openStr, std::string_view closeStr);
  void PreviewClick();
  void SmileClick();
  void AttachButtonClick();
  void ClearAttachment();
  void CheckSpellingClick();
  // Editor shortcuts (Ctrl+Alt+B/K/U/Q/T, Ctrl+S, Ctrl+Enter); true when the key was taken.
  bool HandleEditorKey(QKeyEvent* e);

  // The text as it would be sent.
  std::string GetNewPostText() const;
  // What the pane holds of its member's that was never sent: an edit or a reply (HasEditUnsent,
  // HasReplyUnsent), or a send on its way.
  bool HasUnsentText() const;
  // An edit with changes, or one on its way (a post taken in and left as it was is nothing
  // to lose).
  bool HasEditUnsent() const;
  // A reply with text or a chosen file: in the editor, on its way, or set aside under an edit.
  bool HasReplyUnsent() const;
  // That reply's typed text, and its chosen file.
  bool ReplyHasText() const;
  bool ReplyHasFile() const;
  // A post is being edited and its text or its file differs from the post's.
  bool EditChanged() const;
  // The edit's text differs from the post's.
  bool EditTextChanged() const;
  void SetEditorText(const std::string& text);  // cp1251; undoable

  const reply::TReplyState& State() const { return fState; }
  reply::TReplyState& State() { return fState; }

  // The commands the window puts into its menus, by component name: idmEditPost (F4),
  // idmRestoreReply (Ctrl+Alt+Z), idpQuote, idpNamedQuote, idpQuoteWithLink, idpQuoteAll,
  // idpNickToEditor, idmCheckSpelling, idpPreview.
  QAction* Action(const std::string& name) const;

  // All that shows the reply: the editor, its tools, the notes and the notice after a send.
  QWidget* Page() const { return fPage; }
  QPlainTextEdit* Editor() const { return RichEdit1; }
  QPushButton* SendButton() const { return Button1; }
  QCheckBox* EmailNotify() const { return cbEMailNotify; }
  QWidget* SentNotice() const { return PanelSentMsg; }
  QPushButton* NoticeOkButton() const { return ButtonOK; }
  QToolBar* ToolBar() const { return ToolBar1; }
  QMenu* AttachMenu() const;
  TEditorAdaptor* Adaptor() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void CreateControls();
  void CreateActions();
  QAction* AddAction(const char* name, std::string_view caption, void (TReplyPane::*fn)(),
                     const QKeySequence& key = {});
  void BeginSendReply();
  void EndSendReplyEx(bool accepted);
  void OnPostReplySent(const std::string& body);
  void OnPostReplyError(int code);
  void InsertText(const std::string& text);  // cp1251, at the caret, replacing the selection
  void FocusEditor();
  void PlaceOkButton();
  void UpdateSendCaption();
  void ShowEditResult(reply::TReplyState::TEditResult r);
  // Edit mode is over: the post's row gets its image back, the reply written before comes back.
  void EditLeft(const std::string& sPostID);
  void ReplaceText(const QString& text);  // undoable
  bool RefusedWhileHeld();

  IReplyHost* fHost;
  reply::TReplyState fState;
  // What the editor got when edit mode began (with its no-break spaces), and the post as the
  // forum holds it, which an edit saved unchanged sends: the editor shows "&#171;" and "«" alike.
  QString fEditStartRaw;
  std::string fEditHeldText;
  QString fDraftText;      // what the editor held then: the reply, back when the edit is over
  bool fSending = false;  // between BeginSendReply and EndSendReply
  std::string fSendHome;  // the sender's home folder, for the posted list when the answer comes
  reply::TMember fSender;  // whose text is on its way, named when it went out
  std::unique_ptr<TWaitCursor> fWaitReply;
  // The form on its way through the data source's client.
  TSendJob fSend;
  TSentFrom fSentFrom;
  std::map<std::string, QAction*> fActions;

  QWidget* fPage = nullptr;
  TComposeBar* fBar = nullptr;  // the editor with its tool bar and send button
  QToolBar* ToolBar1 = nullptr;
  QToolButton* ToolButton5 = nullptr;
  QToolButton* AttachButton = nullptr;
  QPlainTextEdit* RichEdit1 = nullptr;
  QListWidget* ListBox1 = nullptr;
  QPushButton* Button1 = nullptr;
  QCheckBox* cbEMailNotify = nullptr;
  QWidget* EditorPanel = nullptr;
  QWidget* PanelSentMsg = nullptr;
  QLabel* lSentMsg = nullptr;
  QPushButton* ButtonOK = nullptr;
  QMenu* EditorPopup = nullptr;
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};
