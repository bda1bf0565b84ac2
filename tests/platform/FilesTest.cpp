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
