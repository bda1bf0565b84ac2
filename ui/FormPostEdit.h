#pragma once
// The new-topic window: a title, a description, the first message in forum markup, one
// attached file and an optional poll, posted as the forum's new-topic form through the
// provider's shared HTTP client. On success the topic joins the user's posted topics and the
// window closes; a refusal or a network error leaves everything as it was typed.
//
// The checks before a send, the form fields in order and what the forum's answer means are
// plain C++ below the window.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ClientForm.h"
#include "ui/ReplyPane.h"
#include "ui/SendJob.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class TComposeBar;
class TEditorAdaptor;

namespace newtopic {

inline constexpr int kMaxAnswers = 15;

// ---- the checks before a send, in their order ----
enum class TTopicCheck { Ok, EmptyTitle, NoAnswers, NoQuestion, Offline };
TTopicCheck CheckTopic(std::string_view title, std::string_view question, int answerCount, bool offline);
// The error box text of a failed check (cp1251); empty for Ok.
std::string TopicCheckText(TTopicCheck c);

// ---- the form ----
struct TTopicInput {
  std::string ForumId;
  std::string AuthKey;
  std::string Title;
  std::string Description;
  std::string Question;
  std::vector<std::string> Answers;  // a poll exists exactly when this is not empty
  bool MultiChoice = false;
  std::string Text;  // as sent (GetNewPostText)
  std::string AttachedFile;
};
// The fields of the new-topic form, in the order they are posted.
std::vector<reply::TReplyField> TopicFormFields(const TTopicInput& in);

// ---- the answer ----
// What an accepted answer tells about the new topic: the thread and forum ids from the
// refresh page's address, when it points at the topic ("act=st" and a thread id).
struct TNewTopicRef {
  bool Found = false;
  std::string ThreadId;
  std::string ForumId;
};
TNewTopicRef NewTopicOf(std::string_view answer);

// The error box text of a network error.
std::string PostErrorText(int code);

}  // namespace newtopic

class TCreateThreadForm : public TChildForm {
  Q_OBJECT
 public:
  explicit TCreateThreadForm(QWidget* owner = nullptr);
  ~TCreateThreadForm() override;

  void Init(const std::string& forumId, const std::string& forumName);
  const std::string& ForumID() const { return FForumID; }
  const std::string& ForumName() const { return fForumName; }

  // "Создать": the checks, then the send.
  void Button1Click();
  // The send: the form built from the window and handed to the forum, unless the text is another
  // member's than the one logged in (the user is told whose).
  void DoPostReply();
  bool IsPosting() const { return fSend.IsPosting(); }

  // ---- poll page ----
  void btnAddAnswerClick();
  void btnDeleteClick();
  std::vector<std::string> Answers() const;  // cp1251, in list order

  // ---- tools ----
  void FrameSelection(std::string_view openStr, std::string_view closeStr);
  void SmileClick();
  void AttachButtonClick();
  const std::string& AttachedFile() const { return fAttachedFile; }
  void idmStopClick();
  std::string GetNewPostText() const;

  QLineEdit* SubjectEdit() const { return edtSubject; }
  QLineEdit* DescriptionEdit() const { return edtDescription; }
  QPlainTextEdit* Editor() const { return RichEdit1; }
  QPushButton* SendButton() const { return Button1; }
  QTabWidget* Pages() const { return PageControl1; }
  QLineEdit* QuestionEdit() const { return edQuestion; }
  QLineEdit* NewAnswerEdit() const { return edNewAnswer; }
  QTreeWidget* AnswerList() const { return ListAnswers; }
  QPushButton* AddAnswerButton() const { return btnAddAnswer; }
  QPushButton* DeleteAnswerButton() const { return btnDelete; }
  QCheckBox* MultiChoiceBox() const { return cbMultiChoice; }
  QToolButton* AttachToolButton() const { return AttachButton; }
  QMenu* AttachMenu() const;
  TEditorAdaptor* Adaptor() const;

  // Anything typed (the title, the description, the text, the poll) or a file chosen, until the
  // topic is created.
  TUnsentText UnsentText() const override;

 protected:
  QWidget* UnsentArea() const override { return fPage; }
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void CreateControls();
  void OnPostSent(const std::string& body);
  void OnInetError(int code);
  void UpdateAddButton();
  bool HandleEditorKey(QKeyEvent* e);

  std::string FForumID;
  std::string fForumName;
  std::string fAttachedFile;
  bool fCreated = false;  // the forum took the topic: nothing typed is lost any more
  std::string fSendHome;  // the home folder of the member who sent the topic
  reply::TMember fSender;  // whose topic is on its way, named when it went out
  // The form on its way through the shared client.
  TSendJob fSend;
  TSentFrom fSentFrom;

  QWidget* fPage = nullptr;
  QLineEdit* edtSubject = nullptr;
  QLineEdit* edtDescription = nullptr;
  QTabWidget* PageControl1 = nullptr;
  TComposeBar* fBar = nullptr;  // the editor with its tool bar and send button
  QToolButton* AttachButton = nullptr;
  QPushButton* Button1 = nullptr;
  QPlainTextEdit* RichEdit1 = nullptr;
  QListWidget* ListBox1 = nullptr;
  QLineEdit* edQuestion = nullptr;
  QTreeWidget* ListAnswers = nullptr;
  QLineEdit* edNewAnswer = nullptr;
  QPushButton* btnAddAnswer = nullptr;
  QPushButton* btnDelete = nullptr;
  QCheckBox* cbMultiChoice = nullptr;
};

// Opens a new-topic window for a forum, owned by the main window; one that could not be made
// is freed and its failure thrown.
TCreateThreadForm* OpenNewTopicWindow(const std::string& forumId, const std::string& forumName);

// Fills the forum view's new-topic hook.
void RegisterNewTopicWindow();
