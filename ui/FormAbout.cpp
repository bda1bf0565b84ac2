/*
 * Builds the about box as a fixed-size TFlexForm: a framed panel with the program icon beside
 * three lines (name, the version from kProgramVersion, the author), and an OK button that sets
 * mrOk, which ends ShowModal's loop. ShowAboutBox creates the box on the stack, runs it modally
 * and frees it on return.
 */
#include "ui/FormAbout.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/Cp1251.h"
#include "platform/Rtl.h"
#include "platform/qt/QtText.h"
#include "ui/ClientForm.h"

TAboutBox::TAboutBox(QWidget* owner) : TFlexForm(owner) {
  setObjectName("AboutBox");
  setWindowTitle(fromCp("О программе"_cp));
  // With this flag TFlexForm::showEvent fixes the box's size on every window system once it shows.
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
  auto* top = new QVBoxLayout(this);
  auto* panel = new QFrame(this);
  panel->setFrameShape(QFrame::StyledPanel);
  auto* pl = new QHBoxLayout(panel);
  ProgramIcon = new QLabel(panel);
  ProgramIcon->setPixmap(TForumClientForm::AppIcon().pixmap(32, 32));
  pl->addWidget(ProgramIcon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  ProductName = new QLabel(fromCp("JOXReader — клиент форума"_cp), panel);
  Version = new QLabel(panel);
  Version->setText(fromCp(rtl::Format("Версия %s"_cp, std::string(kProgramVersion))));
  Copyright = new QLabel(fromCp("Автор: разработчики JOXReader"_cp), panel);
  texts->addWidget(ProductName);
  texts->addWidget(Version);
  texts->addWidget(Copyright);
  pl->addLayout(texts);
  top->addWidget(panel);
  OKButton = new QPushButton("OK", this);
  OKButton->setDefault(true);
  top->addWidget(OKButton, 0, Qt::AlignHCenter);
  connect(OKButton, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
}

void TAboutBox::showEvent(QShowEvent* e) {
  TFlexForm::showEvent(e);
  // Runs after TFlexForm's centring on the owner, so the box ends centred on the whole screen
  // geometry instead.
  if (QScreen* s = screen()) move(s->geometry().center() - rect().center());
}

int ShowAboutBox(QWidget* owner) {
  TAboutBox box(owner);
  return box.ShowModal();
}
