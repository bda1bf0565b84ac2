#pragma once
// The base of the program's windows: one font shared by all of them, chosen once by the
// user and kept in "FormSettings.ini" beside the program; and showing a window modally with
// a modal result, as dialogs need.
#include <QFont>
#include <QWidget>
#include <string>
#include <string_view>

class QEventLoop;
class TIniFile;

// A font as the settings file stores it (face name cp1251, point size, character set byte).
struct TFormFont {
  std::string Name;
  int Size = 0;
  int CharSet = 1;  // DEFAULT_CHARSET
};

// The one font of the run, read by the first window that is created.
struct TFontRecord : TFormFont {
  bool initialized = false;
};
extern TFontRecord CachedFormFont;

// Modal results (the message box answers share the values).
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

class TFlexForm : public QWidget {
  Q_OBJECT
 public:
  // owner: the window that frees this one (it stays a window of its own, not a child
  // control). The window's own layout font is the application's font, or designFont.
  explicit TFlexForm(QWidget* owner = nullptr);
  TFlexForm(QWidget* owner, const QFont& designFont, int designCharSet = 1);
  ~TFlexForm() override;

  virtual void LoadFont();
  virtual void SaveFont();
  virtual void ReadFontData(const TIniFile& ini);
  virtual void SaveFontData(TIniFile& ini);
  virtual void ReadOneFont(TFormFont& font, const TIniFile& ini, std::string_view section);
  virtual void SaveOneFont(const TFormFont& font, TIniFile& ini, std::string_view section);
  virtual std::string GetIniFileName();
  virtual std::string GetIniFileSectionName();

  // The window's font as stored, and setting it (SaveFont then stores it).
  TFormFont FormFont() const;
  void SetFormFont(const TFormFont& f);
  static QFont ToQFont(const TFormFont& f, const QFont& base = QFont());
  static TFormFont FromQFont(const QFont& f, int charSet = 1);

  // Shows the window modally until a modal result is set or the window is closed
  // (mrCancel); returns the result and leaves the window hidden, not freed.
  int ShowModal();
  int ModalResult() const { return fModalResult; }
  void SetModalResult(int result);
  bool IsModal() const { return fModalLoop != nullptr; }

  // A window of its own with an owner opens centred on the owner's window, kept on the
  // screen; this is done at the first showing unless the window was placed before.
  void CentreOnOwner();

  // The program's main window: a window that closes with the keyboard and stood over no other
  // window of the program still shown hands the keyboard back to it.
  static void SetMainWindow(TFlexForm* w);
  static TFlexForm* MainWindow();

  // A width laid out in pixels for the design font, in the font the window has now: columns
  // and panes of lists grow with the font they draw in, so what fits the design fits any font.
  int FontWidth(int designPixels) const;

 protected:
  // A window that stood over this one closed with the keyboard, and this one takes it back: the
  // field to give it to is set here (Qt gives it to the window's focus widget otherwise).
  virtual void KeyboardBack() {}

  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  // In a showEvent: whether this is the window's first show, as the user opens it. A restore
  // of the program shows every window again, and a window that took the keyboard there
  // would take it from the field the user was typing in.
  bool FirstShow() const { return fShows == 1; }

 private:
  friend class TKeyboardAfterClose;
  void Init(const QFont& designFont, int designCharSet);

  int fFontCharSet = 1;
  qreal fDesignCharWidth = 0;
  int fModalResult = mrNone;
  bool fPlaced = false;
  int fShows = 0;
  QEventLoop* fModalLoop = nullptr;
};
