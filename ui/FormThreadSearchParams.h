#pragma once
// "Условия поиска": the patterns and the direction of a find over a thread's posts.
#include <string>

#include "ui/FlexForm.h"

class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TThreadSearchParamsForm : public TFlexForm {
  Q_OBJECT
 public:
  explicit TThreadSearchParamsForm(QWidget* owner = nullptr);

  // cp1251.
  std::string Pattern() const;
  void SetPattern(const std::string& s);
  std::string Nick() const;
  void SetNick(const std::string& s);
  // siSearchAuthor when an author is given, siSearchContent when a text is.
  int SearchParams() const;
  bool LookForward() const;
  bool FromCurrent() const;

  QLineEdit* edtPattern = nullptr;
  QLineEdit* edtNick = nullptr;
  QGroupBox* grpDirection = nullptr;
  QRadioButton* rbForward = nullptr;
  QRadioButton* rbBackward = nullptr;
  QGroupBox* grpStartPoint = nullptr;
  QRadioButton* rbFromFirst = nullptr;
  QRadioButton* rbFromCurrent = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
};
