/*
 * Follows the link in fURL: the hot-spot handler gets the first say, then the link is split into a
 * file name and a "#anchor". The name is expanded to a full path, and the page is loaded, moved to
 * its anchor or shown as a picture. Each place reached is recorded by BumpHistory and
 * AddVisitedLink. Visited names are full paths built by AbsoluteLinkURL and compared without
 * regard to case. THtmlHistory keeps three parallel vectors with the newest entry at 0; fIndex
 * marks the entry being shown.
 */
#include "viewer/HtmlPane.h"

#include <QPointer>
#include <algorithm>
#include <filesystem>

#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "viewer/HtmlPaneHistory.h"
#include "viewer/HtmlPaneParts.h"

// THtmlPane: anchors, following links, the visited list and the history.

using htmlpane::HasScheme;

// ---------------------------------------------------------------- anchors, links, visited

bool THtmlPane::PositionTo(std::string_view Dest) {
  // An empty target never matches. A leading '#' is dropped, and the name is upper-cased, so the
  // entries in fNameList must be stored upper-cased to match.
  if (Dest.empty()) return false;
  if (Dest[0] == '#') Dest.remove_prefix(1);
  const std::string Key = cp1251::upperStr(Dest);
  for (const auto& [Name, Obj] : fNameList)
    if (Name == Key && Obj) {
      // The page scrolls vertically to the anchor and returns to the left edge. The visited entry
      // puts back the '#' that was stripped, giving "file#name".
      ScrollTo(Obj->YValue);
      SetHScrollBarPosition(0);
      AddVisitedLink(fCurrentFile + "#" + std::string(Dest));
      return true;
    }
  return false;
}

bool THtmlPane::GetURL(int X, int Y, std::unique_ptr<TUrlTarget>& UrlTarget,
                       TFormControlObj*& FormControl) {
  UrlTarget.reset();
  FormControl = nullptr;
  // While DontDraw is set, nothing is hit-tested; the caller gets false with both outputs cleared.
  if (DontDraw) return false;
  return fSectionList->GetURL(MeasureCanvas(), X, DocY(Y), UrlTarget, FormControl);
}

bool THtmlPane::HotSpotClickHandled() {
  bool Handled = false;
  if (OnHotSpotClick) OnHotSpotClick(this, fURL, Handled);
  return Handled;
}

void THtmlPane::URLAction() {
  // Handlers may replace the page, or close the window: after calling out, check first.
  const QPointer<THtmlPane> Self(this);
  const std::uint64_t Gen = fDocGeneration;
  if (HotSpotClickHandled()) return;
  if (!Self || DocChanged(Gen)) return;  // the handler showed something else
  // The position is taken before anything loads, so BumpHistory can record where the reader was.
  const TPanePosition OldPos = Position();
  const std::string S = fURL;
  // A bare "#name" stays in the current document. History is bumped only if the anchor exists.
  if (!S.empty() && S[0] == '#') {
    if (PositionTo(S)) {
      BumpHistory(fCurrentFile, fTitle, fCurrentFileType, OldPos);
      AddVisitedLink(fCurrentFile + S);
    }
    return;
  }
  std::string Name = S, Dest;
  // For example, "page.htm#top" splits into Name "page.htm" and Dest "#top".
  if (std::size_t H = Name.find('#'); H != std::string::npos) {
    Dest = Name.substr(H);
    Name.erase(H);
  }
  if (HasScheme(Name)) return;  // web addresses are the windows' business
  Name = HTMLExpandFilename(Name);
  std::string Ext;
  // A dot counts as an extension only if no slash follows it. "dir.v2/readme" therefore has no
  // extension and is ignored.
  if (std::size_t Dot = Name.find_last_of('.');
      Dot != std::string::npos && Name.find_first_of("/\\", Dot) == std::string::npos)
    Ext = cp1251::upperStr(Name.substr(Dot));
  if (Ext == ".HTM" || Ext == ".HTML") {
    // A different file is loaded with its anchor attached. The same file only repositions, and
    // history is bumped only when the anchor exists.
    if (Name != fCurrentFile) {
      LoadFromFile(Name + Dest);
      AddVisitedLink(Name + Dest);
    } else if (PositionTo(Dest)) {
      BumpHistory(fCurrentFile, fTitle, HTMLType, OldPos);
      AddVisitedLink(Name + Dest);
    }
  } else if (Ext == ".BMP" || Ext == ".GIF" || Ext == ".JPG" || Ext == ".JPEG" || Ext == ".PNG") {
    // The anchor is dropped for pictures, and other extensions do nothing.
    LoadImageFile(Name);
  }
}

