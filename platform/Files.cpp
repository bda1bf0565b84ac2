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
#include <sys/random.h>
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
// What an open file holds, up to about limit bytes; the descriptor stays open.
std::string ReadOpen(int fd, std::size_t limit) {
  std::string out;
  char buf[4096];
  for (ssize_t n; out.size() < limit && (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string ReadSmall(const std::string& path, std::size_t limit = 1 << 16) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  std::string out = ReadOpen(fd, limit);
  ::close(fd);
  return out;
}

// The lines of a text, each ended by CR LF, CR or LF. keepEmpty: empty lines are kept, for
// texts read by position.
std::vector<std::string> Lines(const std::string& text, bool keepEmpty = false) {
  std::vector<std::string> out;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (keepEmpty || !line.empty()) out.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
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

// The lines of a pid lock file, in this order; files of earlier builds have the first four.
enum TPidLine : std::size_t {
  plPid,
  plHost,
  plBoot,
  plStarted,  // the process's start, in clock ticks after boot
  plTaken,    // when the folder was taken, UTC: "2026-12-13T16:20:05Z"
  plKind,     // kWithKernelLock when the holder has the kernel lock too
  plKey,      // 16 random hex digits: this file and no other that ever stood at its name
};
constexpr const char* kWithKernelLock = "flock";
constexpr const char* kPidFileOnly = "pid";
// A take-over of a pid lock file goes through a side file named after the file it replaces.
constexpr const char* kTakeOverPrefix = "JOXReader.lock.take.";
// Side files of takers that died while taking over are taken over themselves this deep.
constexpr int kTakeOverDepth = 4;

std::string UtcText(time_t t) {
  struct tm utc {};
  char buf[32] = {};
  if (!::gmtime_r(&t, &utc) || std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) return {};
  return buf;
}

time_t FromUtcText(const std::string& text) {
  struct tm utc {};
  char rest = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%c", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                  &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &rest) != 6)
    return 0;
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  const time_t t = ::timegm(&utc);
  // timegm carries a month 99 or a second 99 into a later date: such text is no time.
  return t > 0 && UtcText(t) == text ? t : 0;
}

std::string Hex16(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

bool IsKey(const std::string& s) {
  return s.size() == 16 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string NewKey() {
  uint64_t v = 0;
  if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    v = (static_cast<uint64_t>(now.tv_sec) * 1000000007u) ^ static_cast<uint64_t>(now.tv_nsec) ^
        (static_cast<uint64_t>(::getpid()) << 40);
  }
  return Hex16(v);
}

// The key of a file that names none (an earlier build's, one of something else): the file as it
// stands, which only a rewrite changes.
std::string StatKey(const struct stat& st) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const uint64_t part : {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                              static_cast<uint64_t>(st.st_mtim.tv_sec), static_cast<uint64_t>(st.st_mtim.tv_nsec),
                              static_cast<uint64_t>(st.st_size)})
    for (int i = 0; i < 8; ++i) h = (h ^ ((part >> (8 * i)) & 0xFF)) * 1099511628211ull;
  return Hex16(h);
}

enum class TPidLock {
  None,
  Held,
  Stale,
  Unreadable,
  Blocked,  // the name is taken by what no record can be read from: a dangling link, a link loop
};

// What a pid lock file, or the side file of a take-over, says.
struct TPidFile {
  TPidLock state = TPidLock::None;
  bool here = false;  // its holder is a process of this machine that runs
  std::string file;   // its name in the folder
  std::string host;   // the machine it names; empty when it names none
  time_t taken = 0;   // when it was taken, else when the file was written
  std::string key;    // tells this file from every other that stood at its name
};

// Whether the holder the lines name may still run. One of this host is looked at, whatever lock
// this start has: the lock file may have been removed and made anew under a live holder. One of
// another host cannot be looked at and counts as running, unless it held the kernel lock that
// this start has now.
bool HolderMayRun(const std::vector<std::string>& lines, time_t modified, bool kernelLockHeld, TPidFile& f) {
  char* end = nullptr;
  const long pid = lines.empty() ? 0 : std::strtol(lines[plPid].c_str(), &end, 10);
  if (lines.size() <= plHost || pid <= 0 || *end != 0) return std::time(nullptr) - modified < kUnwrittenSeconds;
  f.host = lines[plHost];
  if (lines.size() > plTaken)
    if (const time_t taken = FromUtcText(lines[plTaken])) f.taken = taken;
  if (f.host != HostName()) return !(kernelLockHeld && lines.size() > plKind && lines[plKind] == kWithKernelLock);
  const std::string boot = BootId();
  // A boot id or start time that could not be read (empty) tells nothing.
  if (lines.size() > plBoot && !boot.empty() && !lines[plBoot].empty() && lines[plBoot] != boot)
    return false;  // this host has started again since
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  if (Ended(static_cast<pid_t>(pid))) return false;
  if (lines.size() > plStarted) {
    const std::string started = StartTime(static_cast<pid_t>(pid));
    if (!started.empty() && !lines[plStarted].empty() && started != lines[plStarted]) return false;
  }
  f.here = true;
  return true;
}

// What the pid lock file at path says. kernelLockHeld: this start has the kernel lock.
TPidFile ReadPidLock(const std::string& path, bool kernelLockHeld) {
  TPidFile f;
  f.file = path.substr(path.rfind('/') + 1);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    struct stat link {};
    if (error == ENOENT || error == ELOOP) {
      // A link leading nowhere keeps the name from every start until it is removed.
      if (::lstat(path.c_str(), &link) == 0) {
        f.state = TPidLock::Blocked;
        f.taken = link.st_mtime;
      }
      return f;
    }
    if (error != EACCES) {
      f.state = TPidLock::Unreadable;
      return f;
    }
    // One of another user may be live.
    f.state = TPidLock::Held;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) f.taken = st.st_mtime;
    return f;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    f.state = TPidLock::Unreadable;
    f.taken = st.st_mtime;
    return f;
  }
  const std::string text = ReadOpen(fd, 4096);
  ::close(fd);
  const std::vector<std::string> lines = Lines(text, true);  // read by position: an empty field stays one
  f.taken = st.st_mtime;
  f.key = lines.size() > plKey && IsKey(lines[plKey]) ? lines[plKey] : StatKey(st);
  f.state = HolderMayRun(lines, st.st_mtime, kernelLockHeld, f) ? TPidLock::Held : TPidLock::Stale;
  return f;
}

