/*
 * Sets a busy cursor on each given control and keeps a linked list, headed by fFirst, of the
 * cursor each had and whether it was the control's own; the destructor restores them newest first.
 */
#include "ui/WaitUtil.h"

TWaitCursor::TWaitCursor(std::initializer_list<QWidget*> aList) {
  for (QWidget* w : aList) Add(w);
}

TWaitCursor::TWaitCursor(const std::vector<QWidget*>& aList) {
  for (QWidget* w : aList) Add(w);
}

void TWaitCursor::Add(QWidget* w) {
  // Null entries are skipped.
  if (!w) return;
  auto item = std::make_unique<TWaitItem>();
  item->item = w;
  // WA_SetCursor tells whether the control had a cursor of its own, so restoring can unset an
  // inherited one instead of fixing it.
  item->ownCursor = w->testAttribute(Qt::WA_SetCursor);
  item->cusor = w->cursor();
  item->next = std::move(fFirst);
  fFirst = std::move(item);
  w->setCursor(Qt::BusyCursor);
}

TWaitCursor::~TWaitCursor() {
  // From the head: the last control set is the first put back.
  while (fFirst) {
    std::unique_ptr<TWaitItem> item = std::move(fFirst);
    fFirst = std::move(item->next);
    if (QWidget* w = item->item.data()) {
      if (item->ownCursor) w->setCursor(item->cusor);
      else w->unsetCursor();
    }
  }
}
