#pragma once
// The lists of the windows open at the end of a run, "Threads.rcn" and "Forums.rcn" in the
// home folder: one thread or forum id per line, CR LF after each, in the order of the main
// window's registries (sorted as text, without regard to case).
#include <string>
#include <string_view>
#include <vector>

namespace winlists {

inline constexpr char kThreadsFile[] = "Threads.rcn";
inline constexpr char kForumsFile[] = "Forums.rcn";

// The ids of a list in the home folder, first to last. Lines are trimmed; blank lines and
// lines that cannot be an id (anything but 1 to 20 decimal digits: the id names files) are
// skipped. EFOpenError when the file cannot be read.
std::vector<std::string> LoadWindowList(std::string_view fileName);
// Replaces the list in the home folder (written whole, atomically).
void SaveWindowList(std::string_view fileName, const std::vector<std::string>& ids);

// The same on a full path.
std::vector<std::string> ReadIdList(std::string_view path);
void WriteIdList(std::string_view path, const std::vector<std::string>& ids);

}  // namespace winlists
