/*
 * Builds the Qt widgets behind HTML form controls and the native forms that group them.
 * CreateFormControl picks a control class from the element and its type. Each control's base
 * constructor joins the open form through OpenForm, which swaps the builder's plain form for a
 * TNativeForm; the subclass then makes its widget and hands it to Adopt, which hides it under the
 * host and filters its focus and Enter key. Before layout, SetSizes calls each control's
 * SetHeightWidth, which fills the widget once and sizes it from font metrics. Submission asks each
 * control for numbered name=value strings until it returns false, and SubmitTheForm passes them to
 * the host.
 */
#include "viewer/HtmlForms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>

#include "platform/Cp1251.h"
#include "platform/Guard.h"
#include "platform/Rtl.h"
#include "platform/qt/QtGdi.h"
#include "platform/qt/QtText.h"
#include "viewer/HtmlSections.h"

namespace {

// Gives the attribute's text, or an empty string when the attribute is absent, so callers need no
// null check.
std::string AttrText(const TAttributeList& L, Symb Sy) {
  const TAttribute* A = L.Find(Sy);
  return A ? A->Name : std::string();
}

// A 10-point font named by the master list's PreFontName, or "Courier New" without a master list;
// the edit, list, combo and text area widgets all use it.
QFont PreFont(TSectionList* MasterList) {
  gdi::TFontDesc F;
  F.Name = MasterList ? MasterList->PreFontName : std::string("Courier New");
  F.Size = 10;
  return gdi::ToQFont(F);
}

// Focus and keys of a control's widget go to its object.
class TControlFilter : public QObject {
 public:
  TControlFilter(QObject* Parent, THtmlFormControl* Owner) : QObject(Parent), fOwner(Owner) {}
  THtmlFormControl* fOwner;

 protected:
  // Focus in and out become EnterEvent and ExitEvent. Return or Enter goes to the form as key 13,
  // and if the form zeroes it the event is consumed so the widget never sees it. An exception from
  // a handler is logged and the event still passes on.
  bool eventFilter(QObject* Watched, QEvent* E) override {
    // The control's destructor clears fOwner while the widget waits for deferred deletion, so late
    // events reach no freed object.
    if (!fOwner) return QObject::eventFilter(Watched, E);
    try {
      switch (E->type()) {
        case QEvent::FocusIn: fOwner->EnterEvent(); break;
        case QEvent::FocusOut: fOwner->ExitEvent(); break;
        case QEvent::KeyPress: {
          auto* K = static_cast<QKeyEvent*>(E);
          if ((K->key() == Qt::Key_Return || K->key() == Qt::Key_Enter)) {
            if (TNativeForm* F = fOwner->Form()) {
              int Key = 13;
              F->ControlKeyDown(fOwner, Key);
              if (Key == 0) return true;
            }
          }
          break;
        }
        default: break;
      }
    } catch (const std::exception& Ex) {
      qWarning("form control: %s", Ex.what());
    }
    return QObject::eventFilter(Watched, E);
  }
};

// Whether the page of a control outlived a handler the control called: the host may be gone
// (its window closed) or show another document, and either frees the control.
class THostWatch {
 public:
  // Must be built before a handler runs and checked after it. It records the host's control parent
  // through a QPointer that nulls when the widget dies, plus the document generation. Any of a
  // missing host, a destroyed parent or a changed generation means the page, and so the calling
  // control, may be freed.
  explicit THostWatch(IHtmlHost* Host)
      : fParent(Host ? Host->ControlParent() : nullptr),
        fHost(Host),
        fGen(Host ? Host->DocumentGeneration() : 0) {}
  bool PageGone() const { return !fHost || !fParent || fHost->DocumentGeneration() != fGen; }

