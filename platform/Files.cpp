#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace files {

namespace {

std::mutex gDirMutex;
std::string gProgramDir;  // empty until fixed

std::string WithSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// Text from the environment or the system (UTF-8) as a cp1251 path.
std::string FromSystem(std::string_view utf8) {
  bool lossy = false;
  std::string s = cp1251::fromUtf8(utf8, '?', &lossy);
  if (lossy)
    throw Exception(std::string("Папку \""_cp) + s +
                    std::string("\" нельзя использовать: в её имени есть знаки вне кодовой страницы 1251"_cp));
  return s;
}

std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string HomeFolder() {
  std::string home = EnvValue("HOME");
  if (!home.empty()) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return "/tmp";
}

std::string CurrentFolder() {
  char buf[4096];
  if (::getcwd(buf, sizeof buf)) return buf;
  return "/";
}

struct Stat {
  bool ok = false;
  struct stat st {};
};

Stat StatPath(std::string_view path) {
  Stat s;
  s.ok = ::stat(NativePath(path).c_str(), &s.st) == 0;
  return s;
}

double ToDateTime(time_t t) {
  struct tm local {};
  if (!::localtime_r(&t, &local)) return 0;
  // Days since 1899-12-30 in local time; 25569 is 1970-01-01.
  return static_cast<double>(static_cast<int64_t>(t) + local.tm_gmtoff) / 86400.0 + 25569.0;
}

// Path components after resolving "." and ".." textually.
struct NormalPath {
  bool absolute = false;
  std::vector<std::string> parts;
};

NormalPath Normalize(std::string_view path) {
  NormalPath n;
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  n.absolute = !s.empty() && s[0] == '/';
  std::size_t i = 0;
  while (i <= s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string part = s.substr(i, j - i);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      if (!n.parts.empty() && n.parts.back() != "..") n.parts.pop_back();
      else if (!n.absolute) n.parts.push_back(part);  // above the root is the root
    } else {
      n.parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  return n;
}

}  // namespace

std::string ResolveProgramDir() {
  std::string dir;
  if (std::string v = EnvValue("JOXREADER_HOME"); !v.empty()) {
    dir = v[0] == '/' ? v : WithSlash(CurrentFolder()) + v;
  } else if (std::string x = EnvValue("XDG_DATA_HOME"); !x.empty() && x[0] == '/') {
    // A relative XDG_DATA_HOME is invalid and ignored.
    dir = WithSlash(x) + "JOXReader";
  } else {
    dir = WithSlash(HomeFolder()) + ".local/share/JOXReader";
  }
  return WithSlash(FromSystem(dir));
}

std::string ProgramDir() {
  std::lock_guard<std::mutex> lock(gDirMutex);
  if (gProgramDir.empty()) {
    std::string dir = ResolveProgramDir();
    ForceDirectories(dir);
    gProgramDir = std::move(dir);
  }
  return gProgramDir;
}

void SetProgramDirForTesting(std::string_view dir) {
  std::string d = WithSlash(std::string(dir));
  ForceDirectories(d);
  std::lock_guard<std::mutex> lock(gDirMutex);
  gProgramDir = std::move(d);
}

std::string MapName(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');

  std::size_t start = 0;
  {
    std::lock_guard<std::mutex> lock(gDirMutex);
    if (!gProgramDir.empty() && s.compare(0, gProgramDir.size(), gProgramDir) == 0) start = gProgramDir.size();
  }

  // The first two components after `start`.
  std::size_t e0 = s.find('/', start);
  if (e0 == std::string::npos) e0 = s.size();
  std::size_t b1 = e0 < s.size() ? e0 + 1 : std::string::npos;
  std::size_t e1 = b1 == std::string::npos ? b1 : s.find('/', b1);
  if (b1 != std::string::npos && e1 == std::string::npos) e1 = s.size();

  auto first = std::string_view(s).substr(start, e0 - start);
  auto second = b1 == std::string::npos ? std::string_view() : std::string_view(s).substr(b1, e1 - b1);
  auto fix = [&s](std::size_t at, std::string_view canonical) { s.replace(at, canonical.size(), canonical); };

  if (cp1251::sameText(first, "data")) {
    fix(start, "data");
    for (std::string_view sub : {"smiles", "pm", "meeting"})
      if (b1 != std::string::npos && cp1251::sameText(second, sub)) fix(b1, sub);
  } else if (cp1251::sameText(first, "imgcache")) {
    fix(start, "imgCache");
  } else if (cp1251::sameText(first, "profile")) {
    fix(start, "profile");
    if (b1 != std::string::npos && cp1251::sameText(second, "avatar")) fix(b1, "avatar");
  }
  return s;
}

bool IsSafeId(std::string_view id) {
  if (id.empty() || id.size() > 20) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsSafeNameComponent(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool IsInside(std::string_view path, std::string_view dir) {
  NormalPath p = Normalize(path), d = Normalize(dir);
  if (p.absolute != d.absolute || p.parts.size() <= d.parts.size()) return false;
  // A relative folder reached by climbing out cannot be told apart textually.
  if (!d.parts.empty() && d.parts.front() == "..") return false;
  if (!p.parts.empty() && p.parts.front() == "..") return false;
  return std::equal(d.parts.begin(), d.parts.end(), p.parts.begin());
}

bool FileExists(std::string_view path) {
  Stat s = StatPath(path);
  return s.ok && !S_ISDIR(s.st.st_mode);
}

bool DirectoryExists(std::string_view path) {
  Stat s = StatPath(path);
  return s.ok && S_ISDIR(s.st.st_mode);
}

bool ForceDirectories(std::string_view dir) {
  std::string native = NativePath(dir);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (native.empty()) return false;
  for (std::size_t i = 1; i <= native.size(); ++i) {
    if (i < native.size() && native[i] != '/') continue;
    std::string part = native.substr(0, i);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(std::string_view path) { return ::unlink(NativePath(path).c_str()) == 0; }

bool RemoveDir(std::string_view dir) { return ::rmdir(NativePath(dir).c_str()) == 0; }

bool RenameFile(std::string_view from, std::string_view to) {
  std::string f = NativePath(from), t = NativePath(to);
  if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE.
  struct stat st;
  if (::lstat(t.c_str(), &st) == 0) return false;
  return ::rename(f.c_str(), t.c_str()) == 0;
}

int64_t FileSize(std::string_view path) {
  Stat s = StatPath(path);
  return s.ok && !S_ISDIR(s.st.st_mode) ? static_cast<int64_t>(s.st.st_size) : -1;
}

double FileAge(std::string_view path) {
  Stat s = StatPath(path);
  return s.ok ? ToDateTime(s.st.st_mtime) : 0;
}

std::vector<DirEntry> ListDir(std::string_view dir) {
  std::vector<DirEntry> out;
  std::string native = NativePath(dir);
  DIR* d = ::opendir(native.c_str());
  if (!d) return out;
  if (native.empty() || native.back() != '/') native += '/';
  while (struct dirent* e = ::readdir(d)) {
    std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    bool lossy = false;
    DirEntry entry;
    entry.name = cp1251::fromUtf8(raw, '?', &lossy);
    // A name the program cannot spell (or that is not plain UTF-8) would lead it to some
    // other file.
    if (lossy || NativePath(entry.name) != raw) continue;
    struct stat st;
    if (::stat((native + std::string(raw)).c_str(), &st) == 0) {
      entry.isDir = S_ISDIR(st.st_mode);
      entry.modified = ToDateTime(st.st_mtime);
      entry.size = entry.isDir ? 0 : static_cast<int64_t>(st.st_size);
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return cp1251::compareText(a.name, b.name) < 0; });
  return out;
}

TFolderLock::TResult TFolderLock::Lock(std::string_view dir) {
  Unlock();
  const std::string path = NativePath(WithSlash(std::string(dir)) + kLockFileName);
  // O_CLOEXEC: a browser or file manager started from the program must not keep the folder
  // locked after the program has gone.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) {
    // Without its lock file the folder is nobody's: this start is the first on it.
    ForceDirectories(dir);
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  }
  // A folder the program may only read is still held against a second program.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return flUnavailable;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? flInUse : flUnavailable;
  }
  fFd = fd;
  return flLocked;
}

void TFolderLock::Unlock() {
  if (fFd < 0) return;
  ::close(fFd);  // the lock goes with the last descriptor of the open file
  fFd = -1;
}

}  // namespace files
