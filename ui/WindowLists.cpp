/*
 * Reads and writes id lists one per line. Reading splits and trims every line and keeps those that
 * pass IsSafeId; writing joins with CR LF. LoadWindowList and SaveWindowList first resolve the
 * name against the home folder.
 */
#include "ui/WindowLists.h"

#include "engine/FileUtil.h"
#include "platform/Files.h"
#include "platform/Rtl.h"
#include "platform/Stream.h"

namespace winlists {

std::vector<std::string> ReadIdList(std::string_view path) {
  std::vector<std::string> ids;
  for (const std::string& line : rtl::SplitLines(ReadFileBytes(path))) {
    std::string id = rtl::Trim(line);
    // Example: " 42 " reads as "42", while "x1" and blank lines are dropped.
    if (files::IsSafeId(id)) ids.push_back(std::move(id));
  }
  return ids;
}

void WriteIdList(std::string_view path, const std::vector<std::string>& ids) {
  WriteFileBytes(path, rtl::JoinLinesCRLF(ids));
}

std::vector<std::string> LoadWindowList(std::string_view fileName) { return ReadIdList(ExpandHomeBase(fileName)); }

void SaveWindowList(std::string_view fileName, const std::vector<std::string>& ids) {
  WriteIdList(ExpandHomeBase(fileName), ids);
}

}  // namespace winlists
