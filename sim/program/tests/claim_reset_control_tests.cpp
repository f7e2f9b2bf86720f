// The simulator program's control commands for address claims (the claims
// its nodes heard, a claim or a request now) and for an adapter's power cycle
// and silence, which the RP1210 heartbeat must notice.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qbx/platform/byte_order.h"
#include "qbx/platform/usb.h"
#include "qbx/sim/frames.h"
#include "qbx/sim/sim_server.h"
#include "qbx/sim/usb_served_adapter.h"
#include "qbx/testing/eventually.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::sim {
namespace {

using namespace std::chrono_literals;

using qbx::testing::Eventually;

bool ReplyBecomes(SimServer& server, const std::string& command, const std::string& expected) {
  return Eventually([&] { return server.Execute(command) == expected; });
}

TEST(SimClaimControl, ClaimsAndRequestsNowAndListsWhatWasHeardOnce) {
  const std::string path = testing::TestWindowsDirectory() + "/claims.txt";
  testing::WriteFile(path,
                     "j1939-claimer 3 address=0x80 name=1000000000000080 manual=1\n"
                     "j1939-claimer 3 address=0x80 name=1000000000000090 manual=1\n"
                     "j1939-requester 3\n"
                     "recorder 3\n");
  const VehicleParse vehicle = LoadVehicleFile(path);
  ASSERT_TRUE(vehicle.ok) << vehicle.error;
  SimOptions options;
  options.usb.resize(2);
  options.usb[0].name = "qbx0";
  options.usb[0].vehicle = vehicle.vehicle;
  options.usb[1].name = "qbx1";
  SimServer server(std::move(options));
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;

  const std::string low = "1000000000000080";
  const std::string high = "1000000000000090";
  EXPECT_EQ(server.Execute("claims qbx0"), "ok 0");
  EXPECT_EQ(server.Execute("claim qbx0 1"), "ok");
  EXPECT_TRUE(ReplyBecomes(server, "claims qbx0", "ok 1 80:ff:" + low))
      << server.Execute("claims qbx0");
  // The higher NAME claims: the first claimer defends, the second yields.
  EXPECT_EQ(server.Execute("claim qbx0 2"), "ok");
  const std::string contest =
      "80:ff:" + low + " 80:ff:" + high + " 80:ff:" + low + " fe:ff:" + high;
  EXPECT_TRUE(ReplyBecomes(server, "claims qbx0", "ok 4 " + contest))
      << server.Execute("claims qbx0");
  // Asked of all, the holder claims and the loser cannot; asked of the
  // address, the holder answers the requester at 254 globally.
  EXPECT_EQ(server.Execute("request qbx0 255"), "ok");
  EXPECT_TRUE(
      ReplyBecomes(server, "claims qbx0", "ok 6 " + contest + " 80:ff:" + low + " fe:ff:" + high))
      << server.Execute("claims qbx0");
  EXPECT_EQ(server.Execute("request qbx0 0x80"), "ok");
  EXPECT_TRUE(Eventually([&] { return server.Execute("claims qbx0").rfind("ok 7 ", 0) == 0; }));
  EXPECT_EQ(server.Execute("recorded qbx0").rfind("ok 9 ", 0), 0u)
      << "seven claims and two requests on the bus";
  // None of them was the adapter's own: the list of its messages is empty.
  const std::string sentList = testing::TestWindowsDirectory() + "/sent.txt";
  testing::WriteFile(sentList, "stale\n");
  EXPECT_EQ(server.Execute("recorded qbx0 sent file=" + sentList), "ok 0");
  EXPECT_EQ(testing::ReadFile(sentList), "");

  EXPECT_EQ(server.Execute("claims qbx1"), "ok 0");
  for (const char* bad :
       {"claims", "claims qbx9", "claim qbx0", "claim qbx0 3", "claim qbx0 9", "claim qbx0 x",
        "request qbx0 254", "request qbx0 256", "request qbx0", "request qbx1 255",
        "recorded qbx0 sent file=", "recorded qbx0 sent path=x", "recorded qbx0 all file=x",
        "recorded qbx0 sent file=/no/such/folder/x"}) {
    EXPECT_EQ(server.Execute(bad).rfind("error ", 0), 0u) << bad;
  }
}

// A power cycle the driver did not ask for: the engine is blank, the PC's
// link stays, and the driver's count of resets does not move.
TEST(SimResetControl, PowerCycleLeavesABlankAdapterOnTheSameLink) {
  std::string error;
  auto options = ParseSimArguments({"--usb", "qbx0", "--serial", "COM4:dsr"}, error);
  ASSERT_TRUE(options) << error;
  SimServer server(std::move(*options));
  ASSERT_TRUE(server.Start(error)) << error;
  for (const char* name : {"qbx0", "COM4"}) {
    SCOPED_TRACE(name);
    ServedAdapter& adapter = *server.Find(name);
    AdapterEngine& engine = adapter.Engine();
    const Framing framing = engine.GetFraming();
    const std::vector<std::uint8_t> linkUp{3, 0x41, 0x58, 0x03, 0x00, 0x00};
    // A pass-all receive mailbox of 29-bit frames, every field delivered.
    const std::vector<std::uint8_t> passAll{3, 0xF8, 0x14, 0, 0,    0,    0, 0, 0,
                                            0, 0,    0,    0, 0xFF, 0xFF, 8, 0};
    engine.FromPc(EncodePcFrame(framing, kTypeCommand, 0x01, linkUp));
    engine.FromPc(EncodePcFrame(framing, kTypeCommand, 0x42, passAll));
    ASSERT_TRUE(Eventually([&] { return engine.MailboxesInUse(3, false) == 1; }));
    ASSERT_TRUE(Eventually([&] { return engine.TimerValue() >= 20; }));
    const std::uint32_t before = engine.TimerValue();

    EXPECT_EQ(server.Execute(std::string("reset-adapter ") + name), "ok");
    EXPECT_LT(engine.TimerValue(), before);
    EXPECT_EQ(engine.MailboxesInUse(3, false), 0);
    EXPECT_FALSE(engine.DataLinkState(3).initialised);
    EXPECT_TRUE(adapter.IsAttached());
    EXPECT_EQ(server.Execute(std::string("resets ") + name), "ok 0");
  }
}

// One command to the virtual USB adapter and its answer, if one comes.
class UsbLink {
 public:
  explicit UsbLink(const std::string& name) {
    for (const auto& info : host_.Enumerate()) {
      if (info.location.find("/" + name) != std::string::npos) host_.Open(info, device_);
    }
    if (!device_) return;
    device_->OpenPipe(kAdapterOutEndpoint, out_);
    device_->OpenPipe(kAdapterInEndpoint, in_);
  }
  bool Ok() const { return out_ && in_; }
  bool Write(const std::vector<std::uint8_t>& bytes) {
    std::size_t written = 0;
    return out_->Write(bytes.data(), bytes.size(), written, 1000) == plat::UsbResult::kOk;
  }