std::string THtmlPane::HTMLExpandFilename(std::string_view Filename) {
  // Empty names and names with a scheme come back trimmed but otherwise unchanged.
  const std::string Trimmed = HtmlTrim(Filename);
  if (Trimmed.empty() || HasScheme(Trimmed)) return Trimmed;
  std::string S = HTMLServerToDos(Trimmed, fServerRoot);
  // UNC names ("\\...") and drive-letter names (second character ':') are already absolute. They
  // are returned in DOS form.
  if (S.rfind("\\\\", 0) == 0 || (S.size() > 1 && S[1] == ':')) return S;
  // A base of "DosPath" (any case) keeps the DOS form without resolving against a folder.
  if (cp1251::sameText(fBase, "DosPath")) return S;
  std::string P = files::MapName(S);
  namespace fs = std::filesystem;
  if (!P.empty() && P[0] == '/') return fs::path(P).lexically_normal().string();
  // The folder comes from the base if it has no scheme, otherwise from the current file's folder,
  // otherwise from the program folder. For example, Base "/docs/a/" with P "../b.htm" normalizes
  // to "/docs/b.htm".
  std::string Base;
  if (!fBase.empty() && !HasScheme(fBase)) {
    Base = files::MapName(HTMLToDos(fBase));
    // A base not ending in '/' names a file, so it is cut back to its folder. Without any slash it
    // becomes empty and falls back to the program folder.
    if (!Base.empty() && Base.back() != '/') {
      std::size_t Slash = Base.find_last_of('/');
      Base = Slash == std::string::npos ? std::string() : Base.substr(0, Slash + 1);
    }
  } else if (!fCurrentFile.empty()) {
    std::string Cur = files::MapName(fCurrentFile);
    std::size_t Slash = Cur.find_last_of('/');
    if (Slash != std::string::npos) Base = Cur.substr(0, Slash + 1);
  }
  // With nothing to go by, names are the program folder's.
  if (Base.empty()) Base = files::ProgramDir();
  return (fs::path(Base) / P).lexically_normal().string();
}

std::string THtmlPane::AbsoluteLinkURL(const std::string& URL) {
  // Gives links the same full form the visited list stores, so the comparisons in AddVisitedLink
  // and CheckVisitedLinks can match.
  if (!URL.empty() && URL[0] == '#') return fCurrentFile + URL;
  std::string Name = URL, Dest;
  if (std::size_t H = Name.find('#'); H != std::string::npos) {
    Dest = Name.substr(H);
    Name.erase(H);
  }
  return HTMLExpandFilename(Name) + Dest;
}

void THtmlPane::MarkVisited(TFontObj* F, bool Value) {
  if (F->FVisited != Value) F->SetVisited(Value);
}

void THtmlPane::AddVisitedLink(const std::string& S) {
  // Only a newly added name marks links. Names moved to the front or ignored return here.
  if (fVisited.Add(S) != TVisitedList::TAdded::New) return;
  bool Any = false;
  for (TFontObj* F : fSectionList->LinkList)
    if (cp1251::sameText(AbsoluteLinkURL(F->URL()), S)) {
      MarkVisited(F, true);
      Any = true;
    }
  if (Any) Invalidate();
}

void THtmlPane::CheckVisitedLinks() {
  // This only ever sets marks, so a link is never unmarked here.
  if (fVisited.Items().empty()) return;
  for (TFontObj* F : fSectionList->LinkList)
    if (fVisited.Contains(AbsoluteLinkURL(F->URL()))) MarkVisited(F, true);
}

void THtmlPane::SetVisitedMaxCount(int Value) {
  // The links are cleared only when the list itself was emptied, which happens when the limit
  // becomes 0.
  if (!fVisited.SetMaxCount(Value)) return;
  for (TFontObj* F : fSectionList->LinkList) MarkVisited(F, false);
  Invalidate();
}

// ---------------------------------------------------------------- history

void THtmlPane::BumpHistory(const std::string& OldFile, const std::string& OldTitle,
                            ThtmlFileType OldType, TPanePosition OldPos) {
  // With a limit below 1, or no current file, nothing is recorded.
  if (fHistory.MaxCount() < 1 || fCurrentFile.empty()) return;
  if (fHistory.Bump({OldFile, OldTitle, OldPos, OldType},
                    {fCurrentFile, fTitle, Position(), fCurrentFileType}) &&
      OnHistoryChange)
    OnHistoryChange(this);
}

void THtmlPane::ClearHistory() {
  if (fHistory.Clear() && OnHistoryChange) OnHistoryChange(this);
}

void THtmlPane::SetHistoryMaxCount(int Value) {
  if (fHistory.SetMaxCount(Value) && OnHistoryChange) OnHistoryChange(this);
}