 private:
  QPointer<QWidget> fParent;  // dies with the host
  IHtmlHost* fHost;
  std::uint64_t fGen;
};

// The form that new controls join: the builder's open form, made ours; outside any FORM
// one implicit form (method "Get") until the next FORM or /FORM.
TNativeForm* OpenForm(TSectionList* MasterList) {
  // A form that is already native is returned as is. A plain form is copied into a TNativeForm
  // that takes over its slot in htmlFormList, and the parser is pointed at the copy. With no
  // current form a new implicit one is appended. Without a parser nothing records the new form, so
  // each call then makes another.
  THtmlParser* P = MasterList->Parser;
  ThtmlForm* Current = P ? P->CurrentForm : nullptr;
  if (auto* N = dynamic_cast<TNativeForm*>(Current)) return N;
  std::unique_ptr<TNativeForm> F;
  if (Current) {
    F = std::make_unique<TNativeForm>(*Current);
    for (auto& Slot : MasterList->htmlFormList)
      if (Slot.get() == Current) {
        // Assigning into the slot destroys the plain form; only Method, Action, Target and EncType
        // were carried over by the copy constructor.
        Slot = std::move(F);
        if (P) P->CurrentForm = Slot.get();
        return static_cast<TNativeForm*>(Slot.get());
      }
  } else {
    F = std::make_unique<TNativeForm>(MasterList, TAttributeList{});
  }
  TNativeForm* R = F.get();
  MasterList->htmlFormList.push_back(std::move(F));
  if (P) P->CurrentForm = R;
  return R;
}

}  // namespace

// No SIZE gives 20 and a numeric value of 1 or more is used as is. Otherwise text such as "30, 2"
// is cut at the first space or comma and parsed, giving 30. Text without a separator, or a part
// that does not parse to at least 1, gives 20.
int EditSizeOf(const TAttribute* Size) {
  if (!Size) return 20;
  if (Size->Value >= 1) return Size->Value;
  const std::string& T = Size->Name;
  std::size_t Cut = T.find_first_of(" ,");
  if (Cut != std::string::npos) {
    int N = rtl::StrToIntDef(HtmlTrim(T.substr(0, Cut)), 20);
    return N >= 1 ? N : 20;
  }
  return 20;
}

// Without a master list or an owning host the result is a plain TFormControlObj, which has layout
// only and no widget. Type is compared exactly, so only lowercase type names match. Unknown input
// types, including "text" and "password", become edit controls. SELECT becomes a list box or a
// drop-down, and any other element becomes a text area.
std::unique_ptr<TFormControlObj> CreateFormControl(Symb Which, const std::string& Type,
                                                   TSectionList* MasterList, int Position,
                                                   const TAttributeList& L, TCell* ACell) {
  if (!MasterList || !MasterList->TheOwner)
    return std::make_unique<TFormControlObj>(MasterList, Position, L);
  std::unique_ptr<THtmlFormControl> C;
  if (Which == InputSy) {
    if (Type == "submit" || Type == "reset" || Type == "button")
      C = std::make_unique<TButtonFormControlObj>(MasterList, Position, L, Type);
    else if (Type == "radio")
      C = std::make_unique<TRadioButtonFormControlObj>(MasterList, Position, L, ACell);
    else if (Type == "checkbox")
      C = std::make_unique<TCheckBoxFormControlObj>(MasterList, Position, L);
    else if (Type == "hidden")
      C = std::make_unique<THiddenFormControlObj>(MasterList, Position, L);
    else if (Type == "image")
      C = std::make_unique<TImageFormControlObj>(MasterList, Position, L);
    else
      C = std::make_unique<TEditFormControlObj>(MasterList, Position, L, Type);
  } else if (Which == SelectSy) {
    const TAttribute* Size = L.Find(SizeSy);
    // MULTIPLE, or SIZE 2 or more, gives a list box, so SIZE=3 shows three rows; SIZE=1 or no SIZE
    // gives a drop-down.
    if (L.Find(MultipleSy) || (Size && Size->Value >= 2))
      C = std::make_unique<TListBoxFormControlObj>(MasterList, Position, L);
    else
      C = std::make_unique<TComboFormControlObj>(MasterList, Position, L);
  } else {
    C = std::make_unique<TTextAreaFormControlObj>(MasterList, Position, L);
  }
  C->MyCell = ACell;
  return C;
}

// ---------------------------------------------------------------- form

TNativeForm::TNativeForm(TSectionList* AMasterList, const TAttributeList& L)
    : ThtmlForm(AMasterList, L) {
  Normalize();
}

TNativeForm::TNativeForm(const ThtmlForm& Plain) : ThtmlForm(Plain.MasterList, TAttributeList{}) {
  Method = Plain.Method;
  Action = Plain.Action;
  Target = Plain.Target;
  EncType = Plain.EncType;
  Normalize();
}

// An empty method becomes "Get", and longer text is cut to four characters, so "Posted" becomes
// "Post".
void TNativeForm::Normalize() {
  if (Method.empty()) Method = "Get";
  if (Method.size() > 4) Method.resize(4);
}

// Every inserted control is counted here; the hidden control's constructor takes its count back
// off afterwards.
void TNativeForm::InsertControl(TFormControlObj* Ctl) {
  ThtmlForm::InsertControl(Ctl);
  ++NonHiddenCount;
}

