/*
 * Draws the held colour, kept as 0x00BBGGRR, as a swatch inset 3 pixels inside the button. A press
 * runs the colour chooser of dialogs::Current(), preset with that colour, and only a confirmed
 * choice becomes the new colour and emits OnClick.
 */
#include "ui/ColorButton.h"

#include <QColor>
#include <QPainter>

#include "ui/Dialogs.h"

TColorButton::TColorButton(QWidget* parent) : QToolButton(parent) {
  setAutoRaise(true);
  connect(this, &QToolButton::clicked, this, [this] { Click(); });
}

void TColorButton::SetColor(uint32_t color) {
  // The top byte is dropped, so 0xFF0000FF is stored as 0x0000FF.
  fColor = color & 0xFFFFFFu;
  update();
}

void TColorButton::Click() {
  uint32_t chosen = fColor;
  bool ok = false;
  try {
    ok = dialogs::Current().ChooseColor(chosen);
  } catch (...) {
    ok = false;  // a failing chooser counts as cancelled
  }
  if (!ok) return;
  SetColor(chosen);
  emit OnClick();
}

void TColorButton::paintEvent(QPaintEvent* e) {
  QToolButton::paintEvent(e);
  QPainter p(this);
  const QRect swatch = rect().adjusted(3, 3, -3, -3);
  if (swatch.isEmpty()) return;
  // Red is the low byte and blue the third one, so 0x0000FF paints pure red.
  p.fillRect(swatch, QColor(static_cast<int>(fColor & 0xFF), static_cast<int>((fColor >> 8) & 0xFF),
                            static_cast<int>((fColor >> 16) & 0xFF)));
}
