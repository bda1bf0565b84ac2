// The sample forum's web page of a moved thread leads the program's link finder to the
// thread's new place.
#include <gtest/gtest.h>

#include "tests/support/SampleForum.h"
#include "ui/ThreadUtils.h"

namespace {

TEST(SampleForumPages, MovedThreadPageNamesTheNewThread) {
  testsupport::SampleForum forum("http://127.0.0.1:1");
  testsupport::Request r;
  r.method = "GET";
  r.path = "/forum/index.php";
  r.query = "showtopic=202";
  EXPECT_EQ(ExtractMovedThreadId(forum.Answer(r).body), "301");
  r.query = "showtopic=301";  // a thread in its place has no onward link
  EXPECT_EQ(ExtractMovedThreadId(forum.Answer(r).body), "");
}

}  // namespace