// Only controls with widgets are sized; plain layout-only controls in the list are skipped.
void TNativeForm::SetSizes(gdi::ICanvas& Canvas) {
  for (TFormControlObj* C : ControlList)
    if (auto* H = dynamic_cast<THtmlFormControl*>(C)) H->SetHeightWidth(Canvas);
}

// Unchecks the other radios of this form whose names match case-insensitively in code page 1251.
// An unnamed radio groups with nothing, and radios of other forms are never touched.
void TNativeForm::DoRadios(THtmlFormControl* Radio) {
  if (!Radio || Radio->Name.empty()) return;
  for (TFormControlObj* C : ControlList) {
    auto* R = dynamic_cast<TRadioButtonFormControlObj*>(C);
    if (R && R != Radio && cp1251::sameText(R->Name, Radio->Name) && R->RButton())
      R->RButton()->setChecked(false);
  }
}

void TNativeForm::ResetControls() {
  for (TFormControlObj* C : ControlList)
    if (auto* H = dynamic_cast<THtmlFormControl*>(C)) H->ResetToValue();
}

// Each control is asked with indices 0, 1, 2 and so on until it returns false. An index with
// nothing to send leaves S empty and is dropped. For example, a list box with three options and
// the second selected yields "", "name=v" and "", so one entry. S is cleared after each call
// because controls leave it unchanged when they send nothing.
std::vector<std::string> TNativeForm::Submission() {
  std::vector<std::string> Results;
  for (TFormControlObj* C : ControlList) {
    auto* H = dynamic_cast<THtmlFormControl*>(C);
    if (!H) continue;
    std::string S;
    for (int I = 0; H->GetSubmission(I, S); ++I) {
      if (!S.empty()) Results.push_back(S);
      S.clear();
    }
  }
  return Results;
}

// When there is no host, or the host does not accept submits, nothing is collected. A submit
// button's own pair goes last.
void TNativeForm::SubmitTheForm(const std::string& ButtonSubmission) {
  IHtmlHost* Host = MasterList ? MasterList->TheOwner : nullptr;
  if (!Host || !Host->AcceptsFormSubmit()) return;
  std::vector<std::string> Results = Submission();
  if (!ButtonSubmission.empty()) Results.push_back(ButtonSubmission);
  Host->SubmitForm(Action, Target, EncType, Method, std::move(Results));
}

// Only edit controls submit on Enter. Setting Key to 0 tells the event filter to consume the key;
// other senders leave it at 13 and the widget gets it.
void TNativeForm::ControlKeyDown(THtmlFormControl* Sender, int& Key) {
  if (Key == 13 && dynamic_cast<TEditFormControlObj*>(Sender)) {
    Key = 0;
    SubmitTheForm("");
  }
}

// ---------------------------------------------------------------- control base

THtmlFormControl::THtmlFormControl(TSectionList* AMasterList, int Position, const TAttributeList& L)
    : TFormControlObj(AMasterList, Position, L) {
  // Missing onclick, value or name attributes leave empty strings. The control joins the form
  // while its subclass is still unbuilt, and the form only stores the pointer at this point.
  OnClickMessage = AttrText(L, OnClickSy);
  Value = AttrText(L, ValueSy);
  Name = AttrText(L, NameSy);
  if (AMasterList) {
    MyForm = OpenForm(AMasterList);
    MyForm->InsertControl(this);
  }
}

// Clearing the filter's owner stops events that arrive before deletion from calling into this
// object. Disconnecting the widget and its children stops the click lambdas, which capture this,
// from running.
THtmlFormControl::~THtmlFormControl() {
  if (fFilter) static_cast<TControlFilter*>(fFilter)->fOwner = nullptr;
  if (QWidget* W = FControl.data()) {
    // The widget may be inside its own signal (a click whose handler replaced the page):
    // it goes once the event loop is back.
    QObject::disconnect(W, nullptr, nullptr, nullptr);
    for (QObject* Ch : W->findChildren<QObject*>()) QObject::disconnect(Ch, nullptr, nullptr, nullptr);
    W->hide();
    W->deleteLater();
  }
}

// MyForm is only ever set from OpenForm, which returns a TNativeForm, so the cast holds; a control
// without a master list has no form and gets null.
TNativeForm* THtmlFormControl::Form() const { return static_cast<TNativeForm*>(MyForm); }

IHtmlHost* THtmlFormControl::Host() const { return MasterList ? MasterList->TheOwner : nullptr; }

