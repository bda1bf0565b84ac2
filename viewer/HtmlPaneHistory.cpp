#include "viewer/HtmlPane.h"

#include <QPointer>
#include <algorithm>
#include <filesystem>

#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "viewer/HtmlPaneParts.h"

// THtmlPane: anchors, following links, the visited list and the history.

using htmlpane::HasScheme;

// ---------------------------------------------------------------- anchors, links, visited

bool THtmlPane::PositionTo(std::string_view Dest) {
  if (Dest.empty()) return false;
  if (Dest[0] == '#') Dest.remove_prefix(1);
  const std::string Key = cp1251::upperStr(Dest);
  for (const auto& [Name, Obj] : fNameList)
    if (Name == Key && Obj) {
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
  const TPanePosition OldPos = Position();
  const std::string S = fURL;
  if (!S.empty() && S[0] == '#') {
    if (PositionTo(S)) {
      BumpHistory(fCurrentFile, fTitle, fCurrentFileType, OldPos);
      AddVisitedLink(fCurrentFile + S);
    }
    return;
  }
  std::string Name = S, Dest;
  if (std::size_t H = Name.find('#'); H != std::string::npos) {
    Dest = Name.substr(H);
    Name.erase(H);
  }
  if (HasScheme(Name)) return;  // web addresses are the windows' business
  Name = HTMLExpandFilename(Name);
  std::string Ext;
  if (std::size_t Dot = Name.find_last_of('.');
      Dot != std::string::npos && Name.find_first_of("/\\", Dot) == std::string::npos)
    Ext = cp1251::upperStr(Name.substr(Dot));
  if (Ext == ".HTM" || Ext == ".HTML") {
    if (Name != fCurrentFile) {
      LoadFromFile(Name + Dest);
      AddVisitedLink(Name + Dest);
    } else if (PositionTo(Dest)) {
      BumpHistory(fCurrentFile, fTitle, HTMLType, OldPos);
      AddVisitedLink(Name + Dest);
    }
  } else if (Ext == ".BMP" || Ext == ".GIF" || Ext == ".JPG" || Ext == ".JPEG" || Ext == ".PNG") {
    LoadImageFile(Name);
  }
}

std::string THtmlPane::HTMLExpandFilename(std::string_view Filename) {
  const std::string Trimmed = HtmlTrim(Filename);
  if (Trimmed.empty() || HasScheme(Trimmed)) return Trimmed;
  std::string S = HTMLServerToDos(Trimmed, fServerRoot);
  if (S.rfind("\\\\", 0) == 0 || (S.size() > 1 && S[1] == ':')) return S;
  if (cp1251::sameText(fBase, "DosPath")) return S;
  std::string P = files::MapName(S);
  namespace fs = std::filesystem;
  if (!P.empty() && P[0] == '/') return fs::path(P).lexically_normal().string();
  std::string Base;
  if (!fBase.empty() && !HasScheme(fBase)) {
    Base = files::MapName(HTMLToDos(fBase));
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
  if (fVisitedMaxCount == 0) return;
  if (!fVisited.empty() && fVisited.front() == S) return;
  auto It = std::find(fVisited.begin(), fVisited.end(), S);
  if (It != fVisited.end()) {
    fVisited.erase(It);
    fVisited.insert(fVisited.begin(), S);
    return;
  }
  bool Any = false;
  for (TFontObj* F : fSectionList->LinkList)
    if (cp1251::sameText(AbsoluteLinkURL(F->URL()), S)) {
      MarkVisited(F, true);
      Any = true;
    }
  fVisited.insert(fVisited.begin(), S);
  if (static_cast<int>(fVisited.size()) > fVisitedMaxCount)
    fVisited.resize(static_cast<std::size_t>(fVisitedMaxCount));
  if (Any) Invalidate();
}

void THtmlPane::CheckVisitedLinks() {
  if (fVisited.empty()) return;
  for (TFontObj* F : fSectionList->LinkList) {
    const std::string U = AbsoluteLinkURL(F->URL());
    for (const std::string& V : fVisited)
      if (cp1251::sameText(U, V)) {
        MarkVisited(F, true);
        break;
      }
  }
}

// ---------------------------------------------------------------- history

void THtmlPane::BumpHistory(const std::string& OldFile, const std::string& OldTitle,
                            ThtmlFileType OldType, TPanePosition OldPos) {
  if (fHistoryMaxCount < 1 || fCurrentFile.empty()) return;
  if (OldFile == fCurrentFile && OldType == fCurrentFileType && OldPos == Position()) return;
  if (!fHistory.empty() && !OldFile.empty()) {
    const auto I = static_cast<std::size_t>(fHistoryIndex);
    fHistory[I] = OldFile;
    fTitleHistory[I] = OldTitle;
    fPositionHistory[I] = {OldPos, OldType};
    fHistory.erase(fHistory.begin(), fHistory.begin() + fHistoryIndex);
    fTitleHistory.erase(fTitleHistory.begin(), fTitleHistory.begin() + fHistoryIndex);
    fPositionHistory.erase(fPositionHistory.begin(), fPositionHistory.begin() + fHistoryIndex);
  }
  fHistoryIndex = 0;
  fHistory.insert(fHistory.begin(), fCurrentFile);
  fTitleHistory.insert(fTitleHistory.begin(), fTitle);
  fPositionHistory.insert(fPositionHistory.begin(), {Position(), fCurrentFileType});
  if (static_cast<int>(fHistory.size()) > fHistoryMaxCount) {
    const auto I = static_cast<std::size_t>(fHistoryMaxCount);
    fHistory.erase(fHistory.begin() + I);
    fTitleHistory.erase(fTitleHistory.begin() + I);
    fPositionHistory.erase(fPositionHistory.begin() + I);
  }
  if (OnHistoryChange) OnHistoryChange(this);
}

void THtmlPane::ClearHistory() {
  const bool Had = !fHistory.empty();
  fHistory.clear();
  fTitleHistory.clear();
  fPositionHistory.clear();
  fHistoryIndex = 0;
  if (Had && OnHistoryChange) OnHistoryChange(this);
}

void THtmlPane::SetHistoryIndex(int Value) {
  if (fProcessing || Value < 0 || Value >= static_cast<int>(fHistory.size()) ||
      Value == fHistoryIndex)
    return;
  fPositionHistory[static_cast<std::size_t>(fHistoryIndex)].Pos = Position();
  const std::string File = fHistory[static_cast<std::size_t>(Value)];
  const PositionObj P = fPositionHistory[static_cast<std::size_t>(Value)];
  if (File != fCurrentFile || P.FileType != fCurrentFileType) LoadFile(File, P.FileType);
  fHistoryIndex = Value;
  SetPosition(P.Pos);
  if (OnHistoryChange) OnHistoryChange(this);
}
