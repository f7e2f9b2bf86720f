/*
 * Exercises message-name registration, posting to a window's handler and removing that handler,
 * also while other threads post. PostMessage runs the handler on the calling thread before it
 * returns, so most results are checked straight after the call. UnregisterWindowHandler waits for
 * calls running on other threads, yet may be called from within the handler itself. Handlers
 * outlive a single call and capture test locals by reference, so each test uses its own window
 * numbers and removes its handlers before those locals go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "qbx/platform/window_message.h"

namespace qbx::plat {
namespace {

using namespace std::chrono_literals;

TEST(WindowMessageId, StablePerNameIgnoringCase) {
  const unsigned id = RegisterWindowMessage("WindowMessageTest.Arrival");
  EXPECT_GE(id, kFirstRegisteredMessage);
  EXPECT_LE(id, kLastRegisteredMessage);
  EXPECT_EQ(RegisterWindowMessage("WindowMessageTest.Arrival"), id);
  EXPECT_EQ(RegisterWindowMessage("windowmessagetest.ARRIVAL"), id);
  const unsigned other = RegisterWindowMessage("WindowMessageTest.Removal");
  EXPECT_NE(other, id);
  EXPECT_GE(other, kFirstRegisteredMessage);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

struct Received {
  unsigned msg;
  std::uintptr_t wParam;
  std::intptr_t lParam;
  std::thread::id thread;
};

TEST(WindowMessagePost, DeliversToTheWindowsHandlerOnThePostersThread) {
  constexpr WindowHandle kWindow = 0x1001;
  std::vector<Received> got;
  ASSERT_TRUE(RegisterWindowHandler(kWindow, [&](unsigned m, std::uintptr_t w, std::intptr_t l) {
    got.push_back({m, w, l, std::this_thread::get_id()});
  }));
  // The refused attempt must leave the first handler in place, as the later post still has to
  // reach got.
  EXPECT_FALSE(RegisterWindowHandler(kWindow, [](unsigned, std::uintptr_t, std::intptr_t) {}))
      << "a window has one handler";
  EXPECT_FALSE(RegisterWindowHandler(0, [](unsigned, std::uintptr_t, std::intptr_t) {}));
  EXPECT_FALSE(RegisterWindowHandler(0x1002, nullptr));

  const unsigned id = RegisterWindowMessage("WindowMessageTest.Post");
  // All bits set and a negative number show that both parameters arrive in full width and with
  // their sign.
  EXPECT_TRUE(PostMessage(kWindow, id, ~std::uintptr_t{0}, -5));
  EXPECT_FALSE(PostMessage(0x1002, id, 0, 0)) << "no handler for that window";
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].msg, id);
  EXPECT_EQ(got[0].wParam, ~std::uintptr_t{0});
  EXPECT_EQ(got[0].lParam, -5);
  EXPECT_EQ(got[0].thread, std::this_thread::get_id());

  UnregisterWindowHandler(kWindow);
  EXPECT_FALSE(PostMessage(kWindow, id, 0, 0));
  EXPECT_EQ(got.size(), 1u);
  UnregisterWindowHandler(kWindow);  // twice is harmless
}

TEST(WindowMessagePost, HandlerMayPostAndSurvivesItsOwnException) {
  constexpr WindowHandle kFirst = 0x2001;
  constexpr WindowHandle kSecond = 0x2002;
  int second = 0;
  ASSERT_TRUE(RegisterWindowHandler(kSecond, [&](unsigned, std::uintptr_t, std::intptr_t) {
    ++second;
    throw std::runtime_error("handler fault");
  }));
  ASSERT_TRUE(RegisterWindowHandler(kFirst, [&](unsigned m, std::uintptr_t w, std::intptr_t l) {
    // Posting from inside a handler would deadlock if PostMessage held a plain mutex during the
    // call.
    EXPECT_TRUE(PostMessage(kSecond, m, w, l));
  }));
  ::testing::internal::CaptureStderr();
  // Still true although the second handler throws: the exception ends up as text on stderr and
  // does not reach the poster.
  EXPECT_TRUE(PostMessage(kFirst, 0xC123, 1, 2));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("handler fault"), std::string::npos);
  EXPECT_EQ(second, 1);
  UnregisterWindowHandler(kFirst);
  UnregisterWindowHandler(kSecond);
}

TEST(WindowMessageUnregister, WaitsForCallsInProgress) {
  constexpr WindowHandle kWindow = 0x3001;
  std::mutex m;
  std::condition_variable cv;
  bool inside = false;
  bool release = false;
  std::atomic<bool> unregistered{false};
  ASSERT_TRUE(RegisterWindowHandler(kWindow, [&](unsigned, std::uintptr_t, std::intptr_t) {
    std::unique_lock<std::mutex> lk(m);
    inside = true;
    cv.notify_all();
    // Waiting gives up the mutex, so the test can see inside and later set release while this call
    // is held open.
    cv.wait(lk, [&] { return release; });
    inside = false;
  }));
  std::thread poster([&] { PostMessage(kWindow, 0xC000, 0, 0); });
  {
    std::unique_lock<std::mutex> lk(m);
    // The closer may start only once the handler is running, otherwise there might be no call to
    // wait for.
    cv.wait(lk, [&] { return inside; });
  }
  std::thread closer([&] {
    UnregisterWindowHandler(kWindow);
    unregistered = true;
  });
  // Time for a wrong early return to show. A closer that starts late lets the check pass, so a
  // slow machine causes no false failure.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(unregistered) << "returned while the handler was still running";
  {
    std::lock_guard<std::mutex> lk(m);
    release = true;
    cv.notify_all();
  }
  closer.join();
  poster.join();
  EXPECT_TRUE(unregistered);
  EXPECT_FALSE(inside);
}

TEST(WindowMessageUnregister, NoCallAfterUnregisterReturnsUnderConcurrentPosts) {
  for (int round = 0; round < 20; ++round) {
    const WindowHandle window = 0x4000 + static_cast<WindowHandle>(round);
    std::atomic<bool> gone{false};
    std::atomic<int> late{0};
    std::atomic<int> calls{0};
    ASSERT_TRUE(RegisterWindowHandler(window, [&](unsigned, std::uintptr_t, std::intptr_t) {
      ++calls;
      // gone is set only after unregistering has returned, so a call that sees it came too late.
      if (gone) ++late;
    }));
    std::atomic<bool> stop{false};
    std::vector<std::jthread> posters;
    for (int t = 0; t < 4; ++t) {
      posters.emplace_back([&] {
        while (!stop) PostMessage(window, 0xC001, 0, 0);
      });
    }
    while (calls < 10) std::this_thread::yield();
    UnregisterWindowHandler(window);
    gone = true;
    std::this_thread::sleep_for(1ms);
    // Must come before posters.clear(), which joins the threads: their loops end on this flag
    // alone.
    stop = true;
    posters.clear();
    EXPECT_EQ(late, 0) << "round " << round;
  }
}

TEST(WindowMessageUnregister, HandlerMayUnregisterItsOwnWindow) {
  constexpr WindowHandle kWindow = 0x5001;
  auto state = std::make_shared<int>(0);
  std::weak_ptr<int> watch = state;
  // Captured by value, so after state.reset() the handler holds the only strong reference and
  // watch tells when the handler is destroyed. Unregistering here must not wait for the running
  // call, which is this one.
  ASSERT_TRUE(RegisterWindowHandler(kWindow, [state](unsigned, std::uintptr_t, std::intptr_t) {
    UnregisterWindowHandler(kWindow);
    // What the handler captured stays alive until it returns.
    ++*state;
  }));
  state.reset();
  EXPECT_TRUE(PostMessage(kWindow, 0xC002, 0, 0));
  EXPECT_FALSE(PostMessage(kWindow, 0xC002, 0, 0));
  EXPECT_TRUE(watch.expired()) << "the handler went with its last call";
}

}  // namespace
}  // namespace qbx::plat
