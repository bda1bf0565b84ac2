#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "tests/support/TestUtil.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// What a user reads when a file cannot be used: Russian, with the file's name and the reason.
TEST(Files, FailedFileOperationsSpeakRussian) {
  TempDir tmp("jox-files-msg");
  const std::string missing = tmp.dir() + "nothing.dat";
  const struct {
    const char* name;
    std::function<void()> act;
    std::string want;
  } cases[] = {
      {"open", [&] { TFileStream f(missing); },
       std::string("Не удаётся открыть файл \""_cp) + missing + std::string("\": файл или папка не найдены."_cp)},
      {"read whole", [&] { (void)ReadFileBytes(missing); },
       std::string("Не удаётся открыть файл \""_cp) + missing + "\"."},
      {"create", [&] { TAtomicFileStream f(tmp.dir() + "no/such/folder/x.dat"); },
       std::string("Не удаётся создать файл \""_cp) + tmp.dir() + "no/such/folder/x.dat" +
           std::string("\": файл или папка не найдены."_cp)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.act();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
}

TEST(Files, MapName) {
  struct Case { std::string in, want; } cases[] = {
      {"Data\\f12.dat", "data/f12.dat"},
      {"DATA\\Forum3.txt", "data/Forum3.txt"},
      {"data\\SMILES\\Smile.GIF", "data/smiles/Smile.GIF"},
      {"Data\\Pm\\Folders.lst", "data/pm/Folders.lst"},
      {"Data\\Meeting\\M1.dat", "data/meeting/M1.dat"},
      {"ImgCache\\th5\\Pic.JPG", "imgCache/th5/Pic.JPG"},
      {"imgcache\\image1.img", "imgCache/image1.img"},
      {"Profile\\12.usr", "profile/12.usr"},
      {"Profile\\Avatar\\A.gif", "profile/avatar/A.gif"},
      {"Data", "data"},
      // Only the listed positions change.
      {"Data\\Avatar\\x", "data/Avatar/x"},
      {"Profile\\Smiles\\x", "profile/Smiles/x"},
      {"Smiles\\x", "Smiles/x"},
      {"12\\Data\\x", "12/Data/x"},
      {"DataX\\f", "DataX/f"},
      {"Data\\PMX\\f", "data/PMX/f"},
      {"Custom.dic", "Custom.dic"},
      {"/abs/Data/x", "/abs/Data/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(files::MapName(c.in), c.want) << c.in;
}

TEST(Files, MapNameUnderTheProgramFolder) {
  TempDir tmp("jox-files");
  // The program folder's own "Data" is left as it is; what follows it is mapped.
  const std::string home = tmp.path() + "/Data/";
  files::SetProgramDirForTesting(tmp.path() + "/Data");
  EXPECT_EQ(files::ProgramDir(), home);
  EXPECT_TRUE(files::DirectoryExists(home));
  EXPECT_EQ(files::MapName(home + "Data\\Smiles\\a.gif"), home + "data/smiles/a.gif");
  EXPECT_EQ(files::MapName(home + "Profile\\Avatar\\b"), home + "profile/avatar/b");
  EXPECT_EQ(files::MapName(home + "7\\Data"), home + "7/Data");
}

TEST(Files, ProgramDirFromEnvironment) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  struct Case {
    const char* name;
    const char* joxHome;
    const char* xdg;
    const char* home;
    std::string want;
  } cases[] = {
      {"own variable first", "/srv/jox", "/x", "/h", "/srv/jox/"},
      {"trailing slashes", "/srv/jox//", nullptr, "/h", "/srv/jox/"},
      {"relative own variable", "rel/dir", nullptr, "/h", std::string(cwd) + "/rel/dir/"},
      {"empty own variable", "", "/xdg", "/h", "/xdg/JOXReader/"},
      {"XDG data home", nullptr, "/xdg/", "/h", "/xdg/JOXReader/"},
      {"relative XDG is ignored", nullptr, "rel", "/h", "/h/.local/share/JOXReader/"},
      {"home", nullptr, nullptr, "/h/", "/h/.local/share/JOXReader/"},
      {"cyrillic in UTF-8", "/home/Вася", nullptr, "/h", std::string("/home/Вася/"_cp)},
  };
  for (const auto& c : cases) {
    ScopedEnv a("JOXREADER_HOME", c.joxHome), b("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
    EXPECT_EQ(files::ResolveProgramDir(), c.want) << c.name;
  }
  // A folder the program could not name is refused rather than mangled into another name.
  ScopedEnv a("JOXREADER_HOME", "/home/\xE6\x97\xA5");
  EXPECT_THROW(files::ResolveProgramDir(), Exception);
}

TEST(Files, SafeIdsAndNames) {
  struct IdCase { std::string id; bool ok; } ids[] = {
      {"0", true}, {"1234567", true}, {"12345678901234567890", true}, {"123456789012345678901", false},
      {"", false}, {"-1", false}, {"+1", false}, {" 1", false}, {"1 ", false}, {"1a", false},
      {"..", false}, {"1/2", false}, {"1\\2", false}, {std::string("1\0", 2), false}, {"\xB3", false}};
  for (const auto& c : ids) EXPECT_EQ(files::IsSafeId(c.id), c.ok) << c.id;

  struct NameCase { std::string name; bool ok; } names[] = {
      {"pic.gif", true}, {"...", true}, {".hidden", true}, {std::string("Файл"_cp), true},
      {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"/", false}, {"a\\b", false},
      {"..\\x", false}, {std::string("a\0b", 3), false}};
  for (const auto& c : names) EXPECT_EQ(files::IsSafeNameComponent(c.name), c.ok) << c.name;
}

TEST(Files, IsInside) {
  struct Case { const char* path; const char* dir; bool inside; } cases[] = {
      {"data/x", "data", true},
      {"data/x", "data/", true},
      {"data/a/b", "data", true},
      {"data/./x", "data", true},
      {"data//x", "data", true},
      {"data/a/../b", "data", true},
      {"./data/x", "data", true},
      {"data", "data", false},
      {"data/", "data", false},
      {"data/.", "data", false},
      {"data2/x", "data", false},
      {"dat", "data", false},
      {"data/..", "data", false},
      {"data/../x", "data", false},
      {"data/a/../../x", "data", false},
      {"a/../../b", "a", false},
      {"a/../../b", "", false},
      {"..", "", false},
      {"../x", "..", false},
      {"data\\..\\..\\x", "data", false},
      {"/etc/passwd", "data", false},
      {"data/x", "/p/data", false},
      {"/p/data/x", "/p/data/", true},
      {"/p/data/../../etc/passwd", "/p/data", false},
      {"/p/data/../data/x", "/p/data", true},
      {"/../../p/data/x", "/p/data", true},
      {"/p/datax/y", "/p/data", false},
      {"/p/x", "/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(files::IsInside(c.path, c.dir), c.inside) << c.path << " in " << c.dir;
}

TEST(Files, FolderAndFileOperations) {
  TempDir tmp("jox-files");
  ASSERT_FALSE(tmp.path().empty());
  const std::string root = tmp.path() + "/";

  EXPECT_TRUE(files::ForceDirectories(root + "a/b/c/"));
  EXPECT_TRUE(files::DirectoryExists(root + "a/b/c"));
  EXPECT_TRUE(files::ForceDirectories(root + "a/b"));  // already there
  EXPECT_FALSE(files::FileExists(root + "a/b"));
  EXPECT_EQ(files::FileSize(root + "a"), -1);

  WriteFileBytes(root + "a/f.txt", "12345");
  EXPECT_FALSE(files::ForceDirectories(root + "a/f.txt/sub"));  // a file is in the way
  EXPECT_TRUE(files::FileExists(root + "a/f.txt"));
  EXPECT_FALSE(files::DirectoryExists(root + "a/f.txt"));
  EXPECT_EQ(files::FileSize(root + "a/f.txt"), 5);

  // Renaming never replaces an existing file.
  WriteFileBytes(root + "a/g.txt", "g");
  EXPECT_FALSE(files::RenameFile(root + "a/f.txt", root + "a/g.txt"));
  EXPECT_EQ(ReadFileBytes(root + "a/g.txt"), "g");
  EXPECT_TRUE(files::RenameFile(root + "a/f.txt", root + "a/h.txt"));
  EXPECT_FALSE(files::FileExists(root + "a/f.txt"));
  EXPECT_EQ(ReadFileBytes(root + "a/h.txt"), "12345");
  EXPECT_FALSE(files::RenameFile(root + "a/missing", root + "a/m2"));

  EXPECT_FALSE(files::RemoveDir(root + "a/b"));  // not empty
  EXPECT_TRUE(files::RemoveDir(root + "a/b/c"));
  EXPECT_FALSE(files::DeleteFile(root + "a/b"));  // a folder
  EXPECT_TRUE(files::DeleteFile(root + "a/h.txt"));
  EXPECT_FALSE(files::DeleteFile(root + "a/h.txt"));
  EXPECT_FALSE(files::FileExists(root + "a/h.txt"));
  EXPECT_EQ(files::FileAge(root + "a/h.txt"), 0);
}

TEST(Files, FolderLockHasOneHolderAndStaysWithTheProgram) {
  TempDir tmp("jox-files");
  const std::string dir = tmp.path() + "/home/";  // missing: the first lock makes it
  files::TFolderLock first, second;
  ASSERT_EQ(first.Lock(dir), files::TFolderLock::flLocked);
  EXPECT_TRUE(files::FileExists(dir + files::TFolderLock::kLockFileName));
  EXPECT_EQ(second.Lock(dir), files::TFolderLock::flInUse);
  EXPECT_FALSE(second.Locked());

  // A program started by the holder (a browser for a link) outlives it without holding the folder.
  int started[2];
  ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(started[1]);
  char c;
  EXPECT_EQ(::read(started[0], &c, 1), 0);  // the pipe closes when the child has become `sleep`
  ::close(started[0]);
  first.Unlock();
  EXPECT_EQ(second.Lock(dir), files::TFolderLock::flLocked);
  EXPECT_EQ(first.Lock(dir), files::TFolderLock::flInUse);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// Makes the kernel lock fail as on a file system without a lock manager, for the scope.
struct NoFlock {
  explicit NoFlock(int error = ENOLCK) { files::TFolderLock::SetFlockErrorForTesting(error); }
  ~NoFlock() { files::TFolderLock::SetFlockErrorForTesting(0); }
};

// Runs what() as a user who cannot read what root made 0600, in a child process when this is
// root (a file of another user is readable by root), and gives its exit code.
int AsAnotherUser(const std::function<int()>& what) {
  if (::geteuid() != 0) return what();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(250);
    ::_exit(what());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 251;
  return WEXITSTATUS(status);
}

// The answers of two locks of one folder in turn, in one number (an exit code): the first, a
// second while the first holds, the second once the first has let go, the first while the
// second holds. kMisplaced when the pid lock file is missing while one holds through it, or
// left behind when none holds.
constexpr int Turns(int a, int b, int c, int d) { return ((a * 3 + b) * 3 + c) * 3 + d; }
constexpr int kMisplaced = 99;
int TakeTurns(const std::string& dir, bool byPidFile) {
  const std::string pidFile = dir + files::TFolderLock::kPidLockFileName;
  int r[4];
  bool misplaced = false;
  {
    files::TFolderLock first, second;
    r[0] = first.Lock(dir);
    misplaced |= byPidFile && first.Locked() && !files::FileExists(pidFile);
    r[1] = second.Lock(dir);
    first.Unlock();
    r[2] = second.Lock(dir);
    misplaced |= byPidFile && second.Locked() && !files::FileExists(pidFile);
    r[3] = first.Lock(dir);
  }
  misplaced |= files::FileExists(pidFile);
  return misplaced ? kMisplaced : Turns(r[0], r[1], r[2], r[3]);
}

// Where the lock file cannot be locked, the folder still has one holder at a time.
TEST(Files, FolderLockHoldsWhereTheLockFileCannotBeLocked) {
  using L = files::TFolderLock;
  constexpr int kOneAtATime = Turns(L::flLocked, L::flInUse, L::flLocked, L::flInUse);
  {
    SCOPED_TRACE("a folder in the lock file's place");
    TempDir tmp("jox-files");
    ASSERT_TRUE(files::ForceDirectories(tmp.dir() + files::TFolderLock::kLockFileName));
    EXPECT_EQ(TakeTurns(tmp.dir(), true), kOneAtATime);
    EXPECT_TRUE(files::DirectoryExists(tmp.dir() + files::TFolderLock::kLockFileName));
  }
  {
    SCOPED_TRACE("a file system without locks");
    TempDir tmp("jox-files");
    const std::string dir = tmp.path() + "/home/";  // missing: the first lock makes it
    NoFlock noFlock;
    EXPECT_EQ(TakeTurns(dir, true), kOneAtATime);
    EXPECT_TRUE(files::FileExists(dir + files::TFolderLock::kLockFileName));
  }
  {
    SCOPED_TRACE("a lock file of another user");
    TempDir tmp("jox-files");
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
    const std::string lockFile = tmp.dir() + files::TFolderLock::kLockFileName;
    WriteFileBytes(lockFile, "");
    ASSERT_EQ(::chmod(lockFile.c_str(), ::geteuid() == 0 ? 0600 : 0), 0);
    EXPECT_EQ(AsAnotherUser([&] { return TakeTurns(tmp.dir(), true); }), kOneAtATime);
  }
  {
    SCOPED_TRACE("a holder through the pid lock file and one through the kernel lock");
    TempDir tmp("jox-files");
    files::TFolderLock without, with;
    {
      NoFlock noFlock;
      ASSERT_EQ(without.Lock(tmp.dir()), files::TFolderLock::flLocked);
    }
    EXPECT_EQ(with.Lock(tmp.dir()), files::TFolderLock::flInUse);
    without.Unlock();
    EXPECT_EQ(with.Lock(tmp.dir()), files::TFolderLock::flLocked);
  }
  {
    SCOPED_TRACE("a lock file of another user, held by that user");
    TempDir tmp("jox-files");
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
    files::TFolderLock owner;
    ASSERT_EQ(owner.Lock(tmp.dir()), files::TFolderLock::flLocked);
    const std::string lockFile = tmp.dir() + files::TFolderLock::kLockFileName;
    ASSERT_EQ(::chmod(lockFile.c_str(), ::geteuid() == 0 ? 0600 : 0), 0);
    // Only the kernel's list of locks tells, without the pid lock file the owner keeps.
    ASSERT_TRUE(files::DeleteFile(tmp.dir() + files::TFolderLock::kPidLockFileName));
    EXPECT_EQ(AsAnotherUser([&] {
                files::TFolderLock other;
                return static_cast<int>(other.Lock(tmp.dir()));
              }),
              files::TFolderLock::flInUse);
    EXPECT_FALSE(files::FileExists(tmp.dir() + files::TFolderLock::kPidLockFileName));
  }
}

// A child process that takes the folder's lock and ends without giving it back, as a run
// killed while it held the folder; its exit code says whether it had the lock (0).
pid_t ForkHolderKilledWhileHolding(const std::string& dir) {
  const pid_t child = ::fork();
  if (child == 0) {
    files::TFolderLock held;
    ::_exit(held.Lock(dir) == files::TFolderLock::flLocked ? 0 : 1);  // no Unlock
  }
  return child;
}

// A run that held the folder and was killed, its process collected.
::testing::AssertionResult HolderKilledWhileHolding(const std::string& dir) {
  const pid_t child = ForkHolderKilledWhileHolding(dir);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "no holder";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << "it did not hold";
  return ::testing::AssertionSuccess();
}

// The lines of a pid lock file.
std::vector<std::string> PidFileLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2)
    out.push_back(text.substr(from, end - from));
  return out;
}

// The text of a pid lock file with one line changed.
std::string WithLine(const std::string& text, std::size_t line, const std::string& value) {
  std::vector<std::string> fields = PidFileLines(text);
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) out += (i == line ? value : fields[i]) + "\r\n";
  return out;
}

// A start whose kernel lock fails still sees a program that holds that lock: on this machine
// in the kernel's list of locks, from elsewhere by the pid lock file that holder keeps as well.
// A start that takes the kernel lock knows that every holder of it is gone.
TEST(Files, AHolderOfTheKernelLockIsSeenByAStartWhoseLockFails) {
  using L = files::TFolderLock;
  TempDir tmp("jox-files");
  const std::string dir = tmp.dir();
  const std::string pidFile = dir + L::kPidLockFileName;
  {
    SCOPED_TRACE("the pid lock file the holder keeps");
    L holder, other;
    ASSERT_EQ(holder.Lock(dir), L::flLocked);
    const std::vector<std::string> fields = PidFileLines(ReadFileBytes(pidFile));
    ASSERT_GE(fields.size(), 4u);
    EXPECT_EQ(fields[0], std::to_string(::getpid()));
    EXPECT_EQ(other.Lock(dir), L::flInUse);
    {
      NoFlock noFlock;
      EXPECT_EQ(other.Lock(dir), L::flInUse);
    }
    holder.Unlock();
    EXPECT_FALSE(files::FileExists(pidFile));
    NoFlock noFlock;
    EXPECT_EQ(other.Lock(dir), L::flLocked);
  }
  EXPECT_FALSE(files::FileExists(pidFile));
  {
    SCOPED_TRACE("the kernel's list alone: the pid lock file removed behind the holder's back");
    L holder, other;
    ASSERT_EQ(holder.Lock(dir), L::flLocked);
    ASSERT_TRUE(files::DeleteFile(pidFile));
    NoFlock noFlock;
    EXPECT_EQ(other.Lock(dir), L::flInUse);
    EXPECT_FALSE(files::FileExists(pidFile));
  }
  {
    SCOPED_TRACE("the lock file removed behind the holder's back, and a start that locks a new one");
    L holder, other;
    ASSERT_EQ(holder.Lock(dir), L::flLocked);
    const std::string held = ReadFileBytes(pidFile);
    ASSERT_TRUE(files::DeleteFile(dir + L::kLockFileName));
    EXPECT_EQ(other.Lock(dir), L::flInUse);
    EXPECT_FALSE(other.Holder().byPidFile) << "a program of this machine";
    EXPECT_EQ(ReadFileBytes(pidFile), held) << "left as it was";
  }
  {
    SCOPED_TRACE("the kernel's list alone: no pid lock file can be made");
    TempDir noPidFile("jox-files");
    ASSERT_TRUE(files::ForceDirectories(noPidFile.dir() + L::kPidLockFileName));
    L holder, other;
    ASSERT_EQ(holder.Lock(noPidFile.dir()), L::flLocked);
    NoFlock noFlock;
    EXPECT_EQ(other.Lock(noPidFile.dir()), L::flInUse);
  }
  {
    SCOPED_TRACE("a holder of the kernel lock on another machine, which ends in a crash there");
    std::string there;
    {
      L holder;
      ASSERT_EQ(holder.Lock(dir), L::flLocked);
      there = WithLine(ReadFileBytes(pidFile), 1, "reader-2.example");
    }
    WriteFileBytes(pidFile, there);
    {
      NoFlock noFlock;
      L other;
      EXPECT_EQ(other.Lock(dir), L::flInUse);
      EXPECT_EQ(ReadFileBytes(pidFile), there) << "left as it was";
    }
    L next;
    EXPECT_EQ(next.Lock(dir), L::flLocked);
    EXPECT_EQ(PidFileLines(ReadFileBytes(pidFile)).at(0), std::to_string(::getpid()));
  }
  EXPECT_FALSE(files::FileExists(pidFile));
  for (const bool nextHasKernelLock : {false, true}) {
    SCOPED_TRACE(nextHasKernelLock ? "a killed holder, and a start that takes the kernel lock"
                                   : "a killed holder, and a start whose kernel lock fails");
    ASSERT_TRUE(HolderKilledWhileHolding(dir));
    ASSERT_TRUE(files::FileExists(pidFile));
    std::optional<NoFlock> noFlock;
    if (!nextHasKernelLock) noFlock.emplace();
    L next;
    EXPECT_EQ(next.Lock(dir), L::flLocked);
    next.Unlock();
    EXPECT_FALSE(files::FileExists(pidFile));
  }
}

// Several starts at one moment over the pid lock file of a run that is gone: exactly one takes
// the folder, however they interleave. Each start is a process of its own; all are let go at
// once, and each keeps what it got until all have answered. The holder of a round ends without
// giving the folder back, so the next round starts over its file.
TEST(Files, SimultaneousStartsOverAStalePidLockFileLeaveOneHolder) {
  using L = files::TFolderLock;
  TempDir tmp("jox-files");
  const std::string dir = tmp.dir();
  constexpr int kRounds = 200, kStarts = 4;
  {
    NoFlock noFlock;
    ASSERT_TRUE(HolderKilledWhileHolding(dir));
  }
  // What a start that died while taking a file over leaves: its side file, named after the
  // key the file ends with, holding the text of a process that is gone.
  std::string deadTaker;
  {
    TempDir scratch("jox-files");
    NoFlock noFlock;
    ASSERT_TRUE(HolderKilledWhileHolding(scratch.dir()));
    deadTaker = ReadFileBytes(scratch.dir() + L::kPidLockFileName);
  }
  const auto sideFileOf = [&](const std::string& pidFileText) {
    const std::vector<std::string> fields = PidFileLines(pidFileText);
    return dir + "JOXReader.lock.take." + (fields.empty() ? std::string() : fields.back());
  };
  std::string wrong;  // "round: answers" of each round without exactly one holder
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(files::FileExists(dir + L::kPidLockFileName)) << "round " << round;
    if (round % 5 == 4) WriteFileBytes(sideFileOf(ReadFileBytes(dir + L::kPidLockFileName)), deadTaker);
    // Every third round one of the starts can take the kernel lock.
    const bool oneWithKernelLock = round % 3 == 2;
    int go[2], answers[2], release[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(answers), 0);
    ASSERT_EQ(::pipe(release), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kStarts; ++i) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(go[1]);
        ::close(answers[0]);
        ::close(release[1]);
        L::SetFlockErrorForTesting(oneWithKernelLock && i == 0 ? 0 : ENOLCK);
        char c;
        while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
        }
        L lock;
        const char answer = static_cast<char>('0' + lock.Lock(dir));
        if (::write(answers[1], &answer, 1) != 1) ::_exit(2);
        while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);  // no Unlock: the holder leaves its file behind
      }
      if (child > 0) children.push_back(child);
    }
    ::close(go[0]);
    ::close(answers[1]);
    ::close(release[0]);
    ::close(go[1]);  // all start
    std::string got;
    char buf[16];
    for (ssize_t n; got.size() < children.size() && (n = ::read(answers[0], buf, sizeof buf)) != 0;) {
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      else if (errno != EINTR) break;
    }
    ::close(answers[0]);
    ::close(release[1]);
    for (const pid_t child : children) ::waitpid(child, nullptr, 0);
    ASSERT_EQ(children.size(), static_cast<std::size_t>(kStarts));
    std::sort(got.begin(), got.end());
    const std::string oneHolder = std::string(1, '0' + L::flLocked) + std::string(kStarts - 1, '0' + L::flInUse);
    if (got != oneHolder) wrong += std::to_string(round) + ": " + got + "  ";
    // Nothing but the two lock files stays: no side file, no file being written.
    std::vector<std::string> names;
    for (const files::DirEntry& e : files::ListDir(dir)) names.push_back(e.name);
    ASSERT_EQ(names, (std::vector<std::string>{L::kLockFileName, L::kPidLockFileName})) << "round " << round;
  }
  EXPECT_EQ(wrong, "") << "answers: " << L::flLocked << " holds, " << L::flInUse << " in use";
}

