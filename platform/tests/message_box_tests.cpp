/*
 * Runs MessageBox and MessageBoxTimeout against presenters that the tests install themselves. A
 * ScopedPresenter puts a presenter in force, the box call hands it a request through Show, and the
 * number that comes back is checked against the buttons and the timeout the box was made with.
 * With no presenter, a throwing one or an answer the box could not have given, callers are
 * expected to get kMessageBoxUnavailable. The presenter is a setting of the process, not of a
 * thread: boxes shown from worker threads use the one the test thread installed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "qbx/platform/message_box.h"
#include "qbx/platform/testing/scripted_presenter.h"

namespace qbx::plat {
namespace {

using qbx::testing::ScopedPresenter;
using qbx::testing::ScriptedPresenter;

TEST(MessageBox, WithoutPresenterPrintsAndAnswersUnavailable) {
  // Null means that nothing can show a box. The text then goes to stderr as "caption: text", the
  // form both searches below look for.
  ScopedPresenter none(nullptr);
  ::testing::internal::CaptureStderr();
  const int plain = MessageBox("Adapter not found", "VHDiagnostics", kMbYesNo | kMbIconQuestion);
  const int timed = MessageBoxTimeout("Update finished", "QBXFirmwareUpdate", kMbOk, 2000);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(plain, kMessageBoxUnavailable);
  EXPECT_EQ(timed, kMessageBoxUnavailable);
  EXPECT_NE(err.find("VHDiagnostics: Adapter not found"), std::string::npos) << err;
  EXPECT_NE(err.find("QBXFirmwareUpdate: Update finished"), std::string::npos) << err;
}

TEST(MessageBox, ScriptedAnswersAndRecordedRequests) {
  // Answers go out in order, one per box, so the third box finds the script used up and is
  // answered as unavailable.
  auto script = std::make_shared<ScriptedPresenter>(std::initializer_list<int>{kIdNo, kIdTimeout});
  ScopedPresenter scope(script);
  EXPECT_EQ(MessageBox("Erase flash?", "Update", kMbYesNo | kMbDefButton2), kIdNo);
  EXPECT_EQ(MessageBoxTimeout("Closing", "Update", kMbOk | kMbTopmost, 1500), kIdTimeout);
  EXPECT_EQ(MessageBox("Out of script", "Update", kMbOk), kMessageBoxUnavailable);

  const auto requests = script->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].text, "Erase flash?");
  EXPECT_EQ(requests[0].caption, "Update");
  EXPECT_EQ(requests[0].type, kMbYesNo | kMbDefButton2);
  // An untimed box carries no timeout at all rather than a zero, so a presenter can tell the two
  // kinds apart.
  EXPECT_FALSE(requests[0].timeoutMs.has_value());
  EXPECT_EQ(requests[1].type, kMbOk | kMbTopmost);
  EXPECT_EQ(requests[1].timeoutMs, 1500u);
}

// A presenter's answer the box cannot give never gets through as consent.
TEST(MessageBox, AnswersOutsideTheBoxCountAsUnavailable) {
  // With timed set the row goes through MessageBoxTimeout. The same kMbYesNo box may answer
  // kIdTimeout there, but without a timeout that answer must turn into kMessageBoxUnavailable.
  struct Case {
    unsigned type;
    bool timed;
    int answer;
    int expected;
  };
  // Icon bits must not disturb the check of the buttons: kMbYesNo | kMbIconWarning still accepts
  // kIdYes.
  const Case cases[] = {
      {kMbOk, false, kIdOk, kIdOk},
      {kMbOk, false, kIdYes, kMessageBoxUnavailable},
      {kMbOkCancel, false, kIdCancel, kIdCancel},
      {kMbYesNo, false, kIdOk, kMessageBoxUnavailable},
      {kMbYesNo, false, kIdCancel, kMessageBoxUnavailable},
      {kMbYesNo | kMbIconWarning, false, kIdYes, kIdYes},
      {kMbYesNoCancel, false, kIdCancel, kIdCancel},
      {kMbRetryCancel, false, kIdRetry, kIdRetry},
      {kMbRetryCancel, false, kIdYes, kMessageBoxUnavailable},
      {kMbAbortRetryIgnore, false, kIdIgnore, kIdIgnore},
      {kMbYesNo, false, kIdTimeout, kMessageBoxUnavailable},
      {kMbYesNo, true, kIdTimeout, kIdTimeout},
      {kMbOk, false, 12345, kMessageBoxUnavailable},
  };
  for (const Case& c : cases) {
    ScopedPresenter scope(
        std::make_shared<ScriptedPresenter>(std::initializer_list<int>{c.answer}));
    ::testing::internal::CaptureStderr();
    const int got =
        c.timed ? MessageBoxTimeout("t", "c", c.type, 100) : MessageBox("t", "c", c.type);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.expected) << "type " << c.type << " answer " << c.answer;
  }
}

TEST(MessageBox, ThrowingPresenterCountsAsUnavailable) {
  // The exception has to end inside MessageBox: the caller sees an ordinary return value, and the
  // what() text is found on stderr.
  struct Throwing : MessageBoxPresenter {
    int Show(const MessageBoxRequest&) override { throw std::runtime_error("no display"); }
  };
  ScopedPresenter scope(std::make_shared<Throwing>());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBox("Continue?", "Setup", kMbYesNo), kMessageBoxUnavailable);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("no display"), std::string::npos);
}

TEST(MessageBox, BoxesFromManyThreads) {
  // The script is empty, so the second argument, kIdOk, answers all the boxes.
  auto script = std::make_shared<ScriptedPresenter>(std::initializer_list<int>{}, kIdOk);
  ScopedPresenter scope(script);
  std::atomic<int> ok{0};
  {
    // A jthread joins when destroyed, so the end of this block is where the threads are done and
    // the totals can be read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        // The comparison adds 0 or 1, so 8 threads with 50 boxes make 400.
        for (int i = 0; i < 50; ++i) ok += MessageBox("x", "y", kMbOk) == kIdOk;
      });
    }
  }
  EXPECT_EQ(ok, 400);
  EXPECT_EQ(script->Count(), 400u);
}

// A box that is showing keeps its presenter even when the program replaces or
// drops it meanwhile.
TEST(MessageBox, ShowingBoxOutlivesPresenterChange) {
  // Keeps a box open until the test calls Answer. m_ guards both flags and both waits test a flag,
  // so a notification sent before the other side waits is not lost.
  class Blocking : public MessageBoxPresenter {
   public:
    int Show(const MessageBoxRequest&) override {
      std::unique_lock<std::mutex> lk(m_);
      showing_ = true;
      cv_.notify_all();
      cv_.wait(lk, [&] { return released_; });
      return kIdYes;
    }
    void AwaitShowing() {
      std::unique_lock<std::mutex> lk(m_);
      cv_.wait(lk, [&] { return showing_; });
    }
    void Answer() {
      std::lock_guard<std::mutex> lk(m_);
      released_ = true;
      cv_.notify_all();
    }

   private:
    std::mutex m_;
    std::condition_variable cv_;
    bool showing_ = false;
    bool released_ = false;
  };
  auto blocking = std::make_shared<Blocking>();
  std::weak_ptr<Blocking> watch = blocking;
  ScopedPresenter scope(blocking);
  int answer = 0;
  std::thread worker([&] { answer = MessageBox("Proceed?", "Worker", kMbYesNo); });
  blocking->AwaitShowing();
  // Taken while blocking still holds the object, because Answer is needed after the reset. From
  // then on the pointer is valid only through the reference held by the showing box.
  Blocking* raw = blocking.get();
  SetMessageBoxPresenter(nullptr);
  blocking.reset();
  EXPECT_FALSE(watch.expired()) << "the showing box holds its presenter";
  raw->Answer();
  // The join orders the worker's write to answer before the read below, and ends the call that
  // held the last reference. As scope is still alive here, it must not hold one either.
  worker.join();
  EXPECT_EQ(answer, kIdYes);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace qbx::plat
