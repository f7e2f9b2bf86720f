// The simulated adapter when its vehicle asks for more work than the machine
// can do in time: the adapter still hears and answers its host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "qbx/platform/clock.h"
#include "qbx/sim/adapter_engine.h"
#include "qbx/sim/frames.h"
#include "qbx/sim/vehicle_bus.h"
#include "qbx/testing/eventually.h"
#include "sim_test_support.h"

namespace qbx::sim {
namespace {

using namespace std::chrono_literals;
using testing::AckOf;
using testing::Harness;

// A node whose work, while `busy`, is due again at the time it first was:
// an engine that fell behind its vehicle and never catches up.
class OutrunningNode final : public BusNode {
 public:
  explicit OutrunningNode(std::atomic<bool>& busy) : busy_(busy) {}
  void Start(BusContext& bus) override { Again(bus, bus.Now()); }
  long Runs() const { return runs_; }

 private:
  void Again(BusContext& bus, qbx::plat::Millis due) {
    ++runs_;
    if (!busy_) return;
    bus.At(due, [this, due](BusContext& b) { Again(b, due); });
  }
  std::atomic<bool>& busy_;
  std::atomic<long> runs_{0};
};

TEST(SimEngineUnderLoad, CommandsAreAnsweredWhileTheVehicleRunsBehind) {
  std::atomic<bool> busy{true};
  Harness h(Framing::kUsb);
  auto node = std::make_shared<OutrunningNode>(busy);
  h.Engine().AttachNode(3, node);
  ASSERT_TRUE(qbx::testing::Eventually([&] { return node->Runs() > 1000; }));
  // The command reaches the adapter, and its acknowledgement the host.
  auto sent = std::async(std::launch::async, [&] { h.Command(0x20, {}, 0x80); });
  const auto acked = [&] {
    const auto frames = h.Peek();
    return std::find(frames.begin(), frames.end(), AckOf(0x20)) != frames.end();
  };
  const bool heard = sent.wait_for(5s) == std::future_status::ready;
  const bool answered = heard && qbx::testing::Eventually(acked, 5s);
  busy = false;  // lets a stuck engine go, so that the test ends either way
  EXPECT_TRUE(heard) << "the adapter took no command from its host";
  EXPECT_TRUE(answered) << "the adapter did not acknowledge the command";
}

// Behind its vehicle, the adapter still packs the frames due for its host:
// a backlog goes out in full transfers, not one frame a transfer behind the
// vehicle's work, or a host waiting for it waits the longer.
TEST(SimEngineUnderLoad, FramesDueWhileBehindGoOutPacked) {
  plat::ManualClock clock{1000};
  plat::ScopedClock scoped{clock};
  std::atomic<bool> busy{true};
  Harness h(Framing::kUsb);
  h.Engine().PackFrames(512);
  auto node = std::make_shared<OutrunningNode>(busy);
  h.Engine().AttachNode(3, node);
  ASSERT_TRUE(qbx::testing::Eventually([&] { return node->Runs() > 1000; }));
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 60; ++i) {
    const std::vector<std::uint8_t> data{static_cast<std::uint8_t>(i), 0x42, 0x0F, 0};
    h.Engine().Emit(kTypeCommand, 0x01, data, 10);
    const auto wire = EncodeAdapterFrame(Framing::kUsb, kTypeCommand, 0x01, data);
    expected.insert(expected.end(), wire.begin(), wire.end());
  }
  // All sixty are due at once, and the vehicle's work is due before them.
  clock.Advance(10);
  std::vector<std::vector<std::uint8_t>> wires;
  std::vector<std::uint8_t> got;
  qbx::testing::Eventually([&] {
    wires = h.PeekWire();
    got.clear();
    for (const auto& w : wires) got.insert(got.end(), w.begin(), w.end());
    return got.size() >= expected.size();
  });
  busy = false;
  EXPECT_EQ(got, expected) << "every frame, in order";
  EXPECT_LE(wires.size(), expected.size() / 512 + 1) << "transfers of up to 512 bytes";
}

}  // namespace
}  // namespace qbx::sim
