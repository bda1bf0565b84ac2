/*
 * Builds the markup tool bar, the editor and its hidden tag list in one vertical layout, creating
 * the optional buttons only when the options ask for them; those left out stay null and are wired
 * only when made. The bold, italic, underline, size and colour controls all go through the editor
 * adaptor, which frames the selection or inserts the tag, and the editor then takes the keyboard
 * back. The attach button works only through the TAttachment callbacks the window hands to
 * SetAttachment. Handlers that run a dialog or picker hold a QPointer to the bar, because a nested
 * event loop may delete it meanwhile.
 */
#include "ui/ComposeBar.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "engine/JOXGlobals.h"
#include "engine/JOXMarkup.h"
#include "engine/JoxProviderDM.h"
#include "platform/Cp1251.h"
#include "platform/qt/QtText.h"
#include "ui/ColorButton.h"
#include "ui/Dialogs.h"
#include "ui/FormSmileList.h"
#include "ui/HtmlMsgForm.h"
#include "ui/JOXEdit.h"

TComposeBar::TComposeBar(const TComposeBarOptions& opt, QWidget* parent) : QWidget(parent), fOpt(opt) {
  setObjectName(QStringLiteral("ComposeBar"));
  auto* ev = new QVBoxLayout(this);
  ev->setContentsMargins(0, 0, 0, 0);
  ev->setSpacing(1);
  ToolBar1 = new QToolBar(this);
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  ToolBar1->setIconSize(QSize(16, 16));
  // Each tool button is created in the tool bar and added at once, so the bar shows them in the
  // order of these calls.
  auto mkBtn = [this](const char* name, QString text, QString hint) {
    auto* b = new QToolButton(ToolBar1);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolTip(hint);
    b->setAutoRaise(true);
    ToolBar1->addWidget(b);
    return b;
  };
  auto styled = [](QToolButton* b, void (QFont::*set)(bool)) {
    QFont f = b->font();
    (f.*set)(true);
    b->setFont(f);
  };
  ToolButton1 = mkBtn("ToolButton1", QStringLiteral("B"), QStringLiteral("Bold (Ctrl+Alt+B)"));
  styled(ToolButton1, &QFont::setBold);
  ToolButton2 = mkBtn("ToolButton2", QStringLiteral("I"), QStringLiteral("Italic (Ctrl+Alt+K)"));
  styled(ToolButton2, &QFont::setItalic);
  ToolButton3 = mkBtn("ToolButton3", QStringLiteral("U"), QStringLiteral("Underline (Ctrl+Alt+U)"));
  styled(ToolButton3, &QFont::setUnderline);
  ComboBox1 = new QComboBox(ToolBar1);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  for (int i = 1; i <= 6; ++i) ComboBox1->addItem(QString::number(i));
  // No size is shown as picked. activated still fires when the same size is chosen twice.
  ComboBox1->setCurrentIndex(-1);
  ToolBar1->addWidget(ComboBox1);
  if (opt.Color) {
    ColorButton1 = new TColorButton(ToolBar1);
    ColorButton1->setObjectName(QStringLiteral("ColorButton1"));
    ToolBar1->addWidget(ColorButton1);
  }
  ToolBar1->addSeparator();
  if (opt.Quote) ToolButton5 = mkBtn("ToolButton5", fromCp("Цитата"_cp), fromCp("Цитата (Ctrl+Alt+Q)"_cp));
  ToolButton9 = mkBtn("ToolButton9", QStringLiteral(":-)"), fromCp("Смайлики (Ctrl+S)"_cp));
  if (opt.Attach) {
    AttachButton = mkBtn("AttachButton", fromCp("Вложение"_cp),
                         fromCp("Щелкните чтобы задать или изменить файл вложения"_cp));
    AttachButton->setCheckable(true);
    // The menu is a child of the button and is destroyed with it. It is refilled on every
    // AttachClick.
    fAttachMenu = new QMenu(AttachButton);
    fAttachMenu->setObjectName(QStringLiteral("AttachMenu"));
    connect(AttachButton, &QToolButton::clicked, this, [this] { guard::TellUser([this] { AttachClick(); }); });
  }
  if (opt.Preview)
    btPreview = mkBtn(opt.PreviewName, fromCp("Просмотр"_cp), fromCp("Предварительный просмотр"_cp));
  ev->addWidget(ToolBar1);

  RichEdit1 = new QPlainTextEdit(this);
  RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
  // Lets eventFilter see the editor gaining focus, so an open smiley picker can be taken over.
  RichEdit1->installEventFilter(this);
  ev->addWidget(RichEdit1, 1);
  // The tag list is not put into this layout. It goes to the adaptor, which shows and places it.
  ListBox1 = new QListWidget(this);
  ListBox1->setObjectName(QStringLiteral("ListBox1"));
  ListBox1->hide();

  Button1 = new QPushButton(fromCp(opt.SendCaption), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  // As the tool bar's buttons: a click leaves the keyboard in the field the text is sent from.
  Button1->setFocusPolicy(Qt::TabFocus);
  if (opt.SendInToolBar) {
    ToolBar1->addSeparator();
    ToolBar1->addWidget(Button1);
  } else {
    fBottom = new QHBoxLayout;
    fBottom->addStretch(1);
    fBottom->addWidget(Button1);
    ev->addLayout(fBottom);
  }

  // Made after the editor and tag list exist, because the adaptor is given both.
  fAdaptor = std::make_unique<TEditorAdaptor>(this, RichEdit1, ListBox1);

  connect(ToolButton1, &QToolButton::clicked, this, [this] { FrameSelection("[b]", "[/b]"); });
  connect(ToolButton2, &QToolButton::clicked, this, [this] { FrameSelection("[i]", "[/i]"); });
  connect(ToolButton3, &QToolButton::clicked, this, [this] { FrameSelection("[u]", "[/u]"); });
  connect(ToolButton9, &QToolButton::clicked, this, [this] { guard::TellUser([this] { SmileClick(); }); });
  if (btPreview)
    connect(btPreview, &QToolButton::clicked, this, [this] { guard::TellUser([this] { PreviewClick(); }); });
  // The item text is the size itself: picking "3" frames the selection as "[SIZE=3]…[/SIZE]".
  connect(ComboBox1, &QComboBox::activated, this, [this](int i) {
    const std::string size = toCp(ComboBox1->itemText(i));
    FrameSelection("[SIZE=" + size + "]", "[/SIZE]");
  });
  if (ColorButton1)
    connect(ColorButton1, &TColorButton::OnClick, this, [this] {
      // The adaptor always learns the new colour. Only a colour other than white, such as
      // 0x0000FF, inserts a "COLOR=" tag; choosing white inserts nothing.
      fAdaptor->SetColor(ColorButton1->Color());
      if ((ColorButton1->Color() & 0xFFFFFFu) != 0xFFFFFFu) {
        fAdaptor->InsertTag("COLOR=");
        FocusEditor();
      }
    });
}

// Defined here, where TEditorAdaptor is a complete type, as unique_ptr needs. The adaptor goes
// while the editor and tag list it holds still exist, since children are deleted only by the
// QWidget destructor.
TComposeBar::~TComposeBar() { fAdaptor.reset(); }

void TComposeBar::FrameSelection(std::string_view openStr, std::string_view closeStr) {
  fAdaptor->FrameSelection(openStr, closeStr);
  FocusEditor();
}

bool TComposeBar::FrameKey(int key) {
  // The key is a Qt key code. False leaves any other key to the window's own handling.
  switch (key) {
    case Qt::Key_B:
      FrameSelection("[b]", "[/b]");
      return true;
    case Qt::Key_K:
      FrameSelection("[i]", "[/i]");
      return true;
    case Qt::Key_U:
      FrameSelection("[u]", "[/u]");
      return true;
    default:
      return false;
  }
}

void TComposeBar::InsertText(const std::string& text) { RichEdit1->textCursor().insertText(fromCpRefs(text)); }

void TComposeBar::FocusEditor() {
  // A hidden or disabled editor is not given focus, so a hidden pane keeps no keyboard.
  if (RichEdit1->isVisible() && RichEdit1->isEnabled()) RichEdit1->setFocus();
}

std::string TComposeBar::GetNewPostText() const { return ::GetNewPostText(RichEdit1); }

bool TComposeBar::CheckSpellingBeforeSend() {
  if (!_gCheckSpellingOnSend.load()) return true;
  // CheckSpelling may run an event loop that closes the window. A null self then makes the send
  // stop, and nothing in the bar is touched after that.
  QPointer<TComposeBar> self(this);
  const bool go = CheckSpelling(RichEdit1, true);
  return self && go;
}

void TComposeBar::SetAttachment(TAttachment a) { fAttachment = std::move(a); }

std::string TComposeBar::AskAttachmentFile(const std::string& current) {
  dialogs::FileRequest req;
  req.fileMustExist = true;
  req.filter = "*.*|*.*";
  // The preset folder is the part before the last '/', so "/home/u/a.txt" opens in "/home/u". A
  // slash at position 0 gives "/" rather than an empty folder. A name with no slash presets
  // nothing.
  if (const std::size_t slash = current.rfind('/'); slash != std::string::npos) {
    req.initialDir = current.substr(0, slash ? slash : 1);
    req.fileName = current;
  }
  std::string name = current;
  // Both a cancelled chooser and an empty answer keep the current file.
  if (!dialogs::Current().OpenFile(req, name) || name.empty()) return current;
  return name;
}

void TComposeBar::ShowAttachment() {
  if (AttachButton) AttachButton->setChecked(!fAttachment.File().empty());
}

void TComposeBar::ChooseAttachment() {
  QPointer<TComposeBar> self(this);
  const std::string name = AskAttachmentFile(fAttachment.File());
  // The bar may have been deleted while the chooser ran. Its members are not used then.
  if (!self) return;
  // The chooser let the loop run: the window may refuse by now (another member logged in).
  if (name != fAttachment.File() && !fAttachment.Refused()) fAttachment.Chosen(name);
  ShowAttachment();
}

void TComposeBar::ClearAttachment() {
  if (fAttachment.Refused()) return;
  fAttachment.Chosen({});
  ShowAttachment();
}

void TComposeBar::AttachClick() {
  if (fAttachment.Refused()) {
    ShowAttachment();  // the click toggled it
    return;
  }
  if (fAttachment.File().empty()) {
    ChooseAttachment();
    return;
  }
  // With a file chosen, the checkable button was just toggled off by the click, so it is set back
  // on.
  AttachButton->setChecked(true);
  // QMenu::clear deletes the actions of the previous popup, so entries and connections do not pile
  // up.
  fAttachMenu->clear();
  QAction* other = fAttachMenu->addAction(fromCp(fAttachment.File()));
  other->setObjectName(QStringLiteral("AttachOther"));
  connect(other, &QAction::triggered, this, [this] {
    guard::TellUser([this] {
      // Checked again when triggered, because the window may have started refusing while the menu
      // was open.
      if (!fAttachment.Refused()) ChooseAttachment();
    });
  });
  QAction* clear = fAttachMenu->addAction(fromCp("Очистить"_cp));
  clear->setObjectName(QStringLiteral("AttachClear"));
  connect(clear, &QAction::triggered, this, [this] { guard::TellUser([this] { ClearAttachment(); }); });
  // popup does not block. The menu opens under the button's bottom-left corner, and its actions
  // run later.
  fAttachMenu->popup(AttachButton->mapToGlobal(QPoint(0, AttachButton->height())));
}

void TComposeBar::PreviewClick() {
  // The preview shows the text as it would be sent, turned into HTML by VbTextToHTML.
  ShowHtmlMsg(window(), VbTextToHTML(GetNewPostText()), "Предварительный просмотр сообщения"_cp);
}

void TComposeBar::SmileClick() {
  TSmileListForm* f = ShowSmileForm(GetGlobalProvider());
  // ShowSmileForm may return null, in which case no handler is set.
  if (f) f->SetOnSmileSelected(SmileHandler());
}

void TComposeBar::TakeSmilePicker() {
  if (SmileListForm) SmileListForm->SetOnSmileSelected(SmileHandler());
}

// The handler holds only a QPointer, so a picker that outlives the bar inserts nothing.
std::function<void(TSmileListForm*, const std::string&)> TComposeBar::SmileHandler() {
  QPointer<TComposeBar> self(this);
  return [self](TSmileListForm*, const std::string& code) {
    // Not into text that is out of sight (held for its member, or a pane closed).
    if (!self || code.empty() || !self->isVisibleTo(self->window())) return;
    // With PadSmileys on, ":)" goes in as " :) ".
    self->InsertText(self->fOpt.PadSmileys ? " " + code + " " : code);
    // Typing goes on in the editor, not in the picker that was clicked.
    GiveKeyboardBack(self->RichEdit1);
  };
}

bool TComposeBar::eventFilter(QObject* watched, QEvent* e) {
  // An open smiley picker serves the editor the user is writing in.
  if (watched == RichEdit1 && e->type() == QEvent::FocusIn) TakeSmilePicker();
  // The event is passed on and never consumed, so the editor still gets its focus.
  return QWidget::eventFilter(watched, e);
}
