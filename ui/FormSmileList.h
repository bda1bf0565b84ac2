#pragma once
// The smiley picker: one tool window of the run, over the main window, that shows the forum's
// smileys nine at a time and hands the code of the clicked one to whichever editor set its
// handler last. Closing only hides it.
#include <QElapsedTimer>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "ui/FlexForm.h"

class QLabel;
class QToolButton;
class QWidget;
class TImageObj;
class TJOXProvider;
class TMemoryStream;
class TParserDictionary;
class THtmlPaneEx;
class TSmileListForm;

using TSmileSelectedEvent = std::function<void(TSmileListForm* Sender, const std::string& code)>;

class TSmileListForm : public TFlexForm {
  Q_OBJECT
 public:
  static constexpr int PageStep = 9;

  explicit TSmileListForm(QWidget* owner = nullptr);
  ~TSmileListForm() override;

  // Reads the provider's smiley table ("data\smile.htm") and shows its first page.
  void SetJOXProvider(TJOXProvider* provider);
  TJOXProvider* JOXProvider() const { return FJOXProvider; }
  // The same with a dictionary at hand.
  void SetDictionary(std::unique_ptr<TParserDictionary> dict);
  const TParserDictionary* Dictionary() const { return fDict.get(); }

  void SetOnSmileSelected(TSmileSelectedEvent handler) { FOnSmileSelected = std::move(handler); }
  const TSmileSelectedEvent& OnSmileSelected() const { return FOnSmileSelected; }

  // Shows the page that starts at smiley i.
  void SetCurrent(int i);
  int CurIndex() const { return fCurIndex; }
  int SmileCount() const;

  void btnFirstClick();
  void btnPrevClick();
  void btnNextClick();
  void btnLastClick();

  // The viewer's events.
  void SmileImageOver(TImageObj* Obj);
  void SmileImageClick(TImageObj* Obj);

  // A pick gave the keyboard back to editor: the window manager may still activate the
  // picker for the click that picked (a quick click). Such an activation, coming at once,
  // gives the keyboard back again; one after the user has pressed a key or a mouse button
  // in the picker, or later, is the user's.
  void KeyboardGivenBack(QWidget* editor);
  // How soon after the pick that activation comes (tests set more for a busy machine).
  static inline int LateActivationMs = 500;

  THtmlPaneEx* HtmlPane() const { return htmlPane1; }
  QLabel* SelectedLabel() const { return LabelSelected; }
  TImageObj* CurImage() const { return fCurImage; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QPointer<QWidget> fGivenBack;
  QElapsedTimer fGivenBackAt;
  TJOXProvider* FJOXProvider = nullptr;
  std::unique_ptr<TParserDictionary> fDict;
  TImageObj* fCurImage = nullptr;  // belongs to the page shown
  int fCurIndex = 0;
  TSmileSelectedEvent FOnSmileSelected;
  std::unique_ptr<TMemoryStream> fImgStream;

  THtmlPaneEx* htmlPane1 = nullptr;
  QToolButton* btnFirst = nullptr;
  QToolButton* btnPrev = nullptr;
  QToolButton* btnNext = nullptr;
  QToolButton* btnLast = nullptr;
  QToolButton* btnAdd = nullptr;
  QToolButton* btnRefresh = nullptr;
  QLabel* LabelSelected = nullptr;
};

// The one picker of the run, owned by the main window (FreeSmileForm frees it when there is
// none): it outlives the editor window that opened it.
extern QPointer<TSmileListForm> SmileListForm;

// Shows the picker, creating it on first use and keeping it on the screen. The caller then
// sets OnSmileSelected.
TSmileListForm* ShowSmileForm(TJOXProvider* provider);
// Frees the picker (shut-down and tests).
void FreeSmileForm();

// After a pick the keyboard goes back to editor, which is where the user goes on typing: its
// window comes to the front (with its frame in the main window's area) and it takes the focus.
// Nothing happens when it cannot be typed into.
void GiveKeyboardBack(QWidget* editor);

// A handler that types the code into editor (QPlainTextEdit, QTextEdit or QLineEdit) at its
// cursor; nothing happens once the editor is gone.
TSmileSelectedEvent InsertSmileInto(QWidget* editor);
