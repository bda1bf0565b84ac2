/*
 * RunLogout clears the login string and, unless the provider works offline, starts a GET of the
 * logout address and shows the wait window modally until the request completes, fails, or the user
 * gives up. The request callbacks record how it ended in a shared state and close the window
 * through a zero-delay timer. RunLogout reads that state, not the modal result, to choose what it
 * returns. LogoutForm points at the window only during its modal run.
 */
#include "ui/FormLogout.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JoxProviderDM.h"
#include "platform/Cp1251.h"
#include "platform/Stream.h"
#include "platform/qt/QtText.h"
#include "ui/Dialogs.h"

TLogoutForm* LogoutForm = nullptr;

TLogoutForm::TLogoutForm(QWidget* owner) : TFlexForm(owner) {
  setObjectName(QStringLiteral("LogoutForm"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Logout"));
  // The wait cursor is on the window and the label alike; the button keeps the normal one.
  setCursor(Qt::WaitCursor);

  auto* v = new QVBoxLayout(this);
  v->setSizeConstraint(QLayout::SetFixedSize);
  Label1 = new QLabel(fromCp("Завершаем работу на форуме. Подождите, пожалуйста."_cp), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setCursor(Qt::WaitCursor);
  v->addWidget(Label1);
  BitBtn1 = new QPushButton(fromCp("Выйти сейчас"_cp), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  v->addWidget(BitBtn1, 0, Qt::AlignHCenter);
  // Closing with mrCancel leaves the shared end state at Running, which RunLogout reads as given
  // up.
  connect(BitBtn1, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
}

void TLogoutForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    SetModalResult(mrCancel);  // the button is of the cancel kind
    return;
  }
  TFlexForm::keyPressEvent(e);
}

TLogoutResult RunLogout(QWidget* owner) {
  // Cleared before the offline check, so even with nothing sent no later request carries the old
  // login.
  AuthStr.clear();
  if (GetGlobalProvider()->WorkOffline()) return TLogoutResult::Offline;

  enum class TEnd { Running, Done, Failed };
  // Shared, so the callbacks and the timer keep their copy valid whenever they run.
  auto end = std::make_shared<TEnd>(TEnd::Running);
  TLogoutForm form(owner);
  QPointer<TLogoutForm> pf(&form);
  THTTPTool http;
  TMemoryStream reply;
  // The window closes on the next turn of the loop, inside its modal run, however early the
  // answer comes.
  auto finish = [end, pf](TEnd how) {
    *end = how;
    QTimer::singleShot(0, pf.data(), [pf] {
      if (pf) pf->SetModalResult(mrOk);
    });
  };
  http.OnRequestCompleted = [finish](THTTPTool*, TStream*) { finish(TEnd::Done); };
  http.OnRequestError = [finish](THTTPTool*, int) { finish(TEnd::Failed); };
  try {
    http.Get(GetUrlSet(false).LogoutURL, &reply);
  } catch (const std::exception&) {
    *end = TEnd::Failed;
  }
  // A Get that threw, or an answer already in, skips the window entirely.
  if (*end == TEnd::Running) {
    LogoutForm = &form;
    form.ShowModal();
    LogoutForm = nullptr;
  }
  // finish always sets the end before it closes the window, so Running here can only mean the user
  // closed it; the request is dropped before the local tool and reply stream go out of scope.
  if (*end == TEnd::Running) {
    // "Выйти сейчас" or the close box: the answer is not waited for.
    http.Abort();
    return TLogoutResult::Aborted;
  }
  if (*end == TEnd::Failed) {
    dialogs::MessageBox(std::string("Ошибка при завершении сессии работы с форумом"_cp), dialogs::ApplicationTitle(),
                        dialogs::MB_OK | dialogs::MB_ICONERROR);
    return TLogoutResult::Failed;
  }
  return TLogoutResult::Done;
}
