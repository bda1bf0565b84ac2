#pragma once
// Helpers the window tests share.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QListWidget>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JoxProviderDM.h"
#include "platform/Dispatch.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtText.h"
#include "tests/support/TestUtil.h"
#include "ui/ClientForm.h"
#include "ui/FlexForm.h"
#include "ui/FormThreadView.h"
#include "ui/HtmlMsgForm.h"
#include "ui/ThreadUtils.h"
#include "ui/UiState.h"
#include "viewer/HtmlPane.h"
#include "viewer/HtmlSections.h"

namespace testsupport {

// Runs the event loop until cond() holds or the time is up; answers cond(). With freeClosed,
// windows closed meanwhile are freed as it goes (they free themselves later otherwise).
inline bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 15000, bool freeClosed = false) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (freeClosed) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

// Lets the thread windows' job timer tick a few times.
inline void PumpTicks(int ticks) { PumpUntil([] { return false; }, ticks * TThreadViewForm::JobTimerInterval); }

// Closes a window that frees itself when closed, and waits until it has gone.
template <class W>
void CloseAndWait(QPointer<W>& w) {
  if (w) w->close();
  PumpUntil([&w] { return w.isNull(); }, 2000);
}

// "Настроить шрифт" chose a large size before the window opens: the application's face at 20 pt.
inline void UseLargeFormFont() {
  CachedFormFont = TFontRecord{};
  static_cast<TFormFont&>(CachedFormFont) = TFlexForm::FromQFont(QApplication::font());
  CachedFormFont.Size = 20;
  CachedFormFont.initialized = true;
}

// The room a text of a row takes in the view's font, with the margins the style keeps around
// it (and its picture, when it has one).
inline int TextRoom(const QAbstractItemView& view, const QString& text, bool icon) {
  const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
  return view.fontMetrics().horizontalAdvance(text) + 2 * margin + (icon ? view.iconSize().width() + margin : 0);
}

// Nothing of the list is cut: every caption and every cell fits its column.
inline void ExpectNothingCut(const QTreeWidget& list) {
  const QHeaderView* h = list.header();
  const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
  for (int c = 0; c < list.columnCount(); ++c) {
    const QString caption = list.headerItem()->text(c);
    EXPECT_GE(h->sectionSize(c), h->fontMetrics().horizontalAdvance(caption) + 2 * margin) << caption.toStdString();
    for (int r = 0; r < list.topLevelItemCount(); ++r) {
      const QTreeWidgetItem* it = list.topLevelItem(r);
      EXPECT_GE(h->sectionSize(c), TextRoom(list, it->text(c), !it->icon(c).isNull())) << it->text(c).toStdString();
    }
  }
}
// The first picture of the page as the viewer laid it out, and a point of the paint panel on
// it (the document starts below the top margin).
inline TImageObj* FirstImage(THtmlPane& pane, QPoint& at) {
  TFloatingObj* obj = nullptr;
  int ix = 0, iy = 0;
  for (int y = 0; y < pane.PaintPanel()->height(); y += 2)
    for (int x = 0; x < pane.PaintPanel()->width(); x += 2)
      if (pane.SectionList()->PtInObject(x, y - pane.MarginHeight(), obj, ix, iy))
        if (auto* img = dynamic_cast<TImageObj*>(obj)) {
          at = QPoint(x, y);
          return img;
        }
  return nullptr;
}

inline void ExpectNothingCut(const QListWidget& list) {
  for (int r = 0; r < list.count(); ++r)
    EXPECT_GE(list.viewport()->width(), TextRoom(list, list.item(r)->text(), !list.item(r)->icon().isNull()))
        << list.item(r)->text().toStdString();
}

// A window test: a program folder of its own, every global of the program (the engine's and
// the windows') at its start value, and the Qt event loop as the engine's main loop. A fixture
// closes its own windows in its TearDown before calling this one, which closes the main window
// (when fMain holds one), frees what the run made and lets the workers end.
class WindowTest : public TempProgramDirTest {
 protected:
  explicit WindowTest(std::string_view prefix, std::string_view sub = {}) : TempProgramDirTest(prefix, sub) {}
  void SetUp() override {
    TempProgramDirTest::SetUp();
    ResetUiState();
    dispatch::Restart();
    InstallQtMainLoop();
  }
  void TearDown() override {
    if (fMain) {
      fMain->CloseSilently();
      QCoreApplication::processEvents();
      fMain.reset();
    }
    ResetUiState();
    TempProgramDirTest::TearDown();
    PumpUntil([] { return HTTPWaitForWorkers(0) && TThreadFinder::Pending() == 0 && TThreadLinkFinder::Pending() == 0; },
              10000);
    UninstallQtMainLoop();
    dispatch::Restart();
  }

  // Points the export scripts (s1, s2, bk) and the forum's address at a fake forum.
  static void UseForum(const std::string& base) {
    mainUrls.Script1URL = base + "/s1.php";
    mainUrls.Script2URL = base + "/s2.php";
    mainUrls.Clt1Bk = base + "/bk.php";
    mainUrls.BaseURL = base;
  }

  std::unique_ptr<TForumClientForm> fMain;
};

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
