#include "platform/Files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

namespace {

std::atomic<int> gFlockErrorForTesting{0};

// A pid lock file with no readable holder in it is being written for this long after it was
// made; older, it is left from a run that ended before it wrote its holder.
constexpr time_t kUnwrittenSeconds = 10;

// The text of a small file of the system (/proc), empty when it cannot be read.
std::string ReadSmall(const std::string& path, std::size_t limit = 1 << 16) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; out.size() < limit && (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string BootId() {
  const std::vector<std::string> lines = Lines(ReadSmall("/proc/sys/kernel/random/boot_id"));
  return lines.empty() ? std::string() : lines[0];
}

// When the process started, in clock ticks after boot: with the pid it names one process
// (a pid alone may be another process's by now). Empty when unknown.
std::string StartTime(pid_t pid) {
  const std::string stat = ReadSmall("/proc/" + std::to_string(pid) + "/stat");
  // Field 22; the name in brackets (field 2) may hold blanks, so count from its end.
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return {};
  for (int field = 2; field < 22; ++field) {
    at = stat.find(' ', at + 1);
    if (at == std::string::npos) return {};
  }
  const std::size_t end = stat.find(' ', at + 1);
  return stat.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// Whether the process has ended and only waits for its parent to collect it (a zombie): it
// holds nothing any more. The state follows the name in brackets, which may hold blanks.
bool Ended(pid_t pid) {
  const std::string stat = ReadSmall("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t at = stat.rfind(')');
  if (at == std::string::npos || at + 2 >= stat.size()) return false;
  const char state = stat[at + 2];
  return state == 'Z' || state == 'X';
}

// Whether the holder a pid lock file names may still run: one of another host or boot
// cannot be looked at and counts as running.
bool HolderMayRun(const std::string& text, time_t modified) {
  const std::vector<std::string> lines = Lines(text);
  char* end = nullptr;
  const long pid = lines.empty() ? 0 : std::strtol(lines[0].c_str(), &end, 10);
  if (lines.size() < 2 || pid <= 0 || *end != 0) return std::time(nullptr) - modified < kUnwrittenSeconds;
  if (lines[1] != HostName()) return true;
  const std::string boot = BootId();
  if (lines.size() > 2 && !boot.empty() && lines[2] != boot) return false;  // this host has started again since
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  if (Ended(static_cast<pid_t>(pid))) return false;
  if (lines.size() > 3) {
    const std::string started = StartTime(static_cast<pid_t>(pid));
    if (!started.empty() && started != lines[3]) return false;
  }
  return true;
}

enum class TPidLock { None, Held, Stale, Unreadable };

// What the pid lock file at path says; st: the file when it is there.
TPidLock ReadPidLock(const std::string& path, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return TPidLock::None;
    // One of another user may be live.
    return errno == EACCES ? TPidLock::Held : TPidLock::Unreadable;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return TPidLock::Unreadable;
  }
  std::string text;
  char buf[512];
  for (ssize_t n; text.size() < 4096 && (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return HolderMayRun(text, st.st_mtime) ? TPidLock::Held : TPidLock::Stale;
}

// Whether a process of this machine holds the kernel lock of the file: for a lock file this
// user cannot open, whose holder is seen only in the kernel's list of locks.
bool KernelLockHeld(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  for (const std::string& line : Lines(ReadSmall("/proc/locks", 1 << 22))) {
    if (line.find("->") != std::string::npos) continue;  // one waiting for the lock
    std::size_t from = 0;
    while (from < line.size()) {
      std::size_t to = line.find(' ', from);
      if (to == std::string::npos) to = line.size();
      unsigned maj = 0, min = 0;
      unsigned long long ino = 0;
      char rest = 0;
      if (std::sscanf(line.substr(from, to - from).c_str(), "%x:%x:%llu%c", &maj, &min, &ino, &rest) == 3 &&
          maj == major(st.st_dev) && min == minor(st.st_dev) && ino == static_cast<unsigned long long>(st.st_ino))
        return true;
      from = to + 1;
    }
  }
  return false;
}

}  // namespace

void TFolderLock::SetFlockErrorForTesting(int error) { gFlockErrorForTesting = error; }

TFolderLock::TResult TFolderLock::LockByPidFile(const std::string& dir) {
  const std::string path = NativePath(dir + kPidLockFileName);
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat old {};
    switch (ReadPidLock(path, old)) {
      case TPidLock::Held: return flInUse;
      case TPidLock::Unreadable: return flUnavailable;
      case TPidLock::None: break;
      case TPidLock::Stale: {
        // Its holder is gone: the file goes, unless another start has put its own in its
        // place meanwhile (two starts taking over in the same instant remain a gap).
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && now.st_dev == old.st_dev && now.st_ino == old.st_ino)
          ::unlink(path.c_str());
        break;
      }
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // another start made it first
      return flUnavailable;
    }
    const std::string text = std::to_string(::getpid()) + "\r\n" + HostName() + "\r\n" + BootId() + "\r\n" +
                             StartTime(::getpid()) + "\r\n";
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    struct stat st {};
    const bool ok = done == text.size() && ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!ok) {
      ::unlink(path.c_str());
      return flUnavailable;
    }
    fPidPath = path;
    fPidIno = static_cast<uint64_t>(st.st_ino);
    return flLocked;
  }
  return flInUse;  // made anew each time: others are starting on it
}

TFolderLock::TResult TFolderLock::Lock(std::string_view dir) {
  Unlock();
  const std::string folder = WithSlash(std::string(dir));
  const std::string path = NativePath(folder + kLockFileName);
  // What this attempt makes, taken back when the folder cannot be held.
  std::vector<std::string> madeDirs;
  bool madeLockFile = false;
  // O_CLOEXEC: a browser or file manager started from the program must not keep the folder
  // locked after the program has gone.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) {
    // Without its lock file the folder is nobody's: this start is the first on it.
    for (std::string level = folder; level.size() > 1 && !DirectoryExists(level);) {
      madeDirs.push_back(level);
      level.pop_back();
      level.resize(level.rfind('/') + 1);  // the parent, with its slash; empty when none
    }
    ForceDirectories(folder);
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    madeLockFile = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  }
  // A folder the program may only read is still held against a second program.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno == EACCES && KernelLockHeld(path)) return flInUse;
  if (fd >= 0) {
    int rc;
    do {
      if (const int error = gFlockErrorForTesting) {
        rc = -1;
        errno = error;
      } else {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
      }
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
      // One that could not take this lock holds the folder by the pid lock file.
      struct stat st {};
      if (ReadPidLock(NativePath(folder + kPidLockFileName), st) == TPidLock::Held) {
        ::close(fd);
        return flInUse;
      }
      fFd = fd;
      return flLocked;
    }
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    if (held) return flInUse;
  }
  const TResult result = LockByPidFile(folder);
  if (result == flUnavailable) {
    if (madeLockFile) ::unlink(path.c_str());
    for (const std::string& level : madeDirs) RemoveDir(level);  // the deepest first
  }
  return result;
}

void TFolderLock::Unlock() {
  if (fFd >= 0) {
    ::close(fFd);  // the lock goes with the last descriptor of the open file
    fFd = -1;
  }
  if (!fPidPath.empty()) {
    // Only this holder's own file: one taken over meanwhile is another's.
    struct stat st {};
    if (::stat(fPidPath.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_ino) == fPidIno) ::unlink(fPidPath.c_str());
    fPidPath.clear();
    fPidIno = 0;
  }
}

}  // namespace files
