#pragma once
// Reading places, the history and the visited list of THtmlPane, as plain lists the control
// keeps behind its own names (History, HistoryIndex, Visited, AddVisitedLink, ...). The
// control's work with anchors, links and the history is in HtmlPaneHistory.cpp.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum ThtmlFileType { HTMLType = 0, TextType = 1, ImgType = 2, OtherType = 3 };

// A reading place that survives re-layout: the top-level section index in the high 32 bits
// and the offset into that section in the low 32 bits. (Sixteen bits each were too few for
// long threads: large sections and pages of more than 65535 sections lost the place.)
using TPanePosition = std::int64_t;
constexpr TPanePosition MakePanePosition(int Section, int Offset) {
  return (static_cast<TPanePosition>(Section) << 32) + static_cast<std::uint32_t>(Offset);
}

// A page as the history records it.
struct TPanePlace {
  std::string File, Title;
  TPanePosition Pos = 0;
  ThtmlFileType FileType = HTMLType;
};

// The pages shown, newest first; Index is the one shown now (going back raises it).
class THtmlHistory {
 public:
  const std::vector<std::string>& Files() const { return fFiles; }
  const std::vector<std::string>& Titles() const { return fTitles; }
  int Count() const { return static_cast<int>(fFiles.size()); }
  int Index() const { return fIndex; }
  int MaxCount() const { return fMaxCount; }
  TPanePlace At(int I) const;

  // The move from Old to Now: Old is written over the entry at the index (when there is one
  // and Old names a file), the entries before it (pages gone back from) are dropped, and Now
  // goes in front as the current page; the oldest beyond MaxCount falls off. False, with
  // nothing changed, when no history is kept, Now names no file, or nothing moved.
  bool Bump(const TPanePlace& Old, const TPanePlace& Now);
  // False when it was empty already.
  bool Clear();
  // A smaller maximum clears the history; true when that dropped entries.
  bool SetMaxCount(int Value);
  // Index must be a valid entry.
  void SetIndex(int Value) { fIndex = Value; }
  void SetCurrentPos(TPanePosition Pos);

 private:
  struct TPlace {
    TPanePosition Pos = 0;
    ThtmlFileType FileType = HTMLType;
  };
  std::vector<std::string> fFiles, fTitles;
  std::vector<TPlace> fPlaces;
  int fIndex = 0, fMaxCount = 0;
};

// Addresses followed, most recent first.
class TVisitedList {
 public:
  const std::vector<std::string>& Items() const { return fItems; }
  int MaxCount() const { return fMaxCount; }
  // Ignoring case.
  bool Contains(std::string_view S) const;

  enum class TAdded { Ignored, MovedToFront, New };
  // Ignored when no list is kept or S is the newest already; a known address (exactly as
  // written) moves to the front; a new one goes in front and the oldest beyond MaxCount
  // falls off.
  TAdded Add(const std::string& S);
  // Negative counts as 0, which keeps no list; true when the list was just turned off.
  bool SetMaxCount(int Value);

 private:
  std::vector<std::string> fItems;
  int fMaxCount = 50;
};