// What this process writes into its pid lock file; a new key each time.
std::string PidFileText(bool withKernelLock) {
  const pid_t pid = ::getpid();
  return std::to_string(pid) + "\r\n" + HostName() + "\r\n" + BootId() + "\r\n" + StartTime(pid) + "\r\n" +
         UtcText(std::time(nullptr)) + "\r\n" + (withKernelLock ? kWithKernelLock : kPidFileOnly) + "\r\n" +
         NewKey() + "\r\n";
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the file at path holding text, only where nothing is: 0 when made, EEXIST when
// something is there, else the error. The text is there the moment the name is (a written
// file is linked in), so no other start reads it half written; a file system without links
// has it written in place.
int MakeExclusive(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmpXXXXXX";  // the name the provider clears after a crash
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int result = EIO;
  bool noLinks = false;
  if (WriteAll(fd, text) && ::fchmod(fd, 0644) == 0) {
    const int rc = ::link(temp.c_str(), path.c_str());
    const int error = rc == 0 ? 0 : errno;
    struct stat st {};
    // A network file system may answer an error for a link it made: the count tells.
    if (rc == 0 || (::fstat(fd, &st) == 0 && st.st_nlink > 1)) result = 0;
    else if (error == EEXIST) result = EEXIST;
    else if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK) noLinks = true;
    else result = error;
  }
  ::close(fd);
  ::unlink(temp.c_str());
  if (!noLinks) return result;
  const int direct = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
  if (direct < 0) return errno;
  const bool written = WriteAll(direct, text);
  ::close(direct);
  if (written) return 0;
  ::unlink(path.c_str());
  return EIO;
}

enum class TTakeOver {
  Taken,   // this start's file stands in the place of the old one
  Gone,    // the old file is not there any more: look again
  InUse,   // another start is taking it over
  Failed,  // nothing can be made here
};

