#pragma once
// Helpers the window tests share.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <functional>

#include "ui/HtmlMsgForm.h"

namespace testsupport {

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
