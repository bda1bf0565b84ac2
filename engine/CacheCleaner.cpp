#include "engine/CacheCleaner.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>

#include "engine/FileUtil.h"
#include "engine/JOXGlobals.h"
#include "engine/NewsFilter.h"
#include "engine/ThreadDataSource.h"
#include "platform/Files.h"
#include "platform/Stream.h"

namespace {

std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// "<prefix><decimal id><suffix>" gives the id, anything else "".
std::string IdOf(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() <= prefix.size() + suffix.size()) return {};
  if (name.substr(0, prefix.size()) != prefix) return {};
  if (name.substr(name.size() - suffix.size()) != suffix) return {};
  std::string_view id = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return files::IsSafeId(id) ? std::string(id) : std::string();
}

// A folder of its own, not a link that leads elsewhere.
bool IsRealFolder(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(NativePath(path), ec);
  return !ec && st.type() == std::filesystem::file_type::directory;
}

// Whether a picture folder of the thread is a link: removing its contents would delete files
// elsewhere, so such a thread is left alone.
bool LinksOut(TThreadDataSource& ds) {
  auto isLink = [](const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_symlink(NativePath(path), ec);
  };
  if (isLink(ds.GetImageCachePath())) return true;
  for (int i = 0; i < ds.PostCount(); ++i) {
    const TPostData* p = ds.Post(i);
    if (p && files::IsSafeId(p->PostID()) && isLink(ExpandPathBase("imgCache\\Post" + p->PostID()))) return true;
  }
  return false;
}

}  // namespace

TCleanerThread::TCleanerThread(const TNewsFilter* filter, int cachePeriodDays, TIfThreadClosed ifClosed)
    : fFilter(filter), fCachePeriod(cachePeriodDays), fIfClosed(std::move(ifClosed)),
      fProgramDir(WithSlash(files::ProgramDir())), fHomeDir(WithSlash(_gHomeDir())) {
  fThread = std::thread([this] { Execute(); });
}

bool TCleanerThread::IfClosed(const std::string& id, const std::function<void()>& remove) const {
  if (fIfClosed) return fIfClosed(id, remove);
  if (remove) remove();
  return true;
}

TCleanerThread::~TCleanerThread() {
  Terminate();
  WaitFor();
}

void TCleanerThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(fWaitLock);
    fTerminated = true;
  }
  fWake.notify_all();
}

void TCleanerThread::WaitFor() {
  std::lock_guard<std::mutex> lock(fJoinLock);
  if (fThread.joinable()) fThread.join();
}

bool TCleanerThread::Pause(int ms) {
  std::unique_lock<std::mutex> lock(fWaitLock);
  return !fWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return fTerminated.load(); });
}

void TCleanerThread::Execute() {
  try {
    RemoveOrphanImageFolders();
    if (!Terminated()) RemoveOldThreads();
    if (!Terminated()) RemoveEmptyImageFolders();
    if (!Terminated()) RemoveEmptyWorkFolders();
  } catch (...) {
    // The cache stays as it is; the next start tries again.
  }
  fFinished = true;
}

// Image folders whose thread file is gone.
void TCleanerThread::RemoveOrphanImageFolders() {
  const std::string root = fProgramDir + "imgCache/";
  for (const auto& e : files::ListDir(root)) {
    if (Terminated()) return;
    if (!e.isDir) continue;
    const std::string id = IdOf(e.name, "th", "");
    if (id.empty()) continue;
    try {
      if (files::FileExists(fProgramDir + "data/f" + id + ".dat")) continue;
      const std::string dir = root + e.name;
      if (!IsRealFolder(dir) || !files::IsInside(dir, fProgramDir)) continue;
      // A thread open but not yet saved keeps its pictures.
      IfClosed(id, [&] { JOXRemoveFolder(dir); });
    } catch (...) {
    }
    if (!Pause(kFolderPauseMs)) return;
  }
}

// Thread files older than the cache period, with their pictures; favourites stay.
void TCleanerThread::RemoveOldThreads() {
  const std::string root = fProgramDir + "data/";
  for (const auto& e : files::ListDir(root)) {
    if (Terminated()) return;
    if (e.isDir) continue;
    const std::string id = IdOf(e.name, "f", ".dat");
    // Other files of the folder (the filter, the user list) are never thread files.
    if (id.empty()) continue;
    try {
      const std::string file = root + e.name;
      if ((!fFilter || !fFilter->FavourThread(id)) && files::FileExists(file) && files::IsInside(file, fProgramDir) &&
          Now() - files::FileAge(file) > fCachePeriod && IfClosed(id, nullptr)) {
        TThreadDataSource scratch(id, nullptr);
        try {
          scratch.LoadThread();  // its posts name their picture folders
        } catch (...) {
        }
        // Asked again at the moment of deleting: the thread may have been opened meanwhile.
        if (!LinksOut(scratch)) IfClosed(id, [&] {
            scratch.CleanImgCache();
            files::DeleteFile(file);
          });
      }
    } catch (...) {
    }
    if (!Pause(kFilePauseMs)) return;
  }
}

// Empty image folders more than a day old, and empty per-post folders of any age.
void TCleanerThread::RemoveEmptyImageFolders() {
  const std::string root = fProgramDir + "imgCache/";
  const double yesterday = std::floor(Now()) - 1;
  for (const auto& e : files::ListDir(root)) {
    if (Terminated()) return;
    if (!e.isDir) continue;
    if (e.modified < yesterday || e.name.find("Post") != std::string::npos) {
      try {
        files::RemoveDir(root + e.name);  // only when empty
      } catch (...) {
      }
    }
  }
}

// Empty work folders of threads in the home folder.
void TCleanerThread::RemoveEmptyWorkFolders() {
  if (fHomeDir != fProgramDir && !files::IsInside(fHomeDir, fProgramDir)) return;
  for (const auto& e : files::ListDir(fHomeDir)) {
    if (Terminated()) return;
    if (!e.isDir || IdOf(e.name, "th", "").empty()) continue;
    try {
      files::RemoveDir(fHomeDir + e.name);  // only when empty
    } catch (...) {
    }
  }
}
