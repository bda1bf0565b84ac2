/*
 * Builds the HTML page of one post and connects a thread window's viewer to it. MakeHTMLStr joins
 * a header table filled from TPostAuthorInfo, the body with each spoiler replaced by a
 * "spoiler:<n>" link, and the attachment reference. The hidden spoiler texts go into the caller's
 * vector, which TPostPageView keeps so that a clicked link shows the matching text. The font
 * functions move the viewer's default font between THtmlPane, the ini section and the reply
 * editor. TPostPageView hooks the viewer's events in its constructor, keeping the previous key
 * handler, and clears or restores them in its destructor.
 */
#include "ui/PostPage.h"

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
#include <exception>

#include "engine/FileUtil.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXMarkup.h"
#include "engine/JOXParse.h"
#include "engine/UserList.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Rtl.h"
#include "platform/Stream.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Shell.h"
#include "ui/Dialogs.h"
#include "ui/HtmlMsgForm.h"
#include "ui/ImageLoader.h"
#include "viewer/ImgUtil.h"

// ---- page text ----

TPostAuthorInfo GetPostAuthorInfo(TUserList& users, std::string_view nick) {
  TPostAuthorInfo info;
  // The avatar first: it loads a stored profile that the other details are read from.
  info.Avatar = users.AvatarByName(nick);
  info.Status = users.UserStatus(nick);
  info.Sex = users.UserSex(nick);
  info.PostCount = users.UserPostCount(nick);
  return info;
}

namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  // Case-insensitive in cp1251; false when s is shorter than the prefix.
  return s.size() >= prefix.size() && cp1251::sameText(s.substr(0, prefix.size()), prefix);
}

// A local file name inside the program folder (relative names are taken from there).
bool IsProgramFile(std::string_view path) {
  if (path.empty()) return false;
  const std::string dir = files::ProgramDir();
  // A name starting with '/' is taken as it stands; any other name is passed through
  // files::MapName and joined to the program folder, and IsInside then decides.
  const std::string full = path.front() == '/' ? std::string(path) : dir + files::MapName(path);
  return files::IsInside(full, dir);
}