// The widget is placed far above the view and hidden until Show positions it. The filter is a
// child of the widget, so it is freed with it. It goes on FocusWidget when one is given, such as
// the radio's inner button, because that widget receives the focus and keys.
void THtmlFormControl::Adopt(QWidget* W, QWidget* FocusWidget) {
  FControl = W;
  if (IHtmlHost* H = Host()) W->setParent(H->ControlParent());
  W->move(0, -400);
  W->hide();
  auto* F = new TControlFilter(W, this);
  fFilter = F;
  (FocusWidget ? FocusWidget : W)->installEventFilter(F);
}

// Re-parents the widget when the host's control parent has changed since Adopt; subclasses call
// this first and then size their widget.
void THtmlFormControl::SetHeightWidth(gdi::ICanvas&) {
  if (QWidget* W = FControl.data()) {
    IHtmlHost* H = Host();
    if (H && W->parentWidget() != H->ControlParent()) W->setParent(H->ControlParent());
  }
}

// The live widget's size wins over the stored size; the same rule applies to Height.
int THtmlFormControl::Width() const {
  const QWidget* W = FControl.data();
  return W ? W->width() : fWidth;
}

int THtmlFormControl::Height() const {
  const QWidget* W = FControl.data();
  return W ? W->height() : fHeight;
}

// Keeps the stored size and the widget in step, so Width and Height agree with or without a
// widget.
void THtmlFormControl::SetSize(int W, int H) {
  TFormControlObj::SetSize(W, H);
  if (QWidget* C = FControl.data()) C->resize(W, H);
}

// Moves and shows only when needed, so repeated layout passes do not trigger redundant widget
// updates.
void THtmlFormControl::Show(int Left, int Top) {
  QWidget* W = FControl.data();
  if (!W) return;
  if (W->pos() != QPoint(Left, Top)) W->move(Left, Top);
  if (W->isHidden()) W->show();
}

void THtmlFormControl::Hide() {
  if (QWidget* W = FControl.data()) W->hide();
}

bool THtmlFormControl::Focused() const {
  const QWidget* W = FControl.data();
  return W && W->hasFocus();
}

// Controls not currently shown are shown at x -4000 with their own y. They stay out of view but
// visible, since Qt's tab chain skips hidden widgets.
void THtmlFormControl::EnterEvent() {
  IHtmlHost* H = Host();
  if (!H || !MasterList) return;
  H->FormControlEnterEvent(this);
  // Every control stays reachable by the keyboard while one has the focus.
  for (TFormControlObj* C : MasterList->FormControlList) {
    // This H shadows the host pointer above; inside the loop it is the other control.
    auto* H = dynamic_cast<THtmlFormControl*>(C);
    if (H && !H->ShowIt && H->FControl) H->Show(-4000, H->FControl->y());
  }
}

// Placement is handed back to the master list once focus leaves a control.
void THtmlFormControl::ExitEvent() {
  if (MasterList) MasterList->AdjustFormControls();
}

// The host's click handler may replace the page, so callers that touch members afterwards check a
// THostWatch first.
void THtmlFormControl::FormControlClick() {
  if (IHtmlHost* H = Host()) H->ObjectClick(this, OnClickMessage);
}

// ---------------------------------------------------------------- hidden and image

THiddenFormControlObj::THiddenFormControlObj(TSectionList* AMasterList, int Position,
                                             const TAttributeList& L)
    : THtmlFormControl(AMasterList, Position, L) {
  // The form counted it while it was still being made.
  if (TNativeForm* F = Form()) --F->NonHiddenCount;
}

// Always sends exactly one pair, even with an empty name or value.
bool THiddenFormControlObj::GetSubmission(int Index, std::string& S) {
  if (Index != 0) return false;
  S = Name + "=" + Value;
  return true;
}

TImageFormControlObj::TImageFormControlObj(TSectionList* AMasterList, int Position,
                                           const TAttributeList& L)
    : THtmlFormControl(AMasterList, Position, L) {}

// XPos below zero means no click is pending, so nothing is sent. Index 0 gives x, and index 1
// gives y and clears XPos so a later submit sends no stale point. For example, name "go" and a
// click at 12,7 give "go.x=12" then "go.y=7"; with no name they give "x=12" and "y=7".
bool TImageFormControlObj::GetSubmission(int Index, std::string& S) {
  if (XPos < 0 || Index > 1) return false;
  const std::string Prefix = Name.empty() ? std::string() : Name + ".";
  if (Index == 0) {
    S = Prefix + "x=" + std::to_string(XPos);
  } else {
    S = Prefix + "y=" + std::to_string(YPos);
    XPos = -1;
  }
  return true;
}

