#pragma once
// The about box: the program's name, its version and its author line.
#include "ui/FlexForm.h"

class QLabel;
class QPushButton;

inline constexpr char kProgramVersion[] = "2.35";

class TAboutBox : public TFlexForm {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* owner = nullptr);

  QLabel* ProgramIcon = nullptr;
  QLabel* ProductName = nullptr;
  QLabel* Version = nullptr;
  QLabel* Copyright = nullptr;
  QPushButton* OKButton = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
};

// Shows the about box modally and frees it.
int ShowAboutBox(QWidget* owner);
