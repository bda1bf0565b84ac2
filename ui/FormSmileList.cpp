/*
 * The smiley picker window: a toolbar of paging buttons above an HTML pane that renders one page
 * of the dictionary, starting at fCurIndex, through SmileHTMLPart. Moving the pointer over a
 * picture moves a highlight kept in fCurImage. A left click looks the picture's file name up in
 * the dictionary and passes the code found to the handler the caller set. The single instance
 * lives in SmileListForm: ShowSmileForm creates it, and closing only hides it. After a pick,
 * GiveKeyboardBack returns focus to the editor and records it there, so that an activation of the
 * picker arriving within LateActivationMs hands the keyboard back again, unless the user has
 * pressed a key or a mouse button inside the picker first.
 */
#include "ui/FormSmileList.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "engine/FileUtil.h"
#include "engine/JOXMarkup.h"
#include "engine/JoxProviderDM.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/Guard.h"
#include "platform/Stream.h"
#include "platform/qt/QtText.h"
#include "ui/ClientForm.h"
#include "ui/PostPage.h"
#include "viewer/HtmlPaneEx.h"

// A QPointer becomes null when the form is deleted, so ShowSmileForm creates a new one and
// FreeSmileForm's delete of data() deletes nothing.
QPointer<TSmileListForm> SmileListForm;

namespace {

// A flat button with a Latin-1 caption and tooltip, parented to the bar; the caller puts it into
// the layout.
QToolButton* ToolButton(QWidget* parent, const char* name, const char* text, const char* hint) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(QString::fromLatin1(text));
  b->setToolTip(QString::fromLatin1(hint));
  b->setAutoRaise(true);
  return b;
}

// The file name part of a picture's source.
std::string FileNameOf(const std::string& src) {
  // Both kinds of separator count, so "a/b\\c.gif" gives "c.gif"; a source with neither comes back
  // whole.
  const std::size_t p = src.find_last_of("/\\");
  return p == std::string::npos ? src : src.substr(p + 1);
}

}  // namespace

TSmileListForm::TSmileListForm(QWidget* owner) : TFlexForm(owner) {
  setObjectName(QStringLiteral("SmileListForm"));
  // Not above every window: a tool window stays over its owner, the main window, and the
  // boxes the program shows come above it (a box under it could not be answered, and the
  // picker, blocked by the box, could not be closed).
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(fromCp("Смайлики"_cp));
  resize(332, 289);

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("ToolBar1"));
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(2, 2, 2, 2);
  btnFirst = ToolButton(bar, "btnFirst", "|<", "First page");
  btnPrev = ToolButton(bar, "btnPrev", "<", "Previous page");
  btnNext = ToolButton(bar, "btnNext", ">", "Next page");
  btnLast = ToolButton(bar, "btnLast", ">|", "Last page");
  btnAdd = ToolButton(bar, "btnAdd", "+", "");
  btnRefresh = ToolButton(bar, "btnRefresh", "R", "Refresh list");
  LabelSelected = new QLabel(bar);
  LabelSelected->setObjectName(QStringLiteral("LabelSelected"));
  // Each pointer is cast to QWidget* so that the braced list has a single element type.
  for (QWidget* w : {static_cast<QWidget*>(btnFirst), static_cast<QWidget*>(btnPrev), static_cast<QWidget*>(btnNext),
                     static_cast<QWidget*>(btnLast), static_cast<QWidget*>(btnAdd), static_cast<QWidget*>(btnRefresh)})
    h->addWidget(w);
  h->addSpacing(8);
  h->addWidget(LabelSelected);
  h->addStretch(1);
  // Add and Refresh are created, named and laid out, but kept hidden.
  btnAdd->hide();
  btnRefresh->hide();
  v->addWidget(bar);

  htmlPane1 = new THtmlPaneEx(this);
  htmlPane1->setObjectName(QStringLiteral("htmlPane1"));
  v->addWidget(htmlPane1, 1);

  connect(btnFirst, &QToolButton::clicked, this, [this] { guard::TellUser([this] { btnFirstClick(); }); });
  connect(btnPrev, &QToolButton::clicked, this, [this] { guard::TellUser([this] { btnPrevClick(); }); });
  connect(btnNext, &QToolButton::clicked, this, [this] { guard::TellUser([this] { btnNextClick(); }); });
  connect(btnLast, &QToolButton::clicked, this, [this] { guard::TellUser([this] { btnLastClick(); }); });

  // The wheel is marked handled and turned into paging: a positive delta goes back a page, a
  // negative one goes forward, and zero does nothing.
  htmlPane1->OnMouseWheel = [this](THtmlPane*, TShiftState, int WheelDelta, int, int, bool& Handled) {
    Handled = true;
    guard::KeepInLog([&] {
      if (WheelDelta > 0) btnPrevClick();
      else if (WheelDelta < 0) btnNextClick();
    });
  };
  htmlPane1->OnImageRequest = [this](THtmlPane*, const std::string& src, TStream*& stream) {
    // The stream starts out null, so every early return leaves the pane without a picture.
    stream = nullptr;
    // The pictures are files of the program's smiley folder; nothing else is read.
    if (!IsAllowedPictureSource(src) || cp1251::sameText(src.substr(0, 4), "http")) return;
    guard::KeepInLog([&] {
      // One memory stream, owned by the form, serves every picture: it is cleared, refilled and
      // rewound to 0 for each request, and the pane is only given a pointer to it.
      if (!fImgStream) fImgStream = std::make_unique<TMemoryStream>();
      fImgStream->Clear();
      // A file that cannot be read leaves the stream null.
      if (!TryReadFileBytes(src, fImgStream->Data())) return;
      fImgStream->SetPosition(0);
      stream = fImgStream.get();
    });
  };
  htmlPane1->OnImageOver = [this](THtmlPane*, TImageObj* Obj, TShiftState, int, int) {
    guard::KeepInLog([&] { SmileImageOver(Obj); });
  };
  htmlPane1->OnImageClick = [this](THtmlPane*, TImageObj* Obj, TMouseButton Button, TShiftState, int, int) {
    if (Button == TMouseButton::mbLeft) guard::TellUser([&] { SmileImageClick(Obj); });
  };
  htmlPane1->OnKeyDown = [this](THtmlPane*, int& Key, TShiftState) {
    // Escape is swallowed (Key = 0) and closes the window, which closeEvent turns into hiding it.
    if (Key == VK_ESCAPE) {
      Key = 0;
      close();
    }
  };
  // No dictionary is set yet, so the first page is rendered from a null dictionary.
  SetCurrent(0);
  // Only the children that exist at this point get the filter, so a press anywhere on the toolbar
  // or the pane reaches eventFilter.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

