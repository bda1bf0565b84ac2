#pragma once
// The composing part every writing window shares: the markup tool bar (bold, italic,
// underline, size, and as the window needs: colour, quote, smileys, attachment, preview, the
// send button), the editor with its tag list and the editor tool set behind it.
//
// The bar frames the selection, sets the size and colour tags, opens the smiley picker and
// shows the preview itself, and serves the attach button over the path the window keeps;
// quoting and sending belong to the window, which connects the buttons' clicks. Key handling
// of the editor stays with the window (each has its own keys); the tool set's keys (tag list,
// word deletion) are the adaptor's.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QComboBox;
class QHBoxLayout;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolBar;
class QToolButton;
class TColorButton;
class TEditorAdaptor;
class TSmileListForm;

struct TComposeBarOptions {
  bool Color = false;     // ColorButton1
  bool Quote = false;     // ToolButton5
  bool Attach = false;    // AttachButton
  bool Preview = false;   // the preview button
  const char* PreviewName = "btPreview";
  // The send button sits at the end of the tool bar; otherwise on a row under the editor,
  // at its right (the window may put its own controls on that row, see BottomRow).
  bool SendInToolBar = false;
  std::string SendCaption;  // cp1251
  // A smiley goes into the text with a blank on each side.
  bool PadSmileys = false;
};

class TComposeBar : public QWidget {
  Q_OBJECT
 public:
  explicit TComposeBar(const TComposeBarOptions& opt, QWidget* parent = nullptr);
  ~TComposeBar() override;

  // Frames the selection with the texts (cp1251) and focuses the editor.
  void FrameSelection(std::string_view openStr, std::string_view closeStr);
  // The framing keys of the tool bar's first buttons: B bold, K italic, U underline. True when
  // key is one of them (the window decides which modifiers go with it).
  bool FrameKey(int key);
  // Replaces the selection with text (cp1251).
  void InsertText(const std::string& text);
  // The editor takes the focus when it can be typed into.
  void FocusEditor();
  void SmileClick();
  // An open smiley picker inserts into this editor from now on.
  void TakeSmilePicker();
  void PreviewClick();
  // The text as it would be sent.
  std::string GetNewPostText() const;
  // Before a send, when the settings ask for it: the spelling check of the editor. False when
  // the user stopped the send there or the window was closed meanwhile.
  bool CheckSpellingBeforeSend();

  // ---- the attachment (the window keeps the path) ----
  struct TAttachment {
    std::function<bool()> Refused;            // true (the user told) while the window refuses commands
    std::function<std::string()> File;        // the file chosen now (cp1251), empty when none
    std::function<void(std::string)> Chosen;  // a file chosen, or none ("Очистить")
  };
  // The window's attachment, served by the attach button from now on.
  void SetAttachment(TAttachment a);
  // The attach button: without a file, the chooser; with one, the menu under the button: the
  // file's path ("AttachOther") asks for another in its folder, "Очистить" ("AttachClear")
  // clears it. A cancelled chooser leaves the file as it was.
  void AttachClick();
  void ClearAttachment();
  // The attach button shows whether a file is chosen.
  void ShowAttachment();
  QMenu* AttachMenu() const { return fAttachMenu; }

  QPlainTextEdit* Editor() const { return RichEdit1; }
  QListWidget* TagList() const { return ListBox1; }
  TEditorAdaptor* Adaptor() const { return fAdaptor.get(); }
  QToolBar* ToolBar() const { return ToolBar1; }
  QPushButton* SendButton() const { return Button1; }
  QToolButton* QuoteButton() const { return ToolButton5; }
  QToolButton* AttachToolButton() const { return AttachButton; }
  QToolButton* PreviewButton() const { return btPreview; }
  // The row under the editor holding the send button (null when it is in the tool bar).
  QHBoxLayout* BottomRow() const { return fBottom; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  std::function<void(TSmileListForm*, const std::string&)> SmileHandler();
  // Asks for a file to attach, in the folder of current when there is one; current again when
  // the chooser was cancelled.
  static std::string AskAttachmentFile(const std::string& current);
  void ChooseAttachment();

  TComposeBarOptions fOpt;
  std::unique_ptr<TEditorAdaptor> fAdaptor;
  QToolBar* ToolBar1 = nullptr;
  QToolButton* ToolButton1 = nullptr;
  QToolButton* ToolButton2 = nullptr;
  QToolButton* ToolButton3 = nullptr;
  QToolButton* ToolButton5 = nullptr;
  QToolButton* ToolButton9 = nullptr;
  QToolButton* AttachButton = nullptr;
  QToolButton* btPreview = nullptr;
  QComboBox* ComboBox1 = nullptr;
  TColorButton* ColorButton1 = nullptr;
  QPlainTextEdit* RichEdit1 = nullptr;
  QListWidget* ListBox1 = nullptr;
  QPushButton* Button1 = nullptr;
  QHBoxLayout* fBottom = nullptr;
  QMenu* fAttachMenu = nullptr;
  TAttachment fAttachment;
};
