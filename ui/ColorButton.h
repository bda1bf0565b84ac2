#pragma once
// A tool button showing a colour swatch. Pressing it asks for a colour (preset with the
// current one); a confirmed choice becomes the button's colour and then fires OnClick.
// Cancelling changes nothing and fires nothing, so users connect to OnClick, not clicked.
#include <QToolButton>
#include <cstdint>

class TColorButton : public QToolButton {
  Q_OBJECT
 public:
  explicit TColorButton(QWidget* parent = nullptr);

  // 0x00BBGGRR; white (0xFFFFFF) until chosen.
  uint32_t Color() const { return fColor; }
  void SetColor(uint32_t color);

  // The press: the colour dialog, then OnClick when a colour was chosen.
  void Click();

 signals:
  void OnClick();

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  uint32_t fColor = 0xFFFFFF;
};
