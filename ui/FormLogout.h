#pragma once
// The logout window: a wait notice shown while the program ends a login that was not
// remembered at exit. "Выйти сейчас" gives up waiting; the request is dropped then.
#include <string>

#include "ui/FlexForm.h"

class QLabel;
class QPushButton;

class TLogoutForm : public TFlexForm {
  Q_OBJECT
 public:
  explicit TLogoutForm(QWidget* owner = nullptr);
  QPushButton* ExitButton() const { return BitBtn1; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  QLabel* Label1 = nullptr;
  QPushButton* BitBtn1 = nullptr;
};

// The logout window while it is shown, else null.
extern TLogoutForm* LogoutForm;

enum class TLogoutResult {
  Offline,  // nothing was sent
  Done,     // the forum answered
  Failed,   // the request failed; the user was told
  Aborted,  // "Выйти сейчас"
};

// Ends the forum session: clears the login string and, when the program works online, fetches
// the logout address while the logout window is shown modally. Returns when that is over.
TLogoutResult RunLogout(QWidget* owner);