// The pid lock file of a process that is gone is taken over; one whose holder may live is not.
TEST(Files, PidLockFileIsTakenOverOnlyFromAProcessThatIsGone) {
  TempDir tmp("jox-files");
  const std::string dir = tmp.dir();
  const std::string pidFile = dir + files::TFolderLock::kPidLockFileName;
  NoFlock noFlock;

  // A run killed while it held the folder.
  ASSERT_TRUE(HolderKilledWhileHolding(dir));
  ASSERT_TRUE(files::FileExists(pidFile));
  files::TFolderLock next;
  EXPECT_EQ(next.Lock(dir), files::TFolderLock::flLocked);

  // What a live holder wrote, with one line changed: pid, host, boot, start of the process.
  const std::string live = ReadFileBytes(pidFile);
  next.Unlock();
  const auto lines = PidFileLines;
  const std::vector<std::string> fields = lines(live);
  ASSERT_GE(fields.size(), 4u) << live;
  EXPECT_EQ(fields[0], std::to_string(::getpid()));
  const auto with = [&](std::size_t line, const std::string& value) { return WithLine(live, line, value); };
  const struct {
    const char* name;
    std::string text;
    bool old;
    files::TFolderLock::TResult want;
  } cases[] = {
      {"the live holder", live, true, files::TFolderLock::flInUse},
      {"a holder on another host", with(1, fields[1] + ".elsewhere"), true, files::TFolderLock::flInUse},
      {"a holder before the last boot", with(2, "00000000-0000-0000-0000-000000000000"), false,
       files::TFolderLock::flLocked},
      {"another process under the holder's pid", with(3, fields[3] + "1"), false, files::TFolderLock::flLocked},
      {"a holder whose boot id read empty", with(2, ""), false, files::TFolderLock::flInUse},
      {"a holder whose start time read empty", with(3, ""), false, files::TFolderLock::flInUse},
      {"a file just made, not yet written", "", false, files::TFolderLock::flInUse},
      {"a file left unwritten long ago", "", true, files::TFolderLock::flLocked},
      {"a file of something else, long ago", "not a lock\n", true, files::TFolderLock::flLocked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(pidFile, c.text);
    if (c.old) {
      const timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001
      ASSERT_EQ(::utimensat(AT_FDCWD, pidFile.c_str(), times, 0), 0);
    }
    files::TFolderLock lock;
    EXPECT_EQ(lock.Lock(dir), c.want);
    if (c.want == files::TFolderLock::flInUse) {
      EXPECT_EQ(ReadFileBytes(pidFile), c.text) << "left as it was";
    } else {
      EXPECT_EQ(lines(ReadFileBytes(pidFile)).at(0), std::to_string(::getpid()));
      lock.Unlock();
      EXPECT_FALSE(files::FileExists(pidFile));
    }
  }
}

// Whatever stands at the name of a lock file and is no record (a dangling link, a link loop, a
// folder in a take-over's place) holds the folder as a file naming no machine does: the refusal
// names it, and removing it frees the folder.
TEST(Files, WhatStandsAtALockFilesNameAndIsNoRecordIsNamedAsTheHolder) {
  using L = files::TFolderLock;
  const auto sideFileOf = [](const std::string& dir) {
    const std::vector<std::string> fields = PidFileLines(ReadFileBytes(dir + L::kPidLockFileName));
    return std::string("JOXReader.lock.take.") + (fields.empty() ? std::string() : fields.back());
  };
  const struct {
    const char* name;
    bool beside;  // at the take-over's name beside the record of a killed holder, else at the pid file's
    std::function<bool(const std::string&)> make;
  } cases[] = {
      {"a dangling link", false, [](const std::string& at) { return ::symlink("gone", at.c_str()) == 0; }},
      {"a link loop", false, [](const std::string& at) { return ::symlink(at.c_str(), at.c_str()) == 0; }},
      {"a dangling link at a take-over's name", true,
       [](const std::string& at) { return ::symlink("gone", at.c_str()) == 0; }},
      {"a folder at a take-over's name", true, [](const std::string& at) { return ::mkdir(at.c_str(), 0755) == 0; }},
  };
  for (const auto& c : cases) {
    for (const bool kernelLock : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (kernelLock ? ", a start that takes the kernel lock" : ", one whose lock fails"));
      TempDir tmp("jox-files");
      const std::string dir = tmp.dir();
      if (c.beside) {
        ASSERT_TRUE(HolderKilledWhileHolding(dir));
      }
      const std::string name = c.beside ? sideFileOf(dir) : std::string(L::kPidLockFileName);
      ASSERT_TRUE(c.make(dir + name));
      std::optional<NoFlock> noFlock;
      if (!kernelLock) noFlock.emplace();
      L lock;
      EXPECT_EQ(lock.Lock(dir), L::flInUse);
      EXPECT_TRUE(lock.Holder().byPidFile);
      EXPECT_EQ(lock.Holder().file, name);
      EXPECT_EQ(lock.Holder().host, "");
      EXPECT_GT(lock.Holder().since, 0);
      ASSERT_EQ(std::filesystem::remove(dir + name), true);
      EXPECT_EQ(lock.Lock(dir), L::flLocked);
      lock.Unlock();
      std::vector<std::string> names;
      for (const files::DirEntry& e : files::ListDir(dir)) names.push_back(e.name);
      EXPECT_EQ(names, std::vector<std::string>{L::kLockFileName});
    }
  }
}

