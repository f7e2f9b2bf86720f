// The simulated adapter when its vehicle asks for more work than the machine
// can do in time: the adapter still hears and answers its host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "qbx/sim/adapter_engine.h"
#include "qbx/sim/vehicle_bus.h"
#include "qbx/testing/eventually.h"
#include "sim_test_support.h"

namespace qbx::sim {
namespace {

using namespace std::chrono_literals;
using testing::AckOf;
using testing::Harness;

// A node whose work is always due again at once while `busy`: an engine that
// never catches up with its vehicle.
class OutrunningNode final : public BusNode {
 public:
  explicit OutrunningNode(std::atomic<bool>& busy) : busy_(busy) {}
  void Start(BusContext& bus) override { Again(bus); }

 private:
  void Again(BusContext& bus) {
    if (!busy_) return;
    bus.After(0, [this](BusContext& b) { Again(b); });
  }
  std::atomic<bool>& busy_;
};

TEST(SimEngineUnderLoad, CommandsAreAnsweredWhileTheVehicleRunsBehind) {
  std::atomic<bool> busy{true};
  Harness h(Framing::kUsb);
  h.Engine().AttachNode(3, std::make_shared<OutrunningNode>(busy));
  // The command reaches the adapter and is acknowledged, vehicle or not.
  auto sent = std::async(std::launch::async, [&] { h.Command(0x20, {}, 0x80); });
  const bool heard = sent.wait_for(5s) == std::future_status::ready;
  const bool answered = heard && qbx::testing::Eventually(
                                     [&] {
                                       for (const std::string& f : h.Peek()) {
                                         if (f == AckOf(0x20)) return true;
                                       }
                                       return false;
                                     },
                                     5s);
  busy = false;  // lets a stuck engine go, so that the test ends either way
  EXPECT_TRUE(heard) << "the adapter took no command from its host";
  EXPECT_TRUE(answered) << "the adapter did not acknowledge the command";
}

}  // namespace
}  // namespace qbx::sim