void THtmlPane::SetHistoryIndex(int Value) {
  // Ignored while processing, when out of range, or when the index is already current.
  if (fProcessing || Value < 0 || Value >= fHistory.Count() || Value == fHistory.Index()) return;
  // The current scroll position is saved into the entry being left, so coming back restores it.
  fHistory.SetCurrentPos(Position());
  const TPanePlace P = fHistory.At(Value);
  // A reload happens only if the file or its type differs; otherwise only the position changes.
  if (P.File != fCurrentFile || P.FileType != fCurrentFileType) LoadFile(P.File, P.FileType);
  fHistory.SetIndex(Value);
  SetPosition(P.Pos);
  if (OnHistoryChange) OnHistoryChange(this);
}

// ---------------------------------------------------------------- the lists

TPanePlace THtmlHistory::At(int I) const {
  const auto K = static_cast<std::size_t>(I);
  return {fFiles[K], fTitles[K], fPlaces[K].Pos, fPlaces[K].FileType};
}

// Example: files [C,B,A] with fIndex 1, following a link to D. Slot 1 is rewritten with B's old
// place and C is erased, giving [B,A]; D is inserted, giving [D,B,A] with fIndex 0.
bool THtmlHistory::Bump(const TPanePlace& Old, const TPanePlace& Now) {
  if (fMaxCount < 1 || Now.File.empty()) return false;
  if (Old.File == Now.File && Old.FileType == Now.FileType && Old.Pos == Now.Pos) return false;
  if (!fFiles.empty() && !Old.File.empty()) {
    const auto I = static_cast<std::size_t>(fIndex);
    fFiles[I] = Old.File;
    fTitles[I] = Old.Title;
    fPlaces[I] = {Old.Pos, Old.FileType};
    fFiles.erase(fFiles.begin(), fFiles.begin() + fIndex);
    fTitles.erase(fTitles.begin(), fTitles.begin() + fIndex);
    fPlaces.erase(fPlaces.begin(), fPlaces.begin() + fIndex);
  }
  fIndex = 0;
  fFiles.insert(fFiles.begin(), Now.File);
  fTitles.insert(fTitles.begin(), Now.Title);
  fPlaces.insert(fPlaces.begin(), {Now.Pos, Now.FileType});
  // One insert adds at most one entry over the limit, because SetMaxCount clears the history when
  // the limit is lowered.
  if (Count() > fMaxCount) {
    const auto I = static_cast<std::size_t>(fMaxCount);
    fFiles.erase(fFiles.begin() + I);
    fTitles.erase(fTitles.begin() + I);
    fPlaces.erase(fPlaces.begin() + I);
  }
  return true;
}

bool THtmlHistory::Clear() {
  const bool Had = !fFiles.empty();
  fFiles.clear();
  fTitles.clear();
  fPlaces.clear();
  fIndex = 0;
  return Had;
}

bool THtmlHistory::SetMaxCount(int Value) {
  if (Value < 0 || Value == fMaxCount) return false;
  // Lowering the limit clears the whole history and reports true only if entries were dropped.
  // Raising it keeps them.
  const bool Dropped = Value < fMaxCount && Clear();
  fMaxCount = Value;
  return Dropped;
}

void THtmlHistory::SetCurrentPos(TPanePosition Pos) {
  // The history must not be empty, because the entry at fIndex is written.
  fPlaces[static_cast<std::size_t>(fIndex)].Pos = Pos;
}

bool TVisitedList::Contains(std::string_view S) const {
  for (const std::string& V : fItems)
    if (cp1251::sameText(S, V)) return true;
  return false;
}

TVisitedList::TAdded TVisitedList::Add(const std::string& S) {
  if (fMaxCount == 0) return TAdded::Ignored;
  // Repeating the newest name changes nothing. Moving an older name to the front needs an exact,
  // case-sensitive match.
  if (!fItems.empty() && fItems.front() == S) return TAdded::Ignored;
  if (auto It = std::find(fItems.begin(), fItems.end(), S); It != fItems.end()) {
    fItems.erase(It);
    fItems.insert(fItems.begin(), S);
    return TAdded::MovedToFront;
  }
  fItems.insert(fItems.begin(), S);
  if (static_cast<int>(fItems.size()) > fMaxCount)
    fItems.resize(static_cast<std::size_t>(fMaxCount));
  return TAdded::New;
}

bool TVisitedList::SetMaxCount(int Value) {
  // Negative limits become 0. A limit of 0 empties the list and returns true; shrinking trims from
  // the oldest end but returns false.
  Value = std::max(Value, 0);
  if (Value == fMaxCount) return false;
  fMaxCount = Value;
  if (Value == 0) {
    fItems.clear();
    return true;
  }
  if (static_cast<int>(fItems.size()) > Value) fItems.resize(static_cast<std::size_t>(Value));
  return false;
}
