#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qbx/apps/gui_wait.h"
#include "qbx/platform/clock.h"

namespace qbx::apps {
namespace {

constexpr int kTimeout = -1;
constexpr int kBlocked = -2;

TEST(CrossThreadAnswer, AnswerTimeOutOrReleasedByABlockedGui) {
  plat::ManualClock clock;
  plat::ScopedClock scope(clock);
  {  // answered by the GUI thread
    CrossThreadAnswer answer;
    std::thread gui([&] { answer.Set(6); });
    EXPECT_EQ(answer.Wait(plat::kForever, kTimeout, kBlocked), 6);
    gui.join();
  }
  {  // the deadline passes on the test clock
    CrossThreadAnswer answer;
    std::atomic<int> got{0};
    std::thread worker([&] { got = answer.Wait(clock.Now() + 5000, kTimeout, kBlocked); });
    ASSERT_TRUE(clock.AwaitSleepers(1));
    EXPECT_EQ(got.load(), 0);
    clock.Advance(5000);
    worker.join();
    EXPECT_EQ(got.load(), kTimeout);
    answer.Set(6);  // too late: the first answer stands
    EXPECT_EQ(answer.Wait(plat::kForever, kTimeout, kBlocked), kTimeout);
  }
  {  // the GUI thread starts a join while a worker waits
    CrossThreadAnswer answer;
    std::atomic<int> got{0};
    std::thread worker([&] { got = answer.Wait(plat::kForever, kTimeout, kBlocked); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      GuiBlockedScope blocked;
      EXPECT_TRUE(GuiBlocked());
      worker.join();
    }
    EXPECT_EQ(got.load(), kBlocked);
    EXPECT_FALSE(GuiBlocked());
  }
}

}  // namespace
}  // namespace qbx::apps
