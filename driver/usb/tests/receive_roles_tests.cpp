// The receive side's roles: one reader and one dispatcher at a time, and a
// standby that takes the reading over from a dispatch that holds it too long,
// also after a quiet spell in which it slept.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "qbx/testing/eventually.h"
#include "qbx/usb/receive_roles.h"

namespace qbx::usb {
namespace {

using namespace std::chrono_literals;
using qbx::testing::Eventually;

constexpr plat::Millis kPeriod = 10;

// Thread 1 standing by on a thread of its own until it holds the read role.
class StandbyThread {
 public:
  explicit StandbyThread(ReceiveRoles& roles) : roles_(roles) {
    thread_ = std::thread([this] {
      roles_.StandBy(1, stop_);
      returned_ = true;
    });
  }
  ~StandbyThread() {
    stop_ = true;
    roles_.WakeStandBy();
    thread_.join();
  }
  bool Returned() const { return returned_.load(); }

 private:
  ReceiveRoles& roles_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

TEST(ReceiveRoles, OneDispatchAtATimeAndThreadZeroReadsFirst) {
  ReceiveRoles roles(kPeriod);
  EXPECT_TRUE(roles.Reads(0));
  EXPECT_FALSE(roles.Reads(1));
  ASSERT_TRUE(roles.TryStartDispatch());
  EXPECT_FALSE(roles.TryStartDispatch());
  roles.EndDispatch();
  EXPECT_TRUE(roles.TryStartDispatch());
  roles.EndDispatch();
}

TEST(ReceiveRoles, AHeldDispatchHandsTheReadingToTheStandby) {
  ReceiveRoles roles(kPeriod);
  StandbyThread standby(roles);
  ASSERT_TRUE(roles.TryStartDispatch());
  ASSERT_TRUE(Eventually([&] { return standby.Returned(); }, 5s));
  EXPECT_TRUE(roles.Reads(1));
  EXPECT_FALSE(roles.Reads(0)) << "the held thread stands by once its dispatch ends";
  EXPECT_EQ(roles.TakeOvers(), 1u);
  roles.EndDispatch();
}

TEST(ReceiveRoles, ShortDispatchesKeepTheReadingWhereItIs) {
  ReceiveRoles roles(kPeriod);
  StandbyThread standby(roles);
  const auto end = std::chrono::steady_clock::now() + 20 * std::chrono::milliseconds(kPeriod);
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(roles.TryStartDispatch());
    roles.EndDispatch();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(standby.Returned());
  EXPECT_TRUE(roles.Reads(0));
  EXPECT_EQ(roles.TakeOvers(), 0u);
}

// A standby that found the link quiet sleeps without a timer; the next
// dispatch wakes it, so a dispatch that then holds on is still taken over.
TEST(ReceiveRoles, AStandbyAsleepOnAQuietLinkWakesForTheNextDispatch) {
  ReceiveRoles roles(kPeriod);
  StandbyThread standby(roles);
  std::this_thread::sleep_for(5 * std::chrono::milliseconds(kPeriod));
  ASSERT_TRUE(roles.TryStartDispatch());
  EXPECT_TRUE(Eventually([&] { return standby.Returned(); }, 5s));
  EXPECT_TRUE(roles.Reads(1));
  roles.EndDispatch();
}

}  // namespace
}  // namespace qbx::usb
