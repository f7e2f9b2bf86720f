// The lock-order checker: it must stop a thread the moment it breaks a rule,
// not when the deadlock happens.
#include <gtest/gtest.h>

#include "lock_rank.h"

namespace qbx::rp1210 {
namespace {

class Rp1210LockRankDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lockrank::Enabled()) GTEST_SKIP() << "lock ranks are not checked in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  RankedMutex list{LockRank::kContextList, "context list"};
  RankedMutex adapter{LockRank::kAdapter, "adapter"};
  RankedMutex context{LockRank::kContext, "context"};
  RankedMutex otherContext{LockRank::kContext, "context"};
  RankedMutex receive{LockRank::kReceive, "receive"};
};

TEST_F(Rp1210LockRankDeathTest, TheHierarchyHolds) {
  {
    RankedLock a(list);
    RankedLock b(adapter);
    lockrank::BeforeDriverCall("allowed under the list and adapter locks");
    RankedLock c(context);
    RankedLock d(receive);
  }
  {
    // Released early, then a lower one: fine, nothing lower is held any more.
    RankedLock c(context);
    c.Unlock();
    RankedLock a(adapter);
  }
  lockrank::DriverCallbackScope callback;
  RankedLock c(context);
  RankedLock r(receive);
}

TEST_F(Rp1210LockRankDeathTest, OutOfOrderAborts) {
  EXPECT_DEATH(
      {
        RankedLock c(context);
        RankedLock a(list);
      },
      "out of rank order");
  EXPECT_DEATH(
      {
        RankedLock c(context);
        RankedLock other(otherContext);
      },
      "out of rank order");
}

TEST_F(Rp1210LockRankDeathTest, DriverCallUnderALeafLockAborts) {
  EXPECT_DEATH(
      {
        RankedLock c(context);
        lockrank::BeforeDriverCall("LoadMailBox");
      },
      "a driver callback may need");
}

TEST_F(Rp1210LockRankDeathTest, CallbacksStayOffTheAdapter) {
  EXPECT_DEATH(
      {
        lockrank::DriverCallbackScope callback;
        RankedLock a(adapter);
      },
      "held across driver calls");
  EXPECT_DEATH(
      {
        lockrank::DriverCallbackScope callback;
        lockrank::BeforeDriverCall("UpdateTransmitMailBoxAsync");
      },
      "calls into the driver");
}

// A lock lent to a condition wait, or handed from one holder to another,
// must end released exactly once, its rank record gone with it.
TEST(Rp1210RankedLock, LentAndHandedOverLocksEndReleased) {
  RankedMutex list{LockRank::kContextList, "context list"};
  RankedMutex context{LockRank::kContext, "context"};
  const auto released = [&] {
    if (!context.Native().try_lock()) return false;
    context.Native().unlock();
    // A lower rank is allowed only once nothing above it is recorded.
    RankedLock lower(list);
    return true;
  };
  {
    RankedLock lock(context);
    lock.Native().unlock();
    EXPECT_TRUE(context.Native().try_lock());
    context.Native().unlock();
    lock.Native().lock();
  }
  EXPECT_TRUE(released());
  {
    RankedLock lock(context);
    lock.Unlock();
    EXPECT_FALSE(lock.Native().owns_lock());
    lock.Lock();
    EXPECT_TRUE(lock.Native().owns_lock());
  }
  EXPECT_TRUE(released());
  {
    RankedLock first(context);
    first.Release();
    RankedLock second(context, std::adopt_lock);
  }
  EXPECT_TRUE(released());
  {
    RankedLock first(context);
    first.Native();
    first.Release();
    RankedLock second(context, std::adopt_lock);
  }
  EXPECT_TRUE(released());
}

}  // namespace
}  // namespace qbx::rp1210