// A run killed while it held the folder stays a zombie until its parent collects it; it holds
// nothing by then, and the next start takes the folder at once.
TEST(Files, PidLockFileOfAnExitedProcessNotYetCollectedIsTakenOver) {
  TempDir tmp("jox-files");
  const std::string dir = tmp.dir();
  const std::string pidFile = dir + files::TFolderLock::kPidLockFileName;
  NoFlock noFlock;

  const pid_t child = ForkHolderKilledWhileHolding(dir);
  ASSERT_GE(child, 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);  // exited, not collected
  ASSERT_EQ(info.si_status, 0);
  ASSERT_TRUE(files::FileExists(pidFile));
  files::TFolderLock next;
  EXPECT_EQ(next.Lock(dir), files::TFolderLock::flLocked);
  next.Unlock();
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
}

// Where neither lock can be had, the folder is left as it was, whatever this attempt made.
TEST(Files, FolderLockUnavailableLeavesTheFolderAsItWas) {
  TempDir tmp("jox-files");
  const std::string dir = tmp.dir();
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path()))
      out.push_back(std::filesystem::relative(e.path(), tmp.path()).string());
    std::sort(out.begin(), out.end());
    return out;
  };
  ASSERT_TRUE(files::ForceDirectories(dir + files::TFolderLock::kPidLockFileName));
  {
    SCOPED_TRACE("a file system without locks");
    NoFlock noFlock;
    files::TFolderLock lock;
    EXPECT_EQ(lock.Lock(dir), files::TFolderLock::flUnavailable);
    EXPECT_FALSE(lock.Locked());
    EXPECT_EQ(names(), std::vector<std::string>{files::TFolderLock::kPidLockFileName});
  }
  {
    SCOPED_TRACE("a folder in the lock file's place");
    ASSERT_TRUE(files::ForceDirectories(dir + files::TFolderLock::kLockFileName));
    files::TFolderLock lock;
    EXPECT_EQ(lock.Lock(dir), files::TFolderLock::flUnavailable);
    EXPECT_EQ(names(), (std::vector<std::string>{files::TFolderLock::kLockFileName,
                                                 files::TFolderLock::kPidLockFileName}));
  }
}