bool HasScheme(std::string_view s) {
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = s[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') ||
                                                                                   c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string GetAvatarStr(std::string_view avatar) {
  if (avatar.empty() || avatar.find("noavatar") != std::string_view::npos || !_gShowAvatar) return {};
  // The user list keeps avatars as files of its own folder; anything else is not shown.
  if (HasScheme(avatar) || !IsProgramFile(avatar)) return {};
  // Only the height is fixed, at 90 pixels; the avatar name is escaped before it goes into the
  // attribute.
  if (_gResizeAvatar) return rtl::Format("<img height=90 src=\"%s\"> &nbsp;&nbsp;&nbsp;", HtmlEscape(avatar));
  return rtl::Format("<img src=\"%s\"> &nbsp;&nbsp;&nbsp;", HtmlEscape(avatar));
}

std::string GetTimeStr(std::string_view timeStamp) {
  if (timeStamp.empty()) return {};
  return "<font size=\"1\">" + StrTimeStampToDateTimeStr(timeStamp) + "</font><p>";
}

std::string GetPostSexStr(TSexEnum sex) {
  switch (sex) {
    // The _cp literals are cp1251 text; any other value, seUndefined included, gives "[?] ".
    case seMale: return std::string("[М] "_cp);
    case seFemale: return std::string("[Ж] "_cp);
    default: return "[?] ";
  }
}

// An id of "0" counts as no attachment.
bool HasAttachment(std::string_view attachId) { return !attachId.empty() && attachId != "0"; }

bool IsImageAttachment(std::string_view attachId) {
  // Case-sensitive and found anywhere in the id, so "a.jpg.zip" counts as an image and "a.JPG"
  // does not.
  return attachId.find(".jpg") != std::string_view::npos || attachId.find(".gif") != std::string_view::npos ||
         attachId.find(".bmp") != std::string_view::npos;
}

std::string AttachmentUrl(std::string_view attachmentBase, std::string_view attachId) {
  std::string url(attachmentBase);
  // Joined with exactly one '/' as given; neither part is trimmed.
  url += '/';
  url += attachId;
  return url;
}

std::string MakeAttachmentRef(const TPostData& item, std::string_view attachmentBase) {
  if (!HasAttachment(item.AttachID())) return {};
  // Escaped once and used for both the inline picture and the link.
  const std::string url = HtmlEscape(AttachmentUrl(attachmentBase, item.AttachID()));
  if (IsImageAttachment(item.AttachID())) return "<img src=\"" + url + "\"> ";
  return "<A href=\"" + url + "\">" + std::string(" Вложение </A>"_cp);
}

std::string ReplaceSpoilers(std::string_view content, std::vector<std::string>& spoilers) {
  // Cleared first, so the numbers of this post's links start at 0.
  spoilers.clear();
  std::string out;
  out.reserve(content.size());
  std::size_t from = 0;
  for (;;) {
    // Each search starts after the previous spoiler. A begin marker inside a spoiler stays in its
    // hidden text, because the end search takes the first end marker.
    const std::size_t p = content.find(SPOILER_BEGIN, from);
    if (p == std::string_view::npos) break;
    out.append(content, from, p - from);
    const std::size_t textStart = p + SPOILER_BEGIN.size();
    // The end is looked for after the start only; without one the rest of the post is hidden.
    const std::size_t e = content.find(SPOILER_END, textStart);
    const std::size_t textEnd = e == std::string_view::npos ? content.size() : e;
    // Worked example: "a" BEGIN "b" END "c" becomes "a" plus the link to spoiler:0 plus "c", and
    // spoilers holds {"b"}.
    spoilers.emplace_back(content.substr(textStart, textEnd - textStart));
    // The stray quote after the link is kept: it has always been part of this text.
    out += rtl::Format("<font color=\"silver\"><a href=\"spoiler:%d\" \">", static_cast<int>(spoilers.size() - 1));
    out += "спойлер!</a></font>"_cp;
    // With no end marker, from reaches the end, the next search fails and the loop stops.
    from = e == std::string_view::npos ? content.size() : e + SPOILER_END.size();
  }
  out.append(content, from, std::string_view::npos);
  return out;
}

// Exact lowercase prefix; substr on a shorter URL simply fails the comparison.
bool IsSpoilerLink(std::string_view url) { return url.substr(0, 8) == "spoiler:"; }

int SpoilerIndexOf(std::string_view url) {
  if (!IsSpoilerLink(url)) return -1;
  const int n = rtl::StrToIntDef(url.substr(8), -1);
  return n < 0 ? -1 : n;
}

std::string MakeHTMLStr(const TPostData& item, const TPostAuthorInfo& author, std::string_view attachmentBase,
                        std::vector<std::string>& spoilers) {
  std::string body;
  if (item.Loaded()) {
    body = PostHTML2HtmlPane(ReplaceSpoilers(item.Content(), spoilers));
  } else {
    // A post not yet fetched clears the spoilers, so links kept from the previous page find no
    // text, and it shows a red notice instead.
    spoilers.clear();
    body = PostHTML2HtmlPane("<font color=red>Сообщение не получено с сервера</font>"_cp);
  }

  std::string s;
  // Reserves only capacity for the fixed header markup around the body.
  s.reserve(body.size() + 1024);
  s += "<HTML><BODY>";
  s += "<TABLE border=\"0\" cellspacing=\"10\" cellpadding=\"0\" frame=\"below\">";
  s += "<TR><TD rowspan=\"3\">";
  // With no avatar the cell stays, empty, spanning the three header rows.
  s += GetAvatarStr(author.Avatar);
  s += "</TD><TD align=\"center\" colspan=\"2\"><H4>";
  // Title, author, status and post count come from outside and are escaped; the sex tag and the
  // time markup are built by this file.
  s += HtmlEscape(item.Title());
  s += "</H4>";
  s += "</TD></TR>";
  s += "<TR><TD>";
  s += "<H3>";
  s += HtmlEscape(item.Author());
  s += "</H3>";
  s += "<TD colspan=\"3\" align=\"left\">";
  s += "Статус: "_cp;
  s += HtmlEscape(author.Status);
  s += "</TD></TR>";
  s += "<TR valign=\"baseline\" align=\"left\"><TD>";
  s += GetPostSexStr(author.Sex);
  s += "</TD><TD>";
  s += "Сообщений: "_cp;
  s += HtmlEscape(author.PostCount);
  s += "</TD><TD>";
  s += "Отправлено: "_cp;
  s += GetTimeStr(item.TimeStamp());
  s += "</TD></TR></TABLE>";
  s += "<P>";
  s += body;
  s += "<P>";
  s += MakeAttachmentRef(item, attachmentBase);
  s += "</BODY></HTML>";
  return s;
}

std::vector<std::string> ImagesInAdvance(const TPostData& item, std::string_view attachmentBase,
                                         const std::function<bool(const std::string&)>& isLoaded) {
  std::vector<std::string> out;
  // A post not yet fetched asks for no pictures.
  if (!item.Loaded()) return out;
  auto want = [&](std::string url) {
    // Without an isLoaded function every picture is requested.
    if (!isLoaded || !isLoaded(url)) out.push_back(std::move(url));
  };
  if (HasAttachment(item.AttachID()) && IsImageAttachment(item.AttachID()))
    want(AttachmentUrl(attachmentBase, item.AttachID()));
  std::vector<std::string> images;
  // The post's own pictures follow the attachment, in the order ExtractImagesFromPost gives them.
  ExtractImagesFromPost(item.Content(), images);
  for (auto& src : images) want(std::move(src));
  return out;
}

bool IsAllowedPictureSource(std::string_view src) {
  if (StartsWithNoCase(src, "http://") || StartsWithNoCase(src, "https://")) return true;
  if (src.empty() || HasScheme(src)) return false;
  return IsProgramFile(src);
}

// ---- viewer font ----

THtmlFontSettings THtmlFontSettings::Read(const TIniFile& ini, const THtmlFontSettings& defaults) {
  THtmlFontSettings f;
  f.FontName = ini.ReadString(SectionHtmlFont, "FontName", defaults.FontName);
  f.FontCharSet = ini.ReadInteger(SectionHtmlFont, "FontCharSet", defaults.FontCharSet);
  f.FontColor = ini.ReadInteger(SectionHtmlFont, "FontColor", defaults.FontColor);
  f.FontSize = ini.ReadInteger(SectionHtmlFont, "FontSize", defaults.FontSize);
  return f;
}

void THtmlFontSettings::Write(TIniFile& ini) const {
  ini.WriteString(SectionHtmlFont, "FontName", FontName);
  ini.WriteInteger(SectionHtmlFont, "FontCharSet", FontCharSet);
  ini.WriteInteger(SectionHtmlFont, "FontColor", FontColor);
  ini.WriteInteger(SectionHtmlFont, "FontSize", FontSize);
}

THtmlFontSettings ViewerFontSettings(const THtmlPane& view) {
  THtmlFontSettings f;
  f.FontName = view.DefFontName();
  f.FontCharSet = view.CharSet();
  f.FontColor = static_cast<int>(view.DefFontColor());
  f.FontSize = view.DefFontSize();
  return f;
}

void ApplyViewerFont(THtmlPane& view, const THtmlFontSettings& f) {
  view.SetDefFontName(f.FontName);
  // The charset is narrowed to one byte, so a stored 256 arrives as 0.
  view.SetCharSet(static_cast<std::uint8_t>(f.FontCharSet));
  view.SetDefFontColor(static_cast<gdi::TColor>(f.FontColor));
  view.SetDefFontSize(f.FontSize);
}

void RestoreFontSettings(THtmlPane& view) {
  // The viewer's current font serves as the defaults, so keys missing from the file leave the
  // viewer as it is.
  const TIniFile ini(GetConfigFileName());
  ApplyViewerFont(view, THtmlFontSettings::Read(ini, ViewerFontSettings(view)));
}

void SaveFontSettings(const THtmlPane& view) {
  TIniFile ini(GetConfigFileName());
  ViewerFontSettings(view).Write(ini);
}

// The colour is converted with ColorToRGB, so a system colour (negative TColor) reaches the dialog
// as a real RGB. On cancel it returns false and nothing changes; on OK the font is applied and all
// four keys are saved.
bool ChooseViewerFont(THtmlPane& view) {
  const THtmlFontSettings cur = ViewerFontSettings(view);
  dialogs::FontChoice fc;
  fc.name = cur.FontName;
  fc.size = cur.FontSize;
  fc.charSet = cur.FontCharSet;
  fc.color = gdi::ColorToRGB(static_cast<gdi::TColor>(cur.FontColor));
  if (!dialogs::Current().ChooseFont(fc)) return false;
  THtmlFontSettings chosen;
  chosen.FontName = fc.name;
  chosen.FontCharSet = fc.charSet;
  // The dialog's RGB value is stored as the colour from now on.
  chosen.FontColor = static_cast<int>(fc.color);
  chosen.FontSize = fc.size;
  ApplyViewerFont(view, chosen);
  SaveFontSettings(view);
  return true;
}

void ApplyFontToWidget(QWidget* w, const THtmlFontSettings& f) {
  // A null widget is ignored; an empty name or a size of 0 or less keeps the widget's own, while
  // the colour is always set on the palette's Text role.
  if (!w) return;
  QFont font = w->font();
  if (!f.FontName.empty()) font.setFamily(fromCp(f.FontName));
  if (f.FontSize > 0) font.setPointSize(f.FontSize);
  w->setFont(font);
  const gdi::TColor c = gdi::ColorToRGB(static_cast<gdi::TColor>(f.FontColor));
  QPalette pal = w->palette();
  pal.setColor(QPalette::Text, QColor(gdi::GetRValue(c), gdi::GetGValue(c), gdi::GetBValue(c)));
  w->setPalette(pal);
}

// ---- the viewer of a thread window ----


TPostPageView::TPostPageView(THtmlPane* view) : fView(view) {
  // Parented to the viewer; the destructor deletes it only while the viewer still exists.
  htmlViewPopupMenu = new QMenu(view);
  htmlViewPopupMenu->setObjectName(QStringLiteral("htmlViewPopupMenu"));
  AddItem("idmBaseFont", "Основной фонт"_cp, &TPostPageView::idmBaseFontClick);
  htmlViewPopupMenu->addSeparator();
  AddItem("idpHtmlCopy", "Копировать"_cp, &TPostPageView::idpHtmlCopyClick);
  AddItem("idpCopyRef", "Копировать ссылку"_cp, &TPostPageView::idpCopyRefClick);
  AddItem("idmOpenExternal", "Открыть в броузере"_cp, &TPostPageView::idmOpenExternalClick);
  htmlViewPopupMenu->addSeparator();
  AddItem("N23", "Сохранить картинку..."_cp, &TPostPageView::N23Click);
  AddItem("idpForceDownload", "Загрузить картинку"_cp, &TPostPageView::idpForceDownloadClick);
  // These four stay off until a right click decides what lies under the cursor.
  for (const char* n : {"idpCopyRef", "idmOpenExternal", "N23", "idpForceDownload"}) fItems[n]->setEnabled(false);

  view->OnHotSpotClick = [this](THtmlPane* Sender, const std::string& SRC, bool& Handled) {
    // Set before the handler runs, so the viewer treats the click as handled even when the handler
    // does not get as far as setting it.
    Handled = true;
    guard::TellUser([&] { htmlViewHotSpotClick(Sender, SRC, Handled); });
  };
  view->OnHotSpotCovered = [this](THtmlPane* Sender, const std::string& SRC) {
    guard::TellUser([&] { htmlViewHotSpotCovered(Sender, SRC); });
  };
  view->OnRightClick = [this](THtmlPane* Sender, TRightClickParameters& Parameters) {
    guard::TellUser([&] { htmlViewRightClick(Sender, Parameters); });
  };
  // The previous handler runs after ours only when Key was not zeroed, so a Ctrl+C taken here
  // never reaches it; the destructor puts it back.
  fPrevKeyDown = view->OnKeyDown;
  view->OnKeyDown = [this](THtmlPane* Sender, int& Key, TShiftState Shift) {
    guard::TellUser([&] { htmlViewKeyDown(Sender, Key, Shift); });
    if (Key != 0 && fPrevKeyDown) fPrevKeyDown(Sender, Key, Shift);
  };
}

TPostPageView::~TPostPageView() {
  // fView is a QPointer, so it is null once the viewer is gone; the viewer then took the menu with
  // it and there is nothing to detach.
  if (!fView) return;
  fView->OnHotSpotClick = nullptr;
  fView->OnHotSpotCovered = nullptr;
  fView->OnRightClick = nullptr;
  fView->OnKeyDown = fPrevKeyDown;
  delete htmlViewPopupMenu;
}

QAction* TPostPageView::AddItem(const char* name, std::string_view caption, void (TPostPageView::*fn)()) {
  QAction* a = htmlViewPopupMenu->addAction(fromCp(caption));
  a->setObjectName(QString::fromLatin1(name));
  // The menu is the connection's context, so the slot goes away with the menu; fn is called on
  // this object through the member pointer.
  QObject::connect(a, &QAction::triggered, htmlViewPopupMenu, [this, fn] { guard::TellUser([this, fn] { (this->*fn)(); }); });
  // Keyed by object name; htmlViewRightClick looks items up by these names.
  fItems[name] = a;
  return a;
}

QAction* TPostPageView::MenuItem(const std::string& name) const {
  auto it = fItems.find(name);
  return it == fItems.end() ? nullptr : it->second;
}

std::string TPostPageView::MakePage(const TPostData& item, const TPostAuthorInfo& author,
                                    std::string_view attachmentBase) {
  // Replaces fSpoilerList, so the links of the new page index the new texts.
  return MakeHTMLStr(item, author, attachmentBase, fSpoilerList);
}

bool TPostPageView::HandleLink(const std::string& URL) {
  if (IsSpoilerLink(URL)) {
    showSpoiler(URL);
    return true;
  }
  // Any other link goes to OpenLink with slashes stripped; with no OpenLink set the result is
  // false.
  return OpenLink && OpenLink(StripSlashes(URL));
}

void TPostPageView::showSpoiler(const std::string& URL) {
  const int n = SpoilerIndexOf(URL);
  std::string html;
  // A number with no spoiler behind it shows the window empty.
  if (n >= 0 && n < static_cast<int>(fSpoilerList.size()))
    html = PostHTML2HtmlPane(fSpoilerList[static_cast<std::size_t>(n)]);
  // The owner is Owner while it is alive, otherwise the viewer's top-level window, otherwise none.
  ShowHtmlMsg(Owner ? Owner.data() : (fView ? fView->window() : nullptr), html, "спойлер!"_cp);
}

void TPostPageView::htmlViewHotSpotClick(THtmlPane*, const std::string& SRC, bool& Handled) {
  Handled = true;
  // Whatever the program does not open itself goes to the browser: http, https and mailto only.
  if (!HandleLink(SRC)) dialogs::OpenUrl(SRC);
}

void TPostPageView::htmlViewHotSpotCovered(THtmlPane*, const std::string& SRC) {
  if (ShowLinkText) ShowLinkText(SRC);
}

void TPostPageView::htmlViewRightClick(THtmlPane*, TRightClickParameters& Parameters) {
  bool image = false;
  if (!Parameters.URL.empty()) {
    // A link wins over a picture: right-clicking a linked picture copies or opens the link, and
    // both picture commands stay off.
    fLastRef = Parameters.URL;
  } else if (Parameters.Image) {
    fLastRef = Parameters.Image->Source;
    image = true;
  } else {
    fLastRef.clear();
  }
  // Saving or fetching makes sense for a picture only, not for the target of a link.
  fItems["N23"]->setEnabled(image);
  // Fetching also needs an image loader.
  fItems["idpForceDownload"]->setEnabled(image && fImgLoader);
  fItems["idpCopyRef"]->setEnabled(!fLastRef.empty());
  fItems["idmOpenExternal"]->setEnabled(!fLastRef.empty());
  if (PopupOnRightClick) htmlViewPopupMenu->popup(QCursor::pos());
}

void TPostPageView::htmlViewKeyDown(THtmlPane* Sender, int& Key, TShiftState Shift) {
  // Ctrl alone must be held (the shift state equals ssCtrl). Zeroing Key keeps the chained handler
  // from also acting on it.
  if (Shift == ssCtrl && (Key == 'C' || Key == VK_INSERT)) {
    if (Sender) Sender->CopyToClipboard();
    Key = 0;
  }
}

void TPostPageView::idmBaseFontClick() {
  // With no viewer, or when the dialog is cancelled, the reply editor keeps its font.
  if (!fView || !ChooseViewerFont(*fView)) return;
  ApplyFontToWidget(ReplyEditor, ViewerFontSettings(*fView));
}

void TPostPageView::idpHtmlCopyClick() {
  if (fView) fView->CopyToClipboard();
}

void TPostPageView::idpCopyRefClick() {
  if (!fLastRef.empty()) QGuiApplication::clipboard()->setText(fromCp(fLastRef));
}

void TPostPageView::idmOpenExternalClick() {
  if (!fLastRef.empty()) dialogs::OpenUrl(fLastRef);
}

void TPostPageView::N23Click() {
  if (!fImgLoader || fLastRef.empty()) return;
  TMemoryStream* stream = fImgLoader->RequestImage(PostId(), fLastRef, false);
  // A null stream or the loader's wait stream means the bytes have not arrived yet.
  if (!stream || stream == WaitStream()) {
    dialogs::ShowMessage(std::string("Картинка ещё не загружена"_cp));
    return;
  }
  // The loader's stream is overwritten by its next answer: keep the bytes now.
  const std::string bytes = stream->Data();
  dialogs::FileRequest req;
  req.fileName = TImageLoader::ExtractFileName(fLastRef);
  const std::size_t dot = req.fileName.rfind('.');
  // The default extension is the text after the last dot, for example "gif" for "pic.gif"; a name
  // without a dot gets none.
  if (dot != std::string::npos) req.defaultExt = req.fileName.substr(dot + 1);
  req.filter = "JPEG files(*.jpg)|*.jpg|GIF files(*.gif)|*.gif|All files (*.*)|*.*||";
  req.overwritePrompt = true;
  req.pathMustExist = true;
  std::string path = req.fileName;
  // Cancelling the dialog writes nothing.
  if (!dialogs::Current().SaveFile(req, path)) return;
  WriteFileBytes(path, bytes);
}

void TPostPageView::idpForceDownloadClick() {
  if (fImgLoader && !fLastRef.empty()) fImgLoader->RequestImage(PostId(), fLastRef, true);
}

void TPostPageView::idmOpenImageFolderClick() {
  if (!fImgLoader) return;
  const std::string folder = fImgLoader->GetCacheFolderName();
  // An empty folder name opens nothing.
  if (!folder.empty()) dialogs::OpenFolder(folder);
}

void TPostPageView::RestoreFontSettings() {
  if (!fView) return;
  ::RestoreFontSettings(*fView);
  ApplyFontToWidget(ReplyEditor, ViewerFontSettings(*fView));
}

void TPostPageView::SaveFontSettings() {
  if (fView) ::SaveFontSettings(*fView);
}
