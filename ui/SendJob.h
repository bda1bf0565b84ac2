#pragma once
// One form posted by a window (a reply, a new topic, a private message, a login): the busy
// question before it, the post through a borrowed or owned HTTP tool, the answer handed to the
// window on the next turn of the loop, and the request dropped when the window stops it or
// goes away. What the checks are and what an answer means stay with each window.
//
// The job is a member of the window passed as `window`: the answer reaches the window only
// while it exists and only for the request still in flight (not one stopped meanwhile).
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/HttpHandOver.h"

class QObject;
class QWidget;
class THTTPTool;
class TMemoryStream;
class TMultipartForm;

namespace reply {

// One field of a posted form, in the order the forum expects.
struct TReplyField {
  std::string Name;
  std::string Value;   // for a file part: the file's path
  bool IsFile = false;
  bool operator==(const TReplyField&) const = default;
};

// Fills form with fields. A file part whose file is gone or cannot be read raises
// EFOpenError with AttachmentErrorText: a message is never sent without its attachment.
void FillForm(TMultipartForm& form, const std::vector<TReplyField>& fields);
// "the attachment cannot be read, nothing was sent" (cp1251).
std::string AttachmentErrorText(std::string_view path);

}  // namespace reply

// Where the keyboard was in a window as its send began. A send that fails or is refused gives
// it back there once the box that tells so is closed: the field may have been switched off
// meanwhile, and the box takes the keyboard.
class TSentFrom {
 public:
  // The focus widget, when it is inside window; else fallback.
  void Note(QWidget* window, QWidget* fallback);
  // At once while the window is in front and no other window has the keyboard; a child window
  // behind another gets it at its next activation (the main window keeps its field).
  void GiveBack();

 private:
  QPointer<QWidget> fField;
};

class TSendJob {
 public:
  TSendJob();
  // A request in flight has nowhere to go: it is aborted and the tool gets its handlers back.
  ~TSendJob();
  TSendJob(const TSendJob&) = delete;
  TSendJob& operator=(const TSendJob&) = delete;

  // While http is busy: "Канал занят. Попробовать послать сообщение еще раз?". True when the
  // tool is idle; false when the user would not try again (sendButton is enabled again) or the
  // window was closed while the question was up.
  static bool WaitForChannel(THTTPTool& http, QObject* window, QWidget* sendButton);

  // Posts form to url through http (the tool copies the body; the form may go afterwards).
  // onAnswer gets the reply body, onError the error code; each runs at most once, later, and
  // the job is no longer posting by then. What Post raises comes through with nothing bound.
  void Post(THTTPTool& http, QObject* window, const std::string& url, TMultipartForm& form,
            std::function<void(std::string)> onAnswer, std::function<void(int)> onError);
  // The fields made into a form and posted as Post does. A form that cannot be made (an
  // attachment that cannot be read) sends nothing: notSent runs, then the user is told why.
  // When Post raises, notSent runs and the error goes on.
  void PostFields(THTTPTool& http, QObject* window, const std::string& url,
                  const std::vector<reply::TReplyField>& fields, std::function<void(std::string)> onAnswer,
                  std::function<void(int)> onError, const std::function<void()>& notSent);
  bool IsPosting() const { return fPosting; }
  // Stops the request in flight on the tool; no answer comes.
  void Abort();
  // Forgets the request in flight that its tool's owner has aborted already.
  void Drop();

 private:
  bool fPosting = false;
  unsigned fSerial = 0;  // which request an answer belongs to
  std::unique_ptr<TMemoryStream> fAnswer;
  THttpHandOver fHandOver;
};
