/*
 * Carries one posted form from the busy question through an HTTP tool to the window's handlers,
 * and puts the keyboard focus back after a refused send. Post binds the answer and error handlers
 * through fHandOver, each tagged with the serial of its request, so an answer that arrives after
 * Abort, Drop or a newer Post finds fPosting false or another serial and does nothing. PostFields
 * builds the form with reply::FillForm before anything is bound or sent. TSentFrom is used in two
 * steps: Note when the send starts, GiveBack once the box telling of its failure is closed.
 */
#include "ui/SendJob.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <system_error>

#include "engine/HTTPTools.h"
#include "engine/HTTPUtil.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/Rtl.h"
#include "platform/Stream.h"
#include "ui/Dialogs.h"

// A focus that lies outside window, or no focus at all, falls back to fallback, which may itself
// be null.
void TSentFrom::Note(QWidget* window, QWidget* fallback) {
  QWidget* focus = QApplication::focusWidget();
  fField = focus && window && window->isAncestorOf(focus) ? focus : fallback;
}

// The field is forgotten first, so a second GiveBack does nothing. It gets the focus only while it
// still exists, is shown and enabled, its window is the active one or none is, and its nearest MDI
// subwindow, if any, is its area's active one.
void TSentFrom::GiveBack() {
  QWidget* field = fField.data();
  fField = nullptr;
  if (!field || !field->isVisible() || !field->isEnabled()) return;
  if (QWidget* active = QApplication::activeWindow(); active && active != field->window()) return;
  for (QWidget* p = field->parentWidget(); p; p = p->parentWidget())
    if (auto* sub = qobject_cast<QMdiSubWindow*>(p)) {
      if (sub->mdiArea() && sub->mdiArea()->activeSubWindow() != sub) return;
      break;
    }
  field->setFocus(Qt::OtherFocusReason);
}

TSendJob::TSendJob() = default;

// The tool is aborted only while a request is in flight, with the call made through
// guard::TellUser; the handlers are released in any case.
TSendJob::~TSendJob() {
  if (fPosting && fHandOver.Tool()) guard::TellUser([&] { fHandOver.Tool()->Abort(); });
  fHandOver.Release();
}

bool TSendJob::WaitForChannel(THTTPTool& http, QObject* window, QWidget* sendButton) {
  QPointer<QObject> self(window);
  // Each Yes asks again while the tool stays busy; the window is checked before sendButton is
  // touched, since it may have been closed while the box was up.
  while (http.IsBusy()) {
    const int answer = dialogs::MessageBox(std::string("Канал занят. Попробовать послать сообщение еще раз?"_cp),
                                           dialogs::ApplicationTitle(), dialogs::MB_YESNO | dialogs::MB_ICONQUESTION);
    if (!self) return false;
    if (answer != dialogs::IDYES) {
      sendButton->setEnabled(true);
      return false;
    }
  }
  return true;
}

void TSendJob::Post(THTTPTool& http, QObject* window, const std::string& url, TMultipartForm& form,
                    std::function<void(std::string)> onAnswer, std::function<void(int)> onError) {
  // Each post gets a new serial that its handlers capture: after post 3 is aborted and post 4
  // started, a late answer for 3 sees fSerial 4 and is dropped.
  const unsigned serial = ++fSerial;
  fHandOver.Bind(
      http, window,
      [this, serial, onAnswer = std::move(onAnswer)] {
        if (!fPosting || fSerial != serial) return;
        fPosting = false;
        std::string body;
        if (fAnswer) body = std::move(fAnswer->Data());
        fAnswer.reset();
        onAnswer(std::move(body));
      },
      [this, serial, onError = std::move(onError)](int code) {
        if (!fPosting || fSerial != serial) return;
        fPosting = false;
        fAnswer.reset();
        onError(code);
      });
  http.SetHttpHeader(form.GetAdditionalHeader());
  fAnswer = std::make_unique<TMemoryStream>();
  fPosting = true;
  try {
    http.Post(url, &form.GetCompletedStream(), fAnswer.get());
  } catch (...) {
    fPosting = false;
    fHandOver.Release();
    fAnswer.reset();
    throw;
  }
}

void TSendJob::PostFields(THTTPTool& http, QObject* window, const std::string& url,
                          const std::vector<reply::TReplyField>& fields, std::function<void(std::string)> onAnswer,
                          std::function<void(int)> onError, const std::function<void()>& notSent) {
  TMultipartForm form;
  try {
    reply::FillForm(form, fields);
  } catch (const std::exception& e) {
    // Nothing is sent, nothing is lost.
    notSent();
    dialogs::MessageBox(e.what(), dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
    return;
  }
  // Form errors go to the user here, post errors to the caller; notSent runs before either.
  try {
    Post(http, window, url, form, std::move(onAnswer), std::move(onError));
  } catch (...) {
    notSent();
    throw;
  }
}

void TSendJob::Abort() {
  if (!fPosting) return;
  fPosting = false;
  if (fHandOver.Tool()) fHandOver.Tool()->Abort();
  fHandOver.Release();
  fAnswer.reset();
}

// The same as Abort without calling the tool's Abort.
void TSendJob::Drop() {
  if (!fPosting) return;
  fPosting = false;
  fHandOver.Release();
  fAnswer.reset();
}

namespace reply {

std::string AttachmentErrorText(std::string_view path) {
  return rtl::Format("Не удаётся прочитать файл вложения:\r\n%s\r\nСообщение не отправлено."_cp, std::string(path));
}

// Fields go in their given order. The error_code overload keeps is_regular_file from throwing; an
// error there counts as no file. An EFOpenError from AddFile is raised again with
// AttachmentErrorText, so the caller always sees that text.
void FillForm(TMultipartForm& form, const std::vector<TReplyField>& fields) {
  for (const auto& fld : fields) {
    if (!fld.IsFile) {
      form.Add(fld.Name, fld.Value);
      continue;
    }
    // The form would leave out a file that is gone: the message would go without it, and
    // the user be told it was sent.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(NativePath(fld.Value), ec))
      throw EFOpenError(AttachmentErrorText(fld.Value));
    try {
      form.AddFile(fld.Name, fld.Value);
    } catch (const EFOpenError&) {
      throw EFOpenError(AttachmentErrorText(fld.Value));
    }
  }
}

}  // namespace reply
