/*
 * Checks StatusLog, to which Show adds a message and a line break, so that an empty log already
 * counts one line. The tests fill it and read it back through LineCount and Text, first from one
 * thread, up to and past the point where it starts over, then from four threads at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "qbx/apps/status_log.h"

namespace qbx::apps {
namespace {

TEST(StatusLog, LinesCountAsLineBreaksPlusOne) {
  StatusLog log;
  EXPECT_EQ(log.LineCount(), 1);
  log.Show("one");
  EXPECT_EQ(log.LineCount(), 2);
  log.Show("two\nthree");
  EXPECT_EQ(log.LineCount(), 4);
  EXPECT_EQ(log.Text(), "one\ntwo\nthree\n");
}

// The window starts over with the next message once it holds more than 500
// lines; a message is never cut.
TEST(StatusLog, StartsOverAfterMoreThan500Lines) {
  struct Case {
    const char* name;
    int oneLiners;           // one-line messages first
    std::string then;        // then this message
    int linesAfterThen;      // lines after it
    bool restartedWithThen;  // the window holds only "then"
  };
  // The check looks at the lines held before the message. 500 one-line messages make 501 lines, so
  // "next" drops them and counts 2 by itself. 498 messages make only 499 lines, so the three-line
  // message is still added whole and the window reaches 502.
  const std::vector<Case> cases = {
      {"499 + one line reaches 501", 499, "x", 501, false},
      {"500 make 501, the next restarts", 500, "next", 2, true},
      {"498 + a three-line message passes 500 at once", 498, "a\nb\nc", 502, false},
      {"a multi-line message after 501 lines", 500, "a\nb", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusLog log;
    for (int i = 0; i < c.oneLiners; ++i) log.Show("line " + std::to_string(i));
    log.Show(c.then);
    EXPECT_EQ(log.LineCount(), c.linesAfterThen);
    EXPECT_EQ(log.Text() == c.then + "\n", c.restartedWithThen);
  }
  StatusLog log;
  for (int i = 0; i < 498; ++i) log.Show("l");
  log.Show("a\nb\nc");  // 502 lines now
  log.Show("after");
  EXPECT_EQ(log.Text(), "after\n");
}

TEST(StatusLog, ManyThreadsShowWholeMessages) {
  StatusLog log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 100; ++i) log.Show("thread " + std::to_string(t) + " message");
    });
  }
  for (auto& th : threads) th.join();
  // 4 * 100 breaks plus one. The total stays below the limit, so the log never starts over and the
  // loop below can expect all 400 messages.
  EXPECT_EQ(log.LineCount(), 401);
  const std::string text = log.Text();
  std::size_t at = 0;
  int lines = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    ASSERT_NE(nl, std::string::npos);
    const std::string line = text.substr(at, nl - at);
    EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
    EXPECT_EQ(line.size(), std::string("thread 0 message").size()) << line;
    at = nl + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 400);
}

}  // namespace
}  // namespace qbx::apps
