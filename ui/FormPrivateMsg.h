#pragma once
// The private-message window: reads one message as a page, answers it, or writes a new
// message to a member. A message sent is filed in the local folder "local_sent". The window
// keeps its own copy of the message it shows, so a deletion in the box or a manager replaced
// by a login leaves it nothing dangling.
//
// The subject of an answer, the quotes, the checks before a send, the form fields in order
// and the filing of a sent message are plain C++ below the window.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/JOXTypes.h"
#include "engine/PMTools.h"
#include "ui/ClientForm.h"
#include "ui/ReplyPane.h"
#include "ui/SendJob.h"

class QLabel;
class QLineEdit;
class QMenu;
class QSplitter;
class THTTPTool;
class THtmlPane;
class TImageLoader;
class TComposeBar;

namespace pmmsg {

// "Re: " in front unless the subject begins with "Re:" already.
std::string GetreplySubj(std::string_view s);
// The subject of a new message written about a title: "Re: " + title; empty title, empty.
std::string NewMessageSubject(std::string_view title);
enum class TSendCheck { Ok, EmptySubject, EmptyRecipient, Offline };
TSendCheck CheckSend(std::string_view subject, std::string_view toUser, bool offline);
std::string SendCheckText(TSendCheck c);  // cp1251; empty for Ok

// The fields of the send form, in the order they are posted.
std::vector<reply::TReplyField> PMFormFields(std::string_view toUser, std::string_view subject, std::string_view text,
                                             bool leaveOnServer);

// The local folder of sent messages and its display name.
inline constexpr std::string_view kLocalSent = kLocalSentFolder;
using ::LocalSentDisplayName;

// Files a copy of a message the server accepted in "local_sent" (made and named on first
// use, the folder list saved then): a free temporary id, the time stamp of now, state
// MSG_LOADED | MSG_READ, author nick. The folder is saved. Returns the message kept.
TPrivateMessage* FileSentMessage(TPMManager& mgr, const TPrivateMessage& sent, const std::string& nick,
                                 int32_t tempId, const std::string& timeStamp);

}  // namespace pmmsg

class TPrivateMessageForm : public TChildForm {
  Q_OBJECT
 public:
  explicit TPrivateMessageForm(QWidget* owner = nullptr);
  ~TPrivateMessageForm() override;

  // Reading view: the page only.
  void ShowPM(const TPrivateMessage& msg);
  // Answer view: the page above, the composing part below.
  void MakeReply(const std::string& sToUser, const TPrivateMessage& oSrcMsg);
  // A new message: the composing part only.
  void WriteNew(const std::string& sToUser, const std::string& sTitle);
  void SetToUser(const std::string& sToUser);

  // "Отправить": the checks, then the send.
  void Button1Click();
  // The send: the message built from the window and handed to the forum, unless the text is
  // another member's than the one logged in (the user is told whose).
  void DoPostReply();
  void idmReplyClick();
  void MakeQuote(bool bWithAuthor);
  void idpQuoteAllClick();
  void ToolButton5Click();
  void idmStopClick();
  bool IsPosting() const { return fSend.IsPosting(); }

  bool HasMessage() const { return fHasMsg; }
  const TPrivateMessage& Message() const { return fPrivateMsg; }
  std::string PageHtml() const;

  QLineEdit* SubjectEdit() const { return edtSubject; }
  QLineEdit* ToUserEdit() const { return edtToUser; }
  QPushButton* SendButton() const;
  QPlainTextEdit* Editor() const;
  TComposeBar* ReplyPanel() const { return fBar; }
  QWidget* PanelHtmlWidget() const { return PanelHtml; }
  QWidget* TopPanel() const { return Panel1; }
  THtmlPane* HtmlPane() const { return htmlPane1; }
  QMenu* PagePopup() const { return htmlViewPopupMenu; }
  const std::string& LastRef() const { return fLastRef; }

  // The text of a message or an answer until the forum takes it.
  TUnsentText UnsentText() const override;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void CreateControls();
  void CreateMenus();
  void LoadPage();
  void ShowComposer(bool withPage);
  void OnPostSent(const std::string& body);
  void OnInetError(int code);
  void EndPost();
  void idmBaseFontClick();
  void HotSpotClick(const std::string& src);
  void MemberChanged() override;
  QWidget* UnsentArea() const override { return fPage; }
  // The message answered goes out of sight with the answer.
  void UnsentTextShown(bool shown) override;
  // The user typed into the text, the subject or the recipient.
  bool HasTypedText() const;

  TPrivateMessage fPrivateMsg;  // a copy of the message shown or answered
  bool fHasMsg = false;
  std::unique_ptr<TPrivateMessage> fMsgToSend;
  bool fSent = false;  // the forum took the message: its text is kept in "local_sent"
  // Whose message is on its way: his folder files and nick, taken when the send starts.
  std::string fSenderDir;
  reply::TMember fSender;
  std::unique_ptr<THTTPTool> fHttp;
  TSendJob fSend;  // through fHttp; declared after it, so it lets go of it first
  TSentFrom fSentFrom;
  std::unique_ptr<TImageLoader> fImgLoader;
  std::string fLastRef;

  QWidget* fPage = nullptr;  // all that shows the message and the answer
  QWidget* Panel1 = nullptr;
  QLineEdit* edtSubject = nullptr;
  QLineEdit* edtToUser = nullptr;
  QSplitter* Splitter1 = nullptr;
  QWidget* PanelHtml = nullptr;
  THtmlPane* htmlPane1 = nullptr;
  TComposeBar* fBar = nullptr;
  QMenu* htmlViewPopupMenu = nullptr;
  QAction* fSavePicture = nullptr;
  QAction* fCopyRef = nullptr;
};

// Opens a message window for writing to a member (the profile window's and the thread
// window's "Отправить приватное сообщение").
TPrivateMessageForm* WritePrivateMessage(const std::string& sNick, const std::string& sTitle = {});
// A new message window in the main window, not yet prepared.
TPrivateMessageForm* NewPrivateMessageWindow();