// XTmp and YTmp hold the click offset stored by the layout side; they are copied only after the
// handler, and only if the page survived it.
void TImageFormControlObj::ImageClick() {
  const THostWatch Watch(Host());
  FormControlClick();
  if (Watch.PageGone()) return;
  XPos = XTmp;
  YPos = YTmp;
  if (TNativeForm* F = Form()) F->SubmitTheForm("");
}

// ---------------------------------------------------------------- edit

TEditFormControlObj::TEditFormControlObj(TSectionList* AMasterList, int Position,
                                         const TAttributeList& L, const std::string& Typ)
    : THtmlFormControl(AMasterList, Position, L) {
  EditSize = EditSizeOf(L.Find(SizeSy));
  auto* E = new QLineEdit();
  // A provisional size; SetHeightWidth replaces the width from the font and the SIZE value.
  E->resize(120, 20);
  E->setFont(PreFont(AMasterList));
  E->setText(fromCp(Value));
  // MAXLENGTH is applied only when positive; otherwise the widget keeps its own limit.
  if (const TAttribute* M = L.Find(MaxLengthSy); M && M->Value > 0) E->setMaxLength(M->Value);
  if (Typ == "password") E->setEchoMode(QLineEdit::Password);
  Adopt(E);
}

QLineEdit* TEditFormControlObj::Edit() const { return static_cast<QLineEdit*>(FControl.data()); }

void TEditFormControlObj::ResetToValue() {
  if (QLineEdit* E = Edit()) E->setText(fromCp(Value));
}

bool TEditFormControlObj::GetSubmission(int Index, std::string& S) {
  if (Index != 0) return false;
  // The typed text is converted to the code page; an edit control always sends one pair, even when
  // empty.
  S = Name + "=" + (Edit() ? toCp(Edit()->text()) : std::string());
  return true;
}

void TEditFormControlObj::SetHeightWidth(gdi::ICanvas& Canvas) {
  THtmlFormControl::SetHeightWidth(Canvas);
  if (QLineEdit* E = Edit()) {
    // Width is the advance of 'A' times EditSize plus 5. With 'A' at 8 pixels and the default 20,
    // that is 165; the height is left as it is.
    const int A = QFontMetrics(E->font()).horizontalAdvance(QLatin1Char('A'));
    E->resize(A * EditSize + 5, E->height());
  }
}

// ---------------------------------------------------------------- button

TButtonFormControlObj::TButtonFormControlObj(TSectionList* AMasterList, int Position,
                                             const TAttributeList& L, const std::string& Typ)
    : THtmlFormControl(AMasterList, Position, L) {
  // Only the caption gets a default, so an unvalued submit button still sends "name=" with an
  // empty value.
  std::string Caption = Value;
  if (Typ == "submit") {
    Which = Submit;
    if (Caption.empty()) Caption = "Submit";
  } else if (Typ == "reset") {
    Which = ResetB;
    if (Caption.empty()) Caption = "Reset";
  } else {
    Which = Button;
    if (Caption.empty()) Caption = "Button";
  }
  auto* B = new QPushButton(fromCp(Caption));
  // Keeps the button from acting as a default button that Enter would press.
  B->setAutoDefault(false);
  Adopt(B);
  // The lambda captures this; the destructor disconnects the widget before the object goes.
  QObject::connect(B, &QPushButton::clicked, B, [this] { guard::KeepInLog([&] { ButtonClick(); }); });
}

QPushButton* TButtonFormControlObj::PushButton() const {
  return static_cast<QPushButton*>(FControl.data());
}

void TButtonFormControlObj::SetHeightWidth(gdi::ICanvas& Canvas) {
  THtmlFormControl::SetHeightWidth(Canvas);
  if (QPushButton* B = PushButton()) {
    const QFontMetrics M(B->font());
    // Sized to its caption: the text advance plus 20 across, and the font height plus 8 down.
    B->resize(M.horizontalAdvance(B->text()) + 20, M.height() + 8);
  }
}

