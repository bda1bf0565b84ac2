#pragma once
// HTML forms of a viewed page: each control object owns a Qt widget on the viewer's paint
// panel, placed by layout and drawing; the form gathers "name=value" lines on submission
// and hands them to the document's host, which reports them after the click has ended.

#include <QPointer>
#include <QRadioButton>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "platform/Gdi.h"
#include "viewer/HtmlBlocks.h"
#include "viewer/HtmlHost.h"
#include "viewer/HtmlParser.h"
#include "viewer/HtmlUtils.h"

class QLineEdit;
class QPushButton;
class QCheckBox;
class QListWidget;
class QComboBox;
class QPlainTextEdit;
class QObject;
class THtmlFormControl;

// The object for a form control of a page. A document shown by a viewer gets controls with
// widgets; any other document (layout tests, measuring) gets plain layout objects.
std::unique_ptr<TFormControlObj> CreateFormControl(Symb Which, const std::string& Type,
                                                   TSectionList* MasterList, int Position,
                                                   const TAttributeList& L, TCell* ACell);

// A form with its controls in document order.
class TNativeForm : public ThtmlForm {
 public:
  TNativeForm(TSectionList* AMasterList, const TAttributeList& L);
  // Takes over a plain form the builder opened (same attributes, no controls yet).
  explicit TNativeForm(const ThtmlForm& Plain);

  int NonHiddenCount = 0;

  void InsertControl(TFormControlObj* Ctl) override;
  void SetSizes(gdi::ICanvas& Canvas) override;
  // Unchecks every other radio of the form with Radio's name (ignoring case); unnamed
  // radios are not grouped.
  void DoRadios(THtmlFormControl* Radio);
  void ResetControls();
  // Gathers the items of every control, then ButtonSubmission when not empty, and hands
  // them to the viewer (nothing without a submit handler).
  void SubmitTheForm(const std::string& ButtonSubmission);
  // Enter in a single-line edit submits the form without a button item.
  void ControlKeyDown(THtmlFormControl* Sender, int& Key);
  std::vector<std::string> Submission();

 private:
  void Normalize();
};

enum WhichType { Submit = 0, ResetB = 1, Button = 2 };

// The base of every control with the HTML side: name, initial value, the form, the click text.
class THtmlFormControl : public TFormControlObj {
 public:
  THtmlFormControl(TSectionList* AMasterList, int Position, const TAttributeList& L);
  ~THtmlFormControl() override;

  std::string OnClickMessage;
  TNativeForm* Form() const;

  virtual QWidget* GetControl() const { return FControl.data(); }
  QWidget* TheControl() const { return GetControl(); }
  virtual void ResetToValue() {}
  virtual bool GetSubmission(int /*Index*/, std::string& /*S*/) { return false; }
  virtual void SetHeightWidth(gdi::ICanvas& Canvas);
  virtual bool IsHidden() const { return false; }

  // Layout and drawing.
  int Width() const override;
  int Height() const override;
  void SetSize(int W, int H) override;
  void Show(int Left, int Top) override;
  void Hide() override;
  bool Focused() const override;

  void EnterEvent();
  void ExitEvent();
  void FormControlClick();
  // The control showing the document (null for a document with no host).
  IHtmlHost* Host() const;

 protected:
  // Puts the widget on the paint panel, parked out of sight, with its focus events routed.
  void Adopt(QWidget* W, QWidget* FocusWidget = nullptr);
  QPointer<QWidget> FControl;
  QObject* fFilter = nullptr;  // child of the widget
  bool fFilled = false;
};

class THiddenFormControlObj : public THtmlFormControl {
 public:
  THiddenFormControlObj(TSectionList* AMasterList, int Position, const TAttributeList& L);
  bool GetSubmission(int Index, std::string& S) override;
  bool IsHidden() const override { return true; }
};

