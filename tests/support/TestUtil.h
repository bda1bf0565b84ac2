#pragma once
// Small helpers the tests of every area share: byte literals, temporary folders, environment
// variables set for a scope, a fixture with its own program folder, and a dispatcher that
// holds posted calls.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/JoxProviderDM.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"

namespace testsupport {

// Bytes of a literal, embedded NULs included.
template <std::size_t N>
std::string B(const char (&s)[N]) {
  return std::string(s, N - 1);
}

inline std::string S(std::string_view s) { return std::string(s); }

// "01 0a ff" -> bytes; anything but hex digits is layout.
std::string Hex(std::string_view hex);

// A Cookie header's pairs in sorted order (the order on the wire is the store's own).
std::string SortedCookies(const std::string& header);

// Checks that a three-way comparison (<0, 0, >0) is a strict weak order on every pair and
// triple of the items: irreflexive, antisymmetric, transitive, with transitive
// equivalence. Sorting with anything less is undefined behaviour.
template <class T, class Cmp>
void ExpectStrictWeakOrder(const std::vector<T>& items, Cmp cmp) {
  auto sign = [&](const T& a, const T& b) {
    const int c = cmp(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  };
  const std::size_t n = items.size();
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(sign(items[i], items[i]), 0) << "item " << i << " against itself";
    for (std::size_t j = 0; j < n; ++j) {
      EXPECT_EQ(sign(items[i], items[j]), -sign(items[j], items[i])) << "items " << i << ", " << j;
      for (std::size_t k = 0; k < n; ++k) {
        const int ij = sign(items[i], items[j]), jk = sign(items[j], items[k]), ik = sign(items[i], items[k]);
        if (ij < 0 && jk < 0) {
          EXPECT_LT(ik, 0) << "items " << i << " < " << j << " < " << k;
        }
        if (ij == 0 && jk == 0) {
          EXPECT_EQ(ik, 0) << "items " << i << " ~ " << j << " ~ " << k;
        }
      }
    }
  }
}

// A fresh folder "/tmp/<prefix>-XXXXXX", removed with all it holds when this goes.
// Throws when the folder cannot be made.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "jox");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return fPath; }  // no trailing slash; ASCII only
  std::string dir() const { return fPath + "/"; }    // with the trailing slash

 private:
  std::string fPath;
};

// Sets an environment variable for the scope (nullptr unsets it) and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* fName;
  std::optional<std::string> fOld;
};

// A test whose program folder is a fresh temporary folder, or a folder `sub` inside it
// ("prog/": room beside it for what must stay outside the program folder), and which starts
// and ends with every global of the program's state at its start value. A fixture that
// overrides SetUp or TearDown calls these (TearDown after its workers have ended).
class TempProgramDirTest : public ::testing::Test {
 protected:
  explicit TempProgramDirTest(std::string_view prefix, std::string_view sub = {})
      : fTemp(prefix), fRoot(fTemp.dir()), fDir(fRoot + std::string(sub)) {
    files::SetProgramDirForTesting(fDir);
  }
  void SetUp() override { ResetEngineState(); }
  void TearDown() override { ResetEngineState(); }

  TempDir fTemp;
  std::string fRoot;  // the temporary folder, ending in '/'
  std::string fDir;   // the program folder, ending in '/'
};

// Holds posted calls until the test runs them, so a test knows a worker is waiting.
class HeldDispatcher : public dispatch::IDispatcher {
 public:
  HeldDispatcher() { dispatch::SetDispatcher(this); }
  ~HeldDispatcher() override {
    if (dispatch::Current() == this) dispatch::SetDispatcher(nullptr);
  }
  void Post(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lk(fLock);
      fCalls.push_back(std::move(fn));
    }
    fPosted.notify_all();
  }
  bool WaitForPosts(std::size_t n) {
    std::unique_lock<std::mutex> lk(fLock);
    return fPosted.wait_for(lk, std::chrono::seconds(5), [&] { return fCalls.size() >= n; });
  }
  void RunAll() {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard<std::mutex> lk(fLock);
      calls.swap(fCalls);
    }
    for (auto& fn : calls) fn();
  }

 private:
  std::mutex fLock;
  std::condition_variable fPosted;
  std::vector<std::function<void()>> fCalls;
};

}  // namespace testsupport