// The page handler runs first; if it replaced the page, the control and its form may be freed, so
// nothing else is touched. Reset restores every control of the form. Submit adds its own pair only
// when the button has a name, and a plain button does nothing more.
void TButtonFormControlObj::ButtonClick() {
  const THostWatch Watch(Host());
  FormControlClick();
  if (Watch.PageGone()) return;  // the handler replaced the page
  TNativeForm* F = Form();
  if (!F) return;
  if (Which == ResetB) F->ResetControls();
  else if (Which == Submit) F->SubmitTheForm(Name.empty() ? std::string() : Name + "=" + Value);
}

// ---------------------------------------------------------------- check box

TCheckBoxFormControlObj::TCheckBoxFormControlObj(TSectionList* AMasterList, int Position,
                                                 const TAttributeList& L)
    : THtmlFormControl(AMasterList, Position, L) {
  // IsChecked keeps the initial state for resets. A box without a VALUE attribute submits "on".
  IsChecked = L.Find(CheckedSy) != nullptr;
  if (!L.Find(ValueSy)) Value = "on";
  BaseLine = true;
  auto* C = new QCheckBox();
  C->resize(13, 13);
  C->setChecked(IsChecked);
  Adopt(C);
  QObject::connect(C, &QCheckBox::clicked, C, [this] { guard::KeepInLog([&] { FormControlClick(); }); });
}

QCheckBox* TCheckBoxFormControlObj::CheckBox() const {
  return static_cast<QCheckBox*>(FControl.data());
}

void TCheckBoxFormControlObj::ResetToValue() {
  if (QCheckBox* C = CheckBox()) C->setChecked(IsChecked);
}

bool TCheckBoxFormControlObj::GetSubmission(int Index, std::string& S) {
  if (Index != 0) return false;
  // An unchecked box leaves S empty yet returns true, so Submission skips it and ends the loop at
  // index 1.
  if (CheckBox() && CheckBox()->isChecked()) S = Name + "=" + Value;
  return true;
}

// ---------------------------------------------------------------- radio

TRadioButtonFormControlObj::TRadioButtonFormControlObj(TSectionList* AMasterList, int Position,
                                                       const TAttributeList& L, TCell* ACell)
    : THtmlFormControl(AMasterList, Position, L), MyCell(ACell) {
  IsChecked = L.Find(CheckedSy) != nullptr;
  BaseLine = true;
  // The button sits on a 13 by 14 panel that serves as the adopted widget; focus and keys are
  // filtered on the inner button.
  auto* Panel = new QWidget();
  Panel->resize(13, 14);
  auto* R = new QRadioButton(Panel);
  R->setAutoExclusive(false);  // the form groups its radios by name
  R->setGeometry(0, 0, 13, 14);
  R->setChecked(IsChecked);
  fRButton = R;
  Adopt(Panel, R);
  QObject::connect(R, &QRadioButton::clicked, R, [this] { guard::KeepInLog([&] { RadioClick(); }); });
}

// Returns the inner radio button rather than the panel.
QWidget* TRadioButtonFormControlObj::GetControl() const { return fRButton.data(); }

void TRadioButtonFormControlObj::ResetToValue() {
  if (QRadioButton* R = RButton()) R->setChecked(IsChecked);
}

bool TRadioButtonFormControlObj::GetSubmission(int Index, std::string& S) {
  if (Index != 0) return false;
  if (RButton() && RButton()->isChecked()) S = Name + "=" + Value;
  return true;
}

bool TRadioButtonFormControlObj::Focused() const {
  return RButton() && RButton()->hasFocus();
}

// With auto-exclusion off, a click on a checked radio would uncheck it, so it is forced back on.
// Its same-named partners are cleared before the page handler runs.
void TRadioButtonFormControlObj::RadioClick() {
  if (QRadioButton* R = RButton()) R->setChecked(true);
  if (TNativeForm* F = Form()) F->DoRadios(this);
  FormControlClick();
}

// ---------------------------------------------------------------- list box

TListBoxFormControlObj::TListBoxFormControlObj(TSectionList* AMasterList, int Position,
                                               const TAttributeList& L, bool)
    : THtmlFormControl(AMasterList, Position, L) {
  // Shared by the list box and the drop-down and makes no widget. A SIZE below 0 becomes 0, and no
  // SIZE gives -1, which leaves the row count to be chosen at sizing.
  Multiple = L.Find(MultipleSy) != nullptr;
  const TAttribute* Size = L.Find(SizeSy);
  LBSize = Size ? std::max(0, Size->Value) : -1;
}

