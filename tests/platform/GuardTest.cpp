// Guarded handlers: nothing escapes, and every failure reaches the user or the log.
#include "platform/Guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

namespace {

// Every text the recording teller was handed, in order; the flag makes the teller throw instead,
// standing for a user who cannot be shown anything.
std::vector<std::string> gTold;
bool gTellerFails = false;

// Throws before recording, so a failing teller leaves gTold unchanged.
void RecordingTeller(const std::string& text) {
  if (gTellerFails) throw std::runtime_error("no screen");
  gTold.push_back(text);
}

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gTold.clear();
    gTellerFails = false;
    // SetTeller returns the teller in force before, so TearDown can put it back and no test leaves
    // its recorder behind.
    fPrevious = guard::SetTeller(&RecordingTeller);
  }
  void TearDown() override { guard::SetTeller(fPrevious); }

 private:
  guard::TTeller fPrevious = nullptr;
};

// told must equal gTold exactly after the run; logged is a piece that must appear in stderr, while
// nullptr requires stderr to be empty.
struct Case {
  const char* name;
  std::function<void()> handler;
  bool tellerFails;
  std::vector<std::string> told;
  const char* logged;  // a piece of the log line, or nullptr for none
};

const std::function<void()> kFailsWithMessage = [] { throw Exception("server busy"); };
// An int carries no message, so the guard can only log it as unknown, with this file's name.
const std::function<void()> kFailsWithoutMessage = [] { throw 42; };

TEST_F(GuardTest, TellUserShowsAMessageAndLogsWhatCannotBeShown) {
  const Case cases[] = {
      {"no failure", [] {}, false, {}, nullptr},
      {"message", kFailsWithMessage, false, {"server busy"}, nullptr},
      {"busy refusal", [] { throw EAbort("busy"); }, false, {"busy"}, nullptr},
      {"no message", kFailsWithoutMessage, false, {}, "unknown exception in GuardTest.cpp:"},
      {"teller fails", kFailsWithMessage, true, {}, ": server busy\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not per case, so each case clears what the one before recorded.
    gTold.clear();
    gTellerFails = c.tellerFails;
    testing::internal::CaptureStderr();
    guard::TellUser(c.handler);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gTold, c.told);
    // With nothing expected in the log, stderr must stay empty, so a failure shown to the user is
    // not also logged.
    if (c.logged) EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    else EXPECT_EQ(log, "");
  }
}

TEST_F(GuardTest, KeepInLogNeverTellsTheUserAndNamesWhere) {
  const struct {
    const char* name;
    std::function<void()> handler;
    const char* where;
    const char* logged;
  } cases[] = {
      {"no failure", [] {}, "tab images", nullptr},
      {"named step", kFailsWithMessage, "tab images", "JOXReader: exception in tab images: server busy\n"},
      {"unnamed step", kFailsWithMessage, nullptr, "exception in GuardTest.cpp:"},
      {"no message", kFailsWithoutMessage, "timer tick", "JOXReader: unknown exception in timer tick\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    guard::KeepInLog(c.handler, c.where);
    const std::string log = testing::internal::GetCapturedStderr();
    // gTold is not cleared between cases here, so a single tell from any case makes this check
    // fail for every later case too.
    EXPECT_TRUE(gTold.empty());
    if (c.logged) EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    else EXPECT_EQ(log, "");
  }
}

TEST_F(GuardTest, WithoutATellerTheFailureIsLogged) {
  // Set after SetUp, so TearDown still puts the earlier teller back.
  guard::SetTeller(nullptr);
  testing::internal::CaptureStderr();
  guard::TellUser(kFailsWithMessage);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("exception in GuardTest.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find("server busy"), std::string::npos) << log;
}

}  // namespace
