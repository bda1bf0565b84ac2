#pragma once
// The page a thread window shows for one post: a header table (avatar, title, author,
// status, sex tag, post count, date), the body converted for the viewer and the attachment.
// Building the page is plain text work and lives in free functions; TPostPageView wires a
// thread window's viewer to it: spoiler and forum links, pictures through the thread's image
// loader, the viewer's pop-up menu and the viewer font kept in "HTML Font" of JOXReader.ini.
#include <QPointer>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/JOXTypes.h"
#include "viewer/HtmlPane.h"

class QAction;
class QMenu;
class TIniFile;
class TImageLoader;
class TUserList;

// ---- page text ----

// What the header shows of the author (the user list's answers for an unknown user are an
// empty status, seUndefined and "-").
struct TPostAuthorInfo {
  std::string Status;
  TSexEnum Sex = seUndefined;
  std::string PostCount = "-";
  std::string Avatar;  // the avatar reference: a local file, '' when unknown
};
// The author's details from the user list; asking for the avatar may queue the profile.
TPostAuthorInfo GetPostAuthorInfo(TUserList& users, std::string_view nick);

// The avatar cell: empty when there is no avatar, it is the forum's "noavatar" picture,
// avatars are switched off, or the file lies outside the program folder.
std::string GetAvatarStr(std::string_view avatar);
// '' for an empty stamp, else the local date-time in small print followed by "<p>".
std::string GetTimeStr(std::string_view timeStamp);
std::string GetPostSexStr(TSexEnum sex);

// An attachment is present unless its id is empty or "0"; an id naming a .jpg, .gif or .bmp
// file (exact case, as the forum names them) is shown inline.
bool HasAttachment(std::string_view attachId);
bool IsImageAttachment(std::string_view attachId);
// "<attachmentBase>/<id>".
std::string AttachmentUrl(std::string_view attachmentBase, std::string_view attachId);
std::string MakeAttachmentRef(const TPostData& item, std::string_view attachmentBase);

// Replaces each spoiler of the forum's HTML by a "spoiler:<n>" link and gives the hidden
// texts in order (n counts from 0). A spoiler whose end marker is missing hides the rest of
// the post.
std::string ReplaceSpoilers(std::string_view content, std::vector<std::string>& spoilers);
// A "spoiler:" link, and its number (-1 for any other link or a bad number).
bool IsSpoilerLink(std::string_view url);
int SpoilerIndexOf(std::string_view url);

// The whole page of one post. spoilers receives the hidden texts of its spoilers.
std::string MakeHTMLStr(const TPostData& item, const TPostAuthorInfo& author, std::string_view attachmentBase,
                        std::vector<std::string>& spoilers);

// The pictures of a loaded post worth fetching before it is shown, in the order they are
// requested: an image attachment first, then the post's own pictures, each unless isLoaded
// says it is on disk already.
std::vector<std::string> ImagesInAdvance(const TPostData& item, std::string_view attachmentBase,
                                         const std::function<bool(const std::string&)>& isLoaded);

// Picture sources a post may name: web addresses, or local files inside the program folder.
// Anything else (other local files, file: and other schemes) is not read.
bool IsAllowedPictureSource(std::string_view src);

// ---- viewer font ----

inline constexpr char SectionHtmlFont[] = "HTML Font";

// The viewer's default font as the ini file keeps it.
struct THtmlFontSettings {
  std::string FontName;
  int FontCharSet = 1;
  int FontColor = 0;  // a TColor as a signed integer (system colours are negative)
  int FontSize = 12;

  // Each key missing from the file keeps the value of defaults.
  static THtmlFontSettings Read(const TIniFile& ini, const THtmlFontSettings& defaults);
  void Write(TIniFile& ini) const;
  bool operator==(const THtmlFontSettings&) const = default;
};

