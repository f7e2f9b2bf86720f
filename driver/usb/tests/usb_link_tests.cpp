// The USB link layer through the driver core against a simulated adapter
// served in-process as a virtual USB device.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qbx/driver/adapter_frame.h"
#include "qbx/driver/link.h"
#include "qbx/driver/link_table.h"
#include "qbx/platform/named_mutex.h"
#include "qbx/sim/usb_served_adapter.h"
#include "qbx/testing/eventually.h"
#include "qbx/usb/usb_library.h"
#include "qbx/usb/usb_transport.h"

namespace qbx::usb {
namespace {

namespace drv = qbx::driver;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using qbx::testing::Eventually;

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

bool NamedMutexIsFree() {
  plat::NamedMutex probe("Global\\USBQBX");
  return probe.Acquire(0) == plat::NamedMutexWait::kAcquired;
}

// Frames the decode hook saw, for the tests that install it.
std::mutex gHookMutex;
std::vector<Bytes> gHookFrames;
std::atomic<std::uint16_t> gCloseFromHook{0};

void RecordingHook(drv::FrameRecord* frame) {
  std::lock_guard<std::mutex> lk(gHookMutex);
  gHookFrames.emplace_back(frame->frame, frame->frame + frame->count);
}

// Holds up its first frame of code 0x33 long enough for a take-over.
std::atomic<bool> gSlowHookHeld{false};
void SlowRecordingHook(drv::FrameRecord* frame) {
  if (frame->count > 3 && frame->frame[3] == 0x33 && !gSlowHookHeld.exchange(true)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  RecordingHook(frame);
}

void ClosingHook(drv::FrameRecord*) {
  if (const std::uint16_t h = gCloseFromHook.exchange(0)) {
    static_cast<void>(drv::RestoreCommLink(h));  // the test looks at what the close left
  }
}

class UsbLink : public ::testing::Test {
 protected:
  void SetUp() override {
    // A sanitizer runtime may start a helper thread of its own at the first
    // thread a process makes: make one first, so the count below includes it.
    std::thread([] {}).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    threadsBefore_ = ThreadCount();
    sim::UsbAdapterOptions options;
    adapter_ = std::make_unique<sim::UsbServedAdapter>(options);
    std::string error;
    ASSERT_TRUE(adapter_->Start(error)) << error;
    UsbHostOptions hostOptions;
    hostOptions.backend = plat::UsbBackendKind::kVirtual;
    host_ = std::make_unique<UsbHostState>(hostOptions);
    threadsServing_ = ThreadCount();
    std::lock_guard<std::mutex> lk(gHookMutex);
    gHookFrames.clear();
  }

  void TearDown() override {
    // Whatever a test left open is closed, and nothing of it keeps running.
    for (std::uint16_t h = 1; h <= drv::kLinkSlots; ++h) {
      while (drv::RestoreCommLink(h) == drv::kSuccess && drv::FindLink(h)) {
      }
    }
    host_.reset();
    adapter_.reset();
    EXPECT_TRUE(Eventually([&] { return ThreadCount() == threadsBefore_; }))
        << ThreadCount() << " threads, " << threadsBefore_ << " before";
  }

  drv::DriverStatus Open(std::uint16_t& handle, Bytes id) {
    drv::TransportConfig config{};
    std::memcpy(config.bytes, id.data(), id.size());
    return InitUsbLink(&handle, &config, *host_);
  }

  std::string Version(std::uint16_t handle, drv::DriverStatus* status = nullptr) {
    char text[drv::kAdapterVersionTextSize] = "";
    const drv::DriverStatus r = drv::CheckDataLink(handle, text);
    if (status != nullptr) *status = r;
    return r == drv::kSuccess ? text : "";
  }

  drv::DriverStatus SendRaw(std::uint16_t handle, std::uint16_t count, const Bytes& bytes = {}) {
    const auto state = drv::FindLink(handle);
    if (!state) return drv::kBadHandle;
    drv::FrameRecord frame{};
    frame.count = count;
    std::memcpy(frame.frame, bytes.data(), std::min(bytes.size(), sizeof frame.frame));
    return state->transport->Send(frame);
  }

  int threadsBefore_ = 0;
  int threadsServing_ = 0;  // with the adapter served, before any link
  std::unique_ptr<sim::UsbServedAdapter> adapter_;
  std::unique_ptr<UsbHostState> host_;
};

TEST_F(UsbLink, OpenSharesByPortIdAndRefusesASecondAdapter) {
  std::uint16_t handle = 0;
  ASSERT_EQ(Open(handle, {1, 0, 0, 0}), drv::kSuccess);
  EXPECT_EQ(Version(handle), "Varnholt,10.01,5.0.0,3.02.04,BUF32768");
  EXPECT_FALSE(NamedMutexIsFree());

  // Only the first two bytes of the block name the link.
  std::uint16_t shared = 0;
  EXPECT_EQ(Open(shared, {1, 0, 7, 9}), drv::kSuccess);
  EXPECT_EQ(shared, handle);
  // Another port id while the link is open: the one device is taken.
  std::uint16_t other = 0;
  EXPECT_EQ(Open(other, {2, 0, 0, 0}), drv::kNoAnswer);
  EXPECT_EQ(Version(handle), "Varnholt,10.01,5.0.0,3.02.04,BUF32768");
  EXPECT_EQ(InitUsbLink(nullptr, nullptr, *host_), drv::kNullHandlePointer);

  EXPECT_EQ(drv::RestoreCommLink(handle), drv::kSuccess);
  EXPECT_TRUE(drv::FindLink(handle));
  EXPECT_EQ(drv::RestoreCommLink(handle), drv::kSuccess);
  EXPECT_FALSE(drv::FindLink(handle));
  EXPECT_TRUE(NamedMutexIsFree());
  // Every thread of the link and of the host layer has been joined.
  EXPECT_EQ(ThreadCount(), threadsServing_);
}

TEST_F(UsbLink, NoAdapterAnswersOneAndLeavesNothing) {
  adapter_->Detach();
  std::uint16_t handle = 0;
  EXPECT_EQ(Open(handle, {1, 0, 0, 0}), drv::kNoAnswer);
  EXPECT_TRUE(NamedMutexIsFree());
}

TEST_F(UsbLink, CommandsGoOutWithoutTheirChecksum) {
  std::uint16_t handle = 0;
  ASSERT_EQ(Open(handle, {1, 0, 0, 0}), drv::kSuccess);
  ASSERT_EQ(Version(handle).substr(0, 9), "Varnholt,");
  // Each frame is one OUT transfer of count - 1 bytes.
  const auto log = adapter_->OutLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), Bytes({0x80, 0x02, 0x00, 0x20}));
}

// Two frames in one IN transfer, a frame spread over two, noise between: each
// reaches the decoder whole and in order, also where a transfer holds frames
// that lie whole in it before and after one joined in the reader's buffer.
TEST_F(UsbLink, FramesAreCutFromTheTransfersByTheirLength) {
  std::uint16_t handle = 0;
  ASSERT_EQ(Open(handle, {1, 0, 0, 0}), drv::kSuccess);
  ASSERT_EQ(drv::SetDecodeCallback(handle, RecordingHook), drv::kSuccess);
  const Bytes a{0x80, 0x03, 0x00, 0x33, 0x11};
  const Bytes b{0x80, 0x04, 0x00, 0x34, 0x22, 0x23};
  const Bytes c{0xC0, 0x03, 0x00, 0x20, 0x00};
  const Bytes d{0x80, 0x03, 0x00, 0x35, 0x44};
  const Bytes e{0x80, 0x03, 0x00, 0x36, 0x45};
  const Bytes f{0x80, 0x04, 0x00, 0x37, 0x46, 0x47};
  const Bytes g{0xC0, 0x03, 0x00, 0x21, 0x00};
  // From its fifth byte on, h looks like a whole frame of its own.
  const Bytes h{0x80, 0x07, 0x00, 0x38, 0x80, 0x03, 0x00, 0x39, 0x48};
  const Bytes noise{0x55};
  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Bytes transfers[] = {
      join({a, b, noise, Bytes(c.begin(), c.begin() + 2)}),
      // The rest of c, then a frame after it.
      join({Bytes(c.begin() + 2, c.end()), d}),
      // A frame after noise is joined in the reader's buffer: e comes before it.
      join({e, noise, f, g}),
      join({a, Bytes(h.begin(), h.begin() + 4)}),
      join({Bytes(h.begin() + 4, h.end()), b}),
  };
  auto& device = adapter_->Device();
  for (const Bytes& t : transfers) {
    ASSERT_EQ(device.SendIn(0x82, t.data(), t.size(), 5000), plat::UsbResult::kOk);
  }
  ASSERT_TRUE(Eventually([] {
    std::lock_guard<std::mutex> lk(gHookMutex);
    return gHookFrames.size() >= 10;
  }));
  std::lock_guard<std::mutex> lk(gHookMutex);
  EXPECT_EQ(gHookFrames, (std::vector<Bytes>{a, b, c, d, e, f, g, a, h, b}));
}

// A callback that takes its time: the link's other receive thread reads on
// meanwhile, and every frame still reaches the decoder once and in order.
TEST_F(UsbLink, ASlowCallbackLetsTheOtherThreadReadOnAndKeepsTheOrder) {
  std::uint16_t handle = 0;
  ASSERT_EQ(Open(handle, {1, 0, 0, 0}), drv::kSuccess);
  gSlowHookHeld = false;
  ASSERT_EQ(drv::SetDecodeCallback(handle, SlowRecordingHook), drv::kSuccess);
  constexpr int kFrames = 600;
  for (int i = 0; i < kFrames; ++i) {
    adapter_->Engine().Emit(
        0x80, 0x33, {static_cast<std::uint8_t>(i & 0xFF), static_cast<std::uint8_t>(i >> 8)},
        i / 20);
  }
  const auto numbered = [] {
    std::vector<int> n;
    std::lock_guard<std::mutex> lk(gHookMutex);
    for (const auto& f : gHookFrames) {
      if (f.size() == 6 && f[3] == 0x33) n.push_back(f[4] | (f[5] << 8));
    }
    return n;
  };
  ASSERT_TRUE(Eventually([&] { return numbered().size() >= kFrames; }));
  std::vector<int> expected(kFrames);
  for (int i = 0; i < kFrames; ++i) expected[i] = i;
  EXPECT_EQ(numbered(), expected);
  const auto state = drv::FindLink(handle);
  ASSERT_TRUE(state);
  const auto* transport = dynamic_cast<const UsbTransport*>(state->transport.get());
  ASSERT_NE(transport, nullptr);
  EXPECT_GE(transport->GetCounters().readTakeOvers, 1u);
}

TEST_F(UsbLink, RemovalAnswers19AndTheAdapterComingBackResumesTheLink) {
  std::uint16_t handle = 0;
  ASSERT_EQ(Open(handle, {1, 0, 0, 0}), drv::kSuccess);
  adapter_->Detach();
  drv::DriverStatus status = drv::kSuccess;
  EXPECT_TRUE(Eventually([&] {
    Version(handle, &status);
    return status == drv::kAdapterRemoved;
  }));
  ASSERT_TRUE(adapter_->Attach());
  EXPECT_TRUE(Eventually([&] {
    Version(handle, &status);
    return status == drv::kSuccess;
  }));
  EXPECT_TRUE(drv::FindLink(handle));
}

TEST_F(UsbLink, ResetModes) {
  std::uint16_t handle = 0;
  ASSERT_EQ(Open(handle, {1, 0, 0, 0}), drv::kSuccess);
  const std::uint8_t seven = 7;
  const int framesBefore = static_cast<int>(adapter_->Engine().Received().size());
  EXPECT_EQ(ResetQbx(handle, &seven), drv::kBadResetMode);
  EXPECT_EQ(ResetQbx(handle, nullptr), drv::kBadResetMode);
  EXPECT_EQ(ResetQbx(0, &seven), drv::kBadHandle);
  EXPECT_EQ(static_cast<int>(adapter_->Engine().Received().size()), framesBefore);

  for (std::uint8_t mode : {4, 5}) {
    EXPECT_EQ(ResetQbx(handle, &mode), drv::kSuccess) << int{mode};
  }
  EXPECT_EQ(adapter_->Engine().Count(0x64), 1);
  EXPECT_EQ(adapter_->Engine().Count(0x65), 1);
  const std::uint8_t one = 1;
  EXPECT_EQ(ResetQbx(handle, &one), drv::kSuccess);
  EXPECT_TRUE(Eventually([&] { return adapter_->Engine().Count(0x61) == 1; }));
}

// Mode 0 resets the adapter's USB side: it leaves the bus and comes back
// within the 5 s the driver waits, and the link works on without a reopen.
TEST_F(UsbLink, UsbResetTakesTheAdapterOffTheBusAndBack) {
  std::uint16_t handle = 0;
  ASSERT_EQ(Open(handle, {1, 0, 0, 0}), drv::kSuccess);
  const std::uint8_t zero = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ResetQbx(handle, &zero), drv::kSuccess);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
  EXPECT_EQ(adapter_->Resets(), 1);
  drv::DriverStatus status = drv::kNoAnswer;
  EXPECT_TRUE(Eventually([&] {
    Version(handle, &status);
    return status == drv::kSuccess;
  }));
}