// Puts text in the place of the file at path, whose holder is gone and which key names,
// unless another start does so first. Every take-over of that file goes through the side file
// named after its key, made exclusively: the one start that made it checks that the file is
// still the one it found and renames the side file over it, so the side file goes the moment
// the old file does, and a start that makes it later finds the file changed. A side file whose
// maker died meanwhile is taken over the same way. taker: the start that takes it over, on InUse.
TTakeOver TakeOver(const std::string& dir, const std::string& path, const std::string& key, const std::string& text,
                   bool kernelLockHeld, TPidFile& taker, int depth = 0) {
  const std::string side = dir + kTakeOverPrefix + key;
  const int made = MakeExclusive(side, text);
  if (made == EEXIST) {
    const TPidFile other = ReadPidLock(side, kernelLockHeld);
    switch (other.state) {
      case TPidLock::None: return TTakeOver::Gone;  // its taker has just put it in place
      case TPidLock::Unreadable:  // a folder, say: no take-over gets past it until it is removed
      case TPidLock::Blocked:
      case TPidLock::Held:
        taker = other;
        return TTakeOver::InUse;
      case TPidLock::Stale:
        if (depth >= kTakeOverDepth) {
          taker = other;
          return TTakeOver::InUse;
        }
        if (const TTakeOver t = TakeOver(dir, side, other.key, text, kernelLockHeld, taker, depth + 1);
            t != TTakeOver::Taken)
          return t;
        break;  // the side file is this start's now
    }
  } else if (made != 0) {
    return TTakeOver::Failed;
  }
  // Only this start may replace the file now; it still has to be the one found.
  const TPidFile now = ReadPidLock(path, kernelLockHeld);
  if (now.state == TPidLock::None || now.key != key) {
    ::unlink(side.c_str());
    return TTakeOver::Gone;
  }
  if (::rename(side.c_str(), path.c_str()) != 0) {
    ::unlink(side.c_str());
    return TTakeOver::Failed;
  }
  return TTakeOver::Taken;
}

// Whether a process of this machine holds the kernel lock of the file, though this start
// cannot take it or cannot even open the file.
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

// Who holds the folder by the pid lock file f, for the user.
TFolderLock::THolder HolderOf(const TPidFile& f) {
  TFolderLock::THolder h;
  if (f.here) return h;
  h.byPidFile = true;
  h.file = cp1251::fromUtf8(f.file, '?');
  h.host = cp1251::fromUtf8(f.host.substr(0, 64), '?');
  for (char& c : h.host)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  h.since = f.taken ? ToDateTime(f.taken) : 0;
  return h;
}

}  // namespace

void TFolderLock::SetFlockErrorForTesting(int error) { gFlockErrorForTesting = error; }

TFolderLock::TResult TFolderLock::LockByPidFile(const std::string& dir, bool kernelLockHeld) {
  const std::string native = NativePath(dir);
  const std::string path = native + kPidLockFileName;
  const std::string text = PidFileText(kernelLockHeld);
  // Each round that finds the file changed was beaten by another start; a few are enough.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const TPidFile found = ReadPidLock(path, kernelLockHeld);
    TTakeOver result = TTakeOver::Failed;
    switch (found.state) {
      case TPidLock::Held:
      case TPidLock::Blocked:
        fHolder = HolderOf(found);
        return flInUse;
      case TPidLock::Unreadable: return flUnavailable;
      case TPidLock::None: {
        const int made = MakeExclusive(path, text);
        result = made == 0 ? TTakeOver::Taken : made == EEXIST ? TTakeOver::Gone : TTakeOver::Failed;
        break;
      }
      case TPidLock::Stale: {
        TPidFile taker;
        result = TakeOver(native, path, found.key, text, kernelLockHeld, taker);
        if (result == TTakeOver::InUse) {
          fHolder = HolderOf(taker);
          return flInUse;
        }
        break;
      }
    }
    if (result == TTakeOver::Failed) return flUnavailable;
    if (result == TTakeOver::Taken) {
      fPidPath = path;
      fPidText = text;
      return flLocked;
    }
  }
  return flInUse;
}

TFolderLock::TResult TFolderLock::Lock(std::string_view dir) {
  Unlock();
  fHolder = {};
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
    if (rc != 0) {
      const bool held = errno == EWOULDBLOCK;
      ::close(fd);
      fd = -1;
      if (held) return flInUse;
    }
  }
  // A holder of the kernel lock on this machine is in the kernel's list, though this start
  // could not take that lock.
  if (fd < 0 && KernelLockHeld(path)) return flInUse;
  const TResult result = LockByPidFile(folder, fd >= 0);
  if (fd >= 0) {
    if (result == flInUse) {
      ::close(fd);
      return flInUse;
    }
    fFd = fd;  // where no pid lock file can be made, the kernel lock alone holds the folder
    return flLocked;
  }
  if (result == flUnavailable) {
    if (madeLockFile) ::unlink(path.c_str());
    for (const std::string& level : madeDirs) RemoveDir(level);  // the deepest first
  }
  return result;
}

void TFolderLock::Unlock() {
  // The pid lock file goes first: while this holder has the kernel lock, no start takes the
  // file over as a gone holder's.
  if (!fPidPath.empty()) {
    if (ReadSmall(fPidPath) == fPidText) ::unlink(fPidPath.c_str());  // only this holder's own
    fPidPath.clear();
    fPidText.clear();
  }
  if (fFd >= 0) {
    ::close(fFd);  // the lock goes with the last descriptor of the open file
    fFd = -1;
  }
}

}  // namespace files