// The viewer's font from "HTML Font" of the program's ini file (its current font where a
// key is missing), and back. Shared by the thread window and the HTML message window.
THtmlFontSettings ViewerFontSettings(const THtmlPane& view);
void ApplyViewerFont(THtmlPane& view, const THtmlFontSettings& f);
void RestoreFontSettings(THtmlPane& view);
void SaveFontSettings(const THtmlPane& view);
// The font dialog preset from the viewer; on OK the viewer takes the font and it is saved.
bool ChooseViewerFont(THtmlPane& view);
// A font as the widgets show it (face, size; colour through ApplyFontToWidget).
void ApplyFontToWidget(QWidget* w, const THtmlFontSettings& f);

// ---- the viewer of a thread window ----

// Attached to a thread window's viewer: follows its links (spoilers in a message window,
// forum links in the program, the rest in the browser for http, https and mailto only),
// shows the hovered link, copies with Ctrl+C / Ctrl+Insert and gives the viewer its pop-up
// menu. The window keeps the viewer, the image loader and the page; this object only
// borrows them and detaches itself from the viewer when destroyed.
class TPostPageView {
 public:
  explicit TPostPageView(THtmlPane* view);
  ~TPostPageView();
  TPostPageView(const TPostPageView&) = delete;
  TPostPageView& operator=(const TPostPageView&) = delete;

  // ---- what the window supplies
  // The main window's link handling: true when the link opened in the program.
  std::function<bool(const std::string& url)> OpenLink;
  // Text for the main window's status bar (the hovered link, '' when none).
  std::function<void(const std::string& text)> ShowLinkText;
  // The post shown now (for picture requests).
  std::function<std::string()> CurrentPostId;
  // The owner of spoiler windows.
  QPointer<QWidget> Owner;
  // The reply editor takes the viewer's font as well.
  QPointer<QWidget> ReplyEditor;
  // Not owned; may be null (no picture commands then).
  void SetImageLoader(TImageLoader* loader) { fImgLoader = loader; }
  TImageLoader* ImageLoader() const { return fImgLoader; }
  // Tests keep the menu from popping up on a right click.
  bool PopupOnRightClick = true;

  // ---- the page
  // Builds the page of item and keeps its spoilers for the "spoiler:" links.
  std::string MakePage(const TPostData& item, const TPostAuthorInfo& author, std::string_view attachmentBase);
  std::vector<std::string>& SpoilerList() { return fSpoilerList; }

  // ---- links and keys
  bool HandleLink(const std::string& URL);
  void showSpoiler(const std::string& URL);
  void htmlViewHotSpotClick(THtmlPane* Sender, const std::string& SRC, bool& Handled);
  void htmlViewHotSpotCovered(THtmlPane* Sender, const std::string& SRC);
  void htmlViewRightClick(THtmlPane* Sender, TRightClickParameters& Parameters);
  void htmlViewKeyDown(THtmlPane* Sender, int& Key, TShiftState Shift);

  // ---- the pop-up menu
  QMenu* PopupMenu() const { return htmlViewPopupMenu; }
  // By component name: idmBaseFont, idpHtmlCopy, idpCopyRef, idmOpenExternal, N23, idpForceDownload.
  QAction* MenuItem(const std::string& name) const;
  const std::string& LastRef() const { return fLastRef; }
  void idmBaseFontClick();
  void idpHtmlCopyClick();
  void idpCopyRefClick();
  void idmOpenExternalClick();
  void N23Click();  // save the picture
  void idpForceDownloadClick();
  // The thread menu's "open the picture folder".
  void idmOpenImageFolderClick();

  void RestoreFontSettings();
  void SaveFontSettings();

 private:
  QAction* AddItem(const char* name, std::string_view caption, void (TPostPageView::*fn)());
  std::string PostId() const { return CurrentPostId ? CurrentPostId() : std::string(); }

  QPointer<THtmlPane> fView;
  TImageLoader* fImgLoader = nullptr;
  std::vector<std::string> fSpoilerList;
  std::string fLastRef;
  TKeyEvent fPrevKeyDown;
  QMenu* htmlViewPopupMenu = nullptr;  // owned by the viewer
  std::map<std::string, QAction*> fItems;
};
