/*
 * A fixed-size search dialog with pattern and author fields, two radio groups (direction and
 * starting point) that each default to their first option, and Search/Cancel buttons that set the
 * modal result. The getters convert the fields to cp1251 and read the radio buttons, and
 * SearchParams builds its flags from which fields are filled in.
 */
#include "ui/FormThreadSearchParams.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/Cp1251.h"
#include "platform/qt/QtText.h"
#include "ui/ThreadTools.h"

TThreadSearchParamsForm::TThreadSearchParamsForm(QWidget* owner) : TFlexForm(owner) {
  setObjectName(QStringLiteral("ThreadSearchParamsForm"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowTitle(fromCp("Условия поиска"_cp));

  auto* v = new QVBoxLayout(this);
  // SetFixedSize makes the dialog take its layout's size hint, and the user cannot resize it.
  v->setSizeConstraint(QLayout::SetFixedSize);
  auto* fields = new QFormLayout;
  edtPattern = new QLineEdit(this);
  edtPattern->setObjectName(QStringLiteral("edtPattern"));
  edtPattern->setMinimumWidth(260);
  edtNick = new QLineEdit(this);
  edtNick->setObjectName(QStringLiteral("edtNick"));
  fields->addRow(fromCp("Образец:"_cp), edtPattern);
  fields->addRow(fromCp("Автор: "_cp), edtNick);
  v->addLayout(fields);

  // The lambda fills both radio pointers through references and checks the first one, so "forward"
  // and "from the first" are the defaults.
  auto group = [this](const char* name, std::string_view caption, std::string_view first, std::string_view second,
                      QRadioButton*& a, QRadioButton*& b) {
    auto* g = new QGroupBox(fromCp(caption), this);
    g->setObjectName(QString::fromLatin1(name));
    auto* l = new QVBoxLayout(g);
    a = new QRadioButton(fromCp(first), g);
    b = new QRadioButton(fromCp(second), g);
    a->setChecked(true);
    l->addWidget(a);
    l->addWidget(b);
    return g;
  };
  auto* groups = new QHBoxLayout;
  grpDirection = group("grpDirection", "Направление поиска:"_cp, "вперёд"_cp, "назад"_cp, rbForward, rbBackward);
  grpStartPoint = group("grpStartPoint", "Начало поиска:"_cp, "с первого"_cp, "с текущего"_cp, rbFromFirst,
                        rbFromCurrent);
  groups->addWidget(grpDirection);
  groups->addWidget(grpStartPoint);
  v->addLayout(groups);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOk = new QPushButton(fromCp("Искать"_cp), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  // As the default button, Search is pressed by Enter typed in either line edit.
  btnOk->setDefault(true);
  btnOk->setAutoDefault(true);
  btnCancel = new QPushButton(fromCp("Отмена"_cp), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  v->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
  edtPattern->setFocus();
}

std::string TThreadSearchParamsForm::Pattern() const { return toCp(edtPattern->text()); }
// The last patterns are offered selected, so that typing a new one replaces them.
void TThreadSearchParamsForm::SetPattern(const std::string& s) {
  edtPattern->setText(fromCp(s));
  edtPattern->selectAll();
}
std::string TThreadSearchParamsForm::Nick() const { return toCp(edtNick->text()); }
void TThreadSearchParamsForm::SetNick(const std::string& s) {
  edtNick->setText(fromCp(s));
  // The author field is preselected in the same way as the pattern.
  edtNick->selectAll();
}

int TThreadSearchParamsForm::SearchParams() const {
  // Flags come from raw emptiness: only an author gives siSearchAuthor, both give both bits,
  // neither gives 0. A field holding only spaces counts as filled in.
  int p = 0;
  if (!edtNick->text().isEmpty()) p |= threadtools::siSearchAuthor;
  if (!edtPattern->text().isEmpty()) p |= threadtools::siSearchContent;
  return p;
}

bool TThreadSearchParamsForm::LookForward() const { return rbForward->isChecked(); }
bool TThreadSearchParamsForm::FromCurrent() const { return rbFromCurrent->isChecked(); }

void TThreadSearchParamsForm::keyPressEvent(QKeyEvent* e) {
  // Escape and both Return and keypad Enter set the result here, without reaching the base class;
  // other keys go on to TFlexForm.
  if (e->key() == Qt::Key_Escape) {
    SetModalResult(mrCancel);
    return;
  }
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    SetModalResult(mrOk);
    return;
  }
  TFlexForm::keyPressEvent(e);
}
