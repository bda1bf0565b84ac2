/*
 * Builds a modal window that shows one HTML message, with an HTML viewer filling the window, a
 * hidden OK panel and a font menu. The constructor routes the viewer's key, image, link and
 * right-click hooks to the window, and the destructor clears those hooks and frees the image
 * loader before the child widgets go. Both ShowHtmlMsg overloads go through RunHtmlMsg, which
 * creates the window, loads its content, applies any caption, runs it modally and deletes it
 * whether it returns or throws.
 */
#include "ui/HtmlMsgForm.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

#include "platform/Cp1251.h"
#include "platform/Stream.h"
#include "platform/qt/QtText.h"
#include "ui/Dialogs.h"
#include "ui/ImageLoader.h"
#include "ui/PostPage.h"
#include "viewer/HtmlPane.h"


std::string_view HtmlMsgNoNavigationText() {
  return "Данное окно предназначено только для показа сообщений.\n\rНавигация запрещена."_cp;
}

THtmlMessageForm::THtmlMessageForm(QWidget* owner) : TFlexForm(owner) {
  setObjectName(QStringLiteral("HtmlMessageForm"));
  setWindowTitle(fromCp("Сообщение с форума"_cp));
  resize(560, 420);

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  htmlPane1 = new THtmlPane(this);
  htmlPane1->setObjectName(QStringLiteral("htmlPane1"));
  v->addWidget(htmlPane1, 1);

  // Hidden, as the window has always had it; the stretches keep the button centred.
  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  auto* h = new QHBoxLayout(Panel1);
  btnOK = new QPushButton(QStringLiteral("OK"), Panel1);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  h->addStretch(1);
  h->addWidget(btnOK);
  h->addStretch(1);
  v->addWidget(Panel1);
  Panel1->hide();
  connect(btnOK, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });

  htmlPopup = new QMenu(this);
  htmlPopup->setObjectName(QStringLiteral("htmlPopup"));
  QAction* n1 = htmlPopup->addAction(fromCp("Изменить шрифт"_cp));
  n1->setObjectName(QStringLiteral("N1"));
  // The font chooser runs inside guard::TellUser, so an exception it raises is shown to the user
  // instead of leaving the slot.
  connect(n1, &QAction::triggered, this, [this] { guard::TellUser([this] { N1Click(); }); });

  // Esc closes the window, from the viewer or from the window itself.
  htmlPane1->OnKeyDown = [this](THtmlPane*, int& Key, TShiftState) {
    if (Key != VK_ESCAPE) return;
    // Zeroing Key before closing leaves the viewer nothing more to do with Escape.
    Key = 0;
    close();
  };

  // No cache folder: pictures of a message are shown, not kept.
  fImgLoader = std::make_unique<TImageLoader>(PaneImageSink(htmlPane1), std::string_view());
  htmlPane1->OnImageRequest = [this](THtmlPane*, const std::string& src, TStream*& stream) {
    // The stream starts null, so the viewer gets no picture when the loader is gone or the guarded
    // request throws. An empty post id and no forced request are passed.
    stream = nullptr;
    if (fImgLoader) guard::TellUser([&] { stream = fImgLoader->RequestImage(std::string(), src, false); });
  };
  htmlPane1->OnHotSpotClick = [this](THtmlPane* Sender, const std::string& SRC, bool& Handled) {
    // Handled is set before the guarded call, so the link counts as handled even when showing the
    // notice throws.
    Handled = true;
    guard::TellUser([&] { htmlPane1HotSpotClick(Sender, SRC, Handled); });
  };
  htmlPane1->OnRightClick = [this](THtmlPane*, TRightClickParameters&) { htmlPopup->popup(QCursor::pos()); };

  // Font settings are restored under the guard, so a failure there is reported without aborting
  // construction.
  guard::TellUser([this] { ::RestoreFontSettings(*htmlPane1); });
}

THtmlMessageForm::~THtmlMessageForm() {
  // The viewer goes with the window's children, after the loader: no call may reach it.
  htmlPane1->OnImageRequest = nullptr;
  htmlPane1->OnHotSpotClick = nullptr;
  htmlPane1->OnRightClick = nullptr;
  htmlPane1->OnKeyDown = nullptr;
  fImgLoader.reset();
}

// This covers Escape when focus is on the window itself rather than in the viewer; every other key
// goes to the base form.
void THtmlMessageForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    e->accept();
    close();
    return;
  }
  TFlexForm::keyPressEvent(e);
}

void THtmlMessageForm::LoadFromStream(TStream& stream) { htmlPane1->LoadFromStream(stream); }

void THtmlMessageForm::LoadFromString(std::string_view html) { htmlPane1->LoadFromString(html); }

void THtmlMessageForm::htmlPane1HotSpotClick(THtmlPane*, const std::string&, bool& Handled) {
  Handled = true;
  dialogs::MessageBox(std::string(HtmlMsgNoNavigationText()), dialogs::ApplicationTitle(),
                      dialogs::MB_OK | dialogs::MB_ICONINFORMATION);
}

void THtmlMessageForm::N1Click() { ChooseViewerFont(*htmlPane1); }

namespace {

void RunHtmlMsg(QWidget* owner, std::string_view caption, const std::function<void(THtmlMessageForm&)>& load) {
  // Guarded: an owner that goes while the window runs takes the window with it.
  QPointer<THtmlMessageForm> form = new THtmlMessageForm(owner);
  try {
    load(*form);
    if (!caption.empty()) form->setWindowTitle(fromCp(caption));
    form->ShowModal();
  } catch (...) {
    // If the owner took the window with it, form is null here, and deleting a null pointer does
    // nothing.
    delete form.data();
    throw;
  }
  delete form.data();
}

}  // namespace

void ShowHtmlMsg(QWidget* owner, TStream& stream, std::string_view caption) {
  // The stream is held by reference, which is fine because RunHtmlMsg uses it only before it
  // returns.
  RunHtmlMsg(owner, caption, [&stream](THtmlMessageForm& f) { f.LoadFromStream(stream); });
}

void ShowHtmlMsg(QWidget* owner, std::string_view html, std::string_view caption) {
  RunHtmlMsg(owner, caption, [html](THtmlMessageForm& f) { f.LoadFromString(html); });
}