class TImageFormControlObj : public THtmlFormControl {
 public:
  TImageFormControlObj(TSectionList* AMasterList, int Position, const TAttributeList& L);
  int XPos = -1, YPos = 0;
  bool GetSubmission(int Index, std::string& S) override;
  void ImageClick();
};

class TEditFormControlObj : public THtmlFormControl {
 public:
  TEditFormControlObj(TSectionList* AMasterList, int Position, const TAttributeList& L,
                      const std::string& Typ);
  int EditSize = 20;
  QLineEdit* Edit() const;
  void ResetToValue() override;
  bool GetSubmission(int Index, std::string& S) override;
  void SetHeightWidth(gdi::ICanvas& Canvas) override;
};

class TButtonFormControlObj : public THtmlFormControl {
 public:
  TButtonFormControlObj(TSectionList* AMasterList, int Position, const TAttributeList& L,
                        const std::string& Typ);
  WhichType Which = Button;
  QPushButton* PushButton() const;
  void SetHeightWidth(gdi::ICanvas& Canvas) override;
  void ButtonClick();
};

class TCheckBoxFormControlObj : public THtmlFormControl {
 public:
  TCheckBoxFormControlObj(TSectionList* AMasterList, int Position, const TAttributeList& L);
  bool IsChecked = false;
  QCheckBox* CheckBox() const;
  void ResetToValue() override;
  bool GetSubmission(int Index, std::string& S) override;
};

class TRadioButtonFormControlObj : public THtmlFormControl {
 public:
  TRadioButtonFormControlObj(TSectionList* AMasterList, int Position, const TAttributeList& L,
                             TCell* ACell);
  bool IsChecked = false;
  TCell* MyCell = nullptr;
  QWidget* GetControl() const override;
  QRadioButton* RButton() const { return fRButton.data(); }
  void ResetToValue() override;
  bool GetSubmission(int Index, std::string& S) override;
  bool Focused() const override;
  void RadioClick();

 private:
  QPointer<QRadioButton> fRButton;
};

struct TOptionObj {
  std::string Value;
  bool Selected = false;
};

class TListBoxFormControlObj : public THtmlFormControl, public IOptionSink {
 public:
  TListBoxFormControlObj(TSectionList* AMasterList, int Position, const TAttributeList& L);
  int LBSize = -1;
  int Longest = 3;
  bool Multiple = false;
  std::vector<std::pair<std::string, TOptionObj>> TheOptions;
  int ClientHeight = 0;

  void AddStr(const std::string& S, const std::string& Value, bool Selected) override;
  QListWidget* ListBox() const;
  void ResetToValue() override;
  bool GetSubmission(int Index, std::string& S) override;
  void SetHeightWidth(gdi::ICanvas& Canvas) override;

 protected:
  TListBoxFormControlObj(TSectionList* AMasterList, int Position, const TAttributeList& L, bool);
};

class TComboFormControlObj : public TListBoxFormControlObj {
 public:
  TComboFormControlObj(TSectionList* AMasterList, int Position, const TAttributeList& L);
  QComboBox* Combo() const;
  void ResetToValue() override;
  bool GetSubmission(int Index, std::string& S) override;
  void SetHeightWidth(gdi::ICanvas& Canvas) override;
};

class TTextAreaFormControlObj : public THtmlFormControl, public ITextLineSink {
 public:
  TTextAreaFormControlObj(TSectionList* AMasterList, int Position, const TAttributeList& L);
  int Rows = 5, Cols = 30;
  bool Wrap = false;
  std::vector<std::string> TheText;

  void AddStr(const std::string& S) override { TheText.push_back(S); }
  QPlainTextEdit* Memo() const;
  void ResetToValue() override;
  bool GetSubmission(int Index, std::string& S) override;
  void SetHeightWidth(gdi::ICanvas& Canvas) override;
};

// SIZE of a text input: the value when at least 1; else the number before the first space
// or comma of the text; else 20.
int EditSizeOf(const TAttribute* Size);