TEST(Files, FileAgeIsLocalDelphiTime) {
  TempDir tmp("jox-files");
  const std::string path = tmp.path() + "/f";
  WriteFileBytes(path, "x");
  // A zone east of Greenwich, so that a missing offset shows.
  const char* oldTz = std::getenv("TZ");
  std::optional<std::string> saved = oldTz ? std::optional<std::string>(oldTz) : std::nullopt;
  ::setenv("TZ", "<+03>-3", 1);
  ::tzset();
  struct tm local {};
  local.tm_year = 2020 - 1900;
  local.tm_mon = 4;
  local.tm_mday = 17;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_sec = 30;
  local.tm_isdst = -1;
  struct timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // 2020-05-17 is day 43968 after 1899-12-30.
  const double want = 43968 + (13 * 3600 + 45 * 60 + 30) / 86400.0;
  EXPECT_NEAR(files::FileAge(path), want, 0.5 / 86400);
  auto entries = files::ListDir(tmp.path());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NEAR(entries[0].modified, want, 0.5 / 86400);
  if (saved) ::setenv("TZ", saved->c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(Files, ListDirGivesCp1251Names) {
  TempDir tmp("jox-files");
  const std::string root = tmp.path() + "/";
  const std::string cyr = std::string("Привет Ёж.txt"_cp);
  const std::string folder = std::string("Папка"_cp);
  WriteFileBytes(root + cyr, "abc");
  ASSERT_TRUE(files::ForceDirectories(root + folder));
  WriteFileBytes(root + "b.dat", "");
  WriteFileBytes(root + "C.dat", "");
  // On disk the names are UTF-8.
  EXPECT_TRUE(std::filesystem::exists(tmp.path() + "/Привет Ёж.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() + "/Папка"));
  // Names the program cannot spell are left out: a character outside cp1251, bytes that are not UTF-8.
  for (const char* raw : {"/日本.txt", "/bad\xFF"}) {
    std::FILE* f = std::fopen((tmp.path() + raw).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }

  auto entries = files::ListDir(tmp.path());
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // Sorted ignoring case; Latin before Cyrillic in cp1251.
  EXPECT_EQ(names, (std::vector<std::string>{"b.dat", "C.dat", folder, cyr}));
  for (const auto& e : entries) {
    if (e.name == cyr) {
      EXPECT_FALSE(e.isDir);
      EXPECT_EQ(e.size, 3);
      EXPECT_EQ(ReadFileBytes(root + e.name), "abc");  // the name leads back to the file
    }
    if (e.name == folder) {
      EXPECT_TRUE(e.isDir);
    }
  }
  EXPECT_TRUE(files::ListDir(root + "missing").empty());
}

}  // namespace

TEST(Files, BufferedReaderGivesTheBytesOfItsStream) {
  std::string bytes(1000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
  // Reads smaller than, equal to, across and larger than a block; the last one runs short.
  const std::size_t reads[] = {1, 63, 64, 65, 200, 7, 0, 130, 1000};
  TMemoryStream src(bytes);
  TBufferedReader r(src, 64);
  std::size_t at = 0;
  for (std::size_t n : reads) {
    SCOPED_TRACE("read of " + std::to_string(n) + " at " + std::to_string(at));
    std::string got(n, '\x55');
    const std::size_t want = std::min(n, bytes.size() - at);
    ASSERT_EQ(r.Read(got.data(), n), want);
    EXPECT_EQ(got.substr(0, want), bytes.substr(at, want));
    at += want;
    EXPECT_EQ(r.Position(), static_cast<int64_t>(at));
  }
  EXPECT_EQ(r.Size(), 1000);
  char c;
  EXPECT_EQ(r.Read(&c, 1), 0u);
  r.SetPosition(500);  // the buffer is dropped, reading goes on from there
  ASSERT_EQ(r.Read(&c, 1), 1u);
  EXPECT_EQ(c, bytes[500]);
  EXPECT_EQ(r.Position(), 501);
}