TListBoxFormControlObj::TListBoxFormControlObj(TSectionList* AMasterList, int Position,
                                               const TAttributeList& L)
    : TListBoxFormControlObj(AMasterList, Position, L, true) {
  auto* LB = new QListWidget();
  LB->setFont(PreFont(AMasterList));
  LB->setSelectionMode(Multiple ? QAbstractItemView::ExtendedSelection
                                : QAbstractItemView::SingleSelection);
  Adopt(LB);
  QObject::connect(LB, &QListWidget::itemClicked, LB,
                   [this] { guard::KeepInLog([&] { FormControlClick(); }); });
}

QListWidget* TListBoxFormControlObj::ListBox() const {
  return static_cast<QListWidget*>(FControl.data());
}

// Only records the option; Longest is the longest option text in bytes and sets the widget width.
void TListBoxFormControlObj::AddStr(const std::string& S, const std::string& AValue, bool Selected) {
  TheOptions.push_back({S, TOptionObj{AValue, Selected}});
  Longest = std::max(Longest, static_cast<int>(S.size()));
}

// With Multiple, each option takes its own selected flag. Otherwise the last flagged option
// becomes current, or the first when none is flagged; for example, flags on options 1 and 3 select
// row 3.
void TListBoxFormControlObj::ResetToValue() {
  QListWidget* LB = ListBox();
  if (!LB) return;
  LB->clear();
  int Last = -1;
  for (std::size_t I = 0; I < TheOptions.size(); ++I) {
    LB->addItem(fromCp(TheOptions[I].first));
    if (TheOptions[I].second.Selected) Last = static_cast<int>(I);
  }
  if (Multiple) {
    for (std::size_t I = 0; I < TheOptions.size(); ++I)
      LB->item(static_cast<int>(I))->setSelected(TheOptions[I].second.Selected);
  } else if (!TheOptions.empty()) {
    LB->setCurrentRow(std::max(Last, 0));
  }
  LB->scrollToTop();
}

// Index walks the options and ends past the last. A selected option sends its value, or its text
// when the value is empty; an unselected one sends nothing.
bool TListBoxFormControlObj::GetSubmission(int Index, std::string& S) {
  QListWidget* LB = ListBox();
  if (!LB || Index >= LB->count() || Index >= static_cast<int>(TheOptions.size())) return false;
  const bool Selected = Multiple ? LB->item(Index)->isSelected() : LB->currentRow() == Index;
  if (Selected) {
    const auto& O = TheOptions[static_cast<std::size_t>(Index)];
    S = Name + "=" + (O.second.Value.empty() ? O.first : O.second.Value);
  }
  return true;
}

void TListBoxFormControlObj::SetHeightWidth(gdi::ICanvas& Canvas) {
  THtmlFormControl::SetHeightWidth(Canvas);
  QListWidget* LB = ListBox();
  if (!LB) return;
  // AddStr never touches the widget, so the options are loaded on the first sizing, after all have
  // been added.
  if (!fFilled) {
    fFilled = true;
    ResetToValue();
  }
  // Without SIZE, the option count is clamped to 1 through 8, so 12 options show 8 rows and none
  // show 1.
  if (LBSize == -1) LBSize = std::max(1, std::min(8, static_cast<int>(TheOptions.size())));
  const QFontMetrics M(LB->font());
  ClientHeight = M.height() * LBSize;
  const int Frame = 2 * LB->frameWidth();
  // Width is the advance of 'A' times Longest plus 15 and the frame; height is the rows times the
  // line height plus the frame.
  LB->resize(M.horizontalAdvance(QLatin1Char('A')) * Longest + 15 + Frame, ClientHeight + Frame);
}

// ---------------------------------------------------------------- drop-down list

TComboFormControlObj::TComboFormControlObj(TSectionList* AMasterList, int Position,
                                           const TAttributeList& L)
    : TListBoxFormControlObj(AMasterList, Position, L, true) {
  auto* CB = new QComboBox();
  CB->setEditable(false);
  CB->setFont(PreFont(AMasterList));
  Adopt(CB);
  // Fires only on the user's choice, not when ResetToValue sets the index.
  QObject::connect(CB, QOverload<int>::of(&QComboBox::activated), CB,
                   [this] { guard::KeepInLog([&] { FormControlClick(); }); });
}

QComboBox* TComboFormControlObj::Combo() const { return static_cast<QComboBox*>(FControl.data()); }

void TComboFormControlObj::ResetToValue() {
  QComboBox* CB = Combo();
  if (!CB) return;
  CB->clear();
  int Last = -1;
  for (std::size_t I = 0; I < TheOptions.size(); ++I) {
    CB->addItem(fromCp(TheOptions[I].first));
    if (TheOptions[I].second.Selected) Last = static_cast<int>(I);
  }
  // Same choice as a single-selection list: the last flagged option, or the first.
  if (!TheOptions.empty()) CB->setCurrentIndex(std::max(Last, 0));
}

