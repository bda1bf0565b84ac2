#pragma once
// Helpers the window tests share.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "platform/qt/QtText.h"
#include "ui/HtmlMsgForm.h"
#include "viewer/HtmlPane.h"

namespace testsupport {

// Runs the event loop until cond() holds or the time is up; answers cond().
inline bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 15000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class MessageWindowCloser {
 public:
  MessageWindowCloser() {
    fTimer.setInterval(20);
    QObject::connect(&fTimer, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<THtmlMessageForm*>(w); form && form->IsModal() && form->isVisible()) {
          captions.push_back(toCp(form->windowTitle()));
          form->HtmlPane()->SelectAll();
          texts.push_back(form->HtmlPane()->SelText());
          form->close();
        }
    });
    fTimer.start();
  }
  std::vector<std::string> captions, texts;

 private:
  QTimer fTimer;
};


// Runs f on the message window once it shows modally; a window f leaves open is closed
// as a failure, so that a fault cannot hang the run.
inline void WhenShown(std::function<void(THtmlMessageForm&)> f) {
  QTimer::singleShot(0, [f] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* form = qobject_cast<THtmlMessageForm*>(w); form && form->IsModal()) {
        QPointer<THtmlMessageForm> guard(form);
        f(*form);
        if (guard && guard->isVisible() && guard->ModalResult() == mrNone) {
          ADD_FAILURE() << "the message window is still open";
          guard->close();
        }
        return;
      }
    ADD_FAILURE() << "no message window is showing";
  });
}

}  // namespace testsupport