  // The timer value (0x15) within `wait`, or nothing.
  std::optional<std::uint32_t> Timer(plat::Millis wait) {
    if (!Write(EncodePcFrame(Framing::kUsb, kTypeCommand, 0x15, {}))) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
    while (std::chrono::steady_clock::now() < end) {
      std::uint8_t buf[64];
      std::size_t got = 0;
      if (in_->Read(buf, sizeof buf, got, 20) != plat::UsbResult::kOk || got == 0) continue;
      // A transfer may hold several frames (the acknowledgement and the
      // answer): each is cut by its length field.
      for (std::size_t at = 0; at + 3 <= got;) {
        const std::size_t size = std::size_t{plat::Le16(buf + at + 1)} + 2;
        if (at + size > got) break;
        const auto answer = DecodeAdapterFrame(Framing::kUsb, {buf + at, size});
        if (answer && answer->type == kTypeCommand && answer->code == 0x15 &&
            answer->data.size() == 4) {
          return plat::Le32(answer->data.data());
        }
        at += size;
      }
    }
    return std::nullopt;
  }

 private:
  plat::UsbHost host_{plat::UsbBackendKind::kVirtual};
  std::unique_ptr<plat::UsbDevice> device_;
  std::unique_ptr<plat::UsbPipe> out_;
  std::unique_ptr<plat::UsbPipe> in_;
};

// A silenced USB adapter stays plugged in and open but answers nothing, not
// even a USB reset; attached again it answers with its timer run on. A power
// cycle restarts the timer under the open link.
TEST(SimResetControl, UsbSilenceUntilAttachThenAPowerCycle) {
  std::string error;
  auto options = ParseSimArguments({"--usb", "qbx0"}, error);
  ASSERT_TRUE(options) << error;
  SimServer server(std::move(*options));
  ASSERT_TRUE(server.Start(error)) << error;
  UsbLink link("qbx0");
  ASSERT_TRUE(link.Ok());
  const auto first = link.Timer(2000);
  ASSERT_TRUE(first);

  EXPECT_EQ(server.Execute("silence qbx0"), "ok");
  EXPECT_FALSE(link.Timer(300)) << "no answer";
  EXPECT_EQ(server.Execute("frames qbx0 0x15"), "ok 1") << "nothing reached the adapter";
  EXPECT_EQ(server.Execute("emit qbx0 0x80 0x15 01 00 00 00"), "ok");
  EXPECT_FALSE(link.Timer(100)) << "nothing leaves it either";
  ASSERT_TRUE(link.Write({0xC0, 0x02, 0x00, 0x60}));
  EXPECT_EQ(server.Execute("resets qbx0"), "ok 0") << "nor does a USB reset reach it";
  EXPECT_EQ(server.Execute("list"), "ok qbx0:usb:attached:open");

  EXPECT_EQ(server.Execute("attach qbx0"), "ok");
  const auto woken = link.Timer(2000);
  ASSERT_TRUE(woken);
  EXPECT_GE(*woken, *first + 390) << "the timer ran on while it was silent";

  EXPECT_EQ(server.Execute("reset-adapter qbx0"), "ok");
  std::optional<std::uint32_t> restarted;
  EXPECT_TRUE(Eventually([&] { return (restarted = link.Timer(100)).has_value(); }));
  ASSERT_TRUE(restarted);
  EXPECT_LT(*restarted, *woken);
  EXPECT_EQ(server.Execute("list"), "ok qbx0:usb:attached:open") << "the link stayed";
  EXPECT_EQ(server.Execute("resets qbx0"), "ok 0");
}

}  // namespace
}  // namespace qbx::sim