bool TComboFormControlObj::GetSubmission(int Index, std::string& S) {
  QComboBox* CB = Combo();
  if (!CB || Index >= CB->count() || Index >= static_cast<int>(TheOptions.size())) return false;
  if (CB->currentIndex() == Index) {
    const auto& O = TheOptions[static_cast<std::size_t>(Index)];
    S = Name + "=" + (O.second.Value.empty() ? O.first : O.second.Value);
  }
  return true;
}

void TComboFormControlObj::SetHeightWidth(gdi::ICanvas& Canvas) {
  THtmlFormControl::SetHeightWidth(Canvas);
  QComboBox* CB = Combo();
  if (!CB) return;
  if (!fFilled) {
    fFilled = true;
    ResetToValue();
  }
  const QFontMetrics M(CB->font());
  // The width is the 'A' advance times Longest plus 30; the height is never below the style's own
  // hint.
  CB->resize(M.horizontalAdvance(QLatin1Char('A')) * Longest + 30,
             std::max(CB->sizeHint().height(), M.height() + 6));
}

// ---------------------------------------------------------------- text area

TTextAreaFormControlObj::TTextAreaFormControlObj(TSectionList* AMasterList, int Position,
                                                 const TAttributeList& L)
    : THtmlFormControl(AMasterList, Position, L) {
  // Only positive ROWS and COLS replace the defaults, and both are capped at 1000.
  if (const TAttribute* R = L.Find(RowsSy); R && R->Value > 0) Rows = std::min(R->Value, 1000);
  if (const TAttribute* C = L.Find(ColsSy); C && C->Value > 0) Cols = std::min(C->Value, 1000);
  const std::string W = cp1251::lowerStr(AttrText(L, WrapSy));
  // "soft" or "hard", in any case, wraps at the widget width and drops the horizontal scroll bar;
  // any other value scrolls sideways.
  Wrap = W == "soft" || W == "hard";
  auto* M = new QPlainTextEdit();
  M->setFont(PreFont(AMasterList));
  M->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  M->setHorizontalScrollBarPolicy(Wrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
  M->setLineWrapMode(Wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  Adopt(M);
}

QPlainTextEdit* TTextAreaFormControlObj::Memo() const {
  return static_cast<QPlainTextEdit*>(FControl.data());
}

void TTextAreaFormControlObj::ResetToValue() {
  QPlainTextEdit* M = Memo();
  if (!M) return;
  std::string All;
  for (std::size_t I = 0; I < TheText.size(); ++I) {
    if (I) All += '\n';
    All += TheText[I];
  }
  // The stored lines are joined with line feeds, and the cursor is put at the start so the top of
  // the text shows.
  M->setPlainText(fromCp(All));
  QTextCursor C = M->textCursor();
  C.movePosition(QTextCursor::Start);
  M->setTextCursor(C);
}

bool TTextAreaFormControlObj::GetSubmission(int Index, std::string& S) {
  if (Index != 0) return false;
  std::string Text;
  if (QPlainTextEdit* M = Memo()) {
    // Without wrapping, lines are joined with CR LF. With wrapping they are joined with nothing,
    // so "a" and "b" become "ab".
    const QStringList Lines = M->toPlainText().split(QLatin1Char('\n'));
    for (int I = 0; I < Lines.size(); ++I) {
      if (I && !Wrap) Text += "\r\n";
      Text += toCp(Lines[I]);
    }
  }
  S = Name + "=" + Text;
  return true;
}

void TTextAreaFormControlObj::SetHeightWidth(gdi::ICanvas& Canvas) {
  THtmlFormControl::SetHeightWidth(Canvas);
  QPlainTextEdit* M = Memo();
  if (!M) return;
  if (!fFilled) {
    fFilled = true;
    ResetToValue();
  }
  const QFontMetrics FM(M->font());
  const int Frame = 2 * M->frameWidth();
  const int SB = M->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // The vertical bar is always on, so its width is always added; the horizontal bar's height is
  // added only when not wrapping. The width is the 'A' advance times Cols plus 5 and the frame.
  M->resize(FM.horizontalAdvance(QLatin1Char('A')) * Cols + 5 + Frame + SB,
            FM.height() * Rows + 5 + Frame + (Wrap ? 0 : SB));
}