TEST_F(UsbLink, SendRefusesCountsOutsideTheFrameAreaAndKeepsConcurrentFramesWhole) {
  std::uint16_t handle = 0;
  ASSERT_EQ(Open(handle, {1, 0, 0, 0}), drv::kSuccess);
  const std::size_t transfersBefore = adapter_->OutLog().size();
  for (std::uint16_t count : {0, 1, 4, 4201, 65535}) {
    EXPECT_EQ(SendRaw(handle, count, {0xC0, 0x02, 0x00, 0x5F, 0x00}), drv::kBadLength) << count;
  }
  EXPECT_EQ(adapter_->OutLog().size(), transfersBefore);

  // Frames handed over by several threads at once all arrive, each whole and
  // each thread's in its order.
  constexpr int kThreads = 4;
  constexpr int kFrames = 40;
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kFrames; ++i) {
        drv::FrameRecord frame{};
        drv::BeginCommand(frame, drv::kUnacknowledgedFrame, 0x5F);
        drv::AppendByte(frame, static_cast<std::uint8_t>(t));
        drv::AppendByte(frame, static_cast<std::uint8_t>(i));
        for (int k = 0; k < 20 * t; ++k) drv::AppendByte(frame, static_cast<std::uint8_t>(k));
        drv::FinishCommand(frame);
        if (drv::FindLink(handle)->transport->Send(frame) != drv::kSuccess) ++failures;
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(Eventually([&] { return adapter_->Engine().Count(0x5F) == kThreads * kFrames; }));
  std::vector<int> next(kThreads, 0);
  for (const auto& f : adapter_->Engine().Received()) {
    if (f.code != 0x5F) continue;
    ASSERT_GE(f.data.size(), 2u);
    const int t = f.data[0];
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(f.data[1], next[t]++);
    EXPECT_EQ(f.data.size(), 2u + 20u * t);
  }
}

// A callback that closes its own link runs on the dispatcher: the close does
// not wait for that thread, which ends once the callback has returned.
TEST_F(UsbLink, CallbackClosingItsOwnLink) {
  std::uint16_t handle = 0;
  ASSERT_EQ(Open(handle, {1, 0, 0, 0}), drv::kSuccess);
  ASSERT_EQ(drv::SetDecodeCallback(handle, ClosingHook), drv::kSuccess);
  gCloseFromHook.store(handle);
  adapter_->Engine().Emit(0x80, 0x30, {});
  EXPECT_TRUE(Eventually([&] { return !drv::FindLink(handle); }));
  EXPECT_TRUE(Eventually([] { return NamedMutexIsFree(); }));
  // A new link works on the same layer.
  ASSERT_EQ(Open(handle, {1, 0, 0, 0}), drv::kSuccess);
  EXPECT_EQ(Version(handle).substr(0, 9), "Varnholt,");
}

}  // namespace
}  // namespace qbx::usb