TSmileListForm::~TSmileListForm() {
  // The pane is a child and is destroyed after this body has run; its callbacks capture this, so
  // they are cleared first.
  htmlPane1->OnImageRequest = nullptr;
  htmlPane1->OnImageOver = nullptr;
  htmlPane1->OnImageClick = nullptr;
  htmlPane1->OnMouseWheel = nullptr;
  htmlPane1->OnKeyDown = nullptr;
}

void TSmileListForm::SetJOXProvider(TJOXProvider* provider) {
  FJOXProvider = provider;
  // The table is read from a fixed path under the program's base folder; the provider is only
  // stored.
  SetDictionary(LoadSmileTable(ExpandPathBase("data\\smile.htm")));
}

void TSmileListForm::SetDictionary(std::unique_ptr<TParserDictionary> dict) {
  // The highlight is dropped before the old dictionary goes, since it points into the page that
  // dictionary rendered.
  fCurImage = nullptr;
  fDict = std::move(dict);
  SetCurrent(0);
}

// No dictionary counts as zero smileys, which sends every paging button to index 0.
int TSmileListForm::SmileCount() const { return fDict ? fDict->Count() : 0; }

void TSmileListForm::SetCurrent(int i) {
  // The label shows the starting index, not a page number: the third page shows 18.
  fCurIndex = i;
  fCurImage = nullptr;  // the page it belonged to goes now
  htmlPane1->LoadFromString(SmileHTMLPart(fDict.get(), i));
  LabelSelected->setText(QString::number(i));
}

void TSmileListForm::btnFirstClick() { SetCurrent(0); }

// Clamped at 0, so from index 4 a step back goes to 0.
void TSmileListForm::btnPrevClick() { SetCurrent(std::max(0, fCurIndex - PageStep)); }

void TSmileListForm::btnNextClick() {
  // With 20 smileys at index 9: min(11, 18) = 11, so the last page shows 11..19 in full instead of
  // 18..19. With 5 smileys, min(-4, 9) = -4, which max turns into 0.
  SetCurrent(std::max(0, std::min(SmileCount() - PageStep, fCurIndex + PageStep)));
}

// With 20 smileys this gives 11, the same full last page that Next stops at.
void TSmileListForm::btnLastClick() { SetCurrent(std::max(0, SmileCount() - PageStep)); }

void TSmileListForm::SmileImageOver(TImageObj* Obj) {
  // The same picture again does nothing. Otherwise the old highlight is switched off and the new
  // one on, and a null Obj only clears it.
  if (Obj == fCurImage) return;
  if (fCurImage) fCurImage->SetHover(false);
  fCurImage = Obj;
  if (fCurImage) fCurImage->SetHover(true);
  htmlPane1->Invalidate();
}

