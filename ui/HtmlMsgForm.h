#pragma once
// The window that shows an HTML page modally: the server's answer to a refused post, a
// preview, a spoiler. It never navigates; its pictures come through an image loader of its
// own that keeps nothing on disk.
#include <memory>
#include <string>
#include <string_view>

#include "ui/FlexForm.h"

class QMenu;
class QPushButton;
class THtmlPane;
class TImageLoader;
class TStream;

class THtmlMessageForm : public TFlexForm {
  Q_OBJECT
 public:
  explicit THtmlMessageForm(QWidget* owner = nullptr);
  ~THtmlMessageForm() override;

  void LoadFromStream(TStream& stream);
  void LoadFromString(std::string_view html);

  // A click on a link: the notice that this window does not navigate; never followed.
  void htmlPane1HotSpotClick(THtmlPane* Sender, const std::string& SRC, bool& Handled);
  // "Изменить шрифт".
  void N1Click();

  THtmlPane* HtmlPane() const { return htmlPane1; }
  QWidget* Panel() const { return Panel1; }
  QPushButton* OkButton() const { return btnOK; }
  QMenu* Popup() const { return htmlPopup; }
  TImageLoader* ImageLoader() const { return fImgLoader.get(); }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  THtmlPane* htmlPane1 = nullptr;
  QWidget* Panel1 = nullptr;
  QPushButton* btnOK = nullptr;
  QMenu* htmlPopup = nullptr;
  std::unique_ptr<TImageLoader> fImgLoader;
};

// The notice shown for a link in a message window.
std::string_view HtmlMsgNoNavigationText();

// Shows the HTML in stream modally (a non-empty caption replaces "Сообщение с форума") and
// returns when the window is closed; the window is freed then.
void ShowHtmlMsg(QWidget* owner, TStream& stream, std::string_view caption);
void ShowHtmlMsg(QWidget* owner, std::string_view html, std::string_view caption);
