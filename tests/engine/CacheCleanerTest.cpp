// The cache cleaner in a temporary program folder: what it deletes, what it must leave, and
// that it stops when told.
#include "engine/CacheCleaner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>
#include <filesystem>
#include <string>

#include "engine/FileUtil.h"
#include "engine/NewsFilter.h"
#include "engine/ThreadDataSource.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "tests/support/TestUtil.h"

namespace fs = std::filesystem;

namespace {

class CleanerTest : public testsupport::TempProgramDirTest {
 protected:
  CleanerTest() : TempProgramDirTest("jox-cleaner", "prog/") {}
  void SetUp() override {
    TempProgramDirTest::SetUp();
    for (const char* d : {"data", "data/meeting", "imgCache"}) files::ForceDirectories(fDir + d);
  }
  static void Age(const std::string& path, std::chrono::hours age) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
  }
  static void Put(const std::string& path, std::chrono::hours age = std::chrono::hours(0)) {
    ForcePath(path);
    WriteFileBytes(path, "x");
    if (age.count()) Age(path, age);
  }
  bool Exists(const std::string& rel) const { return fs::exists(fDir + rel); }
};

constexpr std::chrono::hours kDays(int n) { return std::chrono::hours(24 * n); }

TEST_F(CleanerTest, DeletesOnlyOldUnfavouredThreadsAndUnusedFolders) {
  // An old thread with a post of its own picture folder, its meeting file and image folder.
  {
    TThreadDataSource ds("10", nullptr);
    TPostData p;
    p.SetPostID("501");
    ds.AddPostData(p);
    ds.SetIsModified(true);
    ds.SaveThread();
  }
  Age(fDir + "data/f10.dat", kDays(70));
  Put(fDir + "imgCache/th10/a.gif");
  Put(fDir + "imgCache/Post501/b.gif");
  Put(fDir + "data/meeting/m10.dat");
  // Old, but a favourite; young; and files of the folder that are no thread files.
  Put(fDir + "data/f11.dat", kDays(70));
  Put(fDir + "imgCache/th11/c.gif");
  Put(fDir + "data/f12.dat", kDays(59));
  Put(fDir + "data/Filter.dat", kDays(70));
  Put(fDir + "data/fabc.dat", kDays(70));
  Put(fDir + "data/f1.dat.bak", kDays(70));
  // Image folders: one without its thread, one not named by the program, empty ones.
  Put(fDir + "imgCache/th99/d.gif");
  Put(fDir + "imgCache/thumbs/e.gif");
  files::ForceDirectories(fDir + "imgCache/Post7");
  files::ForceDirectories(fDir + "imgCache/Post8");
  Put(fDir + "imgCache/Post8/f.gif");
  files::ForceDirectories(fDir + "imgCache/old");
  Age(fDir + "imgCache/old", kDays(3));
  files::ForceDirectories(fDir + "imgCache/fresh");
  // Work folders of the home folder.
  files::ForceDirectories(fDir + "th55");
  Put(fDir + "th56/g.txt");
  files::ForceDirectories(fDir + "thx");
  // A link in the image cache to a folder outside the program folder.
  Put(fRoot + "outside/keep.gif");
  fs::create_directory_symlink(fRoot + "outside", fDir + "imgCache/th77");
  // An old thread whose picture folder is such a link is left alone.
  Put(fDir + "data/f20.dat", kDays(70));
  Put(fRoot + "outside20/keep.gif");
  fs::create_directory_symlink(fRoot + "outside20", fDir + "imgCache/th20");

  TNewsFilter filter;
  filter.SetFavourThread("11", true);
  {
    TCleanerThread cleaner(&filter, 60);
    cleaner.WaitFor();
    EXPECT_TRUE(cleaner.Finished());
  }

  struct Expect {
    const char* rel;
    bool exists;
  };
  const Expect expected[] = {
      {"data/f10.dat", false},         {"imgCache/th10", false},       {"imgCache/Post501", false},
      {"data/meeting/m10.dat", false}, {"data/f11.dat", true},         {"imgCache/th11/c.gif", true},
      {"data/f12.dat", true},          {"data/Filter.dat", true},      {"data/fabc.dat", true},
      {"data/f1.dat.bak", true},       {"imgCache/th99", false},       {"imgCache/thumbs/e.gif", true},
      {"imgCache/Post7", false},       {"imgCache/Post8/f.gif", true}, {"imgCache/old", false},
      {"imgCache/fresh", true},        {"th55", false},                {"th56/g.txt", true},
      {"thx", true},
  };
  for (const auto& e : expected) EXPECT_EQ(Exists(e.rel), e.exists) << e.rel;
  EXPECT_TRUE(fs::exists(fRoot + "outside/keep.gif"));
  EXPECT_TRUE(fs::exists(fRoot + "outside20/keep.gif"));
  EXPECT_TRUE(Exists("data/f20.dat"));
}

TEST_F(CleanerTest, TheFilesOfAnOpenThreadStay) {
  // Two old threads with pictures, and the pictures of a thread not saved yet.
  for (const char* id : {"30", "31"}) {
    Put(fDir + "data/f" + id + ".dat", kDays(70));
    Put(fDir + "imgCache/th" + id + "/a.gif");
  }
  Put(fDir + "imgCache/th32/b.gif");
  Put(fDir + "imgCache/th33/c.gif");
  std::vector<std::string> asked;
  std::mutex lock;
  auto ifClosed = [&](const std::string& id, const std::function<void()>& remove) {
    std::lock_guard<std::mutex> g(lock);
    asked.push_back(id);
    if (id == "30" || id == "32") return false;  // open in a window
    if (remove) remove();
    return true;
  };
  {
    TCleanerThread cleaner(nullptr, 60, ifClosed);
    cleaner.WaitFor();
  }
  EXPECT_TRUE(Exists("data/f30.dat"));
  EXPECT_TRUE(Exists("imgCache/th30/a.gif"));
  EXPECT_TRUE(Exists("imgCache/th32/b.gif"));
  EXPECT_FALSE(Exists("data/f31.dat"));
  EXPECT_FALSE(Exists("imgCache/th31"));
  EXPECT_FALSE(Exists("imgCache/th33"));
  for (const char* id : {"30", "31", "32", "33"}) EXPECT_NE(std::find(asked.begin(), asked.end(), id), asked.end()) << id;
}

TEST_F(CleanerTest, StopsWhenToldAndWhenDestroyed) {
  // Each old file costs a pause: a run over all of them would take many seconds.
  constexpr int kFiles = 200;
  for (int i = 1; i <= kFiles; ++i) Put(fDir + "data/f" + std::to_string(i) + ".dat", kDays(90));
  auto remaining = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(fDir + "data"))
      if (e.path().extension() == ".dat") ++n;
    return n;
  };
  {
    TCleanerThread cleaner(nullptr, 60);
    cleaner.Terminate();
    cleaner.WaitFor();
    EXPECT_TRUE(cleaner.Finished());
  }
  const int afterTerminate = remaining();
  EXPECT_GT(afterTerminate, kFiles - 10);
  {
    TCleanerThread cleaner(nullptr, 60);  // destroyed at once: stops and joins
  }
  EXPECT_GT(remaining(), afterTerminate - 10);
}

}  // namespace