void TSmileListForm::SmileImageClick(TImageObj* Obj) {
  // The handler is called with whatever the lookup gives back; InsertSmileInto ignores an empty
  // code.
  if (!Obj || !fDict) return;
  const std::string code = fDict->FindByValue(FileNameOf(Obj->Source));
  if (FOnSmileSelected) FOnSmileSelected(this, code);
}

void TSmileListForm::closeEvent(QCloseEvent* e) {
  // The one picker of the run: hidden, kept with its page.
  e->ignore();
  hide();
  fGivenBack = nullptr;
}

void TSmileListForm::KeyboardGivenBack(QWidget* editor) {
  // A null editor, as ShowSmileForm passes, turns off the hand-back; each call restarts the clock.
  fGivenBack = editor;
  fGivenBackAt.start();
}

void TSmileListForm::changeEvent(QEvent* e) {
  TFlexForm::changeEvent(e);
  // Only an activation that leaves the picker active while an editor is recorded gets this far.
  if (e->type() != QEvent::ActivationChange || !isActiveWindow() || !fGivenBack) return;
  if (fGivenBackAt.elapsed() > LateActivationMs) {
    fGivenBack = nullptr;
    return;
  }
  // The hand-back waits on a zero timer until the activation has finished. It checks again because
  // a press in between clears fGivenBack, or the picker may have lost activation.
  QTimer::singleShot(0, this, [this] {
    if (fGivenBack && isActiveWindow()) GiveKeyboardBack(fGivenBack);
  });
}

bool TSmileListForm::eventFilter(QObject* watched, QEvent* e) {
  // The user turns to the picker itself.
  if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::KeyPress) fGivenBack = nullptr;
  return TFlexForm::eventFilter(watched, e);
}

TSmileListForm* ShowSmileForm(TJOXProvider* provider) {
  if (SmileListForm) {
    // The record is cleared first, so that changeEvent does not undo the activation requested
    // below.
    SmileListForm->KeyboardGivenBack(nullptr);  // opened on purpose: it takes the keyboard
    SmileListForm->show();
    SmileListForm->raise();
    SmileListForm->activateWindow();
    return SmileListForm;
  }
  // Not the editor window that asks first: the picker would go with it.
  auto* form = new TSmileListForm(ForumClientForm);
  SmileListForm = form;
  form->SetJOXProvider(provider);
  // Centred on its owner, and kept on the screen.
  form->CentreOnOwner();
  // Example: width 332 and x 1700 on a 1920-wide screen: 1700 + 332 > 1920, so x becomes 1920 -
  // 332 - 5 = 1583. The bottom is kept 15 px inside in the same way.
  if (QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen()) {
    const QRect avail = screen->geometry();
    QPoint pos = form->pos();
    if (pos.x() + form->width() > avail.width()) pos.setX(avail.width() - form->width() - 5);
    if (pos.y() + form->height() > avail.height()) pos.setY(avail.height() - form->height() - 15);
    form->move(pos);
  }
  form->show();
  return form;
}

void FreeSmileForm() { delete SmileListForm.data(); }

TSmileSelectedEvent InsertSmileInto(QWidget* editor) {
  // Held through a QPointer, so an editor deleted before a pick reads as null rather than
  // dangling.
  QPointer<QWidget> target(editor);
  return [target](TSmileListForm*, const std::string& code) {
    if (!target || code.empty()) return;
    const QString text = fromCp(code);
    // The three editor types are tried in order; any other widget gets no text but still gets the
    // keyboard back.
    if (auto* p = qobject_cast<QPlainTextEdit*>(target.data())) p->insertPlainText(text);
    else if (auto* t = qobject_cast<QTextEdit*>(target.data())) t->insertPlainText(text);
    else if (auto* l = qobject_cast<QLineEdit*>(target.data())) l->insert(text);
    GiveKeyboardBack(target);
  };
}

void GiveKeyboardBack(QWidget* editor) {
  // A null, hidden or disabled editor is left alone.
  if (!editor || !editor->isVisible() || !editor->isEnabled()) return;
  // Only the nearest QMdiSubWindow ancestor is made the active child of its area; the loop stops
  // there.
  for (QWidget* p = editor->parentWidget(); p; p = p->parentWidget())
    if (auto* sub = qobject_cast<QMdiSubWindow*>(p)) {
      if (QMdiArea* area = sub->mdiArea()) area->setActiveSubWindow(sub);
      break;
    }
  // The picker that was clicked has the keyboard until the editor's window takes it.
  editor->window()->activateWindow();
  editor->setFocus(Qt::OtherFocusReason);
  // An editor inside the picker itself is not recorded; any other is, so a late activation of the
  // picker repeats this hand-back.
  if (SmileListForm && !SmileListForm->isAncestorOf(editor)) SmileListForm->KeyboardGivenBack(editor);
}
