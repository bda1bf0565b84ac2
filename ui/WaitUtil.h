#pragma once
// A busy cursor (arrow with hourglass) over the controls of a job for as long as the object
// lives. Waits nest: each one puts back the cursors it found, so freeing them in reverse
// order of creation leaves every control with the cursor it had before the first wait.
#include <QCursor>
#include <QPointer>
#include <QWidget>
#include <initializer_list>
#include <memory>
#include <vector>

class TWaitCursor {
 public:
  explicit TWaitCursor(std::initializer_list<QWidget*> aList);
  explicit TWaitCursor(const std::vector<QWidget*>& aList);
  ~TWaitCursor();
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;

 private:
  struct TWaitItem {
    QPointer<QWidget> item;  // a control freed during the wait is skipped
    QCursor cusor;
    bool ownCursor = false;  // false: the control showed its parent's cursor
    std::unique_ptr<TWaitItem> next;
  };
  void Add(QWidget* w);

  std::unique_ptr<TWaitItem> fFirst;
};
